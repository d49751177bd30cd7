/*
 * Edits the text-export options of a TQsExportSettings object, colour or intensity output and the
 * intensity range, and writes them back only on OK; with no settings object it shows intensity and
 * the first range and writes nothing.
 */
#include "points/ui/ExportSettingsTxtFrm.h"

#include "foundation/ui/vrxDialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/QsPSettings.h"

TExportSettingsTxtForm::TExportSettingsTxtForm(TQsExportSettings *aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings) {
  setWindowTitle("Export Properties");
  auto *group = new QGroupBox("Options:", this);
  auto *grid = new QGridLayout(group);
  FrdbtnColor = new QRadioButton("Color (R G B)", group);
  FrdbtnIntensity = new QRadioButton("Intensity", group);
  FcmbxRange = new QComboBox(group);
  FcmbxRange->addItems({"0 - 255", "0.0 - 1.0"});
  grid->addWidget(FrdbtnColor, 0, 0, 1, 3);
  grid->addWidget(FrdbtnIntensity, 1, 0, 1, 3);
  grid->addWidget(new QLabel("Range:", group), 2, 1);
  grid->addWidget(FcmbxRange, 2, 2);

  FbtnOk = new QPushButton("OK", this);
  FbtnOk->setDefault(true);
  auto *cancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {group}, {FbtnOk, cancel});

  const bool colored = FSettings && FSettings->TXTColored();
  FrdbtnColor->setChecked(colored);
  FrdbtnIntensity->setChecked(!colored);
  // Only a stored range of exactly 1 selects the second entry; any other value shows the first.
  FcmbxRange->setCurrentIndex(FSettings && FSettings->TXTIntRange() == 1 ? 1 : 0);
  // Set by hand because the toggled connection below exists only after this initial state.
  FcmbxRange->setEnabled(!colored);
  connect(FrdbtnIntensity, &QRadioButton::toggled, FcmbxRange, &QComboBox::setEnabled);
  connect(FbtnOk, &QPushButton::clicked, this, [this] {
    if (FSettings) {
      // The range index is stored even when colour is chosen and the combo is disabled.
      FSettings->SetTXTColored(FrdbtnColor->isChecked());
      FSettings->SetTXTIntRange(FcmbxRange->currentIndex());
    }
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
