/*
 * Writes catalog files for the tests without the catalog classes. Build lays a TScan out as a
 * TImage: a 400-byte header chunk, 20-byte up-layer records from byte 400, a cube table at byte
 * 40,000,400, and each cube's data after the table. Write then puts those chunks into a file whose
 * untouched ranges stay holes. Nested and TopLevel decide which points each level holds and in
 * what order, and both the table writers and LevelBytes depend on that order. For version 20000,
 * Write fills the size word and key pair before Scramble XORs the header, and Unscramble checks it
 * again by a bit count.
 */
#include "CatalogFixture.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "scans/CatalogFile.h" // only for the system's key pair

namespace fixture {

// Reads a little-endian word; bytes o..o+3 must lie inside s.
uint32_t U32(const std::string &s, int64_t o) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + o);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t I32(const std::string &s, int64_t o) { return int32_t(U32(s, o)); }
// Indexes and never appends, so the four bytes must already exist in s.
void PutU32(std::string &s, int64_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[size_t(o + i)] = char((v >> (8 * i)) & 0xFF);
}
void PutI32(std::string &s, int64_t o, int32_t v) { PutU32(s, o, uint32_t(v)); }
void PutI64(std::string &s, int64_t o, int64_t v) {
  PutU32(s, o, uint32_t(uint64_t(v)));
  PutU32(s, o + 4, uint32_t(uint64_t(v) >> 32));
}
void PutF64(std::string &s, int64_t o, double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  PutI64(s, o, int64_t(b));
}
double F64(const std::string &s, int64_t o) {
  uint64_t b = uint64_t(U32(s, o)) | uint64_t(U32(s, o + 4)) << 32;
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

namespace {
void PutI16(std::string &s, int64_t o, int16_t v) {
  s[size_t(o)] = char(uint16_t(v) & 0xFF);
  s[size_t(o + 1)] = char(uint16_t(v) >> 8);
}
// Counts the set bits of bytes 8..235, i.e. words 2..58 after the two plain words; Scramble stores
// this count in word 59 at offset 236.
int Bits(const std::string &s) {
  int n = 0;
  for (int i = 8; i <= 235; ++i)
    for (int b = 0; b < 8; ++b)
      n += (static_cast<unsigned char>(s[size_t(i)]) >> b) & 1;
  return n;
}
std::string Rec20(const TPt &p) {
  std::string r(20, '\0');
  PutU32(r, 0, p.Number);
  PutI32(r, 4, p.X);
  PutI32(r, 8, p.Y);
  PutI32(r, 12, p.Z);
  PutU32(r, 16, p.Clr);
  return r;
}

// Bytes of one cube's data; sparse parts are skipped, not materialised.
struct Blob {
  std::vector<std::pair<int64_t, std::string>> parts;
  int64_t size = 0;
  void Append(const std::string &b) {
    parts.push_back({size, b});
    size += int64_t(b.size());
  }
  // Advances size without storing a part, so the range stays zero in the written file and costs no
  // chunk; Emit also drops empty appends.
  void Skip(int64_t n) { size += n; }
  void Emit(TImage &img, int64_t pos) const {
    for (auto &[o, b] : parts)
      if (!b.empty())
        img.Chunks.push_back({pos + o, b});
  }
};

// Level k of an older layout: level 0 as 20-byte records, higher levels as
// Int32 indices of the level-0 records they hold.
void LevelBytes(Blob &out, const std::vector<TPt> &pts, const std::vector<uint32_t> &counts, int k, bool) {
  if (pts.empty()) { // sparse: zero records, index 0 everywhere
    out.Skip(int64_t(counts[size_t(k)]) * (k == 0 ? 20 : 4));
    return;
  }
  std::string lvl;
  if (k == 0) {
    for (const TPt &p : pts)
      lvl += Rec20(p);
  } else {
    // Nested puts coarser points first, so the points divisible by 2^k are the first counts[k] of
    // pts and level k's indices run 0..counts[k]-1: numbers 1..8, stored 8,4,2,6,1,3,5,7, give
    // level 1 the indices 0,1,2,3.
    for (size_t i = 0; i < pts.size(); ++i)
      if (pts[i].Number % (uint64_t(1) << k) == 0) {
        std::string v(4, '\0');
        PutI32(v, 0, int32_t(i));
        lvl += v;
      }
  }
  out.Append(lvl);
}
} // namespace

void Scramble(std::string &h, uint32_t aSeed) {
  PutU32(h, 236, uint32_t(Bits(h)));
  uint32_t x = aSeed * 2654435761u + 12345u;
  // Each step multiplies and adds; bits 16 and up taken mod 255 fill the key at offsets 240..399.
  for (int i = 0; i < 160; ++i) {
    x = x * 1103515245u + 12345u;
    h[size_t(240 + i)] = char((x >> 16) % 255); // 0..254
  }
  // Bytes 8..239 (words 2..59, count included) are XORed with key byte i%159, so key byte 159 at
  // offset 399 keys nothing; key bytes 0..72 each key two bytes (key byte 0 keys bytes 8 and 167),
  // 73..158 key one.
  for (int i = 0; i < 232; ++i)
    h[size_t(8 + i)] = char(h[size_t(8 + i)] ^ h[size_t(240 + i % 159)]);
}

// Uses the key stored in aStored itself, which must hold at least 400 bytes; aPlain is assigned
// only when the count matches, so a refused header leaves it as it was.
bool Unscramble(const std::string &aStored, std::string &aPlain) {
  std::string h = aStored.substr(0, 400);
  for (int i = 0; i < 232; ++i)
    h[size_t(8 + i)] = char(h[size_t(8 + i)] ^ aStored[size_t(240 + i % 159)]);
  if (uint32_t(Bits(h)) != U32(h, 236))
    return false;
  aPlain = h;
  return true;
}

// Counts the factors of 2 in aNumber, capped at aLayerCount-1: with 4 layers 12 gives 2, 16 gives
// 3, any odd number 0, and 0 gives 3.
int TopLevel(uint32_t aNumber, int aLayerCount) {
  int k = 0;
  while (k + 1 < aLayerCount && aNumber % (uint64_t(1) << (k + 1)) == 0)
    ++k;
  return k;
}

std::vector<TPt> Nested(const TCube &aCube, int aLayerCount, std::vector<uint32_t> &aCounts) {
  std::vector<TPt> pts = aCube.Points;
  // Stable, so points of one level keep their input order; level k then holds every point whose
  // top level is k or more, so numbers 1..8 give counts 8, 4, 2, 1.
  std::stable_sort(pts.begin(), pts.end(), [aLayerCount](const TPt &a, const TPt &b) {
    return TopLevel(a.Number, aLayerCount) > TopLevel(b.Number, aLayerCount);
  });
  aCounts.assign(size_t(aLayerCount), 0);
  // SparseCounts wins over Points: counts are copied, levels past their end stay 0, and the empty
  // result makes every writer skip bytes instead of writing records.
  if (!aCube.SparseCounts.empty()) {
    for (size_t k = 0; k < aCounts.size() && k < aCube.SparseCounts.size(); ++k)
      aCounts[k] = aCube.SparseCounts[k];
    return {};
  }
  for (const TPt &p : pts)
    for (int k = 0; k <= TopLevel(p.Number, aLayerCount); ++k)
      ++aCounts[size_t(k)];
  return pts;
}

TImage Build(const TScan &s) {
  TImage img;
  const int lc = s.LayerCount;
  std::string h(400, '\0');
  std::memcpy(h.data(), "QPCF", 4);
  PutI32(h, 4, s.Version);
  PutI32(h, 8, s.FileAccuracy);
  for (int i = 0; i < 6; ++i)
    PutI32(h, 12 + 4 * i, s.Range[i]);
  PutU32(h, 36, s.PointCount);
  PutI32(h, 48, lc);
  for (int i = 0; i < 3; ++i)
    PutI32(h, 52 + 4 * i, s.ScanPos[i]);
  for (int i = 0; i < 16; ++i)
    PutF64(h, 64 + 8 * i, s.Matrix[i]);
  PutI32(h, 196, int32_t(s.Cubes.size()));
  if (s.Version == 20000) {
    PutI32(h, 192, s.CubeAccuracy);
    PutI32(h, 200, s.MinI);
    PutI32(h, 204, s.MaxI);
    PutI32(h, 216, s.LoftWidth);
    PutI32(h, 228, s.UpNumber);
    PutI32(h, 232, int32_t(s.Up.size()));
  } else {
    PutI32(h, 396, int32_t(s.Up.size()));
  }
  img.Chunks.push_back({0, h});
  std::string up;
  for (const TPt &p : s.Up)
    up += Rec20(p);
  // The up area runs to the table at 40,000,400, room for 2,000,000 records of 20 bytes; what is
  // not written stays a hole.
  if (!up.empty())
    img.Chunks.push_back({400, up});

  const int64_t tableAt = 40000400;
  const int64_t n = int64_t(s.Cubes.size());
  int64_t entry = 0;
  // With 4 layers an entry is 128 bytes for 20000 and 12000, 168 for 11000 and 16 otherwise; two
  // 20000 cubes put the first data at 40,000,656.
  switch (s.Version) {
  case 20000:
  case 12000: entry = 64 + 16 * lc; break;
  case 11000: entry = 40 + 32 * lc; break;
  default: entry = 16; break;
  }
  std::string table(size_t(n * entry), '\0');
  int64_t pos = tableAt + n * entry;
  for (int64_t c = 0; c < n; ++c) {
    const TCube &cube = s.Cubes[size_t(c)];
    std::vector<uint32_t> counts;
    const std::vector<TPt> pts = Nested(cube, lc, counts);
    const int64_t e = c * entry;
    auto deleted = [&](int k) { return size_t(k) < cube.Deleted.size() ? cube.Deleted[size_t(k)] : 0; };
    if (s.Version == 20000 || s.Version == 12000) {
      const int64_t rec = s.Version == 20000 ? 10 : 20;
      for (int i = 0; i < 6; ++i)
        PutI32(table, e + 4 * i, cube.Bounds[i]);
      // Only level 0 is stored as records, so bytes counts level 0 even when sparse and pos moves
      // past zeros never written: 8 points of 10 bytes give 80.
      const int64_t bytes = rec * int64_t(counts[0]);
      if (s.Version == 20000) {
        PutI32(table, e + 24, cube.Size);
        PutU32(table, e + 28, uint32_t(bytes));
        PutI64(table, e + 32, pos);
      } else {
        PutI64(table, e + 24, pos);
        PutU32(table, e + 32, uint32_t(bytes));
      }
      for (int k = 0; k < lc; ++k) {
        PutU32(table, e + 64 + 16 * k, counts[size_t(k)]);
        PutI32(table, e + 64 + 16 * k + 4, deleted(k));
      }
      std::string data;
      for (const TPt &p : pts) {
        if (rec == 10) {
          std::string r(10, '\0');
          PutU32(r, 0, p.Clr);
          PutI16(r, 4, int16_t(p.X));
          PutI16(r, 6, int16_t(p.Y));
          PutI16(r, 8, int16_t(p.Z));
          data += r;
        } else {
          data += Rec20(p);
        }
      }
      if (!data.empty())
        img.Chunks.push_back({pos, data});
      pos += bytes;
    } else if (s.Version == 11000) {
      for (int i = 0; i < 6; ++i)
        PutI32(table, e + 4 * i, cube.Bounds[i]);
      Blob data;
      for (int k = 0; k < lc; ++k) {
        const int64_t start = data.size;
        LevelBytes(data, pts, counts, k, false);
        // Level row k: count, deleted, then at +16 the absolute offset and at +24 the byte length,
        // both taken from the blob size around LevelBytes.
        const int64_t r = e + 40 + 32 * k;
        PutU32(table, r, counts[size_t(k)]);
        PutI32(table, r + 4, deleted(k));
        PutI64(table, r + 16, pos + start);
        PutU32(table, r + 24, uint32_t(data.size - start));
      }
      data.Emit(img, pos);
      pos += data.size;
    } else { // 10000
      Blob data;
      std::string head(size_t(40 + 4 * lc), '\0');
      for (int i = 0; i < 6; ++i)
        PutI32(head, 4 * i, cube.Bounds[i]);
      data.Append(head);
      for (int k = 0; k < lc; ++k) {
        if (counts[size_t(k)] == 0)
          continue; // empty level: relative offset 0
        std::string lh(16, '\0');
        PutU32(lh, 0, counts[size_t(k)]);
        PutI32(lh, 4, deleted(k));
        // Taken before the level header is appended and patched into the head held in parts[0], so
        // it points at that 16-byte header; with 4 layers the first one sits at 56.
        PutI32(data.parts[0].second, 40 + 4 * k, int32_t(data.size));
        data.Append(lh);
        LevelBytes(data, pts, counts, k, false);
      }
      PutI64(table, e, pos);
      PutI64(table, e + 8, data.size);
      data.Emit(img, pos);
      pos += data.size;
    }
  }
  if (!table.empty())
    img.Chunks.push_back({tableAt, table});
  img.Size = pos;
  return img;
}

void Write(const std::filesystem::path &aPath, TImage img, uint32_t aSeed, bool aFixSize, int32_t aVersion,
           uint32_t aKey1, uint32_t aKey2, bool aKeySet) {
  std::string &h = img.Chunks[0].second;
  if (aFixSize) {
    uint64_t size = uint64_t(img.Size);
    if (aVersion == 20000) {
      const uint32_t k1 = aKeySet ? aKey1 : CatalogSecKey.Key1, k2 = aKeySet ? aKey2 : CatalogSecKey.Key2;
      // The stored size is the file size plus k1 and k2, high word at 40 and low word at 44.
      size += uint64_t(k1) + k2;
      PutU32(h, 208, k1);
      PutU32(h, 212, k2);
    }
    PutU32(h, 40, uint32_t(size >> 32));
    PutU32(h, 44, uint32_t(size));
  }
  // Scrambled after the size and keys are set; they lie in bytes 8..239, so the XOR and bit count
  // cover them too.
  if (aVersion == 20000)
    Scramble(h, aSeed);
  int fd = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    throw std::runtime_error("cannot create fixture");
  if (ftruncate(fd, img.Size > 400 ? img.Size : 400) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size fixture");
  }
  for (auto &[off, bytes] : img.Chunks)
    if (pwrite(fd, bytes.data(), bytes.size(), off) != ssize_t(bytes.size())) {
      ::close(fd);
      throw std::runtime_error("cannot write fixture");
    }
  if (ftruncate(fd, img.Size) != 0) { /* size stays as written */
  }
  ::close(fd);
}

std::string ReadAt(const std::filesystem::path &aPath, int64_t aOffset, int64_t aLength) {
  std::string r(size_t(aLength), '\0');
  int fd = ::open(aPath.c_str(), O_RDONLY);
  if (fd < 0)
    return {};
  ssize_t n = pread(fd, r.data(), r.size(), aOffset);
  ::close(fd);
  r.resize(n > 0 ? size_t(n) : 0);
  return r;
}

std::string Content(const std::filesystem::path &aPath) {
  std::error_code ec;
  const auto size = int64_t(std::filesystem::file_size(aPath, ec));
  // Files of 40,000,000 bytes or more skip the up area between 4,000 and 40,000,000, which
  // ContentPos maps: offset 40,000,400 lands at 4,400.
  if (ec || size < 40000000)
    return ReadAt(aPath, 0, size);
  return ReadAt(aPath, 0, 4000) + ReadAt(aPath, 40000000, size - 40000000);
}

void WriteAt(const std::filesystem::path &aPath, int64_t aOffset, const std::string &aBytes) {
  int fd = ::open(aPath.c_str(), O_RDWR);
  if (fd < 0)
    return;
  if (pwrite(fd, aBytes.data(), aBytes.size(), aOffset) != ssize_t(aBytes.size())) { /* test will see it */
  }
  ::close(fd);
}

} // namespace fixture
