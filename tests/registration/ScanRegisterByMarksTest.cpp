#include "registration/QsScanRegister.h"
#include "RegScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

using namespace regtest;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Scan 0 is the base, scan 1 the work scan; the geodetic catalog is -1.
struct ByMarks {
  TQsMarkCatalogKeeper marks;
  TQsMarkCatalog geo;
  TQsPlaneParamsCalculator plane;
  TQsScanRegister reg;
  std::vector<int32_t> errors;
  ByMarks() {
    marks.AddCatalog();
    marks.AddCatalog();
    reg.SetMarksCatalogs(&marks);
    reg.SetGeoCatalog(&geo);
    reg.SetPlaneParamsCalculator(&plane);
    reg.SetBaseScanNumber(0);
    reg.SetRegisterScanNumber(1);
    reg.SetOnError([this](int32_t e) { errors.push_back(e); });
  }
  TQsMarkCatalog &Cat(int i) { return *marks.GetMarkCatalog(i); }
  // The same targets (IDs 0..n-1) in both scans, the work scan moved by aPose.
  void Fill(const std::vector<RPoint3DDbl> &pts, const Pose &aPose, double aScale = 1.0) {
    const TTransformMatrix inv = Inverse(aPose.Matrix());
    for (size_t i = 0; i < pts.size(); ++i) {
      Cat(0).AddMark(pts[i]);
      Cat(0).GetMark(static_cast<int32_t>(i))->ID = static_cast<int32_t>(i);
      RPoint3DDbl p = Apply(inv, pts[i]);
      p = {p.X / aScale, p.Y / aScale, p.Z / aScale};
      Cat(1).AddMark(p);
      Cat(1).GetMark(static_cast<int32_t>(i))->ID = static_cast<int32_t>(i);
    }
  }
};

const std::vector<RPoint3DDbl> kPts = {{0, 0, 0}, {12, 1, 0.5}, {3, 9, 1.5}, {-4, 6, -1}, {8, -7, 2}};

} // namespace

TEST(ScanRegisterByMarks, RotationAndSimilarityRecoverThePose) {
  for (int alg : {2, 3}) {
    ByMarks f;
    const Pose pose{-135 * kDeg, alg == 3 ? 4 * kDeg : 0.0, alg == 3 ? -3 * kDeg : 0.0, {20, -5, 1.2}};
    f.Fill(kPts, pose);
    f.Cat(1).GetMark(2)->UseMark = false; // still pairs
    f.reg.SetAlgorithmNumber(alg);
    f.reg.Calculate();
    ASSERT_EQ(f.reg.ErrorCode(), 0) << alg;
    EXPECT_EQ(f.reg.PairCount(), 5);
    EXPECT_EQ(f.reg.MarkCount(), 5);
    const TTransformMatrix m = pose.Matrix();
    for (int i = 0; i < 12; ++i)
      EXPECT_NEAR(f.reg.TransformMatrix()[i], m[i], 1e-9) << alg << " " << i;
    EXPECT_NEAR(f.reg.Angles().Z, -135.0, 1e-7);
    EXPECT_NEAR(f.reg.DeltaXYZ().X, 20.0, 1e-9);
    EXPECT_NEAR(f.reg.SKP().X, 0.0, 1e-9);
    EXPECT_EQ(f.reg.MarkDelta(4).ID, 4);
    EXPECT_THROW(f.reg.MarkDelta(5), std::out_of_range);
  }
}

// Without CalculateScale the scale stays 1 even when the scans differ in
// scale; with it the ratio of the spreads is taken.
TEST(ScanRegisterByMarks, ScaleOnlyWhenAsked) {
  ByMarks f;
  f.Fill(kPts, Pose{0.3, 0, 0, {1, 2, 3}}, 1.001);
  f.reg.SetAlgorithmNumber(3);
  f.reg.Calculate();
  EXPECT_EQ(f.reg.Scale(), 1.0);
  EXPECT_GT(f.reg.SKP().X + f.reg.SKP().Y, 1e-4);
  f.reg.SetCalculateScale(true);
  f.reg.Calculate();
  EXPECT_NEAR(f.reg.Scale(), 1.001, 1e-12);
  EXPECT_NEAR(f.reg.SKP().X, 0.0, 1e-9);
}

// Residuals and RMS over 3n - 6; the largest single component names its mark.
TEST(ScanRegisterByMarks, ResidualsAndRms) {
  ByMarks f;
  f.Fill({kPts[0], kPts[1], kPts[2]}, Pose{0.5, 0, 0, {0, 0, 0}});
  f.Cat(1).GetMark(1)->Z += 0.003;
  f.reg.SetAlgorithmNumber(2);
  f.reg.Calculate();
  ASSERT_EQ(f.reg.MarkCount(), 3);
  double ss = 0;
  for (int i = 0; i < 3; ++i)
    ss += std::pow(f.reg.MarkDelta(i).dZ, 2);
  EXPECT_NEAR(f.reg.SKP().Z, std::sqrt(ss / 3), 1e-15);
  EXPECT_EQ(f.reg.MaxDeltaNumber(), 1);
  EXPECT_NEAR(f.reg.MaxDelta().Z, -0.002, 1e-12);
}

TEST(ScanRegisterByMarks, NoPairsNoMatrix) {
  ByMarks f;
  f.Fill(kPts, Pose{0.3, 0, 0, {1, 2, 3}});
  for (int alg : {2, 3}) {
    f.reg.SetAlgorithmNumber(alg);
    f.reg.SetBaseScanNumber(1); // the same scan on both sides
    f.reg.Calculate();
    EXPECT_EQ(f.reg.PairCount(), 0);
    EXPECT_EQ(f.reg.ErrorCode(), kErrNotEnoughPoints);
    EXPECT_EQ(f.reg.TransformMatrix()[15], 0.0);
    EXPECT_EQ(f.reg.MarkCount(), 0);
    f.reg.SetBaseScanNumber(0);
    f.reg.SetRegisterScanNumber(-1); // the geodetic catalog as work scan
    f.reg.Calculate();
    EXPECT_EQ(f.reg.PairCount(), 0);
    f.reg.SetRegisterScanNumber(1);
  }
  // Two pairs only: the rotation reports too few points.
  ByMarks g;
  g.Fill({kPts[0], kPts[1]}, Pose{0.3, 0, 0, {1, 2, 3}});
  g.reg.SetAlgorithmNumber(2);
  g.reg.Calculate();
  EXPECT_EQ(g.reg.ErrorCode(), kErrNotEnoughPoints);
  EXPECT_EQ(g.errors, (std::vector<int32_t>{0, kErrNotEnoughPoints}));
  // Given angles of 0 clear the matrix.
  g.reg.CalculateMatrix(0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(g.reg.TransformMatrix()[0], 0.0);
  std::vector<int32_t> changed;
  g.reg.SetOnChangeBaseScan([&](int32_t n) { changed.push_back(n); });
  g.reg.SetBaseScanNumber(-1);
  EXPECT_EQ(changed, std::vector<int32_t>{-1});
}

// Levelling: a wall of marks is turned to stand across the Y axis; the
// residuals are the marks' distances from it.
TEST(ScanRegisterByMarks, PlaneLevelling) {
  ByMarks f;
  // A vertical wall along X at Y = 5 (AngleA 0), then the same wall turned
  // by 30 degrees about the vertical and leaning back by 10 degrees.
  for (double x : {-3.0, 0.0, 4.0})
    for (double z : {0.0, 2.5}) {
      f.Cat(1).AddMark(RPoint3DDbl{x, 5.0, z});
    }
  f.Cat(1).GetMark(0)->UseMark = false;
  f.reg.SetAlgorithmNumber(0);
  f.reg.Calculate();
  ASSERT_EQ(f.reg.ErrorCode(), 0);
  EXPECT_NEAR(f.plane.AngleA(), 0.0, 1e-9);
  EXPECT_EQ(f.reg.MarkCount(), 5); // the mark out of use is left out
  EXPECT_NEAR(f.reg.TransformMatrix()[0], 1.0, 1e-12); // level already: identity
  EXPECT_NEAR(f.reg.SKP().Y, 0.0, 1e-12);

  ByMarks g;
  TTransformMatrix lean;
  PntTrsBuildMatrix(lean, 30 * kDeg, 10 * kDeg, 0, 0, 0, 0, 1);
  const TTransformMatrix back = Inverse(lean);
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int i = 0; i < 8; ++i) {
    // Points of the plane Y = 7 in the levelled frame, 1 mm off for one.
    RPoint3DDbl p{u(rng), 7.0 + (i == 3 ? 0.001 : 0.0), u(rng)};
    g.Cat(1).AddMark(Apply(back, p));
    g.Cat(1).GetMark(i)->ID = 20 + i;
  }
  g.reg.SetAlgorithmNumber(1);
  g.reg.Calculate();
  ASSERT_EQ(g.reg.ErrorCode(), 0);
  EXPECT_NEAR(g.plane.AngleA(), -30.0, 0.01);
  EXPECT_NEAR(g.plane.AngleO(), -10.0, 0.01);
  EXPECT_EQ(g.reg.MarkDelta(g.reg.MaxDeltaNumber()).ID, 23);
  // The fit leans a little towards the odd mark: most of its millimetre stays.
  EXPECT_GT(g.reg.MarkDelta(g.reg.MaxDeltaNumber()).dY, 0.0005);
  EXPECT_LT(g.reg.MarkDelta(g.reg.MaxDeltaNumber()).dY, 0.001);
  EXPECT_EQ(g.reg.MarkDelta(0).dX, 0.0);

  // A horizontal plane (normal vertical) has no trace in plan: no turn about
  // the vertical, a quarter turn about X; too few marks: 30214.
  TQsMarkCatalog flat;
  for (RPoint3DDbl p : {RPoint3DDbl{0, 0, 2}, RPoint3DDbl{5, 0, 2}, RPoint3DDbl{0, 5, 2}, RPoint3DDbl{4, 4, 2}})
    flat.AddMark(p);
  TQsPlaneParamsCalculator pc;
  pc.SetMarkCatalog(&flat);
  pc.CalculatePlaneParams();
  EXPECT_EQ(pc.ErrorCode(), 0);
  EXPECT_NEAR(pc.AngleA(), 0.0, 1e-9);
  EXPECT_NEAR(std::fabs(pc.AngleO()), 90.0, 1e-6);
  flat.DeleteMark(0);
  flat.DeleteMark(0);
  pc.CalculatePlaneParams();
  EXPECT_EQ(pc.ErrorCode(), kErrNotEnoughPoints);
  // Marks on one line through the origin fix no plane.
  TQsMarkCatalog line;
  for (double t : {1.0, 2.0, 3.0})
    line.AddMark(RPoint3DDbl{t, t, t});
  pc.SetMarkCatalog(&line);
  pc.CalculatePlaneParams();
  EXPECT_EQ(pc.ErrorCode(), kErrPlaneParams);
}

TEST(MarkMover, SaysThatNothingWasMoved) {
  TQsMarkMover m;
  m.SetBaseScan(0);
  m.SetDestScan(1);
  m.SetTolerance(0.005);
  m.MoveMarks();
  EXPECT_FALSE(m.MarkMoved());
  ASSERT_EQ(m.BadMarks().size(), 1u);
  EXPECT_EQ(m.BadMarks()[0], kNoMarksMoved);
}
