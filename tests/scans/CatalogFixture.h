#pragma once
// An independent writer of catalog files for the tests, written from the
// byte tables of the file format (it shares no code with the catalog
// classes). Files are written sparse: the 40 MB up-layer area and large
// point blocks cost no disk space.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

// A point as stored: for 20000 cubes X, Y, Z are steps above the cube's
// minimum (Int16); for the older versions and the up layer they are absolute
// steps of the file accuracy.
struct TPt {
  uint32_t Number = 0;
  int32_t X = 0, Y = 0, Z = 0;
  uint32_t Clr = 0;
};

struct TCube {
  int32_t Bounds[6] = {0, 10000, 0, 10000, 0, 10000}; // MinX, MaxX, MinY, MaxY, MinZ, MaxZ
  int32_t Size = 10000;                               // 20000 only
  std::vector<TPt> Points;                            // any order; the writer nests them
  std::vector<int32_t> Deleted;                       // per level; missing = 0
  // Point counts per level instead of Points (sparse, all-zero records).
  std::vector<uint32_t> SparseCounts;
};

struct TScan {
  int32_t Version = 20000;
  int32_t FileAccuracy = 10000;
  int32_t CubeAccuracy = 10000;
  int32_t Range[6] = {0, 10000, 0, 10000, 0, 10000}; // MinX, MaxX, MinY, MaxY, MinZ, MaxZ
  uint32_t PointCount = 0;
  int32_t LayerCount = 4;
  int32_t ScanPos[3] = {0, 0, 0};
  double Matrix[16] = {};
  int32_t MinI = 0, MaxI = 100000;
  int32_t LoftWidth = 0;
  int32_t UpNumber = 0;
  std::vector<TPt> Up;
  std::vector<TCube> Cubes;
  uint32_t Key1 = 0, Key2 = 0; // the system's pair unless set
  bool KeySet = false;
};

// Byte image of a file: its size and the non-zero pieces. Chunks[0] is always
// the plain 400-byte header.
struct TImage {
  int64_t Size = 0;
  std::vector<std::pair<int64_t, std::string>> Chunks;
};

// Level of a point number: the largest k below aLayerCount with 2^k dividing it.
int TopLevel(uint32_t aNumber, int aLayerCount);
// The cube's points in stored order (coarsest level first) and the level counts.
std::vector<TPt> Nested(const TCube &aCube, int aLayerCount, std::vector<uint32_t> &aCounts);

TImage Build(const TScan &aScan);
// Writes the image; a 20000 header is scrambled with a key drawn from aSeed.
// With aFixSize the size word is made to match the image's size.
void Write(const std::filesystem::path &aPath, TImage aImage, uint32_t aSeed = 1, bool aFixSize = true,
           int32_t aVersion = 20000, uint32_t aKey1 = 0, uint32_t aKey2 = 0, bool aKeySet = false);
inline void WriteScan(const std::filesystem::path &aPath, const TScan &aScan, uint32_t aSeed = 1) {
  Write(aPath, Build(aScan), aSeed, true, aScan.Version, aScan.Key1, aScan.Key2, aScan.KeySet);
}

// Scrambles / unscrambles a 400-byte header with the test's own routine.
void Scramble(std::string &aHeader, uint32_t aSeed);
// False when the bit count does not match.
bool Unscramble(const std::string &aStored, std::string &aPlain);

uint32_t U32(const std::string &s, int64_t aOffset);
int32_t I32(const std::string &s, int64_t aOffset);
void PutU32(std::string &s, int64_t aOffset, uint32_t v);
void PutI32(std::string &s, int64_t aOffset, int32_t v);
void PutI64(std::string &s, int64_t aOffset, int64_t v);
void PutF64(std::string &s, int64_t aOffset, double v);
double F64(const std::string &s, int64_t aOffset);

// Reads aLength bytes at aOffset of a file.
std::string ReadAt(const std::filesystem::path &aPath, int64_t aOffset, int64_t aLength);
// What a fixture stores: the header with the first used up-layer slots
// (4,000 bytes) and everything from byte 40,000,000 on; the rest of the
// up-layer area stays zero in every test.
std::string Content(const std::filesystem::path &aPath);
// Position of a file offset inside Content().
inline int64_t ContentPos(int64_t aOffset) { return aOffset < 4000 ? aOffset : aOffset - 40000000 + 4000; }
void WriteAt(const std::filesystem::path &aPath, int64_t aOffset, const std::string &aBytes);

} // namespace fixture
