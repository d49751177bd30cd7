#pragma once
// The photo list and photo-cloud frames in the main window: their sheets,
// their ribbon commands and the rules that enable them, the library's
// progress relay, keys and the texture redraw. Kept apart from the main
// window so its own file stays small.
class TQsMainForm;

// Makes the photo list frame on tbshtImages and the hidden photo-cloud frame
// on tbshtCloud when their facades exist.
void InstallCloudFrames(TQsMainForm &aForm);
// Gives the photo cloud the window record its library reports progress to;
// after the main window's DllWnd relay exists.
void InstallCloudMessageWindow(TQsMainForm &aForm);
// The photo frame writes its settings (shutdown).
void CloseCloudFrames();
// Frees both frames (after the facades are gone).
void FreeCloudFrames();
