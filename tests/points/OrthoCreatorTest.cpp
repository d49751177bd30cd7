// The plane ortho creator against an independent computation: every point
// the visitor delivers is projected by the stated formulas and the cells are
// filled by sorting each cell's points by depth and visit order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>

#include "PointsScene.h"
#include "foundation/vrxRound.h"
#include "points/QsToolsTypes.h"
#include "points/QsViewerTypes.h"
#include "scans/CatalogFile.h"
#include "scans/QsOrthoFile.h"

using namespace pointstest;

namespace {

uint32_t Rgb(int r, int g, int b) { return kClrKindColor | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// The cell word of an RGB point: red in the low byte, marker 10.
uint32_t CellOf(uint32_t aClr) {
  return ((aClr >> 16) & 0xFF) | (aClr & 0xFF00) | ((aClr & 0xFF) << 16) | kClrKindColor;
}

TQsViewerTransformMatrix MatrixFromAngles(double ax, double ay, double az, double aZoom = 1.0) {
  TQsViewerParams params;
  params.SetPanelSize(400, 300);
  params.SetAngles(ax, ay, az);
  params.SetScale(aZoom);
  params.InitParams();
  TQsViewerNavigation nav(params);
  TQsViewerTransformMatrix m;
  nav.GetTransformMatrix(m);
  return m;
}

TQsViewerTransformMatrix TopMatrix() {
  TQsViewerTransformMatrix m;
  const double v[9] = {1 + 1e-9, 0, 0, 0, 1e-9, -1, 0, 1, 1e-9};
  for (int i = 0; i < 9; ++i)
    m[i] = v[i];
  return m;
}

struct RCell {
  uint32_t Clr = 0;
  int32_t Z = 0;
};

// The expected raster, built from the points the visitor delivers that
// aKeep (when set) lets through.
std::vector<RCell> Expected(TScene &s, const TQsViewerTransformMatrix &m, double aScale, int32_t &w, int32_t &h,
                            const std::function<bool(const RPoint3DDbl &)> &aKeep = {}) {
  const RBox3DDbl r = s.Objects.LimitBox()->Range();
  const int32_t fa = s.Scan(0).FileAccuracy();
  const double ks = double(fa) / double(Round32(fa * aScale));
  auto U = [&](double x, double y, double z) { return (x * m[0] + z * m[3] + y * m[6]) * ks; };
  auto V = [&](double x, double y, double z) { return (x * m[1] + z * m[4] + y * m[7]) * ks; };
  int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
  for (double x : {r.X1, r.X2})
    for (double y : {r.Y1, r.Y2})
      for (double z : {r.Z1, r.Z2}) {
        minX = std::min(minX, Round32(U(x, y, z)));
        maxX = std::max(maxX, Round32(U(x, y, z)));
        minY = std::min(minY, Round32(V(x, y, z)));
        maxY = std::max(maxY, Round32(V(x, y, z)));
      }
  w = maxX - minX + 1;
  h = maxY - minY + 1;
  struct RHit {
    int32_t D;
    size_t Order;
    uint32_t Clr;
  };
  std::map<std::pair<int, int>, std::vector<RHit>> cells;
  const auto seen = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  for (size_t i = 0; i < seen.size(); ++i) {
    const RPoint3DDbl &p = seen[i].P;
    const int32_t c = Round32(U(p.X, p.Y, p.Z) - minX);
    const int32_t row = Round32(maxY - V(p.X, p.Y, p.Z));
    const int32_t d = Round32((p.X * m[2] + p.Z * m[5] + p.Y * m[8]) * ks * 100);
    if (c < 0 || c >= w || row < 0 || row >= h || (aKeep && !aKeep(p)))
      continue;
    const uint32_t clr = seen[i].Clr;
    const uint32_t cell = (clr & kClrKindMask) == 0
                              ? s.Scan(0).PointColor(uint16_t(clr >> 16), uint16_t(clr & 0xFFFF))
                              : CellOf(clr);
    cells[{row, c}].push_back(RHit{d, i, cell});
  }
  std::vector<RCell> out(size_t(w) * size_t(h));
  for (auto &[key, hits] : cells) {
    std::sort(hits.begin(), hits.end(),
              [](const RHit &a, const RHit &b) { return a.D != b.D ? a.D < b.D : a.Order < b.Order; });
    out[size_t(key.first) * size_t(w) + size_t(key.second)] = RCell{hits[0].Clr, hits[0].D};
  }
  return out;
}

struct TCreatorScene : TScene {
  TQsOrtho Ortho;
  TQsOrthoCreator Creator;
  std::vector<int32_t> Codes;

  TCreatorScene() {
    Ortho.SetTempDir(Dir.Path());
    Creator.SetOrtho(&Ortho);
    Creator.SetPointsCatalogs(&Keeper);
    Creator.SetScanPointsProcessor(&Processor);
    Creator.SetOnError([this](int32_t c) { Codes.push_back(c); });
  }
  void LimitToScans() {
    Objects.LimitBox()->SetRange(Keeper.Range());
    Objects.LimitBox()->SetVisible(true);
  }
};

// A cloud of coloured points: a bumpy surface and scattered points before
// and behind it, so cells collect several points at various depths.
std::vector<TPointIn> Cloud(uint32_t aSeed, int aCount) {
  std::mt19937 rng(aSeed);
  std::uniform_real_distribution<double> u(0.0, 2.0), z(-0.3, 0.3);
  std::vector<TPointIn> v;
  for (int i = 0; i < aCount; ++i) {
    const double x = u(rng), y = u(rng);
    v.push_back(TPointIn{x, y, 0.1 * std::sin(3 * x) + z(rng), Rgb(int(rng() % 256), int(rng() % 256), i % 256)});
  }
  return v;
}

void CompareWithExpected(TCreatorScene &s, const TQsViewerTransformMatrix &m, double aScale) {
  int32_t w = 0, h = 0;
  const std::vector<RCell> expected = Expected(s, m, aScale, w, h);
  ASSERT_EQ(s.Ortho.Width(), w);
  ASSERT_EQ(s.Ortho.Height(), h);
  int64_t filled = 0, mismatches = 0;
  for (int32_t r = 0; r < h; ++r) {
    const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
    const int32_t *zi = reinterpret_cast<const int32_t *>(s.Ortho.ValueZ()->GetScanLine(r));
    for (int32_t c = 0; c < w; ++c) {
      const RCell &e = expected[size_t(r) * size_t(w) + size_t(c)];
      filled += e.Clr != 0;
      if (ci[c] != e.Clr || (e.Clr != 0 && zi[c] != e.Z))
        ++mismatches;
    }
  }
  EXPECT_GT(filled, w * h / 4);
  EXPECT_EQ(mismatches, 0);
}

} // namespace

TEST(OrthoCreator, EveryCellMatchesTheNearestPointForPlainAndRotatedViews) {
  TCreatorScene s;
  s.Open("a", Cloud(1, 6000));
  s.Open("b", Cloud(2, 6000));
  s.LimitToScans();
  struct RCase {
    TQsViewerTransformMatrix M;
    double Scale;
  };
  const RCase cases[] = {{TopMatrix(), 0.05}, {MatrixFromAngles(90, 0, 0), 0.04},
                         {MatrixFromAngles(30, 40, 10), 0.05}, {MatrixFromAngles(-20, 125, 70), 0.03}};
  for (const RCase &c : cases) {
    s.Creator.SetViewerTransformMatrix(c.M);
    s.Creator.CreateOrtho(c.Scale, -1);
    ASSERT_EQ(s.Creator.ErrorCode(), 0);
    ASSERT_EQ(s.Processor.ErrorCode(), 0);
    CompareWithExpected(s, c.M, c.Scale);
    EXPECT_EQ(s.Ortho.Scale(), Round32(s.Scan(0).FileAccuracy() * c.Scale));
  }
}

TEST(OrthoCreator, TheViewsZoomAndThePrePassSize) {
  TCreatorScene s;
  s.Open("a", Cloud(1, 3000));
  s.LimitToScans();
  // A zoomed view gives the same raster as an unzoomed one.
  ASSERT_NEAR(MatrixFromAngles(30, 40, 10, 3.5)[0], 3.5 * MatrixFromAngles(30, 40, 10)[0], 1e-12);
  s.Creator.SetViewerTransformMatrix(MatrixFromAngles(30, 40, 10, 3.5));
  s.Creator.CreateOrtho(0.05, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  CompareWithExpected(s, MatrixFromAngles(30, 40, 10), 0.05);
  // The pre-pass raster is one column wider and one row taller.
  ASSERT_TRUE(s.Creator.CalculateSize(nullptr, 0.05, false));
  const RQsOrthoHeader fine = s.Creator.OrthoInfo();
  ASSERT_TRUE(s.Creator.CalculateSize(nullptr, 0.05, true));
  const RQsOrthoHeader pre = s.Creator.OrthoInfo();
  EXPECT_EQ(pre.Width, fine.Width + 1);
  EXPECT_EQ(pre.Height, fine.Height + 1);
  EXPECT_EQ(pre.Range.Right, fine.Range.Right + 1);
  EXPECT_EQ(pre.Range.Bottom, fine.Range.Bottom - 1);
}

TEST(OrthoCreator, IntensityPointsTakeTheScansDisplayGrey) {
  TCreatorScene s;
  std::vector<TPointIn> pts = Cloud(7, 4000);
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i].Clr = uint32_t((i * 7919) % 100001); // intensities, marker 0
  s.Open("i", pts);
  s.Scan(0).SetLevels(1000, 90000);
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(MatrixFromAngles(60, 20, 0));
  s.Creator.CreateOrtho(0.04, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  CompareWithExpected(s, MatrixFromAngles(60, 20, 0), 0.04);
}

TEST(OrthoCreator, NoVisibleScanFailsAndClearsTheOrtho) {
  TCreatorScene s;
  s.Open("a", Cloud(1, 500));
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  s.Creator.CreateOrtho(0.05, 0);
  ASSERT_GT(s.Ortho.Width(), 0);
  s.Scan(0).SetVisible(false);
  s.Creator.CreateOrtho(0.05, 0);
  EXPECT_EQ(s.Creator.ErrorCode(), kErrCreateOrtho);
  EXPECT_EQ(s.Ortho.Width(), 0);
  // A cell size below one file step is refused too, not divided by zero.
  s.Scan(0).SetVisible(true);
  s.Creator.CreateOrtho(1e-9, -1);
  EXPECT_EQ(s.Creator.ErrorCode(), kErrCreateOrtho);
  EXPECT_EQ(s.Ortho.Width(), 0);
}

TEST(OrthoCreator, ScanerPositionIsSharedOrUnknown) {
  TCreatorScene s;
  s.Open("a", Cloud(1, 300));
  s.Open("b", Cloud(2, 300));
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  s.Scan(0).UpdateScanPos(RPoint3DDbl{1, 1, 1.5});
  s.Scan(1).UpdateScanPos(RPoint3DDbl{1, 1, 1.5});
  s.Creator.CreateOrtho(0.1, -1);
  EXPECT_DOUBLE_EQ(s.Ortho.ScanerPos().Z, 1.5);
  s.Scan(1).UpdateScanPos(RPoint3DDbl{2, 1, 1.5});
  s.Creator.CreateOrtho(0.1, -1);
  EXPECT_EQ(s.Ortho.ScanerPos().X, cNoScanerPos);
  s.Creator.CreateOrtho(0.1, 1);
  EXPECT_DOUBLE_EQ(s.Ortho.ScanerPos().X, 2);
}

TEST(OrthoCreator, ADisplayColourPaintsEveryCellOfItsScan) {
  TCreatorScene s;
  s.Open("a", Cloud(1, 2000));
  s.LimitToScans();
  s.Scan(0).SetColor(0x0000FF); // red in the low byte
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  s.Creator.CreateOrtho(0.05, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  for (int32_t r = 0; r < s.Ortho.Height(); ++r) {
    const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
    for (int32_t c = 0; c < s.Ortho.Width(); ++c)
      ASSERT_TRUE(ci[c] == 0 || ci[c] == (0xFFu | kClrKindColor));
  }
}

// A front wall with gaps finer than the coarse cell and a back wall 0.5 m
// behind it: without the pre-pass the back wall shows through the gaps.
TEST(OrthoCreator, CoarsePrePassDropsPointsBehindTheSurface) {
  TCreatorScene s;
  std::vector<TPointIn> pts;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 4000; ++i)
    pts.push_back(TPointIn{u(rng), u(rng), 1.0, Rgb(255, 0, 0)});   // front (top view: highest)
  for (int i = 0; i < 4000; ++i)
    pts.push_back(TPointIn{u(rng), u(rng), 0.5, Rgb(0, 0, 255)});   // behind
  s.Open("a", pts);
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  auto countBack = [&] {
    int n = 0;
    for (int32_t r = 0; r < s.Ortho.Height(); ++r) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
      for (int32_t c = 0; c < s.Ortho.Width(); ++c)
        n += ci[c] == CellOf(Rgb(0, 0, 255));
    }
    return n;
  };
  s.Creator.CreateOrtho(0.01, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_GT(countBack(), 1000);
  s.Creator.SetUseActualScale(true);
  s.Creator.SetActualScale(0.05);
  s.Creator.CreateOrtho(0.01, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_EQ(countBack(), 0);
  // The front wall is kept.
  int front = 0;
  for (int32_t r = 0; r < s.Ortho.Height(); ++r) {
    const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
    for (int32_t c = 0; c < s.Ortho.Width(); ++c)
      front += ci[c] == CellOf(Rgb(255, 0, 0));
  }
  EXPECT_GT(front, 3000);
}

namespace {

// A scanner standing at the origin of its own frame as it samples: rays on
// an azimuth x elevation grid, each to the nearest of the ground (1.6 m
// below the scanner, rising by aTilt per metre along X) and, with aShed, a
// shed whose flat roof stands 0.9 m above the scanner; the range with
// noise, nothing beyond 9 m.
std::vector<TPointIn> ScanYard(bool aShed, double aTilt, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, 0.003);
  const double step = 0.5 * std::numbers::pi / 180, stepV = 0.25 * std::numbers::pi / 180;
  const double bx0 = 2.3, bx1 = 4.7, by0 = -1.9, by1 = 1.3, roof = 0.9;
  std::vector<TPointIn> out;
  for (int a = 0; a < 720; ++a)
    for (double el = -75 * std::numbers::pi / 180; el < 35 * std::numbers::pi / 180; el += stepV) {
      const double az = a * step;
      const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
      double range = 9.0;
      uint32_t clr = 0;
      const double down = dz - aTilt * dx; // ground: z = -1.6 + aTilt x
      if (down < 0 && -1.6 / down < range) {
        range = -1.6 / down;
        clr = Rgb(60, 140, 40);
      }
      if (aShed) {
        // Entry into the box [bx0, bx1] x [by0, by1] x [-5, roof].
        double t0 = 0, t1 = 1e9;
        bool hit = true;
        int face = -1;
        const double o[3] = {0, 0, 0}, d[3] = {dx, dy, dz};
        const double lo[3] = {bx0, by0, -5}, hi[3] = {bx1, by1, roof};
        for (int k = 0; k < 3 && hit; ++k) {
          if (std::abs(d[k]) < 1e-12) {
            hit = o[k] >= lo[k] && o[k] <= hi[k];
            continue;
          }
          double ta = (lo[k] - o[k]) / d[k], tb = (hi[k] - o[k]) / d[k];
          if (ta > tb)
            std::swap(ta, tb);
          if (ta > t0) {
            t0 = ta;
            face = k;
          }
          t1 = std::min(t1, tb);
          hit = t0 <= t1;
        }
        if (hit && t0 > 0 && t0 < range) {
          range = t0;
          clr = face == 2 ? Rgb(200, 30, 30) : Rgb(150, 150, 150);
        }
      }
      if (clr == 0)
        continue;
      const double r = range + noise(rng);
      out.push_back(TPointIn{r * dx, r * dy, r * dz, clr});
    }
  return out;
}

} // namespace

// The coarse pre-pass of a plan view around the scanner: heights on both
// sides of the scanner (depths both sides of 0) and a limit box that starts
// off the coarse grid. Each point is checked against the coarse cell that
// holds it, so where one surface is seen nothing is dropped, and only
// points more than three coarse cells behind the coarse cell's front go.
TEST(OrthoCreator, PrePassChecksTheCoarseCellThatHoldsThePoint) {
  struct RCase {
    const char *Name;
    bool Shed;
    double Tilt;
  } cases[] = {{"level ground below the scanner", false, 0.0},
               {"ground rising above the scanner", false, 0.3},
               {"a shed roof above the scanner", true, 0.0}};
  const double fine = 0.1, coarse = 0.5;
  for (const RCase &tc : cases) {
    SCOPED_TRACE(tc.Name);
    TCreatorScene s;
    s.Open("yard", ScanYard(tc.Shed, tc.Tilt, 11));
    s.Objects.LimitBox()->SetRange(RBox3DDbl{-7.23, 7.61, -6.87, 6.58, -2.5, 2.5});
    s.Objects.LimitBox()->SetVisible(true);
    const TQsViewerTransformMatrix m = TopMatrix();
    s.Creator.SetViewerTransformMatrix(m);
    // Without the pre-pass.
    s.Creator.SetUseActualScale(false);
    s.Creator.CreateOrtho(fine, -1);
    ASSERT_EQ(s.Creator.ErrorCode(), 0);
    std::vector<uint32_t> plain;
    for (int32_t r = 0; r < s.Ortho.Height(); ++r) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
      plain.insert(plain.end(), ci, ci + s.Ortho.Width());
    }
    // The coarse raster from the definition: each coarse cell's nearest depth.
    const RBox3DDbl rg = s.Objects.LimitBox()->Range();
    const int32_t fa = s.Scan(0).FileAccuracy();
    const int32_t scaleF = Round32(fa * fine), scaleC = Round32(fa * coarse);
    const double ksc = double(fa) / scaleC, factor = double(scaleC) / scaleF;
    auto U = [&](const RPoint3DDbl &p) { return p.X * m[0] + p.Z * m[3] + p.Y * m[6]; };
    auto V = [&](const RPoint3DDbl &p) { return p.X * m[1] + p.Z * m[4] + p.Y * m[7]; };
    auto D = [&](const RPoint3DDbl &p) { return p.X * m[2] + p.Z * m[5] + p.Y * m[8]; };
    int32_t minX = INT32_MAX, maxY = INT32_MIN;
    for (double x : {rg.X1, rg.X2})
      for (double y : {rg.Y1, rg.Y2})
        for (double z : {rg.Z1, rg.Z2}) {
          minX = std::min(minX, Round32(U({x, y, z}) * ksc));
          maxY = std::max(maxY, Round32(V({x, y, z}) * ksc));
        }
    std::map<std::pair<int32_t, int32_t>, int32_t> front;
    auto coarseCell = [&](const RPoint3DDbl &p) {
      return std::make_pair(Round32(maxY - V(p) * ksc), Round32(U(p) * ksc - minX));
    };
    int64_t below = 0, above = 0;
    for (const auto &seen : s.Collect(-1, {TPointProcessorOption::ppoParsePoints})) {
      const int32_t d = Round32(D(seen.P) * ksc * 100);
      auto [it, fresh] = front.emplace(coarseCell(seen.P), d);
      if (!fresh)
        it->second = std::min(it->second, d);
      (seen.P.Z < 0 ? below : above) += rg.X1 <= seen.P.X && seen.P.X <= rg.X2;
    }
    if (tc.Tilt > 0 || tc.Shed)
      EXPECT_GT(above, 1000);
    EXPECT_GT(below, 10000);
    auto keep = [&](const RPoint3DDbl &p) {
      const double a = std::nearbyint(front.at(coarseCell(p)) / 100.0 * factor);
      return a + 3 * factor >= Round32(D(p) * (double(fa) / scaleF) * 100) / 100.0;
    };
    s.Creator.SetUseActualScale(true);
    s.Creator.SetActualScale(coarse);
    s.Creator.CreateOrtho(fine, -1);
    ASSERT_EQ(s.Creator.ErrorCode(), 0);
    int32_t w = 0, h = 0;
    const std::vector<RCell> expected = Expected(s, m, fine, w, h, keep);
    ASSERT_EQ(s.Ortho.Width(), w);
    ASSERT_EQ(s.Ortho.Height(), h);
    int64_t filled = 0, mismatches = 0, lost = 0;
    for (int32_t r = 0; r < h; ++r) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
      const int32_t *zi = reinterpret_cast<const int32_t *>(s.Ortho.ValueZ()->GetScanLine(r));
      for (int32_t c = 0; c < w; ++c) {
        const RCell &e = expected[size_t(r) * size_t(w) + size_t(c)];
        filled += ci[c] != 0;
        mismatches += ci[c] != e.Clr || (e.Clr != 0 && zi[c] != e.Z);
        lost += ci[c] == 0 && plain[size_t(r) * size_t(w) + size_t(c)] != 0;
      }
    }
    EXPECT_GT(filled, w * h / 4);
    EXPECT_EQ(mismatches, 0);
    // One surface seen: the pre-pass takes nothing away. Beside the shed the
    // ground within a coarse cell of the roof goes, nothing more.
    if (!tc.Shed)
      EXPECT_EQ(lost, 0);
    else
      EXPECT_LT(lost, filled / 50);
  }
}

TEST(OrthoCreator, MemoryAndMappedRastersWriteTheSameFile) {
  TCreatorScene s;
  s.Open("a", Cloud(3, 5000));
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(MatrixFromAngles(30, 40, 10));
  std::string bytes[2];
  for (uint8_t platform : {uint8_t(1), uint8_t(0)}) {
    s.Creator.SetPlatform(platform);
    s.Creator.CreateOrtho(0.02, -1);
    ASSERT_EQ(s.Creator.ErrorCode(), 0);
    ASSERT_EQ(s.Ortho.ValueI()->MemArray(), platform == 1);
    TQsOrthoHandler writer;
    writer.SetOrtho(&s.Ortho);
    writer.SetFileName(s.Dir / ("o" + std::to_string(platform) + ".qpo"));
    writer.SetTempPath(s.Dir.Path());
    writer.WriteOrtho();
    ASSERT_EQ(writer.ErrorCode(), 0);
    bytes[platform] = cvxtest::ReadFileBytes(s.Dir / ("o" + std::to_string(platform) + ".qpo"));
  }
  EXPECT_GT(bytes[0].size(), 1000u);
  EXPECT_EQ(bytes[0], bytes[1]);
}

// The rasters of a run follow the memory rule of the ortho's keeper (the
// ortho catalog), asked for all the cells the run holds at once: the
// pre-pass raster with the main one. Without a keeper the creator's own
// budget decides. After the run the keeper's rule is the ortho's again.
TEST(OrthoCreator, RastersFollowTheKeepersMemoryRule) {
  TCreatorScene s;
  s.Open("a", Cloud(4, 3000));
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  s.Creator.SetPlatform(1);
  std::vector<int64_t> asked;
  int64_t budget = 0;
  s.Ortho.SetOnCheckMem([&](int32_t w, int32_t h, bool &mem) {
    asked.push_back(int64_t(w) * h);
    mem = int64_t(w) * h * kOrthoCellBytes <= budget;
  });
  struct RCase {
    const char *Name;
    int64_t Budget;
    bool PrePass, Memory;
  } cases[] = {{"ample", int64_t(1) << 40, false, true},
               {"too small", 1000, false, false},
               {"ample with the pre-pass", int64_t(1) << 40, true, true}};
  for (const RCase &tc : cases) {
    SCOPED_TRACE(tc.Name);
    budget = tc.Budget;
    asked.clear();
    s.Creator.SetUseActualScale(tc.PrePass);
    s.Creator.SetActualScale(0.05);
    s.Creator.CreateOrtho(0.01, -1);
    ASSERT_EQ(s.Creator.ErrorCode(), 0);
    EXPECT_EQ(s.Ortho.ValueI()->MemArray(), tc.Memory);
    const int64_t cells = int64_t(s.Ortho.Width()) * s.Ortho.Height();
    ASSERT_EQ(asked.size(), tc.PrePass ? 2u : 1u);
    if (tc.PrePass)
      EXPECT_GE(asked[1], cells + asked[0]);
    else
      EXPECT_GE(asked[0], cells);
    // The keeper's rule is back on the ortho.
    bool mem = false;
    ASSERT_TRUE(bool(s.Ortho.OnCheckMem()));
    s.Ortho.OnCheckMem()(10, 10, mem);
    EXPECT_EQ(asked.back(), 100);
  }
  // No keeper: the creator's budget.
  s.Creator.SetUseActualScale(false);
  for (int64_t own : {int64_t(1000), int64_t(1) << 40}) {
    s.Ortho.SetOnCheckMem(nullptr);
    s.Creator.SetMemoryBudget(own);
    s.Creator.CreateOrtho(0.01, -1);
    ASSERT_EQ(s.Creator.ErrorCode(), 0);
    EXPECT_EQ(s.Ortho.ValueI()->MemArray(), own > 1000);
    EXPECT_FALSE(bool(s.Ortho.OnCheckMem()));
  }
  EXPECT_EQ(TQsOrthoCreator().MemoryBudget(), DefaultRasterMemoryBudget());
}

// Two scans of one plane, one reading 40 grey levels brighter with a trend
// across it; each writes half of the cells. Levelling brings both to their
// common average.
TEST(OrthoCreator, LevellingRecoversAnIntensityTrend) {
  TCreatorScene s;
  std::vector<TPointIn> a, b;
  const int n = 200;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = (i + 0.3) * 0.01, y = (j + 0.3) * 0.01;
      a.push_back(TPointIn{x, y, 0.0, Rgb(100, 100, 100)});
      const int g = 140 + int(std::lround(20.0 * i / n));
      b.push_back(TPointIn{x, y, i < n / 2 ? 0.001 : -0.001, Rgb(g, g, g)});
    }
  s.Open("a", a);
  s.Open("b", b);
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  s.Creator.SetIntensiveCorrection(true);
  s.Creator.SetIntensiveCorrectionPolinomDegree(1);
  s.Creator.CreateOrtho(0.01, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  ASSERT_EQ(s.Processor.ErrorCode(), 0);
  double worst = 0;
  int filled = 0;
  for (int32_t r = 0; r < s.Ortho.Height(); ++r) {
    const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
    for (int32_t c = 0; c < s.Ortho.Width(); ++c) {
      if (ci[c] == 0)
        continue;
      ++filled;
      const int grey = int(ci[c] & 0xFF);
      ASSERT_EQ(ci[c], uint32_t(grey) * 65793u); // grey, marker 0
      // The average of the two scans at this column.
      const double avg = (100 + 140 + 20.0 * c / n) / 2;
      worst = std::max(worst, std::fabs(grey - avg));
    }
  }
  EXPECT_GT(filled, n * n * 9 / 10);
  EXPECT_LT(worst, 3.0);
  // The files of the levelling are gone.
  for (const auto &e : std::filesystem::directory_iterator(s.Dir.Path()))
    EXPECT_EQ(e.path().filename().string().rfind("~ortho", 0), std::string::npos) << e.path();
}

TEST(OrthoCreator, ScanPositionMaskGivesEachCellToTheNearestScanner) {
  TCreatorScene s;
  std::vector<TPointIn> pts;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 20; ++j)
      pts.push_back(TPointIn{i * 0.01 + 0.003, j * 0.01 + 0.003, 0.0, Rgb(0, 0, 0)});
  for (auto &p : pts)
    p.Clr = Rgb(255, 0, 0);
  s.Open("a", pts);
  for (auto &p : pts) {
    p.Clr = Rgb(0, 255, 0);
    p.Z = 0.5; // in front of scan a everywhere
  }
  s.Open("b", pts);
  s.Scan(0).UpdateScanPos(RPoint3DDbl{0.0, 0.1, 2});
  s.Scan(1).UpdateScanPos(RPoint3DDbl{1.0, 0.1, 2});
  s.LimitToScans();
  s.Creator.SetViewerTransformMatrix(TopMatrix());
  s.Creator.SetByScanPos(true);
  s.Creator.CreateOrtho(0.01, -1);
  ASSERT_EQ(s.Creator.ErrorCode(), 0);
  const int32_t w = s.Ortho.Width();
  int wrong = 0;
  const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(5));
  for (int32_t c = 0; c < w; ++c) {
    if (ci[c] == 0)
      continue;
    const bool nearA = c < w / 2 - 1, nearB = c > w / 2 + 1;
    wrong += (nearA && ci[c] != CellOf(Rgb(255, 0, 0))) || (nearB && ci[c] != CellOf(Rgb(0, 255, 0)));
  }
  EXPECT_EQ(wrong, 0);
  // The column as far from both scanners goes to the lower scan index.
  const int32_t ca = Round32(s.Ortho.GeoToOrtho(RPoint3DDbl{0.0, 0.1, 2}).X);
  const int32_t cb = Round32(s.Ortho.GeoToOrtho(RPoint3DDbl{1.0, 0.1, 2}).X);
  ASSERT_EQ((ca + cb) % 2, 0);
  EXPECT_EQ(ci[(ca + cb) / 2], CellOf(Rgb(255, 0, 0)));
  EXPECT_EQ(ci[(ca + cb) / 2 + 1], CellOf(Rgb(0, 255, 0)));
}

TEST(OrthoCreator, LevellingDropsOnlyBlocksBeyondThreeDeviations) {
  // Nine blocks at 0 and one at 30: mean 3, deviation 9; 30 lies exactly
  // 27 = 3 x 9 away and stays. At 31 it lies beyond and leaves the fit.
  std::vector<int32_t> avg(10, 0);
  std::vector<uint16_t> cnt(10, 1);
  avg[9] = 30;
  ExcludeOutlierBlocks(avg.data(), cnt.data(), avg.size());
  EXPECT_EQ(cnt[9], 1);
  avg.assign(100, 0);
  cnt.assign(100, 1);
  avg[99] = 200; // far beyond with many blocks
  cnt[0] = 0;    // an empty block takes no part
  avg[0] = 5000;
  ExcludeOutlierBlocks(avg.data(), cnt.data(), avg.size());
  EXPECT_EQ(cnt[99], 0);
  EXPECT_EQ(cnt[1], 1);
}

TEST(OrthoCreator, PolinomDegreeAndTermOrder) {
  TQsPolinom p;
  for (auto [d, n] : {std::pair{0, 1}, std::pair{1, 3}, std::pair{2, 6}, std::pair{3, 10}}) {
    p.SetDegree(d);
    EXPECT_EQ(p.ParamCount(), n);
  }
  p.SetDegree(2); // a0 + a1 x + a2 y + a3 x^2 + a4 x y + a5 y^2
  for (int k = 0; k < 6; ++k)
    p.Params()[k] = k + 1;
  EXPECT_DOUBLE_EQ(p.Value(2, 3), 1 + 2 * 2 + 3 * 3 + 4 * 4 + 5 * 6 + 6 * 9);
  TQsPolinom empty;
  EXPECT_THROW(empty.Params(), std::out_of_range);
}

// The six standard views turn by whole quarter turns: their matrices hold
// exactly 0 and 1, so a plan or an elevation made in the window puts every
// point where the exact view puts it. Points on a 5 mm grid lie on the
// borders of 1 cm cells, where the least tilt moves them a row.
TEST(OrthoCreator, StandardViewsGiveExactPlansAndElevations) {
  const double angles[6][3] = {{270, 0, 0}, {90, 0, 0}, {0, 0, 0}, {0, 180, 0}, {0, 90, 0}, {0, 270, 0}};
  for (const auto &a : angles) {
    const TQsViewerTransformMatrix m = MatrixFromAngles(a[0], a[1], a[2]);
    for (int i = 0; i < 9; ++i)
      EXPECT_TRUE(m[i] == 0 || m[i] == 1 || m[i] == -1) << a[0] << " " << a[1] << " " << m[i];
  }
  // A sloping pad either side of height 0, its points every 5 mm.
  std::vector<TPointIn> pad;
  for (int i = 0; i < 240; ++i)
    for (int j = 0; j < 240; ++j) {
      const double x = -0.6 + 0.005 * i, y = 0.4 + 0.005 * j;
      pad.push_back(TPointIn{x, y, -1.5 + 2.5 * x + 0.8 * y, Rgb(i, j, (i + j) % 256)});
    }
  TCreatorScene s;
  s.Open("pad", pad);
  s.LimitToScans();
  TQsViewerTransformMatrix exact;
  const double plan[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
  for (int i = 0; i < 9; ++i)
    exact[i] = plan[i];
  auto cells = [&](const TQsViewerTransformMatrix &aMatrix) {
    s.Creator.SetViewerTransformMatrix(aMatrix);
    s.Creator.CreateOrtho(0.01, -1);
    EXPECT_EQ(s.Creator.ErrorCode(), 0);
    std::vector<uint32_t> out;
    for (int32_t r = 0; r < int32_t(s.Ortho.Height()); ++r) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(s.Ortho.ValueI()->GetScanLine(r));
      out.insert(out.end(), ci, ci + s.Ortho.Width());
    }
    return out;
  };
  const std::vector<uint32_t> want = cells(exact);
  const std::vector<uint32_t> got = cells(MatrixFromAngles(270, 0, 0));
  ASSERT_EQ(got.size(), want.size());
  int64_t moved = 0, filled = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    moved += got[k] != want[k];
    filled += want[k] != 0;
  }
  EXPECT_EQ(moved, 0);
  EXPECT_GT(filled, int64_t(want.size()) * 9 / 10);
}

// An ortho counts its depths in hundredths of a cell from the world origin,
// in 32 bits. A front view of a facade at a national grid's northing
// (5,712,300 m) has no depth code for cells finer than about 0.27 m: the
// creator refuses them with their own code and names the finest cell that
// fits, which then works, as a plan of the same scan does at 1 cm.
TEST(OrthoCreator, DepthsFarFromTheOriginRefuseACellTooFine) {
  std::vector<TPointIn> wall;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.002);
  for (int i = 0; i <= 500; ++i)
    for (int k = 0; k <= 150; ++k)
      wall.push_back(TPointIn{0.02 * i, noise(rng), 0.02 * k, uint32_t(20000 + (i * 37 + k * 11) % 60000)});
  TCreatorScene s;
  const int32_t n = s.Open("facade", wall);
  TTransformMatrix grid{};
  grid[0] = grid[5] = grid[10] = grid[15] = 1;
  grid[3] = 412300.25, grid[7] = 5712300.75, grid[11] = 81.5;
  s.Scan(n).SetTransformMatrix(grid);
  s.Keeper.CalculateMaxMin();
  s.LimitToScans();
  TQsViewerTransformMatrix front; // picture X and Z, depth along Y
  const double f[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i)
    front[i] = f[i];
  EXPECT_NEAR(FinestOrthoCell(5712300.76, 412310.3, 0), 0.26600, 0.00001);

  struct Case {
    const char *Name;
    bool Front;
    double Cell;
    int32_t Code;
  } cases[] = {{"front 0.1 m", true, 0.1, kErrOrthoDepthRange},
               {"front 0.265 m", true, 0.265, kErrOrthoDepthRange},
               {"front 0.3 m", true, 0.3, 0},
               {"plan 1 cm", false, 0.01, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    s.Codes.clear();
    s.Creator.SetViewerTransformMatrix(c.Front ? front : TopMatrix());
    s.Creator.CreateOrtho(c.Cell, -1);
    EXPECT_EQ(s.Creator.ErrorCode(), c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(std::count(s.Codes.begin(), s.Codes.end(), c.Code), 1);
      EXPECT_EQ(s.Ortho.Width(), 0);
      EXPECT_NEAR(s.Creator.FinestCell(), 0.2661, 0.0001);
      continue;
    }
    if (c.Front)
      CompareWithExpected(s, front, c.Cell);
    else
      EXPECT_GE(s.Ortho.Width(), 1000);
  }
  // The finest cell named is one that works.
  s.Creator.SetViewerTransformMatrix(front);
  s.Creator.CreateOrtho(0.1, -1);
  const double finest = s.Creator.FinestCell();
  s.Creator.CreateOrtho(finest, -1);
  EXPECT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_GT(s.Ortho.Width(), 30);
}
