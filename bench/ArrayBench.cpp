// Row walks over cell arrays: the way ortho rasters and the catalog builder's
// point buffers are read. The mapped array is a 1 GiB file in the system
// temporary folder, filled once and deleted at exit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "foundation/vrxArray.h"

namespace {

namespace fs = std::filesystem;

// 10,000 cells of 20 bytes per row, as the builder's point buffer; 5369 rows
// make just over 1 GiB.
constexpr int32_t cWidth = 10000;
constexpr int32_t cCell = 20;
constexpr int32_t cRows = 5369;

struct TBigFile {
  fs::path Path;
  std::unique_ptr<TArrayHardLine> Array;
  TBigFile() {
    Path = fs::temp_directory_path() / ("~arraybench_" + std::to_string(getpid()) + ".tmp");
    Array = std::make_unique<TArrayHardLine>();
    Array->CreateArray(Path, cWidth, cRows, cCell);
    if (Array->ErrorCode() != 0)
      return;
    for (int32_t r = 0; r < cRows; ++r) {
      uint8_t *row = Array->GetScanLine(r);
      for (int32_t i = 0; i < cWidth * cCell; i += 8) {
        uint64_t v = uint64_t(r) * 1000003u + uint64_t(i);
        std::memcpy(row + i, &v, 8);
      }
    }
  }
  ~TBigFile() {
    Array.reset();
    std::error_code ec;
    fs::remove(Path, ec);
  }
};

TBigFile &BigFile() {
  static TBigFile f;
  return f;
}

uint64_t SumRow(const uint8_t *aRow, size_t aBytes) {
  uint64_t s = 0;
  for (size_t i = 0; i < aBytes; i += 8) {
    uint64_t v;
    std::memcpy(&v, aRow + i, 8);
    s += v;
  }
  return s;
}

void BM_MappedRowWalk(benchmark::State &state) {
  TBigFile &f = BigFile();
  if (f.Array->ErrorCode() != 0) {
    state.SkipWithError("could not create the array file");
    return;
  }
  const size_t line = size_t(cWidth) * cCell;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int32_t r = 0; r < cRows; ++r)
      sum += SumRow(f.Array->GetScanLine(r), line);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * cRows * int64_t(line));
}
BENCHMARK(BM_MappedRowWalk)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same walk reopening the file first, so every page is faulted in anew
// from the page cache.
void BM_MappedRowWalkFreshMapping(benchmark::State &state) {
  TBigFile &f = BigFile();
  if (f.Array->ErrorCode() != 0) {
    state.SkipWithError("could not create the array file");
    return;
  }
  const size_t line = size_t(cWidth) * cCell;
  TArrayHardLine a;
  for (auto _ : state) {
    a.OpenHardArray(f.Path, cWidth, cRows, cCell);
    uint64_t sum = 0;
    for (int32_t r = 0; r < cRows; ++r)
      sum += SumRow(a.GetScanLine(r), line);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * cRows * int64_t(line));
}
BENCHMARK(BM_MappedRowWalkFreshMapping)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Growing a mapped buffer row by row, as the builder fills it with points.
void BM_MappedAppendRows(benchmark::State &state) {
  const fs::path path =
      fs::temp_directory_path() / ("~arraybench_grow_" + std::to_string(getpid()) + ".tmp");
  const int32_t rows = int32_t(state.range(0));
  const size_t line = size_t(cWidth) * cCell;
  for (auto _ : state) {
    TArrayHardLine a;
    a.CreateArray(path, cWidth, 1, cCell);
    for (int32_t r = 1; r < rows; ++r) {
      uint8_t *row = a.NewScanLine();
      if (!row) {
        state.SkipWithError("NewScanLine failed");
        break;
      }
      std::memset(row, r & 0xff, line);
    }
  }
  std::error_code ec;
  fs::remove(path, ec);
  state.SetBytesProcessed(int64_t(state.iterations()) * (rows - 1) * int64_t(line));
}
BENCHMARK(BM_MappedAppendRows)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
