#pragma once
// The mouse questions a point view answers: which world point lies under
// the cursor (from the depths of the last drawing), and whether the cursor
// is on the limit box so that a 2-D view can resize it. Screen points keep
// the views' exchange of Y and Z: X is the window x, Y the window depth
// (0..1) and Z the window y (origin bottom left). Mouse coordinates have
// their origin top left.
#include <cstdint>

#include "foundation/vrx3DTypes.h"
#include "points/QsGLState.h"

class TQsLimitBox;

enum class TRSFidexAxe : int { faX, faY, faZ };

class TRSFidexAxes {
public:
  bool Contains(TRSFidexAxe a) const { return (FBits >> static_cast<int>(a)) & 1u; }
  void Include(TRSFidexAxe a) { FBits |= 1u << static_cast<int>(a); }
  bool Empty() const { return FBits == 0; }
  void Clear() { FBits = 0; }
  bool operator==(const TRSFidexAxes &) const = default;

private:
  uint32_t FBits = 0;
};

// One candidate of the limit-box hit test.
struct RSRCheckPoint {
  TRSFidexAxe FixedAxe = TRSFidexAxe::faX;
  RPoint3DDbl GeoPoint;
  RPoint3DDbl Point;
};

// The screen point of a world point; false (and nothing projected) unless
// the state's viewport is the whole panel.
bool QsGeoToScreen(const TQsGLState &aState, int32_t aPanelWidth, int32_t aPanelHeight, const RPoint3DDbl &aPoint,
                   RPoint3DDbl &aScreen);
// The world point of a screen point; the state's centre when the matrices
// cannot be inverted.
RPoint3DDbl QsScreenToGeo(const TQsGLState &aState, const RPoint3DDbl &aScreen);

// The world point under the mouse position (aX, aY). aDepths are the window
// depths of the 3 x 3 pixels whose lower-left one is (aX, H - aY), row by row
// from the bottom (1.0 where nothing was drawn or outside the window). With
// aFindPoint False the answer is False and aPoint the point at mid depth;
// otherwise the first usable depth in the order 5, 3, 7, 1, 0, 2, 6, 4, 8
// gives aPoint and True; with none, False and aPoint unchanged.
bool QsGetCursorPosition(const TQsGLState &aState, int32_t aX, int32_t aY, const float aDepths[9],
                         RPoint3DDbl &aPoint, bool aFindPoint);

// The resize cursors of a limit-box drag.
inline constexpr int32_t kQsDirDiagonalUp = 0;   // lower left to upper right
inline constexpr int32_t kQsDirVertical = 1;
inline constexpr int32_t kQsDirDiagonalDown = 2; // upper left to lower right
inline constexpr int32_t kQsDirHorizontal = 3;
// Pixels within which the cursor grabs a handle or an edge.
inline constexpr int32_t kQsHandleReach = 5;

// The limit-box handles of one view: the hit test that starts a drag and the
// drag steps that move the box's faces.
class TQsLimitBoxDrag {
public:
  // True when the cursor (mouse coordinates) is on a handle or on two
  // coinciding edges; then MovePoint, FixedAxes and aDirection describe the
  // drag. FixedAxes is cleared first in every case.
  bool CheckSelectRangeVertex(const TQsGLState &aState, const TQsLimitBox *aBox, double aX, double aY,
                              int32_t &aDirection);
  // One drag step to the mouse position: moves the box faces the dragged
  // point lies on, on every axis not fixed.
  void SetSelectRangeVertex(const TQsGLState &aState, TQsLimitBox &aBox, int32_t aX, int32_t aY);

  const RPoint3DDbl &MovePoint() const { return FMovePoint; }
  void SetMovePoint(const RPoint3DDbl &aValue) { FMovePoint = aValue; }
  const TRSFidexAxes &FixedAxes() const { return FFixedAxes; }

private:
  RPoint3DDbl FMovePoint;
  TRSFidexAxes FFixedAxes;
};
