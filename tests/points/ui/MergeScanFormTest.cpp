// The scan colouring dialog and its project chooser, driven as a user
// drives them.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>

#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsPSettings.h"
#include "points/ui/AddImageProjectFrm.h"
#include "points/ui/MergeScanFrm.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders before writing a single byte, so one call can make a file at any
// depth.
void Touch(const fs::path &p) {
  fs::create_directories(p.parent_path());
  cvxtest::WriteFileBytes(p, "x");
}

// Three complete projects and one without its orientation file.
void MakeProjects(const fs::path &aRoot) {
  Touch(aRoot / "st1" / "Image" / "Image0.jpg");
  Touch(aRoot / "st1" / "Calibr" / "OEI.txt");
  // st2 holds both a .bmp and a .jpg image, and the test later expects its entry to name
  // Image0.bmp, so this pair fixes which image is chosen when a project has several.
  Touch(aRoot / "st2" / "Image" / "Image0.bmp");
  Touch(aRoot / "st2" / "Image" / "Image0.jpg");
  Touch(aRoot / "st2" / "Calibr" / "OEI.txt");
  Touch(aRoot / "st3" / "Image" / "Image0.jpg");
  Touch(aRoot / "st3" / "Calibr" / "OEI.txt");
  // The unoriented project has an image and an empty Calibr folder but no OEI.txt, so it is the
  // one folder of four that Add refuses.
  Touch(aRoot / "unoriented" / "Image" / "Image0.jpg");
  fs::create_directories(aRoot / "unoriented" / "Calibr");
}

// Sends only a key press, with no release, and sends it synchronously, so the widget has handled
// it before the call returns.
void Key(QWidget *w, int aKey) {
  QKeyEvent press(QEvent::KeyPress, aKey, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

} // namespace

TEST(MergeScanForm, AddTakesCompleteProjectsFromTheChooserAndRemembersTheFolder) {
  cvxtest::UiApp();
  cvxtest::TempDir dir;
  MakeProjects(dir / "photos");
  TQsPSettings settings;
  settings.SetPathMergeScan((dir / "photos").string());
  std::vector<std::string> list;
  // The form edits list in place and the test reads it after each action; settings is shared the
  // same way and checked afterwards.
  TMergeScanForm f(list, settings);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Create Coloured Scan");
  EXPECT_GE(f.minimumWidth(), 640);
  EXPECT_GE(f.minimumHeight(), 400);
  // An empty list: one empty row, the grid disabled.
  EXPECT_EQ(f.Grid()->rowCount(), 1);
  EXPECT_FALSE(f.Grid()->isEnabled());
  EXPECT_EQ(f.Grid()->horizontalHeaderItem(0)->text(), QString::fromUtf8(" \u2116"));
  EXPECT_EQ(f.Grid()->horizontalHeaderItem(3)->text(), " Elements");
  // Run with nothing to colour from does nothing.
  cvxtest::ClickThroughWindow(f.RunButton());
  // The dialog stays visible, which shows that Run did not accept it with an empty list.
  EXPECT_TRUE(f.isVisible());

  // The chooser opens on the last folder; pick all four subfolders.
  cvxtest::WhenOpen<TAddImageProjectForm>([](TAddImageProjectForm *a) {
    EXPECT_EQ(a->windowTitle(), "Image Adding");
    ASSERT_EQ(a->ProjectList()->count(), 4);
    for (int r = 0; r < a->ProjectList()->count(); ++r)
      a->ProjectList()->item(r)->setSelected(true);
    cvxtest::SaveScreenshot(a, "add_image_project_form.png");
    cvxtest::ClickThroughWindow(a->AddButton());
  });
  // The folder that is no project is named in a count.
  QString refused;
  // The answer must be registered before the click that raises the message box; the box text is
  // captured into refused.
  cvxtest::AnswerBox(&refused);
  cvxtest::ClickThroughWindow(f.AddButton());
  EXPECT_TRUE(refused.startsWith("1 of the 4 selected folders are not image projects")) << refused.toStdString();
  ASSERT_EQ(list.size(), 3u);
  // Each entry is the project folder, then "/=", then the image file name.
  EXPECT_EQ(list[0], (dir / "photos" / "st1").string() + "/=Image0.jpg");
  EXPECT_EQ(list[1], (dir / "photos" / "st2").string() + "/=Image0.bmp");
  EXPECT_TRUE(f.Grid()->isEnabled());
  ASSERT_EQ(f.Grid()->rowCount(), 3);
  // The number column counts from 1, so row index 2 shows "3".
  EXPECT_EQ(f.Grid()->item(2, 0)->text(), "3");
  EXPECT_EQ(f.Grid()->item(1, 2)->text(), "Image0.bmp");
  // The elements column shows the orientation file name with a leading space, like its header
  // text.
  EXPECT_EQ(f.Grid()->item(1, 3)->text(), " OEI.txt");
  // The last added project becomes the current row.
  EXPECT_EQ(f.Grid()->currentRow(), 2);
  EXPECT_EQ(settings.PathMergeScan(), (dir / "photos").string());
  cvxtest::SaveScreenshot(&f, "merge_scan_form.png");

  // Delete removes the current entry.
  f.Grid()->setFocus();
  // Deleting row 0 (st1) shifts st2 to the front of list.
  f.Grid()->setCurrentCell(0, 1);
  Key(f.Grid(), Qt::Key_Delete);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (dir / "photos" / "st2").string() + "/=Image0.bmp");

  // Clear asks first: No keeps the list, Yes empties it.
  QString text;
  // The second argument picks the button the box is answered with, so 1 here and 0 below give the
  // two outcomes being compared.
  cvxtest::AnswerBox(&text, 1);
  cvxtest::ClickThroughWindow(f.ClearButton());
  EXPECT_EQ(text, "Clear the list?");
  EXPECT_EQ(list.size(), 2u);
  cvxtest::AnswerBox(nullptr, 0);
  cvxtest::ClickThroughWindow(f.ClearButton());
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(f.Grid()->rowCount(), 1);
  EXPECT_FALSE(f.Grid()->isEnabled());
}

TEST(MergeScanForm, TheIndentMustBeAWholeNumberAndRunKeepsTheOptions) {
  cvxtest::UiApp();
  TQsPSettings settings;
  std::vector<std::string> list{"/data/st1/=Image0.jpg"};
  TMergeScanForm f(list, settings);
  f.show();
  EXPECT_TRUE(f.KeepGrayBox()->isChecked()); // a run deletes nothing unless asked to
  // The indent edit stays disabled until the border box is checked.
  EXPECT_FALSE(f.BorderEdit()->isEnabled());
  EXPECT_EQ(f.BorderEdit()->text(), "0");
  f.UseBorderBox()->setChecked(true);
  EXPECT_TRUE(f.BorderEdit()->isEnabled());
  // Non-numeric, fractional, negative and empty text must each raise the message and leave the
  // dialog open.
  for (const char *bad : {"abc", "1.5", "-3", ""}) {
    f.BorderEdit()->setText(bad);
    QString text;
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.RunButton());
    EXPECT_EQ(text, "Invalid value!") << bad;
    EXPECT_TRUE(f.isVisible()) << bad;
    // Focus must return to the edit, unless the window is no longer active, in which case focus
    // cannot be checked.
    EXPECT_TRUE(f.BorderEdit()->hasFocus() || !f.isActiveWindow()) << bad;
  }
  f.BorderEdit()->setText("12");
  f.KeepGrayBox()->setChecked(true);
  f.ScanChannelBox()->setChecked(true);
  cvxtest::ClickThroughWindow(f.RunButton());
  // With a valid indent, Run accepts the dialog, and the getters then report the chosen options.
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(f.Border(), 12);
  EXPECT_TRUE(f.UseBorder());
  EXPECT_TRUE(f.KeepGrayScale());
  EXPECT_TRUE(f.UseScanChannel());
}

TEST(MergeScanForm, EscapeCancelsBothDialogs) {
  cvxtest::UiApp();
  cvxtest::TempDir dir;
  MakeProjects(dir.Path());
  TQsPSettings settings;
  settings.SetPathMergeScan(dir.Path().string());
  std::vector<std::string> list{"/data/st1/=Image0.jpg"};
  TMergeScanForm f(list, settings);
  f.show();
  // Escape in the chooser adds nothing.
  cvxtest::WhenOpen<TAddImageProjectForm>([](TAddImageProjectForm *a) {
    // An item is selected before Escape, to show that a selection alone adds nothing when the
    // chooser is cancelled.
    a->ProjectList()->item(0)->setSelected(true);
    Key(a, Qt::Key_Escape);
  });
  cvxtest::ClickThroughWindow(f.AddButton());
  EXPECT_EQ(list.size(), 1u);
  // Escape on the main form rejects it, which hides it.
  Key(&f, Qt::Key_Escape);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Rejected);
}
