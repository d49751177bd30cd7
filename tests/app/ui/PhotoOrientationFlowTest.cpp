// The photo workflow from the main window: an ortho file of a scene with
// relief opened on the ortho page, a photograph of the same scene rendered
// from a known camera made into an image project through "Image control",
// control points taken on the ortho and measured on the zoomed photograph by
// mouse (and Enter, Enter), the orientation computed from the page's dialogs,
// and the oriented photograph then colouring the ortho.
#include "app/ui/QsMainFrm.h"

#include "app/QsKernelTypes.h"

#include "../../ortho/ColourScene.h"
#include "../../scans/ui/UiBoxes.h"
#include "../AppTestEnv.h"
#include "foundation/QsOSettings.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsPrjImageManager.h"
#include "ortho/ui/ImageManagerFrm.h"
#include "ortho/ui/MergeOrthoFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "ortho/ui/QsOrthoFramePoints.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvCamera.h"
#include "photo/ui/AccuracyFrm.h"
#include "photo/ui/CalculateEVOFrm.h"
#include "photo/ui/CreatePrjImageFrm.h"
#include "photo/ui/EnterValuesFrm.h"
#include "photo/ui/KvViewer.h"
#include "photo/ui/KvViewerPanel.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoFile.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace colourscene;

namespace {

class PhotoOrientationFlow : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
  }
  void TearDown() override {
    Form.reset();
    AppEnvTest::TearDown();
  }
  static void Settle(int aMs) {
    QEventLoop loop;
    QTimer::singleShot(aMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  static bool WaitFor(const std::function<bool()> &aDone) {
    for (int i = 0; i < 4000 && !aDone(); ++i)
      Settle(5);
    return aDone();
  }
  std::unique_ptr<TQsMainForm> Form;
  cvxtest::TempDir Data;
};

TEST_F(PhotoOrientationFlow, ControlPointsMeasuredByMouseOrientThePhotoThatThenColoursTheOrtho) {
  // ---- the scene: an oblique ortho of floor, wall and box written as a file
  OrthoView view;
  const fs::path orthoFile = Data / "Site.qpo";
  {
    TQsOrtho o;
    MakeOrtho(o, view);
    TQsOrthoHandler h;
    h.SetOrtho(&o);
    h.SetFileName(orthoFile);
    h.SetTempPath(Data.Path());
    h.WriteOrtho();
    ASSERT_EQ(h.ErrorCode(), 0);
  }
  // The photograph: 1200 x 800 from a known, level camera whose principal
  // point is the picture's centre (W-1)/2, (H-1)/2 (pixel centres at whole
  // numbers, as the renderer casts them).
  const int W = 1200, H = 800;
  const double focus = 1000;
  const V3 o0{X0, Y0, Z0};
  const Camera cam(o0 + V3{4, -3, 5}, o0 + V3{4, 6, 1.2}, focus, W, H, 0, 0);
  const double truth[6] = {cam.Centre.x, cam.Centre.y, cam.Centre.z, cam.AlphaDeg, cam.OmegaDeg, 0};
  const fs::path photo = Data / "DSC0001.jpg";
  phototest::WriteJpeg(photo, W, H, phototest::Render(cam, [](V3 a, V3 u) { return Shade(a, u); }));
  const fs::path cameras = Data / "cameras", projects = Data / "projects";
  fs::create_directories(cameras);
  fs::create_directories(projects);
  {
    TKvCamera c;
    c.SetCameraName("Synthetic");
    c.SetImageWidth(W);
    c.SetImageHeight(H);
    c.SetFocus(focus);
    c.SetFileName((cameras / "Synthetic.cmr").string());
    c.WriteCamera();
  }

  // ---- the main window with the ortho opened on its page
  Form = std::make_unique<TQsMainForm>();
  Form->SetStartDelay(1);
  Form->FormCreate();
  Form->resize(1400, 900);
  Form->show();
  ASSERT_NE(QsOInterface, nullptr);
  ASSERT_NE(QsOrthoFrame, nullptr);
  // The ortho page's tab, then "Open Orthophoto" with the file chosen.
  Form->SelectModule(mpOrtho);
  const QString orthoName = QString::fromStdString(orthoFile.string());
  cvxtest::WhenOpen<QFileDialog>([orthoName](QFileDialog *d) {
    d->selectFile(orthoName);
    QMetaObject::invokeMethod(d, "accept");
  });
  Form->Action(QStringLiteral("acnOpenOrtho"))->trigger();
  Settle(30);
  ASSERT_NE(QsOInterface->OrthoCatalog().ActiveOrtho(), nullptr);
  ASSERT_EQ(int(QsOInterface->OrthoCatalog().ActiveOrtho()->Width()), view.W);

  // ---- the image project through "Image control" and its creation dialog
  QsOInterface->Settings()->SetPathCameras(cameras.string() + "/");
  QsOInterface->ImageManager().SetPrjPath(projects.string());
  bool created = false;
  cvxtest::WhenOpen<TImageManagerForm>([&](TImageManagerForm *m) {
    cvxtest::WhenOpen<TCreatePrjImageForm>([&](TCreatePrjImageForm *f) {
      created = true;
      f->edtImage->setText(QString::fromStdString(photo.string()));
      f->edtPrjName->setText(QStringLiteral("Facade"));
      ASSERT_EQ(f->cmbxCamera->count(), 1);
      f->cmbxCamera->setCurrentIndex(0);
      f->cmbxWriteFormat->setCurrentIndex(1); // JPEG
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::AnswerProgress();
    cvxtest::ClickThroughWindow(m->tlbtnAdd);
    m->reject();
  });
  ASSERT_TRUE(Form->Action(QStringLiteral("acnImageManager"))->isEnabled());
  Form->Action(QStringLiteral("acnImageManager"))->trigger();
  ASSERT_TRUE(created);
  TQsPrjImageManager &manager = QsOInterface->ImageManager();
  ASSERT_EQ(manager.ImgCount(), 1);
  TKvProject &prj = manager.PrjImage(0).Project();

  // ---- point measuring mode
  Form->Action(QStringLiteral("acnSelectPoints"))->trigger();
  Settle(30);
  TOrthoPointsPanel &P = QsOrthoFrame->PointsPanel();
  ASSERT_EQ(QsOrthoFrame->FormMode(), TOrthoFormMode::ofmSelectPoints);
  ASSERT_TRUE(P.PhotoViewer->Enabled());
  ASSERT_EQ(prj.Image().Width(), W);
  ASSERT_EQ(prj.Image().Height(), H);
  TBasePoints &points = QsOInterface->BasePoints();
  TKvViewer &pv = *P.PhotoViewer;
  ASSERT_EQ(points.Count(), 0);

  TQsOViewer *ov = QsOrthoFrame->ActiveViewer();
  QWidget *image = QsOrthoFrame->imgImage();
  auto orthoMouse = [&](QEvent::Type t, Qt::MouseButton b, double c, double r) {
    const QPoint p = ov->ScreenPos(c, r) + ov->ImagePos();
    QMouseEvent e(t, p, image->mapToGlobal(p), b, t == QEvent::MouseButtonRelease ? Qt::NoButton : b, Qt::NoModifier);
    QApplication::sendEvent(image, &e);
  };
  // Zoom about the wanted picture position, then click it as near as the
  // screen's pixels allow.
  constexpr double kZoom = 16;
  auto photoClick = [&](double px, double py) {
    pv.SetScale(TViewerImageConst::vicCenter, kZoom);
    pv.SetRectCenter(TViewerImageConst::vicCenter, RPointDbl{px, py});
    pv.PrepareToDraw(TViewerImageConst::vicCenter);
    pv.Draw(TViewerImageConst::vicCenter);
    const double s = pv.GetScale(TViewerImageConst::vicCenter);
    EXPECT_DOUBLE_EQ(s, kZoom);
    const RRectDbl r = pv.ViewerParams().GetRect(TViewerImageConst::vicCenter);
    TKvViewerPanel *panel = P.imgCenter;
    const QPoint at = QPoint(int(std::lround((px - r.Left) * s)), int(std::lround((py - r.Top) * s))) + panel->ImageOrigin();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(t, at, panel->mapToGlobal(at), Qt::LeftButton,
                    t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(panel, &e);
    }
  };

  // Control points: ortho cells on floor, wall and box, spread over the
  // photograph, each where the camera sees it unhidden.
  const int cells[][2] = {{20, 25},  {80, 20},   {140, 30},  {40, 70},   {120, 75}, {80, 112},
                          {25, 150}, {140, 150}, {50, 162},  {110, 160}, {80, 135}, {30, 110},
                          {12, 45},  {150, 45}};
  const double quant = 0.5 / kZoom; // worst click error per axis, in photo pixels
  double worstClick = 0;
  for (const auto &cell : cells) {
    const size_t k = size_t(cell[1]) * size_t(view.W) + size_t(cell[0]);
    if (view.Object[k] == None || !Sees(cam, view.Point[k], 40))
      continue;
    const int before = points.Count();
    cvxtest::WhenOpen<TCustomDlgForm>([](TCustomDlgForm *f) { cvxtest::ClickThroughWindow(f->GetButton(0)); });
    orthoMouse(QEvent::MouseMove, Qt::NoButton, cell[0], cell[1]);
    orthoMouse(QEvent::MouseButtonPress, Qt::LeftButton, cell[0], cell[1]);
    orthoMouse(QEvent::MouseButtonRelease, Qt::LeftButton, cell[0], cell[1]);
    ASSERT_EQ(points.Count(), before + 1) << cell[0] << "," << cell[1];
    // The point the program took from the ortho, seen by the known camera.
    const RBasePoint b = points.GetPoint(before);
    // It lies on the scene's surface where the ortho's ray through the
    // mark meets it (the page, zoomed out, puts the mark between cells).
    {
      const RPointDbl m = ov->Mark().Position();
      const double f = view.F();
      const V3 p0 = ((view.Range.Left + m.X) / f) * view.Right + ((view.Range.Top - m.Y) / f) * view.Up;
      double t;
      int obj;
      ASSERT_TRUE(Hit(p0 + (-1e4) * view.Dir, view.Dir, t, obj));
      const V3 s = p0 + (t - 1e4) * view.Dir;
      EXPECT_LT(std::hypot(b.X - s.x, b.Y - s.y, b.Z - s.z), 0.06) << b.Name;
    }
    double px, py;
    ASSERT_TRUE(cam.Project(V3{b.X, b.Y, b.Z}, px, py));
    ASSERT_EQ(points.ActiveNumber(), before);
    photoClick(px, py);
    const RPointDbl m = pv.Mark().Position();
    worstClick = std::max({worstClick, std::abs(m.X - px), std::abs(m.Y - py)});
    if (points.Count() < 10) {
      cvxtest::ClickThroughWindow(P.btnDefinePoint);
    } else {
      // The last ones by keys: Enter in the find field finds the point,
      // a second Enter measures it at the mark.
      for (int i = 0; i < 500 && QApplication::focusWidget() != P.edtFindPoint; ++i) {
        Form->activateWindow();
        QApplication::setActiveWindow(Form.get());
        P.edtFindPoint->setFocus();
        QApplication::processEvents();
        if (QApplication::focusWidget() != P.edtFindPoint)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(QApplication::focusWidget(), P.edtFindPoint);
      P.edtFindPoint->setText(QString::fromStdString(b.Name));
      for (int n = 0; n < 2; ++n) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QsOrthoFrame->FrameKeyDown(&e);
      }
    }
    ASSERT_EQ(prj.DefinePoints().Count(), points.Count()) << b.Name;
    const RDefinePoint d = prj.DefinePoints().GetDefine(prj.DefinePoints().Count() - 1);
    EXPECT_EQ(d.ID, b.ID);
    EXPECT_DOUBLE_EQ(d.Xi, m.X);
    EXPECT_DOUBLE_EQ(d.Yi, m.Y);
  }
  ASSERT_GE(points.Count(), 10);
  EXPECT_LE(worstClick, quant + 1e-9);
  // Relief: the points do not lie on one plane (floor and wall both used).
  double zmin = 1e9, zmax = -1e9, ymin = 1e9, ymax = -1e9;
  for (int i = 0; i < points.Count(); ++i) {
    zmin = std::min(zmin, points.GetPoint(i).Z - Z0), zmax = std::max(zmax, points.GetPoint(i).Z - Z0);
    ymin = std::min(ymin, points.GetPoint(i).Y - Y0), ymax = std::max(ymax, points.GetPoint(i).Y - Y0);
  }
  EXPECT_GT(zmax - zmin, 2.0);
  EXPECT_GT(ymax - ymin, 3.0);
  Settle(20);
  cvxtest::SaveScreenshot(Form.get(), "main_window_photo_point_measuring.png");

  // ---- orientation from the page: Enter values -> Calculate -> Run, Save, Accuracy
  const double start[9] = {truth[0] + 0.6, truth[1] - 0.5, truth[2] + 0.4, truth[3] + 3, truth[4] - 2, 1.5,
                           focus, 0, 0};
  QStringList accuracy;
  cvxtest::WhenOpen<TEnterValuesForm>([&](TEnterValuesForm *f) {
    QLineEdit *edits[9] = {f->edtXs, f->edtYs, f->edtZs, f->edta, f->edtw, f->edtk, f->edtF, f->edtXo, f->edtYo};
    for (int i = 0; i < 9; ++i)
      edits[i]->setText(QString::number(start[i], 'f', 6));
    cvxtest::WhenOpen<TCalculateEVOForm>([&](TCalculateEVOForm *c) {
      c->udbtnIterationCount->setValue(30);
      cvxtest::ClickThroughWindow(c->btnRun);
      for (int k = 0; c->Running() && k < 200000; ++k)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      cvxtest::ClickThroughWindow(c->btnSave);
      cvxtest::WhenOpen<TAccuracyForm>([&](TAccuracyForm *a) {
        for (int r = 0; r < a->strgrdValues->rowCount(); ++r) {
          QString row;
          for (int col = 0; col < a->strgrdValues->columnCount(); ++col)
            if (QTableWidgetItem *it = a->strgrdValues->item(r, col))
              row += it->text() + QLatin1Char('|');
          accuracy << row;
        }
        cvxtest::SaveScreenshot(a, "photo_flow_accuracy.png");
        cvxtest::ClickThroughWindow(a->btnOk);
      });
      cvxtest::ClickThroughWindow(c->btnAccuracy);
      cvxtest::SaveScreenshot(c, "photo_flow_calculation.png");
      cvxtest::ClickThroughWindow(c->btnCancel);
    });
    cvxtest::ClickThroughWindow(f->btnCalc);
    cvxtest::ClickThroughWindow(f->btnCancel);
  });
  cvxtest::ClickThroughWindow(P.btnEO);
  ASSERT_EQ(accuracy.size(), 6) << accuracy.join('\n').toStdString();

  double shown[6];
  for (int e = 0; e < 6; ++e)
    shown[e] = prj.OrientationElements().GetElement(e);

  // The same measurements straight through the model give the same pose.
  {
    TKvCalculatorByPointsBatch direct;
    TBasePoints base;
    base.Assign(points);
    direct.SetBasePoints(base);
    direct.SetDefinePoints(&prj.DefinePoints());
    direct.SetImage(&prj.Image());
    direct.Elements().SetElements(start[0], start[1], start[2], start[3], start[4], start[5], start[6], 0, 0);
    TElementsMask mask{};
    for (int p = 0; p < 6; ++p)
      mask[size_t(p)] = true;
    direct.SetElementsMask(mask);
    direct.Prepare();
    direct.Calculator().SetIterationCount(30);
    direct.Calculator().Run();
    for (int e = 0; e < 6; ++e)
      EXPECT_NEAR(shown[e], direct.Calculator().Elements().GetElement(e), 1e-6) << e;
  }

  // Against the known pose. A click lands within 0.5 / zoom = 1/32 pixel
  // of the projected point; at 1000 pixels focus and 8-13 m range a pixel
  // spans about 1 cm, so a measurement is off by under 0.4 mm or 0.0018
  // degrees. Over 10+ spread points the resection amplifies that by less
  // than 5 (position and angles correlate), plus 1 mm / 0.001 degree for
  // the solution's own tolerance: bounds of about 3 mm and 0.01 degree.
  const double pixelAngleDeg = std::atan(1.0 / focus) * 180 / M_PI;
  const double posBound = 5 * quant * 13.0 / focus + 1e-3; // metres
  const double angBound = 5 * quant * pixelAngleDeg + 1e-3; // degrees
  std::printf("%d control points, worst click %.4f px\n", points.Count(), worstClick);
  std::printf("pose error: %.2e %.2e %.2e m, %.2e %.2e %.2e deg (bounds %.3g m, %.3g deg)\n", shown[0] - truth[0],
              shown[1] - truth[1], shown[2] - truth[2], shown[3] - truth[3], shown[4] - truth[4], shown[5] - truth[5],
              posBound, angBound);
  for (int e = 0; e < 3; ++e)
    EXPECT_NEAR(shown[e], truth[e], posBound) << e;
  // The accuracy window rates each element by its standard deviation, in
  // its unit, well inside the same bounds.
  for (int e = 0; e < 6; ++e) {
    const QStringList cells = accuracy[e].split(QLatin1Char('|'));
    ASSERT_GE(cells.size(), 4) << accuracy[e].toStdString();
    EXPECT_EQ(cells[3], e < 3 ? QStringLiteral("meters") : QStringLiteral("degrees"));
    bool ok = false;
    const double sd = cells[2].toDouble(&ok);
    EXPECT_TRUE(ok && sd > 0 && sd < (e < 3 ? posBound : angBound)) << accuracy[e].toStdString();
  }
  for (int e = 3; e < 6; ++e)
    EXPECT_NEAR(shown[e], truth[e], angBound) << e;

  // ---- the oriented photograph colours the ortho
  cvxtest::ClickThroughWindow(P.btnCloseImages);
  EXPECT_EQ(QsOrthoFrame->FormMode(), TOrthoFormMode::ofmSelect);
  bool merged = false;
  cvxtest::WhenOpen<TMergeOrthoForm>([&](TMergeOrthoForm *f) {
    merged = true;
    ASSERT_EQ(f->chklstbxImages->count(), 1);
    cvxtest::ClickThroughWindow(f->btnSelectAll);
    cvxtest::AnswerProgress();
    cvxtest::ClickThroughWindow(f->btnRun);
  });
  ASSERT_TRUE(Form->Action(QStringLiteral("acnMergeOrtho"))->isEnabled());
  Form->Action(QStringLiteral("acnMergeOrtho"))->trigger();
  ASSERT_TRUE(merged);
  const TQsOrtho &o = *QsOInterface->OrthoCatalog().ActiveOrtho();
  int seen = 0, tagged = 0;
  double err = 0;
  for (int32_t r = 0; r < view.H; ++r)
    for (int32_t c = 0; c < view.W; ++c) {
      const size_t k = size_t(r) * size_t(view.W) + size_t(c);
      if (view.Object[k] == None || !Sees(cam, view.Point[k], 20))
        continue;
      ++seen;
      const uint32_t w = reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(r))[c];
      tagged += (w >> 24) == 1 || (w >> 24) == 2;
      const RGB t = Texture(view.Object[k], view.Point[k]);
      err += (std::abs(int(w & 0xFF) - t.r) + std::abs(int((w >> 8) & 0xFF) - t.g) +
              std::abs(int((w >> 16) & 0xFF) - t.b)) / 3.0;
    }
  ASSERT_GT(seen, 5000);
  EXPECT_GE(tagged, seen - seen / 1000);
  EXPECT_LT(err / seen, 6.0);
  Settle(20);
  cvxtest::SaveScreenshot(Form.get(), "main_window_photo_coloured_ortho.png");
}


// Exit while measuring on a full disk: the measurements and the base points
// cannot be written, both errors are shown, and the program stays open with
// the measurements in memory; with room again, Exit writes them and ends.
TEST_F(PhotoOrientationFlow, ExitOnAFullDiskKeepsTheProgramOpenWithTheNewMeasurements) {
  OrthoView view;
  const fs::path orthoFile = Data / "Site.qpo";
  {
    TQsOrtho o;
    MakeOrtho(o, view);
    TQsOrthoHandler h;
    h.SetOrtho(&o);
    h.SetFileName(orthoFile);
    h.SetTempPath(Data.Path());
    h.WriteOrtho();
    ASSERT_EQ(h.ErrorCode(), 0);
  }
  const int W = 400, H = 300;
  const V3 o0{X0, Y0, Z0};
  const Camera cam(o0 + V3{4, -3, 5}, o0 + V3{4, 6, 1.2}, 330, W, H, 0, 0);
  const fs::path photo = Data / "DSC0002.jpg";
  phototest::WriteJpeg(photo, W, H, phototest::Render(cam, [](V3 a, V3 u) { return Shade(a, u); }));
  const fs::path cameras = Data / "cameras", projects = Data / "projects";
  fs::create_directories(cameras);
  fs::create_directories(projects);
  {
    TKvCamera c;
    c.SetCameraName("Synthetic");
    c.SetImageWidth(W);
    c.SetImageHeight(H);
    c.SetFocus(330);
    c.SetFileName((cameras / "Synthetic.cmr").string());
    c.WriteCamera();
  }
  Form = std::make_unique<TQsMainForm>();
  Form->SetStartDelay(1);
  Form->FormCreate({QString::fromStdString(orthoFile.string())});
  Form->resize(1400, 900);
  Form->show();
  ASSERT_TRUE(WaitFor([] { return QsOInterface && QsOInterface->OrthoCatalog().Count() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && ProcForm == nullptr; }));
  Form->SelectModule(mpOrtho);
  QsOInterface->Settings()->SetPathCameras(cameras.string() + "/");
  QsOInterface->ImageManager().SetPrjPath(projects.string());
  cvxtest::WhenOpen<TImageManagerForm>([&](TImageManagerForm *m) {
    cvxtest::WhenOpen<TCreatePrjImageForm>([&](TCreatePrjImageForm *f) {
      f->edtImage->setText(QString::fromStdString(photo.string()));
      f->edtPrjName->setText(QStringLiteral("Facade"));
      f->cmbxCamera->setCurrentIndex(0);
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    cvxtest::ClickThroughWindow(m->tlbtnAdd);
    m->reject();
  });
  Form->Action(QStringLiteral("acnImageManager"))->trigger();
  TQsPrjImageManager &manager = QsOInterface->ImageManager();
  ASSERT_EQ(manager.ImgCount(), 1);
  TKvProject &prj = manager.PrjImage(0).Project();

  // Measuring: a base point and its measurement at the photo mark.
  Form->Action(QStringLiteral("acnSelectPoints"))->trigger();
  Settle(30);
  ASSERT_EQ(QsOrthoFrame->FormMode(), TOrthoFormMode::ofmSelectPoints);
  TOrthoPointsPanel &P = QsOrthoFrame->PointsPanel();
  TBasePoints &points = QsOInterface->BasePoints();
  points.AddPoint("Point0", "", X0 + 4, Y0 + 6, Z0 + 1.2);
  points.SetActiveNumber(0);
  Settle(20);
  cvxtest::ClickThroughWindow(P.btnDefinePoint);
  ASSERT_EQ(prj.DefinePoints().Count(), 1);
  const fs::path defines = prj.ProjectPath() + "Objects/Defines0.dat";
  const std::string ownPoints = prj.BasePointsFileName();
  const std::string definesBefore = cvxtest::ReadFileBytes(defines);

  QStringList texts;
  {
    cvxtest::FileSizeLimit full(16);
    ASSERT_TRUE(full.Ok());
    cvxtest::AnswerBoxes({0, 0, 0}, &texts);
    Form->Action(QStringLiteral("acnExit"))->trigger();
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 3; })) << texts.join("|").toStdString();
    Settle(50);
  }
  EXPECT_EQ(texts[0], "Exit program?");
  EXPECT_TRUE(texts[1].startsWith("Writing measurements error!")) << texts[1].toStdString();
  EXPECT_TRUE(texts[2].startsWith("Writing base points error!")) << texts[2].toStdString();
  ASSERT_NE(QsKernel, nullptr);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(QsOrthoFrame->FormMode(), TOrthoFormMode::ofmSelectPoints);
  EXPECT_EQ(prj.DefinePoints().Count(), 1);
  EXPECT_EQ(points.Count(), 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(defines), definesBefore);

  // Room again: Exit writes the measurement and ends.
  texts.clear();
  cvxtest::AnswerBoxes({0}, &texts);
  Form->Action(QStringLiteral("acnExit"))->trigger();
  ASSERT_TRUE(WaitFor([&] { return QsKernel == nullptr; })) << texts.join("|").toStdString();
  EXPECT_EQ(texts, QStringList{QStringLiteral("Exit program?")});
  TDefinePoints written;
  written.SetFileName(defines.string());
  written.ReadDefines();
  EXPECT_EQ(written.ErrorCode(), 0);
  EXPECT_EQ(written.Count(), 1);
  TBasePoints own;
  own.SetFileName(ownPoints);
  own.ReadPoints();
  EXPECT_EQ(own.Count(), 1);
}

} // namespace
