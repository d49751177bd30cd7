#include "ortho/ui/ConvertFrm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../../scans/ui/UiBoxes.h"
#include "ortho/QsOrthoConverter.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

void Put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s.push_back(char(v >> (8 * i)));
}

int32_t Get32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | uint8_t(s[at + size_t(i)]);
  return int32_t(v);
}

// A version-100 ortho file of 2 x 2 cells, all of depth 7, in the documented
// 232-byte header layout.
std::string Version100() {
  std::string s = "QPOF";
  for (uint32_t v : {100u, 2u, 2u, 10u, 1000u, 100u, 101u, 500u, 499u, uint32_t(-9999), uint32_t(-9999),
                     uint32_t(-9999)})
    Put32(s, v);
  s.append(108, '\0');
  const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (double d : m) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Put32(s, uint32_t(u));
    Put32(s, uint32_t(u >> 32));
  }
  for (int i = 0; i < 4; ++i) {
    Put32(s, 0x0A000001u);
    Put32(s, 7u);
  }
  return s;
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
    Form.btnAdd->click();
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
  b.Form.btnRun->click();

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
