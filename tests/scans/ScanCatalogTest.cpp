// Opening version 20000 catalogs: header, cubes, nested levels, sessions and
// the refusal of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <unistd.h>

#include "CatalogFixture.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "scans/ScanPointsCatalog.h"

namespace {

using fixture::TCube;
using fixture::TPt;
using fixture::TScan;

// Two cubes: numbers 1..8 (levels 8/4/2/1) and 16, 9, 10 (levels 3/2/1/1).
// Colour words carry the number so records can be told apart.
TScan SmallScan() {
  // Ranges and positions are in file steps; with file accuracy 10000, ScanPos Y 2000 opens as 0.2.
  TScan s;
  s.Range[0] = 12345;
  s.Range[1] = 50000;
  s.Range[2] = -20000;
  s.Range[3] = 30000;
  s.Range[4] = 0;
  s.Range[5] = 10000;
  s.PointCount = 11;
  s.ScanPos[0] = 1000;
  s.ScanPos[1] = 2000;
  s.ScanPos[2] = 3000;
  s.MinI = 1000;
  s.MaxI = 3000;
  s.LoftWidth = 4096;
  s.UpNumber = 1;
  s.Up = {{1, 10000, 20000, 30000, 5}, {2, -10000, 0, 5, 6}, {4, 1, 2, 3, 0xFF000000u}};
  TCube a;
  a.Bounds[0] = 10000;
  a.Bounds[1] = 20000;
  for (uint32_t n = 1; n <= 8; ++n)
    a.Points.push_back({n, int32_t(n * 100), int32_t(n * 10), int32_t(n), 0x0A000000u | n});
  // One deletion at each of levels 0 and 1, so level 0 shows 7 visible points.
  a.Deleted = {1, 1};
  TCube b;
  b.Bounds[0] = -30000;
  b.Bounds[1] = -20000;
  // Level counts 3/2/1/1: 16 and 10 reach level 1, and only 16 goes higher.
  for (uint32_t n : {16u, 9u, 10u})
    b.Points.push_back({n, int32_t(n), 0, 0, n});
  s.Cubes = {a, b};
  return s;
}

// Members are built in declaration order, so dir must precede path. The header flag, when true,
// opens the header only.
struct Opened {
  cvxtest::TempDir dir;
  std::filesystem::path path = dir / "scan.qpf";
  TScanPointsCatalog_2_0 cat;
  explicit Opened(const TScan &s, bool header = false) {
    fixture::WriteScan(path, s);
    cat.SetFileName(path.string());
    cat.SetTempDir(dir.Path().string());
    cat.Open(header);
  }
};

TEST(ScanCatalog, OpensHeaderCubesAndLevels) {
  cvxtest::TempDir dir;
  const auto path = dir / "scan.qpf";
  fixture::WriteScan(path, SmallScan());
  TScanPointsCatalog_2_0 cat;
  std::vector<int> starts, errors;
  int visible = 0;
  cat.SetOnProcStart([&](int c) { starts.push_back(c); });
  cat.SetOnError([&](int c) { errors.push_back(c); });
  cat.SetOnVisible([&] { ++visible; });
  cat.SetFileName(path.string());
  cat.Open(false);
  ASSERT_EQ(cat.ErrorCode(), 0);
  // Open reports start code 2012, a single OnError call with 0, and one visibility change.
  EXPECT_EQ(starts, std::vector<int>{2012});
  EXPECT_EQ(errors, std::vector<int>{0});
  EXPECT_EQ(visible, 1);
  EXPECT_TRUE(cat.Visible());
  EXPECT_EQ(cat.CatalogVersion(), 20000);
  EXPECT_EQ(cat.PointSize(), 10);
  EXPECT_EQ(cat.FileAccuracy(), 10000);
  EXPECT_EQ(cat.PointCount(), 11u);
  EXPECT_EQ(cat.LayerCount(), 4);
  EXPECT_EQ(cat.LoftWidth(), 4096);
  EXPECT_EQ(cat.UpLayer().PointCount(), 3);
  // Each cube-table entry takes 64 bytes plus 16 per level, 128 for four levels, after the table
  // start at 40,000,400; then come 11 records of 10 bytes.
  EXPECT_EQ(cat.FileSize(), 40000400 + 2 * (64 + 16 * 4) + 11 * 10);
  // 12,345 steps open as 1.2345 - 0.0001.
  EXPECT_NEAR(cat.MinX(), 1.2344, 1e-12);
  EXPECT_NEAR(cat.MaxX(), 5.0001, 1e-12);
  EXPECT_NEAR(cat.MinY(), -2.0001, 1e-12);
  EXPECT_NEAR(cat.ScanerPos().Y, 0.2, 1e-12);
  EXPECT_EQ(cat.MinI(), 1000);
  EXPECT_EQ(cat.MaxI(), 3000);

  ASSERT_EQ(cat.CubeCount(), 2);
  TScanPointsCube &a = *cat.GetCube(0);
  // Bounds 10000 and 20000 open as 1.0 and 2.0.
  EXPECT_DOUBLE_EQ(a.MinX(), 1.0);
  EXPECT_DOUBLE_EQ(a.MaxX(), 2.0);
  EXPECT_DOUBLE_EQ(a.CubeCenter().X, 1.5);
  EXPECT_DOUBLE_EQ(a.Size(), 1.0);
  // 8 records of 10 bytes.
  EXPECT_EQ(a.CubeSize(), 80u);
  // Cube 0's records start right after the two 128-byte table entries.
  EXPECT_EQ(a.OffSet(), 40000400 + 2 * 128);
  const uint32_t counts[4] = {8, 4, 2, 1};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(a.GetLayer(k)->CountPoints(), counts[k]);
  EXPECT_EQ(a.GetLayer(0)->CountVisible(), 7);
  // Pyramid figures: levels 1.. hold 4 + 2 + 1 points, cube 1 follows.
  EXPECT_EQ(a.PointCount(), 7);
  // 7 points at 20 bytes each. Level 2 starts after level 1's 4 points (80 bytes), and cube 1
  // starts after cube 0's 140 bytes.
  EXPECT_EQ(a.PyramidLength(), 140);
  EXPECT_EQ(a.GetLayer(2)->PyramidOffset(), 80);
  EXPECT_EQ(cat.GetCube(1)->PyramidOffset(), 140);
  // Indexes past the end throw instead of returning null.
  EXPECT_THROW(cat.GetCube(2), std::out_of_range);
  EXPECT_THROW(a.GetLayer(4), std::out_of_range);

  // Level 2 is the first two records: numbers 8 and 4, coarsest first.
  cat.InitLayerData(0, 2, 0, TDataMapType::dmtOriginal);
  ASSERT_EQ(cat.ErrorCode(), 0);
  TScanPointsLayer &l2 = *a.GetLayer(2);
  ASSERT_EQ(l2.MappedCount(), 2u);
  // The low colour byte gives the number; the second record's X of 400 belongs to number 4.
  EXPECT_EQ(ReadCubePoint(l2.Points()).Clr & 0xFF, 8u);
  EXPECT_EQ(ReadCubePoint(l2.Points() + 10).X, 400);
  // Level 0: record p belongs to the levels whose counts exceed p.
  cat.InitLayerData(0, 0, 0, TDataMapType::dmtOriginal);
  const uint8_t *p0 = a.GetLayer(0)->Points();
  for (uint32_t p = 0; p < 8; ++p) {
    const uint32_t n = ReadCubePoint(p0 + 10 * p).Clr & 0xFF;
    int top = 0;
    // top becomes the highest level whose count exceeds p. For p = 1, counts 4 and 2 exceed it but
    // 1 does not, so top = 2 and the number must be a multiple of 4.
    while (top + 1 < 4 && p < counts[top + 1])
      ++top;
    EXPECT_EQ(n % (1u << top), 0u) << "record " << p;
    EXPECT_EQ(fixture::TopLevel(n, 4), top) << "record " << p;
  }
  // After mapping, the mapper's start is level 0's first record.
  EXPECT_EQ(cat.Mapper()->HardStart, p0);
}

TEST(ScanCatalog, HeaderOnlyOpenCreatesNoCubes) {
  Opened o(SmallScan(), true);
  EXPECT_EQ(o.cat.ErrorCode(), 0);
  EXPECT_EQ(o.cat.CubeCount(), 0);
  EXPECT_EQ(o.cat.LayerCount(), 4);
  EXPECT_FALSE(o.cat.Visible());
}

// Both levels lie above 100000 and open as 0 and 100000.
TEST(ScanCatalog, IntensityLevelsOutOfRangeAreClamped) {
  TScan s = SmallScan();
  s.MinI = 150000;
  s.MaxI = 200000;
  Opened o(s);
  EXPECT_EQ(o.cat.MinI(), 0);
  EXPECT_EQ(o.cat.MaxI(), 100000);
}

TEST(ScanCatalog, NestedLevelCountsAndSessionsOfALargeLevel) {
  // 25,000,000 points in one cube (a sparse file of 250 MB of zero records).
  TScan s;
  s.LayerCount = 3;
  TCube c;
  c.SparseCounts = {25000000, 12500000, 1000};
  s.Cubes = {c};
  Opened o(s);
  ASSERT_EQ(o.cat.ErrorCode(), 0);
  TScanPointsLayer &l = *o.cat.GetCube(0)->GetLayer(0);
  // Sessions hold at most 10,000,000 points: 25,000,000 splits into 10M, 10M and 5M, while level
  // 1's 12,500,000 needs two sessions.
  EXPECT_EQ(l.SessionCount(), 3);
  EXPECT_EQ(l.GetCountPointsInSession(0), 10000000u);
  EXPECT_EQ(l.GetCountPointsInSession(1), 10000000u);
  EXPECT_EQ(l.GetCountPointsInSession(2), 5000000u);
  EXPECT_EQ(l.GetCountPointsInSession(3), 0u);
  EXPECT_EQ(o.cat.GetCube(0)->GetLayer(1)->SessionCount(), 2);
  o.cat.InitLayerData(0, 0, 0, TDataMapType::dmtOriginal);
  const uint8_t *s0 = l.Points();
  o.cat.InitLayerData(0, 0, 2, TDataMapType::dmtOriginal);
  ASSERT_EQ(o.cat.ErrorCode(), 0);
  // Session 2 starts 20,000,000 records of 10 bytes after session 0.
  EXPECT_EQ(l.Points() - s0, 200000000);
  EXPECT_EQ(l.MappedCount(), 5000000u);
  // Index 4,999,999 is the last record of that 5,000,000-point session.
  EXPECT_EQ(ReadCubePoint(l.Points() + 10 * 4999999).Clr, 0u); // last record readable
  // A session past the level maps nothing but is no error.
  o.cat.InitLayerData(0, 2, 1, TDataMapType::dmtOriginal);
  EXPECT_EQ(o.cat.ErrorCode(), 0);
  EXPECT_EQ(o.cat.GetCube(0)->GetLayer(2)->MappedCount(), 0u);
}

TEST(ScanCatalog, PyramidFiguresAreSixtyFourBit) {
  // Levels 1 and up holding 214,748,365 points: 20 bytes each pass 2^32.
  TScan s;
  s.LayerCount = 2;
  TCube c;
  c.SparseCounts = {214748365, 214748365};
  s.Cubes = {c};
  Opened o(s);
  ASSERT_EQ(o.cat.ErrorCode(), 0);
  // With two levels only level 1 counts. 214,748,365 x 20 = 4,294,967,300, which passes 2^32 by 4.
  EXPECT_EQ(o.cat.GetCube(0)->PointCount(), 214748365);
  EXPECT_EQ(o.cat.GetCube(0)->PyramidLength(), int64_t(20) * 214748365);
}

TEST(ScanCatalog, CubesHoldTheirLevelsUpToTheLastNonZeroRecord) {
  TScan s;
  s.LayerCount = 6;
  TCube odd; // numbers 1, 3, 5: level 0 only
  for (uint32_t n : {1u, 3u, 5u})
    odd.Points.push_back({n, int32_t(n), 0, 0, n});
  TCube two = odd; // numbers 1, 2, 4: levels 3/2/1
  two.Points = {{1, 1, 0, 0, 1}, {2, 2, 0, 0, 2}, {4, 4, 0, 0, 4}};
  TCube marked = odd; // empty levels 1 and 2, level 2 counting a deletion
  marked.Deleted = {0, 0, 1};
  TCube empty;
  s.Cubes = {odd, two, marked, empty};
  Opened o(s);
  ASSERT_EQ(o.cat.ErrorCode(), 0);
  ASSERT_EQ(o.cat.LayerCount(), 6);
  // The odd cube keeps one level; 1, 2, 4 reach level 2. The marked cube keeps three levels
  // because its level-2 deletion counts, and the empty cube still holds level 0.
  const int32_t held[4] = {1, 3, 3, 1};
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(o.cat.GetCube(c)->LayerCount(), held[c]) << c;
  EXPECT_EQ(o.cat.GetCube(1)->GetLayer(2)->CountPoints(), 1u);
  EXPECT_EQ(o.cat.GetCube(2)->GetLayer(2)->CountDeleted(), 1);
  EXPECT_EQ(o.cat.GetCube(3)->GetLayer(0)->CountPoints(), 0u);
  EXPECT_THROW(o.cat.GetCube(0)->GetLayer(1), std::out_of_range);
  // Levels 1 and 2 hold 2 + 1 points.
  EXPECT_EQ(o.cat.GetCube(1)->PointCount(), 3);

  // A level above the cube's own maps no record and is no error; one past
  // the catalog's levels is.
  o.cat.InitLayerData(0, 4, 0, TDataMapType::dmtOriginal);
  EXPECT_EQ(o.cat.ErrorCode(), 0);
  // Level 6 equals the catalog's LayerCount, so it is out of range.
  o.cat.InitLayerData(0, 6, 0, TDataMapType::dmtOriginal);
  EXPECT_EQ(o.cat.ErrorCode(), 2019);

  // The rebuilt up layer takes level 0 of every cube, numbered by top level.
  o.cat.CreateNewUpLayer(false);
  ASSERT_EQ(o.cat.ErrorCode(), 0);
  // 3 + 3 + 3 + 0 level-0 points. Numbers 3 and 5 come back as 1, and the results fit 2 to the
  // power of each point's top level.
  EXPECT_EQ(o.cat.UpLayer().PointCount(), 9);
  o.cat.CreateUpLayerBuffer();
  std::multiset<uint32_t> numbers;
  for (const RScanPointDbl &p : o.cat.UpLayer().Points())
    numbers.insert(p.Number);
  EXPECT_EQ(numbers, (std::multiset<uint32_t>{1, 1, 1, 4, 2, 1, 1, 1, 1}));
}

// A third cube is added so that progress moves in steps of about a third.
TEST(ScanCatalog, StoppingWhileOpeningKeepsTheCubesSoFar) {
  TScan s = SmallScan();
  s.Cubes.push_back(s.Cubes[0]);
  cvxtest::TempDir dir;
  fixture::WriteScan(dir / "s.qpf", s);
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName((dir / "s.qpf").string());
  std::vector<int> progress;
  // Stops at the first positive progress, 33, after one of three cubes.
  cat.SetOnProcChange([&](int p) {
    progress.push_back(p);
    if (p > 0)
      cat.StopProc();
  });
  cat.Open(false);
  // A stop gives code 1, keeps the cube already read and leaves the catalog out of pause.
  EXPECT_EQ(cat.ErrorCode(), 1);
  EXPECT_EQ(cat.CubeCount(), 1);
  EXPECT_EQ(progress, (std::vector<int>{0, 33}));
  EXPECT_FALSE(cat.Pause());
}

// Each case damages the small scan in one way and names the code it earns.
TEST(ScanCatalog, DamagedFilesAreRefusedWithTheirCodes) {
  struct Case {
    const char *what;
    int code;
    // damage edits the built image before writing and may change fixSize or key2; after changes
    // the written file. Header offsets follow the case names: 4 version, 8 file accuracy, 48 level
    // count, 192 cube accuracy, 196 cube count, 232 up layer.
    std::function<void(fixture::TImage &, bool &fixSize, uint32_t &key2)> damage;
    std::function<void(const std::filesystem::path &)> after;
  };
  const std::vector<Case> cases = {
      {"missing file", 2016, nullptr, [](const auto &p) { std::filesystem::remove(p); }},
      {"shorter than a header", 2020, nullptr, [](const auto &p) { std::filesystem::resize_file(p, 399); }},
      {"shortened by one byte", 2017, nullptr,
       [](const auto &p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 1); }},
      {"written under another key pair", 2017, [](auto &, bool &, uint32_t &k2) { k2 = 77; }, nullptr},
      {"bit count broken", 2018, nullptr,
       [](const auto &p) {
         std::string b = fixture::ReadAt(p, 100, 1);
         b[0] = char(b[0] ^ 4);
         fixture::WriteAt(p, 100, b);
       }},
      {"other version", 2018, [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 4, 12000); },
       nullptr},
      {"other magic", 2018, [](auto &img, bool &, uint32_t &) { img.Chunks[0].second[0] = 'X'; }, nullptr},
      {"cube table past the end", 2020,
       [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 196, 1000); }, nullptr},
      {"file accuracy 0", 2021, [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 8, 0); },
       nullptr},
      {"cube accuracy 0", 2021,
       [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 192, 0); }, nullptr},
      {"negative cube count", 2021,
       [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 196, -1); }, nullptr},
      {"level count 0", 2021, [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 48, 0); },
       nullptr},
      {"up layer over 2,000,000", 2021,
       [](auto &img, bool &, uint32_t &) { fixture::PutI32(img.Chunks[0].second, 232, 2000001); }, nullptr},
  };
  // Damage inside the cube table: entry of cube 1 (bytes at 40,000,528).
  const std::vector<std::pair<const char *, std::function<void(std::string &)>>> tableCases = {
      {"cube offset past the end", [](std::string &t) { fixture::PutI64(t, 128 + 32, 50000000); }},
      {"negative cube offset", [](std::string &t) { fixture::PutI64(t, 128 + 32, -8); }},
      {"cube size past the end", [](std::string &t) { fixture::PutU32(t, 128 + 28, 4000000000u); }},
      {"more points than cube bytes", [](std::string &t) { fixture::PutU32(t, 128 + 64, 4); }},
      {"a level grows", [](std::string &t) { fixture::PutU32(t, 128 + 64 + 16 * 3, 2); }},
  };
  for (const Case &c : cases) {
    cvxtest::TempDir dir;
    const auto path = dir / "s.qpf";
    fixture::TImage img = fixture::Build(SmallScan());
    bool fix = true;
    uint32_t key2 = CatalogSecKey.Key2;
    if (c.damage)
      c.damage(img, fix, key2);
    fixture::Write(path, img, 3, fix, 20000, CatalogSecKey.Key1, key2, true);
    if (c.after)
      c.after(path);
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(path.string());
    cat.Open(false);
    EXPECT_EQ(cat.ErrorCode(), c.code) << c.what;
    // Each of these refusals leaves no cube.
    EXPECT_EQ(cat.CubeCount(), 0) << c.what;
  }
  for (const auto &[what, damage] : tableCases) {
    cvxtest::TempDir dir;
    const auto path = dir / "s.qpf";
    fixture::TImage img = fixture::Build(SmallScan());
    // The chunk at 40,000,400 is the cube table. Cube 1's entry starts 128 bytes in, with its size
    // at +28, offset at +32 and level counts from +64, 16 bytes apart. Setting level 3 to 2 makes
    // it exceed level 2's 1.
    for (auto &[off, bytes] : img.Chunks)
      if (off == 40000400)
        damage(bytes);
    fixture::Write(path, img);
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(path.string());
    cat.Open(false);
    EXPECT_EQ(cat.ErrorCode(), 2021) << what;
    EXPECT_EQ(cat.CubeCount(), 2) << what << ": the cubes read so far stay";
  }
}

// A catalog the user may only read opens for looking, not for editing.
// The opening runs as an ordinary user, also under a CI that runs as root.
TEST(ScanCatalog, ReadOnlyFileIsRefusedForFullOpening) {
  cvxtest::TempDir dir;
  const auto path = dir / "s.qpf";
  fixture::WriteScan(path, SmallScan());
  // Owner, group and others may only read the file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  cvxtest::ShareWithUnprivileged(dir.Path());
  // Root ignores permission bits, so the open runs as an unprivileged user. The header-only open
  // succeeds and the full open is refused with 2020.
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&] {
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(path.string());
    cat.Open(true);
    const int32_t header = cat.ErrorCode();
    cat.Open(false);
    return std::to_string(header) + " " + std::to_string(cat.ErrorCode());
  });
  ASSERT_TRUE(run.Ran) << run.Failure;
  EXPECT_EQ(run.Output, "0 2020");
}

TEST(ScanCatalog, IdentifiersAreUniqueEvenWithinOneMillisecond) {
  std::set<double> ids;
  std::set<std::string> names;
  std::vector<std::unique_ptr<TScanPointsCatalog_2_0>> cats;
  // 200 catalogs are created back to back, so many fall within one millisecond; every ID and
  // NameID must still differ.
  for (int i = 0; i < 200; ++i) {
    cats.push_back(std::make_unique<TScanPointsCatalog_2_0>());
    ids.insert(cats.back()->ID());
    names.insert(cats.back()->NameID());
  }
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(names.size(), 200u);
  const std::string &n = cats[0]->NameID();
  const size_t us = n.find('_');
  ASSERT_NE(us, std::string::npos);
  // NameID holds only digits and underscores.
  EXPECT_EQ(n.find_first_not_of("0123456789_"), std::string::npos) << n;
  // A day number of this century: 5 digits before the separator.
  EXPECT_EQ(us, 5u) << n;
}

TEST(ScanCatalog, NameVisibilityAndLoftName) {
  TScanPointsCatalog_2_0 cat;
  // Buffer files named like ~Qs~CB~3 show as ScanBuffer3; other names show their stem.
  cat.SetFileName("/tmp/x/~Qs~CB~3.qpf");
  EXPECT_EQ(cat.Name(), "ScanBuffer3");
  cat.SetFileName("/tmp/x/hall.qpf");
  EXPECT_EQ(cat.Name(), "hall");
  // The loft file swaps the .qpf extension for .qps.
  EXPECT_EQ(cat.LoftFileName(), "/tmp/x/hall.qps");
  int fired = 0;
  cat.SetOnVisible([&] { ++fired; });
  // With nothing to show, SetVisible(true) stays false and fires nothing.
  cat.SetVisible(true); // no cube, no up-layer point
  EXPECT_FALSE(cat.Visible());
  EXPECT_EQ(fired, 0);
  // SetVisible(false) fires once even though the catalog was already invisible.
  cat.SetVisible(false);
  EXPECT_EQ(fired, 1);
}

TEST(ScanCatalog, CubeDeletePointCountsEveryLevelOfTheNumber) {
  TScanPointsCube c;
  c.SetLayerCount(4);
  // A number counts at every level L where 2^L divides it: 12 = 4 x 3 gives levels 0 to 2, and 0
  // is divisible at every level.
  c.DeletePoint(12); // levels 0, 1, 2
  c.DeletePoint(0);  // every level
  c.DeletePoint(3);  // level 0
  EXPECT_EQ(c.GetLayer(0)->CountDeleted(), 3);
  EXPECT_EQ(c.GetLayer(1)->CountDeleted(), 2);
  EXPECT_EQ(c.GetLayer(2)->CountDeleted(), 2);
  EXPECT_EQ(c.GetLayer(3)->CountDeleted(), 1);
}

} // namespace
