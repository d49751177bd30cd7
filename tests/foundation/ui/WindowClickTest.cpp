// A window test that cannot press what it means to, or waits for a window
// that never comes, ends with its failure at once: the modal windows open
// then are closed, so their loops return instead of waiting for the run's
// time limit.
#include "WindowClick.h"

#include <QCloseEvent>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "../../scans/ui/UiBoxes.h"
#include "UiTestApp.h"
#include "foundation/ui/vrxDialogs.h"

namespace {

constexpr uint16_t kOkButton = 4; // the message box's OK alone

// A dialog whose OK shows an error box and keeps the dialog open, as a
// command dialog refusing what was typed does.
class TRefusingDialog : public QDialog {
public:
  TRefusingDialog() {
    setWindowTitle("Refusing");
    auto *layout = new QVBoxLayout(this);
    Ok = new QPushButton("OK", this);
    Hidden = new QPushButton("Hidden", this);
    for (QPushButton *b : {Ok, Hidden})
      layout->addWidget(b);
    Hidden->hide();
    connect(Ok, &QPushButton::clicked, this, [] { ShowDlg("Too big value!", dkError, kOkButton); });
  }
  QPushButton *Ok, *Hidden;
};

// One that refuses its close box, as the progress window does.
class TStubbornDialog : public TRefusingDialog {
protected:
  void closeEvent(QCloseEvent *aEvent) override { aEvent->ignore(); }
};

// Runs aDialog modally; a press that is not made would leave it waiting,
// so a minute later a guard closes it and notes that it had to.
int ExecGuarded(QDialog &aDialog, bool &aGuardClosed) {
  aGuardClosed = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    aGuardClosed = true;
    while (QWidget *w = QApplication::activeModalWidget())
      w->hide();
  });
  guard.start(60000);
  return aDialog.exec();
}

class WindowClick : public ::testing::Test {
protected:
  void SetUp() override { cvxtest::UiApp(); }
};

// A press of a button that is missing or hidden fails the test naming the
// button and closes the modal windows, the dialog's and a box
// open over it (whose answer named a button the box lacks), a dialog that
// refuses its close box among them: each modal loop returns at once.
TEST_F(WindowClick, AFailedPressClosesTheModalWindows) {
  const struct {
    const char *Name;
    bool Stubborn;
    std::function<void(TRefusingDialog &)> Press;
    const char *Failure;
  } cases[] = {
      {"missing", false, [](TRefusingDialog &) { cvxtest::ClickThroughWindow(nullptr); }, "no widget to press"},
      {"hidden", false, [](TRefusingDialog &d) { cvxtest::ClickThroughWindow(d.Hidden); },
       "the widget to press \"Hidden\" (QPushButton) is not on the screen"},
      {"hidden, the dialog refusing its close box", true,
       [](TRefusingDialog &d) { cvxtest::ClickThroughWindow(d.Hidden); }, "is not on the screen"},
      // The box over the dialog has OK alone; the answer meant its second button.
      {"a box's missing button", false,
       [](TRefusingDialog &d) {
         cvxtest::AnswerBox(nullptr, 1);
         cvxtest::ClickThroughWindow(d.Ok);
       },
       "no widget to press; closing the modal windows, the top one \"Error\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TRefusingDialog> d(c.Stubborn ? new TStubbornDialog : new TRefusingDialog);
    bool guardClosed = false, pressed = true;
    int result = -1;
    cvxtest::WhenOpen<QDialog>([&](QDialog *) { c.Press(*d); });
    EXPECT_NONFATAL_FAILURE(result = ExecGuarded(*d, guardClosed), c.Failure);
    EXPECT_FALSE(guardClosed);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(d->isVisible());
    // The helper says so to a caller that goes on.
    EXPECT_NONFATAL_FAILURE(pressed = cvxtest::ClickThroughWindow(d->Ok), "is not on the screen");
    EXPECT_FALSE(pressed);
    cvxtest::DropPendingAnswers();
  }
}

// A wait for a window that never opens ends with the test's failure and
// closes the modal window that was open instead; so does a wait for the
// progress window's OK with no progress window.
TEST_F(WindowClick, AWaitThatRunsOutClosesTheModalWindows) {
  TRefusingDialog d;
  bool guardClosed = false;
  int result = -1;
  cvxtest::WhenOpen<TCustomDlgForm>([](TCustomDlgForm *f) { cvxtest::ClickThroughWindow(f->GetButton(0)); },
                                    nullptr, 20);
  EXPECT_NONFATAL_FAILURE(result = ExecGuarded(d, guardClosed),
                          "no TCustomDlgForm window opened; closing the modal windows, the top one \"Refusing\"");
  EXPECT_FALSE(guardClosed);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// After a failed press, a modal window that opens later in the test with no
// answer set for it is closed too, while one that an answer waits for gets
// its answer.
TEST_F(WindowClick, AfterAFailedPressLaterUnansweredWindowsAreClosed) {
  TRefusingDialog first;
  first.show();
  bool pressed = true;
  EXPECT_NONFATAL_FAILURE(pressed = cvxtest::ClickThroughWindow(first.Hidden), "is not on the screen");
  EXPECT_FALSE(pressed);

  TRefusingDialog later;
  bool guardClosed = false;
  int result = -1;
  EXPECT_NONFATAL_FAILURE(result = ExecGuarded(later, guardClosed),
                          "closed \"Refusing\" (QDialog), which no answer waited for after a failed press");
  EXPECT_FALSE(guardClosed);
  EXPECT_EQ(result, QDialog::Rejected);

  QString text;
  cvxtest::AnswerBox(&text, 0);
  EXPECT_EQ(ShowDlg("Done!", dkInformation, kOkButton), mrOk);
  EXPECT_EQ(text, "Done!");
}

} // namespace
