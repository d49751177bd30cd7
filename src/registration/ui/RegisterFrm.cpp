/*
 * Registers one scan, or all scans, against geodata or another scan. In both scan lists index 0
 * means "Geodata" or "All Scans", so the register gets the list index minus one and -1 for that
 * first entry. A change of algorithm, base, work scan or the scale box, or a click on ">", clears
 * the register's data and calculates again. The result is shown as the 4×4 matrix, the angles, the
 * shift, the scale and the per-mark residuals with their RMS and maxima. Algorithm 0 takes the
 * angles and shifts from the edit boxes; algorithms 1–4 run the register's own algorithms 0–3.
 */
#include "registration/ui/RegisterFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "foundation/ui/vrxDialogs.h"
#include "platform/Locale.h"
#include "points/ui/SectionsUi.h"
#include "registration/QsScanRegister.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

QString Fixed(double v, int aDecimals) {
  // 1.5 with 3 decimals gives "1.500", with the platform's decimal separator in place of the
  // point.
  return QString::number(v, 'f', aDecimals).replace('.', QChar(platform::DecimalSeparator()));
}

// Multiplies degrees into radians, so 90 gives about 1.5708.
constexpr double kDeg = std::numbers::pi / 180.0;

} // namespace

TRegistrationForm::TRegistrationForm(TQsScanRegister *aRegister, TScanPointsCatalogKeeper *aScans,
                                     int32_t aViewScan, QWidget *aParent)
    : QDialog(aParent), FRegister(aRegister), FScans(aScans) {
  setObjectName(QStringLiteral("RegistrationForm"));
  setWindowTitle(QStringLiteral("Scan Registration"));
  auto *algorithm = new QGroupBox(QStringLiteral("Parameters of Transformation:"), this);
  auto *a = new QGridLayout(algorithm);
  cmbxBaseScanNumber = new QComboBox(algorithm);
  cmbxRegisterScan = new QComboBox(algorithm);
  cmbxAlgorithm = new QComboBox(algorithm);
  cmbxBaseScanNumber->addItem(QStringLiteral("Geodata"));
  cmbxRegisterScan->addItem(QStringLiteral("All Scans"));
  // Scan i appears at list index i + 1 in both lists, after the first entry.
  for (int32_t i = 0; FScans && i < FScans->Count(); ++i) {
    const TScanPointsCatalog &s = *FScans->Catalog(i);
    cmbxBaseScanNumber->addItem(QString::fromStdString(s.Name()));
    std::error_code ec;
    // The file name is shown only when it exists on disk, otherwise the scan's name; the
    // error-code overload keeps exists() from throwing.
    const bool onDisk = !s.FileName().empty() && std::filesystem::exists(s.FileName(), ec);
    cmbxRegisterScan->addItem(QString::fromStdString(onDisk ? s.FileName() : s.Name()));
  }
  cmbxAlgorithm->addItems({QStringLiteral("Rotation by Given Angles"),
                           QStringLiteral("Rotation of Scan (Rotation by 1 angle)"),
                           QStringLiteral("Rotation of Scan (Rotation by 2 angles)"),
                           QStringLiteral("Register Scan (Displacement, Rotation by 1 angle)"),
                           QStringLiteral("Register Scan (Displacement, Rotation by 3 angles)")});
  a->addWidget(new QLabel(QStringLiteral("Base data:"), algorithm), 0, 0);
  a->addWidget(cmbxBaseScanNumber, 0, 1, 1, 5);
  a->addWidget(new QLabel(QStringLiteral("Work Scan:"), algorithm), 1, 0);
  a->addWidget(cmbxRegisterScan, 1, 1, 1, 5);
  a->addWidget(new QLabel(QStringLiteral("Algorithm:"), algorithm), 2, 0);
  a->addWidget(cmbxAlgorithm, 2, 1, 1, 5);
  QLineEdit **edits[] = {&edtA, &edtW, &edtK, &edtDX, &edtDY, &edtDZ, &edtM};
  const char *captions[] = {"A:", "W:", "K:", "dX:", "dY:", "dZ:", "M:"};
  for (int i = 0; i < 7; ++i) {
    *edits[i] = new QLineEdit(QStringLiteral("0"), algorithm);
    // Three boxes per column from grid row 3: i % 3 picks the row and i / 3 the label/box column
    // pair, so dX (i = 3) lands in row 3, columns 2–3, and M (i = 6) lands in row 3, columns 4–5.
    a->addWidget(new QLabel(QString::fromLatin1(captions[i]), algorithm), 3 + i % 3, (i / 3) * 2);
    a->addWidget(*edits[i], 3 + i % 3, (i / 3) * 2 + 1);
  }
  btnSetAngles = new QPushButton(QStringLiteral(">"), algorithm);
  a->addWidget(btnSetAngles, 5, 5);

  auto *params = new QGroupBox(QStringLiteral("Current Parameters of Transformation:"), this);
  auto *p = new QGridLayout(params);
  for (int i = 0; i < 16; ++i) {
    Edit[i] = new QLineEdit(params);
    Edit[i]->setReadOnly(true);
    Edit[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    // Four per column, in row-major order.
    const int col = i / 4, row = i % 4;
    p->addWidget(new QLabel(QStringLiteral("A%1:").arg(i + 1, 2, 10, QChar('0')), params), row, col * 2);
    p->addWidget(Edit[i], row, col * 2 + 1);
  }
  chkbxCalculateScale = new QCheckBox(QStringLiteral("Calculate scale"), params);
  p->addWidget(chkbxCalculateScale, 4, 0, 1, 4);

  auto *delta = new QGroupBox(QStringLiteral("Error:"), this);
  auto *d = new QGridLayout(delta);
  // The table starts with one row; ShowResult sets the row count from the register's marks.
  strgrdDelta = new QTableWidget(1, 5, delta);
  strgrdDelta->setHorizontalHeaderLabels({QStringLiteral(" №"), QStringLiteral(" Mark"), QStringLiteral(" dX"),
                                          QStringLiteral(" dY"), QStringLiteral(" dZ")});
  strgrdDelta->verticalHeader()->setVisible(false);
  strgrdDelta->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdDelta->horizontalHeader()->setStretchLastSection(true);
  strgrdDelta->setMinimumHeight(120);
  d->addWidget(strgrdDelta, 0, 0, 1, 4);
  lblSKPX = new QLabel(delta);
  lblSKPY = new QLabel(delta);
  lblSKPZ = new QLabel(delta);
  lblMaxX = new QLabel(delta);
  lblMaxY = new QLabel(delta);
  lblMaxZ = new QLabel(delta);
  d->addWidget(new QLabel(QStringLiteral("RMS:"), delta), 1, 0);
  d->addWidget(lblSKPX, 1, 1);
  d->addWidget(lblSKPY, 1, 2);
  d->addWidget(lblSKPZ, 1, 3);
  d->addWidget(new QLabel(QStringLiteral("Maximum:"), delta), 2, 0);
  d->addWidget(lblMaxX, 2, 1);
  d->addWidget(lblMaxY, 2, 2);
  d->addWidget(lblMaxZ, 2, 3);

  btnRegister = new QPushButton(QStringLiteral("Register"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  LayOutDialog(this, {algorithm, params, delta}, {btnRegister, btnCancel});
  // Widths are set after the layout so the viewport's width is known: columns 2–4 share it with
  // the number column taken out, at least 60 each, e.g. (400 − 45) / 4 = 88.
  const int w = strgrdDelta->viewport()->width();
  strgrdDelta->setColumnWidth(0, 40);
  for (int c = 2; c <= 4; ++c)
    strgrdDelta->setColumnWidth(c, std::max(60, (w - 40 - 5) / 4));

  connect(btnRegister, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnSetAngles, &QPushButton::clicked, this, [this] {
    Recalculate();
    btnRegister->setFocus();
  });
  connect(chkbxCalculateScale, &QCheckBox::clicked, this, [this] {
    FRegister->SetCalculateScale(chkbxCalculateScale->isChecked());
    Recalculate();
  });

  // Every starting value is set before the combo boxes' change signals are connected, so
  // RegisterScanChange does the one first calculation.
  SetCalcType(0);
  FRegister->ClearData();
  // aViewScan -1 selects "All Scans"; a number past the list selects the last scan.
  cmbxRegisterScan->setCurrentIndex(std::clamp(aViewScan + 1, 0, cmbxRegisterScan->count() - 1));
  cmbxBaseScanNumber->setCurrentIndex(0);
  FRegister->SetBaseScanNumber(-1);
  RegisterScanChange();
  connect(cmbxAlgorithm, &QComboBox::currentIndexChanged, this, [this](int i) {
    SetCalcType(i);
    Recalculate();
  });
  connect(cmbxRegisterScan, &QComboBox::currentIndexChanged, this, [this] { RegisterScanChange(); });
  // A new base makes the shown result stale: computed again at once.
  connect(cmbxBaseScanNumber, &QComboBox::currentIndexChanged, this, [this](int i) {
    FRegister->SetBaseScanNumber(i - 1);
    Recalculate();
  });
}

void TRegistrationForm::SetCalcType(int32_t aValue) {
  FCalcType = aValue;
  // Only "Rotation by Given Angles" lets the values be typed; in the other algorithms the boxes
  // are read-only on a button-coloured background.
  const bool given = aValue == 0;
  for (QLineEdit *e : {edtA, edtW, edtK, edtDX, edtDY, edtDZ, edtM}) {
    e->setReadOnly(!given);
    e->setBackgroundRole(given ? QPalette::Base : QPalette::Button);
    e->setAutoFillBackground(!given);
  }
  btnSetAngles->setEnabled(given);
  // With typed values Enter presses ">" to calculate; otherwise it presses Register.
  btnSetAngles->setDefault(given);
  btnRegister->setDefault(!given);
}

void TRegistrationForm::RegisterScanChange() {
  FRegister->SetRegisterScanNumber(cmbxRegisterScan->currentIndex() - 1);
  ShowScanTransform();
  Recalculate();
}

void TRegistrationForm::ShowScanTransform() {
  if (!FScans || FScans->Count() == 0)
    return;
  // n < 0 is "All Scans"; the first scan's matrix is then shown only when every scan's 16 entries
  // equal it exactly.
  const int32_t n = cmbxRegisterScan->currentIndex() - 1;
  TTransformMatrix m = FScans->Catalog(std::max(n, 0))->TransformMatrix();
  bool same = true;
  if (n < 0)
    for (int32_t i = 1; i < FScans->Count(); ++i)
      for (int k = 0; k < 16; ++k)
        same = same && FScans->Catalog(i)->TransformMatrix()[k] == m[k];
  if (!same) {
    // Different matrices show a dash, the decimal separator and more dashes in every box.
    const QString dashes = QStringLiteral("-") + QChar(platform::DecimalSeparator()) + QStringLiteral("---------");
    for (QLineEdit *e : Edit)
      e->setText(dashes);
    return;
  }
  double sum = 0;
  for (int k = 0; k < 16; ++k)
    sum += m[k];
  // A matrix whose entries add to zero is shown as the identity; k % 5 == 0 picks the diagonal 0,
  // 5, 10, 15.
  if (sum == 0)
    for (int k = 0; k < 16; ++k)
      m[k] = k % 5 == 0 ? 1.0 : 0.0;
  for (int k = 0; k < 16; ++k)
    Edit[k]->setText(Fixed(m[k], 9));
}

void TRegistrationForm::Recalculate() {
  FRegister->ClearData();
  if (FCalcType >= 1 && FCalcType <= 4) {
    // Algorithm list indices 1–4 become the register's algorithms 0–3.
    FRegister->SetAlgorithmNumber(FCalcType - 1);
    FRegister->Calculate();
  } else if (FCalcType == 0) {
    double v[6];
    QLineEdit *edits[] = {edtA, edtW, edtK, edtDX, edtDY, edtDZ};
    // The first box that does not parse gets the focus and stops the calculation, and the old
    // result stays shown; M is not read, and scale 1 is always passed.
    for (int i = 0; i < 6; ++i)
      if (!ParseDialogReal(edits[i]->text(), v[i])) {
        ShowDlg(QStringLiteral("Invalid value!"), dkError, kDlgOk);
        edits[i]->setFocus();
        return;
      }
    FRegister->CalculateMatrix(v[0] * kDeg, v[1] * kDeg, v[2] * kDeg, v[3], v[4], v[5], 1);
  }
  ShowResult();
}

void TRegistrationForm::ShowResult() {
  const TTransformMatrix &m = FRegister->TransformMatrix();
  for (int k = 0; k < 16; ++k)
    Edit[k]->setText(Fixed(m[k], 9));
  // A shows the Z angle, W the X angle and K the Y angle; this rewrites typed values too, with 4
  // decimals.
  edtA->setText(Fixed(FRegister->Angles().Z, 4));
  edtW->setText(Fixed(FRegister->Angles().X, 4));
  edtK->setText(Fixed(FRegister->Angles().Y, 4));
  const RPoint3DDbl shift = FRegister->DeltaXYZ();
  edtDX->setText(Fixed(shift.X, 4));
  edtDY->setText(Fixed(shift.Y, 4));
  edtDZ->setText(Fixed(shift.Z, 4));
  edtM->setText(Fixed(FRegister->Scale(), 7));
  const int32_t n = FRegister->MarkCount();
  strgrdDelta->clearContents();
  // With no marks there is one empty, disabled row and the maxima show zero; the RMS labels are
  // still set from the register.
  if (n == 0) {
    strgrdDelta->setRowCount(1);
    strgrdDelta->setSelectionMode(QAbstractItemView::NoSelection);
    strgrdDelta->setEnabled(false);
    for (QLabel *l : {lblMaxX, lblMaxY, lblMaxZ})
      l->setText(Fixed(0, 9));
  } else {
    strgrdDelta->setRowCount(n);
    strgrdDelta->setSelectionMode(QAbstractItemView::SingleSelection);
    strgrdDelta->setSelectionBehavior(QAbstractItemView::SelectRows);
    strgrdDelta->setEnabled(true);
    for (int32_t r = 0; r < n; ++r) {
      const RMarkDelta md = FRegister->MarkDelta(r);
      // The first column is the 1-based row number and the second the mark's ID from the register.
      const QString cells[5] = {QStringLiteral(" ") + QString::number(r + 1),
                                QStringLiteral(" ") + QString::number(md.ID), QStringLiteral(" ") + Fixed(md.dX, 9),
                                QStringLiteral(" ") + Fixed(md.dY, 9), QStringLiteral(" ") + Fixed(md.dZ, 9)};
      for (int c = 0; c < 5; ++c)
        strgrdDelta->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    lblMaxX->setText(Fixed(FRegister->MaxDelta().X, 9));
    lblMaxY->setText(Fixed(FRegister->MaxDelta().Y, 9));
    lblMaxZ->setText(Fixed(FRegister->MaxDelta().Z, 9));
  }
  lblSKPX->setText(Fixed(FRegister->SKP().X, 9));
  lblSKPY->setText(Fixed(FRegister->SKP().Y, 9));
  lblSKPZ->setText(Fixed(FRegister->SKP().Z, 9));
}
