// From the main window: an orthophoto of the plan view through the
// projection dialog, an unrolled tunnel wall through the cylinder dialog,
// and a registration applied after a scan's own transform and undone.
#include "app/ui/QsMainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <tuple>
#include <vector>

#include "../../points/TunnelScanner.h"
#include "../../foundation/ui/WindowClick.h"
#include "WindowClose.h"
#include "SessionRequest.h"
#include "../../scans/ui/UiBoxes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "../AppTestEnv.h"
#include "../../points/ui/PagePress.h"
#include "app/QsKernelTypes.h"
#include "foundation/QsKernelSettings.h"
#include "foundation/QsPSettings.h"
#include "foundation/vrx3DObjects.h"
#include "foundation/vrxRound.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoRollCreator.h"
#include "points/QsSectionsTypes.h"
#include "points/QsTools.h"
#include "points/ui/ProjectionFrm.h"
#include "points/ui/ProjectionRollFrm.h"
#include "points/ui/CalculateVolumeFrm.h"
#include "points/ui/CorrectSectionsFrm.h"
#include "points/ui/CreateSectionsFrm.h"
#include "points/ui/QsPointsFrme.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/SelectProjectionFrm.h"
#include "points/view/QsViewer.h"
#include "registration/ui/RegisterFrm.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoFile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;
using pointstest::TPointIn;

namespace {

constexpr double kPi = std::numbers::pi;

// The tunnel in the scanner's own frame.
pointstest::TTunnel LocalTunnel() {
  pointstest::TTunnel t;
  t.Y = 12.25;
  t.Z = 1.75;
  t.X0 = 40;
  return t;
}

void WriteCatalog(const fs::path &aFile, const std::vector<TPointIn> &aPoints) {
  TQsPointsCatalogConverter c;
  c.SetTempDir(aFile.parent_path().string());
  c.SetFileName(aFile.string());
  c.ResetProc();
  ASSERT_TRUE(c.StartPoints());
  for (const TPointIn &p : aPoints)
    ASSERT_TRUE(c.AddPoint(p.Clr, -1, true, p.X, p.Y, p.Z));
  c.CreateCubes();
  c.CalculateUpLayerNumber();
  c.WriteCatalog();
  c.CatalogArray().Free();
  ASSERT_EQ(c.ErrorCode(), 0);
}

class ProjectionCommands : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
    BoxWatch = std::make_unique<cvxtest::TUnexpectedBoxWatch>();
    Form = std::make_unique<TQsMainForm>();
    Form->SetStartDelay(20);
    Form->FormCreate({});
    Form->resize(1280, 800);
    Form->show();
    ASSERT_TRUE(WaitFor([&] { return QsPointsFrame && Form->isEnabled(); }));
  }
  void TearDown() override {
    Form.reset();
    BoxWatch.reset();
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
  // Waits for the user. The main window stays disabled from a change to the
  // points page until the page has prepared its views; a command started
  // before that would have the preparation run inside its dialogs.
  bool Idle() const {
    TQsViewer *v = QsInterface ? QsInterface->ViewerKeeper()->ActiveViewer() : nullptr;
    return Form && Form->isEnabled() && !Form->ActionPending() && QsPointsFrame && ProcForm == nullptr &&
           !QsPointsFrame->ActionPending() && !(v && v->Drawing());
  }
  bool WaitIdle() const {
    return WaitFor([this] { return Idle(); });
  }
  QAction *A(const char *aName) const { return Form->Action(QString::fromLatin1(aName)); }
  // Opens catalogs through "Add" on the data page and shows the points page.
  void OpenScans(const std::vector<fs::path> &aFiles) {
    QStringList names;
    for (const fs::path &f : aFiles)
      names << QString::fromStdString(f.string());
    SetFileDialogHook([names](const RFileDialogRequest &) { return names; });
    A("acnOpenScan")->trigger();
    Form->SelectModule(mpPoints);
    const int count = int(aFiles.size());
    ASSERT_TRUE(WaitFor([&] {
      return QsInterface->PointsCatalogs()->Count() == count && Idle();
    }));
  }
  // A tunnel of 2.5 m radius along X, scanned from its axis, opened.
  void OpenSectionsTunnel(pointstest::TTunnel &aTunnel) {
    aTunnel.Radius = 2.5;
    aTunnel.X0 = 0.37;
    aTunnel.Y = 0.3;
    aTunnel.Z = -0.4;
    const fs::path file = FData / "tunnel.qpf";
    ASSERT_NO_FATAL_FAILURE(WriteCatalog(file, pointstest::ScanTunnel(aTunnel, 1.5, 0.005, 0.0015, 13)));
    ASSERT_NO_FATAL_FAILURE(OpenScans({file}));
  }
  // "Create Sections" over the whole scan, every 0.5 m.
  static void AnswerCreateSections() {
    cvxtest::WhenOpen<TCreateSectionsForm>([](TCreateSectionsForm *f) {
      EXPECT_EQ(f->RegionCombo()->currentText(), "Scan");
      f->StepCombo()->setEditText("0,5");
      f->RoundingEdit()->setText("0.02");
      cvxtest::ClickThroughWindow(f->OkButton());
    });
  }
  fs::path TunnelCatalog(const std::string &aName, double aStep) {
    const fs::path file = FData / (aName + ".qpf");
    WriteCatalog(file, pointstest::ScanTunnel(LocalTunnel(), 1.5, aStep, 0.0015, 11));
    return file;
  }
  cvxtest::TempDir FData;
  std::unique_ptr<cvxtest::TUnexpectedBoxWatch> BoxWatch;
  std::unique_ptr<TQsMainForm> Form;
};

} // namespace

// "Create Orthophotomap" from the plan view: the dialog offers the whole
// scan at about 25 million cells; the ortho shows on the ortho page. With
// "Open in new window" the file goes to a second program instead.
TEST_F(ProjectionCommands, CreateOrthoFromThePlanView) {
  ASSERT_NO_FATAL_FAILURE(OpenScans({TunnelCatalog("tunnel", 0.006)}));
  QsPointsFrame->tbctrlView->setCurrentIndex(1); // the plan, "XY"
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(QsInterface->ViewerKeeper()->ActiveNumber(), 1);
  ASSERT_TRUE(A("acnCreateOrtho")->isEnabled());
  const double viewScale = QsInterface->ViewerKeeper()->ActiveViewer()->ViewerParams()->Scale();

  const RBox3DDbl range = QsInterface->PointsCatalogs()->Range();
  const RBox3DDbl box = QsInterface->Objects()->LimitBox()->Range();
  const bool boxShown = QsInterface->Objects()->LimitBox()->Visible();
  int64_t estimate = 0;
  cvxtest::WhenOpen<TProjectionForm>([&](TProjectionForm *f) {
    EXPECT_EQ(f->cmbxRange->currentText(), "Scan");
    EXPECT_EQ(f->edtMinXVal->text().replace(',', '.').toDouble(), range.X1);
    // About 25 million cells over the plan of the scan.
    EXPECT_EQ(f->cmbxScale->currentText().toInt(),
              AutoCellSizeMm(range.X2 - range.X1, range.Y2 - range.Y1));
    // Cells of 2 cm: the rays lie about 1.7 cm apart on the roof.
    f->cmbxScale->setEditText("20");
    estimate = f->EstimateWidth() * f->EstimateHeight();
    cvxtest::SaveScreenshot(f, "main_projection_form.png");
    cvxtest::ClickThroughWindow(f->btnCreate);
  });
  A("acnCreateOrtho")->trigger();
  TQsOrthoCatalog &orthos = QsOInterface->OrthoCatalog();
  ASSERT_TRUE(WaitFor([&] { return orthos.Count() == 1 && Idle(); }));
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  // The limit box the command borrowed is the user's again, never set as it was.
  const RBox3DDbl after = QsInterface->Objects()->LimitBox()->Range();
  EXPECT_EQ(std::tie(after.X1, after.X2, after.Y1, after.Y2, after.Z1, after.Z2),
            std::tie(box.X1, box.X2, box.Y1, box.Y2, box.Z1, box.Z2));
  EXPECT_EQ(QsInterface->Objects()->LimitBox()->Visible(), boxShown);
  TQsOrtho &o = *orthos.Ortho(0);
  EXPECT_EQ(int64_t(o.Width()) * o.Height(), estimate);
  EXPECT_EQ(o.Scale(), Round32(0.02 * QsInterface->PointsCatalogs()->Catalog(0)->FileAccuracy()));
  int64_t filled = 0;
  for (uint32_t r = 0; r < o.Height(); ++r) {
    const uint32_t *c = reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(int32_t(r)));
    for (uint32_t k = 0; k < o.Width(); ++k)
      filled += c[k] != 0;
  }
  // The plan of a tunnel roof: most of the footprint is covered.
  EXPECT_GT(filled, int64_t(o.Width()) * o.Height() / 2);
  cvxtest::SaveScreenshot(Form.get(), "main_ortho_from_plan.png");
  // The view's zoom is given back.
  EXPECT_EQ(QsInterface->ViewerKeeper()->ActiveViewer()->ViewerParams()->Scale(), viewScale);

  // In a new window: the file is written where no program's clean-up
  // reaches it and handed to the second program as one argument.
  Form->SelectModule(mpPoints);
  ASSERT_TRUE(WaitIdle());
  fs::path started;
  // The ortho page's opener of command-line files belongs to the page; here
  // the second program is only recorded.
  QsPointsFrame->Hooks().CanOpenOrthoInNewWindow = [] { return true; };
  QsPointsFrame->Hooks().OpenOrthoInNewWindow = [&](const fs::path &aFile) {
    started = aFile;
    return true;
  };
  cvxtest::WhenOpen<TProjectionForm>([](TProjectionForm *f) {
    f->cmbxScale->setEditText("10");
    EXPECT_TRUE(f->chkbxOpenInNewWindow->isEnabled());
    f->chkbxOpenInNewWindow->setChecked(true);
    cvxtest::ClickThroughWindow(f->btnCreate);
  });
  A("acnCreateOrtho")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !started.empty() && Idle(); }));
  EXPECT_EQ(orthos.Count(), 1) << "no ortho stays in this program";
  const fs::path instance = QsInterface->Settings()->TempDir();
  EXPECT_EQ(started.parent_path().filename(), "Orthos");
  EXPECT_NE(fs::weakly_canonical(started.parent_path()), fs::weakly_canonical(instance));
  ASSERT_TRUE(fs::exists(started));
  TQsOrtho back;
  back.SetTempDir(FData.Path());
  TQsOrthoHandler reader;
  reader.SetOrtho(&back);
  reader.SetTempPath(FData.Path());
  reader.SetFileNames({started});
  reader.ReadOrtho();
  ASSERT_EQ(reader.ErrorCode(), 0);
  EXPECT_EQ(back.Scale(), Round32(0.01 * QsInterface->PointsCatalogs()->Catalog(0)->FileAccuracy()));
  EXPECT_GT(back.Width(), 100u);
}

// Cancel pressed while "Create Orthophotomap" maps the points: no ortho
// and no tab stays on the ortho page, and Close there has nothing to close.
TEST_F(ProjectionCommands, CancelledOrthoLeavesNoTab) {
  ASSERT_NO_FATAL_FAILURE(OpenScans({TunnelCatalog("tunnel", 0.006)}));
  QsPointsFrame->tbctrlView->setCurrentIndex(1); // the plan, "XY"
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(A("acnCreateOrtho")->isEnabled());
  bool cancelled = false;
  const TProcChangeEvent shown = QsInterface->OnProcChange();
  QsInterface->SetOnProcChange([&](int32_t aPos) {
    if (shown)
      shown(aPos);
    QPushButton *cancel = ProcForm ? ProcForm->GetButton(TProcButton::pbtnCancel) : nullptr;
    if (!cancelled && cancel && cancel->isEnabled()) {
      cancelled = true;
      cvxtest::ClickThroughWindow(cancel);
    }
  });
  cvxtest::WhenOpen<TProjectionForm>([](TProjectionForm *f) {
    f->cmbxScale->setEditText("10");
    cvxtest::ClickThroughWindow(f->btnCreate);
  });
  cvxtest::TProgressOkWatch ok;
  A("acnCreateOrtho")->trigger();
  ASSERT_TRUE(WaitFor([&] { return cancelled && Idle(); }));
  QsInterface->SetOnProcChange(shown);
  EXPECT_EQ(QsOInterface->OrthoCatalog().Count(), 0);
  EXPECT_EQ(QsOrthoFrame->tbctrlOrthos()->count(), 0);

  Form->SelectModule(mpOrtho);
  ASSERT_TRUE(WaitIdle());
  cvxtest::SaveScreenshot(Form.get(), "main_ortho_cancelled.png");
  QStringList boxes;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto *b = cvxtest::OpenWindow<TCustomDlgForm>()) {
      boxes << cvxtest::BoxText(b);
      b->reject();
    }
  });
  watch.start(5);
  A("acnCloseOrtho")->trigger();
  watch.stop();
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
  EXPECT_EQ(QsOrthoFrame->tbctrlOrthos()->count(), 0);
}

// A new orthophoto that was never saved is unsaved work (it took minutes to
// make): Exit asks about it with Yes, No and Cancel as about a changed one,
// its tab is marked, and closing the tab asks too. Cancel keeps the program
// and the ortho, No drops it, Yes saves it under the name chosen.
TEST_F(ProjectionCommands, ANewOrthoIsOfferedForSavingOnExitAndClose) {
  const fs::path scan = TunnelCatalog("tunnel", 0.02);
  auto newOrtho = [&] {
    ASSERT_NO_FATAL_FAILURE(OpenScans({scan}));
    QsPointsFrame->tbctrlView->setCurrentIndex(1); // the plan, "XY"
    ASSERT_TRUE(WaitIdle());
    cvxtest::WhenOpen<TProjectionForm>([](TProjectionForm *f) {
      f->cmbxScale->setEditText("50");
      cvxtest::ClickThroughWindow(f->btnCreate);
    });
    A("acnCreateOrtho")->trigger();
    ASSERT_TRUE(WaitFor([this] { return QsOInterface->OrthoCatalog().Count() == 1 && Idle(); }));
    ASSERT_TRUE(QsOInterface->OrthoCatalog().Ortho(0)->Modified());
    EXPECT_EQ(QsOrthoFrame->tbctrlOrthos()->tabText(0), "Noname *");
  };
  const fs::path saved = FData / "Tunnel plan.qpo";
  struct Case {
    const char *Name;
    int Button;
    bool Saved, Closed;
  } cases[] = {{"Cancel", 2, false, false}, {"No", 1, false, true}, {"Yes", 0, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    if (!Form)
      ASSERT_NO_FATAL_FAILURE(SetUp());
    ASSERT_NO_FATAL_FAILURE(newOrtho());
    if (c.Saved) {
      const QString target = QString::fromStdString(saved.string());
      cvxtest::WhenOpen<QFileDialog>([target](QFileDialog *d) {
        d->selectFile(target);
        cvxtest::AnswerProgress();
        QMetaObject::invokeMethod(d, "accept");
      });
    }
    QStringList texts;
    cvxtest::AnswerBoxes({0, c.Button}, &texts);
    A("acnExit")->trigger();
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 2 && ProcForm == nullptr && (!c.Closed || !QsKernel); }))
        << texts.join("|").toStdString();
    EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[1], "Orthophotomap \"Noname\" has unsaved changes.\nSave them?");
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    EXPECT_EQ(fs::exists(saved), c.Saved);
    if (!c.Closed) {
      EXPECT_EQ(QsOInterface->OrthoCatalog().Count(), 1);
      EXPECT_TRUE(Form->isEnabled());
    }
    Form.reset();
  }
  TQsOrtho back;
  back.SetTempDir(FData.Path());
  TQsOrthoHandler reader;
  reader.SetOrtho(&back);
  reader.SetTempPath(FData.Path());
  reader.SetFileNames({saved});
  reader.ReadOrtho();
  EXPECT_EQ(reader.ErrorCode(), 0);
  EXPECT_GT(back.Width(), 10);

  // Closing the new ortho's tab: Cancel keeps it, No closes it.
  ASSERT_NO_FATAL_FAILURE(SetUp());
  ASSERT_NO_FATAL_FAILURE(newOrtho());
  for (const int button : {2, 1}) {
    QStringList texts;
    cvxtest::AnswerBoxes({button}, &texts);
    A("acnCloseOrtho")->trigger();
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 1 && Idle(); }));
    EXPECT_EQ(texts[0], "Orthophotomap \"Noname\" has unsaved changes.\nSave them?");
    EXPECT_EQ(QsOInterface->OrthoCatalog().Count(), button == 2 ? 1 : 0);
  }
}

// Unrolling the tunnel wall: the marks on it give one circle, the unrolled
// image is as wide as the arc they span; three marks are refused, and a
// failed unroll shows its error and no image.
TEST_F(ProjectionCommands, UnrollsTheTunnelWallByItsMarks) {
  ASSERT_NO_FATAL_FAILURE(OpenScans({TunnelCatalog("tunnel", 0.008)}));
  ASSERT_TRUE(A("acnUnRoll")->isEnabled());
  const pointstest::TTunnel t = LocalTunnel();
  const double from = -0.25, to = kPi + 0.25;
  TQsMarkCatalog &marks = *QsInterface->ViewMarkCatalog();
  const std::vector<RPoint3DDbl> positions = pointstest::TunnelMarks(t, 10, from, to, 0.001, 5);
  for (size_t i = 0; i < 3; ++i)
    marks.AddMark(RQsMark3D{positions[i].X, positions[i].Y, positions[i].Z, int32_t(i + 1), 1, true});

  QString text;
  cvxtest::AnswerBox(&text);
  A("acnUnRoll")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !text.isEmpty() && Idle(); }));
  EXPECT_TRUE(text.contains("Not enough marks (minimum 4)!"));

  for (size_t i = 3; i < positions.size(); ++i)
    marks.AddMark(RQsMark3D{positions[i].X, positions[i].Y, positions[i].Z, int32_t(i + 1), 1, true});
  double rollLength = 0;
  cvxtest::WhenOpen<TSelectProjectionForm>([&](TSelectProjectionForm *f) {
    cvxtest::WhenOpen<TProjectionRollForm>([&](TProjectionRollForm *r) {
      EXPECT_EQ(r->cmbxAxises->currentText(), "X");
      EXPECT_EQ(r->edtCyrcleCount->text(), "1");
      r->cmbxScale->setEditText("10");
      rollLength = QsInterface->Tools()->OrthoRollCreator().RollLength();
      // The coarse pre-pass the dialog offers is the one the unroll runs.
      cvxtest::ClickThroughWindow(r->chkbxUseActualSize, QPoint(8, r->chkbxUseActualSize->height() / 2));
      EXPECT_TRUE(r->chkbxUseActualSize->isChecked());
      r->cmbxActualScale->setEditText("50");
      cvxtest::SaveScreenshot(r, "main_projection_roll_form.png");
      cvxtest::ClickThroughWindow(r->btnCreate);
    });
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  A("acnUnRoll")->trigger();
  TQsOrthoCatalog &orthos = QsOInterface->OrthoCatalog();
  ASSERT_TRUE(WaitFor([&] { return orthos.Count() == 1 && Idle(); }));
  const TQsOrthoRollCreatorExt &c = QsInterface->Tools()->OrthoRollCreator();
  EXPECT_TRUE(c.UseActualScale());
  EXPECT_DOUBLE_EQ(c.ActualScale(), 0.05);
  ASSERT_EQ(c.CyrcleCount(), 1);
  EXPECT_NEAR(c.Cyrcle(0).Radius, t.Radius, 0.002);
  EXPECT_NEAR(c.Cyrcle(0).Center.X, t.Y, 0.002);
  EXPECT_NEAR(c.Cyrcle(0).Center.Y, t.Z, 0.002);
  EXPECT_NEAR(rollLength, t.Radius * (to - from), 0.01);
  const TQsOrtho &o = *orthos.Ortho(0);
  EXPECT_EQ(o.Width(), uint32_t(Round32(rollLength / 0.01) + 1));
  EXPECT_NEAR(o.Width() * 0.01, t.Radius * (to - from), 0.02);
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  cvxtest::SaveScreenshot(Form.get(), "main_unrolled_tunnel.png");

  // A hidden scan gives nothing to unroll: the error is shown, no image added.
  Form->SelectModule(mpPoints);
  ASSERT_TRUE(WaitIdle());
  QsInterface->PointsCatalogs()->Catalog(0)->SetVisible(false);
  // The page answers the hidden scan with its own redraw; the command
  // follows once that is done.
  QsPointsFrame->UpdateViewForce();
  ASSERT_TRUE(WaitIdle());
  text.clear();
  cvxtest::WhenOpen<TSelectProjectionForm>([&](TSelectProjectionForm *f) {
    cvxtest::WhenOpen<TProjectionRollForm>([&](TProjectionRollForm *r) {
      r->cmbxScale->setEditText("10");
      cvxtest::AnswerBox(&text);
      cvxtest::ClickThroughWindow(r->btnCreate);
    });
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  A("acnUnRoll")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !text.isEmpty() && Idle(); }));
  EXPECT_TRUE(text.contains("Creating orthophotomap error!")) << text.toStdString();
  EXPECT_EQ(orthos.Count(), 1);
}

// "Register Scan..." of the marks panel: the transform T from the dialog is
// applied after the scan's own transform R; undo gives R back; a cleared
// result changes nothing and records nothing.
TEST_F(ProjectionCommands, RegistrationComposesWithTheScansTransformAndUndoes) {
  ASSERT_NO_FATAL_FAILURE(OpenScans({TunnelCatalog("a", 0.03), TunnelCatalog("b", 0.03)}));
  TScanPointsCatalog &a = *QsInterface->PointsCatalogs()->Catalog(0);
  TTransformMatrix r;
  for (int k = 0; k < 16; ++k)
    r[k] = k % 5 == 0 ? 1.0 : 0.0;
  // R: a quarter turn about the vertical and a shift.
  r[0] = 0, r[1] = -1, r[4] = 1, r[5] = 0;
  r[3] = 100, r[7] = 200, r[11] = 3;
  a.SetTransformMatrix(r);
  TQsMarksPanel *panel = QsPointsFrame->MarksPanel();
  ASSERT_TRUE(panel->spdbtnRegister->isEnabled());

  TTransformMatrix t;
  cvxtest::WhenOpen<TRegistrationForm>([&](TRegistrationForm *f) {
    f->cmbxRegisterScan->setCurrentIndex(1); // scan "a"
    f->edtA->setText("30");
    f->edtDX->setText("5");
    f->edtDZ->setText("-1,5");
    cvxtest::ClickThroughWindow(f->btnSetAngles);
    for (int k = 0; k < 16; ++k)
      t[k] = f->Edit[k]->text().replace(',', '.').toDouble();
    cvxtest::SaveScreenshot(f, "main_registration_form.png");
    cvxtest::ClickThroughWindow(f->btnRegister);
  });
  const int32_t actions = QsInterface->History()->ActionCount();
  cvxtest::PressOnPage(QsPointsFrame, panel->spdbtnRegister);
  ASSERT_TRUE(WaitFor([&] { return a.MatrixChanged() && Idle(); }));
  ASSERT_EQ(t[15], 1.0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k)
        s += t[i * 4 + k] * r[k * 4 + j];
      // T as shown, to 9 decimals.
      EXPECT_NEAR(a.TransformMatrix()[i * 4 + j], s, 1e-6) << i << "," << j;
    }
  TScanPointsCatalog &b = *QsInterface->PointsCatalogs()->Catalog(1);
  EXPECT_EQ(b.TransformMatrix()[15], 0.0) << "only the work scan moves";
  ASSERT_EQ(QsInterface->History()->ActionCount(), actions + 1);

  // Undo from the "History" panel.
  QsPointsFrame->lstbxHistory->setCurrentRow(QsPointsFrame->lstbxHistory->count() - 1);
  cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->btnApplyAction);
  ASSERT_TRUE(WaitIdle());
  for (int k = 0; k < 16; ++k)
    EXPECT_DOUBLE_EQ(a.TransformMatrix()[k], r[k]) << k;

  // Given angles all 0 clear the result: "Register" then changes nothing.
  const int32_t before = QsInterface->History()->ActionCount();
  cvxtest::WhenOpen<TRegistrationForm>([&](TRegistrationForm *f) {
    f->cmbxRegisterScan->setCurrentIndex(0); // all scans
    cvxtest::ClickThroughWindow(f->btnSetAngles);
    EXPECT_EQ(f->Edit[15]->text().replace(',', '.').toDouble(), 0.0);
    cvxtest::ClickThroughWindow(f->btnRegister);
  });
  cvxtest::PressOnPage(QsPointsFrame, panel->spdbtnRegister);
  ASSERT_TRUE(WaitIdle());
  for (int k = 0; k < 16; ++k)
    EXPECT_DOUBLE_EQ(a.TransformMatrix()[k], r[k]) << k;
  EXPECT_EQ(b.TransformMatrix()[15], 0.0);
  EXPECT_EQ(QsInterface->History()->ActionCount(), before);

  // "Reset Registration" with all scans viewed asks once and gives every
  // scan its stored transform (none here); it is recorded for undo.
  QString question;
  cvxtest::AnswerBox(&question, 0); // Yes
  cvxtest::PressOnPage(QsPointsFrame, panel->spdbtnUnRegister);
  ASSERT_TRUE(WaitFor([&] { return !question.isEmpty() && Idle(); }));
  EXPECT_TRUE(question.contains("Delete register info from all scans?")) << question.toStdString();
  EXPECT_EQ(a.TransformMatrix()[15], 0.0);
  EXPECT_EQ(QsInterface->History()->ActionCount(), before + 1);
}

// Orthos handed to a second program stay where the start-up clean-up of
// any program does not reach them, while ended runs' folders go.
TEST(NewWindowOrthos, SurviveTheStartUpCleanUp) {
  cvxtest::TempDir app;
  fs::create_directories(app / "Orthos");
  cvxtest::WriteFileBytes(app / "Orthos" / "46000_5_1.qpo", "ortho");
  fs::create_directories(app / "Qs_46000_25");
  cvxtest::WriteFileBytes(app / "Qs_46000_25" / QsInstanceLogName, "");
  CleanTempDirApplication(app.Path());
  EXPECT_TRUE(fs::exists(app / "Orthos" / "46000_5_1.qpo"));
  EXPECT_FALSE(fs::exists(app / "Qs_46000_25"));
}

// "Create Sections", "Correction of Sections", "Volume Calculation" and
// "Delete sections" from the ribbon on a tunnel in its scanner's frame, the
// axis below the scanner and the wall on both sides of X = 0 and Y = 0: the
// cross sections follow the roof's circle, the volumes shown are the roof's
// above the axis, Cancel of the correction gives the sections back.
TEST_F(ProjectionCommands, SectionsAndTheirVolumeFromTheRibbon) {
  pointstest::TTunnel t;
  ASSERT_NO_FATAL_FAILURE(OpenSectionsTunnel(t));
  TQsObjectKeeper &objects = *QsInterface->Objects();
  T3DObjectsKeeper &lon = *objects.SectionsLongitudinal(), &dia = *objects.SectionsDiametrical();

  AnswerCreateSections();
  A("acnCreateSections")->trigger();
  ASSERT_TRUE(WaitFor([&] { return dia.CountObjects() > 0 && Idle(); }));
  cvxtest::SaveScreenshot(Form.get(), "main_sections_tunnel.png");
  // The wall spans X from -1.13 to 1.87: cross sections at -1 .. 1.5.
  std::vector<double> xs;
  double worst = 0;
  for (int32_t i = 0; i < dia.CountObjects(); ++i) {
    const T3DLine *l = dia.GetObject(i)->GetSection(0);
    if (l->CountVertexes() == 0)
      continue;
    xs.push_back(l->GetVertex(0).X);
    for (int32_t k = 0; k < l->CountVertexes(); ++k) {
      const RPoint3DDbl p = l->GetVertex(k);
      worst = std::max(worst, std::fabs(std::hypot(p.Y - t.Y, p.Z - t.Z) - t.Radius));
    }
  }
  ASSERT_EQ(xs.size(), 6u);
  EXPECT_NEAR(xs.front(), -1.0, 1e-9);
  EXPECT_NEAR(xs.back(), 1.5, 1e-9);
  EXPECT_LT(worst, 0.015);

  // Above the axis: the half cylinder over the 3 m the wall covers, which
  // both families stand for (beyond the outer sections as well).
  const double half = kPi * t.Radius * t.Radius / 2;
  const double longVolume = 3.0 * half, crossVolume = 3.0 * half;
  QStringList shown;
  cvxtest::WhenOpen<TCalculateVolumeForm>([&](TCalculateVolumeForm *f) {
    f->LevelEdit()->setText("-0,4");
    cvxtest::ClickThroughWindow(f->CalculateButton());
    shown << f->LongEdit()->text() << f->CrossEdit()->text() << f->TotalEdit()->text();
    cvxtest::SaveScreenshot(f, "main_sections_volume.png");
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnCalculateVolume")->trigger();
  ASSERT_TRUE(WaitFor([&] { return shown.size() == 3 && Idle(); }));
  auto number = [](QString s) { return s.remove(',').toDouble(); };
  EXPECT_NEAR(number(shown[0]), longVolume, 0.01 * longVolume) << shown[0].toStdString();
  EXPECT_NEAR(number(shown[1]), crossVolume, 0.01 * crossVolume) << shown[1].toStdString();
  EXPECT_NEAR(number(shown[2]), (number(shown[0]) + number(shown[1])) / 2, 0.001);

  // A cable hanging under the roof in one cross section: the correction
  // takes it out; Cancel gives the sections back as they were.
  T3DLine &cut = *dia.GetObject(dia.CountObjects() / 2)->GetSection(0);
  const int32_t mid = cut.CountVertexes() / 2;
  RPoint3DDbl cable = cut.GetVertex(mid);
  cable.Z -= 0.3;
  cut.SetVertex(mid, cable);
  auto vertexes = [&] {
    int32_t n = 0;
    for (T3DObjectsKeeper *k : {&lon, &dia})
      for (int32_t i = 0; i < k->CountObjects(); ++i)
        n += k->GetObject(i)->GetSection(0)->CountVertexes();
    return n;
  };
  const int32_t before = vertexes();
  int32_t during = -1;
  cvxtest::WhenOpen<TCorrectSectionsForm>([&](TCorrectSectionsForm *f) {
    f->ShotCountBar()->setValue(2);
    during = vertexes();
    cvxtest::ClickThroughWindow(f->CancelButton());
  });
  A("acnCorrectSections")->trigger();
  ASSERT_TRUE(WaitFor([&] { return during >= 0 && Idle(); }));
  EXPECT_EQ(during, before - 1);
  EXPECT_EQ(vertexes(), before);
  // (Cancel rebuilds the lists: the line is looked up again.)
  EXPECT_EQ(dia.GetObject(dia.CountObjects() / 2)->GetSection(0)->GetVertex(mid).Z, cable.Z);

  cvxtest::AnswerBox(nullptr, 0); // Yes
  A("acnDeleteSections")->trigger();
  ASSERT_TRUE(WaitFor([&] { return lon.CountObjects() + dia.CountObjects() == 0 && Idle(); }));
}

// The close box pressed while sections are being made: the program stays
// and says which command holds it; the sections come out whole. With
// nothing running, the close box then asks and ends the program.
TEST_F(ProjectionCommands, TheCloseBoxWaitsForTheSectionsBeingMade) {
  pointstest::TTunnel t;
  ASSERT_NO_FATAL_FAILURE(OpenSectionsTunnel(t));
  T3DObjectsKeeper &dia = *QsInterface->Objects()->SectionsDiametrical();
  TQsSectionsCreator &creator = QsInterface->Tools()->SectionsCreator();
  const TProcChangeEvent shown = creator.OnProcChange();
  QString running;
  bool kept = false;
  creator.SetOnProcChange([&](int32_t aPos) {
    if (shown)
      shown(aPos);
    if (!running.isEmpty())
      return;
    running = cvxtest::PressCloseBoxAnsweredOk(Form.get());
    kept = QsKernel && Form->isVisible() && ProcForm;
  });
  // Its dialog holds the end of the session as well.
  QString held;
  cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
    EXPECT_FALSE(cvxtest::SessionMayEnd(*Form));
    held = Form->CloseRefusal();
    f->StepCombo()->setEditText("0,5");
    f->RoundingEdit()->setText("0.02");
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnCreateSections")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !running.isEmpty() && Idle(); }));
  creator.SetOnProcChange(shown);
  EXPECT_EQ(running, "\"Create Sections\" is running.\nPress Cancel in its progress window to stop it, or wait until "
                     "it ends; then close the program.");
  EXPECT_TRUE(kept);
  EXPECT_EQ(dia.CountObjects(), 6);
  EXPECT_TRUE(held.endsWith(" is open: close it, then close the program.")) << held.toStdString();

  QString question;
  cvxtest::AnswerBox(&question, 0); // Yes
  cvxtest::CloseThroughWindowSystem(Form.get());
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_EQ(question, "Exit program?");
}
