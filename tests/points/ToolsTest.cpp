#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <tuple>

#include "PointsScene.h"
#include "foundation/vrxRound.h"
#include "scans/QsConvertTypes.h"

using namespace pointstest;
using O = TPointProcessorOption;

namespace {

size_t Visible(TScene &s, int32_t aScan) { return s.Collect(aScan, {O::ppoParsePoints}).size(); }

} // namespace

TEST(Tools, FilterCellsOfAQuarterOfAMetreAndTheThreshold) {
  TScene s;
  // 250 mm: 4 cells per metre and per edge. In the cube at (5, 5, 5) cell
  // (0,0,0) gets 9 points, cell (1,0,0) 10 (5.26 is 1.04 cells in, 5.24
  // only 0.96).
  std::vector<TPointIn> pts;
  for (int i = 0; i < 9; ++i)
    pts.push_back(TPointIn{5.24 - 0.01 * i, 5.1, 5.1, uint32_t(100 + i)});
  for (int i = 0; i < 10; ++i)
    pts.push_back(TPointIn{5.26 + 0.01 * i, 5.1, 5.1, uint32_t(200 + i)});
  s.Open("a", pts);
  std::vector<int32_t> errors;
  s.Tools.SetOnError([&](int32_t c) { errors.push_back(c); });
  EXPECT_EQ(s.Collect(0, {O::ppoParseUpLayer}).size(), 19u);
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(0, 250, 10);
  EXPECT_TRUE(errors.empty());
  // The overview is built anew from the filtered cube.
  EXPECT_EQ(s.Collect(0, {O::ppoParseUpLayer}).size(), 10u);
  const auto kept = s.Collect(0, {O::ppoParsePoints});
  ASSERT_EQ(kept.size(), 10u);
  for (const auto &p : kept)
    EXPECT_GE(p.Clr, 200u);
  // The deleted points are counted in their cube's levels.
  EXPECT_EQ(s.Scan(0).GetCube(0)->GetLayer(0)->CountDeleted(), 9);
}

TEST(Tools, FilterRefusesCellsWithoutAGrid) {
  TScene s;
  s.Open("a", Block(5.05, 5.05, 5.05, 3, 3, 3, 0.1));
  std::vector<int32_t> errors;
  s.Tools.SetOnError([&](int32_t c) { errors.push_back(c); });
  // Cells too small for the grid, and cells that do not tile its metre
  // (700 mm would leave 300 mm cells, 2000 mm would count 1 m cells).
  const struct {
    int32_t CellSize;
    std::vector<int32_t> Errors;
  } cases[] = {{1, {kErrFilterCellSize}}, {0, {kErrFilterCellSize}},   {-10, {kErrFilterCellSize}},
               {2, {}},                   {5000, {kErrFilterCellGrid}}, {2000, {kErrFilterCellGrid}},
               {700, {kErrFilterCellGrid}}, {300, {kErrFilterCellGrid}}, {250, {}}, {1000, {}}};
  for (const auto &c : cases) {
    errors.clear();
    s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    s.Tools.Filter(0, c.CellSize, 1);
    EXPECT_EQ(errors, c.Errors) << c.CellSize;
    EXPECT_EQ(Visible(s, 0), 27u) << c.CellSize;
  }
}

// On a scanner-like cloud (a wall and a floor sampled on an angle grid, so
// the density falls with the range, and stray returns in the air), the
// filter deletes exactly the points of the true cells of the size typed
// holding fewer than the threshold.
TEST(Tools, FilterDeletesWhatTrueCellsOfTheTypedSizeDelete) {
  std::vector<TPointIn> pts;
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0, 0.002);
  std::uniform_real_distribution<double> air(-6, 6);
  for (double el = -1.2; el < 0.6; el += 0.006)
    for (double az = -1.0; az < 1.0; az += 0.006 / std::cos(el)) {
      const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
      // The wall 6.3 m ahead, the floor 1.6 m below the scanner.
      double t = 6.3 / dx;
      if (dz < 0)
        t = std::min(t, -1.6 / dz);
      t += noise(rng);
      pts.push_back(TPointIn{t * dx, t * dy, t * dz, 30000});
    }
  for (int i = 0; i < 400; ++i)
    pts.push_back(TPointIn{std::fabs(air(rng)), air(rng), air(rng) / 4, 30000});
  // Half a millimetre off the whole millimetres, as the catalog keeps them:
  // no point lies on a cell's face.
  for (TPointIn &p : pts)
    for (double *v : {&p.X, &p.Y, &p.Z})
      *v = (std::floor(*v * 1000) + 0.5) / 1000;
  for (int32_t cell : {100, 250}) {
    SCOPED_TRACE(cell);
    TScene s;
    s.Open("a", pts);
    // The reference: every point's true cell, counted over the whole scan.
    std::map<std::tuple<int64_t, int64_t, int64_t>, int> counts;
    auto key = [&](const TPointIn &p) {
      auto at = [&](double v) { return int64_t(std::floor(RoundHalfEven(v * 1e6) / 1e6 * 1000 / cell)); };
      return std::tuple{at(p.X), at(p.Y), at(p.Z)};
    };
    for (const TPointIn &p : pts)
      ++counts[key(p)];
    int64_t expected = 0;
    for (const TPointIn &p : pts)
      expected += counts[key(p)] < 10;
    s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    s.Tools.Filter(0, cell, 10);
    std::printf("cell %d mm: %lld deleted, %lld in true cells\n", cell, (long long)s.Tools.FilterRemoved(),
                (long long)expected);
    EXPECT_GT(expected, 300);
    EXPECT_EQ(s.Tools.FilterRemoved(), expected);
    EXPECT_EQ(Visible(s, 0), pts.size() - size_t(expected));
  }
}

TEST(Tools, CopyStopsAtTheCloudsLimitAndKeepsColours) {
  TScene s;
  auto pts = Block(10.05, 20.05, 1.05, 20, 10, 10, 0.1);
  pts[0].Clr = 0x0A123456; // a colour point
  s.Open("a", pts);
  s.Scan(0).SetLevels(0, 100000);
  s.View = FrontView(9, 13, 0, 3, s.PanelWidth, s.PanelHeight);
  s.Polygon({{9.5, 0, 0.5}, {12.5, 0, 0.5}, {12.5, 0, 2.5}, {9.5, 0, 2.5}});
  std::vector<int32_t> errors;
  s.Tools.SetOnError([&](int32_t c) { errors.push_back(c); });
  TQsPoints &cloud = *s.Objects.PointCloud();
  cloud.SetLimitCount(100);
  s.Tools.Copy(-1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(s.Processor.ErrorCode(), 0);
  EXPECT_EQ(cloud.Count(), 100);
  cloud.SetLimitCount(5000);
  s.Tools.Copy(-1);
  ASSERT_EQ(cloud.Count(), 2000);
  int colours = 0;
  for (int32_t i = 0; i < cloud.Count(); ++i) {
    const RScanPointDbl &p = cloud.Points()[i];
    EXPECT_EQ(p.Clr >> 24, 10u);
    if (p.Clr == 0x0A123456)
      ++colours;
    EXPECT_GE(p.X, cloud.MinX());
    EXPECT_LE(p.Z, cloud.MaxZ());
  }
  EXPECT_EQ(colours, 1);
  // An intensity point becomes the scan's display grey.
  const uint32_t grey = s.Scan(0).PointColor(0, uint16_t(pts[1].Clr));
  bool found = false;
  for (int32_t i = 0; i < cloud.Count(); ++i)
    found = found || (cloud.Points()[i].X == pts[1].X && cloud.Points()[i].Clr == grey);
  EXPECT_TRUE(found);
}

TEST(Tools, ConverterExportVisitsTheScansThroughTheHook) {
  TScene s;
  const auto pts = Block(10.05, 20.05, 1.05, 5, 5, 5, 0.1);
  s.Open("a", pts);
  TQsPointsCatalogConverter &conv = s.Tools.PointsCatalogConverter();
  conv.SetViewScanNumber(-1);
  conv.SetExportRange(s.Keeper.Range());
  const std::string out = (s.Dir / "export.qpf").string();
  conv.ExportPoints(out, 20000);
  ASSERT_EQ(conv.ErrorCode(), 0);
  const int32_t n = s.Keeper.AddCatalog(out, true);
  s.Scan(n).Open(false);
  EXPECT_EQ(Visible(s, n), pts.size());
  // The hook itself reports the visitor's code.
  int32_t result = -1, calls = 0;
  s.Tools.StartScanProcessor(result, [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t,
                                         uint32_t *, TQsPointCatalogFlag) { ++calls; });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(calls, int(2 * pts.size()));
}
