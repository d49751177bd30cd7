#pragma once
// The scene objects a point view draws over the scans, in their drawing
// order: axes (3-D views), measuring polyline, ground grid, limit box with
// its handles (the six standard 2-D views), selection polygon, marks,
// clipboard cloud and section lines. Planned as batches in GL axes relative
// to the camera centre. Kept apart from the scans' headers: the section
// lists' header brings a colour type that clashes with theirs.
#include <cstdint>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "points/QsViewDraw.h"

class TQsObjectKeeper;
class TQsPSettings;

struct TQsOverlayInput {
  const TQsObjectKeeper *Objects = nullptr;
  const TQsPSettings *Settings = nullptr;
  RPoint3DDbl Center;      // the camera centre
  double S = 1.0;          // screen scale: ScaleFactor in perspective, Scale in orthographic
  bool Is3D = false;
  bool ShowHandles = false; // one of the six standard 2-D views
  bool SelectMode = false;  // the views' mode is point selection
  bool HaveScans = false;   // the grid lies over the open scans' range
  RBox3DDbl ScansRange;
};

// Appends the overlays' batches to aBatches in drawing order. Returns how
// many kinds of overlay were left out because the memory could not hold
// their batches.
int32_t QsPlanOverlays(const TQsOverlayInput &aInput, std::vector<TQsDrawBatch> &aBatches);

// The limit box's 12 edge midpoints in the order the hit test and the
// handles use.
void QsLimitBoxHandles(const RBox3DDbl &aBox, RPoint3DDbl aHandles[12]);
// The grid line indexes from ceil(min / step) to ceil(max / step); none for
// a step that is not a positive number or more lines than a view can use.
bool QsGridRange(double aMin, double aMax, double aStep, int64_t &aFirst, int64_t &aLast);
