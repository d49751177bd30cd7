/*
 * Converts 8-bit RGB to grey or full-range YCbCr and back. Every result goes through ClampByte, so
 * values past 0..255 saturate rather than wrap. YCbCrToColor feeds the inverse conversion into
 * MakeRGBA.
 */
#include "foundation/vrxGraphics.h"

#include "foundation/vrxRound.h"

namespace {
// Rounds ties to even and clamps to a byte; the inputs are bounded, so the
// value is always finite.
uint8_t ClampByte(double aValue) {
  double r = RoundHalfEven(aValue);
  if (r <= 0.0)
    return 0;
  if (r >= 255.0)
    return 255;
  return static_cast<uint8_t>(r);
}
} // namespace

uint8_t RGBToGray(uint8_t R, uint8_t G, uint8_t B) {
  return ClampByte(0.299 * R + 0.587 * G + 0.114 * B);
}

bool RGBToYCbCr(uint8_t R, uint8_t G, uint8_t B, uint8_t &Y, uint8_t &Cb, uint8_t &Cr) {
  Y = ClampByte(0.299 * R + 0.587 * G + 0.114 * B);
  Cb = ClampByte(-0.1687 * R - 0.3313 * G + 0.5 * B + 127.5);
  Cr = ClampByte(0.5 * R - 0.4187 * G - 0.0813 * B + 127.5);
  return true;
}

bool YCbCrToRGB(uint8_t Y, uint8_t Cb, uint8_t Cr, uint8_t &R, uint8_t &G, uint8_t &B) {
  // Chroma is stored offset by 127.5. For example, Cb = Cr = 128 gives cb = cr = 0.5, and Y = 100
  // then yields R = 100.701 → 101, G = 99.47 → 99 and B = 100.886 → 101.
  const double cb = double(Cb) - 127.5;
  const double cr = double(Cr) - 127.5;
  R = ClampByte(Y + 1.402 * cr);
  G = ClampByte(Y - 0.34414 * cb - 0.71414 * cr);
  B = ClampByte(Y + 1.772 * cb);
  return true;
}

uint32_t YCbCrToColor(uint8_t Y, uint8_t Cb, uint8_t Cr, uint8_t A) {
  uint8_t r = 0, g = 0, b = 0;
  YCbCrToRGB(Y, Cb, Cr, r, g, b);
  return MakeRGBA(r, g, b, A);
}
