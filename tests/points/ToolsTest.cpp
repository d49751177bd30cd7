#include <gtest/gtest.h>

#include "PointsScene.h"
#include "scans/QsConvertTypes.h"

using namespace pointstest;
using O = TPointProcessorOption;

namespace {

size_t Visible(TScene &s, int32_t aScan) { return s.Collect(aScan, {O::ppoParsePoints}).size(); }

} // namespace

TEST(Tools, FilterCellsOfAThirdOfAMetreAndTheThreshold) {
  TScene s;
  // 300 mm: Factor 3 (cells a third of a metre wide), 4 cells per edge. In
  // the cube at (5, 5, 5) cell (0,0,0) gets 9 points, cell (1,0,0) 10 (5.34
  // is 1.02 cells in, 5.33 only 0.99).
  std::vector<TPointIn> pts;
  for (int i = 0; i < 9; ++i)
    pts.push_back(TPointIn{5.33 - 0.01 * i, 5.1, 5.1, uint32_t(100 + i)});
  for (int i = 0; i < 10; ++i)
    pts.push_back(TPointIn{5.34 + 0.01 * i, 5.1, 5.1, uint32_t(200 + i)});
  s.Open("a", pts);
  std::vector<int32_t> errors;
  s.Tools.SetOnError([&](int32_t c) { errors.push_back(c); });
  EXPECT_EQ(s.Collect(0, {O::ppoParseUpLayer}).size(), 19u);
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(0, 300, 10);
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
  const struct {
    int32_t CellSize;
    bool Refused;
  } cases[] = {{1, true}, {0, true}, {-10, true}, {2, false}, {5000, false}};
  for (const auto &c : cases) {
    errors.clear();
    s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    s.Tools.Filter(0, c.CellSize, 1);
    EXPECT_EQ(errors == std::vector<int32_t>{kErrFilterCellSize}, c.Refused) << c.CellSize;
    EXPECT_EQ(Visible(s, 0), 27u) << c.CellSize;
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
