#pragma once
// Asks for the parameters of a noise correction of an ortho; nothing is
// remembered between openings.
// Run: TNoiseCorrectionForm f; if (f.exec() == QDialog::Accepted) f.ApplyTo(corrector);
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TQsOrthoNoiseCorrector;
class TUpDown;

class TNoiseCorrectionForm : public QDialog {
  Q_OBJECT
public:
  explicit TNoiseCorrectionForm(QWidget *aParent = nullptr);

  // The dialog's values into the noise corrector (after Run).
  void ApplyTo(TQsOrthoNoiseCorrector &aCorrector) const;

  QGroupBox *grpbxParams = nullptr;
  QCheckBox *chkbxCorrectSelfPoints = nullptr;
  TUpDown *udbtnSelfPointsRadius = nullptr;
  QLineEdit *edtSelfPointsRadius = nullptr;
  TUpDown *unbtmCountInZone = nullptr;
  QLineEdit *edtCountInZone = nullptr;
  QCheckBox *chkbxCorrectShotPoints = nullptr;
  TUpDown *udbtnCountCorrect = nullptr;
  QLineEdit *edtCountCorrect = nullptr;
  QPushButton *btnRun = nullptr;
  QPushButton *btnCancel = nullptr;
};
