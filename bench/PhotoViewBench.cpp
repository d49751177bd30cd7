// The image project viewer's centre view over a 24-megapixel photograph
// (6000 x 4000) in a 1600 x 1000 panel: one redraw after a pan (lay out,
// render the visible rectangle, overlays) at the fit scale, at actual size
// and magnified; one zoom step; and the overlays of 6,000 measured points
// with their labels, alone and with the redraw. Run by hand, e.g.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_PhotoViewBench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchApp.h"
#include "photo/KvProject.h"
#include "photo/ui/KvViewer.h"
#include "photo/ui/KvViewerPanel.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;
constexpr TViewerImageConst C = TViewerImageConst::vicCenter;

struct TBench {
  std::unique_ptr<TKvProject> Project;
  std::unique_ptr<TKvViewer> Viewer;
  std::unique_ptr<TKvViewerPanel> Panel;
  TBench() {
    benchapp::App();
    Project = std::make_unique<TKvProject>();
    TKvImage &img = Project->Image();
    img.SetMatrix(kW, kH);
    img.SetResolution(1000);
    uint32_t seed = 12345;
    for (int32_t r = 0; r < kH; ++r) {
      uint8_t *row = img.GetScanLine(r);
      for (int32_t i = 0; i < kW * 3; ++i) {
        seed = seed * 1664525u + 1013904223u;
        row[i] = uint8_t(seed >> 24);
      }
    }
    Viewer = std::make_unique<TKvViewer>();
    Panel = std::make_unique<TKvViewerPanel>();
    Panel->resize(1600, 1000);
    Viewer->ViewerParams().SetImage(C, &Panel->Picture());
    Viewer->ViewerParams().SetPanel(C, Panel.get());
    Viewer->SetProject(Project.get());
    Viewer->SetRaster(&img);
    // Mid-grey with some contrast, so the table is not the identity.
    Viewer->SetBrightness(10);
    Viewer->SetContrast(20);
  }
  void AddPoints(int32_t aCount, double aScale) {
    TBasePoints &pts = Project->BasePoints();
    TDefinePoints &defs = Project->DefinePoints();
    // Spread over the visible part so every cross and label is drawn.
    const double w = 1600 / aScale, h = 1000 / aScale, x0 = kW / 2.0 - w / 2, y0 = kH / 2.0 - h / 2;
    for (int32_t i = 0; i < aCount; ++i) {
      pts.AddPoint("P" + std::to_string(i), "", i, i, i);
      const double fx = ((i * 7919) % 9973) / 9973.0, fy = ((i * 104729) % 9967) / 9967.0;
      defs.DefinePoint(pts.GetPoint(i).ID, x0 + 1 + fx * (w - 2), y0 + 1 + fy * (h - 2));
    }
    Viewer->SetFlagDrawBasePoints(true);
  }
};

TBench &Shared() {
  static TBench b;
  return b;
}

void Show(TBench &b, double aScale) {
  b.Viewer->SetScale(C, aScale);
  b.Viewer->SetRectCenter(C, {kW / 2.0, kH / 2.0});
  b.Viewer->PrepareToDraw(C);
  b.Viewer->Draw(C);
}

// Argument: scale in hundredths (25 = fit of 6000 x 4000 into 1600 x 1000).
void BM_RedrawAfterPan(benchmark::State &state) {
  TBench &b = Shared();
  b.Viewer->SetFlagDrawBasePoints(false);
  const double s = state.range(0) / 100.0;
  Show(b, s);
  int step = 0;
  for (auto _ : state) {
    // A middle-button pan of 37 screen pixels, then the redraw at release.
    const RPointDbl c = b.Viewer->GetRectCenter(C);
    const double d = ((step++ & 1) ? 37 : -37) / b.Viewer->GetScale(C);
    b.Viewer->SetRectCenter(C, {c.X + d, c.Y + d});
    b.Viewer->PrepareToDraw(C);
    b.Viewer->Draw(C);
    benchmark::DoNotOptimize(b.Panel->Picture().constBits());
  }
  state.counters["pixels"] = double(b.Panel->Picture().width()) * b.Panel->Picture().height();
}
BENCHMARK(BM_RedrawAfterPan)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterZoom(benchmark::State &state) {
  TBench &b = Shared();
  b.Viewer->SetFlagDrawBasePoints(false);
  Show(b, 1.0);
  int step = 0;
  for (auto _ : state) {
    if (step++ & 1)
      b.Viewer->ZoomOut(800, 500, 1.3);
    else
      b.Viewer->ZoomIn(800, 500, 1.3);
    benchmark::DoNotOptimize(b.Panel->Picture().constBits());
  }
}
BENCHMARK(BM_RedrawAfterZoom)->Unit(benchmark::kMillisecond);

// 6,000 measured points with labels, all inside the view: the overlays
// alone (ReDraw), and a full redraw after a pan with them.
void BM_Overlay6000(benchmark::State &state) {
  TBench &b = Shared();
  if (b.Project->DefinePoints().Count() == 0)
    b.AddPoints(6000, 1.0);
  b.Viewer->SetFlagDrawBasePoints(true);
  Show(b, 1.0);
  const bool full = state.range(0) != 0;
  for (auto _ : state) {
    if (full) {
      b.Viewer->PrepareToDraw(C);
      b.Viewer->Draw(C);
    } else {
      b.Viewer->ReDraw(C);
    }
    benchmark::DoNotOptimize(b.Panel->Picture().constBits());
  }
  state.counters["points"] = b.Project->DefinePoints().Count();
}
BENCHMARK(BM_Overlay6000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
