#pragma once
// Presses a widget with the left mouse button through the window system, as
// the user does: the press goes to the widget's window and is refused there
// when a modal dialog blocks that window (QAbstractButton::click() and a
// QTest::mouseClick on the widget itself both skip that check).
//
// A press that cannot be made, or a wait for a window or a button that runs
// out, fails the test and closes the modal windows open then, and those that
// open later in the test with no answer waiting for them: the test ends with
// its failure instead of waiting in a modal loop until the run's time limit.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

namespace cvxtest {

// The property of a pending answer's timer naming the window class it waits for.
inline constexpr char kAnswerFor[] = "cvxAnswerFor";

inline QObject *PendingAnswers();
inline void DropPendingAnswers();
inline QTimer *&ModalCloser();

// At each test's end: drops the answers still waiting and stops closing
// modal windows.
class TDropAnswersAtTestEnd : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override {
    DropPendingAnswers();
    if (ModalCloser())
      ModalCloser()->stop();
  }
};

inline void WatchTestEnds() {
  static const bool appended = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TDropAnswersAtTestEnd);
    return true;
  }();
  (void)appended;
}

// Parent of the timers that wait to answer a window. They belong to the test
// that set them: one left waiting (for a box that never came, or by a failed
// test) would answer a later test's box through that test's finished locals.
inline QObject *PendingAnswers() {
  static QObject *holder = [] {
    WatchTestEnds();
    return new QObject; // lives until the process ends
  }();
  return holder;
}

inline void DropPendingAnswers() {
  const QObjectList pending = PendingAnswers()->children();
  qDeleteAll(pending);
}

// Whether an answer set by WhenOpen, AnswerBox or AnswerBoxes still waits
// for a window such as aWindow.
inline bool AnswerPending(const QWidget *aWindow) {
  for (QObject *o : PendingAnswers()->children()) {
    const auto *timer = qobject_cast<QTimer *>(o);
    const QByteArray type = o->property(kAnswerFor).toByteArray();
    if (timer && timer->isActive() && !type.isEmpty() && aWindow->inherits(type.constData()))
      return true;
  }
  return false;
}

// Closes the modal windows open now, the top one first, as their close boxes
// do (a dialog is rejected, so its exec returns); one that refuses to close
// (a progress window asks its work to stop instead) is hidden. Gives how many
// were closed.
inline int CloseModalWindows() {
  int closed = 0;
  // Bounded: a window that opens another as it closes cannot keep it going.
  for (; closed < 32; ++closed) {
    QWidget *top = QApplication::activeModalWidget();
    if (!top)
      break;
    QPointer<QWidget> guard(top);
    top->close();
    if (guard && QApplication::activeModalWidget() == guard.data())
      guard->hide();
  }
  return closed;
}

// The timer that, once a press has failed, closes each modal window no
// answer waits for, until the test ends.
inline QTimer *&ModalCloser() {
  static QTimer *closer = nullptr;
  return closer;
}

inline void CloseUnansweredModalWindows() {
  WatchTestEnds();
  if (!ModalCloser()) {
    ModalCloser() = new QTimer; // lives until the process ends
    QObject::connect(ModalCloser(), &QTimer::timeout, [] {
      QWidget *top = QApplication::activeModalWidget();
      if (!top || AnswerPending(top))
        return;
      ADD_FAILURE() << "closed \"" << top->windowTitle().toStdString() << "\" ("
                    << top->metaObject()->className() << "), which no answer waited for after a failed press";
      CloseModalWindows();
    });
  }
  ModalCloser()->start(20);
}

// Fails the test with aWhat and closes the modal windows, those open now and
// those that open later in the test with nothing set to answer them.
inline void FailAndCloseModalWindows(const std::string &aWhat) {
  const QWidget *top = QApplication::activeModalWidget();
  ADD_FAILURE() << aWhat
                << (top ? "; closing the modal windows, the top one \"" + top->windowTitle().toStdString() + "\""
                        : std::string());
  CloseModalWindows();
  CloseUnansweredModalWindows();
}

// A widget as a failure message names it: its caption or object name and its class.
inline std::string PressedName(const QWidget *aWidget) {
  const auto *button = qobject_cast<const QAbstractButton *>(aWidget);
  const QString name = button && !button->text().isEmpty() ? button->text() : aWidget->objectName();
  return (name.isEmpty() ? std::string() : "\"" + name.toStdString() + "\" ") + "(" +
         aWidget->metaObject()->className() + ")";
}

// False, with the test failed and the modal windows closed, when aWidget is
// missing or not on the screen: the press could not be made at all. A
// disabled widget, or one a modal window blocks, is pressed as the user can
// press it, and takes nothing: tests show that so.
inline bool ClickThroughWindow(QWidget *aWidget, QPoint aAt = QPoint()) {
  QWindow *window = aWidget && aWidget->window() ? aWidget->window()->windowHandle() : nullptr;
  if (!aWidget) {
    FailAndCloseModalWindows("no widget to press");
    return false;
  }
  if (!window || !aWidget->isVisible()) {
    FailAndCloseModalWindows("the widget to press " + PressedName(aWidget) + " is not on the screen");
    return false;
  }
  const QPoint at = aAt.isNull() ? aWidget->rect().center() : aAt;
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(aWidget->mapToGlobal(at)));
  return true;
}

} // namespace cvxtest
