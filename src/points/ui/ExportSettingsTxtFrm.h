#pragma once
// The options of a text export: colours (R G B) or intensities, and the
// range intensities are written in.
#include <QDialog>

class QComboBox;
class QPushButton;
class QRadioButton;
class TQsExportSettings;

class TExportSettingsTxtForm : public QDialog {
  Q_OBJECT
public:
  explicit TExportSettingsTxtForm(TQsExportSettings *aSettings, QWidget *aParent = nullptr);

  QRadioButton *ColorRadio() const { return FrdbtnColor; }
  QRadioButton *IntensityRadio() const { return FrdbtnIntensity; }
  QComboBox *RangeCombo() const { return FcmbxRange; }
  QPushButton *OkButton() const { return FbtnOk; }

private:
  TQsExportSettings *FSettings;
  QRadioButton *FrdbtnColor = nullptr;
  QRadioButton *FrdbtnIntensity = nullptr;
  QComboBox *FcmbxRange = nullptr;
  QPushButton *FbtnOk = nullptr;
};
