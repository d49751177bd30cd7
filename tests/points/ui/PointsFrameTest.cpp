// The points page driven as a user drives it: scans opened, views switched,
// the camera moved by the mouse, points selected, deleted, undone, copied
// and filtered, levels typed, commands queued behind a drawing, closing.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTabWidget>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <optional>
#include <random>

#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "../PointsScene.h"
#include "../../foundation/ui/UiTestApp.h"
#include "PointsPage.h"
#include "support/ForeignWrite.h"
#include "support/LaterWrite.h"
#include "PagePress.h"
#include "support/SmallDisk.h"
#include "points/QsTypes.h"
#include "points/QsHistoViewer.h"
#include "points/QsHistory.h"
#include "points/QsLevels.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "points/QsMarkCatalog.h"
#include "points/QsSectionsTypes.h"
#include "points/ui/CalculateVolumeFrm.h"
#include "points/ui/CreateSectionsFrm.h"
#include "points/ui/SectionsUi.h"
#include "platform/Locale.h"
#include "points/ui/GridFrm.h"
#include "points/ui/QsPSettingsFrm.h"
#include "points/ui/QsHistoImage.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/QsPointsMessages.h"
#include "points/ui/ScanFilterFrm.h"
#include "points/ui/ViewSettingsFrm.h"
#include "points/view/QsViewer.h"
#include "foundation/ui/vrxCursors.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

using namespace pagetest;
using pointstest::Block;
using pointstest::TPointIn;

namespace {

void Press(TPage &p, QAbstractButton *aButton) { cvxtest::PressOnPage(p.Frame, aButton); }

// Every visible point of every scan with its colour word, in visit order.
std::vector<std::tuple<double, double, double, uint32_t>> Snapshot(TQsInterface &aRoot) {
  std::vector<std::tuple<double, double, double, uint32_t>> v;
  auto visit = [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t c, uint32_t *,
                   TQsPointCatalogFlag f) {
    if (f == TQsPointCatalogFlag::qspmfPoint)
      v.emplace_back(p.X, p.Y, p.Z, c);
  };
  EXPECT_EQ(aRoot.ScanPointsProcessor()->Visit(-1, 1, {TPointProcessorOption::ppoParsePoints}, visit), 0);
  return v;
}

int LitPixels(const QImage &aImage) {
  int n = 0;
  for (int y = 0; y < aImage.height(); ++y)
    for (int x = 0; x < aImage.width(); ++x)
      n += (aImage.pixel(x, y) & 0xFFFFFF) != 0;
  return n;
}

// Draws a selection polygon over the whole active view and ends it with Esc.
// Runs aAct once from inside a forced drawing of the active view, where the
// drawing's progress reports arrive (the bar shows a report at most every
// 40 ms, which a quick drawing never reaches, so the hook sits on the reports
// themselves). Returns whether aAct ran while the view drew.
bool DuringAForcedDrawing(TPage &p, const std::function<void()> &aAct) {
  TQsViewerKeeper &keeper = *p.Root->ViewerKeeper();
  const TProcChangeEvent shown = keeper.OnProcChange();
  bool done = false;
  keeper.SetOnProcChange([&](int32_t aPos) {
    if (!done && aPos > 0 && keeper.ActiveViewer()->Drawing()) {
      done = true;
      aAct();
    }
    if (shown)
      shown(aPos);
  });
  p.Frame->UpdateViewForce();
  p.WaitIdle();
  keeper.SetOnProcChange(shown);
  return done;
}

void PolygonOverTheView(TPage &p) {
  Press(p, p.Frame->spdbtnCreateRegion);
  const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
  for (QPoint at : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(w - 2, h - 2), QPoint(1, h - 2)})
    p.Click(at);
  p.Key(Qt::Key_Escape);
  p.WaitIdle();
}

void Shot(const QImage &aImage, const char *aName) {
  const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
  QDir().mkpath(dir);
  aImage.save(dir + "/" + aName);
}

} // namespace

TEST(PointsMessages, ErrorAndStepTexts) {
  EnsureGlApp();
  const std::pair<int32_t, const char *> errors[] = {
      {0, ""},
      {1, ""},
      {1701, "Invalid file format!"},
      {2017, "File opening error (2)!"},
      {2029, "Error: 2029!"},
      {2034, "Out of memory!"},
      {2101, "AutoCAD is not found!"},
      {2102, "AutoCAD refused the command!"},
      {2202, "Too much data for vectorization!"},
      {30223, "Error: 30223!"},
      {30006, "Operation is too large for the undo history: it cannot be undone!"},
      {30008, "Export error!"},
      {30151, "Error: 30151!"},
      {30203, "Out of memory!"},
      {30219, "Cell size is too little!"},
      {30313, "Pain error!"},
      {30455, "Processing of points error!"},
      {-5, "Error: -5!"},
  };
  for (const auto &[code, text] : errors)
    EXPECT_EQ(QsPointsErrorText(code), QString::fromUtf8(text)) << code;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(QsPointsProcessText(2003, 1234567), "Saving 1,234,567 points...");
  EXPECT_EQ(QsPointsProcessText(2004, 12), "Reading 12 points...");
  EXPECT_EQ(QsPointsProcessText(2012, 0, "scan7"), "Opening file... scan7");
  EXPECT_EQ(QsPointsProcessText(30314, 0, {}, 2, 5), "Colouring (image 3 from 5)...");
  EXPECT_EQ(QsPointsProcessText(30203), "Filtering point cloud...");
  EXPECT_EQ(QsPointsProcessText(2007), "");
}

TEST(PointsPage, OpensScansSwitchesViewsAndTabs) {
  TPage p;
  EXPECT_EQ(p.Frame->pgctrlControl->tabText(0), "Control");
  EXPECT_EQ(p.Frame->tbctrlView->count(), 7);
  EXPECT_EQ(p.Frame->tbctrlView->tabText(0), "Veiw 3D");
  EXPECT_EQ(p.Frame->lblHistoryLimitSize->text(), "1Gb");
  p.OpenScan("north", Block(0, 0, 0, 30, 30, 3, 0.1));
  p.OpenScan("south", Block(4, 0, 0, 30, 30, 3, 0.1));
  ASSERT_EQ(p.Frame->tbctrlScans->count(), 3);
  EXPECT_EQ(p.Frame->tbctrlScans->tabText(0), "All Scans");
  EXPECT_EQ(p.Frame->tbctrlScans->tabText(2), "south");
  EXPECT_EQ(p.Frame->cmbxActiveScanInt->count(), 3);
  EXPECT_GT(LitPixels(p.Grab()), 500);
  Shot(p.Window->grab().toImage(), "points_page.png");

  // A scan tab views that scan; "All Scans" the geodetic catalogue.
  p.Frame->tbctrlScans->setCurrentIndex(2);
  p.WaitIdle();
  EXPECT_EQ(p.Settings.ViewScan(), 1);
  EXPECT_EQ(p.Root->PointsCatalogs()->ActiveNumber(), 1);
  EXPECT_EQ(p.Root->ViewMarkCatalog(), p.Root->MarksCatalogs()->MarkCatalog(1));
  p.Frame->tbctrlScans->setCurrentIndex(0);
  p.WaitIdle();
  EXPECT_EQ(p.Settings.ViewScan(), -1);
  EXPECT_EQ(p.Root->ViewMarkCatalog(), p.Root->GeoCatalog());

  // A view tab makes that view active and draws it.
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  EXPECT_EQ(p.Root->ViewerKeeper()->ActiveNumber(), 1);
  EXPECT_FALSE(p.Frame->pmiViewSettings->isEnabled()); // a fixed plan view
  p.Frame->ZoomAt(QPoint(10, 10), 1.0); // nothing moves, the full redraw follows
  p.Frame->tmrUpdateView->stop();
  p.Frame->pmiFit->trigger();
  p.WaitIdle();
  EXPECT_GT(LitPixels(p.Grab()), 500);
  p.Frame->tbctrlView->setCurrentIndex(0);
  p.WaitIdle();
  EXPECT_TRUE(p.Frame->pmiViewSettings->isEnabled());

  // Moving the quality bar from code does not change the setting.
  const int32_t quality = p.Settings.ViewQuality();
  p.Frame->trkbrViewQuality->setValue(quality == 10 ? 1 : 10);
  EXPECT_EQ(p.Settings.ViewQuality(), quality);
}

TEST(PointsPage, MouseRotatesPansAndWheelZooms) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 20, 20, 5, 0.1));
  TQsViewer &v = *p.Root->ViewerKeeper()->ActiveViewer();
  TQsViewerParams &params = *v.ViewerParams();
  const double ax = params.AX(), ay = params.AY();
  p.Mouse(QEvent::MouseButtonPress, Qt::LeftButton, {300, 300});
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdRotate);
  p.Mouse(QEvent::MouseMove, Qt::LeftButton, {360, 330});
  p.Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {360, 330});
  p.WaitIdle();
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdSelect);
  EXPECT_TRUE(params.AX() != ax || params.AY() != ay);

  // A pan: the middle button; a second button during it is ignored, and so is its release.
  const RPoint3DDbl c0 = params.Center();
  p.Mouse(QEvent::MouseButtonPress, Qt::MiddleButton, {200, 200});
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdPan);
  p.Mouse(QEvent::MouseButtonPress, Qt::LeftButton, {210, 200});
  p.Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {210, 200});
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdPan);
  p.Mouse(QEvent::MouseMove, Qt::MiddleButton, {260, 240});
  p.Mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, {260, 240});
  p.WaitIdle();
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdSelect);
  const RPoint3DDbl c1 = params.Center();
  EXPECT_TRUE(c1.X != c0.X || c1.Y != c0.Y || c1.Z != c0.Z);

  // The wheel over the panel: 1.3 per notch, 1.06 with Ctrl, backwards 1/1.3.
  struct Case {
    Qt::KeyboardModifiers Mods;
    int Delta;
    double Factor;
  } cases[] = {{Qt::NoModifier, 120, 1.3}, {Qt::ControlModifier, 120, 1.06}, {Qt::NoModifier, -120, 1 / 1.3}};
  for (const Case &c : cases) {
    const double before = params.Scale();
    bool handled = false;
    const QPoint global = p.Frame->pnlPanelGL->mapToGlobal(QPoint(100, 100));
    p.Frame->FrmMouseWheel(p.Frame, c.Mods, c.Delta, global, handled);
    EXPECT_TRUE(handled);
    EXPECT_NEAR(params.Scale() / before, c.Factor, 1e-9);
    EXPECT_TRUE(p.Frame->tmrUpdateView->isActive());
    p.WaitIdle();
  }
  bool handled = false;
  p.Frame->FrmMouseWheel(p.Frame, Qt::NoModifier, 120, p.Frame->lstbxHistory->mapToGlobal(QPoint(2, 2)), handled);
  EXPECT_FALSE(handled); // not over the view
  Shot(p.Grab(), "points_page_rotated.png");
}

TEST(PointsPage, PolygonDeleteAndUndoRestoreEveryPoint) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 20, 20, 2, 0.1));
  p.OpenScan("b", Block(3, 0, 0, 10, 10, 2, 0.1));
  const auto before = Snapshot(*p.Root);
  p.Frame->tbctrlView->setCurrentIndex(1); // the plan view
  p.WaitIdle();
  Press(p, p.Frame->spdbtnCreateRegion);
  p.WaitIdle();
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdPlaceRegion);
  TQsSelectRange &r = *p.Root->Objects()->SelectRegion();
  const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
  // A polygon over the left part of the picture: three clicks and Esc keep a triangle.
  for (QPoint at : {QPoint(1, 1), QPoint(w / 3, 1), QPoint(w / 3, h - 2)}) {
    p.Click(at);
    p.WaitIdle();
  }
  EXPECT_EQ(r.VertexCount(), 4);
  p.Key(Qt::Key_Escape);
  p.WaitIdle();
  EXPECT_EQ(r.VertexCount(), 3);
  EXPECT_TRUE(r.Visible());
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdSelect);

  p.Frame->lstbxControl->setFocus();
  p.Key(Qt::Key_Delete);
  p.WaitIdle();
  const auto after = Snapshot(*p.Root);
  EXPECT_LT(after.size(), before.size());
  EXPECT_GT(after.size(), 0u);
  EXPECT_FALSE(r.Visible());
  ASSERT_EQ(p.Frame->lstbxHistory->count(), 1);
  EXPECT_TRUE(p.Frame->lstbxHistory->item(0)->text().endsWith(" Point Deletion"));

  Press(p, p.Frame->btnApplyAction);
  p.WaitIdle();
  EXPECT_EQ(Snapshot(*p.Root), before);
  EXPECT_EQ(p.Frame->lstbxHistory->count(), 0);
  EXPECT_TRUE(p.Errors.empty());

  // Delete, save the scan, undo: the points come back, and the scan is
  // modified so that the next save writes them into its file too.
  Press(p, p.Frame->spdbtnCreateRegion);
  p.WaitIdle();
  for (QPoint at : {QPoint(1, 1), QPoint(w / 3, 1), QPoint(w / 3, h - 2), QPoint(1, h - 2)}) {
    p.Click(at);
    p.WaitIdle();
  }
  p.Key(Qt::Key_Escape);
  p.WaitIdle();
  p.Frame->lstbxControl->setFocus();
  p.Key(Qt::Key_Delete);
  p.WaitIdle();
  EXPECT_LT(Snapshot(*p.Root).size(), before.size());
  Shot(p.Grab(), "points_page_deleted.png");
  TScanPointsCatalog &scan = *p.Root->PointsCatalogs()->Catalog(0);
  scan.Save();
  ASSERT_EQ(scan.ErrorCode(), 0);
  EXPECT_FALSE(scan.Modified());
  ASSERT_EQ(p.Frame->lstbxHistory->count(), 1);
  p.Frame->lstbxHistory->setCurrentRow(0);
  Press(p, p.Frame->btnApplyAction);
  p.WaitIdle();
  EXPECT_EQ(Snapshot(*p.Root), before);
  EXPECT_TRUE(scan.Modified());
  Shot(p.Grab(), "points_page_deleted_saved_undone.png");
  scan.Save();
  ASSERT_EQ(scan.ErrorCode(), 0);
  EXPECT_FALSE(scan.Modified());
  EXPECT_EQ(Snapshot(*p.Root), before);
  EXPECT_TRUE(p.Errors.empty());
}

namespace {

// The mouse as the window system delivers it: presses, releases and
// double-clicks go to the page's window, which makes the events a real
// mouse makes (a double-click comes in place of the second press).
struct TWindowMouse {
  TPage &P;
  QWindow *Win() const { return P.Window->windowHandle(); }
  QPoint At(QPoint aPanel) const { return P.Frame->pnlPanelGL->mapTo(P.Window.get(), aPanel); }
  void Click(QPoint aAt) const { QTest::mouseClick(Win(), Qt::LeftButton, Qt::NoModifier, At(aAt)); }
  void DoubleClick(QPoint aAt) const { QTest::mouseDClick(Win(), Qt::LeftButton, Qt::NoModifier, At(aAt)); }
  void Move(QPoint aAt) const { QTest::mouseMove(Win(), At(aAt)); }
  // The world point under a panel position, in the plan view, as a click
  // there places it.
  RPoint3DDbl World(QPoint aAt) const {
    RPoint3DDbl w;
    P.Root->ViewerKeeper()->ActiveViewer()->GetCursorPosition(aAt.x(), aAt.y(), w, false);
    return w;
  }
};

// Points of the plan inside a polygon of world points (by X and Y).
size_t Inside(const std::vector<std::tuple<double, double, double, uint32_t>> &aPoints,
              const std::vector<RPoint3DDbl> &aPolygon) {
  size_t n = 0;
  for (const auto &[x, y, z, c] : aPoints) {
    bool in = false;
    for (size_t i = 0, j = aPolygon.size() - 1; i < aPolygon.size(); j = i++) {
      const RPoint3DDbl &a = aPolygon[i], &b = aPolygon[j];
      if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X)
        in = !in;
    }
    n += in;
  }
  return n;
}

} // namespace

// The selection polygon drawn with the mouse through the window: every
// click is a corner; a double-click closes the polygon at its corner, and
// the next polygon keeps its first click; Enter closes one too. Delete and
// Copy take exactly the points of the polygon as the user closed it, never
// a corner where the pointer went afterwards, even when it was left open.
TEST(PointsPage, PolygonClosedByDoubleClickOrEnterTakesExactlyItsPoints) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 40, 40, 1, 0.1));
  p.Frame->tbctrlView->setCurrentIndex(1); // the plan view
  p.WaitIdle();
  const TWindowMouse m{p};
  TQsSelectRange &r = *p.Root->Objects()->SelectRegion();
  const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
  auto at = [&](double fx, double fy) { return QPoint(int(w * fx), int(h * fy)); };
  auto corners = [&] { return std::vector<RPoint3DDbl>(r.Vertexes(), r.Vertexes() + r.VertexCount()); };
  auto expectCorners = [&](const std::vector<QPoint> &aClicked) {
    ASSERT_EQ(r.VertexCount(), int32_t(aClicked.size()));
    for (size_t i = 0; i < aClicked.size(); ++i) {
      const RPoint3DDbl want = m.World(aClicked[i]);
      EXPECT_NEAR(r.Vertexes()[i].X, want.X, 1e-9) << i;
      EXPECT_NEAR(r.Vertexes()[i].Y, want.Y, 1e-9) << i;
    }
  };

  // A quadrilateral closed by a double-click on its fourth corner; the
  // pointer then goes to the top of the view before Delete.
  const std::vector<QPoint> quad{at(0.22, 0.21), at(0.61, 0.26), at(0.56, 0.71), at(0.27, 0.64)};
  Press(p, p.Frame->spdbtnCreateRegion);
  for (size_t i = 0; i + 1 < quad.size(); ++i)
    m.Click(quad[i]);
  m.DoubleClick(quad.back());
  p.WaitIdle();
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdSelect);
  EXPECT_TRUE(r.Visible());
  expectCorners(quad);
  m.Move(at(0.9, 0.02));
  const auto before = Snapshot(*p.Root);
  const std::vector<RPoint3DDbl> closed = corners();
  const size_t inQuad = Inside(before, closed);
  ASSERT_GT(inQuad, 100u);
  p.Frame->lstbxControl->setFocus();
  p.Key(Qt::Key_Delete);
  p.WaitIdle();
  const auto afterQuad = Snapshot(*p.Root);
  EXPECT_EQ(before.size() - afterQuad.size(), inQuad);
  EXPECT_EQ(Inside(afterQuad, closed), 0u);

  // The next polygon keeps its first click; Enter closes it, Copy takes it.
  const std::vector<QPoint> tri{at(0.65, 0.15), at(0.85, 0.2), at(0.75, 0.6)};
  Press(p, p.Frame->spdbtnCreateRegion);
  for (QPoint c : tri)
    m.Click(c);
  m.Move(at(0.05, 0.95));
  p.Frame->lstbxControl->setFocus();
  p.Key(Qt::Key_Return);
  p.WaitIdle();
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdSelect);
  expectCorners(tri);
  const size_t inTri = Inside(afterQuad, corners());
  ASSERT_GT(inTri, 50u);
  p.Key(Qt::Key_C, Qt::ControlModifier);
  p.WaitIdle();
  ASSERT_EQ(p.Root->PointsCatalogs()->Count(), 2);
  EXPECT_EQ(size_t(p.Root->PointsCatalogs()->Catalog(1)->UpLayer().PointCount()), inTri);

  // Left open, the pointer far away: "Delete Points" closes the polygon at
  // its last clicked corner and deletes what it holds.
  p.Root->PointsCatalogs()->Catalog(1)->SetVisible(false);
  p.Frame->tbctrlScans->setCurrentIndex(1);
  p.WaitIdle();
  const auto beforeOpen = Snapshot(*p.Root);
  const std::vector<QPoint> open{at(0.2, 0.8), at(0.5, 0.78), at(0.4, 0.95)};
  Press(p, p.Frame->spdbtnCreateRegion);
  for (QPoint c : open)
    m.Click(c);
  m.Move(at(0.95, 0.05));
  p.WaitIdle();
  ASSERT_EQ(r.VertexCount(), 4); // three corners and the one following the pointer
  std::vector<RPoint3DDbl> clicked = corners();
  clicked.pop_back();
  const size_t inOpen = Inside(beforeOpen, clicked);
  ASSERT_GT(inOpen, 20u);
  p.Frame->ActionDeletePoints();
  p.WaitIdle();
  EXPECT_EQ(beforeOpen.size() - Snapshot(*p.Root).size(), inOpen);
  EXPECT_EQ(p.Frame->Command(), TQsCommand::qscmdSelect);
  EXPECT_TRUE(p.Errors.empty());
}

TEST(PointsPage, CopyMakesClipboardScansAndFilterRuns) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 20, 20, 2, 0.1));
  TQsSelectRange &r = *p.Root->Objects()->SelectRegion();
  // Nothing happens without a polygon.
  p.Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(p.Root->PointsCatalogs()->Count(), 1);

  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  const size_t visible = Snapshot(*p.Root).size();
  for (int copy = 1; copy <= 2; ++copy) {
    Press(p, p.Frame->spdbtnCreateRegion);
    const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
    for (QPoint at : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(w - 2, h - 2), QPoint(1, h - 2)})
      p.Click(at);
    p.Key(Qt::Key_Escape);
    ASSERT_TRUE(r.Visible());
    p.Key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier); // not a copy
    EXPECT_EQ(p.Root->PointsCatalogs()->Count(), copy);
    p.Key(Qt::Key_C, Qt::ControlModifier);
    p.WaitIdle();
    ASSERT_EQ(p.Root->PointsCatalogs()->Count(), copy + 1);
    TScanPointsCatalog &clip = *p.Root->PointsCatalogs()->Catalog(copy);
    EXPECT_EQ(clip.FileName(), "~Qs~CB~" + std::to_string(copy));
    EXPECT_EQ(size_t(clip.UpLayer().PointCount()), visible);
    EXPECT_EQ(p.Frame->tbctrlScans->currentIndex(), copy + 1);
    p.Frame->tbctrlScans->setCurrentIndex(1);
    p.WaitIdle();
  }

  // A copy that fills the clipboard cloud asks; No adds no scan.
  p.Settings.SetPointCloudSize(10);
  Press(p, p.Frame->spdbtnCreateRegion);
  {
    const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
    for (QPoint at : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(w - 2, h - 2), QPoint(1, h - 2)})
      p.Click(at);
  }
  p.Key(Qt::Key_Escape);
  QString text;
  cvxtest::AnswerBox(&text, 1); // No
  p.Key(Qt::Key_C, Qt::ControlModifier);
  p.WaitIdle();
  // The box says what happened: more points than the limit, which it
  // names with the place to set it, and only part of them copied.
  EXPECT_TRUE(text.startsWith("End of buffer!\nThe region holds more points than the clipboard's limit of 10 "
                              "points: only the first 10 were copied."))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\"Point cloud buffer\" in \"General Settings\" of \"Settings\"")) << text.toStdString();
  EXPECT_EQ(p.Root->PointsCatalogs()->Count(), 3);
  EXPECT_EQ(p.Root->Objects()->PointCloud()->Count(), 0);
  // A region that holds exactly as many points as the limit is copied whole,
  // without the question.
  p.Settings.SetPointCloudSize(int32_t(visible));
  p.Frame->tbctrlScans->setCurrentIndex(1);
  p.WaitIdle();
  Press(p, p.Frame->spdbtnCreateRegion);
  {
    const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
    for (QPoint at : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(w - 2, h - 2), QPoint(1, h - 2)})
      p.Click(at);
  }
  p.Key(Qt::Key_Escape);
  p.Key(Qt::Key_C, Qt::ControlModifier);
  p.WaitIdle();
  ASSERT_EQ(p.Root->PointsCatalogs()->Count(), 4);
  EXPECT_EQ(size_t(p.Root->PointsCatalogs()->Catalog(3)->UpLayer().PointCount()), visible);
  p.Frame->tbctrlScans->setCurrentIndex(1);
  p.WaitIdle();

  // The filter: its dialog, then the progress window waits for the user and
  // says what the run deleted: every point, no 1 m cube holding 1000 (the
  // import drops the block's point at the exact origin: 799 are left).
  TProgressEnd end;
  cvxtest::WhenOpen<TScanFilterForm>([&end](TScanFilterForm *f) {
    f->CellSizeCombo()->setEditText("1000");
    f->PointsInCellCombo()->setEditText("1000");
    AnswerProgressOk(&end);
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  p.Frame->PushAction([&p] { p.Frame->ActionFilterScan(); });
  p.WaitIdle();
  EXPECT_EQ(p.Root->Tools()->ErrorCode(), 0);
  ASSERT_GE(p.Frame->lstbxHistory->count(), 1);
  EXPECT_TRUE(p.Frame->lstbxHistory->item(p.Frame->lstbxHistory->count() - 1)->text().endsWith(" Scan Filtering"));
  EXPECT_EQ(end.StepText, "Done! 799 of 799 points removed.");
  EXPECT_EQ(ProcForm, nullptr);
}

// The status bar counts the points a clipboard scan still holds after a
// deletion: part of them deleted (the ordinary case), then every one.
TEST(PointsPage, TheStatusBarCountsAClipboardScansPointsAfterADeletion) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 20, 20, 2, 0.1));
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  PolygonOverTheView(p);
  p.Key(Qt::Key_C, Qt::ControlModifier);
  p.WaitIdle();
  ASSERT_EQ(p.Root->PointsCatalogs()->Count(), 2);
  ASSERT_EQ(p.Frame->tbctrlScans->currentIndex(), 2);
  const TScanPointsCatalog &clip = *p.Root->PointsCatalogs()->Catalog(1);
  auto shown = [&p] { return p.Frame->stsbrPanels[2]->text(); };
  auto counted = [](int64_t n) {
    const QString t = QLocale(QLocale::English).toString(qlonglong(n));
    return QStringLiteral(" %1 (%1)").arg(t);
  };
  const int64_t copied = QsClipboardPointCount(clip);
  ASSERT_GT(copied, 100);
  EXPECT_EQ(shown(), counted(copied));

  // The left half of the view.
  Press(p, p.Frame->spdbtnCreateRegion);
  const int w = p.Frame->pnlPanelGL->width(), h = p.Frame->pnlPanelGL->height();
  for (QPoint at : {QPoint(1, 1), QPoint(w / 2, 1), QPoint(w / 2, h - 2), QPoint(1, h - 2)})
    p.Click(at);
  p.Key(Qt::Key_Escape);
  p.WaitIdle();
  p.Frame->ActionDeletePoints();
  p.WaitIdle();
  const int64_t half = QsClipboardPointCount(clip);
  ASSERT_GT(half, 0);
  ASSERT_LT(half, copied);
  EXPECT_EQ(shown(), counted(half));

  PolygonOverTheView(p);
  p.Frame->ActionDeletePoints();
  p.WaitIdle();
  EXPECT_EQ(QsClipboardPointCount(clip), 0);
  EXPECT_EQ(shown(), counted(0));
  EXPECT_TRUE(p.Errors.empty());
}

// A file another program only touched is drawn as before and named
// nowhere. Once it saves into the file (a fresh header key), the status bar
// names the scan no longer read and what to do, whole where the bar has room
// beside the cursor's coordinates; in a narrow window the coordinates keep
// their text, and the explanation shows its start and is whole in the
// panel's tooltip.
TEST(PointsPage, TheStatusBarExplainsAScanNotReadWhole) {
  namespace fs = std::filesystem;
  cvxtest::TLookClock clock;
  TPage p;
  p.OpenScan("rock_face", Block(0, 0, 0, 20, 20, 2, 0.1));
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  const fs::path file = p.Dir / "rock_face.qpf";
  QLabel *points = p.Frame->stsbrPanels[2];
  QLabel *coordinates = p.Frame->stsbrPanels[3];
  const int lit = LitPixels(p.Grab());
  ASSERT_GT(lit, 200);
  auto redraw = [&] {
    clock.Advance(TScanPointsCatalog::kForeignWriteLookInterval);
    p.Frame->UpdateViewForce();
    p.WaitIdle();
  };

  ASSERT_TRUE(cvxtest::LaterChangeTime(file));
  redraw();
  EXPECT_EQ(LitPixels(p.Grab()), lit) << "touched: drawn as before";
  EXPECT_FALSE(points->text().contains("not read")) << points->text().toStdString();

  ASSERT_TRUE(cvxtest::RenewHeaderKey(file));
  ASSERT_TRUE(cvxtest::LaterChangeTime(file, 10));
  redraw();
  const QString said = QStringLiteral("scan \"rock_face.qpf\" not read: another program wrote its file (save it "
                                      "under another name, or open it again)");
  EXPECT_TRUE(points->text().endsWith(said)) << points->text().toStdString();
  EXPECT_LT(LitPixels(p.Grab()), lit / 10) << "its points are not read";

  // The pointer over the view fills the coordinates.
  const QPoint middle(p.Frame->pnlPanelGL->width() / 2, p.Frame->pnlPanelGL->height() / 2);
  p.Mouse(QEvent::MouseMove, Qt::NoButton, middle);
  p.WaitIdle();
  ASSERT_TRUE(coordinates->text().contains("Coordinates X: ")) << coordinates->text().toStdString();
  for (const int width : {1600, 700}) {
    SCOPED_TRACE(width);
    p.Window->resize(width, 700);
    Pump(100);
    p.WaitIdle();
    points->repaint();
    const auto whole = [](QLabel *aPanel) {
      return aPanel->contentsRect().width() >= aPanel->fontMetrics().horizontalAdvance(aPanel->text());
    };
    EXPECT_TRUE(whole(coordinates)) << coordinates->text().toStdString();
    const QRect onBar(coordinates->mapTo(p.Frame->stsbrInfo, QPoint(0, 0)), coordinates->size());
    EXPECT_LE(onBar.right(), p.Frame->stsbrInfo->width());
    if (width == 1600)
      EXPECT_TRUE(whole(points)) << points->contentsRect().width() << " for "
                                 << points->fontMetrics().horizontalAdvance(points->text());
    EXPECT_EQ(points->toolTip(), whole(points) ? QString() : points->text());
    Shot(p.Frame->stsbrInfo->grab().toImage(), width == 1600 ? "points_status_scan_not_read_wide.png"
                                                             : "points_status_scan_not_read_narrow.png");
  }
  EXPECT_TRUE(p.Errors.empty());
}

// With two scans open the new clipboard scan's add event redraws the combined
// overview before the copy has ended; and an edit refused earlier (the filter's
// cell size) does not make the copy do nothing.
TEST(PointsPage, CopyWithTwoScansOpenAddsTheClipboardScan) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 60, 60, 30, 0.02)); // enough chunks to pump messages between
  p.OpenScan("b", Block(3, 0, 0, 10, 10, 2, 0.1));
  // The dialog refuses such a cell itself; the tool refuses it too and keeps the code.
  p.Root->Tools()->Filter(0, 1, 1);
  EXPECT_EQ(p.Root->Tools()->ErrorCode(), kErrFilterCellSize);
  p.WaitIdle();
  EXPECT_EQ(ProcForm, nullptr);

  p.Frame->tbctrlView->setCurrentIndex(1); // the plan view
  p.WaitIdle();
  const size_t visible = Snapshot(*p.Root).size();
  PolygonOverTheView(p);
  // Ctrl+C typed while the view still draws (its progress pumps the messages
  // through which the key arrives): the copy runs when the drawing has stopped.
  ASSERT_TRUE(DuringAForcedDrawing(p, [&] { p.Key(Qt::Key_C, Qt::ControlModifier); }));
  TScanPointsCatalogKeeper &scans = *p.Root->PointsCatalogs();
  ASSERT_EQ(scans.Count(), 3);
  EXPECT_EQ(scans.Catalog(2)->FileName(), "~Qs~CB~1");
  EXPECT_EQ(size_t(scans.Catalog(2)->UpLayer().PointCount()), visible);
  EXPECT_EQ(p.Frame->tbctrlScans->count(), 4);
  EXPECT_EQ(p.Frame->tbctrlScans->currentIndex(), 3);
  // All scans again: the plan view draws the combined overview beside the new scan.
  p.Frame->tbctrlScans->setCurrentIndex(0);
  p.WaitIdle();
  EXPECT_EQ(p.Errors, std::vector<int32_t>{kErrFilterCellSize});
  EXPECT_GT(LitPixels(p.Grab()), 0);
}

// An exception inside a command ends the command, not the program: its text
// is shown, the progress window it opened is closed, the page goes on.
TEST(PointsPage, ACommandThatThrowsShowsItsError) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  QString text;
  cvxtest::AnswerBox(&text);
  p.Frame->PushAction([&p] {
    ShowProcForm(p.Window.get(), 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel}, nullptr, {TProcButton::pbtnOk},
                 TProcButton::pbtnCancel, "Pause", false);
    p.Root->PointsCatalogs()->Catalog(5);
  });
  EXPECT_EQ(text, "scan index out of range");
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(p.Root->Enabled());
  std::vector<int> ran;
  p.Frame->PushAction([&ran] { ran.push_back(1); });
  EXPECT_EQ(ran, std::vector<int>{1});
}

// A filter of a viewed scan that is no longer open changes nothing: it says
// so, and the progress window never calls it completed.
TEST(PointsPage, FilterOfAScanNotOpenIsNotCompleted) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  const auto before = Snapshot(*p.Root);
  p.Settings.SetViewScan(3);
  QStringList steps;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&steps] {
    QLabel *step = ProcForm ? ProcForm->findChild<QLabel *>("lblProcName") : nullptr;
    if (!step || (!steps.isEmpty() && steps.back() == step->text()))
      return;
    steps << step->text();
    if (step->text() == "Completed!") // not to hang where the fault is
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnOk));
  });
  watch.start(1);
  cvxtest::WhenOpen<TScanFilterForm>([](TScanFilterForm *f) {
    f->CellSizeCombo()->setEditText("1000");
    f->PointsInCellCombo()->setEditText("1000");
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  p.Frame->PushAction([&p] { p.Frame->ActionFilterScan(); });
  p.WaitIdle();
  watch.stop();
  EXPECT_EQ(p.Errors, std::vector<int32_t>{kErrProcessPoints});
  EXPECT_FALSE(steps.contains("Completed!")) << steps.join(", ").toStdString();
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(Snapshot(*p.Root), before);
}

// An intensity correction whose scan cannot get its working copy (its
// temporary folder is gone) says so, and is never called done.
TEST(PointsPage, IntensityCorrectionThatCannotRunIsNotDone) {
  TPage p;
  p.OpenScan("a", Block(-0.5, -0.5, -1.6, 10, 10, 2, 0.1));
  const auto before = Snapshot(*p.Root);
  TScanPointsCatalog &scan = *p.Root->PointsCatalogs()->Catalog(0);
  scan.SetTempDir((p.Dir.Path() / "gone" / "").string());
  // What the progress window said when it waited for the user, if it did.
  QStringList waited;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&waited] {
    QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
    if (!ok || !ok->isEnabled())
      return;
    waited << ProcForm->findChild<QLabel *>("lblProcName")->text();
    cvxtest::ClickThroughWindow(ok);
  });
  watch.start(1);
  cvxtest::AnswerBox(nullptr, 0); // Yes
  p.Frame->PushAction([&p] { p.Frame->ActionIntensiveCorrect(); });
  p.WaitIdle();
  watch.stop();
  // The copy file's error, then the visit's, each shown once.
  EXPECT_EQ(p.Errors, (std::vector<int32_t>{kErrCreateCopy, kErrProcessPoints}));
  EXPECT_EQ(p.Root->Tools()->IntensiveCorrector().ErrorCode(), kErrProcessPoints);
  EXPECT_TRUE(waited.isEmpty()) << waited.join(", ").toStdString();
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(Snapshot(*p.Root), before);
}

TEST(PointsPage, LevelsTypedShiftedAndLimitBoxFields) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  p.Frame->cmbxActiveScanInt->setCurrentIndex(1);
  ASSERT_TRUE(p.Frame->edtMinI->isEnabled());
  TScanPointsCatalog &scan = *p.Root->PointsCatalogs()->Catalog(0);
  struct Case {
    const char *Min, *Max;
    bool MaxEdited;
    int32_t WantMin, WantMax;
  } cases[] = {
      {"-5", "200000", true, 0, 100000},
      {"300", "200", true, 300, 300},
      {"300", "200", false, 200, 200},
      {"1000", "5000", false, 1000, 5000},
  };
  for (const Case &c : cases) {
    p.Frame->edtMinI->setText(c.Min);
    p.Frame->edtMaxI->setText(c.Max);
    p.Frame->ApplyLevels(c.MaxEdited);
    EXPECT_EQ(scan.MinI(), c.WantMin) << c.Min << " " << c.Max;
    EXPECT_EQ(scan.MaxI(), c.WantMax) << c.Min << " " << c.Max;
    p.WaitIdle();
  }
  // Brightness "+" lowers both levels by 500; the fields follow the scan.
  Press(p, p.Frame->spdbtnLP);
  EXPECT_EQ(scan.MinI(), 500);
  EXPECT_EQ(scan.MaxI(), 4500);
  EXPECT_EQ(p.Frame->edtMaxI->text(), "4500");
  p.Frame->edtMinI->setText("x");
  p.Frame->ApplyLevels(false);
  EXPECT_EQ(scan.MinI(), 500);

  // The limit box: "5,5" and "5.5" both read; a bad field changes nothing.
  QLineEdit *f[6] = {p.Frame->edtXMin, p.Frame->edtXMax, p.Frame->edtYMin,
                     p.Frame->edtYMax, p.Frame->edtZMin, p.Frame->edtZMax};
  const char *texts[6] = {"0,25", "0.75", "0", "0.5", "0", "0.1"};
  for (int i = 0; i < 6; ++i)
    f[i]->setText(texts[i]);
  Press(p, p.Frame->spdbtnCreateCube);
  p.WaitIdle();
  TQsLimitBox &box = *p.Root->Objects()->LimitBox();
  EXPECT_TRUE(box.Visible());
  EXPECT_DOUBLE_EQ(box.Range().X1, 0.25);
  EXPECT_DOUBLE_EQ(box.Range().X2, 0.75);
  f[3]->setText("abc");
  QString text;
  cvxtest::AnswerBox(&text);
  Press(p, p.Frame->spdbtnCreateCube);
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_DOUBLE_EQ(box.Range().Y2, 0.5);

  // A region file: saved, then a corrupt one refused with the box kept.
  const std::string rgn = (p.Dir / "frame.rgn").string();
  p.Frame->FSaveFileDialog = [&](const QString &, const QString &, const QString &) {
    return QString::fromStdString(rgn);
  };
  Press(p, p.Frame->spdbtnExportRegion);
  std::ofstream(p.Dir / "bad.rgn") << "[* Corvanexis Region File *]\nMinX=north\n";
  p.Frame->FOpenFileDialog = [&](const QString &, const QString &) {
    return QString::fromStdString((p.Dir / "bad.rgn").string());
  };
  Press(p, p.Frame->spdbtnImportRegion);
  EXPECT_EQ(p.Errors, std::vector<int32_t>{30008});
  EXPECT_DOUBLE_EQ(box.Range().X1, 0.25);
  Press(p, p.Frame->spdbtnRemoveRegion);
  EXPECT_FALSE(box.Visible());
  p.Frame->FOpenFileDialog = [&](const QString &, const QString &) { return QString::fromStdString(rgn); };
  Press(p, p.Frame->spdbtnImportRegion);
  EXPECT_TRUE(box.Visible());
  EXPECT_DOUBLE_EQ(box.Range().X1, 0.25);
  EXPECT_EQ(p.Frame->edtXMin->text(), "0.25");
  p.WaitIdle();
}

// Save Frame onto a pipe (a reader may wait on it) is refused at once, the
// pipe left in place, and the message says why; onto a file it is written.
TEST(PointsPage, SaveFrameOntoAPipeSaysWhy) {
  TPage p;
  p.OpenScan("hall", Block(0, 0, 0, 10, 10, 3, 0.1));
  const std::filesystem::path fifo = p.Dir / "pipe.rgn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::path chosen = fifo;
  p.Frame->FSaveFileDialog = [&](const QString &, const QString &, const QString &) {
    return QString::fromStdString(chosen.string());
  };
  Press(p, p.Frame->spdbtnExportRegion);
  EXPECT_EQ(p.Errors, std::vector<int32_t>{30008});
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  QString text;
  cvxtest::AnswerBox(&text);
  p.Frame->ShowModuleError(30008);
  EXPECT_EQ(text, "Export error!\n" + QString::fromStdString(fifo.string()) +
                      " is no regular file (a pipe, a socket or a device): save under another name.");

  p.Errors.clear();
  chosen = p.Dir / "frame.rgn";
  Press(p, p.Frame->spdbtnExportRegion);
  EXPECT_TRUE(p.Errors.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(chosen));
}

TEST(PointsPage, CommandsPushedDuringADrawingRunOnceAfterIt) {
  TPage p;
  p.OpenScan("big", Block(0, 0, 0, 60, 60, 30, 0.02)); // enough chunks to pump messages between
  std::vector<int> ran;
  // Pushed from inside the drawing (its progress pumps the messages through
  // which a ribbon click arrives).
  ASSERT_TRUE(DuringAForcedDrawing(p, [&] {
    for (int i = 1; i <= 3; ++i)
      p.Frame->PushAction([&ran, i] { ran.push_back(i); });
    EXPECT_TRUE(p.Frame->ActionPending());
  }));
  EXPECT_EQ(ran, std::vector<int>{3});
  EXPECT_FALSE(p.Frame->ActionPending());
  // While nothing draws a command runs at once.
  p.Frame->PushAction([&ran] { ran.push_back(4); });
  EXPECT_EQ(ran, (std::vector<int>{3, 4}));
}

// "Delete all marks" pressed while the view draws: neither its question nor
// the deletion runs inside the drawing; both follow once it has stopped.
TEST(PointsPage, MarksDeletedDuringADrawingAreAskedForAfterIt) {
  TPage p;
  p.OpenScan("big", Block(0, 0, 0, 60, 60, 30, 0.02)); // enough chunks to pump messages between
  TQsMarksPanel &panel = *p.Frame->MarksPanel();
  panel.EnterMarksMode();
  ASSERT_NE(panel.ViewMarkCatalog(), nullptr);
  TQsMarkCatalog &c = *panel.ViewMarkCatalog();
  for (double x : {1.0, 2.0, 3.0})
    c.AddMark(RPoint3DDbl{x, 1, 1});
  QString text;
  bool askedInside = false;
  cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
    text = cvxtest::BoxText(f);
    askedInside = p.Root->ViewerKeeper()->ActiveViewer()->Drawing();
    cvxtest::ClickThroughWindow(f->GetButton(0)); // Yes
  });
  ASSERT_TRUE(DuringAForcedDrawing(p, [&] {
    cvxtest::PressOnPage(p.Frame, panel.spdbtnRemoveAll);
    EXPECT_TRUE(p.Frame->ActionPending());
    EXPECT_EQ(c.Count(), 3);
  }));
  p.WaitIdle();
  EXPECT_EQ(text, "Delete all marks?");
  EXPECT_FALSE(askedInside);
  EXPECT_EQ(c.Count(), 0);
}

TEST(PointsPage, ClosingAsksFirst) {
  TPage p;
  int stops = 0;
  p.Frame->SetOnStopWork([&] { ++stops; });
  p.Frame->ctgpnlMeasure->SetCollapsed(true);
  cvxtest::AnswerBox(nullptr, 1); // No
  p.Frame->WMClose();
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(p.Frame->tmrUpdateScreen->isActive());
  QString text;
  cvxtest::AnswerBox(&text, 0); // Yes
  p.Frame->WMClose();
  EXPECT_EQ(text, "Exit program?");
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(p.Frame->tmrUpdateScreen->isActive());
  EXPECT_TRUE(p.Settings.PanelTools(1));
}

TEST(PointsPage, TypedMarksAreSetRemovedAndSaved) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  p.Frame->tbctrlScans->setCurrentIndex(1);
  p.WaitIdle();
  TQsMarksPanel &marks = *p.Frame->MarksPanel();
  Press(p, marks.spdbtnRegistration);
  ASSERT_TRUE(marks.MarksMode());
  EXPECT_TRUE(p.Root->ScansOpened());
  EXPECT_FALSE(p.Frame->tbshtTools->isEnabled());
  EXPECT_EQ(p.Frame->pnlPolintList->height(), 143);
  for (int id : {7, 8}) {
    marks.SetNewMarkDialog([id](RQsNewMark &m) {
      m.ID = id;
      m.SetCoords = true;
      m.Position = RPoint3DDbl{0.1 * id, 0.2, 0.05};
      return true;
    });
    Press(p, marks.spdbtnAddMark);
  }
  TQsMarkCatalog &c = *p.Root->MarksCatalogs()->MarkCatalog(0);
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(marks.strgrdMarks->rowCount(), 2);
  Shot(p.Window->grab().toImage(), "points_page_marks.png");

  // The page's Delete key removes the selected mark after asking.
  marks.strgrdMarks->setCurrentCell(0, 1);
  marks.strgrdMarks->selectRow(0);
  cvxtest::AnswerBox(nullptr, 0);
  p.Key(Qt::Key_Delete);
  ASSERT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Mark(0)->ID, 8);
  QString text;
  cvxtest::AnswerBox(&text);
  Press(p, marks.spdbtnSaveMarkCatalog);
  EXPECT_FALSE(c.Modified());
  EXPECT_FALSE(text.isEmpty());
  std::ifstream saved(p.Dir / "a.qpm");
  std::string line;
  std::getline(saved, line);
  EXPECT_EQ(line.substr(0, 2), "8\t");
  Press(p, marks.spdbtnRegistration);
  EXPECT_FALSE(marks.MarksMode());
  EXPECT_TRUE(p.Frame->tbshtTools->isEnabled());
}

TEST(PointsPage, GridAndSettingsDialogsReachTheSettings) {
  TPage p;
  cvxtest::WhenOpen<TGridForm>([](TGridForm *f) {
    EXPECT_FALSE(f->AllowGridLabel());
    f->SetGridStep(2.5);
    f->SetGridShow(true);
    Shot(f->grab().toImage(), "grid_dialog.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  p.Frame->PushAction([&p] { p.Frame->ActionGrid(); });
  p.WaitIdle();
  EXPECT_DOUBLE_EQ(p.Settings.ScanGridStep(), 2.5);
  EXPECT_TRUE(p.Settings.ScanGridShow());

  p.Settings.SetPerspective(false);
  cvxtest::WhenOpen<TQsPSettingsForm>([](TQsPSettingsForm *f) {
    Shot(f->grab().toImage(), "points_settings_dialog.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  p.Frame->PushAction([&p] { p.Frame->ActionSettings(); });
  p.WaitIdle();
  EXPECT_FALSE(p.Root->ViewerKeeper()->GetViewer(0)->ViewerParams()->Perspective());
  EXPECT_EQ(p.Root->History()->HistoryLimitSize(), int64_t(p.Settings.HistoryLimitSize()) << 30);
}

TEST(PointsPage, PolygonEditingKeysAndUndo) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  TQsSelectRange &r = *p.Root->Objects()->SelectRegion();
  auto place = [&](int aClicks) {
    Press(p, p.Frame->spdbtnCreateRegion);
    for (int i = 0; i < aClicks; ++i)
      p.Click(QPoint(10 + 30 * i, 10 + 20 * (i % 2)));
  };
  // Two clicks (three vertices) and Esc: no polygon.
  place(2);
  EXPECT_EQ(r.VertexCount(), 3);
  p.Key(Qt::Key_Escape);
  EXPECT_FALSE(r.Visible());
  EXPECT_EQ(r.VertexCount(), 0);
  // Ctrl+Z while placing: five vertices lose the fourth, two clear the polygon.
  place(4);
  ASSERT_EQ(r.VertexCount(), 5);
  const RPoint3DDbl last = r.LastVertex();
  p.Key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(r.VertexCount(), 4);
  EXPECT_EQ(r.LastVertex().X, last.X);
  p.Key(Qt::Key_Escape);
  place(1);
  ASSERT_EQ(r.VertexCount(), 2);
  p.Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(r.VertexCount(), 0);
  p.Key(Qt::Key_Escape);
  p.WaitIdle();
}

// A new point size shows at once, typed (when typing ends) or stepped; the
// status bar tells the projection of the view on screen.
TEST(PointsPage, PointSizeShowsAtOnceAndStatusFollowsTheView) {
  TPage p;
  p.OpenScan("posts", Block(0, 0, 0, 12, 12, 1, 0.5)); // posts 0.5 m apart: single pixels at size 1
  const int thin = LitPixels(p.Grab());
  ASSERT_GT(thin, 50);
  QSpinBox *size = p.Frame->udbtnPointSize;
  QLineEdit *edit = size->findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  cvxtest::TypeText(edit, "4");
  EXPECT_EQ(p.Settings.ScanPointSize(), 1) << "half-typed sizes wait";
  cvxtest::PressKey(edit, Qt::Key_Return);
  p.WaitIdle();
  EXPECT_EQ(p.Settings.ScanPointSize(), 4);
  const int thick = LitPixels(p.Grab());
  EXPECT_GT(thick, thin * 4) << "the typed size shows without Refresh";
  size->stepDown();
  p.WaitIdle();
  EXPECT_EQ(p.Settings.ScanPointSize(), 3);
  EXPECT_LT(LitPixels(p.Grab()), thick);

  ASSERT_TRUE(p.Settings.Perspective());
  EXPECT_EQ(p.Frame->stsbrPanels[0]->text(), " Projection : Perspective");
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  EXPECT_EQ(p.Frame->stsbrPanels[0]->text(), " Projection : Orthographic");
  p.Frame->tbctrlView->setCurrentIndex(0);
  p.WaitIdle();
  EXPECT_EQ(p.Frame->stsbrPanels[0]->text(), " Projection : Perspective");
}

// A new view draws its own picture at once with the chosen projection, and
// its dialog offers "By Marks" when the shown catalogue has marks.
TEST(PointsPage, NewViewDrawsAtOnceWithItsProjection) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 20, 20, 4, 0.1));
  // Without the registration module's dialog "Register" stays off; the
  // reset needs none.
  EXPECT_FALSE(p.Frame->MarksPanel()->spdbtnRegister->isEnabled());
  EXPECT_TRUE(p.Frame->MarksPanel()->spdbtnUnRegister->isEnabled());
  for (int i = 0; i < 3; ++i) {
    RQsMark3D m;
    m.X = 0.1 * i;
    m.Y = 0.3 * (i % 2);
    m.Z = 0.2;
    m.ID = i;
    m.UseMark = true;
    p.Root->GeoCatalog()->AddMark(m);
  }
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  const QImage plan = p.Grab();
  bool byMarks = false;
  cvxtest::WhenOpen<TViewSettingsForm>([&byMarks](TViewSettingsForm *f) {
    byMarks = f->btnByMark->isEnabled();
    f->edtAngleX->setText("30");
    f->cmbxPerspective->setCurrentIndex(1);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  p.Frame->PushAction([&p] { p.Frame->ActionAddView(); });
  p.WaitIdle();
  EXPECT_TRUE(byMarks);
  TQsViewer &v = *p.Root->ViewerKeeper()->ActiveViewer();
  EXPECT_EQ(v.Number(), 7);
  EXPECT_TRUE(v.ViewerParams()->Perspective());
  EXPECT_EQ(p.Frame->stsbrPanels[0]->text(), " Projection : Perspective");
  const QImage added = p.Grab();
  EXPECT_NE(added, plan) << "the previous view's picture stayed";
  EXPECT_GT(LitPixels(added), 500);
}

// Touchpads send parts of a wheel notch: they add up to whole notches.
TEST(PointsPage, WheelPartsAddUpToNotches) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  p.Frame->tbctrlView->setCurrentIndex(1);
  p.WaitIdle();
  TQsViewerParams &params = *p.Root->ViewerKeeper()->ActiveViewer()->ViewerParams();
  const QPoint over = p.Frame->pnlPanelGL->mapToGlobal(QPoint(100, 100));
  struct Step {
    int Delta;
    double Factor; // of the scale since the step before
  } steps[] = {{40, 1},      {40, 1}, {40, 1.3}, // three thirds make a notch
               {60, 1},      {-30, 1},         // turning back drops the half notch
               {-90, 1 / 1.3}, {-30, 1}, {0, 1},  // nothing turned zooms nothing
               {360, 1.3 * 1.3 * 1.3}};          // a fast turn: three notches at once
  for (const Step &s : steps) {
    const double before = params.Scale();
    bool handled = false;
    p.Frame->FrmMouseWheel(p.Frame, Qt::NoModifier, s.Delta, over, handled);
    EXPECT_TRUE(handled);
    EXPECT_NEAR(params.Scale() / before, s.Factor, 1e-9) << s.Delta;
    p.Frame->tmrUpdateView->stop();
  }
  p.WaitIdle();
}

// The intensity histogram shows its cursors whole under the bins.
TEST(PointsPage, HistogramCursorsShowWhole) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  p.Frame->cmbxActiveScanInt->setCurrentIndex(1);
  p.WaitIdle();
  ASSERT_GE(p.Frame->imgHisto->height(), TQsHistoLayout::StripBottom + 1);
  const QImage shown = p.Frame->imgHisto->grab().toImage();
  int baseRow = 0;
  for (int x = 0; x < shown.width(); ++x)
    baseRow += shown.pixelColor(x, TQsHistoLayout::StripBottom) == QColor(Qt::black);
  EXPECT_GE(baseRow, 11) << "a cursor's base is 11 pixels";
}

TEST(PointsPage, ViewsAreAddedEditedAndClosed) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  TQsViewerKeeper &k = *p.Root->ViewerKeeper();
  cvxtest::WhenOpen<TViewSettingsForm>([](TViewSettingsForm *f) {
    EXPECT_EQ(f->edtViewName->text(), "View 8");
    f->edtAngleX->setText("30,5");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  p.Frame->PushAction([&p] { p.Frame->ActionAddView(); });
  p.WaitIdle();
  ASSERT_EQ(k.Count(), 8);
  EXPECT_EQ(k.ActiveNumber(), 7);
  EXPECT_EQ(p.Frame->tbctrlView->count(), 8);
  EXPECT_EQ(p.Frame->tbctrlView->currentIndex(), 7);
  EXPECT_DOUBLE_EQ(k.ActiveViewer()->ViewerParams()->AX(), 30.5);

  cvxtest::WhenOpen<TViewSettingsForm>([](TViewSettingsForm *f) {
    f->edtViewName->setText("Facade");
    f->cmbxPerspective->setCurrentIndex(1);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  p.Frame->PushAction([&p] { p.Frame->ActionViewSettings(); });
  p.WaitIdle();
  EXPECT_EQ(k.ActiveViewer()->Name(), "Facade");
  EXPECT_EQ(p.Frame->tbctrlView->tabText(7), "Facade");
  EXPECT_TRUE(k.ActiveViewer()->ViewerParams()->Perspective());

  p.Frame->PushAction([&p] { p.Frame->ActionCloseView(); });
  p.WaitIdle();
  EXPECT_EQ(k.Count(), 7);
  EXPECT_EQ(p.Frame->tbctrlView->count(), 7);
}

TEST(PointsPage, MarkCatalogExportsAsTextAndDrawing) {
  TPage p;
  TQsMarkCatalog &geo = *p.Root->GeoCatalog();
  geo.AddMark(RPoint3DDbl{1.5, 2.25, 3});
  geo.Mark(0)->ID = 4;
  QString text;
  for (const char *name : {"marks.txt", "marks.dxf"}) {
    const std::string file = (p.Dir / name).string();
    p.Frame->FSaveFileDialog = [&](const QString &, const QString &, const QString &) {
      return QString::fromStdString(file);
    };
    cvxtest::AnswerBox(&text);
    p.Frame->ActionExportMarkCatalog(&geo);
    EXPECT_EQ(text, "Complete success!") << name;
    EXPECT_TRUE(std::filesystem::exists(file)) << name;
  }
  EXPECT_EQ(p.Settings.PathLastSaveMarkCatalog(), p.Dir.Path().string());
  // A write that fails names the file and the cause: a folder that is
  // not there, a full disk (which leaves an earlier export as it was).
  const std::filesystem::path missing = p.Dir / "missing" / "m.txt";
  p.Frame->FSaveFileDialog = [&](const QString &, const QString &, const QString &) {
    return QString::fromStdString(missing.string());
  };
  cvxtest::AnswerBox(&text);
  p.Frame->ActionExportMarkCatalog(&geo);
  EXPECT_EQ(text, QStringLiteral("Writing file error!\nNot written: %1\nThe folder %2 does not exist.")
                      .arg(QString::fromStdString(missing.string()),
                           QString::fromStdString(missing.parent_path().string())));
  const std::filesystem::path disk = p.Dir / "disk", full = disk / "marks.txt";
  std::filesystem::create_directories(disk);
  cvxtest::TSmallDiskHere small(disk, "1m");
  if (!small.Mounted())
    GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  cvxtest::WriteFileBytes(full, "earlier");
  small.Fill();
  for (int i = 0; i < 400; ++i)
    geo.AddMark(RPoint3DDbl{double(i), 2.25, 3});
  p.Frame->FSaveFileDialog = [&](const QString &, const QString &, const QString &) {
    return QString::fromStdString(full.string());
  };
  cvxtest::AnswerBox(&text);
  p.Frame->ActionExportMarkCatalog(&geo);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Writing file error!\nNot written: %1\nThe disk of %2 is full; ")
                                  .arg(QString::fromStdString(full.string()), QString::fromStdString(disk.string()))))
      << text.toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(full), "earlier");
}

// An export of marks names the frame it writes, and never writes an open
// scan's points or mark file: over a scan's own mark file it would put the
// registered frame and the registration's IDs there past the catalog's save.
// Its neighbour, a file of the user's, is written.
TEST(PointsPage, MarkExportNamesItsFrameAndRefusesOpenScansFiles) {
  TPage p;
  p.OpenScan("north", Block(0, 0, 0, 10, 10, 2, 0.1));
  p.OpenScan("south", Block(4, 0, 0, 10, 10, 2, 0.1));
  TQsMarkCatalog &marks = *p.Root->MarksCatalogs()->MarkCatalog(0);
  marks.AddMark(RPoint3DDbl{1.5, 2.25, 3});
  const std::string held = "7\t0.500000\t0.500000\t0.000000\r\n";
  cvxtest::WriteFileBytes(p.Dir / "north.qpm", held);
  cvxtest::WriteFileBytes(p.Dir / "south.qpm", held);
  const std::string points = cvxtest::ReadFileBytes(p.Dir / "north.qpf");
  for (const char *name : {"north.qpm", "south.qpm", "north.qpf", "mine.txt"}) {
    SCOPED_TRACE(name);
    QString filter, text;
    p.Frame->FSaveFileDialog = [&](const QString &aFilter, const QString &, const QString &) {
      filter = aFilter;
      return QString::fromStdString((p.Dir / name).string());
    };
    cvxtest::AnswerBox(&text);
    p.Frame->ActionExportMarkCatalog(&marks);
    EXPECT_TRUE(filter.startsWith("Text File, the scan's own coordinates (*.txt)")) << filter.toStdString();
    if (std::string(name) == "mine.txt") {
      EXPECT_EQ(text, "Complete success!");
      EXPECT_EQ(cvxtest::ReadFileBytes(p.Dir / name), "-1\t1.500000\t2.250000\t3.000000\r\n");
      continue;
    }
    EXPECT_TRUE(text.startsWith("The file\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Choose another name.") || text.endsWith("choose another name.")) << text.toStdString();
  }
  EXPECT_EQ(cvxtest::ReadFileBytes(p.Dir / "north.qpm"), held);
  EXPECT_EQ(cvxtest::ReadFileBytes(p.Dir / "south.qpm"), held);
  EXPECT_EQ(cvxtest::ReadFileBytes(p.Dir / "north.qpf"), points);
}

// A registered scan's marks go out in the registered frame, except to a
// mark file's name, which holds the scan's own coordinates as an import
// reads it: the dialog names the frame of each.
TEST(PointsPage, ARegisteredScansMarksExportedToAMarkFileNameStayInItsOwnFrame) {
  TPage p;
  p.OpenScan("north", Block(0, 0, 0, 10, 10, 2, 0.1));
  TTransformMatrix shift{};
  for (int i = 0; i < 16; i += 5)
    shift[size_t(i)] = 1;
  shift[3] = 100, shift[7] = -20;
  p.Root->PointsCatalogs()->Catalog(0)->ApplyMatrix(shift);
  ASSERT_TRUE(p.Root->PointsCatalogs()->Catalog(0)->UseMatrix());
  TQsMarkCatalog &marks = *p.Root->MarksCatalogs()->MarkCatalog(0);
  marks.AddMark(RPoint3DDbl{1.5, 2.25, 3});
  for (const auto &[name, written] : {std::pair<const char *, const char *>{"mine.qpm", "-1\t1.500000\t2.250000\t3.000000\r\n"},
                                      {"mine.txt", "-1\t101.500000\t-17.750000\t3.000000\r\n"}}) {
    SCOPED_TRACE(name);
    QString filter, text;
    p.Frame->FSaveFileDialog = [&](const QString &aFilter, const QString &, const QString &) {
      filter = aFilter;
      return QString::fromStdString((p.Dir / name).string());
    };
    cvxtest::AnswerBox(&text);
    p.Frame->ActionExportMarkCatalog(&marks);
    EXPECT_EQ(filter, "Text File, registered frame (*.txt);;Mark file, the scan's own coordinates (*.qpm);;AutoCAD "
                      "DXF, registered frame (*.dxf);;All files (*)");
    EXPECT_EQ(text, "Complete success!");
    EXPECT_EQ(cvxtest::ReadFileBytes(p.Dir / name), written);
  }
}

TEST(PointsPage, IntensityCorrectionAndTheProcessorsPauseButton) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  // No runs nothing; Yes runs the correction as one undoable action.
  cvxtest::AnswerBox(nullptr, 1);
  p.Frame->PushAction([&p] { p.Frame->ActionIntensiveCorrect(); });
  p.WaitIdle();
  EXPECT_EQ(p.Frame->lstbxHistory->count(), 0);
  QString question;
  cvxtest::WhenOpen<TCustomDlgForm>([&question](TCustomDlgForm *f) {
    question = cvxtest::BoxText(f);
    AnswerProgressOk();
    cvxtest::ClickThroughWindow(f->GetButton(0));
  });
  p.Frame->PushAction([&p] { p.Frame->ActionIntensiveCorrect(); });
  p.WaitIdle();
  EXPECT_EQ(question, "Run correction of intensity?");
  EXPECT_TRUE(p.Errors.empty());
  ASSERT_EQ(p.Frame->lstbxHistory->count(), 1);
  EXPECT_TRUE(p.Frame->lstbxHistory->item(0)->text().endsWith(" Intensity Correction"));

  // "Pause" toggles the visitor's pause flag and the button's caption.
  ShowProcForm(p.Window.get(), 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               [&p](TProcButton b) { p.Frame->ProcessorProcButton(b); }, {TProcButton::pbtnOk},
               TProcButton::pbtnCancel, "Pause", false);
  QPushButton *adv = ProcForm->GetButton(TProcButton::pbtnAdvanced);
  TQsScanPointsProcessor &proc = *p.Root->ScanPointsProcessor();
  cvxtest::ClickThroughWindow(adv);
  EXPECT_TRUE(proc.Pause());
  EXPECT_EQ(adv->text(), "Continue");
  cvxtest::ClickThroughWindow(adv);
  EXPECT_FALSE(proc.Pause());
  EXPECT_EQ(adv->text(), "Pause");
  CloseProcForm(p.Window.get());
}

// The correction's own progress window: Pause holds the corrector, Cancel
// stops it and takes back what it reached.
TEST(PointsPage, IntensityCorrectionPausesAndStopsFromItsProgressWindow) {
  TPage p;
  // 125,000 points some 28 m from the scanner: one progress report inside.
  p.OpenScan("big", Block(20, 20, 0, 50, 50, 50, 0.02));
  const auto before = Snapshot(*p.Root);
  TQsIntensiveCorrector &corrector = p.Root->Tools()->IntensiveCorrector();
  bool pausedSeen = false, pressed = false;
  p.Root->ScanPointsProcessor()->SetOnProcChange([&](int32_t) {
    if (pressed || !ProcForm)
      return;
    pressed = true;
    QPushButton *adv = ProcForm->GetButton(TProcButton::pbtnAdvanced);
    QPushButton *cancel = ProcForm->GetButton(TProcButton::pbtnCancel);
    // Handled while the corrector waits in its pause.
    QTimer::singleShot(0, [&corrector, &pausedSeen, adv, cancel] {
      pausedSeen = corrector.Pause() && adv->text() == "Continue";
      cvxtest::ClickThroughWindow(cancel);
    });
    cvxtest::ClickThroughWindow(adv);
  });
  TProgressEnd end;
  cvxtest::WhenOpen<TCustomDlgForm>([&end](TCustomDlgForm *f) {
    AnswerProgressOk(&end);
    cvxtest::ClickThroughWindow(f->GetButton(0));
  });
  p.Frame->PushAction([&p] { p.Frame->ActionIntensiveCorrect(); });
  p.WaitIdle();
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(pausedSeen);
  EXPECT_EQ(corrector.ErrorCode(), kErrStopped);
  EXPECT_FALSE(corrector.Pause());
  EXPECT_EQ(Snapshot(*p.Root), before);
  EXPECT_EQ(p.Frame->lstbxHistory->count(), 0);
  EXPECT_EQ(end.StepText, "Canceled and undone: points as before.");
  EXPECT_LT(end.Bar, 100);
  EXPECT_TRUE(p.Errors.empty());
}

// The limit box and the measured length are in the page's units and show
// them: a Z limit typed as 1500 in millimetres is 1.5 m, not 1500 m.
TEST(PointsPage, LimitBoxAndLengthFollowTheUnits) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  TQsLimitBox &box = *p.Root->Objects()->LimitBox();
  TQsMeasuring &line = *p.Root->Objects()->Measuring();
  line.AddVertex({0, 0, 0});
  line.AddVertex({1.5, 2, 0}); // 2.5 m
  QLineEdit *f[6] = {p.Frame->edtXMin, p.Frame->edtXMax, p.Frame->edtYMin,
                     p.Frame->edtYMax, p.Frame->edtZMin, p.Frame->edtZMax};
  // The fields start with the scan's range; a change of units converts it.
  const QString xMax = f[1]->text();
  ASSERT_NEAR(xMax.toDouble(), 0.9, 0.001);
  p.Frame->cmbxUnits->setCurrentIndex(1);
  EXPECT_DOUBLE_EQ(f[1]->text().toDouble(), xMax.toDouble() * 1000);
  p.Frame->cmbxUnits->setCurrentIndex(0);
  EXPECT_EQ(f[1]->text(), xMax);
  struct Case {
    int Units;
    const char *Unit;
    const char *Typed[6];
    const char *Length;
  } cases[] = {
      {1, "mm", {"250", "750", "-12.5", "500", "0", "1500"}, "2500.0000"},
      {0, "m", {"0.25", "0.75", "-0.0125", "0.5", "0", "1.5"}, "2.5000"},
  };
  for (const Case &c : cases) {
    p.Frame->cmbxUnits->setCurrentIndex(c.Units);
    EXPECT_EQ(p.Frame->lblLimitBoxUnits->text(), c.Unit);
    EXPECT_EQ(p.Frame->lblLengthUnits->text(), c.Unit);
    EXPECT_EQ(p.Frame->edtLength->text().replace(',', '.'), c.Length) << c.Unit;
    for (int i = 0; i < 6; ++i)
      f[i]->setText(c.Typed[i]);
    Press(p, p.Frame->spdbtnCreateCube);
    p.WaitIdle();
    EXPECT_DOUBLE_EQ(box.Range().X1, 0.25) << c.Unit;
    EXPECT_DOUBLE_EQ(box.Range().Y1, -0.0125) << c.Unit;
    EXPECT_DOUBLE_EQ(box.Range().Z2, 1.5) << c.Unit;
    // The box drawn back into the fields reads as typed.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(f[i]->text(), c.Typed[i]) << c.Unit << " field " << i;
  }
  // Switching the units converts what the fields show; the box stays.
  p.Frame->cmbxUnits->setCurrentIndex(1);
  EXPECT_EQ(p.Frame->edtZMax->text(), "1500");
  EXPECT_DOUBLE_EQ(box.Range().Z2, 1.5);
  // The marks grid keeps metres and says so.
  EXPECT_EQ(p.Frame->MarksPanel()->lblMarksUnits->text(), "X, Y, Z in m");
  p.Frame->cmbxUnits->setCurrentIndex(0);
}

// The view's pointer tells the command: the arrow to select, a fine cross to
// place points, a cross in a ring to pick a target, the grabbing hand while
// the view moves.
TEST(PointsPage, PointerShowsTheCommand) {
  TPage p;
  p.OpenScan("a", Block(0, 0, 0, 10, 10, 2, 0.1));
  auto picture = [&] { return p.Frame->pnlPanelGL->cursor().pixmap().toImage(); };
  auto resource = [](TResourceCursor c) { return ResourceCursor(c).pixmap().toImage(); };
  struct Case {
    TQsCommand Command;
    std::optional<TResourceCursor> Cursor; // none: the arrow
  } cases[] = {
      {TQsCommand::qscmdMeasuring, TResourceCursor::crSelector},
      {TQsCommand::qscmdRegisterScan, TResourceCursor::crSelector2},
      {TQsCommand::qscmdPlaceRegion, TResourceCursor::crSelector},
      {TQsCommand::qscmdSelect, std::nullopt},
  };
  for (const Case &c : cases) {
    p.Frame->SetCommand(c.Command);
    if (c.Cursor) {
      EXPECT_EQ(p.Frame->pnlPanelGL->cursor().shape(), Qt::BitmapCursor) << int(c.Command);
      EXPECT_EQ(picture(), resource(*c.Cursor)) << int(c.Command);
    } else {
      EXPECT_EQ(p.Frame->pnlPanelGL->cursor().shape(), Qt::ArrowCursor);
    }
  }
  EXPECT_NE(resource(TResourceCursor::crSelector), resource(TResourceCursor::crSelector2))
      << "picking a target looks like measuring";
  p.Mouse(QEvent::MouseButtonPress, Qt::MiddleButton, {200, 200});
  EXPECT_EQ(picture(), resource(TResourceCursor::crHandGrab));
  p.Mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, {200, 200});
  p.WaitIdle();
  EXPECT_EQ(p.Frame->pnlPanelGL->cursor().shape(), Qt::ArrowCursor);
}

// "Auto" sets the display levels of the scan chosen in the intensity panel
// from its intensities, leaving out the few far from the rest; with "Auto
// contrast by range" ticked a full drawing of one shown scan does the same,
// and nothing happens when it is not ticked or all scans are shown.
TEST(PointsPage, AutoContrastByButtonAndAfterAFullDrawing) {
  TPage p;
  // A wall whose intensities spread about 25,000 (sigma 2,000), and a few
  // reflectors at 95,000.
  std::vector<pointstest::TPointIn> wall;
  std::mt19937 rng(11);
  std::normal_distribution<double> grey(25000, 2000);
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j)
      wall.push_back({i * 0.05, 0, j * 0.05, uint32_t(std::lround(grey(rng)))});
  for (int k = 0; k < 6; ++k)
    wall.push_back({0.1 * k, 0.01, 1.0, 95000});
  p.OpenScan("wall", wall);
  TScanPointsCatalog &scan = *p.Root->PointsCatalogs()->Catalog(0);
  auto reset = [&] {
    scan.SetLevels(0, 100000);
    p.WaitIdle();
  };
  auto isAuto = [&] {
    return scan.MinI() > 15000 && scan.MinI() < 22000 && scan.MaxI() > 28000 && scan.MaxI() < 35000 &&
           scan.MinI() % 500 == 0 && scan.MaxI() % 500 == 0;
  };

  p.Frame->cmbxActiveScanInt->setCurrentIndex(1);
  reset();
  Press(p, p.Frame->btnAuto);
  p.WaitIdle();
  EXPECT_TRUE(isAuto()) << scan.MinI() << " " << scan.MaxI();
  EXPECT_EQ(p.Frame->edtMinI->text().toInt(), scan.MinI());
  EXPECT_EQ(p.Frame->edtMaxI->text().toInt(), scan.MaxI());

  struct Case {
    bool Ticked;
    int ScanTab; // 0 "All Scans", 1 the scan
    bool Auto;
  } cases[] = {{false, 1, false}, {true, 0, false}, {true, 1, true}};
  for (const Case &c : cases) {
    p.Frame->chkbxAutoContrast->setChecked(c.Ticked);
    p.Frame->tbctrlScans->setCurrentIndex(c.ScanTab);
    p.WaitIdle();
    reset();
    p.Frame->UpdateViewForce();
    p.WaitIdle();
    EXPECT_EQ(isAuto(), c.Auto) << c.Ticked << " " << c.ScanTab << ": " << scan.MinI() << " " << scan.MaxI();
  }
  p.Frame->chkbxAutoContrast->setChecked(false);
}

// Cancel half-way through an edit of the page takes the edit back: every
// point as before, the history as before (the step listed earlier stays and
// still undoes), and the window says it was cancelled and undone with its
// bar where the run stopped.
TEST(PointsPage, CancelledEditsLeaveThePointsAndTheHistoryAsBefore) {
  struct TCase {
    const char *Name;
    std::function<void(TPage &)> Start;
    QString Said;
  };
  const TCase cases[] = {
      {"filter",
       [](TPage &p) {
         cvxtest::WhenOpen<TScanFilterForm>([](TScanFilterForm *f) {
           f->CellSizeCombo()->setEditText("100");
           f->PointsInCellCombo()->setEditText("50");
           cvxtest::ClickThroughWindow(f->OkButton());
         });
         p.Frame->PushAction([&p] { p.Frame->ActionFilterScan(); });
       },
       "Canceled and undone: points as before."},
      {"deletion",
       [](TPage &p) {
         PolygonOverTheView(p);
         p.Key(Qt::Key_Delete);
       },
       "Canceled and undone: points as before."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TPage p;
    p.Settings.SetHistoryLimitSize(1);
    p.Root->History()->SetHistoryLimitSize(int64_t(1) << 30);
    // A block in the scanner's own frame around it, 250,000 points 2 cm apart.
    p.OpenScan("block", Block(-1.0, -1.0, -0.25, 100, 100, 25, 0.02));
    // An earlier step of the history: every point one unit brighter.
    TQsInterface &root = *p.Root;
    root.History()->AddAction(TQsHistoryActionCode::hacMergePoints);
    auto brighter = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                       TQsPointCatalogFlag) { *aOut = aIn + 1; };
    ASSERT_EQ(root.ScanPointsProcessor()->Visit(0, 1,
                                                {TPointProcessorOption::ppoModify, TPointProcessorOption::ppoParsePoints},
                                                brighter),
              0);
    root.History()->EndAction();
    p.Refresh();
    p.Frame->tbctrlView->setCurrentIndex(1);
    p.WaitIdle();
    const auto before = Snapshot(root);
    ASSERT_EQ(p.Frame->lstbxHistory->count(), 1);
    const QString listed = p.Frame->lstbxHistory->item(0)->text();

    // Cancel once the run reports progress, as a user would press it.
    TQsScanPointsProcessor &proc = *root.ScanPointsProcessor();
    const TProcChangeEvent shown = proc.OnProcChange();
    int reports = 0;
    proc.SetOnProcChange([&](int32_t aPos) {
      shown(aPos);
      if (++reports == 1 && ProcForm)
        cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
    });
    TProgressEnd end;
    AnswerProgressOk(&end);
    c.Start(p);
    p.WaitIdle();
    proc.SetOnProcChange(shown);
    EXPECT_GE(reports, 1);
    EXPECT_EQ(proc.ErrorCode(), kErrStopped);
    EXPECT_EQ(Snapshot(root), before);
    ASSERT_EQ(p.Frame->lstbxHistory->count(), 1);
    EXPECT_EQ(p.Frame->lstbxHistory->item(0)->text(), listed);
    EXPECT_EQ(end.StepText, c.Said);
    EXPECT_GE(end.Bar, 0);
    EXPECT_LT(end.Bar, 100);
    EXPECT_EQ(ProcForm, nullptr);
    // The earlier step still undoes.
    p.Frame->lstbxHistory->setCurrentRow(0);
    Press(p, p.Frame->btnApplyAction);
    p.WaitIdle();
    EXPECT_EQ(p.Frame->lstbxHistory->count(), 0);
    EXPECT_NE(Snapshot(root), before);
    EXPECT_TRUE(p.Errors.empty());
  }
}

namespace {

// Objects, vertices and the first vertex of each section list.
std::vector<double> SectionsDigest(TQsInterface &aRoot) {
  std::vector<double> d;
  for (T3DObjectsKeeper *k : {aRoot.Objects()->SectionsLongitudinal(), aRoot.Objects()->SectionsDiametrical()}) {
    d.push_back(k->CountObjects());
    for (int32_t i = 0; i < k->CountObjects(); ++i) {
      const T3DLine *l = k->GetObject(i)->GetSection(0);
      d.push_back(l->CountVertexes());
      if (l->CountVertexes() > 0)
        d.insert(d.end(), {l->GetVertex(0).X, l->GetVertex(0).Y, l->GetVertex(0).Z});
    }
  }
  return d;
}

// A local scan of 100 x 100 points 0.1 m apart, a station of 80 x 80 points
// registered to the national grid at 412 / 5,712 km, and ten sections made
// earlier over the local scan at a 1 m step.
void OpenLocalAndGeoReferencedScans(TPage &p) {
  TQsInterface &root = *p.Root;
  p.OpenScan("local", Block(-5, -5, -1.5, 100, 100, 1, 0.1));
  std::vector<TPointIn> station;
  for (int i = 0; i < 80; ++i)
    for (int j = 0; j < 80; ++j)
      station.push_back(TPointIn{i * 0.05 - 2, j * 0.05 - 2, -1.6, 25000});
  const int32_t geo = p.OpenScan("station", station);
  TTransformMatrix m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  m[3] = 412300.37, m[7] = 5712300.61, m[11] = 96.4;
  root.PointsCatalogs()->Catalog(geo)->SetTransformMatrix(m);
  root.PointsCatalogs()->CalculateMaxMin();
  p.Refresh();
  ASSERT_GT(root.PointsCatalogs()->Range().Y2, 5712000);

  TQsSectionsCreator &creator = root.Tools()->SectionsCreator();
  creator.SetRegionRange(RBox3DDbl{-5, 4.9, -5, 4.9, -2, 0});
  creator.SetStep(1);
  creator.SetRounding(0.1);
  creator.Run();
  ASSERT_EQ(creator.ErrorCode(), 0);
  ASSERT_EQ(SectionsDigest(root)[0], 10);
}

} // namespace

// A local scan and a station registered to the national grid are open
// together; "Create Sections" over the default region "Scan" with a 1 m
// step asks first, naming the 412 x 5,712 km region, the 6.1 million
// sections and the 571 m cells. No makes nothing and leaves the dialog;
// Yes runs with a progress window whose Cancel leaves the sections made
// before and says so. The page weighs the plan against a fixed figure far
// above it, not against what the machine has free.
TEST(PointsPage, SectionsOverALocalAndAGeoReferencedScanAskAndCancel) {
  TPage p;
  TQsInterface &root = *p.Root;
  p.Frame->SetSectionsMemoryFree(int64_t(64) << 30);
  OpenLocalAndGeoReferencedScans(p);
  if (HasFatalFailure())
    return;
  const std::vector<double> before = SectionsDigest(root);
  TQsSectionsCreator &creator = root.Tools()->SectionsCreator();

  const TProcChangeEvent shown = creator.OnProcChange();
  int reports = 0;
  creator.SetOnProcChange([&](int32_t aPos) {
    Fire(shown, aPos);
    if (++reports == 1 && ProcForm)
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
  });
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer == 1 ? "No" : "Yes, then Cancel");
    reports = 0;
    QString question;
    bool openAfterNo = false;
    pagetest::TProgressEnd end;
    cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
      EXPECT_EQ(f->RegionCombo()->currentText(), "Scan");
      f->StepCombo()->setEditText("1");
      cvxtest::AnswerBox(&question, answer);
      if (answer == 0)
        AnswerProgressOk(&end);
      cvxtest::ClickThroughWindow(f->OkButton());
      if (answer == 1) {
        openAfterNo = f->isVisible();
        cvxtest::ClickThroughWindow(cvxtest::Captioned(f, "Cancel"));
      }
    });
    p.Frame->PushAction([&p] { p.Frame->ActionCreateSections(); });
    p.WaitIdle();
    for (const char *said : {"The region is 412,3", " x 5,712,3", "A step of 1 m makes 6,12", "cells of 571.2"})
      EXPECT_TRUE(question.contains(said)) << question.toStdString() << "\n  lacks: " << said;
    if (answer == 1) {
      EXPECT_TRUE(openAfterNo);
      EXPECT_EQ(reports, 0);
    } else {
      // Pressed at the cleaning's start, it stops at the cleaning's next row.
      EXPECT_GE(reports, 1);
      EXPECT_LE(reports, 2);
      EXPECT_EQ(creator.ErrorCode(), kErrSectionsStopped);
      EXPECT_EQ(end.StepText, "Canceled: the sections are as they were.");
      EXPECT_LT(end.Bar, 100);
    }
    EXPECT_EQ(ProcForm, nullptr);
    EXPECT_EQ(SectionsDigest(root), before);
  }
  creator.SetOnProcChange(shown);
  EXPECT_TRUE(p.Errors.empty());
}

// The same 6.1 million sections with 1 GB free: OK is refused in words that
// name the sections and their vertices, the memory they can take and the
// 1.0 GB free; nothing is asked, run or made, and the dialog stays open for
// another step. A 0.5 m step over the local scan's limit box then goes on.
TEST(PointsPage, SectionsBeyondTheFreeMemoryAreRefusedAndNothingIsMade) {
  TPage p;
  TQsInterface &root = *p.Root;
  p.Frame->SetSectionsMemoryFree(int64_t(1) << 30);
  OpenLocalAndGeoReferencedScans(p);
  if (HasFatalFailure())
    return;
  const std::vector<double> before = SectionsDigest(root);
  TQsSectionsCreator &creator = root.Tools()->SectionsCreator();
  const TProcChangeEvent shown = creator.OnProcChange();
  int reports = 0;
  creator.SetOnProcChange([&](int32_t aPos) {
    Fire(shown, aPos);
    ++reports;
  });
  QStringList said;
  bool openAfterRefusal = false;
  cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
    f->StepCombo()->setEditText("1");
    cvxtest::AnswerBoxes({0}, &said);
    cvxtest::ClickThroughWindow(f->OkButton());
    openAfterRefusal = f->isVisible();
    cvxtest::ClickThroughWindow(cvxtest::Captioned(f, "Cancel"));
  });
  p.Frame->PushAction([&p] { p.Frame->ActionCreateSections(); });
  p.WaitIdle();
  ASSERT_EQ(said.size(), 1) << said.join("|").toStdString();
  const QString &refusal = said[0];
  for (const char *words : {"A step of 1 m makes 6,12", " sections over this region, with up to ",
                            " of memory; 1.0 GB are free.\n",
                            "Choose a larger step, a coarser precision or a smaller region."})
    EXPECT_TRUE(refusal.contains(words)) << refusal.toStdString() << "\n  lacks: " << words;
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(SectionsDigest(root), before);

  // The local scan alone, under its limit box, fits in the same figure.
  root.Objects()->LimitBox()->SetRange(RBox3DDbl{-5, 4.9, -5, 4.9, -2, 0});
  root.Objects()->LimitBox()->SetVisible(true);
  cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
    EXPECT_EQ(f->RegionCombo()->currentText(), "Region");
    f->StepCombo()->setEditText("0.5");
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  p.Frame->PushAction([&p] { p.Frame->ActionCreateSections(); });
  p.WaitIdle();
  EXPECT_EQ(creator.ErrorCode(), 0);
  EXPECT_EQ(root.Objects()->SectionsLongitudinal()->CountObjects(), 20);
  creator.SetOnProcChange(shown);
  EXPECT_TRUE(p.Errors.empty());
}

// Points 1.4 m apart (half a point a square metre): "Create Sections" at
// the default step ends with the progress window saying how far apart the
// points lie and which step suits them. Points 5 cm apart end without it.
TEST(PointsPage, SectionsOverSparsePointsSayWhichStepSuitsThem) {
  for (double spacing : {1.4, 0.05}) {
    SCOPED_TRACE(spacing);
    TPage p;
    TQsInterface &root = *p.Root;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0.0, 1.0);
    std::vector<TPointIn> pts;
    for (int i = 0; i * spacing < 20; ++i)
      for (int j = 0; j * spacing < 20; ++j)
        pts.push_back(TPointIn{(i + at(rng)) * spacing, (j + at(rng)) * spacing, 0.3 * at(rng), 25000});
    p.OpenScan("sparse", pts);
    p.Refresh();
    pagetest::TProgressEnd end;
    cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
      EXPECT_EQ(f->StepCombo()->currentText(), "0.1");
      // Dense points end without waiting for the user.
      if (spacing > 1)
        AnswerProgressOk(&end);
      cvxtest::ClickThroughWindow(f->OkButton());
    });
    p.Frame->PushAction([&p] { p.Frame->ActionCreateSections(); });
    p.WaitIdle();
    const TQsSectionsCreator &creator = root.Tools()->SectionsCreator();
    EXPECT_EQ(creator.ErrorCode(), 0);
    if (spacing > 1) {
      EXPECT_TRUE(end.StepText.startsWith("The points lie about 1.")) << end.StepText.toStdString();
      EXPECT_TRUE(end.StepText.contains("sparser than the step of 0.1 m")) << end.StepText.toStdString();
      EXPECT_TRUE(end.StepText.contains("A step of 2 m suits them.")) << end.StepText.toStdString();
    } else {
      EXPECT_LT(creator.Spacing(), 0.1);
      EXPECT_TRUE(SparseText(creator, 1).isEmpty());
    }
    EXPECT_EQ(ProcForm, nullptr);
    EXPECT_TRUE(p.Errors.empty());
  }
}

// The spacing beside a step it is sparser than shows as many decimals as
// it takes to read larger than the step, at least the page's own.
TEST(PointsPage, SectionsSpacingReadsLargerThanTheStep) {
  const struct {
    double Spacing, Step;
    int32_t Decimals;
    const char *Text; // "." as the separator
  } cases[] = {
      {0.0204, 0.02, 2, "0.0204"}, {0.021, 0.02, 2, "0.021"},   {0.02000001, 0.02, 2, "0.02000001"},
      {0.0249, 0.02, 2, "0.025"},  {0.0251, 0.025, 2, "0.03"},  {0.5, 0.25, 2, "0.50"},
      {12, 5, 2, "12.00"},         {20.4, 20, 0, "20.4"},       {1400, 100, 0, "1400"},
  };
  for (const auto &c : cases) {
    QString want = QString::fromLatin1(c.Text);
    want.replace('.', QChar::fromLatin1(platform::DecimalSeparator()));
    EXPECT_EQ(SpacingBesideStep(c.Spacing, c.Step, c.Decimals), want) << c.Text;
  }
}

namespace {

// "Create Sections" over the region "Scan" at a step of 1 m, through the
// dialog.
// aEnd: the run ends waiting for the user (what it says is kept there).
void CreateSectionsOverTheScan(TPage &p, pagetest::TProgressEnd *aEnd = nullptr) {
  cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
    EXPECT_EQ(f->RegionCombo()->currentText(), "Scan");
    f->StepCombo()->setEditText("1");
    if (aEnd)
      AnswerProgressOk(aEnd);
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  p.Frame->PushAction([&p] { p.Frame->ActionCreateSections(); });
  p.WaitIdle();
}

} // namespace

// Sections over the whole scan cover the shown scans only: a hidden scan
// 300 m away, open beside them, neither widens the region nor coarsens its
// cells, so the shown scan's sections and volume do not change with what
// else is open.
TEST(PointsPage, SectionsOverTheScanCoverTheShownScansOnly) {
  TPage p;
  TQsInterface &root = *p.Root;
  std::vector<TPointIn> ground, far;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) {
      ground.push_back(TPointIn{i * 0.1, j * 0.1, 0.01 * ((i * 7 + j * 3) % 5), 25000});
      far.push_back(TPointIn{300 + i * 0.1, 300 + j * 0.1, 0.0, 25000});
    }
  p.OpenScan("ground", ground);
  p.OpenScan("far", far);
  TScanPointsCatalogKeeper &scans = *root.PointsCatalogs();
  EXPECT_GT(scans.VisibleRange().X2, 300) << "both shown";
  scans.Catalog(1)->SetVisible(false);
  p.Refresh();
  EXPECT_LT(scans.VisibleRange().X2, 10);
  EXPECT_GT(scans.Range().X2, 300);
  CreateSectionsOverTheScan(p);
  const TQsSectionsCreator &creator = root.Tools()->SectionsCreator();
  EXPECT_EQ(creator.ErrorCode(), 0);
  const RBox3DDbl r = creator.RegionRange();
  EXPECT_NEAR(r.X1, 0, 1e-3);
  EXPECT_NEAR(r.Y1, 0, 1e-3);
  EXPECT_LT(r.X2, 10);
  EXPECT_LT(r.Y2, 10);
  EXPECT_TRUE(p.Errors.empty());
}

// Create Sections over the scan and Volume Calculation through the window,
// over flat ground 1 m above 0 at 3 points a square metre: two scans shown
// at once 30 m apart diagonally, and a pad with a stray point 290 m off
// it. The volume is that of the scans' own ground; the empty ground between
// the scans, or out to the stray point, adds nothing.
TEST(PointsPage, SectionsVolumeCountsTheGroundOfTheScansAlone) {
  auto pad = [](double x0, double y0, double side, uint32_t aSeed) {
    std::mt19937 rng(aSeed);
    std::uniform_real_distribution<double> at(0.0, 1.0);
    const double d = std::sqrt(1.0 / 3);
    std::vector<TPointIn> pts;
    for (double x = 0; x < side; x += d)
      for (double y = 0; y < side; y += d)
        pts.push_back(TPointIn{x0 + std::min(x + at(rng) * d, side), y0 + std::min(y + at(rng) * d, side),
                               1 + 0.002 * (at(rng) - 0.5), 25000});
    return pts;
  };
  struct TCase {
    const char *Name;
    std::vector<std::vector<TPointIn>> Scans;
    double Ground; // square metres
  } cases[] = {
      {"two scans shown at once", {pad(0, 0, 10, 1), pad(40, 30, 10, 2)}, 200},
      {"a scan with a stray point", {pad(0, 0, 20, 3)}, 400},
  };
  cases[1].Scans[0].push_back(TPointIn{310, 10, 1, 25000});
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TPage p;
    for (size_t i = 0; i < k.Scans.size(); ++i)
      p.OpenScan("pad" + std::to_string(i), k.Scans[i]);
    p.Refresh();
    // The stray point is left out, and the run says so.
    const bool stray = k.Scans.size() == 1;
    pagetest::TProgressEnd end;
    CreateSectionsOverTheScan(p, stray ? &end : nullptr);
    EXPECT_EQ(p.Root->Tools()->SectionsCreator().ErrorCode(), 0);
    if (stray) {
      EXPECT_EQ(p.Root->Tools()->SectionsCreator().Strays(), 1);
      EXPECT_TRUE(end.StepText.startsWith("1 point stands apart from the ground round it")) << end.StepText.toStdString();
    }
    QString lon, cross, total;
    cvxtest::WhenOpen<TCalculateVolumeForm>([&](TCalculateVolumeForm *f) {
      f->LevelEdit()->setText("0");
      cvxtest::ClickThroughWindow(f->CalculateButton());
      lon = f->LongEdit()->text(), cross = f->CrossEdit()->text(), total = f->TotalEdit()->text();
      cvxtest::ClickThroughWindow(f->OkButton());
    });
    p.Frame->PushAction([&p] { p.Frame->ActionCalculateVolume(); });
    p.WaitIdle();
    std::printf("%s: Long %s, Cross %s, Total %s for %.0f\n", k.Name, qPrintable(lon), qPrintable(cross),
                qPrintable(total), k.Ground);
    for (const QString &v : {lon, cross, total})
      EXPECT_NEAR(QString(v).remove(',').toDouble(), k.Ground, 0.02 * k.Ground) << v.toStdString();
    EXPECT_TRUE(p.Errors.empty());
  }
}
