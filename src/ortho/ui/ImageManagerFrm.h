#pragma once
// "Control of images": the projects folder of the orthophoto module's image
// projects with its common base-point catalog, one category per project
// (green when the photograph is oriented, red otherwise) with its picture,
// properties and orientation, and the commands that add a project, import
// an image-data package and delete projects.
//
// The button handlers ask the user (folder, file, question) and then call
// the public methods below, which do the work.
#include <QDialog>
#include <QImage>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TImportImageDataForm;
class TKvCamera;
class TQsOrthoInterface;
class TQsPrjImageManager;
class TPrjImage;

// The buttons of a project's category, in their order.
enum class TImageItemButton : int { iibImage = 0, iibProperties = 1, iibOrientation = 2 };

class TImageManagerForm : public QDialog {
  Q_OBJECT
public:
  // The facade must outlive the dialog.
  explicit TImageManagerForm(TQsOrthoInterface &aInterface, QWidget *aParent = nullptr);
  ~TImageManagerForm() override;

  // Opens a projects folder with its common catalog; with aAskSync the user
  // is asked to synchronise when the folder has no common catalog yet.
  void ChooseProjectDir(const QString &aDir, bool aAskSync = true);
  void OpenProjectDir(const QString &aDir);
  void LoadBasePoints(const QString &aFileName);
  // Synchronises the base points under a progress window.
  void SyncBasePoints();
  // Creates a project from one photograph in the shown folder.
  void AddProject(const std::string &aImageFile, const std::string &aProjectName, int aWriteFormat,
                  const TKvCamera &aCamera, int aRotateAngle);
  // Creates a project for every photograph of an accepted import dialog and
  // gives each oriented one its orientation. Returns the projects made.
  int ImportPackage(const TImportImageDataForm &aForm);
  // Deletes the active project's folder and reads the projects folder again.
  // False when the folder was refused or could not be removed.
  bool DeleteActiveProject();
  // Empties the list and the common catalog; the folders stay on disk.
  void DeleteAllProjects();
  // The work of a category's button: aProject becomes active, then the
  // picture, the properties or the orientation dialog.
  void ItemClick(int aProject, TImageItemButton aButton);

  // Whether a project counts as oriented (any orientation value not 0).
  static bool Oriented(const TPrjImage &aImage);

  QLineEdit *edtPrjDir = nullptr;
  QPushButton *btnPrjPath = nullptr;
  QLineEdit *edtPrjBasePoints = nullptr;
  QLabel *lblPointCount = nullptr;
  QTreeWidget *ctgbtnImages = nullptr;
  QToolButton *tlbtnAdd = nullptr;
  QToolButton *tlbtnExpand = nullptr;
  QToolButton *tlbtnCollapse = nullptr;
  QToolButton *tlbtnImportImageData = nullptr;
  QToolButton *tlbtnDelete = nullptr;
  QToolButton *tlbtnDeleteAll = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
  void closeEvent(QCloseEvent *aEvent) override;

private:
  void btnPrjPathClick();
  void ctgbtnImagesSelectedCategoryChange();
  void ctgbtnImagesClicked(QTreeWidgetItem *aItem);
  void tlbtnAddClick();
  void tlbtnExpandClick();
  void tlbtnCollapseClick();
  void tlbtnImportImageDataClick();
  void tlbtnDeleteClick();
  void tlbtnDeleteAllClick();
  void OrientationElementsChange();
  void ShowProjects();
  void ShowPointCount();
  void ColourCategory(QTreeWidgetItem *aItem, const TPrjImage &aImage);
  // Whether the shown projects folder exists; says so when it does not.
  bool CheckProjectDir();
  // A projects folder is shown and exists.
  bool ProjectDirReady() const;
  // "Add folder..." and "Import data..." work only in such a folder.
  void UpdateAddButtons();
  void ShowPicture(TPrjImage &aImage);
  void ShowProperties(TPrjImage &aImage);
  void ShowOrientation(TPrjImage &aImage);

  TQsOrthoInterface &FInterface;
  TQsPrjImageManager &FManager;
  bool FRebuilding = false;
};

// A picture file read with the image parser, as a 24-bit image; a null image
// when it cannot be read.
QImage ReadPreviewPicture(const std::string &aFileName);
