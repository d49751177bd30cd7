#pragma once
// What the target-search tests and benchmarks share: the shipped pattern
// sets, loaded once, and empty lofts of a given size. Header-only so that the
// benchmarks can use it too.
#include "registration/QsMarkFilter.h"
#include "scans/QsOrtho.h"

namespace regtest {

// The pattern sets of data/Marks.
inline TQsMarkFilterCatalog &ShippedPatterns() {
  static TQsMarkFilterCatalog *c = [] {
    auto *p = new TQsMarkFilterCatalog;
    p->SetPath(CVX_MARKS_DIR);
    p->LoadMarkFilters();
    return p;
  }();
  return *c;
}

// Creates aLoft's empty rasters: aWidth x aHeight cells, aScale cells a
// radian, aFileAccuracy depth units a metre.
inline void MakeLoft(TQsLoft &aLoft, int32_t aWidth, int32_t aHeight, int32_t aScale, int32_t aFileAccuracy,
                     const RPoint3DDbl &aScanerPos = RPoint3DDbl{0, 0, 0}) {
  RQsOrthoHeader h;
  h.Width = uint32_t(aWidth);
  h.Height = uint32_t(aHeight);
  h.Scale = aScale;
  h.FileAccuracy = aFileAccuracy;
  h.ScanerPos = aScanerPos;
  aLoft.CreateOrtho(h, false);
}

} // namespace regtest
