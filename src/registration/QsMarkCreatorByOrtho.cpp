#include "registration/QsMarkCreatorByOrtho.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/vrxBMP.h"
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
constexpr double cEdgeContrast = 12.75;
constexpr int32_t cPhotoPasses = 1000;
// The least number of point spacings the correlation pattern spans.
constexpr double cPatternSpacings = 3.9;

uint32_t GreyWord(int32_t aGrey) {
  const uint32_t g = uint32_t(std::clamp(aGrey, 0, 255));
  return g | g << 8 | g << 16;
}

// Degrees between two directions, across 0 = 360 too: a boundary along the
// image's columns has points on both sides of 0.
double AngleApart(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

bool Finite(const RPoint3DDbl &p) { return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z); }

// The mean position of points (at least one).
RPoint3DDbl MeanPoint(const std::vector<RScanPointDbl> &aPoints) {
  double x = 0, y = 0, z = 0;
  for (const RScanPointDbl &p : aPoints) {
    x += p.X;
    y += p.Y;
    z += p.Z;
  }
  const double n = double(aPoints.size());
  return RPoint3DDbl{x / n, y / n, z / n};
}

// The eigenvector of the smallest eigenvalue of a symmetric 3 x 3 matrix
// (cyclic Jacobi rotations); false when it has no finite value.
bool SmallestEigenvector(std::array<double, 9> aM, RPoint3DDbl &aV) {
  std::array<double, 9> v{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int32_t sweep = 0; sweep < 50; ++sweep) {
    const double off = aM[1] * aM[1] + aM[2] * aM[2] + aM[5] * aM[5];
    if (!(off > 1e-300))
      break;
    for (const auto &[p, q] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
      const double apq = aM[size_t(p * 3 + q)];
      if (apq == 0)
        continue;
      const double theta = (aM[size_t(q * 3 + q)] - aM[size_t(p * 3 + p)]) / (2 * apq);
      const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
      const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
      for (int32_t k = 0; k < 3; ++k) { // columns p and q
        const double mkp = aM[size_t(k * 3 + p)], mkq = aM[size_t(k * 3 + q)];
        aM[size_t(k * 3 + p)] = c * mkp - sn * mkq;
        aM[size_t(k * 3 + q)] = sn * mkp + c * mkq;
      }
      for (int32_t k = 0; k < 3; ++k) { // rows p and q
        const double mpk = aM[size_t(p * 3 + k)], mqk = aM[size_t(q * 3 + k)];
        aM[size_t(p * 3 + k)] = c * mpk - sn * mqk;
        aM[size_t(q * 3 + k)] = sn * mpk + c * mqk;
      }
      for (int32_t k = 0; k < 3; ++k) {
        const double vkp = v[size_t(k * 3 + p)], vkq = v[size_t(k * 3 + q)];
        v[size_t(k * 3 + p)] = c * vkp - sn * vkq;
        v[size_t(k * 3 + q)] = sn * vkp + c * vkq;
      }
    }
  }
  int32_t m = 0;
  for (int32_t k = 1; k < 3; ++k)
    if (aM[size_t(k * 4)] < aM[size_t(m * 4)])
      m = k;
  aV = RPoint3DDbl{v[size_t(m)], v[size_t(3 + m)], v[size_t(6 + m)]};
  const double l = std::sqrt(aV.X * aV.X + aV.Y * aV.Y + aV.Z * aV.Z);
  if (!(l > 0) || !std::isfinite(l))
    return false;
  aV = RPoint3DDbl{aV.X / l, aV.Y / l, aV.Z / l};
  return true;
}

// The plane through the points with the least sum of squared distances:
// its unit normal and the points' centroid; false for fewer than three
// points or points on one line.
bool FitPlaneNormal(const std::vector<RScanPointDbl> &aPoints, RPoint3DDbl &aNormal, RPoint3DDbl &aCentroid) {
  if (aPoints.size() < 3)
    return false;
  const RPoint3DDbl m = MeanPoint(aPoints);
  const double mx = m.X, my = m.Y, mz = m.Z;
  std::array<double, 9> c{};
  for (const RScanPointDbl &p : aPoints) {
    const double d[3] = {p.X - mx, p.Y - my, p.Z - mz};
    for (size_t r = 0; r < 3; ++r)
      for (size_t k = 0; k < 3; ++k)
        c[r * 3 + k] += d[r] * d[k];
  }
  // Points on one line leave two eigenvalues near 0: no plane.
  const double trace = c[0] + c[4] + c[8];
  if (!(trace > 0) || !std::isfinite(trace))
    return false;
  // The sum of the products of eigenvalue pairs: 0 for points on one line.
  const double cross = c[0] * c[4] + c[0] * c[8] + c[4] * c[8] - c[1] * c[1] - c[2] * c[2] - c[5] * c[5];
  if (!(cross > 1e-12 * trace * trace) || !SmallestEigenvector(c, aNormal))
    return false;
  aCentroid = RPoint3DDbl{mx, my, mz};
  return true;
}

// The line through the points (x', z') with the least sum of squared
// perpendicular distances, in normal form; false for fewer than two
// distinct points.
bool FitLineNormal(const std::vector<RScanPointDbl> &aPoints, RLineParams &aLine) {
  if (aPoints.size() < 2)
    return false;
  double mx = 0, mz = 0;
  for (const RScanPointDbl &p : aPoints) {
    mx += p.X;
    mz += p.Z;
  }
  mx /= double(aPoints.size());
  mz /= double(aPoints.size());
  double sxx = 0, szz = 0, sxz = 0;
  for (const RScanPointDbl &p : aPoints) {
    sxx += (p.X - mx) * (p.X - mx);
    szz += (p.Z - mz) * (p.Z - mz);
    sxz += (p.X - mx) * (p.Z - mz);
  }
  if (!(sxx + szz > 0) || !std::isfinite(sxx + szz + sxz))
    return false;
  // Direction of the largest spread; the normal is across it.
  const double theta = 0.5 * std::atan2(2 * sxz, sxx - szz);
  aLine.NX = -std::sin(theta);
  aLine.NZ = std::cos(theta);
  aLine.D = aLine.NX * mx + aLine.NZ * mz;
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
  return RPoint3DDbl{FOrigin.X + aX * m[0] + aY * m[3] + aZ * m[6], FOrigin.Y + aX * m[1] + aY * m[4] + aZ * m[7],
                     FOrigin.Z + aX * m[2] + aY * m[5] + aZ * m[8]};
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
  FOrigin = aPoint;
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
        const int32_t code = FitCrossing();
        // The image is marked once the lines are chosen: the fits read it.
        MarkCell(FCenter.X, FCenter.Y, cMagenta);
        for (const RScanPointDbl &p : FLine[0])
          MarkCell(p.X, p.Z, cBlue);
        for (const RScanPointDbl &p : FLine[1])
          MarkCell(p.X, p.Z, cRed);
        if (code != 0)
          DoError(code);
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
    FScanPos = RPoint3DDbl{FScanPos.X - FOrigin.X, FScanPos.Y - FOrigin.Y, FScanPos.Z - FOrigin.Z};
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
    const RScanPointDbl s{0, p.X - FOrigin.X, p.Y - FOrigin.Y, p.Z - FOrigin.Z, MarkPointIntensity(aColor)};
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
  const RPoint3DDbl m = MeanPoint(FPointsMark);
  FMark3DPos = RPoint3DDbl{FOrigin.X + m.X, FOrigin.Y + m.Y, FOrigin.Z + m.Z};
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
  RPoint3DDbl n, c;
  for (int32_t pass = 0; pass < cPlaneFitPasses; ++pass) {
    if (!FitPlaneNormal(FWhitePointsPlane, n, c)) {
      DoError(kErrMarkLine);
      return;
    }
    // The plane's horizontal line becomes x' and its normal y'. The turns
    // depend only on the normal's direction, not on its sign or length.
    const double alpha = n.Y != 0 ? std::atan(n.X / n.Y) : (n.X != 0 ? std::numbers::pi / 2 : 0.0);
    const double h = n.X * std::sin(alpha) + n.Y * std::cos(alpha);
    const double beta = h != 0 ? -std::atan(n.Z / h) : -std::numbers::pi / 2;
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
  FPlaneParams = RPlaneParams{n.X, n.Y, n.Z, -(n.X * c.X + n.Y * c.Y + n.Z * c.Z)};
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
  FSpacing = std::isfinite(s) ? s / 1000 : 0.0;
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
  int32_t slot = TQsMarkFilterCatalog::GetMarkFilterNumberByImgSize(size);
  // A pattern must span a few point spacings to tell a crossing from an edge:
  // where the points lie 10 mm and more apart, the size rule alone picks one
  // two spacings wide, which matches anywhere along a boundary.
  if (FMarkFilters && FScaleFactor > 0)
    while (slot < int32_t(TQsMarkFilterNum::mfn12) && FMarkFilters->MarkFilter(slot).Loaded() &&
           FMarkFilters->MarkFilter(slot).Size() * FScaleFactor < cPatternSpacings * FSpacing * 1000)
      ++slot;
  if (!FMarkFilters || !FMarkFilters->MarkFilter(slot).Loaded() || FMarkFilters->MarkFilter(slot).FilterLength() < 2) {
    DoError(kErrMarkCenter);
    return;
  }
  const TQsMarkFilter &set = FMarkFilters->MarkFilter(slot);
  const int32_t n = set.Size(), rad = (n - 1) / 2;
  const int32_t W = FOrtho->Width(), H = FOrtho->Height();
  // Every turn of the set: with the first two alone (45 and 22.5 degrees) a
  // target hung square has no clear response.
  const int32_t patterns = set.FilterLength();
  TQsMarkWindowRule rule;
  rule.Fill = MarkWindowFill(n);
  rule.PatternCount = patterns;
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
  const TQsMarkWindowSet prepared(set, patterns);
  // Running sums of g and g^2 along each row, for windows without empty cells.
  std::vector<int64_t> rs(size_t(W + 1) * H, 0), rs2(size_t(W + 1) * H, 0);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const int64_t v = g[size_t(r) * W + c];
      rs[size_t(r) * (W + 1) + c + 1] = rs[size_t(r) * (W + 1) + c] + v;
      rs2[size_t(r) * (W + 1) + c + 1] = rs2[size_t(r) * (W + 1) + c] + v * v;
    }
  std::vector<const int64_t *> rowSum(static_cast<size_t>(n)), rowSum2(static_cast<size_t>(n));
  // Windows that respond, strongest first, as seeds of the line fits.
  struct TPeak {
    double Abs;
    int32_t Col, Row;
  };
  std::vector<TPeak> peaks;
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
      if (ok && std::fabs(resp) > cSeedResponse)
        peaks.push_back(TPeak{std::fabs(resp), c, r});
    }
  // The strongest first, the first in row order on ties; seeds closer than a
  // pattern's side or a tenth of the target to a stronger one are the same
  // place.
  std::stable_sort(peaks.begin(), peaks.end(), [](const TPeak &a, const TPeak &b) { return a.Abs > b.Abs; });
  FSeeds.clear();
  const double apart = std::max(double(n), FMarkSize / 10 * 1000 / FScaleFactor);
  for (const TPeak &p : peaks) {
    if (FSeeds.size() >= size_t(cMaxSeeds))
      break;
    bool near = false;
    for (const RPointDbl &q : FSeeds) {
      const TPoint c = PlaneToCell(q.X, q.Y);
      near |= std::hypot(double(c.X) - p.Col, double(c.Y) - p.Row) < apart;
    }
    if (!near)
      FSeeds.push_back(CellToPlane(p.Col, p.Row));
  }
  // The position the fit started from: a click, or a candidate of the
  // search, lies near the crossing even where the boundaries are spread so
  // wide over the points that no window responds clearly there.
  const RPoint3DDbl start = Rotate(RPoint3DDbl{FPoint.X - FOrigin.X, FPoint.Y - FOrigin.Y, FPoint.Z - FOrigin.Z});
  FSeeds.push_back(RPointDbl{start.X, start.Z});
  FCenter = FSeeds.front();
}

int32_t TQsMarkCreatorByOrtho::FitCrossing() {
  // Each seed in turn: the boundary lines around it, and, where they cross
  // farther from it than the correlation can be trusted to or a line shows
  // one arm only, the lines again around their crossing. A crossing spread over several points responds
  // weaker than a corner of the print, so the strongest window need not be
  // the centre; the lines' tests tell.
  int32_t code = kErrMarkLine;
  RPointDbl firstCenter = FSeeds.empty() ? RPointDbl{0, 0} : FSeeds.front();
  std::array<std::vector<RScanPointDbl>, 2> firstLines;
  bool first = true;
  for (const RPointDbl &seed : FSeeds) {
    RPointDbl centre = seed;
    for (int32_t pass = 0; pass <= cRecentres; ++pass) {
      FCenter = centre;
      for (auto *v : {&FGrayPoints, &FLines, &FLine[0], &FLine[1]})
        v->clear();
      GrayPoints();
      EdgePoints();
      SplitLines();
      bool far = false;
      code = IntersectLines(far);
      if (code == 0)
        return 0;
      if (first) {
        // A fit that fails shows the lines of its first try.
        firstLines = FLine;
        first = false;
      }
      if (!far)
        break;
      centre = FMarkPlanePos;
    }
  }
  FCenter = firstCenter;
  FLine = firstLines;
  return code;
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
    // Bins 0 and 36 are both the direction 0 (= 360) degrees.
    h1[36] += h1[0];
    h1[0] = 0;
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
      if (AngleApart(angles[i], dir) < 10 || AngleApart(angles[i], opp) < 10)
        FLine[size_t(line)].push_back(FLines[i]);
      else
        rest.push_back(FLines[i]);
    }
    FLines.swap(rest);
  }
}

int32_t TQsMarkCreatorByOrtho::IntersectLines(bool &aFar) {
  aFar = false;
  if (FLine[0].empty() || FLine[1].empty())
    return kErrMarkLine;
  RLineParams params[2];
  std::array<std::vector<RScanPointDbl>, 2> kept;
  for (size_t l = 0; l < 2; ++l) {
    std::vector<RScanPointDbl> &pts = kept[l];
    pts = FLine[l];
    while (true) {
      if (!FitLineNormal(pts, params[l]))
        return kErrMarkLine;
      const RLineParams &ln = params[l];
      std::vector<double> d2;
      double m = 0;
      for (const RScanPointDbl &p : pts) {
        const double d = ln.NX * p.X + ln.NZ * p.Z - ln.D;
        d2.push_back(d * d);
        m += d2.back();
      }
      m /= double(d2.size());
      if (!(m > 1e-6))
        break;
      std::vector<RScanPointDbl> inside;
      for (size_t i = 0; i < pts.size(); ++i)
        if (!(d2[i] > 3 * m))
          inside.push_back(pts[i]);
      if (inside.size() == pts.size())
        break;
      pts.swap(inside);
    }
  }
  FLine1Params = params[0];
  FLine2Params = params[1];
  const RLineParams &l1 = params[0], &l2 = params[1];
  // The angle between the lines, 0 to 90 degrees, from their normals.
  const double cosine = std::min(1.0, std::fabs(l1.NX * l2.NX + l1.NZ * l2.NZ));
  const double angle = std::acos(cosine) * 180 / std::numbers::pi;
  const double det = l1.NX * l2.NZ - l1.NZ * l2.NX;
  if (det == 0)
    return kErrMarkLine;
  const double x = (l1.D * l2.NZ - l2.D * l1.NZ) / det, z = (l1.NX * l2.D - l2.NX * l1.D) / det;
  if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(angle))
    return kErrMarkLine;
  FMarkPlanePos = RPointDbl{x, z};
  const TPoint c = PlaneToCell(x, z), cc = PlaneToCell(FCenter.X, FCenter.Y);
  if (angle <= 75)
    return kErrMarkLine;
  // Lines that cross far from the centre they were taken around: the fit
  // may try again around their crossing.
  if (std::abs(int64_t(c.X) - cc.X) >= 10 || std::abs(int64_t(c.Y) - cc.Y) >= 10) {
    aFar = true;
    return kErrMarkLine;
  }
  // Both boundaries of a ZF target run through its centre: each line has
  // edge points on both sides of the crossing. Where the print's edge meets
  // a boundary, or at a corner of the print, one of them ends there. Taken
  // around a centre off the crossing, the points of a boundary's far arm may
  // have been missed: the fit tries again around the crossing.
  for (size_t l = 0; l < 2; ++l) {
    const double dx = -params[l].NZ, dz = params[l].NX;
    size_t before = 0;
    for (const RScanPointDbl &p : kept[l])
      before += (p.X - x) * dx + (p.Z - z) * dz < 0;
    const size_t after = kept[l].size() - before;
    if (double(std::min(before, after)) < cArmShare * double(kept[l].size())) {
      aFar = true;
      return kErrMarkLine;
    }
  }
  if (!CentreSupported(l1, l2, x, z))
    return kErrMarkLine;
  FMark3DPos = PlaneToGeo(x, FPlaneYAverage, z);
  return 0;
}

bool TQsMarkCreatorByOrtho::CentreSupported(const RLineParams &aLine1, const RLineParams &aLine2, double aX,
                                            double aZ) const {
  return ZFCrossingSupported(FPointsFullPlane, aLine1, aLine2, RPointDbl{aX, aZ}, cSupportRadius * FMarkSize,
                             0.75 * FSpacing + 0.002, FAverage);
}

bool ZFCrossingSupported(const std::vector<RScanPointDbl> &aPoints, const RLineParams &aLine1,
                         const RLineParams &aLine2, const RPointDbl &aCross, double aRadius, double aBand,
                         int64_t aBrightAbove) {
  // A ZF target is bright in two opposite quarters between its boundaries
  // and dark in the other two. Lines fitted to other edges, or crossing off
  // the print, leave many points on the wrong side.
  const double r2max = aRadius * aRadius;
  std::array<int32_t, 4> brightIn{}, countIn{};
  for (const RScanPointDbl &p : aPoints) {
    const double dx = p.X - aCross.X, dz = p.Z - aCross.Y;
    if (dx * dx + dz * dz > r2max)
      continue;
    const double d1 = aLine1.NX * p.X + aLine1.NZ * p.Z - aLine1.D;
    const double d2 = aLine2.NX * p.X + aLine2.NZ * p.Z - aLine2.D;
    // Points in the blur of a boundary may show either side.
    if (std::fabs(d1) < aBand || std::fabs(d2) < aBand)
      continue;
    const size_t quarter = size_t(d1 > 0) * 2 + size_t(d2 > 0);
    ++countIn[quarter];
    brightIn[quarter] += int64_t(p.Clr) > aBrightAbove;
  }
  for (int32_t k : countIn)
    if (k < TQsMarkCreatorByOrtho::cSupportQuarterPoints)
      return false;
  // Quarters 0 and 3 lie opposite each other, as do 1 and 2.
  const int32_t n = countIn[0] + countIn[1] + countIn[2] + countIn[3];
  const int32_t even = brightIn[0] + brightIn[3] + (countIn[1] - brightIn[1]) + (countIn[2] - brightIn[2]);
  return double(std::max(even, n - even)) >= TQsMarkCreatorByOrtho::cSupportAgreement * n;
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
  // Each line over MarkSize, centred where it passes nearest the centre.
  for (const RLineParams &l : {FLine1Params, FLine2Params}) {
    const double off = l.NX * FMarkPlanePos.X + l.NZ * FMarkPlanePos.Y - l.D;
    const double fx = FMarkPlanePos.X - off * l.NX, fz = FMarkPlanePos.Y - off * l.NZ;
    const int32_t steps = std::max(1, Round32(FMarkSize * 1000 / FScaleFactor * zoom * 2));
    for (int32_t i = 0; i <= steps; ++i) {
      const double t = FMarkSize * (double(i) / steps - 0.5);
      const TPoint c = PlaneToCell(fx + t * l.NZ, fz - t * l.NX);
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
