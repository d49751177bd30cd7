#include "../../foundation/ui/WindowClick.h"
#include "../MarkReFit.h"
#include "points/ui/QsScansFrme.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxColorDialog.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTypes.h"
#include "points/QsTools.h"
#include "points/ui/ExportParamsFrm.h"
#include "points/ui/PointExportCommands.h"
#include "points/ui/QsMarkSave.h"
#include "points/ui/QsPointsMessages.h"
#include "points/ui/RootScene.h"
#include "scans/CatalogFile.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/Unprivileged.h"
#include "support/LaterWrite.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>

#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace {

using viewscene::GridScan;

using cvxtest::AnswerBoxes;
namespace fs = std::filesystem;

// Presses OK of the progress window once its work has ended.
void ConfirmProgress(int *aConfirmed) {
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, aConfirmed] {
    if (!ProcForm || !ProcForm->GetButton(TProcButton::pbtnOk)->isEnabled())
      return;
    timer->stop();
    timer->deleteLater();
    ++*aConfirmed;
    cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnOk));
  });
  timer->start(5);
}

struct Frame : rootscene::Root {
  std::unique_ptr<TQsScansFrame> frame;
  std::vector<int32_t> errors;
  std::vector<int32_t> closed;
  int closedAll = 0, openLoft = 0;
  Frame() {
    root->SetOnError([this](int32_t c) {
      if (c)
        errors.push_back(c);
    });
    frame = std::make_unique<TQsScansFrame>(root.get());
    frame->SetOnCloseScan([this](int32_t n, int32_t &) { closed.push_back(n); });
    frame->SetOnCloseAllScans([this] { ++closedAll; });
    frame->SetOnOpenLoft([this] { ++openLoft; });
    frame->InitFrame();
    frame->resize(700, 400);
    frame->show();
  }
  ~Frame() {
    frame.reset();
    SetFileDialogHook(nullptr);
    SetFolderChoiceHook(nullptr);
    SetColorDialogHook(nullptr);
  }
  // Opens the files through the ribbon's open command.
  void OpenThroughFrame(const QStringList &aFiles) {
    SetFileDialogHook([aFiles](const RFileDialogRequest &r) {
      EXPECT_TRUE(r.Multi);
      EXPECT_EQ(r.Filter, "Corvanexis Points Format (*.qpf)|*.qpf|All Files (*.*)|*.*");
      return aFiles;
    });
    frame->acnOpenScan();
    SetFileDialogHook(nullptr);
  }
  QString Cell(int r, int c) const {
    const QTableWidgetItem *i = frame->strgrdScans->item(r, c);
    return i ? i->text() : QString();
  }
  QPoint CellCenter(int r, int c) const { return frame->strgrdScans->visualRect(frame->strgrdScans->model()->index(r, c)).center(); }
  void Mouse(QEvent::Type aType, int r, int c, Qt::KeyboardModifiers aMods = Qt::NoModifier, QPoint aShift = {}) {
    QWidget *vp = frame->strgrdScans->viewport();
    const QPointF at = CellCenter(r, c) + aShift;
    const Qt::MouseButtons held = aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(aType, at, vp->mapToGlobal(at), aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  aMods);
    QApplication::sendEvent(vp, &e);
  }
  void Click(int r, int c, Qt::KeyboardModifiers aMods = Qt::NoModifier) {
    Mouse(QEvent::MouseButtonPress, r, c, aMods);
    Mouse(QEvent::MouseButtonRelease, r, c, aMods);
  }
  std::vector<bool> Selected() {
    std::vector<bool> s;
    for (int i = 0; i < Scans().Count(); ++i)
      s.push_back(Scans().Catalog(i)->Selected());
    return s;
  }
};

// A 2 m square of aSide x aSide points at the origin whose heights vary by
// up to 10 cm, as a scanned floor does.
fixture::TScan RoughGridScan(int aSide) {
  fixture::TScan s = GridScan(0, 0, 0, aSide, 100);
  for (size_t k = 0; k < s.Cubes[0].Points.size(); ++k)
    s.Cubes[0].Points[k].Z = 10000 + int32_t((k * 7) % 11) * 100;
  for (fixture::TPt &p : s.Up)
    p.Z = s.Cubes[0].Points[p.Number - 1].Z;
  return s;
}

// Copies every point of the open scan aScan into a new clipboard scan, as
// Copy does with a region around the whole scan; its number.
int32_t AddClipboardScanOf(Frame &f, int32_t aScan) {
  std::vector<RScanPointDbl> pts;
  TQsScanPointsProcessor &proc = *f.root->ScanPointsProcessor();
  const double inf = std::numeric_limits<double>::infinity();
  proc.CubesSelector().SetRange(RBox3DDbl{-inf, inf, -inf, inf, -inf, inf});
  using O = TPointProcessorOption;
  proc.ProcessPoints(aScan, 1, {O::ppoUseSpecRange, O::ppoParsePoints},
                     [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t aNumber, uint32_t aColor, uint32_t *,
                         TQsPointCatalogFlag aFlag) {
                       if (aFlag == TQsPointCatalogFlag::qspmfPoint)
                         pts.push_back(RScanPointDbl{aNumber, p.X, p.Y, p.Z, aColor});
                     });
  const int32_t n = f.Scans().AddCatalog("~Qs~CB~" + std::to_string(f.Scans().BufferNumber()), false);
  TScanPointsCatalog &clip = *f.Scans().Catalog(n);
  clip.SetFileAccuracy(f.Scans().Catalog(aScan)->FileAccuracy());
  RBox3DDbl b{pts[0].X, pts[0].X, pts[0].Y, pts[0].Y, pts[0].Z, pts[0].Z};
  for (const RScanPointDbl &p : pts)
    BoxIncludePoint(b, RPoint3DDbl{p.X, p.Y, p.Z});
  clip.SetRange(b.X1, b.Y1, b.Z1, b.X2, b.Y2, b.Z2);
  clip.UpLayer().SetPointCount(int32_t(pts.size()));
  clip.UpLayer().CreateBuffer();
  std::copy(pts.begin(), pts.end(), clip.UpLayer().Points().begin());
  clip.UpLayer().SetBuffered(true);
  clip.SetVisible(true);
  f.frame->ShowScans();
  return n;
}

// A clipboard scan of aCount points held in memory, as Copy makes it of a
// floor 50 m across: each point with the number of its level in the source
// scan and its intensity as a grey. Its number.
int32_t AddFloorClipboardScan(Frame &f, int64_t aCount) {
  const int32_t n = f.Scans().AddCatalog("~Qs~CB~" + std::to_string(f.Scans().BufferNumber()), false);
  TScanPointsCatalog &clip = *f.Scans().Catalog(n);
  clip.SetFileAccuracy(10000);
  clip.UpLayer().SetPointCount(int32_t(aCount));
  clip.UpLayer().CreateBuffer();
  std::vector<RScanPointDbl> &pts = clip.UpLayer().Points();
  for (int64_t i = 0; i < aCount; ++i) {
    const uint32_t grey = uint32_t(55 + (i * 37) % 200);
    pts[size_t(i)] = RScanPointDbl{uint32_t(1) << std::min(15, __builtin_ctzll(uint64_t(i) + 1)),
                                   -25.0 + 0.025 * double(i % 2000), 12.0 + 0.02 * double(i / 2000),
                                   -1.6 + 0.004 * double((i * 7) % 11), 0x0A000000u | grey << 16 | grey << 8 | grey};
  }
  clip.SetRange(-25.0, 12.0, -1.6, -25.0 + 0.025 * 1999, 12.0 + 0.02 * double((aCount - 1) / 2000), -1.6 + 0.04);
  clip.UpLayer().SetBuffered(true);
  clip.SetVisible(true);
  f.frame->ShowScans();
  return n;
}

// The doors through which a clipboard scan is saved, with the answers their
// questions take (0: Yes).
enum class TClipDoor { SaveProject, Exit, Delete, DeleteAll, OpenProject, Save, Export };
struct RClipDoor {
  const char *Name;
  TClipDoor Door;
  std::vector<int> Answers;
};
const RClipDoor kClipDoors[] = {{"Save Project", TClipDoor::SaveProject, {0}},
                                {"Exit", TClipDoor::Exit, {0}},
                                {"Delete", TClipDoor::Delete, {0, 0}},
                                {"Delete all", TClipDoor::DeleteAll, {0, 0}},
                                {"Open Project", TClipDoor::OpenProject, {0}},
                                {"Save", TClipDoor::Save, {}},
                                {"Export to a catalog", TClipDoor::Export, {}}};

// Goes through aDoor with the clipboard scan aClip, the page's export into
// aCatalog expected to end as aExported; for Exit whether the program may
// end, otherwise true.
bool EnterClipDoor(Frame &f, int32_t aClip, TClipDoor aDoor, const fs::path &aCatalog,
                   TExportCommandResult aExported = TExportCommandResult::ecrDone) {
  switch (aDoor) {
  case TClipDoor::SaveProject: f.frame->acnSaveProject(); break;
  case TClipDoor::Exit: return f.frame->SaveModifiedScans();
  case TClipDoor::Delete:
    f.Click(aClip, 3);
    f.frame->acnCloseScan();
    break;
  case TClipDoor::DeleteAll: f.frame->acnCloseAllScans(); break;
  case TClipDoor::OpenProject: f.frame->acnOpenProject(); break;
  case TClipDoor::Save:
    f.Click(aClip, 3);
    f.frame->acnSaveScan();
    break;
  case TClipDoor::Export: {
    f.settings.SetViewScan(aClip);
    f.settings.ExportSettings()->SetStep(1);
    QWidget owner;
    cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *p) {
      cvxtest::ClickThroughWindow(p->OkButton());
      cvxtest::AnswerProgress();
    });
    const RPointExportTools tools{&f.settings, f.root->Tools(), f.root->ScanPointsProcessor(), f.root->Objects(),
                                  &f.Scans()};
    EXPECT_EQ(RunPointExport(tools, &owner, QString::fromStdString(aCatalog.string()), 1), aExported);
    break;
  }
  }
  return true;
}

// Saves the clipboard scan aClip through aDoor: the file dialogs choose
// aCatalog for it, site.qip to save a project and other.qip to open.
// Expects the door's questions and, for Save Project, its success text and
// the project listing aCatalog.
void PassClipDoor(Frame &f, int32_t aClip, const RClipDoor &aDoor, const fs::path &aCatalog) {
  // Open Project opens a sound project: a damaged one is refused before any
  // door question.
  const fs::path qip = f.dir / "site.qip", other = f.dir / "other.qip";
  cvxtest::WriteFileBytes(other, "[SCANS]\nCount=1\nScan0=alpha.qpf\n[MARKS]\nCount=0\n");
  SetFileDialogHook([&](const RFileDialogRequest &r) {
    const fs::path chosen = !r.Filter.contains("*.qip") ? aCatalog : r.Save ? qip : other;
    return QStringList{QString::fromStdString(chosen.string())};
  });
  int confirmed = 0;
  if (aDoor.Door == TClipDoor::SaveProject)
    ConfirmProgress(&confirmed);
  QStringList texts;
  AnswerBoxes(aDoor.Answers, &texts);
  EXPECT_TRUE(EnterClipDoor(f, aClip, aDoor.Door, aCatalog));
  SetFileDialogHook(nullptr);
  EXPECT_EQ(texts.size(), int(aDoor.Answers.size())) << texts.join("|").toStdString();
  if (aDoor.Door == TClipDoor::SaveProject) {
    EXPECT_EQ(confirmed, 1);
    EXPECT_NE(cvxtest::ReadFileBytes(qip).find(aCatalog.filename().string()), std::string::npos);
  }
  EXPECT_EQ(ProcForm, nullptr);
}

// The points of the catalog aFile, read back as a scan; -1 when it does not open.
int64_t CatalogPoints(const std::filesystem::path &aFile) {
  TScanPointsCatalogKeeper keeper;
  const int32_t n = keeper.AddCatalog(aFile.string(), true);
  if (n < 0)
    return -1;
  keeper.Catalog(n)->Open(false);
  return keeper.Catalog(n)->ErrorCode() == 0 ? int64_t(keeper.Catalog(n)->PointCount()) : -1;
}

// Shows a limit box over the western third of a 2 m grid scan at the origin
// ("Show Only Inner Points" stays off: every point is drawn).
void ShowLimitBoxOverAThird(Frame &f) {
  TQsLimitBox &box = *f.root->Objects()->LimitBox();
  box.SetRange(RBox3DDbl{-0.1, 0.7, -0.1, 2.1, -0.1, 2.1});
  box.SetVisible(true);
}

} // namespace

TEST(ScansFrame, OpensScansListsThemAndSelectsByMouseAndKeys) {
  Frame f;
  EXPECT_EQ(f.frame->grpbxScanCatalog->title(), "Scans Catalog:");
  EXPECT_EQ(f.frame->strgrdScans->horizontalHeaderItem(3)->text(), " Scan Name");
  EXPECT_EQ(f.frame->strgrdScans->horizontalHeaderItem(7)->text(), "Status");
  EXPECT_FALSE(f.frame->strgrdScans->isEnabled());

  const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  fixture::TScan registered = GridScan(5, 0, 0, 8, 200);
  for (int i = 0; i < 16; i += 5)
    registered.Matrix[i] = 1;
  const std::string b = f.Write("beta.qpf", registered);
  std::ofstream(f.dir / "alpha.qpm") << "1\t0.5\t0.5\t1\n2\t1.5\t0.5\t1\n";
  std::ofstream(f.dir / "junk.qpf") << "no catalog here";
  f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString((f.dir / "junk.qpf").string()),
                      QString::fromStdString(b), QString::fromStdString(a)});
  // The junk file is refused (its code reaches the page), the repeated one skipped.
  ASSERT_EQ(f.Scans().Count(), 2);
  EXPECT_FALSE(f.errors.empty());
  EXPECT_EQ(f.settings.PathLastOpenScan(), f.dir.Path().string() + "/");
  EXPECT_TRUE(f.frame->strgrdScans->isEnabled());
  EXPECT_EQ(f.frame->strgrdScans->rowCount(), 2);
  EXPECT_EQ(f.Cell(0, 0), " 1");
  EXPECT_EQ(f.Cell(0, 3), "alpha");
  EXPECT_EQ(f.Cell(0, 4), QString::fromStdString(a));
  EXPECT_EQ(f.Cell(0, 5), "2");
  EXPECT_EQ(f.Cell(1, 5), "0");
  EXPECT_EQ(f.Cell(0, 6), " NO");
  EXPECT_EQ(f.Cell(1, 6), " YES");
  EXPECT_EQ(f.Cell(1, 7), " Not modified");
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, false}));

  f.Click(1, 3);
  EXPECT_EQ(f.Selected(), (std::vector<bool>{false, true}));
  f.Click(0, 5, Qt::ControlModifier);
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, true}));
  f.Click(1, 4, Qt::ControlModifier);
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, false}));
  f.Click(0, 4, Qt::ControlModifier); // the only selected scan stays selected
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, false}));
  f.Click(1, 6, Qt::ShiftModifier);
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, true}));
  // A drag from the first row to the second selects both; a small move does not.
  f.Click(0, 3);
  f.Mouse(QEvent::MouseButtonPress, 0, 3);
  f.Mouse(QEvent::MouseMove, 0, 3, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, false}));
  f.Mouse(QEvent::MouseMove, 1, 3);
  f.Mouse(QEvent::MouseButtonRelease, 1, 3);
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, true}));

  // Visibility and colour of every selected scan from a selected row.
  f.Click(0, 1);
  EXPECT_FALSE(f.Scans().Catalog(0)->Visible());
  EXPECT_FALSE(f.Scans().Catalog(1)->Visible());
  SetColorDialogHook([](TColor &c) {
    c = 0x00FF00;
    return true;
  });
  f.Click(1, 2);
  EXPECT_EQ(f.Scans().Catalog(0)->Color(), 0x00FF00);
  EXPECT_EQ(f.Scans().Catalog(1)->Color(), 0x00FF00);
  f.Click(1, 3);
  f.Click(0, 1); // an unselected row: only its own scan
  EXPECT_TRUE(f.Scans().Catalog(0)->Visible());
  EXPECT_FALSE(f.Scans().Catalog(1)->Visible());
  f.frame->FrameKeyDown(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(f.Selected(), (std::vector<bool>{true, true}));
  cvxtest::SaveScreenshot(f.frame.get(), "scans_frame.png");

  f.Mouse(QEvent::MouseButtonDblClick, 0, 3);
  EXPECT_EQ(f.openLoft, 1);

  // The anchor on a scan closed elsewhere (the grid not yet refilled).
  f.Click(1, 3);
  f.Scans().DeleteCatalog(1);
  f.Click(0, 3, Qt::ShiftModifier);
  f.Mouse(QEvent::MouseButtonPress, 0, 4);
  f.Mouse(QEvent::MouseMove, 0, 6);
  f.Mouse(QEvent::MouseButtonRelease, 0, 6);
  EXPECT_EQ(f.Selected(), std::vector<bool>{true});
  f.OpenThroughFrame({QString::fromStdString(b)});
  ASSERT_EQ(f.Scans().Count(), 2);

  // Delete with the grid focused closes the selected scans after the question.
  f.Click(1, 3);
  f.frame->strgrdScans->setFocus();
  QStringList texts;
  AnswerBoxes({0}, &texts);
  f.frame->FrameKeyDown(Qt::Key_Delete, Qt::NoModifier);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0], "Delete selected scan?\n\nbeta.qpf?\n");
  EXPECT_EQ(f.closed, std::vector<int32_t>{1});
  ASSERT_EQ(f.Scans().Count(), 1);
  EXPECT_EQ(f.root->MarksCatalogs()->Count(), 1);
  EXPECT_EQ(f.frame->strgrdScans->rowCount(), 1);
  EXPECT_EQ(f.Cell(0, 3), "alpha");
}

TEST(ScansFrame, ClosingModifiedScansAsksToSaveThemFirst) {
  Frame f;
  const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  const std::string b = f.Write("beta.qpf", GridScan(5, 0, 0, 8, 200));
  f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b)});
  ASSERT_EQ(f.Scans().Count(), 2);
  TTransformMatrix shift{};
  for (int i = 0; i < 16; i += 5)
    shift[size_t(i)] = 1;
  shift[3] = 2.5;
  f.Scans().Catalog(0)->SetTransformMatrix(shift);
  ASSERT_TRUE(f.Scans().Catalog(0)->Modified());
  f.frame->ShowScans();
  EXPECT_EQ(f.Cell(0, 7), " MODIFIED");
  f.settings.SetViewScan(0);

  // Cancel at the second question closes nothing.
  QStringList texts;
  AnswerBoxes({0, 2}, &texts);
  f.frame->acnCloseScan();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], "Modified scans are present!\nSave modified scans?");
  EXPECT_EQ(f.Scans().Count(), 2);

  // Yes saves before closing: the file keeps the registration.
  texts.clear();
  AnswerBoxes({0, 0}, &texts);
  f.frame->acnCloseScan();
  EXPECT_EQ(texts.size(), 2);
  ASSERT_EQ(f.Scans().Count(), 1);
  EXPECT_EQ(f.settings.ViewScan(), -1);
  EXPECT_EQ(f.closed, std::vector<int32_t>{0});
  TScanPointsCatalogKeeper again;
  again.SetTempDir(f.dir.Path().string() + "/");
  const int n = again.AddCatalog(a, true);
  ASSERT_EQ(n, 0);
  again.Catalog(0)->Open(false);
  EXPECT_TRUE(again.Catalog(0)->UseMatrix());
  EXPECT_EQ(again.Catalog(0)->TransformMatrix()[3], 2.5);

  // Closing all: No discards the edit, the scans go.
  f.Scans().Catalog(0)->SetTransformMatrix(shift);
  texts.clear();
  AnswerBoxes({0, 1}, &texts);
  f.frame->acnCloseAllScans();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], "Delete all scans?");
  EXPECT_EQ(f.closedAll, 1);
  EXPECT_EQ(f.Scans().Count(), 0);
  EXPECT_FALSE(f.frame->strgrdScans->isEnabled());
  EXPECT_EQ(f.frame->strgrdScans->rowCount(), 1);
}

// Marks changed in the program are unsaved work of their scans: the list
// says so, and "Delete all" and "Open Project" name them in one question.
// Cancel keeps everything, Yes writes them; a mark file the scans never read
// (a project opens its scans without their marks) is asked about before it
// is replaced, and a No there keeps the scans open.
TEST(ScansFrame, ClosingAllAndOpeningAProjectOfferTheChangedMarksFirst) {
  Frame f;
  const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  const std::string b = f.Write("beta.qpf", GridScan(5, 0, 0, 8, 200));
  const std::filesystem::path alphaMarks = f.dir / "alpha.qpm", betaMarks = f.dir / "beta.qpm";
  std::ofstream(alphaMarks) << "7 0.125 0.250 0.000\n";
  f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b)});
  ASSERT_EQ(f.Scans().Count(), 2);
  TQsMarkCatalog &alpha = *f.root->MarksCatalogs()->MarkCatalog(0), &beta = *f.root->MarksCatalogs()->MarkCatalog(1);
  ASSERT_EQ(alpha.Count(), 1);
  EXPECT_EQ(f.Cell(0, 7), " Not modified");
  alpha.GetMark(0)->ID = 8;
  beta.AddMark(RPoint3DDbl{5.5, 0.25, 0.01});
  f.frame->ShowScans();
  EXPECT_EQ(f.Cell(0, 7), " Marks modified");
  EXPECT_EQ(f.Cell(1, 7), " Marks modified");
  const QString question = "Modified mark catalogs are present!\nalpha.qpm (scan \"alpha\", 1 mark)\n"
                           "beta.qpm (scan \"beta\", 1 mark)\nSave modified mark catalogs?";

  QStringList texts;
  AnswerBoxes({0, 2}, &texts);
  f.frame->acnCloseAllScans();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], question);
  EXPECT_EQ(f.Scans().Count(), 2);
  EXPECT_EQ(f.closedAll, 0);

  // A project of alpha alone: Yes writes both catalogs, then it opens.
  std::ofstream(f.dir / "site.qip") << "[SCANS]\nCount=1\nScan0=alpha.qpf\n[MARKS]\nCount=0\n";
  SetFileDialogHook([&](const RFileDialogRequest &) {
    return QStringList{QString::fromStdString((f.dir / "site.qip").string())};
  });
  texts.clear();
  AnswerBoxes({0}, &texts);
  f.frame->acnOpenProject();
  SetFileDialogHook(nullptr);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0], question);
  ASSERT_EQ(f.Scans().Count(), 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(alphaMarks), "8\t0.125000\t0.250000\t0.000000\r\n");
  EXPECT_EQ(cvxtest::ReadFileBytes(betaMarks), "-1\t5.500000\t0.250000\t0.010000\r\n");

  // The project's alpha has read its marks, as Add does: a mark placed
  // there is written beside them.
  TQsMarkCatalog &opened = *f.root->MarksCatalogs()->MarkCatalog(0);
  ASSERT_EQ(opened.Count(), 1);
  EXPECT_FALSE(opened.Modified());
  opened.AddMark(RPoint3DDbl{0.5, 0.5, 0});
  texts.clear();
  AnswerBoxes({0, 0}, &texts);
  f.frame->acnCloseAllScans();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], "Modified mark catalogs are present!\nalpha.qpm (scan \"alpha\", 2 marks)\n"
                      "Save modified mark catalogs?");
  EXPECT_EQ(f.Scans().Count(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(alphaMarks),
            "8\t0.125000\t0.250000\t0.000000\r\n-1\t0.500000\t0.500000\t0.000000\r\n");
}

// A door stopped at its last question (the clipboard scan's Cancel) keeps
// every scan open, and the list tells what the earlier answers wrote: Yes
// saved the scan and the marks, No left both unsaved.
TEST(ScansFrame, ADoorStoppedLateListsWhatItsEarlierAnswersWrote) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "Yes to the scans and the marks" : "No to the scans and the marks");
    Frame f;
    const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
    const std::string b = f.Write("beta.qpf", GridScan(5, 0, 0, 8, 200));
    const std::filesystem::path alphaMarks = f.dir / "alpha.qpm";
    std::ofstream(alphaMarks) << "7 0.125 0.250 0.000\n";
    f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b)});
    ASSERT_EQ(f.Scans().Count(), 2);
    AddClipboardScanOf(f, 0);
    f.root->MarksCatalogs()->MarkCatalog(0)->GetMark(0)->ID = 8;
    TTransformMatrix shift{};
    for (int i = 0; i < 16; i += 5)
      shift[size_t(i)] = 1;
    shift[3] = 2.5;
    f.Scans().Catalog(1)->SetTransformMatrix(shift);
    f.frame->ShowScans();
    ASSERT_EQ(f.Cell(0, 7), " Marks modified");
    ASSERT_EQ(f.Cell(1, 7), " MODIFIED");
    const std::string betaBefore = cvxtest::ReadFileBytes(b);

    QStringList texts;
    const int answer = save ? 0 : 1;
    AnswerBoxes({0, answer, answer, 2}, &texts); // Delete all, scans, marks, the clipboard scan
    f.frame->acnCloseAllScans();
    ASSERT_EQ(texts.size(), 4) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[3].startsWith("The clipboard scan \"ScanBuffer1\""));
    ASSERT_EQ(f.Scans().Count(), 3);
    EXPECT_EQ(cvxtest::ReadFileBytes(alphaMarks) == "8\t0.125000\t0.250000\t0.000000\r\n", save);
    EXPECT_EQ(cvxtest::ReadFileBytes(b) != betaBefore, save);
    EXPECT_EQ(f.Cell(0, 7), save ? " Not modified" : " Marks modified");
    EXPECT_EQ(f.Cell(1, 7), save ? " Not modified" : " MODIFIED");
  }
}

// The next day's session: the scans come back through Add or through Open
// Project, and either way each reads the marks saved beside it. The grid
// counts them, nothing is unsaved, a damaged file is told with its line,
// and the first mark placed is written beside the saved ones.
TEST(ScansFrame, ScansOfAReopenedProjectReadTheirMarksAsAddDoes) {
  for (const bool project : {false, true}) {
    SCOPED_TRACE(project ? "Open Project" : "Add");
    Frame f;
    const std::string a = f.Write("north.qpf", GridScan(0, 0, 0, 8, 100));
    const std::string b = f.Write("south.qpf", GridScan(5, 0, 0, 8, 100));
    const std::string north = "3\t0.250000\t0.500000\t0.010000\r\n7\t0.750000\t0.250000\t0.020000\r\n";
    const std::string south = "4 5.25 0.5 0.01\n5 5.5;0.75;0.02\n";
    cvxtest::WriteFileBytes(f.dir / "north.qpm", north);
    cvxtest::WriteFileBytes(f.dir / "south.qpm", south);
    cvxtest::WriteFileBytes(f.dir / "site.qip", "[SCANS]\r\nCount=2\r\nScan0=north.qpf\r\nScan1=south.qpf\r\n[MARKS]\r\nCount=0\r\n");
    QStringList texts;
    AnswerBoxes({0}, &texts);
    if (project) {
      SetFileDialogHook([&](const RFileDialogRequest &) {
        return QStringList{QString::fromStdString((f.dir / "site.qip").string())};
      });
      f.frame->acnOpenProject();
      SetFileDialogHook(nullptr);
    } else {
      f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b)});
    }
    ASSERT_EQ(f.Scans().Count(), 2);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], "Mark catalogs not read whole:\n"
                        "south.qpm: line 2 is not \"ID X Y Z\"; 1 marks were read, the lines from 2 on were not.");
    TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(0);
    EXPECT_EQ(marks.Count(), 2);
    EXPECT_FALSE(marks.Modified());
    EXPECT_EQ(f.Cell(0, 5), "2");
    EXPECT_EQ(f.Cell(1, 5), "1");
    EXPECT_EQ(f.Cell(0, 7), " Not modified");
    EXPECT_EQ(f.Cell(1, 7), " Not modified");

    marks.AddMark(RPoint3DDbl{0.5, 0.625, 0.015});
    texts.clear();
    AnswerBoxes({0, 0}, &texts);
    f.frame->acnCloseAllScans();
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_EQ(texts[1], "Modified mark catalogs are present!\nnorth.qpm (scan \"north\", 3 marks)\n"
                        "Save modified mark catalogs?");
    EXPECT_EQ(f.Scans().Count(), 0);
    EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "north.qpm"), north + "-1\t0.500000\t0.625000\t0.015000\r\n");
    EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "south.qpm"), south);
  }
}

// Closing scans listed above the viewed one leaves the same scan viewed and
// active; closing the viewed scan itself views all scans.
TEST(ScansFrame, ClosingScansKeepsTheViewedScan) {
  struct Case {
    int32_t View;
    std::vector<int> Close;
    const char *Viewed; // nullptr: all scans
  } cases[] = {{2, {0}, "gamma"}, {1, {0, 2}, "beta"}, {2, {0, 1}, "gamma"}, {0, {2}, "alpha"}, {1, {0, 1}, nullptr}};
  for (const Case &c : cases) {
    Frame f;
    QStringList files;
    for (const char *name : {"alpha", "beta", "gamma"})
      files << QString::fromStdString(f.Write(std::string(name) + ".qpf", GridScan(0, 0, 0, 4, 100)));
    f.OpenThroughFrame(files);
    ASSERT_EQ(f.Scans().Count(), 3);
    f.settings.SetViewScan(c.View);
    f.Scans().SetActiveNumber(c.View);
    f.Click(c.Close.front(), 3);
    for (size_t i = 1; i < c.Close.size(); ++i)
      f.Click(c.Close[i], 3, Qt::ControlModifier);
    AnswerBoxes({0}, nullptr);
    f.frame->acnCloseScan();
    ASSERT_EQ(f.Scans().Count(), int(3 - c.Close.size())) << c.View;
    const int32_t view = f.settings.ViewScan();
    if (!c.Viewed) {
      EXPECT_EQ(view, -1);
      continue;
    }
    ASSERT_GE(view, 0) << c.Viewed;
    ASSERT_LT(view, f.Scans().Count()) << c.Viewed;
    EXPECT_EQ(f.Scans().Catalog(view)->Name(), c.Viewed);
    EXPECT_EQ(f.Scans().ActiveNumber(), view) << c.Viewed;
  }
}

TEST(ScansFrame, ProjectsAreCreatedSavedAndOpened) {
  Frame f;
  const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  f.OpenThroughFrame({QString::fromStdString(a)});
  f.root->GeoCatalog()->AddMark(RPoint3DDbl{1, 2, 3});
  // A name without extension gets ".qip".
  const QString typed = QString::fromStdString((f.dir / "site").string());
  SetFileDialogHook([typed](const RFileDialogRequest &r) {
    EXPECT_TRUE(r.Save);
    EXPECT_EQ(r.Filter, "Corvanexis Project (*.qip)|*.qip|All Files (*.*)|*.*");
    return QStringList{typed};
  });
  int confirmed = 0;
  ConfirmProgress(&confirmed);
  f.frame->acnSaveProject(); // no name yet: asks for one first
  SetFileDialogHook(nullptr);
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(f.frame->edtFileName->text(), typed + ".qip");
  EXPECT_TRUE(std::filesystem::exists(f.dir / "site.qip"));
  EXPECT_TRUE(f.frame->memInfo->toPlainText().contains("Number of scans - 1\n1. alpha - found"));
  EXPECT_EQ(ProcForm, nullptr);

  // Opening it again brings the scan back. Closed, the scan leaves the
  // project's account.
  AnswerBoxes({0}, nullptr);
  f.frame->acnCloseAllScans();
  ASSERT_EQ(f.Scans().Count(), 0);
  EXPECT_TRUE(f.frame->memInfo->toPlainText().contains("Number of scans - 0"));
  EXPECT_FALSE(f.frame->memInfo->toPlainText().contains("alpha"));
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{typed + ".qip"}; });
  f.frame->acnOpenProject();
  EXPECT_EQ(f.Scans().Count(), 1);
  EXPECT_EQ(f.Cell(0, 3), "alpha");
  EXPECT_EQ(f.root->GeoCatalog()->Count(), 1);
  EXPECT_EQ(f.settings.PathLastOpenProject(), f.dir.Path().string() + "/");

  // A damaged project gives its code and leaves no progress window.
  std::ofstream(f.dir / "broken.qip") << "[SCANS]\nCount=3\nScan0=alpha.qpf\n";
  f.errors.clear();
  SetFileDialogHook([&](const RFileDialogRequest &) {
    return QStringList{QString::fromStdString((f.dir / "broken.qip").string())};
  });
  f.frame->acnOpenProject();
  SetFileDialogHook(nullptr);
  EXPECT_NE(std::find(f.errors.begin(), f.errors.end(), 30009), f.errors.end());
  EXPECT_EQ(ProcForm, nullptr);
}

// Two clipboard scans beside a scan file: each is offered as a catalog;
// the project lists the saved ones by their catalogs and the end message
// names each one left out. Cancel at the second, for a new project, keeps
// the project that was open, its name and its file.
TEST(ScansFrame, SaveProjectOffersEachClipboardScan) {
  struct Case {
    const char *Name;
    std::vector<int> Answers; // the two clipboard questions, then the end message
    std::vector<std::string> Listed;
    QString End; // the end message; empty: "successfully saved" in the progress window
  } cases[] = {
      {"Yes, Yes", {0, 0}, {"alpha.qpf", "first.qpf", "second.qpf"}, ""},
      {"Yes, No", {0, 1, 0}, {"alpha.qpf", "first.qpf"},
       "The project is saved without the clipboard scan \"ScanBuffer2\": it was not saved as a point catalog, and "
       "its points are kept only in memory."},
      {"No, No", {1, 1, 0}, {"alpha.qpf"},
       "The project is saved without 2 clipboard scans: they were not saved as point catalogs, and their points are "
       "kept only in memory:\n\"ScanBuffer1\"\n\"ScanBuffer2\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100)))});
    for (int k = 0; k < 2; ++k) {
      const int32_t n = f.Scans().AddCatalog("~Qs~CB~" + std::to_string(f.Scans().BufferNumber()), false);
      ASSERT_EQ(n, k + 1);
      TScanPointsCatalog &clip = *f.Scans().Catalog(n);
      clip.SetFileAccuracy(10000);
      clip.SetRange(k, 0, 0, k + 1, 1, 1);
      clip.UpLayer().SetPointCount(50);
      clip.UpLayer().CreateBuffer();
      for (int i = 0; i < 50; ++i)
        clip.UpLayer().Points()[size_t(i)] = RScanPointDbl{1, k + 0.02 * i, 0.5, 0.25, 0x808080};
      clip.UpLayer().SetBuffered(true);
      clip.SetVisible(true);
    }
    f.frame->ShowScans();
    const fs::path qip = f.dir / "site.qip";
    std::vector<std::string> catalogs{(f.dir / "first.qpf").string(), (f.dir / "second.qpf").string()};
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      if (r.Filter.contains("*.qip"))
        return QStringList{QString::fromStdString(qip.string())};
      const QString next = QString::fromStdString(catalogs.front());
      catalogs.erase(catalogs.begin());
      return QStringList{next};
    });
    int confirmed = 0;
    if (c.End.isEmpty())
      ConfirmProgress(&confirmed);
    QStringList texts;
    AnswerBoxes(c.Answers, &texts);
    f.frame->acnSaveProject();
    ASSERT_EQ(texts.size(), int(c.Answers.size()));
    EXPECT_EQ(confirmed, c.End.isEmpty() ? 1 : 0);
    if (!c.End.isEmpty()) {
      EXPECT_EQ(texts.back(), c.End);
    }
    EXPECT_EQ(ProcForm, nullptr);
    f.root->GeoCatalog()->AddMark(RPoint3DDbl{1, 2, 3}); // not in the saved project

    Frame g;
    g.root->Project()->SetFileName(qip.string());
    g.root->Project()->OpenProject();
    ASSERT_EQ(g.root->Project()->ErrorCode(), 0);
    std::vector<std::string> listed;
    for (int32_t i = 0; i < g.Scans().Count(); ++i) {
      listed.push_back(fs::path(g.Scans().Catalog(i)->FileName()).filename().string());
      EXPECT_TRUE(g.Scans().Catalog(i)->FileOnDisk()) << listed.back();
    }
    EXPECT_EQ(listed, c.Listed);
    if (listed.size() > 1) {
      EXPECT_EQ(g.Scans().Catalog(1)->PointCount(), 50u);
    }

    // New Project over it asks only about the clipboard scans not saved yet;
    // cancelled at the last of them, nothing of the project changes. With
    // both saved it asks nothing and lists their catalogs.
    const std::string before = cvxtest::ReadFileBytes(qip);
    const fs::path other = f.dir / "other.qip";
    catalogs = {(f.dir / "third.qpf").string()};
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      return QStringList{QString::fromStdString(r.Filter.contains("*.qip") ? other.string() : catalogs.front())};
    });
    texts.clear();
    const std::vector<int> again = c.Listed.size() == 3   ? std::vector<int>{}
                                   : c.Listed.size() == 2 ? std::vector<int>{2}
                                                          : std::vector<int>{1, 2};
    if (again.empty())
      ConfirmProgress(&confirmed);
    AnswerBoxes(again, &texts);
    f.frame->acnNewProject();
    EXPECT_EQ(texts.size(), int(again.size()));
    EXPECT_EQ(fs::exists(other), again.empty());
    if (again.empty()) {
      const std::string listed = cvxtest::ReadFileBytes(other);
      EXPECT_NE(listed.find("first.qpf"), std::string::npos) << listed;
      EXPECT_NE(listed.find("second.qpf"), std::string::npos) << listed;
    } else {
      EXPECT_EQ(f.frame->edtFileName->text().toStdString(), qip.string());
      EXPECT_EQ(f.root->Project()->FileName(), qip.string());
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(qip), before);
    SetFileDialogHook(nullptr);
  }
}

// Every way a clipboard scan is saved writes all its points, with a limit
// box shown over a third of them as without one: Save Project, Exit, Delete,
// Delete all, Open Project and Save.
TEST(ScansFrame, EveryDoorWritesAClipboardScanWholeWhateverTheLimitBox) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  for (const bool box : {true, false})
    for (const RClipDoor &d : kClipDoors) {
      // The page's export takes what the limit box shows, by design.
      if (d.Door == TClipDoor::Export)
        continue;
      SCOPED_TRACE(std::string(d.Name) + (box ? ", limit box shown" : ", no limit box"));
      Frame f;
      f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
      const int32_t clip = AddClipboardScanOf(f, 0);
      const int64_t held = QsClipboardPointCount(*f.Scans().Catalog(clip));
      ASSERT_EQ(held, 1600);
      if (box)
        ShowLimitBoxOverAThird(f);
      const fs::path catalog = f.dir / "kept clip.qpf";
      PassClipDoor(f, clip, d, catalog);
      EXPECT_EQ(CatalogPoints(catalog), held);
    }
}

// A clipboard scan as large as Copy makes it by default (5,000,000 points,
// more than the 2,000,000 a catalog's overview holds) is saved whole at every
// door: Save Project, Exit, Delete, Delete all, Open Project, Save and the
// points page's export to a catalog. The catalog's overview is a level under
// 2,000,000 points.
TEST(ScansFrame, EveryDoorWritesAClipboardScanOfFiveMillionPointsWhole) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  constexpr int64_t kCount = 5000000;
  for (const RClipDoor &d : kClipDoors) {
    SCOPED_TRACE(d.Name);
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
    const int32_t clip = AddFloorClipboardScan(f, kCount);
    ASSERT_EQ(QsClipboardPointCount(*f.Scans().Catalog(clip)), kCount);
    const fs::path catalog = f.dir / "floor.qpf";
    PassClipDoor(f, clip, d, catalog);
    EXPECT_EQ(f.errors, std::vector<int32_t>{});
    TScanPointsCatalogKeeper keeper;
    const int32_t n = keeper.AddCatalog(catalog.string(), true);
    ASSERT_GE(n, 0);
    keeper.Catalog(n)->Open(false);
    ASSERT_EQ(keeper.Catalog(n)->ErrorCode(), 0);
    EXPECT_EQ(int64_t(keeper.Catalog(n)->PointCount()), kCount);
    EXPECT_EQ(keeper.Catalog(n)->UpLayerNumber(), 2);
    EXPECT_EQ(keeper.Catalog(n)->UpLayer().PointCount(), kCount / 4);
  }
}

// A clipboard scan copied from a flat survey (all its points at one height)
// is saved whole by Save Project, with a limit box shown over a third of it as
// without one.
TEST(ScansFrame, SaveProjectWritesAFlatClipboardScanWhole) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  for (const bool box : {true, false}) {
    SCOPED_TRACE(box ? "limit box shown" : "no limit box");
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", GridScan(0, 0, 0, 40, 100)))});
    const int32_t clip = AddClipboardScanOf(f, 0);
    const TScanPointsCatalog &scan = *f.Scans().Catalog(clip);
    ASSERT_EQ(scan.Range().Z1, scan.Range().Z2);
    ASSERT_EQ(QsClipboardPointCount(scan), 1600);
    if (box)
      ShowLimitBoxOverAThird(f);
    const fs::path catalog = f.dir / "floor.qpf", qip = f.dir / "site.qip";
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      return QStringList{QString::fromStdString((r.Filter.contains("*.qip") ? qip : catalog).string())};
    });
    int confirmed = 0;
    ConfirmProgress(&confirmed);
    QStringList texts;
    AnswerBoxes({0}, &texts);
    f.frame->acnSaveProject();
    SetFileDialogHook(nullptr);
    EXPECT_EQ(texts.size(), 1) << texts.join("|").toStdString();
    EXPECT_EQ(CatalogPoints(catalog), 1600);
    EXPECT_EQ(confirmed, 1);
    EXPECT_NE(cvxtest::ReadFileBytes(qip).find("floor.qpf"), std::string::npos);
    EXPECT_TRUE(f.errors.empty());
  }
}

// The questions about selected scans name a clipboard scan as the list shows
// it, a scan from a file by its file's name.
TEST(ScansFrame, QuestionsNameAClipboardScanAsTheListShowsIt) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  Frame f;
  f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100)))});
  const int32_t clip = AddClipboardScanOf(f, 0);
  ASSERT_EQ(f.Cell(clip, 3), "ScanBuffer1");
  for (const int32_t row : {clip, 0}) {
    const QString name = row == clip ? "ScanBuffer1" : "alpha.qpf";
    f.Click(row, 3);
    QStringList texts;
    AnswerBoxes({1, 1}, &texts); // No to both
    f.frame->acnCloseScan();
    f.frame->acnResetReg();
    EXPECT_EQ(texts, QStringList({"Delete selected scan?\n\n" + name + "?\n", "Reset scan registration \n\n" + name + "?\n"}));
    EXPECT_EQ(f.Scans().Count(), 2);
  }
}

// A catalog that cannot take every point of a clipboard scan (one lies
// beyond the coordinate limit) is no save: the user is told how many points
// it lacks, the short catalog is removed and the door keeps the scan.
TEST(ScansFrame, AClipboardScanWrittenShortIsNotSaved) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  for (const bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "Exit" : "Delete");
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
    const int32_t clip = AddClipboardScanOf(f, 0);
    f.Scans().Catalog(clip)->UpLayer().Points()[7].X = 1500;
    const fs::path catalog = f.dir / "kept clip.qpf";
    SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(catalog.string())}; });
    QStringList texts;
    AnswerBoxes(exit ? std::vector<int>{0, 0} : std::vector<int>{0, 0, 0}, &texts);
    if (exit) {
      EXPECT_FALSE(f.frame->SaveModifiedScans());
    } else {
      f.Click(clip, 3);
      f.frame->acnCloseScan();
    }
    SetFileDialogHook(nullptr);
    ASSERT_EQ(texts.size(), exit ? 2 : 3);
    EXPECT_EQ(texts.last(), "The clipboard scan \"ScanBuffer1\" was not saved: only 1,599 of its 1,600 points reached "
                            "the catalog\n" + QString::fromStdString(catalog.string()) +
                                "\n(1 point beyond the 1000 m limit)\nThe catalog was removed; the scan is kept in "
                                "memory.");
    EXPECT_FALSE(fs::exists(catalog));
    EXPECT_EQ(f.Scans().Count(), 2);
    EXPECT_TRUE(f.root->Project()->ClipboardSavedAs(*f.Scans().Catalog(clip)).empty());
  }
}

// A clipboard scan whose every point was deleted has nothing a catalog could
// hold: each door that saves it says so in words, writes no file and keeps
// the scan; the door stays open. Answered No, the door goes on without it.
// The page's export to a catalog tells its own cause, not a reading error.
TEST(ScansFrame, AClipboardScanWithEveryPointDeletedIsToldAndKept) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  const QString kept = "The clipboard scan \"ScanBuffer1\" holds no point to write: all its points were removed. No "
                       "catalog was written; the scan is kept in memory.";
  struct TCase {
    const char *Name;
    TClipDoor Door;
    std::vector<int> Answers; // the door's questions, then OK of what it tells
    bool Passed;              // the door went on
  };
  const TCase cases[] = {
      {"Save", TClipDoor::Save, {0}, false},
      {"Exit", TClipDoor::Exit, {0, 0}, false},
      {"Exit, No", TClipDoor::Exit, {1}, true},
      {"Delete", TClipDoor::Delete, {0, 0, 0}, false},
      {"Save Project", TClipDoor::SaveProject, {0, 0}, false},
      {"Export to a catalog", TClipDoor::Export, {}, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(20)))});
    const int32_t clip = AddClipboardScanOf(f, 0);
    // As Delete Points marks the points of a scan held in memory.
    for (RScanPointDbl &p : f.Scans().Catalog(clip)->UpLayer().Points())
      p.Clr |= kClrDeleted;
    ASSERT_EQ(QsClipboardPointCount(*f.Scans().Catalog(clip)), 0);
    const fs::path catalog = f.dir / "emptied.qpf", qip = f.dir / "site.qip";
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      return QStringList{QString::fromStdString((r.Filter.contains("*.qip") ? qip : catalog).string())};
    });
    QStringList texts;
    AnswerBoxes(c.Answers, &texts);
    EXPECT_EQ(EnterClipDoor(f, clip, c.Door, catalog, TExportCommandResult::ecrFailed),
              c.Door != TClipDoor::Exit || c.Passed);
    SetFileDialogHook(nullptr);
    ASSERT_EQ(texts.size(), int(c.Answers.size())) << texts.join("|").toStdString();
    if (c.Door == TClipDoor::Export) {
      ASSERT_EQ(f.errors.size(), 1u);
      EXPECT_EQ(QsPointsErrorText(f.errors[0]),
                "No point was written: the exported scans hold no point to take (all removed, hidden or outside the "
                "limit box). No catalog was written!");
    } else {
      EXPECT_EQ(f.errors, std::vector<int32_t>{});
      if (!c.Passed)
        EXPECT_EQ(texts.last(), kept);
    }
    EXPECT_FALSE(fs::exists(catalog));
    EXPECT_FALSE(fs::exists(qip));
    EXPECT_EQ(ProcForm, nullptr);
    EXPECT_EQ(f.Scans().Count(), 2);
    EXPECT_TRUE(f.root->Project()->ClipboardSavedAs(*f.Scans().Catalog(clip)).empty());
  }
}

// A clipboard scan saved at a door is the catalog it was saved to until it
// changes: the project's save that follows (changed control marks) lists it
// without asking again, and so does a later Save Project; the project's
// information names the catalog. Answered No at the door, it is not asked
// again either. Changed after its save, it is asked about again.
TEST(ScansFrame, AClipboardScanIsAskedAboutOnceAndListedAsItWasSaved) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "saved at Exit" : "given up at Exit");
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
    const int32_t clip = AddClipboardScanOf(f, 0);
    ShowLimitBoxOverAThird(f);
    const fs::path catalog = f.dir / "kept clip.qpf", qip = f.dir / "site.qip";
    f.root->Project()->SetFileName(qip.string());
    f.root->GeoCatalog()->AddMark(RPoint3DDbl{412300.125, 5712300.25, 96.4});
    SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(catalog.string())}; });
    int confirmed = 0;
    ConfirmProgress(&confirmed);
    QStringList texts;
    AnswerBoxes({keep ? 0 : 1, 0}, &texts); // the clipboard scan, then the control marks
    EXPECT_TRUE(f.frame->SaveModifiedScans());
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("The clipboard scan \"ScanBuffer1\" (1,600 points) is kept only in memory"));
    EXPECT_TRUE(texts[1].startsWith("The project's control marks were changed"));
    EXPECT_EQ(confirmed, 1);
    std::string project = cvxtest::ReadFileBytes(qip);
    EXPECT_EQ(project.find("kept clip.qpf") != std::string::npos, keep) << project;
    EXPECT_NE(project.find(keep ? "Count=2" : "Count=1"), std::string::npos) << project;
    if (!keep) {
      SetFileDialogHook(nullptr);
      continue;
    }
    EXPECT_EQ(CatalogPoints(catalog), 1600);
    EXPECT_TRUE(f.frame->memInfo->toPlainText().contains("2. ScanBuffer1 - in memory, saved as " +
                                                         QString::fromStdString(catalog.string())));

    // Save Project again: nothing to ask, the catalog listed.
    texts.clear();
    ConfirmProgress(&confirmed);
    f.frame->acnSaveProject();
    EXPECT_TRUE(texts.isEmpty()) << texts.join("|").toStdString();
    EXPECT_EQ(confirmed, 2);
    EXPECT_EQ(cvxtest::ReadFileBytes(qip), project);

    // A point deleted in it since: the catalog is no longer the scan.
    f.Scans().Catalog(clip)->UpLayer().Points()[3].Clr = kClrDeleted;
    AnswerBoxes({1, 0}, &texts);
    f.frame->acnSaveProject();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].startsWith("The clipboard scan \"ScanBuffer1\" (1,599 points) is kept only in memory"));
    EXPECT_TRUE(texts[1].startsWith("The project is saved without the clipboard scan"));
    project = cvxtest::ReadFileBytes(qip);
    EXPECT_EQ(project.find("kept clip.qpf"), std::string::npos) << project;
    SetFileDialogHook(nullptr);
  }
}

// A project that failed to open keeps its error code; a later save that
// writes its file is still a success, and modified scans are still offered.
// The file that could not be read is no longer the project's: the save asks
// for a name and leaves that file as it was.
TEST(ScansFrame, SaveProjectAfterAFailedOpenReportsItsOwnOutcome) {
  Frame f;
  f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100)))});
  const fs::path damaged = f.dir / "damaged.qip";
  cvxtest::WriteFileBytes(damaged, "[SCANS]\nCount=3\nScan0=alpha.qpf\n");
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(damaged.string())}; });
  f.frame->acnOpenProject();
  ASSERT_NE(f.root->Project()->ErrorCode(), 0);
  EXPECT_FALSE(f.errors.empty());
  EXPECT_TRUE(f.root->Project()->FileName().empty());
  EXPECT_TRUE(f.frame->edtFileName->text().isEmpty());
  f.OpenThroughFrame({QString::fromStdString(f.Write("beta.qpf", GridScan(1, 0, 0, 8, 100)))});
  f.Scans().Catalog(f.Scans().Count() - 1)->SetUpLayerModified(true);
  const fs::path qip = f.dir / "site.qip";
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(qip.string())}; });
  int confirmed = 0;
  ConfirmProgress(&confirmed);
  QStringList texts;
  AnswerBoxes({1}, &texts); // "Save modified scans?" No
  f.frame->acnSaveProject();
  SetFileDialogHook(nullptr);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("Modified scans are present!"));
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(damaged), "[SCANS]\nCount=3\nScan0=alpha.qpf\n");
  const std::string written = cvxtest::ReadFileBytes(qip);
  EXPECT_NE(written.find("beta.qpf"), std::string::npos) << written;
}

TEST(ScansFrame, ResetRegistrationOpenLoftsFoldersAndMarkCounts) {
  Frame f;
  std::filesystem::create_directories(f.dir / "site" / "sub");
  fixture::TScan reg = GridScan(0, 0, 0, 8, 100);
  for (int i = 0; i < 16; i += 5)
    reg.Matrix[i] = 1;
  reg.LoftWidth = 1000;
  f.Write("site/b.qpf", reg);
  f.Write("site/sub/a.qpf", reg);
  fixture::TScan plain = GridScan(5, 0, 0, 8, 100);
  f.Write("site/c.qpf", plain);
  SetFolderChoiceHook([&](const QString &, const QString &) { return QString::fromStdString((f.dir / "site").string()); });
  f.frame->acnOpenScanFolder();
  ASSERT_EQ(f.Scans().Count(), 3);
  // Subfolders first.
  EXPECT_EQ(f.Cell(0, 3), "a");
  EXPECT_EQ(f.Cell(1, 3), "b");
  EXPECT_EQ(f.settings.PathLastSaveScan(), (f.dir / "site").string() + "/");

  // Lofts for the selected scans that have one, until a handler fails.
  std::vector<int32_t> lofts;
  f.frame->SetOnCreateLoft([&](int32_t n, int32_t &code) {
    lofts.push_back(n);
    code = 7;
  });
  f.frame->FrameKeyDown(Qt::Key_A, Qt::ControlModifier);
  f.frame->acnOpenLoft();
  EXPECT_EQ(lofts, std::vector<int32_t>{0});

  QStringList texts;
  f.Click(0, 3);
  f.Click(2, 3, Qt::ControlModifier);
  AnswerBoxes({0}, &texts);
  f.frame->acnResetReg();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0], "Reset scan registration \n\na.qpf\nc.qpf?\n");
  EXPECT_FALSE(f.Scans().Catalog(0)->UseMatrix());
  EXPECT_TRUE(f.Scans().Catalog(1)->UseMatrix());
  EXPECT_EQ(f.Cell(0, 6), " NO");
  EXPECT_EQ(f.Cell(1, 6), " YES");
  f.frame->FrameKeyDown(Qt::Key_A, Qt::ControlModifier);
  AnswerBoxes({1}, &texts);
  f.frame->acnResetReg();
  EXPECT_EQ(texts.last(), "Delete register info from all scans?");
  EXPECT_TRUE(f.Scans().Catalog(1)->UseMatrix());

  // A mark count changed on a worker thread reaches the cell on this thread.
  std::thread worker([&] {
    f.root->MarksCatalogs()->MarkCatalog(2)->AddMark(RPoint3DDbl{5, 0, 1});
    f.frame->MarkCatalogsChange(2);
  });
  worker.join();
  EXPECT_EQ(f.Cell(2, 5), "0");
  QCoreApplication::processEvents();
  EXPECT_EQ(f.Cell(2, 5), "1");
}

// "Add folder" never leaves the chosen folder: a link to "/" or to a folder
// elsewhere is not followed and is named; a link beside a scan (listed before
// it) is not opened as a second scan of the same file, neither by "Add folder"
// nor by "Add". A scan elsewhere offered only through a link still opens.
TEST(ScansFrame, AddingAFolderStaysInsideItAndOpensEachScanOnce) {
  namespace fs = std::filesystem;
  Frame f;
  const fs::path site = f.dir / "site";
  fs::create_directories(site / "sub");
  fs::create_directories(f.dir / "elsewhere");
  f.Write("site/b.qpf", GridScan(0, 0, 0, 8, 100));
  f.Write("site/sub/a.qpf", GridScan(5, 0, 0, 8, 100));
  f.Write("elsewhere/e.qpf", GridScan(9, 0, 0, 8, 100));
  fs::create_symlink("b.qpf", site / "a_link.qpf");
  fs::create_directory_symlink("sub", site / "inside");
  fs::create_directory_symlink("/", site / "root");
  fs::create_directory_symlink(f.dir / "elsewhere", site / "sub" / "z_elsewhere");

  QStringList texts;
  AnswerBoxes({0}, &texts);
  SetFolderChoiceHook([&](const QString &, const QString &) { return QString::fromStdString(site.string()); });
  f.frame->acnOpenScanFolder();
  std::vector<std::string> opened;
  for (int i = 0; i < f.Scans().Count(); ++i)
    opened.push_back(fs::path(f.Scans().Catalog(i)->FileName()).lexically_relative(site).string());
  EXPECT_EQ(opened, (std::vector<std::string>{"sub/a.qpf", "b.qpf"}));
  const QString base = QString::fromStdString(site.string()) + "/";
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0], "1 of 3 files were not opened:\n" + base + "a_link.qpf: the same scan as " + base + "b.qpf\n" +
                          "Links leading out of the chosen folder were not followed:\n" + base + "root\n" + base +
                          "sub/z_elsewhere");

  // "Add" of the link to an open scan leaves it out too; the scan elsewhere,
  // offered through nothing but a link, opens.
  fs::create_symlink(f.dir / "elsewhere" / "e.qpf", f.dir / "e_link.qpf");
  const QStringList picked = {QString::fromStdString((site / "a_link.qpf").string()),
                              QString::fromStdString((f.dir / "e_link.qpf").string())};
  AnswerBoxes({0}, &texts);
  f.OpenThroughFrame(picked);
  ASSERT_EQ(f.Scans().Count(), 3);
  EXPECT_EQ(f.Scans().Catalog(2)->FileName(), picked[1].toStdString());
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], "1 of 2 files were not opened:\n" + picked[0] + ": the same scan as " + base + "b.qpf");
}

// A damaged mark catalog beside a scan: the marks before the bad line are
// kept and the user is told which line stopped the reading and how many
// marks were read; a catalog that cannot be read at all is told too.
TEST(ScansFrame, DamagedMarkCatalogsBesideScansAreTold) {
  Frame f;
  const std::string a = f.Write("north.qpf", GridScan(0, 0, 0, 8, 100));
  const std::string b = f.Write("south.qpf", GridScan(5, 0, 0, 8, 100));
  const std::string c = f.Write("east.qpf", GridScan(9, 0, 0, 8, 100));
  std::ofstream(f.dir / "north.qpm") << "1\t-0.5\t0.5\t-1\r\n2\t1.5\t0.5\t1\r\n\r\n3\t1.5\tx0.5\t1\r\n4\t2\t2\t2\r\n";
  std::filesystem::create_directories(f.dir / "south.qpm"); // not a file
  std::ofstream(f.dir / "east.qpm") << "7\t1\t2\t3\n";
  QStringList texts;
  AnswerBoxes({0}, &texts);
  f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(c)});
  ASSERT_EQ(f.Scans().Count(), 3);
  EXPECT_EQ(f.root->MarksCatalogs()->MarkCatalog(0)->Count(), 2);
  EXPECT_EQ(f.root->MarksCatalogs()->MarkCatalog(1)->Count(), 0);
  EXPECT_EQ(f.root->MarksCatalogs()->MarkCatalog(2)->Count(), 1);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0], "Mark catalogs not read whole:\n"
                      "north.qpm: line 4 is not \"ID X Y Z\"; 2 marks were read, the lines from 4 on were not.\n"
                      "south.qpm: the file cannot be read; the scan has no marks.");
}

TEST(ScansFrame, OutlivesOrIsOutlivedByTheModuleRoot) {
  // The program frees the module root before its frames; the tests the other way round.
  auto f = std::make_unique<Frame>();
  const std::string a = f->Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  f->OpenThroughFrame({QString::fromStdString(a)});
  f->frame.reset();
  f->Scans().Catalog(0)->ClearTransformMatrix(); // the keeper's handler outlives the frame
  TTransformMatrix m{};
  m[15] = 1;
  f->Scans().Catalog(0)->SetTransformMatrix(m);
  f->frame = std::make_unique<TQsScansFrame>(f->root.get());
  f->frame->InitFrame();
  f->root.reset();
  f->frame.reset();
}

TEST(ScansFrame, SavesTheCurrentScanOrAll) {
  Frame f;
  const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  const std::string b = f.Write("beta.qpf", GridScan(5, 0, 0, 8, 200));
  f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b)});
  TTransformMatrix shift{};
  for (int i = 0; i < 16; i += 5)
    shift[size_t(i)] = 1;
  shift[7] = -1.5;
  f.Scans().Catalog(0)->SetTransformMatrix(shift);
  f.Scans().Catalog(1)->SetTransformMatrix(shift);
  f.frame->ShowScans();
  EXPECT_EQ(f.Cell(1, 7), " MODIFIED");
  f.Click(1, 4);
  f.frame->acnSaveScan();
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(f.Scans().Catalog(0)->Modified());
  EXPECT_FALSE(f.Scans().Catalog(1)->Modified());
  EXPECT_EQ(f.Cell(1, 7), " Not modified");
  f.frame->acnSaveAllScans();
  EXPECT_FALSE(f.Scans().Catalog(0)->Modified());
  EXPECT_EQ(f.Cell(0, 7), " Not modified");
  EXPECT_TRUE(f.errors.empty());
}

// Runs what the user does in a folder that takes no new file. Root writes
// every folder: for the save this process acts as an unprivileged user (its
// effective ids only; the mappings and the X connection stay), the scan's
// file handed to that user; anyone else gets the folder made read-only.
struct TInPlaceSurvey {
  fs::path folder;
  explicit TInPlaceSurvey(const fs::path &aBase) : folder(aBase / "survey") {
    fs::create_directories(folder);
    ::chmod(aBase.c_str(), 0755);
    ::chmod(folder.c_str(), ::geteuid() == 0 ? 0755 : 0555);
  }
  ~TInPlaceSurvey() { ::chmod(folder.c_str(), 0755); }
  void HandOver(const fs::path &aFile) const {
    if (::geteuid() == 0)
      EXPECT_EQ(::chown(aFile.c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
  }
  // False when no unprivileged user can be taken.
  bool AsUser(const std::function<void()> &aDo) const {
    if (::getuid() != 0) {
      aDo();
      return true;
    }
    if (::setegid(cvxtest::UnprivilegedGid()) != 0 || ::seteuid(cvxtest::UnprivilegedUid()) != 0) {
      (void)!::setegid(0);
      return false;
    }
    const auto back = qScopeGuard([] {
      (void)!::seteuid(0);
      (void)!::setegid(0);
    });
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0)
      return false;
    aDo();
    return true;
  }
};

// Every point of every cube of a scan recoloured in its working copy, as
// the point tools do; the number of points.
int64_t RecolourAll(TScanPointsCatalog &aScan, uint32_t aColour) {
  aScan.CreateCopyFile();
  int64_t n = 0;
  for (int32_t i = 0; i < aScan.CubeCount(); ++i) {
    aScan.InitLayerData(i, 0, 0, TDataMapType::dmtBoth);
    TScanPointsLayer &l = *aScan.GetCube(i)->GetLayer(0);
    for (uint32_t p = 0; p < l.CountPoints(); ++p)
      StoreU32(l.PointsCopy() + 4 * p, aColour);
    n += l.CountPoints();
    aScan.GetCube(i)->SetModified(true);
  }
  return n;
}

// The points of the scan's file that hold aColour, read by a catalog of its
// own.
int64_t PointsColoured(const std::string &aFile, uint32_t aColour) {
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName(aFile);
  cat.SetTempDir(fs::path(aFile).parent_path().string());
  cat.Open(false);
  int64_t n = 0;
  for (int32_t i = 0; i < cat.CubeCount(); ++i) {
    cat.InitLayerData(i, 0, 0, TDataMapType::dmtOriginal);
    const TScanPointsLayer &l = *cat.GetCube(i)->GetLayer(0);
    for (uint32_t p = 0; p < l.CountPoints(); ++p)
      n += LoadU32(l.Points() + kCubePointSize * p) == aColour;
  }
  return n;
}

// "Save Scan" of a scan whose folder takes no new file: the save can only
// write into the scan's file itself. The user is told first: Cancel writes
// nothing; "Save As..." saves the scan under another name; Yes saves into
// the file, and while it runs Cancel is not offered: pressed in "Saving..."
// at the first cube, the save still ends with every point written. Beside
// it, the same press in an ordinary folder stops the save there and leaves
// the old file, the scan modified.
TEST(ScansFrame, AnInPlaceSaveIsAskedForAndCannotBeCancelledHalfWay) {
  constexpr uint32_t kEdit = 0x0A3366CCu;
  struct TCase {
    const char *Name;
    bool InPlace;
    int Answer; // the question's button: 0 Yes, 1 "Save As...", 2 Cancel; -1 none
  };
  const TCase cases[] = {{"in place, Yes", true, 0},
                         {"in place, Save As...", true, 1},
                         {"in place, Cancel", true, 2},
                         {"ordinary folder", false, -1}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    Frame f;
    TInPlaceSurvey survey(f.dir.Path());
    const fs::path folder = k.InPlace ? survey.folder : f.dir.Path();
    const std::string file = (folder / "alpha.qpf").string();
    // Four 2 m cubes of 3,600 points side by side.
    fixture::TScan grid = GridScan(0, 0, 0, 60, 100);
    for (int c = 1; c < 4; ++c) {
      const fixture::TScan next = GridScan(2.0 * c, 0, 0, 60, 100);
      grid.Cubes.push_back(next.Cubes[0]);
      grid.Up.insert(grid.Up.end(), next.Up.begin(), next.Up.end());
      grid.PointCount += next.PointCount;
      grid.Range[1] = next.Range[1];
    }
    fixture::WriteScan(file, grid);
    if (k.InPlace)
      survey.HandOver(file);
    f.OpenThroughFrame({QString::fromStdString(file)});
    TScanPointsCatalog &scan = *f.Scans().Catalog(0);
    const int64_t points = RecolourAll(scan, kEdit);
    ASSERT_EQ(scan.ErrorCode(), 0);
    const std::string before = cvxtest::ReadFileBytes(file);
    const fs::path elsewhere = f.dir / "elsewhere";
    fs::create_directories(elsewhere);
    cvxtest::ShareWithUnprivileged(elsewhere, true);
    const std::string kept = (elsewhere / "alpha_edited.qpf").string();
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      EXPECT_TRUE(r.Save);
      return QStringList{QString::fromStdString(kept)};
    });
    // Cancel is pressed through the window system at the save's first cube
    // (not in a save under another name, which stops as any copy does).
    const TProcChangeEvent shown = scan.OnProcChange();
    int reports = 0;
    bool cancelOffered = false;
    QString step;
    scan.SetOnProcChange([&](int32_t aPos) {
      if (shown)
        shown(aPos);
      if (++reports != 1 || !ProcForm || k.Answer == 1)
        return;
      QPushButton *cancel = ProcForm->GetButton(TProcButton::pbtnCancel);
      cancelOffered = cancel->isEnabled();
      step = ProcForm->findChild<QLabel *>("lblProcName")->text();
      cvxtest::ClickThroughWindow(cancel);
    });
    QStringList texts;
    if (k.Answer >= 0)
      AnswerBoxes({k.Answer}, &texts);
    f.Click(0, 4);
    if (k.InPlace) {
      ASSERT_TRUE(survey.AsUser([&] { f.frame->acnSaveScan(); })) << "no unprivileged user to save as";
    } else {
      f.frame->acnSaveScan();
    }
    SetFileDialogHook(nullptr);
    scan.SetOnProcChange(shown);
    EXPECT_EQ(ProcForm, nullptr);
    const std::string saved = cvxtest::ReadFileBytes(file);
    const int64_t inFile = PointsColoured(file, kEdit);
    std::printf("[ figures ] %s: %lld of %lld edited points in alpha.qpf%s\n", k.Name, static_cast<long long>(inFile),
                static_cast<long long>(points),
                k.Answer == 1 ? (", " + std::to_string(PointsColoured(kept, kEdit)) + " in alpha_edited.qpf").c_str()
                              : "");
    if (!k.InPlace) {
      EXPECT_TRUE(texts.isEmpty());
      EXPECT_TRUE(cancelOffered);
      EXPECT_TRUE(saved == before) << "the old file";
      EXPECT_TRUE(scan.Modified());
      EXPECT_EQ(f.Cell(0, 7), " MODIFIED");
      continue;
    }
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("takes no new file, so the save writes into the scan's file itself")) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains("cannot be cancelled")) << texts[0].toStdString();
    if (k.Answer == 2) {
      EXPECT_EQ(reports, 0) << "nothing saved";
      EXPECT_TRUE(saved == before);
      EXPECT_TRUE(scan.Modified());
      continue;
    }
    if (k.Answer == 1) {
      EXPECT_TRUE(saved == before) << "the scan's old file left alone";
      EXPECT_EQ(scan.FileName(), kept);
      EXPECT_EQ(PointsColoured(kept, kEdit), points);
      continue;
    }
    EXPECT_FALSE(cancelOffered);
    EXPECT_TRUE(step.contains("into the file itself: it cannot be cancelled")) << step.toStdString();
    EXPECT_EQ(inFile, points) << "the whole edit";
    EXPECT_FALSE(scan.Modified());
    EXPECT_EQ(f.Cell(0, 7), " Not modified");
    EXPECT_EQ(std::distance(fs::directory_iterator(survey.folder), fs::directory_iterator()), 1) << "no copy beside it";
  }
}

// A scan whose file was replaced on disk while it was open (a conversion
// wrote a catalog of the same name): saving it asks, and the edits go into a
// file of another name, never into the replaced one (where they would be
// lost) nor over another open scan's file. No leaves the scan as it was.
TEST(ScansFrame, AScanWhoseFileWasReplacedIsSavedUnderAnotherName) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "saved under another name" : "not saved");
    Frame f;
    const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
    const std::string b = f.Write("beta.qpf", GridScan(5, 0, 0, 8, 200));
    f.OpenThroughFrame({QString::fromStdString(a), QString::fromStdString(b)});
    TTransformMatrix shift{};
    for (int i = 0; i < 16; i += 5)
      shift[size_t(i)] = 1;
    shift[7] = -1.5;
    f.Scans().Catalog(0)->SetTransformMatrix(shift);
    // The conversion writes beside and renames over the open scan's file.
    const std::string fresh = f.Write("~tmp_alpha.qpf", GridScan(-3, 2, 0, 6, 300));
    std::filesystem::rename(fresh, a);
    const std::string converted = cvxtest::ReadFileBytes(a);
    ASSERT_TRUE(f.Scans().Catalog(0)->FileReplaced());

    const std::string kept = (f.dir / "alpha_edited.qpf").string();
    std::vector<std::string> offered{b, kept};
    int asked = 0;
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      EXPECT_TRUE(r.Save);
      EXPECT_EQ(r.DefaultExt, "qpf");
      return QStringList{QString::fromStdString(offered.at(size_t(asked++)))};
    });
    QStringList texts;
    AnswerBoxes(yes ? std::vector<int>{0, 0} : std::vector<int>{1}, &texts);
    f.Click(0, 4);
    f.frame->acnSaveScan();
    SetFileDialogHook(nullptr);
    ASSERT_GE(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("was replaced on disk since it was opened")) << texts[0].toStdString();
    EXPECT_TRUE(cvxtest::ReadFileBytes(a) == converted) << "the converted catalog stays as it was written";
    EXPECT_EQ(ProcForm, nullptr);
    if (!yes) {
      EXPECT_EQ(asked, 0);
      EXPECT_TRUE(f.Scans().Catalog(0)->Modified());
      EXPECT_EQ(f.Cell(0, 7), " MODIFIED");
      EXPECT_FALSE(std::filesystem::exists(kept));
      continue;
    }
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].contains("is open as a scan")) << texts[1].toStdString();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(f.Scans().Catalog(0)->FileName(), kept);
    EXPECT_FALSE(f.Scans().Catalog(0)->Modified());
    EXPECT_EQ(f.Cell(0, 7), " Not modified");
    TScanPointsCatalogKeeper again;
    again.SetTempDir(f.dir.Path().string() + "/");
    ASSERT_EQ(again.AddCatalog(kept, true), 0);
    again.Catalog(0)->Open(false);
    ASSERT_EQ(again.Catalog(0)->ErrorCode(), 0);
    EXPECT_EQ(again.Catalog(0)->TransformMatrix()[7], -1.5);
    EXPECT_TRUE(f.errors.empty());
  }
}

// Another program writes into an open, edited scan's file and keeps its
// identity (its save into the file itself, a touch): every door that saves
// the scan offers "Save the scan under another name?" as for a file renamed
// over it, and Yes puts every edit into the new file, leaving the other
// program's file as it wrote it. Beside it the untouched scan saves into its
// own file without a question.
TEST(ScansFrame, AScanWhoseFileAnotherProgramWroteIsOfferedAnotherName) {
  constexpr uint32_t kEdit = 0x0A3366CCu, kTheirs = 0x0A00FF00u;
  enum class TWrite { None, RenameOver, Touch, SaveInto };
  struct TCase {
    const char *Name;
    TWrite Write;
    bool CloseAll; // the door: "Delete all", else "Save Scan"
    const char *Said; // in the offer
  };
  const TCase cases[] = {{"untouched, Save Scan", TWrite::None, false, nullptr},
                         {"renamed over, Save Scan", TWrite::RenameOver, false, "was replaced on disk"},
                         {"touched, Save Scan", TWrite::Touch, false, "was written by another program"},
                         {"saved into, Save Scan", TWrite::SaveInto, false, "was written by another program"},
                         {"saved into, Delete all", TWrite::SaveInto, true, "was written by another program"}};
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    cvxtest::TUnexpectedBoxWatch watch;
    Frame f;
    const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
    f.OpenThroughFrame({QString::fromStdString(a)});
    TScanPointsCatalog &scan = *f.Scans().Catalog(0);
    const int64_t points = RecolourAll(scan, kEdit);
    ASSERT_EQ(points, 64);
    if (k.Write == TWrite::RenameOver) {
      const std::string fresh = f.Write("~tmp_alpha.qpf", GridScan(0, 0, 0, 8, kTheirs));
      fs::rename(fresh, a);
    } else if (k.Write != TWrite::None) {
      if (k.Write == TWrite::SaveInto) {
        const int64_t at = scan.GetCube(0)->OffSet();
        std::string records = fixture::ReadAt(a, at, kCubePointSize * points);
        for (int64_t i = 0; i < points; ++i)
          fixture::PutU32(records, kCubePointSize * i, kTheirs);
        fixture::WriteAt(a, at, records);
      }
      // Later than the scan read it, as another program's write is.
      ASSERT_TRUE(cvxtest::LaterChangeTime(a));
    }
    const std::string theirs = fixture::Content(a);
    const std::string kept = (f.dir / "alpha_edited.qpf").string();
    int asked = 0;
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      ++asked;
      EXPECT_TRUE(r.Save);
      return QStringList{QString::fromStdString(kept)};
    });
    std::vector<int> answers;
    if (k.CloseAll)
      answers = {0, 0}; // delete all, save the modified scans
    if (k.Said)
      answers.push_back(0); // under another name
    QStringList texts;
    AnswerBoxes(answers, &texts);
    if (k.CloseAll) {
      f.frame->acnCloseAllScans();
    } else {
      f.Click(0, 4);
      f.frame->acnSaveScan();
    }
    SetFileDialogHook(nullptr);
    ASSERT_EQ(size_t(texts.size()), answers.size()) << texts.join("|").toStdString();
    EXPECT_EQ(ProcForm, nullptr);
    EXPECT_TRUE(f.errors.empty());
    std::printf("[ figures ] %s: %lld of %lld edited points in alpha.qpf, %lld in alpha_edited.qpf\n", k.Name,
                static_cast<long long>(PointsColoured(a, kEdit)), static_cast<long long>(points),
                static_cast<long long>(fs::exists(kept) ? PointsColoured(kept, kEdit) : 0));
    if (!k.Said) {
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(PointsColoured(a, kEdit), points);
      EXPECT_FALSE(fs::exists(kept));
      continue;
    }
    EXPECT_TRUE(texts.back().contains(k.Said)) << texts.back().toStdString();
    EXPECT_TRUE(texts.back().endsWith("Save the scan under another name?")) << texts.back().toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fixture::Content(a) == theirs) << "the other program's file as it wrote it";
    EXPECT_EQ(PointsColoured(kept, kEdit), points) << "every edit";
    if (k.CloseAll) {
      EXPECT_EQ(f.Scans().Count(), 0);
      continue;
    }
    EXPECT_EQ(scan.FileName(), kept);
    EXPECT_FALSE(scan.Modified());
    EXPECT_EQ(f.Cell(0, 7), " Not modified");
  }
}

// Saved under another name after its file was replaced, a scan takes its
// marks with it: they are the new file's, unsaved until written there, and
// the mark file the conversion wrote beside the replaced one is not
// touched. A scan without marks saved where a mark file lies already is
// offered too (that file would lend it other marks); with none there,
// nothing is left to save.
TEST(ScansFrame, AScanSavedUnderAnotherNameTakesItsMarksWithIt) {
  const std::string own = "12\t0.250000\t0.500000\t0.000000\r\n3\t1.750000\t0.250000\t0.000000\r\n";
  const std::string theirs = "1\t-2.000000\t2.500000\t0.000000\r\n";
  struct Case {
    const char *name;
    bool marks;       // the scan holds its two marks
    bool lyingThere;  // a mark file lies beside the new name already
    bool modified;    // the marks are unsaved after the save
  } cases[] = {{"with its marks", true, false, true},
               {"with its marks, over a mark file", true, true, true},
               {"no marks, over a mark file", false, true, true},
               {"no marks", false, false, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Frame f;
    const std::string a = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
    if (k.marks)
      cvxtest::WriteFileBytes(f.dir / "alpha.qpm", own);
    f.OpenThroughFrame({QString::fromStdString(a)});
    TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(0);
    ASSERT_EQ(marks.Count(), k.marks ? 2 : 0);
    TTransformMatrix shift{};
    for (int i = 0; i < 16; i += 5)
      shift[size_t(i)] = 1;
    shift[7] = -1.5;
    f.Scans().Catalog(0)->SetTransformMatrix(shift);
    // The conversion writes its catalog and its marks over the open scan's.
    const std::string fresh = f.Write("~tmp_alpha.qpf", GridScan(-3, 2, 0, 6, 300));
    std::filesystem::rename(fresh, a);
    cvxtest::WriteFileBytes(f.dir / "alpha.qpm", theirs);
    const std::string kept = (f.dir / "alpha_edited.qpf").string();
    const std::filesystem::path keptMarks = f.dir / "alpha_edited.qpm";
    if (k.lyingThere)
      cvxtest::WriteFileBytes(keptMarks, theirs);
    SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(kept)}; });
    AnswerBoxes({0}, nullptr);
    f.Click(0, 4);
    f.frame->acnSaveScan();
    SetFileDialogHook(nullptr);
    ASSERT_EQ(f.Scans().Catalog(0)->FileName(), kept);
    EXPECT_EQ(marks.FileName(), keptMarks.string());
    EXPECT_EQ(marks.Count(), k.marks ? 2 : 0);
    EXPECT_EQ(marks.Modified(), k.modified);
    EXPECT_EQ(f.Cell(0, 7), k.modified ? " Marks modified" : " Not modified");
    EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "alpha.qpm"), theirs);
    if (!k.marks)
      continue;
    // Written where the scan now is, they open with it.
    EXPECT_EQ(marks.SaveChecked({}, [] { return true; }), TQsMarkCatalog::TSaveResult::srWritten);
    EXPECT_EQ(cvxtest::ReadFileBytes(keptMarks), own);
    EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "alpha.qpm"), theirs);
  }
}

// Marks placed on a clipboard scan have no file until the scan is saved:
// every writer keeps them (none lands in the working folder), and the door
// that offers the scan names them. Saved as X.qpf, its marks go to X.qpm in
// the same step and are offered by the doors from then on as any scan's;
// No drops them with the points. A scan read from a file keeps its marks as
// before.
TEST(ScansFrame, AClipboardScansMarksAreWrittenBesideItsSavedCatalog) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  struct Case {
    const char *Name;
    bool Project; // Save Project, else Exit
    int Answer;   // to the clipboard question
  } cases[] = {{"Exit, Yes", false, 0}, {"Exit, No", false, 1}, {"Save Project, Yes", true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Frame f;
    const fs::path work = f.dir / "work";
    fs::create_directories(work);
    const fs::path cwd = fs::current_path();
    fs::current_path(work);
    const auto back = qScopeGuard([&cwd] { fs::current_path(cwd); });
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
    const int32_t clip = AddClipboardScanOf(f, 0);
    ASSERT_EQ(f.root->MarksCatalogs()->Count(), 2);
    TQsMarkCatalog &alpha = *f.root->MarksCatalogs()->MarkCatalog(0);
    TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(clip);
    alpha.AddMark(RPoint3DDbl{0.25, 0.5, 0.1});
    marks.AddMark(RPoint3DDbl{0.5, 0.75, 0.125});

    // Before its save, a writer keeps the marks and says why.
    EXPECT_FALSE(marks.HasFile());
    EXPECT_EQ(marks.SaveChecked(), TQsMarkCatalog::TSaveResult::srKept);
    EXPECT_EQ(KeptMarksReason(marks),
              "its scan is kept only in memory: save the scan first, its marks are written beside it");
    EXPECT_TRUE(marks.Modified());

    const fs::path catalog = f.dir / "kept clip.qpf", beside = f.dir / "kept clip.qpm", qip = f.dir / "site.qip";
    SetFileDialogHook([&](const RFileDialogRequest &r) {
      return QStringList{QString::fromStdString((r.Filter.contains("*.qip") ? qip : catalog).string())};
    });
    int confirmed = 0;
    QStringList texts;
    if (c.Project) {
      f.root->Project()->SetFileName(qip.string());
      ConfirmProgress(&confirmed);
      AnswerBoxes({c.Answer}, &texts);
      f.frame->acnSaveProject();
    } else {
      AnswerBoxes({0, c.Answer}, &texts); // the marks of alpha, then the clipboard scan
      EXPECT_TRUE(f.frame->SaveModifiedScans());
    }
    const QString question = texts.join("|");
    EXPECT_TRUE(question.contains("The clipboard scan \"ScanBuffer1\" (1,600 points and its 1 mark) is kept only in "
                                  "memory"))
        << question.toStdString();
    if (!c.Project) {
      ASSERT_EQ(texts.size(), 2);
      EXPECT_EQ(texts[0], "Modified mark catalogs are present!\nalpha.qpm (scan \"alpha\", 1 mark)\n"
                          "Save modified mark catalogs?");
      EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "alpha.qpm"), "-1\t0.250000\t0.500000\t0.100000\r\n");
    }
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(fs::exists(beside), c.Answer == 0);
    if (c.Answer != 0) {
      SetFileDialogHook(nullptr);
      continue;
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(beside), "-1\t0.500000\t0.750000\t0.125000\r\n");
    EXPECT_FALSE(marks.Modified());

    // Saved, its marks are any scan's: a door names their file and writes them.
    marks.AddMark(RPoint3DDbl{1.5, 0.75, 0.125});
    texts.clear();
    AnswerBoxes({0, 0}, &texts);
    f.frame->acnCloseAllScans();
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[1].contains("kept clip.qpm (scan \"ScanBuffer1\", 2 marks)")) << texts[1].toStdString();
    EXPECT_EQ(f.Scans().Count(), 0);
    EXPECT_EQ(cvxtest::ReadFileBytes(beside),
              "-1\t0.500000\t0.750000\t0.125000\r\n-1\t1.500000\t0.750000\t0.125000\r\n");
    EXPECT_TRUE(fs::is_empty(work));
    SetFileDialogHook(nullptr);
  }
}

// A clipboard scan without marks saved over a catalog whose mark file holds
// that catalog's marks: the file is asked about before it is emptied, so the
// saved scan does not take another scan's marks when next opened; No keeps
// it. With no mark file beside the catalog, none is made and nothing asked.
TEST(ScansFrame, AClipboardScanWithoutMarksSavedOverACatalogAsksAboutItsMarkFile) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  const std::string old = "3\t0.100000\t0.200000\t0.300000\r\n7\t0.400000\t0.500000\t0.600000\r\n";
  struct Case {
    const char *Name;
    bool Beside; // a mark file beside the catalog replaced
    int Answer;  // to the question about it
  } cases[] = {{"Yes", true, 0}, {"No", true, 1}, {"no mark file", false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Frame f;
    f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
    const int32_t clip = AddClipboardScanOf(f, 0);
    TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(clip);
    ASSERT_EQ(marks.Count(), 0);
    const fs::path catalog = f.dir / "old.qpf", beside = f.dir / "old.qpm";
    cvxtest::WriteFileBytes(catalog, "an earlier catalog");
    if (c.Beside)
      cvxtest::WriteFileBytes(beside, old);
    SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(catalog.string())}; });
    QStringList texts;
    AnswerBoxes({0, c.Answer}, &texts); // the clipboard scan, then its mark file
    EXPECT_TRUE(f.frame->SaveModifiedScans());
    SetFileDialogHook(nullptr);
    ASSERT_EQ(texts.size(), c.Beside ? 2 : 1) << texts.join("|").toStdString();
    if (c.Beside)
      EXPECT_TRUE(texts[1].startsWith("The mark file old.qpm of scan \"ScanBuffer1\" was not read by the scan: it "
                                      "holds 2 marks, the scan 0."))
          << texts[1].toStdString();
    EXPECT_EQ(fs::exists(beside), c.Beside);
    if (c.Beside)
      EXPECT_EQ(cvxtest::ReadFileBytes(beside), c.Answer == 0 ? std::string() : old);
    EXPECT_FALSE(marks.Modified());
  }
}

namespace {

// Makes the clipboard scan aScan hold fewer points: aDropped of them deleted.
void DropPoints(Frame &f, int32_t aScan, int aDropped) {
  for (int i = 0; i < aDropped; ++i)
    f.Scans().Catalog(aScan)->UpLayer().Points()[size_t(2 * i)].Clr = kClrDeleted;
}

// A file dialog that gives the names of aNames in turn, the last again and again.
void GiveNames(std::vector<fs::path> aNames) {
  SetFileDialogHook([names = std::make_shared<std::vector<fs::path>>(std::move(aNames))](const RFileDialogRequest &) {
    const fs::path next = names->front();
    if (names->size() > 1)
      names->erase(names->begin());
    return QStringList{QString::fromStdString(next.string())};
  });
}

} // namespace

// Two clipboard scans saved to one name: the second save asks first, naming
// the scan whose catalog it writes over (No chooses another name), and the
// first is then unsaved again: the doors offer it. A scan saved again to
// its own catalog asks nothing; a catalog written over by another program
// makes its scan unsaved as well.
TEST(ScansFrame, TwoClipboardScansSavedToOneNameAreNotBothSaved) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  Frame f;
  f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
  const int32_t one = AddClipboardScanOf(f, 0), two = AddClipboardScanOf(f, 0);
  DropPoints(f, two, 10);
  const fs::path cut = f.dir / "cut.qpf", first = f.dir / "first.qpf";
  GiveNames({cut});
  f.Click(one, 3);
  f.frame->acnSaveScan();
  ASSERT_EQ(CatalogPoints(cut), 1600);

  QStringList texts;
  AnswerBoxes({1, 0}, &texts); // "Write over it?" No, then, the name given again, Yes
  f.Click(two, 3);
  f.frame->acnSaveScan();
  ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  const QString question = "The file\n" + QString::fromStdString(cut.string()) +
                           "\nholds the clipboard scan \"ScanBuffer1\" (1,600 points), saved there earlier. Written "
                           "over, that scan is kept only in memory again.\nWrite over it?";
  EXPECT_EQ(texts[0], question);
  EXPECT_EQ(texts[1], question);
  EXPECT_EQ(CatalogPoints(cut), 1590);
  EXPECT_EQ(f.root->Project()->UnsavedClipboardScans(), std::vector<int32_t>{one});

  // Saved again where it is: nothing to ask.
  f.Click(two, 3);
  f.frame->acnSaveScan();
  EXPECT_EQ(CatalogPoints(cut), 1590);

  // Exit offers the first; Yes writes it under another name, and the
  // first name is offered to it no more.
  texts.clear();
  GiveNames({first});
  AnswerBoxes({0}, &texts);
  EXPECT_TRUE(f.frame->SaveModifiedScans());
  ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
  EXPECT_TRUE(texts[0].startsWith("The clipboard scan \"ScanBuffer1\" (1,600 points) is kept only in memory"));
  EXPECT_EQ(CatalogPoints(first), 1600);
  EXPECT_EQ(CatalogPoints(cut), 1590);
  EXPECT_TRUE(f.root->Project()->UnsavedClipboardScans().empty());

  // Another program writes over cut.qpf: its scan is in memory only again,
  // and Delete asks about it.
  fs::copy_file(f.dir / "alpha.qpf", cut, fs::copy_options::overwrite_existing);
  EXPECT_EQ(f.root->Project()->UnsavedClipboardScans(), std::vector<int32_t>{two});
  texts.clear();
  AnswerBoxes({0, 2}, &texts); // "Delete selected scan?" Yes, the clipboard scan Cancel
  f.Click(two, 3);
  f.frame->acnCloseScan();
  SetFileDialogHook(nullptr);
  ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  EXPECT_TRUE(texts[1].startsWith("The clipboard scan \"ScanBuffer2\" (1,590 points) is kept only in memory"));
  EXPECT_EQ(f.Scans().Count(), 3);
}

// A project whose file lists one catalog twice opens it once, as Add does,
// and says which entry it left out.
TEST(ScansFrame, OpenProjectOpensACatalogListedTwiceOnceAndSaysSo) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  Frame f;
  const std::string alpha = f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  f.Write("beta.qpf", GridScan(5, 0, 0, 8, 100));
  cvxtest::WriteFileBytes(f.dir / "site.qip", "[SCANS]\nCount=3\nScan0=alpha.qpf\nScan1=beta.qpf\nScan2=.\\alpha.qpf\n[MARKS]\nCount=0\n");
  GiveNames({f.dir / "site.qip"});
  QStringList texts;
  AnswerBoxes({0}, &texts);
  f.frame->acnOpenProject();
  SetFileDialogHook(nullptr);
  ASSERT_EQ(f.Scans().Count(), 2);
  EXPECT_EQ(f.Cell(0, 3), "alpha");
  EXPECT_EQ(f.Cell(1, 3), "beta");
  ASSERT_EQ(texts.size(), 1);
  EXPECT_EQ(texts[0], "1 of the project's 3 scans was not opened:\n" + QString::fromStdString(alpha) +
                          ": the same scan as " + QString::fromStdString(alpha));
  EXPECT_EQ(f.frame->edtFileName->text().toStdString(), (f.dir / "site.qip").string());
}

// Open Project of a file that is no project refuses it before anything is
// asked or closed: the modified scan and the unsaved clipboard scan stay
// open unasked, and the session's project stays its project. The same
// project written by another editor (UTF-16, CRLF) opens after the door's
// questions.
TEST(ScansFrame, OpenProjectRefusesAFileThatIsNoProjectAndKeepsTheSession) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  Frame f;
  f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
  f.Write("beta.qpf", GridScan(5, 0, 0, 8, 100));
  const fs::path session = f.dir / "session.qip", damaged = f.dir / "damaged.qip";
  cvxtest::WriteFileBytes(session, "[SCANS]\nCount=1\nScan0=alpha.qpf\n[MARKS]\nCount=0\n");
  GiveNames({session});
  f.frame->acnOpenProject();
  ASSERT_EQ(f.Scans().Count(), 1);
  AddClipboardScanOf(f, 0);
  f.Scans().Catalog(0)->SetUpLayerModified(true);
  const int closedAll = f.closedAll;

  const struct {
    const char *Name;
    std::string Bytes, Fault;
  } cases[] = {
      {"empty", "", "damaged.qip: the file is empty"},
      {"binary", std::string("\x7F" "ELF\2\1\1\0\0\0", 10), "damaged.qip: the file is no text (a zero byte at byte 7): binary, or UTF-16 without a byte-order mark"},
      {"UTF-16 without a byte-order mark", std::string("[\0S\0C\0A\0N\0S\0]\0", 16),
       "damaged.qip: the file is no text (a zero byte at byte 1): binary, or UTF-16 without a byte-order mark"},
      {"CR-only, Count=two", "[SCANS]\rCount=two\rScan0=beta.qpf\r",
       "damaged.qip: line 2 \"Count=two\": the number of scans is no whole number"},
      {"marks count no number", "[SCANS]\nCount=1\nScan0=beta.qpf\n[MARKS]\nCount=many\n",
       "damaged.qip: line 5 \"Count=many\": the number of marks is no whole number"},
      {"Count=1 with two scans", "[SCANS]\nCount=1\nScan0=beta.qpf\nScan1=alpha.qpf\n",
       "damaged.qip: line 4 \"Scan1=alpha.qpf\": a scan beyond the number of scans (Count=1 at line 2)"},
      {"ID=A17", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=A17\n",
       "damaged.qip: line 6 \"ID=A17\": the mark's ID is no whole number"},
      {"ID=17.0", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=17.0\n",
       "damaged.qip: line 6 \"ID=17.0\": the mark's ID is no whole number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    cvxtest::WriteFileBytes(damaged, c.Bytes);
    f.errors.clear();
    GiveNames({damaged});
    f.frame->acnOpenProject();
    EXPECT_EQ(f.errors, std::vector<int32_t>{30009});
    EXPECT_EQ(f.root->Project()->ReadFault(), c.Fault);
    ASSERT_EQ(f.Scans().Count(), 2);
    EXPECT_TRUE(f.Scans().Catalog(0)->Modified());
    EXPECT_EQ(f.Cell(1, 3), "ScanBuffer1");
    EXPECT_EQ(f.closedAll, closedAll);
    EXPECT_EQ(f.root->Project()->FileName(), session.string());
    EXPECT_EQ(f.frame->edtFileName->text().toStdString(), session.string());
    EXPECT_EQ(cvxtest::ReadFileBytes(damaged), c.Bytes);
  }

  // "[SCANS]\r\nCount=1\r\nScan0=beta.qpf\r\n[MARKS]\r\nCount=0\r\n" as an editor's "Unicode" saves it.
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("[SCANS]\r\nCount=1\r\nScan0=beta.qpf\r\n[MARKS]\r\nCount=0\r\n"))
    utf16 += std::string{ch, '\0'};
  cvxtest::WriteFileBytes(damaged, utf16);
  f.errors.clear();
  QStringList texts;
  AnswerBoxes({1, 1}, &texts); // the modified scan, the clipboard scan: No
  f.frame->acnOpenProject();
  SetFileDialogHook(nullptr);
  ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  EXPECT_TRUE(f.errors.empty());
  ASSERT_EQ(f.Scans().Count(), 1);
  EXPECT_EQ(f.Cell(0, 3), "beta");
  EXPECT_EQ(f.root->Project()->FileName(), damaged.string());
  EXPECT_EQ(f.closedAll, closedAll + 1);
}

// The project's list of scans is unsaved work: a scan added to an open
// project, or a clipboard scan saved as a catalog at the door, is offered
// at Exit with the project. Yes writes the project, No leaves its file and
// lets the door go on, Cancel stops the door. A list unchanged asks nothing.
TEST(ScansFrame, TheProjectsListOfScansIsOfferedAtTheDoors) {
  cvxtest::UiApp();
  cvxtest::TUnexpectedBoxWatch watch;
  const struct {
    const char *Name;
    bool Clipboard;
    int Answer;
  } cases[] = {{"scan added, Yes", false, 0},   {"scan added, No", false, 1},  {"scan added, Cancel", false, 2},
               {"clipboard saved, Yes", true, 0}, {"clipboard saved, No", true, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Frame f;
    f.Write("alpha.qpf", GridScan(0, 0, 0, 8, 100));
    const std::string beta = f.Write("beta.qpf", GridScan(5, 0, 0, 8, 100));
    const fs::path qip = f.dir / "site.qip", cut = f.dir / "cut.qpf";
    const std::string listed = "[SCANS]\nCount=1\nScan0=alpha.qpf\n\n[MARKS]\nCount=0\n";
    cvxtest::WriteFileBytes(qip, listed);
    GiveNames({qip});
    f.frame->acnOpenProject();
    ASSERT_EQ(f.Scans().Count(), 1);

    // Nothing changed: Exit asks nothing.
    EXPECT_TRUE(f.frame->SaveModifiedScans());

    if (c.Clipboard)
      AddClipboardScanOf(f, 0);
    else
      f.OpenThroughFrame({QString::fromStdString(beta)});
    GiveNames({cut});
    int confirmed = 0;
    if (c.Answer == 0)
      ConfirmProgress(&confirmed);
    QStringList texts;
    AnswerBoxes(c.Clipboard ? std::vector<int>{0, c.Answer} : std::vector<int>{c.Answer}, &texts);
    EXPECT_EQ(f.frame->SaveModifiedScans(), c.Answer != 2);
    SetFileDialogHook(nullptr);
    ASSERT_EQ(texts.size(), c.Clipboard ? 2 : 1) << texts.join("|").toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("The project's list of scans was changed (added %1); the project file "
                                           "\"site.qip\" does not list them so.\nSave the project?")
                                .arg(c.Clipboard ? "cut.qpf" : "beta.qpf"));
    const std::string now = cvxtest::ReadFileBytes(qip);
    if (c.Answer == 0) {
      EXPECT_EQ(confirmed, 1);
      EXPECT_EQ(now, std::string("[SCANS]\nCount=2\nScan0=alpha.qpf\nScan1=") + (c.Clipboard ? "cut.qpf" : "beta.qpf") +
                         "\n\n[MARKS]\nCount=0\n");
      EXPECT_FALSE(f.root->Project()->ScanListModified());
    } else {
      EXPECT_EQ(now, listed);
      EXPECT_TRUE(f.root->Project()->ScanListModified());
    }
  }
}

// Typed IDs (818, 4404, 7777) renumbered by a registration, then re-fitted
// by a target search a fraction of a micrometre off: "Delete all" names the
// renumbering in its question about the marks, also when the scan, its file
// replaced on disk, was saved under another name at the same door and is
// the only renumbered catalog there. No keeps the typed IDs (the new file
// gets them, byte for byte the old one); Yes writes the registration's.
// Beside it the ordinary door: an edit without registration is asked about
// as ever.
namespace {
const char *const kTypedMarks = "818\t0.418402\t1.203317\t0.075061\r\n"
                                "4404\t1.702559\t0.218804\t0.030227\r\n"
                                "7777\t0.360918\t1.551093\t0.104412\r\n";

struct RenumberedDoorCase {
  const char *Name;
  bool Registered;
  bool Renamed; // the scan's file replaced, saved under another name at the door
  int Answer;   // to the marks' question
  std::string Written; // the mark file the scan has after the door
};

void PrintTo(const RenumberedDoorCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

class ScansFrameRenumberedDoor : public testing::TestWithParam<RenumberedDoorCase> {};
} // namespace

TEST_P(ScansFrameRenumberedDoor, NamesTheRenumberingAndNoKeepsTheTypedIDs) {
  const RenumberedDoorCase &k = GetParam();
  Frame f;
  const std::string a = f.Write("kammer1.qpf", GridScan(0, 0, 0, 8, 100));
  cvxtest::WriteFileBytes(f.dir / "kammer1.qpm", kTypedMarks);
  f.OpenThroughFrame({QString::fromStdString(a)});
  ASSERT_EQ(f.Scans().Count(), 1);
  TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(0);
  ASSERT_EQ(marks.Count(), 3);
  if (k.Registered) {
    // As the registration panel brackets its commands.
    marks.NoteIDsBeforeRegistration();
    for (int32_t i = 0; i < 3; ++i)
      marks.GetMark(i)->ID = (i + 2) % 3;
    marks.NoteRegistrationIDs();
  } else {
    marks.GetMark(1)->ID = 4405;
  }
  pointstest::ReFitAsASearch(marks, 2.7e-7);

  const fs::path kept = f.dir / "kammer1_edited.qpf";
  std::vector<int> answers{0}; // Delete all scans?
  if (k.Renamed) {
    TTransformMatrix shift{};
    for (int i = 0; i < 16; i += 5)
      shift[size_t(i)] = 1;
    shift[7] = -1.5;
    f.Scans().Catalog(0)->SetTransformMatrix(shift);
    const std::string fresh = f.Write("~tmp_kammer1.qpf", GridScan(-3, 2, 0, 6, 300));
    fs::rename(fresh, a);
    answers.insert(answers.end(), {0, 0}); // save the scans, under another name
  }
  answers.push_back(k.Answer);
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(kept.string())}; });
  QStringList texts;
  AnswerBoxes(answers, &texts);
  f.frame->acnCloseAllScans();
  SetFileDialogHook(nullptr);
  ASSERT_EQ(size_t(texts.size()), answers.size()) << texts.join("|").toStdString();
  EXPECT_EQ(f.Scans().Count(), 0);
  const QString file = k.Renamed ? QStringLiteral("kammer1_edited") : QStringLiteral("kammer1");
  EXPECT_EQ(texts.back(),
            k.Registered
                ? QStringLiteral("Modified mark catalogs are present!\n%1.qpm (scan \"%1\", 3 marks, IDs replaced by "
                                 "a registration)\nSave modified mark catalogs? Yes writes the registration's IDs; No "
                                 "keeps the IDs their files hold.")
                      .arg(file)
                : QStringLiteral("Modified mark catalogs are present!\n%1.qpm (scan \"%1\", 3 marks)\n"
                                 "Save modified mark catalogs?")
                      .arg(file));
  const fs::path written = fs::path(f.dir / file.toStdString()).replace_extension(".qpm");
  EXPECT_EQ(cvxtest::ReadFileBytes(written), k.Written);
  if (k.Renamed)
    EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "kammer1.qpm"), kTypedMarks) << "the old file stays";
}

INSTANTIATE_TEST_SUITE_P(
    ScansFrame, ScansFrameRenumberedDoor,
    testing::Values(RenumberedDoorCase{"SavedUnderAnotherNameNo", true, true, 1, kTypedMarks},
                    RenumberedDoorCase{"SavedUnderAnotherNameYes", true, true, 0,
                                       "2\t0.418402\t1.203317\t0.075061\r\n0\t1.702559\t0.218804\t0.030227\r\n"
                                       "1\t0.360918\t1.551093\t0.104412\r\n"},
                    RenumberedDoorCase{"InPlaceNo", true, false, 1, kTypedMarks},
                    RenumberedDoorCase{"InPlaceYes", true, false, 0,
                                       "2\t0.418402\t1.203317\t0.075061\r\n0\t1.702559\t0.218804\t0.030227\r\n"
                                       "1\t0.360918\t1.551093\t0.104412\r\n"},
                    RenumberedDoorCase{"AnEditWithoutRegistrationYes", false, false, 0,
                                       "818\t0.418402\t1.203317\t0.075061\r\n4405\t1.702559\t0.218804\t0.030227\r\n"
                                       "7777\t0.360918\t1.551093\t0.104412\r\n"},
                    RenumberedDoorCase{"AnEditWithoutRegistrationNo", false, false, 1, kTypedMarks}),
    [](const testing::TestParamInfo<RenumberedDoorCase> &i) { return std::string(i.param.Name); });

// A clipboard scan's marks, typed (818, 4404) and renumbered by a
// registration, get their first file when the door saves the scan: the
// registration's IDs go there only on a Yes to the question that names
// them; No writes the typed IDs.
namespace {
class ClipboardRenumbered : public testing::TestWithParam<int> {};
} // namespace

TEST_P(ClipboardRenumbered, TheMarksFirstFileAsksAboutTheRegistrationsIDs) {
  const int answer = GetParam();
  cvxtest::UiApp();
  Frame f;
  f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
  const int32_t clip = AddClipboardScanOf(f, 0);
  TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(clip);
  RQsMark3D m;
  m.Weight = 1, m.UseMark = true;
  m.X = 0.418402, m.Y = 1.203317, m.Z = 0.075061, m.ID = 818;
  marks.AddMark(m);
  m.X = 1.702559, m.Y = 0.218804, m.Z = 0.030227, m.ID = 4404;
  marks.AddMark(m);
  marks.NoteIDsBeforeRegistration();
  marks.GetMark(0)->ID = 1, marks.GetMark(1)->ID = 0;
  marks.NoteRegistrationIDs();
  pointstest::ReFitAsASearch(marks, 2.7e-7);

  const fs::path catalog = f.dir / "kept clip.qpf", beside = f.dir / "kept clip.qpm";
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(catalog.string())}; });
  QStringList texts;
  AnswerBoxes({0, answer}, &texts); // the clipboard scan, then its marks' IDs
  EXPECT_TRUE(f.frame->SaveModifiedScans());
  SetFileDialogHook(nullptr);
  ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  EXPECT_EQ(texts[1], "The clipboard scan \"ScanBuffer1\" was saved; its marks go beside it.\n"
                      "A registration replaced the IDs their files hold of marks in these mark catalogs:\n"
                      "kept clip.qpm (scan \"ScanBuffer1\", 2 of 2 marks, also edited)\n"
                      "Write the registration's IDs into the files? No keeps the IDs the files hold and writes the "
                      "other changes with them.");
  EXPECT_EQ(cvxtest::ReadFileBytes(beside), answer == 1 ? "818\t0.418402\t1.203317\t0.075061\r\n"
                                                          "4404\t1.702559\t0.218804\t0.030227\r\n"
                                                        : "1\t0.418402\t1.203317\t0.075061\r\n"
                                                          "0\t1.702559\t0.218804\t0.030227\r\n");
}

INSTANTIATE_TEST_SUITE_P(ScansFrame, ClipboardRenumbered, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int> &i) {
                           return std::string(i.param == 1 ? "NoWritesTheTypedIDs" : "YesWritesTheRegistrations");
                         });

// A clipboard scan's marks that cannot be written beside it when the door
// saves the scan (a folder holds the mark file's name): the box names the
// file and the cause, and the marks stay open and unsaved.
TEST(ScansFrame, AClipboardScansMarkFileThatCannotBeWrittenNamesTheCause) {
  cvxtest::UiApp();
  Frame f;
  f.OpenThroughFrame({QString::fromStdString(f.Write("alpha.qpf", RoughGridScan(40)))});
  const int32_t clip = AddClipboardScanOf(f, 0);
  TQsMarkCatalog &marks = *f.root->MarksCatalogs()->MarkCatalog(clip);
  marks.AddMark(RPoint3DDbl{0.418402, 1.203317, 0.075061});
  const fs::path catalog = f.dir / "kept clip.qpf", beside = f.dir / "kept clip.qpm";
  fs::create_directories(beside);
  SetFileDialogHook([&](const RFileDialogRequest &) { return QStringList{QString::fromStdString(catalog.string())}; });
  QStringList texts;
  AnswerBoxes({0, 0}, &texts); // the clipboard scan, then the failure
  EXPECT_FALSE(f.frame->SaveModifiedScans());
  SetFileDialogHook(nullptr);
  ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  const QString file = QString::fromStdString(beside.string());
  EXPECT_EQ(texts[1], "Writing file error! The clipboard scan \"ScanBuffer1\" was saved, its 1 mark not: " + file + "\n" +
                          file + " is a folder: save under another name.\nNothing was closed: the marks are still open.");
  EXPECT_TRUE(fs::exists(catalog));
  EXPECT_TRUE(fs::is_directory(beside));
  EXPECT_TRUE(marks.Modified());
}
