// The loft filter: the noise mask over a 10,000 x 5,000-cell loft, and the
// deletion of the masked points of a 4-million-point scan (visit, delete,
// overview rebuilt, one undo action recorded).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

#include "BenchCatalogs.h"
#include "foundation/QsOSettings.h"
#include "foundation/QsPSettings.h"
#include "points/QsHistory.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "registration/QsLTypes.h"
#include "registration/QsLoftFilter.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

// 10,000 x 5,000 = 50 million cells.
void BM_LoftMask(benchmark::State &state) {
  TQsLoft loft;
  RQsOrthoHeader h;
  h.Width = 10000;
  h.Height = 5000;
  h.Scale = 1592;
  h.FileAccuracy = 1000;
  h.ScanerPos = RPoint3DDbl{0, 0, 0};
  loft.CreateOrtho(h, false);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 2);
  for (int32_t r = 0; r < loft.Height(); ++r) {
    // The rows of both layers are written as 32-bit cells.
    auto *pi = reinterpret_cast<uint32_t *>(loft.ValueI()->GetScanLine(r));
    auto *pz = reinterpret_cast<uint32_t *>(loft.ValueZ()->GetScanLine(r));
    for (int32_t c = 0; c < loft.Width(); ++c) {
      // About one cell in 211 gets intensity 0; the rest are mid grey.
      pi[c] = (c * 7 + r) % 211 == 0 ? 0 : 0x00808080u;
      // Heights run 8000 plus a ramp of 0..1197 that repeats every 400 columns, with noise of
      // sigma 2 and a +3000 spike on about one cell in 997; for example c = 0, r = 0 gives about
      // 11000.
      pz[c] = uint32_t(8000 + 3 * (c % 400) + noise(rng) + ((c * 13 + r * 7) % 997 == 0 ? 3000 : 0));
    }
  }
  TQsLoftFilter f;
  // The filter reaches its loft only through this callback, which captures the local loft by
  // reference.
  f.SetActiveLoftMethod([&] { return &loft; });
  for (auto _ : state) {
    f.Run(true, false);
    // Only one mask cell is read afterwards, which keeps the masking work in use.
    benchmark::DoNotOptimize(f.MaskCell(10, 10));
  }
  state.counters["cells"] = double(int64_t(loft.Width()) * loft.Height());
}
BENCHMARK(BM_LoftMask)->Unit(benchmark::kMillisecond);

// A scanner's sweep of a cylindrical wall 6 m away, 2,000 x 2,000 rays, with
// one ray in 500 returning from mid-air.
fs::path ScannedWall() {
  // 2,000 x 2,000 = 4 million points, built by the converter callback.
  return benchcat::MakeCatalog(benchcat::Folder("cvx_loft_bench"), "wall4m.qpf", [](TQsPointsCatalogConverter &c) {
    const double step = 0.0008;
    for (int v = 0; v < 2000; ++v)
      for (int k = 0; k < 2000; ++k) {
        // Odd rows run backwards, as a sweeping scanner does.
        const int hh = v % 2 ? 1999 - k : k;
        const double az = hh * step, el = -0.8 + v * step;
        // Elevation rises from -0.8 to -0.8 + 1999 x 0.0008 = 0.7992 rad, and r = 6 / cos(el)
        // keeps r cos(el) at 6, which puts the points on a cylinder of radius 6 m; every 500th
        // ray, 8,000 in all, returns at 2.5 m instead.
        const double r = (v * 2000 + hh) % 500 == 0 ? 2.5 : 6 / std::cos(el);
        // Intensities fall on 20000..39999.
        c.AddPoint(uint32_t(20000 + (hh * 7 + v * 3) % 20000), -1, false, r * std::cos(el) * std::cos(az),
                   r * std::cos(el) * std::sin(az), r * std::sin(el));
      }
  });
}

void BM_LoftFilterDelete(benchmark::State &state) {
  const fs::path file = ScannedWall();
  const fs::path tmp = benchcat::Folder("cvx_loft_bench") / "work";
  fs::create_directories(tmp);
  TScanPointsCatalogKeeper keeper;
  keeper.SetTempDir(tmp.string() + "/");
  TQsObjectKeeper objects;
  TQsHistory history;
  history.SetPointsCatalog(&keeper);
  history.SetTempDir(tmp.string());
  // 8 << 30 bytes = 8 GiB.
  history.SetHistoryLimitSize(int64_t(8) << 30);
  TQsScanPointsProcessor processor;
  processor.SetPointsCatalogs(&keeper);
  processor.CubesSelector().SetPointsCatalogs(&keeper);
  processor.CubesSelector().SetLimitBox(objects.LimitBox());
  processor.CubesSelector().SetSelectRegion(objects.SelectRegion());
  processor.SetCubesDumper(&history.CubeDumper());
  // The processor reports the scans and cubes it changes to the history through these callbacks.
  processor.SetOnHistoryAddScan([&](int32_t s) { history.AddScan(s); });
  processor.SetOnHistoryAddScanCube([&](int32_t c, TQsPointCatalogFlag fl) { history.AddScanCube(c, fl); });
  const int32_t n = keeper.AddCatalog(file.string(), true);
  keeper.Catalog(n)->Open(false);
  TQsLSettings settings;
  settings.SetTempDir(tmp);
  TQsMarkCatalogKeeper marks;
  marks.AddCatalog();
  TQsLInterface L(&settings);
  L.OrthoCatalog().SetTempDir(tmp);
  L.SetMarksCatalogs(&marks);
  L.SetPointsCatalogs(&keeper);
  L.SetScanPointsProcessor(&processor);
  // The filter opens and closes a history action around its work, so each pass records one undo
  // action.
  L.LoftFilter().SetOnHistoryActionAdd([&] { history.AddAction(TQsHistoryActionCode::hacFilterPoints); });
  L.LoftFilter().SetOnHistoryActionEnd([&] { history.EndAction(); });
  // A nonzero result means the loft could not be built, so the benchmark stops here.
  if (L.CreateScanLoft(n) != 0) {
    state.SkipWithError("no loft");
    return;
  }
  // This untimed run, with the same arguments as the mask benchmark, builds the mask before the
  // deleting passes.
  L.LoftFilter().Run(true, false);
  int64_t deleted = 0;
  for (auto _ : state) {
    L.LoftFilter().Run(false, true);
    // Counts add up over all three iterations.
    deleted += L.LoftFilter().DeletedCount();
  }
  // This is the catalog's fixed size, not a measured count.
  state.counters["points"] = 4e6;
  state.counters["deleted"] = double(deleted);
}
BENCHMARK(BM_LoftFilterDelete)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Supplies main for the benchmarks registered above.
BENCHMARK_MAIN();
