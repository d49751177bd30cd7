// The ortho exporter's files read back by other programs: ImageMagick and
// tiffinfo for images, ezdxf for the CAD drawing, plain parsing for text.
#include "ortho/QsOErrorTexts.h"
#include "ortho/QsOrthoExporter.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "OrthoToolsFixture.h"
#include "drawing/CadStandIn.h"
#include "drawing/DxfCheck.h"
#include "platform/Jpeg.h"
#include "ortho/QsOLabels.h"
#include "ortho/QsOTypes.h"
#include "support/ExternalTool.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using cvxtest::I;
using cvxtest::Quote;
using cvxtest::Shell;
using cvxtest::Z;

namespace {

// A cell's colour as the exporter's writer should see it: red low.
uint32_t Word(int r, int g, int b, int tag) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(tag) << 24; }

// An ortho of w x h cells at 100 cells a metre whose lower-left cell lies at
// (aLeft, aBottom) cells.
void MakeOrtho(TQsOrtho &o, const fs::path &aDir, int32_t w, int32_t h, int32_t aLeft = 5000, int32_t aBottom = 7000) {
  RQsOrthoHeader hd = cvxtest::ToolHeader(uint32_t(w), uint32_t(h));
  hd.Range = TRect{aLeft, aBottom + h - 1, aLeft + w - 1, aBottom};
  o.SetTempDir(aDir);
  o.CreateOrtho(hd, false);
}

// Smooth colours (JPEG keeps them closely), a tag per row and a hole.
void FillGradient(TQsOrtho &o) {
  for (int32_t r = 0; r < o.Height(); ++r)
    for (int32_t c = 0; c < o.Width(); ++c)
      I(o, r, c) = Word(20 + 3 * c % 200, 30 + 4 * r % 200, 200 - 2 * c % 180, 10 + r % 3);
  for (int32_t r = 4; r < 8; ++r)
    for (int32_t c = 4; c < 10; ++c)
      I(o, r, c) = 0;
}

// Pixels as ImageMagick reads them: aChannels bytes a pixel (3 "rgb", 4 "rgba").
std::string Pixels(const fs::path &aFile, const char *aMap = "rgb") {
  return Shell("convert " + Quote(aFile.string()) + " -depth 8 " + aMap + ":- 2>/dev/null");
}

std::string Identify(const fs::path &aFile) {
  return Shell("identify -format '%m %w %h' " + Quote(aFile.string()) + " 2>/dev/null");
}

struct Rgb {
  int R, G, B;
};
Rgb At(const std::string &aPixels, int32_t aWidth, int32_t r, int32_t c) {
  const size_t i = (size_t(r) * size_t(aWidth) + size_t(c)) * 3;
  return {uint8_t(aPixels[i]), uint8_t(aPixels[i + 1]), uint8_t(aPixels[i + 2])};
}

class OrthoExporter : public ::testing::Test {
protected:
  void Export(const fs::path &aFile) { FExporter.ExportToImage(aFile); }
  cvxtest::TempDir FDir;
  TQsOrtho FOrtho;
  TQsOrthoExporter FExporter;
};

} // namespace

// Each format by its extension, read back by ImageMagick: BMP and TIFF cell
// for cell, JPEG within its loss; empty cells in the background colour.
TEST_F(OrthoExporter, WritesTheFormatItsNameSaysWithTheCellsColours) {
  MakeOrtho(FOrtho, FDir.Path(), 64, 40);
  FillGradient(FOrtho);
  FExporter.SetOrtho(&FOrtho);
  FExporter.SetBackGroundColor(0x336699); // red 0x99, green 0x66, blue 0x33
  struct Case {
    const char *Name, *Magick;
    int Tolerance;
  } cases[] = {{"o.bmp", "BMP3", 0}, {"o.tif", "TIFF", 0}, {"o.TIFF", "TIFF", 0}, {"o.JPG", "JPEG", 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> actions;
    FExporter.SetOnReport([&](int32_t a, int32_t r) { actions.push_back(a * 10 + r); });
    Export(FDir / c.Name);
    ASSERT_EQ(FExporter.ErrorCode(), 0);
    EXPECT_EQ(actions, (std::vector<int>{60, 61}));
    EXPECT_EQ(Identify(FDir / c.Name), std::string(c.Magick) + " 64 40");
    EXPECT_FALSE(fs::exists(FDir / (std::string("~tmp_") + c.Name)));
    const std::string px = Pixels(FDir / c.Name);
    ASSERT_EQ(px.size(), 64u * 40 * 3);
    int worst = 0;
    for (int32_t r = 0; r < 40; ++r)
      for (int32_t col = 0; col < 64; ++col) {
        // JPEG blurs the hole's sharp edge; its cells are compared away from it.
        if (c.Tolerance > 0 && r >= 1 && r < 11 && col >= 1 && col < 13)
          continue;
        const uint32_t w = I(FOrtho, r, col);
        const Rgb want = w ? Rgb{int(w & 255), int(w >> 8 & 255), int(w >> 16 & 255)} : Rgb{0x99, 0x66, 0x33};
        const Rgb got = At(px, 64, r, col);
        worst = std::max({worst, std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
      }
    EXPECT_LE(worst, c.Tolerance);
  }
  // The images are opaque: a fourth byte would carry the cell's tag, which
  // viewers read as alpha. BMP rows are 24-bit, padded to 4 bytes; TIFF has
  // 3 samples; flattened on white, each reads as it is.
  const std::string tiffInfo = Shell("tiffinfo " + Quote((FDir / "o.tif").string()) + " 2>&1");
  EXPECT_NE(tiffInfo.find("Samples/Pixel: 3"), std::string::npos) << tiffInfo;
  EXPECT_EQ(tiffInfo.find("Extra Samples"), std::string::npos) << tiffInfo;
  const std::string bmp = cvxtest::ReadFileBytes(FDir / "o.bmp");
  ASSERT_EQ(bmp.size(), 54u + 40 * 192);
  EXPECT_EQ(uint8_t(bmp[28]), 24);
  for (const char *name : {"o.bmp", "o.tif"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Shell("identify -format '%A' " + Quote((FDir / name).string()) + " 2>/dev/null").rfind("True", 0),
              std::string::npos);
    EXPECT_EQ(Shell("convert " + Quote((FDir / name).string()) + " -background white -flatten -depth 8 rgb:- "
                    "2>/dev/null"),
              Pixels(FDir / name));
  }
  // An odd width pads each BMP row.
  TQsOrtho odd;
  MakeOrtho(odd, FDir.Path(), 5, 3);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t col = 0; col < 5; ++col)
      I(odd, r, col) = r == 1 && col == 2 ? 0 : Word(40 * col, 90 * r, 255 - 30 * col, 10);
  FExporter.SetOrtho(&odd);
  FExporter.SetOnReport(nullptr);
  Export(FDir / "odd.bmp");
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(FDir / "odd.bmp").size(), 54u + 3 * 16);
  const std::string oddPx = Pixels(FDir / "odd.bmp");
  ASSERT_EQ(oddPx.size(), 5u * 3 * 3);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t col = 0; col < 5; ++col) {
      const uint32_t w = I(odd, r, col);
      const Rgb want = w ? Rgb{int(w & 255), int(w >> 8 & 255), int(w >> 16 & 255)} : Rgb{0x99, 0x66, 0x33};
      const Rgb got = At(oddPx, 5, r, col);
      EXPECT_EQ(got.R * 65536 + got.G * 256 + got.B, want.R * 65536 + want.G * 256 + want.B) << r << "," << col;
    }
}

// Grid lines fall on the multiples of the step, the labels beside them; a
// step with no multiple inside the ortho draws nothing.
TEST_F(OrthoExporter, GridLinesAtTheMultiplesOfTheStepWithLabels) {
  // Columns 50.30 .. 53.29 m, rows 70.40 .. 72.39 m (row 0 at the top).
  constexpr int32_t W = 300, H = 200;
  MakeOrtho(FOrtho, FDir.Path(), W, H, 5030, 7040);
  FExporter.SetOrtho(&FOrtho);
  FExporter.SetGridSave(true);
  FExporter.SetGridColor(0x00FF00);
  FExporter.SetBackGroundColor(0);
  struct Case {
    double Step;
    int32_t Weight;
    bool Labels;
    std::vector<int32_t> Cols, Rows;
  } cases[] = {
      {1.0, 1, true, {70, 170, 270}, {139, 39}}, // x = 51 m at column 70; y = 71 m is 60 rows above the bottom
      {1.0, 3, false, {69, 70, 71, 169, 170, 171, 269, 270, 271}, {38, 39, 40, 138, 139, 140}},
      {0.5, 1, false, {20, 70, 120, 170, 220, 270}, {189, 139, 89, 39}},
      {10.0, 1, true, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Step);
    FExporter.SetGridStep(c.Step);
    FExporter.SetGridWeight(c.Weight);
    FExporter.SetGridLabelSave(c.Labels);
    Export(FDir / "g.bmp");
    ASSERT_EQ(FExporter.ErrorCode(), 0);
    const std::string px = Pixels(FDir / "g.bmp");
    ASSERT_EQ(px.size(), size_t(W) * H * 3);
    auto grid = [&](int32_t r, int32_t col) {
      const Rgb p = At(px, W, r, col);
      return p.R == 0 && p.G == 255 && p.B == 0;
    };
    // Whole columns and rows are lines exactly where expected; the middle
    // band of rows/columns (away from labels) shows no other line.
    std::vector<int32_t> fullCols, fullRows;
    for (int32_t col = 0; col < W; ++col) {
      bool all = true;
      for (int32_t r = 0; r < H && all; ++r)
        all = grid(r, col);
      if (all)
        fullCols.push_back(col);
    }
    for (int32_t r = 0; r < H; ++r) {
      bool all = true;
      for (int32_t col = 0; col < W && all; ++col)
        all = grid(r, col);
      if (all)
        fullRows.push_back(r);
    }
    std::vector<int32_t> wantRows = c.Rows;
    std::sort(wantRows.begin(), wantRows.end());
    EXPECT_EQ(fullCols, c.Cols);
    EXPECT_EQ(fullRows, wantRows);
    if (c.Cols.empty())
      continue;
    // The label of the line at column 70 (x = 51 m) in the top-left of
    // its right side, the same at the bottom; the label of row 139 (y = 71 m)
    // at the left and at the right edge.
    auto labelPixels = [&](int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
      int n = 0;
      for (int32_t r = r0; r < r1; ++r)
        for (int32_t col = c0; col < c1; ++col)
          n += grid(r, col) && std::find(fullCols.begin(), fullCols.end(), col) == fullCols.end() &&
               std::find(fullRows.begin(), fullRows.end(), r) == fullRows.end();
      return n;
    };
    const TGreyImage label = RenderLabel("51.000", 10);
    const int32_t lw = label.Width, lh = label.Height;
    if (c.Labels) {
      // Pixel for pixel the label's text at its place.
      for (int32_t y = 0; y < lh; ++y)
        for (int32_t x = 0; x < lw; ++x)
          ASSERT_EQ(grid(5 + y, 75 + x), label.At(x, y) != 0) << x << "," << y;
      EXPECT_GT(labelPixels(H - 5 - lh, H - 5, 75, 75 + lw), 20);
      EXPECT_GT(labelPixels(140, 140 + lh, 5, 5 + RenderLabel("71.000", 10).Width), 20);
      EXPECT_GT(labelPixels(140, 140 + lh, W - 5 - RenderLabel("71.000", 10).Width, W - 5), 20);
    } else {
      EXPECT_EQ(labelPixels(0, H, 0, W), 0);
    }
  }
}

// Labels carry the value in drawing units with 3 decimals.
TEST_F(OrthoExporter, LabelsInDrawingUnits) {
  constexpr int32_t W = 400, H = 60;
  MakeOrtho(FOrtho, FDir.Path(), W, H, 5030, 7040);
  FExporter.SetOrtho(&FOrtho);
  FExporter.SetGridSave(true);
  FExporter.SetGridLabelSave(true);
  FExporter.SetGridColor(0xFFFFFF);
  FExporter.SetGridStep(2.0); // one line: 52 m at column 170
  FExporter.SetUnitsFactor(1000);
  FExporter.SetGridFontSize(16);
  Export(FDir / "mm.tif");
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  const std::string px = Pixels(FDir / "mm.tif");
  ASSERT_EQ(px.size(), size_t(W) * H * 3);
  const TGreyImage label = RenderLabel("52000.000", 16);
  ASSERT_LT(175 + label.Width, W);
  for (int32_t y = 0; y < label.Height; ++y)
    for (int32_t x = 0; x < label.Width; ++x)
      ASSERT_EQ(At(px, W, 5 + y, 175 + x).R == 255, label.At(x, y) != 0) << x << "," << y;
}

// The logo sits in the bottom-right corner, white over the image, and takes
// at most a tenth of each side.
TEST_F(OrthoExporter, LogoAtTheBottomRightWithinATenth) {
  constexpr int32_t W = 1000, H = 600;
  MakeOrtho(FOrtho, FDir.Path(), W, H);
  FExporter.SetOrtho(&FOrtho);
  FExporter.SetBackGroundColor(0x000000);
  FExporter.SetPlaceLogo(true);
  Export(FDir / "logo.bmp");
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  const std::string px = Pixels(FDir / "logo.bmp");
  ASSERT_EQ(px.size(), size_t(W) * H * 3);
  int32_t minR = H, minC = W, lit = 0;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const Rgb p = At(px, W, r, c);
      if (p.R == 0 && p.G == 0 && p.B == 0)
        continue;
      EXPECT_TRUE(p.R == p.G && p.G == p.B) << "grey";
      ++lit;
      minR = std::min(minR, r);
      minC = std::min(minC, c);
    }
  EXPECT_GT(lit, 200);
  EXPECT_GE(minC, W - W / 10);
  EXPECT_GE(minR, H - H / 10);
  // Without the logo the image stays black.
  FExporter.SetPlaceLogo(false);
  Export(FDir / "plain.bmp");
  EXPECT_EQ(Pixels(FDir / "plain.bmp"), std::string(size_t(W) * H * 3, '\0'));
}

TEST(OrthoLogo, ReducedByTheLargerFactorToATenth) {
  TGreyImage logo;
  logo.Width = 20;
  logo.Height = 10;
  logo.Pixels.assign(200, 200);
  struct Case {
    int32_t W, H, WantW, WantH;
  } cases[] = {
      {200, 100, 20, 10},   // exactly a tenth: as it is
      {400, 400, 20, 10},   // smaller than a tenth
      {199, 100, 19, 9},    // the width needs it: 20 / 19.9
      {400, 50, 10, 5},     // the height needs a factor 2
      {5, 5, 0, 0},         // no room
  };
  for (const Case &c : cases) {
    const TGreyImage s = ScaleLogo(logo, c.W, c.H);
    EXPECT_EQ(s.Width, c.WantW) << c.W << "x" << c.H;
    EXPECT_EQ(s.Height, c.WantH) << c.W << "x" << c.H;
    EXPECT_LE(int64_t(s.Width) * 10, c.W);
    EXPECT_LE(int64_t(s.Height) * 10, c.H);
    for (uint8_t v : s.Pixels)
      EXPECT_EQ(v, 200); // an even grey stays that grey
  }
  const TGreyImage own = MakeProgramLogo();
  EXPECT_GT(own.Width, own.Height);
  EXPECT_EQ(own.Pixels.size(), size_t(own.Width) * own.Height);
}

// Sizes every format can take are written in that format; a JPEG side
// beyond libjpeg's limit is refused with its own code and no file.
TEST_F(OrthoExporter, JpegSideLimit) {
  EXPECT_TRUE(TQsOrthoExporter::CanSaveJPEG(65500, 1));
  EXPECT_FALSE(TQsOrthoExporter::CanSaveJPEG(65501, 1));
  EXPECT_FALSE(TQsOrthoExporter::CanSaveJPEG(1, 65501));
  // Long sides stay JPEG under a ".jpg" name up to libjpeg's own limit.
  for (int32_t w : {16000, 65500, 65501}) {
    MakeOrtho(FOrtho, FDir.Path(), w, 2);
    FExporter.SetOrtho(&FOrtho);
    const fs::path file = FDir / ("wide" + std::to_string(w) + ".jpg");
    Export(file);
    if (w <= 65500) {
      // ImageMagick's policy refuses sides this long; libjpeg reads them.
      EXPECT_EQ(FExporter.ErrorCode(), 0);
      int32_t gotW = 0, gotH = 0;
      std::vector<uint8_t> row;
      EXPECT_TRUE(platform::DecodeJpeg(
          file,
          [&](int32_t aw, int32_t ah, platform::TJpegPixels) {
            gotW = aw;
            gotH = ah;
            row.resize(size_t(aw) * 3);
            return true;
          },
          [&](int32_t) { return row.data(); }));
      EXPECT_EQ(gotW, w);
      EXPECT_EQ(gotH, 2);
    } else {
      EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExportTooLarge);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(OrthoErrorText(kErrOrthoExportTooLarge).empty());
    }
    // TIFF takes any side.
    Export(FDir / "wide.tif");
    EXPECT_EQ(FExporter.ErrorCode(), 0);
    const std::string info = Shell("tiffinfo " + Quote((FDir / "wide.tif").string()) + " 2>&1");
    EXPECT_NE(info.find("Image Width: " + std::to_string(w) + " Image Length: 2"), std::string::npos) << info;
  }
}

// A stop, an unknown extension or an ortho without rasters leaves an earlier
// target as it was and no temporary file.
TEST_F(OrthoExporter, StoppedOrRefusedExportKeepsTheEarlierTarget) {
  MakeOrtho(FOrtho, FDir.Path(), 50, 50);
  FillGradient(FOrtho);
  FExporter.SetOrtho(&FOrtho);
  for (const char *name : {"s.bmp", "s.jpg", "s.tif"}) {
    SCOPED_TRACE(name);
    cvxtest::WriteFileBytes(FDir / name, "earlier");
    FExporter.SetOnProcChange([&](int32_t p) {
      if (p >= 50)
        FExporter.StopProc();
    });
    Export(FDir / name);
    EXPECT_EQ(FExporter.ErrorCode(), 1);
    EXPECT_EQ(cvxtest::ReadFileBytes(FDir / name), "earlier");
    EXPECT_FALSE(fs::exists(FDir / (std::string("~tmp_") + name)));
  }
  FExporter.SetOnProcChange(nullptr);
  Export(FDir / "s.png");
  EXPECT_EQ(FExporter.ErrorCode(), 1701);
  EXPECT_FALSE(fs::exists(FDir / "s.png"));
  TQsOrtho empty;
  FExporter.SetOrtho(&empty);
  Export(FDir / "s.bmp");
  EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExport);
  EXPECT_EQ(cvxtest::ReadFileBytes(FDir / "s.bmp"), "earlier");
  EXPECT_EQ(fs::directory_iterator(FDir.Path()) != fs::directory_iterator(), true);
  for (auto &e : fs::directory_iterator(FDir.Path())) {
    EXPECT_NE(e.path().filename().string().rfind("~tmp_", 0), 0u) << e.path();
    EXPECT_FALSE(platform::IsSiblingTempName(e.path().filename().string())) << e.path();
  }
}

namespace {

std::vector<std::vector<std::string>> ReadTextGrid(const fs::path &aFile, std::vector<std::string> *aLines = nullptr) {
  std::istringstream in(cvxtest::ReadFileBytes(aFile));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (aLines)
      aLines->push_back(line);
    std::istringstream ls(line);
    std::vector<std::string> v;
    std::string t;
    while (ls >> t)
      v.push_back(t);
    rows.push_back(v);
  }
  return rows;
}

int CountOpenFiles() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d))
      ++n;
    closedir(d);
  }
  return n;
}

} // namespace

// Depths in metres: the fixture's orthos hold 10,000 depth codes a metre
// (100 cells a metre, a hundredth of a cell a code).
TEST_F(OrthoExporter, TextGridInMetres) {
  MakeOrtho(FOrtho, FDir.Path(), 4, 3);
  const int32_t depths[3][4] = {{0, 12345, -20000, 7}, {1, 0, 0, 0}, {999999, -1, 10000, 5}};
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      Z(FOrtho, r, c) = depths[r][c];
      I(FOrtho, r, c) = (r == 1 && c > 0) ? 0 : Word(9, 9, 9, 10);
    }
  FExporter.SetOrtho(&FOrtho);
  std::vector<int> actions;
  FExporter.SetOnReport([&](int32_t a, int32_t r) { actions.push_back(a * 10 + r); });
  cvxtest::WriteFileBytes(FDir / "h.txt", "earlier");
  FExporter.ExportToText(FDir / "h.txt");
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  EXPECT_EQ(actions, (std::vector<int>{50, 51}));
  std::vector<std::string> lines;
  const auto rows = ReadTextGrid(FDir / "h.txt", &lines);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(lines[0], "0.0000 1.2345 -2.0000 0.0007 ");
  EXPECT_EQ(lines[1], "0.0001 -9999 -9999 -9999 ");
  for (int32_t c = 0; c < 4; ++c)
    EXPECT_NEAR(std::stod(rows[2][size_t(c)]), depths[2][c] / 10000.0, 5e-5);
  EXPECT_FALSE(fs::exists(FDir / "h.~tmp"));
  // The metre agrees with the ortho's own conversion of a depth.
  const double viaGeo = std::abs(FOrtho.OrthoToGeo(0, 12345, 0).Y - FOrtho.OrthoToGeo(0, 0, 0).Y);
  EXPECT_NEAR(viaGeo, 1.2345, 1e-9);

  // An ortho with no filled cell.
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c)
      I(FOrtho, r, c) = 0;
  FExporter.ExportToText(FDir / "none.txt");
  for (const auto &row : ReadTextGrid(FDir / "none.txt"))
    EXPECT_EQ(row, std::vector<std::string>(4, "-9999"));
}

// The default grid (1 m, labels) on a 0.5 m ortho would put a line on
// every second pixel. Lines thin out with their labels: every line is
// labelled, on round values clear of each other (50 m, which the widest
// label needs, both ways), none running into another or off the image,
// and the line at 0 reads "0.000".
TEST_F(OrthoExporter, DenseGridIsThinnedAndLabelsStandClear) {
  // 0.5 m cells, x from -150 m, y from -100 m: 0 lies inside both ranges.
  constexpr int32_t W = 800, H = 600;
  RQsOrthoHeader hd = cvxtest::ToolHeader(W, H);
  hd.Scale = 5000;
  hd.Range = TRect{-300, -200 + H - 1, -300 + W - 1, -200};
  FOrtho.SetTempDir(FDir.Path());
  FOrtho.CreateOrtho(hd, false);
  FillGradient(FOrtho);
  FExporter.SetOrtho(&FOrtho);
  FExporter.SetGridSave(true);
  FExporter.SetGridStep(1.0);
  FExporter.SetGridWeight(1);
  FExporter.SetGridLabelSave(true);
  FExporter.SetGridColor(0x00FF00);
  Export(FDir / "dense.bmp");
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  EXPECT_DOUBLE_EQ(FExporter.GridDrawnStep(), 50.0);
  EXPECT_DOUBLE_EQ(FExporter.GridLabelStepX(), 50.0);
  EXPECT_DOUBLE_EQ(FExporter.GridLabelStepY(), 50.0);
  const std::string px = Pixels(FDir / "dense.bmp");
  ASSERT_EQ(px.size(), size_t(W) * H * 3);
  auto grid = [&](int32_t r, int32_t col) {
    const Rgb p = At(px, W, r, col);
    return p.R == 0 && p.G == 255 && p.B == 0;
  };
  int64_t gridPixels = 0;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t col = 0; col < W; ++col)
      gridPixels += grid(r, col);
  EXPECT_LT(gridPixels, int64_t(W) * H / 4);
  // Full-height lines every 100 columns; x = 0 m at column 300.
  std::vector<int32_t> cols;
  for (int32_t col = 0; col < W; ++col) {
    bool all = true;
    for (int32_t r = 0; r < H && all; ++r)
      all = grid(r, col);
    if (all)
      cols.push_back(col);
  }
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols.front(), 0);
  for (size_t i = 1; i < cols.size(); ++i)
    EXPECT_EQ(cols[i] - cols[i - 1], 100);
  // Full-width lines every 100 rows; y = 0 m at row 399.
  std::vector<int32_t> rows;
  auto fullRow = [&](int32_t r) {
    for (int32_t col = 0; col < W; ++col)
      if (!grid(r, col))
        return false;
    return true;
  };
  for (int32_t r = 0; r < H; ++r)
    if (fullRow(r))
      rows.push_back(r);
  EXPECT_EQ(rows, (std::vector<int32_t>{99, 199, 299, 399, 499, 599}));
  // Each label stands clear, exactly as drawn alone: "0.000" at the line
  // of x = 0 (top and bottom) and of y = 0 (left), "-150.000" at the first
  // column, "50.000" at y = 50 m (row 299).
  struct RLabel {
    const char *Text;
    int32_t X, Y; // top-left; Y < 0 counts from the bottom
  } labels[] = {{"0.000", 305, 5}, {"0.000", 305, -5}, {"-150.000", 5, 5}, {"0.000", 5, 399}, {"50.000", 5, 299}};
  for (const RLabel &l : labels) {
    SCOPED_TRACE(testing::Message() << l.Text << " at " << l.X << "," << l.Y);
    const TGreyImage img = RenderLabel(l.Text, FExporter.GridFontSize());
    ASSERT_FALSE(img.Empty());
    const int32_t y0 = l.Y >= 0 ? l.Y : H + l.Y - img.Height;
    int32_t differ = 0;
    for (int32_t y = 0; y < img.Height; ++y)
      for (int32_t x = 0; x < img.Width; ++x) {
        const int32_t col = l.X + x, row = y0 + y;
        if (std::find(cols.begin(), cols.end(), col) != cols.end() || fullRow(row))
          continue;
        differ += grid(row, col) != (img.At(x, y) != 0);
      }
    EXPECT_EQ(differ, 0);
  }
}

// A plan view's depth is -Z: its text grid gives heights, so a point
// 10.48 m high reads 10.4800; other views keep the depth (above).
TEST_F(OrthoExporter, TextGridOfAPlanViewHoldsHeights) {
  MakeOrtho(FOrtho, FDir.Path(), 3, 2);
  RQsOrthoHeader hd = FOrtho.Info();
  hd.Matrix = TQsViewerTransformMatrix{{1, 0, 0, 0, 0, -1, 0, 1, 0}};
  FOrtho.CreateOrtho(hd, false);
  const int32_t depths[2][3] = {{-104800, 0, 16000}, {-3, 2, 999999}};
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      Z(FOrtho, r, c) = depths[r][c];
      I(FOrtho, r, c) = Word(9, 9, 9, 10);
    }
  FExporter.SetOrtho(&FOrtho);
  FExporter.ExportToText(FDir / "plan.txt");
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  std::vector<std::string> lines;
  ReadTextGrid(FDir / "plan.txt", &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "10.4800 0.0000 -1.6000 ");
  EXPECT_EQ(lines[1], "0.0003 -0.0002 -99.9999 ");
  // The height is the cell's world Z, as the ortho converts it.
  EXPECT_NEAR(FOrtho.OrthoToGeo(0, -104800, 0).Z, 10.48, 1e-9);
}

// A text export that fails part-way closes its file, removes its temporary
// file, keeps the earlier target and says so.
TEST_F(OrthoExporter, FailedTextExportLeavesNoFileOpenAndNoTemporaryFile) {
  MakeOrtho(FOrtho, FDir.Path(), 400, 400);
  FillGradient(FOrtho);
  FExporter.SetOrtho(&FOrtho);
  cvxtest::WriteFileBytes(FDir / "big.txt", "earlier");
  const int before = CountOpenFiles();
  // The disk takes 64 KiB and no more.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  FExporter.ExportToText(FDir / "big.txt");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExport);
  EXPECT_EQ(CountOpenFiles(), before);
  EXPECT_FALSE(fs::exists(FDir / "big.~tmp"));
  EXPECT_EQ(cvxtest::ReadFileBytes(FDir / "big.txt"), "earlier");

  // A target that cannot take the finished file is reported too.
  fs::create_directories(FDir / "taken.txt" / "inside");
  FExporter.ExportToText(FDir / "taken.txt");
  EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExport);
  EXPECT_FALSE(fs::exists(FDir / "taken.~tmp"));
  // And a folder that does not exist.
  FExporter.ExportToText(FDir / "no such folder" / "x.txt");
  EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExport);
  EXPECT_EQ(CountOpenFiles(), before);
}

namespace {

class OrthoExporterCad : public OrthoExporter {
protected:
  void SetUp() override {
    cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
    FScript = (FDir / "mycad").string();
    cvxtest::WriteFileBytes(FScript, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.got\"\n");
    chmod(FScript.c_str(), 0755);
    cad::SetCadStandInSettings({(FDir / "CAD").string(), FScript, {}});
  }
  void TearDown() override {
    cad::WaitForCadPrograms();
    cad::SetCadServer(nullptr);
    cad::SetCadStandInSettings({});
    cad::SetOnCadDrawingKept(nullptr);
  }
  // The image of a 201 x 101 ortho whose lower-left cell is at
  // (123.45 m, 678.9 m), 100 cells a metre.
  fs::path WriteImage() {
    MakeOrtho(FOrtho, FDir.Path(), 201, 101, 12345, 67890);
    FillGradient(FOrtho);
    FExporter.SetOrtho(&FOrtho);
    const fs::path image = FDir / "work" / "ortho.jpg";
    fs::create_directories(image.parent_path());
    Export(image);
    EXPECT_EQ(FExporter.ErrorCode(), 0);
    return image;
  }
  std::string FScript;
};

} // namespace

// The raster lands in the drawing with the outer corner of the ortho's
// lower-left cell, 201 x 101 cells wide and high, in drawing units; ezdxf
// reads it back.
TEST_F(OrthoExporterCad, RasterPlacedAtTheOrthosPositionAndSize) {
  const fs::path image = WriteImage();
  std::vector<int32_t> starts;
  FExporter.SetOnProcStart([&](int32_t c) { starts.push_back(c); });
  for (int32_t units : {1, 1000}) {
    SCOPED_TRACE(units);
    FExporter.SetUnitsFactor(units);
    FExporter.ExportToAutoCAD(image);
    ASSERT_EQ(FExporter.ErrorCode(), 0);
  }
  EXPECT_EQ(starts, (std::vector<int32_t>{kProcExportAcad, kProcExportAcad}));
  cad::WaitForCadPrograms();
  const std::string drawing = cvxtest::ReadFileBytes(FScript + ".got");
  ASSERT_FALSE(drawing.empty());
  const dxfcheck::TResult r = dxfcheck::Read(drawing);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  ASSERT_EQ(r.Count("IMAGE"), 2) << r.Raw;
  double factor = 1;
  for (const auto &e : r.Entities) {
    if (e.Type != "IMAGE")
      continue;
    EXPECT_NEAR(e.Num(2), factor * 123.445, 1e-6 * factor);
    EXPECT_NEAR(e.Num(3), factor * 678.895, 1e-6 * factor);
    EXPECT_NEAR(e.Num(4), factor * 2.01, 1e-6 * factor);
    EXPECT_NEAR(e.Num(5), factor * 1.01, 1e-6 * factor);
    EXPECT_EQ(e.Fields.at(6), "201");
    EXPECT_EQ(e.Fields.at(7), "101");
    EXPECT_EQ(fs::path(e.Fields.at(8)), image);
    factor = 1000;
  }
}

// A picture covers its cells to their outer edges: a room 10 m across in
// cells of 0.1 m measures 10 m in the drawing, a single cell its true size,
// and a one-row ortho is placed like any other. Read back by ezdxf: the
// insertion point, the size along u and v, and the pixel count.
TEST_F(OrthoExporterCad, RasterCoversItsCellsToTheirOuterEdges) {
  struct Case {
    const char *Name;
    uint32_t W, H;
    int32_t Left, Bottom; // cells of 0.1 m from the world origin
    double X, Y, Width, Height;
  } cases[] = {
      {"room", 100, 80, 4123001, 57123001, 412300.05, 5712300.05, 10.0, 8.0},
      {"one cell", 1, 1, 4123001, 57123001, 412300.05, 5712300.05, 0.1, 0.1},
      {"one row", 50, 1, -20, 7, -2.05, 0.65, 5.0, 0.1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    RQsOrthoHeader hd = cvxtest::ToolHeader(c.W, c.H);
    hd.Scale = 1000; // 0.1 m at 10000 steps a metre
    hd.Range = TRect{c.Left, c.Bottom + int32_t(c.H) - 1, c.Left + int32_t(c.W) - 1, c.Bottom};
    TQsOrtho o;
    o.SetTempDir(FDir.Path());
    o.CreateOrtho(hd, false);
    for (int32_t r = 0; r < o.Height(); ++r)
      for (int32_t k = 0; k < o.Width(); ++k)
        I(o, r, k) = Word(40 + k % 200, 90, 160, 10);
    FExporter.SetOrtho(&o);
    const int index = int(&c - cases);
    const fs::path image = FDir / ("image" + std::to_string(index) + ".tif");
    Export(image);
    ASSERT_EQ(FExporter.ErrorCode(), 0);
    fs::remove(FScript + ".got");
    FExporter.ExportToAutoCAD(image);
    ASSERT_EQ(FExporter.ErrorCode(), 0) << FExporter.AcadFailure();
    cad::WaitForCadPrograms();
    const dxfcheck::TResult dxf = dxfcheck::Read(cvxtest::ReadFileBytes(FScript + ".got"));
    ASSERT_TRUE(dxf.Read) << dxf.Raw;
    EXPECT_EQ(dxf.Errors, 0) << dxf.Raw;
    // One drawing takes the images in turn: this one is its last.
    ASSERT_EQ(dxf.Count("IMAGE"), index + 1) << dxf.Raw;
    for (const auto &e : dxf.Entities)
      if (e.Type == "IMAGE" && fs::path(e.Fields.at(8)) == image) {
        EXPECT_NEAR(e.Num(2), c.X, 1e-6);
        EXPECT_NEAR(e.Num(3), c.Y, 1e-6);
        EXPECT_NEAR(e.Num(4), c.Width, 1e-9);
        EXPECT_NEAR(e.Num(5), c.Height, 1e-9);
        EXPECT_EQ(e.Fields.at(6), std::to_string(c.W));
        EXPECT_EQ(e.Fields.at(7), std::to_string(c.H));
      }
    FExporter.SetOrtho(nullptr);
  }
}

// A drawing export that fails (the image cannot be read) places nothing
// and announces no kept drawing; a sound one beside it is announced.
TEST_F(OrthoExporterCad, AFailedExportAnnouncesNoEmptyDrawing) {
  const fs::path image = WriteImage();
  const fs::path kept = FDir / "Kept drawings";
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), kept.string()});
  cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
  std::vector<std::string> reported;
  cad::SetOnCadDrawingKept([&](const std::string &f) { reported.push_back(f); });
  FExporter.ExportToAutoCAD(FDir / "gone.jpg");
  EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExportAcad);
  EXPECT_TRUE(reported.empty()) << reported.front();
  FExporter.ExportToAutoCAD(image);
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(dxfcheck::Read(fs::path(reported[0])).Count("IMAGE"), 1);
}

// Without a CAD program the exporter says so (2101); with a folder for kept
// drawings the image goes beside the kept drawing it is placed in.
TEST_F(OrthoExporterCad, NoCadProgramIsReportedAndKeptDrawingsGetTheirImage) {
  const fs::path image = WriteImage();
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), {}});
  std::vector<int32_t> errors;
  FExporter.SetOnError([&](int32_t c) { errors.push_back(c); });
  FExporter.ExportToAutoCAD(image);
  EXPECT_EQ(FExporter.ErrorCode(), 2101);
  EXPECT_EQ(errors.back(), 2101);

  const fs::path kept = FDir / "Kept drawings";
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), kept.string()});
  cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
  std::vector<std::string> reported;
  cad::SetOnCadDrawingKept([&](const std::string &f) { reported.push_back(f); });
  FExporter.ExportToAutoCAD(image);
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  const std::string first = cvxtest::ReadFileBytes(image);
  // A second ortho written under the same name into the same drawing.
  FExporter.SetBackGroundColor(0xFFFFFF);
  Export(image);
  FExporter.ExportToAutoCAD(image);
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  ASSERT_FALSE(reported.empty());
  const fs::path dxf(reported.back());
  EXPECT_EQ(dxf.parent_path().parent_path(), kept);
  const dxfcheck::TResult r = dxfcheck::Read(dxf);
  ASSERT_EQ(r.Count("IMAGE"), 2) << r.Raw;
  std::vector<std::string> contents;
  for (const auto &e : r.Entities)
    if (e.Type == "IMAGE") {
      std::string name = e.Fields.at(8);
      for (size_t at; (at = name.find("%20")) != std::string::npos;)
        name.replace(at, 3, " ");
      // Named without a folder: the image lies beside the kept drawing.
      EXPECT_TRUE(fs::path(name).parent_path().empty()) << name;
      contents.push_back(cvxtest::ReadFileBytes(dxf.parent_path() / name));
    }
  EXPECT_EQ(contents, (std::vector<std::string>{first, cvxtest::ReadFileBytes(image)}));
  EXPECT_NE(contents[0], contents[1]);
}

// A kept drawing on a disk that fills while the image is copied beside it:
// the export fails with 31104 and leaves the drawing folder as it was, with
// no cut-off image under the final name nor a temporary one. Once there is
// room again the image goes there whole.
TEST_F(OrthoExporterCad, AFullDiskLeavesTheKeptDrawingAsItWas) {
  const fs::path image = WriteImage();
  const auto size = fs::file_size(image);
  ASSERT_GT(size, 2u * 1024u);
  const fs::path kept = FDir / "Kept drawings";
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), kept.string()});
  std::vector<std::string> reported;
  cad::SetOnCadDrawingKept([&](const std::string &f) { reported.push_back(f); });
  // A drawing with one image in it already.
  FExporter.ExportToAutoCAD(image);
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  ASSERT_EQ(reported.size(), 1u);
  const fs::path dxf(reported.back());
  auto folder = [&] {
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto &e : fs::directory_iterator(dxf.parent_path()))
      files.emplace_back(e.path().filename().string(), e.file_size());
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = folder();
  const std::string drawing = cvxtest::ReadFileBytes(dxf);
  for (const uintmax_t room : {uintmax_t(0), size / 3, size * 2 / 3, size - 1}) {
    SCOPED_TRACE(room);
    {
      cvxtest::FileSizeLimit full(room);
      ASSERT_TRUE(full.Ok());
      FExporter.ExportToAutoCAD(image);
    }
    EXPECT_EQ(FExporter.ErrorCode(), kErrOrthoExportAcad);
    EXPECT_NE(FExporter.AcadFailure().find("cannot be kept beside the drawing"), std::string::npos)
        << FExporter.AcadFailure();
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(cvxtest::ReadFileBytes(dxf), drawing);
  }
  FExporter.ExportToAutoCAD(image);
  ASSERT_EQ(FExporter.ErrorCode(), 0);
  const dxfcheck::TResult r = dxfcheck::Read(dxf);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  ASSERT_EQ(r.Count("IMAGE"), 2) << r.Raw;
  for (const auto &e : r.Entities)
    if (e.Type == "IMAGE") {
      EXPECT_EQ(fs::file_size(dxf.parent_path() / e.Fields.at(8)), size) << e.Fields.at(8);
      EXPECT_NEAR(e.Num(4), 2.01, 1e-6);
    }
}

// The facade owns the exporter and passes on its events: errors to the log
// and OnError, process starts and progress unchanged.
TEST(OrthoFacadeExporter, EventsReachTheFacade) {
  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface facade(&settings);
  std::vector<int32_t> errors, starts;
  int32_t lastProgress = -1;
  facade.SetOnError([&](int32_t c) { errors.push_back(c); });
  facade.SetOnProcStart([&](int32_t c) { starts.push_back(c); });
  facade.SetOnProcChange([&](int32_t p) { lastProgress = p; });
  TQsOrtho o;
  MakeOrtho(o, dir.Path(), 10, 10);
  TQsOrthoExporter &ex = facade.OrthoExporter();
  ex.SetOrtho(&o);
  ex.ExportToImage(dir / "a.bmp");
  EXPECT_EQ(ex.ErrorCode(), 0);
  EXPECT_EQ(starts, (std::vector<int32_t>{kProcExportImage, kProcExportWrite}));
  EXPECT_EQ(lastProgress, 100);
  ex.ExportToImage(dir / "a.gif");
  EXPECT_EQ(errors, (std::vector<int32_t>{1701}));
  EXPECT_EQ(facade.ErrorCode(), 1701);
  const std::string log = cvxtest::ReadFileBytes(facade.Reporter().FileName());
  EXPECT_NE(log.find("Export Ortho (IMG)"), std::string::npos) << log;
}
