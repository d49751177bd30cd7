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
#include "BenchOpenScan.h"
#include "foundation/QsPSettings.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoRollCreator.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsToolsTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 7071; // 7071 x 7071 = 50,000,000 points

fs::path Folder() { return benchcat::Folder("cvx_ortho_bench"); }

fs::path Wall() { return benchcat::MakeWall(Folder(), "wall50m.qpf", kSide, kSide); }

// One catalog open, limited to its own range.
struct TEngine : benchcat::TOpenScan {
  explicit TEngine(const fs::path &aCatalog) : TOpenScan(aCatalog, Folder() / "work") {
    Objects.LimitBox()->SetRange(Keeper.Range());
    Objects.LimitBox()->SetVisible(true);
  }
};

TEngine &Engine() {
  static TEngine e(Wall());
  return e;
}

// A creator drawing the engine's scans into the ortho.
void Wire(TQsOrthoCreator &c, TQsOrtho &ortho, TEngine &e) {
  ortho.SetTempDir(Folder() / "work");
  c.SetOrtho(&ortho);
  c.SetPointsCatalogs(&e.Keeper);
  c.SetScanPointsProcessor(&e.Processor);
}

// aMode: 0 mapped rasters, 1 in memory, 2 in memory with the 5 cm pre-pass.
void BM_CreateOrtho(benchmark::State &state) {
  TEngine &e = Engine();
  const int mode = int(state.range(0));
  TQsOrtho ortho;
  TQsOrthoCreator c;
  Wire(c, ortho, e);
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
// An unrolled tunnel wall of 10.8 million points (radius 2.75 m, rays
// every 0.8 mrad) with a wire mesh 30 cm in front of part of it, on 1 cm
// cells: without and with the 5 cm pre-pass that keeps the wall behind the
// mesh out.
void BM_UnrollTunnel(benchmark::State &state) {
  static const fs::path file = benchcat::MakeCatalog(Folder(), "tunnel11m.qpf", [](TQsPointsCatalogConverter &c) {
    for (double phi = -0.35; phi <= M_PI + 0.35; phi += 0.0008)
      for (double a = -0.9; a <= 0.9; a += 0.0008) {
        const double r = 2.75 / std::cos(a);
        c.AddPoint(uint32_t(52000 - 9000 * std::fabs(a)), -1, false, 40 + r * std::sin(a),
                   12.25 + r * std::cos(a) * std::cos(phi), -0.4 + r * std::cos(a) * std::sin(phi));
      }
    for (double phi = 0.8; phi <= 2.2; phi += 0.03 / 2.45)
      for (double x = -0.6; x <= 0.6; x += 0.03)
        c.AddPoint(61000, -1, false, 40 + x, 12.25 + 2.45 * std::cos(phi), -0.4 + 2.45 * std::sin(phi));
  });
  static TEngine e(file);
  TQsMarkCatalog marks;
  for (int k = 0; k < 14; ++k) {
    const double phi = -0.2 + (M_PI + 0.4) * k / 13;
    RQsMark3D m;
    m.X = 40, m.Y = 12.25 + 2.75 * std::cos(phi), m.Z = -0.4 + 2.75 * std::sin(phi);
    m.ID = k + 1;
    m.UseMark = true;
    marks.AddMark(m);
  }
  TQsOrtho ortho;
  TQsOrthoRollCreatorExt c;
  Wire(c, ortho, e);
  c.SetMarkCatalog(&marks);
  c.AnalizePoints();
  c.CalculatePreParams();
  c.SetUseActualScale(state.range(0) == 1);
  c.SetActualScale(0.05);
  for (auto _ : state) {
    c.CreateOrtho(0.01, -1);
    if (c.ErrorCode() != 0 || e.Processor.ErrorCode() != 0)
      state.SkipWithError("creation failed");
  }
  state.counters["cells"] = double(int64_t(ortho.Width()) * ortho.Height());
  state.counters["points/s"] = benchmark::Counter(double(e.Points), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(state.range(0) == 1 ? "with pre-pass" : "plain");
}
BENCHMARK(BM_UnrollTunnel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_CreateOrtho)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// A survey site as one scanner samples it from its own frame: rays on an
// azimuth x elevation grid (0.36 x 0.14 degrees, 1000 x 500 rays) to the
// ground 1.6 m below the scanner, gently rolling, and to six sheds with flat
// roofs 2 to 8 m above the scanner; the range with 5 mm noise, points within
// a 600 x 266 m site: about 500,000 points. A plan ortho of 2 cm cells is
// 30,000 x 13,300 cells, 3.2 GB of rasters.
fs::path Site() {
  return benchcat::MakeCatalog(Folder(), "site600m.qpf", [](TQsPointsCatalogConverter &c) {
    struct RShed {
      double X0, X1, Y0, Y1, Roof;
    } sheds[] = {{20, 45, -30, -8, 2},  {-80, -40, 10, 40, 4},  {120, 160, -60, -20, 8},
                 {-200, -150, -90, -50, 6}, {230, 280, 40, 100, 5}, {-270, -240, 60, 110, 3}};
    uint64_t seed = 12345;
    auto noise = [&seed] {
      // Sum of uniforms: close enough to a normal spread for a benchmark.
      double s = 0;
      for (int i = 0; i < 4; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        s += double(seed >> 11) / double(1ull << 53) - 0.5;
      }
      return s * 0.005 * std::sqrt(3.0);
    };
    for (int a = 0; a < 1000; ++a)
      for (int e = 0; e < 500; ++e) {
        const double az = a * 2 * M_PI / 1000, el = -(0.3 + e * 0.14) * M_PI / 180;
        const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
        double range = -1.6 / dz;
        const double gx = range * dx;
        range = -(1.6 - 0.4 * std::sin(gx / 40)) / dz;
        uint32_t intensity = 30000 + uint32_t(a * 37 % 20000);
        for (const RShed &s : sheds) {
          // The wall that faces the scanner, below the roof.
          const double tx = (std::fabs(dx) > 1e-12) ? ((dx > 0 ? s.X0 : s.X1) / dx) : 1e30;
          const double ty = (std::fabs(dy) > 1e-12) ? ((dy > 0 ? s.Y0 : s.Y1) / dy) : 1e30;
          for (double t : {tx, ty}) {
            if (!(t > 0 && t < range))
              continue;
            const double x = t * dx, y = t * dy, z = t * dz;
            if (x >= s.X0 - 1e-9 && x <= s.X1 + 1e-9 && y >= s.Y0 - 1e-9 && y <= s.Y1 + 1e-9 && z <= s.Roof) {
              range = t;
              intensity = 60000;
            }
          }
        }
        const double r = range + noise();
        const double x = r * dx, y = r * dy, z = r * dz;
        if (std::fabs(x) > 300 || std::fabs(y) > 133)
          continue;
        c.AddPoint(intensity, -1, false, x, y, z);
      }
    // The roofs, out of the ground scanner's sight, as a scan from the
    // site's mast adds them.
    for (const RShed &s : sheds)
      for (double x = s.X0; x <= s.X1; x += 0.05)
        for (double y = s.Y0; y <= s.Y1; y += 0.5)
          c.AddPoint(50000, -1, false, x + noise(), y + noise(), s.Roof + noise());
  });
}

// A plan ortho of the site at 2 cm: aMode 0 keeps the rasters in memory up
// to 1,000,000,000 bytes (above that in mapped files, whatever the memory),
// 1 within the ortho catalog's budget (half the physical memory).
void BM_PlanOrthoOfASite(benchmark::State &state) {
  const int mode = int(state.range(0));
  TEngine e(Site());
  TQsOrtho ortho;
  TQsOrthoCreator c;
  Wire(c, ortho, e);
  c.SetPlatform(1);
  if (mode == 0)
    c.SetMemoryBudget(1000000000);
  const TQsViewerTransformMatrix plan{{1, 0, 0, 0, 0, -1, 0, 1, 0}};
  c.SetViewerTransformMatrix(plan);
  int64_t cells = 0;
  bool memory = false;
  for (auto _ : state) {
    c.CreateOrtho(0.02, -1);
    if (c.ErrorCode() != 0 || e.Processor.ErrorCode() != 0)
      state.SkipWithError("creation failed");
    cells = int64_t(ortho.Width()) * ortho.Height();
    memory = ortho.ValueI() && ortho.ValueI()->MemArray();
    ortho.Clear();
  }
  state.counters["cells"] = double(cells);
  state.counters["points"] = double(e.Points);
  state.counters["peakMB"] = benchcat::PeakMB();
  state.SetLabel(memory ? "rasters in memory" : "rasters in mapped files");
}
BENCHMARK(BM_PlanOrthoOfASite)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
