// Catalogs of the versions 10000, 11000 and 12000.
#include <gtest/gtest.h>

#include <unistd.h>

#include "CatalogFixture.h"
#include "support/LaterWrite.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "scans/ScanPointsCatalogOld.h"

namespace {

using fixture::TCube;
using fixture::TScan;

// Chooses the catalog class by version; any version other than 10000 and 11000 gets the 12000
// class.
std::unique_ptr<TScanPointsCatalog> Make(int32_t aVersion) {
  switch (aVersion) {
  case 10000: return std::make_unique<TScanPointsCatalog_1_0>();
  case 11000: return std::make_unique<TScanPointsCatalog_1_1>();
  default: return std::make_unique<TScanPointsCatalog_1_2>();
  }
}

// Cube 0: numbers 1..6, stored 4 | 2 6 | 1 3 5 (levels 6/3/1); cube 1:
// numbers 4 and 7 (levels 2/1/1).
TScan OldScan(int32_t aVersion) {
  TScan s;
  s.Version = aVersion;
  // FileAccuracy 1000 puts coordinates in thousandths: bounds 1000 to 2000 read as 1.0 to 2.0, and
  // ScanPos 1700 as 1.7.
  s.FileAccuracy = 1000;
  s.LayerCount = 3;
  s.Range[0] = 1500;
  s.Range[1] = 2500;
  s.ScanPos[2] = 1700;
  s.Matrix[0] = s.Matrix[5] = s.Matrix[10] = s.Matrix[15] = 1;
  // Translation of 100 in X, applied to the catalog's range and to its overview points.
  s.Matrix[3] = 100;
  s.Up = {{1, 1000, 0, 0, 0x112233}, {2, 2000, 0, 0, 0x445566}};
  TCube a;
  a.Bounds[0] = 1000;
  a.Bounds[1] = 2000;
  for (uint32_t n = 1; n <= 6; ++n)
    a.Points.push_back({n, int32_t(1000 + n), 5, 6, 0x00100000u + n});
  a.Deleted = {1};
  TCube b;
  b.Bounds[0] = 2000;
  b.Bounds[1] = 3000;
  b.Points = {{4, 2004, 0, 0, 4}, {7, 2007, 0, 0, 7}};
  s.Cubes = {a, b};
  return s;
}

// A scan written to old.qpf in a temporary folder, plus a catalog opened on it; Reopen builds a
// fresh catalog of the version's class so a test can read back what it saved.
struct OldScanFile {
  cvxtest::TempDir dir;
  std::filesystem::path path = dir / "old.qpf";
  std::unique_ptr<TScanPointsCatalog> cat;
  OldScanFile(const TScan &s) {
    fixture::WriteScan(path, s);
    Reopen(s.Version);
  }
  void Reopen(int32_t v, bool header = false) {
    cat = Make(v);
    cat->SetFileName(path.string());
    cat->SetTempDir(dir.Path().string());
    cat->Open(header);
  }
};

// The numbers of level k of a cube, through whichever access the layout has.
std::vector<uint32_t> LevelNumbers(TScanPointsCatalog &cat, int cube, int k) {
  // When level k holds an index list, each entry indexes level 0, which is mapped next so the
  // number can be read from there; otherwise level k's own records hold the numbers.
  TScanPointsCube &c = *cat.GetCube(cube);
  std::vector<uint32_t> r;
  cat.InitLayerData(cube, k, 0, TDataMapType::dmtOriginal);
  if (c.GetLayer(k)->Numbers()) {
    cat.InitLayerData(cube, 0, 0, TDataMapType::dmtOriginal);
    for (uint32_t i = 0; i < c.GetLayer(k)->CountPoints(); ++i)
      r.push_back(c.GetLayer(0)->GetPoint(uint32_t(c.GetLayer(k)->Number(i))).Number);
  } else {
    for (uint32_t i = 0; i < c.GetLayer(k)->MappedCount(); ++i)
      r.push_back(c.GetLayer(k)->GetPoint(i).Number);
  }
  return r;
}

class OldCatalog : public testing::TestWithParam<int32_t> {};

TEST_P(OldCatalog, OpensCubesLevelsAndPoints) {
  OldScanFile f(OldScan(GetParam()));
  TScanPointsCatalog &cat = *f.cat;
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_EQ(cat.CatalogVersion(), GetParam());
  // Point records are 20 bytes in all three versions.
  EXPECT_EQ(cat.PointSize(), 20);
  EXPECT_TRUE(cat.Visible());
  EXPECT_DOUBLE_EQ(cat.GetCube(0)->MinX(), 1.0); // no widening in these versions
  EXPECT_EQ(cat.CubeAccuracy(), 0);
  EXPECT_EQ(cat.UpLayer().PointCount(), 2);
  EXPECT_TRUE(cat.UseMatrix());
  // The range start of 1.5 plus the X translation of 100.
  EXPECT_DOUBLE_EQ(cat.MinX(), 101.5);
  EXPECT_DOUBLE_EQ(cat.ScanerPos().Z, 1.7);
  ASSERT_EQ(cat.CubeCount(), 2);
  TScanPointsCube &a = *cat.GetCube(0);
  EXPECT_DOUBLE_EQ(a.MaxX(), 2.0);
  EXPECT_EQ(a.GetLayer(0)->CountPoints(), 6u);
  EXPECT_EQ(a.GetLayer(1)->CountPoints(), 3u);
  EXPECT_EQ(a.GetLayer(2)->CountPoints(), 1u);
  // Deleted = {1} marks one level-0 record of cube 0 as deleted.
  EXPECT_EQ(a.GetLayer(0)->CountDeleted(), 1);
  EXPECT_EQ(a.PointCount(), 4);
  EXPECT_EQ(cat.GetCube(1)->PyramidOffset(), 80);

  // Level 0 keeps the stored order 4 2 6 1 3 5, and each level above is a prefix of it: three
  // records, then one.
  EXPECT_EQ(LevelNumbers(cat, 0, 0), (std::vector<uint32_t>{4, 2, 6, 1, 3, 5}));
  EXPECT_EQ(LevelNumbers(cat, 0, 1), (std::vector<uint32_t>{4, 2, 6}));
  EXPECT_EQ(LevelNumbers(cat, 0, 2), (std::vector<uint32_t>{4}));
  EXPECT_EQ(LevelNumbers(cat, 1, 1), (std::vector<uint32_t>{4}));
  ASSERT_EQ(cat.ErrorCode(), 0);
  cat.InitLayerData(1, 0, 0, TDataMapType::dmtOriginal);
  const RScanPoint p = cat.GetCube(1)->GetLayer(0)->GetPoint(1);
  EXPECT_EQ(p.X, 2007);
  EXPECT_EQ(p.Clr, 7u);
  // Index 2 is one past cube 1's two records.
  EXPECT_THROW(cat.GetCube(1)->GetLayer(0)->GetPoint(2), std::out_of_range);

  // The buffered overview has the matrix applied: point 2's 2.0 plus 100 gives 102.
  cat.CreateUpLayerBuffer();
  ASSERT_TRUE(cat.UpLayer().Buffered());
  EXPECT_DOUBLE_EQ(cat.UpLayer().Points()[1].X, 102.0);
  // These versions cannot build a new overview and throw logic_error.
  EXPECT_THROW(cat.CreateNewUpLayer(true), std::logic_error);
}

TEST_P(OldCatalog, SavesTransformAndUpLayerCountInPlace) {
  OldScanFile f(OldScan(GetParam()));
  const std::string before = fixture::Content(f.path);
  TTransformMatrix m;
  m[0] = m[5] = m[10] = m[15] = 1;
  // A Y translation of 5 in element 7, while element 3 keeps its 100.
  m[7] = 5;
  f.cat->ApplyMatrix(m);
  f.cat->UpLayer().SetPointCount(1);
  f.cat->Save();
  ASSERT_EQ(f.cat->ErrorCode(), 0);
  EXPECT_FALSE(f.cat->MatrixChanged());
  EXPECT_FALSE(f.cat->FileWrittenElsewhere()) << "its own write";
  // Another program's write since then is not written over.
  const std::string saved = fixture::Content(f.path);
  // Pushes the file's change time later, as a write by another program would; the next Save
  // refuses with kErrFileReplaced and leaves the bytes unchanged.
  ASSERT_TRUE(cvxtest::LaterChangeTime(f.path));
  f.cat->ApplyMatrix(m);
  f.cat->Save();
  EXPECT_EQ(f.cat->ErrorCode(), kErrFileReplaced);
  EXPECT_TRUE(fixture::Content(f.path) == saved);
  f.cat->Close();
  // The closed file differs from the original only in the matrix word at 64 + 8 * 7 and the
  // overview count at 396.
  std::string expected = before;
  fixture::PutF64(expected, 64 + 8 * 7, 5.0); // the composed transform
  fixture::PutI32(expected, 396, 1);
  EXPECT_TRUE(fixture::Content(f.path) == expected);
  f.Reopen(GetParam());
  ASSERT_EQ(f.cat->ErrorCode(), 0);
  // After reopening, the origin maps to Y 5 and the overview count of 1 has been kept.
  EXPECT_DOUBLE_EQ(f.cat->TransformPoint({0, 0, 0}).Y, 5.0);
  EXPECT_EQ(f.cat->UpLayer().PointCount(), 1);
}

TEST_P(OldCatalog, PointEditsAreRefusedRatherThanCorruptingTheFile) {
  OldScanFile f(OldScan(GetParam()));
  const std::string before = fixture::Content(f.path);
  // Copies and point saves are refused with 2013 and 2022, and the file stays byte for byte the
  // same.
  f.cat->CreateCopyFile();
  EXPECT_EQ(f.cat->ErrorCode(), 2013);
  EXPECT_FALSE(f.cat->CopyCreated());
  f.cat->GetCube(0)->SetModified(true);
  f.cat->Save();
  EXPECT_EQ(f.cat->ErrorCode(), 2022);
  f.cat->Close();
  EXPECT_TRUE(fixture::Content(f.path) == before);
}

TEST_P(OldCatalog, DamagedFilesAreRefused) {
  struct Case {
    const char *what;
    int code;
    std::function<void(fixture::TImage &)> damage;
  };
  // Offset of the cube-table chunk in the built image.
  const int64_t table = 40000400;
  // Returns that chunk's bytes for editing, or throws when the image has no chunk at that offset.
  auto tableChunk = [table](fixture::TImage &img) -> std::string & {
    for (auto &[o, b] : img.Chunks)
      if (o == table)
        return b;
    throw std::runtime_error("no table");
  };
  const int32_t v = GetParam();
  // Header fields damaged for every version: the accuracy at 8, the overview count at 396 and the
  // cube table offset at 196.
  std::vector<Case> cases = {
      {"file accuracy 0", 2021, [](auto &img) { fixture::PutI32(img.Chunks[0].second, 8, 0); }},
      {"up layer over 2,000,000", 2021, [](auto &img) { fixture::PutI32(img.Chunks[0].second, 396, 2000001); }},
      {"cube table past the end", 2020, [](auto &img) { fixture::PutI32(img.Chunks[0].second, 196, 5000000); }},
  };
  if (v == 10000) {
    cases.push_back({"cube size past the end", 2021, [&](auto &img) { fixture::PutI64(tableChunk(img), 8, 1 << 30); }});
    cases.push_back({"cube offset negative", 2021, [&](auto &img) { fixture::PutI64(tableChunk(img), 0, -1); }});
    // Level 0 of cube 0 claims more records than its bytes hold.
    cases.push_back({"level count too big", 2021, [&](auto &img) {
                       // Cube 0's level-0 header, behind its 52-byte cube header.
                       for (auto &[o, b] : img.Chunks)
                         if (o == table + 2 * 16 + 52)
                           fixture::PutU32(b, 0, 1000);
                     }});
  } else if (v == 11000) {
    cases.push_back({"level 0 offset past the end", 2021, [&](auto &img) { fixture::PutI64(tableChunk(img), 40 + 16, 1LL << 40); }});
    cases.push_back({"level 0 size too small", 2021, [&](auto &img) { fixture::PutU32(tableChunk(img), 40 + 24, 20); }});
    cases.push_back({"levels grow", 2021, [&](auto &img) { fixture::PutU32(tableChunk(img), 40 + 64, 7); }});
  } else {
    cases.push_back({"cube size past the end", 2021, [&](auto &img) { fixture::PutU32(tableChunk(img), 32, 4000000000u); }});
    cases.push_back({"count over cube bytes", 2021, [&](auto &img) { fixture::PutU32(tableChunk(img), 64, 7); }});
  }
  // Each case builds its own folder and image, so damages never accumulate across cases.
  for (const Case &c : cases) {
    cvxtest::TempDir dir;
    fixture::TImage img = fixture::Build(OldScan(v));
    c.damage(img);
    fixture::Write(dir / "o.qpf", img, 1, true, v);
    auto cat = Make(v);
    cat->SetFileName((dir / "o.qpf").string());
    cat->Open(false);
    EXPECT_EQ(cat->ErrorCode(), c.code) << c.what;
  }
  // A size word that does not match: no key takes part in these versions.
  cvxtest::TempDir dir;
  fixture::Write(dir / "o.qpf", fixture::Build(OldScan(v)), 1, true, v);
  // One extra byte is enough to break the size check.
  std::filesystem::resize_file(dir / "o.qpf", std::filesystem::file_size(dir / "o.qpf") + 1);
  auto cat = Make(v);
  cat->SetFileName((dir / "o.qpf").string());
  cat->Open(false);
  EXPECT_EQ(cat->ErrorCode(), 2017);
}

INSTANTIATE_TEST_SUITE_P(Versions, OldCatalog, testing::Values(10000, 11000, 12000));

// Upper levels of 10000 and 11000 hold indexes into level 0; replacing an entry's 1 with 6, one
// past the last of six records, lets the file open but makes mapping that level fail with 2019.
TEST(OldCatalogIndexLists, AnIndexOutsideLevelZeroIsRefusedWhenMapped) {
  for (int32_t v : {10000, 11000}) {
    cvxtest::TempDir dir;
    fixture::WriteScan(dir / "o.qpf", OldScan(v));
    // Second entry of cube 0's level-1 list, behind the six level-0 records
    // (10000: behind the cube header and both level headers as well).
    const int64_t data = 40000400 + 2 * (v == 10000 ? 16 : 40 + 32 * 3);
    const int64_t entry = v == 10000 ? (40 + 12) + 16 + 120 + 16 + 4 : 120 + 4;
    std::string six(4, '\0');
    fixture::PutI32(six, 0, 6);
    // The entry must hold 1 now, proving that the offsets above point at it.
    ASSERT_EQ(fixture::I32(fixture::ReadAt(dir / "o.qpf", data + entry, 4), 0), 1) << v;
    fixture::WriteAt(dir / "o.qpf", data + entry, six);
    auto cat = Make(v);
    cat->SetFileName((dir / "o.qpf").string());
    cat->Open(false);
    ASSERT_EQ(cat->ErrorCode(), 0) << v;
    cat->InitLayerData(0, 1, 0, TDataMapType::dmtOriginal);
    EXPECT_EQ(cat->ErrorCode(), 2019) << v;
    // The refused level keeps no index list, while level 2 of the same cube still maps.
    EXPECT_EQ(cat->GetCube(0)->GetLayer(1)->Numbers(), nullptr);
    cat->InitLayerData(0, 2, 0, TDataMapType::dmtOriginal);
    EXPECT_NE(cat->GetCube(0)->GetLayer(2)->Numbers(), nullptr) << "other levels stay readable";
  }
}

// Level 0 has 10,000,001 records, so session 1 maps only the one record after the first ten
// million, at 20 bytes each.
TEST(OldCatalogSessions, Level0SessionOneOf10000Starts200000016BytesIn) {
  TScan s;
  s.Version = 10000;
  s.LayerCount = 2;
  TCube c;
  c.SparseCounts = {10000001, 1};
  s.Cubes = {c};
  OldScanFile f(s);
  ASSERT_EQ(f.cat->ErrorCode(), 0);
  TScanPointsLayer &l0 = *f.cat->GetCube(0)->GetLayer(0);
  f.cat->InitLayerData(0, 0, 1, TDataMapType::dmtOriginal);
  ASSERT_EQ(f.cat->ErrorCode(), 0);
  EXPECT_EQ(l0.MappedCount(), 1u);
  f.cat->InitUpLayer(TDataMapType::dmtOriginal);
  // The test takes the overview data pointer minus 400 as the base of the file mapping.
  const uint8_t *base = f.cat->UpLayerData() - 400;
  // 10,000,000 records of 20 bytes each make 200,000,000 bytes; with the fixed 16 added, session 1
  // starts 200,000,016 bytes past the level's offset.
  EXPECT_EQ(l0.Points() - base, l0.OffSet() + 200000016);
}

// Run as an ordinary user, also under a CI that runs as root.
TEST(OldCatalogFiles, ReadOnly11000FileIsRefused) {
  OldScanFile f(OldScan(11000));
  // The scan file becomes read-only for all users.
  std::filesystem::permissions(f.path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  cvxtest::ShareWithUnprivileged(f.dir.Path());
  const std::filesystem::path work = f.dir / "work";
  std::filesystem::create_directory(work);
  cvxtest::ShareWithUnprivileged(work, true);
  // Runs the lambda as an unprivileged user and returns its string output.
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&] {
    f.cat = Make(11000);
    f.cat->SetFileName(f.path.string());
    f.cat->SetTempDir(work.string());
    // The header-only open succeeds, while the full open of the read-only file fails with 2020,
    // giving the output "0 2020".
    f.cat->Open(true);
    const int32_t header = f.cat->ErrorCode();
    f.cat->Open(false);
    return std::to_string(header) + " " + std::to_string(f.cat->ErrorCode());
  });
  ASSERT_TRUE(run.Ran) << run.Failure;
  EXPECT_EQ(run.Output, "0 2020");
}

} // namespace
