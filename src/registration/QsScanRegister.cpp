/*
 * Levels a scan by a plane through its marks, or registers one scan onto another from marks
 * sharing an ID, and reports the residuals. TQsPlaneParamsCalculator fits a plane to the used
 * marks and turns its coefficients into two angles. TQsScanRegister::Calculate clears the old
 * result and, by algorithm number, either levels through that calculator or pairs the base and
 * registered marks. It then fits a turn about the vertical or a rotation with a fixed scale, sets
 * the shift from the mean, and computes per-pair residuals and their root mean square. Errors go
 * through DoError, which stores the code and fires the error event; each run starts with
 * DoError(0), which fires it with 0.
 */
#include "registration/QsScanRegister.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/vrxLeastSquares.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kDegToRad = kPi / 180.0;

// m is read as three rows of four: m[0..3], m[4..7] and m[8..11], with the last entry of each row
// the shift.
RPoint3DDbl Apply(const TTransformMatrix &m, const RPoint3DDbl &p) {
  return {m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3], m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7],
          m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11]};
}

RPoint3DDbl Pos(const RQsMark3D &m) { return {m.X, m.Y, m.Z}; }

// x of a*x (+ b*y (+ c*z)) = 1 by least squares over the points.
bool FitPlane(const std::vector<RPoint3DDbl> &aPoints, int32_t aUnknowns, double *aX) {
  TMatrix A, L, X;
  const int32_t n = static_cast<int32_t>(aPoints.size());
  A.CreateMatrix(aUnknowns, n);
  L.CreateMatrix(1, n);
  for (int32_t i = 0; i < n; ++i) {
    const RPoint3DDbl &p = aPoints[static_cast<size_t>(i)];
    const double v[3] = {p.X, p.Y, p.Z};
    for (int32_t k = 0; k < aUnknowns; ++k)
      A.SetValue(i, k, v[k]);
    L.SetValue(i, 0, -1.0);
  }
  TLeastSquares ls;
  ls.SetMatrixA(&A);
  ls.SetMatrixL(&L);
  ls.SetMatrixX(&X);
  ls.Calculate(false);
  if (ls.ErrorCode() != 0 || X.Height() < aUnknowns)
    return false;
  for (int32_t k = 0; k < aUnknowns; ++k) {
    aX[k] = X.GetValue(k, 0);
    if (!std::isfinite(aX[k]))
      return false;
  }
  return true;
}

} // namespace

// ---------------------------------------------------------------- plane

void TQsPlaneParamsCalculator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// Gathers the transformed positions of the used marks even when no angles are asked for, so Points
// is filled for any mode.
void TQsPlaneParamsCalculator::CalculatePlaneParams() {
  DoError(0);
  FPoints.clear();
  if (FMarkCatalog)
    for (int32_t i = 0; i < FMarkCatalog->Count(); ++i)
      if (FMarkCatalog->GetMark(i)->UseMark)
        FPoints.push_back(Pos(FMarkCatalog->GetMarkTransform(i)));
  if (FCalculateAngles != 1 && FCalculateAngles != 2)
    return;
  // A plane needs at least three points.
  if (FPoints.size() < 3) {
    DoError(kErrNotEnoughPoints);
    return;
  }
  double x[3] = {0, 0, 0};
  if (!FitPlane(FPoints, FCalculateAngles == 1 ? 2 : 3, x)) {
    DoError(kErrPlaneParams);
    return;
  }
  const double a = x[0], b = x[1], c = x[2];
  // The direction of the plane's trace in plan; a plane with a vertical
  // normal (a = b = 0) has none, and turns by 0 about the vertical.
  double theta = 0.0;
  // With a = 1 and b = 1, theta is 45°, so AngleA is -45.
  if (b != 0.0)
    theta = std::atan(a / b);
  else if (a != 0.0)
    theta = a > 0 ? kPi / 2 : -kPi / 2;
  FAngleA = -theta * kRadToDeg;
  // Mode 1 finds only the turn about the vertical.
  if (FCalculateAngles == 1) {
    FAngleO = 0.0;
    return;
  }
  // atan(sin(theta) * c / a), written so that it holds for a = 0 as well.
  const double r = std::sqrt(a * a + b * b);
  // As a tends to 0, sin(theta) / a tends to 1 / b, so the value becomes c / b, written as ±c / r.
  // With a = b = 0 the plane is vertical-normal and the angle is ±90 by the sign of c.
  if (r == 0.0)
    FAngleO = c == 0.0 ? 0.0 : (c > 0 ? 90.0 : -90.0);
  else if (a != 0.0)
    FAngleO = std::atan(std::sin(theta) * c / a) * kRadToDeg;
  else
    FAngleO = std::atan((b > 0 ? c : -c) / r) * kRadToDeg;
}

// ---------------------------------------------------------------- register

void TQsScanRegister::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsScanRegister::SetBaseScanNumber(int32_t aValue) {
  FBaseScanNumber = aValue;
  Fire(FOnChangeBaseScan, aValue);
}

RMarkDelta TQsScanRegister::MarkDelta(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= MarkCount())
    throw std::out_of_range("mark residual out of range");
  return FDelta[static_cast<size_t>(aNumber)];
}

// -1 names FGeoCatalog. Other numbers index FMarksCatalogs and give null when it is absent or the
// number is out of range.
TQsMarkCatalog *TQsScanRegister::CatalogOf(int32_t aNumber) const {
  if (aNumber == -1)
    return FGeoCatalog;
  if (!FMarksCatalogs || aNumber < 0 || aNumber >= FMarksCatalogs->Count())
    return nullptr;
  return FMarksCatalogs->GetMarkCatalog(aNumber);
}

// Resets every result, setting the scale back to 1 and the matrix to a default TTransformMatrix.
void TQsScanRegister::ClearData() {
  FTransformMatrix = TTransformMatrix{};
  FDelta.clear();
  FAngles = RPoint3DDbl{};
  FAverageMarkBase = RPoint3DDbl{};
  FAverageMarkRegister = RPoint3DDbl{};
  FBaseMarks.clear();
  FRegisterMarks.clear();
  FMarkCnt = 0;
  FSKP = RPoint3DDbl{};
  FMaxDelta = RPoint3DDbl{};
  FMaxDeltaNum = RPoint3D{};
  FMaxDeltaNumber = 0;
  FScale = 1.0;
}

void TQsScanRegister::CalculateMatrix(double aA, double aW, double aK, double aDX, double aDY, double aDZ,
                                      double aM) {
  // All-zero angles and shifts give the default matrix whatever aM is. Angles are stored in
  // degrees in the order W, K, A.
  if (aA == 0.0 && aW == 0.0 && aK == 0.0 && aDX == 0.0 && aDY == 0.0 && aDZ == 0.0)
    FTransformMatrix = TTransformMatrix{};
  else
    PntTrsBuildMatrix(FTransformMatrix, aA, aW, aK, aDX, aDY, aDZ, aM);
  FAngles = RPoint3DDbl{aW * kRadToDeg, aK * kRadToDeg, aA * kRadToDeg};
  FScale = aM;
}

// Algorithms 0 and 1 level with plane mode 1 or 2. Algorithms 2 and 3 pair the marks and fit a
// vertical turn or a rotation with scale, and residuals only follow a fit without error. Any other
// number leaves the cleared result.
void TQsScanRegister::Calculate() {
  DoError(0);
  ClearData();
  switch (FAlgorithmNumber) {
  case 0:
  case 1:
    CalculatePlane(FAlgorithmNumber + 1);
    break;
  case 2:
    MakePairs();
    CalculateRotationZ();
    if (FErrorCode == 0)
      CalculateDelta();
    break;
  case 3:
    MakePairs();
    CalculateSimilarity();
    if (FErrorCode == 0)
      CalculateDelta();
    break;
  default:
    break;
  }
}

// Pairs each identified mark of the registered catalog with the base mark of the same ID, in the
// registered catalog's order, and sums both sides for the centroids. The same scan, or -1 as the
// registered scan, gives no pairs, so the fits then report too few points.
void TQsScanRegister::MakePairs() {
  if (FBaseScanNumber == FRegisterScanNumber || FRegisterScanNumber == -1)
    return;
  TQsMarkCatalog *base = CatalogOf(FBaseScanNumber);
  TQsMarkCatalog *work = CatalogOf(FRegisterScanNumber);
  if (!base || !work || base->Count() == 0 || work->Count() == 0)
    return;
  RPoint3DDbl sb, sr;
  for (int32_t i = 0; i < work->Count(); ++i) {
    const int32_t id = work->GetMark(i)->ID;
    // Unidentified marks are no pair of anything.
    const int32_t b = id == -1 ? -1 : base->GetMarkNumber(id);
    if (b < 0)
      continue;
    const RQsMark3D bm = base->GetMarkTransform(b);
    const RQsMark3D rm = work->GetMarkTransform(i);
    FBaseMarks.push_back(bm);
    FRegisterMarks.push_back(rm);
    sb = {sb.X + bm.X, sb.Y + bm.Y, sb.Z + bm.Z};
    sr = {sr.X + rm.X, sr.Y + rm.Y, sr.Z + rm.Z};
  }
  FMarkCnt = static_cast<int32_t>(FBaseMarks.size());
  if (FMarkCnt > 0) {
    const double n = FMarkCnt;
    FAverageMarkBase = {sb.X / n, sb.Y / n, sb.Z / n};
    FAverageMarkRegister = {sr.X / n, sr.Y / n, sr.Z / n};
  }
}

// Sets the shift to the mean of base minus rotated registered positions, so the residuals of
// CalculateDelta average zero in each axis. The copy drops the old shift, so the rotation part
// must be built first.
void TQsScanRegister::SetMeanShift() {
  double s[3] = {0, 0, 0};
  TTransformMatrix r = FTransformMatrix;
  r[3] = r[7] = r[11] = 0;
  for (int32_t i = 0; i < FMarkCnt; ++i) {
    const RPoint3DDbl t = Apply(r, Pos(FRegisterMarks[static_cast<size_t>(i)]));
    const RQsMark3D &b = FBaseMarks[static_cast<size_t>(i)];
    s[0] += b.X - t.X;
    s[1] += b.Y - t.Y;
    s[2] += b.Z - t.Z;
  }
  FTransformMatrix[3] = s[0] / FMarkCnt;
  FTransformMatrix[7] = s[1] / FMarkCnt;
  FTransformMatrix[11] = s[2] / FMarkCnt;
}

// Levels the registered scan by the plane angles with their signs reversed. Its residuals are only
// in Y: the transformed heights of the used marks less their mean.
void TQsScanRegister::CalculatePlane(int32_t aAngles) {
  if (!FPlaneParamsCalculator) {
    DoError(kErrPlaneParams);
    return;
  }
  TQsMarkCatalog *work = CatalogOf(FRegisterScanNumber);
  FPlaneParamsCalculator->SetMarkCatalog(work);
  FPlaneParamsCalculator->SetCalculateAngles(aAngles);
  FPlaneParamsCalculator->CalculatePlaneParams();
  if (FPlaneParamsCalculator->ErrorCode() != 0) {
    // No plane: no levelling and no residuals to show.
    DoError(FPlaneParamsCalculator->ErrorCode());
    return;
  }
  const double a = -FPlaneParamsCalculator->AngleA() * kDegToRad;
  const double w = -FPlaneParamsCalculator->AngleO() * kDegToRad;
  // A plane already level gives the identity, not "no transform".
  PntTrsBuildMatrix(FTransformMatrix, a, w, 0, 0, 0, 0, 1.0);
  FAngles = RPoint3DDbl{w * kRadToDeg, 0.0, a * kRadToDeg};
  FScale = 1.0;

  std::vector<std::pair<int32_t, double>> ys;
  double mean = 0;
  for (int32_t i = 0; work && i < work->Count(); ++i) {
    if (!work->GetMark(i)->UseMark)
      continue;
    const RQsMark3D m = work->GetMarkTransform(i);
    const double y = Apply(FTransformMatrix, Pos(m)).Y;
    ys.emplace_back(m.ID, y);
    mean += y;
  }
  const int32_t a3 = static_cast<int32_t>(ys.size());
  mean /= a3;
  double ss = 0;
  for (int32_t i = 0; i < a3; ++i) {
    const double dy = ys[static_cast<size_t>(i)].second - mean;
    FDelta.push_back(RMarkDelta{ys[static_cast<size_t>(i)].first, 0.0, dy, 0.0});
    ss += dy * dy;
    // Keeps the signed residual of largest magnitude and its index among the used marks.
    if (i == 0 || std::fabs(dy) > std::fabs(FMaxDelta.Y)) {
      FMaxDelta.Y = dy;
      FMaxDeltaNum.Y = i;
      FMaxDeltaNumber = i;
    }
  }
  // The plane takes 3 of the 3a coordinates; fewer than 3 marks never get here.
  FSKP = RPoint3DDbl{0.0, 3 * a3 > 6 ? std::sqrt(ss / (3 * a3 - 6)) : 0.0, 0.0};
}

std::vector<RPoint3DDbl> TQsScanRegister::Centred(const std::vector<RQsMark3D> &aMarks, const RPoint3DDbl &aCentre,
                                                  bool aWithZ) const {
  return PntTrsCentred(
      static_cast<int32_t>(aMarks.size()), [&](int32_t i) -> const RQsMark3D & { return aMarks[static_cast<size_t>(i)]; },
      aCentre, aWithZ);
}

// Fits the turn on centred plan coordinates, then builds a pure rotation and sets the shift by
// SetMeanShift.
void TQsScanRegister::CalculateRotationZ() {
  if (FMarkCnt < 3) {
    DoError(kErrNotEnoughPoints);
    return;
  }
  double k = 0;
  if (!FSolver.TurnAboutVertical(Centred(FBaseMarks, FAverageMarkBase, false),
                                 Centred(FRegisterMarks, FAverageMarkRegister, false),
                                 TLeastSquaresAlgorithm::lsaInvert, k)) {
    DoError(kErrIllConditioned);
    return;
  }
  FAngles = RPoint3DDbl{0, 0, k * kRadToDeg};
  PntTrsBuildMatrix(FTransformMatrix, k, 0, 0, 0, 0, 0, 1.0);
  SetMeanShift();
}

// The scale is estimated apart from the rotation. Ratios |reg'| / |base'| of 0.5 and 0.5 sum to 1
// over 2 pairs, giving u = 2, which brings points half as far from their centroid out to the
// base's spread.
void TQsScanRegister::CalculateSimilarity() {
  if (FMarkCnt < 3) {
    DoError(kErrNotEnoughPoints);
    return;
  }
  const std::vector<RPoint3DDbl> base = Centred(FBaseMarks, FAverageMarkBase, true);
  const std::vector<RPoint3DDbl> reg = Centred(FRegisterMarks, FAverageMarkRegister, true);
  double u = 1.0;
  if (FCalculateScale) {
    // n / sum(|reg'| / |base'|); a pair at the centroid says nothing of the scale.
    double sum = 0;
    int32_t used = 0;
    for (int32_t i = 0; i < FMarkCnt; ++i) {
      const RPoint3DDbl &b = base[static_cast<size_t>(i)], &r = reg[static_cast<size_t>(i)];
      const double lb = std::sqrt(b.X * b.X + b.Y * b.Y + b.Z * b.Z);
      if (lb == 0.0)
        continue;
      sum += std::sqrt(r.X * r.X + r.Y * r.Y + r.Z * r.Z) / lb;
      ++used;
    }
    if (sum > 0)
      u = used / sum;
  }
  TPntTrsRotationSolver::TFit fit;
  if (!FSolver.InitialAngles(base, reg, TLeastSquaresAlgorithm::lsaInvert, false, fit)) {
    DoError(kErrIllConditioned);
    ClearData();
    return;
  }
  // The fixed scale goes into the start values, and CalcScale off keeps it through the iteration.
  fit.M = u;
  TPntTrsRotationSolver::TOptions opt;
  opt.CalcScale = false;
  opt.ScaleInDesign = false;
  opt.MaxIterations = 100;
  opt.FailAtMax = true;
  opt.Accuracy = 1e-6;
  opt.Algorithm = TLeastSquaresAlgorithm::lsaInvert;
  // Iterates to an accuracy of 1e-6 and fails after 100 iterations. A failure clears the results
  // but keeps the error code.
  if (!FSolver.Iterate(base, reg, opt, fit)) {
    DoError(kErrIllConditioned);
    ClearData();
    return;
  }
  FAngles = RPoint3DDbl{fit.W * kRadToDeg, fit.K * kRadToDeg, fit.A * kRadToDeg};
  FScale = u;
  PntTrsBuildMatrix(FTransformMatrix, fit.A, fit.W, fit.K, 0, 0, 0, u);
  SetMeanShift();
}

// Each residual is the base point minus the transformed registered point, tagged with the
// registered mark's ID. Per axis it keeps the signed residual of largest magnitude and its pair
// index, and FMaxDeltaNumber is the pair with the largest residual in any axis.
void TQsScanRegister::CalculateDelta() {
  if (FMarkCnt == 0)
    return;
  double ss[3] = {0, 0, 0};
  double maxv[3] = {0, 0, 0};
  int32_t maxn[3] = {0, 0, 0};
  double best = -1.0;
  for (int32_t i = 0; i < FMarkCnt; ++i) {
    const RQsMark3D &b = FBaseMarks[static_cast<size_t>(i)];
    const RPoint3DDbl t = Apply(FTransformMatrix, Pos(FRegisterMarks[static_cast<size_t>(i)]));
    const double d[3] = {b.X - t.X, b.Y - t.Y, b.Z - t.Z};
    FDelta.push_back(RMarkDelta{FRegisterMarks[static_cast<size_t>(i)].ID, d[0], d[1], d[2]});
    for (int c = 0; c < 3; ++c) {
      ss[c] += d[c] * d[c];
      if (std::fabs(d[c]) > std::fabs(maxv[c])) {
        maxv[c] = d[c];
        maxn[c] = i;
      }
      if (std::fabs(d[c]) > best) {
        best = std::fabs(d[c]);
        FMaxDeltaNumber = i;
      }
    }
  }
  FMaxDelta = {maxv[0], maxv[1], maxv[2]};
  FMaxDeltaNum = {maxn[0], maxn[1], maxn[2]};
  // Three pairs leave 3 degrees of freedom; fewer never get here.
  const double dof = 3.0 * FMarkCnt - 6.0;
  // Root mean square per axis, over the degrees of freedom of all the pairs.
  FSKP = {std::sqrt(ss[0] / dof), std::sqrt(ss[1] / dof), std::sqrt(ss[2] / dof)};
}

// ---------------------------------------------------------------- mark mover

void TQsMarkMover::MoveMarks() {
  // Clears the bad-mark list, reports nothing moved with kNoMarksMoved as the only entry, and
  // fires full progress.
  FBadMarks.clear();
  FMarkMoved = false;
  FBadMarks.push_back(kNoMarksMoved);
  Fire(FOnProcChange, 100);
}
