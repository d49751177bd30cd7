/*
 * A dialog for the pseudo-colouring scale and optional common brightness. The constructor loads
 * the current values from TQsOSettings into the F-fields and the editable combos. OKClick
 * validates the text, and only when every checked value passes does it store the values in the
 * fields and the settings and accept.
 */
#include "ortho/ui/PseudoColorationFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxSystem.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "points/ui/SectionsUi.h"

namespace {
constexpr double kMinFactor = 0.001;
constexpr double kMaxFactor = 1000;
constexpr int32_t kMaxLightness = 255;
} // namespace

// Example: 1.5 gives "1.5" through FloatToStrDecimals. 0.25 fails the one-decimal test and is
// shown by LocaleNumber.
QString TPseudoColorationForm::FactorText(double aFactor) {
  // A scale typed with more decimals reopens as it was typed, not rounded to 0.0.
  if (RoundToDecimals(aFactor, 1) == aFactor)
    return QString::fromStdString(FloatToStrDecimals(aFactor, 1));
  return LocaleNumber(aFactor);
}

TPseudoColorationForm::TPseudoColorationForm(TQsOSettings &aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings), FFactor(aSettings.PCFactor()),
      FUseLightness(aSettings.PCUseLightness()), FLightness(aSettings.PCLightness()) {
  setWindowTitle("Pseudocolouring");
  grpbxOptions = new QGroupBox("Options:", this);
  auto *g = new QGridLayout(grpbxOptions);
  QStringList factors;
  // The presets go through FactorText, so they have the same format as the current value shown in
  // the box.
  for (double f : {0.1, 0.5, 1.0, 1.5, 2.0})
    factors << FactorText(f);
  cmbxFactor = EditableCombo(factors, FactorText(FFactor), grpbxOptions);
  g->addWidget(new QLabel("Scale:", grpbxOptions), 0, 0);
  g->addWidget(cmbxFactor, 0, 1);
  chkbxUseCommonLightness = new QCheckBox("Define General Brightness", grpbxOptions);
  chkbxUseCommonLightness->setChecked(FUseLightness);
  g->addWidget(chkbxUseCommonLightness, 1, 0, 1, 2);
  lblLightness = new QLabel("Brightness:", grpbxOptions);
  // The current brightness is shown as an integer and can be one of the presets or any typed
  // value.
  cmbxLightness = EditableCombo({"100", "150", "200", "255"}, QString::number(FLightness), grpbxOptions);
  g->addWidget(lblLightness, 2, 0);
  g->addWidget(cmbxLightness, 2, 1);

  OK = new QPushButton("OK", this);
  OK->setDefault(true);
  LayOutDialog(this, {grpbxOptions}, {OK});

  const auto lightnessEnabled = [this](bool aOn) {
    lblLightness->setEnabled(aOn);
    cmbxLightness->setEnabled(aOn);
  };
  // This is applied once by hand so that the label and combo match the checkbox before any toggle
  // happens.
  lightnessEnabled(FUseLightness);
  connect(chkbxUseCommonLightness, &QCheckBox::toggled, this, lightnessEnabled);
  connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
}

void TPseudoColorationForm::OKClick() {
  double factor = 0;
  if (!ParseDialogReal(cmbxFactor->currentText(), factor)) {
    RefuseValue(cmbxFactor, "Invalid value!");
    return;
  }
  // The bounds are inclusive: 0.001 and 1000 are both accepted.
  if (factor < kMinFactor || factor > kMaxFactor) {
    RefuseValue(cmbxFactor, "Value should be between 0.001 and 1000!");
    return;
  }
  const bool use = chkbxUseCommonLightness->isChecked();
  // With the checkbox off, the previous brightness is kept and stored again unchanged.
  int32_t lightness = FLightness;
  // A brightness left in the disabled box is not used, so it is not checked.
  if (use) {
    if (!ReadWhole(cmbxLightness->currentText(), lightness)) {
      RefuseValue(cmbxLightness, "Invalid value!");
      return;
    }
    if (lightness < 0 || lightness > kMaxLightness) {
      RefuseValue(cmbxLightness, "Value should be between 0 and 255!");
      return;
    }
  }
  // This point is reached only after all checks have passed. A refused value leaves both the
  // fields and the settings as they were.
  FFactor = factor;
  FUseLightness = use;
  FLightness = lightness;
  FSettings.SetPCFactor(factor);
  FSettings.SetPCUseLightness(use);
  FSettings.SetPCLightness(lightness);
  accept();
}
