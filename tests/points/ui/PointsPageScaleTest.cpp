// The pointer on a scaled screen: the views' cameras work in framebuffer
// pixels, twice as many as the widget's units at a scale factor of 2. A
// click must land on the world point drawn under it at any scale.
//
// The scale of a Qt application is fixed when the application is made, so
// the scaled case runs only as the single test of its process (as ctest runs
// each case); in a run of the whole program it is skipped.
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "../PointsScene.h"
#include "PointsPage.h"
#include "PagePress.h"
#include "points/QsObjectsTypes.h"
#include "points/view/QsViewer.h"

using namespace pagetest;
using pointstest::TPointIn;

namespace {

// A floor 12 m x 8 m in the scanner's own frame, off to one side of it,
// scanned on a 5 cm grid with a little range noise.
std::vector<TPointIn> Site() {
  std::vector<TPointIn> pts;
  uint32_t seed = 7;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (double((seed >> 8) % 1000) / 1000.0 - 0.5) * 0.004;
  };
  for (int i = 0; i < 240; ++i)
    for (int j = 0; j < 160; ++j)
      pts.push_back({23.0 + i * 0.05 + noise(), -41.5 + j * 0.05 + noise(), -1.6 + noise(),
                     uint32_t(20000 + (i * 37 + j * 11) % 60000)});
  return pts;
}

// Device pixels (origin top left) of a world point in the active view.
QPointF ScreenOf(TQsViewer &aView, const RPoint3DDbl &aPoint) {
  const RPoint3DDbl s = aView.GeoToScreen(aPoint);
  return QPointF(s.X, aView.ViewerParams()->PanelHeight() - s.Z);
}

// Clicks and measures on the plan view at widget positions and checks
// each lands where the picture shows it.
void PointerLandsUnderThePointer(double aScale) {
  TPage p;
  const double ratio = p.Frame->pnlPanelGL->devicePixelRatioF();
  if (ratio != aScale)
    GTEST_SKIP() << "the application runs at scale " << ratio;
  p.Settings.SetScanPointSize(3); // points cover the pixels around them at both scales
  p.OpenScan("site", Site());
  p.Frame->tbctrlView->setCurrentIndex(1); // the plan view
  p.WaitIdle();
  TQsViewer &v = *p.Root->ViewerKeeper()->ActiveViewer();
  ASSERT_EQ(v.Style(), TQsViewerStyle::vs2D);
  EXPECT_EQ(p.Frame->pnlPanelGL->PixelWidth(), std::lround(p.Frame->pnlPanelGL->width() * aScale));
  EXPECT_EQ(v.ViewerParams()->PanelWidth(), p.Frame->pnlPanelGL->PixelWidth());

  // A polygon vertex goes where it was clicked.
  cvxtest::PressOnPage(p.Frame, p.Frame->spdbtnCreateRegion);
  p.WaitIdle();
  const QPoint at(p.Frame->pnlPanelGL->width() / 3, p.Frame->pnlPanelGL->height() / 4);
  p.Click(at);
  p.WaitIdle();
  TQsSelectRange &r = *p.Root->Objects()->SelectRegion();
  ASSERT_GE(r.VertexCount(), 1);
  const QPointF placed = ScreenOf(v, r.Vertexes()[0]);
  EXPECT_NEAR(placed.x(), at.x() * aScale, 1.0);
  EXPECT_NEAR(placed.y(), at.y() * aScale, 1.0);
  p.Key(Qt::Key_Escape);
  p.Key(Qt::Key_Escape);
  p.WaitIdle();

  // Measuring picks the floor point under the pointer: a known grid point.
  const RPoint3DDbl target{23.0 + 150 * 0.05, -41.5 + 60 * 0.05, -1.6};
  const QPointF s = ScreenOf(v, target);
  const QPoint click(int(s.x() / aScale), int(s.y() / aScale));
  cvxtest::PressOnPage(p.Frame, p.Frame->btnMeasuring);
  p.WaitIdle();
  ASSERT_EQ(p.Frame->Command(), TQsCommand::qscmdMeasuring);
  p.Click(click);
  p.WaitIdle();
  TQsMeasuring &m = *p.Root->Objects()->Measuring();
  ASSERT_GE(m.VertexCount(), 1) << "nothing picked at " << click.x() << "," << click.y();
  // One widget unit of the plan is a few centimetres here.
  const double unit = 2.0 * std::abs(v.ScreenToGeo({s.x() + aScale, 0.5, 0}).X - v.ScreenToGeo({s.x(), 0.5, 0}).X);
  EXPECT_NEAR(m.Vertex(0).X, target.X, unit + 0.05);
  EXPECT_NEAR(m.Vertex(0).Y, target.Y, unit + 0.05);
  EXPECT_NEAR(m.Vertex(0).Z, -1.6, 0.01);
  p.Key(Qt::Key_Escape);
  p.WaitIdle();

  p.WaitIdle();
  EXPECT_TRUE(p.Errors.empty());

  // In a window of 800 x 500 units (a 1600 x 1000 screen at scale 2) the
  // status bar keeps the cursor's coordinates whole; the other panels give
  // way to them.
  p.Window->resize(800, 500);
  p.WaitIdle();
  const QPointF there = ScreenOf(v, target);
  p.Mouse(QEvent::MouseMove, Qt::NoButton, QPoint(int(there.x() / aScale), int(there.y() / aScale)));
  p.WaitIdle();
  QLabel *coordinates = p.Frame->stsbrPanels[3];
  const QString text = coordinates->text();
  ASSERT_TRUE(text.contains("Coordinates X: ")) << text.toStdString();
  EXPECT_FALSE(text.contains("-.----") || text.contains("-,----")) << "no point under the pointer";
  EXPECT_GE(coordinates->contentsRect().width(), coordinates->fontMetrics().horizontalAdvance(text))
      << text.toStdString();
  const QRect onBar(coordinates->mapTo(p.Frame->stsbrInfo, QPoint(0, 0)), coordinates->size());
  EXPECT_LE(onBar.right(), p.Frame->stsbrInfo->width());
  cvxtest::SaveScreenshot(p.Window.get(), QStringLiteral("points_status_bar_scale%1.png").arg(aScale));
}

} // namespace

TEST(PointsPageScale, PointerLandsUnderItAtScaleOne) { PointerLandsUnderThePointer(1.0); }

TEST(PointsPageScale, PointerLandsUnderItAtScaleTwo) {
  // Only as the one test of a fresh process: the scale would stay for the others.
  if (!QCoreApplication::instance() && testing::UnitTest::GetInstance()->test_to_run_count() == 1)
    qputenv("QT_SCALE_FACTOR", "2");
  PointerLandsUnderThePointer(2.0);
}
