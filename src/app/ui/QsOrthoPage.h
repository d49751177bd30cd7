#pragma once
// The orthophoto page's view of the ortho catalog: the catalog's newest
// ortho fitted into a panel. Kept apart from the main window: the ortho
// headers and the registration headers each name their own base-point type.
class QWidget;
class TQsOrthoInterface;

// The panel, kept in step with aFacade's catalog until the panel or the
// facade goes.
QWidget *CreateOrthoPanel(TQsOrthoInterface &aFacade);
