#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "scans/CatalogFile.h"
#include "scans/QsConvertTypes.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The plain header of a written catalog.
TCatalogHeader Header(const std::string &aBytes) {
  TCatalogHeader h;
  EXPECT_GE(aBytes.size(), size_t(kCatalogHeaderSize));
  EXPECT_TRUE(UnpackCatalogHeader(reinterpret_cast<const uint8_t *>(aBytes.data()), h));
  return h;
}

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A whole file in one read (catalogs are 40 MB at least).
std::string ReadAll(const fs::path &aPath) {
  std::error_code ec;
  const auto size = fs::file_size(aPath, ec);
  if (ec)
    return {};
  std::string bytes(size, '\0');
  std::ifstream f(aPath, std::ios::binary);
  f.read(bytes.data(), std::streamsize(size));
  return bytes;
}

// A builder fed directly through the point sink.
struct Builder {
  cvxtest::TempDir Dir;
  TQsPointsCatalogConverter C;
  Builder() {
    C.SetTempDir(Dir.Path().string());
    C.SetFileName((Dir / "out.qpf").string());
    C.ResetProc();
    C.StartPoints();
  }
  void Add(uint32_t aColor, int64_t aNumber, double x, double y, double z) {
    ASSERT_TRUE(C.AddPoint(aColor, aNumber, true, x, y, z));
  }
  std::string Build() {
    C.CreateCubes();
    if (C.ErrorCode() == 0)
      C.CalculateUpLayerNumber();
    if (C.ErrorCode() == 0)
      C.WriteCatalog();
    C.CatalogArray().Free();
    return ReadAll(Dir / "out.qpf");
  }
};

} // namespace

TEST(BuilderTest, LevelOrderInsideACube) {
  Builder b;
  // Points 0..7 in one cube; the colour word carries the number.
  for (int n = 0; n < 8; ++n)
    b.Add(uint32_t(n), -1, 1.1 + 0.01 * n, 2.2, 3.3);
  const std::string file = b.Build();
  ASSERT_EQ(b.C.ErrorCode(), 0);
  const TCatalogHeader h = Header(file);
  ASSERT_EQ(h.I32(hw::CubeCount), 1);
  EXPECT_EQ(h.I32(hw::LayerCount), 16);
  EXPECT_EQ(h.U32(hw::PointCount), 8u);
  const uint8_t *entry = Bytes(file) + kUpLayerAreaEnd;
  const uint32_t expectedCounts[16] = {8, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int L = 0; L < 16; ++L)
    EXPECT_EQ(LoadU32(entry + 64 + 16 * L), expectedCounts[L]) << "level " << L;
  EXPECT_EQ(LoadI32(entry + 0), 10000); // cube corner (1, 2, 3) x CubeAccuracy
  EXPECT_EQ(LoadI32(entry + 4), 20000);
  EXPECT_EQ(LoadI32(entry + 8), 20000);
  EXPECT_EQ(LoadI32(entry + 16), 30000);
  EXPECT_EQ(LoadU32(entry + 28), 80u);
  const int64_t offset = LoadI64(entry + 32);
  EXPECT_EQ(offset, kUpLayerAreaEnd + 320);
  EXPECT_EQ(int64_t(file.size()), offset + 80);
  const uint32_t order[8] = {0, 4, 2, 6, 1, 3, 5, 7};
  for (int p = 0; p < 8; ++p) {
    const RCubePoint cp = ReadCubePoint(Bytes(file) + offset + 10 * p);
    EXPECT_EQ(cp.Clr, order[p]) << "record " << p;
    EXPECT_EQ(cp.X, int16_t(1000 + 100 * order[p]));
    EXPECT_EQ(cp.Y, 2000);
    EXPECT_EQ(cp.Z, 3000);
  }
  // Every point fits the overview (level 0): slots in the cube's stored order.
  EXPECT_EQ(h.I32(hw::UpLayerNumber), 0);
  EXPECT_EQ(h.I32(hw::UpLayerPointCount), 8);
  const RScanPoint up = ReadScanPoint(Bytes(file) + kCatalogHeaderSize + 20 * 3);
  EXPECT_EQ(up.Number, 3u);
  EXPECT_EQ(up.X, 11300);
  EXPECT_EQ(up.Y, 22000);
  // The size word carries the key pair.
  EXPECT_EQ(h.SizeWord(), CatalogSizeWord(int64_t(file.size()), CatalogSecKey));
}

TEST(BuilderTest, NegativeCoordinatesAndSeveralCubes) {
  Builder b;
  b.Add(100000, -1, -0.25, 0.5, 0.5);  // cube (-1, 0, 0), local X 7500
  b.Add(100000, -1, 1.5, -3.75, 2.0);  // cube (1, -4, 2)
  b.Add(100000, -1, -0.75, 0.25, 0.5); // again cube (-1, 0, 0)
  const std::string file = b.Build();
  ASSERT_EQ(b.C.ErrorCode(), 0);
  const TCatalogHeader h = Header(file);
  ASSERT_EQ(h.I32(hw::CubeCount), 2);
  const uint8_t *e0 = Bytes(file) + kUpLayerAreaEnd;
  const uint8_t *e1 = e0 + 320;
  EXPECT_EQ(LoadI32(e0 + 0), -10000);
  EXPECT_EQ(LoadU32(e0 + 64), 2u);
  EXPECT_EQ(LoadI32(e1 + 0), 10000);
  EXPECT_EQ(LoadI32(e1 + 8), -40000);
  EXPECT_EQ(LoadI32(e1 + 16), 20000);
  const RCubePoint p0 = ReadCubePoint(Bytes(file) + LoadI64(e0 + 32));
  EXPECT_EQ(p0.X, 7500);
  EXPECT_EQ(p0.Y, 5000);
  const RCubePoint p1 = ReadCubePoint(Bytes(file) + LoadI64(e1 + 32));
  EXPECT_EQ(p1.Y, 2500);
  EXPECT_EQ(h.I32(hw::MinX), -7500);
  EXPECT_EQ(h.I32(hw::MaxX), 15000);
  EXPECT_EQ(h.I32(hw::MinY), -37500);
}

TEST(BuilderTest, DisplayLevelsFromOverviewIntensities) {
  struct Case {
    std::vector<uint32_t> Words;
    int32_t MinI, MaxI;
  };
  // Worked by hand: 100, 200, 300 give 99 and 300, both below one step of 500;
  // 10000, 20000, 30000 give 9999 -> 9500 and 30000; twenty points at 50000 and
  // one at 100000: mean 52380, T = round(1500 x 21.296) = 31944 excludes 100000.
  std::vector<uint32_t> outlier(20, 50000);
  outlier.push_back(100000);
  const Case cases[] = {{{100, 200, 300}, 0, 0}, {{10000, 20000, 30000}, 9500, 30000}, {outlier, 49500, 50000}};
  for (const auto &c : cases) {
    Builder b;
    for (size_t i = 0; i < c.Words.size(); ++i)
      b.Add(c.Words[i], -1, 1 + 0.01 * double(i), 1, 1);
    const std::string file = b.Build();
    ASSERT_EQ(b.C.ErrorCode(), 0);
    const TCatalogHeader h = Header(file);
    EXPECT_EQ(h.I32(hw::MinI), c.MinI);
    EXPECT_EQ(h.I32(hw::MaxI), c.MaxI);
  }
}

TEST(BuilderTest, LoftWidthFromAngularStepAndNotCarriedOver) {
  struct Case {
    double Step;
    int32_t Width;
  };
  // 2 pi / 0.0006 = 10472 -> 10500 columns -> 0.95 x 10500 = 9975 -> 9900;
  // 2 pi / 0.00006 = 104720 -> 104500 -> 99275 -> 99200 (a fine scan has a
  // loft: the search holds it in tiles); 2 pi / 0.000005 = 1256637 columns,
  // a step no scanner takes: no loft.
  const Case cases[] = {{0.0006, 9900}, {0.00006, 99200}, {0.000005, 0}};
  for (const auto &c : cases) {
    Builder b;
    b.C.SetScanerPos(RPoint3DDbl{1, 2, 0});
    for (int i = 0; i < 200; ++i) {
      const double a = 0.3 + c.Step * i;
      b.Add(100000, -1, 1 + 10 * std::cos(a), 2 + 10 * std::sin(a), 0.5);
    }
    const std::string file = b.Build();
    ASSERT_EQ(b.C.ErrorCode(), 0);
    EXPECT_EQ(Header(file).I32(hw::LoftWidth), c.Width);
    EXPECT_EQ(b.C.LoftWidth(), c.Width);

    // The same builder, a catalog of one point: no step counted, no width.
    b.C.SetFileName((b.Dir / "one.qpf").string());
    b.C.StartPoints();
    b.Add(100000, -1, 3, 3, 3);
    b.C.CreateCubes();
    b.C.CalculateUpLayerNumber();
    b.C.WriteCatalog();
    ASSERT_EQ(b.C.ErrorCode(), 0);
    EXPECT_EQ(Header(ReadAll(b.Dir / "one.qpf")).I32(hw::LoftWidth), 0);
  }
}

// A scanner sweeping columns of rays top to bottom at one angular step, with
// range noise and patches of sky without returns; some points of the export
// are out of scan order. The loft width follows the scanner's step whatever
// the share of stray steps.
TEST(BuilderTest, LoftWidthFollowsTheScannerStepWithPointsOutOfOrderAndGaps) {
  struct Case {
    double Step;
    double OutOfOrder; // share of points moved elsewhere in the export
    bool Sky;          // rows without returns in every column
    int32_t Width;
  };
  // 2 pi / 0.0004 = 15708 -> 15500 columns -> 0.95 x 15500 = 14725 -> 14700;
  // 2 pi / 0.0002 = 31416 -> 31500 -> 29925 -> 29900.
  const Case cases[] = {{0.0004, 0, false, 14700},    {0.0004, 0.004, false, 14700}, {0.0004, 0.01, true, 14700},
                        {0.0002, 0.01, false, 29900}, {0.0002, 0, true, 29900}};
  for (const Case &c : cases) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.003);
    struct P {
      double X, Y, Z;
    };
    std::vector<P> pts;
    // Columns from +0.45 rad down to -0.45 rad: the jump back to the top of
    // the next column is under 1 rad and so counts as a step.
    const int rows = int(0.9 / c.Step), cols = 30;
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) {
        const double h = 1.0 + j * c.Step, v = 0.45 - i * c.Step;
        // A window of sky a sixth of the column high, with a cloud in it.
        if (c.Sky && i > rows / 3 && i < rows / 2 && i % 97 != 0)
          continue;
        const double r = 25 + 5 * std::sin(3 * h) + noise(rng);
        pts.push_back({r * std::cos(v) * std::cos(h), r * std::cos(v) * std::sin(h), r * std::sin(v)});
      }
    std::uniform_int_distribution<size_t> any(0, pts.size() - 1);
    for (size_t k = 0; k < size_t(c.OutOfOrder * double(pts.size())); ++k) {
      const size_t from = any(rng), to = any(rng);
      const P p = pts[from];
      pts.erase(pts.begin() + std::ptrdiff_t(from));
      pts.insert(pts.begin() + std::ptrdiff_t(std::min(to, pts.size())), p);
    }
    Builder b;
    b.C.SetScanerPos(RPoint3DDbl{0, 0, 0});
    for (const P &p : pts)
      b.Add(20000, -1, p.X, p.Y, p.Z);
    b.C.CreateCubes();
    ASSERT_EQ(b.C.ErrorCode(), 0);
    EXPECT_EQ(b.C.LoftWidth(), c.Width) << "step " << c.Step << ", out of order " << c.OutOfOrder << ", sky " << c.Sky;
    b.C.CatalogArray().Free();
  }
}

TEST(BuilderTest, StopWhileWritingKeepsTheExistingFile) {
  Builder b;
  cvxtest::WriteFileBytes(b.Dir / "out.qpf", "earlier catalog");
  for (int i = 0; i < 25000; ++i)
    b.Add(100000, -1, 1 + (i % 100) * 0.001, 1 + (i / 100) * 0.001, 1);
  b.C.SetOnProcStart([&](int32_t aCode) {
    if (aCode == kProcWriteCatalog)
      b.C.SetStopProc(true);
  });
  const std::string file = b.Build();
  EXPECT_EQ(b.C.ErrorCode(), 1);
  EXPECT_EQ(file, "earlier catalog");
  for (const auto &e : fs::directory_iterator(b.Dir.Path()))
    EXPECT_EQ(e.path().filename(), "out.qpf");
}

TEST(BuilderTest, WritingReportsProgressEveryTenThousandPoints) {
  Builder b;
  for (int i = 0; i < 25000; ++i)
    b.Add(100000, -1, 1 + (i % 100) * 0.001, 1 + (i / 100) * 0.001, 1);
  bool writing = false;
  std::vector<int32_t> steps;
  b.C.SetOnProcStart([&](int32_t aCode) { writing = aCode == kProcWriteCatalog; });
  b.C.SetOnProcChange([&](int32_t aPos) {
    if (writing)
      steps.push_back(aPos);
  });
  b.Build();
  ASSERT_EQ(b.C.ErrorCode(), 0);
  // 10000 and 20000 of 25000 points written: 40 and 80 percent.
  EXPECT_EQ(steps, (std::vector<int32_t>{0, 40, 80}));
}

TEST(BuilderTest, EmptyInputAndGridLimit) {
  {
    Builder b;
    b.Build();
    EXPECT_EQ(b.C.ErrorCode(), kErrReadPoints);
  }
  {
    // 1300 x 1300 x 1300 unit cells exceed the grid limit even though only two are used.
    Builder b;
    b.C.SetMaxGran(2000);
    b.Add(100000, -1, -650, -650, -650);
    b.Add(100000, -1, 650.5, 650.5, 650.5);
    b.Build();
    EXPECT_EQ(b.C.ErrorCode(), kErrGridTooLarge);
  }
  {
    // Far apart along one axis only: a flat box, two cubes.
    Builder b;
    b.Add(100000, -1, -999, 1, 1);
    b.Add(100000, -1, 999, 1, 1);
    const std::string file = b.Build();
    ASSERT_EQ(b.C.ErrorCode(), 0);
    EXPECT_EQ(Header(file).I32(hw::CubeCount), 2);
  }
}

TEST(BuilderTest, ThreeMillionPointsSpanBufferChunksAndChooseLevelOne) {
  Builder b;
  // Point n at (1 + (n mod 1000) / 1000, 1 + ((n / 1000) mod 1000) / 1000, 1 + n / 10^6):
  // three unit cubes of 1,000,000 points each; the point number is n.
  for (int64_t n = 0; n < 3000000; ++n)
    b.Add(uint32_t(n % 1000), -1, 1 + double(n % 1000) / 1000, 1 + double((n / 1000) % 1000) / 1000,
          1 + double(n / 1000000));
  const std::string file = b.Build();
  ASSERT_EQ(b.C.ErrorCode(), 0);
  const TCatalogHeader h = Header(file);
  EXPECT_EQ(h.U32(hw::PointCount), 3000000u);
  EXPECT_EQ(h.I32(hw::UpLayerNumber), 1);
  EXPECT_EQ(h.I32(hw::UpLayerPointCount), 1500000);
  ASSERT_EQ(h.I32(hw::CubeCount), 3);
  // Every stored point once: per cube the local X runs over 0..9990 in steps
  // of 10, each value 1000 times, so its sum is 1000 x 10 x (0 + ... + 999).
  for (int c = 0; c < 3; ++c) {
    const uint8_t *entry = Bytes(file) + kUpLayerAreaEnd + 320 * c;
    ASSERT_EQ(LoadU32(entry + 64), 1000000u);
    EXPECT_EQ(LoadU32(entry + 64 + 16), 500000u);
    const uint8_t *data = Bytes(file) + LoadI64(entry + 32);
    int64_t sumX = 0;
    for (int p = 0; p < 1000000; ++p)
      sumX += ReadCubePoint(data + 10 * p).X;
    EXPECT_EQ(sumX, int64_t(1000) * 10 * 999 * 1000 / 2) << "cube " << c;
  }
  // The overview holds the even numbers only.
  for (int s = 0; s < 1500000; s += 977)
    EXPECT_EQ(ReadScanPoint(Bytes(file) + kCatalogHeaderSize + 20 * s).Number % 2, 0u);
}

namespace {
uint64_t Fnv1a(const std::string &aBytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char ch : aBytes)
    h = (h ^ uint8_t(ch)) * 0x100000001b3ull;
  return h;
}
} // namespace

// A sparse sweep (many cubes of few points, colour and intensity points,
// negative cells, points given their numbers out of order) keeps the exact
// bytes of the catalog layout as first written.
TEST(BuilderTest, SparseCatalogKeepsItsBytes) {
  // Cube data filled in memory and written in one run, or through a mapping.
  for (const int64_t limit : {int64_t(64) << 20, int64_t(0)}) {
    SCOPED_TRACE(limit);
    Builder b;
    b.C.SetWriteBufferLimit(limit);
    uint64_t seed = 99;
    auto rnd = [&seed] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return double(seed >> 11) / double(1ull << 53);
    };
    for (int64_t n = 0; n < 40000; ++n) {
      const double x = -120 + 240 * rnd(), y = -60 + 110 * rnd(), z = -3 + 9 * rnd();
      const uint32_t clr = n % 3 ? uint32_t(rnd() * 100000) : 0x0A000000u | uint32_t(rnd() * 0xFFFFFF);
      b.Add(clr, n % 5 == 4 ? 3 * n + 1 : -1, x, y, z);
    }
    for (int64_t n = 0; n < 5000; ++n) // one dense cube
      b.Add(uint32_t(n), -1, 10.5 + 0.0001 * double(n % 97), 20.25, 0.5 + 0.0001 * double(n % 89));
    std::string file = b.Build();
    ASSERT_EQ(b.C.ErrorCode(), 0);
    EXPECT_EQ(file.size(), 52248800u);
    // The stored header carries a fresh protection key each time: its plain words count.
    const TCatalogHeader h = Header(file);
    std::fill(file.begin(), file.begin() + kCatalogHeaderSize, '\0');
    std::copy(h.Bytes.begin(), h.Bytes.begin() + 4 * 59, file.begin());
    EXPECT_EQ(Fnv1a(file), 12646123376988258512ull);
  }
}
