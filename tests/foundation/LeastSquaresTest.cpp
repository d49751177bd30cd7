/*
 * Tests the least-squares solver TLeastSquares and the rotation built by TDirectingCosinuses, both
 * with gtest. Fill and Column convert between nested vectors and TMatrix. Quadratic builds a
 * six-observation quadratic fit whose matrices a solver reads through pointers. The tests run the
 * lsaInvert and lsaGauss algorithms and check correction values, error codes, step callbacks, the
 * stability term added to N, and the dump files written to a temporary folder.
 */
#include "foundation/vrxLeastSquares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// CreateMatrix takes width then height, while SetValue takes row then column. The width comes from
// the first row, and an empty aRows gives a 0 by 0 matrix.
void Fill(TMatrix &aM, const Rows &aRows) {
  const int32_t h = static_cast<int32_t>(aRows.size());
  const int32_t w = h > 0 ? static_cast<int32_t>(aRows[0].size()) : 0;
  aM.CreateMatrix(w, h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      aM.SetValue(r, c, aRows[static_cast<size_t>(r)][static_cast<size_t>(c)]);
}

// Reads only column 0 of each row, so it suits the single-column L and X.
std::vector<double> Column(const TMatrix &aM) {
  std::vector<double> out;
  for (int32_t r = 0; r < aM.Height(); ++r)
    out.push_back(aM.GetValue(r, 0));
  return out;
}

// A quadratic a + b*t + c*t^2 observed at t = 0..5 with correlated weights
// (tridiagonal P). The corrections X minimise (A*X + L)' P (A*X + L).
struct Quadratic {
  TMatrix A, L, P, VC, X;
  Quadratic() {
    Rows a;
    // Each row of A is (1, t, t^2), so t = 3 gives (1, 3, 9).
    for (int t = 0; t <= 5; ++t)
      a.push_back({1.0, double(t), double(t * t)});
    Fill(A, a);
    // L holds the observations with their sign flipped, so the corrections come out near the
    // coefficients 1, 0, 2 of 1 + 2t^2.
    Fill(L, {{-1.1}, {-2.9}, {-9.2}, {-19.1}, {-32.8}, {-51.2}});
    const double d[6] = {2, 3, 2, 4, 2, 1};
    Rows p(6, std::vector<double>(6, 0.0));
    // P takes its diagonal from d and 0.5 on both neighbouring off-diagonals. Its cells sum to 14
    // + 10 * 0.5 = 19.
    for (size_t i = 0; i < 6; ++i) {
      p[i][i] = d[i];
      if (i + 1 < 6)
        p[i][i + 1] = p[i + 1][i] = 0.5;
    }
    Fill(P, p);
    Fill(VC, {{0.5, 0.1, 0}, {0.1, 0.25, 0}, {0, 0, 0.125}});
  }
  // Only addresses are handed over, so this Quadratic must stay alive while the solver calculates.
  // X starts empty and is filled by Calculate.
  void Attach(TLeastSquares &aLs) {
    aLs.SetMatrixA(&A);
    aLs.SetMatrixL(&L);
    aLs.SetMatrixP(&P);
    aLs.SetMatrixVC(&VC);
    aLs.SetMatrixX(&X);
  }
};

// Identity A with L = (1, 2). No P or VC is attached.
void Attach2x2(TLeastSquares &aLs, TMatrix &aA, TMatrix &aL, TMatrix &aX) {
  Fill(aA, {{1, 0}, {0, 1}});
  Fill(aL, {{1}, {2}});
  aLs.SetMatrixA(&aA);
  aLs.SetMatrixL(&aL);
  aLs.SetMatrixX(&aX);
}

} // namespace

TEST(LeastSquares, IdentitySystemGivesNegatedFreeTerms) {
  for (auto alg : {TLeastSquaresAlgorithm::lsaInvert, TLeastSquaresAlgorithm::lsaGauss}) {
    TLeastSquares ls;
    TMatrix a, l, x;
    Attach2x2(ls, a, l, x);
    ls.SetAlgorithm(alg);
    ls.Calculate(false);
    EXPECT_EQ(ls.ErrorCode(), 0);
    EXPECT_EQ(Column(x), (std::vector<double>{-1, -2}));
  }
}

// Expected corrections computed in exact rational arithmetic:
// X = -(A'PA + VC)^-1 A'PL.
TEST(LeastSquares, OverdeterminedSystemsMatchExactSolutions) {
  struct Case {
    const char *Name;
    bool Weight, VC;
    std::vector<double> X;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, {1.0785714285714285, -0.05071428571428571, 2.0107142857142857}},
      {"weighted", true, false, {1.014692601597777, 0.03798925065355295, 1.9909919379901646}},
      {"weighted + VC", true, true, {0.8820775061031664, 0.13754834767300475, 1.9748452718414489}},
  };
  // Both algorithms must agree with the exact values to 1e-12.
  for (auto alg : {TLeastSquaresAlgorithm::lsaInvert, TLeastSquaresAlgorithm::lsaGauss}) {
    for (const auto &c : cases) {
      Quadratic q;
      TLeastSquares ls;
      q.Attach(ls);
      ls.SetAlgorithm(alg);
      ls.SetUseWeight(c.Weight);
      ls.SetUseVCMatrix(c.VC);
      ls.Calculate(false);
      ASSERT_EQ(ls.ErrorCode(), 0) << c.Name;
      const auto x = Column(q.X);
      ASSERT_EQ(x.size(), 3u) << c.Name;
      for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], c.X[i], 1e-12) << c.Name << " alg " << int(alg) << " [" << i << "]";
    }
  }
}

TEST(LeastSquares, StabilityTermAlternatesSignWhenAsked) {
  TLeastSquares ls;
  TMatrix a, l, x;
  Attach2x2(ls, a, l, x);
  ls.SetUseFactor(true);
  ls.SetSign(true);
  // With the factor and sign on, each Calculate adds 1e-8 to N's diagonal, starting with plus and
  // then alternating. The off-diagonal stays 0.
  const double expected[] = {1.0 + 1e-8, 1.0 - 1e-8, 1.0 + 1e-8};
  for (double d : expected) {
    ls.Calculate(false);
    ASSERT_EQ(ls.ErrorCode(), 0);
    EXPECT_EQ(ls.MatrixN()->GetValue(0, 0), d);
    EXPECT_EQ(ls.MatrixN()->GetValue(1, 1), d);
    EXPECT_EQ(ls.MatrixN()->GetValue(0, 1), 0.0);
  }
  // Only the second calculation after turning Sign off is checked, and it must carry the minus
  // term.
  ls.SetSign(false);
  ls.Calculate(false);
  ls.Calculate(false);
  EXPECT_EQ(ls.MatrixN()->GetValue(0, 0), 1.0 - 1e-8);
}

TEST(LeastSquares, FailuresEndWithTheirCodes) {
  // VC of another size than N.
  {
    Quadratic q;
    TLeastSquares ls;
    q.Attach(ls);
    // VC is now 2 by 2 against a 3 by 3 N, which gives 3006. X is prefilled with 7 to show that a
    // failed run leaves it untouched, and OnError fires exactly once.
    Fill(q.VC, {{1, 0}, {0, 1}});
    Fill(q.X, {{7}});
    std::vector<int32_t> fired;
    ls.SetOnError([&](int32_t c) { fired.push_back(c); });
    ls.SetUseVCMatrix(true);
    ls.Calculate(false);
    EXPECT_EQ(ls.ErrorCode(), 3006);
    EXPECT_EQ(fired, (std::vector<int32_t>{3006}));
    EXPECT_EQ(Column(q.X), (std::vector<double>{7}));
  }
  // Dependent columns: N is singular.
  for (auto alg : {TLeastSquaresAlgorithm::lsaInvert, TLeastSquaresAlgorithm::lsaGauss}) {
    TLeastSquares ls;
    TMatrix a, l, x;
    // The second column is twice the first, so N is singular and both algorithms report 3005.
    Fill(a, {{1, 2}, {2, 4}, {3, 6}});
    Fill(l, {{1}, {2}, {3}});
    ls.SetMatrixA(&a);
    ls.SetMatrixL(&l);
    ls.SetMatrixX(&x);
    ls.SetAlgorithm(alg);
    ls.Calculate(false);
    EXPECT_EQ(ls.ErrorCode(), 3005) << int(alg);
  }
  // No free terms set.
  {
    // Leaving L unset yields the same 3006 as the size mismatch.
    TLeastSquares ls;
    TMatrix a, x;
    Fill(a, {{1}});
    ls.SetMatrixA(&a);
    ls.SetMatrixX(&x);
    ls.Calculate(false);
    EXPECT_EQ(ls.ErrorCode(), 3006);
  }
}

TEST(LeastSquares, StepCodesFollowTheAlgorithm) {
  struct Case {
    TLeastSquaresAlgorithm Alg;
    bool Weight;
    std::vector<int32_t> Steps;
  };
  // Inverting with weights reports steps 0 to 6, while Gauss without weights skips 1 and 4.
  const std::vector<Case> cases = {
      {TLeastSquaresAlgorithm::lsaInvert, true, {0, 1, 2, 3, 4, 5, 6}},
      {TLeastSquaresAlgorithm::lsaGauss, false, {0, 2, 3, 5, 6}},
  };
  for (const auto &c : cases) {
    Quadratic q;
    TLeastSquares ls;
    q.Attach(ls);
    ls.SetAlgorithm(c.Alg);
    ls.SetUseWeight(c.Weight);
    std::vector<int32_t> steps;
    ls.SetOnProcStart([&](int32_t s) { steps.push_back(s); });
    ls.Calculate(false);
    EXPECT_EQ(steps, c.Steps);
  }
}

TEST(LeastSquares, DumpFailureLeavesTheSolutionStanding) {
  cvxtest::TempDir dir;
  TLeastSquares ls;
  TMatrix a, l, x;
  Attach2x2(ls, a, l, x);
  int32_t fired = 0;
  ls.SetOnError([&](int32_t c) { fired = c; });
  // The folder does not exist, so the dump fails with 3004 in ExportErrorCode. ErrorCode stays 0,
  // OnError is not called and X is still computed.
  ls.SetExportFolder(dir / "missing");
  ls.Calculate(true);
  EXPECT_EQ(ls.ErrorCode(), 0);
  EXPECT_EQ(ls.ExportErrorCode(), 3004);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(Column(x), (std::vector<double>{-1, -2}));

  // The next successful dump clears the dump code.
  ls.SetExportFolder(dir.Path());
  ls.Calculate(true);
  EXPECT_EQ(ls.ExportErrorCode(), 0);
}

TEST(LeastSquares, DumpsAreNumberedAndWeightsWrittenOnce) {
  cvxtest::TempDir dir;
  Quadratic q;
  TLeastSquares ls;
  q.Attach(ls);
  ls.SetExportFolder(dir.Path());
  ls.SetUseWeight(true);
  ls.Calculate(true);
  ASSERT_EQ(ls.ErrorCode(), 0);
  ASSERT_EQ(ls.ExportErrorCode(), 0);
  // Each matrix file of the first dump carries the suffix _1, while P.txt has no number.
  for (const char *name : {"A_1.txt", "L_1.txt", "X_1.txt", "N_1.txt", "P.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  const std::string p1 = cvxtest::ReadFileBytes(dir / "P.txt");
  // 6 rows of 6 cells of 24 characters and CR LF.
  EXPECT_EQ(p1.size(), 6u * (6 * 24 + 2));

  // P is changed, yet P.txt is later compared equal to its first bytes, so it is not rewritten.
  q.P.SetValue(0, 0, 99);
  ls.SetUseVCMatrix(true);
  ls.Calculate(true);
  ASSERT_EQ(ls.ExportErrorCode(), 0);
  // With VC in use, N is dumped before and after VC is added, and the plain N_2 is absent.
  for (const char *name : {"A_2.txt", "L_2.txt", "X_2.txt", "VC.txt", "N_aftVC_2.txt", "N_befVC_2.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_FALSE(std::filesystem::exists(dir / "N_2.txt"));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "P.txt"), p1);
  // After the dump N no longer holds VC: N(0,0) of the weighted quadratic is
  // the sum of P's cells, 14 + 2 * 5 * 0.5, with P(0,0) = 99 instead of 2.
  EXPECT_DOUBLE_EQ(ls.MatrixN()->GetValue(0, 0), 99.0 - 2.0 + 14.0 + 5.0);
}

TEST(DirectingCosinuses, RotationFromAnglesInDegrees) {
  TDirectingCosinuses d;
  d.Calculate(0, 0, 0);
  // Zero angles give the identity.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(d.Matrix()[i], identity[i], 1e-15) << i;

  // alpha 30, omega 45, kappa 60, by hand from sin 30 = 1/2, sin 45 = sqrt 2 / 2, sin 60 = sqrt 3 / 2.
  d.Calculate(30, 45, 60);
  const double s2 = std::sqrt(2.0), s3 = std::sqrt(3.0), s6 = std::sqrt(6.0);
  const double expected[9] = {s3 / 4 - s6 / 8,     s2 / 4, -0.75 - s2 / 8,  //
                              -0.25 - 3 * s2 / 8,  s6 / 4, s3 / 4 - s6 / 8, //
                              s6 / 4,              s2 / 2, s2 / 4};
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(d.Matrix()[i], expected[i], 1e-15) << i;
  // GetA, GetB and GetC return the three rows of the row-major Matrix(), compared exactly.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.GetA(i), d.Matrix()[i]);
    EXPECT_EQ(d.GetB(i), d.Matrix()[3 + i]);
    EXPECT_EQ(d.GetC(i), d.Matrix()[6 + i]);
  }
}
