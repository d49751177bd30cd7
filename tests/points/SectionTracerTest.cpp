#include "points/QsSectionTracer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "../drawing/DxfCheck.h"
#include "CadStandInSession.h"
#include "PointsScene.h"
#include "SliceScanner.h"
#include "drawing/CadStandIn.h"
#include "drawing/vrxAutoCAD.h"
#include "points/QsObjectsTypes.h"

using namespace pointstest;
namespace fs = std::filesystem;

namespace {

// The walls of a 2 m x 1.5 m room as a scanner sees them in a thin slice:
// each wall face a band of points 3 mm deep, 5 mm apart, at two heights; the
// wall along y = 0 has a door from x = 0.8 to 1.2.
std::vector<TPointIn> Room(uint32_t aIntensity) {
  std::vector<TPointIn> v;
  auto wall = [&](double x0, double y0, double x1, double y1) {
    const double len = std::hypot(x1 - x0, y1 - y0);
    const int n = int(std::lround(len / 0.005));
    for (int i = 0; i <= n; ++i)
      for (double d : {0.0, 0.003})
        for (double z : {0.02, 0.05}) {
          const double t = double(i) / n;
          const bool vertical = x0 == x1;
          v.push_back({x0 + t * (x1 - x0) + (vertical ? d : 0), y0 + t * (y1 - y0) + (vertical ? 0 : d), z,
                       aIntensity});
        }
  };
  wall(0, 0, 0.8, 0);
  wall(1.2, 0, 2, 0);
  wall(2, 0, 2, 1.5);
  wall(0, 1.5, 2, 1.5);
  wall(0, 0, 0, 1.5);
  return v;
}

// Distance of (x, y) in metres to the nearest wall line of the room.
double WallDistance(double x, double y) {
  auto seg = [](double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
  };
  return std::min({seg(x, y, 0, 0, 0.8, 0), seg(x, y, 1.2, 0, 2, 0), seg(x, y, 2, 0, 2, 1.5),
                   seg(x, y, 0, 1.5, 2, 1.5), seg(x, y, 0, 0, 0, 1.5)});
}

struct TTracerScene : TScene {
  TQsSectionTracer &T;
  std::vector<int32_t> Codes;
  TTracerScene() : T(Tools.SectionTracer()) {
    T.SetTempDir(Dir.Path().string());
    T.SetOnError([this](int32_t c) {
      if (c)
        Codes.push_back(c);
    });
  }
  void Slice(double x1, double x2, double y1, double y2, double z1 = 0, double z2 = 0.1) {
    Objects.LimitBox()->SetRange(RBox3DDbl{x1, x2, y1, y2, z1, z2});
    Objects.LimitBox()->SetVisible(true);
  }
};

} // namespace

TEST(SectionTracer, RoomWallsBecomeLinesAlongTheWallsInTheCadDrawing) {
  TTracerScene s;
  // One intensity for every point: the scaling has no span and every cell
  // is full.
  s.Open("room", Room(4000));
  s.Slice(-0.1, 2.1, -0.1, 1.6);
  s.T.SetResolution(0.01);
  s.T.SetNoiseRes(0.01);
  s.T.RunPlane();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  EXPECT_EQ(s.T.RasterWidth(), 221);
  EXPECT_EQ(s.T.RasterHeight(), 171);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(cad::ReadImagePixelSize(s.T.ImageFileName(), w, h));
  EXPECT_EQ(w, 221);
  EXPECT_EQ(h, 171);

  TCadStandInSession cad;
  s.T.SetUnitFactor(1000);
  s.T.SetRegionSize(0.05);
  s.T.SetDeltaLine(3);
  s.T.SetDeltaArc(3);
  s.T.SetMinRadius(25);
  s.T.SetPointsInArc(10);
  s.T.SetMinLength(50);
  s.T.RunVectirize();
  cad::WaitForCadPrograms();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  EXPECT_TRUE(s.Codes.empty());

  // The drawing: every vertex and every segment's middle within one raster
  // cell (10 mm) of a wall; together the lines run along the walls' length.
  auto r = dxfcheck::Read(s.T.DXFFileName());
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  ASSERT_GE(r.Count("LWPOLYLINE"), 1);
  double length = 0, worst = 0;
  const dxfcheck::TEntity *prev = nullptr;
  for (auto &e : r.Entities) {
    if (e.Type != "V") {
      prev = nullptr;
      continue;
    }
    const double x = e.Num(0) / 1000, y = e.Num(1) / 1000;
    worst = std::max(worst, WallDistance(x, y));
    if (prev) {
      const double px = prev->Num(0) / 1000, py = prev->Num(1) / 1000;
      worst = std::max(worst, WallDistance((x + px) / 2, (y + py) / 2));
      length += std::hypot(x - px, y - py);
    }
    prev = &e;
  }
  EXPECT_LE(worst, 0.01);
  EXPECT_GT(length, 0.9 * (7.0 - 0.4));
  EXPECT_LT(length, 7.0 + 0.1);
  EXPECT_EQ(r.Count("ARC"), 0);

  // The CAD drawing holds the raster under the lines.
  bool found = false;
  for (auto &f : fs::recursive_directory_iterator(cad.Folder / "CAD"))
    if (f.path().extension() == ".dxf") {
      auto d = dxfcheck::Read(f.path());
      ASSERT_EQ(d.Count("IMAGE"), 1) << d.Raw;
      EXPECT_EQ(d.Count("LWPOLYLINE"), r.Count("LWPOLYLINE"));
      for (auto &e : d.Entities)
        if (e.Type == "IMAGE") {
          EXPECT_NEAR(e.Num(2), (-0.1 - 1.5 * 0.005) * 1000, 1e-6);
          EXPECT_NEAR(e.Num(4), (2.2 + 2.5 * 0.005) * 1000, 1e-6);
          EXPECT_EQ(e.Fields[6], "221");
        }
      found = true;
    }
  EXPECT_TRUE(found);
}

TEST(SectionTracer, RasterSizeLonelyCellsAndShortContours) {
  TTracerScene s;
  // A wall seen by two registered scans, 1 mm apart in places as range
  // noise puts them; a lonely stray point of each scan; a stub of 10 mm.
  std::vector<TPointIn> wall, again;
  for (int i = 0; i <= 200; ++i) {
    wall.push_back({0.1 + i * 0.002, 0.2, 0.05, uint32_t(1000 + i * 10)});
    again.push_back({0.1 + i * 0.002 + 0.001, 0.2 + (i % 3 - 1) * 0.001, 0.05, uint32_t(3000 - i * 5)});
  }
  wall.push_back({0.9, 0.45, 0.05, 3000});
  again.push_back({0.7, 0.05, 0.05, 3000});
  for (int i = 0; i <= 5; ++i)
    again.push_back({0.8 + i * 0.002, 0.4, 0.05, 2000});
  s.Open("wall", wall);
  s.Open("again", again);
  s.Slice(0, 1, 0, 0.5);
  s.T.SetResolution(0.002);
  s.T.SetNoiseRes(0.01);
  s.T.RunPlane();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  EXPECT_EQ(s.T.RasterWidth(), 501);
  EXPECT_EQ(s.T.RasterHeight(), 251);
  EXPECT_EQ(s.T.RasterPoints(), int64_t(wall.size() + again.size()));
  EXPECT_EQ(s.T.ColorPoints(), 0);
  // Only the two lonely cells are noise; the wall keeps every column and
  // the stub stays.
  EXPECT_EQ(s.T.NoiseCells(), 2);
  TArray &raster = *s.T.Raster();
  EXPECT_EQ(raster.GetScanLine(225)[450], 0);
  EXPECT_EQ(raster.GetScanLine(25)[350], 0);
  for (int32_t x = 50; x <= 250; ++x) {
    int32_t filled = 0;
    for (int32_t y = 99; y <= 101; ++y)
      filled += raster.GetScanLine(y)[x] != 0;
    EXPECT_GE(filled, 1) << x;
  }

  // The open wall stays one line end to end; the stub is shorter than the
  // minimum length and is dropped.
  s.T.SetUnitFactor(1000);
  s.T.SetRegionSize(0.01);
  s.T.SetMinLength(30);
  TCadStandInSession cad;
  cad.WithoutCadProgram();
  s.T.RunVectirize();
  EXPECT_EQ(s.T.ErrorCode(), ACAD_ERR_CONNECT); // no CAD program: the user is told
  EXPECT_EQ(s.T.TracedContours(), 2);
  EXPECT_EQ(s.T.ShortContours(), 1);
  EXPECT_EQ(s.T.WrittenPolylines(), 1);
  auto r = dxfcheck::Read(s.T.DXFFileName());
  ASSERT_EQ(r.Count("LWPOLYLINE"), 1) << r.Raw;
  std::vector<double> xs;
  for (auto &e : r.Entities)
    if (e.Type == "V")
      xs.push_back(e.Num(0));
  ASSERT_GE(xs.size(), 2u);
  EXPECT_NEAR(std::min(xs.front(), xs.back()), 100, 2.0);
  EXPECT_NEAR(std::max(xs.front(), xs.back()), 500, 2.0);

  s.T.ClearData();
  EXPECT_EQ(s.T.Raster(), nullptr);
}

// The raster is sized before anything is made. Three open scans of a site
// give a limit box of about 690 m x 475 m: at the default 2 mm its image alone
// would be 76 GB, which no image file holds; what fits the image is then
// weighed against the memory and the disk that are free.
TEST(SectionTracer, RasterSizeIsWeighedBeforeAnythingIsMade) {
  const double GB = 1024.0 * 1024 * 1024;
  const RBox3DDbl site{-345.2, 344.9, -201.7, 273.4, -1.2, 1.3};
  const RBox3DDbl room{-0.1, 2.1, -0.1, 1.6, 0, 0.1};
  const RBox3DDbl hall{-20.0, 20.0, -10.0, 12.0, 0, 0.1}; // 20,001 x 11,001 cells at 2 mm
  struct TCase {
    const char *Name;
    RBox3DDbl Box;
    double Resolution, MemoryFree, DiskFree;
    bool Fits;
    const char *Says; // a piece of the refusal
  };
  const TCase cases[] = {
      {"site at 2 mm", site, 0.002, 16 * GB, 4000 * GB, false, "345,051 x 237,551 cells (2 mm"},
      {"site at 5 cm", site, 0.05, 16 * GB, 4000 * GB, true, ""},
      {"site at 5 cm, 100 MB of disk", site, 0.05, 16 * GB, 0.1 * GB, false, "on the disk of the temporary folder"},
      {"room at 2 mm", room, 0.002, 16 * GB, 4000 * GB, true, ""},
      {"room at 2 mm, no memory", room, 0.002, 0.05 * GB, 4000 * GB, false, "of memory; 51.2 MB is free"},
      // Mapped: raster, mask and image all on the disk (3 x 220 MB).
      {"hall at 2 mm", hall, 0.002, 0.1 * GB, 0.6 * GB, false, "needs 629.5 MB on the disk"},
      {"hall at 2 mm, disk enough", hall, 0.002, 0.1 * GB, 1.0 * GB, true, ""},
      {"a resolution of 0", room, 0.0, 16 * GB, 4000 * GB, false, "not valid"},
      {"a resolution of -2 mm", room, -0.002, 16 * GB, 4000 * GB, false, "not valid"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const RTracerRasterNeed n = TracerRasterNeed(c.Box, c.Resolution, c.MemoryFree, c.DiskFree);
    EXPECT_EQ(n.Fits, c.Fits) << n.Refusal;
    EXPECT_EQ(n.Refusal.find(c.Says) != std::string::npos, true) << n.Refusal;
    if (!c.Fits && c.Resolution > 0) {
      EXPECT_NE(n.Refusal.find("Choose a coarser resolution or a smaller limit box."), std::string::npos);
    }
  }
  EXPECT_NE(TracerRasterNeed(site, 0.002, 16 * GB, 4000 * GB).Refusal.find("an image file holds at most 4.0 GB"),
            std::string::npos);

  // The run refuses such a box with its code and leaves nothing behind.
  TTracerScene s;
  s.Open("room", Room(4000));
  s.Slice(site.X1, site.X2, site.Y1, site.Y2, site.Z1, site.Z2);
  s.T.SetResolution(0.002);
  EXPECT_FALSE(s.T.RasterNeed().Fits);
  s.T.RunPlane();
  EXPECT_EQ(s.T.ErrorCode(), kErrTracerTooLarge);
  EXPECT_EQ(s.T.Raster(), nullptr);
  for (const auto &e : fs::directory_iterator(s.Dir.Path()))
    EXPECT_EQ(e.path().filename().string().rfind("~Section", 0), std::string::npos) << e.path();
}

TEST(SectionTracer, StopEndsTheRunWithCodeOneAndNoRaster) {
  TTracerScene s;
  s.Open("room", Room(4000));
  s.Slice(-0.1, 2.1, -0.1, 1.6);
  s.T.SetResolution(0.01);
  s.T.RunPlane();
  ASSERT_NE(s.T.Raster(), nullptr);
  s.Tools.SetOnProcChange([&](int32_t) { s.T.StopProc(); });
  s.T.RunPlane();
  EXPECT_EQ(s.T.ErrorCode(), 1);
  // A half-made raster is not traced.
  EXPECT_EQ(s.T.Raster(), nullptr);
  s.Tools.SetOnProcChange(nullptr);
  s.T.RunVectirize();
  EXPECT_EQ(s.T.ErrorCode(), kErrTracerRun);
}

// Colour points carry no intensity to draw: a slice of colour-only scans
// is refused with its own code; beside intensity scans they are counted.
TEST(SectionTracer, ColourPointsAreCountedAndAColourOnlySliceIsRefused) {
  TTracerScene s;
  const TSliceRoom room;
  TSliceScanner colour{1.0, 0.9, 1.4, 0.003, 0.004, 0.0015, 21, true};
  // Range noise carries some points out of the slice: the visitor tells
  // which are in.
  auto inSlice = [&](int32_t aScan) {
    return int64_t(s.Collect(aScan, {TPointProcessorOption::ppoParsePoints}).size());
  };
  const auto points = ScanSlice(room, colour, 1.0, 1.04);
  const int32_t colourScan = s.Open("colour", points);
  s.Slice(-0.05, 4.05, -0.05, 3.05, 1.0, 1.04);
  s.T.SetResolution(0.005);
  s.T.SetNoiseRes(0.02);
  s.T.RunPlane();
  EXPECT_EQ(s.T.ErrorCode(), kErrTracerNoIntensity);
  EXPECT_EQ(s.Codes, (std::vector<int32_t>{kErrTracerNoIntensity}));
  EXPECT_EQ(s.T.RasterPoints(), 0);
  EXPECT_EQ(s.T.ColorPoints(), inSlice(colourScan));
  EXPECT_EQ(s.T.Raster(), nullptr);
  EXPECT_FALSE(fs::exists(s.T.ImageFileName()));

  colour.ColourOnly = false;
  colour.Seed = 22;
  const auto grey = ScanSlice(room, colour, 1.0, 1.04);
  const int32_t greyScan = s.Open("intensity", grey);
  s.T.RunPlane();
  EXPECT_EQ(s.T.ErrorCode(), 0);
  EXPECT_EQ(s.T.RasterPoints(), inSlice(greyScan));
  EXPECT_EQ(s.T.ColorPoints(), inSlice(colourScan));
  EXPECT_NE(s.T.Raster(), nullptr);
}

// Geo-referenced slices in millimetres lie beyond what the contour records
// carry (thousandths of a unit in 32 bits): they are traced relative to an
// origin near the slice, and the drawing is in geo-referenced millimetres.
TEST(SectionTracer, GeoReferencedSlicesKeepTheirCoordinates) {
  TTracerScene s;
  std::vector<TPointIn> wall;
  for (int i = 0; i <= 100; ++i)
    wall.push_back({0.1 + i * 0.01, 0.2, 0.05, 1000});
  const int32_t n = s.Open("geo", wall);
  TTransformMatrix geo;
  geo.M[0] = geo.M[5] = geo.M[10] = geo.M[15] = 1;
  geo.M[3] = 6000000;
  geo.M[7] = 5000000;
  s.Scan(n).ApplyMatrix(geo);
  s.Objects.LimitBox()->SetRange(RBox3DDbl{6000000, 6000001.2, 5000000, 5000000.5, 0, 0.1});
  s.Objects.LimitBox()->SetVisible(true);
  s.T.SetResolution(0.01);
  s.T.RunPlane();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  TCadStandInSession cad;
  s.T.SetUnitFactor(1000);
  s.T.SetRegionSize(0.03);
  s.T.SetMinLength(50);
  s.T.RunVectirize();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  auto r = dxfcheck::Read(s.T.DXFFileName());
  ASSERT_EQ(r.Count("LWPOLYLINE"), 1) << r.Raw;
  EXPECT_EQ(r.Errors, 0);
  std::vector<double> xs;
  for (auto &e : r.Entities)
    if (e.Type == "V") {
      xs.push_back(e.Num(0));
      EXPECT_NEAR(e.Num(1), 5000000200.0, 5.0);
    }
  ASSERT_GE(xs.size(), 2u);
  EXPECT_NEAR(std::min(xs.front(), xs.back()), 6000000100.0, 10.0);
  EXPECT_NEAR(std::max(xs.front(), xs.back()), 6000001100.0, 10.0);
}

// Two registered scans of one room, each seeing the walls and one side of a
// column, and a few stray points in free space: the noise filter takes the
// strays and nothing of the walls, whichever scan filled a wall's cells.
TEST(SectionTracer, NoiseFilterKeepsWallsSeenByOverlappingScans) {
  TTracerScene s;
  const TSliceRoom room;
  auto north = ScanSlice(room, {1.0, 0.9, 1.4, 0.0015, 0.002, 0.0015, 11}, 1.0, 1.04);
  auto south = ScanSlice(room, {3.2, 2.3, 1.45, 0.0015, 0.002, 0.0015, 12}, 1.0, 1.04);
  const std::vector<std::pair<double, double>> strays = {{0.6, 0.6}, {1.5, 2.4}, {2.0, 0.7},
                                                         {3.4, 0.8}, {0.8, 2.2}, {3.5, 2.7}};
  for (auto [x, y] : strays)
    south.push_back({x, y, 1.02, 900});
  s.Open("north", north);
  s.Open("south", south);
  const double x1 = -0.05, y1 = -0.05, res = 0.002;
  s.Slice(x1, 4.05, y1, 3.05, 1.0, 1.04);
  s.T.SetResolution(res);

  auto planOf = [&](double aNoise) {
    s.T.SetNoiseRes(aNoise);
    s.T.RunPlane();
    EXPECT_EQ(s.T.ErrorCode(), 0);
    std::vector<uint8_t> cells;
    for (int32_t y = 0; y < s.T.RasterHeight(); ++y)
      cells.insert(cells.end(), s.T.Raster()->GetScanLine(y), s.T.Raster()->GetScanLine(y) + s.T.RasterWidth());
    return cells;
  };
  const std::vector<uint8_t> unfiltered = planOf(0);
  EXPECT_EQ(s.T.NoiseCells(), 0);
  const std::vector<uint8_t> filtered = planOf(0.01);
  ASSERT_EQ(filtered.size(), unfiltered.size());
  const int32_t W = s.T.RasterWidth(), H = s.T.RasterHeight();

  // Thinning works cell by cell on its neighbours, so the plan with the
  // filter is the plan without it less exactly the cells the filter took.
  int64_t kept = 0, taken = 0, added = 0;
  for (size_t i = 0; i < filtered.size(); ++i) {
    kept += filtered[i] != 0;
    taken += unfiltered[i] != 0 && filtered[i] == 0;
    added += unfiltered[i] == 0 && filtered[i] != 0;
  }
  EXPECT_EQ(added, 0);
  EXPECT_EQ(taken, s.T.NoiseCells());
  for (auto [x, y] : strays) {
    const size_t i = size_t(std::lround((y - y1) / res)) * size_t(W) + size_t(std::lround((x - x1) / res));
    EXPECT_NE(unfiltered[i], 0) << x << " " << y;
    EXPECT_EQ(filtered[i], 0) << x << " " << y;
  }
  // Besides the strays, at most a few sparse grazing hits.
  EXPECT_LE(taken - int64_t(strays.size()), kept / 200) << taken;

  // Wall coverage: the share of the walls' and column's cells with a plan
  // cell within two cells.
  auto coverage = [&](const std::vector<uint8_t> &aCells) {
    int64_t seen = 0;
    const auto plan = PlanCells(room, x1, y1, res);
    for (auto [cx, cy] : plan) {
      bool hit = false;
      for (int32_t y = std::max(0, cy - 2); y <= std::min(H - 1, cy + 2) && !hit; ++y)
        for (int32_t x = std::max(0, cx - 2); x <= std::min(W - 1, cx + 2) && !hit; ++x)
          hit = aCells[size_t(y) * size_t(W) + size_t(x)] != 0;
      seen += hit;
    }
    return double(seen) / double(plan.size());
  };
  const double before = coverage(unfiltered), after = coverage(filtered);
  EXPECT_GE(before, 0.9);
  EXPECT_GE(after, before - 0.005);
}

// The window reaches the noise dimension in every direction and is cut by
// the raster's edges: points that far apart keep each other, one cell
// further they are both noise.
TEST(SectionTracer, NoiseWindowReachesTheNoiseDimension) {
  struct TCase {
    const char *What;
    std::vector<std::pair<int32_t, int32_t>> Cells;
    bool Kept;
  };
  const TCase cases[] = {
      {"corner alone", {{0, 0}}, false},
      {"far corner alone", {{50, 40}}, false},
      {"3 apart in a row", {{10, 10}, {13, 10}}, true},
      {"4 apart in a row", {{20, 10}, {24, 10}}, false},
      {"3 apart across rows", {{10, 20}, {10, 23}}, true},
      {"3 apart diagonally", {{30, 30}, {33, 33}}, true},
      {"4 apart diagonally", {{40, 20}, {44, 23}}, false},
      {"at the edge, 3 apart", {{50, 0}, {50, 3}}, true},
  };
  TTracerScene s;
  std::vector<TPointIn> points;
  for (const TCase &c : cases)
    for (auto [x, y] : c.Cells)
      points.push_back({x * 0.01, y * 0.01, 0.05, uint32_t(500 + 10 * points.size())});
  s.Open("dots", points);
  s.Slice(0, 0.5, 0, 0.4);
  s.T.SetResolution(0.01);
  s.T.SetNoiseRes(0.03);
  s.T.RunPlane();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  int64_t noise = 0;
  for (const TCase &c : cases) {
    noise += c.Kept ? 0 : int64_t(c.Cells.size());
    for (auto [x, y] : c.Cells)
      EXPECT_EQ(s.T.Raster()->GetScanLine(y)[x] != 0, c.Kept) << c.What;
  }
  EXPECT_EQ(s.T.NoiseCells(), noise);
}

// The slice is traced in the box the visit takes: the limit box when it is
// shown, else the extent of the open scans, whatever range the hidden box
// still holds (all zero on a fresh start, a frame of other scans later).
TEST(SectionTracer, TracedBoxIsTheShownBoxOrTheScansExtent) {
  struct TCase {
    const char *Name;
    bool Visible;
    RBox3DDbl Box;
    int32_t Width, Height; // at 10 mm
  };
  // The room's points reach from 0 to 2.003 m and from 0 to 1.503 m.
  const TCase cases[] = {
      {"hidden, never set", false, RBox3DDbl{0, 0, 0, 0, 0, 0}, 201, 151},
      {"hidden, a frame of other scans", false, RBox3DDbl{40, 41, 7, 7.5, 0, 0.1}, 201, 151},
      {"shown", true, RBox3DDbl{-0.1, 1.0, -0.1, 0.7, 0, 0.1}, 111, 81},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTracerScene s;
    s.Open("room", Room(4000));
    s.Objects.LimitBox()->SetRange(c.Box);
    s.Objects.LimitBox()->SetVisible(c.Visible);
    s.T.SetResolution(0.01);
    s.T.SetNoiseRes(0.03);
    const RTracerRasterNeed need = s.T.RasterNeed();
    EXPECT_EQ(need.Width, c.Width);
    EXPECT_EQ(need.Height, c.Height);
    s.T.RunPlane();
    ASSERT_EQ(s.T.ErrorCode(), 0);
    EXPECT_EQ(s.T.RasterWidth(), c.Width);
    EXPECT_EQ(s.T.RasterHeight(), c.Height);
    EXPECT_GT(s.T.RasterPoints(), 1000);
  }
}

// Stray points only, each alone in its noise window: the noise filter
// clears every cell, and the run says there is nothing to trace instead of
// handing an empty raster on.
TEST(SectionTracer, ARasterTheNoiseFilterEmptiesIsAnError) {
  TTracerScene s;
  s.Open("strays", {{0.3, 0.2, 0.05, 2000}, {1.1, 0.9, 0.05, 2500}, {1.7, 0.4, 0.04, 1800}});
  s.Slice(0, 2, 0, 1);
  s.T.SetResolution(0.01);
  s.T.SetNoiseRes(0.05);
  s.T.RunPlane();
  EXPECT_EQ(s.T.ErrorCode(), kErrTracerEmpty);
  EXPECT_EQ(s.T.FilledCells(), 3);
  EXPECT_EQ(s.T.NoiseCells(), 3);
  EXPECT_EQ(s.T.Raster(), nullptr);
  EXPECT_EQ(s.Codes, std::vector<int32_t>{kErrTracerEmpty});
}

// Each step of a run is named as it starts, the thinning passes with their
// number, so a bar that starts again says what it is doing.
TEST(SectionTracer, StepsAreNamedAsTheyStart) {
  TTracerScene s;
  s.Open("room", Room(4000));
  s.Slice(-0.1, 2.1, -0.1, 1.6);
  s.T.SetResolution(0.004);
  s.T.SetNoiseRes(0.02);
  std::vector<std::pair<int32_t, int32_t>> steps; // code, thinning pass
  s.Tools.SetOnProcStart([&](int32_t aCode) { steps.push_back({aCode, s.T.ThinningPass()}); });
  s.T.RunPlane();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0].first, kProcTracerRaster);
  EXPECT_EQ(steps[1].first, kProcTracerNoise);
  const int32_t passes = int32_t(steps.size() - 2) / 2;
  EXPECT_EQ(steps.size(), size_t(2 + 2 * passes));
  for (int32_t p = 1; p <= passes; ++p) {
    EXPECT_EQ(steps[size_t(2 * p)], std::make_pair(kProcTracerNeighbours, p));
    EXPECT_EQ(steps[size_t(2 * p + 1)], std::make_pair(kProcTracerThin, p));
  }

  steps.clear();
  TCadStandInSession cad;
  cad.WithoutCadProgram();
  s.T.SetRegionSize(0.02);
  s.T.RunVectirize();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].first, kProcTracerTrace);
  EXPECT_EQ(steps[1].first, kProcTracerDrawing);
}

// A raster that fits but writes gigabytes to the disk asks first, with the
// size; one that writes less goes without a question.
TEST(SectionTracer, GigabytesOnTheDiskAreAskedFor) {
  const double GB = 1024.0 * 1024 * 1024;
  const RBox3DDbl hall{-20.0, 20.0, -10.0, 12.0, 0, 0.1};
  // 40,001 x 22,001 cells at 1 mm: raster and mask mapped, and the image.
  const RTracerRasterNeed big = TracerRasterNeed(hall, 0.001, 16 * GB, 48 * GB);
  ASSERT_TRUE(big.Fits) << big.Refusal;
  EXPECT_TRUE(big.Ask);
  EXPECT_EQ(big.DiskText, "2.5 GB");
  EXPECT_NE(big.Question.find("40,001 x 22,001 cells (1 mm over the limit box of 40.0 x 22.0 m)"), std::string::npos)
      << big.Question;
  EXPECT_NE(big.Question.find("will write 2.5 GB to the disk of the temporary folder; 48.0 GB is free."),
            std::string::npos)
      << big.Question;
  const RTracerRasterNeed small = TracerRasterNeed(hall, 0.002, 16 * GB, 48 * GB);
  EXPECT_TRUE(small.Fits);
  EXPECT_FALSE(small.Ask);
  EXPECT_TRUE(small.Question.empty());
}
