#pragma once
// The pictures the ortho exporter draws itself, without a GUI toolkit: grid
// labels in a small built-in pixel font, the program's wordmark logo, and
// the logo's reduction to the size of an image.
#include <cstdint>
#include <string>
#include <vector>

// An 8-bit grey picture, one byte a pixel, rows top first without padding.
struct TGreyImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;

  bool Empty() const { return Width <= 0 || Height <= 0; }
  uint8_t At(int32_t aX, int32_t aY) const { return Pixels[size_t(aY) * size_t(Width) + size_t(aX)]; }
};

// Pixels per font pixel for a font size in points on a 96-dpi page (the
// font is 7 pixels high).
int32_t LabelFontScale(int32_t aFontSize);
// aText in the built-in font: 255 where the text is, 0 elsewhere, no margin.
// Characters without a glyph are left blank.
TGreyImage RenderLabel(const std::string &aText, int32_t aFontSize);
// The program's wordmark "Corvanexis", white on black, for the bottom-right
// corner of exported images.
TGreyImage MakeProgramLogo();
// The logo as placed into an image of aWidth x aHeight pixels: unchanged
// when it takes at most a tenth of each side, else reduced by one factor
// (the larger of the two sides' needs) by averaging, to at most a tenth of
// each side. Empty when the image has no room for it.
TGreyImage ScaleLogo(const TGreyImage &aLogo, int32_t aWidth, int32_t aHeight);
