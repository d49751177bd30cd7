#include "photo/ui/CreatePrjImageFrm.h"

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "photo/KvCamera.h"
#include "photo/ui/SelectCameraFrm.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using cvxtest::TempDir;

// A real camera photograph (500 x 375, EXIF model and focal length) from a Debian package.
const std::filesystem::path kPhoto = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/sample1.jpg";

void OnNextDialog(std::function<void(QWidget *)> aAct) {
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [poll, aAct] {
    if (QWidget *w = QApplication::activeModalWidget()) {
      aAct(w);
      return;
    }
    QTimer::singleShot(20, *poll);
  };
  QTimer::singleShot(20, *poll);
}

// Clicks OK on the next message box and returns its text through aText.
void AnswerMessage(QString &aText) {
  OnNextDialog([&aText](QWidget *w) {
    for (QLabel *l : w->findChildren<QLabel *>())
      if (l->text().contains('!'))
        aText = l->text();
    for (QPushButton *b : w->findChildren<QPushButton *>())
      if (b->isVisible()) {
        cvxtest::ClickThroughWindow(b);
        return;
      }
  });
}

// Types the file name into the open dialog and accepts it, as a user does.
void ChooseFile(QFileDialog *aDialog, const QString &aFile) {
  auto *edit = aDialog->findChild<QLineEdit *>("fileNameEdit");
  ASSERT_TRUE(edit);
  edit->setText(aFile);
  QMetaObject::invokeMethod(aDialog, "accept");
}

void WriteCamera(const std::filesystem::path &aDir, const std::string &aName) {
  TKvCamera c;
  c.SetCameraName(aName);
  c.SetImageWidth(500);
  c.SetImageHeight(375);
  c.SetFocus(800);
  c.SetFileName((aDir / (aName + ".cmr")).string());
  c.WriteCamera();
}

} // namespace

TEST(CreatePrjImageForm, ChecksPhotographCameraAndPreview) {
  cvxtest::UiApp();
  if (!std::filesystem::exists(kPhoto))
    GTEST_SKIP() << "needs golang-github-rwcarlsen-goexif-dev";
  TempDir dir;
  for (const char *n : {"beta", "Alpha", "gamma"})
    WriteCamera(dir.Path(), n);
  TCreatePrjImageForm f(dir.Path().string() + "/");
  EXPECT_EQ(f.windowTitle(), "Creation of the project of an image ");
  ASSERT_EQ(f.cmbxCamera->count(), 3);
  EXPECT_EQ(f.cmbxCamera->itemText(0), "Alpha");
  EXPECT_EQ(f.cmbxCamera->itemText(1), "beta");
  EXPECT_EQ(f.cmbxWriteFormat->currentText(), "JPEG");
  EXPECT_EQ(f.edtRotateAngle->text(), "0");
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));

  // The three checks, in order, each with its message and focus.
  QString text;
  AnswerMessage(text);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(text, "Project name is not found!");
  EXPECT_EQ(f.focusWidget(), f.edtPrjName);
  f.edtPrjName->setText("p");
  f.edtImage->setText((dir.Path() / "missing.jpg").c_str());
  AnswerMessage(text);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(text, "Image not found!");
  EXPECT_EQ(f.focusWidget(), f.edtImage);

  // Choosing the photograph proposes its name and shows its camera data.
  f.cmbxCamera->setCurrentIndex(0);
  OnNextDialog([&](QWidget *) {
    ChooseFile(f.OD, QString::fromStdString(kPhoto.string()));
  });
  cvxtest::ClickThroughWindow(f.btnOpenImage);
  EXPECT_EQ(f.edtImage->text(), QString::fromStdString(kPhoto.string()));
  EXPECT_EQ(f.edtPrjName->text(), "sample1");
  EXPECT_TRUE(f.lblCamera->text().startsWith("Camera:  ") && f.lblCamera->text().endsWith("NIKON D2H 23.33 mm")) << f.lblCamera->text().toStdString();
  EXPECT_EQ(f.cmbxCamera->currentText(), ""); // a new photograph clears the camera
  AnswerMessage(text);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(text, "Camera not found!");
  EXPECT_EQ(f.focusWidget(), f.cmbxCamera);
  EXPECT_TRUE(f.isVisible());

  // A quarter turn: 500 x 375 becomes 375 x 500, fitted into 293 x 197.
  f.udbtnRotateAngle->stepUp();
  EXPECT_EQ(f.edtRotateAngle->text(), "90");
  cvxtest::ClickThroughWindow(f.btnPreview);
  EXPECT_TRUE(f.imgPreview->isVisible());
  EXPECT_EQ(f.imgPreview->size(), QSize(148, 197));
  EXPECT_EQ(f.imgPreview->pos(), QPoint(297 / 2 - 74, 201 / 2 - 98));
  ASSERT_FALSE(f.imgPreview->pixmap().isNull());
  EXPECT_EQ(f.imgPreview->pixmap().size(), QSize(148, 197));

  // The camera from the catalogue dialog, then OK closes.
  OnNextDialog([](QWidget *w) {
    auto *sel = qobject_cast<TSelectCameraForm *>(w);
    ASSERT_TRUE(sel);
    QTreeWidgetItem *root = sel->trvCameraCatalog->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0) == "gamma.cmr")
        sel->trvCameraCatalog->setCurrentItem(root->child(i));
    cvxtest::ClickThroughWindow(sel->btnOk);
  });
  cvxtest::ClickThroughWindow(f.btnOpenCameraCatalog);
  EXPECT_EQ(f.cmbxCamera->currentText(), "gamma");
  ASSERT_TRUE(f.Camera());
  EXPECT_EQ(f.Camera()->CameraName(), "gamma");
  cvxtest::SaveScreenshot(&f, "create_image_project_dialog.png");
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
}

TEST(CreatePrjImageForm, BmpWithoutCameraDataAndEscape) {
  cvxtest::UiApp();
  TempDir dir;
  const auto bmp = dir / "IMG_0001.BMP";
  {
    // 1 x 1, 24 bits, written byte by byte.
    const unsigned char b[58] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char *>(b), sizeof b);
  }
  TCreatePrjImageForm f(dir.Path().string());
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  OnNextDialog([&](QWidget *) {
    ChooseFile(f.OD, QString::fromStdString(bmp.string()));
  });
  cvxtest::ClickThroughWindow(f.btnOpenImage);
  EXPECT_EQ(f.lblCamera->text(), "Camera:   ");
  EXPECT_EQ(f.edtPrjName->text(), "IMG_0001");
  // A photograph smaller than the panel is enlarged to fit it.
  cvxtest::ClickThroughWindow(f.btnPreview);
  EXPECT_EQ(f.imgPreview->size(), QSize(197, 197));
  cvxtest::PressKey(&f, Qt::Key_Escape);
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_FALSE(f.isVisible());
}

// The user types the photograph's name into the open dialog and presses
// Return while the name completion is showing, then presses the camera
// "..." at once: the camera choice must open on that first press.
TEST(CreatePrjImageForm, CameraButtonAnswersTheFirstPressAfterATypedPhotograph) {
  cvxtest::UiApp();
  TempDir dir;
  const auto photo = dir / "DSC_0412.jpg";
  {
    QImage img(160, 120, QImage::Format_RGB888);
    img.fill(QColor(140, 122, 106));
    ASSERT_TRUE(img.save(QString::fromStdString(photo.string()), "JPEG"));
  }
  const auto cameras = dir / "cameras";
  std::filesystem::create_directories(cameras);
  WriteCamera(cameras, "Survey body 35");
  TCreatePrjImageForm f(cameras.string());
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  // The pointer resting on the completion list would pick one of its rows.
  QCursor::setPos(0, 0);

  bool completionShown = false;
  OnNextDialog([&](QWidget *) {
    auto *edit = f.OD->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_TRUE(edit);
    // Test programs run side by side share the X server's keyboard focus,
    // and the name completion shows only in the window that holds it: the
    // name is typed again until it shows.
    for (int attempt = 0; attempt < 20 && !QApplication::activePopupWidget(); ++attempt) {
      QApplication::setActiveWindow(f.OD);
      edit->setFocus();
      edit->clear();
      QTest::keyClicks(edit, QString::fromStdString(photo.string()));
      // The completion list fills from a folder listing made in the background.
      for (int i = 0; i < 200 && !QApplication::activePopupWidget() && edit->hasFocus(); ++i)
        QTest::qWait(10);
    }
    completionShown = QApplication::activePopupWidget() != nullptr;
    QTest::keyClick(f.OD->windowHandle(), Qt::Key_Return);
    if (f.OD->isVisible()) {
      ADD_FAILURE() << "Return did not accept the open dialog";
      f.OD->reject();
    }
  });
  cvxtest::ClickThroughWindow(f.btnOpenImage);
  EXPECT_TRUE(completionShown) << "the fixture needs the name completion on the screen";
  EXPECT_EQ(f.edtImage->text(), QString::fromStdString(photo.string()));
  EXPECT_EQ(f.edtPrjName->text(), "DSC_0412");
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  // The press is answered within the click itself; a press that opens
  // nothing returns at once and the poll goes with this scope.
  bool selectionOpened = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *sel = qobject_cast<TSelectCameraForm *>(QApplication::activeModalWidget());
    if (!sel)
      return;
    poll.stop();
    selectionOpened = true;
    QTreeWidgetItem *root = sel->trvCameraCatalog->topLevelItem(0);
    if (root && root->childCount() == 1)
      sel->trvCameraCatalog->setCurrentItem(root->child(0));
    cvxtest::ClickThroughWindow(sel->btnOk);
  });
  poll.start(10);
  cvxtest::ClickThroughWindow(f.btnOpenCameraCatalog);
  poll.stop();
  EXPECT_TRUE(selectionOpened);
  EXPECT_EQ(f.cmbxCamera->currentText(), "Survey body 35");
}
