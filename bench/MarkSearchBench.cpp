// Target search hot paths: the candidate search over a loft of 10,000
// columns in bands on 1, 2 and 4 threads, the loft build from 10 million
// points, and target centre fits. The candidate search also reports the
// peak heap it holds above what was held before it (every operator new of
// the program is counted), the raster it reads not included. The whole
// search of a scan at 0.1 and 0.4 mrad reports the memory its loft takes,
// as a full raster (as it was) and in tiles (as it is).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "../tests/registration/SyntheticTargets.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsMarkFounder.h"
#include "registration/QsLoftTiles.h"
#include "registration/QsScanLoftMarkParser.h"

#include "../tests/registration/RegistrationFixtures.h"
#include "BenchCatalogs.h"
#include "points/QsMarkCatalogKeeper.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {
std::atomic<int64_t> gHeap{0}, gHeapPeak{0};

void *CountedAlloc(size_t aSize) {
  void *p = std::malloc(aSize ? aSize : 1);
  if (!p)
    throw std::bad_alloc();
  const int64_t now = gHeap += int64_t(malloc_usable_size(p));
  int64_t peak = gHeapPeak.load(std::memory_order_relaxed);
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void CountedFree(void *aPtr) noexcept {
  if (!aPtr)
    return;
  gHeap -= int64_t(malloc_usable_size(aPtr));
  std::free(aPtr);
}
} // namespace

void *operator new(size_t aSize) { return CountedAlloc(aSize); }
void *operator new[](size_t aSize) { return CountedAlloc(aSize); }
void operator delete(void *aPtr) noexcept { CountedFree(aPtr); }
void operator delete[](void *aPtr) noexcept { CountedFree(aPtr); }
void operator delete(void *aPtr, size_t) noexcept { CountedFree(aPtr); }
void operator delete[](void *aPtr, size_t) noexcept { CountedFree(aPtr); }

namespace {

// A loft of 10,000 x 2,000 cells, every cell filled: walls of noisy grey at
// 3 to 30 m with 40 planted hourglass targets.
TQsLoft &SearchLoft() {
  static TQsLoft loft;
  static bool made = false;
  if (made)
    return loft;
  made = true;
  regtest::MakeLoft(loft, 10000, 2000, 1592, 1000);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 3);
  for (int32_t y = 0; y < 2000; ++y) {
    auto *ci = reinterpret_cast<uint32_t *>(loft.ValueI()->GetScanLine(y));
    auto *cz = reinterpret_cast<uint32_t *>(loft.ValueZ()->GetScanLine(y));
    for (int32_t x = 0; x < 10000; ++x) {
      const int wall = (x / 700 + y / 500) % 5;
      const uint32_t g = uint32_t(std::clamp(90.0 + 20 * wall + noise(rng), 36.0, 255.0));
      ci[x] = g | g << 8 | g << 16;
      cz[x] = uint32_t(1000 * (3 + 27.0 * (x % 2300) / 2300));
    }
  }
  for (int t = 0; t < 40; ++t) {
    const int32_t cx = 100 + t * 245, cy = 150 + (t * 397) % 1700, half = 12;
    for (int32_t y = cy - half; y < cy + half; ++y) {
      auto *ci = reinterpret_cast<uint32_t *>(loft.ValueI()->GetScanLine(y));
      for (int32_t x = cx - half; x < cx + half; ++x) {
        const bool bright = std::abs(y - cy + 0.5) > std::abs(x - cx + 0.5);
        const uint32_t g = bright ? 230 : 50;
        ci[x] = g | g << 8 | g << 16;
      }
    }
  }
  return loft;
}

void BM_CandidateSearch(benchmark::State &state) {
  TQsLoft &loft = SearchLoft();
  const int32_t threads = int32_t(state.range(0));
  std::vector<int> counts;
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = gHeap;
    gHeapPeak = base;
    std::vector<std::unique_ptr<TQsScanLoftMarkParserByOrtho>> parsers;
    std::vector<std::thread> pool;
    for (int32_t j = 0; j < threads; ++j) {
      auto p = std::make_unique<TQsScanLoftMarkParserByOrtho>();
      p->SetScanLoft(&loft);
      p->SetMarkFilters(&regtest::ShippedPatterns());
      p->SetRange(TQsMarkFounder::Band(j, threads, loft.Width(), loft.Height()));
      parsers.push_back(std::move(p));
    }
    for (auto &p : parsers)
      pool.emplace_back([&p] { p->FoundMarks(); });
    for (auto &t : pool)
      t.join();
    int marks = 0;
    for (auto &p : parsers)
      marks += p->MarkCatalog().Count();
    counts.push_back(marks);
    peak = std::max(peak, gHeapPeak - base);
  }
  state.counters["peakHeapMB"] = double(peak) / (1024.0 * 1024.0);
  state.counters["cells/s"] =
      benchmark::Counter(double(loft.Width()) * loft.Height(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["marks"] = counts.empty() ? 0 : counts.front();
}
BENCHMARK(BM_CandidateSearch)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same loft in tiles, searched tile by tile (with the margin copied out)
// in bands of tile rows on 1, 2 and 4 threads, as the search of a scan does.
void BM_CandidateSearchTiles(benchmark::State &state) {
  TQsLoft &loft = SearchLoft();
  static TQsLoftTiles tiles;
  if (tiles.Width() == 0) {
    tiles.Create(loft.Width(), loft.Height(), loft.Scale(), loft.FileAccuracy(), loft.ScanerPos(), int64_t(1) << 32);
    for (int32_t y = 0; y < loft.Height(); ++y) {
      const auto *ci = reinterpret_cast<const uint32_t *>(loft.ValueI()->GetScanLine(y));
      const auto *cz = reinterpret_cast<const uint32_t *>(loft.ValueZ()->GetScanLine(y));
      for (int32_t x = 0; x < loft.Width(); ++x)
        if (ci[x] != 0)
          tiles.Write(x, y, ci[x], cz[x]);
    }
  }
  const int32_t threads = int32_t(state.range(0));
  int64_t candidates = 0;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    std::vector<int64_t> found(size_t(threads), 0);
    for (int32_t j = 0; j < threads; ++j)
      pool.emplace_back([&, j] {
        TQsScanLoftMarkParserByTiles p;
        p.SetMarkFilters(&regtest::ShippedPatterns());
        p.SetLoft(&tiles, &tiles, LoftLevel(tiles, 0, tiles.Height(), 1, 1));
        const TRect band = TQsMarkFounder::Band(j, threads, tiles.TilesX(), tiles.TilesY());
        for (int32_t ty = band.Top; ty < band.Bottom; ++ty)
          for (int32_t tx = band.Left; tx < band.Right; ++tx)
            if (p.SetTile(tx, ty)) {
              p.FoundMarks();
              found[size_t(j)] += int64_t(p.Candidates().size());
            }
      });
    for (auto &t : pool)
      t.join();
    candidates = 0;
    for (int64_t f : found)
      candidates += f;
  }
  state.counters["cells/s"] =
      benchmark::Counter(double(loft.Width()) * loft.Height(), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["candidates"] = double(candidates);
}
BENCHMARK(BM_CandidateSearchTiles)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoftBuild10M(benchmark::State &state) {
  // 10 million points on a sphere of walls around the scanner.
  static std::vector<RPoint3DDbl> pts;
  static std::vector<uint32_t> colors;
  if (pts.empty()) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 10'000'000; ++i) {
      const double a = 2 * std::numbers::pi * (i % 10000) / 10000.0,
                   b = std::numbers::pi * ((i / 10000) / 1000.0 - 0.5);
      const double r = 5 + 20 * u(rng);
      pts.push_back(RPoint3DDbl{r * std::cos(b) * std::cos(a), r * std::cos(b) * std::sin(a), r * std::sin(b)});
      colors.push_back(uint32_t(u(rng) * 100000));
    }
  }
  TQsLoft loft;
  int32_t s = 0, w = 0, h = 0;
  TQsOrthoLoftCreator::LoftSize(10000, s, w, h);
  regtest::MakeLoft(loft, w, h, s, 1000);
  for (auto _ : state) {
    TQsOrthoLoftCreator b;
    b.SetLoft(&loft);
    b.Begin(RLoftProjection{{0, 0, 0}, s, 1000, 0, 100000});
    for (size_t i = 0; i < pts.size(); ++i)
      b.Append(pts[i], colors[i]);
    b.End();
  }
  state.counters["points/s"] = benchmark::Counter(double(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoftBuild10M)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 0.2 m ZF fitter reading the points of aCloud.
void ReadCloud(TQsMarkCreatorByOrtho &aFit, const synth::TPointCloud &aCloud, const RPoint3DDbl &aScanPos) {
  aFit.SetMarkFilters(&regtest::ShippedPatterns());
  aFit.SetMarkSize(0.2);
  aFit.SetPointsVisitor(
      [&aCloud](int32_t, const RBox3DDbl &b, const TQsMarkPointSink &sink) {
        for (size_t i = 0; i < aCloud.Points.size(); ++i)
          if (PointInBox(aCloud.Points[i], b))
            sink(aCloud.Points[i], aCloud.Colors[i]);
        return true;
      },
      aScanPos);
}

void BM_CentreFit(benchmark::State &state) {
  const double d = double(state.range(0));
  synth::TScanner s;
  s.Step = std::min(0.0005, 0.0035 / d);
  synth::TTarget t;
  t.Center = RPoint3DDbl{d * 0.8, d * 0.6, 0.3};
  t.Yaw = 15;
  synth::TPointCloud cloud;
  std::mt19937 rng(2);
  synth::Scan(t, s, cloud, rng);
  TQsMarkCreatorByOrtho fit;
  ReadCloud(fit, cloud, s.Pos);
  for (auto _ : state) {
    fit.CreateOrthoMark(0, RPoint3DDbl{t.Center.X + 0.01, t.Center.Y, t.Center.Z - 0.005});
    if (fit.ErrorCode() != 0)
      state.SkipWithError("fit failed");
  }
  state.counters["fits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CentreFit)->Arg(3)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

// A 20 cm target at 25 to 40 m swept at 0.4 mrad (10 to 16 mm between
// points), fitted from a loft cell away.
void BM_CentreFitCoarseStep(benchmark::State &state) {
  const double d = double(state.range(0));
  synth::TSweep s;
  s.Step = 0.0004;
  synth::TTarget t;
  t.Center = RPoint3DDbl{d * 0.8, d * 0.6, 0.3};
  t.Yaw = 15;
  t.Half = 0.1;
  t.Patch = 0.45;
  synth::TPointCloud cloud;
  std::mt19937 rng(2);
  synth::Sweep({t}, s, cloud, rng);
  TQsMarkCreatorByOrtho fit;
  ReadCloud(fit, cloud, s.Pos);
  const double cell = s.Step * d;
  for (auto _ : state) {
    fit.CreateOrthoMark(0, RPoint3DDbl{t.Center.X + 0.6 * cell, t.Center.Y, t.Center.Z - 0.5 * cell});
    if (fit.ErrorCode() != 0)
      state.SkipWithError("fit failed");
  }
  state.counters["fits/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CentreFitCoarseStep)->Arg(25)->Arg(40)->Unit(benchmark::kMillisecond);

// Peak resident and virtual memory of the process since the last reset, in
// bytes (the resident peak is reset through clear_refs).
void ResetPeakResident() {
  if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
int64_t StatusBytes(const char *aKey) {
  int64_t kb = -1;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(aKey);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, aKey, n) == 0) {
        kb = std::atoll(line + n);
        break;
      }
    std::fclose(f);
  }
  return kb * 1024;
}

// A scan at aStep (radians) of two 20 cm targets on boards of 50 cm at 8 and
// 10 m, a real beam (3 mm + 0.25 mrad) and range noise: at 0.1 mrad about
// 1.6 million points, at 0.4 mrad about 100,000.
std::filesystem::path SearchScan(double aStep) {
  const std::string name = "targets_" + std::to_string(int(std::lround(aStep * 1e6))) + "urad.qpf";
  return benchcat::MakeCatalog(benchcat::Folder("cvx_marksearch_bench"), name, [&](TQsPointsCatalogConverter &c) {
    std::mt19937 rng(7);
    synth::TPointCloud cloud;
    for (double d : {8.0, 10.0}) {
      synth::TTarget t;
      const double a = (d == 8.0 ? 20 : 60) * std::numbers::pi / 180;
      t.Center = RPoint3DDbl{d * std::cos(a), d * std::sin(a), 0.2};
      t.Half = 0.1;
      t.Patch = 0.25;
      t.Yaw = 10;
      synth::TScanner s = synth::SurveyScanner(aStep, 0.001);
      s.BeamWaist = 0.003;
      s.BeamDivergence = 0.00025;
      synth::Scan(t, s, cloud, rng);
    }
    for (size_t i = 0; i < cloud.Points.size(); ++i)
      c.AddPoint(cloud.Colors[i], -1, true, cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z);
  });
}

// The search's loft and its candidate search, arg 0: step in microradians;
// arg 1: 0 the full loft raster searched in bands (as it was), 1 the tiles.
// loftMB: the loft's bytes (the full raster's address space, or the tiles
// made); peakResidentMB: the resident memory's peak above where it started.
void BM_SearchLoftMemory(benchmark::State &state) {
  const double step = double(state.range(0)) * 1e-6;
  const bool tiles = state.range(1) != 0;
  const std::filesystem::path file = SearchScan(step);
  TScanPointsCatalogKeeper scans;
  const std::filesystem::path tmp = benchcat::Folder("cvx_marksearch_bench") / "work";
  std::filesystem::create_directories(tmp);
  scans.SetTempDir(tmp.string() + "/");
  const int32_t n = scans.AddCatalog(file.string(), true);
  scans.Catalog(n)->Open(false);
  const int64_t points = scans.Catalog(n)->PointCount();
  int64_t resident = 0, reserved = 0, marks = 0;
  for (auto _ : state) {
    ResetPeakResident();
    const int64_t rss0 = StatusBytes("VmRSS:"), vm0 = StatusBytes("VmSize:");
    int64_t vmPeak = vm0;
    if (tiles) {
      TQsMarkCatalogKeeper keeper;
      keeper.AddCatalog();
      TQsMarkFounder f;
      f.SetPointsCatalogs(&scans);
      f.SetMarkCatalogs(&keeper);
      f.SetMarkFilters(&regtest::ShippedPatterns());
      f.RunFound(false);
      if (f.ErrorCode() != 0)
        state.SkipWithError("the search failed");
      marks = keeper.GetMarkCatalog(0)->Count();
      reserved = f.PeakLoftBytes();
    } else {
      TQsLoft loft;
      loft.SetTempDir(tmp);
      if (BuildScanLoft(&scans, n, loft, {}) != 0) {
        state.SkipWithError("the loft could not be made");
        break;
      }
      vmPeak = StatusBytes("VmSize:");
      std::vector<std::thread> pool;
      std::vector<std::unique_ptr<TQsScanLoftMarkParserByOrtho>> parsers;
      for (int32_t j = 0; j < 4; ++j) {
        auto p = std::make_unique<TQsScanLoftMarkParserByOrtho>();
        p->SetScanLoft(&loft);
        p->SetMarkFilters(&regtest::ShippedPatterns());
        p->SetRange(TQsMarkFounder::Band(j, 4, loft.Width(), loft.Height()));
        parsers.push_back(std::move(p));
      }
      for (auto &p : parsers)
        pool.emplace_back([&p] { p->FoundMarks(); });
      for (auto &t : pool)
        t.join();
      marks = 0;
      for (auto &p : parsers)
        marks += p->MarkCatalog().Count();
      reserved = int64_t(loft.Width()) * loft.Height() * kOrthoCellBytes;
    }
    resident = StatusBytes("VmHWM:") - rss0;
    reserved = std::max(reserved, vmPeak - vm0);
  }
  state.counters["points"] = double(points);
  state.counters["loftMB"] = double(reserved) / 1e6;
  state.counters["peakResidentMB"] = double(resident) / 1e6;
  state.counters["marks"] = double(marks);
}
BENCHMARK(BM_SearchLoftMemory)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({400, 0})
    ->Args({400, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

namespace {

// A whole room as a scanner sees it from a tripod: walls, floor and ceiling
// of a 10 x 8 m room 3 m high, every ray returning (19.7 million points at
// 1 mrad), grey surfaces with noise, and 20 cm targets hung on the walls,
// facing the scanner near the ceiling and lying flat on the floor.
std::filesystem::path RoomScan() {
  return benchcat::MakeCatalog(benchcat::Folder("cvx_marksearch_bench"), "room2_1mrad.qpf", [](TQsPointsCatalogConverter &c) {
    const double step = 0.001;
    const RPoint3DDbl lo{-4, -4.5, -1.5}, hi{6, 3.5, 1.5};
    std::vector<synth::TTarget> targets;
    auto add = [&](double x, double y, double z, double pitch) {
      synth::TTarget t;
      t.Center = RPoint3DDbl{x, y, z};
      t.Half = 0.1;
      t.Patch = 0.13;
      t.Pitch = pitch;
      targets.push_back(t);
    };
    // On stands and hangers clear of the walls and the ceiling, so that no
    // part of a target turned to the scanner is behind them.
    add(5.8, 0.5, 0.2, 0), add(-1, 3.3, 0.0, 0), add(-3.8, -2, 0.5, 0);
    add(1.2, 1.0, 1.25, -55), add(-1.0, -1.2, 1.25, -50);
    add(2.0, -1.0, -1.49, 90), add(-2.5, 1.5, -1.49, 90);
    for (synth::TTarget &t : targets) {
      // Facing the scanner from where they are.
      if (std::fabs(t.Pitch) < 89 && t.Pitch != 0)
        t.Pitch = -std::atan2(t.Center.Z, std::hypot(t.Center.X, t.Center.Y)) * 180 / std::numbers::pi;
    }
    std::vector<synth::TFrame> frames;
    synth::TScanner s = synth::SurveyScanner(step, 0.001);
    for (const synth::TTarget &t : targets)
      frames.push_back(synth::Frame(t, s.Pos));
    std::mt19937 rng(9);
    std::normal_distribution<double> rn(0, s.RangeNoise), in(0, s.IntensityNoise);
    const long cols = std::lround(2 * std::numbers::pi / step), rows = std::lround(std::numbers::pi / step);
    for (long j = 0; j < cols; ++j)
      for (long i = 0; i < rows; ++i) {
        const double h = j * step, v = std::numbers::pi / 2 - (i + 0.5) * step;
        const RPoint3DDbl d = synth::RayDirection(h, v);
        double range = 1e9;
        int face = 0;
        const double dd[3] = {d.X, d.Y, d.Z}, l[3] = {lo.X, lo.Y, lo.Z}, u[3] = {hi.X, hi.Y, hi.Z};
        for (int k = 0; k < 3; ++k)
          if (std::fabs(dd[k]) > 1e-12) {
            const double r = (dd[k] > 0 ? u[k] : l[k]) / dd[k];
            if (r > 0 && r < range) {
              range = r;
              face = 2 * k + (dd[k] > 0);
            }
          }
        double g = 20000 + 3000 * face;
        double tr = 0;
        uint32_t tg = 0;
        if (synth::Hit(targets, frames, s, d, tr, tg) && tr < range) {
          range = tr;
          g = tg;
        }
        const RPoint3DDbl p = synth::Axpy(s.Pos, range + rn(rng), d);
        c.AddPoint(uint32_t(std::clamp(g + in(rng), 1.0, 100000.0)), -1, true, p.X, p.Y, p.Z);
      }
  });
}

// The whole search of the room scan, 4 workers; marks: the targets found.
void BM_SearchRoom(benchmark::State &state) {
  const std::filesystem::path file = RoomScan();
  TScanPointsCatalogKeeper scans;
  const std::filesystem::path tmp = benchcat::Folder("cvx_marksearch_bench") / "work";
  std::filesystem::create_directories(tmp);
  scans.SetTempDir(tmp.string() + "/");
  const int32_t n = scans.AddCatalog(file.string(), true);
  scans.Catalog(n)->Open(false);
  int64_t marks = 0;
  for (auto _ : state) {
    TQsMarkCatalogKeeper keeper;
    keeper.AddCatalog();
    TQsMarkFounder f;
    f.SetPointsCatalogs(&scans);
    f.SetMarkCatalogs(&keeper);
    f.SetMarkFilters(&regtest::ShippedPatterns());
    f.RunFound(false);
    if (f.ErrorCode() != 0)
      state.SkipWithError("the search failed");
    marks = keeper.GetMarkCatalog(0)->Count();
  }
  state.counters["points"] = double(scans.Catalog(n)->PointCount());
  state.counters["marks"] = double(marks);
}
BENCHMARK(BM_SearchRoom)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
