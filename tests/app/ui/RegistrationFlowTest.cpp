// A user registers three scans from the main window: target IDs, automatic
// block registration, the residual report with one target clicked out,
// geo-referencing to three control points, the result in the scans, one undo.
#include "app/ui/QsMainFrm.h"
#include "app/ui/QsRibbon.h"

#include "../../points/ui/PagePress.h"
#include "../../registration/IndependentFit.h"
#include "../../registration/RegScene.h"
#include "../../registration/ui/BlockSteps.h"
#include "../../scans/ui/UiBoxes.h"
#include "../AppTestEnv.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/ui/QsPointsFrme.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/QsScansFrme.h"
#include "registration/QsRInterface.h"
#include "registration/ui/AssignedIdFrm.h"
#include "registration/ui/BlockCatalogFrm.h"
#include "registration/ui/DeltaFrm.h"
#include "registration/ui/GeoCatalogFrm.h"
#include "registration/ui/QsRegFrme.h"
#include "registration/ui/RegisterBlockFrm.h"
#include "registration/ui/SelectScanFrm.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using namespace regtest;
namespace fs = std::filesystem;

namespace {

// Where the site lies on the national grid: the control points are given there.
const RPoint3DDbl kGrid{412345.0, 6123456.0, 150.0};
// Target centres as the target fit gives them: 0.4 mm noise per coordinate.
constexpr double kMarkNoise = 0.0004;
// Every residual of a good registration stays below this.
constexpr double kNoiseLevel = 0.003;

struct ScanSite {
  std::vector<RPoint3DDbl> World;
  std::vector<Pose> Poses;
  std::vector<int> Control; // world targets surveyed as control points
};

ScanSite MakeSite() {
  ScanSite s;
  // Targets hung on walls and posts along a yard, at all heights.
  s.World = {{2, -7, 1.2},  {4, 6.5, 2.6},  {8, -8, 0.4},   {11, 7, 1.9},  {13, -6.5, 2.8}, {15, 8, 0.6},
             {18, -7.5, 1.5}, {21, 6, 2.2}, {23, -8.5, 0.9}, {26, 7.5, 1.4}, {28, -6, 2.5},  {31, 6.8, 1.1},
             {33, -7.2, 1.8}, {20, 0.5, 0.35}};
  // Levelled by the scanners' compensators to a fraction of a milliradian.
  s.Poses = {Pose{0.3, 0.0, 0.0, {6, 0.5, 1.6}}, Pose{-1.2, 0.0002, -0.0001, {17, 1.5, 1.55}},
             Pose{2.6, -0.0001, 0.00015, {28, -1, 1.62}}};
  s.Control = {0, 7, 12};
  return s;
}

// The points of one scan in its own frame, as the scanner samples them: rays
// on an angle grid that hit the ground and the target plates, range noise,
// intensities whose dark and bright parts lie far outside the mean.
void WriteScan(const fs::path &aFile, const Pose &aPose, const ScanSite &aSite, std::mt19937 &rng) {
  TQsPointsCatalogConverter c;
  c.SetTempDir(aFile.parent_path().string());
  c.SetFileName(aFile.string());
  c.ResetProc();
  ASSERT_TRUE(c.StartPoints());
  const TTransformMatrix m = aPose.Matrix();
  std::normal_distribution<double> range(0, 0.002), grey(30000, 6000);
  std::uniform_real_distribution<double> u(0, 1);
  auto intensity = [&] {
    const double r = u(rng);
    if (r < 0.02)
      return uint32_t(400 * u(rng));
    if (r > 0.98)
      return uint32_t(99000 + 1000 * u(rng));
    return uint32_t(std::clamp(grey(rng), 1000.0, 90000.0));
  };
  constexpr double kDeg = M_PI / 180;
  for (double el = -70; el <= -4; el += 0.9)
    for (double az = 0; az < 360; az += 0.9) {
      const RPoint3DDbl d{std::cos(el * kDeg) * std::cos(az * kDeg), std::cos(el * kDeg) * std::sin(az * kDeg),
                          std::sin(el * kDeg)};
      // The ray in the world: rotation only.
      const double wz = m[8] * d.X + m[9] * d.Y + m[10] * d.Z;
      if (wz >= -1e-6)
        continue;
      const double t = -aPose.T.Z / wz + range(rng);
      if (t > 40)
        continue;
      ASSERT_TRUE(c.AddPoint(intensity(), -1, true, d.X * t, d.Y * t, d.Z * t));
    }
  // Each plate seen: a 20 cm disc facing the scanner, sampled along its rays.
  const TTransformMatrix inv = Inverse(m);
  for (int w : SeenFrom(aSite.World, aPose.T, 20)) {
    const RPoint3DDbl p = Apply(inv, aSite.World[size_t(w)]);
    const double dist = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
    for (int a = -12; a <= 12; ++a)
      for (int b = -12; b <= 12; ++b) {
        const double x = a * 0.008, y = b * 0.008;
        if (x * x + y * y > 0.01)
          continue;
        // The plate's plane is perpendicular to the line of sight.
        const RPoint3DDbl n{p.X / dist, p.Y / dist, p.Z / dist};
        RPoint3DDbl e1{-n.Y, n.X, 0};
        const double l1 = std::hypot(e1.X, e1.Y);
        e1 = {e1.X / l1, e1.Y / l1, 0};
        const RPoint3DDbl e2{n.Y * e1.Z - n.Z * e1.Y, n.Z * e1.X - n.X * e1.Z, n.X * e1.Y - n.Y * e1.X};
        const double r = 1 + range(rng) / dist;
        const uint32_t v = (a * b >= 0) ? 95000 : 8000; // the plate's pattern
        ASSERT_TRUE(c.AddPoint(v, -1, true, (p.X + x * e1.X + y * e2.X) * r, (p.Y + x * e1.Y + y * e2.Y) * r,
                               (p.Z + x * e1.Z + y * e2.Z) * r));
      }
  }
  c.CreateCubes();
  if (c.ErrorCode() == 0)
    c.CalculateUpLayerNumber();
  if (c.ErrorCode() == 0)
    c.WriteCatalog();
  c.CatalogArray().Free();
  ASSERT_EQ(c.ErrorCode(), 0);
  // The target centres beside the scan, unnumbered, as the target search saves them.
  std::ofstream marks(fs::path(aFile).replace_extension(".qpm"));
  std::normal_distribution<double> e(0, kMarkNoise);
  for (int w : SeenFrom(aSite.World, aPose.T, 20)) {
    const RPoint3DDbl p = Apply(inv, aSite.World[size_t(w)]);
    marks << "-1\t" << MarkCoordText(p.X + e(rng)) << "\t" << MarkCoordText(p.Y + e(rng)) << "\t"
          << MarkCoordText(p.Z + e(rng)) << "\n";
  }
}

class RegistrationFlow : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
  }
  void TearDown() override {
    Form.reset();
    SetFileDialogHook(nullptr);
    AppEnvTest::TearDown();
  }
  static bool WaitFor(const std::function<bool()> &aDone) {
    for (int i = 0; i < 4000 && !aDone(); ++i) {
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return aDone();
  }
  // The three stations of aSite written as scans with their marks beside them.
  QStringList WriteScans(const ScanSite &aSite, std::mt19937 &rng) {
    QStringList files;
    for (int i = 0; i < 3; ++i) {
      const fs::path f = FData / ("Station" + std::to_string(i + 1) + ".qpf");
      WriteScan(f, aSite.Poses[size_t(i)], aSite, rng);
      files << QString::fromStdString(f.string());
    }
    return files;
  }
  // The main window, shown once its registration panel is there.
  bool ShowMainForm() {
    Form = std::make_unique<TQsMainForm>();
    Form->SetStartDelay(20);
    Form->FormCreate();
    Form->resize(1500, 950);
    Form->show();
    return WaitFor([] { return QsRegFrame != nullptr && QsInterface != nullptr; });
  }
  // The three stations of the site written as scans (aFiles) and opened in
  // the main window, their marks numbered by "Assign IDs" and kept in their
  // files (the scans then close, or take an import, without a question about
  // their marks), and built into a block by hand.
  void OpenBlockOfThree(QStringList &aFiles) {
    std::mt19937 rng(31);
    aFiles = WriteScans(MakeSite(), rng);
    ASSERT_TRUE(ShowMainForm());
    SetFileDialogHook([aFiles](const RFileDialogRequest &) { return aFiles; });
    Form->Action(QStringLiteral("acnOpenScan"))->trigger();
    ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 3 && ProcForm == nullptr; }));
    SetFileDialogHook(nullptr);
    TQsRegFrame &panel = *QsRegFrame;
    if (!Form->RegBlockExpanded())
      cvxtest::ClickThroughWindow(Form->btnStatusReg());
    ASSERT_TRUE(WaitFor([&] { return panel.isVisible() && panel.lstbxFreeScans->count() == 3; }));
    TQsMarkCatalogKeeper &marks = *QsInterface->MarksCatalogs();
    cvxtest::WhenOpen<TAssignedIdForm>([](TAssignedIdForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
    cvxtest::ClickThroughWindow(panel.btnMakeMarksID);
    for (int i = 0; i < 3; ++i) {
      marks.GetMarkCatalog(i)->WriteToFile();
      ASSERT_EQ(marks.GetMarkCatalog(i)->ErrorCode(), 0);
    }
    cvxtest::WhenOpen<QDialog>([](QDialog *d) { d->accept(); });
    cvxtest::ClickThroughWindow(panel.btnAddBlock);
    for (int i = 0; i < 3; ++i)
      AddScanByName(panel.btnAddScan, QsRInterface->ScanRegister(), QStringLiteral("Station%1").arg(i + 1), i == 0);
    ASSERT_EQ(panel.lstbxAddedScans->count(), 3);
  }
  std::unique_ptr<TQsMainForm> Form;
  cvxtest::TempDir FData;
};

// A click as the user makes it: press and release on the widget.
void Click(QWidget *aWidget, const QPoint &aAt) {
  const QPointF global = aWidget->mapToGlobal(QPointF(aAt));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(aAt), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(aAt), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(aWidget, &release);
}

// The viewport point of the first residual link of the report.
QPoint FirstResidual(QTextBrowser *aView, QString &aHref) {
  QTextDocument *doc = aView->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isAnchor())
        continue;
      aHref = f.charFormat().anchorHref();
      QTextCursor c(doc);
      c.setPosition(f.position() + 1);
      aView->setTextCursor(c);
      aView->ensureCursorVisible();
      QTextCursor left(doc);
      left.setPosition(f.position());
      return aView->cursorRect(left).united(aView->cursorRect(c)).center();
    }
  return {-1, -1};
}

} // namespace

TEST_F(RegistrationFlow, ThreeScansRegisteredGeoReferencedAndUndone) {
  const ScanSite site = MakeSite();
  std::mt19937 rng(11);
  const QStringList files = WriteScans(site, rng);
  {
    std::ofstream control(FData / "control.txt");
    std::normal_distribution<double> e(0, 0.0003); // a survey of the control points
    int id = 501;
    for (int w : site.Control) {
      const RPoint3DDbl &p = site.World[size_t(w)];
      control << id++ << "\t" << MarkCoordText(p.X + kGrid.X + e(rng)) << "\t"
              << MarkCoordText(p.Y + kGrid.Y + e(rng)) << "\t" << MarkCoordText(p.Z + kGrid.Z + e(rng)) << "\r\n";
    }
  }

  ASSERT_TRUE(ShowMainForm());
  TQsRegFrame &panel = *QsRegFrame;
  EXPECT_TRUE(Form->pnlRegClient()->isAncestorOf(&panel));
  EXPECT_FALSE(panel.btnMakeMarksID->isEnabled()) << "no scan yet";

  SetFileDialogHook([files](const RFileDialogRequest &) { return files; });
  Form->Action(QStringLiteral("acnOpenScan"))->trigger();
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 3 && ProcForm == nullptr; }));
  SetFileDialogHook(nullptr);
  TScanPointsCatalogKeeper &scans = *QsInterface->PointsCatalogs();
  ASSERT_TRUE(WaitFor([&] { return panel.lstbxFreeScans->count() == 3; }));
  EXPECT_TRUE(panel.btnMakeMarksID->isEnabled());
  EXPECT_EQ(panel.lstbxFreeScans->item(1)->text(), "Station2");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(QsInterface->MarksCatalogs()->GetMarkCatalog(i)->Count(),
              int(SeenFrom(site.World, site.Poses[size_t(i)].T, 20).size()));
    EXPECT_EQ(scans.GetCatalog(i)->TransformMatrix()[15], 0.0);
  }

  // The user opens the registration side panel.
  if (!Form->RegBlockExpanded())
    cvxtest::ClickThroughWindow(Form->btnStatusReg());
  ASSERT_TRUE(WaitFor([&] { return panel.isVisible() && panel.width() > 300; }));
  cvxtest::SaveScreenshot(Form.get(), "registration_flow_panel.png");

  // A search of the selected scans with none selected says so.
  for (int i = 0; i < 3; ++i)
    scans.GetCatalog(i)->SetSelected(false);
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(panel.btnFindMarksInScan);
  EXPECT_EQ(text, "No scan is selected!");

  // IDs: one chain.
  QString chains;
  cvxtest::WhenOpen<TAssignedIdForm>([&](TAssignedIdForm *f) {
    chains = f->edtPreBlockCount->text();
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(panel.btnMakeMarksID);
  EXPECT_EQ(chains, "1");

  // Automatic registration; the report shows every residual below the noise
  // level; one target is clicked out and the block registered again.
  TQsRScanRegister &reg = QsRInterface->ScanRegister();
  bool reportOk = false;
  QString href;
  int excluded = 0;
  cvxtest::AnswerBox(nullptr, 0); // Yes
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    f->setWindowState(Qt::WindowNoState);
    f->resize(1200, 700);
    QApplication::processEvents();
    reportOk = f->ReportShown();
    f->CompleteReport();
    EXPECT_EQ(reg.RegOrder().BlockCount(), 1);
    int residuals = 0;
    for (int j = 0; j < reg.RegOrder().Block(0).ScanCount(); ++j)
      for (double v : reg.RegOrder().Block(0).Scan(j).Delta())
        if (v != kNoResidual) {
          EXPECT_LT(v, kNoiseLevel);
          ++residuals;
        }
    EXPECT_GE(residuals, 20);
    EXPECT_FALSE(f->WB->toHtml().contains("#ff0000", Qt::CaseInsensitive)) << "nothing shown as bad";
    EXPECT_TRUE(f->WB->toHtml().contains("#006400", Qt::CaseInsensitive));
    cvxtest::SaveScreenshot(f, "registration_flow_report.png");
    const QPoint at = FirstResidual(f->WB, href);
    ASSERT_GE(at.x(), 0);
    Click(f->WB->viewport(), at);
    excluded = int(f->UnUseMarks().size());
    EXPECT_TRUE(f->btnReset->isEnabled());
    cvxtest::SaveScreenshot(f, "registration_flow_report_excluded.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(panel.btnAutoBlockReg);
  EXPECT_TRUE(reportOk);
  ASSERT_EQ(excluded, 1) << "the click reached the report through the main window";
  const int cat = href.mid(5).section(' ', 0, 0).toInt(), mark = href.mid(5).section(' ', 1, 1).toInt();
  EXPECT_FALSE(QsInterface->MarksCatalogs()->GetMarkCatalog(cat)->GetMark(mark)->UseMark);
  ASSERT_EQ(QsRInterface->BlockKeeper().Count(), 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(QsInterface->MarksCatalogs()->GetMarkCatalog(i)->BlockID(), QsRInterface->BlockKeeper().Block(0).BlockID());
  EXPECT_EQ(panel.lstbxAddedScans->count(), 3);
  EXPECT_EQ(scans.GetCatalog(0)->TransformMatrix()[15], 0.0) << "nothing applied yet";

  // The control points.
  const QString control = QString::fromStdString((FData / "control.txt").string());
  SetFileDialogHook([control](const RFileDialogRequest &) { return QStringList{control}; });
  cvxtest::WhenOpen<TGeoCatalogForm>([](TGeoCatalogForm *f) {
    cvxtest::ClickThroughWindow(f->btnOpenGeoFile);
    EXPECT_EQ(f->strgrdPoints->rowCount(), 3);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(panel.btnGeoCatalog);
  SetFileDialogHook(nullptr);
  ASSERT_TRUE(WaitFor([&] { return panel.btnBlockToGeo->isEnabled(); }));

  // The block to the national grid; its residuals first.
  const int actions = QsInterface->History()->ActionCount();
  double worstGeo = 1;
  cvxtest::WhenOpen<TDeltaForm>([&](TDeltaForm *f) {
    EXPECT_EQ(f->strgrdDelta->rowCount(), 3);
    worstGeo = reg.PntCalculator().MaxDeltaAbs();
    cvxtest::SaveScreenshot(f, "registration_flow_geo_residuals.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(panel.btnBlockToGeo);
  EXPECT_LT(worstGeo, kNoiseLevel);
  cvxtest::SaveScreenshot(Form.get(), "registration_flow_main_window.png");

  // Every scan now sits at its pose on the national grid.
  for (int i = 0; i < 3; ++i) {
    const TTransformMatrix &got = scans.GetCatalog(i)->TransformMatrix();
    ASSERT_EQ(got[15], 1.0) << i;
    TTransformMatrix want = site.Poses[size_t(i)].Matrix();
    want[3] += kGrid.X;
    want[7] += kGrid.Y;
    want[11] += kGrid.Z;
    // The scanner's position, and every target it saw, where they belong.
    EXPECT_LT(Dist(Apply(got, {0, 0, 0}), Apply(want, {0, 0, 0})), 0.002) << "scan " << i;
    const TTransformMatrix own = Inverse(site.Poses[size_t(i)].Matrix());
    for (int w : SeenFrom(site.World, site.Poses[size_t(i)].T, 20)) {
      const RPoint3DDbl p = Apply(own, site.World[size_t(w)]);
      EXPECT_LT(Dist(Apply(got, p), Apply(want, p)), 0.002) << "scan " << i << " target " << w;
    }
  }

  // One undo restores the scans as they were: the history is on the "Tools"
  // tab of the scans page.
  ASSERT_EQ(QsInterface->History()->ActionCount(), actions + 1);
  ASSERT_NE(QsPointsFrame, nullptr);
  QTabBar *modules = Form->Ribbon()->TabBar();
  cvxtest::ClickThroughWindow(modules, modules->tabRect(mpPoints).center());
  ASSERT_TRUE(WaitFor([&] { return QsPointsFrame->isVisible() && Form->isEnabled(); }));
  QTabWidget *pages = QsPointsFrame->pgctrlControl;
  int tools = 0;
  while (tools < pages->count() && !pages->widget(tools)->isAncestorOf(QsPointsFrame->tbshtTools))
    ++tools;
  ASSERT_LT(tools, pages->count());
  cvxtest::ClickThroughWindow(pages->tabBar(), pages->tabBar()->tabRect(tools).center());
  ASSERT_TRUE(QsPointsFrame->btnApplyAction->isVisible());
  ASSERT_TRUE(WaitFor([] { return QsPointsFrame->lstbxHistory->count() >= 1; }));
  QsPointsFrame->lstbxHistory->setCurrentRow(QsPointsFrame->lstbxHistory->count() - 1);
  EXPECT_EQ(QsPointsFrame->lstbxHistory->currentItem()->text().contains("Registration"), true)
      << QsPointsFrame->lstbxHistory->currentItem()->text().toStdString();
  cvxtest::ClickThroughWindow(QsPointsFrame->btnApplyAction);
  ASSERT_TRUE(WaitFor([&] { return scans.GetCatalog(0)->TransformMatrix()[15] == 0.0 && ProcForm == nullptr; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(scans.GetCatalog(i)->TransformMatrix()[15], 0.0) << i;
  // Back to the page of the registration panel.
  cvxtest::ClickThroughWindow(modules, modules->tabRect(mpDataControl).center());
  ASSERT_TRUE(WaitFor([&] { return panel.isVisible() && Form->isEnabled(); }));

  // Without the target patterns (this test program has none beside it) the
  // search says which file is missing and searches nothing, instead of
  // "Completed!".
  QString found;
  cvxtest::AnswerBox(&found);
  cvxtest::ClickThroughWindow(panel.btnFindMarksInAll);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(Form->isEnabled());
  EXPECT_TRUE(found.contains("Standard mark not found!")) << found.toStdString();
  EXPECT_TRUE(found.contains("No scan was searched")) << found.toStdString();
  EXPECT_FALSE(found.contains("Completed!"));
}

// What a user meets on the way: a damaged mark catalog beside a scan, a
// block started by hand before the marks have IDs, control-point files with
// a bad line and with a repeated ID, control points numbered like the
// block's targets, an exclusion taken back with Reset.
TEST_F(RegistrationFlow, HandBuiltBlockControlPointFilesAndReset) {
  const ScanSite site = MakeSite();
  std::mt19937 rng(23);
  const QStringList files = WriteScans(site, rng);
  // An editor left half a line at the end of one mark catalog.
  const int marks3 = int(SeenFrom(site.World, site.Poses[2].T, 20).size());
  std::ofstream(FData / "Station3.qpm", std::ios::app) << "17\t3.25\n";
  auto controlFile = [&](const char *aName, const std::vector<int> &aIDs, const char *aBadLine) {
    std::ofstream control(FData / aName);
    std::normal_distribution<double> e(0, 0.0003);
    for (size_t k = 0; k < site.Control.size(); ++k) {
      if (aBadLine && k == 1)
        control << aBadLine << "\r\n";
      const RPoint3DDbl &p = site.World[size_t(site.Control[k])];
      control << aIDs[k] << "\t" << MarkCoordText(p.X + kGrid.X + e(rng)) << "\t"
              << MarkCoordText(p.Y + kGrid.Y + e(rng)) << "\t" << MarkCoordText(p.Z + kGrid.Z + e(rng)) << "\r\n";
    }
  };
  // Numbered 1, 2, 3: the IDs "Assign IDs" gives the first scan's targets too.
  controlFile("control.txt", {3, 1, 2}, nullptr);
  controlFile("bad.txt", {3, 1, 2}, "4\t412349.5\t6123456.1");
  controlFile("twice.txt", {3, 1, 3}, nullptr);

  ASSERT_TRUE(ShowMainForm());
  TQsRegFrame &panel = *QsRegFrame;

  QString text;
  cvxtest::AnswerBox(&text);
  SetFileDialogHook([files](const RFileDialogRequest &) { return files; });
  Form->Action(QStringLiteral("acnOpenScan"))->trigger();
  ASSERT_TRUE(WaitFor([&] { return !text.isEmpty(); }));
  SetFileDialogHook(nullptr);
  EXPECT_EQ(text, QString("Mark catalogs not read whole:\nStation3.qpm: line %1 is not \"ID X Y Z\"; %2 marks were "
                          "read, the lines from %1 on were not.")
                      .arg(marks3 + 1)
                      .arg(marks3));
  TQsMarkCatalogKeeper &marks = *QsInterface->MarksCatalogs();
  ASSERT_EQ(marks.Count(), 3);
  EXPECT_EQ(marks.GetMarkCatalog(2)->Count(), marks3);
  if (!Form->RegBlockExpanded())
    cvxtest::ClickThroughWindow(Form->btnStatusReg());
  ASSERT_TRUE(WaitFor([&] { return panel.isVisible() && panel.lstbxFreeScans->count() == 3; }));

  // Control points: a bad line, then a repeated ID, change nothing.
  for (const char *name : {"bad.txt", "twice.txt"}) {
    const QString file = QString::fromStdString((FData / name).string());
    SetFileDialogHook([file](const RFileDialogRequest &) { return QStringList{file}; });
    text.clear();
    cvxtest::WhenOpen<TGeoCatalogForm>([&](TGeoCatalogForm *f) {
      cvxtest::AnswerBox(&text);
      cvxtest::ClickThroughWindow(f->btnOpenGeoFile);
      cvxtest::SaveScreenshot(f, QString("registration_flow_control_") + name + ".png");
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(panel.btnGeoCatalog);
    EXPECT_EQ(QsInterface->GeoCatalog()->Count(), 0) << name;
    EXPECT_FALSE(panel.btnBlocksToGeo->isEnabled()) << name;
    EXPECT_FALSE(panel.btnScansToGeo->isEnabled()) << name;
  }
  EXPECT_TRUE(text.contains("ID 3 is given to more than one point")) << text.toStdString();
  const QString control = QString::fromStdString((FData / "control.txt").string());
  SetFileDialogHook([control](const RFileDialogRequest &) { return QStringList{control}; });
  cvxtest::WhenOpen<TGeoCatalogForm>([](TGeoCatalogForm *f) {
    cvxtest::ClickThroughWindow(f->btnOpenGeoFile);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(panel.btnGeoCatalog);
  SetFileDialogHook(nullptr);
  ASSERT_EQ(QsInterface->GeoCatalog()->Count(), 3);
  EXPECT_TRUE(panel.btnBlocksToGeo->isEnabled());

  // A block by hand before "Assign IDs": the first scan is refused, with why.
  cvxtest::WhenOpen<QDialog>([](QDialog *d) { d->accept(); });
  cvxtest::ClickThroughWindow(panel.btnAddBlock);
  ASSERT_EQ(QsRInterface->BlockKeeper().Count(), 1);
  auto addScan = [&](int aRow, bool aFirst, QString *aText) {
    cvxtest::WhenOpen<TSelectScanForm>([=](TSelectScanForm *f) {
      f->lstbxScans->setCurrentRow(aRow);
      if (aText)
        cvxtest::AnswerBox(aText);
      else if (aFirst)
        cvxtest::WhenOpen<TBlockCatalogForm>([](TBlockCatalogForm *b) { cvxtest::ClickThroughWindow(b->btnOk); });
      else
        cvxtest::WhenOpen<TDeltaForm>([](TDeltaForm *d) { cvxtest::ClickThroughWindow(d->btnOk); });
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(panel.btnAddScan);
  };
  text.clear();
  addScan(0, true, &text);
  EXPECT_TRUE(text.startsWith("The marks of scan Station1 have no IDs")) << text.toStdString();
  EXPECT_EQ(panel.lstbxAddedScans->count(), 0);
  cvxtest::SaveScreenshot(Form.get(), "registration_flow_hand_block_refused.png");

  // With IDs the block is built scan by scan and registered.
  cvxtest::WhenOpen<TAssignedIdForm>([](TAssignedIdForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(panel.btnMakeMarksID);
  addScan(0, true, nullptr);
  addScan(0, false, nullptr);
  addScan(0, false, nullptr);
  ASSERT_EQ(panel.lstbxAddedScans->count(), 3);
  TQsRBlock &block = QsRInterface->BlockKeeper().ActiveBlock();
  auto registerInBlock = [&] {
    cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
    cvxtest::ClickThroughWindow(panel.btnRegisterBlock);
  };
  registerInBlock();
  std::vector<TTransformMatrix> inBlock;
  for (int i = 0; i < 3; ++i) {
    inBlock.push_back(marks.GetMarkCatalog(i)->TransformMatrix());
    ASSERT_EQ(inBlock.back()[15], 1.0) << i;
  }

  // Geo-referenced to control points numbered 1..3, then registered again:
  // the same matrices, and every scan on the national grid.
  cvxtest::WhenOpen<TDeltaForm>([](TDeltaForm *d) { cvxtest::ClickThroughWindow(d->btnOk); });
  cvxtest::ClickThroughWindow(panel.btnBlockToGeo);
  ASSERT_EQ(block.TransformMatrix()[15], 1.0);
  registerInBlock();
  TScanPointsCatalogKeeper &scans = *QsInterface->PointsCatalogs();
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(marks.GetMarkCatalog(i)->TransformMatrix()[k], inBlock[size_t(i)][k], 1e-9) << i << " " << k;
    TTransformMatrix want = site.Poses[size_t(i)].Matrix();
    want[3] += kGrid.X;
    want[7] += kGrid.Y;
    want[11] += kGrid.Z;
    EXPECT_LT(Dist(Apply(scans.GetCatalog(i)->TransformMatrix(), {0, 0, 0}), Apply(want, {0, 0, 0})), 0.003) << i;
  }

  // Automatic registration; a residual clicked out; Reset puts every mark
  // back as it was before the click.
  std::vector<bool> before, after;
  auto flags = [&] {
    std::vector<bool> f;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < marks.GetMarkCatalog(i)->Count(); ++k)
        f.push_back(marks.GetMarkCatalog(i)->GetMark(k)->UseMark);
    return f;
  };
  cvxtest::AnswerBox(nullptr, 0); // Yes
  cvxtest::WhenOpen<TRegisterBlockForm>([&](TRegisterBlockForm *f) {
    f->setWindowState(Qt::WindowNoState);
    f->resize(1200, 700);
    QApplication::processEvents();
    f->CompleteReport();
    before = flags();
    QString href;
    const QPoint at = FirstResidual(f->WB, href);
    ASSERT_GE(at.x(), 0);
    Click(f->WB->viewport(), at);
    ASSERT_EQ(f->UnUseMarks().size(), 1);
    cvxtest::ClickThroughWindow(f->btnReset);
    after = flags();
    cvxtest::SaveScreenshot(f, "registration_flow_report_reset.png");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(panel.btnAutoBlockReg);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
}

// A scan of a block built by hand is closed from the scans list with Delete:
// its observations leave the block's targets, which are the other two scans'
// mean again; opened again and added back, it is counted once and shows the
// residuals an independent fit gives.
TEST_F(RegistrationFlow, AScanClosedFromTheScansListLeavesItsBlock) {
  QStringList files;
  // Its numbering kept in its mark file, the scan opens again with it.
  ASSERT_NO_FATAL_FAILURE(OpenBlockOfThree(files));
  TQsRegFrame &panel = *QsRegFrame;
  TQsMarkCatalogKeeper &marks = *QsInterface->MarksCatalogs();
  const TMarksByID a = ByID(*marks.GetMarkCatalog(0)), b = ByID(*marks.GetMarkCatalog(1)),
                   c = ByID(*marks.GetMarkCatalog(2));
  const TMarksByID ab = Mean({a, FitOnto(a, b)});
  TQsRBlock &block = QsRInterface->BlockKeeper().ActiveBlock();
  Form->SelectModule(mpDataControl);
  QTableWidget *grid = QsScansFrame->strgrdScans;
  cvxtest::ClickThroughWindow(grid->viewport(), grid->visualRect(grid->model()->index(2, 3)).center());
  QStringList texts;
  cvxtest::AnswerBoxes({0}, &texts);
  QTest::keyClick(grid, Qt::Key_Delete);
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 2; })) << texts.join("|").toStdString();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith("Delete selected scan?\n\nStation3.qpf")) << texts[0].toStdString();
  ASSERT_TRUE(WaitFor([&] { return panel.lstbxAddedScans->count() == 2; }));
  ExpectTargets(ByID(block.BlockCatalog()), ab, "closed");

  const QString third = files[2];
  SetFileDialogHook([third](const RFileDialogRequest &) { return QStringList{third}; });
  Form->Action(QStringLiteral("acnOpenScan"))->trigger();
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 3 && ProcForm == nullptr; }));
  SetFileDialogHook(nullptr);
  ASSERT_TRUE(WaitFor([&] { return panel.lstbxFreeScans->count() == 1; }));
  ExpectResiduals(AddScanByName(panel.btnAddScan, QsRInterface->ScanRegister(), "Station3", false),
                  FitResiduals(ab, c), "shown when added back");
  ExpectTargets(ByID(block.BlockCatalog()), Mean({a, FitOnto(a, b), FitOnto(ab, c)}), "added back");
}

// Marks imported on the points page into a scan of a block built by hand (a
// list of its own marks): the scan leaves the block with its observations,
// so the targets are the other two scans' mean again, each of the weight
// they give it; added back, the scan is counted once and shows the
// residuals an independent fit gives.
TEST_F(RegistrationFlow, MarksImportedIntoAScanOfABlockLeaveItWithItsObservations) {
  QStringList files;
  ASSERT_NO_FATAL_FAILURE(OpenBlockOfThree(files));
  TQsRegFrame &panel = *QsRegFrame;
  TQsMarkCatalogKeeper &marks = *QsInterface->MarksCatalogs();
  TQsMarkCatalog &third = *marks.GetMarkCatalog(2);
  const TMarksByID a = ByID(*marks.GetMarkCatalog(0)), b = ByID(*marks.GetMarkCatalog(1)), c = ByID(third);
  std::map<int32_t, int> seen;
  const TMarksByID ab = Mean({a, FitOnto(a, b)}, &seen);
  TQsMarkCatalog &targets = QsRInterface->BlockKeeper().ActiveBlock().BlockCatalog();
  const auto weights = [&targets] {
    std::map<int32_t, int> w;
    for (int32_t i = 0; i < targets.Count(); ++i)
      w[targets.GetMark(i)->ID] = targets.GetMark(i)->Weight;
    return w;
  };
  const fs::path list = FData / "Station3 marks.txt";
  fs::copy_file(fs::path(third.FileName()), list);

  Form->SelectModule(mpPoints);
  ASSERT_TRUE(WaitFor([this] {
    return QsPointsFrame && Form->isEnabled() && ProcForm == nullptr && !QsPointsFrame->ActionPending();
  }));
  // The third scan's own tab (the first is all scans), in marks mode.
  QTabBar *tabs = QsPointsFrame->tbctrlScans;
  ASSERT_EQ(tabs->count(), 4);
  cvxtest::ClickThroughWindow(tabs, tabs->tabRect(3).center());
  ASSERT_TRUE(WaitFor([] { return QsInterface->Settings()->ViewScan() == 2 && !QsPointsFrame->ActionPending(); }));
  TQsMarksPanel *marksPanel = QsPointsFrame->MarksPanel();
  if (!marksPanel->MarksMode())
    cvxtest::PressOnPage(QsPointsFrame, marksPanel->spdbtnRegistration);
  ASSERT_TRUE(marksPanel->MarksMode());
  SetFileDialogHook([list](const RFileDialogRequest &) { return QStringList{QString::fromStdString(list.string())}; });
  cvxtest::PressOnPage(QsPointsFrame, marksPanel->spdbtnOpenCatalog);
  SetFileDialogHook(nullptr);
  EXPECT_EQ(third.BlockID(), -1.0);
  EXPECT_EQ(third.Count(), int32_t(c.size()));
  EXPECT_EQ(panel.lstbxAddedScans->count(), 2);
  ExpectTargets(ByID(targets), ab, "imported");
  EXPECT_EQ(weights(), seen);

  Form->SelectModule(mpDataControl);
  ASSERT_TRUE(WaitFor([&] { return panel.isVisible() && panel.lstbxFreeScans->count() == 1; }));
  ExpectResiduals(AddScanByName(panel.btnAddScan, QsRInterface->ScanRegister(), "Station3", false),
                  FitResiduals(ab, ByID(third)), "shown when added back");
  const TMarksByID abc = Mean({a, FitOnto(a, b), FitOnto(ab, ByID(third))}, &seen);
  ExpectTargets(ByID(targets), abc, "added back");
  EXPECT_EQ(weights(), seen);
}
