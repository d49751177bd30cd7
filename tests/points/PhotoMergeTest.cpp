#include "points/QsPhotoMerge.h"

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <functional>

#include "platform/Parallel.h"
#include "points/PhotoProjectWriter.h"
#include "support/TestSupport.h"

using namespace phototest;

namespace {

std::vector<uint8_t> Flat(int32_t w, int32_t h, RGB c) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = c.b;
    px[i + 1] = c.g;
    px[i + 2] = c.r;
  }
  return px;
}

size_t FilesIn(const std::filesystem::path &aDir) {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator(aDir))
    n += e.is_regular_file() ? 1 : 0;
  return n;
}

struct MergeRun {
  TQsPhotoMerge m;
  std::vector<int32_t> errors, steps;
  explicit MergeRun(const std::filesystem::path &aTemp) {
    m.SetTempDir(aTemp);
    m.SetOnError([this](int32_t c) { errors.push_back(c); });
    m.SetOnProcChange([this](int32_t s, int32_t) { steps.push_back(s); });
  }
  void Read() {
    m.InitPhotoData();
    m.ReadPhotoData();
    if (m.ErrorCode() == 0)
      m.CalculateRays();
  }
};

} // namespace

TEST(PhotoMerge, ImageFileChoice) {
  cvxtest::TempDir d;
  std::filesystem::create_directories(d / "p/Image");
  cvxtest::WriteFileBytes(d / "p/Image/Image1.tif", "x");
  cvxtest::WriteFileBytes(d / "p/Image/Image1.jpg", "x");
  TQsPhotoMerge m;
  const std::string p = (d / "p").string() + "/";
  m.SetUseTransformImage(true);
  EXPECT_EQ(m.GetImageFileName(p), p + "Image/Image1.tif");
  m.SetUseTransformImage(false); // no Image0 file at all: the JPEG name anyway
  EXPECT_EQ(m.GetImageFileName(p), p + "Image/Image0.jpg");
  std::filesystem::remove(d / "p/Image/Image1.tif");
  cvxtest::WriteFileBytes(d / "p/Image/Image1.bmp", "x");
  m.SetUseTransformImage(true);
  EXPECT_EQ(m.GetImageFileName(p), p + "Image/Image1.bmp");
  // An entry naming its photograph, and a folder without its separator.
  EXPECT_EQ(m.GetImageFileName((d / "p").string() + "=Image0.bmp"), p + "Image/Image0.bmp");
}

TEST(PhotoMerge, BorderSearch) {
  const int32_t W = 120, H = 90;
  TBMPMem img;
  img.CreateBMP("", W, H, 1000, 24);
  img.FillImage(0x808080);
  TQsPhotoMerge m;
  m.FindImageBorder(img);
  EXPECT_EQ(m.Border(), 10);
  for (int32_t y = 0; y < 37; ++y)
    std::fill_n(img.GetScanLine(y) + (W / 2) * 3, 3, 0);
  m.FindImageBorder(img);
  EXPECT_EQ(m.Border(), 47);
  // A black frame 5 wide all round, deeper on the left: the diagonals see 5,
  // the middle row from the left 12.
  img.FillImage(0x808080);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (x < 5 || y < 5 || x >= W - 5 || y >= H - 5 || (y == H / 2 && x < 12))
        std::fill_n(img.GetScanLine(y) + x * 3, 3, 0);
  m.FindImageBorder(img);
  EXPECT_EQ(m.Border(), 22);
  // All black: the probes run to the edges, nothing overruns.
  img.FillImage(0);
  m.FindImageBorder(img);
  EXPECT_EQ(m.Border(), W + 10);
}

// Photographs rendered with an independent camera model: every world point
// must land on the pixel that camera computes, for viewing directions in all
// four quadrants, looking up and down, with an offset principal point.
TEST(PhotoMerge, ProjectionMatchesTheCameraThatTookThePhotograph) {
  cvxtest::TempDir d;
  MergeRun r(d.Path());
  std::vector<Camera> cams;
  const V3 target{1000.0, 2000.0, 50.0};
  const V3 offsets[] = {{-7, -9, -1.5}, {8, -6, 2}, {6, 9, 0.5}, {-9, 7, -3}, {0.5, -10, 12}};
  for (size_t k = 0; k < std::size(offsets); ++k) {
    cams.emplace_back(target + offsets[k], target, 800.0 + 50 * k, 160, 120, 3.5 * k, -2.0 * k);
    r.m.FilesList().push_back(
        WriteProject(d / ("p" + std::to_string(k)), cams.back(), Flat(160, 120, {90, 100, 110}), false));
  }
  r.Read();
  ASSERT_EQ(r.m.ErrorCode(), 0);
  ASSERT_EQ(r.m.OrientElementCount(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    const Camera &c = cams[size_t(i)];
    EXPECT_EQ(r.m.GetImageBorder(i).Left, 10);
    EXPECT_EQ(r.m.GetImageBorder(i).Bottom, 110);
    for (double a = -1.5; a <= 1.5; a += 0.75)
      for (double b = -1.0; b <= 1.0; b += 0.5) {
        const V3 p = target + a * c.Right + b * c.Up + 0.3 * c.Axis;
        double px, py;
        ASSERT_TRUE(c.Project(p, px, py));
        RPixel got;
        ASSERT_TRUE(r.m.IsPointInFront(i, p.x, p.y, p.z));
        ASSERT_TRUE(r.m.GetImagePoint(i, p.x, p.y, p.z, got));
        EXPECT_NEAR(got.X, px, 0.5 + 1e-6) << i;
        EXPECT_NEAR(got.Y, py, 0.5 + 1e-6) << i;
      }
    // In front along the axis; behind and at the centre not.
    const V3 ahead = c.Centre + 5.0 * c.Axis, behind = c.Centre - 5.0 * c.Axis;
    EXPECT_TRUE(r.m.IsPointInFront(i, ahead.x, ahead.y, ahead.z));
    EXPECT_FALSE(r.m.IsPointInFront(i, behind.x, behind.y, behind.z));
    EXPECT_FALSE(r.m.IsPointInFront(i, c.Centre.x, c.Centre.y, c.Centre.z));
    // A point (almost) in the centre's image plane has no pixel inside the
    // photograph, and the clamped coordinates do not overflow.
    const V3 side = c.Centre + 3.0 * c.Right + 1e-12 * c.Axis;
    RPixel keep{-5, -6};
    if (r.m.GetImagePoint(i, side.x, side.y, side.z, keep)) {
      EXPECT_FALSE(r.m.InBorder(i, keep));
    }
  }
  EXPECT_EQ(r.steps, (std::vector<int32_t>{0, 20, 40, 60, 80, 100}));
  r.m.ClearPhotoData();
}

// The orientation reduces a measured pixel about the raster's middle,
// ((w - 1) / 2, (h - 1) / 2): a point on the ray of a measured pixel must
// project back onto that pixel, for even and odd sizes alike (about
// (w div 2, h div 2) every point of an even-sized photograph would take the
// pixel right of and below its own).
TEST(PhotoMerge, PointsProjectOntoThePixelTheirRayWasMeasuredAt) {
  cvxtest::TempDir d;
  MergeRun r(d.Path());
  const V3 target{500.0, -300.0, 20.0};
  const std::pair<int32_t, int32_t> sizes[] = {{160, 120}, {161, 121}, {64, 47}};
  std::vector<Camera> cams;
  for (const auto &[w, h] : sizes) {
    cams.emplace_back(target + V3{-6, -8, 3}, target, 700.0, w, h, 2.0, -1.0);
    r.m.FilesList().push_back(WriteProject(d / ("s" + std::to_string(w)), cams.back(), Flat(w, h, {9, 9, 9}), false));
  }
  r.Read();
  ASSERT_EQ(r.m.ErrorCode(), 0);
  for (int32_t i = 0; i < int32_t(cams.size()); ++i) {
    const Camera &c = cams[size_t(i)];
    EXPECT_DOUBLE_EQ(r.m.GetImageCenter(i).X, (c.W - 1) / 2.0);
    for (int32_t col : {3, c.W / 2 - 1, c.W / 2, c.W - 4})
      for (int32_t row : {2, c.H / 2, c.H - 3})
        for (double off : {-0.3, 0.3}) {
          const V3 p = c.Centre + 7.5 * c.Ray(col + off, row - off);
          RPixel got;
          ASSERT_TRUE(r.m.GetImagePoint(i, p.x, p.y, p.z, got));
          EXPECT_EQ(got.X, col) << c.W << " " << off;
          EXPECT_EQ(got.Y, row) << c.H << " " << off;
        }
  }
}

// A project whose orientation file or photograph cannot be read is named
// when the error fires; a stop or a success names none.
TEST(PhotoMerge, AFailedReadingNamesItsProject) {
  cvxtest::TempDir d;
  std::filesystem::create_directories(d / "tmp");
  const Camera c({0, -10, 0}, {0, 0, 0}, 500, 64, 48);
  struct Case {
    const char *What;
    std::function<void(const std::filesystem::path &)> Break;
    int32_t Code;
  } cases[] = {
      {"no orientation file", [](const std::filesystem::path &p) { std::filesystem::remove(p / "Calibr/OEI.txt"); },
       12111},
      {"empty photograph", [](const std::filesystem::path &p) { cvxtest::WriteFileBytes(p / "Image/Image0.jpg", ""); },
       1702},
      {"nothing broken", [](const std::filesystem::path &) {}, 0},
  };
  // Photographs decoded one after another and side by side report alike.
  std::vector<std::pair<int32_t, const Case *>> runs;
  for (const int32_t threads : {1, 0})
    for (const Case &k : cases)
      runs.emplace_back(threads, &k);
  for (const auto &[threads, kp] : runs) {
    const Case &k = *kp;
    platform::SetParallelThreads(threads);
    MergeRun r(d / "tmp");
    std::vector<std::string> named;
    r.m.SetOnError([&](int32_t e) { named.push_back(std::to_string(e) + " " + r.m.FailedProject()); });
    for (int i = 0; i < 3; ++i)
      r.m.FilesList().push_back(WriteProject(d / k.What / ("p" + std::to_string(i)), c, Flat(64, 48, {5, 6, 7}), true));
    k.Break(d / k.What / "p1");
    r.Read();
    EXPECT_EQ(r.m.ErrorCode(), k.Code) << k.What << ", threads " << threads;
    if (k.Code == 0) {
      EXPECT_TRUE(named.empty()) << k.What;
      EXPECT_EQ(r.m.FailedProject(), "");
    } else {
      ASSERT_FALSE(named.empty()) << k.What;
      EXPECT_EQ(named.front(), std::to_string(k.Code) + " " + (d / k.What / "p1").string() + "/") << k.What;
    }
    r.m.ClearPhotoData();
    platform::SetParallelThreads(0);
  }
}

TEST(PhotoMerge, ReadingStepsAndFailures) {
  cvxtest::TempDir d;
  std::filesystem::create_directories(d / "tmp");
  const Camera c({0, -10, 0}, {0, 0, 0}, 500, 64, 48);
  const auto px = Flat(64, 48, {50, 60, 70});
  {
    // Kept in memory: no file is written.
    MergeRun r(d / "tmp");
    for (int k = 0; k < 3; ++k)
      r.m.FilesList().push_back(WriteProject(d / ("a" + std::to_string(k)), c, px, k == 1));
    r.Read();
    EXPECT_EQ(r.m.ErrorCode(), 0);
    EXPECT_EQ(r.m.PhotoPixel(0, 5, 5).R, 50);
    EXPECT_NEAR(r.m.PhotoPixel(1, 5, 5).G, 60, 3);
    EXPECT_EQ(FilesIn(d / "tmp"), 0u);
  }
  {
    // No room in memory: each photograph goes to a file.
    MergeRun r(d / "tmp");
    r.m.SetPhotosInMemoryLimit(0);
    for (int k = 0; k < 3; ++k)
      r.m.FilesList().push_back((d / ("a" + std::to_string(k))).string() + "/");
    r.Read();
    EXPECT_EQ(r.m.ErrorCode(), 0);
    EXPECT_EQ(r.steps, (std::vector<int32_t>{0, 33, 67, 100}));
    EXPECT_EQ(r.m.MaxSide(), 64);
    // The decoded photographs are read back as written (the JPEG within loss).
    EXPECT_EQ(r.m.PhotoPixel(0, 5, 5).R, 50);
    EXPECT_NEAR(r.m.PhotoPixel(1, 5, 5).G, 60, 3);
    EXPECT_TRUE(r.m.PhotoPixel(0, 64, 0).Black()); // outside the raster
    EXPECT_GT(FilesIn(d / "tmp"), 0u);             // the decoded JPEG
    // A point in the image plane through the centre: no pixel, output kept.
    RPixel keep{-5, -6};
    EXPECT_FALSE(r.m.GetImagePoint(0, 3, -10, 0, keep));
    EXPECT_EQ(keep.X, -5);
    r.m.ClearPhotoData();
    EXPECT_EQ(FilesIn(d / "tmp"), 0u);
  }
  {
    // A grey photograph reads as grey in all three channels.
    const auto p = WriteProject(d / "g0", c, px, false);
    std::filesystem::remove(d / "g0/Image/Image0.bmp");
    std::vector<uint8_t> grey(64 * 48, 77);
    platform::EncodeJpeg(d / "g0/Image/Image0.jpg", 64, 48, platform::TJpegPixels::Gray, 95,
                         [&](int32_t r) { return &grey[size_t(r) * 64]; });
    MergeRun r(d / "tmp");
    r.m.FilesList().push_back(p);
    r.Read();
    ASSERT_EQ(r.m.ErrorCode(), 0);
    const RPixelColor v = r.m.PhotoPixel(0, 30, 20);
    EXPECT_NEAR(v.R, 77, 2);
    EXPECT_EQ(v.R, v.G);
    EXPECT_EQ(v.G, v.B);
  }
  {
    // Handedness differs from the first photograph's.
    MergeRun r(d / "tmp");
    r.m.FilesList().push_back(WriteProject(d / "b0", c, px, true, 0));
    r.m.FilesList().push_back(WriteProject(d / "b1", c, px, true, 1));
    r.Read();
    EXPECT_EQ(r.m.ErrorCode(), kErrPhotoOrientation);
  }
  EXPECT_EQ(FilesIn(d / "tmp"), 0u); // the object took its files along
  {
    // A defined border below 1 becomes 1.
    MergeRun r(d / "tmp");
    r.m.SetUseBorder(true);
    r.m.SetBorder(0);
    r.m.FilesList().push_back(WriteProject(d / "c0", c, px, false));
    r.Read();
    EXPECT_EQ(r.m.Border(), 1);
    EXPECT_EQ(r.m.GetImageBorder(0).Right, 63);
  }
  {
    // An orientation file for another size than the photograph's, a missing
    // photograph and a corrupt one: clear codes, no reading past the raster.
    WriteOEI(d / "c0/Calibr/OEI.txt", 640, 480, 0, -10, 0, 0, 0, 0, 500, 0, 0);
    MergeRun r(d / "tmp");
    r.m.FilesList().push_back(WriteProject(d / "e0", c, px, true));
    r.m.FilesList().push_back((d / "c0").string());
    r.Read();
    EXPECT_EQ(r.m.ErrorCode(), kErrPhotoRead);
    MergeRun r2(d / "tmp");
    r2.m.FilesList().push_back((d / "nothing").string() + "/");
    r2.Read();
    EXPECT_NE(r2.m.ErrorCode(), 0);
    cvxtest::WriteFileBytes(d / "e0/Image/Image0.jpg", std::string("\xFF\xD8\xFF\xE0 broken", 12));
    MergeRun r3(d / "tmp");
    r3.m.FilesList().push_back((d / "e0").string() + "/");
    r3.Read();
    EXPECT_NE(r3.m.ErrorCode(), 0);
  }
  EXPECT_EQ(FilesIn(d / "tmp"), 0u);
}

// Each photograph's file is written while the next one decodes: a write that
// fails ends the reading with the read error, whichever photograph it was,
// and every photograph read before it stays readable when all succeed.
TEST(PhotoMerge, DecodedPhotographsWrittenBesideTheNextDecoding) {
  cvxtest::TempDir d;
  std::filesystem::create_directories(d / "tmp");
  const Camera c({0, -10, 0}, {0, 0, 0}, 500, 64, 48);
  std::vector<std::string> projects;
  for (int k = 0; k < 3; ++k)
    projects.push_back(
        WriteProject(d / ("p" + std::to_string(k)), c, Flat(64, 48, {uint8_t(40 * k + 10), 60, 70}), true));
  // Room in memory for one photograph: the others go to files.
  const int64_t one = int64_t((64 * 3 + 3) / 4 * 4) * 48;
  {
    MergeRun r(d / "tmp");
    r.m.SetPhotosInMemoryLimit(one);
    r.m.FilesList() = projects;
    r.Read();
    ASSERT_EQ(r.m.ErrorCode(), 0);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(r.m.PhotoPixel(k, 30, 20).R, 40 * k + 10, 3) << k;
    EXPECT_EQ(FilesIn(d / "tmp"), 2u);
  }
  for (size_t n : {size_t(2), size_t(3)}) {
    MergeRun r(d / "missing"); // no such folder: no photograph can be written
    r.m.SetPhotosInMemoryLimit(one);
    r.m.FilesList().assign(projects.begin(), projects.begin() + std::ptrdiff_t(n));
    r.Read();
    EXPECT_EQ(r.m.ErrorCode(), kErrPhotoRead) << n;
    EXPECT_EQ(r.m.PhotoImage(1), nullptr);
  }
  EXPECT_EQ(FilesIn(d / "tmp"), 0u);
}

// The inline projection the per-cell passes use agrees with the in-front
// test and the projection it stands for, behind the camera and at its
// centre included.
TEST(PhotoMerge, InlineProjectionAgreesWithTheTwoSteps) {
  cvxtest::TempDir d;
  std::filesystem::create_directories(d / "tmp");
  MergeRun r(d / "tmp");
  const Camera cam({1, -10, 2}, {20, 10, 5}, 500, 64, 48);
  r.m.FilesList().push_back(WriteProject(d / "p0", cam, Flat(64, 48, {50, 60, 70}), false));
  r.Read();
  ASSERT_EQ(r.m.ErrorCode(), 0);
  const RPoint3DDbl s = r.m.ProjectionCentre(0);
  std::vector<RPoint3DDbl> pts = {s, {s.X + 1e-9, s.Y, s.Z}, {s.X, s.Y + 5, s.Z}, {s.X, s.Y - 5, s.Z}, {1e300, 0, 0}};
  uint32_t seed = 7;
  for (int k = 0; k < 2000; ++k) {
    auto rnd = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0 * 40 - 20; };
    pts.push_back({s.X + rnd(), s.Y + rnd(), s.Z + rnd()});
  }
  for (const RPoint3DDbl &P : pts) {
    RPixel a{-1, -1}, b{-1, -1};
    const bool two = r.m.IsPointInFront(0, P.X, P.Y, P.Z) && r.m.GetImagePoint(0, P.X, P.Y, P.Z, a);
    const bool one = r.m.ProjectInFront(0, P.X, P.Y, P.Z, b);
    ASSERT_EQ(one, two) << P.X << " " << P.Y << " " << P.Z;
    if (one) {
      EXPECT_EQ(a.X, b.X);
      EXPECT_EQ(a.Y, b.Y);
    }
  }
}

// A left-handed base system is the world with Y negated: the photograph of
// such a project sees world points where its mirrored camera sees them.
TEST(PhotoMerge, LeftHandedProjectsSeeTheMirroredWorld) {
  cvxtest::TempDir d;
  MergeRun r(d.Path());
  const V3 world{12, 40, 3};
  const V3 mirrored{world.x, -world.y, world.z};
  const Camera c(mirrored + V3{-4, 6, 1}, mirrored, 600, 100, 80);
  r.m.FilesList().push_back(WriteProject(d / "l", c, Flat(100, 80, {1, 2, 3}), false, 1));
  r.Read();
  ASSERT_EQ(r.m.ErrorCode(), 0);
  EXPECT_EQ(r.m.Orientation(), TCoordinateSystemOrientation::csoLeft);
  const RPoint3DDbl p = r.m.WorldToPhoto({world.x, world.y, world.z});
  RPixel px;
  ASSERT_TRUE(r.m.GetImagePoint(0, p.X, p.Y, p.Z, px));
  // On the axis: the raster's middle, (49.5, 39.5).
  EXPECT_NEAR(px.X, 49.5, 0.5 + 1e-9);
  EXPECT_NEAR(px.Y, 39.5, 0.5 + 1e-9);
  const RPoint3DDbl s = r.m.ProjectionCentre(0);
  EXPECT_DOUBLE_EQ(s.Y, -c.Centre.y);
}

// Pixels are rounded without a library call, exactly as everywhere else:
// to the nearest integer, ties to even, over the whole range a pixel takes.
TEST(PhotoMerge, PixelRoundingIsTheSystemsRounding) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> any(-2.1e8, 2.1e8);
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, 1e8 + 0.5,
                                -1e8 - 0.5, 200000999.5, -200000999.5, 3.4999999, -7.5000001};
  for (int k = 0; k < 100000; ++k)
    values.push_back(any(rng));
  for (int k = 0; k < 1000; ++k)
    values.push_back(std::floor(any(rng)) + 0.5);
  for (const double v : values)
    ASSERT_EQ(TQsPhotoMerge::RoundPixel(v), Round32(v)) << v;
}
