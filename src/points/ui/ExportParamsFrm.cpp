/*
 * Builds the point-export parameters dialog from a TQsExportSettings object, lets the user choose
 * between a subsampling step and a voxel resolution, and writes the choices back only when OK
 * passes its checks. The format read from the settings shapes the form: index 0 hides the units
 * label and locks the resolution option off, and only index 3 enables the Settings button, which
 * opens TExportSettingsTxtForm on the same settings. UpdateMode keeps the enabled state and
 * colours of the step and resolution edits in line with the checkbox.
 */
#include "points/ui/ExportParamsFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "points/ui/ExportSettingsTxtFrm.h"
#include "points/ui/QsPointsMessages.h"

namespace {

// Passed to ShowDlg as the buttons argument of every error message in this file.
constexpr uint16_t kOk = 4;
// Inclusive bounds that Ok applies to a typed resolution; the error text repeats them, so both
// must change together.
constexpr int32_t kMinResolution = 2;
constexpr int32_t kMaxResolution = 1000;

// Window-title names indexed by the settings' format, 0 to 3.
const char *const kFormatNames[] = {"QPF", "DXF", "PTS", "TXT"};

// Reads a whole number after trimming spaces: " 12 " gives 12, while "1.5" or an empty text fails
// and leaves aValue untouched.
bool ParseInteger(const QString &aText, int32_t &aValue) {
  bool ok = false;
  const int v = aText.trimmed().toInt(&ok);
  if (ok)
    aValue = v;
  return ok;
}

} // namespace

TExportParamsForm::TExportParamsForm(TQsExportSettings *aSettings, QWidget *aParent, int32_t aUnitsFactor,
                                     bool aInsideLimitBox)
    : QDialog(aParent), FSettings(aSettings) {
  const int32_t format = FSettings ? FSettings->Format() : 0;
  // A format outside 0 to 3 falls back to the first name for the title only; the rest of the
  // constructor still compares the raw value.
  setWindowTitle(QString("Export to %1").arg(kFormatNames[format >= 0 && format <= 3 ? format : 0]));

  auto *group = new QGroupBox("Export Properties:", this);
  auto *grid = new QGridLayout(group);
  FedtStep = new QLineEdit(group);
  FudPrecision = new QSpinBox(group);
  FudPrecision->setRange(0, 6);
  FudPrecision->setValue(4);
  // Only the arrows change it.
  if (QLineEdit *e = FudPrecision->findChild<QLineEdit *>())
    e->setReadOnly(true);
  FchkbxUseResolution = new QCheckBox("Use resolution:", group);
  FcmbxResolution = new QComboBox(group);
  FcmbxResolution->setEditable(true);
  FcmbxResolution->addItems({"2", "5", "10", "20", "50", "100", "200", "500", "1000"});
  FrdbtnAverage = new QRadioButton("Average data", group);
  FrdbtnFirst = new QRadioButton("Take the first measurement", group);
  grid->addWidget(new QLabel("Subsample:", group), 0, 0);
  grid->addWidget(FedtStep, 0, 1);
  grid->addWidget(new QLabel("Precision:", group), 1, 0);
  grid->addWidget(FudPrecision, 1, 1);
  grid->addWidget(FchkbxUseResolution, 2, 0);
  grid->addWidget(FcmbxResolution, 2, 1);
  grid->addWidget(new QLabel("mm", group), 2, 2);
  grid->addWidget(FrdbtnAverage, 3, 0, 1, 3);
  grid->addWidget(FrdbtnFirst, 4, 0, 1, 3);
  // The drawing and text formats write the coordinates in the page's units;
  // a catalog keeps metres.
  if (format != 0) {
    FlblUnits = new QLabel(aUnitsFactor == 1000 ? "Units: Millimeters" : "Units: Meters", group);
    grid->addWidget(FlblUnits, 5, 0, 1, 3);
  }
  if (aInsideLimitBox) {
    FlblScope = new QLabel(QsLimitBoxScopeText(), group);
    FlblScope->setWordWrap(true);
    grid->addWidget(FlblScope, 6, 0, 1, 3);
  }

  FbtnSettings = new QPushButton("Settings...", this);
  FbtnOk = new QPushButton("OK", this);
  FbtnOk->setDefault(true);
  FbtnCancel = new QPushButton("Cancel", this);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(FbtnSettings);
  buttons->addStretch();
  buttons->addWidget(FbtnOk);
  buttons->addWidget(FbtnCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);

  if (FSettings) {
    FedtStep->setText(QString::number(FSettings->Step()));
    // A stored accuracy outside the spin box range is ignored, leaving the default of 4.
    if (FSettings->Accuracy() >= 0 && FSettings->Accuracy() <= 6)
      FudPrecision->setValue(FSettings->Accuracy());
    if (FSettings->Resolution() > 0)
      FcmbxResolution->setEditText(QString::number(FSettings->Resolution()));
  }
  // Format 0 keeps the resolution checkbox unchecked and disabled and forces averaging, so Ok
  // always stores the step mode for it.
  if (format != 0) {
    FchkbxUseResolution->setChecked(FSettings && FSettings->UseResolution());
    const bool average = !FSettings || FSettings->Average();
    FrdbtnAverage->setChecked(average);
    FrdbtnFirst->setChecked(!average);
  } else {
    FrdbtnAverage->setChecked(true);
    FchkbxUseResolution->setEnabled(false);
  }
  FbtnSettings->setEnabled(format == 3);
  // Called once here because the toggled signal is connected only afterwards.
  UpdateMode();

  connect(FchkbxUseResolution, &QCheckBox::toggled, this, [this] { UpdateMode(); });
  // The text options form writes the shared settings on its own OK, so those changes stay even if
  // this dialog is then cancelled.
  connect(FbtnSettings, &QPushButton::clicked, this, [this] {
    TExportSettingsTxtForm f(FSettings, this);
    f.exec();
  });
  connect(FbtnOk, &QPushButton::clicked, this, [this] { Ok(); });
  connect(FbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TExportParamsForm::UpdateMode() {
  const bool voxels = FchkbxUseResolution->isChecked();
  FedtStep->setEnabled(!voxels);
  FcmbxResolution->setEnabled(voxels);
  FrdbtnAverage->setEnabled(voxels);
  FrdbtnFirst->setEnabled(voxels);
  // The edit in use shows the window colour, the other one grey.
  QPalette on = palette(), off = palette();
  off.setColor(QPalette::Base, palette().color(QPalette::Button));
  FedtStep->setPalette(voxels ? off : on);
  FcmbxResolution->setPalette(voxels ? on : off);
}

void TExportParamsForm::Ok() {
  int32_t step = 0, resolution = 0;
  // The step is checked in every mode, even while its edit is disabled because resolution is in
  // use.
  if (!ParseInteger(FedtStep->text(), step) || step <= 0) {
    ShowDlg("Invalid value!", dkError, kOk);
    FedtStep->setFocus();
    return;
  }
  const bool voxels = FchkbxUseResolution->isChecked();
  if (voxels) {
    if (!ParseInteger(FcmbxResolution->currentText(), resolution)) {
      ShowDlg("Invalid value!", dkError, kOk);
      FcmbxResolution->setFocus();
      return;
    }
    // For example 1 or 1500 is rejected, while 2 and 1000 pass.
    if (resolution < kMinResolution || resolution > kMaxResolution) {
      ShowDlg("Value should be between 2 and 1000!", dkError, kOk);
      FcmbxResolution->setFocus();
      return;
    }
  }
  // Nothing is written until every check has passed; with resolution off, the stored resolution is
  // left as it was.
  if (FSettings) {
    FSettings->SetStep(step);
    FSettings->SetAccuracy(FudPrecision->value());
    FSettings->SetUseResolution(voxels);
    if (voxels)
      FSettings->SetResolution(resolution);
    FSettings->SetAverage(FrdbtnAverage->isChecked());
  }
  accept();
}
