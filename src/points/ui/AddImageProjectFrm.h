#pragma once
// The image-project chooser of the scan colouring dialog: a folder tree and,
// beside it, the subfolders of the folder chosen there, several of which can
// be picked at once as image projects.
#include <QDialog>

#include <filesystem>
#include <vector>

class QFileSystemModel;
class QListWidget;
class QPushButton;
class QTreeView;

class TAddImageProjectForm : public QDialog {
  Q_OBJECT
public:
  // aStart is shown and chosen when it is an existing folder; the tree shows
  // the whole file system from the root.
  explicit TAddImageProjectForm(const std::filesystem::path &aStart, QWidget *aParent = nullptr);

  // The folder chosen in the tree.
  std::filesystem::path Folder() const { return FFolder; }
  // Chooses aFolder in the tree and lists its subfolders.
  void SetFolder(const std::filesystem::path &aFolder);
  // The picked subfolders, in the list's order.
  std::vector<std::filesystem::path> SelectedProjects() const;

  QTreeView *FolderTree() const { return FtvFolders; }
  QListWidget *ProjectList() const { return FlstProjects; }
  QPushButton *AddButton() const { return FbtnAdd; }
  QPushButton *CancelButton() const { return FbtnCancel; }

private:
  void FillProjects();

  std::filesystem::path FFolder;
  QFileSystemModel *FModel = nullptr;
  QTreeView *FtvFolders = nullptr;
  QListWidget *FlstProjects = nullptr;
  QPushButton *FbtnAdd = nullptr;
  QPushButton *FbtnCancel = nullptr;
};
