/*
 * Unrolls a roll-shaped surface into a raster by choosing the axis along which the catalog marks
 * spread least and fitting a chain of circles through the marks in the plane across that axis. It
 * then measures each mark's residual and the chain's arc length. LoadMarks refreshes FMarks at the
 * start of AnalizePoints, CalculatePreParams and SetValues, and CalculateDelta and
 * CalculateRollLength then read FCyrcles. SizeFor turns the roll length and axis range into raster
 * width and height and sets FScale, which ProjectPoint needs. ProjectPoint maps a point's arc
 * length to a column, its distance from the centre to depth, and its axis position to a row.
 */
#include "points/QsOrthoRollCreator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "foundation/vrxRound.h"
#include "points/QsMarkCatalog.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
// The "nothing yet" start of a smallest-value search.
constexpr double kBest = 4294967295.0;

double Dist(const RPointDbl &a, const RPointDbl &b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// A1 and A2 may come in either order (Direction -1 keeps A1 above A2), so the span is min..max; an
// angle wrapped past 2π lies outside unless the caller also tries t + 2π.
bool InSpan(double aValue, const RQsCyrcleInfo &c) {
  return aValue >= std::min(c.A1, c.A2) && aValue <= std::max(c.A1, c.A2);
}

} // namespace

// The angle runs clockwise from +second axis: relative offset (1,0) gives π/2 in quadrant 1,
// (0,-1) gives π in quadrant 3, and (-1,0) gives 3π/2 in quadrant 4.
double RollAngle(const RPointDbl &p, const RPointDbl &c, int32_t *aQuadrant) {
  const double dx = p.X - c.X, dy = p.Y - c.Y;
  double t;
  int32_t q;
  if (dx != 0) {
    // atan lies in (-π/2, π/2), so this covers (0, π) for dx > 0, and adding π moves dx < 0 into
    // (π, 2π); dx = -1, dy = 1 gives 7π/4.
    t = kPi / 2 - std::atan(dy / dx);
    if (dx < 0)
      t += kPi;
    if (dx > 0)
      q = dy >= 0 ? 1 : 2;
    else
      q = dy < 0 ? 3 : 4;
  } else if (dy < 0) {
    t = kPi;
    q = 3;
  } else {
    // A point straight above the centre, or on it, gets angle 0 in quadrant 1.
    t = 0;
    q = 1;
  }
  if (aQuadrant)
    *aQuadrant = q;
  return t;
}

// Drops the roll-axis coordinate that AxisValue returns.
RPointDbl TQsOrthoRollCreatorExt::ToPlane(const RPoint3DDbl &p) const {
  switch (FRollAxis) {
  case TQsAxis::qsaX:
    return {p.Y, p.Z};
  case TQsAxis::qsaY:
    return {p.X, p.Z};
  default:
    return {p.X, p.Y};
  }
}

double TQsOrthoRollCreatorExt::AxisValue(const RPoint3DDbl &p) const {
  return FRollAxis == TQsAxis::qsaX ? p.X : FRollAxis == TQsAxis::qsaY ? p.Y : p.Z;
}

// An index equal to the count wraps to mark 0, which closes the chain for a closed roll.
RPointDbl TQsOrthoRollCreatorExt::PlanePoint(int32_t aIndex) const {
  const size_t n = FMarks.size();
  return ToPlane(FMarks.at(size_t(aIndex) % n));
}

void TQsOrthoRollCreatorExt::LoadMarks() {
  FMarks.clear();
  if (!FMarkCatalog)
    return;
  for (int32_t i = 0; i < FMarkCatalog->Count(); ++i) {
    const RQsMark3D m = FMarkCatalog->GetMarkTransform(i);
    FMarks.push_back({m.X, m.Y, m.Z});
  }
}

// Mean absolute deviation per coordinate; the strict comparisons keep the earlier axis on ties, so
// sx = sy = 5 with sz = 2 picks Z, but sx = sy = 2 picks X.
void TQsOrthoRollCreatorExt::AnalizePoints() {
  LoadMarks();
  if (FMarks.empty())
    return;
  RPoint3DDbl mean{};
  for (const RPoint3DDbl &m : FMarks) {
    mean.X += m.X;
    mean.Y += m.Y;
    mean.Z += m.Z;
  }
  const double n = double(FMarks.size());
  mean = {mean.X / n, mean.Y / n, mean.Z / n};
  double sx = 0, sy = 0, sz = 0;
  for (const RPoint3DDbl &m : FMarks) {
    sx += std::fabs(m.X - mean.X);
    sy += std::fabs(m.Y - mean.Y);
    sz += std::fabs(m.Z - mean.Z);
  }
  FRollAxis = TQsAxis::qsaX;
  double best = sx;
  if (sy < best) {
    FRollAxis = TQsAxis::qsaY;
    best = sy;
  }
  if (sz < best)
    FRollAxis = TQsAxis::qsaZ;
}

// Least-squares circle x² + y² + a x + b y + c = 0 through 3x3 normal equations; centre (-a/2,
// -b/2) shifted back by o, radius sqrt(a² + b² - 4c)/2, so the unit circle at o gives c = -1 and
// radius 1.
void TQsOrthoRollCreatorExt::FitCyrcle(int32_t s, int32_t e, int32_t aPrevious, RQsCyrcleInfo &aCircle) const {
  try {
    // x^2 + y^2 = -(a x + b y + c), solved about the marks' mean: at
    // national-grid coordinates the squares would swallow the digits.
    const int32_t n = e - s + 1;
    if (n < 3)
      return;
    RPointDbl o{};
    for (int32_t i = s; i <= e; ++i) {
      const RPointDbl p = PlanePoint(i);
      o.X += p.X;
      o.Y += p.Y;
    }
    o.X /= n;
    o.Y /= n;
    double N[3][4] = {};
    for (int32_t i = s; i <= e; ++i) {
      const RPointDbl p = PlanePoint(i);
      const double row[3] = {p.X - o.X, p.Y - o.Y, 1.0};
      const double l = -(row[0] * row[0] + row[1] * row[1]);
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
          N[r][k] += row[r] * row[k];
        N[r][3] += row[r] * l;
      }
    }
    // Gauss elimination with partial pivoting.
    for (int col = 0; col < 3; ++col) {
      int piv = col;
      for (int r = col + 1; r < 3; ++r)
        if (std::fabs(N[r][col]) > std::fabs(N[piv][col]))
          piv = r;
      // Collinear or repeated marks give a vanishing pivot; the negated test also rejects NaN, and
      // aCircle stays unchanged.
      if (!(std::fabs(N[piv][col]) > 1e-300))
        return;
      if (piv != col)
        for (int k = 0; k < 4; ++k)
          std::swap(N[col][k], N[piv][k]);
      // Every row but the pivot is cleared, so N ends diagonal and each unknown is its right side
      // over its diagonal.
      for (int r = 0; r < 3; ++r) {
        if (r == col)
          continue;
        const double f = N[r][col] / N[col][col];
        for (int k = col; k < 4; ++k)
          N[r][k] -= f * N[col][k];
      }
    }
    const double a = N[0][3] / N[0][0], b = N[1][3] / N[1][1], c = N[2][3] / N[2][2];
    const double rr = a * a + b * b - 4 * c;
    // A negative or non-finite radius squared leaves aCircle unchanged.
    if (!(rr >= 0) || !std::isfinite(rr))
      return;
    RQsCyrcleInfo r = aCircle;
    r.Center = {o.X - a / 2, o.Y - b / 2};
    r.Radius = std::sqrt(rr) / 2;
    // Direction from the first two marks; a step across north (quadrants 4
    // and 1) is not a turn the other way.
    int32_t q1 = 0, q2 = 0;
    r.A1 = RollAngle(PlanePoint(s), r.Center, &q1);
    r.A2 = RollAngle(PlanePoint(s + 1), r.Center, &q2);
    // First mark at 6.2 in quadrant 4, second at 0.1 in quadrant 1: A2 becomes 6.38, so Direction
    // is 1 and not -1.
    if (q1 == 4 && q2 == 1)
      r.A2 += kTwoPi;
    if (q1 == 1 && q2 == 4)
      r.A1 += kTwoPi;
    r.Direction = r.A2 > r.A1 ? 1 : r.A2 < r.A1 ? -1 : 0;
    // Span.
    r.A1 = RollAngle(PlanePoint(s), r.Center);
    // A2 is unwrapped to follow the direction: Direction 1 with A1 = 5 and A2 = 1 makes A2 about
    // 7.28; Direction 0 or -1 keeps A1 at or above A2.
    r.A2 = RollAngle(PlanePoint(e), r.Center);
    if (r.Direction > 0) {
      if (r.A2 < r.A1)
        r.A2 += kTwoPi;
    } else if (r.A2 > r.A1) {
      r.A1 += kTwoPi;
    }
    // Start length along the previous circle.
    r.StartLength = 0;
    if (aPrevious >= 0) {
      const RQsCyrcleInfo &p = FCyrcles.at(size_t(aPrevious));
      // The first mark's angle about the previous circle, unwrapped in this circle's direction,
      // gives the arc from the previous A1, added to the previous StartLength.
      double t = RollAngle(PlanePoint(s), p.Center);
      double len;
      if (r.Direction < 1) {
        if (t > p.A1)
          t -= kTwoPi;
        len = std::fabs(p.A1 - t) * p.Radius;
      } else {
        if (t < p.A1)
          t += kTwoPi;
        len = std::fabs(t - p.A1) * p.Radius;
      }
      r.StartLength = len + p.StartLength;
    }
    // aCircle is written only once every step has succeeded; an exception from at() leaves it as
    // it was.
    aCircle = r;
  } catch (const std::exception &) {
  }
}

double TQsOrthoRollCreatorExt::Rms(int32_t s, int32_t e, const RQsCyrcleInfo &aCircle) const {
  const int32_t n = e - s + 1;
  double sum = 0;
  for (int32_t i = s; i <= e; ++i) {
    const double d = Dist(PlanePoint(i), aCircle.Center) - aCircle.Radius;
    sum += d * d;
  }
  // Three parameters are fitted, so the divisor is n - 3; three or fewer marks fit exactly and
  // give 0.
  return n > 3 ? std::sqrt(sum / (n - 3)) : 0;
}

// With FByValues the circle from SetValues is kept and only residuals and length are recomputed.
void TQsOrthoRollCreatorExt::CalculatePreParams() {
  LoadMarks();
  const int32_t count = int32_t(FMarks.size());
  if (!FByValues) {
    FCyrcles.clear();
    FDelta.clear();
    FMarkIndexes.assign(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i)
      FMarkIndexes[size_t(i)] = i;
    const int32_t last = FClosed ? count : count - 1;
    int32_t start = 0;
    RQsCyrcleInfo circle;
    bool fitted = false;
    for (int32_t end = 0; end <= last; ++end) {
      const int32_t n = end - start + 1;
      // The RMS of four or fewer marks is not tested against the tolerance below four, since three
      // always fit.
      if (n < 4)
        continue;
      const int32_t previous = int32_t(FCyrcles.size()) - 1;
      FitCyrcle(start, end, previous, circle);
      fitted = true;
      if (Rms(start, end, circle) > FTolerance) {
        // One mark is dropped only if five or more remain. With start 0, end 6 breaking and last
        // 10: endFit 5, next start 4, so marks 4 and 5 are shared.
        const int32_t endFit = end - start >= 4 ? end - 1 : end;
        FitCyrcle(start, endFit, previous, circle);
        FCyrcles.push_back(circle);
        // The next circle begins at the mark before the one that broke the
        // tolerance, with at least four marks left for it.
        start = last - endFit < 3 ? last - 3 : endFit - 1;
        // The loop ends at this mark, so the tail circle is fitted here and pushed below.
        if (end == last)
          FitCyrcle(start, last, int32_t(FCyrcles.size()) - 1, circle);
      }
    }
    // Pushes the circle still growing at the end; with fewer than four marks no circle is fitted.
    if (fitted)
      FCyrcles.push_back(circle);
  }
  CalculateDelta();
  CalculateRollLength();
}

void TQsOrthoRollCreatorExt::SetValues(double aX, double aY, double aZ, double aRadius) {
  LoadMarks();
  RQsCyrcleInfo c;
  c.Center = ToPlane({aX, aY, aZ});
  c.Radius = aRadius;
  if (!FMarks.empty()) {
    c.A1 = RollAngle(PlanePoint(0), c.Center);
    // A closed roll takes both angles from mark 0, so A1 equals A2: CalculateDelta then covers
    // every angle, and CalculateRollLength gives 2πR.
    c.A2 = RollAngle(PlanePoint(FClosed ? 0 : int32_t(FMarks.size()) - 1), c.Center);
    if (c.A2 < c.A1)
      c.A2 += kTwoPi;
  }
  c.Direction = 1;
  c.StartLength = 0;
  FCyrcles.assign(1, c);
  CalculateDelta();
  CalculateRollLength();
}

// Each mark's residual is its signed distance outside the covering circle with the smallest
// magnitude; a mark no span covers gets 0, and FDeltaMaxNumber stays -1 when all are 0.
void TQsOrthoRollCreatorExt::CalculateDelta() {
  const int32_t count = int32_t(FMarks.size());
  FDelta.assign(size_t(count), 0.0);
  FDeltaAverage = 0;
  FDeltaMaxNumber = -1;
  double sum = 0, maxAbs = 0;
  for (int32_t i = 0; i < count; ++i) {
    const RPointDbl p = PlanePoint(i);
    double delta = 0, best = kBest;
    for (const RQsCyrcleInfo &c : FCyrcles) {
      const double t = RollAngle(p, c.Center);
      // A1 equal to A2 counts as a full turn; t + 2π catches spans unwrapped past 2π.
      if (c.A1 != c.A2 && !InSpan(t, c) && !InSpan(t + kTwoPi, c))
        continue;
      const double r = Dist(p, c.Center) - c.Radius;
      if (std::fabs(r) < best) {
        delta = r;
        best = std::fabs(r);
      }
    }
    FDelta[size_t(i)] = delta;
    sum += delta * delta;
    if (std::fabs(delta) > maxAbs) {
      maxAbs = std::fabs(delta);
      FDeltaMaxNumber = i;
    }
  }
  if (count >= 4)
    FDeltaAverage = std::sqrt(sum / (count - 3));
}

void TQsOrthoRollCreatorExt::CalculateRollLength() {
  FRollLength = 0;
  if (FCyrcles.empty())
    return;
  const RQsCyrcleInfo &c = FCyrcles.back();
  double len;
  // Direction 1 with A1 = 1 and A2 = 0.5 gives (0.5 + 2π - 1)·R, the arc going the long way round.
  if (c.Direction < 0)
    len = c.A2 < c.A1 ? std::fabs(c.A1 - c.A2) * c.Radius : std::fabs(c.A1 + kTwoPi - c.A2) * c.Radius;
  else
    len = c.A1 < c.A2 ? std::fabs(c.A2 - c.A1) * c.Radius : std::fabs(c.A2 + kTwoPi - c.A1) * c.Radius;
  FRollLength = len + c.StartLength;
}

bool TQsOrthoRollCreatorExt::CalculateSize(TQsOrtho * /*aOrtho*/, double aScale, bool aActualOrtho) {
  // Only a run on the actual ortho stores the cell size and height that PrePassCellMap maps from.
  if (SizeFor(aScale)) {
    if (aActualOrtho) {
      FPreScale = aScale;
      FPreHeight = int32_t(FOrthoInfo.Height);
    }
    return true;
  }
  DoError(kErrCreateOrtho);
  return false;
}

// Roll length 10 at scale 0.01 gives width 1001; axis range 2..5 gives lo 200, hi 500 and height
// 301, with row 0 at the axis maximum.
bool TQsOrthoRollCreatorExt::SizeFor(double aScale) {
  try {
    if (!(aScale > 0) || !std::isfinite(aScale))
      throw std::range_error("scale");
    FScale = aScale;
    int32_t scale = 0;
    if (!TryRound32(aScale * FOrthoInfo.FileAccuracy, scale))
      throw std::range_error("scale");
    FOrthoInfo.Scale = scale;
    int32_t right = 0, lo = 0, hi = 0;
    const double axisMin = FRollAxis == TQsAxis::qsaX ? FRange.X1 : FRollAxis == TQsAxis::qsaY ? FRange.Y1 : FRange.Z1;
    const double axisMax = FRollAxis == TQsAxis::qsaX ? FRange.X2 : FRollAxis == TQsAxis::qsaY ? FRange.Y2 : FRange.Z2;
    if (!TryRound32(FRollLength / aScale, right) || !TryRound32(axisMin / aScale, lo) ||
        !TryRound32(axisMax / aScale, hi))
      throw std::range_error("range");
    // 64-bit sums keep hi - lo + 1 from overflowing before the size check.
    const int64_t w = int64_t(right) + 1, h = int64_t(hi) - lo + 1;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
      throw std::range_error("size");
    FOrthoInfo.Width = uint32_t(w);
    FOrthoInfo.Height = uint32_t(h);
    FOrthoInfo.Range = TRect{0, hi, right, lo};
    FOrthoInfo.ScanerPos = RPoint3DDbl{cNoScanerPos, cNoScanerPos, cNoScanerPos};
    ClearViewerTransformMatrix(FOrthoInfo.Matrix);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

void TQsOrthoRollCreatorExt::PrePassCellMap(double &aC0, double &aC1, double &aR0, double &aR1) const {
  // Columns count arc length from 0 and rows count up the axis from the
  // last row, each in cells of the raster's own size.
  const double k = FScale / FPreScale;
  aC0 = 0;
  aC1 = k;
  aR1 = k;
  // FScale 0.02 over FPreScale 0.01 gives k = 2; heights 151 and 301 give aR0 = 0, so row 150
  // times k lands on pre-pass row 300.
  aR0 = (double(FPreHeight) - 1) - (double(FOrthoInfo.Height) - 1) * k;
}

void TQsOrthoRollCreatorExt::ProjectPoint(const RScanPointDbl &aPoint, RScanPointDbl &aResult) const {
  // The point stays marked kNotProjected, keeping its colour, unless a circle covers it.
  aResult = RScanPointDbl{};
  aResult.Number = kNotProjected;
  aResult.Clr = aPoint.Clr;
  if (FCyrcles.empty() || !(FScale > 0))
    return;
  const RPoint3DDbl w{aPoint.X, aPoint.Y, aPoint.Z};
  const RPointDbl p = ToPlane(w);
  bool covered = false;
  // One closed circle covers every angle; t is unwrapped to at least A1.
  if (FCyrcles.size() == 1 && FClosed) {
    const RQsCyrcleInfo &c = FCyrcles[0];
    double t = RollAngle(p, c.Center);
    if (t < c.A1)
      t += kTwoPi;
    const double dist = Dist(p, c.Center);
    aResult.X = (std::fabs(t - c.A1) * c.Radius + c.StartLength) / FScale;
    aResult.Y = dist / FScale;
    covered = true;
  } else {
    double best = kBest;
    for (const RQsCyrcleInfo &c : FCyrcles) {
      const double t = RollAngle(p, c.Center);
      const double dist = Dist(p, c.Center);
      for (const double value : {t, t + kTwoPi}) {
        if (!InSpan(value, c))
          continue;
        const double d = c.Radius - dist;
        // The smallest Radius - dist wins, so a point 0.2 outside one circle beats one 0.1 inside
        // another; ties keep the earlier circle.
        if (d < best) {
          best = d;
          aResult.X = (std::fabs(value - c.A1) * c.Radius + c.StartLength) / FScale;
          aResult.Y = dist / FScale;
          covered = true;
        }
      }
    }
  }
  if (!covered)
    return;
  const double axisMin = FRollAxis == TQsAxis::qsaX ? FRange.X1 : FRollAxis == TQsAxis::qsaY ? FRange.Y1 : FRange.Z1;
  aResult.Number = aPoint.Number;
  // The axis minimum lands on the last row and rows count upward toward row 0.
  aResult.Z = (double(FOrthoInfo.Height) - 1) - (AxisValue(w) - axisMin) / FScale;
}
