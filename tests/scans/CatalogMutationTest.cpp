// Thousands of randomly damaged small catalogs of every version: each must be
// refused with a catalog code or open cleanly, and everything a clean open
// hands out must be readable without leaving the file.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "CatalogFixture.h"
#include "support/TestSupport.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

using fixture::TCube;
using fixture::TScan;

// Four layers, six up points, and three cubes of 5, 9 and 13 points whose numbers step by 16 per
// cube, each with one deleted point on level 0.
TScan Base(int32_t aVersion) {
  TScan s;
  s.Version = aVersion;
  s.LayerCount = 4;
  s.FileAccuracy = 1000;
  for (uint32_t n = 1; n <= 6; ++n)
    s.Up.push_back({n, int32_t(n), 2, 3, n});
  for (int c = 0; c < 3; ++c) {
    TCube cube;
    for (uint32_t n = 1; n <= uint32_t(5 + 4 * c); ++n)
      cube.Points.push_back({n + uint32_t(c) * 16, int32_t(n), int32_t(c), 7, 0x0A000000u | n});
    cube.Deleted = {1};
    s.Cubes.push_back(cube);
  }
  return s;
}

// Reads every point of every level and session the catalog hands out.
uint64_t ReadEverything(TScanPointsCatalogKeeper &aKeeper, TScanPointsCatalog &aCat) {
  uint64_t sum = 0;
  for (int32_t c = 0; c < aCat.CubeCount(); ++c) {
    TScanPointsCube &cube = *aCat.GetCube(c);
    for (int32_t k = 0; k < cube.LayerCount(); ++k) {
      TScanPointsLayer &l = *cube.GetLayer(k);
      // At least one pass per layer, also for layers that report no sessions.
      for (int32_t s = 0; s < std::max(1, l.SessionCount()); ++s) {
        // A call that changes the error code refused the layer, so nothing of it is read.
        const int32_t before = aCat.ErrorCode();
        aCat.InitLayerData(c, k, s, TDataMapType::dmtOriginal);
        if (aCat.ErrorCode() != before)
          continue; // refused: nothing handed out
        if (l.Numbers()) {
          TScanPointsLayer &l0 = *cube.GetLayer(0);
          for (uint32_t i = 0; i < l.CountPoints(); ++i) {
            // A number packs session × 10,000,000 + index; that session's level 0 is mapped before
            // its point is read.
            const uint32_t idx = uint32_t(l.Number(i));
            aCat.InitLayerData(c, 0, int32_t(idx / 10000000), TDataMapType::dmtOriginal);
            sum += l0.GetPoint(idx % 10000000).Number; // throws if outside the session
          }
        } else if (l.Points()) {
          for (uint32_t i = 0; i < l.MappedCount(); ++i)
            sum += LoadU32(l.Points() + size_t(aCat.PointSize()) * i);
        }
      }
    }
  }
  // The up layer, the range computation and, for 20000, a rebuilt up layer must also run on
  // whatever opened.
  aCat.CreateUpLayerBuffer();
  for (const RScanPointDbl &p : aCat.UpLayer().Points())
    sum += p.Clr;
  aKeeper.CalculateMaxMin();
  if (aCat.CatalogVersion() == 20000)
    aCat.CreateNewUpLayer(false);
  return sum;
}

class CatalogMutation : public testing::TestWithParam<int32_t> {};

TEST_P(CatalogMutation, DamagedCatalogsAreRefusedOrReadSafely) {
  const int32_t version = GetParam();
  const fixture::TImage base = fixture::Build(Base(version));
  // Seeded from the version, so every run damages the same files; pick(0) gives 0 instead of
  // dividing by zero.
  std::mt19937 rng(uint32_t(version) * 7919u);
  auto pick = [&](uint32_t n) { return n ? rng() % n : 0u; };
  const int32_t extremes[] = {0, 1, -1, 2, 16, 255, 1 << 16, INT32_MAX, INT32_MIN, 2000000, 2000001, 40000400,
                              10000000, 200000000};
  const std::set<int> allowed = {0, 2016, 2017, 2018, 2019, 2020, 2021};
  cvxtest::TempDir dir;
  const auto path = dir / "m.qpf";
  int clean = 0, refused = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    fixture::TImage img = base;
    // Modes 1 and 4 put an extreme Int32 on a word boundary, the others one random byte; mode 4
    // also damages the stored header after Write.
    const uint32_t mode = pick(5);
    const int changes = 1 + int(pick(4));
    for (int m = 0; m < changes; ++m) {
      // Damage goes into the plain image before Write, so for 20000 Write's fresh bit count covers
      // it and it reaches the checks past the header.
      std::string &chunk = img.Chunks[pick(uint32_t(img.Chunks.size()))].second;
      if (chunk.size() < 4)
        continue;
      if (mode == 1 || mode == 4) {
        const int64_t at = int64_t(pick(uint32_t(chunk.size() / 4))) * 4;
        fixture::PutI32(chunk, at, extremes[pick(std::size(extremes))]);
      } else {
        chunk[pick(uint32_t(chunk.size()))] = char(pick(256));
      }
    }
    // Mode 2 keeps the size word as it was; mode 3 resizes the file.
    fixture::Write(path, img, uint32_t(iter), mode != 2, version);
    if (mode == 3) {
      const int64_t delta = int64_t(pick(2000)) - 1000;
      // The size word still gives img.Size while the file is up to 1,000 bytes shorter or longer.
      std::filesystem::resize_file(path, uint64_t(std::max<int64_t>(0, img.Size + delta)));
    }
    if (mode == 4) { // damage the stored (scrambled) header too
      std::string b = fixture::ReadAt(path, 0, 400);
      if (b.size() == 400) {
        b[pick(400)] = char(pick(256));
        fixture::WriteAt(path, 0, b);
      }
    }
    TScanPointsCatalogKeeper keeper;
    keeper.SetTempDir(dir.Path().string());
    // A refused add must give one of the allowed codes; otherwise the opened catalog must end with
    // one too.
    const int n = keeper.AddCatalog(path.string(), false);
    if (n < 0) {
      EXPECT_TRUE(allowed.count(keeper.ErrorCode())) << iter << ": " << keeper.ErrorCode();
      ++refused;
      continue;
    }
    TScanPointsCatalog &cat = *keeper.Catalog(n);
    cat.Open(false);
    const int code = cat.ErrorCode();
    ASSERT_TRUE(allowed.count(code)) << "iteration " << iter << " code " << code;
    if (code != 0) {
      ++refused;
      continue;
    }
    ++clean;
    ReadEverything(keeper, cat);
  }
  // Both outcomes must occur, or the damage is not reaching the checks.
  EXPECT_GT(clean, 50);
  EXPECT_GT(refused, 300);
}

INSTANTIATE_TEST_SUITE_P(Versions, CatalogMutation, testing::Values(20000, 12000, 11000, 10000));

} // namespace
