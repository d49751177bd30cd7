#pragma once
// The system's own message box: a white header band with an icon and the
// message, a caption chosen by the kind of message, an optional check box and
// a row of buttons picked from a fixed table by a bit set. Every frame asks its
// questions and shows its errors through ShowDlg; InputDlg is a one-line text
// input on the same form class.
#include "foundation/vrxSystem.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QPushButton;
class QWidget;
class QKeyEvent;

// Modal results, in the numbering the callers compare against (a question is
// answered Yes when the result is mrYes).
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;
constexpr int32_t mrAbort = 3;
constexpr int32_t mrRetry = 4;
constexpr int32_t mrIgnore = 5;
constexpr int32_t mrYes = 6;
constexpr int32_t mrNo = 7;
constexpr int32_t mrClose = 8;
constexpr int32_t mrAll = 12;
constexpr int32_t mrNoToAll = 13;
constexpr int32_t mrYesToAll = 14;

// Kinds of message: the caption and icon of the box.
constexpr int32_t dkWarning = 0;      // "Attention"
constexpr int32_t dkError = 1;        // "Error"
constexpr int32_t dkInformation = 2;  // "Information"
constexpr int32_t dkConfirmation = 3; // "Confirmation"
constexpr int32_t dkCustom = 4;       // the application's title, no icon

// One chosen button.
struct RBtnInfo {
  QString Caption;
  int32_t MdlRlt = mrNone;
};

// The buttons a set selects, in table order (bit i selects row i; bits 12..15
// select nothing).
std::vector<RBtnInfo> DlgButtons(uint16_t aButtons);

// The caption of kind 4: a program file name without its folder, cut before
// its first ".", every letter after the first in lower case.
QString AppTitleFromFileName(const QString &aFileName);
// Kind 4's caption, taken once from the running program's file at start-up.
QString DlgAppTitle();

// Fits a dialog opening larger than the screen (a large scale factor) to
// the screen and moves it onto it.
void FitDialogToScreen(QDialog *aDialog);
// Makes every dialog of the application fit the screen as it is shown.
void KeepDialogsOnScreen();

// Lays a dialog out as its boxes one above the other and, below them, a row
// of buttons aligned to the right.
void LayOutDialog(QDialog *aDialog, std::initializer_list<QWidget *> aBoxes,
                  std::initializer_list<QPushButton *> aButtons);

class TCustomDlgForm : public QDialog {
  Q_OBJECT
public:
  explicit TCustomDlgForm(QWidget *aOwner = nullptr);
  ~TCustomDlgForm() override;

  // Appends a button at the top of the button row; a button with modal result
  // mrNone does not close the box.
  QPushButton *AddButton(const QString &aCaption, int32_t aMdlResult);
  // Right-aligns the button row, 6 pixels apart and 8 from the right edge.
  void ReAlignButtons();
  // Widens the client area to hold the button row (at least 360) and stretches
  // the header band over it.
  void SetWidth();

  QPushButton *GetButton(int aNumber) const;
  int BtnCount() const { return static_cast<int>(FBtnArray.size()); }
  int32_t BtnStartHeight() const { return FBtnStartHeight; }
  void SetBtnStartHeight(int32_t aValue) { FBtnStartHeight = aValue; }
  QWidget *Shape() const { return FShape; }

  // Esc and the close box answer Cancel.
  void reject() override;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  std::vector<QPushButton *> FBtnArray; // children of the form, in the order added
  int32_t FBtnStartHeight = 0;
  QWidget *FShape = nullptr;
};

// Builds a box (not shown): the caller shows it and frees it. aChecked only sets
// the check box's initial state; a caller that wants the answer reads the
// form's QCheckBox (object name "CheckBox") before freeing it.
std::unique_ptr<TCustomDlgForm> CreateDlg(const QString &aMessage, int32_t aKind, uint16_t aButtons,
                                          const QString &aCheckCaption, bool &aChecked);
// Shows a box modally; returns the modal result (mrCancel for Esc or the close box).
int32_t ShowDlg(const QString &aMessage, int32_t aKind, uint16_t aButtons);
// An error box with OK and a "Save Report..." button that runs aOnReport and
// keeps the box open.
int32_t ShowDlgWithReport(const QString &aMessage, const TEvent &aOnReport);
// A one-line text input. On OK copies the text into aValue and returns true;
// otherwise leaves aValue as it was. aPasswordChar 0 shows the text itself.
bool InputDlg(const QString &aCaption, const QString &aPrompt, QChar aPasswordChar, bool aNumbersOnly,
              QString &aValue);

// Runs one command of the user interface. An exception it raises ends the
// command, not the program: aOnFailure runs (to close what the command left
// open), then the exception's text is shown in an error box. False when the
// command failed so.
bool RunCommand(const std::function<void()> &aCommand, const std::function<void()> &aOnFailure = {});
// How many commands run through RunCommand are on the stack now (nested ones
// each count): a command that pumps messages lets other requests in, and
// whatever ends the program must not free what such a command still uses.
int RunningCommands();
// Gives the innermost running command the name the user knows it by (a
// ribbon caption), for words about what holds the program.
void NameRunningCommand(const QString &aName);
// The name of the innermost named command below the aSkip innermost running
// ones; empty when none of them is named.
QString RunningCommandName(int aSkip = 0);
// Whether the user-interface thread is at its event loop's top: no command,
// progress window, modal window, menu, drawing or other pump of messages is
// on the stack. Work that frees what those may still use, or that asks the
// user, waits until then.
bool AtEventLoopTop();
