/*
 * Builds and drives the cylinder projection dialog. It lays out the shared range, scale and
 * estimate controls from TProjectionFormBase, adds the axis, closed circuit, by-marks or by-values
 * choice and residual table, and passes every setting to a TQsOrthoRollCreatorExt the form is
 * given but does not make. Each change of range, scale, axis, tolerance or circuit goes through
 * UpdateEstimate. It pushes range, tolerance and axis into the creator, recomputes the creator's
 * pre-parameters and its size for the scale, then shows the raster size, circle count, planar
 * length and per-mark residuals. Create accepts the dialog only after the actual-scale and size
 * checks pass.
 */
#include "points/ui/ProjectionRollFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "platform/Locale.h"
#include "points/QsMarkCatalog.h"
#include "points/QsOrthoRollCreator.h"
#include "points/ui/SectionsUi.h"

namespace {

// The cell count the automatic scale aims for: AutoSetParams picks the cell size in millimetres
// that gives about this many cells.
constexpr double kAutoCells = 25000000.0;

QString Fixed(double v, int aDecimals) {
  return QString::number(v, 'f', aDecimals).replace('.', QChar(platform::DecimalSeparator()));
}

} // namespace

TProjectionRollForm::TProjectionRollForm(RProjectionSource aSource, TQsOrthoRollCreatorExt *aCreator,
                                         TQsMarkCatalog *aMarks, QWidget *aParent)
    : TProjectionFormBase(aParent), FSource(std::move(aSource)), FCreator(aCreator), FMarks(aMarks) {
  setObjectName(QStringLiteral("ProjectionRollForm"));
  setWindowTitle(QStringLiteral("Projection on the cylinder"));
  QGroupBox *group = NewParametersBox();
  auto *g = static_cast<QGridLayout *>(group->layout());
  auto label = [](QWidget *aParent, const char *t) { return new QLabel(QString::fromUtf8(t), aParent); };
  auto edit = [](QWidget *aParent, bool aReadOnly) {
    auto *e = new QLineEdit(aParent);
    e->setReadOnly(aReadOnly);
    return e;
  };
  cmbxAxises = new QComboBox(group);
  cmbxAxises->addItems({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
  chkbxRollClosed = new QCheckBox(QStringLiteral("Circuit is closed"), group);
  edtRollLength = edit(group, true);
  // Rows 0 to 5 hold range, scale, axis, circuit, planar length and the two ways of fitting the
  // cylinder; rows 6 to 8 hold the range bounds and extents.
  g->addWidget(label(group, "Range:"), 0, 0);
  g->addWidget(cmbxRange, 0, 1);
  g->addWidget(label(group, "Scale (mm per pix):"), 0, 2);
  g->addWidget(cmbxScale, 0, 3);
  g->addWidget(label(group, "Rotate around axis:"), 1, 0);
  g->addWidget(cmbxAxises, 1, 1);
  g->addWidget(chkbxRollClosed, 1, 2, 1, 2);
  g->addWidget(label(group, "Planar view length:"), 2, 0);
  g->addWidget(edtRollLength, 2, 1);
  rdobtnByMarks = new QRadioButton(QStringLiteral("By marks"), group);
  edtTolerance = edit(group, false);
  edtCyrcleCount = edit(group, true);
  g->addWidget(rdobtnByMarks, 3, 0);
  g->addWidget(label(group, "Acceptable deviation:"), 3, 1);
  g->addWidget(edtTolerance, 3, 2);
  g->addWidget(label(group, "Quantity of circles:"), 3, 3);
  g->addWidget(edtCyrcleCount, 3, 4);
  rdobtnByValues = new QRadioButton(QStringLiteral("By values:"), group);
  edtX = edit(group, false);
  edtY = edit(group, false);
  edtZ = edit(group, false);
  edtRadius = edit(group, false);
  btnSetValues = new QPushButton(QStringLiteral("Enter"), group);
  g->addWidget(rdobtnByValues, 4, 0);
  g->addWidget(label(group, "X:"), 4, 1);
  g->addWidget(edtX, 4, 2);
  g->addWidget(label(group, "Y:"), 4, 3);
  g->addWidget(edtY, 4, 4);
  g->addWidget(label(group, "Z:"), 5, 1);
  g->addWidget(edtZ, 5, 2);
  g->addWidget(label(group, "Radius"), 5, 3);
  g->addWidget(edtRadius, 5, 4);
  g->addWidget(btnSetValues, 5, 5);
  // The bounds are read-only here: they only come from FillRange, out of the scans' range or the
  // limit box.
  edtMinXVal = edit(group, true);
  edtMinYVal = edit(group, true);
  edtMinZVal = edit(group, true);
  edtMaxXVal = edit(group, true);
  edtMaxYVal = edit(group, true);
  edtMaxZVal = edit(group, true);
  edtDX = edit(group, true);
  edtDY = edit(group, true);
  edtDZ = edit(group, true);
  // The range is in metres whatever the units of the drawings.
  const char *mins[] = {"minX (m):", "minY (m):", "minZ (m):"}, *maxs[] = {"maxX (m):", "maxY (m):", "maxZ (m):"},
             *ds[] = {"dX (m):", "dY (m):", "dZ (m):"};
  QLineEdit *minE[] = {edtMinXVal, edtMinYVal, edtMinZVal}, *maxE[] = {edtMaxXVal, edtMaxYVal, edtMaxZVal},
            *dE[] = {edtDX, edtDY, edtDZ};
  for (int i = 0; i < 3; ++i) {
    g->addWidget(label(group, mins[i]), 6 + i, 0);
    g->addWidget(minE[i], 6 + i, 1);
    g->addWidget(label(group, maxs[i]), 6 + i, 2);
    g->addWidget(maxE[i], 6 + i, 3);
    g->addWidget(label(group, ds[i]), 6 + i, 4);
    g->addWidget(dE[i], 6 + i, 5);
  }

  QGroupBox *extra = NewAdditionalBox();

  auto *info = new QGroupBox(QStringLiteral("Information:"), this);
  auto *n = new QGridLayout(info);
  lblWidthVal = label(info, "-");
  lblHeightVal = label(info, "-");
  lblSizeMemVal = label(info, "-");
  lblSizeHDDVal = label(info, "-");
  lblPointCountVal = label(info, "-");
  const char *est[] = {"Width (pix):", "Height (pix):", "Ortho Size:", "Additional Size:", "Number of Cells:"};
  QLabel *vals[] = {lblWidthVal, lblHeightVal, lblSizeMemVal, lblSizeHDDVal, lblPointCountVal};
  for (int i = 0; i < 5; ++i) {
    n->addWidget(label(info, est[i]), i, 0);
    n->addWidget(vals[i], i, 1);
  }
  n->addWidget(label(info, "Residual:"), 5, 0);
  // One row per residual, filled by UpdateEstimate; the table is read-only and selects whole rows.
  strgrdDelta = new QTableWidget(0, 3, info);
  strgrdDelta->setHorizontalHeaderLabels(
      {QStringLiteral(" №:"), QStringLiteral(" Name:"), QStringLiteral(" Residual:")});
  strgrdDelta->verticalHeader()->setVisible(false);
  strgrdDelta->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdDelta->setSelectionBehavior(QAbstractItemView::SelectRows);
  strgrdDelta->horizontalHeader()->setStretchLastSection(true);
  strgrdDelta->setMinimumHeight(140);
  n->addWidget(strgrdDelta, 6, 0, 1, 2);
  lblAverageVal = label(info, "-");
  lblMaxVal = label(info, "-");
  n->addWidget(label(info, "Average:"), 7, 0);
  n->addWidget(lblAverageVal, 7, 1);
  n->addWidget(label(info, "Maximum:"), 8, 0);
  n->addWidget(lblMaxVal, 8, 1);
  n->addWidget(NewSizeNote(info), 9, 0, 1, 2);

  btnCreate = new QPushButton(QStringLiteral("Create"), this);
  btnCreate->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  LayOutDialog(this, {group, extra, info}, {btnCreate, btnCancel});

  // Index 1 is the limit box and index 0 the scans' range; the list can be changed only while a
  // limit box is shown.
  cmbxRange->setCurrentIndex(FSource.LimitBoxVisible ? 1 : 0);
  cmbxRange->setEnabled(FSource.LimitBoxVisible);
  {
    const QSignalBlocker block(cmbxAxises);
    // The axis, tolerance and closed state start from what the creator already holds.
    cmbxAxises->setCurrentIndex(int(FCreator->RollAxis()));
  }
  edtTolerance->setText(QString::fromStdString(platform::FloatToStrGeneral(FCreator->Tolerance())));
  chkbxRollClosed->setChecked(FCreator->Closed());
  LinkAdditionalControls(FSource.LevellingAllowed);
  connect(cmbxRange, &QComboBox::currentIndexChanged, this, [this] {
    FillRange();
    UpdateEstimate();
  });
  connect(cmbxScale, &QComboBox::editTextChanged, this, [this] { UpdateEstimate(); });
  connect(cmbxAxises, &QComboBox::currentIndexChanged, this, [this] { UpdateEstimate(); });
  // The creator takes the new circuit state and recomputes its pre-parameters before the estimate
  // is redrawn.
  connect(chkbxRollClosed, &QCheckBox::clicked, this, [this] {
    FCreator->SetClosed(chkbxRollClosed->isChecked());
    FCreator->CalculatePreParams();
    UpdateEstimate();
  });
  connect(rdobtnByMarks, &QRadioButton::clicked, this, [this] { InitByMarks(); });
  connect(rdobtnByValues, &QRadioButton::clicked, this, [this] { InitByValues(); });
  connect(btnSetValues, &QPushButton::clicked, this, [this] { SetValuesClick(); });
  connect(btnCreate, &QPushButton::clicked, this, [this] { Create(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The range is filled and the automatic scale set before the tolerance edit is connected, so
  // these first estimates are not repeated by that edit.
  FillRange();
  AutoSetParams();
  connect(edtTolerance, &QLineEdit::textChanged, this, [this] { UpdateEstimate(); });
  // setChecked does not emit clicked, so InitByMarks is called directly to put the controls and
  // the creator into by-marks mode.
  rdobtnByMarks->setChecked(true);
  InitByMarks();
}

void TProjectionRollForm::FillRange() {
  // Any UpdateEstimate reached while the six edits are being refilled returns at once, because the
  // range is half-written at that point.
  FUpdating = true;
  const RBox3DDbl &b = cmbxRange->currentIndex() == 1 ? FSource.LimitBoxRange : FSource.ScanRange;
  FillRangeEdits({edtMinXVal, edtMinYVal, edtMinZVal, edtMaxXVal, edtMaxYVal, edtMaxZVal}, b);
  FUpdating = false;
}

void TProjectionRollForm::AutoSetParams() {
  FillRange();
  {
    const QSignalBlocker block(cmbxScale);
    // The signal is blocked so the scale of 1 mm is estimated only once, by the explicit call
    // below. That estimate gives the raster size at 1 mm.
    cmbxScale->setEditText(QStringLiteral("1"));
  }
  UpdateEstimate();
  const RQsOrthoHeader &h = FCreator->OrthoInfo();
  const double cells = double(h.Width) * double(h.Height);
  int32_t mm = 1;
  // mm = round(sqrt(cells / 25,000,000)). For example, 100,000,000 cells at 1 mm give 2 mm, and
  // 5,000,000 cells give 0.45, which rounds to 0 and is raised to 1. It stays 1 when there are no
  // cells or the rounding fails.
  if (cells > 0 && (!TryRound32(1.0 / std::sqrt(kAutoCells / cells), mm) || mm < 1))
    mm = 1;
  {
    const QSignalBlocker block(cmbxScale);
    cmbxScale->setEditText(QString::number(mm));
  }
  // The actual-size list is set to the same automatic value as the scale, and the last call
  // estimates at that scale.
  cmbxActualScale->setEditText(QString::number(mm));
  UpdateEstimate();
}

// In by-marks mode the fit takes the tolerance and reports the circle count, and the typed centre
// and radius are off.
void TProjectionRollForm::InitByMarks() {
  edtTolerance->setEnabled(true);
  edtCyrcleCount->setEnabled(true);
  for (QWidget *w : {static_cast<QWidget *>(edtX), static_cast<QWidget *>(edtY), static_cast<QWidget *>(edtZ),
                     static_cast<QWidget *>(edtRadius), static_cast<QWidget *>(btnSetValues)})
    w->setEnabled(false);
  FCreator->SetByValues(false);
  UpdateEstimate();
}

void TProjectionRollForm::InitByValues() {
  edtTolerance->setEnabled(false);
  edtCyrcleCount->setEnabled(false);
  for (QWidget *w : {static_cast<QWidget *>(edtX), static_cast<QWidget *>(edtY), static_cast<QWidget *>(edtZ),
                     static_cast<QWidget *>(edtRadius), static_cast<QWidget *>(btnSetValues)})
    w->setEnabled(true);
  // The last fitted chain stays until "Enter".
  FCreator->SetByValues(true);
}

// The first edit that is not a number is reported and focused, and nothing is sent to the creator.
// The axis is set before the values so they are taken about the axis now chosen.
void TProjectionRollForm::SetValuesClick() {
  double v[4];
  QLineEdit *edits[] = {edtX, edtY, edtZ, edtRadius};
  for (int i = 0; i < 4; ++i)
    if (!ParseDialogReal(edits[i]->text(), v[i])) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kDlgOk);
      edits[i]->setFocus();
      return;
    }
  FCreator->SetRollAxis(TQsAxis(cmbxAxises->currentIndex()));
  FCreator->SetValues(v[0], v[1], v[2], v[3]);
  UpdateEstimate();
}

void TProjectionRollForm::UpdateEstimate() {
  if (FUpdating)
    return;
  auto fail = [this] { ShowNoEstimate(); };
  // Any failed step below leaves the estimate at "-" with Create off.
  if (!ReadRange()) {
    fail();
    return;
  }
  {
    const QSignalBlocker block(cmbxActualScale);
    // The actual-size list follows the scale without firing its own change signal.
    cmbxActualScale->setEditText(cmbxScale->currentText());
  }
  double mm = 0, tolerance = 0;
  // The scale must be a number above zero; the !(mm > 0) test also turns away NaN. The tolerance
  // only has to be a number.
  if (!ParseDialogReal(cmbxScale->currentText(), mm) || !(mm > 0) ||
      !ParseDialogReal(edtTolerance->text(), tolerance)) {
    fail();
    return;
  }
  // The creator works in metres, so 5 mm becomes 0.005.
  FScale = mm / 1000.0;
  FCreator->SetRange(Range());
  FCreator->SetTolerance(tolerance);
  // The creator needs the range, tolerance and axis before CalculatePreParams, and the
  // pre-parameters before SizeFor; the axis index is clamped to the three axes.
  FCreator->SetRollAxis(TQsAxis(std::clamp(cmbxAxises->currentIndex(), 0, 2)));
  FCreator->CalculatePreParams();
  if (!FCreator->SizeFor(FScale)) {
    fail();
    return;
  }
  edtCyrcleCount->setText(QString::number(FCreator->CyrcleCount()));
  edtRollLength->setText(FormatThousands(FCreator->RollLength(), 3));
  const RQsOrthoHeader &h = FCreator->OrthoInfo();
  // The residuals: one row per mark.
  const int32_t count = FCreator->DeltaCount();
  strgrdDelta->setRowCount(count);
  for (int32_t i = 0; i < count; ++i) {
    // The name column shows the ID of the mark at the same index in the catalog, or -1 when the
    // catalog has no mark there.
    const int32_t id = FMarks && i < FMarks->Count() ? FMarks->Mark(i)->ID : -1;
    strgrdDelta->setItem(i, 0, new QTableWidgetItem(QStringLiteral(" ") + QString::number(i + 1)));
    strgrdDelta->setItem(i, 1, new QTableWidgetItem(QString::number(id)));
    strgrdDelta->setItem(i, 2, new QTableWidgetItem(Fixed(FCreator->DeltaValue(i), 6)));
  }
  lblAverageVal->setText(Fixed(FCreator->DeltaAverage(), 6));
  const int32_t worst = FCreator->DeltaMaxNumber();
  // A worst index that is negative or past the catalog leaves the maximum at "-" and the estimate
  // off, even though the table and average are already shown.
  if (worst < 0 || !FMarks || worst >= FMarks->Count()) {
    // No mark off the chain: the fit has nothing to show.
    lblMaxVal->setText(QStringLiteral("-"));
    fail();
    return;
  }
  lblMaxVal->setText(QStringLiteral("point: ") + QString::number(FMarks->Mark(worst)->ID) + QStringLiteral(" ") +
                     QStringLiteral("residual: ") + Fixed(FCreator->DeltaValue(worst), 6));
  ShowEstimate(h.Width, h.Height);
}

void TProjectionRollForm::Create() {
  // Both checks must pass, and the size check is skipped when the actual scale is refused.
  if (TakeActualScale() && ConfirmSize(FSource))
    accept();
}
