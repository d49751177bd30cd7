/*
 * Builds the contour-tracer dialog and hands its values to a TQsOrthoContour. Each integer
 * parameter is picked on an arrows-only up-down or on a slider. A read-only edit beside each
 * control shows its value, refreshed by ShowPositions whenever one changes. The blur coefficient
 * is the only typed value. ApplyTo parses it first and sets the tracer's five parameters only when
 * it is a number.
 */
#include "ortho/ui/ConturFrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "ortho/QsOrthoContour.h"
#include "platform/Locale.h"
#include "points/ui/SectionsUi.h"

namespace {

// Both up-downs run from 2 to 10 and start at 2.
constexpr int kUpDownMin = 2, kUpDownMax = 10;
// The contrast slider runs from 1 to 200 and starts at 100, with page steps and ticks every 10.
constexpr int kContrastMin = 1, kContrastMax = 200, kContrastStart = 100, kContrastStep = 10;
constexpr double kQFactorStart = 3.5;

// The value edits take no focus, so Tab passes over them and only the arrows or the slider change
// the number.
QLineEdit *ReadOnlyEdit(QWidget *aParent, const char *aName) {
  auto *e = new QLineEdit(aParent);
  e->setObjectName(aName);
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::NoFocus);
  e->setFixedWidth(64);
  return e;
}

} // namespace

TQsUpDown::TQsUpDown(QWidget *aParent) : QSpinBox(aParent) {
  // Only the arrows: the value is shown by the edit beside.
  lineEdit()->hide();
  // The width leaves room for the arrows alone.
  setFixedWidth(22);
  setFocusPolicy(Qt::NoFocus);
}

TConturForm::TConturForm(QWidget *aParent) : QDialog(aParent) { FormCreate(); }

void TConturForm::FormCreate() {
  setWindowTitle("Select contour ");
  grpbxOptions = new QGroupBox("Parameters:", this);

  lblBlurMatrixSize = new QLabel("Blur matrix size:", grpbxOptions);
  udbtnBlurMatrixSize = new TQsUpDown(grpbxOptions);
  udbtnBlurMatrixSize->setObjectName("udbtnBlurMatrixSize");
  udbtnBlurMatrixSize->setRange(kUpDownMin, kUpDownMax);
  udbtnBlurMatrixSize->setValue(kUpDownMin);
  edtBlurMatrixSize = ReadOnlyEdit(grpbxOptions, "edtBlurMatrixSize");

  lblQFactor = new QLabel("Blur coefficient:", grpbxOptions);
  edtQFactor = new QLineEdit(grpbxOptions);
  edtQFactor->setObjectName("edtQFactor");
  edtQFactor->setFixedWidth(64);
  edtQFactor->setText(QString::fromStdString(platform::FloatToStrGeneral(kQFactorStart)));

  lblTanFactor = new QLabel("Tangent coefficient:", grpbxOptions);
  unbtnTanFactor = new TQsUpDown(grpbxOptions);
  unbtnTanFactor->setObjectName("unbtnTanFactor");
  unbtnTanFactor->setRange(kUpDownMin, kUpDownMax);
  unbtnTanFactor->setValue(kUpDownMin);
  edtTanFactor = ReadOnlyEdit(grpbxOptions, "edtTanFactor");

  lblContrast = new QLabel("Contrast:", grpbxOptions);
  trkbrContrast = new QSlider(Qt::Horizontal, grpbxOptions);
  trkbrContrast->setObjectName("trkbrContrast");
  trkbrContrast->setRange(kContrastMin, kContrastMax);
  trkbrContrast->setValue(kContrastStart);
  trkbrContrast->setPageStep(kContrastStep);
  trkbrContrast->setTickInterval(kContrastStep);
  trkbrContrast->setTickPosition(QSlider::TicksBelow);
  trkbrContrast->setMinimumWidth(200);
  lblContrastMin = new QLabel(QString::number(kContrastMin), grpbxOptions);
  lblContrastMax = new QLabel(QString::number(kContrastMax), grpbxOptions);
  edtContrast = ReadOnlyEdit(grpbxOptions, "edtContrast");

  chkbxNegative = new QCheckBox("Invert the image", grpbxOptions);
  chkbxNegative->setChecked(true);

  // The two Cyrillic letters O and K.
  btnOk = new QPushButton(QString::fromUtf8("\u041E\u041A"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);

  auto *grid = new QGridLayout(grpbxOptions);
  // Places an edit and its up-down side by side with no gap, pushed to the left by the stretch.
  auto upDown = [](QLineEdit *aEdit, TQsUpDown *aUpDown) {
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(aEdit);
    row->addWidget(aUpDown);
    row->addStretch();
    return row;
  };
  grid->addWidget(lblBlurMatrixSize, 0, 0);
  grid->addLayout(upDown(edtBlurMatrixSize, udbtnBlurMatrixSize), 0, 1);
  grid->addWidget(lblQFactor, 1, 0);
  grid->addWidget(edtQFactor, 1, 1, Qt::AlignLeft);
  grid->addWidget(lblTanFactor, 2, 0);
  grid->addLayout(upDown(edtTanFactor, unbtnTanFactor), 2, 1);
  grid->addWidget(lblContrast, 3, 0);
  auto *contrast = new QGridLayout;
  contrast->addWidget(trkbrContrast, 0, 0, 1, 2);
  contrast->addWidget(lblContrastMin, 1, 0, Qt::AlignLeft);
  contrast->addWidget(lblContrastMax, 1, 1, Qt::AlignRight);
  // The value edit sits in column 2 beside the slider, while the min and max labels sit under the
  // slider's two ends.
  contrast->addWidget(edtContrast, 0, 2);
  grid->addLayout(contrast, 3, 1);
  grid->addWidget(chkbxNegative, 4, 0, 1, 2);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto *main = new QVBoxLayout(this);
  main->addWidget(grpbxOptions);
  main->addLayout(buttons);
  // The dialog is fixed to the size the finished layout asks for, so it cannot be resized.
  setFixedSize(sizeHint());

  connect(udbtnBlurMatrixSize, &QSpinBox::valueChanged, this, [this] { ShowPositions(); });
  connect(unbtnTanFactor, &QSpinBox::valueChanged, this, [this] { ShowPositions(); });
  connect(trkbrContrast, &QSlider::valueChanged, this, [this] { ShowPositions(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The values above were set before the connects, so this call fills the edits once.
  ShowPositions();
}

void TConturForm::ShowPositions() {
  // An up-down position n shows as a (2n-1)-square kernel: 2 gives "3 x 3" and 10 gives "19 x 19".
  const QString k = QString::number(2 * udbtnBlurMatrixSize->value() - 1);
  edtBlurMatrixSize->setText(k + " x " + k);
  edtTanFactor->setText(QString::number(unbtnTanFactor->value()));
  edtContrast->setText(QString::number(trkbrContrast->value()));
}

bool TConturForm::QFactor(double &aValue) const { return ParseDialogReal(edtQFactor->text(), aValue); }

bool TConturForm::ApplyTo(TQsOrthoContour &aContour) const {
  double q = 0;
  // Parsing comes before any setter, so a bad coefficient leaves the tracer unchanged.
  if (!QFactor(q))
    return false;
  // The tracer gets the up-down position n itself, not the 2n-1 that the edit shows.
  aContour.SetBlurSize(udbtnBlurMatrixSize->value());
  aContour.SetQFactor(q);
  aContour.SetTanFactor(unbtnTanFactor->value());
  aContour.SetContrast(trkbrContrast->value());
  aContour.SetNegative(chkbxNegative->isChecked());
  return true;
}
