/*
 * Builds a synthetic scene for the colouring tests: a wall of coloured squares in the plane Y = 10
 * standing on a floor at Z = 0, with sky elsewhere. CastRay finds the nearest surface a ray hits,
 * and SceneColor and EdgeDistance classify that hit. TCamera::Render casts a ray through every
 * pixel and ScanScene casts one per scan direction, both through CastRay, so a photographed pixel
 * and a scanned point along the same direction land on the same surface. WriteImageProject stores
 * a rendered photograph as a JPEG and writes its orientation file through the photo module's
 * classes.
 */
#include "PhotoScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/vrxBMP.h"
#include "foundation/vrxImageParser.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"

namespace fs = std::filesystem;

namespace scanphoto {

namespace {

// Side of the square colour cells on both wall and floor.
constexpr double kCell = 0.5;
constexpr double kWallY = 10.0;
constexpr double kPi = 3.14159265358979323846;

const RGB kWallPalette[7] = {{200, 40, 40}, {40, 160, 60}, {50, 70, 200}, {220, 200, 60},
                             {150, 60, 170}, {60, 190, 190}, {235, 235, 235}};
const RGB kFloorPalette[5] = {{120, 80, 40}, {90, 90, 90}, {170, 130, 90}, {30, 60, 30}, {200, 160, 120}};
const RGB kSky{135, 180, 230};

// floor sends negative coordinates to negative cells, e.g. -0.2 gives -1 rather than 0.
int Cell(double v) { return int(std::floor(v / kCell)); }
// C++ % keeps the sign of a, so the second % is needed: Mod(-3, 7) is 4, a valid palette index.
int Mod(int a, int m) { return ((a % m) + m) % m; }

void Normalize(double v[3]) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i)
    v[i] /= n;
}

} // namespace

RGB SceneColor(double x, double y, double z) {
  // The wall is tested first, and z > 0.02 hands the seam to the floor. Example: x = 1.2, z = 0.7
  // gives cells 2 and 1, index 5, colour {60, 190, 190}.
  if (std::abs(y - kWallY) < 0.05 && z > 0.02)
    return kWallPalette[Mod(Cell(x) + 3 * Cell(z), 7)];
  if (std::abs(z) < 0.05 && y < kWallY - 0.02)
    return kFloorPalette[Mod(2 * Cell(x) + Cell(y), 5)];
  return kSky;
}

double EdgeDistance(double x, double y, double z) {
  auto edge = [](double v) {
    const double f = v / kCell - std::floor(v / kCell);
    return std::min(f, 1 - f) * kCell;
  };
  if (std::abs(y - kWallY) < 0.05)
    return std::min({edge(x), edge(z), z});
  return std::min({edge(x), edge(y), kWallY - y});
}

// The wall can only be hit by a ray heading towards +Y and the floor only by one heading down. A
// wall hit must lie at or above the floor and a floor hit in front of the wall. The 1e300 start
// means no hit.
bool CastRay(const double o[3], const double d[3], double &aRange) {
  double best = 1e300;
  if (d[1] > 1e-12) {
    const double t = (kWallY - o[1]) / d[1];
    if (t > 0 && o[2] + t * d[2] >= 0)
      best = std::min(best, t);
  }
  if (d[2] < -1e-12) {
    const double t = -o[2] / d[2];
    if (t > 0 && o[1] + t * d[1] <= kWallY)
      best = std::min(best, t);
  }
  if (best > 1e299)
    return false;
  aRange = best;
  return true;
}

void TCamera::Basis(double aAxis[3], double aRight[3], double aUp[3]) const {
  // Alpha is the azimuth from +Y towards +X and Omega the elevation, the same angles
  // WriteImageProject passes on as orientation elements.
  const double a = Alpha * kPi / 180, o = Omega * kPi / 180;
  aAxis[0] = std::cos(o) * std::sin(a);
  aAxis[1] = std::cos(o) * std::cos(a);
  aAxis[2] = std::sin(o);
  // Right = axis x world up, up = right x axis: a level camera, no roll.
  aRight[0] = aAxis[1];
  aRight[1] = -aAxis[0];
  aRight[2] = 0;
  Normalize(aRight);
  aUp[0] = aRight[1] * aAxis[2] - aRight[2] * aAxis[1];
  aUp[1] = aRight[2] * aAxis[0] - aRight[0] * aAxis[2];
  aUp[2] = aRight[0] * aAxis[1] - aRight[1] * aAxis[0];
}

bool TCamera::Project(double x, double y, double z, double &aCol, double &aRow) const {
  double ax[3], r[3], u[3];
  Basis(ax, r, u);
  const double d[3] = {x - X, y - Y, z - Z};
  const double depth = d[0] * ax[0] + d[1] * ax[1] + d[2] * ax[2];
  // Points behind the camera, or at its centre, have no pixel.
  if (depth <= 1e-9)
    return false;
  const double right = d[0] * r[0] + d[1] * r[1] + d[2] * r[2];
  const double up = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  // Integer pixel values here fall on pixel edges, because Render casts through col + 0.5.
  aCol = Width / 2 + Focus * right / depth + Xo;
  aRow = Height / 2 - (Focus * up / depth + Yo);
  return true;
}

std::vector<uint8_t> TCamera::Render() const {
  double ax[3], r[3], u[3];
  Basis(ax, r, u);
  std::vector<uint8_t> rgb(size_t(Width) * size_t(Height) * 3);
  const double o[3] = {X, Y, Z};
  for (int32_t row = 0; row < Height; ++row)
    for (int32_t col = 0; col < Width; ++col) {
      // The ray through the pixel's centre.
      const double cx = col + 0.5 - Width / 2 - Xo, cy = Height / 2 - (row + 0.5) - Yo;
      double d[3];
      for (int i = 0; i < 3; ++i)
        d[i] = ax[i] * Focus + r[i] * cx + u[i] * cy;
      Normalize(d);
      double t = 0;
      RGB c = kSky;
      if (CastRay(o, d, t))
        c = SceneColor(X + t * d[0], Y + t * d[1], Z + t * d[2]);
      uint8_t *p = &rgb[(size_t(row) * size_t(Width) + size_t(col)) * 3];
      // Stored R, G, B; WriteImageProject swaps them into the bitmap's B, G, R order.
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
    }
  return rgb;
}

std::vector<pointstest::TPointIn> ScanScene(double sx, double sy, double sz, double aH0, double aH1, double aV0,
                                            double aV1, double aStep, double aNoise) {
  // A fixed seed makes every run scan the same points and intensities.
  std::mt19937 rng(20261213);
  std::normal_distribution<double> noise(0.0, aNoise);
  std::uniform_int_distribution<uint32_t> intensity(0, 100000);
  std::vector<pointstest::TPointIn> pts;
  const double o[3] = {sx, sy, sz};
  // lround makes both end angles inclusive: 0 to 10 degrees in 0.5 steps gives 21 directions.
  const int nh = int(std::lround((aH1 - aH0) / aStep)), nv = int(std::lround((aV1 - aV0) / aStep));
  for (int i = 0; i <= nh; ++i)
    for (int j = 0; j <= nv; ++j) {
      const double h = (aH0 + i * aStep) * kPi / 180, v = (aV0 + j * aStep) * kPi / 180;
      const double d[3] = {std::cos(v) * std::sin(h), std::cos(v) * std::cos(h), std::sin(v)};
      double t = 0;
      if (!CastRay(o, d, t))
        continue;
      // The noise perturbs the range along the ray, not the direction.
      t += noise(rng);
      pts.push_back(pointstest::TPointIn{sx + t * d[0], sy + t * d[1], sz + t * d[2], intensity(rng)});
    }
  return pts;
}

fs::path WriteImageProject(const fs::path &aFolder, const TCamera &c) {
  fs::create_directories(aFolder / "Image");
  fs::create_directories(aFolder / "Calibr");
  TBMPMem bmp;
  bmp.CreateBMP("", c.Width, c.Height, 0, 24);
  const std::vector<uint8_t> rgb = c.Render();
  for (int32_t y = 0; y < c.Height; ++y) {
    uint8_t *line = bmp.GetScanLine(y);
    for (int32_t x = 0; x < c.Width; ++x) {
      const uint8_t *p = &rgb[(size_t(y) * size_t(c.Width) + size_t(x)) * 3];
      line[x * 3] = p[2];
      line[x * 3 + 1] = p[1];
      line[x * 3 + 2] = p[0];
    }
  }
  TImageParser parser;
  parser.SetImage(&bmp);
  parser.SaveImage(aFolder / "Image" / "Image0.jpg");
  EXPECT_EQ(parser.ErrorCode(), 0);
  parser.SetImage(nullptr);

  // The orientation as the photo module writes it.
  TKvImage image;
  image.SetWidth(c.Width);
  image.SetHeight(c.Height);
  image.SetResolution(1000);
  TOrientationElements elements;
  // A kappa of 0 matches Basis, whose camera has no roll.
  elements.SetElements(c.X, c.Y, c.Z, c.Alpha, c.Omega, 0.0, c.Focus, c.Xo, c.Yo);
  TBasePoints base;
  TOrientationElementsInfo info;
  info.SetFileName((aFolder / "Calibr" / "OEI.txt").string());
  info.SetImage(&image);
  info.SetElements(&elements);
  info.SetBasePoints(&base);
  info.WriteInfo();
  EXPECT_EQ(info.ErrorCode(), 0);
  return aFolder;
}

} // namespace scanphoto
