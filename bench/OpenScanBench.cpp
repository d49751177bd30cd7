// Opening a scan from the scans list until its first complete overview is on
// screen, with the progress window open over the main window as the scans
// list opens it and every progress event of the catalog going to the window:
//  - a sparse survey: about 500,000 points in about 177,000 cubes (2 or 3
//    points in each 1-unit cube of a 421 x 421 grid);
//  - a dense wall of about 10,000,000 points in about 1,000 cubes.
// Counters: open_ms (progress window shown, catalog opened, window closed),
// draw_ms (the overview drawn and finished by GL), progress_events.
// Run by hand: DISPLAY=:N build/bench/bench_OpenScanBench
// The catalogs are made once into the temporary folder and reused.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "BenchApp.h"
#include "BenchCatalogs.h"
#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "points/QsObjectsTypes.h"
#include "points/QsViewerTypes.h"
#include "points/view/QsViewer.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

#include <QApplication>
#include <QWidget>

namespace {

namespace fs = std::filesystem;

fs::path Folder() { return benchcat::Folder("cvx_open_bench"); }

fs::path Sparse() {
  return benchcat::MakeCatalog(Folder(), "sparse500k.qpf", [](TQsPointsCatalogConverter &c) {
    uint32_t seed = 7;
    auto rnd = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return double(seed >> 8) / double(1u << 24);
    };
    for (int a = 0; a < 421; ++a)
      for (int b = 0; b < 421; ++b) {
        const int n = (a * 421 + b) % 100 < 82 ? 3 : 2;
        for (int k = 0; k < n; ++k)
          c.AddPoint(uint32_t(rnd() * 90000.0), -1, false, a + 0.05 + 0.9 * rnd(), b + 0.05 + 0.9 * rnd(),
                     3.0 + 0.8 * std::sin(a * 0.05) + 0.3 * rnd());
      }
  });
}

fs::path Dense() { return benchcat::MakeWall(Folder(), "wall10m.qpf", 3163, 3163); }

// The main window with the point views, and the scans keeper whose progress
// goes to the progress window as the points page routes it.
struct Page {
  TScanPointsCatalogKeeper scans;
  TQsPSettings settings;
  TQsObjectKeeper objects;
  QWidget owner;
  std::unique_ptr<TQsViewerPanel> panel;
  TQsViewerKeeper views;
  int64_t events = 0;

  Page() {
    scans.SetTempDir(fs::temp_directory_path().string() + "/");
    settings.SetViewScan(-1);
    settings.SetViewQuality(1);
    settings.SetFullDraw(true);
    settings.SetScanPointSize(1);
    settings.SetShowPointsInRangeOnly(false);
    settings.SetBufferCount(2000000);
    scans.SetOnProcChange([this](int32_t aPos) {
      ++events;
      if (ProcForm)
        ProcForm->SetProcPos(aPos);
    });
    owner.setWindowTitle("Scans");
    owner.resize(1024, 768);
    owner.show();
    panel = std::make_unique<TQsViewerPanel>(&owner);
    panel->resize(1024, 768);
    panel->show();
    for (int i = 0; i < 500 && !panel->isValid(); ++i)
      QCoreApplication::processEvents();
    views.SetPanelGL(panel.get());
    views.SetSettings(&settings);
    views.SetObjects(&objects);
    views.SetPointsCatalogs(&scans);
    views.CreateBuffer();
    views.InitStartdardViews();
  }
  ~Page() { views.Clear(); }

  // What the scans list does: progress window, open, close the window.
  void Open(const fs::path &aFile) {
    ShowStoppableProcForm(
        &owner, [this] { scans.StopProc(); }, [this](bool aPause) { scans.SetPause(aPause); });
    if (ProcForm)
      ProcForm->SetProcName("Opening file... ");
    const int32_t n = scans.AddCatalog(aFile.string(), true);
    scans.Catalog(n)->Open(false);
    if (scans.Catalog(n)->ErrorCode() != 0)
      std::abort();
    CloseProcForm(&owner);
    scans.CalculateMaxMin();
  }
  // The first overview of the active view.
  int64_t Overview() {
    TQsViewer &v = *views.ActiveViewer();
    v.Selector()->Reset();
    v.FitScale();
    v.Clear();
    v.SetDrawFlags({TQsViewerDrawFlag::vdfDrawUpLayer});
    v.ProcessDraw();
    if (panel->MakeCurrent())
      glFinish();
    return v.PointsDrawn();
  }
};

void OpenToOverview(benchmark::State &aState, const fs::path &aFile) {
  benchapp::App();
  for (auto _ : aState) {
    Page p;
    const auto t0 = std::chrono::steady_clock::now();
    p.Open(aFile);
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t drawn = p.Overview();
    const auto t2 = std::chrono::steady_clock::now();
    aState.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    aState.counters["open_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    aState.counters["draw_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    aState.counters["progress_events"] = double(p.events);
    aState.counters["cubes"] = double(p.scans.Catalog(0)->CubeCount());
    aState.counters["overview_points"] = double(drawn);
  }
}

void BM_OpenSparseToOverview(benchmark::State &aState) { OpenToOverview(aState, Sparse()); }
BENCHMARK(BM_OpenSparseToOverview)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenDenseToOverview(benchmark::State &aState) { OpenToOverview(aState, Dense()); }
BENCHMARK(BM_OpenDenseToOverview)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
