// The photo cloud from the main window: photos added through the ribbon, the
// three stages with their progress window, a stop, missing libraries, and
// the result opened as a scan with the posed photos drawn in the 3-D view.
#include "../../foundation/ui/WindowClick.h"
#include "WindowClose.h"
#include "app/ui/QsMainFrm.h"

#include "../../outside/nimbus/RoomScene.h"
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
#include "scans/QsPointsCatalogConverter.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
        cvxtest::ClickThroughWindow(f->GetButton(0));
      }
    });
    FTimer->start(5);
  }
  ~TBoxAnswerer() { delete FTimer; }

private:
  QTimer *FTimer;
};

// The window record the cloud library reports to, put in front of the
// program's own: every message and line goes on to the program's, and the
// library's thread can be held at the first message a test names until the
// test has pressed Stop, so the Stop lands at a known point of the work.
class THeldWindow {
public:
  // Takes the place of the photo cloud's record; the next key matching hands it on to the library.
  void Install(TQsCloud &aCloud) {
    FRelay = aCloud.DllWnd();
    aCloud.SetDllWnd(&FRecord);
  }
  void HoldAt(std::function<bool(intptr_t aDone, intptr_t aTotal)> aWhen) {
    std::lock_guard<std::mutex> lock(FLock);
    FWhen = std::move(aWhen);
    FMessages.clear();
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(FLock);
    return FHeld;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(FLock);
    FHeld = false;
    FChanged.notify_all();
  }
  std::vector<std::pair<intptr_t, intptr_t>> Messages() {
    std::lock_guard<std::mutex> lock(FLock);
    return FMessages;
  }
  ~THeldWindow() { Release(); }

private:
  static void Post(void *aContext, intptr_t aDone, intptr_t aTotal) {
    auto *self = static_cast<THeldWindow *>(aContext);
    if (self->FRelay && self->FRelay->PostMessage)
      self->FRelay->PostMessage(self->FRelay->Context, aDone, aTotal);
    std::unique_lock<std::mutex> lock(self->FLock);
    self->FMessages.push_back({aDone, aTotal});
    if (self->FWhen && self->FWhen(aDone, aTotal)) {
      self->FWhen = nullptr;
      self->FHeld = true;
      self->FChanged.wait(lock, [self] { return !self->FHeld; });
    }
  }
  static void Text(void *aContext, const char *aText) {
    auto *self = static_cast<THeldWindow *>(aContext);
    if (self->FRelay && self->FRelay->PostText)
      self->FRelay->PostText(self->FRelay->Context, aText);
  }

  const RCloudWindow *FRelay = nullptr;
  RCloudWindow FRecord{this, &THeldWindow::Post, &THeldWindow::Text};
  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<bool(intptr_t, intptr_t)> FWhen;
  bool FHeld = false;
  std::vector<std::pair<intptr_t, intptr_t>> FMessages;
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

  // Runs a stage from its action, pressing Stop in the progress window once
  // the library is held, then letting the library go on; returns the texts
  // of the boxes.
  QStringList RunStageStopped(const char *aAction, bool &aStopped) {
    aStopped = false;
    auto *stopper = new QTimer;
    QObject::connect(stopper, &QTimer::timeout, [&] {
      if (aStopped || !ProcForm || !Library.Held())
        return;
      aStopped = true;
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
      Library.Release();
    });
    stopper->start(5);
    QStringList texts = RunStage(aAction);
    delete stopper;
    return texts;
  }
  // Photographs of the cloud library's test room from aPoses, added through the ribbon.
  void AddRoomPhotos(const std::vector<roomscene::TPose> &aPoses) {
    QStringList photos;
    for (const fs::path &f : roomscene::Photograph(Data.Path() / "room", aPoses))
      photos << QString::fromStdString(f.string());
    SetFileDialogHook([photos](const RFileDialogRequest &) { return photos; });
    A("acnOpenCloudImage")->trigger();
    ASSERT_EQ(QsIInterface->ImageCatalog()->Count(), int(aPoses.size()));
  }

  std::unique_ptr<TQsMainForm> Form;
  cvxtest::TempDir Data;
  THeldWindow Library; // outlives the form: the library is never left holding it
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

  // No library anywhere: said once, with where it was looked for; the stage
  // failed and goes no further (no matching, no second library's error).
  cvxtest::TempDir empty;
  platform::SetLibraryDir(empty.Path());
  ::unsetenv("CVX_LIBRARY_DIR");
  QStringList texts = RunStage("acnFindFeatures");
  ASSERT_EQ(texts.size(), 2) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts[0], "Load SIFT dll error!\nlibSiftGPU32.so was not found in " +
                          QString::fromStdString(empty.Path().string() + ", " + platform::ProgramDir().string()));
  EXPECT_EQ(texts[1], "Finding features failed!\nPhotos without features: 3 (IMG_0.jpg, IMG_1.jpg, IMG_2.jpg)");
  EXPECT_EQ(QsClInterface->Cloud()->CloudStep(), TCloudStep::cs_None);
  EXPECT_FALSE(A("acnSparseCloud")->isEnabled());
  EXPECT_EQ(ProcForm, nullptr);

  // The libraries where a program-only build leaves them, beside the
  // program: every photo gets its features and the keys are matched.
  platform::SetLibraryDir(fs::path(CVX_PROGRAM).parent_path());
  texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Finding features complete: \nTotal time: ")) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_EQ(QsClInterface->Cloud()->FeaturelessCount(), 0);
  EXPECT_EQ(QsClInterface->Cloud()->CloudStep(), TCloudStep::cs_KeysMatched);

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
    cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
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
  // The folder dialog waits three hours for the user, then the conversion
  // takes twenty minutes by the stage's clock: the total time counts the
  // work, not the wait.
  std::chrono::steady_clock::duration offset{};
  int readsAfterAnswer = -1;
  QsCloudFrame->SetClock([&] {
    if (readsAfterAnswer >= 0 && ++readsAfterAnswer == 2)
      offset += std::chrono::minutes(20);
    return std::chrono::steady_clock::now() + offset;
  });
  SetFolderChoiceHook([&](const QString &, const QString &) {
    offset += std::chrono::hours(3);
    readsAfterAnswer = 0;
    return QString::fromStdString(out.string());
  });
  texts = RunStage("acnDenseCloud");
  QsCloudFrame->SetClock(nullptr);
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Making dense cloud complete!\nTotal time: 00:2")) << texts.last().toStdString();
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

  // The dense cloud again into the folder of the scan now open: its one
  // catalog is refused, so the stage made nothing the user can open and
  // says it failed, never "complete".
  texts = RunStage("acnDenseCloud");
  ASSERT_EQ(texts.size(), 2) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts[0], QsCloudErrorText(kErrTargetOpen));
  EXPECT_EQ(texts[1], "Making dense cloud failed!\nPoint catalogs written: 0, not converted: 1");
}

// A program-only build ("scripts/run") builds the program target: the
// libraries its photo-cloud commands load are among what that target builds.
TEST(ProgramTarget, BuildsTheLibrariesItLoads) {
  const fs::path build = CVX_BUILD_DIR;
  if (!fs::exists(build / "build.ninja"))
    GTEST_SKIP() << "not a Ninja build";
  QProcess ninja;
  ninja.start("ninja", {"-C", QString::fromStdString(build.string()), "-t", "commands", "corvanexis"});
  ASSERT_TRUE(ninja.waitForFinished(60000));
  const QString commands = QString::fromLocal8Bit(ninja.readAllStandardOutput());
  for (const char *lib : {"libSiftGPU32.so", "libNimbus32.so"})
    EXPECT_TRUE(commands.contains(QString("-o src/") + lib)) << lib;
}

// Stage failures: the library's error is shown, the stage ends as failed
// with no time, and no later step runs or asks anything.
TEST_F(CloudStages, FailedStagesSayTheyFailedAndStopThere) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  const QStringList photos = {Photo(0), Photo(1), Photo(2), Photo(3)};
  SetFileDialogHook([photos](const RFileDialogRequest &) { return photos; });
  A("acnOpenCloudImage")->trigger();
  ASSERT_EQ(QsIInterface->ImageCatalog()->Count(), 4);
  // The fourth stopped being a photograph after it was listed.
  std::ofstream(photos[3].toStdString(), std::ios::trunc) << "no longer a photograph\n";
  platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  ::setenv("CVX_LIBRARY_DIR", CVX_OUTSIDE_DIR, 1);
  platform::TSharedLibrary fake;
  ASSERT_TRUE(fake.Load("Nimbus32.dll")) << fake.Error();
  fake.Function<void (*)()>("FakeReset")();
  auto setFail = fake.Function<void (*)(const char *)>("FakeSetFail");
  auto calls = fake.Function<int (*)(const char *)>("FakeCalls");
  QStringList texts = RunStage("acnFindFeatures");
  ASSERT_EQ(texts.size(), 2) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts[0], "Run SIFT Error!\nIMG_3.jpg: not a readable, complete photograph");
  EXPECT_TRUE(texts[1].startsWith("Finding features complete")) << texts[1].toStdString();
  EXPECT_TRUE(texts[1].contains("\nPhotos without features: 1 (IMG_3.jpg)")) << texts[1].toStdString();

  setFail("CLOUDOnInit");
  texts = RunStage("acnSparseCloud");
  ASSERT_EQ(texts.size(), 2) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts[0], "The photo-cloud library could not complete this step!");
  EXPECT_EQ(texts[1], "Making sparse cloud failed!\nPhotos left out without features: 1 (IMG_3.jpg)");
  EXPECT_EQ(calls("CLOUDBundleToPMVS"), 0);
  EXPECT_EQ(calls("CLOUDRadialUndistortion"), 0);
  EXPECT_EQ(QsClInterface->Cloud()->FeatureCatalogs()->PosedCount(), 0);
  EXPECT_FALSE(A("acnDenseCloud")->isEnabled());

  setFail("");
  texts = RunStage("acnSparseCloud");
  ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts[0].startsWith("Making sparse cloud complete!")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains("\nPhotos placed: 3 of 4\nPhotos left out without features: 1 (IMG_3.jpg)"))
      << texts[0].toStdString();
  ASSERT_TRUE(A("acnDenseCloud")->isEnabled());

  // Principal points that are not this run's (their focal lengths are not
  // the poses') are named, and every photograph keeps its middle.
  const fs::path centres = fs::path(QsClInterface->Cloud()->TempDir()) / "Cloud" / "sparse" / "bundle.out.centres";
  cvxtest::WriteFileBytes(centres, "# principal points\n3\n512 32 24\n512 32 24\n512 32 24\n");
  texts = RunStage("acnSparseCloud");
  ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts[0].startsWith("Making sparse cloud complete!")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains("\nPhotos placed: 3 of 4\nThe principal points file " +
                                QString::fromStdString(centres.string()) +
                                " belongs to another run: the principal points are taken at the photographs' middle"))
      << texts[0].toStdString();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(QsClInterface->Cloud()->FeatureCatalogs()->GetFeatureCatalog(i)->Camera().PrincipalX, 0) << i;
  fs::remove(centres);

  setFail("CLOUDClusterDenseCloud");
  int asked = 0;
  SetFolderChoiceHook([&](const QString &, const QString &) {
    ++asked;
    return QString::fromStdString(Data.Path().string());
  });
  texts = RunStage("acnDenseCloud");
  EXPECT_EQ(texts, QStringList({"The photo-cloud library could not complete this step!", "Making dense cloud failed!"}));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(calls("CLOUDDenseCloud"), 0);
  setFail("");
}

namespace {
// Whether process aPid has ended (gone, or a zombie nobody reaped yet).
bool ProcessEnded(pid_t aPid) {
  std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
  std::string all;
  if (!std::getline(stat, all))
    return true;
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}
} // namespace

// Stop while "Calculate parameters" waits for the colmap program ends that
// program and everything it started, runs no later step, applies nothing
// and says the stage was aborted. The colmap here is a stand-in that sleeps
// where the mapper would work (the real one makes the database first, when
// installed), so the stop is the only way it ends early.
TEST_F(CloudStages, StopEndsTheSparseProgramAndSkipsTheLaterSteps) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  const QStringList photos = {Photo(0), Photo(1), Photo(2)};
  SetFileDialogHook([photos](const RFileDialogRequest &) { return photos; });
  A("acnOpenCloudImage")->trigger();
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  QStringList texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  ASSERT_TRUE(texts.last().startsWith("Finding features complete")) << texts.join(" | ").toStdString();

  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string real;
  for (const char *dir : {"/usr/bin", "/usr/local/bin"})
    if (fs::exists(fs::path(dir) / "colmap"))
      real = (fs::path(dir) / "colmap").string();
  cvxtest::TempDir stub;
  const fs::path started = stub.Path() / "started", finished = stub.Path() / "finished";
  {
    std::ofstream script(stub.Path() / "colmap");
    script << "#!/bin/sh\nPATH=/usr/bin:/bin\n";
    if (!real.empty())
      script << "if [ \"$1\" = database_creator ]; then exec " << real << " \"$@\"; fi\n";
    script << "sleep 600 &\necho \"$$ $! $1\" > " << started.string() << ".tmp\nmv " << started.string() << ".tmp "
           << started.string() << "\nwait\ntouch " << finished.string() << "\n";
  }
  fs::permissions(stub.Path() / "colmap", fs::perms::owner_all);
  ::setenv("PATH", (stub.Path().string() + ":" + savedPath).c_str(), 1);

  auto *stopper = new QTimer;
  bool stopped = false;
  QObject::connect(stopper, &QTimer::timeout, [&] {
    if (!stopped && ProcForm && fs::exists(started)) {
      stopped = true;
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
    }
  });
  stopper->start(5);
  texts = RunStage("acnSparseCloud");
  delete stopper;
  ::setenv("PATH", savedPath.c_str(), 1);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(texts, QStringList{"Making sparse cloud aborted !"});

  std::ifstream in(started);
  long shell = 0, sleeper = 0;
  std::string command;
  in >> shell >> sleeper >> command;
  EXPECT_EQ(command, real.empty() ? "database_creator" : "mapper");
  EXPECT_TRUE(WaitFor([&] { return ProcessEnded(pid_t(shell)) && ProcessEnded(pid_t(sleeper)); }));
  EXPECT_FALSE(fs::exists(finished));
  // Nothing after the adjustment ran, nothing was applied.
  TQsCloud *c = QsClInterface->Cloud();
  EXPECT_FALSE(fs::exists(fs::path(c->TempDir()) / "Cloud" / "options" / "views.txt"));
  EXPECT_EQ(c->FeatureCatalogs()->PosedCount(), 0);
  EXPECT_EQ(c->CloudStep(), TCloudStep::cs_KeysMatched);
  EXPECT_FALSE(A("acnDenseCloud")->isEnabled());
}

// Stop while the keys are matched ends the matching: the stage ends once the
// library has, writes no match table and leaves no text behind; the next
// stage's message holds only its own library line.
TEST_F(CloudStages, StopEndsTheKeyMatchingAndTheNextStageStartsClean) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(AddRoomPhotos(roomscene::ConvergingPoses(8, 12)));
  TQsCloud &cloud = *QsClInterface->Cloud();
  Library.Install(cloud);
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  // Held once the first of the 28 pairs is matched.
  Library.HoldAt([](intptr_t aDone, intptr_t) { return aDone >= 1; });
  bool stopped = false;
  QStringList texts = RunStageStopped("acnFindFeatures", stopped);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(texts, QStringList{"Finding features aborted!"});
  EXPECT_FALSE(cloud.CloudThreadWrapper()->Running()) << "the matching runs on after its stage";
  EXPECT_FALSE(fs::exists(fs::path(cloud.TempDir()) / "Cloud" / "matches" / "matches.txt"));
  EXPECT_EQ(cloud.CloudStep(), TCloudStep::cs_None);
  const auto messages = Library.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_LT(messages.back().first, messages.back().second) << "every pair was matched";
  EXPECT_EQ(cloud.FeaturelessCount(), 0);

  // Again, with the stand-in library: only its own line is shown.
  platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  ::setenv("CVX_LIBRARY_DIR", CVX_OUTSIDE_DIR, 1);
  texts = RunStage("acnFindFeatures");
  ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts[0].startsWith("Finding features complete: \nTotal time: ")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].endsWith("\nFake library: keys matched")) << texts[0].toStdString();
  EXPECT_EQ(cloud.CloudStep(), TCloudStep::cs_KeysMatched);
}

// Stop pressed as the third photo's features arrive: the photo searched in
// vain is without features, the two the search never reached are named as
// not processed.
TEST_F(CloudStages, AStoppedFeatureSearchNamesThePhotosItNeverReached) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(AddRoomPhotos(roomscene::ConvergingPoses(5, 12)));
  // The second stops being a photograph after it was added.
  std::ofstream(QsIInterface->ImageCatalog()->GetImage(1)->FileName(), std::ios::trunc) << "no longer a photograph\n";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  int found = 0;
  QsClInterface->SetOnSIFTChange([&found] {
    if (++found == 2 && ProcForm)
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
  });
  const QStringList texts = RunStage("acnFindFeatures");
  QsClInterface->SetOnSIFTChange(nullptr);
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_EQ(texts.last(), "Finding features aborted!\nPhotos without features: 1 (IMG_0002.JPG)\n"
                          "Photos not processed, as the search was stopped: 2 (IMG_0004.JPG, IMG_0005.JPG)")
      << texts.join(" | ").toStdString();
}

// Stop pressed once colmap has placed the photographs, while the sparse
// stage judges how well they fix the focal length: the stage is aborted and
// applies no poses. Run again without a stop, it completes and poses every
// photo.
TEST_F(CloudStages, StopWhileTheFocalLengthIsJudgedAbortsCalculateParameters) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(AddRoomPhotos(roomscene::ConvergingPoses(8, 12)));
  TQsCloud &cloud = *QsClInterface->Cloud();
  Library.Install(cloud);
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  QStringList texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  ASSERT_TRUE(texts.last().startsWith("Finding features complete")) << texts.join(" | ").toStdString();
  // The photos carry no focal length: one refining run, placed at 90 of 100.
  Library.HoldAt([](intptr_t aDone, intptr_t aTotal) { return aDone == 90 && aTotal == 100; });
  bool stopped = false;
  texts = RunStageStopped("acnSparseCloud", stopped);
  ASSERT_TRUE(stopped) << texts.join(" | ").toStdString();
  EXPECT_EQ(texts, QStringList{"Making sparse cloud aborted !"});
  EXPECT_FALSE(cloud.CloudThreadWrapper()->Running());
  EXPECT_EQ(cloud.FeatureCatalogs()->PosedCount(), 0);
  EXPECT_EQ(cloud.CloudStep(), TCloudStep::cs_KeysMatched);
  EXPECT_FALSE(fs::exists(fs::path(cloud.TempDir()) / "Cloud" / "sparse" / "list.rd.txt"));

  texts = RunStage("acnSparseCloud");
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Making sparse cloud complete!")) << texts.join(" | ").toStdString();
  EXPECT_EQ(cloud.FeatureCatalogs()->PosedCount(), 8);
}

// A re-matching stopped after an earlier one had completed removes the
// earlier match table: "Calculate parameters" is off until the keys are
// matched again, instead of failing for want of the table.
TEST_F(CloudStages, CalculateParametersNeedsTheMatchTableAStoppedReMatchingRemoved) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(AddRoomPhotos(roomscene::ConvergingPoses(8, 12)));
  TQsCloud &cloud = *QsClInterface->Cloud();
  Library.Install(cloud);
  const fs::path table = fs::path(cloud.TempDir()) / "Cloud" / "matches" / "matches.txt";
  // Matched to the end (the stand-in library): the table is there.
  platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  ::setenv("CVX_LIBRARY_DIR", CVX_OUTSIDE_DIR, 1);
  QStringList texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  ASSERT_TRUE(texts.last().startsWith("Finding features complete")) << texts.join(" | ").toStdString();
  ASSERT_TRUE(fs::exists(table));
  EXPECT_TRUE(A("acnSparseCloud")->isEnabled());

  // Matched again with the build's library, stopped after the first pair.
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  Library.HoldAt([](intptr_t aDone, intptr_t) { return aDone >= 1; });
  bool stopped = false;
  texts = RunStageStopped("acnFindFeatures", stopped);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(texts, QStringList{"Finding features aborted!"});
  ASSERT_FALSE(fs::exists(table));
  EXPECT_FALSE(A("acnSparseCloud")->isEnabled()) << "offered without a match table";
  EXPECT_FALSE(A("acnDenseCloud")->isEnabled());
  // Even when asked for, nothing runs and nothing fails.
  texts = RunStage("acnSparseCloud");
  EXPECT_TRUE(texts.isEmpty()) << texts.join(" | ").toStdString();

  // Matched again to the end: offered again.
  platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().startsWith("Finding features complete")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(A("acnSparseCloud")->isEnabled());
}

// Stop during "Construct cloud" ends the dense cloud between pairs: the stage
// is aborted, asks for no folder and reports no dense points. A
// Stop that comes once every pair is matched is too late to end it: the
// cloud that was made is offered and converted, and the stage completes.
TEST_F(CloudStages, StopDuringConstructCloudEndsBetweenPairsAndAMadeCloudIsOffered) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  const auto poses = roomscene::ConvergingPoses(8, 12);
  const int views = int(poses.size());
  ASSERT_NO_FATAL_FAILURE(AddRoomPhotos(poses));
  TQsCloud &cloud = *QsClInterface->Cloud();
  Library.Install(cloud);
  // Features with the build's library, matches and a sparse cloud with the stand-in.
  platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  ::setenv("CVX_LIBRARY_DIR", CVX_OUTSIDE_DIR, 1);
  QStringList texts = RunStage("acnFindFeatures");
  ASSERT_FALSE(texts.isEmpty());
  ASSERT_TRUE(texts.last().startsWith("Finding features complete")) << texts.join(" | ").toStdString();
  texts = RunStage("acnSparseCloud");
  ASSERT_FALSE(texts.isEmpty());
  ASSERT_TRUE(texts.last().startsWith("Making sparse cloud complete!")) << texts.join(" | ").toStdString();
  // The sparse result of these photographs: their true poses, made into the
  // library's views by the build's library as the sparse stage makes them.
  const fs::path work = fs::path(cloud.TempDir()) / "Cloud";
  roomscene::WriteTrueBundle(work / "sparse" / "bundle.out", roomscene::Scene(), poses);
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  cloud.BeginStage();
  ASSERT_TRUE(cloud.BundleToPMVS());
  ASSERT_TRUE(cloud.RadialUndistort());
  ASSERT_EQ(cloud.CloudStep(), TCloudStep::cs_SparseMade);
  ASSERT_TRUE(A("acnDenseCloud")->isEnabled());

  const fs::path out = Data.Path() / "cloud";
  fs::create_directories(out);
  int asked = 0;
  SetFolderChoiceHook([&](const QString &, const QString &) {
    ++asked;
    return QString::fromStdString(out.string());
  });
  // The clustering reports 1 of 1; the dense cloud 2 steps a view, first the
  // pairs, then the checks against the other views.
  Library.HoldAt([](intptr_t aDone, intptr_t aTotal) { return aTotal > 1 && aDone >= 1; });
  bool stopped = false;
  texts = RunStageStopped("acnDenseCloud", stopped);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts[0].startsWith("Making dense cloud aborted!")) << texts[0].toStdString();
  EXPECT_FALSE(texts[0].contains("dense points")) << texts[0].toStdString();
  EXPECT_EQ(asked, 0);
  for (const auto &[done, total] : Library.Messages())
    EXPECT_TRUE(total == 1 || done <= views) << done << " of " << total << ": checked after the stop";
  EXPECT_FALSE(fs::exists(work / "options" / "scans.txt"));
  EXPECT_TRUE(fs::is_empty(out));

  Library.HoldAt([](intptr_t aDone, intptr_t aTotal) { return aTotal > 1 && aDone > aTotal / 2; });
  texts = RunStageStopped("acnDenseCloud", stopped);
  ASSERT_TRUE(stopped);
  ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts[0].startsWith("Making dense cloud complete!\nTotal time: ")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains("\nPoint catalogs written: 1\n")) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains(" dense points in 1 point files")) << texts[0].toStdString();
  // How much of the photographs was left without depth reaches the user too.
  EXPECT_TRUE(texts[0].contains(QRegularExpression(
      "; (\\d+ %|under 1 %) of the textured area of the matched views was left without depth")))
      << texts[0].toStdString();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(out / "cluster-0000.qpf"));
  EXPECT_EQ(cloud.CloudStep(), TCloudStep::cs_DenseMade);
  EXPECT_FALSE(cloud.StopRequested());
}

// The close box pressed as the first photo's features arrive: the program
// stays and says which command holds it, the progress keeps reaching its
// window, and the search goes on to its end. With nothing running, the
// close box then asks and ends the program.
TEST_F(CloudStages, TheCloseBoxWaitsForTheFeatureSearch) {
  Start();
  ASSERT_TRUE(WaitFor([] { return QsImageFrame != nullptr && QsCloudFrame != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(AddRoomPhotos(roomscene::ConvergingPoses(4, 12)));
  TQsCloud &cloud = *QsClInterface->Cloud();
  Library.Install(cloud);
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  QString running, end;
  bool kept = false;
  QsClInterface->SetOnSIFTChange([&] {
    if (!running.isEmpty())
      return;
    running = cvxtest::PressCloseBoxAnsweredOk(Form.get());
    kept = QsKernel && Form->isVisible() && ProcForm;
    cvxtest::AnswerBox(&end);
  });
  A("acnFindFeatures")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !end.isEmpty() && ProcForm == nullptr; }));
  QsClInterface->SetOnSIFTChange(nullptr);
  EXPECT_EQ(running, "\"Find features\" is running.\nPress Cancel in its progress window to stop it, or wait until "
                     "it ends; then close the program.");
  EXPECT_TRUE(kept);
  EXPECT_TRUE(end.startsWith("Finding features complete")) << end.toStdString();
  EXPECT_EQ(cloud.CloudStep(), TCloudStep::cs_KeysMatched);
  const auto messages = Library.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().first, messages.back().second) << "the progress stopped short of the end";

  QString question;
  cvxtest::AnswerBox(&question, 0); // Yes
  cvxtest::CloseThroughWindowSystem(Form.get());
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_EQ(question, "Exit program?");
  Form.reset();
}
