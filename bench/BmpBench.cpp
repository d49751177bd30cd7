// Writing very large rasters: a 20,000 x 20,000 24-bit BMP through the mapped
// raster, and JPEG encoding of a 6,000 x 4,000 photograph-sized image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "foundation/vrxBMP.h"
#include "foundation/vrxImageParser.h"

namespace {

std::filesystem::path BenchFile(const char *aName) {
  return std::filesystem::temp_directory_path() / aName;
}

void BM_MappedBmpWrite24(benchmark::State &state) {
  // Argument 20000 makes 20,000 x 20,000 pixels at 3 bytes each, 1.2e9 bytes per pass.
  const int32_t side = int32_t(state.range(0));
  const auto file = BenchFile("cvx_bench_mapped.bmp");
  for (auto _ : state) {
    TBMPHardLine bmp;
    bmp.CreateBMP(file, side, side, 1000, 24);
    if (bmp.ErrorCode() != 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    for (int32_t y = 0; y < side; ++y) {
      uint8_t *row = bmp.GetScanLine(y);
      for (int32_t x = 0; x < side; ++x) {
        // The casts to uint8_t wrap x, y and x ^ y modulo 256.
        row[3 * x] = uint8_t(x);
        row[3 * x + 1] = uint8_t(y);
        row[3 * x + 2] = uint8_t(x ^ y);
      }
    }
    // Closing inside the loop finishes each file before the next iteration creates it again under
    // the same name.
    bmp.Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * side * int64_t(side) * 3);
  std::filesystem::remove(file);
}
// One iteration, because a single pass already writes about 1.2 GB.
BENCHMARK(BM_MappedBmpWrite24)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Saving a memory raster into a mapped file (the ortho export path).
void BM_SaveBmpFile24(benchmark::State &state) {
  const int32_t side = int32_t(state.range(0));
  TBMPMem img;
  // The raster is made and filled once before the loop, so only SaveBMPFile is timed.
  img.CreateBMP("", side, side, 1000, 24);
  img.FillImage(0x80);
  const auto file = BenchFile("cvx_bench_saved.bmp");
  for (auto _ : state) {
    img.SaveBMPFile(file);
    if (img.ErrorCode() != 0)
      state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * side * int64_t(side) * 3);
  std::filesystem::remove(file);
}
BENCHMARK(BM_SaveBmpFile24)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The test image mixes gradients with a (x * y) >> 9 pattern, whose largest product, 5999 * 3999,
// still fits in an int.
void BM_JpegEncode(benchmark::State &state) {
  TBMPMem img;
  img.CreateBMP("", 6000, 4000, 0, 24);
  for (int32_t y = 0; y < 4000; ++y) {
    uint8_t *row = img.GetScanLine(y);
    for (int32_t x = 0; x < 6000; ++x) {
      row[3 * x] = uint8_t(x / 7 + y / 5);
      row[3 * x + 1] = uint8_t((x * y) >> 9);
      row[3 * x + 2] = uint8_t(y / 3);
    }
  }
  TImageParser parser;
  parser.SetImage(&img);
  const auto file = BenchFile("cvx_bench.jpg");
  for (auto _ : state) {
    // Every iteration overwrites the same output file.
    parser.SaveImage(file);
    if (parser.ErrorCode() != 0)
      state.SkipWithError("encode failed");
  }
  // Each iteration counts 6000 * 4000 * 3 / 1e6 = 72 MB of pixels, not the size of the encoded
  // file.
  state.counters["MB/s(pixels)"] =
      benchmark::Counter(6000.0 * 4000 * 3 / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove(file);
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
