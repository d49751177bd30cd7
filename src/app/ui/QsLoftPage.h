#pragma once
// The main window's part of the loft page and of the registration module's
// mark dialogs, kept apart from the main window: the loft page on the
// "Planar View" tab with its ribbon actions, the scans list's loft requests,
// and the points page's "Add Mark..." and target-picking dialogs.
class TQsMainForm;

// Creates the loft page when the loft workspace exists and wires it.
void InstallLoftPage(TQsMainForm &aForm);
// The loft commands by the open lofts.
void UpdateLoftActions(TQsMainForm &aForm);
// Previous and Next by the active loft's scan (none: both disabled).
void UpdateActiveLoftActions(TQsMainForm &aForm);
