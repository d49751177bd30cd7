// Drawing a point view over a synthetic catalog of 50,000,000 points (2,000
// cubes of 25,000 points on a 50 x 40 grid of 1-unit cubes, 8 levels):
//  - the draw planner alone (no GL), in points per second;
//  - with GL (needs an X server; Mesa's software renderer under Xvfb): the
//    time from opening the scan to the first complete overview frame, a full
//    drawing at the detail level the view picks and at level 0, and the time
//    from a stop request (arriving as an event while the drawing pumps
//    messages) to the end of the drawing;
//  - the check every drawing makes of each scan's file (another program may
//    have written it): a look due (a stat), a look not due, and the
//    header read the save makes, for comparison.
// Run by hand: DISPLAY=:N build/bench/bench_ViewDrawBench
// The catalog (about 500 MB) is written into the temporary folder once and
// removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "../tests/scans/CatalogFixture.cpp"
#include "BenchApp.h"
#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "points/QsViewDraw.h"
#include "points/QsViewerTypes.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalogKeeper.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QTimer>

namespace {

namespace fs = std::filesystem;

constexpr int kCubesX = 50, kCubesY = 40, kPerCube = 25000;

struct CatalogFile {
  fs::path path = fs::temp_directory_path() / "cvx_viewdraw_bench.qpf";
  CatalogFile() {
    if (fs::exists(path))
      return;
    fixture::TScan s;
    s.LayerCount = 8;
    const int32_t r[6] = {0, kCubesX * 10000, 0, kCubesY * 10000, 0, 10000};
    std::copy(r, r + 6, s.Range);
    uint32_t number = 1, seed = 12345;
    auto rnd = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return int32_t(seed >> 18) % 10000;
    };
    for (int cy = 0; cy < kCubesY; ++cy)
      for (int cx = 0; cx < kCubesX; ++cx) {
        fixture::TCube c;
        const int32_t b[6] = {cx * 10000, cx * 10000 + 10000, cy * 10000, cy * 10000 + 10000, 0, 10000};
        std::copy(b, b + 6, c.Bounds);
        c.Points.reserve(kPerCube);
        for (int k = 0; k < kPerCube; ++k, ++number) {
          const fixture::TPt p{number, rnd(), rnd(), rnd() / 4, uint32_t(rnd() * 10)};
          c.Points.push_back(p);
          if (number % 32 == 0)
            s.Up.push_back(fixture::TPt{number, b[0] + p.X, b[2] + p.Y, p.Z, p.Clr});
        }
        s.Cubes.push_back(std::move(c));
      }
    s.PointCount = number - 1;
    fixture::WriteScan(path, s);
  }
  // CVX_KEEP_BENCH_FILE keeps it for the next run.
  ~CatalogFile() {
    std::error_code ec;
    if (!std::getenv("CVX_KEEP_BENCH_FILE"))
      fs::remove(path, ec);
  }
};

CatalogFile &File() {
  static CatalogFile f;
  return f;
}

struct Scene {
  TScanPointsCatalogKeeper keeper;
  TQsPSettings settings;
  TQsObjectKeeper objects;
  Scene() {
    keeper.SetTempDir(fs::temp_directory_path().string() + "/");
    settings.SetViewScan(-1);
    settings.SetViewQuality(1);
    settings.SetFullDraw(true);
    settings.SetScanPointSize(1);
    settings.SetShowPointsInRangeOnly(false);
    settings.SetBufferCount(2000000);
  }
  void Open() {
    const int n = keeper.AddCatalog(File().path.string(), true);
    keeper.Catalog(n)->Open(false);
    if (keeper.Catalog(n)->ErrorCode() != 0)
      std::abort();
    keeper.CalculateMaxMin();
  }
};

void BM_DrawPlanner(benchmark::State &aState) {
  Scene sc;
  sc.Open();
  const TScanPointsCatalog &cat = *sc.keeper.Catalog(0);
  TQsPointCatalogSelection sel;
  for (int i = 0; i < cat.CubeCount(); ++i)
    sel.AddCube(0, i);
  sel.SetLayerNumber(int32_t(aState.range(0)));
  sel.SetPointsDraw(int64_t(cat.PointCount()) >> aState.range(0));
  sel.SetLayerNumberBuffered(QsBufferedLevel(sel.LayerNumber(), sel.PointsDraw()));
  TQsViewBuffers buf;
  buf.Full.Allocate(sc.settings.BufferCount() + kQsFullBufferSlack);
  buf.View.Allocate(kQsViewBufferRecords);
  TQsDrawBatch batch;
  int64_t points = 0;
  for (auto _ : aState) {
    buf.Full.Clear();
    buf.View.Clear();
    TQsFullDrawJob job(sc.keeper, sel, {25, 20, 0.5}, {}, &buf.Full, &buf.View, sc.settings.BufferCount());
    do {
      batch.Clear();
    } while (job.Next(batch, kQsDrawReportPoints));
    points += job.Visited();
    benchmark::DoNotOptimize(batch.Vertices.data());
  }
  aState.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
  aState.counters["kept_full"] = double(buf.Full.Length());
  aState.counters["kept_view"] = double(buf.View.Length());
}
BENCHMARK(BM_DrawPlanner)->Arg(0)->Arg(5)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

struct GLPage {
  Scene sc;
  std::unique_ptr<TQsViewerPanel> panel;
  TQsViewerKeeper keeper;
  GLPage() {
    benchapp::App();
    panel = std::make_unique<TQsViewerPanel>();
    panel->resize(1024, 768);
    panel->show();
    for (int i = 0; i < 500 && !panel->isValid(); ++i)
      QCoreApplication::processEvents();
    keeper.SetPanelGL(panel.get());
    keeper.SetSettings(&sc.settings);
    keeper.SetObjects(&sc.objects);
    keeper.SetPointsCatalogs(&sc.keeper);
    keeper.CreateBuffer();
    keeper.InitStartdardViews();
  }
  ~GLPage() { keeper.Clear(); }
  TQsViewer &View() { return *keeper.ActiveViewer(); }
  void Finish() {
    if (panel->MakeCurrent())
      glFinish();
  }
};

void BM_OpenToFirstOverviewFrame(benchmark::State &aState) {
  File();
  for (auto _ : aState) {
    GLPage p;
    const auto t0 = std::chrono::steady_clock::now();
    p.sc.Open();
    const auto t1 = std::chrono::steady_clock::now();
    TQsViewer &v = p.View();
    v.Selector()->Reset();
    v.FitScale();
    v.SetDrawFlags({TQsViewerDrawFlag::vdfDrawUpLayer});
    const auto t2 = std::chrono::steady_clock::now();
    v.ProcessDraw();
    const auto t3 = std::chrono::steady_clock::now();
    p.Finish();
    aState.counters["fit_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    aState.counters["draw_ms"] = std::chrono::duration<double, std::milli>(t3 - t2).count();
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    aState.counters["overview_points"] = double(v.PointsDrawn());
    if (p.panel->MakeCurrent())
      aState.SetLabel(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    aState.counters["open_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
}
BENCHMARK(BM_OpenToFirstOverviewFrame)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// arg 0: the level the view picks (quality 1); arg 1: every point (level 0).
void BM_FullDrawing(benchmark::State &aState) {
  GLPage p;
  p.sc.Open();
  TQsViewer &v = p.View();
  v.Selector()->Reset();
  if (aState.range(0) == 1)
    v.Selector()->SetMaxVisible(INT32_MAX);
  v.FitScale();
  for (auto _ : aState) {
    const auto t0 = std::chrono::steady_clock::now();
    v.UpdateView();
    p.Finish();
    aState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    aState.counters["points"] = double(v.PointsDrawn());
    aState.counters["level"] = v.Selector()->Selection()->LayerNumber();
  }
}
BENCHMARK(BM_FullDrawing)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A stop request arrives as an event 300 ms into a full drawing of every
// point; measured from the event to the end of the drawing.
void BM_StopLatency(benchmark::State &aState) {
  GLPage p;
  p.sc.Open();
  TQsViewer &v = p.View();
  v.Selector()->Reset();
  v.Selector()->SetMaxVisible(INT32_MAX);
  v.FitScale();
  for (auto _ : aState) {
    std::chrono::steady_clock::time_point asked;
    QTimer::singleShot(300, [&] {
      asked = std::chrono::steady_clock::now();
      v.StopDraw();
    });
    v.UpdateView();
    const auto ended = std::chrono::steady_clock::now();
    aState.SetIterationTime(std::chrono::duration<double>(ended - asked).count());
    aState.counters["points_before_stop"] = double(v.PointsDrawn());
  }
}
BENCHMARK(BM_StopLatency)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The check of one scan's file as a drawing makes it. arg 0: a look due at
// every drawing (the clock a second on each time): one stat; arg 1: drawings
// within the second after a look: no system call; arg 2: the save's check
// (a stat, an open and a header read), which drawings made before.
void BM_ForeignWriteCheck(benchmark::State &aState) {
  const fs::path path = fs::temp_directory_path() / "cvx_foreign_check_bench.qpf";
  fixture::TScan s;
  fixture::TCube c;
  for (uint32_t n = 1; n <= 1000; ++n)
    c.Points.push_back({n, int32_t(n), 0, 0, n});
  s.Cubes = {c};
  fixture::WriteScan(path, s);
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName(path.string());
  cat.SetTempDir(fs::temp_directory_path().string());
  cat.Open(false);
  if (cat.ErrorCode() != 0)
    std::abort();
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  const auto before = TScanPointsCatalog::SetForeignWriteClock([&now] { return now; });
  const int mode = int(aState.range(0));
  bool seen = false;
  for (auto _ : aState) {
    if (mode == 0)
      now += TScanPointsCatalog::kForeignWriteLookInterval;
    seen = seen || (mode == 2 ? cat.FileWrittenElsewhere() : cat.ForeignWriteSeen());
  }
  TScanPointsCatalog::SetForeignWriteClock(before);
  if (seen)
    std::abort();
  cat.Close();
  std::error_code ec;
  fs::remove(path, ec);
}
BENCHMARK(BM_ForeignWriteCheck)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

} // namespace

