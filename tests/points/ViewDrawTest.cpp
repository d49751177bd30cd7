#include "points/QsViewDraw.h"
#include "points/QsViewerTypes.h"
#include "points/ViewScene.h"
#include "scans/CatalogFile.h"
#include "support/FileOpens.h"
#include "support/ForeignWrite.h"
#include "support/LaterWrite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include <unistd.h>

namespace {

using viewscene::GridScan;
using viewscene::Scene;

TEST(ViewDraw, IntensityGrey) {
  struct Case {
    uint32_t I;
    int32_t min, max;
    int want;
  };
  for (Case c : {Case{20000, 20000, 80000, 55}, Case{80000, 20000, 80000, 255}, Case{99000, 20000, 80000, 255},
                 Case{0, 20000, 80000, 55}, Case{50000, 20000, 80000, 155}, Case{50000, 60000, 60000, 55},
                 Case{50000, 70000, 10000, 55}, Case{0xFFFFFF, 0, 100000, 255},
                 Case{1, 0, 400, 55},  // 0.5: ties to even, 0
                 Case{3, 0, 400, 57},  // 1.5 -> 2
                 Case{5, 0, 400, 57},  // 2.5 -> 2
                 Case{0, 10, 20, 55}})
    EXPECT_EQ(QsIntensityGrey(c.I, c.min, c.max), c.want) << c.I << " " << c.min << ".." << c.max;
}

TEST(ViewDraw, ScanColourRules) {
  uint8_t r, g, b;
  TQsScanColors own{0x00336699u, true, 0, 100000, nullptr}; // scan colour, red in the low byte
  own.Resolve(0x0A010203u, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0x99, 0x66, 0x33}));
  TQsScanColors v20{0, true, 0, 100000, nullptr};
  v20.Resolve(0x0A010203u, r, g, b); // colour word: blue in byte 0
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
  v20.Resolve(100000, r, g, b); // intensity word
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
  TQsScanColors old{0, false, 0, 100000, nullptr}; // older scans: never intensity
  old.Resolve(0x00010203u, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
}

// A selection of every cube of scan 0 at aLayer.
void SelectAll(TQsPointCatalogSelection &s, const TScanPointsCatalog &c, int aLayer, int64_t aDraw, int aBuffered) {
  s.Clear();
  for (int i = 0; i < c.CubeCount(); ++i)
    s.AddCube(0, i);
  s.SetLayerNumber(aLayer);
  s.SetPointsDraw(aDraw);
  s.SetLayerNumberBuffered(aBuffered);
}

TEST(FullDrawJob, ReadsTheLevelWithNumbersColoursAndBuffers) {
  Scene sc;
  sc.Add("a.qpf", GridScan(10, 20, 30, 8, 0x0A102030u)); // 64 points
  TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
  TQsPointCatalogSelection sel;
  TQsViewBuffers buf;
  ASSERT_TRUE(buf.Full.Allocate(1000));
  ASSERT_TRUE(buf.View.Allocate(1000));
  const RPoint3DDbl center{11, 21, 31};

  // Level 0, buffered level 2: every point drawn and kept in the full
  // buffer; the view buffer keeps those whose number is a multiple of 4.
  SelectAll(sel, cat, 0, 64, 2);
  TQsFullDrawJob job(sc.keeper, sel, center, {}, &buf.Full, &buf.View, 1000);
  TQsDrawBatch batch;
  int steps = 0;
  while (job.Next(batch, 10))
    ++steps;
  EXPECT_EQ(steps, 6); // 64 points in steps of 10: the seventh step ends the pass
  EXPECT_EQ(job.Visited(), 64);
  EXPECT_DOUBLE_EQ(job.Progress(), 100.0);
  ASSERT_EQ(batch.Count(), 64);
  EXPECT_EQ(buf.Full.Length(), 64);
  EXPECT_EQ(buf.View.Length(), 16);
  std::set<uint32_t> numbers;
  for (int64_t i = 0; i < buf.Full.Length(); ++i) {
    const RScanPointDblRGB &r = buf.Full.Data()[i];
    numbers.insert(r.Number);
    EXPECT_EQ(r.A, kQsStoredAlpha);
    EXPECT_EQ((std::array<int, 3>{r.R, r.G, r.B}), (std::array<int, 3>{0x10, 0x20, 0x30}));
    EXPECT_NEAR(r.Z, 31, 1e-9);
    EXPECT_GE(r.X, 10);
    EXPECT_LE(r.X, 12);
  }
  // Each point's number is 2^(its level): levels 0..3 of four.
  EXPECT_EQ(numbers, (std::set<uint32_t>{1, 2, 4, 8}));
  for (int64_t i = 0; i < buf.View.Length(); ++i)
    EXPECT_EQ(buf.View.Data()[i].Number % 4, 0u);
  // Vertices are relative to the centre in GL axes (x, z, y): z = 31 is GL y 0.
  for (int64_t i = 0; i < batch.Count(); ++i)
    EXPECT_NEAR(batch.Vertices[size_t(3 * i + 1)], 0.0f, 1e-6);
  EXPECT_NEAR(batch.Vertices[0], 10 + 1.875 - 11, 1e-5); // the first stored point: number 8, level 3

  // Level 2: the 16 points of numbers divisible by 4, all kept in the view
  // buffer (the drawn level is the buffered one).
  buf.Full.Clear();
  buf.View.Clear();
  SelectAll(sel, cat, 2, 16, 2);
  TQsFullDrawJob job2(sc.keeper, sel, center, {}, &buf.Full, &buf.View, 1000);
  batch.Clear();
  while (job2.Next(batch, 1000)) {
  }
  EXPECT_EQ(batch.Count(), 16);
  EXPECT_EQ(buf.View.Length(), 16);
}

TEST(FullDrawJob, FullBufferTooSmallTransformFilterAndDeletedPoints) {
  Scene sc;
  fixture::TScan s = GridScan(0, 0, 0, 8, 50000);
  s.Cubes[0].Points[5].Clr = 0xFF000000u; // deleted
  s.Matrix[0] = s.Matrix[5] = s.Matrix[10] = 1;
  s.Matrix[3] = 100; // shifted by 100 in X
  s.Matrix[15] = 1;
  sc.Add("a.qpf", s);
  TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
  cat.SetLevels(40000, 60000);
  TQsPointCatalogSelection sel;
  SelectAll(sel, cat, 0, 64, 0);
  TQsViewBuffers buf;
  ASSERT_TRUE(buf.Full.Allocate(1000));
  ASSERT_TRUE(buf.View.Allocate(10));
  // PointsDraw 64 is not below a buffer count of 64: nothing in the full
  // buffer; the view buffer stops at its capacity.
  TQsFullDrawJob job(sc.keeper, sel, {}, {}, &buf.Full, &buf.View, 64);
  TQsDrawBatch batch;
  while (job.Next(batch, 1000)) {
  }
  EXPECT_EQ(batch.Count(), 63);
  EXPECT_EQ(buf.Full.Length(), 0);
  EXPECT_EQ(buf.View.Length(), 10);
  EXPECT_EQ(batch.Colors[0], 155); // intensity 50,000 between 40,000 and 60,000
  for (int64_t i = 0; i < batch.Count(); ++i)
    EXPECT_GT(batch.Vertices[size_t(3 * i)], 99.0f);

  // The limit box keeps x from 100 to 101 (bounds included): half the grid.
  TQsLimitFilter filter{true, RBox3DDbl{100, 101, -1, 3, -1, 3}};
  TQsFullDrawJob job2(sc.keeper, sel, {}, filter, nullptr, nullptr, 0);
  batch.Clear();
  while (job2.Next(batch, 1000)) {
  }
  EXPECT_EQ(batch.Count(), 32); // four columns of eight (the deleted point lies outside)
}

TEST(FullDrawJob, EditedCubeTakesItsColourWordsFromTheWorkingCopy) {
  Scene sc;
  sc.Add("a.qpf", GridScan(0, 0, 0, 4, 0x0A0000FFu)); // blue
  TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
  cat.CreateCopyFile();
  ASSERT_EQ(cat.ErrorCode(), 0);
  cat.InitLayerData(0, 0, 0, TDataMapType::dmtCopy);
  uint8_t *copy = cat.GetCube(0)->GetLayer(0)->PointsCopy();
  ASSERT_NE(copy, nullptr);
  for (int i = 0; i < 16; ++i)
    StoreU32(copy + 4 * i, i == 0 ? 0xFF000000u : 0x0A00FF00u); // green; the first one deleted
  cat.GetCube(0)->SetModified(true);
  TQsPointCatalogSelection sel;
  SelectAll(sel, cat, 0, 16, 0);
  TQsFullDrawJob job(sc.keeper, sel, {}, {}, nullptr, nullptr, 0);
  TQsDrawBatch batch;
  while (job.Next(batch, 100)) {
  }
  ASSERT_EQ(batch.Count(), 15);
  for (int64_t i = 0; i < batch.Count(); ++i)
    EXPECT_EQ((std::array<int, 3>{batch.Colors[size_t(3 * i)], batch.Colors[size_t(3 * i + 1)],
                                  batch.Colors[size_t(3 * i + 2)]}),
              (std::array<int, 3>{0, 255, 0}));
}

// Another program writes into a drawn scan's file, keeping its identity (a
// save into the file itself recolouring it red under a fresh header key, as
// every save of this program renews it; a cut in place): the drawing reads
// nothing of that scan, names it, and draws the other scan whole. A touch
// (only the time changed) is no such write, nor is a file renamed over the
// scan's (its own file lives on in the mapping): both are drawn as before,
// as is an untouched one.
TEST(FullDrawJob, AScanWhoseFileAnotherProgramWroteIsNotRead) {
  enum class TWrite { None, SaveInto, CutShort, Touch, RenameOver };
  struct TCase {
    const char *Name;
    TWrite Write;
    bool Refused;
  };
  for (const TCase &c : {TCase{"untouched", TWrite::None, false}, TCase{"saved into", TWrite::SaveInto, true},
                         TCase{"cut short in place", TWrite::CutShort, true}, TCase{"touched", TWrite::Touch, false},
                         TCase{"renamed over", TWrite::RenameOver, false}}) {
    SCOPED_TRACE(c.Name);
    Scene sc;
    sc.Add("a.qpf", GridScan(0, 0, 0, 4, 0x0A0000FFu)); // 16 blue points
    sc.Add("b.qpf", GridScan(4, 0, 0, 4, 0x0A00FF00u)); // 16 green points
    const std::filesystem::path a = sc.dir / "a.qpf";
    TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
    if (c.Write == TWrite::SaveInto) {
      std::string red(10 * 16, '\0');
      const std::string records = fixture::ReadAt(a, cat.GetCube(0)->OffSet(), 10 * 16);
      for (int i = 0; i < 16; ++i) {
        red.replace(size_t(10 * i), 10, records.substr(size_t(10 * i), 10));
        fixture::PutU32(red, 10 * i, 0x0AFF0000u);
      }
      fixture::WriteAt(a, cat.GetCube(0)->OffSet(), red);
      ASSERT_TRUE(cvxtest::RenewHeaderKey(a));
    }
    if (c.Write == TWrite::CutShort)
      ASSERT_EQ(::truncate(a.c_str(), cat.GetCube(0)->OffSet() + 10), 0);
    if (c.Write == TWrite::SaveInto || c.Write == TWrite::Touch) {
      // Later than the scan read it, as another program's write is.
      ASSERT_TRUE(cvxtest::LaterChangeTime(a));
    }
    if (c.Write == TWrite::RenameOver) {
      fixture::WriteScan(sc.dir / "~a.qpf", GridScan(0, 0, 0, 4, 0x0AFF0000u));
      std::filesystem::rename(sc.dir / "~a.qpf", a);
    }
    TQsPointCatalogSelection sel;
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < sc.keeper.Catalog(s)->CubeCount(); ++i)
        sel.AddCube(s, i);
    sel.SetLayerNumber(0);
    sel.SetPointsDraw(32);
    TQsFullDrawJob job(sc.keeper, sel, {}, {}, nullptr, nullptr, 0);
    TQsDrawBatch batch;
    while (job.Next(batch, 100)) {
    }
    EXPECT_EQ(job.RefusedScans(), c.Refused ? std::vector<std::string>{a.string()} : std::vector<std::string>{});
    ASSERT_EQ(batch.Count(), c.Refused ? 16 : 32);
    int blue = 0, green = 0;
    for (int64_t i = 0; i < batch.Count(); ++i) {
      const std::array<int, 3> rgb{batch.Colors[size_t(3 * i)], batch.Colors[size_t(3 * i + 1)],
                                   batch.Colors[size_t(3 * i + 2)]};
      blue += rgb == std::array<int, 3>{0, 0, 255};
      green += rgb == std::array<int, 3>{0, 255, 0};
    }
    EXPECT_EQ(blue, c.Refused ? 0 : 16) << "the scan's own points, none of the other program's";
    EXPECT_EQ(green, 16);
    // The plan view's overview of that scan alone is refused alike.
    TQsDrawBatch overview;
    EXPECT_EQ(QsPlanScanOverview(cat, {}, {}, overview), !c.Refused);
    EXPECT_EQ(overview.Count(), c.Refused ? 0 : 4);
  }
}

// Redraws (every drag or wheel step is one) never open the scan's file: the
// scan looks at it by its name at most once a second, and opens it only to
// read the header when that look shows another time or size. Two hundred
// drawings 50 ms apart: of an untouched file, no open and no read at all; of
// a file touched before every drawing, at most one open a second, and every
// drawing whole. Another program's save into the file is seen at the first
// look after it, within a second, and stays seen without another open.
TEST(FullDrawJob, ADrawingOpensTheScansFileAtMostOnceASecond) {
  using namespace std::chrono_literals;
  constexpr int kDrawings = 200;
  constexpr auto kStep = 50ms;
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "touched before every drawing" : "untouched");
    cvxtest::TLookClock clock;
    Scene sc;
    sc.Add("a.qpf", GridScan(0, 0, 0, 4, 0x0A0000FFu));
    const std::filesystem::path a = sc.dir / "a.qpf";
    TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
    TQsPointCatalogSelection sel;
    SelectAll(sel, cat, 0, 16, 0);
    cvxtest::TFileOpens opens(a);
    ASSERT_TRUE(opens.Valid());
    // One drawing: the full reading pass and the plan view's overview.
    auto draw = [&](std::vector<std::string> &aRefused) {
      TQsFullDrawJob job(sc.keeper, sel, {}, {}, nullptr, nullptr, 0);
      TQsDrawBatch batch;
      while (job.Next(batch, 100)) {
      }
      aRefused = job.RefusedScans();
      TQsDrawBatch overview;
      return QsPlanScanOverview(cat, {}, {}, overview) ? batch.Count() + overview.Count() : -1;
    };
    std::vector<int> opensPerSecond(size_t(kDrawings * kStep / 1s) + 1, 0);
    int reads = 0;
    for (int i = 0; i < kDrawings; ++i) {
      if (touched) {
        ASSERT_TRUE(cvxtest::LaterChangeTime(a, i + 1));
      }
      std::vector<std::string> refused;
      ASSERT_EQ(draw(refused), 16 + 4) << "drawing " << i;
      EXPECT_TRUE(refused.empty());
      const cvxtest::TFileOpens::TCounts n = opens.Take();
      opensPerSecond[size_t(i * kStep / 1s)] += n.Opens;
      reads += n.Reads;
      clock.Advance(kStep);
    }
    int total = 0;
    for (size_t s = 0; s < opensPerSecond.size(); ++s) {
      EXPECT_LE(opensPerSecond[s], 1) << "second " << s;
      total += opensPerSecond[s];
    }
    std::printf("[ figures ] %s: %d drawings over %lld s, %d opens, %d reads of the file\n",
                touched ? "touched" : "untouched", kDrawings, static_cast<long long>(kDrawings * kStep / 1s), total,
                reads);
    if (!touched) {
      EXPECT_EQ(total, 0);
      EXPECT_EQ(reads, 0);
      continue;
    }
    EXPECT_GE(total, 1) << "a touch is looked at";

    // Another program's save into the file, a drawing after the last look.
    ASSERT_TRUE(cvxtest::RenewHeaderKey(a));
    ASSERT_TRUE(cvxtest::LaterChangeTime(a, kDrawings + 1));
    opens.Take();
    int seenAt = -1, opensAfter = 0;
    for (int i = 0; i < 40; ++i) {
      std::vector<std::string> refused;
      const int64_t drawn = draw(refused);
      if (seenAt < 0 && !refused.empty())
        seenAt = i;
      if (seenAt >= 0) {
        EXPECT_EQ(refused, std::vector<std::string>{a.string()}) << "drawing " << i;
        EXPECT_EQ(drawn, -1) << "drawing " << i;
      }
      opensAfter += opens.Take().Opens;
      clock.Advance(kStep);
    }
    ASSERT_GE(seenAt, 0);
    EXPECT_LE(seenAt * kStep, 1s);
    EXPECT_EQ(opensAfter, 1);
  }
}

TEST(FullDrawJob, OlderScansReadTheirLevels) {
  // 11000 lists a level's points as indexes into level 0; 12000 stores the
  // levels as prefixes of the cube.
  for (int32_t version : {11000, 12000}) {
    Scene sc;
    fixture::TScan s = GridScan(0, 0, 0, 4, 0x00000080u);
    s.Version = version;
    // Older cubes hold absolute steps: with the cube at the origin the
    // grid's offsets are absolute already.
    sc.Add("old.qpf", s);
    TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
    TQsPointCatalogSelection sel;
    SelectAll(sel, cat, 1, 8, 1);
    TQsViewBuffers buf;
    ASSERT_TRUE(buf.Full.Allocate(100));
    ASSERT_TRUE(buf.View.Allocate(100));
    TQsFullDrawJob job(sc.keeper, sel, {}, {}, &buf.Full, &buf.View, 100);
    TQsDrawBatch batch;
    while (job.Next(batch, 3)) {
    }
    EXPECT_EQ(job.SkippedCubes(), 0) << version;
    ASSERT_EQ(buf.Full.Length(), 8) << version;
    for (int64_t i = 0; i < buf.Full.Length(); ++i) {
      EXPECT_EQ(buf.Full.Data()[i].Number % 2, 0u) << version; // the file's own numbers, level 1
      EXPECT_EQ(buf.Full.Data()[i].B, 0x80) << version;         // never intensity
    }
  }
}

TEST(ViewDraw, CombinedOverviewColoursEachScansRun) {
  Scene sc;
  sc.Add("a.qpf", GridScan(0, 0, 0, 8, 0x0A0000FFu)); // 16 overview points, blue
  sc.Add("b.qpf", GridScan(5, 0, 0, 4, 100000));       // 4 overview points, intensity
  sc.keeper.Catalog(1)->SetLevels(0, 100000);
  sc.keeper.CalculateMaxMin();
  ASSERT_EQ(sc.keeper.UpLayer().PointCount(), 20);
  TQsDrawBatch batch;
  QsPlanKeeperOverview(sc.keeper, {}, {}, batch);
  ASSERT_EQ(batch.Count(), 20);
  EXPECT_EQ((std::array<int, 3>{batch.Colors[0], batch.Colors[1], batch.Colors[2]}), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ((std::array<int, 3>{batch.Colors[57], batch.Colors[58], batch.Colors[59]}),
            (std::array<int, 3>{255, 255, 255}));
  // A scan colour covers the whole scan, also in the overview.
  sc.keeper.Catalog(1)->SetColor(0x0000FF00u);
  batch.Clear();
  QsPlanKeeperOverview(sc.keeper, {}, {}, batch);
  EXPECT_EQ((std::array<int, 3>{batch.Colors[57], batch.Colors[58], batch.Colors[59]}), (std::array<int, 3>{0, 255, 0}));
  // One scan's overview from its file, transformed like its cubes.
  batch.Clear();
  QsPlanScanOverview(*sc.keeper.Catalog(0), TQsLimitFilter{true, RBox3DDbl{0, 1, 0, 1, 0, 2}}, {}, batch);
  EXPECT_EQ(batch.Count(), 4); // the overview points in the lower left quarter
}

TEST(ViewDraw, BufferSkipsDeletedRecords) {
  std::vector<RScanPointDblRGB> r(4);
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = RScanPointDblRGB{uint32_t(i + 1), double(i), 0, 0, 1, 2, 3, kQsStoredAlpha};
  r[1].Number = 0xFFFFFFFFu;
  r[2].A = 255;
  TQsDrawBatch b;
  QsPlanBuffer(r.data(), int64_t(r.size()), {}, {}, b);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ((std::array<int, 3>{b.Colors[0], b.Colors[1], b.Colors[2]}), (std::array<int, 3>{3, 2, 1}));
  TQsPointBuffer huge;
  EXPECT_FALSE(huge.Allocate(int64_t(1) << 60)); // no memory: capacity 0, no throw
  EXPECT_EQ(huge.Capacity(), 0);
  EXPECT_FALSE(huge.Push(r[0]));
}

} // namespace
