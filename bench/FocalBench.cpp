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

} // namespace
