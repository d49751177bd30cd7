#pragma once
// A small survey scene for the colouring tests, computed independently of the
// program: a textured floor and back wall with a box standing on the floor,
// at local-grid coordinates; an oblique ortho of it made by casting one ray
// per cell; and photographs of it from synthetic cameras written as image
// projects. Textures are smooth so JPEG loss stays small.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxArray.h"
#include "foundation/vrxGraphics.h"
#include "points/PhotoProjectWriter.h"
#include "scans/QsOrtho.h"

namespace colourscene {

using phototest::Camera;
using phototest::RGB;
using phototest::V3;

// The scene's origin in the local grid. Tests move it (SceneOrigin) to put
// the scene at other coordinates, where cell edges fall elsewhere on it.
inline double X0 = 1000, Y0 = 2000, Z0 = 100;
struct SceneOrigin {
  double OldX = X0, OldY = Y0, OldZ = Z0;
  SceneOrigin(double x, double y, double z) {
    X0 = x;
    Y0 = y;
    Z0 = z;
  }
  ~SceneOrigin() {
    X0 = OldX;
    Y0 = OldY;
    Z0 = OldZ;
  }
  SceneOrigin(const SceneOrigin &) = delete;
  SceneOrigin &operator=(const SceneOrigin &) = delete;
};
enum Obj { None = 0, Floor = 1, Wall = 2, Box = 3 };
// Whether the box stands on the floor (NoBox takes it away for a test).
inline bool BoxStands = true;
struct NoBox {
  NoBox() { BoxStands = false; }
  ~NoBox() { BoxStands = true; }
  NoBox(const NoBox &) = delete;
  NoBox &operator=(const NoBox &) = delete;
};
// The box's corners (local metres); BoxShape gives it other ones for a test.
inline double BoxLo[3] = {3.5, 4, 0}, BoxHi[3] = {4.5, 5, 1.5};
struct BoxShape {
  double OldLo[3], OldHi[3];
  BoxShape(V3 aLo, V3 aHi) {
    std::copy(BoxLo, BoxLo + 3, OldLo);
    std::copy(BoxHi, BoxHi + 3, OldHi);
    BoxLo[0] = aLo.x, BoxLo[1] = aLo.y, BoxLo[2] = aLo.z;
    BoxHi[0] = aHi.x, BoxHi[1] = aHi.y, BoxHi[2] = aHi.z;
  }
  ~BoxShape() {
    std::copy(OldLo, OldLo + 3, BoxLo);
    std::copy(OldHi, OldHi + 3, BoxHi);
  }
  BoxShape(const BoxShape &) = delete;
  BoxShape &operator=(const BoxShape &) = delete;
};

inline uint8_t B8(double v) { return uint8_t(std::clamp(std::lround(v), 1L, 255L)); }

inline RGB Texture(int aObj, V3 p) {
  const double x = p.x - X0, y = p.y - Y0, z = p.z - Z0;
  switch (aObj) {
  case Floor:
    return {B8(120 + 60 * std::sin(0.7 * x)), B8(90 + 50 * std::cos(0.5 * y)), B8(60 + 30 * std::sin(0.3 * (x + y)))};
  case Wall:
    return {B8(70 + 40 * std::cos(0.6 * x)), B8(140 + 50 * std::sin(0.8 * z)), B8(170 + 40 * std::sin(0.4 * x))};
  case Box:
    return {B8(210 + 20 * std::sin(2 * z)), 190, B8(60 + 20 * std::cos(2 * x + 2 * y))};
  default:
    return {25, 25, 25}; // the surroundings: dark, not black
  }
}

// Nearest hit along o + t u (t > 1e-9): floor z = 0 (x 0..8, y 0..10), wall
// y = 10 (x 0..8, z 0..4), box x 3.5..4.5, y 4..5, z 0..1.5 (BoxLo, BoxHi).
inline bool Hit(V3 o, V3 u, double &t, int &obj) {
  t = std::numeric_limits<double>::infinity();
  obj = None;
  const V3 l{o.x - X0, o.y - Y0, o.z - Z0};
  auto plane = [&](double num, double den, int id, auto inside) {
    if (den == 0)
      return;
    const double s = num / den;
    if (s > 1e-9 && s < t && inside(l + s * u)) {
      t = s;
      obj = id;
    }
  };
  plane(-l.z, u.z, Floor, [](V3 q) { return q.x >= 0 && q.x <= 8 && q.y >= 0 && q.y <= 10; });
  plane(10 - l.y, u.y, Wall, [](V3 q) { return q.x >= 0 && q.x <= 8 && q.z >= 0 && q.z <= 4; });
  // Box by slabs.
  double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
  const double *lo = BoxLo, *hi = BoxHi, oo[3] = {l.x, l.y, l.z}, uu[3] = {u.x, u.y, u.z};
  bool miss = !BoxStands;
  for (int k = 0; k < 3; ++k) {
    if (uu[k] == 0) {
      miss = miss || oo[k] < lo[k] || oo[k] > hi[k];
      continue;
    }
    double a = (lo[k] - oo[k]) / uu[k], b = (hi[k] - oo[k]) / uu[k];
    if (a > b)
      std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  if (!miss && t0 <= t1 && t0 > 1e-9 && t0 < t) {
    t = t0;
    obj = Box;
  }
  return obj != None;
}

inline RGB Shade(V3 o, V3 u, int aOffset = 0) {
  double t;
  int obj;
  Hit(o, u, t, obj);
  RGB c = Texture(obj, o + t * u);
  if (aOffset != 0 && obj != None)
    c = {B8(c.r + aOffset), B8(c.g + aOffset), B8(c.b + aOffset)};
  return c;
}

// The oblique ortho: looking along +Y and 45 degrees down, FA / Scale cells a
// metre. Axes in world (X, Y, Z).
struct OrthoView {
  V3 Right{1, 0, 0};
  V3 Up{0, std::sqrt(0.5), std::sqrt(0.5)};
  V3 Dir{0, std::sqrt(0.5), -std::sqrt(0.5)};
  int32_t FA = 1000, Scale = 50; // 20 cells a metre
  double F() const { return double(FA) / Scale; }
  // A part of the scene only, in local metres across (x) and up the ortho
  // plane (Up . local point); empty (Lo >= Hi) for the whole scene.
  double WinX0 = 0, WinX1 = 0, WinU0 = 0, WinU1 = 0;
  TRect Range;
  int32_t W = 0, H = 0;
  // Per cell: the world point, the object, -1 depth for none.
  std::vector<V3> Point;
  std::vector<int> Object;
};

// Builds the ortho's rasters (grey cells of the texture's luminance, depth
// codes of the hits) and the per-cell truth.
inline void MakeOrtho(TQsOrtho &aOrtho, OrthoView &v) {
  const double f = v.F();
  const double bmin = Dot(V3{X0, Y0, Z0}, v.Up), bmax = Dot(V3{X0, Y0 + 10, Z0 + 4}, v.Up);
  v.Range.Left = int32_t(std::lround(X0 * f));
  v.Range.Right = int32_t(std::lround((X0 + 8) * f));
  v.Range.Top = int32_t(std::ceil(bmax * f));
  v.Range.Bottom = int32_t(std::floor(bmin * f));
  if (v.WinX0 < v.WinX1) {
    v.Range.Left = int32_t(std::lround((X0 + v.WinX0) * f));
    v.Range.Right = int32_t(std::lround((X0 + v.WinX1) * f));
    const double b0 = Dot(V3{X0, Y0, Z0}, v.Up);
    v.Range.Top = int32_t(std::ceil((b0 + v.WinU1) * f));
    v.Range.Bottom = int32_t(std::floor((b0 + v.WinU0) * f));
  }
  v.W = v.Range.Right - v.Range.Left + 1;
  v.H = v.Range.Top - v.Range.Bottom + 1;
  RQsOrthoHeader h;
  h.Width = uint32_t(v.W);
  h.Height = uint32_t(v.H);
  h.Scale = v.Scale;
  h.FileAccuracy = v.FA;
  h.Range = v.Range;
  // Column from (X, Z, Y) . (m0, m3, m6), row from (m1, m4, m7), depth (m2, m5, m8).
  h.Matrix = TQsViewerTransformMatrix{{v.Right.x, v.Up.x, v.Dir.x, v.Right.z, v.Up.z, v.Dir.z, v.Right.y, v.Up.y,
                                        v.Dir.y}};
  aOrtho.CreateOrtho(h, true);
  v.Point.assign(size_t(v.W) * size_t(v.H), V3{});
  v.Object.assign(size_t(v.W) * size_t(v.H), None);
  for (int32_t r = 0; r < v.H; ++r) {
    uint32_t *ci = reinterpret_cast<uint32_t *>(aOrtho.ValueI()->GetScanLine(r));
    uint32_t *cz = reinterpret_cast<uint32_t *>(aOrtho.ValueZ()->GetScanLine(r));
    for (int32_t c = 0; c < v.W; ++c) {
      const V3 p0 = ((v.Range.Left + c) / f) * v.Right + ((v.Range.Top - r) / f) * v.Up;
      const V3 o = p0 + (-1e4) * v.Dir;
      double t;
      int obj;
      if (!Hit(o, v.Dir, t, obj))
        continue;
      const double depth = t - 1e4;
      const V3 p = p0 + depth * v.Dir;
      const RGB tex = Texture(obj, p);
      const uint8_t g = std::max<uint8_t>(1, RGBToGray(tex.r, tex.g, tex.b));
      ci[c] = MakeRGBA(g, g, g, 0);
      cz[c] = uint32_t(std::lround(100 * f * depth));
      v.Point[size_t(r) * size_t(v.W) + size_t(c)] = p;
      v.Object[size_t(r) * size_t(v.W) + size_t(c)] = obj;
    }
  }
}

// Whether the camera sees p: in front, inside the photograph less aBorder
// pixels, and nothing nearer along the ray.
inline bool Sees(const Camera &c, V3 p, int aBorder = 10) {
  double px, py;
  if (!c.Project(p, px, py))
    return false;
  if (px < aBorder || px >= c.W - aBorder - 1 || py < aBorder || py >= c.H - aBorder - 1)
    return false;
  const V3 d = p - c.Centre;
  const double len = std::sqrt(Dot(d, d));
  double t;
  int obj;
  Hit(c.Centre, (1.0 / len) * d, t, obj);
  return t > len - 1e-3;
}

} // namespace colourscene
