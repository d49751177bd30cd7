// The photo cloud's own hot paths: the key files written for every photo
// (tens of thousands of features of 128 values each) and the photo decoding
// behind every texture of a posed photo.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "cloud/CloudTextures.h"
#include "cloud/QsClTypes.h"
#include "platform/Jpeg.h"

namespace fs = std::filesystem;

namespace {

// Times three hot paths on synthetic input: turning a feature catalog into key-file text, decoding
// a generated JPEG into texture pixels, and decoding an in-memory run-length TGA. Each benchmark
// builds its input before the timed loop, so only the conversion or decoding is measured. The JPEG
// is written once per process and then reused by its path. Rates come from per-iteration counters
// for features, bytes or megapixels.
void BM_KeyFileText(benchmark::State &aState) {
  TQsClFeatureCatalog c;
  // A fixed seed gives the same catalog on every run, so every iteration yields text of the same
  // size and the byte total can be last size times iterations.
  std::mt19937 rnd(1);
  std::uniform_int_distribution<int> value(0, 160);
  std::uniform_real_distribution<double> pos(0, 3200);
  for (int64_t i = 0; i < aState.range(0); ++i) {
    RPicPointRec f;
    f.x = pos(rnd);
    f.z = pos(rnd);
    // With pos in 0..3200, scale falls in 1..33 and orientation in -1.6..1.6.
    f.s = 1 + pos(rnd) / 100;
    f.o = pos(rnd) / 1000 - 1.6;
    for (double &d : f.d)
      d = value(rnd);
    c.AddFeature(f);
  }
  size_t bytes = 0;
  for (auto _ : aState) {
    const std::string text = QsKeyFileText(c);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  aState.SetBytesProcessed(int64_t(bytes) * aState.iterations());
  aState.counters["features/s"] = benchmark::Counter(double(aState.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KeyFileText)->Arg(20000)->Unit(benchmark::kMillisecond);

// A 24-megapixel photograph (6000 x 4000) of noise over gradients.
const std::string &BigJpeg() {
  // Generated on the first call only; later calls return the cached path, and the file is left in
  // the temporary folder.
  static std::string file;
  if (file.empty()) {
    file = (fs::temp_directory_path() / "cvx_cloud_bench_24mp.jpg").string();
    const int32_t w = 6000, h = 4000;
    std::vector<uint8_t> row(size_t(w) * 3);
    std::mt19937 rnd(2);
    platform::EncodeJpeg(file, w, h, platform::TJpegPixels::BGR, 90, [&](int32_t r) -> const uint8_t * {
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          row[size_t(3 * x + k)] = uint8_t((x * (k + 1) / 30 + r / 20 + int(rnd() % 24)) & 0xFF);
      return row.data();
    });
  }
  return file;
}

void BM_DecodeTextureJPG24MP(benchmark::State &aState) {
  const std::string &file = BigJpeg();
  for (auto _ : aState) {
    RTexturePixels p;
    RTextureFailure f;
    if (!DecodeTextureJPG(file, false, p, f))
      aState.SkipWithError(f.Text.c_str());
    benchmark::DoNotOptimize(p.Data.data());
  }
  aState.counters["MP/s"] = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeTextureJPG24MP)->Unit(benchmark::kMillisecond);

void BM_DecodeTGARle12MP(benchmark::State &aState) {
  const int w = 4000, h = 3000;
  // Width and height are stored low byte first: 4000 becomes 160, 15.
  std::vector<uint8_t> data = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 24, 0};
  std::mt19937 rnd(3);
  for (int64_t left = int64_t(w) * h; left > 0;) {
    // Each packet covers 1..128 pixels, cut to what is left, so the packets cover exactly w*h
    // pixels.
    const int n = int(std::min<int64_t>(left, 1 + rnd() % 128));
    if (rnd() % 2) {
      // Run packet: 127+n sets the high bit with n-1 in the low seven bits (n=128 gives 255), then
      // one three-byte pixel stands for all n.
      data.push_back(uint8_t(127 + n));
      data.insert(data.end(), {uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd())});
    } else {
      // Raw packet: n-1 without the high bit, followed by n literal three-byte pixels.
      data.push_back(uint8_t(n - 1));
      for (int i = 0; i < 3 * n; ++i)
        data.push_back(uint8_t(rnd()));
    }
    left -= n;
  }
  for (auto _ : aState) {
    RTexturePixels p;
    RTextureFailure f;
    DecodeTGAData("bench.tga", data.data(), data.size(), false, p, f);
    benchmark::DoNotOptimize(p.Data.data());
  }
  aState.counters["MP/s"] = benchmark::Counter(12.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeTGARle12MP)->Unit(benchmark::kMillisecond);

} // namespace
