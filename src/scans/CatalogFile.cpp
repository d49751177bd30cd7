#include "scans/CatalogFile.h"

#include <bit>
#include <chrono>
#include <random>

uint32_t CatalogHeaderBitCount(const TCatalogHeader &aPlain) {
  uint32_t n = 0;
  for (int i = 8; i <= 235; ++i)
    n += static_cast<uint32_t>(std::popcount(aPlain.Bytes[i]));
  return n;
}

namespace {
// Scrambles or unscrambles bytes 8..239 in place; XOR undoes itself. The key
// index wraps at 159, so key byte 159 never takes part.
void XorHeader(uint8_t *aBytes400, const uint8_t *aKey160) {
  for (int i = 0; i < 232; ++i)
    aBytes400[8 + i] ^= aKey160[i % 159];
}
} // namespace

void PackCatalogHeader(const TCatalogHeader &aPlain, uint8_t *aStored400) {
  // Every packing stores a fresh key; the generator is reseeded each time.
  std::random_device rd;
  std::seed_seq seed{rd(), rd(), static_cast<unsigned>(
                                     std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, 254);
  uint8_t key[160];
  for (uint8_t &k : key)
    k = static_cast<uint8_t>(dist(gen));

  TCatalogHeader h = aPlain;
  h.SetU32(hw::BitCount, CatalogHeaderBitCount(h));
  XorHeader(h.Bytes.data(), key);
  std::memcpy(h.Bytes.data() + 240, key, 160);
  std::memcpy(aStored400, h.Bytes.data(), 400);
}

bool UnpackCatalogHeader(const uint8_t *aStored400, TCatalogHeader &aPlain) {
  TCatalogHeader h;
  std::memcpy(h.Bytes.data(), aStored400, 400);
  XorHeader(h.Bytes.data(), aStored400 + 240);
  if (CatalogHeaderBitCount(h) != h.U32(hw::BitCount))
    return false;
  aPlain = h;
  return true;
}
