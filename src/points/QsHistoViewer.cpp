/*
 * Keeps the histogram picture's state and drives it from three places: DrawHistogram and
 * ClearHistograms replace the bin counts, DrawHistoCursors records the scan and the filled cursor,
 * and the mouse handlers move the held cursor. CheckHistoCursor picks a cursor up, CheckMouseMove
 * writes the new bound into the scan's catalog and fires OnUpdateView, and CheckMouseUp lets go.
 * Every handler that changes state ends by firing OnRepaint. Cursor positions come from Position,
 * which maps intensities onto the HistoLength bins.
 */
#include "points/QsHistoViewer.h"

#include <algorithm>
#include <cmath>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxRound.h"
#include "scans/ScanPointsCatalogKeeper.h"

void TQsHistoViewer::ClearHistograms() {
  FCleared = true;
  FCounts.clear();
  FSelected = TQsVHistoParams::hspNone;
  Fire(FOnRepaint);
}

void TQsHistoViewer::DrawHistogram(const int32_t *aHistograms, int32_t aScanNumber, double aScale) {
  FCleared = false;
  // A negative HistoLength gives no bins; aHistograms must hold at least HistoLength values, since
  // exactly that many are copied.
  FCounts.assign(size_t(std::max(FHistoLength, 0)), 0);
  if (aHistograms)
    std::copy(aHistograms, aHistograms + FCounts.size(), FCounts.begin());
  FScale = aScale;
  DrawHistoCursors(aScanNumber, false);
}

void TQsHistoViewer::DrawHistoCursors(int32_t aScanNumber, bool aSelect) {
  FScanNumber = aScanNumber;
  FSelected = TQsVHistoParams::hspNone;
  if (aSelect) {
    int32_t pMin, pMax;
    if (CursorPositions(aScanNumber, pMin, pMax))
      SelectHistoCursor(pMin, pMax);
  }
  Fire(FOnRepaint);
}

void TQsHistoViewer::SelectHistoCursor(int32_t, int32_t) { FSelected = FHistoParam; }

int32_t TQsHistoViewer::Position(int32_t aIntensity) const {
  // The 64-bit product cannot overflow; HistoLength 256 and intensity 50,000 on the 100,000 scale
  // give bin 128.
  return int32_t(int64_t(aIntensity) * FHistoLength / kIntensityScale);
}

int32_t TQsHistoViewer::BinHeight(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= int32_t(FCounts.size()))
    return 0;
  const double h = FScale * FCounts[size_t(aIndex)];
  const int32_t limit = TQsHistoLayout::BinBase - TQsHistoLayout::BinTopLimit;
  int32_t v = 0;
  // When rounding fails on a huge value, a positive height becomes the top limit; the clamp keeps
  // every height within 0..100 pixels.
  if (!TryRound32(h, v))
    v = h > 0 ? limit : 0;
  return std::clamp(v, 0, limit);
}

bool TQsHistoViewer::CursorPositions(int32_t aScanNumber, int32_t &aMin, int32_t &aMax) const {
  if (!FPointsCatalogs || aScanNumber < 0 || aScanNumber >= FPointsCatalogs->Count())
    return false;
  const TScanPointsCatalog &c = *FPointsCatalogs->GetCatalog(aScanNumber);
  aMin = Position(c.MinI());
  aMax = Position(c.MaxI());
  return true;
}

void TQsHistoViewer::CheckHistoCursor(int32_t aScanNumber, int32_t aX, int32_t aY) {
  if (aY < TQsHistoLayout::GrabTop || aY > TQsHistoLayout::GrabBottom)
    return;
  int32_t pMin, pMax;
  if (!CursorPositions(aScanNumber, pMin, pMax))
    return;
  FHistoParam = TQsVHistoParams::hspNone;
  // A cursor is grabbed when x lies strictly within 10 pixels to the right of its position; the
  // min cursor is tested first, so it wins where the two overlap.
  if (pMin < aX && aX < pMin + 10)
    FHistoParam = TQsVHistoParams::hspMin;
  else if (pMax < aX && aX < pMax + 10)
    FHistoParam = TQsVHistoParams::hspMax;
  else
    return;
  FMouseDown = true;
  SelectHistoCursor(pMin, pMax);
  Fire(FOnRepaint);
}

void TQsHistoViewer::CheckMouseMove(int32_t aScanNumber, int32_t aX, int32_t) {
  if (!FMouseDown || aScanNumber < 0)
    return;
  int32_t pMin, pMax;
  if (!CursorPositions(aScanNumber, pMin, pMax) || FHistoLength <= 0)
    return;
  // Taking 5 off x matches the bins' origin, BinX0. With HistoLength 100 and x 55: a = 50, 50 *
  // 100,000 / 100,000 = 50, times 1,000 gives 50,000.
  const int32_t a = aX - 5;
  // The bound in steps of 1,000, kept on the intensity scale: the cursor
  // strip reaches a few pixels beyond the last bin.
  const int32_t v = std::clamp(int32_t(int64_t(a) * kIntensityScale / (int64_t(FHistoLength) * 1000) * 1000), 0,
                               kIntensityScale);
  TScanPointsCatalog &c = *FPointsCatalogs->GetCatalog(aScanNumber);
  // The min cursor moves only while left of max, and max only while right of min, so the bounds
  // cannot cross through a drag.
  if (FHistoParam == TQsVHistoParams::hspMin && aX > 4 && a < pMax)
    c.SetMinI(v);
  else if (FHistoParam == TQsVHistoParams::hspMax && aX < TQsHistoLayout::MaxCursorX && a > pMin)
    c.SetMaxI(v);
  Fire(FOnUpdateView);
  DrawHistoCursors(aScanNumber, true);
}

void TQsHistoViewer::CheckMouseUp(int32_t aScanNumber) {
  if (!FMouseDown)
    return;
  // The cursor is released before the redraw, so the picture shows none filled.
  FMouseDown = false;
  FHistoParam = TQsVHistoParams::hspNone;
  DrawHistoCursors(aScanNumber, false);
  Fire(FOnUpdateView);
}
