#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "SyntheticTargets.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

#include "RegistrationFixtures.h"

namespace {

// The fitter reading a synthetic cloud: every point within 5 cm of the box,
// as a visit of whole cubes would give more than the box.
void Attach(TQsMarkCreatorByOrtho &aFit, const synth::TPointCloud &aCloud, const RPoint3DDbl &aScanPos,
            int *aVisits = nullptr) {
  aFit.SetMarkFilters(&regtest::ShippedPatterns());
  aFit.SetPointsVisitor(
      [&aCloud, aVisits](int32_t, const RBox3DDbl &b, const TQsMarkPointSink &sink) {
        if (aVisits)
          ++*aVisits;
        const RBox3DDbl g{b.X1 - 0.05, b.X2 + 0.05, b.Y1 - 0.05, b.Y2 + 0.05, b.Z1 - 0.05, b.Z2 + 0.05};
        for (size_t i = 0; i < aCloud.Points.size(); ++i)
          if (PointInBox(aCloud.Points[i], g))
            sink(aCloud.Points[i], aCloud.Colors[i]);
        return true;
      },
      aScanPos);
}

RPoint3DDbl At(double aDistance, double aAzimuthDeg, double aHeight) {
  const double a = aAzimuthDeg * std::numbers::pi / 180;
  return RPoint3DDbl{aDistance * std::cos(a), aDistance * std::sin(a), aHeight};
}

double Miss(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

struct TCase {
  synth::TKind Kind;
  double Distance, Azimuth, Height, Yaw, Pitch, Half, MarkSize;
};

TEST(MarkCreatorTest, FitsEachKindOnTiltedPlanesWithin2mm) {
  const TCase cases[] = {
      {synth::TKind::ZF, 3, 10, 0.2, 0, 0, 0.15, 0.2},       {synth::TKind::ZF, 5, 75, -0.5, 20, 10, 0.15, 0.2},
      {synth::TKind::ZF, 9, 160, 1.0, -25, 0, 0.15, 0.2},    {synth::TKind::ZF, 14, -100, 0.0, 10, -15, 0.15, 0.2},
      {synth::TKind::ZF, 16, 220, 0.0, -15, 10, 0.25, 0.2},  {synth::TKind::ZF, 21, 200, 2.0, 15, 5, 0.2, 0.2},
      {synth::TKind::ZF, 30, 300, -1.0, -10, 10, 0.25, 0.2}, {synth::TKind::PG, 4, 30, 0.0, 20, 0, 0.03, 0.1},
      {synth::TKind::PG, 12, 120, 1.0, -15, 10, 0.04, 0.1},  {synth::TKind::PG, 25, 250, -1.0, 10, 0, 0.06, 0.15},
      {synth::TKind::Spot, 4, 45, 0.0, 0, 0, 0.02, 0.1},     {synth::TKind::Spot, 20, 190, 0.5, 0, 0, 0.05, 0.2},
  };
  double worst = 0;
  for (const TCase &c : cases) {
    synth::TScanner s;
    s.Step = std::min(0.0005, 0.0035 / c.Distance); // about 3.5 mm on the target, at most 0.5 mrad
    synth::TTarget t;
    t.Kind = c.Kind;
    t.Center = At(c.Distance, c.Azimuth, c.Height);
    t.Yaw = c.Yaw;
    t.Pitch = c.Pitch;
    t.Half = c.Half;
    synth::TPointCloud cloud;
    std::mt19937 rng(11);
    synth::Scan(t, s, cloud, rng);

    TQsMarkCreatorByOrtho fit;
    Attach(fit, cloud, s.Pos);
    fit.SetMarkType(c.Kind == synth::TKind::ZF   ? TQsMarkType::smtZF
                    : c.Kind == synth::TKind::PG ? TQsMarkType::smtPG
                                                 : TQsMarkType::smtSpot);
    fit.SetMarkSize(c.MarkSize);
    // Start about a loft cell away, as the search leaves it.
    fit.CreateOrthoMark(0, RPoint3DDbl{t.Center.X + 0.004, t.Center.Y - 0.018, t.Center.Z + 0.009});
    ASSERT_EQ(fit.ErrorCode(), 0) << int(c.Kind) << " at " << c.Distance;
    const double m = Miss(fit.Mark3DPos(), t.Center);
    worst = std::max(worst, m);
    EXPECT_LT(m, 0.002) << int(c.Kind) << " at " << c.Distance << " m: " << m;
    std::printf("kind %d at %5.1f m: off by %.2f mm, info %d\n", int(c.Kind), c.Distance, m * 1000, fit.InfoCode());
  }
  std::printf("largest miss %.2f mm\n", worst * 1000);
}

} // namespace

namespace {

TEST(MarkCreatorTest, NoPointsAndAFailedVisitGiveTheirCodes) {
  synth::TPointCloud empty;
  for (TQsMarkType t : {TQsMarkType::smtSpot, TQsMarkType::smtZF, TQsMarkType::smtPG}) {
    TQsMarkCreatorByOrtho fit;
    Attach(fit, empty, RPoint3DDbl{0, 0, 0});
    fit.SetMarkType(t);
    std::vector<int32_t> errors;
    fit.SetOnError([&](int32_t c) { errors.push_back(c); });
    fit.CreateOrthoMark(0, RPoint3DDbl{5, 0, 0});
    EXPECT_EQ(errors, (std::vector<int32_t>{0, kErrMarkNoPoints})) << int(t);
  }
  // No visitor and no scans: the points cannot be read.
  TQsMarkCreatorByOrtho fit;
  fit.CreateOrthoMark(0, RPoint3DDbl{5, 0, 0});
  EXPECT_EQ(fit.ErrorCode(), kErrMarkPoints);
}

TEST(MarkCreatorTest, BoxesFollowTheKindAndSize) {
  // The visit is asked for the full box: for a 0.2 m ZF target +-0.14.
  synth::TPointCloud cloud;
  cloud.Points.push_back(RPoint3DDbl{5, 0, 0});
  cloud.Colors.push_back(100);
  TQsMarkCreatorByOrtho fit;
  RBox3DDbl asked;
  fit.SetPointsVisitor(
      [&](int32_t, const RBox3DDbl &b, const TQsMarkPointSink &) {
        asked = b;
        return true;
      },
      RPoint3DDbl{0, 0, 0});
  struct {
    TQsMarkType Type;
    double Size, Full;
  } const cases[] = {
      {TQsMarkType::smtZF, 0.2, 0.14}, {TQsMarkType::smtPG, 0.1, 0.1}, {TQsMarkType::smtSpot, 0.05, 0.05}};
  for (const auto &c : cases) {
    fit.SetMarkType(c.Type);
    fit.SetMarkSize(c.Size);
    fit.CreateOrthoMark(0, RPoint3DDbl{5, 1, 2});
    EXPECT_NEAR(asked.X1, 5 - c.Full, 1e-12);
    EXPECT_NEAR(asked.X2, 5 + c.Full, 1e-12);
    EXPECT_NEAR(asked.Z1, 2 - c.Full, 1e-12);
  }
}

TEST(MarkCreatorTest, PointIntensityOfColouredPoints) {
  EXPECT_EQ(MarkPointIntensity(12345), 12345u);
  EXPECT_EQ(MarkPointIntensity(0x0A0000FFu), 29u); // 0.114 x 255 = 29.07
  EXPECT_EQ(MarkPointIntensity(0x0AFF0000u), 76u); // 0.299 x 255
  EXPECT_EQ(MarkPointIntensity(0x0AFFFFFFu), 255u);
}

} // namespace

namespace {

TEST(MarkCreatorTest, PlaneImageWithTheFittedLinesIsSavedAsABitmap) {
  synth::TScanner s;
  s.Step = 0.0007;
  synth::TTarget t;
  t.Center = At(12, 30, 0.1);
  synth::TPointCloud cloud;
  std::mt19937 rng(4);
  synth::Scan(t, s, cloud, rng);
  TQsMarkCreatorByOrtho fit;
  Attach(fit, cloud, s.Pos);
  fit.CreateOrthoMark(0, t.Center);
  ASSERT_EQ(fit.ErrorCode(), 0);
  cvxtest::TempDir dir;
  const std::string file = (dir / "plane.bmp").string();
  fit.SaveBitMap(file);
  // ImageMagick reads it as a 24-bit image five times the plane image.
  const std::string info = cvxtest::Shell("identify -format '%w %h %z' " + cvxtest::Quote(file));
  EXPECT_EQ(info, std::to_string(5 * fit.Ortho().Width()) + " " + std::to_string(5 * fit.Ortho().Height()) + " 8");
  // The lines are drawn in lime; the centre cell in magenta.
  const std::string colours = cvxtest::Shell("convert " + cvxtest::Quote(file) + " -format %c histogram:info:-");
  EXPECT_NE(colours.find("#00FF00"), std::string::npos);
  EXPECT_NE(colours.find("#FF00FF"), std::string::npos);
}

} // namespace

namespace {

TEST(MarkCreatorTest, BoundariesMeetingAt60DegreesAreNoZFTarget) {
  synth::TScanner s;
  s.Step = 0.0007;
  synth::TTarget t;
  t.Center = At(6, -40, 0.0);
  t.Opening = 60;
  synth::TPointCloud cloud;
  std::mt19937 rng(6);
  synth::Scan(t, s, cloud, rng);
  TQsMarkCreatorByOrtho fit;
  Attach(fit, cloud, s.Pos);
  fit.CreateOrthoMark(0, t.Center);
  EXPECT_EQ(fit.ErrorCode(), kErrMarkLine);
}

} // namespace

namespace {

// ZF targets hung at every turn, square (a boundary along the vertical)
// included, in scans placed at a site grid, 50 km out and at national-grid
// coordinates: the fitted centre lies within 2 mm of the truth everywhere.
TEST(MarkCreatorTest, FitsSquareHungTargetsAtNationalGridCoordinates) {
  const double turns[] = {0, 2, 45, 88, 90};
  const RPoint3DDbl origins[] = {{0, 0, 0}, {50000, 0, 0}, {500000, 6200000, 150}};
  int fitted = 0, total = 0;
  for (const RPoint3DDbl &o : origins)
    for (double turn : turns) {
      synth::TScanner s;
      s.Step = 0.0006;
      synth::TTarget t;
      t.Center = At(7, 35, 0.3);
      t.Yaw = 15;
      t.Pitch = 5;
      t.Half = 0.1;
      t.Turn = turn;
      synth::TPointCloud cloud;
      std::mt19937 rng(21);
      synth::Scan(t, s, cloud, rng);
      // The same scan registered to the site's coordinates.
      for (RPoint3DDbl &p : cloud.Points)
        p = RPoint3DDbl{p.X + o.X, p.Y + o.Y, p.Z + o.Z};
      const RPoint3DDbl truth{t.Center.X + o.X, t.Center.Y + o.Y, t.Center.Z + o.Z};
      TQsMarkCreatorByOrtho fit;
      Attach(fit, cloud, o);
      fit.SetMarkSize(0.2);
      fit.CreateOrthoMark(0, RPoint3DDbl{truth.X + 0.004, truth.Y - 0.018, truth.Z + 0.009});
      ++total;
      const double m = fit.ErrorCode() == 0 ? Miss(fit.Mark3DPos(), truth) : -1;
      EXPECT_EQ(fit.ErrorCode(), 0) << "turn " << turn << " at " << o.X << " " << o.Y;
      EXPECT_LT(m, 0.002) << "turn " << turn << " at " << o.X << " " << o.Y;
      fitted += m >= 0 && m < 0.002;
      std::printf("turn %4.1f at (%.0f, %.0f): code %d, off by %.2f mm\n", turn, o.X, o.Y, fit.ErrorCode(), m * 1000);
    }
  std::printf("%d of %d fitted within 2 mm\n", fitted, total);
}

} // namespace

namespace {

// Black-on-white ZF targets of 20 and 30 cm on grey boards at 25 to 40 m,
// swept at 0.4 and 0.2 mrad with a few millimetres of range noise: 10 to 16 mm
// between points at 0.4 mrad. The fit either finds the centre to a few
// millimetres or refuses; it never returns a centre centimetres off. Before,
// the pattern chosen by the image size alone spanned two point spacings at
// 0.4 mrad beyond 28 m and matched along the boundaries.
TEST(MarkCreatorTest, FarTargetsAtCoarseScannerStepsAreFittedOrRefused) {
  struct TFar {
    double Distance, Azimuth, Height, Yaw, Pitch, Turn, Half;
  };
  const TFar targets[] = {
      {25, 15, 0.3, 10, 0, 45, 0.1},    {28, 70, -0.2, -20, 5, 0, 0.1},   {31, 130, 0.0, 0, 0, 30, 0.1},
      {34, 200, 1.0, 15, -5, 60, 0.1},  {37, 250, -0.5, -10, 0, 90, 0.1}, {40, 320, 0.2, 5, 10, 45, 0.1},
      {30, 100, 0.4, 20, 0, 45, 0.15},  {40, 170, -0.3, -15, 0, 10, 0.15},
  };
  for (double step : {0.0004, 0.0002}) {
    int found = 0, tried = 0;
    double worst = 0;
    for (const TFar &f : targets) {
      synth::TTarget t;
      t.Center = At(f.Distance, f.Azimuth, f.Height);
      t.Yaw = f.Yaw;
      t.Pitch = f.Pitch;
      t.Turn = f.Turn;
      t.Half = f.Half;
      t.Patch = 0.45;
      synth::TSweep s;
      s.Step = step;
      synth::TPointCloud cloud;
      std::mt19937 rng(uint32_t(f.Distance * 10));
      synth::Sweep({t}, s, cloud, rng);
      TQsMarkCreatorByOrtho fit;
      Attach(fit, cloud, s.Pos);
      fit.SetMarkType(TQsMarkType::smtZF);
      fit.SetMarkSize(0.2);
      // From the true centre and from a loft cell away, as the search leaves it.
      const double cell = step * f.Distance;
      for (const RPoint3DDbl &start : {t.Center, RPoint3DDbl{t.Center.X + 0.6 * cell, t.Center.Y - 0.5 * cell,
                                                             t.Center.Z + 0.8 * cell}}) {
        ++tried;
        fit.CreateOrthoMark(0, start);
        const double miss = fit.ErrorCode() == 0 ? Miss(fit.Mark3DPos(), t.Center) : -1;
        std::printf("step %.1f mrad, %2.0f cm target at %2.0f m turned %2.0f: %s %.2f mm\n", step * 1000,
                    f.Half * 200, f.Distance, f.Turn, fit.ErrorCode() == 0 ? "fitted" : "refused",
                    miss * 1000);
        if (fit.ErrorCode() != 0)
          continue;
        // A boundary along the rays' grid lies anywhere between two rows of
        // points: half a spacing is what the points can tell.
        EXPECT_LT(miss, 0.002 + 0.5 * cell) << "step " << step << " at " << f.Distance << " m";
        ++found;
        worst = std::max(worst, miss);
      }
    }
    std::printf("step %.1f mrad: %d of %d fitted, largest miss %.2f mm\n", step * 1000, found, tried, worst * 1000);
    EXPECT_EQ(found, tried) << "step " << step;
  }
}

} // namespace

namespace {

// Two boundaries crossing at a right angle that are no ZF target (the corner
// of a bright panel, one quarter bright): whatever the step and the start, no
// centre is returned for it.
TEST(MarkCreatorTest, ACrossingWithoutTheTargetsQuartersIsRefused) {
  for (double step : {0.0004, 0.0002})
    for (double turn : {45.0, 0.0, 20.0}) {
      synth::TTarget t;
      t.Kind = synth::TKind::Corner;
      t.Center = At(30, 40, 0.2);
      t.Turn = turn;
      t.Half = 0.1;
      t.Patch = 0.45;
      synth::TSweep s;
      s.Step = step;
      synth::TPointCloud cloud;
      std::mt19937 rng(9);
      synth::Sweep({t}, s, cloud, rng);
      TQsMarkCreatorByOrtho fit;
      Attach(fit, cloud, s.Pos);
      fit.SetMarkType(TQsMarkType::smtZF);
      fit.SetMarkSize(0.2);
      for (const RPoint3DDbl &start : {t.Center, RPoint3DDbl{t.Center.X + 0.01, t.Center.Y, t.Center.Z - 0.012}}) {
        fit.CreateOrthoMark(0, start);
        EXPECT_EQ(fit.ErrorCode(), kErrMarkLine) << "step " << step << " turn " << turn << " miss "
                                                 << Miss(fit.Mark3DPos(), t.Center);
      }
    }
}

} // namespace

namespace {

// The support test of a fitted crossing on a 20 cm hourglass sampled every
// 12 mm (a target at 30 m, 0.4 mrad), its boundaries at +-45 degrees through
// (0, 0): the true crossing is kept; the same lines moved 4 cm (the crossing
// off the print's centre), lines at 0 and 90 degrees through the centre, and
// a panel corner with one bright quarter are refused.
TEST(MarkCreatorTest, ACrossingIsKeptOnlyWhereThePointsShowTheTargetsQuarters) {
  std::mt19937 rng(12);
  std::normal_distribution<double> in(0, 1500);
  auto sample = [&](bool aCorner) {
    std::vector<RScanPointDbl> pts;
    for (double x = -0.138; x < 0.14; x += 0.012)
      for (double z = -0.141; z < 0.14; z += 0.012) {
        const bool bright = aCorner ? (x > z && x > -z) : std::fabs(z) > std::fabs(x);
        const double g = (std::fabs(x) > 0.1 || std::fabs(z) > 0.1 ? 30000 : bright ? 65000 : 2000) + in(rng);
        pts.push_back(RScanPointDbl{0, x, 0, z, uint32_t(std::clamp(g, 1.0, 100000.0))});
      }
    return pts;
  };
  const double r = 1 / std::sqrt(2.0);
  auto line = [](double nx, double nz, double d) { return RLineParams{nx, nz, d}; };
  struct TCase {
    const char *Name;
    bool Corner;
    RLineParams A, B;
    RPointDbl Cross;
    bool Kept;
  };
  const TCase cases[] = {
      {"true crossing", false, line(r, -r, 0), line(r, r, 0), {0, 0}, true},
      {"lines moved 4 cm", false, line(r, -r, 0.04 * r), line(r, r, 0.04 * r), {0.04, 0}, false},
      {"square lines through the centre", false, line(1, 0, 0), line(0, 1, 0), {0, 0}, false},
      {"panel corner", true, line(r, -r, 0), line(r, r, 0), {0, 0}, false},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ZFCrossingSupported(sample(c.Corner), c.A, c.B, c.Cross, 0.07, 0.011, 33500), c.Kept) << c.Name;
}

} // namespace
