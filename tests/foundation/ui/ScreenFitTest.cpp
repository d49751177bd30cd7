// Message boxes and the progress window stay on the screen with their whole
// text: a message wider than the screen wraps at its words, and a step text
// longer than the designed window widens it. On a screen scaled by 2 (half
// the units) the same texts must fit; the scale of a Qt application is fixed
// when it is made, so the scaled case runs only as the one test of its
// process (as ctest runs each case).
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"

#include "UiTestApp.h"
#include "WindowClick.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

void Settle() {
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
}

QRect OnScreen(QWidget *aWidget) { return QRect(aWidget->mapToGlobal(QPoint(0, 0)), aWidget->size()); }

int WidestWord(const QLabel *aLabel) {
  int widest = 0;
  for (const QString &word : aLabel->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
    widest = std::max(widest, aLabel->fontMetrics().horizontalAdvance(word));
  return widest;
}

// Each box shows its whole message and all its buttons on the screen.
void BoxesFit(const QStringList &aMessages, const QString &aShot) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  int n = 0;
  for (const QString &message : aMessages) {
    SCOPED_TRACE(message.left(40).toStdString());
    bool checked = false;
    std::unique_ptr<TCustomDlgForm> box = CreateDlg(message, dkInformation, 1u << 2, QString(), checked);
    box->show();
    Settle();
    EXPECT_TRUE(screen.contains(box->geometry())) << box->width() << " x " << box->height() << " on a screen of "
                                                  << screen.width() << " x " << screen.height();
    auto *label = box->findChild<QLabel *>("Message");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), message);
    // Every line of the message is within the label, and the label within
    // the box, or within the area it scrolls in when it outgrows the screen.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()) - 1);
    EXPECT_GE(label->width(), WidestWord(label));
    auto *scroll = box->findChild<QScrollArea *>("MessageScroll");
    QWidget *view = scroll ? static_cast<QWidget *>(scroll) : label;
    EXPECT_TRUE(box->rect().contains(QRect(view->pos(), view->size())));
    QPushButton *ok = box->GetButton(0);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(screen.contains(OnScreen(ok)));
    cvxtest::SaveScreenshot(box.get(), aShot + QStringLiteral("_box%1.png").arg(++n));
    // OK is where the user can press it.
    if (screen.contains(OnScreen(ok))) {
      cvxtest::ClickThroughWindow(ok);
      Settle();
      EXPECT_FALSE(box->isVisible());
      EXPECT_EQ(box->result(), mrOk);
    }
  }
}

// The progress window shows each step text whole and stays on the screen.
void StepTextsFit(const QStringList &aSteps, const QString &aShot) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto owner = std::make_unique<QWidget>();
  owner->show();
  ShowStoppableProcForm(owner.get(), [] {}, [](bool) {});
  ASSERT_NE(ProcForm, nullptr);
  int n = 0;
  for (const QString &step : aSteps) {
    SCOPED_TRACE(step.toStdString());
    ProcForm->SetProcName(step);
    Settle();
    auto *label = ProcForm->findChild<QLabel *>("lblProcName");
    EXPECT_EQ(label->text(), step);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(step));
    EXPECT_LE(label->x() + label->width(), ProcForm->ClientWidth());
    EXPECT_TRUE(screen.contains(ProcForm->geometry()));
    cvxtest::SaveScreenshot(ProcForm, aShot + QStringLiteral("_progress%1.png").arg(++n));
  }
  // The end of the work: the window keeps its width, OK is on the screen.
  ProcForm->SetWaitStatus(false);
  Settle();
  EXPECT_TRUE(screen.contains(OnScreen(ProcForm->GetButton(TProcButton::pbtnOk))));
  CloseProcForm(owner.get());
}

const QStringList kSteps = {
    "Points export...",
    "Done! 1,234,567 of 10,482,331 points removed.",
    "12 targets found in 3 of 4 scans, 1,234 candidates rejected",
};

// A line of the conversion report as the user gets it.
const QString kReport = "The raster of 3,221 x 2,420 cells (10 mm over the limit box of 32.2 x 24.2 m) will write "
                        "2.5 GB to the disk of the temporary folder; 48.0 GB is free.";

// What "Add folder" says about a folder of 120 files it could not add, each
// named with its folder: taller than any screen, and each name one word wider
// than the box may grow.
QString RefusedFiles() {
  QString text = "120 of 121 files were not added:";
  for (int i = 1; i <= 120; ++i)
    text += QStringLiteral("\n/survey/mill/north_facade_photographs_taken_with_the_long_lens_from_the_river_bank_"
                           "%1.jpg: not a regular file")
                .arg(i, 3, 10, QLatin1Char('0'));
  return text;
}

} // namespace

TEST(ScreenFit, LongMessagesWrapAndStepTextsWidenTheWindow) {
  cvxtest::UiApp();
  QString longer;
  for (int i = 0; i < 3; ++i)
    longer += kReport + " ";
  BoxesFit({kReport, longer.trimmed(), "Delete points?", RefusedFiles()}, "screen_fit_scale1");
  StepTextsFit(kSteps, "screen_fit_scale1");
}

TEST(ScreenFit, BoxesAndProgressFitAScreenScaledByTwo) {
  if (!QCoreApplication::instance() && testing::UnitTest::GetInstance()->test_to_run_count() == 1)
    qputenv("QT_SCALE_FACTOR", "2");
  cvxtest::UiApp();
  if (qApp->devicePixelRatio() != 2.0)
    GTEST_SKIP() << "the application was made before this test: it needs a process of its own";
  BoxesFit({kReport, "Delete points?", RefusedFiles()}, "screen_fit_scale2");
  StepTextsFit(kSteps, "screen_fit_scale2");
}
