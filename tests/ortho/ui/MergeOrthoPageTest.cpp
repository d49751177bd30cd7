// Colouring an ortho from image projects through the ortho page: the merge
// dialog's checks, a run on the active ortho, and a preview on a reduced
// copy with highlighting and an image export, while the active ortho stays
// as it was.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "../../foundation/ui/WindowClick.h"
#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "../ColourScene.h"
#include "foundation/QsOSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsOrthoColorCreator.h"
#include "ortho/ui/CCSettingsOrthoFrm.h"
#include "ortho/ui/MergeOrthoFrm.h"
#include "ortho/ui/PreviewFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace colourscene;

namespace {

struct TMergePage {
  cvxtest::TempDir Dir, Config;
  TQsOSettings Settings;
  std::unique_ptr<TQsOrthoInterface> Facade;
  std::unique_ptr<QWidget> Window;
  TQsOrthoFrame *Frame = nullptr;
  OrthoView View;
  std::vector<Camera> Cams;
  std::vector<int32_t> Errors;

  // aFrameErrors: the frame shows the run's errors as the program does,
  // instead of the test collecting their codes.
  explicit TMergePage(bool aFrameErrors = false) {
    cvxtest::UiApp();
    // The colour-smoothing values are written at once: into a folder of ours.
    ::setenv("CVX_CONFIG_DIR", Config.Path().c_str(), 1);
    fs::create_directories(Dir / "tmp");
    fs::create_directories(Dir / "prj");
    Settings.SetTempDir(Dir / "tmp");
    Settings.SetRegKey("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\ORTHO");
    Facade = std::make_unique<TQsOrthoInterface>(&Settings);
    Window = std::make_unique<QWidget>();
    Window->resize(900, 700);
    Frame = new TQsOrthoFrame(Window.get());
    Frame->resize(900, 700);
    Frame->SetMainForm(Window.get());
    Frame->InitFrame(Facade.get());
    Window->show();
    // The scene's ortho arrives as the points page hands one over.
    TQsOrtho *o = nullptr;
    Facade->SetOrthoMethod(o);
    MakeOrtho(*o, View);
    Facade->OrthoCatalog().ApplyLastOrtho();
    Frame->ShowOrtho();
    QApplication::processEvents();
    // Two photographs made into image projects as a user adds them.
    TQsPrjImageManager &m = Facade->ImageManager();
    m.SetPrjPath((Dir / "prj").string());
    const V3 o0{X0, Y0, Z0};
    for (const auto &[at, target] : {std::pair<V3, V3>{{1.5, -1.07, 8.57}, {1.5, 6, 1.5}},
                                     std::pair<V3, V3>{{6.5, -1.07, 8.57}, {6.5, 6, 1.5}}}) {
      const Camera c(o0 + at, o0 + target, 800, 960, 840);
      Cams.push_back(c);
      const fs::path jpg = Dir / ("photo" + std::to_string(Cams.size()) + ".jpg");
      phototest::WriteJpeg(jpg, c.W, c.H, phototest::Render(c, [](V3 a, V3 u) { return Shade(a, u); }));
      TKvCamera cam;
      cam.SetCameraName("Synthetic");
      cam.SetFocus(c.Focus);
      m.AddPrjImage(TImageWriteFormat::iwfJPG, "Photo " + std::to_string(Cams.size()), jpg.string(), cam, 0,
                    TCoordinateSystemOrientation::csoRight);
      TKvProject &p = m.PrjImage(m.ImgCount() - 1).Project();
      p.OpenProjectInfoOnly();
      p.OrientationElements().SetElements(c.Centre.x, c.Centre.y, c.Centre.z, c.AlphaDeg, c.OmegaDeg, 0, c.Focus,
                                          0, 0);
    }
    if (!aFrameErrors)
      Facade->SetOnError([this](int32_t c) { Errors.push_back(c); });
  }
  ~TMergePage() {
    ::unsetenv("CVX_CONFIG_DIR");
    Frame->ReleaseInterface();
    Window.reset();
  }
  TQsOrtho &Active() { return *Facade->OrthoCatalog().ActiveOrtho(); }
  uint32_t Cell(const TQsOrtho &o, int32_t c, int32_t r) const {
    return reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(r))[c];
  }
  std::vector<uint32_t> Cells(const TQsOrtho &o) const {
    std::vector<uint32_t> v;
    for (int32_t r = 0; r < int32_t(o.Height()); ++r)
      for (int32_t c = 0; c < int32_t(o.Width()); ++c)
        v.push_back(Cell(o, c, r));
    return v;
  }
};

TEST(MergeOrthoPage, ColoursTheActiveOrthoFromTheTickedPhotographs) {
  TMergePage pg;
  ASSERT_EQ(pg.Facade->ImageManager().ImgCount(), 2);
  bool checked = false;
  cvxtest::WhenOpen<TMergeOrthoForm>([&](TMergeOrthoForm *f) {
    checked = true;
    EXPECT_EQ(f->windowTitle(), "Create Coloured Orthophotomap");
    EXPECT_EQ(f->chklstbxImages->count(), 2);
    EXPECT_EQ(f->edtPreviewFactor->text(), "10");
    EXPECT_FALSE(f->edtBorder->isEnabled());
    // "Run" without a ticked photograph keeps the dialog open.
    cvxtest::ClickThroughWindow(f->btnRun);
    EXPECT_TRUE(f->isVisible());
    // Transformed image and transform region exclude each other.
    f->chkbxUseTransformRegion->setChecked(true);
    f->chkbxUseTransformImage->setChecked(true);
    EXPECT_FALSE(f->chkbxUseTransformRegion->isChecked());
    EXPECT_FALSE(f->chkbxUseTransformRegion->isEnabled());
    f->chkbxUseTransformImage->setChecked(false);
    EXPECT_TRUE(f->chkbxUseTransformRegion->isEnabled());
    EXPECT_FALSE(f->chkbxUseTransformRegion->isChecked());
    // An indent that is no whole number is refused.
    f->chkbxUseBorder->setChecked(true);
    f->edtBorder->setText("2,5");
    cvxtest::ClickThroughWindow(f->btnSelectAll);
    QString text;
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f->btnRun);
    EXPECT_TRUE(text.contains("Invalid value!"));
    EXPECT_TRUE(f->isVisible());
    f->chkbxUseBorder->setChecked(false);
    // "Settings..." follows "Color Smoothing"; its values are kept at once.
    EXPECT_FALSE(f->btnSettings->isEnabled());
    f->chkbxColorCorrection->setChecked(true);
    ASSERT_TRUE(f->btnSettings->isEnabled());
    cvxtest::WhenOpen<TCCSettingsOrthoForm>([](TCCSettingsOrthoForm *cc) {
      cc->edtGridStep->setText("30");
      cvxtest::ClickThroughWindow(cc->btnOk);
    });
    cvxtest::ClickThroughWindow(f->btnSettings);
    EXPECT_EQ(pg.Settings.OrthoMergeSettings()->CCGridStep(), 30);
    EXPECT_EQ(pg.Settings.ErrorCode(), 0);
    TQsOSettings reread;
    reread.SetRegKey(pg.Settings.RegKey());
    reread.ReadSettings();
    EXPECT_EQ(reread.OrthoMergeSettings()->CCGridStep(), 30);
    f->chkbxColorCorrection->setChecked(false);
    f->chklstbxImages->setCurrentRow(0);
    cvxtest::SaveScreenshot(f, "ortho_merge_form.png");
    cvxtest::AnswerProgress();
    cvxtest::ClickThroughWindow(f->btnRun);
  });
  pg.Frame->acnMerge();
  ASSERT_TRUE(checked);
  EXPECT_TRUE(pg.Errors.empty()) << pg.Errors.front();

  // Every cell a photograph sees (by an independent ray cast) took its
  // colour from one of them, within JPEG loss.
  int seen = 0, tagged = 0;
  double err = 0;
  const TQsOrtho &o = pg.Active();
  for (int32_t r = 0; r < pg.View.H; ++r)
    for (int32_t c = 0; c < pg.View.W; ++c) {
      const size_t k = size_t(r) * size_t(pg.View.W) + size_t(c);
      if (pg.View.Object[k] == None || !(Sees(pg.Cams[0], pg.View.Point[k], 20) || Sees(pg.Cams[1], pg.View.Point[k], 20)))
        continue;
      ++seen;
      const uint32_t w = pg.Cell(o, c, r);
      const uint32_t tag = w >> 24;
      if (tag == 1 || tag == 2)
        ++tagged;
      const RGB t = Texture(pg.View.Object[k], pg.View.Point[k]);
      err += (std::abs(int(w & 0xFF) - t.r) + std::abs(int((w >> 8) & 0xFF) - t.g) +
              std::abs(int((w >> 16) & 0xFF) - t.b)) / 3.0;
    }
  ASSERT_GT(seen, 1000);
  // A few cells on the box's silhouette fall to the creator's own
  // line-of-sight tolerance; its tests check those.
  EXPECT_GE(tagged, seen - seen / 1000);
  EXPECT_LT(err / seen, 6.0);
  EXPECT_TRUE(pg.Facade->ImageManager().PrjImage(0).UseImage());
  EXPECT_TRUE(pg.Active().Modified()); // offered for saving
  // Without colour smoothing no seam is feathered, whatever the settings hold.
  EXPECT_EQ(pg.Settings.OrthoMergeSettings()->CCBoundSize(), 50);
  EXPECT_EQ(pg.Facade->ColorCreator().BoundSize(), 0);
  pg.Frame->grab().save(QString::fromStdString((pg.Dir / "page.png").string()));
  cvxtest::SaveScreenshot(pg.Window.get(), "ortho_coloured_page.png");
}

TEST(MergeOrthoPage, PreviewColoursAReducedCopyOnly) {
  TMergePage pg;
  const std::vector<uint32_t> before = pg.Cells(pg.Active());
  const fs::path exported = pg.Dir / "preview.jpg";
  bool previewShown = false;
  cvxtest::WhenOpen<TMergeOrthoForm>([&](TMergeOrthoForm *f) {
    cvxtest::ClickThroughWindow(f->btnSelectAll);
    // A factor of 0 would divide by zero.
    QString text;
    f->edtPreviewFactor->setText("0");
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f->btnPreview);
    EXPECT_TRUE(text.contains("Invalid value!"));
    // 161 x 199 cells by 2 gives fewer than 100 cells across: asked first.
    f->edtPreviewFactor->setText("2");
    QStringList texts;
    cvxtest::AnswerBoxes({0}, &texts);
    cvxtest::WhenOpen<TPreviewForm>([&](TPreviewForm *p) {
      previewShown = true;
      QApplication::processEvents();
      const TQsOrtho *small = p->Viewer().Ortho();
      ASSERT_NE(small, nullptr);
      EXPECT_EQ(p->stsbrInfo[1]->text(),
                QStringLiteral("%1x%2x64bit").arg(small->Width()).arg(small->Height()));
      EXPECT_LT(small->Width(), pg.Active().Width());
      p->HighlightImage();
      EXPECT_TRUE(p->pnlControls->isVisible());
      EXPECT_EQ(p->lstbxImages->count(), 2);
      EXPECT_EQ(p->Viewer().HighlightImage(), 0);
      p->lstbxImages->setCurrentRow(1);
      EXPECT_EQ(p->Viewer().HighlightImage(), 1);
      cvxtest::SaveScreenshot(p, "ortho_preview_form.png");
      p->CloseImageList();
      EXPECT_EQ(p->Viewer().HighlightImage(), -1);
      cvxtest::AnswerProgress();
      p->ExportImage(exported);
      p->mnuExit->trigger();
    });
    cvxtest::ClickThroughWindow(f->btnPreview);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains("Image is too small!"));
  });
  pg.Frame->acnMerge();
  EXPECT_TRUE(previewShown);
  EXPECT_EQ(pg.Cells(pg.Active()), before);
  // The export is a plain picture of the reduced ortho, read by Qt's reader.
  QImage img(QString::fromStdString(exported.string()));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(img.width(), 50);
  EXPECT_LT(img.width(), int(pg.Active().Width()));
}

// Cancel while the ortho is being painted, and runs that fail on a damaged
// project: the active ortho stays as it was, the window never says "Done!"
// and closes by itself, and a failure names the project it came from.
TEST(MergeOrthoPage, CancelAndFailuresLeaveTheOrthoAndNeverSayDone) {
  TMergePage pg(true);
  const std::vector<uint32_t> before = pg.Cells(pg.Active());
  TQsOrthoColorCreator &cc = pg.Facade->ColorCreator();
  auto run = [&](QStringList *aBoxes) {
    cvxtest::WhenOpen<TMergeOrthoForm>([](TMergeOrthoForm *f) {
      cvxtest::ClickThroughWindow(f->btnSelectAll);
      cvxtest::ClickThroughWindow(f->btnRun);
    });
    // What the progress window says while it is open; OK is never waited
    // for, so an enabled OK is a fault (pressed, so the test goes on). The
    // "Operation:" line always names the step.
    auto texts = std::make_shared<QStringList>();
    auto waited = std::make_shared<bool>(false);
    auto unnamed = std::make_shared<int>(0);
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [texts, waited, unnamed] {
      if (!ProcForm)
        return;
      if (const QLabel *op = ProcForm->findChild<QLabel *>(QStringLiteral("lblProcName")); op && op->text().isEmpty())
        ++*unnamed;
      const QString t = cvxtest::BoxText(ProcForm);
      if (texts->isEmpty() || texts->back() != t)
        *texts << t;
      QPushButton *ok = ProcForm->GetButton(TProcButton::pbtnOk);
      if (ok && ok->isEnabled()) {
        *waited = true;
        cvxtest::ClickThroughWindow(ok);
      }
    });
    timer->start(2);
    if (aBoxes)
      cvxtest::AnswerBoxes({0}, aBoxes);
    pg.Frame->acnMerge();
    timer->stop();
    timer->deleteLater();
    EXPECT_FALSE(*waited);
    EXPECT_EQ(*unnamed, 0);
    for (const QString &t : *texts)
      EXPECT_FALSE(t.contains("Done!")) << t.toStdString();
    EXPECT_EQ(ProcForm, nullptr);
    EXPECT_EQ(pg.Cells(pg.Active()), before);
    EXPECT_FALSE(pg.Active().Modified()); // nothing to offer for saving
  };

  // Cancel pressed once painting has begun: unseen cells were already
  // emptied and some painted, in the copy only.
  // The passes over each photograph name it: the last one's name is still
  // shown when the zones are done.
  QString lastPass;
  cc.SetOnStepDone([&](int32_t aStep) {
    if (aStep == kOccProcZones && ProcForm)
      lastPass = ProcForm->findChild<QLabel *>(QStringLiteral("lblProcName"))->text();
    if (aStep == kOccProcFill && ProcForm)
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
  });
  run(nullptr);
  EXPECT_EQ(cc.ErrorCode(), kErrStopped);
  cc.SetOnStepDone(nullptr);
  EXPECT_EQ(lastPass, "Image 2 from 2 process 5 from 5...");

  // A project without its orientation file, then one whose photograph is
  // an empty file: the codes' texts and the project's folder.
  const std::string folder = pg.Facade->ImageManager().PrjImage(1).Project().ProjectPath();
  struct Case {
    const char *File, *Text;
    std::function<void(const fs::path &)> Break;
  } cases[] = {
      {"Calibr/OEI.txt", "The orientation file (Calibr/OEI.txt) is missing or damaged!",
       [](const fs::path &f) { fs::remove(f); }},
      {"Image/Image0.jpg", "The photograph cannot be read: its file is missing, empty or damaged!",
       [](const fs::path &f) { std::ofstream(f, std::ios::trunc); }},
      // As the image-control dialog adds a project: orientation elements
      // all 0 until it is oriented.
      {"Calibr/OEI.txt", "Image project is not oriented!\nProject: Photo 2 (",
       [](const fs::path &f) { phototest::WriteOEI(f, 960, 840, 0, 0, 0, 0, 0, 0, 800, 0, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.File);
    const fs::path file = fs::path(folder) / c.File;
    const fs::path kept = pg.Dir / "kept";
    fs::copy_file(file, kept, fs::copy_options::overwrite_existing);
    c.Break(file);
    QStringList boxes;
    run(&boxes);
    EXPECT_NE(cc.ErrorCode(), 0);
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.front().contains(c.Text)) << boxes.front().toStdString();
    EXPECT_TRUE(boxes.front().contains(QString::fromStdString(folder))) << boxes.front().toStdString();
    fs::copy_file(kept, file, fs::copy_options::overwrite_existing);
  }
}

// The tie points colour smoothing leaves out, their photographs disagreeing
// (here where they see past the box's edges differently), are counted in
// what the finished run tells the user, beside the cells no photograph sees.
TEST(MergeOrthoPage, TheRunTellsTheTiePointsLeftOutOfColourSmoothing) {
  TMergePage pg;
  pg.Settings.OrthoMergeSettings()->SetCCGridStep(3); // a tie point every third cell
  cvxtest::WhenOpen<TMergeOrthoForm>([](TMergeOrthoForm *f) {
    cvxtest::ClickThroughWindow(f->btnSelectAll);
    if (!f->chkbxColorCorrection->isChecked())
      cvxtest::ClickThroughWindow(f->chkbxColorCorrection);
    cvxtest::ClickThroughWindow(f->btnRun);
  });
  auto report = std::make_shared<QString>();
  auto *watch = new QTimer(cvxtest::PendingAnswers());
  QObject::connect(watch, &QTimer::timeout, [watch, report] {
    QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
    if (!(ok && ok->isEnabled()))
      return;
    watch->stop();
    *report = ProcForm->Info()->toPlainText();
    cvxtest::ClickThroughWindow(ok);
  });
  watch->start(5);
  pg.Frame->acnMerge();
  EXPECT_TRUE(pg.Errors.empty());
  const TQsOrthoColorCreator &cc = pg.Facade->ColorCreator();
  ASSERT_GT(cc.TiePointCount(), 100);
  ASSERT_GT(cc.DisagreeingTiePoints(), 0);
  EXPECT_LT(cc.DisagreeingTiePoints(), cc.TiePointCount() / 20);
  EXPECT_TRUE(report->contains(QStringLiteral("Tie points left out of colour smoothing, as their photographs disagree: %1 of %2")
                                   .arg(cc.DisagreeingTiePoints())
                                   .arg(cc.TiePointCount())))
      << report->toStdString();
}

} // namespace
