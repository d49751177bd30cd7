#pragma once
// The 2-D value types: points, rectangles and the event that reports a new
// 2-D position, with the small pure functions that make and test them.
#include <cstdint>
#include <functional>

// ClampToByte, the clamp of an integer to 0..255, is shared with this unit.
#include "foundation/vrxSystem.h"

struct RPointDbl {
  double X = 0.0;
  double Y = 0.0;
};

// In geodetic orientation Top is the larger Y and Bottom the smaller; raster
// code that counts Y downward keeps Top <= Bottom instead.
struct RRectDbl {
  double Left = 0.0;
  double Top = 0.0;
  double Right = 0.0;
  double Bottom = 0.0;
};

// A colour as the platform keeps it: red in byte 0, green in byte 1, blue in
// byte 2 (255 is red).
using TColor = int32_t;

// Reports a new 2-D position.
using TChangePositionEvent = std::function<void(double X, double Y)>;

inline RRectDbl RectDbl(double aLeft, double aTop, double aRight, double aBottom) {
  return RRectDbl{aLeft, aTop, aRight, aBottom};
}

inline void OffsetRectDbl(RRectDbl &aRect, double aDX, double aDY) {
  aRect.Left += aDX;
  aRect.Right += aDX;
  aRect.Top += aDY;
  aRect.Bottom += aDY;
}

inline RPointDbl PointDbl(double aX, double aY) { return RPointDbl{aX, aY}; }

// Bounds included; Top is the larger Y, so a rectangle with Top < Bottom
// contains nothing.
inline bool PointInRect(int32_t aX, int32_t aY, int32_t aLeft, int32_t aTop, int32_t aRight,
                        int32_t aBottom) {
  return aLeft <= aX && aX <= aRight && aBottom <= aY && aY <= aTop;
}

// True when the rectangles overlap on both axes as SpanOverlap decides (ones
// only touching do not), with its width and height. Both start at 0; the test
// stops at the first axis (X, then Y) without overlap.
bool RectOverlap(const RRectDbl &aRect1, const RRectDbl &aRect2, double &aWidth, double &aHeight);
