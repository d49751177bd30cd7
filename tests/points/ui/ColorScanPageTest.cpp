// Colouring a scan from photographs from the points page: the button, both
// dialogs answered, the progress window with its counts, Stop, and the undo
// step in the history panel.
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "../../foundation/ui/WindowClick.h"
#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "../PhotoScene.h"
#include "../PointsScene.h"
#include "PointsPage.h"
#include "PagePress.h"
#include "points/QsColorScanCreator.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "points/ui/AddImageProjectFrm.h"
#include "points/ui/MergeScanFrm.h"
#include "scans/CatalogFile.h"

using namespace pagetest;
namespace fs = std::filesystem;

namespace {

std::vector<uint32_t> Words(TQsInterface &aRoot) {
  std::vector<uint32_t> w;
  auto v = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t clr, uint32_t *,
               TQsPointCatalogFlag f) {
    if (f == TQsPointCatalogFlag::qspmfPoint)
      w.push_back(clr);
  };
  const double inf = std::numeric_limits<double>::infinity();
  aRoot.ScanPointsProcessor()->CubesSelector().SetRange(RBox3DDbl{-inf, inf, -inf, inf, -inf, inf});
  EXPECT_EQ(aRoot.ScanPointsProcessor()->Visit(
                -1, 1, {TPointProcessorOption::ppoUseSpecRange, TPointProcessorOption::ppoParsePoints}, v),
            0);
  return w;
}

// Answers the colouring dialog: adds every project of aFolder through the
// chooser, then Run.
void AnswerMergeDialog(const fs::path &aFolder, bool aShot, bool aKeepGray = true) {
  cvxtest::WhenOpen<TMergeScanForm>([aFolder, aShot, aKeepGray](TMergeScanForm *f) {
    // It opens ticked: a run deletes nothing unless asked to.
    EXPECT_TRUE(f->KeepGrayBox()->isChecked());
    f->KeepGrayBox()->setChecked(aKeepGray);
    cvxtest::WhenOpen<TAddImageProjectForm>([aFolder](TAddImageProjectForm *a) {
      a->SetFolder(aFolder);
      for (int r = 0; r < a->ProjectList()->count(); ++r)
        a->ProjectList()->item(r)->setSelected(true);
      cvxtest::ClickThroughWindow(a->AddButton());
    });
    cvxtest::ClickThroughWindow(f->AddButton());
    EXPECT_EQ(f->Grid()->rowCount(), 2);
    if (aShot)
      cvxtest::SaveScreenshot(f, "merge_scan_form_page.png");
    cvxtest::ClickThroughWindow(f->RunButton());
  });
}

} // namespace

TEST(ColorScanPage, ColoursTheScanAsOneUndoStepAndStopLeavesItAsItWas) {
  TPage p;
  // Over 100,000 points, so the visits look at the progress window's
  // buttons while they run.
  p.OpenScan("wall", scanphoto::ScanScene(0.3, 0.2, 1.6, -45, 45, -35, 25, 0.2, 0.003));
  scanphoto::TCamera a, b;
  a.X = -1.0, a.Y = 2.0, a.Z = 1.5, a.Alpha = 10;
  b.X = 2.5, b.Y = 4.0, b.Z = 2.0, b.Alpha = -15, b.Omega = -8, b.Focus = 650;
  scanphoto::WriteImageProject(p.Dir / "photos" / "left", a);
  scanphoto::WriteImageProject(p.Dir / "photos" / "right", b);
  p.Refresh();
  ASSERT_TRUE(p.Frame->btnColorScan->isEnabled());
  EXPECT_EQ(p.Frame->btnColorScan->text(), "Colour from Photos");
  const std::vector<uint32_t> before = Words(*p.Root);
  ASSERT_GT(before.size(), 100000u);

  // Stop: pressed once the run has begun; every point stays as it was.
  TQsColorScanCreator &creator = p.Root->Tools()->ColorScanCreator();
  AnswerMergeDialog(p.Dir / "photos", false);
  {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
      if (!ProcForm || !cvxtest::BoxText(ProcForm).contains("Reading files..."))
        return;
      timer->stop();
      timer->deleteLater();
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
      AnswerProgressOk();
    });
    timer->start(2);
  }
  cvxtest::PressOnPage(p.Frame, p.Frame->btnColorScan);
  p.WaitIdle();
  EXPECT_EQ(creator.ErrorCode(), kErrStopped);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(Words(*p.Root), before);
  const int historyBefore = p.Frame->lstbxHistory->count();

  // A whole run: the progress window tells what was coloured and what not.
  creator.ImageList().clear();
  AnswerMergeDialog(p.Dir / "photos", true);
  QString info;
  {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &info] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (!ok || !ok->isEnabled())
        return;
      timer->stop();
      timer->deleteLater();
      info = ProcForm->Info()->toPlainText();
      cvxtest::SaveScreenshot(ProcForm, "merge_scan_progress.png");
      cvxtest::ClickThroughWindow(ok);
    });
    timer->start(5);
  }
  cvxtest::PressOnPage(p.Frame, p.Frame->btnColorScan);
  p.WaitIdle();
  EXPECT_EQ(creator.ErrorCode(), 0);
  EXPECT_EQ(creator.PhotoCount(), 2);
  EXPECT_TRUE(info.contains(QStringLiteral("Coloured points: %1").arg(creator.Coloured()))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Points no photograph sees (left as they were): %1").arg(creator.Unseen())))
      << info.toStdString();
  const std::vector<uint32_t> after = Words(*p.Root);
  ASSERT_EQ(after.size(), before.size());
  int64_t coloured = 0;
  for (uint32_t w : after)
    coloured += (w & kClrKindMask) == kClrKindColor;
  EXPECT_EQ(coloured, creator.Coloured());
  EXPECT_GT(coloured, 20000);
  ASSERT_EQ(p.Frame->lstbxHistory->count(), historyBefore + 1);
  p.Frame->pgctrlControl->setCurrentIndex(1);
  cvxtest::SaveScreenshot(p.Window.get(), "points_page_coloured.png");

  // Undo from the history panel gives every word back.
  p.Frame->lstbxHistory->setCurrentRow(p.Frame->lstbxHistory->count() - 1);
  cvxtest::PressOnPage(p.Frame, p.Frame->btnApplyAction);
  p.WaitIdle();
  EXPECT_EQ(Words(*p.Root), before);

  // "Keep Grayscale Points" unticked: the points no photograph sees are
  // deleted in the same undo step, and the window counts them.
  creator.ImageList().clear();
  AnswerMergeDialog(p.Dir / "photos", false, false);
  info.clear();
  {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &info] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (!ok || !ok->isEnabled())
        return;
      timer->stop();
      timer->deleteLater();
      info = ProcForm->Info()->toPlainText();
      cvxtest::ClickThroughWindow(ok);
    });
    timer->start(5);
  }
  const int historyBeforeDelete = p.Frame->lstbxHistory->count();
  cvxtest::PressOnPage(p.Frame, p.Frame->btnColorScan);
  p.WaitIdle();
  EXPECT_EQ(creator.ErrorCode(), 0);
  EXPECT_GT(creator.Deleted(), 1000);
  EXPECT_EQ(creator.Deleted(), creator.Unseen());
  EXPECT_TRUE(info.contains(QStringLiteral("Points no photograph sees (deleted): %1").arg(creator.Deleted())))
      << info.toStdString();
  const std::vector<uint32_t> pruned = Words(*p.Root);
  int64_t gone = int64_t(before.size()) - int64_t(pruned.size());
  for (uint32_t w : pruned)
    gone += (w & kClrKindMask) == kClrDeleted;
  EXPECT_EQ(gone, creator.Deleted());
  ASSERT_EQ(p.Frame->lstbxHistory->count(), historyBeforeDelete + 1);
  p.Frame->lstbxHistory->setCurrentRow(p.Frame->lstbxHistory->count() - 1);
  cvxtest::PressOnPage(p.Frame, p.Frame->btnApplyAction);
  p.WaitIdle();
  EXPECT_EQ(Words(*p.Root), before);
}

// A project never oriented (as a new project is written: all six exterior
// elements 0) stops the run with the reason and the project named; the
// progress window closes without calling the run completed, and every point
// stays as it was.
TEST(ColorScanPage, AProjectNeverOrientedIsRefusedNamingIt) {
  TPage p;
  p.OpenScan("wall", scanphoto::ScanScene(0.3, 0.2, 1.6, -45, 45, -35, 25, 0.4, 0.003));
  scanphoto::TCamera placed, fresh;
  placed.X = -1.0, placed.Y = 2.0, placed.Z = 1.5, placed.Alpha = 10;
  scanphoto::WriteImageProject(p.Dir / "photos" / "placed", placed);
  scanphoto::WriteImageProject(p.Dir / "photos" / "fresh", fresh);
  p.Refresh();
  const std::vector<uint32_t> before = Words(*p.Root);
  const int historyBefore = p.Frame->lstbxHistory->count();
  TQsColorScanCreator &creator = p.Root->Tools()->ColorScanCreator();
  creator.ImageList().clear();
  AnswerMergeDialog(p.Dir / "photos", false);
  cvxtest::PressOnPage(p.Frame, p.Frame->btnColorScan);
  p.WaitIdle();
  EXPECT_EQ(creator.ErrorCode(), kErrPhotoNotOriented);
  ASSERT_EQ(p.Errors, std::vector<int32_t>{kErrPhotoNotOriented});
  // The page records its errors; shown, the box names the project.
  QString text;
  cvxtest::AnswerBox(&text);
  p.Frame->ShowModuleError(p.Errors.front());
  EXPECT_TRUE(text.contains("Image project is not oriented!")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString((p.Dir / "photos" / "fresh").string()))) << text.toStdString();
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(Words(*p.Root), before);
  EXPECT_EQ(p.Frame->lstbxHistory->count(), historyBefore);
}
