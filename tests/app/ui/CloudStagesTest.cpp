// The photo cloud from the main window: photos added through the ribbon, the
// three stages with their progress window, a stop, missing libraries, and
// the result opened as a scan with the posed photos drawn in the 3-D view.
#include "app/ui/QsMainFrm.h"

#include "../../scans/ui/UiBoxes.h"
#include "../AppTestEnv.h"
#include "app/ui/QsRibbon.h"
#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "cloud/ui/QsCloudFrme.h"
#include "cloud/ui/QsImageFrme.h"
#include "foundation/ui/ProcFrm.h"
#include "platform/SharedLibrary.h"
#include "points/QsInterface.h"
#include "points/ui/QsPointsFrme.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Answers every message box that opens until it is destroyed, keeping the texts.
class TBoxAnswerer {
public:
  explicit TBoxAnswerer(QStringList *aTexts) {
    FTimer = new QTimer;
    QObject::connect(FTimer, &QTimer::timeout, [aTexts] {
      if (auto *f = cvxtest::OpenWindow<TCustomDlgForm>()) {
        *aTexts << cvxtest::BoxText(f);
        f->GetButton(0)->click();
      }
    });
    FTimer->start(5);
  }
  ~TBoxAnswerer() { delete FTimer; }

private:
  QTimer *FTimer;
};

class CloudStages : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
  }
  void TearDown() override {
    if (Form) {
      QStringList texts;
      TBoxAnswerer yes(&texts);
      Form->Action(QStringLiteral("acnExit"))->trigger();
      for (int i = 0; i < 2000 && Form->isVisible(); ++i)
        Pump(5);
      Form.reset();
    }
    SetFileDialogHook(nullptr);
    SetFolderChoiceHook(nullptr);
    platform::SetLibraryDir({});
    ::unsetenv("CVX_LIBRARY_DIR");
    AppEnvTest::TearDown();
  }
  void Start() {
    Form = std::make_unique<TQsMainForm>();
    Form->SetStartDelay(20);
    Form->FormCreate({});
    Form->resize(1280, 800);
    Form->show();
  }
  static void Pump(int aMs) {
    QEventLoop loop;
    QTimer::singleShot(aMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  static bool WaitFor(const std::function<bool()> &aDone) {
    for (int i = 0; i < 4000 && !aDone(); ++i)
      Pump(5);
    return aDone();
  }
  QAction *A(const char *aName) const { return Form->Action(QString::fromLatin1(aName)); }
  // Runs a stage from its action, answering every box; returns their texts.
  QStringList RunStage(const char *aAction) {
    QStringList texts;
    TBoxAnswerer answer(&texts);
    A(aAction)->trigger();
    return texts;
  }
  // A textured photo: random discs on a gradient, so features are plenty.
  QString Photo(int aIndex) {
    QImage image(480, 360, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 360);
    g.setColorAt(0, QColor(40 + 60 * aIndex, 90, 160));
    g.setColorAt(1, QColor(230, 200, 80));
    p.fillRect(image.rect(), g);
    QRandomGenerator rnd(quint32(7 + aIndex));
    for (int i = 0; i < 300; ++i) {
      p.setBrush(QColor(rnd.bounded(256), rnd.bounded(256), rnd.bounded(256)));
      p.drawEllipse(QPoint(rnd.bounded(480), rnd.bounded(360)), 3 + rnd.bounded(12), 3 + rnd.bounded(12));
    }
    p.end();
    const QString file = QString::fromStdString((Data / ("IMG_" + std::to_string(aIndex) + ".jpg")).string());
    EXPECT_TRUE(image.save(file, "JPG", 95));
    return file;
  }

  std::unique_ptr<TQsMainForm> Form;
  cvxtest::TempDir Data;
};

} // namespace

TEST_F(CloudStages, FromPhotosToAScanWithPosedPhotos) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  EXPECT_TRUE(Form->tbshtImages()->isAncestorOf(QsImageFrame));
  EXPECT_TRUE(Form->tbshtCloud()->isAncestorOf(QsCloudFrame));
  EXPECT_FALSE(QsCloudFrame->isVisible());
  EXPECT_FALSE(A("acnFindFeatures")->isEnabled()) << "no photos yet";

  // Photos through the ribbon's "Add".
  const QStringList photos = {Photo(0), Photo(1), Photo(2)};
  SetFileDialogHook([photos](const RFileDialogRequest &aRequest) {
    EXPECT_TRUE(aRequest.Multi);
    return photos;
  });
  A("acnOpenCloudImage")->trigger();
  EXPECT_EQ(Form->pgctrlFiles()->currentWidget(), Form->tbshtImages());
  ASSERT_EQ(QsIInterface->ImageCatalog()->Count(), 3);
  QTableWidget *grid = QsImageFrame->strgrdCloudImages();
  ASSERT_EQ(grid->rowCount(), 3);
  EXPECT_EQ(grid->item(1, 1)->text(), "IMG_1");
  EXPECT_EQ(grid->item(1, 4)->text(), "480");
  EXPECT_EQ(grid->item(1, 5)->text(), "360");
  EXPECT_TRUE(A("acnFindFeatures")->isEnabled());
  EXPECT_FALSE(A("acnSparseCloud")->isEnabled());
  EXPECT_FALSE(A("acnDenseCloud")->isEnabled());
  Pump(50);
  cvxtest::SaveScreenshot(Form.get(), "cloud_images_frame.png");

  // No library anywhere: each is reported by its message, and the pipeline
  // does not move on.
  cvxtest::TempDir empty;
  platform::SetLibraryDir(empty.Path());
  ::unsetenv("CVX_LIBRARY_DIR");
  QStringList texts = RunStage("acnFindFeatures");
  EXPECT_TRUE(texts.contains("Load SIFT dll error!")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("The photo-cloud library cannot be loaded!")) << texts.join(" | ").toStdString();
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().contains("Photos without features: 3")) << texts.last().toStdString();
  EXPECT_EQ(QsClInterface->Cloud()->CloudStep(), TCloudStep::cs_None);
  EXPECT_FALSE(A("acnSparseCloud")->isEnabled());
  EXPECT_EQ(ProcForm, nullptr);

  // The build's feature library and a stand-in cloud library that holds the
  // key matching until the test lets it go.
  platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  ::setenv("CVX_LIBRARY_DIR", CVX_OUTSIDE_DIR, 1);
  platform::TSharedLibrary fake;
  ASSERT_TRUE(fake.Load("Nimbus32.dll")) << fake.Error();
  auto setBlock = fake.Function<void (*)(const char *)>("FakeSetBlock");
  auto calls = fake.Function<int (*)(const char *)>("FakeCalls");
  fake.Function<void (*)()>("FakeReset")();
  setBlock("CLOUDKeysMatch");
  // Stop, pressed while the matching runs, ends the stage as aborted.
  auto *stopper = new QTimer;
  bool stopped = false;
  QObject::connect(stopper, &QTimer::timeout, [&] {
    if (stopped || !ProcForm || calls("CLOUDKeysMatch") == 0)
      return;
    stopped = true;
    ProcForm->GetButton(TProcButton::pbtnCancel)->click();
  });
  stopper->start(5);
  texts = RunStage("acnFindFeatures");
  delete stopper;
  setBlock("");
  EXPECT_TRUE(stopped);
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_EQ(texts.last(), "Finding features aborted!");
  TQsCLFeatureCatalogKeeper &k = *QsClInterface->Cloud()->FeatureCatalogs();
  ASSERT_EQ(k.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_GT(k.GetFeatureCatalog(i)->Count(), 50) << i;

  // Again to its end: the photos keep their features, the keys are matched,
  // and the library's own line reaches the user.
  texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Finding features complete: \nTotal time: ")) << texts.last().toStdString();
  EXPECT_TRUE(texts.last().contains("Fake library: keys matched")) << texts.last().toStdString();
  EXPECT_EQ(QsClInterface->Cloud()->CloudStep(), TCloudStep::cs_KeysMatched);
  EXPECT_TRUE(A("acnSparseCloud")->isEnabled());
  EXPECT_FALSE(A("acnDenseCloud")->isEnabled());

  texts = RunStage("acnSparseCloud");
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Making sparse cloud complete!")) << texts.last().toStdString();
  EXPECT_TRUE(texts.last().contains("Photos placed: 3 of 3")) << texts.last().toStdString();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(k.GetFeatureCatalog(i)->UseMatrix());
    EXPECT_NE(k.GetFeatureCatalog(i)->Texture(), 0u) << i;
  }
  EXPECT_TRUE(A("acnDenseCloud")->isEnabled());

  const fs::path out = Data.Path() / "cloud";
  fs::create_directories(out);
  SetFolderChoiceHook([out](const QString &, const QString &) { return QString::fromStdString(out.string()); });
  texts = RunStage("acnDenseCloud");
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Making dense cloud complete!")) << texts.last().toStdString();
  EXPECT_TRUE(texts.last().contains("Point catalogs written: 1")) << texts.last().toStdString();
  ASSERT_TRUE(fs::exists(out / "part0.qpf"));

  // The catalog opens as a scan; the 3-D view draws it with the posed photos.
  const QString catalog = QString::fromStdString((out / "part0.qpf").string());
  SetFileDialogHook([catalog](const RFileDialogRequest &) { return QStringList{catalog}; });
  A("acnOpenScan")->trigger();
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 1; }));
  Form->SelectModule(mpPoints);
  ASSERT_TRUE(WaitFor([this] { return Form->isEnabled() && ProcForm == nullptr; }));
  auto cameraLines = [] {
    const QImage image = QsPointsFrame->pnlPanelGL->grabFramebuffer();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        n += qRed(c) > 150 && qRed(c) < 230 && qGreen(c) < 30 && qBlue(c) < 30;
      }
    return n;
  };
  // Looked at from above and further away, the photos stand over the points.
  TQsViewer *view = QsInterface->ViewerKeeper()->ActiveViewer();
  ASSERT_NE(view, nullptr);
  view->SetStartMovePoint(500, 300);
  view->Rotate(500, 200);
  view->Zoom(500, 300, 0.3);
  view->UpdateView();
  EXPECT_TRUE(WaitFor([&] { return cameraLines() > 20; })) << cameraLines();
  Pump(100);
  cvxtest::SaveScreenshot(Form.get(), "cloud_cameras_3d.png");
  Form->SelectModule(mpDataControl);
}
