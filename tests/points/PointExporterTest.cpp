#include "points/QsPointExporter.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <tuple>
#include <sstream>

#include "../drawing/DxfCheck.h"
#include "CadStandInSession.h"
#include "PointsScene.h"
#include "drawing/CadStandIn.h"
#include "drawing/vrxAutoCAD.h"
#include "foundation/vrxGraphics.h"
#include "points/QsObjectsTypes.h"
#include "support/SmallDisk.h"

using namespace pointstest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0x0A000000u | r << 16 | g << 8 | b; }

struct TExportScene : TScene {
  TQsPointExporter &E;
  std::vector<int32_t> Codes;
  TExportScene() : E(Tools.PointExporter()) {
    E.SetTempDir(Dir.Path().string());
    E.SetOnError([this](int32_t c) { Codes.push_back(c); });
  }
  // Exports to aName in aFormat; returns the file's lines split at blanks.
  std::vector<std::vector<std::string>> Export(const std::string &aName, TQsExportFormat aFormat) {
    E.SetFileName((Dir / aName).string());
    E.ExportToFormat(aFormat);
    EXPECT_EQ(E.ErrorCode(), 0);
    return Lines(Dir / aName);
  }
  static std::vector<std::vector<std::string>> Lines(const fs::path &aFile) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(cvxtest::ReadFileBytes(aFile));
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line ends";
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      std::istringstream ls(line);
      std::vector<std::string> f;
      std::string w;
      while (ls >> w)
        f.push_back(w);
      out.push_back(f);
    }
    return out;
  }
  // Files the export left in the temporary folder besides the catalogs.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> v;
    for (auto &e : fs::directory_iterator(Dir.Path()))
      if (e.path().filename().string().starts_with("~export_") || e.path().extension() == ".~tmp" ||
          platform::IsSiblingTempName(e.path().filename().string()))
        v.push_back(e.path().filename().string());
    return v;
  }
};

std::vector<std::vector<std::string>> Sorted(std::vector<std::vector<std::string>> v) {
  std::sort(v.begin(), v.end());
  return v;
}

} // namespace

TEST(PointExporter, ThreeFormatsCarryCoordinatesColoursAndIntensities) {
  TExportScene s;
  const int32_t a = s.Open("intensity", {{1.25, 2.5, 3.75, 0}, {1.5, 2.5, 3.75, 50000}, {2, 3, 4, 100000}});
  s.Scan(a).SetLevels(0, 100000);
  const int32_t b = s.Open("rgb", {{10.5, 0.25, 1, Rgb(200, 100, 50)}});
  TTransformMatrix shift;
  shift.M[0] = shift.M[5] = shift.M[10] = shift.M[15] = 1;
  shift.M[3] = 100;
  shift.M[7] = 200;
  s.Scan(b).ApplyMatrix(shift);
  s.E.SetViewerUnitsFactor(1000);
  s.E.SetAccuracy(3);

  // Grey of 50000 is 127.5, rounded to even: 128; the colour's intensity is
  // its grey 124 on the 0..100000 scale, which gives 124 again.
  auto pts = s.Export("p.pts", TQsExportFormat::qsefPTS);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts[0], (std::vector<std::string>{"4"}));
  using L = std::vector<std::string>;
  EXPECT_EQ(Sorted({pts.begin() + 1, pts.end()}),
            (std::vector<L>{{"110500.000", "200250.000", "1000.000", "124", "200", "100", "50"},
                            {"1250.000", "2500.000", "3750.000", "0", "0", "0", "0"},
                            {"1500.000", "2500.000", "3750.000", "128", "128", "128", "128"},
                            {"2000.000", "3000.000", "4000.000", "255", "255", "255", "255"}}));

  s.E.SetIntensiveRange(1);
  s.E.SetAccuracy(0);
  s.E.SetViewerUnitsFactor(1);
  EXPECT_EQ(Sorted(s.Export("i.txt", TQsExportFormat::qsefTXT)),
            (std::vector<L>{{"1", "2", "4", "0.0000"}, {"110", "200", "1", "0.4863"}, {"2", "2", "4", "0.5000"},
                            {"2", "3", "4", "1.0000"}}));
  s.E.SetExportColored(true);
  s.E.SetAccuracy(2);
  EXPECT_EQ(Sorted(s.Export("c.txt", TQsExportFormat::qsefTXT)),
            (std::vector<L>{{"1.25", "2.50", "3.75", "0", "0", "0"},
                            {"1.50", "2.50", "3.75", "128", "128", "128"},
                            {"110.50", "200.25", "1.00", "200", "100", "50"},
                            {"2.00", "3.00", "4.00", "255", "255", "255"}}));

  // DXF: grey shades 250..255 by intensity; a scan in its own colour gets
  // 10 + (index mod 24) x 10.
  const int32_t c = s.Open("own colour", {{-3, 0, 0, 100}});
  s.Scan(c).SetColor(0x0000FF);
  s.E.SetFileName((s.Dir / "pts1,5.dxf").string());
  s.E.ExportToFormat(TQsExportFormat::qsefDXF);
  ASSERT_EQ(s.E.ErrorCode(), 0);
  auto dxf = dxfcheck::Read(s.Dir / "pts1,5.dxf");
  ASSERT_TRUE(dxf.Read) << dxf.Raw;
  EXPECT_EQ(dxf.Errors, 0) << dxf.Raw;
  EXPECT_EQ(dxf.Fixes, 0) << dxf.Raw;
  std::map<std::string, std::string> colourByX;
  for (auto &e : dxf.Entities)
    if (e.Type == "POINT") {
      EXPECT_EQ(e.Fields[1], "POINT_pts1_5"); // no comma in a layer name
      colourByX[e.Fields[2]] = e.Fields[4];
    }
  EXPECT_EQ(colourByX, (std::map<std::string, std::string>{{"1.25", "250"}, {"1.5", "252"}, {"110.5", "252"},
                                                            {"2.0", "255"}, {"-3.0", "30"}}));
  EXPECT_TRUE(s.Leftovers().empty());
  EXPECT_TRUE(s.Codes.empty());
}

// A scan shown in its own colour (the scan list's colour, chosen to tell the
// scans apart) exports what was measured: its points' own intensities and
// their grey, not the display colour. The DXF still tells the scan by its
// colour number (above).
TEST(PointExporter, AScanShownInItsOwnColourKeepsItsIntensities) {
  TExportScene s;
  s.Open("first", {{-5.5, 1, -2, 100000}});
  const int32_t a = s.Open("coloured", {{-1.25, -2.5, -0.75, 0}, {1.5, -2.5, 0.75, 50000}, {2, 3, -4, 100000}});
  s.Scan(a).SetLevels(0, 100000);
  s.Scan(a).SetColor(0x0000FF); // red in byte 0
  s.E.SetAccuracy(2);
  using L = std::vector<std::string>;
  auto pts = s.Export("own.pts", TQsExportFormat::qsefPTS);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(Sorted({pts.begin() + 1, pts.end()}),
            (std::vector<L>{{"-1.25", "-2.50", "-0.75", "0", "0", "0", "0"},
                            {"-5.50", "1.00", "-2.00", "255", "255", "255", "255"},
                            {"1.50", "-2.50", "0.75", "128", "128", "128", "128"},
                            {"2.00", "3.00", "-4.00", "255", "255", "255", "255"}}));
  s.E.SetIntensiveRange(1);
  EXPECT_EQ(Sorted(s.Export("own.txt", TQsExportFormat::qsefTXT)),
            (std::vector<L>{{"-1.25", "-2.50", "-0.75", "0.0000"},
                            {"-5.50", "1.00", "-2.00", "1.0000"},
                            {"1.50", "-2.50", "0.75", "0.5000"},
                            {"2.00", "3.00", "-4.00", "1.0000"}}));
  s.E.SetIntensiveRange(0);
  EXPECT_EQ(Sorted(s.Export("own255.txt", TQsExportFormat::qsefTXT)),
            (std::vector<L>{{"-1.25", "-2.50", "-0.75", "0"},
                            {"-5.50", "1.00", "-2.00", "255"},
                            {"1.50", "-2.50", "0.75", "128"},
                            {"2.00", "3.00", "-4.00", "255"}}));
  s.E.SetExportColored(true);
  EXPECT_EQ(Sorted(s.Export("ownrgb.txt", TQsExportFormat::qsefTXT)),
            (std::vector<L>{{"-1.25", "-2.50", "-0.75", "0", "0", "0"},
                            {"-5.50", "1.00", "-2.00", "255", "255", "255"},
                            {"1.50", "-2.50", "0.75", "128", "128", "128"},
                            {"2.00", "3.00", "-4.00", "255", "255", "255"}}));
  EXPECT_TRUE(s.Codes.empty());
}

// The round trip of what a scanner measured: intensities with a spread whose
// dark and bright parts fall outside the mean +- 3 sigma the import takes for
// the display levels, and colours, each scan shown in a colour of its own.
// PTS and TXT, every point or every third, or thinned by voxels, write the
// intensity and colour each point was imported with.
TEST(PointExporter, TextAndPtsWriteTheMeasuredIntensitiesAndColours) {
  TExportScene s;
  std::mt19937 rng(23);
  std::normal_distribution<double> mid(42000, 6000);
  std::uniform_real_distribution<double> unit(0, 1);
  std::map<std::pair<int64_t, int64_t>, TPointIn> known; // by X, Y in millimetres
  std::vector<TPointIn> grey, colours;
  for (int i = 0; i < 120; ++i)
    for (int j = 0; j < 50; ++j) {
      const double u = unit(rng);
      // A fiftieth of the returns dark or bright beyond 3 sigma.
      const double v = u < 0.01 ? 3000 * unit(rng) : u > 0.99 ? 97000 + 3000 * unit(rng) : mid(rng);
      grey.push_back(TPointIn{i * 0.05 + 0.013, j * 0.05 + 0.017, 0.25 * std::sin(i * 0.1),
                              uint32_t(std::clamp(std::nearbyint(v), 0.0, 100000.0))});
      colours.push_back(TPointIn{i * 0.05 + 0.013, j * 0.05 + 3.017, 1.0,
                                 Rgb(uint32_t(i * 2), uint32_t(j * 5), uint32_t((i * j) % 256))});
    }
  for (const auto *set : {&grey, &colours})
    for (const TPointIn &p : *set)
      known[{std::llround(p.X * 1000), std::llround(p.Y * 1000)}] = p;
  s.Scan(s.Open("intensities", grey)).SetColor(0x00FF00);
  s.Scan(s.Open("colours", colours)).SetColor(0x0000FF);
  // The import's display levels cut both tails.
  ASSERT_GT(s.Scan(0).MinI(), 0);
  ASSERT_LT(s.Scan(0).MaxI(), 97000);
  s.E.SetAccuracy(3);

  struct TCase {
    const char *Name;
    TQsExportFormat Format;
    int32_t Step, Resolution;
  } cases[] = {{"PTS", TQsExportFormat::qsefPTS, 1, 0},     {"PTS every 3rd", TQsExportFormat::qsefPTS, 3, 0},
               {"PTS voxels", TQsExportFormat::qsefPTS, 1, 100}, {"TXT 0..1", TQsExportFormat::qsefTXT, 1, 0},
               {"TXT RGB", TQsExportFormat::qsefTXT, 1, 0},  {"TXT voxels", TQsExportFormat::qsefTXT, 1, 100}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    s.E.SetStep(k.Step);
    s.E.SetUseResolution(k.Resolution > 0);
    s.E.SetResolution(k.Resolution);
    s.E.SetAverageData(false); // a voxel writes its first point as measured
    s.E.SetIntensiveRange(std::string(k.Name) == "TXT 0..1" ? 1 : 0);
    s.E.SetExportColored(std::string(k.Name) == "TXT RGB");
    auto lines = s.Export("out", k.Format);
    if (k.Format == TQsExportFormat::qsefPTS)
      lines.erase(lines.begin());
    ASSERT_GT(lines.size(), 1000u);
    int changed = 0;
    for (const auto &l : lines) {
      const auto it = known.find({std::llround(std::stod(l[0]) * 1000), std::llround(std::stod(l[1]) * 1000)});
      ASSERT_NE(it, known.end()) << l[0] << " " << l[1];
      const uint32_t w = it->second.Clr;
      const bool rgb = (w >> 24) == 10;
      const int r = rgb ? int((w >> 16) & 255) : -1, g = rgb ? int((w >> 8) & 255) : -1, b = rgb ? int(w & 255) : -1;
      // A colour's intensity is its grey on the 0..100,000 scale.
      const double inv = rgb ? std::nearbyint(RGBToGray(uint8_t(r), uint8_t(g), uint8_t(b)) / 255.0 * 100000) : w;
      const int greyOf = int(std::nearbyint(inv / 100000 * 255));
      std::vector<std::string> want;
      if (k.Format == TQsExportFormat::qsefPTS || std::string(k.Name) == "TXT RGB") {
        if (k.Format == TQsExportFormat::qsefPTS)
          want.push_back(std::to_string(greyOf));
        for (int c : rgb ? std::vector<int>{r, g, b} : std::vector<int>{greyOf, greyOf, greyOf})
          want.push_back(std::to_string(c));
      } else if (std::string(k.Name) == "TXT 0..1") {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", inv / 100000);
        want.push_back(text);
      } else {
        want.push_back(std::to_string(greyOf));
      }
      changed += std::vector<std::string>(l.begin() + 3, l.end()) != want;
    }
    std::printf("%s: %d of %zu points not as measured\n", k.Name, changed, lines.size());
    EXPECT_EQ(changed, 0);
  }
}

TEST(PointExporter, GeoReferencedCoordinatesKeepEveryDecimal) {
  TExportScene s;
  const int32_t a = s.Open("geo", {{0.1234, 0.5678, 1, 7}, {12.3456, -7.8901, 2.5, 9}});
  s.Scan(a).SetLevels(0, 100000);
  TTransformMatrix geo;
  geo.M[0] = geo.M[5] = geo.M[10] = geo.M[15] = 1;
  geo.M[3] = 6000000;
  geo.M[7] = 5000000;
  geo.M[11] = 100;
  s.Scan(a).ApplyMatrix(geo);
  s.E.SetAccuracy(4);
  EXPECT_EQ(Sorted(s.Export("geo.txt", TQsExportFormat::qsefTXT)),
            (std::vector<std::vector<std::string>>{{"6000000.1234", "5000000.5678", "101.0000", "0"},
                                                   {"6000012.3456", "4999992.1099", "102.5000", "0"}}));
  // Millimetres at 6 decimals: 6e15 steps still fit the records.
  s.E.SetAccuracy(6);
  s.E.SetViewerUnitsFactor(1000);
  auto mm = Sorted(s.Export("geo.pts", TQsExportFormat::qsefPTS));
  EXPECT_EQ(mm[1][0], "6000000123.400000");
  EXPECT_EQ(mm[2][1], "4999992109.900000");
}

TEST(PointExporter, StepTakesEveryStepthPointOfTheVisit) {
  TExportScene s;
  s.Open("block", Block(0.05, 0.05, 0, 10, 10, 2, 0.1));
  const auto seen = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(seen.size(), 200u);
  s.E.SetStep(3);
  s.E.SetAccuracy(4);
  s.E.CalculatePointCount();
  EXPECT_EQ(s.E.PointExportCount(), 67);
  auto lines = s.Export("s.txt", TQsExportFormat::qsefTXT);
  ASSERT_EQ(lines.size(), 67u);
  for (size_t i : {size_t(0), size_t(1), size_t(2), size_t(66)}) {
    EXPECT_NEAR(std::stod(lines[i][0]), seen[3 * i].P.X, 1e-9);
    EXPECT_NEAR(std::stod(lines[i][1]), seen[3 * i].P.Y, 1e-9);
  }
}

TEST(PointExporter, VoxelsCountAndAverageColoursChannelByChannel) {
  TExportScene s;
  // 10 x 10 x 2 points 0.1 apart inside one unit cube: 200 mm voxels group
  // 2 x 2 x 2 of them.
  s.Open("block", Block(0.05, 0.05, 0.05, 10, 10, 2, 0.1));
  s.E.SetUseResolution(true);
  s.E.SetResolution(200);
  s.E.CalculatePointCount();
  EXPECT_EQ(s.E.PointExportCount(), 25);
  s.E.SetResolution(1000);
  s.E.CalculatePointCount();
  EXPECT_EQ(s.E.PointExportCount(), 1);
  s.E.SetResolution(1);
  s.E.CalculatePointCount();
  EXPECT_EQ(s.E.ErrorCode(), kErrExportCellSize);

  // Red and blue in one voxel average to purple, not to a mix of the packed
  // words; a voxel of intensity 0 is a point like any other.
  TExportScene c;
  c.Open("colours", {{0.1, 0.1, 0.1, Rgb(255, 0, 0)}, {0.12, 0.1, 0.1, Rgb(0, 0, 255)}, {0.7, 0.7, 0.7, 0}});
  c.E.SetUseResolution(true);
  c.E.SetResolution(100);
  c.E.SetExportColored(true);
  c.E.SetAccuracy(3);
  auto avg = c.Export("avg.txt", TQsExportFormat::qsefTXT);
  EXPECT_EQ(Sorted(avg), (std::vector<std::vector<std::string>>{{"0.110", "0.100", "0.100", "128", "0", "128"},
                                                                {"0.700", "0.700", "0.700", "0", "0", "0"}}));
  c.E.SetAverageData(false);
  auto first = c.Export("first.txt", TQsExportFormat::qsefTXT);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_TRUE(std::count(first.begin(), first.end(),
                         std::vector<std::string>{"0.100", "0.100", "0.100", "255", "0", "0"}) == 1 ||
              std::count(first.begin(), first.end(),
                         std::vector<std::string>{"0.120", "0.100", "0.100", "0", "0", "255"}) == 1);
}

// The single pass over a sparse voxel map gives the file that a visit per
// unit cube of the range gives (Z outermost, then Y, then X; each cube's
// voxels in the order of their first points), points on a cube's upper face
// going to the next cube.
TEST(PointExporter, OnePassEqualsAVisitPerUnitCube) {
  TExportScene s;
  std::vector<TPointIn> pts;
  uint32_t k = 0;
  for (double x = -0.9; x < 2.5; x += 0.23)
    for (double y = 0.1; y < 2.2; y += 0.31)
      for (double z : {0.0, 0.5, 1.0, 1.4})
        pts.push_back({x, y, z, (k++ * 7919) % 100001});
  pts.push_back({1.0, 1.0, 1.0, 5});
  pts.push_back({1.0, 1.0, 1.0, 99});
  s.Open("a", pts);
  std::vector<TPointIn> more;
  for (double x = 0.05; x < 2; x += 0.37)
    more.push_back({x, 1.3, 0.2, Rgb(uint32_t(x * 100), 30, 200)});
  s.Open("b", more);
  TQsLimitBox &box = *s.Objects.LimitBox();
  box.SetRange(RBox3DDbl{-0.5, 2.2, 0, 2, 0, 1.2});
  box.SetVisible(true);

  const int32_t cell = 250, factor = 1000 / cell, fh = (1000 + cell - 1) / cell;
  struct TRef {
    double X = 0, Y = 0, Z = 0;
    uint64_t S[3] = {0, 0, 0};
    int n = 0, kind = 0;
    uint32_t word = 0;
  };
  std::vector<TRef> expected;
  const RBox3DDbl r = box.Range();
  for (double cz = std::floor(r.Z1); cz <= std::floor(r.Z2); ++cz)
    for (double cy = std::floor(r.Y1); cy <= std::floor(r.Y2); ++cy)
      for (double cx = std::floor(r.X1); cx <= std::floor(r.X2); ++cx) {
        std::map<int, size_t> filter;
        const size_t start = expected.size();
        s.Processor.CubesSelector().SetRange(RBox3DDbl{std::max(cx, r.X1), std::min(cx + 1, r.X2),
                                                       std::max(cy, r.Y1), std::min(cy + 1, r.Y2),
                                                       std::max(cz, r.Z1), std::min(cz + 1, r.Z2)});
        auto v = [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t clr, uint32_t *,
                     TQsPointCatalogFlag f) {
          if (f != TQsPointCatalogFlag::qspmfPoint)
            return;
          const int ix = int(std::floor((p.X - cx) * factor)), iy = int(std::floor((p.Y - cy) * factor)),
                    iz = int(std::floor((p.Z - cz) * factor));
          if (ix >= factor || iy >= factor || iz >= factor)
            return; // on the upper face: the next cube's point
          const int key = (ix * fh + iy) * fh + iz;
          auto it = filter.find(key);
          if (it == filter.end()) {
            it = filter.emplace(key, expected.size()).first;
            expected.push_back({});
            expected.back().word = clr;
            expected.back().kind = int(clr >> 24);
          }
          TRef &e = expected[it->second];
          e.X += p.X, e.Y += p.Y, e.Z += p.Z;
          ++e.n;
          if (int(clr >> 24) == 10) {
            e.S[0] += (clr >> 16) & 255, e.S[1] += (clr >> 8) & 255, e.S[2] += clr & 255;
          } else {
            e.S[0] += clr;
          }
        };
        ASSERT_EQ(s.Processor.Visit(-1, 1, {TPointProcessorOption::ppoUseSpecRange,
                                            TPointProcessorOption::ppoParsePoints}, v), 0);
        (void)start;
      }
  ASSERT_GT(expected.size(), 40u);

  s.E.SetUseResolution(true);
  s.E.SetResolution(cell);
  s.E.SetAccuracy(6);
  s.E.SetExportColored(true);
  auto lines = s.Export("v.txt", TQsExportFormat::qsefTXT);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const TRef &e = expected[i];
    ASSERT_NEAR(std::stod(lines[i][0]), e.X / e.n, 1e-6) << i;
    ASSERT_NEAR(std::stod(lines[i][1]), e.Y / e.n, 1e-6) << i;
    ASSERT_NEAR(std::stod(lines[i][2]), e.Z / e.n, 1e-6) << i;
    if (e.kind == 10) {
      EXPECT_EQ(std::stoi(lines[i][3]), int(std::nearbyint(double(e.S[0]) / e.n))) << i;
    }
  }
  s.E.CalculatePointCount();
  EXPECT_EQ(s.E.PointExportCount(), int64_t(expected.size()));
}

// Voxels are the size typed, also when it does not divide a metre: each
// written point (the first of its voxel) stands for one true voxel of that
// size, and every occupied voxel is written once.
TEST(PointExporter, VoxelsAreTheSizeTyped) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> along(-2.3, 3.1), across(0, 1);
  std::vector<TPointIn> pts;
  // Whole millimetres, as the catalog keeps them; the transform adds half a
  // tenth of a millimetre, so no point lies on a voxel's face.
  auto mm = [](double v) { return std::nearbyint(v * 1000) / 1000; };
  for (int i = 0; i < 6000; ++i) {
    // A floor and a wall, geo-referenced below.
    const double x = mm(along(rng)), y = mm(along(rng));
    pts.push_back(TPointIn{x, y, mm(-1.4 + 0.002 * across(rng)), 30000});
    pts.push_back(TPointIn{x, mm(2.9 + 0.002 * across(rng)), mm(-1.4 + 3 * across(rng)), 30000});
  }
  const double ox = 412300.00005, oy = 5712300.00005, oz = 100.00005;
  for (int32_t cell : {700, 300, 250, 100}) {
    SCOPED_TRACE(cell);
    TExportScene s;
    const int32_t n = s.Open("a", pts);
    TTransformMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[3] = ox, m[7] = oy, m[11] = oz;
    s.Scan(n).SetTransformMatrix(m);
    const double c = cell / 1000.0;
    auto voxel = [&](double x, double y, double z) {
      return std::tuple{int64_t(std::floor(x / c)), int64_t(std::floor(y / c)), int64_t(std::floor(z / c))};
    };
    std::map<std::tuple<int64_t, int64_t, int64_t>, int> truth;
    for (const TPointIn &p : pts)
      ++truth[voxel(p.X + ox, p.Y + oy, p.Z + oz)];
    s.E.SetUseResolution(true);
    s.E.SetResolution(cell);
    s.E.SetAverageData(false);
    s.E.SetAccuracy(6);
    const auto lines = s.Export("v.txt", TQsExportFormat::qsefTXT);
    std::map<std::tuple<int64_t, int64_t, int64_t>, int> written;
    for (const auto &l : lines)
      ++written[voxel(std::stod(l[0]), std::stod(l[1]), std::stod(l[2]))];
    std::printf("%d mm: %zu voxels written, %zu true voxels\n", cell, lines.size(), truth.size());
    EXPECT_EQ(lines.size(), truth.size());
    EXPECT_EQ(written.size(), truth.size());
    s.E.CalculatePointCount();
    EXPECT_EQ(s.E.PointExportCount(), int64_t(truth.size()));
  }
}

TEST(PointExporter, AnExistingTargetIsReplacedOnlyBySuccess) {
  TExportScene s;
  s.Open("big", Block(0.001, 0, 0, 50, 50, 50, 0.01));
  const fs::path target = s.Dir / "old.txt";
  cvxtest::WriteFileBytes(target, "old content");
  s.E.SetFileName(target.string());

  // The probe touches neither an existing target nor leaves a new one.
  EXPECT_TRUE(s.E.CheckCreateExportFile());
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "old content");
  s.E.SetFileName((s.Dir / "new.txt").string());
  EXPECT_TRUE(s.E.CheckCreateExportFile());
  EXPECT_FALSE(fs::exists(s.Dir / "new.txt"));
  s.E.SetFileName((s.Dir / "no folder" / "x.txt").string());
  EXPECT_FALSE(s.E.CheckCreateExportFile());
  EXPECT_EQ(s.E.ErrorCode(), kErrExportCreateFile);
  s.E.SetFileName(target.string());

  // Cancel in the collection pass and in the text pass.
  for (int32_t pass : {0, kProcWriteExport}) {
    int32_t step = 0;
    s.Tools.SetOnProcStart([&](int32_t c) { step = c; });
    s.Tools.SetOnProcChange([&](int32_t) {
      if (step == pass)
        s.E.StopProc();
    });
    s.E.ExportToFormat(TQsExportFormat::qsefTXT);
    EXPECT_EQ(s.E.ErrorCode(), 1) << pass;
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "old content");
    EXPECT_TRUE(s.Leftovers().empty());
  }
  s.Tools.SetOnProcChange(nullptr);

  // A failure: the temporary text file cannot be made while another program
  // saves the target; a file of the user's at the name the export once wrote
  // through is left alone.
  cvxtest::WriteFileBytes(s.Dir / "old.~tmp", "the user's file");
  {
    platform::TReplacingFile otherProgram;
    ASSERT_TRUE(otherProgram.Create(target));
    s.E.ExportToFormat(TQsExportFormat::qsefTXT);
    EXPECT_EQ(s.E.ErrorCode(), kErrExportCreateFile);
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "old content");
  }

  s.E.ExportToFormat(TQsExportFormat::qsefTXT);
  EXPECT_EQ(s.E.ErrorCode(), 0);
  EXPECT_EQ(TExportScene::Lines(target).size(), 125000u);
  EXPECT_EQ(cvxtest::ReadFileBytes(s.Dir / "old.~tmp"), "the user's file");
  fs::remove(s.Dir / "old.~tmp");
  EXPECT_TRUE(s.Leftovers().empty());
}

// A target on a disk that fills during the export: the export says which
// folder lacks room and how much is free there, and the old file stays,
// with no part left beside it; with room it is written. The small disk is a
// memory file system in a child's mount namespace, which only root can make.
TEST(PointExporter, AFullDiskSaysWhereRoomIsLacking) {
  for (const char *size : {"1m", "64m"}) {
    SCOPED_TRACE(size);
    TExportScene s;
    s.Open("big", Block(0.001, 0, 0, 50, 50, 50, 0.01));
    const fs::path disk = s.Dir / "disk";
    fs::create_directories(disk);
    const cvxtest::RSmallDiskRun run = cvxtest::RunOnSmallDisk(disk, size, [&] {
      const fs::path target = disk / "old.txt";
      cvxtest::WriteFileBytes(target, "old content");
      s.E.SetFileName(target.string());
      s.E.ExportToFormat(TQsExportFormat::qsefTXT);
      return std::to_string(s.E.ErrorCode()) + "|" + s.E.WriteFault() + "|" +
             (cvxtest::ReadFileBytes(target) == "old content" ? "old" : "new") + "|" +
             std::to_string(std::distance(fs::directory_iterator(disk), fs::directory_iterator()));
    });
    if (!run.Mounted)
      GTEST_SKIP() << "no small file system can be mounted here (needs root)";
    ASSERT_TRUE(run.Ended);
    if (std::string(size) == "64m") {
      EXPECT_EQ(run.Output, "0||new|1");
      continue;
    }
    EXPECT_TRUE(std::regex_match(run.Output, std::regex(std::to_string(kErrExportWrite) + "\\|The disk of " +
                                                        disk.string() +
                                                        " is full; [0-9]+\\.[0-9] MB are free there\\.\\|old\\|1")))
        << run.Output;
  }
}

TEST(PointExporter, DxfGoesToTheCadProgram) {
  TExportScene s;
  TCadStandInSession cad;
  s.Open("a", Block(0.1, 0, 0, 3, 3, 3, 0.5));
  s.E.SetFileName((s.Dir / "to cad.dxf").string());
  s.E.ExportToFormat(TQsExportFormat::qsefDXF);
  ASSERT_EQ(s.E.ErrorCode(), 0);
  std::vector<int32_t> steps;
  s.Tools.SetOnProcStart([&](int32_t c) { steps.push_back(c); });
  s.E.ExportToAutoCAD();
  EXPECT_EQ(s.E.ErrorCode(), 0);
  EXPECT_EQ(steps, (std::vector<int32_t>{kProcLaunchAcad, kProcExportToAcad}));
  cad::WaitForCadPrograms();
  bool found = false;
  for (auto &e : fs::recursive_directory_iterator(cad.Folder / "CAD"))
    if (e.path().extension() == ".dxf") {
      auto r = dxfcheck::Read(e.path());
      EXPECT_EQ(r.Errors, 0) << r.Raw;
      EXPECT_EQ(r.Count("POINT"), 27);
      found = true;
    }
  EXPECT_TRUE(found);

  // Without a CAD program the user hears of it.
  cad.WithoutCadProgram();
  s.E.ExportToAutoCAD();
  EXPECT_EQ(s.E.ErrorCode(), ACAD_ERR_CONNECT);
}

// The layer is named after the file, whatever the file is called: the
// drawing passes an audit, and the name reads back in the drawing's code
// page, in the file and in the CAD program's drawing.
TEST(PointExporter, DxfLayerNamesAreValidWhateverTheFileIsCalled) {
  TExportScene s;
  s.Open("a", {{1, 2, 3, 500}, {4, 5, 6, 900}});
  const struct {
    std::string Stem, Layer;
  } cases[] = {
      {"a;b", "POINT_a_b"},          {"a=b", "POINT_a_b"},         {"<a>", "POINT__a_"},
      {"\"q\"", "POINT__q_"},        {"back\\slash", "POINT_back_slash"}, {"c:d", "POINT_c_d"},
      {"star*", "POINT_star_"},      {"what?", "POINT_what_"},     {"pi|pe", "POINT_pi_pe"},
      {"two words", "POINT_two words"}, {"Разрез", "POINT_Разрез"}, {"", "POINT_.dxf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Stem);
    const fs::path file = s.Dir / (c.Stem + ".dxf");
    s.E.SetFileName(file.string());
    s.E.ExportToFormat(TQsExportFormat::qsefDXF);
    ASSERT_EQ(s.E.ErrorCode(), 0);
    auto r = dxfcheck::ReadLayerNames(file);
    ASSERT_TRUE(r.Read) << r.Raw;
    EXPECT_EQ(r.Errors, 0) << r.Raw;
    EXPECT_EQ(r.Encoding, "cp1251");
    EXPECT_EQ(r.Entities, (std::vector<std::string>{c.Layer, c.Layer}));
  }
  // In the file the Cyrillic name is in CP1251.
  const std::string bytes = cvxtest::ReadFileBytes(s.Dir / "Разрез.dxf");
  EXPECT_NE(bytes.find("\r\nPOINT_\xD0\xE0\xE7\xF0\xE5\xE7\r\n"), std::string::npos);

  // The CAD program's drawing (UTF-8) has the same layer.
  TCadStandInSession cad;
  s.E.SetFileName((s.Dir / "Разрез.dxf").string());
  s.E.ExportToAutoCAD();
  ASSERT_EQ(s.E.ErrorCode(), 0);
  cad::WaitForCadPrograms();
  int drawings = 0;
  for (auto &e : fs::recursive_directory_iterator(cad.Folder / "CAD"))
    if (e.path().extension() == ".dxf") {
      ++drawings;
      auto r = dxfcheck::ReadLayerNames(e.path());
      ASSERT_TRUE(r.Read) << r.Raw;
      EXPECT_EQ(r.Errors, 0) << r.Raw;
      EXPECT_EQ(r.Table, (std::vector<std::string>{"0", "POINT_Разрез"}));
      EXPECT_EQ(r.Entities, (std::vector<std::string>{"POINT_Разрез", "POINT_Разрез"}));
    }
  EXPECT_EQ(drawings, 1);
}
