#pragma once
// Lets the points module root own the OpenGL view keeper: installs how the
// root makes it (wired to the root's objects, scans, settings and error
// relay, and serving the visitor's cube selector with the active view) and
// frees it. Call once before the kernel makes the root.
void InstallPointsViewerKeeper();
