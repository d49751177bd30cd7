// Writing and reading ortho files of realistic size: a 10,000 x 10,000 cell
// raster (800 MB of cells, an 800 MB file) and a merge of two overlapping
// 5,000 x 5,000 files. Files go to the system temporary folder and are
// deleted at exit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "scans/QsOrthoFile.h"

namespace {

namespace fs = std::filesystem;

// Owns one folder per process under the system temporary folder, named with the process id so
// parallel runs keep apart, and removes it with everything in it when destroyed, ignoring errors.
struct TBenchDir {
  fs::path Path;
  TBenchDir() {
    Path = fs::temp_directory_path() / ("~orthobench_" + std::to_string(getpid()));
    fs::create_directories(Path);
  }
  ~TBenchDir() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

// The function-local static creates the folder on first use, and the destructor runs at program
// exit, so all benchmarks write into one folder.
TBenchDir &Dir() {
  static TBenchDir dir;
  return dir;
}

// Builds an in-memory ortho of aWidth x aHeight cells and fills the colour and depth rasters row
// by row, 4 bytes each per cell.
std::unique_ptr<TQsOrtho> MakeOrtho(int32_t aWidth, int32_t aHeight, int32_t aLeft) {
  auto ortho = std::make_unique<TQsOrtho>();
  RQsOrthoHeader h;
  h.Width = uint32_t(aWidth);
  h.Height = uint32_t(aHeight);
  h.Scale = 10;
  h.FileAccuracy = 1000;
  // Covers aLeft to aLeft + aWidth - 1 across, so files made with aLeft 0 and 2500 at width 5000
  // span 0 to 7499 together, the 7,500 width the merge checks.
  h.Range = TRect{aLeft, aHeight - 1, aLeft + aWidth - 1, 0};
  h.Matrix[0] = h.Matrix[4] = h.Matrix[8] = 1.0;
  ortho->CreateOrtho(h, false);
  for (int32_t r = 0; r < aHeight; ++r) {
    uint8_t *ci = ortho->ValueI()->GetScanLine(r);
    uint8_t *cz = ortho->ValueZ()->GetScanLine(r);
    for (int32_t c = 0; c < aWidth; ++c) {
      // Top byte 0x0A, low 24 bits from r * 31 + c: row 1, column 2 gives 33, so 0x0A000021; depth
      // r - c is negative below the diagonal.
      uint32_t colour = 0x0A000000u | (uint32_t(r * 31 + c) & 0xFFFFFF);
      int32_t depth = r - c;
      std::memcpy(ci + c * 4, &colour, 4);
      std::memcpy(cz + c * 4, &depth, 4);
    }
  }
  return ortho;
}

fs::path WriteFile(TQsOrtho &aOrtho, const std::string &aName) {
  TQsOrthoHandler writer;
  writer.SetOrtho(&aOrtho);
  writer.SetTempPath(Dir().Path);
  writer.SetFileName(Dir().Path / aName);
  writer.WriteOrtho();
  // An empty path signals a failed write, which the write benchmark turns into a skip.
  return writer.ErrorCode() == 0 ? Dir().Path / aName : fs::path();
}

void BM_WriteOrtho10k(benchmark::State &state) {
  // Static, so the 800 MB raster is built once, before timing starts, and reused by all three
  // iterations.
  static std::unique_ptr<TQsOrtho> ortho = MakeOrtho(10000, 10000, 0);
  for (auto _ : state) {
    if (WriteFile(*ortho, "big.qpo").empty())
      state.SkipWithError("write failed");
  }
  // 8 bytes per cell: 4 of colour plus 4 of depth.
  state.SetBytesProcessed(state.iterations() * int64_t(10000) * 10000 * 8);
}
BENCHMARK(BM_WriteOrtho10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadOrtho10k(benchmark::State &state) {
  static const fs::path file = [] {
    auto ortho = MakeOrtho(10000, 10000, 0);
    return WriteFile(*ortho, "read.qpo");
  }();
  for (auto _ : state) {
    TQsOrtho ortho;
    TQsOrthoHandler reader;
    reader.SetOrtho(&ortho);
    reader.SetTempPath(Dir().Path / "none");
    reader.SetFileNames({file});
    reader.ReadOrtho();
    if (reader.ErrorCode() != 0 || ortho.Width() != 10000)
      state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t(10000) * 10000 * 8);
}
BENCHMARK(BM_ReadOrtho10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Two 5,000 x 5,000 files overlapping by half: a 7,500 x 5,000 merged raster.
void BM_MergeAverage2x5k(benchmark::State &state) {
  static const std::vector<fs::path> files = [] {
    auto a = MakeOrtho(5000, 5000, 0);
    auto b = MakeOrtho(5000, 5000, 2500);
    return std::vector<fs::path>{WriteFile(*a, "a.qpo"), WriteFile(*b, "b.qpo")};
  }();
  for (auto _ : state) {
    TQsOrtho ortho;
    TQsOrthoHandler reader;
    reader.SetOrtho(&ortho);
    reader.SetTempPath(Dir().Path / "none");
    reader.SetAverageColor(true);
    // Arg 0 and 1 time the merge with scan-position ordering off and on.
    reader.SetOrderByScanPos(state.range(0) != 0);
    reader.SetFileNames(files);
    reader.ReadOrtho();
    if (reader.ErrorCode() != 0 || ortho.Width() != 7500)
      state.SkipWithError("merge failed");
  }
  // Counts merged cells, 7,500 x 5,000 = 37.5 million per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t(7500) * 5000);
}
BENCHMARK(BM_MergeAverage2x5k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
