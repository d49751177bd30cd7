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
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsOSettings.h"
#include "foundation/vrxLeastSquares.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/ImageManagerFrm.h"
#include "ortho/ui/ImportImageDataFrm.h"
#include "ortho/ui/PreviewImageFrm.h"
#include "ortho/ui/ProjectPropertiesFrm.h"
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
  EXPECT_EQ(text, QStringLiteral("Common base points catalog is not found!\r") +
                      QString::fromStdString((fx.Prj.Path() / "BasePoints.dat").string()) +
                      QStringLiteral("\rSynchronize base points?"));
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
    form.tlbtnAdd->click();
    EXPECT_EQ(text, "Project catalog is not found!\r" + goneDir + "/");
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
  imp.btnOk->click();
  EXPECT_TRUE(text.contains("Images not found!"));
  imp.SetImageFiles(fx.Images);
  cvxtest::AnswerBox(&text);
  imp.btnOpenDataKVB->click();
  EXPECT_TRUE(text.contains("XML data not found!"));
  cvxtest::AnswerBox(&text);
  imp.btnOk->click();
  EXPECT_TRUE(text.contains("XML data not found!"));
  EXPECT_EQ(imp.result(), 0);
  imp.OpenDataXML(fx.Xml);
  imp.OpenDataKVB(fx.Kvb);
  EXPECT_EQ(imp.lblKVBInfo->text(), "without orientation: 1, records skipped: 0");
  cvxtest::SaveScreenshot(&imp, "ortho_import_image_data_form.png");
  imp.btnOk->click();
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
    f->btnSave->click();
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
  form.tlbtnDelete->click();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].contains("Attention! Project catalog will be deleted!"));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(m.ImgCount(), 2);

  // "Delete all images": the list empties, the folders stay on disk.
  const std::string kept = m.PrjImage(0).Project().ProjectPath();
  cvxtest::AnswerBoxes({0}, &texts);
  form.tlbtnDeleteAll->click();
  EXPECT_EQ(m.ImgCount(), 0);
  EXPECT_TRUE(form.edtPrjDir->text().isEmpty());
  EXPECT_TRUE(form.edtPrjBasePoints->text().isEmpty());
  EXPECT_EQ(form.lblPointCount->text(), "Number of base points: 0");
  EXPECT_TRUE(fs::exists(kept + "Project.prj"));
  EXPECT_EQ(fx.Settings.PathProjects(), fx.Prj.Path().string() + "/");
}

} // namespace
