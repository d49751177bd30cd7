#include "../../foundation/ui/PressMark.h"
#include "../../foundation/ui/WindowClick.h"
#include "registration/ui/QsRegFrme.h"

#include "../../points/PointsScene.h"
#include "../../scans/ui/UiBoxes.h"
#include "../../scans/ui/UiPress.h"
#include "../IndependentFit.h"
#include "BlockSteps.h"
#include "../RegScene.h"
#include "../RegistrationFixtures.h"
#include "../SyntheticTargets.h"
#include "foundation/QsRSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "platform/MessagePump.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/ui/QtMessagePump.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/ui/QsMarkSave.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsLoftTiles.h"
#include "registration/QsMarkFilter.h"
#include "registration/QsRInterface.h"
#include "registration/ui/AssignedIdFrm.h"
#include "registration/ui/BlockCatalogFrm.h"
#include "registration/ui/DeltaFrm.h"
#include "registration/ui/GeoCatalogFrm.h"
#include "registration/ui/RegisterBlockFrm.h"
#include "registration/ui/SelectScanFrm.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"
#include "platform/FileMapping.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

#include <QCheckBox>
#include <cctype>
#include <QDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>

using namespace regtest;

namespace {

// The panel over a registration facade of its own, with mark catalogs that a
// site of targets fills (no scans open: names come from the mark files).
class RegPanel : public ::testing::Test {
protected:
  void SetUp() override {
    cvxtest::UiApp();
    ::setenv("CVX_CONFIG_DIR", FConfig.Path().c_str(), 1);
    FSettings.SetRegKey("\\SOFTWARE\\Vendrolux\\Corvanexis Test\\REGISTER");
    FFacade = std::make_unique<TQsRInterface>(FSettings);
    FFacade->SetMarksCatalogs(&FMarks);
    FFacade->SetGeoCatalog(&FGeo);
    FSettings.SetTempDir(FTmp.Path());
    QsRInterface = FFacade.get();
    FFrame = new TQsRegFrame;
    FFrame->InitFrame();
    FFrame->resize(412, 900);
    FFrame->show();
  }
  void TearDown() override {
    delete FFrame;
    SetFileDialogHook(nullptr);
    QsRInterface = nullptr;
    FFacade.reset();
    ::unsetenv("CVX_CONFIG_DIR");
  }
  // Scans at known poses seeing the targets near them, 0.3 mm noise.
  void Site(const std::vector<Pose> &aPoses, int aTargets = 24, double aRadius = 22) {
    std::mt19937 rng(7);
    FWorld = Targets(aTargets, 40, rng);
    for (const Pose &p : aPoses) {
      FMarks.AddCatalog();
      TQsMarkCatalog &c = *FMarks.GetMarkCatalog(FMarks.Count() - 1);
      c.SetFileName((FTmp / ("Scan" + std::to_string(FMarks.Count()) + ".qpm")).string());
      FSeen.push_back(FillScan(c, p, FWorld, SeenFrom(FWorld, p.T, aRadius), 0.0003, rng));
    }
    FFrame->PointsCatalogsChange();
  }
  static std::vector<Pose> ThreePoses() {
    return {Pose{0.3, 0, 0, {8, 0, 1.6}}, Pose{-1.1, 0, 0, {20, 2, 1.5}}, Pose{2.4, 0, 0, {32, -1, 1.7}}};
  }
  TQsMarkCatalog &Cat(int i) { return *FMarks.GetMarkCatalog(i); }
  // Every mark numbered by its world target, as a user types the targets' numbers.
  void NumberByTarget() {
    for (size_t s = 0; s < FSeen.size(); ++s)
      for (size_t k = 0; k < FSeen[s].size(); ++k)
        Cat(int(s)).GetMark(int32_t(k))->ID = 100 + FSeen[s][k];
  }
  void AddBlock() {
    cvxtest::WhenOpen<QDialog>([](QDialog *d) { d->accept(); });
    cvxtest::ClickThroughWindow(FFrame->btnAddBlock);
  }
  // "Add scan" with the scan of that name chosen; the residuals the
  // solution shows before it joins (none for the block's first scan).
  std::map<int32_t, double> AddScan(const QString &aName) {
    return AddScanByName(FFrame->btnAddScan, FFacade->ScanRegister(), aName, FFrame->lstbxAddedScans->count() == 0);
  }
  // The active block's targets.
  TMarksByID BlockTargets(std::map<int32_t, int> *aWeights = nullptr) {
    TQsMarkCatalog &c = FFacade->BlockKeeper().ActiveBlock().BlockCatalog();
    if (aWeights)
      for (int32_t i = 0; i < c.Count(); ++i)
        (*aWeights)[c.GetMark(i)->ID] = int(c.GetMark(i)->Weight);
    return ByID(c);
  }

  cvxtest::TempDir FConfig, FTmp;
  TQsRSettings FSettings;
  TQsMarkCatalogKeeper FMarks;
  TQsMarkCatalog FGeo;
  std::unique_ptr<TQsRInterface> FFacade;
  TQsRegFrame *FFrame = nullptr;
  std::vector<RPoint3DDbl> FWorld;
  // The world target of every mark of every scan Site made, in catalog order.
  std::vector<std::vector<int>> FSeen;
};

// The first residual link of the report whose target is aHref, or the first
// residual link at all; its centre in the dialog's coordinates.
QPoint LinkPoint(TRegisterBlockForm *aForm, const QString &aHref = QString()) {
  QTextDocument *doc = aForm->WB->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QString href = f.charFormat().anchorHref();
      if (!f.charFormat().isAnchor() || !href.startsWith("cell:") || (!aHref.isEmpty() && href != aHref))
        continue;
      QTextCursor c(doc);
      c.setPosition(f.position() + 1);
      aForm->WB->setTextCursor(c);
      aForm->WB->ensureCursorVisible();
      QTextCursor left(doc);
      left.setPosition(f.position());
      const QRect r = aForm->WB->cursorRect(left).united(aForm->WB->cursorRect(c));
      return aForm->WB->viewport()->mapTo(aForm, r.center());
    }
  return {-1, -1};
}

// A scanner at its own origin sampling a cylindrical wall 4.5 m away on its
// angle grid, row by row in alternating directions, and, when asked, a ZF
// target on a stand 3 m away in front of the wall.
std::vector<pointstest::TPointIn> ScannedSite(bool aTarget, double aStep, uint32_t aSeed) {
  std::vector<pointstest::TPointIn> points;
  std::mt19937 rng(aSeed);
  synth::TTarget zf;
  zf.Kind = synth::TKind::ZF;
  const double az = 45 * std::numbers::pi / 180;
  zf.Center = RPoint3DDbl{3 * std::cos(az), 3 * std::sin(az), 0.1};
  zf.Half = 0.1;
  zf.Yaw = 12;
  if (aTarget) {
    synth::TScanner s;
    s.Step = aStep;
    synth::TPointCloud cloud;
    synth::Scan(zf, s, cloud, rng);
    for (size_t i = 0; i < cloud.Points.size(); ++i)
      points.push_back({cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z, cloud.Colors[i]});
  }
  std::normal_distribution<double> noise(0, 0.001);
  std::uniform_int_distribution<int> grey(12000, 30000);
  const long h1 = std::lround(0.55 / aStep), h2 = std::lround(1.25 / aStep);
  const long v1 = std::lround(-0.15 / aStep), v2 = std::lround(0.15 / aStep);
  const double th = std::atan2(zf.Center.Y, zf.Center.X), tv = std::atan2(zf.Center.Z, 3.0);
  const double span = 1.15 * zf.Patch / 3;
  for (long v = v1; v <= v2; ++v)
    for (long k = h1; k <= h2; ++k) {
      const long hh = (v - v1) % 2 ? h2 - (k - h1) : k;
      const double h = hh * aStep, e = v * aStep;
      if (aTarget && std::fabs(h - th) < span && std::fabs(e - tv) < span)
        continue; // the target hides the wall
      const double r = 4.5 / std::cos(e) + noise(rng);
      points.push_back({r * std::cos(e) * std::cos(h), r * std::cos(e) * std::sin(h), r * std::sin(e),
                        uint32_t(grey(rng))});
    }
  return points;
}

// The panel over open scans: "Recognize all" searches them with the shipped
// target patterns.
class TargetSearch : public RegPanel {
protected:
  void SetUp() override {
    RegPanel::SetUp();
    FFacade->SetPointsCatalogs(&FScene.Keeper);
    FFacade->SetMarkFilters(&regtest::ShippedPatterns());
  }
  void Open(const std::string &aName, const std::vector<pointstest::TPointIn> &aPoints) {
    const int32_t n = FScene.Open(aName, aPoints);
    FMarks.AddCatalog();
    FMarks.MarkCatalog(n)->SetPointsCatalog(FScene.Keeper.Catalog(n));
    FFrame->PointsCatalogsChange();
  }
  // Runs "Recognize all" (or the search button given) and gives the step
  // text the finished search shows; the information box's text goes to
  // FInfo, whether the step line fits in its window to FStepFits. aWhileRunning,
  // when given, sees the progress window at every tick before the search
  // ends (to press Cancel, say).
  QString RecognizeAll(std::function<void()> aWhileRunning = {}, QPushButton *aButton = nullptr) {
    QString step;
    FInfo.clear();
    FStepFits = false;
    auto *timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [this, timer, tries, &step, aWhileRunning] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if ((!ok || !ok->isEnabled()) && ++*tries < 24000) {
        if (aWhileRunning && ProcForm)
          aWhileRunning();
        return;
      }
      timer->stop();
      timer->deleteLater();
      if (!ok || !ok->isEnabled()) {
        ADD_FAILURE() << "the search never finished";
        return;
      }
      if (auto *l = ProcForm->findChild<QLabel *>(QStringLiteral("lblProcName"))) {
        step = l->text();
        FStepFits = l->x() + l->sizeHint().width() <= l->parentWidget()->width();
      }
      if (ProcForm->Info()->isEnabled() && ProcForm->Info()->isVisible())
        FInfo = ProcForm->Info()->toPlainText();
      FInfoWraps = ProcForm->Info()->lineWrapMode() != QPlainTextEdit::NoWrap;
      FBars.clear();
      for (const char *bar : {"prbProc", "prbDoubleProc"})
        if (auto *b = ProcForm->findChild<QProgressBar *>(QString::fromLatin1(bar)))
          FBars.push_back(b->value());
      if (auto *l = ProcForm->findChild<QLabel *>(QStringLiteral("lblPercents")))
        FPercents = l->text();
      cvxtest::ClickThroughWindow(ok);
    });
    timer->start(5);
    QPushButton *button = aButton ? aButton : FFrame->btnFindMarksInAll;
    cvxtest::ClickThroughWindow(button);
    return step;
  }
  // "Save marks" checked: the search writes what it finds.
  void SaveFoundMarks() {
    auto *save = FFrame->findChild<QCheckBox *>(QStringLiteral("chkbxSaveMarks"));
    if (!save->isChecked())
      cvxtest::PressMark(save);
    ASSERT_TRUE(save->isChecked());
  }
  QString FInfo;
  bool FStepFits = false, FInfoWraps = false;
  // The finished search's bars (the scan's, the run's) and the scan bar's percentage.
  std::vector<int> FBars;
  QString FPercents;

  pointstest::TScene FScene;
};

} // namespace

// Option boxes are read in the unit chosen: 10 typed in millimetres is 0.01 m;
// a box that holds no number stops the command with "Invalid value!".
TEST_F(RegPanel, OptionsReadInTheChosenUnit) {
  FFrame->cmbxUnits->setCurrentIndex(1);
  FFrame->cmbxUnitsChange();
  EXPECT_EQ(FSettings.Units(), 1);
  FFrame->edtToleranceD->setText("12");
  FFrame->edtToleranceH->setText("25,5");
  FFrame->edtAccuracy->setText("4");
  Site(ThreePoses());
  cvxtest::WhenOpen<TAssignedIdForm>([](TAssignedIdForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnMakeMarksID);
  EXPECT_DOUBLE_EQ(FSettings.ToleranceD(), 0.012);
  EXPECT_DOUBLE_EQ(FFacade->ScanRegister().ToleranceD(), 0.012);
  EXPECT_DOUBLE_EQ(FSettings.ToleranceH(), 0.0255);
  EXPECT_DOUBLE_EQ(FSettings.Accuracy(), 0.004);
  EXPECT_EQ(FFacade->ScanRegister().UnitsFactor(), 1000);
  // Closing the program stores them.
  FFrame->WMClose();
  TQsRSettings stored;
  stored.SetRegKey(FSettings.RegKey());
  stored.ReadSettings();
  EXPECT_DOUBLE_EQ(stored.ToleranceD(), 0.012);
  EXPECT_EQ(stored.Units(), 1);

  FFrame->edtToleranceH->setText("1.2.3");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(FFrame->btnAutoBlockReg);
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_EQ(FFacade->BlockKeeper().Count(), 0) << "nothing registered";
}

// Assign IDs gives the scans of one chain common IDs; a scan that shares too
// little starts its own chain; at the end no scan is in a block.
TEST_F(RegPanel, AssignIdsChainsAndDissolves) {
  std::vector<Pose> poses = ThreePoses();
  poses.push_back(Pose{0.7, 0, 0, {400, 300, 1.6}}); // far away: sees its own targets only
  Site(poses);
  // Targets for the far scan.
  std::mt19937 rng(3);
  std::vector<RPoint3DDbl> far;
  for (int i = 0; i < 6; ++i)
    far.push_back({400.0 + 3 * i, 300.0 + (i % 2) * 4 - 2 * (i % 3), 1.0 + 0.4 * i});
  std::vector<int> all(far.size());
  std::iota(all.begin(), all.end(), 0);
  FillScan(Cat(3), poses[3], far, all, 0.0003, rng);

  QString count;
  int rows = 0;
  int largest = -1;
  cvxtest::WhenOpen<TAssignedIdForm>([&](TAssignedIdForm *f) {
    count = f->edtPreBlockCount->text();
    rows = f->strgrdMarksId->rowCount();
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < Cat(s).Count(); ++k)
        largest = std::max(largest, Cat(s).GetMark(k)->ID);
    cvxtest::SaveScreenshot(f, "registration_assigned_ids.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnMakeMarksID);
  EXPECT_EQ(count, "2") << "the three neighbours and the far scan";
  // Header, then IDs 0 .. largest + 1: the last row stays blank.
  EXPECT_EQ(rows, largest + 3);
  for (int s = 0; s < 4; ++s)
    EXPECT_EQ(Cat(s).BlockID(), -1.0) << s;
  EXPECT_EQ(FMarks.LastSequenceNum(), 0);
  // The shared targets carry one ID in every scan that sees them.
  int shared = 0;
  for (int k = 0; k < Cat(0).Count(); ++k)
    if (Cat(0).GetMark(k)->ID >= 0 && Cat(1).GetMarkNumber(Cat(0).GetMark(k)->ID) >= 0)
      ++shared;
  EXPECT_GE(shared, 3);
  EXPECT_EQ(FFrame->lstbxFreeScans->count(), 4);
}

// What the registration commands do to the scans' marks as their files
// hold them: "Assign IDs", "Autoregistration in blocks" and deleting a block
// each replace IDs only, and each is told as such, not as an edit; a mark
// placed beside them is an edit as well.
TEST_F(RegPanel, RegistrationCommandsReplaceIDsOnly) {
  Site(ThreePoses());
  const auto hold = [this] {
    for (int s = 0; s < 3; ++s) {
      Cat(s).WriteToFile();
      ASSERT_EQ(Cat(s).ErrorCode(), 0);
      ASSERT_FALSE(Cat(s).Modified());
    }
  };
  const auto replaced = [this](const char *aStep) {
    for (int s = 0; s < 3; ++s) {
      EXPECT_TRUE(Cat(s).Modified()) << aStep << " " << s;
      EXPECT_TRUE(Cat(s).OnlyIDsReplaced()) << aStep << " " << s;
    }
  };
  hold();
  cvxtest::WhenOpen<TAssignedIdForm>([](TAssignedIdForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnMakeMarksID);
  replaced("Assign IDs");

  // The files numbered as a user would, apart from the block's 0 up.
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < Cat(s).Count(); ++k)
      Cat(s).GetMark(k)->ID += 100;
  hold();
  cvxtest::AnswerBox(nullptr, 0);
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnAutoBlockReg);
  ASSERT_EQ(FFacade->BlockKeeper().Count(), 1);
  EXPECT_EQ(Cat(0).GetMark(0)->ID, 0);
  replaced("Autoregistration in blocks");

  hold();
  FFrame->lstbxBlocks->setFocus();
  QApplication::processEvents();
  cvxtest::AnswerBox(nullptr, 0);
  FFrame->FrameKeyDown(Qt::Key_Delete, Qt::NoModifier);
  ASSERT_EQ(FFacade->BlockKeeper().Count(), 0);
  replaced("block deleted");
  Cat(1).AddMark(RPoint3DDbl{1, 2, 3});
  EXPECT_TRUE(Cat(1).Changes().IDsReplaced && Cat(1).Changes().Edited);
}

// Add scan: the first scan of a block is taken as it is and the block's
// catalog opens; with "Rotate in plan only" two common targets suffice.
TEST_F(RegPanel, AddScanBuildsTheBlock) {
  Site(ThreePoses());
  cvxtest::WhenOpen<TAssignedIdForm>([](TAssignedIdForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnMakeMarksID);
  cvxtest::WhenOpen<QDialog>([](QDialog *d) {
    QLineEdit *e = d->findChild<QLineEdit *>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "Block1");
    e->setText("North");
    d->accept();
  });
  cvxtest::ClickThroughWindow(FFrame->btnAddBlock);
  ASSERT_EQ(FFacade->BlockKeeper().Count(), 1);
  EXPECT_EQ(FFrame->lstbxBlocks->item(0)->text(), "North");
  EXPECT_TRUE(FFrame->btnAddScan->isEnabled());
  EXPECT_FALSE(FFrame->btnClearBlock->isEnabled());

  // The empty block's catalog: one blank row, disabled.
  cvxtest::WhenOpen<TBlockCatalogForm>([](TBlockCatalogForm *f) {
    EXPECT_FALSE(f->strgrdMarks->isEnabled());
    EXPECT_EQ(f->strgrdMarks->rowCount(), 1);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnMarkCatalog);

  int rows = 0;
  cvxtest::WhenOpen<TSelectScanForm>([&](TSelectScanForm *f) {
    EXPECT_EQ(f->lstbxScans->count(), 3);
    f->lstbxScans->setCurrentRow(0);
    cvxtest::ClickThroughWindow(f->btnOk);
    cvxtest::WhenOpen<TBlockCatalogForm>([&](TBlockCatalogForm *b) {
      rows = b->strgrdMarks->rowCount();
      EXPECT_EQ(b->chklstbxPoints->count(), 1);
      cvxtest::SaveScreenshot(b, "registration_block_catalog.png");
      cvxtest::ClickThroughWindow(b->btnOk);
    });
  });
  cvxtest::ClickThroughWindow(FFrame->btnAddScan);
  EXPECT_EQ(rows, Cat(0).Count());
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 1);
  EXPECT_EQ(FFrame->lstbxFreeScans->count(), 2);

  // The second scan: the one sharing the most targets is offered; its
  // residuals are shown before it joins.
  QString offered;
  int deltas = 0;
  cvxtest::WhenOpen<TSelectScanForm>([&](TSelectScanForm *f) {
    offered = f->lstbxScans->currentItem() ? f->lstbxScans->currentItem()->text() : QString();
    cvxtest::SaveScreenshot(f, "registration_select_scan.png");
    f->lstbxScans->setCurrentRow(0);
    cvxtest::ClickThroughWindow(f->btnOk);
    cvxtest::WhenOpen<TDeltaForm>([&](TDeltaForm *d) {
      deltas = d->strgrdDelta->rowCount();
      cvxtest::SaveScreenshot(d, "registration_delta.png");
      cvxtest::ClickThroughWindow(d->btnOk);
    });
  });
  cvxtest::ClickThroughWindow(FFrame->btnAddScan);
  EXPECT_GE(deltas, 3);
  EXPECT_FALSE(offered.isEmpty()) << "a scan sharing at least 3 targets is offered";
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 2);
  EXPECT_TRUE(FFrame->btnRegisterBlock->isEnabled());
}

// A block built scan by scan without "Assign IDs": a first scan whose marks
// carry no IDs would give the block targets none to identify later scans
// with, so it is refused with a message; a scan that cannot be identified
// or solved is refused with the counts.
TEST_F(RegPanel, AddScanSaysWhyAScanIsNotAdded) {
  Site(ThreePoses());
  FMarks.AddCatalog(); // three marks of somewhere else
  Cat(3).SetFileName((FTmp / "Scan4.qpm").string());
  for (const RPoint3DDbl &p : {RPoint3DDbl{-3.1, 4.2, -0.4}, RPoint3DDbl{7.7, -5.0, 2.2}, RPoint3DDbl{1.0, 9.9, 0.6}})
    Cat(3).AddMark(p);
  FFrame->PointsCatalogsChange();
  FFacade->BlockKeeper().AddBlock("B");
  // Adds aScan; the message box, the block catalog or the residuals is
  // what opens then.
  enum Then { Message, Catalog, Residuals };
  auto add = [&](const QString &aScan, Then aThen, QString *aText = nullptr) {
    cvxtest::WhenOpen<TSelectScanForm>([=](TSelectScanForm *f) {
      const auto items = f->lstbxScans->findItems(aScan, Qt::MatchExactly);
      ASSERT_EQ(items.size(), 1);
      f->lstbxScans->setCurrentItem(items.front());
      if (aThen == Message)
        cvxtest::AnswerBox(aText);
      else if (aThen == Catalog)
        cvxtest::WhenOpen<TBlockCatalogForm>([](TBlockCatalogForm *b) { cvxtest::ClickThroughWindow(b->btnOk); });
      else
        cvxtest::WhenOpen<TDeltaForm>([](TDeltaForm *d) { cvxtest::ClickThroughWindow(d->btnOk); });
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(FFrame->btnAddScan);
  };
  QString text;
  add("Scan1", Message, &text);
  EXPECT_EQ(text, "The marks of scan Scan1 have no IDs: press \"Assign IDs\" before building a block scan by scan. "
                  "The scan was not added.");
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 0);
  EXPECT_EQ(FFacade->BlockKeeper().ActiveBlock().BlockCatalog().Count(), 0);

  // Numbered by hand, the first scan makes the block; the next ones are
  // identified with its targets by their distances.
  for (int k = 0; k < Cat(0).Count(); ++k)
    Cat(0).GetMark(k)->ID = 10 + k;
  add("Scan1", Catalog);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 1);
  text.clear();
  add("Scan4", Message, &text);
  EXPECT_EQ(text, "Scan Scan4 was not added: 0 of its 3 marks were identified with the targets of block B, 3 are "
                  "needed.");
  EXPECT_EQ(Cat(3).BlockID(), -1.0);
  add("Scan2", Residuals);
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 2);
  EXPECT_EQ(Cat(1).BlockID(), FFacade->BlockKeeper().ActiveBlock().BlockID());

  // Marks numbered by their own files (none of the block's IDs): a scan of
  // other targets is refused with the count and gets its IDs back; one
  // sharing the block's targets is identified by distances all the same.
  for (int k = 0; k < Cat(3).Count(); ++k)
    Cat(3).GetMark(k)->ID = 300 + k;
  text.clear();
  add("Scan4", Message, &text);
  EXPECT_EQ(text, "Scan Scan4 was not added: 0 of its 3 marks were identified with the targets of block B, 3 are "
                  "needed.");
  for (int k = 0; k < Cat(3).Count(); ++k)
    EXPECT_EQ(Cat(3).GetMark(k)->ID, 300 + k) << k;
  for (int k = 0; k < Cat(2).Count(); ++k)
    Cat(2).GetMark(k)->ID = 200 + k;
  add("Scan3", Residuals);
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 3);
  EXPECT_EQ(Cat(2).BlockID(), FFacade->BlockKeeper().ActiveBlock().BlockID());
  int identified = 0;
  for (int k = 0; k < Cat(2).Count(); ++k) {
    EXPECT_LT(Cat(2).GetMark(k)->ID, 200) << "a file's ID left among the block's";
    identified += Cat(2).GetMark(k)->ID != -1;
  }
  EXPECT_GE(identified, 3);
}

// Unchecking a point in "Calculate control" solves again without it; Esc
// keeps nothing: every mark of the scan is in use again.
TEST_F(RegPanel, DeltaFormCancelPutsEveryMarkBack) {
  Site(ThreePoses());
  TQsRScanRegister &reg = FFacade->ScanRegister();
  FFacade->BlockKeeper().AddBlock("B");
  reg.InitBlockCatalog();
  reg.ImportBasePoints_2(0, false, FFacade->BlockKeeper().ActiveBlock().BlockCatalog(), true);
  reg.SetScanCatalog(&Cat(1));
  ASSERT_GE(reg.AnalizeMarks(FFacade->BlockKeeper().ActiveBlock().BlockCatalog()), 3);
  ASSERT_GE(reg.ProcessScan_2(FFacade->BlockKeeper().ActiveBlock().BlockCatalog(), 0), 4);
  TDeltaForm form(reg, 0.005);
  const int before = form.strgrdDelta->rowCount();
  form.chklstbxPoints->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(form.strgrdDelta->rowCount(), before - 1);
  EXPECT_EQ(form.lblSelected->text(), QString::number(before - 1));
  int unused = 0;
  for (int k = 0; k < Cat(1).Count(); ++k)
    unused += Cat(1).GetMark(k)->UseMark ? 0 : 1;
  EXPECT_EQ(unused, 1);
  // The largest residual's row is picked by its label.
  form.lblMaxClick(0);
  EXPECT_EQ(form.strgrdDelta->currentRow(), reg.PntCalculator().MaxDeltaNum().X);
  cvxtest::PressKey(&form, Qt::Key_Escape);
  for (int k = 0; k < Cat(1).Count(); ++k)
    EXPECT_TRUE(Cat(1).GetMark(k)->UseMark) << k;
}

// Automatic registration ends in the report; a click on a residual takes
// that target out and registers again; every click is listed, and "Reset"
// takes the exclusions back newest first.
TEST_F(RegPanel, ReportExcludesByClickAndResets) {
  Site(ThreePoses());
  bool shown = false;
  QStringList after;
  bool resetOn = false, resetOff = true;
  std::vector<std::pair<int, int>> marks;
  std::vector<int> inUse; // after each reset: newest back, older still out
  auto target = [](const QString &aId) { return std::pair{aId.section(' ', 0, 0).toInt(), aId.section(' ', 1, 1).toInt()}; };
  cvxtest::AnswerBox(nullptr, 0); // "Start scan autoregistration?" Yes
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    shown = f->ReportShown() && f->WB->toPlainText().contains("Block1");
    cvxtest::SaveScreenshot(f, "registration_report_dialog.png");
    for (int click = 0; click < 2; ++click) {
      const QPoint p = LinkPoint(f);
      ASSERT_GE(p.x(), 0);
      f->DeleteDeltaCell(p);
    }
    after = f->UnUseMarks();
    resetOn = f->btnReset->isEnabled();
    for (const QString &id : after)
      marks.push_back(target(id));
    for (int r = 0; r < 2; ++r) {
      cvxtest::ClickThroughWindow(f->btnReset);
      inUse.push_back((Cat(marks[0].first).GetMark(marks[0].second)->UseMark ? 1 : 0) +
                      (Cat(marks[1].first).GetMark(marks[1].second)->UseMark ? 10 : 0));
    }
    resetOff = f->btnReset->isEnabled();
    // Outside the view and on a place that is no link nothing happens.
    f->DeleteDeltaCell(QPoint(-5, -5));
    f->DeleteDeltaCell(f->btnOk->geometry().center());
    EXPECT_TRUE(f->UnUseMarks().isEmpty());
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnAutoBlockReg);
  EXPECT_TRUE(shown);
  ASSERT_EQ(after.size(), 2);
  EXPECT_TRUE(resetOn);
  EXPECT_FALSE(resetOff);
  if (marks.size() == 2 && marks[0] != marks[1])
    EXPECT_EQ(inUse, (std::vector<int>{10, 11}));
  EXPECT_FALSE(FFacade->ScanRegister().UnUseMarkWhileReg());
  EXPECT_EQ(FFrame->lstbxBlocks->count(), 1);
}

// A target seen by three scans, two of which put it 6 mm above and 6 mm
// below where the third does: averaged with the third, both stay within the
// 10 mm tolerance. Excluding the third's observation leaves the two 12 mm
// apart and the registration after the exclusion rejects one of them.
// "Reset" brings back that mark too, and the blocks as they were.
TEST_F(RegPanel, ResetUndoesTheRejectionsOfTheExclusion) {
  Site(ThreePoses());
  int target = -1;
  std::vector<int> at(3, -1);
  for (size_t w = 0; w < FWorld.size() && target < 0; ++w) {
    for (int i = 0; i < 3; ++i) {
      at[size_t(i)] = -1;
      for (int k = 0; k < Cat(i).Count(); ++k) {
        const RPoint3DDbl p = Apply(ThreePoses()[size_t(i)].Matrix(), {Cat(i).GetMark(k)->X, Cat(i).GetMark(k)->Y,
                                                                       Cat(i).GetMark(k)->Z});
        if (Dist(p, FWorld[w]) < 0.005)
          at[size_t(i)] = k;
      }
    }
    if (at[0] >= 0 && at[1] >= 0 && at[2] >= 0)
      target = int(w);
  }
  ASSERT_GE(target, 0);
  Cat(1).GetMark(at[1])->Z += 0.006;
  Cat(2).GetMark(at[2])->Z -= 0.006;
  auto flags = [&] {
    std::vector<bool> f;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < Cat(i).Count(); ++k)
        f.push_back(Cat(i).GetMark(k)->UseMark);
    return f;
  };
  std::vector<bool> before, excluded, reset;
  std::vector<TTransformMatrix> matrices, resetMatrices;
  cvxtest::AnswerBox(nullptr, 0); // "Start scan autoregistration?" Yes
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    before = flags();
    for (int i = 0; i < 3; ++i)
      matrices.push_back(Cat(i).TransformMatrix());
    const QPoint p = LinkPoint(f, QString("cell:0 %1").arg(at[0]));
    ASSERT_GE(p.x(), 0);
    f->DeleteDeltaCell(p);
    excluded = flags();
    cvxtest::ClickThroughWindow(f->btnReset);
    reset = flags();
    for (int i = 0; i < 3; ++i)
      resetMatrices.push_back(Cat(i).TransformMatrix());
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnAutoBlockReg);
  ASSERT_FALSE(before.empty());
  int newlyOut = 0;
  for (size_t k = 0; k < before.size(); ++k)
    newlyOut += before[k] && !excluded[k] ? 1 : 0;
  ASSERT_GE(newlyOut, 2) << "the click and a rejection after it";
  EXPECT_EQ(reset, before);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(resetMatrices[size_t(i)][k], matrices[size_t(i)][k], 1e-12) << i << " " << k;
}

// Report links carrying -1 (a target the scan does not hold) or indexes
// beyond the catalogs exclude nothing.
TEST_F(RegPanel, ReportLinksOutOfRangeExcludeNothing) {
  Site(ThreePoses());
  TQsRScanRegister &reg = FFacade->ScanRegister();
  reg.AutoRegistrationBlock_2();
  TRegisterBlockForm form(reg, FSettings);
  form.setWindowState(Qt::WindowNoState);
  form.resize(900, 600);
  form.show();
  for (const char *id : {"0 -1", "-1 0", "7 0", "0 9999", "x y", "0"}) {
    form.WB->setHtml(QString("<p><a href=\"cell:%1\">12.5</a></p>").arg(id));
    QApplication::processEvents();
    const QPoint p = LinkPoint(&form);
    ASSERT_GE(p.x(), 0) << id;
    form.DeleteDeltaCell(p);
    EXPECT_TRUE(form.UnUseMarks().isEmpty()) << id;
    EXPECT_FALSE(reg.UnUseMarkWhileReg()) << id;
  }
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < Cat(s).Count(); ++k)
      EXPECT_TRUE(Cat(s).GetMark(k)->UseMark);

  // The limit typed in millimetres; a text that is no number changes nothing.
  reg.SetUnitsFactor(1000);
  form.edtAccuracy->setText("0,2");
  QMetaObject::invokeMethod(form.edtAccuracy, "returnPressed");
  EXPECT_DOUBLE_EQ(FSettings.Accuracy(), 0.0002);
  EXPECT_EQ(form.edtAccuracy->text(), "0.2");
  EXPECT_TRUE(form.WB->toHtml().contains("#ff0000", Qt::CaseInsensitive)) << "residuals above 0.2 mm are red";
  form.edtAccuracy->setText("abc");
  QMetaObject::invokeMethod(form.edtAccuracy, "returnPressed");
  EXPECT_DOUBLE_EQ(FSettings.Accuracy(), 0.0002);
}

// The geodetic catalog is read from a file; a mark is switched off in the
// "+/-" column and found by its ID; a file that cannot be read is told.
TEST_F(RegPanel, GeoCatalogReadToggleFind) {
  cvxtest::WriteFileBytes(FTmp / "control.txt", "101\t412345.100\t6123456.200\t150.300\r\n"
                                                "102\t412355.100\t6123459.200\t151.300\r\n"
                                                "103\t412349.100\t6123466.200\t149.300\r\n");
  const QString file = QString::fromStdString((FTmp / "control.txt").string());
  SetFileDialogHook([file](const RFileDialogRequest &) { return QStringList{file}; });
  cvxtest::WhenOpen<TGeoCatalogForm>([&](TGeoCatalogForm *f) {
    cvxtest::ClickThroughWindow(f->btnOpenGeoFile);
    EXPECT_EQ(f->edtFileName->text(), file);
    ASSERT_EQ(f->strgrdPoints->rowCount(), 3);
    EXPECT_EQ(f->strgrdPoints->item(1, 3)->text(), "412355.1");
    f->strgrdPointsMouseDown(1, 1);
    EXPECT_EQ(f->strgrdPoints->item(1, 1)->text(), " --");
    f->edtFindPoint->setText("103");
    f->FindPoint();
    EXPECT_EQ(f->strgrdPoints->currentRow(), 2);
    f->edtFindPoint->setText("7x");
    f->FindPoint();
    EXPECT_EQ(f->strgrdPoints->currentRow(), 2);
    cvxtest::SaveScreenshot(f, "registration_geo_catalog.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnGeoCatalog);
  EXPECT_EQ(FGeo.Count(), 3);
  EXPECT_FALSE(FGeo.GetMark(1)->UseMark);
  EXPECT_EQ(FSettings.PathLastGeo(), FTmp.Path().string());

  // A bad line or an ID given twice: the points loaded before stay, with
  // their file name, and the message says what is wrong where.
  cvxtest::WriteFileBytes(FTmp / "broken.txt", "104\t412345.1\t6123456.2\t150.3\n101\t1.0\tnorth\t3.0\n");
  cvxtest::WriteFileBytes(FTmp / "twice.txt", "104\t412345.1\t6123456.2\t150.3\n104\t412355.1\t6123459.2\t151.3\n"
                                              "105\t412349.1\t6123466.2\t149.3\n");
  cvxtest::WriteFileBytes(FTmp / "empty.txt", "");
  cvxtest::WriteFileBytes(FTmp / "unnumbered.txt", "104\t412345.1\t6123456.2\t150.3\n-1\t412355.1\t6123459.2\t151.3\n"
                                                   "-7\t412349.1\t6123466.2\t149.3\n");
  const std::map<std::string, QString> says = {
      {"broken.txt", "line 2 is not \"ID X Y Z\""},
      {"twice.txt", "ID 104 is given to more than one point"},
      {"empty.txt", "the file holds no point"},
      {"unnumbered.txt", "ID -1 is negative, and no target can be matched to it (2 points have a negative ID)"},
  };
  for (const auto &[name, why] : says) {
    const QString bad = QString::fromStdString((FTmp / name).string());
    SetFileDialogHook([bad](const RFileDialogRequest &) { return QStringList{bad}; });
    QString text, shownFile;
    int rows = 0;
    cvxtest::WhenOpen<TGeoCatalogForm>([&](TGeoCatalogForm *f) {
      cvxtest::AnswerBox(&text);
      cvxtest::ClickThroughWindow(f->btnOpenGeoFile);
      shownFile = f->edtFileName->text();
      rows = f->strgrdPoints->rowCount();
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(FFrame->btnGeoCatalog);
    EXPECT_EQ(text, QStringLiteral("Control points of %1 are not loaded: %2. The catalog was left as it was.")
                        .arg(QString::fromStdString(name), why));
    EXPECT_EQ(shownFile, file);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(FGeo.Count(), 3);
    EXPECT_EQ(FGeo.FileName(), file.toStdString());
    EXPECT_FALSE(FGeo.GetMark(1)->UseMark);
  }

  // A file saved by an editor that starts UTF-8 with a byte-order mark.
  cvxtest::WriteFileBytes(FTmp / "bom.txt", "\xEF\xBB\xBF" "201\t412345.100\t6123456.200\t150.300\r\n"
                                            "202\t412355.100\t6123459.200\t151.300\r\n");
  const QString bom = QString::fromStdString((FTmp / "bom.txt").string());
  SetFileDialogHook([bom](const RFileDialogRequest &) { return QStringList{bom}; });
  // The points read before are in no project: replacing them asks, and No
  // keeps them.
  ASSERT_TRUE(FGeo.Modified());
  for (int button : {1, 0}) {
    QString asked;
    cvxtest::WhenOpen<TGeoCatalogForm>([&](TGeoCatalogForm *f) {
      cvxtest::AnswerBox(&asked, button);
      cvxtest::ClickThroughWindow(f->btnOpenGeoFile);
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(FFrame->btnGeoCatalog);
    EXPECT_EQ(asked, "The project's control marks were changed (3 marks) and are not saved in the project: reading "
                     "bom.txt replaces them.\nReplace them all the same?");
    if (button == 1)
      EXPECT_EQ(FGeo.Count(), 3);
  }
  ASSERT_EQ(FGeo.Count(), 2);
  EXPECT_EQ(FGeo.GetMark(0)->ID, 201);
  EXPECT_EQ(FGeo.FileName(), bom.toStdString());
}

// Messages of the block commands, and "Check duplicates" silent without close marks.
TEST_F(RegPanel, CommandsRefuseWhatTheyCannotDo) {
  Site(ThreePoses());
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(FFrame->btnFindMarksInScan);
  EXPECT_EQ(text, "Points catalogs are not found!");

  FFacade->BlockKeeper().AddBlock("B");
  text.clear();
  cvxtest::AnswerBox(&text);
  FFrame->btnRegisterBlockClick();
  EXPECT_EQ(text, "Base points of block catalog has not been formed!");

  // No marks closer than 5 cm: nothing is shown.
  cvxtest::ClickThroughWindow(FFrame->btnCheckDoubles);
  EXPECT_EQ(cvxtest::OpenWindow<TCustomDlgForm>(), nullptr);
  Cat(2).AddMark(RPoint3DDbl{Cat(2).GetMark(0)->X + 0.01, Cat(2).GetMark(0)->Y, Cat(2).GetMark(0)->Z});
  text.clear();
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(FFrame->btnCheckDoubles);
  EXPECT_EQ(text, "Nearby marks are found:\nScan3");

  // Del on the block list asks, then deletes the active block.
  FFrame->lstbxBlocks->setFocus();
  QApplication::processEvents();
  text.clear();
  cvxtest::AnswerBox(&text, 0);
  FFrame->FrameKeyDown(Qt::Key_Delete, Qt::NoModifier);
  EXPECT_EQ(text, "Delete block B?");
  EXPECT_EQ(FFacade->BlockKeeper().Count(), 0);
  EXPECT_EQ(FFrame->lstbxBlocks->count(), 0);
  EXPECT_FALSE(FFrame->btnClearBlocks->isEnabled());

  Cat(1).SetCount(2);
  text.clear();
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(FFrame->btnAutoBlockReg);
  EXPECT_EQ(text, "Not enough measured marks on scan: Scan2");
  cvxtest::SaveScreenshot(FFrame, "registration_panel.png");
}

// The residuals of every scan of the last registration's first table, by
// target ID.
std::map<int32_t, double> TableResiduals(TQsRScanRegister &aReg, TQsMarkCatalog &aTargets, int aScan) {
  std::map<int32_t, double> r;
  const TQsRRegisterScan &column = aReg.RegOrder().Block(0).Scan(aScan);
  for (int32_t k = 0; k < column.DeltaCount() && k < aTargets.Count(); ++k)
    if (column.Delta()[size_t(k)] != kNoResidual)
      r[aTargets.GetMark(k)->ID] = column.Delta()[size_t(k)];
  return r;
}

// "Registration in block" on the panel: the columns of its first aScans
// scans hold the residuals an independent fit onto aTargets gives.
void RegisterAndExpectTheFit(TQsRegFrame *aFrame, TQsRInterface &aFacade, TQsMarkCatalogKeeper &aMarks,
                             const TMarksByID &aTargets, int aScans) {
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(aFrame->btnRegisterBlock);
  TQsMarkCatalog &targets = aFacade.BlockKeeper().ActiveBlock().BlockCatalog();
  for (int s = 0; s < aScans; ++s)
    ExpectResiduals(TableResiduals(aFacade.ScanRegister(), targets, s),
                    FitResiduals(aTargets, ByID(*aMarks.GetMarkCatalog(s))),
                    "registered, scan " + std::to_string(s + 1));
}

// A scan closed out of its block takes its observations out of the block's
// targets, as the Delete key in "Scans in block" does: what is left is the
// other two scans' mean, and the scan added back is counted once, with the
// residuals an independent fit gives, shown and after "Registration in block".
TEST_F(RegPanel, AScanClosedOutOfItsBlockAndAddedBackIsCountedOnce) {
  Site(ThreePoses());
  NumberByTarget();
  AddBlock();
  for (const char *name : {"Scan1", "Scan2", "Scan3"})
    AddScan(name);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 3);
  const TMarksByID a = ByID(Cat(0)), b = ByID(Cat(1)), c = ByID(Cat(2));
  const TMarksByID b1 = FitOnto(a, b);
  std::map<int32_t, int> seen, weights;
  const TMarksByID ab = Mean({a, b1}, &seen);

  std::vector<RQsMark3D> held;
  for (int32_t i = 0; i < Cat(2).Count(); ++i)
    held.push_back(*Cat(2).GetMark(i));
  const std::string file = Cat(2).FileName();
  FMarks.DeleteCatalog(2);
  FFrame->PointsCatalogsChange();
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 2);
  ExpectTargets(BlockTargets(&weights), ab, "closed");
  EXPECT_EQ(weights, seen);

  FMarks.AddCatalog();
  Cat(2).SetFileName(file);
  for (const RQsMark3D &m : held)
    Cat(2).AddMark(m);
  FFrame->PointsCatalogsChange();
  ExpectResiduals(AddScan("Scan3"), FitResiduals(ab, c), "shown when added back");
  const TMarksByID c1 = FitOnto(ab, c);
  const TMarksByID abc = Mean({a, b1, c1}, &seen);
  ExpectTargets(BlockTargets(&weights), abc, "added back");
  EXPECT_EQ(weights, seen);
  RegisterAndExpectTheFit(FFrame, *FFacade, FMarks, abc, 3);
}

// Beside it: a closed scan in no block leaves the block's targets as they
// are; the Delete key in "Scans in block" still takes a scan out; the block's
// last scan taken out leaves no target, and the scan added back is the
// block's frame again, its marks as they are.
TEST_F(RegPanel, DeleteInScansInBlockAndAFreeScanClosedKeepTheBlockRight) {
  Site(ThreePoses());
  NumberByTarget();
  AddBlock();
  AddScan("Scan1");
  AddScan("Scan2");
  const TMarksByID a = ByID(Cat(0)), b = ByID(Cat(1));
  std::map<int32_t, int> seen, weights;
  const TMarksByID ab = Mean({a, FitOnto(a, b)}, &seen);
  ExpectTargets(BlockTargets(), ab, "built");

  FMarks.DeleteCatalog(2);
  FFrame->PointsCatalogsChange();
  ExpectTargets(BlockTargets(&weights), ab, "a free scan closed");
  EXPECT_EQ(weights, seen);

  QString text;
  auto deleteInBlock = [&](const QString &aName) {
    FFrame->lstbxAddedScans->setFocus();
    const QList<QListWidgetItem *> items = FFrame->lstbxAddedScans->findItems(aName, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    FFrame->lstbxAddedScans->setCurrentItem(items.front());
    QApplication::processEvents();
    cvxtest::AnswerBox(&text, 0);
    FFrame->FrameKeyDown(Qt::Key_Delete, Qt::NoModifier);
  };
  deleteInBlock("Scan2");
  EXPECT_EQ(text, "Delete catalog Scan2?");
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 1);
  ExpectTargets(BlockTargets(&weights), a, "Scan2 deleted");
  for (const auto &[id, w] : weights)
    EXPECT_EQ(w, 1) << id;

  deleteInBlock("Scan1");
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 0);
  EXPECT_EQ(FFacade->BlockKeeper().ActiveBlock().BlockCatalog().Count(), 0);
  AddScan("Scan2");
  ExpectTargets(BlockTargets(), b, "Scan2 added first");
}

// Marks imported into a scan of the block (its own marks, exported and read
// back as a list, as the points page imports them) take the scan out of the
// block with what it gave the targets: the block holds the other three
// scans' mean, and the scan added back is counted once, with the residuals
// an independent fit gives, shown and after "Registration in block". Beside
// it, an import into a scan in no block leaves the block as it was.
TEST_F(RegPanel, MarksImportedIntoAScanOfTheBlockTakeItsObservationsOut) {
  std::vector<Pose> poses = ThreePoses();
  poses.push_back(Pose{0.9, 0, 0, {14, 5, 1.4}});
  poses.push_back(Pose{-0.4, 0, 0, {26, -4, 1.6}});
  Site(poses);
  NumberByTarget();
  AddBlock();
  for (const char *name : {"Scan1", "Scan2", "Scan3", "Scan4"})
    AddScan(name);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 4);
  const TMarksByID a = ByID(Cat(0)), b1 = FitOnto(a, ByID(Cat(1)));
  const TMarksByID c1 = FitOnto(Mean({a, b1}), ByID(Cat(2)));
  std::map<int32_t, int> seen, weights;
  const TMarksByID abc = Mean({a, b1, c1}, &seen);
  const TMarksByID built = BlockTargets(&weights);
  const std::map<int32_t, int> builtWeights = weights;

  const auto import = [&](int aScan) {
    const std::string list = (FTmp / ("list" + std::to_string(aScan) + ".txt")).string();
    Cat(aScan).ExportToFile(list);
    ASSERT_EQ(Cat(aScan).ErrorCode(), 0);
    TQsMarkCatalog read;
    read.SetFileName(list);
    read.ReadFromFile();
    ASSERT_EQ(read.Count(), Cat(aScan).Count());
    Cat(aScan).ImportMarks(read);
  };
  ASSERT_NO_FATAL_FAILURE(import(4));
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 4);
  ExpectTargets(BlockTargets(&weights), built, "imported into a free scan");
  EXPECT_EQ(weights, builtWeights);

  ASSERT_NO_FATAL_FAILURE(import(3));
  EXPECT_EQ(Cat(3).BlockID(), -1.0);
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 3);
  ExpectTargets(BlockTargets(&weights), abc, "imported into the block's fourth scan");
  EXPECT_EQ(weights, seen);

  const TMarksByID d = ByID(Cat(3));
  const std::map<int32_t, double> shown = AddScan("Scan4"), fit = FitResiduals(abc, d);
  ExpectResiduals(shown, fit, "shown when added back");
  double shownSum = 0, fitSum = 0;
  for (const auto &[id, r] : fit) {
    fitSum += r;
    shownSum += shown.count(id) ? shown.at(id) : 0;
  }
  std::printf("mean residual of the scan added back: shown %.4f mm, independent fit %.4f mm\n",
              shownSum / double(fit.size()) * 1000, fitSum / double(fit.size()) * 1000);
  const TMarksByID abcd = Mean({a, b1, c1, FitOnto(abc, d)}, &seen);
  ExpectTargets(BlockTargets(&weights), abcd, "added back");
  EXPECT_EQ(weights, seen);
  RegisterAndExpectTheFit(FFrame, *FFacade, FMarks, abcd, 4);
}

namespace {

// How the user mends a bad mark of a scan in a block.
enum class TMend { Delete, Move, Replace };
struct RMendCase {
  const char *Name;
  TMend Mend;
};

void PrintTo(const RMendCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

class RegPanelMend : public RegPanel, public ::testing::WithParamInterface<RMendCase> {};

} // namespace

// Four open scans, one with a mark 15 mm off that "Autoregistration in
// blocks" accepts; the mark deleted, moved onto its target, or deleted and
// placed again, then "Registration in block" and "Save block registration"
// pressed: the residuals shown and every scan's stored transform are those
// of an independent block built in the same order from the marks as they
// are now, within 0.05 mm at the marks and 30 m out.
TEST_P(RegPanelMend, RegistrationInBlockGivesWhatTheMarksLeftGive) {
  std::vector<Pose> poses = ThreePoses();
  poses.push_back(Pose{0.9, 0, 0, {14, 5, 1.4}});
  Site(poses);
  // A target every scan sees; scan 3's mark of it 15 mm off.
  std::map<int, int> seenBy;
  for (const std::vector<int> &seen : FSeen)
    for (int w : seen)
      ++seenBy[w];
  int target = -1;
  for (const auto &[w, n] : seenBy)
    if (n == 4 && target < 0)
      target = w;
  ASSERT_GE(target, 0);
  const int bad = 2;
  const int32_t k = int32_t(std::find(FSeen[bad].begin(), FSeen[bad].end(), target) - FSeen[bad].begin());
  RQsMark3D &m = *Cat(bad).GetMark(k);
  const RPoint3DDbl truth{m.X, m.Y, m.Z};
  m.X += 0.012;
  m.Z -= 0.009;
  const uint64_t key = m.Key;

  TScanPointsCatalogKeeper scans;
  for (int i = 0; i < 4; ++i) {
    const int32_t n = scans.AddCatalog("~Qs~CB~" + std::to_string(scans.BufferNumber()), false);
    TScanPointsCatalog &c = *scans.Catalog(n);
    c.SetFileAccuracy(10000);
    c.SetRange(0, 0, 0, 1, 1, 1);
    c.UpLayer().SetPointCount(1);
    c.UpLayer().CreateBuffer();
    c.UpLayer().Points()[0] = RScanPointDbl{1, 0.5, 0.5, 0.5, 0};
    c.UpLayer().SetBuffered(true);
  }
  FFacade->SetPointsCatalogs(&scans);
  FFrame->PointsCatalogsChange();
  // A tolerance that takes the bad mark in, as the site's own did.
  FFrame->edtToleranceD->setText("0.02");
  cvxtest::AnswerBox(nullptr, 0);
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnAutoBlockReg);
  ASSERT_EQ(FFacade->BlockKeeper().Count(), 1);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 4);
  TQsMarkCatalog &targets = FFacade->BlockKeeper().ActiveBlock().BlockCatalog();
  int32_t badID = -1;
  for (int32_t i = 0; i < Cat(bad).Count(); ++i)
    if (Cat(bad).GetMark(i)->Key == key) {
      ASSERT_TRUE(Cat(bad).GetMark(i)->UseMark) << "the bad mark is accepted";
      badID = Cat(bad).GetMark(i)->ID;
    }
  ASSERT_NE(badID, -1);
  const double shown = TableResiduals(FFacade->ScanRegister(), targets, bad)[badID];
  EXPECT_GT(shown, 0.005);

  const int32_t at = Cat(bad).GetMarkNumber(badID);
  RQsMark3D mark = *Cat(bad).GetMark(at);
  switch (GetParam().Mend) {
  case TMend::Delete:
    Cat(bad).DeleteMark(at);
    break;
  case TMend::Move:
    Cat(bad).GetMark(at)->X = truth.X;
    Cat(bad).GetMark(at)->Y = truth.Y;
    Cat(bad).GetMark(at)->Z = truth.Z;
    Cat(bad).SetModified(true);
    break;
  case TMend::Replace:
    Cat(bad).DeleteMark(at);
    mark.X = truth.X;
    mark.Y = truth.Y;
    mark.Z = truth.Z;
    mark.Key = 0;
    Cat(bad).AddMark(mark);
    break;
  }
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
  cvxtest::ClickThroughWindow(FFrame->btnSaveBlockReg);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 4);

  // The independent block: the scans in the order they joined, each with
  // every mark it has now in use.
  std::vector<int> order{0, 1, 2, 3};
  std::sort(order.begin(), order.end(), [this](int a, int b) { return Cat(a).SequenceNum() < Cat(b).SequenceNum(); });
  std::vector<TMarksByID> joined;
  for (int s : order) {
    for (int32_t i = 0; i < Cat(s).Count(); ++i)
      ASSERT_TRUE(Cat(s).GetMark(i)->UseMark) << s;
    joined.push_back(ByID(Cat(s)));
  }
  std::map<int32_t, int> seen, weights;
  const TMarksByID want = BuiltInOrder(joined, &seen);
  ExpectTargets(BlockTargets(&weights), want, GetParam().Name);
  EXPECT_EQ(weights, seen);
  double off = 0, worst = 0;
  for (int s = 0; s < 4; ++s) {
    const std::map<int32_t, double> r = TableResiduals(FFacade->ScanRegister(), targets, s);
    ExpectResiduals(r, FitResiduals(want, ByID(Cat(s))), GetParam().Name + std::string(", scan ") + std::to_string(s));
    if (s != bad && r.count(badID))
      worst = std::max(worst, r.at(badID));
    const double o = TransformOff(scans.Catalog(s)->TransformMatrix().M, want, ByID(Cat(s)), 30);
    EXPECT_LT(o, 0.00005) << "stored transform of scan " << s;
    off = std::max(off, o);
  }
  std::printf("%s: the bad mark shown %.2f mm; after, its target's largest residual in the other scans %.3f mm; "
              "stored transforms within %.6f mm of the independent fit\n",
              GetParam().Name, shown * 1000, worst * 1000, off * 1000);
  FFacade->SetPointsCatalogs(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Mends, RegPanelMend,
                         ::testing::Values(RMendCase{"deleted", TMend::Delete},
                                           RMendCase{"moved onto its target", TMend::Move},
                                           RMendCase{"deleted and placed again", TMend::Replace}),
                         [](const ::testing::TestParamInfo<RMendCase> &aInfo) {
                           return std::string(aInfo.param.Mend == TMend::Delete   ? "Deleted"
                                              : aInfo.param.Mend == TMend::Move ? "Moved"
                                                                                : "PlacedAgain");
                         });

// Marks deleted from a scan of a block until it keeps too few to be placed:
// once the command that deleted them has returned (not within it), the
// block is built from the others and the scan is free; the next command
// that uses the block names it.
TEST_F(RegPanel, AScanLeftWithTooFewMarksLeavesItsBlockOnceTheEditIsDone) {
  Site(ThreePoses());
  NumberByTarget();
  AddBlock();
  for (const char *name : {"Scan1", "Scan2", "Scan3"})
    AddScan(name);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 3);
  while (Cat(2).Count() > 2) {
    Cat(2).DeleteMark(0);
    FFrame->MarkCatalogChange(2);
  }
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 3) << "followed within the edit";
  QApplication::processEvents();
  EXPECT_EQ(Cat(2).BlockID(), -1.0);
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 2);
  EXPECT_EQ(FFrame->lstbxFreeScans->findItems("Scan3", Qt::MatchExactly).size(), 1);
  std::map<int32_t, int> seen, weights;
  const TMarksByID ab = BuiltInOrder({ByID(Cat(0)), ByID(Cat(1))}, &seen);
  ExpectTargets(BlockTargets(&weights), ab, "the scan out");
  EXPECT_EQ(weights, seen);

  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
  EXPECT_EQ(text, "1 scan left its block: with its marks as they are now, fewer than 3 of them are identified with "
                  "the block's targets: Scan3");
  ExpectResiduals(TableResiduals(FFacade->ScanRegister(), FFacade->BlockKeeper().ActiveBlock().BlockCatalog(), 1),
                  FitResiduals(ab, ByID(Cat(1))), "registered");
}

// Where the marks change while something else is on the stack (a drawing
// pumping messages between chunks, a command, a window, a command's wait),
// the block is not rebuilt under it and nothing is asked there. Back at the
// event loop's top the scan has left its block, and the next block command
// names it and registers the block that is left.
struct RNestCase {
  const char *Name;
  std::function<void(const std::function<void()> &)> Nest;
  friend void PrintTo(const RNestCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }
};

class RegPanelNested : public RegPanel, public ::testing::WithParamInterface<RNestCase> {};

TEST_P(RegPanelNested, TheBlockFollowsTheMarksOnlyAtTheEventLoopTop) {
  Site(ThreePoses());
  NumberByTarget();
  AddBlock();
  for (const char *name : {"Scan1", "Scan2", "Scan3"})
    AddScan(name);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 3);
  const TMarksByID before = BlockTargets();
  QString text;
  cvxtest::AnswerBox(&text);

  int inside = 0;
  GetParam().Nest([&] {
    while (Cat(2).Count() > 2) {
      Cat(2).DeleteMark(0);
      FFrame->MarkCatalogChange(2);
    }
    for (int pump = 0; pump < 5; ++pump)
      QApplication::processEvents();
    ++inside;
    EXPECT_NE(Cat(2).BlockID(), -1.0) << "left its block inside";
    EXPECT_EQ(FFrame->lstbxAddedScans->count(), 3);
    ExpectTargets(BlockTargets(), before, std::string("inside ") + GetParam().Name);
    EXPECT_TRUE(text.isEmpty()) << "asked inside: " << text.toStdString();
  });
  ASSERT_EQ(inside, 1);

  EXPECT_TRUE(QTest::qWaitFor([&] { return Cat(2).BlockID() == -1.0; }, 60000)) << "followed at the top";
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 2);
  EXPECT_EQ(FFrame->lstbxFreeScans->findItems("Scan3", Qt::MatchExactly).size(), 1);
  EXPECT_TRUE(text.isEmpty()) << "asked before a block command: " << text.toStdString();
  const TMarksByID ab = BuiltInOrder({ByID(Cat(0)), ByID(Cat(1))});
  ExpectTargets(BlockTargets(), ab, "at the top");

  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
  EXPECT_EQ(text, "1 scan left its block: with its marks as they are now, fewer than 3 of them are identified with "
                  "the block's targets: Scan3");
  ExpectResiduals(TableResiduals(FFacade->ScanRegister(), FFacade->BlockKeeper().ActiveBlock().BlockCatalog(), 1),
                  FitResiduals(ab, ByID(Cat(1))), "registered");
}

INSTANTIATE_TEST_SUITE_P(
    Nests, RegPanelNested,
    ::testing::Values(
        // A drawing pumps through the platform's hook between its chunks.
        RNestCase{"a drawing",
                  [](const std::function<void()> &aInside) {
                    platform::SetProcessMessagesHook(aInside);
                    platform::ProcessMessages();
                    InstallQtMessagePump();
                  }},
        RNestCase{"a command", [](const std::function<void()> &aInside) { RunCommand(aInside); }},
        RNestCase{"a window",
                  [](const std::function<void()> &aInside) {
                    QDialog window;
                    QTimer::singleShot(0, &window, [&] {
                      aInside();
                      window.reject();
                    });
                    window.exec();
                  }},
        // A command waiting in its own loop for the user's OK.
        RNestCase{"a command's wait",
                  [](const std::function<void()> &aInside) {
                    bool ran = false;
                    QTimer::singleShot(0, [&] {
                      aInside();
                      ran = true;
                    });
                    while (!ran)
                      HandleMessage();
                  }}),
    [](const ::testing::TestParamInfo<RNestCase> &aInfo) {
      std::string name;
      for (const char *c = aInfo.param.Name; *c; ++c)
        if (std::isalpha(static_cast<unsigned char>(*c)))
          name += *c;
      return name;
    });

// "Registration in block" pressed while a drawing pumps messages: it neither
// rebuilds the block nor opens a window under the drawing; it runs once the
// drawing has returned, with the block rebuilt from the marks as they are.
TEST_F(RegPanel, ABlockCommandPressedDuringADrawingRunsAfterIt) {
  Site(ThreePoses());
  NumberByTarget();
  AddBlock();
  for (const char *name : {"Scan1", "Scan2", "Scan3"})
    AddScan(name);
  const TMarksByID before = BlockTargets();
  QString text;
  cvxtest::AnswerBox(&text);
  int forms = 0;
  bool underDrawing = false;
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    ++forms;
    underDrawing = platform::PumpDepth() > 0;
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  {
    const platform::RPumpScope drawing;
    while (Cat(2).Count() > 2) {
      Cat(2).DeleteMark(0);
      FFrame->MarkCatalogChange(2);
    }
    cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
    for (int pump = 0; pump < 5; ++pump)
      QApplication::processEvents();
    EXPECT_EQ(forms, 0) << "ran under the drawing";
    EXPECT_TRUE(text.isEmpty()) << "asked under the drawing: " << text.toStdString();
    EXPECT_NE(Cat(2).BlockID(), -1.0);
    ExpectTargets(BlockTargets(), before, "under the drawing");
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return forms == 1 && !text.isEmpty(); }, 60000)) << "ran after the drawing";
  EXPECT_FALSE(underDrawing);
  EXPECT_EQ(text, "1 scan left its block: with its marks as they are now, fewer than 3 of them are identified with "
                  "the block's targets: Scan3");
  const TMarksByID ab = BuiltInOrder({ByID(Cat(0)), ByID(Cat(1))});
  ExpectTargets(BlockTargets(), ab, "registered");
  ExpectResiduals(TableResiduals(FFacade->ScanRegister(), FFacade->BlockKeeper().ActiveBlock().BlockCatalog(), 1),
                  FitResiduals(ab, ByID(Cat(1))), "registered");
}

// A block whose targets match no control point is not geo-referenced: the
// user is told and no residuals dialog offers the empty solution.
TEST_F(RegPanel, BlockToGeoWithoutIdentifiedPointsIsRefused) {
  Site(ThreePoses());
  FFacade->ScanRegister().AutoRegistrationBlock_2();
  ASSERT_EQ(FFacade->BlockKeeper().Count(), 1);
  FFacade->BlockKeeper().SetActiveNumber(0);
  for (const RPoint3DDbl &p : {RPoint3DDbl{0, 0, 0}, RPoint3DDbl{100, 0, 0}, RPoint3DDbl{0, 77, 5}})
    FGeo.AddMark(p);
  FFrame->GeoCatalogsChange();
  QString text;
  cvxtest::AnswerBox(&text);
  FFrame->btnBlockToGeoClick();
  EXPECT_EQ(text, "Base points are not identified in block Block1!");
  EXPECT_EQ(FFacade->BlockKeeper().Block(0).TransformMatrix()[15], 0.0);
}

// "Save block registration" on a clipboard scan that was registered before:
// its overview leaves the old frame before the new transform is put on, so
// its points end where the new registration puts them, not transformed twice.
TEST_F(RegPanel, SaveRegistrationKeepsClipboardOverviewInStep) {
  Site(ThreePoses());
  TScanPointsCatalogKeeper scans;
  const RPoint3DDbl own{1.5, -2.0, 0.7};
  for (int i = 0; i < 3; ++i) {
    const int32_t n = scans.AddCatalog("~Qs~CB~" + std::to_string(scans.BufferNumber()), false);
    TScanPointsCatalog &s = *scans.Catalog(n);
    s.SetFileAccuracy(10000);
    s.SetRange(own.X, own.Y, own.Z, own.X + 1, own.Y + 1, own.Z + 1);
    s.UpLayer().SetPointCount(1);
    s.UpLayer().CreateBuffer();
    s.UpLayer().Points()[0] = RScanPointDbl{1, own.X, own.Y, own.Z, 0};
    s.UpLayer().SetBuffered(true);
  }
  FFacade->SetPointsCatalogs(&scans);
  // An earlier registration of the first scan.
  TTransformMatrix earlier;
  PntTrsBuildMatrix(earlier, 0.4, 0, 0, 100, 50, 2, 1.0);
  scans.Catalog(0)->ApplyMatrix(earlier);
  FFacade->ScanRegister().AutoRegistrationBlock_2();
  ASSERT_EQ(Cat(0).BlockID(), FFacade->BlockKeeper().Block(0).BlockID());
  cvxtest::ClickThroughWindow(FFrame->btnSaveBlockReg);
  for (int i = 0; i < 3; ++i) {
    const RScanPointDbl &p = scans.Catalog(i)->UpLayer().Points()[0];
    const RPoint3DDbl want = Apply(Cat(i).TransformMatrix(), own);
    EXPECT_LT(Dist({p.X, p.Y, p.Z}, want), 1e-6) << i;
  }
  FFacade->SetPointsCatalogs(nullptr);
}

// "Scans recalculation" with a scan of another building: that scan has no
// mark on the control points and is left out of the solution; the user is
// told its name once the report is closed.
TEST_F(RegPanel, ScansRecalculationNamesTheScansItLeavesOut) {
  Site(ThreePoses());
  FMarks.AddCatalog();
  Cat(3).SetFileName((FTmp / "Scan4.qpm").string());
  for (const RPoint3DDbl &p : {RPoint3DDbl{-3.1, 4.2, -0.4}, RPoint3DDbl{7.7, -5.0, 2.2}, RPoint3DDbl{1.0, 9.9, 0.6},
                               RPoint3DDbl{-6.0, -2.5, 1.4}})
    Cat(3).AddMark(p);
  FFrame->PointsCatalogsChange();
  const Pose grid{0.61, 0, 0, {412345.0, 6123456.0, 150.0}};
  for (int w = 0; w < 12; ++w) {
    FGeo.AddMark(Apply(grid.Matrix(), FWorld[size_t(w)]));
    FGeo.GetMark(w)->ID = 901 + w;
  }
  FFrame->GeoCatalogsChange();
  QStringList texts;
  bool reported = false;
  cvxtest::PressBoxes({0}, &texts);
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    reported = true;
    cvxtest::PressBoxes({0}, &texts);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  FFrame->btnScansToGeoClick();
  EXPECT_TRUE(reported);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0], "Start scan autoregistration?");
  EXPECT_EQ(texts[1], "1 of 4 scans were left out: fewer than 3 of their marks were identified with control "
                      "points, so they were not recalculated: Scan4");
  EXPECT_EQ(Cat(3).BlockID(), -1.0);
  EXPECT_NE(Cat(0).BlockID(), -1.0);
}

// "Blocks recalculation" with a block that no control point reaches: that
// block's scans are left as they were and the user is told which block;
// the block on the control points is applied.
TEST_F(RegPanel, BlocksRecalculationLeavesBlocksWithoutControlAlone) {
  Site(ThreePoses());
  FMarks.AddCatalog(); // a scan of another building
  Cat(3).SetFileName((FTmp / "Scan4.qpm").string());
  for (const RPoint3DDbl &p : {RPoint3DDbl{-3.1, 4.2, -0.4}, RPoint3DDbl{7.7, -5.0, 2.2}, RPoint3DDbl{1.0, 9.9, 0.6},
                               RPoint3DDbl{-6.0, -2.5, 1.4}})
    Cat(3).AddMark(p);
  TScanPointsCatalogKeeper scans;
  for (int i = 0; i < 4; ++i) {
    const int32_t n = scans.AddCatalog("~Qs~CB~" + std::to_string(scans.BufferNumber()), false);
    TScanPointsCatalog &sc = *scans.Catalog(n);
    sc.SetFileAccuracy(10000);
    sc.SetRange(-1, -1, -1, 1, 1, 1);
    sc.UpLayer().SetPointCount(1);
    sc.UpLayer().CreateBuffer();
    sc.UpLayer().Points()[0] = RScanPointDbl{1, 0.5, -0.5, 0.25, 0};
    sc.UpLayer().SetBuffered(true);
  }
  FFacade->SetPointsCatalogs(&scans);
  FFrame->PointsCatalogsChange();
  FFacade->ScanRegister().AutoRegistrationBlock_2();
  ASSERT_EQ(FFacade->BlockKeeper().Count(), 2);
  // Control points on the national grid where the first scans' targets lie.
  const Pose grid{0.61, 0, 0, {412345.0, 6123456.0, 150.0}};
  for (int w = 0; w < 6; ++w) {
    FGeo.AddMark(Apply(grid.Matrix(), FWorld[size_t(w)]));
    FGeo.GetMark(w)->ID = 901 + w;
  }
  FFrame->GeoCatalogsChange();
  ASSERT_TRUE(FFrame->btnBlocksToGeo->isEnabled());
  QString text;
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnBlocksToGeo);
  EXPECT_EQ(text, "1 of 2 blocks could not be geo-referenced; their scans were left as they were: Block2");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(scans.Catalog(i)->TransformMatrix()[15], 1.0) << i;
  EXPECT_EQ(scans.Catalog(3)->TransformMatrix()[15], 0.0);
  FFacade->SetPointsCatalogs(nullptr);
}

// A long corridor: scans more than five places after the chain's first scan
// are identified through a local catalog of their neighbours; all of them
// end in one chain with common IDs.
TEST_F(RegPanel, AssignIdsChainsALongCorridor) {
  std::vector<Pose> poses;
  for (int i = 0; i < 9; ++i)
    poses.push_back(Pose{0.7 * i - 2.5, 0, 0, {5.0 + 12.0 * i, (i % 2) * 2.0 - 1.0, 1.6}});
  std::mt19937 rng(21);
  FWorld = Targets(70, 110, rng);
  for (const Pose &p : poses) {
    FMarks.AddCatalog();
    TQsMarkCatalog &c = *FMarks.GetMarkCatalog(FMarks.Count() - 1);
    c.SetFileName((FTmp / ("Scan" + std::to_string(FMarks.Count()) + ".qpm")).string());
    FillScan(c, p, FWorld, SeenFrom(FWorld, p.T, 16), 0.0003, rng);
  }
  FFrame->PointsCatalogsChange();
  QString count;
  cvxtest::WhenOpen<TAssignedIdForm>([&](TAssignedIdForm *f) {
    count = f->edtPreBlockCount->text();
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(FFrame->btnMakeMarksID);
  EXPECT_EQ(count, "1");
  // The last scan shares IDs with its neighbour.
  int shared = 0;
  for (int k = 0; k < Cat(8).Count(); ++k)
    if (Cat(8).GetMark(k)->ID >= 0 && Cat(7).GetMarkNumber(Cat(8).GetMark(k)->ID) >= 0)
      ++shared;
  EXPECT_GE(shared, 3);
}

// "Recognize all" tells what the search found: the targets and the scans
// that hold them, that no scan holds one, or that it could not run because a
// target pattern file is missing.
TEST_F(TargetSearch, TellsWhatTheScansHold) {
  Open("wall", ScannedSite(false, 0.0015, 3));
  EXPECT_EQ(RecognizeAll(), "Done: 0 targets found");
  EXPECT_EQ(FBars, (std::vector<int>{100, 100}));
  EXPECT_EQ(FPercents, "100%");
  EXPECT_TRUE(FStepFits);
  EXPECT_TRUE(FInfo.startsWith("The scan holds no target, ")) << FInfo.toStdString();
  EXPECT_TRUE(FInfo.endsWith(" candidates rejected.")) << FInfo.toStdString();
  EXPECT_EQ(FMarks.MarkCatalog(0)->Count(), 0);
  Open("target", ScannedSite(true, 0.0015, 4));
  const QString step = RecognizeAll();
  ASSERT_EQ(FMarks.MarkCatalog(0)->Count(), 0);
  const int32_t marks = FMarks.MarkCatalog(1)->Count();
  ASSERT_GT(marks, 0) << "the target was not found";
  EXPECT_EQ(step, QStringLiteral("Done: %1 targets found").arg(marks));
  // The whole summary is readable: the step line stays inside its window,
  // the information box wraps.
  EXPECT_TRUE(FStepFits);
  EXPECT_TRUE(FInfoWraps);
  EXPECT_TRUE(FInfo.startsWith(QStringLiteral("%1 targets found in 1 of 2 scans, ").arg(marks))) << FInfo.toStdString();
  EXPECT_TRUE(FInfo.endsWith(" candidates rejected.")) << FInfo.toStdString();
}

// "Save marks" writes the catalogs that changed in the program, leaves the
// others' files as they are, and asks before writing a catalog read only up
// to a damaged line: five marks with a bad third line are two, and the file
// keeps five when the user says No. Two lines another program appended to a
// file the scan read are kept: that scan's marks are not written unasked.
TEST_F(TargetSearch, SaveMarksWritesWhatChangedAndAsksBeforeADamagedFile) {
  const std::string damaged = "1\t512001.250000\t6210000.500000\t88.125000\r\n"
                              "2\t512003.750000\t6210004.000000\t88.500000\r\n"
                              "3\t512006.5;6210002.0;88.0\r\n"
                              "4\t512009.000000\t6210001.250000\t87.750000\r\n"
                              "5\t512011.500000\t6209998.750000\t89.000000\r\n";
  const std::string whole = "7\t-12.500000\t3.250000\t-0.750000\r\n";
  const char *names[] = {"damaged", "untouched", "edited"};
  for (int i = 0; i < 3; ++i) {
    Open(names[i], {{1, 1, 1, 5}, {1.5, 1, 1, 5}});
    cvxtest::WriteFileBytes(FScene.Dir / (std::string(names[i]) + ".qpm"), i == 0 ? damaged : whole);
    TQsMarkCatalog &m = *FMarks.MarkCatalog(i);
    m.SetFileName((FScene.Dir / (std::string(names[i]) + ".qpm")).string());
    m.ReadFromFile();
  }
  ASSERT_EQ(FMarks.MarkCatalog(0)->Count(), 2);
  // The damaged scan's second mark gets ID 12 typed, the edited one a new mark.
  FMarks.MarkCatalog(0)->GetMark(1)->ID = 12;
  FMarks.MarkCatalog(2)->AddMark(RPoint3DDbl{-4.25, 0.5, 1.75});
  FFrame->PointsCatalogsChange();
  QStringList texts;
  // "Save mark catalog?" Yes; the damaged file: No; the account: OK.
  cvxtest::PressBoxes({0, 1, 0}, &texts);
  cvxtest::ClickThroughWindow(FFrame->btnSaveMarks);
  ASSERT_EQ(texts.size(), 3);
  EXPECT_TRUE(texts[1].contains("The mark file damaged.qpm of scan \"damaged\" was read only up to its damaged line 3; "
                                "the scan now holds 2 marks."))
      << texts[1].toStdString();
  EXPECT_TRUE(texts[2].startsWith("Mark catalogs written: 1, unchanged: 1.")) << texts[2].toStdString();
  EXPECT_TRUE(texts[2].contains("Not written (read only up to a damaged line, kept as the file holds them): damaged"))
      << texts[2].toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "damaged.qpm"), damaged);
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "untouched.qpm"), whole);
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "edited.qpm"), whole + "-1\t-4.250000\t0.500000\t1.750000\r\n");

  // No at the first question writes nothing at all.
  FMarks.MarkCatalog(2)->AddMark(RPoint3DDbl{1, 1, 1});
  texts.clear();
  cvxtest::PressBoxes({1}, &texts);
  cvxtest::ClickThroughWindow(FFrame->btnSaveMarks);
  EXPECT_EQ(texts, QStringList{"Save mark catalog?"});
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "edited.qpm"), whole + "-1\t-4.250000\t0.500000\t1.750000\r\n");

  // Two lines appended to the untouched scan's file from outside: Yes
  // writes the edited scan alone; the two lines stay.
  const std::string grown = whole + "8\t-10.000000\t4.000000\t-0.500000\r\n9\t-8.500000\t4.500000\t-0.250000\r\n";
  cvxtest::WriteFileBytes(FScene.Dir / "untouched.qpm", grown);
  texts.clear();
  cvxtest::PressBoxes({0, 1, 0}, &texts);
  cvxtest::ClickThroughWindow(FFrame->btnSaveMarks);
  ASSERT_EQ(texts.size(), 3);
  EXPECT_EQ(texts[2], "Mark catalogs written: 1, unchanged: 1.\nNot written (read only up to a damaged line, kept as "
                      "the file holds them): damaged");
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "untouched.qpm"), grown);
  // Its scan's marks changed too: it is asked about by name, and No keeps it.
  FMarks.MarkCatalog(1)->DeleteMark(0);
  texts.clear();
  cvxtest::PressBoxes({0, 1, 1, 0}, &texts);
  cvxtest::ClickThroughWindow(FFrame->btnSaveMarks);
  ASSERT_EQ(texts.size(), 4);
  EXPECT_EQ(texts[2], "The mark file untouched.qpm of scan \"untouched\" changed on disk since the scan read it: it "
                      "holds 3 marks, the scan 0. Writing the scan's marks replaces the file and loses whatever else "
                      "it holds.\nWrite untouched.qpm all the same?");
  EXPECT_EQ(texts[3], "Mark catalogs written: 0, unchanged: 1.\nNot written (its file changed on disk, kept as it "
                      "is): untouched\nNot written (read only up to a damaged line, kept as the file holds them): "
                      "damaged");
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "untouched.qpm"), grown);
}

// A clipboard scan's marks have no file before the scan is saved: "Save
// marks" writes the file scan's beside it, keeps the clipboard scan's and
// says why, and writes nothing into the working folder.
TEST_F(TargetSearch, SaveMarksKeepsAClipboardScansMarksUntilTheScanIsSaved) {
  Open("alpha", {{1, 1, 1, 5}, {1.5, 1, 1, 5}});
  const int32_t clip = FScene.Keeper.AddCatalog("~Qs~CB~" + std::to_string(FScene.Keeper.BufferNumber()), false);
  TScanPointsCatalog &s = *FScene.Keeper.Catalog(clip);
  s.SetFileAccuracy(10000);
  s.SetRange(1, 1, 1, 2, 2, 2);
  s.UpLayer().SetPointCount(1);
  s.UpLayer().CreateBuffer();
  s.UpLayer().Points()[0] = RScanPointDbl{1, 1.5, 1.5, 1.5, 0};
  s.UpLayer().SetBuffered(true);
  FMarks.AddCatalog();
  TQsMarkCatalog &marks = *FMarks.MarkCatalog(clip);
  marks.SetPointsCatalog(&s);
  marks.SetFileName(std::filesystem::path(s.FileName()).replace_extension(".qpm").string());
  TQsMarkCatalog &alpha = *FMarks.MarkCatalog(0);
  alpha.SetFileName((FScene.Dir / "alpha.qpm").string());
  alpha.AddMark(RPoint3DDbl{1.25, 1, 1});
  marks.AddMark(RPoint3DDbl{1.5, 1.5, 1.5});
  FFrame->PointsCatalogsChange();
  const std::filesystem::path work = FScene.Dir / "work", cwd = std::filesystem::current_path();
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  QStringList texts;
  cvxtest::PressBoxes({0, 0}, &texts);
  cvxtest::ClickThroughWindow(FFrame->btnSaveMarks);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[1], "Mark catalogs written: 1, unchanged: 0.\nNot written (its scan is kept only in memory: save "
                      "the scan first, its marks are written beside it): ScanBuffer1");
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "alpha.qpm"), "-1\t1.250000\t1.000000\t1.000000\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_TRUE(marks.Modified());
}

// A search with "Save marks" does not write over a mark file its scan never
// read, nor one that changed on disk since the scan read it; the account
// tells the two apart.
TEST_F(TargetSearch, TheAccountTellsAMarkFileNotReadFromOneChangedOnDisk) {
  Open("unread", ScannedSite(true, 0.0015, 4));
  Open("changed", ScannedSite(true, 0.0015, 5));
  const std::string unread = "5\t-12.500000\t3.250000\t-0.750000\r\n";
  const std::string changed = "6\t-10.000000\t4.000000\t-0.500000\r\n";
  cvxtest::WriteFileBytes(FScene.Dir / "unread.qpm", unread);
  cvxtest::WriteFileBytes(FScene.Dir / "changed.qpm", "6\t-10.000000\t4.000000\t-0.250000\r\n");
  FMarks.MarkCatalog(0)->SetFileName((FScene.Dir / "unread.qpm").string());
  FMarks.MarkCatalog(1)->SetFileName((FScene.Dir / "changed.qpm").string());
  FMarks.MarkCatalog(1)->ReadFromFile();
  cvxtest::WriteFileBytes(FScene.Dir / "changed.qpm", changed);
  FFrame->PointsCatalogsChange();
  ASSERT_NO_FATAL_FAILURE(SaveFoundMarks());
  const QString step = RecognizeAll();
  EXPECT_TRUE(step.startsWith("Done: ")) << step.toStdString();
  EXPECT_TRUE(FInfo.contains("The marks found in scan \"unread\" were not written: its mark file was not read by the "
                             "scan and holds 1 marks"))
      << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains("The marks found in scan \"changed\" were not written: its mark file changed on disk "
                             "since it was read and holds 1 marks"))
      << FInfo.toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "unread.qpm"), unread);
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "changed.qpm"), changed);
}

// A scan whose points are not in scan order cannot be searched: its marks,
// placed by hand, stay (eight, numbered), the window says why in words, and
// with "Save marks" checked its file is not touched.
TEST_F(TargetSearch, AScanNotInScanOrderKeepsItsMarksAndIsToldWhy) {
  std::vector<pointstest::TPointIn> shuffled = ScannedSite(true, 0.0015, 8);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(4));
  Open("ordered", ScannedSite(true, 0.0015, 7));
  Open("unordered", shuffled);
  ASSERT_EQ(FScene.Keeper.Catalog(1)->LoftWidth(), 0);
  std::string file;
  for (int k = 0; k < 8; ++k)
    file += std::to_string(11 + k) + "\t" + std::to_string(2 + k) + ".125000\t-1.500000\t0.250000\r\n";
  cvxtest::WriteFileBytes(FScene.Dir / "unordered.qpm", file);
  TQsMarkCatalog &byHand = *FMarks.MarkCatalog(1);
  byHand.SetFileName((FScene.Dir / "unordered.qpm").string());
  byHand.ReadFromFile();
  ASSERT_EQ(byHand.Count(), 8);
  FFrame->PointsCatalogsChange();
  FFrame->findChild<QCheckBox *>(QStringLiteral("chkbxSaveMarks"))->setChecked(true);
  FScene.Keeper.Catalog(0)->SetSelected(false);
  FScene.Keeper.Catalog(1)->SetSelected(true);
  EXPECT_EQ(RecognizeAll({}, FFrame->btnFindMarksInScan), "1 of 1 scans not searched!");
  // The bars stay where the failed search stopped: none is full.
  ASSERT_EQ(FBars.size(), 2u);
  EXPECT_LT(FBars[0], 100);
  EXPECT_LT(FBars[1], 100);
  EXPECT_NE(FPercents, "100%");
  EXPECT_TRUE(FStepFits);
  EXPECT_EQ(FInfo, "Scan \"unordered\" was not searched: the points are not in scan order, so its planar view "
                   "cannot be built; place its targets by hand (a scan converted before steps finer than 0.06 mrad "
                   "were kept gets its planar view when converted again). Its 8 marks are kept.");
  ASSERT_EQ(byHand.Count(), 8);
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(byHand.GetMark(k)->ID, 11 + k);
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "unordered.qpm"), file);
  EXPECT_EQ(FMarks.MarkCatalog(0)->Count(), 0) << "an unselected scan was searched";

  // Both scans: the ordered one is searched and saved, the other one told.
  FScene.Keeper.Catalog(0)->SetSelected(true);
  RecognizeAll({}, FFrame->btnFindMarksInScan);
  EXPECT_GT(FMarks.MarkCatalog(0)->Count(), 0);
  EXPECT_TRUE(std::filesystem::exists(FScene.Dir / "ordered.qpm"));
  EXPECT_TRUE(FInfo.contains("targets found in 1 of 2 scans")) << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains("Scan \"unordered\" was not searched: the points are not in scan order"));
  EXPECT_EQ(byHand.Count(), 8);
  EXPECT_EQ(cvxtest::ReadFileBytes(FScene.Dir / "unordered.qpm"), file);
}

// A scan whose typed marks a registration renumbered, searched with "Save
// marks": the search says first that it would write the registration's
// IDs. Cancel searches nothing; No writes what it finds with the IDs the
// file held; Yes with the registration's; each account says what it did to
// the IDs. Without a registration nothing is asked.
TEST_F(TargetSearch, SaveMarksAsksBeforeARegistrationsIDsReplaceTheFiles) {
  Open("site", ScannedSite(true, 0.0015, 4));
  const double az = 45 * std::numbers::pi / 180;
  const std::string held = "21\t" + MarkCoordText(3 * std::cos(az) + 0.003) + "\t" +
                           MarkCoordText(3 * std::sin(az) - 0.002) + "\t" + MarkCoordText(0.102) + "\r\n" +
                           "35\t-2.500000\t0.750000\t0.100000\r\n";
  const std::filesystem::path file = FScene.Dir / "site.qpm";
  TQsMarkCatalog &c = *FMarks.MarkCatalog(0);
  ASSERT_NO_FATAL_FAILURE(SaveFoundMarks());
  struct Case {
    const char *name;
    bool registered;
    int button; // to the IDs question; -1: none asked
    std::vector<int32_t> ids; // in the file after; empty: as it was
    QString account;
  } cases[] = {
      {"Cancel", true, 2, {}, {}},
      {"No: the file's IDs", true, 1, {21, 35},
       "IDs: 2 marks held before in 1 scans carry the IDs their files hold again, in place of a registration's."},
      {"Yes: the registration's IDs", true, 0, {0, 1},
       "IDs: 2 marks held before in 1 scans keep the IDs a registration gave them, written over the IDs their "
       "files held."},
      {"no registration", false, -1, {21, 35}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cvxtest::WriteFileBytes(file, held);
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 2);
    if (k.registered) {
      c.NoteIDsBeforeRegistration();
      c.GetMark(0)->ID = 0, c.GetMark(1)->ID = 1;
      c.NoteRegistrationIDs();
    }
    QString asked;
    if (k.button >= 0)
      cvxtest::AnswerBox(&asked, k.button);
    if (k.button == 2) {
      cvxtest::ClickThroughWindow(FFrame->btnFindMarksInAll);
      EXPECT_EQ(ProcForm, nullptr);
    } else {
      EXPECT_TRUE(RecognizeAll().startsWith("Done: "));
    }
    if (k.registered) {
      EXPECT_EQ(asked, "The search writes the marks it finds into the scans' mark files (\"Save marks\").\n"
                       "A registration replaced the IDs their files hold of marks in these mark catalogs:\n"
                       "site.qpm (scan \"site\", 2 of 2 marks)\n"
                       "Write the registration's IDs into the files? No keeps the IDs the files hold.");
    }
    if (k.ids.empty()) {
      EXPECT_EQ(cvxtest::ReadFileBytes(file), held);
      EXPECT_EQ(c.GetMark(0)->ID, 0) << "the scan's marks as they were";
      continue;
    }
    TQsMarkCatalog back;
    back.SetFileName(file.string());
    back.ReadFromFile();
    ASSERT_GE(back.Count(), 2);
    EXPECT_EQ(back.GetMark(0)->ID, k.ids[0]);
    EXPECT_EQ(back.GetMark(1)->ID, k.ids[1]);
    EXPECT_EQ(back.GetMark(1)->X, -2.5) << "the mark off the target kept";
    if (k.account.isEmpty()) {
      EXPECT_FALSE(FInfo.contains("IDs:")) << FInfo.toStdString();
    } else {
      EXPECT_TRUE(FInfo.contains(k.account)) << FInfo.toStdString();
    }
    EXPECT_FALSE(c.Modified());
  }
}

namespace {
// Runs aDo with this process's effective user the unprivileged one (its
// mappings and X connection stay); false when that user cannot be taken.
bool AsUnprivileged(const std::function<void()> &aDo) {
  if (::setegid(cvxtest::UnprivilegedGid()) != 0 || ::seteuid(cvxtest::UnprivilegedUid()) != 0) {
    (void)!::setegid(0);
    return false;
  }
  aDo();
  (void)!::seteuid(0);
  (void)!::setegid(0);
  return true;
}
} // namespace

// "Save marks" where a scan's folder takes no new file, beside an ordinary
// folder. Once the search is over it asks, as the marks panel's save asks,
// whether a mark file the user may write is written in place: Yes writes
// the same file, No keeps the marks unsaved. A new file there, or another
// user's file in a shared folder with the sticky bit, is not written: the
// account names the file and the cause, never a code, and says the IDs a
// registration gave the marks were written only where they were. Run as an
// unprivileged user: root writes every folder.
TEST_F(TargetSearch, SaveMarksWhereTheFolderRefusesANewFileAsksOrNamesTheCause) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0)
    GTEST_SKIP() << "acting as another user needs root";
  ::chmod(FScene.Dir.Path().c_str(), 0755);
  const std::string held = "35\t-2.500000\t0.750000\t0.100000\r\n";
  const QString written = QStringLiteral("IDs: 1 marks held before in 1 scans keep the IDs a registration gave them, "
                                         "written over the IDs their files held.");
  const QString unwritten =
      QStringLiteral("IDs: 1 marks held before in 1 scans keep the IDs a registration gave them; no file was written.");
  struct Case {
    const char *Name; // the scan and its folder
    mode_t Mode;      // of its folder, root's; 0: the user's own
    int File;         // the mark file before: 0 none, 1 the user's, 2 root's
    int Answer;       // to the in-place question; -1: none asked
    bool Written;
    QString Account;  // %1 the folder, %2 the mark file
    QString IDs;
  } cases[] = {
      {"declined", 0755, 1, 1, false,
       "The marks found in scan \"declined\" were not written to declined.qpm: its folder takes no new file, and the "
       "file itself was not to be written; they stay unsaved.",
       unwritten},
      {"inplace", 0755, 1, 0, true, "Mark files written: inplace.qpm; already holding the marks found: none.", written},
      {"nofile", 0755, 0, -1, false,
       "The marks found in scan \"nofile\" were not written to nofile.qpm: The folder %1 takes no new file, and the "
       "mark file nofile.qpm cannot be made there. They stay unsaved.",
       {}},
      {"shared", 01777, 2, -1, false,
       "The marks found in scan \"shared\" were not written to shared.qpm: %2 belongs to another user, and its folder "
       "%1 (shared, with the sticky bit) lets only a file's owner replace it: save under another name. They stay "
       "unsaved.",
       unwritten},
      {"own", 0, 1, -1, true, "Mark files written: own.qpm; already holding the marks found: none.", written},
  };
  ASSERT_NO_FATAL_FAILURE(SaveFoundMarks());
  cvxtest::TUnexpectedBoxWatch watch;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Name);
    const fs::path folder = FScene.Dir / k.Name, file = folder / (std::string(k.Name) + ".qpm");
    fs::create_directories(folder);
    Open(std::string(k.Name) + "/" + k.Name, ScannedSite(true, 0.0015, 4));
    const int32_t n = FScene.Keeper.Count() - 1;
    for (int32_t i = 0; i <= n; ++i)
      FScene.Keeper.Catalog(i)->SetSelected(i == n);
    TQsMarkCatalog &c = *FMarks.MarkCatalog(n);
    if (k.File > 0) {
      cvxtest::WriteFileBytes(file, held);
      if (k.File == 1)
        ASSERT_EQ(::chown(file.c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
      c.SetFileName(file.string());
      c.ReadFromFile();
      ASSERT_EQ(c.Count(), 1);
      c.NoteIDsBeforeRegistration();
      c.GetMark(0)->ID = 1;
      c.NoteRegistrationIDs();
    }
    if (k.Mode == 0)
      ASSERT_EQ(::chown(folder.c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
    ::chmod(folder.c_str(), k.Mode == 0 ? 0755 : k.Mode);
    const auto identity = platform::FileIdentityOf(file);
    FFrame->PointsCatalogsChange();
    std::vector<int> answers;
    if (k.File > 0)
      answers.push_back(0); // the registration's IDs written
    if (k.Answer >= 0)
      answers.push_back(k.Answer);
    QStringList texts;
    cvxtest::AnswerBoxes(answers, &texts);
    QString step;
    ASSERT_TRUE(AsUnprivileged([&] { step = RecognizeAll({}, FFrame->btnFindMarksInScan); }))
        << "no unprivileged user to search as";
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(texts.size(), qsizetype(answers.size())) << texts.join("|").toStdString();
    if (k.Answer >= 0)
      EXPECT_EQ(texts.back(), "The folder of the mark file\n" + QString::fromStdString(file.string()) +
                                  "\ntakes no new file, so the save writes into the mark file itself. It is not "
                                  "protected: a crash, a kill or a power cut during the save leaves a file that "
                                  "holds neither the old marks nor the edited ones.\nYes writes into the file; No "
                                  "leaves it as it is, and the marks unsaved.");
    const int32_t found = FFacade->MarkFounder().FoundCount();
    ASSERT_GT(found, 0);
    EXPECT_EQ(step, k.Written ? QStringLiteral("Done: %1 targets found").arg(found)
                              : QStringLiteral("Done: %1 targets found; 1 mark file not written!").arg(found));
    EXPECT_TRUE(FStepFits);
    const QString account = QString(k.Account).replace("%1", QString::fromStdString(folder.string()))
                                .replace("%2", QString::fromStdString(file.string()));
    EXPECT_TRUE(FInfo.contains(account)) << FInfo.toStdString();
    if (!k.IDs.isEmpty())
      EXPECT_TRUE(FInfo.contains(k.IDs)) << FInfo.toStdString();
    EXPECT_FALSE(FInfo.contains(k.IDs == written ? unwritten : written)) << FInfo.toStdString();
    EXPECT_FALSE(FInfo.contains("30152")) << FInfo.toStdString();
    EXPECT_EQ(c.Modified(), !k.Written);
    if (!k.Written) {
      EXPECT_EQ(cvxtest::ReadFileBytes(file), k.File > 0 ? held : "");
      EXPECT_EQ(fs::exists(file), k.File > 0);
      continue;
    }
    TQsMarkCatalog back;
    back.SetFileName(file.string());
    back.ReadFromFile();
    ASSERT_EQ(back.Count(), c.Count());
    EXPECT_GE(back.GetMarkNumber(1), 0) << "the registration's ID written";
    EXPECT_LT(back.GetMarkNumber(35), 0);
    if (k.Mode != 0)
      EXPECT_TRUE(platform::FileIdentityOf(file) == identity) << "written in place";
  }
}

// "Save marks" on a full disk: the account names the mark file and the
// disk that is full; the file and the scan's unsaved marks are kept.
TEST_F(TargetSearch, SaveMarksOnAFullDiskNamesTheFileAndTheCause) {
  namespace fs = std::filesystem;
  const fs::path disk = FScene.Dir / "disk";
  fs::create_directories(disk);
  cvxtest::TSmallDiskHere small(disk, "64m");
  if (!small.Mounted())
    GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  Open("disk/full", ScannedSite(true, 0.0015, 4));
  const fs::path file = disk / "full.qpm";
  const std::string held = "35\t-2.500000\t0.750000\t0.100000\r\n";
  cvxtest::WriteFileBytes(file, held);
  TQsMarkCatalog &c = *FMarks.MarkCatalog(0);
  c.SetFileName(file.string());
  c.ReadFromFile();
  FFrame->PointsCatalogsChange();
  small.Fill();
  ASSERT_NO_FATAL_FAILURE(SaveFoundMarks());
  const QString step = RecognizeAll();
  const int32_t found = FFacade->MarkFounder().FoundCount();
  ASSERT_GT(found, 0);
  EXPECT_EQ(step, QStringLiteral("Done: %1 targets found; 1 mark file not written!").arg(found));
  const QString lead = QStringLiteral("The marks found in scan \"full\" were not written to full.qpm: The disk of %1 is "
                                      "full; ")
                           .arg(QString::fromStdString(disk.string()));
  EXPECT_TRUE(FInfo.contains(lead)) << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains(" MB are free there. They stay unsaved.")) << FInfo.toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(file), held);
  EXPECT_TRUE(c.Modified());
  EXPECT_GT(c.Count(), 1);
}

// What the scans list last hears of a searched scan's marks is what they
// are: a search that moved them without writing leaves them unsaved; one
// that wrote them, or found that their file (renumbered by a registration,
// the file's IDs kept) already held the mark found on its target, leaves
// them saved,
// though writing or leaving a file is no edit of the marks.
TEST_F(TargetSearch, TheListsLearnWhetherASearchLeftTheMarksUnsaved) {
  Open("site", ScannedSite(true, 0.0015, 4));
  const std::filesystem::path file = FScene.Dir / "site.qpm";
  TQsMarkCatalog &c = *FMarks.MarkCatalog(0);
  std::vector<int> heard; // the catalog's Modified at each change the lists hear
  FMarks.SetOnChange([&](int32_t aNumber) {
    if (aNumber == 0)
      heard.push_back(FMarks.MarkCatalog(0)->Modified());
  });
  const double az = 45 * std::numbers::pi / 180;
  cvxtest::WriteFileBytes(file, "21\t" + MarkCoordText(3 * std::cos(az) + 0.003) + "\t" +
                                    MarkCoordText(3 * std::sin(az) - 0.002) + "\t" + MarkCoordText(0.102) + "\r\n");
  c.SetFileName(file.string());
  c.ReadFromFile();
  // Not written: the mark moved onto the target's fitted centre is unsaved.
  ASSERT_TRUE(RecognizeAll().startsWith("Done: "));
  ASSERT_EQ(c.Count(), 1);
  ASSERT_TRUE(c.Modified());
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(heard.back());
  // The file made to hold what the search finds, with the file's IDs.
  std::string holding;
  for (int32_t i = 0; i < c.Count(); ++i) {
    const RQsMark3D &m = *c.GetMark(i);
    holding += std::to_string(m.ID) + "\t" + MarkCoordText(m.X) + "\t" + MarkCoordText(m.Y) + "\t" +
               MarkCoordText(m.Z) + "\r\n";
  }
  ASSERT_NO_FATAL_FAILURE(SaveFoundMarks());
  struct Case {
    const char *Name;
    int Button;    // to the IDs question
    bool Written;  // the file written
  } cases[] = {{"No: the files' IDs kept, the file already holds the marks", 1, false},
               {"Yes: the registration's IDs written", 0, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Name);
    cvxtest::WriteFileBytes(file, holding);
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_FALSE(c.Modified());
    c.NoteIDsBeforeRegistration();
    c.GetMark(0)->ID = 0;
    c.NoteRegistrationIDs();
    ASSERT_TRUE(c.Modified());
    heard.clear();
    cvxtest::AnswerBox(nullptr, k.Button);
    ASSERT_TRUE(RecognizeAll().startsWith("Done: "));
    EXPECT_EQ(cvxtest::ReadFileBytes(file) != holding, k.Written);
    EXPECT_FALSE(c.Modified());
    ASSERT_FALSE(heard.empty());
    EXPECT_FALSE(heard.back()) << "the lists were last told of unsaved marks";
  }
  FMarks.SetOnChange(nullptr);
}

TEST_F(TargetSearch, AMissingPatternFileIsNamedAndNothingIsSearched) {
  TQsMarkFilterCatalog none;
  cvxtest::TempDir empty;
  none.SetPath(empty.Path().string() + "/");
  none.LoadMarkFilters();
  FFacade->SetMarkFilters(&none);
  Open("wall", ScannedSite(false, 0.002, 5));
  FMarks.MarkCatalog(0)->AddMark(RPoint3DDbl{1, 2, 3});
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(FFrame->btnFindMarksInAll);
  EXPECT_EQ(text, "Standard mark not found!\nNo scan was searched: the target pattern file is missing:\n" +
                      QString::fromStdString(empty.Path().string() + "/Mark06.txt"));
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_EQ(FMarks.MarkCatalog(0)->Count(), 1) << "the scan's marks were cleared without a search";
}

// Cancel pressed while the bands of a scan are searched stops the search: the
// window says it was cancelled, not what was found, and the scan keeps the
// marks it had and gets no file; the later scan is left as it was. The
// search cannot pause, so its Pause is off.
TEST_F(TargetSearch, CancelDuringTheBandSearchStopsIt) {
  Open("target", ScannedSite(true, 0.0015, 4));
  Open("other", ScannedSite(true, 0.0015, 6));
  FMarks.MarkCatalog(1)->AddMark(RPoint3DDbl{1, 2, 3});
  FMarks.MarkCatalog(0)->AddMark(RPoint3DDbl{-2.5, 0.75, -1.25});
  FFrame->findChild<QCheckBox *>(QStringLiteral("chkbxSaveMarks"))->setChecked(true);
  bool pressed = false, pauseOn = true;
  const QString step = RecognizeAll([&] {
    QPushButton *cancel = ProcForm->GetButton(TProcButton::pbtnCancel);
    if (!pressed && cancel && cancel->isEnabled() && FFacade->MarkFounder().Processed()) {
      pressed = true;
      pauseOn = ProcForm->GetButton(TProcButton::pbtnAdvanced)->isEnabled();
      cvxtest::ClickThroughWindow(cancel);
    }
  });
  ASSERT_TRUE(pressed) << "the bands were never searched";
  EXPECT_EQ(step, "Canceled!");
  EXPECT_EQ(FFacade->MarkFounder().ErrorCode(), kErrStopped);
  EXPECT_FALSE(pauseOn);
  ASSERT_EQ(FMarks.MarkCatalog(0)->Count(), 1);
  EXPECT_EQ(FMarks.MarkCatalog(0)->GetMark(0)->X, -2.5);
  EXPECT_FALSE(std::filesystem::exists(FScene.Dir / "target.qpm"));
  EXPECT_EQ(FMarks.MarkCatalog(1)->Count(), 1);
  EXPECT_FALSE(std::filesystem::exists(FScene.Dir / "other.qpm"));
  EXPECT_TRUE(FInfo.contains("Scan \"target\" was not searched: the search was cancelled. Its 1 marks are kept."))
      << FInfo.toStdString();
}

// Cancel pressed once the first of two scans is searched: the account counts
// the one scan searched against the two asked, the scan not reached keeps
// its three marks and is named, not counted as found, and the "Total" bar
// stands at half. The searched scan keeps its hand marks: the one on the
// target re-found with its ID, the other kept, and the account says so.
TEST_F(TargetSearch, CancelAfterTheFirstScanCountsOnlyTheScanSearched) {
  Open("first", ScannedSite(true, 0.0015, 4));
  Open("second", ScannedSite(true, 0.0015, 6));
  const double az = 45 * std::numbers::pi / 180;
  TQsMarkCatalog &first = *FMarks.MarkCatalog(0), &second = *FMarks.MarkCatalog(1);
  RQsMark3D onTarget{};
  onTarget.X = 3 * std::cos(az) + 0.003, onTarget.Y = 3 * std::sin(az) - 0.002, onTarget.Z = 0.1 + 0.002;
  onTarget.ID = 10, onTarget.Weight = 1, onTarget.UseMark = true;
  RQsMark3D elsewhere = onTarget;
  elsewhere.X = -2.5, elsewhere.Y = 0.75, elsewhere.ID = 11;
  first.AddMark(onTarget);
  first.AddMark(elsewhere);
  for (int k = 0; k < 3; ++k)
    second.AddMark(RPoint3DDbl{1.0 + k, 2, 3});
  FFrame->PointsCatalogsChange();
  // The run is held where it is done with the first scan, and Cancel is
  // pressed there, through the window.
  TQsMarkFounder &founder = FFacade->MarkFounder();
  const TQsMarkFounder::TScanEndEvent shown = founder.OnScanEnd();
  bool pressed = false;
  founder.SetOnScanEnd([&](int32_t aScan) {
    shown(aScan);
    if (aScan != 0 || pressed || !ProcForm)
      return;
    pressed = true;
    cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
  });
  const QString step = RecognizeAll();
  founder.SetOnScanEnd(shown);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(step, "Canceled!");
  // The scan not reached has its bar at 0; the run's stands at half.
  EXPECT_EQ(FBars, (std::vector<int>{0, 50}));
  ASSERT_EQ(founder.Searched().size(), 1u);
  const int32_t found = founder.Searched()[0].Found;
  ASSERT_GT(found, 0);
  std::printf("%s\n", FInfo.toStdString().c_str());
  EXPECT_TRUE(FInfo.startsWith(QStringLiteral("%1 targets found in 1 of 2 scans, ").arg(found))) << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains(". Marks held before: 1 re-found (their IDs kept), 1 kept where no target was found."))
      << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains("Scan \"second\" was not searched: the search was cancelled. Its 3 marks are kept."))
      << FInfo.toStdString();
  EXPECT_EQ(second.Count(), 3);
  ASSERT_GE(first.Count(), 2);
  EXPECT_EQ(first.GetMark(0)->ID, 10);
  EXPECT_LT(std::hypot(first.GetMark(0)->X - 3 * std::cos(az), first.GetMark(0)->Y - 3 * std::sin(az),
                       first.GetMark(0)->Z - 0.1),
            0.003);
  EXPECT_EQ(first.GetMark(1)->ID, 11);
  EXPECT_EQ(first.GetMark(1)->X, -2.5);

  // The ordinary run beside it: both scans searched, the bar full.
  RecognizeAll();
  ASSERT_EQ(founder.Searched().size(), 2u);
  EXPECT_EQ(FBars, (std::vector<int>{100, 100}));
  EXPECT_TRUE(FInfo.contains(" of 2 scans, ")) << FInfo.toStdString();
  EXPECT_FALSE(FInfo.contains("was not searched")) << FInfo.toStdString();
  EXPECT_EQ(first.GetMark(0)->ID, 10);
}

// Marks held before beside the target the search finds, searched with "Save
// marks" ticked: a hand mark 4 mm off its centre is re-found with its ID, a
// control point 0.13 m above it and an unnumbered mark 0.17 m beside it stay
// where they were, in the scan and in its file, and the account names the
// two with how far the found mark lies.
TEST_F(TargetSearch, MarksBesideAFoundTargetStayAndAreNamed) {
  Open("target", ScannedSite(true, 0.0015, 4));
  const double az = 45 * std::numbers::pi / 180;
  const RPoint3DDbl centre{3 * std::cos(az), 3 * std::sin(az), 0.1};
  auto mark = [](double x, double y, double z, int32_t id) {
    RQsMark3D m{};
    m.X = x, m.Y = y, m.Z = z, m.ID = id, m.Weight = 1, m.UseMark = true;
    return m;
  };
  // Beside: along the wall, across the line of sight.
  const RQsMark3D before[] = {mark(centre.X + 0.003, centre.Y - 0.002, centre.Z + 0.002, 10),
                              mark(centre.X, centre.Y, centre.Z + 0.13, 11),
                              mark(centre.X - 0.17 * std::sin(az), centre.Y + 0.17 * std::cos(az), centre.Z, -1)};
  TQsMarkCatalog &marks = *FMarks.MarkCatalog(0);
  for (const RQsMark3D &m : before)
    marks.AddMark(m);
  FFrame->PointsCatalogsChange();
  auto *save = FFrame->findChild<QCheckBox *>(QStringLiteral("chkbxSaveMarks"));
  if (!save->isChecked())
    cvxtest::PressMark(save);
  ASSERT_TRUE(save->isChecked());
  const QString step = RecognizeAll();
  EXPECT_TRUE(step.startsWith("Done: ")) << step.toStdString();
  std::printf("%s\n", FInfo.toStdString().c_str());
  // The one found mark took the hand mark's place.
  ASSERT_EQ(marks.Count(), 3);
  const RQsMark3D found = *marks.GetMark(0);
  EXPECT_EQ(found.ID, 10);
  EXPECT_LT(std::hypot(found.X - centre.X, found.Y - centre.Y, found.Z - centre.Z), 0.003);
  auto from = [&](const RQsMark3D &m) { return std::hypot(m.X - found.X, m.Y - found.Y, m.Z - found.Z); };
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(marks.GetMark(k)->ID, before[k].ID);
    EXPECT_EQ(marks.GetMark(k)->X, before[k].X);
    EXPECT_EQ(marks.GetMark(k)->Z, before[k].Z);
  }
  EXPECT_TRUE(FInfo.contains(". Marks held before: 1 re-found (their IDs kept), 0 kept where no target was found, 2 "
                             "kept where they were though a found mark lies near them, not on them."))
      << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains(QStringLiteral("\nScan \"target\": kept where they were though a found mark lies near "
                                            "them, not on them: ID 11 (%1 mm away), № 2 (%2 mm away).")
                                 .arg(std::lround(from(before[1]) * 1000))
                                 .arg(std::lround(from(before[2]) * 1000))))
      << FInfo.toStdString();
  // The file holds them as the scan does.
  TQsMarkCatalog file;
  file.SetFileName((FScene.Dir / "target.qpm").string());
  file.ReadFromFile();
  ASSERT_EQ(file.Count(), 3);
  EXPECT_EQ(file.GetMark(1)->ID, 11);
  EXPECT_NEAR(file.GetMark(1)->Z, before[1].Z, 1e-6);
  EXPECT_EQ(file.GetMark(2)->ID, -1);
  EXPECT_NEAR(file.GetMark(2)->X, before[2].X, 1e-6);
}

// A search, then a numbered mark placed on the target it marked (0.3 mm
// from its mark, which the account would call "0 mm away") and a control
// point 5 cm beside the target, then the search again: one mark stays on
// the target, the numbered one, and the account counts the unnumbered mark
// it left out; the control point stays where it was and is named.
TEST_F(TargetSearch, ANumberedMarkOnATargetMarkedBeforeTakesTheFoundMark) {
  Open("target", ScannedSite(true, 0.0015, 4));
  const double az = 45 * std::numbers::pi / 180;
  const RPoint3DDbl centre{3 * std::cos(az), 3 * std::sin(az), 0.1};
  TQsMarkCatalog &marks = *FMarks.MarkCatalog(0);
  RecognizeAll();
  ASSERT_EQ(marks.Count(), 1);
  const RQsMark3D first = *marks.GetMark(0);
  ASSERT_EQ(first.ID, -1);
  RQsMark3D onIt = first;
  onIt.X += 0.0003, onIt.ID = 10;
  RQsMark3D beside = first;
  beside.X = centre.X - 0.05 * std::sin(az), beside.Y = centre.Y + 0.05 * std::cos(az), beside.Z = centre.Z;
  beside.ID = 11;
  marks.AddMark(onIt);
  marks.AddMark(beside);
  FFrame->PointsCatalogsChange();
  RecognizeAll();
  std::printf("%s\n", FInfo.toStdString().c_str());
  ASSERT_EQ(marks.Count(), 2);
  const RQsMark3D found = *marks.GetMark(0);
  EXPECT_EQ(found.ID, 10);
  EXPECT_LT(std::hypot(found.X - centre.X, found.Y - centre.Y, found.Z - centre.Z), 0.003);
  EXPECT_EQ(marks.GetMark(1)->ID, 11);
  EXPECT_EQ(marks.GetMark(1)->X, beside.X);
  const double away = std::hypot(beside.X - found.X, beside.Y - found.Y, beside.Z - found.Z);
  EXPECT_TRUE(FInfo.contains(". Marks held before: 1 re-found (their IDs kept), 0 kept where no target was found, 1 "
                             "unnumbered left out as doubles of a numbered mark on their target, 1 kept where they "
                             "were though a found mark lies near them, not on them."))
      << FInfo.toStdString();
  EXPECT_TRUE(FInfo.contains(QStringLiteral("\nScan \"target\": kept where they were though a found mark lies near "
                                            "them, not on them: ID 11 (%1 mm away).")
                                 .arg(std::lround(away * 1000))))
      << FInfo.toStdString();
}

// A scan whose loft the memory left cannot hold: the window says that memory
// is short, not a bare error number.
TEST_F(TargetSearch, AScanWhoseLoftDoesNotFitSaysMemoryIsShort) {
  Open("target", ScannedSite(true, 0.0015, 4));
  FFacade->MarkFounder().SetMemoryBudget(4096);
  const QString step = RecognizeAll();
  FFacade->MarkFounder().SetMemoryBudget(0);
  EXPECT_EQ(FFacade->MarkFounder().ErrorCode(), kErrLoftMemory);
  EXPECT_EQ(step, "1 of 1 scans not searched!");
  ASSERT_EQ(FBars.size(), 2u);
  EXPECT_LT(FBars[0], 100);
  EXPECT_LT(FBars[1], 100);
  EXPECT_TRUE(FInfo.contains("Scan \"target\" was not searched: Not enough memory to search the targets"))
      << FInfo.toStdString();
}

// Room for the scan's loft but not for its coarse copies: the loft is
// searched, and the account names the copies left out.
TEST_F(TargetSearch, CopiesLeftOutForWantOfMemoryAreNamed) {
  Open("target", ScannedSite(true, 0.0015, 4));
  TQsLoftTiles loft;
  ASSERT_EQ(BuildScanLoftTiles(&FScene.Keeper, 0, loft, int64_t(1) << 30, {}), 0);
  FFacade->MarkFounder().SetMemoryBudget(loft.Bytes() + TQsLoftTiles::cTileBytes / 2);
  const QString step = RecognizeAll();
  FFacade->MarkFounder().SetMemoryBudget(0);
  EXPECT_EQ(FFacade->MarkFounder().ErrorCode(), 0);
  EXPECT_TRUE(step.startsWith("Done: ")) << step.toStdString();
  // (the coarse copies; the squeezed ones of the rows above and below hold
  // nothing of this wall and take no memory)
  EXPECT_TRUE(FInfo.contains(QRegularExpression("Scan \"target\": 2 of the \\d+ copies of its planar view \\(coarse "
                                                "and squeezed\\) were not searched for want of memory")))
      << FInfo.toStdString();

  // With room for them, no such line.
  RecognizeAll();
  EXPECT_FALSE(FInfo.contains("for want of memory")) << FInfo.toStdString();
}

namespace {

// Three stations of a corridor opened as scans (a wall each, no target in
// their points), their mark catalogs holding the targets the stations saw,
// numbered as the user typed them, beside the scans.
class BlockOfScans : public TargetSearch {
protected:
  void OpenStations(int aCount) {
    std::vector<Pose> poses = ThreePoses();
    poses.resize(size_t(aCount));
    OpenStations(poses);
  }
  // Stations at aPoses, each seeing the targets within aRadius.
  void OpenStations(const std::vector<Pose> &aPoses, double aRadius = 22) {
    std::mt19937 rng(7);
    FWorld = Targets(24, 40, rng);
    for (int i = 0; i < int(aPoses.size()); ++i) {
      const std::string name = "Station" + std::to_string(i + 1);
      Open(name, ScannedSite(false, 0.0015, uint32_t(30 + i)));
      Cat(i).SetFileName((FScene.Dir / (name + ".qpm")).string());
      FSeen.push_back(FillScan(Cat(i), aPoses[size_t(i)], FWorld, SeenFrom(FWorld, aPoses[size_t(i)].T, aRadius),
                               0.0003, rng));
    }
    NumberByTarget();
    for (int i = 0; i < int(aPoses.size()); ++i) {
      Cat(i).WriteToFile();
      ASSERT_EQ(Cat(i).ErrorCode(), 0);
    }
    FFrame->PointsCatalogsChange();
  }
};

std::string FileText(const std::filesystem::path &aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// "Recognize all" after a registration takes every scan out of the block: the
// block, left without scans, keeps none of its targets, so the scans added
// back meet no stale target of the same number; their residuals are those an
// independent fit gives.
TEST_F(BlockOfScans, ASearchAfterARegistrationLeavesTheBlockNoStaleTarget) {
  ASSERT_NO_FATAL_FAILURE(OpenStations(3));
  AddBlock();
  for (const char *name : {"Station1", "Station2", "Station3"})
    AddScan(name);
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 3);
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);

  EXPECT_EQ(RecognizeAll(), "Done: 0 targets found");
  EXPECT_TRUE(FInfo.contains(
      "Block Block1: the search took 3 of its scans out; no scan is left in it and it keeps no targets."))
      << FInfo.toStdString();
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 0);
  EXPECT_EQ(FFrame->lstbxFreeScans->count(), 3);
  EXPECT_EQ(FFacade->BlockKeeper().ActiveBlock().BlockCatalog().Count(), 0);

  // Added back from the middle station: the block's frame is now that scan's.
  const TMarksByID a = ByID(Cat(0)), b = ByID(Cat(1)), c = ByID(Cat(2));
  ASSERT_EQ(a.size(), FSeen[0].size()) << "the marks held are kept with their IDs";
  AddScan("Station2");
  ExpectTargets(BlockTargets(), b, "first scan added back");
  ExpectResiduals(AddScan("Station1"), FitResiduals(b, a), "second scan added back");
  const TMarksByID ba = Mean({b, FitOnto(b, a)});
  ExpectResiduals(AddScan("Station3"), FitResiduals(ba, c), "third scan added back");
}

// Beside it, a search of one scan of the block takes that scan out with its
// observations; the block keeps the targets its other scans gave it.
TEST_F(BlockOfScans, ASearchOfOneScanTakesItOutAndTheBlockKeepsTheOthers) {
  ASSERT_NO_FATAL_FAILURE(OpenStations(3));
  AddBlock();
  for (const char *name : {"Station1", "Station2", "Station3"})
    AddScan(name);
  const TMarksByID a = ByID(Cat(0)), b = ByID(Cat(1));
  std::map<int32_t, int> seen, weights;
  const TMarksByID ab = Mean({a, FitOnto(a, b)}, &seen);
  for (int i = 0; i < 3; ++i)
    FScene.Scan(i).SetSelected(i == 2);
  EXPECT_EQ(RecognizeAll({}, FFrame->btnFindMarksInScan), "Done: 0 targets found");
  EXPECT_TRUE(
      FInfo.contains("Block Block1: the search took 1 of its scans out; it was built again from the scans left in it."))
      << FInfo.toStdString();
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 2);
  EXPECT_EQ(Cat(2).BlockID(), -1.0);
  ExpectTargets(BlockTargets(&weights), ab, "third scan searched");
  EXPECT_EQ(weights, seen);
}

// "Save..." in the block's catalog refuses an open scan's point file and any
// open scan's mark file, as the mark export does: the block's targets, in the
// block's frame and numbering, would be that scan's marks the next time it
// opens. Another name takes them.
TEST_F(BlockOfScans, BlockCatalogSaveRefusesAnOpenScansFiles) {
  ASSERT_NO_FATAL_FAILURE(OpenStations(2));
  AddBlock();
  AddScan("Station1");
  AddScan("Station2");
  const std::filesystem::path points = FScene.Scan(0).FileName(), marks = Cat(1).FileName();
  const std::string pointsHeld = FileText(points), marksHeld = FileText(marks);
  const std::filesystem::path other = FScene.Dir / "block.txt";
  for (const std::filesystem::path &file : {points, marks, other}) {
    const QString name = QString::fromStdString(file.string());
    SetFileDialogHook([name](const RFileDialogRequest &) { return QStringList{name}; });
    QString text;
    cvxtest::WhenOpen<TBlockCatalogForm>([&](TBlockCatalogForm *f) {
      if (file != other)
        cvxtest::AnswerBox(&text);
      cvxtest::ClickThroughWindow(f->btnSave);
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(FFrame->btnMarkCatalog);
    SetFileDialogHook(nullptr);
    if (file == points) {
      EXPECT_TRUE(text.contains("is an open scan's point catalog: choose another name.")) << text.toStdString();
    } else if (file == marks) {
      EXPECT_TRUE(text.contains("is the mark file of the open scan \"Station2\"")) << text.toStdString();
    }
  }
  EXPECT_EQ(FileText(points), pointsHeld);
  EXPECT_EQ(FileText(marks), marksHeld);
  TQsMarkCatalog written;
  written.SetFileName(other.string());
  written.ReadFromFile();
  EXPECT_EQ(written.ErrorCode(), 0);
  EXPECT_EQ(written.Count(), FFacade->BlockKeeper().ActiveBlock().BlockCatalog().Count());
}

// Typed IDs on the scan's marks (818 on the target, 4404 and 7777 elsewhere),
// six decimals as a search wrote them, renumbered by a registration, then
// "Recognize all" without "Save marks": the search fits the target again
// and puts every mark back. The marks are still those the registration
// numbered: only their IDs are unsaved, and the door's question, for the
// scan saved under another name, names the renumbering. No writes the typed
// IDs byte for byte; Yes the registration's.
TEST_F(TargetSearch, ASearchAfterARegistrationLeavesItsIDsToldApart) {
  Open("site", ScannedSite(true, 0.0015, 4));
  const double az = 45 * std::numbers::pi / 180;
  const std::filesystem::path file = FScene.Dir / "site.qpm";
  TQsMarkCatalog &c = *FMarks.MarkCatalog(0);
  cvxtest::WriteFileBytes(file, "818\t" + MarkCoordText(3 * std::cos(az) + 0.003) + "\t" +
                                    MarkCoordText(3 * std::sin(az) - 0.002) + "\t" + MarkCoordText(0.102) +
                                    "\r\n4404\t-2.500000\t0.750000\t0.100000\r\n7777\t1.250000\t-3.125000\t0.400000\r\n");
  c.SetFileName(file.string());
  c.ReadFromFile();
  // Where the search fits the target: the file then holds that, as a
  // search with "Save marks" leaves it.
  ASSERT_TRUE(RecognizeAll().startsWith("Done: "));
  ASSERT_EQ(c.Count(), 3);
  std::string typed;
  for (int32_t i = 0; i < c.Count(); ++i) {
    const RQsMark3D &m = *c.GetMark(i);
    typed += std::to_string(m.ID) + "\t" + MarkCoordText(m.X) + "\t" + MarkCoordText(m.Y) + "\t" +
             MarkCoordText(m.Z) + "\r\n";
  }
  ASSERT_EQ(typed.substr(0, 4), "818\t");
  for (const int answer : {1, 0}) {
    SCOPED_TRACE(answer == 1 ? "No: the typed IDs" : "Yes: the registration's IDs");
    cvxtest::WriteFileBytes(file, typed);
    c.SetFileName(file.string());
    c.ReadFromFile();
    const RQsMark3D read = *c.GetMark(0);
    c.NoteIDsBeforeRegistration();
    for (int32_t i = 0; i < 3; ++i)
      c.GetMark(i)->ID = 2 - i;
    c.NoteRegistrationIDs();
    ASSERT_TRUE(RecognizeAll().startsWith("Done: "));
    ASSERT_EQ(c.Count(), 3);
    const RQsMark3D &refit = *c.GetMark(0);
    const double moved = std::hypot(refit.X - read.X, refit.Y - read.Y, refit.Z - read.Z);
    EXPECT_LT(moved, 1e-6) << "re-fitted where the file holds it";
    EXPECT_EQ(refit.ID, 2);
    EXPECT_TRUE(c.OnlyIDsReplaced());
    EXPECT_EQ(c.ReplacedIDCount(), 3);

    const std::filesystem::path renamed = FScene.Dir / ("site_" + std::to_string(answer) + ".qpm");
    c.SetFileName(renamed.string());
    QStringList texts;
    cvxtest::AnswerBoxes({answer}, &texts);
    EXPECT_TRUE(SaveModifiedMarks({&c}));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], QStringLiteral("Modified mark catalogs are present!\nsite_%1.qpm (scan \"site\", 3 marks, "
                                       "IDs replaced by a registration)\nSave modified mark catalogs? Yes writes "
                                       "the registration's IDs; No keeps the IDs their files hold.")
                            .arg(answer));
    std::string want = typed;
    if (answer == 0)
      want = "2" + typed.substr(3, typed.find('\n') - 2) + "1\t-2.500000\t0.750000\t0.100000\r\n" +
             "0\t1.250000\t-3.125000\t0.400000\r\n";
    EXPECT_EQ(cvxtest::ReadFileBytes(renamed), want);
    EXPECT_EQ(cvxtest::ReadFileBytes(file), typed);
  }
}

namespace {

// The ways a scan leaves its block, in the window.
enum class TDoor { Import, Read, DeleteAll, Close, Search, DeleteScan, Cut };
struct RDoorCase {
  const char *Name;
  TDoor Door;
  int Leaving; // the scan that leaves, in joining order
  friend void PrintTo(const RDoorCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }
};
const RDoorCase kDoors[] = {
    {"ImportOfTheCorrectedFile", TDoor::Import, 2},
    {"MarkFileReadAgain", TDoor::Read, 2},
    {"DeleteAllMarks", TDoor::DeleteAll, 2},
    {"ScanClosed", TDoor::Close, 2},
    {"TargetSearch", TDoor::Search, 2},
    {"DeleteInScansInBlock", TDoor::DeleteScan, 2},
    {"FirstScanCutToTwoMarks", TDoor::Cut, 0},
    {"LaterScanCutToTwoMarks", TDoor::Cut, 3},
};

class BlockDoors : public BlockOfScans, public ::testing::WithParamInterface<std::tuple<RDoorCase, bool>> {};

// Five stations along the corridor, each seeing part of its targets.
std::vector<Pose> FivePoses() {
  return {Pose{0.3, 0, 0, {6, 0, 1.6}}, Pose{-1.1, 0, 0, {14, 2, 1.5}}, Pose{2.4, 0, 0, {22, -1, 1.7}},
          Pose{0.9, 0, 0, {30, 3, 1.4}}, Pose{-0.4, 0, 0, {38, -2, 1.6}}};
}

} // namespace

// Five stations each seeing part of the targets, added to a block in order
// and registered; the scan that leaves has a mark 25 mm off. Whichever way
// it leaves, "Registration in block", or "Save block registration" with no
// registration between (which says it registered the block again), gives
// what an independent fit of the marks left gives: targets, residuals (0 at
// a target one scan alone sees now) and every scan's transform at its marks
// and 30 m out. Where the block's first scan leaves, the next is fitted onto
// the targets before, so that the frame stays.
TEST_P(BlockDoors, AScanLeavingTheBlockLeavesWhatTheMarksLeftGive) {
  const auto &[door, save] = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenStations(FivePoses(), 15));
  const int L = door.Leaving;
  // The leaving scan's bad mark is on a target it and two others see; a
  // target it and one other see is that one's alone once it has left.
  std::map<int, int> seenBy;
  for (const std::vector<int> &seen : FSeen)
    for (int w : seen)
      ++seenBy[w];
  int32_t bad = -1;
  std::vector<int32_t> willBeLone;
  for (int w : FSeen[size_t(L)]) {
    if (seenBy[w] >= 3 && bad == -1)
      bad = 100 + w;
    if (seenBy[w] == 2)
      willBeLone.push_back(100 + w);
  }
  ASSERT_NE(bad, -1);
  ASSERT_FALSE(willBeLone.empty()) << "no target becomes one scan's alone";
  // The mark files hold the marks as they should be.
  RQsMark3D &m = *Cat(L).GetMark(Cat(L).GetMarkNumber(bad));
  m.X += 0.022;
  m.Z -= 0.012;

  AddBlock();
  for (int i = 0; i < 5; ++i)
    AddScan(QString("Station%1").arg(i + 1));
  ASSERT_EQ(FFrame->lstbxAddedScans->count(), 5);
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
  TQsMarkCatalog &targets = FFacade->BlockKeeper().ActiveBlock().BlockCatalog();
  const double shown = TableResiduals(FFacade->ScanRegister(), targets, L)[bad];
  EXPECT_GT(shown, 0.01) << "the bad mark is in";
  std::vector<TMarksByID> joined;
  for (int i = 0; i < 5; ++i)
    joined.push_back(ByID(Cat(i)));

  const QString name = QString("Station%1").arg(L + 1);
  switch (door.Door) {
  case TDoor::Import: {
    TQsMarkCatalog read;
    read.SetFileName(Cat(L).FileName());
    read.ReadFromFile();
    ASSERT_EQ(read.ErrorCode(), 0);
    Cat(L).ImportMarks(read);
    break;
  }
  case TDoor::Read:
    Cat(L).ReadFromFile();
    ASSERT_EQ(Cat(L).ErrorCode(), 0);
    break;
  case TDoor::DeleteAll:
    // As the marks panel's "Delete all marks" does.
    Cat(L).LeaveBlock();
    Cat(L).Clear();
    break;
  case TDoor::Close:
    FMarks.DeleteCatalog(L);
    FScene.Keeper.DeleteCatalog(L);
    FFrame->PointsCatalogsChange();
    break;
  case TDoor::Search:
    for (int i = 0; i < 5; ++i)
      FScene.Scan(i).SetSelected(i == L);
    EXPECT_EQ(RecognizeAll({}, FFrame->btnFindMarksInScan), "Done: 0 targets found");
    break;
  case TDoor::DeleteScan: {
    FFrame->lstbxAddedScans->setFocus();
    const QList<QListWidgetItem *> items = FFrame->lstbxAddedScans->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    FFrame->lstbxAddedScans->setCurrentItem(items.front());
    QApplication::processEvents();
    cvxtest::AnswerBox(nullptr, 0);
    FFrame->FrameKeyDown(Qt::Key_Delete, Qt::NoModifier);
    break;
  }
  case TDoor::Cut:
    // The bad mark and one other are kept: too few to place the scan.
    for (int32_t i = Cat(L).Count() - 1; i >= 0 && Cat(L).Count() > 2; --i)
      if (Cat(L).GetMark(i)->ID != bad) {
        Cat(L).DeleteMark(i);
        FFrame->MarkCatalogChange(L);
      }
    QApplication::processEvents();
    break;
  }
  if (door.Door != TDoor::Close) {
    EXPECT_EQ(Cat(L).BlockID(), -1.0);
  }
  EXPECT_EQ(FFrame->lstbxAddedScans->count(), 4);

  QStringList told;
  const QString left = "1 scan left its block: with its marks as they are now, fewer than 3 of them are identified "
                       "with the block's targets: " + name;
  const QString again = "Block Block1 was registered again before its scans' transforms were applied: it was built "
                        "anew from its scans' marks after its last registration. \"Registration in block\" shows its "
                        "residuals.";
  QStringList want;
  if (door.Door == TDoor::Cut)
    want << left;
  if (save)
    want << again;
  cvxtest::AnswerBoxes(std::vector<int>(size_t(want.size()), 0), &told);
  if (save) {
    cvxtest::ClickThroughWindow(FFrame->btnSaveBlockReg);
  } else {
    cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
    cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
  }
  EXPECT_EQ(told, want);

  // The independent block: the scans left in their joining order, the
  // first fitted onto the targets before where the block's first has left.
  std::map<int32_t, int> counts, weights;
  const TMarksByID builtBefore = BuiltInOrder(joined, &counts);
  const TMarksByID before = RegisteredInBlock(builtBefore, counts, joined).Targets;
  std::vector<TMarksByID> kept = joined;
  kept.erase(kept.begin() + L);
  std::vector<TMarksByID> order = kept;
  if (L == 0)
    order.front() = FitOnto(before, order.front());
  const TMarksByID want0 = BuiltInOrder(order, &counts);
  const RRegistered fit = RegisteredInBlock(want0, counts, kept);
  ExpectTargets(BlockTargets(&weights), fit.Targets, door.Name);
  EXPECT_EQ(weights, counts);
  double off = 0, worst = 0;
  int lone = 0;
  for (int32_t k = 0, i = 0; i < FMarks.Count(); ++i) {
    if (Cat(i).BlockID() != FFacade->BlockKeeper().ActiveBlock().BlockID())
      continue;
    const std::map<int32_t, double> got = TableResiduals(FFacade->ScanRegister(), targets, k);
    ExpectResiduals(got, fit.Residuals[size_t(k)], std::string(door.Name) + ", scan " + std::to_string(k));
    for (int32_t id : willBeLone)
      if (got.count(id)) {
        EXPECT_EQ(got.at(id), 0.0) << "target " << id << " seen by one scan alone";
        ++lone;
      }
    if (got.count(bad))
      worst = std::max(worst, got.at(bad));
    const double *matrix = save ? FScene.Scan(i).TransformMatrix().M : Cat(i).TransformMatrix().M;
    const double o = MatrixOff(matrix, fit.Fits[size_t(k)], kept[size_t(k)], 30);
    EXPECT_LT(o, 0.00005) << (save ? "saved" : "registered") << " transform of scan " << k;
    off = std::max(off, o);
    ++k;
  }
  EXPECT_GT(lone, 0) << "no target is one scan's alone";
  std::printf("%s, %s: the bad mark shown %.2f mm; after, its target's largest residual %.3f mm; transforms within "
              "%.6f mm of the independent fit\n",
              door.Name, save ? "saved" : "registered", shown * 1000, worst * 1000, off * 1000);
}

INSTANTIATE_TEST_SUITE_P(Doors, BlockDoors, ::testing::Combine(::testing::ValuesIn(kDoors), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<RDoorCase, bool>> &aInfo) {
                           return std::string(std::get<0>(aInfo.param).Name) +
                                  (std::get<1>(aInfo.param) ? "ThenSave" : "ThenRegister");
                         });

// "Block recalculation" pressed right after a bad mark is deleted (the
// block rebuilt from the marks at the event loop's top, no registration
// between): the block is registered again first, and says so; every scan
// ends with the independent fit of the marks left followed by the block's
// fit onto the control points, within 0.05 mm at its marks and 30 m out.
TEST_F(BlockOfScans, BlockRecalculationAfterAMarkEditAppliesTheRegistrationOfTheMarksLeft) {
  ASSERT_NO_FATAL_FAILURE(OpenStations(FivePoses(), 15));
  std::map<int, int> seenBy;
  for (const std::vector<int> &seen : FSeen)
    for (int w : seen)
      ++seenBy[w];
  int32_t bad = -1;
  for (int w : FSeen[2])
    if (seenBy[w] >= 3 && bad == -1)
      bad = 100 + w;
  ASSERT_NE(bad, -1);
  RQsMark3D &m = *Cat(2).GetMark(Cat(2).GetMarkNumber(bad));
  m.X += 0.03;
  AddBlock();
  for (int i = 0; i < 5; ++i)
    AddScan(QString("Station%1").arg(i + 1));
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(FFrame->btnRegisterBlock);
  // Control points at the targets' world places, numbered as the targets.
  TMarksByID control;
  for (size_t w = 0; w < FWorld.size(); ++w) {
    FGeo.AddMark(FWorld[w]);
    FGeo.GetMark(FGeo.Count() - 1)->ID = 100 + int32_t(w);
    control[100 + int32_t(w)] = FWorld[w];
  }
  FFrame->GeoCatalogsChange();
  ASSERT_TRUE(FFrame->btnBlockToGeo->isEnabled());

  Cat(2).DeleteMark(Cat(2).GetMarkNumber(bad));
  FFrame->MarkCatalogChange(2);
  QApplication::processEvents();
  QString told;
  cvxtest::WhenOpen<TDeltaForm>([](TDeltaForm *d) { cvxtest::ClickThroughWindow(d->btnOk); });
  cvxtest::AnswerBox(&told);
  cvxtest::ClickThroughWindow(FFrame->btnBlockToGeo);
  EXPECT_EQ(told, "Block Block1 was registered again before its scans' transforms were applied: it was built anew "
                  "from its scans' marks after its last registration. \"Registration in block\" shows its "
                  "residuals.");

  std::vector<TMarksByID> scans;
  for (int i = 0; i < 5; ++i)
    scans.push_back(ByID(Cat(i)));
  std::map<int32_t, int> counts;
  const RRegistered fit = RegisteredInBlock(BuiltInOrder(scans, &counts), counts, scans);
  const Eigen::Matrix4d geo = FitMatrix(control, fit.Targets);
  double off = 0;
  for (int i = 0; i < 5; ++i) {
    const double o = MatrixOff(FScene.Scan(i).TransformMatrix().M, geo * fit.Fits[size_t(i)], scans[size_t(i)], 30);
    EXPECT_LT(o, 0.00005) << "scan " << i;
    off = std::max(off, o);
  }
  std::printf("Block recalculation after a mark deleted: scans within %.6f mm of the independent fit\n", off * 1000);
}
