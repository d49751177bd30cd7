/*
 * Drives the conversion panel and its dialogs the way a user would, then checks the message boxes,
 * the report list and which catalog files end up on disk. Each test writes point files into a
 * temporary directory and adds tasks through the task dialog, whose file dialog is answered by a
 * hook. It then presses Run and answers the modal boxes that the run opens. Answers are scheduled
 * with AnswerBox, AnswerBoxes or WhenOpen before the click, because the click returns only once
 * the modal window it opened has closed. Nested answers are scheduled inside the callback of the
 * box that comes before them.
 */
#include "scans/ui/QsConvertFrm.h"

#include "../../foundation/ui/PressMark.h"
#include "UiBoxes.h"
#include "UiPress.h"
#include "foundation/QsCSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "scans/QsCTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/ui/QsCSettingsFrm.h"
#include "scans/QsUserProfile.h"
#include "scans/ui/QsFileDialogs.h"
#include "scans/ui/UserProfileFrm.h"
#include "scans/ui/TaskFrm.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The fixture gives each test a fresh temporary directory, settings whose temp dir points there,
// an interface bound to those settings, and a shown panel built on that interface.
class ConvertPanel : public ::testing::Test {
protected:
  // UiApp must run first because the panel widget needs the application. That is why the frame is
  // held by pointer and created here instead of being a plain member.
  void SetUp() override {
    cvxtest::UiApp();
    Settings.SetTempDir(Dir.Path());
    FramePtr = std::make_unique<TQsConvertFrame>();
    Frame().InitFrame(&C);
    // A fixed size gives the report list a known width, so the wrapping checks measure against the
    // same viewport each time.
    Frame().resize(640, 600);
    Frame().show();
  }
  // The hook lambdas capture this test's file names, so the hook is cleared before a later test
  // could receive them.
  void TearDown() override { SetFileDialogHook(nullptr); }
  // Writes aText to Dir/aName and returns the full path. The default is two lines of three numbers
  // each, such as "1.5 2 3", which is enough for a file to convert successfully.
  QString File(const std::string &aName, const std::string &aText = "1.5 2 3\n4 5.25 6\n") {
    cvxtest::WriteFileBytes(Dir / aName, aText);
    return QString::fromStdString((Dir / aName).string());
  }
  // Adds a task through the task dialog; aSetUp runs on the open dialog before "Add" and "Ok".
  void AddTask(QStringList aFiles, std::function<void(TTaskForm *)> aSetUp = {}, bool aShot = false) {
    // Every file dialog that opens during this call answers the same list, so one press of "Add"
    // lists all of aFiles.
    SetFileDialogHook([aFiles](const RFileDialogRequest &) { return aFiles; });
    // Scheduled before the trigger below, because the trigger opens the task dialog modally and
    // returns only after "Ok" has closed it.
    cvxtest::WhenOpen<TTaskForm>([aSetUp, aShot](TTaskForm *f) {
      if (aSetUp)
        aSetUp(f);
      // "Add" opens the hooked file dialog and lists the files; "Ok" then stores the task in C.
      cvxtest::ClickThroughWindow(f->AddButton());
      if (aShot)
        cvxtest::SaveScreenshot(f, "task_dialog.png");
      cvxtest::ClickThroughWindow(f->OkButton());
    });
    // Opens the task dialog. The callback scheduled above adds the files and presses "Ok", so this
    // call returns with the task already stored.
    Frame().AddTaskAction()->trigger();
  }
  // Collects the text of each results list item in order, one string per report line.
  QStringList Report() const {
    QStringList lines;
    for (int i = 0; i < Frame().Results()->count(); ++i)
      lines << Frame().Results()->item(i)->text();
    return lines;
  }
  // A match also requires " -- ", so only report entries written in that form count. A suffix that
  // happens to appear in other text does not.
  bool HasLineEnding(const QString &aEnd) const {
    for (const QString &l : Report())
      if (l.endsWith(aEnd) && l.contains(" -- "))
        return true;
    return false;
  }

  // Members are built in declaration order, so Settings exists before C takes its address. The
  // frame is destroyed first, before the interface it was initialised with.
  cvxtest::TempDir Dir;
  TQsCSettings Settings;
  TQsCInterface C{&Settings};
  std::unique_ptr<TQsConvertFrame> FramePtr;
  // The widget needs the application, which SetUp makes.
  TQsConvertFrame &Frame() const { return *FramePtr; }
};

// Run with no tasks opens a single box, and AnswerBox captures its text and closes it.
TEST_F(ConvertPanel, RunWithoutTasksSaysSo) {
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  EXPECT_EQ(text, "Task for converting is not found!");
}

TEST_F(ConvertPanel, TasksRunAndTheReportTellsWhatHappened) {
  // Three files with the default content, all of which convert.
  const QString a = File("a.xyz"), b = File("b.xyz"), d = File("d.xyz");
  // The first task holds two files. Its check runs inside the open dialog, and the last argument
  // saves a screenshot of the dialog.
  AddTask({a, b}, [](TTaskForm *f) { EXPECT_EQ(f->windowTitle(), "Add task"); }, true);
  ASSERT_EQ(C.Tasks().Count(), 1);
  EXPECT_EQ(Frame().TaskList()->item(0)->text(), "Task 1");
  // The task info lists the task's files one per line under the heading, in the order they were
  // added.
  EXPECT_TRUE(Frame().TaskInfo()->toPlainText().contains("Points catalog files:\n" + a + "\n" + b));

  // A task that asks for targets: this program installs no search, so the
  // search fails and the report says so.
  AddTask({d}, [](TTaskForm *f) {
    // Asks for mark finding on the second task. No search is installed, so the report later
    // carries a mark error for d.
    f->FindMarkBox()->setChecked(true);
    f->UnitsCombo()->setCurrentIndex(1);
  });
  ASSERT_EQ(C.Tasks().Count(), 2);
  // The test expects the units choice at index 1 to store a factor of 1000 on the task.
  EXPECT_EQ(C.Tasks().GetTask(1)->UnitFactor, 1000);
  EXPECT_TRUE(Frame().TaskInfo()->toPlainText().contains("Find marks on the scan: Yes\nMark type: \"Hourglasses \"Type"));

  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  // The counts are files, not tasks: two tasks hold a, b and d, giving "3 from 3". d still counts
  // as converted even though its mark search failed.
  EXPECT_TRUE(text.startsWith("Conversion is completed (3 from 3)!\nTotal time: ")) << text.toStdString();
  EXPECT_EQ(Frame().CompleteCount(), 3);
  // The suffix the report appends after a file name once that file has converted.
  const QString ok = QString::fromUtf8(" ... \xD0\x9E\xD0\x9A");
  EXPECT_TRUE(HasLineEnding(" -- Start task Task 1"));
  EXPECT_TRUE(HasLineEnding(a + ok));
  EXPECT_TRUE(HasLineEnding(d + ok));
  EXPECT_TRUE(HasLineEnding("Finding mark error!"));
  // The catalog is written next to the source file under its stem, so d.xyz becomes d.qpf.
  EXPECT_TRUE(fs::exists(Dir / "d.qpf"));
  cvxtest::SaveScreenshot(FramePtr.get(), "convert_panel.png");

  // Deleting asks first.
  cvxtest::AnswerBox(&text); // Yes
  Frame().DeleteTaskAction()->trigger();
  // The question names Task 2, the task added last, and the delete leaves one task in both C and
  // the list.
  EXPECT_EQ(text, "Delete task Task 2?");
  EXPECT_EQ(C.Tasks().Count(), 1);
  EXPECT_EQ(Frame().TaskList()->count(), 1);
}

TEST_F(ConvertPanel, ProgressWindowOffersCancelAndPauseDuringTheRun) {
  AddTask({File("p.xyz")});
  // Looked at once the window is up and the run pumps its first step.
  struct Seen {
    bool Looked = false, OwnerEnabled = true, OkShown = false, OkEnabled = true, CancelDefault = false;
    QString Step;
    QStringList AdvCaptions;
  } seen;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    // ProcForm is null or hidden until the run shows it, and Looked makes the checks happen only
    // once.
    if (!ProcForm || !ProcForm->isVisible() || seen.Looked)
      return;
    seen.Looked = true;
    look.stop();
    // The panel is disabled while the progress window is up and enabled again after the run
    // (checked at the end of the test).
    seen.OwnerEnabled = Frame().isEnabled();
    QPushButton *ok = ProcForm->GetButton(TProcButton::pbtnOk);
    seen.OkShown = ok->isVisibleTo(ProcForm);
    seen.OkEnabled = ok->isEnabled();
    seen.CancelDefault = ProcForm->GetButton(TProcButton::pbtnCancel)->isDefault();
    seen.Step = ProcForm->findChild<QLabel *>("lblProcName")->text();
    QPushButton *adv = ProcForm->GetButton(TProcButton::pbtnAdvanced);
    seen.AdvCaptions << adv->text();
    // Each press toggles the caption. Two presses return the run to "Pause", so it is not left
    // paused and can finish.
    cvxtest::ClickThroughWindow(adv);
    seen.AdvCaptions << adv->text();
    cvxtest::ClickThroughWindow(adv);
    seen.AdvCaptions << adv->text();
  });
  // An interval of 0 fires on every pass of the event loop, including the modal loop that the run
  // starts.
  look.start(0);
  QString text;
  cvxtest::AnswerBox(&text);
  // Blocks until the run has ended and its completion box has been answered.
  cvxtest::ClickThroughWindow(Frame().RunButton());
  // Stops the timer even when it never saw the window, so it cannot fire in a later test.
  look.stop();
  ASSERT_TRUE(seen.Looked);
  EXPECT_FALSE(seen.OwnerEnabled);
  // OK is shown but stays disabled: the run ends by closing the window.
  EXPECT_TRUE(seen.OkShown);
  EXPECT_FALSE(seen.OkEnabled);
  EXPECT_TRUE(seen.CancelDefault);
  EXPECT_EQ(seen.Step, "Conversion...");
  EXPECT_EQ(seen.AdvCaptions, (QStringList{"Pause", "Continue", "Pause"}));
  EXPECT_TRUE(text.startsWith("Conversion is completed (1 from 1)!")) << text.toStdString();
  EXPECT_TRUE(Frame().isEnabled());
}

TEST_F(ConvertPanel, FilesListedBeforeChoosingTheUserProfileKeepTheirProfile) {
  const QString a = File("a.asc");
  const auto listedAs = TScanPointsCatalogFormat::pcfXYZI_ZF;
  // The task dialog is built directly on C, without the panel, so the test can switch profiles
  // while files are listed.
  TTaskForm t(C);
  t.SetNewTask(true);
  t.show();
  // The files are listed under this format before the user profile is chosen.
  t.ProfileCombo()->setCurrentIndex(int(listedAs));
  SetFileDialogHook([a](const RFileDialogRequest &) { return QStringList{a}; });
  cvxtest::ClickThroughWindow(t.AddButton());
  // Scheduled first because choosing the user profile opens the profile dialog modally. Cancelling
  // it leaves no user profile to switch to.
  cvxtest::WhenOpen<TSpecificProfileForm>(
      [](TSpecificProfileForm *f) { cvxtest::ClickThroughWindow(f->CancelButton()); }, &t);
  // Switching profile with files listed stores them as a finished task under the earlier format,
  // and the dialog moves on to a new, empty task.
  t.ProfileCombo()->setCurrentIndex(int(TScanPointsCatalogFormat::pcfSpecific));
  ASSERT_EQ(C.Tasks().Count(), 1);
  EXPECT_EQ(C.Tasks().GetTask(0)->CatalogFormat, listedAs);
  EXPECT_EQ(C.Tasks().GetTask(0)->Files, std::vector<std::string>{a.toStdString()});
  // The dialog goes on with the next task.
  EXPECT_EQ(t.TaskNameCombo()->currentText(), "Task 2");
  EXPECT_EQ(t.FileList()->count(), 0);
  EXPECT_TRUE(t.AddProfileButton()->isEnabled());
}

TEST_F(ConvertPanel, ScansWithoutPositionsAreListedAndNothingIsConverted) {
  // The content is not a valid header, so this scan has no position data.
  const QString q = File("q.xyb", "not a header\n");
  AddTask({q}, [](TTaskForm *f) {
    // The XYB format forces the scan-position check on and locks it, and fixes the units to
    // meters.
    f->ProfileCombo()->setCurrentIndex(int(TScanPointsCatalogFormat::pcfXYB));
    EXPECT_TRUE(f->CheckScanPosBox()->isChecked());
    EXPECT_FALSE(f->CheckScanPosBox()->isEnabled());
    EXPECT_EQ(f->UnitsCombo()->currentText(), "meters");
    EXPECT_FALSE(f->UnitsCombo()->isEnabled());
  });
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  // The run is refused as a whole: the box names each scan file without its directory, no catalog
  // is written and no report line appears.
  EXPECT_EQ(text, "There are no scan coordinates for the following scans:\nq.xyb\n");
  EXPECT_FALSE(fs::exists(Dir / "q.qpf"));
  EXPECT_EQ(Frame().Results()->count(), 0);
}

// A task whose catalog is open as a scan (here: the program says so of
// "hall.qpf") converts nothing: the panel names the catalog and the way out,
// and the open scan's file stays as it is. Once the scan is closed it runs.
TEST_F(ConvertPanel, CatalogsOpenAsScansAreNotConvertedOver) {
  // Fixed negative and fractional coordinates, so the replacing catalog's bytes surely differ from
  // the sentinel text written below.
  const QString hall = File("hall.xyz", "-1.5 2.25 -0.75\n3.5 -4.25 0.5\n"), yard = File("yard.xyz");
  // A sentinel content, used to prove that the refused run leaves this file untouched.
  cvxtest::WriteFileBytes(Dir / "hall.qpf", "the open scan's catalog");
  bool open = true;
  const fs::path catalog = Dir / "hall.qpf";
  // The hook answers whether a catalog name belongs to an open scan. It reads open by reference,
  // so setting open to false later changes the answer for the second run.
  C.Converter().SetOnCatalogOpen([&open, catalog](const std::string &aName) {
    return open && fs::equivalent(aName, catalog);
  });
  // yard comes first and is not open, yet yard.qpf is not written either: the check refuses the
  // whole run before anything is converted.
  AddTask({yard, hall});
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  EXPECT_TRUE(text.startsWith("These catalogs are open as scans and would be replaced by the conversion:\n" +
                              QString::fromStdString(catalog.string()) + "\nClose the scans first"))
      << text.toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(catalog), "the open scan's catalog");
  EXPECT_FALSE(fs::exists(Dir / "yard.qpf"));
  EXPECT_EQ(Frame().Results()->count(), 0);

  open = false;
  QStringList texts;
  // The first button answers each box: Yes to replacing the existing hall.qpf, then OK on the
  // completion box.
  cvxtest::AnswerBoxes({0, 0}, &texts); // Yes, replace it; OK
  cvxtest::ClickThroughWindow(Frame().RunButton());
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].startsWith("This catalog exists already:\n" + QString::fromStdString(catalog.string())))
      << texts[0].toStdString();
  EXPECT_TRUE(texts[1].startsWith("Conversion is completed (2 from 2)!")) << texts[1].toStdString();
  // After the replace answer the catalog holds converted data instead of the sentinel.
  EXPECT_NE(cvxtest::ReadFileBytes(catalog), "the open scan's catalog");
}

// Catalogs on disk (registered, or holding saved edits) are replaced only
// when the user says so, named in one question for the whole batch: "No"
// converts the rest and says how many files were left; "Yes" replaces them;
// a batch with no catalog on disk asks nothing.
TEST_F(ConvertPanel, ExistingCatalogsAreReplacedOnlyWhenTheUserSaysSo) {
  const QString a = File("a.xyz"), b = File("b.xyz"), c = File("c.xyz");
  // Pre-existing catalogs for a and b. c has none on the first run.
  cvxtest::WriteFileBytes(Dir / "a.qpf", "registered catalog a");
  cvxtest::WriteFileBytes(Dir / "b.qpf", "registered catalog b");
  AddTask({a, b});
  AddTask({c});
  const QString names = QString::fromStdString((Dir / "a.qpf").string() + "\n" + (Dir / "b.qpf").string());

  QStringList texts;
  // Button 1 says No to the replace question, and button 0 closes the completion box.
  cvxtest::AnswerBoxes({1, 0}, &texts); // No; OK
  cvxtest::ClickThroughWindow(Frame().RunButton());
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], "These 2 catalogs exist already:\n" + names + "\nReplace them with the new conversion?");
  // Only c is converted, but the total still counts all three listed files, and the box ends by
  // naming the two files that were skipped.
  EXPECT_TRUE(texts[1].startsWith("Conversion is completed (1 from 3)!")) << texts[1].toStdString();
  EXPECT_TRUE(texts[1].endsWith("\n\nSkipped: 2 files, whose existing catalogs were kept."))
      << texts[1].toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(Dir / "a.qpf"), "registered catalog a");
  EXPECT_EQ(cvxtest::ReadFileBytes(Dir / "b.qpf"), "registered catalog b");
  EXPECT_TRUE(fs::exists(Dir / "c.qpf"));

  // Again: now all three exist, and "Yes" replaces them.
  texts.clear();
  // The first run wrote c.qpf, so all three catalogs exist now. The question lists a and b first,
  // which is why only a prefix is compared.
  cvxtest::AnswerBoxes({0, 0}, &texts);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].startsWith("These 3 catalogs exist already:\n" + names)) << texts[0].toStdString();
  EXPECT_TRUE(texts[1].startsWith("Conversion is completed (3 from 3)!")) << texts[1].toStdString();
  EXPECT_FALSE(texts[1].contains("Skipped"));
  EXPECT_NE(cvxtest::ReadFileBytes(Dir / "a.qpf"), "registered catalog a");

  // Nothing on disk: no question.
  C.Tasks().Clear();
  // d has no catalog on disk, so only the completion box opens.
  AddTask({File("d.xyz")});
  texts.clear();
  // Exactly one answer is scheduled. A replace question here would take it, and the size check
  // below would fail.
  cvxtest::AnswerBoxes({0}, &texts);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("Conversion is completed (1 from 1)!")) << texts[0].toStdString();
  EXPECT_TRUE(fs::exists(Dir / "d.qpf"));
}

TEST_F(ConvertPanel, TaskDialogRefusesAnEmptyTaskAndSettingsKeepTheUsersExtension) {
  QString text;
  // Inside the dialog the box answer is scheduled before "Ok". The empty task makes "Ok" show the
  // box without closing the dialog, so reject closes it.
  cvxtest::WhenOpen<TTaskForm>([&text](TTaskForm *f) {
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f->OkButton());
    f->reject();
  });
  Frame().AddTaskAction()->trigger();
  EXPECT_EQ(text, "Points catalogs are not found!");
  EXPECT_EQ(C.Tasks().Count(), 0);

  TQsCSettingsForm s(Settings);
  s.show();
  // Profile 2 with filter 0 enables the extension edit. Apply stores the extension before the
  // default profile is changed and "Ok" saves everything.
  s.ProfileCombo()->setCurrentIndex(2);
  s.FilterCombo()->setCurrentIndex(0);
  EXPECT_TRUE(s.ExtensionEdit()->isEnabled());
  s.ExtensionEdit()->setText("pnt");
  cvxtest::ClickThroughWindow(s.ApplyButton());
  s.DefaultProfileCombo()->setCurrentIndex(5);
  cvxtest::ClickThroughWindow(s.OkButton());
  EXPECT_EQ(Settings.ProfileParam(TScanPointsCatalogFormat(2)).FilterNum, 0);
  EXPECT_EQ(Settings.ProfileParam(TScanPointsCatalogFormat(2)).FilterExt, "pnt");
  // The test expects the default-profile index chosen above to come back as the package number.
  EXPECT_EQ(Settings.PackageNumber(), 5);

  // The task dialog offers that extension first.
  RFileDialogRequest seen;
  // The hook records the request and returns no names, so nothing is listed and only the offered
  // filter is examined.
  SetFileDialogHook([&seen](const RFileDialogRequest &r) {
    seen = r;
    return QStringList();
  });
  TTaskForm t(C);
  t.SetNewTask(true);
  t.show();
  t.ProfileCombo()->setCurrentIndex(2);
  cvxtest::ClickThroughWindow(t.AddButton());
  // The filter string holds "description|pattern" pairs, and the user's extension is offered
  // first, ahead of the format's own patterns.
  EXPECT_TRUE(seen.Filter.startsWith("Defined by the user (*.pnt)|*.pnt|Points catalog files (*.asc)|"));
  EXPECT_EQ(seen.FilterIndex, 1);
}

TEST_F(ConvertPanel, UserProfileTaskTakesTheSampleFileUnlessTheProfileIsCancelled) {
  const QString sample = File("user.txt", "head\n1;2;3\n4;5;6\n");
  TTaskForm t(C);
  t.SetNewTask(true);
  // Cancelling the profile dialog removes the profile it made, so no file is listed and the
  // container stays empty.
  cvxtest::WhenOpen<TSpecificProfileForm>(
      [](TSpecificProfileForm *f) { cvxtest::ClickThroughWindow(f->CancelButton()); }, &t);
  t.ProfileCombo()->setCurrentIndex(int(TScanPointsCatalogFormat::pcfSpecific));
  EXPECT_EQ(t.FileList()->count(), 0);
  EXPECT_EQ(C.SpecificProfile().Count(), 0);

  SetFileDialogHook([sample](const RFileDialogRequest &) { return QStringList{sample}; });
  // Semicolon delimiter, the sample file, one hidden row (the "head" line), then division and
  // three column roles before "Ok".
  cvxtest::WhenOpen<TSpecificProfileForm>(
      [](TSpecificProfileForm *f) {
        cvxtest::PressMark(f->DelimButton(TSpecificProfileForm::dkSemiColon));
        cvxtest::ClickThroughWindow(f->SelectFileButton());
        f->HideRowsEdit()->setValue(1);
        cvxtest::ClickThroughWindow(f->DivideButton());
        f->ChooseRole(0, 2);
        f->ChooseRole(1, 3);
        f->ChooseRole(2, 4);
        cvxtest::ClickThroughWindow(f->OkButton());
      },
      &t);
  // Setting an index equal to the current one emits no change, so the combo goes to 0 first to
  // make the user profile open the dialog again.
  t.ProfileCombo()->setCurrentIndex(0);
  t.ProfileCombo()->setCurrentIndex(int(TScanPointsCatalogFormat::pcfSpecific));
  ASSERT_EQ(t.FileList()->count(), 1);
  EXPECT_EQ(t.FileList()->item(0)->text(), sample);
  // After the profile is accepted the dialog is adding a task, and that task is already stored at
  // index 0 in C.
  ASSERT_TRUE(t.TaskAdding());
  const TQsCTask &task = *C.Tasks().GetTask(0);
  EXPECT_EQ(task.ParametersNumber, 0);
  // The one hidden row reaches the task as its count of lines to skip.
  EXPECT_EQ(task.ScipLinesCount, 1);

  // Converts straight through the interface, without the panel or any message boxes.
  C.RunConvert();
  EXPECT_EQ(C.Converter().ErrorCode(), 0);
  EXPECT_TRUE(fs::exists(Dir / "user.qpf"));

  // Cancelling the dialog again leaves the last-profile index on the profile
  // that exists, not on the one the dialog made and deleted.
  TTaskForm t2(C);
  t2.SetNewTask(true);
  cvxtest::WhenOpen<TSpecificProfileForm>(
      [](TSpecificProfileForm *f) { cvxtest::ClickThroughWindow(f->CancelButton()); }, &t2);
  t2.ProfileCombo()->setCurrentIndex(int(TScanPointsCatalogFormat::pcfSpecific));
  EXPECT_EQ(C.SpecificProfile().Count(), 1);
  EXPECT_EQ(C.SpecificProfile().LastElement(), 0);
}

// A partial import says what it dropped on its report line; a file whose
// points all lie beyond the limit and a second file of one stem say why.
TEST_F(ConvertPanel, ReportLineShowsDroppedPointsAndTheReasonOfAFailure) {
  // Of the five lines, 1000.5 and 2000 lie beyond the limit and "not a point" cannot be read,
  // which leaves two points and a partial import.
  const QString a = File("a.txt", "1 2 3\n1000.5 2 3\n2000 1 1\nnot a point\n4 5 6\n");
  // Every coordinate is far beyond the limit, so this file fails completely.
  const QString geo = File("geo.txt", "590000 5800000 100\n590001 5800001 101\n");
  // Shares the stem "a" with a.txt, so both would write the same catalog, and this one is refused.
  const QString same = File("a.xyz", "7 8 9\n");
  AddTask({a, geo, same});
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(Frame().RunButton());
  // Only a.txt converts, out of the three files listed.
  EXPECT_TRUE(text.startsWith("Conversion is completed (1 from 3)!")) << text.toStdString();
  EXPECT_TRUE(HasLineEnding(a + QString::fromUtf8(" ... \xD0\x9E\xD0\x9A") +
                            " (2 points beyond the 1000 m limit, 1 unreadable line skipped)"))
      << Report().join('\n').toStdString();
  bool beyond = false, sameName = false;
  for (const QString &l : Report()) {
    beyond = beyond || l.contains("All points lie beyond the catalog's coordinate limit");
    sameName = sameName || l.contains("Another file of this task has the same name");
  }
  EXPECT_TRUE(beyond);
  EXPECT_TRUE(sameName);
  // The failed file writes no catalog.
  EXPECT_FALSE(fs::exists(Dir / "geo.qpf"));
  cvxtest::SaveScreenshot(FramePtr.get(), "convert_panel_dropped_counts.png");
}

// A batch with a failed file ends in a warning that names the file and says
// what to do, with the figures of its first point; the report's lines wrap,
// so the reason is read without scrolling sideways.
TEST_F(ConvertPanel, ABatchWithAFailedFileEndsInAWarningThatNamesItAndSaysWhatToDo) {
  // b is listed after the failing geo, so a failure does not stop the files that follow it.
  const QString a = File("a.txt", "1.5 2 3\n4 5.25 6\n");
  const QString geo = File("geo.txt", "590123.456 5800456.789 102.5\n590124.0 5800457.25 101.75\n");
  const QString b = File("b.txt", "-7.5 8 -0.25\n");
  AddTask({a, geo, b});
  QStringList texts, titles;
  // Records the title and text of each box and presses its first button. With no catalogs on disk,
  // only the completion box is expected.
  cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
    titles << f->windowTitle();
    texts << cvxtest::BoxText(f);
    cvxtest::ClickThroughWindow(f->GetButton(0));
  });
  cvxtest::ClickThroughWindow(Frame().RunButton());
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(titles[0], "Attention");
  EXPECT_TRUE(texts[0].startsWith("Conversion is completed (2 from 3)!")) << texts[0].toStdString();
  // The expected reason names the file and quotes the first point with Z to three decimals. It
  // suggests an origin near the data, with Z 0.
  const QString why = "geo.txt: All points lie beyond the catalog's coordinate limit (1000 m)! The first point lies "
                      "at X 590123.456, Y 5800456.789, Z 102.500. Subtract an origin near the data from every point "
                      "(such as X 590100, Y 5800400, Z 0) before converting the file, and add it back when the scan "
                      "is registered.";
  EXPECT_TRUE(texts[0].endsWith("\n\nNot done:\n" + why)) << texts[0].toStdString();
  EXPECT_FALSE(fs::exists(Dir / "geo.qpf"));
  EXPECT_TRUE(fs::exists(Dir / "b.qpf"));

  // The reason's line of the report wraps inside the list.
  QListWidget *report = Frame().Results();
  QListWidgetItem *line = nullptr;
  for (int i = 0; i < report->count(); ++i)
    if (report->item(i)->text().contains("Subtract an origin"))
      line = report->item(i);
  ASSERT_NE(line, nullptr);
  // Lets the list lay out the new items before their rectangles are measured.
  QApplication::processEvents();
  const QRect r = report->visualItemRect(line);
  EXPECT_LE(r.right(), report->viewport()->width());
  // A height of more than two font lines shows that the long reason wraps inside the viewport
  // instead of extending sideways.
  EXPECT_GT(r.height(), 2 * report->fontMetrics().height());
  EXPECT_FALSE(report->horizontalScrollBar()->isVisible());
  cvxtest::SaveScreenshot(FramePtr.get(), "convert_panel_failed_file.png");

  // A batch without a failure still ends in plain news (after the question
  // about the catalogs the first batch wrote).
  C.Tasks().Clear();
  // a.qpf and b.qpf were written by the first batch, so the replace question comes first this
  // time.
  AddTask({a, b});
  titles.clear();
  texts.clear();
  // The outer answer takes the replace question. The inner one is scheduled while that question is
  // still open, with the question excluded, so it is already waiting for the completion box that
  // the run shows next.
  cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *q) {
    cvxtest::WhenOpen<TCustomDlgForm>(
        [&](TCustomDlgForm *f) {
          titles << f->windowTitle();
          texts << cvxtest::BoxText(f);
          cvxtest::ClickThroughWindow(f->GetButton(0));
        },
        q);
    cvxtest::ClickThroughWindow(q->GetButton(0)); // Yes, replace them
  });
  cvxtest::ClickThroughWindow(Frame().RunButton());
  ASSERT_EQ(texts.size(), 1);
  // With no failed file the completion box carries the "Information" title, not "Attention".
  EXPECT_EQ(titles[0], "Information");
  EXPECT_FALSE(texts[0].contains("Not done"));
}

} // namespace
