#pragma once
// Records and arrays that drawings are handed in: polyline vertices with or
// without widths, free-standing points, and the line and arc segments a
// contour was split into.
#include <cstdint>
#include <vector>

// A polyline vertex; Ang is the bulge of the segment that starts here (0 for
// a straight one; positive turns counter-clockwise).
struct TPointRec {
  double X = 0.0;
  double Y = 0.0;
  double Ang = 0.0;
};

// A polyline vertex with the start and end width of its segment.
struct TWPointRec {
  double X = 0.0;
  double Y = 0.0;
  double SW = 0.0;
  double EW = 0.0;
  double Ang = 0.0;
};

// A free-standing point; Num is the caller's number and is not written.
struct TInsPointRec {
  double X = 0.0;
  double Y = 0.0;
  uint32_t Num = 0;
};

// One segment of a contour between the 1-based traced points StartP and
// EndP. A line carries Theta and LRad; an arc carries its circle (X, Y, CRad)
// and the sign of its bulge (Sign true: positive).
struct TVertexRec {
  uint32_t StartP = 0;
  uint32_t EndP = 0;
  bool isLine = true;
  double Theta = 0.0;
  double LRad = 0.0;
  double CRad = 0.0;
  double X = 0.0;
  double Y = 0.0;
  bool Sign = true;
};

using TPRecArray = std::vector<TPointRec>;
using TWPRecArray = std::vector<TWPointRec>;
using TInsArray = std::vector<TInsPointRec>;
using TVertexArray = std::vector<TVertexRec>;
