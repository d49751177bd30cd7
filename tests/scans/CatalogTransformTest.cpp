// Transform, range, overview buffer and display levels of a catalog.
#include <gtest/gtest.h>

#include "CatalogFixture.h"
#include "support/TestSupport.h"
#include "scans/ScanPointsCatalog.h"

namespace {

// Builds a row-major 4x4 matrix that moves points by (x, y, z): ones on the diagonal and the
// offsets in the last column, elements 3, 7 and 11.
TTransformMatrix Shift(double x, double y, double z) {
  TTransformMatrix m;
  m[0] = m[5] = m[10] = m[15] = 1;
  m[3] = x;
  m[7] = y;
  m[11] = z;
  return m;
}

TTransformMatrix RotZ90() { // x' = -y, y' = x
  TTransformMatrix m;
  m[1] = -1;
  m[4] = 1;
  m[10] = 1;
  m[15] = 1;
  return m;
}

void ExpectPoint(const RPoint3DDbl &p, double x, double y, double z) {
  EXPECT_NEAR(p.X, x, 1e-12);
  EXPECT_NEAR(p.Y, y, 1e-12);
  EXPECT_NEAR(p.Z, z, 1e-12);
}

// Registrations compose, so each later matrix acts on the result of the earlier ones.
TEST(CatalogTransform, ComposesRegistrationsAndSwitchesThemOff) {
  TScanPointsCatalog_2_0 cat;
  std::vector<std::string> events;
  cat.SetOnChangeMatrix([&](double id) {
    EXPECT_EQ(id, cat.ID());
    events.push_back("matrix");
  });
  cat.SetOnChangeRange([&] { events.push_back("range"); });
  EXPECT_FALSE(cat.UseMatrix());

  // A matrix whose element 15 is zero is ignored: no callbacks fire and the change flag stays
  // clear.
  TTransformMatrix off = Shift(5, 5, 5);
  off[15] = 0;
  cat.ApplyMatrix(off);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(cat.MatrixChanged());

  cat.ApplyMatrix(Shift(1, 2, 3)); // taken unchanged
  // The first accepted matrix fires the matrix callback first and then the range callback.
  EXPECT_EQ(events, (std::vector<std::string>{"matrix", "range"}));
  EXPECT_TRUE(cat.MatrixChanged());
  ExpectPoint(cat.TransformPoint({0, 0, 0}), 1, 2, 3);
  cat.ApplyMatrix(RotZ90()); // applied after the shift
  // The shift sends the origin to (1, 2, 3), and the rotation then sends that to (-2, 1, 3).
  ExpectPoint(cat.TransformPoint({0, 0, 0}), -2, 1, 3);
  // The shift sends (1, 0, 0) to (2, 2, 3), which rotates to (-2, 2, 3).
  ExpectPoint(cat.TransformPoint({1, 0, 0}), -2, 2, 3);
  ExpectPoint(cat.UnTransformPoint({-2, 2, 3}), 1, 0, 0);

  // Clearing only switches the matrix off. The composed value stays and is used again once the
  // switch is set.
  cat.ClearTransformMatrix();
  EXPECT_FALSE(cat.UseMatrix());
  EXPECT_EQ(cat.TransformMatrix()[3], -2.0) << "other elements kept";
  cat.SetUseMatrix(true);
  ExpectPoint(cat.TransformPoint({1, 0, 0}), -2, 2, 3);

  // The saved copy is put back by SetCopyTransformMatrix, so the later 100-unit shift leaves no
  // trace.
  cat.CopyTransformMatrix();
  cat.ApplyMatrix(Shift(100, 0, 0));
  cat.SetCopyTransformMatrix();
  ExpectPoint(cat.TransformPoint({1, 0, 0}), -2, 2, 3);
}

// Zeroing element 10 makes the matrix singular. Its inverse then comes back as all zeros instead
// of failing.
TEST(CatalogTransform, SingularTransformHasAZeroInverse) {
  TScanPointsCatalog_2_0 cat;
  TTransformMatrix flat = Shift(1, 1, 1);
  flat[10] = 0; // squashes Z
  cat.ApplyMatrix(flat);
  const TTransformMatrix &inv = cat.UnTransformMatrix();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(inv[i], 0.0);
}

TEST(CatalogTransform, RangeFollowsTheTransform) {
  TScanPointsCatalog_2_0 cat;
  // The box runs from (0, 0, 0) to (1, 2, 3). RangeBox(5) is the corner with maximum X, minimum Y
  // and maximum Z.
  cat.SetRange(0, 0, 0, 1, 2, 3);
  EXPECT_EQ(cat.RangeBox(0).X, 0);
  EXPECT_EQ(cat.RangeBox(5).X, 1);
  EXPECT_EQ(cat.RangeBox(5).Y, 0);
  EXPECT_EQ(cat.RangeBox(5).Z, 3);
  cat.ApplyMatrix(Shift(10, 0, 0));
  EXPECT_DOUBLE_EQ(cat.MinX(), 10);
  EXPECT_DOUBLE_EQ(cat.MaxX(), 11);
  cat.ApplyMatrix(RotZ90()); // x in 10..11, y in 0..2 -> x' in -2..0, y' in 10..11
  EXPECT_DOUBLE_EQ(cat.MinX(), -2);
  EXPECT_DOUBLE_EQ(cat.MaxX(), 0);
  EXPECT_DOUBLE_EQ(cat.MinY(), 10);
  EXPECT_DOUBLE_EQ(cat.MaxY(), 11);
  // Rotating about Z leaves the Z range 0..3 alone, so the centre stays at 1.5.
  EXPECT_DOUBLE_EQ(cat.CatalogCenter().Z, 1.5);
  cat.SetUseMatrix(false);
  // With the matrix off, the untransformed range returns, with Y up to 2.
  EXPECT_DOUBLE_EQ(cat.MaxY(), 2);
}

// The catalog switch reads false after opening, yet the stored matrix still moves the scanner
// position. The raw 10000 reads as 1, and adding the offset 3 gives 4.
TEST(CatalogTransform, ScannerPositionUsesAnyNonZeroSwitch) {
  fixture::TScan s;
  s.ScanPos[0] = 10000;
  s.Matrix[0] = s.Matrix[5] = s.Matrix[10] = 1;
  s.Matrix[3] = 3;
  s.Matrix[15] = 0.5;
  cvxtest::TempDir dir;
  fixture::WriteScan(dir / "s.qpf", s);
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName((dir / "s.qpf").string());
  cat.Open(false);
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_FALSE(cat.UseMatrix());
  ExpectPoint(cat.ScanerPos(), 4, 0, 0);
}

// Stored overview coordinates are read as 1/10000 units and then transformed by the file's matrix.
// So (10000, 20000, 30000) plus (1, 2, 3) gives (2, 4, 6), and -5000 plus 1 gives 0.5.
TEST(CatalogTransform, OverviewBufferOfAFileAndOfAScanInMemory) {
  fixture::TScan s;
  s.Up = {{1, 10000, 20000, 30000, 7}, {2, -5000, 0, 0, 8}};
  for (int i = 0; i < 16; ++i)
    s.Matrix[i] = Shift(1, 2, 3)[i];
  cvxtest::TempDir dir;
  fixture::WriteScan(dir / "s.qpf", s);
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName((dir / "s.qpf").string());
  cat.Open(false);
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_FALSE(cat.UpLayer().Buffered());
  cat.CreateUpLayerBuffer();
  ASSERT_TRUE(cat.UpLayer().Buffered());
  ASSERT_EQ(cat.UpLayer().Points().size(), 2u);
  const RScanPointDbl &p = cat.UpLayer().Points()[0];
  EXPECT_EQ(p.Number, 1u);
  EXPECT_EQ(p.Clr, 7u);
  ExpectPoint({p.X, p.Y, p.Z}, 2, 4, 6);
  ExpectPoint({cat.UpLayer().Points()[1].X, 0, 0}, 0.5, 0, 0);

  // A scan with no file keeps its overview in the current transform.
  TScanPointsCatalog_2_0 mem;
  mem.SetFileName((dir / "none.qpf").string());
  mem.UpLayer().SetPointCount(1);
  mem.UpLayer().CreateBuffer();
  mem.UpLayer().Points()[0].X = 1;
  mem.UpLayer().SetBuffered(true);
  // A buffered overview of a scan with no file is transformed in place on each ApplyMatrix. The
  // point at x = 1 moves to (2, 2, 3) and then rotates to (-2, 2, 3).
  mem.ApplyMatrix(Shift(1, 2, 3));
  const RScanPointDbl &q = mem.UpLayer().Points()[0];
  ExpectPoint({q.X, q.Y, q.Z}, 2, 2, 3);
  mem.ApplyMatrix(RotZ90());
  ExpectPoint({q.X, q.Y, q.Z}, -2, 2, 3);
}

TEST(CatalogTransform, PointColorMapsLevelsToGrey) {
  TScanPointsCatalog_2_0 cat;
  int levels = 0;
  cat.SetOnChangeLevels([&] { ++levels; });
  cat.SetLevels(1000, 3000);
  EXPECT_EQ(levels, 1);
  struct Case {
    uint32_t intensity;
    uint32_t grey;
  };
  // The grey value is 55 plus 200 times the position between the levels, clamped to 0..255. So 500
  // gives 55 - 50 = 5, 0 gives -45 clamped to 0, and 9000 clamps to 255. The top byte is always
  // 0x0A.
  for (const Case c : {Case{1000, 55}, Case{2000, 155}, Case{3000, 255}, Case{500, 5}, Case{0, 0}, Case{9000, 255}}) {
    // The intensity is passed as high and low 16-bit words.
    const uint32_t clr = cat.PointColor(uint16_t(c.intensity >> 16), uint16_t(c.intensity & 0xFFFF));
    EXPECT_EQ(clr, 0x0A000000u | c.grey << 16 | c.grey << 8 | c.grey) << c.intensity;
  }
  cat.SetMaxI(131072);
  cat.SetMinI(0);
  // Each level setter fires the callback on its own, so the two calls bring the count from 1 to 3.
  EXPECT_EQ(levels, 3);
  EXPECT_EQ(cat.PointColor(1, 0) & 0xFF, 155u); // 65,536 of 131,072
  cat.SetLevels(500, 500);
  // With equal levels, every tested intensity maps to grey 0.
  EXPECT_EQ(cat.PointColor(0, 500), 0x0A000000u);
  EXPECT_EQ(cat.PointColor(0, 7000), 0x0A000000u);
}

TEST(CatalogTransform, LoadTransformMatrixRestoresTheStoredOne) {
  fixture::TScan s;
  for (int i = 0; i < 16; ++i)
    s.Matrix[i] = Shift(1, 2, 3)[i];
  cvxtest::TempDir dir;
  fixture::WriteScan(dir / "s.qpf", s);
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName((dir / "s.qpf").string());
  cat.Open(false);
  cat.ApplyMatrix(RotZ90());
  int changed = 0;
  cat.SetOnChangeMatrix([&](double) { ++changed; });
  // Reloading replaces the composed matrix with the stored shift and fires the matrix callback
  // once.
  cat.LoadTransformMatrix();
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(cat.MatrixChanged());
  ExpectPoint(cat.TransformPoint({0, 0, 0}), 1, 2, 3);
}

} // namespace
