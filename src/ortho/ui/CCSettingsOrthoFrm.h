#pragma once
// "Color Smoothing": the grid step of the colour tie points, the degree of
// the colour polynomials and the feathering of seams between photographs.
// The caller fills it from the merge settings and stores the four values
// back on OK (Load / Store).
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TQsOSettingsMerge;

class TCCSettingsOrthoForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int cMinDegree = 2;
  static constexpr int cMaxDegree = 11;

  explicit TCCSettingsOrthoForm(QWidget *aParent = nullptr);

  void Load(const TQsOSettingsMerge &aSettings);
  // The four values after OK.
  void Store(TQsOSettingsMerge &aSettings) const;
  int GridStep() const { return FGridStep; }
  int BoundSize() const { return FBoundSize; }
  int PolinomDegree() const;
  bool BlurBounds() const;

  QGroupBox *grpbxSettings = nullptr;
  QLabel *lblGridStep = nullptr;
  QLineEdit *edtGridStep = nullptr;
  QLabel *lblPolinomDegree = nullptr;
  // The read-only edit and its up-down are one spin box here.
  QSpinBox *udbtnPolinomDegree = nullptr;
  QCheckBox *chkbxBlurBounds = nullptr;
  QLabel *lblBoundSize = nullptr;
  QLineEdit *edtBoundSize = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void BlurBoundsClick();
  void OkClick();

  int FGridStep = 0;
  int FBoundSize = 0;
};
