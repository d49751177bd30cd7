/*
 * Estimates and checks the size of an orthophoto projected from the scans before it is made. The
 * dialog fills the range edits from the scan or the limit box and proposes a cell size from the
 * range. On each change of range or cell, UpdateEstimate reads the edits through ReadRange, fits
 * the cell to the scans' coordinate step, refuses cells too fine for the distance from the origin,
 * and counts columns and rows over the eight transformed corners. ShowEstimate or ShowNoEstimate
 * then writes the labels, stores the size for ConfirmSize and enables Create only with a valid
 * estimate. Create checks the actual scale, then asks CheckOrthoSize whether the rasters fit in
 * memory or on disk.
 */
#include "points/ui/ProjectionFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "platform/Locale.h"
#include "platform/System.h"
#include "points/QsToolsTypes.h"
#include "points/ui/SectionsUi.h"

namespace {

// The number of cells AutoCellSizeMm aims for.
constexpr double kAutoCells = 25000000.0;

// Shows the error and returns focus to the field the user must correct.
void Invalid(QWidget *aFocus) {
  ShowDlg(QStringLiteral("Invalid value!"), dkError, kDlgOk);
  if (aFocus)
    aFocus->setFocus();
}

QString ShortText(double v) { return QString::fromStdString(platform::FloatToStrGeneral(v)); }

// The longer of the two size notes; NewSizeNote sizes its label with this text.
QString RedSizeNote() {
  return QStringLiteral("Red: 900,000,000 bytes or more; Create asks before it makes so large an orthophoto.");
}

// The layout keeps the widget's space while it is hidden, so showing it later does not resize the
// dialog.
void KeepRoomWhenHidden(QWidget *aWidget) {
  QSizePolicy p = aWidget->sizePolicy();
  p.setRetainSizeWhenHidden(true);
  aWidget->setSizePolicy(p);
}

// Bytes the machine keeps for itself beyond the rasters.
constexpr int64_t kSizeReserve = 64LL * 1024 * 1024;

std::string SizeText(double aBytes) {
  const char *const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  int u = 0;
  while (aBytes >= 1000 && u < 5) {
    aBytes /= 1000;
    ++u;
  }
  return QString::number(aBytes, 'f', u == 0 ? 0 : (aBytes < 10 ? 2 : 1)).toStdString() + " " + units[u];
}

} // namespace

// The byte count covers the orthophoto's cells plus aPrePassCells extra cells, a negative count
// adding none. The work must fit, with kSizeReserve to spare, in free memory or on disk. If it
// fits in neither, the result holds only a Refusal. If it fits but is red-sized, it holds a
// Question that also says whether it goes to files. Empty Refusal and Question mean Create may go
// on.
ROrthoSizeCheck CheckOrthoSize(int64_t aW, int64_t aH, int64_t aPrePassCells, int64_t aMemoryFree,
                               int64_t aDiskFree) {
  ROrthoSizeCheck c;
  const double cells = double(aW) * double(aH);
  const double bytes = (cells + double(std::max<int64_t>(aPrePassCells, 0))) * double(kOrthoCellBytes);
  // Sizes of 9e18 bytes or more do not fit int64_t and are kept as INT64_MAX.
  c.Bytes = bytes < 9.0e18 ? int64_t(bytes) : INT64_MAX;
  const std::string what = "The orthophoto of " + FormatThousands(double(aW), 0).toStdString() + " x " +
                           FormatThousands(double(aH), 0).toStdString() + " cells needs " + SizeText(bytes) +
                           " for its colour and depth";
  const std::string memory = SizeText(double(std::max<int64_t>(aMemoryFree, 0))) + " of memory";
  const std::string disk = SizeText(double(std::max<int64_t>(aDiskFree, 0))) + " on the disk of the temporary folder";
  // A negative free figure never fits, so a negative aMemoryFree or aDiskFree rules that place
  // out.
  const bool inMemory = bytes + kSizeReserve <= double(aMemoryFree);
  const bool onDisk = bytes + kSizeReserve <= double(aDiskFree);
  if (!inMemory && !onDisk) {
    c.Refusal = what + ";\n" + memory + " and " + disk + " are free: it cannot be made.\n" +
                "Choose a larger cell size or a smaller range.";
    return c;
  }
  // The colour is that of the orthophoto's own cells, without aPrePassCells.
  if (OrthoSizeColour(aW * aH * kOrthoCellBytes) == TOrthoSizeColour::oscRed)
    c.Question = what + " (sizes of 900,000,000 bytes or more are shown red);\n" + memory + " is free" +
                 (inMemory ? std::string(".") : ", so it is kept in files: " + disk + " is free.") +
                 "\nCreate it?";
  return c;
}

// Below 480,000,000 bytes is green, from there to 900,000,000 is yellow, and from 900,000,000 up
// is red: 500,000,000 is yellow.
TOrthoSizeColour OrthoSizeColour(int64_t aBytes) {
  if (aBytes >= 900000000)
    return TOrthoSizeColour::oscRed;
  if (2 * aBytes < 960000000)
    return TOrthoSizeColour::oscGreen;
  return TOrthoSizeColour::oscYellow;
}

// Picks the cell in mm that splits the area into about kAutoCells cells. A spread of 100 m by 25 m
// is 2,500 m², giving 1000 / sqrt(10,000) = 10 mm, that is 10,000 by 2,500 cells. An area that is
// zero, negative, infinite or not a number gives 1 mm, and so does a result below 1 mm.
int32_t AutoCellSizeMm(double aU, double aV) {
  const double area = aU * aV;
  if (!(area > 0) || !std::isfinite(area))
    return 1;
  int32_t mm = 0;
  if (!TryRound32(1000.0 / std::sqrt(kAutoCells / area), mm) || mm < 1)
    return 1;
  return mm;
}

const QStringList &ProjectionScaleItems() {
  // Built once. Each value uses the platform's decimal separator, so "0.5" shows as "0,5" where
  // the comma is the separator.
  static const QStringList items = [] {
    QStringList l;
    for (const char *s : {"0.1", "0.3", "0.5", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "15", "20"})
      l << QString::fromLatin1(s).replace('.', QChar(platform::DecimalSeparator()));
    return l;
  }();
  return items;
}

// The five labels are width, height, ortho size, additional size and cell count. Both size labels
// show the same bytes and take the size colour, which is also stored in the "sizeColour" property.
// An invalid estimate shows "-" and clears the colour.
void ShowProjectionEstimate(QLabel *const (&aLabels)[5], bool aValid, int64_t aW, int64_t aH) {
  if (!aValid) {
    for (QLabel *l : aLabels) {
      l->setText(QStringLiteral("-"));
      l->setStyleSheet(QString());
    }
    return;
  }
  const int64_t cells = aW * aH;
  const int64_t bytes = cells * kOrthoCellBytes;
  aLabels[0]->setText(FormatThousands(double(aW), 0));
  aLabels[1]->setText(FormatThousands(double(aH), 0));
  aLabels[2]->setText(FormatThousands(double(bytes), 0) + QStringLiteral(" bytes"));
  aLabels[3]->setText(FormatThousands(double(bytes), 0) + QStringLiteral(" bytes"));
  aLabels[4]->setText(FormatThousands(double(cells), 0));
  const TOrthoSizeColour c = OrthoSizeColour(bytes);
  const QString style = c == TOrthoSizeColour::oscGreen    ? QStringLiteral("background-color: #7fdc7f;")
                        : c == TOrthoSizeColour::oscYellow ? QStringLiteral("background-color: #f0e060;")
                                                           : QStringLiteral("background-color: #f07070;");
  aLabels[2]->setStyleSheet(style);
  aLabels[3]->setStyleSheet(style);
  aLabels[2]->setProperty("sizeColour", int(c));
  aLabels[3]->setProperty("sizeColour", int(c));
}

// The edits come in the order min X, Y, Z, then max X, Y, Z, the same order ReadRange reads them.
void FillRangeEdits(QLineEdit *const (&aEdits)[6], const RBox3DDbl &aBox) {
  const double v[6] = {aBox.X1, aBox.Y1, aBox.Z1, aBox.X2, aBox.Y2, aBox.Z2};
  for (int i = 0; i < 6; ++i)
    aEdits[i]->setText(ShortText(v[i]));
}

// The range as last stored by ReadRange or AutoSetParams, not the edits' current text.
RBox3DDbl TProjectionFormBase::Range() const {
  RBox3DDbl b;
  b.X1 = FMinX;
  b.X2 = FMaxX;
  b.Y1 = FMinY;
  b.Y2 = FMaxY;
  b.Z1 = FMinZ;
  b.Z2 = FMaxZ;
  return b;
}

// The grid layout is left empty. Callers get it back through layout() and cast it to QGridLayout,
// so it must stay a grid. In cmbxRange, index 0 is the scan and 1 the region.
QGroupBox *TProjectionFormBase::NewParametersBox() {
  auto *group = new QGroupBox(QStringLiteral("Projection Parameters:"), this);
  new QGridLayout(group);
  cmbxRange = new QComboBox(group);
  cmbxRange->addItems({QStringLiteral("Scan"), QStringLiteral("Region")});
  cmbxScale = new QComboBox(group);
  cmbxScale->setEditable(true);
  cmbxScale->addItems(ProjectionScaleItems());
  return group;
}

// Both scale combos offer the same values. The actual scale is enabled only through its check box,
// and the degree runs from 2 to 10 with 3 as default.
QGroupBox *TProjectionFormBase::NewAdditionalBox() {
  auto *extra = new QGroupBox(QStringLiteral("Additional:"), this);
  auto *x = new QGridLayout(extra);
  chkbxUseActualSize = new QCheckBox(QStringLiteral("Use Actual Size:"), extra);
  cmbxActualScale = new QComboBox(extra);
  cmbxActualScale->setEditable(true);
  cmbxActualScale->addItems(ProjectionScaleItems());
  cmbxActualScale->setEnabled(false);
  chckbxIntensiveCorrection = new QCheckBox(QStringLiteral("Intensity Correction"), extra);
  lblPolinomDegree = new QLabel(QStringLiteral("Polynomial Degree:"), extra);
  udbtnPolinomDegree = new QSpinBox(extra);
  udbtnPolinomDegree->setRange(2, 10);
  udbtnPolinomDegree->setValue(3);
  x->addWidget(chkbxUseActualSize, 0, 0);
  x->addWidget(cmbxActualScale, 0, 1);
  x->addWidget(chckbxIntensiveCorrection, 1, 0);
  x->addWidget(lblPolinomDegree, 2, 0);
  x->addWidget(udbtnPolinomDegree, 2, 1);
  return extra;
}

// The degree controls are enabled only when intensity correction is both allowed and checked. The
// lambda runs once now to set the initial state and again on each toggle.
void TProjectionFormBase::LinkAdditionalControls(bool aLevellingAllowed) {
  chckbxIntensiveCorrection->setEnabled(aLevellingAllowed);
  auto levellingControls = [this] {
    const bool on = chckbxIntensiveCorrection->isEnabled() && chckbxIntensiveCorrection->isChecked();
    lblPolinomDegree->setEnabled(on);
    udbtnPolinomDegree->setEnabled(on);
  };
  levellingControls();
  connect(chckbxIntensiveCorrection, &QCheckBox::toggled, this, levellingControls);
  connect(chkbxUseActualSize, &QCheckBox::toggled, cmbxActualScale, &QWidget::setEnabled);
}

// Nothing is stored unless all six edits parse. The extents are shown even for an invalid range,
// so the user sees a zero or negative dX.
bool TProjectionFormBase::ReadRange() {
  double v[6];
  QLineEdit *edits[] = {edtMinXVal, edtMinYVal, edtMinZVal, edtMaxXVal, edtMaxYVal, edtMaxZVal};
  for (int i = 0; i < 6; ++i)
    if (!ParseDialogReal(edits[i]->text(), v[i]))
      return false;
  FMinX = v[0], FMinY = v[1], FMinZ = v[2], FMaxX = v[3], FMaxY = v[4], FMaxZ = v[5];
  FdX = FMaxX - FMinX;
  FdY = FMaxY - FMinY;
  FdZ = FMaxZ - FMinZ;
  // A difference of national-grid coordinates carries the binary noise of
  // both (412621.98 - 412300 = 321.97999999998137): shown to the micrometre,
  // the figure the user typed comes back.
  const auto extent = [](double d) { return ShortText(RoundHalfEven(d * 1e6) / 1e6); };
  edtDX->setText(extent(FdX));
  edtDY->setText(extent(FdY));
  edtDZ->setText(extent(FdZ));
  // A range flat in Z is a plan; flat in X or Y there is nothing to map.
  return !(FdX <= 0 || FdY <= 0 || FdZ < 0);
}

// Zero width and height mark no orthophoto, and Create stays disabled until an estimate succeeds.
void TProjectionFormBase::ShowNoEstimate() {
  QLabel *const labels[5] = {lblWidthVal, lblHeightVal, lblSizeMemVal, lblSizeHDDVal, lblPointCountVal};
  ShowProjectionEstimate(labels, false, 0, 0);
  FEstimateWidth = FEstimateHeight = 0;
  if (lblSizeNote)
    lblSizeNote->hide();
  btnCreate->setEnabled(false);
}

// These are the sizes ConfirmSize checks.
void TProjectionFormBase::ShowEstimate(int64_t aW, int64_t aH) {
  QLabel *const labels[5] = {lblWidthVal, lblHeightVal, lblSizeMemVal, lblSizeHDDVal, lblPointCountVal};
  ShowProjectionEstimate(labels, true, aW, aH);
  FEstimateWidth = aW;
  FEstimateHeight = aH;
  if (lblSizeNote) {
    // Green hides the note; yellow and red show their own texts.
    const TOrthoSizeColour c = OrthoSizeColour(aW * aH * kOrthoCellBytes);
    lblSizeNote->setText(c == TOrthoSizeColour::oscRed ? RedSizeNote()
                                                       : QStringLiteral("Yellow: 480,000,000 bytes or more, a large orthophoto."));
    lblSizeNote->setVisible(c != TOrthoSizeColour::oscGreen);
  }
  btnCreate->setEnabled(true);
}

QLabel *TProjectionFormBase::NewSizeNote(QWidget *aParent) {
  lblSizeNote = new QLabel(aParent);
  lblSizeNote->setObjectName(QStringLiteral("lblSizeNote"));
  // The note has its room from the start, one line sized for the longer of
  // its texts: shown later, or wrapped to more lines, it would grow the
  // dialog and move Create from under the pointer.
  lblSizeNote->setText(RedSizeNote());
  KeepRoomWhenHidden(lblSizeNote);
  lblSizeNote->hide();
  return lblSizeNote;
}

// With actual size on, an extra raster is counted: the estimate scaled by FScale / FActualScale,
// with two more cells each way. A 1,000 by 500 estimate at 2 mm with an actual scale of 4 mm gives
// ceil(502) x ceil(252) = 126,504 cells.
bool TProjectionFormBase::ConfirmSize(const RProjectionSource &aSource) {
  int64_t prePass = 0;
  if (chkbxUseActualSize->isChecked() && FActualScale > 0 && FScale > 0) {
    const double k = FScale / FActualScale;
    prePass = int64_t(std::ceil(double(FEstimateWidth) * k + 2) * std::ceil(double(FEstimateHeight) * k + 2));
  }
  // Free memory and disk come from the source when it gives zero or more, otherwise from the
  // platform. Disk is measured for the source's temporary folder, or the system's when the source
  // names none.
  const int64_t memory = aSource.MemoryFree >= 0 ? aSource.MemoryFree : platform::AvailableMemoryBytes();
  std::error_code ec;
  const std::filesystem::path dir =
      aSource.TempDir.empty() ? std::filesystem::temp_directory_path(ec) : aSource.TempDir;
  const int64_t disk = aSource.DiskFree >= 0 ? aSource.DiskFree : platform::MappableBytes(dir);
  const ROrthoSizeCheck c = CheckOrthoSize(FEstimateWidth, FEstimateHeight, prePass, memory, disk);
  if (!c.Refusal.empty()) {
    ShowDlg(QString::fromStdString(c.Refusal), dkError, kDlgOk);
    // Focus returns to the cell size, so the user can choose a larger one.
    cmbxScale->setFocus();
    return false;
  }
  if (!c.Question.empty() && ShowDlg(QString::fromStdString(c.Question), dkConfirmation, kDlgYesNo) != mrYes) {
    cmbxScale->setFocus();
    return false;
  }
  return true;
}

// Must run before ConfirmSize, which reads FActualScale. An actual scale finer than the cell is
// refused.
bool TProjectionFormBase::TakeActualScale() {
  if (!chkbxUseActualSize->isChecked())
    return true;
  double mm = 0;
  if (!ParseDialogReal(cmbxActualScale->currentText(), mm) || !(mm > 0)) {
    Invalid(cmbxActualScale);
    return false;
  }
  // Kept in metres, as FScale is.
  FActualScale = mm / 1000.0;
  if (FActualScale < FScale) {
    ShowDlg(QStringLiteral("Actual scale is less than real one!"), dkError, kDlgOk);
    cmbxActualScale->setFocus();
    return false;
  }
  return true;
}

// Lays out the parameters and additional groups, shows the view's angles, chooses the range source
// and wires the controls. It ends with AutoSetParams, which fills the range and proposes a cell.
TProjectionForm::TProjectionForm(RProjectionSource aSource, QWidget *aParent)
    : TProjectionFormBase(aParent), FSource(std::move(aSource)) {
  setObjectName(QStringLiteral("ProjectionForm"));
  setWindowTitle(QStringLiteral("Projection"));
  QGroupBox *group = NewParametersBox();
  // Rows of this grid: 0 holds range and scale; 1-3 the angles; 4-6 the min, max and extent of
  // each axis; 7-11 the estimate; 12 the cell note; 13 the size note.
  auto *g = static_cast<QGridLayout *>(group->layout());
  auto label = [group](const char *t) { return new QLabel(QString::fromUtf8(t), group); };
  auto edit = [group](bool aReadOnly) {
    auto *e = new QLineEdit(group);
    e->setReadOnly(aReadOnly);
    return e;
  };
  g->addWidget(label("Range:"), 0, 0);
  g->addWidget(cmbxRange, 0, 1);
  g->addWidget(label("Scale (mm per pix):"), 0, 2);
  g->addWidget(cmbxScale, 0, 3);
  edtAX = edit(false);
  edtAY = edit(false);
  edtAZ = edit(false);
  g->addWidget(label("AX:"), 1, 0);
  g->addWidget(edtAX, 1, 1);
  g->addWidget(label("AY:"), 2, 0);
  g->addWidget(edtAY, 2, 1);
  g->addWidget(label("AZ:"), 3, 0);
  g->addWidget(edtAZ, 3, 1);
  edtMinXVal = edit(false);
  edtMinYVal = edit(false);
  edtMinZVal = edit(false);
  edtMaxXVal = edit(false);
  edtMaxYVal = edit(false);
  edtMaxZVal = edit(false);
  edtDX = edit(true);
  edtDY = edit(true);
  edtDZ = edit(true);
  // The range is in metres whatever the units of the drawings.
  const char *mins[] = {"minX (m):", "minY (m):", "minZ (m):"}, *maxs[] = {"maxX (m):", "maxY (m):", "maxZ (m):"},
             *ds[] = {"dX (m):", "dY (m):", "dZ (m):"};
  QLineEdit *minE[] = {edtMinXVal, edtMinYVal, edtMinZVal}, *maxE[] = {edtMaxXVal, edtMaxYVal, edtMaxZVal},
            *dE[] = {edtDX, edtDY, edtDZ};
  for (int i = 0; i < 3; ++i) {
    g->addWidget(label(mins[i]), 4 + i, 0);
    g->addWidget(minE[i], 4 + i, 1);
    g->addWidget(label(maxs[i]), 4 + i, 2);
    g->addWidget(maxE[i], 4 + i, 3);
    g->addWidget(label(ds[i]), 4 + i, 4);
    g->addWidget(dE[i], 4 + i, 5);
  }
  lblWidthVal = label("-");
  lblHeightVal = label("-");
  lblSizeMemVal = label("-");
  lblSizeHDDVal = label("-");
  lblPointCountVal = label("-");
  const char *est[] = {"Width (pix):", "Height (pix):", "Ortho Size:", "Additional Size:", "Number of Cells:"};
  QLabel *vals[] = {lblWidthVal, lblHeightVal, lblSizeMemVal, lblSizeHDDVal, lblPointCountVal};
  for (int i = 0; i < 5; ++i) {
    g->addWidget(label(est[i]), 7 + i, 0);
    g->addWidget(vals[i], 7 + i, 1, 1, 3);
  }
  lblCellNote = new QLabel(group);
  lblCellNote->setObjectName(QStringLiteral("lblCellNote"));
  // Scans that hold coordinates to a step may show the note: it has its room
  // from the start, as the size note has.
  if (FSource.FileAccuracy > 0) {
    lblCellNote->setText(QStringLiteral("The scans hold coordinates to 0.1 mm: choose a cell of at least 0.1 mm."));
    KeepRoomWhenHidden(lblCellNote);
  }
  lblCellNote->hide();
  g->addWidget(lblCellNote, 12, 0, 1, 6);
  g->addWidget(NewSizeNote(group), 13, 0, 1, 6);

  QGroupBox *extra = NewAdditionalBox();
  extra->setObjectName(QStringLiteral("lblAdditional"));
  auto *x = static_cast<QGridLayout *>(extra->layout());
  chkbxByScanPos = new QCheckBox(QStringLiteral("By scan position"), extra);
  chkbxOpenInNewWindow = new QCheckBox(QStringLiteral("Open in new window"), extra);
  x->addWidget(chkbxByScanPos, 3, 0);
  x->addWidget(chkbxOpenInNewWindow, 4, 0);

  btnCreate = new QPushButton(QStringLiteral("Create"), this);
  btnCreate->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  LayOutDialog(this, {group, extra}, {btnCreate, btnCancel});

  // The view's angles are shown only.
  edtAX->setText(QString::number(FSource.Angles.X, 'f', 4).replace('.', QChar(platform::DecimalSeparator())));
  edtAY->setText(QString::number(FSource.Angles.Y, 'f', 4).replace('.', QChar(platform::DecimalSeparator())));
  edtAZ->setText(QString::number(FSource.Angles.Z, 'f', 4).replace('.', QChar(platform::DecimalSeparator())));

  // "Region" is preselected and selectable only while the limit box is shown.
  cmbxRange->setCurrentIndex(FSource.LimitBoxVisible ? 1 : 0);
  cmbxRange->setEnabled(FSource.LimitBoxVisible);
  chkbxOpenInNewWindow->setEnabled(FSource.NewWindowAvailable);
  LinkAdditionalControls(FSource.LevellingAllowed);
  // Connected after the initial index is set, so setting it starts no estimate; AutoSetParams
  // below makes the first one.
  connect(cmbxRange, &QComboBox::currentIndexChanged, this, [this] {
    FillRange();
    UpdateEstimate();
  });
  // The setEditText calls in AutoSetParams also reach this handler.
  connect(cmbxScale, &QComboBox::editTextChanged, this, [this] { UpdateEstimate(); });
  connect(btnCreate, &QPushButton::clicked, this, [this] { Create(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  AutoSetParams();
}

// FEditsAttached stops the six handlers from being connected twice or disconnected when they are
// not attached.
void TProjectionForm::AttachEdits(bool aAttach) {
  QLineEdit *edits[] = {edtMinXVal, edtMinYVal, edtMinZVal, edtMaxXVal, edtMaxYVal, edtMaxZVal};
  for (QLineEdit *e : edits) {
    if (aAttach && !FEditsAttached)
      connect(e, &QLineEdit::textChanged, this, [this] { UpdateEstimate(); });
    else if (!aAttach && FEditsAttached)
      disconnect(e, &QLineEdit::textChanged, this, nullptr);
  }
  FEditsAttached = aAttach;
}

// The edits are detached while they are filled, so the six text changes do not each start an
// estimate from a half-filled range; callers then run UpdateEstimate once.
void TProjectionForm::FillRange() {
  AttachEdits(false);
  const RBox3DDbl &b = cmbxRange->currentIndex() == 1 ? FSource.LimitBoxRange : FSource.ScanRange;
  FillRangeEdits({edtMinXVal, edtMinYVal, edtMinZVal, edtMaxXVal, edtMaxYVal, edtMaxZVal}, b);
  AttachEdits(true);
}

// The eight corners come from the bits of i (bit 0 for X, bit 1 for Y, bit 2 for Z). After
// GeoTransform, if set, X and Z span the picture, so aU and aV are their spans.
void TProjectionForm::PictureSpread(double &aU, double &aV) const {
  double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
  for (int i = 0; i < 8; ++i) {
    const double x = (i & 1) ? FMaxX : FMinX, y = (i & 2) ? FMaxY : FMinY, z = (i & 4) ? FMaxZ : FMinZ;
    const RPoint3DDbl r = FSource.GeoTransform ? FSource.GeoTransform(x, y, z) : RPoint3DDbl{x, y, z};
    u0 = std::min(u0, r.X);
    u1 = std::max(u1, r.X);
    v0 = std::min(v0, r.Z);
    v1 = std::max(v1, r.Z);
  }
  aU = u1 - u0;
  aV = v1 - v0;
}

// Reads the range as ReadRange does, but without its extent edits. A range it cannot parse or use
// leaves the cell as it was and only refreshes the estimate.
void TProjectionForm::AutoSetParams() {
  FillRange();
  // The size comes from the range alone; the estimate follows it.
  double v[6];
  QLineEdit *edits[] = {edtMinXVal, edtMinYVal, edtMinZVal, edtMaxXVal, edtMaxYVal, edtMaxZVal};
  for (int i = 0; i < 6; ++i)
    if (!ParseDialogReal(edits[i]->text(), v[i])) {
      UpdateEstimate();
      return;
    }
  FMinX = v[0], FMinY = v[1], FMinZ = v[2], FMaxX = v[3], FMaxY = v[4], FMaxZ = v[5];
  if (FMaxX - FMinX <= 0 || FMaxY - FMinY <= 0 || FMaxZ - FMinZ < 0) {
    UpdateEstimate();
    return;
  }
  double du = 0, dv = 0;
  PictureSpread(du, dv);
  const QString mm = QString::number(AutoCellSizeMm(du, dv));
  cmbxScale->setEditText(mm);
  cmbxActualScale->setEditText(mm);
  UpdateEstimate();
}

// FWidth and FHeight stay zero unless the whole estimate succeeds.
void TProjectionForm::UpdateEstimate() {
  FWidth = FHeight = 0;
  auto fail = [this] { ShowNoEstimate(); };
  if (!ReadRange()) {
    fail();
    return;
  }
  double mm = 0;
  // A cell of no size would divide by zero.
  if (!ParseDialogReal(cmbxScale->currentText(), mm) || !(mm > 0)) {
    fail();
    return;
  }
  FScale = mm / 1000.0;
  {
    // The blocker keeps the actual-scale combo silent while it copies the cell text.
    const QSignalBlocker block(cmbxActualScale);
    cmbxActualScale->setEditText(cmbxScale->currentText());
  }
  // The creator makes its cell a whole number of the scans' coordinate
  // steps: the estimate is of that cell, and a cell finer than one step is
  // refused here instead of failing the creation.
  double cell = FScale;
  lblCellNote->hide();
  // A cell is steps / fa metres and a step is 1000 / fa mm. With fa = 10,000, a cell of 2.57 mm is
  // 25.7 steps, which rounds to 26: the cell becomes 2.6 mm and the note says so. A cell of 0.04
  // mm rounds to 0 steps and is refused.
  if (const int32_t fa = FSource.FileAccuracy; fa > 0) {
    const QString step = QString::number(1000.0 / fa, 'g', 6).replace('.', QChar(platform::DecimalSeparator()));
    int32_t steps = 0;
    if (!TryRound32(FScale * fa, steps) || steps <= 0) {
      lblCellNote->setText(QStringLiteral("The scans hold coordinates to %1 mm: choose a cell of at least %1 mm.")
                               .arg(step));
      lblCellNote->show();
      fail();
      return;
    }
    cell = double(steps) / fa;
    if (std::fabs(cell - FScale) > 1e-9 * FScale) {
      lblCellNote->setText(QStringLiteral("Cells of %1 mm: the scans hold coordinates to %2 mm.")
                               .arg(QString::number(cell * 1000.0, 'g', 6).replace('.', QChar(platform::DecimalSeparator())), step));
      lblCellNote->show();
    }
  }
  // Depths are counted from the world origin: far from it a fine cell has
  // no depth code, and the creator would refuse it.
  double depth = 0, plane = 0;
  // After the transform, Y is taken as depth and X and Z as the picture plane; the largest
  // distances from the origin decide the finest allowed cell.
  for (int i = 0; i < 8; ++i) {
    const double x = (i & 1) ? FMaxX : FMinX, y = (i & 2) ? FMaxY : FMinY, z = (i & 4) ? FMaxZ : FMinZ;
    const RPoint3DDbl r = FSource.GeoTransform ? FSource.GeoTransform(x, y, z) : RPoint3DDbl{x, y, z};
    depth = std::max(depth, std::fabs(r.Y));
    plane = std::max({plane, std::fabs(r.X), std::fabs(r.Z)});
  }
  if (const double finest = FinestOrthoCell(depth, plane + cell, FSource.FileAccuracy); finest > cell * (1 + 1e-9)) {
    // The note names depths when 100 * depth is at least plane + cell, and coordinates otherwise.
    const bool byDepth = 100.0 * depth >= plane + cell;
    lblCellNote->setText(QStringLiteral("%1 reach %2 m from the world origin: choose %3 mm or more, or a local origin.")
                             .arg(byDepth ? QStringLiteral("Depths") : QStringLiteral("Coordinates"),
                                  FormatThousands(byDepth ? depth : plane, 0),
                                  QString::number(finest * 1000.0, 'g', 6).replace('.', QChar(platform::DecimalSeparator()))));
    lblCellNote->show();
    fail();
    return;
  }
  // Each corner's column and row are X and Z divided by the cell and rounded; a value outside
  // int32 range fails the estimate. Width and height count both end cells: X from 0 to 10 m at 10
  // mm gives columns 0..1000, a width of 1001.
  int64_t c0 = INT64_MAX, c1 = INT64_MIN, r0 = INT64_MAX, r1 = INT64_MIN;
  for (int i = 0; i < 8; ++i) {
    const double x = (i & 1) ? FMaxX : FMinX, y = (i & 2) ? FMaxY : FMinY, z = (i & 4) ? FMaxZ : FMinZ;
    const RPoint3DDbl r = FSource.GeoTransform ? FSource.GeoTransform(x, y, z) : RPoint3DDbl{x, y, z};
    int32_t c = 0, row = 0;
    if (!TryRound32(r.X / cell, c) || !TryRound32(r.Z / cell, row)) {
      fail();
      return;
    }
    c0 = std::min<int64_t>(c0, c);
    c1 = std::max<int64_t>(c1, c);
    r0 = std::min<int64_t>(r0, row);
    r1 = std::max<int64_t>(r1, row);
  }
  FWidth = c1 - c0 + 1;
  FHeight = r1 - r0 + 1;
  ShowEstimate(FWidth, FHeight);
}

// TakeActualScale goes first because ConfirmSize uses the FActualScale it sets; the dialog is
// accepted only if both pass.
void TProjectionForm::Create() {
  if (TakeActualScale() && ConfirmSize(FSource))
    accept();
}
