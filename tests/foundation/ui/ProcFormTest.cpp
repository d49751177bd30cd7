#include "foundation/ui/ProcFrm.h"

#include "UiTestApp.h"
#include "WindowClick.h"
#include "platform/MessagePump.h"
#include "support/TestSupport.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QEvent>
#include <QTimer>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

using B = TProcButton;

namespace {

// A frame's main window with the usual progress window open over it: buttons
// OK, Cancel and Advanced ("Pause"), OK disabled, Cancel default, one bar.
// The callback records presses and does what the frames do with Advanced.
class ProcWindow : public ::testing::Test {
protected:
  void SetUp() override {
    cvxtest::UiApp();
    FOwner = std::make_unique<QWidget>();
    FOwner->setWindowTitle("Scans");
    FOwner->show();
  }
  void TearDown() override { CloseProcForm(FOwner.get()); }

  void Open(int aProcCount, TProcButtons aDisable = {B::pbtnOk}) {
    ShowProcForm(
        FOwner.get(), aProcCount, {B::pbtnOk, B::pbtnCancel, B::pbtnAdvanced},
        [this](B aButton) {
          FPressed.push_back(aButton);
          if (aButton == B::pbtnAdvanced) {
            FPaused = !FPaused;
            ProcForm->SetAdvBtnCaption(FPaused ? "Continue" : "Pause");
          }
        },
        aDisable, B::pbtnCancel, "Pause", false);
    ASSERT_NE(ProcForm, nullptr);
  }
  template <typename T> T *Child(const char *aName) { return ProcForm->findChild<T *>(aName); }
  QString Text(const char *aLabel) { return Child<QLabel>(aLabel)->text(); }
  // The window's pacing runs on a clock the test moves by hand.
  void HandClock() {
    ProcForm->SetClock([this] { return FNow; });
  }

  std::unique_ptr<QWidget> FOwner; // made once the application exists
  std::chrono::steady_clock::time_point FNow = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<B> FPressed;
  bool FPaused = false;
};

} // namespace

TEST_F(ProcWindow, OpensOverDisabledOwnerAndClosesBack) {
  Open(1);
  EXPECT_TRUE(ProcForm->isVisible());
  EXPECT_FALSE(FOwner->isEnabled());
  EXPECT_EQ(ProcForm->windowTitle(), "Scans");

  QPushButton *ok = ProcForm->GetButton(B::pbtnOk);
  QPushButton *cancel = ProcForm->GetButton(B::pbtnCancel);
  QPushButton *adv = ProcForm->GetButton(B::pbtnAdvanced);
  EXPECT_EQ(ProcForm->GetButton(B::pbtnMinimize), nullptr);
  EXPECT_TRUE(ok->isVisible() && !ok->isEnabled());
  EXPECT_TRUE(cancel->isEnabled() && cancel->isDefault());
  EXPECT_TRUE(adv->isEnabled() && !adv->isDefault());
  EXPECT_EQ(adv->text(), "Pause");

  // Designed captions; "ОК" is Cyrillic O and Cyrillic K (D0 9E D0 9A).
  EXPECT_EQ(ok->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A"));
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_EQ(Text("lblProc"), "Operation:");
  EXPECT_EQ(Text("lblDone"), "Processing:");
  EXPECT_EQ(Text("lblDoubleDone"), "Total:");
  EXPECT_EQ(Text("lblInfo"), "Information:");
  EXPECT_EQ(Text("lblPercents"), "0%");
  EXPECT_EQ(Text("lblProcName"), "");

  CloseProcForm(FOwner.get());
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(FOwner->isEnabled());
}

// The window the progress window greys keeps it on top: the window system
// is told it belongs above that window (WM_TRANSIENT_FOR), so a click on the
// greyed window cannot raise it over the only buttons that take presses.
// The progress window is no child of it, which would grey its buttons too.
TEST_F(ProcWindow, StaysAboveTheWindowItGreys) {
  Open(1);
  ASSERT_TRUE(ProcForm->isVisible());
  QApplication::processEvents();
  auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t *c = x11->connection();
  const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, xcb_window_t(ProcForm->winId()),
                                                            XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
  xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
  ASSERT_NE(reply, nullptr);
  const bool held = xcb_get_property_value_length(reply) == 4;
  const xcb_window_t above = held ? *static_cast<xcb_window_t *>(xcb_get_property_value(reply)) : 0;
  std::free(reply);
  EXPECT_EQ(above, xcb_window_t(FOwner->winId()));
  EXPECT_FALSE(FOwner->isEnabled());
  EXPECT_EQ(ProcForm->parentWidget(), nullptr);
  EXPECT_TRUE(ProcForm->GetButton(B::pbtnCancel)->isEnabled());
}

// A command queued while another opens the window (a second click, a
// timer) runs only once the window is whole, and may open and close its own.
TEST_F(ProcWindow, ACommandQueuedWhileTheWindowOpensFindsItWhole) {
  int queuedRan = 0;
  QTimer::singleShot(0, FOwner.get(), [&] {
    ++queuedRan;
    ShowStoppableProcForm(nullptr, [] {}, [](bool) {});
    CloseProcForm(nullptr);
  });
  Open(1);
  EXPECT_EQ(queuedRan, 0);
  EXPECT_TRUE(ProcForm->isVisible());
  for (int i = 0; i < 5 && queuedRan == 0; ++i)
    platform::ProcessMessages();
  EXPECT_EQ(queuedRan, 1);
  EXPECT_EQ(ProcForm, nullptr);
}

TEST_F(ProcWindow, LayoutForOneOrTwoBarsAndInfo) {
  struct Case {
    int Count;
    int ClientHeight, BevelTop, ButtonTop, InfoTop;
    bool TotalRow;
  };
  // base 52 or 68: bevel at base, buttons base + 10, memo base + 60,
  // client height base + 33.
  for (const Case &c : {Case{1, 85, 52, 62, 112, false}, Case{2, 101, 68, 78, 128, true}}) {
    SCOPED_TRACE(c.Count);
    Open(c.Count);
    EXPECT_EQ(ProcForm->ClientHeight(), c.ClientHeight);
    EXPECT_EQ(ProcForm->ClientWidth(), 329);
    EXPECT_EQ(ProcForm->size(), QSize(337, c.ClientHeight + 8)); // 4-pixel border
    EXPECT_EQ(Child<QWidget>("Bevel1")->y(), c.BevelTop);
    for (B b : {B::pbtnOk, B::pbtnCancel, B::pbtnAdvanced})
      EXPECT_EQ(ProcForm->GetButton(b)->y(), c.ButtonTop);
    EXPECT_EQ(Child<QWidget>("memInfo")->y(), c.InfoTop);
    EXPECT_EQ(Child<QWidget>("prbDoubleProc")->isVisible(), c.TotalRow);
    EXPECT_EQ(Child<QWidget>("lblDoublePercents")->isVisible(), c.TotalRow);

    // Each ShowInfo grows the window by 118; HideInfo takes it back.
    ProcForm->ShowInfo();
    ProcForm->ShowInfo();
    EXPECT_EQ(ProcForm->ClientHeight(), c.ClientHeight + 236);
    EXPECT_TRUE(ProcForm->Info()->isEnabled());
    ProcForm->HideInfo();
    ProcForm->HideInfo();
    EXPECT_EQ(ProcForm->ClientHeight(), c.ClientHeight);
    EXPECT_FALSE(ProcForm->Info()->isEnabled());
    CloseProcForm(FOwner.get());
  }
}

TEST_F(ProcWindow, PressesGoToTheCallback) {
  Open(1);
  QPushButton *adv = ProcForm->GetButton(B::pbtnAdvanced);
  cvxtest::ClickThroughWindow(adv);
  EXPECT_EQ(adv->text(), "Continue");
  cvxtest::ClickThroughWindow(adv);
  EXPECT_EQ(adv->text(), "Pause");
  EXPECT_FALSE(ProcForm->ProcCancel());

  cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnCancel));
  EXPECT_TRUE(ProcForm->ProcCancel());
  EXPECT_EQ(FPressed, (std::vector<B>{B::pbtnAdvanced, B::pbtnAdvanced, B::pbtnCancel}));

  // The close box is a Cancel and leaves the window open.
  FPressed.clear();
  ProcForm->SetProcCancel(false);
  ProcForm->close();
  EXPECT_TRUE(ProcForm->isVisible());
  EXPECT_TRUE(ProcForm->ProcCancel());
  EXPECT_EQ(FPressed, std::vector<B>{B::pbtnCancel});

  // Minimising is handed to the frame; the window does not minimise itself.
  FPressed.clear();
  ProcForm->setWindowState(Qt::WindowMinimized);
  EXPECT_EQ(FPressed, std::vector<B>{B::pbtnMinimize});
  EXPECT_FALSE(ProcForm->isMinimized());
}

TEST_F(ProcWindow, UpdatesServePressesDuringTheWork) {
  Open(2);
  HandClock();
  // A press waiting in the queue is handled inside the next progress update.
  QTimer::singleShot(0, ProcForm->GetButton(B::pbtnCancel), &QPushButton::click);
  ProcForm->SetProcName("Reading points");
  ProcForm->SetProcPos(42);
  EXPECT_TRUE(ProcForm->ProcCancel());
  EXPECT_EQ(FPressed, std::vector<B>{B::pbtnCancel});
  EXPECT_EQ(Text("lblProcName"), "Reading points");
  EXPECT_EQ(Child<QProgressBar>("prbProc")->value(), 42);
  EXPECT_EQ(Text("lblPercents"), "42%");

  // The total is given 0..255; the bar and its label stay within 0..100.
  const std::pair<int, int> totals[] = {{255, 100}, {-3, 0}, {100, 100}, {37, 37}};
  for (const auto &[given, shown] : totals) {
    FNow += 40ms;
    ProcForm->SetDoubleProcPos(given);
    EXPECT_EQ(Child<QProgressBar>("prbDoubleProc")->value(), shown) << given;
    EXPECT_EQ(Text("lblDoublePercents"), QString::number(shown) + "%") << given;
  }
  FNow += 40ms;
  ProcForm->SetProcPos(20);
  cvxtest::SaveScreenshot(ProcForm, "progress_window.png");

  // Work posted from another thread runs on this one when messages are pumped.
  std::thread::id ranOn;
  std::thread worker([&] { platform::PostToMainThread([&] { ranOn = std::this_thread::get_id(); }); });
  worker.join();
  platform::ProcessMessages();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

namespace {

// Counts what the progress window costs the work: message pumps (through
// the platform's hook), changes of the bar's value and paints of the bar.
// Restores Qt's pump at the end.
struct CostMeter : QObject {
  int Pumps = 0;
  int Changes = 0;
  int Paints = 0;
  std::vector<int> Shown;
  QProgressBar *Bar;
  explicit CostMeter(QProgressBar *aBar) : Bar(aBar) {
    platform::SetProcessMessagesHook([this] { ++Pumps; });
    connect(aBar, &QProgressBar::valueChanged, this, [this](int aValue) {
      ++Changes;
      Shown.push_back(aValue);
    });
    aBar->installEventFilter(this);
  }
  ~CostMeter() override {
    Bar->removeEventFilter(this);
    InstallQtMessagePump();
  }
  bool eventFilter(QObject *, QEvent *aEvent) override {
    if (aEvent->type() == QEvent::Paint)
      ++Paints;
    return false;
  }
};

} // namespace

// A catalog of 177,000 cubes reports once per cube, mostly at the
// percentage already shown: the window repaints only when the shown value
// changes and at most every 40 ms, and handles messages at most every 40 ms.
TEST_F(ProcWindow, ManyProgressEventsRepaintOnlyWhenTheShownValueChanges) {
  constexpr int kEvents = 177000;
  Open(1);
  HandClock();
  ProcForm->SetProcPos(0);
  QProgressBar *bar = Child<QProgressBar>("prbProc");
  {
    CostMeter m(bar);
    // The clock stands: the same value again and again costs nothing.
    for (int i = 0; i < 1000; ++i)
      ProcForm->SetProcPos(0);
    EXPECT_EQ(m.Pumps, 0);
    EXPECT_EQ(m.Changes, 0);
    EXPECT_EQ(m.Paints, 0);

    // 177,000 events over 17.7 s of work, the percentage rising slowly:
    // at most one repaint per percent (101 values) and one pump per 40 ms.
    for (int i = 0; i < kEvents; ++i) {
      FNow += 100us;
      ProcForm->SetProcPos(int(int64_t(i + 1) * 100 / kEvents));
    }
    EXPECT_LE(m.Changes, 100);
    EXPECT_GE(m.Changes, 50);
    EXPECT_LE(m.Pumps, 17700 / 40 + 1);
    // Nothing here handles events, so every paint is a forced repaint: one
    // per change (and one the window may still owe from before the meter).
    EXPECT_LE(m.Paints, m.Changes + 1);
    for (size_t k = 1; k < m.Shown.size(); ++k)
      EXPECT_GT(m.Shown[k], m.Shown[k - 1]);
    EXPECT_EQ(Text("lblPercents"), QString::number(bar->value()) + "%");
  }
  // A value held back shows when its time is up, with no further event.
  FNow += 40ms;
  ProcForm->SetProcPos(37);
  FNow += 1ms;
  ProcForm->SetProcPos(38);
  EXPECT_EQ(bar->value(), 37);
  while (bar->value() != 38)
    HandleMessage();
  EXPECT_EQ(Text("lblPercents"), "38%");
  // The end of the work shows full bars, whatever was still held back.
  FNow += 1ms;
  ProcForm->SetProcPos(39);
  ProcForm->SetWaitStatus(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 100);
  EXPECT_EQ(Text("lblPercents"), "100%");
}

// A worker paused from the progress window waits in the event loop: Continue
// and Cancel, pressed in the window, end the wait, and over the pause the
// thread sleeps in the dispatcher. Counting the waits, not processor time,
// keeps the test independent of how busy the machine is: a spinning pause
// would wait thousands of times in 300 ms, where a sleeping one wakes once
// per event that arrives (on a loaded X server, a hundred and more).
TEST_F(ProcWindow, PausedWorkerSleepsUntilContinueOrCancel) {
  int waits = 0;
  platform::SetWaitForEventsHook([&waits](std::chrono::milliseconds aLimit) {
    ++waits;
    QtWaitForEvents(aLimit);
  });
  for (B press : {B::pbtnAdvanced, B::pbtnCancel}) {
    SCOPED_TRACE(int(press));
    bool pause = false, stop = false;
    ShowStoppableProcForm(
        FOwner.get(), [&] { stop = true; }, [&](bool aPause) { pause = aPause; });
    cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnAdvanced)); // Pause
    ASSERT_TRUE(pause);
    QPushButton *button = ProcForm->GetButton(press);
    QTimer::singleShot(300, button, [button] { cvxtest::ClickThroughWindow(button); });
    const auto wall0 = std::chrono::steady_clock::now();
    waits = 0;
    const bool stopped = WaitWhilePaused(pause, stop);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_EQ(stopped, press == B::pbtnCancel);
    EXPECT_GE(wall, 250.0);
    EXPECT_GE(waits, 1);
    EXPECT_LT(waits, 1000) << waits << " waits in " << wall << " ms";
    CloseProcForm(FOwner.get());
  }
  InstallQtMessagePump();
}

// The wait for the user at the end of a command sleeps in the event loop
// until OK, pressed in the window, ends it (or the window goes). A wait
// that pumped messages in a loop would never sleep: its pumps are counted,
// and after many of them OK is pressed so that it fails instead of hanging.
TEST_F(ProcWindow, WaitForTheAnswerSleepsUntilOkIsPressed) {
  for (bool pressOk : {true, false}) {
    SCOPED_TRACE(pressOk ? "OK pressed" : "window closed");
    Open(1);
    ProcForm->SetWaitStatus(false);
    QPushButton *ok = ProcForm->GetButton(B::pbtnOk);
    const auto answer = [&] {
      if (pressOk)
        cvxtest::ClickThroughWindow(ok);
      else
        CloseProcForm(FOwner.get());
    };
    int waits = 0, spins = 0;
    platform::SetWaitForEventsHook([&](std::chrono::milliseconds aLimit) {
      if (waits++ == 0)
        answer();
      QtWaitForEvents(aLimit);
    });
    platform::SetProcessMessagesHook([&] {
      if (waits == 0 && ++spins == 1000)
        answer();
      QCoreApplication::processEvents();
    });
    FPressed.clear();
    WaitForProcAnswer();
    InstallQtMessagePump();
    EXPECT_GE(waits, 1);
    EXPECT_LT(spins, 1000) << "the wait pumped without sleeping";
    if (pressOk) {
      EXPECT_EQ(FPressed, std::vector<B>{B::pbtnOk});
      ASSERT_NE(ProcForm, nullptr);
      EXPECT_TRUE(ProcForm->ProcDone());
    } else {
      EXPECT_EQ(ProcForm, nullptr);
    }
    CloseProcForm(FOwner.get());
  }
}

// Work done ends on full bars; cancelled work keeps them where it was
// cancelled, whatever the work (an undo of it) showed afterwards.
TEST_F(ProcWindow, EndOfWorkWaitsForOk) {
  struct Case {
    bool Cancelled;
    bool AdvEnabled;
    QString StepText;
    int Bar;
  };
  for (const Case &c : {Case{false, false, "Completed!", 100}, Case{true, true, "Canceled!", 42}}) {
    SCOPED_TRACE(c.Cancelled);
    Open(2);
    HandClock();
    FNow += 40ms;
    ProcForm->SetProcPos(42);
    ProcForm->SetDoubleProcPos(42);
    if (c.Cancelled)
      cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnCancel));
    FNow += 40ms;
    ProcForm->SetProcPos(100);
    ProcForm->SetWaitStatus(c.AdvEnabled);
    EXPECT_EQ(Child<QProgressBar>("prbDoubleProc")->value(), c.Bar);
    EXPECT_EQ(Text("lblPercents"), QString::number(c.Bar) + "%");
    EXPECT_EQ(Text("lblProcName"), c.StepText);
    // Cleared, so the wait loop below ends only on the next press.
    EXPECT_FALSE(ProcForm->ProcCancel());
    EXPECT_FALSE(ProcForm->ProcDone());
    QPushButton *ok = ProcForm->GetButton(B::pbtnOk);
    EXPECT_TRUE(ok->isEnabled() && ok->isDefault());
    EXPECT_FALSE(ProcForm->GetButton(B::pbtnCancel)->isEnabled());
    EXPECT_FALSE(ProcForm->GetButton(B::pbtnCancel)->isDefault());
    EXPECT_EQ(ProcForm->GetButton(B::pbtnAdvanced)->isEnabled(), c.AdvEnabled);
    EXPECT_EQ(Child<QProgressBar>("prbProc")->value(), c.Bar);

    // The caller's loop: one message at a time until OK.
    QTimer::singleShot(0, ok, &QPushButton::click);
    while (!ProcForm->ProcDone() && !ProcForm->ProcCancel())
      HandleMessage();
    EXPECT_TRUE(ProcForm->ProcDone());
    CloseProcForm(FOwner.get());
    EXPECT_TRUE(FOwner->isEnabled());
  }
}

TEST_F(ProcWindow, NothingPressableWhenDisabledOrUncancellable) {
  Open(1, {B::pbtnOk, B::pbtnCancel});
  EXPECT_FALSE(ProcForm->GetButton(B::pbtnCancel)->isEnabled());
  EXPECT_TRUE(ProcForm->GetButton(B::pbtnCancel)->isVisible());
  EXPECT_TRUE(ProcForm->GetButton(B::pbtnAdvanced)->isEnabled());

  cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnAdvanced));
  ProcForm->SetDisableStatus();
  for (B b : {B::pbtnOk, B::pbtnCancel, B::pbtnAdvanced}) {
    EXPECT_FALSE(ProcForm->GetButton(b)->isEnabled());
    EXPECT_FALSE(ProcForm->GetButton(b)->isDefault());
  }
  EXPECT_FALSE(ProcForm->ProcDone());
  EXPECT_FALSE(ProcForm->ProcCancel());
}

// A command started from a modal dialog (the dialog waits in exec()): the
// progress window takes Cancel and OK pressed through the window system, and
// the dialog below it takes no press until the window has closed.
TEST_F(ProcWindow, TakesPressesOverTheModalDialogThatStartedIt) {
  QDialog dialog(FOwner.get());
  auto *start = new QPushButton("Rasterize", &dialog);
  start->resize(120, 30);
  int runs = 0, pumps = 0;
  bool stopped = false, doneSeen = false;
  QObject::connect(start, &QPushButton::clicked, &dialog, [&] {
    ++runs;
    Open(1);
    ProcForm->SetProcName("Work...");
    // The user presses Cancel, and Rasterize again, while the work runs.
    QTimer::singleShot(0, ProcForm, [&] {
      cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnCancel));
      cvxtest::ClickThroughWindow(start);
    });
    for (pumps = 0; pumps < 1000 && !FPressed.size(); ++pumps)
      platform::ProcessMessages();
    stopped = !FPressed.empty() && FPressed.back() == B::pbtnCancel;
    ProcForm->SetWaitStatus(false);
    QTimer::singleShot(0, ProcForm, [] { cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnOk)); });
    for (int i = 0; i < 1000 && !ProcForm->ProcDone(); ++i)
      platform::ProcessMessages();
    doneSeen = ProcForm->ProcDone();
    CloseProcForm(FOwner.get());
    dialog.accept();
  });
  QTimer::singleShot(0, &dialog, [&] { cvxtest::ClickThroughWindow(start); });
  dialog.exec();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(stopped) << "Cancel was refused (" << pumps << " pumps)";
  EXPECT_TRUE(doneSeen);
  EXPECT_EQ(FPressed, (std::vector<B>{B::pbtnCancel, B::pbtnOk}));
  EXPECT_EQ(ProcForm, nullptr);
}

// A step text of two lines (the sections' "... A step of 0.5 m suits them.")
// stands whole above the bar, and OK under the bar still takes its press;
// one line keeps the designed height, and the window does not get lower
// again when a later text is shorter.
TEST_F(ProcWindow, StepTextOfSeveralLinesPushesTheBarsDown) {
  Open(1);
  const int designed = ProcForm->ClientHeight();
  auto *label = Child<QLabel>("lblProcName");
  auto *bar = Child<QProgressBar>("prbProc");
  const struct {
    QString Text;
    int Lines; // the height the window keeps, in lines more than one
  } cases[] = {{"Creating sections...", 0},
               {"The points lie about 0.50 m apart, sparser than the step of 0.1 m.\nA step of 0.5 m suits them.", 1},
               {"One\nTwo\nThree", 2},
               {"Canceled: the sections are as they were.", 2}};
  const int line = Child<QLabel>("lblProc")->height();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    ProcForm->SetProcName(c.Text);
    EXPECT_EQ(label->text(), c.Text);
    EXPECT_GE(label->height(), label->fontMetrics().boundingRect(QRect(0, 0, 4000, 4000), 0, c.Text).height());
    EXPECT_LE(label->y() + label->height(), bar->y());
    EXPECT_NEAR(ProcForm->ClientHeight(), designed + c.Lines * line, 2 * c.Lines);
    for (B b : {B::pbtnOk, B::pbtnCancel, B::pbtnAdvanced}) {
      const QPushButton *btn = ProcForm->GetButton(b);
      EXPECT_GE(btn->y(), bar->y() + bar->height());
      EXPECT_LE(btn->y() + btn->height(), ProcForm->ClientHeight());
    }
  }
  // The end of the work: OK is pressed through the window system.
  ProcForm->SetWaitStatus(false);
  cvxtest::ClickThroughWindow(ProcForm->GetButton(B::pbtnOk));
  EXPECT_TRUE(ProcForm->ProcDone());
}
