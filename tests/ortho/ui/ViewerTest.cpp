#include <QApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "../../foundation/ui/UiTestApp.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "photo/KvPoints.h"
#include "support/TestSupport.h"

namespace {

RQsOrthoHeader Header(uint32_t w, uint32_t h) {
  RQsOrthoHeader hd;
  hd.Width = w;
  hd.Height = h;
  hd.Scale = 100;          // 1 cm cells
  hd.FileAccuracy = 10000;
  hd.Range = TRect{0, int32_t(h) - 1, int32_t(w) - 1, 0};
  ClearViewerTransformMatrix(hd.Matrix);
  return hd;
}

// A 50 x 40 raster: a colour gradient, an empty band, a marked cell and two
// cells coloured from photographs 1 and 2.
struct TScene {
  cvxtest::TempDir Dir;
  TQsOrtho O;
  TQsOSettings Settings;
  TQsOViewers Views;
  std::unique_ptr<TQsOViewPanel> Panel;
  TQsOViewer *V = nullptr;
  TScene() {
    cvxtest::UiApp();
    O.SetTempDir(Dir.Path());
    O.CreateOrtho(Header(50, 40), false);
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 50; ++c)
        if (r < 10 || r > 14)
          Cell(r, c) = 0x0A000000u | uint32_t(c * 5) | uint32_t(r * 6) << 8 | 0x400000u;
    Cell(20, 20) = 0xFF00FF00u; // marked
    Cell(30, 30) = 0x01204060u; // photo 0
    Cell(30, 31) = 0x02204060u; // photo 1
    Views.SetSettingsViewer(Settings.SettingsViewer());
    Views.SetSettingsGrid(Settings.SettingsGrid());
    Panel = std::make_unique<TQsOViewPanel>(&Views);
    Panel->resize(400, 300);
    V = Views.AddViewer(&O, TQsViewerType::QsOViewer);
    Views.SetActiveNumber(0);
    V->Draw();
  }
  uint32_t &Cell(int r, int c) { return reinterpret_cast<uint32_t *>(O.ValueI()->GetScanLine(r))[c]; }
  int32_t &Depth(int r, int c) { return reinterpret_cast<int32_t *>(O.ValueZ()->GetScanLine(r))[c]; }
  QRgb Pixel(double c, double r) {
    const QPoint s = V->ScreenPos(c, r);
    return Panel->SharedImage().pixel(s);
  }
};

} // namespace

TEST(OViewer, FitZoomAndPanStayWithinTheRaster) {
  TScene s;
  const double fit = std::min(392.0 / 50, 292.0 / 40);
  EXPECT_DOUBLE_EQ(s.V->Scale(), fit);
  EXPECT_EQ(s.V->Rect().Left, 0);
  EXPECT_EQ(s.V->Rect().Right, 49);
  // Zooming out below the fit scale has no effect.
  s.V->Zoom(100, 100, 1 / 1.3);
  EXPECT_DOUBLE_EQ(s.V->Scale(), fit);
  // Panning does nothing where the raster fits.
  s.V->SetStartMovePoint(100, 100);
  s.V->MoveScreenToXY(150, 130);
  EXPECT_EQ(s.V->Rect().Left, 0);
  // Zooming about a point keeps it under the mouse (on the panel; the image
  // is centred anew, so within a fraction of a cell).
  const QPoint at(180, 120);
  const QPoint panelAt = at + s.V->ImagePos();
  const double c0 = at.x() / s.V->Scale() + s.V->Rect().Left;
  s.V->Zoom(at.x(), at.y(), 1.3);
  EXPECT_TRUE(s.V->ZoomPending());
  EXPECT_NEAR((panelAt.x() - s.V->ImagePos().x()) / s.V->Scale() + s.V->Rect().Left, c0, 0.5);
  s.V->FlushZoom();
  EXPECT_FALSE(s.V->ZoomPending());
  for (int i = 0; i < 20; ++i)
    s.V->Zoom(180, 120, 1.3);
  EXPECT_DOUBLE_EQ(s.V->Scale(), kOViewerMaxScale);
  // Now the raster is larger than the panel: a pan moves the rectangle but
  // never past the raster's edge.
  s.V->SetStartMovePoint(100, 100);
  s.V->MoveScreenToXY(5000, 5000);
  EXPECT_GE(s.V->Rect().Left, 0);
  EXPECT_GE(s.V->Rect().Top, 0);
  s.V->MoveScreenToXY(-50000, -50000);
  EXPECT_LE(s.V->Rect().Right, 49 + 1e-9);
  EXPECT_LE(s.V->Rect().Bottom, 39 + 1e-9);
  // The panel's keys and wheel: Ctrl+0 fits again, Ctrl+1 is scale 1.
  cvxtest::PressKey(s.Panel.get(), Qt::Key_1);
  QKeyEvent ctrl1(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier);
  QApplication::sendEvent(s.Panel.get(), &ctrl1);
  EXPECT_DOUBLE_EQ(s.V->Scale(), fit); // 1 is below the fit scale: raised to it
  QKeyEvent ctrl0(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier);
  QApplication::sendEvent(s.Panel.get(), &ctrl0);
  EXPECT_DOUBLE_EQ(s.V->Scale(), fit);
  QWheelEvent wheel(QPointF(200, 150), QPointF(200, 150), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(s.Panel.get(), &wheel);
  EXPECT_NEAR(s.V->Scale(), fit * 1.3, 1e-9);
  // A touchpad's thirds of a notch add up to one notch.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s.V->Scale(), fit * 1.3, 1e-9) << i;
    QWheelEvent part(QPointF(200, 150), QPointF(200, 150), QPoint(0, 10), QPoint(0, 40), Qt::NoButton,
                     Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(s.Panel.get(), &part);
  }
  EXPECT_NEAR(s.V->Scale(), fit * 1.3 * 1.3, 1e-9);
}

TEST(OViewer, CellsColoursMarksAndHighlight) {
  TScene s;
  s.Panel->show();
  cvxtest::SaveScreenshot(s.Panel.get(), "ortho_viewer_fit.png");
  EXPECT_EQ(s.Pixel(5, 3), qRgb(25, 18, 64));
  EXPECT_EQ(s.Pixel(5, 12), qRgb(0, 0, 0)); // empty: background
  EXPECT_EQ(s.Pixel(20, 20), qRgb(255, 0, 0)); // marked: pure red
  s.V->SetHighlightImage(1);
  s.V->Draw();
  EXPECT_EQ(s.Pixel(30, 30), qRgb(0x60 >> 1, 0x40 >> 1, 0x20 >> 1)); // another photo: dimmed
  EXPECT_EQ(s.Pixel(31, 30), qRgb(0x60, 0x40, 0x20));               // the highlighted photo
  EXPECT_EQ(s.Pixel(5, 12), qRgb(0, 0, 0));
  EXPECT_EQ(s.Pixel(20, 20), qRgb(255, 0, 0));
  // Geo coordinates only on filled cells inside the raster.
  RPoint3DDbl g;
  EXPECT_TRUE(s.V->GetGeoCoordinate(5, 3, g));
  EXPECT_FALSE(s.V->GetGeoCoordinate(5, 12, g));
  EXPECT_FALSE(s.V->GetGeoCoordinate(60, 3, g));
}

TEST(OViewer, OverlaysRegionLinesGridAndPoints) {
  TScene s;
  // A not-XOR line drawn twice leaves the picture as it was.
  // Lines are hidden before they change and shown again afterwards.
  s.V->ViewerLines().HideLines(TViewerImageConst::vicCenter);
  const QImage before = s.Panel->SharedImage();
  TQsOViewerLine *l = s.V->ViewerLines().NewLine();
  l->SetColor(0x00FFFF);
  for (auto v : {RPointDbl{2, 2}, RPointDbl{40, 30}, RPointDbl{10, 35}})
    l->AddVertex(v);
  s.V->ViewerLines().ShowLines(TViewerImageConst::vicCenter);
  EXPECT_NE(s.Panel->SharedImage(), before);
  s.V->ViewerLines().HideLines(TViewerImageConst::vicCenter);
  EXPECT_EQ(s.Panel->SharedImage().convertToFormat(QImage::Format_RGB32), before.convertToFormat(QImage::Format_RGB32));
  // DeleteLastVertex: A, B, C gives A, C.
  l->DeleteLastVertex();
  ASSERT_EQ(l->Count(), 2);
  EXPECT_EQ(l->GetVertex(1).X, 10);
  // Region, grid and a base point on the surface and one behind it.
  for (auto v : {RPointDbl{5, 5}, RPointDbl{45, 5}, RPointDbl{25, 35}})
    s.V->Region().AddVertex(v);
  s.Settings.SettingsGrid()->SetGridShow(true);
  s.Settings.SettingsGrid()->SetGridLabel(true);
  s.Settings.SettingsGrid()->SetGridStep(0.1);
  TBasePoints bp;
  s.Depth(25, 25) = 300;
  const RPoint3DDbl onSurface = s.O.OrthoToGeo(25, 300, 25);
  const RPoint3DDbl behind = s.O.OrthoToGeo(35, 900, 25);
  bp.AddPoint("P1", "", onSurface.X, onSurface.Y, onSurface.Z);
  bp.AddPoint("P2", "", behind.X, behind.Y, behind.Z);
  s.V->SetBasePoints(&bp);
  s.Views.SetShowAllPoints(false);
  s.V->Draw();
  // P2 is the active point (yellow), P1 passive (lime).
  const QRgb passive = QColor(0, 255, 0).rgb(), active = QColor(255, 255, 0).rgb();
  const QPoint p1 = s.V->ScreenPos(25, 25), p2 = s.V->ScreenPos(35, 25);
  EXPECT_EQ(s.Panel->SharedImage().pixel(p1 + QPoint(8, 0)), passive);
  EXPECT_NE(s.Panel->SharedImage().pixel(p2 + QPoint(8, 0)), active);
  s.Views.SetShowAllPoints(true);
  s.V->Draw();
  EXPECT_EQ(s.Panel->SharedImage().pixel(p2 + QPoint(8, 0)), active);
  s.V->ViewerLines().ShowLines(TViewerImageConst::vicCenter);
  s.Panel->show();
  s.Panel->repaint();
  cvxtest::SaveScreenshot(s.Panel.get(), "ortho_viewer_overlays.png");
}

TEST(OViewer, ViewsFollowTheFacadesCatalog) {
  cvxtest::UiApp();
  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface facade(&settings);
  TQsOViewers views;
  TQsOViewPanel panel(&views);
  panel.resize(300, 200);
  ConnectViewers(facade, views);
  for (int i = 0; i < 3; ++i) {
    TQsOrtho *o = nullptr;
    facade.SetOrthoMethod(o);
    o->CreateOrtho(Header(10 + i, 10), false);
    facade.OrthoCatalog().ApplyLastOrtho();
  }
  ASSERT_EQ(views.Count(), 3);
  EXPECT_EQ(views.Viewer(2)->Ortho(), facade.OrthoCatalog().GetOrtho(2));
  facade.OrthoCatalog().DeleteOrtho(1);
  ASSERT_EQ(views.Count(), 2);
  EXPECT_EQ(views.Viewer(1)->Ortho(), facade.OrthoCatalog().GetOrtho(1));
  facade.Close();
  EXPECT_EQ(views.Count(), 0);
  EXPECT_EQ(views.ActiveNumber(), -1);
}
