// The volume of one family of sections: 50,001 to 200,001 longitudinal
// sections 0.1 m apart (5 to 20 km of region), each a profile of 21 vertices
// over 10 m, with the layout the creator keeps (BM_ListVolume) and without
// it (BM_ListVolumeNoSpan, sections read back from their vertices), with the
// stretches of enclosed ground along each section as well
// (BM_ListVolumeStretches: two stretches each, a hole between), and the
// calculator's whole run with its progress and stop checks over the same
// family taken as both (BM_Calculate). The copy "Correct Sections" makes of
// 3,060,000 sections of 8 vertices and of 306,000 of 80 before its window
// opens, and with the copy given back by its Cancel (BM_CopyForCorrection).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "foundation/vrx3DObjects.h"
#include "points/QsSectionsTypes.h"

namespace {

constexpr double kStep = 0.1;
constexpr int kVertexes = 21;

struct TFamily {
  T3DObjectsKeeper List;
  TQsSectionsSpan Span;
};

const TFamily &Family(int64_t aCount) {
  static std::map<int64_t, std::unique_ptr<TFamily>> made;
  std::unique_ptr<TFamily> &f = made[aCount];
  if (!f) {
    f = std::make_unique<TFamily>();
    f->Span.Lo = 0;
    f->Span.Hi = double(aCount - 1) * kStep;
    for (int64_t i = 0; i < aCount; ++i) {
      const double y = double(i) * kStep;
      T3DLine *l = f->List.NewObject()->NewSection();
      l->SetAutoCheckRange(false);
      for (int k = 0; k < kVertexes; ++k) {
        const double x = k * 0.5;
        l->AddVertex(RPoint3DDbl{x, y, 1.0 + 0.5 * std::sin(0.3 * x + 0.001 * y)});
      }
      f->Span.Positions.push_back(y);
    }
  }
  return *f;
}

void BM_ListVolume(benchmark::State &state) {
  const TFamily &f = Family(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(TQsVolumeCalculator::ListVolume(&f.List, true, true, 0.0, &f.Span));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListVolume)->Arg(50'001)->Arg(100'001)->Arg(200'001)->Unit(benchmark::kMillisecond);

// The same with the stretches of enclosed ground in the layout: each
// section is integrated over two of them, a hole between.
void BM_ListVolumeStretches(benchmark::State &state) {
  const TFamily &f = Family(state.range(0));
  TQsSectionsSpan span = f.Span;
  span.PointsLo = span.Lo;
  span.PointsHi = span.Hi;
  for (size_t i = 0; i < span.Positions.size(); ++i)
    span.AddStretches({{-0.005, 3.705}, {6.295, 10.005}});
  for (auto _ : state)
    benchmark::DoNotOptimize(TQsVolumeCalculator::ListVolume(&f.List, true, true, 0.0, &span));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListVolumeStretches)->Arg(50'001)->Arg(100'001)->Arg(200'001)->Unit(benchmark::kMillisecond);

void BM_ListVolumeNoSpan(benchmark::State &state) {
  const TFamily &f = Family(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(TQsVolumeCalculator::ListVolume(&f.List, true, true, 0.0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListVolumeNoSpan)->Arg(50'001)->Arg(100'001)->Arg(200'001)->Unit(benchmark::kMillisecond);

void BM_Calculate(benchmark::State &state) {
  const TFamily &f = Family(state.range(0));
  TQsVolumeCalculator v;
  // Read only: the calculator does not change its lists.
  auto *list = const_cast<T3DObjectsKeeper *>(&f.List);
  v.SetSectionsLongitudinal(list);
  v.SetSectionsDiametrical(list);
  v.SetSpans(&f.Span, nullptr);
  int64_t reports = 0;
  v.SetOnProcChange([&reports](int32_t) { ++reports; });
  for (auto _ : state) {
    v.Calculate(true);
    benchmark::DoNotOptimize(v.ResultCommon());
  }
  state.counters["reports"] = double(reports) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_Calculate)->Arg(50'001)->Arg(100'001)->Arg(200'001)->Unit(benchmark::kMillisecond);

// Both families of aCount sections of aVertexes vertices each, as the
// creator leaves them.
struct TBothFamilies {
  T3DObjectsKeeper Long, Cross;
};

TBothFamilies &Sections(int64_t aCount, int aVertexes) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<TBothFamilies>> made;
  std::unique_ptr<TBothFamilies> &f = made[{aCount, aVertexes}];
  if (!f) {
    f = std::make_unique<TBothFamilies>();
    for (int64_t i = 0; i < aCount; ++i) {
      T3DLine *l = (i % 2 == 0 ? f->Long : f->Cross).NewObject()->NewSection();
      l->SetAutoCheckRange(false);
      for (int k = 0; k < aVertexes; ++k)
        l->AddVertex(RPoint3DDbl{k * 0.5, i * kStep, 1.0 + 0.5 * std::sin(0.3 * k)});
    }
  }
  return *f;
}

// The third argument: 1 gives the copy back as the dialog's Cancel does.
void BM_CopyForCorrection(benchmark::State &state) {
  TBothFamilies &f = Sections(state.range(0), int(state.range(1)));
  const bool restore = state.range(2) != 0;
  TQsSectionsCorrector c;
  c.SetSectionsLongitudinal(&f.Long);
  c.SetSectionsDiametrical(&f.Cross);
  for (auto _ : state) {
    c.CreateCopySections();
    if (restore)
      c.RestoreOriginal();
    state.PauseTiming();
    c.DeleteCopyes();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyForCorrection)
    ->Args({3'060'000, 8, 0})
    ->Args({306'000, 80, 0})
    ->Args({3'060'000, 8, 1})
    ->Args({306'000, 80, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
