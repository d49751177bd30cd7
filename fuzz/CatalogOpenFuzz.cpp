// libFuzzer target for opening point catalogs of every version.
//
// Build and run by hand (clang from Debian):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCVX_BUILD_FUZZ=ON \
//     -DCVX_BUILD_TESTS=OFF -DCVX_BUILD_BENCH=OFF -DCVX_BUILD_GUI=OFF
//   cmake --build build-fuzz --target fuzz_CatalogOpen
//   mkdir -p fuzz-corpus && build-fuzz/fuzz/fuzz_CatalogOpen fuzz-corpus -max_len=4096 -max_total_time=600
//
// Input: the file without the unused stretch of its 40 MB up-layer area. The
// first 400 bytes are the plain header (shorter input is padded with zeros);
// then the up-layer points, as many 20-byte records as the header's up-layer
// count names (word 58 for version 20000, word 99 for the older ones) and the
// input holds; the rest is placed behind the up-layer area, where the cube
// table and the points lie. The magic and the size word are made valid and a
// version 20000 header is packed, so the input reaches the checks behind
// them; the version word comes from the input and chooses the class.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

std::string TempPath() {
  return (std::filesystem::temp_directory_path() / ("cvx_fuzz_" + std::to_string(getpid()) + ".qpf")).string();
}

bool WriteInput(const std::string &aPath, const uint8_t *aData, size_t aSize) {
  TCatalogHeader h;
  std::memcpy(h.Bytes.data(), aData, std::min<size_t>(aSize, 400));
  h.SetMagic();
  const bool v20 = h.I32(hw::Version) == kCatalogVersion20;
  const size_t rest = aSize > 400 ? aSize - 400 : 0;
  const int64_t upCount = std::clamp<int64_t>(h.I32(v20 ? hw::UpLayerPointCount : hw::OldUpLayerPointCount), 0,
                                              kUpLayerSlots);
  const size_t up = size_t(std::min<int64_t>(upCount * kScanPointSize, int64_t(rest)));
  const size_t tail = rest - up;
  const int64_t size = kUpLayerAreaEnd + int64_t(tail);
  if (v20) {
    h.SetU32(hw::Key1, CatalogSecKey.Key1);
    h.SetU32(hw::Key2, CatalogSecKey.Key2);
    h.SetSizeWord(CatalogSizeWord(size, CatalogSecKey));
  } else {
    h.SetSizeWord(uint64_t(size));
  }
  uint8_t stored[400];
  if (v20)
    PackCatalogHeader(h, stored);
  else
    std::memcpy(stored, h.Bytes.data(), 400);
  int fd = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  bool ok = ftruncate(fd, size) == 0 && pwrite(fd, stored, 400, 0) == 400 &&
            (up == 0 || pwrite(fd, aData + 400, up, kCatalogHeaderSize) == ssize_t(up)) &&
            (tail == 0 || pwrite(fd, aData + 400 + up, tail, kUpLayerAreaEnd) == ssize_t(tail));
  ::close(fd);
  return ok;
}

void ReadEverything(TScanPointsCatalogKeeper &aKeeper, TScanPointsCatalog &aCat) {
  volatile uint64_t sum = 0;
  for (int32_t c = 0; c < aCat.CubeCount(); ++c) {
    TScanPointsCube &cube = *aCat.GetCube(c);
    for (int32_t k = 0; k < cube.LayerCount(); ++k) {
      TScanPointsLayer &l = *cube.GetLayer(k);
      for (int32_t s = 0; s < std::max(1, l.SessionCount()); ++s) {
        const int32_t before = aCat.ErrorCode();
        aCat.InitLayerData(c, k, s, TDataMapType::dmtOriginal);
        if (aCat.ErrorCode() != before)
          continue;
        if (l.Numbers()) {
          for (uint32_t i = 0; i < l.CountPoints(); ++i) {
            const uint32_t idx = uint32_t(l.Number(i));
            aCat.InitLayerData(c, 0, int32_t(idx / 10000000), TDataMapType::dmtOriginal);
            sum = sum + cube.GetLayer(0)->GetPoint(idx % 10000000).Number;
          }
        } else if (l.Points()) {
          for (uint32_t i = 0; i < l.MappedCount(); ++i)
            sum = sum + LoadU32(l.Points() + size_t(aCat.PointSize()) * i);
        }
      }
    }
  }
  aCat.CreateUpLayerBuffer();
  aKeeper.CalculateMaxMin();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
  static const std::string path = TempPath();
  if (!WriteInput(path, aData, aSize))
    return 0;
  TScanPointsCatalogKeeper keeper;
  const int n = keeper.AddCatalog(path, false);
  if (n >= 0) {
    TScanPointsCatalog &cat = *keeper.Catalog(n);
    cat.Open(false);
    if (cat.ErrorCode() == 0)
      ReadEverything(keeper, cat);
  }
  return 0;
}
