#pragma once
// The program's own pointer shapes, drawn into its resources: an open and a
// grabbing hand for moving views, a fine cross for placing points, and a
// cross in a ring for picking a target. Their numbers are the ones the
// pages know them by.
#include <QCursor>

enum class TResourceCursor : int { crHandFlat = 12, crHandGrab = 13, crSelector = 17, crSelector2 = 18 };

// The cursor, made once and kept; needs a QGuiApplication.
QCursor ResourceCursor(TResourceCursor aCursor);
