#include "scans/QsOrtho.h"

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "scans/ScanPointsCatalog.h"
#include "support/FolderNames.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Builds a header that sets only version 200, the fields the tests vary, and 1.0 on entries 0, 4
// and 8 of the nine-entry matrix. Every other field keeps what RQsOrthoHeader gives it.
RQsOrthoHeader Header(uint32_t aWidth, uint32_t aHeight, int32_t aScale, int32_t aFileAccuracy, TRect aRange) {
  RQsOrthoHeader h;
  h.Version = 200;
  h.Width = aWidth;
  h.Height = aHeight;
  h.Scale = aScale;
  h.FileAccuracy = aFileAccuracy;
  h.Range = aRange;
  h.Matrix[0] = h.Matrix[4] = h.Matrix[8] = 1.0;
  return h;
}

// Cells are 4 bytes, so column aCol starts at byte 4 * aCol of the row; column 2 starts at byte 8.
// memcpy reads the cell without assuming any alignment of the scan line.
uint32_t Cell(TArray *aArray, int32_t aRow, int32_t aCol) {
  uint32_t v;
  std::memcpy(&v, aArray->GetScanLine(aRow) + aCol * 4, 4);
  return v;
}

// Write counterpart of Cell, with the same 4-byte layout.
void SetCell(TArray *aArray, int32_t aRow, int32_t aCol, uint32_t aValue) {
  std::memcpy(aArray->GetScanLine(aRow) + aCol * 4, &aValue, 4);
}

// Lists the files in a temp folder, so tests can count and compare the rasters an ortho has
// created or deleted.
std::vector<std::string> Names(const fs::path &aDir) { return cvxtest::FolderNames(aDir); }

} // namespace

// Scale 100 and FileAccuracy 10000 give 100 pixels per unit.
TEST(QsOrtho, ConversionsMatchHandComputedValues) {
  struct Case {
    double m[9];
    TRect range;
    RPoint3DDbl geo;
    RPoint3DDbl ortho; // column, row, depth code
  };
  // The second case traced: u = -100 * 3 = -300, less Range.Left 10 gives -310; v = 100 * 1 = 100,
  // and Top 500 - 100 = 400.
  const Case cases[] = {
      // Identity: column = 100 X, row = 500 - 100 Z, depth = 100 * 100 Y.
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 500, 400, 0}, {1.0, 2.0, 3.0}, {100.0, 200.0, 20000.0}},
      // A quarter turn in the plane: u = -100 Z, v = 100 X, w = 100 Y.
      {{0, 1, 0, -1, 0, 0, 0, 0, 1}, {10, 500, 400, 0}, {1.0, 2.0, 3.0}, {-310.0, 400.0, 20000.0}},
  };
  for (const Case &c : cases) {
    TQsOrtho ortho;
    RQsOrthoHeader h = Header(4, 4, 100, 10000, c.range);
    // Overwrites all nine matrix entries, including the off-diagonal ones that Header left alone.
    std::memcpy(h.Matrix.M, c.m, sizeof c.m);
    ortho.CreateOrtho(h, false);
    ASSERT_EQ(ortho.ErrorCode(), 0);
    // The factor is FileAccuracy / Scale, here 10000 / 100.
    EXPECT_DOUBLE_EQ(ortho.FileAccuracyFactor(), 100.0);
    // The result holds the column in X, the row in Y and the depth code in Z.
    RPoint3DDbl o = ortho.GeoToOrtho(c.geo);
    EXPECT_NEAR(o.X, c.ortho.X, 1e-9);
    EXPECT_NEAR(o.Y, c.ortho.Y, 1e-9);
    EXPECT_NEAR(o.Z, c.ortho.Z, 1e-9);
    // Column first, depth code second, row third.
    RPoint3DDbl g = ortho.OrthoToGeo(c.ortho.X, c.ortho.Z, c.ortho.Y);
    EXPECT_NEAR(g.X, c.geo.X, 1e-12);
    EXPECT_NEAR(g.Y, c.geo.Y, 1e-12);
    EXPECT_NEAR(g.Z, c.geo.Z, 1e-12);
  }
}

TEST(QsOrtho, MemoryRastersAndInfo) {
  TQsOrtho ortho;
  // CreateOrtho should fire OnChangeRange once and SetName should fire OnChangeName once.
  int changes = 0, names = 0;
  ortho.SetOnChangeRange([&] { ++changes; });
  ortho.SetOnChangeName([&] { ++names; });
  RQsOrthoHeader h = Header(3, 2, 20, 1000, {5, 9, 7, 8});
  // Version 100 is set on purpose, to show that Info reports 200 anyway.
  h.Version = 100;
  h.ScanerPos = {1.5, 2.5, 3.5};
  ortho.CreateOrtho(h, true);
  ASSERT_EQ(ortho.ErrorCode(), 0);
  EXPECT_EQ(changes, 1);
  ASSERT_NE(ortho.ValueI(), nullptr);
  EXPECT_TRUE(ortho.ValueI()->MemArray());
  EXPECT_EQ(ortho.Width(), 3);
  EXPECT_EQ(ortho.Height(), 2);
  // Freshly created cells read as zero.
  EXPECT_EQ(Cell(ortho.ValueZ(), 1, 2), 0u);
  RQsOrthoHeader info = ortho.Info();
  EXPECT_EQ(info.Version, 200); // not taken from the header
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.Range.Bottom, 8);
  EXPECT_EQ(info.ScanerPos.Z, 3.5);
  // 1000 / 20 = 50.
  EXPECT_DOUBLE_EQ(ortho.FileAccuracyFactor(), 50.0);
  ortho.SetName("a");
  EXPECT_EQ(names, 1);
  // Clear resets the size and drops both raster pointers.
  ortho.Clear();
  EXPECT_EQ(ortho.Width(), 0);
  EXPECT_EQ(ortho.ValueI(), nullptr);
}

TEST(QsOrtho, EquivalentOrthoComparesSizeScaleAccuracyAndRange) {
  TQsOrtho ortho;
  const RQsOrthoHeader base = Header(3, 2, 20, 1000, {5, 9, 7, 8});
  ortho.CreateOrtho(base, false);
  EXPECT_TRUE(ortho.EquivalentOrtho(base));
  RQsOrthoHeader other = base;
  other.ScanerPos = {1, 2, 3};
  other.Matrix[1] = 0.5;
  EXPECT_TRUE(ortho.EquivalentOrtho(other)); // position and matrix do not count
  // Copies base, applies one change and returns true when EquivalentOrtho rejects the result. Each
  // line below changes a single field of size, Scale, FileAccuracy or Range.
  auto differs = [&](auto change) {
    RQsOrthoHeader h = base;
    change(h);
    return !ortho.EquivalentOrtho(h);
  };
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Width = 4; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Height = 1; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Scale = 21; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.FileAccuracy = 100; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Range.Left = 4; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Range.Top = 10; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Range.Right = 6; }));
  EXPECT_TRUE(differs([](RQsOrthoHeader &h) { h.Range.Bottom = 7; }));
}

// Two orthos made within the same clock tick get files of their own, and
// clearing one leaves the other's files alone.
TEST(QsOrtho, FileRastersHaveUniqueNamesAndClearDeletesOnlyItsOwn) {
  cvxtest::TempDir dir;
  TQsOrtho a, b;
  for (TQsOrtho *o : {&a, &b}) {
    o->SetTempDir(dir.Path());
    // Also checks that OnCheckMem receives the raster size. Setting mem to false forces
    // file-backed rasters.
    o->SetOnCheckMem([](int32_t w, int32_t h, bool &mem) {
      EXPECT_EQ(w, 3);
      EXPECT_EQ(h, 2);
      mem = false;
    });
    o->CreateOrtho(Header(3, 2, 10, 1000, {0, 1, 2, 0}), false);
    ASSERT_EQ(o->ErrorCode(), 0);
    EXPECT_FALSE(o->ValueI()->MemArray());
  }
  const std::string ai = a.ValueI()->FileName().filename().string();
  const std::string az = a.ValueZ()->FileName().filename().string();
  // Names look like ~OrthoI_<stamp>.tmp and ~OrthoZ_<stamp>.tmp; both prefixes are 8 characters,
  // so substr(8) compares stamp and extension.
  ASSERT_EQ(ai.rfind("~OrthoI_", 0), 0u);
  ASSERT_EQ(az.rfind("~OrthoZ_", 0), 0u);
  EXPECT_EQ(ai.substr(8), az.substr(8)); // one stamp for both
  EXPECT_EQ(ai.substr(ai.size() - 4), ".tmp");
  // 3 x 2 cells of 4 bytes each make 24 bytes.
  EXPECT_EQ(fs::file_size(a.ValueI()->FileName()), 24u);
  ASSERT_EQ(Names(dir.Path()).size(), 4u);

  // The cell is written before b is cleared, so the check after Clear shows that b's Clear left
  // a's file contents intact.
  SetCell(a.ValueI(), 1, 2, 0x0A112233);
  b.Clear();
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{ai, az}));
  EXPECT_EQ(Cell(a.ValueI(), 1, 2), 0x0A112233u);
  a.Clear();
  EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(QsOrtho, DumpMovesMemoryRastersToFilesKeepingCells) {
  cvxtest::TempDir dir;
  TQsOrtho ortho;
  ortho.SetTempDir(dir.Path());
  // With no OnCheckMem handler this small raster stays in memory, and no file appears until
  // DumpOrtho.
  ortho.CreateOrtho(Header(3, 2, 10, 1000, {0, 1, 2, 0}), false);
  ASSERT_TRUE(ortho.ValueI()->MemArray());
  EXPECT_TRUE(Names(dir.Path()).empty());
  SetCell(ortho.ValueI(), 1, 2, 0x0A010203);
  // A negative depth code checks that the signed value survives the move to file.
  SetCell(ortho.ValueZ(), 0, 1, uint32_t(-77));
  ortho.DumpOrtho();
  EXPECT_EQ(ortho.ErrorCode(), 0);
  ASSERT_FALSE(ortho.ValueI()->MemArray());
  EXPECT_FALSE(ortho.ValueZ()->MemArray());
  EXPECT_EQ(Names(dir.Path()).size(), 2u);
  EXPECT_EQ(Cell(ortho.ValueI(), 1, 2), 0x0A010203u);
  EXPECT_EQ(int32_t(Cell(ortho.ValueZ(), 0, 1)), -77);
  // Clear also deletes the files made by DumpOrtho.
  ortho.Clear();
  EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(QsOrtho, FailedCreationReports2001) {
  cvxtest::TempDir dir;
  TQsOrtho ortho;
  std::vector<int32_t> codes;
  ortho.SetOnError([&](int32_t c) { codes.push_back(c); });
  // The folder does not exist and file rasters are forced, so creation fails.
  ortho.SetTempDir(dir / "missing");
  ortho.SetOnCheckMem([](int32_t, int32_t, bool &mem) { mem = false; });
  ortho.CreateOrtho(Header(3, 2, 10, 1000, {0, 1, 2, 0}), false);
  EXPECT_EQ(ortho.ErrorCode(), 2001);
  // Without the handler, a width of 2^31 cells (8 GiB for one row of 4-byte cells) fails too. Both
  // failures reach OnError in order, and Clear resets the code to 0.
  ortho.SetOnCheckMem(nullptr);
  ortho.CreateOrtho(Header(0x80000000u, 1, 10, 1000, {0, 1, 2, 0}), false);
  EXPECT_EQ(ortho.ErrorCode(), 2001);
  EXPECT_EQ(codes, (std::vector<int32_t>{2001, 2001}));
  ortho.Clear();
  EXPECT_EQ(ortho.ErrorCode(), 0);
}

// The loft builder writes one raster pair from two threads at once; every
// cell either thread wrote must be there afterwards.
TEST(QsOrtho, TwoThreadsWriteOneFileRasterPair) {
  cvxtest::TempDir dir;
  TQsOrtho ortho;
  ortho.SetTempDir(dir.Path());
  ortho.SetOnCheckMem([](int32_t, int32_t, bool &mem) { mem = false; });
  // A row is 700 x 4 = 2800 bytes, so with 4096-byte pages row 1 (bytes 2800 to 5599) crosses a
  // page edge.
  const int32_t w = 700, h = 300; // rows that straddle page boundaries
  ortho.CreateOrtho(Header(w, h, 10, 1000, {0, h - 1, w - 1, 0}), false);
  ASSERT_EQ(ortho.ErrorCode(), 0);
  // Parity 0 writes the cells where r + c is even and parity 1 the odd ones, so neighbouring cells
  // of every row come from different threads. Z is written mirrored, so the two rasters are filled
  // in opposite orders. The value r * w + c + 1 is unique and never zero; row 1, column 2 gets
  // 703.
  auto worker = [&](int32_t parity) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = (r + parity) % 2; c < w; c += 2) {
        SetCell(ortho.ValueI(), r, c, uint32_t(r * w + c + 1));
        SetCell(ortho.ValueZ(), h - 1 - r, w - 1 - c, uint32_t(r * w + c + 1));
      }
  };
  std::thread t1(worker, 0), t2(worker, 1);
  t1.join();
  t2.join();
  // Counts the cells where either raster lost a write.
  int bad = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      bad += Cell(ortho.ValueI(), r, c) != uint32_t(r * w + c + 1) ||
             Cell(ortho.ValueZ(), h - 1 - r, w - 1 - c) != uint32_t(r * w + c + 1);
  EXPECT_EQ(bad, 0);
}

namespace {

// A scan with nothing but a transform.
class TTransformOnlyCatalog : public TScanPointsCatalog {
public:
  // These overrides do nothing, so only the transform that TScanPointsCatalog keeps is exercised.
  void ReadCubeInfo(int32_t) override {}
  void InitCube(int32_t) override {}
  void InitLayerData(int32_t, int32_t, int32_t, TDataMapType) override {}
  void Save() override {}
};

} // namespace

// Scale 1000 pixels per radian around the scanner (1, 2, 3): column
// 1000 (pi/2 - horizontal angle), row 1000 (pi/2 - elevation).
TEST(QsLoft, SphericalMappingMatchesHandComputedValues) {
  TQsLoft loft;
  RQsOrthoHeader h = Header(4, 4, 1000, 1000, {0, 0, 0, 0});
  h.ScanerPos = {1, 2, 3};
  loft.CreateOrtho(h, false);
  ASSERT_EQ(loft.ErrorCode(), 0);
  const double pi = 3.14159265358979323846, r2 = 1.4142135623730951;
  struct Case {
    RPoint3DDbl geo, loft; // loft: column, row, distance
  };
  // Traces, with offsets from the scanner: (10, 0, 0) has both angles 0 and distance 10. (1, 1, 0)
  // has horizontal angle pi/4. (-1, -1, 0) has -3pi/4, giving 1000(pi/2 + 3pi/4). (1, 0, 1) has
  // elevation pi/4.
  const Case cases[] = {
      {{11, 2, 3}, {1000 * pi / 2, 1000 * pi / 2, 10}},   // +X, level
      {{2, 3, 3}, {1000 * pi / 4, 1000 * pi / 2, r2}},     // +X+Y
      {{0, 1, 3}, {1000 * 5 * pi / 4, 1000 * pi / 2, r2}}, // -X-Y
      {{2, 2, 4}, {1000 * pi / 2, 1000 * pi / 4, r2}},     // 45 degrees up
  };
  for (const Case &c : cases) {
    RPoint3DDbl o = loft.GeoToOrtho(c.geo);
    EXPECT_NEAR(o.X, c.loft.X, 1e-9);
    EXPECT_NEAR(o.Y, c.loft.Y, 1e-9);
    EXPECT_NEAR(o.Z, c.loft.Z, 1e-12);
    // The loft's OrthoToGeo takes column, row, distance in that order, unlike TQsOrtho's column,
    // depth, row.
    RPoint3DDbl g = loft.OrthoToGeo(c.loft.X, c.loft.Y, c.loft.Z);
    EXPECT_NEAR(g.X, c.geo.X, 1e-12);
    EXPECT_NEAR(g.Y, c.geo.Y, 1e-12);
    EXPECT_NEAR(g.Z, c.geo.Z, 1e-12);
  }
  // Rounded cell centres: both angles about 0.
  RPoint3DDbl g = loft.OrthoToGeo(1570.796, 1570.796, 10);
  // 1570.796 is about 0.00033 pixel, or 3.3e-7 radian, off pi/2. At distance 10 that is about
  // 3.3e-6 units, within 1e-5.
  EXPECT_NEAR(g.X, 11, 1e-5);
  EXPECT_NEAR(g.Y, 2, 1e-5);
  EXPECT_NEAR(g.Z, 3, 1e-5);

  // The scan's transform moves the result while it is in use: a quarter turn
  // about Z and a shift by (10, 20, 30) takes (11, 2, 3) to (8, 31, 33).
  TTransformOnlyCatalog scan;
  TTransformMatrix m;
  // Row-major 4x4: x' = -y + 10, y' = x + 20, z' = z + 30.
  const double rows[16] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
  std::copy(rows, rows + 16, m.M);
  scan.ApplyMatrix(m);
  ASSERT_TRUE(scan.UseMatrix());
  // Once linked, OrthoToGeo applies the scan's matrix whenever UseMatrix is true.
  loft.SetPointsCatalog(&scan);
  g = loft.OrthoToGeo(1000 * pi / 2, 1000 * pi / 2, 10);
  EXPECT_NEAR(g.X, 8, 1e-12);
  EXPECT_NEAR(g.Y, 31, 1e-12);
  EXPECT_NEAR(g.Z, 33, 1e-12);
  // GeoToOrtho works in the scan's own coordinates.
  EXPECT_NEAR(loft.GeoToOrtho({11, 2, 3}).Z, 10, 1e-12);
  // With the matrix switched off, the same pixel maps back to the scanner-frame point.
  scan.SetUseMatrix(false);
  g = loft.OrthoToGeo(1000 * pi / 2, 1000 * pi / 2, 10);
  EXPECT_NEAR(g.X, 11, 1e-12);
  EXPECT_NEAR(g.Y, 2, 1e-12);
}
