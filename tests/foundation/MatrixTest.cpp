/*
 * Checks TMatrix against results worked out by hand: arithmetic, shape edits, determinants, the
 * Gauss, GaussFull and InvertMatrix solvers, error codes with the OnError callback, progress
 * percentages and text export. The helpers at the top build a matrix from nested rows and read it
 * back as rows, as its first column or flat, so every check compares plain vectors. Each test
 * makes its own matrices and reads the error code right after the call under test, because the
 * next call replaces it.
 */
#include "foundation/vrxMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// Height is the number of rows and width the length of the first row, so an empty list gives a 0
// by 0 matrix. Every row must be as long as the first. Note the order: CreateMatrix takes width
// then height, while SetValue takes row then column.
void Fill(TMatrix &aM, const Rows &aRows) {
  const int32_t h = static_cast<int32_t>(aRows.size());
  const int32_t w = h > 0 ? static_cast<int32_t>(aRows[0].size()) : 0;
  aM.CreateMatrix(w, h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      aM.SetValue(r, c, aRows[static_cast<size_t>(r)][static_cast<size_t>(c)]);
}

// Copies all cells into nested rows, so one EXPECT_EQ can compare and print a whole matrix.
Rows Cells(const TMatrix &aM) {
  Rows out(static_cast<size_t>(aM.Height()), std::vector<double>(static_cast<size_t>(aM.Width())));
  for (int32_t r = 0; r < aM.Height(); ++r)
    for (int32_t c = 0; c < aM.Width(); ++c)
      out[static_cast<size_t>(r)][static_cast<size_t>(c)] = aM.GetValue(r, c);
  return out;
}

// Reads column 0 only, which is all there is in the n by 1 right-hand sides and solutions used
// here.
std::vector<double> Column(const TMatrix &aM) {
  std::vector<double> out;
  for (int32_t r = 0; r < aM.Height(); ++r)
    out.push_back(aM.GetValue(r, 0));
  return out;
}

std::vector<double> Flat(const TMatrix &aM) {
  std::vector<double> out;
  for (const auto &row : Cells(aM))
    out.insert(out.end(), row.begin(), row.end());
  return out;
}

// The tolerance is relative where |expected| exceeds 1 and absolute below it: with aTol 1e-15, an
// expected 4.5 allows 4.5e-15 and an expected 0 allows 1e-15. The size ASSERT returns from this
// helper only, so the calling test goes on.
void ExpectNear(const std::vector<double> &aActual, const std::vector<double> &aExpected, double aTol,
                const std::string &aWhat) {
  ASSERT_EQ(aActual.size(), aExpected.size()) << aWhat;
  for (size_t i = 0; i < aExpected.size(); ++i)
    EXPECT_NEAR(aActual[i], aExpected[i], aTol * std::max(1.0, std::fabs(aExpected[i]))) << aWhat << " [" << i << "]";
}

} // namespace

TEST(Matrix, ArithmeticMatchesHandValues) {
  TMatrix a, b, r;
  Fill(a, {{1, 2, 3}, {4, 5, 6}});
  Fill(b, {{7, 8}, {9, 10}, {11, 12}});

  // A 2x3 times a 3x2 gives a 2x2; its first cell is 1*7 + 2*9 + 3*11 = 58.
  r.MultiMatrix(a, b);
  EXPECT_EQ(r.ErrorCode(), 0);
  EXPECT_EQ(Cells(r), (Rows{{58, 64}, {139, 154}}));

  r.TransposeMatrix(a);
  EXPECT_EQ(Cells(r), (Rows{{1, 4}, {2, 5}, {3, 6}}));

  // The second operand is read over the first one's size only.
  TMatrix big;
  // big is 3 by 4. Only its top-left 2 by 3 block is read against a, so the 7s and 9s never show:
  // the first cell is 1 + 1 = 2.
  Fill(big, {{1, 1, 1, 7}, {1, 1, 1, 7}, {9, 9, 9, 9}});
  r.AddMatrix(a, big);
  EXPECT_EQ(Cells(r), (Rows{{2, 3, 4}, {5, 6, 7}}));
  r.SubtractMatrix(a, big);
  EXPECT_EQ(Cells(r), (Rows{{0, 1, 2}, {3, 4, 5}}));

  r.SMultiMatrix(-0.5, a);
  EXPECT_EQ(Cells(r), (Rows{{-0.5, -1, -1.5}, {-2, -2.5, -3}}));
  r.MinusMatrix(a);
  EXPECT_EQ(Cells(r), (Rows{{-1, -2, -3}, {-4, -5, -6}}));

  // The one-operand forms use r itself as the first operand, so Assign first makes r a copy of a:
  // (a + a) - a = a.
  r.Assign(a);
  r.AddMatrix(a);
  EXPECT_EQ(Cells(r), (Rows{{2, 4, 6}, {8, 10, 12}}));
  r.SubtractMatrix(a);
  EXPECT_EQ(Cells(r), Cells(a));
  r.ClearMatrix();
  EXPECT_EQ(Cells(r), (Rows{{0, 0, 0}, {0, 0, 0}}));

  // Self as an operand: the product still uses the old cells.
  TMatrix s;
  Fill(s, {{1, 2}, {3, 4}});
  // 1*1 + 2*3 = 7 and 3*2 + 4*4 = 22. Writing results into s while multiplying would feed the new
  // values into later cells.
  s.MultiMatrix(s, s);
  EXPECT_EQ(Cells(s), (Rows{{7, 10}, {15, 22}}));
}

TEST(Matrix, SizeErrorsKeepSelfAndFireOnError) {
  TMatrix a, b;
  std::vector<int32_t> fired;
  // Only a has a callback, so the error raised on b below is not recorded in fired.
  a.SetOnError([&](int32_t c) { fired.push_back(c); });
  Fill(a, {{1, 2}, {3, 4}});
  Fill(b, {{1, 2, 3}, {4, 5, 6}});

  a.AddMatrix(b);
  EXPECT_EQ(a.ErrorCode(), 3006);
  EXPECT_EQ(Cells(a), (Rows{{1, 2}, {3, 4}}));
  // The inner sizes of b times b differ (width 3 against height 2), so the product is refused and
  // a keeps its cells.
  a.MultiMatrix(b, b);
  EXPECT_EQ(a.ErrorCode(), 3006);
  EXPECT_EQ(Cells(a), (Rows{{1, 2}, {3, 4}}));
  // Determinant needs a square matrix. b gives NaN and the code is set on b itself.
  EXPECT_TRUE(std::isnan(b.Determinant()));
  EXPECT_EQ(b.ErrorCode(), 3006);

  // Second operand smaller than the first.
  a.AddMatrix(b, a);
  EXPECT_EQ(a.ErrorCode(), 3002);

  // ClearMatrix resets the code to 0 without calling OnError, so the log holds the three failures
  // only.
  a.ClearMatrix();
  EXPECT_EQ(a.ErrorCode(), 0);
  EXPECT_EQ(fired, (std::vector<int32_t>{3006, 3006, 3002}));
}

TEST(Matrix, ShapeOperations) {
  TMatrix m;
  // A width of 0 is accepted. With no cells, MaxMatrixValue gives NaN and code 3005.
  m.CreateMatrix(0, 5);
  EXPECT_EQ(m.ErrorCode(), 0);
  EXPECT_EQ(m.Height(), 5);
  EXPECT_EQ(m.Width(), 0);
  EXPECT_TRUE(std::isnan(m.MaxMatrixValue()));
  EXPECT_EQ(m.ErrorCode(), 3005);

  Fill(m, {{1, 2}, {3, 4}});
  // MSetLength takes width then height, keeps the overlapping cells and fills new ones with 0.
  EXPECT_TRUE(m.MSetLength(3, 3));
  EXPECT_EQ(Cells(m), (Rows{{1, 2, 0}, {3, 4, 0}, {0, 0, 0}}));
  EXPECT_TRUE(m.MSetLength(1, 2));
  EXPECT_EQ(Cells(m), (Rows{{1}, {3}}));

  Fill(m, {{1, 2, 3, 4}, {5, 6, 7, 8}});
  // Both bounds are inclusive: columns 1 to 2 go, leaving 1 and 4.
  EXPECT_TRUE(m.DelColumn(1, 2));
  EXPECT_EQ(Cells(m), (Rows{{1, 4}, {5, 8}}));
  EXPECT_TRUE(m.DelRow(0, 0));
  EXPECT_EQ(Cells(m), (Rows{{5, 8}}));
  EXPECT_FALSE(m.DelColumn(1, 2)); // past the last column
  EXPECT_EQ(m.ErrorCode(), 3001);
  EXPECT_EQ(Cells(m), (Rows{{5, 8}}));

  // Both cells are negative, so a maximum that started from 0 would wrongly give 0 instead of -2.
  Fill(m, {{-5, -2}});
  EXPECT_EQ(m.MaxMatrixValue(), -2);
}

TEST(Matrix, Determinants) {
  TMatrix m;
  Fill(m, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(m.Determinant(), 1.0);
  // 2*(12-2) - (-1)*(4-0) + 0 = 24
  Fill(m, {{2, -1, 0}, {1, 3, 2}, {0, 1, 4}});
  EXPECT_EQ(m.Determinant(), 24.0);
  EXPECT_EQ(m.CofactorDeterminant(m), 24.0);
  // 4x4 with a single non-zero product: the permutation (1 0 3 2) is even, 2*3*5*7.
  Fill(m, {{0, 2, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 5}, {0, 0, 7, 0}});
  EXPECT_EQ(m.Determinant(), 210.0);
  EXPECT_EQ(m.CofactorDeterminant(m), 210.0);
  Fill(m, {{-7}});
  EXPECT_EQ(m.Determinant(), -7.0);
}

// Systems with an exact (or rationally known) solution; several put a zero
// or a tiny element where a solver without pivoting divides.
struct SolveCase {
  const char *Name;
  Rows A;
  std::vector<double> B;
  std::vector<double> X;
  double Tol;
};

TEST(Matrix, SolversAndInverseOnRegularSystems) {
  // This is 2^-40, so the near-singular system still has x = y = 1 exactly: x + y = 2 and x + (1 +
  // 2^-40)y = 2 + 2^-40.
  const double e40 = std::ldexp(1.0, -40);
  // Each B is A times X. For the Hilbert matrix, B holds the row sums, so X is all ones. A Tol of
  // 0 asks for exact results.
  const std::vector<SolveCase> cases = {
      {"swap", {{0, 1}, {1, 0}}, {1, 2}, {2, 1}, 0},
      {"2x2", {{1, 2}, {3, 4}}, {5, 6}, {-4, 4.5}, 1e-15},
      {"zero leading pivot 3x3", {{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}, {7, 6, 4}, {1, 2, 3}, 1e-15},
      {"badly scaled row", {{1, 1}, {1e-20, 0}}, {2, 1e-20}, {1, 1}, 1e-15},
      {"tiny magnitudes", {{2e-200, 1e-200}, {1e-200, 3e-200}}, {3e-200, 4e-200}, {1, 1}, 1e-14},
      {"near singular", {{1, 1}, {1, 1 + e40}}, {2, 2 + e40}, {1, 1}, 1e-15},
      {"Hilbert 4",
       {{1, 1. / 2, 1. / 3, 1. / 4}, {1. / 2, 1. / 3, 1. / 4, 1. / 5}, {1. / 3, 1. / 4, 1. / 5, 1. / 6},
        {1. / 4, 1. / 5, 1. / 6, 1. / 7}},
       {25. / 12, 77. / 60, 57. / 60, 319. / 420},
       {1, 1, 1, 1},
       1e-10},
  };
  for (const auto &c : cases) {
    TMatrix a, b, x, inv, prod;
    Fill(a, c.A);
    Rows bRows;
    for (double v : c.B)
      bRows.push_back({v});
    Fill(b, bRows);

    x.Gauss(a, b);
    EXPECT_EQ(x.ErrorCode(), 0) << c.Name;
    ExpectNear(Column(x), c.X, c.Tol, std::string("Gauss ") + c.Name);

    x.GaussFull(a, b);
    EXPECT_EQ(x.ErrorCode(), 0) << c.Name;
    ExpectNear(Column(x), c.X, c.Tol, std::string("GaussFull ") + c.Name);

    inv.InvertMatrix(a);
    EXPECT_EQ(inv.ErrorCode(), 0) << c.Name;
    prod.MultiMatrix(inv, b);
    // Going through the inverse and then a product rounds twice, hence ten times the tolerance.
    // The swap case still has to be exact.
    ExpectNear(Column(prod), c.X, c.Tol * 10, std::string("InvertMatrix ") + c.Name);
  }

  TMatrix a, inv;
  Fill(a, {{1, 2}, {3, 4}});
  inv.InvertMatrix(a);
  // The determinant is -2, so the inverse is [[4, -2], [-3, 1]] / -2.
  ExpectNear(Flat(inv), {-2, 1, 1.5, -0.5}, 1e-15, "inverse of 2x2");
  Fill(a, {{0, 1}, {1, 0}});
  inv.InvertMatrix(a);
  EXPECT_EQ(inv.ErrorCode(), 0);
  EXPECT_EQ(Cells(inv), (Rows{{0, 1}, {1, 0}}));
  // The solvers may write into one of their operands.
  inv.InvertMatrix(inv);
  EXPECT_EQ(Cells(inv), (Rows{{0, 1}, {1, 0}}));
}

TEST(Matrix, SingularAndNonFiniteSystemsGiveCodes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *Name;
    Rows A;
    int32_t Code;
  };
  // In the "1 + eps" case, 1 + 2^-52 is the next double above 1, so the determinant is only 2^-52.
  const std::vector<Case> cases = {
      {"dependent rows", {{1, 2}, {2, 4}}, 3005},
      {"zero", {{0, 0}, {0, 0}}, 3005},
      {"1..9", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 3005},
      // Singular, but rounding leaves a non-zero cofactor determinant.
      {"0.1..0.9", {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}, 3005},
      // Regular on paper, singular to working precision.
      {"1 + eps", {{1, 1}, {1, 1 + std::ldexp(1.0, -52)}}, 3005},
      {"NaN cell", {{1, nan}, {0, 1}}, 3003},
  };
  for (const auto &c : cases) {
    TMatrix a, b, x;
    Fill(a, c.A);
    Rows bRows(c.A.size(), std::vector<double>{1.0});
    Fill(b, bRows);
    std::vector<int32_t> fired;
    x.SetOnError([&](int32_t code) { fired.push_back(code); });
    // A 1 by 1 Self holding 42 lets the check below show that each failed call leaves it
    // untouched.
    Fill(x, {{42}});

    x.Gauss(a, b);
    EXPECT_EQ(x.ErrorCode(), c.Code) << "Gauss " << c.Name;
    x.GaussFull(a, b);
    EXPECT_EQ(x.ErrorCode(), c.Code) << "GaussFull " << c.Name;
    x.InvertMatrix(a);
    EXPECT_EQ(x.ErrorCode(), c.Code) << "InvertMatrix " << c.Name;
    EXPECT_EQ(fired, (std::vector<int32_t>{c.Code, c.Code, c.Code})) << c.Name;
    // A failed solve leaves Self as it was.
    EXPECT_EQ(Cells(x), (Rows{{42}})) << c.Name;
  }

  // The cofactor expansion of the same matrix that the solvers call singular comes out non-zero
  // because of rounding.
  TMatrix m;
  Fill(m, {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}});
  EXPECT_NE(m.CofactorDeterminant(m), 0.0);
}

TEST(Matrix, SolverSizeErrors) {
  TMatrix a, b2, b3, x;
  Fill(a, {{1, 2, 3}, {4, 5, 6}});
  Fill(b2, {{1}, {2}});
  Fill(b3, {{1}, {2}, {3}});
  // The same non-square A gives three different codes by method: 3003, 3005 and 3006.
  x.Gauss(a, b2);
  EXPECT_EQ(x.ErrorCode(), 3003);
  x.GaussFull(a, b2);
  EXPECT_EQ(x.ErrorCode(), 3005);
  x.InvertMatrix(a);
  EXPECT_EQ(x.ErrorCode(), 3006);

  Fill(a, {{1, 0}, {0, 1}});
  x.Gauss(a, b3);
  EXPECT_EQ(x.ErrorCode(), 3003);
  TMatrix b1;
  Fill(b1, {{1}});
  x.GaussFull(a, b1);
  EXPECT_EQ(x.ErrorCode(), 3003);
}

TEST(Matrix, ProgressRoundsHalvesToEven) {
  TMatrix a, b, r;
  a.CreateMatrix(2, 8);
  b.CreateMatrix(3, 2);
  std::vector<int32_t> steps;
  r.SetOnProcChange([&](int32_t p) { steps.push_back(p); });
  // The product has 8 rows. After an initial 0, each row adds 100 / 8 = 12.5.
  r.MultiMatrix(a, b);
  // Running sums of 12.5: 12.5 -> 12, 37.5 -> 38, 62.5 -> 62, 87.5 -> 88.
  EXPECT_EQ(steps, (std::vector<int32_t>{0, 12, 25, 38, 50, 62, 75, 88, 100}));

  steps.clear();
  r.TransposeMatrix(b); // 3 result rows
  // Each row adds 100 / 3: 33.3 gives 33 and 66.7 gives 67.
  EXPECT_EQ(steps, (std::vector<int32_t>{0, 33, 67, 100}));
}

TEST(Matrix, ExportWritesFixedWidthScientificCells) {
  cvxtest::TempDir dir;
  TMatrix m;
  Fill(m, {{1, -2}, {12345.678, 1e-300}});
  m.ExportMatrix(dir / "m.txt");
  EXPECT_EQ(m.ErrorCode(), 0);
  // Each cell is a sign or space, 15 significant digits and a signed four-digit exponent, followed
  // by a space. Rows end in CR LF.
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "m.txt"), " 1.00000000000000E+0000 -2.00000000000000E+0000 \r\n"
                                                   " 1.23456780000000E+0004  1.00000000000000E-0300 \r\n");

  int32_t fired = 0;
  m.SetOnError([&](int32_t c) { fired = c; });
  // The folder "missing" does not exist, so the file cannot be created.
  m.ExportMatrix(dir / "missing" / "m.txt");
  EXPECT_EQ(m.ErrorCode(), 3004);
  EXPECT_EQ(fired, 3004);
}
