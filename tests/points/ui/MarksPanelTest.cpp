#include "points/ui/QsPointsMarks.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsMarkCreatorCustom.h"
#include "points/QsTools.h"
#include "foundation/QsSettings.h"
#include "points/QsViewerTypes.h"
#include "points/ui/RootScene.h"
#include "scans/ui/QsFileDialogs.h"
#include "scans/ui/UiPress.h"
#include "../../foundation/ui/WindowClick.h"
#include "support/TestSupport.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QVBoxLayout>
#include <QTableWidget>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using viewscene::GridScan;

struct Marks : rootscene::Root {
  QWidget listHost;
  std::unique_ptr<TQsMarksPanel> panel;
  int selectCommands = 0, pickCommands = 0, redraws = 0, updates = 0;
  std::vector<bool> modes;
  explicit Marks(bool aViews = false) : Root(aViews) {
    Open("first.qpf", GridScan(0, 0, 0, 8, 100));
    Open("second.qpf", GridScan(10, 0, 0, 8, 200));
    panel = std::make_unique<TQsMarksPanel>(root.get(), &listHost);
    panel->SetOnSelectCommand([this] { ++selectCommands; });
    panel->SetOnPickCommand([this] { ++pickCommands; });
    panel->SetOnRedrawActiveView([this] { ++redraws; });
    panel->SetOnUpdateActiveView([this] { ++updates; });
    panel->SetOnMarksModeChange([this](bool aOn) { modes.push_back(aOn); });
    panel->FillMarksGrid();
    // On the screen, where the user presses its buttons.
    panel->show();
  }
  TQsMarkCatalog &Catalog(int n) { return *root->MarksCatalogs()->MarkCatalog(n); }
  // The new-mark dialog answering with typed coordinates.
  void Typed(int32_t aID, double x, double y, double z) {
    panel->SetNewMarkDialog([=](RQsNewMark &m) {
      m.ID = aID;
      m.SetCoords = true;
      m.Position = RPoint3DDbl{x, y, z};
      return true;
    });
    cvxtest::ClickThroughWindow(panel->spdbtnAddMark);
  }
  QString CellText(int aRow, int aCol) const {
    const QTableWidgetItem *i = panel->strgrdMarks->item(aRow, aCol);
    return i ? i->text() : QString();
  }
  void SelectRows(int aFirst, int aLast) {
    QTableWidget *g = panel->strgrdMarks;
    g->clearSelection();
    g->setCurrentCell(aFirst, 1);
    g->selectionModel()->select(QItemSelection(g->model()->index(aFirst, 0), g->model()->index(aLast, 4)),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

} // namespace

TEST(MarksPanel, ModeSwitchesButtonsAndTheGridPanel) {
  Marks m;
  m.settings.SetViewScan(0);
  EXPECT_EQ(m.panel->spdbtnAddMark->toolTip(), "Add Mark...");
  EXPECT_EQ(m.panel->spdbtnSaveAllMarkCatalogs->toolTip(), "Save All Catalogs of Marks");
  EXPECT_FALSE(m.panel->spdbtnAddMark->isEnabled());
  EXPECT_EQ(m.listHost.height(), 0);
  // With scans open "Set Marks" is offered; register buttons only with their commands.
  EXPECT_TRUE(m.panel->spdbtnRegistration->isEnabled());
  EXPECT_FALSE(m.panel->spdbtnRegister->isEnabled());
  int registers = 0;
  m.panel->SetOnRegister([&] { ++registers; });
  m.panel->FillMarksGrid();
  cvxtest::ClickThroughWindow(m.panel->spdbtnRegister);
  EXPECT_EQ(registers, 1);

  cvxtest::ClickThroughWindow(m.panel->spdbtnRegistration);
  EXPECT_TRUE(m.panel->MarksMode());
  EXPECT_TRUE(m.root->ScansOpened());
  EXPECT_EQ(m.modes, std::vector<bool>{true});
  EXPECT_EQ(m.updates, 1);
  EXPECT_EQ(m.listHost.height(), 143);
  for (QToolButton *b : {m.panel->spdbtnRemoveMark, m.panel->spdbtnRemoveAll, m.panel->spdbtnOpenCatalog,
                         m.panel->spdbtnExportCatalog, m.panel->spdbtnSaveMarkCatalog,
                         m.panel->spdbtnSaveAllMarkCatalogs})
    EXPECT_TRUE(b->isEnabled()) << b->toolTip().toStdString();
  // "Add Mark..." and "Reset Registration" act only with their dialog and command.
  EXPECT_FALSE(m.panel->spdbtnAddMark->isEnabled());
  EXPECT_FALSE(m.panel->spdbtnUnRegister->isEnabled());
  m.panel->SetNewMarkDialog([](RQsNewMark &) { return false; });
  EXPECT_TRUE(m.panel->spdbtnAddMark->isEnabled());
  // Column widths: 50 for the ID, the rest shared by the coordinates, at most 200 each.
  for (int width : {400, 2000}) {
    m.listHost.resize(width, 143);
    m.listHost.show();
    QCoreApplication::processEvents();
    m.panel->SizeMarksGridColumns();
    QTableWidget *g = m.panel->strgrdMarks;
    const int rest = g->viewport()->width() - g->columnWidth(0) - 50 - 5;
    EXPECT_EQ(g->columnWidth(1), 50);
    EXPECT_EQ(g->columnWidth(2), std::min(200, int(std::nearbyint(rest / 3.0)))) << width;
    EXPECT_EQ(g->columnWidth(4), g->columnWidth(2));
  }
  // Without marks the grid is one empty, disabled row.
  EXPECT_EQ(m.panel->strgrdMarks->rowCount(), 1);
  EXPECT_FALSE(m.panel->strgrdMarks->isEnabled());

  // "All Scans": the geodetic catalogue, which has no file of its own to save.
  m.root->GeoCatalog()->AddMark(RPoint3DDbl{1, 2, 3});
  m.settings.SetViewScan(-1);
  m.panel->FillMarksGrid();
  EXPECT_EQ(m.panel->strgrdMarks->rowCount(), 1);
  EXPECT_EQ(m.CellText(0, 2), " 1.000000");
  EXPECT_FALSE(m.panel->spdbtnSaveMarkCatalog->isEnabled());
  EXPECT_TRUE(m.panel->spdbtnSaveAllMarkCatalogs->isEnabled());

  cvxtest::ClickThroughWindow(m.panel->spdbtnRegistration);
  EXPECT_FALSE(m.panel->MarksMode());
  EXPECT_FALSE(m.root->ScansOpened());
  EXPECT_EQ(m.selectCommands, 1);
  EXPECT_EQ(m.modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(m.listHost.height(), 0);
  for (QToolButton *b : {m.panel->spdbtnAddMark, m.panel->spdbtnRemoveMark, m.panel->spdbtnRemoveAll,
                         m.panel->spdbtnOpenCatalog, m.panel->spdbtnExportCatalog, m.panel->spdbtnSaveMarkCatalog,
                         m.panel->spdbtnSaveAllMarkCatalogs})
    EXPECT_FALSE(b->isEnabled()) << b->toolTip().toStdString();
}

TEST(MarksPanel, TypedMarksAreAddedListedAndRemoved) {
  Marks m;
  m.settings.SetViewScan(1);
  m.panel->EnterMarksMode();
  for (int i = 0; i < 5; ++i)
    m.Typed(10 + i, 1.5 + i, -2.25, 1e-7 * i);
  TQsMarkCatalog &c = m.Catalog(1);
  ASSERT_EQ(c.Count(), 5);
  EXPECT_EQ(m.Catalog(0).Count(), 0);
  EXPECT_EQ(c.Mark(0)->Weight, 1);
  EXPECT_TRUE(c.Mark(0)->UseMark);
  ASSERT_EQ(m.panel->strgrdMarks->rowCount(), 5);
  {
    // The panel over its grid, as the page shows them in marks mode.
    QWidget shot;
    auto *l = new QVBoxLayout(&shot);
    m.panel->setParent(&shot);
    m.listHost.setParent(&shot);
    l->addWidget(m.panel.get());
    l->addWidget(&m.listHost);
    shot.resize(520, 260);
    shot.show();
    QCoreApplication::processEvents();
    m.panel->SizeMarksGridColumns();
    cvxtest::SaveScreenshot(&shot, "marks_panel.png");
    l->removeWidget(m.panel.get());
    l->removeWidget(&m.listHost);
    m.panel->setParent(nullptr);
    m.listHost.setParent(nullptr);
    m.panel->show();
  }
  EXPECT_EQ(m.CellText(2, 0), " 2");
  EXPECT_EQ(m.CellText(2, 1), " 12");
  EXPECT_EQ(m.CellText(2, 2), " 3.500000");
  EXPECT_EQ(m.CellText(2, 3), " -2.250000");
  EXPECT_EQ(m.CellText(2, 4), " 0.000000");

  // A click makes that mark active; one row asks by its ID, No keeps it.
  m.SelectRows(1, 1);
  EXPECT_EQ(c.ActiveNumber(), 1);
  QString text;
  cvxtest::AnswerBox(&text, 1);
  cvxtest::ClickThroughWindow(m.panel->spdbtnRemoveMark);
  EXPECT_EQ(text, "Delete mark ID: 11?");
  EXPECT_EQ(c.Count(), 5);

  // Rows 3 to 5 of the grid: marks 2 to 4 go.
  m.SelectRows(2, 4);
  cvxtest::AnswerBox(&text, 0);
  cvxtest::ClickThroughWindow(m.panel->spdbtnRemoveMark);
  EXPECT_EQ(text, "Delete few marks (3)?");
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Mark(1)->ID, 11);
  EXPECT_TRUE(c.Modified());
  EXPECT_EQ(m.panel->strgrdMarks->rowCount(), 2);

  // An unnumbered mark is asked for by its number.
  c.Mark(0)->ID = -1;
  m.SelectRows(0, 0);
  cvxtest::AnswerBox(&text, 0);
  EXPECT_TRUE(m.panel->RemoveSelectedMarks()); // the Delete key
  EXPECT_EQ(text, "Delete mark № 0?");
  EXPECT_EQ(c.Count(), 1);

  // Saved, the mark is in its file; the emptied catalogue must then be
  // saved over it.
  ASSERT_EQ(c.SaveChecked(), TQsMarkCatalog::TSaveResult::srWritten);
  EXPECT_FALSE(c.Modified());
  cvxtest::AnswerBox(&text, 0);
  cvxtest::ClickThroughWindow(m.panel->spdbtnRemoveAll);
  EXPECT_EQ(text, "Delete all marks?");
  EXPECT_EQ(c.Count(), 0);
  EXPECT_TRUE(c.Modified());

  // Outside marks mode the Delete key is the page's.
  m.panel->LeaveMarksMode();
  EXPECT_FALSE(m.panel->RemoveSelectedMarks());
}

TEST(MarksPanel, SavingKeepsFailedCatalogsModified) {
  Marks m;
  m.settings.SetViewScan(0);
  m.panel->EnterMarksMode();
  m.Typed(1, 1, 2, 3);
  m.settings.SetViewScan(1);
  m.Typed(2, 4, 5, 6);
  TQsMarkCatalog &a = m.Catalog(0), &b = m.Catalog(1);
  ASSERT_TRUE(a.Modified() && b.Modified());
  EXPECT_EQ(a.FileName(), (m.dir / "first.qpm").string());

  // The single save writes the viewed scan's catalogue and names its file.
  m.settings.SetViewScan(0);
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  EXPECT_EQ(text, QString::fromStdString("Complete success!\nWritten: " + (m.dir / "first.qpm").string()));
  EXPECT_FALSE(a.Modified());
  EXPECT_TRUE(std::filesystem::exists(m.dir / "first.qpm"));

  // A write that fails (the name is a folder) keeps the flag, in both saves,
  // and says why.
  std::filesystem::create_directory(m.dir / "blocked");
  b.SetFileName((m.dir / "blocked").string());
  m.settings.SetViewScan(1);
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  EXPECT_EQ(text, QString::fromStdString("Writing file error!\nNot written: " + (m.dir / "blocked").string() + "\n" +
                                         (m.dir / "blocked").string() + " is a folder: save under another name."));
  EXPECT_TRUE(b.Modified());
  a.AddMark(RPoint3DDbl{7, 8, 9});
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  EXPECT_EQ(text, QString::fromStdString("Writing file error!\nNot written: blocked (" + (m.dir / "blocked").string() +
                                         " is a folder: save under another name.)"));
  EXPECT_FALSE(a.Modified());
  EXPECT_TRUE(b.Modified());

  // Written under its new name; after that nothing is left to write, and
  // the box says so rather than claim a success.
  b.SetFileName((m.dir / "second.qpm").string());
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  EXPECT_EQ(text, "Complete success!");
  EXPECT_FALSE(b.Modified());
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  EXPECT_EQ(text, "No catalog of marks needed saving: the scans' marks are as their files hold them.");
  TQsMarkCatalog back;
  back.SetFileName((m.dir / "second.qpm").string());
  back.ReadFromFile();
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Mark(0)->ID, 2);
}

// "Save" and "Save all" of the points page go through the one check: a mark
// file of five marks with a damaged third line is read as two; after an
// edit, each command asks, naming the line and the lines it would lose, and
// on No the file stays byte for byte. An intact catalogue edited beside it
// is written without a question; Yes writes the damaged one too.
TEST(MarksPanel, SavesAskBeforeReplacingADamagedMarkFile) {
  Marks m;
  const std::string damaged = "1\t512001.250000\t6210000.500000\t88.125000\r\n"
                              "2\t512003.750000\t6210004.000000\t88.500000\r\n"
                              "3\t512006.5;6210002.0;88.0\r\n"
                              "4\t512009.000000\t6210001.250000\t87.750000\r\n"
                              "5\t512011.500000\t6209998.750000\t89.000000\r\n";
  const std::string whole = "7\t1.000000\t2.000000\t3.000000\r\n";
  cvxtest::WriteFileBytes(m.dir / "first.qpm", damaged);
  cvxtest::WriteFileBytes(m.dir / "second.qpm", whole);
  m.Catalog(0).ReadFromFile();
  m.Catalog(1).ReadFromFile();
  ASSERT_EQ(m.Catalog(0).Count(), 2);
  m.panel->show();
  m.settings.SetViewScan(0);
  m.panel->EnterMarksMode();
  m.Typed(20, 4, 5, 6);
  m.Scans().SetActiveNumber(0);
  const QString asked = "was read only up to its damaged line 3; the scan now holds 3 marks. Writing them replaces "
                        "the file and loses its 3 lines from line 3 on.";
  QStringList texts;
  cvxtest::PressBoxes({1}, &texts);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("The mark file first.qpm of scan ")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains(asked)) << texts[0].toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), damaged);
  EXPECT_TRUE(m.Catalog(0).Modified());

  // Save all: the damaged file is asked about (No), the edited intact one
  // written without a question.
  m.settings.SetViewScan(1);
  m.Typed(21, 7, 8, 9);
  texts.clear();
  cvxtest::PressBoxes({1, 0}, &texts);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].contains(asked)) << texts[0].toStdString();
  EXPECT_EQ(texts[1], "Not written (read only up to a damaged line, kept as the file holds them): first.qpm");
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), damaged);
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "second.qpm"), whole + "21\t7.000000\t8.000000\t9.000000\r\n");
  EXPECT_FALSE(m.Catalog(1).Modified());

  // Yes writes the scan's marks over it.
  m.settings.SetViewScan(0);
  texts.clear();
  cvxtest::PressBoxes({0, 0}, &texts);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], QString::fromStdString("Complete success!\nWritten: " + (m.dir / "first.qpm").string()));
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), "1\t512001.250000\t6210000.500000\t88.125000\r\n"
                                                         "2\t512003.750000\t6210004.000000\t88.500000\r\n"
                                                         "20\t4.000000\t5.000000\t6.000000\r\n");
}

// An import reads the chosen text file into the viewed scan's marks and
// leaves the scan's own mark file its file: a control list's names after the
// coordinates are read over, the list is never written, and "Save" writes
// the scan's file with the imported marks. A damaged list imports nothing
// and names its line.
TEST(MarksPanel, ImportReadsTheChosenFileIntoTheScansOwnCatalog) {
  Marks m;
  m.settings.SetViewScan(0);
  m.settings.SetPathLastOpenMarkCatalog(m.dir.Path().string() + "/");
  m.panel->EnterMarksMode();
  const std::string control = "101 412300.125 5712300.250 96.400 north pillar, brass bolt\r\n"
                              "102 412310.500 5712296.750 96.125 south pillar\r\n";
  cvxtest::WriteFileBytes(m.dir / "control.txt", control);
  cvxtest::WriteFileBytes(m.dir / "bad.txt", "5\t1.25\tnot a number\t3.75\n");
  RFileDialogRequest asked;
  QString answer = QString::fromStdString((m.dir / "control.txt").string());
  SetFileDialogHook([&](const RFileDialogRequest &r) {
    asked = r;
    return QStringList{answer};
  });
  cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
  EXPECT_EQ(asked.Filter, "Text File (*.txt)|*.txt|All Files (*.*)|*.*");
  EXPECT_EQ(asked.Folder.toStdString(), m.dir.Path().string() + "/");
  ASSERT_EQ(m.Catalog(0).Count(), 2);
  EXPECT_EQ(m.CellText(1, 1), " 102");
  EXPECT_EQ(m.Catalog(0).FileName(), (m.dir / "first.qpm").string());
  EXPECT_TRUE(m.Catalog(0).Modified());

  // A damaged or vanished file is told before anything is asked.
  for (const char *name : {"bad.txt", "gone.txt"}) {
    answer = QString::fromStdString((m.dir / name).string());
    QStringList texts;
    cvxtest::PressBoxes({0}, &texts);
    cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
    EXPECT_EQ(texts, QStringList{QStringLiteral("The marks of %1 are not imported: %2. The marks were left as they were.")
                                     .arg(name, name == std::string("bad.txt") ? "line 1 is not \"ID X Y Z\""
                                                                               : "the file cannot be read")});
    EXPECT_EQ(m.Catalog(0).Count(), 2);
    EXPECT_TRUE(m.Catalog(0).Modified());
  }
  QString text;

  // A mark typed since is offered, under the scan's file, before an import
  // replaces it: Cancel imports nothing, No imports without it.
  answer = QString::fromStdString((m.dir / "control.txt").string());
  m.Typed(9, 7, 8, 9);
  ASSERT_EQ(m.Catalog(0).Count(), 3);
  for (const int button : {2, 1}) {
    QStringList texts;
    cvxtest::PressBoxes({button}, &texts);
    cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith("Modified mark catalogs are present!\nfirst.qpm (scan \"first\", 3 marks)"))
        << texts[0].toStdString();
    EXPECT_EQ(m.Catalog(0).Count(), button == 2 ? 3 : 2) << button;
  }
  SetFileDialogHook(nullptr);

  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  EXPECT_EQ(text, QString::fromStdString("Complete success!\nWritten: " + (m.dir / "first.qpm").string()));
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), "101\t412300.125000\t5712300.250000\t96.400000\r\n"
                                                         "102\t412310.500000\t5712296.750000\t96.125000\r\n");
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "control.txt"), control);
  EXPECT_FALSE(m.Catalog(0).Modified());

  // With all scans viewed the list becomes the project's control marks,
  // unsaved until the project holds them; no scan's marks change.
  m.settings.SetViewScan(-1);
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{answer}; });
  cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
  SetFileDialogHook(nullptr);
  ASSERT_EQ(m.root->GeoCatalog()->Count(), 2);
  EXPECT_EQ(m.root->GeoCatalog()->GetMark(0)->ID, 101);
  EXPECT_TRUE(m.root->GeoCatalog()->Modified());
  EXPECT_EQ(m.Catalog(0).Count(), 2);
  EXPECT_FALSE(m.Catalog(0).Modified());
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "control.txt"), control);
}

// An import and "Delete all marks" replace a scan's marks as a whole, as a
// read of its mark file does: a scan in a registration block leaves it
// first, and the keeper tells whoever keeps the block while the scan still
// holds the marks it was registered with. A scan in no block tells nobody.
TEST(MarksPanel, ImportAndDeleteAllTakeAScanOutOfItsBlockFirst) {
  enum class TWay { Import, DeleteAll, Read };
  const struct Case {
    const char *Name;
    TWay Way;
    bool InBlock;
    int32_t Marks; // the scan holds after
  } cases[] = {{"import, in a block", TWay::Import, true, 3},
               {"import, in no block", TWay::Import, false, 3},
               {"delete all, in a block", TWay::DeleteAll, true, 0},
               {"delete all, in no block", TWay::DeleteAll, false, 0},
               {"its file read, in a block", TWay::Read, true, 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Name);
    Marks m;
    m.settings.SetViewScan(1);
    m.panel->EnterMarksMode();
    TQsMarkCatalog &c = m.Catalog(1);
    c.AddMark(RPoint3DDbl{1, 2, 0.5});
    c.AddMark(RPoint3DDbl{4, 1, 0.25});
    ASSERT_EQ(c.SaveChecked(), TQsMarkCatalog::TSaveResult::srWritten);
    if (k.InBlock)
      c.SetBlockID(45000.5);
    // (scan, the marks it held) each time the keeper tells.
    std::vector<std::pair<int32_t, int32_t>> told;
    m.root->MarksCatalogs()->SetOnLeavingBlock([&](int32_t n) { told.emplace_back(n, m.Catalog(n).Count()); });
    if (k.Way == TWay::Import) {
      cvxtest::WriteFileBytes(m.dir / "list.txt", "7 0.5 0.5 0.1\n8 1.5 0.5 0.1\n9 2.5 0.5 0.1\n");
      SetFileDialogHook([&](const RFileDialogRequest &) {
        return QStringList{QString::fromStdString((m.dir / "list.txt").string())};
      });
      cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
      SetFileDialogHook(nullptr);
    } else if (k.Way == TWay::DeleteAll) {
      QString text;
      cvxtest::AnswerBox(&text, 0);
      cvxtest::ClickThroughWindow(m.panel->spdbtnRemoveAll);
      EXPECT_EQ(text, "Delete all marks?");
    } else {
      c.ReadFromFile();
    }
    EXPECT_EQ(c.Count(), k.Marks);
    EXPECT_EQ(c.BlockID(), -1.0);
    const std::vector<std::pair<int32_t, int32_t>> want =
        k.InBlock ? std::vector<std::pair<int32_t, int32_t>>{{1, 2}} : std::vector<std::pair<int32_t, int32_t>>{};
    EXPECT_EQ(told, want);
  }
}

// After a search over both scans (each changed, the last one active), a mark
// removed in the viewed scan: "Save Catalog of Marks" writes the viewed
// scan's file and names it; the other scan's file is not touched and its
// changes stay unsaved.
TEST(MarksPanel, SaveWritesTheViewedCatalogNotTheLastSearched) {
  Marks m;
  const std::string first = "1\t0.500000\t0.250000\t0.000000\r\n2\t3.500000\t0.750000\t0.000000\r\n";
  const std::string second = "4\t10.500000\t0.500000\t0.000000\r\n";
  cvxtest::WriteFileBytes(m.dir / "first.qpm", first);
  cvxtest::WriteFileBytes(m.dir / "second.qpm", second);
  m.Catalog(0).ReadFromFile();
  m.Catalog(1).ReadFromFile();
  m.Catalog(0).AddMark(RPoint3DDbl{5.25, 2.5, 0});
  m.Catalog(1).AddMark(RPoint3DDbl{12.25, 1.5, 0});
  m.Scans().SetActiveNumber(1);
  m.settings.SetViewScan(0);
  m.panel->EnterMarksMode();
  ASSERT_EQ(m.panel->strgrdMarks->rowCount(), 3);
  m.SelectRows(0, 0);
  cvxtest::AnswerBox(nullptr);
  cvxtest::ClickThroughWindow(m.panel->spdbtnRemoveMark);
  ASSERT_EQ(m.Catalog(0).Count(), 2);
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  EXPECT_EQ(text, QString::fromStdString("Complete success!\nWritten: " + (m.dir / "first.qpm").string()));
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), "2\t3.500000\t0.750000\t0.000000\r\n"
                                                         "-1\t5.250000\t2.500000\t0.000000\r\n");
  EXPECT_FALSE(m.Catalog(0).Modified());
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "second.qpm"), second);
  EXPECT_TRUE(m.Catalog(1).Modified());
}

namespace {

// A fitter that puts the centre a little beside the picked point.
class FakeFitter : public TQsMarkCreatorCustom {
public:
  static inline int Fits = 0;
  static inline int32_t Error = 0;
  static inline RPoint3DDbl Picked;
  static inline int32_t Scan = -2;
  void CreateOrthoMark(int32_t aScanNumber, const RPoint3DDbl &aPoint) override {
    ++Fits;
    Scan = aScanNumber;
    Picked = aPoint;
    FPos = RPoint3DDbl{aPoint.X + 0.01, aPoint.Y, aPoint.Z};
  }
  int32_t ErrorCode() const override { return Error; }
  int32_t InfoCode() const override { return 0; }
  const RPoint3DDbl &Mark3DPos() const override { return FPos; }
  TQsMarkType MarkType() const override { return FType; }
  void SetMarkType(TQsMarkType aValue) override { FType = aValue; }
  double MarkSize() const override { return FSize; }
  void SetMarkSize(double aValue) override { FSize = aValue; }
  int32_t MarkID() const override { return FID; }
  void SetMarkID(int32_t aValue) override { FID = aValue; }
  void SetOnError(TErrorEvent) override {}

private:
  RPoint3DDbl FPos;
  TQsMarkType FType = TQsMarkType::smtZF;
  double FSize = 0;
  int32_t FID = 0;
};

struct FitterInstalled {
  FitterInstalled() {
    SetMarkCreatorMaker([](TScanPointsCatalogKeeper *) { return std::make_unique<FakeFitter>(); });
  }
  ~FitterInstalled() { SetMarkCreatorMaker(nullptr); }
};

} // namespace

TEST(MarksPanel, PickedMarksComeFromTheFitterUnderThePointer) {
  FitterInstalled fitter;
  Marks m(true);
  // The second scan is registered: its marks are kept in its own coordinates.
  TTransformMatrix shift{};
  for (int i = 0; i < 16; i += 5)
    shift[size_t(i)] = 1;
  shift[3] = 5;
  m.Scans().Catalog(1)->SetTransformMatrix(shift);
  ASSERT_TRUE(m.Scans().Catalog(1)->UseMatrix());
  m.Scans().CalculateMaxMin();
  m.settings.SetViewScan(1);
  m.panel->EnterMarksMode();
  TQsSettings global;
  m.settings.SetGlobalSettings(&global);
  m.panel->SetNewMarkDialog([](RQsNewMark &n) {
    n.ID = 42;
    n.MarkType = TQsMarkType::smtSpot;
    n.MarkSize = 0.02;
    return true;
  });
  cvxtest::ClickThroughWindow(m.panel->spdbtnAddMark);
  EXPECT_EQ(m.pickCommands, 1);
  TQsMarkCreatorCustom *f = m.root->Tools()->MarkCreator();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->MarkID(), 42);
  EXPECT_EQ(f->MarkType(), TQsMarkType::smtSpot);
  EXPECT_EQ(global.MarkType(), TQsMarkType::smtSpot);
  EXPECT_EQ(global.MarkSizeCurrent(), 0.02);

  TQsViewerKeeper &views = *m.root->ViewerKeeper();
  views.SetActiveNumber(1);
  TQsViewer &v = *views.ActiveViewer();
  v.FitScale();
  v.UpdateView();
  // Background: no point, no fit, the pick command stays.
  EXPECT_FALSE(m.panel->PickMark(1, 1));
  EXPECT_EQ(FakeFitter::Fits, 0);
  // The middle of the second scan's grid (world X 16, Z 1).
  RPoint3DDbl w;
  ASSERT_TRUE(GeoProject(RPoint3DDbl{16.125, 1.125, 1}, v.ViewerParams()->GLState(), w));
  const int x = int(std::floor(w.X)), y = v.ViewerParams()->PanelHeight() - 1 - int(std::floor(w.Y));
  bool picked = false;
  int px = x, py = y;
  for (int dx = -2; dx <= 2 && !picked; ++dx)
    for (int dy = -2; dy <= 2 && !picked; ++dy)
      if ((picked = m.panel->PickMark(x + dx, y + dy)))
        px = x + dx, py = y + dy;
  ASSERT_TRUE(picked);
  EXPECT_EQ(FakeFitter::Scan, 1);
  EXPECT_EQ(m.selectCommands, 1);
  TQsMarkCatalog &c = m.Catalog(1);
  ASSERT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Mark(0)->ID, 42);
  // Stored untransformed, listed transformed.
  EXPECT_NEAR(c.Mark(0)->X, FakeFitter::Picked.X + 0.01 - 5, 1e-9);
  EXPECT_NEAR(c.GetMarkTransform(0).X, FakeFitter::Picked.X + 0.01, 1e-9);
  EXPECT_NEAR(FakeFitter::Picked.Z, 1, 0.05);

  // A failed fit adds nothing.
  FakeFitter::Error = 30300;
  const int fits = FakeFitter::Fits;
  EXPECT_FALSE(m.panel->PickMark(px, py));
  EXPECT_EQ(FakeFitter::Fits, fits + 1);
  EXPECT_EQ(c.Count(), 1);
  FakeFitter::Error = 0;
  FakeFitter::Fits = 0;
}

TEST(MarksPanel, ActiveMarkChangesFromAWorkerReachTheGridOnTheUiThread) {
  Marks m(true);
  m.settings.SetViewScan(0);
  m.panel->EnterMarksMode();
  for (int i = 0; i < 3; ++i)
    m.Typed(i, i, 0, 0);
  TQsMarkCatalog &c = m.Catalog(0);
  c.SetActiveNumber(0);
  m.redraws = 0;
  std::thread worker([&] {
    c.SetActiveNumber(2);
    m.panel->MarkCatalogChangeActive(0);
  });
  worker.join();
  EXPECT_EQ(m.redraws, 0); // not yet: posted to this thread
  QCoreApplication::processEvents();
  EXPECT_EQ(m.redraws, 1);
  EXPECT_EQ(m.panel->strgrdMarks->currentRow(), 2);
  // Another catalogue's change is not the viewed one's.
  m.panel->MarkCatalogChangeActive(1);
  EXPECT_EQ(m.redraws, 1);
}

TEST(MarksPanel, JoinsTheLayoutTheHostAlreadyHas) {
  rootscene::Root r;
  QWidget host;
  auto *layout = new QVBoxLayout(&host);
  TQsMarksPanel panel(r.root.get(), &host);
  EXPECT_FALSE(panel.spdbtnRegistration->isEnabled()); // no scan open
  EXPECT_EQ(host.layout(), layout);
  EXPECT_GE(layout->indexOf(panel.strgrdMarks), 0);
  // The title row (the caption and the grid's unit) is a row of that layout.
  auto holds = [](QLayout *l, QWidget *w, auto &&self) -> bool {
    if (l->indexOf(w) >= 0)
      return true;
    for (int i = 0; i < l->count(); ++i)
      if (QLayout *inner = l->itemAt(i)->layout(); inner && self(inner, w, self))
        return true;
    return false;
  };
  EXPECT_TRUE(holds(layout, panel.lblPointCatalog, holds));
  EXPECT_TRUE(holds(layout, panel.lblMarksUnits, holds));
  EXPECT_EQ(panel.lblPointCatalog->text(), "Catalog of Points:");
}

// A clipboard scan's marks have no file until the scan is saved as a
// catalog: both saves keep them and say so, and nothing is written into the
// working folder; the file scan's marks beside it are written as before.
TEST(MarksPanel, SavingKeepsAClipboardScansMarksUntilTheScanIsSaved) {
  Marks m;
  TScanPointsCatalogKeeper &scans = *m.root->PointsCatalogs();
  const int32_t clip = scans.AddCatalog("~Qs~CB~" + std::to_string(scans.BufferNumber()), false);
  ASSERT_EQ(m.root->MarksCatalogs()->Count(), 3);
  TQsMarkCatalog &c = m.Catalog(clip);
  ASSERT_EQ(c.PointsCatalog(), scans.Catalog(clip));
  m.panel->EnterMarksMode();
  m.settings.SetViewScan(clip);
  m.Typed(4, 1, 2, 3);
  ASSERT_EQ(c.Count(), 1);
  const std::filesystem::path work = m.dir / "work", cwd = std::filesystem::current_path();
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  EXPECT_EQ(text, "Not written: the scan \"ScanBuffer1\" is kept only in memory.\nSave the scan as a point catalog "
                  "first: its marks are written beside it.");
  m.settings.SetViewScan(0);
  m.Typed(1, 1, 2, 3);
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(text, "Not written (its scan is kept only in memory: save the scan first, its marks are written beside "
                  "it): ScanBuffer1");
  EXPECT_TRUE(c.Modified());
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_FALSE(m.Catalog(0).Modified());
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), "1\t1.000000\t2.000000\t3.000000\r\n");
}

namespace {

// A registration's transform: turned 30 degrees, scaled a little and moved
// some 6.4 m, as a block leaves a scan.
TTransformMatrix RegisteredTransform() {
  const double a = 30 * 3.14159265358979323846 / 180, k = 1.0002;
  TTransformMatrix t;
  t[0] = k * std::cos(a), t[1] = -k * std::sin(a), t[3] = 5.125;
  t[4] = k * std::sin(a), t[5] = k * std::cos(a), t[7] = -3.875;
  t[10] = k, t[11] = 0.25, t[15] = 1;
  return t;
}

} // namespace

// One frame for a registered scan's marks: the grid shows them registered,
// an export writes what the grid shows, and importing that file changes
// nothing (Save then finds the file as it was); a mark typed at a shown
// position is listed there. The unregistered scan beside it takes the
// file's numbers and the typed ones as they are.
TEST(MarksPanel, ARegisteredScansMarksKeepOneFrameThroughExportImportAndTyping) {
  Marks m;
  m.Scans().Catalog(0)->ApplyMatrix(RegisteredTransform());
  ASSERT_TRUE(m.Scans().Catalog(0)->UseMatrix());
  const std::string held = "12\t2.125000\t0.375000\t0.250000\r\n3\t5.500000\t-0.625000\t1.125000\r\n"
                           "35\t-1.750000\t4.250000\t-0.500000\r\n";
  for (int scan : {0, 1}) {
    SCOPED_TRACE(scan == 0 ? "registered" : "not registered");
    const std::filesystem::path own = m.dir / (scan == 0 ? "first.qpm" : "second.qpm");
    cvxtest::WriteFileBytes(own, held);
    TQsMarkCatalog &c = m.Catalog(scan);
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 3);
    m.settings.SetViewScan(scan);
    m.panel->EnterMarksMode();
    m.panel->FillMarksGrid();
    std::vector<RQsMark3D> before;
    for (int i = 0; i < 3; ++i)
      before.push_back(*c.GetMark(i));

    const std::filesystem::path exported = m.dir / "exported.txt";
    c.ExportToFile(exported.string());
    ASSERT_EQ(c.ErrorCode(), 0);
    // The export holds the grid's numbers.
    const std::string text = cvxtest::ReadFileBytes(exported);
    for (int i = 0; i < 3; ++i)
      for (int col : {2, 3, 4})
        EXPECT_NE(text.find(m.CellText(i, col).trimmed().toStdString()), std::string::npos) << i << " " << col;
    EXPECT_EQ(text == held, scan == 1);

    SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(exported.string())}; });
    // The registered scan asks which frame the file is in: the export's.
    QStringList frameAsked;
    if (scan == 0)
      cvxtest::PressBoxes({0}, &frameAsked);
    cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
    SetFileDialogHook(nullptr);
    EXPECT_EQ(frameAsked.size(), scan == 0 ? 1 : 0);
    ASSERT_EQ(c.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.GetMark(i)->ID, before[size_t(i)].ID);
      EXPECT_NEAR(c.GetMark(i)->X, before[size_t(i)].X, 2e-6) << i;
      EXPECT_NEAR(c.GetMark(i)->Y, before[size_t(i)].Y, 2e-6) << i;
      EXPECT_NEAR(c.GetMark(i)->Z, before[size_t(i)].Z, 2e-6) << i;
    }
    // Whatever the last bits of the way back, the file already holds them.
    if (c.Modified()) {
      QString saved;
      cvxtest::AnswerBox(&saved);
      cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
      EXPECT_TRUE(saved.endsWith("already holds these marks.")) << saved.toStdString();
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(own), held);

    // Typed where the grid would show it, the mark is listed as typed.
    m.Typed(21, 412.125, -37.5, 96.25);
    ASSERT_EQ(c.Count(), 4);
    EXPECT_EQ(m.CellText(3, 2), " 412.125000");
    EXPECT_EQ(m.CellText(3, 3), " -37.500000");
    EXPECT_EQ(m.CellText(3, 4), " 96.250000");
    EXPECT_EQ(c.GetMark(3)->X == 412.125, scan == 1);
    c.DeleteMark(3);
    m.panel->LeaveMarksMode();
  }
}

// A mark file's name holds a scan's own coordinates both ways: a registered
// scan's marks exported to a ".qpm" name are written as its own file holds
// them, and imported from there (no question asked) they come back exactly,
// the catalog equal to its file. Its neighbour, a ".txt" export, is in the
// registered frame and comes back as such on Yes.
TEST(MarksPanel, AnExportToAMarkFileNameRoundTripsInTheScansOwnCoordinates) {
  const std::string held = "12\t2.125000\t0.375000\t0.250000\r\n3\t5.500000\t-0.625000\t1.125000\r\n"
                           "35\t-1.750000\t4.250000\t-0.500000\r\n";
  struct Case {
    const char *Name;
    bool Registered;
    const char *File;
    std::vector<int> Buttons; // the frame question's answers
    bool AsHeld;              // the export's text is the mark file's
  } cases[] = {
      {"registered, a mark file's name", true, "copy.qpm", {}, true},
      {"registered, upper case", true, "COPY.QPM", {}, true},
      {"registered, a text file", true, "copy.txt", {0}, false},
      {"not registered, a mark file's name", false, "copy.qpm", {}, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Name);
    Marks m;
    if (k.Registered)
      m.Scans().Catalog(0)->ApplyMatrix(RegisteredTransform());
    cvxtest::WriteFileBytes(m.dir / "first.qpm", held);
    TQsMarkCatalog &c = m.Catalog(0);
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 3);
    std::vector<RQsMark3D> before;
    for (int i = 0; i < 3; ++i)
      before.push_back(*c.GetMark(i));
    const std::filesystem::path exported = m.dir / k.File;
    c.ExportToFile(exported.string());
    ASSERT_EQ(c.ErrorCode(), 0);
    EXPECT_EQ(cvxtest::ReadFileBytes(exported) == held, k.AsHeld);

    m.settings.SetViewScan(0);
    m.panel->EnterMarksMode();
    SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(exported.string())}; });
    QStringList texts;
    cvxtest::PressBoxes(k.Buttons, &texts);
    cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
    SetFileDialogHook(nullptr);
    EXPECT_EQ(texts.size(), qsizetype(k.Buttons.size())) << texts.join("|").toStdString();
    ASSERT_EQ(c.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.GetMark(i)->ID, before[size_t(i)].ID);
      if (k.AsHeld) {
        EXPECT_EQ(c.GetMark(i)->X, before[size_t(i)].X) << i;
        EXPECT_EQ(c.GetMark(i)->Y, before[size_t(i)].Y) << i;
        EXPECT_EQ(c.GetMark(i)->Z, before[size_t(i)].Z) << i;
      } else {
        EXPECT_NEAR(c.GetMark(i)->X, before[size_t(i)].X, 2e-6) << i;
        EXPECT_NEAR(c.GetMark(i)->Y, before[size_t(i)].Y, 2e-6) << i;
        EXPECT_NEAR(c.GetMark(i)->Z, before[size_t(i)].Z, 2e-6) << i;
      }
    }
    if (k.AsHeld)
      EXPECT_FALSE(c.Modified());
    EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), held);
    m.panel->LeaveMarksMode();
  }
}

// After a registration renumbered a scan's typed marks and a mark was typed
// beside them, "Save Catalog of Marks" says so first: Cancel writes
// nothing, No writes the new mark with the IDs the file held, Yes the
// registration's IDs. Its neighbour, a catalog with edits only, is saved
// without the question.
TEST(MarksPanel, SaveAsksBeforeARegistrationsIDsReplaceTheFilesIDs) {
  const std::string held = "12\t2.125000\t0.375000\t0.250000\r\n3\t5.500000\t-0.625000\t1.125000\r\n"
                           "35\t-1.750000\t4.250000\t-0.500000\r\n";
  const std::string added = "17\t7.000000\t8.000000\t9.000000\r\n";
  struct Case {
    const char *name;
    bool registered;
    std::vector<int> buttons;
    std::string file;
  } cases[] = {
      {"Cancel", true, {2}, held},
      {"No: the file's IDs", true, {1, 0}, held + added},
      {"Yes: the registration's IDs",
       true,
       {0, 0},
       "0\t2.125000\t0.375000\t0.250000\r\n2\t5.500000\t-0.625000\t1.125000\r\n"
       "1\t-1.750000\t4.250000\t-0.500000\r\n" + added},
      {"no registration", false, {0}, held + added},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Marks m;
    cvxtest::WriteFileBytes(m.dir / "first.qpm", held);
    TQsMarkCatalog &c = m.Catalog(0);
    c.ReadFromFile();
    if (k.registered) {
      c.NoteIDsBeforeRegistration();
      c.GetMark(0)->ID = 0, c.GetMark(1)->ID = 2, c.GetMark(2)->ID = 1;
      c.NoteRegistrationIDs();
    }
    m.settings.SetViewScan(0);
    m.panel->EnterMarksMode();
    m.Typed(17, 7, 8, 9);
    QStringList texts;
    cvxtest::PressBoxes(k.buttons, &texts);
    cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
    ASSERT_EQ(texts.size(), qsizetype(k.buttons.size())) << texts.join("|").toStdString();
    if (k.registered) {
      EXPECT_EQ(texts[0], "A registration replaced the IDs their files hold of marks in these mark catalogs:\n"
                          "first.qpm (scan \"first\", 3 of 4 marks, also edited)\n"
                          "Write the registration's IDs into the files? No keeps the IDs the files hold and writes "
                          "the other changes with them.");
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), k.file);
    if (k.buttons.size() > 1 || !k.registered) {
      EXPECT_TRUE(texts.back().startsWith("Complete success!")) << texts.back().toStdString();
    }
    // Kept, the registration's IDs stay in the scan and unsaved.
    EXPECT_EQ(c.GetMark(0)->ID, k.registered ? 0 : 12);
    EXPECT_EQ(c.Modified(), k.registered && k.buttons.front() != 0);
  }
}

// After a registration showed a file's marks 301..307 as 0..6, the mark
// shown as 4 is removed and typed again as 4: "Save Catalog of Marks"
// answered No (keep the file's IDs) writes it as 305, the ID the file held
// for it, so that the next registration from the files finds it in the
// other scans.
TEST(MarksPanel, AMarkTypedAgainUnderTheGridsNumberKeepsTheFilesID) {
  Marks m;
  std::string held;
  for (int k = 0; k < 7; ++k)
    held += std::to_string(301 + k) + "\t" + MarkCoordText(1.0 + k) + "\t" + MarkCoordText(2.0) + "\t" +
            MarkCoordText(0.5) + "\r\n";
  cvxtest::WriteFileBytes(m.dir / "first.qpm", held);
  TQsMarkCatalog &c = m.Catalog(0);
  c.ReadFromFile();
  c.NoteIDsBeforeRegistration();
  for (int k = 0; k < 7; ++k)
    c.GetMark(k)->ID = k;
  c.NoteRegistrationIDs();
  m.settings.SetViewScan(0);
  m.panel->EnterMarksMode();
  ASSERT_EQ(m.CellText(4, 1).trimmed(), "4");
  m.SelectRows(4, 4);
  QString text;
  cvxtest::AnswerBox(&text, 0);
  cvxtest::ClickThroughWindow(m.panel->spdbtnRemoveMark);
  EXPECT_EQ(text, "Delete mark ID: 4?");
  m.Typed(4, 5.002, 2.0, 0.5);
  ASSERT_EQ(c.Count(), 7);
  EXPECT_EQ(m.CellText(6, 1).trimmed(), "4") << "shown as the grid numbers it";
  QStringList texts;
  cvxtest::PressBoxes({1, 0}, &texts);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
  ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  EXPECT_TRUE(texts[0].contains("7 of 7 marks")) << texts[0].toStdString();
  std::string want;
  for (int k : {0, 1, 2, 3, 5, 6})
    want += std::to_string(301 + k) + "\t" + MarkCoordText(1.0 + k) + "\t" + MarkCoordText(2.0) + "\t" +
            MarkCoordText(0.5) + "\r\n";
  want += "305\t" + MarkCoordText(5.002) + "\t" + MarkCoordText(2.0) + "\t" + MarkCoordText(0.5) + "\r\n";
  EXPECT_EQ(cvxtest::ReadFileBytes(m.dir / "first.qpm"), want);
}

// "Save All Catalogs of Marks" with nothing to write says so, and that the
// control marks (changed, and shown) are saved with the project; with a
// changed catalog it is the ordinary success.
TEST(MarksPanel, SaveAllWithNothingToWriteSaysWhy) {
  Marks m;
  m.settings.SetViewScan(-1);
  m.root->GeoCatalog()->AddMark(RPoint3DDbl{412300.125, 5712300.25, 96.4});
  m.panel->EnterMarksMode();
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  EXPECT_EQ(text, "No catalog of marks needed saving: the scans' marks are as their files hold them.\n"
                  "The control marks were changed: they are saved with the project (Save Project), not in a "
                  "catalog of marks.");
  EXPECT_FALSE(std::filesystem::exists(m.dir / "first.qpm"));

  m.root->GeoCatalog()->HoldMarksAsSaved();
  m.settings.SetViewScan(0);
  m.panel->FillMarksGrid();
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  EXPECT_EQ(text, "No catalog of marks needed saving: the scans' marks are as their files hold them.");

  m.Catalog(1).AddMark(RPoint3DDbl{10.5, 0.5, 0});
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(m.panel->spdbtnSaveAllMarkCatalogs);
  EXPECT_EQ(text, "Complete success!");
  EXPECT_TRUE(std::filesystem::exists(m.dir / "second.qpm"));
}

// A file in a registered scan's own coordinates (its mark file copied, a
// search's output, a list measured from the scanner) is imported as it
// stands when the user says so, or when its name is a mark file's: Save
// then writes the marks where they were measured, not moved by the
// registration. Yes takes the file as an export (the registered frame),
// Cancel imports nothing; the scan that is not registered asks nothing.
TEST(MarksPanel, ImportAsksWhichFrameARegisteredScansFileIsIn) {
  const std::string held = "12\t2.125000\t0.375000\t0.250000\r\n3\t5.500000\t-0.625000\t1.125000\r\n";
  struct Case {
    const char *Name;
    int Scan;
    const char *File;
    std::vector<int> Buttons; // the frame question's answers
    bool AsStored;            // imported as the file holds the numbers
    bool Imported;
  } cases[] = {
      {"No: the scan's own coordinates", 0, "list.txt", {1}, true, true},
      {"Yes: the registered frame", 0, "list.txt", {0}, false, true},
      {"Cancel", 0, "list.txt", {2}, true, false},
      {"a mark file's name", 0, "copy.QPM", {}, true, true},
      {"not registered", 1, "list.txt", {}, true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Name);
    Marks m;
    m.Scans().Catalog(0)->ApplyMatrix(RegisteredTransform());
    cvxtest::WriteFileBytes(m.dir / k.File, held);
    m.settings.SetViewScan(k.Scan);
    m.panel->EnterMarksMode();
    RFileDialogRequest asked;
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      asked = r;
      return QStringList{QString::fromStdString((m.dir / k.File).string())};
    });
    QStringList texts;
    cvxtest::PressBoxes(k.Buttons, &texts);
    cvxtest::ClickThroughWindow(m.panel->spdbtnOpenCatalog);
    SetFileDialogHook(nullptr);
    ASSERT_EQ(texts.size(), qsizetype(k.Buttons.size())) << texts.join("|").toStdString();
    EXPECT_TRUE(asked.Title.contains(k.Scan == 0 ? "is registered" : "own coordinates")) << asked.Title.toStdString();
    if (!k.Buttons.empty())
      EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Which coordinates does %1 hold?").arg(k.File)));
    TQsMarkCatalog &c = m.Catalog(k.Scan);
    ASSERT_EQ(c.Count(), k.Imported ? 2 : 0);
    if (!k.Imported)
      continue;
    EXPECT_EQ(c.GetMark(0)->X == 2.125 && c.GetMark(1)->Z == 1.125, k.AsStored);
    QStringList saved;
    cvxtest::PressBoxes({0}, &saved);
    cvxtest::ClickThroughWindow(m.panel->spdbtnSaveMarkCatalog);
    const std::string own = cvxtest::ReadFileBytes(m.dir / (k.Scan == 0 ? "first.qpm" : "second.qpm"));
    EXPECT_EQ(own == held, k.AsStored) << own;
  }
}
