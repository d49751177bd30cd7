#pragma once
// Shows the camera catalogue as a tree of its folders and returns the chosen
// camera's name. Run: TSelectCameraForm f; f.SetCameraCatalog(&keeper);
// if (f.exec() == QDialog::Accepted) name = f.Camera();
#include <QDialog>
#include <QIcon>
#include <string>

class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKvCameraKeeper;

class TSelectCameraForm : public QDialog {
  Q_OBJECT
public:
  explicit TSelectCameraForm(QWidget *aParent = nullptr);

  TKvCameraKeeper *CameraCatalog() const { return FCameraCatalog; }
  // Not owned; rebuilds the tree.
  void SetCameraCatalog(TKvCameraKeeper *aValue);
  // The selected camera's name; empty for a folder or no selection.
  std::string Camera() const;

  QGroupBox *grpbxCameraCatalog = nullptr;
  QTreeWidget *trvCameraCatalog = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void FillCatalogTree();
  void trvCameraCatalogExpanded(QTreeWidgetItem *aNode);
  void trvCameraCatalogCollapsed(QTreeWidgetItem *aNode);
  void trvCameraCatalogDblClick();

  TKvCameraKeeper *FCameraCatalog = nullptr;
  // The image list: closed folder, open folder, camera.
  QIcon FImages[3];
};
