#include "points/QsObjectsTypes.h"
#include "points/QsViewerTypes.h"
#include "foundation/QsPSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Row-major literal -> column-major array, so expected matrices read as written on paper.
std::vector<double> ColMajor(std::initializer_list<double> aRows) {
  std::vector<double> r(aRows), c(16);
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      c[col * 4 + row] = r[row * 4 + col];
  return c;
}

void ExpectEq(const double *aGot, const std::vector<double> &aWant, double aTol, const char *aWhat) {
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(aGot[i], aWant[i], aTol) << aWhat << " element " << i;
}

TEST(GLMatrices, BuildersMatchTheDocumentedMatrices) {
  double m[16];
  GLLoadIdentity(m);
  GLOrtho(m, -640, 640, -480, 480, 1000000, -1000000); // near > far: depth not negated
  ExpectEq(m, ColMajor({1 / 640.0, 0, 0, 0, 0, 1 / 480.0, 0, 0, 0, 0, 1e-6, 0, 0, 0, 0, 1}), 1e-15, "ortho");

  GLLoadIdentity(m);
  GLPerspective(m, 30, -2.0, 0.1, 10000); // negative aspect mirrors x
  const double f = 1.0 / std::tan(15.0 * std::numbers::pi / 180.0);
  ExpectEq(m,
           ColMajor({f / -2.0, 0, 0, 0, 0, f, 0, 0, 0, 0, -(10000.1) / 9999.9, -2 * 0.1 * 10000 / 9999.9, 0, 0, -1, 0}),
           1e-12, "perspective");
  double before[16];
  std::copy(m, m + 16, before);
  GLPerspective(m, 30, 0.0, 0.1, 10); // invalid: unchanged
  GLOrtho(m, 1, 1, -1, 1, 0, 1);
  ExpectEq(m, std::vector<double>(before, before + 16), 0, "invalid frustum");

  GLLoadIdentity(m);
  GLRotate(m, 90, 2, 0, 0); // axis is normalised
  ExpectEq(m, ColMajor({1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}), 1e-15, "rotate x");
  GLScale(m, 2, 3, 4);
  ExpectEq(m, ColMajor({2, 0, 0, 0, 0, 0, -4, 0, 0, 3, 0, 0, 0, 0, 0, 1}), 1e-15, "rotate then scale");

  // Eye on +z looking at the origin with y up: the camera frame is the identity moved by -eye.
  GLLoadIdentity(m);
  GLLookAt(m, 0, 0, 5, 0, 0, 0, 0, 7, 0);
  ExpectEq(m, ColMajor({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5, 0, 0, 0, 1}), 1e-15, "lookat");
}

TEST(GLMatrices, ProjectUnprojectRoundTrip) {
  struct Case {
    bool perspective;
    double ax, ay, az, scale, distance;
    int w, h;
  };
  for (Case k : {Case{false, 0, 0, 0, 1, 0, 640, 480}, Case{false, 270, 30, 10, 0.37, 0, 801, 333},
                 Case{true, 20, -35, 5, 1, 50, 1024, 768}, Case{true, 170, 400, -90, 1, 3, 300, 900}}) {
    TQsViewerParams p;
    p.SetPanelSize(k.w, k.h);
    p.SetPerspective(k.perspective);
    p.SetAngles(k.ax, k.ay, k.az);
    p.SetScale(k.scale);
    p.SetDistance(k.distance);
    p.SetCenter({1000, 2000, 30});
    p.InitParams();
    for (RPoint3DDbl w : {RPoint3DDbl{1000, 2000, 30}, RPoint3DDbl{1001.5, 1999, 31}, RPoint3DDbl{998, 2002.25, 29}}) {
      RPoint3DDbl win;
      ASSERT_TRUE(GeoProject(w, p.GLState(), win));
      double gx, gy, gz;
      ASSERT_TRUE(GLUnProject(win.X, win.Y, win.Z, p.GLState(), gx, gy, gz));
      const RPoint3DDbl back = GLToWorld({gx, gy, gz}, p.GLState().Center);
      EXPECT_NEAR(back.X, w.X, 1e-6);
      EXPECT_NEAR(back.Y, w.Y, 1e-6);
      EXPECT_NEAR(back.Z, w.Z, 1e-6);
    }
    // The centre is the middle of the window.
    RPoint3DDbl c;
    ASSERT_TRUE(GeoProject(p.Center(), p.GLState(), c));
    EXPECT_NEAR(c.X, k.w / 2.0, 1e-9);
    EXPECT_NEAR(c.Y, k.h / 2.0, 1e-9);
  }
}

TEST(Camera, InitParamsRebuildsOnlyOnChange) {
  TQsViewerParams p;
  p.SetPanelSize(640, 480);
  p.SetScale(1);
  p.InitParams();
  EXPECT_TRUE(p.ParamsChanged());
  p.InitParams();
  EXPECT_FALSE(p.ParamsChanged());
  p.SetPerspective(true); // not among the compared values
  p.InitParams();
  EXPECT_FALSE(p.ParamsChanged());

  p.SetPanelSize(641, 480);
  p.InitParams();
  EXPECT_TRUE(p.ParamsChanged());
  p.SetViewport(10, 0, 641, 480); // another view used the shared context
  p.InitParams();
  EXPECT_TRUE(p.ParamsChanged());
  EXPECT_EQ(p.GLState().Viewport[0], 0);
  p.SetMustUpdate(true);
  p.InitParams();
  EXPECT_TRUE(p.ParamsChanged());
  EXPECT_FALSE(p.MustUpdate());
  p.SetCenter({1, 0, 0});
  p.InitParams();
  EXPECT_TRUE(p.ParamsChanged());
  EXPECT_EQ(p.SaveParams().Center.X, 1.0);
}

TEST(Camera, ResetAndStandardViews) {
  TQsViewerParams p;
  int scaleEvents = 0;
  p.SetOnChangeScale([&] { ++scaleEvents; });
  p.SetPanelSize(400, 300);
  p.SetDefaults(270, 0, 0);
  EXPECT_EQ(p.Scale(), 1.1);
  EXPECT_EQ(scaleEvents, 0);
  EXPECT_EQ(p.AX(), 270);
  // Plan XY: world Y points up the screen, X to the right.
  RPoint3DDbl o, east, north;
  GeoProject({0, 0, 0}, p.GLState(), o);
  GeoProject({10, 0, 0}, p.GLState(), east);
  GeoProject({0, 10, 0}, p.GLState(), north);
  EXPECT_NEAR(east.X - o.X, 10 * 1.1 / 2, 1e-9); // one unit is half a pixel at scale 1
  EXPECT_NEAR(north.Y - o.Y, 10 * 1.1 / 2, 1e-9);
  EXPECT_NEAR(north.X - o.X, 0, 1e-9);
}

TEST(Camera, PerspectiveWithoutDistanceStillSeesTheCentre) {
  TQsViewerParams p;
  p.SetPanelSize(400, 300);
  p.SetPerspective(true);
  p.InitParams(); // Distance 0
  RPoint3DDbl c, side;
  ASSERT_TRUE(GeoProject({0, 0, 0}, p.GLState(), c));
  ASSERT_TRUE(GeoProject({0.1, 0, 0}, p.GLState(), side));
  EXPECT_NEAR(c.X, 200, 1e-9);
  EXPECT_GT(c.Z, 0.0);
  EXPECT_LT(c.Z, 1.0);
  EXPECT_TRUE(std::isfinite(side.X));
  EXPECT_NEAR(p.Camera().Y, -kQsUnsetEyeDistance, 1e-12); // eye on -world Y at angles 0
  p.SetDistance(0.25); // zoomed in below the unset distance: used as it is
  p.InitParams();
  EXPECT_NEAR(p.Camera().Y, -0.25, 1e-12);
}

struct Nav {
  TQsViewerParams p;
  TQsViewerNavigation n{p};
  std::vector<TQsViewerDrawFlags> draws;
  Nav(int w = 640, int h = 480) {
    p.SetPanelSize(w, h);
    p.SetScale(1);
    n.SetOnProcessDraw([this](TQsViewerDrawFlags f) { draws.push_back(f); });
  }
};

TEST(Navigation, RotateTurnsByTheAtanCurve) {
  Nav v;
  v.n.SetStartMovePoint(490, 300);
  v.n.Rotate(510, 300); // both 10 px from 500
  EXPECT_EQ(v.p.AY(), 0.0);
  EXPECT_TRUE(v.draws.empty());

  v.n.SetStartMovePoint(500, 300);
  v.n.Rotate(501, 300);
  EXPECT_NEAR(v.p.AY(), -std::atan(1.0 / 500) * 50, 1e-12);
  EXPECT_EQ(v.p.AX(), 0.0);
  ASSERT_EQ(v.draws.size(), 1u);
  EXPECT_TRUE(v.draws[0] == (TQsViewerDrawFlags{TQsViewerDrawFlag::vdfSelectCubes,
                                                TQsViewerDrawFlag::vdfCheckSelectCubeCount,
                                                TQsViewerDrawFlag::vdfCheckPointsCount}));
  const double nearTurn = -v.p.AY();
  v.n.SetStartMovePoint(900, 300);
  v.n.Rotate(901, 300);
  EXPECT_LT(-v.p.AY() - nearTurn, nearTurn); // less far from 500
  v.n.SetStartMovePoint(0, 500);
  v.n.Rotate(0, 400); // mouse up turns AX up
  EXPECT_GT(v.p.AX(), 0.0);
}

TEST(Navigation, ZoomAndPan) {
  Nav v;
  v.p.SetDistance(10);
  v.n.Zoom(5, 5, 2);
  EXPECT_EQ(v.p.Scale(), 2.0);
  EXPECT_EQ(v.n.ScaleFactor(), 2.0);
  EXPECT_EQ(v.p.Distance(), 5.0);
  ASSERT_EQ(v.draws.size(), 1u);
  EXPECT_TRUE(v.draws[0] == TQsViewerDrawFlags{TQsViewerDrawFlag::vdfDrawUpLayer});
  v.n.Zoom(5, 5, 0); // no factor: nothing happens
  v.n.Zoom(5, 5, NAN);
  EXPECT_EQ(v.p.Scale(), 2.0);
  EXPECT_EQ(v.draws.size(), 1u);

  // Plan view at scale 2: 10 px right and 4 px down moves the centre so the scene follows the mouse.
  v.p.SetAngles(270, 0, 0);
  v.p.SetCenter({100, 200, 5});
  v.p.InitParams();
  v.n.SetStartMovePoint(300, 200);
  v.n.MoveScreenToXY(310, 204);
  // A GL unit is half a pixel, so at scale 2 a world unit is one pixel.
  EXPECT_NEAR(v.p.Center().X, 90, 1e-9);
  EXPECT_NEAR(v.p.Center().Y, 204, 1e-9);
  EXPECT_NEAR(v.p.Center().Z, 5, 1e-9);
}

TEST(Navigation, FitScaleShowsTheBoxInBothProjections) {
  struct Case {
    bool limit;
  };
  for (Case k : {Case{false}, Case{true}}) {
    Nav v(620, 420);
    TQsObjectKeeper objects;
    TQsPSettings settings;
    settings.SetViewScan(-1);
    if (k.limit) {
      objects.LimitBox()->SetRange({100, 110, 50, 60, 0, 5});
      objects.LimitBox()->SetVisible(true);
      settings.SetShowPointsInRangeOnly(true);
    }
    v.n.SetObjects(&objects);
    v.n.SetSettings(&settings);
    v.p.SetAngles(0, 0, 0); // view XZ
    v.n.FitScale();
    const RPoint3DDbl c = k.limit ? RPoint3DDbl{105, 55, 2.5} : RPoint3DDbl{0, 0, 0};
    EXPECT_EQ(v.p.Center().X, c.X);
    EXPECT_EQ(v.p.Center().Y, c.Y);
    EXPECT_EQ(v.p.Center().Z, c.Z);
    // XZ view of the box: width 20 (or 10) over 600 px, height 20 (or 5) over 400 px.
    const double want = k.limit ? std::min(600 / 10.0, 400 / 5.0) * 2 : std::min(600 / 20.0, 400 / 20.0) * 2;
    EXPECT_NEAR(v.p.Scale(), want, 1e-9);
    EXPECT_FALSE(v.p.Perspective());
    // The perspective fit ends with the box's window extent within 1e-4 of the margin rule.
    v.p.SetPerspective(true);
    v.p.InitParams();
    double x1 = 1e300, x2 = -1e300, y1 = 1e300, y2 = -1e300;
    for (const RPoint3DDbl &g : v.n.Verts()) {
      double wx, wy, wz;
      ASSERT_TRUE(GLProject(g.X, g.Z, g.Y, v.p.GLState(), wx, wy, wz));
      x1 = std::min(x1, wx), x2 = std::max(x2, wx), y1 = std::min(y1, wy), y2 = std::max(y2, wy);
    }
    const double k2 = std::min(600 / (x2 - x1), 400 / (y2 - y1));
    EXPECT_NEAR(k2, 1.0, 1e-4);
    EXPECT_GT(v.n.ScaleFactor(), 0.0);
  }
}

TEST(Navigation, FitScaleWithoutRoomKeepsTheScale) {
  Nav v(20, 20); // the margins take the whole window: no factor fits
  v.p.SetScale(3);
  v.n.FitScale(); // no scan: the 20-unit cube about the origin
  EXPECT_EQ(v.p.Scale(), 3.0);
  EXPECT_TRUE(std::isfinite(v.p.Distance()));
  EXPECT_GT(v.p.Distance(), 0.0);
}

TEST(Navigation, GeoTransformAndTransformMatrix) {
  Nav v;
  v.p.SetAngles(0, 0, 0);
  v.p.InitParams();
  const RPoint3DDbl r = v.n.GeoTransform(0, 0, 1);
  EXPECT_NEAR(r.X, 0, 1e-15);
  EXPECT_NEAR(r.Y, 0, 1e-15);
  EXPECT_NEAR(r.Z, 1, 1e-15);
  v.p.SetAngles(0, 90, 0);
  v.p.SetScale(2);
  v.p.InitParams();
  TQsViewerTransformMatrix m;
  v.n.GetTransformMatrix(m);
  const double *M = v.p.GLState().MoveMatrix;
  EXPECT_EQ(m[0], M[0]);
  EXPECT_EQ(m[4], M[5]);
  EXPECT_EQ(m[8], M[10]);
  EXPECT_EQ(m[6], M[8]);
  const RPoint3DDbl e = v.n.GeoTransform(1, 0, 0); // world x turned about the vertical by 90
  EXPECT_NEAR(e.X, 0, 1e-12);
  EXPECT_NEAR(std::fabs(e.Y), 2, 1e-12);
}

} // namespace
