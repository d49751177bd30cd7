#include "ortho/ui/ConvertFrm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "../../scans/ui/UiBoxes.h"
#include "ortho/QsOrthoConverter.h"
#include "scans/ui/QsFileDialogs.h"
#include "../OrthoFileBytes.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using cvxtest::Get32;

// A version-100 ortho file of 2 x 2 cells, all of depth 7.
std::string Version100() {
  return cvxtest::OrthoBytes(
      100, 2, 2, [](uint32_t) { return 0x0A000001u; }, [](uint32_t) { return 7; });
}

struct TBatch {
  // The application comes before the dialog.
  bool App = (cvxtest::UiApp(), true);
  cvxtest::TempDir Dir;
  TQsOrthoConverter Converter;
  TConvertForm Form{Converter};
  QString Good, Damaged;
  TBatch() {
    const std::string good = Version100();
    cvxtest::WriteFileBytes(Dir.Path() / "good.qpo", good);
    cvxtest::WriteFileBytes(Dir.Path() / "damaged.qpo", good.substr(0, good.size() - 5));
    Good = QString::fromStdString((Dir.Path() / "good.qpo").string());
    Damaged = QString::fromStdString((Dir.Path() / "damaged.qpo").string());
    Form.show();
    SetFileDialogHook([this](const RFileDialogRequest &) { return QStringList{Good, Damaged}; });
    cvxtest::ClickThroughWindow(Form.btnAdd);
    SetFileDialogHook({});
  }
};

} // namespace

// The user adds a good and a damaged file and runs the batch: each file's
// line says what became of it, the closing box counts the refused file, and
// only the good file is converted.
TEST(ConvertForm, RunShowsEachFileVerdictAndTheRefusal) {
  TBatch b;
  ASSERT_EQ(b.Form.lstbxFiles->count(), 2);
  EXPECT_EQ(b.Form.lstbxFiles->currentRow(), 1);
  const std::string damagedBefore = cvxtest::ReadFileBytes(b.Dir.Path() / "damaged.qpo");

  QString box;
  cvxtest::AnswerBox(&box);
  cvxtest::ClickThroughWindow(b.Form.btnRun);

  ASSERT_EQ(b.Form.lstbxResults->count(), 2);
  EXPECT_EQ(b.Form.lstbxResults->item(0)->text(), b.Good + "...OK");
  EXPECT_EQ(b.Form.lstbxResults->item(1)->text(), b.Damaged + "...Converting error!");
  EXPECT_TRUE(box.contains("Conversion is completed (1 from 2)!")) << box.toStdString();
  EXPECT_TRUE(box.contains("Total time: ")) << box.toStdString();
  EXPECT_TRUE(box.contains("Not converted: 1")) << box.toStdString();
  EXPECT_EQ(b.Form.lstbxFiles->selectionMode(), QAbstractItemView::ExtendedSelection);

  const std::string good = cvxtest::ReadFileBytes(b.Dir.Path() / "good.qpo");
  EXPECT_EQ(Get32(good, 4), 200);
  EXPECT_EQ(Get32(good, 232 + 4), 700);
  EXPECT_EQ(cvxtest::ReadFileBytes(b.Dir.Path() / "damaged.qpo"), damagedBefore);
}

// Delete in the file list removes the selected files; Esc closes the dialog.
TEST(ConvertForm, DeleteRemovesSelectedFilesAndEscCloses) {
  auto b = std::make_unique<TBatch>();
  b->Form.lstbxFiles->clearSelection();
  b->Form.lstbxFiles->item(0)->setSelected(true);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(b->Form.lstbxFiles, &del);
  ASSERT_EQ(b->Form.lstbxFiles->count(), 1);
  EXPECT_EQ(b->Form.lstbxFiles->item(0)->text(), b->Damaged);

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&b->Form, &esc);
  EXPECT_FALSE(b->Form.isVisible());
}

// On a screen scaled by 2 the dialog's designed 554 units are taller than the
// screen: it opens as tall as the screen holds, its lists take what is left,
// and Run and Cancel are on the screen, where the user presses them. The
// scale of a Qt application is fixed when it is made, so this runs only as
// the one test of its process (as ctest runs each case).
TEST(ConvertFormScaled, ButtonsStayOnAScreenScaledByTwo) {
  if (!QCoreApplication::instance() && testing::UnitTest::GetInstance()->test_to_run_count() == 1)
    qputenv("QT_SCALE_FACTOR", "2");
  cvxtest::UiApp();
  if (qApp->devicePixelRatio() != 2.0)
    GTEST_SKIP() << "the application was made before this test: it needs a process of its own";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto onScreen = [](QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  TQsOrthoConverter converter;
  TConvertForm form(converter);
  form.show();
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  EXPECT_TRUE(screen.contains(form.frameGeometry()))
      << form.width() << " x " << form.height() << " on a screen of " << screen.width() << " x " << screen.height();
  EXPECT_TRUE(screen.contains(onScreen(form.btnRun)));
  EXPECT_TRUE(screen.contains(onScreen(form.btnCancel)));
  EXPECT_GT(form.lstbxFiles->height(), 0);
  EXPECT_GT(form.lstbxResults->height(), 0);
  cvxtest::SaveScreenshot(&form, "convert_form_scale2.png");
  cvxtest::ClickThroughWindow(form.btnCancel);
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}
