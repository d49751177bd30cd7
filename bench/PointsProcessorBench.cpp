// The point visitor and the edits built on it, over a 20-million-point
// catalog made by the project's own catalog builder (a wall 44.7 m wide and
// high, one point per square centimetre, about 2,000 cubes): the plain
// visit, the visit through a selection polygon, the modifying visit that
// dumps for undo, crop by limit box, the filter at 10 mm and 100 mm, and the
// undo itself; then the cube selector over a catalog of 100,000 cubes.
// Run by hand: build/bench/bench_PointsProcessorBench
// The catalogs are made once into the temporary folder and reused.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "BenchCatalogs.h"
#include "foundation/QsPSettings.h"
#include "points/QsHistory.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 4472; // 4472 x 4472 = 20,000,000 points

fs::path Folder() { return benchcat::Folder("cvx_points_bench"); }

template <class TFill> fs::path MakeCatalog(const std::string &aName, TFill aFill) {
  return benchcat::MakeCatalog(Folder(), aName, aFill);
}

fs::path Wall() { return benchcat::MakeWall(Folder(), "wall20m.qpf", kSide, kSide); }

fs::path ManyCubes() {
  return MakeCatalog("cubes100k.qpf", [](TQsPointsCatalogConverter &c) {
    for (int a = 0; a < 317; ++a)
      for (int b = 0; b < 317; ++b)
        c.AddPoint(uint32_t(a + b), -1, false, a + 0.5, 0.5 + 0.1 * (a % 3), b + 0.5);
  });
}

// The engine wired as the module root wires it.
struct TEngine {
  TQsPSettings Settings;
  TScanPointsCatalogKeeper Keeper;
  TQsObjectKeeper Objects;
  TQsHistory History;
  TQsScanPointsProcessor Processor;
  TQsTools Tools{&Keeper, &Objects, &Settings};
  TQsGLState View;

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
    sel.SetActiveViewState([this](TQsGLState &s, int32_t &w, int32_t &h) {
      s = View;
      w = View.Viewport[2];
      h = View.Viewport[3];
      return true;
    });
    Processor.SetCubesDumper(&History.CubeDumper());
    Processor.SetOnHistoryAddScan([this](int32_t s) { History.AddScan(s); });
    Processor.SetOnHistoryAddScanCube([this](int32_t c, TQsPointCatalogFlag f) { History.AddScanCube(c, f); });
    Tools.SetScanPointsProcessor(&Processor);
    Tools.SetOnHistoryActionEnd([this] { History.EndAction(); });
    const int32_t n = Keeper.AddCatalog(aCatalog.string(), true);
    Keeper.Catalog(n)->Open(false);
    if (Keeper.Catalog(n)->ErrorCode() != 0)
      std::abort();
    // Front view of the whole wall on a 1000 x 1000 panel.
    View.Viewport[2] = View.Viewport[3] = 1000;
    const double l = -1, r = 46, n0 = -1000, f0 = 1000;
    double *p = View.ProjMatrix;
    std::fill(p, p + 16, 0.0);
    p[0] = p[5] = 2 / (r - l);
    p[10] = -2 / (f0 - n0);
    p[12] = p[13] = -(r + l) / (r - l);
    p[15] = 1;
  }
  // A selection polygon of the wall's left half (a triangle and a rectangle).
  void HalfPolygon() {
    TQsSelectRange &s = *Objects.SelectRegion();
    s.ClearRegion();
    for (RPoint3DDbl v : {RPoint3DDbl{-0.5, 0, -0.5}, RPoint3DDbl{22.4, 0, -0.5}, RPoint3DDbl{22.4, 0, 30},
                          RPoint3DDbl{11, 0, 45}, RPoint3DDbl{-0.5, 0, 45}})
      s.AddVertex(v);
    s.CloseRegion();
    s.SetVisible(true);
  }
};

struct TSum {
  uint64_t Sum = 0;
  int64_t Count = 0;
  void operator()(int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t aClr, uint32_t *,
                  TQsPointCatalogFlag) {
    Sum += aClr + uint64_t(p.X);
    ++Count;
  }
};

using O = TPointProcessorOption;

// One visit before timing maps the catalog's pages in (the figures are of a
// catalog already in memory, as after it was first drawn).
void WarmUp(TEngine &e) {
  TSum v;
  e.Processor.Visit(-1, 1, {O::ppoParsePoints}, v);
  benchmark::DoNotOptimize(v.Sum);
}

void BM_ProcessPlain(benchmark::State &state) {
  TEngine e(Wall());
  WarmUp(e);
  int64_t points = 0;
  for (auto _ : state) {
    TSum v;
    e.Processor.Visit(-1, 1, {O::ppoParsePoints}, v);
    benchmark::DoNotOptimize(v.Sum);
    points += v.Count;
  }
  state.counters["points_per_s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}

void BM_ProcessPolygon(benchmark::State &state) {
  TEngine e(Wall());
  WarmUp(e);
  e.HalfPolygon();
  int64_t points = 0, visited = 0;
  for (auto _ : state) {
    TSum v;
    e.Processor.Visit(-1, 1, {O::ppoParsePoints, O::ppoUseSelectionRegion}, v);
    benchmark::DoNotOptimize(v.Sum);
    visited += v.Count;
    points += 20000000; // every point of the chosen cubes is tested
  }
  state.counters["points_per_s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
  state.counters["selected"] = double(visited) / double(state.iterations());
}

// The modifying visit with its undo dump, then the undo of that action.
void BM_ProcessModifyDumpAndUndo(benchmark::State &state) {
  TEngine e(Wall());
  double visit = 0, undo = 0;
  int64_t points = 0;
  for (auto _ : state) {
    e.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                    TQsPointCatalogFlag) { *aOut = aIn ^ 1; };
    const auto t0 = std::chrono::steady_clock::now();
    e.Processor.Visit(-1, 1, {O::ppoParsePoints, O::ppoModify}, paint);
    const auto t1 = std::chrono::steady_clock::now();
    e.History.EndAction();
    e.History.ApplyAction(e.History.ActionCount() - 1);
    const auto t2 = std::chrono::steady_clock::now();
    if (e.Processor.ErrorCode() != 0 || e.History.ErrorCode() != 0)
      state.SkipWithError("edit or undo failed");
    visit += std::chrono::duration<double>(t1 - t0).count();
    undo += std::chrono::duration<double>(t2 - t1).count();
    points += 20000000;
  }
  // The undo ends with rebuilding the overview from the cubes (a catalog
  // routine); the restore of the colour words alone is the rest.
  const auto t0 = std::chrono::steady_clock::now();
  e.Keeper.Catalog(0)->CreateNewUpLayer(true);
  const double rebuild = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double n = double(state.iterations());
  state.counters["modify_points_per_s"] = double(points) / visit;
  state.counters["undo_GB_per_s"] = double(points) * 4 / undo / 1e9;
  state.counters["overview_rebuild_s"] = rebuild;
  state.counters["restore_GB_per_s"] = double(points) * 4 / std::max(undo - n * rebuild, 1e-9) / 1e9;
}

void BM_CropByLimitBox(benchmark::State &state) {
  TEngine e(Wall());
  // The selection polygon takes in the whole wall; the limit box cuts it in half.
  TQsSelectRange &s = *e.Objects.SelectRegion();
  for (RPoint3DDbl v : {RPoint3DDbl{-0.5, 0, -0.5}, RPoint3DDbl{45, 0, -0.5}, RPoint3DDbl{45, 0, 45},
                        RPoint3DDbl{-0.5, 0, 45}})
    s.AddVertex(v);
  s.SetVisible(true);
  e.Objects.LimitBox()->SetRange(RBox3DDbl{-1, 22.4, -1, 5, -1, 45});
  e.Objects.LimitBox()->SetVisible(true);
  for (auto _ : state) {
    e.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
    e.Tools.Crop(-1);
    state.PauseTiming();
    if (e.Processor.ErrorCode() != 0)
      state.SkipWithError("crop failed");
    e.History.ApplyAction(e.History.ActionCount() - 1);
    state.ResumeTiming();
  }
  state.counters["points_per_s"] = benchmark::Counter(20e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Filter(benchmark::State &state) {
  TEngine e(Wall());
  const double before = benchcat::PeakMB();
  for (auto _ : state) {
    e.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    e.Tools.Filter(-1, int32_t(state.range(0)), 10);
    state.PauseTiming();
    e.History.ApplyAction(e.History.ActionCount() - 1);
    state.ResumeTiming();
  }
  state.counters["points_per_s"] = benchmark::Counter(20e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = benchcat::PeakMB();
  state.counters["peak_rss_before_MB"] = before;
}

void BM_CubeSelector(benchmark::State &state) {
  TEngine e(ManyCubes());
  TQsCubesSelector &sel = e.Processor.CubesSelector();
  const bool polygon = state.range(0) != 0;
  if (polygon) {
    e.View.Viewport[2] = e.View.Viewport[3] = 1000;
    double *p = e.View.ProjMatrix;
    p[0] = p[5] = 2 / 330.0;
    p[12] = p[13] = -320.0 / 330.0;
    TQsSelectRange &s = *e.Objects.SelectRegion();
    s.ClearRegion();
    for (RPoint3DDbl v : {RPoint3DDbl{10, 0, 10}, RPoint3DDbl{300, 0, 40}, RPoint3DDbl{150, 0, 300}})
      s.AddVertex(v);
  } else {
    e.Objects.LimitBox()->SetRange(RBox3DDbl{50.2, 250.7, -1, 5, 20.1, 280.3});
    e.Objects.LimitBox()->SetVisible(true);
  }
  // The whole space as the range, so cubes inside the polygon count as whole.
  sel.SetRange(RBox3DDbl{-1e9, 1e9, -1e9, 1e9, -1e9, 1e9});
  TPointProcessorOptions opts = polygon ? TPointProcessorOptions{O::ppoParsePoints, O::ppoUseSelectionRegion,
                                                                 O::ppoCheckFullIntersection, O::ppoUseSpecRange}
                                        : TPointProcessorOptions{O::ppoParsePoints};
  for (auto _ : state)
    sel.SelectCubes(0, opts);
  const auto &partial = sel.Cubes(0);
  state.counters["cubes"] = double(e.Keeper.Catalog(0)->CubeCount());
  state.counters["partial"] = double(std::count_if(partial.begin(), partial.end(), [](int32_t c) { return c >= 0; }));
  state.counters["full"] = double(sel.CountFull(0));
}

} // namespace

BENCHMARK(BM_ProcessPlain)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPolygon)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessModifyDumpAndUndo)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CropByLimitBox)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter)->Arg(10)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CubeSelector)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
