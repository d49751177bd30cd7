// Importing a 10-million-point "x y z intensity" text file (dense), a
// 500,000-point coloured aerial sweep (sparse) and a 3-million-vertex
// coloured OBJ mesh into catalogs,
// with the three stages timed apart: parsing into the point buffer, sorting
// into cubes and levels, and writing the catalog. Peak memory is the
// process's maximum resident set.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchCatalogs.h"
#include "scans/QsConvertTypes.h"

namespace fs = std::filesystem;

namespace {

// An aerial-like sweep: 500,000 coloured points in strips across 600 x 270 m
// of rolling ground with scattered trees, about 200,000 occupied 1 m cubes and
// few points per cube (the case where cube bookkeeping, not parsing, leads).
fs::path MakeSparseFile(const fs::path &aFolder) {
  const fs::path file = aFolder / "aerial.txt";
  if (fs::exists(file))
    return file;
  std::FILE *f = std::fopen(file.c_str(), "wb");
  std::string buf;
  char num[32];
  auto put = [&](double v) {
    auto [p, ec] = std::to_chars(num, num + sizeof num, v, std::chars_format::fixed, 3);
    buf.append(num, p);
  };
  uint64_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return double(seed >> 11) / double(1ull << 53);
  };
  constexpr int kPoints = 500000;
  constexpr double kW = 600, kH = 270;
  const int strips = 20;
  const int perStrip = kPoints / strips;
  for (int s = 0; s < strips; ++s)
    for (int i = 0; i < perStrip; ++i) {
      // Scan lines across the strip, the strip flown back and forth.
      const int lines = 1200, perLine = perStrip / lines;
      const int line = i / perLine, k = i % perLine;
      double x = (s % 2 ? kW - (line + rnd()) * kW / lines : (line + rnd()) * kW / lines) - 300;
      double y = (s + (k + rnd()) / perLine) * kH / strips - 135;
      double z = 8 * std::sin(x / 60) * std::cos(y / 45) + 0.02 * x;
      if (rnd() < 0.12)
        z += 2 + 10 * rnd(); // trees and roofs
      put(x);
      buf += ' ';
      put(y);
      buf += ' ';
      put(z);
      buf += ' ' + std::to_string(int(60 + 120 * rnd())) + ' ' + std::to_string(int(80 + 100 * rnd())) + ' ' +
             std::to_string(int(40 + 60 * rnd())) + '\n';
    }
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  return file;
}

// A coloured mesh of 3 million vertices with colours on 0..1, the scale that
// has every vertex's channels read in the first pass as well.
fs::path MakeObjFile(const fs::path &aFolder) {
  const fs::path file = aFolder / "mesh.obj";
  if (fs::exists(file))
    return file;
  std::FILE *f = std::fopen(file.c_str(), "wb");
  std::string buf;
  char num[32];
  auto put = [&](double v, int digits) {
    auto [p, ec] = std::to_chars(num, num + sizeof num, v, std::chars_format::fixed, digits);
    buf.append(num, p);
    buf += ' ';
  };
  constexpr int kSide = 1732; // about 3 million vertices
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      buf += "v ";
      put(c * 0.01, 3);
      put(r * 0.01, 3);
      put(0.3 * std::sin(c * 0.02) * std::cos(r * 0.03), 4);
      put(0.5 + 0.5 * std::sin(c * 0.01), 4);
      put(0.5 + 0.5 * std::cos(r * 0.01), 4);
      put(0.4, 4);
      buf.back() = '\n';
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    buf.clear();
  }
  std::fclose(f);
  return file;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void RunImport(benchmark::State &state, const fs::path &aFolder, const fs::path &aInput, TScanPointsCatalogFormat aFormat) {
  for (auto _ : state) {
    TQsPointsCatalogConverter c;
    c.SetTempDir(aFolder.string());
    c.SetCatalogFormat(aFormat);
    c.SetFileName((aFolder / (aInput.stem().string() + ".qpf")).string());
    // Parsing threads and block size may be set for tuning runs.
    if (const char *t = std::getenv("CVX_PARSE_THREADS"))
      c.SetParseThreads(std::atoi(t));
    if (const char *b = std::getenv("CVX_PARSE_BLOCK"))
      c.SetParseBlockSize(std::atoll(b));
    c.ResetProc();
    const auto t0 = std::chrono::steady_clock::now();
    if (aFormat == TScanPointsCatalogFormat::pcfOBJ) {
      c.ReadObjMaterial(aInput.string());
      c.ReadObjPoints(aInput.string());
    } else {
      c.ReadTextPoints(aInput.string());
    }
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
}

fs::path BenchFolder() {
  const fs::path folder = fs::temp_directory_path() / "cvx_import_bench";
  fs::create_directories(folder);
  return folder;
}

void BM_ImportText10M(benchmark::State &state) {
  const fs::path folder = BenchFolder();
  RunImport(state, folder, benchcat::MakeScanText(folder), TScanPointsCatalogFormat::pcfXYZI_GS);
  std::error_code ec;
  fs::remove(folder / "scan.qpf", ec);
}

void BM_ImportSparseAerial(benchmark::State &state) {
  const fs::path folder = BenchFolder();
  RunImport(state, folder, MakeSparseFile(folder), TScanPointsCatalogFormat::pcfXYZRGB);
  std::error_code ec;
  fs::remove(folder / "aerial.qpf", ec);
}

void BM_ImportObj3M(benchmark::State &state) {
  const fs::path folder = BenchFolder();
  RunImport(state, folder, MakeObjFile(folder), TScanPointsCatalogFormat::pcfOBJ);
  std::error_code ec;
  fs::remove(folder / "mesh.qpf", ec);
}

// The whole import of a file named by CVX_IMPORT_FILE (format ordinal in
// CVX_IMPORT_FORMAT, default 2 "x y z i"): run alone under /usr/bin/time -v
// to compare a whole process with another program's load of the same file.
void BM_ImportFile(benchmark::State &state) {
  const char *file = std::getenv("CVX_IMPORT_FILE");
  if (!file) {
    state.SkipWithError("CVX_IMPORT_FILE not set");
    for (auto _ : state) {
    }
    return;
  }
  const char *format = std::getenv("CVX_IMPORT_FORMAT");
  RunImport(state, BenchFolder(), file, TScanPointsCatalogFormat(format ? std::atoi(format) : 2));
}

} // namespace

BENCHMARK(BM_ImportText10M)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ImportSparseAerial)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ImportObj3M)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ImportFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
