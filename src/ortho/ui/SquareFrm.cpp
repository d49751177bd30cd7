#include "ortho/ui/SquareFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "foundation/vrxSystem.h"
#include "ortho/ui/OrthoDialogParts.h"

namespace {
constexpr double kSquareMmPerSquareMetre = 1e6;
}

QString TSquareForm::AreaText(double aSquareMetres, int aUnits) {
  if (aUnits == 1) {
    int64_t mm2 = 0;
    if (!TryRound64(aSquareMetres * kSquareMmPerSquareMetre, mm2))
      return LocaleNumber(RoundHalfEven(aSquareMetres * kSquareMmPerSquareMetre));
    return QString::number(mm2);
  }
  return LocaleNumber(RoundToDecimals(aSquareMetres, 3));
}

TSquareForm::TSquareForm(QWidget *aParent) : QDialog(aParent) {
  setWindowTitle("Calculate squares");
  grpbxResults = new QGroupBox("Results:", this);
  auto *g = new QGridLayout(grpbxResults);
  QWidget *p = grpbxResults;
  cmbxUnits = new QComboBox(p);
  cmbxUnits->addItems({"Square meters", "Square millimeters"});
  g->addWidget(new QLabel("Units:", p), 0, 0);
  g->addWidget(cmbxUnits, 0, 1);
  const auto row = [&](int aRow, const QString &aLabel, bool aBold) {
    auto *label = new QLabel(aLabel, p);
    auto *box = new QLineEdit(p);
    MakeReadOnlyBox(box);
    if (aBold) {
      QFont f = label->font();
      f.setBold(true);
      label->setFont(f);
    }
    g->addWidget(label, aRow, 0);
    g->addWidget(box, aRow, 1);
    return box;
  };
  edtPlane = row(1, "Base square:", false);
  edtLat = row(2, "Square on method 1:", false);
  edtLong = row(3, "Square on method 2:", false);
  edtAverage = row(4, "Average square:", true);

  btnOk = new QPushButton(QString::fromUtf8("\u041E\u041A"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {grpbxResults}, {btnOk, btnCancel});
  connect(cmbxUnits, &QComboBox::currentIndexChanged, this, [this] { ShowValues(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  ShowValues();
}

void TSquareForm::SetSqPlane(double aValue) {
  FSqPlane = aValue;
  ShowValues();
}

void TSquareForm::SetSqLat(double aValue) {
  FSqLat = aValue;
  ShowValues();
}

void TSquareForm::SetSqLong(double aValue) {
  FSqLong = aValue;
  ShowValues();
}

void TSquareForm::SetSqAver(double aValue) {
  FSqAver = aValue;
  ShowValues();
}

void TSquareForm::ShowValues() {
  const int units = cmbxUnits->currentIndex();
  edtPlane->setText(AreaText(FSqPlane, units));
  edtLat->setText(AreaText(FSqLat, units));
  edtLong->setText(AreaText(FSqLong, units));
  edtAverage->setText(AreaText(FSqAver, units));
}
