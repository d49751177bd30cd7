#pragma once
// Answers the message boxes and modal dialogs that a widget test's action
// opens: a timer looks for the window once its modal loop runs.
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace cvxtest {

// All label texts of a box, joined by new lines.
inline QString BoxText(QWidget *aBox) {
  QStringList texts;
  for (QLabel *l : aBox->findChildren<QLabel *>())
    if (!l->text().isEmpty())
      texts << l->text();
  return texts.join('\n');
}

// The first visible top-level window of type T other than aExcept.
template <typename T> T *OpenWindow(QWidget *aExcept = nullptr) {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *f = qobject_cast<T *>(w); f && f != aExcept && f->isVisible())
      return f;
  return nullptr;
}

// Runs aAct on the next visible window of type T other than aExcept. A
// window that never shows up within aPolls polls 5 ms apart (a minute: a
// loaded machine can take seconds to reach a dialog, and polls wait while the
// program works) fails the test and closes the modal windows, so a failing
// test does not hang on a window nobody answers. aExcept is held by a guarded
// pointer: once that window is destroyed, the next box may be built at its
// very address and must not be taken for it.
template <typename T>
void WhenOpen(std::function<void(T *)> aAct, QWidget *aExcept = nullptr, int aPolls = 12000) {
  auto *timer = new QTimer(PendingAnswers());
  // The kind of window it waits for, so a watch can tell an expected box.
  timer->setProperty(kAnswerFor, QByteArray(T::staticMetaObject.className()));
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, aAct, aPolls, except = QPointer<QWidget>(aExcept)] {
    T *w = OpenWindow<T>(except.data());
    if (!w && ++*tries < aPolls)
      return;
    timer->stop();
    timer->deleteLater();
    if (!w) {
      FailAndCloseModalWindows(std::string("no ") + T::staticMetaObject.className() + " window opened");
      return;
    }
    aAct(w);
  });
  timer->start(5);
}

// Closes the next message box with OK (its first button), keeping its text in aText.
inline void AnswerBox(QString *aText, int aButton = 0) {
  WhenOpen<TCustomDlgForm>([aText, aButton](TCustomDlgForm *f) {
    if (aText)
      *aText = BoxText(f);
    cvxtest::ClickThroughWindow(f->GetButton(aButton));
  });
}

// Answers the next message boxes in turn with the given buttons, keeping
// their texts in aTexts when given.
inline void AnswerBoxes(std::vector<int> aButtons, QStringList *aTexts, QWidget *aExcept = nullptr) {
  if (aButtons.empty())
    return;
  const int button = aButtons.front();
  aButtons.erase(aButtons.begin());
  WhenOpen<TCustomDlgForm>(
      [aButtons, aTexts, button](TCustomDlgForm *f) {
        if (aTexts)
          *aTexts << BoxText(f);
        AnswerBoxes(aButtons, aTexts, f);
        cvxtest::ClickThroughWindow(f->GetButton(button));
      },
      aExcept);
}

// While it lives, a message box on top of the modal windows that no pending
// answer waits for (an error the test did not expect, or a box whose answer
// was spent on a press the window system refused) fails the test with its
// text and is closed: the test goes on to its end instead of waiting in the
// box's modal loop for the run's time-out.
class TUnexpectedBoxWatch {
public:
  TUnexpectedBoxWatch() : FTimer(new QTimer) {
    QObject::connect(FTimer, &QTimer::timeout, [] {
      auto *box = qobject_cast<TCustomDlgForm *>(QApplication::activeModalWidget());
      if (!box || AnswerPending(box))
        return;
      ADD_FAILURE() << "a message box nobody answers: " << BoxText(box).toStdString();
      box->reject();
    });
    FTimer->start(5);
  }
  ~TUnexpectedBoxWatch() { delete FTimer; }
  TUnexpectedBoxWatch(const TUnexpectedBoxWatch &) = delete;
  TUnexpectedBoxWatch &operator=(const TUnexpectedBoxWatch &) = delete;

private:
  QTimer *FTimer;
};

inline QPushButton *Captioned(QWidget *aForm, const QString &aCaption) {
  for (QPushButton *b : aForm->findChildren<QPushButton *>())
    if (b->text() == aCaption)
      return b;
  return nullptr;
}

// Presses OK of the progress window once the work is done and the window
// waits for the user.
inline void AnswerProgress() {
  auto *timer = new QTimer(PendingAnswers());
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries] {
    QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
    if (!(ok && ok->isEnabled()) && ++*tries < 4000)
      return;
    timer->stop();
    timer->deleteLater();
    if (ok && ok->isEnabled())
      cvxtest::ClickThroughWindow(ok);
    else
      FailAndCloseModalWindows("the progress window never waited for the user");
  });
  timer->start(5);
}

// While it lives, presses the progress window's OK whenever it is enabled
// and remembers that the window waited for the user ("Done!" or a report).
class TProgressOkWatch {
public:
  TProgressOkWatch() : FTimer(new QTimer) {
    QObject::connect(FTimer, &QTimer::timeout, [waited = FWaited] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (ok && ok->isEnabled()) {
        *waited = true;
        cvxtest::ClickThroughWindow(ok);
      }
    });
    FTimer->start(2);
  }
  ~TProgressOkWatch() { delete FTimer; }
  TProgressOkWatch(const TProgressOkWatch &) = delete;
  TProgressOkWatch &operator=(const TProgressOkWatch &) = delete;
  bool Waited() const { return *FWaited; }

private:
  std::shared_ptr<bool> FWaited = std::make_shared<bool>(false);
  QTimer *FTimer;
};

} // namespace cvxtest
