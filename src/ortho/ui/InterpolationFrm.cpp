/*
 * Shows the interpolation options, stores each change into the shared settings as it happens, and
 * copies the chosen values into an interpolator through ApplyTo. Each cell size box is driven by
 * an up-down position, and the interpolator receives that position plus one. Changing the starting
 * cell size drags the limit up with it. The multi-process check box decides whether the
 * full-process and limit controls can be used. The region range is offered only for a region with
 * at least three vertices.
 */
#include "ortho/ui/InterpolationFrm.h"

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
#include "ortho/QsOrthoInterpolator.h"
#include "ortho/ui/OrthoDialogParts.h"

namespace {

// The largest position of the cell size boxes: position p stands for the
// half window p + 1, and wider windows than the tool's limit would only fail.
int MaxCellSizePosition() { return TQsOrthoInterpolator::MaxCellSize() - 1; }
// A region needs three vertices to enclose anything.
constexpr int kRegionVertexes = 3;

} // namespace

TInterpolationForm::TInterpolationForm(TQsOSettings &aSettings, TQsOGraphObject *aRegion, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings), FRegion(aRegion) {
  setWindowTitle("Interpolation");
  grpbxOptions = new QGroupBox("Options:", this);
  auto *g = new QGridLayout(grpbxOptions);

  // The stored setting is a position, not a window size, so it goes into the up-down unchanged and
  // is shown through CellSizeText.
  unbtnCellSize = new TUpDown(0, MaxCellSizePosition(), grpbxOptions);
  unbtnCellSize->SetPosition(FSettings.InterpolCellSize());
  edtCellSize = new QLineEdit(CellSizeText(unbtnCellSize->Position()), grpbxOptions);
  TypedCellSize(edtCellSize, unbtnCellSize);
  g->addWidget(new QLabel("Cell Size:", grpbxOptions), 0, 0);
  g->addLayout(BoxWithArrows(edtCellSize, unbtnCellSize), 0, 1);

  cmbxRange = new QComboBox(grpbxOptions);
  cmbxRange->addItems({"Ortho", "Region"});
  // With no region, or one of fewer than three vertices, the box stays on "Ortho" and is disabled,
  // so ApplyTo can only ask for the whole ortho.
  const bool region = FRegion && FRegion->CountVertexes() >= kRegionVertexes;
  cmbxRange->setCurrentIndex(region ? 1 : 0);
  cmbxRange->setEnabled(region);
  g->addWidget(new QLabel("Range:", grpbxOptions), 1, 0);
  g->addWidget(cmbxRange, 1, 1);

  chkbxMultiProcess = new QCheckBox("Multi Process", grpbxOptions);
  chkbxMultiProcess->setChecked(FSettings.InterpolMultiProcess());
  chkbxFullProcess = new QCheckBox("Full Process", grpbxOptions);
  chkbxFullProcess->setChecked(FSettings.InterpolFullProcess());
  g->addWidget(chkbxMultiProcess, 2, 0, 1, 2);
  g->addWidget(chkbxFullProcess, 3, 0, 1, 2);

  lblLimitCellSize = new QLabel("Limit Cell Size:", grpbxOptions);
  unbtnLimitCellSize = new TUpDown(0, MaxCellSizePosition(), grpbxOptions);
  unbtnLimitCellSize->SetPosition(FSettings.InterpolLimitCellSize());
  edtLimitCellSize = new QLineEdit(CellSizeText(unbtnLimitCellSize->Position()), grpbxOptions);
  TypedCellSize(edtLimitCellSize, unbtnLimitCellSize);
  g->addWidget(lblLimitCellSize, 4, 0);
  g->addLayout(BoxWithArrows(edtLimitCellSize, unbtnLimitCellSize), 4, 1);

  btnRun = new QPushButton("OK", this);
  btnRun->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {grpbxOptions}, {btnRun, btnCancel});

  connect(unbtnCellSize, &TUpDown::PositionChanged, this, [this](int p) { CellSizeChanged(p); });
  connect(unbtnLimitCellSize, &TUpDown::PositionChanged, this, [this](int p) { LimitCellSizeChanged(p); });
  // The multi-process handler writes its setting before MultiProcessChanged runs, and that call
  // may uncheck full process; the toggle then writes false into the settings through its own
  // handler.
  connect(chkbxMultiProcess, &QCheckBox::toggled, this, [this](bool aOn) {
    FSettings.SetInterpolMultiProcess(aOn);
    MultiProcessChanged();
  });
  connect(chkbxFullProcess, &QCheckBox::toggled, this, [this](bool aOn) { FSettings.SetInterpolFullProcess(aOn); });
  connect(btnRun, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Runs after the connections, so a stored full-process flag without multi-process is unchecked
  // and saved as false, and the dependent controls start in the matching enabled state.
  MultiProcessChanged();
}

void TInterpolationForm::MultiProcessChanged() {
  const bool multi = chkbxMultiProcess->isChecked();
  // A full process is a kind of multi-process run.
  if (!multi)
    chkbxFullProcess->setChecked(false);
  for (QWidget *w : {static_cast<QWidget *>(chkbxFullProcess), static_cast<QWidget *>(lblLimitCellSize),
                     static_cast<QWidget *>(unbtnLimitCellSize), static_cast<QWidget *>(edtLimitCellSize)})
    w->setEnabled(multi);
}

// Example: with the limit at position 2, moving the cell size to 4 sets the limit to 4 and calls
// LimitCellSizeChanged, so the limit's box and setting follow.
void TInterpolationForm::CellSizeChanged(int aPosition) {
  edtCellSize->setText(CellSizeText(aPosition));
  FSettings.SetInterpolCellSize(aPosition);
  // The limit is never below the starting window.
  if (unbtnLimitCellSize->Position() < aPosition) {
    unbtnLimitCellSize->SetPosition(aPosition);
    LimitCellSizeChanged(unbtnLimitCellSize->Position());
  }
}

void TInterpolationForm::LimitCellSizeChanged(int aPosition) {
  // The limit's window has at least 5x5 cells; the arrows do not go below
  // it, so the box always shows the limit that runs.
  if (aPosition < 1) {
    // A typed window below it lands on it.
    aPosition = 1;
    unbtnLimitCellSize->SetPosition(aPosition);
  }
  edtLimitCellSize->setText(CellSizeText(aPosition));
  FSettings.SetInterpolLimitCellSize(aPosition);
}

void TInterpolationForm::ApplyTo(TQsOrthoInterpolator &aInterpolator) const {
  // Positions become half windows: position 0 sends 1, and position 2 sends 3. The region is
  // passed even when "Ortho" is chosen; SetUseRegion says whether it is used.
  aInterpolator.SetCellSize(unbtnCellSize->Position() + 1);
  aInterpolator.SetUseRegion(cmbxRange->currentIndex() == 1);
  aInterpolator.SetRegion(FRegion);
  aInterpolator.SetMultiProcess(chkbxMultiProcess->isChecked());
  aInterpolator.SetFullProcess(chkbxFullProcess->isChecked());
  aInterpolator.SetLimitCellSize(unbtnLimitCellSize->Position() + 1);
}
