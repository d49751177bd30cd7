/*
 * Holds shared pieces for the ortho dialogs. TUpDown keeps a position clamped to its range. Its
 * arrows, the Up and Down keys of its associated box and MoveTo all go through Step, which emits
 * PositionChanged only when the position really moves; SetPosition changes it silently.
 * BoxWithArrows lays a box and an up-down side by side and associates them. TypedCellSize joins
 * the two through CellSizeText and CellSizeFromText, which map position n to a (2n+3)x(2n+3)
 * window.
 */
#include "ortho/ui/OrthoDialogParts.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxSystem.h"
#include "platform/Locale.h"
#include "points/ui/SectionsUi.h"

// A reversed range collapses to the single value aMin, and the position starts at aMin.
TUpDown::TUpDown(int aMin, int aMax, QWidget *aParent)
    : QWidget(aParent), FMin(aMin), FMax(std::max(aMin, aMax)), FPosition(aMin) {
  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  // Both member pointers get the same setup through their addresses. Auto-repeat keeps stepping
  // while an arrow is held, and NoFocus leaves the keyboard focus in the associated box.
  for (QToolButton **b : {&FUp, &FDown}) {
    *b = new QToolButton(this);
    (*b)->setArrowType(b == &FUp ? Qt::UpArrow : Qt::DownArrow);
    (*b)->setFixedSize(17, 11);
    (*b)->setAutoRepeat(true);
    (*b)->setFocusPolicy(Qt::NoFocus);
    l->addWidget(*b);
  }
  setFixedSize(17, 22);
  connect(FUp, &QToolButton::clicked, this, [this] { Step(1); });
  connect(FDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetPosition(int aValue) { FPosition = std::clamp(aValue, FMin, FMax); }

// The value is turned into a delta so the change goes through Step and is signalled. For example,
// position 2 in 0..10 with MoveTo(15) gives Step(8) and position 10.
void TUpDown::MoveTo(int aValue) { Step(std::clamp(aValue, FMin, FMax) - FPosition); }

void TUpDown::Step(int aDelta) {
  const int next = std::clamp(FPosition + aDelta, FMin, FMax);
  // At a bound, for example Up at the maximum, nothing changes and no signal fires.
  if (next == FPosition)
    return;
  FPosition = next;
  emit PositionChanged(FPosition);
}

void TUpDown::Associate(QWidget *aBox) {
  FBox = aBox;
  aBox->installEventFilter(this);
}

bool TUpDown::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aObject == FBox && aEvent->type() == QEvent::KeyPress && isEnabled()) {
    const int key = static_cast<QKeyEvent *>(aEvent)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      // Consuming the key keeps the box from handling it as well.
      return true;
    }
  }
  return QWidget::eventFilter(aObject, aEvent);
}

void TUpDown::changeEvent(QEvent *aEvent) {
  // A disabled up-down shows both arrows disabled.
  if (aEvent->type() == QEvent::EnabledChange)
    for (QToolButton *b : {FUp, FDown})
      b->setEnabled(isEnabled());
  QWidget::changeEvent(aEvent);
}

QHBoxLayout *BoxWithArrows(QWidget *aBox, TUpDown *aUpDown) {
  auto *l = new QHBoxLayout;
  l->setSpacing(0);
  l->addWidget(aBox);
  l->addWidget(aUpDown);
  aUpDown->Associate(aBox);
  return l;
}

QString CellSizeText(int32_t aPosition) {
  // The side is computed in 64 bits, so 2n+3 cannot overflow for any int32 position. Position 3
  // gives "4. (9x9)".
  const int64_t side = 2 * int64_t(aPosition) + 3;
  return QString("%1. (%2x%2)").arg(int64_t(aPosition) + 1).arg(side);
}

bool CellSizeFromText(const QString &aText, int32_t &aPosition) {
  static const QRegularExpression shown(QStringLiteral("^(\\d{1,6})\\s*\\.?\\s*(\\(\\s*\\d+\\s*[xX]\\s*\\d+\\s*\\))?$"));
  static const QRegularExpression window(QStringLiteral("^\\(?\\s*(\\d{1,6})\\s*[xX]\\s*(\\d{1,6})\\s*\\)?$"));
  const QString text = aText.trimmed();
  // The shown form is tried first, so a lone number such as "9" is read as the shown index
  // (position 8), not as a side. Any window after it is ignored, so "4. (7x7)" gives position 3.
  if (const QRegularExpressionMatch m = shown.match(text); m.hasMatch()) {
    const int32_t n = m.captured(1).toInt();
    if (n < 1)
      return false;
    aPosition = n - 1;
    return true;
  }
  if (const QRegularExpressionMatch m = window.match(text); m.hasMatch()) {
    const int32_t side = m.captured(1).toInt();
    // Both sides must match, be odd and be at least 3. "9x9" gives (9-3)/2 = 3, while "8x8" and
    // "9x7" are refused.
    if (side != m.captured(2).toInt() || side < 3 || side % 2 == 0)
      return false;
    aPosition = (side - 3) / 2;
    return true;
  }
  return false;
}

void TypedCellSize(QLineEdit *aBox, TUpDown *aUpDown) {
  QObject::connect(aBox, &QLineEdit::editingFinished, aUpDown, [aBox, aUpDown] {
    int32_t position = 0;
    if (CellSizeFromText(aBox->text(), position))
      aUpDown->MoveTo(position);
    // The handlers of the up-down show what it holds; a refused or clamped
    // text is replaced here.
    aBox->setText(CellSizeText(aUpDown->Position()));
  });
}

QString LocaleNumber(double aValue) { return QString::fromStdString(platform::FloatToStrGeneral(aValue)); }

bool ReadWhole(const QString &aText, int32_t &aValue) {
  bool ok = false;
  const int v = aText.trimmed().toInt(&ok);
  if (ok)
    aValue = v;
  return ok;
}

QComboBox *EditableCombo(const QStringList &aItems, const QString &aText, QWidget *aParent) {
  auto *c = new QComboBox(aParent);
  c->setEditable(true);
  // Typed text is not added to the items, and setting it after addItems shows it instead of the
  // first item.
  c->setInsertPolicy(QComboBox::NoInsert);
  c->addItems(aItems);
  c->setEditText(aText);
  return c;
}

void RefuseValue(QWidget *aField, const QString &aMessage) {
  aField->setFocus();
  ShowDlg(aMessage, dkError, kDlgOk);
  // The box held the focus while it was open.
  aField->setFocus();
}

void MakeReadOnlyBox(QWidget *aBox) {
  if (auto *e = qobject_cast<QLineEdit *>(aBox))
    e->setReadOnly(true);
  // For widgets other than QLineEdit only the colour changes, so they stay editable.
  QPalette p = aBox->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  aBox->setPalette(p);
}
