#include "foundation/vrx3DObjects.h"
#include "points/QsHistoViewer.h"
#include "points/QsMarkCatalog.h"
#include "points/QsViewOverlays.h"
#include "points/QsViewPicking.h"
#include "points/QsViewerTypes.h"
#include "points/ViewScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A plan view (looking down world Z) of 200 x 200 pixels, 10 pixels per unit.
struct Plan {
  TQsViewerParams camera;
  Plan(double aAX = 270, double aAY = 0) {
    camera.SetPanelSize(200, 200);
    camera.SetAngles(aAX, aAY, 0);
    camera.SetScale(20);
    camera.SetCenter({0, 0, 0});
    camera.InitParams();
  }
  const TQsGLState &State() const { return camera.GLState(); }
  // Mouse coordinates (origin top left) of a world point.
  void Mouse(const RPoint3DDbl &p, double &x, double &y) const {
    RPoint3DDbl w;
    EXPECT_TRUE(GeoProject(p, State(), w));
    x = w.X;
    y = 200 - w.Y;
  }
};

TEST(Picking, CursorPositionUsesTheNeighbourhoodInOrder) {
  Plan v;
  const RPoint3DDbl target{3, -2, 0.5};
  RPoint3DDbl w;
  ASSERT_TRUE(GeoProject(target, v.State(), w));
  const int32_t mx = int32_t(std::floor(w.X)), my = 200 - int32_t(std::floor(w.Y));
  float d[9];
  std::fill(d, d + 9, 1.0f);

  RPoint3DDbl p{7, 7, 7};
  EXPECT_FALSE(QsGetCursorPosition(v.State(), mx, my, d, p, true)); // background everywhere
  EXPECT_EQ(p.X, 7);

  EXPECT_FALSE(QsGetCursorPosition(v.State(), mx, my, d, p, false)); // mid depth, never found
  RPoint3DDbl mid;
  GeoProject(p, v.State(), mid);
  EXPECT_NEAR(mid.Z, 0.5, 1e-9);

  d[3] = float(w.Z) + 0.1f; // a farther point on the left
  d[5] = float(w.Z);        // d5 comes first
  ASSERT_TRUE(QsGetCursorPosition(v.State(), mx, my, d, p, true));
  // Depth of d5; a float depth over the orthographic depth range of
  // +-1,000,000 / scale is good to a few thousandths here.
  EXPECT_NEAR(p.Z, target.Z, 0.005);
  EXPECT_NEAR(p.X, target.X, 0.1 + 1e-9);   // within the pixel (0.1 unit)
  EXPECT_NEAR(p.Y, target.Y, 0.1 + 1e-9);

  d[5] = 1.0f;
  ASSERT_TRUE(QsGetCursorPosition(v.State(), mx, my, d, p, true));
  EXPECT_GT(std::fabs(p.Z - target.Z), 1.0); // fell back to d3

  // GeoToScreen answers only once the camera has been applied to the panel.
  RPoint3DDbl s;
  EXPECT_TRUE(QsGeoToScreen(v.State(), 200, 200, target, s));
  EXPECT_NEAR(s.Y, w.Z, 1e-12); // depth in Y, window y in Z
  EXPECT_NEAR(s.Z, w.Y, 1e-12);
  const RPoint3DDbl back = QsScreenToGeo(v.State(), s);
  EXPECT_NEAR(back.X, 3, 1e-6);
  EXPECT_NEAR(back.Y, -2, 1e-6);
  EXPECT_FALSE(QsGeoToScreen(v.State(), 300, 200, target, s));
}

struct BoxScene {
  TQsLimitBox box;
  TQsLimitBoxDrag drag;
  BoxScene() {
    box.SetRange({-2, 2, -3, 3, -1, 1});
    box.SetVisible(true);
  }
};

TEST(LimitBoxHandles, CornerHandleInPlanMovesTwoFacesOnly) {
  Plan v;
  BoxScene b;
  double x, y;
  v.Mouse({-2, -3, 0}, x, y); // handle (X1, Y1, mz), along Z
  int32_t dir = -1;
  ASSERT_TRUE(b.drag.CheckSelectRangeVertex(v.State(), &b.box, x + 4, y - 4, dir));
  EXPECT_TRUE(b.drag.FixedAxes().Contains(TRSFidexAxe::faZ));
  EXPECT_FALSE(b.drag.FixedAxes().Contains(TRSFidexAxe::faX));
  EXPECT_TRUE(dir == kQsDirDiagonalUp || dir == kQsDirDiagonalDown);
  double cx, cy; // 6 pixels beyond the corner, away from the box
  v.Mouse({0, 0, 0}, cx, cy);
  EXPECT_FALSE(b.drag.CheckSelectRangeVertex(v.State(), &b.box, x + std::copysign(6, x - cx),
                                             y + std::copysign(6, y - cy), dir));

  ASSERT_TRUE(b.drag.CheckSelectRangeVertex(v.State(), &b.box, x, y, dir));
  double tx, ty;
  v.Mouse({-1, -4, 0}, tx, ty);
  b.drag.SetSelectRangeVertex(v.State(), b.box, int32_t(std::lround(tx)), int32_t(std::lround(ty)));
  const RBox3DDbl r = b.box.Range();
  EXPECT_NEAR(r.X1, -1, 0.11);
  EXPECT_NEAR(r.Y1, -4, 0.11);
  EXPECT_EQ(r.X2, 2);
  EXPECT_EQ(r.Y2, 3);
  EXPECT_EQ(r.Z1, -1); // never along the viewing axis
  EXPECT_EQ(r.Z2, 1);
}

TEST(LimitBoxHandles, CoincidingEdgesAndPassingTheOppositeFace) {
  Plan v;
  BoxScene b;
  double x, y;
  v.Mouse({0, -3, 0}, x, y); // front and back edge along X at Y1 coincide
  int32_t dir = -1;
  ASSERT_TRUE(b.drag.CheckSelectRangeVertex(v.State(), &b.box, x, y + 3, dir));
  EXPECT_EQ(dir, kQsDirVertical);
  EXPECT_TRUE(b.drag.FixedAxes().Contains(TRSFidexAxe::faX));
  EXPECT_TRUE(b.drag.FixedAxes().Contains(TRSFidexAxe::faZ));
  EXPECT_FALSE(b.drag.FixedAxes().Contains(TRSFidexAxe::faY));

  // Drag the Y1 face past Y2 = 3: the box orders itself and the drag goes on
  // with the swapped face.
  double tx, ty;
  v.Mouse({0, 5, 0}, tx, ty);
  b.drag.SetSelectRangeVertex(v.State(), b.box, int32_t(std::lround(tx)), int32_t(std::lround(ty)));
  EXPECT_NEAR(b.box.Range().Y1, 3, 1e-12);
  EXPECT_NEAR(b.box.Range().Y2, 5, 0.11);
  v.Mouse({0, 6, 0}, tx, ty);
  b.drag.SetSelectRangeVertex(v.State(), b.box, int32_t(std::lround(tx)), int32_t(std::lround(ty)));
  EXPECT_NEAR(b.box.Range().Y1, 3, 1e-12);
  EXPECT_NEAR(b.box.Range().Y2, 6, 0.11);
  EXPECT_EQ(b.box.Range().X1, -2);

  // An elevation view XZ: the edge along Y at (X1, Z1) and its twin.
  Plan xz(0, 0);
  xz.Mouse({-2, 0, 0}, x, y);
  ASSERT_TRUE(b.drag.CheckSelectRangeVertex(xz.State(), &b.box, x - 2, y, dir));
  EXPECT_EQ(dir, kQsDirHorizontal);

  b.box.SetVisible(false);
  EXPECT_FALSE(b.drag.CheckSelectRangeVertex(v.State(), &b.box, x, y, dir));
  EXPECT_TRUE(b.drag.FixedAxes().Empty());
}

// Line batches of one colour.
int LinesOf(const std::vector<TQsDrawBatch> &aBatches, uint8_t r, uint8_t g, uint8_t b) {
  int n = 0;
  for (const TQsDrawBatch &x : aBatches)
    if (x.Kind == TQsDrawBatch::TKind::Lines && x.R == r && x.G == g && x.B == b)
      n += int(x.Count() / 2);
  return n;
}

TEST(Overlays, WhatEachViewShows) {
  viewscene::Scene sc;
  sc.objects.LimitBox()->SetRange({0, 1, 0, 1, 0, 1});
  sc.objects.LimitBox()->SetVisible(true);
  TQsOverlayInput in;
  in.Objects = &sc.objects;
  in.Settings = &sc.settings;
  std::vector<TQsDrawBatch> out;

  QsPlanOverlays(in, out); // a 2-D view added later: box, no handles, no axes
  EXPECT_EQ(LinesOf(out, 255, 0, 255), 12);
  EXPECT_EQ(LinesOf(out, 128, 128, 128), 0);
  for (const TQsDrawBatch &b : out)
    EXPECT_NE(b.Kind, TQsDrawBatch::TKind::Triangles);

  in.ShowHandles = true; // a standard 2-D view: 12 wire cubes
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 128, 128, 128), 144);

  in.ShowHandles = false;
  in.Is3D = true; // axes with arrowheads; same screen size after a zoom
  in.S = 1;
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 0, 0), 3); // the X axis and the two strokes of its letter
  ASSERT_EQ(out[0].Kind, TQsDrawBatch::TKind::Lines);
  EXPECT_NEAR(out[0].Vertices[3], 100, 1e-4);
  in.S = 4;
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_NEAR(out[0].Vertices[3], 25, 1e-4);

  // The selection polygon: open three vertices two lines, closed three.
  in.Is3D = false;
  sc.objects.LimitBox()->SetVisible(false);
  TQsSelectRange &poly = *sc.objects.SelectRegion();
  poly.AddVertex({0, 0, 0});
  poly.AddVertex({1, 0, 0});
  poly.AddVertex({1, 1, 0});
  poly.SetVisible(true);
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 0, 255), 2);
  poly.CloseRegion();
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 0, 255), 3);
}

// A kind of overlay whose batches the memory cannot hold is left out and
// counted; the kinds around it are planned as ever. With memory, the same
// scene plans the left-out kind too and counts nothing.
TEST(Overlays, AKindTheMemoryCannotHoldIsLeftOut) {
  viewscene::Scene sc;
  sc.objects.LimitBox()->SetRange({0, 1, 0, 1, 0, 1});
  sc.objects.LimitBox()->SetVisible(true);
  TQsOverlayInput in;
  in.Objects = &sc.objects;
  in.Settings = &sc.settings;
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory enough" : "out of memory");
    sc.objects.SetPhotoCameras([memory](std::vector<RQsPhotoCamera> &aCameras) {
      if (!memory)
        throw std::bad_alloc();
      RQsPhotoCamera k;
      k.Apex = {0.5, 0.5, 2};
      const RPoint3DDbl corners[4] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
      std::copy(corners, corners + 4, k.Corners);
      aCameras.push_back(k);
    });
    std::vector<TQsDrawBatch> out;
    EXPECT_EQ(QsPlanOverlays(in, out), memory ? 0 : 1);
    EXPECT_EQ(LinesOf(out, 204, 0, 0), memory ? 4 : 0); // the camera's four rays
    EXPECT_EQ(LinesOf(out, 255, 0, 255), 12);           // the limit box
  }
}

TEST(Overlays, GridAndMarks) {
  int64_t a, b;
  ASSERT_TRUE(QsGridRange(-0.5, 2.5, 1, a, b));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
  EXPECT_FALSE(QsGridRange(0, 1e9, 1e-3, a, b)); // far too many lines
  EXPECT_FALSE(QsGridRange(0, 1, 0, a, b));

  viewscene::Scene sc;
  TQsMarkCatalog geo;
  geo.AddMark(RPoint3DDbl{1, 2, 3});
  geo.AddMark(RPoint3DDbl{4, 5, 6});
  geo.SetActiveNumber(1);
  sc.objects.SetGeoCatalog(&geo);
  sc.settings.SetViewScan(-1);
  sc.settings.SetMeasuringMarkGeoColor(0x0000FF);     // red
  sc.settings.SetMeasuringMarkActiveColor(0x00FF00);  // green
  TQsOverlayInput in;
  in.Objects = &sc.objects;
  in.Settings = &sc.settings;
  std::vector<TQsDrawBatch> out;
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 0, 0), 6);
  EXPECT_EQ(LinesOf(out, 0, 255, 0), 0); // viewing mode: no active colour
  in.SelectMode = true;
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 0, 255, 0), 3);

  sc.settings.SetScanGridShow(true);
  sc.settings.SetScanGridStep(1);
  sc.settings.SetScanGridColor(0xFFFFFF);
  in.HaveScans = true;
  in.ScansRange = RBox3DDbl{-0.5, 2.5, 0, 1, -7, 9};
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 255, 255), 4 + 2); // X = 0..3, Y = 0..1
}

// The measuring line joins its vertices in cyan; the clipboard cloud shows
// its points in their own colours at the page's point size, only those in a
// shown limit box when the page shows inner points only; the section lines
// are the first line of each section object, both lists, in pink. All of it
// in GL axes about the camera centre (world Y and Z exchanged).
TEST(Overlays, MeasuringLineClipboardCloudAndSections) {
  viewscene::Scene sc;
  TQsOverlayInput in;
  in.Objects = &sc.objects;
  in.Settings = &sc.settings;
  in.Center = RPoint3DDbl{100, 200, 10};
  std::vector<TQsDrawBatch> out;

  TQsMeasuring &m = *sc.objects.Measuring();
  for (const RPoint3DDbl &p : {RPoint3DDbl{100, 200, 10}, RPoint3DDbl{103, 204, 10}, RPoint3DDbl{103, 204, 12.5}})
    m.AddVertex(p);
  QsPlanOverlays(in, out);
  ASSERT_EQ(LinesOf(out, 0, 255, 255), 2);
  const TQsDrawBatch *line = nullptr;
  for (const TQsDrawBatch &b : out)
    if (b.R == 0 && b.G == 255 && b.B == 255)
      line = &b;
  ASSERT_NE(line, nullptr);
  const float want[12] = {0, 0, 0, 3, 0, 4, 3, 0, 4, 3, 2.5f, 4};
  ASSERT_EQ(line->Vertices.size(), 12u);
  for (int i = 0; i < 12; ++i)
    EXPECT_FLOAT_EQ(line->Vertices[size_t(i)], want[i]) << i;
  m.Clear();

  // Three copied points, one of them outside the limit box.
  TQsPoints &cloud = *sc.objects.PointCloud();
  cloud.SetLimitCount(8);
  ASSERT_TRUE(cloud.CreateLimitPoints());
  const RScanPointDbl copied[3] = {{0, 100.5, 200.5, 10.5, 0x00FF0000}, // red (blue in byte 0)
                                   {1, 101, 201, 11, 0x000000FF},       // blue
                                   {2, 150, 250, 30, 0x0000FF00}};      // green, outside the box
  std::copy(std::begin(copied), std::end(copied), cloud.Points());
  cloud.SetCount(3);
  sc.settings.SetScanPointSize(4);
  sc.objects.LimitBox()->SetRange({100, 110, 200, 210, 0, 20});
  for (const bool innerOnly : {false, true}) {
    sc.objects.LimitBox()->SetVisible(true);
    sc.settings.SetShowPointsInRangeOnly(innerOnly);
    out.clear();
    QsPlanOverlays(in, out);
    const TQsDrawBatch *pts = nullptr;
    for (const TQsDrawBatch &b : out)
      if (b.Kind == TQsDrawBatch::TKind::Points)
        pts = &b;
    ASSERT_NE(pts, nullptr) << innerOnly;
    EXPECT_FLOAT_EQ(pts->PointSize, 4);
    ASSERT_EQ(pts->Count(), innerOnly ? 2 : 3) << innerOnly;
    ASSERT_EQ(pts->Colors.size(), size_t(pts->Count() * 3));
    EXPECT_FLOAT_EQ(pts->Vertices[0], 0.5f);
    EXPECT_FLOAT_EQ(pts->Vertices[1], 0.5f); // world Z
    EXPECT_FLOAT_EQ(pts->Vertices[2], 0.5f); // world Y
    EXPECT_EQ(pts->Colors[0], 255);
    EXPECT_EQ(pts->Colors[1], 0);
    EXPECT_EQ(pts->Colors[2], 0);
    EXPECT_EQ(pts->Colors[3], 0);
    EXPECT_EQ(pts->Colors[5], 255);
  }
  sc.objects.LimitBox()->SetVisible(false);
  cloud.Clear();

  // A longitudinal object with two section lines (only the first is drawn)
  // and a diametrical one with a line of three vertices.
  T3DObject &lon = *sc.objects.SectionsLongitudinal()->NewObject();
  T3DLine &first = *lon.NewSection();
  first.AddVertex({100, 200, 10});
  first.AddVertex({101, 200, 10});
  T3DLine &second = *lon.NewSection();
  second.AddVertex({0, 0, 0});
  second.AddVertex({1, 1, 1});
  T3DLine &ring = *sc.objects.SectionsDiametrical()->NewObject()->NewSection();
  for (const RPoint3DDbl &p : {RPoint3DDbl{100, 205, 9}, RPoint3DDbl{100, 206, 10}, RPoint3DDbl{100, 205, 11}})
    ring.AddVertex(p);
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 128, 128), 1 + 2);
  for (const TQsDrawBatch &b : out)
    if (b.R == 255 && b.G == 128 && b.B == 128) {
      EXPECT_FLOAT_EQ(b.Vertices[3], 1) << "the first line of the longitudinal object comes first";
      EXPECT_FLOAT_EQ(b.Vertices[6 + 2], 5) << "then the diametrical one's, world Y in the third place";
    }
  // Nothing of the three without their objects.
  sc.objects.SectionsLongitudinal()->Clear();
  sc.objects.SectionsDiametrical()->Clear();
  out.clear();
  QsPlanOverlays(in, out);
  EXPECT_EQ(LinesOf(out, 255, 128, 128), 0);
  EXPECT_EQ(LinesOf(out, 0, 255, 255), 0);
  for (const TQsDrawBatch &b : out)
    EXPECT_NE(b.Kind, TQsDrawBatch::TKind::Points);
}

TEST(HistoViewer, CursorsAndDragging) {
  viewscene::Scene sc;
  sc.Add("a.qpf", viewscene::GridScan(0, 0, 0, 2, 0));
  sc.keeper.Catalog(0)->SetLevels(20000, 80000);
  TQsHistoViewer h;
  h.SetPointsCatalogs(&sc.keeper);
  h.SetHistoLength(150);
  int updates = 0;
  h.SetOnUpdateView([&] { ++updates; });
  std::vector<int32_t> counts(150, 10);
  counts[3] = 500;
  h.DrawHistogram(counts.data(), 0, 1.0);
  EXPECT_EQ(h.BinHeight(3), 100); // cut at the top of the frame
  EXPECT_EQ(h.BinHeight(4), 10);
  int32_t pMin, pMax;
  ASSERT_TRUE(h.CursorPositions(0, pMin, pMax));
  EXPECT_EQ(pMin + 5, 35); // apexes
  EXPECT_EQ(pMax + 5, 125);

  h.CheckHistoCursor(0, 35, 107);
  h.CheckHistoCursor(0, 35, 113);
  EXPECT_FALSE(h.MouseDown());
  h.CheckHistoCursor(0, 35, 110);
  ASSERT_TRUE(h.MouseDown());
  EXPECT_EQ(h.SelectedCursor(), TQsVHistoParams::hspMin);
  h.CheckMouseMove(0, 50, 110);
  EXPECT_EQ(sc.keeper.Catalog(0)->MinI(), 30000);
  h.CheckMouseMove(0, 140, 110); // would pass the maximum: unchanged
  EXPECT_EQ(sc.keeper.Catalog(0)->MinI(), 30000);
  h.CheckMouseUp(0);
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(h.SelectedCursor(), TQsVHistoParams::hspNone);

  h.CheckHistoCursor(0, 125, 110);
  ASSERT_EQ(h.HistoParam(), TQsVHistoParams::hspMax);
  h.CheckMouseMove(0, 159, 110); // stops before x = 159
  EXPECT_EQ(sc.keeper.Catalog(0)->MaxI(), 80000);
  h.CheckMouseMove(0, 158, 110);
  // (153 * 100,000) div 150,000 = 102 steps of 1,000: kept at the scale's end.
  EXPECT_EQ(sc.keeper.Catalog(0)->MaxI(), 100000);
  h.CheckMouseMove(0, 130, 110);
  EXPECT_EQ(sc.keeper.Catalog(0)->MaxI(), 83000);
  h.CheckMouseUp(0);
  h.CheckMouseMove(0, 100, 110); // released: nothing
  EXPECT_EQ(sc.keeper.Catalog(0)->MaxI(), 83000);
}

} // namespace
