// Interpolation, blur and noise correction of a 5,000 x 5,000 cell ortho (25
// million cells) with 10 % and 30 % of the cells empty, in single cells and
// small blocks, at window half sizes 1 to 50. Each iteration starts from the
// same raster.
//
// With --threads=N the tools run on N threads (1: the single sweep); by
// default on the usable cores, at most 8.
//
// With --dump=DIR it writes, instead of timing, the raster with 10 % holes
// (colour.u32 and depth.u32: rows of little-endian 32-bit words) and what
// Gaussian blur (c = 5, sigma 3.5) and one interpolation pass (c = 5) make of
// it, for bench/peers/ortho_tools.sh to compare with other programs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "ortho/QsOrthoBlurer.h"
#include "ortho/QsOrthoInterpolator.h"
#include "platform/Parallel.h"
#include "points/QsOrthoTool.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kSide = 5000;

struct TBench {
  fs::path Dir;
  TQsOrtho Ortho;
  std::vector<uint32_t> I10, I30, Z;
  TBench() {
    Dir = fs::temp_directory_path() / ("~orthotoolsbench_" + std::to_string(getpid()));
    fs::create_directories(Dir);
    Ortho.SetTempDir(Dir);
    RQsOrthoHeader h;
    h.Width = h.Height = kSide;
    h.Scale = 100;
    h.FileAccuracy = 10000;
    ClearViewerTransformMatrix(h.Matrix);
    Ortho.CreateOrtho(h, false);
    std::mt19937 rng(1);
    const size_t n = size_t(kSide) * kSide;
    I10.resize(n);
    Z.resize(n);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t g = 1 + rng() % 255;
      I10[k] = g * 0x010101u | (k % kSide < kSide / 2 ? 10u : 3u) << 24;
      Z[k] = 100000 + uint32_t(rng() % 5000);
    }
    I30 = I10;
    Holes(I10, 0.10, rng);
    Holes(I30, 0.30, rng);
  }
  ~TBench() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // Half the share in single cells, half in 3 x 3 blocks.
  static void Holes(std::vector<uint32_t> &aI, double aShare, std::mt19937 &rng) {
    const size_t n = aI.size();
    std::uniform_int_distribution<size_t> cell(0, n - 1);
    for (size_t k = 0; k < size_t(aShare / 2 * n); ++k)
      aI[cell(rng)] = 0;
    for (size_t k = 0; k < size_t(aShare / 2 * n / 9); ++k) {
      const size_t c = cell(rng);
      const int32_t r0 = int32_t(c / kSide), c0 = int32_t(c % kSide);
      for (int32_t r = r0; r < std::min(r0 + 3, kSide); ++r)
        for (int32_t col = c0; col < std::min(c0 + 3, kSide); ++col)
          aI[size_t(r) * kSide + col] = 0;
    }
  }
  void Load(const std::vector<uint32_t> &aI) {
    for (int32_t r = 0; r < kSide; ++r) {
      std::memcpy(Ortho.ValueI()->GetScanLine(r), &aI[size_t(r) * kSide], size_t(kSide) * 4);
      std::memcpy(Ortho.ValueZ()->GetScanLine(r), &Z[size_t(r) * kSide], size_t(kSide) * 4);
    }
  }
};

TBench &Bench() {
  static TBench b;
  return b;
}

// Args: half size c, percentage of holes. One pass.
void BM_Interpolation(benchmark::State &state) {
  TBench &b = Bench();
  TQsOrthoInterpolator tool;
  tool.SetOrtho(&b.Ortho);
  tool.SetTempDir(b.Dir);
  int64_t filled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.Load(state.range(1) == 10 ? b.I10 : b.I30);
    tool.SetCellSize(int32_t(state.range(0)));
    state.ResumeTiming();
    tool.Interpolation();
    filled = tool.FilledCount();
  }
  state.counters["filled"] = double(filled);
  state.counters["Mcells/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Args: c, holes, kernel: 0 Gaussian of the settings' standard deviation
// 3.5, 1 mean, 2 Gaussian as wide as the window (sigma = (c + 1) / 2).
void BM_Blur(benchmark::State &state) {
  TBench &b = Bench();
  TQsOrthoBlurer tool;
  tool.SetOrtho(&b.Ortho);
  tool.SetTempDir(b.Dir);
  tool.SetBlurIntensive(true);
  tool.SetBlurEquidistance(true);
  for (auto _ : state) {
    state.PauseTiming();
    b.Load(state.range(1) == 10 ? b.I10 : b.I30);
    tool.SetCellSize(int32_t(state.range(0)));
    tool.SetAverageMatrix(state.range(2) == 1);
    tool.SetQFactor(state.range(2) == 2 ? (state.range(0) + 1) / 2.0 : 3.5);
    state.ResumeTiming();
    tool.Blur();
  }
  state.counters["Mcells/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Args: radius r, holes; the isolated-cell step at the dialog's count of
// 5 r (at most 100) cells, then shots of up to 2 cells along rows and
// columns (the section tool's setting).
void BM_NoiseCorrection(benchmark::State &state) {
  TBench &b = Bench();
  TQsOrthoNoiseCorrector tool;
  tool.SetOrtho(&b.Ortho);
  const int32_t r = int32_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    b.Load(state.range(1) == 10 ? b.I10 : b.I30);
    tool.SetCorrectSelfPoints(r > 0);
    tool.SetSelfPointsRadius(std::max(r, 1));
    tool.SetCountPointsInZone(std::min(5 * r, 100));
    tool.SetCorrectShotPoints(r == 0);
    tool.SetCountShotPoints(2);
    state.ResumeTiming();
    tool.RunNoiseCorrection();
  }
  state.counters["Mcells/s"] = benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

bool Save(const fs::path &aFile, TArray &aRaster) {
  std::ofstream out(aFile, std::ios::binary);
  for (int32_t r = 0; r < aRaster.Height(); ++r)
    out.write(reinterpret_cast<const char *>(aRaster.GetScanLine(r)), std::streamsize(aRaster.Width()) * 4);
  return bool(out);
}

int Dump(const fs::path &aDir) {
  fs::create_directories(aDir);
  TBench &b = Bench();
  b.Load(b.I10);
  bool ok = Save(aDir / "colour.u32", *b.Ortho.ValueI()) && Save(aDir / "depth.u32", *b.Ortho.ValueZ());
  TQsOrthoBlurer blur;
  blur.SetOrtho(&b.Ortho);
  blur.SetTempDir(b.Dir);
  blur.SetCellSize(5);
  blur.SetQFactor(3.5);
  blur.SetBlurIntensive(true);
  blur.SetBlurEquidistance(true);
  blur.Blur();
  ok = ok && blur.ErrorCode() == 0 && Save(aDir / "blur_colour.u32", *b.Ortho.ValueI()) &&
       Save(aDir / "blur_depth.u32", *b.Ortho.ValueZ());
  b.Load(b.I10);
  TQsOrthoInterpolator fill;
  fill.SetOrtho(&b.Ortho);
  fill.SetTempDir(b.Dir);
  fill.SetCellSize(5);
  fill.Interpolation();
  ok = ok && fill.ErrorCode() == 0 && Save(aDir / "fill_colour.u32", *b.Ortho.ValueI());
  std::cout << (ok ? "written to " : "failed writing to ") << aDir << " (" << kSide << " x " << kSide << ")\n";
  return ok ? 0 : 1;
}

} // namespace

BENCHMARK(BM_Interpolation)
    ->ArgsProduct({{1, 5, 10, 50}, {10, 30}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_Blur)
    ->ArgsProduct({{1, 2, 5, 10, 50}, {10, 30}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_NoiseCorrection)
    ->ArgsProduct({{0, 1, 5, 10, 50}, {10, 30}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

int main(int argc, char **argv) {
  // --threads=N runs the tools' strips on N threads (1: the single sweep).
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--threads="))
      platform::SetParallelThreads(std::stoi(std::string(arg.substr(10))));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  std::cout << "tool threads: " << platform::ParallelThreads() << "\n";
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--dump="))
      return Dump(std::string(argv[i] + 7));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
