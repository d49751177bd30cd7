#include "ortho/ui/OrthoDialogParts.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxSystem.h"
#include "platform/Locale.h"
#include "points/ui/SectionsUi.h"

TUpDown::TUpDown(int aMin, int aMax, QWidget *aParent)
    : QWidget(aParent), FMin(aMin), FMax(std::max(aMin, aMax)), FPosition(aMin) {
  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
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

void TUpDown::Step(int aDelta) {
  const int next = std::clamp(FPosition + aDelta, FMin, FMax);
  if (next == FPosition)
    return;
  FPosition = next;
  emit PositionChanged(FPosition);
}

void TUpDown::changeEvent(QEvent *aEvent) {
  // A disabled up-down shows both arrows disabled.
  if (aEvent->type() == QEvent::EnabledChange)
    for (QToolButton *b : {FUp, FDown})
      b->setEnabled(isEnabled());
  QWidget::changeEvent(aEvent);
}

QString CellSizeText(int32_t aPosition) {
  const int64_t side = 2 * int64_t(aPosition) + 3;
  return QString("%1. (%2x%2)").arg(int64_t(aPosition) + 1).arg(side);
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
  QPalette p = aBox->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  aBox->setPalette(p);
}
