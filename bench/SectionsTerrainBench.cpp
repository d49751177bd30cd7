// Create Sections and the volume over terrains of known volume, at each
// step the dialog offers with its precision (a tenth of the step):
//  0 a 60 x 60 m terrain whose edges stand 0.1 to 2.3 m above the level,
//    sampled as a jittered grid 2.5 cm apart (5.76 million points);
//  1 the same terrain as four stations scan it (rays every 2 mrad);
//  2 a 250 x 250 m terrain of the same shape at a survey's sparse density,
//    0.2 points per m2 (a jittered grid 2.24 m apart, 13,000 points);
//  3 a sloping 200 x 200 m ground 0.4 to 2.2 m above the level, scanned
//    10 cm apart (1.76 million points) in its outer 25 m only: its middle
//    150 x 150 m is unseen;
//  4 one station 1.8 m up over flat ground 1 m above the level, rays every
//    0.2 deg in azimuth and elevation out to 60 m of range (524,000
//    points): its rings lie up to 5.7 m apart; the known volume is the
//    disc out to its last ring.
// The sparse ground and the ring are sampled one spacing beyond the region,
// so every method that counts the ground the points cover and enclose gives
// the known volume. Counters: the time of the run that cuts both families
// (BM_CreateSections), the page faults it takes (faults),
// with the most memory that run holds at once (heldMB,
// counted at every allocation: see heldmemory) and the growth of the
// process's resident memory over it (peakMB, see TRunPeak) beside the
// memory the dialog plans for it (planMB); the time of the volume over the sections (BM_Volume); each
// family's volume against the known one (long% and cross%); the plan alone
// down to a step of 0.01 (BM_Plan).
// Run by hand: build/bench/bench_SectionsTerrainBench; the same scenes in
// an earlier build beside this one: bash bench/sections_before.sh
// The catalogs are made once into the temporary folder and reused.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "BenchCatalogs.h"
#include "BenchOpenScan.h"
#include "HeldMemory.h"
#include "RaisedTerrain.h"
#include "foundation/QsPSettings.h"
#include "platform/Parallel.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionsTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

fs::path Folder() { return benchcat::Folder("cvx_sections_bench"); }

// The terrains near the origin: a catalog keeps its coordinates to its file
// accuracy, which national-grid eastings would exceed.
terrainfixture::TRaisedTerrain Terrain(double aSide) {
  terrainfixture::TRaisedTerrain t;
  t.X0 = 0.37, t.Y0 = 0.62, t.Z0 = 12.4, t.L = aSide;
  return t;
}

// A scene: its catalog, the region cut and the level the volume is taken
// above, and the volume the ground holds there.
struct TScene {
  const char *Label;
  fs::path Catalog;
  RBox3DDbl Region;
  double Level = 0, Known = 0;
};

// A jittered grid aSpacing apart over aSquare widened by one spacing each
// side, where aKeep holds, on the ground z = aGround(x, y) with the grid's
// height noise: a survey that runs on past the region.
template <class TGround>
void Survey(TQsPointsCatalogConverter &c, const terrainfixture::TRaisedTerrain &aSquare, double aSpacing,
            uint32_t aSeed, TGround aGround, const std::function<bool(double, double)> &aKeep = nullptr) {
  terrainfixture::TRaisedTerrain wide = aSquare;
  wide.X0 -= aSpacing, wide.Y0 -= aSpacing, wide.L += 2 * aSpacing;
  terrainfixture::JitteredGrid(
      wide, aSpacing, aSeed,
      [&](double x, double y, double z) { c.AddPoint(30000, -1, false, x, y, aGround(x, y) + z - wide(x, y)); },
      aKeep);
}

const TScene &Scene(int aScene) {
  static std::map<int, TScene> made;
  auto found = made.find(aScene);
  if (found != made.end())
    return found->second;
  TScene s;
  if (aScene <= 1) {
    const terrainfixture::TRaisedTerrain t = Terrain(60);
    s = {aScene == 0 ? "grid 2.5 cm" : "four stations", {}, t.Region(), t.Z0, t.Volume()};
    if (aScene == 0)
      s.Catalog = benchcat::MakeCatalog(Folder(), "terrain60m_grid.qpf", [&](TQsPointsCatalogConverter &c) {
        terrainfixture::JitteredGrid(t, 0.025, 23,
                                     [&](double x, double y, double z) { c.AddPoint(30000, -1, false, x, y, z); });
      });
    else
      s.Catalog = benchcat::MakeCatalog(Folder(), "terrain60m_stations.qpf", [&](TQsPointsCatalogConverter &c) {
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
  } else if (aScene == 2) {
    const terrainfixture::TRaisedTerrain t = Terrain(250);
    s = {"sparse 0.2/m2", {}, t.Region(), t.Z0, t.Volume()};
    s.Catalog = benchcat::MakeCatalog(Folder(), "terrain250m_sparse.qpf", [&](TQsPointsCatalogConverter &c) {
      Survey(c, t, std::sqrt(5.0), 25, t);
    });
  } else if (aScene == 4) {
    constexpr double kEye = 1.8, kRange = 60, kDeg = 3.14159265358979323846 / 180, kStep = 0.2 * kDeg;
    const terrainfixture::TRaisedTerrain t = Terrain(124);
    const double cx = t.X0 + 62, cy = t.Y0 + 62;
    double last = 0;
    for (int e = 0; kEye / std::sin(60 * kDeg - e * kStep) <= kRange; ++e)
      last = kEye / std::tan(60 * kDeg - e * kStep);
    s = {"one station 60 m", {}, t.Region(), t.Z0, 3.14159265358979323846 * last * last};
    s.Catalog = benchcat::MakeCatalog(Folder(), "station60m_rings.qpf", [&](TQsPointsCatalogConverter &c) {
      std::mt19937 rng(27);
      std::normal_distribution<double> noise(0.0, 0.004);
      for (int a = 0; a * kStep < 2 * 3.14159265358979323846; ++a)
        for (int e = 0;; ++e) {
          const double down = 60 * kDeg - e * kStep;
          if (kEye / std::sin(down) > kRange)
            break;
          const double d = kEye / std::tan(down) + noise(rng);
          c.AddPoint(30000, -1, false, cx + d * std::cos(a * kStep), cy + d * std::sin(a * kStep), t.Z0 + 1);
        }
    });
  } else {
    // A plane, which a section bridges exactly over the unseen middle.
    const terrainfixture::TRaisedTerrain t = Terrain(200);
    auto ground = [t](double x, double y) { return t.Z0 + 0.4 + 0.006 * (x - t.X0) + 0.003 * (y - t.Y0); };
    s = {"150 m unseen", {}, t.Region(), t.Z0, t.L * t.L * (0.4 + 0.003 * t.L + 0.0015 * t.L)};
    s.Catalog = benchcat::MakeCatalog(Folder(), "ground200m_ring.qpf", [&](TQsPointsCatalogConverter &c) {
      auto middle = [t](double v, double o) { return v > o + 25 && v < o + t.L - 25; };
      Survey(c, t, 0.1, 26, ground, [&](double x, double y) { return !(middle(x, t.X0) && middle(y, t.Y0)); });
    });
  }
  return made.emplace(aScene, std::move(s)).first->second;
}

// One catalog open, with the lists and the workers the points page wires.
struct TEngine : benchcat::TOpenScan {
  const TScene &Scene;
  TQsSectionsCreator Creator;
  TQsVolumeCalculator Volume;

  explicit TEngine(const TScene &aScene) : TOpenScan(aScene.Catalog, Folder() / "work"), Scene(aScene) {
    Creator.SetPointsCatalogs(&Keeper);
    Creator.SetScanPointsProcessor(&Processor);
    Creator.SetSectionsLongitudinal(Objects.SectionsLongitudinal());
    Creator.SetSectionsDiametrical(Objects.SectionsDiametrical());
    Creator.SetTempDir(Folder() / "work");
    Creator.SetRegionRange(aScene.Region);
    Volume.SetSectionsLongitudinal(Objects.SectionsLongitudinal());
    Volume.SetSectionsDiametrical(Objects.SectionsDiametrical());
    Volume.SetSpans(&Creator.SpanLongitudinal(), &Creator.SpanDiametrical());
    Volume.SetLevel(aScene.Level);
  }
  // Both families at aStep, with its precision.
  bool Cut(double aStep) {
    Creator.SetStep(aStep);
    Creator.SetRounding(aStep / 10);
    // The longest stretch of the run without a progress call (each may
    // pause or stop it), the run's start and end included.
    using TClock = std::chrono::steady_clock;
    TClock::time_point last = TClock::now();
    LongestAsk = 0;
    // The run's own reports, and the point walk's as it builds the raster
    // (the window shows those as the raster's share of the bar).
    auto asked = [&](int32_t aAt) {
      const TClock::time_point now = TClock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last).count();
      if (gap > LongestAsk)
        LongestAsk = gap, LongestAskAt = aAt;
      last = now;
    };
    Creator.SetOnProcChange(asked);
    Processor.SetOnProcChange([&](int32_t) { asked(-1); });
    Creator.Run();
    Processor.SetOnProcChange(nullptr);
    const double end = std::chrono::duration<double, std::milli>(TClock::now() - last).count();
    if (end > LongestAsk)
      LongestAsk = end, LongestAskAt = 101;
    Creator.SetOnProcChange(nullptr);
    return Creator.ErrorCode() == 0;
  }
  // ms, and the bar's place where it ended (-1: in the point walk; 101:
  // the run's end).
  double LongestAsk = 0;
  int32_t LongestAskAt = 0;
  // The memory the dialog plans for a run at aStep.
  TQsSectionsPlan Plan(double aStep) const {
    return TQsSectionsCreator::Plan(Scene.Region, aStep, aStep / 10, true, true,
                                    TQsSectionsCreator::ScansIn(&Keeper, Scene.Region));
  }
};

TEngine &Engine(int aScene) {
  static std::map<int, std::unique_ptr<TEngine>> made;
  std::unique_ptr<TEngine> &e = made[aScene];
  if (!e) {
    e = std::make_unique<TEngine>(Scene(aScene));
    // A coarse run first reads every point, so the catalog's mapped pages
    // are resident before a run's memory is measured.
    e->Cut(5);
  }
  return *e;
}

// The growth of the process's resident memory over a run, in MB: the
// kernel's high-water mark (VmHWM) is reset before it (clear_refs 5) and
// read after it, less the resident memory at its start. The heap's free
// pages are handed back first, so a run cannot hide in pages an earlier
// one left, and the catalog's pages the run maps anew are taken off (the
// engine's warm-up maps them before). -1: the mark cannot be reset here.
class TRunPeak {
public:
  TRunPeak() {
    malloc_trim(0);
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    FReset = bool(reset);
    FStart = Read();
    FHeld = heldmemory::Held();
    heldmemory::ResetMark();
  }
  double MB() const {
    if (!FReset)
      return -1;
    const RStatus end = Read();
    return double(end.Hwm - FStart.Rss - (end.Mapped - FStart.Mapped)) / 1024;
  }
  // The high-water mark of the memory held (heldmemory) over the run, MB.
  double HeldMB() const { return double(heldmemory::Mark() - FHeld) / (1 << 20); }

private:
  struct RStatus {
    long long Hwm = 0, Rss = 0, Mapped = 0; // kB; Mapped: file and shared pages
  };
  static RStatus Read() {
    RStatus r;
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
      long long kb = 0;
      if (std::sscanf(line.c_str(), "VmHWM: %lld", &kb) == 1)
        r.Hwm = kb;
      else if (std::sscanf(line.c_str(), "VmRSS: %lld", &kb) == 1)
        r.Rss = kb;
      else if (std::sscanf(line.c_str(), "RssFile: %lld", &kb) == 1 ||
               std::sscanf(line.c_str(), "RssShmem: %lld", &kb) == 1)
        r.Mapped += kb;
    }
    return r;
  }
  RStatus FStart;
  bool FReset = false;
  int64_t FHeld = 0;
};

// The page faults the process has taken: on a virtual machine each first
// write to a page can cost tens of microseconds, a share of a small run.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The step in tenths of a millimetre from the benchmark's argument.
double StepOf(const benchmark::State &state) { return double(state.range(1)) / 10000; }

void Report(benchmark::State &state, TEngine &e) {
  state.counters["points"] = double(e.Points);
  state.counters["long%"] = 100 * (e.Volume.ResultLong() / e.Scene.Known - 1);
  state.counters["cross%"] = 100 * (e.Volume.ResultDiam() / e.Scene.Known - 1);
  state.counters["vertices"] = double(SectionsVertexes(e.Creator.SectionsLongitudinal()) +
                                      SectionsVertexes(e.Creator.SectionsDiametrical()));
  state.SetLabel(e.Scene.Label);
}

constexpr double kMB = 1 << 20;

void BM_CreateSections(benchmark::State &state) {
  // CVX_THREADS: the threads of the worker pool (1: the caller alone), to
  // tell what the threads bring.
  static const int32_t threads = [] {
    const char *v = std::getenv("CVX_THREADS");
    return v ? std::atoi(v) : 0;
  }();
  platform::SetParallelThreads(threads);
  TEngine &e = Engine(int(state.range(0)));
  double peak = 0, held = 0, faults = 0;
  for (auto _ : state) {
    // The mark's reset hands the heap's free pages back: the time of that
    // is the measurement's, not the run's.
    state.PauseTiming();
    const TRunPeak run;
    const long faultsBefore = MinorFaults();
    state.ResumeTiming();
    if (!e.Cut(StepOf(state)))
      state.SkipWithError("the sections were not made");
    state.PauseTiming();
    faults = std::max(faults, double(MinorFaults() - faultsBefore));
    peak = std::max(peak, run.MB());
    held = std::max(held, run.HeldMB());
    state.ResumeTiming();
  }
  e.Volume.Calculate(true);
  Report(state, e);
  state.counters["peakMB"] = peak;
  state.counters["heldMB"] = held;
  state.counters["faults"] = faults;
  state.counters["planMB"] = double(e.Plan(StepOf(state)).Bytes()) / kMB;
  state.counters["askMs"] = e.LongestAsk;
  state.counters["askAt"] = e.LongestAskAt;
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

// The steps of the dialog on each scene; the sparse ones from the default
// step up to steps that suit their spacing.
void Steps(benchmark::internal::Benchmark *b) {
  for (int scene : {0, 1})
    for (int step : {50000, 20000, 10000, 5000, 1000})
      b->Args({scene, step});
  for (int scene : {2, 3, 4})
    for (int step : {50000, 20000, 10000, 5000, 2000, 1000})
      b->Args({scene, step});
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_CreateSections)->Apply(Steps);

// The memory the dialog plans for a run before it starts (planMB), down to
// a step of 0.01.
void BM_Plan(benchmark::State &state) {
  TEngine &e = Engine(int(state.range(0)));
  TQsSectionsPlan plan;
  for (auto _ : state)
    benchmark::DoNotOptimize(plan = e.Plan(StepOf(state)));
  state.counters["planMB"] = double(plan.Bytes()) / kMB;
  state.SetLabel(e.Scene.Label);
}
BENCHMARK(BM_Plan)->Apply(Steps)->Args({0, 100})->Args({1, 100});
BENCHMARK(BM_Volume)->Apply(Steps);

} // namespace

// The counter of held memory, compiled into this program: the build of an
// earlier tree (sections_before.sh) lists no other source for it.
#include "HeldMemory.cpp"
