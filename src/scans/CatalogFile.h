#pragma once
// Byte layout of the point catalog file (.qpf) and the protection of the
// version 20000 header. Everything here works on raw little-endian bytes: the
// file is reached through mappings, never through structs laid over it.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "catalog files are little-endian and read in place");

// The system's key pair. It travels in every file (words 52 and 53) and only
// ties a file's size word to the program that wrote it; it protects nothing,
// so it is a product constant that the kernel hands to keepers and builders.
struct RSecKey {
  uint32_t Key1 = 0;
  uint32_t Key2 = 0;
};
inline constexpr RSecKey CatalogSecKey{0x5A3C96E1u, 0x0D17B24Fu};

inline constexpr char kCatalogMagic[4] = {'Q', 'P', 'C', 'F'};
inline constexpr int32_t kCatalogVersion20 = 20000;
inline constexpr int32_t kCatalogVersion12 = 12000;
inline constexpr int32_t kCatalogVersion11 = 11000;
inline constexpr int32_t kCatalogVersion10 = 10000;

// The disk (or the user's quota) has no room for a catalog file being
// written: its own code, so that the user is told what to free.
inline constexpr int32_t kErrDiskFull = 2040;

inline constexpr int64_t kCatalogHeaderSize = 400;
inline constexpr int64_t kHeaderWords = 100;
inline constexpr int64_t kUpLayerSlots = 2000000;
inline constexpr int64_t kScanPointSize = 20;  // RScanPoint
inline constexpr int64_t kCubePointSize = 10;  // RCubePoint
// Header plus the up-layer area: where the cube table starts.
inline constexpr int64_t kUpLayerAreaEnd = kCatalogHeaderSize + kUpLayerSlots * kScanPointSize;
inline constexpr int64_t kSessionPoints = 10000000;
// Levels are numbered 0..31 at most, so 2^level stays a 32-bit point number.
inline constexpr int32_t kMaxLayerCount = 32;

// Bytes of one cube-table entry of the 20000 and 12000 layouts.
inline constexpr int64_t CubeEntrySize20(int64_t aLayerCount) { return 64 + 16 * aLayerCount; }
// Bytes of one cube-table entry of the 11000 layout.
inline constexpr int64_t CubeEntrySize11(int64_t aLayerCount) { return 40 + 32 * aLayerCount; }
// Bytes of one cube-table entry of the 10000 layout.
inline constexpr int64_t kCubeEntrySize10 = 16;

// Point record of the up layer (every version) and of the cubes of the older
// versions: Number, X, Y, Z, Clr at offsets 0, 4, 8, 12, 16.
struct RScanPoint {
  uint32_t Number = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
  uint32_t Clr = 0;
};
static_assert(sizeof(RScanPoint) == kScanPointSize);

// Point record of a 20000 cube: Clr at 0, then X, Y, Z as Int16 at 4, 6, 8
// (10 bytes on disk; the struct itself is padded and never laid over bytes).
struct RCubePoint {
  uint32_t Clr = 0;
  int16_t X = 0;
  int16_t Y = 0;
  int16_t Z = 0;
};

inline constexpr uint32_t kDeletedNumber = 0xFFFFFFFFu;
inline constexpr uint32_t kClrKindMask = 0xFF000000u;
inline constexpr uint32_t kClrDeleted = 0xFF000000u;
inline constexpr uint32_t kClrKindColor = 0x0A000000u;

inline uint32_t LoadU32(const uint8_t *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t LoadI32(const uint8_t *p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline int16_t LoadI16(const uint8_t *p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline int64_t LoadI64(const uint8_t *p) { int64_t v; std::memcpy(&v, p, 8); return v; }
inline double LoadF64(const uint8_t *p) { double v; std::memcpy(&v, p, 8); return v; }
inline void StoreU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreI32(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }
inline void StoreI16(uint8_t *p, int16_t v) { std::memcpy(p, &v, 2); }
inline void StoreI64(uint8_t *p, int64_t v) { std::memcpy(p, &v, 8); }
inline void StoreF64(uint8_t *p, double v) { std::memcpy(p, &v, 8); }

inline RScanPoint ReadScanPoint(const uint8_t *p) {
  return RScanPoint{LoadU32(p), LoadI32(p + 4), LoadI32(p + 8), LoadI32(p + 12), LoadU32(p + 16)};
}
inline void WriteScanPoint(uint8_t *p, const RScanPoint &aPoint) {
  StoreU32(p, aPoint.Number);
  StoreI32(p + 4, aPoint.X);
  StoreI32(p + 8, aPoint.Y);
  StoreI32(p + 12, aPoint.Z);
  StoreU32(p + 16, aPoint.Clr);
}
inline RCubePoint ReadCubePoint(const uint8_t *p) {
  return RCubePoint{LoadU32(p), LoadI16(p + 4), LoadI16(p + 6), LoadI16(p + 8)};
}
inline void WriteCubePoint(uint8_t *p, const RCubePoint &aPoint) {
  StoreU32(p, aPoint.Clr);
  StoreI16(p + 4, aPoint.X);
  StoreI16(p + 6, aPoint.Y);
  StoreI16(p + 8, aPoint.Z);
}

// The 400 header bytes in their plain (unscrambled) form, word by word.
class TCatalogHeader {
public:
  std::array<uint8_t, kCatalogHeaderSize> Bytes{};

  int32_t I32(int aWord) const { return LoadI32(Bytes.data() + 4 * aWord); }
  uint32_t U32(int aWord) const { return LoadU32(Bytes.data() + 4 * aWord); }
  void SetI32(int aWord, int32_t v) { StoreI32(Bytes.data() + 4 * aWord, v); }
  void SetU32(int aWord, uint32_t v) { StoreU32(Bytes.data() + 4 * aWord, v); }
  // Element i of the transform (words 16..47).
  double Matrix(int i) const { return LoadF64(Bytes.data() + 64 + 8 * i); }
  void SetMatrix(int i, double v) { StoreF64(Bytes.data() + 64 + 8 * i, v); }
  bool MagicOk() const { return std::memcmp(Bytes.data(), kCatalogMagic, 4) == 0; }
  void SetMagic() { std::memcpy(Bytes.data(), kCatalogMagic, 4); }
  // Words 10 (high) and 11 (low) as one 64-bit value.
  uint64_t SizeWord() const { return (uint64_t(U32(10)) << 32) | U32(11); }
  void SetSizeWord(uint64_t v) {
    SetU32(10, uint32_t(v >> 32));
    SetU32(11, uint32_t(v));
  }
};

// Header word numbers shared by the versions.
namespace hw {
inline constexpr int Version = 1, FileAccuracy = 2, MinX = 3, MaxX = 4, MinY = 5, MaxY = 6, MinZ = 7,
                     MaxZ = 8, PointCount = 9, SizeHi = 10, SizeLo = 11, LayerCount = 12, ScanerPos = 13,
                     CubeAccuracy = 48, CubeCount = 49, MinI = 50, MaxI = 51, Key1 = 52, Key2 = 53,
                     LoftWidth = 54, UpLayerNumber = 57, UpLayerPointCount = 58, BitCount = 59,
                     OldUpLayerPointCount = 99;
}

// Number of 1 bits in bytes 8..235: the 20000 header's integrity word.
uint32_t CatalogHeaderBitCount(const TCatalogHeader &aPlain);

// Packs words 0..58 of aPlain into the stored form: a fresh key (bytes 0..254
// each), the bit count into word 59, bytes 8..239 scrambled with key byte
// (i mod 159), and the key into bytes 240..399.
void PackCatalogHeader(const TCatalogHeader &aPlain, uint8_t *aStored400);

// Undoes the scramble of 400 stored bytes. True and aPlain filled only when the
// bit count matches; otherwise aPlain is left untouched.
bool UnpackCatalogHeader(const uint8_t *aStored400, TCatalogHeader &aPlain);

// Size word of a 20000 file: file size plus both key words.
inline uint64_t CatalogSizeWord(int64_t aFileSize, const RSecKey &aKey) {
  return uint64_t(aFileSize) + aKey.Key1 + aKey.Key2;
}
