#pragma once
// Colour helpers: RGBA packing, luminance and the RGB <-> YCbCr conversions
// used when colouring points from photographs. The platform-bitmap helpers
// live on the UI side (foundation/ui/vrxGraphicsUi.h).
#include <cstdint>

// R + G*2^8 + B*2^16 + A*2^24.
constexpr uint32_t MakeRGBA(uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  return uint32_t(R) | (uint32_t(G) << 8) | (uint32_t(B) << 16) | (uint32_t(A) << 24);
}

// A point's colour word whose top byte is 0 holds an intensity of
// 0..kIntensityScale; kColorFactor is that scale per step of an 8-bit grey.
inline constexpr int32_t kIntensityScale = 100000;
inline constexpr double kColorFactor = double(kIntensityScale) / 255.0;

// Luminance 0.299 R + 0.587 G + 0.114 B, rounded ties to even.
uint8_t RGBToGray(uint8_t R, uint8_t G, uint8_t B);

// Full-range YCbCr with the chroma centred on 127.5. Always returns true.
bool RGBToYCbCr(uint8_t R, uint8_t G, uint8_t B, uint8_t &Y, uint8_t &Cb, uint8_t &Cr);

// Inverse of RGBToYCbCr; each channel rounded ties to even and clamped to 0..255.
// Always returns true.
bool YCbCrToRGB(uint8_t Y, uint8_t Cb, uint8_t Cr, uint8_t &R, uint8_t &G, uint8_t &B);

// MakeRGBA of YCbCrToRGB and A.
uint32_t YCbCrToColor(uint8_t Y, uint8_t Cb, uint8_t Cr, uint8_t A);
