// Normal equations and solution of a linearised 7-parameter transform
// (3 shifts, scale, 3 small rotations) from 1,000 points = 3,000
// observations, as registration builds it.
#include <benchmark/benchmark.h>

#include <random>

#include "foundation/vrxLeastSquares.h"

namespace {

// Each point gives three observations, one per axis: 1,000 x 3 = 3,000 rows.
constexpr int32_t kPoints = 1000;
constexpr int32_t kObs = 3 * kPoints;
constexpr int32_t kUnknowns = 7;

struct Problem {
  // CreateMatrix takes columns first: A is 3,000 rows of 7, L one column, P 3,000 x 3,000, and X
  // is left for the solver to fill.
  TMatrix A, L, P, X;
  Problem() {
    // The fixed seed makes every run solve the same problem.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> coord(-500.0, 500.0);
    std::normal_distribution<double> noise(0.0, 0.005);
    A.CreateMatrix(kUnknowns, kObs);
    L.CreateMatrix(1, kObs);
    P.CreateMatrix(kObs, kObs);
    for (int32_t i = 0; i < kPoints; ++i) {
      const double x = coord(rng), y = coord(rng), z = coord(rng);
      // Each row has a unit in its shift column, the coordinate in the scale column and the
      // cross-product terms of the three rotations; the observations are pure noise of 5 mm, so
      // the solution lies near zero.
      const double rows[3][kUnknowns] = {
          {1, 0, 0, x, 0, -z, y}, {0, 1, 0, y, z, 0, -x}, {0, 0, 1, z, -y, x, 0}};
      for (int32_t k = 0; k < 3; ++k) {
        double *r = A.GetScanLine(3 * i + k);
        for (int32_t c = 0; c < kUnknowns; ++c)
          r[c] = rows[k][c];
        L.GetScanLine(3 * i + k)[0] = noise(rng);
        // Plan coordinates weighted higher than heights.
        P.GetScanLine(3 * i + k)[3 * i + k] = k == 2 ? 0.25 : 1.0;
      }
    }
  }
};

// Built once and shared by all three benchmarks, so filling the 9-million-entry P is never timed.
Problem &Shared() {
  static Problem p;
  return p;
}

// The solver holds pointers to the shared matrices and overwrites X on each Calculate.
void Run(benchmark::State &aState, TLeastSquaresAlgorithm aAlg, bool aWeight) {
  Problem &p = Shared();
  TLeastSquares ls;
  ls.SetMatrixA(&p.A);
  ls.SetMatrixL(&p.L);
  ls.SetMatrixP(&p.P);
  ls.SetMatrixX(&p.X);
  ls.SetAlgorithm(aAlg);
  ls.SetUseWeight(aWeight);
  for (auto _ : aState) {
    ls.Calculate(false);
    // A failure marks the run but does not leave the loop.
    if (ls.ErrorCode() != 0)
      aState.SkipWithError("adjustment failed");
    benchmark::DoNotOptimize(p.X.GetValue(0, 0));
  }
  // An iteration-invariant rate multiplies 3,000 by the iteration count and divides by the time,
  // which gives observations per second.
  aState.counters["obs/s"] = benchmark::Counter(double(kObs), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Unweighted_Invert(benchmark::State &s) { Run(s, TLeastSquaresAlgorithm::lsaInvert, false); }
void BM_Unweighted_Gauss(benchmark::State &s) { Run(s, TLeastSquaresAlgorithm::lsaGauss, false); }
// Dense 3,000 x 3,000 weight matrix: At * P dominates.
void BM_Weighted_Invert(benchmark::State &s) { Run(s, TLeastSquaresAlgorithm::lsaInvert, true); }

} // namespace

BENCHMARK(BM_Unweighted_Invert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unweighted_Gauss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Weighted_Invert)->Unit(benchmark::kMillisecond);
