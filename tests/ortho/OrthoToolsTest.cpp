#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vrxGraphics.h"
#include "ortho/QsOrthoTools.h"
#include "scans/QsOrthoFile.h"
#include "OrthoToolsFixture.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::I;
using cvxtest::MakeBlank;
using cvxtest::Z;

constexpr int32_t kW = 6, kH = 5;
// Holes (0), grey and colour words, tagged cells (top byte 255), white,
// tagged white, tagged black and the darkest red.
constexpr uint32_t kWords[kH][kW] = {
    {0x00808080, 0x00000000, 0x00102030, 0xFF405060, 0x00FFFFFF, 0xFFFFFFFF},
    {0xFF000000, 0x00000001, 0x00000000, 0x00C80A64, 0x00010203, 0x00FEFEFE},
    {0x007F7F7F, 0xFF7F7F7F, 0x00000000, 0x0000FF00, 0x00FF0000, 0x000000FF},
    {0x00000000, 0x00000000, 0x00333333, 0xFF333333, 0x00ABCDEF, 0x00000001},
    {0xFF000000, 0x00000001, 0x00646464, 0x00000000, 0x0080FF80, 0xFF123456}};

int32_t Depth(int32_t r, int32_t c) { return (r - 2) * 3700 + c * 1234 - 50; }

void MakeFixture(TQsOrtho &o, const std::filesystem::path &aDir) {
  MakeBlank(o, aDir, kW, kH);
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c) {
      I(o, r, c) = kWords[r][c];
      Z(o, r, c) = Depth(r, c);
    }
}

// The events of one run.
struct RRecorder {
  std::vector<std::pair<int32_t, int32_t>> Reports;
  std::vector<int32_t> Errors;
  std::vector<int32_t> Progress;
  void Attach(TQsOrthoTool &aTool) {
    aTool.SetOnReport([this](int32_t a, int32_t r) { Reports.emplace_back(a, r); });
    aTool.SetOnError([this](int32_t e) { Errors.push_back(e); });
    aTool.SetOnProcChange([this](int32_t p) { Progress.push_back(p); });
  }
};

uint8_t Byte(uint32_t w, int k) { return uint8_t(w >> (8 * k)); }
uint32_t Word(uint32_t r, uint32_t g, uint32_t b, uint32_t tag) { return r | g << 8 | b << 16 | tag << 24; }

std::filesystem::path WriteOrtho(TQsOrtho &o, const cvxtest::TempDir &aDir, const std::string &aName) {
  TQsOrthoHandler wr;
  wr.SetOrtho(&o);
  wr.SetTempPath(aDir.Path());
  wr.SetFileName(aDir / aName);
  wr.WriteOrtho();
  EXPECT_EQ(wr.ErrorCode(), 0);
  return aDir / aName;
}

} // namespace

// Negative and channel swap, cell for cell: filled cells only, the tag byte
// carried, a filled cell never turned empty, depths untouched.
TEST(OrthoTools, NegativeAndShiftChannelsCellForCell) {
  struct RCase {
    const char *Name;
    std::function<void(TQsOrthoTools &)> Run;
    int32_t Action;
    std::function<uint32_t(uint32_t)> Expected; // of a filled word
  };
  const RCase cases[] = {
      {"negative", [](TQsOrthoTools &t) { t.RunNegative(); }, kActNegative,
       [](uint32_t w) {
         const uint32_t r = 255 - Byte(w, 0), g = 255 - Byte(w, 1), b = 255 - Byte(w, 2), tag = Byte(w, 3);
         if (r == 0 && g == 0 && b == 0 && tag == 0)
           return Word(1, 1, 1, 0); // white becomes the darkest filled grey
         return Word(r, g, b, tag);
       }},
      {"shift channels", [](TQsOrthoTools &t) { t.RunShiftChannels(); }, kActShiftChannels,
       [](uint32_t w) { return Word(Byte(w, 2), Byte(w, 1), Byte(w, 0), Byte(w, 3)); }},
  };
  for (const RCase &k : cases) {
    SCOPED_TRACE(k.Name);
    cvxtest::TempDir dir;
    TQsOrtho o;
    MakeFixture(o, dir.Path());
    TQsOrthoTools t;
    RRecorder rec;
    rec.Attach(t);
    t.SetOrtho(&o);
    k.Run(t);
    EXPECT_EQ(t.ErrorCode(), 0);
    EXPECT_EQ(rec.Reports, (std::vector<std::pair<int32_t, int32_t>>{{k.Action, 0}, {k.Action, 1}}));
    EXPECT_EQ(rec.Progress.back(), 100);
    for (int32_t r = 0; r < kH; ++r)
      for (int32_t c = 0; c < kW; ++c) {
        const uint32_t w = kWords[r][c];
        EXPECT_EQ(I(o, r, c), w == 0 ? 0u : k.Expected(w)) << r << "," << c;
        EXPECT_EQ(Z(o, r, c), Depth(r, c));
      }
  }
}

// The fault cases named: white untagged must stay filled, tagged white keeps
// its tag (inverting the whole word would empty it).
TEST(OrthoTools, NegativeKeepsTagAndFilledCells) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 3, 1);
  I(o, 0, 0) = 0xFFFFFFFF;
  I(o, 0, 1) = 0x00FFFFFF;
  I(o, 0, 2) = 0xFF123456;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  t.RunNegative();
  EXPECT_EQ(I(o, 0, 0), 0xFF000000u);
  EXPECT_EQ(I(o, 0, 1), kLeastFilledWord);
  EXPECT_EQ(I(o, 0, 2), 0xFFEDCBA9u);
  t.RunNegative(); // every word that was not white comes back
  EXPECT_EQ(I(o, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(I(o, 0, 2), 0xFF123456u);
  t.RunShiftChannels();
  t.RunShiftChannels();
  EXPECT_EQ(I(o, 0, 2), 0xFF123456u);
}

// A stop asked for during the first row ends the run after it: that row is
// changed, the others are not, and the closing report still fires.
TEST(OrthoTools, StopAfterTheCurrentRow) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeFixture(o, dir.Path());
  TQsOrthoTools t;
  RRecorder rec;
  rec.Attach(t);
  t.SetOnProcChange([&](int32_t) { t.StopProc(); });
  t.SetOrtho(&o);
  t.RunShiftChannels();
  EXPECT_EQ(t.ErrorCode(), kErrToolStopped);
  EXPECT_EQ(rec.Reports.back(), std::make_pair(kActShiftChannels, 1));
  EXPECT_EQ(I(o, 0, 2), 0x00302010u);
  EXPECT_EQ(I(o, 1, 3), kWords[1][3]);
}

// Difference against a file, cell for cell: whole-word absolute difference,
// a cell filled in the ortho stays filled, a cell empty in the ortho takes
// the file's word, depths are absolute differences. The file is only read:
// it is mapped read-only during the run and its bytes stay.
TEST(OrthoTools, DifferenceCellForCellReadingTheFileOnly) {
  cvxtest::TempDir dir;
  TQsOrtho second;
  MakeFixture(second, dir.Path());
  // The second ortho: some cells equal (the grey-0 fault), some shifted.
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c) {
      if ((r + c) % 3 == 1)
        I(second, r, c) = kWords[r][c] == 0 ? 0x00050505u : kWords[r][c] + 0x00020202u * uint32_t(c % 2);
      if (r == 3)
        I(second, r, c) = 0; // a row empty in the file
      Z(second, r, c) = Depth(r, c) - 10000 * (c - 2);
    }
  const std::filesystem::path file = WriteOrtho(second, dir, "second.qpo");
  const std::string before = cvxtest::ReadFileBytes(file);

  TQsOrtho o;
  MakeFixture(o, dir.Path());
  TQsOrthoTools t;
  RRecorder rec;
  rec.Attach(t);
  std::string mapping;
  t.SetOnProcChange([&](int32_t) {
    if (!mapping.empty())
      return;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("second.qpo") != std::string::npos)
        mapping = line;
  });
  t.SetOrtho(&o);
  t.RunDifference(file);
  EXPECT_EQ(t.ErrorCode(), 0);
  EXPECT_EQ(rec.Reports, (std::vector<std::pair<int32_t, int32_t>>{{kActDifference, 0}, {kActDifference, 1}}));
  ASSERT_FALSE(mapping.empty());
  EXPECT_EQ(mapping.substr(mapping.find(' ') + 1, 2), "r-") << mapping;
  EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
  int keptFilled = 0;
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c) {
      const uint32_t a = kWords[r][c], b = I(second, r, c);
      uint32_t d = a > b ? a - b : b - a;
      if (a != 0 && d == 0) {
        d = kLeastFilledWord;
        ++keptFilled;
      }
      EXPECT_EQ(I(o, r, c), d) << r << "," << c;
      EXPECT_EQ(Z(o, r, c), std::abs(Depth(r, c) - Z(second, r, c)));
    }
  EXPECT_GT(keptFilled, 5);
}

// An ortho minus its own file: every filled cell stays filled with the
// darkest grey, empty cells stay empty, every depth is 0.
TEST(OrthoTools, DifferenceWithItselfKeepsFilledCells) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeFixture(o, dir.Path());
  const std::filesystem::path file = WriteOrtho(o, dir, "self.qpo");
  TQsOrthoTools t;
  t.SetOrtho(&o);
  t.RunDifference(file);
  EXPECT_EQ(t.ErrorCode(), 0);
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c) {
      EXPECT_EQ(I(o, r, c), kWords[r][c] == 0 ? 0u : kLeastFilledWord);
      EXPECT_EQ(Z(o, r, c), 0);
    }
}

// Refusals: a file of another size (31113, report closed), a depth
// difference beyond 32 bits (31114, that row unchanged, no closing report),
// a missing file (the reader's code). The ortho keeps its values.
TEST(OrthoTools, DifferenceRefusals) {
  cvxtest::TempDir dir;
  TQsOrtho other;
  MakeBlank(other, dir.Path(), kW + 1, kH);
  const std::filesystem::path wrongSize = WriteOrtho(other, dir, "wide.qpo");
  TQsOrtho far;
  MakeFixture(far, dir.Path());
  Z(far, 2, 4) = INT32_MIN + 5;
  Z(far, 2, 5) = -1;
  const std::filesystem::path farFile = WriteOrtho(far, dir, "far.qpo");
  struct RCase {
    std::filesystem::path File;
    int32_t Code;
    bool Closed;
    int32_t RowsChanged;
  };
  const RCase cases[] = {{wrongSize, kErrDifferentOrtho, true, 0},
                         {farFile, kErrDifference, false, 2},
                         {dir / "missing.qpo", TQsOrthoParser::cErrOpenFile, true, 0}};
  for (const RCase &k : cases) {
    SCOPED_TRACE(k.File.string());
    TQsOrtho o;
    MakeFixture(o, dir.Path());
    Z(o, 2, 4) = 100; // 100 - (INT32_MIN + 5) is beyond 32 bits
    TQsOrthoTools t;
    RRecorder rec;
    rec.Attach(t);
    t.SetOrtho(&o);
    t.RunDifference(k.File);
    EXPECT_EQ(t.ErrorCode(), k.Code);
    EXPECT_EQ(rec.Reports.back(), std::make_pair(kActDifference, k.Closed ? 1 : 0));
    for (int32_t r = k.RowsChanged; r < kH; ++r)
      for (int32_t c = 0; c < kW; ++c) {
        EXPECT_EQ(I(o, r, c), kWords[r][c]);
        if (!(r == 2 && c == 4)) {
          EXPECT_EQ(Z(o, r, c), Depth(r, c));
        }
      }
  }
}

// Resize, cell for cell, against the plain definition: target cell (R, C)
// averages the filled source cells with Round(row / f) = R and
// Round(column / f) = C; depths are scaled by 1 / f. A mean of black is
// still a filled cell.
TEST(OrthoTools, ResizeCellForCell) {
  for (double f : {2.0, 0.5, 3.0, 1.5}) {
    SCOPED_TRACE(f);
    cvxtest::TempDir dir;
    TQsOrtho src;
    MakeFixture(src, dir.Path());
    TQsOrtho o;
    MakeFixture(o, dir.Path());
    TQsOrthoTools t;
    RRecorder rec;
    rec.Attach(t);
    t.SetOrtho(&o);
    t.RunResize(f, nullptr);
    ASSERT_EQ(t.ErrorCode(), 0);
    EXPECT_TRUE(rec.Reports.empty());
    const int32_t w2 = int32_t(std::nearbyint((kW - 1) / f)) + 1, h2 = int32_t(std::nearbyint((kH - 1) / f)) + 1;
    ASSERT_EQ(o.Width(), w2);
    ASSERT_EQ(o.Height(), h2);
    const int32_t scale2 = int32_t(std::nearbyint(100 * f));
    EXPECT_EQ(o.Scale(), scale2);
    EXPECT_EQ(o.Range().Left, int32_t(std::nearbyint(5000.0 * 100 / scale2)));
    EXPECT_EQ(o.Range().Bottom, int32_t(std::nearbyint(7000.0 * 100 / scale2)));
    for (int32_t R = 0; R < h2; ++R)
      for (int32_t C = 0; C < w2; ++C) {
        double n = 0, z = 0, rgb[3] = {0, 0, 0};
        for (int32_t r = 0; r < kH; ++r)
          for (int32_t c = 0; c < kW; ++c)
            if (kWords[r][c] != 0 && std::nearbyint(r / f) == R && std::nearbyint(c / f) == C) {
              n += 1;
              z += Depth(r, c);
              for (int k = 0; k < 3; ++k)
                rgb[k] += Byte(kWords[r][c], k);
            }
        uint32_t word = 0;
        int32_t depth = 0;
        if (n > 0) {
          word = Word(uint32_t(std::nearbyint(rgb[0] / n)), uint32_t(std::nearbyint(rgb[1] / n)),
                      uint32_t(std::nearbyint(rgb[2] / n)), 0);
          if (word == 0)
            word = 0x00010101;
          depth = int32_t(std::nearbyint(z / n / f));
        }
        EXPECT_EQ(I(o, R, C), word) << R << "," << C;
        EXPECT_EQ(Z(o, R, C), depth) << R << "," << C;
      }
  }
}

// Averages that come to black stay filled: a red 1 with a tagged black
// (Round(0.5) = 0), and a tagged black alone.
TEST(OrthoTools, ResizeKeepsBlackCellsFilled) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 4, 1);
  I(o, 0, 0) = 0x00000001;
  I(o, 0, 1) = 0xFF000000;
  I(o, 0, 3) = 0xFF000000;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  TQsOrtho target;
  target.SetTempDir(dir.Path());
  t.RunResize(2, &target); // columns 0 -> 0, 1 -> 0, 2 -> 1, 3 -> 2
  ASSERT_EQ(t.ErrorCode(), 0);
  ASSERT_EQ(target.Width(), 3);
  EXPECT_EQ(I(target, 0, 0), kLeastFilledWord); // red Round(0.5) = 0
  EXPECT_EQ(I(target, 0, 1), 0u);
  EXPECT_EQ(I(target, 0, 2), kLeastFilledWord); // tagged black alone
  EXPECT_EQ(o.Width(), 4); // with a target the ortho stays
}

// Resize: 101 x 51 by 2 gives 51 x 26 at twice the scale; a stop, a bad
// factor or a scale that rounds to 0 leave the ortho as it was.
TEST(OrthoTools, ResizeSizesAndRefusals) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeBlank(o, dir.Path(), 101, 51);
  I(o, 2, 0) = 0x00111111;
  I(o, 3, 0) = 0x00333333;
  TQsOrthoTools t;
  t.SetOrtho(&o);
  for (double bad : {0.0, -1.0, std::nan(""), 0.004}) {
    t.RunResize(bad, nullptr);
    EXPECT_EQ(t.ErrorCode(), kErrResize) << bad;
    EXPECT_EQ(o.Width(), 101);
  }
  int calls = 0;
  t.SetOnProcChange([&](int32_t) {
    if (++calls == 10)
      t.StopProc();
  });
  t.RunResize(2, nullptr);
  EXPECT_EQ(t.ErrorCode(), kErrToolStopped);
  EXPECT_EQ(o.Width(), 101);
  EXPECT_EQ(o.Scale(), 100);
  t.SetOnProcChange(nullptr);
  t.RunResize(2, nullptr);
  ASSERT_EQ(t.ErrorCode(), 0);
  EXPECT_EQ(o.Width(), 51);
  EXPECT_EQ(o.Height(), 26);
  EXPECT_EQ(o.Scale(), 200);
  EXPECT_EQ(I(o, 1, 0), 0x00111111u); // row 2 -> 1
  EXPECT_EQ(I(o, 2, 0), 0x00333333u); // row 3 -> Round(1.5) = 2
}

// Crop to the rounded range of the region, cut to the raster; the range of
// the ortho follows. An empty region is refused and changes nothing.
TEST(OrthoTools, Crop) {
  cvxtest::TempDir dir;
  struct RCase {
    std::vector<RPointDbl> Vertexes;
    TRect Cells; // expected, in the old raster
    int32_t Code;
  };
  const RCase cases[] = {
      {{{1.4, 1.5}, {4.0, 1.2}, {3.6, 3.5}}, TRect{1, 1, 4, 4}, 0}, // Bottom 3.5 rounds to 4
      {{{2, 1}, {9, 1}, {9, 8}}, TRect{2, 1, 5, 4}, 0},              // reaches past the raster
      {{}, TRect{0, 0, kW - 1, kH - 1}, kErrCrop},
      {{{20, 20}, {30, 20}, {30, 30}}, TRect{0, 0, kW - 1, kH - 1}, kErrCrop}};
  for (const RCase &k : cases) {
    TQsOrtho o;
    MakeFixture(o, dir.Path());
    const TRect old = o.Range();
    TQsOGraphObject region;
    for (const RPointDbl &v : k.Vertexes)
      region.AddVertex(v);
    TQsOrthoTools t;
    RRecorder rec;
    rec.Attach(t);
    t.SetOrtho(&o);
    t.SetRegion(&region);
    t.RunCrop();
    EXPECT_EQ(t.ErrorCode(), k.Code);
    EXPECT_EQ(rec.Reports.back(), std::make_pair(kActCrop, k.Code == 0 ? 1 : 0));
    const TRect &c = k.Cells;
    ASSERT_EQ(o.Width(), c.Right - c.Left + 1);
    ASSERT_EQ(o.Height(), c.Bottom - c.Top + 1);
    if (k.Code == 0) {
      EXPECT_EQ(o.Range().Left, old.Left + c.Left);
      EXPECT_EQ(o.Range().Top, old.Top - c.Top);
      EXPECT_EQ(o.Range().Right, old.Left + c.Right);
      EXPECT_EQ(o.Range().Bottom, old.Top - c.Bottom);
    }
    for (int32_t r = 0; r < o.Height(); ++r)
      for (int32_t x = 0; x < o.Width(); ++x) {
        EXPECT_EQ(I(o, r, x), kWords[c.Top + r][c.Left + x]);
        EXPECT_EQ(Z(o, r, x), Depth(c.Top + r, c.Left + x));
      }
  }
}

// Cut empties the colours inside the region (outline included) and keeps
// every depth; a region reaching past the raster cuts what lies on it.
TEST(OrthoTools, Cut) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  MakeFixture(o, dir.Path());
  TQsOGraphObject region;
  for (RPointDbl v : {RPointDbl{3, -2}, RPointDbl{9, -2}, RPointDbl{9, 2}, RPointDbl{3, 2}})
    region.AddVertex(v);
  TQsOrthoTools t;
  RRecorder rec;
  rec.Attach(t);
  t.SetOrtho(&o);
  t.SetRegion(&region);
  t.RunCut();
  EXPECT_EQ(t.ErrorCode(), 0);
  EXPECT_EQ(rec.Reports, (std::vector<std::pair<int32_t, int32_t>>{{kActCut, 0}, {kActCut, 1}}));
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c) {
      const bool inside = c >= 3 && r <= 2;
      EXPECT_EQ(I(o, r, c), inside ? 0u : kWords[r][c]) << r << "," << c;
      EXPECT_EQ(Z(o, r, c), Depth(r, c));
    }
}

// Pseudo-colouring: (Cb, Cr) walks the chroma square once per 1 / factor
// units of depth; lightness from the cell's grey or given; the tag stays.
TEST(OrthoTools, PseudoColoration) {
  struct RCase {
    double DepthUnits;
    double Factor;
    uint8_t Cb, Cr;
  };
  const RCase cases[] = {{0, 1, 87, 167},   {0.25, 1, 87, 87},   {0.5, 1, 167, 87},  {0.75, 1, 167, 167},
                         {1, 1, 87, 167},   {-0.5, 1, 167, 87},  {0.125, 1, 87, 127}, {0.25, 2, 167, 87},
                         {0.375, 1, 127, 87}};
  cvxtest::TempDir dir;
  for (bool useLightness : {false, true}) {
    TQsOrtho o;
    MakeBlank(o, dir.Path(), std::size(cases), 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
      I(o, 0, int32_t(i)) = 0xFF204060;
      Z(o, 0, int32_t(i)) = int32_t(std::nearbyint(cases[i].DepthUnits * 10000));
    }
    TQsOrthoTools t;
    t.SetOrtho(&o);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const RCase &k = cases[i];
      // One column per factor: run each case's factor over the whole raster
      // and read its own column.
      I(o, 0, int32_t(i)) = 0xFF204060;
      t.RunPseudoColoration(k.Factor, useLightness, 200);
      ASSERT_EQ(t.ErrorCode(), 0);
      const uint8_t y = useLightness ? 200 : RGBToGray(0x60, 0x40, 0x20);
      EXPECT_EQ(I(o, 0, int32_t(i)), YCbCrToColor(y, k.Cb, k.Cr, 0xFF)) << k.DepthUnits << " " << k.Factor;
    }
    for (int32_t c = 0; c < o.Width(); ++c)
      EXPECT_EQ(I(o, 1, c), 0u); // empty cells stay empty
  }
}

// Crop and resize build their raster beside the ortho: when it cannot be
// made (its files would go to a folder that does not exist) the ortho keeps
// every cell, its size and its range.
TEST(OrthoTools, CropAndResizeWithoutRoomLeaveTheOrtho) {
  cvxtest::TempDir dir;
  const std::function<void(TQsOrthoTools &)> runs[] = {[](TQsOrthoTools &t) { t.RunCrop(); },
                                                       [](TQsOrthoTools &t) { t.RunResize(2, nullptr); }};
  for (const auto &run : runs) {
    TQsOrtho o;
    MakeFixture(o, dir.Path());
    const TRect range = o.Range();
    o.SetTempDir(dir / "gone");
    o.SetOnCheckMem([](int32_t, int32_t, bool &aMem) { aMem = false; });
    TQsOGraphObject region;
    for (RPointDbl v : {RPointDbl{1, 1}, RPointDbl{3, 1}, RPointDbl{3, 3}})
      region.AddVertex(v);
    TQsOrthoTools t;
    t.SetOrtho(&o);
    t.SetRegion(&region);
    run(t);
    EXPECT_NE(t.ErrorCode(), 0);
    ASSERT_EQ(o.Width(), kW);
    ASSERT_EQ(o.Height(), kH);
    EXPECT_EQ(o.Range().Left, range.Left);
    EXPECT_EQ(o.Range().Top, range.Top);
    EXPECT_EQ(o.Scale(), 100);
    for (int32_t r = 0; r < kH; ++r)
      for (int32_t c = 0; c < kW; ++c) {
        EXPECT_EQ(I(o, r, c), kWords[r][c]);
        EXPECT_EQ(Z(o, r, c), Depth(r, c));
      }
  }
}
