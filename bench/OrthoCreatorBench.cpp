// The plane ortho creator over a 50-million-point catalog made by the
// project's own catalog builder (a wall 70.7 m wide and high, one point per
// square centimetre, slightly bumpy): a front-view ortho of 1.4 cm cells,
// about 25 million cells, with the rasters in memory and in mapped files,
// and with the coarse pre-pass. Reports points per second and the process's
// peak resident memory.
// Run by hand: build/bench/bench_OrthoCreatorBench
// The catalog is made once into the temporary folder and reused.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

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

// Side by side with the peer's rasterisation of the same 10-million-point
// text file at the same cell size (the peer from scripts/bench-peers; it
// needs DISPLAY set to an X server): our import into a catalog plus a plan
// ortho against the peer's load plus rasterisation, and our ortho step
// alone against the peer's rasterisation less its plain load.
// Run: DISPLAY=:N build/bench/bench_OrthoCreatorBench --benchmark_filter=VsPeer
constexpr double kPeerCell = 0.02;
constexpr const char *kPeer = "CloudCompare";

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs the peer with aArgs (no shell), its output to /dev/null; the wall
// time in seconds, or -1 when it could not run or failed.
double RunPeer(const std::vector<std::string> &aArgs) {
  std::vector<char *> argv;
  std::vector<std::string> all{kPeer};
  all.insert(all.end(), aArgs.begin(), aArgs.end());
  for (std::string &a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, kPeer, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = std::chrono::steady_clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(t0, t1) : -1;
}

void BM_ImportAndPlanOrthoVsPeer(benchmark::State &state) {
  const fs::path folder = Folder() / "peer";
  fs::create_directories(folder);
  const fs::path text = benchcat::MakeScanText(folder);
  const fs::path catalog = folder / "scan_peer.qpf";
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(catalog, ec);
    // Ours: import, open, plan ortho.
    const auto t0 = std::chrono::steady_clock::now();
    {
      TQsPointsCatalogConverter c;
      c.SetTempDir(folder.string());
      c.SetCatalogFormat(TScanPointsCatalogFormat::pcfXYZI_GS);
      c.SetFileName(catalog.string());
      c.ResetProc();
      c.ReadTextPoints(text.string());
      c.CreateCubes();
      c.CalculateUpLayerNumber();
      c.WriteCatalog();
      c.CatalogArray().Free();
      if (c.ErrorCode() != 0) {
        state.SkipWithError("import failed");
        return;
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    TScanPointsCatalogKeeper keeper;
    TQsObjectKeeper objects;
    TQsScanPointsProcessor processor;
    keeper.SetTempDir(folder.string() + "/");
    processor.SetPointsCatalogs(&keeper);
    processor.CubesSelector().SetPointsCatalogs(&keeper);
    processor.CubesSelector().SetLimitBox(objects.LimitBox());
    const int32_t n = keeper.AddCatalog(catalog.string(), true);
    keeper.Catalog(n)->Open(false);
    objects.LimitBox()->SetRange(keeper.Range());
    objects.LimitBox()->SetVisible(true);
    TQsOrtho ortho;
    ortho.SetTempDir(folder);
    TQsOrthoCreator creator;
    creator.SetOrtho(&ortho);
    creator.SetPointsCatalogs(&keeper);
    creator.SetScanPointsProcessor(&processor);
    // The plan: world X to the right, Y up, looking down.
    TQsViewerTransformMatrix m;
    const double top[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
      m[i] = top[i];
    creator.SetViewerTransformMatrix(m);
    const auto t2 = std::chrono::steady_clock::now();
    creator.CreateOrtho(kPeerCell, -1);
    const auto t3 = std::chrono::steady_clock::now();
    if (creator.ErrorCode() != 0 || processor.ErrorCode() != 0) {
      state.SkipWithError("ortho failed");
      return;
    }
    // The peer: plain load, then load and rasterisation.
    const std::string step = std::to_string(kPeerCell);
    const double load = RunPeer({"-SILENT", "-O", text.string()});
    const double raster = RunPeer({"-SILENT", "-O", text.string(), "-RASTERIZE", "-GRID_STEP", step, "-PROJ", "MIN",
                                   "-OUTPUT_RASTER_RGB"});
    if (load < 0 || raster < 0) {
      state.SkipWithError("the peer did not run (installed by scripts/bench-peers; DISPLAY set?)");
      return;
    }
    const double ourImport = Seconds(t0, t1), ourOpen = Seconds(t1, t2), ourOrtho = Seconds(t2, t3);
    const double ourTotal = Seconds(t0, t3);
    state.counters["our_import_s"] = ourImport;
    state.counters["our_open_s"] = ourOpen;
    state.counters["our_ortho_s"] = ourOrtho;
    state.counters["our_total_s"] = ourTotal;
    state.counters["peer_load_s"] = load;
    state.counters["peer_total_s"] = raster;
    state.counters["peer_raster_s"] = raster - load;
    state.counters["total_x"] = raster / ourTotal;
    state.counters["ortho_x"] = (raster - load) / ourOrtho;
    state.counters["cells"] = double(ortho.Width()) * ortho.Height();
    fs::remove(catalog, ec);
  }
}
BENCHMARK(BM_ImportAndPlanOrthoVsPeer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
