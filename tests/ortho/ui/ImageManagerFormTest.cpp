// The image-project dialogs driven as a user drives them: a three-photo
// package imported through the import dialog into the manager (poses read
// back from the new projects), the categories' colours, properties, the
// picture, and deleting one or all projects.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../../foundation/ui/UiTestApp.h"
#include "../../points/PhotoProjectWriter.h"
#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsOSettings.h"
#include "foundation/vrxLeastSquares.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/ImageManagerFrm.h"
#include "ortho/ui/ImportImageDataFrm.h"
#include "ortho/ui/PreviewImageFrm.h"
#include "ortho/ui/ProjectPropertiesFrm.h"
#include "photo/ui/CalculateEVOFrm.h"
#include "photo/ui/CreatePrjImageFrm.h"
#include "photo/ui/EnterValuesFrm.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Pose {
  const char *File;
  double X, Y, Z, a, w, k;
};

// Three photographs in every quadrant of alpha and kappa, and a fourth the
// image data does not orient.
const Pose kPoses[] = {{"IMG_0101.JPG", 412345.125, 6012345.5, 101.25, 135, -30, -150},
                       {"IMG_0102.JPG", 412350.75, 6012340.25, 99.5, -45, 60, 100},
                       {"IMG_0103.JPG", 412360, 6012330, 98, -170, 10, -80},
                       {"IMG_0104.JPG", 0, 0, 0, 0, 0, 0}};

struct TFixture {
  cvxtest::TempDir Src, Prj, Temp;
  TQsOSettings Settings;
  std::unique_ptr<TQsOrthoInterface> Facade;
  std::vector<int32_t> Errors;
  QStringList Images;
  QString Xml, Kvb;

  TFixture() {
    cvxtest::UiApp();
    Settings.SetTempDir(Temp.Path());
    Settings.SetPathProjects("/nonexistent-start");
    Facade = std::make_unique<TQsOrthoInterface>(&Settings);
    Facade->SetOnError([this](int32_t c) { Errors.push_back(c); });
    // Photographs written by Qt's own JPEG writer, 64 x 48, each its colour.
    int n = 0;
    for (const Pose &p : kPoses) {
      QImage img(64, 48, QImage::Format_RGB32);
      img.fill(QColor::fromHsv(60 * n++, 200, 220));
      QPainter(&img).drawEllipse(10, 10, 20, 20);
      const QString f = QString::fromStdString((Src / p.File).string());
      img.save(f, "JPG");
      Images << f;
    }
    Xml = QString::fromStdString((Src / "cameras.xml").string());
    cvxtest::WriteFileBytes(Xml.toStdString(),
                            "<?xml version=\"1.0\"?>\n<document><chunk><sensors>"
                            "<sensor id=\"0\" label=\"Body\"><resolution width=\"64\" height=\"48\"/>"
                            "<calibration><resolution width=\"64\" height=\"48\"/><fx>80.5</fx><fy>81.5</fy>"
                            "</calibration></sensor></sensors><cameras>"
                            "<camera label=\"img_0101.jpg\" sensor_id=\"0\"/>"
                            "<camera label=\"img_0102.jpg\" sensor_id=\"0\"/>"
                            "<camera label=\"img_0103.jpg\" sensor_id=\"0\"/>"
                            "<camera label=\"img_0104.jpg\" sensor_id=\"0\"/>"
                            "</cameras></chunk></document>\n");
    Kvb = QString::fromStdString((Src / "poses.kvb").string());
    std::string t;
    for (int i = 0; i < 3; ++i) {
      const Pose &p = kPoses[i];
      TDirectingCosinuses r;
      r.Calculate(p.a, p.w, p.k);
      const double m[9] = {r.GetA(0), r.GetB(0), r.GetC(0), r.GetA(2), r.GetB(2),
                           r.GetC(2), -r.GetA(1), -r.GetB(1), -r.GetC(1)};
      char buf[512];
      std::snprintf(buf, sizeof buf, "%s\tx\t%.6f\t%.6f\t%.6f\n%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n%.17g\t%.17g\t%.17g\t%.17g\n",
                    p.File, p.X, p.Y, p.Z, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
      t += buf;
    }
    cvxtest::WriteFileBytes(Kvb.toStdString(), t);
  }
};

TEST(ImageManagerForm, ImportsAPackageWithItsPoses) {
  TFixture fx;
  TImageManagerForm form(*fx.Facade);
  form.show();
  EXPECT_EQ(form.windowTitle(), "Control of images");
  // Adding or importing needs a projects folder: both wait for one.
  EXPECT_FALSE(form.tlbtnAdd->isEnabled());
  EXPECT_FALSE(form.tlbtnImportImageData->isEnabled());
  QString text;

  // A folder without common catalog: the user declines the synchronisation.
  cvxtest::AnswerBox(&text, 1);
  form.ChooseProjectDir(QString::fromStdString(fx.Prj.Path().string()));
  // The question names the catalog it would write.
  EXPECT_EQ(text, QStringLiteral("Common base points catalog is not found!\n") +
                      QString::fromStdString((fx.Prj.Path() / "BasePoints.dat").string()) +
                      QStringLiteral("\nSynchronize base points?"));
  EXPECT_EQ(form.edtPrjDir->text().toStdString(), fx.Prj.Path().string() + "/");
  EXPECT_TRUE(form.tlbtnAdd->isEnabled());
  EXPECT_TRUE(form.tlbtnImportImageData->isEnabled());
  // A chosen folder that is gone since is named.
  {
    cvxtest::TempDir gone;
    const QString goneDir = QString::fromStdString(gone.Path().string());
    cvxtest::AnswerBox(nullptr, 1);
    form.ChooseProjectDir(goneDir);
    fs::remove_all(gone.Path());
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(form.tlbtnAdd);
    EXPECT_EQ(text, "Project catalog is not found!\n" + goneDir + "/");
    EXPECT_FALSE(form.tlbtnAdd->isEnabled());
    cvxtest::AnswerBox(nullptr, 1);
    form.ChooseProjectDir(QString::fromStdString(fx.Prj.Path().string()));
    EXPECT_TRUE(form.tlbtnAdd->isEnabled());
  }
  EXPECT_EQ(fx.Settings.PathProjects(), fx.Prj.Path().string() + "/");
  EXPECT_EQ(form.lblPointCount->text(), "Number of base points: 0");

  TImportImageDataForm imp(&form);
  imp.show();
  // OK before the camera data would import photographs without a camera.
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(imp.btnOk);
  EXPECT_TRUE(text.contains("Images not found!"));
  imp.SetImageFiles(fx.Images);
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(imp.btnOpenDataKVB);
  EXPECT_TRUE(text.contains("XML data not found!"));
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(imp.btnOk);
  EXPECT_TRUE(text.contains("XML data not found!"));
  EXPECT_EQ(imp.result(), 0);
  imp.OpenDataXML(fx.Xml);
  imp.OpenDataKVB(fx.Kvb);
  EXPECT_EQ(imp.lblKVBInfo->text(), "without orientation: 1, records skipped: 0");
  cvxtest::SaveScreenshot(&imp, "ortho_import_image_data_form.png");
  cvxtest::ClickThroughWindow(imp.btnOk);
  ASSERT_EQ(imp.result(), QDialog::Accepted);

  EXPECT_EQ(form.ImportPackage(imp), 4);
  TQsPrjImageManager &m = fx.Facade->ImageManager();
  ASSERT_EQ(m.ImgCount(), 4);
  ASSERT_EQ(form.ctgbtnImages->topLevelItemCount(), 4);
  // Read back from disk by a fresh listing of the folder.
  TQsPrjImageManager back;
  back.OpenDir(fx.Prj.Path().string());
  ASSERT_EQ(back.ImgCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const Pose &p = kPoses[i];
    TKvProject &prj = back.PrjImage(i).Project();
    EXPECT_EQ(prj.ProjectName(), fs::path(p.File).stem().string());
    const TOrientationElements &e = prj.OrientationElements();
    EXPECT_NEAR(e.Xs(), p.X, 1e-6) << i;
    EXPECT_NEAR(e.Ys(), p.Y, 1e-6) << i;
    EXPECT_NEAR(e.Zs(), p.Z, 1e-6) << i;
    EXPECT_NEAR(e.Alpha(), p.a, 1e-6) << i;
    EXPECT_NEAR(e.Omega(), p.w, 1e-6) << i;
    EXPECT_NEAR(e.Kappa(), p.k, 1e-6) << i;
    if (i < 3)
      EXPECT_NEAR(e.Focus(), 81.0, 1e-9);
    EXPECT_EQ(TImageManagerForm::Oriented(back.PrjImage(i)), i < 3);
    const QColor c = form.ctgbtnImages->topLevelItem(i)->background(0).color();
    EXPECT_EQ(c, i < 3 ? QColor(200, 255, 200) : QColor(255, 200, 200)) << i;
  }
  cvxtest::SaveScreenshot(&form, "ortho_image_manager_form.png");
  // A second import of the same photographs overwrites nothing and says so.
  cvxtest::AnswerBox(&text);
  EXPECT_EQ(form.ImportPackage(imp), 0);
  EXPECT_TRUE(text.contains("Images not imported: 4"));
  EXPECT_EQ(m.ImgCount(), 4);
}

// The colour rule looks at each value: a sum that cancels is still oriented.
TEST(ImageManagerForm, OrientedMeansAnyValueNotZero) {
  TPrjImage img;
  TOrientationElements &e = img.Project().OrientationElements();
  e.SetOnChange(nullptr); // a project without folder has no file to write
  struct {
    double v[6];
    bool Oriented;
  } cases[] = {{{0, 0, 0, 0, 0, 0}, false},
               {{5, -5, 0, 0, 0, 0}, true},
               {{0, 0, 0, 90, 0, -90}, true},
               {{0, 0, 0, 0, 1e-12, 0}, true}};
  for (const auto &c : cases) {
    e.SetElements(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], 100, 0, 0);
    EXPECT_EQ(TImageManagerForm::Oriented(img), c.Oriented);
  }
}

TEST(ImageManagerForm, PropertiesPictureAndDeletion) {
  TFixture fx;
  TImageManagerForm form(*fx.Facade);
  form.show();
  form.ChooseProjectDir(QString::fromStdString(fx.Prj.Path().string()), false);
  TKvCamera cam;
  cam.SetCameraName("Body");
  cam.SetFocus(80);
  for (int i = 0; i < 3; ++i)
    form.AddProject(fx.Images[i].toStdString(), "Photo " + std::to_string(i), 1, cam, 0);
  TQsPrjImageManager &m = fx.Facade->ImageManager();
  ASSERT_EQ(m.ImgCount(), 3);
  EXPECT_EQ(m.ActiveNumber(), 2);

  // Selecting a category makes its project active.
  form.ctgbtnImages->setCurrentItem(form.ctgbtnImages->topLevelItem(1));
  EXPECT_EQ(m.ActiveNumber(), 1);

  // Properties: an empty name cannot be accepted; a new name and text are kept.
  cvxtest::WhenOpen<TProjectPropertiesForm>([](TProjectPropertiesForm *f) {
    EXPECT_EQ(f->edtName->text(), "Photo 0");
    EXPECT_EQ(f->cmbxWriteFormat->currentText(), "JPEG");
    f->edtName->clear();
    EXPECT_FALSE(f->btnSave->isEnabled());
    f->edtName->setText("Facade north");
    f->memDescription->setPlainText("first line\nвторая строка");
    cvxtest::SaveScreenshot(f, "ortho_project_properties_form.png");
    cvxtest::ClickThroughWindow(f->btnSave);
  });
  form.ItemClick(0, TImageItemButton::iibProperties);
  EXPECT_EQ(m.ActiveNumber(), 0);
  EXPECT_EQ(form.ctgbtnImages->topLevelItem(0)->text(0), "Facade north");
  TKvProject reread;
  reread.SetProjectPath(m.PrjImage(0).Project().ProjectPath());
  reread.OpenProjectInfoOnly();
  EXPECT_EQ(reread.ProjectName(), "Facade north");
  EXPECT_EQ(reread.Description(), (std::vector<std::string>{"first line", "вторая строка"}));

  // The picture opens at its own size and closes with a click.
  bool shown = false;
  cvxtest::WhenOpen<TPreviewImageFrom>([&shown](TPreviewImageFrom *f) {
    shown = true;
    EXPECT_GT(f->imgImage->width(), 10);
    cvxtest::SaveScreenshot(f, "ortho_preview_image_form.png");
    f->accept();
  });
  form.ItemClick(1, TImageItemButton::iibImage);
  EXPECT_TRUE(shown);

  // "Delete list": the active project's folder goes, the others stay.
  const std::string gone = m.PrjImage(1).Project().ProjectPath();
  QStringList texts;
  cvxtest::AnswerBoxes({0}, &texts);
  cvxtest::ClickThroughWindow(form.tlbtnDelete);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].contains("Attention! Project catalog will be deleted!"));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(m.ImgCount(), 2);

  // "Delete all images": the list empties, the folders stay on disk.
  const std::string kept = m.PrjImage(0).Project().ProjectPath();
  cvxtest::AnswerBoxes({0}, &texts);
  cvxtest::ClickThroughWindow(form.tlbtnDeleteAll);
  EXPECT_EQ(m.ImgCount(), 0);
  EXPECT_TRUE(form.edtPrjDir->text().isEmpty());
  EXPECT_TRUE(form.edtPrjBasePoints->text().isEmpty());
  EXPECT_EQ(form.lblPointCount->text(), "Number of base points: 0");
  EXPECT_TRUE(fs::exists(kept + "Project.prj"));
  EXPECT_EQ(fx.Settings.PathProjects(), fx.Prj.Path().string() + "/");
}

} // namespace

// ---------------------------------------------------------------------------
// A photograph added through "+" and oriented from "Orientation elements",
// as a user does it: a 1600 x 1200 picture of targets at national-grid
// coordinates, rendered from a known camera, its targets measured on the
// picture by their centroids.

namespace {

using phototest::V3;

struct TTargetScene {
  static constexpr int W = 1600, H = 1200;
  static constexpr double Focus = 1400;
  static constexpr double E0 = 412300, N0 = 5712300, H0 = 100;
  phototest::Camera Cam{V3{E0 + 0.5, N0, H0 + 1.6}, V3{E0 + 1.5, N0 + 12, H0 + 3.5}, Focus, W, H};
  std::vector<V3> Targets;
  std::vector<RPointDbl> Measured; // centroids found in the written picture

  TTargetScene() {
    // A facade 12 m away with piers standing 1-2 m out of it and marks on the
    // ground in front: targets at several depths.
    const double wall[][3] = {{-3.5, 12, 0.5}, {-2, 12, 6.0}, {1, 12, 1.0}, {4, 12, 5.5}, {5.5, 12, 2.5},
                              {-3, 10.5, 3.5}, {2.5, 10.0, 4.5}, {4.5, 11, 1.2}, {-1, 8, 0.0}, {3, 7, 0.0}};
    for (const auto &t : wall)
      Targets.push_back(V3{E0 + t[0], N0 + t[1], H0 + t[2]});
  }
  // Light ground with dark discs 7 pixels in radius, anti-aliased by 4 x 4
  // samples per pixel.
  std::vector<uint8_t> Render() const {
    std::vector<uint8_t> px(size_t(W) * H * 3, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t v = uint8_t(190 + (x * 7 + y * 3) % 23);
        uint8_t *p = &px[(size_t(y) * W + size_t(x)) * 3];
        p[0] = p[1] = p[2] = v;
      }
    for (const V3 &t : Targets) {
      double cx = 0, cy = 0;
      if (!Cam.Project(t, cx, cy))
        continue;
      for (int y = int(cy) - 9; y <= int(cy) + 9; ++y)
        for (int x = int(cx) - 9; x <= int(cx) + 9; ++x) {
          if (x < 0 || y < 0 || x >= W || y >= H)
            continue;
          int in = 0;
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
              in += std::hypot(x - 0.375 + 0.25 * sx - cx, y - 0.375 + 0.25 * sy - cy) <= 7;
          uint8_t *p = &px[(size_t(y) * W + size_t(x)) * 3];
          const double v = p[0] + (25 - p[0]) * in / 16.0;
          p[0] = p[1] = p[2] = uint8_t(std::lround(v));
        }
    }
    return px;
  }
  // The darkness-weighted centre of each target in the picture as read back.
  void Measure(const QImage &aPicture) {
    Measured.clear();
    for (const V3 &t : Targets) {
      double cx = 0, cy = 0;
      Cam.Project(t, cx, cy);
      EXPECT_TRUE(cx > 30 && cy > 30 && cx < W - 30 && cy < H - 30) << cx << ", " << cy;
      double sw = 0, sx = 0, sy = 0;
      for (int y = int(std::lround(cy)) - 11; y <= int(std::lround(cy)) + 11; ++y)
        for (int x = int(std::lround(cx)) - 11; x <= int(std::lround(cx)) + 11; ++x) {
          const double w = std::max(0, 150 - qGray(aPicture.pixel(x, y)));
          sw += w;
          sx += w * x;
          sy += w * y;
        }
      Measured.push_back(RPointDbl{sx / sw, sy / sw});
    }
  }
};

// The pose found against the camera's: centre offset (m), largest angle
// difference (degrees).
void PoseError(const TOrientationElements &e, const phototest::Camera &c, double &aOffset, double &aAngle) {
  aOffset = std::hypot(e.Xs() - c.Centre.x, e.Ys() - c.Centre.y, e.Zs() - c.Centre.z);
  auto wrap = [](double d) { return std::abs(std::remainder(d, 360.0)); };
  aAngle = std::max({wrap(e.Alpha() - c.AlphaDeg), wrap(e.Omega() - c.OmegaDeg), wrap(e.Kappa())});
}

void Click(QTreeWidget *aTree, QTreeWidgetItem *aItem) {
  aTree->scrollToItem(aItem);
  cvxtest::ClickThroughWindow(aTree->viewport(), aTree->visualItemRect(aItem).center());
}

void TypeStart(TEnterValuesForm *f, const double (&aValues)[9]) {
  QLineEdit *edits[9] = {f->edtXs, f->edtYs, f->edtZs, f->edta, f->edtw, f->edtk, f->edtF, f->edtXo, f->edtYo};
  for (int i = 0; i < 9; ++i) {
    edits[i]->selectAll();
    QTest::keyClicks(edits[i], QString::number(aValues[i], 'f', 6));
  }
}

void WaitRun(TCalculateEVOForm *c) {
  for (int k = 0; c->Running() && k < 200000; ++k)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(ImageManagerForm, ANewProjectIsOrientedAboutThePictureCentreAndOnlySaveWritesIt) {
  TFixture fx;
  TTargetScene scene;
  const fs::path photo = fx.Src / "DSC_0412.jpg";
  phototest::WriteJpeg(photo, scene.W, scene.H, scene.Render());
  {
    QImage back(QString::fromStdString(photo.string()));
    ASSERT_EQ(back.width(), scene.W);
    scene.Measure(back);
  }
  const fs::path cameras = fx.Src / "cameras";
  fs::create_directories(cameras);
  {
    TKvCamera c;
    c.SetCameraName("Survey body 35");
    c.SetImageWidth(scene.W);
    c.SetImageHeight(scene.H);
    c.SetFocus(scene.Focus);
    c.SetFileName((cameras / "Survey body 35.cmr").string());
    c.WriteCamera();
  }
  fx.Settings.SetPathCameras(cameras.string() + "/");

  TImageManagerForm form(*fx.Facade);
  form.show();
  form.ChooseProjectDir(QString::fromStdString(fx.Prj.Path().string()), false);
  // "+": the photograph with its camera.
  cvxtest::WhenOpen<TCreatePrjImageForm>([&](TCreatePrjImageForm *f) {
    f->edtImage->setText(QString::fromStdString(photo.string()));
    f->edtPrjName->setText(QStringLiteral("North facade"));
    f->cmbxCamera->setCurrentIndex(f->cmbxCamera->findText(QStringLiteral("Survey body 35")));
    f->cmbxWriteFormat->setCurrentIndex(1);
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::ClickThroughWindow(form.tlbtnAdd);
  TQsPrjImageManager &m = fx.Facade->ImageManager();
  ASSERT_EQ(m.ImgCount(), 1);
  TKvProject &prj = m.PrjImage(0).Project();
  ASSERT_EQ(form.ctgbtnImages->topLevelItemCount(), 1);

  // The measurements, as the ortho page leaves them: the common base points
  // written into the project, the measured positions in its file.
  TBasePoints &common = m.BasePoints();
  for (size_t i = 0; i < scene.Targets.size(); ++i)
    common.AddPoint("T" + std::to_string(i + 1), "", scene.Targets[i].x, scene.Targets[i].y, scene.Targets[i].z);
  {
    TBasePoints own;
    own.Assign(common);
    own.SetFileName(prj.BasePointsFileName());
    own.WritePoints();
    ASSERT_EQ(own.ErrorCode(), 0);
    for (size_t i = 0; i < scene.Targets.size(); ++i)
      prj.DefinePoints().DefinePoint(common.GetPoint(int32_t(i)).ID, scene.Measured[i].X, scene.Measured[i].Y);
    prj.DefinePoints().WriteDefines();
    ASSERT_EQ(prj.DefinePoints().ErrorCode(), 0);
    prj.DefinePoints().Clear();
  }
  const std::string oeiFile = prj.ElementsInfoFileName(), valFile = prj.ProjectPath() + "Calibr/Elements0.val";
  const std::string created = cvxtest::ReadFileBytes(oeiFile), createdVal = cvxtest::ReadFileBytes(valFile);
  ASSERT_NE(created.find("Width=1600\r\nHeight=1200\r\n"), std::string::npos) << created;

  // "Orientation elements": start values a metre and a few degrees off,
  // Calculate, Run, Save.
  const phototest::Camera &cam = scene.Cam;
  const double start[9] = {cam.Centre.x + 0.8, cam.Centre.y - 0.6, cam.Centre.z + 0.5, cam.AlphaDeg + 4,
                           cam.OmegaDeg - 3, 2, scene.Focus, 0, 0};
  double maxDX = -1, maxDY = -1;
  std::string beforeSave;
  cvxtest::WhenOpen<TEnterValuesForm>([&](TEnterValuesForm *f) {
    TypeStart(f, start);
    cvxtest::WhenOpen<TCalculateEVOForm>([&](TCalculateEVOForm *c) {
      c->udbtnIterationCount->setValue(40);
      cvxtest::ClickThroughWindow(c->btnRun);
      WaitRun(c);
      maxDX = std::abs(c->edtMaxDX->text().replace(',', '.').toDouble());
      maxDY = std::abs(c->edtMaxDY->text().replace(',', '.').toDouble());
      beforeSave = cvxtest::ReadFileBytes(oeiFile);
      cvxtest::ClickThroughWindow(c->btnSave);
      cvxtest::ClickThroughWindow(c->btnCancel);
    });
    cvxtest::ClickThroughWindow(f->btnCalc);
    cvxtest::ClickThroughWindow(f->btnCancel);
  });
  Click(form.ctgbtnImages, form.ctgbtnImages->topLevelItem(0)->child(2));
  // Calculate and Run changed nothing on disk; Save wrote the result.
  EXPECT_EQ(beforeSave, created);
  double offset = 0, angle = 0;
  PoseError(prj.OrientationElements(), cam, offset, angle);
  std::printf("new project oriented: camera %.4f m and %.4f deg off the truth, largest residual %.3f / %.3f px\n",
              offset, angle, maxDX, maxDY);
  EXPECT_LT(offset, 0.01);
  EXPECT_LT(angle, 0.01);
  EXPECT_GE(maxDX, 0);
  EXPECT_LT(maxDX, 0.5);
  EXPECT_LT(maxDY, 0.5);
  const std::string saved = cvxtest::ReadFileBytes(oeiFile), savedVal = cvxtest::ReadFileBytes(valFile);
  EXPECT_NE(saved.find("Width=1600\r\nHeight=1200\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved, created);
  EXPECT_NE(savedVal, createdVal);
  EXPECT_EQ(form.ctgbtnImages->topLevelItem(0)->background(0).color(), QColor(200, 255, 200));

  // A trial with Xs typed 48 m off, Calculate, then Cancel, the close box and
  // Esc of the calculation dialog: nothing in the project changes.
  const TOrientationElements &e = prj.OrientationElements();
  const double savedXs = e.Xs();
  double trial[9] = {e.Xs() + 48, e.Ys(), e.Zs(), e.Alpha(), e.Omega(), e.Kappa(), e.Focus(), e.Xo(), e.Yo()};
  enum class TLeave { Cancel, CloseBox, Esc };
  for (TLeave leave : {TLeave::Cancel, TLeave::CloseBox, TLeave::Esc}) {
    SCOPED_TRACE(int(leave));
    bool opened = false;
    QString kept;
    cvxtest::WhenOpen<TEnterValuesForm>([&](TEnterValuesForm *f) {
      TypeStart(f, trial);
      cvxtest::WhenOpen<TCalculateEVOForm>([&](TCalculateEVOForm *c) {
        opened = true;
        cvxtest::ClickThroughWindow(c->btnStep);
        WaitRun(c);
        EXPECT_EQ(cvxtest::ReadFileBytes(oeiFile), saved);
        if (leave == TLeave::Cancel) {
          cvxtest::ClickThroughWindow(c->btnCancel);
        } else if (leave == TLeave::Esc) {
          QTest::keyClick(c->windowHandle(), Qt::Key_Escape);
        } else {
          QCloseEvent close;
          QApplication::sendEvent(c->windowHandle(), &close);
        }
      });
      cvxtest::ClickThroughWindow(f->btnCalc);
      kept = f->edtXs->text();
      cvxtest::ClickThroughWindow(f->btnCancel);
    });
    Click(form.ctgbtnImages, form.ctgbtnImages->topLevelItem(0)->child(2));
    EXPECT_TRUE(opened);
    EXPECT_EQ(cvxtest::ReadFileBytes(oeiFile), saved);
    EXPECT_EQ(cvxtest::ReadFileBytes(valFile), savedVal);
    EXPECT_EQ(e.Xs(), savedXs);
    // The typed trial stays in the preparation dialog.
    EXPECT_NEAR(kept.replace(',', '.').toDouble(), savedXs + 48, 1e-5);
  }

  // Listed again from disk, the project knows its picture and its pose; an
  // info file that holds a size of 0 is read with the picture's size.
  {
    TQsPrjImageManager back;
    back.OpenDir(fx.Prj.Path().string());
    ASSERT_EQ(back.ImgCount(), 1);
    EXPECT_EQ(back.PrjImage(0).Project().Image().Width(), scene.W);
    EXPECT_EQ(back.PrjImage(0).Project().Image().Height(), scene.H);
    EXPECT_NEAR(back.PrjImage(0).Project().OrientationElements().Xs(), savedXs, 1e-6);
  }
  std::string zero = saved;
  zero.replace(zero.find("Width=1600"), 10, "Width=0");
  zero.replace(zero.find("Height=1200"), 11, "Height=0");
  cvxtest::WriteFileBytes(oeiFile, zero);
  {
    TQsPrjImageManager back;
    back.OpenDir(fx.Prj.Path().string());
    ASSERT_EQ(back.ImgCount(), 1);
    EXPECT_EQ(back.PrjImage(0).Project().Image().Width(), scene.W);
    EXPECT_EQ(back.PrjImage(0).Project().Image().Height(), scene.H);
  }
}
