// Distortion polynomials, their chain and file, and the shift-matrix file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "photo/vrxCalibrationTypes.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::ReadFileBytes;
using cvxtest::TempDir;
using cvxtest::WriteFileBytes;

// The counts are (d + 1)(d + 2) / 2, one parameter per monomial x^i y^j with i + j ≤ d; degree 3
// gives 4 · 5 / 2 = 10.
TEST(Polinom, ParamCountsAndEvaluation) {
  TPolinom p;
  const int counts[] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66};
  for (int d = 0; d <= 10; ++d) {
    p.SetDegree(d);
    EXPECT_EQ(p.ParamCount(), counts[d]);
  }
  p.SetDegree(1);
  p.SetParamA(0, 1);
  p.SetParamA(1, 2);
  p.SetParamA(2, 3);
  p.SetParamB(0, 1);
  p.SetParamB(1, 2);
  p.SetParamB(2, 3);
  // Degree 1 uses the monomials 1, x, y: A = {1, 2, 3} at (2, 5) gives 1 + 4 + 15 = 20, and B =
  // {1, 2, 3} at (2, 1) gives 1 + 4 + 3 = 8.
  EXPECT_DOUBLE_EQ(p.GetdX(2, 5), 20);
  EXPECT_DOUBLE_EQ(p.GetdY(2, 1), 8);
  // Every term counts also on the axes, as in the adjustment that made them.
  EXPECT_DOUBLE_EQ(p.GetdX(0, 5), 16);
  // At (0, 5) only the x term vanishes, 1 + 15 = 16; at (2, 0) only the y term does, 1 + 4 = 5.
  EXPECT_DOUBLE_EQ(p.GetdY(2, 0), 5);
  // Degree 3 in the documented monomial order.
  p.SetDegree(3);
  for (int k = 0; k < 10; ++k)
    p.SetParamA(k, k + 1);
  const double x = 0.3, y = -0.7;
  // Monomials run by total degree and, within one degree, from the highest power of x down;
  // coefficient k + 1 goes with the k-th of them.
  const double m[10] = {1, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y};
  double expect = 0;
  for (int k = 0; k < 10; ++k)
    expect += (k + 1) * m[k];
  EXPECT_NEAR(p.GetdX(x, y), expect, 1e-14);
}

TEST(Polinom, KeeperFileRoundTripAndFaults) {
  TempDir dir;
  const auto file = dir / "Distortion.pol";
  TPolinomKeeper k;
  k.SetFileName(file.string());
  k.GetPolinom(0)->SetDegree(2);
  k.GetPolinom(3)->SetDegree(2);
  // Only the two members given a degree are counted; members 1 and 2, left at degree 0, are not.
  EXPECT_EQ(k.PolinomCount(), 2);
  k.GetPolinom(0)->SetParamA(4, 1.0 / 3.0);
  k.GetPolinom(0)->SetParamB(0, -2.5e-7);
  k.SetActiveNumber(3);
  k.WritePolinoms();
  ASSERT_EQ(k.ErrorCode(), 0);
  const std::string text = ReadFileBytes(file);
  // Sections are numbered from 1, so member 0 is written as [POLINOM1]; lines end in CR LF and a
  // blank line follows the title.
  EXPECT_EQ(text.rfind("* Kelvadrin Polinoms File *\r\n\r\n[COMMON]\r\nActiveNumber=3\r\n\r\n[POLINOM1]", 0), 0u);
  // An unset parameter is written as 0, and exponents are printed in upper case without leading
  // zeros.
  EXPECT_NE(text.find("[POLINOM1]\r\nDegree=2\r\nParam0A=0\r\nParam0B=-2.5E-7\r\n"), std::string::npos);

  TPolinomKeeper r;
  r.SetFileName(file.string());
  r.ReadPolinoms();
  ASSERT_EQ(r.ErrorCode(), 0);
  EXPECT_EQ(r.ActiveNumber(), 3);
  EXPECT_EQ(r.GetPolinom(3)->Degree(), 2);
  EXPECT_NEAR(r.GetPolinom(0)->GetParamA(4), 1.0 / 3.0, 1e-15); // 15 significant digits
  EXPECT_DOUBLE_EQ(r.GetPolinom(0)->GetParamB(0), -2.5e-7);

  // Degree 11 keeps the member's degree; ActiveNumber 7 keeps the active one.
  WriteFileBytes(file, "t\r\n\r\n[COMMON]\r\nActiveNumber=7\r\n\r\n[POLINOM1]\r\nDegree=11\r\nParam1A=5\r\n");
  r.ReadPolinoms();
  EXPECT_EQ(r.ActiveNumber(), 3);
  EXPECT_EQ(r.GetPolinom(0)->Degree(), 2);
  // Param1A is still applied although the section's degree was refused.
  EXPECT_EQ(r.GetPolinom(0)->GetParamA(1), 5);
  // A parameter the file does not name keeps the value from the earlier read.
  EXPECT_NEAR(r.GetPolinom(0)->GetParamA(4), 1.0 / 3.0, 1e-15); // 15 significant digits

  // Assigning member 2 discards what the chain held after it.
  for (int n = 0; n < 6; ++n)
    r.GetPolinom(n)->SetDegree(1);
  std::vector<int> assigned;
  // The callback gets the index of the assigned member, once per Assign.
  r.SetOnAssign([&](int32_t n) { assigned.push_back(n); });
  TPolinom src;
  src.SetDegree(3);
  r.GetPolinom(2)->Assign(src);
  EXPECT_EQ(assigned, std::vector<int>{2});
  EXPECT_EQ(r.GetPolinom(2)->Degree(), 3);
  for (int n = 3; n < 6; ++n)
    EXPECT_EQ(r.GetPolinom(n)->Degree(), 0);
  // Members before the assigned one keep their degree.
  EXPECT_EQ(r.GetPolinom(1)->Degree(), 1);
}

TEST(ShiftMatrix, MaskDecoding) {
  // Each case pairs a mask with the six degrees it must decode to; a negative mask gives a false
  // result.
  struct Case {
    int32_t Mask;
    std::array<int32_t, 6> Degrees;
  } cases[] = {{30405, {3, 4, 5, 0, 0, 0}},
               {3, {0, 0, 3, 0, 0, 0}},
               {120304, {3, 4, 0, 5, 0, 6}},
               {1234567, {3, 4, 5, 6, 7, 8}}};
  for (const auto &c : cases) {
    std::array<int32_t, 6> d{};
    ASSERT_TRUE(DecodePolinomMask(c.Mask, d));
    EXPECT_EQ(d, c.Degrees) << c.Mask;
  }
  std::array<int32_t, 6> d{};
  EXPECT_FALSE(DecodePolinomMask(-5, d));
}

TEST(ShiftMatrix, CreateWriteOpenAndCorruptHeaders) {
  TempDir dir;
  const auto file = dir / "Matrix.psm";
  TPolinomShiftMatrix m;
  m.SetFileName(file.string());
  // The grid is (old − 1) · scale + 1 values each way: (1000 − 1) · 4 + 1 = 3997 wide and (800 −
  // 1) · 4 + 1 = 3197 high.
  m.CreateMatrix(1000, 800, 30405, 4);
  ASSERT_EQ(m.ErrorCode(), 0);
  EXPECT_EQ(m.Width(), 3997);
  EXPECT_EQ(m.Height(), 3197);
  // A 40-byte header followed by one 4-byte value per grid cell, at full size as soon as the
  // matrix is created.
  EXPECT_EQ(std::filesystem::file_size(file), 40u + 3997ull * 3197 * 4);
  // A cell written through a row pointer of the created matrix is in the file after CloseMatrix,
  // as the reopen checks.
  m.GetScanLine(5)[7] = -123;
  m.SetNewWidth(2000);
  m.SetNewHeight(1500);
  m.SetCrop(3, 65535);
  m.CloseMatrix();

  TPolinomShiftMatrix o;
  o.SetFileName(file.string());
  o.OpenMatrix();
  ASSERT_EQ(o.ErrorCode(), 0);
  EXPECT_EQ(o.Version(), 100);
  EXPECT_EQ(o.NewWidth(), 2000);
  EXPECT_EQ(o.NewHeight(), 1500);
  // Mask 30405 gives degree 5 in slot 2, as in the decoding table above.
  EXPECT_EQ(o.GetPolinomDegree(2), 5);
  int32_t cx = 0, cy = 0;
  o.Crop(cx, cy);
  EXPECT_EQ(cx, 3);
  EXPECT_EQ(cy, 65535);
  EXPECT_EQ(o.GetScanLine(5)[7], -123);
  // Row 3197 is one past the last row: a null row and CAL_ERR_MATRIX_ROW instead of a pointer
  // outside the grid.
  EXPECT_EQ(o.GetScanLine(3197), nullptr);
  EXPECT_EQ(o.ErrorCode(), CAL_ERR_MATRIX_ROW);
  o.SetNewWidth(1); // read-only
  // A matrix opened rather than created refuses header changes with CAL_ERR_MATRIX_HEADER.
  EXPECT_EQ(o.ErrorCode(), CAL_ERR_MATRIX_HEADER);
  o.CloseMatrix();

  // Scale factor 1 gives the old size.
  m.CreateMatrix(10, 7, 0, 1);
  EXPECT_EQ(m.Width(), 10);
  EXPECT_EQ(m.Height(), 7);
  m.CloseMatrix();
  // Too large for the format, or no grid at all: refused, no file.
  const auto big = dir / "big.psm";
  TPolinomShiftMatrix b;
  b.SetFileName(big.string());
  // Scale 2 on 30000 × 30000 asks for (29999 · 2 + 1)² = 59999² cells, about 14.4 GB.
  b.CreateMatrix(30000, 30000, 0, 2);
  EXPECT_EQ(b.ErrorCode(), CAL_ERR_MATRIX_CREATE);
  b.CreateMatrix(10, 10, 0, 0);
  EXPECT_EQ(b.ErrorCode(), CAL_ERR_MATRIX_CREATE);
  EXPECT_FALSE(std::filesystem::exists(big));

  // Corrupt files: other magic, a header whose grid is not in the file,
  // a scale factor below 1, a missing file.
  std::string bytes = ReadFileBytes(file);
  // Writes a 32-bit value into the copy of the file at a byte offset; offset 8 holds the old width
  // and offset 28 the scale factor.
  auto put = [&](size_t off, int32_t v) { std::memcpy(&bytes[off], &v, 4); };
  TPolinomShiftMatrix c;
  c.SetFileName(file.string());
  c.OpenMatrix();
  ASSERT_EQ(c.ErrorCode(), 0);
  c.CloseMatrix();
  std::string bad = bytes;
  bad[0] = 'X';
  WriteFileBytes(file, bad);
  c.OpenMatrix();
  EXPECT_EQ(c.ErrorCode(), CAL_ERR_MATRIX_MAGIC);
  // The failed open leaves the width from the last good open of the 10 × 7 file.
  EXPECT_EQ(c.Width(), 10);
  // An old width of 100000 makes the header claim far more values than the file holds.
  put(8, 100000);
  WriteFileBytes(file, bytes);
  c.OpenMatrix();
  EXPECT_EQ(c.ErrorCode(), CAL_ERR_MATRIX_OPEN);
  put(8, 10);
  // With the width back at 10, a scale of 0 is refused the same way.
  put(28, 0);
  WriteFileBytes(file, bytes);
  c.OpenMatrix();
  EXPECT_EQ(c.ErrorCode(), CAL_ERR_MATRIX_OPEN);
  WriteFileBytes(file, "PSMI");
  c.OpenMatrix();
  EXPECT_EQ(c.ErrorCode(), CAL_ERR_MATRIX_OPEN);
  c.SetFileName((dir / "none.psm").string());
  c.OpenMatrix();
  // A missing file has its own code, distinct from an unreadable one.
  EXPECT_EQ(c.ErrorCode(), CAL_ERR_MATRIX_MISSING);
}

} // namespace

namespace {

TEST(ShiftMatrix, HandWrittenFile) {
  TempDir dir;
  const auto file = dir / "m.psm";
  // 3 x 2 pixels, scale factor 2: a grid of 5 x 3 values.
  std::string bytes = "PSMI";
  auto i32 = [&](int32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
  // After the magic come version, old width 3, old height 2, new width and height, mask, scale 2,
  // the crop word and one more 32-bit field: 40 bytes.
  i32(100);
  i32(3);
  i32(2);
  i32(2000);
  i32(1500);
  i32(30405);
  i32(2);
  bytes += std::string("\x07\x00\xff\xff", 4);
  i32(0);
  // Fifteen values, -7 to 7 in row order, so the last cell, row 2 column 4 (index 2 · 5 + 4 = 14),
  // holds 7.
  for (int k = 0; k < 15; ++k)
    i32(k - 7);
  WriteFileBytes(file, bytes);
  TPolinomShiftMatrix m;
  m.SetFileName(file.string());
  m.OpenMatrix();
  ASSERT_EQ(m.ErrorCode(), 0);
  EXPECT_EQ(m.Width(), 5);
  EXPECT_EQ(m.Height(), 3);
  EXPECT_EQ(m.NewWidth(), 2000);
  EXPECT_EQ(m.NewHeight(), 1500);
  int32_t cx = 0, cy = 0;
  m.Crop(cx, cy);
  EXPECT_EQ(cx, 7);
  EXPECT_EQ(cy, 65535);
  EXPECT_EQ(m.GetScanLine(2)[4], 7);
  EXPECT_EQ(m.GetPolinomDegree(1), 4);
  // One value short of the grid: refused rather than read past the file.
  m.CloseMatrix();
  // Dropping the last four bytes leaves 14 values for a 15-cell grid.
  WriteFileBytes(file, bytes.substr(0, bytes.size() - 4));
  m.OpenMatrix();
  EXPECT_EQ(m.ErrorCode(), CAL_ERR_MATRIX_OPEN);
}

// A 104-byte file (the header and 16 values) whose header claims grids of
// every size: only grids the 64 bytes hold open. The first two claims make
// width x height x 4 pass 2^63.
TEST(ShiftMatrix, HeaderGridMustFitTheFile) {
  TempDir dir;
  const auto file = dir / "m.psm";
  struct Case {
    int32_t oldW, oldH, scale;
    int32_t height; // 0: refused
  };
  // Scale 1 keeps the old size: 4 × 5 = 20 values exceeds 16 and is refused, 4 × 4 and 16 × 1 fit
  // exactly, and scale 3 on 2 × 2 gives (2 − 1) · 3 + 1 = 4 each way, again 16.
  const Case cases[] = {
      {INT32_MAX, INT32_MAX, 1, 0}, {INT32_MAX, (1 << 30) + 1, 1, 0}, {1, INT32_MAX, 1, 0},
      {4, 5, 1, 0},                 {4, 4, 1, 4},                     {2, 2, 3, 4},
      {16, 1, 1, 1},
  };
  for (const Case &k : cases) {
    std::string bytes = "PSMI";
    auto i32 = [&](int32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
    // Version, old width, old height, new size, mask, scale, crop and the last field; new size and
    // mask are 0.
    for (int32_t v : {100, k.oldW, k.oldH, 0, 0, 0, k.scale, 0, 0})
      i32(v);
    for (int32_t v = 0; v < 16; ++v)
      i32(v);
    ASSERT_EQ(bytes.size(), 104u);
    WriteFileBytes(file, bytes);
    TPolinomShiftMatrix m;
    m.SetFileName(file.string());
    m.OpenMatrix();
    if (k.height == 0) {
      EXPECT_EQ(m.ErrorCode(), CAL_ERR_MATRIX_OPEN) << k.oldW << " x " << k.oldH;
      EXPECT_EQ(m.GetScanLine(1), nullptr);
      continue;
    }
    ASSERT_EQ(m.ErrorCode(), 0) << k.oldW << " x " << k.oldH;
    EXPECT_EQ(m.Height(), k.height);
    // The last cell of an accepted grid is the sixteenth value, so each accepted grid ends exactly
    // at the end of the file.
    EXPECT_EQ(m.GetScanLine(k.height - 1)[m.Width() - 1], 15);
  }
}

} // namespace

namespace {

TEST(Polinom, OneMemberWrittenIntoAnExistingFile) {
  TempDir dir;
  const auto file = dir / "Distortion.pol";
  TPolinomKeeper k;
  k.SetFileName(file.string());
  // Writes the keeper's file first, so the single member then goes into a file that already
  // exists.
  k.WritePolinoms();
  TPolinom *m = k.GetPolinom(4);
  m->SetDegree(1);
  m->SetParamB(2, 0.125);
  // Member 4 is written under section [POLINOM5], the same 1-based naming the keeper uses.
  m->WritePolinom(4);
  ASSERT_EQ(m->ErrorCode(), 0);
  const std::string text = ReadFileBytes(file);
  EXPECT_NE(text.find("[POLINOM5]\r\nDegree=1\r\nParam0A=0\r\nParam0B=0\r\n"), std::string::npos);
  TPolinomKeeper r;
  r.SetFileName(file.string());
  r.ReadPolinoms();
  // 0.125 is exact in binary and in decimal text, so exact equality holds.
  EXPECT_EQ(r.GetPolinom(4)->GetParamB(2), 0.125);
  EXPECT_EQ(r.PolinomCount(), 1);
}

} // namespace
