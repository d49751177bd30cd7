// Create Sections and the volume over a 60 x 60 m terrain of known volume
// whose edges stand 0.1 to 2.3 m above the level: sampled as a jittered
// grid 2.5 cm apart (5.76 million points), and as four stations scan it
// (rays every 2 mrad). At each step the dialog offers, with its precision
// (a tenth of the step): the time of the run that cuts both families
// (BM_CreateSections) and of the volume over them (BM_Volume), each
// family's volume against the known one (counters long% and cross%), and
// the memory the dialog plans for a run (BM_Plan, step 0.01 as well).
// Run by hand: build/bench/bench_SectionsTerrainBench
// The catalogs are made once into the temporary folder and reused.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "BenchCatalogs.h"
#include "BenchOpenScan.h"
#include "RaisedTerrain.h"
#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionsTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

fs::path Folder() { return benchcat::Folder("cvx_sections_bench"); }

// The terrain near the origin: a catalog keeps its coordinates to its file
// accuracy, which national-grid eastings would exceed.
terrainfixture::TRaisedTerrain Terrain() {
  terrainfixture::TRaisedTerrain t;
  t.X0 = 0.37, t.Y0 = 0.62, t.Z0 = 12.4, t.L = 60;
  return t;
}

fs::path Catalog(int aScene) {
  const terrainfixture::TRaisedTerrain t = Terrain();
  if (aScene == 0)
    return benchcat::MakeCatalog(Folder(), "terrain60m_grid.qpf", [&](TQsPointsCatalogConverter &c) {
      terrainfixture::JitteredGrid(t, 0.025, 23,
                                   [&](double x, double y, double z) { c.AddPoint(30000, -1, false, x, y, z); });
    });
  return benchcat::MakeCatalog(Folder(), "terrain60m_stations.qpf", [&](TQsPointsCatalogConverter &c) {
    const RBox3DDbl keep{t.X0, t.X0 + t.L, t.Y0, t.Y0 + t.L, -1e9, 1e9};
    std::mt19937 rng(24);
    std::normal_distribution<double> noise(0.0, 0.002);
    for (double fx : {0.25, 0.75})
      for (double fy : {0.27, 0.73}) {
        const double x = t.X0 + fx * t.L, y = t.Y0 + fy * t.L;
        terrainfixture::StationRays(t, 0.1, RPoint3DDbl{x, y, t(x, y) + 2.5}, keep, 0.002, rng, noise,
                                    [&](double dx, double dy, double dz, const RPoint3DDbl &w) {
                                      const double up = std::fabs(dz) / std::hypot(dx, dy, dz);
                                      c.AddPoint(uint32_t(25000 + 20000 * up), -1, false, w.X, w.Y, w.Z);
                                    });
      }
  });
}

// One catalog open, with the lists and the workers the points page wires.
struct TEngine : benchcat::TOpenScan {
  TQsSectionsCreator Creator;
  TQsVolumeCalculator Volume;

  explicit TEngine(const fs::path &aCatalog) : TOpenScan(aCatalog, Folder() / "work") {
    const fs::path tmp = Folder() / "work";
    Creator.SetPointsCatalogs(&Keeper);
    Creator.SetScanPointsProcessor(&Processor);
    Creator.SetSectionsLongitudinal(Objects.SectionsLongitudinal());
    Creator.SetSectionsDiametrical(Objects.SectionsDiametrical());
    Creator.SetTempDir(tmp);
    Creator.SetRegionRange(Terrain().Region());
    Volume.SetSectionsLongitudinal(Objects.SectionsLongitudinal());
    Volume.SetSectionsDiametrical(Objects.SectionsDiametrical());
    Volume.SetSpans(&Creator.SpanLongitudinal(), &Creator.SpanDiametrical());
    Volume.SetLevel(Terrain().Z0);
  }
  // Both families at aStep, with its precision.
  bool Cut(double aStep) {
    Creator.SetStep(aStep);
    Creator.SetRounding(aStep / 10);
    Creator.Run();
    return Creator.ErrorCode() == 0;
  }
};

TEngine &Engine(int aScene) {
  static std::map<int, std::unique_ptr<TEngine>> made;
  std::unique_ptr<TEngine> &e = made[aScene];
  if (!e)
    e = std::make_unique<TEngine>(Catalog(aScene));
  return *e;
}

// The step in tenths of a millimetre from the benchmark's argument.
double StepOf(const benchmark::State &state) { return double(state.range(1)) / 10000; }

void Report(benchmark::State &state, TEngine &e) {
  const double known = Terrain().Volume();
  state.counters["points"] = double(e.Points);
  state.counters["long%"] = 100 * (e.Volume.ResultLong() / known - 1);
  state.counters["cross%"] = 100 * (e.Volume.ResultDiam() / known - 1);
  state.counters["vertices"] = double(SectionsVertexes(e.Creator.SectionsLongitudinal()) +
                                      SectionsVertexes(e.Creator.SectionsDiametrical()));
  state.SetLabel(state.range(0) == 0 ? "grid 2.5 cm" : "four stations");
}

void BM_CreateSections(benchmark::State &state) {
  TEngine &e = Engine(int(state.range(0)));
  for (auto _ : state)
    if (!e.Cut(StepOf(state)))
      state.SkipWithError("the sections were not made");
  e.Volume.Calculate(true);
  Report(state, e);
}

void BM_Volume(benchmark::State &state) {
  TEngine &e = Engine(int(state.range(0)));
  if (!e.Cut(StepOf(state))) {
    state.SkipWithError("the sections were not made");
    return;
  }
  for (auto _ : state) {
    e.Volume.Calculate(true);
    benchmark::DoNotOptimize(e.Volume.ResultCommon());
  }
  Report(state, e);
}

void Steps(benchmark::internal::Benchmark *b) {
  for (int scene : {0, 1})
    for (int step : {50000, 20000, 10000, 5000, 1000})
      b->Args({scene, step});
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_CreateSections)->Apply(Steps);

// The memory the dialog plans for a run before it starts (planMB), down to
// a step of 0.01; set beside the peak a run takes.
void BM_Plan(benchmark::State &state) {
  TEngine &e = Engine(int(state.range(0)));
  const double step = StepOf(state);
  const RBox3DDbl region = Terrain().Region();
  TQsSectionsPlan plan;
  for (auto _ : state)
    benchmark::DoNotOptimize(plan = TQsSectionsCreator::Plan(region, step, step / 10, true, true,
                                                             TQsSectionsCreator::ScansIn(&e.Keeper, region)));
  state.counters["planMB"] = double(plan.Bytes()) / double(1 << 20);
  state.SetLabel(state.range(0) == 0 ? "grid 2.5 cm" : "four stations");
}
BENCHMARK(BM_Plan)->Apply(Steps)->Args({0, 100})->Args({1, 100});
BENCHMARK(BM_Volume)->Apply(Steps);

} // namespace
