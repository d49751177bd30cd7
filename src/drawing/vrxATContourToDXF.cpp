#include "drawing/vrxATContourToDXF.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <utility>

#include "foundation/vrxMathLib.h"
#include "foundation/vrxRound.h"

namespace {

// Solves A * X + L = V by least squares for m rows of aCols unknowns; aFill
// (row, a, l) fills one design row and its observation. False when the
// solver fails or the solution is not finite.
template <typename TFill>
bool Solve(TLeastSquares &aLS, TMatrix &aA, TMatrix &aL, TMatrix &aX, int32_t aRows, int32_t aCols, TFill aFill,
           double *aOut) {
  aA.CreateMatrix(aCols, aRows);
  aL.CreateMatrix(1, aRows);
  for (int32_t r = 0; r < aRows; ++r)
    aFill(r, aA.GetScanLine(r), *aL.GetScanLine(r));
  aLS.SetMatrixA(&aA);
  aLS.SetMatrixL(&aL);
  aLS.SetMatrixX(&aX);
  aLS.Calculate(false);
  if (aLS.ErrorCode() != 0 || aX.Height() != aCols || aX.Width() < 1)
    return false;
  for (int32_t c = 0; c < aCols; ++c) {
    aOut[c] = aX.GetValue(c, 0);
    if (!std::isfinite(aOut[c]))
      return false;
  }
  return true;
}

// Square root of the summed squares about the mean, not divided by the
// count: long ranges need a closer fit than short ones.
double Spread(const std::vector<double> &aValues) {
  double mean = 0.0;
  for (double v : aValues)
    mean += v;
  mean /= double(aValues.size());
  double sum = 0.0;
  for (double v : aValues)
    sum += (v - mean) * (v - mean);
  return std::sqrt(sum);
}

// The bulge of the arc of the circle (aCX, aCY, aR) from P to V that passes
// the side of M: negative when M lies left of the chord (clockwise). When M
// and the centre lie on one side of the chord the arc is the larger part of
// the circle, and its bulge exceeds 1 (a ring stays a ring).
double BulgeThrough(double aCX, double aCY, double aR, double aPX, double aPY, double aVX, double aVY, double aMX,
                    double aMY) {
  const double h = std::hypot(aVX - aPX, aVY - aPY) / 2;
  if (!(h > 0))
    return 0.0;
  double bulge = 1.0;
  if (aR > h) {
    const double t = std::asin(h / aR);
    const double side = (aVX - aPX) * (aMY - aPY) - (aVY - aPY) * (aMX - aPX);
    const double centre = (aVX - aPX) * (aCY - aPY) - (aVY - aPY) * (aCX - aPX);
    const bool major = (side > 0 && centre > 0) || (side < 0 && centre < 0);
    bulge = (aR + (major ? 1 : -1) * aR * std::cos(t)) / h;
  }
  double u = std::asin(std::clamp((aVX - aPX) / (2 * h), -1.0, 1.0));
  if (aVY - aPY < 0)
    u = std::numbers::pi - u;
  if (std::cos(u) * (aMX - aPX) - std::sin(u) * (aMY - aPY) < 0)
    bulge = -bulge;
  return bulge;
}

bool SamePosition(double aX1, double aY1, double aX2, double aY2) { return aX1 == aX2 && aY1 == aY2; }

} // namespace

TATContourToDXF::TATContourToDXF() = default;
TATContourToDXF::~TATContourToDXF() = default;

void TATContourToDXF::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TATContourToDXF::Convert() {
  DoError(0);
  FVector.clear();
  FWidths.clear();
  FSkippedPolylines = 0;
  if (FUseWidth)
    ComputeWidthFactor();
  // A failure while vectorising ends it; what was made is still written.
  try {
    if (FMethod == 0)
      VectorizeBySplitting();
    else if (FMethod == 1)
      VectorizeByGrowing();
  } catch (const std::exception &) {
    FLS.reset();
  }
  WriteDrawing();
}

void TATContourToDXF::ComputeWidthFactor() {
  FWidthFactor = 0.0;
  if (!FContours || FContours->Count() == 0)
    return;
  FMinContLight = FMaxContLight = FContours->GetContour(0).AverageLight();
  for (int32_t i = 1; i < FContours->Count(); ++i) {
    int32_t l = FContours->GetContour(i).AverageLight();
    FMinContLight = std::min(FMinContLight, l);
    FMaxContLight = std::max(FMaxContLight, l);
  }
  if (FWidthMax != FWidthMin)
    FWidthFactor = (double(FMaxContLight) - FMinContLight) / (FWidthMax - FWidthMin);
}

double TATContourToDXF::PolylineWidth(const TATContour &aContour) const {
  if (!FUseWidth)
    return 0.0;
  double w = FWidthMin;
  if (FWidthFactor != 0.0) {
    const double levels = (FWidthCount - 1) / (FWidthMax - FWidthMin);
    w = RoundHalfEven((aContour.AverageLight() - FMinContLight) / FWidthFactor * levels) / levels + FWidthMin;
  }
  // Widths are multiples of the accuracy; without one they stay as they are.
  if (FWidthAccurasy > 0.0)
    w = RoundHalfEven(w / FWidthAccurasy) * FWidthAccurasy;
  return w;
}

bool TATContourToDXF::SolveCircle(TLeastSquares &aLS, TMatrix &aA, TMatrix &aL, TMatrix &aX, const TPt *aPoints,
                                  int32_t aCount, TCircle &aCircle) {
  double s[3];
  if (!Solve(
          aLS, aA, aL, aX, aCount, 3,
          [&](int32_t r, double *row, double &obs) {
            const TPt &p = aPoints[r];
            row[0] = p.X;
            row[1] = p.Y;
            row[2] = 1.0;
            obs = p.X * p.X + p.Y * p.Y;
          },
          s))
    return false;
  aCircle = {-s[0] / 2, -s[1] / 2, std::sqrt(s[0] * s[0] + s[1] * s[1] - 4 * s[2]) / 2};
  return true;
}

template <typename TFn> void TATContourToDXF::ForEachContour(TFn aVectorize) {
  if (!FContours)
    return;
  for (int32_t c = 0; c < FContours->Count(); ++c) {
    const TATContour &contour = FContours->GetContour(c);
    if (contour.Count() == 0)
      continue;
    FVector.emplace_back();
    FWidths.push_back(PolylineWidth(contour));
    FP.resize(contour.Points().size());
    for (size_t i = 0; i < FP.size(); ++i)
      FP[i] = {contour.Points()[i].X / 1000.0, contour.Points()[i].Y / 1000.0};
    aVectorize();
  }
}

// ---------------------------------------------------------------- method 0

void TATContourToDXF::VectorizeBySplitting() {
  ForEachContour([&] {
    FVector.back().push_back({FP[0].X, FP[0].Y, 0.0});
    SplitSegment(0, static_cast<int32_t>(FP.size()) - 1);
  });
}

void TATContourToDXF::SplitSegment(int32_t aA, int32_t aB) {
  // Ranges still to split, the next one on top: a long contour whose
  // farthest point always lies next to an end nests as deep as it is long.
  std::vector<std::pair<int32_t, int32_t>> pending{{aA, aB}};
  TPRecArray &poly = FVector.back();
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (a == b)
      continue;
    TPt pa = FP[size_t(a)], pb = FP[size_t(b)];
    bool closed = false;
    int32_t split = a + 1;
    if (SamePosition(pa.X, pa.Y, pb.X, pb.Y)) {
      if (b - 1 == a)
        continue;
      pb = FP[size_t(b - 1)];
      split = (a + b) / 2;
      closed = true;
    }
    if (b - a == 1) {
      poly.push_back({pb.X, pb.Y, 0.0});
      continue;
    }
    if (!closed) {
      double A, B, C;
      LineCoefficients(pa.X, pa.Y, pb.X, pb.Y, A, B, C);
      double best = -1.0;
      for (int32_t k = a + 1; k <= b - 1; ++k) {
        double fx, fy, d = 0.0;
        if (PerpendicularFoot(A, B, C, FP[size_t(k)].X, FP[size_t(k)].Y, fx, fy))
          d = std::hypot(FP[size_t(k)].X - fx, FP[size_t(k)].Y - fy);
        else
          d = std::hypot(FP[size_t(k)].X - pa.X, FP[size_t(k)].Y - pa.Y);
        if (d > best) {
          best = d;
          split = k;
        }
      }
      if (best < FDeltaLine) {
        poly.push_back({pb.X, pb.Y, 0.0});
        continue;
      }
    }
    if (b - a + 1 >= 5) {
      // A solver of its own for the three points.
      TCircle circle;
      const TPt pm = FP[size_t(split)];
      const TPt three[3] = {pa, pb, pm};
      TMatrix ma, ml, mx;
      TLeastSquares ls;
      if (SolveCircle(ls, ma, ml, mx, three, 3, circle)) {
        double worst = 0.0;
        for (int32_t k = a + 1; k <= b - 1; ++k)
          worst = std::max(worst,
                           std::fabs(std::hypot(FP[size_t(k)].X - circle.X, FP[size_t(k)].Y - circle.Y) - circle.R));
        if (worst < FDeltaArc && circle.R > FMinRadius) {
          poly.back().Ang = BulgeThrough(circle.X, circle.Y, circle.R, pa.X, pa.Y, pb.X, pb.Y, pm.X, pm.Y);
          poly.push_back({pb.X, pb.Y, 0.0});
          continue;
        }
      }
    }
    pending.push_back({split, b});
    pending.push_back({a, split});
  }
}

// ---------------------------------------------------------------- method 1

void TATContourToDXF::FitLine(int32_t aA, int32_t aB) {
  const TPt pa = FP[size_t(aA)], pb = FP[size_t(aB)];
  const double dx = std::fabs(pb.X - pa.X), dy = std::fabs(pb.Y - pa.Y);
  TPt e1 = pa, e2 = pb;
  const int32_t m = aB - aA + 1;
  double s[2];
  if (m > 2) {
    const bool byX = dx >= dy;
    // A failed fit (all points share the coordinate the fit runs along)
    // keeps the chord of the end points.
    if (Solve(
            *FLS, *FMatrixA, *FMatrixL, *FMatrixX, m, 2,
            [&](int32_t r, double *row, double &obs) {
              const TPt &p = FP[size_t(aA + r)];
              row[0] = byX ? p.X : p.Y;
              row[1] = 1.0;
              obs = byX ? p.Y : p.X;
            },
            s)) {
      const double k = -s[0], q = -s[1];
      if (byX) {
        e1 = {pa.X, k * pa.X + q};
        e2 = {pb.X, k * pb.X + q};
      } else {
        e1 = {k * pa.Y + q, pa.Y};
        e2 = {k * pb.Y + q, pb.Y};
      }
    }
  }
  LineCoefficients(e1.X, e1.Y, e2.X, e2.Y, FLine.A, FLine.B, FLine.C);
}

double TATContourToDXF::LineDeviation(int32_t aA, int32_t aB) const {
  // Signed distances from the line: their spread about their mean measures
  // the fit, whichever side of the origin the line passes (a line through
  // the origin is measured like any other).
  std::vector<double> d;
  d.reserve(size_t(aB - aA + 1));
  for (int32_t k = aA; k <= aB; ++k) {
    double v = 0.0;
    if (!PointLineDistance(FP[size_t(k)].X, FP[size_t(k)].Y, FLine.A, FLine.B, FLine.C, v))
      v = 0.0;
    d.push_back(v);
  }
  return Spread(d);
}

bool TATContourToDXF::FitCircle(int32_t aA, int32_t aB) {
  if (!SolveCircle(*FLS, *FMatrixA, *FMatrixL, *FMatrixX, &FP[size_t(aA)], aB - aA + 1, FCircle))
    return false;
  const TPt pa = FP[size_t(aA)], pm = FP[size_t((aA + aB) / 2)], pb = FP[size_t(aB)];
  return FCircle.R >= FMinRadius &&
         FCircle.R < std::hypot(pm.X - pa.X, pm.Y - pa.Y) + std::hypot(pb.X - pm.X, pb.Y - pm.Y);
}

double TATContourToDXF::CircleDeviation(int32_t aA, int32_t aB) const {
  std::vector<double> d;
  d.reserve(size_t(aB - aA + 1));
  for (int32_t k = aA; k <= aB; ++k)
    d.push_back(FCircle.R - std::hypot(FP[size_t(k)].X - FCircle.X, FP[size_t(k)].Y - FCircle.Y));
  return Spread(d);
}

double TATContourToDXF::ArcBulge(const TCircle &aCircle, int32_t aFrom, int32_t aTo, const TPt &aP,
                                 const TPt &aV) const {
  const TPt &q = FP[size_t((aFrom + aTo) / 2)];
  TPt m = q;
  PointAtDistance(aCircle.X, aCircle.Y, aCircle.R, q.X, q.Y, m.X, m.Y);
  return BulgeThrough(aCircle.X, aCircle.Y, aCircle.R, aP.X, aP.Y, aV.X, aV.Y, m.X, m.Y);
}

void TATContourToDXF::EndArc(const TCircle &aCircle, int32_t aFrom, int32_t aTo, const TPt &aV) {
  TPRecArray &poly = FVector.back();
  const TPt p{poly.back().X, poly.back().Y};
  // A chord this short against the radius gives no usable bulge.
  if (std::hypot(aV.X - p.X, aV.Y - p.Y) > 1e-9 * std::max(aCircle.R, 1.0)) {
    poly.back().Ang = ArcBulge(aCircle, aFrom, aTo, p, aV);
    return;
  }
  // The arc ends where it began: a full circle when its points run round
  // the centre, in their sense; otherwise it draws nothing.
  double sweep = 0.0;
  for (int32_t k = aFrom; k < aTo; ++k) {
    const TPt &a = FP[size_t(k)], &b = FP[size_t(k + 1)];
    double d = std::atan2(b.Y - aCircle.Y, b.X - aCircle.X) - std::atan2(a.Y - aCircle.Y, a.X - aCircle.X);
    if (d > std::numbers::pi)
      d -= 2 * std::numbers::pi;
    else if (d < -std::numbers::pi)
      d += 2 * std::numbers::pi;
    sweep += d;
  }
  if (!(std::fabs(sweep) >= std::numbers::pi))
    return;
  const double half = sweep > 0 ? 1.0 : -1.0;
  poly.back().Ang = half;
  poly.push_back({2 * aCircle.X - p.X, 2 * aCircle.Y - p.Y, half});
}

void TATContourToDXF::EmitSegment(int32_t aA, int32_t aB, bool aLine) {
  TPRecArray &poly = FVector.back();
  const TPt s = FP[size_t(aA)];
  auto foot = [&](const TLine &l, TPt &out) { return PerpendicularFoot(l.A, l.B, l.C, s.X, s.Y, out.X, out.Y); };
  auto toward = [&](const TCircle &c, TPt &out) { return PointAtDistance(c.X, c.Y, c.R, s.X, s.Y, out.X, out.Y); };
  TPt v = s;
  if (aA == 0 || poly.empty()) {
    TPt t;
    if (aLine ? foot(FLine, t) : toward(FCircle, t))
      v = t;
  } else {
    TPt t1, t2;
    bool ok1, ok2;
    if (FPrev.IsLine && aLine) {
      double ix, iy;
      if (LinesIntersection(FPrev.Line.A, FPrev.Line.B, FPrev.Line.C, FLine.A, FLine.B, FLine.C, ix, iy) &&
          std::hypot(ix - s.X, iy - s.Y) <= 3 * FDeltaLine) {
        v = {ix, iy};
        ok1 = ok2 = false;
      } else {
        ok1 = foot(FPrev.Line, t1);
        ok2 = foot(FLine, t2);
        if (ok1 && ok2)
          v = {(t1.X + t2.X) / 2, (t1.Y + t2.Y) / 2};
      }
    } else {
      ok1 = FPrev.IsLine ? foot(FPrev.Line, t1) : toward(FPrev.Circle, t1);
      ok2 = aLine ? foot(FLine, t2) : toward(FCircle, t2);
      if (ok1 && ok2)
        v = {(t1.X + t2.X) / 2, (t1.Y + t2.Y) / 2};
    }
    if (!FPrev.IsLine)
      EndArc(FPrev.Circle, FPrev.From, FPrev.To, v);
  }
  poly.push_back({v.X, v.Y, 0.0});
  FPrev = {aLine, FLine, FCircle, aA, aB};
}

void TATContourToDXF::GrowSegments() {
  const int32_t n = static_cast<int32_t>(FP.size());
  const int32_t pia = FPointsInArc;
  // A contour whose points all lie at one position has no segment to fit:
  // its polyline stays empty and is not written.
  if (std::all_of(FP.begin(), FP.end(), [&](const TPt &p) { return SamePosition(p.X, p.Y, FP[0].X, FP[0].Y); }))
    return;
  int32_t s = 0, skip = 0;
  TPt S = FP[0], E = FP[0];
  bool L = false, R = false, lastLine = false;
  FLine = {};
  FCircle = {};
  FPrev = {};
  for (int32_t e = 1; e < n; ++e) {
    if (e < skip)
      continue;
    E = FP[size_t(e)];
    if (SamePosition(E.X, E.Y, S.X, S.Y))
      continue;
    bool lineFlag = false, arcFlag = false;
    FitLine(s, e);
    if (LineDeviation(s, e) < FDeltaLine)
      lineFlag = true;
    if (!lineFlag) {
      if (e - s == 2) {
        L = true;
      } else if (e - s < pia && n > s + pia) {
        if (FitCircle(s, s + pia) && CircleDeviation(s, s + pia) < FDeltaArc) {
          skip = s + pia;
          lastLine = false;
          continue;
        }
      }
    }
    if (e - s >= pia && FitCircle(s, e) && CircleDeviation(s, e) < FDeltaArc)
      arcFlag = true;
    if (!lineFlag && !arcFlag) {
      if (L)
        FitLine(s, e - 1);
      if (R)
        FitCircle(s, e - 1);
      EmitSegment(s, e - 1, L);
      s = e - 1;
      S = FP[size_t(s)];
      L = true;
      R = false;
      lastLine = true;
    } else {
      L = lineFlag;
      R = arcFlag;
      lastLine = lineFlag;
    }
  }
  EmitSegment(s, n - 1, L);
  TPRecArray &poly = FVector.back();
  if (lastLine) {
    if (SamePosition(E.X, E.Y, S.X, S.Y) && n - 2 > s)
      E = FP[size_t(n - 2)];
    TPt v = E;
    PerpendicularFoot(FLine.A, FLine.B, FLine.C, E.X, E.Y, v.X, v.Y);
    poly.push_back({v.X, v.Y, 0.0});
  } else {
    TPt v = S;
    PointAtDistance(FCircle.X, FCircle.Y, FCircle.R, E.X, E.Y, v.X, v.Y);
    EndArc(FCircle, s, n - 1, v);
    poly.push_back({v.X, v.Y, 0.0});
  }
}

void TATContourToDXF::VectorizeByGrowing() {
  if (!FContours)
    return;
  FMatrixA = std::make_unique<TMatrix>();
  FMatrixL = std::make_unique<TMatrix>();
  FMatrixX = std::make_unique<TMatrix>();
  FLS = std::make_unique<TLeastSquares>();
  ForEachContour([&] { GrowSegments(); });
  FLS.reset();
  FMatrixA.reset();
  FMatrixL.reset();
  FMatrixX.reset();
}

// ---------------------------------------------------------------- writing

bool TATContourToDXF::DrawsSomething(const TPRecArray &aPolyline) {
  return std::any_of(aPolyline.begin(), aPolyline.end(), [&](const TPointRec &v) {
    return !SamePosition(v.X, v.Y, aPolyline.front().X, aPolyline.front().Y);
  });
}

void TATContourToDXF::WriteDrawing() {
  // A polyline that draws nothing (a contour whose points all lie at one
  // position, an arc that found no way round) is left out and counted.
  std::vector<size_t> written;
  for (size_t i = 0; i < FVector.size(); ++i) {
    if (DrawsSomething(FVector[i]))
      written.push_back(i);
    else
      ++FSkippedPolylines;
  }
  if (written.empty())
    return;
  int32_t failed = 0;
  DXF.SetOnError([&](int32_t aCode) {
    if (aCode != 0)
      failed = aCode;
  });
  for (size_t k = 0; k < written.size() && failed == 0; ++k) {
    const TPRecArray &poly = FVector[written[k]];
    DXF.SetBTimeWrite(k == 0);
    DXF.SetETimeWrite(k + 1 == written.size());
    DXF.WriteDXF(false, FWidths[written[k]], static_cast<uint32_t>(poly.size()), {}, poly, FOutputFileName);
  }
  if (failed == 0)
    DXF.WriteHandSEED(FOutputFileName);
  DXF.SetOnError(nullptr);
  if (failed != 0)
    DoError(failed);
}
