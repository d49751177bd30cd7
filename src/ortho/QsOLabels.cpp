/*
 * Draws small grey pictures without a GUI toolkit: text in a built-in 5 x 7 bitmap font scaled up
 * by whole pixels, a wordmark logo, and a box-averaged reduction of a logo. RenderLabel and
 * MakeProgramLogo both allocate a zeroed image with Blank and paint glyphs into it through
 * DrawText. LabelFontScale turns a point size into the pixel scale that RenderLabel uses.
 * ScaleLogo works on any grey image and returns it unchanged when it already fits a tenth of each
 * side.
 */
#include "ortho/QsOLabels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/vrxRound.h"

namespace {

constexpr int32_t kGlyphW = 5;
constexpr int32_t kGlyphH = 7;
// One blank column follows each glyph; image widths drop the last character's gap, hence the - 1
// in the width formulas.
constexpr int32_t kAdvance = kGlyphW + 1;

struct TGlyph {
  char Ch;
  std::array<uint8_t, kGlyphH> Rows; // bit 4 is the leftmost pixel
};

// Digits, sign and point for the coordinates, and the letters of the name.
constexpr TGlyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
};

// Linear search; the first glyph with a matching character wins, and a character not in the table
// gives null, which DrawText skips.
const TGlyph *FindGlyph(char aCh) {
  for (const TGlyph &g : kGlyphs)
    if (g.Ch == aCh)
      return &g;
  return nullptr;
}

// Draws aText with font pixels of aScale at (aLeft, aTop) in aValue.
void DrawText(TGreyImage &aImage, const std::string &aText, int32_t aScale, int32_t aLeft, int32_t aTop,
              uint8_t aValue) {
  for (size_t i = 0; i < aText.size(); ++i) {
    const TGlyph *g = FindGlyph(aText[i]);
    if (!g)
      continue;
    // Character i starts i * 6 * aScale pixels right of aLeft, e.g. at scale 2 the third character
    // (i = 2) starts 24 pixels in.
    const int32_t x0 = aLeft + int32_t(i) * kAdvance * aScale;
    for (int32_t gy = 0; gy < kGlyphH; ++gy)
      for (int32_t gx = 0; gx < kGlyphW; ++gx) {
        // Bit 4 (0x10) is column 0, so shifting the mask right by gx tests column gx.
        if (!(g->Rows[size_t(gy)] & (0x10 >> gx)))
          continue;
        // A set font pixel becomes an aScale x aScale square. The caller must size the image so
        // that every square lands inside it, because the rows are indexed directly.
        for (int32_t y = 0; y < aScale; ++y) {
          uint8_t *row = &aImage.Pixels[size_t(aTop + gy * aScale + y) * size_t(aImage.Width)];
          std::fill_n(row + x0 + gx * aScale, aScale, aValue);
        }
      }
  }
}

TGreyImage Blank(int32_t aWidth, int32_t aHeight) {
  TGreyImage img;
  img.Width = aWidth;
  img.Height = aHeight;
  img.Pixels.assign(size_t(aWidth) * size_t(aHeight), 0);
  return img;
}

} // namespace

// e.g. 12 pt: 12 * 96 / 72 = 16 pixels, divided by 7 = 2.29, rounded to 2. The clamp keeps the
// result within 1 .. 64, so 0 pt gives 1.
int32_t LabelFontScale(int32_t aFontSize) {
  // Points to pixels at 96 dpi, spread over the font's 7 rows.
  return std::clamp<int32_t>(Round32(double(aFontSize) * 96.0 / 72.0 / kGlyphH), 1, 64);
}

TGreyImage RenderLabel(const std::string &aText, int32_t aFontSize) {
  if (aText.empty())
    return {};
  const int32_t s = LabelFontScale(aFontSize);
  // e.g. "12.5" at scale 2 gives (4 * 6 - 1) * 2 = 46 by 14 pixels.
  TGreyImage img = Blank((int32_t(aText.size()) * kAdvance - 1) * s, kGlyphH * s);
  DrawText(img, aText, s, 0, 0, 255);
  return img;
}

TGreyImage MakeProgramLogo() {
  constexpr int32_t kScale = 10;
  constexpr int32_t kMargin = 20;
  const std::string name = "Corvanexis";
  // With 10 characters at scale 10: text 590 x 70, image 630 x 130.
  const int32_t textW = (int32_t(name.size()) * kAdvance - 1) * kScale;
  const int32_t textH = kGlyphH * kScale;
  // The name in white over a grey rule, on black (black leaves the image
  // as it is when the logo is blended in).
  TGreyImage img = Blank(textW + 2 * kMargin, textH + 3 * kMargin);
  DrawText(img, name, kScale, kMargin, kMargin, 255);
  // The rule starts half a margin below the text and is half a margin thick, so with these
  // constants it covers rows 100 .. 109, from column 20 across the text's 590 pixels.
  for (int32_t y = kMargin + textH + kMargin / 2; y < kMargin + textH + kMargin; ++y)
    std::fill_n(&img.Pixels[size_t(y) * size_t(img.Width) + kMargin], textW, uint8_t(160));
  return img;
}

TGreyImage ScaleLogo(const TGreyImage &aLogo, int32_t aWidth, int32_t aHeight) {
  if (aLogo.Empty() || aWidth <= 0 || aHeight <= 0)
    return {};
  const int64_t lw = aLogo.Width, lh = aLogo.Height;
  // Fits when ten copies would fit across and down, e.g. a 630 x 130 logo needs an image of at
  // least 6300 x 1300.
  if (lw * 10 <= aWidth && lh * 10 <= aHeight)
    return aLogo;
  // f is the larger reduction of the two sides, e.g. 630 x 130 into 3000 x 2000 gives max(2.1,
  // 0.65) = 2.1 and a 300 x 61 result. The 1e-9 keeps 630 / 2.1 from flooring to 299.
  const double f = std::max(double(lw) * 10.0 / aWidth, double(lh) * 10.0 / aHeight);
  // Rounded down, so the reduced logo never passes a tenth of either side.
  const int32_t tw = int32_t(std::floor(double(lw) / f + 1e-9));
  const int32_t th = int32_t(std::floor(double(lh) / f + 1e-9));
  if (tw < 1 || th < 1)
    return {};
  // Each source pixel adds to the target cell its row and column scale into, so every cell
  // averages a near-equal block. int64 keeps y * th and x * tw from overflowing.
  std::vector<uint32_t> sum(size_t(tw) * size_t(th), 0), count(sum.size(), 0);
  for (int64_t y = 0; y < lh; ++y) {
    const size_t ty = size_t(y * th / lh);
    for (int64_t x = 0; x < lw; ++x) {
      const size_t i = ty * size_t(tw) + size_t(x * tw / lw);
      sum[i] += aLogo.At(int32_t(x), int32_t(y));
      ++count[i];
    }
  }
  TGreyImage img = Blank(tw, th);
  for (size_t i = 0; i < sum.size(); ++i)
    if (count[i] > 0)
      img.Pixels[i] = uint8_t(std::clamp(Round32(double(sum[i]) / count[i]), 0, 255));
  return img;
}
