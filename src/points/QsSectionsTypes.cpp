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
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoTool.h"
#include "points/QsScanPointsProcessorTypes.h"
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

// Vertices from which a section's block is given whole pages.
constexpr int64_t kLargeSectionVertexes = (kSectionLargeBlock + kSectionVertexBytes - 1) / kSectionVertexBytes;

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

int64_t TQsSectionsPlan::RasterBytes() const {
  return SatMul(SatMul(RasterWidth, RasterHeight), kOrthoCellBytes);
}

int64_t TQsSectionsPlan::SectionsBytes() const {
  return SatAdd(SatAdd(SatMul(Count(), kSectionBytes), SatMul(Vertexes, kSectionVertexBytes)),
                SatMul(LargeSections, kSectionPageBytes));
}

int64_t TQsSectionsPlan::DrawBytes() const { return SatMul(Vertexes, kSectionDrawBytes); }

int64_t TQsSectionsPlan::Bytes() const {
  const int64_t sections = SectionsBytes();
  const int64_t cutting = SatAdd(EarlierDrawBytes, RasterBytes());
  return SatAdd(sections, std::max(cutting, SatAdd(sections, DrawBytes())));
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
  FOrthoCreator->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FNoiseCorrector->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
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

// The raster lines each side of a section's own line that it takes its
// vertices from: a band as wide as the step, so a scan sparser than the
// cells still gives every section a vertex wherever a point lies in the
// strip the section stands for.
int32_t BandHalf(double aStep, double aScale) {
  const double half = std::floor(aStep / (2 * aScale) + 1e-9);
  return half > 0 && half < 1e6 ? int32_t(half) : 0;
}

// The widest spacing of points a band widens to: sparser points hardly
// sample a surface at the steps the dialog offers.
constexpr double kSparseSpacing = 1.0;

// Points this many cells apart or more are sparse to the raster: a section
// takes one beside it on either side alone as its vertex.
constexpr double kSparseCells = 4;

// The cells each side of a line a band reaches at most where the points
// are sparse.
int32_t SparseHalf(double aScale) {
  const double half = std::ceil(kSparseSpacing / (2 * aScale) - 1e-9);
  return half > 0 && half < 1e6 ? int32_t(half) : 0;
}

// How far each side of its line a section reaches for vertices, by blocks
// of the raster about a metre a side: half the step, or half the spacing
// of the points where they are sparser than the step, so a sparse scan
// still gives a vertex about every spacing along each section. The spacing
// is read from the filled cells of the block and its eight neighbours,
// over those of them that hold any (so the edge of the scan does not
// thin it).
struct RBandMap {
  int32_t Block = 1, Cols = 0, Rows = 0;
  int32_t Step = 0;            // half the step, in cells
  std::vector<int32_t> Half;   // per block, in cells, at least Step
  // Per block: the points lie several cells apart, so a point seldom has
  // one across the section in the same cell line.
  std::vector<char> Sparse;

  RBandMap(TArray &aColours, int32_t aWidth, int32_t aHeight, double aScale, int32_t aStepHalf) : Step(aStepHalf) {
    const double b = std::nearbyint(1.0 / aScale);
    Block = b >= 1 && b < 1e6 ? int32_t(b) : 1;
    Cols = (aWidth + Block - 1) / Block;
    Rows = (aHeight + Block - 1) / Block;
    std::vector<int64_t> filled(size_t(Cols) * size_t(Rows), 0);
    for (int32_t r = 0; r < aHeight; ++r) {
      const uint32_t *ri = reinterpret_cast<const uint32_t *>(aColours.GetScanLine(r));
      int64_t *row = filled.data() + size_t(r / Block) * size_t(Cols);
      for (int32_t k = 0; k < aWidth; ++k)
        row[k / Block] += ri[k] != 0;
    }
    Half.assign(filled.size(), Step);
    Sparse.assign(filled.size(), 0);
    const double side = Block * aScale;
    for (int32_t by = 0; by < Rows; ++by)
      for (int32_t bx = 0; bx < Cols; ++bx) {
        int64_t points = 0, blocks = 0;
        for (int32_t y = std::max(by - 1, 0); y <= std::min(by + 1, Rows - 1); ++y)
          for (int32_t x = std::max(bx - 1, 0); x <= std::min(bx + 1, Cols - 1); ++x) {
            const int64_t f = filled[size_t(y) * size_t(Cols) + size_t(x)];
            points += f;
            blocks += f > 0;
          }
        // A spacing needs points spread over the ground, not a lone point
        // or a line of them in each block.
        if (points < 2 * blocks)
          continue;
        const double spacing = side * std::sqrt(double(blocks) / double(points));
        Sparse[size_t(by) * size_t(Cols) + size_t(bx)] = spacing >= kSparseCells * aScale;
        const double half = std::min(std::ceil(spacing / (2 * aScale) - 1e-9), double(SparseHalf(aScale)));
        if (half > Step)
          Half[size_t(by) * size_t(Cols) + size_t(bx)] = int32_t(half);
      }
  }
  // The cells each side of line aLine at aAlong (column, row) it reaches.
  int32_t At(int32_t aColumn, int32_t aRow) const {
    return Half[size_t(aRow / Block) * size_t(Cols) + size_t(aColumn / Block)];
  }
  bool SparseAt(int32_t aColumn, int32_t aRow) const {
    return Sparse[size_t(aRow / Block) * size_t(Cols) + size_t(aColumn / Block)] != 0;
  }
};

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
  p.RasterScale = RasterScaleFor(aRegion, aRounding);
  int64_t first = 0;
  if (aLongitudinal)
    FamilyRange(aRegion.Y1, aRegion.Y2, p.RasterScale, aStep, first, p.Longitudinal);
  if (aDiametrical)
    FamilyRange(aRegion.X1, aRegion.X2, p.RasterScale, aStep, first, p.Diametrical);
  // The raster's cell is the scale rounded to the scans' file accuracy: up
  // to half a unit finer or coarser than planned.
  const double half = aScans.FileAccuracy > 0 ? 0.5 / aScans.FileAccuracy : 0.0;
  const double finest = std::max(p.RasterScale - half, p.RasterScale * 1e-3);
  const double coarsest = p.RasterScale + half;
  auto cells = [&](double aSize) {
    const double n = std::ceil(aSize / finest) + 2;
    return n < 9e18 ? int64_t(n) : std::numeric_limits<int64_t>::max();
  };
  p.RasterWidth = cells(p.SizeX);
  p.RasterHeight = cells(p.SizeY);
  // A section gets a vertex from each filled cell of its band of raster
  // lines (one a cell along it), a line is read by the sections whose
  // bands reach it (more than one where the cells are coarser than the
  // step or the bands overlap, or where the points are sparse and the
  // bands widen), and no more cells are filled than points reach the
  // region.
  const int64_t filled =
      aScans.Points >= 0 ? std::min(aScans.Points, SatMul(p.RasterWidth, p.RasterHeight)) : -1;
  const double band = 2.0 * std::max(BandHalf(aStep, p.RasterScale), SparseHalf(p.RasterScale)) + 1;
  auto family = [&](int64_t aCount, int64_t aLength) {
    int64_t v = SatMul(aCount, aLength);
    if (filled >= 0) {
      const double perLine = std::floor(band * coarsest / aStep) + 1;
      const int64_t reads = perLine < double(aCount) ? int64_t(perLine) : aCount;
      v = std::min(v, SatMul(reads, filled));
    }
    p.Vertexes = SatAdd(p.Vertexes, v);
    if (aLength >= kLargeSectionVertexes)
      p.LargeSections = SatAdd(p.LargeSections, std::min(aCount, v / kLargeSectionVertexes));
  };
  family(p.Longitudinal, p.RasterWidth);
  family(p.Diametrical, p.RasterHeight);
  return p;
}

TQsSectionsScans TQsSectionsCreator::ScansIn(const TScanPointsCatalogKeeper *aCatalogs, const RBox3DDbl &aRegion) {
  TQsSectionsScans s;
  s.Points = 0;
  if (!aCatalogs)
    return s;
  for (int32_t i = 0; i < aCatalogs->Count(); ++i) {
    const TScanPointsCatalog *c = aCatalogs->Catalog(i);
    if (!c || !c->Visible())
      continue;
    const RBox3DDbl r = c->Range();
    if (r.X1 > aRegion.X2 || r.X2 < aRegion.X1 || r.Y1 > aRegion.Y2 || r.Y2 < aRegion.Y1)
      continue;
    // A scan held in memory has its points in its overview only.
    s.Points = SatAdd(s.Points, std::max<int64_t>(c->PointCount(), c->UpLayer().PointCount()));
    s.FileAccuracy = std::max(s.FileAccuracy, c->FileAccuracy());
  }
  return s;
}

bool TQsSectionsCreator::BuildRaster(TQsOrtho &aOrtho, double aScale) {
  // The top-view height raster: column from X, row from Y (up), depth from
  // -Z, so the highest point of a cell wins. The two zero diagonal elements
  // get a trace so the matrix is not singular; the first stays exactly 1,
  // since the ortho maps back through the transpose and 1 + 1e-9 would put
  // every vertex 1e-9 x X off (millimetres at national-grid eastings).
  const RBox3DDbl &rg = FRegionRange;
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
    if (box) {
      // A flat axis (a level terrain) would make the limit box refuse the
      // range: give it a millimetre.
      RBox3DDbl b = rg;
      for (auto [lo, hi] : {std::pair{&b.X1, &b.X2}, std::pair{&b.Y1, &b.Y2}, std::pair{&b.Z1, &b.Z2}})
        if (!(*hi > *lo)) {
          *lo -= 0.001;
          *hi += 0.001;
        }
      box->SetRange(b);
      box->SetVisible(true);
    }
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

bool TQsSectionsCreator::Extract(TQsOrtho &aOrtho, double aScale, bool aAlongX, T3DObjectsKeeper &aList,
                                 TQsSectionsSpan &aSpan, TQsStepCounter &aCounter, int64_t aTotal) {
  const RBox3DDbl &rg = FRegionRange;
  const int32_t w = aOrtho.Width(), h = aOrtho.Height();
  TArray &ci = *aOrtho.ValueI();
  TArray &cz = *aOrtho.ValueZ();
  const double lo = aAlongX ? rg.Y1 : rg.X1, hi = aAlongX ? rg.Y2 : rg.X2;
  aSpan.Lo = lo;
  aSpan.Hi = hi;
  int64_t m = 0, count = 0;
  if (!FamilyRange(lo, hi, aScale, FStep, m, count))
    throw std::range_error("sections");
  const int32_t len = aAlongX ? w : h, lines = aAlongX ? h : w;
  aSpan.AlongLo = aAlongX ? rg.X1 : rg.Y1;
  aSpan.AlongHi = aAlongX ? rg.X2 : rg.Y2;
  aSpan.Cell = std::fabs(aAlongX ? aOrtho.OrthoToGeo(1, 0, 0).X - aOrtho.OrthoToGeo(0, 0, 0).X
                                 : aOrtho.OrthoToGeo(0, 0, 1).Y - aOrtho.OrthoToGeo(0, 0, 0).Y);
  const int32_t band = BandHalf(FStep, aScale);
  aSpan.Step = FStep;
  const RBandMap bands(ci, w, h, aScale, band);
  // A section's vertices are gathered here first, so its line is given
  // room for exactly as many: a line grown vertex by vertex holds up to
  // twice the memory its vertices need.
  std::vector<RPoint3DDbl> found;
  found.reserve(size_t(len));
  // The nearest filled cell of the band each side of a longitudinal
  // section's empty cells: lines away (0: none) and depth; and how far the
  // band reaches at each cell.
  std::vector<int32_t> near0, near1, depth0, depth1, reach, sparse;
  if (aAlongX)
    for (std::vector<int32_t> *v : {&near0, &near1, &depth0, &depth1, &reach, &sparse})
      v->resize(size_t(len));
  for (int64_t l = 0; l < count; ++l) {
    // Every section counts its cells, so the bar moves over a region of
    // millions of steps too.
    if (aCounter.Add(len + 1)) {
      Fire(FOnProcChange, int32_t(std::min<int64_t>(100, aCounter.Done() * 100 / std::max<int64_t>(aTotal, 1))));
      if (WaitWhilePaused(FPause, FStopProc))
        return false;
    }
    // The raster line of this section's coordinate, through the raster's
    // own geometry (rows count down from the largest Y).
    const double value = double(l + m) * FStep;
    const RPoint3DDbl at = aOrtho.GeoToOrtho(aAlongX ? RPoint3DDbl{rg.X1, value, 0} : RPoint3DDbl{value, rg.Y1, 0});
    int32_t line = 0;
    if (!TryRound32(aAlongX ? at.Y : at.X, line) || line < 0 || line >= (aAlongX ? h : w))
      continue;
    T3DLine *pl = aList.NewObject()->NewSection();
    aSpan.Positions.push_back(value);
    pl->SetAutoCheckRange(false);
    // Where the section's own cell is empty, the nearest filled cells of
    // its band on either side of it give the vertex, interpolated onto the
    // section's line. Where the points are as dense as the step, filled
    // cells on one side only mean the points end there, and the section
    // gets nothing from across; where they are sparser, a point seldom has
    // one across it in the same cell line, and the nearest on either side
    // gives the vertex.
    found.clear();
    int32_t widest = band;
    bool anySparse = false;
    auto add = [&](int32_t k, double z) {
      found.push_back(aAlongX ? aOrtho.OrthoToGeo(k, z, line) : aOrtho.OrthoToGeo(line, z, k));
    };
    if (aAlongX) {
      // Row by row through the band, so each row is read in order once.
      const uint32_t *ownI = reinterpret_cast<const uint32_t *>(ci.GetScanLine(line));
      const int32_t *ownZ = reinterpret_cast<const int32_t *>(cz.GetScanLine(line));
      int64_t open = 0;
      for (int32_t k = 0; k < len; ++k) {
        near0[size_t(k)] = near1[size_t(k)] = 0;
        reach[size_t(k)] = bands.At(k, line);
        sparse[size_t(k)] = bands.SparseAt(k, line);
        anySparse = anySparse || (ownI[k] == 0 && sparse[size_t(k)]);
        widest = std::max(widest, reach[size_t(k)]);
        open += ownI[k] == 0;
      }
      const int32_t below = std::min(widest, line), above = std::min(widest, lines - 1 - line);
      for (int32_t side = 0; side < 2; ++side) {
        std::vector<int32_t> &nd = side == 0 ? near0 : near1;
        std::vector<int32_t> &nz = side == 0 ? depth0 : depth1;
        for (int32_t d = 1; d <= (side == 0 ? below : above) && open > 0; ++d) {
          const int32_t r = side == 0 ? line - d : line + d;
          const uint32_t *ri = reinterpret_cast<const uint32_t *>(ci.GetScanLine(r));
          const int32_t *rz = reinterpret_cast<const int32_t *>(cz.GetScanLine(r));
          for (int32_t k = 0; k < len; ++k)
            // Above, only where below found one or the points are sparse.
            if (ownI[k] == 0 && nd[size_t(k)] == 0 && ri[k] != 0 && d <= reach[size_t(k)] &&
                (side == 0 || near0[size_t(k)] > 0 || sparse[size_t(k)])) {
              nd[size_t(k)] = d;
              nz[size_t(k)] = rz[k];
              --open;
            }
        }
        if (side == 0) {
          open = 0;
          for (int32_t k = 0; k < len; ++k)
            open += ownI[k] == 0 && (near0[size_t(k)] > 0 || sparse[size_t(k)]);
        }
      }
      for (int32_t k = 0; k < len; ++k) {
        const size_t q = size_t(k);
        if (ownI[k] != 0)
          add(k, ownZ[k]);
        else if (near0[q] > 0 && near1[q] > 0)
          add(k, depth0[q] + double(depth1[q] - depth0[q]) * near0[q] / (near0[q] + near1[q]));
        else if (sparse[q] && (near0[q] > 0 || near1[q] > 0))
          add(k, near0[q] > 0 ? depth0[q] : depth1[q]);
      }
    } else {
      // A row holds the band's cells side by side.
      for (int32_t k = 0; k < len; ++k) {
        const uint32_t *ri = reinterpret_cast<const uint32_t *>(ci.GetScanLine(k));
        const int32_t *rz = reinterpret_cast<const int32_t *>(cz.GetScanLine(k));
        if (ri[line] != 0) {
          add(k, rz[line]);
          continue;
        }
        const int32_t reachK = bands.At(line, k);
        const bool sparseK = bands.SparseAt(line, k);
        anySparse = anySparse || sparseK;
        widest = std::max(widest, reachK);
        const int32_t below = std::min(reachK, line), above = std::min(reachK, lines - 1 - line);
        int32_t d0 = 1, d1 = 1;
        while (d0 <= below && ri[line - d0] == 0)
          ++d0;
        while (d1 <= above && ri[line + d1] == 0)
          ++d1;
        const bool has0 = d0 <= below, has1 = d1 <= above;
        if (has0 && has1)
          add(k, rz[line - d0] + double(rz[line + d1] - rz[line - d0]) * d0 / (d0 + d1));
        else if (sparseK && (has0 || has1))
          add(k, has0 ? rz[line - d0] : rz[line + d1]);
      }
    }
    // Sparse points mark the band as wider than the step's, which lets the
    // volume bridge a section their sampling left empty.
    aSpan.Bands.push_back(std::max(widest * aScale, anySparse ? FStep * 0.51 : 0.0));
    // A line of fewer than 2 vertices stays empty.
    if (found.size() < 2)
      continue;
    pl->Reserve(int32_t(found.size()));
    for (const RPoint3DDbl &v : found)
      pl->AddVertex(v);
  }
  return true;
}

void TQsSectionsCreator::Run() {
  DoError(0);
  FPause = false;
  FStopProc = false;
  const TQsSectionsPlan plan = Plan(FRegionRange, FStep, FRounding, FCreateLongitudinal, FCreateDiametrical);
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
  if (!BuildRaster(ortho, s))
    return;

  // The sections are made aside and replace the lists only when all of
  // them are made: a stop or a failure leaves the user's sections as they
  // were.
  T3DObjectsKeeper lon, dia;
  TQsSectionsSpan spanLon, spanDia;
  const bool doLon = FCreateLongitudinal && FSectionsLongitudinal;
  const bool doDia = FCreateDiametrical && FSectionsDiametrical;
  try {
    const int64_t total = (doLon ? plan.Longitudinal * (int64_t(ortho.Width()) + 1) : 0) +
                          (doDia ? plan.Diametrical * (int64_t(ortho.Height()) + 1) : 0);
    TQsStepCounter counter;
    Fire(FOnProcChange, 0);
    if ((doLon && !Extract(ortho, s, true, lon, spanLon, counter, total)) ||
        (doDia && !Extract(ortho, s, false, dia, spanDia, counter, total))) {
      DoError(kErrSectionsStopped);
      return;
    }
  } catch (const std::exception &) {
    DoError(kErrSectionsExtract);
    return;
  }
  // A new run replaces both families, also one it does not build: the
  // volume of a family left from an earlier run would stand beside this
  // run's in the total.
  if (FSectionsLongitudinal)
    FSectionsLongitudinal->TakeFrom(lon);
  if (FSectionsDiametrical)
    FSectionsDiametrical->TakeFrom(dia);
  FSpanLongitudinal = std::move(spanLon);
  FSpanDiametrical = std::move(spanDia);
  Fire(FOnProcChange, 100);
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

namespace {

// Where a section's vertices begin and end along it, the height above the
// level there, and how far its points leave ground unsampled near each
// end: the largest of the gaps between its first few vertices there.
struct RSectionEnds {
  bool Set = false;
  double U0 = 0, U1 = 0;       // U0 <= U1
  double D0 = 0, D1 = 0;       // heights above the level at U0 and U1
  double Gap0 = 0, Gap1 = 0;
};

// Vertices near an end whose gaps tell the sampling there.
constexpr int32_t kEndGaps = 4;

RSectionEnds SectionEnds(const T3DLine &aLine, bool aAlongX, bool aPositive, double aLevel) {
  RSectionEnds e;
  const int32_t nv = aLine.CountVertexes();
  if (nv < 2)
    return e;
  auto u = [&](int32_t k) {
    const RPoint3DDbl &p = aLine.GetVertex(k);
    return aAlongX ? p.X : p.Y;
  };
  auto d = [&](int32_t k) {
    const double z = aLine.GetVertex(k).Z;
    return (aPositive ? z : -z) - aLevel;
  };
  auto gaps = [&](int32_t aFrom, int32_t aDir) {
    double g = 0;
    for (int32_t k = 0; k < kEndGaps && aFrom + (k + 1) * aDir >= 0 && aFrom + (k + 1) * aDir < nv; ++k)
      g = std::max(g, std::fabs(u(aFrom + (k + 1) * aDir) - u(aFrom + k * aDir)));
    return g;
  };
  // Cross sections walk the raster's rows, which count down along Y.
  int32_t a = 0, b = nv - 1;
  if (u(a) > u(b))
    std::swap(a, b);
  e.Set = true;
  e.U0 = u(a);
  e.U1 = u(b);
  e.D0 = d(a);
  e.D1 = d(b);
  e.Gap0 = gaps(a, a == 0 ? 1 : -1);
  e.Gap1 = gaps(b, b == 0 ? 1 : -1);
  return e;
}

// Tells whether a gap from aA to aB along section aSection is one of the
// sampling over ground the points reach.
using TCovered = std::function<bool(size_t aSection, double aA, double aB)>;

// Each section's area over the region's length, not only between its end
// vertices: carried flat from an end vertex to the region's edge where the
// edge lies within twice the spacing of the section's own points there
// (the widest of the gaps between its vertices near that end, at least a
// cell: a vertex stands at its cell's middle, its point anywhere in it).
// An end further from the edge is where the points stop: at an unscanned corner,
// behind an object, at the scan's edge; the ground beyond it gets no
// volume, but for up to half its spacing where a section beside it reaches
// further, however far the sections beside it reach.
void CarryToEdges(const std::vector<RSectionEnds> &aEnds, const TQsSectionsSpan &aSpan, std::vector<double> &aArea) {
  const double cell = std::max(aSpan.Cell, 0.0);
  auto carry = [cell](double aToEdge, double aGap) {
    const double spacing = std::max(cell, aGap);
    if (aToEdge <= 0)
      return 0.0;
    // An edge inside the end vertex's own cell is the extent of the
    // points in that cell (at a wall, the range noise of its points), which
    // the vertex at the cell's middle already stands for.
    if (aToEdge < cell / 2 * (1 - 1e-6))
      return 0.0;
    return aToEdge <= 2 * spacing ? aToEdge : 0.0;
  };
  for (size_t i = 0; i < aEnds.size(); ++i) {
    const RSectionEnds &e = aEnds[i];
    if (!e.Set)
      continue;
    double c0 = e.D0 > 0 ? carry(e.U0 - aSpan.AlongLo, e.Gap0) : 0.0;
    double c1 = e.D1 > 0 ? carry(aSpan.AlongHi - e.U1, e.Gap1) : 0.0;
    // Where the section beside it (within the step) reaches further, the
    // end's last point fell short of the ground's edge by chance of the
    // sampling (a round edge crossed obliquely): carried towards that
    // reach, by at most half its own spacing.
    if (aSpan.Step > 0 && aSpan.Positions.size() == aEnds.size()) {
      for (size_t j : {i - 1, i + 1})
        if (j < aEnds.size() && aEnds[j].Set &&
            std::fabs(aSpan.Positions[j] - aSpan.Positions[i]) <= aSpan.Step * (1 + 1e-9)) {
          if (e.D0 > 0 && c0 == 0 && aEnds[j].U0 < e.U0)
            c0 = std::min({e.U0 - aEnds[j].U0, std::max(cell, e.Gap0) / 2, std::max(e.U0 - aSpan.AlongLo, 0.0)});
          if (e.D1 > 0 && c1 == 0 && aEnds[j].U1 > e.U1)
            c1 = std::min({aEnds[j].U1 - e.U1, std::max(cell, e.Gap1) / 2, std::max(aSpan.AlongHi - e.U1, 0.0)});
        }
    }
    aArea[i] += e.D0 * c0 + e.D1 * c1;
  }
}

// The widest gap a section's points may leave and always be taken to
// sample the ground between them: the spacing of the points its band was
// widened to where they are sparser than the step, at least a cell and a
// half. 0: every gap is bridged (a layout of unknown step).
double BridgeFloor(const TQsSectionsSpan *aSpan, size_t aSection) {
  if (!aSpan || !(aSpan->Step > 0))
    return 0;
  const double band = aSection < aSpan->Bands.size() ? aSpan->Bands[aSection] : 0.0;
  return std::max(band > aSpan->Step / 2 * (1 + 1e-9) ? 2 * band : 0.0, 1.5 * aSpan->Cell);
}

// The area above the level of one section: the trapezoids between its
// consecutive vertices, over the gaps no wider than aFloor and over wider
// ones aCovered takes for gaps of the sampling; any other gap is ground the
// points did not reach (a hole, the shadow behind an object) and adds
// nothing. Without aCovered every gap is bridged.
double SectionArea(const T3DLine &aLine, size_t aSection, bool aAlongX, bool aPositive, double aLevel, double aFloor,
                   const TCovered &aCovered) {
  const int32_t nv = aLine.CountVertexes();
  auto u = [&](int32_t k) {
    const RPoint3DDbl &p = aLine.GetVertex(k);
    return aAlongX ? p.X : p.Y;
  };
  double a = 0;
  for (int32_t k = 0; k + 1 < nv; ++k) {
    const double w = std::fabs(u(k + 1) - u(k));
    if (aCovered && w > aFloor && !aCovered(aSection, std::min(u(k), u(k + 1)), std::max(u(k), u(k + 1))))
      continue;
    RPoint3DDbl A = aLine.GetVertex(k), B = aLine.GetVertex(k + 1);
    if (!aPositive) {
      A = RPoint3DDbl{-A.X, -A.Y, -A.Z};
      B = RPoint3DDbl{-B.X, -B.Y, -B.Z};
    }
    const double dA = A.Z - aLevel, dB = B.Z - aLevel;
    if (dA <= 0 && dB <= 0)
      continue;
    double add = 0;
    if (dA > 0 && dB > 0) {
      add = (dA + dB) * w / 2;
    } else {
      const double e = w / (std::fabs(dB) / std::fabs(dA) + 1);
      add = dA > 0 ? dA * e / 2 : dB * (w - e) / 2;
    }
    a += std::fabs(add);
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
  // Each section's ends, where the layout gives the region's length to
  // carry them towards.
  const bool layout = aSpan && aSpan->Positions.size() == size_t(n);
  const bool carry = layout && aSpan->AlongHi > aSpan->AlongLo;
  std::vector<RSectionEnds> ends(carry ? static_cast<size_t>(n) : 0);
  auto first = [&](int32_t i) -> const T3DLine * {
    const T3DObject *o = aList->GetObject(i);
    return o->CountSections() > 0 ? o->GetSection(0) : nullptr;
  };
  // Each section's vertices along it, sorted, made when a gap beside it is
  // weighed.
  std::vector<std::vector<double>> alongs;
  auto along = [&](int32_t j) -> const std::vector<double> & {
    if (alongs.empty())
      alongs.resize(size_t(n));
    std::vector<double> &v = alongs[size_t(j)];
    const T3DLine *l = first(j);
    if (v.empty() && l && l->CountVertexes() > 0) {
      v.reserve(size_t(l->CountVertexes()));
      for (int32_t k = 0; k < l->CountVertexes(); ++k)
        v.push_back(aAlongX ? l->GetVertex(k).X : l->GetVertex(k).Y);
      std::sort(v.begin(), v.end());
    }
    return v;
  };
  // A gap wider than the floor is sampled ground where the points leave
  // gaps as wide around it: another gap at least half as wide, within twice
  // its width along, in this section or one beside it within the step (or
  // the spacing of sparse points) across, apart from the gaps over its own
  // middle (scan rings crossed one after the other, sparse points). A hole
  // or a shadow is a gap alone among the narrow ones around it, which the
  // sections beside it share.
  const TCovered covered = [&](size_t i, double aA, double aB) {
    const double w = aB - aA;
    const double band = i < aSpan->Bands.size() ? aSpan->Bands[i] : 0.0;
    const double reach = std::max(aSpan->Step, 2 * band) * (1 + 1e-9);
    const double from = aA - 3 * w, to = aB + 3 * w, midA = aA + w / 4, midB = aB - w / 4;
    auto alike = [&](int32_t j) {
      const std::vector<double> &uj = along(j);
      for (auto it = std::lower_bound(uj.begin(), uj.end(), from); it != uj.end() && it + 1 != uj.end() && *it < to;
           ++it)
        if (it[1] - it[0] >= w / 3 && it[1] - it[0] <= 3 * w && !(it[0] < midB && it[1] > midA))
          return true;
      return false;
    };
    if (alike(int32_t(i)))
      return true;
    for (int32_t d : {-1, 1})
      for (int32_t j = int32_t(i) + d;
           j >= 0 && j < n && std::fabs(aSpan->Positions[size_t(j)] - aSpan->Positions[i]) <= reach; j += d)
        if (alike(j))
          return true;
    return false;
  };
  for (int32_t i = 0; i < n; ++i) {
    const T3DLine *l = first(i);
    if (aTick && !aTick(1 + (l ? l->CountVertexes() : 0)))
      return 0;
    if (!l)
      continue;
    if (carry)
      ends[size_t(i)] = SectionEnds(*l, aAlongX, aPositive, aLevel);
    double floor = layout ? BridgeFloor(aSpan, size_t(i)) : 0.0;
    // A section whose own vertices lie well apart (points sparse beside a
    // coarse step, which do not widen its band) bridges gaps up to the
    // step as well: narrower ones are within the step's own error.
    if (floor > 0 && l->CountVertexes() >= 2) {
      const RPoint3DDbl &p0 = l->GetVertex(0), &p1 = l->GetVertex(l->CountVertexes() - 1);
      const double mean = std::fabs(aAlongX ? p1.X - p0.X : p1.Y - p0.Y) / (l->CountVertexes() - 1);
      if (mean > 2 * aSpan->Cell)
        floor = std::max(floor, aSpan->Step);
    }
    area[size_t(i)] = SectionArea(*l, size_t(i), aAlongX, aPositive, aLevel, floor, floor > 0 ? covered : TCovered());
  }

  // Where each section stands across the family, and the edges of what the
  // family covers.
  std::vector<double> at(size_t(n), 0.0);
  double lo = 0, hi = 0;
  if (layout) {
    at = aSpan->Positions;
    lo = std::min(aSpan->Lo, aSpan->Hi);
    hi = std::max(aSpan->Lo, aSpan->Hi);
    if (carry)
      CarryToEdges(ends, *aSpan, area);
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
  // multiples of the step is covered whole, and a slope exactly.
  std::vector<size_t> order(static_cast<size_t>(n));
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return at[x] < at[y]; });
  std::vector<double> px, pa, pb;
  std::vector<char> ph;
  px.reserve(order.size());
  pa.reserve(order.size());
  auto holds = [&](size_t i) {
    const T3DLine *l = first(int32_t(i));
    return l && l->CountVertexes() >= 2;
  };
  auto band = [&](size_t i) { return layout && i < aSpan->Bands.size() ? aSpan->Bands[i] : 0.0; };
  for (size_t k : order) {
    if (!px.empty() && !(at[k] > px.back())) {
      pa.back() = std::max(pa.back(), area[k]); // one place, one area
      ph.back() = ph.back() || holds(k);
      pb.back() = std::max(pb.back(), band(k));
      continue;
    }
    px.push_back(at[k]);
    pa.push_back(area[k]);
    ph.push_back(holds(k));
    pb.push_back(band(k));
  }
  // Sections without points between two that hold them, where the points
  // are sparser than the step and the two stand no further apart than
  // twice their spacing, are a chance of the sampling, not ground without
  // volume: the family is integrated across them from the two, not from
  // their zero. Elsewhere such a section is ground the points did not
  // reach, and stands at 0.
  if (layout && aSpan->Step > 0) {
    size_t kept = 0;
    int64_t last = -1; // the last kept section that holds points
    for (size_t k = 0; k < px.size(); ++k) {
      if (!ph[k] && last >= 0) {
        size_t next = k + 1;
        while (next < px.size() && !ph[next])
          ++next;
        const double band = next < px.size() ? std::max(pb[size_t(last)], pb[next]) : 0.0;
        if (next < px.size() && band > aSpan->Step / 2 * (1 + 1e-9) && px[next] - px[size_t(last)] <= 4 * band)
          continue;
      }
      px[kept] = px[k];
      pa[kept] = pa[k];
      ph[kept] = ph[k];
      pb[kept] = pb[k];
      if (ph[k])
        last = int64_t(kept);
      ++kept;
    }
    px.resize(kept);
    pa.resize(kept);
  }
  const size_t m = px.size();
  // The linear piece that holds y: the segment [k, k + 1] with k the first
  // whose right end is not left of y, the first for y before it and the
  // last for y after it. Found by bisection: a family holds millions of
  // sections over scans far apart.
  auto linear = [&](double y) {
    if (m == 1)
      return pa[0];
    const size_t right = size_t(std::lower_bound(px.begin() + 1, px.end(), y) - px.begin());
    const size_t k = std::min(right - 1, m - 2);
    return pa[k] + (pa[k + 1] - pa[k]) * (y - px[k]) / (px[k + 1] - px[k]);
  };
  // The integral of max(0, the linear piece) over [a, b] inside one piece.
  auto piece = [&](double a, double b) {
    if (!(b > a))
      return 0.0;
    const double fa = linear(a), fb = linear(b);
    if (fa >= 0 && fb >= 0)
      return (fa + fb) / 2 * (b - a);
    if (fa <= 0 && fb <= 0)
      return 0.0;
    const double cross = a + (b - a) * fa / (fa - fb);
    return fa > 0 ? fa * (cross - a) / 2 : fb * (b - cross) / 2;
  };
  std::vector<double> cuts{lo};
  cuts.reserve(m + 2);
  for (double x : px)
    if (x > lo && x < hi)
      cuts.push_back(x);
  cuts.push_back(hi);
  double sum = 0;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    if (aTick && !aTick(1))
      return 0;
    // Evaluate inside the piece: at a knot both neighbours agree anyway.
    sum += piece(cuts[k], cuts[k + 1]);
  }
  return sum;
}

void TQsVolumeCalculator::Calculate(bool aPositive) {
  StartRun();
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
