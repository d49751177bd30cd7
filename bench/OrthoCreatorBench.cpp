// The plane ortho creator over a 50-million-point catalog made by the
// project's own catalog builder (a wall 70.7 m wide and high, one point per
// square centimetre, slightly bumpy): a front-view ortho of 1.4 cm cells,
// about 25 million cells, with the rasters in memory and in mapped files,
// and with the coarse pre-pass. Reports points per second and the process's
// peak resident memory.
// Run by hand: build/bench/bench_OrthoCreatorBench
// The catalog is made once into the temporary folder and reused.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <filesystem>

#include "BenchCatalogs.h"
#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsToolsTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 7071; // 7071 x 7071 = 50,000,000 points

fs::path Folder() { return benchcat::Folder("cvx_ortho_bench"); }

fs::path Wall() { return benchcat::MakeWall(Folder(), "wall50m.qpf", kSide, kSide); }

struct TEngine {
  TQsPSettings Settings;
  TScanPointsCatalogKeeper Keeper;
  TQsObjectKeeper Objects;
  TQsScanPointsProcessor Processor;
  int64_t Points = 0;

  TEngine() {
    const fs::path tmp = Folder() / "work";
    fs::create_directories(tmp);
    Keeper.SetTempDir(tmp.string() + "/");
    Processor.SetPointsCatalogs(&Keeper);
    Processor.CubesSelector().SetPointsCatalogs(&Keeper);
    Processor.CubesSelector().SetLimitBox(Objects.LimitBox());
    const int32_t n = Keeper.AddCatalog(Wall().string(), true);
    Keeper.Catalog(n)->Open(false);
    if (Keeper.Catalog(n)->ErrorCode() != 0)
      std::abort();
    Points = int64_t(kSide) * kSide;
    Objects.LimitBox()->SetRange(Keeper.Range());
    Objects.LimitBox()->SetVisible(true);
  }
};

TEngine &Engine() {
  static TEngine e;
  return e;
}

// aMode: 0 mapped rasters, 1 in memory, 2 in memory with the 5 cm pre-pass.
void BM_CreateOrtho(benchmark::State &state) {
  TEngine &e = Engine();
  const int mode = int(state.range(0));
  TQsOrtho ortho;
  ortho.SetTempDir(Folder() / "work");
  TQsOrthoCreator c;
  c.SetOrtho(&ortho);
  c.SetPointsCatalogs(&e.Keeper);
  c.SetScanPointsProcessor(&e.Processor);
  c.SetPlatform(mode == 0 ? 0 : 1);
  c.SetUseActualScale(mode == 2);
  c.SetActualScale(0.05);
  int64_t cells = 0;
  for (auto _ : state) {
    c.CreateOrtho(0.014, -1);
    if (c.ErrorCode() != 0 || e.Processor.ErrorCode() != 0)
      state.SkipWithError("creation failed");
    cells = int64_t(ortho.Width()) * ortho.Height();
  }
  state.counters["cells"] = double(cells);
  state.counters["points/s"] = benchmark::Counter(double(e.Points), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peakMB"] = benchcat::PeakMB();
  state.SetLabel(mode == 0 ? "mapped" : mode == 1 ? "memory" : "memory+prepass");
}
BENCHMARK(BM_CreateOrtho)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
