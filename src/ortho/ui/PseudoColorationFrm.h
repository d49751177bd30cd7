#pragma once
// Asks for the depth scale and brightness of the pseudo-colouring of an
// ortho; OK keeps them in the ortho settings until the program ends.
// Run: TPseudoColorationForm f(settings); if (f.exec() == QDialog::Accepted) tools.RunPseudoColoration(f.Factor(), f.UseLightness(), f.Lightness());
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TQsOSettings;

class TPseudoColorationForm : public QDialog {
  Q_OBJECT
public:
  // aSettings is not owned; OK stores PCFactor, PCUseLightness and PCLightness.
  explicit TPseudoColorationForm(TQsOSettings &aSettings, QWidget *aParent = nullptr);

  // The accepted values (valid after OK).
  double Factor() const { return FFactor; }
  bool UseLightness() const { return FUseLightness; }
  int32_t Lightness() const { return FLightness; }

  // A scale as the dialog shows it: one decimal, more only when needed.
  static QString FactorText(double aFactor);

  QGroupBox *grpbxOptions = nullptr;
  QComboBox *cmbxFactor = nullptr;
  QCheckBox *chkbxUseCommonLightness = nullptr;
  QLabel *lblLightness = nullptr;
  QComboBox *cmbxLightness = nullptr;
  QPushButton *OK = nullptr;

private:
  void OKClick();

  TQsOSettings &FSettings;
  double FFactor = 1.0;
  bool FUseLightness = false;
  int32_t FLightness = 127;
};
