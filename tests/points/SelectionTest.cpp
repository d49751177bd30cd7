/*
 * Exercises the selection list that records, per scan catalog, which cubes to draw, the two
 * functions that pick a detail level and a buffered level from point counts, and the selector that
 * fills the list. The Scene fixture wires a catalog keeper, settings, object keeper and camera
 * into one selector. Each selector test writes a synthetic scan to a temporary directory, opens
 * it, places the camera and calls Select, then reads the cubes, point counts and UpLayer flag back
 * from the selection.
 */
#include "points/QsObjectsTypes.h"
#include "points/QsViewerTypes.h"
#include "foundation/QsPSettings.h"
#include "scans/CatalogFixture.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using fixture::TCube;
using fixture::TScan;

TEST(Selection, ListsPerScanAndEvents) {
  TQsPointCatalogSelection s;
  int factorEvents = 0, drawEvents = 0;
  s.SetOnChangeVisibleFactor([&] { ++factorEvents; });
  s.SetOnChangePointFound([&] { ++drawEvents; });
  // Adding to scan index 2 grows the list to three catalogs, leaving 0 and 1 empty; an index past
  // the end (5) reads as 0, but asking an empty list for its cubes throws.
  s.AddCube(2, 7);
  s.AddCube(2, 9);
  EXPECT_EQ(s.CatalogCount(), 3);
  EXPECT_EQ(s.GetCount(2), 2);
  EXPECT_EQ(s.GetCount(0), 0);
  EXPECT_EQ(s.GetCount(5), 0);
  EXPECT_EQ(s.GetCubes(2)[1], 9);
  EXPECT_THROW(s.GetCubes(0), std::out_of_range);
  s.SetCount(2, 1);
  EXPECT_EQ(s.GetCount(2), 1);
  // Level 5 gives a visible factor of 2^5 = 32; setting the level and the drawn count each fire
  // their callback once.
  s.SetLayerNumber(5);
  EXPECT_EQ(s.VisibleFactor(), 32);
  s.SetPointsDraw(10);
  EXPECT_EQ(factorEvents, 1);
  EXPECT_EQ(drawEvents, 1);
  s.Clear();
  EXPECT_EQ(s.CatalogCount(), 0);
}

TEST(Selection, DetailAndBufferedLevels) {
  struct Case {
    int64_t found;
    int32_t q;
    double factor;
    int32_t maxVisible, minLayer, want;
  };
  // The second case would give 5 like the first but is capped by minLayer 3; v = 1 still maps to
  // 0, while v = 2 already needs level 2.
  for (Case k : {Case{20000000, 2, 1, 1000000, 16, 5}, // v = 25: 25 / 32 < 1
                 Case{20000000, 2, 1, 1000000, 3, 3},  // cut to the overview's level
                 Case{8000000, 2, 1, 1000000, 16, 4},  // v = 10: 10 / 16 < 1
                 Case{0, 1, 1, 1000000, 16, 0},        // nothing found
                 Case{100000, 1, 1, 1000000, 16, 0},   // v = 1
                 Case{200000, 1, 1, 1000000, 16, 2},   // v = 2: 2 / 4 < 1
                 Case{5, 0, 1, 1000000, 7, 7},         // no budget: no NaN, coarsest allowed
                 Case{0, 0, 1, 0, 7, 0}}) {            // 0 / 0
    EXPECT_EQ(QsDetailLevel(k.found, k.q, k.factor, k.maxVisible, k.minLayer), k.want) << k.found << " q" << k.q;
  }
  // The result never drops below the given level, and it rises while the count, halved once per
  // level, exceeds 2,000,000: exactly 2M stays at 0, one more point moves to 1.
  EXPECT_EQ(QsBufferedLevel(5, 625000), 5);
  EXPECT_EQ(QsBufferedLevel(3, 4500000), 5); // 4.5M -> 2.25M -> 1.125M
  EXPECT_EQ(QsBufferedLevel(0, 2000000), 0);
  EXPECT_EQ(QsBufferedLevel(0, 2000001), 1);
}

// Cube bounds in units of 1e-4 (the file accuracy 10000).
TCube Cube(double x1, double x2, double y1, double y2, double z1, double z2, std::vector<uint32_t> counts) {
  // The int32_t cast truncates toward zero, so -5 becomes -50000 and anything finer than 1e-4 is
  // lost.
  TCube c;
  const double b[6] = {x1, x2, y1, y2, z1, z2};
  for (int i = 0; i < 6; ++i)
    c.Bounds[i] = int32_t(b[i] * 10000);
  c.SparseCounts = std::move(counts);
  return c;
}

// Members are built in declaration order, so camera exists before selector takes its address, and
// dir is destroyed after everything that uses its files.
struct Scene {
  cvxtest::TempDir dir;
  TScanPointsCatalogKeeper keeper;
  TQsPSettings settings;
  TQsObjectKeeper objects;
  TQsViewerParams camera;
  TQsPointCatalogSelector selector{&camera};
  Scene() {
    keeper.SetTempDir(dir.Path().string() + "/");
    settings.SetViewScan(-1);
    settings.SetViewQuality(1);
    selector.SetCatalogs(&keeper);
    selector.SetSettings(&settings);
    selector.SetObjects(&objects);
    camera.SetPanelSize(200, 200);
  }
  int Add(const std::string &name, TScan s) {
    // The catalog is registered before its file exists; WriteScan then produces the file and
    // Open(false) reads it.
    const int n = keeper.AddCatalog((dir / name).string(), true);
    fixture::WriteScan(dir / name, s);
    keeper.Catalog(n)->Open(false);
    EXPECT_EQ(keeper.Catalog(n)->ErrorCode(), 0);
    return n;
  }
  // Plan view centred on (x, y) showing 20 x 20 units.
  void Plan(double x, double y) {
    // InitParams must follow the setters; a Select before any camera setup finds nothing, as the
    // first selector test shows.
    camera.SetAngles(270, 0, 0);
    camera.SetScale(20);
    camera.SetCenter({x, y, 0});
    camera.InitParams();
  }
  std::vector<int32_t> Cubes(int scan) const {
    const TQsPointCatalogSelection &s = *selector.Selection();
    const int n = s.GetCount(scan);
    // GetCubes throws on an empty list, so a zero count returns an empty vector without calling
    // it.
    return n ? std::vector<int32_t>(s.GetCubes(scan), s.GetCubes(scan) + n) : std::vector<int32_t>{};
  }
};

TScan Row() {
  TScan s;
  s.LayerCount = 1;
  // The range is x -10..40. Cubes 0 (100 points) and 2 (300) lie in the 20-unit window around the
  // origin, cube 1 at x = 30 lies outside it, and cube 3 has no points.
  const int32_t r[6] = {-100000, 400000, 0, 10000, 0, 10000};
  std::copy(r, r + 6, s.Range);
  s.Cubes = {Cube(0, 1, 0, 1, 0, 1, {100}), Cube(30, 31, 0, 1, 0, 1, {200}), Cube(-5, -4, 0, 1, 0, 1, {300}),
             Cube(2, 3, 0, 1, 0, 1, {0})};
  return s;
}

TEST(Selector, KeepsTheCubesInTheWindow) {
  Scene sc;
  sc.Add("row.qpf", Row());
  sc.selector.Selection()->SetUpLayer(true);
  sc.selector.Select(false, false); // the camera has not been applied to the window yet
  EXPECT_EQ(sc.selector.Selection()->CatalogCount(), 0);
  EXPECT_TRUE(sc.selector.Selection()->UpLayer());

  sc.Plan(0, 0);
  sc.selector.Select(false, false);
  EXPECT_EQ(sc.Cubes(0), (std::vector<int32_t>{0, 2})); // the empty cube and the far one are left out
  // 400 = 100 + 300 from cubes 0 and 2, all of it drawn.
  EXPECT_EQ(sc.selector.Selection()->PointsFound(), 400);
  EXPECT_EQ(sc.selector.Selection()->PointsDraw(), 400);
  EXPECT_FALSE(sc.selector.Selection()->UpLayer());

  // The limit box filter drops cube 2.
  sc.objects.LimitBox()->SetRange({-1, 2, -1, 2, -1, 2});
  sc.objects.LimitBox()->SetVisible(true);
  sc.settings.SetShowPointsInRangeOnly(true);
  sc.selector.Select(false, false);
  EXPECT_EQ(sc.Cubes(0), (std::vector<int32_t>{0}));

  sc.keeper.Catalog(0)->SetVisible(false);
  sc.selector.Select(false, false);
  EXPECT_EQ(sc.selector.Selection()->CatalogCount(), 0);
}

TEST(Selector, TransformedScanIsTestedWhereItStands) {
  Scene sc;
  TScan s = Row();
  // Index 3 holds the X translation, so cube 0 sits at x 100..101 and cube 2 at 95..96.
  s.Matrix[0] = s.Matrix[5] = s.Matrix[10] = s.Matrix[15] = 1;
  s.Matrix[3] = 100; // moved 100 along X
  sc.Add("moved.qpf", s);
  sc.Plan(100, 0);
  sc.selector.Select(false, false);
  EXPECT_EQ(sc.Cubes(0), (std::vector<int32_t>{0, 2}));
  // The untransformed bounds would match here, so an empty result shows the matrix is applied.
  sc.Plan(0, 0);
  sc.selector.Select(false, false);
  EXPECT_TRUE(sc.Cubes(0).empty());
}

TEST(Selector, CubesBehindTheCameraAreNeitherSelectedNorCounted) {
  Scene sc;
  // Perspective at angles 0 looks along world +Y from Y = -10.
  TScan s;
  s.LayerCount = 1;
  const int32_t r[6] = {-10000, 20000, -400000, 20000, -10000, 20000};
  std::copy(r, r + 6, s.Range);
  // Cubes at Y -30..-29 are behind the eye at Y = -10, so only cube 5001 at Y 0..1 is selected.
  for (int i = 0; i < 5001; ++i) // behind the eye
    s.Cubes.push_back(Cube(0, 1, -30, -29, 0, 1, {1}));
  s.Cubes.push_back(Cube(0, 1, 0, 1, 0, 1, {7})); // in front
  sc.Add("behind.qpf", s);
  sc.camera.SetPerspective(true);
  sc.camera.SetDistance(10);
  sc.camera.InitParams();
  sc.selector.Select(false, true);
  EXPECT_EQ(sc.Cubes(0), (std::vector<int32_t>{5001}));
  EXPECT_FALSE(sc.selector.Selection()->UpLayer());
  EXPECT_EQ(sc.selector.Selection()->PointsFound(), 7);

  // Turned round, the 5001 cubes are in front: the interactive selection gives up.
  sc.camera.SetAY(180);
  sc.camera.InitParams();
  sc.selector.Select(false, true);
  // Facing 5001 candidates, the interactive pass stops and raises UpLayer while keeping the
  // previous complete PointsFound.
  EXPECT_TRUE(sc.selector.Selection()->UpLayer());
  EXPECT_EQ(sc.selector.Selection()->PointsFound(), 7); // kept from the completed selection
  EXPECT_EQ(sc.selector.Selection()->GetCount(0), 5001); // partial: stopped at the 5001st cube tested
  sc.selector.Select(false, false); // a full drawing takes them all
  EXPECT_FALSE(sc.selector.Selection()->UpLayer());
  EXPECT_EQ(sc.selector.Selection()->GetCount(0), 5002);
}

TEST(Selector, DetailLevelNeedsResetAndStopsAtTheOverviewLevel) {
  Scene sc;
  TScan s;
  s.LayerCount = 3;
  // Per-layer counts are 9M, 4.5M and 1M; PointsDraw below follows 9M halved per level (4.5M at
  // level 1, 2.25M at level 2) rather than the stored counts.
  s.Cubes = {Cube(0, 1, 0, 1, 0, 1, {9000000, 4500000, 1000000})};
  sc.Add("big.qpf", s);
  sc.keeper.CalculateMaxMin();
  ASSERT_EQ(sc.keeper.MinLayer(), 2);
  sc.Plan(0, 0);
  sc.selector.Selection()->SetLayerNumber(1);
  // Select(true, ...) recomputes the level only after Reset; until then the preset level 1 is
  // kept.
  sc.selector.Select(true, false); // no Reset yet: the level stays
  EXPECT_EQ(sc.selector.Selection()->LayerNumber(), 1);
  EXPECT_EQ(sc.selector.Selection()->PointsDraw(), 4500000);
  EXPECT_EQ(sc.selector.Selection()->LayerNumberBuffered(), 3); // 4.5M -> 2.25M -> 1.125M

  sc.selector.Reset();
  sc.selector.Select(true, false); // v = 90: level 7, cut to 2
  EXPECT_EQ(sc.selector.Selection()->LayerNumber(), 2);
  EXPECT_EQ(sc.selector.Selection()->PointsDraw(), 2250000);
  EXPECT_EQ(sc.selector.Selection()->LayerNumberBuffered(), 3);

  // Raising the budget to 60M shrinks v from 90 to 1.5, which maps to level 1.
  sc.selector.SetMaxVisible(60000000); // v = 1.5: level 1
  sc.selector.Select(true, false);
  EXPECT_EQ(sc.selector.Selection()->LayerNumber(), 1);
  EXPECT_EQ(sc.selector.Selection()->PointsFound(), 9000000);
}

TEST(Selector, MemoryOnlyScanShownAloneUsesTheOverview) {
  Scene sc;
  sc.Add("row.qpf", Row());
  // Added with false, this catalog has no file behind it, so only its overview (UpLayer) points
  // exist.
  const int n = sc.keeper.AddCatalog((sc.dir / "memory.qpf").string(), false); // no file behind it
  sc.settings.SetViewScan(n);
  sc.Plan(0, 0);
  sc.selector.Selection()->SetLayerNumber(4);
  sc.selector.Reset();
  // Shown alone, the memory-only scan makes the selection fall back to the overview: level 0,
  // UpLayer set, no per-cube lists and PointsFound taken from the overview's count.
  sc.selector.Select(true, false);
  EXPECT_TRUE(sc.selector.Selection()->UpLayer());
  EXPECT_EQ(sc.selector.Selection()->LayerNumber(), 0);
  EXPECT_EQ(sc.selector.Selection()->PointsFound(), sc.keeper.Catalog(n)->UpLayer().PointCount());
  EXPECT_EQ(sc.selector.Selection()->CatalogCount(), 0);
}

} // namespace
