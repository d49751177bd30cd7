/*
 * Shows the colour-smoothing options of the merge settings. Load fills the widgets, and OK
 * validates the two typed numbers into fields. Store writes the degree and check box straight from
 * the widgets, together with those validated fields. Calling Store before an accepted OK therefore
 * writes 0 for grid step and boundary size. The boundary-size controls are enabled or disabled
 * with the check box.
 */
#include "ortho/ui/CCSettingsOrthoFrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/QsOSettings.h"
#include "ortho/ui/OrthoDialogParts.h"

TCCSettingsOrthoForm::TCCSettingsOrthoForm(QWidget *aParent) : QDialog(aParent) {
  setWindowTitle("Color Smoothing");
  grpbxSettings = new QGroupBox("Settings:", this);
  auto *g = new QGridLayout(grpbxSettings);
  lblGridStep = new QLabel("Grid Step:", grpbxSettings);
  edtGridStep = new QLineEdit(grpbxSettings);
  g->addWidget(lblGridStep, 0, 0);
  g->addWidget(edtGridStep, 0, 1);
  lblPolinomDegree = new QLabel("Polynom degree:", grpbxSettings);
  udbtnPolinomDegree = new QSpinBox(grpbxSettings);
  // The spin box allows degrees 2 to 11 only.
  udbtnPolinomDegree->setRange(cMinDegree, cMaxDegree);
  udbtnPolinomDegree->setSingleStep(1);
  // Only the arrows change the degree.
  udbtnPolinomDegree->findChild<QLineEdit *>()->setReadOnly(true);
  g->addWidget(lblPolinomDegree, 1, 0);
  g->addWidget(udbtnPolinomDegree, 1, 1);
  chkbxBlurBounds = new QCheckBox("Blur boundaries ", grpbxSettings);
  g->addWidget(chkbxBlurBounds, 2, 0, 1, 2);
  lblBoundSize = new QLabel("Boundary size:", grpbxSettings);
  edtBoundSize = new QLineEdit(grpbxSettings);
  g->addWidget(lblBoundSize, 3, 0);
  g->addWidget(edtBoundSize, 3, 1);

  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto *v = new QVBoxLayout(this);
  v->addWidget(grpbxSettings);
  v->addLayout(buttons);
  // The dialog takes its layout's size and cannot be resized.
  v->setSizeConstraint(QLayout::SetFixedSize);

  connect(chkbxBlurBounds, &QCheckBox::toggled, this, [this] { BlurBoundsClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Puts the boundary controls in the unchecked box's state, since no toggle has fired yet.
  BlurBoundsClick();
}

void TCCSettingsOrthoForm::Load(const TQsOSettingsMerge &aSettings) {
  edtGridStep->setText(QString::number(aSettings.CCGridStep()));
  udbtnPolinomDegree->setValue(aSettings.CCPolinomDegree());
  chkbxBlurBounds->setChecked(aSettings.CCBlurBounds());
  edtBoundSize->setText(QString::number(aSettings.CCBoundSize()));
  // setChecked emits toggled only when the state changes. This call keeps the boundary controls
  // right when the loaded value equals the current one.
  BlurBoundsClick();
}

void TCCSettingsOrthoForm::Store(TQsOSettingsMerge &aSettings) const {
  aSettings.SetCCGridStep(FGridStep);
  aSettings.SetCCPolinomDegree(PolinomDegree());
  aSettings.SetCCBlurBounds(BlurBounds());
  aSettings.SetCCBoundSize(FBoundSize);
}

int TCCSettingsOrthoForm::PolinomDegree() const { return udbtnPolinomDegree->value(); }

bool TCCSettingsOrthoForm::BlurBounds() const { return chkbxBlurBounds->isChecked(); }

void TCCSettingsOrthoForm::BlurBoundsClick() {
  const bool on = chkbxBlurBounds->isChecked();
  lblBoundSize->setEnabled(on);
  edtBoundSize->setEnabled(on);
  // An edit that cannot be typed into looks like the buttons around it.
  edtBoundSize->setBackgroundRole(on ? QPalette::Base : QPalette::Button);
  edtBoundSize->setAutoFillBackground(!on);
}

void TCCSettingsOrthoForm::OkClick() {
  int32_t step = 0, bound = 0;
  // Both edits are checked before either field is set, so a refused boundary size also leaves the
  // previously accepted grid step as it was. Any whole number from 0 up passes as a grid step.
  if (!ReadWhole(edtGridStep->text(), step) || step < 0) {
    RefuseValue(edtGridStep, "Invalid value!");
    return;
  }
  // For example, "-1" or any value above kCCMaxBoundSize is refused and the dialog stays open.
  if (!ReadWhole(edtBoundSize->text(), bound) || bound < 0 || bound > kCCMaxBoundSize) {
    RefuseValue(edtBoundSize, QStringLiteral("Invalid value! Boundary size is 0 to %1 cells.").arg(kCCMaxBoundSize));
    return;
  }
  FGridStep = step;
  FBoundSize = bound;
  accept();
}
