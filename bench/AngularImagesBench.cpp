// The angular picture of a 20-million-point scan (a wall of 5,000 x 4,000
// points around the scanner) at 0.002 and 0.001 radians a pixel, and the
// block smoothing of the depths of a 5,000 x 5,000 cell ortho with 10 %
// holes at block sizes 4, 16 and 64.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchCatalogs.h"
#include "ortho/QsAngularImages.h"
#include "ortho/QsOrthoTools.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

namespace fs = std::filesystem;

// Args: pixels per radian (500 or 1000).
void BM_OrthoScan(benchmark::State &state) {
  // MakeWall builds the 5,000 x 4,000 wall only when the file is not yet in this shared folder, so
  // later runs reuse it; its 20,000,000 points are the 20.0 million counted per iteration below.
  const fs::path folder = benchcat::Folder("cvx_bench_catalogs");
  const fs::path file = benchcat::MakeWall(folder, "angular_wall_5000x4000.qpf", 5000, 4000);
  TScanPointsCatalogKeeper keeper;
  keeper.SetTempDir(folder.string() + "/");
  // The index AddCatalog returns names the catalog both for opening it and for CreateOrthoScan.
  const int32_t n = keeper.AddCatalog(file.string(), true);
  keeper.Catalog(n)->Open(false);
  TQsOrthoScanCreator creator;
  creator.SetPointsCatalogs(&keeper);
  // The resolution is radians per pixel: argument 500 gives 1/500 = 0.002 and argument 1000 gives
  // 0.001.
  creator.SetResolution(1.0 / double(state.range(0)));
  // The process id in the name keeps runs started at the same time from writing one output file.
  const fs::path out = folder / ("angular_" + std::to_string(getpid()) + ".bmp");
  for (auto _ : state) {
    creator.CreateOrthoScan(n, out);
    if (creator.ErrorCode() != 0)
      state.SkipWithError("run failed");
  }
  std::error_code ec;
  fs::remove(out, ec);
  // Each iteration counts 20 million points, and kIsRate divides the total by the elapsed time.
  state.counters["Mpoints/s"] =
      benchmark::Counter(20.0 * state.iterations(), benchmark::Counter::kIsRate);
  // getrusage reports the process's highest resident size so far in kilobytes, so this figure also
  // covers everything earlier in the process.
  state.counters["peakMB"] = benchcat::PeakMB();
}

// 5,000 x 5,000 gives 25 million cells, the count used for the Mcells/s rate.
constexpr int32_t kSide = 5000;

// Args: block size f.
void BM_BlurEquidistance(benchmark::State &state) {
  const fs::path dir = fs::temp_directory_path() / ("~angularbench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  TQsOrtho ortho;
  ortho.SetTempDir(dir);
  RQsOrthoHeader h;
  h.Width = h.Height = kSide;
  h.Scale = 100;
  h.FileAccuracy = 10000;
  ClearViewerTransformMatrix(h.Matrix);
  ortho.CreateOrtho(h, false);
  std::mt19937 rng(1);
  std::vector<uint32_t> i(size_t(kSide) * kSide), z(i.size());
  for (size_t k = 0; k < i.size(); ++k) {
    // About one cell in ten gets intensity 0, which is a hole; every other cell gets one grey
    // level from 1 to 255 copied into three bytes, e.g. 5 * 0x010101 = 0x050505.
    i[k] = rng() % 10 == 0 ? 0 : (1 + rng() % 255) * 0x010101u;
    // Depths run from 100000 to 104999.
    z[k] = 100000 + uint32_t(rng() % 5000);
  }
  TQsOrthoTools tool;
  tool.SetOrtho(&ortho);
  for (auto _ : state) {
    // Both rasters are refilled from the saved vectors outside the timed part, so every blur
    // starts from the same input.
    state.PauseTiming();
    for (int32_t r = 0; r < kSide; ++r) {
      // Each cell is 4 bytes, and row r starts at index r * kSide of the vectors.
      std::memcpy(ortho.ValueI()->GetScanLine(r), &i[size_t(r) * kSide], size_t(kSide) * 4);
      std::memcpy(ortho.ValueZ()->GetScanLine(r), &z[size_t(r) * kSide], size_t(kSide) * 4);
    }
    state.ResumeTiming();
    tool.RunBlurEquidistance(int32_t(state.range(0)), false);
  }
  state.counters["Mcells/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_OrthoScan)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BlurEquidistance)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
