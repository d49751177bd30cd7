#pragma once
// Edits the interpolation settings of the ortho module (kept until the
// program ends) and hands them to the interpolator.
// Run: TInterpolationForm f(settings, region); if (f.exec() == QDialog::Accepted) f.ApplyTo(interpolator);
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TQsOGraphObject;
class TQsOrthoInterpolator;
class TQsOSettings;
class TUpDown;

class TInterpolationForm : public QDialog {
  Q_OBJECT
public:
  // Every change is stored into aSettings at once. aRegion is the active
  // view's region; with more than two vertices it is the range offered
  // first, else the whole ortho is the only range. Neither is owned.
  TInterpolationForm(TQsOSettings &aSettings, TQsOGraphObject *aRegion, QWidget *aParent = nullptr);

  // The dialog's values into the interpolator (after OK).
  void ApplyTo(TQsOrthoInterpolator &aInterpolator) const;

  QGroupBox *grpbxOptions = nullptr;
  TUpDown *unbtnCellSize = nullptr;
  QLineEdit *edtCellSize = nullptr;
  QComboBox *cmbxRange = nullptr;
  QCheckBox *chkbxMultiProcess = nullptr;
  QCheckBox *chkbxFullProcess = nullptr;
  QLabel *lblLimitCellSize = nullptr;
  TUpDown *unbtnLimitCellSize = nullptr;
  QLineEdit *edtLimitCellSize = nullptr;
  QPushButton *btnRun = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void MultiProcessChanged();
  void CellSizeChanged(int aPosition);
  void LimitCellSizeChanged(int aPosition);

  TQsOSettings &FSettings;
  TQsOGraphObject *FRegion = nullptr;
};
