#include "points/QsOrthoTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"

// ---------------------------------------------------------------- TQsOrthoTool

void TQsOrthoTool::StartRun() {
  FPause = false;
  FStopProc = false;
  FProgress = 0;
  DoError(0);
}

bool TQsOrthoTool::RowDone(double aShare) {
  FProgress += aShare;
  Fire(FOnProcChange, Round32(FProgress));
  if (WaitWhilePaused(FPause, FStopProc)) {
    DoError(kErrToolStopped);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- TQsRowWindow

void TQsRowWindow::CopyRow(int32_t aRasterRow, std::vector<uint8_t> &aTarget) {
  const int32_t r = std::clamp(aRasterRow, 0, FRaster->Height() - 1);
  const uint8_t *src = FRaster->GetScanLine(r);
  if (src)
    std::memcpy(aTarget.data(), src, size_t(FRowBytes));
  else
    std::fill(aTarget.begin(), aTarget.end(), uint8_t(0));
}

bool TQsRowWindow::Init(TArray &aRaster, int32_t aHalf, int32_t aFirst) {
  try {
    FRaster = &aRaster;
    FHalf = std::max(aHalf, 0);
    FRowBytes = int64_t(aRaster.Width()) * aRaster.BytePerCell();
    FRows.assign(size_t(2 * FHalf + 1), std::vector<uint8_t>(size_t(FRowBytes)));
    for (int32_t j = 0; j <= 2 * FHalf; ++j)
      CopyRow(aFirst - FHalf + j, FRows[size_t(j)]);
    return true;
  } catch (const std::exception &) {
    FRows.clear();
    return false;
  }
}

void TQsRowWindow::Advance(int32_t aRow) {
  std::rotate(FRows.begin(), FRows.begin() + 1, FRows.end());
  CopyRow(aRow + FHalf, FRows.back());
}

// ------------------------------------------------------ TQsOrthoNoiseCorrector

void TQsOrthoNoiseCorrector::RunNoiseCorrection() {
  Report(kActNoiseCorrection, 0);
  bool go = true;
  if (FCorrectSelfPoints)
    go = SelfPointsStep();
  if (go && FCorrectShotPoints)
    ShotStep();
  Report(kActNoiseCorrection, 1);
}

bool TQsOrthoNoiseCorrector::SelfPointsStep() {
  StartRun();
  Fire(FOnProcChange, 0);
  try {
    if (!FOrtho || !FOrtho->ValueI())
      throw std::runtime_error("no raster");
    TArray &ci = *FOrtho->ValueI();
    const int32_t r = std::max(FSelfPointsRadius, 0);
    const int32_t w = ci.Width(), h = ci.Height();
    const int64_t firstRow = r, lastRow = int64_t(h) - 2 * int64_t(r) - 1;
    // The last column is w - 2r, but never past the row (a radius of 0).
    const int64_t firstCol = r, lastCol = std::min(int64_t(w) - 2 * int64_t(r), int64_t(w) - 1);
    // A radius that leaves no row to process needs no window.
    if (firstRow > lastRow || firstCol > lastCol || w <= 0)
      return true;
    if (!FBufferI.Init(ci, r, int32_t(firstRow))) {
      DoError(kErrNoiseCorrection);
      return false;
    }
    // Filled cells of each raster column over the window's rows, kept as the
    // window moves, so a cell's square costs the same whatever the radius.
    std::vector<int64_t> inColumn(size_t(w), 0);
    auto addWindowRow = [&](int32_t j, int64_t aSign) {
      const uint32_t *wr = reinterpret_cast<const uint32_t *>(FBufferI.Row(j));
      for (int32_t c = 0; c < w; ++c)
        inColumn[size_t(c)] += aSign * (wr[c] != 0);
    };
    for (int32_t j = 0; j <= 2 * r; ++j)
      addWindowRow(j, 1);
    auto column = [&](int64_t c) { return inColumn[size_t(std::clamp<int64_t>(c, 0, w - 1))]; };
    const double share = 100.0 / double(int64_t(h) - 2 * int64_t(r));
    for (int64_t a = firstRow; a <= lastRow; ++a) {
      if (a != firstRow) {
        addWindowRow(0, -1);
        FBufferI.Advance(int32_t(a));
        addWindowRow(2 * r, 1);
      }
      uint32_t *row = reinterpret_cast<uint32_t *>(ci.GetScanLine(int32_t(a)));
      if (!row)
        throw std::runtime_error("row");
      // The square's count slides along the row.
      int64_t count = 0;
      for (int64_t c = firstCol - r; c <= firstCol + r; ++c)
        count += column(c);
      for (int64_t b = firstCol; b <= lastCol; ++b) {
        if (b != firstCol)
          count += column(b + r) - column(b - r - 1);
        if (row[b] != 0 && count < FCountPointsInZone)
          row[b] = 0;
      }
      if (!RowDone(share))
        return false;
    }
    return true;
  } catch (const std::exception &) {
    DoError(kErrNoiseCorrection);
    return false;
  }
}

void TQsOrthoNoiseCorrector::ShotLine(int32_t aLine, bool aByRow) {
  TArray &ci = *FOrtho->ValueI();
  TArray &cz = *FOrtho->ValueZ();
  const int32_t n = std::max(FCountShotPoints, 1);
  const size_t full = size_t(n) + 2;
  struct REntry {
    double D;
    int32_t P;
  };
  std::vector<REntry> list;
  list.reserve(full);
  const int32_t length = aByRow ? ci.Width() : ci.Height();
  const uint32_t *rowI = aByRow ? reinterpret_cast<const uint32_t *>(ci.GetScanLine(aLine)) : nullptr;
  const int32_t *rowZ = aByRow ? reinterpret_cast<const int32_t *>(cz.GetScanLine(aLine)) : nullptr;
  if (aByRow && (!rowI || !rowZ))
    throw std::runtime_error("row");
  auto cellI = [&](int32_t p) -> uint32_t & {
    if (aByRow)
      return const_cast<uint32_t *>(rowI)[p];
    uint32_t *r = reinterpret_cast<uint32_t *>(ci.GetScanLine(p));
    if (!r)
      throw std::runtime_error("row");
    return r[aLine];
  };
  auto cellZ = [&](int32_t p) -> int32_t {
    if (aByRow)
      return rowZ[p];
    const int32_t *r = reinterpret_cast<const int32_t *>(cz.GetScanLine(p));
    if (!r)
      throw std::runtime_error("row");
    return r[aLine];
  };
  for (int32_t p = 0; p < length; ++p) {
    if (cellI(p) == 0)
      continue;
    const REntry e{double(cellZ(p)) / 100.0, p};
    if (list.size() < full) {
      list.push_back(e);
      continue;
    }
    std::move(list.begin() + 1, list.end(), list.begin());
    list.back() = e;
    const double d0 = std::fabs(list[0].D - list[1].D);
    double m = -1;
    int32_t k = 1;
    for (int32_t i = 0; i < n; ++i) {
      const double b = std::fabs(list[size_t(i) + 2].D - list[size_t(i) + 1].D);
      if (b > m) {
        m = b;
        k = i + 1;
      }
    }
    const bool shot = m > d0 * (1 - 0.1) && d0 > m * (1 - 0.1) &&
                      d0 + m > 20.0 * double(list[size_t(k) + 1].P - list[0].P);
    if (shot)
      for (int32_t j = 1; j <= k; ++j)
        cellI(list[size_t(j)].P) = 0;
  }
}

bool TQsOrthoNoiseCorrector::ShotStep() {
  StartRun();
  Fire(FOnProcChange, 0);
  try {
    if (!FOrtho || !FOrtho->ValueI() || !FOrtho->ValueZ())
      throw std::runtime_error("no raster");
    const int32_t w = FOrtho->Width(), h = FOrtho->Height();
    const double share = w + h > 0 ? 100.0 / double(w + h) : 100.0;
    for (int32_t row = 0; row < h; ++row) {
      ShotLine(row, true);
      if (!RowDone(share))
        return false;
    }
    for (int32_t col = 0; col < w; ++col) {
      ShotLine(col, false);
      if (!RowDone(share))
        return false;
    }
    return true;
  } catch (const std::exception &) {
    DoError(kErrNoiseCorrection);
    return false;
  }
}
