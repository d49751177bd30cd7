// "Create Sections" run through the points page as the user runs it: what
// its progress window and the view behind it show while it runs and while
// its end text waits for OK.
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "../PointsScene.h"
#include "PagePress.h"
#include "PointsPage.h"
#include "points/QsObjectsTypes.h"
#include "points/QsSectionsTypes.h"
#include "points/QsTools.h"
#include "points/ui/CreateSectionsFrm.h"
#include "points/view/QsViewer.h"

using namespace pagetest;
using pointstest::TPointIn;

namespace {

// Flat ground 1 m up, aSide metres square, points aSpacing apart, with a
// 4 x 4 m pile 2 m high in its middle.
std::vector<TPointIn> Ground(double aSide, double aSpacing) {
  std::vector<TPointIn> pts;
  const int n = int(aSide / aSpacing + 0.5);
  const double mid = aSide / 2;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const double x = i * aSpacing, y = j * aSpacing;
      const bool pile = std::abs(x - mid) < 2 && std::abs(y - mid) < 2;
      pts.push_back(TPointIn{x, y, pile ? 3.0 : 1.0, 25000});
    }
  return pts;
}

// "Create Sections" over the region the dialog offers (aRegion: "Scan", or
// "Region" with the limit box shown) at a step of 1 m, through the dialog;
// aOnProgress runs once the progress window is open, before the run's first
// report.
void CreateSectionsAtOneMetre(TPage &p, const std::function<void()> &aOnProgress, const char *aRegion = "Scan") {
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, aOnProgress] {
    if (!ProcForm)
      return;
    timer->stop();
    timer->deleteLater();
    aOnProgress();
  });
  cvxtest::WhenOpen<TCreateSectionsForm>([&, timer](TCreateSectionsForm *f) {
    EXPECT_EQ(f->RegionCombo()->currentText(), aRegion);
    f->StepCombo()->setEditText("1");
    timer->start(0);
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  p.Frame->PushAction([&p] { p.Frame->ActionCreateSections(); });
  p.WaitIdle();
}

} // namespace

// 361,201 points, so the visit that builds the run's raster reports its
// progress three times on the way. The bar the user sees only moves
// forward: the visit's reports fill the raster's share of it, below the
// creator's later stages, and the run ends at 100 %. The window is given a
// clock that moves a second a call, so every value shows.
TEST(PointsPage, TheBarOfCreateSectionsOverAReadCatalogOnlyMovesForward) {
  TPage p;
  p.OpenScan("ground", Ground(12, 0.02));
  p.Refresh();
  TQsSectionsCreator &creator = p.Root->Tools()->SectionsCreator();
  // The bar's values, and how many of them stood before the creator's own
  // first report (those are the visit's).
  std::vector<int> bar;
  size_t beforeCreator = 0;
  bool creatorReported = false;
  const TProcChangeEvent shown = creator.OnProcChange();
  creator.SetOnProcChange([&](int32_t aPos) {
    if (!creatorReported)
      beforeCreator = bar.size();
    creatorReported = true;
    Fire(shown, aPos);
  });
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  CreateSectionsAtOneMetre(p, [&bar, now] {
    ProcForm->SetClock([now] { return *now += std::chrono::seconds(1); });
    QObject::connect(ProcForm->findChild<QProgressBar *>("prbProc"), &QProgressBar::valueChanged,
                     [&bar](int aValue) { bar.push_back(aValue); });
  });
  creator.SetOnProcChange(shown);
  EXPECT_EQ(creator.ErrorCode(), 0);
  EXPECT_GT(p.Root->Objects()->SectionsLongitudinal()->CountObjects(), 10);
  EXPECT_EQ(ProcForm, nullptr);
  ASSERT_TRUE(creatorReported);
  const std::string all = ::testing::PrintToString(bar);
  EXPECT_EQ(std::adjacent_find(bar.begin(), bar.end(), std::greater<>()), bar.end()) << all;
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.back(), 100) << all;
  // The visit was heard, within the raster's share.
  EXPECT_GE(beforeCreator, 3u) << all;
  for (size_t i = 0; i < beforeCreator; ++i)
    EXPECT_LE(bar[i], TQsSectionsCreator::kBarCleaning) << all;
  EXPECT_TRUE(p.Errors.empty());
}

// A run whose end text waits for OK (points sparser than the step, and a
// point that stands apart from them; then a run the user cancels): while it
// waits, the view behind it shows the scan, its status counts the scan's
// points, and the sections the run made are drawn; nothing changes when OK
// closes the window.
TEST(PointsPage, TheEndTextOfCreateSectionsStandsOverTheDrawnScan) {
  TPage p;
  std::vector<TPointIn> pts = Ground(20, 1.4);
  const int64_t points = int64_t(pts.size()) + 1;
  pts.push_back(TPointIn{310, 10, 1, 25000});
  p.OpenScan("sparse", pts);
  p.Refresh();
  TQsViewer *view = p.Root->ViewerKeeper()->ActiveViewer();
  ASSERT_NE(view, nullptr);
  auto lit = [](const QImage &aImage) {
    int64_t n = 0;
    for (int y = 0; y < aImage.height(); ++y)
      for (int x = 0; x < aImage.width(); ++x)
        n += (aImage.pixel(x, y) & 0xFFFFFFu) != 0;
    return n;
  };
  const QString status = p.Frame->stsbrPanels[2]->text();
  const int64_t litBefore = lit(p.Grab());
  ASSERT_GT(litBefore, 0);
  ASSERT_TRUE(status.contains(QString::number(points))) << status.toStdString();

  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "ended");
    QString endText, statusWhileWaiting;
    int64_t litWhileWaiting = -1;
    bool drawnWhileWaiting = false;
    TQsSectionsCreator &creator = p.Root->Tools()->SectionsCreator();
    const TProcChangeEvent shown = creator.OnProcChange();
    if (cancel)
      creator.SetOnProcChange([&](int32_t aPos) {
        Fire(shown, aPos);
        if (ProcForm && ProcForm->GetButton(TProcButton::pbtnCancel)->isEnabled())
          cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
      });
    const int32_t before = p.Root->Objects()->SectionsLongitudinal()->CountObjects();
    // Seen when a drawing ends while the window waits for OK, and OK
    // pressed then; a window that waits without drawing is answered after
    // 400 polls and fails below.
    TQsViewerKeeper &keeper = *p.Root->ViewerKeeper();
    const TEvent drawEnded = keeper.OnDrawEnd();
    bool answered = false;
    auto waiting = [] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      return ok && ok->isEnabled() ? ok : nullptr;
    };
    auto answer = [&](bool aDrawn) {
      answered = true;
      endText = ProcForm->findChild<QLabel *>("lblProcName")->text();
      drawnWhileWaiting = aDrawn;
      statusWhileWaiting = p.Frame->stsbrPanels[2]->text();
      litWhileWaiting = lit(p.Grab());
      // Pressed from the event loop, not from inside the drawing's end.
      QTimer::singleShot(0, [waiting] {
        if (QPushButton *ok = waiting())
          cvxtest::ClickThroughWindow(ok);
      });
    };
    keeper.SetOnDrawEnd([&] {
      Fire(drawEnded);
      if (!answered && waiting())
        answer(true);
    });
    CreateSectionsAtOneMetre(p, [&] {
      auto *wait = new QTimer;
      auto tries = std::make_shared<int>(0);
      QObject::connect(wait, &QTimer::timeout, [&, wait, tries] {
        // Only the polls while it waits and nothing draws count.
        if (!answered && (!waiting() || view->Drawing() || ++*tries < 400))
          return;
        wait->stop();
        wait->deleteLater();
        if (!answered)
          answer(false);
      });
      wait->start(5);
    });
    keeper.SetOnDrawEnd(drawEnded);
    creator.SetOnProcChange(shown);
    EXPECT_EQ(ProcForm, nullptr);
    if (cancel) {
      EXPECT_EQ(creator.ErrorCode(), kErrSectionsStopped);
      EXPECT_EQ(endText, "Canceled: the sections are as they were.");
    } else {
      EXPECT_EQ(creator.ErrorCode(), 0);
      EXPECT_TRUE(endText.startsWith("The points lie about 1.")) << endText.toStdString();
      EXPECT_TRUE(endText.contains("1 point stands apart")) << endText.toStdString();
      EXPECT_GT(p.Root->Objects()->SectionsLongitudinal()->CountObjects(), 10);
    }
    EXPECT_EQ(p.Root->Objects()->SectionsLongitudinal()->CountObjects() > 0, cancel ? before > 0 : true);
    EXPECT_TRUE(drawnWhileWaiting);
    EXPECT_EQ(statusWhileWaiting, status);
    // The scan's points, and the sections (drawn over the ground where the
    // run made them) light more of the view than the scan alone.
    EXPECT_GT(litWhileWaiting, litBefore);
    // OK only closes the window: the view shows the same.
    p.WaitIdle();
    EXPECT_EQ(p.Frame->stsbrPanels[2]->text(), status);
    EXPECT_EQ(lit(p.Grab()), litWhileWaiting);
  }
  EXPECT_TRUE(p.Errors.empty());
}

// The run reads the scans through the limit box, which it borrows and gives
// back. Neither the loan nor the giving back reaches the page while the run
// goes on: the fields keep the user's box, and the view behind the progress
// window is not drawn over again through the run's box (each drawing there
// went without progress). The view draws once the run has ended, with the
// sections, and the box is as the user left it: hidden, then shown.
TEST(PointsPage, CreateSectionsDoesNotRedrawTheViewThroughTheBoxItBorrows) {
  TPage p;
  p.OpenScan("ground", Ground(12, 0.1));
  p.Refresh();
  TQsLimitBox &box = *p.Root->Objects()->LimitBox();
  TQsViewerKeeper &keeper = *p.Root->ViewerKeeper();
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "box shown" : "box hidden");
    if (shown) {
      box.SetRange(RBox3DDbl{-1, 13, -1, 13, 0, 5});
      box.SetVisible(true);
      p.WaitIdle();
    }
    const RBox3DDbl before = box.Range();
    const QString field = p.Frame->edtXMax->text();
    // Events of the box and drawings that end while the progress window is
    // open, and drawings that end after it closed.
    int boxEventsInRun = 0, drawsInRun = 0, drawsAfter = 0;
    bool runStarted = false;
    const TEvent changed = box.OnChange(), visible = box.OnVisible(), drawEnded = keeper.OnDrawEnd();
    box.SetOnChange([&] {
      boxEventsInRun += ProcForm != nullptr;
      Fire(changed);
    });
    box.SetOnVisible([&] {
      boxEventsInRun += ProcForm != nullptr;
      Fire(visible);
    });
    keeper.SetOnDrawEnd([&] {
      if (ProcForm)
        ++drawsInRun;
      else if (runStarted)
        ++drawsAfter;
      Fire(drawEnded);
    });
    QString fieldInRun;
    TQsSectionsCreator &creator = p.Root->Tools()->SectionsCreator();
    const TProcChangeEvent reported = creator.OnProcChange();
    creator.SetOnProcChange([&](int32_t aPos) {
      runStarted = true;
      fieldInRun = p.Frame->edtXMax->text();
      Fire(reported, aPos);
    });
    CreateSectionsAtOneMetre(p, [] {}, shown ? "Region" : "Scan");
    p.WaitIdle();
    creator.SetOnProcChange(reported);
    box.SetOnChange(changed);
    box.SetOnVisible(visible);
    keeper.SetOnDrawEnd(drawEnded);
    EXPECT_EQ(creator.ErrorCode(), 0);
    EXPECT_GT(p.Root->Objects()->SectionsLongitudinal()->CountObjects(), 5);
    EXPECT_EQ(boxEventsInRun, 0);
    EXPECT_EQ(drawsInRun, 0);
    EXPECT_GE(drawsAfter, 1);
    EXPECT_EQ(fieldInRun, field);
    EXPECT_EQ(box.Visible(), shown);
    EXPECT_EQ(box.Range().X2, before.X2);
    EXPECT_EQ(p.Frame->edtXMax->text(), field);
  }
  EXPECT_TRUE(p.Errors.empty());
}

// A scan just opened, its limit box never set, in the "XY" view; then the
// same after a run of Create Sections, which borrows the box and gives it
// back. The hidden box holds the scan's extent and the fields show it, so
// "Create Frame" shows a box round the scan: the view keeps every point,
// not a flat box at 0 that leaves it black with "0 (0)".
TEST(PointsPage, CreateFrameOnABoxNeverSetShowsABoxRoundTheScansPoints) {
  for (bool afterRun : {false, true}) {
    SCOPED_TRACE(afterRun ? "after a run" : "fresh");
    TPage p;
    const std::vector<TPointIn> pts = Ground(12, 0.25);
    p.OpenScan("ground", pts);
    p.Frame->tbctrlView->setCurrentIndex(1);
    p.WaitIdle();
    TQsLimitBox &box = *p.Root->Objects()->LimitBox();
    const QString counted = QStringLiteral(" %1 (%1)").arg(QLocale(QLocale::English).toString(qlonglong(pts.size())));
    ASSERT_EQ(p.Frame->stsbrPanels[2]->text(), counted);
    // The scans' extent (a tenth of a millimetre round the points).
    const RBox3DDbl scans = p.Root->PointsCatalogs()->Range();
    ASSERT_EQ(std::make_tuple(scans.X1, scans.X2, scans.Z1, scans.Z2), std::make_tuple(-0.0001, 12.0001, 0.9999, 3.0001));
    auto same = [](const RBox3DDbl &a, const RBox3DDbl &b) {
      return std::make_tuple(a.X1, a.X2, a.Y1, a.Y2, a.Z1, a.Z2) == std::make_tuple(b.X1, b.X2, b.Y1, b.Y2, b.Z1, b.Z2);
    };
    ASSERT_FALSE(box.Visible());
    EXPECT_TRUE(same(box.Range(), scans));
    if (afterRun) {
      CreateSectionsAtOneMetre(p, [] {});
      ASSERT_EQ(p.Root->Tools()->SectionsCreator().ErrorCode(), 0);
      EXPECT_TRUE(same(box.Range(), scans));
    }
    EXPECT_EQ(p.Frame->edtXMax->text(), "12.0001");
    EXPECT_EQ(p.Frame->edtZMin->text(), "0.9999");
    cvxtest::PressOnPage(p.Frame, p.Frame->spdbtnCreateCube);
    p.WaitIdle();
    EXPECT_TRUE(box.Visible());
    EXPECT_TRUE(same(box.Range(), scans));
    EXPECT_TRUE(p.Frame->chkbxShowPointsInRangeOnly->isChecked());
    EXPECT_EQ(p.Frame->stsbrPanels[2]->text(), counted);
    EXPECT_TRUE(p.Errors.empty());
  }
}
