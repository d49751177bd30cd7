// The point exporter over a 10-million-point catalog made by the project's
// own catalog builder (a wall 40 m x 25 m, one point per square centimetre):
// TXT and PTS exports, the DXF export, and voxel thinning at 50 mm; each
// counts points per second of the whole export (visit, binary pass, text
// pass, file moved into place).
//
// For comparison, the same TXT file is loaded and written again as ASC by
// CloudCompare when it is installed (its time includes reading the file;
// the load-only run gives the share of reading).
// Run by hand: build/bench/bench_PointExportBench
// The catalog is made once into the temporary folder and reused.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "BenchCatalogs.h"
#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "points/QsPointExporter.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionTracer.h"
#include "points/QsTools.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWide = 4000, kHigh = 2500; // 10,000,000 points

fs::path Folder() { return benchcat::Folder("cvx_export_points_bench"); }

fs::path Wall() { return benchcat::MakeWall(Folder(), "wall10m.qpf", kWide, kHigh); }

struct TEngine {
  TQsPSettings Settings;
  TScanPointsCatalogKeeper Keeper;
  TQsObjectKeeper Objects;
  TQsScanPointsProcessor Processor;
  std::unique_ptr<TQsTools> Tools;
  TEngine() {
    Settings.SetTempDir(Folder());
    Keeper.SetTempDir(Folder().string() + "/");
    Processor.SetPointsCatalogs(&Keeper);
    Processor.CubesSelector().SetPointsCatalogs(&Keeper);
    Processor.CubesSelector().SetLimitBox(Objects.LimitBox());
    Processor.CubesSelector().SetSelectRegion(Objects.SelectRegion());
    Tools = std::make_unique<TQsTools>(&Keeper, &Objects, &Settings);
    Tools->SetScanPointsProcessor(&Processor);
    const int32_t n = Keeper.AddCatalog(Wall().string(), true);
    Keeper.Catalog(n)->Open(false);
    Keeper.Catalog(n)->SetLevels(0, 100000);
    Keeper.CalculateMaxMin();
  }
  TQsPointExporter &E() { return Tools->PointExporter(); }
};

TEngine &Engine() {
  static TEngine e;
  return e;
}

void Export(benchmark::State &aState, TQsExportFormat aFormat, const std::string &aName, bool aVoxels) {
  TEngine &g = Engine();
  TQsPointExporter &e = g.E();
  e.SetAccuracy(3);
  e.SetStep(1);
  e.SetUseResolution(aVoxels);
  e.SetResolution(50);
  e.SetAverageData(true);
  e.SetFileName((Folder() / aName).string());
  int64_t points = 0;
  for (auto _ : aState) {
    e.ExportToFormat(aFormat);
    if (e.ErrorCode() != 0)
      aState.SkipWithError("export failed");
    // Voxel thinning is rated by the points it reads.
    points += aVoxels ? int64_t(kWide) * kHigh : e.PointCount();
  }
  aState.counters["written"] = double(e.PointCount());
  aState.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}

void BM_ExportTxt(benchmark::State &s) { Export(s, TQsExportFormat::qsefTXT, "wall.txt", false); }
void BM_ExportPts(benchmark::State &s) { Export(s, TQsExportFormat::qsefPTS, "wall.pts", false); }
void BM_ExportDxf(benchmark::State &s) { Export(s, TQsExportFormat::qsefDXF, "wall.dxf", false); }
void BM_ExportVoxels50mm(benchmark::State &s) { Export(s, TQsExportFormat::qsefTXT, "voxels.txt", true); }

// Counting the occupied 50 mm voxels: the single visit over the sparse map
// beside a visit per unit cube of the range (the processor restricted to
// each cube in turn), which the one pass replaces.
void BM_CountVoxelsOnePass(benchmark::State &aState) {
  TQsPointExporter &e = Engine().E();
  e.SetUseResolution(true);
  e.SetResolution(50);
  for (auto _ : aState)
    e.CalculatePointCount();
  aState.counters["voxels"] = double(e.PointExportCount());
}

void BM_CountVoxelsPerUnitCube(benchmark::State &aState) {
  TEngine &g = Engine();
  const RBox3DDbl r = g.Keeper.Range();
  int64_t voxels = 0;
  for (auto _ : aState) {
    voxels = 0;
    std::unordered_set<uint32_t> seen;
    for (double cz = std::floor(r.Z1); cz <= std::floor(r.Z2); ++cz)
      for (double cy = std::floor(r.Y1); cy <= std::floor(r.Y2); ++cy)
        for (double cx = std::floor(r.X1); cx <= std::floor(r.X2); ++cx) {
          seen.clear();
          g.Processor.CubesSelector().SetRange(RBox3DDbl{cx, cx + 1, cy, cy + 1, cz, cz + 1});
          auto v = [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t, uint32_t *,
                       TQsPointCatalogFlag) {
            const int ix = int((p.X - cx) * 20), iy = int((p.Y - cy) * 20), iz = int((p.Z - cz) * 20);
            if (ix < 20 && iy < 20 && iz < 20)
              seen.insert(uint32_t((ix * 20 + iy) * 20 + iz));
          };
          g.Processor.Visit(-1, 1, {TPointProcessorOption::ppoUseSpecRange, TPointProcessorOption::ppoParsePoints},
                            v);
          voxels += int64_t(seen.size());
        }
  }
  aState.counters["voxels"] = double(voxels);
}

// The section tracer's rasterising, cleaning and thinning of a slice 0.5 m
// high through the whole wall seen from above (a line 40 m long), with the
// visit of the slice's cubes: at 5 mm with a 10 mm noise window.
void TracerRunPlane(benchmark::State &aState, double aResolution, double aNoise) {
  TEngine &g = Engine();
  TQsSectionTracer &t = g.Tools->SectionTracer();
  t.SetTempDir(Folder().string());
  g.Objects.LimitBox()->SetRange(RBox3DDbl{0, 40, 1.5, 2.5, 10, 10.5});
  g.Objects.LimitBox()->SetVisible(true);
  t.SetResolution(aResolution);
  t.SetNoiseRes(aNoise);
  for (auto _ : aState) {
    t.RunPlane();
    if (t.ErrorCode() != 0)
      aState.SkipWithError("tracer failed");
  }
  aState.counters["cells"] = double(int64_t(t.RasterWidth()) * t.RasterHeight());
  g.Objects.LimitBox()->SetVisible(false);
  t.ClearData();
}

void BM_TracerRunPlane(benchmark::State &s) { TracerRunPlane(s, 0.005, 0.01); }
// The dialog's defaults, 2 mm cells and a noise window of 10 mm (11 x 11
// cells), over 10 million cells; and the filter off, which leaves the
// filter's own share.
void BM_TracerRunPlane2mm(benchmark::State &s) { TracerRunPlane(s, 0.002, 0.01); }
void BM_TracerRunPlane2mmNoFilter(benchmark::State &s) { TracerRunPlane(s, 0.002, 0.0); }

// CloudCompare on the TXT file written above: load and write ASC, and load
// only.
void CloudCompare(benchmark::State &aState, bool aSave) {
  const fs::path txt = Folder() / "wall.txt";
  if (!fs::exists(txt) || std::system("command -v CloudCompare >/dev/null 2>&1") != 0) {
    aState.SkipWithError("CloudCompare or wall.txt missing");
    return;
  }
  const std::string cmd = "cd '" + Folder().string() +
                          "' && QT_QPA_PLATFORM=offscreen CloudCompare -SILENT -O wall.txt" +
                          (aSave ? " -C_EXPORT_FMT ASC -SAVE_CLOUDS" : "") + " >/dev/null 2>&1";
  for (auto _ : aState) {
    if (std::system(cmd.c_str()) != 0)
      aState.SkipWithError("CloudCompare failed");
  }
  aState.counters["points/s"] =
      benchmark::Counter(double(kWide) * kHigh * double(aState.iterations()), benchmark::Counter::kIsRate);
}

void BM_CloudCompareLoadAndSaveAsc(benchmark::State &s) { CloudCompare(s, true); }
void BM_CloudCompareLoadOnly(benchmark::State &s) { CloudCompare(s, false); }

} // namespace

BENCHMARK(BM_ExportTxt)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExportPts)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ExportDxf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportVoxels50mm)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CountVoxelsOnePass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CountVoxelsPerUnitCube)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TracerRunPlane)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TracerRunPlane2mm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TracerRunPlane2mmNoFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CloudCompareLoadAndSaveAsc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CloudCompareLoadOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
