#pragma once
// The contour dialog of the ortho page: the auto-tracer's segmentation
// parameters (blur kernel, blur coefficient, tangent coefficient, contrast,
// inversion), handed to the contour tool after OK.
#include <QDialog>
#include <QSpinBox>

#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class TQsOrthoContour;

// An up-down: the two arrows of a spin box, whose position a read-only edit
// beside it shows in its own form.
class TQsUpDown : public QSpinBox {
  Q_OBJECT
public:
  explicit TQsUpDown(QWidget *aParent = nullptr);
};

class TConturForm : public QDialog {
  Q_OBJECT
public:
  explicit TConturForm(QWidget *aParent = nullptr);

  // Sets the tracer's BlurSize, QFactor, TanFactor, Contrast and Negative.
  // False, with the tracer unchanged, when the blur coefficient is no number.
  bool ApplyTo(TQsOrthoContour &aContour) const;
  // The blur coefficient as typed, "," or "." as the separator; false when
  // it is no number.
  bool QFactor(double &aValue) const;

  QGroupBox *grpbxOptions = nullptr;
  QLabel *lblBlurMatrixSize = nullptr;
  TQsUpDown *udbtnBlurMatrixSize = nullptr;
  QLineEdit *edtBlurMatrixSize = nullptr;
  QLabel *lblQFactor = nullptr;
  QLineEdit *edtQFactor = nullptr;
  QLabel *lblTanFactor = nullptr;
  TQsUpDown *unbtnTanFactor = nullptr;
  QLineEdit *edtTanFactor = nullptr;
  QLabel *lblContrast = nullptr;
  QSlider *trkbrContrast = nullptr;
  QLabel *lblContrastMin = nullptr;
  QLabel *lblContrastMax = nullptr;
  QLineEdit *edtContrast = nullptr;
  QCheckBox *chkbxNegative = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void FormCreate();
  // The edits beside the up-downs and the track bar show their positions.
  void ShowPositions();
};
