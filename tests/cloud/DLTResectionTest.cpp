// The resection worker: pairing, the DLT fit against OpenCV's resection on
// synthetic non-coplanar points, the camera it derives, and the exclusion of
// pairs that do not fit.
#include "cloud/SRDThreadWrapper.h"

#include "platform/MessagePump.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <set>

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr double kFocus = 3000, kX0 = 12, kZ0 = -8;

bool PumpUntil(const std::function<bool()> &aDone) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    platform::WaitForEvents(std::chrono::milliseconds(20));
  }
  return true;
}

// A camera as a photogrammetrist states it: centre and the rows r1 (picture
// x, to the right), r2 (picture z, up), r3 = r1 x r2 (it looks along -r3).
struct TCamera {
  cv::Vec3d C;
  cv::Matx33d R;
  // Pixel (column, row) of an object point, the principal point off centre.
  cv::Point2d Project(const cv::Vec3d &aX) const {
    const cv::Vec3d d = aX - C;
    const cv::Vec3d q = R * d;
    const double x = kX0 - kFocus * q[0] / q[2];
    const double z = kZ0 - kFocus * q[1] / q[2];
    return {x + (kWidth - 1) / 2.0, (kHeight - 1) / 2.0 - z};
  }
};

TCamera Nadir(double aTurnDeg) {
  const double a = aTurnDeg * CV_PI / 180;
  return {{100, 200, 50}, cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1)};
}
TCamera Tilted(double aDownDeg) {
  const double b = aDownDeg * CV_PI / 180;
  return {{100, 150, 20}, cv::Matx33d(1, 0, 0, 0, std::sin(b), std::cos(b), 0, -std::cos(b), std::sin(b))};
}

struct TScene {
  TBasePointArray Base;
  TPicPointArray Pic;
};

// Points spread through a block in front of the camera (never one plane),
// with picture noise and some pairs moved off by tens of pixels.
TScene MakeScene(const TCamera &aCam, int aCount, double aNoise, const std::set<int> &aOutliers, uint32_t aSeed) {
  std::mt19937 rnd(aSeed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::normal_distribution<double> noise(0, aNoise > 0 ? aNoise : 1);
  TScene s;
  const cv::Vec3d ahead = -cv::Vec3d(aCam.R(2, 0), aCam.R(2, 1), aCam.R(2, 2));
  for (int i = 0; i < aCount; ++i) {
    const cv::Vec3d p = aCam.C + ahead * (40 + 15 * u(rnd)) + cv::Vec3d(12 * u(rnd), 12 * u(rnd), 12 * u(rnd));
    cv::Point2d px = aCam.Project(p);
    if (aNoise > 0)
      px += cv::Point2d(noise(rnd), noise(rnd));
    if (aOutliers.count(i))
      px += cv::Point2d(25 + 20 * std::fabs(u(rnd)), -30 * u(rnd));
    TBasePointRec b;
    b.ID = 100 + i;
    b.X = p[0];
    b.Y = p[1];
    b.Z = p[2];
    b.Measured = true;
    RPicPointRec q;
    q.ID = b.ID;
    q.x = px.x;
    q.z = px.y;
    s.Base.push_back(b);
    s.Pic.push_back(q);
  }
  return s;
}

TFocusRec Focus() {
  TFocusRec f;
  f.SingleFocus = true;
  f.SetFocus(kFocus);
  return f;
}

struct TResult {
  bool Ended = false, Result = false;
  TViewPointRec View;
  TPicPointArray Pic;
  TBasePointArray Base;
  TDLTErrorArray Errors;
  std::vector<int32_t> Codes, Progress;
};

// Runs the worker through the wrapper to its end.
TResult RunWorker(uint8_t aMode, const TScene &aScene, uint8_t aAlgorithm, double aThreshold) {
  TSRDThreadWrapper w;
  TResult r;
  w.SetOnError([&](int32_t c) { r.Codes.push_back(c); });
  w.SetOnProcChange([&](int32_t p) { r.Progress.push_back(p); });
  w.SetOnOutliersExcluded([&](bool ok, const TPicPointArray &p, const TBasePointArray &b, const TDLTErrorArray &e) {
    r.Result = ok, r.Pic = p, r.Base = b, r.Errors = e, r.Ended = true;
  });
  w.SetOnViewPointComputed([&](bool ok, const TViewPointRec &v, const TDLTErrorArray &e) {
    r.Result = ok, r.View = v, r.Errors = e, r.Ended = true;
  });
  w.SetOnCompositeComputed([&](bool ok, const TViewPointRec &v, const TPicPointArray &p, const TBasePointArray &b,
                               const TDLTErrorArray &e) {
    r.Result = ok, r.View = v, r.Pic = p, r.Base = b, r.Errors = e, r.Ended = true;
  });
  const TPPointRec pp{kX0, kZ0};
  if (aMode == TDLTRANSACThread::kModeExclude)
    EXPECT_TRUE(w.ExcludeOutliers(Focus(), pp, kWidth, kHeight, aScene.Base, aScene.Pic, aAlgorithm, aThreshold));
  else
    EXPECT_TRUE(w.ComputeViewPoint(Focus(), pp, kWidth, kHeight, aScene.Base, aScene.Pic,
                                   aMode == TDLTRANSACThread::kModeComposite, aAlgorithm, aThreshold));
  EXPECT_TRUE(PumpUntil([&] { return r.Ended && !w.DLTRunning(); }));
  return r;
}

TEST(DLTResection, ExactDataGiveTheCameraOpenCVFinds) {
  struct TCase {
    const char *Name;
    TCamera Cam;
    double Alpha, Omega, Kappa; // the angles of this camera, worked out by hand
  };
  const TCase cases[] = {{"looking down, turned 30 degrees", Nadir(30), 30, -90, 0},
                         {"looking north, 60 degrees down", Tilted(60), 0, -120, 0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TScene s = MakeScene(c.Cam, 30, 0, {}, 7);
    const TResult r = RunWorker(TDLTRANSACThread::kModeViewPoint, s, 0, 0);
    ASSERT_TRUE(r.Result);
    EXPECT_TRUE(r.Codes.empty());
    // Passes of two steps each, then 100.
    ASSERT_GE(r.Progress.size(), 3u);
    EXPECT_EQ(r.Progress.front(), 0);
    EXPECT_EQ(r.Progress[1], 2);
    EXPECT_EQ(r.Progress.back(), 100);
    EXPECT_LE(r.Progress.size(), 52u);
    ASSERT_EQ(r.Errors.size(), 30u);
    for (const TDLTErrorRec &e : r.Errors)
      EXPECT_LT(e.err, 1e-6);
    EXPECT_NEAR(r.View.Xs, c.Cam.C[0], 1e-6);
    EXPECT_NEAR(r.View.Ys, c.Cam.C[1], 1e-6);
    EXPECT_NEAR(r.View.Zs, c.Cam.C[2], 1e-6);
    EXPECT_NEAR(r.View.Alpha, c.Alpha, 1e-6);
    EXPECT_NEAR(r.View.Omega, c.Omega, 1e-6);
    EXPECT_NEAR(r.View.Kappa, c.Kappa, 1e-6);

    // OpenCV's resection of the same pairs (x right, y down, looking along +z).
    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> img;
    for (size_t i = 0; i < s.Base.size(); ++i) {
      obj.emplace_back(s.Base[i].X, s.Base[i].Y, s.Base[i].Z);
      img.emplace_back(s.Pic[i].x, s.Pic[i].z);
    }
    const cv::Matx33d k(kFocus, 0, (kWidth - 1) / 2.0 + kX0, 0, kFocus, (kHeight - 1) / 2.0 - kZ0, 0, 0, 1);
    cv::Mat rvec, tvec;
    ASSERT_TRUE(cv::solvePnP(obj, img, k, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE));
    cv::Matx33d rcv;
    cv::Rodrigues(rvec, rcv);
    const cv::Vec3d centre = -(rcv.t() * cv::Vec3d(tvec));
    EXPECT_NEAR(r.View.Xs, centre[0], 1e-4);
    EXPECT_NEAR(r.View.Ys, centre[1], 1e-4);
    EXPECT_NEAR(r.View.Zs, centre[2], 1e-4);
    // Its first row is our picture x axis.
    EXPECT_NEAR(rcv(0, 0), c.Cam.R(0, 0), 1e-6);
    EXPECT_NEAR(rcv(0, 1), c.Cam.R(0, 1), 1e-6);
  }
}

TEST(DLTResection, EveryProcedureFindsTheOutliers) {
  const std::set<int> outliers = {3, 9, 14, 22, 27, 33, 38};
  const TScene s = MakeScene(Tilted(50), 45, 0.15, outliers, 11);
  for (uint8_t algorithm = 1; algorithm <= 5; ++algorithm) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const TResult r = RunWorker(TDLTRANSACThread::kModeComposite, s, algorithm, 2.0);
    ASSERT_TRUE(r.Result);
    EXPECT_TRUE(r.Codes.empty());
    EXPECT_EQ(r.Progress.back(), 100);
    ASSERT_EQ(r.Errors.size(), 45u);
    std::set<int32_t> kept;
    for (const TBasePointRec &b : r.Base)
      kept.insert(b.ID);
    for (int i : outliers)
      EXPECT_EQ(kept.count(100 + i), 0u) << i;
    // The random procedures judge by a fit of six noisy pairs, which can miss
    // a few good pairs at the limit; most must stay.
    EXPECT_GE(kept.size(), 28u);
    EXPECT_EQ(r.Pic.size(), r.Base.size());
    for (size_t i = 0; i < r.Pic.size(); ++i)
      EXPECT_EQ(r.Pic[i].ID, r.Base[i].ID);
    // The outliers stand out in the residuals of all pairs.
    for (int i : outliers)
      EXPECT_GT(r.Errors[static_cast<size_t>(i)].err, 10.0);
    // The camera from a fit of six noisy pairs is near, not exact.
    EXPECT_NEAR(r.View.Xs, 100, 0.5);
    EXPECT_NEAR(r.View.Ys, 150, 0.5);
    EXPECT_NEAR(r.View.Zs, 20, 0.5);
  }
}

TEST(DLTResection, PairingKeepsUsablePointsAndReportsTooFewAtOnce) {
  TScene s = MakeScene(Nadir(0), 8, 0, {}, 3);
  s.Base[0].Measured = false;
  s.Base[1].Z = kUnusedCoordinate;
  RPicPointRec twice = s.Pic[2];
  twice.x += 1;
  s.Pic.push_back(twice); // a second measurement of one point: a second pair
  auto w = TDLTRANSACThread::Create(TDLTRANSACThread::kModeViewPoint);
  std::vector<int32_t> codes;
  w->SetOnError([&](int32_t c) { codes.push_back(c); });
  w->AssignData(Focus(), {}, kWidth, kHeight, s.Base, s.Pic);
  EXPECT_EQ(w->PairCount(), 7);
  EXPECT_TRUE(codes.empty());

  s.Base[3].Measured = false;
  s.Base[4].Measured = false;
  w->AssignData(Focus(), {}, kWidth, kHeight, s.Base, s.Pic);
  EXPECT_EQ(w->PairCount(), 0);
  EXPECT_EQ(codes, std::vector<int32_t>{srd::ecPairs});

  // Through the wrapper: the code at once, on this thread; the worker still
  // runs and ends with a false result.
  TSRDThreadWrapper wrapper;
  std::vector<int32_t> seen;
  bool ended = false, result = true;
  wrapper.SetOnError([&](int32_t c) { seen.push_back(c); });
  wrapper.SetOnViewPointComputed([&](bool ok, const TViewPointRec &, const TDLTErrorArray &) {
    result = ok;
    ended = true;
  });
  ASSERT_TRUE(wrapper.ComputeViewPoint(Focus(), {}, kWidth, kHeight, s.Base, s.Pic, false, 2, 1));
  EXPECT_EQ(seen, std::vector<int32_t>{srd::ecPairs});
  ASSERT_TRUE(PumpUntil([&] { return ended && !wrapper.DLTRunning(); }));
  EXPECT_FALSE(result);
}

TEST(DLTResection, ExclusionEdgeCases) {
  auto run = [](const TScene &aScene, uint8_t aAlgorithm, double aThreshold) {
    auto w = TDLTRANSACThread::Create(TDLTRANSACThread::kModeExclude);
    w->SetAlgorithm(aAlgorithm);
    w->SetThreshold(aThreshold);
    w->AssignData(Focus(), {kX0, kZ0}, kWidth, kHeight, aScene.Base, aScene.Pic);
    w->RunBody();
    return w;
  };
  const TScene clean = MakeScene(Nadir(10), 12, 0, {}, 5);
  // Every residual within the limit: one round, all pairs kept.
  EXPECT_EQ(run(clean, 1, 0.5)->BaseInliers().size(), 12u);
  // No procedure of that number: no result.
  EXPECT_TRUE(run(clean, 0, 0.5)->BaseInliers().empty());
  EXPECT_TRUE(run(clean, 6, 0.5)->BaseInliers().empty());
  // Six pairs are the only sample: one round.
  const TScene six = MakeScene(Nadir(10), 6, 0, {}, 5);
  for (uint8_t a = 2; a <= 5; ++a) {
    auto w = run(six, a, 0.5);
    EXPECT_EQ(w->Rounds(), 1) << int(a);
    EXPECT_EQ(w->BaseInliers().size(), 6u) << int(a);
  }
  // Dropping the one bad pair of seven leaves six while a residual of the
  // last fit still exceeded the limit: no result.
  const TScene seven = MakeScene(Nadir(10), 7, 0, {4}, 5);
  EXPECT_TRUE(run(seven, 1, 0.5)->BaseInliers().empty());
  // Control points all on one line: no sample passes, no result.
  TScene line = clean;
  for (size_t i = 0; i < line.Base.size(); ++i) {
    line.Base[i].X = 100 + 3.0 * i;
    line.Base[i].Y = 150 + 2.0 * i;
    line.Base[i].Z = 1.0 * i;
  }
  auto w = run(line, 2, 0.5);
  EXPECT_TRUE(w->BaseInliers().empty());
  EXPECT_EQ(w->ErrorCode(), 0);
}

TEST(DLTResection, IterationBoundAndDegenerateSamples) {
  auto w = TDLTRANSACThread::Create(TDLTRANSACThread::kModeExclude);
  struct TCase {
    int32_t Bound;
    double P, E;
    int32_t Expected;
  };
  // ln(0.005) / ln(1 - 0.5^6) = 336.4
  const TCase cases[] = {{2000, 0.995, 0.5, 336}, {2000, 0.995, 0.0, 2000}, {100, 0.995, 0.5, 100},
                         {2000, 0.995, 1.0, 2000}, {2000, 1.5, -0.2, 2000}, {2000, 0.995, 0.2, 17}};
  for (const TCase &c : cases)
    EXPECT_EQ(w->UpdateIterationBound(c.Bound, c.P, c.E), c.Expected) << c.Bound << " " << c.P << " " << c.E;
  EXPECT_EQ(w->ErrorCode(), 0);

  TBasePointArray b(3);
  b[0] = {1, 0, 0, 0, true};
  b[1] = {2, 1, 2, 3, true};
  b[2] = {3, 2, 4, 6, true};
  EXPECT_FALSE(TDLTRANSACThread::CheckSubset3D(true, 3, b));
  EXPECT_TRUE(TDLTRANSACThread::CheckSubset3D(true, 2, b));
  b[2].Z = 7;
  EXPECT_TRUE(TDLTRANSACThread::CheckSubset3D(false, 3, b));
  TPicPointArray p(3);
  p[1].x = 1, p[1].z = 1;
  p[2].x = 5, p[2].z = 5;
  EXPECT_FALSE(TDLTRANSACThread::CheckSubset2D(false, 3, p));
  p[2].z = 5.1;
  EXPECT_TRUE(TDLTRANSACThread::CheckSubset2D(true, 3, p));
}

} // namespace
