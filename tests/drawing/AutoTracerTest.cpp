#include "drawing/vrxAutoTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "DxfCheck.h"
#include "foundation/vrxBMP.h"
#include "support/TestSupport.h"

namespace {

// A raster of 4-byte cells from a function of (column, row).
std::unique_ptr<TArrayMem> Raster(int32_t aW, int32_t aH, const std::function<int32_t(int32_t, int32_t)> &aValue) {
  auto a = std::make_unique<TArrayMem>();
  a->CreateArray("", aW, aH, 4);
  for (int32_t r = 0; r < aH; ++r) {
    auto *row = reinterpret_cast<int32_t *>(a->GetScanLine(r));
    for (int32_t c = 0; c < aW; ++c)
      row[c] = aValue(c, r);
  }
  return a;
}

int32_t Cell(TArray &a, int32_t c, int32_t r) { return reinterpret_cast<int32_t *>(a.GetScanLine(r))[c]; }
void SetCell(TArray &a, int32_t c, int32_t r, int32_t v) { reinterpret_cast<int32_t *>(a.GetScanLine(r))[c] = v; }

// Fraction of pixel (c, r) inside a shape, by 8 x 8 samples: soft edges, as
// a camera or a rasterised drawing has them.
double Coverage(int32_t c, int32_t r, const std::function<bool(double, double)> &aInside) {
  int n = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      n += aInside(c + (i + 0.5) / 8, r + (j + 0.5) / 8);
  return n / 64.0;
}

// Small deterministic noise in -4..4.
int32_t Noise(int32_t c, int32_t r) {
  uint32_t x = uint32_t(c) * 73856093u ^ uint32_t(r) * 19349663u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return int32_t(x % 9) - 4;
}

size_t FilesIn(const std::filesystem::path &aDir) {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator(aDir))
    n += e.is_regular_file();
  return n;
}

} // namespace

TEST(TAutoTracer, GaussianKernelAndDerivativeMatchTheirReferences) {
  TATMatrix m = TAutoTracer::BlurMatrix(2, 3.5);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_NEAR(m[1][1], 0.111795, 5e-7);
  EXPECT_NEAR(m[0][1], 0.111275, 5e-7);
  EXPECT_NEAR(m[1][0], 0.111275, 5e-7);
  EXPECT_NEAR(m[0][0], 0.110776, 5e-7);
  EXPECT_NEAR(m[2][2], 0.110776, 5e-7);
  double sum = 0;
  for (auto &row : m)
    for (double w : row)
      sum += w;
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_EQ(TAutoTracer::BlurMatrix(1, 3.5), (TATMatrix{{1.0}}));
  EXPECT_EQ(TAutoTracer::BlurMatrix(4, 2.0).size(), 7u);

  // Sobel with replicated borders on values in thousandths.
  const int32_t W = 13, H = 9;
  auto in = Raster(W, H, [](int32_t c, int32_t r) { return (Noise(c, r) + 5) * 1000 + c * c * 250 - r * 125; });
  auto gx = Raster(W, H, [](int32_t, int32_t) { return 0; });
  auto gy = Raster(W, H, [](int32_t, int32_t) { return 0; });
  TAutoTracer t;
  ASSERT_TRUE(t.Convolve(*in, *gx, nullptr, TAutoTracer::DerivativeMatrixX(1.0), false, 0, false));
  ASSERT_TRUE(t.Convolve(*in, *gy, nullptr, TAutoTracer::DerivativeMatrixY(1.0), false, 0, false));
  auto at = [&](int32_t c, int32_t r) {
    return int64_t(Cell(*in, std::clamp(c, 0, W - 1), std::clamp(r, 0, H - 1)));
  };
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      int64_t sx = (at(c + 1, r - 1) + 2 * at(c + 1, r) + at(c + 1, r + 1)) -
                   (at(c - 1, r - 1) + 2 * at(c - 1, r) + at(c - 1, r + 1));
      int64_t sy = (at(c - 1, r + 1) + 2 * at(c, r + 1) + at(c + 1, r + 1)) -
                   (at(c - 1, r - 1) + 2 * at(c, r - 1) + at(c + 1, r - 1));
      ASSERT_EQ(Cell(*gx, c, r), sx) << c << "," << r;
      ASSERT_EQ(Cell(*gy, c, r), sy) << c << "," << r;
    }
}

TEST(TAutoTracer, SuppressionThinningAndDisplayGain) {
  TAutoTracer t;
  // Thinning: (3, 5, 5, 7) loses the 3; (5, 5, 5, 5) its upper-left cell.
  auto a = Raster(2, 2, [](int32_t c, int32_t r) { return r == 0 ? (c == 0 ? 3 : 5) : (c == 0 ? 5 : 7); });
  t.ThinLines(*a);
  EXPECT_EQ(Cell(*a, 0, 0), 0);
  EXPECT_EQ(Cell(*a, 1, 1), 7);
  auto b = Raster(2, 2, [](int32_t, int32_t) { return 5; });
  t.ThinLines(*b);
  EXPECT_EQ(Cell(*b, 0, 0), 0);
  EXPECT_EQ(Cell(*b, 1, 0), 5);
  // Suppression across a vertical edge (class 0): a single peak survives, a
  // two-cell plateau does not.
  auto cls = Raster(6, 1, [](int32_t, int32_t) { return 0; });
  auto line = Raster(6, 1, [](int32_t, int32_t) { return 0; });
  const int32_t peak[] = {0, 2000, 7000, 3000, 0, 0};
  auto mag = Raster(6, 1, [&](int32_t c, int32_t) { return peak[c]; });
  t.SuppressNonMaxima(*mag, *cls, *line);
  EXPECT_EQ(Cell(*line, 2, 0), 7);
  EXPECT_EQ(Cell(*line, 1, 0) + Cell(*line, 3, 0), 0);
  const int32_t plateau[] = {0, 2000, 7000, 7000, 2000, 0};
  auto mag2 = Raster(6, 1, [&](int32_t c, int32_t) { return plateau[c]; });
  t.SuppressNonMaxima(*mag2, *cls, *line);
  for (int32_t c = 0; c < 6; ++c)
    EXPECT_EQ(Cell(*line, c, 0), 0);
  t.SetContrast(-50);
  EXPECT_EQ(t.DisplayGain(), 0.5);
  t.SetContrast(50);
  EXPECT_EQ(t.DisplayGain(), 6.0);
}

TEST(TAutoTracer, FollowingRunsRingsJunctionsAndShortFilter) {
  const int32_t W = 20, H = 20;
  auto line = Raster(W, H, [](int32_t, int32_t) { return 0; });
  auto dir = Raster(W, H, [](int32_t, int32_t) { return 90000; });
  // A horizontal run of 10 cells, a ring of 8 cells round an empty one, an
  // isolated cell.
  for (int32_t c = 3; c < 13; ++c)
    SetCell(*line, c, 2, 100);
  const int32_t ring[8][2] = {{4, 6}, {5, 6}, {6, 6}, {6, 7}, {6, 8}, {5, 8}, {4, 8}, {4, 7}};
  for (auto &p : ring)
    SetCell(*line, p[0], p[1], 120);
  SetCell(*line, 15, 15, 130);
  TArrayMem mask;
  mask.CreateArray("", W, H, 1);
  TAutoTracer t;
  t.TraceContours(*line, *dir, mask);
  ASSERT_EQ(t.Contours().Count(), 3);
  const TATContour &run = t.Contours().GetContour(0);
  ASSERT_EQ(run.Count(), 10);
  EXPECT_EQ(run.GetPoint(0).X, 3);
  EXPECT_EQ(run.GetPoint(9).X, 12);
  EXPECT_EQ(run.AverageLight(), 100);
  const TATContour &r = t.Contours().GetContour(1);
  ASSERT_EQ(r.Count(), 9);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.GetPoint(i).X, ring[i][0]) << i;
    EXPECT_EQ(r.GetPoint(i).Y, ring[i][1]) << i;
  }
  EXPECT_EQ(r.GetPoint(8).X, 4);
  EXPECT_EQ(r.GetPoint(8).Y, 6);
  const TATContour &dot = t.Contours().GetContour(2);
  ASSERT_EQ(dot.Count(), 2);
  t.ComputeContourStatistics();
  EXPECT_EQ(run.SDAngle(), 0.0);
  t.FilterShortContours();
  EXPECT_EQ(dot.Count(), 0);
  EXPECT_EQ(run.Count(), 10);
  EXPECT_EQ(r.Count(), 9);

  // A "T": the stem walked first ends at the junction, the branch walked
  // first runs back to it, the other starts there.
  auto tl = Raster(W, H, [](int32_t c, int32_t r) { return (r == 5 && c >= 3 && c <= 11) || (c == 7 && r > 5 && r < 12) ? 100 : 0; });
  TArrayMem mask2;
  mask2.CreateArray("", W, H, 1);
  t.TraceContours(*tl, *dir, mask2);
  int32_t points = 0, withPoints = 0;
  for (int32_t i = 0; i < t.Contours().Count(); ++i) {
    points += t.Contours().GetContour(i).Count();
    withPoints += t.Contours().GetContour(i).Count() > 1;
  }
  EXPECT_EQ(withPoints, 3);
  // The bar walked from its left end to its right end is cut at the
  // junction (5 points), the part beyond runs back to it (5 points), the
  // stem starts at it (7 points).
  EXPECT_EQ(points, 5 + 5 + 7);
}

TEST(TAutoTracer, SegmentationPaintsEdgeStrengthOfDataCells) {
  TAutoTracer t;
  auto image = Raster(8, 8, [](int32_t c, int32_t r) { return c >= 1 && r >= 1 && c < 7 && r < 7 ? 500 : 0; });
  auto depth = Raster(8, 8, [](int32_t c, int32_t r) { return 1000 + c * 10 + r; });
  const auto before = Cell(*image, 3, 3);
  t.SetArrayImage(image.get());
  t.SetArrayData(depth.get());
  t.RunSegmentation();  // not in ortho mode: nothing changes
  EXPECT_EQ(t.ErrorCode(), 0);
  EXPECT_EQ(Cell(*image, 3, 3), before);

  t.SetUseOrtho(true);
  t.RunSegmentation();
  ASSERT_EQ(t.ErrorCode(), 0);
  // Contrast 0: every data cell is the grey 1; cells without data stay 0.
  EXPECT_EQ(Cell(*image, 3, 3), 65793);
  EXPECT_EQ(Cell(*image, 1, 1), 65793);
  EXPECT_EQ(Cell(*image, 0, 0), 0);

  auto image2 = Raster(8, 8, [](int32_t c, int32_t r) { return c >= 1 && r >= 1 && c < 7 && r < 7 ? 500 : 0; });
  t.SetArrayImage(image2.get());
  t.SetNegative(true);
  t.RunSegmentation();
  // Cells whose windows touch no hole become 255; cells next to holes stay 1.
  EXPECT_EQ(Cell(*image2, 3, 3), 255 * 65793);
  EXPECT_EQ(Cell(*image2, 1, 3), 65793);

  // A single data cell: its windows touch holes.
  auto lone = Raster(5, 5, [](int32_t c, int32_t r) { return c == 2 && r == 2 ? 7 : 0; });
  auto loneDepth = Raster(5, 5, [](int32_t, int32_t) { return 300; });
  t.SetArrayImage(lone.get());
  t.SetArrayData(loneDepth.get());
  t.SetContrast(100);
  t.RunSegmentation();
  EXPECT_EQ(Cell(*lone, 2, 2), 65793);
}

TEST(TAutoTracer, StopsAndFailuresReportCodesAndRemoveWorkFiles) {
  cvxtest::TempDir dir;
  TAutoTracer::SetHardArrayThreshold(1);
  TAutoTracer t;
  t.SetTempDir(dir.Path().string() + "/");
  auto image = Raster(40, 30, [](int32_t c, int32_t r) { return c > 20 ? 50 + r : 10; });
  auto depth = Raster(40, 30, [](int32_t c, int32_t) { return 100 + c; });
  t.SetArrayImage(image.get());
  t.SetArrayData(depth.get());
  t.SetUseOrtho(true);
  std::vector<int> codes;
  t.SetOnError([&](int c) { codes.push_back(c); });
  size_t filesDuringRun = 0;
  t.SetOnProcChange([&](int p) {
    filesDuringRun = std::max(filesDuringRun, FilesIn(dir.Path()));
    if (p >= 40)
      t.StopProc();
  });
  t.RunSegmentation();
  EXPECT_TRUE(t.UsedHardArrays());
  EXPECT_EQ(filesDuringRun, 4u);
  EXPECT_EQ(t.ErrorCode(), 1);
  EXPECT_EQ(codes, (std::vector<int>{0, 1}));
  EXPECT_EQ(FilesIn(dir.Path()), 0u);

  // Input beyond the fixed point: the run reports it and cleans up.
  t.SetOnProcChange(nullptr);
  codes.clear();
  t.SetUseOrtho(false);
  SetCell(*image, 5, 5, 3000000);
  t.RunContour(false);
  EXPECT_EQ(t.ErrorCode(), 2202);
  EXPECT_EQ(codes, (std::vector<int>{0, 2202}));
  EXPECT_EQ(FilesIn(dir.Path()), 0u);

  // No folder for the work files: 2201, the raster untouched.
  t.SetTempDir("/no/such/folder/");
  SetCell(*image, 5, 5, 10);
  t.RunContour(false);
  EXPECT_EQ(t.ErrorCode(), 2201);
  EXPECT_EQ(Cell(*image, 5, 5), 10);
  TAutoTracer::SetHardArrayThreshold(TAutoTracer::kHardArrayCells);
}

TEST(TAutoTracer, ContourRunTracesShapesIntoADrawing) {
  const int32_t W = 120, H = 90;
  // A rectangle outline (soft edges), a disc of radius 18, noise.
  auto inRect = [](double x, double y) { return x > 10.3 && x < 60.6 && y > 12.4 && y < 70.7; };
  auto inDisc = [](double x, double y) { return std::hypot(x - 90.2, y - 40.1) < 18.0; };
  auto image = Raster(W, H, [&](int32_t c, int32_t r) {
    double v = 20 + 100 * Coverage(c, r, inRect) + 100 * Coverage(c, r, inDisc);
    return int32_t(std::lround(v)) + Noise(c, r);
  });
  cvxtest::TempDir dir;
  TAutoTracer t;
  t.SetTempDir(dir.Path().string() + "/");
  t.SetArrayImage(image.get());
  t.SetBlurSize(1);
  t.SetExportFileName((dir / "shapes.dxf").string());
  // One drawing unit per pixel; tolerances in pixels.
  t.SetSnap({0, 0, 0.001});
  t.SetDeltaLine(0.5);
  t.SetDeltaArc(0.5);
  t.SetMinRadius(5);
  t.SetShowPixelLines(true);
  t.RunContour(true);
  ASSERT_EQ(t.ErrorCode(), 0);

  // Traced points (drawing units: pixels, Y up) lie within a pixel of the
  // drawn outlines; pixel c spans c..c + 1.
  auto distance = [&](double aX, double aY) {
    const double x = aX + 0.5, py = (H - 1) - aY + 0.5;
    const double dRect = std::min({std::fabs(x - 10.3) + std::max(0.0, std::max(12.4 - py, py - 70.7)),
                                   std::fabs(x - 60.6) + std::max(0.0, std::max(12.4 - py, py - 70.7)),
                                   std::fabs(py - 12.4) + std::max(0.0, std::max(10.3 - x, x - 60.6)),
                                   std::fabs(py - 70.7) + std::max(0.0, std::max(10.3 - x, x - 60.6))});
    const double dDisc = std::fabs(std::hypot(x - 90.2, py - 40.1) - 18.0);
    return std::min(dRect, dDisc);
  };
  int32_t points = 0;
  double worst = 0;
  for (int32_t i = 0; i < t.Contours().Count(); ++i)
    for (const RATPoint &p : t.Contours().GetContour(i).Points()) {
      ++points;
      worst = std::max(worst, distance(p.X / 1000.0, p.Y / 1000.0));
    }
  // Both perimeters (about 218 + 113 pixels) are mostly covered.
  EXPECT_GT(points, 200);
  EXPECT_LE(worst, 1.0);

  auto r = dxfcheck::Read(dir / "shapes.dxf");
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  ASSERT_GE(r.Count("LWPOLYLINE"), 2);
  for (auto &e : r.Entities) {
    if (e.Type == "V") {
      EXPECT_LE(distance(e.Num(0), e.Num(1)), 1.5) << e.Num(0) << "," << e.Num(1);
    }
  }
  // The check images as another program reads them: the contour pixels
  // blue, as many as there are traced points (some share a pixel).
  int st = 0;
  std::string files;
  for (const char *suffix : {"_G.bmp", "_L.bmp", "_P.bmp"})
    files += " " + cvxtest::Quote((dir / (std::string("shapes") + suffix)).string());
  EXPECT_EQ(cvxtest::Shell("identify -format '%w %h %z;'" + files, &st), "120 90 8;120 90 8;120 90 8;");
  EXPECT_EQ(st, 0);
  const std::string blue = cvxtest::Shell(
      "convert " + cvxtest::Quote((dir / "shapes_P.bmp").string()) +
          " -alpha off -format '%[fx:int(mean.b*w*h+0.5)] %[fx:int(mean.r*w*h+0.5)]' info:",
      &st);
  ASSERT_EQ(st, 0);
  const int32_t bluePixels = std::stoi(blue);
  EXPECT_GT(bluePixels, 150);
  EXPECT_LE(bluePixels, points);
  EXPECT_EQ(blue.substr(blue.find(' ')), " 0");
  // The display shows the line strengths; no work file is left.
  int32_t lit = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      lit += Cell(*image, x, y) != 0;
  EXPECT_GT(lit, 250);
  EXPECT_EQ(FilesIn(dir.Path()), 4u);  // the drawing and its three check images
}

TEST(TAutoTracer, VectorizeRunFollowsCentreLines) {
  const int32_t W = 80, H = 60;
  // Lines drawn on black: a horizontal one three pixels wide centred on row
  // 20, a vertical one a pixel wide in column 50, their ink a little uneven.
  auto image = Raster(W, H, [](int32_t c, int32_t r) {
    if ((r >= 19 && r <= 21 && c >= 8 && c < 40) || (c == 50 && r >= 25 && r < 55))
      return 200 + Noise(c, r);
    return 0;
  });
  TAutoTracer t;
  t.SetArrayImage(image.get());
  t.SetUseOrtho(true);
  t.RunVectorize();
  ASSERT_EQ(t.ErrorCode(), 0);
  EXPECT_FALSE(t.UseOrtho());
  int32_t onH = 0, onV = 0, off = 0;
  for (int32_t i = 0; i < t.Contours().Count(); ++i)
    for (const RATPoint &p : t.Contours().GetContour(i).Points()) {
      const double x = p.X / 1000.0, y = p.Y / 1000.0;
      if (std::fabs(y - 20) <= 1.0 && x > 6 && x < 42) {
        ++onH;
      }
      else if (std::fabs(x - 50) <= 1.0 && y > 23 && y < 57) {
        ++onV;
      } else {
        ++off;
      }
    }
  EXPECT_GT(onH, 25);
  EXPECT_GT(onV, 25);
  EXPECT_EQ(off, 0);
}

TEST(TAutoTracer, StatisticsFiltersRefinementAndDrawingPositions) {
  TAutoTracer t;
  auto add = [&](std::vector<RATPoint> aPoints, int32_t aLight) {
    t.Contours().AddContour();
    for (auto &p : aPoints)
      t.Contours().LastContour().AddPoint(p);
    t.Contours().LastContour().SetAverageLight(aLight);
  };
  // A change of -350 across north counts as sign(-350) x (360 - 350) = -10,
  // so the changes here are -10, 10, 10.
  add({{1, 1, 50, 350}, {2, 1, 50, 0}, {3, 1, 60, 10}, {4, 1, 60, 20}}, 55);
  t.ComputeContourStatistics();
  const TATContour &c0 = t.Contours().GetContour(0);
  EXPECT_NEAR(c0.SDAngle(), std::sqrt((400.0 / 9 * 4 + 2 * 400.0 / 9) / 3), 1e-12);
  EXPECT_NEAR(c0.SDLight(), std::sqrt((25 + 25 + 25) / 3.0), 1e-12);

  // Threshold filter: weak light, erratic angles.
  t.Contours().Clear();
  add({{1, 1, 30, 0}, {2, 1, 30, 0}, {3, 1, 30, 0}}, 30);
  add({{1, 2, 90, 0}, {2, 2, 90, 90}, {3, 2, 90, 0}, {4, 2, 90, 90}}, 90);
  add({{1, 3, 90, 0}, {2, 3, 90, 0}, {3, 3, 90, 0}}, 90);
  t.SetThresholdSDAngle(45);
  t.ComputeContourStatistics();
  t.FilterContours();
  EXPECT_EQ(t.Contours().GetContour(0).Count(), 0);
  EXPECT_EQ(t.Contours().GetContour(1).Count(), 0);
  EXPECT_EQ(t.Contours().GetContour(2).Count(), 3);

  // Short contours: a 3-point one is kept only while each end meets a
  // different contour.
  t.Contours().Clear();
  add({{10, 10, 0, 0}, {11, 10, 0, 0}, {12, 10, 0, 0}}, 90);
  add({{5, 10, 0, 0}, {6, 10, 0, 0}, {7, 10, 0, 0}, {8, 10, 0, 0}, {9, 10, 0, 0}, {10, 10, 0, 0}}, 90);
  add({{12, 10, 0, 0}, {13, 10, 0, 0}, {14, 10, 0, 0}, {15, 10, 0, 0}, {16, 10, 0, 0}, {17, 10, 0, 0}}, 90);
  add({{30, 30, 0, 0}, {31, 30, 0, 0}, {32, 30, 0, 0}}, 90);
  t.FilterShortContours();
  EXPECT_EQ(t.Contours().GetContour(0).Count(), 3);
  EXPECT_EQ(t.Contours().GetContour(3).Count(), 0);

  // Refinement towards the stronger side, then drawing positions: the point
  // (0.5 px, 0.5 px) with Snap (0, 0, 2) in a raster 101 high lands at
  // (1000, 199000) in thousandths of a drawing unit over 1000.
  auto mag = Raster(4, 4, [](int32_t c, int32_t r) { return (c == 0 || c == 1) && (r == 0 || r == 1) ? 5000 : 0; });
  SetCell(*mag, 1, 1, 9000);
  t.Contours().Clear();
  add({{0, 0, 0, 0}}, 0);
  t.RefineSubPixel(*mag);
  EXPECT_EQ(t.Contours().GetContour(0).GetPoint(0).X, 1000);
  EXPECT_EQ(t.Contours().GetContour(0).GetPoint(0).Y, 1000);
  t.Contours().GetContour(0).SetPoint(0, {500, 500, 0, 0});
  t.SetSnap({0, 0, 2.0});
  t.ToDrawingCoordinates(101);
  EXPECT_EQ(t.Contours().GetContour(0).GetPoint(0).X, 1000000);
  EXPECT_EQ(t.Contours().GetContour(0).GetPoint(0).Y, 199000000);
}
