#include "points/QsSectionTracer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "../drawing/DxfCheck.h"
#include "CadStandInSession.h"
#include "PointsScene.h"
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
  void Slice(double x1, double x2, double y1, double y2) {
    Objects.LimitBox()->SetRange(RBox3DDbl{x1, x2, y1, y2, 0, 0.1});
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

TEST(SectionTracer, RasterSizeStraysOfAnotherScanAndShortContours) {
  TTracerScene s;
  // A wall of scan 0 and, near it, three stray points of scan 1.
  std::vector<TPointIn> wall;
  for (int i = 0; i <= 200; ++i)
    wall.push_back({0.1 + i * 0.002, 0.2, 0.05, uint32_t(1000 + i * 10)});
  s.Open("wall", wall);
  s.Open("strays", {{0.2, 0.206, 0.05, 3000}, {0.3, 0.194, 0.05, 3000}, {0.9, 0.45, 0.05, 3000}});
  s.Slice(0, 1, 0, 0.5);
  s.T.SetResolution(0.002);
  s.T.SetNoiseRes(0.01);
  s.T.RunPlane();
  ASSERT_EQ(s.T.ErrorCode(), 0);
  EXPECT_EQ(s.T.RasterWidth(), 501);
  EXPECT_EQ(s.T.RasterHeight(), 251);
  // The two strays beside the wall are outvoted; the lonely one has no
  // neighbours of another scan and stays.
  EXPECT_EQ(s.T.NoiseCells(), 2);
  TArray &raster = *s.T.Raster();
  EXPECT_EQ(raster.GetScanLine(103)[100], 0);
  EXPECT_EQ(raster.GetScanLine(97)[150], 0);
  EXPECT_NE(raster.GetScanLine(225)[450], 0);

  // The open wall stays one line end to end; the lonely cell's contour of
  // two equal points is shorter than any minimum length and is dropped.
  s.T.SetUnitFactor(1000);
  s.T.SetRegionSize(0.01);
  s.T.SetMinLength(1);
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

TEST(SectionTracer, StopEndsTheRunWithCodeOne) {
  TTracerScene s;
  s.Open("room", Room(4000));
  s.Slice(-0.1, 2.1, -0.1, 1.6);
  s.T.SetResolution(0.01);
  s.Tools.SetOnProcChange([&](int32_t) { s.T.StopProc(); });
  s.T.RunPlane();
  EXPECT_EQ(s.T.ErrorCode(), 1);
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
