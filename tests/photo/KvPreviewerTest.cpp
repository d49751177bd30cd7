#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <vector>

#include "photo/KvPreviewer.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::TempDir;
using Pixel = std::function<void(int x, int y, uint8_t *bgr)>;

// Writes a 24-bit bottom-up BMP byte by byte, without the program's raster code.
std::string WriteBmp(const std::filesystem::path &aName, int aW, int aH, const Pixel &aPixel) {
  const int line = (aW * 3 + 3) / 4 * 4;
  const uint32_t image = uint32_t(line) * uint32_t(aH), size = 54 + image;
  std::vector<uint8_t> f(size, 0);
  auto put32 = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      f[o + i] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(aW));
  put32(22, uint32_t(aH));
  f[26] = 1;
  f[28] = 24;
  put32(34, image);
  for (int y = 0; y < aH; ++y)
    for (int x = 0; x < aW; ++x)
      aPixel(x, y, &f[54 + size_t(aH - 1 - y) * line + size_t(x) * 3]);
  std::ofstream(aName, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
  return aName.string();
}

uint8_t Value(int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 71) % 251); }

} // namespace

// An 8 x 6 photograph reduced by exactly one half: every preview cell is the
// mean of a 2 x 2 block of the photograph turned first and reduced after.
TEST(KvPreviewer, HalvesTheTurnedPhotographForEveryAngle) {
  TempDir dir;
  const int W = 8, H = 6;
  const std::string name = WriteBmp(dir / "p.bmp", W, H, [](int x, int y, uint8_t *p) {
    for (int c = 0; c < 3; ++c)
      p[c] = Value(x, y, c);
  });
  for (int angle : {0, 90, 180, 270}) {
    SCOPED_TRACE(angle);
    const bool turned = angle % 180 != 0;
    const int tw = turned ? H : W, th = turned ? W : H;
    // The source pixel shown at (u, v) of the turned photograph.
    auto source = [&](int u, int v, int c) {
      switch (angle) {
      case 90: return Value(v, H - 1 - u, c);
      case 180: return Value(W - 1 - u, H - 1 - v, c);
      case 270: return Value(W - 1 - v, u, c);
      default: return Value(u, v, c);
      }
    };
    TKvPreviewer pv;
    pv.SetFileName(name);
    pv.SetAngle(angle);
    pv.SetPanelSize(tw / 2 + 4, th / 2 + 4);
    pv.CreatePreview();
    ASSERT_EQ(pv.ErrorCode(), 0);
    EXPECT_DOUBLE_EQ(pv.Scale(), 0.5);
    ASSERT_EQ(pv.Preview().Width(), tw / 2);
    ASSERT_EQ(pv.Preview().Height(), th / 2);
    EXPECT_EQ(pv.Image().Left, 2);
    EXPECT_EQ(pv.Image().Top, 2);
    for (int v = 0; v < th / 2; ++v)
      for (int u = 0; u < tw / 2; ++u)
        for (int c = 0; c < 3; ++c) {
          const int sum = source(2 * u, 2 * v, c) + source(2 * u + 1, 2 * v, c) + source(2 * u, 2 * v + 1, c) +
                          source(2 * u + 1, 2 * v + 1, c);
          EXPECT_EQ(pv.Preview().GetScanLine(v)[3 * u + c], uint8_t(std::nearbyint(sum / 4.0)))
              << "cell " << u << "," << v << " channel " << c;
        }
  }
}

// A 4000 x 3000 photograph turned a quarter in a 297 x 201 panel.
TEST(KvPreviewer, FitsATurnedPhotographIntoThePanel) {
  TempDir dir;
  // Top-left block white, the rest black: at 90 degrees it lands top right.
  const std::string name = WriteBmp(dir / "big.bmp", 4000, 3000, [](int x, int y, uint8_t *p) {
    const uint8_t v = (x < 21 && y < 21) ? 255 : 0;
    p[0] = p[1] = p[2] = v;
  });
  TKvPreviewer pv;
  pv.SetFileName(name);
  pv.SetAngle(90);
  pv.SetPanelSize(297, 201);
  pv.CreatePreview();
  ASSERT_EQ(pv.ErrorCode(), 0);
  EXPECT_NEAR(pv.Scale(), 0.04925, 1e-12);
  EXPECT_EQ(pv.Preview().Width(), 148);
  EXPECT_EQ(pv.Preview().Height(), 197);
  EXPECT_EQ(pv.Image().Left, 74);
  EXPECT_EQ(pv.Image().Top, 2);
  EXPECT_EQ(pv.Preview().GetScanLine(0)[3 * 147], 255);
  EXPECT_EQ(pv.Preview().GetScanLine(0)[0], 0);
}

// A photograph smaller than the panel is enlarged: cells no pixel falls into
// stay black.
TEST(KvPreviewer, EnlargesASmallPhotographLeavingGapsBlack) {
  TempDir dir;
  const std::string name = WriteBmp(dir / "s.bmp", 2, 2, [](int, int, uint8_t *p) { p[0] = p[1] = p[2] = 200; });
  TKvPreviewer pv;
  pv.SetFileName(name);
  pv.SetPanelSize(10, 10);
  pv.CreatePreview();
  ASSERT_EQ(pv.ErrorCode(), 0);
  ASSERT_EQ(pv.Preview().Width(), 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(pv.Preview().GetScanLine(y)[3 * x], (x % 3 == 0 && y % 3 == 0) ? 200 : 0) << x << "," << y;
}

// Unloadable files report 12023 (after a 0) and leave the image where it was.
TEST(KvPreviewer, UnloadableFilesKeepThePreviousPlacement) {
  TempDir dir;
  const std::string good = WriteBmp(dir / "g.bmp", 4, 4, [](int, int, uint8_t *p) { p[0] = p[1] = p[2] = 9; });
  std::ofstream(dir / "n.xyz") << "not an image";
  {
    std::ofstream f(dir / "cut.bmp", std::ios::binary);
    std::ifstream in(good, std::ios::binary);
    std::vector<char> b(60);
    in.read(b.data(), 60);
    f.write(b.data(), 60); // header promises 4 rows, file holds one pixel
  }
  for (const char *bad : {"n.xyz", "cut.bmp", "missing.bmp"}) {
    SCOPED_TRACE(bad);
    TKvPreviewer pv;
    std::vector<int> codes;
    pv.SetOnError([&](int32_t c) { codes.push_back(c); });
    pv.SetPanelSize(20, 20);
    pv.SetFileName(good);
    pv.CreatePreview();
    const TKvPreviewPlace before = pv.Image();
    pv.SetFileName((dir / bad).string());
    pv.CreatePreview();
    EXPECT_EQ(pv.ErrorCode(), KV_ERR_PREVIEW_NOT_LOADED);
    EXPECT_EQ(codes, (std::vector<int>{0, 0, KV_ERR_PREVIEW_NOT_LOADED}));
    EXPECT_EQ(pv.Image().Width, before.Width);
    EXPECT_EQ(pv.Image().Left, before.Left);
  }
}
