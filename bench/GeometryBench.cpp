// Per-point geometry over catalog-sized data: box tests of 10 million points,
// and building a long polyline vertex by vertex.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/vrx3DObjects.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxMathLib.h"

namespace {

// Built on the first call as a function-local static and then shared by every benchmark here, so
// its cost falls outside the timed loops; seed 1 gives each run the same 10 million points,
// uniform on -100..100 per axis.
const std::vector<RPoint3DDbl> &Points() {
  static const std::vector<RPoint3DDbl> pts = [] {
    std::vector<RPoint3DDbl> v(10'000'000);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> d(-100.0, 100.0);
    for (RPoint3DDbl &p : v)
      p = RPoint3DDbl{d(rng), d(rng), d(rng)};
    return v;
  }();
  return pts;
}

void BM_PointInBox(benchmark::State &state) {
  const auto &pts = Points();
  // The box spans the middle half of each axis, so about 0.5^3 = 1/8 of the points, some 1.25
  // million, fall inside it.
  const RBox3DDbl box = Box3DDbl(-50, 50, -50, 50, -50, 50);
  for (auto _ : state) {
    int64_t n = 0;
    for (const RPoint3DDbl &p : pts)
      n += PointInBox(p, box);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}
BENCHMARK(BM_PointInBox)->Unit(benchmark::kMillisecond);

void BM_RoundPoint3D(benchmark::State &state) {
  const auto &pts = Points();
  for (auto _ : state) {
    int64_t s = 0;
    for (const RPoint3DDbl &p : pts) {
      // Scaling by 10000 spreads the coordinates over about ±1,000,000 before rounding, and the
      // XOR fold keeps every rounded point in use.
      RPoint3D q = RoundPoint3D(RPoint3DDbl{p.X * 10000, p.Y * 10000, p.Z * 10000});
      s += q.X ^ q.Y ^ q.Z;
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}
BENCHMARK(BM_RoundPoint3D)->Unit(benchmark::kMillisecond);

void BM_PointLineDistance(benchmark::State &state) {
  const auto &pts = Points();
  for (auto _ : state) {
    double s = 0;
    for (const RPoint3DDbl &p : pts) {
      double d = 0;
      // The coefficients 0.6 and -0.8 form a unit pair, since 0.36 + 0.64 = 1.
      PointLineDistance(p.X, p.Y, 0.6, -0.8, 3.0, d);
      s += d;
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}
BENCHMARK(BM_PointLineDistance)->Unit(benchmark::kMillisecond);

// Appending must not rescan the whole line for every vertex.
void BM_T3DLineAddVertex(benchmark::State &state) {
  const auto &pts = Points();
  // Both Args, 100,000 and 1,000,000, stay below the 10 million shared points, so pts[i] is always
  // in range.
  const int64_t n = state.range(0);
  for (auto _ : state) {
    // A fresh object each iteration makes every timed run start from an empty section and append
    // all n vertices.
    T3DObject obj;
    T3DLine *line = obj.NewSection();
    for (int64_t i = 0; i < n; ++i)
      line->AddVertex(pts[i]);
    benchmark::DoNotOptimize(obj.Range());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_T3DLineAddVertex)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
