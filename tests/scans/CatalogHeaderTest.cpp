// Packing and unpacking of the scrambled 20000 header, checked against the
// tests' own scrambler.
#include <gtest/gtest.h>

#include <cstring>

#include "CatalogFixture.h"
#include "scans/CatalogFile.h"

namespace {

// Each of words 1..58 gets its own value, so a word read back from the wrong place shows; word 59
// and the key area are left to the packer.
TCatalogHeader SampleHeader() {
  TCatalogHeader h;
  h.SetMagic();
  for (int w = 1; w <= 58; ++w)
    h.SetU32(w, 0x01010101u * uint32_t(w) + 7u);
  return h;
}

std::string Str(const uint8_t *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

TEST(CatalogHeader, PackingTwiceGivesFreshKeysThatReadBackToTheSameWords) {
  const TCatalogHeader h = SampleHeader();
  uint8_t a[400], b[400];
  PackCatalogHeader(h, a);
  PackCatalogHeader(h, b);
  // Two packs of one header differ, so each draws its own key.
  EXPECT_NE(Str(a, 400), Str(b, 400));
  for (const uint8_t *stored : {a, b}) {
    EXPECT_EQ(Str(stored, 8), Str(h.Bytes.data(), 8)) << "words 0 and 1 stay plain";
    for (int i = 240; i < 400; ++i)
      EXPECT_LT(stored[i], 255) << "key bytes run 0..254";
    std::string plain;
    ASSERT_TRUE(fixture::Unscramble(Str(stored, 400), plain));
    EXPECT_EQ(plain.substr(0, 236), Str(h.Bytes.data(), 236));
    // Word 59 counts the set bits of bytes 8..235, counted here by hand.
    int bits = 0;
    for (int i = 8; i <= 235; ++i)
      bits += __builtin_popcount(h.Bytes[i]);
    EXPECT_EQ(fixture::U32(plain, 236), uint32_t(bits));
    TCatalogHeader back;
    ASSERT_TRUE(UnpackCatalogHeader(stored, back));
    EXPECT_EQ(Str(back.Bytes.data(), 236), Str(h.Bytes.data(), 236));
  }
}

TEST(CatalogHeader, ReadsAHeaderScrambledByAnotherWriter) {
  std::string plain = Str(SampleHeader().Bytes.data(), 400);
  fixture::Scramble(plain, 99);
  TCatalogHeader back;
  ASSERT_TRUE(UnpackCatalogHeader(reinterpret_cast<const uint8_t *>(plain.data()), back));
  EXPECT_EQ(back.U32(9), 0x01010101u * 9 + 7u);
}

TEST(CatalogHeader, EveryFlippedBitOfTheScrambledWordsFailsTheCount) {
  const TCatalogHeader h = SampleHeader();
  uint8_t stored[400];
  PackCatalogHeader(h, stored);
  for (int i = 8; i <= 235; ++i)
    for (int b = 0; b < 8; ++b) {
      uint8_t bad[400];
      std::memcpy(bad, stored, 400);
      // The key bytes stay as stored, so one flipped bit changes one plain bit and the count by
      // one, and word 59 no longer matches it.
      bad[i] ^= uint8_t(1u << b);
      TCatalogHeader out = SampleHeader();
      out.SetU32(9, 12345);
      EXPECT_FALSE(UnpackCatalogHeader(bad, out)) << "byte " << i << " bit " << b;
      EXPECT_EQ(out.U32(9), 12345u) << "a refused header leaves the buffer alone";
    }
}

TEST(CatalogHeader, KeyByte159IsInertOtherKeyBytesAreNot) {
  const TCatalogHeader h = SampleHeader();
  uint8_t stored[400];
  PackCatalogHeader(h, stored);
  uint8_t changed[400];
  std::memcpy(changed, stored, 400);
  // Offset 399 is key byte 159, which the i%159 key index never reaches.
  changed[399] ^= 0x5A;
  TCatalogHeader back;
  ASSERT_TRUE(UnpackCatalogHeader(changed, back));
  EXPECT_EQ(Str(back.Bytes.data(), 236), Str(h.Bytes.data(), 236));

  int refused = 0;
  // Flips each used key byte in turn; any header still accepted must read back different.
  for (int k = 240; k < 399; ++k) {
    std::memcpy(changed, stored, 400);
    changed[k] ^= 0x01;
    TCatalogHeader out;
    if (!UnpackCatalogHeader(changed, out))
      ++refused;
    else
      EXPECT_NE(Str(out.Bytes.data(), 236), Str(h.Bytes.data(), 236));
  }
  // Key bytes 73..158 key one counted byte each, so flipping them always
  // changes the count; bytes 0..72 key two, whose flips may cancel.
  EXPECT_GE(refused, 86);
}

TEST(CatalogHeader, CubePointFitsInt16Steps) {
  // 3.27 units at 10,000 steps is 32,700; 3.2768 units would be 32,768.
  uint8_t rec[10];
  WriteCubePoint(rec, RCubePoint{0x0A112233u, 32700, -32768, 32767});
  EXPECT_EQ(fixture::U32(Str(rec, 10), 0), 0x0A112233u);
  EXPECT_EQ(rec[4] | rec[5] << 8, 32700);
  const RCubePoint p = ReadCubePoint(rec);
  EXPECT_EQ(p.X, 32700);
  EXPECT_EQ(p.Y, -32768);
  EXPECT_EQ(p.Z, 32767);
}

} // namespace
