// How long judging the focal length takes on bundles of realistic size: a
// converging ring of 1,600 photographs (the points eliminated would leave a
// dense system of 9,600 pose unknowns; the poses are eliminated instead), a
// ring of 400 around 1,200 points (thinned to whole tracks), and a walk of
// 1,000 photographs each of its own camera (the sparse system).
#include <benchmark/benchmark.h>

#include "FocalBundles.h"
#include "outside/nimbus/NimbusFocal.h"

#include <numeric>

namespace {

void Judge(benchmark::State &aState, const nimbus::TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras) {
  nimbus::TFocalDeviations out;
  for (auto _ : aState) {
    out = nimbus::FocalDeviations(aBundle, aCameraOf, aCameras);
    benchmark::DoNotOptimize(out.Sigma.data());
  }
  aState.counters["unknowns"] = double(out.Unknowns);
  aState.counters["points"] = double(out.Points);
  aState.counters["sigma_px"] = out.Sigma.empty() ? 0.0 : out.Sigma[0];
}

void BM_RingOf1600(benchmark::State &aState) {
  const auto b = focalbundles::Ring(1600);
  Judge(aState, b, std::vector<int>(1600, 0), 1);
}
BENCHMARK(BM_RingOf1600)->Unit(benchmark::kMillisecond);

void BM_RingOf400Around1200Points(benchmark::State &aState) {
  const auto b = focalbundles::Ring(400, 1200);
  Judge(aState, b, std::vector<int>(400, 0), 1);
}
BENCHMARK(BM_RingOf400Around1200Points)->Unit(benchmark::kMillisecond);

void BM_WalkOf1000Cameras(benchmark::State &aState) {
  const auto b = focalbundles::Walk(1000);
  std::vector<int> own(1000);
  std::iota(own.begin(), own.end(), 0);
  Judge(aState, b, own, 1000);
}
BENCHMARK(BM_WalkOf1000Cameras)->Unit(benchmark::kMillisecond);

// Our own adjustment, every focal length free, of a walk of 1,000
// photographs of 50 zoom settings (the sparse reduced system) and of a ring
// of 40 photographs of two bodies around 1,200 points (the dense one),
// started from the truth: a model the mapper has already adjusted.
void Adjust(benchmark::State &aState, const nimbus::TBundle &aBundle, const std::vector<int> &aCameraOf,
            int aCameras) {
  nimbus::TAdjustment out;
  for (auto _ : aState) {
    out = nimbus::AdjustBundle(aBundle, aCameraOf, aCameras, {});
    benchmark::DoNotOptimize(out.Squares);
  }
  aState.counters["made"] = out.Made ? 1 : 0;
  aState.counters["iterations"] = out.Iterations;
  aState.counters["variance"] = out.Variance();
}

void BM_AdjustWalkOf1000(benchmark::State &aState) {
  const auto b = focalbundles::Walk(1000);
  std::vector<int> zoom(1000);
  for (int i = 0; i < 1000; ++i)
    zoom[size_t(i)] = i % 50;
  Adjust(aState, b, zoom, 50);
}
BENCHMARK(BM_AdjustWalkOf1000)->Unit(benchmark::kMillisecond);

void BM_AdjustRingOf40TwoBodies(benchmark::State &aState) {
  const auto b = focalbundles::Ring(40, 1200);
  std::vector<int> body(40);
  for (int i = 0; i < 40; ++i)
    body[size_t(i)] = i % 2;
  Adjust(aState, b, body, 2);
}
BENCHMARK(BM_AdjustRingOf40TwoBodies)->Unit(benchmark::kMillisecond);

} // namespace
