/*
 * Builds the blur dialog from the ortho blur settings and, once Start accepts it, copies the
 * chosen values into a blurer. The cell size, algorithm and both check boxes write into the shared
 * settings object from their signal handlers. The standard deviation is parsed and stored only
 * when Start is pressed. ApplyTo afterwards reads the widgets themselves rather than the settings,
 * so it reflects exactly what the dialog shows.
 */
#include "ortho/ui/BlurFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/QsOObjectsTypes.h"
#include "ortho/QsOrthoBlurer.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "points/ui/SectionsUi.h"

namespace {
// Upper bound of the cell-size up-down; its lower bound is 0.
constexpr int kMaxCellSize = 50;
}

TBlurForm::TBlurForm(TQsOSettingsBlur &aSettings, TQsOGraphObject *aRegion, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings), FRegion(aRegion) {
  setWindowTitle("Smooth/Blur");
  grpbxOptions = new QGroupBox("Options:", this);
  auto *g = new QGridLayout(grpbxOptions);

  // Every widget takes its value from the settings before any connect below, so filling the form
  // does not write back into the settings.
  unbtnCellSize = new TUpDown(0, kMaxCellSize, grpbxOptions);
  unbtnCellSize->SetPosition(FSettings.CellSize());
  edtCellSize = new QLineEdit(grpbxOptions);
  edtCellSize->setText(CellSizeText(unbtnCellSize->Position()));
  TypedCellSize(edtCellSize, unbtnCellSize);
  g->addWidget(new QLabel("Cell size:", grpbxOptions), 0, 0);
  g->addLayout(BoxWithArrows(edtCellSize, unbtnCellSize), 0, 1);

  cmbxAlgorithm = new QComboBox(grpbxOptions);
  cmbxAlgorithm->addItems({"Gaussian matrix", "Arithmetic mean"});
  // Any stored algorithm other than 0 shows as "Arithmetic mean". The handler below stores the
  // combo index, so only 0 or 1 is ever written back.
  cmbxAlgorithm->setCurrentIndex(FSettings.Algorithm() == 0 ? 0 : 1);
  g->addWidget(new QLabel("Smoothing algorithm:", grpbxOptions), 1, 0);
  g->addWidget(cmbxAlgorithm, 1, 1);

  lblQFactor = new QLabel("SD (Standard deviation):", grpbxOptions);
  edtQFactor = new QLineEdit(LocaleNumber(FSettings.QFactor()), grpbxOptions);
  g->addWidget(lblQFactor, 2, 0);
  g->addWidget(edtQFactor, 2, 1);

  cmbxRange = new QComboBox(grpbxOptions);
  cmbxRange->addItems({"Orthophotoplan", " Region "});
  // A null region, or one with no vertices, leaves the whole ortho selected and the combo
  // disabled, so index 1 cannot be chosen.
  const bool region = FRegion && FRegion->CountVertexes() > 0;
  cmbxRange->setCurrentIndex(region ? 1 : 0);
  cmbxRange->setEnabled(region);
  g->addWidget(new QLabel("Range:", grpbxOptions), 3, 0);
  g->addWidget(cmbxRange, 3, 1);

  chkbxBlurIntensive = new QCheckBox("Blur Intensive", grpbxOptions);
  chkbxBlurIntensive->setChecked(FSettings.Intensive());
  chkbxBlurEquidistance = new QCheckBox("Blur inner distance", grpbxOptions);
  chkbxBlurEquidistance->setChecked(FSettings.Equidistance());
  g->addWidget(chkbxBlurIntensive, 4, 0, 1, 2);
  g->addWidget(chkbxBlurEquidistance, 5, 0, 1, 2);

  btnRun = new QPushButton("Start", this);
  btnRun->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {grpbxOptions}, {btnRun, btnCancel});
  // Sets the standard-deviation controls for the algorithm loaded above, because no index change
  // fires during construction.
  AlgorithmChanged();

  connect(unbtnCellSize, &TUpDown::PositionChanged, this, [this](int aPosition) {
    edtCellSize->setText(CellSizeText(aPosition));
    FSettings.SetCellSize(aPosition);
  });
  connect(cmbxAlgorithm, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    FSettings.SetAlgorithm(aIndex);
    AlgorithmChanged();
  });
  connect(chkbxBlurIntensive, &QCheckBox::toggled, this, [this](bool aOn) { FSettings.SetIntensive(aOn); });
  connect(chkbxBlurEquidistance, &QCheckBox::toggled, this, [this](bool aOn) { FSettings.SetEquidistance(aOn); });
  connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TBlurForm::AlgorithmChanged() {
  // The standard deviation means something for the Gaussian matrix only.
  const bool gauss = cmbxAlgorithm->currentIndex() == 0;
  lblQFactor->setEnabled(gauss);
  edtQFactor->setEnabled(gauss);
  QPalette p = edtQFactor->palette();
  // A disabled edit gets the button colour as its background, so it visibly reads as not editable.
  p.setColor(QPalette::Base, palette().color(gauss ? QPalette::Base : QPalette::Button));
  edtQFactor->setPalette(p);
}

void TBlurForm::btnRunClick() {
  double sigma = 0;
  // Invalid text keeps the dialog open and leaves the stored standard deviation untouched.
  if (!ParseDialogReal(edtQFactor->text(), sigma)) {
    RefuseValue(edtQFactor, "Invalid value!");
    return;
  }
  FSettings.SetQFactor(sigma);
  accept();
}

void TBlurForm::ApplyTo(TQsOrthoBlurer &aBlurer) const {
  aBlurer.SetCellSize(unbtnCellSize->Position());
  // Index 0 is the Gaussian matrix; any other index selects the averaging matrix.
  aBlurer.SetAverageMatrix(cmbxAlgorithm->currentIndex() != 0);
  // The edit already parsed successfully at Start, so the parse result is not checked here; the
  // stored value only seeds sigma.
  double sigma = FSettings.QFactor();
  ParseDialogReal(edtQFactor->text(), sigma);
  aBlurer.SetQFactor(sigma);
  // The region pointer is passed in either case, with UseRegion false when index 0 chose the whole
  // ortho.
  aBlurer.SetUseRegion(cmbxRange->currentIndex() != 0);
  aBlurer.SetRegion(FRegion);
  aBlurer.SetBlurIntensive(chkbxBlurIntensive->isChecked());
  aBlurer.SetBlurEquidistance(chkbxBlurEquidistance->isChecked());
}
