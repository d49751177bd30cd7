#pragma once
// Small orthos for the raster-tool tests: 100 cells a unit, 10,000 depth
// codes a unit, an elevation view, and direct access to a cell's colour word
// and depth.
#include <cstdint>
#include <filesystem>

#include "scans/QsOrtho.h"

namespace cvxtest {

inline RQsOrthoHeader ToolHeader(uint32_t w, uint32_t h) {
  RQsOrthoHeader hd;
  hd.Width = w;
  hd.Height = h;
  hd.Scale = 100;
  hd.FileAccuracy = 10000;
  hd.Range = TRect{5000, 7000 + int32_t(h) - 1, 5000 + int32_t(w) - 1, 7000};
  ClearViewerTransformMatrix(hd.Matrix); // depth along world Y
  return hd;
}

// An empty ortho of w x h cells whose rasters live in memory.
inline void MakeBlank(TQsOrtho &o, const std::filesystem::path &aDir, uint32_t w, uint32_t h) {
  o.SetTempDir(aDir);
  o.CreateOrtho(ToolHeader(w, h), false);
}

inline uint32_t &I(TQsOrtho &o, int32_t r, int32_t c) {
  return reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r))[c];
}
inline int32_t &Z(TQsOrtho &o, int32_t r, int32_t c) {
  return reinterpret_cast<int32_t *>(o.ValueZ()->GetScanLine(r))[c];
}

} // namespace cvxtest
