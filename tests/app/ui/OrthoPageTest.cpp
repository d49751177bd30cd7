// The orthophoto page from the main window: a new ortho of the points page
// shown on it, a region drawn, the tools run, the ortho saved and exported
// from the ribbon, and the saved file opened by a second run of the program.
#include "app/ui/QsMainFrm.h"

#include "../../ortho/OrthoFileBytes.h"
#include "../../scans/ui/UiBoxes.h"
#include "../AppTestEnv.h"
#include "app/QsKernelTypes.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/BlurFrm.h"
#include "ortho/ui/InterpolationFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "points/QsInterface.h"
#include "points/ui/QsPointsFrme.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoFile.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTabBar>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class OrthoPage : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
  }
  void TearDown() override {
    Form.reset();
    AppEnvTest::TearDown();
  }
  static void Settle(int aMs) {
    QEventLoop loop;
    QTimer::singleShot(aMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Answers the next file dialog with aFile.
  static void ChooseFile(const fs::path &aFile) {
    const QString name = QString::fromStdString(aFile.string());
    cvxtest::WhenOpen<QFileDialog>([name](QFileDialog *d) {
      d->selectFile(name);
      QMetaObject::invokeMethod(d, "accept");
    });
  }
  uint32_t &Cell(TQsOrtho &o, int r, int c) { return reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r))[c]; }
  void ShowWindow() {
    Form = std::make_unique<TQsMainForm>();
    Form->SetStartDelay(1);
    Form->FormCreate();
    Form->resize(1200, 800);
    Form->show();
  }
  // An ortho made the way the points page makes one: green and blue stripes
  // (every aEmptyRow-th row left empty when given), applied through the
  // points facade.
  TQsOrtho *StripedOrtho(int aWidth, int aHeight, int aEmptyRow) {
    TQsOrtho *ortho = nullptr;
    QsOInterface->SetOrthoMethod(ortho);
    if (!ortho)
      return nullptr;
    RQsOrthoHeader h;
    h.Width = aWidth;
    h.Height = aHeight;
    h.Scale = 100;
    h.FileAccuracy = 10000;
    h.Range = TRect{0, aHeight - 1, aWidth - 1, 0};
    ClearViewerTransformMatrix(h.Matrix);
    ortho->CreateOrtho(h, false);
    ortho->SetName("Noname");
    for (int r = 0; r < aHeight; ++r)
      for (int c = 0; c < aWidth; ++c)
        if (aEmptyRow == 0 || r % aEmptyRow != 0)
          Cell(*ortho, r, c) = 0x0A000000u | (c % 20 < 10 ? 0x00C000u : 0x0000C0u);
    QsInterface->ApplyOrthoMethod()();
    Settle(50);
    return ortho;
  }
  // A rectangle region from cell (c1, r1) to (c2, r2), drawn with the mouse.
  static void DrawRectangle(double c1, double r1, double c2, double r2) {
    TQsOViewer *v = QsOrthoFrame->ActiveViewer();
    QWidget *image = QsOrthoFrame->imgImage();
    auto click = [&](double c, double r) {
      const QPoint p = v->ScreenPos(c, r) + v->ImagePos();
      for (QEvent::Type t : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, p, image->mapToGlobal(p), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(image, &e);
      }
    };
    QsOrthoFrame->ppmnTools()->actions().at(0)->trigger(); // "Selection Mode"
    QsOrthoFrame->SetCommand(TOrthoCommand::ocRectangle);
    click(c1, r1);
    click(c2, r2);
  }
  std::unique_ptr<TQsMainForm> Form;
  cvxtest::TempDir FData;
};

TEST_F(OrthoPage, AnOrthoIsWorkedOnSavedExportedAndOpenedByASecondRun) {
  ShowWindow();
  ASSERT_NE(QsOInterface, nullptr);
  ASSERT_NE(QsOrthoFrame, nullptr);
  EXPECT_FALSE(Form->Action(QStringLiteral("acnSaveOrtho"))->isEnabled());

  // Stripes with every fourth row empty.
  TQsOrtho *ortho = StripedOrtho(160, 100, 4);
  ASSERT_NE(ortho, nullptr);
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  ASSERT_EQ(QsOrthoFrame->tbctrlOrthos()->count(), 1);
  // Made in this run and never saved: unsaved work from the start.
  EXPECT_EQ(QsOrthoFrame->tbctrlOrthos()->tabText(0), "Noname *");
  EXPECT_TRUE(ortho->Modified());
  EXPECT_TRUE(Form->Action(QStringLiteral("acnSaveOrtho"))->isEnabled());
  EXPECT_FALSE(Form->Action(QStringLiteral("acnCropOrtho"))->isEnabled()) << "no region yet";

  // A rectangle region over the left half, drawn with the mouse.
  TQsOViewer *v = QsOrthoFrame->ActiveViewer();
  ASSERT_NE(v, nullptr);
  DrawRectangle(2, 2, 78, 97);
  ASSERT_EQ(v->Region().CountVertexes(), 4);
  EXPECT_TRUE(Form->Action(QStringLiteral("acnCropOrtho"))->isEnabled());
  Settle(20);
  cvxtest::SaveScreenshot(Form.get(), "ortho_page_with_region.png");

  // Interpolation and blur inside the region: the empty rows there fill, the
  // ones outside stay empty.
  // From the ribbon, through their dialogs, which offer the region first.
  cvxtest::WhenOpen<TInterpolationForm>([](TInterpolationForm *f) {
    EXPECT_EQ(f->cmbxRange->currentIndex(), 1);
    cvxtest::ClickThroughWindow(f->btnRun);
  });
  cvxtest::AnswerProgress();
  Form->Action(QStringLiteral("acnInterpolation"))->trigger();
  EXPECT_EQ(QsOInterface->ErrorCode(), 0);
  EXPECT_NE(Cell(*ortho, 40, 40), 0u);
  EXPECT_EQ(Cell(*ortho, 40, 120), 0u);
  cvxtest::WhenOpen<TBlurForm>([](TBlurForm *f) {
    EXPECT_EQ(f->cmbxRange->currentIndex(), 1);
    cvxtest::ClickThroughWindow(f->btnRun);
  });
  cvxtest::AnswerProgress();
  Form->Action(QStringLiteral("acnBlurOrtho"))->trigger();
  EXPECT_EQ(QsOInterface->ErrorCode(), 0);
  EXPECT_EQ(Cell(*ortho, 40, 120), 0u) << "outside the region";

  // Saved from the ribbon: the tab takes the file's name.
  const fs::path saved = FData / "North.qpo";
  ChooseFile(saved);
  cvxtest::AnswerProgress();
  Form->Action(QStringLiteral("acnSaveOrtho"))->trigger();
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(QsOrthoFrame->tbctrlOrthos()->tabText(0), "North");
  {
    TQsOrtho back;
    TQsOrthoHandler handler;
    handler.SetFileNames({saved});
    handler.SetOrtho(&back);
    handler.ReadOrtho();
    ASSERT_EQ(handler.ErrorCode(), 0);
    EXPECT_EQ(back.Width(), 160);
    EXPECT_EQ(Cell(back, 40, 40), Cell(*ortho, 40, 40));
    EXPECT_EQ(Cell(back, 40, 120), 0u);
  }

  // Exported as points from the ribbon.
  const fs::path points = FData / "North.qpf";
  ChooseFile(points);
  cvxtest::AnswerProgress();
  Form->Action(QStringLiteral("acnExportImage"))->trigger();
  EXPECT_TRUE(fs::exists(points));
  // And as JPEG and TIFF images, read back with ImageMagick.
  for (const char *name : {"North.jpg", "North.tif"}) {
    ChooseFile(FData / name);
    cvxtest::AnswerProgress();
    Form->Action(QStringLiteral("acnExportImage"))->trigger();
    const std::string id = cvxtest::Shell("identify -format '%m %w %h' " + cvxtest::Quote((FData / name).string()));
    EXPECT_TRUE(id == "JPEG 160 100" || id == "TIFF 160 100") << name << ": " << id;
  }
  Settle(20);
  cvxtest::SaveScreenshot(Form.get(), "ortho_page_after_tools.png");

  // A second run of the program opens the saved file from its command line.
  cvxtest::TempDir tmp;
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", QString::fromStdString(tmp.Path().string()));
  // On the test's own display: its views need an OpenGL platform.
  second.setProcessEnvironment(env);
  second.start(QStringLiteral(CVX_PROGRAM), {QString::fromStdString(saved.string())});
  ASSERT_TRUE(second.waitForStarted(10000));
  // Its ortho log tells what it opened.
  const fs::path app = tmp / ("QsTemp_" + std::to_string(::geteuid()));
  std::string log;
  for (int i = 0; i < 3000 && log.find("Open Ortho\t1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::error_code ec;
    for (fs::directory_iterator it(app, ec), end; !ec && it != end; it.increment(ec))
      if (fs::exists(it->path() / "report.log"))
        log = cvxtest::ReadFileBytes(it->path() / "report.log");
  }
  second.kill();
  second.waitForFinished(10000);
  EXPECT_NE(log.find("Open Ortho\t1"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}


// The ortho page's keys act on that page only: typed on the Scans page or
// the data page, Ctrl+N (Negative), Ctrl+Del (Delete Points in the region)
// and Ctrl+S leave the hidden ortho as it was and unmarked; on the ortho
// page Ctrl+N inverts it.
TEST_F(OrthoPage, OrthoKeysActOnlyOnTheOrthoPage) {
  ShowWindow();
  ASSERT_NE(QsOrthoFrame, nullptr);
  TQsOrtho *ortho = StripedOrtho(60, 40, 0);
  ASSERT_NE(ortho, nullptr);
  ASSERT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  // A new ortho is unsaved work; taken here as saved, so that a change made
  // by a key shows in its mark.
  ASSERT_TRUE(ortho->Modified());
  ortho->SetModified(false);
  // A region over the whole ortho, so that Delete Points has cells to clear.
  TQsOViewer *v = QsOrthoFrame->ActiveViewer();
  ASSERT_NE(v, nullptr);
  DrawRectangle(1, 1, 58, 38);
  ASSERT_EQ(v->Region().CountVertexes(), 4);
  ASSERT_TRUE(Form->Action(QStringLiteral("acnDeletePointsOrtho"))->isEnabled());
  const uint32_t before = Cell(*ortho, 5, 5);
  auto tab = [] { return QsOrthoFrame->tbctrlOrthos()->tabText(0); };
  // Whatever a key opens is counted and closed.
  int fileDialogs = 0;
  QStringList boxes;
  QTimer dialogs;
  QObject::connect(&dialogs, &QTimer::timeout, [&] {
    if (auto *d = cvxtest::OpenWindow<QFileDialog>()) {
      ++fileDialogs;
      d->reject();
    }
    if (auto *b = cvxtest::OpenWindow<TCustomDlgForm>()) {
      boxes << cvxtest::BoxText(b);
      b->reject();
    }
  });
  dialogs.start(5);
  cvxtest::TProgressOkWatch ok;

  struct TPage {
    int Page;
    const char *Name;
  };
  for (TPage page : {TPage{mpPoints, "Scans"}, TPage{mpDataControl, "data"}}) {
    SCOPED_TRACE(page.Name);
    Form->SelectModule(page.Page);
    Settle(20);
    QApplication::setActiveWindow(Form.get());
    QWidget *focus = page.Page == mpPoints ? static_cast<QWidget *>(QsPointsFrame->lstbxControl)
                                           : static_cast<QWidget *>(Form->tbshtScans());
    focus->setFocus();
    for (Qt::Key key : {Qt::Key_N, Qt::Key_Delete, Qt::Key_S}) {
      QTest::keyClick(focus, key, Qt::ControlModifier);
      Settle(20);
    }
    EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), page.Page);
    EXPECT_EQ(Cell(*ortho, 5, 5), before);
    EXPECT_FALSE(ortho->Modified());
    EXPECT_EQ(tab(), "Noname");
    EXPECT_EQ(fileDialogs, 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
    boxes.clear();
  }

  Form->SelectModule(mpOrtho);
  Settle(20);
  QApplication::setActiveWindow(Form.get());
  QsOrthoFrame->imgImage()->setFocus();
  QTest::keyClick(QsOrthoFrame->imgImage(), Qt::Key_N, Qt::ControlModifier);
  for (int i = 0; i < 200 && Cell(*ortho, 5, 5) == before; ++i)
    Settle(10);
  EXPECT_NE(Cell(*ortho, 5, 5), before);
  EXPECT_TRUE(ortho->Modified());
  EXPECT_EQ(tab(), "Noname *");
  dialogs.stop();
  // Closing the program must not stop at the question about the changed ortho.
  ortho->SetModified(false);
}

} // namespace
