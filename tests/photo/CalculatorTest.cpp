// Orientation by control points on synthetic scenes: the adjustment against
// OpenCV's resection, its masks and rating, the polynomial columns, the
// starting values against P3P, and the batch over the polynomial chain.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <numbers>
#include <random>

#include "photo/KvCalculatorByPoints.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvCalculatorPreValues.h"

#ifdef CVX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#endif

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// The rotation with rows A, B, C of the three angles, written out here from
// the formula so the test does not lean on the code under test.
Eigen::Matrix3d Rotation(double aAlpha, double aOmega, double aKappa) {
  const double sa = std::sin(aAlpha * kDeg), ca = std::cos(aAlpha * kDeg);
  const double sw = std::sin(aOmega * kDeg), cw = std::cos(aOmega * kDeg);
  const double sk = std::sin(aKappa * kDeg), ck = std::cos(aKappa * kDeg);
  Eigen::Matrix3d m;
  m << ca * ck - sa * sw * sk, sa * cw, -ca * sk - sa * sw * ck, -sa * ck - ca * sw * sk, ca * cw,
      sa * sk - ca * sw * ck, cw * sk, sw, cw * ck;
  return m;
}

struct RTruth {
  double Xs, Ys, Zs, Alpha, Omega, Kappa, Focus, Xo, Yo; // Focus, Xo, Yo in pixels
};

struct Scene {
  int W = 4000, H = 3000, Res = 1000;
  RTruth T{10, -30, 5, 8, -5, 3, 3000, 15, -10};
  std::vector<Eigen::Vector3d> Points;
  TBasePoints Base;
  TDefinePoints Measured;
  TKvImage Image;

  // Pixel (column, row) of an object point.
  Eigen::Vector2d Project(const Eigen::Vector3d &P, const RTruth &t) const {
    const Eigen::Vector3d v = Rotation(t.Alpha, t.Omega, t.Kappa).transpose() * (P - Eigen::Vector3d(t.Xs, t.Ys, t.Zs));
    const double x = (t.Focus / Res) * v.x() / v.y() + t.Xo / Res;
    const double y = (t.Focus / Res) * v.z() / v.y() + t.Yo / Res;
    return {x * Res + (W - 1) / 2.0, (H - 1) / 2.0 - y * Res};
  }

  explicit Scene(int aCount = 12, double aNoise = 0.0, unsigned aSeed = 1) {
    Image.SetWidth(W);
    Image.SetHeight(H);
    Image.SetResolution(Res);
    std::mt19937 rng(aSeed);
    std::uniform_real_distribution<double> ux(0, 20), uy(0, 10), uz(-3, 12);
    std::normal_distribution<double> noise(0, aNoise > 0 ? aNoise : 1);
    while (static_cast<int>(Points.size()) < aCount) {
      Eigen::Vector3d P(ux(rng), uy(rng), uz(rng));
      Eigen::Vector2d px = Project(P, T);
      if (px.x() < 0 || px.x() > W - 1 || px.y() < 0 || px.y() > H - 1)
        continue;
      Points.push_back(P);
      Base.AddPoint("P" + std::to_string(Points.size()), "", P.x(), P.y(), P.z());
      if (aNoise > 0)
        px += Eigen::Vector2d(noise(rng), noise(rng));
      Measured.DefinePoint(Base.GetPoint(Base.Count() - 1).ID, px.x(), px.y());
    }
  }
};

TElementsMask Mask(std::initializer_list<int> aPositions) {
  TElementsMask m{};
  for (int p : aPositions)
    m[static_cast<size_t>(p)] = true;
  return m;
}

// Prepares a batch on the scene, starting from aStart.
void PrepareBatch(TKvCalculatorByPointsBatch &b, Scene &s, const RTruth &aStart, const TElementsMask &aMask) {
  b.SetBasePoints(s.Base);
  b.SetDefinePoints(&s.Measured);
  b.SetImage(&s.Image);
  b.Elements().SetElements(aStart.Xs, aStart.Ys, aStart.Zs, aStart.Alpha, aStart.Omega, aStart.Kappa, aStart.Focus,
                           aStart.Xo, aStart.Yo);
  b.SetElementsMask(aMask);
  b.Prepare();
}

RTruth Perturbed(const RTruth &t) {
  RTruth p = t;
  p.Xs += 0.8;
  p.Ys -= 1.5;
  p.Zs += 0.4;
  p.Alpha += 2;
  p.Omega -= 1.5;
  p.Kappa += 1;
  return p;
}

TEST(KvCalculatorByPoints, ConvergesToTheTruthAndToOpenCvResection) {
  Scene s;
  TKvCalculatorByPointsBatch b;
  PrepareBatch(b, s, Perturbed(s.T), Mask({0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(b.ErrorCode(), 0);
  TKvCalculatorByPoints &c = b.Calculator();
  c.SetIterationCount(10);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(c.IterationNumber(), 10);
  const TOrientationElements &e = c.Elements();
  EXPECT_NEAR(e.Xs(), s.T.Xs, 1e-8);
  EXPECT_NEAR(e.Ys(), s.T.Ys, 1e-8);
  EXPECT_NEAR(e.Zs(), s.T.Zs, 1e-8);
  EXPECT_NEAR(e.Alpha(), s.T.Alpha, 1e-8);
  EXPECT_NEAR(e.Omega(), s.T.Omega, 1e-8);
  EXPECT_NEAR(e.Kappa(), s.T.Kappa, 1e-8);
  EXPECT_EQ(e.Focus(), s.T.Focus);

#ifdef CVX_HAVE_OPENCV
  // OpenCV's camera looks along its z axis with y downwards: x_cv = X̄,
  // y_cv = -Z̄, z_cv = Ȳ of this system, i.e. R_cv = T * M^T.
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;
  for (size_t i = 0; i < s.Points.size(); ++i) {
    object.emplace_back(s.Points[i].x(), s.Points[i].y(), s.Points[i].z());
    const RDefinePoint d = s.Measured.GetDefine(static_cast<int32_t>(i));
    image.emplace_back(d.Xi, d.Yi);
  }
  const cv::Matx33d K(s.T.Focus, 0, (s.W - 1) / 2.0 + s.T.Xo, 0, s.T.Focus, (s.H - 1) / 2.0 - s.T.Yo, 0, 0, 1);
  cv::Mat rvec, tvec;
  ASSERT_TRUE(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_SQPNP));
  cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec,
                       cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-15));
  cv::Matx33d Rcv;
  cv::Rodrigues(rvec, Rcv);
  Eigen::Matrix3d R, T;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R(i, j) = Rcv(i, j);
  T << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  const Eigen::Matrix3d M = (T.transpose() * R).transpose();
  const Eigen::Vector3d centre =
      -R.transpose() * Eigen::Vector3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
  EXPECT_NEAR(e.Xs(), centre.x(), 1e-6);
  EXPECT_NEAR(e.Ys(), centre.y(), 1e-6);
  EXPECT_NEAR(e.Zs(), centre.z(), 1e-6);
  EXPECT_NEAR(e.Alpha(), std::atan2(M(0, 1), M(1, 1)) / kDeg, 1e-6);
  EXPECT_NEAR(e.Omega(), std::asin(M(2, 1)) / kDeg, 1e-6);
  EXPECT_NEAR(e.Kappa(), std::atan2(M(2, 0), M(2, 2)) / kDeg, 1e-6);
#else
  GTEST_SKIP() << "OpenCV not available for the comparison";
#endif
}

TEST(KvCalculatorByPoints, InteriorElementsAndLeftHandedPoints) {
  // All nine unknowns from a scene with depth; then a left-handed copy of it.
  Scene s(20);
  RTruth start = Perturbed(s.T);
  start.Focus += 40;
  start.Xo -= 6;
  start.Yo += 4;
  TKvCalculatorByPointsBatch b;
  PrepareBatch(b, s, start, Mask({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  b.Calculator().SetIterationCount(15);
  b.Calculator().Run();
  ASSERT_EQ(b.Calculator().ErrorCode(), 0);
  EXPECT_NEAR(b.Calculator().Elements().Focus(), s.T.Focus, 1e-5);
  EXPECT_NEAR(b.Calculator().Elements().Xo(), s.T.Xo, 1e-5);
  EXPECT_NEAR(b.Calculator().Elements().Yo(), s.T.Yo, 1e-5);

  TBasePoints left;
  left.Assign(s.Base);
  left.SetSystemOrientation(TCoordinateSystemOrientation::csoLeft);
  for (int i = 0; i < left.Count(); ++i) {
    RBasePoint p = left.GetPoint(i);
    p.Y = -p.Y;
    left.SetPoint(i, p);
  }
  TKvCalculatorByPointsBatch lb;
  lb.SetBasePoints(left);
  EXPECT_EQ(lb.BasePoints().GetPoint(0).Y, s.Base.GetPoint(0).Y);
  EXPECT_EQ(left.GetPoint(0).Y, -s.Base.GetPoint(0).Y); // the caller's points are untouched
  lb.SetDefinePoints(&s.Measured);
  lb.SetImage(&s.Image);
  RTruth ls = Perturbed(s.T);
  lb.Elements().SetElements(ls.Xs, -ls.Ys, ls.Zs, ls.Alpha, ls.Omega, ls.Kappa, ls.Focus, ls.Xo, ls.Yo);
  lb.SetElementsMask(Mask({0, 1, 2, 3, 4, 5}));
  lb.Prepare();
  std::vector<double> ys;
  lb.Calculator().SetOnIterationEnd([&] { ys.push_back(lb.Calculator().Elements().Ys()); });
  lb.Calculator().SetIterationCount(8);
  lb.Calculator().Run();
  ASSERT_EQ(lb.Calculator().ErrorCode(), 0);
  EXPECT_NEAR(ys.back(), -s.T.Ys, 1e-8);
  for (double y : ys)
    EXPECT_GT(y, 0); // reported in the left-handed sense after every iteration
}

TEST(KvCalculatorByPoints, IterationControlMasksAndFaults) {
  Scene s;
  TKvCalculatorByPointsBatch b;
  PrepareBatch(b, s, Perturbed(s.T), Mask({0, 1, 2, 3, 4, 5}));
  TKvCalculatorByPoints &c = b.Calculator();
  // Until stopped.
  c.SetIterationCount(0);
  c.SetOnIterationEnd([&] {
    if (c.IterationNumber() == 4)
      c.Stop();
  });
  c.Run();
  EXPECT_EQ(c.IterationNumber(), 4);
  c.SetOnIterationEnd(nullptr);
  // Two runs of three equal one of six.
  PrepareBatch(b, s, Perturbed(s.T), Mask({0, 1, 2, 3, 4, 5}));
  c.SetIterationCount(3);
  c.Run();
  c.Run();
  EXPECT_EQ(c.IterationNumber(), 6);
  const double xs6 = c.Elements().Xs();
  PrepareBatch(b, s, Perturbed(s.T), Mask({0, 1, 2, 3, 4, 5}));
  c.SetIterationCount(6);
  c.Run();
  EXPECT_EQ(c.Elements().Xs(), xs6);
  for (double v : c.PointsDelta()[0])
    EXPECT_EQ(v, 0.0);

  // Interior elements only: the exterior ones and their corrections stay.
  PrepareBatch(b, s, s.T, Mask({6, 7, 8}));
  c.SetIterationCount(2);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(c.Elements().Xs(), s.T.Xs);
  EXPECT_EQ(c.Elements().Kappa(), s.T.Kappa);
  EXPECT_EQ(c.ElementsDelta()[enAlpha], 0.0);

  // Four points for six unknowns plus one without a control point: r = 10 - 6.
  Scene few(4);
  few.Measured.DefinePoint(77, 100, 100);
  PrepareBatch(b, few, Perturbed(few.T), Mask({0, 1, 2, 3, 4, 5}));
  c.SetIterationCount(8);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_NEAR(c.Elements().Xs(), few.T.Xs, 1e-6);
  c.RunAccuracyRating();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_TRUE(c.Elements().SKOCalculated());
  EXPECT_FALSE(c.Elements().GetSKOMask(enFocus));
  EXPECT_EQ(c.Elements().GetSKO(enFocus), 0.0);
  // As many equations as unknowns: no rating.
  Scene three(3);
  PrepareBatch(b, three, Perturbed(three.T), Mask({0, 1, 2, 3, 4, 5}));
  c.SetIterationCount(1);
  c.Run();
  c.RunAccuracyRating();
  EXPECT_EQ(c.ErrorCode(), KV_ERR_CALCULATION);

  // A point in the plane of the centre parallel to the image: refused, and
  // the elements stay as they were.
  Scene flat;
  RTruth level = flat.T;
  level.Alpha = level.Omega = level.Kappa = 0;
  flat.Base.AddPoint("Side", "", 25, level.Ys, 3);
  flat.Measured.DefinePoint(flat.Base.GetPoint(flat.Base.Count() - 1).ID, 10, 10);
  PrepareBatch(b, flat, level, Mask({0, 1, 2}));
  c.SetIterationCount(3);
  c.Run();
  EXPECT_EQ(c.ErrorCode(), KV_ERR_CALCULATION);
  EXPECT_EQ(c.IterationNumber(), 0);
  EXPECT_EQ(c.Elements().Xs(), level.Xs);
}

TEST(KvCalculatorByPoints, AccuracyRatingMatchesAnIndependentComputation) {
  Scene s(15, 0.5, 7);
  TKvCalculatorByPointsBatch b;
  PrepareBatch(b, s, Perturbed(s.T), Mask({0, 1, 2, 3, 4, 5}));
  TKvCalculatorByPoints &c = b.Calculator();
  c.SetIterationCount(12);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  c.RunAccuracyRating();
  ASSERT_EQ(c.ErrorCode(), 0);

  // Residuals and a numerical Jacobian at the solution, in image units of
  // the iteration (pixels / resolution), angles in radians.
  const TOrientationElements &e = c.Elements();
  const double p0[6] = {e.Xs(), e.Ys(), e.Zs(), e.Alpha(), e.Omega(), e.Kappa()};
  const int n = s.Base.Count();
  auto residuals = [&](const double *p) {
    RTruth t{p[0], p[1], p[2], p[3], p[4], p[5], s.T.Focus, s.T.Xo, s.T.Yo};
    Eigen::VectorXd r(2 * n);
    for (int i = 0; i < n; ++i) {
      const RDefinePoint d = s.Measured.GetDefine(i);
      const Eigen::Vector2d px = s.Project(s.Points[static_cast<size_t>(i)], t);
      r(i) = (px.x() - d.Xi) / s.Res;
      r(n + i) = -(px.y() - d.Yi) / s.Res;
    }
    return r;
  };
  const Eigen::VectorXd v = residuals(p0);
  Eigen::MatrixXd A(2 * n, 6);
  for (int j = 0; j < 6; ++j) {
    double p[6];
    std::copy(p0, p0 + 6, p);
    const double h = j < 3 ? 1e-6 : 1e-6 / kDeg; // angles are stepped in degrees
    p[j] += h;
    const Eigen::VectorXd up = residuals(p);
    p[j] -= 2 * h;
    const Eigen::VectorXd down = residuals(p);
    A.col(j) = (up - down) / (2 * (j < 3 ? h : h * kDeg));
  }
  const Eigen::MatrixXd Q = (A.transpose() * A).inverse();
  const double sigma2 = v.squaredNorm() / (2 * n - 6);
  for (int j = 0; j < 6; ++j) {
    const double expected = std::sqrt(Q(j, j) * sigma2);
    EXPECT_NEAR(e.GetSKO(j), expected, expected * 1e-4) << j;
    EXPECT_TRUE(e.GetSKOMask(j));
  }
}

TEST(KvCalculatorByPoints, RecoversADistortionPolynomial) {
  // Measured points moved by a known polynomial of the image coordinates:
  // solving the polynomial alone finds its coefficients.
  Scene s(30);
  const double a[6] = {0, 2e-3, -1e-3, 4e-4, -3e-4, 2e-4};
  const double bb[6] = {0, -1.5e-3, 2.5e-3, -2e-4, 1e-4, 3e-4};
  for (int i = 0; i < s.Measured.Count(); ++i) {
    RDefinePoint d = s.Measured.GetDefine(i);
    const double x = (d.Xi - (s.W - 1) / 2.0) / s.Res, y = ((s.H - 1) / 2.0 - d.Yi) / s.Res;
    const double m[6] = {1, x, y, x * x, x * y, y * y};
    double dx = 0, dy = 0;
    for (int k = 1; k < 6; ++k) {
      dx += a[k] * m[k];
      dy += bb[k] * m[k];
    }
    d.Xi += dx * s.Res;
    d.Yi -= dy * s.Res;
    s.Measured.SetDefine(i, d);
  }
  TKvCalculatorByPointsBatch b;
  b.PolinomKeeper().GetPolinom(0)->SetDegree(2);
  PrepareBatch(b, s, s.T, Mask({KV_MASK_POLINOM}));
  TKvCalculatorByPoints &c = b.Calculator();
  EXPECT_EQ(c.ParamCount(), 10);
  c.SetIterationCount(4);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  // The coefficients are those of the computed points; the measured points
  // differ by the distortion itself, so agreement is to its second order.
  for (int k = 1; k < 6; ++k) {
    EXPECT_NEAR(c.Polinom().GetParamA(k), a[k], 2e-5) << k;
    EXPECT_NEAR(c.Polinom().GetParamB(k), bb[k], 2e-5) << k;
  }
  EXPECT_NE(c.PointsDelta()[0][0], 0.0);
  EXPECT_EQ(c.Elements().Xs(), s.T.Xs);

  // With exterior elements as well, the polynomial columns stay apart from
  // the element columns: no empty columns, no singular system.
  PrepareBatch(b, s, s.T, Mask({0, 1, 2, KV_MASK_POLINOM}));
  EXPECT_EQ(c.ParamCount(), 3 + 10);
  c.Run();
  EXPECT_EQ(c.ErrorCode(), 0);

  // Accepting the step stores the polynomial and gives per-point corrections
  // in pixels with the opposite sign of dX and dY.
  b.AcceptStep();
  const TPolinom *stored = b.PolinomKeeper().GetPolinom(0);
  EXPECT_EQ(stored->GetParamA(1), c.Polinom().GetParamA(1));
  TDefinePoints delta;
  b.SetDeltaPoints(&delta);
  int changes = 0;
  delta.SetOnChange([&] { ++changes; });
  b.AcceptStep();
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(delta.Count(), s.Measured.Count());
  const RDefinePoint sp = b.StartPoints().GetDefine(0);
  EXPECT_NEAR(delta.GetDefine(0).Xi, -stored->GetdX(sp.Xi, sp.Yi) * s.Res, 1e-9);
  EXPECT_NEAR(delta.GetDefine(0).Yi, -stored->GetdY(sp.Xi, sp.Yi) * s.Res, 1e-9);
}

TEST(KvCalculatorByPointsBatch, ReductionCentreNudgeAndChain) {
  TKvImage img;
  img.SetWidth(3);
  img.SetHeight(3);
  img.SetResolution(1);
  TBasePoints bp;
  bp.AddPoint("A", "", 1, 2, 3);
  bp.AddPoint("B", "", 5, 6, 7);
  TDefinePoints d;
  d.DefinePoint(0, 0, 0);
  d.DefinePoint(1, 2, 2);
  TKvCalculatorByPointsBatch b;
  b.SetBasePoints(bp);
  b.SetDefinePoints(&d);
  b.SetImage(&img);
  b.Elements().SetElements(1, 2, 3, 0, 0, 0, 1000, 0, 0);
  b.SetElementsMask(Mask({0, 1, 2}));
  b.Prepare();
  EXPECT_EQ(b.StartPoints().GetDefine(0).Xi, -1);
  EXPECT_EQ(b.StartPoints().GetDefine(0).Yi, 1);
  EXPECT_EQ(b.StartPoints().GetDefine(1).Xi, 1);
  EXPECT_EQ(b.StartPoints().GetDefine(1).Yi, -1);
  EXPECT_DOUBLE_EQ(b.Elements().Xs(), 1.0001);
  EXPECT_DOUBLE_EQ(b.Calculator().Elements().Zs(), 3.0001);

  b.PolinomKeeper().GetPolinom(0)->SetDegree(1);
  b.PolinomKeeper().GetPolinom(0)->SetParamA(0, 0.25);
  b.NextPolinom();
  EXPECT_EQ(b.PolinomKeeper().ActiveNumber(), 1);
  EXPECT_EQ(b.CalcPoints().GetDefine(0).Xi, -1.25);
  b.PreviousPolinom();
  EXPECT_EQ(b.PolinomKeeper().ActiveNumber(), 0);
  EXPECT_EQ(b.CalcPoints().GetDefine(0).Xi, -1);
  EXPECT_EQ(b.Calculator().ErrorCode(), 0);
}

TEST(KvCalculatorPreValues, StartingValuesAgainstP3P) {
  Scene s(10);
  TKvCalculatorPreValues pv;
  pv.SetBasePoints(s.Base);
  pv.SetDefinePoints(&s.Measured);
  pv.SetImage(&s.Image);
  pv.Elements().SetFocus(s.T.Focus);
  pv.Elements().SetXo(s.T.Xo);
  pv.Elements().SetYo(s.T.Yo);
  pv.SetAccuracyCoordinates(0.001);
  pv.SetAccuracyAngles(0.001);
  std::vector<int> phases;
  pv.SetOnProcStart([&](int32_t p) { phases.push_back(p); });
  pv.Run();
  ASSERT_EQ(pv.ErrorCode(), 0);
  EXPECT_EQ(phases, (std::vector<int>{12001, 12002, 12003, 12004}));
  const TOrientationElements &e = pv.Elements();
  // The rotation is rounded to 1e-4 per element: starting values, not a result.
  EXPECT_NEAR(e.Xs(), s.T.Xs, 0.05);
  EXPECT_NEAR(e.Ys(), s.T.Ys, 0.05);
  EXPECT_NEAR(e.Zs(), s.T.Zs, 0.05);
  EXPECT_NEAR(e.Alpha(), s.T.Alpha, 0.05);
  EXPECT_NEAR(e.Omega(), s.T.Omega, 0.05);
  EXPECT_NEAR(e.Kappa(), s.T.Kappa, 0.05);
  EXPECT_EQ(e.Focus(), s.T.Focus);

#ifdef CVX_HAVE_OPENCV
  // P3P on the first three points: one of its solutions is the centre these
  // starting values found, to the same tolerance.
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;
  for (int i = 0; i < 3; ++i) {
    object.emplace_back(s.Points[static_cast<size_t>(i)].x(), s.Points[static_cast<size_t>(i)].y(),
                        s.Points[static_cast<size_t>(i)].z());
    const RDefinePoint d = s.Measured.GetDefine(i);
    image.emplace_back(d.Xi, d.Yi);
  }
  const cv::Matx33d K(s.T.Focus, 0, (s.W - 1) / 2.0 + s.T.Xo, 0, s.T.Focus, (s.H - 1) / 2.0 - s.T.Yo, 0, 0, 1);
  std::vector<cv::Mat> rvecs, tvecs;
  const int solutions = cv::solveP3P(object, image, K, cv::noArray(), rvecs, tvecs, cv::SOLVEPNP_P3P);
  ASSERT_GT(solutions, 0);
  double best = 1e300;
  for (int k = 0; k < solutions; ++k) {
    cv::Matx33d R;
    cv::Rodrigues(rvecs[static_cast<size_t>(k)], R);
    const cv::Vec3d t(tvecs[static_cast<size_t>(k)]);
    const cv::Vec3d c = -(R.t() * t);
    best = std::min(best, std::hypot(c[0] - e.Xs(), c[1] - e.Ys(), c[2] - e.Zs()));
  }
  EXPECT_LT(best, 0.05);
#endif

  // From these values the adjustment reaches the truth.
  TKvCalculatorByPointsBatch b;
  RTruth start{e.Xs(), e.Ys(), e.Zs(), e.Alpha(), e.Omega(), e.Kappa(), e.Focus(), e.Xo(), e.Yo()};
  PrepareBatch(b, s, start, Mask({0, 1, 2, 3, 4, 5}));
  b.Calculator().SetIterationCount(6);
  b.Calculator().Run();
  EXPECT_NEAR(b.Calculator().Elements().Alpha(), s.T.Alpha, 1e-8);
}

TEST(KvCalculatorPreValues, CameraFacingBackwardsKeepsItsQuadrant) {
  // Alpha 170: the camera looks along -Y. An arctangent of the ratio would
  // give -10 degrees, a camera facing the other way.
  Scene s(0);
  s.T = RTruth{10, 30, 5, 170, 4, -2, 3000, 0, 0};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> ux(0, 20), uy(0, 10), uz(-3, 12);
  while (s.Base.Count() < 10) {
    Eigen::Vector3d P(ux(rng), uy(rng), uz(rng));
    const Eigen::Vector2d px = s.Project(P, s.T);
    if (px.x() < 0 || px.x() > s.W - 1 || px.y() < 0 || px.y() > s.H - 1)
      continue;
    s.Points.push_back(P);
    s.Base.AddPoint("Q", "", P.x(), P.y(), P.z());
    s.Measured.DefinePoint(s.Base.GetPoint(s.Base.Count() - 1).ID, px.x(), px.y());
  }
  TKvCalculatorPreValues pv;
  pv.SetBasePoints(s.Base);
  pv.SetDefinePoints(&s.Measured);
  pv.SetImage(&s.Image);
  pv.Elements().SetFocus(s.T.Focus);
  pv.SetAccuracyCoordinates(0.001);
  pv.Run();
  ASSERT_EQ(pv.ErrorCode(), 0);
  EXPECT_NEAR(pv.Elements().Alpha(), 170, 0.05);
  EXPECT_NEAR(pv.Elements().Kappa(), -2, 0.05);
  EXPECT_NEAR(pv.Elements().Ys(), 30, 0.05);
}

TEST(KvCalculatorPreValues, RefusedInputs) {
  auto run = [](Scene &s) {
    TKvCalculatorPreValues pv;
    pv.SetBasePoints(s.Base);
    pv.SetDefinePoints(&s.Measured);
    pv.SetImage(&s.Image);
    pv.Elements().SetFocus(s.T.Focus);
    pv.SetAccuracyCoordinates(0.001);
    int reports = 0;
    pv.SetOnError([&](int32_t c) { reports += c != 0; });
    pv.Run();
    EXPECT_LE(reports, 1);
    return pv.ErrorCode();
  };
  Scene three(3);
  EXPECT_EQ(run(three), KV_ERR_CALCULATION);
  // On one image line: horizontal, vertical, slanted; and the first two at one place.
  for (int kind = 0; kind < 4; ++kind) {
    Scene line(0);
    for (int i = 0; i < 5; ++i) {
      line.Base.AddPoint("L", "", i, 1, i);
      const double t = kind == 3 && i == 1 ? 0 : i * 100.0;
      line.Measured.DefinePoint(i, kind == 1 ? 500 : 100 + t, kind == 0 ? 700 : 200 + (kind == 2 ? 2 * t : t * 0.5));
    }
    EXPECT_EQ(run(line), KV_ERR_POINTS_ON_LINE) << kind;
  }
  // A chosen point without a control point.
  Scene s(6);
  s.Measured.DefinePoint(50, 10, 10);
  EXPECT_EQ(run(s), KV_ERR_CALCULATION);
}

} // namespace

namespace {

TEST(KvCalculatorByPoints, AerialAxis) {
  // With the aerial axis the camera looks along the object Z axis: the
  // second and third coordinates trade places in the equations.
  const RTruth t{10, 5, 0, 3, -2, 5, 3000, 0, 0};
  Scene s(0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(0, 20), uy(-5, 15), uz(40, 50);
  const Eigen::Matrix3d M = Rotation(t.Alpha, t.Omega, t.Kappa);
  while (s.Base.Count() < 12) {
    const Eigen::Vector3d P(ux(rng), uy(rng), uz(rng));
    const Eigen::Vector3d v = M.transpose() * Eigen::Vector3d(P.x() - t.Xs, P.z() - t.Zs, P.y() - t.Ys);
    const double x = 3.0 * v.x() / v.y(), y = 3.0 * v.z() / v.y();
    const double c = x * s.Res + (s.W - 1) / 2.0, r = (s.H - 1) / 2.0 - y * s.Res;
    if (c < 0 || c > s.W - 1 || r < 0 || r > s.H - 1)
      continue;
    s.Base.AddPoint("A", "", P.x(), P.y(), P.z());
    s.Measured.DefinePoint(s.Base.GetPoint(s.Base.Count() - 1).ID, c, r);
  }
  TKvCalculatorByPointsBatch b;
  b.Calculator().SetAero(true);
  RTruth start = t;
  start.Xs += 0.5;
  start.Ys -= 0.7;
  start.Zs += 0.9;
  start.Kappa += 1;
  PrepareBatch(b, s, start, Mask({0, 1, 2, 3, 4, 5}));
  b.Calculator().SetIterationCount(10);
  b.Calculator().Run();
  ASSERT_EQ(b.Calculator().ErrorCode(), 0);
  const TOrientationElements &e = b.Calculator().Elements();
  EXPECT_NEAR(e.Xs(), t.Xs, 1e-8);
  EXPECT_NEAR(e.Ys(), t.Ys, 1e-8);
  EXPECT_NEAR(e.Zs(), t.Zs, 1e-8);
  EXPECT_NEAR(e.Kappa(), t.Kappa, 1e-8);
  // Only Ys solved (mask position 2 under the aerial axis).
  PrepareBatch(b, s, start, Mask({2}));
  b.Calculator().SetIterationCount(1);
  b.Calculator().Run();
  EXPECT_EQ(b.Calculator().Elements().Zs(), start.Zs);
  EXPECT_NE(b.Calculator().Elements().Ys(), start.Ys);
  b.Calculator().RunAccuracyRating();
  EXPECT_TRUE(b.Calculator().Elements().GetSKOMask(enYs));
  EXPECT_FALSE(b.Calculator().Elements().GetSKOMask(enZs));
}

} // namespace
