// A sparse scan: one to three points in each of hundreds of cubes, so most
// cubes hold only the first few of the catalog's sixteen levels. Editing,
// undo, drawing, saving and reopening must treat the levels a cube does not
// hold as empty and leave their records in the file as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "PointsScene.h"
#include "points/QsViewDraw.h"
#include "points/QsViewerTypes.h"
#include "scans/CatalogFile.h"

using namespace pointstest;
using O = TPointProcessorOption;

namespace {

// 24 x 24 one-unit cells holding 1, 2 or 3 points each.
std::vector<TPointIn> SparseCells() {
  std::vector<TPointIn> v;
  uint32_t seed = 11;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  for (int a = 0; a < 24; ++a)
    for (int b = 0; b < 24; ++b)
      for (int k = 0, n = 1 + (a * 24 + b) % 3; k < n; ++k)
        v.push_back(TPointIn{a + 0.05 + 0.9 * rnd(), b + 0.05 + 0.9 * rnd(), 1.05 + 0.9 * rnd(),
                             uint32_t(rnd() * 90000)});
  return v;
}

// The level records of cube aCube as the file holds them (count, deleted).
std::vector<std::pair<uint32_t, int32_t>> StoredLevels(const std::filesystem::path &aFile, int32_t aCube,
                                                        int32_t aLayerCount) {
  const int64_t entry = CubeEntrySize20(aLayerCount);
  std::ifstream f(aFile, std::ios::binary);
  f.seekg(kUpLayerAreaEnd + aCube * entry);
  std::string bytes(size_t(entry), '\0');
  f.read(bytes.data(), entry);
  EXPECT_TRUE(f.good());
  std::vector<std::pair<uint32_t, int32_t>> v;
  for (int32_t k = 0; k < aLayerCount; ++k) {
    const auto *r = reinterpret_cast<const uint8_t *>(bytes.data()) + 64 + 16 * k;
    v.emplace_back(LoadU32(r), LoadI32(r + 4));
  }
  return v;
}

// Each cube holds its levels up to the last non-zero record of its entry,
// with the entry's counts; every record above is zero. Returns the number
// of cubes holding fewer levels than the catalog.
int CheckLevelsAgainstFile(TScanPointsCatalog &aCat) {
  int fewer = 0;
  for (int32_t c = 0; c < aCat.CubeCount(); ++c) {
    const TScanPointsCube &cube = *aCat.GetCube(c);
    const auto stored = StoredLevels(aCat.FileName(), c, aCat.LayerCount());
    const int32_t held = cube.LayerCount();
    EXPECT_GE(held, 1);
    EXPECT_LE(held, aCat.LayerCount());
    for (int32_t k = 0; k < aCat.LayerCount(); ++k) {
      if (k < held) {
        EXPECT_EQ(cube.GetLayer(k)->CountPoints(), stored[size_t(k)].first) << c << " " << k;
        EXPECT_EQ(cube.GetLayer(k)->CountDeleted(), stored[size_t(k)].second) << c << " " << k;
      } else {
        EXPECT_EQ(stored[size_t(k)], std::make_pair(0u, 0)) << c << " " << k;
      }
    }
    if (held > 1) {
      EXPECT_NE(stored[size_t(held - 1)], std::make_pair(0u, 0)) << c;
    }
    fewer += held < aCat.LayerCount();
  }
  return fewer;
}

// Points of level k or up per cube (a point's level is its top level).
int64_t AtLevel(const std::vector<TScene::TSeen> &aSeen, int32_t aCube, int32_t aLevel) {
  int64_t n = 0;
  for (const auto &p : aSeen)
    n += p.Cube == aCube && p.Layer >= aLevel;
  return n;
}

// The deleted counts of every level a cube holds match the points that
// disappeared from it.
void CheckDeletedCounts(TScanPointsCatalog &aCat, const std::vector<TScene::TSeen> &aAll,
                        const std::vector<TScene::TSeen> &aVisible) {
  for (int32_t c = 0; c < aCat.CubeCount(); ++c) {
    const TScanPointsCube &cube = *aCat.GetCube(c);
    for (int32_t k = 0; k < aCat.LayerCount(); ++k) {
      const int64_t gone = AtLevel(aAll, c, k) - AtLevel(aVisible, c, k);
      if (k < cube.LayerCount())
        EXPECT_EQ(cube.GetLayer(k)->CountDeleted(), gone) << c << " " << k;
      else
        EXPECT_EQ(AtLevel(aAll, c, k), 0) << "a level the cube does not hold has no point: " << c << " " << k;
    }
  }
}

// Points the drawing reads at aLevel over every cube.
int64_t Drawn(TScanPointsCatalogKeeper &aKeeper, TScanPointsCatalog &aCat, int32_t aLevel) {
  TQsPointCatalogSelection sel;
  for (int32_t c = 0; c < aCat.CubeCount(); ++c)
    sel.AddCube(0, c);
  sel.SetLayerNumber(aLevel);
  sel.SetPointsDraw(1000000);
  sel.SetLayerNumberBuffered(aLevel);
  TQsFullDrawJob job(aKeeper, sel, {}, {}, nullptr, nullptr, 0);
  TQsDrawBatch batch;
  while (job.Next(batch, 100000)) {
  }
  return batch.Count();
}

auto Key(const TScene::TSeen &p) { return std::make_tuple(p.Cube, p.P.X, p.P.Y, p.P.Z, p.Layer, p.Number, p.Clr); }

} // namespace

TEST(SparseCatalog, CubesWithFewerLevelsEditUndoDrawSaveAndReopenPointForPoint) {
  TScene s;
  const auto pts = SparseCells();
  const int32_t n = s.Open("sparse", pts);
  ASSERT_EQ(n, 0);
  TScanPointsCatalog &cat = s.Scan(n);
  const std::filesystem::path file = cat.FileName();
  ASSERT_EQ(cat.LayerCount(), 16);
  ASSERT_EQ(cat.CubeCount(), 24 * 24);
  const int fewer = CheckLevelsAgainstFile(cat);
  EXPECT_GT(fewer, 400) << "most cubes hold only their first levels";

  const auto all = s.Collect(n, {O::ppoParsePoints});
  ASSERT_EQ(all.size(), pts.size());
  for (int32_t level : {0, 1, 2, 5, 15})
    EXPECT_EQ(Drawn(s.Keeper, cat, level), std::count_if(all.begin(), all.end(), [&](auto &p) {
                return p.Layer >= level;
              })) << level;

  // A paint over every point, then a deletion of the left half, undone and
  // done again.
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                  TQsPointCatalogFlag) { *aOut = (aIn + 5) % 100000; };
  ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
  s.History.EndAction();
  const auto painted = s.Collect(n, {O::ppoParsePoints});
  ASSERT_EQ(painted.size(), all.size());

  auto cropLeft = [&] {
    s.View = FrontView(-1, 25, 0, 3, s.PanelWidth, s.PanelHeight);
    s.Polygon({{-0.5, 0, 0.5}, {11.5, 0, 0.5}, {11.5, 0, 2.5}, {-0.5, 0, 2.5}});
    s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
    s.Tools.Crop(0);
    ASSERT_EQ(s.Processor.ErrorCode(), 0);
  };
  cropLeft();
  auto kept = s.Collect(n, {O::ppoParsePoints});
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), all.size());
  CheckDeletedCounts(cat, all, kept);
  ASSERT_EQ(s.History.GetActionNumber(1), 1);
  s.History.ApplyAction(1);
  ASSERT_EQ(s.History.ErrorCode(), 0);
  EXPECT_EQ(s.Collect(n, {O::ppoParsePoints}).size(), all.size());
  CheckDeletedCounts(cat, all, all);
  cropLeft();
  kept = s.Collect(n, {O::ppoParsePoints});
  CheckDeletedCounts(cat, all, kept);
  for (int32_t level : {0, 1, 3, 15})
    EXPECT_EQ(Drawn(s.Keeper, cat, level), std::count_if(kept.begin(), kept.end(), [&](auto &p) {
                return p.Layer >= level;
              })) << level;

  // The overview rebuilt from the levels, then everything saved.
  cat.CreateNewUpLayer(true);
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_EQ(cat.UpLayer().PointCount(), int32_t(all.size()));
  cat.Save();
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_FALSE(cat.Modified());
  CheckLevelsAgainstFile(cat);

  s.Keeper.DeleteCatalog(n);
  const int32_t again = s.Keeper.AddCatalog(file.string(), true);
  ASSERT_EQ(again, 0);
  TScanPointsCatalog &re = s.Scan(again);
  re.Open(false);
  ASSERT_EQ(re.ErrorCode(), 0);
  EXPECT_EQ(CheckLevelsAgainstFile(re), fewer);
  CheckDeletedCounts(re, all, kept);
  const auto reread = s.Collect(again, {O::ppoParsePoints});
  ASSERT_EQ(reread.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(Key(reread[i]), Key(kept[i])) << "point " << i;

  // The stored overview: every point once, the deleted ones marked, each
  // numbered by its top level.
  re.CreateUpLayerBuffer();
  ASSERT_EQ(re.UpLayer().Points().size(), all.size());
  size_t marked = 0;
  for (const RScanPointDbl &p : re.UpLayer().Points()) {
    marked += (p.Clr & kClrKindMask) == kClrDeleted;
    EXPECT_NE(p.Number, 0u);
    EXPECT_EQ(p.Number & (p.Number - 1), 0u);
  }
  EXPECT_EQ(marked, all.size() - kept.size());
}
