/*
 * Works out the factor for resizing an ortho in one of three ways that keep one another in step: a
 * typed coefficient, a printing scale with a printer resolution, or a wanted cell size in
 * millimetres. The cell size given to the constructor links the three. The coefficient times the
 * cell size fills the resolution box, and the other two rules first turn their input into a
 * coefficient. The rules rewrite the other boxes only after user edits and picks. OK accepts only
 * when the coefficient box reads as a positive number.
 */
#include "ortho/ui/ResizeFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "points/ui/SectionsUi.h"
#include "scans/QsOrtho.h"

namespace {

// Metres per inch, for the size of a printed dot.
constexpr double kMetresPerInch = 0.0254;
// The factors are shown with three decimals.
constexpr double kThousandths = 1000;

// Scales up, rounds to a whole number and scales back, so 1.23456 becomes 1234.56, then 1235, then
// 1.235.
double Thousandths(double aValue) { return RoundHalfEven(aValue * kThousandths) / kThousandths; }

// A finite result of a rule; an unreadable input or a division by a zero
// size gives false.
bool Usable(double aValue) { return std::isfinite(aValue); }

} // namespace

// Scale over FileAccuracy, times 1000. A FileAccuracy of 0 or below returns 0 rather than
// dividing, and the scale and resolution rules then give no coefficient.
double TResizeForm::CellSizeMm(const TQsOrtho &aOrtho) {
  if (aOrtho.FileAccuracy() <= 0)
    return 0;
  return double(aOrtho.Scale()) / aOrtho.FileAccuracy() * 1000;
}

TResizeForm::TResizeForm(double aCellSizeMm, QWidget *aParent) : QDialog(aParent), FCellSizeMm(aCellSizeMm) {
  setWindowTitle("Resize");
  grpbxOptions = new QGroupBox("Options:", this);
  auto *g = new QGridLayout(grpbxOptions);
  QWidget *p = grpbxOptions;

  rdpbtnByFactor = new QRadioButton("By  coefficient", p);
  rdpbtnByFactor->setChecked(true);
  g->addWidget(rdpbtnByFactor, 0, 0, 1, 3);
  lblFactor = new QLabel("Coefficient:", p);
  cmbxFactor = EditableCombo({"2", "3", "4", "5", "10"}, "1", p);
  g->addWidget(lblFactor, 1, 0);
  g->addWidget(cmbxFactor, 1, 1, 1, 2);

  rdobtnByScale = new QRadioButton("By printing scale", p);
  g->addWidget(rdobtnByScale, 2, 0, 1, 3);
  lblScale = new QLabel("Scale:", p);
  cmbxScale = EditableCombo({"2", "5", "10", "20", "50", "100"}, QString(), p);
  g->addWidget(lblScale, 3, 0);
  auto *scale = new QHBoxLayout;
  lblScaleRatio = new QLabel("1:", p);
  scale->addWidget(lblScaleRatio);
  scale->addWidget(cmbxScale, 1);
  g->addLayout(scale, 3, 1, 1, 2);
  lblResolution = new QLabel("Resolution (dpi):", p);
  cmbxResolution = new QComboBox(p);
  cmbxResolution->addItems({"150", "200", "250", "300", "400", "600"});
  cmbxResolution->setCurrentText("300");
  g->addWidget(lblResolution, 4, 0);
  g->addWidget(cmbxResolution, 4, 1, 1, 2);

  rdobtnByOrthoRes = new QRadioButton("By ortho resolution", p);
  g->addWidget(rdobtnByOrthoRes, 5, 0, 1, 3);
  lblOrthoResolution = new QLabel("Resolution (mm/pix):", p);
  cmbxOrthoResolution =
      EditableCombo({"0.2", "0.5", "1", "1.5", "2", "2.5", "3", "5", "10"}, QString(), p);
  // The list shows the program's decimal separator, as typed numbers do.
  for (int i = 0; i < cmbxOrthoResolution->count(); ++i) {
    double v = 0;
    ParseDialogReal(cmbxOrthoResolution->itemText(i), v);
    cmbxOrthoResolution->setItemText(i, LocaleNumber(v));
  }
  // Left empty here; the constructor's closing FactorChanged fills it from the starting
  // coefficient.
  cmbxOrthoResolution->setEditText(QString());
  g->addWidget(lblOrthoResolution, 6, 0);
  g->addWidget(cmbxOrthoResolution, 6, 1, 1, 2);

  OK = new QPushButton("OK", this);
  OK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {grpbxOptions}, {OK, btnCancel});

  for (QRadioButton *r : {rdpbtnByFactor, rdobtnByScale, rdobtnByOrthoRes})
    connect(r, &QRadioButton::toggled, this, [this] { ModeChanged(); });
  // The rules follow what the user types or picks, never the boxes the rules
  // write themselves.
  connect(cmbxFactor->lineEdit(), &QLineEdit::textEdited, this, [this] { FactorChanged(); });
  connect(cmbxFactor, &QComboBox::activated, this, [this] { FactorChanged(); });
  connect(cmbxScale->lineEdit(), &QLineEdit::textEdited, this, [this] { ScaleChanged(); });
  connect(cmbxScale, &QComboBox::activated, this, [this] { ScaleChanged(); });
  connect(cmbxResolution, &QComboBox::activated, this, [this] { ScaleChanged(); });
  connect(cmbxOrthoResolution->lineEdit(), &QLineEdit::textEdited, this, [this] { OrthoResolutionChanged(); });
  connect(cmbxOrthoResolution, &QComboBox::activated, this, [this] { OrthoResolutionChanged(); });
  connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // No signal has run a rule yet, so this enables the default way's boxes and derives the
  // resolution box once.
  ModeChanged();
  FactorChanged();
}

// Only the checked way's label and box are enabled; the others keep their last values, greyed.
void TResizeForm::ModeChanged() {
  const bool byFactor = rdpbtnByFactor->isChecked();
  const bool byScale = rdobtnByScale->isChecked();
  const bool byOrtho = rdobtnByOrthoRes->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(lblFactor), static_cast<QWidget *>(cmbxFactor)})
    w->setEnabled(byFactor);
  for (QWidget *w : {static_cast<QWidget *>(lblScale), static_cast<QWidget *>(lblScaleRatio), static_cast<QWidget *>(cmbxScale),
                     static_cast<QWidget *>(lblResolution), static_cast<QWidget *>(cmbxResolution)})
    w->setEnabled(byScale);
  for (QWidget *w : {static_cast<QWidget *>(lblOrthoResolution), static_cast<QWidget *>(cmbxOrthoResolution)})
    w->setEnabled(byOrtho);
}

void TResizeForm::FactorChanged() {
  double f = 0;
  if (!ParseDialogReal(cmbxFactor->currentText(), f))
    return;
  // For example, a 2.5 mm cell and coefficient 2 give 5; a cell size of 0 gives 0.
  const double m = Thousandths(FCellSizeMm * f);
  if (Usable(m))
    cmbxOrthoResolution->setEditText(LocaleNumber(m));
}

void TResizeForm::ScaleChanged() {
  double s = 0, r = 0;
  const double d = FCellSizeMm / 1000;
  const bool read = ParseDialogReal(cmbxScale->currentText(), s) && ParseDialogReal(cmbxResolution->currentText(), r);
  // The ground size of one printed dot over the cell size.
  const double f = read && r > 0 && d > 0 ? Thousandths(kMetresPerInch / r * s / d) : NAN;
  // For example, scale 100, 300 dpi and a 2.5 mm cell give 0.0254 / 300 × 100 / 0.0025 = 3.38667,
  // shown as 3.387. An unreadable box, a zero resolution or cell size, or a non-finite result puts
  // "---" in the coefficient box in place of a number.
  if (!Usable(f)) {
    cmbxFactor->setEditText("---");
    return;
  }
  cmbxFactor->setEditText(LocaleNumber(f));
  // Passes the new coefficient on to the resolution box, as a typed one would be.
  FactorChanged();
}

void TResizeForm::OrthoResolutionChanged() {
  double m = 0;
  if (!ParseDialogReal(cmbxOrthoResolution->currentText(), m) || FCellSizeMm <= 0)
    return;
  // For example, 5 mm over a 2.5 mm cell gives 2. FactorChanged is not called, so the box being
  // typed in is not rewritten under the cursor.
  const double f = Thousandths(m / FCellSizeMm);
  if (Usable(f))
    cmbxFactor->setEditText(LocaleNumber(f));
}

// Written as !(f > 0) so that a NaN is refused along with 0 and negatives.
bool TResizeForm::ReadFactor(double &aFactor) const {
  double f = 0;
  // A factor of 0 or below has no resized ortho.
  if (!ParseDialogReal(cmbxFactor->currentText(), f) || !(f > 0))
    return false;
  aFactor = f;
  return true;
}

void TResizeForm::OKClick() {
  double f = 0;
  if (!ReadFactor(f)) {
    // The box to correct is the one the chosen way reads from.
    QWidget *field = rdobtnByScale->isChecked()      ? static_cast<QWidget *>(cmbxScale)
                     : rdobtnByOrthoRes->isChecked() ? static_cast<QWidget *>(cmbxOrthoResolution)
                                                     : static_cast<QWidget *>(cmbxFactor);
    RefuseValue(field, "Invalid value!");
    return;
  }
  // FFactor changes only here, so after Cancel Factor() keeps 1 or the last accepted value.
  FFactor = f;
  accept();
}
