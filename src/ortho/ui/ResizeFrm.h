#pragma once
// Asks for the factor of a resize of an ortho: typed, from a printing scale
// and printer resolution, or from a wanted cell size in millimetres.
// Run: TResizeForm f(TResizeForm::CellSizeMm(ortho)); if (f.exec() == QDialog::Accepted) tools.RunResize(f.Factor(), nullptr);
#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TQsOrtho;

class TResizeForm : public QDialog {
  Q_OBJECT
public:
  // aCellSizeMm is the size of one cell of the ortho in millimetres.
  explicit TResizeForm(double aCellSizeMm, QWidget *aParent = nullptr);

  // The cell size of aOrtho in millimetres; 0 when it has none.
  static double CellSizeMm(const TQsOrtho &aOrtho);
  // The coefficient box read as OK reads it: a positive number, else false.
  bool ReadFactor(double &aFactor) const;
  // The accepted factor (valid after OK).
  double Factor() const { return FFactor; }

  QGroupBox *grpbxOptions = nullptr;
  QRadioButton *rdpbtnByFactor = nullptr;
  QLabel *lblFactor = nullptr;
  QComboBox *cmbxFactor = nullptr;
  QRadioButton *rdobtnByScale = nullptr;
  QLabel *lblScale = nullptr;
  QLabel *lblScaleRatio = nullptr;
  QComboBox *cmbxScale = nullptr;
  QLabel *lblResolution = nullptr;
  QComboBox *cmbxResolution = nullptr;
  QRadioButton *rdobtnByOrthoRes = nullptr;
  QLabel *lblOrthoResolution = nullptr;
  QComboBox *cmbxOrthoResolution = nullptr;
  QPushButton *OK = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void ModeChanged();
  void FactorChanged();
  void ScaleChanged();
  void OrthoResolutionChanged();
  void OKClick();

  double FCellSizeMm = 0;
  double FFactor = 1;
};
