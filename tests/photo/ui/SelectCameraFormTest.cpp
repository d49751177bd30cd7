/*
 * Builds a throwaway camera catalogue on disk and checks the camera selection dialog against it.
 * Catalog writes three camera files: one at the top, and two under folders both named x, one
 * beneath a and one beneath b. The keeper then reads that directory and is handed to the dialog,
 * which builds its tree from it. Child finds nodes by their text, so the tests can walk a path
 * down the tree. The tests cover the tree's shape and texts, the folder icons, what Camera()
 * returns for each selection, and how Ok, Cancel and double clicks end a modal run.
 */
#include "photo/ui/SelectCameraFrm.h"

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "photo/KvCamera.h"
#include "support/TestSupport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using cvxtest::TempDir;

// Parent folders are made first so nested paths can be written. An ASSERT here returns only from
// this helper, not from the test.
void WriteCameraFile(const std::filesystem::path &aFile, const std::string &aName) {
  std::filesystem::create_directories(aFile.parent_path());
  TKvCamera c;
  c.SetCameraName(aName);
  c.SetImageWidth(4000);
  c.SetImageHeight(3000);
  c.SetFocus(3500);
  c.SetFileName(aFile.string());
  c.WriteCamera();
  ASSERT_EQ(c.ErrorCode(), 0) << aFile;
}

// A null node or a missing child gives nullptr, so chained calls pass a missing level on as
// nullptr instead of crashing.
QTreeWidgetItem *Child(QTreeWidgetItem *aNode, const QString &aText) {
  for (int i = 0; aNode && i < aNode->childCount(); ++i)
    if (aNode->child(i)->text(0) == aText)
      return aNode->child(i);
  return nullptr;
}

// A catalogue with cameras at the top and in folders of equal names under
// different parents.
struct Catalog {
  TempDir Dir;
  TKvCameraKeeper Keeper;
  Catalog() {
    WriteCameraFile(Dir / "Top.cmr", "Top");
    WriteCameraFile(Dir / "a/x/First.cmr", "First");
    WriteCameraFile(Dir / "b/x/Second.cmr", "Second");
    // The path has to be set before reading, so the keeper scans this temporary tree.
    Keeper.SetPath(Dir.Path().string());
    Keeper.ReadCatalog();
  }
};

} // namespace

TEST(SelectCameraForm, TreeFollowsTheCatalogueFolders) {
  cvxtest::UiApp();
  Catalog cat;
  ASSERT_EQ(cat.Keeper.Count(), 3);
  TSelectCameraForm f;
  f.SetCameraCatalog(&cat.Keeper);
  ASSERT_EQ(f.trvCameraCatalog->topLevelItemCount(), 1);
  QTreeWidgetItem *root = f.trvCameraCatalog->topLevelItem(0);
  // The dialog's own texts.
  EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Выбор камеры"));
  EXPECT_EQ(f.grpbxCameraCatalog->title(), QString::fromUtf8("Каталог камер:"));
  EXPECT_EQ(f.btnOk->text(), QString::fromUtf8("Принять"));
  EXPECT_EQ(f.btnCancel->text(), QString::fromUtf8("Отмена"));
  EXPECT_EQ(root->text(0), QString::fromUtf8("Основной каталог"));
  EXPECT_TRUE(root->isExpanded());
  // The three children are folders a and b and the file Top.cmr.
  EXPECT_EQ(root->childCount(), 3);
  QTreeWidgetItem *first = Child(Child(Child(root, "a"), "x"), "First.cmr");
  // The second "x" belongs to "b", not to the first "x" met in the tree.
  QTreeWidgetItem *second = Child(Child(Child(root, "b"), "x"), "Second.cmr");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(Child(Child(root, "a"), "x")->childCount(), 1);
  ASSERT_TRUE(Child(root, "Top.cmr"));

  // Nothing selected, a folder, a camera.
  EXPECT_EQ(f.Camera(), "");
  // A folder is not a camera, so the name stays empty.
  f.trvCameraCatalog->setCurrentItem(Child(root, "b"));
  EXPECT_EQ(f.Camera(), "");
  f.trvCameraCatalog->setCurrentItem(second);
  EXPECT_EQ(f.Camera(), "Second");

  // Expanding a folder shows it open, collapsing closed.
  QTreeWidgetItem *b = Child(root, "b");
  // The cache key tells icons apart, showing whether the open or closed image is set.
  const qint64 closed = b->icon(0).cacheKey();
  b->setExpanded(true);
  EXPECT_NE(b->icon(0).cacheKey(), closed);
  b->setExpanded(false);
  EXPECT_EQ(b->icon(0).cacheKey(), closed);
  Child(b, "x")->setExpanded(true);
  b->setExpanded(true);
  f.show();
  cvxtest::SaveScreenshot(&f, "select_camera_dialog.png");
}

TEST(SelectCameraForm, OkCancelAndDoubleClick) {
  cvxtest::UiApp();
  Catalog cat;
  struct Case {
    const char *What;
    std::function<void(TSelectCameraForm &)> Act;
    int Result;
  };
  const Case cases[] = {
      {"ok", [](TSelectCameraForm &f) { cvxtest::ClickThroughWindow(f.btnOk); }, QDialog::Accepted},
      {"cancel", [](TSelectCameraForm &f) { cvxtest::ClickThroughWindow(f.btnCancel); }, QDialog::Rejected},
      {"double click on a camera",
       [](TSelectCameraForm &f) {
         // Emitting the signal stands in for a real double click on the current item, Top.cmr.
         emit f.trvCameraCatalog->itemDoubleClicked(f.trvCameraCatalog->currentItem(), 0);
       },
       QDialog::Accepted},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    TSelectCameraForm f;
    f.SetCameraCatalog(&cat.Keeper);
    f.trvCameraCatalog->setCurrentItem(Child(f.trvCameraCatalog->topLevelItem(0), "Top.cmr"));
    // Firing at 0 ms runs the action once exec's event loop is running. The selection survives
    // both results, so Camera() still gives Top.
    QTimer::singleShot(0, &f, [&] { c.Act(f); });
    EXPECT_EQ(f.exec(), c.Result);
    EXPECT_EQ(f.Camera(), "Top");
  }
  // A double click on a folder does not close the dialog.
  TSelectCameraForm f;
  f.SetCameraCatalog(&cat.Keeper);
  QTreeWidgetItem *folder = Child(f.trvCameraCatalog->topLevelItem(0), "a");
  f.trvCameraCatalog->setCurrentItem(folder);
  // Inside the loop the dialog must still be shown after the folder double click; Cancel then
  // closes it so exec returns.
  QTimer::singleShot(0, &f, [&] {
    emit f.trvCameraCatalog->itemDoubleClicked(folder, 0);
    EXPECT_TRUE(f.isVisible());
    cvxtest::ClickThroughWindow(f.btnCancel);
  });
  EXPECT_EQ(f.exec(), QDialog::Rejected);
}
