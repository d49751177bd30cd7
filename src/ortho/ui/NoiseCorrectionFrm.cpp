/*
 * Collects the noise correction options for separate points and for shots; each number is held in
 * an up-down and shown in a read-only box. ApplyTo copies the values into a corrector. Changing
 * the search radius resets the point count to five per radius cell, capped at the count's maximum.
 */
#include "ortho/ui/NoiseCorrectionFrm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "foundation/ui/vrxDialogs.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "points/QsOrthoTool.h"

namespace {

constexpr int kMaxRadius = 100;
constexpr int kMaxCountInZone = 100;
constexpr int kMaxShotPoints = 5;
// Points asked for per cell of search radius when the radius changes.
constexpr int kPointsPerRadius = 5;

// A read-only box showing the up-down's position, the arrows at its right.
QLineEdit *PositionBox(TUpDown *aUpDown, QGridLayout *aGrid, int aRow, const QString &aLabel, QWidget *aParent) {
  // The box follows the up-down through its position signal and cannot be typed in.
  auto *box = new QLineEdit(QString::number(aUpDown->Position()), aParent);
  box->setReadOnly(true);
  QObject::connect(aUpDown, &TUpDown::PositionChanged, box, [box](int p) { box->setText(QString::number(p)); });
  auto *l = new QHBoxLayout;
  l->setSpacing(0);
  l->addWidget(box);
  l->addWidget(aUpDown);
  aGrid->addWidget(new QLabel(aLabel, aParent), aRow, 0);
  aGrid->addLayout(l, aRow, 1);
  return box;
}

} // namespace

TNoiseCorrectionForm::TNoiseCorrectionForm(QWidget *aParent) : QDialog(aParent) {
  setWindowTitle("Noise Correction");
  grpbxParams = new QGroupBox("Parameters of Correction:", this);
  auto *g = new QGridLayout(grpbxParams);
  QWidget *p = grpbxParams;

  chkbxCorrectSelfPoints = new QCheckBox("Delete Separate Points", p);
  g->addWidget(chkbxCorrectSelfPoints, 0, 0, 1, 2);
  udbtnSelfPointsRadius = new TUpDown(1, kMaxRadius, p);
  edtSelfPointsRadius = PositionBox(udbtnSelfPointsRadius, g, 1, "Radius of Search:", p);
  unbtmCountInZone = new TUpDown(1, kMaxCountInZone, p);
  edtCountInZone = PositionBox(unbtmCountInZone, g, 2, "Number of Points:", p);

  chkbxCorrectShotPoints = new QCheckBox("Delete \"Shots\"", p);
  g->addWidget(chkbxCorrectShotPoints, 3, 0, 1, 2);
  udbtnCountCorrect = new TUpDown(1, kMaxShotPoints, p);
  edtCountCorrect = PositionBox(udbtnCountCorrect, g, 4, "Number of Correction Points:", p);

  btnRun = new QPushButton("Run", this);
  btnRun->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {grpbxParams}, {btnRun, btnCancel});

  // A wider search asks for proportionally more neighbours.
  connect(udbtnSelfPointsRadius, &TUpDown::PositionChanged, this, [this](int aRadius) {
    // Example: radius 7 gives 35 points, while radius 30 would give 150 and is capped to 100. The
    // box is also set directly, so it shows the count the up-down holds.
    unbtmCountInZone->SetPosition(std::min(kPointsPerRadius * aRadius, kMaxCountInZone));
    edtCountInZone->setText(QString::number(unbtmCountInZone->Position()));
  });
  connect(btnRun, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The up-down positions are passed as they are, with no offset, unlike the cell sizes of the
// interpolation dialog.
void TNoiseCorrectionForm::ApplyTo(TQsOrthoNoiseCorrector &aCorrector) const {
  aCorrector.SetCorrectSelfPoints(chkbxCorrectSelfPoints->isChecked());
  aCorrector.SetSelfPointsRadius(udbtnSelfPointsRadius->Position());
  aCorrector.SetCountPointsInZone(unbtmCountInZone->Position());
  aCorrector.SetCorrectShotPoints(chkbxCorrectShotPoints->isChecked());
  aCorrector.SetCountShotPoints(udbtnCountCorrect->Position());
}
