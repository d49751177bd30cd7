// Image export of a 12,000 x 10,000 cell ortho (120 million pixels) whose
// rasters live in mapped files, with grid, labels and logo, to JPEG, TIFF
// and BMP. Besides the time it reports the peak anonymous memory of the
// process during the export above what it held before (PeakAnonMB: what the
// exporter itself allocates; the mapped raster's pages are file pages and
// not counted there), the process's peak resident size (PeakRssMB, the
// mapped raster's pages included) and the size of the colour raster.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ortho/QsOrthoExporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 12000;
constexpr int32_t kHeight = 10000;

// A field of /proc/self/status in kB.
int64_t StatusKb(const char *aField) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(aField) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0)
      return std::stoll(line.substr(key.size()));
  return 0;
}

struct TBench {
  fs::path Dir;
  TQsOrtho Ortho;
  TBench() {
    Dir = fs::temp_directory_path() / ("~orthoexportbench_" + std::to_string(getpid()));
    fs::create_directories(Dir);
    Ortho.SetTempDir(Dir);
    Ortho.SetOnCheckMem([](int32_t, int32_t, bool &aMem) { aMem = false; });
    RQsOrthoHeader h;
    h.Width = kWidth;
    h.Height = kHeight;
    h.Scale = 100;
    h.FileAccuracy = 10000;
    h.Range = TRect{500000, 700000 + kHeight - 1, 500000 + kWidth - 1, 700000};
    ClearViewerTransformMatrix(h.Matrix);
    Ortho.CreateOrtho(h, false);
    for (int32_t r = 0; r < kHeight; ++r) {
      auto *row = reinterpret_cast<uint32_t *>(Ortho.ValueI()->GetScanLine(r));
      for (int32_t c = 0; c < kWidth; ++c)
        row[c] = (c * 7 + r) % 97 == 0 ? 0 : uint32_t(c & 255) | uint32_t(r & 255) << 8 | uint32_t((c + r) & 255) << 16 | 10u << 24;
    }
  }
  ~TBench() {
    Ortho.Clear();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

TBench &Bench() {
  static TBench b;
  return b;
}

void Export(benchmark::State &state, const char *aExt) {
  TBench &b = Bench();
  TQsOrthoExporter ex;
  ex.SetOrtho(&b.Ortho);
  ex.SetGridSave(true);
  ex.SetGridLabelSave(true);
  ex.SetGridStep(5.0);
  ex.SetPlaceLogo(true);
  const fs::path file = b.Dir / (std::string("export.") + aExt);
  int64_t peakAnon = 0;
  for (auto _ : state) {
    const int64_t base = StatusKb("RssAnon");
    std::atomic<bool> done{false};
    std::atomic<int64_t> peak{base};
    std::thread watch([&] {
      while (!done) {
        peak = std::max<int64_t>(peak, StatusKb("RssAnon"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    ex.ExportToImage(file);
    done = true;
    watch.join();
    peakAnon = std::max<int64_t>(peakAnon, peak - base);
    if (ex.ErrorCode() != 0)
      state.SkipWithError(("export failed: " + std::to_string(ex.ErrorCode())).c_str());
  }
  state.counters["PeakAnonMB"] = double(peakAnon) / 1024.0;
  state.counters["PeakRssMB"] = double(StatusKb("VmHWM")) / 1024.0;
  state.counters["RasterMB"] = double(kWidth) * kHeight * 4 / (1024.0 * 1024.0);
  std::error_code ec;
  state.counters["FileMB"] = double(fs::file_size(file, ec)) / (1024.0 * 1024.0);
  fs::remove(file, ec);
}

void BM_ExportJpeg(benchmark::State &state) { Export(state, "jpg"); }
void BM_ExportTiff(benchmark::State &state) { Export(state, "tif"); }
void BM_ExportBmp(benchmark::State &state) { Export(state, "bmp"); }

} // namespace

BENCHMARK(BM_ExportJpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportTiff)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportBmp)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
