#pragma once
// Edits the blur settings of the ortho module and hands them to the blurer.
// Run: TBlurForm f(*settings.BlurSettings(), region); if (f.exec() == QDialog::Accepted) f.ApplyTo(blurer);
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TQsOGraphObject;
class TQsOrthoBlurer;
class TQsOSettingsBlur;
class TUpDown;

class TBlurForm : public QDialog {
  Q_OBJECT
public:
  // The cell size, algorithm and both check boxes are stored into aSettings
  // as they change, the standard deviation at Start. aRegion is the active
  // view's region; with vertices it is the range offered first, without
  // them (or null) the whole ortho is the only range. Neither is owned.
  TBlurForm(TQsOSettingsBlur &aSettings, TQsOGraphObject *aRegion, QWidget *aParent = nullptr);

  // The dialog's values into the blurer (after Start).
  void ApplyTo(TQsOrthoBlurer &aBlurer) const;

  QGroupBox *grpbxOptions = nullptr;
  TUpDown *unbtnCellSize = nullptr;
  QLineEdit *edtCellSize = nullptr;
  QComboBox *cmbxAlgorithm = nullptr;
  QLabel *lblQFactor = nullptr;
  QLineEdit *edtQFactor = nullptr;
  QComboBox *cmbxRange = nullptr;
  QCheckBox *chkbxBlurIntensive = nullptr;
  QCheckBox *chkbxBlurEquidistance = nullptr;
  QPushButton *btnRun = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void AlgorithmChanged();
  void btnRunClick();

  TQsOSettingsBlur &FSettings;
  TQsOGraphObject *FRegion = nullptr;
};
