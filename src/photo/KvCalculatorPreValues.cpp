/*
 * Finds starting elements of exterior orientation by direct space resection, with no initial
 * values. Measurements are reduced to the principal point, four points spread over the quadrants
 * are chosen, and each of the four triangles they form is solved in stages. Newton iteration on
 * the law of cosines gives the centre's distances to the vertices; these give candidate centres,
 * one foot of the perpendicular per vertex on each side of the triangle's plane. The angles then
 * come from the rotation carrying image rays onto object rays. The candidate whose projection of
 * all four points lies closest to the measurements wins; each step sets its own error code and Run
 * stops at the first failure.
 */
#include "photo/KvCalculatorPreValues.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxRound.h"

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
// Newton steps of the distances before a triangle counts as failed.
constexpr int32_t kMaxDistanceSteps = 100;

RPoint3DDbl Sub(const RPoint3DDbl &a, const RPoint3DDbl &b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
RPoint3DDbl Add(const RPoint3DDbl &a, const RPoint3DDbl &b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
RPoint3DDbl Scale(const RPoint3DDbl &a, double s) { return {a.X * s, a.Y * s, a.Z * s}; }
double Dot(const RPoint3DDbl &a, const RPoint3DDbl &b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
double Norm(const RPoint3DDbl &a) { return std::sqrt(Dot(a, a)); }
double Coord(const RPoint3DDbl &a, int k) { return k == 0 ? a.X : k == 1 ? a.Y : a.Z; }

RPoint3DDbl PointOf(const RBasePoint &p) { return {p.X, p.Y, p.Z}; }

// Solves a 3 x 3 system; false when it has no finite solution.
bool Solve3(const double aM[3][3], const double aR[3], double aX[3], bool aFull) {
  TMatrix m, r, x;
  m.CreateMatrix(3, 3);
  r.CreateMatrix(1, 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      m.SetValue(i, j, aM[i][j]);
    r.SetValue(i, 0, aR[i]);
  }
  if (aFull)
    x.GaussFull(m, r);
  else
    x.Gauss(m, r);
  if (x.ErrorCode() != 0 || x.Height() != 3)
    return false;
  for (int i = 0; i < 3; ++i) {
    aX[i] = x.GetValue(i, 0);
    if (!std::isfinite(aX[i]))
      return false;
  }
  return true;
}

} // namespace

TKvCalculatorPreValues::TKvCalculatorPreValues()
    : FElements(std::make_unique<TOrientationElements>()), FBasePoints(std::make_unique<TBasePoints>()),
      FCalcPoints(std::make_unique<TDefinePoints>()) {
  // Zero codes are filtered so they cannot clear a recorded error.
  auto report = [this](int32_t aCode) {
    if (aCode != 0)
      DoError(aCode);
  };
  FElements->SetOnError(report);
  FBasePoints->SetOnError(report);
  FCalcPoints->SetOnError(report);
  for (auto &p : FPairPoints)
    p = std::make_unique<TPairPoints>();
}

// Subscribers are dropped first so nothing the members report during destruction reaches them.
TKvCalculatorPreValues::~TKvCalculatorPreValues() {
  FOnError = nullptr;
  FOnIterationEnd = nullptr;
}

void TKvCalculatorPreValues::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvCalculatorPreValues::DoProcStart(int32_t aCode) {
  // Records the current phase before announcing it.
  FCurrentProcess = static_cast<uint16_t>(aCode);
  Fire(FOnProcStart, aCode);
}

void TKvCalculatorPreValues::StopProc() {
  FPause = false;
  FStopProc = true;
}

void TKvCalculatorPreValues::SetBasePoints(const TBasePoints &aPoints) { AssignRightHanded(*FBasePoints, aPoints); }

void TKvCalculatorPreValues::Run() {
  // Clears the previous code and announces the start.
  DoError(0);
  DoProcStart(KV_PHASE_START);
  try {
    // Image coordinates count from the picture's centre: without the
    // picture's size there is none.
    if (!FImage || !FDefinePoints || FImage->Resolution() <= 0 || FImage->Width() <= 0 || FImage->Height() <= 0) {
      DoError(KV_ERR_CALCULATION);
      return;
    }
    const bool left = FBasePoints->SystemOrientation() == TCoordinateSystemOrientation::csoLeft;
    const double res = FImage->Resolution();
    // Focus and principal point in reduced units, like the image coordinates.
    const double f = FElements->Focus() / res, xo = FElements->Xo() / res, yo = FElements->Yo() / res;
    if (!ReducePoints(xo, yo))
      return;
    if (PointsOnLine()) {
      DoError(KV_ERR_POINTS_ON_LINE);
      return;
    }
    // Each step has already set its error code when it returns false.
    if (!ChoosePoints() || !BuildPairs(f))
      return;
    if (!SolveDistances() || !SolveCentres())
      return;
    DoProcStart(KV_PHASE_ANGLES);
    if (!SolveAngles(f))
      return;
    DoProcStart(KV_PHASE_CHOICE);
    const int32_t winner = ChooseCandidate(f);
    if (winner < 0)
      return;
    const RPoint3DDbl &c = FCoordinates[static_cast<size_t>(winner)];
    const auto &a = FAngles[static_cast<size_t>(winner)];
    // Ys is negated back for a left-handed system; focus and principal point come back in pixel
    // units, unchanged.
    FElements->SetElements(c.X, left ? -c.Y : c.Y, c.Z, a[0], a[1], a[2], f * res, xo * res, yo * res);
    DoProcStart(KV_PHASE_END);
  } catch (...) {
    DoError(KV_ERR_CALCULATION);
  }
}

bool TKvCalculatorPreValues::ReducePoints(double aXo, double aYo) {
  FCalcPoints->Clear();
  for (auto &l : FSortedPoints)
    l.clear();
  const double w = FImage->Width(), h = FImage->Height(), res = FImage->Resolution();
  for (int32_t i = 0; i < FDefinePoints->Count(); ++i) {
    const RDefinePoint d = FDefinePoints->GetDefine(i);
    // Reduced to the raster centre with y pointing up, then shifted to the principal point.
    const double x = (d.Xi - (w - 1) / 2) / res - aXo;
    const double y = ((h - 1) / 2 - d.Yi) / res - aYo;
    FCalcPoints->DefinePoint(d.ID, x, y);
    // Quadrants are numbered clockwise from the upper left: 0 is x<0, y≥0; 1 is x≥0, y≥0; 2 is
    // x≥0, y<0; 3 is x<0, y<0. Points on an axis go to the non-negative side.
    const size_t q = x < 0 ? (y >= 0 ? 0 : 3) : (y >= 0 ? 1 : 2);
    FSortedPoints[q].push_back(RDefinePoint{d.ID, x, y});
  }
  return true;
}

bool TKvCalculatorPreValues::PointsOnLine() const {
  const int32_t n = FCalcPoints->Count();
  // Fewer than two points, or first two points that coincide, count as collinear.
  if (n < 2)
    return true;
  const RDefinePoint p0 = FCalcPoints->GetDefine(0), p1 = FCalcPoints->GetDefine(1);
  if (p0.Xi == p1.Xi && p0.Yi == p1.Yi)
    return true;
  // Vertical and horizontal lines are compared exactly, since LineSlopeIntercept is used only for
  // the other directions.
  const bool vertical = p0.Xi == p1.Xi, horizontal = p0.Yi == p1.Yi;
  double k = 0, b = 0;
  if (!vertical && !horizontal)
    LineSlopeIntercept(p0.Xi, p0.Yi, p1.Xi, p1.Yi, k, b);
  for (int32_t j = 2; j < n; ++j) {
    const RDefinePoint pj = FCalcPoints->GetDefine(j);
    if (vertical) {
      if (pj.Xi != p0.Xi)
        return false;
    } else if (horizontal) {
      if (pj.Yi != p0.Yi)
        return false;
    } else {
      double kj = 0, bj = 0;
      if (!LineSlopeIntercept(p0.Xi, p0.Yi, pj.Xi, pj.Yi, kj, bj))
        return false; // P0Pj vertical or horizontal
      // A point stays on the line unless both its slope and intercept through P0, rounded to
      // thousandths, differ from those of P0P1; slopes 0.5 and 0.5004 both round to 500.
      if (Round64(1000 * kj) != Round64(1000 * k) && Round64(1000 * bj) != Round64(1000 * b))
        return false;
    }
  }
  return true;
}

bool TKvCalculatorPreValues::ChoosePoints() {
  int32_t chosen = 0;
  // Takes the point farthest from the principal point in each non-empty quadrant, then fills up to
  // four with the farthest remaining anywhere. Example: points in three quadrants give three picks
  // plus the farthest leftover; fewer than four points in all is an error.
  auto takeFarthest = [&](std::vector<RDefinePoint> &aList) {
    size_t best = 0;
    for (size_t i = 1; i < aList.size(); ++i)
      if (aList[i].Xi * aList[i].Xi + aList[i].Yi * aList[i].Yi >
          aList[best].Xi * aList[best].Xi + aList[best].Yi * aList[best].Yi)
        best = i;
    // The pick is removed so it cannot be chosen twice.
    FFoundPoints[static_cast<size_t>(chosen++)] = aList[best];
    aList.erase(aList.begin() + static_cast<std::ptrdiff_t>(best));
  };
  for (auto &l : FSortedPoints)
    if (!l.empty() && chosen < 4)
      takeFarthest(l);
  while (chosen < 4) {
    std::vector<RDefinePoint> *bestList = nullptr;
    double bestR = -1;
    for (auto &l : FSortedPoints)
      for (const auto &p : l)
        if (p.Xi * p.Xi + p.Yi * p.Yi > bestR) {
          bestR = p.Xi * p.Xi + p.Yi * p.Yi;
          bestList = &l;
        }
    if (!bestList) {
      DoError(KV_ERR_CALCULATION);
      return false;
    }
    // The farthest of that list is the point just found (first of equals).
    takeFarthest(*bestList);
  }
  return true;
}

bool TKvCalculatorPreValues::BuildPairs(double aF) {
  // Each of the four triangles leaves out one found point; FPointsNumbers keeps each triangle's
  // vertices as found-point indices.
  static const int32_t kTriangles[4][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 0}, {3, 0, 1}};
  for (int32_t b = 0; b < 4; ++b) {
    auto &t = FPointsNumbers[static_cast<size_t>(b)];
    for (int k = 0; k < 3; ++k)
      t[static_cast<size_t>(k)] = kTriangles[b][k];
    RBasePoint pb[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t bi = FBasePoints->GetIndex(FFoundPoints[static_cast<size_t>(t[static_cast<size_t>(k)])].ID);
      if (bi < 0) {
        DoError(KV_ERR_CALCULATION);
        return false;
      }
      pb[k] = FBasePoints->GetPoint(bi);
    }
    if (pb[0].X == pb[1].X && pb[0].Y == pb[1].Y) {
      std::swap(t[0], t[2]);
      std::swap(pb[0], pb[2]);
    }
    // Distances start at 1 for the triangle's three points and 0 for the point left out.
    FPyramidDistances[static_cast<size_t>(b)].fill(0.0);
    for (int k = 0; k < 3; ++k)
      FPyramidDistances[static_cast<size_t>(b)][static_cast<size_t>(t[static_cast<size_t>(k)])] = 1.0;
    TPairPoints &pairs = *FPairPoints[static_cast<size_t>(b)];
    pairs.Clear();
    for (int k = 0; k < 3; ++k) {
      const int k2 = (k + 1) % 3;
      const RDefinePoint d1 = FFoundPoints[static_cast<size_t>(t[static_cast<size_t>(k)])];
      const RDefinePoint d2 = FFoundPoints[static_cast<size_t>(t[static_cast<size_t>(k2)])];
      RPairPoint pp;
      // Number is the vertex's place in the triangle, 0 to 2, which SolveDistances uses to index
      // its unknowns.
      pp.Point1 = RComplitePoint{pb[k], d1, k};
      pp.Point2 = RComplitePoint{pb[k2], d2, k2};
      pp.GeoDistance = Norm(Sub(PointOf(pb[k]), PointOf(pb[k2])));
      // g and h are the lengths of the image rays (x, y, f), and the law of cosines with the image
      // distance gives the cosine between the rays. Example: f 1 and points (1,0) and (0,0) give g
      // √2, h 1, distance 1, and cosine 1/√2, i.e. 45°.
      const double g = std::sqrt(d1.Xi * d1.Xi + d1.Yi * d1.Yi + aF * aF);
      const double h = std::sqrt(d2.Xi * d2.Xi + d2.Yi * d2.Yi + aF * aF);
      const double dd = std::hypot(d1.Xi - d2.Xi, d1.Yi - d2.Yi);
      pp.CosP1P2 = (g * g + h * h - dd * dd) / (2 * g * h);
      // Non-finite only when a ray has zero length: zero focus and a point at the principal point.
      if (!std::isfinite(pp.CosP1P2)) {
        DoError(KV_ERR_CALCULATION);
        return false;
      }
      pairs.AddPoint(pp);
    }
  }
  return true;
}

// Newton's method on d1² + d2² − 2·d1·d2·cos = S² for the three edges; the unknowns are the
// centre's distances to the vertices, all starting at 1. It stops once every step is within a
// tenth of FAccuracyCoordinates, or after kMaxDistanceSteps + 1 steps.
bool TKvCalculatorPreValues::SolveDistances() {
  const double bound = FAccuracyCoordinates / 10;
  bool any = false;
  for (int32_t b = 0; b < 4; ++b) {
    const auto &t = FPointsNumbers[static_cast<size_t>(b)];
    const TPairPoints &pairs = *FPairPoints[static_cast<size_t>(b)];
    double D[3] = {1, 1, 1};
    bool converged = false, failed = false;
    for (int32_t step = 1; step <= kMaxDistanceSteps + 1 && !failed; ++step) {
      double J[3][3] = {}, rhs[3] = {}, delta[3] = {};
      for (int a = 0; a < 3; ++a) {
        const RPairPoint pp = pairs.GetPairPoint(a);
        const int v1 = pp.Point1.Number, v2 = pp.Point2.Number;
        const double d1 = D[v1], d2 = D[v2], c = pp.CosP1P2;
        // Partial derivatives of the edge equation by its two distances; the third column of that
        // row stays zero.
        J[a][v1] = 2 * d1 - 2 * d2 * c;
        J[a][v2] = 2 * d2 - 2 * d1 * c;
        const double radicand = d1 * d1 + d2 * d2 - 2 * d1 * d2 * c;
        // With |cos| ≤ 1 the radicand is at least (|d1| − |d2|)², so it goes negative only for a
        // cosine outside that range.
        if (radicand < 0) {
          failed = true;
          break;
        }
        const double root = std::sqrt(radicand);
        rhs[a] = root * root - pp.GeoDistance * pp.GeoDistance;
      }
      if (failed || !Solve3(J, rhs, delta, false)) {
        failed = true;
        break;
      }
      for (int k = 0; k < 3; ++k)
        D[k] -= delta[k];
      if (std::fabs(delta[0]) <= bound && std::fabs(delta[1]) <= bound && std::fabs(delta[2]) <= bound) {
        converged = true;
        break;
      }
    }
    // Distances are kept even for a triangle that did not converge, but that triangle is flagged
    // and skipped later; at least one converged triangle is required.
    for (int k = 0; k < 3; ++k)
      FPyramidDistances[static_cast<size_t>(b)][static_cast<size_t>(t[static_cast<size_t>(k)])] = D[k];
    FTriangleFailed[static_cast<size_t>(b)] = !converged;
    any = any || converged;
  }
  if (!any)
    DoError(KV_ERR_NO_SOLUTION);
  return any;
}

bool TKvCalculatorPreValues::SolveCentres() {
  FCandidateValid.fill(false);
  for (int32_t b = 0; b < 4; ++b) {
    if (FTriangleFailed[static_cast<size_t>(b)])
      continue;
    const auto &t = FPointsNumbers[static_cast<size_t>(b)];
    RPoint3DDbl P[3];
    double D[3];
    for (int k = 0; k < 3; ++k) {
      const size_t found = static_cast<size_t>(t[static_cast<size_t>(k)]);
      P[k] = PointOf(FBasePoints->GetPoint(FBasePoints->GetIndex(FFoundPoints[found].ID)));
      D[k] = FPyramidDistances[static_cast<size_t>(b)][found];
    }
    const double S01 = Norm(Sub(P[0], P[1])), S12 = Norm(Sub(P[1], P[2])), S20 = Norm(Sub(P[2], P[0]));
    const double d0 = D[0] * D[0], d1 = D[1] * D[1], d2 = D[2] * D[2];
    const double s01 = S01 * S01, s12 = S12 * S12, s20 = S20 * S20;
    // Cayley–Menger form of 144·V² for the tetrahedron of centre and vertices, built from the
    // three distances and three edge lengths. A negative value makes V NaN, and the triangle is
    // then skipped.
    const double v144 = d0 * s12 * (d1 + d2 + s01 + s20 - d0 - s12) + d1 * s20 * (d0 + d2 + s01 + s12 - d1 - s20) +
                        d2 * s01 * (d0 + d1 + s12 + s20 - d2 - s01) - d0 * d1 * s01 - d1 * d2 * s12 - d0 * d2 * s20 -
                        s01 * s12 * s20;
    const double V = std::sqrt(v144 / 144.0);
    const double s = (S01 + S12 + S20) / 2;
    // Heron's formula gives the area, and the centre's height above the triangle's plane is H =
    // 3V/area.
    const double area = std::sqrt(s * (s - S01) * (s - S12) * (s - S20));
    const double H = 3 * V / area;
    double r[3];
    bool ok = std::isfinite(H) && area > 0;
    for (int k = 0; k < 3 && ok; ++k) {
      // r[k] is the in-plane distance from vertex k to the foot of the perpendicular.
      double q = D[k] * D[k] - H * H;
      // A centre straight above a vertex: rounding must not make that a failure.
      if (q < 0 && q > -1e-9 * D[k] * D[k])
        q = 0;
      r[k] = std::sqrt(q);
      ok = std::isfinite(r[k]);
    }
    if (!ok)
      continue;
    RPlaneParams plane;
    const RPoint3DDbl tri[3] = {P[0], P[1], P[2]};
    if (!PlaneByPoints(std::span<const RPoint3DDbl>(tri, 3), plane))
      continue;
    const RPoint3DDbl N{plane.A, plane.B, plane.C};
    const double tt = H / Norm(N);
    for (int m = 0; m < 3; ++m) {
      // For vertex m, the foot p relative to P[m] must lie in the triangle's plane and satisfy
      // |p|² = r_m² and |p − e|² = r_other². Subtracting the last two gives 2·e·p = |e|² + r_m² −
      // r_other² for both edges leaving P[m].
      const RPoint3DDbl e1 = Sub(P[(m + 1) % 3], P[m]), e2 = Sub(P[(m + 2) % 3], P[m]);
      const RPoint3DDbl local[3] = {{0, 0, 0}, e1, e2};
      RPlaneParams lp;
      if (!PlaneByPoints(std::span<const RPoint3DDbl>(local, 3), lp))
        continue;
      const double M[3][3] = {{lp.A, lp.B, lp.C}, {e1.X, e1.Y, e1.Z}, {e2.X, e2.Y, e2.Z}};
      const double R[3] = {lp.D, (Dot(e1, e1) + r[m] * r[m] - r[(m + 1) % 3] * r[(m + 1) % 3]) / 2,
                           (Dot(e2, e2) + r[m] * r[m] - r[(m + 2) % 3] * r[(m + 2) % 3]) / 2};
      double p[3];
      if (!Solve3(M, R, p, true))
        continue;
      const RPoint3DDbl F = Add(P[m], RPoint3DDbl{p[0], p[1], p[2]});
      // The candidate index is 6·triangle + 2·vertex, and the pair holds the two sides of the
      // plane at distance H; triangle 1, vertex 2 fills 10 and 11.
      const size_t c = static_cast<size_t>(6 * b + 2 * m);
      FCoordinates[c] = Sub(F, Scale(N, tt));
      FCoordinates[c + 1] = Add(F, Scale(N, tt));
      FCandidateValid[c] = FCandidateValid[c + 1] = true;
    }
  }
  for (auto &p : FPairPoints)
    p->Clear();
  for (bool v : FCandidateValid)
    if (v)
      return true;
  DoError(KV_ERR_NO_SOLUTION);
  return false;
}

bool TKvCalculatorPreValues::SolveAngles(double aF) {
  FAnglesValid.fill(false);
  // Rotation elements are rounded to multiples of FAccuracyCoordinates/10: accuracy 0.01 gives q
  // 1000 and steps of 0.001, and an accuracy of zero or less turns rounding off.
  const double q = FAccuracyCoordinates > 0 ? 10.0 / FAccuracyCoordinates : 0.0;
  bool any = false;
  for (int32_t c = 0; c < CandidateCount; ++c) {
    if (!FCandidateValid[static_cast<size_t>(c)])
      continue;
    const RPoint3DDbl C = FCoordinates[static_cast<size_t>(c)];
    // A candidate's triangle is its index divided by 6.
    const auto &t = FPointsNumbers[static_cast<size_t>(c / 6)];
    double W[3][3];
    RPoint3DDbl o[3];
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const RDefinePoint d = FFoundPoints[static_cast<size_t>(t[static_cast<size_t>(i)])];
      const RPoint3DDbl P = PointOf(FBasePoints->GetPoint(FBasePoints->GetIndex(d.ID)));
      // The image ray in the camera frame is (x, f, y), with the axis along the second coordinate.
      W[i][0] = d.Xi;
      W[i][1] = aF;
      W[i][2] = d.Yi;
      const double wn = std::sqrt(d.Xi * d.Xi + aF * aF + d.Yi * d.Yi);
      const double pn = Norm(Sub(P, C));
      ok = pn > 0;
      // o − C is the object ray towards P, scaled to the image ray's length, so a rotation can
      // carry one onto the other.
      o[i] = Add(C, Scale(Sub(P, C), wn / pn));
    }
    double R[3][3];
    for (int k = 0; k < 3 && ok; ++k) {
      // Solving W·R[k] = coordinate k of o − C gives row k of the rotation, which maps image ray
      // components to object component k.
      const double rhs[3] = {Coord(o[0], k) - Coord(C, k), Coord(o[1], k) - Coord(C, k), Coord(o[2], k) - Coord(C, k)};
      ok = Solve3(W, rhs, R[k], true);
      if (ok && q > 0)
        for (int j = 0; j < 3; ++j)
          R[k][j] = RoundHalfEven(R[k][j] * q) / q;
    }
    // Elements beyond ±1 fit neither asin nor a rotation matrix, so the candidate is dropped.
    if (!ok || std::fabs(R[0][1]) > 1 || std::fabs(R[1][1]) > 1 || std::fabs(R[2][1]) > 1 || std::fabs(R[2][0]) > 1 ||
        std::fabs(R[2][2]) > 1)
      continue;
    // atan2 keeps the quadrant: a camera facing backwards has cos(Alpha) < 0.
    auto &a = FAngles[static_cast<size_t>(c)];
    a[0] = std::atan2(R[0][1], R[1][1]) * kRadToDeg;
    a[1] = std::asin(R[2][1]) * kRadToDeg;
    a[2] = std::atan2(R[2][0], R[2][2]) * kRadToDeg;
    if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(a[2]))
      continue;
    FAnglesValid[static_cast<size_t>(c)] = true;
    any = true;
  }
  if (!any)
    DoError(KV_ERR_NO_SOLUTION);
  return any;
}

// Scores each candidate by projecting all four found points, including the one outside its
// triangle, and summing image distances to their measurements. A point in the plane through the
// centre parallel to the image makes the score non-finite and drops the candidate, and ties keep
// the earlier index.
int32_t TKvCalculatorPreValues::ChooseCandidate(double aF) {
  int32_t best = -1;
  double bestError = std::numeric_limits<double>::infinity();
  TDirectingCosinuses dc;
  for (int32_t c = 0; c < CandidateCount; ++c) {
    if (!FAnglesValid[static_cast<size_t>(c)])
      continue;
    const auto &a = FAngles[static_cast<size_t>(c)];
    dc.Calculate(a[0], a[1], a[2]);
    const RPoint3DDbl C = FCoordinates[static_cast<size_t>(c)];
    double error = 0;
    for (const RDefinePoint &d : FFoundPoints) {
      const RPoint3DDbl u = Sub(PointOf(FBasePoints->GetPoint(FBasePoints->GetIndex(d.ID))), C);
      const double X = dc.GetA(0) * u.X + dc.GetB(0) * u.Y + dc.GetC(0) * u.Z;
      const double Y = dc.GetA(1) * u.X + dc.GetB(1) * u.Y + dc.GetC(1) * u.Z;
      const double Z = dc.GetA(2) * u.X + dc.GetB(2) * u.Y + dc.GetC(2) * u.Z;
      error += std::hypot(aF * X / Y - d.Xi, aF * Z / Y - d.Yi);
    }
    if (std::isfinite(error) && error < bestError) {
      bestError = error;
      best = c;
    }
  }
  if (best < 0)
    DoError(KV_ERR_NO_SOLUTION);
  return best;
}
