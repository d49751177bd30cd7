// Importing a 10-million-point "x y z intensity" text file into a catalog,
// with the three stages timed apart: parsing into the point buffer, sorting
// into cubes and levels, and writing the catalog. Peak memory is the
// process's maximum resident set.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "scans/QsConvertTypes.h"

namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 5000, kRows = 2000; // 10,000,000 points

// A scan swept around a station: rows of a vertical profile, column after column.
fs::path MakeScanFile(const fs::path &aFolder) {
  const fs::path file = aFolder / "scan.txt";
  if (fs::exists(file))
    return file;
  std::FILE *f = std::fopen(file.c_str(), "wb");
  std::string buf;
  buf.reserve(1 << 22);
  char num[32];
  auto put = [&](double v) {
    auto [p, ec] = std::to_chars(num, num + sizeof num, v, std::chars_format::fixed, 4);
    buf.append(num, p);
  };
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r) {
      const double theta = 2 * M_PI * c / kColumns, phi = -0.6 + 1.5 * r / kRows;
      const double range = 4 + 20 * (0.5 + 0.5 * std::sin(3 * theta) * std::cos(2 * phi));
      put(12.5 + range * std::cos(phi) * std::cos(theta));
      buf += ' ';
      put(-7.25 + range * std::cos(phi) * std::sin(theta));
      buf += ' ';
      put(1.6 + range * std::sin(phi));
      buf += ' ';
      buf += std::to_string((c * 7 + r * 3) % 256);
      buf += '\n';
      if (buf.size() > (1 << 22) - 128) {
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
      }
    }
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  return file;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_ImportText10M(benchmark::State &state) {
  const fs::path folder = fs::temp_directory_path() / "cvx_import_bench";
  fs::create_directories(folder);
  const fs::path input = MakeScanFile(folder);
  for (auto _ : state) {
    TQsPointsCatalogConverter c;
    c.SetTempDir(folder.string());
    c.SetCatalogFormat(TScanPointsCatalogFormat::pcfXYZI_GS);
    c.SetFileName((folder / "scan.qpf").string());
    c.ResetProc();
    const auto t0 = std::chrono::steady_clock::now();
    c.ReadTextPoints(input.string());
    const auto t1 = std::chrono::steady_clock::now();
    c.CreateCubes();
    c.CalculateUpLayerNumber();
    const auto t2 = std::chrono::steady_clock::now();
    const int32_t cubes = c.Cubes().Count();
    c.WriteCatalog();
    const auto t3 = std::chrono::steady_clock::now();
    c.CatalogArray().Free();
    if (c.ErrorCode() != 0)
      state.SkipWithError("import failed");
    const double total = Seconds(t0, t3);
    state.counters["points"] = double(c.PointCount());
    state.counters["parse_s"] = Seconds(t0, t1);
    state.counters["cubes_s"] = Seconds(t1, t2);
    state.counters["write_s"] = Seconds(t2, t3);
    state.counters["Mpoints_per_s"] = double(c.PointCount()) / total / 1e6;
    state.counters["cubes"] = double(cubes);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
  std::error_code ec;
  fs::remove(folder / "scan.qpf", ec);
}

} // namespace

BENCHMARK(BM_ImportText10M)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
