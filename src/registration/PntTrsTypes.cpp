/*
 * Fits a spatial similarity (rotation, shift and optionally a scale) that maps scan points onto
 * equally named base points, and reads and writes the named point lists it works on. Calculate
 * clears the last result, pairs the lists by name (MakePairs fills FBaseMarks and FRegisterMarks
 * and their centroids), solves the rotation on centred pairs, derives the shift from the mean, and
 * can then compute residuals and their RMS and maxima. Algorithm 0 turns about the vertical only,
 * from a plane similarity. Algorithm 1 starts from a closed-form quaternion solution and refines
 * it by Gauss-Newton. TPntTrsRotationSolver reuses one least-squares object and three matrices for
 * every design it builds.
 */
#include "registration/PntTrsTypes.h"

#include "platform/Locale.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace {

using TMat3 = std::array<std::array<double, 3>, 3>;

// Plain 3 x 3 product: entry (i, j) is row i of a dotted with column j of b.
TMat3 Mul(const TMat3 &a, const TMat3 &b) {
  TMat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

// The matrix times the point as a column vector.
RPoint3DDbl Apply(const TMat3 &m, const RPoint3DDbl &p) {
  return {m[0][0] * p.X + m[0][1] * p.Y + m[0][2] * p.Z, m[1][0] * p.X + m[1][1] * p.Y + m[1][2] * p.Z,
          m[2][0] * p.X + m[2][1] * p.Y + m[2][2] * p.Z};
}

// The three elementary turns and their derivatives.
TMat3 RotZ(double a) { return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }
// The D variants differentiate each entry of the matching turn by its angle; Iterate combines them
// with the other two undifferentiated factors to get one Jacobian column per angle.
TMat3 RotX(double w) { return {{{1, 0, 0}, {0, std::cos(w), -std::sin(w)}, {0, std::sin(w), std::cos(w)}}}; }
TMat3 RotY(double k) { return {{{std::cos(k), 0, std::sin(k)}, {0, 1, 0}, {-std::sin(k), 0, std::cos(k)}}}; }
TMat3 DRotZ(double a) { return {{{-std::sin(a), -std::cos(a), 0}, {std::cos(a), -std::sin(a), 0}, {0, 0, 0}}}; }
TMat3 DRotX(double w) { return {{{0, 0, 0}, {0, -std::sin(w), -std::cos(w)}, {0, std::cos(w), -std::sin(w)}}}; }
TMat3 DRotY(double k) { return {{{-std::sin(k), 0, std::cos(k)}, {0, 0, 0}, {-std::cos(k), 0, -std::sin(k)}}}; }

// Euclidean length of three consecutive values, used on the rows of the affine fit in
// InitialAngles.
double Norm3(const double *aRow) { return std::sqrt(aRow[0] * aRow[0] + aRow[1] * aRow[1] + aRow[2] * aRow[2]); }

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;
// Cap on the Gauss-Newton steps of algorithm 1; with FailAtMax set, reaching it is an error.
constexpr int32_t kMaxIterations = 1000;

bool Finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

using TMat4 = std::array<std::array<double, 4>, 4>;

// Eigenvalues (descending) and eigenvectors (columns of aVectors, in the
// same order) of a symmetric 4 x 4 matrix by cyclic Jacobi rotations.
void SymmetricEigen4(TMat4 a, std::array<double, 4> &aValues, TMat4 &aVectors) {
  // v collects the product of all rotations; starting from the identity, its columns end up as the
  // eigenvectors.
  TMat4 v{};
  for (int i = 0; i < 4; ++i)
    v[i][i] = 1.0;
  // At most 64 sweeps. A sweep stops the loop once the off-diagonal squares fall below 1e-30 of
  // all squares; an all-zero matrix stops at once and keeps identity vectors.
  for (int sweep = 0; sweep < 64; ++sweep) {
    double off = 0, all = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        all += a[i][j] * a[i][j];
        if (i != j)
          off += a[i][j] * a[i][j];
      }
    if (off <= 1e-30 * all || off == 0.0)
      break;
    for (int p = 0; p < 3; ++p)
      for (int q = p + 1; q < 4; ++q) {
        if (a[p][q] == 0.0)
          continue;
        // t is the smaller root of t^2 + 2 theta t - 1 = 0, the tangent of the turn that zeroes
        // a[p][q], kept within 45 degrees; with a[p][p] == a[q][q], theta is 0, t is 1 and c = s =
        // 1/sqrt(2).
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // The matrix becomes J^T a J: this loop turns columns p and q, the next turns rows p and
        // q.
        for (int k = 0; k < 4; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        // The same turn accumulated into the eigenvector columns.
        for (int k = 0; k < 4; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  std::array<int, 4> order{0, 1, 2, 3};
  // Indices sorted by diagonal value, largest first, so column 0 of aVectors belongs to the
  // largest eigenvalue, as ClosedForm expects.
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] > a[y][y]; });
  for (int j = 0; j < 4; ++j) {
    aValues[size_t(j)] = a[order[size_t(j)]][order[size_t(j)]];
    for (int k = 0; k < 4; ++k)
      aVectors[k][j] = v[k][order[size_t(j)]];
  }
}

// Reads one real after white space; the text must not run into the next token.
bool ReadReal(const char *&p, const char *end, double &aValue) {
  // from_chars neither skips blanks nor takes a leading '+', so both are stepped over here first.
  while (p < end && (*p == ' ' || *p == '\t'))
    ++p;
  if (p < end && *p == '+')
    ++p;
  auto r = std::from_chars(p, end, aValue, std::chars_format::general);
  // Infinities and NaN are refused as well as unparsable text.
  if (r.ec != std::errc() || !std::isfinite(aValue))
    return false;
  p = r.ptr;
  // The number must end at a blank, a tab or the line end: "1.5x" fails, "1.5 2" leaves p on the
  // blank.
  return p == end || *p == ' ' || *p == '\t';
}

} // namespace

// ---------------------------------------------------------------- point lists

std::string PntTrsRealText(double aValue) { return platform::FloatToStrExponent(aValue); }

// A point added by name and coordinates is always marked in use.
void TPntTrsBasePoints::AddPoint(const std::string &aName, double aX, double aY, double aZ) {
  FPoints.push_back(RBasePoint{aName, aX, aY, aZ, true});
}

// Erasing moves every later point down one index, so stored indices past it shift.
void TPntTrsBasePoints::DeletePoint(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  FPoints.erase(FPoints.begin() + aNumber);
}

// Linear scan; with duplicate names the lowest index is returned.
int32_t TPntTrsBasePoints::GetPointNumberByName(const std::string &aName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FPoints[static_cast<size_t>(i)].Name == aName)
      return i;
  return -1;
}

// After this MakePairs pairs nothing until marks are set again through Point.
void TPntTrsBasePoints::ClearUseMark() {
  for (RBasePoint &p : FPoints)
    p.UsePoint = false;
}

int32_t TPntTrsBasePoints::CountUsed() const {
  int32_t n = 0;
  for (const RBasePoint &p : FPoints)
    n += p.UsePoint ? 1 : 0;
  return n;
}

// The pointer aims into the vector and dangles after any call that adds, deletes, clears or
// rereads points.
PBasePoint TPntTrsBasePoints::Point(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("point index out of range");
  return &FPoints[static_cast<size_t>(aNumber)];
}

const RBasePoint &TPntTrsBasePoints::At(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("point index out of range");
  return FPoints[static_cast<size_t>(aNumber)];
}

// Binary mode keeps the "\r\n" endings byte for byte; the use marks are not written, and
// ReadPoints marks every point in use.
bool TPntTrsBasePoints::WritePoints() {
  std::ofstream f(FFileName, std::ios::binary | std::ios::trunc);
  if (!f)
    return false;
  for (const RBasePoint &p : FPoints)
    f << p.Name << '\t' << PntTrsRealText(p.X) << '\t' << PntTrsRealText(p.Y) << '\t' << PntTrsRealText(p.Z)
      << "\r\n";
  f.flush();
  return static_cast<bool>(f);
}

// The list is emptied before the file is opened, so a failed open leaves it empty.
bool TPntTrsBasePoints::ReadPoints() {
  FPoints.clear();
  std::ifstream f(FFileName, std::ios::binary);
  if (!f)
    return false;
  std::string line;
  while (std::getline(f, line)) {
    // getline splits at '\n'; the '\r' left by the CRLF endings WritePoints writes is dropped
    // here.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // The name is the text before the first blank or tab; a line starting with a blank gives an
    // empty name.
    const size_t cut = line.find_first_of(" \t");
    if (cut == std::string::npos)
      continue;
    RBasePoint p;
    p.Name = line.substr(0, cut);
    p.UsePoint = true;
    const char *q = line.data() + cut;
    const char *end = line.data() + line.size();
    // Text after Z is not examined: "P1\t1\t2\t3\tnote" reads as P1 (1, 2, 3).
    if (!ReadReal(q, end, p.X) || !ReadReal(q, end, p.Y) || !ReadReal(q, end, p.Z))
      return false;
    FPoints.push_back(std::move(p));
  }
  return true;
}

// ---------------------------------------------------------------- the transform

void PntTrsBuildMatrix(TTransformMatrix &m, double aA, double aW, double aK, double aDX, double aDY,
                       double aDZ, double aM) {
  // Rows 0..2 hold M * Ry(K) * Rx(W) * Rz(A) with the shift in entries 3, 7 and 11; row 3 is (0,
  // 0, 0, 1). With all angles 0 and aM = 2 the rotation part is diag(2, 2, 2).
  const double cA = std::cos(aA), sA = std::sin(aA);
  const double cW = std::cos(aW), sW = std::sin(aW);
  const double cK = std::cos(aK), sK = std::sin(aK);
  m[0] = aM * (cA * cK + sA * sW * sK);
  m[1] = aM * (sK * cA * sW - cK * sA);
  m[2] = aM * sK * cW;
  m[3] = aDX;
  m[4] = aM * sA * cW;
  m[5] = aM * cA * cW;
  m[6] = -aM * sW;
  m[7] = aDY;
  m[8] = aM * (cK * sA * sW - cA * sK);
  m[9] = aM * (sA * sK + cK * cA * sW);
  m[10] = aM * cK * cW;
  m[11] = aDZ;
  m[12] = 0.0;
  m[13] = 0.0;
  m[14] = 0.0;
  m[15] = 1.0;
}

TPntTrsCalculator::TPntTrsCalculator() = default;

TPntTrsCalculator::~TPntTrsCalculator() = default;

// Calculate calls this with 0 as well, so the event also fires at the start of each calculation.
void TPntTrsCalculator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// FScale and the stored sines and cosines are left as they are; every other result is reset, and
// the mark lists must be empty before MakePairs appends to them.
void TPntTrsCalculator::ClearData() {
  FTransformMatrix = TTransformMatrix{};
  FAngles = RPoint3DDbl{};
  FAverageMarkBase = RPoint3DDbl{};
  FAverageMarkRegister = RPoint3DDbl{};
  FSKP = RPoint3DDbl{};
  FMaxDelta = RPoint3DDbl{};
  FMaxDeltaNum = RPoint3D{};
  FMaxDeltaAbs = 0.0;
  FMaxDeltaAbsNum = 0;
  FIterations = 0;
  FDelta.Clear();
  FBaseMarks.Clear();
  FRegisterMarks.Clear();
}

// Keeps the sines and cosines of the angles of the last matrix built here.
void TPntTrsCalculator::StoreSinCos(double aA, double aW, double aK) {
  FSA = std::sin(aA);
  FCA = std::cos(aA);
  FSW = std::sin(aW);
  FCW = std::cos(aW);
  FSK = std::sin(aK);
  FCK = std::cos(aK);
}

// When all six angles and shifts are 0 the matrix becomes all zeros, not the identity, whatever aM
// is.
void TPntTrsCalculator::CalculateMatrix(double aA, double aW, double aK, double aDX, double aDY, double aDZ,
                                        double aM) {
  if (aA == 0.0 && aW == 0.0 && aK == 0.0 && aDX == 0.0 && aDY == 0.0 && aDZ == 0.0) {
    FTransformMatrix = TTransformMatrix{};
  } else {
    StoreSinCos(aA, aW, aK);
    PntTrsBuildMatrix(FTransformMatrix, aA, aW, aK, aDX, aDY, aDZ, aM);
  }
  // Angles are stored in degrees with X holding W, Y holding K and Z holding A; aA = pi/2 gives Z
  // = 90.
  FAngles = RPoint3DDbl{aW * kRadToDeg, aK * kRadToDeg, aA * kRadToDeg};
  FScale = aM;
}

// Row 3 is not used, so there is no division by a homogeneous coordinate.
RPoint3DDbl TPntTrsCalculator::TransformPoint(const RPoint3DDbl &p) const {
  const TTransformMatrix &m = FTransformMatrix;
  return {m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3], m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7],
          m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11]};
}

void TPntTrsCalculator::Transform1() { TransformInto(FPoints1, FPointsOut); }

void TPntTrsCalculator::Transform2() { TransformInto(FPoints2, FPointsOut); }

// aTo is emptied first; names and use marks are copied from aFrom, only the coordinates change.
void TPntTrsCalculator::TransformInto(const TPntTrsBasePoints &aFrom, TPntTrsBasePoints &aTo) const {
  aTo.Clear();
  for (int32_t i = 0; i < aFrom.Count(); ++i) {
    RBasePoint p = aFrom.At(i);
    const RPoint3DDbl t = TransformPoint({p.X, p.Y, p.Z});
    p.X = t.X;
    p.Y = t.Y;
    p.Z = t.Z;
    aTo.AddPoint(p);
  }
}

void TPntTrsCalculator::MakePairs() {
  // The first scan point of each name answers.
  std::unordered_map<std::string, int32_t> first;
  // Filled from the back so that, for a name at indices 2 and 5, the entry ends as 2.
  first.reserve(static_cast<size_t>(FPoints2.Count()) * 2);
  for (int32_t j = FPoints2.Count() - 1; j >= 0; --j)
    first[FPoints2.At(j).Name] = j;
  RPoint3DDbl sb, sr;
  // A base point is skipped when unmarked, when no scan point has its name, or when that first
  // scan point is unmarked; two base points of one name both pair with that same scan point.
  for (int32_t i = 0; i < FPoints1.Count(); ++i) {
    const RBasePoint &b = FPoints1.At(i);
    if (!b.UsePoint)
      continue;
    auto it = first.find(b.Name);
    if (it == first.end())
      continue;
    const RBasePoint &r = FPoints2.At(it->second);
    if (!r.UsePoint)
      continue;
    FBaseMarks.AddPoint(b);
    FRegisterMarks.AddPoint(r);
    sb.X += b.X;
    sb.Y += b.Y;
    sb.Z += b.Z;
    sr.X += r.X;
    sr.Y += r.Y;
    sr.Z += r.Z;
  }
  // With no pairs the centroids keep the zeros ClearData set.
  const int32_t n = FBaseMarks.Count();
  if (n > 0) {
    FAverageMarkBase = {sb.X / n, sb.Y / n, sb.Z / n};
    FAverageMarkRegister = {sr.X / n, sr.Y / n, sr.Z / n};
  }
}

// Uses the scaled rotation already in the matrix; the mean of b - M R r equals base centroid minus
// M R times scan centroid. Callers have at least two pairs, so n is never 0 here.
void TPntTrsCalculator::SetMeanShift() {
  const int32_t n = FBaseMarks.Count();
  double sx = 0, sy = 0, sz = 0;
  const TTransformMatrix &m = FTransformMatrix;
  for (int32_t i = 0; i < n; ++i) {
    const RBasePoint &b = FBaseMarks.At(i);
    const RBasePoint &r = FRegisterMarks.At(i);
    sx += b.X - (m[0] * r.X + m[1] * r.Y + m[2] * r.Z);
    sy += b.Y - (m[4] * r.X + m[5] * r.Y + m[6] * r.Z);
    sz += b.Z - (m[8] * r.X + m[9] * r.Y + m[10] * r.Z);
  }
  FTransformMatrix[3] = sx / n;
  FTransformMatrix[7] = sy / n;
  FTransformMatrix[11] = sz / n;
}

std::vector<RPoint3DDbl> TPntTrsCalculator::Centred(TPntTrsBasePoints &aPoints, const RPoint3DDbl &aCentre,
                                                    bool aWithZ) const {
  return PntTrsCentred(
      aPoints.Count(), [&](int32_t i) -> const RBasePoint & { return aPoints.At(i); }, aCentre, aWithZ);
}

// Any algorithm number other than 0 or 1 runs no solution; with aCalcDelta, CalculateDelta then
// finds no pairs and sets kErrPntTrsPairs.
void TPntTrsCalculator::Calculate(bool aCalcDelta) {
  DoError(0);
  ClearData();
  if (FAlgorithmNumber == 0)
    CalculateAlgorithm0();
  else if (FAlgorithmNumber == 1)
    CalculateAlgorithm1();
  if (FErrorCode == 0 && aCalcDelta)
    CalculateDelta();
}

// Rotation about the vertical only: a plane similarity on the centred pairs.
void TPntTrsCalculator::CalculateAlgorithm0() {
  // Z is dropped from the centred pairs. Two pairs give 4 equations for 4 unknowns and use
  // lsaGauss; more pairs use lsaInvert.
  MakePairs();
  const int32_t n = FBaseMarks.Count();
  if (n < 2) {
    DoError(kErrPntTrsPairs);
    return;
  }
  double k = 0;
  if (!FSolver.TurnAboutVertical(Centred(FBaseMarks, FAverageMarkBase, false),
                                 Centred(FRegisterMarks, FAverageMarkRegister, false),
                                 n < 3 ? TLeastSquaresAlgorithm::lsaGauss : TLeastSquaresAlgorithm::lsaInvert, k)) {
    DoError(kErrPntTrsPairs);
    return;
  }
  // The turn goes into the A slot (Z of FAngles); W and K stay 0 and the scale is fixed at 1.
  FAngles = RPoint3DDbl{0, 0, k * kRadToDeg};
  StoreSinCos(k, 0, 0);
  PntTrsBuildMatrix(FTransformMatrix, k, 0, 0, 0, 0, 0, 1.0);
  FScale = 1.0;
  // The Z row of the matrix is (0, 0, 1), so the Z shift is the mean of base Z minus scan Z.
  SetMeanShift();
}

// Spatial similarity by Gauss-Newton from the angles of an affine fit.
void TPntTrsCalculator::CalculateAlgorithm1() {
  // Three pairs are the fewest that can fix a spatial rotation.
  MakePairs();
  const int32_t n = FBaseMarks.Count();
  if (n < 3) {
    DoError(kErrPntTrsPairs);
    return;
  }
  const std::vector<RPoint3DDbl> base = Centred(FBaseMarks, FAverageMarkBase, true);
  const std::vector<RPoint3DDbl> reg = Centred(FRegisterMarks, FAverageMarkRegister, true);
  // The iteration starts at the closed-form solution: from the angles of an
  // affine fit it could leave for a wrong turn beyond 90 degrees and a scale
  // of the wrong sign. A start that fixes no rotation, an iteration that
  // does not settle within its steps, or a scale that is not positive is a
  // failure, never a matrix.
  TPntTrsRotationSolver::TFit fit;
  if (!FSolver.ClosedForm(base, reg, FCalcScale, fit)) {
    DoError(kErrPntTrsPairs);
    return;
  }
  TPntTrsRotationSolver::TOptions opt;
  opt.CalcScale = FCalcScale;
  // The plain Jacobian: with the scale once more in its columns the steps
  // grow as the scale shrinks and overshoot below a scale of one half.
  opt.ScaleInDesign = false;
  opt.MaxIterations = kMaxIterations;
  opt.FailAtMax = true;
  opt.Accuracy = FAngleAccuracy;
  opt.Algorithm = TLeastSquaresAlgorithm::lsaGauss;
  // With the middle turn at 90 degrees the first and last turn share an axis
  // and the iteration's design has no solution; the closed form stands.
  const bool solved = std::cos(fit.W) < 1e-9 || FSolver.Iterate(base, reg, opt, fit);
  FIterations = fit.Iterations;
  // !(fit.M > 0.0) also rejects a NaN scale.
  if (!solved || !(fit.M > 0.0) || !std::isfinite(fit.M)) {
    DoError(kErrPntTrsPairs);
    return;
  }
  FAngles = RPoint3DDbl{fit.W * kRadToDeg, fit.K * kRadToDeg, fit.A * kRadToDeg};
  FScale = fit.M;
  StoreSinCos(fit.A, fit.W, fit.K);
  PntTrsBuildMatrix(FTransformMatrix, fit.A, fit.W, fit.K, 0, 0, 0, fit.M);
  SetMeanShift();
}

// ---------------------------------------------------------------- rotation solver

TPntTrsRotationSolver::TPntTrsRotationSolver() : FLS(std::make_unique<TLeastSquares>()) {
  FLS->SetMatrixA(&FMatrixA);
  FLS->SetMatrixL(&FMatrixL);
  FLS->SetMatrixX(&FMatrixX);
}

TPntTrsRotationSolver::~TPntTrsRotationSolver() = default;

// Success needs error code 0, at least one solution row per design column, and only finite values
// in FMatrixX.
bool TPntTrsRotationSolver::Solve(TLeastSquaresAlgorithm aAlgorithm) {
  FLS->SetAlgorithm(aAlgorithm);
  FLS->Calculate(false);
  if (FLS->ErrorCode() != 0 || FMatrixX.Height() < FMatrixA.Width())
    return false;
  for (int32_t i = 0; i < FMatrixX.Height(); ++i)
    if (!std::isfinite(FMatrixX.GetValue(i, 0)))
      return false;
  return true;
}

bool TPntTrsRotationSolver::PlaneSimilarity(const std::vector<RPoint3DDbl> &base,
                                            const std::vector<RPoint3DDbl> &reg, TLeastSquaresAlgorithm aAlgorithm,
                                            double &aA, double &aB) {
  const int32_t n = static_cast<int32_t>(base.size());
  // Two equations per pair and four unknowns a, b, tx, ty in that column order; the observations
  // go into FMatrixL negated, as in every design in this file.
  FMatrixA.CreateMatrix(4, 2 * n);
  FMatrixL.CreateMatrix(1, 2 * n);
  for (int32_t i = 0; i < n; ++i) {
    const RPoint3DDbl &b = base[static_cast<size_t>(i)];
    const RPoint3DDbl &r = reg[static_cast<size_t>(i)];
    double *a0 = FMatrixA.GetScanLine(2 * i);
    double *a1 = FMatrixA.GetScanLine(2 * i + 1);
    a0[0] = r.X;
    a0[1] = -r.Y;
    a0[2] = 1;
    a0[3] = 0;
    a1[0] = r.Y;
    a1[1] = r.X;
    a1[2] = 0;
    a1[3] = 1;
    FMatrixL.SetValue(2 * i, 0, -b.X);
    FMatrixL.SetValue(2 * i + 1, 0, -b.Y);
  }
  if (!Solve(aAlgorithm))
    return false;
  aA = FMatrixX.GetValue(0, 0);
  aB = FMatrixX.GetValue(1, 0);
  return true;
}

bool TPntTrsRotationSolver::TurnAboutVertical(const std::vector<RPoint3DDbl> &aBase,
                                              const std::vector<RPoint3DDbl> &aReg,
                                              TLeastSquaresAlgorithm aAlgorithm, double &aK) {
  double a = 0, b = 0;
  if (!PlaneSimilarity(aBase, aReg, aAlgorithm, a, b))
    return false;
  // len is the plan scale; a / len is the cosine of the turn and the sign of b picks its side. a =
  // 0, b = 2 gives +90 degrees; b = -2 gives -90.
  const double len = std::sqrt(a * a + b * b);
  if (!(len > 0.0))
    return false;
  aK = std::acos(std::clamp(a / len, -1.0, 1.0));
  if (b < 0)
    aK = -aK;
  return true;
}

// S and spread run over the shorter of the two lists; spread is the sum of squared scan lengths.
bool TPntTrsRotationSolver::ClosedForm(const std::vector<RPoint3DDbl> &base, const std::vector<RPoint3DDbl> &reg,
                                       bool aCalcScale, TFit &aFit) {
  aFit = TFit{};
  // S[a][b] = sum of reg'_a * base'_b; the rotation maximising
  // sum base' . R reg' is the unit quaternion of the largest eigenvalue of N.
  double S[3][3] = {};
  double spread = 0;
  for (size_t i = 0; i < base.size() && i < reg.size(); ++i) {
    const double r[3] = {reg[i].X, reg[i].Y, reg[i].Z}, b[3] = {base[i].X, base[i].Y, base[i].Z};
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c)
        S[a][c] += r[a] * b[c];
    spread += r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  }
  const TMat4 N = {{{S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0]},
                    {S[1][2] - S[2][1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2]},
                    {S[2][0] - S[0][2], S[0][1] + S[1][0], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1]},
                    {S[0][1] - S[1][0], S[2][0] + S[0][2], S[1][2] + S[2][1], -S[0][0] - S[1][1] + S[2][2]}}};
  // A non-finite entry would leave the eigen solution meaningless, so it fails early.
  for (const auto &row : N)
    for (double x : row)
      if (!std::isfinite(x))
        return false;
  std::array<double, 4> lambda{};
  TMat4 vec{};
  SymmetricEigen4(N, lambda, vec);
  // Scan points on one line turn freely about it: the largest eigenvalue is
  // then a double one (in one spot all are 0).
  double scale = 0;
  for (double l : lambda)
    scale = std::max(scale, std::fabs(l));
  // Needs spread, a positive largest eigenvalue, and a gap of more than 1e-9 of the largest
  // magnitude to the second one, or the rotation is not unique.
  if (!(spread > 0.0) || !(lambda[0] > 0.0) || lambda[0] - lambda[1] <= 1e-9 * scale)
    return false;
  // Column 0 of vec is the unit quaternion of the largest eigenvalue, and R is the rotation it
  // stands for.
  const double q0 = vec[0][0], qx = vec[1][0], qy = vec[2][0], qz = vec[3][0];
  const double R[3][3] = {{q0 * q0 + qx * qx - qy * qy - qz * qz, 2 * (qx * qy - q0 * qz), 2 * (qx * qz + q0 * qy)},
                          {2 * (qy * qx + q0 * qz), q0 * q0 - qx * qx + qy * qy - qz * qz, 2 * (qy * qz - q0 * qx)},
                          {2 * (qz * qx - q0 * qy), 2 * (qz * qy + q0 * qx), q0 * q0 - qx * qx - qy * qy + qz * qz}};
  // R = Ry(K) * Rx(W) * Rz(A): row 1 is (sA cW, cA cW, -sW), column 2 is
  // (sK cW, -sW, cK cW); W stays within [-90, 90] degrees.
  aFit.W = std::asin(std::clamp(-R[1][2], -1.0, 1.0));
  // Below 1e-12 cos W is treated as 0, where A and K cannot be told apart.
  if (std::cos(aFit.W) > 1e-12) {
    aFit.A = std::atan2(R[1][0], R[1][1]);
    aFit.K = std::atan2(R[0][2], R[2][2]);
  } else {
    // A and K turn about one axis: all of it goes to K.
    aFit.A = 0;
    aFit.K = std::atan2(-R[2][0], R[0][0]);
  }
  // The scale that minimises the squares for this rotation.
  aFit.M = aCalcScale ? lambda[0] / spread : 1.0;
  aFit.Iterations = 0;
  return true;
}

bool TPntTrsRotationSolver::InitialAngles(const std::vector<RPoint3DDbl> &base, const std::vector<RPoint3DDbl> &reg,
                                          TLeastSquaresAlgorithm aAlgorithm, bool aCalcScale, TFit &aFit) {
  aFit = TFit{};
  // Three pairs span only a plane, so the normal of that plane joins them
  // as a fourth pair (scaled like the pairs' spread); without it the affine
  // fit is singular and the iteration would start from 1 radian, from where
  // it can settle on a wrong turn.
  std::vector<RPoint3DDbl> fitBase = base, fitReg = reg;
  // The normal is the cross product of the first two points, rescaled to the mean length of the
  // three points; for coincident directions the length is 0 and the added pair is the origin.
  if (base.size() == 3) {
    auto normal = [](const std::vector<RPoint3DDbl> &v) {
      const RPoint3DDbl &a = v[0], &b = v[1];
      RPoint3DDbl c{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
      const double len = std::sqrt(c.X * c.X + c.Y * c.Y + c.Z * c.Z);
      double spread = 0;
      for (const RPoint3DDbl &p : v)
        spread += std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z) / 3;
      const double f = len > 0 ? spread / len : 0.0;
      return RPoint3DDbl{c.X * f, c.Y * f, c.Z * f};
    };
    fitBase.push_back(normal(base));
    fitReg.push_back(normal(reg));
  }
  const int32_t nf = static_cast<int32_t>(fitBase.size());
  // With four or more pairs the system is overdetermined, so lsaGauss is exchanged for lsaInvert.
  if (aAlgorithm == TLeastSquaresAlgorithm::lsaGauss && nf >= 4)
    aAlgorithm = TLeastSquaresAlgorithm::lsaInvert;
  // Nine unknowns, the entries of N row by row; each pair gives three rows, row c holding the base
  // coordinates in columns 3c..3c+2.
  FMatrixA.CreateMatrix(9, 3 * nf);
  FMatrixL.CreateMatrix(1, 3 * nf);
  for (int32_t i = 0; i < nf; ++i) {
    const RPoint3DDbl &b = fitBase[static_cast<size_t>(i)];
    const RPoint3DDbl &r = fitReg[static_cast<size_t>(i)];
    const double rr[3] = {r.X, r.Y, r.Z};
    for (int c = 0; c < 3; ++c) {
      double *row = FMatrixA.GetScanLine(3 * i + c);
      row[3 * c] = b.X;
      row[3 * c + 1] = b.Y;
      row[3 * c + 2] = b.Z;
      FMatrixL.SetValue(3 * i + c, 0, -rr[c]);
    }
  }
  if (!Solve(aAlgorithm))
    return false;
  double N[3][3];
  for (int i = 0; i < 9; ++i)
    N[i / 3][i % 3] = FMatrixX.GetValue(i, 0);
  const double n0 = Norm3(N[0]), n1 = Norm3(N[1]), n2 = Norm3(N[2]);
  // Guards the divisions below against zero.
  if (N[2][2] == 0.0 || n2 == 0.0 || n1 == 0.0)
    return false;
  aFit.K = std::atan(N[2][0] / N[2][2]);
  aFit.W = std::asin(std::clamp(-N[2][1] / n2, -1.0, 1.0));
  // The turn about the vertical from its sine and cosine together, so that
  // it starts in the right quadrant over the whole circle.
  aFit.A = std::cos(aFit.W) < 0 ? std::atan2(-N[0][1], -N[1][1]) : std::atan2(N[0][1], N[1][1]);
  if (aCalcScale)
    aFit.M = (n0 + n1 + n2) / 3.0;
  return true;
}

bool TPntTrsRotationSolver::Iterate(const std::vector<RPoint3DDbl> &base, const std::vector<RPoint3DDbl> &reg,
                                    const TOptions &aOpt, TFit &aFit) {
  const int32_t n = static_cast<int32_t>(base.size());
  // The unknowns are the corrections to A, W, K and, with CalcScale, M.
  const int32_t cols = aOpt.CalcScale ? 4 : 3;
  FMatrixA.CreateMatrix(cols, 3 * n);
  FMatrixL.CreateMatrix(1, 3 * n);
  // References: every correction lands directly in aFit, so on failure aFit holds the last values
  // reached.
  double &A = aFit.A, &W = aFit.W, &K = aFit.K, &M = aFit.M;
  for (aFit.Iterations = 1; aFit.Iterations <= aOpt.MaxIterations; ++aFit.Iterations) {
    const TMat3 rz = RotZ(A), rx = RotX(W), ry = RotY(K);
    const TMat3 r0 = Mul(ry, Mul(rx, rz));
    const TMat3 dA = Mul(ry, Mul(rx, DRotZ(A)));
    const TMat3 dW = Mul(ry, Mul(DRotX(W), rz));
    const TMat3 dK = Mul(DRotY(K), Mul(rx, rz));
    // With ScaleInDesign each column is once more times the scale; the
    // corrections shrink by it, the solution they lead to is the same.
    const double fa = aOpt.ScaleInDesign ? M * M : M;
    for (int32_t i = 0; i < n; ++i) {
      const RPoint3DDbl &b = base[static_cast<size_t>(i)];
      const RPoint3DDbl &r = reg[static_cast<size_t>(i)];
      const RPoint3DDbl p = Apply(r0, r);
      const RPoint3DDbl pa = Apply(dA, r), pw = Apply(dW, r), pk = Apply(dK, r);
      const double pv[3] = {p.X, p.Y, p.Z}, av[3] = {pa.X, pa.Y, pa.Z}, wv[3] = {pw.X, pw.Y, pw.Z},
                   kv[3] = {pk.X, pk.Y, pk.Z}, bv[3] = {b.X, b.Y, b.Z};
      for (int c = 0; c < 3; ++c) {
        double *row = FMatrixA.GetScanLine(3 * i + c);
        row[0] = fa * av[c];
        row[1] = fa * wv[c];
        row[2] = fa * kv[c];
        if (aOpt.CalcScale)
          row[3] = (aOpt.ScaleInDesign ? M : 1.0) * pv[c];
        // The residual base - M R reg, negated as in every design here.
        FMatrixL.SetValue(3 * i + c, 0, -(bv[c] - M * pv[c]));
      }
    }
    if (!Solve(aOpt.Algorithm))
      return false; // the geometry fixes no rotation (points on one line)
    const double da = FMatrixX.GetValue(0, 0), dw = FMatrixX.GetValue(1, 0), dk = FMatrixX.GetValue(2, 0);
    // With a scale its correction must settle too, or the scale of the
    // affine start (its inverse, in fact) would stand after one step.
    const double dm = aOpt.CalcScale ? FMatrixX.GetValue(3, 0) : 0.0;
    A += da;
    W += dw;
    K += dk;
    M += dm;
    if (!Finite(A, W, K) || !std::isfinite(M))
      return false;
    // Converged when both the angle step length and the scale step are below Accuracy.
    if (std::sqrt(da * da + dw * dw + dk * dk) < aOpt.Accuracy && std::fabs(dm) < aOpt.Accuracy)
      break;
    if (aFit.Iterations == aOpt.MaxIterations) {
      if (aOpt.FailAtMax)
        return false;
      break;
    }
  }
  // Caps the count at MaxIterations for a run that stopped at the limit.
  aFit.Iterations = std::min(aFit.Iterations, aOpt.MaxIterations);
  // One wrap by a full turn: A = 4 becomes 4 - 2 pi = -2.283, and A = -4 becomes 2.283.
  if (std::fabs(A) > kPi)
    A = (A > 0 ? 1.0 : -1.0) * (std::fabs(A) - 2 * kPi);
  return true;
}

// Residuals are base minus transformed scan point, one per pair, stored in FDelta under the base
// name.
void TPntTrsCalculator::CalculateDelta() {
  const int32_t n = FBaseMarks.Count();
  if (n == 0) {
    DoError(kErrPntTrsPairs);
    return;
  }
  double sum[3] = {0, 0, 0};
  double maxv[3] = {0, 0, 0};
  int32_t maxn[3] = {0, 0, 0};
  std::vector<std::array<double, 3>> d(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const RBasePoint &b = FBaseMarks.At(i);
    const RBasePoint &r = FRegisterMarks.At(i);
    const RPoint3DDbl t = TransformPoint({r.X, r.Y, r.Z});
    std::array<double, 3> &v = d[static_cast<size_t>(i)];
    v = {b.X - t.X, b.Y - t.Y, b.Z - t.Z};
    FDelta.AddPoint(b.Name, v[0], v[1], v[2]);
    for (int c = 0; c < 3; ++c) {
      sum[c] += v[c];
      // Strict comparison keeps the first pair when two components have equal size.
      if (std::fabs(v[c]) > std::fabs(maxv[c])) {
        maxv[c] = v[c];
        maxn[c] = i;
      }
    }
  }
  // RMS about the mean of each axis, dividing by n rather than n - 1.
  double skp[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const double mean = sum[c] / n;
    for (const auto &v : d)
      skp[c] += (v[c] - mean) * (v[c] - mean);
    skp[c] = std::sqrt(skp[c] / n);
  }
  FSKP = {skp[0], skp[1], skp[2]};
  FMaxDelta = {maxv[0], maxv[1], maxv[2]};
  FMaxDeltaNum = {maxn[0], maxn[1], maxn[2]};
  // Ties between axes keep the earlier axis.
  int axis = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(maxv[c]) > std::fabs(maxv[axis]))
      axis = c;
  FMaxDeltaAbs = std::fabs(maxv[axis]);
  // FMaxDeltaNum holds pair indices, whereas this one is the index in Points2 of the first scan
  // point with the pair's name, the same point MakePairs used.
  FMaxDeltaAbsNum = FPoints2.GetPointNumberByName(FBaseMarks.At(maxn[axis]).Name);
}
