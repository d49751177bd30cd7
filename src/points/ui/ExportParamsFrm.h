#pragma once
// The parameters of a point export: subsampling step or voxel resolution,
// decimals, and for text files the text options.
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TQsExportSettings;

class TExportParamsForm : public QDialog {
  Q_OBJECT
public:
  // aSettings is read on creation and written on OK; it must outlive the form.
  // aUnitsFactor: the page's units per metre, in which DXF, PTS and TXT
  // coordinates are written (1000: millimetres).
  // aInsideLimitBox: the export takes only the points inside the shown
  // limit box, which the dialog then says.
  explicit TExportParamsForm(TQsExportSettings *aSettings, QWidget *aParent = nullptr, int32_t aUnitsFactor = 1,
                             bool aInsideLimitBox = false);

  QLineEdit *StepEdit() const { return FedtStep; }
  QSpinBox *PrecisionEdit() const { return FudPrecision; }
  QCheckBox *UseResolutionBox() const { return FchkbxUseResolution; }
  QComboBox *ResolutionCombo() const { return FcmbxResolution; }
  QRadioButton *AverageRadio() const { return FrdbtnAverage; }
  QRadioButton *FirstRadio() const { return FrdbtnFirst; }
  QPushButton *SettingsButton() const { return FbtnSettings; }
  QPushButton *OkButton() const { return FbtnOk; }
  // The unit of the written coordinates (none for a catalog).
  QLabel *UnitsLabel() const { return FlblUnits; }
  // What the export takes, when a limit box restricts it (else null).
  QLabel *ScopeLabel() const { return FlblScope; }

private:
  void UpdateMode();
  void Ok();

  TQsExportSettings *FSettings;
  QLineEdit *FedtStep = nullptr;
  QSpinBox *FudPrecision = nullptr;
  QCheckBox *FchkbxUseResolution = nullptr;
  QComboBox *FcmbxResolution = nullptr;
  QRadioButton *FrdbtnAverage = nullptr;
  QRadioButton *FrdbtnFirst = nullptr;
  QPushButton *FbtnSettings = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
  QLabel *FlblUnits = nullptr;
  QLabel *FlblScope = nullptr;
};
