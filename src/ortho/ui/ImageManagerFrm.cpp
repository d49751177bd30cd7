/*
 * Runs the "Control of images" dialog over the orthophoto module's image manager: a projects
 * folder, its common base-point catalog and one tree category per project. The constructor builds
 * the widgets and registers two manager callbacks. One rebuilds the tree on every change; the
 * other recolours the active category when its orientation changes. Both callbacks are cleared in
 * the destructor. The button slots ask the user for input and then call the public worker methods,
 * which change the manager and refresh the tree, the folder fields and the point count. Long steps
 * run under a wait cursor or a scoped progress window that closes before any message box.
 */
#include "ortho/ui/ImageManagerFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "foundation/QsOSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxBMP.h"
#include "foundation/vrxImageParser.h"
#include "ortho/QsImageDataImport.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsPrjImageManager.h"
#include "ortho/ui/ImportImageDataFrm.h"
#include "ortho/ui/PreviewImageFrm.h"
#include "ortho/ui/ProjectPropertiesFrm.h"
#include "photo/KvText.h"
#include "photo/ui/CreatePrjImageFrm.h"
#include "photo/ui/CalculateEVOFrm.h"
#include "photo/ui/EnterValuesFrm.h"

namespace {

// Passed to ShowDlg as the button set for questions whose answer is compared with mrYes.
constexpr uint16_t kYesNo = 3;
// Passed to ShowDlg as the button set for plain notices and errors.
constexpr uint16_t kOk = 4;
// Category backgrounds chosen by Oriented: this one for oriented projects, the next for the rest.
const QColor kOrientedColour(200, 255, 200);
const QColor kNotOrientedColour(255, 200, 200);

// Scoped wait cursor: the override is restored when the scope ends, even when an exception leaves
// it.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// A progress window whose buttons are all disabled, closed on every way out.
class TFixedProgress {
public:
  // Opens the shared process form with the same button set given for both button arguments, then
  // shows the first step's name.
  TFixedProgress(QWidget *aOwner, const QString &aStep) : FOwner(aOwner) {
    const TProcButtons all{TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced};
    ShowProcForm(FOwner, 1, all, nullptr, all, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
    Step(aStep);
  }
  // ProcForm is checked before closing, so a form that failed to open is not closed.
  ~TFixedProgress() {
    if (ProcForm)
      CloseProcForm(FOwner);
  }
  // Renames the current step; does nothing when no process form is open.
  void Step(const QString &aStep) {
    if (ProcForm)
      ProcForm->SetProcName(aStep);
  }

private:
  QWidget *FOwner;
};

} // namespace

// Copies the parser's bitmap row by row into an RGB888 QImage; any parse failure, empty size or
// exception gives a null image.
QImage ReadPreviewPicture(const std::string &aFileName) {
  try {
    TBMPMem bmp;
    TImageParser parser;
    parser.SetImage(&bmp);
    // A zero or negative width or height counts as unreadable, so callers only test isNull.
    if (!parser.OpenImage(aFileName) || bmp.Width() <= 0 || bmp.Height() <= 0)
      return QImage();
    // Each row is written through scanLine, so any row padding QImage adds is never touched.
    QImage img(bmp.Width(), bmp.Height(), QImage::Format_RGB888);
    for (int y = 0; y < bmp.Height(); ++y) {
      const uint8_t *src = bmp.GetScanLine(y);
      uint8_t *dst = img.scanLine(y);
      for (int x = 0; x < bmp.Width(); ++x) {
        // 8-bit rows: the one source byte goes into all three channels, so 120 becomes grey
        // (120,120,120).
        if (bmp.PixelFormat() == 8) {
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
        } else {
          // Any other format is read as 3 bytes per pixel with the first and third swapped: source
          // bytes (10,20,30) become RGB (30,20,10).
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
      }
    }
    return img;
  } catch (...) {
    return QImage();
  }
}

// FManager is taken from the facade once and held by reference, so the facade must outlive the
// dialog.
TImageManagerForm::TImageManagerForm(TQsOrthoInterface &aInterface, QWidget *aParent)
    : QDialog(aParent), FInterface(aInterface), FManager(aInterface.ImageManager()) {
  setObjectName(QStringLiteral("ImageManagerForm"));
  setWindowTitle(QStringLiteral("Control of images"));
  resize(420, 680);

  auto *grpDir = new QGroupBox(QStringLiteral("Directory:"), this);
  auto *gd = new QGridLayout(grpDir);
  gd->addWidget(new QLabel(QStringLiteral("Directory of pictures:"), grpDir), 0, 0, 1, 2);
  edtPrjDir = new QLineEdit(grpDir);
  edtPrjDir->setObjectName(QStringLiteral("edtPrjDir"));
  edtPrjDir->setReadOnly(true);
  btnPrjPath = new QPushButton(QStringLiteral("..."), grpDir);
  btnPrjPath->setObjectName(QStringLiteral("btnPrjPath"));
  btnPrjPath->setToolTip(QStringLiteral("Select folder..."));
  btnPrjPath->setFixedWidth(32);
  gd->addWidget(edtPrjDir, 1, 0);
  gd->addWidget(btnPrjPath, 1, 1);
  gd->addWidget(new QLabel(QStringLiteral("File of the directory of base points:"), grpDir), 2, 0, 1, 2);
  edtPrjBasePoints = new QLineEdit(grpDir);
  edtPrjBasePoints->setObjectName(QStringLiteral("edtPrjBasePoints"));
  edtPrjBasePoints->setReadOnly(true);
  gd->addWidget(edtPrjBasePoints, 3, 0, 1, 2);
  gd->addWidget(new QLabel(QStringLiteral("Information:"), grpDir), 4, 0, 1, 2);
  lblPointCount = new QLabel(grpDir);
  lblPointCount->setObjectName(QStringLiteral("lblPointCount"));
  gd->addWidget(lblPointCount, 5, 0, 1, 2);

  auto *grpImages = new QGroupBox(QStringLiteral("Images:"), this);
  ctgbtnImages = new QTreeWidget(grpImages);
  ctgbtnImages->setObjectName(QStringLiteral("ctgbtnImages"));
  ctgbtnImages->setHeaderHidden(true);
  ctgbtnImages->setRootIsDecorated(true);
  ctgbtnImages->setStyleSheet(QStringLiteral("QTreeWidget { background: rgb(242, 242, 242); }"
                                             "QTreeWidget::item:selected { background: rgb(214, 213, 217); "
                                             "color: black; }"));
  auto tool = [grpImages](const char *aName, const QString &aHint, const QString &aText) {
    auto *b = new QToolButton(grpImages);
    b->setObjectName(QString::fromLatin1(aName));
    b->setToolTip(aHint);
    b->setText(aText);
    b->setAutoRaise(true);
    return b;
  };
  tlbtnAdd = tool("tlbtnAdd", QStringLiteral("Add folder..."), QStringLiteral("+"));
  tlbtnExpand = tool("tlbtnExpand", QStringLiteral("Expand list"), QStringLiteral("▾"));
  tlbtnCollapse = tool("tlbtnCollapse", QStringLiteral("Minimize list"), QStringLiteral("▴"));
  tlbtnImportImageData = tool("tlbtnImportImageData", QStringLiteral("Import data..."), QStringLiteral("⇩"));
  tlbtnDelete = tool("tlbtnDelete", QStringLiteral("Delete list"), QStringLiteral("✕"));
  tlbtnDeleteAll = tool("tlbtnDeleteAll", QStringLiteral("Delete all images"), QStringLiteral("⊘"));
  auto *bar1 = new QHBoxLayout;
  for (QToolButton *b : {tlbtnAdd, tlbtnExpand, tlbtnCollapse, tlbtnImportImageData})
    bar1->addWidget(b);
  bar1->addStretch(1);
  for (QToolButton *b : {tlbtnDelete, tlbtnDeleteAll})
    bar1->addWidget(b);
  auto *gi = new QVBoxLayout(grpImages);
  gi->addLayout(bar1);
  gi->addWidget(ctgbtnImages, 1);

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  LayOutDialog(this, {grpDir, grpImages}, {btnOk});
  // The stretch gives the images box all extra height when the dialog is resized.
  static_cast<QBoxLayout *>(layout())->setStretchFactor(grpImages, 1);

  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnPrjPath, &QPushButton::clicked, this, &TImageManagerForm::btnPrjPathClick);
  connect(ctgbtnImages, &QTreeWidget::currentItemChanged, this,
          &TImageManagerForm::ctgbtnImagesSelectedCategoryChange);
  connect(ctgbtnImages, &QTreeWidget::itemClicked, this, &TImageManagerForm::ctgbtnImagesClicked);
  connect(tlbtnAdd, &QToolButton::clicked, this, &TImageManagerForm::tlbtnAddClick);
  connect(tlbtnExpand, &QToolButton::clicked, this, &TImageManagerForm::tlbtnExpandClick);
  connect(tlbtnCollapse, &QToolButton::clicked, this, &TImageManagerForm::tlbtnCollapseClick);
  connect(tlbtnImportImageData, &QToolButton::clicked, this, &TImageManagerForm::tlbtnImportImageDataClick);
  connect(tlbtnDelete, &QToolButton::clicked, this, &TImageManagerForm::tlbtnDeleteClick);
  connect(tlbtnDeleteAll, &QToolButton::clicked, this, &TImageManagerForm::tlbtnDeleteAllClick);

  // Both callbacks capture this, so the destructor must clear them before the dialog goes away.
  FManager.SetOnChange([this] { ShowProjects(); });
  FManager.SetOnOrientationElementsChange([this] { OrientationElementsChange(); });
  // The fields start from the manager's current folder and catalog, so reopening the dialog shows
  // the state already loaded.
  edtPrjDir->setText(QString::fromStdString(FManager.PrjPath()));
  UpdateAddButtons();
  edtPrjBasePoints->setText(QString::fromStdString(FManager.BasePoints().FileName()));
  ShowPointCount();
  ShowProjects();
}

// Clears the callbacks so the manager cannot call into a destroyed dialog.
TImageManagerForm::~TImageManagerForm() {
  FManager.SetOnOrientationElementsChange(nullptr);
  FManager.SetOnChange(nullptr);
}

// Only the orientation callback is dropped on close; the change callback stays until destruction.
void TImageManagerForm::closeEvent(QCloseEvent *aEvent) {
  FManager.SetOnOrientationElementsChange(nullptr);
  QDialog::closeEvent(aEvent);
}

void TImageManagerForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// True when any of the six exterior orientation values is non-zero; all six at 0 counts as not
// oriented.
bool TImageManagerForm::Oriented(const TPrjImage &aImage) {
  const TOrientationElements &e = aImage.Project().OrientationElements();
  // Each value on its own: a sum could cancel to 0 for an oriented photograph.
  return e.Xs() != 0 || e.Ys() != 0 || e.Zs() != 0 || e.Alpha() != 0 || e.Omega() != 0 || e.Kappa() != 0;
}

void TImageManagerForm::ColourCategory(QTreeWidgetItem *aItem, const TPrjImage &aImage) {
  aItem->setBackground(0, Oriented(aImage) ? kOrientedColour : kNotOrientedColour);
}

void TImageManagerForm::ShowPointCount() {
  lblPointCount->setText(QStringLiteral("Number of base points: ") + QString::number(FManager.BasePoints().Count()));
}

// Rebuilds every category from the manager in index order, so row i is always project i for the
// index lookups below.
void TImageManagerForm::ShowProjects() {
  // Clearing and refilling the tree fires currentItemChanged; the flag keeps those signals from
  // changing the manager's active project.
  FRebuilding = true;
  ctgbtnImages->setUpdatesEnabled(false);
  ctgbtnImages->clear();
  for (int32_t i = 0; i < FManager.ImgCount(); ++i) {
    const TPrjImage &img = FManager.PrjImage(i);
    auto *cat = new QTreeWidgetItem(ctgbtnImages, {QString::fromStdString(img.Project().ProjectName())});
    ColourCategory(cat, img);
    QFont f = cat->font(0);
    f.setBold(true);
    cat->setFont(0, f);
    cat->setSizeHint(0, QSize(156, 32));
    // Child order must match TImageItemButton (image 0, properties 1, orientation 2), because
    // ctgbtnImagesClicked casts the child index to that enum.
    for (const QString &b : {QString::fromStdString(img.Project().ImageName()), QStringLiteral("Project properties"),
                             QStringLiteral("Orientation elements")}) {
      auto *child = new QTreeWidgetItem(cat, {b});
      child->setSizeHint(0, QSize(156, 24));
    }
    cat->setExpanded(true);
  }
  // An active number outside the rows gives a null item, so nothing is selected.
  if (QTreeWidgetItem *active = ctgbtnImages->topLevelItem(FManager.ActiveNumber()))
    ctgbtnImages->setCurrentItem(active);
  ctgbtnImages->setUpdatesEnabled(true);
  FRebuilding = false;
}

// Recolours only the active project's row; it relies on ActiveNumber matching the row order
// ShowProjects built.
void TImageManagerForm::OrientationElementsChange() {
  const TPrjImage *active = FManager.ActiveProject();
  QTreeWidgetItem *item = ctgbtnImages->topLevelItem(FManager.ActiveNumber());
  if (active && item)
    ColourCategory(item, *active);
}

void TImageManagerForm::ctgbtnImagesSelectedCategoryChange() {
  if (FRebuilding)
    return;
  QTreeWidgetItem *item = ctgbtnImages->currentItem();
  if (!item)
    return;
  // Selecting a child makes its parent's project active, so any row of a category selects that
  // project.
  QTreeWidgetItem *cat = item->parent() ? item->parent() : item;
  FManager.SetActiveNumber(ctgbtnImages->indexOfTopLevelItem(cat));
}

void TImageManagerForm::ctgbtnImagesClicked(QTreeWidgetItem *aItem) {
  // Top-level rows have no parent; clicking a category only selects it and runs no command.
  if (!aItem || !aItem->parent())
    return;
  const int project = ctgbtnImages->indexOfTopLevelItem(aItem->parent());
  const int button = aItem->parent()->indexOfChild(aItem);
  ItemClick(project, static_cast<TImageItemButton>(button));
}

// ---------------------------------------------------------------- folder

void TImageManagerForm::btnPrjPathClick() {
  QString start;
  // The saved projects path is used as the start folder only while it still exists; otherwise the
  // dialog opens with no start folder.
  if (FInterface.Settings() && QFileInfo(QString::fromStdString(FInterface.Settings()->PathProjects())).isDir())
    start = QString::fromStdString(FInterface.Settings()->PathProjects());
  QFileDialog dialog(this, QStringLiteral("Select project catalog"), start);
  dialog.setObjectName(QStringLiteral("SelectFolder"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    ChooseProjectDir(dialog.selectedFiles().first());
}

// The catalog path is the shown folder text with kCommonBasePointsFile appended; whether it
// existed is checked before the question.
void TImageManagerForm::ChooseProjectDir(const QString &aDir, bool aAskSync) {
  QString common;
  bool existed = false;
  {
    // The wait cursor ends with this block, so the sync question below shows the normal cursor.
    TWaitCursor wait;
    OpenProjectDir(aDir);
    common = edtPrjDir->text() + QString::fromLatin1(kCommonBasePointsFile);
    existed = QFileInfo(common).isFile();
    LoadBasePoints(common);
  }
  if (!existed && aAskSync &&
      ShowDlg(QStringLiteral("Common base points catalog is not found!\r") + common +
                  QStringLiteral("\rSynchronize base points?"),
              dkConfirmation, kYesNo) == mrYes)
    SyncBasePoints();
  // Loaded again so a catalog written by the sync is read and counted; without a sync it reads the
  // same file again.
  LoadBasePoints(common);
}

// The field shows the manager's path after OpenDir, not aDir itself. An empty result is not saved
// to the settings.
void TImageManagerForm::OpenProjectDir(const QString &aDir) {
  FManager.OpenDir(aDir.toStdString());
  edtPrjDir->setText(QString::fromStdString(FManager.PrjPath()));
  UpdateAddButtons();
  if (FInterface.Settings() && !edtPrjDir->text().isEmpty())
    FInterface.Settings()->SetPathProjects(edtPrjDir->text().toStdString());
}

void TImageManagerForm::LoadBasePoints(const QString &aFileName) {
  edtPrjBasePoints->setText(aFileName);
  TBasePoints &bp = FManager.BasePoints();
  bp.SetFileName(aFileName.toStdString());
  // A folder without its catalog yet starts from an empty one rather than
  // a read error.
  if (!aFileName.isEmpty() && QFileInfo(aFileName).isFile())
    bp.ReadPoints();
  else
    bp.Clear();
  ShowPointCount();
}

// The progress window closes at the end of this block, before the summary message.
void TImageManagerForm::SyncBasePoints() {
  {
    TFixedProgress progress(this, QStringLiteral("Synchronization of points..."));
    FManager.SyncBasePoints();
  }
  // The summary shows only after a sync with no error that dropped at least one measurement.
  if (FManager.ErrorCode() == 0 && FManager.DroppedDefines() > 0)
    ShowDlg(QStringLiteral("Measurements removed (no base point in their project, or a second measurement of "
                           "one point): ") +
                QString::number(FManager.DroppedDefines()),
            dkInformation, kOk);
}

bool TImageManagerForm::ProjectDirReady() const {
  return !edtPrjDir->text().isEmpty() && QFileInfo(edtPrjDir->text()).isDir();
}

void TImageManagerForm::UpdateAddButtons() {
  // Projects are added to the chosen folder: none can be before one is chosen.
  for (QToolButton *b : {tlbtnAdd, tlbtnImportImageData})
    b->setEnabled(ProjectDirReady());
}

// Also disables the add buttons again, so a folder that was removed since it was chosen cannot be
// used.
bool TImageManagerForm::CheckProjectDir() {
  if (!ProjectDirReady()) {
    // The folder was chosen but is gone since.
    ShowDlg(QStringLiteral("Project catalog is not found!") +
                (edtPrjDir->text().isEmpty() ? QString() : QStringLiteral("\r") + edtPrjDir->text()),
            dkError, kOk);
    UpdateAddButtons();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- adding

void TImageManagerForm::tlbtnAddClick() {
  if (!CheckProjectDir())
    return;
  TCreatePrjImageForm form(FInterface.Settings() ? FInterface.Settings()->PathCameras() : std::string(), this);
  // Cancel, or accepting without a camera chosen, adds nothing.
  if (form.exec() != QDialog::Accepted || !form.Camera())
    return;
  AddProject(form.edtImage->text().toStdString(), form.edtPrjName->text().toStdString(),
             form.cmbxWriteFormat->currentIndex(), *form.Camera(), form.udbtnRotateAngle->value());
}

void TImageManagerForm::AddProject(const std::string &aImageFile, const std::string &aProjectName,
                                   int aWriteFormat, const TKvCamera &aCamera, int aRotateAngle) {
  TFixedProgress progress(this, QStringLiteral("Adding image..."));
  FManager.SetPrjPath(edtPrjDir->text().toStdString());
  // The format index is clamped into the enum's range: index 5 becomes 2 and -1 becomes 0.
  FManager.AddPrjImage(static_cast<TImageWriteFormat>(std::clamp(aWriteFormat, 0, 2)), aProjectName, aImageFile,
                       aCamera, aRotateAngle, TCoordinateSystemOrientation::csoRight);
}

void TImageManagerForm::tlbtnImportImageDataClick() {
  if (!CheckProjectDir())
    return;
  TImportImageDataForm form(this);
  if (form.exec() != QDialog::Accepted)
    return;
  ImportPackage(form);
}

// Each image is checked on its own, so one failure does not stop the rest. Example: with three
// images and no camera for the second, made is 2, failed is 1, and "Images not imported: 1" is
// shown.
int TImageManagerForm::ImportPackage(const TImportImageDataForm &aForm) {
  int made = 0, failed = 0;
  {
    TFixedProgress progress(this, QString());
    const TImageDataPackage &pk = aForm.Package();
    for (int32_t i = 0; i < static_cast<int32_t>(pk.Images().size()); ++i) {
      // Taken by value for this image, so its name and stem stay fixed while the manager changes.
      const std::filesystem::path file = pk.Images()[static_cast<size_t>(i)];
      progress.Step(QStringLiteral("Adding image ") + QString::fromStdString(file.filename().string()) +
                    QStringLiteral("..."));
      const TKvCamera *cam = aForm.GetCamera(i);
      if (!cam) {
        ++failed;
        continue;
      }
      // AddPrjImage reports no result, so an unchanged image count is taken as failure.
      const int32_t before = FManager.ImgCount();
      // The path is set again before each add, so every image goes into the shown folder.
      FManager.SetPrjPath(edtPrjDir->text().toStdString());
      // Imported projects are always written as JPG with no rotation; the project name is the file
      // name without its extension.
      FManager.AddPrjImage(TImageWriteFormat::iwfJPG, file.stem().string(), file.string(), *cam, 0,
                           TCoordinateSystemOrientation::csoRight);
      if (FManager.ImgCount() == before) {
        ++failed;
        continue;
      }
      ++made;
      const REVO e = aForm.GetEVO(i);
      // Images without orientation data stay unoriented and keep the red colour.
      if (!e.Oriented())
        continue;
      // The new project is taken as the last one, which holds when a successful add appends.
      TKvProject &p = FManager.PrjImage(FManager.ImgCount() - 1).Project();
      // The project's info is opened before its elements are set and written.
      p.OpenProjectInfoOnly();
      p.OrientationElements().SetElements(e.Xs, e.Ys, e.Zs, e.a, e.w, e.k, cam->Focus(), cam->Xo(), cam->Yo());
      // The project's own elements file agrees with what the colouring reads.
      p.OrientationElements().WriteElements();
    }
  }
  // Runs after the progress window has closed, so the tree and any error message appear without
  // it.
  ShowProjects();
  if (failed > 0)
    ShowDlg(QStringLiteral("Images not imported: ") + QString::number(failed), dkError, kOk);
  return made;
}

// ---------------------------------------------------------------- list

void TImageManagerForm::tlbtnExpandClick() { ctgbtnImages->expandAll(); }

void TImageManagerForm::tlbtnCollapseClick() { ctgbtnImages->collapseAll(); }

void TImageManagerForm::tlbtnDeleteClick() {
  const TPrjImage *active = FManager.ActiveProject();
  if (!active)
    return;
  const QString name = QString::fromStdString(active->Project().ProjectName());
  if (ShowDlg(QStringLiteral("Delete project ") + name +
                  QStringLiteral("?\r\rAttention! Project catalog will be deleted!\r\rContinue?"),
              dkConfirmation, kYesNo) != mrYes)
    return;
  if (!DeleteActiveProject())
    ShowDlg(QStringLiteral("Project catalog is not deleted!"), dkError, kOk);
}

// Returns false when there is no active project or the folder was not deleted. The folder is read
// again in both cases.
bool TImageManagerForm::DeleteActiveProject() {
  const TPrjImage *active = FManager.ActiveProject();
  if (!active)
    return false;
  // The catalog name is taken before the folder is read again, so that same catalog is loaded
  // afterwards.
  const QString common = QString::fromStdString(FManager.BasePoints().FileName());
  const std::string folder = active->Project().ProjectPath();
  const bool deleted = DeleteProjectFolder(FManager.PrjPath(), folder);
  FManager.OpenDir(FManager.PrjPath());
  LoadBasePoints(common);
  return deleted;
}

void TImageManagerForm::tlbtnDeleteAllClick() {
  if (ShowDlg(QStringLiteral("Delete all projects?"), dkConfirmation, kYesNo) != mrYes)
    return;
  DeleteAllProjects();
}

// Opening an empty folder and an empty catalog empties the manager's list and clears the points;
// no project folder is deleted.
void TImageManagerForm::DeleteAllProjects() {
  OpenProjectDir(QString());
  LoadBasePoints(QString());
  // Both fields are emptied here whatever path the manager reported.
  edtPrjDir->clear();
  edtPrjBasePoints->clear();
  ShowPointCount();
}

// ---------------------------------------------------------------- items

void TImageManagerForm::ItemClick(int aProject, TImageItemButton aButton) {
  // Exceptions from the three dialogs are swallowed so they never leave the click slot.
  try {
    // An out-of-range index is ignored before it is made active.
    if (aProject < 0 || aProject >= FManager.ImgCount())
      return;
    // The clicked project becomes active before its dialog opens, so the orientation callback
    // recolours that row.
    FManager.SetActiveNumber(aProject);
    TPrjImage &img = FManager.PrjImage(aProject);
    switch (aButton) {
    case TImageItemButton::iibImage:
      ShowPicture(img);
      break;
    case TImageItemButton::iibProperties:
      ShowProperties(img);
      break;
    case TImageItemButton::iibOrientation:
      ShowOrientation(img);
      break;
    }
  } catch (...) {
  }
}

void TImageManagerForm::ShowPicture(TPrjImage &aImage) {
  // A preview that cannot be read opens no window and shows no message.
  const QImage picture = ReadPreviewPicture(aImage.Project().PreviewFileName());
  if (picture.isNull())
    return;
  TPreviewImageFrom preview(this);
  preview.setWindowTitle(QString::fromStdString(aImage.Project().ImageName()));
  preview.SetImage(picture);
  const QPoint c = QCursor::pos();
  // The preview is centred on the mouse pointer.
  preview.move(c.x() - preview.width() / 2, c.y() - preview.height() / 2);
  preview.exec();
}

void TImageManagerForm::ShowProperties(TPrjImage &aImage) {
  TKvProject &p = aImage.Project();
  TProjectPropertiesForm form(p, FInterface.Settings() ? FInterface.Settings()->PathCameras() : std::string(),
                              this);
  if (form.exec() != QDialog::Accepted)
    return;
  TWaitCursor wait;
  p.SetProjectName(form.edtName->text().toStdString());
  std::vector<std::string> lines;
  for (const QString &l : form.memDescription->toPlainText().split('\n'))
    lines.push_back(l.toStdString());
  // An empty memo splits into one empty line; clearing it writes an empty description instead of
  // one blank line.
  if (lines.size() == 1 && lines[0].empty())
    lines.clear();
  p.Description() = lines;
  if (!kv::WriteAnsiLines(p.InfoFileName(), lines))
    ShowDlg(QStringLiteral("The description is not written!"), dkError, kOk);
  p.CameraInfo().SetCameraModel(form.edtCameraModel->text().toStdString());
  p.CameraInfo().SetCameraFocus(form.edtCameraFocus->text().toStdString());
  p.CameraInfo().WriteInfo();
  const auto format = static_cast<TImageWriteFormat>(std::clamp(form.cmbxWriteFormat->currentIndex(), 0, 2));
  // The header is written only when the format really changed.
  if (format != p.WriteFormat()) {
    p.SetWriteFormat(format);
    p.WriteHeader();
  }
  // Rebuilt so a new project name shows in its category.
  ShowProjects();
}

void TImageManagerForm::ShowOrientation(TPrjImage &aImage) {
  TKvProject &p = aImage.Project();
  // The project's points and measurements are loaded for the orientation dialogs.
  p.BasePoints().ReadPoints();
  p.DefinePoints().ReadDefines();
  ExecOrientationDialogs(FInterface.CalculatorByPointsBatch(), FInterface.CalculatorPreValues(),
                         FInterface.BasePoints(), p, this);
  // After the dialogs the project's base points are dropped from memory and its measurements are
  // read again.
  p.BasePoints().Clear();
  p.DefinePoints().ReadDefines();
}
