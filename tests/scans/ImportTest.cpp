#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/vrxBMP.h"
#include "foundation/vrxImageParser.h"
#include "platform/Locale.h"
#include "scans/CatalogFile.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsUserProfile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/AddressSpaceCap.h"
#include "support/TestSupport.h"
#include "CatalogFixture.h"

namespace fs = std::filesystem;
using Fmt = TScanPointsCatalogFormat;

namespace {

// A point in steps of 1/10000 unit with its expected colour word.
struct P {
  int64_t X, Y, Z;
  uint32_t Word;
  auto operator<=>(const P &) const = default;
};

constexpr double kStation[3] = {2.5, -1.25, 1.6};

// A terrestrial scan: columns of a vertical sweep around the station.
struct Source {
  int64_t X, Y, Z;
  int I;             // 0..255
  uint8_t R, G, B;
};

std::vector<Source> SyntheticScan() {
  std::vector<Source> pts;
  for (int col = 0; col < 120; ++col)
    for (int row = 0; row < 60; ++row) {
      const double theta = 0.1 + 0.004 * col, phi = -0.4 + 0.02 * row;
      const double r = 6 + 3 * std::sin(3 * theta) + 0.5 * std::cos(5 * phi);
      Source s;
      s.X = std::llround((kStation[0] + r * std::cos(phi) * std::cos(theta)) * 10000);
      s.Y = std::llround((kStation[1] + r * std::cos(phi) * std::sin(theta)) * 10000);
      s.Z = std::llround((kStation[2] + r * std::sin(phi)) * 10000);
      s.I = (col * 7 + row * 13) % 256;
      s.R = uint8_t(col * 2);
      s.G = uint8_t(row * 4);
      s.B = uint8_t((col + row) % 256);
      pts.push_back(s);
    }
  return pts;
}

std::string Dec(int64_t aSteps) {
  const char *sign = aSteps < 0 ? "-" : "";
  const int64_t a = std::llabs(aSteps);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lld.%04lld", sign, (long long)(a / 10000), (long long)(a % 10000));
  return buf;
}

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return 0x0A000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

// Every point of a catalog, reopened through the keeper.
std::vector<P> ReadCatalog(const std::string &aFile, TScanPointsCatalog **aHeaderOut = nullptr,
                           TScanPointsCatalogKeeper *aKeeper = nullptr) {
  TScanPointsCatalogKeeper own;
  TScanPointsCatalogKeeper &keeper = aKeeper ? *aKeeper : own;
  const int32_t n = keeper.AddCatalog(aFile, true);
  EXPECT_GE(n, 0);
  if (n < 0)
    return {};
  TScanPointsCatalog *cat = keeper.Catalog(n);
  cat->Open(false);
  EXPECT_EQ(cat->ErrorCode(), 0);
  std::vector<P> out;
  for (int32_t c = 0; c < cat->CubeCount(); ++c) {
    TScanPointsCube *cube = cat->GetCube(c);
    TScanPointsLayer *l = cube->GetLayer(0);
    for (int32_t s = 0; s < l->SessionCount(); ++s) {
      cat->InitLayerData(c, 0, s, TDataMapType::dmtOriginal);
      for (uint32_t k = 0; k < l->GetCountPointsInSession(s); ++k) {
        const RCubePoint cp = ReadCubePoint(l->Points() + 10 * size_t(k));
        out.push_back(P{std::llround(cube->MinX() * 10000) + cp.X, std::llround(cube->MinY() * 10000) + cp.Y,
                        std::llround(cube->MinZ() * 10000) + cp.Z, cp.Clr});
      }
    }
  }
  std::sort(out.begin(), out.end());
  if (aHeaderOut)
    *aHeaderOut = cat;
  return out;
}

std::vector<P> Expected(const std::vector<Source> &aSrc, const std::function<uint32_t(const Source &)> &aWord) {
  std::vector<P> out;
  for (const auto &s : aSrc)
    out.push_back(P{s.X, s.Y, s.Z, aWord(s)});
  std::sort(out.begin(), out.end());
  return out;
}

void ExpectSamePoints(const std::vector<P> &aGot, const std::vector<P> &aWant, const std::string &aWhat) {
  ASSERT_EQ(aGot.size(), aWant.size()) << aWhat;
  for (size_t i = 0; i < aGot.size(); ++i) {
    ASSERT_LE(std::llabs(aGot[i].X - aWant[i].X), 1) << aWhat << " point " << i;
    ASSERT_LE(std::llabs(aGot[i].Y - aWant[i].Y), 1) << aWhat << " point " << i;
    ASSERT_LE(std::llabs(aGot[i].Z - aWant[i].Z), 1) << aWhat << " point " << i;
    ASSERT_EQ(aGot[i].Word, aWant[i].Word) << aWhat << " point " << i;
  }
}

struct Driver {
  cvxtest::TempDir Dir;
  TQsPointsCatalogConverter C;
  TQsSpecificConverterProfile Profiles;
  Driver() {
    C.SetTempDir(Dir.Path().string());
    C.SetSpecificProfile(&Profiles);
  }
  // Converts the files; returns the per-file report.
  const std::vector<RConvertFileReport> &Convert(Fmt aFormat, const std::vector<std::string> &aFiles) {
    C.SetCatalogFormat(aFormat);
    C.SetFileNames(aFiles);
    C.CheckScanPos();
    C.ConvertPoints(20000);
    return C.ConvertReport();
  }
  std::string Path(const std::string &aName) const { return (Dir / aName).string(); }
};

// A 24-bit BMP written byte by byte (rows bottom up, padded to 4 bytes).
void WriteBmp24(const fs::path &aPath, int32_t aW, int32_t aH,
                const std::function<void(int32_t, int32_t, uint8_t &, uint8_t &, uint8_t &)> &aPixel) {
  const int32_t line = (aW * 3 + 3) / 4 * 4;
  std::string f(size_t(54 + line * aH), '\0');
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  auto u16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  f[0] = 'B';
  f[1] = 'M';
  u32(2, uint32_t(f.size()));
  u32(10, 54);
  u32(14, 40);
  u32(18, uint32_t(aW));
  u32(22, uint32_t(aH));
  u16(26, 1);
  u16(28, 24);
  u32(34, uint32_t(line * aH));
  for (int32_t row = 0; row < aH; ++row)
    for (int32_t col = 0; col < aW; ++col) {
      uint8_t r, g, b;
      aPixel(col, row, r, g, b);
      const size_t at = 54 + size_t(aH - 1 - row) * size_t(line) + size_t(col) * 3;
      f[at] = char(b);
      f[at + 1] = char(g);
      f[at + 2] = char(r);
    }
  cvxtest::WriteFileBytes(aPath, f);
}

} // namespace

// The synthetic scan written in every text variant and imported: the reopened
// catalog holds the same points with the variant's colour word.
TEST(ImportTest, TextVariantsRoundTrip) {
  const auto src = SyntheticScan();
  struct Variant {
    Fmt Format;
    std::function<std::string(const Source &)> Tail;
    std::function<uint32_t(const Source &)> Word;
  };
  // Intensities chosen so the expected words are exact by hand.
  auto gs = [](const Source &s) { return (s.I % 6) * 51; }; // 51 -> 20000
  const Variant variants[] = {
      {Fmt::pcfXYZ, [](const Source &) { return std::string(); }, [](const Source &) { return 100000u; }},
      {Fmt::pcfXYZI_Norm, [](const Source &s) { return " 0." + std::to_string(10 + s.I % 90); },
       [](const Source &s) { return uint32_t((10 + s.I % 90) * 1000); }},
      {Fmt::pcfXYZI_GS, [&](const Source &s) { return " " + std::to_string(gs(s)); },
       [&](const Source &s) { return uint32_t(gs(s) / 51 * 20000); }},
      {Fmt::pcfXYZI_ZF, [](const Source &s) { return "\t" + std::to_string(s.I * 50 * 300); },
       [](const Source &s) { return uint32_t(s.I * 300); }},
      {Fmt::pcfXYZI_LEICA, [](const Source &s) { return " " + std::to_string(s.I * 10 - 2500); },
       [](const Source &s) { return uint32_t(s.I * 200); }},
      {Fmt::pcfXYZIbRGB,
       [](const Source &s) {
         return " " + std::to_string(s.I) + " " + std::to_string(s.R) + " " + std::to_string(s.G) + " " +
                std::to_string(s.B) + " trailing text";
       },
       [](const Source &s) { return Rgb(s.R, s.G, s.B); }},
      {Fmt::pcfXYZRGB,
       [](const Source &s) {
         return " " + std::to_string(s.R) + " " + std::to_string(s.G) + " " + std::to_string(s.B);
       },
       [](const Source &s) { return Rgb(s.R, s.G, s.B); }},
  };
  for (const auto &v : variants) {
    Driver d;
    // A header line, CRLF line ends and a blank line: the header is skipped
    // and counted, never merged into a point.
    std::string text = "X Y Z intensity\r\n\r\n";
    for (const auto &s : src)
      text += Dec(s.X) + " " + Dec(s.Y) + "  " + Dec(s.Z) + v.Tail(s) + "\r\n";
    cvxtest::WriteFileBytes(d.Dir / "scan.txt", text);
    const auto &report = d.Convert(v.Format, {d.Path("scan.txt")});
    const std::string name = ScanPointsCatalogFormatName(v.Format);
    ASSERT_EQ(report.size(), 1u);
    ASSERT_EQ(report[0].ErrorCode, 0) << name;
    EXPECT_EQ(report[0].PointCount, int64_t(src.size())) << name;
    EXPECT_EQ(report[0].SkippedRecords, 1) << name;
    EXPECT_EQ(report[0].CatalogName, d.Path("scan.qpf"));
    ExpectSamePoints(ReadCatalog(d.Path("scan.qpf")), Expected(src, v.Word), name);
  }
}

// Values outside a format's range are refused and counted, never stored as
// another kind of point (a colour word above the intensity scale, a deleted mark).
TEST(ImportTest, TextEdgeValues) {
  enum Outcome { Kept, Unreadable, Refused };
  struct Case {
    Fmt Format;
    std::string Line;
    Outcome Result;
    uint32_t Word;
  };
  const Case cases[] = {
      {Fmt::pcfXYZI_LEICA, "1 2 3 -2500", Kept, 0},
      {Fmt::pcfXYZI_LEICA, "1 2 3 2500", Kept, 100000},
      {Fmt::pcfXYZI_LEICA, "1 2 3 -2501", Refused, 0},
      {Fmt::pcfXYZI_LEICA, "1 2 3 2501", Refused, 0},
      {Fmt::pcfXYZI_GS, "1 2 3 255", Kept, 100000},
      {Fmt::pcfXYZI_GS, "1 2 3 12.5", Unreadable, 0},
      {Fmt::pcfXYZI_GS, "1 2 3 256", Refused, 0},
      {Fmt::pcfXYZI_GS, "1 2 3 300", Refused, 0},
      // Intensities whose 64-bit products would wrap around to small values
      // (184467440737096 x 100000 = 2^64 + 48384, (922337203685475081 + 2500) x 20 = 2^64 + 4).
      {Fmt::pcfXYZI_GS, "1 2 3 184467440737096", Refused, 0},
      {Fmt::pcfXYZI_LEICA, "1 2 3 922337203685475081", Refused, 0},
      {Fmt::pcfXYZI_ZF, "1 2 3 5000000", Kept, 100000},
      {Fmt::pcfXYZI_ZF, "1 2 3 5000100", Refused, 0},
      {Fmt::pcfXYZI_Norm, "1 2 3 -0.000004", Kept, 0},
      {Fmt::pcfXYZI_Norm, "1 2 3 1.000004", Kept, 100000},
      {Fmt::pcfXYZI_Norm, "1 2 3 -0.00001", Refused, 0},
      {Fmt::pcfXYZI_Norm, "1 2 3 42949.6", Refused, 0}, // once a deleted point
      {Fmt::pcfXYZI_Norm, "1 2 3 1700", Refused, 0},    // once a colour point
      {Fmt::pcfXYZRGB, "1 2 3 255 20 30", Kept, 0x0AFF141Eu},
      {Fmt::pcfXYZRGB, "1 2 3 300 20 30", Refused, 0}, // once 44
      {Fmt::pcfXYZRGB, "1 2 3 10 -5 30", Refused, 0},  // once 251
      {Fmt::pcfXYZIbRGB, "1 2 3 7 10 20 256", Refused, 0},
      {Fmt::pcfXYZ, "1,5 2 3", Unreadable, 0},
      {Fmt::pcfXYZ, "1 2", Unreadable, 0},
  };
  for (const auto &c : cases) {
    Driver d;
    // A second, ordinary point keeps the catalog from being empty.
    cvxtest::WriteFileBytes(d.Dir / "p.txt", c.Line + "\n" + "5 5 5 0 0 0 0\n");
    const auto &report = d.Convert(c.Format, {d.Path("p.txt")});
    ASSERT_EQ(report[0].ErrorCode, 0) << c.Line;
    EXPECT_EQ(report[0].SkippedRecords, c.Result == Unreadable ? 1 : 0) << c.Line;
    EXPECT_EQ(report[0].RefusedValues, c.Result == Refused ? 1 : 0) << c.Line;
    const auto pts = ReadCatalog(d.Path("p.qpf"));
    ASSERT_EQ(pts.size(), c.Result == Kept ? 2u : 1u) << c.Line;
    if (c.Result == Kept) {
      EXPECT_EQ(pts[0].X, 10000) << c.Line;
      EXPECT_EQ(pts[0].Word, c.Word) << c.Line;
    }
  }
}

TEST(ImportTest, PointSinkDropsOnlyTheOriginAndCountsOutOfRange) {
  Driver d;
  cvxtest::WriteFileBytes(d.Dir / "p.txt", "1 -1 0\n0 0 0\n1000 1 1\n999.999 1 1\n1 -1000 1\n5 5 nan\n");
  const auto &report = d.Convert(Fmt::pcfXYZ, {d.Path("p.txt")});
  ASSERT_EQ(report[0].ErrorCode, 0);
  EXPECT_EQ(report[0].PointCount, 2);
  EXPECT_EQ(report[0].DroppedOrigin, 1);
  EXPECT_EQ(report[0].DroppedOutOfRange, 3);
  const auto pts = ReadCatalog(d.Path("p.qpf"));
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0], (P{10000, -10000, 0, 100000}));
  EXPECT_EQ(pts[1], (P{9999990, 10000, 10000, 100000}));

  // Millimetres: 12345 becomes 12.345 units.
  Driver mm;
  mm.C.SetUnitFactor(1000);
  cvxtest::WriteFileBytes(mm.Dir / "mm.txt", "12345 -500 250\n");
  ASSERT_EQ(mm.Convert(Fmt::pcfXYZ, {mm.Path("mm.txt")})[0].ErrorCode, 0);
  EXPECT_EQ(ReadCatalog(mm.Path("mm.qpf"))[0], (P{123450, -5000, 2500, 100000}));

  // Nothing but origins: no catalog, an error, not a silent success.
  Driver empty;
  cvxtest::WriteFileBytes(empty.Dir / "e.txt", "0 0 0\n0 0 0\n");
  EXPECT_EQ(empty.Convert(Fmt::pcfXYZ, {empty.Path("e.txt")})[0].ErrorCode, kErrReadPoints);
  EXPECT_FALSE(fs::exists(empty.Dir / "e.qpf"));
}

TEST(ImportTest, UserProfileRoundTrip) {
  const auto src = SyntheticScan();
  Driver d;
  const int32_t k = d.Profiles.AddProfile();
  auto *params = d.Profiles.ParametersContainer().GetParameters(k);
  for (int32_t code : {10, 30, -20, 40, 0, 60, 70, 80})
    params->AddParameter(code);
  d.Profiles.DelimetersContainer().GetDelimeters(k)->AddDelimeter(';');
  // Two head lines, decimal commas, the point number first, X negated.
  std::string text = "exported points\r\nnr;y;-x;z;q;r;g;b\r\n";
  int n = 0;
  for (const auto &s : src) {
    std::string y = Dec(s.Y), x = Dec(-s.X), z = Dec(s.Z);
    for (std::string *t : {&y, &x, &z})
      std::replace(t->begin(), t->end(), '.', ',');
    text += std::to_string(n++) + ";" + y + ";;" + x + ";" + z + ";7;" + std::to_string(s.R) + ";" +
            std::to_string(s.G) + ";" + std::to_string(s.B) + "\r\n";
  }
  text += "1;2;3;4;5;12.5;0;0\r\n"; // a colour of 12.5 is skipped
  cvxtest::WriteFileBytes(d.Dir / "prof.csv", text);
  d.C.SetParametersNumber(k);
  d.C.SetSkipLinesCount(2);
  const auto &report = d.Convert(Fmt::pcfSpecific, {d.Path("prof.csv")});
  ASSERT_EQ(report[0].ErrorCode, 0);
  EXPECT_EQ(report[0].SkippedRecords, 1);
  ExpectSamePoints(ReadCatalog(d.Path("prof.qpf")), Expected(src, [](const Source &s) { return Rgb(s.R, s.G, s.B); }),
                   "profile");

  // An intensity column with the range -2500..2500.
  Driver di;
  const int32_t ki = di.Profiles.AddProfile();
  for (int32_t code : {20, 30, 40, 50})
    di.Profiles.ParametersContainer().GetParameters(ki)->AddParameter(code);
  auto *delims = di.Profiles.DelimetersContainer().GetDelimeters(ki);
  delims->AddDelimeter(' ');
  delims->SetMinIntensity(-2500);
  delims->SetMaxIntensity(2500);
  cvxtest::WriteFileBytes(di.Dir / "i.txt", "1 1 1 -2500\n2 2 2 0\n3 3 3 2500\n");
  di.C.SetParametersNumber(ki);
  ASSERT_EQ(di.Convert(Fmt::pcfSpecific, {di.Path("i.txt")})[0].ErrorCode, 0);
  const auto pts = ReadCatalog(di.Path("i.qpf"));
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].Word, 0u);
  EXPECT_EQ(pts[1].Word, 50000u);
  EXPECT_EQ(pts[2].Word, 100000u);

  // The widest range a layout can carry: 0 lies at 2^31 / (2^32 - 1) of it.
  delims->SetMinIntensity(INT32_MIN);
  delims->SetMaxIntensity(INT32_MAX);
  cvxtest::WriteFileBytes(di.Dir / "w.txt", "1 1 1 0\n");
  ASSERT_EQ(di.Convert(Fmt::pcfSpecific, {di.Path("w.txt")})[0].ErrorCode, 0);
  const auto wide = ReadCatalog(di.Path("w.qpf"));
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].Word, 50000u);
}

TEST(ImportTest, BinaryAndXybRoundTrip) {
  const auto src = SyntheticScan();
  {
    Driver d;
    std::string bin;
    for (const auto &s : src) {
      float xyz[3] = {float(double(s.X) / 10000), float(double(s.Y) / 10000), float(double(s.Z) / 10000)};
      char rec[16] = {};
      std::memcpy(rec, xyz, 12);
      rec[12] = char(s.R);
      rec[13] = char(s.G);
      rec[14] = char(s.B);
      bin.append(rec, 16);
    }
    cvxtest::WriteFileBytes(d.Dir / "scan.bin", bin);
    fs::create_directory(d.Dir / "result");
    d.C.SetConvertResultDir(d.Path("result"));
    const auto &report = d.Convert(Fmt::pcfBIN, {d.Path("scan.bin")});
    ASSERT_EQ(report[0].ErrorCode, 0);
    ExpectSamePoints(ReadCatalog(d.Path("result/scan.qpf")),
                     Expected(src, [](const Source &s) { return Rgb(s.R, s.G, s.B); }), "bin");
    // 40 bytes: two records; the last 8 bytes are not read, but counted.
    cvxtest::WriteFileBytes(d.Dir / "cut.bin", bin.substr(0, 40));
    const auto &cut = d.Convert(Fmt::pcfBIN, {d.Path("cut.bin")});
    ASSERT_EQ(cut[0].ErrorCode, 0);
    EXPECT_EQ(cut[0].PointCount, 2);
    EXPECT_EQ(cut[0].SkippedRecords, 1);
    EXPECT_EQ(ReadCatalog(d.Path("result/cut.qpf")).size(), 2u);
  }
  {
    Driver d;
    std::string xyb = "Scan file\r\nPosition 2.5 -1,25 1.6\r\n";
    xyb.resize(64, ' ');
    xyb.append(4, '\0');
    for (const auto &s : src) {
      double xyz[3] = {double(s.X) / 10000, double(s.Y) / 10000, double(s.Z) / 10000};
      const uint16_t i = uint16_t(s.I * 200);
      char rec[26];
      std::memcpy(rec, xyz, 24);
      std::memcpy(rec + 24, &i, 2);
      xyb.append(rec, 26);
    }
    cvxtest::WriteFileBytes(d.Dir / "scan.xyb", xyb);
    d.C.SetCheckScanerPos(true);
    const auto &report = d.Convert(Fmt::pcfXYB, {d.Path("scan.xyb")});
    ASSERT_EQ(report[0].ErrorCode, 0);
    EXPECT_TRUE(d.C.FailScans().empty());
    TScanPointsCatalogKeeper keeper;
    TScanPointsCatalog *cat = nullptr;
    ExpectSamePoints(ReadCatalog(d.Path("scan.qpf"), &cat, &keeper),
                     Expected(src, [](const Source &s) { return uint32_t(s.I * 200 * 40); }), "xyb");
    EXPECT_NEAR(cat->ScanerPos().X, 2.5, 1e-9);
    EXPECT_NEAR(cat->ScanerPos().Y, -1.25, 1e-9);
    EXPECT_NEAR(cat->ScanerPos().Z, 1.6, 1e-9);
    // 2500 gives 100000, 65535 gives 2621400; no end of header is refused.
    std::string two = xyb.substr(0, 68);
    for (uint16_t i : {uint16_t(2500), uint16_t(65535)}) {
      double xyz[3] = {1, 2, double(i) / 10000};
      char rec[26];
      std::memcpy(rec, xyz, 24);
      std::memcpy(rec + 24, &i, 2);
      two.append(rec, 26);
    }
    cvxtest::WriteFileBytes(d.Dir / "two.xyb", two);
    ASSERT_EQ(d.Convert(Fmt::pcfXYB, {d.Path("two.xyb")})[0].ErrorCode, 0);
    const auto pts = ReadCatalog(d.Path("two.qpf"));
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].Word, 100000u);
    EXPECT_EQ(pts[1].Word, 2621400u);
    std::string noEnd(200, 'x');
    cvxtest::WriteFileBytes(d.Dir / "bad.xyb", noEnd);
    EXPECT_EQ(d.Convert(Fmt::pcfXYB, {d.Path("bad.xyb")})[0].ErrorCode, kErrReadPoints);
    // A partial record behind the last whole one is not read, but counted.
    cvxtest::WriteFileBytes(d.Dir / "odd.xyb", two + "abc");
    const auto &odd = d.Convert(Fmt::pcfXYB, {d.Path("odd.xyb")});
    ASSERT_EQ(odd[0].ErrorCode, 0);
    EXPECT_EQ(odd[0].PointCount, 2);
    EXPECT_EQ(odd[0].SkippedRecords, 1);
  }
}

// Texture coordinates on every edge and corner of a picture whose every
// pixel differs take the pixel that holds them, the right and top edges (1)
// the last column and the top row; inside, a pixel's centre and its lower
// left corner take that pixel. Coordinates off the picture and a vertex no
// face names keep black and are counted in the report. A quad spanning a
// plain texture (vt 0 0, 1 0, 1 1, 0 1) takes its colour at all four corners.
TEST(ImportTest, ObjTextureCoordinatesOnThePicturesEdges) {
  Driver d;
  fs::create_directory(d.Dir / "model");
  constexpr int32_t W = 7, H = 5;
  // Column c, row r (from the top): every pixel its own colour.
  auto colour = [](int32_t c, int32_t r) { return Rgb(uint8_t(20 + 30 * c), uint8_t(20 + 40 * r), uint8_t(250 - 9 * c - 5 * r)); };
  WriteBmp24(d.Dir / "model" / "grid.bmp", W, H, [&](int32_t c, int32_t r, uint8_t &R, uint8_t &G, uint8_t &B) {
    const uint32_t w = colour(c, r);
    R = uint8_t(w >> 16);
    G = uint8_t(w >> 8);
    B = uint8_t(w);
  });
  cvxtest::WriteFileBytes(d.Dir / "model" / "grid.mtl", "newmtl g\nmap_Kd grid.bmp\n");
  const struct {
    const char *Where;
    double U, V;
    int32_t Column, Row; // the pixel expected, row from the top; -1: off the picture
  } cases[] = {
      {"lower left corner", 0, 0, 0, 4},
      {"lower right corner", 1, 0, 6, 4},
      {"upper right corner", 1, 1, 6, 0},
      {"upper left corner", 0, 1, 0, 0},
      {"bottom edge", 0.5, 0, 3, 4},
      {"right edge", 1, 0.5, 6, 2},
      {"top edge", 0.5, 1, 3, 0},
      {"left edge", 0, 0.5, 0, 2},
      {"right edge as an exporter rounds it", 1.0000001, 0.3, 6, 3},
      {"inside the last column, near the edge", 1 - 0.2 / W, 0.1, 6, 4},
      {"inside the top row, near the edge", 0.3, 1 - 0.2 / H, 2, 0},
      {"a pixel's centre", 3.5 / W, 2.5 / H, 3, 2},
      {"the next pixel's centre", 4.5 / W, 2.5 / H, 4, 2},
      {"a pixel's lower left corner", 2.0 / W, 1.0 / H, 2, 3},
      {"right of the picture", 1.5, 0.5, -1, -1},
      {"below the picture", 0.5, -0.25, -1, -1},
  };
  std::string obj = "mtllib grid.mtl\n";
  const size_t n = std::size(cases);
  // Vertex k + 1 at x = 1 + k m; one more that no face names.
  for (size_t k = 0; k <= n; ++k)
    obj += "v " + std::to_string(1 + k) + " 2 3\n";
  char buf[128];
  for (const auto &c : cases) {
    std::snprintf(buf, sizeof buf, "vt %.9f %.9f\n", c.U, c.V);
    obj += buf;
  }
  for (size_t k = 1; k <= n; ++k)
    obj += "f " + std::to_string(k) + "/" + std::to_string(k) + " " + std::to_string(k) + "/" + std::to_string(k) +
           " " + std::to_string(k) + "/" + std::to_string(k) + "\n";
  cvxtest::WriteFileBytes(d.Dir / "model" / "grid.obj", obj);
  const auto &report = d.Convert(Fmt::pcfOBJ, {d.Path("model/grid.obj")});
  ASSERT_EQ(report[0].ErrorCode, 0);
  EXPECT_EQ(report[0].PointCount, int64_t(n + 1));
  EXPECT_EQ(report[0].UncolouredPoints, 3); // two off the picture, one named by no face
  EXPECT_EQ(ConvertReportCounts(report[0], 1000), "3 points the texture could not colour (kept black)");
  const auto pts = ReadCatalog(d.Path("model/grid.qpf"));
  ASSERT_EQ(pts.size(), n + 1);
  for (size_t k = 0; k < n; ++k) {
    const auto &c = cases[k];
    const uint32_t want = c.Column < 0 ? Rgb(0, 0, 0) : colour(c.Column, c.Row);
    EXPECT_EQ(pts[k].X, int64_t(1 + k) * 10000) << c.Where;
    EXPECT_EQ(pts[k].Word, want) << c.Where << std::hex << ": 0x" << pts[k].Word << " for 0x" << want;
  }
  EXPECT_EQ(pts[n].Word, 0u) << "named by no face";

  // The quad of the picture's whole span on a plain texture.
  WriteBmp24(d.Dir / "model" / "plain.bmp", 16, 16, [](int32_t, int32_t, uint8_t &R, uint8_t &G, uint8_t &B) {
    R = 200;
    G = 150;
    B = 50;
  });
  cvxtest::WriteFileBytes(d.Dir / "model" / "plain.mtl", "newmtl p\nmap_Kd plain.bmp\n");
  cvxtest::WriteFileBytes(d.Dir / "model" / "quad.obj", "mtllib plain.mtl\nv 1 1 0.5\nv 3 1 0.5\nv 3 3 0.5\nv 1 3 0.5\n"
                                                        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl p\n"
                                                        "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  const auto &quad = d.Convert(Fmt::pcfOBJ, {d.Path("model/quad.obj")});
  ASSERT_EQ(quad[0].ErrorCode, 0);
  EXPECT_EQ(quad[0].UncolouredPoints, 0);
  EXPECT_EQ(ConvertReportCounts(quad[0], 1000), "");
  const auto corners = ReadCatalog(d.Path("model/quad.qpf"));
  ASSERT_EQ(corners.size(), 4u);
  for (const auto &p : corners)
    EXPECT_EQ(p.Word, Rgb(200, 150, 50)) << p.X << " " << p.Y;
}

TEST(ImportTest, TexturedObjRoundTrip) {
  const auto src = SyntheticScan();
  Driver d;
  fs::create_directory(d.Dir / "model");
  const int32_t W = 128, H = int32_t((src.size() + W - 1) / W);
  WriteBmp24(d.Dir / "model" / "tex.bmp", W, H, [&](int32_t c, int32_t r, uint8_t &R, uint8_t &G, uint8_t &B) {
    const size_t k = size_t(r) * W + size_t(c);
    R = k < src.size() ? src[k].R : 0;
    G = k < src.size() ? src[k].G : 0;
    B = k < src.size() ? src[k].B : 0;
  });
  cvxtest::WriteFileBytes(d.Dir / "model" / "m.mtl", "newmtl a\r\nmap_Kd tex.bmp\r\n");
  // The first line is a vertex: nothing may be skipped.
  std::string obj;
  for (const auto &s : src)
    obj += "v " + Dec(s.X) + " " + Dec(s.Y) + " " + Dec(s.Z) + "\r\n";
  obj += "mtllib m.mtl\r\nusemtl a\r\n";
  char buf[128];
  for (size_t k = 0; k < src.size(); ++k) {
    const double u = double(k % W) / W, v = double(H - 1 - int32_t(k / W)) / H;
    std::snprintf(buf, sizeof buf, "vt %.10f %.10f\r\n", u, v);
    obj += buf;
  }
  // Each vertex named once with its own texture vertex.
  for (size_t k = 0; k + 2 < src.size(); k += 3) {
    std::snprintf(buf, sizeof buf, "f %zu/%zu %zu/%zu %zu/%zu\r\n", k + 1, k + 1, k + 2, k + 2, k + 3, k + 3);
    obj += buf;
  }
  // The material is looked up before the first vertex line only.
  cvxtest::WriteFileBytes(d.Dir / "model" / "m.obj", "mtllib m.mtl\r\n" + obj);
  const auto &report = d.Convert(Fmt::pcfOBJ, {d.Path("model/m.obj")});
  ASSERT_EQ(report[0].ErrorCode, 0);
  EXPECT_TRUE(d.C.ObjTextured());
  ExpectSamePoints(ReadCatalog(d.Path("model/m.qpf")),
                   Expected(src, [](const Source &s) { return Rgb(s.R, s.G, s.B); }), "obj");

  // A face naming a vertex beyond the model is an error; a malformed one is skipped.
  cvxtest::WriteFileBytes(d.Dir / "model" / "bad.obj",
                          "mtllib m.mtl\nv 1 1 1\nv 2 2 2\nv 3 3 3\nvt 0 0\nf 1/1 2/1 9/1\n");
  EXPECT_EQ(d.Convert(Fmt::pcfOBJ, {d.Path("model/bad.obj")})[0].ErrorCode, kErrReadPoints);
  // A face skipped for any of its groups colours none of its vertices.
  for (const char *face : {"f 1/1 2 3/1", "f 1/1 2/x 3/1", "f 1/1 2/1", "f 1/1 2/1/1/1 3/1"}) {
    cvxtest::WriteFileBytes(d.Dir / "model" / "n.obj",
                            std::string("mtllib m.mtl\nv 1 1 1\nv 2 2 2\nv 3 3 3\nvt 0 0\n") + face + "\n");
    const auto &r2 = d.Convert(Fmt::pcfOBJ, {d.Path("model/n.obj")});
    ASSERT_EQ(r2[0].ErrorCode, 0) << face;
    EXPECT_EQ(r2[0].SkippedRecords, 1) << face;
    for (const auto &p : ReadCatalog(d.Path("model/n.qpf")))
      EXPECT_EQ(p.Word, 0u) << face; // named by no usable face: uncoloured
  }
  // Without a material every vertex is white.
  cvxtest::WriteFileBytes(d.Dir / "plain.obj", "v 1 1 1\nv 2 2 2\n");
  ASSERT_EQ(d.Convert(Fmt::pcfOBJ, {d.Path("plain.obj")})[0].ErrorCode, 0);
  for (const auto &p : ReadCatalog(d.Path("plain.qpf")))
    EXPECT_EQ(p.Word, Rgb(255, 255, 255));
  // A JPEG texture of two flat halves: each vertex takes its half's colour
  // (within what JPEG keeps of a flat area).
  {
    TBMPMem jpg;
    jpg.CreateBMP(d.Dir / "model" / "unused.bmp", 32, 16, 0, 24);
    for (int32_t row = 0; row < 16; ++row)
      for (int32_t col = 0; col < 32; ++col) {
        uint8_t *px = jpg.GetScanLine(row) + 3 * col;
        px[0] = col < 16 ? 40 : 220;  // blue
        px[1] = col < 16 ? 120 : 60;  // green
        px[2] = col < 16 ? 200 : 30;  // red
      }
    TImageParser parser;
    parser.SetImage(&jpg);
    parser.SaveImage(d.Dir / "model" / "tex.jpg");
    ASSERT_EQ(parser.ErrorCode(), 0);
    cvxtest::WriteFileBytes(d.Dir / "model" / "j.mtl", "map_Kd tex.jpg\n");
    cvxtest::WriteFileBytes(d.Dir / "model" / "j.obj", "mtllib j.mtl\nv 1 1 1\nv 2 2 2\nv 3 3 3\n"
                                                       "vt 0.25 0.5\nvt 0.75 0.5\nf 1/1 2/2 3/1\n");
    ASSERT_EQ(d.Convert(Fmt::pcfOBJ, {d.Path("model/j.obj")})[0].ErrorCode, 0);
    const auto pts = ReadCatalog(d.Path("model/j.qpf"));
    ASSERT_EQ(pts.size(), 3u);
    const uint8_t want[3][3] = {{200, 120, 40}, {30, 60, 220}, {200, 120, 40}}; // r, g, b
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pts[size_t(i)].Word >> 24, 10u);
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(int((pts[size_t(i)].Word >> (16 - 8 * ch)) & 0xFF), want[i][ch], 4) << i << " " << ch;
    }
  }
  // No vertex at all, or a texture that is there but cannot be read.
  cvxtest::WriteFileBytes(d.Dir / "none.obj", "# nothing\n");
  EXPECT_EQ(d.Convert(Fmt::pcfOBJ, {d.Path("none.obj")})[0].ErrorCode, kErrReadPoints);
  cvxtest::WriteFileBytes(d.Dir / "model" / "damaged.bmp", "BM not a picture");
  cvxtest::WriteFileBytes(d.Dir / "model" / "broken.mtl", "map_Kd damaged.bmp\n");
  cvxtest::WriteFileBytes(d.Dir / "model" / "t.obj", "mtllib broken.mtl\nv 1 1 1\n");
  EXPECT_EQ(d.Convert(Fmt::pcfOBJ, {d.Path("model/t.obj")})[0].ErrorCode, kErrReadPoints);
  // A material file or texture that is missing: the vertices are converted,
  // not a silently white model, and the report names the file.
  struct TLost {
    const char *Obj, *Mtl, *Missing;
  } lost[] = {{"mtllib gone.mtl\nv 1 1 1\nv 2 2 2 0 0.5 1\n", nullptr, "gone.mtl"},
              {"mtllib away.mtl\nv 1 1 1\nv 2 2 2 0 0.5 1\n", "map_Kd away.bmp\n", "away.bmp"}};
  for (const TLost &l : lost) {
    SCOPED_TRACE(l.Missing);
    if (l.Mtl)
      cvxtest::WriteFileBytes(d.Dir / "model" / "away.mtl", l.Mtl);
    cvxtest::WriteFileBytes(d.Dir / "model" / "lost.obj", l.Obj);
    const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path("model/lost.obj")});
    ASSERT_EQ(r[0].ErrorCode, 0);
    ASSERT_EQ(r[0].MissingFiles.size(), 1u);
    EXPECT_EQ(fs::path(r[0].MissingFiles[0]).filename(), l.Missing);
    EXPECT_NE(ConvertReportCounts(r[0], 1000).find(l.Missing), std::string::npos);
    auto pts = ReadCatalog(d.Path("model/lost.qpf"));
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].Word, Rgb(255, 255, 255));
    EXPECT_EQ(pts[1].Word, Rgb(0, 128, 255)); // its own colour stays
  }
}

// "v x y z r g b": each vertex keeps its own colour, on one scale for the
// whole file: 0..255 as soon as any channel reaches 2 (such files write whole
// numbers), so the near-black vertices of a 0..255 file ("1 1 1", "0 1 0")
// stay near black, while a 0..1 file whose writer rounded one channel a hair
// above 1 stays on 0..1. A vertex without a colour (or with a fourth
// coordinate only) is white; one with a colour out of range is refused and
// counted, unless a face of the texture colours it.
TEST(ImportTest, ObjVertexColoursAreKeptOnTheFilesScale) {
  struct Case {
    std::string Name, Obj;
    int32_t Refused;
    std::vector<uint32_t> Want; // the points written, in the file's order
  };
  std::vector<Case> cases = {
      {"unit",
       "v 1 1 1 1 0 0\nv 2 2 2 0.2 0.4 0.6\nv 3 3 3 0 1 0\nv 4 4 4\nv 5 5 5 1\nv 6 6 6 -1 0 0\nf 1 2 3\n",
       1,
       {Rgb(255, 0, 0), Rgb(51, 102, 153), Rgb(0, 255, 0), Rgb(255, 255, 255), Rgb(255, 255, 255)}},
      // The one channel of 2 comes last, after the near-black ones.
      {"bytes",
       "v 1 1 1 1 1 1\nv 2 2 2 0 1 0\nv 3 3 3 0 0 0\nv 4 4 4\nv 5 5 5 256 0 0\nv 6 6 6 2 1 0\nf 1 2 3\n",
       1,
       {Rgb(1, 1, 1), Rgb(0, 1, 0), Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(2, 1, 0)}},
      {"negative channel", "v 1 1 1 0.5 0.5 0.5\nv 2 2 2 -0.05 0.3 0.3\nv 3 3 3 0.2 0.2 0.2\n", 1,
       {Rgb(128, 128, 128), Rgb(51, 51, 51)}},
  };
  // 1,999 vertices written by a 0..1 writer with seven digits, one channel
  // of them 1.0000001.
  Case noisy{"unit, one channel 1.0000001", "", 0, {}};
  char line[128];
  for (int i = 0; i < 1999; ++i) {
    const int r = i % 256, g = (i * 7) % 256, b = (i * 13) % 256;
    std::snprintf(line, sizeof line, "v %.2f %.2f 3 %.7g %.7g %s\n", (i + 1) * 0.25, (i % 50) * 0.5, r / 255.0, g / 255.0,
                  i == 1000 ? "1.0000001" : std::to_string(b / 255.0).c_str());
    noisy.Obj += line;
    noisy.Want.push_back(Rgb(uint8_t(r), uint8_t(g), uint8_t(i == 1000 ? 255 : b)));
  }
  cases.push_back(noisy);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Driver d;
    cvxtest::WriteFileBytes(d.Dir / "c.obj", c.Obj);
    const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path("c.obj")});
    ASSERT_EQ(r[0].ErrorCode, 0);
    EXPECT_EQ(r[0].RefusedValues, c.Refused);
    EXPECT_EQ(r[0].PointCount, int64_t(c.Want.size()));
    EXPECT_TRUE(r[0].MissingFiles.empty());
    // What the user reads names the points left out.
    const std::string counts = ConvertReportCounts(r[0], 1000);
    EXPECT_EQ(counts.find("1 point with colour or intensity out of range refused") != std::string::npos,
              c.Refused == 1)
        << counts;
    auto pts = ReadCatalog(d.Path("c.qpf"));
    std::sort(pts.begin(), pts.end()); // by X: the file's order
    EXPECT_EQ(pts.size(), c.Want.size());
    int wrong = 0;
    for (size_t i = 0; i < std::min(pts.size(), c.Want.size()); ++i)
      wrong += pts[i].Word != c.Want[i];
    EXPECT_EQ(wrong, 0) << "of " << pts.size();
  }

  // A textured model: a face's texture colour stands for a vertex colour out
  // of range; a vertex no face names is refused.
  Driver d;
  WriteBmp24(d.Dir / "t.bmp", 2, 1, [](int32_t c, int32_t, uint8_t &r, uint8_t &g, uint8_t &b) {
    r = c == 0 ? 10 : 200;
    g = 20;
    b = 30;
  });
  cvxtest::WriteFileBytes(d.Dir / "t.mtl", "map_Kd t.bmp\n");
  cvxtest::WriteFileBytes(d.Dir / "t.obj", "mtllib t.mtl\nv 1 1 1 -0.05 0 0\nv 2 2 2 -0.05 0 0\nv 3 3 3 0 0 1\n"
                                           "v 4 4 4\nvt 0.25 0.5\nf 1/1 3/1 4/1\n");
  const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path("t.obj")});
  ASSERT_EQ(r[0].ErrorCode, 0);
  EXPECT_EQ(r[0].RefusedValues, 1);
  auto pts = ReadCatalog(d.Path("t.qpf"));
  std::sort(pts.begin(), pts.end());
  ASSERT_EQ(pts.size(), 3u);
  for (const P &p : pts)
    EXPECT_EQ(p.Word, Rgb(10, 20, 30));
  EXPECT_EQ(pts[1].X, 30000); // the vertex at 2 m is the one refused
}

TEST(ImportTest, CatalogReconversionAndTargets) {
  const auto src = SyntheticScan();
  Driver d;
  std::string text;
  for (const auto &s : src)
    text += Dec(s.X) + " " + Dec(s.Y) + " " + Dec(s.Z) + " " + std::to_string(s.I * 10 - 2500) + "\n";
  cvxtest::WriteFileBytes(d.Dir / "scan.txt", text);
  ASSERT_EQ(d.Convert(Fmt::pcfXYZI_LEICA, {d.Path("scan.txt")})[0].ErrorCode, 0);
  const auto &report = d.Convert(Fmt::pcfQPF, {d.Path("scan.qpf")});
  ASSERT_EQ(report[0].ErrorCode, 0);
  EXPECT_EQ(report[0].CatalogName, d.Path("scan_cnv.qpf"));
  ExpectSamePoints(ReadCatalog(d.Path("scan_cnv.qpf")), Expected(src, [](const Source &s) { return uint32_t(s.I * 200); }),
                   "catalog");

  // A catalog imported as text would be written over itself: refused, kept.
  const auto size = fs::file_size(d.Dir / "scan.qpf");
  const auto stamp = fs::last_write_time(d.Dir / "scan.qpf");
  EXPECT_EQ(d.Convert(Fmt::pcfXYZ, {d.Path("scan.qpf")})[0].ErrorCode, kErrTargetIsInput);
  EXPECT_EQ(fs::file_size(d.Dir / "scan.qpf"), size);
  EXPECT_EQ(fs::last_write_time(d.Dir / "scan.qpf"), stamp);
  // No reader, a missing file: a code for each, and the other files go on.
  const auto &r = d.Convert(Fmt::pcfC3D, {d.Path("scan.txt")});
  EXPECT_EQ(r[0].ErrorCode, kErrNoReader);
  const auto &m = d.Convert(Fmt::pcfXYZ, {d.Path("missing.txt"), d.Path("scan.txt")});
  EXPECT_EQ(m[0].ErrorCode, kErrInputMissing);
  EXPECT_EQ(m[1].ErrorCode, 0);
  // A point buffer that cannot be written to its temporary folder.
  d.C.SetTempDir(d.Path("gone"));
  EXPECT_EQ(d.Convert(Fmt::pcfXYZ, {d.Path("scan.txt")})[0].ErrorCode, kErrReadPoints);
}

// Catalogs of every version, written by the independent test writer, are
// re-converted: deleted points stay out, older colours get the colour kind,
// and a transform in use moves the points.
TEST(ImportTest, ReconversionOfEveryCatalogVersion) {
  for (int32_t version : {10000, 11000, 12000, 20000}) {
    Driver d;
    fixture::TScan scan;
    scan.Version = version;
    scan.FileAccuracy = 1000;
    scan.LayerCount = 2;
    scan.Range[0] = 1000, scan.Range[1] = 1900, scan.Range[2] = 2000, scan.Range[3] = 2900;
    scan.Range[4] = 3000, scan.Range[5] = 3900;
    fixture::TCube cube;
    const bool v20 = version == 20000;
    cube.Bounds[0] = v20 ? 10000 : 1000, cube.Bounds[1] = v20 ? 20000 : 2000;
    cube.Bounds[2] = v20 ? 20000 : 2000, cube.Bounds[3] = v20 ? 30000 : 3000;
    cube.Bounds[4] = v20 ? 30000 : 3000, cube.Bounds[5] = v20 ? 40000 : 4000;
    // Points at (1.1, 2.1, 3.1), (1.5, 2.5, 3.5) and (1.9, 2.9, 3.9); the second one deleted.
    const int32_t off[3] = {100, 500, 900};
    for (uint32_t i = 0; i < 3; ++i) {
      fixture::TPt p;
      p.Number = i == 1 ? 0xFFFFFFFFu : i;
      if (v20) {
        p.X = off[i] * 10, p.Y = off[i] * 10, p.Z = off[i] * 10;
        p.Clr = i == 1 ? 0xFF000000u : 0x0A000000u | (0x10u * (i + 1));
      } else {
        p.X = 1000 + off[i], p.Y = 2000 + off[i], p.Z = 3000 + off[i];
        p.Clr = 0x00112200u | i; // no kind in the older versions
      }
      cube.Points.push_back(p);
    }
    if (v20) {
      cube.Deleted = {1};
      scan.Matrix[0] = scan.Matrix[5] = scan.Matrix[10] = 1;
      scan.Matrix[3] = 10; // moved by 10 along X
      scan.Matrix[15] = 1;
      scan.ScanPos[0] = 500, scan.ScanPos[1] = 600, scan.ScanPos[2] = 700; // (0.5, 0.6, 0.7)
    }
    scan.PointCount = 3;
    scan.Cubes.push_back(cube);
    fixture::WriteScan(d.Dir / "old.qpf", scan);
    const auto &report = d.Convert(Fmt::pcfQPF, {d.Path("old.qpf")});
    ASSERT_EQ(report[0].ErrorCode, 0) << version;
    TScanPointsCatalogKeeper keeper;
    TScanPointsCatalog *cat = nullptr;
    const auto pts = ReadCatalog(d.Path("old_cnv.qpf"), &cat, &keeper);
    ASSERT_EQ(pts.size(), 2u) << version;
    const int64_t dx = v20 ? 100000 : 0;
    if (v20) {
      // The scanner position goes through the source's transform once, like its points.
      ASSERT_NE(cat, nullptr);
      EXPECT_NEAR(cat->ScanerPos().X, 10.5, 1e-9);
      EXPECT_NEAR(cat->ScanerPos().Y, 0.6, 1e-9);
      EXPECT_NEAR(cat->ScanerPos().Z, 0.7, 1e-9);
      EXPECT_EQ(pts[0], (P{11000 + dx, 21000, 31000, 0x0A000010u}));
      EXPECT_EQ(pts[1], (P{19000 + dx, 29000, 39000, 0x0A000030u}));
    } else {
      EXPECT_EQ(pts[0], (P{11000, 21000, 31000, 0x0A112200u})) << version;
      EXPECT_EQ(pts[1], (P{19000, 29000, 39000, 0x0A112202u})) << version;
    }
  }
}

TEST(ImportTest, StopEndsTheRunAndLeavesNoBuffer) {
  Driver d;
  std::string text;
  for (int i = 0; i < 150000; ++i)
    text += std::to_string(1 + i % 300) + " " + std::to_string(1 + i / 300) + " 1\n";
  std::vector<std::string> files;
  for (int f = 0; f < 5; ++f) {
    files.push_back(d.Path("f" + std::to_string(f) + ".txt"));
    cvxtest::WriteFileBytes(files.back(), text);
  }
  d.C.SetOnScanChange([&](int32_t) {
    if (d.C.ActiveNumber() == 2)
      d.C.SetStopProc(true);
  });
  const auto &report = d.Convert(Fmt::pcfXYZ, files);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[2].ErrorCode, 1);
  EXPECT_TRUE(fs::exists(d.Dir / "f0.qpf"));
  EXPECT_TRUE(fs::exists(d.Dir / "f1.qpf"));
  for (const char *name : {"f2.qpf", "f3.qpf", "f4.qpf"})
    EXPECT_FALSE(fs::exists(d.Dir / name)) << name;
  for (const auto &e : fs::directory_iterator(d.Dir.Path()))
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST(ImportTest, ScannerPositionsFromAllSources) {
  Driver d;
  const auto src = SyntheticScan();
  std::string text;
  for (const auto &s : src)
    text += Dec(s.X) + " " + Dec(s.Y) + " " + Dec(s.Z) + "\n";
  for (const char *name : {"S01.txt", "S02.txt", "S03.txt"})
    cvxtest::WriteFileBytes(d.Dir / name, text);
  // S01 from the report (decimal commas where the locale rule applies), S02
  // from its ".pos" file, S03 from nowhere.
  cvxtest::WriteFileBytes(d.Dir / "report.txt",
                          "Project\r\nScan Name: S01\r\nignored\r\nPosition: 2,5 -1.25 1,6\r\n");
  cvxtest::WriteFileBytes(d.Dir / "S02.pos", "10.5\n-20.25 3\n");
  d.C.SetCheckScanerPos(true);
  d.C.ReportParser().SetFileName(d.Path("report.txt"));
  const auto &report = d.Convert(Fmt::pcfXYZ, {d.Path("S01.txt"), d.Path("S02.txt"), d.Path("S03.txt")});
  EXPECT_EQ(d.C.ReportParser().ErrorCode(), 0);
  ASSERT_EQ(d.C.FailScans(), std::vector<std::string>{"S03.txt"});
  ASSERT_EQ(report.size(), 3u);
  TScanPointsCatalogKeeper keeper;
  TScanPointsCatalog *c1 = nullptr, *c2 = nullptr, *c3 = nullptr;
  ReadCatalog(d.Path("S01.qpf"), &c1, &keeper);
  ReadCatalog(d.Path("S02.qpf"), &c2, &keeper);
  ReadCatalog(d.Path("S03.qpf"), &c3, &keeper);
  EXPECT_NEAR(c1->ScanerPos().X, 2.5, 1e-9);
  EXPECT_NEAR(c1->ScanerPos().Z, 1.6, 1e-9);
  EXPECT_NEAR(c2->ScanerPos().Y, -20.25, 1e-9);
  EXPECT_NEAR(c3->ScanerPos().X, 0, 1e-9);
  // Seen from the station, the sweep's vertical step of 0.02 rad gives
  // 2 pi / 0.02 / 500 -> 1 x 500 columns, 0.95 x 500 = 475 -> 400.
  EXPECT_EQ(c1->LoftWidth(), 400);

  // A damaged report: the code, and the scans stay without position.
  cvxtest::WriteFileBytes(d.Dir / "bad.txt", "Scan Name: S01\r\nx\r\nPosition: 1 two 3\r\n");
  d.C.ReportParser().SetFileName(d.Path("bad.txt"));
  d.C.SetFileNames({d.Path("S01.txt")});
  d.C.CheckScanPos();
  EXPECT_EQ(d.C.ReportParser().ErrorCode(), kErrReportRead);
  EXPECT_EQ(d.C.FailScans().size(), 1u);
  d.C.ReportParser().SetFileName(d.Path("nothing.txt"));
  d.C.CheckScanPos();
  EXPECT_EQ(d.C.ReportParser().ErrorCode(), kErrReportOpen);
}

// What outside text files hold besides points: a byte-order mark, PTX
// header blocks, a line without end. None may cost or invent a point, and
// what is passed over is counted.
TEST(ImportTest, ByteOrderMarkPtxHeadersAndOverlongLines) {
  Driver d;
  cvxtest::WriteFileBytes(d.Dir / "bom.txt", "\xEF\xBB\xBF" "1 2 3\n4 5 6\n");
  const auto &bom = d.Convert(Fmt::pcfXYZ, {d.Path("bom.txt")});
  ASSERT_EQ(bom[0].ErrorCode, 0);
  EXPECT_EQ(bom[0].PointCount, 2);
  EXPECT_EQ(bom[0].SkippedRecords, 0);

  // Two PTX scans, each behind its ten-line header (transform rows have four
  // numbers: read as points they would be "x y z i" points).
  const std::string header = "2\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n10 20 30 1\n";
  cvxtest::WriteFileBytes(d.Dir / "s.ptx", header + "1 2 3 0.5\n2 3 4 0.25\n" + header + "5 6 7 1\n0 0 0 0.5\n");
  const auto &ptx = d.Convert(Fmt::pcfXYZI_Norm, {d.Path("s.ptx")});
  ASSERT_EQ(ptx[0].ErrorCode, 0);
  EXPECT_EQ(ptx[0].PointCount, 3);
  EXPECT_EQ(ptx[0].HeaderLines, 20);
  EXPECT_EQ(ptx[0].SkippedRecords, 0);
  EXPECT_EQ(ptx[0].DroppedOrigin, 1);
  EXPECT_EQ(ReadCatalog(d.Path("s.qpf")).size(), 3u);
  // Two lonely whole numbers are no header: counted as unreadable lines, and
  // the points around them stay.
  cvxtest::WriteFileBytes(d.Dir / "n.txt", "7\n1 2 3\n8\n9\n4 5 6 7 8\n");
  const auto &lone = d.Convert(Fmt::pcfXYZ, {d.Path("n.txt")});
  ASSERT_EQ(lone[0].ErrorCode, 0);
  EXPECT_EQ(lone[0].PointCount, 2);
  EXPECT_EQ(lone[0].SkippedRecords, 3);
  EXPECT_EQ(lone[0].HeaderLines, 0);

  // 3 MB without a line feed between two points: one unreadable line.
  std::string big = "1 2 3\n";
  big.append(size_t(3) << 20, '7');
  big += "\n4 5 6\n";
  big.append(size_t(2) << 20, '8'); // and an overlong last line without end
  cvxtest::WriteFileBytes(d.Dir / "long.txt", big);
  const auto &lng = d.Convert(Fmt::pcfXYZ, {d.Path("long.txt")});
  ASSERT_EQ(lng[0].ErrorCode, 0);
  EXPECT_EQ(lng[0].PointCount, 2);
  EXPECT_EQ(lng[0].SkippedRecords, 2);
}

// Legal OBJ/MTL forms: several libraries on one line, indentation, comments,
// texture options before the image name, faces with normals.
TEST(ImportTest, ObjMaterialForms) {
  Driver d;
  fs::create_directory(d.Dir / "m");
  WriteBmp24(d.Dir / "m" / "red.bmp", 2, 2, [](int32_t, int32_t, uint8_t &r, uint8_t &g, uint8_t &b) {
    r = 200, g = 10, b = 20;
  });
  cvxtest::WriteFileBytes(d.Dir / "m" / "empty.mtl", "newmtl x\nKd 1 1 1\n");
  cvxtest::WriteFileBytes(d.Dir / "m" / "tex.mtl", "newmtl a\n  map_Kd tex.bmp\n");
  cvxtest::WriteFileBytes(d.Dir / "m" / "opt.mtl", "# map_Kd wrong.bmp\nnewmtl a\n\tmap_Kd -o 0 0 -s 1 1 1 -blendu on -mm 0 1 red.bmp\n");
  cvxtest::WriteFileBytes(d.Dir / "m" / "indent.mtl", "newmtl a\n    map_Kd red.bmp   \n");
  const std::string body = "v 1 1 1\nv 2 2 2\n\tv 3 3 3\nvt 0.5 0.5\nusemtl a\nf 1/1/1 2/1/1  3/1/1\n";
  const char *heads[] = {
      "mtllib empty.mtl opt.mtl\n",             // two libraries: the second holds the texture
      "# no mtllib here, see below\n  mtllib indent.mtl\n", // comment naming it, indented statement
      "mtllib opt.mtl\n",
  };
  for (const char *head : heads) {
    cvxtest::WriteFileBytes(d.Dir / "m" / "o.obj", std::string(head) + body);
    const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path("m/o.obj")});
    ASSERT_EQ(r[0].ErrorCode, 0) << head;
    EXPECT_TRUE(d.C.ObjTextured()) << head;
    EXPECT_EQ(r[0].SkippedRecords, 0) << head;
    const auto pts = ReadCatalog(d.Path("m/o.qpf"));
    ASSERT_EQ(pts.size(), 3u) << head;
    for (const auto &p : pts)
      EXPECT_EQ(p.Word, Rgb(200, 10, 20)) << head;
  }
}

// Textured faces with three corners or more: every corner a face names takes
// its texture colour, whether the face is a triangle (the ordinary case), a
// quad or a polygon, and whether its numbers count from the start or back
// from the last vertex read (negative numbers). A model's vertex at the
// origin is one of its points. A number counting back past the first vertex
// is a damaged file.
TEST(ImportTest, ObjFacesColourEveryCornerTheyName) {
  // A 2 x 2 picture: each quarter its own colour; the texture vertices 1-4
  // lie on the quarters' centres (lower left, lower right, upper right,
  // upper left).
  const uint32_t lowerLeft = Rgb(200, 10, 10), lowerRight = Rgb(10, 200, 10), upperRight = Rgb(10, 10, 200),
                 upperLeft = Rgb(200, 200, 10);
  const std::string texture = "vt 0.25 0.25\nvt 0.75 0.25\nvt 0.75 0.75\nvt 0.25 0.75\n";
  const std::string unitQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  struct TCase {
    const char *Name;
    std::string Body;
    int32_t Error;
    std::vector<uint32_t> Want; // every vertex in the file's order
    int64_t Uncoloured;
  } cases[] = {
      {"a triangle", "v 1 1 1\nv 2 1 1\nv 2 2 1\n" + texture + "f 1/1 2/2 3/3\n", 0,
       {lowerLeft, lowerRight, upperRight}, 0},
      {"a unit quad with a corner at the origin", unitQuad + texture + "f 1/1 2/2 3/3 4/4\n", 0,
       {lowerLeft, lowerRight, upperRight, upperLeft}, 0},
      {"a pentagon", unitQuad + "v 0.5 1.5 0\n" + texture + "f 1/1 2/2 3/3 5/3 4/4\n", 0,
       {lowerLeft, lowerRight, upperRight, upperLeft, upperRight}, 0},
      {"a quad with normals", unitQuad + texture + "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n", 0,
       {lowerLeft, lowerRight, upperRight, upperLeft}, 0},
      {"negative numbers", unitQuad + texture + "f -4/-4 -3/-3 -2/-2 -1/-1\n", 0,
       {lowerLeft, lowerRight, upperRight, upperLeft}, 0},
      // Counted back from the vertices read so far, not from the file's last.
      {"negative numbers between two groups",
       "v 1 1 1\nv 2 1 1\nv 2 2 1\n" + texture + "f -3/-4 -2/-3 -1/-2\nv 3 3 3\nv 4 3 3\nv 4 4 3\nvt 0.25 0.75\n"
           "f -3/-1 -2/-1 -1/-1\n",
       0, {lowerLeft, lowerRight, upperRight, upperLeft, upperLeft, upperLeft}, 0},
      {"a quad's corners named only by a triangle", unitQuad + texture + "f 1/1 2/2 3/3\n", 0,
       {lowerLeft, lowerRight, upperRight, 0}, 1},
      {"counting back past the first vertex", unitQuad + texture + "f -5/-1 -2/-2 -1/-3\n", kErrReadPoints, {}, 0},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    Driver d;
    WriteBmp24(d.Dir / "q.bmp", 2, 2, [&](int32_t c, int32_t r, uint8_t &R, uint8_t &G, uint8_t &B) {
      const uint32_t w = r == 1 ? (c == 0 ? lowerLeft : lowerRight) : (c == 0 ? upperLeft : upperRight);
      R = uint8_t(w >> 16);
      G = uint8_t(w >> 8);
      B = uint8_t(w);
    });
    cvxtest::WriteFileBytes(d.Dir / "q.mtl", "newmtl q\nmap_Kd q.bmp\n");
    cvxtest::WriteFileBytes(d.Dir / "q.obj", "mtllib q.mtl\nusemtl q\n" + k.Body);
    const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path("q.obj")});
    ASSERT_EQ(r[0].ErrorCode, k.Error);
    if (k.Error != 0)
      continue;
    EXPECT_EQ(r[0].PointCount, int64_t(k.Want.size()));
    EXPECT_EQ(r[0].DroppedOrigin, 0);
    EXPECT_EQ(r[0].UncolouredPoints, k.Uncoloured);
    EXPECT_EQ(r[0].SkippedRecords, 0);
    // The file's order: the vertices are read back sorted, so sort the
    // expected words by the vertices' places too.
    std::vector<P> want;
    std::istringstream lines(k.Body);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line))
      if (line.rfind("v ", 0) == 0) {
        double x, y, z;
        std::istringstream(line.substr(2)) >> x >> y >> z;
        want.push_back(P{std::llround(x * 10000), std::llround(y * 10000), std::llround(z * 10000), k.Want[i++]});
      }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ReadCatalog(d.Path("q.qpf")), want);
  }
}

// A real model from another program: a unit cube with a corner at the
// origin, its faces without texture coordinates. All eight corners are
// points (white), none taken for a scanner's "no return"; a vertex line
// that cannot be read is counted as skipped, not as a point at the origin.
// A scan's point at the origin is still no return (the text formats).
TEST(ImportTest, AModelsVertexAtTheOriginIsAPoint) {
  Driver d;
  for (const char *name : {"cube_usemtl.obj", "cube_usemtl.mtl"})
    fs::copy_file(fs::path(CVX_SCANS_DATA) / name, d.Dir / name);
  const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path("cube_usemtl.obj")});
  ASSERT_EQ(r[0].ErrorCode, 0);
  EXPECT_EQ(r[0].PointCount, 8);
  EXPECT_EQ(r[0].DroppedOrigin, 0);
  EXPECT_EQ(ConvertReportCounts(r[0], 1000), "");
  const auto pts = ReadCatalog(d.Path("cube_usemtl.qpf"));
  ASSERT_EQ(pts.size(), 8u);
  EXPECT_EQ(pts[0], (P{0, 0, 0, Rgb(255, 255, 255)}));
  EXPECT_EQ(pts[7], (P{10000, 10000, 10000, Rgb(255, 255, 255)}));

  cvxtest::WriteFileBytes(d.Dir / "bad.obj", "v 0 0 0\nv 1 x 1\nv 1 1 1\n");
  const auto &bad = d.Convert(Fmt::pcfOBJ, {d.Path("bad.obj")});
  ASSERT_EQ(bad[0].ErrorCode, 0);
  EXPECT_EQ(bad[0].PointCount, 2);
  EXPECT_EQ(bad[0].SkippedRecords, 1);
  EXPECT_EQ(bad[0].DroppedOrigin, 0);
  EXPECT_EQ(ReadCatalog(d.Path("bad.qpf")).size(), 2u);

  cvxtest::WriteFileBytes(d.Dir / "scan.txt", "0 0 0\n1 1 1\n");
  const auto &scan = d.Convert(Fmt::pcfXYZ, {d.Path("scan.txt")});
  ASSERT_EQ(scan[0].ErrorCode, 0);
  EXPECT_EQ(scan[0].PointCount, 1);
  EXPECT_EQ(scan[0].DroppedOrigin, 1);
}

namespace {

// A progressive JPEG of aW x aH (4:2:0) whose one scan codes every block's DC
// as "no change" in a one-bit code: a grey picture that takes one bit a
// block on disk, so that a picture of any size is a small file.
std::string GreyProgressiveJpeg(int aW, int aH) {
  std::string f;
  auto u8 = [&f](int v) { f += char(v & 0xFF); };
  auto u16 = [&](int v) {
    u8(v >> 8);
    u8(v);
  };
  u16(0xFFD8);
  u16(0xFFDB); // quantisation table 0, all ones
  u16(67);
  u8(0);
  for (int i = 0; i < 64; ++i)
    u8(1);
  u16(0xFFC2); // progressive frame: Y 2x2, Cb and Cr 1x1
  u16(17);
  u8(8);
  u16(aH);
  u16(aW);
  u8(3);
  for (int c = 1; c <= 3; ++c) {
    u8(c);
    u8(c == 1 ? 0x22 : 0x11);
    u8(0);
  }
  u16(0xFFC4); // DC table 0: one code of one bit, for "no change"
  u16(20);
  u8(0x00);
  u8(1);
  for (int i = 1; i < 16; ++i)
    u8(0);
  u8(0);
  u16(0xFFDA); // the first DC scan of all three components
  u16(12);
  u8(3);
  for (int c = 1; c <= 3; ++c) {
    u8(c);
    u8(0x00);
  }
  u8(0);
  u8(0);
  u8(0);
  const int64_t blocks = int64_t((aW + 15) / 16) * ((aH + 15) / 16) * 6;
  f.append(size_t((blocks + 7) / 8), '\0');
  u16(0xFFD9);
  return f;
}

// A 24-bit BMP of aW x aH whose pixels are all black but for the ones
// aPixels names (column, row from the top, colour word), written as a
// sparse file: a large picture takes no room on disk.
void WriteSparseBmp24(const fs::path &aPath, int32_t aW, int32_t aH,
                      const std::vector<std::tuple<int32_t, int32_t, uint32_t>> &aPixels) {
  const int64_t line = (int64_t(aW) * 3 + 3) / 4 * 4;
  std::string head(54, '\0');
  auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&head[at], &v, 4); };
  head[0] = 'B';
  head[1] = 'M';
  u32(2, uint32_t(54 + line * aH));
  u32(10, 54);
  u32(14, 40);
  u32(18, uint32_t(aW));
  u32(22, uint32_t(aH));
  head[26] = 1;
  head[28] = 24;
  u32(34, uint32_t(line * aH));
  std::fstream f(aPath, std::ios::binary | std::ios::out | std::ios::trunc);
  f.write(head.data(), 54);
  for (const auto &[c, r, w] : aPixels) {
    const char bgr[3] = {char(w), char(w >> 8), char(w >> 16)};
    f.seekp(std::streamoff(54 + int64_t(aH - 1 - r) * line + int64_t(c) * 3));
    f.write(bgr, 3);
  }
  f.close();
  fs::resize_file(aPath, uintmax_t(54 + line * aH));
}

long StatusKb(const char *aKey) {
  std::ifstream status("/proc/self/status");
  std::string l;
  while (std::getline(status, l))
    if (l.rfind(aKey, 0) == 0)
      return std::stol(l.substr(std::strlen(aKey)));
  return -1;
}

// Runs aBody in a forked child whose address space may grow by aSlackMb
// only, as on a machine short of memory. The child's exit status: 0 when
// aBody held, 90 when its address space grew by aMostGrowthMb or more at its
// height, 91 when it could not be capped, else what aBody returned.
int InCappedChild(long aSlackMb, long aMostGrowthMb, const std::function<int()> &aBody) {
  const pid_t pid = fork();
  if (pid == 0) {
    const long start = StatusKb("VmSize:");
    if (!cvxtest::CapAddressSpaceGrowth(aSlackMb * 1024))
      _exit(91);
    const int result = aBody();
    _exit(result != 0 ? result : StatusKb("VmPeak:") - start >= aMostGrowthMb * 1024 ? 90 : 0);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// A texture is weighed against the memory before anything of it is made:
// what reading it takes (its raster, and a progressive JPEG's coefficients
// beside it) is refused in words (the report names the picture, its size,
// the memory it needs and the memory free) when it cannot be held, and a
// picture that fits once is read into one raster, never copied into a
// second. Each case runs in a child whose address space may grow only so
// far, as a container's memory limit would allow.
TEST(ImportTest, ATexturesMemoryIsWeighedBeforeItIsMade) {
  Driver d;
  // 12000 x 9000 pixels: 324 MB as a 24-bit raster.
  const int32_t bw = 12000, bh = 9000;
  const uint32_t red = Rgb(220, 20, 30), blue = Rgb(10, 40, 230);
  WriteSparseBmp24(d.Dir / "big.bmp", bw, bh, {{3000, 6749, red}, {9000, 2249, blue}});
  // 16000 x 12000 progressive: 576 MB of coefficients and 576 MB of raster.
  cvxtest::WriteFileBytes(d.Dir / "big.jpg", GreyProgressiveJpeg(16000, 12000));
  ASSERT_LT(fs::file_size(d.Dir / "big.jpg"), 600000u);
  const std::string quad = "v 0 0 0\nv 1 0 0\nvt 0.25 0.25\nvt 0.75 0.75\nf 1/1 2/2 1/1\n";
  for (const char *image : {"big.bmp", "big.jpg"}) {
    cvxtest::WriteFileBytes(d.Dir / (std::string(image) + ".mtl"), std::string("map_Kd ") + image + "\n");
    cvxtest::WriteFileBytes(d.Dir / (std::string(image) + ".obj"), std::string("mtllib ") + image + ".mtl\n" + quad);
  }
  struct TCase {
    const char *Name, *Model;
    long SlackMb, MostGrowthMb;
    int32_t Error;
  } cases[] = {
      // Room for one raster of the picture, not for two.
      {"a BMP that fits once", "big.bmp.obj", 420, 420, 0},
      {"a BMP larger than the memory", "big.bmp.obj", 250, 60, kErrTextureMemory},
      // Room for the coefficients or the raster, not for both.
      {"a progressive JPEG whose buffers together do not fit", "big.jpg.obj", 900, 60, kErrTextureMemory},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    const int status = InCappedChild(k.SlackMb, k.MostGrowthMb, [&] {
      const auto &r = d.Convert(Fmt::pcfOBJ, {d.Path(k.Model)});
      if (r.size() != 1 || r[0].ErrorCode != k.Error)
        return 1;
      if (k.Error != 0) {
        // The words the user reads are made of these.
        const bool jpeg = std::string(k.Model) == "big.jpg.obj";
        const int64_t need = jpeg ? int64_t(16000) * 12000 * 3 * 2 : int64_t(36000) * bh;
        const bool told = fs::path(r[0].TextureName).filename() == (jpeg ? "big.jpg" : "big.bmp") &&
                          r[0].TextureWidth == (jpeg ? 16000 : bw) && r[0].TextureHeight == (jpeg ? 12000 : bh) &&
                          r[0].TextureNeedBytes == need && r[0].TextureFreeBytes < need &&
                          r[0].TextureFreeBytes > int64_t(k.SlackMb - 100) << 20;
        return told ? 0 : 2;
      }
      const auto pts = ReadCatalog(d.Path("big.bmp.qpf"));
      return pts.size() == 2 && pts[0].Word == red && pts[1].Word == blue ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "1: wrong outcome, 2: the refusal's figures, 3: the colours, 90: grew too far";
  }
}

// The image reader refuses a progressive JPEG whose coefficients and raster
// together exceed the free memory before making either (1705), and reads a
// real progressive photograph as before.
TEST(ImportTest, AProgressiveJpegIsWeighedWithItsCoefficients) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "big.jpg", GreyProgressiveJpeg(16000, 12000));
  const fs::path photo = fs::path(CVX_SCANS_DATA) / ".." / ".." / "cloud" / "data" / "scenetext_word03.jpg";
  RImageMemoryNeed need;
  ASSERT_TRUE(TImageParser::MemoryNeed(photo, need));
  EXPECT_GT(need.Bytes, int64_t(need.Width) * need.Height * 4); // raster and coefficients
  const int status = InCappedChild(900, 60, [&] {
    TBMPMem bmp;
    TImageParser parser;
    parser.SetImage(&bmp);
    if (parser.OpenImage(dir / "big.jpg") || parser.ErrorCode() != IMG_ERR_BUFFER)
      return 1;
    TBMPMem real;
    parser.SetImage(&real);
    return parser.OpenImage(photo) && real.Width() == need.Width && real.Height() == need.Height ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: the large picture not refused, 2: the photograph not read, 90: grew too far";
}

// The limit holds for the stored value: 999.99996 rounds to 1000.0000, which
// a re-import would drop; 999.99994 stays and survives re-import.
TEST(ImportTest, CoordinateLimitOnTheStoredValue) {
  Driver d;
  cvxtest::WriteFileBytes(d.Dir / "edge.txt", "999.99996 1 1\n999.99994 1 1\n-999.99996 2 2\n");
  const auto &r = d.Convert(Fmt::pcfXYZ, {d.Path("edge.txt")});
  ASSERT_EQ(r[0].ErrorCode, 0);
  EXPECT_EQ(r[0].PointCount, 1);
  EXPECT_EQ(r[0].DroppedOutOfRange, 2);
  const auto &again = d.Convert(Fmt::pcfQPF, {d.Path("edge.qpf")});
  ASSERT_EQ(again[0].ErrorCode, 0);
  EXPECT_EQ(again[0].PointCount, 1);
  EXPECT_EQ(again[0].DroppedOutOfRange, 0);
}

// Whole files refused for a reason of their own: all points beyond the limit,
// and a second input of one stem, which must not replace the catalog the
// first one wrote in this run.
TEST(ImportTest, BeyondTheLimitAndOneCatalogForTwoInputs) {
  Driver d;
  cvxtest::WriteFileBytes(d.Dir / "geo.txt", "590000.12 5800000.5 101\n590001 5800002 102\n");
  const auto &geo = d.Convert(Fmt::pcfXYZ, {d.Path("geo.txt")});
  EXPECT_EQ(geo[0].ErrorCode, kErrBeyondLimit);
  EXPECT_EQ(geo[0].DroppedOutOfRange, 2);
  EXPECT_FALSE(fs::exists(d.Dir / "geo.qpf"));

  cvxtest::WriteFileBytes(d.Dir / "a.txt", "1 2 3\n4 5 6\n");
  cvxtest::WriteFileBytes(d.Dir / "a.xyz", "7 8 9\n");
  cvxtest::WriteFileBytes(d.Dir / "b.txt", "1 1 1\n");
  const auto &two = d.Convert(Fmt::pcfXYZ, {d.Path("a.txt"), d.Path("a.xyz"), d.Path("b.txt")});
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0].ErrorCode, 0);
  EXPECT_EQ(two[1].ErrorCode, kErrSameTarget);
  EXPECT_EQ(two[1].CatalogName, d.Path("a.qpf"));
  EXPECT_EQ(two[2].ErrorCode, 0);
  EXPECT_EQ(ReadCatalog(d.Path("a.qpf")).size(), 2u);
  // A later run may replace it as before.
  EXPECT_EQ(d.Convert(Fmt::pcfXYZ, {d.Path("a.xyz")})[0].ErrorCode, 0);
  EXPECT_EQ(ReadCatalog(d.Path("a.qpf")).size(), 1u);

  // The report text carries every count that is not zero.
  RConvertFileReport rep;
  EXPECT_EQ(ConvertReportCounts(rep, 1000), "");
  rep.DroppedOutOfRange = 3;
  rep.SkippedRecords = 1;
  rep.RefusedValues = 2;
  EXPECT_EQ(ConvertReportCounts(rep, 1000), "3 points beyond the 1000 m limit, 2 points with colour or intensity out "
                                            "of range refused, 1 unreadable line skipped");
}

// A catalog open as a scan is never converted over, under any spelling of
// its name: the scan maps that file, and a replaced one would take its later
// saves into nothing. Other catalogs of the same run convert as before.
TEST(ImportTest, ACatalogOpenAsAScanIsNotConvertedOver) {
  Driver d;
  cvxtest::WriteFileBytes(d.Dir / "hall.txt", "-1.5 2.25 -0.75\n3.5 -4.25 0.5\n");
  cvxtest::WriteFileBytes(d.Dir / "yard.txt", "10 -20 1.5\n");
  ASSERT_EQ(d.Convert(Fmt::pcfXYZ, {d.Path("hall.txt")})[0].ErrorCode, 0);
  TScanPointsCatalogKeeper keeper;
  keeper.SetTempDir(d.Dir.Path().string());
  const int32_t n = keeper.AddCatalog(d.Path("hall.qpf"), true);
  ASSERT_GE(n, 0);
  keeper.Catalog(n)->Open(false);
  ASSERT_EQ(keeper.Catalog(n)->ErrorCode(), 0);
  d.C.SetOnCatalogOpen([&keeper](const std::string &aName) { return keeper.FileOfOpenScan(aName); });
  const std::string opened = fixture::Content(d.Dir / "hall.qpf");

  cvxtest::WriteFileBytes(d.Dir / "hall.txt", "7 8 9\n");
  fs::create_directories(d.Dir / "sub");
  for (const std::string &input : {d.Path("hall.txt"), (d.Dir / "sub" / ".." / "hall.txt").string()}) {
    SCOPED_TRACE(input);
    const auto &rep = d.Convert(Fmt::pcfXYZ, {input, d.Path("yard.txt")});
    ASSERT_EQ(rep.size(), 2u);
    EXPECT_EQ(rep[0].ErrorCode, kErrTargetOpen);
    EXPECT_EQ(rep[1].ErrorCode, 0);
    EXPECT_TRUE(fixture::Content(d.Dir / "hall.qpf") == opened);
    EXPECT_FALSE(keeper.Catalog(n)->FileReplaced());
  }
  // A hard link is the same file under another name.
  fs::create_hard_link(d.Dir / "hall.qpf", d.Dir / "linked.qpf");
  EXPECT_TRUE(keeper.FileOfOpenScan(d.Path("linked.qpf")));
  EXPECT_FALSE(keeper.FileOfOpenScan(d.Path("yard.qpf")));
  // Once the scan is closed, the catalog converts again.
  keeper.Clear();
  EXPECT_EQ(d.Convert(Fmt::pcfXYZ, {d.Path("hall.txt")})[0].ErrorCode, 0);
  EXPECT_EQ(ReadCatalog(d.Path("hall.qpf")).size(), 1u);
}

// Without a temporary folder set, the point buffer goes to the application's
// temporary folder, never into the working directory.
TEST(ImportTest, EmptyTemporaryFolderFallsBackToTheApplicationFolder) {
  Driver d;
  d.C.SetTempDir("");
  cvxtest::WriteFileBytes(d.Dir / "p.txt", "1 2 3\n");
  ASSERT_EQ(d.Convert(Fmt::pcfXYZ, {d.Path("p.txt")})[0].ErrorCode, 0);
  const fs::path used(d.C.TempDir());
  EXPECT_TRUE(used.is_absolute()) << used;
  EXPECT_NE(used, fs::path("/"));
  EXPECT_TRUE(fs::is_directory(used)) << used;
}

namespace {
// A catalog's bytes with its header unpacked (the packing key is fresh on
// every write; everything else must be the same byte for byte), without the
// overview slots no point uses.
std::string CatalogBytes(const fs::path &aFile) {
  std::ifstream in(aFile, std::ios::binary);
  const int64_t size = int64_t(fs::file_size(aFile));
  EXPECT_GE(size, kUpLayerAreaEnd);
  std::string head(size_t(kCatalogHeaderSize), '\0');
  in.read(head.data(), kCatalogHeaderSize);
  TCatalogHeader plain;
  EXPECT_TRUE(UnpackCatalogHeader(reinterpret_cast<const uint8_t *>(head.data()), plain));
  const int64_t used = int64_t(plain.I32(hw::UpLayerPointCount)) * kScanPointSize;
  std::string bytes(reinterpret_cast<const char *>(plain.Bytes.data()), 240);
  std::string part(size_t(used + (size - kUpLayerAreaEnd)), '\0');
  in.read(part.data(), used);
  in.seekg(kUpLayerAreaEnd);
  in.read(part.data() + used, size - kUpLayerAreaEnd);
  EXPECT_TRUE(bool(in));
  return bytes + part;
}
} // namespace

// Parsing in blocks on several threads writes the very catalog the
// line-by-line reader writes, with the same counts, whatever the blocks cut:
// byte-order mark, CRLF, blank and unreadable lines, refused values, PTX
// headers, a line over 1 MB, points at the origin and beyond the limit, and a
// last line without a line feed.
TEST(ImportTest, ParallelParsingWritesTheSameCatalogAsOneThread) {
  std::string text = "\xEF\xBB\xBF" "x y z i\r\n";
  uint64_t seed = 7;
  auto rnd = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return double(seed >> 11) / double(1ull << 53);
  };
  char buf[128];
  for (int i = 0; i < 20000; ++i) {
    if (i == 5000)
      text += "3\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
    if (i == 9000)
      text += std::string(size_t(1) << 20, '9') + "7\n";
    if (i % 997 == 0)
      text += "\r\n";
    if (i % 1201 == 0)
      text += "1 2 3 300\n"; // refused
    if (i % 1307 == 0)
      text += "0 0 0 10\n1200 5 5 10\nnot a point\n";
    const double a = i * 0.0021, r = 3 + 40 * rnd();
    std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %d%s", 2 + r * std::cos(a), -1 + r * std::sin(a),
                  0.5 + 10 * rnd(), int(rnd() * 256), i % 3 ? "\n" : "\r\n");
    text += buf;
  }
  text += "4.5 4.5 4.5 200"; // no line feed
  Driver d;
  cvxtest::WriteFileBytes(d.Dir / "s.txt", text);
  d.C.SetParseThreads(1);
  const RConvertFileReport one = d.Convert(Fmt::pcfXYZI_GS, {d.Path("s.txt")})[0];
  ASSERT_EQ(one.ErrorCode, 0);
  EXPECT_EQ(one.HeaderLines, 10);
  EXPECT_EQ(one.SkippedRecords, 1 + 1 + 16); // title, overlong line, "not a point"
  EXPECT_GT(one.RefusedValues, 0);
  EXPECT_GT(one.DroppedOrigin, 0);
  EXPECT_GT(one.DroppedOutOfRange, 0);
  const std::string want = CatalogBytes(d.Dir / "s.qpf");
  for (const auto &[threads, block] : {std::pair{4, 997}, std::pair{3, 1 << 20}}) {
    d.C.SetParseThreads(threads);
    d.C.SetParseBlockSize(block);
    const RConvertFileReport many = d.Convert(Fmt::pcfXYZI_GS, {d.Path("s.txt")})[0];
    ASSERT_EQ(many.ErrorCode, 0) << threads;
    EXPECT_EQ(many.PointCount, one.PointCount) << threads;
    EXPECT_EQ(many.SkippedRecords, one.SkippedRecords) << threads;
    EXPECT_EQ(many.RefusedValues, one.RefusedValues) << threads;
    EXPECT_EQ(many.HeaderLines, one.HeaderLines) << threads;
    EXPECT_EQ(many.DroppedOrigin, one.DroppedOrigin) << threads;
    EXPECT_EQ(many.DroppedOutOfRange, one.DroppedOutOfRange) << threads;
    EXPECT_TRUE(CatalogBytes(d.Dir / "s.qpf") == want) << threads << " threads, blocks of " << block;
  }
}

// The same for a user profile: its head lines are counted over all blocks.
TEST(ImportTest, ParallelParsingOfAUserProfileWritesTheSameCatalog) {
  const auto src = SyntheticScan();
  Driver d;
  const int32_t k = d.Profiles.AddProfile();
  for (int32_t code : {10, 30, -20, 40, 0, 60, 70, 80})
    d.Profiles.ParametersContainer().GetParameters(k)->AddParameter(code);
  d.Profiles.DelimetersContainer().GetDelimeters(k)->AddDelimeter(';');
  std::string text = "exported points\r\n\r\nnr;y;-x;z;q;r;g;b\r\n";
  int n = 0;
  for (const auto &s : src) {
    if (n % 500 == 7)
      text += "\r\n1;2;;3;4;5;300;0;0\r\nshort;line\r\n"; // blank, refused, unreadable
    text += std::to_string(n++) + ";" + Dec(s.Y) + ";;" + Dec(-s.X) + ";" + Dec(s.Z) + ";7;" + std::to_string(s.R) +
            ";" + std::to_string(s.G) + ";" + std::to_string(s.B) + "\r\n";
  }
  cvxtest::WriteFileBytes(d.Dir / "prof.csv", text);
  d.C.SetParametersNumber(k);
  d.C.SetSkipLinesCount(3);
  d.C.SetParseThreads(1);
  const RConvertFileReport one = d.Convert(Fmt::pcfSpecific, {d.Path("prof.csv")})[0];
  ASSERT_EQ(one.ErrorCode, 0);
  EXPECT_EQ(one.PointCount, int64_t(src.size()));
  EXPECT_GT(one.RefusedValues, 0);
  EXPECT_EQ(one.SkippedRecords, one.RefusedValues);
  const std::string want = CatalogBytes(d.Dir / "prof.qpf");
  d.C.SetParseThreads(4);
  d.C.SetParseBlockSize(613);
  const RConvertFileReport many = d.Convert(Fmt::pcfSpecific, {d.Path("prof.csv")})[0];
  ASSERT_EQ(many.ErrorCode, 0);
  EXPECT_EQ(many.PointCount, one.PointCount);
  EXPECT_EQ(many.SkippedRecords, one.SkippedRecords);
  EXPECT_EQ(many.RefusedValues, one.RefusedValues);
  EXPECT_TRUE(CatalogBytes(d.Dir / "prof.qpf") == want);
}
