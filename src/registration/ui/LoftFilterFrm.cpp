/*
 * Builds the loft filter dialog and turns the button that closed it into two flags for the caller.
 * "Show filter mask" accepts with only CreateMask set, OK accepts with both CreateMask and
 * FilterScan set, and Cancel or Esc rejects, leaving the flags as they were. The mask button is
 * enabled only while a mask is allowed and "Use all Scans" is unchecked. The check box handler and
 * SetMaskAllowed both apply that same rule, each reading the state the other one keeps.
 */
#include "registration/ui/LoftFilterFrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"

TLoftFilterForm::TLoftFilterForm(QWidget *aOwner) : QDialog(aOwner) {
  setWindowTitle(QStringLiteral("Scan filtering"));
  setObjectName(QStringLiteral("LoftFilterForm"));
  grpbxOptions = new QGroupBox(QStringLiteral("Options:"), this);
  lblHardness = new QLabel(QStringLiteral("Hardness"));
  trkbrHardFactor = new QSlider(Qt::Horizontal);
  // The slider runs from cHardMin to cHardMax; the page sets it to cHardMax minus the filter
  // factor and reads the factor back the same way.
  trkbrHardFactor->setRange(cHardMin, cHardMax);
  trkbrHardFactor->setTickPosition(QSlider::TicksBelow);
  trkbrHardFactor->setMinimumWidth(220);
  btnCreateMask = new QPushButton(QStringLiteral("Show filter mask"));
  chkbxUseAllScans = new QCheckBox(QStringLiteral("Use all Scans"));
  auto *g = new QGridLayout(grpbxOptions);
  g->addWidget(lblHardness, 0, 0);
  g->addWidget(trkbrHardFactor, 1, 0, 1, 2);
  g->addWidget(btnCreateMask, 2, 0);
  g->addWidget(chkbxUseAllScans, 2, 1);
  // The design's caption, with its Cyrillic "О".
  btnOk = new QPushButton(QStringLiteral("ОК"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"));
  LayOutDialog(this, {grpbxOptions}, {btnOk, btnCancel});
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnCreateMask, &QPushButton::clicked, this, [this] {
    FCreateMask = true;
    FFilterScan = false;
    accept();
  });
  connect(btnOk, &QPushButton::clicked, this, [this] {
    FCreateMask = true;
    FFilterScan = true;
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(chkbxUseAllScans, &QCheckBox::toggled, this, [this](bool on) { btnCreateMask->setEnabled(!on && FMaskAllowed); });
}

void TLoftFilterForm::SetMaskAllowed(bool v) {
  FMaskAllowed = v;
  btnCreateMask->setEnabled(v && !chkbxUseAllScans->isChecked());
}

// Esc rejects directly, so CreateMask and FilterScan keep the values they had before the dialog
// opened.
void TLoftFilterForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}
