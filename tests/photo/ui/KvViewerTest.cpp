// The image project viewer on real widgets: layout and scale rules, the
// rendered pixels, zooming, dragging, the not-XOR lines, the overlays, and
// mouse and keys through the centre view's panel.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "../../foundation/ui/UiTestApp.h"
#include "photo/KvProject.h"
#include "photo/ui/KvViewer.h"
#include "photo/ui/KvViewerEditor.h"
#include "photo/ui/KvViewerPanel.h"

namespace {

constexpr TViewerImageConst C = TViewerImageConst::vicCenter;
constexpr TViewerImageConst D = TViewerImageConst::vicDown;

// A photograph whose every pixel says where it comes from: blue the column,
// green the row, red a mix of both (all modulo 256).
void Pattern(TKvImage &aImage, int aW, int aH) {
  aImage.SetMatrix(aW, aH);
  for (int r = 0; r < aH; ++r) {
    uint8_t *row = aImage.GetScanLine(r);
    for (int c = 0; c < aW; ++c) {
      row[3 * c] = uint8_t(c);
      row[3 * c + 1] = uint8_t(r);
      row[3 * c + 2] = uint8_t(c * 7 + r * 13);
    }
  }
}

QRgb Expected(int c, int r) { return qRgb(uint8_t(c * 7 + r * 13), uint8_t(r), uint8_t(c)); }

// The application exists before the first widget member is made.
struct AppFirst {
  AppFirst() { cvxtest::UiApp(); }
};

struct Bench : AppFirst {
  TKvProject Project;
  TKvViewer Viewer;
  TKvViewerPanel Panel;
  TKvViewerPanel DownPanel;
  std::unique_ptr<TKvViewerEditor> Editor;

  Bench(int aW, int aH, int aCW = 400, int aCH = 400) {
    Pattern(Project.Image(), aW, aH);
    Project.Image().SetResolution(1);
    Panel.resize(aCW, aCH);
    DownPanel.resize(160, 160);
    Viewer.SetProject(&Project);
    Viewer.SetRaster(&Project.Image());
    Editor = std::make_unique<TKvViewerEditor>(Viewer, Panel, &DownPanel);
  }
  void Show(double aScale, RPointDbl aCentre) {
    Viewer.SetScale(C, aScale);
    Viewer.SetRectCenter(C, aCentre);
    Viewer.PrepareToDraw(C);
    Viewer.Draw(C);
  }
  RRectDbl Rect() { return Viewer.ViewerParams().GetRect(C); }
  QImage &Picture() { return Panel.Picture(); }
};

TEST(KvViewer, FitToPanelLayout) {
  Bench b(1000, 500);
  b.Viewer.SetStandartScale(C, TViewerScaleCode::vscFitToPanel);
  EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 0.4);
  b.Viewer.SetRectCenter(C, {100, 100});
  b.Viewer.PrepareToDraw(C);
  const RRectDbl r = b.Rect();
  EXPECT_DOUBLE_EQ(r.Left, 0);
  EXPECT_DOUBLE_EQ(r.Top, 0);
  EXPECT_DOUBLE_EQ(r.Right, 999);
  EXPECT_DOUBLE_EQ(r.Bottom, 499);
  EXPECT_DOUBLE_EQ(b.Viewer.GetRectCenter(C).X, 499.5);
  EXPECT_DOUBLE_EQ(b.Viewer.GetRectCenter(C).Y, 249.5);
  EXPECT_EQ(b.Viewer.Scan(C).size(), QSize(400, 200));
  EXPECT_EQ(b.Viewer.ImageControlRect(C), QRect(0, 100, 400, 200));
  EXPECT_EQ(b.Panel.ImageOrigin(), QPoint(0, 100));
}

TEST(KvViewer, RendersNearestPixelsThroughTheTable) {
  Bench b(300, 200);
  b.Show(3, {150, 100});
  const RRectDbl r = b.Rect();
  const QImage &pic = b.Picture();
  ASSERT_EQ(pic.size(), QSize(400, 400));
  // At a scale of 3 every output pixel is a third of a source pixel on from
  // the last: no ties, so the nearest source pixel is plain rounding.
  int wrong = 0;
  for (int j = 0; j < pic.height(); ++j)
    for (int i = 0; i < pic.width(); ++i) {
      const int c = int(std::floor(r.Left + i / 3.0 + 0.5)), rr = int(std::floor(r.Top + j / 3.0 + 0.5));
      wrong += (pic.pixel(i, j) & 0xFFFFFF) != (Expected(c, rr) & 0xFFFFFF);
    }
  EXPECT_EQ(wrong, 0);
  // Contrast 50 doubles every distance from the middle, clamped.
  b.Viewer.SetContrast(50);
  b.Viewer.Draw(C);
  const double k = 127.5 / (127.5 - 50 * 1.275);
  auto stretch = [k](int v) { return std::clamp(int(std::nearbyint((v - 127.5) * k + 127.5)), 0, 255); };
  const int c0 = int(std::floor(r.Left + 0.5)), r0 = int(std::floor(r.Top + 0.5));
  const QRgb p = b.Picture().pixel(0, 0), e = Expected(c0, r0);
  EXPECT_EQ(qRed(p), stretch(qRed(e)));
  EXPECT_EQ(qGreen(p), stretch(qGreen(e)));
  EXPECT_EQ(qBlue(p), stretch(qBlue(e)));
  // The raster itself is never changed.
  EXPECT_EQ(b.Project.Image().GetScanLine(5)[3 * 7], 7);
}

TEST(KvViewer, ZoomLimitsAndZeroRect) {
  Bench b(1000, 500);
  b.Show(15, {500, 250});
  const RRectDbl r0 = b.Rect();
  const RPointDbl under{200 / 15.0 + r0.Left, 120 / 15.0 + r0.Top};
  b.Viewer.ZoomIn(200, 120, 2);
  EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 20); // not 30
  const RRectDbl r1 = b.Rect();
  // The image point under the cursor stays under it.
  EXPECT_NEAR(200 / 20.0 + r1.Left, under.X, 1e-9);
  EXPECT_NEAR(120 / 20.0 + r1.Top, under.Y, 1e-9);
  b.Viewer.ZoomIn(10, 10, 2);
  EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 20);

  // Zero-size rectangles change nothing (and divide by nothing).
  for (QRect z : {QRect(50, 50, 0, 80), QRect(50, 50, 80, 0), QRect(50, 50, 0, 0)}) {
    b.Viewer.ZoomToRect(z);
    EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 20);
    EXPECT_DOUBLE_EQ(b.Rect().Left, r1.Left);
  }

  // Zooming out from the fit scale stays at the fit scale.
  b.Show(0.4, {500, 250});
  b.Viewer.ZoomOut(200, 200, 2);
  EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 0.4);
  // A 100 x 50 screen rectangle at the fit scale is 250 x 125 image pixels.
  b.Viewer.ZoomToRect(QRect(0, 100, 100, 50));
  EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 1.6);
  EXPECT_NEAR(b.Viewer.GetRectCenter(C).X, 125, 1e-9);
}

TEST(KvViewer, ViewWithoutScaleDrawsNothing) {
  Bench b(200, 100);
  b.Viewer.SetRectCenter(C, {100, 50});
  b.Viewer.PrepareToDraw(C);
  b.Viewer.Draw(C);
  b.Viewer.ZoomIn(10, 10, 2);
  EXPECT_TRUE(b.Viewer.Scan(C).isNull());
  EXPECT_TRUE(b.Picture().isNull());
  EXPECT_DOUBLE_EQ(b.Viewer.GetScale(C), 0);
}

TEST(KvViewer, DragMovesTheRectangleAndPreviewsTheOldPicture) {
  Bench b(1000, 500);
  b.Show(2, {500, 250});
  const double left = b.Rect().Left;
  const QImage before = b.Viewer.Scan(C);
  b.Viewer.SetVICStartMovePointOnVIC(C, C, 100, 100);
  b.Viewer.MoveVICScreenToVICXY(C, C, 110, 100);
  EXPECT_DOUBLE_EQ(b.Rect().Left, left - 5);
  // The old picture follows the mouse over white; nothing is rendered.
  EXPECT_EQ(b.Picture().pixel(5, 50), qRgb(255, 255, 255));
  EXPECT_EQ(b.Picture().pixel(10 + 37, 50), before.pixel(37, 50));
  EXPECT_EQ(b.Viewer.Scan(C), before);
  // At the left edge the rectangle cannot move further.
  b.Show(2, {100, 250});
  EXPECT_DOUBLE_EQ(b.Rect().Left, 0);
  b.Viewer.SetVICStartMovePointOnVIC(C, C, 100, 100);
  b.Viewer.MoveVICScreenToVICXY(C, C, 110, 100);
  EXPECT_DOUBLE_EQ(b.Rect().Left, 0);
}

TEST(KvViewerLines, NotXorShowAndHideRestoreThePicture) {
  Bench b(400, 400);
  b.Show(1, {200, 200});
  TKvViewerLines &lines = b.Viewer.ViewerLines();
  TKvViewerLine *l1 = lines.NewLine();
  l1->SetColor(0x00FF00);
  for (RPointDbl v : {RPointDbl{20, 30}, RPointDbl{180, 90}, RPointDbl{60, 170}})
    l1->AddVertex(v);
  TKvViewerLine *l2 = lines.NewLine();
  l2->SetStyle(TPenStyle::psDot);
  l2->AddVertex({10, 100});
  l2->AddVertex({390, 60}); // crosses the first line
  lines.SetCloseObject(true);
  const QImage clean = b.Picture().copy();
  lines.ShowLines(C);
  const QImage shown = b.Picture().copy();
  EXPECT_NE(shown, clean);
  lines.ShowLines(C); // drawn already: nothing happens
  EXPECT_EQ(b.Picture(), shown);
  // The square of the vertex at (20, 30) covers 17..23 by 27..33.
  const QRgb sq = b.Picture().pixel(17, 27);
  EXPECT_NE(sq, clean.pixel(17, 27));
  EXPECT_NE(b.Picture().pixel(23, 33), clean.pixel(23, 33));
  EXPECT_EQ(b.Picture().pixel(24, 27), clean.pixel(24, 27));
  EXPECT_EQ(b.Picture().pixel(16, 27), clean.pixel(16, 27));
  lines.HideLines(C);
  EXPECT_EQ(b.Picture(), clean);
  lines.HideLines(C); // not drawn: nothing happens
  EXPECT_EQ(b.Picture(), clean);
  EXPECT_THROW(lines.GetLine(lines.Count()), std::out_of_range);
  lines.DeleteLines();
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_FALSE(lines.CloseObject());
}

// Colour word 0x00BBGGRR as the picture's pixel.
QRgb Px(TColor aColor) { return qRgb(aColor & 0xFF, (aColor >> 8) & 0xFF, (aColor >> 16) & 0xFF); }

struct OverlayBench : Bench {
  RKvPrjSettings &O;
  OverlayBench() : Bench(600, 400, 600, 400), O(Project.PrjSettings().Options()) {
    // A black photograph, so every coloured pixel is an overlay.
    Project.Image().BitMap().FillImage(0);
    O.PointSizeCenter = 5;
    Viewer.SetFlagDrawBasePoints(true);
  }
  int32_t AddPoint(const std::string &aName, double aX, double aY) {
    Project.BasePoints().AddPoint(aName, "", 0, 0, 0);
    const int32_t id = Project.BasePoints().GetPoint(Project.BasePoints().Count() - 1).ID;
    Project.DefinePoints().DefinePoint(id, aX, aY);
    return id;
  }
};

TEST(KvViewer, CrossesLabelsAndTheStrictInsideTest) {
  OverlayBench b;
  b.Show(1, {300, 200}); // whole photo: rectangle (0, 0, 599, 399) filling the panel
  ASSERT_DOUBLE_EQ(b.Rect().Left, 0);
  b.AddPoint("", 100, 50);       // the cross alone
  b.AddPoint("W", 300, 250);     // cross with a label
  b.AddPoint("edge", 0, 120);    // on the left edge: not drawn
  b.Viewer.ReDraw(C);
  const QImage &p = b.Picture();
  const QRgb green = Px(b.O.PointColorPassive);
  for (int x = 95; x <= 105; ++x)
    EXPECT_EQ(p.pixel(x, 50), green) << x;
  for (int y = 45; y <= 55; ++y)
    EXPECT_EQ(p.pixel(100, y), green) << y;
  EXPECT_NE(p.pixel(94, 50), green);
  EXPECT_NE(p.pixel(106, 50), green);
  EXPECT_NE(p.pixel(100, 56), green);
  // The label starts at (x + 3, y - 15): above the horizontal arm only its
  // glyphs are coloured, none left of x + 3 or above y - 15.
  int minX = 1 << 20, minY = 1 << 20, count = 0;
  for (int y = 200; y < 245; ++y)
    for (int x = 250; x < 350; ++x)
      if (p.pixel(x, y) == green && x != 300) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        ++count;
      }
  EXPECT_GT(count, 5);
  EXPECT_GE(minX, 303);
  EXPECT_GE(minY, 235);
  int edge = 0;
  for (int y = 110; y <= 130; ++y)
    edge += p.pixel(0, y) == green;
  EXPECT_EQ(edge, 0);
  // The active point is highlighted over its passive cross.
  b.Project.BasePoints().SetActiveNumber(0);
  b.Viewer.ReDraw(C);
  EXPECT_EQ(b.Picture().pixel(100, 50), Px(b.O.PointColorActive));
  b.Viewer.DeselectPoint();
  EXPECT_EQ(b.Picture().pixel(100, 50), green);
}

TEST(KvViewer, FindPointUsesTheMarkSizeInImagePixels) {
  OverlayBench b;
  b.Show(4, {300, 200});
  b.O.MarkSize = 20; // 5 image pixels at scale 4
  const int32_t near = b.AddPoint("N", 204.9, 100);
  b.AddPoint("F", 100, 105); // exactly 5 away in Y
  b.Viewer.Mark().SetPosition({200, 100});
  EXPECT_EQ(b.Viewer.FindPoint(), near);
  b.Viewer.Mark().SetPosition({100, 100});
  EXPECT_EQ(b.Viewer.FindPoint(), -1);
}

TEST(KvViewer, OverviewPointsDetailLinesAndMovingTheDetail) {
  OverlayBench b;
  TKvViewerPanel up;
  up.resize(120, 80);
  TViewerParams &vp = b.Viewer.ViewerParams();
  vp.SetImage(TViewerImageConst::vicUp, &up.Picture());
  vp.SetPanel(TViewerImageConst::vicUp, &up);
  b.AddPoint("U", 300, 200);
  // The overview: crosses at image position times its scale, no labels.
  b.Viewer.SetStandartScale(TViewerImageConst::vicUp, TViewerScaleCode::vscFitToPanel);
  b.Viewer.SetRectCenter(TViewerImageConst::vicUp, {300, 200});
  b.Viewer.PrepareToDraw(TViewerImageConst::vicUp);
  b.Viewer.Draw(TViewerImageConst::vicUp);
  const QImage &o = up.Picture();
  ASSERT_EQ(o.size(), QSize(120, 80));
  // The only point is the active one.
  const QRgb active = Px(b.O.PointColorActive);
  EXPECT_EQ(o.pixel(60, 40), active);
  EXPECT_EQ(o.pixel(55, 40), active);
  EXPECT_NE(o.pixel(54, 40), active);
  EXPECT_EQ(b.Viewer.GetCenterColor(), 0); // a black photograph
  // The detail view carries the viewer lines only.
  b.Show(1, {300, 200});
  b.Viewer.SetScale(D, 4);
  b.Viewer.SetRectCenter(D, {300, 200});
  b.Viewer.PrepareToDraw(D);
  b.Viewer.Draw(D);
  const QImage plain = b.DownPanel.Picture().copy();
  TKvViewerLine *l = b.Viewer.ViewerLines().NewLine();
  l->AddVertex({290, 200});
  l->AddVertex({310, 200});
  b.Viewer.ReDraw(D);
  EXPECT_NE(b.DownPanel.Picture(), plain);
  EXPECT_EQ(b.DownPanel.Picture().pixel(80, 80), qRgb(255, 255, 255)); // not-XOR of black on black
  // Moving the detail by pixels of the centre view takes the mark along.
  b.Viewer.MoveVICRectOnPixels(D, 10, -4);
  EXPECT_DOUBLE_EQ(b.Viewer.GetRectCenter(D).X, 310);
  EXPECT_DOUBLE_EQ(b.Viewer.GetRectCenter(D).Y, 196);
  EXPECT_DOUBLE_EQ(b.Viewer.Mark().Position().X, 310);
  EXPECT_DOUBLE_EQ(b.Viewer.Mark().Position().Y, 196);
}

TEST(KvViewer, MouseAndKeysZoomPanPickAndDragAVertex) {
  OverlayBench b;
  Pattern(b.Project.Image(), 600, 400); // a photo to see in the screenshots
  b.Panel.show();
  b.Viewer.Mark().SetEnabled(true);
  b.Viewer.Mark().SetVisible(true);
  b.Viewer.Mark().SetSize(8);
  b.Viewer.Mark().SetColor(0x0000FF);
  b.Viewer.Mark().SetWidth(1);
  b.Viewer.Mark().SetStyle(TViewerMarkStyle::vmsMark);
  b.Viewer.SetStandartScale(C, TViewerScaleCode::vscFitToPanel);
  b.Viewer.SetRectCenter(C, {300, 200});
  b.Viewer.SetScale(D, 4);
  b.Viewer.SetRectCenter(D, {300, 200});
  b.Editor->Render();
  const double fit = b.Viewer.GetScale(C);
  ASSERT_DOUBLE_EQ(fit, 1.0);
  const QPoint o = b.Panel.ImageOrigin();

  // Wheel up zooms in about the cursor.
  QWheelEvent wheel(QPointF(o + QPoint(200, 100)), QPointF(o + QPoint(200, 100)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&b.Panel, &wheel);
  EXPECT_NEAR(b.Viewer.GetScale(C), fit * 2, 1e-12);
  // "-" zooms back out about the mark.
  QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
  QApplication::sendEvent(&b.Panel, &minus);
  EXPECT_NEAR(b.Viewer.GetScale(C), fit, 1e-12);
  QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+");
  QApplication::sendEvent(&b.Panel, &plus);
  QApplication::sendEvent(&b.Panel, &plus);
  EXPECT_NEAR(b.Viewer.GetScale(C), fit * 4, 1e-12);

  // Middle-button drag pans; the view is rendered at the release.
  const double left = b.Rect().Left;
  auto mouse = [&](QEvent::Type t, QPoint at, Qt::MouseButton btn, Qt::MouseButtons held) {
    QMouseEvent e(t, QPointF(b.Panel.ImageOrigin() + at), QPointF(b.Panel.mapToGlobal(b.Panel.ImageOrigin() + at)),
                  btn, held, Qt::NoModifier);
    QApplication::sendEvent(&b.Panel, &e);
  };
  mouse(QEvent::MouseButtonPress, {200, 200}, Qt::MiddleButton, Qt::MiddleButton);
  mouse(QEvent::MouseMove, {180, 200}, Qt::NoButton, Qt::MiddleButton);
  cvxtest::SaveScreenshot(&b.Panel, "kvviewer_pan_preview.png");
  mouse(QEvent::MouseButtonRelease, {160, 200}, Qt::MiddleButton, Qt::NoButton);
  EXPECT_NEAR(b.Rect().Left, left + 40 / b.Viewer.GetScale(C), 1e-9);

  // A double click picks the measured point under the mark.
  const int32_t id = b.AddPoint("P7", 320, 210);
  b.Show(b.Viewer.GetScale(C), {320, 210});
  int32_t picked = -2;
  b.Editor->SetOnPickPoint([&](int32_t aID) { picked = aID; });
  const RRectDbl r = b.Rect();
  const double s = b.Viewer.GetScale(C);
  const QPoint at(int(std::lround((321 - r.Left) * s)), int(std::lround((209 - r.Top) * s)));
  mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(picked, id);
  EXPECT_NEAR(b.Viewer.Mark().Position().X, 321, 1.0 / s);
  // The detail view follows the mark.
  EXPECT_NEAR(b.Viewer.GetRectCenter(D).X, at.x() / s + r.Left, 1e-9);

  // Dragging a corner of a transformation region with rubber bands.
  b.Viewer.SetFlagDrawTransformRegions(true);
  b.Viewer.SetRectangularRegions(true);
  TKvGraphObject *region = b.Project.TransformRegions().NewObject();
  for (RPointDbl v : {RPointDbl{300, 180}, RPointDbl{340, 180}, RPointDbl{340, 230}, RPointDbl{300, 230}})
    region->AddVertex(v);
  b.Viewer.ReDraw(C);
  b.Editor->SetVertexEdit(TKvViewerEditor::TVertexEdit::Regions);
  auto screen = [&](double x, double y) {
    return QPoint(int(std::nearbyint((x - r.Left) * s)), int(std::nearbyint((y - r.Top) * s)));
  };
  b.Viewer.Mark().ShowMarkCenter();
  const QImage clean = b.Picture().copy();
  mouse(QEvent::MouseButtonPress, screen(300, 180) + QPoint(2, -1), Qt::LeftButton, Qt::LeftButton);
  ASSERT_TRUE(b.Editor->Dragging());
  EXPECT_EQ(b.Viewer.ViewerLines().Count(), 1);
  mouse(QEvent::MouseMove, screen(310, 190), Qt::NoButton, Qt::LeftButton);
  cvxtest::SaveScreenshot(&b.Panel, "kvviewer_vertex_drag.png");
  // Escape drops the drag: the region and the picture are as they were.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&b.Panel, &esc);
  EXPECT_FALSE(b.Editor->Dragging());
  EXPECT_EQ(region->GetVertex(0).X, 300);
  EXPECT_EQ(b.Viewer.ViewerLines().Count(), 0);
  EXPECT_EQ(b.Picture(), clean);
  // A drag to the end moves the corner and its neighbours' edges.
  mouse(QEvent::MouseButtonPress, screen(300, 180), Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, screen(305, 186), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, screen(310, 190), Qt::LeftButton, Qt::NoButton);
  const double nx = screen(310, 190).x() / s + r.Left, ny = screen(310, 190).y() / s + r.Top;
  EXPECT_DOUBLE_EQ(region->GetVertex(0).X, nx);
  EXPECT_DOUBLE_EQ(region->GetVertex(0).Y, ny);
  EXPECT_DOUBLE_EQ(region->GetVertex(1).Y, ny);
  EXPECT_DOUBLE_EQ(region->GetVertex(3).X, nx);
  EXPECT_EQ(b.Viewer.ViewerLines().Count(), 0);
}

TEST(KvViewer, ScreenshotWithEveryOverlay) {
  OverlayBench b;
  b.Panel.resize(640, 440);
  b.Panel.show();
  RKvPrjSettings &o = b.O;
  o.PointSizeCenter = 6;
  // A textured photograph so the overlays are seen over a picture.
  Pattern(b.Project.Image(), 600, 400);
  for (int i = 0; i < 12; ++i)
    b.AddPoint("Pt" + std::to_string(i), 40 + 45 * i, 60 + 20 * (i % 5));
  b.Project.BasePoints().SetActiveNumber(3);
  b.Project.BasePoints().AddPoint("Auto1", "", 0, 0, 0);
  b.Project.AutoDefinePoints().DefinePoint(b.Project.BasePoints().GetPoint(12).ID, 200, 300);
  TKvGraphObject *lx = b.Project.LinesX().NewObject();
  lx->AddVertex({30, 250});
  lx->AddVertex({560, 270});
  TKvGraphObject *ly = b.Project.LinesY().NewObject();
  ly->AddVertex({500, 40});
  ly->AddVertex({520, 380});
  TKvGraphObject *reg = b.Project.TransformRegions().NewObject();
  for (RPointDbl v : {RPointDbl{60, 200}, RPointDbl{260, 200}, RPointDbl{260, 360}, RPointDbl{60, 360}})
    reg->AddVertex(v);
  b.Project.TransformRegions().SetActiveNumber(0);
  TKvGraphObject *mark = b.Project.StandardMark().NewObject();
  for (RPointDbl v : {RPointDbl{400, 300}, RPointDbl{440, 300}, RPointDbl{440, 340}, RPointDbl{400, 340}})
    mark->AddVertex(v);
  b.Project.StandardMarkCenter().NewObject()->AddVertex({420, 320});
  // Predicted positions from a pose looking at the scene.
  b.Project.OrientationElements().SetElements(0, 0, 0, 0, 0, 0, 300, 0, 0);
  b.Project.BasePoints().AddPoint("Far", "", 10, 100, -5);
  b.Project.FindPointsSelection().AddItem(b.Project.BasePoints().GetPoint(13).ID);
  b.Viewer.CalculatePreviewPoints();
  ASSERT_EQ(b.Viewer.ErrorCode(), 0);
  ASSERT_EQ(b.Viewer.AutoPreviewPoints().Count(), 1);
  b.Viewer.SetFlagDrawDirectLines(true);
  b.Viewer.SetFlagDrawTransformRegions(true);
  b.Viewer.SetFlagDrawPreviewPoints(true);
  b.Viewer.SetFlagDrawFindRegions(true);
  b.Viewer.SetFlagDrawStandardMark(true);
  b.Viewer.SelectLine(TActiveGraphObject::agoLineX);
  b.Show(1, {300, 200});
  // Every overlay colour reached the picture.
  auto has = [&](TColor aColor) {
    const QRgb c = Px(aColor);
    for (int y = 0; y < b.Picture().height(); ++y)
      for (int x = 0; x < b.Picture().width(); ++x)
        if (b.Picture().pixel(x, y) == c)
          return true;
    return false;
  };
  for (TColor c : {o.PointColorPassive, o.PointColorActive, o.PointColorAuto, o.PointColorPreview, o.LineColorActive,
                   o.LineYColor, o.FindRegionColor, o.PointRegionColor, TColor(KV_VERTEX_SQUARE_COLOR)})
    EXPECT_TRUE(has(c)) << std::hex << c;
  cvxtest::SaveScreenshot(&b.Panel, "kvviewer_overlays.png");
}

} // namespace
