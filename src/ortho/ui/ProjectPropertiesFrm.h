#pragma once
// "Project properties": the name, description, creation time, raster write
// format and camera data of one image project. Choosing a calibrated camera
// records it in the project at once; the other fields are read by the
// caller after "Accept".
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TKvProject;

class TProjectPropertiesForm : public QDialog {
  Q_OBJECT
public:
  // aProject must outlive the dialog; aCameraPath is the camera catalogue's
  // folder.
  TProjectPropertiesForm(TKvProject &aProject, const std::string &aCameraPath, QWidget *aParent = nullptr);

  // The camera choice's work once a camera name was chosen: the box shows
  // it, the project records it and takes its focal length and principal
  // point. False when the catalogue has no such camera.
  bool SelectCamera(const std::string &aCameraName);

  QLineEdit *edtName = nullptr;
  QPlainTextEdit *memDescription = nullptr;
  QLabel *lblCreateTime = nullptr;
  QComboBox *cmbxWriteFormat = nullptr;
  QLineEdit *edtCameraModel = nullptr;
  QLineEdit *edtCameraFocus = nullptr;
  QLineEdit *edtCameraCalibr = nullptr;
  QPushButton *btnSelectCamera = nullptr;
  QPushButton *btnSave = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void FormCreate();
  void edtNameChange();
  void btnSelectCameraClick();

  TKvProject &FProject;
  std::string FCameraPath;
};

// A date-time (days since 1899-12-30) as "dd.mm.yyyy (hh:mm:ss)".
QString ProjectDateTimeText(double aDateTime);
