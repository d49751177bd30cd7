/*
 * Builds the projection dialog: a group whose combo holds the single "On cylinder" choice,
 * selected from the start, above OK and Cancel buttons that accept or reject the dialog.
 */
#include "points/ui/SelectProjectionFrm.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "foundation/ui/vrxDialogs.h"

TSelectProjectionForm::TSelectProjectionForm(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("SelectProjectionForm"));
  setWindowTitle(QStringLiteral("Select Projection Form"));
  auto *group = new QGroupBox(QStringLiteral("Projection choice:"), this);
  auto *row = new QHBoxLayout(group);
  row->addWidget(new QLabel(QStringLiteral("Projection:"), group));
  cmbxProjection = new QComboBox(group);
  cmbxProjection->addItem(QStringLiteral("On cylinder"));
  cmbxProjection->setCurrentIndex(0);
  row->addWidget(cmbxProjection, 1);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  // OK is the default button, so Enter accepts the dialog.
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  LayOutDialog(this, {group}, {btnOk, btnCancel});
}
