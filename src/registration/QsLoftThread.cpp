#include "registration/QsLoftThread.h"

#include <algorithm>
#include <cmath>

#include "foundation/vrxRound.h"
#include "scans/CatalogGeometry.h"

namespace {
constexpr uint32_t cTagMask = 0xFF000000u;
constexpr uint32_t cTagColor = 0x0A000000u;
} // namespace

bool LoftCell(const RLoftProjection &aP, int32_t aWidth, int32_t aHeight, const RPoint3DDbl &aPoint, uint32_t aColor,
              int32_t &aCol, int32_t &aRow, uint32_t &aWordI, uint32_t &aWordZ) {
  const RPoint3DDbl v{aPoint.X - aP.ScanerPos.X, aPoint.Y - aP.ScanerPos.Y, aPoint.Z - aP.ScanerPos.Z};
  const RPoint3DDbl s = VectorToSpherical(v, aP.Scale);
  int64_t col = 0, row = 0;
  if (!TryRound64(s.X, col) || !TryRound64(s.Y, row) || col < 0 || row < 0 || col >= aWidth || row >= aHeight)
    return false;
  const uint32_t tag = aColor & cTagMask;
  if (tag == 0) {
    // A scan whose levels are equal has no grey scale: its points all take
    // the middle grey rather than a division by zero.
    int64_t grey = cLoftGreyLow + cLoftGreySpan / 2;
    if (aP.MaxI != aP.MinI)
      grey = Round64((double(aColor) - aP.MinI) * cLoftGreySpan / (double(aP.MaxI) - aP.MinI)) + cLoftGreyLow;
    // A grey of 0 would make the cell empty: an intensity below the scan's
    // range (dark print on a wall) stays a point, as dark as a point can be.
    const uint32_t g = uint32_t(std::clamp<int64_t>(grey, cLoftGreyDarkest, 255));
    aWordI = g | g << 8 | g << 16;
  } else if (tag == cTagColor) {
    aWordI = aColor;
  } else {
    return false;
  }
  int64_t depth = 0;
  if (!TryRound64(double(aP.FileAccuracy) * s.Z, depth))
    return false;
  aWordZ = uint32_t(std::clamp<int64_t>(depth, 0, UINT32_MAX));
  aCol = int32_t(col);
  aRow = int32_t(row);
  return true;
}

TLoftThread::~TLoftThread() = default;

void TLoftThread::Project(const RPoint3DDbl *aPoints, const uint32_t *aColors, int32_t aCount) {
  if (FTiles) {
    FBusy = true;
    const int32_t w = FTiles->Width(), h = FTiles->Height();
    for (int32_t i = 0; i < aCount; ++i) {
      int32_t col = 0, row = 0;
      uint32_t wi = 0, wz = 0;
      // A tile beyond the memory left ends the batch: the build fails.
      if (LoftCell(FProjection, w, h, aPoints[i], aColors[i], col, row, wi, wz) &&
          !FTiles->Write(col, row, wi, wz))
        break;
    }
    FBusy = false;
    return;
  }
  if (!FLoft || !FLoft->ValueI() || !FLoft->ValueZ())
    return;
  FBusy = true;
  FLastLine = -1;
  const int32_t w = FLoft->Width(), h = FLoft->Height();
  for (int32_t i = 0; i < aCount; ++i) {
    int32_t col = 0, row = 0;
    uint32_t wi = 0, wz = 0;
    if (!LoftCell(FProjection, w, h, aPoints[i], aColors[i], col, row, wi, wz))
      continue;
    if (row != FLastLine) {
      PO = reinterpret_cast<uint32_t *>(FLoft->ValueI()->GetScanLine(row));
      PZ = reinterpret_cast<uint32_t *>(FLoft->ValueZ()->GetScanLine(row));
      FLastLine = row;
    }
    if (!PO || !PZ)
      continue;
    std::atomic_ref<uint32_t>(PO[col]).store(wi, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(PZ[col]).store(wz, std::memory_order_relaxed);
  }
  FBusy = false;
}
