// Target identification and block registration at realistic sizes: the
// distance voting of a 500-target base catalog against a 50-target scan
// (plain count against the sorted range count), and the automatic building
// of one block from 20, 50 and 100 levelled scans of about 30 targets each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "../tests/registration/RegScene.h"
#include "registration/QsRScanRegister.h"
#include "registration/QsRVoting.h"

using namespace regtest;

namespace {

// A site of 500 targets along 2 km. The local scan sees the 50 targets
// nearest to its position (about 100 m of corridor), as a scanner does; the
// spread scan sees every 7th target of the whole site, the worst case for
// the fast count.
struct VotingProblem {
  TQsMarkCatalog b, s;
  std::vector<RRegPointDistance> base, scan;
  int32_t n = 500, m = 50;
  explicit VotingProblem(bool aSpread) {
    std::mt19937 rng(500);
    const std::vector<RPoint3DDbl> world = Targets(n, 2000, rng);
    for (const RPoint3DDbl &p : world)
      b.AddMark(p);
    std::vector<int> seen(static_cast<size_t>(n));
    std::iota(seen.begin(), seen.end(), 0);
    std::sort(seen.begin(), seen.end(), [&](int x, int y) {
      return std::fabs(world[static_cast<size_t>(x)].X - 1000) < std::fabs(world[static_cast<size_t>(y)].X - 1000);
    });
    seen.resize(static_cast<size_t>(m));
    if (aSpread)
      for (int i = 0; i < m; ++i)
        seen[static_cast<size_t>(i)] = i * 7;
    FillScan(s, Pose{1.1, 0, 0, {100, 3, 0}}, world, seen, 0.0005, rng);
    BuildRegDistances(b, base);
    BuildRegDistances(s, scan);
  }
};

VotingProblem &Voting(bool aSpread) {
  static VotingProblem local(false), spread(true);
  return aSpread ? spread : local;
}

void BM_VotingPlain(benchmark::State &state) {
  VotingProblem &p = Voting(state.range(0) != 0);
  TVoteTable v;
  for (auto _ : state) {
    BuildRegDistances(p.b, p.base);
    CountVotesPlain(p.base, p.n, p.scan, p.m, TVoteTolerance{}, v);
    benchmark::DoNotOptimize(v.V.data());
  }
}
BENCHMARK(BM_VotingPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VotingFast(benchmark::State &state) {
  VotingProblem &p = Voting(state.range(0) != 0);
  TVoteTable v;
  for (auto _ : state) {
    CountVotesFast(p.b, p.scan, p.m, TVoteTolerance{}, v);
    benchmark::DoNotOptimize(v.V.data());
  }
}
BENCHMARK(BM_VotingFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One iterative seven-parameter solution with residuals from 30 pairs, as
// every scan solution of a registration runs it.
void BM_PntTrsCalculate30(benchmark::State &state) {
  std::mt19937 rng(30);
  const std::vector<RPoint3DDbl> world = Targets(30, 60, rng);
  TPntTrsCalculator c;
  c.SetAngleAccuracy(1e-6);
  TTransformMatrix m;
  PntTrsBuildMatrix(m, 2.5, 0.001, -0.002, 100, 200, 3, 1.0);
  for (size_t i = 0; i < world.size(); ++i) {
    const RPoint3DDbl b = Apply(m, world[i]);
    c.Points1().AddPoint(std::to_string(i), b.X, b.Y, b.Z);
    c.Points2().AddPoint(std::to_string(i), world[i].X, world[i].Y, world[i].Z);
  }
  for (auto _ : state) {
    c.Calculate(true);
    benchmark::DoNotOptimize(c.TransformMatrix()[3]);
  }
  state.counters["steps"] = c.Iterations();
}
BENCHMARK(BM_PntTrsCalculate30)->Unit(benchmark::kMicrosecond);

// One block from N scans 15 m apart along a corridor, each seeing the
// targets within 35 m (about 30).
void BM_AutoRegistrationBlock(benchmark::State &state) {
  const int scans = static_cast<int>(state.range(0));
  std::mt19937 rng(static_cast<uint32_t>(scans));
  const double length = 15.0 * scans + 40;
  const std::vector<RPoint3DDbl> world = Targets(static_cast<int>(length * 24 * 30 / 1700), length, rng);
  TQsMarkCatalogKeeper marks;
  std::uniform_real_distribution<double> turn(-3.1, 3.1);
  std::vector<std::vector<RQsMark3D>> original;
  int targets = 0;
  for (int i = 0; i < scans; ++i) {
    marks.AddCatalog();
    const RPoint3DDbl pos{20.0 + 15.0 * i, 0, 1.6};
    FillScan(*marks.GetMarkCatalog(i), Pose{turn(rng), 0, 0, pos}, world, SeenFrom(world, pos, 35), 0.0005, rng);
    targets += marks.GetMarkCatalog(i)->Count();
  }
  TQsRBlockKeeper blocks;
  TQsRScanRegister reg;
  blocks.SetMarksCatalogs(&marks);
  blocks.SetScanRegister(&reg);
  reg.SetMarksCatalogs(&marks);
  reg.SetBlockKeeper(&blocks);
  for (auto _ : state) {
    reg.AutoRegistrationBlock_2();
    benchmark::DoNotOptimize(blocks.Count());
  }
  state.counters["targets/scan"] = static_cast<double>(targets) / scans;
  state.counters["blocks"] = blocks.Count();
}
BENCHMARK(BM_AutoRegistrationBlock)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

#ifdef CVX_BENCH_REGISTRATION_UI
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <cstdlib>
#include <filesystem>

#include "BenchApp.h"
#include "foundation/QsRSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "registration/QsRInterface.h"
#include "registration/ui/QsRegFrme.h"
#include "registration/ui/RegisterBlockFrm.h"

namespace {

// The registration panel over 100 scans of about 30 targets along a corridor
// (as BM_AutoRegistrationBlock builds them), with its facade.
struct PanelSite {
  std::filesystem::path Dir;
  TQsRSettings Settings;
  TQsMarkCatalogKeeper Marks;
  TQsMarkCatalog Geo;
  std::unique_ptr<TQsRInterface> Facade;
  TQsRegFrame *Frame = nullptr;
  explicit PanelSite(int aScans) {
    benchapp::App();
    Dir = std::filesystem::temp_directory_path() / "cvx_bench_regpanel";
    std::filesystem::create_directories(Dir);
    ::setenv("CVX_CONFIG_DIR", Dir.c_str(), 1);
    std::mt19937 rng(static_cast<uint32_t>(aScans));
    const double length = 15.0 * aScans + 40;
    const std::vector<RPoint3DDbl> world = Targets(static_cast<int>(length * 24 * 30 / 1700), length, rng);
    std::uniform_real_distribution<double> turn(-3.1, 3.1);
    for (int i = 0; i < aScans; ++i) {
      Marks.AddCatalog();
      TQsMarkCatalog &c = *Marks.GetMarkCatalog(i);
      c.SetFileName((Dir / ("Scan" + std::to_string(i + 1) + ".qpm")).string());
      const RPoint3DDbl pos{20.0 + 15.0 * i, 0, 1.6};
      FillScan(c, Pose{turn(rng), 0, 0, pos}, world, SeenFrom(world, pos, 35), 0.0005, rng);
    }
    Facade = std::make_unique<TQsRInterface>(Settings);
    Facade->SetMarksCatalogs(&Marks);
    Facade->SetGeoCatalog(&Geo);
    Settings.SetTempDir(Dir);
    QsRInterface = Facade.get();
    Frame = new TQsRegFrame;
    Frame->InitFrame();
    Frame->PointsCatalogsChange();
    Frame->show();
  }
  ~PanelSite() {
    delete Frame;
    QsRInterface = nullptr;
    Facade.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

// Runs aAct on the first visible top-level widget of type T, polling every millisecond.
template <typename T> void WhenShown(std::function<void(T *)> aAct) {
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, aAct] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *f = qobject_cast<T *>(w); f && f->isVisible()) {
        timer->stop();
        timer->deleteLater();
        aAct(f);
        return;
      }
  });
  timer->start(1);
}

// "Autoregistration in blocks" from the moment the confirmation is answered to
// the report painted in its dialog.
void BM_PanelAutoRegistrationToReport(benchmark::State &state) {
  PanelSite site(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    QElapsedTimer clock;
    double ms = 0;
    WhenShown<TCustomDlgForm>([&](TCustomDlgForm *f) {
      WhenShown<TRegisterBlockForm>([&](TRegisterBlockForm *r) {
        r->repaint();
        ms = double(clock.nsecsElapsed()) / 1e6;
        r->btnOk->click();
      });
      clock.start();
      f->GetButton(0)->click();
    });
    site.Frame->btnAutoBlockReg->click();
    state.SetIterationTime(ms / 1000);
  }
  state.counters["blocks"] = site.Facade->BlockKeeper().Count();
  state.counters["targets"] =
      site.Facade->BlockKeeper().Count() ? site.Facade->BlockKeeper().Block(0).BlockCatalog().Count() : 0;
}
BENCHMARK(BM_PanelAutoRegistrationToReport)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// The report dialog of a registered 100-scan block: written, read, laid out and painted.
void BM_ReportDialogOpen(benchmark::State &state) {
  PanelSite site(static_cast<int>(state.range(0)));
  site.Facade->ScanRegister().AutoRegistrationBlock_2();
  for (auto _ : state) {
    TRegisterBlockForm form(site.Facade->ScanRegister(), site.Settings);
    form.InitPointsCatalogs();
    form.show();
    form.repaint();
    benchmark::DoNotOptimize(form.ReportShown());
  }
}
BENCHMARK(BM_ReportDialogOpen)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
#endif
