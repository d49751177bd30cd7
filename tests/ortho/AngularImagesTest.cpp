// The angular pictures against an independent computation: scan points are
// placed on chosen azimuths and elevations of the tilted scanner frame (the
// frame's rotation built here from its three angles), so each must land in
// the pixel its angles name; photo pixels are mapped with atan2 on the ray
// through each pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vrxRound.h"
#include "ortho/QsAngularImages.h"
#include "scans/CatalogFile.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/CatalogFixture.h"
#include "support/TestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;

struct RPointIn {
  double X, Y, Z;
  uint32_t Clr;
};

void BuildCatalog(const std::filesystem::path &aFile, const RPoint3DDbl &aScaner, const std::vector<RPointIn> &aPoints) {
  TQsPointsCatalogConverter c;
  c.SetTempDir(aFile.parent_path().string());
  c.SetFileName(aFile.string());
  c.SetScanerPos(aScaner);
  c.ResetProc();
  ASSERT_TRUE(c.StartPoints());
  for (const RPointIn &p : aPoints)
    ASSERT_TRUE(c.AddPoint(p.Clr, -1, true, p.X, p.Y, p.Z));
  c.CreateCubes();
  if (c.ErrorCode() == 0)
    c.CalculateUpLayerNumber();
  if (c.ErrorCode() == 0)
    c.WriteCatalog();
  c.CatalogArray().Free();
  ASSERT_EQ(c.ErrorCode(), 0);
}

// World direction of azimuth aAz and elevation aEl in the scanner frame:
// the frame is world rotated by M = Rz Rx Ry, so the world vector is M^T a.
RPoint3DDbl WorldDirection(double aAz, double aEl) {
  const double a = kScanFrameAngleZ, b = kScanFrameAngleX, c = kScanFrameAngleY;
  const double rz[3][3] = {{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), std::sin(b)}, {0, -std::sin(b), std::cos(b)}};
  const double ry[3][3] = {{std::cos(c), 0, std::sin(c)}, {0, 1, 0}, {-std::sin(c), 0, std::cos(c)}};
  double zx[3][3] = {}, m[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        zx[i][j] += rz[i][k] * rx[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        m[i][j] += zx[i][k] * ry[k][j];
  const double v[3] = {std::cos(aEl) * std::cos(aAz), std::cos(aEl) * std::sin(aAz), std::sin(aEl)};
  return RPoint3DDbl{m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
                     m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return kClrKindColor | r << 16 | g << 8 | b; }

const RPoint3DDbl kScaner{312.5, -207.25, 41.0};

// A point aDistance from the scanner on the given angles.
RPointIn OnAngles(double aAz, double aEl, double aDistance, uint32_t aClr) {
  const RPoint3DDbl d = WorldDirection(aAz, aEl);
  return RPointIn{kScaner.X + aDistance * d.X, kScaner.Y + aDistance * d.Y, kScaner.Z + aDistance * d.Z, aClr};
}

// BMP pixel bytes (blue, green, red) by (row, column).
using TPixels = std::map<std::pair<int32_t, int32_t>, std::vector<int>>;

struct TScanRun {
  cvxtest::TempDir Dir;
  TScanPointsCatalogKeeper Keeper;
  TQsOrthoScanCreator Creator;
  std::vector<int32_t> Errors;
  TScanRun() {
    Keeper.SetTempDir(Dir.Path().string() + "/");
    Creator.SetPointsCatalogs(&Keeper);
    Creator.SetOnError([this](int32_t c) { Errors.push_back(c); });
  }
  void Open(const std::string &aName, const std::vector<RPointIn> &aPoints) {
    BuildCatalog(Dir / aName, kScaner, aPoints);
    const int32_t n = Keeper.AddCatalog((Dir / aName).string(), true);
    ASSERT_GE(n, 0);
    Keeper.Catalog(n)->Open(false);
    ASSERT_EQ(Keeper.Catalog(n)->ErrorCode(), 0);
  }
};

void ExpectPicture(const std::filesystem::path &aFile, int32_t aWidth, int32_t aHeight, const TPixels &aExpected) {
  TBMPMem bmp;
  bmp.OpenBMPFile(aFile);
  ASSERT_EQ(bmp.ErrorCode(), 0);
  ASSERT_EQ(bmp.Width(), aWidth);
  ASSERT_EQ(bmp.Height(), aHeight);
  ASSERT_EQ(bmp.PixelFormat(), 24);
  int64_t lit = 0;
  for (int32_t r = 0; r < aHeight; ++r) {
    const uint8_t *row = bmp.GetScanLine(r);
    for (int32_t c = 0; c < aWidth; ++c) {
      const auto it = aExpected.find({r, c});
      const std::vector<int> want = it == aExpected.end() ? std::vector<int>{0, 0, 0} : it->second;
      const std::vector<int> got{row[3 * c], row[3 * c + 1], row[3 * c + 2]};
      EXPECT_EQ(got, want) << "row " << r << " column " << c;
      lit += it != aExpected.end();
    }
  }
  EXPECT_EQ(lit, int64_t(aExpected.size()));
}

} // namespace

// One degree a pixel gives 361 x 181 pixels; every point lands in the pixel
// of its azimuth (across) and elevation (down from +90 at row 0), the means
// of shared pixels round per byte, the scanner's own position is skipped and
// counted, and the BMP holds the colours the right way round.
TEST(OrthoScanCreator, PointsLandOnTheirAngles) {
  TScanRun s;
  struct RCase {
    int Az, El; // degrees
    double Distance;
    uint32_t R, G, B;
  };
  const RCase cases[] = {{2, 0, 7.5, 200, 10, 30},  {1, 0, 9.0, 5, 250, 60},     {90, 25, 12.0, 1, 2, 3},
                         {181, -10, 6.0, 90, 80, 70}, {359, -60, 3.0, 255, 0, 128}, {270, 89, 11.0, 17, 34, 51},
                         {45, 45, 8.0, 100, 100, 101}, {45, 45, 14.0, 101, 100, 100}}; // the last two share a pixel
  std::vector<RPointIn> points;
  std::map<std::pair<int32_t, int32_t>, std::vector<RCase>> byPixel;
  for (const RCase &k : cases) {
    points.push_back(OnAngles(k.Az * kDeg, k.El * kDeg, k.Distance, Rgb(k.R, k.G, k.B)));
    byPixel[{90 - k.El, k.Az}].push_back(k);
  }
  points.push_back(RPointIn{kScaner.X, kScaner.Y, kScaner.Z, Rgb(9, 9, 9)});
  ASSERT_NO_FATAL_FAILURE(s.Open("scan.qpc", points));

  TPixels expected;
  for (const auto &[pixel, list] : byPixel) {
    double r = 0, g = 0, b = 0;
    for (const RCase &k : list)
      r += k.R, g += k.G, b += k.B;
    const double n = double(list.size());
    expected[pixel] = {int(RoundHalfEven(b / n)), int(RoundHalfEven(g / n)), int(RoundHalfEven(r / n))};
  }
  const std::vector<int> shared{100, 100, 100}; // 100.5 rounds to even
  ASSERT_EQ(expected[std::make_pair(45, 45)], shared);

  s.Creator.SetResolution(kPi / 180);
  const auto file = s.Dir / "angles.bmp";
  s.Creator.CreateOrthoScan(-1, file);
  EXPECT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_EQ(s.Creator.SkippedCount(), 1);
  ExpectPicture(file, 361, 181, expected);
}

// Intensity points take the scan's display grey; a resolution whose nadir
// rounds one row past the picture puts the nadir in the last row.
TEST(OrthoScanCreator, IntensityGreyAndTheNadirRow) {
  TScanRun s;
  const double res = kPi / 181.4; // 182 rows, half 91, Round(-90.7) = -91
  std::vector<RPointIn> points{OnAngles(kPi, -kPi / 2 + 0.1 * res, 200.0, Rgb(40, 50, 60)),
                               OnAngles(10 * res, 3 * res, 5.0, 30000), OnAngles(10 * res, 3 * res, 5.5, 90000)};
  ASSERT_NO_FATAL_FAILURE(s.Open("scan.qpc", points));
  TScanPointsCatalog &cat = *s.Keeper.Catalog(0);
  auto grey = [&](uint32_t i) { return int(cat.PointColor(uint16_t(i >> 16), uint16_t(i & 0xFFFF)) & 0xFF); };
  const int g = int(RoundHalfEven((grey(30000) + grey(90000)) / 2.0));
  ASSERT_NE(grey(30000), grey(90000));

  s.Creator.SetResolution(res);
  const auto file = s.Dir / "nadir.bmp";
  s.Creator.CreateOrthoScan(0, file);
  EXPECT_EQ(s.Creator.ErrorCode(), 0);
  ExpectPicture(file, Round32(2 * kPi / res) + 1, 182, TPixels{{{181, 181}, {60, 50, 40}}, {{88, 10}, {g, g, g}}});
}

// Refusals: with two scans open and -1, or a scan number beyond them,
// nothing happens (error 0, no file);
// a resolution of 0 or one too fine for any picture is error 31130, also
// without a file; a stop is error 1 and writes nothing.
TEST(OrthoScanCreator, RefusalsAndStop) {
  TScanRun s;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> az(0, 2 * kPi), el(-1.2, 1.4), dist(2, 30);
  std::vector<RPointIn> many;
  for (int i = 0; i < 150000; ++i)
    many.push_back(OnAngles(az(rng), el(rng), dist(rng), Rgb(i % 256, 7, 9)));
  ASSERT_NO_FATAL_FAILURE(s.Open("a.qpc", many));
  ASSERT_NO_FATAL_FAILURE(s.Open("b.qpc", {OnAngles(0, 0, 5, Rgb(1, 2, 3))}));
  const auto file = s.Dir / "out.bmp";

  s.Creator.SetResolution(kPi / 180);
  s.Creator.CreateOrthoScan(-1, file);
  EXPECT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  s.Creator.CreateOrthoScan(2, file); // no such scan
  EXPECT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(file));

  for (double res : {0.0, -1.0, 1e-9, std::nan("")}) {
    s.Creator.SetResolution(res);
    s.Creator.CreateOrthoScan(1, file);
    EXPECT_EQ(s.Creator.ErrorCode(), kErrAngularImage) << res;
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  s.Creator.SetResolution(kPi / 180);
  std::vector<int32_t> progress;
  s.Creator.SetOnProcChange([&](int32_t p) {
    progress.push_back(p);
    s.Creator.StopProc();
  });
  s.Creator.CreateOrthoScan(0, file);
  EXPECT_EQ(s.Creator.ErrorCode(), kErrAngularStopped);
  EXPECT_EQ(progress.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The same scan runs through once nobody stops it.
  s.Creator.SetOnProcChange([&](int32_t p) { progress.push_back(p); });
  s.Creator.CreateOrthoScan(0, file);
  EXPECT_EQ(s.Creator.ErrorCode(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::filesystem::exists(file));
}

namespace {

// A 24-bit photo with random colours and some black pixels.
void MakePhoto(TBMPMem &aPhoto, int32_t w, int32_t h, uint32_t aSeed, bool aAllBlack) {
  aPhoto.CreateBMP(std::filesystem::path(), w, h, 1000, 24);
  ASSERT_EQ(aPhoto.ErrorCode(), 0);
  std::mt19937 rng(aSeed);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = aPhoto.GetScanLine(y);
    for (int32_t x = 0; x < 3 * w; ++x)
      row[x] = aAllBlack ? 0 : uint8_t(rng() % 256);
    if (!aAllBlack && y % 5 == 0)
      row[0] = row[1] = row[2] = 0;
  }
}

} // namespace

// Every non-black photo pixel goes to the cell of its ray's angles, across
// atan2(dx, f) and down atan2(dy, |(dx, f)|); black ones never count.
TEST(PhotoScanCreator, PixelsGoToTheirRaysCells) {
  const int32_t w = 41, h = 30;
  const double f = 50, res = 0.01;
  TBMPMem photo;
  ASSERT_NO_FATAL_FAILURE(MakePhoto(photo, w, h, 3, false));
  TQsPhotoScanCreator c;
  c.SetPhoto(&photo);
  c.SetFocus(f);
  c.SetResolution(res);
  c.CreatePhotoScan();
  ASSERT_EQ(c.ErrorCode(), 0);

  const int32_t cx = w / 2, cy = h / 2;
  std::map<std::pair<int64_t, int64_t>, std::vector<std::vector<double>>> hits;
  int64_t minC = INT64_MAX, maxC = INT64_MIN, minR = INT64_MAX, maxR = INT64_MIN;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      const int64_t col = Round64(std::atan2(dx, f) / res), row = Round64(std::atan2(dy, std::hypot(dx, f)) / res);
      minC = std::min(minC, col), maxC = std::max(maxC, col);
      if (x == cx) // the row range is that of the centre column
        minR = std::min(minR, row), maxR = std::max(maxR, row);
      const uint8_t *p = photo.GetScanLine(y) + 3 * x;
      if (p[0] + p[1] + p[2] > 0)
        hits[{row, col}].push_back({double(p[0]), double(p[1]), double(p[2])});
    }
  TBMP &out = c.PhotoScan();
  ASSERT_EQ(out.Width(), maxC - minC + 1);
  ASSERT_EQ(out.Height(), maxR - minR + 1);
  for (int32_t r = 0; r < out.Height(); ++r)
    for (int32_t col = 0; col < out.Width(); ++col) {
      const uint8_t *p = out.GetScanLine(r) + 3 * col;
      const auto it = hits.find({r + minR, col + minC});
      for (int k = 0; k < 3; ++k) {
        double want = 0;
        if (it != hits.end()) {
          for (const auto &v : it->second)
            want += v[size_t(k)];
          want = RoundHalfEven(want / double(it->second.size()));
        }
        ASSERT_EQ(p[k], want) << r << "," << col << " byte " << k;
      }
    }
}

// A black photo gives a black picture; a focal length or resolution of 0 or
// a photo that is not 24-bit is error 31130 with no picture; a stop ends the
// run with error 1.
TEST(PhotoScanCreator, BlackRefusalsAndStop) {
  TBMPMem black;
  ASSERT_NO_FATAL_FAILURE(MakePhoto(black, 20, 10, 1, true));
  TQsPhotoScanCreator c;
  c.SetPhoto(&black);
  c.SetFocus(30);
  c.SetResolution(0.02);
  c.CreatePhotoScan();
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_GT(c.PhotoScan().Width(), 0);
  for (int32_t r = 0; r < c.PhotoScan().Height(); ++r)
    for (int32_t k = 0; k < 3 * c.PhotoScan().Width(); ++k)
      ASSERT_EQ(c.PhotoScan().GetScanLine(r)[k], 0);

  TBMPMem grey;
  grey.CreateBMP(std::filesystem::path(), 20, 10, 1000, 8);
  struct RCase {
    TBMP *Photo;
    double Focus, Resolution;
  };
  for (const RCase &k : {RCase{&black, 0, 0.02}, RCase{&black, 30, 0}, RCase{&black, -30, 0.02}, RCase{&grey, 30, 0.02},
                         RCase{nullptr, 30, 0.02}}) {
    c.SetPhoto(k.Photo);
    c.SetFocus(k.Focus);
    c.SetResolution(k.Resolution);
    c.CreatePhotoScan();
    EXPECT_EQ(c.ErrorCode(), kErrAngularImage) << k.Focus << " " << k.Resolution;
    EXPECT_EQ(c.PhotoScan().Width(), 0);
  }

  c.SetPhoto(&black);
  c.SetFocus(30);
  c.SetResolution(0.02);
  int32_t calls = 0;
  c.SetOnProcChange([&](int32_t) {
    ++calls;
    c.StopProc();
  });
  c.CreatePhotoScan();
  EXPECT_EQ(c.ErrorCode(), kErrAngularStopped);
  EXPECT_EQ(calls, 1);
}

// Directions on the axes and the poles; straight down is the nadir, not the
// zenith.
TEST(OrthoScanCreator, AnglesOfAxesAndPoles) {
  struct RCase {
    double A0, A1, A2, Az, El;
  };
  const RCase cases[] = {{1, 0, 0, 0, 0},          {0, 2, 0, kPi / 2, 0},      {-3, 0, 0, kPi, 0},
                         {0, -1, 0, 3 * kPi / 2, 0}, {1, 0, 1, 0, kPi / 4},     {0, 0, 5, 0, kPi / 2},
                         {0, 0, -5, 0, -kPi / 2},    {1, -1e-300, 0, 2 * kPi, 0}};
  for (const RCase &k : cases) {
    double az = -1, el = -1;
    TQsOrthoScanCreator::Angles(k.A0, k.A1, k.A2, az, el);
    EXPECT_NEAR(az, k.Az, 1e-12) << k.A0 << " " << k.A1 << " " << k.A2;
    EXPECT_NEAR(el, k.El, 1e-12) << k.A0 << " " << k.A1 << " " << k.A2;
  }
}

// A scan of an older catalog version is passed over: error 0, no file.
TEST(OrthoScanCreator, OlderCatalogVersionsArePassedOver) {
  for (int32_t version : {10000, 11000, 12000}) {
    TScanRun s;
    fixture::TScan old;
    old.Version = version;
    old.FileAccuracy = 1000;
    old.LayerCount = 3;
    fixture::TCube cube;
    for (uint32_t n = 1; n <= 6; ++n)
      cube.Points.push_back({n, int32_t(1000 + n), 5, 6, 0x00100000u + n});
    old.Cubes = {cube};
    fixture::WriteScan(s.Dir / "old.qpf", old);
    const int32_t n = s.Keeper.AddCatalog((s.Dir / "old.qpf").string(), false);
    ASSERT_GE(n, 0) << version;
    s.Keeper.Catalog(n)->Open(false);
    ASSERT_EQ(s.Keeper.Catalog(n)->CatalogVersion(), version);
    s.Creator.SetResolution(kPi / 180);
    s.Creator.CreateOrthoScan(-1, s.Dir / "old.bmp");
    EXPECT_EQ(s.Creator.ErrorCode(), 0) << version;
    EXPECT_EQ(s.Errors, std::vector<int32_t>{0}) << version;
    EXPECT_FALSE(std::filesystem::exists(s.Dir / "old.bmp")) << version;
  }
}
