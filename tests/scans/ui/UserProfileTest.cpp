/*
 * Tests the user-profile dialog on its own against a profile container shared within each test.
 * Each form adds a profile to the container when built and removes it again on cancel. The test
 * reads the delimiters and parameters back from the container using the form's profile number.
 * File dialogs are answered from a queue, so consecutive "Select file", "Export" and "Import"
 * presses each get the next name. The tests cover dividing a sample, giving each role to one
 * column, exporting and importing layout files, and refusing bad input.
 */
#include "scans/ui/UserProfileFrm.h"

#include "../../foundation/ui/PressMark.h"
#include "UiBoxes.h"
#include "scans/QsUserProfile.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

using F = TSpecificProfileForm;

// Each test builds its forms over Profiles, so counts such as Profiles.Count() show which forms
// still hold a profile.
class ProfileDialog : public ::testing::Test {
protected:
  void SetUp() override { cvxtest::UiApp(); }
  void TearDown() override { SetFileDialogHook(nullptr); }
  // The next file dialogs answer these names, one each.
  void Answer(QStringList aNames) {
    // A shared queue lets each file dialog take the next name. Once the queue is empty, the hook
    // returns an empty list.
    auto queue = std::make_shared<QStringList>(std::move(aNames));
    SetFileDialogHook([queue](const RFileDialogRequest &) {
      return queue->isEmpty() ? QStringList() : QStringList{queue->takeFirst()};
    });
  }
  QString Cell(F &f, int r, int c) {
    auto *it = f.Grid()->item(r, c);
    // Cells the division left empty have no item, and they read as an empty string.
    return it ? it->text() : QString();
  }
  void SetIntensity(F &f, int aMin, int aMax) {
    // setValue alone does not emit editingFinished, so the signal is sent by hand. The form stores
    // the range only on that signal.
    f.MinIntensityEdit()->setValue(aMin);
    emit f.MinIntensityEdit()->editingFinished();
    f.MaxIntensityEdit()->setValue(aMax);
    emit f.MaxIntensityEdit()->editingFinished();
  }
  cvxtest::TempDir Dir;
  TQsSpecificConverterProfile Profiles;
};

TEST_F(ProfileDialog, DividesTheSampleAndKeepsOneColumnPerRole) {
  const QString sample = QString::fromStdString((Dir / "sample.txt").string());
  // CRLF lines with a header row, a comma decimal and a doubled semicolon, which test the skipped
  // row, the cell text and how runs of delimiters are handled.
  cvxtest::WriteFileBytes(sample.toStdString(), "x;y;z;i\r\n1,5;;2.5;3.5;100\r\n4.5;5.5;6.5;200\r\n");
  F f(Profiles);
  f.show();
  // Building the form has already added one profile, and it becomes the last element.
  ASSERT_EQ(Profiles.Count(), 1);
  const int32_t n = f.ProfileNumber();
  EXPECT_EQ(Profiles.LastElement(), n);

  cvxtest::PressMark(f.DelimButton(F::dkSemiColon));
  const auto *delims = Profiles.DelimetersContainer().GetDelimeters(n);
  ASSERT_EQ(delims->Count(), 1);
  EXPECT_EQ(delims->GetDelimeter(0), ';'); // the blank of the start is replaced
  Answer({sample});
  cvxtest::ClickThroughWindow(f.SelectFileButton());
  EXPECT_EQ(f.ViewField()->toPlainText().count('\n'), 2);
  // Hiding one row is stored on the profile's delimiters right away, as SkipRow.
  f.HideRowsEdit()->setValue(1);
  EXPECT_EQ(delims->SkipRow(), 1);
  cvxtest::ClickThroughWindow(f.DivideButton());
  ASSERT_EQ(f.Grid()->rowCount(), 4);
  EXPECT_EQ(Cell(f, 0, 3), "Colomn 4");
  EXPECT_EQ(Cell(f, 2, 0), "1,5"); // runs of delimiters count as one
  EXPECT_EQ(Cell(f, 2, 1), "2.5");
  EXPECT_EQ(Cell(f, 3, 3), "200");
  EXPECT_TRUE(f.OkButton()->isEnabled());

  const auto *params = Profiles.ParametersContainer().GetParameters(n);
  // Choosing -X for column 1 clears X from column 0, because a role is kept for only one column at
  // a time.
  f.ChooseRole(0, 2); // X
  f.ChooseRole(1, 5); // -X takes the axis from column 0
  EXPECT_EQ(f.RoleText(0), "");
  EXPECT_EQ(params->GetParameter(0), 0);
  EXPECT_EQ(f.RoleText(1), "-X");
  EXPECT_EQ(params->GetParameter(1), -20);
  f.ChooseRole(0, 3); // Y
  f.ChooseRole(2, 4); // Z

  QString text;
  cvxtest::AnswerBox(&text);
  // Choosing an intensity before any range is set is refused with a box, and the column keeps no
  // role.
  f.ChooseRole(3, 8); // an intensity needs a range first
  EXPECT_EQ(text, "Select intensity!");
  EXPECT_EQ(f.RoleText(3), "");
  SetIntensity(f, -2500, 2500);
  f.ChooseRole(3, 8);
  EXPECT_EQ(f.RoleText(3), "Intensity -2500..2500");
  EXPECT_EQ(params->GetParameter(3), 50);
  cvxtest::SaveScreenshot(&f, "profile_dialog.png");

  // The layout file: captions and delimiters, each followed by a grave accent.
  const QString layout = QString::fromStdString((Dir / "layout.txt").string());
  Answer({layout});
  cvxtest::ClickThroughWindow(f.ExportButton());
  // Roles are written in column order, then the delimiters, each followed by a grave accent, with
  // CRLF line ends.
  EXPECT_EQ(cvxtest::ReadFileBytes(layout.toStdString()), "Y`-X`Z`Intensity -2500..2500`\r\n;`\r\n");

  // Read into a new profile: roles, range and delimiter come back.
  F g(Profiles);
  g.show();
  // The second form adds a second profile alongside the first.
  ASSERT_EQ(Profiles.Count(), 2);
  Answer({layout});
  cvxtest::ClickThroughWindow(g.ImportButton());
  const int32_t m = g.ProfileNumber();
  const auto *p2 = Profiles.ParametersContainer().GetParameters(m);
  const auto *d2 = Profiles.DelimetersContainer().GetDelimeters(m);
  EXPECT_EQ(g.RoleText(1), "-X");
  EXPECT_EQ(p2->GetParameter(0), 30);
  EXPECT_EQ(p2->GetParameter(3), 50);
  EXPECT_EQ(d2->MinIntensity(), -2500);
  EXPECT_EQ(d2->MaxIntensity(), 2500);
  EXPECT_EQ(g.MinIntensityEdit()->value(), -2500);
  EXPECT_TRUE(g.DelimButton(F::dkSemiColon)->isChecked());
  EXPECT_EQ(d2->GetDelimeter(d2->Count() - 1), ';');
  // The imported profile keeps the layout file's path.
  EXPECT_EQ(p2->FilePath(), layout.toStdString());

  // Cancel takes the new profile away again.
  cvxtest::ClickThroughWindow(g.CancelButton());
  // Cancel removes g's profile and leaves f's.
  EXPECT_EQ(Profiles.Count(), 1);
}

TEST_F(ProfileDialog, ImportedIntensityRangeStaysWhenTheFieldsAreLeft) {
  // Ranges inside and beyond the fields' arrows (lower -10000..0, upper 0..100000).
  const std::pair<int, int> ranges[] = {{-2500, 2500}, {100, 4095}, {0, 200000}, {-20000, -100}};
  const std::string layout = (Dir / "range.txt").string();
  for (const auto &[lo, hi] : ranges) {
    SCOPED_TRACE(lo);
    cvxtest::WriteFileBytes(layout, "X`Y`Z`Intensity " + std::to_string(lo) + ".." + std::to_string(hi) +
                                        "`\r\n;`\r\n");
    F f(Profiles);
    f.show();
    Answer({QString::fromStdString(layout)});
    cvxtest::ClickThroughWindow(f.ImportButton());
    EXPECT_EQ(f.MinIntensityEdit()->value(), lo);
    EXPECT_EQ(f.MaxIntensityEdit()->value(), hi);
    // Leaving the fields must not clamp the stored range to the fields' limits.
    emit f.MinIntensityEdit()->editingFinished();
    emit f.MaxIntensityEdit()->editingFinished();
    const auto *d = Profiles.DelimetersContainer().GetDelimeters(f.ProfileNumber());
    EXPECT_EQ(d->MinIntensity(), lo);
    EXPECT_EQ(d->MaxIntensity(), hi);
    // Rejecting removes this form's profile before the next range is tried.
    f.reject();
  }
}

TEST_F(ProfileDialog, OkCountsCoordinateColumnsAndBadLayoutsAreRefused) {
  const QString sample = QString::fromStdString((Dir / "s.txt").string());
  cvxtest::WriteFileBytes(sample.toStdString(), "1 2 3\n");
  const QString layout = QString::fromStdString((Dir / "xyy.txt").string());
  cvxtest::WriteFileBytes(layout.toStdString(), "X`Y`-Y`\r\n `\r\n");
  const QString bad = QString::fromStdString((Dir / "bad.txt").string());

  F f(Profiles);
  f.show();
  QString text;
  cvxtest::AnswerBox(&text);
  // OK is forced on so the check for a missing sample file can be reached.
  f.OkButton()->setEnabled(true);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Select file!");

  Answer({sample});
  cvxtest::ClickThroughWindow(f.SelectFileButton());
  // Refused layouts: no field at all, and more columns (12) than the grid holds.
  for (const char *badText : {"X Y Z\r\n", "X`Y`Z`R`G`B` ` ` ` ` ` `\r\n;`\r\n"}) {
    SCOPED_TRACE(badText);
    cvxtest::WriteFileBytes(bad.toStdString(), badText);
    Answer({bad});
    text.clear();
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.ImportButton());
    EXPECT_EQ(text, "Parameters import error!");
    EXPECT_EQ(f.ColumnCount(), 4);
  }

  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  // With a sample but no roles chosen, OK is refused again.
  EXPECT_EQ(text, "Select parameters!");

  // Only the number of coordinate columns is counted: X, Y and -Y pass.
  Answer({layout});
  cvxtest::ClickThroughWindow(f.ImportButton());
  EXPECT_TRUE(f.DelimButton(F::dkSpace)->isChecked());
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  // The accepted form keeps its profile, so the count stays at one.
  EXPECT_EQ(Profiles.Count(), 1);

  // The Other delimiter takes one character that is neither letter nor digit.
  F g(Profiles);
  g.show();
  cvxtest::PressMark(g.DelimButton(F::dkOther));
  EXPECT_TRUE(g.OtherEdit()->isEnabled());
  // The letter is dropped and only the "|" remains in the field.
  cvxtest::TypeText(g.OtherEdit(), "a|");
  EXPECT_EQ(g.OtherEdit()->text(), "|");
  // The character reaches the profile's delimiters only on editingFinished.
  emit g.OtherEdit()->editingFinished();
  const auto *d = Profiles.DelimetersContainer().GetDelimeters(g.ProfileNumber());
  EXPECT_EQ(d->GetDelimeter(d->Count() - 1), '|');
  g.reject();
}

} // namespace
