#include "foundation/ui/vrxDialogs.h"

#include "foundation/ui/ProcFrm.h"
#include "platform/MessagePump.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QApplication>
#include <QThread>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

namespace {

// The layouts below are fixed pixel layouts drawn for an 11-pixel font.
constexpr int kFontPixels = 11;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kMinClientWidth = 360;
constexpr int kIconSize = 32;

struct RBtnRow {
  const char16_t *Caption;
  int32_t MdlRlt;
};

// Row i is selected by bit i of a button set. Row 2's "ОK" begins with a
// Cyrillic capital O (U+041E): the captions are compared as stored.
constexpr RBtnRow kBtnTable[] = {
    {u"Yes", mrYes},        {u"No", mrNo},         {u"\u041EK", mrOk},
    {u"Cancel", mrCancel},  {u"Interrupt", mrAbort}, {u"Retry", mrRetry},
    {u"Skip", mrIgnore},    {u"All", mrAll},       {u"No for All", mrNoToAll},
    {u"Yes for All", mrYesToAll}, {u"Help", mrNone}, {u"Close", mrClose},
};

QString ProgramTitleAtStart() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return QString();
  return AppTitleFromFileName(QString::fromStdString(exe.string()));
}

// Kind 4's caption is fixed when the program starts; later title changes do
// not reach it.
const QString gAppTitle = ProgramTitleAtStart();

// The header band: a white rectangle outlined in the light 3-D colour.
class TDlgShape : public QWidget {
public:
  explicit TDlgShape(QWidget *aParent) : QWidget(aParent) {}

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Midlight));
    p.setBrush(Qt::white);
    p.drawRect(0, 0, width() - 1, height() - 1);
  }
};

void SetClientSize(QWidget *aForm, int aWidth, int aHeight) { aForm->setFixedSize(aWidth, aHeight); }

void CentreOnScreen(QWidget *aForm) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  // A box larger than the screen keeps its top left corner (title bar and
  // first lines) on it.
  aForm->move(area.x() + std::max(0, (area.width() - aForm->width()) / 2),
              area.y() + std::max(0, (area.height() - aForm->height()) / 2));
}

// The widest a message may be on the screen, beside what the box puts
// around it (icon, margins, the window's frame).
int MessageWidthLimit(int aAround) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  constexpr int kFrame = 16;
  return screen ? std::max(200, screen->availableGeometry().width() - aAround - kFrame) : 100000;
}

// The tallest a message may be on the screen, beside the box's header gap,
// check box, button row and the window's title bar and frame.
int MessageHeightLimit(int aAround) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  constexpr int kFrame = 40;
  return screen ? std::max(100, screen->availableGeometry().height() - aAround - kFrame) : 100000;
}

// The widest word of a message: a file name longer than the wrapping width
// cannot break and would be cut at the label's edge.
int WidestWord(const QLabel *aLabel) {
  int widest = 0;
  const QFontMetrics metrics = aLabel->fontMetrics();
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  for (const QString &word : aLabel->text().split(kSpace, Qt::SkipEmptyParts))
    widest = std::max(widest, metrics.horizontalAdvance(word));
  return widest;
}

QStyle::StandardPixmap IconOfKind(int32_t aKind, bool &aHasIcon) {
  aHasIcon = true;
  switch (aKind) {
  case dkWarning:
    return QStyle::SP_MessageBoxWarning;
  case dkError:
    return QStyle::SP_MessageBoxCritical;
  case dkInformation:
    return QStyle::SP_MessageBoxInformation;
  case dkConfirmation:
    return QStyle::SP_MessageBoxQuestion;
  default:
    aHasIcon = false;
    return QStyle::SP_MessageBoxInformation;
  }
}

QString CaptionOfKind(int32_t aKind) {
  switch (aKind) {
  case dkWarning:
    return QStringLiteral("Attention");
  case dkError:
    return QStringLiteral("Error");
  case dkInformation:
    return QStringLiteral("Information");
  case dkConfirmation:
    return QStringLiteral("Confirmation");
  default:
    return gAppTitle;
  }
}

} // namespace

std::vector<RBtnInfo> DlgButtons(uint16_t aButtons) {
  std::vector<RBtnInfo> result;
  for (int i = 0; i < static_cast<int>(std::size(kBtnTable)); ++i)
    if (aButtons & (1u << i))
      result.push_back({QString::fromUtf16(kBtnTable[i].Caption), kBtnTable[i].MdlRlt});
  return result;
}

QString AppTitleFromFileName(const QString &aFileName) {
  QString name = aFileName;
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0)
    name = name.mid(slash + 1);
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0)
    name.truncate(dot);
  if (name.size() > 1)
    name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString DlgAppTitle() { return gAppTitle; }

// ---------------------------------------------------------------------------

TCustomDlgForm::TCustomDlgForm(QWidget *aOwner) : QDialog(aOwner) {
  QFont f = font();
  f.setPixelSize(kFontPixels);
  setFont(f);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  FShape = new TDlgShape(this);
  FShape->lower();
}

TCustomDlgForm::~TCustomDlgForm() = default;

QPushButton *TCustomDlgForm::AddButton(const QString &aCaption, int32_t aMdlResult) {
  auto *btn = new QPushButton(aCaption, this);
  const int textWidth = 7 * static_cast<int>(aCaption.size());
  btn->setGeometry(0, FBtnStartHeight, textWidth < 69 ? 68 : textWidth, kButtonHeight);
  btn->setObjectName(QStringLiteral("Button") + QString::number(aMdlResult));
  connect(btn, &QPushButton::clicked, this, [this, aMdlResult] {
    if (aMdlResult != mrNone)
      done(aMdlResult);
  });
  FBtnArray.push_back(btn);
  return btn;
}

void TCustomDlgForm::ReAlignButtons() {
  int total = 0;
  for (const QPushButton *b : FBtnArray)
    total += b->width();
  total += kButtonGap * (BtnCount() - 1);
  // Each button follows its left neighbour by its own width, so a wide
  // caption never covers the next button.
  int left = width() - total - 8;
  for (QPushButton *b : FBtnArray) {
    b->move(left, b->y());
    left += b->width() + kButtonGap;
  }
}

void TCustomDlgForm::SetWidth() {
  int row = 0;
  for (const QPushButton *b : FBtnArray)
    row += b->width() + kButtonGap;
  const int cw = std::max({width(), row - kButtonGap + 16, kMinClientWidth});
  SetClientSize(this, cw, height());
  FShape->setGeometry(-1, -1, cw + 2, FBtnStartHeight - 8);
}

QPushButton *TCustomDlgForm::GetButton(int aNumber) const {
  if (aNumber < 0 || aNumber >= BtnCount())
    return nullptr;
  return FBtnArray[static_cast<size_t>(aNumber)];
}

void TCustomDlgForm::reject() { done(mrCancel); }

void TCustomDlgForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
    aEvent->accept();
    done(mrCancel);
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// ---------------------------------------------------------------------------

// The widest a message's text grows before its lines wrap.
constexpr int kMaxMessageWidth = 640;

std::unique_ptr<TCustomDlgForm> CreateDlg(const QString &aMessage, int32_t aKind, uint16_t aButtons,
                                          const QString &aCheckCaption, bool &aChecked) {
  const std::vector<RBtnInfo> buttons = DlgButtons(aButtons);

  auto form = std::make_unique<TCustomDlgForm>(nullptr);
  form->setWindowTitle(CaptionOfKind(aKind));

  auto *label = new QLabel(form.get());
  label->setObjectName(QStringLiteral("Message"));
  // Messages carry file names and other outside text: never rich text.
  label->setTextFormat(Qt::PlainText);
  // Messages break their lines with a carriage return, which a label would
  // show as a space.
  label->setText(QString(aMessage).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  label->adjustSize();
  bool hasIcon = false;
  const QStyle::StandardPixmap icon = IconOfKind(aKind, hasIcon);
  // A long message wraps at its words: at a readable width, and never wider
  // than the screen, so the box and its buttons stay on it (a scaled screen
  // holds half the pixels).
  const int limit = std::min(kMaxMessageWidth, MessageWidthLimit(hasIcon ? kIconSize + 48 : 16));
  if (label->width() > limit) {
    label->setWordWrap(true);
    const int width = std::max(limit, WidestWord(label));
    label->resize(width, label->heightForWidth(width));
  }
  const bool hasCheck = !aCheckCaption.isEmpty();
  // A message still wider or taller than the screen allows (a long list of
  // files, a file name longer than the screen) scrolls inside the box, so the
  // box and its buttons stay on the screen.
  QWidget *view = label;
  const int heightLimit = MessageHeightLimit(34 + 31 + (hasCheck ? 24 : 0));
  if (label->width() > limit || label->height() > heightLimit) {
    auto *scroll = new QScrollArea(form.get());
    scroll->setObjectName(QStringLiteral("MessageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(label);
    // The white header band shows through, as behind a message that fits.
    scroll->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const bool across = label->width() > limit;
    const bool down = label->height() > heightLimit - (across ? bar : 0);
    scroll->resize(std::min(label->width() + (down ? bar : 0), limit),
                   std::min(label->height() + (across ? bar : 0), heightLimit));
    view = scroll;
  }

  auto *check = new QCheckBox(aCheckCaption, form.get());
  check->setObjectName(QStringLiteral("CheckBox"));
  check->setChecked(aChecked);
  check->setGeometry(8, 0, 0, hasCheck ? 16 : 0);
  check->setVisible(hasCheck);

  int clientWidth = 0;
  if (hasIcon) {
    auto *image = new QLabel(form.get());
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(form->style()->standardIcon(icon).pixmap(kIconSize, kIconSize));
    image->setGeometry(8, 10, kIconSize, kIconSize);
    view->move(kIconSize + 16, view->y());
    form->SetBtnStartHeight(std::max(view->height() + 34, 64));
    clientWidth = kIconSize + view->width() + 48;
  } else {
    view->move(8, view->y());
    form->SetBtnStartHeight(view->height() + 32);
    clientWidth = view->width() + 16;
  }
  view->move(view->x(), 16);

  if (hasCheck) {
    check->move(check->x(), form->BtnStartHeight() - 4);
    form->SetBtnStartHeight(check->y() + 24);
  }
  SetClientSize(form.get(), clientWidth, form->BtnStartHeight() + 31);

  for (const RBtnInfo &b : buttons)
    form->AddButton(b.Caption, b.MdlRlt);
  // Widened once the buttons exist, so that every chosen button fits.
  form->SetWidth();
  check->resize(form->width() - 16, check->height());
  form->ReAlignButtons();

  if (QPushButton *first = form->GetButton(0)) {
    first->setDefault(true);
    first->setFocus();
  }
  CentreOnScreen(form.get());
  return form;
}

int32_t ShowDlg(const QString &aMessage, int32_t aKind, uint16_t aButtons) {
  bool checked = false;
  std::unique_ptr<TCustomDlgForm> form = CreateDlg(aMessage, aKind, aButtons, QString(), checked);
  return form->exec();
}

namespace {
int GRunningCommands = 0; // user-interface thread only
// The user's name of each running command, innermost last; empty where the
// command has not named itself.
std::vector<QString> GCommandNames;

struct RCommandDepth {
  RCommandDepth() {
    GCommandNames.emplace_back();
    ++GRunningCommands;
  }
  ~RCommandDepth() {
    --GRunningCommands;
    GCommandNames.pop_back();
  }
  RCommandDepth(const RCommandDepth &) = delete;
  RCommandDepth &operator=(const RCommandDepth &) = delete;
};
} // namespace

int RunningCommands() { return GRunningCommands; }

void NameRunningCommand(const QString &aName) {
  if (!GCommandNames.empty())
    GCommandNames.back() = aName;
}

QString RunningCommandName(int aSkip) {
  for (int i = int(GCommandNames.size()) - 1 - std::max(aSkip, 0); i >= 0; --i)
    if (!GCommandNames[size_t(i)].isEmpty())
      return GCommandNames[size_t(i)];
  return QString();
}

bool AtEventLoopTop() {
  // The application's own loop is level 1 (0 where no loop runs, as in a
  // test); a dialog's or a menu's loop runs above it.
  return GRunningCommands == 0 && !ProcForm && !QApplication::activeModalWidget() &&
         !QApplication::activePopupWidget() && platform::PumpDepth() == 0 && QThread::currentThread()->loopLevel() <= 1;
}

bool RunCommand(const std::function<void()> &aCommand, const std::function<void()> &aOnFailure) {
  QString text;
  try {
    const RCommandDepth depth;
    if (aCommand)
      aCommand();
    return true;
  } catch (const std::bad_alloc &) {
    text = QStringLiteral("Out of memory!");
  } catch (const std::exception &e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error!");
  }
  // The clean-up may fail as well; the error box is still shown.
  try {
    if (aOnFailure)
      aOnFailure();
  } catch (...) {
  }
  ShowDlg(text, dkError, 1u << 2);
  return false;
}

int32_t ShowDlgWithReport(const QString &aMessage, const TEvent &aOnReport) {
  bool checked = false;
  std::unique_ptr<TCustomDlgForm> form = CreateDlg(aMessage, dkError, 1u << 2, QString(), checked);
  QPushButton *ok = form->GetButton(0);

  QPushButton *report = form->AddButton(QStringLiteral("Save Report..."), mrNone);
  report->resize(136, kButtonHeight);
  QObject::connect(report, &QPushButton::clicked, form.get(), [aOnReport] { Fire(aOnReport); });

  SetClientSize(form.get(), std::max(form->width(), 136 + 16), form->height() + 31);
  if (ok) {
    const int okLeft = form->width() / 2 - 34;
    ok->move(okLeft, ok->y());
    report->move(okLeft - 34, ok->y() + 31);
  }
  CentreOnScreen(form.get());
  return form->exec();
}

bool InputDlg(const QString &aCaption, const QString &aPrompt, QChar aPasswordChar, bool aNumbersOnly,
              QString &aValue) {
  // Controls sit inside a 4-pixel border around a 241 x 79 client area.
  constexpr int b = 4;
  TCustomDlgForm form(nullptr);
  form.Shape()->hide();
  form.setWindowTitle(aCaption);
  SetClientSize(&form, 241 + 2 * b, 79 + 2 * b);

  auto *prompt = new QLabel(&form);
  prompt->setTextFormat(Qt::PlainText);
  prompt->setText(aPrompt);
  prompt->move(b, b);
  prompt->adjustSize();

  auto *edit = new QLineEdit(&form);
  edit->setObjectName(QStringLiteral("Edit"));
  edit->setGeometry(b + 0, b + 16, 241, 21);
  if (aPasswordChar.unicode() != 0) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: %1").arg(aPasswordChar.unicode()));
  }
  if (aNumbersOnly)
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  edit->setText(aValue);

  auto *bevel = new QFrame(&form);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(b + 0, b + 45, 241, 2);

  QPushButton *ok = form.AddButton(DlgButtons(1u << 2).front().Caption, mrOk);
  ok->setGeometry(b + 88, b + 56, 73, kButtonHeight);
  ok->setDefault(true);
  QPushButton *cancel = form.AddButton(QStringLiteral("Cancel"), mrCancel);
  cancel->setGeometry(b + 168, b + 56, 73, kButtonHeight);

  // The value is selected, so typing replaces it.
  edit->selectAll();
  edit->setFocus();
  CentreOnScreen(&form);
  if (form.exec() != mrOk)
    return false;
  aValue = edit->text();
  return true;
}

namespace {

// Beside a window's client area: its frame and title bar, when the window
// system has not told them yet.
constexpr int kFrameWidth = 16, kFrameHeight = 40;

// The boxes of a laid-out dialog. They get the room they ask for; on a screen
// too small for them (a large scale factor) the area takes what the screen
// has beside the button row and scrolls, so the buttons stay on the screen.
class TDialogBody : public QScrollArea {
public:
  TDialogBody(QDialog *aDialog, QLayout *aButtons) : QScrollArea(aDialog), FDialog(aDialog), FButtons(aButtons) {
    setObjectName(QStringLiteral("DialogBody"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setBackgroundRole(QPalette::Window);
  }
  QSize sizeHint() const override { return Fit(widget()->sizeHint()); }
  QSize minimumSizeHint() const override { return Fit(widget()->minimumSizeHint()); }

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override {
    // A box that grows (a note shown) makes the dialog ask again.
    if (aObject == widget() && aEvent->type() == QEvent::LayoutRequest)
      updateGeometry();
    return QScrollArea::eventFilter(aObject, aEvent);
  }

private:
  // What the screen leaves for the boxes beside the dialog's margins, its
  // button row and the window's title bar and frame.
  QSize Room() const {
    const QScreen *screen = FDialog->screen() ? FDialog->screen() : QGuiApplication::primaryScreen();
    if (!screen)
      return QSize(100000, 100000);
    const QRect area = screen->availableGeometry();
    const QMargins m = FDialog->layout() ? FDialog->layout()->contentsMargins() : QMargins();
    const int spacing = FDialog->layout() ? std::max(0, FDialog->layout()->spacing()) : 0;
    return QSize(std::max(100, area.width() - kFrameWidth - m.left() - m.right()),
                 std::max(60, area.height() - kFrameHeight - m.top() - m.bottom() - spacing -
                                  FButtons->sizeHint().height()));
  }
  QSize Fit(QSize aWanted) const {
    QWidget *body = widget();
    if (body->hasHeightForWidth())
      aWanted.setHeight(std::max(aWanted.height(), body->heightForWidth(aWanted.width())));
    const QSize room = Room();
    QSize s = aWanted;
    const bool wide = s.width() > room.width();
    if (wide)
      s = QSize(room.width(), s.height() + horizontalScrollBar()->sizeHint().height());
    if (s.height() > room.height())
      s = QSize(std::min(room.width(), s.width() + (wide ? 0 : verticalScrollBar()->sizeHint().width())),
                room.height());
    return s;
  }
  QDialog *FDialog;
  QLayout *FButtons;
};

} // namespace

namespace {

// Closes the popups a dialog leaves showing as it hides: Return typed in a
// file dialog's name box accepts the dialog while the name completion may
// still be open, and that list would take the next click in the window
// below (a button that seems dead).
void ClosePopupsOf(QWidget *aDialog) {
  while (QWidget *popup = QApplication::activePopupWidget()) {
    // A name completion's list has no parent: it belongs to the box it
    // completes, its focus proxy.
    QWidget *owner = popup->parentWidget() ? popup->parentWidget() : popup->focusProxy();
    while (owner && owner != aDialog)
      owner = owner->parentWidget();
    if (!owner || !popup->close())
      break;
  }
}

// Shrinks a dialog opening larger than the screen to what the screen holds
// (never below what its layout needs) and moves it onto the screen, and
// closes what popups it leaves as it hides.
class TDialogScreenFit : public QObject {
protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override {
    const QEvent::Type type = aEvent->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && aObject->isWidgetType()) {
      auto *dialog = qobject_cast<QDialog *>(aObject);
      if (dialog && dialog->isWindow()) {
        if (type == QEvent::Show)
          FitDialogToScreen(dialog);
        else
          ClosePopupsOf(dialog);
      }
    }
    return false;
  }
};

} // namespace

void FitDialogToScreen(QDialog *aDialog) {
  const QScreen *screen = aDialog->screen() ? aDialog->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  const QRect frame = aDialog->frameGeometry();
  const int frameW = frame.width() > aDialog->width() ? frame.width() - aDialog->width() : kFrameWidth;
  const int frameH = frame.height() > aDialog->height() ? frame.height() - aDialog->height() : kFrameHeight;
  const QSize room(std::max(100, area.width() - frameW), std::max(100, area.height() - frameH));
  const QSize needs = aDialog->layout() ? aDialog->layout()->totalMinimumSize() : QSize(0, 0);
  // A designed minimum larger than the screen gives way down to the layout's.
  const QSize least = aDialog->minimumSize();
  if (least.width() > room.width() || least.height() > room.height())
    aDialog->setMinimumSize(least.boundedTo(room).expandedTo(needs));
  const QSize size = aDialog->size().boundedTo(room).expandedTo(aDialog->minimumSize());
  if (size != aDialog->size())
    aDialog->resize(size);
  // The frame's top left on the screen first, then as much of the rest.
  const int x = std::max(area.left(), std::min(aDialog->x(), area.left() + area.width() - size.width() - frameW));
  const int y = std::max(area.top(), std::min(aDialog->y(), area.top() + area.height() - size.height() - frameH));
  if (QPoint(x, y) != aDialog->pos())
    aDialog->move(x, y);
}

void KeepDialogsOnScreen() {
  static TDialogScreenFit *fit = nullptr;
  if (!fit && qApp) {
    fit = new TDialogScreenFit;
    fit->setParent(qApp);
    qApp->installEventFilter(fit);
  }
}

void LayOutDialog(QDialog *aDialog, std::initializer_list<QWidget *> aBoxes,
                  std::initializer_list<QPushButton *> aButtons) {
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton *b : aButtons)
    buttons->addWidget(b);
  auto *layout = new QVBoxLayout(aDialog);
  // The boxes scroll when the screen cannot hold them; the buttons stay
  // outside, always on the screen.
  auto *area = new TDialogBody(aDialog, buttons);
  auto *body = new QWidget(area);
  body->setObjectName(QStringLiteral("DialogBoxes"));
  auto *boxes = new QVBoxLayout(body);
  boxes->setContentsMargins(0, 0, 0, 0);
  boxes->setSpacing(layout->spacing());
  for (QWidget *w : aBoxes)
    boxes->addWidget(w);
  area->setWidget(body);
  layout->addWidget(area);
  layout->addLayout(buttons);
}
