// Drawing output: DXF writing of a million points, and the auto-tracer's
// edge-tracing run with its drawing on a 10,000 x 10,000 raster (the size at
// which its work arrays are mapped files). Files go to the system temporary
// folder and are removed afterwards.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "drawing/DWTypes.h"
#include "drawing/vrxAutoTrace.h"
#include "foundation/vrxArray.h"

namespace {

namespace fs = std::filesystem;

// Times two drawing outputs: DXF writing of a million points and the auto-tracer's contour run
// over a synthetic raster of int32 cells. Temporary names carry the process id, so concurrent runs
// keep separate files. Each input is built once before the timed loop. Outputs are written on each
// iteration to the same paths and then removed along with the raster file.
fs::path TempFile(const std::string &aName) {
  return fs::temp_directory_path() / ("~drawingbench_" + std::to_string(getpid()) + "_" + aName);
}

void BM_DXFWriteMillionPoints(benchmark::State &state) {
  TInsArray points(1000000);
  // Coordinates step by 0.001 and -0.0007 per point, and each point's number is its index.
  for (size_t i = 0; i < points.size(); ++i)
    points[i] = {123456.789 + i * 0.001, 6543210.123 - i * 0.0007, uint32_t(i)};
  const fs::path file = TempFile("points.dxf");
  int64_t bytes = 0;
  for (auto _ : state) {
    TDXFWrite w;
    w.WriteDXF(true, 0.0, 0, points, {}, file);
    w.WriteHandSEED(file);
    if (w.ErrorCode() != 0)
      state.SkipWithError("write failed");
    // Sizes are summed per iteration, so the byte rate covers every write.
    bytes += int64_t(fs::file_size(file));
  }
  state.SetBytesProcessed(bytes);
  state.counters["file_MB"] = double(fs::file_size(file)) / 1e6;
  fs::remove(file);
}
BENCHMARK(BM_DXFWriteMillionPoints)->Unit(benchmark::kMillisecond);

// Soft-edged rectangles and discs with noise on a 10,000 x 10,000 raster.
void BM_AutoTracerContour10k(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  const fs::path image = TempFile("image.tmp");
  TArrayHardLine raster;
  // Four bytes per cell, matching the int32 rows written below.
  raster.CreateArray(image, n, n, 4);
  if (raster.ErrorCode() != 0) {
    state.SkipWithError("no raster");
    return;
  }
  for (int32_t r = 0; r < n; ++r) {
    auto *row = reinterpret_cast<int32_t *>(raster.GetScanLine(r));
    for (int32_t c = 0; c < n; ++c) {
      // The pattern repeats every 500 cells, giving 20 x 20 tiles at n=10000.
      const int32_t bx = c % 500, by = r % 500;
      double v = 20;
      if (bx > 50 && bx < 250 && by > 60 && by < 300)
        v += 100;
      const double d = std::hypot(bx - 370.3, by - 380.7);
      // A disc of radius 90 adds 100, with a one-cell ramp outside it: d=90.25 adds 75.
      if (d < 90)
        v += 100;
      else if (d < 91)
        v += 100 * (91 - d);
      // Hash noise mod 7, minus 3, adds -3..3.
      row[c] = int32_t(v) + int32_t((uint32_t(c) * 2654435761u ^ uint32_t(r) * 40503u) % 7) - 3;
    }
  }
  const fs::path dxf = TempFile("trace.dxf");
  for (auto _ : state) {
    TAutoTracer t;
    t.SetTempDir(fs::temp_directory_path().string() + "/");
    t.SetArrayImage(&raster);
    t.SetExportFileName(dxf.string());
    t.SetSnap({0, 0, 0.001});
    t.SetDeltaLine(1);
    t.SetDeltaArc(1);
    t.SetMinRadius(5);
    t.RunContour(true);
    if (t.ErrorCode() != 0)
      state.SkipWithError(("run failed " + std::to_string(t.ErrorCode())).c_str());
    // These counters are overwritten each iteration and keep only the last run's values.
    state.counters["mapped"] = t.UsedHardArrays();
    int64_t points = 0, contours = 0;
    // Contours with no points are not counted.
    for (int32_t i = 0; i < t.Contours().Count(); ++i) {
      points += t.Contours().GetContour(i).Count();
      contours += t.Contours().GetContour(i).Count() > 0;
    }
    state.counters["contours"] = double(contours);
    state.counters["points"] = double(points);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
  state.counters["peak_rss_MB"] = double(u.ru_maxrss) / 1024.0;
  // kIsRate divides by elapsed time, giving n*n cells per iteration as millions of cells per
  // second.
  state.counters["Mcells_per_s"] =
      benchmark::Counter(double(n) * n / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  raster.Close();
  fs::remove(image);
  for (const char *s : {"", "_G.bmp", "_L.bmp", "_P.bmp"}) {
    fs::path p = dxf;
    if (*s) {
      // replace_extension drops ".dxf", so "_G.bmp" is added to the stem; the error_code overload
      // keeps files that are missing from throwing.
      p.replace_extension();
      p += s;
    }
    std::error_code ec;
    fs::remove(p, ec);
  }
}
// Runs both raster sizes, each once, timed in seconds.
BENCHMARK(BM_AutoTracerContour10k)->Arg(10000)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

