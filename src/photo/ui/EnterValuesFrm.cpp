/*
 * A dialog that collects nine starting orientation values (Xs, Ys, Zs, α, ω, κ, F, Xo, Yo) and a
 * mask choosing which of them are unknowns, then hands both to the points batch calculator. The
 * constructor builds one edit and one check box per element. The combo box and the check boxes
 * keep the mask string FEVOMask and the combo selection in step with each other. "Calculate
 * preliminary values" runs the pre-values calculator with the typed focus and writes its result
 * back into the edits. "Calculate" parses all nine edits, loads the batch from the project and
 * calls the optional FOnCalculate handler. SetImgProject must supply a project first; until then
 * both buttons only report an error.
 */
#include "photo/ui/EnterValuesFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvCalculatorPreValues.h"
#include "photo/KvProject.h"
#include "photo/ui/AccuracyFrm.h"

namespace {

// The button set passed to ShowDlg by every error message in this dialog.
constexpr uint16_t kOk = 4;
// Presets for the combo's first three entries, in the same order as its items. Character i stands
// for element i in edit order, so "111111000" frees Xs to κ and fixes F, Xo and Yo.
const char *const kMasks[3] = {"111111111", "111111000", "000000111"};

// Hourglass for the length of a calculation.
struct TWaitCursor {
  // Scoped: the normal cursor returns when the object leaves its block, early returns included.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Only the first comma becomes a dot, so "3,25" parses as 3.25 but "1,234,5" becomes "1.234,5" and
// fails. Empty or blank text fails as well. On failure aValue is left untouched.
bool ParseOrientationReal(const QString &aText, double &aValue) {
  QString t = aText.trimmed();
  const int comma = t.indexOf(QLatin1Char(','));
  if (comma >= 0)
    t[comma] = QLatin1Char('.');
  bool ok = false;
  // The C locale makes the result independent of the user's regional settings once the comma has
  // been replaced.
  const double v = QLocale::c().toDouble(t, &ok);
  if (!ok || !std::isfinite(v))
    return false;
  aValue = v;
  return true;
}

TEnterValuesForm::TEnterValuesForm(TKvCalculatorByPointsBatch &aBatch, TKvCalculatorPreValues &aPreValues,
                                   const TBasePoints &aBasePoints, QWidget *aParent)
    : QDialog(aParent), FBatch(aBatch), FPreValues(aPreValues), FBasePoints(aBasePoints) {
  setObjectName(QStringLiteral("EnterValuesForm"));
  setWindowTitle(QStringLiteral("Preparation for calculation of orientation elements:"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  // All three tables are indexed by element position 0 to 8, the same index used by GetElement and
  // SetElements.
  static const char *const kEditNames[9] = {"edtXs", "edtYs", "edtZs", "edta", "edtw", "edtk", "edtF", "edtXo", "edtYo"};
  static const char *const kBoxNames[9] = {"chkbxXs", "chkbxYs", "chkbxZs", "chkbxA", "chkbxW",
                                           "chkbxK",  "chkbxF",  "chkbxXo", "chkbxYo"};
  static const char *const kLabels[9] = {"Xs:", "Ys:", "Zs:", "α:", "ω:", "κ:", "F:", "Xo:", "Yo:"};

  auto *values = new QGroupBox(this);
  auto *vg = new QGridLayout(values);
  auto *elements = new QGroupBox(QStringLiteral("Choice of elements:"), this);
  elements->setObjectName(QStringLiteral("grpbxElements"));
  auto *eg = new QGridLayout(elements);
  for (int i = 0; i < 9; ++i) {
    auto *edit = new QLineEdit(values);
    edit->setObjectName(QString::fromLatin1(kEditNames[i]));
    // Edit i goes to row i % 3 and column pair (i / 3) * 2. For example, ω (i = 4) gets row 1,
    // with its label in column 2 and its edit in column 3.
    vg->addWidget(new QLabel(QString::fromUtf8(kLabels[i]), values), i % 3, (i / 3) * 2);
    vg->addWidget(edit, i % 3, (i / 3) * 2 + 1);
    FEdits[size_t(i)] = edit;
    // The box caption is the label minus its trailing colon, "Xs:" becoming "Xs".
    auto *box = new QCheckBox(QString::fromUtf8(kLabels[i]).chopped(1), elements);
    box->setObjectName(QString::fromLatin1(kBoxNames[i]));
    eg->addWidget(box, i % 3, i / 3);
    FBoxes[size_t(i)] = box;
    // i is captured by value so each box reports its own position. QCheckBox::clicked fires only
    // on user clicks, not on setChecked, which is why ApplyChoice calls BoxClick itself.
    connect(box, &QCheckBox::clicked, this, [this, i](bool aChecked) { BoxClick(i, aChecked); });
  }
  // These named members alias the array entries for code outside the class. The loops here work
  // through the arrays.
  edtXs = FEdits[0], edtYs = FEdits[1], edtZs = FEdits[2], edta = FEdits[3], edtw = FEdits[4], edtk = FEdits[5],
  edtF = FEdits[6], edtXo = FEdits[7], edtYo = FEdits[8];
  chkbxXs = FBoxes[0], chkbxYs = FBoxes[1], chkbxZs = FBoxes[2], chkbxA = FBoxes[3], chkbxW = FBoxes[4],
  chkbxK = FBoxes[5], chkbxF = FBoxes[6], chkbxXo = FBoxes[7], chkbxYo = FBoxes[8];

  cmbxEVO = new QComboBox(elements);
  cmbxEVO->setObjectName(QStringLiteral("cmbxEVO"));
  cmbxEVO->addItems({QStringLiteral("All"), QStringLiteral("Exterior"), QStringLiteral("Inner"),
                     QStringLiteral("Manually")});
  // The combo spans row 3 across the three columns under the 3×3 box grid. The warning below it
  // does the same on row 4.
  eg->addWidget(cmbxEVO, 3, 0, 1, 3);
  lblWarning = new QLabel(
      QStringLiteral("Attention!\nThe elements of inner orientation are calculated during the calibration of the "
                     "camera and should remain invariable!\nThe developer takes no responsibility for results "
                     "in whose calculation the inner elements take part."),
      elements);
  lblWarning->setObjectName(QStringLiteral("lblWarning"));
  lblWarning->setWordWrap(true);
  eg->addWidget(lblWarning, 4, 0, 1, 3);

  auto *pre = new QGroupBox(QStringLiteral("Preliminary values:"), this);
  pre->setObjectName(QStringLiteral("grpbxPreValues"));
  btnPreValues = new QPushButton(QStringLiteral("Calculate preliminary values"), pre);
  btnPreValues->setObjectName(QStringLiteral("btnPreValues"));
  (new QVBoxLayout(pre))->addWidget(btnPreValues);

  btnCalc = new QPushButton(QStringLiteral("Calculate"), this);
  btnCalc->setObjectName(QStringLiteral("btnCalc"));
  btnCalc->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCalc);
  buttons->addWidget(btnCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(values);
  layout->addWidget(pre);
  layout->addWidget(elements);
  layout->addLayout(buttons);

  // activated fires only on a user choice. ApplyChoice ignores index 3 ("Manually").
  connect(cmbxEVO, &QComboBox::activated, this, &TEnterValuesForm::ApplyChoice);
  connect(btnPreValues, &QPushButton::clicked, this, &TEnterValuesForm::PreValuesClick);
  connect(btnCalc, &QPushButton::clicked, this, &TEnterValuesForm::CalcClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Neither setCurrentIndex nor the constructor emits activated, so the Exterior preset is applied
  // explicitly. FEVOMask starts as "111111000".
  cmbxEVO->setCurrentIndex(1);
  ApplyChoice(1);
}

// The project is not owned. A null pointer leaves the edits as they are.
void TEnterValuesForm::SetImgProject(TKvProject *aProject) {
  FProject = aProject;
  ShowElements();
}

void TEnterValuesForm::ShowElements() {
  if (!FProject)
    return;
  TOrientationElements &el = FProject->OrientationElements();
  for (int i = 0; i < 9; ++i)
    FEdits[size_t(i)]->setText(FormatRounded(el.GetElement(i), i < enFocus ? 6 : 3));
}

// Indices outside 0 to 2 change nothing. That covers "Manually" (3) and −1.
void TEnterValuesForm::ApplyChoice(int aIndex) {
  if (aIndex < 0 || aIndex > 2)
    return; // "Manually" keeps the boxes
  cmbxEVO->setCurrentIndex(aIndex);
  // Combo syncing is switched off while the mask is rebuilt one character at a time. Otherwise a
  // half-written mask would match no preset and flip the combo to "Manually".
  FCheckEVO = false;
  for (int i = 0; i < 9; ++i) {
    const bool on = kMasks[aIndex][i] == '1';
    FBoxes[size_t(i)]->setChecked(on);
    BoxClick(i, on);
  }
  FCheckEVO = true;
}

// The character at aPosition is set first, then the whole mask is compared against the presets.
// Index 3 ("Manually") is chosen when none match. For example, with Exterior selected, checking F
// gives "111111100", which matches nothing, so the combo shows "Manually".
void TEnterValuesForm::BoxClick(int aPosition, bool aChecked) {
  FEVOMask[aPosition] = aChecked ? QLatin1Char('1') : QLatin1Char('0');
  if (!FCheckEVO)
    return;
  int index = 3;
  for (int c = 0; c < 3; ++c)
    if (FEVOMask == QLatin1String(kMasks[c]))
      index = c;
  cmbxEVO->setCurrentIndex(index);
}

// The focus is validated before the point count, so a bad F is reported even when there are too
// few points.
void TEnterValuesForm::PreValuesClick() {
  double focus = 0;
  if (!ParseOrientationReal(edtF->text(), focus)) {
    ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
    edtF->setFocus();
    return;
  }
  if (!FProject || FProject->DefinePoints().Count() < 3) {
    ShowDlg(QStringLiteral("Not enough points (minimum 3)!"), dkError, kOk);
    return;
  }
  TWaitCursor wait;
  FPreValues.SetAccuracyAngles(0.001);
  FPreValues.SetAccuracyCoordinates(0.001);
  FPreValues.SetBasePoints(FBasePoints);
  FPreValues.SetDefinePoints(&FProject->DefinePoints());
  FPreValues.Elements().SetFocus(focus);
  FPreValues.SetImage(&FProject->Image());
  FPreValues.Run();
  // On a non-zero error code the edits keep their values.
  if (FPreValues.ErrorCode() != 0)
    return; // reported through the calculator's error event
  TOrientationElements &el = FPreValues.Elements();
  // Only elements 0 to enFocus are refreshed, with three decimals each, even for those that
  // ShowElements prints with six.
  for (int i = 0; i <= enFocus; ++i)
    FEdits[size_t(i)]->setText(FormatRounded(el.GetElement(i), 3));
}

// The order of checks is: a project with measured points, then all nine edits. The first edit that
// fails to parse gets the focus and nothing is sent to the batch.
void TEnterValuesForm::CalcClick() {
  if (!FProject || FProject->DefinePoints().Count() == 0) {
    ShowDlg(QStringLiteral("Measured points are not found!"), dkError, kOk);
    return;
  }
  double v[9];
  for (int i = 0; i < 9; ++i)
    if (!ParseOrientationReal(FEdits[size_t(i)]->text(), v[i])) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
      FEdits[size_t(i)]->setFocus();
      return;
    }
  // The typed values are a trial: they start the calculation and leave the
  // project's elements (and the orientation-info file the colouring reads)
  // as they are until the calculation dialog saves.
  const TOrientationElements &saved = FProject->OrientationElements();
  // A snapshot of every project element, taken before the handler runs, so a save made by the
  // calculation window can be detected afterwards.
  std::array<double, KV_ELEMENT_COUNT> before{};
  for (int i = 0; i < KV_ELEMENT_COUNT; ++i)
    before[size_t(i)] = saved.GetElement(i);
  {
    // This block ends before FOnCalculate, so the wait cursor is gone while the calculation window
    // is open.
    TWaitCursor wait;
    FBatch.SetBasePoints(FProject->BasePoints());
    FBatch.SetDefinePoints(&FProject->DefinePoints());
    FBatch.SetDeltaPoints(&FProject->DeltaPoints());
    // Assign copies all project elements first. SetElements then overwrites the first nine, so any
    // element beyond them keeps the project's value.
    FBatch.Elements().Assign(saved);
    FBatch.Elements().SetElements(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    FBatch.SetImage(&FProject->Image());
    TElementsMask mask{};
    for (int i = 0; i < 9; ++i)
      mask[size_t(i)] = FEVOMask[i] == QLatin1Char('1');
    // The polynomial entry is always excluded, whatever the preset.
    mask[KV_MASK_POLINOM] = false;
    FBatch.SetUseFactor(false);
    FBatch.SetAlgorithm(TLeastSquaresAlgorithm::lsaInvert);
    FBatch.SetElementsMask(mask);
    FBatch.Prepare();
  }
  // Without a handler, Calculate only prepares the batch.
  if (FOnCalculate)
    FOnCalculate(*FProject);
  btnCancel->setFocus();
  // A saved result is shown; a cancelled trial keeps the values as typed.
  bool changed = false;
  // The comparison is exact. Any difference re-displays all nine values from the project and
  // replaces what was typed.
  for (int i = 0; i < KV_ELEMENT_COUNT; ++i)
    changed = changed || FProject->OrientationElements().GetElement(i) != before[size_t(i)];
  if (changed)
    ShowElements();
}
