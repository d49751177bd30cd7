#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>


#include "PointsScene.h"
#include "scans/CatalogFixture.h"
#include "platform/MessagePump.h"
#include "scans/QsPointsCatalogConverter.h"
#include "support/LaterWrite.h"

using namespace pointstest;
using O = TPointProcessorOption;

namespace {

// 20 x 10 x 10 points 10 cm apart over two cubes; colour i*37 % 100001 tells
// the point's number i.
std::vector<TPointIn> TwoCubes() { return Block(10.05, 20.05, 1.05, 20, 10, 10, 0.1); }

std::map<uint32_t, size_t> IndexByColour(const std::vector<TPointIn> &aPoints) {
  std::map<uint32_t, size_t> m;
  for (size_t i = 0; i < aPoints.size(); ++i)
    m[aPoints[i].Clr] = i;
  return m;
}

std::string ReadAt(const std::string &aFile, int64_t aOffset, int64_t aLength) {
  std::ifstream f(aFile, std::ios::binary);
  f.seekg(aOffset);
  std::string b(size_t(aLength), '\0');
  f.read(b.data(), aLength);
  b.resize(size_t(f.gcount()));
  return b;
}
std::string Head(const std::string &aFile) { return ReadAt(aFile, 0, 400 + 20 * 5000); }
std::string Tail(const std::string &aFile) {
  return ReadAt(aFile, kUpLayerAreaEnd, int64_t(std::filesystem::file_size(aFile)) - kUpLayerAreaEnd);
}

} // namespace

TEST(Processor, PlainVisitGivesEveryPointOnceInWorldCoordinatesWithItsLevel) {
  TScene s;
  const auto pts = TwoCubes();
  s.Open("a", pts);
  const auto seen = s.Collect(-1, {O::ppoParsePoints});
  ASSERT_EQ(seen.size(), pts.size());
  const auto index = IndexByColour(pts);
  std::vector<int> hits(pts.size(), 0);
  for (const auto &p : seen) {
    ASSERT_TRUE(index.count(p.Clr));
    const size_t i = index.at(p.Clr);
    ++hits[i];
    EXPECT_NEAR(p.P.X, pts[i].X, 1e-7);
    EXPECT_NEAR(p.P.Y, pts[i].Y, 1e-7);
    EXPECT_NEAR(p.P.Z, pts[i].Z, 1e-7);
    EXPECT_GE(p.Cube, 0);
    EXPECT_EQ(p.Layer, PointTopLevel(uint32_t(i))) << i;
    EXPECT_EQ(p.Number, uint32_t(1) << p.Layer);
  }
  EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
}

TEST(Processor, RangeOptionsAndPasses) {
  TScene s;
  const auto pts = TwoCubes();
  s.Open("a", pts);
  auto inside = [&](const RBox3DDbl &b) {
    return size_t(std::count_if(pts.begin(), pts.end(), [&](const TPointIn &p) {
      return PointInBox(RPoint3DDbl{p.X, p.Y, p.Z}, b);
    }));
  };
  const RBox3DDbl half{10.0, 11.0, 20.0, 20.52, 1.0, 2.0};
  // The caller's own box.
  s.Processor.CubesSelector().SetRange(half);
  EXPECT_EQ(s.Collect(-1, {O::ppoParsePoints, O::ppoUseSpecRange}).size(), inside(half));
  // A visible limit box limits; told to ignore it, the visit does not.
  s.Objects.LimitBox()->SetRange(half);
  s.Objects.LimitBox()->SetVisible(true);
  EXPECT_EQ(s.Collect(-1, {O::ppoParsePoints}).size(), inside(half));
  EXPECT_EQ(s.Collect(-1, {O::ppoParsePoints, O::ppoIgnoreLimitBox}).size(), pts.size());
  s.Objects.LimitBox()->SetVisible(false);
  // The overview alone: cube -1, level 0, number 0.
  const auto up = s.Collect(0, {O::ppoParseUpLayer});
  EXPECT_EQ(int32_t(up.size()), s.Scan(0).UpLayer().PointCount());
  EXPECT_GT(up.size(), 0u);
  for (const auto &p : up) {
    EXPECT_EQ(p.Cube, -1);
    EXPECT_EQ(p.Layer, 0);
    EXPECT_EQ(p.Number, 0u);
  }
  // Modify with the overview but no cube pass changes nothing of a scan with a file.
  int calls = 0;
  auto count = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *,
                   TQsPointCatalogFlag) { ++calls; };
  EXPECT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParseUpLayer}, count), 0);
  EXPECT_EQ(calls, 0);
  // A hidden scan takes no part at all.
  s.Scan(0).SetVisible(false);
  int events = 0;
  RPointProcessorEvents ev;
  ev.OnStartScan = [&](int32_t) { ++events; };
  EXPECT_EQ(s.Processor.Visit(-1, 1, {O::ppoParsePoints}, count, ev), 0);
  EXPECT_EQ(calls + events, 0);
}

TEST(Processor, TransformedScanAndIgnoringTheTransform) {
  TScene s;
  const auto pts = TwoCubes();
  s.Open("a", pts);
  TTransformMatrix m; // a quarter turn about Z and a shift
  const double rows[16] = {0, -1, 0, 100, 1, 0, 0, 200, 0, 0, 1, 5, 0, 0, 0, 1};
  std::copy(rows, rows + 16, m.M);
  s.Scan(0).ApplyMatrix(m);
  const auto index = IndexByColour(pts);
  const auto world = s.Collect(0, {O::ppoParsePoints});
  ASSERT_EQ(world.size(), pts.size());
  for (const auto &p : world) {
    const auto &q = pts[index.at(p.Clr)];
    EXPECT_NEAR(p.P.X, 100 - q.Y, 1e-7);
    EXPECT_NEAR(p.P.Y, 200 + q.X, 1e-7);
    EXPECT_NEAR(p.P.Z, 5 + q.Z, 1e-7);
  }
  s.Processor.CubesSelector().SetRange(RBox3DDbl{-1e9, 1e9, -1e9, 1e9, -1e9, 1e9});
  const auto raw = s.Collect(0, {O::ppoParsePoints, O::ppoIgnoreTransformMatrix, O::ppoUseSpecRange});
  ASSERT_EQ(raw.size(), pts.size());
  for (const auto &p : raw)
    EXPECT_NEAR(p.P.X, pts[index.at(p.Clr)].X, 1e-7);
}

TEST(Processor, ModifyChangesTheWorkingCopyNotTheFile) {
  TScene s;
  const auto pts = TwoCubes();
  s.Open("a", pts);
  const std::string file = s.Scan(0).FileName();
  // The header, the overview and everything after it, read past the unused
  // middle of the overview area.
  const std::string before = Head(file) + Tail(file);
  auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                  TQsPointCatalogFlag) { *aOut = aIn + 1; };
  EXPECT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
  EXPECT_TRUE(s.Scan(0).CopyCreated());
  for (int32_t c = 0; c < s.Scan(0).CubeCount(); ++c)
    EXPECT_TRUE(s.Scan(0).GetCube(c)->Modified());
  EXPECT_EQ(Head(file) + Tail(file), before);
  const auto index = IndexByColour(pts);
  for (const auto &p : s.Collect(0, {O::ppoParsePoints}))
    EXPECT_EQ(index.count(p.Clr - 1), 1u);
}

// Another program wrote into one of the visited scans' files since it was
// opened (here its time moved on, as a touch or its save leaves it): the
// visit is refused with 2038 before any scan is read or changed, the other
// scan's as well; the visit of the other scan alone goes on as ever.
TEST(Processor, AVisitOfAScanAnotherProgramWroteIsRefusedWhole) {
  TScene s;
  s.Open("a", TwoCubes());
  s.Open("b", Block(30.05, 20.05, 1.05, 10, 10, 10, 0.1));
  const std::string file = s.Scan(0).FileName();
  ASSERT_TRUE(cvxtest::LaterChangeTime(file));
  int visited = 0;
  auto paint = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                   TQsPointCatalogFlag) {
    ++visited;
    *aOut = aIn + 1;
  };
  EXPECT_EQ(s.Processor.Visit(-1, 1, {O::ppoModify, O::ppoParsePoints}, paint), kErrFileReplaced);
  EXPECT_EQ(visited, 0);
  EXPECT_FALSE(s.Scan(0).Modified());
  EXPECT_FALSE(s.Scan(1).Modified());
  EXPECT_EQ(s.Processor.Visit(1, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
  EXPECT_EQ(visited, 1000);
  EXPECT_TRUE(s.Scan(1).Modified());
}

TEST(Processor, BreakFinishesTheCubeAndEndsTheVisit) {
  TScene s;
  s.Open("a", TwoCubes());
  s.Open("b", TwoCubes());
  std::vector<std::string> log;
  RPointProcessorEvents ev;
  ev.OnStartScan = [&](int32_t n) { log.push_back("scan" + std::to_string(n)); };
  ev.OnFinishScan = [&](int32_t n) { log.push_back("/scan" + std::to_string(n)); };
  ev.OnStartCube = [&](int32_t, int32_t) { log.push_back("cube"); };
  ev.OnFinishCube = [&](int32_t, int32_t) { log.push_back("/cube"); };
  int calls = 0;
  auto v = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *, TQsPointCatalogFlag) {
    if (++calls == 5)
      s.Processor.BreakProcess();
  };
  EXPECT_EQ(s.Processor.Visit(-1, 1, {O::ppoParsePoints, O::ppoParseUpLayer}, v, ev), 0);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(log, (std::vector<std::string>{"scan0", "cube", "/cube"}));
}

TEST(Processor, StopAndPauseAtTheProgressCheck) {
  TScene s;
  // One cube of 250,047 points: the check comes every 100,000.
  s.Open("big", Block(5.003, 5.003, 5.003, 63, 63, 63, 0.0155));
  s.Open("b", TwoCubes());
  std::vector<int32_t> errors, progress;
  s.Processor.SetOnError([&](int32_t c) { errors.push_back(c); });
  s.Processor.SetOnProcChange([&](int32_t p) {
    progress.push_back(p);
    if (progress.size() == 1)
      s.Processor.SetPause(true);
    else
      s.Processor.StopProc();
  });
  int pumped = 0;
  platform::SetProcessMessagesHook([&] {
    if (++pumped == 3)
      s.Processor.SetPause(false);
  });
  int calls = 0, finishedScans = 0, finishedCubes = 0;
  RPointProcessorEvents ev;
  ev.OnFinishScan = [&](int32_t) { ++finishedScans; };
  ev.OnFinishCube = [&](int32_t, int32_t) { ++finishedCubes; };
  auto v = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *, TQsPointCatalogFlag) {
    ++calls;
  };
  EXPECT_EQ(s.Processor.Visit(-1, 1, {O::ppoParsePoints}, v, ev), kErrStopped);
  platform::SetProcessMessagesHook(nullptr);
  EXPECT_EQ(pumped, 3);
  EXPECT_EQ(calls, 200000);
  EXPECT_EQ(progress, (std::vector<int32_t>{Round32(100000 * 100.0 / 252047), Round32(200000 * 100.0 / 252047)}));
  EXPECT_EQ(errors.back(), kErrStopped);
  EXPECT_EQ(finishedCubes, 1);
  EXPECT_EQ(finishedScans, 1); // the stopped scan ends; the next is not visited
}

TEST(Processor, BufferScanIsVisitedInMemoryWithoutAnyPassOption) {
  TScene s;
  s.Open("a", TwoCubes());
  std::vector<TPointIn> pts{{1, 2, 3, 7}, {4, 5, 6, 0xFF000001}, {7, 8, 9, 9}};
  const int32_t b = s.OpenBuffer(pts);
  const auto seen = s.Collect(b, {});
  ASSERT_EQ(seen.size(), 2u); // the deleted one never
  EXPECT_EQ(seen[0].Cube, -1);
  EXPECT_EQ(seen[1].P.Z, 9);
  // Modifying writes straight into the buffer.
  auto v = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *aOut,
              TQsPointCatalogFlag) { *aOut = 42; };
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  EXPECT_EQ(s.Processor.Visit(b, 1, {O::ppoModify}, v), 0);
  EXPECT_EQ(s.Scan(b).UpLayer().Points()[0].Clr, 42u);
  EXPECT_EQ(s.Scan(b).UpLayer().Points()[1].Clr, 0xFF000001u);
}

TEST(Processor, ACubeOfMoreThanOneSessionIsVisitedSeamlessly) {
  TScene s;
  // A cube of 10,000,005 stored points (all zero records: colour 0 at the
  // cube's corner), written sparse by the tests' own catalog writer.
  fixture::TScan scan;
  scan.LayerCount = 2;
  scan.PointCount = 10000005;
  fixture::TCube cube;
  cube.SparseCounts = {10000005, 3};
  scan.Cubes.push_back(cube);
  const std::string file = (s.Dir / "big.qpf").string();
  fixture::WriteScan(file, scan);
  const int32_t n = s.Keeper.AddCatalog(file, true);
  s.Scan(n).Open(false);
  ASSERT_EQ(s.Scan(n).ErrorCode(), 0);
  int64_t calls = 0, top = 0;
  auto v = [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t aLayer, uint32_t, uint32_t, uint32_t *,
               TQsPointCatalogFlag) {
    ++calls;
    top += aLayer;
    ASSERT_EQ(p.X, 0.0);
  };
  EXPECT_EQ(s.Processor.Visit(n, 1, {O::ppoParsePoints}, v), 0);
  EXPECT_EQ(calls, 10000005);
  EXPECT_EQ(top, 3); // the first three points belong to level 1
}

TEST(Processor, OlderCatalogsAreReadWithTheirOwnRecords) {
  TScene s;
  fixture::TScan scan;
  scan.Version = 12000;
  scan.LayerCount = 3;
  scan.PointCount = 4;
  fixture::TCube cube;
  cube.Bounds[0] = 10000; // the cube at X 1..2 m
  cube.Bounds[1] = 20000;
  for (uint32_t n = 0; n < 4; ++n)
    cube.Points.push_back(fixture::TPt{n, 12000 + int32_t(n) * 100, 5000, 7000, 100 + n});
  scan.Range[0] = 10000;
  scan.Range[1] = 20000;
  scan.Cubes.push_back(cube);
  const std::string file = (s.Dir / "old.qpf").string();
  fixture::WriteScan(file, scan);
  const int32_t n = s.Keeper.AddCatalog(file, false);
  s.Scan(n).Open(false);
  ASSERT_EQ(s.Scan(n).ErrorCode(), 0);
  const auto seen = s.Collect(n, {O::ppoParsePoints});
  ASSERT_EQ(seen.size(), 4u);
  for (const auto &p : seen) {
    const uint32_t k = p.Clr - 100;
    EXPECT_NEAR(p.P.X, 1.2 + 0.01 * k, 1e-12);
    EXPECT_NEAR(p.P.Y, 0.5, 1e-12);
    EXPECT_NEAR(p.P.Z, 0.7, 1e-12);
    EXPECT_EQ(p.Layer, k == 0 ? 2 : (k == 2 ? 1 : 0));
  }
  // Their points cannot be changed: there is no working copy of that layout.
  auto none = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *,
                 TQsPointCatalogFlag) {};
  EXPECT_EQ(s.Processor.Visit(n, 1, {O::ppoModify, O::ppoParsePoints}, none), kErrProcessPoints);
}
