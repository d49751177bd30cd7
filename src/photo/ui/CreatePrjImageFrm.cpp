/*
 * Collects the settings for a new image project. The constructor reads the camera catalogue from
 * the given folder and fills the camera box, sorted without regard to case and with nothing
 * selected. Picking a photograph reads its camera information to relabel the camera line and
 * propose a project name. The catalogue button lets the user pick a camera by dialog, and View
 * draws a turned, fitted preview through TKvPreviewer. OK checks name, image file and camera in
 * that order before accepting.
 */
#include "photo/ui/CreatePrjImageFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/ui/vrxDialogs.h"
#include "photo/KvCamera.h"
#include "photo/KvPreviewer.h"
#include "photo/ui/SelectCameraFrm.h"

namespace {
constexpr uint16_t kOkButton = 4;
// The fixed preview panel size, which is also handed to the previewer so the preview fits inside
// it.
constexpr int kPanelWidth = 297, kPanelHeight = 201;
} // namespace

TCreatePrjImageForm::TCreatePrjImageForm(const std::string &aCameraPath, QWidget *aParent)
    : QDialog(aParent), FCameraCatalog(std::make_unique<TKvCameraKeeper>()) {
  setWindowTitle("Creation of the project of an image ");
  gbxProject = new QGroupBox("Project:", this);
  lblImage = new QLabel("Image:", gbxProject);
  edtImage = new QLineEdit(gbxProject);
  edtImage->setReadOnly(true);
  edtImage->setFocusPolicy(Qt::ClickFocus);
  btnOpenImage = new QPushButton("...", gbxProject);
  btnOpenImage->setFixedWidth(25);
  lblPrjName = new QLabel("Project name:", gbxProject);
  edtPrjName = new QLineEdit(gbxProject);
  edtPrjName->setMaxLength(255);
  lblCamera = new QLabel("Camera: ", gbxProject);
  cmbxCamera = new QComboBox(gbxProject);
  cmbxCamera->setMaxVisibleItems(10);
  btnOpenCameraCatalog = new QPushButton("...", gbxProject);
  btnOpenCameraCatalog->setFixedWidth(25);
  lblRotateImage = new QLabel("Rotation angle:", gbxProject);
  udbtnRotateAngle = new QSpinBox(gbxProject);
  // With a 90 step and a read-only text field, only 0, 90, 180 and 270 can be reached.
  udbtnRotateAngle->setRange(0, 270);
  udbtnRotateAngle->setSingleStep(90);
  udbtnRotateAngle->setValue(0);
  edtRotateAngle = udbtnRotateAngle->findChild<QLineEdit *>();
  if (edtRotateAngle)
    edtRotateAngle->setReadOnly(true);
  lblWriteFormat = new QLabel("Entry format:", gbxProject);
  cmbxWriteFormat = new QComboBox(gbxProject);
  cmbxWriteFormat->addItems({"BMP", "JPEG", "TIFF"});
  // Index 1 selects JPEG by default. Callers read the index as 0 BMP, 1 JPEG, 2 TIFF, so the item
  // order must stay as it is.
  cmbxWriteFormat->setCurrentIndex(1);

  auto *pg = new QGridLayout(gbxProject);
  pg->addWidget(lblImage, 0, 0, 1, 3);
  pg->addWidget(edtImage, 1, 0, 1, 2);
  pg->addWidget(btnOpenImage, 1, 2);
  pg->addWidget(lblPrjName, 2, 0, 1, 3);
  pg->addWidget(edtPrjName, 3, 0, 1, 3);
  pg->addWidget(lblCamera, 4, 0, 1, 3);
  pg->addWidget(cmbxCamera, 5, 0, 1, 2);
  pg->addWidget(btnOpenCameraCatalog, 5, 2);
  pg->addWidget(lblRotateImage, 6, 0);
  pg->addWidget(lblWriteFormat, 6, 1, 1, 2);
  pg->addWidget(udbtnRotateAngle, 7, 0);
  pg->addWidget(cmbxWriteFormat, 7, 1, 1, 2);

  grpbxPreview = new QGroupBox("Preview:", this);
  pnlImage = new QFrame(grpbxPreview);
  pnlImage->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlImage->setFixedSize(kPanelWidth, kPanelHeight);
  imgPreview = new QLabel(pnlImage);
  // The label lives inside the panel without a layout. btnPreviewClick sets its geometry from the
  // previewer's result and shows it.
  imgPreview->hide();
  btnPreview = new QPushButton("View", grpbxPreview);
  auto *vg = new QVBoxLayout(grpbxPreview);
  vg->addWidget(pnlImage, 0, Qt::AlignHCenter);
  vg->addWidget(btnPreview, 0, Qt::AlignHCenter);

  btnOk = new QPushButton(QString::fromUtf8("ОК"), this);
  btnOk->setFixedSize(89, 25);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setFixedSize(89, 25);
  auto *bl = new QHBoxLayout;
  bl->addWidget(btnOk);
  bl->addStretch();
  bl->addWidget(btnCancel);
  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(4, 4, 4, 4);
  l->addWidget(gbxProject);
  l->addWidget(grpbxPreview);
  l->addLayout(bl);
  // The dialog takes its layout's size and cannot be resized.
  l->setSizeConstraint(QLayout::SetFixedSize);

  // One file dialog is kept for every Open click, so it reopens in the last folder used.
  OD = new QFileDialog(this);
  OD->setOption(QFileDialog::DontUseNativeDialog);
  OD->setFileMode(QFileDialog::ExistingFile);
  OD->setNameFilters({"JPEG File(*.jpg)", " TIFF File (*.tif)", "BitMap File(*.bmp)", "All Files(*.*)"});

  connect(btnOpenImage, &QPushButton::clicked, this, &TCreatePrjImageForm::btnOpenImageClick);
  connect(btnOpenCameraCatalog, &QPushButton::clicked, this, &TCreatePrjImageForm::btnOpenCameraCatalogClick);
  connect(btnPreview, &QPushButton::clicked, this, &TCreatePrjImageForm::btnPreviewClick);
  connect(btnOk, &QPushButton::clicked, this, &TCreatePrjImageForm::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The catalogue must be read before FillCameraList, which lists its cameras.
  FCameraCatalog->SetPath(aCameraPath);
  FCameraCatalog->ReadCatalog();
  FillCameraList();
}

TCreatePrjImageForm::~TCreatePrjImageForm() = default;

TKvCamera *TCreatePrjImageForm::Camera() const {
  // When nothing is selected the text is empty, and the lookup uses that empty name.
  return FCameraCatalog->GetCameraByName(cmbxCamera->currentText().toStdString());
}

void TCreatePrjImageForm::FillCameraList() {
  QStringList names;
  for (int32_t i = 0; i < FCameraCatalog->Count(); ++i)
    if (const TKvCamera *c = FCameraCatalog->GetCamera(i))
      names << QString::fromStdString(c->CameraName());
  std::sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  cmbxCamera->clear();
  cmbxCamera->addItems(names);
  // No camera is preselected, so OK makes the user choose one.
  cmbxCamera->setCurrentIndex(-1);
}

void TCreatePrjImageForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    // Escape always cancels the dialog.
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void TCreatePrjImageForm::btnOpenImageClick() {
  if (OD->exec() != QDialog::Accepted || OD->selectedFiles().isEmpty())
    return;
  // The camera choice and preview are reset for every new file. The label and project name change
  // only when the camera information is read without error; otherwise the previous ones stay.
  const QString file = QFileInfo(OD->selectedFiles().first()).absoluteFilePath();
  edtImage->setText(file);
  TKvCameraInfo info;
  info.ReadCameraInfo(file.toStdString());
  cmbxCamera->setCurrentIndex(-1);
  imgPreview->hide();
  // The call is qualified so it reaches TCameraInfo's error code.
  if (info.TCameraInfo::ErrorCode() == 0) {
    lblCamera->setText("Camera:  " + QString::fromStdString(info.CameraModel()) + " " +
                       QString::fromStdString(info.CameraFocus()));
    edtPrjName->setText(QFileInfo(file).completeBaseName());
  }
}

void TCreatePrjImageForm::btnOpenCameraCatalogClick() {
  TSelectCameraForm f(this);
  f.SetCameraCatalog(FCameraCatalog.get());
  if (f.exec() != QDialog::Accepted || f.Camera().empty())
    return;
  // MatchFixedString compares without case. If the name is not in the box, the index is -1 and
  // nothing is selected.
  cmbxCamera->setCurrentIndex(cmbxCamera->findText(QString::fromStdString(f.Camera()), Qt::MatchFixedString));
}

void TCreatePrjImageForm::btnPreviewClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  imgPreview->clear();
  // Lets the cleared label and the wait cursor paint before a preview build that may take a while.
  QApplication::processEvents();
  TKvPreviewer pv;
  // The previewer gets the panel size and the label's current place, and returns the fitted place
  // of the turned image.
  pv.SetPanelSize(pnlImage->width(), pnlImage->height());
  TKvPreviewPlace place;
  place.Left = imgPreview->x();
  place.Top = imgPreview->y();
  place.Width = imgPreview->width();
  place.Height = imgPreview->height();
  pv.SetImage(place);
  pv.SetFileName(edtImage->text().toStdString());
  pv.SetAngle(udbtnRotateAngle->value());
  pv.CreatePreview();
  const TKvPreviewPlace &p = pv.Image();
  imgPreview->setGeometry(p.Left, p.Top, p.Width, p.Height);
  TBMP &bmp = pv.Preview();
  // The bitmap's rows are copied 3 bytes per pixel into a BGR image. On error or an empty bitmap
  // the label is still shown, but with its cleared content.
  if (pv.ErrorCode() == 0 && bmp.Width() > 0 && bmp.Height() > 0) {
    QImage img(bmp.Width(), bmp.Height(), QImage::Format_BGR888);
    for (int y = 0; y < bmp.Height(); ++y)
      std::copy_n(bmp.GetScanLine(y), size_t(bmp.Width()) * 3, img.scanLine(y));
    imgPreview->setPixmap(QPixmap::fromImage(img));
  }
  imgPreview->show();
  QApplication::restoreOverrideCursor();
}

void TCreatePrjImageForm::btnOkClick() {
  // Each check that fails shows an error, focuses the field in question and leaves the dialog
  // open.
  if (edtPrjName->text().isEmpty()) {
    ShowDlg("Project name is not found!", dkError, kOkButton);
    edtPrjName->setFocus();
    return;
  }
  if (!QFileInfo(edtImage->text()).isFile()) {
    ShowDlg("Image not found!", dkError, kOkButton);
    edtImage->setFocus();
    return;
  }
  if (cmbxCamera->currentText().isEmpty()) {
    ShowDlg("Camera not found!", dkError, kOkButton);
    cmbxCamera->setFocus();
    return;
  }
  accept();
}
