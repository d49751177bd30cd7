#include "points/QsSectionsTypes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/vrxRound.h"
#include "foundation/vrxArray.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxSystem.h"
#include "platform/PageBuffer.h"
#include "platform/Parallel.h"
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoTool.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionsCoverage.h"
#include "points/QsToolsTypes.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

// ---------------------------------------------------------------- helpers

bool CopySections(const T3DObjectsKeeper &aSource, T3DObjectsKeeper &aTarget, const TQsSectionsTick &aTick) {
  for (int32_t i = 0; i < aSource.CountObjects(); ++i) {
    const T3DObject *src = aSource.GetObject(i);
    T3DObject *dst = aTarget.NewObject();
    dst->SetID(src->ID());
    dst->SetColor(src->Color());
    int64_t vertexes = 0;
    for (int32_t k = 0; k < src->CountSections(); ++k) {
      const T3DLine *sl = src->GetSection(k);
      T3DLine *dl = dst->NewSection();
      dl->SetAutoCheckRange(false);
      dl->SetID(sl->ID());
      dl->SetColor(sl->Color());
      const int32_t n = sl->CountVertexes();
      dl->Reserve(n);
      for (int32_t v = 0; v < n; ++v)
        dl->AddVertex(sl->GetVertex(v));
      vertexes += n;
    }
    if (aTick && !aTick(1 + vertexes))
      return false;
  }
  return true;
}

namespace {

// Saturating arithmetic of byte counts: a plan far beyond any memory must
// say so, not wrap.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}
int64_t SatMul(int64_t a, int64_t b) {
  int64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}

// The vertices of all lines of an object.
int64_t ObjectVertexes(const T3DObject &aObject) {
  int64_t n = 0;
  for (int32_t k = 0; k < aObject.CountSections(); ++k)
    n += aObject.GetSection(k)->CountVertexes();
  return n;
}

// The cells of a batch of sections below which the caller cuts it alone.
constexpr int64_t kCallerCutCells = 8192;

// Vertices from which a section's block is given whole pages.
constexpr int64_t kLargeSectionVertexes = (kSectionLargeBlock + kSectionVertexBytes - 1) / kSectionVertexBytes;

// Each cell's height at its middle. A cell keeps its highest point, which
// on a slope stands up the slope from the middle, by up to half a cell's
// rise along each axis where the points are dense: the sections, which
// stand a cell's height at its middle, rode that far above a pile's flanks.
// The point's place in its cell and the slope there give the height at the
// middle. The slope along an axis is read from the points of the two cells
// beside it along that axis, less what the slope along the other axis
// makes of their places across it: the gentler of the two, and none where
// they differ in sign, a neighbour is empty or lies too near along the
// axis to tell. At a wall's top or foot, a crest or a trough the point so
// keeps its own height, and a wall's points never fold the top surface.
// Only the cells the sections stand on are read so: those of rows aRows
// and of columns aColumns.
void CentreCellHeights(TQsOrtho &aOrtho, const std::vector<int32_t> &aRows, const std::vector<int32_t> &aColumns) {
  TArray &ci = *aOrtho.ValueI();
  TArray &cz = *aOrtho.ValueZ();
  const int32_t w = aOrtho.Width(), h = aOrtho.Height();
  if (w < 3 || h < 3)
    return;
  auto colours = [&ci](int32_t r) { return reinterpret_cast<const uint32_t *>(ci.GetScanLine(r)); };
  auto depths = [&cz](int32_t r) { return reinterpret_cast<int32_t *>(cz.GetScanLine(r)); };
  // A neighbour's point from the cell's: how much deeper, per cell along
  // the axis, and its cells across the axis per cell along it.
  struct RStep {
    double Slope, Across;
  };
  // Points this near along the axis (cells) tell no slope.
  constexpr double kNear = 0.1;
  auto step = [](double aAlong, double aAcross, double aDeeper) {
    const double f = 1 / aAlong;
    return RStep{aDeeper * f, aAcross * f};
  };
  // The slope along the axis from two neighbours either side along it, with
  // aAcross the slope across it: the gentler, or none where they differ in
  // sign.
  auto gentler = [](const RStep &a, const RStep &b, double aAcross) {
    const double sa = a.Slope - aAcross * a.Across, sb = b.Slope - aAcross * b.Across;
    return sa * sb > 0 ? std::copysign(std::min(std::fabs(sa), std::fabs(sb)), sa) : 0.0;
  };
  std::vector<char> wholeRow(size_t(h), 0);
  for (const int32_t r : aRows)
    if (r >= 0 && r < h)
      wholeRow[size_t(r)] = 1;
  std::vector<int32_t> columns;
  for (const int32_t k : aColumns)
    if (k >= 1 && k + 1 < w)
      columns.push_back(k);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  if (columns.empty() && std::find(wholeRow.begin(), wholeRow.end(), 1) == wholeRow.end())
    return;
  // The new depths of a row's cells, written once the row after it has
  // read the row as it was.
  std::vector<std::pair<int32_t, int32_t>> pending, found;
  for (int32_t r = 1; r + 1 < h; ++r) {
    const uint32_t *c = colours(r), *up = colours(r - 1), *down = colours(r + 1);
    const int32_t *z = depths(r), *zUp = depths(r - 1), *zDown = depths(r + 1);
    found.clear();
    const bool whole = wholeRow[size_t(r)] != 0;
    const size_t cells = whole ? size_t(w - 2) : columns.size();
    for (size_t i = 0; i < cells; ++i) {
      const int32_t k = whole ? int32_t(i) + 1 : columns[i];
      if (c[k] == 0 || c[k - 1] == 0 || c[k + 1] == 0 || up[k] == 0 || down[k] == 0)
        continue;
      const double du = CellPlaceColumn(c[k]), dv = CellPlaceRow(c[k]);
      const double d = z[k];
      const double l = -1 + CellPlaceColumn(c[k - 1]) - du, rt = 1 + CellPlaceColumn(c[k + 1]) - du;
      const double a = -1 + CellPlaceRow(up[k]) - dv, b = 1 + CellPlaceRow(down[k]) - dv;
      const bool alongRow = l <= -kNear && rt >= kNear, alongColumn = a <= -kNear && b >= kNear;
      if (!alongRow && !alongColumn)
        continue;
      const RStep none{0, 0};
      const RStep left = alongRow ? step(l, CellPlaceRow(c[k - 1]) - dv, z[k - 1] - d) : none;
      const RStep right = alongRow ? step(rt, CellPlaceRow(c[k + 1]) - dv, z[k + 1] - d) : none;
      const RStep above = alongColumn ? step(a, CellPlaceColumn(up[k]) - du, zUp[k] - d) : none;
      const RStep below = alongColumn ? step(b, CellPlaceColumn(down[k]) - du, zDown[k] - d) : none;
      // Each axis's slope first as if the other's were none, then twice
      // with the other's as found.
      double gu = gentler(left, right, 0), gv = gentler(above, below, 0);
      for (int i = 0; i < 2; ++i) {
        const double u = gentler(left, right, gv), v = gentler(above, below, gu);
        gu = u, gv = v;
      }
      if (gu != 0 || gv != 0) {
        const double m = d - gu * du - gv * dv;
        found.emplace_back(k, int32_t(m >= 0 ? m + 0.5 : m - 0.5));
      }
    }
    int32_t *before = depths(r - 1);
    for (const auto &[k, d] : pending)
      before[k] = d;
    std::swap(pending, found);
  }
  int32_t *last = depths(h - 2);
  for (const auto &[k, d] : pending)
    last[k] = d;
}

} // namespace

int64_t SectionMemory(int64_t aVertexes) {
  return SatAdd(SatAdd(kSectionBytes, SatMul(aVertexes, kSectionVertexBytes)),
                aVertexes >= kLargeSectionVertexes ? kSectionPageBytes : 0);
}

int64_t SectionsMemory(const T3DObjectsKeeper *aList) {
  int64_t bytes = 0;
  if (!aList)
    return 0;
  for (int32_t i = 0; i < aList->CountObjects(); ++i)
    bytes = SatAdd(bytes, SectionMemory(ObjectVertexes(*aList->GetObject(i))));
  return bytes;
}

int64_t SectionsVertexes(const T3DObjectsKeeper *aList) {
  int64_t n = 0;
  for (int32_t i = 0; aList && i < aList->CountObjects(); ++i)
    n += ObjectVertexes(*aList->GetObject(i));
  return n;
}

namespace {
// A huge page: a large vector on huge pages maps whole ones.
constexpr int64_t kHugePageBytes = int64_t(2) << 20;

// The height raster and what is held beside it: the coverage while it is
// judged, or what it keeps with the bridge of one family's holes and
// aCut more while the sections are cut.
int64_t RasterWith(const TQsSectionsPlan &aPlan, int64_t aCut) {
  const int64_t w = aPlan.RasterWidth, h = aPlan.RasterHeight, filled = aPlan.Filled;
  const int64_t cells = SatMul(w, h);
  // The hole cells of one family's section lines kept for bridging, at
  // most every cell of the lines (sections on one line share them), and
  // the lines' lists; nothing per point: the bridge reads the coverage's.
  auto family = [&](int64_t aSections, int64_t aLines, int64_t aLength) {
    const int64_t lines = std::min(aSections, aLines);
    return SatAdd(SatAdd(SatMul(SatMul(lines, aLength), TQsHoleBridge::kCellBytes),
                         SatMul(lines, TQsHoleBridge::kSectionLineBytes)),
                  SatMul(aSections, 2 * int64_t(sizeof(int32_t))));
  };
  // Beside them, the scratch of a family's bridge while it is made (the
  // lines read side by side), or of the batch of its sections found side
  // by side while they are cut, never both at once.
  const int64_t side = std::max(w, h);
  // A batch of the family's sections along lines of aLength cells, or the
  // lines at the points' edge read one a thread, and the lists of their
  // scratch.
  auto batch = [&](int64_t aSections, int64_t aLength) {
    const int64_t most = CutBatch(aLength), used = std::max<int64_t>(std::min(aSections, most), kCutBatch);
    return SatAdd(SatMul(SatMul(used, SatAdd(aLength, 1)), kCutCellBytes), most * 128);
  };
  const int64_t bridging =
      SatAdd(SatAdd(std::max(family(aPlan.Longitudinal, h, w), family(aPlan.Diametrical, w, h)),
                    SatMul(side, TQsHoleBridge::kLineBytes)),
             std::max({SatMul(side, TQsHoleBridge::kThreadsLineBytes), batch(aPlan.Longitudinal, w),
                       batch(aPlan.Diametrical, h)}));
  // The raster pair as TArrayMem::CreatePair places it on huge pages: on
  // whole ones, those; mapped with one huge page more while it is placed
  // on several (a block that starts on huge pages counted so too).
  const int64_t pair = SatMul(cells, kOrthoCellBytes);
  const TArrayMem::TPairPlace place = TArrayMem::PairPlace(pair);
  const int64_t raster = place == TArrayMem::TPairPlace::One || place == TArrayMem::TPairPlace::Whole
                             ? SatMul(SatAdd(pair, kHugePageBytes - 1) / kHugePageBytes, kHugePageBytes)
                             : pair;
  const int64_t placing =
      place == TArrayMem::TPairPlace::Whole || place == TArrayMem::TPairPlace::Head ? kHugePageBytes : 0;
  // The coverage's index and spacing map are read before the bridge is
  // made; the bridge stands beside what the coverage keeps.
  return SatAdd(raster,
                std::max({placing, TQsSectionsCoverage::Bytes(w, h, aPlan.RasterScale, filled),
                         SatAdd(SatAdd(TQsSectionsCoverage::KeptBytes(w, h, aPlan.RasterScale, filled),
                                       bridging),
                                aCut)}));
}
} // namespace

int64_t TQsSectionsPlan::RasterBytes() const { return RasterWith(*this, 0); }

int64_t TQsSectionsPlan::SectionsBytes() const {
  return SatAdd(SatAdd(SatMul(Count(), kSectionBytes), SatMul(Vertexes, kSectionVertexBytes)),
                SatMul(LargeSections, kSectionPageBytes));
}

int64_t TQsSectionsPlan::DrawBytes() const { return SatMul(Vertexes, kSectionDrawBytes); }

int64_t TQsSectionsPlan::Bytes() const {
  // The sections are made once the coverage is judged, beside what it
  // keeps, while the views redraw the earlier ones; the raster goes before
  // the new ones replace those. A correction: the sections beside their
  // copy and a redraw.
  const int64_t sections = SectionsBytes();
  return std::max(SatAdd(EarlierDrawBytes, RasterWith(*this, sections)),
                  SatAdd(sections, SatAdd(sections, DrawBytes())));
}

void TQsSectionsPlan::KeepEarlier(const T3DObjectsKeeper *aLongitudinal, const T3DObjectsKeeper *aDiametrical) {
  EarlierDrawBytes = SatMul(SatAdd(SectionsVertexes(aLongitudinal), SectionsVertexes(aDiametrical)), kSectionDrawBytes);
}

void DeleteSections(T3DObjectsKeeper *aLongitudinal, T3DObjectsKeeper *aDiametrical) {
  if (aLongitudinal)
    aLongitudinal->Clear();
  if (aDiametrical)
    aDiametrical->Clear();
}

// ---------------------------------------------------------------- creator

TQsSectionsCreator::TQsSectionsCreator()
    : FOrthoCreator(std::make_unique<TQsOrthoCreator>()), FNoiseCorrector(std::make_unique<TQsOrthoNoiseCorrector>()) {
  FOrthoCreator->SetOnProcChange([this](int32_t p) { BarAt(p / 100.0); });
  FNoiseCorrector->SetOnProcChange([this](int32_t p) { BarAt(p / 100.0); });
}

void TQsSectionsCreator::BarStage(double aFrom, double aTo) {
  FBarFrom = aFrom;
  FBarTo = std::max(aFrom, aTo);
}

void TQsSectionsCreator::BarAt(double aDone) {
  const double done = aDone > 0 ? std::min(aDone, 1.0) : 0.0;
  const double at = std::clamp(FBarFrom + done * (FBarTo - FBarFrom), 0.0, 100.0);
  FBarShown = std::max(FBarShown, int32_t(at));
  Fire(FOnProcChange, FBarShown);
}

TQsSectionsCreator::~TQsSectionsCreator() = default;

void TQsSectionsCreator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsSectionsCreator::StopProc() {
  FPause = false;
  FStopProc = true;
  // The worker of the stage that runs stops there; the flag above stops
  // the stages after it.
  FOrthoCreator->StopProc();
  FNoiseCorrector->StopProc();
  if (FProcessor)
    FProcessor->StopProc();
}

void TQsSectionsCreator::SetPause(bool aValue) {
  FPause = aValue;
  FOrthoCreator->SetPause(aValue);
  FNoiseCorrector->SetPause(aValue);
  if (FProcessor)
    FProcessor->SetPause(aValue);
}

namespace {

// The raster cell for a region: the precision, made coarser where the
// region's larger side would need more than kSectionsMaxCells cells.
double RasterScaleFor(const RBox3DDbl &aRegion, double aRounding) {
  const double s = aRounding;
  const double nx = std::nearbyint(aRegion.X2 / s) - std::nearbyint(aRegion.X1 / s) + 1;
  const double ny = std::nearbyint(aRegion.Y2 / s) - std::nearbyint(aRegion.Y1 / s) + 1;
  if (ny < nx && nx > kSectionsMaxCells)
    return s * (nx / kSectionsMaxCells);
  if (ny > kSectionsMaxCells)
    return s * (ny / kSectionsMaxCells);
  return s;
}

// The sections of one family across [aLo, aHi]: the multiples of the step
// from the cell of aLo to the cell of aHi (aFirst is the first multiple's
// number); false when there are none or too many to count.
bool FamilyRange(double aLo, double aHi, double aScale, double aStep, int64_t &aFirst, int64_t &aCount) {
  const double base = std::nearbyint(aLo / aScale) * aScale;
  int64_t m = 0, n = 0;
  if (!TryRound64(base / aStep, m) || !TryRound64((std::nearbyint(aHi / aScale) * aScale - base) / aStep, n) ||
      n < 0 || n >= std::numeric_limits<int64_t>::max() / 4)
    return false;
  aFirst = m;
  aCount = n + 1;
  return true;
}

// The raster line (aAlongX: row, else column) of the section at aValue
// across its family, through the raster's own geometry (rows count down
// from the largest Y); false: off the raster.
bool RasterLineOf(const TQsOrtho &aOrtho, const RBox3DDbl &aRegion, bool aAlongX, double aValue, int32_t &aLine) {
  const RPoint3DDbl at =
      aOrtho.GeoToOrtho(aAlongX ? RPoint3DDbl{aRegion.X1, aValue, 0} : RPoint3DDbl{aValue, aRegion.Y1, 0});
  return TryRound32(aAlongX ? at.Y : at.X, aLine) && aLine >= 0 &&
         aLine < (aAlongX ? aOrtho.Height() : aOrtho.Width());
}

// The region the raster covers: aRegion grown on each side where the scans
// reach beyond it, by as far as they do and at most as far as a point
// seals, so a drawn box is counted up to its edges where points lie beyond
// them.
RBox3DDbl RasterRegionFor(const RBox3DDbl &aRegion, const TQsSectionsScans &aScans) {
  RBox3DDbl r = aRegion;
  const RBox3DDbl &s = aScans.Reach;
  if (!(s.X2 >= s.X1) || !(s.Y2 >= s.Y1))
    return r;
  const double m = TQsSectionsCoverage::kWidestSeal;
  r.X1 -= std::clamp(aRegion.X1 - s.X1, 0.0, m);
  r.X2 += std::clamp(s.X2 - aRegion.X2, 0.0, m);
  r.Y1 -= std::clamp(aRegion.Y1 - s.Y1, 0.0, m);
  r.Y2 += std::clamp(s.Y2 - aRegion.Y2, 0.0, m);
  return r;
}

// The raster lines each side of a section's own line that it takes its
// vertices from: a band as wide as the step, so a scan sparser than the
// cells still gives every section a vertex wherever a point lies in the
// strip the section stands for.
int32_t BandHalf(double aStep, double aScale) {
  const double half = std::floor(aStep / (2 * aScale) + 1e-9);
  return half > 0 && half < 1e6 ? int32_t(half) : 0;
}

// The raster's cells of aScale (finest to coarsest, from the scans' file
// accuracy) over aRaster that aBlocks' points can fill: a block with fewer
// points than cells under its extent fills at most one a point; the others
// fill cells under their extents only, counted once where the extents meet.
// Those are marked on a grid of the raster's own cells from aRaster's low
// corner, a block over the cells that hold its extent's low corner less a
// cell up to its high corner, at any scale in the range: a cell the raster
// fills holds a point of the block, so its low corner lies less than a
// cell below that point, and no two cells' low corners share a cell of the
// grid, wherever the raster's cells begin.
int64_t FilledUnder(const std::vector<TQsSectionsScans::TBlock> &aBlocks, const RBox3DDbl &aRaster, double aFinest,
                    double aCoarsest, bool aShare, bool *aWorth = nullptr) {
  // The grid: the raster's cells at the finest, and two more each side.
  constexpr double kRim = 2;
  const double w = std::ceil((aRaster.X2 - aRaster.X1) / aFinest) + 2 + 2 * kRim;
  const double h = std::ceil((aRaster.Y2 - aRaster.Y1) / aFinest) + 2 + 2 * kRim;
  // Marked on a bitmap up to this many cells; beyond it each extent counts
  // whole.
  constexpr double kMarkedCells = 64.0 * 1024 * 1024;
  const bool mark = w > 0 && h > 0 && w * h <= kMarkedCells;
  std::vector<bool> cells(mark ? size_t(w * h) : 0);
  const int64_t wi = mark ? int64_t(w) : 0, hi = mark ? int64_t(h) : 0;
  // The marking reads each cell of the bitmap some times at most (the grown
  // extents of 1 m blocks overlap five times over at coarse cells), however
  // many blocks a file claims and however wide.
  int64_t sum = 0, marked = 0, visits = 16 * wi * hi;
  const double margin = 2 * aCoarsest;
  for (const TQsSectionsScans::TBlock &b : aBlocks) {
    if (b.X1 > aRaster.X2 + margin || b.X2 < aRaster.X1 - margin || b.Y1 > aRaster.Y2 + margin ||
        b.Y2 < aRaster.Y1 - margin)
      continue;
    // A stretch of length L meets at most ceil(L / cell) + 1 cells.
    const double under = (std::ceil((b.X2 - b.X1) / aFinest) + 1) * (std::ceil((b.Y2 - b.Y1) / aFinest) + 1);
    // The cell of the grid at aAt from aFrom: the lowest any scale puts it
    // in (aLow), else the highest; a hair wider for the rounding.
    auto index = [&](double aAt, double aFrom, bool aLow, int64_t aMax) {
      const double d = aAt - aFrom;
      const double q = d / ((d >= 0) == aLow ? aCoarsest : aFinest);
      const double i = aLow ? std::floor(q - 1e-9 * std::max(1.0, std::fabs(q))) - 1
                            : std::floor(q + 1e-9 * std::max(1.0, std::fabs(q)));
      return int64_t(std::clamp(i + kRim, 0.0, double(std::max<int64_t>(aMax - 1, 0))));
    };
    const int64_t c1 = index(b.X1, aRaster.X1, true, wi), c2 = index(b.X2, aRaster.X1, false, wi);
    const int64_t r1 = index(b.Y1, aRaster.Y1, true, hi), r2 = index(b.Y2, aRaster.Y1, false, hi);
    const int64_t area = (c2 - c1 + 1) * (r2 - r1 + 1);
    // Unmarked, the block counts a cell a point or every cell under it.
    const bool dense = double(b.Points) > under;
    const int64_t alone = !dense ? b.Points : under < 9e18 ? int64_t(under) : b.Points;
    // A sparse block with fewer points than half the cells it would mark
    // hardly ever gains by it; a dense one may where its marks outgrow it.
    const bool worth = dense || 2 * alone >= area;
    if (aWorth && (dense ? area > alone : worth))
      *aWorth = true;
    if (!mark || (aShare ? 2 : 1) * area > visits || !(aShare ? worth : dense)) {
      sum = SatAdd(sum, alone);
      continue;
    }
    // Marked: a dense block; with aShare, a block where that adds fewer
    // cells than it would count unmarked (points far apart in blocks that
    // meet share the cells at their edges). Either way each cell a point
    // fills is counted.
    visits -= area;
    if (aShare) {
      int64_t fresh = 0;
      for (int64_t r = r1; r <= r2; ++r)
        for (int64_t c = c1; c <= c2; ++c)
          fresh += !cells[size_t(r * wi + c)];
      if (fresh > alone) {
        sum = SatAdd(sum, alone);
        continue;
      }
      visits -= area;
    }
    for (int64_t r = r1; r <= r2; ++r)
      for (int64_t c = c1; c <= c2; ++c) {
        const size_t at = size_t(r * wi + c);
        marked += !cells[at];
        cells[at] = true;
      }
  }
  return SatAdd(sum, marked);
}

// The vertices a family's sections can take from the cells near aBlocks:
// a section at (aFirst + i) x aStep across the family takes at most one a
// cell along it, and only where a block's points lie within aAcross of its
// line and aAlong of the cell (its band, and the cell a point lies in).
// The grown blocks are marked on a coarse grid, so each section costs a
// look-up of its row's count; -1 when the grid or the count would be too
// large to be cheap.
int64_t VertexesNearBlocks(const std::vector<TQsSectionsScans::TBlock> &aBlocks, const RBox3DDbl &aRegion,
                           bool aAlongX, int64_t aFirst, int64_t aCount, double aStep, double aAcross, double aAlong,
                           double aFinest, int64_t aLength) {
  constexpr double kGridCells = 1024.0 * 1024;
  if (aCount <= 0 || aBlocks.empty() || double(aCount) > kGridCells)
    return -1;
  const double u1 = aAlongX ? aRegion.X1 : aRegion.Y1, u2 = aAlongX ? aRegion.X2 : aRegion.Y2;
  const double v1 = double(aFirst) * aStep, v2 = double(aFirst + aCount - 1) * aStep;
  const double su = u2 - u1 + 2, sv = v2 - v1 + 2;
  if (!std::isfinite(su) || !std::isfinite(sv) || su <= 0 || sv <= 0)
    return -1;
  // Coarse cells of at least a metre, and no more than the grid's limit.
  const double g = std::max({1.0, aFinest, std::sqrt(su * sv / kGridCells) * 1.01});
  const double nu = std::ceil(su / g) + 1, nv = std::ceil(sv / g) + 1;
  if (!(nu * nv <= 2 * kGridCells))
    return -1;
  const int64_t wu = int64_t(nu), wv = int64_t(nv);
  const double ou = u1 - 1, ov = v1 - 1;
  auto at = [&](double aAt, double aFrom, int64_t aMax) {
    return int64_t(std::clamp(std::floor((aAt - aFrom) / g), 0.0, double(aMax - 1)));
  };
  // Each grown block adds one to the corners of its coarse cells; the sums
  // of the corners mark the cells.
  std::vector<int32_t> grid(size_t((wu + 1) * (wv + 1)), 0);
  for (const TQsSectionsScans::TBlock &b : aBlocks) {
    const double bu1 = (aAlongX ? b.X1 : b.Y1) - aAlong, bu2 = (aAlongX ? b.X2 : b.Y2) + aAlong;
    const double bv1 = (aAlongX ? b.Y1 : b.X1) - aAcross, bv2 = (aAlongX ? b.Y2 : b.X2) + aAcross;
    if (b.Points <= 0 || bu1 > u2 + 1 || bu2 < ou || bv1 > v2 + 1 || bv2 < ov)
      continue;
    const int64_t c1 = at(bu1, ou, wu), c2 = at(bu2, ou, wu) + 1, r1 = at(bv1, ov, wv), r2 = at(bv2, ov, wv) + 1;
    ++grid[size_t(r1 * (wu + 1) + c1)];
    --grid[size_t(r1 * (wu + 1) + c2)];
    --grid[size_t(r2 * (wu + 1) + c1)];
    ++grid[size_t(r2 * (wu + 1) + c2)];
  }
  // The marked cells of each coarse row within the region along, and the
  // runs they make.
  const int64_t cu1 = at(u1, ou, wu), cu2 = at(u2, ou, wu);
  std::vector<int64_t> rowMarked(size_t(wv), 0), rowRuns(size_t(wv), 0);
  std::vector<int32_t> column(size_t(wu + 1), 0);
  for (int64_t r = 0; r < wv; ++r) {
    int32_t run = 0;
    bool before = false;
    for (int64_t c = 0; c < wu; ++c) {
      column[size_t(c)] += grid[size_t(r * (wu + 1) + c)];
      run += column[size_t(c)];
      const bool marked = run > 0 && c >= cu1 && c <= cu2;
      rowMarked[size_t(r)] += marked;
      rowRuns[size_t(r)] += marked && !before;
      before = marked;
    }
  }
  // A run of coarse cells of length L along meets at most L over the
  // finest cell, rounded up, and one more raster cells: over a row's runs,
  // their length so, and two a run.
  const double per = g / aFinest;
  int64_t sum = 0;
  for (int64_t i = 0; i < aCount; ++i) {
    const double v = double(aFirst + i) * aStep;
    // The rows either side of the line's own, for its rounding to a cell.
    double m = 0;
    for (int64_t r = at(v - aFinest, ov, wv); r <= at(v + aFinest, ov, wv); ++r)
      m = std::max(m, std::ceil(double(rowMarked[size_t(r)]) * per) + 2 * double(rowRuns[size_t(r)]));
    // And the vertex beyond each edge of the region.
    const double cells = m + 2;
    sum = SatAdd(sum, cells < double(aLength) ? int64_t(cells) : aLength);
  }
  return sum;
}

} // namespace

TQsSectionsPlan TQsSectionsCreator::Plan(const RBox3DDbl &aRegion, double aStep, double aRounding,
                                         bool aLongitudinal, bool aDiametrical, const TQsSectionsScans &aScans) {
  TQsSectionsPlan p;
  p.Rounding = aRounding;
  p.SizeX = aRegion.X2 - aRegion.X1;
  p.SizeY = aRegion.Y2 - aRegion.Y1;
  if (!(aStep > 0) || !(aRounding > 0) || !std::isfinite(aStep) || !std::isfinite(aRounding) ||
      !std::isfinite(p.SizeX) || !std::isfinite(p.SizeY) || p.SizeX < 0 || p.SizeY < 0)
    return p;
  p.RasterRegion = RasterRegionFor(aRegion, aScans);
  p.RasterScale = RasterScaleFor(p.RasterRegion, aRounding);
  int64_t firstLon = 0, firstDia = 0;
  const bool lonKnown = aLongitudinal && FamilyRange(aRegion.Y1, aRegion.Y2, p.RasterScale, aStep, firstLon, p.Longitudinal);
  const bool diaKnown = aDiametrical && FamilyRange(aRegion.X1, aRegion.X2, p.RasterScale, aStep, firstDia, p.Diametrical);
  // The raster's cell is the scale rounded to the scans' file accuracy: up
  // to half a unit finer or coarser than planned.
  const double half = aScans.FileAccuracy > 0 ? 0.5 / aScans.FileAccuracy : 0.0;
  const double finest = std::max(p.RasterScale - half, p.RasterScale * 1e-3);
  const double coarsest = p.RasterScale + half;
  auto cells = [&](double aSize) {
    const double n = std::ceil(aSize / finest) + 2;
    return n < 9e18 ? int64_t(n) : std::numeric_limits<int64_t>::max();
  };
  p.RasterWidth = cells(p.RasterRegion.X2 - p.RasterRegion.X1);
  p.RasterHeight = cells(p.RasterRegion.Y2 - p.RasterRegion.Y1);
  // A section gets a vertex from each filled cell of its band of raster
  // lines (one a cell along it), a line is read by the sections whose
  // bands reach it (more than one where the cells are coarser than the
  // step or the bands overlap), and no more cells are filled than points
  // reach the region. Where the points are sparser than the step the band
  // widens to their spacing s, and a point is read by up to s / step more
  // sections: points s apart each stand for about s x s of the ground, so
  // these reads add up to no more than the root of points x area over the
  // step (the sum of the spacings is at most the root of the points times
  // the sum of their squares). Dense points are counted at the step's band
  // alone.
  int64_t filled = aScans.Points >= 0 ? std::min(aScans.Points, SatMul(p.RasterWidth, p.RasterHeight)) : -1;
  if (filled >= 0 && !aScans.Blocks.empty()) {
    // Dense blocks marked, then, where sparse blocks may share cells, each
    // block marked where that counts fewer: both bounds hold.
    bool worth = false;
    filled = std::min(filled, SatAdd(FilledUnder(aScans.Blocks, p.RasterRegion, finest, coarsest, false, &worth),
                                     aScans.Unplaced));
    if (worth)
      filled = std::min(filled, SatAdd(FilledUnder(aScans.Blocks, p.RasterRegion, finest, coarsest, true),
                                       aScans.Unplaced));
  }
  p.Filled = filled;
  const double band = 2.0 * BandHalf(aStep, p.RasterScale) + 1;
  const double sparseReads =
      filled >= 0
          ? std::sqrt(double(filled) * (double(p.RasterWidth) * double(p.RasterHeight))) * coarsest / aStep
          : 0.0;
  // A section's band reaches at most the widest spacing's half across its
  // line; a few cells more for the band's rounding up, the line's and the
  // point's place in its cell. Along it, a vertex stands in the cell of a
  // point's (the bridge's vertices are counted below): the same few cells.
  // Points outside the blocks may lie anywhere.
  const double reach = std::max(aStep / 2, kSectionsWidestBand) + 4 * coarsest;
  const double along = 4 * coarsest;
  const bool nearBlocks = filled >= 0 && !aScans.Blocks.empty() && aScans.Unplaced == 0;
  auto family = [&](int64_t aCount, int64_t aLength, bool aKnown, bool aAlongX, int64_t aFirst) {
    int64_t v = SatMul(aCount, aLength);
    if (filled >= 0) {
      const double perLine = std::floor(band * coarsest / aStep) + 1;
      const int64_t reads = perLine < double(aCount) ? int64_t(perLine) : aCount;
      const double wide =
          std::min({sparseReads, double(filled) * (kSectionsWidestBand / aStep + 1), double(v)});
      v = std::min(v, SatAdd(SatMul(reads, filled), int64_t(std::ceil(wide))));
    }
    if (nearBlocks && aKnown) {
      const int64_t near = VertexesNearBlocks(aScans.Blocks, aRegion, aAlongX, aFirst, aCount, aStep, reach, along,
                                              finest, aLength);
      if (near >= 0)
        v = std::min(v, near);
    }
    // And the vertices that bridge the holes and gaps along the sections
    // that cross them. Such a section crosses ground the points cover or
    // enclose, which lies across the family within the widest seal of a
    // point (an enclosed hole within its sealed edge): each point brings
    // at most the sections within that seal either side of it.
    int64_t bridged = aCount;
    if (filled >= 0) {
      const double near = double(filled) * (2 * TQsSectionsCoverage::kWidestSeal / aStep + 1);
      bridged = near < double(aCount) ? int64_t(std::ceil(near)) : aCount;
    }
    v = std::min(SatMul(aCount, aLength), SatAdd(v, SatMul(bridged, TQsHoleBridge::kVertexes)));
    p.Vertexes = SatAdd(p.Vertexes, v);
    if (aLength >= kLargeSectionVertexes)
      p.LargeSections = SatAdd(p.LargeSections, std::min(aCount, v / kLargeSectionVertexes));
  };
  // A section keeps the vertices within the region and one beyond each of
  // its edges.
  family(p.Longitudinal, std::min(p.RasterWidth, SatAdd(cells(p.SizeX), 2)), lonKnown, true, firstLon);
  family(p.Diametrical, std::min(p.RasterHeight, SatAdd(cells(p.SizeY), 2)), diaKnown, false, firstDia);
  return p;
}

TQsSectionsScans TQsSectionsCreator::ScansIn(const TScanPointsCatalogKeeper *aCatalogs, const RBox3DDbl &aRegion,
                                             bool aBlocks) {
  TQsSectionsScans s;
  s.Points = 0;
  if (!aCatalogs)
    return s;
  bool blocksKnown = aBlocks;
  for (int32_t i = 0; i < aCatalogs->Count(); ++i) {
    const TScanPointsCatalog *c = aCatalogs->Catalog(i);
    if (!c || !c->Visible())
      continue;
    const RBox3DDbl r = c->Range();
    if (r.X1 > aRegion.X2 || r.X2 < aRegion.X1 || r.Y1 > aRegion.Y2 || r.Y2 < aRegion.Y1)
      continue;
    // A scan held in memory has its points in its overview only.
    const int64_t points = std::max<int64_t>(c->PointCount(), c->UpLayer().PointCount());
    s.Points = SatAdd(s.Points, points);
    // Its blocks, where their counts and extents are sound; the blocks
    // beside the region fill none of its cells.
    if (blocksKnown) {
      int64_t inBlocks = 0;
      for (int32_t k = 0; k < c->CubeCount() && blocksKnown; ++k) {
        const TScanPointsCube *b = c->GetCube(k);
        if (!b)
          continue;
        // Its first level holds every point of the block.
        const int64_t n = b->LayerCount() > 0 && b->GetLayer(0) ? int64_t(b->GetLayer(0)->CountPoints()) : -1;
        blocksKnown = n >= 0 && std::isfinite(b->MinX()) && std::isfinite(b->MaxX()) && std::isfinite(b->MinY()) &&
                      std::isfinite(b->MaxY()) && b->MinX() <= b->MaxX() && b->MinY() <= b->MaxY();
        inBlocks = SatAdd(inBlocks, std::max<int64_t>(n, 0));
        if (!blocksKnown || n <= 0)
          continue;
        // A block's extent is the scan's own; a placed scan's points lie
        // within the box of its corners moved as the scan is.
        TQsSectionsScans::TBlock e{b->MinX(), b->MaxX(), b->MinY(), b->MaxY(), n};
        if (c->UseMatrix()) {
          e = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), n};
          for (int corner = 0; corner < 8; ++corner) {
            const RPoint3DDbl w = c->TransformPoint({corner & 1 ? b->MaxX() : b->MinX(),
                                                     corner & 2 ? b->MaxY() : b->MinY(),
                                                     corner & 4 ? b->MaxZ() : b->MinZ()});
            e.X1 = std::min(e.X1, w.X), e.X2 = std::max(e.X2, w.X);
            e.Y1 = std::min(e.Y1, w.Y), e.Y2 = std::max(e.Y2, w.Y);
          }
          blocksKnown = std::isfinite(e.X1) && std::isfinite(e.X2) && std::isfinite(e.Y1) && std::isfinite(e.Y2);
        }
        if (blocksKnown && !(e.X1 > aRegion.X2 + TQsSectionsCoverage::kWidestSeal ||
                             e.X2 < aRegion.X1 - TQsSectionsCoverage::kWidestSeal ||
                             e.Y1 > aRegion.Y2 + TQsSectionsCoverage::kWidestSeal ||
                             e.Y2 < aRegion.Y1 - TQsSectionsCoverage::kWidestSeal))
          s.Blocks.push_back(e);
      }
      // Points its blocks do not count may lie anywhere: a cell each.
      s.Unplaced = SatAdd(s.Unplaced, std::max<int64_t>(points - inBlocks, 0));
      if (!blocksKnown)
        s.Blocks = {};
    }
    s.FileAccuracy = std::max(s.FileAccuracy, c->FileAccuracy());
    if (s.Reach.X2 < s.Reach.X1)
      s.Reach = r;
    s.Reach.X1 = std::min(s.Reach.X1, r.X1), s.Reach.X2 = std::max(s.Reach.X2, r.X2);
    s.Reach.Y1 = std::min(s.Reach.Y1, r.Y1), s.Reach.Y2 = std::max(s.Reach.Y2, r.Y2);
  }
  return s;
}

void TQsSectionsCreator::BringIn(TQsOrtho &aOrtho) {
  // Below this the walk's own faults take a moment.
  constexpr size_t kLarge = size_t(64) << 20, kSlice = size_t(16) << 20;
  for (TArray *a : {aOrtho.ValueI(), aOrtho.ValueZ()}) {
    // A raster kept in files is read and written through them.
    if (!dynamic_cast<TArrayMem *>(a) || a->Height() <= 0 || a->Width() <= 0)
      continue;
    const size_t line = size_t(a->Width()) * 4;
    if (line * size_t(a->Height()) < kLarge)
      continue;
    const int32_t rows = int32_t(std::max<size_t>(1, kSlice / line));
    for (int32_t r0 = 0; r0 < a->Height(); r0 += rows) {
      const int32_t r1 = int32_t(std::min<int64_t>(a->Height(), int64_t(r0) + rows));
      uint8_t *first = a->GetScanLine(r0);
      // Rows of one block lie one after another; else a row at a time.
      if (first && a->GetScanLine(r1 - 1) == first + size_t(r1 - 1 - r0) * line)
        platform::PrefaultPages(first, size_t(r1 - r0) * line);
      else
        for (int32_t r = r0; r < r1; ++r)
          if (uint8_t *row = a->GetScanLine(r))
            platform::PrefaultPages(row, line);
      BarAt(0);
      if (WaitWhilePaused(FPause, FStopProc))
        return;
    }
  }
}

bool TQsSectionsCreator::BuildRaster(TQsOrtho &aOrtho, const RBox3DDbl &aRegion, double aScale) {
  // The top-view height raster: column from X, row from Y (up), depth from
  // -Z, so the highest point of a cell wins. The two zero diagonal elements
  // get a trace so the matrix is not singular; the first stays exactly 1,
  // since the ortho maps back through the transpose and 1 + 1e-9 would put
  // every vertex 1e-9 x X off (millimetres at national-grid eastings).
  const RBox3DDbl &rg = aRegion;
  TQsLimitBox *box = FProcessor ? FProcessor->CubesSelector().LimitBox() : nullptr;
  const RBox3DDbl oldRange = box ? box->Range() : RBox3DDbl{};
  const bool oldVisible = box && box->Visible();
  try {
    TQsViewerTransformMatrix m;
    const double top[9] = {1, 0, 0, 0, 1e-9, -1, 0, 1, 1e-9};
    for (int i = 0; i < 9; ++i)
      m[i] = top[i];
    TQsOrthoCreator &c = *FOrthoCreator;
    c.SetOrtho(&aOrtho);
    c.SetPointsCatalogs(FPointsCatalogs);
    c.SetScanPointsProcessor(FProcessor);
    c.SetViewerTransformMatrix(m);
    // The sections read the raster for where points lie and their heights,
    // and where in its cell each point lies.
    c.SetMarksOnly(true);
    c.SetPlaceInCell(true);
    if (box) {
      // A flat axis (a level terrain) would make the limit box refuse the
      // range: give it a millimetre.
      RBox3DDbl b = rg;
      for (auto [lo, hi] : {std::pair{&b.X1, &b.X2}, std::pair{&b.Y1, &b.Y2}, std::pair{&b.Z1, &b.Z2}})
        if (!(*hi > *lo)) {
          *lo -= 0.001;
          *hi += 0.001;
        }
      box->Lend(b);
    }
    struct TRelease {
      TQsOrthoCreator &Creator;
      ~TRelease() { Creator.SetOnProcStart(nullptr); }
    } release{c};
    // As the walk starts, the raster is made: its pages are brought in a
    // slice at a time, with the bar, pause and stop between. Left to the
    // walk, its first points would fault in every page of a large raster at
    // once, a second or more with none of them.
    c.SetOnProcStart([this, &aOrtho](int32_t aCode) {
      if (aCode == kProcPointsMapping)
        BringIn(aOrtho);
    });
    if (!FStopProc)
      c.CreateOrtho(aScale, -1);
    c.SetOrtho(nullptr);
    if (box)
      box->Restore(oldRange, oldVisible);
    if (FStopProc) {
      DoError(kErrSectionsStopped);
      return false;
    }
    if (c.ErrorCode() != 0 || (FProcessor && FProcessor->ErrorCode() != 0) || aOrtho.Width() == 0) {
      DoError(kErrSectionsRaster);
      return false;
    }
    BarStage(kBarCleaning, kBarCoverage);
    // The judgement's loops follow the cleaning: their threads are woken now.
    platform::WarmParallel();
    FNoiseCorrector->SetOrtho(&aOrtho);
    FNoiseCorrector->SetCorrectSelfPoints(false);
    FNoiseCorrector->SetCorrectShotPoints(true);
    FNoiseCorrector->SetCountShotPoints(2);
    if (!FStopProc)
      FNoiseCorrector->RunNoiseCorrection();
    FNoiseCorrector->SetOrtho(nullptr);
    if (FStopProc) {
      DoError(kErrSectionsStopped);
      return false;
    }
    if (FNoiseCorrector->ErrorCode() != 0) {
      DoError(kErrSectionsRaster);
      return false;
    }
    // The sections' own lines: where they stand on the raster.
    std::vector<int32_t> rows, columns;
    for (const bool alongX : {true, false}) {
      if (!(alongX ? FCreateLongitudinal && FSectionsLongitudinal : FCreateDiametrical && FSectionsDiametrical))
        continue;
      int64_t m = 0, count = 0;
      if (!(alongX ? FamilyRange(FRegionRange.Y1, FRegionRange.Y2, aScale, FStep, m, count)
                   : FamilyRange(FRegionRange.X1, FRegionRange.X2, aScale, FStep, m, count)))
        continue;
      for (int64_t l = 0; l < count; ++l)
        if (int32_t line = 0; RasterLineOf(aOrtho, FRegionRange, alongX, double(l + m) * FStep, line))
          (alongX ? rows : columns).push_back(line);
    }
    CentreCellHeights(aOrtho, rows, columns);
  } catch (const std::exception &) {
    FOrthoCreator->SetOrtho(nullptr);
    FNoiseCorrector->SetOrtho(nullptr);
    if (box)
      box->Restore(oldRange, oldVisible);
    DoError(kErrSectionsRaster);
    return false;
  }
  return true;
}

bool TQsSectionsCreator::Extract(TQsOrtho &aOrtho, const TQsSectionsCoverage &aCoverage, double aScale, bool aAlongX,
                                 T3DObjectsKeeper &aList, TQsSectionsSpan &aSpan, TQsStepCounter &aCounter,
                                 int64_t aTotal) {
  const RBox3DDbl &rg = FRegionRange;
  const int32_t w = aOrtho.Width(), h = aOrtho.Height();
  TArray &cz = *aOrtho.ValueZ();
  const double lo = aAlongX ? rg.Y1 : rg.X1, hi = aAlongX ? rg.Y2 : rg.X2;
  aSpan.Lo = lo;
  aSpan.Hi = hi;
  int64_t m = 0, count = 0;
  if (!FamilyRange(lo, hi, aScale, FStep, m, count))
    throw std::range_error("sections");
  const int32_t len = aAlongX ? w : h, lines = aAlongX ? h : w;
  // The coordinate along a section of its cell k, and across the family
  // of raster line aLine.
  auto along = [&](int32_t aLine, double k) {
    return aAlongX ? aOrtho.OrthoToGeo(k, 0, aLine).X : aOrtho.OrthoToGeo(aLine, 0, k).Y;
  };
  auto across = [&](int32_t aLine) {
    return aAlongX ? aOrtho.OrthoToGeo(0, 0, aLine).Y : aOrtho.OrthoToGeo(aLine, 0, 0).X;
  };
  // The points' edges across the family: the outermost lines that hold
  // any, at their middles (where the sections' own vertices stand).
  const int32_t firstLine = aAlongX ? aCoverage.FirstRow() : aCoverage.FirstColumn();
  const int32_t lastLine = aAlongX ? aCoverage.LastRow() : aCoverage.LastColumn();
  if (lastLine >= firstLine) {
    const double a = across(firstLine), b = across(lastLine);
    aSpan.PointsLo = std::min(a, b);
    aSpan.PointsHi = std::max(a, b);
  }
  aSpan.StretchAt.assign(1, 0);
  aSpan.PointLines.clear();
  for (int32_t k = 0; k < lines; ++k)
    if (aCoverage.Holds(aAlongX, k))
      aSpan.PointLines.push_back(across(k));
  std::sort(aSpan.PointLines.begin(), aSpan.PointLines.end());
  // Along the sections the ground counts up to the region's edges: the
  // raster reaches beyond them where the scans do.
  const double boxLo = aAlongX ? rg.X1 : rg.Y1, boxHi = aAlongX ? rg.X2 : rg.Y2;
  const TQsDepthRow depth = [&cz](int32_t r) { return reinterpret_cast<const int32_t *>(cz.GetScanLine(r)); };
  auto lineOf = [&](double aValue, int32_t &aLine) { return RasterLineOf(aOrtho, rg, aAlongX, aValue, aLine); };
  std::vector<int32_t> sectionLines;
  for (int64_t l = 0; l < count; ++l)
    if (int32_t line = 0; lineOf(double(l + m) * FStep, line))
      sectionLines.push_back(line);
  // The family's share of the cutting's part of the bar, by its cells; its
  // bridges take the first fifth of it, its sections the rest.
  const int64_t work = std::max<int64_t>(count * (int64_t(len) + 1), 1);
  const int64_t begun = aCounter.Done();
  const double total = double(std::max<int64_t>(aTotal, 1));
  auto cutAt = [&](int64_t aDone) { return kBarCutting + (100.0 - kBarCutting) * std::min(double(aDone) / total, 1.0); };
  const double from = cutAt(begun), to = cutAt(begun + work), bridged = from + (to - from) / 5;
  BarStage(from, bridged);
  TQsHoleBridge bridge(depth, aCoverage, aAlongX, sectionLines, [&](double aDone) {
    BarAt(aDone);
    return !WaitWhilePaused(FPause, FStopProc);
  });
  if (bridge.Stopped())
    return false;
  BarStage(bridged, to);
  // The length of ground a section along raster line aLine counts, within
  // the region.
  // A run of cells k0 to k1 along raster line aLine, as a stretch along
  // the section clipped to the region (empty where the end lies before the
  // start).
  auto clipped = [&](int32_t aLine, double k0, double k1) {
    const double a = along(aLine, k0), b = along(aLine, k1);
    return std::pair{std::max(std::min(a, b), boxLo), std::min(std::max(a, b), boxHi)};
  };
  auto groundAlong = [&](int32_t aLine, const std::vector<std::pair<double, double>> &aRuns) {
    double sum = 0;
    for (const auto &[k0, k1] : aRuns) {
      const auto [a, b] = clipped(aLine, k0, k1);
      sum += std::max(0.0, b - a);
    }
    return sum;
  };
  // The sections' lines and whether each found the points' ground.
  // And the length of ground along each.
  struct RMade {
    int32_t Line;
    bool Ground;
    double Length;
  };
  std::vector<RMade> madeLines;
  size_t made = 0;
  // The sections' vertices and ground are found a batch of sections at a
  // time, side by side, each section with its own scratch; the caller then
  // makes them in order, with the bar and a pause between.
  struct RCut {
    std::vector<std::pair<int32_t, double>> Cells;
    std::vector<int32_t> Near, At;
    std::vector<std::pair<double, double>> Runs;
    // Its vertices along the line, and those it keeps in the plane,
    // gathered first so its line is given room for exactly as many: a line
    // grown vertex by vertex holds up to twice the memory its vertices need.
    std::vector<double> U;
    std::vector<RPoint3DDbl> Found;
    // Its ground along the line within the region, ascending, and its
    // length; whether the line keeps its vertices, and the line, made on
    // the caller and filled here: its pages are first written side by
    // side, not one after another on the caller.
    std::vector<std::pair<double, double>> Stretches;
    double Length = 0;
    bool Kept = false;
    T3DLine *Line = nullptr;
  };
  const int32_t batchSize = CutBatch(len);
  std::vector<RCut> batch(static_cast<size_t>(std::max(batchSize, platform::ParallelThreads())));
  size_t batchFirst = 0, batchEnd = 0;
  auto cutOf = [&](size_t aMade) -> const RCut & {
    if (aMade >= batchEnd) {
      batchFirst = aMade;
      batchEnd = std::min(sectionLines.size(), aMade + size_t(batchSize));
      // The batch's sections, in the order they are made.
      for (size_t i = batchFirst; i < batchEnd; ++i) {
        T3DLine *pl = aList.NewObject()->NewSection();
        pl->SetAutoCheckRange(false);
        batch[i - batchFirst].Line = pl;
      }
      auto cutOne = [&](int32_t aIndex, int32_t) {
        RCut &c = batch[size_t(aIndex)];
        const size_t k = batchFirst + size_t(aIndex);
        SectionLineVertexes(depth, aCoverage, aAlongX, sectionLines[k], c.Cells, &c.Near);
        bridge.Bridge(k, c.Cells);
        c.At.clear();
        for (const auto &v : c.Cells)
          c.At.push_back(v.first);
        // The ground along it the points cover or enclose, from vertex to
        // vertex: an enclosed hole is crossed by the straight line between
        // its edges, as a TIN crosses it. Along a section that found no
        // points, the ground its neighbours are bridged over.
        aCoverage.Ground(aAlongX, sectionLines[k], c.At, c.Runs, c.Near);
        // The vertices within the region, and the nearest beyond each of
        // its edges, so the line reaches the edge.
        const int32_t line = sectionLines[k];
        const std::vector<std::pair<int32_t, double>> &vertexes = c.Cells;
        c.U.clear();
        for (const auto &v : vertexes)
          c.U.push_back(along(line, v.first));
        const std::vector<double> &u = c.U;
        auto meets = [&](size_t i, size_t j) {
          return std::min(u[i], u[j]) <= boxHi && std::max(u[i], u[j]) >= boxLo;
        };
        c.Found.clear();
        for (size_t i = 0; i < vertexes.size(); ++i)
          if (meets(i, i) || (i > 0 && meets(i - 1, i)) || (i + 1 < vertexes.size() && meets(i, i + 1))) {
            const auto [x, z] = vertexes[i];
            c.Found.push_back(aAlongX ? aOrtho.OrthoToGeo(x, z, line) : aOrtho.OrthoToGeo(line, z, x));
          }
        c.Stretches.clear();
        for (const auto &[k0, k1] : c.Runs)
          if (const auto [a, b] = clipped(line, k0, k1); b >= a)
            c.Stretches.emplace_back(a, b);
        std::sort(c.Stretches.begin(), c.Stretches.end());
        c.Length = 0;
        for (const auto &[a, b] : c.Stretches)
          c.Length += b - a;
        // Vertices over no ground of the line's own (points a band away, at
        // the outermost corner of the ground) stand for none: the ground
        // out to the points' edge is its neighbour's. A line of fewer than 2
        // vertices stays empty.
        c.Kept = c.Length > 0 && c.Found.size() >= 2;
        if (c.Kept) {
          c.Line->Reserve(int32_t(c.Found.size()));
          for (const RPoint3DDbl &v : c.Found)
            c.Line->AddVertex(v);
        }
      };
      // A batch of short lines takes the caller less than waking the pool
      // does.
      const int32_t sections = int32_t(batchEnd - batchFirst);
      if (int64_t(sections) * (int64_t(len) + 1) < kCallerCutCells)
        for (int32_t i = 0; i < sections; ++i)
          cutOne(i, 0);
      else
        platform::ParallelFor(sections, cutOne);
    }
    return batch[aMade - batchFirst];
  };
  for (int64_t l = 0; l < count; ++l) {
    // Every section counts its cells, so the bar moves over a region of
    // millions of steps too.
    if (aCounter.Add(len + 1)) {
      BarAt(double(aCounter.Done() - begun) / double(work));
      if (WaitWhilePaused(FPause, FStopProc))
        return false;
    }
    const double value = double(l + m) * FStep;
    int32_t line = 0;
    if (!lineOf(value, line))
      continue;
    aSpan.Positions.push_back(value);
    const RCut &cut = cutOf(made++);
    aSpan.AddStretches(cut.Stretches);
    madeLines.push_back({line, cut.Kept, cut.Length});
  }
  // The ground along the raster lines from each section on the points'
  // ground to the points' edge beyond it: between it and a neighbour that
  // found none, or the outermost line with points.
  std::sort(madeLines.begin(), madeLines.end(), [](const RMade &x, const RMade &y) {
    return x.Line != y.Line ? x.Line < y.Line : x.Ground < y.Ground;
  });
  madeLines.erase(std::unique(madeLines.begin(), madeLines.end(),
                              [](const RMade &x, const RMade &y) { return x.Line == y.Line; }),
                  madeLines.end());
  // The lines whose ground is read as a section there would count it.
  std::vector<int32_t> edgeAt;
  auto edgeLine = [&](int32_t aLine) { edgeAt.push_back(aLine); };
  // The outline bends between the outermost section of a group and its
  // neighbour where their ground differs by more than a cell or two. Each
  // line between them takes its vertices from its band as a section does,
  // so however sparse the points it meets the ground they span.
  auto bends = [&](size_t i, size_t j) {
    return std::fabs(madeLines[i].Length - madeLines[j].Length) > 2 * aScale;
  };
  for (size_t i = 0; i < madeLines.size(); ++i) {
    if (!madeLines[i].Ground)
      continue;
    const int32_t k = madeLines[i].Line;
    const bool before = i > 0 && madeLines[i - 1].Ground;
    const bool after = i + 1 < madeLines.size() && madeLines[i + 1].Ground;
    if (!before) {
      for (int32_t q = std::max(firstLine, i == 0 ? 0 : madeLines[i - 1].Line + 1); q < k; ++q)
        edgeLine(q);
      // And up to its neighbour where the outline bends between them (a
      // corner at a slant to the lines), which the step passes over.
      if (after && bends(i, i + 1))
        for (int32_t q = k + 1; q < madeLines[i + 1].Line; ++q)
          edgeLine(q);
    }
    if (!after) {
      for (int32_t q = k + 1; q <= std::min(lastLine, i + 1 == madeLines.size() ? lines - 1 : madeLines[i + 1].Line - 1);
           ++q)
        edgeLine(q);
      if (before && bends(i, i - 1))
        for (int32_t q = madeLines[i - 1].Line + 1; q < k; ++q)
          edgeLine(q);
    }
  }
  // Read side by side, each thread with a batch's scratch of its own (the
  // batch holds one for each thread at least); a few on the caller alone.
  std::vector<std::pair<double, double>> edgeLines(edgeAt.size());
  auto readEdge = [&](int32_t aIndex, int32_t aThread) {
    RCut &c = batch[size_t(aThread)];
    const int32_t line = edgeAt[size_t(aIndex)];
    SectionLineVertexes(nullptr, aCoverage, aAlongX, line, c.Cells, &c.Near);
    c.At.clear();
    for (const auto &v : c.Cells)
      c.At.push_back(v.first);
    aCoverage.Ground(aAlongX, line, c.At, c.Runs, c.Near);
    edgeLines[size_t(aIndex)] = {across(line), groundAlong(line, c.Runs)};
  };
  if (int64_t(edgeAt.size()) * (int64_t(len) + 1) < kCallerCutCells)
    for (size_t i = 0; i < edgeAt.size(); ++i)
      readEdge(int32_t(i), 0);
  else
    platform::ParallelFor(int32_t(edgeAt.size()), readEdge);
  // Lines added twice (a group of two sections) once.
  std::sort(edgeLines.begin(), edgeLines.end());
  edgeLines.erase(std::unique(edgeLines.begin(), edgeLines.end()), edgeLines.end());
  aSpan.EdgeLineAt.clear();
  aSpan.EdgeLineGround.clear();
  for (const auto &[at, g] : edgeLines) {
    aSpan.EdgeLineAt.push_back(at);
    aSpan.EdgeLineGround.push_back(g);
  }
  return true;
}

void TQsSectionsCreator::Run() {
  DoError(0);
  FPause = false;
  FStopProc = false;
  FSpacing = FSuggestedStep = 0;
  FStrays = 0;
  FBarShown = 0;
  BarStage(0, kBarCleaning);
  // The run takes the plan's cells and sections; the memory was weighed
  // before it, so the scans' blocks are not read again.
  const TQsSectionsPlan plan = Plan(FRegionRange, FStep, FRounding, FCreateLongitudinal, FCreateDiametrical,
                                    ScansIn(FPointsCatalogs, FRegionRange, false));
  FRasterScale = FRounding;
  if (!(plan.RasterScale > 0)) {
    DoError(kErrSectionsRaster);
    return;
  }
  // The raster scale: the larger side stays within kSectionsMaxCells.
  FRasterScale = plan.RasterScale;
  const double s = FRasterScale;

  TQsOrtho ortho;
  ortho.SetTempDir(FTempDir);
  // The raster is written at random all over and read whole: the plan
  // holds it whole.
  ortho.SetHugePages(true);
  if (!BuildRaster(ortho, plan.RasterRegion, s))
    return;

  // The sections are made aside and replace the lists only when all of
  // them are made: a stop or a failure leaves the user's sections as they
  // were.
  T3DObjectsKeeper lon, dia;
  TQsSectionsSpan spanLon, spanDia;
  double spacing = 0;
  const bool doLon = FCreateLongitudinal && FSectionsLongitudinal;
  const bool doDia = FCreateDiametrical && FSectionsDiametrical;
  try {
    const int64_t total = (doLon ? plan.Longitudinal * (int64_t(ortho.Width()) + 1) : 0) +
                          (doDia ? plan.Diametrical * (int64_t(ortho.Height()) + 1) : 0);
    TQsStepCounter counter;
    // The judgement's reports stay below the cutting's first.
    BarStage(kBarCoverage, kBarCutting - 1);
    BarAt(0);
    TArray &colours = *ortho.ValueI();
    const TQsSectionsCoverage coverage(
        [&colours](int32_t aRow) { return reinterpret_cast<const uint32_t *>(colours.GetScanLine(aRow)); },
        ortho.Width(), ortho.Height(), s, FStep,
        [this](double aDone) {
          BarAt(aDone);
          return !WaitWhilePaused(FPause, FStopProc);
        },
        [&ortho](int32_t aRow) { return reinterpret_cast<const int32_t *>(ortho.ValueZ()->GetScanLine(aRow)); });
    if (coverage.Stopped()) {
      DoError(kErrSectionsStopped);
      return;
    }
    spacing = coverage.TypicalSpacing();
    FStrays = coverage.Strays();
    spanLon.FarApart = spanDia.FarApart = coverage.FarApart();
    if ((doLon && !Extract(ortho, coverage, s, true, lon, spanLon, counter, total)) ||
        (doDia && !Extract(ortho, coverage, s, false, dia, spanDia, counter, total))) {
      DoError(kErrSectionsStopped);
      return;
    }
  } catch (const std::exception &) {
    DoError(kErrSectionsExtract);
    return;
  }
  // The raster goes before the sections replace the earlier ones, which
  // the views then redraw.
  ortho.Clear();
  // A new run replaces both families, also one it does not build: the
  // volume of a family left from an earlier run would stand beside this
  // run's in the total.
  if (FSectionsLongitudinal)
    FSectionsLongitudinal->TakeFrom(lon);
  if (FSectionsDiametrical)
    FSectionsDiametrical->TakeFrom(dia);
  FSpanLongitudinal = std::move(spanLon);
  FSpanDiametrical = std::move(spanDia);
  // Points sparser than the step: each section takes the points up to
  // half their spacing either side, and the user is told which step suits
  // them.
  FSpacing = spacing;
  FSuggestedStep = spacing > FStep * (1 + 1e-9) ? StepForSpacing(spacing) : 0.0;
  BarStage(100, 100);
  BarAt(1);
}

// ---------------------------------------------------------------- corrector

TQsSectionsCorrector::TQsSectionsCorrector() = default;
TQsSectionsCorrector::~TQsSectionsCorrector() = default;

// ---------------------------------------------------------------- work

TQsSectionsTick TQsSectionsWork::Ticker(TQsStepCounter &aCounter, int64_t aTotal) {
  return [this, &aCounter, aTotal](int64_t aItems) {
    if (!aCounter.Add(aItems))
      return true;
    Fire(FOnProcChange, int32_t(std::min<int64_t>(100, aCounter.Done() * 100 / std::max<int64_t>(aTotal, 1))));
    return !WaitWhilePaused(FPause, FStopProc);
  };
}

bool TQsSectionsCorrector::CreateCopySections() {
  StartRun();
  auto lon = std::make_unique<T3DObjectsKeeper>();
  auto dia = std::make_unique<T3DObjectsKeeper>();
  // The work: each object and each vertex copied.
  auto work = [](const T3DObjectsKeeper *aList) {
    return (aList ? aList->CountObjects() : 0) + SectionsVertexes(aList);
  };
  TQsStepCounter counter;
  const TQsSectionsTick tick = Ticker(counter, work(FSectionsLongitudinal) + work(FSectionsDiametrical));
  Fire(FOnProcChange, 0);
  // The copies are kept only whole: a stopped copy leaves none, and the
  // live lists are only read.
  if ((FSectionsLongitudinal && !CopySections(*FSectionsLongitudinal, *lon, tick)) ||
      (FSectionsDiametrical && !CopySections(*FSectionsDiametrical, *dia, tick))) {
    FCopyLongitudinal.reset();
    FCopyDiametrical.reset();
    FErrorCode = kErrSectionsStopped;
    return false;
  }
  FCopyLongitudinal = std::move(lon);
  FCopyDiametrical = std::move(dia);
  Fire(FOnProcChange, 100);
  return true;
}

int64_t TQsSectionsCorrector::CopyBytes() const {
  return SectionsMemory(FSectionsLongitudinal) + SectionsMemory(FSectionsDiametrical);
}

int64_t TQsSectionsCorrector::DrawBytes() const {
  return SatMul(SectionsVertexes(FSectionsLongitudinal) + SectionsVertexes(FSectionsDiametrical), kSectionDrawBytes);
}

void TQsSectionsCorrector::DeleteCopyes() {
  // Dropped, not kept empty: a restore after them must find nothing to
  // put back, not empty lists to put in place of the sections.
  FCopyLongitudinal.reset();
  FCopyDiametrical.reset();
}

void TQsSectionsCorrector::RestoreOriginal() {
  // The copies are the sections as they were: moved back whole, they need
  // neither time nor memory for another copy.
  if (FSectionsLongitudinal && FCopyLongitudinal)
    FSectionsLongitudinal->TakeFrom(*FCopyLongitudinal);
  if (FSectionsDiametrical && FCopyDiametrical)
    FSectionsDiametrical->TakeFrom(*FCopyDiametrical);
  DeleteCopyes();
}

void TQsSectionsCorrector::CorrectList(const T3DObjectsKeeper &aCopy, T3DObjectsKeeper &aLive) {
  const int32_t win = FShotCount + 2;
  const int32_t objects = std::min(aCopy.CountObjects(), aLive.CountObjects());
  for (int32_t o = 0; o < objects; ++o) {
    const T3DObject *co = aCopy.GetObject(o);
    T3DObject *lo = aLive.GetObject(o);
    if (co->CountSections() == 0 || lo->CountSections() == 0)
      continue;
    const T3DLine &src = *co->GetSection(0);
    const int32_t n = src.CountVertexes();
    std::vector<RPoint3DDbl> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
      v[size_t(i)] = src.GetVertex(i);
    std::vector<bool> removed(size_t(n), false);
    std::vector<int32_t> idx;
    for (int32_t p = 0; p < n; ++p) {
      idx.clear();
      for (int32_t i = p; i < n && int32_t(idx.size()) < win; ++i)
        if (!removed[size_t(i)])
          idx.push_back(i);
      if (int32_t(idx.size()) < win)
        continue;
      const RPoint3DDbl &p0 = v[size_t(idx[0])];
      int32_t k = -1;
      double d = 0;
      for (int32_t j = 2; j < win; ++j) {
        const double dj = std::fabs(v[size_t(idx[size_t(j)])].Z - p0.Z);
        if (k < 0 || dj < d) {
          k = j;
          d = dj;
        }
      }
      const double t = d / 2 * FShotLength;
      const double hmid = (p0.Z + v[size_t(idx[size_t(k)])].Z) / 2;
      for (int32_t j = 1; j < k; ++j) {
        const RPoint3DDbl &pj = v[size_t(idx[size_t(j)])];
        const double e = std::fabs(pj.Z - hmid);
        if (e > t && e > std::hypot(pj.X - p0.X, pj.Y - p0.Y))
          removed[size_t(idx[size_t(j)])] = true;
      }
    }
    T3DLine &dst = *lo->GetSection(0);
    dst.Clear();
    for (int32_t i = 0; i < n; ++i)
      if (!removed[size_t(i)])
        dst.AddVertex(v[size_t(i)]);
  }
}

void TQsSectionsCorrector::RunCorrect() {
  if (FCopyLongitudinal && FSectionsLongitudinal)
    CorrectList(*FCopyLongitudinal, *FSectionsLongitudinal);
  if (FCopyDiametrical && FSectionsDiametrical)
    CorrectList(*FCopyDiametrical, *FSectionsDiametrical);
}

// ---------------------------------------------------------------- volume

void TQsSectionsSpan::AddStretches(const std::vector<std::pair<double, double>> &aStretches) {
  if (StretchAt.empty())
    StretchAt.push_back(0);
  for (const auto &[from, to] : aStretches) {
    Stretches.push_back(from);
    Stretches.push_back(to);
  }
  StretchAt.push_back(Stretches.size());
}

namespace {

// The area above the level over a width aW between heights dA and dB above
// it (a trapezoid, or the triangle above the level where they cross it).
double PieceAbove(double dA, double dB, double aW) {
  if (dA <= 0 && dB <= 0)
    return 0;
  if (dA > 0 && dB > 0)
    return (dA + dB) * aW / 2;
  const double e = aW / (std::fabs(dB) / std::fabs(dA) + 1);
  return std::fabs(dA > 0 ? dA * e / 2 : dB * (aW - e) / 2);
}

// The area above the level of one section: its vertices joined by straight
// lines, over the stretches [aFrom, aTo) of ascending pairs of the
// coordinate along it where they are given (the ground its points
// enclose), between every pair of consecutive vertices where not.
double SectionArea(const T3DLine &aLine, bool aAlongX, bool aPositive, double aLevel, const double *aFrom,
                   const double *aTo) {
  const int32_t nv = aLine.CountVertexes();
  auto u = [&](int32_t k) {
    const RPoint3DDbl &p = aLine.GetVertex(k);
    return aAlongX ? p.X : p.Y;
  };
  auto d = [&](int32_t k) { return (aPositive ? aLine.GetVertex(k).Z : -aLine.GetVertex(k).Z) - aLevel; };
  double a = 0;
  for (int32_t k = 0; k + 1 < nv; ++k) {
    double u0 = u(k), u1 = u(k + 1), d0 = d(k), d1 = d(k + 1);
    if (u1 < u0) {
      std::swap(u0, u1);
      std::swap(d0, d1);
    }
    if (!aFrom) {
      a += PieceAbove(d0, d1, u1 - u0);
      continue;
    }
    // The stretches that overlap the pair: the first whose end lies beyond
    // its start, found by bisection over the ends.
    const size_t pairs = size_t(aTo - aFrom) / 2;
    size_t lo = 0, hi = pairs;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (aFrom[2 * mid + 1] <= u0)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (size_t j = lo; j < pairs && aFrom[2 * j] < u1; ++j) {
      const double s0 = std::max(u0, aFrom[2 * j]), s1 = std::min(u1, aFrom[2 * j + 1]);
      if (!(s1 > s0))
        continue;
      auto at = [&](double x) { return u1 > u0 ? d0 + (d1 - d0) * (x - u0) / (u1 - u0) : d0; };
      a += PieceAbove(at(s0), at(s1), s1 - s0);
    }
  }
  // The ends: carried flat out to the end of the stretch each stands in
  // (the outermost points near the section: its own band found none
  // across there).
  if (aFrom && nv >= 2) {
    const bool up = u(nv - 1) >= u(0);
    const int32_t kLo = up ? 0 : nv - 1, kHi = up ? nv - 1 : 0;
    const size_t pairs = size_t(aTo - aFrom) / 2;
    for (size_t j = 0; j < pairs; ++j) {
      const double s0 = aFrom[2 * j], s1 = aFrom[2 * j + 1];
      if (s0 < u(kLo) && u(kLo) <= s1)
        a += PieceAbove(d(kLo), d(kLo), u(kLo) - s0);
      if (s0 <= u(kHi) && u(kHi) < s1)
        a += PieceAbove(d(kHi), d(kHi), s1 - u(kHi));
    }
  }
  return a;
}

} // namespace

int64_t TQsVolumeCalculator::ListWork(const T3DObjectsKeeper *aList) {
  if (!aList)
    return 0;
  const int32_t n = aList->CountObjects();
  int64_t work = int64_t(n) + 1; // the pieces summed
  for (int32_t i = 0; i < n; ++i) {
    const T3DObject *o = aList->GetObject(i);
    work += 1 + (o->CountSections() > 0 ? o->GetSection(0)->CountVertexes() : 0);
  }
  return work;
}

double TQsVolumeCalculator::ListVolume(const T3DObjectsKeeper *aList, bool aAlongX, bool aPositive, double aLevel,
                                       const TQsSectionsSpan *aSpan, const TQsSectionsTick &aTick) {
  if (!aList || aList->CountObjects() < 1)
    return 0;
  const int32_t n = aList->CountObjects();
  std::vector<double> area(size_t(n), 0.0);
  const bool layout = aSpan && aSpan->Positions.size() == size_t(n);
  const bool stretched = layout && aSpan->StretchAt.size() == size_t(n) + 1 &&
                         aSpan->StretchAt.back() <= aSpan->Stretches.size();
  auto first = [&](int32_t i) -> const T3DLine * {
    const T3DObject *o = aList->GetObject(i);
    return o->CountSections() > 0 ? o->GetSection(0) : nullptr;
  };
  auto holds = [&](size_t i) {
    const T3DLine *l = first(int32_t(i));
    return l && l->CountVertexes() >= 2;
  };
  // A section without vertices between sections that hold points, over
  // ground they enclose: their sampling missed it.
  auto bridged = [&](size_t i) {
    return stretched && !holds(i) && aSpan->StretchAt[i + 1] > aSpan->StretchAt[i];
  };
  for (int32_t i = 0; i < n; ++i) {
    const T3DLine *l = first(i);
    if (aTick && !aTick(1 + (l ? l->CountVertexes() : 0)))
      return 0;
    if (!l)
      continue;
    const double *from = stretched ? aSpan->Stretches.data() + aSpan->StretchAt[size_t(i)] : nullptr;
    const double *to = stretched ? aSpan->Stretches.data() + aSpan->StretchAt[size_t(i) + 1] : nullptr;
    area[size_t(i)] = SectionArea(*l, aAlongX, aPositive, aLevel, from, to);
  }

  // Where each section stands across the family, and the edges of what the
  // family covers.
  std::vector<double> at(size_t(n), 0.0);
  double lo = 0, hi = 0;
  bool pointsEdges = false;
  if (layout) {
    at = aSpan->Positions;
    lo = std::min(aSpan->Lo, aSpan->Hi);
    hi = std::max(aSpan->Lo, aSpan->Hi);
    // The outermost sections stand for the ground out to the points' edge,
    // not to a region drawn larger.
    if (aSpan->PointsHi >= aSpan->PointsLo) {
      pointsEdges = true;
      lo = std::max(lo, aSpan->PointsLo);
      hi = std::min(hi, aSpan->PointsHi);
      if (!(hi > lo))
        return 0.0;
    }
  } else {
    // Sections of unknown layout: a section with vertices stands where they
    // are; one without any stands in line with its neighbours (sections are
    // evenly spaced). The volume runs from the first section with vertices
    // to the last.
    int32_t a = -1, b = -1;
    for (int32_t i = 0; i < n; ++i) {
      const T3DLine *l = first(i);
      if (l && l->CountVertexes() > 0) {
        at[size_t(i)] = aAlongX ? l->GetVertex(0).Y : l->GetVertex(0).X;
        if (a < 0)
          a = i;
        b = i;
      }
    }
    if (a < 0 || a == b)
      return 0.0;
    const double spacing = (at[size_t(b)] - at[size_t(a)]) / (b - a);
    for (int32_t i = 0; i < n; ++i) {
      const T3DLine *l = first(i);
      if (!(l && l->CountVertexes() > 0))
        at[size_t(i)] = at[size_t(a)] + (i - a) * spacing;
    }
    lo = std::min(at[size_t(a)], at[size_t(b)]);
    hi = std::max(at[size_t(a)], at[size_t(b)]);
  }
  // The area across the family is taken as linear between neighbouring
  // sections (the trapezoid rule) and, beyond the outer ones, along the
  // line through the two outermost, never below 0; its integral over
  // [lo, hi] is the volume. So a region whose edges fall between the
  // multiples of the step is covered whole, and a slope exactly. A bridged
  // section is left out (the family runs across it from its neighbours),
  // and so is a section without points beyond the points' edge.
  std::vector<size_t> order;
  order.reserve(size_t(n));
  for (size_t i = 0; i < size_t(n); ++i)
    if (!bridged(i) && !(pointsEdges && !holds(i) && (at[i] < lo || at[i] > hi)))
      order.push_back(i);
  if (order.empty())
    return 0.0;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return at[x] < at[y]; });
  // The length of ground along section i: its stretches (0: not known).
  auto groundOf = [&](size_t i) {
    if (!stretched)
      return 0.0;
    double g = 0;
    for (size_t q = aSpan->StretchAt[i]; q + 1 < aSpan->StretchAt[i + 1]; q += 2)
      g += aSpan->Stretches[q + 1] - aSpan->Stretches[q];
    return g;
  };
  std::vector<double> px, pa, pl;
  std::vector<char> pg; // the section stands on ground the points cover
  px.reserve(order.size());
  pa.reserve(order.size());
  pl.reserve(order.size());
  pg.reserve(order.size());
  for (size_t k : order) {
    const bool ground = holds(k);
    if (!px.empty() && !(at[k] > px.back())) {
      if (area[k] > pa.back()) // one place, one area
        pa.back() = area[k], pl.back() = groundOf(k);
      pg.back() = pg.back() || ground;
      continue;
    }
    px.push_back(at[k]);
    pa.push_back(area[k]);
    pl.push_back(groundOf(k));
    pg.push_back(ground);
  }
  const size_t m = px.size();
  // The linear piece of sections [g0, g1] that holds y: the segment
  // [k, k + 1] with k the first whose right end is not left of y, the first
  // for y before it and the last for y after it. Found by bisection: a
  // family holds millions of sections over scans far apart.
  auto linear = [&](size_t g0, size_t g1, double y) {
    if (g1 == g0)
      return pa[g0];
    const size_t right =
        size_t(std::lower_bound(px.begin() + std::ptrdiff_t(g0) + 1, px.begin() + std::ptrdiff_t(g1) + 1, y) -
               px.begin());
    const size_t k = std::min(right - 1, g1 - 1);
    return pa[k] + (pa[k + 1] - pa[k]) * (y - px[k]) / (px[k + 1] - px[k]);
  };
  // The integral of max(0, the linear piece) over [a, b] inside one piece.
  auto piece = [&](size_t g0, size_t g1, double a, double b) {
    if (!(b > a))
      return 0.0;
    const double fa = linear(g0, g1, a), fb = linear(g0, g1, b);
    if (fa >= 0 && fb >= 0)
      return (fa + fb) / 2 * (b - a);
    if (fa <= 0 && fb <= 0)
      return 0.0;
    const double cross = a + (b - a) * fa / (fa - fb);
    return fa > 0 ? fa * (cross - a) / 2 : fb * (b - cross) / 2;
  };
  // The integral over [a, b] of sections [g0, g1]; false when stopped.
  double sum = 0;
  auto integrate = [&](size_t g0, size_t g1, double a, double b) {
    double from = a;
    for (size_t k = g0; k <= g1 + 1; ++k) {
      const double to = k <= g1 ? std::min(px[k], b) : b;
      if (!(to > from))
        continue;
      if (aTick && !aTick(1))
        return false;
      // Evaluate inside the piece: at a knot both neighbours agree anyway.
      sum += piece(g0, g1, from, to);
      from = to;
    }
    return true;
  };
  // Where the layout tells which raster lines hold points, the sections
  // on the points' ground make groups apart from those without (the empty
  // ground between separate scans, or out to a stray point): each group
  // stands for the ground up to the outermost line with points towards
  // its empty neighbour.
  const std::vector<double> *lines = stretched && !aSpan->PointLines.empty() ? &aSpan->PointLines : nullptr;
  if (!lines)
    return integrate(0, m - 1, lo, hi) ? sum : 0.0;
  auto reach = [&](size_t aFrom, size_t aTo) {
    const double a = px[aFrom], b = px[aTo];
    if (b > a) {
      const auto it = std::lower_bound(lines->begin(), lines->end(), b);
      return it == lines->begin() || *(it - 1) < a ? a : *(it - 1);
    }
    const auto it = std::upper_bound(lines->begin(), lines->end(), b);
    return it == lines->end() || *it > a ? a : *it;
  };
  // The volume from outermost section aEnd of a group to the points' edge
  // aBound beyond it: at each raster line between, the section's mean
  // height over its ground (carried on along the line through it and its
  // neighbour aNext, never below 0) times the ground along that line, the
  // trapezoid rule between. With aInner, from the neighbour on, the mean
  // height running between the two: an edge at a slant to the lines bends
  // the outline between them too (a corner), which the step passes over;
  // aFrom gets where the family's own integral resumes. False where those
  // lines are not known (the family's area is carried on instead).
  const std::vector<double> &edgeAt = aSpan->EdgeLineAt, &edgeGround = aSpan->EdgeLineGround;
  auto edgeEnd = [&](size_t aEnd, size_t aNext, double aBound, bool aInner, double &aFrom) {
    if (edgeAt.empty() || edgeAt.size() != edgeGround.size() || !(pl[aEnd] > 0))
      return false;
    const double x0 = px[aEnd], r0 = pa[aEnd] / pl[aEnd];
    const bool paired = aNext != aEnd && pl[aNext] > 0;
    // A bound between the section and its neighbour is reached from the
    // neighbour on only.
    if ((aBound - x0) * (px[aNext] - x0) > 0 && !(aInner && paired))
      return false;
    const double slope = paired ? (pa[aNext] / pl[aNext] - r0) / (px[aNext] - x0) : 0.0;
    // Outwards: towards the bound, or where it stands at the section, away
    // from the neighbour; from the neighbour on, away from it also where
    // the bound stands between the two (the region's edge a fraction of a
    // cell inside the outermost section).
    const bool up = aBound != x0 && !(aInner && paired) ? aBound > x0 : x0 > px[aNext];
    const double near = std::min(x0, aBound), far = std::max(x0, aBound);
    // The lines strictly between the section and the bound, and the first
    // beyond the bound (the outline runs on to it).
    auto first = std::upper_bound(edgeAt.begin(), edgeAt.end(), near);
    auto last = std::lower_bound(first, edgeAt.end(), far);
    if (aBound != x0) {
      if (up && last != edgeAt.end())
        ++last;
      if (!up && first != edgeAt.begin())
        --first;
    }
    const bool inner = aInner && paired;
    // The lines between the neighbour and the section.
    const double innerLo = std::min(px[aNext], x0), innerHi = std::max(px[aNext], x0);
    const size_t i0 = size_t(std::upper_bound(edgeAt.begin(), edgeAt.end(), innerLo) - edgeAt.begin());
    const size_t i1 = size_t(std::lower_bound(edgeAt.begin(), edgeAt.end(), innerHi) - edgeAt.begin());
    if (first == last && !(inner && i1 > i0))
      return false;
    double y = inner ? px[aNext] : x0, v = inner ? pa[aNext] : pa[aEnd];
    auto stepTo = [&](double yq, double vq) {
      // The part of [y, yq] up to the bound.
      const double to = up ? std::min(yq, aBound) : std::max(yq, aBound);
      if ((up && to > y) || (!up && to < y)) {
        const double vt = yq != y ? v + (vq - v) * (to - y) / (yq - y) : vq;
        sum += (v + vt) / 2 * std::fabs(to - y);
      }
      y = yq, v = vq;
    };
    auto step = [&](size_t q) {
      const double yq = edgeAt[q];
      stepTo(yq, std::max(0.0, r0 + slope * (yq - x0)) * edgeGround[q]);
    };
    if (inner) {
      // Outwards from the neighbour.
      if (up)
        for (size_t q = i0; q < i1; ++q)
          step(q);
      else
        for (size_t q = i1; q-- > i0;)
          step(q);
      stepTo(x0, pa[aEnd]);
    }
    const size_t q0 = size_t(first - edgeAt.begin()), q1 = size_t(last - edgeAt.begin());
    if (up)
      for (size_t q = q0; q < q1; ++q)
        step(q);
    else
      for (size_t q = q1; q-- > q0;)
        step(q);
    // Past the last line known: its value carried to the bound.
    if ((up && y < aBound) || (!up && y > aBound))
      sum += v * std::fabs(aBound - y);
    aFrom = inner ? px[aNext] : x0;
    return true;
  };
  for (size_t i = 0; i < m;) {
    if (!pg[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < m && pg[j + 1])
      ++j;
    double a = std::max(lo, i == 0 ? lo : reach(i, i - 1));
    double b = std::min(hi, j + 1 == m ? hi : reach(j, j + 1));
    // From the outermost sections to the points' edge, the ground's
    // outline along the raster lines there.
    // At the family's own ends, in groups of three sections or more (two
    // would share the piece between them): from the neighbours of the
    // outermost ones. Between groups (points too sparse for every section
    // to hold two, the ground between separate scans) a single raster
    // line samples the ground less surely than a section's neighbours.
    const bool innerLo = i == 0 && j >= i + 2, innerHi = j + 1 == m && j >= i + 2;
    if (double from = 0; (a < px[i] || (innerLo && a < px[i + 1])) &&
                         edgeEnd(i, i < j ? i + 1 : i, a, innerLo, from))
      a = from;
    if (double from = 0; (b > px[j] || (innerHi && b > px[j - 1])) &&
                         edgeEnd(j, i < j ? j - 1 : j, b, innerHi, from))
      b = from;
    if (!integrate(i, j, a, b))
      return 0;
    i = j + 1;
  }
  return sum;
}

std::string TQsVolumeCalculator::FarApartText() const {
  if (!(FFarApart > 0))
    return {};
  return "The points lie about " +
         (FFarApart < 10 ? FloatToStrDecimals(FFarApart, 1) : std::to_string(std::lround(FFarApart))) +
         " m apart: too far apart to stand for the ground. No volume is given.";
}

void TQsVolumeCalculator::Calculate(bool aPositive) {
  StartRun();
  FFarApart = 0;
  for (const TQsSectionsSpan *s : {FSpanLongitudinal, FSpanDiametrical})
    if (s && s->FarApart > 0)
      FFarApart = std::max(FFarApart, s->FarApart);
  if (FFarApart > 0) {
    // Points that each stand alone stand for no ground between them: any
    // number would be a guess.
    FResultLong = FResultDiam = FResultCommon = 0;
    FErrorCode = kErrSectionsFarApart;
    Fire(FOnProcChange, 100);
    return;
  }
  const double level = aPositive ? FLevel : -FLevel;
  TQsStepCounter counter;
  const TQsSectionsTick tick = Ticker(counter, ListWork(FSectionsLongitudinal) + ListWork(FSectionsDiametrical));
  Fire(FOnProcChange, 0);
  const double resultLong = ListVolume(FSectionsLongitudinal, true, aPositive, level, FSpanLongitudinal, tick);
  const double resultDiam =
      FStopProc ? 0.0 : ListVolume(FSectionsDiametrical, false, aPositive, level, FSpanDiametrical, tick);
  if (FStopProc) {
    FErrorCode = kErrSectionsStopped;
    return;
  }
  FResultLong = resultLong;
  FResultDiam = resultDiam;
  FResultCommon = FResultLong > 0 && FResultDiam > 0 ? (FResultLong + FResultDiam) / 2 : FResultLong + FResultDiam;
  Fire(FOnProcChange, 100);
}
