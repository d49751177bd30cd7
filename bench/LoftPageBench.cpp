// The loft page's redraw after a pan or a zoom: a 10,000 x 2,000-cell loft
// with 300 marks in a 1600 x 900 view, rendered and overlaid as the page
// does it (PrepareToDraw, Draw with the marks).
#include <benchmark/benchmark.h>

#include <QWidget>

#include <cmath>
#include <memory>
#include <random>

#include "BenchApp.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "foundation/QsOSettings.h"
#include "points/QsMarkCatalog.h"
#include "scans/QsOrtho.h"

namespace {

struct TLoftView {
  TQsLoft Loft;
  TQsMarkCatalog Marks;
  TQsOSettingsViewer SettingsViewer;
  TQsOSettingsGrid SettingsGrid;
  QImage Image;
  std::unique_ptr<QWidget> Panel;
  TQsOViewers Viewers;
  TQsOViewer *View = nullptr;

  TLoftView() {
    benchapp::App();
    RQsOrthoHeader h;
    h.Width = 10000;
    h.Height = 2000;
    h.Scale = 1592; // cells a radian
    h.FileAccuracy = 1000;
    h.ScanerPos = RPoint3DDbl{0, 0, 0};
    Loft.CreateOrtho(h, false);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> grey(35, 255);
    for (int32_t r = 0; r < Loft.Height(); ++r) {
      auto *pi = reinterpret_cast<uint32_t *>(Loft.ValueI()->GetScanLine(r));
      auto *pz = reinterpret_cast<uint32_t *>(Loft.ValueZ()->GetScanLine(r));
      for (int32_t c = 0; c < Loft.Width(); ++c) {
        const uint32_t g = uint32_t(grey(rng));
        pi[c] = (c + r) % 97 == 0 ? 0 : (g | g << 8 | g << 16);
        pz[c] = 8000 + uint32_t(c % 500);
      }
    }
    std::uniform_real_distribution<double> col(0, 9999), row(0, 1999);
    for (int i = 0; i < 300; ++i) {
      const RPoint3DDbl p = Loft.OrthoToGeo(col(rng), row(rng), 8.0);
      RQsMark3D m;
      m.X = p.X, m.Y = p.Y, m.Z = p.Z, m.ID = i, m.Weight = 1, m.UseMark = true;
      Marks.AddMark(m);
    }
    Panel = std::make_unique<QWidget>();
    Panel->resize(1600, 900);
    SettingsGrid.SetGridShow(false);
    Viewers.SetSettingsGrid(&SettingsGrid);
    Viewers.SetSettingsViewer(&SettingsViewer);
    Viewers.SetImage(&Image);
    Viewers.SetPanel(Panel.get());
    View = Viewers.AddViewer(&Loft, TQsViewerType::QsRViewer);
    static_cast<TQsRViewer *>(View)->SetMarkCatalog(&Marks);
    Viewers.SetActiveNumber(0);
    View->PrepareToDraw();
    View->Draw();
  }
};

TLoftView &View() {
  static TLoftView *v = new TLoftView;
  return *v;
}

// A pan of 200 pixels to and fro, then the redraw the page makes at its end.
void BM_LoftRedrawAfterPan(benchmark::State &state) {
  TLoftView &v = View();
  // Closer than fitting (the loft then fills the view), so there is room to pan.
  v.View->SetStandartScale(TStandardScaleCode::sscFit);
  v.View->PrepareToDraw();
  v.View->Zoom(800, 450, 4);
  v.View->FlushZoom();
  int k = 0;
  for (auto _ : state) {
    const int d = (k++ % 2) ? 200 : -200;
    v.View->SetStartMovePoint(800, 450);
    v.View->MoveScreenToXY(800 + d, 450);
    v.View->PrepareToDraw();
    v.View->Draw();
    benchmark::DoNotOptimize(v.Image.constBits());
  }
}
BENCHMARK(BM_LoftRedrawAfterPan)->Unit(benchmark::kMillisecond);

// A wheel notch in and one out, each followed by the render the view makes
// once the wheel stops.
void BM_LoftRedrawAfterZoom(benchmark::State &state) {
  TLoftView &v = View();
  v.View->SetStandartScale(TStandardScaleCode::sscFit);
  v.View->PrepareToDraw();
  v.View->Zoom(800, 450, 4);
  v.View->FlushZoom();
  int k = 0;
  for (auto _ : state) {
    v.View->Zoom(700, 400, (k++ % 2) ? 1 / 1.3 : 1.3);
    v.View->FlushZoom();
    benchmark::DoNotOptimize(v.Image.constBits());
  }
}
BENCHMARK(BM_LoftRedrawAfterZoom)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
