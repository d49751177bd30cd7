// The camera's matrices against what a real OpenGL context computes for the
// same calls. GL keeps its matrix stacks in single precision, so agreement is
// checked to float accuracy relative to each element's size.
#include "points/QsViewerTypes.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Holds the offscreen GL setup. ok is true only once the context is created and made current.
// Members are destroyed in reverse order, so the context goes before the surface it was made
// current on.
struct GLEnv {
  std::unique_ptr<QOffscreenSurface> surface;
  std::unique_ptr<QOpenGLContext> context;
  bool ok = false;
};

GLEnv &Env() {
  // This function-local static is built on the first call only, so every test shares one context.
  // A QGuiApplication is made only when none exists yet, since another environment may already
  // have created one.
  static GLEnv env = [] {
    GLEnv e;
    // argc and argv are static because Qt needs them valid for the application object's whole
    // lifetime.
    static int argc = 1;
    static char arg0[] = "test_points_view";
    static char *argv[] = {arg0, nullptr};
    if (!QGuiApplication::instance())
      new QGuiApplication(argc, argv);
    QSurfaceFormat f;
    // The compatibility profile at 2.1 keeps the fixed-function matrix stacks that glMatrixMode,
    // glRotatef and glOrtho need.
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setVersion(2, 1);
    e.context = std::make_unique<QOpenGLContext>();
    e.context->setFormat(f);
    // If the context cannot be created, ok stays false and the test skips.
    if (!e.context->create())
      return e;
    e.surface = std::make_unique<QOffscreenSurface>();
    // The surface takes the format the context actually got, so makeCurrent can pair them.
    e.surface->setFormat(e.context->format());
    e.surface->create();
    e.ok = e.context->makeCurrent(e.surface.get());
    return e;
  }();
  return env;
}

// Single-precision agreement: GL stores floats (about 6e-8 relative), and the
// stack multiplications add a few roundings.
void ExpectClose(const double *aMine, const double *aGL, const char *aWhat) {
  // The tolerance scales with the largest GL element. For example, an orthographic case with scale
  // 250 has modelview elements near 250, so the allowed error is 2.5e-4; matrices whose elements
  // are all below 1 get 1e-6.
  double scale = 0;
  for (int i = 0; i < 16; ++i)
    scale = std::max(scale, std::fabs(aGL[i]));
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(aMine[i], aGL[i], 1e-6 * std::max(1.0, scale)) << aWhat << " element " << i;
}

// scale feeds only the orthographic branch and distance only the perspective one. Angles are in
// degrees.
struct Case {
  bool perspective;
  double ax, ay, az, scale, distance;
  int w, h;
};

TEST(GLCamera, MatricesAgreeWithRealGL) {
  GLEnv &env = Env();
  if (!env.ok)
    GTEST_SKIP() << "no OpenGL context here";
  // The cases cover zero and wrapped angles, tiny and large scales, a 3 x 2 panel, and camera
  // distances from 0.37 to 5000.
  for (Case k : {Case{false, 0, 0, 0, 1, 0, 640, 480}, Case{false, 270, 0, 0, 1.1, 0, 800, 600},
                 Case{false, 33.3, -71, 190, 0.013, 0, 1919, 1080}, Case{false, 0, 180, 0, 250, 0, 3, 2},
                 Case{true, 0, 0, 0, 1, 10, 640, 480}, Case{true, 25, -40, 12, 1, 0.37, 1024, 768},
                 Case{true, 170, 300, -90, 1, 5000, 300, 900}, Case{true, -89, 45, 45, 1, 12.5, 1280, 1024}}) {
    TQsViewerParams p;
    p.SetPanelSize(k.w, k.h);
    p.SetPerspective(k.perspective);
    p.SetAngles(k.ax, k.ay, k.az);
    p.SetScale(k.scale);
    p.SetDistance(k.distance);
    p.InitParams();

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (k.perspective)
      gluPerspective(30, -double(k.w) / k.h, 0.1, 10000);
    else
      glOrtho(-k.w, k.w, -k.h, k.h, 1000000, -1000000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (k.perspective) {
      const RPoint3DDbl e = p.Camera(); // world axes; GL eye is (x, z, y)
      // The up vector is (sin az·cos ax, cos az·cos ax, 0). With ax = az = 0 it is (0, 1, 0).
      const double cx = std::cos(k.ax * M_PI / 180);
      gluLookAt(e.X, e.Z, e.Y, 0, 0, 0, std::sin(k.az * M_PI / 180) * cx, std::cos(k.az * M_PI / 180) * cx, 0);
    } else {
      // Each call post-multiplies the matrix, so vertices are scaled first, then rotated about Z,
      // Y and X.
      glRotatef(float(k.ax), 1, 0, 0);
      glRotatef(float(k.ay), 0, 1, 0);
      glRotatef(float(k.az), 0, 0, 1);
      glScalef(float(k.scale), float(k.scale), float(k.scale));
    }
    double proj[16], move[16];
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetDoublev(GL_MODELVIEW_MATRIX, move);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ExpectClose(p.GLState().ProjMatrix, proj, k.perspective ? "gluPerspective" : "glOrtho");
    ExpectClose(p.GLState().MoveMatrix, move, k.perspective ? "gluLookAt" : "glRotatef/glScalef");

    // gluProject / gluUnProject of libGLU on our own double matrices.
    GLint vp[4] = {0, 0, k.w, k.h};
    // Projection must match libGLU to 1e-9 because both use the same double matrices. Unprojection
    // inverts a matrix, which amplifies rounding, so it is checked only to 1e-6.
    for (RPoint3DDbl g : {RPoint3DDbl{0.5, -0.25, 0.75}, RPoint3DDbl{-3, 2, 1}}) {
      double mx, my, mz, gx, gy, gz;
      ASSERT_TRUE(GLProject(g.X, g.Y, g.Z, p.GLState(), mx, my, mz));
      ASSERT_EQ(gluProject(g.X, g.Y, g.Z, p.GLState().MoveMatrix, p.GLState().ProjMatrix, vp, &gx, &gy, &gz),
                GL_TRUE);
      EXPECT_NEAR(mx, gx, 1e-9);
      EXPECT_NEAR(my, gy, 1e-9);
      EXPECT_NEAR(mz, gz, 1e-9);
      double ux, uy, uz, vx, vy, vz;
      ASSERT_TRUE(GLUnProject(mx, my, mz, p.GLState(), ux, uy, uz));
      ASSERT_EQ(gluUnProject(mx, my, mz, p.GLState().MoveMatrix, p.GLState().ProjMatrix, vp, &vx, &vy, &vz),
                GL_TRUE);
      EXPECT_NEAR(ux, vx, 1e-6);
      EXPECT_NEAR(uy, vy, 1e-6);
      EXPECT_NEAR(uz, vz, 1e-6);
    }
  }
}

} // namespace
