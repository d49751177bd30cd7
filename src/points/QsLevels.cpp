/*
 * Two point-visitor passes over scan catalogs. The corrector rewrites each intensity point's word
 * from its distance to its own scanner station, tracked scan by scan. The levels fill a histogram
 * and collect intensity values from a scan's overview layer, then derive a display range from the
 * collected values and store it in the scan's levels. Both work only through the processor and
 * catalog keeper set on them.
 */
#include "points/QsLevels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxRound.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/CatalogGeometry.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

bool IsIntensity(uint32_t aClr) { return (aClr & kClrKindMask) == 0; }
bool IsColor(uint32_t aClr) { return (aClr & kClrKindMask) == kClrKindColor; }
uint8_t GreyOf(uint32_t aClr) { return RGBToGray(uint8_t(aClr >> 16), uint8_t(aClr >> 8), uint8_t(aClr)); }

} // namespace

uint32_t CorrectIntensityWord(uint32_t aIntensity, double aRange) {
  const uint32_t i = std::min<uint32_t>(aIntensity, kIntensityScale);
  // Brought to the 8-bit scale that CorrectIntensityByRange expects; only the difference c8 - i8
  // goes back onto the catalog's scale, so the word keeps its finer resolution.
  const int32_t i8 = std::clamp(Round32(i / kColorFactor), 0, 255);
  const int32_t c8 = CorrectIntensityByRange(i8, aRange);
  // A correction that saturates gives the full-scale word rather than the rounded sum.
  if (c8 >= 255)
    return kIntensityScale;
  const int64_t v = int64_t(i) + Round64((c8 - i8) * kColorFactor);
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, kIntensityScale));
}

// ---------------------------------------------------------------- corrector

void TQsIntensiveCorrector::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

bool TQsIntensiveCorrector::Pause() const { return FProcessor && FProcessor->Pause(); }

void TQsIntensiveCorrector::SetPause(bool v) {
  if (FProcessor)
    FProcessor->SetPause(v);
}

void TQsIntensiveCorrector::StopProc() {
  if (FProcessor)
    FProcessor->StopProc();
}

void TQsIntensiveCorrector::Run() {
  SetError(0);
  Fire(FOnProcChange, 0);
  // Without a processor or keeper nothing is visited, and the error code stays 0.
  if (!FProcessor || !FPointsCatalog) {
    Fire(FOnHistoryActionEnd); // the caller's undo action ends all the same
    return;
  }
  struct TVisitor {
    TScanPointsCatalogKeeper *Keeper;
    int32_t Scan = -1;
    RPoint3DDbl Station;
    void operator()(int32_t aScan, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t aColorIn,
                    uint32_t *aColorOut, TQsPointCatalogFlag aFlag) {
      // Deleted or non-point records, read-only visits and colour words are left untouched.
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || !aColorOut || !IsIntensity(aColorIn))
        return;
      // The station is looked up again only when the scan number changes, so points of one scan
      // reuse the cached position.
      if (aScan != Scan) {
        // Positions arrive untransformed, so the station is taken in the
        // scan's own frame too.
        TScanPointsCatalog &s = *Keeper->Catalog(aScan);
        Station = s.ScanerPos();
        // The station is mapped back only when the scan's transform matrix holds a nonzero last
        // element.
        if (s.TransformMatrix()[15] != 0) {
          s.UnTransformMatrix();
          Station = s.UnTransformPoint(Station);
        }
        Scan = aScan;
      }
      const double dx = p.X - Station.X, dy = p.Y - Station.Y, dz = p.Z - Station.Z;
      *aColorOut = CorrectIntensityWord(aColorIn, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  } visitor{FPointsCatalog, -1, RPoint3DDbl{}};
  using O = TPointProcessorOption;
  // Every point of every visible scan, in the scan's own frame: the range is
  // the whole space, not the limit box or the extent in world coordinates.
  const double inf = std::numeric_limits<double>::infinity();
  // The selector's range is set before Visit, because ppoUseSpecRange makes the visit use it.
  FProcessor->CubesSelector().SetRange(RBox3DDbl{-inf, inf, -inf, inf, -inf, inf});
  const int32_t code = FProcessor->Visit(
      -1, 1,
      {O::ppoUseSpecRange, O::ppoModify, O::ppoParsePoints, O::ppoIgnoreTransformMatrix, O::ppoCreateNewUpLayer},
      visitor);
  // The visitor has shown its own failure; only the stop is the corrector's to report.
  if (code == kErrStopped)
    SetError(code);
  else
    FErrorCode = code;
  Fire(FOnHistoryActionEnd);
}

// ---------------------------------------------------------------- levels

void TQsLevels::GenetareHistograms(int32_t aScanNumber) {
  FHistograms.fill(0);
  if (FProcessor) {
    auto visitor = [this](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aClr, uint32_t *,
                          TQsPointCatalogFlag) {
      // The default bin is out of range, so points that are neither intensity nor colour are
      // dropped, and so are full-scale words; grey 255 gives bin 150 and is dropped, while grey
      // 128 gives 128*150/255 = 75.
      int64_t bin = kHistoLength;
      if (IsIntensity(aClr))
        bin = int64_t(aClr) * kHistoLength / int64_t(kIntensityScale);
      else if (IsColor(aClr))
        bin = int64_t(GreyOf(aClr)) * kHistoLength / 255;
      if (bin >= 0 && bin < kHistoLength)
        ++FHistograms[size_t(bin)];
    };
    using O = TPointProcessorOption;
    FProcessor->Visit(aScanNumber, 1, {O::ppoParseUpLayer, O::ppoIgnoreLimitBox}, visitor);
  }
  const int32_t most = *std::max_element(FHistograms.begin(), FHistograms.end());
  // The tallest bin is scaled to 100; an empty histogram still gets a nonzero scale.
  FHistoScale = most > 0 ? 100.0 / most : 100.0 / 149.0;
}

void TQsLevels::ContrastRange(const std::vector<int32_t> &aValues, int64_t aSum, int32_t &aMin, int32_t &aMax) {
  if (aValues.empty()) {
    aMin = 0;
    aMax = int32_t(kIntensityScale);
    return;
  }
  const int64_t n = int64_t(aValues.size());
  // Deviations are divided by 500 before squaring, which keeps the sum small; the limit multiplies
  // back by 500. For 1000, 2000 and 3000 the mean is 2000, d is -2, 0 and 2, s is 8, and the limit
  // is round(sqrt(8/3)*1500) = 2449, so all three stay in.
  const int64_t mean = aSum / n;
  int64_t s = 0;
  for (const int32_t v : aValues) {
    const int64_t d = (v - mean) / 500;
    s += d * d;
  }
  const int64_t limit = Round64(std::sqrt(double(s) / double(n)) * 3 * 500);
  aMin = int32_t(kIntensityScale);
  aMax = 0;
  for (const int32_t v : aValues) {
    // The test is strict: identical values give limit 0, no value passes, and the full scale and 0
    // come back.
    if (std::llabs(v - mean) < limit) {
      aMin = std::min(aMin, v);
      aMax = std::max(aMax, v);
    }
  }
}

void TQsLevels::AutoContrast(int32_t aScanNumber) {
  try {
    FValues.clear();
    FSum = 0;
    FColorFactor = kColorFactor;
    if (!FPointsCatalog || !FProcessor)
      return;
    TScanPointsCatalog &scan = *FPointsCatalog->Catalog(aScanNumber);
    // A scan whose levels are already empty or reversed is left as it is.
    if (scan.MinI() >= scan.MaxI())
      return;
    FValues.reserve(size_t(std::max(scan.UpLayer().PointCount(), 0)));
    auto visitor = [this](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aClr, uint32_t *,
                          TQsPointCatalogFlag) {
      int32_t v;
      if (IsIntensity(aClr))
        v = int32_t(std::min(aClr, 0x7FFFFFFFu));
      else if (IsColor(aClr))
        v = Round32(GreyOf(aClr) * FColorFactor);
      else
        return;
      FValues.push_back(v);
      FSum += v;
    };
    FProcessor->Visit(aScanNumber, 1, {TPointProcessorOption::ppoParseUpLayer}, visitor);
    int32_t lo = 0, hi = 0;
    ContrastRange(FValues, FSum, lo, hi);
    // Both ends are rounded down to steps of 500, so lo 1234 and hi 3999 give 1000 and 3500.
    const int32_t minI = lo / 500 * 500, maxI = hi / 500 * 500;
    // Uniform intensities (or a spread under one step) would set the minimum
    // at or above the maximum: no grey could be shown, so the levels stay.
    if (minI >= maxI)
      return;
    FMinI = minI;
    FMaxI = maxI;
    scan.SetLevels(FMinI, FMaxI);
  } catch (...) {
  }
}
