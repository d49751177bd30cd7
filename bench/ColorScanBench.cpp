// Colouring a scan from photographs: a 10,000,000-point wall (made by the
// project's own catalog builder) coloured from eight 24-megapixel JPEG image
// projects, the whole command as the points page runs it (reading the
// photographs, choosing each point's photograph, taking the pixels, the
// modifying visit that dumps for undo); beside it, decoding the same eight
// photographs with libjpeg alone, the floor of any colouring from them.
// Run by hand: build/bench/bench_ColorScanBench
// The catalog and the image projects are made once into the temporary
// folder and reused.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCatalogs.h"
#include "foundation/QsPSettings.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"
#include "platform/Jpeg.h"
#include "points/QsColorScanCreator.h"
#include "points/QsHistory.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kW = 6000, kH = 4000;  // 24 megapixels
constexpr double kFocus = 10000;         // pixels: 12 m x 8 m of wall at 20 m

fs::path Folder() { return benchcat::Folder("cvx_colorscan_bench"); }

// 4000 x 2500 points: 40 m x 25 m, one point per square centimetre.
fs::path Wall() { return benchcat::MakeWall(Folder(), "wall10m.qpf", 4000, 2500); }

// Eight level cameras 20 m in front of the wall, four along it at two heights.
std::vector<std::string> Projects() {
  std::vector<std::string> entries;
  for (int i = 0; i < 8; ++i) {
    const fs::path dir = Folder() / ("photo" + std::to_string(i));
    const double x = 5 + 10 * (i % 4), z = i < 4 ? 6.5 : 18.5;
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

  explicit TEngine(const fs::path &aCatalog) {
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
    const int32_t n = Keeper.AddCatalog(aCatalog.string(), true);
    Keeper.Catalog(n)->Open(false);
    if (Keeper.Catalog(n)->ErrorCode() != 0)
      std::abort();
  }
};

void BM_ColourScanFromPhotos(benchmark::State &state) {
  const std::vector<std::string> projects = Projects();
  TEngine e(Wall());
  TQsColorScanCreator &c = e.Tools.ColorScanCreator();
  c.ImageList() = projects;
  c.SetPhotoFromScaner(true);
  c.SetViewScanNumber(-1);
  for (auto _ : state) {
    e.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    c.Run();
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

BENCHMARK(BM_ColourScanFromPhotos)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeThePhotosOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
