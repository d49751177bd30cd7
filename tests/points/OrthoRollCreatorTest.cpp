// The unrolled cylinder creator on a tunnel sampled as a scanner sees it:
// the fitted circle against the known wall, the unrolled raster against the
// arc the marks cover, and the chain's rules on small mark sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "PointsScene.h"
#include "TunnelScanner.h"
#include "foundation/vrxRound.h"
#include "points/QsMarkCatalog.h"
#include "points/QsOrthoRollCreator.h"
#include "points/QsTools.h"

using namespace pointstest;

namespace {

constexpr double kPi = std::numbers::pi;

void Fill(TQsMarkCatalog &aCatalog, const std::vector<RPoint3DDbl> &aMarks) {
  aCatalog.Clear();
  int32_t id = 1;
  for (const RPoint3DDbl &p : aMarks) {
    RQsMark3D m;
    m.X = p.X;
    m.Y = p.Y;
    m.Z = p.Z;
    m.ID = id++;
    m.UseMark = true;
    aCatalog.AddMark(m);
  }
}

} // namespace

// Marks on the wall of a round tunnel: one circle, the wall's radius and
// axis within the marks' noise, and an unrolled raster as wide as the arc.
TEST(OrthoRollCreator, UnrollsATunnelWallToTheArcTheMarksCover) {
  TScene s;
  const TTunnel t;
  // The catalog holds the scanner's own frame; its transform puts the
  // tunnel at national-grid coordinates, where the marks were surveyed.
  const RPoint3DDbl o{812300, 5712300, 100};
  std::vector<TPointIn> points = ScanTunnel(t, 1.2, 0.004, 0.0015, 7);
  RBox3DDbl world{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
  for (TPointIn &p : points) {
    world.X1 = std::min(world.X1, p.X), world.X2 = std::max(world.X2, p.X);
    world.Y1 = std::min(world.Y1, p.Y), world.Y2 = std::max(world.Y2, p.Y);
    world.Z1 = std::min(world.Z1, p.Z), world.Z2 = std::max(world.Z2, p.Z);
    p.X -= o.X, p.Y -= o.Y, p.Z -= o.Z;
  }
  const int32_t scan = s.Open("tunnel", points);
  TTransformMatrix m;
  for (int k = 0; k < 16; ++k)
    m[k] = k % 5 == 0 ? 1.0 : 0.0;
  m[3] = o.X, m[7] = o.Y, m[11] = o.Z;
  s.Scan(scan).SetTransformMatrix(m);
  TQsMarkCatalog marks;
  const double from = -0.2, to = kPi + 0.2;
  Fill(marks, TunnelMarks(t, 14, from, to, 0.001, 3));

  TQsOrthoRollCreatorExt &c = s.Tools.OrthoRollCreator();
  TQsOrtho ortho;
  ortho.SetTempDir(s.Dir.Path());
  c.SetOrtho(&ortho);
  c.SetMarkCatalog(&marks);
  c.AnalizePoints();
  EXPECT_EQ(c.RollAxis(), TQsAxis::qsaX);
  c.CalculatePreParams();
  ASSERT_EQ(c.CyrcleCount(), 1);
  const RQsCyrcleInfo &circle = c.Cyrcle(0);
  EXPECT_NEAR(circle.Radius, t.Radius, 0.003);
  EXPECT_NEAR(circle.Center.X, t.Y, 0.003);
  EXPECT_NEAR(circle.Center.Y, t.Z, 0.003);
  EXPECT_NEAR(c.RollLength(), t.Radius * (to - from), 0.01);
  EXPECT_LT(c.DeltaAverage(), 0.003);
  EXPECT_GT(c.DeltaAverage(), 0.0);
  EXPECT_GE(c.DeltaMaxNumber(), 0);
  EXPECT_EQ(c.DeltaCount(), 14);

  // The whole scan, 1 cm cells.
  const double scale = 0.01;
  s.Objects.LimitBox()->SetRange(world);
  s.Objects.LimitBox()->SetVisible(true);
  c.SetIntensiveCorrection(false);
  c.CreateOrtho(scale, -1);
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_EQ(s.Processor.ErrorCode(), 0);
  EXPECT_EQ(ortho.Width(), Round32(c.RollLength() / scale) + 1);
  EXPECT_NEAR(ortho.Width() * scale, t.Radius * (to - from), 0.03);
  EXPECT_EQ(ortho.Height(), Round32(world.X2 / scale) - Round32(world.X1 / scale) + 1);
  // Rows near the station are filled across the whole arc; depths are the
  // radius in cells.
  const int32_t row = int32_t(ortho.Height()) / 2;
  const uint32_t *ci = reinterpret_cast<const uint32_t *>(ortho.ValueI()->GetScanLine(row));
  const int32_t *zi = reinterpret_cast<const int32_t *>(ortho.ValueZ()->GetScanLine(row));
  int32_t filled = 0;
  for (int32_t col = 0; col < int32_t(ortho.Width()); ++col)
    if (ci[col] != 0) {
      ++filled;
      EXPECT_NEAR(zi[col] / 100.0 * scale, t.Radius, 0.01) << col;
    }
  EXPECT_GT(filled, int32_t(ortho.Width()) * 9 / 10);
  c.SetOrtho(nullptr);
}

// The rules of the chain on small mark sets, each with its expected outcome.
TEST(OrthoRollCreator, ChainRulesOnSmallMarkSets) {
  TQsMarkCatalog marks;
  TQsOrthoRollCreatorExt c;
  c.SetMarkCatalog(&marks);

  // Three marks: no circle is fitted, nothing to unroll.
  Fill(marks, {{0, 1, 0}, {0, 0, 1}, {0, -1, 0}});
  c.AnalizePoints();
  c.CalculatePreParams();
  EXPECT_EQ(c.CyrcleCount(), 0);
  EXPECT_EQ(c.RollLength(), 0);

  // Spread equally in X and Y, more in Z: X stays the roll axis.
  Fill(marks, {{1, 1, 0}, {-1, -1, 5}, {1, 1, 9}, {-1, -1, 3}});
  c.AnalizePoints();
  EXPECT_EQ(c.RollAxis(), TQsAxis::qsaX);

  // Four marks exactly on a unit circle about the Z axis: residuals all 0,
  // so no mark is the worst one; closed, the roll is the whole turn.
  Fill(marks, {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}});
  c.AnalizePoints();
  EXPECT_EQ(c.RollAxis(), TQsAxis::qsaZ);
  c.SetClosed(true);
  c.SetByValues(true);
  c.SetValues(0, 0, 0, 1);
  c.CalculatePreParams();
  EXPECT_EQ(c.DeltaMaxNumber(), -1);
  EXPECT_EQ(c.DeltaAverage(), 0);
  EXPECT_NEAR(c.RollLength(), 2 * kPi, 1e-12);
  // Every point of the closed circle is projected, whatever its angle.
  RBox3DDbl range;
  range.X1 = range.Y1 = range.Z1 = -1;
  range.X2 = range.Y2 = range.Z2 = 1;
  c.SetRange(range);
  ASSERT_TRUE(c.CalculateSize(nullptr, 0.01, false));
  for (double a = 0; a < 2 * kPi; a += 0.1) {
    RScanPointDbl in, out;
    in.X = 0.9 * std::sin(a);
    in.Y = 0.9 * std::cos(a);
    c.ProjectPoint(in, out);
    EXPECT_NE(out.Number, kNotProjected) << a;
    EXPECT_NEAR(out.Y, 90, 1e-9);
  }
  // Open again: a fitted chain, the marks' span only; a point beyond it is
  // left out.
  c.SetClosed(false);
  c.SetByValues(false);
  c.CalculatePreParams();
  ASSERT_EQ(c.CyrcleCount(), 1);
  EXPECT_NEAR(c.RollLength(), 1.5 * kPi, 1e-9);
  RScanPointDbl in, out;
  in.X = -0.5;
  in.Y = 0.5; // between the last and the first mark
  c.ProjectPoint(in, out);
  EXPECT_EQ(out.Number, kNotProjected);
  EXPECT_THROW(c.GetDeltaValue(4), std::out_of_range);
}

// Two arcs of different radius in a row (a horseshoe profile): the chain
// breaks into two circles and the unrolled length is the two arcs' sum.
TEST(OrthoRollCreator, ABendInTheProfileStartsANewCircle) {
  std::vector<RPoint3DDbl> pts;
  // Arc A: radius 3 about (0, 0), angles 0..90 degrees from +Y towards +X.
  for (int k = 0; k <= 8; ++k) {
    const double a = kPi / 2 * k / 8;
    pts.push_back({3 * std::sin(a), 3 * std::cos(a), 0.01 * (k % 2)});
  }
  // Arc B: radius 1.5 about (1.5, 0), continuing from (3, 0) further round.
  for (int k = 1; k <= 8; ++k) {
    const double a = kPi / 2 + kPi / 2 * k / 8;
    pts.push_back({1.5 + 1.5 * std::sin(a), 1.5 * std::cos(a), 0.01 * (k % 2)});
  }
  TQsMarkCatalog marks;
  Fill(marks, pts);
  TQsOrthoRollCreatorExt c;
  c.SetMarkCatalog(&marks);
  c.AnalizePoints();
  ASSERT_EQ(c.RollAxis(), TQsAxis::qsaZ);
  c.CalculatePreParams();
  ASSERT_EQ(c.CyrcleCount(), 2);
  // The break shows a mark late, so each circle takes in a mark of the
  // other arc; the chain still follows the profile closely.
  EXPECT_NEAR(c.Cyrcle(0).Radius, 3, 0.03);
  EXPECT_NEAR(c.Cyrcle(1).Radius, 1.5, 0.03);
  EXPECT_GT(c.Cyrcle(1).StartLength, 0);
  EXPECT_NEAR(c.RollLength(), 3 * kPi / 2 + 1.5 * kPi / 2, 0.005);
  EXPECT_LT(c.DeltaAverage(), 0.005);
}

// A wire mesh hung 30 cm in front of the tunnel wall, its wires 3 cm apart:
// on 1 cm cells the wall shows between the wires, on 5 cm cells the mesh
// covers everything. "Use Actual Size" at 5 cm keeps the wall out of the
// unrolled image where the mesh stands and nowhere else; without it the
// wall shows through.
TEST(OrthoRollCreator, ActualSizeKeepsTheWallBehindAMeshOut) {
  TScene s;
  TTunnel t;
  t.Y = 12.25, t.Z = -0.4, t.X0 = 40; // the scanner's own frame: heights either side of 0
  std::vector<TPointIn> points = ScanTunnel(t, 1.2, 0.004, 0.0015, 21);
  const double mesh = 2.45, step = 0.03;
  for (double phi = 0.8; phi <= 2.2; phi += step / mesh)
    for (double x = -0.6; x <= 0.6; x += step)
      points.push_back(TPointIn{t.X0 + x, t.Y + mesh * std::cos(phi), t.Z + mesh * std::sin(phi), 61000});
  RBox3DDbl world{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
  for (const TPointIn &p : points) {
    world.X1 = std::min(world.X1, p.X), world.X2 = std::max(world.X2, p.X);
    world.Y1 = std::min(world.Y1, p.Y), world.Y2 = std::max(world.Y2, p.Y);
    world.Z1 = std::min(world.Z1, p.Z), world.Z2 = std::max(world.Z2, p.Z);
  }
  s.Open("tunnel", points);
  TQsMarkCatalog marks;
  Fill(marks, TunnelMarks(t, 12, -0.2, kPi + 0.2, 0.001, 9));
  TQsOrthoRollCreatorExt &c = s.Tools.OrthoRollCreator();
  c.SetMarkCatalog(&marks);
  c.AnalizePoints();
  c.CalculatePreParams();
  ASSERT_EQ(c.CyrcleCount(), 1);
  s.Objects.LimitBox()->SetRange(world);
  s.Objects.LimitBox()->SetVisible(true);
  c.SetIntensiveCorrection(false);

  const double scale = 0.01;
  struct TCount {
    int64_t Mesh = 0, WallInside = 0, WallOutside = 0;
  };
  auto run = [&](bool aActual, TCount &aCount) {
    TQsOrtho ortho;
    ortho.SetTempDir(s.Dir.Path());
    c.SetOrtho(&ortho);
    c.SetUseActualScale(aActual);
    c.SetActualScale(0.05);
    c.CreateOrtho(scale, -1);
    ASSERT_EQ(c.ErrorCode(), 0);
    ASSERT_EQ(s.Processor.ErrorCode(), 0);
    // Where the mesh lies in the image, from its corners.
    double c0 = 1e9, c1 = -1e9, r0 = 1e9, r1 = -1e9;
    for (double phi : {0.8, 2.2})
      for (double x : {-0.6, 0.6}) {
        RScanPointDbl in, out;
        in.X = t.X0 + x, in.Y = t.Y + mesh * std::cos(phi), in.Z = t.Z + mesh * std::sin(phi);
        c.ProjectPoint(in, out);
        ASSERT_NE(out.Number, kNotProjected);
        c0 = std::min(c0, out.X), c1 = std::max(c1, out.X), r0 = std::min(r0, out.Z), r1 = std::max(r1, out.Z);
      }
    const double margin = 6; // a coarse cell and a little
    for (int32_t r = 0; r < int32_t(ortho.Height()); ++r) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(ortho.ValueI()->GetScanLine(r));
      const int32_t *zi = reinterpret_cast<const int32_t *>(ortho.ValueZ()->GetScanLine(r));
      for (int32_t k = 0; k < int32_t(ortho.Width()); ++k) {
        if (ci[k] == 0)
          continue;
        const double radius = zi[k] / 100.0 * scale;
        if (radius < 2.6) {
          ++aCount.Mesh;
        } else if (k > c0 + margin && k < c1 - margin && r > r0 + margin && r < r1 - margin) {
          ++aCount.WallInside;
        } else if (k < c0 - margin || k > c1 + margin || r < r0 - margin || r > r1 + margin) {
          ++aCount.WallOutside;
        }
      }
    }
    c.SetOrtho(nullptr);
  };
  TCount plain, actual;
  ASSERT_NO_FATAL_FAILURE(run(false, plain));
  ASSERT_NO_FATAL_FAILURE(run(true, actual));
  // Without the option the wall shows between the wires.
  EXPECT_GT(plain.WallInside, 5000);
  EXPECT_EQ(actual.WallInside, 0);
  // The mesh itself and the wall beside it are the same in both images.
  EXPECT_EQ(actual.Mesh, plain.Mesh);
  EXPECT_EQ(actual.WallOutside, plain.WallOutside);
  EXPECT_GT(actual.WallOutside, 20000);
}
