// Catalog hot paths: opening a catalog of 100,000 cubes (header and cube
// table only), reading level 0 of a 20-million-point catalog session by
// session, and saving an edited 10-million-point catalog. Run by hand: build/bench/bench_CatalogBench
// The catalogs are generated once into the temporary folder and removed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

#include "BenchCatalogs.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalog.h"

namespace {

namespace fs = std::filesystem;

// Writes a version 20000 catalog of aCubes cubes with aPerCube random points each.
fs::path MakeCatalog(const std::string &aName, int32_t aCubes, uint32_t aPerCube) {
  const fs::path path = fs::temp_directory_path() / aName;
  const int32_t layers = 16;
  const int64_t entry = CubeEntrySize20(layers);
  const int64_t dataAt = kUpLayerAreaEnd + aCubes * entry;
  const int64_t size = dataAt + int64_t(aCubes) * aPerCube * kCubePointSize;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0)
    std::abort();
  TCatalogHeader h;
  h.SetMagic();
  h.SetI32(hw::Version, kCatalogVersion20);
  h.SetI32(hw::FileAccuracy, 10000);
  h.SetI32(hw::CubeAccuracy, 10000);
  h.SetI32(hw::LayerCount, layers);
  h.SetI32(hw::CubeCount, aCubes);
  h.SetU32(hw::PointCount, uint32_t(int64_t(aCubes) * aPerCube));
  h.SetU32(hw::Key1, CatalogSecKey.Key1);
  h.SetU32(hw::Key2, CatalogSecKey.Key2);
  h.SetSizeWord(CatalogSizeWord(size, CatalogSecKey));
  h.SetI32(hw::MaxI, 100000);
  uint8_t stored[400];
  PackCatalogHeader(h, stored);
  if (pwrite(fd, stored, 400, 0) != 400)
    std::abort();
  std::vector<uint8_t> table(size_t(aCubes * entry));
  std::mt19937 rng(7);
  std::vector<uint8_t> pts(size_t(aPerCube) * kCubePointSize);
  for (int32_t c = 0; c < aCubes; ++c) {
    uint8_t *e = table.data() + c * entry;
    StoreI32(e, c * 10000);
    StoreI32(e + 4, c * 10000 + 10000);
    StoreI32(e + 24, 10000);
    StoreU32(e + 28, uint32_t(aPerCube * kCubePointSize));
    StoreI64(e + 32, dataAt + int64_t(c) * aPerCube * kCubePointSize);
    uint32_t n = aPerCube;
    for (int k = 0; k < layers; ++k, n /= 2)
      StoreU32(e + 64 + 16 * k, n);
  }
  if (pwrite(fd, table.data(), table.size(), kUpLayerAreaEnd) != ssize_t(table.size()))
    std::abort();
  if (aPerCube >= 1000) {
    for (int32_t c = 0; c < aCubes; ++c) {
      for (uint32_t p = 0; p < aPerCube; ++p)
        WriteCubePoint(pts.data() + p * kCubePointSize,
                       RCubePoint{uint32_t(rng() & 0xFFFF), int16_t(rng() % 10000), int16_t(rng() % 10000), int16_t(rng() % 10000)});
      if (pwrite(fd, pts.data(), pts.size(), dataAt + int64_t(c) * aPerCube * kCubePointSize) != ssize_t(pts.size()))
        std::abort();
    }
  }
  ::close(fd);
  return path;
}

void BM_OpenCatalog100kCubes(benchmark::State &state) {
  static const fs::path path = MakeCatalog("cvx_bench_100k_cubes.qpf", 100000, 10);
  for (auto _ : state) {
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(path.string());
    cat.Open(false);
    if (cat.ErrorCode() != 0 || cat.CubeCount() != 100000)
      state.SkipWithError("open failed");
    cat.Close();
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  state.SetLabel("items = cubes");
}
BENCHMARK(BM_OpenCatalog100kCubes)->Unit(benchmark::kMillisecond);

void BM_ReadLevel0Of20MillionPoints(benchmark::State &state) {
  // 4 cubes of 5,000,000 points: level 0 of each cube is one session.
  static const fs::path path = MakeCatalog("cvx_bench_20m_points.qpf", 4, 5000000);
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName(path.string());
  cat.Open(false);
  if (cat.ErrorCode() != 0) {
    state.SkipWithError("open failed");
    return;
  }
  int64_t records = 0;
  for (auto _ : state) {
    double sx = 0;
    uint64_t clr = 0;
    for (int32_t c = 0; c < cat.CubeCount(); ++c) {
      TScanPointsCube &cube = *cat.GetCube(c);
      TScanPointsLayer &l = *cube.GetLayer(0);
      const double inv = 1.0 / cat.CubeAccuracy();
      for (int32_t s = 0; s < l.SessionCount(); ++s) {
        cat.InitLayerData(c, 0, s, TDataMapType::dmtOriginal);
        const uint8_t *p = l.Points();
        for (uint32_t i = 0; i < l.MappedCount(); ++i, p += kCubePointSize) {
          const RCubePoint r = ReadCubePoint(p);
          sx += cube.MinX() + r.X * inv + r.Y * inv + r.Z * inv;
          clr += r.Clr;
        }
        records += l.MappedCount();
      }
    }
    benchmark::DoNotOptimize(sx);
    benchmark::DoNotOptimize(clr);
  }
  state.SetItemsProcessed(records);
  state.SetLabel("items = records");
}
BENCHMARK(BM_ReadLevel0Of20MillionPoints)->Unit(benchmark::kMillisecond);

// Saving a 10,000,000-point scan (a wall 40 m wide and 25 m high, one point
// per square centimetre, in 1,000 cubes) after an edit that changed the
// colours of every cube (argument 100) or of one cube in a hundred (argument
// 1), with a new transform: the save at a door. The wall is kept in the
// temporary folder's cvx_bench_catalogs for later runs.
void BM_SaveEdited10MillionPointScan(benchmark::State &state) {
  static const fs::path source = benchcat::MakeWall(benchcat::Folder("cvx_bench_catalogs"), "wall_4000x2500.qpf", 4000, 2500);
  const fs::path work = fs::temp_directory_path() / "cvx_bench_10m_save_work.qpf";
  const int64_t every = 100 / std::max<int64_t>(state.range(0), 1);
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(source, work, fs::copy_options::overwrite_existing);
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(work.string());
    cat.SetTempDir(fs::temp_directory_path().string() + "/");
    cat.Open(false);
    cat.CreateCopyFile();
    for (int32_t c = 0; c < cat.CubeCount(); c += int32_t(every)) {
      cat.InitLayerData(c, 0, 0, TDataMapType::dmtBoth);
      TScanPointsLayer &l = *cat.GetCube(c)->GetLayer(0);
      for (uint32_t p = 0; p < l.CountPoints(); ++p)
        StoreU32(l.PointsCopy() + 4 * p, 0x0A000000u | p);
      cat.GetCube(c)->SetModified(true);
    }
    TTransformMatrix m;
    m[0] = m[5] = m[10] = m[15] = 1;
    m[3] = 2.5;
    cat.ApplyMatrix(m);
    if (cat.ErrorCode() != 0)
      state.SkipWithError("edit failed");
    state.ResumeTiming();
    cat.Save();
    state.PauseTiming();
    if (cat.ErrorCode() != 0 || cat.Modified())
      state.SkipWithError("save failed");
    cat.Close();
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove(work, ec);
  state.SetLabel("changed cubes: " + std::to_string(state.range(0)) + "%");
}
BENCHMARK(BM_SaveEdited10MillionPointScan)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove(fs::temp_directory_path() / "cvx_bench_100k_cubes.qpf", ec);
    fs::remove(fs::temp_directory_path() / "cvx_bench_20m_points.qpf", ec);
  }
} gCleanup;

} // namespace
