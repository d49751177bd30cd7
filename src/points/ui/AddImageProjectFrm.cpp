/*
 * Builds the image-project chooser: a folder tree backed by a file-system model that lists only
 * directories and drives, and a multi-selection list filled with the sorted names of the chosen
 * folder's subfolders. Choosing a folder by click, right click or SetFolder stores it in FFolder
 * and refills the list. SelectedProjects then joins FFolder with each selected name. FFolder must
 * match the listed folder, so every path that refills the list sets FFolder first.
 */
#include "points/ui/AddImageProjectFrm.h"

#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

TAddImageProjectForm::TAddImageProjectForm(const fs::path &aStart, QWidget *aParent) : QDialog(aParent) {
  setWindowTitle(QStringLiteral("Image Adding"));
  resize(640, 420);

  FModel = new QFileSystemModel(this);
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  // Folders are listed once; a refresh while the user picks would move rows.
  FModel->setOption(QFileSystemModel::DontWatchForChanges, true);
  FModel->setRootPath(QStringLiteral("/"));

  FtvFolders = new QTreeView(this);
  FtvFolders->setObjectName(QStringLiteral("tvFolders"));
  FtvFolders->setModel(FModel);
  // Every column after the first is hidden, leaving only the name column.
  for (int c = 1; c < FModel->columnCount(); ++c)
    FtvFolders->hideColumn(c);
  FtvFolders->setHeaderHidden(true);
  FtvFolders->setSelectionMode(QAbstractItemView::SingleSelection);
  // A right click chooses the folder under the pointer as a left click does.
  FtvFolders->setContextMenuPolicy(Qt::CustomContextMenu);
  // indexAt gives an invalid index over empty space, so a right click there leaves the current
  // folder unchanged.
  connect(FtvFolders, &QWidget::customContextMenuRequested, this, [this](const QPoint &aAt) {
    const QModelIndex i = FtvFolders->indexAt(aAt);
    if (i.isValid())
      FtvFolders->setCurrentIndex(i);
  });
  // This also fires when SetFolder calls setCurrentIndex. The list is then filled here, and
  // SetFolder skips a second fill when the model's path equals aFolder.
  connect(FtvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex &aCurrent) {
            if (!aCurrent.isValid())
              return;
            FFolder = fs::path(FModel->filePath(aCurrent).toStdString());
            FillProjects();
          });

  FlstProjects = new QListWidget(this);
  FlstProjects->setObjectName(QStringLiteral("lstProjects"));
  FlstProjects->setSelectionMode(QAbstractItemView::ExtendedSelection);

  auto *left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Select Folder:"), this));
  left->addWidget(FtvFolders, 1);
  auto *right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Select Projects:"), this));
  right->addWidget(FlstProjects, 1);
  auto *lists = new QHBoxLayout;
  lists->addLayout(left, 1);
  lists->addLayout(right, 1);

  FbtnAdd = new QPushButton(QStringLiteral("Add"), this);
  FbtnAdd->setDefault(true);
  FbtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FbtnAdd);
  buttons->addWidget(FbtnCancel);
  auto *v = new QVBoxLayout(this);
  v->addLayout(lists, 1);
  v->addLayout(buttons);

  connect(FbtnAdd, &QPushButton::clicked, this, &QDialog::accept);
  connect(FbtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The error_code overload keeps is_directory from throwing on a missing or unreadable path. In
  // that case no folder is chosen and the list stays empty.
  std::error_code ec;
  if (!aStart.empty() && fs::is_directory(aStart, ec))
    SetFolder(aStart);
}

void TAddImageProjectForm::SetFolder(const fs::path &aFolder) {
  // An invalid index leaves the tree's current item as it was; only the list follows aFolder.
  const QModelIndex i = FModel->index(QString::fromStdString(aFolder.string()));
  if (i.isValid()) {
    FtvFolders->setCurrentIndex(i);
    FtvFolders->scrollTo(i);
  }
  // The model may not have loaded the folder yet: list it all the same.
  if (FFolder != aFolder) {
    FFolder = aFolder;
    FillProjects();
  }
}

void TAddImageProjectForm::FillProjects() {
  FlstProjects->clear();
  std::vector<std::string> names;
  std::error_code ec;
  // Any error, whether from opening FFolder or from stepping to the next entry, ends the loop with
  // the names gathered so far, and no exception escapes.
  for (fs::directory_iterator it(FFolder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // A separate error code means one unreadable entry is only left out instead of ending the
    // loop.
    if (it->is_directory(e2))
      names.push_back(it->path().filename().string());
  }
  // The names are sorted by their bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  for (const std::string &n : names)
    FlstProjects->addItem(QString::fromStdString(n));
}

// Walking the rows keeps the list's sorted order, and an empty selection gives an empty vector.
std::vector<fs::path> TAddImageProjectForm::SelectedProjects() const {
  std::vector<fs::path> out;
  for (int r = 0; r < FlstProjects->count(); ++r)
    if (FlstProjects->item(r)->isSelected())
      out.push_back(FFolder / FlstProjects->item(r)->text().toStdString());
  return out;
}
