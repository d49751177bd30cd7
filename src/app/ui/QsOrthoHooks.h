#pragma once
// The orthophoto page in the main window: the page on its sheet, its
// commands on the ribbon, its keys, wheel and application events, and the
// enabling rules it drives. Kept apart from the main window: the ortho
// headers and the registration headers each name their own base-point type.
class TQsMainForm;

// Makes the page (QsOrthoFrame) when the ortho facade exists.
void InstallOrthoFrame(TQsMainForm &aForm);
