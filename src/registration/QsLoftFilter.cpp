#include "registration/QsLoftFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/CatalogFile.h"
#include "scans/CatalogGeometry.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {
constexpr uint32_t cTagMask = 0xFF000000u;
constexpr uint32_t cNoiseTag = uint32_t(kLoftMaskNoise) << 24;
// A cell with fewer filled cells in its window (itself included) is noise.
constexpr int32_t cMinFilled = 4;
} // namespace

uint8_t TQsLoftFilter::MaskCell(int32_t aRow, int32_t aColumn) const {
  if (aRow < 0 || aColumn < 0 || aRow >= FMaskHeight || aColumn >= FMaskWidth)
    return 0;
  return FMask[size_t(int64_t(aRow) * FMaskWidth + aColumn)];
}

bool TQsLoftFilter::MaskFits(const TQsLoft *aLoft) const {
  return aLoft && FMaskLoft == aLoft && FMaskScan == aLoft->PointsCatalog() && FMaskWidth == aLoft->Width() && FMaskHeight == aLoft->Height();
}

double TQsLoftFilter::Tolerance(double aRange, double aScale) const {
  return std::sin(1.0 / aScale) * aRange * (aRange / 5 + 1) * FFactor;
}

void TQsLoftFilter::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsLoftFilter::Run(bool aCreateMask, bool aFilterScan) {
  DoError(0);
  FPause = false;
  FStopProc = false;
  TQsLoft *loft = FActiveLoft ? FActiveLoft() : nullptr;
  if (!loft || !loft->ValueI() || !loft->ValueZ() || loft->Width() <= 0 || loft->Height() <= 0 ||
      loft->FileAccuracy() <= 0 || loft->Scale() <= 0) {
    DoError(kErrLoftFilterNoLoft);
    return;
  }
  if (aCreateMask) {
    BuildMask(*loft);
    if (FErrorCode == 0)
      Fire(FOnDrawLoft);
  }
  if (aFilterScan && FErrorCode == 0)
    DeleteMaskedPoints(*loft);
}

void TQsLoftFilter::BuildMask(TQsLoft &aLoft) {
  Fire(FOnProcStart, kProcLoftMask);
  FCellSize = 1;
  const int32_t n = 2 * FCellSize + 1;
  const int32_t w = aLoft.Width(), h = aLoft.Height();
  const double a = aLoft.FileAccuracy();
  TArray &valueI = *aLoft.ValueI();
  TArray &valueZ = *aLoft.ValueZ();
  const double columnWidth = std::sin(1.0 / aLoft.Scale());
  FMaskLoft = nullptr;
  FMask.assign(size_t(int64_t(w) * h), 0);
  FMaskWidth = w;
  FMaskHeight = h;

  // Copies of the rows i - 1, i and i + 1 as they were before this run: the
  // run rewrites the tags of row i while row i + 1 still reads it.
  std::vector<uint32_t> bufI(size_t(n) * size_t(w)), bufZ(size_t(n) * size_t(w));
  auto copyRow = [&](int32_t aSlot, int32_t aRow) {
    const auto *ri = reinterpret_cast<const uint32_t *>(valueI.GetScanLine(aRow));
    const auto *rz = reinterpret_cast<const uint32_t *>(valueZ.GetScanLine(aRow));
    std::copy(ri, ri + w, bufI.begin() + int64_t(aSlot) * w);
    std::copy(rz, rz + w, bufZ.begin() + int64_t(aSlot) * w);
  };
  for (int32_t j = 0; j < n; ++j)
    copyRow(j, std::min(std::max(0, j - FCellSize), h - 1));

  double sum = 0;
  int32_t shown = -1;
  for (int32_t i = 0; i < h; ++i) {
    auto *rowI = reinterpret_cast<uint32_t *>(valueI.GetScanLine(i));
    uint8_t *mask = FMask.data() + int64_t(i) * w;
    for (int32_t k = 0; k < w; ++k) {
      const uint32_t word = bufI[size_t(w) + size_t(k)];
      if (word == 0)
        continue;
      // Ranges in the loft's depth units: no division per neighbour.
      const double r = double(bufZ[size_t(w) + size_t(k)]);
      const double t = columnWidth * (r / a) * (r / a / 5 + 1) * FFactor * a;
      double lo = r, hi = r;
      int32_t count = 0, agree = 0;
      for (int32_t m = 0; m < n; ++m) {
        const size_t base = size_t(m) * size_t(w);
        for (int32_t c = k - FCellSize; c <= k + FCellSize; ++c) {
          // The panorama closes on itself: column -1 is column W - 1.
          const int32_t cc = c < 0 ? c + w : (c >= w ? c - w : c);
          if (bufI[base + size_t(cc)] == 0)
            continue;
          ++count;
          const double d = double(bufZ[base + size_t(cc)]);
          lo = std::min(lo, d);
          hi = std::max(hi, d);
          agree += std::fabs(d - r) <= t;
        }
      }
      // Hard: noise unless enough of the window lies at the cell's own range.
      // A stray return is alone at its range, while the surface cells around
      // it still have their surface neighbours: testing the window's extremes
      // instead would condemn the surface around every stray.
      const bool farHi = hi - r > t, farLo = r - lo > t;
      const bool noise = (FHard ? agree < cMinFilled : (farHi && farLo)) || count < cMinFilled;
      rowI[k] = (rowI[k] & ~cTagMask) | (noise ? cNoiseTag : 0);
      mask[k] = noise ? kLoftMaskNoise : 0;
    }
    for (int32_t m = 0; m + 1 < n; ++m) {
      std::copy(bufI.begin() + int64_t(m + 1) * w, bufI.begin() + int64_t(m + 2) * w, bufI.begin() + int64_t(m) * w);
      std::copy(bufZ.begin() + int64_t(m + 1) * w, bufZ.begin() + int64_t(m + 2) * w, bufZ.begin() + int64_t(m) * w);
    }
    copyRow(n - 1, std::min(i + FCellSize + 1, h - 1));

    sum += 100.0 / h;
    const int32_t pos = int32_t(Round64(sum));
    if (pos != shown) {
      shown = pos;
      Fire(FOnProcChange, pos);
    }
    platform::ProcessMessages();
    if (WaitWhilePaused(FPause, FStopProc)) {
      DoError(1);
      break;
    }
  }
  if (FErrorCode == 0) {
    FMaskCreated = true;
    FMaskLoft = &aLoft;
    FMaskScan = aLoft.PointsCatalog();
  }
}

void TQsLoftFilter::DeleteMaskedPoints(TQsLoft &aLoft) {
  FDeletedCount = 0;
  if (!MaskFits(&aLoft)) {
    DoError(kErrLoftFilterNoMask);
    return;
  }
  TScanPointsCatalog *scan = FPointsCatalogs ? FPointsCatalogs->ActiveCatalog() : nullptr;
  // The mask speaks of the loft's scan: applied to another scan it would
  // delete points at unrelated places.
  if (!scan || !FScanPointsProcessor || aLoft.PointsCatalog() != scan) {
    DoError(kErrLoftFilterScan);
    return;
  }
  Fire(FOnProcStart, kProcLoftDelete);
  const bool useMatrix = scan->UseMatrix();
  scan->SetUseMatrix(false);
  const RPoint3DDbl scanerPos = scan->ScanerPos();
  const int32_t loftWidth = aLoft.Width(), loftHeight = aLoft.Height();
  const double scale = aLoft.Scale();
  // The ranges the mask was built on.
  std::vector<const uint32_t *> depth(static_cast<size_t>(loftHeight));
  for (int32_t r = 0; r < loftHeight; ++r)
    depth[size_t(r)] = reinterpret_cast<const uint32_t *>(aLoft.ValueZ()->GetScanLine(r));
  Fire(FOnHistoryActionAdd);

  struct TVisitor {
    TQsLoftFilter &F;
    TScanPointsCatalog &Scan;
    RPoint3DDbl Pos;
    int32_t W, H;
    double S;
    const std::vector<const uint32_t *> &Depth;
    double Accuracy;
    int32_t CubeNumber = -2;
    TScanPointsCube *Cube = nullptr;
    void operator()(int32_t, int32_t aCube, const RPoint3DDbl &aPoint, int32_t, uint32_t aNumber, uint32_t aColorIn,
                    uint32_t *aColorOut, TQsPointCatalogFlag aFlag) {
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || !aColorOut)
        return;
      const RPoint3DDbl s =
          VectorToSpherical(RPoint3DDbl{aPoint.X - Pos.X, aPoint.Y - Pos.Y, aPoint.Z - Pos.Z}, S);
      int64_t col = 0, row = 0;
      if (!TryRound64(s.X, col) || !TryRound64(s.Y, row) || col < 0 || row < 0 || col >= W || row >= H)
        return;
      if (F.FMask[size_t(row * W + col)] != kLoftMaskNoise)
        return;
      // The cell shows one point, the stray; the surface behind it may share
      // the cell and stays.
      const double cellRange = double(Depth[size_t(row)][col]) / Accuracy;
      if (std::fabs(s.Z - cellRange) > std::max(F.Tolerance(cellRange, S), 1.0 / Accuracy))
        return;
      *aColorOut = aColorIn | kClrDeleted;
      if (aCube >= 0) {
        if (aCube != CubeNumber) {
          CubeNumber = aCube;
          Cube = Scan.GetCube(aCube);
        }
        if (Cube)
          Cube->DeletePoint(aNumber);
      }
      ++F.FDeletedCount;
    }
  } visitor{*this, *scan, scanerPos, loftWidth, loftHeight, scale, depth, double(aLoft.FileAccuracy())};

  using O = TPointProcessorOption;
  int32_t code = 0;
  try {
    code = FScanPointsProcessor->Visit(FPointsCatalogs->ActiveNumber(), 1,
                                       {O::ppoModify, O::ppoParsePoints, O::ppoCreateNewUpLayer}, visitor);
  } catch (const std::exception &) {
    code = kErrProcessPoints;
  }
  scan->SetUseMatrix(useMatrix);
  FPointsCatalogs->SetModified(true);
  Fire(FOnHistoryActionEnd);
  // A failed or stopped deletion must not look like a finished one.
  if (code != 0)
    DoError(code);
}
