/*
 * A modal dialog that shows one TKvProject's name, description, creation time, image write format
 * and camera data. The constructor builds the form, wires the buttons and then calls FormCreate,
 * which copies the project's values into the widgets. Choosing a calibrated camera goes through
 * btnSelectCameraClick to SelectCamera, and SelectCamera writes the choice into the project
 * straight away. Accept is enabled only while the name box holds text.
 */
#include "ortho/ui/ProjectPropertiesFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "photo/KvProject.h"
#include "photo/ui/SelectCameraFrm.h"

// Example: 1.5 is base + 1.5 days, which gives "31.12.1899 (12:00:00)".
QString ProjectDateTimeText(double aDateTime) {
  // Values that are not finite, or that lie more than 3e6 days from the base, give empty text.
  // Within that range, the millisecond product stays far inside qint64.
  if (!std::isfinite(aDateTime) || std::fabs(aDateTime) > 3e6)
    return QString();
  const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  // The day fraction is rounded to whole milliseconds before it is added, so 0.5 becomes exactly
  // 43200000 ms.
  const qint64 ms = qint64(std::llround(aDateTime * 86400000.0));
  const QDateTime t = base.addMSecs(ms);
  return t.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" (") + t.toString(QStringLiteral("hh:mm:ss")) +
         QStringLiteral(")");
}

TProjectPropertiesForm::TProjectPropertiesForm(TKvProject &aProject, const std::string &aCameraPath,
                                               QWidget *aParent)
    : QDialog(aParent), FProject(aProject), FCameraPath(aCameraPath) {
  setObjectName(QStringLiteral("ProjectPropertiesForm"));
  setWindowTitle(QStringLiteral("Project properties"));
  auto *group = new QGroupBox(QStringLiteral("Project:"), this);
  auto *form = new QFormLayout(group);
  edtName = new QLineEdit(group);
  edtName->setObjectName(QStringLiteral("edtName"));
  edtName->setMaxLength(255);
  form->addRow(QStringLiteral("Name:"), edtName);
  memDescription = new QPlainTextEdit(group);
  memDescription->setObjectName(QStringLiteral("memDescription"));
  memDescription->setFixedHeight(80);
  form->addRow(QStringLiteral("Description"), memDescription);
  lblCreateTime = new QLabel(group);
  lblCreateTime->setObjectName(QStringLiteral("lblCreateTime"));
  form->addRow(QStringLiteral("Creation time:"), lblCreateTime);
  cmbxWriteFormat = new QComboBox(group);
  cmbxWriteFormat->setObjectName(QStringLiteral("cmbxWriteFormat"));
  form->addRow(QStringLiteral("Record format of images:"), cmbxWriteFormat);
  edtCameraModel = new QLineEdit(group);
  edtCameraModel->setObjectName(QStringLiteral("edtCameraModel"));
  form->addRow(QStringLiteral("Camera model (from meta data):"), edtCameraModel);
  edtCameraFocus = new QLineEdit(group);
  edtCameraFocus->setObjectName(QStringLiteral("edtCameraFocus"));
  form->addRow(QStringLiteral("Focus distance(from meta data):"), edtCameraFocus);
  auto *calibr = new QWidget(group);
  auto *h = new QHBoxLayout(calibr);
  h->setContentsMargins(0, 0, 0, 0);
  edtCameraCalibr = new QLineEdit(calibr);
  edtCameraCalibr->setObjectName(QStringLiteral("edtCameraCalibr"));
  // The box is read-only, so the calibrated camera changes only through the "..." button and
  // SelectCamera.
  edtCameraCalibr->setReadOnly(true);
  btnSelectCamera = new QPushButton(QStringLiteral("..."), calibr);
  btnSelectCamera->setObjectName(QStringLiteral("btnSelectCamera"));
  btnSelectCamera->setFixedWidth(32);
  h->addWidget(edtCameraCalibr);
  h->addWidget(btnSelectCamera);
  form->addRow(QStringLiteral("Calibrated camera:"), calibr);
  btnSave = new QPushButton(QStringLiteral("Accept"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  LayOutDialog(this, {group}, {btnSave, btnCancel});
  resize(460, sizeHint().height());

  connect(edtName, &QLineEdit::textChanged, this, &TProjectPropertiesForm::edtNameChange);
  connect(btnSelectCamera, &QPushButton::clicked, this, &TProjectPropertiesForm::btnSelectCameraClick);
  connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // FormCreate runs after the connections. Its setText on edtName can therefore already reach
  // edtNameChange.
  FormCreate();
}

void TProjectPropertiesForm::FormCreate() {
  // An exception from any project getter is swallowed. Fields filled before it keep their values,
  // and the rest stay empty.
  try {
    edtName->setText(QString::fromStdString(FProject.ProjectName()));
    lblCreateTime->setText(ProjectDateTimeText(FProject.CreateDateTime()));
    for (int f = 0; f < 3; ++f)
      cmbxWriteFormat->addItem(QString::fromStdString(CaptionWriteFormat(static_cast<TImageWriteFormat>(f))));
    cmbxWriteFormat->setCurrentIndex(static_cast<int>(FProject.WriteFormat()));
    QStringList lines;
    for (const std::string &l : FProject.Description())
      lines << QString::fromStdString(l);
    memDescription->setPlainText(lines.join('\n'));
    edtCameraModel->setText(QString::fromStdString(FProject.CameraInfo().CameraModel()));
    edtCameraFocus->setText(QString::fromStdString(FProject.CameraInfo().CameraFocus()));
    edtCameraCalibr->setText(QString::fromStdString(FProject.CameraInfo().CameraCalibr()));
  } catch (...) {
  }
  // This is called explicitly so that Accept is disabled even when no textChanged fired, for
  // example when the name is empty or reading failed before setText.
  edtNameChange();
}

void TProjectPropertiesForm::edtNameChange() { btnSave->setEnabled(!edtName->text().isEmpty()); }

void TProjectPropertiesForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// The catalogue is read again from FCameraPath on each call, independent of the keeper used by the
// selection dialog.
bool TProjectPropertiesForm::SelectCamera(const std::string &aCameraName) {
  TKvCameraKeeper keeper;
  keeper.SetPath(FCameraPath);
  keeper.ReadCatalog();
  const TKvCamera *cam = keeper.GetCameraByName(aCameraName);
  if (!cam)
    return false;
  edtCameraCalibr->setText(QString::fromStdString(cam->CameraName()));
  // The camera info and orientation elements are written at once. Pressing Cancel on this dialog
  // afterwards does not undo these writes.
  FProject.CameraInfo().SetCameraCalibr(cam->CameraName());
  FProject.CameraInfo().WriteInfo();
  TOrientationElements &e = FProject.OrientationElements();
  e.SetFocus(cam->Focus());
  e.SetXo(cam->Xo());
  e.SetYo(cam->Yo());
  e.WriteElements();
  return true;
}

void TProjectPropertiesForm::btnSelectCameraClick() {
  // The wait cursor covers only the catalogue read. It is restored before the modal selection
  // dialog opens.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TKvCameraKeeper keeper;
  keeper.SetPath(FCameraPath);
  keeper.ReadCatalog();
  QApplication::restoreOverrideCursor();
  TSelectCameraForm form(this);
  form.SetCameraCatalog(&keeper);
  // An accepted dialog with an empty camera name changes nothing. A name the catalogue no longer
  // has makes SelectCamera return false without touching the project.
  if (form.exec() == QDialog::Accepted && !form.Camera().empty())
    SelectCamera(form.Camera());
}
