/*
 * Lets the user pick photographs, then a camera XML file, then an image-data file, and feeds each
 * choice into the single TImageDataPackage member, which reads the files and answers the queries
 * made after the dialog closes. The list widget is the source of the image names: every change to
 * it resets the package's image list and blanks both file boxes, so the files must be chosen again
 * in that order. The XML button refuses to run without images, and the data button refuses without
 * a read XML file. The info label reports the package's counts only while a data file name is
 * shown.
 */
#include "ortho/ui/ImportImageDataFrm.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"

namespace {

constexpr uint16_t kOk = 4;

// Turns a pipe-separated text of label and pattern pairs into Qt name filters, with semicolons
// between patterns made spaces. For example "Images|*.jpg;*.tif" gives "Images (*.jpg *.tif)". An
// unpaired last part is dropped.
QStringList FilterList(const QString &aFilter) {
  const QStringList parts = aFilter.split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(';', ' ') + QStringLiteral(")");
  return filters;
}

void Error(const QString &aText) { ShowDlg(aText, dkError, kOk); }

} // namespace

TImportImageDataForm::TImportImageDataForm(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("ImportImageDataForm"));
  setWindowTitle(QStringLiteral("Import data package"));
  resize(520, 420);

  auto *grpImages = new QGroupBox(QStringLiteral("Image:"), this);
  lstbxImages = new QListWidget(grpImages);
  lstbxImages->setObjectName(QStringLiteral("lstbxImages"));
  lstbxImages->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstbxImages->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  btnAddImage = new QPushButton(QStringLiteral("Добавить..."), grpImages);
  btnAddImage->setObjectName(QStringLiteral("btnAddImage"));
  btnDeleteImage = new QPushButton(QStringLiteral("Удалить"), grpImages);
  btnDeleteImage->setObjectName(QStringLiteral("btnDeleteImage"));
  auto *gl = new QGridLayout(grpImages);
  gl->addWidget(lstbxImages, 0, 0, 3, 1);
  gl->addWidget(btnAddImage, 0, 1);
  gl->addWidget(btnDeleteImage, 1, 1);

  // Builds one group box with a read-only path box and a narrow open button, and hands both
  // widgets back through the reference parameters, so the call itself sets the members.
  auto fileRow = [this](const QString &aTitle, const char *aEdit, const char *aButton, QLineEdit *&aEdt,
                        QPushButton *&aBtn) {
    auto *g = new QGroupBox(aTitle, this);
    aEdt = new QLineEdit(g);
    aEdt->setObjectName(QString::fromLatin1(aEdit));
    aEdt->setReadOnly(true);
    aBtn = new QPushButton(QStringLiteral("..."), g);
    aBtn->setObjectName(QString::fromLatin1(aButton));
    aBtn->setToolTip(QStringLiteral("Открыть файл..."));
    aBtn->setFixedWidth(32);
    auto *h = new QHBoxLayout(g);
    h->addWidget(aEdt);
    h->addWidget(aBtn);
    return g;
  };
  QGroupBox *grpXML = fileRow(QStringLiteral("Данные камер:"), "edtDataXML", "btnOpenDataXML", edtDataXML,
                              btnOpenDataXML);
  QGroupBox *grpKVB = fileRow(QStringLiteral("Данные снимков:"), "edtDataKVB", "btnOpenDataKVB", edtDataKVB,
                              btnOpenDataKVB);
  lblKVBInfo = new QLabel(this);
  lblKVBInfo->setObjectName(QStringLiteral("lblKVBInfo"));
  btnOk = new QPushButton(QStringLiteral("ОК"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  LayOutDialog(this, {grpImages, grpXML, grpKVB, lblKVBInfo}, {btnOk, btnCancel});

  connect(btnAddImage, &QPushButton::clicked, this, &TImportImageDataForm::btnAddImageClick);
  connect(btnDeleteImage, &QPushButton::clicked, this, &TImportImageDataForm::btnDeleteImageClick);
  connect(btnOpenDataXML, &QPushButton::clicked, this, &TImportImageDataForm::btnOpenDataXMLClick);
  connect(btnOpenDataKVB, &QPushButton::clicked, this, &TImportImageDataForm::btnOpenDataKVBClick);
  connect(btnOk, &QPushButton::clicked, this, &TImportImageDataForm::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TImportImageDataForm::~TImportImageDataForm() = default;

int TImportImageDataForm::ImageCount() const { return lstbxImages->count(); }

// Escape closes the dialog as cancelled; every other key keeps the default dialog handling.
void TImportImageDataForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// Shows a non-native single-file open dialog with the given filter text. An empty result means the
// dialog was cancelled or nothing was chosen, and the callers then do nothing.
QString TImportImageDataForm::OpenFileName(const QString &aFilter) {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("OD"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(FilterList(aFilter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return QString();
  return dialog.selectedFiles().first();
}

// Rebuilds the package's image list from the list widget in row order, so package index i is row
// i, which ShowKVBInfo and GetEVO rely on. Both file boxes are emptied because the package now
// holds a new list. With the data box empty, ShowKVBInfo then clears the label.
void TImportImageDataForm::ImagesChanged() {
  QStringList files;
  for (int i = 0; i < lstbxImages->count(); ++i)
    files << lstbxImages->item(i)->text();
  std::vector<std::string> images;
  for (const QString &f : files)
    images.push_back(f.toStdString());
  FPackage.SetImages(images);
  edtDataXML->clear();
  edtDataKVB->clear();
  ShowKVBInfo();
}

void TImportImageDataForm::ShowKVBInfo() {
  if (edtDataKVB->text().isEmpty()) {
    lblKVBInfo->clear();
    return;
  }
  // Counts the rows whose orientation in the package is not set. For example, three images with
  // one oriented gives "without orientation: 2".
  int unoriented = 0;
  for (int i = 0; i < lstbxImages->count(); ++i)
    if (!FPackage.GetEVO(i).Oriented())
      ++unoriented;
  QStringList parts;
  parts << QStringLiteral("without orientation: %1").arg(unoriented);
  parts << QStringLiteral("records skipped: %1").arg(FPackage.SkippedRecords());
  lblKVBInfo->setText(parts.join(QStringLiteral(", ")));
}

// Replaces the whole list rather than adding to it, so choosing files again drops the earlier
// ones.
void TImportImageDataForm::SetImageFiles(const QStringList &aFiles) {
  lstbxImages->clear();
  lstbxImages->addItems(aFiles);
  ImagesChanged();
}

void TImportImageDataForm::btnAddImageClick() {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("ODImages"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(FilterList(QStringLiteral(
      "Файлы JPEG (*.jpg)|*.jpg|Файлы TIFF (*.tif)|*.tif|Файлы BitMap (*.bmp)|*.bmp|Все файлы (*.*)|*")));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    SetImageFiles(dialog.selectedFiles());
}

void TImportImageDataForm::btnDeleteImageClick() {
  const QList<QListWidgetItem *> selected = lstbxImages->selectedItems();
  if (selected.isEmpty())
    return;
  // Deleting a list item removes it from its list widget; the package is then rebuilt from the
  // rows that remain.
  for (QListWidgetItem *i : selected)
    delete i;
  ImagesChanged();
}

void TImportImageDataForm::btnOpenDataXMLClick() {
  if (lstbxImages->count() == 0) {
    Error(QStringLiteral("Images not found!"));
    return;
  }
  const QString name = OpenFileName(QStringLiteral("Файлы XML (*.xml)|*.xml|Все файлы (*.*)|*"));
  if (!name.isEmpty())
    OpenDataXML(name);
}

void TImportImageDataForm::btnOpenDataKVBClick() {
  if (lstbxImages->count() == 0) {
    Error(QStringLiteral("Images not found!"));
    return;
  }
  // The data file is read against the camera data, so the XML file has to be read first.
  if (edtDataXML->text().isEmpty()) {
    Error(QStringLiteral("XML data not found!"));
    return;
  }
  const QString name = OpenFileName(QStringLiteral("Файлы KVB (*.kvb)|*.kvb|Все файлы (*.*)|*"));
  if (!name.isEmpty())
    OpenDataKVB(name);
}

void TImportImageDataForm::OpenDataXML(const QString &aFileName) {
  // The name is shown before reading, and it stays afterwards only if the package reports the XML
  // as read, whichever error message was shown.
  edtDataXML->setText(aFileName);
  switch (FPackage.ReadCameraXML(aFileName.toStdString())) {
  case TImageDataResult::idrOk:
    break;
  case TImageDataResult::idrNoImages:
    Error(QStringLiteral("Images not found!"));
    break;
  case TImageDataResult::idrMissingImage:
    Error(QStringLiteral("Image data not found: ") + QString::fromStdString(FPackage.FailedName()));
    break;
  case TImageDataResult::idrBadValue:
    Error(QStringLiteral("Invalid camera data: ") + QString::fromStdString(FPackage.FailedName()));
    break;
  default:
    Error(QStringLiteral("The camera file cannot be read!"));
    break;
  }
  if (!FPackage.XMLRead())
    edtDataXML->clear();
}

void TImportImageDataForm::OpenDataKVB(const QString &aFileName) {
  edtDataKVB->setText(aFileName);
  // Only a bad value or an unreadable file empties the box. ShowKVBInfo then shows the counts for
  // a kept name, or clears the label.
  switch (FPackage.ReadImageData(aFileName.toStdString())) {
  case TImageDataResult::idrOk:
    break;
  case TImageDataResult::idrNoImages:
    Error(QStringLiteral("Images not found!"));
    break;
  case TImageDataResult::idrNoXML:
    Error(QStringLiteral("XML data not found!"));
    break;
  case TImageDataResult::idrBadValue:
    Error(QStringLiteral("Invalid value in line %1!").arg(FPackage.FailedLine()));
    edtDataKVB->clear();
    break;
  default:
    Error(QStringLiteral("The image data file cannot be read!"));
    edtDataKVB->clear();
    break;
  }
  ShowKVBInfo();
}

void TImportImageDataForm::btnOkClick() {
  // Images are checked before cameras, so an empty list gets its own message.
  if (lstbxImages->count() == 0) {
    Error(QStringLiteral("Images not found!"));
    return;
  }
  // Every photograph needs its camera; without one the import would have
  // no camera to give the new project.
  if (!FPackage.CamerasComplete()) {
    Error(QStringLiteral("XML data not found!"));
    return;
  }
  accept();
}
