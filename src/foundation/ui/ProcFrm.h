#pragma once
// The one progress window of the program. A frame opens it over its disabled
// main window before a long operation that runs on the user-interface thread;
// the window is not modal (over a command started from a modal dialog it is,
// so that its buttons take presses) and stays responsive only because its
// updates pump pending messages (at most every 40 ms). Every button press goes back to the
// frame through one callback. At the end the window shows "Completed!" or "Canceled!" and
// the caller waits in the event loop (WaitForProcAnswer) until ProcDone or
// ProcCancel is set, then calls CloseProcForm.
#include <QDialog>
#include <QString>

#include "foundation/vrxProgress.h"

#include <cstdint>
#include <functional>
#include <initializer_list>

class QCloseEvent;
class QEvent;
class QFrame;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// pbtnMinimize has no button: it is the code passed when the user minimises
// the window.
enum class TProcButton : int { pbtnOk = 0, pbtnCancel = 1, pbtnAdvanced = 2, pbtnMinimize = 3 };

class TProcButtons {
public:
  constexpr TProcButtons() = default;
  constexpr TProcButtons(std::initializer_list<TProcButton> aButtons) {
    for (TProcButton b : aButtons)
      FBits = static_cast<uint8_t>(FBits | Bit(b));
  }
  constexpr bool Contains(TProcButton aButton) const { return (FBits & Bit(aButton)) != 0; }

private:
  static constexpr uint8_t Bit(TProcButton aButton) { return static_cast<uint8_t>(1u << static_cast<int>(aButton)); }
  uint8_t FBits = 0;
};

using TBtnClickEvent = std::function<void(TProcButton aButton)>;

class TProcForm : public QDialog {
  Q_OBJECT
public:
  explicit TProcForm(QWidget *aOwner = nullptr);
  ~TProcForm() override;

  // Sets the window caption and the Advanced caption, lays out one or two
  // bars (other counts keep the designed layout) and shows the window.
  void ShowForm(const QString &aCaption, const QString &aAdvButton, int aProcCount);
  // Visible buttons are enabled and not default; then the disabled ones are
  // disabled; aDefault becomes the default and takes the focus when enabled.
  void SetFormButtons(TProcButtons aVisible, TProcButtons aDisable, TProcButton aDefault);

  void SetProcName(const QString &aProcName);
  void SetDoubleProcName(const QString &aProcName);
  // Workers report far more often than a bar can change (once per cube of a
  // catalog): the bars repaint only when the shown value changes, at most
  // every 40 ms, and a value held back shows when that time is up; pending
  // messages are handled at most every 40 ms.
  void SetProcPos(int32_t aProcPos);
  void SetDoubleProcPos(int32_t aProcPos);
  // The clock of that pacing (tests give their own).
  void SetClock(const TProgressClock &aClock);
  void SetAdvBtnCaption(const QString &aCaption);
  // The end of the work: only OK (and Advanced when asked) enabled,
  // "Canceled!" or "Completed!" as the step text, flags cleared. The bars
  // are full for completed work; cancelled work keeps them where they were
  // when it was cancelled.
  void SetWaitStatus(bool AdvBtnEnabled);
  // No button can be pressed; flags cleared.
  void SetDisableStatus();
  // Grow / shrink the window by the information memo; callers pair them.
  void ShowInfo();
  void HideInfo();

  QPushButton *GetButton(TProcButton aProcButton) const;

  const TBtnClickEvent &OnBtnClick() const { return FOnBtnClick; }
  void SetOnBtnClick(TBtnClickEvent aEvent) { FOnBtnClick = std::move(aEvent); }
  // The memo's lines, for the caller to fill.
  QPlainTextEdit *Info() const { return FmemInfo; }
  bool ProcDone() const { return FProcDone; }
  bool ProcCancel() const { return FProcCancel; }
  // Setting it notes where the bars stand, as a press of Cancel does.
  void SetProcCancel(bool aValue);

  // The client area, inside the 4-pixel border.
  int ClientWidth() const;
  int ClientHeight() const;

protected:
  void closeEvent(QCloseEvent *aEvent) override;
  void changeEvent(QEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void FormCreate();
  void DoBtnClick(TProcButton aButton);
  void MarkCancelled();
  void SetClientHeight(int aHeight);
  void FitStepText();
  void SetLabelText(QLabel *aLabel, const QString &aText);
  void ShowProcPos(int32_t aPos);
  void ShowDoubleProcPos(int32_t aPos);
  void ShowHeld();
  void PumpIfDue();

  QWidget *FClient = nullptr;
  QLabel *FlblProc = nullptr;
  QLabel *FlblProcName = nullptr;
  QLabel *FlblDone = nullptr;
  QProgressBar *FprbProc = nullptr;
  QLabel *FlblPercents = nullptr;
  QLabel *FlblDoubleDone = nullptr;
  QProgressBar *FprbDoubleProc = nullptr;
  QLabel *FlblDoublePercents = nullptr;
  QFrame *FBevel1 = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
  QPushButton *FbtnAdvanced = nullptr;
  QLabel *FlblInfo = nullptr;
  QPlainTextEdit *FmemInfo = nullptr;

  TBtnClickEvent FOnBtnClick;
  bool FProcDone = false;
  bool FProcCancel = false;
  int32_t FCancelPos = 0; // the bars when the work was cancelled
  int32_t FCancelDoublePos = 0;
  QPushButton *Buttons[3] = {nullptr, nullptr, nullptr}; // OK, Cancel, Advanced
  bool FInMinimize = false;                              // the callback is minimising the application
  TProgressThrottle FProcShown;
  TProgressThrottle FDoubleShown;
  TProgressThrottle FPump;
  QTimer *FHeldTimer = nullptr; // shows a held-back value when its time is up
  int FStepTextLower = 0;       // how far a step text of several lines moved what is under it
};

// The open progress window, or none. Only one exists at a time.
extern TProcForm *ProcForm;

// Opens the progress window over aOwner and disables aOwner's window.
void ShowProcForm(QWidget *aOwner, int aProcCount, TProcButtons aVisible, TBtnClickEvent aOnBtnClick,
                  TProcButtons aDisable, TProcButton aDefault, const QString &aAdvCaption, bool aStayOnTop);
// Enables aOwner's window again and closes and frees the progress window.
void CloseProcForm(QWidget *aOwner);
// Waits until OK or Cancel of the open progress window is pressed, or the
// window goes, sleeping in the event loop meanwhile: a wait on the user must
// not keep a processor core busy.
void WaitForProcAnswer();

// The button handler of a worker that can be stopped and paused: Cancel
// calls aStop, the advanced button toggles the pause (aSetPause) and shows
// "Continue" while paused and "Pause" otherwise, minimise minimises aOwner's
// window.
TBtnClickEvent StoppableBtnClick(QWidget *aOwner, std::function<void()> aStop, std::function<void(bool)> aSetPause);
// Opens the progress window in that style: OK, Cancel and "Pause" shown, OK
// disabled, Cancel the default.
void ShowStoppableProcForm(QWidget *aOwner, std::function<void()> aStop, std::function<void(bool)> aSetPause);
