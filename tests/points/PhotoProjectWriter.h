#pragma once
// Synthetic oriented photographs for the colouring tests: a pin-hole camera
// built from its centre and viewing direction (its own vector algebra, not the
// program's rotation code), photographs rendered pixel by pixel by casting the
// collinearity ray back into a scene, and image-project folders written the
// way the photo module lays them out ("Image/Image0.*", "Calibr/OEI.txt").
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Jpeg.h"

namespace phototest {

struct V3 {
  double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline V3 Unit(V3 a) { return (1.0 / std::sqrt(Dot(a, a))) * a; }

// A level camera (no roll) looking from Centre towards Target. Pixel (px, py)
// with row 0 at the top, integer values at pixel centres; the principal
// point lies in the raster's middle, ((W - 1) / 2, (H - 1) / 2), plus the
// offset; focal length and offset in pixels.
struct Camera {
  V3 Centre;
  V3 Axis, Right, Up;
  double Focus = 1000, Xo = 0, Yo = 0;
  int32_t W = 0, H = 0;
  double AlphaDeg = 0, OmegaDeg = 0;

  Camera(V3 aCentre, V3 aTarget, double aFocus, int32_t aW, int32_t aH, double aXo = 0, double aYo = 0)
      : Centre(aCentre), Focus(aFocus), Xo(aXo), Yo(aYo), W(aW), H(aH) {
    Axis = Unit(aTarget - aCentre);
    Right = Unit(Cross(Axis, V3{0, 0, 1}));
    Up = Cross(Right, Axis);
    // Azimuth from the Y axis towards X, elevation above the XY plane.
    AlphaDeg = std::atan2(Axis.x, Axis.y) * 180.0 / M_PI;
    OmegaDeg = std::asin(Axis.z) * 180.0 / M_PI;
  }
  // Continuous pixel position of a world point; false behind the camera.
  bool Project(V3 p, double &px, double &py) const {
    const V3 d = p - Centre;
    const double v = Dot(d, Axis);
    if (v <= 0)
      return false;
    px = (W - 1) / 2.0 + Focus * Dot(d, Right) / v + Xo;
    py = (H - 1) / 2.0 - (Focus * Dot(d, Up) / v + Yo);
    return true;
  }
  // The ray through pixel centre (px, py).
  V3 Ray(double px, double py) const {
    const double a = (px - (W - 1) / 2.0 - Xo) / Focus, b = ((H - 1) / 2.0 - py - Yo) / Focus;
    return Unit(Axis + a * Right + b * Up);
  }
};

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
};

// Renders W x H pixels (top row first, BGR) by asking aShade for the colour
// seen along each pixel's ray.
inline std::vector<uint8_t> Render(const Camera &c, const std::function<RGB(V3 aOrigin, V3 aDir)> &aShade) {
  std::vector<uint8_t> px(size_t(c.W) * size_t(c.H) * 3);
  for (int32_t y = 0; y < c.H; ++y)
    for (int32_t x = 0; x < c.W; ++x) {
      const RGB v = aShade(c.Centre, c.Ray(x, y));
      uint8_t *p = &px[(size_t(y) * size_t(c.W) + size_t(x)) * 3];
      p[0] = v.b;
      p[1] = v.g;
      p[2] = v.r;
    }
  return px;
}

inline void WriteBmp24(const std::filesystem::path &aFile, int32_t w, int32_t h, const std::vector<uint8_t> &bgr) {
  const uint32_t line = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t size = 54 + line * uint32_t(h);
  std::vector<uint8_t> f(size, 0);
  auto put32 = [&f](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
      f[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  f[26] = 1;
  f[28] = 24;
  put32(34, line * uint32_t(h));
  for (int32_t y = 0; y < h; ++y) // bottom-up
    std::copy_n(&bgr[size_t(h - 1 - y) * size_t(w) * 3], size_t(w) * 3, &f[54 + size_t(y) * line]);
  std::ofstream(aFile, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
}

inline void WriteJpeg(const std::filesystem::path &aFile, int32_t w, int32_t h, const std::vector<uint8_t> &bgr,
                      int aQuality = 95) {
  platform::EncodeJpeg(aFile, w, h, platform::TJpegPixels::BGR, aQuality,
                       [&](int32_t r) { return &bgr[size_t(r) * size_t(w) * 3]; });
}

// The orientation-information file as the photo module writes it. aOrientation
// 1 marks a left-handed base system.
inline void WriteOEI(const std::filesystem::path &aFile, int32_t w, int32_t h, double Xs, double Ys, double Zs,
                     double alpha, double omega, double kappa, double focus, double xo, double yo,
                     int aOrientation = 0) {
  std::ofstream f(aFile);
  f.precision(17);
  f << "* Orientation Elements Info File *\r\n[IMAGE INFO]\r\nWidth=" << w << "\r\nHeight=" << h
    << "\r\nResolution=1000\r\n[ELEMENTS INFO]\r\nOrientation=" << aOrientation << "\r\nXs=" << Xs << "\r\nYs=" << Ys
    << "\r\nZs=" << Zs << "\r\nAlpha=" << alpha << "\r\nOmega=" << omega << "\r\nKappa=" << kappa
    << "\r\nFocus=" << focus << "\r\nXo=" << xo << "\r\nYo=" << yo << "\r\n";
}

// An image-project folder aDir (created) holding the photograph and the
// camera's orientation; aJpeg picks the format. Returns the folder with "/".
inline std::string WriteProject(const std::filesystem::path &aDir, const Camera &c, const std::vector<uint8_t> &bgr,
                                bool aJpeg, int aOrientation = 0) {
  std::filesystem::create_directories(aDir / "Image");
  std::filesystem::create_directories(aDir / "Calibr");
  if (aJpeg)
    WriteJpeg(aDir / "Image" / "Image0.jpg", c.W, c.H, bgr);
  else
    WriteBmp24(aDir / "Image" / "Image0.bmp", c.W, c.H, bgr);
  WriteOEI(aDir / "Calibr" / "OEI.txt", c.W, c.H, c.Centre.x, c.Centre.y, c.Centre.z, c.AlphaDeg,
           c.OmegaDeg, 0.0, c.Focus, c.Xo, c.Yo, aOrientation);
  return aDir.string() + "/";
}

} // namespace phototest
