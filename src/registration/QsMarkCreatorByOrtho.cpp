#include "registration/QsMarkCreatorByOrtho.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/vrxBMP.h"
#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "registration/QsMarkWindow.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

constexpr uint32_t cMagenta = 255u | 0u << 8 | 255u << 16;
constexpr uint32_t cBlue = 0u | 0u << 8 | 255u << 16;
constexpr uint32_t cRed = 255u;
constexpr uint32_t cPhotoCells = 185u | 209u << 8 | 234u << 16;
// Half-sizes of the boxes and limits of the fit.
constexpr double cPlaneVarianceLimit = 1.6e-5;
constexpr int32_t cPlaneFitPasses = 50;
constexpr double cBandLimit2 = 9e-4;  // within 3 cm of the plane
constexpr double cPhotoLimit2 = 9e-6; // within 3 mm of the plane
constexpr int32_t cMaxImageSide = 480;
constexpr double cCenterResponse = 0.9;
constexpr double cEdgeContrast = 12.75;
constexpr int32_t cPhotoPasses = 1000;

uint32_t GreyWord(int32_t aGrey) {
  const uint32_t g = uint32_t(std::clamp(aGrey, 0, 255));
  return g | g << 8 | g << 16;
}

bool Finite(const RPoint3DDbl &p) { return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z); }

// Least squares of A x + L = 0 (rows of A given with their L); false when
// there is no finite solution.
template <size_t K>
bool SolveLeastSquares(const std::vector<std::array<double, K + 1>> &aRows, std::array<double, K> &aX) {
  if (aRows.size() < K)
    return false;
  TMatrix a, l, x;
  a.CreateMatrix(int32_t(K), int32_t(aRows.size()));
  l.CreateMatrix(1, int32_t(aRows.size()));
  for (size_t i = 0; i < aRows.size(); ++i) {
    for (size_t k = 0; k < K; ++k)
      a.SetValue(int32_t(i), int32_t(k), aRows[i][k]);
    l.SetValue(int32_t(i), 0, aRows[i][K]);
  }
  TLeastSquares ls;
  ls.SetAlgorithm(TLeastSquaresAlgorithm::lsaGauss);
  ls.SetMatrixA(&a);
  ls.SetMatrixL(&l);
  ls.SetMatrixX(&x);
  ls.Calculate(false);
  if (ls.ErrorCode() != 0 || x.Height() != int32_t(K))
    return false;
  for (size_t k = 0; k < K; ++k) {
    aX[k] = x.GetValue(int32_t(k), 0);
    if (!std::isfinite(aX[k]))
      return false;
  }
  return true;
}

// Every point of scan aScanNumber (-1: all) in the cubes that meet aBox,
// through a scan points processor and limit box of its own.
bool VisitScanPoints(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, const RBox3DDbl &aBox,
                     const TQsMarkPointSink &aSink) {
  if (!aScans || aScanNumber < -1 || aScanNumber >= aScans->Count())
    return false;
  TQsScanPointsProcessor processor;
  processor.SetPointsCatalogs(aScans);
  processor.CubesSelector().SetPointsCatalogs(aScans);
  processor.SelfInit();
  processor.OwnLimitBox()->SetRange(aBox);
  processor.OwnLimitBox()->SetVisible(true);
  struct TVisitor {
    const TQsMarkPointSink &Sink;
    void operator()(int32_t, int32_t, const RPoint3DDbl &aPoint, int32_t, uint32_t, uint32_t aColorIn, uint32_t *,
                    TQsPointCatalogFlag aFlag) {
      if (aFlag == TQsPointCatalogFlag::qspmfPoint)
        Sink(aPoint, aColorIn);
    }
  } visitor{aSink};
  using O = TPointProcessorOption;
  const int32_t code = processor.Visit(aScanNumber, 1, {O::ppoParsePoints}, visitor);
  processor.SelfFree();
  return code == 0;
}

} // namespace

uint32_t MarkPointIntensity(uint32_t aColor) {
  if ((aColor >> 24) != 10)
    return aColor;
  const double g =
      0.299 * double((aColor >> 16) & 0xFF) + 0.587 * double((aColor >> 8) & 0xFF) + 0.114 * double(aColor & 0xFF);
  return uint32_t(Round32(g));
}

TQsMarkCreatorByOrtho::TQsMarkCreatorByOrtho() : FOrtho(std::make_unique<TQsOrtho>()) {}

TQsMarkCreatorByOrtho::~TQsMarkCreatorByOrtho() = default;

void TQsMarkCreatorByOrtho::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsMarkCreatorByOrtho::SetPointsVisitor(TQsMarkPointsVisitor aVisitor, const RPoint3DDbl &aScanPos) {
  FVisitor = std::move(aVisitor);
  FVisitorScanPos = aScanPos;
}

RPoint3DDbl TQsMarkCreatorByOrtho::Rotate(const RPoint3DDbl &p) const {
  const auto &r = FR;
  return RPoint3DDbl{p.X * r[0] + p.Y * r[3] + p.Z * r[6], p.X * r[1] + p.Y * r[4] + p.Z * r[7],
                     p.X * r[2] + p.Y * r[5] + p.Z * r[8]};
}

RPoint3DDbl TQsMarkCreatorByOrtho::PlaneToGeo(double aX, double aY, double aZ) const {
  const auto &m = FABC;
  return RPoint3DDbl{aX * m[0] + aY * m[3] + aZ * m[6], aX * m[1] + aY * m[4] + aZ * m[7],
                     aX * m[2] + aY * m[5] + aZ * m[8]};
}

RScanPointDbl TQsMarkCreatorByOrtho::Project(const RScanPointDbl &aP) const {
  RPoint3DDbl p{aP.X, aP.Y, aP.Z};
  RPoint3DDbl hit;
  if (FScanNumber != -1 && LinePlaneIntersection(FPlaneParams, FScanPos, p, hit) && Finite(hit))
    p = hit;
  const RPoint3DDbl r = Rotate(p);
  return RScanPointDbl{aP.Number, r.X, r.Y, r.Z, aP.Clr};
}

TPoint TQsMarkCreatorByOrtho::PlaneToCell(double aX, double aZ) const {
  const int32_t h = FOrtho->Height();
  const int64_t c = Round64(aX * 1000 / FScaleFactor) - FRt.Left;
  const int64_t r = int64_t(h) - (Round64(aZ * 1000 / FScaleFactor) - FRt.Bottom) - 1;
  return TPoint{int32_t(std::clamp<int64_t>(c, INT32_MIN, INT32_MAX)),
                int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX))};
}

RPointDbl TQsMarkCreatorByOrtho::CellToPlane(int32_t aCol, int32_t aRow) const {
  const int32_t h = FOrtho->Height();
  return RPointDbl{(double(aCol) + FRt.Left) * FScaleFactor / 1000,
                   (double(h) - 1 - aRow + FRt.Bottom) * FScaleFactor / 1000};
}

uint32_t *TQsMarkCreatorByOrtho::Cell(int32_t aCol, int32_t aRow) const {
  if (!FOrtho->ValueI() || aCol < 0 || aRow < 0 || aCol >= FOrtho->Width() || aRow >= FOrtho->Height())
    return nullptr;
  return reinterpret_cast<uint32_t *>(FOrtho->ValueI()->GetScanLine(aRow)) + aCol;
}

int32_t TQsMarkCreatorByOrtho::Gray(int64_t aValue) const {
  return int32_t(std::clamp<int64_t>((aValue - FMin) * 200 / (int64_t(FMax) - FMin) + 55, 0, 255));
}

void TQsMarkCreatorByOrtho::MarkCell(double aX, double aZ, uint32_t aColor) {
  const TPoint c = PlaneToCell(aX, aZ);
  if (uint32_t *w = Cell(c.X, c.Y))
    *w = aColor;
}

// ---------------------------------------------------------------- the fit

void TQsMarkCreatorByOrtho::CreateOrthoMark(int32_t aScanNumber, const RPoint3DDbl &aPoint) {
  DoError(0);
  FInfoCode = 0;
  FScanNumber = aScanNumber;
  FPoint = aPoint;
  double previous = 0.0;
  int32_t count = 0;
  while (true) {
    Prepare();
    if (FErrorCode == 0)
      Collect();
    if (FMarkType == TQsMarkType::smtSpot) {
      if (FErrorCode == 0)
        SpotCenter();
      return;
    }
    if (FErrorCode == 0)
      Classify();
    if (FErrorCode == 0)
      FitPlane();
    if (FErrorCode == 0)
      CollectPlaneBand();
    if (FErrorCode == 0)
      BuildImage();
    if (FMarkType == TQsMarkType::smtZF && FErrorCode == 0) {
      CorrelateCenter();
      if (FErrorCode == 0) {
        MarkCell(FCenter.X, FCenter.Y, cMagenta);
        GrayPoints();
        EdgePoints();
        SplitLines();
        for (const RScanPointDbl &p : FLine[0])
          MarkCell(p.X, p.Z, cBlue);
        for (const RScanPointDbl &p : FLine[1])
          MarkCell(p.X, p.Z, cRed);
        IntersectLines();
      }
    } else if (FMarkType == TQsMarkType::smtPG && FErrorCode == 0) {
      WeightedCenter();
      for (const RScanPointDbl &p : FWhitePointsFilter)
        MarkCell(p.X, p.Z, cPhotoCells);
    }
    if (FErrorCode != 0)
      return;
    const double change =
        std::fabs(FMark3DPos.X - FPoint.X) + std::fabs(FMark3DPos.Y - FPoint.Y) + std::fabs(FMark3DPos.Z - FPoint.Z);
    if (!(change >= 1e-4))
      break;
    if (change == previous) {
      FMark3DPos =
          RPoint3DDbl{(FMark3DPos.X + FPoint.X) / 2, (FMark3DPos.Y + FPoint.Y) / 2, (FMark3DPos.Z + FPoint.Z) / 2};
      ++count;
      break;
    }
    FPoint = FMark3DPos;
    previous = change;
    ++count;
    Fire(FOnProcChange, count * 100 / cMaxIterations);
    if (count >= cMaxIterations)
      break;
  }
  if (count >= cMaxIterations)
    FInfoCode = 1;
}

void TQsMarkCreatorByOrtho::Prepare() {
  FMark3DPos = RPoint3DDbl{0, 0, 0};
  for (auto *v : {&FPointsPlane, &FPointsMark, &FPointsFull, &FPointsFullPlane, &FWhitePointsPlane, &FWhitePointsMark,
                  &FBlackPoints, &FGrayPoints, &FWhitePointsFilter, &FLines, &FLine[0], &FLine[1]})
    v->clear();
  FScanPos = RPoint3DDbl{cNoScanerPos, cNoScanerPos, cNoScanerPos};
  if (FScanNumber != -1) {
    if (FVisitor)
      FScanPos = FVisitorScanPos;
    else if (FPointsCatalogs && FScanNumber >= 0 && FScanNumber < FPointsCatalogs->Count())
      FScanPos = FPointsCatalogs->Catalog(FScanNumber)->ScanerPos();
  }
  switch (FMarkType) {
  case TQsMarkType::smtZF:
    FSearchSizeFull = 0.7 * FMarkSize;
    FSearchSizeMark = 0.5 * FSearchSizeFull;
    FSearchSizePlane = 0.4 * FSearchSizeFull;
    break;
  case TQsMarkType::smtPG:
    FSearchSizeFull = FMarkSize;
    FSearchSizeMark = 0.8 * FSearchSizeFull;
    FSearchSizePlane = 0.5 * FSearchSizeFull;
    break;
  case TQsMarkType::smtSpot:
    FSearchSizeFull = FMarkSize;
    FSearchSizeMark = 0.5 * FMarkSize;
    break;
  }
  auto box = [&](double h) {
    return RBox3DDbl{FPoint.X - h, FPoint.X + h, FPoint.Y - h, FPoint.Y + h, FPoint.Z - h, FPoint.Z + h};
  };
  FSearchBoxFull = box(FSearchSizeFull);
  FSearchBoxMark = box(FSearchSizeMark);
  FSearchBoxPlane = box(FSearchSizePlane);
}

void TQsMarkCreatorByOrtho::Collect() {
  const TQsMarkPointSink sink = [this](const RPoint3DDbl &p, uint32_t aColor) {
    const RScanPointDbl s{0, p.X, p.Y, p.Z, MarkPointIntensity(aColor)};
    FPointsFull.push_back(s);
    if (PointInBox(p, FSearchBoxPlane))
      FPointsPlane.push_back(s);
    if (PointInBox(p, FSearchBoxMark))
      FPointsMark.push_back(s);
  };
  const bool ok = FVisitor ? FVisitor(FScanNumber, FSearchBoxFull, sink)
                           : VisitScanPoints(FPointsCatalogs, FScanNumber, FSearchBoxFull, sink);
  if (!ok)
    DoError(kErrMarkPoints);
}

void TQsMarkCreatorByOrtho::SpotCenter() {
  if (FPointsMark.empty()) {
    DoError(kErrMarkNoPoints);
    return;
  }
  double x = 0, y = 0, z = 0;
  for (const RScanPointDbl &p : FPointsMark) {
    x += p.X;
    y += p.Y;
    z += p.Z;
  }
  const double n = double(FPointsMark.size());
  FMark3DPos = RPoint3DDbl{x / n, y / n, z / n};
}

void TQsMarkCreatorByOrtho::Classify() {
  if (FPointsPlane.empty())
    return;
  uint32_t lo = FPointsPlane[0].Clr, hi = lo;
  for (const RScanPointDbl &p : FPointsPlane) {
    lo = std::min(lo, p.Clr);
    hi = std::max(hi, p.Clr);
  }
  FMin = int32_t(std::min<uint32_t>(lo, INT32_MAX));
  FMax = int32_t(std::min<uint32_t>(hi, INT32_MAX));
  FAverage = int32_t((int64_t(FMax) + FMin) / 2);
  FWhiteRange = FBlackRange = FAverage;
  for (const RScanPointDbl &p : FPointsPlane) {
    if (int64_t(p.Clr) > FWhiteRange)
      FWhitePointsPlane.push_back(p);
    else if (int64_t(p.Clr) < FBlackRange)
      FBlackPoints.push_back(p);
  }
  for (const RScanPointDbl &p : FPointsMark)
    if (int64_t(p.Clr) > FWhiteRange)
      FWhitePointsMark.push_back(p);
}

void TQsMarkCreatorByOrtho::FitPlane() {
  if (FWhitePointsPlane.empty())
    return;
  for (int32_t pass = 0; pass < cPlaneFitPasses; ++pass) {
    std::vector<std::array<double, 4>> rows;
    rows.reserve(FWhitePointsPlane.size());
    for (const RScanPointDbl &p : FWhitePointsPlane)
      rows.push_back({p.X, p.Y, p.Z, 1.0});
    std::array<double, 3> abc{};
    // A plane through the origin or parallel to an axis has no intercept
    // form: no rotation can be built from it.
    if (!SolveLeastSquares<3>(rows, abc) || abc[0] == 0 || abc[1] == 0 || abc[2] == 0) {
      DoError(kErrMarkLine);
      return;
    }
    const double p0 = 1 / abc[0], p1 = 1 / abc[1], p2 = 1 / abc[2];
    FPlaneParamsSimple = RPoint3DDbl{p0, p1, p2};
    const double alpha = std::atan(p1 / p0);
    const double beta = -std::atan(std::sin(alpha) * p0 / p2);
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    // R = Ra . Rb
    FR = {ca, sa * cb, sa * sb, -sa, ca * cb, ca * sb, 0, -sb, cb};
    // R is orthonormal: its inverse is its transpose.
    FABC = {FR[0], FR[3], FR[6], FR[1], FR[4], FR[7], FR[2], FR[5], FR[8]};
    double sum = 0;
    std::vector<double> ys;
    ys.reserve(FWhitePointsPlane.size());
    for (const RScanPointDbl &p : FWhitePointsPlane) {
      ys.push_back(Rotate(RPoint3DDbl{p.X, p.Y, p.Z}).Y);
      sum += ys.back();
    }
    FPlaneYAverage = sum / double(ys.size());
    double v = 0;
    for (double y : ys)
      v += (y - FPlaneYAverage) * (y - FPlaneYAverage);
    v /= double(ys.size());
    if (!std::isfinite(FPlaneYAverage) || !std::isfinite(v)) {
      DoError(kErrMarkLine);
      return;
    }
    if (!(v > cPlaneVarianceLimit))
      break;
    std::vector<RScanPointDbl> kept;
    for (size_t i = 0; i < ys.size(); ++i)
      if (!((ys[i] - FPlaneYAverage) * (ys[i] - FPlaneYAverage) > 3 * v))
        kept.push_back(FWhitePointsPlane[i]);
    if (kept.size() == FWhitePointsPlane.size())
      break;
    FWhitePointsPlane.swap(kept);
  }
  const RPoint3DDbl three[3] = {
      {-FPlaneParamsSimple.X, 0, 0}, {0, -FPlaneParamsSimple.Y, 0}, {0, 0, -FPlaneParamsSimple.Z}};
  PlaneByPoints(three, FPlaneParams);
  for (auto *v : {&FBlackPoints, &FWhitePointsPlane, &FWhitePointsMark})
    for (RScanPointDbl &p : *v)
      p = Project(p);
}

void TQsMarkCreatorByOrtho::CollectPlaneBand() {
  FScaleFactor = 0;
  if (FWhitePointsMark.empty())
    return;
  bool first = true;
  for (size_t i = FPointsFull.size(); i-- > 0;) {
    const RScanPointDbl &p = FPointsFull[i];
    const double y = Rotate(RPoint3DDbl{p.X, p.Y, p.Z}).Y;
    if (!((y - FPlaneYAverage) * (y - FPlaneYAverage) < cBandLimit2))
      continue;
    const RScanPointDbl q = Project(p);
    FPointsFullPlane.push_back(q);
    if (first) {
      FMinX = FMaxX = q.X;
      FMinZ = FMaxZ = q.Z;
      first = false;
    }
    FMinX = std::min(FMinX, q.X);
    FMaxX = std::max(FMaxX, q.X);
    FMinZ = std::min(FMinZ, q.Z);
    FMaxZ = std::max(FMaxZ, q.Z);
  }
  if (FPointsFullPlane.empty())
    return;
  const double s = std::sqrt((FMaxX - FMinX) * 1000 * (FMaxZ - FMinZ) * 1000 / double(FPointsFullPlane.size()));
  const double f = std::ceil(s / 3 * 10) / 10;
  FScaleFactor = std::isfinite(f) ? f : 0.0;
}

void TQsMarkCreatorByOrtho::BuildImage() {
  if (!(FScaleFactor > 0)) {
    DoError(kErrMarkNoPoints);
    return;
  }
  auto range = [&] {
    FRt.Left = Round32(FMinX * 1000 / FScaleFactor);
    FRt.Right = Round32(FMaxX * 1000 / FScaleFactor);
    FRt.Top = Round32(FMaxZ * 1000 / FScaleFactor);
    FRt.Bottom = Round32(FMinZ * 1000 / FScaleFactor);
  };
  range();
  int64_t w = int64_t(FRt.Right) - FRt.Left + 1, h = int64_t(FRt.Top) - FRt.Bottom + 1;
  if (std::max(w, h) > cMaxImageSide) {
    FScaleFactor = w > h ? 2 * (FMaxX - FMinX) : 2 * (FMaxZ - FMinZ);
    range();
    w = int64_t(FRt.Right) - FRt.Left + 1;
    h = int64_t(FRt.Top) - FRt.Bottom + 1;
  }
  if (w < 1 || h < 1 || w > 4 * cMaxImageSide || h > 4 * cMaxImageSide)
    return; // nothing sensible to draw; the correlation finds no centre
  RQsOrthoHeader hd;
  hd.Width = uint32_t(w);
  hd.Height = uint32_t(h);
  hd.FileAccuracy = 10000;
  hd.ScanerPos = RPoint3DDbl{cNoScanerPos, cNoScanerPos, cNoScanerPos};
  FOrtho->CreateOrtho(hd, false);
  if (FOrtho->ErrorCode() != 0 || FMax == FMin)
    return;
  for (const auto *v : {&FPointsFullPlane, &FWhitePointsPlane})
    for (const RScanPointDbl &p : *v)
      MarkCell(p.X, p.Z, GreyWord(Gray(p.Clr)));

  // Weighted 5 x 5 smoothing of the cells at least 2 from the border.
  const int32_t W = int32_t(w), H = int32_t(h);
  std::vector<uint8_t> src(size_t(W) * H), dst(size_t(W) * H, 0);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c)
      src[size_t(r) * W + c] = uint8_t(*Cell(c, r) & 0xFF);
  double weight[5][5];
  for (int32_t j = -2; j <= 2; ++j)
    for (int32_t k = -2; k <= 2; ++k) {
      const double d = std::sqrt(double(j * j + k * k));
      weight[j + 2][k + 2] = (std::abs(j) == 2 && std::abs(k) == 2) ? 0.1 : 1 - d / std::sqrt(8.0);
    }
  for (int32_t r = 2; r < H - 2; ++r)
    for (int32_t c = 2; c < W - 2; ++c) {
      double s = 0, ws = 0;
      for (int32_t j = -2; j <= 2; ++j) {
        const uint8_t *row = src.data() + size_t(r + j) * W + c;
        for (int32_t k = -2; k <= 2; ++k)
          if (row[k] != 0) {
            s += weight[j + 2][k + 2] * row[k];
            ws += weight[j + 2][k + 2];
          }
      }
      dst[size_t(r) * W + c] = ws > 0.01 ? uint8_t(std::clamp(Round32(s / ws), 0, 255)) : 0;
    }
  for (int32_t r = 2; r < H - 2; ++r)
    for (int32_t c = 2; c < W - 2; ++c) {
      const uint8_t g = dst[size_t(r) * W + c];
      *Cell(c, r) = g ? GreyWord(g) : 0;
    }
}

void TQsMarkCreatorByOrtho::CorrelateCenter() {
  TPoint lo{INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN};
  for (const RScanPointDbl &m : FPointsMark) {
    const RScanPointDbl p = Project(m);
    const TPoint c = PlaneToCell(p.X, p.Z);
    lo.X = std::min(lo.X, c.X);
    lo.Y = std::min(lo.Y, c.Y);
    hi.X = std::max(hi.X, c.X);
    hi.Y = std::max(hi.Y, c.Y);
  }
  const TPoint size = FPointsMark.empty() ? TPoint{} : TPoint{hi.X - lo.X, hi.Y - lo.Y};
  const int32_t slot = TQsMarkFilterCatalog::GetMarkFilterNumberByImgSize(size);
  if (!FMarkFilters || !FMarkFilters->MarkFilter(slot).Loaded() || FMarkFilters->MarkFilter(slot).FilterLength() < 2) {
    DoError(kErrMarkCenter);
    return;
  }
  const TQsMarkFilter &set = FMarkFilters->MarkFilter(slot);
  const int32_t n = set.Size(), rad = (n - 1) / 2;
  const int32_t W = FOrtho->Width(), H = FOrtho->Height();
  TQsMarkWindowRule rule;
  rule.Fill = MarkWindowFill(n);
  rule.PatternCount = 2;
  rule.LaterWinsTies = true;
  rule.AnyPatternUsed = true;
  std::vector<int32_t> g(size_t(W) * H);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c)
      g[size_t(r) * W + c] = int32_t(*Cell(c, r) & 0xFF);
  // Filled cells per window, from a summed table, so that windows that cannot
  // pass the fill limit are skipped before correlating.
  std::vector<int32_t> sum(size_t(W + 1) * (H + 1), 0);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c)
      sum[size_t(r + 1) * (W + 1) + c + 1] = sum[size_t(r) * (W + 1) + c + 1] + sum[size_t(r + 1) * (W + 1) + c] -
                                             sum[size_t(r) * (W + 1) + c] + (g[size_t(r) * W + c] != 0);
  std::vector<int32_t> win(size_t(n) * n);
  const TQsMarkWindowSet prepared(set, 2);
  // Running sums of g and g^2 along each row, for windows without empty cells.
  std::vector<int64_t> rs(size_t(W + 1) * H, 0), rs2(size_t(W + 1) * H, 0);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const int64_t v = g[size_t(r) * W + c];
      rs[size_t(r) * (W + 1) + c + 1] = rs[size_t(r) * (W + 1) + c] + v;
      rs2[size_t(r) * (W + 1) + c + 1] = rs2[size_t(r) * (W + 1) + c] + v * v;
    }
  std::vector<const int64_t *> rowSum(static_cast<size_t>(n)), rowSum2(static_cast<size_t>(n));
  double best = 0;
  TPoint bestCell{-1, -1};
  for (int32_t r = rad; r - rad + n <= H; ++r)
    for (int32_t c = rad; c - rad + n <= W; ++c) {
      const int32_t t = r - rad, l = c - rad;
      const int32_t filled = sum[size_t(t + n) * (W + 1) + l + n] - sum[size_t(t) * (W + 1) + l + n] -
                             sum[size_t(t + n) * (W + 1) + l] + sum[size_t(t) * (W + 1) + l];
      if (filled <= rule.Fill)
        continue;
      double resp = 0;
      bool ok = false;
      if (filled == n * n) {
        for (int32_t j = 0; j < n; ++j) {
          rowSum[size_t(j)] = rs.data() + size_t(t + j) * (W + 1) + l;
          rowSum2[size_t(j)] = rs2.data() + size_t(t + j) * (W + 1) + l;
        }
        ok = prepared.ResponseFull(rowSum.data(), rowSum2.data(), rule, resp);
      } else {
        for (int32_t j = 0; j < n; ++j)
          std::copy_n(g.data() + size_t(t + j) * W + l, n, win.data() + size_t(j) * n);
        ok = prepared.Response(win.data(), rule, resp);
      }
      if (ok && std::fabs(resp) > std::fabs(best)) {
        best = resp;
        bestCell = TPoint{c, r};
      }
    }
  if (!(std::fabs(best) > cCenterResponse))
    FCenter = RPointDbl{0, 0};
  else
    FCenter = CellToPlane(bestCell.X, bestCell.Y);
}

void TQsMarkCreatorByOrtho::GrayPoints() {
  if (FWhitePointsMark.empty() || FMax == FMin)
    return;
  FMaxShift = FMinShift = FAverage;
  bool first = true;
  const double half = FMarkSize / 2;
  for (const RScanPointDbl &p : FPointsFullPlane)
    if (std::fabs(p.X - FCenter.X) < half && std::fabs(p.Z - FCenter.Y) < half) {
      const int32_t v = int32_t(std::min<uint32_t>(p.Clr, INT32_MAX));
      if (first) {
        FMinShift = FMaxShift = v;
        first = false;
      }
      FMinShift = std::min(FMinShift, v);
      FMaxShift = std::max(FMaxShift, v);
    }
  const int64_t a = (int64_t(FMax) + FMin) / 2, b = (FMax - a) / 2, c = a + b, d = (a - FMin) / 2, e = a - d;
  const int32_t lo = Gray(e), hi = Gray(c);
  for (int32_t r = 0; r < FOrtho->Height(); ++r)
    for (int32_t col = 0; col < FOrtho->Width(); ++col) {
      const uint32_t w = *Cell(col, r);
      const int32_t gv = int32_t(w & 0xFF);
      if (w == 0 || !(gv > lo && gv < hi))
        continue;
      const RPointDbl pp = CellToPlane(col, r);
      FGrayPoints.push_back(RScanPointDbl{0, pp.X, FPlaneYAverage, pp.Y, uint32_t(gv)});
    }
}

void TQsMarkCreatorByOrtho::EdgePoints() {
  // Without a spread of intensities near the centre there is no stretch and
  // no edge: the lines stay empty and the fit ends with 30401.
  if (FGrayPoints.empty() || FMaxShift == FMinShift)
    return;
  const double spread = double(FMax) - FMin, local = double(FMaxShift) - FMinShift;
  std::array<int64_t, 256> stretched;
  for (int32_t v = 0; v < 256; ++v)
    stretched[size_t(v)] = Round64((v / 255.0 * spread - FMinShift) * 255 / local);
  auto stretch = [&](int32_t v) { return stretched[size_t(v & 0xFF)]; };
  const double rMin2 = (FMarkSize / 10) * (FMarkSize / 10), rMax2 = (FMarkSize / 2) * (FMarkSize / 2);
  for (const RScanPointDbl &p : FGrayPoints) {
    const double r2 = (p.X - FCenter.X) * (p.X - FCenter.X) + (p.Z - FCenter.Y) * (p.Z - FCenter.Y);
    if (!(rMin2 < r2 && r2 < rMax2))
      continue;
    const TPoint c = PlaneToCell(p.X, p.Z);
    const int64_t t0 = stretch(int32_t(p.Clr));
    double s = 0;
    int32_t n = 0;
    for (int32_t j = -2; j <= 2; ++j)
      for (int32_t k = -2; k <= 2; ++k) {
        const uint32_t *w = Cell(c.X + k, c.Y + j);
        if (!w || *w == 0)
          continue;
        s += double(std::llabs(stretch(int32_t(*w & 0xFF)) - t0));
        ++n;
      }
    if (n > 0 && s / n > cEdgeContrast)
      FLines.push_back(p);
  }
}

void TQsMarkCreatorByOrtho::SplitLines() {
  if (FLines.empty())
    return;
  const TPoint cc = PlaneToCell(FCenter.X, FCenter.Y);
  if (!Cell(cc.X, cc.Y))
    return;
  for (int32_t line = 0; line < 2; ++line) {
    std::vector<double> angles;
    std::array<int32_t, 38> h1{}, h2{};
    for (const RScanPointDbl &p : FLines) {
      const TPoint c = PlaneToCell(p.X, p.Z);
      const double a = DirectionAngle(c.X, c.Y, cc.X, cc.Y);
      angles.push_back(a);
      ++h1[size_t(std::clamp(Round32(a / 10), 0, 37))];
      ++h2[size_t(std::clamp(Round32((a + 5) / 10), 0, 37))];
    }
    int32_t best = h1[0], bin = 0;
    bool second = false;
    for (int32_t b = 1; b <= 36; ++b) {
      if (h1[size_t(b)] > best) {
        best = h1[size_t(b)];
        bin = b;
        second = false;
      }
      if (h2[size_t(b)] > best) {
        best = h2[size_t(b)];
        bin = b;
        second = true;
      }
    }
    const double dir = 10.0 * bin - (second ? 5 : 0);
    double opp = dir + 180;
    if (opp > 360)
      opp -= 360;
    std::vector<RScanPointDbl> rest;
    for (size_t i = 0; i < FLines.size(); ++i) {
      if (std::fabs(angles[i] - dir) < 10 || std::fabs(angles[i] - opp) < 10)
        FLine[size_t(line)].push_back(FLines[i]);
      else
        rest.push_back(FLines[i]);
    }
    FLines.swap(rest);
  }
}

void TQsMarkCreatorByOrtho::IntersectLines() {
  if (FLine[0].empty() || FLine[1].empty()) {
    DoError(kErrMarkLine);
    return;
  }
  RLineParams params[2];
  for (size_t l = 0; l < 2; ++l) {
    std::vector<RScanPointDbl> pts = FLine[l];
    while (true) {
      std::vector<std::array<double, 3>> rows;
      for (const RScanPointDbl &p : pts)
        rows.push_back({p.X, 1.0, -p.Z});
      std::array<double, 2> kb{};
      // A line along z' has no slope: it cannot be fitted in this form.
      if (!SolveLeastSquares<2>(rows, kb)) {
        DoError(kErrMarkLine);
        return;
      }
      params[l] = RLineParams{kb[0], kb[1]};
      std::vector<double> d2;
      double m = 0;
      for (const RScanPointDbl &p : pts) {
        const double d = (kb[0] * p.X - p.Z + kb[1]);
        d2.push_back(d * d / (kb[0] * kb[0] + 1));
        m += d2.back();
      }
      m /= double(d2.size());
      if (!(m > 1e-6))
        break;
      std::vector<RScanPointDbl> kept;
      for (size_t i = 0; i < pts.size(); ++i)
        if (!(d2[i] > 3 * m))
          kept.push_back(pts[i]);
      if (kept.size() == pts.size())
        break;
      pts.swap(kept);
    }
  }
  FLine1Params = params[0];
  FLine2Params = params[1];
  const double k1 = params[0].K, b1 = params[0].B, k2 = params[1].K, b2 = params[1].B;
  // Perpendicular lines (k1 k2 = -1) meet at 90 degrees, not at an error.
  const double q = k1 * k2 + 1;
  const double angle = q == 0 ? 90.0 : std::atan((k1 - k2) / q) * 180 / std::numbers::pi;
  if (k1 == k2) {
    DoError(kErrMarkLine);
    return;
  }
  const double x = (b2 - b1) / (k1 - k2), z = x * k1 + b1;
  if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(angle)) {
    DoError(kErrMarkLine);
    return;
  }
  FMarkPlanePos = RPointDbl{x, z};
  const TPoint c = PlaneToCell(x, z), cc = PlaneToCell(FCenter.X, FCenter.Y);
  if (std::abs(int64_t(c.X) - cc.X) >= 10 || std::abs(int64_t(c.Y) - cc.Y) >= 10 || std::fabs(angle) <= 75 ||
      std::fabs(angle) >= 105) {
    DoError(kErrMarkLine);
    return;
  }
  FMark3DPos = PlaneToGeo(x, FPlaneYAverage, z);
}

void TQsMarkCreatorByOrtho::WeightedCenter() {
  // Without bright points there is no centre: say so rather than leave the
  // origin as the result and search from there.
  if (FWhitePointsPlane.empty()) {
    DoError(kErrMarkNoPoints);
    return;
  }
  const double limit = 0.6 * FMarkSize;
  bool firstPass = true;
  RPointDbl centre{0, 0};
  for (int32_t pass = 0; pass < cPhotoPasses; ++pass) {
    FWhitePointsFilter.clear();
    for (const RScanPointDbl &m : FPointsMark) {
      if (!(int64_t(m.Clr) > FAverage))
        continue;
      const RPoint3DDbl r = Rotate(RPoint3DDbl{m.X, m.Y, m.Z});
      if (!((r.Y - FPlaneYAverage) * (r.Y - FPlaneYAverage) < cPhotoLimit2))
        continue;
      if (!firstPass && std::hypot(r.X - centre.X, r.Z - centre.Y) > limit)
        continue;
      FWhitePointsFilter.push_back(RScanPointDbl{m.Number, r.X, r.Y, r.Z, m.Clr});
    }
    firstPass = false;
    if (FWhitePointsFilter.empty())
      break;
    double sw = 0, sx = 0, sz = 0;
    for (const RScanPointDbl &p : FWhitePointsFilter) {
      const double w = (double(p.Clr) - FMin) / (double(FMax) - FMin);
      sw += w;
      sx += w * p.X;
      sz += w * p.Z;
    }
    centre = RPointDbl{sx / sw, sz / sw};
    FMarkPlanePos = centre;
    int32_t far = 0;
    for (const RScanPointDbl &p : FWhitePointsFilter)
      if (std::hypot(p.X - centre.X, p.Z - centre.Y) > limit)
        ++far;
    if (far == 0)
      break;
  }
  // No bright point on the plane: no centre, rather than the origin.
  if (FWhitePointsFilter.empty()) {
    DoError(kErrMarkNoPoints);
    return;
  }
  FMark3DPos = PlaneToGeo(FMarkPlanePos.X, FPlaneYAverage, FMarkPlanePos.Y);
}

void TQsMarkCreatorByOrtho::SetPlanePos(const RPointDbl &aCenter, double aScale) {
  if (!(aScale > 0))
    return;
  const int32_t h = FOrtho->Height();
  const double x = (aCenter.X / aScale + FRt.Left) * FScaleFactor / 1000;
  const double z = (h - 1 - aCenter.Y / aScale + FRt.Bottom) * FScaleFactor / 1000;
  FMarkPlanePos = RPointDbl{x, z};
  FMark3DPos = PlaneToGeo(x, FPlaneYAverage, z);
}

void TQsMarkCreatorByOrtho::SaveBitMap(const std::string &aFileName) {
  const int32_t w = FOrtho->Width(), h = FOrtho->Height();
  if (w <= 0 || h <= 0)
    return;
  constexpr int32_t zoom = 5;
  TBMPMem bmp;
  bmp.CreateBMP(aFileName, w * zoom, h * zoom, 0, 24);
  if (bmp.ErrorCode() != 0)
    return;
  auto put = [&](int32_t x, int32_t y, uint32_t c) {
    if (x < 0 || y < 0 || x >= w * zoom || y >= h * zoom)
      return;
    uint8_t *px = bmp.GetScanLine(y) + size_t(x) * 3;
    // Cells keep red in the low byte; BMP pixels are blue, green, red.
    px[0] = uint8_t(c >> 16);
    px[1] = uint8_t(c >> 8);
    px[2] = uint8_t(c);
  };
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      for (int32_t j = 0; j < zoom; ++j)
        for (int32_t k = 0; k < zoom; ++k)
          put(c * zoom + k, r * zoom + j, *Cell(c, r));
  constexpr uint32_t lime = 0x00FF00;
  for (const RLineParams &l : {FLine1Params, FLine2Params}) {
    const double x0 = FMarkPlanePos.X - FMarkSize / 2, x1 = FMarkPlanePos.X + FMarkSize / 2;
    const int32_t steps = std::max(1, Round32((x1 - x0) * 1000 / FScaleFactor * zoom * 2));
    for (int32_t i = 0; i <= steps; ++i) {
      const double x = x0 + (x1 - x0) * i / steps;
      const TPoint c = PlaneToCell(x, l.K * x + l.B);
      put(c.X * zoom + zoom / 2, c.Y * zoom + zoom / 2, lime);
    }
  }
  bmp.SaveBMPFile(aFileName);
}

void InstallPointsMarkCreator(TQsMarkFilterCatalog *aMarkFilters) {
  SetMarkCreatorMaker([aMarkFilters](TScanPointsCatalogKeeper *aPointsCatalogs) {
    auto fit = std::make_unique<TQsMarkCreatorByOrtho>();
    fit->SetPointsCatalog(aPointsCatalogs);
    fit->SetMarkFilters(aMarkFilters);
    return std::unique_ptr<TQsMarkCreatorCustom>(std::move(fit));
  });
}
