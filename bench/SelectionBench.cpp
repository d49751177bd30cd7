// Cube selection of a point view over a catalog of 100,000 cubes (a 50 x 50 x
// 40 grid of 1-unit cubes): projecting every cube's 8 corners with the view's
// camera and choosing the detail level. Run by hand:
// build/bench/bench_SelectionBench
// The catalog is written sparse into the temporary folder and removed.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "../tests/scans/CatalogFixture.cpp"
#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "points/QsViewerTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

namespace fs = std::filesystem;

// Builds the 100,000-cube catalog file once, opens it through keeper and removes it again on
// destruction; settings and objects are handed to each selector as they stand.
struct World {
  fs::path path = fs::temp_directory_path() / "cvx_selection_bench.qpf";
  TScanPointsCatalogKeeper keeper;
  TQsPSettings settings;
  TQsObjectKeeper objects;
  World() {
    fixture::TScan s;
    s.LayerCount = 1;
    // Each cube spans 10000 of these integer steps, so 0 to 500000 holds 50 cubes in x and y, and
    // 0 to 400000 holds 40 in z.
    const int32_t r[6] = {0, 500000, 0, 500000, 0, 400000};
    std::copy(r, r + 6, s.Range);
    for (int z = 0; z < 40; ++z)
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
          fixture::TCube c;
          // Cube x = 3, for example, spans 30000 to 40000 in x, so neighbouring cubes share faces
          // and tile the range without gaps.
          const int32_t b[6] = {x * 10000, x * 10000 + 10000, y * 10000, y * 10000 + 10000, z * 10000, z * 10000 + 10000};
          std::copy(b, b + 6, c.Bounds);
          c.SparseCounts = {1000};
          s.Cubes.push_back(c);
        }
    fixture::WriteScan(path, s);
    keeper.SetTempDir(fs::temp_directory_path().string() + "/");
    // If the catalog fails to open, the program aborts, so no benchmark runs over an empty keeper.
    const int n = keeper.AddCatalog(path.string(), true);
    keeper.Catalog(n)->Open(false);
    if (keeper.Catalog(n)->ErrorCode() != 0)
      std::abort();
    settings.SetViewScan(-1);
    settings.SetViewQuality(1);
  }
  // The catalogs are released before their file is removed; the error_code overload keeps a failed
  // removal from throwing during exit.
  ~World() {
    keeper.DeleteAll();
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// The function-local static builds the world on first use, shares it across all three benchmarks
// and destroys it at program exit.
World &TheWorld() {
  static World w;
  return w;
}

void Run(benchmark::State &aState, bool aPerspective) {
  World &w = TheWorld();
  TQsViewerParams camera;
  camera.SetPanelSize(1280, 1024);
  camera.SetPerspective(aPerspective);
  camera.SetAngles(20, 30, 0);
  camera.SetScale(8);
  camera.SetDistance(120);
  camera.SetCenter({25, 25, 20});
  camera.InitParams();
  TQsPointCatalogSelector selector(&camera);
  selector.SetCatalogs(&w.keeper);
  selector.SetSettings(&w.settings);
  selector.SetObjects(&w.objects);
  selector.Reset();
  for (auto _ : aState) {
    selector.Select(true, false);
    benchmark::DoNotOptimize(selector.Selection()->PointsFound());
  }
  // The cube count comes from the last iteration's selection, and the rate assumes every Select
  // visits all 100,000 cubes.
  aState.counters["cubes"] = selector.Selection()->GetCount(0);
  aState.counters["cubes/s"] = benchmark::Counter(100000.0 * aState.iterations(), benchmark::Counter::kIsRate);
}

void BM_SelectOrtho(benchmark::State &aState) { Run(aState, false); }
void BM_SelectPerspective(benchmark::State &aState) { Run(aState, true); }

// The interactive selection gives up after 5000 cubes in front of the camera.
void BM_SelectInteractive(benchmark::State &aState) {
  World &w = TheWorld();
  TQsViewerParams camera;
  camera.SetPanelSize(1280, 1024);
  camera.SetAngles(20, 30, 0);
  camera.SetScale(8);
  camera.SetCenter({25, 25, 20});
  camera.InitParams();
  TQsPointCatalogSelector selector(&camera);
  selector.SetCatalogs(&w.keeper);
  selector.SetSettings(&w.settings);
  selector.SetObjects(&w.objects);
  for (auto _ : aState) {
    selector.Select(false, true);
    benchmark::DoNotOptimize(selector.Selection()->UpLayer());
  }
}

BENCHMARK(BM_SelectOrtho)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectPerspective)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectInteractive)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main for this program, which runs every benchmark registered above.
BENCHMARK_MAIN();
