#pragma once
// Collects what a new image project needs: the photograph, the project name,
// the camera from the camera catalogue, the clockwise rotation and the raster
// write format, with a preview of the turned photograph.
// Run: TCreatePrjImageForm f(settings.PathCameras()); if (f.exec() == QDialog::Accepted)
// read edtImage, edtPrjName, udbtnRotateAngle->value(), cmbxWriteFormat->currentIndex()
// (0 BMP, 1 JPEG, 2 TIFF) and Camera().
#include <QDialog>
#include <memory>
#include <string>

class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TKvCamera;
class TKvCameraKeeper;

class TCreatePrjImageForm : public QDialog {
  Q_OBJECT
public:
  // aCameraPath: the camera catalogue's folder (the ortho settings' camera path).
  explicit TCreatePrjImageForm(const std::string &aCameraPath, QWidget *aParent = nullptr);
  ~TCreatePrjImageForm() override;

  // The catalogue camera named by the camera box; null when none is.
  TKvCamera *Camera() const;
  TKvCameraKeeper &CameraCatalog() { return *FCameraCatalog; }

  QGroupBox *gbxProject = nullptr;
  QLabel *lblImage = nullptr;
  QLineEdit *edtImage = nullptr;
  QPushButton *btnOpenImage = nullptr;
  QLabel *lblPrjName = nullptr;
  QLineEdit *edtPrjName = nullptr;
  QLabel *lblCamera = nullptr;
  QComboBox *cmbxCamera = nullptr;
  QPushButton *btnOpenCameraCatalog = nullptr;
  QLabel *lblRotateImage = nullptr;
  QSpinBox *udbtnRotateAngle = nullptr;
  // The up-down's own read-only text.
  QLineEdit *edtRotateAngle = nullptr;
  QLabel *lblWriteFormat = nullptr;
  QComboBox *cmbxWriteFormat = nullptr;
  QGroupBox *grpbxPreview = nullptr;
  QFrame *pnlImage = nullptr;
  QLabel *imgPreview = nullptr;
  QPushButton *btnPreview = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;
  QFileDialog *OD = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void FillCameraList();
  void btnOpenImageClick();
  void btnOpenCameraCatalogClick();
  void btnPreviewClick();
  void btnOkClick();

  std::unique_ptr<TKvCameraKeeper> FCameraCatalog;
};
