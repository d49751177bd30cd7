// The ortho page's view of a 20,000 x 20,000-cell ortho held in mapped
// files: one redraw of a 1920 x 1080 view after a pan (at actual size, at
// half size and fitted) and after a zoom step, as the page does it (prepare,
// render the visible rectangle, overlays). Run by hand, e.g.
//   build/bench/bench_OrthoViewBench --benchmark_min_time=2s
#include <benchmark/benchmark.h>

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "BenchApp.h"
#include "foundation/QsOSettings.h"
#include "ortho/ui/QsOViewerTypes.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kSide = 20000;

struct TBench {
  fs::path Dir;
  TQsOrtho Ortho;
  TQsOSettings Settings;
  TQsOViewers Views;
  std::unique_ptr<QWidget> Panel;
  QImage Image;
  TQsOViewer *View = nullptr;
  TBench() {
    benchapp::App();
    Dir = fs::temp_directory_path() / ("~orthoviewbench_" + std::to_string(getpid()));
    fs::create_directories(Dir);
    Ortho.SetTempDir(Dir);
    // In mapped files, whatever the memory.
    Ortho.SetOnCheckMem([](int32_t, int32_t, bool &aMem) { aMem = false; });
    RQsOrthoHeader h;
    h.Width = h.Height = kSide;
    h.Scale = 100;
    h.FileAccuracy = 10000;
    h.Range = TRect{0, kSide - 1, kSide - 1, 0};
    ClearViewerTransformMatrix(h.Matrix);
    Ortho.CreateOrtho(h, false);
    // A colour gradient with every seventh cell empty.
    for (int32_t r = 0; r < kSide; ++r) {
      auto *row = reinterpret_cast<uint32_t *>(Ortho.ValueI()->GetScanLine(r));
      for (int32_t c = 0; c < kSide; ++c)
        row[c] = (r + c) % 7 == 0 ? 0 : 0x0A000000u | uint32_t(c & 0xFF) | uint32_t(r & 0xFF) << 8 | 0x400000u;
    }
    Panel = std::make_unique<QWidget>();
    // The image is the panel less its 4-pixel border each way.
    Panel->resize(1920 + 8, 1080 + 8);
    Views.SetImage(&Image);
    Views.SetPanel(Panel.get());
    Views.SetSettingsViewer(Settings.SettingsViewer());
    Views.SetSettingsGrid(Settings.SettingsGrid());
    View = Views.AddViewer(&Ortho, TQsViewerType::QsOViewer);
    Views.SetActiveNumber(0);
  }
  ~TBench() {
    Views.Clear();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

TBench &Bench() {
  static TBench b;
  return b;
}

// A pan of 37 pixels, alternately right-down and left-up, then the redraw.
void BM_RedrawAfterPan(benchmark::State &state) {
  TBench &b = Bench();
  TQsOViewer &v = *b.View;
  v.ViewerParams().SetScale(TViewerImageConst::vicCenter, double(state.range(0)) / 1000);
  v.ViewerParams().SetRectCenter(TViewerImageConst::vicCenter, RPointDbl{kSide / 2.0, kSide / 2.0});
  v.PrepareToDraw();
  v.Draw();
  int step = 0;
  for (auto _ : state) {
    const int d = step++ % 2 == 0 ? 37 : -37;
    v.SetStartMovePoint(500, 500);
    v.MoveScreenToXY(500 - d, 500 - d);
    v.PrepareToDraw();
    v.Draw();
    benchmark::DoNotOptimize(b.Image.constBits());
  }
  state.counters["pixels"] = double(b.Image.width()) * b.Image.height();
}
BENCHMARK(BM_RedrawAfterPan)->Arg(1000)->Arg(500)->Arg(96)->Unit(benchmark::kMillisecond);

// One wheel notch in or out about the middle of the view, then the redraw
// that follows it.
void BM_RedrawAfterZoom(benchmark::State &state) {
  TBench &b = Bench();
  TQsOViewer &v = *b.View;
  v.ViewerParams().SetScale(TViewerImageConst::vicCenter, 0.5);
  v.ViewerParams().SetRectCenter(TViewerImageConst::vicCenter, RPointDbl{kSide / 2.0, kSide / 2.0});
  v.PrepareToDraw();
  v.Draw();
  int step = 0;
  for (auto _ : state) {
    v.Zoom(960, 540, step++ % 2 == 0 ? 1.3 : 1 / 1.3);
    v.FlushZoom();
    benchmark::DoNotOptimize(b.Image.constBits());
  }
}
BENCHMARK(BM_RedrawAfterZoom)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
