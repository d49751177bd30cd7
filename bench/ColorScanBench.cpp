// Colouring a scan from photographs: a 10,400,000-point wall (made by the
// project's own catalog builder, one point per square centimetre) coloured
// from three 27-megapixel JPEG image projects, the whole command as the
// points page runs it on the wall's own tab (reading the photographs, the
// photographs' depth maps from every open scan, among them a second scan of
// pillars standing in front of the wall, choosing each point's photograph,
// taking the pixels, the modifying visit that dumps for undo); beside it,
// decoding the same three photographs with libjpeg alone, the floor of any
// colouring from them.
// Run by hand: build/bench/bench_ColorScanBench
// The catalogs and the image projects are made once into the temporary
// folder and reused.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchCatalogs.h"
#include "foundation/QsPSettings.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"
#include "platform/Jpeg.h"
#include "platform/Parallel.h"
#include "points/QsColorScanCreator.h"
#include "points/QsHistory.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kW = 6000, kH = 4500; // 27 megapixels
constexpr double kFocus = 5000;         // pixels: 24 m x 18 m of wall at 20 m

fs::path Folder() { return benchcat::Folder("cvx_colorscan_bench27"); }

// 4000 x 2600 points: 40 m x 26 m, one point per square centimetre.
fs::path Wall() { return benchcat::MakeWall(Folder(), "wall10m4.qpf", 4000, 2600); }

// Four square pillars, 40 cm a side and 6 m high, 2 m in front of the wall,
// scanned at 1 cm: a second open scan that hides parts of the wall from the
// photographs.
fs::path Pillars() {
  return benchcat::MakeCatalog(Folder(), "pillars.qpf", [](TQsPointsCatalogConverter &c) {
    for (int k = 0; k < 4; ++k) {
      const double x0 = 6 + 9.5 * k, y0 = -0.4;
      for (int h = 0; h < 600; ++h) {
        const double z = 0.005 + 0.01 * h;
        for (int a = 0; a < 40; ++a) {
          const double t = 0.005 + 0.01 * a;
          c.AddPoint(uint32_t((a * 11 + h * 7) % 100000), -1, false, x0 + t, y0, z);
          c.AddPoint(uint32_t((a * 11 + h * 7) % 100000), -1, false, x0 + t, y0 - 0.4, z);
          c.AddPoint(uint32_t((a * 11 + h * 7) % 100000), -1, false, x0, y0 - t, z);
          c.AddPoint(uint32_t((a * 11 + h * 7) % 100000), -1, false, x0 + 0.4, y0 - t, z);
        }
      }
    }
  });
}

// Three level cameras 20 m in front of the wall, along it.
std::vector<std::string> Projects() {
  std::vector<std::string> entries;
  for (int i = 0; i < 3; ++i) {
    const fs::path dir = Folder() / ("photo" + std::to_string(i));
    const double x = 7 + 13 * i, z = 13;
    entries.push_back(dir.string() + "/=Image0.jpg");
    if (fs::exists(dir / "Calibr" / "OEI.txt"))
      continue;
    fs::create_directories(dir / "Image");
    fs::create_directories(dir / "Calibr");
    // Textured content, so the files are as heavy to decode as photographs.
    std::vector<uint8_t> row(size_t(kW) * 3);
    platform::EncodeJpeg(dir / "Image" / "Image0.jpg", kW, kH, platform::TJpegPixels::BGR, 92,
                         [&](int32_t r) {
                           for (int32_t c = 0; c < kW; ++c) {
                             const uint32_t h = uint32_t(c * 2654435761u) ^ uint32_t(r * 40503u);
                             row[size_t(c) * 3] = uint8_t(128 + 60 * std::sin(c * 0.01) + (h & 15));
                             row[size_t(c) * 3 + 1] = uint8_t(128 + 60 * std::sin(r * 0.013) + ((h >> 4) & 15));
                             row[size_t(c) * 3 + 2] = uint8_t(100 + (((c / 64) + (r / 64)) % 2) * 80 + ((h >> 8) & 15));
                           }
                           return row.data();
                         });
    TKvImage image;
    image.SetWidth(kW);
    image.SetHeight(kH);
    image.SetResolution(1000);
    TOrientationElements el;
    el.SetElements(x, -18.0, z, 0, 0, 0, kFocus, 0, 0);
    TBasePoints base;
    TOrientationElementsInfo info;
    info.SetFileName((dir / "Calibr" / "OEI.txt").string());
    info.SetImage(&image);
    info.SetElements(&el);
    info.SetBasePoints(&base);
    info.WriteInfo();
  }
  return entries;
}

struct TEngine {
  TQsPSettings Settings;
  TScanPointsCatalogKeeper Keeper;
  TQsObjectKeeper Objects;
  TQsHistory History;
  TQsScanPointsProcessor Processor;
  TQsTools Tools{&Keeper, &Objects, &Settings};

  explicit TEngine(const std::vector<fs::path> &aCatalogs) {
    const fs::path tmp = Folder() / "work";
    fs::create_directories(tmp);
    Settings.SetTempDir(tmp);
    Keeper.SetTempDir(tmp.string() + "/");
    History.SetPointsCatalog(&Keeper);
    History.SetTempDir(tmp.string());
    History.SetHistoryLimitSize(int64_t(64) << 30);
    Processor.SetPointsCatalogs(&Keeper);
    TQsCubesSelector &sel = Processor.CubesSelector();
    sel.SetPointsCatalogs(&Keeper);
    sel.SetLimitBox(Objects.LimitBox());
    sel.SetSelectRegion(Objects.SelectRegion());
    Processor.SetCubesDumper(&History.CubeDumper());
    Processor.SetOnHistoryAddScan([this](int32_t s) { History.AddScan(s); });
    Processor.SetOnHistoryAddScanCube([this](int32_t c, TQsPointCatalogFlag f) { History.AddScanCube(c, f); });
    Tools.SetScanPointsProcessor(&Processor);
    Tools.SetOnHistoryActionEnd([this] { History.EndAction(); });
    Tools.ColorScanCreator().SetTempDir(tmp);
    for (const fs::path &f : aCatalogs) {
      const int32_t n = Keeper.AddCatalog(f.string(), true);
      Keeper.Catalog(n)->Open(false);
      if (Keeper.Catalog(n)->ErrorCode() != 0)
        std::abort();
    }
  }
};

// Arg: worker threads of the parallel loops (0: every usable core, 1: the
// caller alone). Counters: milliseconds of each step, summed over the runs.
void BM_ColourScanFromPhotos(benchmark::State &state) {
  const std::vector<std::string> projects = Projects();
  TEngine e({Wall(), Pillars()});
  TQsColorScanCreator &c = e.Tools.ColorScanCreator();
  c.ImageList() = projects;
  c.SetPhotoFromScaner(true);
  // The wall's own tab: only the wall is coloured, the pillars hide.
  c.SetViewScanNumber(0);
  platform::SetParallelThreads(int32_t(state.range(0)));
  std::map<int32_t, double> steps;
  int32_t step = 0;
  auto mark = std::chrono::steady_clock::now();
  auto lap = [&](int32_t aNext) {
    const auto now = std::chrono::steady_clock::now();
    if (step != 0)
      steps[step] += std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    step = aNext;
  };
  c.SetOnProcStart([&](int32_t aCode) { lap(aCode); });
  for (auto _ : state) {
    e.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    lap(0);
    c.Run();
    lap(0);
    if (c.ErrorCode() != 0)
      state.SkipWithError("the colouring failed");
    state.PauseTiming();
    e.History.ApplyAction(e.History.ActionCount() - 1);
    state.ResumeTiming();
  }
  state.counters["points"] = double(c.Coloured() + c.Unseen());
  state.counters["coloured"] = double(c.Coloured());
  state.counters["points/s"] =
      benchmark::Counter(double(c.Coloured() + c.Unseen()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peakMB"] = benchcat::PeakMB();
  // 30316 reading the photographs, 30305 depth maps, 30311 choosing, 30314
  // taking the pixels, 30313 the colouring visit.
  for (const auto &[code, ms] : steps)
    state.counters["ms" + std::to_string(code)] = ms / double(state.iterations());
  platform::SetParallelThreads(0);
}

void BM_DecodeThePhotosOnly(benchmark::State &state) {
  const std::vector<std::string> projects = Projects();
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    for (const std::string &p : projects) {
      const fs::path file = fs::path(p.substr(0, p.find('='))) / "Image" / "Image0.jpg";
      const bool ok = platform::DecodeJpeg(
          file,
          [&](int32_t w, int32_t h, platform::TJpegPixels) {
            pixels.resize(size_t(w) * size_t(h) * 3);
            return true;
          },
          [&](int32_t r) { return pixels.data() + size_t(r) * kW * 3; });
      if (!ok)
        state.SkipWithError("decoding failed");
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}

} // namespace

BENCHMARK(BM_DecodeThePhotosOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColourScanFromPhotos)->Arg(0)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
