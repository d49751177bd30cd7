/*
 * Builds a dialog that lists the cameras of a catalogue as a tree under one root node. Folders
 * come from each camera file's path, taken relative to the catalogue path. Camera nodes store the
 * camera name under kCameraRole and folder nodes store nothing. Camera, the icon handlers and the
 * tree builder all use this to tell the two apart. Setting the catalogue rebuilds the tree. OK
 * always accepts, but a double click accepts only on a camera.
 */
#include "photo/ui/SelectCameraFrm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "photo/KvCamera.h"

namespace {
// Indexes into FImages.
constexpr int kImageClosed = 0, kImageOpen = 1, kImageCamera = 2;
// Camera nodes carry the camera's name; folder nodes carry none.
constexpr int kCameraRole = Qt::UserRole + 1;
} // namespace

TSelectCameraForm::TSelectCameraForm(QWidget *aParent) : QDialog(aParent) {
  FImages[kImageClosed] = style()->standardIcon(QStyle::SP_DirClosedIcon);
  FImages[kImageOpen] = style()->standardIcon(QStyle::SP_DirOpenIcon);
  FImages[kImageCamera] = style()->standardIcon(QStyle::SP_FileIcon);

  setWindowTitle(QStringLiteral("Выбор камеры"));
  setFixedSize(345 + 8, 337 + 8);
  grpbxCameraCatalog = new QGroupBox(QStringLiteral("Каталог камер:"), this);
  trvCameraCatalog = new QTreeWidget(grpbxCameraCatalog);
  trvCameraCatalog->setHeaderHidden(true);
  trvCameraCatalog->setIndentation(19);
  // Names cannot be edited in place, so a double click only toggles expansion or accepts.
  trvCameraCatalog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto *gl = new QVBoxLayout(grpbxCameraCatalog);
  gl->addWidget(trvCameraCatalog);
  btnOk = new QPushButton(QStringLiteral("Принять"), this);
  btnOk->setFixedSize(89, 25);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  btnCancel->setFixedSize(89, 25);
  auto *bl = new QHBoxLayout;
  bl->addWidget(btnOk);
  bl->addStretch();
  bl->addWidget(btnCancel);
  auto *l = new QVBoxLayout(this);
  l->setContentsMargins(4, 4, 4, 4);
  l->addWidget(grpbxCameraCatalog, 1);
  l->addLayout(bl);

  // OK accepts even with a folder selected; Camera then returns an empty string.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(trvCameraCatalog, &QTreeWidget::itemExpanded, this, &TSelectCameraForm::trvCameraCatalogExpanded);
  connect(trvCameraCatalog, &QTreeWidget::itemCollapsed, this, &TSelectCameraForm::trvCameraCatalogCollapsed);
  connect(trvCameraCatalog, &QTreeWidget::itemDoubleClicked, this, &TSelectCameraForm::trvCameraCatalogDblClick);
}

void TSelectCameraForm::SetCameraCatalog(TKvCameraKeeper *aValue) {
  FCameraCatalog = aValue;
  FillCatalogTree();
}

std::string TSelectCameraForm::Camera() const {
  const QTreeWidgetItem *node = trvCameraCatalog->currentItem();
  // The current item counts only while it is selected. A folder yields an empty string, because
  // its missing role data converts to an empty string.
  if (!node || !node->isSelected())
    return {};
  return node->data(0, kCameraRole).toString().toStdString();
}

void TSelectCameraForm::FillCatalogTree() {
  trvCameraCatalog->clear();
  auto *root = new QTreeWidgetItem(trvCameraCatalog, QStringList(QStringLiteral("Основной каталог")));
  root->setIcon(0, FImages[kImageClosed]);
  if (FCameraCatalog) {
    std::string prefix = FCameraCatalog->Path();
    // The prefix gets a trailing slash so that stripping it leaves no leading separator. Catalogue
    // path /cams and file /cams/a/b/x give a/b/x, which makes folders a and b and the camera node
    // x.
    if (!prefix.empty() && prefix.back() != '/')
      prefix += '/';
    for (int32_t i = 0; i < FCameraCatalog->Count(); ++i) {
      const TKvCamera *camera = FCameraCatalog->GetCamera(i);
      if (!camera)
        continue;
      std::string rel = camera->FileName();
      // Files outside the catalogue path keep their full path, so their folders start from its
      // first component.
      if (rel.compare(0, prefix.size(), prefix) == 0)
        rel.erase(0, prefix.size());
      QTreeWidgetItem *parent = root;
      for (size_t slash; (slash = rel.find('/')) != std::string::npos;) {
        const QString folder = QString::fromStdString(rel.substr(0, slash));
        rel.erase(0, slash + 1);
        // Empty segments, from doubled or leading slashes, add no level.
        if (folder.isEmpty())
          continue;
        // The folder is looked for among the current folder's own children,
        // so equal names in different folders stay apart.
        QTreeWidgetItem *found = nullptr;
        for (int c = 0; c < parent->childCount() && !found; ++c) {
          QTreeWidgetItem *child = parent->child(c);
          // Only folder nodes match, so a camera node that happens to share the folder's name is
          // never reused as a parent.
          if (child->text(0) == folder && child->data(0, kCameraRole).isNull())
            found = child;
        }
        if (!found) {
          found = new QTreeWidgetItem(parent, QStringList(folder));
          found->setIcon(0, FImages[kImageClosed]);
        }
        parent = found;
      }
      // Whatever is left after the last slash becomes the node text. The camera's name is stored
      // separately for Camera.
      auto *node = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(rel)));
      node->setIcon(0, FImages[kImageCamera]);
      node->setData(0, kCameraRole, QString::fromStdString(camera->CameraName()));
    }
  }
  // Only the root opens; nested folders start collapsed with the closed icon.
  root->setExpanded(true);
}

void TSelectCameraForm::trvCameraCatalogExpanded(QTreeWidgetItem *aNode) {
  // Camera nodes keep their own icon.
  if (aNode->data(0, kCameraRole).isNull())
    aNode->setIcon(0, FImages[kImageOpen]);
}

void TSelectCameraForm::trvCameraCatalogCollapsed(QTreeWidgetItem *aNode) {
  if (aNode->data(0, kCameraRole).isNull())
    aNode->setIcon(0, FImages[kImageClosed]);
}

void TSelectCameraForm::trvCameraCatalogDblClick() {
  // Double clicking a folder leaves the dialog open.
  if (!Camera().empty())
    accept();
}
