#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "HeldMemory.h"
#include "RaisedTerrain.h"
#include "RisingSections.h"
#include "PointsScene.h"
#include "TunnelScanner.h"
#include "points/QsSectionsCoverage.h"
#include "points/QsSectionsTypes.h"
#include "platform/MessagePump.h"
#include "platform/Parallel.h"
#include "points/QsToolsTypes.h"
#include "points/QsViewOverlays.h"
#include "scans/CatalogFile.h"

using namespace pointstest;

namespace {

// Flat ground at z = 0 over [0, 10] x [0, 10] and a box-shaped pile 2 m high
// over [2.5, 6.5] x [2.5, 6.5]: 32 cubic metres above the ground.
std::vector<TPointIn> Terrain() {
  std::vector<TPointIn> v;
  const uint32_t grey = kClrKindColor | 0x808080u;
  for (int i = 0; i <= 200; ++i)
    for (int j = 0; j <= 200; ++j)
      v.push_back(TPointIn{i * 0.05, j * 0.05, 0.0, grey});
  for (int i = 0; i <= 80; ++i)
    for (int j = 0; j <= 80; ++j)
      v.push_back(TPointIn{2.5 + i * 0.05, 2.5 + j * 0.05, 2.0, grey});
  return v;
}

T3DLine *Line(T3DObjectsKeeper &k, std::initializer_list<RPoint3DDbl> aPoints) {
  T3DLine *l = k.NewObject()->NewSection();
  for (const RPoint3DDbl &p : aPoints)
    l->AddVertex(p);
  return l;
}

} // namespace

TEST(Sections, PileVolumeFromBothFamilies) {
  TScene s;
  s.Open("t", Terrain());
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(1);
  c.SetRounding(0.1);
  s.Objects.LimitBox()->SetRange(RBox3DDbl{1, 2, 1, 2, 1, 2});
  const RBox3DDbl oldBox = s.Objects.LimitBox()->Range();
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  // The user's limit box is as it was.
  EXPECT_FALSE(s.Objects.LimitBox()->Visible());
  EXPECT_EQ(s.Objects.LimitBox()->Range().X2, oldBox.X2);
  T3DObjectsKeeper &lon = *s.Objects.SectionsLongitudinal(), &dia = *s.Objects.SectionsDiametrical();
  ASSERT_EQ(lon.CountObjects(), 11);
  ASSERT_EQ(dia.CountObjects(), 11);
  // Each longitudinal section lies at its multiple of the step.
  for (int32_t i = 0; i < lon.CountObjects(); ++i) {
    const T3DLine *l = lon.GetObject(i)->GetSection(0);
    ASSERT_GT(l->CountVertexes(), 50);
    EXPECT_NEAR(l->GetVertex(0).Y, i * 1.0, 0.051);
    EXPECT_NEAR(dia.GetObject(i)->GetSection(0)->GetVertex(0).X, i * 1.0, 0.051);
  }
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(0.5);
  v.Calculate(true);
  // 1.5 m above the level over 4 x 4 m, give or take the sloped cell at
  // each wall.
  EXPECT_NEAR(v.ResultLong(), 24.0, 1.0);
  EXPECT_NEAR(v.ResultDiam(), 24.0, 1.0);
  EXPECT_DOUBLE_EQ(v.ResultCommon(), (v.ResultLong() + v.ResultDiam()) / 2);
  // Below 1 m: the ground everywhere, 1 m deep, over 10 x 10 less the pile.
  v.SetLevel(1.0);
  v.Calculate(false);
  EXPECT_NEAR(v.ResultLong(), 100 - 16, 2.0);
  // Deleting empties both lists.
  DeleteSections(&lon, &dia);
  EXPECT_EQ(lon.CountObjects() + dia.CountObjects(), 0);
}

// The sections are cut a batch at a time side by side and the coverage
// judged in bands: on one thread and on four the run makes the very same
// sections, vertex for vertex, and the same volume. At the finer precision
// the raster is large enough that the gaps are sealed and the holes
// bridged in strips and bands on several threads at once.
TEST(Sections, OneThreadAndFourMakeTheSameSections) {
  TScene s;
  std::vector<TPointIn> pts = Terrain();
  const uint32_t grey = kClrKindColor | 0x808080u;
  // Sparse ground beside it with a gap, and points in the air over it.
  std::mt19937 rng(74);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  for (double x = 10.5; x < 16; x += 0.7)
    for (double y = 0; y < 10; y += 0.7)
      if (!(y > 4 && y < 6))
        pts.push_back(TPointIn{x + jitter(rng), y + jitter(rng), 0.1 * x, grey});
  for (int32_t i = 0; i < 9; ++i)
    pts.push_back(TPointIn{1 + 1.6 * i, 0.5 + 1.1 * i, 9.0, grey});
  s.Open("t", pts);
  struct RRun {
    std::vector<std::vector<RPoint3DDbl>> Lines;
    double Volume = 0;
  };
  auto run = [&](int32_t aThreads, double aRounding) {
    platform::SetParallelThreads(aThreads);
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetRegionRange(s.Keeper.Range());
    c.SetStep(0.2);
    c.SetRounding(aRounding);
    c.Run();
    platform::SetParallelThreads(0);
    EXPECT_EQ(c.ErrorCode(), 0);
    RRun r;
    for (T3DObjectsKeeper *list : {s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical()})
      for (int32_t i = 0; i < list->CountObjects(); ++i) {
        const T3DLine *l = list->GetObject(i)->GetSection(0);
        r.Lines.emplace_back();
        for (int32_t k = 0; k < l->CountVertexes(); ++k)
          r.Lines.back().push_back(l->GetVertex(k));
      }
    TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
    v.SetLevel(0.5);
    v.Calculate(true);
    r.Volume = v.ResultCommon();
    return r;
  };
  for (const double rounding : {0.05, 0.02}) {
    SCOPED_TRACE(rounding);
    const RRun one = run(1, rounding), four = run(4, rounding);
    ASSERT_EQ(one.Lines.size(), four.Lines.size());
    EXPECT_GT(one.Lines.size(), size_t(2 * 60));
    EXPECT_GT(one.Volume, 0);
    EXPECT_EQ(one.Volume, four.Volume);
    for (size_t i = 0; i < one.Lines.size(); ++i) {
      ASSERT_EQ(one.Lines[i].size(), four.Lines[i].size()) << i;
      for (size_t k = 0; k < one.Lines[i].size(); ++k) {
        const RPoint3DDbl &a = one.Lines[i][k], &b = four.Lines[i][k];
        ASSERT_TRUE(a.X == b.X && a.Y == b.Y && a.Z == b.Z) << i << " " << k;
      }
    }
  }
}

TEST(Sections, LongRegionsGetACoarserRaster) {
  TScene s;
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 990; ++i)
    pts.push_back(TPointIn{i * 1.0, 0.0, 0.0, kClrKindColor | 0x404040u});
  pts.push_back(TPointIn{0, 2, 0, kClrKindColor | 0x404040u});
  s.Open("l", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  // 20,000 cells of 0.1 m along X; the lone point a step from the others,
  // beyond the band of a section through it (half the step, or half the
  // points' spacing).
  c.SetRegionRange(RBox3DDbl{0, 2000, -0.1, 2.2, -1, 1});
  c.SetStep(2);
  c.SetRounding(0.1);
  c.SetCreateDiametrical(false);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_NEAR(c.RasterScale(), 0.2, 0.0001);
  EXPECT_EQ(s.Objects.SectionsDiametrical()->CountObjects(), 0);
  // A section with one filled cell keeps its object with an empty line.
  ASSERT_GE(s.Objects.SectionsLongitudinal()->CountObjects(), 1);
  EXPECT_EQ(s.Objects.SectionsLongitudinal()->GetObject(s.Objects.SectionsLongitudinal()->CountObjects() - 1)
                ->GetSection(0)
                ->CountVertexes(),
            0);
}

// A 300 m strip at 2 cm precision gets a raster of 3.0002 cm cells, so the
// sections 0.5 m apart lie 16 or 17 cells apart: the volume takes their
// mean spacing, not whichever pair comes last.
TEST(Sections, ACoarsenedRasterKeepsTheVolume) {
  TScene s;
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 300; ++i)
    for (int j = 0; j <= 618; ++j)
      pts.push_back(TPointIn{-120.0 + i * 1.0, -3.0 + j * 0.0097, 1.0, 30000});
  s.Open("strip", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(0.5);
  c.SetRounding(0.02);
  c.SetCreateDiametrical(false);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_GT(c.RasterScale(), 0.03);
  const T3DObjectsKeeper &lon = *s.Objects.SectionsLongitudinal();
  ASSERT_EQ(lon.CountObjects(), 13);
  const double y0 = lon.GetObject(0)->GetSection(0)->GetVertex(0).Y;
  const double y12 = lon.GetObject(12)->GetSection(0)->GetVertex(0).Y;
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(0);
  v.Calculate(true);
  // 1 m high over 300 m and the sections' span.
  EXPECT_NEAR(v.ResultLong(), 300 * (y12 - y0), 0.005 * 300 * (y12 - y0));
}

TEST(Sections, ALevelTerrainStillGetsItsRaster) {
  TScene s;
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j)
      pts.push_back(TPointIn{i * 0.05, j * 0.05, 1.0, kClrKindColor | 0x808080u});
  s.Open("flat", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  RBox3DDbl r = s.Keeper.Range();
  r.Z1 = r.Z2 = 1.0;
  c.SetRegionRange(r);
  c.SetStep(0.5);
  c.SetRounding(0.05);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_EQ(s.Objects.SectionsLongitudinal()->CountObjects(), 5);
  EXPECT_NEAR(s.Objects.SectionsLongitudinal()->GetObject(2)->GetSection(0)->GetVertex(0).Z, 1.0, 1e-3);
}

TEST(Sections, NothingVisibleIsARasterError) {
  TScene s;
  s.Open("t", {{0, 0, 0, 0}, {1, 1, 1, 0}});
  s.Scan(0).SetVisible(false);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(RBox3DDbl{0, 1, 0, 1, 0, 1});
  c.Run();
  EXPECT_EQ(c.ErrorCode(), kErrSectionsRaster);
}

TEST(Sections, CorrectorRemovesSpikesAndRerunsFromTheCopies) {
  T3DObjectsKeeper lon, dia;
  std::initializer_list<RPoint3DDbl> pts = {{0, 0, 0},   {0.1, 0, 0}, {0.2, 0, 5}, {0.3, 0, 5},
                                            {0.4, 0, 0}, {0.5, 0, 0}, {0.6, 0, 0}};
  Line(lon, pts);
  TQsSectionsCorrector c;
  c.SetSectionsLongitudinal(&lon);
  c.SetSectionsDiametrical(&dia);
  c.CreateCopySections();
  c.SetShotLength(1);
  c.SetShotCount(2); // runs of up to two vertices
  c.RunCorrect();
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 5);
  c.SetShotCount(1); // one vertex at a time cannot take the pair out
  c.RunCorrect();
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 7);
  c.SetShotCount(2);
  c.RunCorrect();
  c.RestoreOriginal();
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 7);
  // The copies went with the restore: another finds nothing to put back
  // and leaves the sections, and a correction has nothing to start from.
  c.RestoreOriginal();
  c.RunCorrect();
  ASSERT_EQ(lon.CountObjects(), 1);
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 7);
}

TEST(Sections, VolumeWorkedNumbers) {
  // A pair crossing the level: dA = 3, dB = -1, w = 4 adds 4.5.
  T3DObjectsKeeper three;
  for (double y : {0.0, 2.0, 4.0})
    Line(three, {{0, y, 3}, {4, y, -1}});
  // Areas 4.5 each: S = 4.5 + (4.5 + 4.5) / 2 = 9, spacing 2.
  EXPECT_DOUBLE_EQ(TQsVolumeCalculator::ListVolume(&three, true, true, 0), 18.0);
  // Below the level: the same pair seen from below adds 1 x 1 / 2.
  EXPECT_DOUBLE_EQ(TQsVolumeCalculator::ListVolume(&three, true, false, 0), 2 * (0.5 + 0.5));
  // Two sections: their trapezoid.
  T3DObjectsKeeper two;
  Line(two, {{0, 0, 1}, {1, 0, 1}});
  Line(two, {{0, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(TQsVolumeCalculator::ListVolume(&two, true, true, 0), 1.0);
  // One family 0: the total is the sum.
  T3DObjectsKeeper none;
  TQsVolumeCalculator v;
  v.SetSectionsLongitudinal(&three);
  v.SetSectionsDiametrical(&none);
  v.Calculate(true);
  EXPECT_DOUBLE_EQ(v.ResultCommon(), 18.0);
}

namespace {

// A box room scanned from a station at its own origin: rays on an angle
// grid with range noise; the floor lies below the scanner (negative Z).
struct TRoom {
  double X1 = -3.2, X2 = 4.1, Y1 = -2.6, Y2 = 3.3, Z1 = -1.65, Z2 = 1.45;
};

std::vector<TPointIn> ScanRoom(const TRoom &r, double aStep, double aNoise, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, aNoise);
  std::vector<TPointIn> out;
  for (double el = -std::numbers::pi / 2 + aStep / 2; el < std::numbers::pi / 2; el += aStep)
    for (double az = 0; az < 2 * std::numbers::pi; az += aStep / std::max(std::cos(el), 0.05)) {
      const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
      double t = 1e9;
      for (auto [d, lo, hi] : {std::tuple{dx, r.X1, r.X2}, std::tuple{dy, r.Y1, r.Y2}, std::tuple{dz, r.Z1, r.Z2}})
        if (d != 0)
          t = std::min(t, (d > 0 ? hi : lo) / d);
      t += noise(rng);
      out.push_back(TPointIn{t * dx, t * dy, t * dz, uint32_t(20000 + 30000 * std::fabs(dz))});
    }
  return out;
}

int32_t CountVertexes(const T3DObjectsKeeper &k) {
  int32_t n = 0;
  for (int32_t i = 0; i < k.CountObjects(); ++i)
    n += k.GetObject(i)->GetSection(0)->CountVertexes();
  return n;
}

} // namespace

// A round tunnel (radius 2.5 m) scanned from its axis; the catalog holds the
// scanner's frame turned 30 degrees about Z and its transform puts the
// tunnel at national-grid coordinates. The cross sections follow the roof's
// circle and the volume above the axis is half the cylinder.
TEST(Sections, GeoReferencedTunnelFollowsItsRoofAndGivesItsVolume) {
  TTunnel t;
  t.Radius = 2.5;
  t.X0 = 412300.37;
  t.Y = 5712300.61;
  t.Z = 96.4;
  TScene s;
  const RPoint3DDbl o{412300, 5712300, 100};
  const double ca = std::cos(0.5236), sa = std::sin(0.5236);
  std::vector<TPointIn> pts = ScanTunnel(t, 3.0, 0.004, 0.002, 7);
  for (TPointIn &p : pts) {
    const double x = p.X - o.X, y = p.Y - o.Y;
    p.X = ca * x + sa * y, p.Y = -sa * x + ca * y, p.Z -= o.Z;
  }
  const int32_t scan = s.Open("tunnel", pts);
  TTransformMatrix m{};
  m[0] = ca, m[1] = -sa, m[4] = sa, m[5] = ca, m[10] = 1, m[15] = 1;
  m[3] = o.X, m[7] = o.Y, m[11] = o.Z;
  s.Scan(scan).SetTransformMatrix(m);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(0.5);
  c.SetRounding(0.02);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  T3DObjectsKeeper &lon = *s.Objects.SectionsLongitudinal(), &dia = *s.Objects.SectionsDiametrical();
  // Every cross section with points lies at its multiple of the step, and
  // its vertices on the circle within half a cell and the range noise.
  int32_t filled = 0;
  double worst = 0;
  for (int32_t i = 0; i < dia.CountObjects(); ++i) {
    const T3DLine *l = dia.GetObject(i)->GetSection(0);
    if (l->CountVertexes() == 0)
      continue;
    ++filled;
    const double x = l->GetVertex(0).X;
    EXPECT_NEAR(x / 0.5, std::nearbyint(x / 0.5), 1e-6);
    EXPECT_GT(l->CountVertexes(), 150);
    for (int32_t k = 0; k < l->CountVertexes(); ++k) {
      const RPoint3DDbl p = l->GetVertex(k);
      EXPECT_EQ(p.X, x);
      worst = std::max(worst, std::fabs(std::hypot(p.Y - t.Y, p.Z - t.Z) - t.Radius));
    }
  }
  EXPECT_EQ(filled, 12); // X0 - 3 .. X0 + 3 holds the sections 412297.5 .. 412303
  EXPECT_LT(worst, 0.016);
  // The longitudinal sections run the wall's length at the roof's height.
  for (int32_t i = 0; i < lon.CountObjects(); ++i) {
    const T3DLine *l = lon.GetObject(i)->GetSection(0);
    if (l->CountVertexes() < 2)
      continue;
    const RPoint3DDbl a = l->GetVertex(0), b = l->GetVertex(l->CountVertexes() - 1);
    EXPECT_NEAR(b.X - a.X, 6.0, 0.05);
    EXPECT_NEAR(a.Z - t.Z, std::sqrt(t.Radius * t.Radius - (a.Y - t.Y) * (a.Y - t.Y)), 0.03);
  }
  // Above the axis: half the cylinder over the 6 m the wall covers.
  const double half = std::numbers::pi * t.Radius * t.Radius / 2 * 6.0;
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(t.Z);
  v.Calculate(true);
  EXPECT_NEAR(v.ResultLong(), half, 0.01 * half);
  EXPECT_NEAR(v.ResultDiam(), half, 0.01 * half);
  // The spike corrector's defaults leave a smooth roof alone.
  TQsSectionsCorrector &k = s.Tools.SectionsCorrector();
  const int32_t before = CountVertexes(lon) + CountVertexes(dia);
  k.CreateCopySections();
  k.SetShotCount(1);
  k.SetShotLength(10);
  k.RunCorrect();
  EXPECT_LT(before - CountVertexes(lon) - CountVertexes(dia), before / 500);
  k.RestoreOriginal();
  EXPECT_EQ(CountVertexes(lon) + CountVertexes(dia), before);
}

// Scans in their own frame, heights on both sides of 0: a room whose
// ceiling is above the scanner and floor below it, and a paraboloid pit
// below the scanner. Levels below 0, both directions.
TEST(Sections, OwnFrameVolumesEitherSideOfZero) {
  {
    const TRoom r;
    TScene s;
    s.Open("room", ScanRoom(r, 0.004, 0.002, 3));
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetRegionRange(s.Keeper.Range());
    c.SetStep(0.5);
    c.SetRounding(0.05);
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    // The top view sees the ceiling; the sections at -2.5 .. 3 (Y) and
    // -3 .. 4 (X) stand for the whole room, 7.3 m x 5.9 m.
    const double lonArea = (r.X2 - r.X1) * (r.Y2 - r.Y1), diaArea = lonArea;
    TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
    struct TCase {
      double Level;
      bool Up;
      double Height;
    };
    for (const TCase &k : {TCase{r.Z1, true, r.Z2 - r.Z1}, TCase{-2.0, true, r.Z2 + 2.0}, TCase{0.0, true, r.Z2},
                           TCase{2.0, false, 2.0 - r.Z2}, TCase{1.0, false, 0.0}}) {
      v.SetLevel(k.Level);
      v.Calculate(k.Up);
      // Within 0.5 % of the largest of these volumes (3.45 m high).
      EXPECT_NEAR(v.ResultLong(), k.Height * lonArea, 0.005 * 3.45 * lonArea) << k.Level;
      EXPECT_NEAR(v.ResultDiam(), k.Height * diaArea, 0.005 * 3.45 * diaArea) << k.Level;
    }
  }
  {
    // Ground 0.4 m below the scanner, a pit 1.2 m deep and 2 m in radius:
    // pi r^2 h / 2 below the ground.
    TScene s;
    std::vector<TPointIn> pts;
    std::mt19937 rng(5);
    std::normal_distribution<double> nz(0, 0.002);
    auto ground = [](double x, double y) {
      const double q = (x * x + y * y) / 4;
      return -0.4 - (q < 1 ? 1.2 * (1 - q) : 0);
    };
    // 9.7 mm spacing off the cells' grid, so no point sits on a cell edge.
    for (int i = -309; i <= 309; ++i)
      for (int j = -257; j <= 257; ++j) {
        const double x = 0.0031 + i * 0.0097, y = -0.0023 + j * 0.0097;
        pts.push_back(TPointIn{x, y, ground(x, y) + nz(rng), 30000});
      }
    s.Open("pit", pts);
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetRegionRange(s.Keeper.Range());
    c.SetStep(0.2);
    c.SetRounding(0.02);
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    double worst = 0;
    for (T3DObjectsKeeper *k : {s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical()})
      for (int32_t i = 0; i < k->CountObjects(); ++i)
        for (int32_t j = 0; j < k->GetObject(i)->GetSection(0)->CountVertexes(); ++j) {
          const RPoint3DDbl p = k->GetObject(i)->GetSection(0)->GetVertex(j);
          worst = std::max(worst, std::fabs(p.Z - ground(p.X, p.Y)));
        }
    EXPECT_LT(worst, 0.02); // the steepest wall over half a cell, and the noise
    const double pit = std::numbers::pi * 4 * 1.2 / 2;
    TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
    v.SetLevel(-0.4);
    v.Calculate(false);
    EXPECT_NEAR(v.ResultLong(), pit, 0.01 * pit);
    EXPECT_NEAR(v.ResultDiam(), pit, 0.01 * pit);
    // Up from -1.6: the sections stand for the whole scanned ground.
    const RBox3DDbl g = s.Keeper.Range();
    const double covered = (g.X2 - g.X1) * (g.Y2 - g.Y1);
    v.SetLevel(-1.6);
    v.Calculate(true);
    EXPECT_NEAR(v.ResultDiam(), 1.2 * covered - pit, 0.01 * (1.2 * covered - pit));
  }
}

// Sections borrow the limit box for their raster and give it back as the
// user had it: never set, set and hidden, or shown.
TEST(Sections, TheLimitBoxIsLeftAsTheUserHadIt) {
  struct TCase {
    const char *Name;
    bool Set, Visible;
  } cases[] = {{"never set", false, false}, {"set and hidden", true, false}, {"shown", true, true}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TScene s;
    s.Open("t", Terrain());
    TQsLimitBox &box = *s.Objects.LimitBox();
    if (k.Set)
      box.SetRange(RBox3DDbl{-1.5, 2.25, 1, 2, -0.5, 1});
    box.SetVisible(k.Visible);
    const RBox3DDbl before = box.Range();
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetRegionRange(s.Keeper.Range());
    c.SetStep(1);
    c.SetRounding(0.1);
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    EXPECT_EQ(box.Visible(), k.Visible);
    const RBox3DDbl &after = box.Range();
    EXPECT_EQ(std::tie(after.X1, after.X2, after.Y1, after.Y2, after.Z1, after.Z2),
              std::tie(before.X1, before.X2, before.Y1, before.Y2, before.Z1, before.Z2));
  }
}

namespace {

// A terrain z = f(x, y) at national-grid coordinates, scanned from stations
// standing aHeight above it: rays on an angle grid, each traced to the
// surface (f changes by at most aSlope per metre across), with range noise.
// Each station's points are kept in its own frame and placed by its
// transform, as a registered scan is.
struct TStation {
  double X, Y;
};

// Points in a station's own frame, opened and placed at aAt by the
// scan's transform, as a registered scan is.
int32_t OpenPlaced(TScene &s, const std::string &aName, const std::vector<TPointIn> &aPoints, const RPoint3DDbl &aAt) {
  const int32_t n = s.Open(aName, aPoints);
  TTransformMatrix m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  m[3] = aAt.X, m[7] = aAt.Y, m[11] = aAt.Z;
  s.Scan(n).SetTransformMatrix(m);
  return n;
}

void ScanTerrain(TScene &s, const std::function<double(double, double)> &f, double aSlope,
                 const std::vector<TStation> &aStations, const RBox3DDbl &aKeep, double aStep, uint32_t aSeed,
                 std::vector<RPoint3DDbl> *aWorld = nullptr) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, 0.002);
  for (size_t k = 0; k < aStations.size(); ++k) {
    const RPoint3DDbl o{aStations[k].X, aStations[k].Y, f(aStations[k].X, aStations[k].Y) + 2.5};
    std::vector<TPointIn> pts;
    terrainfixture::StationRays(f, aSlope, o, aKeep, aStep, rng, noise,
                                [&](double dx, double dy, double dz, const RPoint3DDbl &aWorldPoint) {
                                  pts.push_back(TPointIn{dx, dy, dz, uint32_t(25000 + 20000 * std::fabs(dz) / std::hypot(dx, dy, dz))});
                                  if (aWorld)
                                    aWorld->push_back(aWorldPoint);
                                });
    OpenPlaced(s, "station" + std::to_string(k), pts, o);
  }
}

// The volume above aLevel of a Delaunay TIN of the points (a surveyor's
// reference, independent of the sections): points inserted one by one in
// a snake order over a grid, each splitting its triangle, then edges
// flipped until every triangle's circumcircle is empty. Each triangle
// adds the volume of its part above the level; with aMaxEdge, a triangle
// with a side longer than it stands over open ground and is left out.
double TinVolume(const std::vector<RPoint3DDbl> &aPoints, double aLevel, double aMaxEdge = 0) {
  if (aPoints.size() < 3)
    return 0;
  // Relative coordinates keep the predicates exact enough at national-grid
  // eastings.
  const double ox = aPoints[0].X, oy = aPoints[0].Y;
  std::vector<std::array<double, 3>> v;
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const RPoint3DDbl &p : aPoints) {
    v.push_back({p.X - ox, p.Y - oy, p.Z});
    x0 = std::min(x0, v.back()[0]), x1 = std::max(x1, v.back()[0]);
    y0 = std::min(y0, v.back()[1]), y1 = std::max(y1, v.back()[1]);
  }
  const size_t n = v.size();
  // A triangle far around everything, whose corners are left out at the end.
  const double span = std::max(x1 - x0, y1 - y0) * 1000 + 1, cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  v.push_back({cx - 2 * span, cy - span, 0});
  v.push_back({cx + 2 * span, cy - span, 0});
  v.push_back({cx, cy + 2 * span, 0});
  struct RTri {
    std::array<int64_t, 3> V, N; // N[i]: the triangle across the edge opposite V[i], or -1
  };
  std::vector<RTri> t{{{int64_t(n), int64_t(n + 1), int64_t(n + 2)}, {-1, -1, -1}}};
  auto orient = [&](int64_t a, int64_t b, const std::array<double, 3> &p) {
    return (v[b][0] - v[a][0]) * (p[1] - v[a][1]) - (v[b][1] - v[a][1]) * (p[0] - v[a][0]);
  };
  auto inCircle = [&](const RTri &r, const std::array<double, 3> &d) {
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
      const double ax = v[r.V[i]][0] - d[0], ay = v[r.V[i]][1] - d[1];
      m[i][0] = ax, m[i][1] = ay, m[i][2] = ax * ax + ay * ay;
    }
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[0][1] * (m[1][0] * m[2][2] - m[2][0] * m[1][2]) +
           m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
  };
  auto relink = [&](int64_t aTri, int64_t aFrom, int64_t aTo) {
    if (aTri < 0)
      return;
    for (int64_t &k : t[size_t(aTri)].N)
      if (k == aFrom)
        k = aTo;
  };
  // Snake order over cells about 1 m a side.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = i;
  auto key = [&](size_t i) {
    const int64_t row = int64_t((v[i][1] - y0) / 1.0), col = int64_t((v[i][0] - x0) / 1.0);
    return std::pair<int64_t, double>{row, row % 2 ? -double(col) : double(col)};
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  int64_t last = 0;
  std::vector<int64_t> stack;
  for (size_t pi : order) {
    const std::array<double, 3> &p = v[pi];
    // Walk towards the point.
    int64_t at = last;
    for (int guard = 0; guard < 1000000; ++guard) {
      const RTri &r = t[size_t(at)];
      int64_t next = -1;
      for (int i = 0; i < 3 && next < 0; ++i)
        if (orient(r.V[(i + 1) % 3], r.V[(i + 2) % 3], p) < 0)
          next = r.N[i];
      if (next < 0)
        break;
      at = next;
    }
    const RTri r = t[size_t(at)];
    bool twin = false;
    for (int64_t k : r.V)
      twin = twin || (std::fabs(v[k][0] - p[0]) < 1e-9 && std::fabs(v[k][1] - p[1]) < 1e-9);
    if (twin)
      continue;
    const int64_t a = r.V[0], b = r.V[1], c = r.V[2], q = int64_t(pi);
    const int64_t t0 = at, t1 = int64_t(t.size()), t2 = t1 + 1;
    t[size_t(t0)] = {{a, b, q}, {t1, t2, r.N[2]}};
    t.push_back({{b, c, q}, {t2, t0, r.N[0]}});
    t.push_back({{c, a, q}, {t0, t1, r.N[1]}});
    relink(r.N[0], t0, t1);
    relink(r.N[1], t0, t2);
    stack.assign({t0, t1, t2});
    while (!stack.empty()) {
      const int64_t ti = stack.back();
      stack.pop_back();
      const RTri T = t[size_t(ti)]; // (x, y, q)
      const int64_t ui = T.N[2];
      if (ui < 0)
        continue;
      const RTri U = t[size_t(ui)];
      int j = 0;
      while (U.N[j] != ti)
        ++j;
      const int64_t d = U.V[j];
      if (!(inCircle(T, v[d]) > 0))
        continue;
      const int64_t x = T.V[0], y = T.V[1];
      // U's neighbours across (x, d) and (d, y): opposite y and opposite x.
      int64_t acrossXD = -1, acrossDY = -1;
      for (int k = 0; k < 3; ++k) {
        if (U.V[k] == y)
          acrossXD = U.N[k];
        if (U.V[k] == x)
          acrossDY = U.N[k];
      }
      t[size_t(ti)] = {{x, d, q}, {ui, T.N[1], acrossXD}};
      t[size_t(ui)] = {{d, y, q}, {T.N[0], ti, acrossDY}};
      relink(T.N[0], ti, ui);
      relink(acrossXD, ui, ti);
      stack.push_back(ti);
      stack.push_back(ui);
    }
    last = t0;
  }
  double volume = 0;
  for (const RTri &r : t) {
    if (r.V[0] >= int64_t(n) || r.V[1] >= int64_t(n) || r.V[2] >= int64_t(n))
      continue;
    if (aMaxEdge > 0) {
      bool open = false;
      for (int i = 0; i < 3; ++i) {
        const auto &p = v[r.V[i]], &q = v[r.V[(i + 1) % 3]];
        open = open || std::hypot(p[0] - q[0], p[1] - q[1]) > aMaxEdge;
      }
      if (open)
        continue;
    }
    const double area = orient(r.V[0], r.V[1], v[r.V[2]]) / 2;
    std::array<double, 3> d{v[r.V[0]][2] - aLevel, v[r.V[1]][2] - aLevel, v[r.V[2]][2] - aLevel};
    std::sort(d.begin(), d.end());
    // Wholly above; one corner above (the tetrahedron cut off at its
    // tip); two above (the whole prism less the part below the level).
    if (d[0] >= 0)
      volume += area * (d[0] + d[1] + d[2]) / 3;
    else if (d[1] <= 0)
      volume += d[2] > 0 ? area * d[2] * d[2] * d[2] / (3 * (d[2] - d[0]) * (d[2] - d[1])) : 0.0;
    else
      volume += area * ((d[0] + d[1] + d[2]) / 3 - d[0] * d[0] * d[0] / (3 * (d[0] - d[1]) * (d[0] - d[2])));
  }
  return volume;
}

// Runs the creator over the region at step and precision; false where the
// run failed.
bool CutSections(TScene &s, const RBox3DDbl &aRegion, double aStep, double aPrecision) {
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(aRegion);
  c.SetStep(aStep);
  c.SetRounding(aPrecision);
  c.Run();
  EXPECT_EQ(c.ErrorCode(), 0);
  return c.ErrorCode() == 0;
}

// Sections of the region at step and precision, and both volumes above aLevel.
std::pair<double, double> SectionVolumes(TScene &s, const RBox3DDbl &aRegion, double aStep, double aPrecision,
                                         double aLevel) {
  CutSections(s, aRegion, aStep, aPrecision);
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(aLevel);
  v.Calculate(true);
  return {v.ResultLong(), v.ResultDiam()};
}

} // namespace

// A slope and a pile of known volume at national-grid coordinates, whose
// regions' edges fall between the multiples of the step: the volume covers
// the whole region, not only the span between the first and last section.
TEST(Sections, GeoReferencedSlopeAndPileGiveTheirKnownVolumes) {
  const double x0 = 412300.37, y0 = 5712300.62, z0 = 112.4;
  // A plane rising 0.1 per metre along X over the 10 x 10 m region: 50 m3
  // above its foot.
  auto slope = [=](double x, double) { return z0 + 0.1 * std::clamp(x - x0, 0.0, 10.0); };
  // A cone 3 m in radius and 2 m high on level ground: pi r^2 h / 3.
  const double cx = x0 + 5.13, cy = y0 + 4.91;
  auto pile = [=](double x, double y) { return z0 + 2.0 * std::max(0.0, 1 - std::hypot(x - cx, y - cy) / 3.0); };
  const RBox3DDbl region{x0, x0 + 10, y0, y0 + 10, z0 - 1, z0 + 3};
  const RBox3DDbl keep{x0 - 1, x0 + 11, y0 - 1, y0 + 11, -1e9, 1e9};
  // A fine precision, and the dialog's (a tenth of the step).
  struct TCase {
    const char *Name;
    bool Pile;
    double Step, Precision, Known, Tolerance;
  } cases[] = {{"slope, step 1", false, 1.0, 0.02, 50.0, 0.025},
               {"slope, step 2", false, 2.0, 0.02, 50.0, 0.025},
               {"pile, step 0.5", true, 0.5, 0.02, std::numbers::pi * 9 * 2 / 3, 0.015},
               {"pile, step 1", true, 1.0, 0.02, std::numbers::pi * 9 * 2 / 3, 0.03},
               {"slope, step 1 / 0.1", false, 1.0, 0.1, 50.0, 0.025},
               {"slope, step 2 / 0.2", false, 2.0, 0.2, 50.0, 0.025},
               {"pile, step 0.5 / 0.05", true, 0.5, 0.05, std::numbers::pi * 9 * 2 / 3, 0.015},
               {"pile, step 1 / 0.1", true, 1.0, 0.1, std::numbers::pi * 9 * 2 / 3, 0.03}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TScene s;
    if (k.Pile)
      ScanTerrain(s, pile, 0.67, {{cx - 7, cy - 1}, {cx + 4, cy + 6}, {cx + 4, cy - 7}}, keep, 0.004, 11);
    else
      ScanTerrain(s, slope, 0.1, {{x0 - 2, y0 + 3}, {x0 + 12, y0 + 7}}, keep, 0.004, 12);
    const auto [lon, dia] = SectionVolumes(s, region, k.Step, k.Precision, z0);
    std::printf("%s: long %.3f, cross %.3f, known %.3f\n", k.Name, lon, dia, k.Known);
    EXPECT_NEAR(lon, k.Known, k.Tolerance * k.Known);
    EXPECT_NEAR(dia, k.Known, k.Tolerance * k.Known);
  }
}

namespace {

// Every vertex of both families' sections.
void EachVertex(TScene &s, const std::function<void(const RPoint3DDbl &)> &aDo) {
  for (T3DObjectsKeeper *list : {s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical()})
    for (int32_t i = 0; i < list->CountObjects(); ++i)
      for (int32_t j = 0; j < list->GetObject(i)->GetSection(0)->CountVertexes(); ++j)
        aDo(list->GetObject(i)->GetSection(0)->GetVertex(j));
}

} // namespace

// A cell keeps its highest point, which on a slope stands up the slope
// from the cell's middle where a section stands it: dense points on a plane
// rising 1 in 2, facing every way, give vertices on the plane at coarse
// cells as at fine ones (up to a sixth of a cell's rise above it before).
// A wall's top and foot keep their heights: nothing between them.
TEST(Sections, VertexesStandOnASlopeAtTheirLinesAndAWallStaysSheer) {
  struct TCase {
    const char *Name;
    double Degrees, Step;
  } cases[] = {{"facing along X, step 5", 0, 5},   {"facing 30 deg, step 5", 30, 5}, {"facing 135 deg, step 5", 135, 5},
               {"facing 240 deg, step 2", 240, 2}, {"facing 290 deg, step 1", 290, 1}};
  const uint32_t grey = kClrKindColor | 0x808080u;
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    const double a = k.Degrees * std::numbers::pi / 180;
    auto plane = [&](double x, double y) { return 0.5 * (std::cos(a) * (x - 10) + std::sin(a) * (y - 10)); };
    // A jittered grid 5 cm apart over 20 x 20 m.
    std::mt19937 rng(uint32_t(k.Degrees) + 3);
    std::uniform_real_distribution<double> jitter(0.0, 0.05);
    std::vector<TPointIn> pts;
    for (int i = 0; i < 400; ++i)
      for (int j = 0; j < 400; ++j) {
        const double x = i * 0.05 + jitter(rng), y = j * 0.05 + jitter(rng);
        pts.push_back(TPointIn{x, y, plane(x, y), grey});
      }
    TScene s;
    s.Open("slope", pts);
    SectionVolumes(s, RBox3DDbl{0, 20, 0, 20, -6, 6}, k.Step, k.Step / 10, -6);
    // Every vertex a metre or more inside the points' edge. A cell's highest
    // point stood a quarter of a cell's size above its middle or more.
    const double cell = k.Step / 10;
    double worst = 0, sum = 0;
    int32_t n = 0;
    EachVertex(s, [&](const RPoint3DDbl &v) {
      if (v.X > 1 && v.X < 19 && v.Y > 1 && v.Y < 19) {
        worst = std::max(worst, std::fabs(v.Z - plane(v.X, v.Y)));
        sum += v.Z - plane(v.X, v.Y);
        ++n;
      }
    });
    std::printf("%s: %d vertices, %.4f m above the plane on average, the farthest %.4f m off\n", k.Name, n, sum / n,
                worst);
    EXPECT_GT(n, 0.8 * 2 * (18 / k.Step) * (18 / cell));
    EXPECT_LT(std::fabs(sum / n), cell / 40);
    EXPECT_LT(worst, cell / 5);
  }
  // The box-shaped pile 2 m high on the ground at cells of 0.5 m.
  TScene s;
  s.Open("t", Terrain());
  SectionVolumes(s, s.Keeper.Range(), 1, 0.5, 0);
  int32_t top = 0, foot = 0;
  EachVertex(s, [&](const RPoint3DDbl &v) {
    EXPECT_TRUE(std::fabs(v.Z) < 0.001 || std::fabs(v.Z - 2) < 0.001) << v.X << " " << v.Y << " " << v.Z;
    (v.Z > 1 ? top : foot)++;
  });
  EXPECT_GT(top, 50);
  EXPECT_GT(foot, 100);
}

// Two sections stand for the region between them and around them: a 1 m3
// box whose region holds one section of each family gives 1 m3, and a
// list of two sections without a layout gives its trapezoid.
TEST(Sections, OneOrTwoSectionsGiveTheirVolume) {
  TScene s;
  std::vector<TPointIn> pts;
  const uint32_t grey = kClrKindColor | 0x808080u;
  // The box's top, 1 m above the ground's level of 0, over [0.3, 1.3]^2.
  for (int i = 0; i <= 100; ++i)
    for (int j = 0; j <= 100; ++j)
      pts.push_back(TPointIn{0.3 + i * 0.01, 0.3 + j * 0.01, 1.0, grey});
  s.Open("box", pts);
  const auto [lon, dia] = SectionVolumes(s, RBox3DDbl{0.3, 1.3, 0.3, 1.3, -1, 2}, 1.0, 0.1, 0.0);
  EXPECT_EQ(s.Objects.SectionsLongitudinal()->CountObjects(), 1);
  EXPECT_NEAR(lon, 1.0, 0.02);
  EXPECT_NEAR(dia, 1.0, 0.02);

  // Lists made elsewhere: from the first section with vertices to the last,
  // an empty one between them standing in line.
  struct TCase {
    const char *Name;
    std::vector<double> Heights; // per section 1 m apart, -1 for an empty one
    double Volume;
  } cases[] = {{"two", {1, 1}, 1.0},
               {"third empty", {1, 1, -1, 1}, 2.0},
               {"one", {1}, 0.0}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    T3DObjectsKeeper list;
    for (size_t i = 0; i < k.Heights.size(); ++i)
      if (k.Heights[i] < 0)
        list.NewObject()->NewSection();
      else
        Line(list, {{0, double(i), k.Heights[i]}, {1, double(i), k.Heights[i]}});
    EXPECT_NEAR(TQsVolumeCalculator::ListVolume(&list, true, true, 0), k.Volume, 1e-12);
  }
}

// A new run replaces both families, also the one it does not build: the
// total is then the one family's volume, not the mean with an old one.
TEST(Sections, ANewRunReplacesTheFamilyItDoesNotBuild) {
  TScene s;
  s.Open("t", Terrain());
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(1);
  c.SetRounding(0.1);
  c.Run();
  ASSERT_EQ(s.Objects.SectionsDiametrical()->CountObjects(), 11);
  // Sections again, along X only and over the pile's half.
  c.SetCreateDiametrical(false);
  c.SetRegionRange(RBox3DDbl{0, 10, 0, 4.5, -1, 3});
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(s.Objects.SectionsDiametrical()->CountObjects(), 0);
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(0.5);
  v.Calculate(true);
  EXPECT_EQ(v.ResultDiam(), 0.0);
  EXPECT_EQ(v.ResultCommon(), v.ResultLong());
  // The pile's part in y < 4.5: 1.5 m high over 4 x 2 m.
  EXPECT_NEAR(v.ResultLong(), 1.5 * 4 * 2, 0.5);
}

namespace {

// Every vertex of both lists, object by object: what a stopped or failed
// run must leave as it was.
std::vector<std::vector<std::array<double, 3>>> Sections(TScene &s) {
  std::vector<std::vector<std::array<double, 3>>> v;
  for (T3DObjectsKeeper *k : {s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical()}) {
    v.emplace_back(); // the family's separator
    for (int32_t i = 0; i < k->CountObjects(); ++i) {
      std::vector<std::array<double, 3>> &l = v.emplace_back();
      for (int32_t j = 0; j < k->GetObject(i)->GetSection(0)->CountVertexes(); ++j) {
        const RPoint3DDbl p = k->GetObject(i)->GetSection(0)->GetVertex(j);
        l.push_back({p.X, p.Y, p.Z});
      }
    }
  }
  return v;
}

// A station in its own frame at national-grid coordinates: a block of
// aCount x aCount points 5 cm apart, placed by its transform.
int32_t OpenGeoBlock(TScene &s, const RPoint3DDbl &aAt, int aCount) {
  std::vector<TPointIn> pts;
  for (int i = 0; i < aCount; ++i)
    for (int j = 0; j < aCount; ++j)
      pts.push_back(TPointIn{i * 0.05 - 2.0, j * 0.05 - 2.0, -1.6 + 0.01 * std::sin(i * 0.3), 25000});
  return OpenPlaced(s, "geo", pts, aAt);
}

} // namespace

// What a run would make is known before it runs, and the user is asked
// when it is much: very many sections, or cells coarser than the precision.
TEST(Sections, ThePlanCountsSectionsAndCellsBeforeTheRun) {
  struct TCase {
    const char *Name;
    RBox3DDbl Region;
    double Step, Rounding;
    int64_t Long, Cross;
    double Scale;
    bool Ask;
  } cases[] = {
      {"a pile", {0, 10, 0, 10, 0, 2}, 1, 0.1, 11, 11, 0.1, false},
      // 100,001 cells of 0.1 m a side: the cells become 1.00001 m.
      {"10 km at 0.1 m", {0, 10000, 0, 10000, 0, 2}, 1, 0.1, 10001, 10001, 1.00001, true},
      {"9,998 sections", {0, 4998, 0, 4998, 0, 2}, 1, 0.5, 4999, 4999, 0.5, false},
      {"10,002 sections", {0, 4999.5, 0, 4999.5, 0, 2}, 1, 0.5, 5001, 5001, 0.5, true},
      {"no step", {0, 10, 0, 10, 0, 2}, 0, 0.1, 0, 0, 0, false},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    const TQsSectionsPlan p = TQsSectionsCreator::Plan(k.Region, k.Step, k.Rounding, true, true);
    EXPECT_EQ(p.Longitudinal, k.Long);
    EXPECT_EQ(p.Diametrical, k.Cross);
    EXPECT_NEAR(p.RasterScale, k.Scale, 1e-9);
    EXPECT_EQ(p.Ask(), k.Ask);
    EXPECT_EQ(TQsSectionsCreator::Plan(k.Region, k.Step, k.Rounding, true, false).Diametrical, 0);
  }
}

// Scans made of aBlocks and aUnplaced points the blocks do not count.
TQsSectionsScans ScansOfBlocks(const std::vector<TQsSectionsScans::TBlock> &aBlocks, int64_t aUnplaced) {
  TQsSectionsScans scans;
  scans.Points = aUnplaced;
  for (const TQsSectionsScans::TBlock &b : aBlocks)
    scans.Points += b.Points;
  scans.Blocks = aBlocks;
  scans.Unplaced = aUnplaced;
  return scans;
}

// The cells a run can fill are bounded by the scans' blocks of points
// before any point is read: a dense block fills at most the cells under
// its extent (grown by two cells each side), blocks that meet share their
// cells, a sparse block fills a cell a point, and a block off the raster
// none. Points the blocks do not count fill a cell each.
TEST(Sections, ThePlanCountsTheCellsTheScansBlocksCanFill) {
  using TBlock = TQsSectionsScans::TBlock;
  const RBox3DDbl region{0, 20, 0, 20, 0, 2};
  // Cells of 0.1 m: a 1 m block lies over up to 11 x 11 cells, and 15 x 15
  // grown.
  struct TCase {
    const char *Name;
    std::vector<TBlock> Blocks;
    int64_t Unplaced;
    int64_t Least, Most;
  } cases[] = {
      {"dense block", {{5, 6, 5, 6, 10000}}, 0, 121, 225},
      {"two dense blocks side by side", {{5, 6, 5, 6, 10000}, {6, 7, 5, 6, 10000}}, 0, 231, 15 * 25},
      {"the same block twice", {{5, 6, 5, 6, 10000}, {5, 6, 5, 6, 10000}}, 0, 121, 225},
      {"sparse block", {{2, 12, 2, 12, 5}}, 0, 5, 5},
      {"sparse block and unplaced points", {{2, 12, 2, 12, 5}}, 7, 12, 12},
      {"block far off the raster", {{5, 6, 5, 6, 10000}, {100, 101, 100, 101, 10000}}, 0, 121, 225},
      // A damaged header's block wider than any raster, with more points
      // than cells: every cell may hold one (-1), and it is not walked.
      {"block over the world", {{-1e300, 1e300, -1e300, 1e300, int64_t(1) << 60}}, 0, -1, -1},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TQsSectionsScans scans = ScansOfBlocks(k.Blocks, k.Unplaced);
    const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, 1, 0.1, true, true, scans);
    const int64_t cells = p.RasterWidth * p.RasterHeight;
    EXPECT_GE(p.Filled, k.Least < 0 ? cells : k.Least);
    EXPECT_LE(p.Filled, k.Most < 0 ? cells : k.Most);
    // Without the blocks, every point may fill a cell of its own.
    scans.Blocks.clear();
    const TQsSectionsPlan any = TQsSectionsCreator::Plan(region, 1, 0.1, true, true, scans);
    EXPECT_EQ(any.Filled, std::min(scans.Points, any.RasterWidth * any.RasterHeight));
    EXPECT_LE(p.Bytes(), any.Bytes());
  }
}

// The cells the blocks can fill are counted on the raster's own cells,
// wherever its first cell begins and at any cell the scans' file accuracy
// rounds the scale to: dense blocks, sampled far finer than the cells, on
// rasters begun anywhere across a cell at the finest, the planned and the
// coarsest scale never fill more cells than the plan counts. Counted on
// cells a cell too few at either end, the plan falls under.
TEST(Sections, ThePlanCountsEveryCellTheBlocksCanFillWhereverTheRasterBegins) {
  using TBlock = TQsSectionsScans::TBlock;
  const RBox3DDbl region{0, 20, 0, 20, 0, 2};
  constexpr int64_t kDense = 1000000;
  // Blocks of 1 m tiling a 4 x 3 m patch off the cells' lines.
  std::vector<TBlock> patch;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      patch.push_back({3.37 + i, 4.37 + i, 5.71 + j, 6.71 + j, kDense});
  struct TCase {
    const char *Name;
    std::vector<TBlock> Blocks;
  } cases[] = {
      {"a patch of blocks", patch},
      {"a wall's thin block", {{7.04, 7.09, 2.51, 9.93, kDense}}},
      // Within one cell of the grid from the raster's corner, across two
      // of a raster begun elsewhere.
      {"a stone's block", {{0.31, 0.36, 0.31, 0.36, kDense}}},
      {"blocks on the cells' lines", {{5, 6, 5, 6, kDense}, {6, 7, 5, 6, kDense}, {0, 0.5, 19.5, 20, kDense}}},
      {"blocks over the region's edges", {{-3.2, 0.4, 8.1, 9.1, kDense}, {19.7, 24, -2, 0.3, kDense}}},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TQsSectionsScans scans = ScansOfBlocks(k.Blocks, 0);
    scans.FileAccuracy = 1000; // millimetres: the cell within half of one
    scans.Reach = region;
    const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, 1, 0.1, true, true, scans);
    const RBox3DDbl &r = p.RasterRegion;
    int64_t most = 0;
    for (const double scale : {p.RasterScale - 0.0005, p.RasterScale, p.RasterScale + 0.0005})
      for (const double shift : {0.0, 0.25, 0.5, 0.999}) {
        // The first cell begins up to a cell before the raster's corner.
        const double x0 = r.X1 - shift * scale, y0 = r.Y1 - (1 - shift) * scale;
        std::set<std::pair<int64_t, int64_t>> cells;
        for (const TBlock &b : k.Blocks)
          for (double x = b.X1;; x = std::min(x + scale / 8, b.X2)) {
            for (double y = b.Y1;; y = std::min(y + scale / 8, b.Y2)) {
              if (x >= r.X1 && x <= r.X2 && y >= r.Y1 && y <= r.Y2)
                cells.emplace(int64_t(std::floor((x - x0) / scale)), int64_t(std::floor((y - y0) / scale)));
              if (y == b.Y2)
                break;
            }
            if (x == b.X2)
              break;
          }
        most = std::max(most, int64_t(cells.size()));
      }
    std::printf("%s: %lld cells filled at most, %lld planned\n", k.Name, static_cast<long long>(most),
                static_cast<long long>(p.Filled));
    EXPECT_GT(most, 0);
    EXPECT_LE(most, p.Filled);
  }
}

// A local scan and a station at national-grid coordinates open together:
// the scans' region is 412 km x 5,712 km, 6.1 million sections of 1 m on
// cells of 571 m. The run builds on exactly the planned cells and stops
// when asked, leaving the sections made before.
// A raster of tens of megabytes has its pages brought in a slice at a time
// before the points are walked, the run reporting between: a stop there
// ends the run with the sections as they were.
TEST(Sections, ALargeRastersPagesComeInWithProgressAndAStop) {
  TScene s;
  std::vector<TPointIn> pts;
  const uint32_t grey = kClrKindColor | 0x808080u;
  for (double x = 0; x <= 41; x += 0.5)
    for (double y = 0; y <= 41; y += 0.5)
      pts.push_back(TPointIn{x, y, 0.01 * x, grey});
  s.Open("t", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(0.1);
  c.SetRounding(0.01); // 4,101 cells a side: 67 MB each of the two rasters
  // The reports before the bar first moves: five slices of each raster.
  int32_t first = 0;
  bool moved = false;
  c.SetOnProcChange([&](int32_t aPos) {
    moved = moved || aPos > 0;
    first += moved ? 0 : 1;
  });
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_GE(first, 10);
  const auto made = Sections(s);
  EXPECT_FALSE(made.empty());
  int32_t reports = 0;
  c.SetOnProcChange([&](int32_t aPos) {
    EXPECT_EQ(aPos, 0);
    if (++reports == 3)
      c.StopProc();
  });
  c.Run();
  c.SetOnProcChange(nullptr);
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(c.ErrorCode(), kErrSectionsStopped);
  EXPECT_TRUE(Sections(s) == made);
}

TEST(Sections, ScansFarApartArePlannedAndTheirRunStops) {
  TScene s;
  s.Open("t", Terrain());
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(1);
  c.SetRounding(0.1);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  const auto before = Sections(s);
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(0.5);
  v.Calculate(true);
  const double volume = v.ResultCommon();

  OpenGeoBlock(s, {412300.37, 5712300.61, 96.4}, 81);
  const RBox3DDbl region = s.Keeper.Range();
  const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, 1, 0.1, true, true);
  EXPECT_GT(p.SizeX, 412300);
  EXPECT_GT(p.SizeY, 5712300);
  EXPECT_NEAR(p.RasterScale, 571.23, 0.01);
  // One a metre from the first cell to the last.
  EXPECT_NEAR(double(p.Longitudinal), p.SizeY, p.RasterScale + 1);
  EXPECT_NEAR(double(p.Diametrical), p.SizeX, p.RasterScale + 1);
  EXPECT_TRUE(p.Coarsened());
  EXPECT_TRUE(p.Ask());

  // Stopped at the first report of the cutting, where its part of the bar
  // begins.
  bool stopped = false;
  c.SetOnProcChange([&](int32_t aPos) {
    if (aPos >= TQsSectionsCreator::kBarCutting && !stopped) {
      stopped = true;
      c.StopProc();
    }
  });
  c.SetRegionRange(region);
  c.Run();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(c.ErrorCode(), kErrSectionsStopped);
  EXPECT_DOUBLE_EQ(c.RasterScale(), p.RasterScale);
  EXPECT_EQ(Sections(s), before);
  v.Calculate(true);
  EXPECT_EQ(v.ResultCommon(), volume);
  EXPECT_TRUE(s.Errors.empty());
}

namespace {

// The bytes the program holds from the allocator now.
int64_t HeldBytes() {
  const struct mallinfo2 m = mallinfo2();
  return int64_t(m.uordblks + m.hblkhd);
}

int64_t CountAllVertexes(const T3DObjectsKeeper &aList) {
  int64_t n = 0;
  for (int32_t i = 0; i < aList.CountObjects(); ++i)
    n += aList.GetObject(i)->GetSection(0)->CountVertexes();
  return n;
}

// Sections of the region at step and precision, and the vertices they hold
// (-1 where the run failed).
int64_t MadeVertexes(TScene &s, const RBox3DDbl &aRegion, double aStep, double aPrecision) {
  if (!CutSections(s, aRegion, aStep, aPrecision))
    return -1;
  return CountAllVertexes(*s.Objects.SectionsLongitudinal()) + CountAllVertexes(*s.Objects.SectionsDiametrical());
}

// Rolling ground of 16 x 16 m at national-grid coordinates, scanned densely
// from four stations (about a million points).
constexpr double kRollX = 412300.37, kRollY = 5712300.62, kRollZ = 112.4;
const RBox3DDbl kRollRegion{kRollX, kRollX + 16, kRollY, kRollY + 16, kRollZ - 1, kRollZ + 2};

void ScanRollingGround(TScene &s) {
  const double x0 = kRollX, y0 = kRollY, z0 = kRollZ;
  auto ground = [=](double x, double y) {
    return z0 + 0.3 * std::sin((x - x0) * 0.7) + 0.2 * std::cos((y - y0) * 0.9);
  };
  ScanTerrain(s, ground, 0.35, {{x0 + 4, y0 + 4}, {x0 + 12, y0 + 5}, {x0 + 5, y0 + 12}, {x0 + 12, y0 + 12}},
              kRollRegion, 0.004, 21);
}

} // namespace

// A fine step on a dense terrain scan: the plan bounds the memory the run
// holds, at its height (raster and sections) and after it (the sections),
// and what a correction adds (the copy, and the lines a redraw makes); its
// vertices weigh far more than the sections themselves. The bound stays near what is held, so an ordinary
// run is not refused; a coarse step on the same scan beside it.
TEST(Sections, ThePlanBoundsTheMemoryTheRunHolds) {
  const double x0 = kRollX, y0 = kRollY, z0 = kRollZ;
  const RBox3DDbl region = kRollRegion;
  TScene s;
  ScanRollingGround(s);
  const TQsSectionsScans scans = TQsSectionsCreator::ScansIn(&s.Keeper, region);
  struct TCase {
    const char *Name;
    double Step, Precision;
    double Factor;        // the bound of the sections is within this of what they hold
    bool VertexesWeigh;   // the vertices hold ten times what the sections take empty
  } cases[] = {{"fine step", 0.05, 0.02, 1.5, true}, {"coarse step", 1, 0.1, 1.5, false}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, k.Step, k.Precision, true, true, scans);
    DeleteSections(s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical());
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetRegionRange(region);
    c.SetStep(k.Step);
    c.SetRounding(k.Precision);
    const int64_t before = HeldBytes();
    int64_t peak = 0;
    c.SetOnProcChange([&](int32_t) { peak = std::max(peak, HeldBytes() - before); });
    c.Run();
    c.SetOnProcChange(nullptr);
    ASSERT_EQ(c.ErrorCode(), 0);
    const int64_t held = HeldBytes() - before;
    peak = std::max(peak, held);
    TQsSectionsCorrector &corrector = s.Tools.SectionsCorrector();
    const int64_t beforeCopy = HeldBytes();
    ASSERT_TRUE(corrector.CreateCopySections());
    const int64_t copy = HeldBytes() - beforeCopy;
    // A view redraws them while they are corrected.
    const int64_t beforeDraw = HeldBytes();
    std::vector<TQsDrawBatch> batches;
    TQsOverlayInput in;
    in.Objects = &s.Objects;
    in.Center = RPoint3DDbl{x0, y0, z0};
    QsPlanOverlays(in, batches);
    const int64_t draw = HeldBytes() - beforeDraw;
    const int64_t vertexes = CountAllVertexes(*s.Objects.SectionsLongitudinal()) +
                             CountAllVertexes(*s.Objects.SectionsDiametrical());
    std::printf("%s: %lld sections, %lld vertices (at most %lld) of %lld points; held %.3f MB (bound %.3f MB), "
                "at the height %.3f MB (bound %.3f MB), copy %.3f MB (bound %.3f MB), redraw %.3f MB (bound %.3f MB); "
                "plan %.3f MB\n",
                k.Name, static_cast<long long>(p.Count()), static_cast<long long>(vertexes),
                static_cast<long long>(p.Vertexes), static_cast<long long>(scans.Points), held / 1048576.0,
                p.SectionsBytes() / 1048576.0, peak / 1048576.0, (p.SectionsBytes() + p.RasterBytes()) / 1048576.0,
                copy / 1048576.0, corrector.CopyBytes() / 1048576.0, draw / 1048576.0, p.DrawBytes() / 1048576.0,
                p.Bytes() / 1048576.0);
    EXPECT_LE(vertexes, p.Vertexes);
    EXPECT_LE(held, p.SectionsBytes());
    EXPECT_LE(peak, p.SectionsBytes() + p.RasterBytes());
    EXPECT_LE(copy, corrector.CopyBytes());
    EXPECT_LE(corrector.CopyBytes(), p.SectionsBytes());
    EXPECT_LE(draw, corrector.DrawBytes());
    EXPECT_LE(corrector.DrawBytes(), p.DrawBytes());
    EXPECT_LE(std::max(peak, held + copy + draw), p.Bytes());
    // The bound's tightness against what the sections made hold by their
    // vertices: a heap measurement of a small run is mostly the
    // allocator's reuse of freed memory.
    const int64_t made =
        SectionsMemory(s.Objects.SectionsLongitudinal()) + SectionsMemory(s.Objects.SectionsDiametrical());
    EXPECT_LE(p.SectionsBytes(), k.Factor * double(made));
    if (k.VertexesWeigh) {
      EXPECT_GT(held, 10 * p.Count() * kSectionBytes);
    }
    corrector.DeleteCopyes();
  }
}

// Scans over part of a wide region: the sections far from their blocks get
// no vertex but the two at the region's edges, so the plan counts the
// cells along the sections near the blocks, not along every section; a run
// makes no more than that. Without the blocks every cell of every section
// may take one.
TEST(Sections, ThePlanCountsTheVertexesNearTheScansBlocksOnly) {
  const RBox3DDbl region{kRollRegion.X1 - 40, kRollRegion.X2 + 40, kRollRegion.Y1 - 40, kRollRegion.Y2 + 40,
                         kRollRegion.Z1, kRollRegion.Z2};
  TScene s;
  ScanRollingGround(s);
  const TQsSectionsScans scans = TQsSectionsCreator::ScansIn(&s.Keeper, region, true);
  ASSERT_FALSE(scans.Blocks.empty());
  const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, 5, 0.1, true, true, scans);
  TQsSectionsScans unknown = scans;
  unknown.Blocks.clear();
  const TQsSectionsPlan any = TQsSectionsCreator::Plan(region, 5, 0.1, true, true, unknown);
  DeleteSections(s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical());
  const int64_t made = MadeVertexes(s, region, 5, 0.1);
  ASSERT_GE(made, 0);
  std::printf("%lld vertices made, %lld planned near the blocks, %lld without them\n",
              static_cast<long long>(made), static_cast<long long>(p.Vertexes), static_cast<long long>(any.Vertexes));
  EXPECT_GT(made, 0);
  EXPECT_LE(made, p.Vertexes);
  // The sections within a band's reach of the 16 m of ground, along it and
  // that reach each way, cells of a metre counted whole.
  EXPECT_LT(p.Vertexes, any.Vertexes / 2);
  EXPECT_LE(p.Bytes(), any.Bytes());
}

// A placed scan's blocks stand where the scan is placed, not where its own
// coordinates put them: shifted 12 m, its points fill every cell of the
// region and give every section its vertices, and the plan counts them.
TEST(Sections, APlacedScansBlocksArePlannedWhereItIsPlaced) {
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 160; ++i)
    for (int j = 0; j <= 160; ++j)
      pts.push_back(TPointIn{i * 0.05, j * 0.05, 0.1 * std::sin(i * 0.05), 25000});
  TScene s;
  OpenPlaced(s, "placed", pts, {12, 0, 0});
  const RBox3DDbl region{12, 20, 0, 8, -1, 1};
  const TQsSectionsScans scans = TQsSectionsCreator::ScansIn(&s.Keeper, region);
  ASSERT_FALSE(scans.Blocks.empty());
  const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, 0.5, 0.05, true, true, scans);
  const int64_t made = MadeVertexes(s, region, 0.5, 0.05);
  ASSERT_GE(made, 0);
  EXPECT_GE(p.Filled, 160 * 160);
  EXPECT_GT(made, 2 * 17 * 150);
  EXPECT_LE(made, p.Vertexes);
}

// A table of blocks over a wide region: the plan's vertices lie along the
// sections near them. A block whose points are unknown in part (points
// outside every block) or a block over the world leaves every cell.
TEST(Sections, ThePlanBoundsTheVertexesByTheBlocksNearEachSection) {
  using TBlock = TQsSectionsScans::TBlock;
  const RBox3DDbl region{0, 200, 0, 200, 0, 2};
  struct TCase {
    const char *Name;
    std::vector<TBlock> Blocks;
    int64_t Unplaced;
    bool Near; // bounded by the cells near the blocks
  } cases[] = {
      {"dense block in a corner", {{0, 20, 0, 20, 1000000}}, 0, true},
      {"dense blocks in two corners", {{0, 20, 0, 20, 1000000}, {180, 200, 180, 200, 1000000}}, 0, true},
      {"and points outside the blocks", {{0, 20, 0, 20, 1000000}}, 5, false},
      {"block over the world", {{-1e300, 1e300, -1e300, 1e300, int64_t(1) << 60}}, 0, false},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    const TQsSectionsScans scans = ScansOfBlocks(k.Blocks, k.Unplaced);
    const TQsSectionsPlan p = TQsSectionsCreator::Plan(region, 5, 0.1, true, true, scans);
    const int64_t every = p.Longitudinal * std::min(p.RasterWidth, int64_t(2004)) +
                          p.Diametrical * std::min(p.RasterHeight, int64_t(2004));
    if (!k.Near) {
      EXPECT_GT(p.Vertexes, every / 2);
      continue;
    }
    // Each corner: the 7 sections of each family within 20 + 10.4 m of its
    // side, over 20 + 2 x 10.4 m and a metre's cells of 11 cells counted
    // whole; the bridges' vertices beside them.
    const int64_t corner = 2 * 7 * (43 * 11 + 2);
    const int64_t corners = int64_t(k.Blocks.size());
    EXPECT_GE(p.Vertexes, corners * 2 * 5 * 20 * 10);
    EXPECT_LE(p.Vertexes, corners * corner + (p.Count()) * (2 + TQsHoleBridge::kVertexes));
    EXPECT_LT(p.Vertexes, every / 4);
  }
}

// A second run over the sections of a first keeps them until it replaces
// them, and the views redraw them meanwhile: the plan counts that redraw. A
// coarse run after a fine one takes far more than its own sections, which
// the plan without the redraw falls below; a first run over no sections
// plans the same as before.
TEST(Sections, ASecondRunCountsTheRedrawOfTheSectionsItReplaces) {
  const double x0 = kRollX, y0 = kRollY, z0 = kRollZ;
  const RBox3DDbl region = kRollRegion;
  TScene s;
  ScanRollingGround(s);
  const TQsSectionsScans scans = TQsSectionsCreator::ScansIn(&s.Keeper, region);
  DeleteSections(s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical());
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(region);
  TQsOverlayInput in;
  in.Objects = &s.Objects;
  in.Center = RPoint3DDbl{x0, y0, z0};
  struct TRun {
    TQsSectionsPlan Plan, Bare;
    int64_t Peak = 0; // above what was held before the run
  };
  auto run = [&](double aStep, double aPrecision) {
    TRun r;
    r.Bare = TQsSectionsCreator::Plan(region, aStep, aPrecision, true, true, scans);
    r.Plan = r.Bare;
    r.Plan.KeepEarlier(s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical());
    c.SetStep(aStep);
    c.SetRounding(aPrecision);
    const int64_t before = HeldBytes();
    // Each progress step pumps the views, which redraw the sections standing.
    c.SetOnProcChange([&](int32_t) {
      std::vector<TQsDrawBatch> batches;
      QsPlanOverlays(in, batches);
      r.Peak = std::max(r.Peak, HeldBytes() - before);
    });
    c.Run();
    c.SetOnProcChange(nullptr);
    EXPECT_EQ(c.ErrorCode(), 0);
    r.Peak = std::max(r.Peak, HeldBytes() - before);
    return r;
  };
  const TRun fine = run(0.05, 0.02);
  EXPECT_EQ(fine.Plan.EarlierDrawBytes, 0);
  EXPECT_EQ(fine.Plan.Bytes(), fine.Bare.Bytes());
  EXPECT_LE(fine.Peak, fine.Plan.Bytes());
  const TRun coarse = run(1, 0.1);
  const TRun again = run(1, 0.1);
  std::printf("fine run over none: peak %.3f MB, plan %.3f MB; coarse run over the fine sections: peak %.3f MB, "
              "plan %.3f MB (without their redraw %.3f MB); coarse over coarse: peak %.3f MB, plan %.3f MB\n",
              fine.Peak / 1048576.0, fine.Plan.Bytes() / 1048576.0, coarse.Peak / 1048576.0,
              coarse.Plan.Bytes() / 1048576.0, coarse.Bare.Bytes() / 1048576.0, again.Peak / 1048576.0,
              again.Plan.Bytes() / 1048576.0);
  EXPECT_GT(coarse.Plan.EarlierDrawBytes, 0);
  EXPECT_LE(coarse.Peak, coarse.Plan.Bytes());
  EXPECT_GT(coarse.Peak, 2 * coarse.Bare.Bytes());
  EXPECT_LE(again.Peak, again.Plan.Bytes());
}

// The bar of a run that cuts both families over 58,081 points 2.5 cm apart
// only moves forward: the judgement's reports stay in its share, after
// the raster's and the cleaning's, and each family's sections move it on
// to the top.
TEST(Sections, TheBarOfARunOnlyMovesForward) {
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 240; ++i)
    for (int j = 0; j <= 240; ++j) {
      const double x = i * 0.025, y = j * 0.025;
      pts.push_back(TPointIn{x, y, x > 2 && x < 4 && y > 2 && y < 4 ? 1.0 : 0.0, 30000});
    }
  TScene s;
  s.Open("t", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  std::vector<int32_t> shown;
  c.SetOnProcChange([&](int32_t aPos) { shown.push_back(aPos); });
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(0.1);
  c.SetRounding(0.01);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    shown.clear();
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    ASSERT_GT(s.Objects.SectionsLongitudinal()->CountObjects(), 0);
    ASSERT_GT(s.Objects.SectionsDiametrical()->CountObjects(), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end(), std::greater<>()), shown.end())
        << ::testing::PrintToString(shown);
    EXPECT_EQ(shown.back(), 100);
    auto within = [&](int32_t aFrom, int32_t aTo) {
      return std::count_if(shown.begin(), shown.end(), [&](int32_t p) { return p >= aFrom && p < aTo; });
    };
    // The judgement reports every 64 of its 600 rows in each of its passes,
    // the cutting at least once in each family's half.
    EXPECT_GE(within(TQsSectionsCreator::kBarCoverage, TQsSectionsCreator::kBarCutting), 10);
    EXPECT_GT(within(TQsSectionsCreator::kBarCoverage + 2, TQsSectionsCreator::kBarCutting), 0);
    EXPECT_GT(within(TQsSectionsCreator::kBarCutting, 78), 0);
    EXPECT_GT(within(78, 100), 0);
  }
}

// Cancel in each stage of a run: building the raster (the point visit),
// cleaning it, cutting the sections, and a pause in the cutting that the
// stop ends. Each leaves the earlier sections, their layout and their
// volume as they were; the next run replaces them.
TEST(Sections, AStopInAnyStageLeavesTheSectionsAsTheyWere) {
  // 160,801 points 2.5 cm apart: the visit reports progress on the way.
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 400; ++i)
    for (int j = 0; j <= 400; ++j) {
      const double x = i * 0.025, y = j * 0.025;
      pts.push_back(TPointIn{x, y, x > 2.5 && x < 6.5 && y > 2.5 && y < 6.5 ? 2.0 : 0.0, 30000});
    }
  enum class TStage { Raster, Cleaning, Cutting, PausedCutting };
  const struct {
    const char *Name;
    TStage Stage;
  } cases[] = {{"raster", TStage::Raster},
               {"cleaning", TStage::Cleaning},
               {"cutting", TStage::Cutting},
               {"paused cutting", TStage::PausedCutting}};
  // The creator's reports of a whole run: the raster's, the cleaning's, the
  // judgement's and the cutting's, the last one 100.
  std::vector<int32_t> whole;
  {
    TScene s;
    s.Open("t", pts);
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetOnProcChange([&](int32_t aPos) { whole.push_back(aPos); });
    c.SetRegionRange(s.Keeper.Range());
    c.SetStep(0.1);
    c.SetRounding(0.01);
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    ASSERT_GE(whole.size(), 4u);
    ASSERT_EQ(whole.back(), 100);
    ASSERT_LT(whole[whole.size() - 2], 100); // a report inside the cutting
  }
  for (const auto &k : cases) {
    SCOPED_TRACE(k.Name);
    TScene s;
    s.Open("t", pts);
    TQsSectionsCreator &c = s.Tools.SectionsCreator();
    c.SetRegionRange(s.Keeper.Range());
    c.SetStep(1);
    c.SetRounding(0.1);
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    const auto before = Sections(s);
    const std::vector<double> positions = c.SpanLongitudinal().Positions;
    TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
    v.SetLevel(0.5);
    v.Calculate(true);
    const double volume = v.ResultCommon();
    ASSERT_NEAR(volume, 24.0, 1.0);

    size_t reports = 0;
    bool stopped = false;
    s.Processor.SetOnProcChange([&](int32_t) {
      if (k.Stage == TStage::Raster && !stopped) {
        stopped = true;
        c.StopProc();
      }
    });
    c.SetOnProcChange([&](int32_t) {
      ++reports;
      if (stopped)
        return;
      const bool cutting = reports == whole.size() - 1;
      if ((k.Stage == TStage::Cleaning && reports == 1) || (k.Stage == TStage::Cutting && cutting)) {
        stopped = true;
        c.StopProc();
      } else if (k.Stage == TStage::PausedCutting && cutting) {
        stopped = true;
        c.SetPause(true);
        // Handled while the run waits in its pause.
        platform::PostToMainThread([&c] { c.StopProc(); });
      }
    });
    c.SetStep(0.1);
    c.SetRounding(0.01);
    c.Run();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(c.ErrorCode(), kErrSectionsStopped);
    EXPECT_FALSE(c.Pause());
    EXPECT_LT(reports, whole.size());
    EXPECT_EQ(Sections(s), before);
    EXPECT_EQ(c.SpanLongitudinal().Positions, positions);
    EXPECT_FALSE(s.Objects.LimitBox()->Visible());
    v.Calculate(true);
    EXPECT_EQ(v.ResultCommon(), volume);

    // The next run replaces them.
    s.Processor.SetOnProcChange(nullptr);
    c.SetOnProcChange(nullptr);
    c.Run();
    ASSERT_EQ(c.ErrorCode(), 0);
    EXPECT_EQ(s.Objects.SectionsLongitudinal()->CountObjects(), 101);
    v.Calculate(true);
    // 1.5 m above the level over the pile's 3.95 x 3.95 m of points.
    EXPECT_NEAR(v.ResultCommon(), 1.5 * 3.95 * 3.95, 0.2);
  }
}

// A volume over 200,001 sections 0.1 m apart (20 km), each 2 m wide at a
// height rising linearly along the family: the trapezoid rule is exact,
// 2 x (20,000 + 10,000) m3. The time is printed (the lookup of each cut
// was a walk from the first section: 20 s here).
TEST(Sections, VolumeOverTwoHundredThousandSections) {
  constexpr int64_t kCount = 200'001;
  T3DObjectsKeeper lon, dia;
  TQsSectionsSpan span;
  sectionsfixture::MakeRisingSections(kCount, lon, span);
  TQsVolumeCalculator v;
  v.SetSectionsLongitudinal(&lon);
  v.SetSectionsDiametrical(&dia);
  v.SetSpans(&span, nullptr);
  std::vector<int32_t> shown;
  v.SetOnProcChange([&](int32_t aPos) { shown.push_back(aPos); });
  const auto t0 = std::chrono::steady_clock::now();
  v.Calculate(true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("volume over %lld sections: %.3f s\n", static_cast<long long>(kCount), seconds);
  ASSERT_EQ(v.ErrorCode(), 0);
  EXPECT_NEAR(v.ResultLong(), 60000, 1e-6);
  EXPECT_EQ(v.ResultCommon(), v.ResultLong());
  // Read back from their vertices, without the layout: the same.
  EXPECT_NEAR(TQsVolumeCalculator::ListVolume(&lon, true, true, 0), 60000, 1e-6);
  // The bar climbs from 0 to 100.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), 0);
  EXPECT_EQ(shown.back(), 100);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));

  // Stopped at its first report, and paused then stopped: the results of
  // the last whole calculation stay, and the next one runs again.
  for (bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused" : "stopped");
    int reports = 0;
    v.SetOnProcChange([&](int32_t) {
      if (++reports != 2)
        return;
      if (pause) {
        v.SetPause(true);
        platform::PostToMainThread([&v] { v.StopProc(); });
      } else {
        v.StopProc();
      }
    });
    v.SetLevel(1.5);
    v.Calculate(true);
    EXPECT_EQ(v.ErrorCode(), kErrSectionsStopped);
    EXPECT_FALSE(v.Pause());
    EXPECT_NEAR(v.ResultLong(), 60000, 1e-6);
  }
  v.SetOnProcChange(nullptr);
  v.Calculate(true);
  EXPECT_EQ(v.ErrorCode(), 0);
  // Above 1.5: 2 x the triangle from y = 10,000 m to 20,000 m, 0.5 high.
  EXPECT_NEAR(v.ResultLong(), 2 * 10000 * 0.5 / 2, 1e-6);
}

namespace {

using terrainfixture::TRaisedTerrain;

// Points of the terrain about aSpacing apart, each moved at random within
// its grid cell, with 2 mm of height noise: a scan sparser than a fine
// precision. Only points where aKeep holds are taken.
std::vector<TPointIn> SparseScan(const TRaisedTerrain &t, double aSpacing, uint32_t aSeed,
                                 const std::function<bool(double, double)> &aKeep = nullptr) {
  std::vector<TPointIn> pts;
  terrainfixture::JitteredGrid(
      t, aSpacing, aSeed, [&](double x, double y, double z) { pts.push_back(TPointIn{x, y, z, 30000}); }, aKeep);
  return pts;
}

// Points of the terrain opened as a station's scan: kept in the station's
// own frame (heights either side of 0) and placed by its transform.
int32_t OpenTerrainScan(TScene &s, const TRaisedTerrain &t, const std::vector<TPointIn> &aPoints) {
  const RPoint3DDbl o{t.X0 + t.L / 2 + 0.31, t.Y0 + t.L / 2 - 0.27, t.Z0 + 1.5};
  std::vector<TPointIn> local(aPoints);
  for (TPointIn &p : local)
    p.X -= o.X, p.Y -= o.Y, p.Z -= o.Z;
  return OpenPlaced(s, "terrain", local, o);
}

struct TStepCase {
  double Step, Precision;
  // How far from the known volume each family may be: the coarse steps
  // keep their known offsets (a cell's highest point stands up the slope;
  // few sections across a curved terrain).
  double Tolerance = 0;
};

// Both families' volumes above the terrain's base at each step, with the
// error against aKnown printed.
std::vector<std::pair<double, double>> VolumesAtSteps(TScene &s, const RBox3DDbl &aRegion, double aBase,
                                                      const std::vector<TStepCase> &aSteps, double aKnown,
                                                      const char *aName) {
  std::vector<std::pair<double, double>> out;
  for (const TStepCase &k : aSteps) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    out.push_back(SectionVolumes(s, aRegion, k.Step, k.Precision, aBase));
    const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s, step %g / %g: long %.2f (%+.2f %%), cross %.2f (%+.2f %%), known %.2f; %.2f s (%.2f s CPU)\n",
                aName, k.Step, k.Precision, out.back().first, 100 * (out.back().first / aKnown - 1),
                out.back().second, 100 * (out.back().second / aKnown - 1), aKnown, seconds, cpu);
  }
  return out;
}

} // namespace

// A terrain whose edges stand above the level, scanned sparser than the
// finest precision: every step gives its volume, and the default step does
// no worse than the coarse ones. The sections reach the region's edges
// along themselves as the family does across.
TEST(Sections, AFinerStepKeepsTheVolumeOfATerrainAboveTheLevel) {
  const TRaisedTerrain t;
  TScene s;
  OpenTerrainScan(s, t, SparseScan(t, 0.025, 21));
  const std::vector<TStepCase> steps{{5, 0.5, 0.09}, {1, 0.1, 0.012}, {0.1, 0.01, 0.002}};
  const auto v = VolumesAtSteps(s, t.Region(), t.Z0, steps, t.Volume(), "raised terrain");
  const double known = t.Volume();
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(steps[k].Step);
    EXPECT_NEAR(v[k].first, known, steps[k].Tolerance * known);
    EXPECT_NEAR(v[k].second, known, steps[k].Tolerance * known);
  }
  // The default step is at least as close as the coarse ones, give or take
  // 0.1 %.
  for (size_t k = 0; k + 1 < steps.size(); ++k)
    for (bool cross : {false, true}) {
      auto error = [&](size_t i) { return std::fabs((cross ? v[i].second : v[i].first) - known); };
      EXPECT_LE(error(steps.size() - 1), error(k) + 0.001 * known) << steps[k].Step << (cross ? " cross" : " long");
    }
}

// Where the scans do not reach the region's edge the ground there gets no
// volume: a region larger than a round patch of scanned ground, and one
// whose scan stops at a straight line inside it.
TEST(Sections, GroundTheScansDoNotReachGetsNoVolume) {
  const TRaisedTerrain t;
  const double cx = t.X0 + 6.1, cy = t.Y0 + 5.9;
  struct TCase {
    const char *Name;
    std::function<bool(double, double)> Keep;
  } cases[] = {{"round patch", [&](double x, double y) { return std::hypot(x - cx, y - cy) < 4.5; }},
               {"straight stop", [&](double x, double) { return x < t.X0 + 8.3; }}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TScene s;
    OpenTerrainScan(s, t, SparseScan(t, 0.025, 22, k.Keep));
    const double known = t.VolumeWhere(k.Keep);
    const std::vector<TStepCase> steps{{1, 0.1, 0.03}, {0.1, 0.01, 0.006}};
    const auto v = VolumesAtSteps(s, t.Region(), t.Z0, steps, known, k.Name);
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(steps[i].Step);
      EXPECT_NEAR(v[i].first, known, steps[i].Tolerance * known);
      EXPECT_NEAR(v[i].second, known, steps[i].Tolerance * known);
    }
  }
}

// The same terrain scanned from two stations as a scanner samples it: rays
// on an angle grid, dense near each station and sparse far from it, with
// range noise. The default step gives the known volume, no worse than a
// coarse one.
TEST(Sections, AScannedTerrainKeepsItsVolumeAtTheDefaultStep) {
  const TRaisedTerrain t;
  TScene s;
  const RBox3DDbl keep{t.X0, t.X0 + t.L, t.Y0, t.Y0 + t.L, -1e9, 1e9};
  std::vector<RPoint3DDbl> world;
  ScanTerrain(s, t, 0.2, {{t.X0 + 0.3 * t.L, t.Y0 + 0.4 * t.L}, {t.X0 + 0.7 * t.L, t.Y0 + 0.65 * t.L}}, keep, 0.006,
              25, &world);
  // The TIN of the points stands within a few hundredths of a per cent of
  // the terrain's known volume: its hull stops a little short of the edges.
  const double known = t.Volume(), tin = TinVolume(world, t.Z0);
  std::printf("scanned terrain: %zu points, TIN %.3f, known %.3f\n", world.size(), tin, known);
  EXPECT_NEAR(tin, known, 0.002 * known);
  const std::vector<TStepCase> steps{{1, 0.1, 0.012}, {0.1, 0.01, 0.003}};
  const auto v = VolumesAtSteps(s, t.Region(), t.Z0, steps, tin, "scanned terrain against its TIN");
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].Step);
    EXPECT_NEAR(v[i].first, tin, steps[i].Tolerance * tin);
    EXPECT_NEAR(v[i].second, tin, steps[i].Tolerance * tin);
  }
}

// Each section is integrated over the stretches of ground its points
// enclose, its vertices joined by straight lines as a TIN joins them, and
// over nothing beyond its end vertices; across the family, a section
// without vertices over enclosed ground is bridged from its neighbours,
// one over open ground stands at 0, and the outermost sections stand for
// the ground out to the points' edge. 21 sections 1 m apart, each with
// vertices every 0.5 m over 0 .. 10 at height 1 unless a case says.
TEST(Sections, TheVolumeIntegratesTheStretchesThePointsEnclose) {
  using TStretches = std::vector<std::pair<double, double>>;
  constexpr int kLast = 20;
  struct TCase {
    const char *Name;
    std::function<TStretches(int)> Stretches; // none: no stretches kept
    double Known;
    std::function<bool(int)> Empty = nullptr; // sections without vertices
    std::pair<double, double> PointsEdges = {0, -1};
    std::function<double(double)> Height = nullptr; // along the section; none: 1
  } cases[] = {
      {"every stretch between vertices (no stretches kept)", nullptr, 200.0},
      {"one stretch over the whole section", [](int) { return TStretches{{0, 10}}; }, 200.0},
      // Beyond the end vertices the points near the section reach further:
      // its ends are carried flat to the stretch's ends.
      {"a stretch reaching beyond the vertices", [](int) { return TStretches{{-5, 15}}; }, 400.0},
      // A bay open to the edge across sections 5 .. 15 over 3 .. 7: each
      // of them stands for 6 m, the trapezoid rule across.
      {"a bay left out",
       [](int i) { return i >= 5 && i <= 15 ? TStretches{{0, 3}, {7, 10}} : TStretches{{0, 10}}; },
       200.0 - 4 * 10 - 4 / 2.0 * 2},
      // Sections 4 .. 16 missed by the sampling over enclosed ground.
      {"sections without vertices, bridged", [](int) { return TStretches{{0, 10}}; }, 200.0,
       [](int i) { return i >= 4 && i <= 16; }},
      // The same over open ground (a strip the scans do not reach): 0.
      {"sections without vertices over open ground",
       [](int i) { return i >= 4 && i <= 16 ? TStretches{} : TStretches{{0, 10}}; }, 3 * 10 + 5 + 5 + 3 * 10,
       [](int i) { return i >= 4 && i <= 16; }},
      // The points' edges across inside the region: up to them only.
      {"the points' edges inside the region", [](int) { return TStretches{{0, 10}}; }, 150.0, nullptr,
       {2.5, 17.5}},
      // A region drawn larger: the sections beyond the points hold nothing
      // and are no part of the family's line.
      {"sections beyond the points' edges",
       [](int i) { return i >= 4 && i <= 16 ? TStretches{{0, 10}} : TStretches{}; }, 130.0,
       [](int i) { return i < 4 || i > 16; }, {3.5, 16.5}},
      // A line crossing the level at 5, cut by a stretch at 7: the
      // triangle above the level up to 7.
      {"a stretch cutting a line that crosses the level", [](int) { return TStretches{{0, 7}}; }, 20 * 2.0,
       nullptr, {0, -1}, [](double x) { return x - 5; }},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    T3DObjectsKeeper list, cross;
    TQsSectionsSpan span, spanCross;
    span.Lo = 0, span.Hi = kLast;
    span.PointsLo = k.PointsEdges.first, span.PointsHi = k.PointsEdges.second;
    for (int i = 0; i <= kLast; ++i) {
      T3DLine *l = list.NewObject()->NewSection();
      // Cross sections the same, their rows walked down along Y.
      T3DLine *c = cross.NewObject()->NewSection();
      const bool empty = k.Empty && k.Empty(i);
      for (int j = 0; j <= 20 && !empty; ++j) {
        const double x = j * 0.5, xc = 10 - j * 0.5;
        l->AddVertex({x, double(i), k.Height ? k.Height(x) : 1.0});
        c->AddVertex({double(i), xc, k.Height ? k.Height(xc) : 1.0});
      }
      span.Positions.push_back(i);
      if (k.Stretches)
        span.AddStretches(k.Stretches(i));
    }
    spanCross = span;
    EXPECT_NEAR(TQsVolumeCalculator::ListVolume(&list, true, true, 0, &span), k.Known, 1e-9);
    EXPECT_NEAR(TQsVolumeCalculator::ListVolume(&cross, false, true, 0, &spanCross), k.Known, 1e-9);
  }
}

namespace {

// The first surface a ray from aFrom along the unit vector aDir meets: its
// distance, or a negative number where it meets none.
using THit = std::function<double(const RPoint3DDbl &aFrom, const RPoint3DDbl &aDir)>;

// The flat ground z = 0 and a box standing on it.
THit BlockHit(const RBox3DDbl &aBox) {
  return [aBox](const RPoint3DDbl &o, const RPoint3DDbl &d) {
    double best = d.Z < 0 ? -o.Z / d.Z : -1;
    double t0 = 0, t1 = 1e9;
    const double lo[3] = {aBox.X1, aBox.Y1, aBox.Z1}, hi[3] = {aBox.X2, aBox.Y2, aBox.Z2};
    const double oo[3] = {o.X, o.Y, o.Z}, dd[3] = {d.X, d.Y, d.Z};
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(dd[a]) < 1e-15) {
        if (oo[a] < lo[a] || oo[a] > hi[a])
          t0 = 2e9;
        continue;
      }
      double u = (lo[a] - oo[a]) / dd[a], v = (hi[a] - oo[a]) / dd[a];
      if (u > v)
        std::swap(u, v);
      t0 = std::max(t0, u), t1 = std::min(t1, v);
    }
    if (t0 <= t1 && t0 > 0 && (best < 0 || t0 < best))
      best = t0;
    return best;
  };
}

// A height field z = f(x, y) whose slope nowhere exceeds aSlope: the ray
// marched as far as the surface cannot be nearer.
THit SurfaceHit(std::function<double(double, double)> f, double aSlope) {
  return [f, aSlope](const RPoint3DDbl &o, const RPoint3DDbl &d) {
    const double flat = std::hypot(d.X, d.Y);
    double t = 0;
    for (int i = 0; i < 2000 && t < 60; ++i) {
      const double gap = o.Z + t * d.Z - f(o.X + t * d.X, o.Y + t * d.Y);
      if (gap < 1e-7)
        return t;
      t += gap / (aSlope * flat - d.Z);
    }
    return -1.0;
  };
}

// One station's scan as the scanner takes it: rays every aAngle in
// elevation and azimuth from aStation, each to the first surface it meets,
// with 2 mm of range noise; points outside aKeep, or where aAlso does not
// hold, are left out. Opened in
// the station's own frame and placed by its transform. The world points
// come back.
std::vector<RPoint3DDbl> ScanFromStation(TScene &s, const THit &aHit, const RPoint3DDbl &aStation,
                                         const RBox3DDbl &aKeep, double aAngle, uint32_t aSeed,
                                         const std::function<bool(double, double)> &aAlso = nullptr) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, 0.002);
  std::vector<TPointIn> local;
  std::vector<RPoint3DDbl> world;
  for (double el = -1.45; el < 0.5; el += aAngle)
    for (double az = 0; az < 2 * std::numbers::pi; az += aAngle / std::cos(el)) {
      const RPoint3DDbl d{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
      double t = aHit(aStation, d);
      if (t < 0)
        continue;
      t += noise(rng);
      const RPoint3DDbl p{aStation.X + t * d.X, aStation.Y + t * d.Y, aStation.Z + t * d.Z};
      if (p.X < aKeep.X1 || p.X > aKeep.X2 || p.Y < aKeep.Y1 || p.Y > aKeep.Y2 || (aAlso && !aAlso(p.X, p.Y)))
        continue;
      local.push_back(TPointIn{t * d.X, t * d.Y, t * d.Z, uint32_t(25000 + 20000 * std::fabs(d.Z))});
      world.push_back(p);
    }
  OpenPlaced(s, "station", local, aStation);
  return world;
}

// The volume above aLevel of the ground the station sees, by the midpoint
// rule on cells of aCell over aKeep: a cell counts where the ray to its
// surface point meets nothing before it.
double SeenVolume(const THit &aHit, const std::function<double(double, double)> &f, const RPoint3DDbl &aStation,
                  const RBox3DDbl &aKeep, double aLevel, double aCell) {
  double sum = 0;
  for (double x = aKeep.X1 + aCell / 2; x < aKeep.X2; x += aCell)
    for (double y = aKeep.Y1 + aCell / 2; y < aKeep.Y2; y += aCell) {
      const double z = f(x, y);
      if (z <= aLevel)
        continue;
      const RPoint3DDbl v{x - aStation.X, y - aStation.Y, z - aStation.Z};
      const double r = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
      if (aHit(aStation, RPoint3DDbl{v.X / r, v.Y / r, v.Z / r}) > r - 1e-4)
        sum += z - aLevel;
    }
  return sum * aCell * aCell;
}

// The highest point of each cell of aCell: the top surface a surveyor's
// TIN is made of (a wall's points would fold it).
std::vector<RPoint3DDbl> TopPerCell(const std::vector<RPoint3DDbl> &aPoints, double aCell) {
  std::map<std::pair<int64_t, int64_t>, RPoint3DDbl> top;
  for (const RPoint3DDbl &p : aPoints) {
    const std::pair<int64_t, int64_t> k{int64_t(std::floor(p.X / aCell)), int64_t(std::floor(p.Y / aCell))};
    auto [it, fresh] = top.emplace(k, p);
    if (!fresh && p.Z > it->second.Z)
      it->second = p;
  }
  std::vector<RPoint3DDbl> out;
  out.reserve(top.size());
  for (const auto &[k, p] : top)
    out.push_back(p);
  return out;
}

// A scene against references independent of the sections: the exact
// volume above the level of the ground the points enclose, and the volume of
// a Delaunay TIN of the same points (a surveyor's number). The volume of
// both families at each step must lie within the band from Lo to Hi (the
// reference, or, where one station's shadow runs out of the scan, from the
// seen ground's volume to the TIN's), give or take the step's tolerance.
struct TVolumeScene {
  std::string Name;
  std::vector<TStepCase> Steps;
  struct TRefs {
    RBox3DDbl Region;
    double Level = 0, Exact = 0, Tin = 0, Lo = 0, Hi = 0;
  };
  std::function<TRefs(TScene &)> Make;
  // Where the volume is known to stand outside its limits still: the test
  // prints the figures and is skipped with this reason.
  std::string Short = {};
};

class SectionsVolume : public ::testing::TestWithParam<TVolumeScene> {};

TEST_P(SectionsVolume, EveryStepGivesTheVolumeOfTheGroundThePointsEnclose) {
  const TVolumeScene &k = GetParam();
  TScene s;
  const TVolumeScene::TRefs r = k.Make(s);
  std::printf("%s: exact %.2f, TIN %.2f, band %.2f .. %.2f\n", k.Name.c_str(), r.Exact, r.Tin, r.Lo, r.Hi);
  for (const TStepCase &step : k.Steps) {
    SCOPED_TRACE(step.Step);
    const auto [lon, dia] = SectionVolumes(s, r.Region, step.Step, step.Precision, r.Level);
    auto pct = [](double v, double ref) { return ref > 0 ? 100 * (v / ref - 1) : 0.0; };
    std::printf("| %s | %g | long %+.1f %% / %+.1f %% | cross %+.1f %% / %+.1f %% | (of TIN / exact)\n", k.Name.c_str(),
                step.Step, pct(lon, r.Tin), pct(lon, r.Exact), pct(dia, r.Tin), pct(dia, r.Exact));
    if (!k.Short.empty())
      continue;
    const double tol = step.Tolerance * r.Hi;
    for (double got : {lon, dia}) {
      EXPECT_GE(got, r.Lo - tol);
      EXPECT_LE(got, r.Hi + tol);
    }
  }
  if (!k.Short.empty())
    GTEST_SKIP() << k.Short;
}

RPoint3DDbl At(double x, double y, double z) { return RPoint3DDbl{x, y, z}; }

// Steps 5, 1 and the default, with the precision the dialog offers (a
// tenth) and how far from the band each may stand, as a share of it.
std::vector<TStepCase> Steps(double aCoarse, double aOne, double aDefault) {
  return {{5, 0.5, aCoarse}, {1, 0.1, aOne}, {0.1, 0.01, aDefault}};
}

// A pile on level ground (z = 0) whose height is aPile(r) at r from its
// centre, scanned from aStations stations 1.8 m up, 17 m from its centre
// (rays every 6 mrad), over a region 26 m a side; Up above 0.5. The exact
// volume by the midpoint rule on 2 cm cells.
TVolumeScene::TRefs PileScene(TScene &s, const std::function<double(double)> &aPile, double aSlope, int aStations,
                              uint32_t aSeed) {
  TVolumeScene::TRefs r;
  const double cx = 0.13, cy = -0.21;
  auto f = [=](double x, double y) { return aPile(std::hypot(x - cx, y - cy)); };
  const THit hit = SurfaceHit(f, aSlope);
  r.Region = RBox3DDbl{cx - 13, cx + 13, cy - 13, cy + 13, -1, 5};
  r.Level = 0.5;
  std::vector<RPoint3DDbl> world;
  for (int i = 0; i < aStations; ++i) {
    const double a = 0.3 + 2 * std::numbers::pi * i / aStations;
    const auto w = ScanFromStation(s, hit, At(cx + 17 * std::cos(a), cy + 17 * std::sin(a), 1.8), r.Region, 0.006,
                                   aSeed + uint32_t(i));
    world.insert(world.end(), w.begin(), w.end());
  }
  double sum = 0;
  const double h = 0.02;
  for (double x = cx - 10 + h / 2; x < cx + 10; x += h)
    for (double y = cy - 10 + h / 2; y < cy + 10; y += h)
      sum += std::max(0.0, f(x, y) - r.Level);
  r.Exact = sum * h * h;
  r.Tin = TinVolume(TopPerCell(world, 0.02), r.Level);
  r.Lo = r.Hi = r.Tin;
  return r;
}

// A rounded pile (a paraboloid 9 m in radius, 3.5 m high) and a
// flat-topped one (2.5 m high, its top 4 m in radius, its foot 9 m).
double RoundedPile(double r) { return r < 9 ? 3.5 * (1 - r * r / 81) : 0.0; }
double FlatPile(double r) { return 2.5 * std::clamp((9 - r) / 5, 0.0, 1.0); }

// Two piles on level ground over 40 x 20 m sampled as a jittered grid
// aSpacing apart; Up above 0.5.
TVolumeScene::TRefs GridScene(TScene &s, double aSpacing, uint32_t aSeed) {
  TVolumeScene::TRefs r;
  TRaisedTerrain t; // its origin, its grid
  t.L = 40;
  auto f = [&](double x, double y) {
    return t.Z0 + RoundedPile(std::hypot(x - t.X0 - 10.3, y - t.Y0 - 10.1)) +
           FlatPile(std::hypot(x - t.X0 - 29.7, y - t.Y0 - 9.8));
  };
  std::mt19937 rng(aSeed);
  std::uniform_real_distribution<double> at(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  std::vector<TPointIn> pts;
  std::vector<RPoint3DDbl> world;
  for (int i = 0; i * aSpacing < 40; ++i)
    for (int j = 0; j * aSpacing < 20; ++j) {
      const double x = t.X0 + std::min((i + at(rng)) * aSpacing, 40.0);
      const double y = t.Y0 + std::min((j + at(rng)) * aSpacing, 20.0);
      const double z = f(x, y) + noise(rng);
      pts.push_back(TPointIn{x, y, z, 30000});
      world.push_back({x, y, z});
    }
  OpenTerrainScan(s, t, pts);
  r.Region = RBox3DDbl{t.X0, t.X0 + 40, t.Y0, t.Y0 + 20, t.Z0 - 1, t.Z0 + 4};
  r.Level = t.Z0 + 0.5;
  // Each pile above 0.5: the paraboloid's cap 3 m high over r^2 = 81 x 6 / 7,
  // and the frustum from 0.5 to 2.5 m whose radius is 9 - 2z.
  r.Exact = std::numbers::pi * 81 * 6 / 7 * 3 / 2 + std::numbers::pi * (std::pow(8, 3) - std::pow(4, 3)) / 6;
  r.Tin = TinVolume(world, r.Level);
  r.Lo = r.Hi = r.Tin;
  std::printf("grid %.2f m apart: %zu points\n", aSpacing, pts.size());
  return r;
}

// The raised terrain sampled as a jittered grid aSpacing apart where aKeep
// holds, in a region aGrow larger on every side; the exact volume over the
// ground where aEnclosed holds (the points' ground with the holes they
// enclose), and the TIN of the points.
TVolumeScene::TRefs TerrainScene(TScene &s, const TRaisedTerrain &t, double aSpacing, uint32_t aSeed,
                                 const std::function<bool(double, double)> &aKeep,
                                 const std::function<bool(double, double)> &aEnclosed, double aGrow,
                                 bool aTinRef) {
  TVolumeScene::TRefs r;
  const auto pts = SparseScan(t, aSpacing, aSeed, aKeep);
  OpenTerrainScan(s, t, pts);
  std::vector<RPoint3DDbl> world;
  for (const TPointIn &p : pts)
    world.push_back({p.X, p.Y, p.Z});
  r.Region = t.Region();
  r.Region.X1 -= aGrow, r.Region.X2 += aGrow, r.Region.Y1 -= aGrow, r.Region.Y2 += aGrow;
  r.Level = t.Z0;
  r.Exact = t.VolumeWhere([&](double x, double y) { return !aEnclosed || aEnclosed(x, y); }, 2400);
  r.Tin = TinVolume(world, r.Level);
  r.Lo = r.Hi = aTinRef ? r.Tin : r.Exact;
  return r;
}

// Flat ground 1 m above the level where one of aScans holds, each scan a
// jittered grid aSpacing apart over its box of the scene's own frame (u,
// v), the scene turned by aDegrees and placed at national-grid
// coordinates; each scan opened on its own, with aExtra points (world, 1 m
// above the level) in the first. The region is aRegion (scene frame, turned
// with it; none: the points' range). Exact: the area of the ground the
// scans cover in the region by the midpoint rule on 5 cm cells; the TIN
// of the points in the region with triangles wider than aMaxEdge (open
// ground) left out. The band runs from the smaller to the larger.
struct TFlatScan {
  RBox3DDbl Box; // over u, v
  double Spacing;
  std::function<bool(double u, double v)> Keep = nullptr;
};
TVolumeScene::TRefs FlatScene(TScene &s, const std::vector<TFlatScan> &aScans, double aDegrees,
                              const std::vector<std::pair<double, double>> &aExtra, const RBox3DDbl *aRegion,
                              double aMaxEdge, uint32_t aSeed, double aExtraHeight = 1) {
  const double x0 = 412300.37, y0 = 5712300.62, z0 = 112.4;
  const double c = std::cos(aDegrees * std::numbers::pi / 180), sn = std::sin(aDegrees * std::numbers::pi / 180);
  auto world = [&](double u, double v) { return std::pair{x0 + c * u - sn * v, y0 + sn * u + c * v}; };
  auto covers = [&](double u, double v) {
    for (const TFlatScan &k : aScans)
      if (u >= k.Box.X1 && u <= k.Box.X2 && v >= k.Box.Y1 && v <= k.Box.Y2 && (!k.Keep || k.Keep(u, v)))
        return true;
    return false;
  };
  std::mt19937 rng(aSeed);
  std::uniform_real_distribution<double> at(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  std::vector<RPoint3DDbl> all;
  for (size_t i = 0; i < aScans.size(); ++i) {
    const TFlatScan &k = aScans[i];
    std::vector<RPoint3DDbl> pts;
    for (double u = k.Box.X1; u < k.Box.X2; u += k.Spacing)
      for (double v = k.Box.Y1; v < k.Box.Y2; v += k.Spacing) {
        const double pu = std::min(u + at(rng) * k.Spacing, k.Box.X2), pv = std::min(v + at(rng) * k.Spacing, k.Box.Y2);
        if (k.Keep && !k.Keep(pu, pv))
          continue;
        const auto [x, y] = world(pu, pv);
        pts.push_back({x, y, z0 + 1 + noise(rng)});
      }
    if (i == 0)
      for (const auto &[x, y] : aExtra)
        pts.push_back({x0 + x, y0 + y, z0 + aExtraHeight});
    std::vector<TPointIn> local;
    for (const RPoint3DDbl &p : pts)
      local.push_back(TPointIn{p.X - pts[0].X, p.Y - pts[0].Y, p.Z - z0 - 1.5, 30000});
    OpenPlaced(s, "flat" + std::to_string(i), local, At(pts[0].X, pts[0].Y, z0 + 1.5));
    all.insert(all.end(), pts.begin(), pts.end());
  }
  TVolumeScene::TRefs r;
  r.Level = z0;
  if (aRegion) {
    double xs[4], ys[4];
    const double us[4] = {aRegion->X1, aRegion->X2, aRegion->X2, aRegion->X1};
    const double vs[4] = {aRegion->Y1, aRegion->Y1, aRegion->Y2, aRegion->Y2};
    for (int i = 0; i < 4; ++i)
      std::tie(xs[i], ys[i]) = world(us[i], vs[i]);
    r.Region = RBox3DDbl{*std::min_element(xs, xs + 4), *std::max_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                         *std::max_element(ys, ys + 4), z0 - 1, z0 + 3};
  } else {
    r.Region = RBox3DDbl{1e300, -1e300, 1e300, -1e300, z0 - 1, z0 + 3};
    for (const RPoint3DDbl &p : all) {
      r.Region.X1 = std::min(r.Region.X1, p.X), r.Region.X2 = std::max(r.Region.X2, p.X);
      r.Region.Y1 = std::min(r.Region.Y1, p.Y), r.Region.Y2 = std::max(r.Region.Y2, p.Y);
    }
  }
  // The exact area: over the region, in the scene's frame.
  const double h = 0.05;
  int64_t inside = 0;
  for (double x = r.Region.X1 + h / 2; x < r.Region.X2; x += h)
    for (double y = r.Region.Y1 + h / 2; y < r.Region.Y2; y += h) {
      const double dx = x - x0, dy = y - y0;
      inside += covers(c * dx + sn * dy, -sn * dx + c * dy);
    }
  r.Exact = double(inside) * h * h;
  std::vector<RPoint3DDbl> in;
  for (const RPoint3DDbl &p : all)
    if (p.X >= r.Region.X1 && p.X <= r.Region.X2 && p.Y >= r.Region.Y1 && p.Y <= r.Region.Y2 &&
        std::fabs(p.Z - z0 - 1) < 0.1)
      in.push_back(p);
  r.Tin = TinVolume(in, r.Level, aMaxEdge);
  r.Lo = std::min(r.Exact, r.Tin);
  r.Hi = std::max(r.Exact, r.Tin);
  return r;
}

// One station 1.8 m up at the origin over flat ground z = 0, a pole
// 0.3 m thick and 3 m high 4 m out at 200 deg and a car 4.5 x 1.8 x 1.5 m
// 9 m out at 90 deg; rays every 0.2 deg out to 60 m of range. The region
// is aBox where given (the points reach beyond it), else all the points.
// Up above z = -1. Lo: the ground and tops the rays reach in the region,
// out to the last ring (midpoint rule on 10 cm cells); Hi: the TIN of the
// points (the hull), or with a box the box's whole area.
TVolumeScene::TRefs StationScene(TScene &s, const RBox3DDbl *aBox) {
  TVolumeScene::TRefs r;
  const double deg = std::numbers::pi / 180;
  const RBox3DDbl pole{4 * std::cos(200 * deg) - 0.15, 4 * std::cos(200 * deg) + 0.15, 4 * std::sin(200 * deg) - 0.15,
                       4 * std::sin(200 * deg) + 0.15, 0, 3};
  const RBox3DDbl car{-2.25, 2.25, 9, 10.8, 0, 1.5};
  const THit hitPole = BlockHit(pole), hitCar = BlockHit(car);
  const THit hit = [=](const RPoint3DDbl &o, const RPoint3DDbl &d) {
    double t = hitPole(o, d);
    const double c = hitCar(o, d);
    if (c >= 0 && (t < 0 || c < t))
      t = c;
    return t > 60 ? -1.0 : t;
  };
  auto f = [&](double x, double y) {
    for (const RBox3DDbl *b : {&pole, &car})
      if (x >= b->X1 && x <= b->X2 && y >= b->Y1 && y <= b->Y2)
        return b->Z2;
    return 0.0;
  };
  const RPoint3DDbl o = At(0.013, -0.021, 1.8);
  const RBox3DDbl all{-62, 62, -62, 62, -2, 4};
  r.Region = aBox ? *aBox : all;
  r.Level = -1;
  const auto world = ScanFromStation(s, hit, o, all, 0.2 * deg, 91);
  double last = 0;
  for (const RPoint3DDbl &p : world)
    last = std::max(last, std::hypot(p.X - o.X, p.Y - o.Y));
  // The ground the rays reach: seen, and out to the last ring.
  double sum = 0;
  const double h = 0.1;
  for (double x = r.Region.X1 + h / 2; x < r.Region.X2; x += h)
    for (double y = r.Region.Y1 + h / 2; y < r.Region.Y2; y += h) {
      const double z = f(x, y);
      const RPoint3DDbl v{x - o.X, y - o.Y, z - o.Z};
      const double len = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
      if (std::hypot(v.X, v.Y) > last)
        continue;
      const double t = hit(o, RPoint3DDbl{v.X / len, v.Y / len, v.Z / len});
      if (t < 0 || t > len - 1e-4)
        sum += z - r.Level;
    }
  r.Lo = sum * h * h;
  r.Exact = r.Lo;
  r.Tin = TinVolume(TopPerCell(world, 0.05), r.Level);
  r.Hi = aBox ? (aBox->X2 - aBox->X1) * (aBox->Y2 - aBox->Y1) : r.Tin;
  std::printf("station: %zu points, last ring %.2f m\n", world.size(), last);
  return r;
}

// Flat ground 1 m above the level sampled as an even grid aSpacing apart
// (each point within 0.3 m of its place), aColumns x aRows points, at
// national-grid coordinates. The TIN of the points.
TVolumeScene::TRefs EvenScene(TScene &s, double aSpacing, int aColumns, int aRows) {
  const double x0 = 412300.37, y0 = 5712300.62, z0 = 112.4;
  std::mt19937 rng(84);
  std::uniform_real_distribution<double> j(-0.3, 0.3);
  std::vector<RPoint3DDbl> pts;
  for (int i = 0; i < aColumns; ++i)
    for (int k = 0; k < aRows; ++k)
      pts.push_back({x0 + i * aSpacing + j(rng), y0 + k * aSpacing + j(rng), z0 + 1});
  std::vector<TPointIn> local;
  for (const RPoint3DDbl &p : pts)
    local.push_back(TPointIn{p.X - pts[0].X, p.Y - pts[0].Y, p.Z - z0 - 1.5, 30000});
  OpenPlaced(s, "even", local, At(pts[0].X, pts[0].Y, z0 + 1.5));
  TVolumeScene::TRefs r;
  r.Level = z0;
  r.Region = RBox3DDbl{1e300, -1e300, 1e300, -1e300, z0 - 1, z0 + 3};
  for (const RPoint3DDbl &p : pts) {
    r.Region.X1 = std::min(r.Region.X1, p.X), r.Region.X2 = std::max(r.Region.X2, p.X);
    r.Region.Y1 = std::min(r.Region.Y1, p.Y), r.Region.Y2 = std::max(r.Region.Y2, p.Y);
  }
  r.Tin = TinVolume(pts, r.Level);
  r.Exact = r.Lo = r.Hi = r.Tin;
  return r;
}

// A stockpile in a yard 36 x 26 m whose edges are turned aDegrees to the
// raster: a flat-topped ridge aHeight high, its top 10 x 2 m, its flanks
// sloping 1 in 2, along the yard, scanned from four stations 1.8 m up in
// the yard's corners (rays every 5 mrad); the points outside the yard are
// left out, so the scans' rings are cut by its edges at a slant. aHeight 0:
// the yard alone. Up above 0.5 m under the ground: the TIN of the same
// points.
TVolumeScene::TRefs StockpileScene(TScene &s, double aDegrees, uint32_t aSeed, double aHeight = 2.5) {
  const double c = std::cos(aDegrees * std::numbers::pi / 180), sn = std::sin(aDegrees * std::numbers::pi / 180);
  const double cx = 0.37, cy = -0.29;
  // The yard's frame: u along it, v across, from its middle.
  auto frame = [=](double x, double y) {
    return std::pair{c * (x - cx) + sn * (y - cy), -sn * (x - cx) + c * (y - cy)};
  };
  auto f = [=](double x, double y) {
    const auto [u, v] = frame(x, y);
    const double out = std::hypot(std::max(std::fabs(u) - 5, 0.0), std::max(std::fabs(v) - 1, 0.0));
    return std::clamp(aHeight - out / 2, 0.0, aHeight);
  };
  auto yard = [=](double x, double y) {
    const auto [u, v] = frame(x, y);
    return std::fabs(u) <= 18 && std::fabs(v) <= 13;
  };
  const THit ground = [](const RPoint3DDbl &o, const RPoint3DDbl &d) { return d.Z < 0 ? -o.Z / d.Z : -1.0; };
  const THit hit = aHeight > 0 ? SurfaceHit(f, 0.5) : ground;
  TVolumeScene::TRefs r;
  r.Region = RBox3DDbl{cx - 25, cx + 25, cy - 25, cy + 25, -1, 4};
  r.Level = -0.5;
  std::vector<RPoint3DDbl> world;
  for (int i = 0; i < 4; ++i) {
    // 15.5 x 10.5 m out from the middle along and across the yard.
    const double u = i % 2 ? 15.5 : -15.5, v = i / 2 ? 10.5 : -10.5;
    const RPoint3DDbl o = At(cx + c * u - sn * v, cy + sn * u + c * v, 1.8);
    const auto w = ScanFromStation(s, hit, o, r.Region, 0.005, aSeed + uint32_t(i), yard);
    world.insert(world.end(), w.begin(), w.end());
  }
  r.Tin = TinVolume(TopPerCell(world, 0.02), r.Level);
  r.Exact = r.Lo = r.Hi = r.Tin;
  std::printf("yard turned %g, pile %g m high: %zu points\n", aDegrees, aHeight, world.size());
  return r;
}

std::vector<TVolumeScene> VolumeScenes() {
  std::vector<TVolumeScene> out;
  // Piles scanned from stations all round them: their tops, seen at a
  // grazing angle or not at all, are bridged as the TIN bridges them.
  out.push_back({"rounded pile, four stations", Steps(0.1, 0.03, 0.015),
                 [](TScene &s) { return PileScene(s, RoundedPile, 0.78, 4, 51); }});
  out.push_back({"rounded pile, two stations", Steps(0.1, 0.03, 0.025),
                 [](TScene &s) { return PileScene(s, RoundedPile, 0.78, 2, 53); }});
  out.push_back({"flat-topped pile, four stations", Steps(0.1, 0.03, 0.015),
                 [](TScene &s) { return PileScene(s, FlatPile, 0.5, 4, 55); }});
  out.push_back({"flat-topped pile, two stations", Steps(0.1, 0.03, 0.025),
                 [](TScene &s) { return PileScene(s, FlatPile, 0.5, 2, 57); }});
  // A 4 x 6 x 3 m block on level ground, one station 1.8 m up 10 m in
  // front of it: its top is never seen, the shadow behind it runs out of
  // the scan. Between the seen ground's volume and the TIN's. Up above
  // 0.5.
  out.push_back({"block, one station", Steps(0.25, 0.25, 0.25), [](TScene &s) {
                   TVolumeScene::TRefs r;
                   const RBox3DDbl box{0.8, 4.8, -2.7, 3.3, 0, 3};
                   const THit hit = BlockHit(box);
                   const RPoint3DDbl o = At(-9.2, 0.37, 1.8);
                   r.Region = RBox3DDbl{-14, 14, -12, 12, -1, 4};
                   const auto world = ScanFromStation(s, hit, o, r.Region, 0.003, 41);
                   r.Level = 0.5;
                   auto f = [&](double x, double y) {
                     return x >= box.X1 && x <= box.X2 && y >= box.Y1 && y <= box.Y2 ? box.Z2 : 0.0;
                   };
                   r.Exact = 4 * 6 * 2.5;
                   r.Lo = SeenVolume(hit, f, o, r.Region, r.Level, 0.02);
                   r.Tin = r.Hi = TinVolume(TopPerCell(world, 0.02), r.Level);
                   return r;
                 }});
  // A cone 6 m in radius and 4 m high, one station 1.8 m up 14 m in front
  // of it: its far side is never seen. Up above 1.5.
  out.push_back({"pile, one station", Steps(0.25, 0.25, 0.25), [](TScene &s) {
                   TVolumeScene::TRefs r;
                   auto f = [](double x, double y) { return 4.0 * std::max(0.0, 1 - std::hypot(x, y) / 6.0); };
                   const THit hit = SurfaceHit(f, 4.0 / 6.0);
                   const RPoint3DDbl o = At(-14, 0.41, 1.8);
                   r.Region = RBox3DDbl{-18, 12, -12, 12, -1, 5};
                   const auto world = ScanFromStation(s, hit, o, r.Region, 0.003, 42);
                   r.Level = 1.5;
                   r.Exact = std::numbers::pi * 3.75 * 3.75 * 2.5 / 3;
                   r.Lo = SeenVolume(hit, f, o, r.Region, r.Level, 0.02);
                   r.Tin = r.Hi = TinVolume(TopPerCell(world, 0.02), r.Level);
                   return r;
                 }});
  const TRaisedTerrain t;
  // An L whose inner corner was not scanned: the corner is left out.
  {
    auto keep = [x = t.X0 + 6, y = t.Y0 + 6](double px, double py) { return px < x || py < y; };
    out.push_back({"L-shaped yard", Steps(0.4, 0.03, 0.015),
                   [=](TScene &s) { return TerrainScene(s, TRaisedTerrain{}, 0.05, 31, keep, keep, 0, false); }});
  }
  // A ring round a 4.4 m hole: the hole is enclosed, its reference the
  // TIN.
  {
    auto keep = [cx = t.X0 + 6.1, cy = t.Y0 + 5.9](double px, double py) {
      const double r = std::hypot(px - cx, py - cy);
      return r > 2.2 && r < 5.6;
    };
    auto disc = [cx = t.X0 + 6.1, cy = t.Y0 + 5.9](double px, double py) { return std::hypot(px - cx, py - cy) < 5.6; };
    out.push_back({"ring around a hole", Steps(0.3, 0.03, 0.015),
                   [=](TScene &s) { return TerrainScene(s, TRaisedTerrain{}, 0.05, 32, keep, disc, 0, true); }});
  }
  // A yard 24 m a side: three bays 2 to 3 m wide and 8 m deep open to its
  // top edge on the left, two round holes 4 m across inside it on the
  // right. The bays are left out, the holes bridged.
  {
    TRaisedTerrain big;
    big.L = 24;
    const double x0 = big.X0, y0 = big.Y0;
    auto bay = [=](double px, double py) {
      const double u = px - x0, v = py - y0;
      return v > 16 && ((u > 1 && u < 4) || (u > 5 && u < 8) || (u > 9 && u < 11));
    };
    auto hole = [=](double px, double py) {
      return std::hypot(px - x0 - 17, py - y0 - 8) < 2 || std::hypot(px - x0 - 19, py - y0 - 17.5) < 2;
    };
    out.push_back({"yard with open bays and enclosed holes", Steps(0.2, 0.05, 0.03), [=](TScene &s) {
                     return TerrainScene(
                         s, big, 0.1, 35, [=](double x, double y) { return !bay(x, y) && !hole(x, y); },
                         [=](double x, double y) { return !bay(x, y); }, 0, false);
                   }});
  }
  // A whole scan in a region drawn 5 m larger on every side.
  out.push_back({"whole scan, region 5 m larger", Steps(0.1, 0.02, 0.015),
                 [](TScene &s) { return TerrainScene(s, TRaisedTerrain{}, 0.05, 36, nullptr, nullptr, 5, true); }});
  // Sparse points: jittered grids of 2, 0.5 and 0.2 points a square metre
  // over two piles; the TIN of the same points.
  out.push_back({"grid of 2 points a square metre", Steps(0.25, 0.05, 0.05),
                 [](TScene &s) { return GridScene(s, std::sqrt(0.5), 61); }});
  out.push_back({"grid of 0.5 points a square metre", Steps(0.25, 0.08, 0.08),
                 [](TScene &s) { return GridScene(s, std::sqrt(2.0), 62); }});
  out.push_back({"grid of 0.2 points a square metre", Steps(0.3, 0.12, 0.12),
                 [](TScene &s) { return GridScene(s, std::sqrt(5.0), 63); }});
  // Flat ground 1 m above the level. Two pads 10 m a side at 4 points a
  // square metre, scanned apart, 30 m apart diagonally: the ground
  // between them is no one's.
  const double three = std::sqrt(1.0 / 3);
  out.push_back({"two scans apart", Steps(0.03, 0.03, 0.01), [](TScene &s) {
                   return FlatScene(s, {{RBox3DDbl{0, 10, 0, 10, 0, 0}, 0.5}, {RBox3DDbl{40, 50, 30, 40, 0, 0}, 0.5}}, 0,
                                    {}, nullptr, 2, 71);
                 }});
  // A pad 20 m a side at 3 points a square metre and one stray point
  // 290 m off it.
  out.push_back({"a stray point 290 m off a pad", Steps(0.03, 0.02, 0.02), [=](TScene &s) {
                   return FlatScene(s, {{RBox3DDbl{0, 20, 0, 20, 0, 0}, three}}, 0, {{310, 10}}, nullptr, 2, 72);
                 }});
  // A U 40 x 30 m at 3 points a square metre, its inside 16 x 20 m open at
  // one end, turned 45 degrees.
  out.push_back({"U turned 45 degrees", Steps(0.04, 0.04, 0.015), [=](TScene &s) {
                   auto u = [](double a, double b) { return !(std::fabs(a - 20) < 8 && b > 10); };
                   return FlatScene(s, {{RBox3DDbl{0, 40, 0, 30, 0, 0}, three, u}}, 45, {}, nullptr, 2, 73);
                 }});
  // Two banks with a 6 m river between them across the whole region,
  // turned 15 degrees, at 25 points a square metre.
  out.push_back({"river between two banks", Steps(0.01, 0.01, 0.015), [](TScene &s) {
                   auto banks = [](double, double b) { return std::fabs(b - 15) > 3; };
                   return FlatScene(s, {{RBox3DDbl{0, 30, 0, 30, 0, 0}, 0.2, banks}}, 15, {}, nullptr, 1, 74);
                 }});
  // A box of 30 x 20 m drawn inside a scan 40 m a side at 3 points a square
  // metre: counted up to its edges.
  out.push_back({"box inside the scan", Steps(0.005, 0.005, 0.005), [=](TScene &s) {
                   const RBox3DDbl box{5, 35, 10, 30, 0, 0};
                   TVolumeScene::TRefs r =
                       FlatScene(s, {{RBox3DDbl{0, 40, 0, 40, 0, 0}, three}}, 0, {}, &box, 2, 75);
                   r.Lo = r.Hi = r.Exact;
                   return r;
                 }});
  // A flat plane at 4 and at 25 points a square metre at every step the
  // dialog offers from 5 m down to the default.
  const std::vector<TStepCase> planeSteps{{5, 0.5, 0.015}, {2, 0.2, 0.015}, {1, 0.1, 0.005}, {0.5, 0.05, 0.015},
                                          {0.1, 0.01, 0.015}};
  out.push_back({"plane at 4 points a square metre", planeSteps, [](TScene &s) {
                   TVolumeScene::TRefs r = FlatScene(s, {{RBox3DDbl{0, 20, 0, 20, 0, 0}, 0.5}}, 0, {}, nullptr, 0, 76);
                   r.Lo = r.Hi = r.Tin;
                   return r;
                 }});
  out.push_back({"plane at 25 points a square metre", planeSteps, [](TScene &s) {
                   TVolumeScene::TRefs r = FlatScene(s, {{RBox3DDbl{0, 20, 0, 20, 0, 0}, 0.2}}, 0, {}, nullptr, 0, 77);
                   r.Lo = r.Hi = r.Tin;
                   return r;
                 }});
  // One station 1.8 m up over flat ground, rays every 0.2 deg out to 60 m
  // of range, a pole and a car in their way: its rings lie up to 5.5 m
  // apart. Up above 1 m under the ground: between the ground the rays
  // reach (out to the last ring) and the hull of the points (the car's
  // shadow, which the hull takes in, is open ground).
  const std::vector<TStepCase> stationSteps{{5, 0.5, 0.03}, {2, 0.2, 0.02}, {1, 0.1, 0.02}, {0.5, 0.05, 0.02}};
  out.push_back({"one station out to 60 m with a pole and a car", stationSteps,
                 [](TScene &s) { return StationScene(s, nullptr); }});
  // A box drawn over the station's ground 30 to 53 m out: counted whole.
  out.push_back({"a box 30 to 53 m out from one station", stationSteps, [](TScene &s) {
                   const RBox3DDbl box{30.4, 53.4, -15.2, 14.8, -2, 2};
                   return StationScene(s, &box);
                 }});
  // A pad 25 x 18 m at 4 points a square metre and 17 points in the air
  // round it (birds, dust): the pad alone.
  out.push_back({"a pad with 17 points in the air round it",
                 {{5, 0.5, 0.03}, {2, 0.2, 0.02}, {1, 0.1, 0.01}, {0.5, 0.05, 0.01}, {0.1, 0.01, 0.01}},
                 [](TScene &s) {
                   std::vector<std::pair<double, double>> air;
                   std::mt19937 rng(81);
                   std::uniform_real_distribution<double> u(0.0, 1.0);
                   for (int i = 0; i < 17; ++i) {
                     // 1.5 to 9 m off the pad's edge, all round it.
                     const double a = 2 * std::numbers::pi * (i + u(rng)) / 17, d = 1.5 + 7.5 * u(rng);
                     const double ex = 12.5 + (12.5 + d) * std::cos(a), ey = 9 + (9 + d) * std::sin(a);
                     air.emplace_back(ex, ey);
                   }
                   TVolumeScene::TRefs r = FlatScene(s, {{RBox3DDbl{0, 25, 0, 18, 0, 0}, 0.5}}, 0, air, nullptr, 2, 82, 7.5);
                   // The region holds them, as the scan's whole range does.
                   r.Region.Z2 = r.Level + 8;
                   return r;
                 }});
  // The same pad with the strays a window check met: four of them 0 to
  // 0.5 m off its edge (one right on it), where the pad's own points lie
  // as near them as to each other, and thirteen 1 to 7 m out, all 6.5 m up.
  // Two of them lie 1.1 m apart: each other's nearest at their height.
  out.push_back({"a pad with 17 points in the air, four at its edge",
                 {{5, 0.5, 0.03}, {2, 0.2, 0.01}, {1, 0.1, 0.01}, {0.5, 0.05, 0.01}, {0.1, 0.01, 0.01}},
                 [](TScene &s) {
                   const std::vector<std::pair<double, double>> air{
                       {22.96, 18.26}, {-0.04, 16.05}, {20.50, -0.50}, {-0.98, 15.40}, {28.00, 13.35},
                       {28.27, 16.69}, {19.70, 25.14}, {10.58, 20.45}, {3.53, 19.54}, {-3.00, 10.03},
                       {-5.07, 3.68},  {-1.87, -2.91}, {1.17, -5.90},  {13.11, -6.71}, {20.78, -5.64},
                       {26.96, -0.40}, {26.57, 7.26}};
                   TVolumeScene::TRefs r = FlatScene(s, {{RBox3DDbl{0, 25, 0, 18, 0, 0}, 0.5}}, 0, air, nullptr, 2, 82, 7.5);
                   r.Region.Z2 = r.Level + 8;
                   return r;
                 }});
  // A flat-topped pad 40 x 20 m at 6 and at 25 points a square metre,
  // turned a little and a lot: its edges at a slant add nothing at steps
  // coarser than the points' spacing. Within 1 % of its TIN at steps 2
  // and finer, 3 % at step 5.
  // Each case its own test: a scene, and its step with the precision the
  // dialog offers; 3 % at step 5, 1 % finer.
  const std::vector<TStepCase> caseSteps{
      {5, 0.5, 0.03}, {2, 0.2, 0.01}, {1, 0.1, 0.01}, {0.5, 0.05, 0.01}, {0.1, 0.01, 0.01}};
  // The cases still outside their limits, and by how much.
  const std::map<std::string, std::string> stillShort = {};
  auto eachStep = [&](const std::string &aName, const std::function<TVolumeScene::TRefs(TScene &)> &aMake) {
    for (const TStepCase &step : caseSteps) {
      const std::string name = aName + " at step " +
                               (step.Step < 1 ? "0" + std::to_string(int(step.Step * 10 + 0.5))
                                              : std::to_string(int(step.Step)));
      const auto shortBy = stillShort.find(name);
      out.push_back({name, {step}, aMake, shortBy == stillShort.end() ? std::string() : "still short: " + shortBy->second});
    }
  };
  // A flat-topped pad 40 x 20 m at 6 and at 25 points a square metre,
  // turned a little and a lot: its edges at a slant add nothing at steps
  // coarser than the points' spacing, and its corners between the last
  // section and the points' edge are counted as they lie.
  for (const double density : {6.0, 25.0})
    for (const double turn : {4.0, 8.0, 30.0, 45.0})
      eachStep("pad of " + std::to_string(int(density)) + " points a square metre turned " +
                   std::to_string(int(turn)) + " degrees",
               [=](TScene &s) {
                 TVolumeScene::TRefs r = FlatScene(s, {{RBox3DDbl{0, 40, 0, 20, 0, 0}, std::sqrt(1 / density)}}, turn,
                                                   {}, nullptr, 0, 91 + uint32_t(turn));
                 r.Lo = r.Hi = r.Tin;
                 return r;
               });
  // A 3 m ditch open at both ends across a pad 40 x 30 m, at a slant: open
  // ground at every step, the seal no wider at coarse cells.
  for (const auto &[density, turn] : {std::pair{6.0, 20.0}, {25.0, 37.0}})
    eachStep("3 m ditch across a pad of " + std::to_string(int(density)) + " points a square metre turned " +
                 std::to_string(int(turn)) + " degrees",
             [=](TScene &s) {
               auto banks = [](double, double b) { return std::fabs(b - 15) > 1.5; };
               return FlatScene(s, {{RBox3DDbl{0, 40, 0, 30, 0, 0}, std::sqrt(1 / density), banks}}, turn, {}, nullptr,
                                2, 101 + uint32_t(turn));
             });
  // A stockpile scanned from the corners of its yard, the yard's edges at
  // a slant to the raster: the slant edge's cut and the ring gaps sealed
  // across, on another fixture than the pads.
  for (const double turn : {20.0, 37.0}) {
    eachStep("stockpile in a yard turned " + std::to_string(int(turn)) + " degrees",
             [=](TScene &s) { return StockpileScene(s, turn, 111 + uint32_t(turn)); });
    eachStep("yard scanned from its corners turned " + std::to_string(int(turn)) + " degrees",
             [=](TScene &s) { return StockpileScene(s, turn, 121 + uint32_t(turn), 0); });
  }
  // Even points 7 m apart over 140 x 98 m: their TIN.
  out.push_back({"even points 7 m apart", {{5, 0.5, 0.02}, {2, 0.2, 0.02}, {1, 0.1, 0.02}}, [](TScene &s) {
                   TVolumeScene::TRefs r = EvenScene(s, 7, 20, 14);
                   r.Lo = r.Hi = r.Tin;
                   return r;
                 }});
  return out;
}

// A pad 20 m a side at 3 points a square metre in its scanner's own frame,
// its region the points' range, as Create Sections over the scan takes it:
// its outermost points lie a centimetre or two inside the multiples of the
// step, so the outermost section stands just outside the region's edge,
// and the ground between that section and its neighbour is followed line
// by line all the same. Both families within 1 % of the points' TIN.
TEST(Sections, TheRegionsEdgeInsideTheOutermostSectionKeepsTheGroundUpToIt) {
  for (const auto &[x0, y0, seed] : {std::tuple{0.0, 0.0, 3u}, std::tuple{0.0, 0.0, 5u}, std::tuple{0.01, 0.03, 7u}}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(0.0, 1.0);
    const double d = std::sqrt(1.0 / 3), side = 20;
    std::vector<TPointIn> pts;
    std::vector<RPoint3DDbl> world;
    for (double x = 0; x < side; x += d)
      for (double y = 0; y < side; y += d) {
        const double px = x0 + std::min(x + at(rng) * d, side), py = y0 + std::min(y + at(rng) * d, side);
        pts.push_back(TPointIn{px, py, 1 + 0.002 * (at(rng) - 0.5), 25000});
        world.push_back({px, py, pts.back().Z});
      }
    TScene s;
    s.Open("pad", pts);
    const double tin = TinVolume(world, 0);
    const auto [lon, dia] = SectionVolumes(s, s.Keeper.Range(), 1, 0.1, 0);
    std::printf("pad from (%g, %g): long %.3f, cross %.3f, TIN %.3f\n", x0, y0, lon, dia, tin);
    EXPECT_NEAR(lon, tin, 0.01 * tin);
    EXPECT_NEAR(dia, tin, 0.01 * tin);
  }
}

// Even points 16 m apart each stand alone: no volume, and the words say
// how far apart they lie.
TEST(Sections, PointsTooFarApartGiveNoVolumeButTheWords) {
  TScene s;
  const TVolumeScene::TRefs r = EvenScene(s, 16, 12, 9);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(r.Region);
  c.SetStep(1);
  c.SetRounding(0.1);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(r.Level);
  v.Calculate(true);
  EXPECT_EQ(v.ErrorCode(), kErrSectionsFarApart);
  EXPECT_EQ(v.ResultCommon(), 0.0);
  EXPECT_NEAR(v.FarApart(), 16, 1.5);
  const std::string text = v.FarApartText();
  EXPECT_NE(text.find("too far apart"), std::string::npos) << text;
  EXPECT_NE(text.find("16 m"), std::string::npos) << text;
}

// A sparse yard (0.3 points a square metre) 60 m a side round an empty
// court 30 m a side, open to the outside by a gate 12 m wide, turned 33
// and 60 deg: the court is open ground, the same at every step.
class SectionsSparseYard : public ::testing::TestWithParam<double> {};

TEST_P(SectionsSparseYard, WithAGateGivesTheSameAtEveryStep) {
  TScene s;
  auto yard = [](double u, double v) {
    const bool court = u > 15 && u < 45 && v > 15 && v < 45;
    const bool gate = u > 24 && u < 36 && v >= 45;
    return !court && !gate;
  };
  const TVolumeScene::TRefs r =
      FlatScene(s, {{RBox3DDbl{0, 60, 0, 60, 0, 0}, std::sqrt(1 / 0.3), yard}}, GetParam(), {}, nullptr, 4, 83);
  std::vector<double> got;
  for (const auto &[step, precision] : {std::pair{5.0, 0.5}, {2.0, 0.2}, {1.0, 0.1}, {0.5, 0.05}, {0.1, 0.01}}) {
    const auto [lon, dia] = SectionVolumes(s, r.Region, step, precision, r.Level);
    std::printf("yard with a gate turned %g, step %g: long %.1f cross %.1f (ground %.1f)\n", GetParam(), step, lon,
                dia, r.Exact);
    got.push_back(lon), got.push_back(dia);
  }
  const auto [lo, hi] = std::minmax_element(got.begin(), got.end());
  EXPECT_LE(*hi, *lo * 1.03);
  // The court (900 m2) is not counted.
  EXPECT_LT(*hi, r.Exact + 450);
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsSparseYard, ::testing::Values(33.0, 60.0),
                         [](const ::testing::TestParamInfo<double> &i) {
                           return "TurnedBy" + std::to_string(int(i.param));
                         });

// A sparse survey (0.2 points a square metre at random over 60 x 60 m of
// the raised terrain) shown with a second scan of 8 points, the corners of
// a box 3.8 x 1 x 1 m: 12.5 m under the survey's ground 2 to 5 m in from
// its corner (as a window check met them), or 15 m off its edge at its
// height. The ground between the two scans is one gap, many times the
// survey's spacing: the sections neither run down to the box nor out to
// it, and the volume is the survey's alone.
TEST(Sections, AHandfulOfAnotherScansPointsAddsNothingToASparseSurvey) {
  TRaisedTerrain t;
  t.L = 60;
  std::vector<TPointIn> survey;
  std::mt19937 rng(91);
  std::uniform_real_distribution<double> at(0.0, t.L);
  for (int i = 0; i < int(0.2 * t.L * t.L); ++i) {
    const double x = t.X0 + at(rng), y = t.Y0 + at(rng);
    survey.push_back(TPointIn{x, y, t(x, y), 30000});
  }
  struct TCase {
    const char *Name;
    RPoint3DDbl Box; // its lowest corner
    int64_t Strays;  // its cells left out as strays
    const char *Short = nullptr; // still outside: the figures are printed, the case skipped
  } cases[] = {{"under the ground", {t.X0 + 1.234, t.Y0 + 2, t.Z0 - 12.4}, 4},
               // A handful beyond a gap of many of the survey's spacings:
               // it stands alone (no stray: points at ground height, a
               // metre apart among themselves), and the ground out to it
               // is no one's.
               {"15 m off the edge", {t.X0 + t.L + 15, t.Y0 + 20, t.Z0 + 1}, 0}};
  std::string shortBy;
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    std::vector<TPointIn> box;
    for (const double dx : {0.0, 3.766})
      for (const double dy : {0.0, 1.0})
        for (const double dz : {0.0, 1.0})
          box.push_back(TPointIn{dx, dy, dz, 30000});
    TScene both, alone;
    OpenTerrainScan(both, t, survey);
    OpenPlaced(both, "box", box, k.Box);
    OpenTerrainScan(alone, t, survey);
    // The region both scans span, as the dialog takes it.
    const RBox3DDbl region = both.Keeper.Range();
    for (const auto &[step, precision] : {std::pair{5.0, 0.5}, {1.0, 0.1}}) {
      SCOPED_TRACE(step);
      const auto [lon, dia] = SectionVolumes(both, region, step, precision, t.Z0);
      EXPECT_EQ(both.Tools.SectionsCreator().Strays(), k.Strays);
      const auto [lonAlone, diaAlone] = SectionVolumes(alone, region, step, precision, t.Z0);
      std::printf("%s, step %g: long %.1f cross %.1f, the survey alone %.1f / %.1f%s\n", k.Name, step, lon, dia,
                  lonAlone, diaAlone, k.Short ? ", still short" : "");
      if (k.Short) {
        shortBy = k.Short;
        continue;
      }
      EXPECT_NEAR(lon, lonAlone, 1e-4 * lonAlone);
      EXPECT_NEAR(dia, diaAlone, 1e-4 * diaAlone);
      // No section reaches down or out to the box.
      int64_t below = 0, beyond = 0;
      for (const T3DObjectsKeeper *family : {both.Objects.SectionsLongitudinal(), both.Objects.SectionsDiametrical()})
        for (int32_t i = 0; i < family->CountObjects(); ++i)
          for (int32_t j = 0; j < family->GetObject(i)->CountSections(); ++j) {
            const T3DLine *l = family->GetObject(i)->GetSection(j);
            for (int32_t v = 0; v < l->CountVertexes(); ++v) {
              below += l->GetVertex(v).Z < t.Z0;
              beyond += l->GetVertex(v).X > t.X0 + t.L + 5;
            }
          }
      EXPECT_EQ(below, 0);
      EXPECT_EQ(beyond, 0);
    }
  }
  if (!shortBy.empty())
    GTEST_SKIP() << "15 m off the edge: " << shortBy;
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsVolume, ::testing::ValuesIn(VolumeScenes()),
                         [](const ::testing::TestParamInfo<TVolumeScene> &i) {
                           std::string n;
                           for (const char *c = i.param.Name.c_str(); *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               n += *c;
                           return n;
                         });

// The memory a run holds at once, counted at every allocation and
// mapping, never exceeds what the dialog plans for it: on a station's
// rings (far fewer cells filled than its blocks can fill), a box drawn
// over them, points in the air (strays judged), sparse and dense points,
// several placed scans, holes enclosed and bays open. Nor what the run
// plans for itself from the points' counts alone, as where a block's
// header cannot be read.
struct TPlanHeldCase {
  std::string Scene; // of VolumeScenes
  std::vector<double> Steps;
};

class SectionsPlanHeld : public ::testing::TestWithParam<TPlanHeldCase> {};

TEST_P(SectionsPlanHeld, TheRunHoldsNoMoreThanItsPlan) {
  const TPlanHeldCase &k = GetParam();
  const std::vector<TVolumeScene> scenes = VolumeScenes();
  const auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const TVolumeScene &v) { return v.Name == k.Scene; });
  ASSERT_NE(scene, scenes.end()) << k.Scene;
  TScene s;
  const TVolumeScene::TRefs r = scene->Make(s);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  // The worker pool's threads live as long as the program: not the run's.
  platform::ParallelFor(platform::ParallelThreads(), [](int32_t, int32_t) {});
  for (const double step : k.Steps) {
    SCOPED_TRACE(step);
    const TQsSectionsPlan plan = TQsSectionsCreator::Plan(r.Region, step, step / 10, true, true,
                                                          TQsSectionsCreator::ScansIn(&s.Keeper, r.Region));
    const TQsSectionsPlan counted = TQsSectionsCreator::Plan(r.Region, step, step / 10, true, true,
                                                             TQsSectionsCreator::ScansIn(&s.Keeper, r.Region, false));
    DeleteSections(s.Objects.SectionsLongitudinal(), s.Objects.SectionsDiametrical());
    c.SetRegionRange(r.Region);
    c.SetStep(step);
    c.SetRounding(step / 10);
    const int64_t before = heldmemory::Held();
    heldmemory::ResetMark();
    c.Run();
    const int64_t held = heldmemory::Mark() - before;
    ASSERT_EQ(c.ErrorCode(), 0);
    std::printf("| %s | %g | held %.3f MB | plan %.3f MB (%.2f) | from the counts %.3f MB |\n", k.Scene.c_str(), step,
                double(held) / 1048576, double(plan.Bytes()) / 1048576, double(plan.Bytes()) / double(held),
                double(counted.Bytes()) / 1048576);
    EXPECT_LE(held, plan.Bytes());
    EXPECT_LE(plan.Bytes(), counted.Bytes());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sections, SectionsPlanHeld,
    ::testing::Values(TPlanHeldCase{"one station out to 60 m with a pole and a car", {5, 2, 1}},
                      TPlanHeldCase{"a box 30 to 53 m out from one station", {5, 1}},
                      TPlanHeldCase{"a pad with 17 points in the air round it", {5, 1, 0.5}},
                      TPlanHeldCase{"even points 7 m apart", {5, 1}},
                      TPlanHeldCase{"plane at 25 points a square metre", {1, 0.2}},
                      TPlanHeldCase{"two scans apart", {1, 0.5}},
                      TPlanHeldCase{"ring around a hole", {1, 0.1}},
                      TPlanHeldCase{"yard with open bays and enclosed holes", {1, 0.2}}),
    [](const ::testing::TestParamInfo<TPlanHeldCase> &i) {
      std::string n;
      for (const char c : i.param.Scene)
        if (std::isalnum(static_cast<unsigned char>(c)))
          n += c;
      return n;
    });

} // namespace
