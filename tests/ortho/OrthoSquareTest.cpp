#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "ortho/QsOTypes.h"
#include "ortho/QsOrthoSquare.h"
#include "ortho/QsOrthoTools.h"
#include "OrthoToolsFixture.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::I;
using cvxtest::MakeBlank;
using cvxtest::Z;

// 100 cells a unit (a cell is 0.01 x 0.01), 10,000 depth codes a unit.
constexpr double kCell = 0.01;
constexpr double kCellArea = kCell * kCell;
constexpr double kCodesPerUnit = 10000;


struct RAreas {
  double Plane = -1, Long = -1, Lat = -1, Average = -1;
};

RAreas Measure(TQsOrthoTools &t) {
  RAreas a;
  t.CalculateSquare(a.Plane, a.Long, a.Lat, a.Average);
  return a;
}

TQsOGraphObject *Polygon(TQsOGraphObject &g, std::initializer_list<RPointDbl> aVertexes) {
  for (const RPointDbl &v : aVertexes)
    g.AddVertex(v);
  return &g;
}

} // namespace

// A tilted plane (0.3 along the columns, -0.4 along the rows), measured in a
// rectangular region with one interior hole. Every triangle of either
// triangulation has the area of half a cell times sqrt(1 + 0.3^2 + 0.4^2);
// a hole takes away the six triangles around it. The plane area counts the
// filled cells that open a square (not the region's last row and column).
TEST(OrthoSquare, TiltedPlaneInARegionWithAHole) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 12, 10);
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 0; c < 12; ++c) {
      I(o, r, c) = 0x00808080;
      Z(o, r, c) = int32_t(0.3 * kCodesPerUnit * kCell * c - 0.4 * kCodesPerUnit * kCell * r) + 70000;
    }
  I(o, 4, 5) = 0; // the hole, inside the region
  TQsOGraphObject g;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  t.SetRegion(Polygon(g, {{2, 1}, {9, 1}, {9, 7}, {2, 7}})); // 8 x 7 cells
  std::vector<std::pair<int32_t, int32_t>> reports;
  t.SetOnReport([&](int32_t a, int32_t r) { reports.emplace_back(a, r); });
  const RAreas a = Measure(t);
  EXPECT_EQ(t.ErrorCode(), 0);
  EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{kActSquare, 0}, {kActSquare, 1}}));
  const double tilt = std::sqrt(1 + 0.3 * 0.3 + 0.4 * 0.4);
  const double triangles = 2.0 * (8 - 1) * (7 - 1) - 6;
  EXPECT_NEAR(a.Plane, (7 * 6 - 1) * kCellArea, 1e-12);
  EXPECT_NEAR(a.Lat, triangles * kCellArea / 2 * tilt, 1e-9);
  EXPECT_NEAR(a.Long, triangles * kCellArea / 2 * tilt, 1e-9);
  EXPECT_NEAR(a.Average, triangles * kCellArea / 2 * tilt, 1e-9);
}

// Three filled corners of a 2 x 2 raster make one triangle of method 1 (cut
// along the upper-right to lower-left diagonal) and none of method 2. Its
// area by Heron's formula, worked by hand: with the identity view a cell
// (column, depth, row) lies at world (column / 100, depth / 10000,
// -row / 100) from the range's corner, so a = (0, 0, 0), b = (0.01, 0.02, 0),
// c = (0, 0.05, -0.01).
TEST(OrthoSquare, OneTriangleAgainstHeronByHand) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 2, 2);
  I(o, 0, 0) = I(o, 0, 1) = I(o, 1, 0) = 0x00FFFFFF;
  Z(o, 0, 0) = 0;
  Z(o, 0, 1) = 200;
  Z(o, 1, 0) = 500;
  const double ab = std::sqrt(0.0001 + 0.0004), bc = std::sqrt(0.0001 + 0.0009 + 0.0001),
               ca = std::sqrt(0.0025 + 0.0001);
  const double s = (ab + bc + ca) / 2;
  const double heron = std::sqrt(s * (s - ab) * (s - bc) * (s - ca));
  EXPECT_NEAR(heron, std::sqrt(30e-8) / 2, 1e-15); // the same by the cross product
  TQsOrthoTools t;
  t.SetOrtho(&o);
  const RAreas a = Measure(t); // no region: the whole ortho
  EXPECT_EQ(t.ErrorCode(), 0);
  EXPECT_NEAR(a.Plane, kCellArea, 1e-15); // only the corner that opens the square
  EXPECT_NEAR(a.Lat, heron, 1e-12);
  EXPECT_EQ(a.Long, 0.0);
  EXPECT_NEAR(a.Average, heron / 2, 1e-12);
}

// Flat and fully filled: n x m cells give (n - 1)(m - 1) cells of plane
// area and the same surface by both methods; a single filled cell
// adds its plane area only; a region of fewer than 3 vertices measures the
// whole ortho; a cell with one raised corner splits the methods.
TEST(OrthoSquare, FlatSingleCellAndSaddle) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 5, 4);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 5; ++c) {
      I(o, r, c) = 0xFF000000;
      Z(o, r, c) = -1234;
    }
  TQsOGraphObject line;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  t.SetRegion(Polygon(line, {{1, 1}, {2, 2}}));
  RAreas a = Measure(t);
  EXPECT_NEAR(a.Plane, 12 * kCellArea, 1e-15);
  EXPECT_NEAR(a.Lat, 12 * kCellArea, 1e-12);
  EXPECT_NEAR(a.Long, 12 * kCellArea, 1e-12);

  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 5; ++c)
      I(o, r, c) = r == 2 && c == 3 ? 0x00000001 : 0;
  a = Measure(t);
  EXPECT_NEAR(a.Plane, kCellArea, 1e-15);
  EXPECT_EQ(a.Lat, 0.0);
  EXPECT_EQ(a.Long, 0.0);

  // One corner of a cell raised by h: method 1 folds along the flat
  // diagonal, method 2 along the raised one.
  TQsOrtho fold;
  MakeBlank(fold, dir.Path(), 2, 2);
  I(fold, 0, 0) = I(fold, 0, 1) = I(fold, 1, 0) = I(fold, 1, 1) = 0x00404040;
  Z(fold, 0, 0) = 300;
  const double h = 300 / kCodesPerUnit, e = kCell;
  t.SetOrtho(&fold);
  a = Measure(t);
  const double lat = (e * std::sqrt(2 * h * h + e * e) + e * e) / 2, lon = e * std::sqrt(h * h + e * e);
  EXPECT_NEAR(a.Lat, lat, 1e-15);
  EXPECT_NEAR(a.Long, lon, 1e-15);
  EXPECT_GT(std::fabs(lat - lon), 1e-6);
  EXPECT_NEAR(a.Average, (lat + lon) / 2, 1e-15);
}

// The base square of a region drawn at any angle is the region's area over
// the filled cells: cells count by their points inside the region, not by
// every cell the outline passes through (half a cell along each edge).
TEST(OrthoSquare, BaseSquareOfASlantedRegionIsItsArea) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 90, 80);
  for (int32_t r = 0; r < 80; ++r)
    for (int32_t c = 0; c < 90; ++c) {
      I(o, r, c) = 0x00808080;
      Z(o, r, c) = 5000;
    }
  struct TCase {
    const char *Name;
    std::vector<RPointDbl> Outline;
  } cases[] = {{"diamond", {{45.3, 10.2}, {75.6, 40.1}, {45.2, 70.7}, {15.1, 39.6}}},
               {"triangle", {{10.4, 12.3}, {80.2, 20.6}, {30.7, 71.9}}},
               {"square on the cells", {{20, 20}, {60, 20}, {60, 50}, {20, 50}}}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    double area = 0; // the shoelace, in cells
    for (size_t i = 0; i < k.Outline.size(); ++i) {
      const RPointDbl &a = k.Outline[i], &b = k.Outline[(i + 1) % k.Outline.size()];
      area += (a.X * b.Y - b.X * a.Y) / 2;
    }
    area = std::fabs(area) * kCellArea;
    TQsOGraphObject g;
    for (const RPointDbl &v : k.Outline)
      g.AddVertex(v);
    TQsOrthoTools t;
    t.SetOrtho(&o);
    t.SetRegion(&g);
    const RAreas a = Measure(t);
    ASSERT_EQ(t.ErrorCode(), 0);
    std::printf("%s: base square %.4f for %.4f\n", k.Name, a.Plane, area);
    EXPECT_NEAR(a.Plane, area, 0.01 * area);
  }
}

// A half-empty ortho, as a survey leaves one (a band with no returns and
// scattered holes): the areas keep counting filled cells only, and the
// tools tell how many cells of the region, or of the whole ortho, are
// empty. A full ortho and a region drawn over its filled part have none.
TEST(OrthoSquare, AHalfEmptyOrthoCountsItsEmptyCells) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 40, 30);
  int64_t emptyInside = 0, emptyAll = 0;
  for (int32_t r = 0; r < 30; ++r)
    for (int32_t c = 0; c < 40; ++c) {
      // No returns right of column 24, and every 7th cell a hole.
      const bool empty = c >= 25 || (r * 40 + c) % 7 == 3;
      I(o, r, c) = empty ? 0 : 0x00808080;
      Z(o, r, c) = 5000 + 10 * c;
      emptyAll += empty;
      // The region below: columns 10 to 29, rows 5 to 24 (its points inside).
      emptyInside += empty && c >= 10 && c < 30 && r >= 5 && r < 25;
    }
  struct TCase {
    const char *Name;
    std::vector<RPointDbl> Outline; // none: the whole ortho
    int64_t Cells, Empty;
  } cases[] = {
      {"whole ortho", {}, 40 * 30, emptyAll},
      {"region over the edge of the returns", {{10, 5}, {30, 5}, {30, 25}, {10, 25}}, 20 * 20, emptyInside},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TQsOGraphObject g;
    for (const RPointDbl &v : k.Outline)
      g.AddVertex(v);
    TQsOrthoTools t;
    t.SetOrtho(&o);
    t.SetRegion(&g);
    const RAreas a = Measure(t);
    ASSERT_EQ(t.ErrorCode(), 0);
    EXPECT_EQ(t.SquareCells(), k.Cells);
    EXPECT_EQ(t.SquareEmptyCells(), k.Empty);
    EXPECT_GT(a.Plane, 0);
  }
  // The same ortho filled: nothing empty, the areas as before.
  for (int32_t r = 0; r < 30; ++r)
    for (int32_t c = 0; c < 40; ++c)
      I(o, r, c) = 0x00808080;
  TQsOGraphObject none;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  t.SetRegion(&none);
  const RAreas full = Measure(t);
  EXPECT_EQ(t.SquareCells(), 40 * 30);
  EXPECT_EQ(t.SquareEmptyCells(), 0);
  EXPECT_NEAR(full.Plane, 39 * 29 * kCellArea, 1e-12);
}

// What the surface areas cover where cells are empty: each method counts a
// triangle only where its three corner cells are filled, so its share of the
// triangles the region offers is what it measures. On a flat ortho every
// triangle is half a cell, so the share is also the surface area over the
// area a filled ortho gives. A filled ortho is covered whole (the ordinary
// case); scattered holes (a third of the cells) take far more off the
// surfaces than off the plane area; every second column empty leaves no
// triangle at all.
TEST(OrthoSquare, TheSurfacesSayWhatShareOfTheRegionTheyCover) {
  constexpr int32_t W = 30, H = 20;
  struct TCase {
    const char *Name;
    bool (*Empty)(int32_t aRow, int32_t aColumn);
    double LeastSurfaceShare, MostSurfaceShare;
  } cases[] = {
      {"filled", [](int32_t, int32_t) { return false; }, 1, 1},
      {"a third of the cells scattered empty",
       [](int32_t r, int32_t c) { return (uint32_t(r * 40503 + c * 9973) * 2654435761u >> 20) % 3 == 0; }, 0.15,
       0.45},
      {"every second column empty", [](int32_t, int32_t c) { return c % 2 == 1; }, 0, 0},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    cvxtest::TempDir dir;
    TQsOrtho o;
    MakeBlank(o, dir.Path(), W, H);
    int64_t empty = 0;
    for (int32_t r = 0; r < H; ++r)
      for (int32_t c = 0; c < W; ++c) {
        I(o, r, c) = k.Empty(r, c) ? 0 : 0x00808080;
        Z(o, r, c) = 5000;
        empty += k.Empty(r, c);
      }
    TQsOGraphObject none;
    TQsOrthoTools t;
    t.SetOrtho(&o);
    t.SetRegion(&none);
    const RAreas a = Measure(t);
    ASSERT_EQ(t.ErrorCode(), 0);
    EXPECT_EQ(t.SquareEmptyCells(), empty);
    const TQsOrthoTools::RSurfaceCover &s = t.SquareSurfaceCover();
    // The whole ortho offers every square's two triangles to each method.
    EXPECT_EQ(s.LatSlots, 2 * (W - 1) * (H - 1));
    EXPECT_EQ(s.LongSlots, 2 * (W - 1) * (H - 1));
    const double lat = double(s.LatTriangles) / double(s.LatSlots), lon = double(s.LongTriangles) / double(s.LongSlots);
    const double whole = (W - 1) * (H - 1) * kCellArea;
    EXPECT_NEAR(a.Lat / whole, lat, 1e-9);
    EXPECT_NEAR(a.Long / whole, lon, 1e-9);
    EXPECT_GE(lat, k.LeastSurfaceShare);
    EXPECT_LE(lat, k.MostSurfaceShare);
    EXPECT_GE(lon, k.LeastSurfaceShare);
    EXPECT_LE(lon, k.MostSurfaceShare);
  }
}

// A region whose mask cannot be built is a failure (31108), not a silent
// success with stale results; a stop ends the sweep with code 1 and still
// closes the report.
TEST(OrthoSquare, MaskFailureAndStop) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 5, 4);
  TQsOGraphObject far;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  t.SetRegion(Polygon(far, {{0, 0}, {1e12, 0}, {0, 1}}));
  std::vector<std::pair<int32_t, int32_t>> reports;
  t.SetOnReport([&](int32_t a, int32_t r) { reports.emplace_back(a, r); });
  Measure(t);
  EXPECT_EQ(t.ErrorCode(), kErrSquare);
  EXPECT_EQ(reports.back(), std::make_pair(kActSquare, 0));

  t.SetRegion(nullptr);
  t.SetOnProcChange([&](int32_t) { t.StopProc(); });
  Measure(t);
  EXPECT_EQ(t.ErrorCode(), kErrToolStopped);
  EXPECT_EQ(reports.back(), std::make_pair(kActSquare, 1));
}

namespace {

// A plan view: world X from the columns, world Y from the rows, world Z =
// aUp x the depth.
void SetPlanView(TQsOrtho &o, double aUp) {
  TQsViewerTransformMatrix &m = o.Matrix();
  for (double &v : m.M)
    v = 0;
  m[0] = 1;
  m[7] = 1;
  m[5] = aUp;
}

} // namespace

// A box-shaped pile of 3 x 2 cells, 2.5 units high, on a flat ground at
// Z = 0 with holes: the volume above the ground is the box; below a level of
// 3 it is 3 units over every filled cell less the box's 2.5.
TEST(OrthoVolume, BoxPileOnAPlanView) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 8, 6);
  int32_t filled = 0;
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 0; c < 8; ++c) {
      const bool hole = (r * 8 + c) % 7 == 3;
      const bool box = r >= 2 && r <= 3 && c >= 4 && c <= 6;
      I(o, r, c) = hole && !box ? 0 : 0x00A0A0A0;
      Z(o, r, c) = box ? int32_t(2.5 * kCodesPerUnit) : 0;
      filled += I(o, r, c) != 0;
    }
  for (double up : {1.0, -1.0}) {
    SCOPED_TRACE(up);
    SetPlanView(o, up);
    for (int32_t r = 2; r <= 3; ++r) // the pile stands up in either view
      for (int32_t c = 4; c <= 6; ++c)
        Z(o, r, c) = int32_t(up * 2.5 * kCodesPerUnit);
    TQsOrthoVolumeCalculator v;
    v.SetOrtho(&o);
    v.SetLevel(0);
    v.CalculatePositive();
    EXPECT_EQ(v.ErrorCode(), 0);
    EXPECT_NEAR(v.ResultCommon(), 6 * 2.5 * kCellArea, 1e-12);
    v.CalculateNegative();
    EXPECT_EQ(v.ResultCommon(), 0.0);
    v.SetLevel(3);
    v.CalculateNegative();
    EXPECT_NEAR(v.ResultCommon(), (filled * 3.0 - 6 * 2.5) * kCellArea, 1e-12);
    v.CalculatePositive();
    EXPECT_EQ(v.ResultCommon(), 0.0);
  }
}

// Any view but a plan view is refused with its own code, the result 0; the
// next plan-view run clears the code.
TEST(OrthoVolume, OtherViewsAreRefused) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 3, 3);
  I(o, 1, 1) = 0x00FFFFFF;
  Z(o, 1, 1) = 30000;
  TQsOrthoVolumeCalculator v;
  std::vector<int32_t> errors;
  v.SetOnError([&](int32_t e) { errors.push_back(e); });
  v.SetOrtho(&o);
  v.CalculatePositive(); // the identity: an elevation
  EXPECT_EQ(v.ErrorCode(), kErrVolumeNotPlanView);
  EXPECT_EQ(v.ResultCommon(), 0.0);
  const double c = std::cos(0.3), s = std::sin(0.3);
  TQsViewerTransformMatrix &m = o.Matrix(); // a plan view tilted by 0.3 rad
  for (double &x : m.M)
    x = 0;
  m[0] = 1;
  m[7] = c;
  m[4] = s;
  m[8] = -s;
  m[5] = c;
  v.CalculatePositive();
  EXPECT_EQ(v.ErrorCode(), kErrVolumeNotPlanView);
  SetPlanView(o, 1);
  v.CalculatePositive();
  EXPECT_EQ(v.ErrorCode(), 0);
  EXPECT_NEAR(v.ResultCommon(), 3 * kCellArea, 1e-12);
  v.SetOrtho(nullptr);
  v.CalculatePositive();
  EXPECT_EQ(v.ErrorCode(), kErrVolume);
  EXPECT_EQ(errors, (std::vector<int32_t>{0, kErrVolumeNotPlanView, 0, kErrVolumeNotPlanView, 0, 0, kErrVolume}));
}

// The facade owns the tools and the volume calculator, hears their codes
// and logs the tools' reports.
TEST(OrthoSquare, FacadeHearsTheTools) {
  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface facade(&settings);
  std::vector<int32_t> errors;
  facade.SetOnError([&](int32_t e) { errors.push_back(e); });
  facade.Tools().RunNegative(); // no ortho set
  facade.VolumeCalculator().CalculatePositive();
  EXPECT_EQ(errors, (std::vector<int32_t>{kErrNegative, kErrVolume}));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "report.log"), "Tool Negative\t0\nError\t31112\nError\t31117\n");
}
