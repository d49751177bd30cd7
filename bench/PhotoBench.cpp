// Image projects: one iteration of the orientation adjustment over many
// control points, distortion polynomial evaluation, and the preparation of a
// 24-megapixel photograph (rotation, preview, raster files) when a project is
// created, and the reading of a polygon file of many vertices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <algorithm>

#include "foundation/vrxBMP.h"
#include "foundation/vrxLeastSquares.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvProject.h"

namespace {

// n control points seen by a 6000 x 4000 photograph of a known pose, with
// their exact image positions.
void MakeOrientationScene(int32_t n, uint32_t aSeed, TBasePoints &base, TDefinePoints &measured, TKvImage &image) {
  image.SetWidth(6000);
  image.SetHeight(4000);
  image.SetResolution(1000);
  TDirectingCosinuses dc;
  dc.Calculate(8, -5, 3);
  std::mt19937 rng(aSeed);
  std::uniform_real_distribution<double> ux(0, 20), uy(0, 10), uz(-3, 12);
  while (base.Count() < n) {
    const double P[3] = {ux(rng) - 10, uy(rng) + 30, uz(rng) - 5};
    const double X = dc.GetA(0) * P[0] + dc.GetB(0) * P[1] + dc.GetC(0) * P[2];
    const double Y = dc.GetA(1) * P[0] + dc.GetB(1) * P[1] + dc.GetC(1) * P[2];
    const double Z = dc.GetA(2) * P[0] + dc.GetB(2) * P[1] + dc.GetC(2) * P[2];
    base.AddPoint("P", "", P[0] + 10, P[1] - 30, P[2] + 5);
    measured.DefinePoint(base.GetPoint(base.Count() - 1).ID, 3 * X / Y * 1000 + 2999.5, 1999.5 - 3 * Z / Y * 1000);
  }
}

void BM_OrientationIteration(benchmark::State &state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  TBasePoints base;
  TDefinePoints measured;
  TKvImage image;
  MakeOrientationScene(n, 5, base, measured, image);
  TKvCalculatorByPointsBatch b;
  b.SetBasePoints(base);
  b.SetDefinePoints(&measured);
  b.SetImage(&image);
  b.Elements().SetElements(10.5, -31, 5.2, 9, -4, 2, 3000, 0, 0);
  TElementsMask mask{};
  for (int p = 0; p < 6; ++p)
    mask[static_cast<size_t>(p)] = true;
  b.SetElementsMask(mask);
  b.Prepare();
  b.Calculator().SetIterationCount(1);
  for (auto _ : state) {
    b.Calculator().Run();
    benchmark::DoNotOptimize(b.Calculator().Elements().Xs());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OrientationIteration)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

// One whole orientation as the calculation window runs it: the batch
// prepared from a start some metres and degrees off, then iterations on a
// worker thread until the corrections vanish (below 1e-9).
void BM_OrientationRunToConvergence(benchmark::State &state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  TBasePoints base;
  TDefinePoints measured;
  TKvImage image;
  MakeOrientationScene(n, 7, base, measured, image);
  TElementsMask mask{};
  for (int p = 0; p < 6; ++p)
    mask[static_cast<size_t>(p)] = true;
  int64_t iterations = 0;
  for (auto _ : state) {
    TKvCalculatorByPointsBatch b;
    b.SetBasePoints(base);
    b.SetDefinePoints(&measured);
    b.SetImage(&image);
    b.Elements().SetElements(11.5, -32, 5.8, 11, -2, 0, 3000, 0, 0);
    b.SetElementsMask(mask);
    b.Prepare();
    TKvCalculatorByPoints &c = b.Calculator();
    c.SetIterationCount(0);
    c.SetOnIterationEnd([&c] {
      double worst = 0;
      for (double d : c.ElementsDelta())
        worst = std::max(worst, std::fabs(d));
      if (worst < 1e-9 || c.IterationNumber() >= 100)
        c.Stop();
    });
    std::thread worker([&c] { c.Run(); });
    worker.join();
    iterations += c.IterationNumber();
    benchmark::DoNotOptimize(c.Elements().Xs());
  }
  state.counters["iterations"] = benchmark::Counter(double(iterations) / double(state.iterations()));
}
BENCHMARK(BM_OrientationRunToConvergence)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_PolinomEvaluate(benchmark::State &state) {
  TPolinom p;
  p.SetDegree(static_cast<int32_t>(state.range(0)));
  for (int32_t k = 0; k < p.ParamCount(); ++k)
    p.SetParamA(k, 1e-3 / (k + 1));
  double x = -1.5, sum = 0;
  for (auto _ : state) {
    sum += p.GetdX(x, 0.7);
    x += 1e-7;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolinomEvaluate)->Arg(3)->Arg(6);

void BM_CreateProject24MP(benchmark::State &state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cvx_photo_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    TBMPMem src;
    src.CreateBMP("", 6000, 4000, 0, 24);
    for (int32_t y = 0; y < 4000; ++y) {
      uint8_t *row = src.GetScanLine(y);
      for (int32_t x = 0; x < 18000; ++x)
        row[x] = static_cast<uint8_t>(x ^ y);
    }
    src.SaveBMPFile(dir / "photo.bmp");
  }
  TKvCamera camera;
  camera.SetFocus(3000);
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path prj = dir / ("p" + std::to_string(run++));
    std::filesystem::create_directories(prj);
    TKvProject p;
    p.SetProjectPath(prj.string());
    p.CreateProject("bench", TImageWriteFormat::iwfBMP, (dir / "photo.bmp").string(), camera,
                    static_cast<int32_t>(state.range(0)), TCoordinateSystemOrientation::csoRight);
    if (p.ErrorCode() != 0)
      state.SkipWithError("project not created");
    p.CloseProject();
    std::filesystem::remove_all(prj);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CreateProject24MP)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading a polygon file of one polygon with n vertices, as written by the
// keeper (decimal commas and points, CR LF lines).
void BM_ReadPolygonFile(benchmark::State &state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "cvx_polygon_bench";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "LinesX0.dat").string();
  {
    // Written here in the keeper's layout: the keeper's own writer sets each
    // key through the INI layer, which searches the section for it.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 6000);
    std::string text = "* Kelvadrin LinesX File *\r\n\r\n[COMMON]\r\nObjectCount=1\r\n\r\n[OBJECT0]\r\n"
                       "VertexCount=" + std::to_string(n) + "\r\n";
    for (int32_t j = 0; j < n; ++j) {
      const std::string k = std::to_string(j);
      text += "VertexX" + k + "=" + std::to_string(u(rng)) + "\r\nVertexY" + k + "=" + std::to_string(u(rng)) + "\r\n";
    }
    std::ofstream(file, std::ios::binary) << text;
  }
  for (auto _ : state) {
    TKvGraphObjectKeeper r;
    r.SetFileName(file);
    r.ReadObjects();
    if (r.ErrorCode() != 0 || r.GetObject(0)->CountVertexes() != n)
      state.SkipWithError("polygon file not read");
  }
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadPolygonFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
