#include "foundation/ui/ProcFrm.h"

#include "platform/MessagePump.h"

#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

TProcForm *ProcForm = nullptr;

namespace {

constexpr int kBorder = 4;
constexpr int kClientWidth = 329;
constexpr int kDesignedClientHeight = 85;
constexpr int kInfoHeight = 118;

QLabel *NewLabel(QWidget *aParent, int aLeft, int aTop) {
  auto *l = new QLabel(aParent);
  l->setTextFormat(Qt::PlainText);
  l->move(aLeft, aTop);
  return l;
}

QProgressBar *NewBar(QWidget *aParent, int aLeft, int aTop) {
  auto *bar = new QProgressBar(aParent);
  bar->setRange(0, 100);
  bar->setValue(0);
  // The percentage has a label of its own beside the bar.
  bar->setTextVisible(false);
  bar->setGeometry(aLeft, aTop, 217, 16);
  return bar;
}

QPushButton *NewButton(QWidget *aParent, int aLeft, const QString &aCaption) {
  auto *btn = new QPushButton(aCaption, aParent);
  btn->setGeometry(aLeft, 70, 105, 22);
  btn->setEnabled(false);
  return btn;
}

QString Percent(int32_t aPos) { return QString::number(aPos) + QLatin1Char('%'); }

} // namespace

TProcForm::TProcForm(QWidget *aOwner) : QDialog(aOwner) {
  // A dialog window: the window system keeps it above the window it is
  // shown for (ShowProcForm).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);

  FClient = new QWidget(this);
  FClient->move(kBorder, kBorder);

  FlblProc = NewLabel(FClient, 0, 0);
  FlblProcName = NewLabel(FClient, 72, 0);
  FlblDone = NewLabel(FClient, 0, 20);
  FprbProc = NewBar(FClient, 72, 20);
  FlblPercents = NewLabel(FClient, 296, 20);
  FlblDoubleDone = NewLabel(FClient, 0, 40);
  FprbDoubleProc = NewBar(FClient, 72, 40);
  FlblDoublePercents = NewLabel(FClient, 296, 40);
  FBevel1 = new QFrame(FClient);
  FBevel1->setFrameShape(QFrame::HLine);
  FBevel1->setFrameShadow(QFrame::Sunken);
  FBevel1->setGeometry(0, 60, kClientWidth, 2);
  // "ОК" here is two Cyrillic letters (U+041E U+041A), unlike the message box's.
  FbtnOk = NewButton(FClient, 0, QString::fromUtf16(u"\u041E\u041A"));
  FbtnCancel = NewButton(FClient, 112, QStringLiteral("Cancel"));
  FbtnAdvanced = NewButton(FClient, 224, QString());
  FlblInfo = NewLabel(FClient, 0, 104);
  FmemInfo = new QPlainTextEdit(FClient);
  FmemInfo->setReadOnly(true);
  FmemInfo->setEnabled(false);
  FmemInfo->setGeometry(0, 120, kClientWidth, 89);

  const std::pair<QWidget *, const char *> names[] = {
      {FlblProc, "lblProc"},           {FlblProcName, "lblProcName"},   {FlblDone, "lblDone"},
      {FprbProc, "prbProc"},           {FlblPercents, "lblPercents"},   {FlblDoubleDone, "lblDoubleDone"},
      {FprbDoubleProc, "prbDoubleProc"}, {FlblDoublePercents, "lblDoublePercents"}, {FBevel1, "Bevel1"},
      {FbtnOk, "btnOk"},               {FbtnCancel, "btnCancel"},       {FbtnAdvanced, "btnAdvanced"},
      {FlblInfo, "lblInfo"},           {FmemInfo, "memInfo"}};
  for (const auto &[w, name] : names)
    w->setObjectName(QString::fromLatin1(name));

  connect(FbtnOk, &QPushButton::clicked, this, [this] {
    FProcDone = true;
    DoBtnClick(TProcButton::pbtnOk);
  });
  connect(FbtnCancel, &QPushButton::clicked, this, [this] {
    MarkCancelled();
    DoBtnClick(TProcButton::pbtnCancel);
  });
  connect(FbtnAdvanced, &QPushButton::clicked, this, [this] { DoBtnClick(TProcButton::pbtnAdvanced); });

  FHeldTimer = new QTimer(this);
  FHeldTimer->setSingleShot(true);
  FHeldTimer->setInterval(TProgressThrottle::kInterval);
  connect(FHeldTimer, &QTimer::timeout, this, [this] { ShowHeld(); });

  FClient->resize(kClientWidth, kDesignedClientHeight);
  setFixedSize(kClientWidth + 2 * kBorder, kDesignedClientHeight + 2 * kBorder);
  FormCreate();
}

TProcForm::~TProcForm() = default;

void TProcForm::FormCreate() {
  SetLabelText(FlblProc, QStringLiteral("Operation:"));
  SetLabelText(FlblDone, QStringLiteral("Processing:"));
  SetLabelText(FlblPercents, QStringLiteral("0%"));
  SetLabelText(FlblDoubleDone, QStringLiteral("Total:"));
  SetLabelText(FlblDoublePercents, QStringLiteral("0%"));
  SetLabelText(FlblInfo, QStringLiteral("Information:"));
  Buttons[0] = FbtnOk;
  Buttons[1] = FbtnCancel;
  Buttons[2] = FbtnAdvanced;
  FProcDone = false;
  FProcCancel = false;
}

int TProcForm::ClientWidth() const { return FClient->width(); }
int TProcForm::ClientHeight() const { return FClient->height(); }

void TProcForm::SetClientHeight(int aHeight) {
  FClient->resize(FClient->width(), aHeight);
  setFixedSize(FClient->width() + 2 * kBorder, aHeight + 2 * kBorder);
}

void TProcForm::FitStepText() {
  // A step text longer than the designed window ("Done! 1,234,567 of
  // 10,000,000 points removed.") widens the window, up to the screen, rather
  // than losing its end; the window never narrows while it is open.
  int width = std::max(FClient->width(), FlblProcName->x() + FlblProcName->width());
  const QScreen *screen = QGuiApplication::primaryScreen();
  constexpr int kFrame = 16;
  if (screen)
    width = std::min(width, std::max(kClientWidth, screen->availableGeometry().width() - 2 * kBorder - kFrame));
  const int grow = width - FClient->width();
  // A step text of several lines pushes the bars and the buttons down
  // rather than running under them; the window never gets lower either.
  const int lower = std::max(0, FlblProcName->height() - FlblProc->height()) - FStepTextLower;
  if (grow <= 0 && lower <= 0)
    return;
  if (lower > 0) {
    for (QWidget *w : FClient->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
      if (w != FlblProc && w != FlblProcName)
        w->move(w->x(), w->y() + lower);
    FStepTextLower += lower;
    FClient->resize(FClient->width(), FClient->height() + lower);
  }
  if (grow > 0) {
    FClient->resize(width, FClient->height());
    FmemInfo->resize(width, FmemInfo->height());
    FBevel1->resize(width, FBevel1->height());
  }
  setFixedSize(FClient->width() + 2 * kBorder, FClient->height() + 2 * kBorder);
  if (isVisible() && screen) {
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    move(std::clamp(x() - std::max(grow, 0) / 2, area.x(), std::max(area.x(), area.right() - frame.width())),
         std::clamp(y(), area.y(), std::max(area.y(), area.bottom() - frame.height())));
  }
}

void TProcForm::SetLabelText(QLabel *aLabel, const QString &aText) {
  aLabel->setText(aText);
  aLabel->adjustSize();
}

void TProcForm::ShowForm(const QString &aCaption, const QString &aAdvButton, int aProcCount) {
  setWindowTitle(aCaption);
  FbtnAdvanced->setText(aAdvButton);
  if (aProcCount == 1 || aProcCount == 2) {
    const bool two = aProcCount == 2;
    const int base = two ? 68 : 52;
    FlblDoubleDone->setVisible(two);
    FprbDoubleProc->setVisible(two);
    FlblDoublePercents->setVisible(two);
    FBevel1->move(0, base);
    for (QPushButton *b : Buttons)
      b->move(b->x(), base + 10);
    FlblInfo->move(0, base + 44);
    FmemInfo->move(0, base + 60);
    SetClientHeight(base + 33);
  }
  const QScreen *screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
  show();
}

void TProcForm::SetFormButtons(TProcButtons aVisible, TProcButtons aDisable, TProcButton aDefault) {
  for (int i = 0; i < 3; ++i) {
    const auto which = static_cast<TProcButton>(i);
    QPushButton *b = Buttons[i];
    if (aVisible.Contains(which)) {
      b->setVisible(true);
      b->setEnabled(true);
      b->setDefault(false);
    } else {
      b->setVisible(false);
    }
    if (aDisable.Contains(which))
      b->setEnabled(false);
  }
  if (QPushButton *def = GetButton(aDefault)) {
    def->setDefault(true);
    if (def->isEnabled())
      def->setFocus();
  }
}

void TProcForm::SetProcName(const QString &aProcName) {
  SetLabelText(FlblProcName, aProcName);
  FitStepText();
  platform::ProcessMessages();
}

void TProcForm::SetDoubleProcName(const QString &) {}

void TProcForm::SetProcPos(int32_t aProcPos) {
  const int32_t pos = std::clamp<int32_t>(aProcPos, 0, 100);
  if (FProcShown.Show(pos)) {
    ShowProcPos(pos);
    FprbProc->repaint();
    FlblPercents->repaint();
  } else if (FProcShown.Held() && !FHeldTimer->isActive()) {
    FHeldTimer->start();
  }
  PumpIfDue();
}

void TProcForm::SetDoubleProcPos(int32_t aProcPos) {
  // Callers pass 0..255 to a 0..100 bar: a value past the end shows a full bar
  // and 100%, never a stale bar beside a larger number.
  const int32_t pos = std::clamp<int32_t>(aProcPos, 0, 100);
  if (FDoubleShown.Show(pos))
    ShowDoubleProcPos(pos);
  else if (FDoubleShown.Held() && !FHeldTimer->isActive())
    FHeldTimer->start();
  PumpIfDue();
}

void TProcForm::SetClock(const TProgressClock &aClock) {
  FProcShown.SetClock(aClock);
  FDoubleShown.SetClock(aClock);
  FPump.SetClock(aClock);
}

void TProcForm::ShowProcPos(int32_t aPos) {
  FprbProc->setValue(aPos);
  SetLabelText(FlblPercents, Percent(aPos));
}

void TProcForm::ShowDoubleProcPos(int32_t aPos) {
  FprbDoubleProc->setValue(aPos);
  SetLabelText(FlblDoublePercents, Percent(aPos));
}

void TProcForm::ShowHeld() {
  int32_t pos = 0;
  if (FProcShown.TakeHeld(pos))
    ShowProcPos(pos);
  if (FDoubleShown.TakeHeld(pos))
    ShowDoubleProcPos(pos);
}

void TProcForm::PumpIfDue() {
  if (FPump.PumpDue())
    platform::ProcessMessages();
}

void TProcForm::SetAdvBtnCaption(const QString &aCaption) { FbtnAdvanced->setText(aCaption); }

void TProcForm::SetWaitStatus(bool AdvBtnEnabled) {
  // Nothing held back may overwrite the full bars later.
  FHeldTimer->stop();
  FProcShown.Reset();
  FDoubleShown.Reset();
  // The numbers beside the bars end with them: at 100 % for work done, where
  // the work stopped for work cancelled (a full bar would claim it done).
  ShowProcPos(FProcCancel ? FCancelPos : 100);
  ShowDoubleProcPos(FProcCancel ? FCancelDoublePos : 100);
  FbtnCancel->setEnabled(false);
  FbtnCancel->setDefault(false);
  FbtnAdvanced->setDefault(false);
  FbtnAdvanced->setEnabled(AdvBtnEnabled);
  SetLabelText(FlblProcName, FProcCancel ? QStringLiteral("Canceled!") : QStringLiteral("Completed!"));
  FitStepText();
  FbtnOk->setEnabled(true);
  FbtnOk->setDefault(true);
  FProcDone = false;
  FProcCancel = false;
}

void TProcForm::MarkCancelled() {
  if (FProcCancel)
    return;
  FProcCancel = true;
  // The bars stay where the work was, not where the last repaint left them.
  ShowHeld();
  FCancelPos = std::max(FprbProc->value(), 0);
  FCancelDoublePos = std::max(FprbDoubleProc->value(), 0);
}

void TProcForm::SetProcCancel(bool aValue) {
  if (aValue)
    MarkCancelled();
  else
    FProcCancel = false;
}

void TProcForm::SetDisableStatus() {
  // All disabled first: disabling the focused button hands the focus, and
  // with it the default, to the next button.
  for (QPushButton *b : Buttons)
    b->setEnabled(false);
  for (QPushButton *b : Buttons)
    b->setDefault(false);
  FProcDone = false;
  FProcCancel = false;
  platform::ProcessMessages();
}

void TProcForm::ShowInfo() {
  SetClientHeight(ClientHeight() + kInfoHeight);
  FmemInfo->setEnabled(true);
}

void TProcForm::HideInfo() {
  SetClientHeight(ClientHeight() - kInfoHeight);
  FmemInfo->setEnabled(false);
}

QPushButton *TProcForm::GetButton(TProcButton aProcButton) const {
  const int i = static_cast<int>(aProcButton);
  return i >= 0 && i < 3 ? Buttons[i] : nullptr;
}

void TProcForm::DoBtnClick(TProcButton aButton) {
  if (FOnBtnClick)
    FOnBtnClick(aButton);
}

void TProcForm::closeEvent(QCloseEvent *aEvent) {
  // The close box asks the work to stop; the window stays until the caller
  // closes it.
  aEvent->ignore();
  MarkCancelled();
  DoBtnClick(TProcButton::pbtnCancel);
}

void TProcForm::changeEvent(QEvent *aEvent) {
  QDialog::changeEvent(aEvent);
  if (aEvent->type() != QEvent::WindowStateChange || !isMinimized() || FInMinimize)
    return;
  // Minimising is the frame's business (it minimises the whole application):
  // undo the window's own minimise and hand the press over. The callback may
  // minimise this window too; that one is let through.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  FInMinimize = true;
  DoBtnClick(TProcButton::pbtnMinimize);
  FInMinimize = false;
}

void TProcForm::keyPressEvent(QKeyEvent *aEvent) {
  // Esc must not hide the window behind the caller's back.
  if (aEvent->key() == Qt::Key_Escape) {
    aEvent->accept();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// ---------------------------------------------------------------------------

void ShowProcForm(QWidget *aOwner, int aProcCount, TProcButtons aVisible, TBtnClickEvent aOnBtnClick,
                  TProcButtons aDisable, TProcButton aDefault, const QString &aAdvCaption, bool aStayOnTop) {
  if (ProcForm)
    CloseProcForm(nullptr);
  // The program-wide window is freed by CloseProcForm, never by an owner. It
  // is set up before it becomes the program's window and without pumping
  // messages, so a queued command cannot close it half made.
  auto *form = new TProcForm(nullptr);
  form->SetOnBtnClick(std::move(aOnBtnClick));
  form->SetFormButtons(aVisible, aDisable, aDefault);
  if (aOwner)
    form->setWindowIcon(aOwner->windowIcon());
  if (aStayOnTop)
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // A command started from a modal dialog: Qt refuses input to every window
  // outside the top modal one, so the window joins the modal stack above the
  // dialog and its buttons take presses while the work runs (the dialog
  // itself waits below it, as the disabled owner does).
  if (QApplication::activeModalWidget())
    form->setWindowModality(Qt::ApplicationModal);
  // Kept above the window it greys: a click there must not raise that
  // window over the only buttons that still take presses. Not a child of
  // it, which would grey the buttons with it.
  if (aOwner && aOwner->window()->windowHandle()) {
    form->winId();
    if (QWindow *handle = form->windowHandle())
      handle->setTransientParent(aOwner->window()->windowHandle());
  }
  ProcForm = form;
  form->ShowForm(aOwner ? aOwner->windowTitle() : QString(), aAdvCaption, aProcCount);
  if (ProcForm != form)
    return;
  if (aOwner)
    aOwner->setEnabled(false);
  form->raise();
  form->activateWindow();
}

void CloseProcForm(QWidget *aOwner) {
  if (aOwner)
    aOwner->setEnabled(true);
  if (!ProcForm)
    return;
  TProcForm *form = ProcForm;
  ProcForm = nullptr;
  form->hide();
  // Deferred: CloseProcForm may run inside one of the window's own handlers.
  form->deleteLater();
  if (aOwner)
    aOwner->activateWindow();
}

void WaitForProcAnswer() {
  while (ProcForm && !ProcForm->ProcDone() && !ProcForm->ProcCancel())
    platform::WaitForEvents();
}

TBtnClickEvent StoppableBtnClick(QWidget *aOwner, std::function<void()> aStop, std::function<void(bool)> aSetPause) {
  auto paused = std::make_shared<bool>(false);
  return [aOwner, aStop = std::move(aStop), aSetPause = std::move(aSetPause), paused](TProcButton aButton) {
    switch (aButton) {
    case TProcButton::pbtnCancel:
      if (aStop)
        aStop();
      break;
    case TProcButton::pbtnAdvanced:
      *paused = !*paused;
      if (aSetPause)
        aSetPause(*paused);
      if (ProcForm)
        ProcForm->SetAdvBtnCaption(*paused ? "Continue" : "Pause");
      break;
    case TProcButton::pbtnMinimize:
      if (aOwner)
        aOwner->window()->showMinimized();
      break;
    default:
      break;
    }
  };
}

void ShowStoppableProcForm(QWidget *aOwner, std::function<void()> aStop, std::function<void(bool)> aSetPause) {
  ShowProcForm(aOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               StoppableBtnClick(aOwner, std::move(aStop), std::move(aSetPause)), {TProcButton::pbtnOk},
               TProcButton::pbtnCancel, "Pause", false);
}
