// What a target search and the doors cost a scan's mark catalog: the marks
// taken out and put back with their keys (each checked against the others),
// then the question every list and door asks (Modified, Changes), after a
// registration renumbered them. Run by hand:
//   build/bench/bench_MarkCatalogBench
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "../tests/points/MarkReFit.h"
#include "points/QsMarkCatalog.h"

namespace {

// aCount marks on a site, read as from a file, renumbered by a registration.
void RenumberedSite(TQsMarkCatalog &aCatalog, int32_t aCount) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(512000, 512400), y(6210000, 6210400), z(140, 160);
  for (int32_t i = 0; i < aCount; ++i) {
    RQsMark3D m;
    m.X = x(rng), m.Y = y(rng), m.Z = z(rng);
    m.ID = 1000 + 7 * i;
    m.Weight = 1;
    m.UseMark = true;
    aCatalog.AddMark(m);
  }
  aCatalog.HoldMarksAsSaved();
  aCatalog.NoteIDsBeforeRegistration();
  for (int32_t i = 0; i < aCount; ++i)
    aCatalog.GetMark(i)->ID = i;
  aCatalog.NoteRegistrationIDs();
}

void BM_SearchReFit(benchmark::State &state) {
  TQsMarkCatalog c;
  RenumberedSite(c, int32_t(state.range(0)));
  for (auto _ : state)
    pointstest::ReFitAsASearch(c, 3e-7);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchReFit)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DoorQuestion(benchmark::State &state) {
  TQsMarkCatalog c;
  RenumberedSite(c, int32_t(state.range(0)));
  for (int32_t i = 0; i < c.Count(); ++i)
    c.GetMark(i)->X += 3e-7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Modified());
    benchmark::DoNotOptimize(c.Changes());
    benchmark::DoNotOptimize(c.ReplacedIDCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DoorQuestion)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace
