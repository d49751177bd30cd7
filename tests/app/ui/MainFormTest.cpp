#include "../../foundation/ui/WindowClick.h"
#include "WindowClose.h"
#include "SessionRequest.h"
#include "app/ui/QsMainFrm.h"

#include "../../scans/ui/UiBoxes.h"
#include "../AppTestEnv.h"
#include "../../ortho/OrthoFileBytes.h"
#include "../../points/MarkReFit.h"
#include "../../points/ui/PagePress.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "app/ui/AboutFrm.h"
#include "app/ui/QsRibbon.h"
#include "app/ui/QsSettingsFrm.h"
#include "app/ui/SplashFrm.h"
#include "platform/Registry.h"
#include "scans/QsCTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsConvertFrm.h"
#include "scans/ui/QsFileDialogs.h"
#include "scans/ui/TaskFrm.h"
#include "support/CachedAttributes.h"
#include "support/FileSizeLimit.h"
#include "support/FlockStandIn.h"
#include "support/ForeignWrite.h"
#include "support/LaterWrite.h"
#include "support/TestSupport.h"
#include <QRadioButton>
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsTypes.h"
#include "registration/ui/NewMarkFrm.h"
#include "app/QsKernelTypes.h"
#include "foundation/QsKernelSettings.h"
#include "registration/QsLTypes.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/QsPSettingsFrm.h"
#include <QPlainTextEdit>
#include "registration/ui/MoveMarksFrm.h"
#include "points/ui/SelectScansFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "registration/ui/QsLoftFrme.h"
#include "registration/ui/QsRegFrme.h"
#include "registration/ui/RegisterBlockFrm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "drawing/CadConnection.h"
#include "drawing/CadStandIn.h"
#include "foundation/vrx3DObjects.h"
#include "points/QsInterface.h"
#include "points/QsObjectsTypes.h"
#include "points/QsPointExporter.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "points/ui/CalculateVolumeFrm.h"
#include "points/ui/CorrectSectionsFrm.h"
#include "points/ui/CreateSectionsFrm.h"
#include "points/ui/ExportParamsFrm.h"
#include "points/ui/ScanFilterFrm.h"
#include "points/QsTypes.h"
#include "points/ui/QsPointsFrme.h"
#include "points/ui/QsPointsMessages.h"
#include "points/ui/QsScansFrme.h"
#include "points/ui/SectionTracerFrm.h"
#include "points/view/QsViewer.h"
#include "platform/MessagePump.h"
#include "foundation/ui/vrxDialogs.h"
#include "scans/ScanPointsCatalog.h"

#include <QCursor>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A started main window in an environment of its own (settings, temporary folder).
class MainWindow : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    // The points page's views share one set of GL objects, as in the program.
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
  void Start(const QStringList &aArguments = {}) {
    Form = std::make_unique<TQsMainForm>();
    Form->SetStartDelay(20);
    Form->FormCreate(aArguments);
    Form->resize(1280, 800);
    Form->show();
  }
  // Waits (pumping events) until aDone holds.
  // Exit through the menu, saving a refused scan under aKept (defined
  // beside the menu's press).
  void ExitSavingUnder(const std::filesystem::path &aKept, int &aNamed, QStringList &aTexts);
  static bool WaitFor(const std::function<bool()> &aDone) {
    for (int i = 0; i < 4000 && !aDone(); ++i)
      HandleMessageFor(5);
    return aDone();
  }
  static void HandleMessageFor(int aMs) {
    QEventLoop loop;
    QTimer::singleShot(aMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  QAction *A(const char *aName) const { return Form->Action(QString::fromLatin1(aName)); }
  void DeleteHalfThePlanView(int64_t aAll, int64_t &aLeft);
  std::optional<std::string> RegString(const std::string &aKey, const std::string &aName) {
    platform::TRegistry reg(platform::TRegAccess::KeyRead);
    if (!reg.OpenKeyReadOnly("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\" + aKey))
      return std::nullopt;
    return reg.ValueExists(aName) ? reg.ReadString(aName) : std::nullopt;
  }
  std::optional<int32_t> RegInteger(const std::string &aKey, const std::string &aName) {
    platform::TRegistry reg(platform::TRegAccess::KeyRead);
    if (!reg.OpenKeyReadOnly("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\" + aKey))
      return std::nullopt;
    return reg.ReadInteger(aName);
  }

  // Starts the program on a text scan made at aText and copies all of its
  // plan view into a clipboard scan of aPoints points, as the user does:
  // a polygon, Esc, Ctrl+C.
  void OpenAndCopyToClipboard(const fs::path &aText, uint32_t &aPoints);
  // "Autoregistration in blocks" on the registration panel, as the user
  // starts it, its report closed with OK.
  void AutoRegisterInBlocks();

  cvxtest::TempDir FData;
  std::unique_ptr<TQsMainForm> Form;
};

// The points page's active view is drawing.
bool PageDrawing() {
  TQsViewer *v = QsInterface ? QsInterface->ViewerKeeper()->ActiveViewer() : nullptr;
  return v && v->Drawing();
}

TEST(MarkSizeText, CentimetresBothWays) {
  struct Case {
    const char *Text;
    double Metres;
  } cases[] = {{"1.5 cm", 0.015}, {"2,5 cm", 0.025}, {"20", 0.2}, {" 0.1 cm ", 0.001},
               {"abc", 0},        {"", 0},           {"cm", 0}};
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(CmTextToMeters(c.Text), c.Metres) << c.Text;
  EXPECT_EQ(MetersToCmText(0.015), "1.5 cm");
  std::vector<std::string> list;
  FillMarkSizeList(list);
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front(), "0.1 cm");
  EXPECT_EQ(list.back(), "20 cm");
}

TEST(CommandLine, OnlyOneExistingFileOpensAsOrthophoto) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "a.qpo", "x");
  const QString file = QString::fromStdString((dir / "a.qpo").string());
  EXPECT_EQ(CommandLineOrthoFile({file}), file);
  EXPECT_TRUE(CommandLineOrthoFile({}).isEmpty());
  EXPECT_TRUE(CommandLineOrthoFile({file, file}).isEmpty());
  EXPECT_TRUE(CommandLineOrthoFile({file + ".missing"}).isEmpty());
  EXPECT_TRUE(CommandLineOrthoFile({QString::fromStdString(dir.Path().string())}).isEmpty()) << "a folder";
}

// Start-up shows the splash with its statuses, the window comes up enabled
// with the data page; a text point file converted from the conversion panel
// becomes a catalog; Exit writes the settings and removes the instance folder.
TEST_F(MainWindow, StartsConvertsAndExits) {
  std::set<QString> statuses;
  bool shot = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto *s = cvxtest::OpenWindow<TSplashForm>(); s && s->isVisible()) {
      statuses.insert(s->lblProcess()->text());
      if (!shot)
        cvxtest::SaveScreenshot(s, "splash.png");
      shot = true;
    }
  });
  watch.start(1);
  Start();
  watch.stop();
  EXPECT_TRUE(shot) << "no splash was seen during start-up";
  EXPECT_TRUE(statuses.count("Initialization...")) << statuses.size();
  EXPECT_EQ(cvxtest::OpenWindow<TSplashForm>(), nullptr) << "the splash outlived the start";
  ASSERT_NE(QsKernel, nullptr);
  EXPECT_TRUE(QsKernel->Enabled());
  EXPECT_TRUE(Form->isEnabled());
  EXPECT_EQ(Form->windowTitle(), "Corvanexis 3.2.0.1");
  EXPECT_EQ(Form->Ribbon()->TabIndex(), mpDataControl);
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpDataControl);
  EXPECT_EQ(Form->pgctrlFiles()->tabText(Form->pgctrlFiles()->currentIndex()), "Scans");
  const fs::path inst = QsKernel->Settings()->TempDir();
  ASSERT_TRUE(fs::exists(inst / "Index.log"));

  // The conversion panel, opened from its side strip.
  EXPECT_FALSE(Form->ConvertBlockExpanded());
  cvxtest::ClickThroughWindow(Form->btnStatusConvert());
  EXPECT_TRUE(Form->ConvertBlockExpanded());
  ASSERT_NE(QsConvertFrame, nullptr);
  EXPECT_TRUE(Form->pnlConvertClient()->isAncestorOf(QsConvertFrame));
  cvxtest::WriteFileBytes(FData / "site.txt", "10.5 20.25 3.125 100\n11 21 4 200\n12.75 19.5 2.5 300\n");
  const QString input = QString::fromStdString((FData / "site.txt").string());
  SetFileDialogHook([input](const RFileDialogRequest &) { return QStringList{input}; });
  cvxtest::WhenOpen<TTaskForm>([](TTaskForm *f) {
    cvxtest::ClickThroughWindow(f->AddButton());
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnAddTask")->trigger();
  ASSERT_EQ(QsCInterface->Tasks().Count(), 1);
  QString done;
  cvxtest::AnswerBox(&done);
  cvxtest::ClickThroughWindow(QsConvertFrame->RunButton());
  EXPECT_TRUE(done.startsWith("Conversion is completed (1 from 1)!")) << done.toStdString();
  ASSERT_TRUE(fs::exists(FData / "site.qpf"));
  {
    TScanPointsCatalogKeeper keeper;
    EXPECT_GE(keeper.AddCatalog((FData / "site.qpf").string(), true), 0);
    EXPECT_EQ(keeper.Count(), 1);
  }
  // The new catalog opens in the scans frame ...
  ASSERT_NE(QsScansFrame, nullptr);
  EXPECT_TRUE(Form->tbshtScans()->isAncestorOf(QsScansFrame));
  const QString catalog = QString::fromStdString((FData / "site.qpf").string());
  SetFileDialogHook([catalog](const RFileDialogRequest &) { return QStringList{catalog}; });
  Form->pgctrlFiles()->setCurrentIndex(1);
  A("acnOpenScan")->trigger();
  EXPECT_EQ(Form->pgctrlFiles()->tabText(Form->pgctrlFiles()->currentIndex()), "Scans") << "shown first";
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 1; }));
  EXPECT_TRUE(A("acnCloseScan")->isEnabled());
  cvxtest::SaveScreenshot(Form.get(), "main_data_control.png");

  // ... and the "Scans" page draws it: its three points are lit in the view.
  Form->SelectModule(mpPoints);
  ASSERT_NE(QsPointsFrame, nullptr);
  EXPECT_TRUE(Form->tbshtPoints()->isAncestorOf(QsPointsFrame));
  ASSERT_TRUE(WaitFor([] { return QsPointsFrame->tbctrlScans->count() == 2; }));
  auto lit = [] {
    const QImage image = QsPointsFrame->pnlPanelGL->grabFramebuffer();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        // The scan's points are grey (intensity); the axes' overlay is pure red, green or blue.
        n += qRed(c) > 20 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
      }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return lit() >= 3; })) << lit();
  EXPECT_TRUE(WaitFor([&] { return Form->isEnabled() && ProcForm == nullptr; }));
  HandleMessageFor(50);
  cvxtest::SaveScreenshot(Form.get(), "main_points_scan.png");

  // Ctrl+P and Ctrl+O typed on the page (through the window's shortcut
  // handling) set the active view's projection; Ctrl+O opens no orthophoto.
  int fileDialogs = 0;
  QTimer dialogs;
  QObject::connect(&dialogs, &QTimer::timeout, [&] {
    if (auto *d = cvxtest::OpenWindow<QFileDialog>()) {
      ++fileDialogs;
      d->reject();
    }
  });
  dialogs.start(5);
  TQsViewer *view = QsInterface->ViewerKeeper()->ActiveViewer();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Style(), TQsViewerStyle::vs3D);
  // Window shortcuts act in the active window only; other test programs may
  // share the display.
  QApplication::setActiveWindow(Form.get());
  QsPointsFrame->lstbxControl->setFocus();
  QTest::keyClick(QsPointsFrame->lstbxControl, Qt::Key_P, Qt::ControlModifier);
  HandleMessageFor(30);
  EXPECT_TRUE(view->ViewerParams()->Perspective());
  EXPECT_FALSE(A("acnCreateOrtho")->isEnabled()) << "no orthophoto from a perspective view";
  QTest::keyClick(QsPointsFrame->lstbxControl, Qt::Key_O, Qt::ControlModifier);
  HandleMessageFor(30);
  EXPECT_FALSE(view->ViewerParams()->Perspective());
  EXPECT_TRUE(A("acnCreateOrtho")->isEnabled());
  EXPECT_EQ(fileDialogs, 0) << "Ctrl+O opened a file dialog on the Scans page";
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpPoints);
  EXPECT_TRUE(WaitFor([] { return !PageDrawing(); }));

  // Elsewhere Ctrl+O is "Open Orthophoto".
  Form->SelectModule(mpDataControl);
  QApplication::setActiveWindow(Form.get());
  QTest::keyClick(Form->tbshtScans(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return fileDialogs == 1; }));
  dialogs.stop();
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  Form->SelectModule(mpDataControl);

  // Exit asks, once its own command has ended, then writes the settings
  // and removes this run's folder.
  QString question;
  cvxtest::AnswerBox(&question, 0); // Yes
  A("acnExit")->trigger();
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_EQ(question, "Exit program?");
  EXPECT_EQ(QsKernel, nullptr);
  EXPECT_EQ(QsConvertFrame, nullptr);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(fs::exists(inst));
  EXPECT_EQ(RegInteger("Interface", "BlockConvert"), 1);
  EXPECT_EQ(RegInteger("Common", "AutoCadVersion"), 0);
  ASSERT_TRUE(RegString("Common", "TempDir").has_value());
  EXPECT_EQ(fs::path(*RegString("Common", "TempDir")), inst.parent_path().parent_path().string() + "/");
}

// The photo-cloud library's progress goes on reaching the program while
// the close question is up and after it is answered No; Yes lets it go
// before the modules are freed, and nothing comes after.
TEST_F(MainWindow, ExitAnsweredNoKeepsTheCloudRelayAndYesLetsItGo) {
  Start();
  std::vector<std::pair<int, int>> got;
  bool afterTeardown = false;
  Form->SetDllProcessMessage([&](int32_t w, int32_t l) {
    got.emplace_back(w, l);
    afterTeardown = afterTeardown || QsKernel == nullptr;
  });
  const TDllMessagePost post = Form->DllWnd();
  ASSERT_TRUE(post);
  const auto postFromWorker = [post](int w) { std::thread([post, w] { post(w, 12); }).join(); };

  for (int answer : {1, 0}) { // No, then Yes
    SCOPED_TRACE(answer);
    QString question;
    cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
      question = cvxtest::BoxText(f);
      postFromWorker(10 + answer); // a stage reporting while the question is up
      EXPECT_TRUE(WaitFor([&] { return got.size() == size_t(answer ? 1 : 3); }));
      cvxtest::ClickThroughWindow(f->GetButton(answer));
    });
    cvxtest::CloseThroughWindowSystem(Form.get());
    ASSERT_TRUE(WaitFor([&] { return !question.isEmpty() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(question, "Exit program?");
    if (answer == 1) {
      EXPECT_TRUE(Form->isVisible());
      ASSERT_NE(QsKernel, nullptr);
      postFromWorker(20); // a later stage
      ASSERT_TRUE(WaitFor([&] { return got.size() == 2u; })) << "the progress of a later stage was lost";
    }
  }
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_FALSE(Form->isVisible());
  postFromWorker(30);
  HandleMessageFor(30);
  const std::vector<std::pair<int, int>> want{{11, 12}, {20, 12}, {10, 12}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(afterTeardown) << "progress reached a program being freed";
}

TEST_F(MainWindow, RibbonHoldsEveryActionWithCaptionAndKey) {
  Start();
  EXPECT_EQ(Form->Ribbon()->TabCount(), 4);
  EXPECT_EQ(Form->Ribbon()->TabCaption(0), "Data control");
  EXPECT_EQ(Form->Ribbon()->TabCaption(1), "Scans");
  EXPECT_EQ(Form->Ribbon()->TabCaption(2), "Orthophotoplans ");
  EXPECT_EQ(Form->Ribbon()->TabCaption(3), "Planar View");
  struct Case {
    const char *Name, *Caption, *Key;
    bool Enabled; // at start: their module is present
  } cases[] = {
      {"acnSettings", "Settings", "", true},
      {"acnAbout", "About", "", true},
      {"acnExit", "Exit", "", true},
      {"acnMinimize", "Minimize", "", true},
      {"acnAddTask", "Add task", "", true},
      {"acnDeleteTask", "Delete task", "", true},
      {"acnClearTasks", "Clear tasks", "", true},
      {"acnConvertSettings", "Settings", "", true},
      {"acnOpenScan", "Add", "", true},
      {"acnScansAdditional", "Additional ", "", false},
      {"acnOpenLoft", "Planar view", "", false},
      {"acnCreateOrtho", "Create Orthophotomap", "", false},
      {"acnUnRoll", "Turn on the plane", "", false},
      {"acnSectionTracer", "Vectorization of the plan", "", false},
      {"acnCalculateVolume", "Volume by Sections", "", true}, // reached through "Sections" only
      {"acnOpenOrtho", "Open Orthophoto", "Ctrl+O", true},
      {"acnOpenMergeOrtho", "Open and unite", "Ctrl+Alt+O", true},
      {"acnSaveOrtho", "Save Orthophoto", "Ctrl+S", false},
      {"acnCloseOrtho", "Close", "Ctrl+F4", false},
      {"acnCloseOrthoAll", "Close all", "Ctrl+Alt+F4", false},
      {"acnImageManager", "Image control", "Ctrl+M", true},
      {"acnExportImage", "Export Image", "Ctrl+E", false},
      {"acnExportImageToAutoCAD", "Export to AutoCAD", "Ctrl+Alt+E", false},
      {"acnCropOrtho", "Crop", "Ctrl+Shift+Del", false},
      {"acnDeletePointsOrtho", "Delete Points", "Ctrl+Del", false},
      {"acnInterpolation", "Interpolation", "Ctrl+I", false},
      {"acnNegative", "Negative", "Ctrl+N", false},
      {"acnDifferenceOrtho", "Subtraction", "", false},
      {"acnPreviousLoft", "Previous", "", false},
      {"acnMarkSize", " ", "", true},
      {"Action1", "Mark size:", "", false},
      {"acnLoftFilter", "Filtration", "", false},
      {"acnFindFeatures", "Find features", "", false},
  };
  for (const Case &c : cases) {
    QAction *a = A(c.Name);
    ASSERT_NE(a, nullptr) << c.Name;
    EXPECT_EQ(a->text(), QString::fromLatin1(c.Caption)) << c.Name;
    EXPECT_EQ(a->shortcut().toString(), QString::fromLatin1(c.Key)) << c.Name;
    EXPECT_EQ(a->isEnabled(), c.Enabled) << c.Name;
  }
  EXPECT_EQ(Form->Actions().size(), 99u); // 92 on the ribbon, acnInvertPoints and 6 without a place
  EXPECT_FALSE(A("acnMerge")->isVisible());
  auto *cloud = Form->Ribbon()->findChild<TQsRibbonGroup *>("rbngrpPhotoCloud");
  ASSERT_NE(cloud, nullptr);
  EXPECT_FALSE(cloud->isHidden());
  EXPECT_EQ(cloud->Caption(), "Corvanexis Photo");
  EXPECT_EQ(Form->Ribbon()->findChild<TQsRibbonGroup *>("rbngrpFilters")->Caption(), "Filters");
  // The marks form one radio group.
  EXPECT_TRUE(A("acnMarkZF")->actionGroup() && A("acnMarkZF")->actionGroup() == A("acnPoint")->actionGroup());

  // Minimize folds the ribbon to its tabs and back.
  A("acnMinimize")->trigger();
  EXPECT_TRUE(Form->Ribbon()->Minimized());
  EXPECT_EQ(A("acnMinimize")->text(), "Maximize");
  A("acnMinimize")->trigger();
  EXPECT_FALSE(Form->Ribbon()->Minimized());
  EXPECT_EQ(A("acnMinimize")->text(), "Minimize");
}

// Records every text the style draws, as it is drawn (after any eliding).
class TextRecorderStyle : public QProxyStyle {
public:
  using QProxyStyle::QProxyStyle;
  void drawItemText(QPainter *aPainter, const QRect &aRect, int aFlags, const QPalette &aPalette, bool aEnabled,
                    const QString &aText, QPalette::ColorRole aRole) const override {
    Drawn.push_back(aText);
    DrawnEnabled.push_back(aEnabled);
    QProxyStyle::drawItemText(aPainter, aRect, aFlags, aPalette, aEnabled, aText, aRole);
  }
  void drawItemPixmap(QPainter *aPainter, const QRect &aRect, int aAlignment, const QPixmap &aPixmap) const override {
    Pictures.push_back(aPixmap.toImage());
    QProxyStyle::drawItemPixmap(aPainter, aRect, aAlignment, aPixmap);
  }
  mutable std::vector<QImage> Pictures;
  mutable QStringList Drawn;
  mutable std::vector<bool> DrawnEnabled;
};

TEST_F(MainWindow, RibbonButtonsShowPicturesAndWholeCaptions) {
  auto *recorder = new TextRecorderStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setStyle(recorder); // the application owns it from here
  Start();
  Form->resize(1600, 900);
  for (int tab = 0; tab < Form->Ribbon()->TabCount(); ++tab) {
    Form->Ribbon()->SetTabIndex(tab);
    HandleMessageFor(20);
    for (QToolButton *b : Form->Ribbon()->findChildren<QToolButton *>()) {
      QAction *a = b->defaultAction();
      if (!a || !b->isVisible() || a->text().trimmed().isEmpty())
        continue;
      // A picture of the built-in set, not the letter tile.
      EXPECT_FALSE(RibbonActionIcon(a->objectName()).isNull()) << a->objectName().toStdString();
      recorder->Drawn.clear();
      b->grab();
      for (const QString &text : recorder->Drawn)
        EXPECT_FALSE(text.contains(QChar(0x2026))) << a->objectName().toStdString() << ": \"" << text.toStdString()
                                                   << "\" is cut short";
    }
  }
  // While a progress window has the main window disabled, no button looks enabled.
  Form->Ribbon()->SetTabIndex(0);
  HandleMessageFor(20);
  std::map<QToolButton *, QImage> idle;
  for (QToolButton *b : Form->Ribbon()->findChildren<QToolButton *>())
    if (b->isVisible() && !b->isEnabled())
      idle[b] = b->grab().toImage();
  Form->setEnabled(false);
  HandleMessageFor(20);
  size_t pictures = 0;
  for (const auto &[b, image] : idle)
    EXPECT_EQ(b->grab().toImage(), image) << b->objectName().toStdString() << " changed its look";
  for (QToolButton *b : Form->Ribbon()->findChildren<QToolButton *>()) {
    QAction *a = b->defaultAction();
    if (!b->isVisible() || !a || b->text().trimmed().isEmpty())
      continue;
    // Also a command the model enables while the work runs.
    const bool was = a->isEnabled();
    a->setEnabled(true);
    recorder->DrawnEnabled.clear();
    recorder->Pictures.clear();
    b->grab();
    for (bool enabled : recorder->DrawnEnabled)
      EXPECT_FALSE(enabled) << b->objectName().toStdString() << " caption looks enabled";
    const QImage normal = a->icon().pixmap(b->iconSize()).toImage();
    pictures += recorder->Pictures.size();
    for (const QImage &picture : recorder->Pictures)
      EXPECT_NE(picture, normal) << b->objectName().toStdString() << " picture looks enabled";
    a->setEnabled(was);
  }
  EXPECT_GT(pictures, 0u);
  Form->setEnabled(true);
  // Commands with like captions still look different.
  const QImage create = RibbonActionIcon("acnCreateSections").pixmap(32).toImage();
  const QImage correct = RibbonActionIcon("acnCorrectSections").pixmap(32).toImage();
  EXPECT_NE(create, correct);
}

TEST_F(MainWindow, EnablingRulesFollowTheModel) {
  Start();
  // Rules take effect for actions whose module is present.
  for (const char *n : {"acnSaveScan", "acnCreateOrtho", "acnSelectScans", "acnViewSettings", "acnCloseView",
                        "acnSaveOrtho", "acnOpenOrtho", "acnCropOrtho", "acnDeletePointsOrtho", "acnCloseLoft",
                        "acnPreviousLoft", "acnNextLoft", "acnFilters"})
    Form->SetActionHandler(QString::fromLatin1(n), [] {});

  Form->ApplyPointsActions(false, false);
  EXPECT_FALSE(A("acnSaveScan")->isEnabled());
  EXPECT_FALSE(A("acnSelectScans")->isEnabled());
  EXPECT_FALSE(A("acnFilters")->isEnabled());
  Form->ApplyPointsActions(true, true);
  EXPECT_TRUE(A("acnSaveScan")->isEnabled());
  EXPECT_FALSE(A("acnSelectScans")->isEnabled()) << "waits for a visible limit box";
  EXPECT_FALSE(A("acnCreateOrtho")->isEnabled()) << "perspective view";
  Form->UpdateLimitBoxActions(true);
  EXPECT_TRUE(A("acnSelectScans")->isEnabled());

  struct ViewCase {
    int View;
    bool Settings, Close;
  } views[] = {{0, true, false}, {1, false, false}, {6, false, false}, {7, true, true}, {-1, true, false}};
  for (const ViewCase &v : views) {
    Form->ApplyViewActions(v.View, true, false);
    EXPECT_EQ(A("acnViewSettings")->isEnabled(), v.Settings) << v.View;
    EXPECT_EQ(A("acnCloseView")->isEnabled(), v.Close) << v.View;
    EXPECT_TRUE(A("acnCreateOrtho")->isEnabled());
  }

  Form->UpdateOrthoActions(true);
  EXPECT_TRUE(A("acnOpenOrtho")->isEnabled());
  EXPECT_FALSE(A("acnSaveOrtho")->isEnabled());
  Form->UpdateOrthoActions(false);
  EXPECT_TRUE(A("acnSaveOrtho")->isEnabled());
  Form->UpdateRegionActions(true, 0);
  EXPECT_FALSE(A("acnCropOrtho")->isEnabled());
  EXPECT_FALSE(A("acnDeletePointsOrtho")->isEnabled());
  Form->UpdateRegionActions(false, 5); // no active view: unchanged
  EXPECT_FALSE(A("acnCropOrtho")->isEnabled());
  Form->UpdateRegionActions(true, 1);
  EXPECT_TRUE(A("acnCropOrtho")->isEnabled());

  struct LoftCase {
    int Active, Count;
    bool Previous, Next;
  } lofts[] = {{-1, 3, false, false}, {0, 3, false, true}, {1, 3, true, true}, {2, 3, true, false}, {0, 1, false, false}};
  for (const LoftCase &l : lofts) {
    Form->ApplyActiveLoftActions(l.Active, l.Count);
    EXPECT_EQ(A("acnPreviousLoft")->isEnabled(), l.Previous) << l.Active;
    EXPECT_EQ(A("acnNextLoft")->isEnabled(), l.Next) << l.Active;
  }
  Form->UpdateLoftActions(true);
  EXPECT_FALSE(A("acnCloseLoft")->isEnabled());
  EXPECT_FALSE(A("acnNextLoft")->isEnabled());
  Form->UpdateLoftActions(false);
  EXPECT_TRUE(A("acnCloseLoft")->isEnabled());

  // An action whose module is absent stays disabled whatever the rule says.
  Form->SetActionEnabled(QStringLiteral("acnMerge"), true);
  EXPECT_FALSE(A("acnMerge")->isEnabled());
  // Point measuring is there: the ortho rule enables it.
  Form->UpdateOrthoActions(false);
  EXPECT_TRUE(A("acnSelectPoints")->isEnabled());
}

TEST_F(MainWindow, PagesSwitchWithTheirSideEffects) {
  Start();
  int scanManager = 0, stopDraw = 0, dataShown = 0, loftShown = 0;
  Form->SetPointsOpenScanManager([&] {
    ++scanManager;
    EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpPoints) << "the page shows first";
  });
  Form->SetPointsStopDraw([&] { ++stopDraw; });
  Form->SetDataPageShow([&] { ++dataShown; });
  Form->SetLoftPageShow([&] { ++loftShown; });

  // The user picks the points tab: the window waits disabled, then opens the scan manager.
  Form->Ribbon()->TabBar()->setCurrentIndex(mpPoints);
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpPoints);
  EXPECT_FALSE(Form->isEnabled());
  EXPECT_EQ(scanManager, 0);
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled(); }));
  EXPECT_EQ(scanManager, 1);
  cvxtest::SaveScreenshot(Form.get(), "main_points.png");

  Form->SelectModule(mpOrtho);
  EXPECT_EQ(stopDraw, 1) << "leaving the points page stops its drawing";
  EXPECT_EQ(Form->Ribbon()->TabIndex(), mpOrtho);
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  cvxtest::SaveScreenshot(Form.get(), "main_orthophotoplans.png");

  Form->SelectModule(mpLoft);
  EXPECT_EQ(loftShown, 1);
  EXPECT_FALSE(A("acnPreviousLoft")->isEnabled());
  cvxtest::SaveScreenshot(Form.get(), "main_planar_view.png");
  Form->SelectModule(mpDataControl);
  EXPECT_EQ(dataShown, 1);
  EXPECT_EQ(stopDraw, 1);
}

TEST_F(MainWindow, KeysAndWheelReachTheFramesOfTheVisiblePage) {
  Start();
  std::vector<std::string> keys;
  Form->AddFrameKeyDown(mpDataControl, [&](QKeyEvent *) { keys.push_back("scans"); });
  Form->AddFrameKeyDown(mpDataControl, [&](QKeyEvent *) { keys.push_back("photo list"); });
  Form->AddFrameKeyDown(mpOrtho, [&](QKeyEvent *) { keys.push_back("ortho"); });
  int wheels = 0, delta = 0;
  for (int page : {mpPoints, mpOrtho, mpLoft})
    Form->SetFrameMouseWheel(page, [&, page](Qt::KeyboardModifiers, bool &aHandled, const QPoint &, int aDelta) {
      wheels += page == Form->pgctrlBlocks()->currentIndex() ? 1 : 100;
      delta = aDelta;
      aHandled = true;
    });
  auto wheel = [&](QWidget *aTarget) {
    const QPointF p(5, 5);
    QWheelEvent e(p, aTarget->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(aTarget, &e);
  };

  // A key typed into a nested control goes once to each frame of the page, in order.
  cvxtest::PressKey(Form->rbncmbxMarkSize()->lineEdit(), Qt::Key_F5);
  EXPECT_EQ(keys, (std::vector<std::string>{"scans", "photo list"}));
  wheel(Form->tbshtScans());
  EXPECT_EQ(wheels, 0) << "the wheel does nothing on the data page";

  Form->SelectModule(mpOrtho);
  keys.clear();
  cvxtest::PressKey(Form->tbshtOrtho(), Qt::Key_Plus);
  EXPECT_EQ(keys, std::vector<std::string>{"ortho"});
  // A wheel turn reaches the innermost control under the pointer first.
  QWidget *inner = Form->tbshtOrtho()->childAt(5, 5);
  wheel(inner ? inner : Form->tbshtOrtho());
  EXPECT_EQ(wheels, 1);
  EXPECT_EQ(delta, 120);
}

TEST_F(MainWindow, MarkSizeBoxAndSidePanelsKeepTheirSettings) {
  Start();
  TQsSettings *global = QsKernel->Settings()->QsSettings();
  EXPECT_EQ(Form->rbncmbxMarkSize()->count(), 12);
  EXPECT_EQ(Form->rbncmbxMarkSize()->currentText(), QString::fromStdString(MetersToCmText(global->MarkSizeCurrent())));
  Form->rbncmbxMarkSize()->setEditText("2.5 cm");
  Form->ApplyMarkSizeText();
  EXPECT_DOUBLE_EQ(global->MarkSizeCurrent(), 0.025);
  for (const char *bad : {"abc", "-3 cm", "0"}) {
    Form->rbncmbxMarkSize()->setEditText(bad);
    Form->ApplyMarkSizeText();
    EXPECT_DOUBLE_EQ(global->MarkSizeCurrent(), 0.025) << bad;
  }
  // A typed size applies when the box loses the focus too.
  QLineEdit *typed = Form->rbncmbxMarkSize()->lineEdit();
  typed->selectAll();
  cvxtest::TypeText(typed, "3 cm");
  EXPECT_DOUBLE_EQ(global->MarkSizeCurrent(), 0.025) << "not while typing";
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(typed, &out);
  EXPECT_DOUBLE_EQ(global->MarkSizeCurrent(), 0.03);
  // Another mark kind shows its own size.
  global->SetMarkType(TQsMarkType::smtSpot);
  EXPECT_EQ(Form->rbncmbxMarkSize()->currentText(), QString::fromStdString(MetersToCmText(global->MarkSizeCurrent())));

  cvxtest::ClickThroughWindow(Form->btnStatusReg());
  EXPECT_TRUE(Form->RegBlockExpanded());
  EXPECT_EQ(Form->btnStatusReg()->text(), QString::fromUtf8("\u203A"));
  EXPECT_TRUE(QsKernel->Settings()->BlockRegExpanded());
  cvxtest::ClickThroughWindow(Form->btnStatusReg());
  EXPECT_FALSE(Form->RegBlockExpanded());
  EXPECT_EQ(Form->btnStatusReg()->text(), QString::fromUtf8("\u2039"));
}

TEST_F(MainWindow, ApplicationMenuOpensSettingsAndAbout) {
  Start();
  EXPECT_EQ(Form->Ribbon()->ApplicationMenu()->actions().size(), 5); // four items and a separator
  cvxtest::WhenOpen<TQsSettingsForm>([](TQsSettingsForm *f) {
    f->cmbxAutoCADVersion()->setCurrentIndex(12);
    cvxtest::ClickThroughWindow(f->btnOk());
  });
  A("acnSettings")->trigger();
  EXPECT_EQ(QsKernel->Settings()->AcadVersion(), 12);
  EXPECT_EQ(QsInterface->Tools()->PointExporter().AcadVersion(), 12) << "the exporter talks to that variant";
  EXPECT_EQ(RegInteger("Common", "AutoCadVersion"), 12);

  QString version;
  cvxtest::WhenOpen<TAboutForm>([&](TAboutForm *f) {
    version = f->lblVersion()->text();
    EXPECT_EQ(f->ProgramSite(), ProductSite());
    cvxtest::ClickThroughWindow(f->btnOk());
  });
  A("acnAbout")->trigger();
  EXPECT_EQ(version, "Product Version: 3.2.0.1 x64");
}


// Adds a conversion task of the text point file aText through the
// conversion panel's dialog, as the user does.
void AddConversionTask(TQsMainForm &aForm, const fs::path &aText) {
  const QString input = QString::fromStdString(aText.string());
  SetFileDialogHook([input](const RFileDialogRequest &) { return QStringList{input}; });
  cvxtest::WhenOpen<TTaskForm>([](TTaskForm *f) {
    cvxtest::ClickThroughWindow(f->AddButton());
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  aForm.Action("acnAddTask")->trigger();
}

// Converts text point files through the conversion panel and opens their
// catalogs on the points page, waiting until the page has drawn them.
void OpenTextScans(TQsMainForm &aForm, const std::vector<fs::path> &aTexts) {
  aForm.SetConvertBlockExpanded(true);
  QStringList catalogs;
  for (const fs::path &text : aTexts) {
    // Each run converts its own file only: the catalogs of the tasks before
    // exist already, and replacing them would be asked about.
    QsCInterface->Tasks().Clear();
    // A catalog an earlier case of the same test converted is made afresh,
    // not asked about.
    fs::remove(fs::path(text).replace_extension(".qpf"));
    AddConversionTask(aForm, text);
    cvxtest::AnswerBox(nullptr);
    cvxtest::ClickThroughWindow(QsConvertFrame->RunButton());
    fs::path catalog = text;
    catalog.replace_extension(".qpf");
    ASSERT_TRUE(fs::exists(catalog));
    catalogs << QString::fromStdString(catalog.string());
  }
  SetFileDialogHook([catalogs](const RFileDialogRequest &) { return catalogs; });
  aForm.Action("acnOpenScan")->trigger();
  aForm.SelectModule(mpPoints);
  const int count = int(aTexts.size());
  auto ready = [&aForm, count] {
    return QsInterface->PointsCatalogs()->Count() == count && QsPointsFrame && aForm.isEnabled() &&
           ProcForm == nullptr && !QsPointsFrame->ActionPending() && !PageDrawing();
  };
  for (int i = 0; i < 4000 && !ready(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  ASSERT_TRUE(ready());
}

void OpenTextScan(TQsMainForm &aForm, const fs::path &aText) { OpenTextScans(aForm, {aText}); }

// A scan opened on the data page gets its planar view from the ribbon: the
// loft page shows it, and its commands follow the open lofts; the points
// page's "Add Mark..." has its dialog.
// A scanner's rows of rays, swept in alternating directions, meeting a
// cylindrical wall 5 m away.
std::string WallScanText() {
  std::string text;
  for (int v = 0; v < 60; ++v)
    for (int k = 0; k < 400; ++k) {
      const int h = v % 2 ? 399 - k : k;
      const double az = 0.2 + h * 0.004, el = -0.12 + v * 0.004, r = 5 / std::cos(el);
      text += std::to_string(r * std::cos(el) * std::cos(az)) + " " + std::to_string(r * std::cos(el) * std::sin(az)) +
              " " + std::to_string(r * std::sin(el)) + " " + std::to_string(1000 + (h * 37 + v * 11) % 3000) + "\n";
    }
  return text;
}

TEST_F(MainWindow, PlanarViewOfAnOpenScan) {
  Start();
  cvxtest::WriteFileBytes(FData / "wall.txt", WallScanText());
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "wall.txt"));
  ASSERT_NE(QsLInterface, nullptr);
  EXPECT_TRUE(A("acnOpenLoft")->isEnabled());
  EXPECT_FALSE(A("acnLoftFilter")->isEnabled()) << "no loft yet";
  QsInterface->PointsCatalogs()->Catalog(0)->SetSelected(true);
  const QString title = Form->windowTitle(), appTitle = QApplication::applicationDisplayName();
  A("acnOpenLoft")->trigger();
  // Building a loft leaves the program's titles alone.
  EXPECT_EQ(Form->windowTitle(), title);
  EXPECT_EQ(QApplication::applicationDisplayName(), appTitle);
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpLoft);
  ASSERT_EQ(QsLInterface->OrthoCatalog().Count(), 1);
  for (const char *n : {"acnCloseLoft", "acnSaveMarkCatalog", "acnExportMarkCatalog", "acnLoftFilter"})
    EXPECT_TRUE(A(n)->isEnabled()) << n;
  // One scan: neither a previous nor a next one.
  EXPECT_FALSE(A("acnPreviousLoft")->isEnabled());
  EXPECT_FALSE(A("acnNextLoft")->isEnabled());
  A("acnPoint")->trigger();
  EXPECT_EQ(QsKernel->Settings()->QsSettings()->MarkType(), TQsMarkType::smtSpot);
  cvxtest::SaveScreenshot(Form.get(), "main_planar_view_loft.png");

  // The item under "Marks" opens the points settings on their objects page;
  // OK stores them and draws the planar view again, Cancel leaves both.
  ASSERT_TRUE(A("acnMarkSize")->isEnabled());
  ASSERT_NE(QsLoftFrame, nullptr);
  TQsOViewer *loftView = QsLoftFrame->Viewers().ActiveViewer();
  ASSERT_TRUE(loftView && loftView->Image());
  TQsPSettings &points = *QsInterface->Settings();
  auto magenta = [&] {
    const QImage &image = *loftView->Image();
    int64_t n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        n += image.pixel(x, y) == QColor(Qt::magenta).rgb();
    return double(n) / (int64_t(image.width()) * image.height());
  };
  for (const bool ok : {false, true}) {
    const bool kept = points.SaveLimitBox();
    loftView->Image()->fill(Qt::magenta);
    int page = -1;
    cvxtest::WhenOpen<TQsPSettingsForm>([&](TQsPSettingsForm *f) {
      page = f->pgctrlSettings->currentIndex();
      f->chkbxSaveLimitBox->setChecked(!kept);
      cvxtest::ClickThroughWindow(ok ? f->btnOk : f->btnCancel);
    });
    A("acnMarkSize")->trigger();
    EXPECT_EQ(page, 1) << "the objects page first";
    EXPECT_EQ(points.SaveLimitBox(), ok ? !kept : kept) << ok;
    if (ok) {
      EXPECT_LT(magenta(), 0.01) << "not drawn again after OK";
    } else {
      EXPECT_EQ(magenta(), 1.0) << "drawn after Cancel";
    }
  }
  QString question;
  cvxtest::AnswerBox(&question, 0);
  A("acnCloseLoft")->trigger();
  EXPECT_EQ(question, "Close current planar view?");
  EXPECT_EQ(QsLInterface->OrthoCatalog().Count(), 0);
  EXPECT_FALSE(A("acnLoftFilter")->isEnabled());

  Form->SelectModule(mpPoints);
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled(); }));
  if (!QsPointsFrame->MarksPanel()->MarksMode()) {
    cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->MarksPanel()->spdbtnRegistration);
  }
  EXPECT_TRUE(QsPointsFrame->MarksPanel()->MarksMode());
  EXPECT_TRUE(QsPointsFrame->MarksPanel()->spdbtnAddMark->isEnabled());
  // A mark typed in the new-mark dialog lands in the viewed catalog.
  TQsMarkCatalog *viewed = QsInterface->ViewMarkCatalog();
  const int32_t before = viewed->Count();
  cvxtest::WhenOpen<TNewMarkForm>([](TNewMarkForm *f) {
    cvxtest::ClickThroughWindow(f->rdobtnSetCoords);
    f->edtMarkX->setText(QLocale().toString(101.5, 'f', 1));
    f->edtMarkY->setText(QLocale().toString(202.25, 'f', 2));
    f->edtMarkZ->setText(QLocale().toString(3.0, 'f', 1));
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->MarksPanel()->spdbtnAddMark);
  ASSERT_EQ(viewed->Count(), before + 1);
  EXPECT_DOUBLE_EQ(viewed->GetMark(before)->Y, 202.25);
  EXPECT_EQ(viewed->GetMark(before)->Weight, 1);
}

// The ribbon's "Export" writes the open scan to a text file through the
// points page: the save dialog, the parameters, the progress window.
TEST_F(MainWindow, RibbonExportWritesTheOpenScanAsText) {
  Start();
  for (const char *n : {"acnExport", "acnCopyToAutoCAD", "acnSectionTracer", "acnSections"})
    EXPECT_FALSE(A(n)->isEnabled()) << n << " without scans";
  cvxtest::WriteFileBytes(FData / "site.txt", "10.5 20.25 3.125 100\n11 21 4 200\n12.75 19.5 2.5 300\n");
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  for (const char *n : {"acnExport", "acnCopyToAutoCAD", "acnSectionTracer", "acnSections", "acnCreateSections",
                        "acnCorrectSections", "acnCalculateVolume", "acnDeleteSections"})
    EXPECT_TRUE(A(n)->isEnabled()) << n;
  // Without an open planar view there is no mark catalog to export.
  EXPECT_FALSE(A("acnExportMarkCatalogToAutoCAD")->isEnabled());
  // "Move Marks" has its dialog.
  EXPECT_TRUE(A("acnMovePoints")->isEnabled());

  // The plan tracer works in millimetres in its own dialog; the page stays in
  // metres, and so do the export and the stored setting.
  EXPECT_EQ(QsPointsFrame->cmbxUnits->currentText(), "Meters");
  QString tracerUnits;
  cvxtest::WhenOpen<TSectionTracerForm>([&tracerUnits](TSectionTracerForm *f) {
    tracerUnits = f->UnitsCombo()->currentText();
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnSectionTracer")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !tracerUnits.isEmpty() && Form->isEnabled(); }));
  EXPECT_EQ(tracerUnits, "Millimeters");
  EXPECT_EQ(QsPointsFrame->cmbxUnits->currentText(), "Meters");
  EXPECT_EQ(QsInterface->Settings()->ViewerUnits(), 0);
  EXPECT_EQ(QsInterface->Settings()->ViewerUnitsFactor(), 1);

  const fs::path out = FData / "out.txt";
  cvxtest::WhenOpen<QFileDialog>([&out](QFileDialog *f) {
    ASSERT_EQ(f->nameFilters().size(), 5);
    f->selectNameFilter(f->nameFilters()[3]);
    f->selectFile(QString::fromStdString(out.string()));
    static_cast<QDialog *>(f)->accept();
    cvxtest::WhenOpen<TExportParamsForm>([](TExportParamsForm *p) {
      cvxtest::ClickThroughWindow(p->OkButton());
      cvxtest::AnswerProgress();
    });
  });
  A("acnExport")->trigger();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out) && ProcForm == nullptr && Form->isEnabled(); }));
  std::ifstream in(out);
  std::vector<std::array<double, 3>> points;
  for (double x, y, z; in >> x >> y >> z;) {
    points.push_back({x, y, z});
    in.ignore(1000, '\n');
  }
  ASSERT_EQ(points.size(), 3u);
  std::sort(points.begin(), points.end());
  EXPECT_NEAR(points[0][0], 10.5, 1e-3);
  EXPECT_NEAR(points[0][1], 20.25, 1e-3);
  EXPECT_NEAR(points[2][0], 12.75, 1e-3);
  EXPECT_NEAR(points[2][2], 2.5, 1e-3);
  EXPECT_EQ(QsInterface->Settings()->ExportSettings()->Format(), 3);
}

// "Copy to AutoCAD" sends the visible points to a new drawing of the CAD
// program, kept in this run's instance folder.
TEST_F(MainWindow, RibbonCopyToCadMakesADrawingInTheInstanceFolder) {
  const std::string script = (FData / "mycad").string();
  cvxtest::WriteFileBytes(script, "#!/bin/sh\nexit 0\n");
  chmod(script.c_str(), 0755);
  cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
  cad::SetCadStandInSettings({std::string(), script, {}});
  Start();
  cvxtest::WriteFileBytes(FData / "site.txt", "10.5 20.25 3.125 100\n11 21 4 200\n12.75 19.5 2.5 300\n");
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  const fs::path cadFolder = QsKernel->Settings()->TempDir() / "CAD";
  QString count;
  cvxtest::WhenOpen<TCustomDlgForm>([&count](TCustomDlgForm *b) {
    cvxtest::ClickThroughWindow(b->GetButton(0));
    cvxtest::WhenOpen<TCustomDlgForm>([&count](TCustomDlgForm *c) {
      count = cvxtest::BoxText(c);
      cvxtest::ClickThroughWindow(c->GetButton(0));
    });
  });
  A("acnCopyToAutoCAD")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !count.isEmpty() && ProcForm == nullptr && Form->isEnabled(); }));
  EXPECT_EQ(count, "Number of points on export is: 3!\nContinue export?");
  int drawings = 0;
  std::error_code ec;
  for (auto &f : fs::recursive_directory_iterator(cadFolder, ec))
    drawings += f.path().extension() == ".dxf";
  EXPECT_EQ(drawings, 1) << cadFolder;
  Form.reset();
  cad::WaitForCadPrograms();
  cad::SetCadServer(nullptr);
  cad::SetCadStandInSettings({});
}

// Without a CAD program "Copy to AutoCAD" still makes the drawing, keeps it
// where the end of the run does not remove it, and says where.
TEST_F(MainWindow, RibbonCopyToCadWithoutCadProgramKeepsTheDrawing) {
  cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
  cad::SetCadStandInSettings({std::string(), (FData / "no such cad").string(), {}});
  Start();
  cvxtest::WriteFileBytes(FData / "site.txt", "10.5 20.25 3.125 100\n11 21 4 200\n12.75 19.5 2.5 300\n");
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  QString kept;
  cvxtest::WhenOpen<TCustomDlgForm>([&kept](TCustomDlgForm *b) {
    cvxtest::ClickThroughWindow(b->GetButton(0));
    cvxtest::WhenOpen<TCustomDlgForm>([&kept](TCustomDlgForm *c) {
      cvxtest::ClickThroughWindow(c->GetButton(0));
      cvxtest::WhenOpen<TCustomDlgForm>([&kept](TCustomDlgForm *d) {
        kept = cvxtest::BoxText(d);
        cvxtest::ClickThroughWindow(d->GetButton(0));
      });
    });
  });
  A("acnCopyToAutoCAD")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !kept.isEmpty() && ProcForm == nullptr && Form->isEnabled(); }));
  const QString head = QStringLiteral("AutoCAD is not found!\nThe drawing is kept in:\n");
  ASSERT_TRUE(kept.startsWith(head)) << kept.toStdString();
  const fs::path file = kept.mid(head.size()).toStdString();
  EXPECT_EQ(file.parent_path().parent_path(), FDrawings.Path());
  Form.reset(); // the run ends: its instance folder goes, the drawing stays
  EXPECT_GT(fs::file_size(file), 0u);
  cad::SetCadServer(nullptr);
  cad::SetCadStandInSettings({});
}

// The section commands of the ribbon reach their dialogs through the page;
// deleting asks first and empties both section lists.
TEST_F(MainWindow, RibbonSectionCommandsOpenTheirDialogs) {
  Start();
  cvxtest::WriteFileBytes(FData / "pile.txt", "0 0 0 10\n1 0 0 10\n0 1 0 10\n1 1 1 10\n");
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "pile.txt"));

  bool created = false, corrected = false, volume = false;
  cvxtest::WhenOpen<TCreateSectionsForm>([&](TCreateSectionsForm *f) {
    created = true;
    f->reject();
  });
  A("acnCreateSections")->trigger();
  EXPECT_TRUE(WaitFor([&] { return created && Form->isEnabled(); }));
  cvxtest::WhenOpen<TCorrectSectionsForm>([&](TCorrectSectionsForm *f) {
    corrected = true;
    cvxtest::ClickThroughWindow(f->CancelButton());
  });
  A("acnCorrectSections")->trigger();
  EXPECT_TRUE(WaitFor([&] { return corrected; }));
  cvxtest::WhenOpen<TCalculateVolumeForm>([&](TCalculateVolumeForm *f) {
    volume = true;
    f->reject();
  });
  A("acnCalculateVolume")->trigger();
  EXPECT_TRUE(WaitFor([&] { return volume; }));

  TQsObjectKeeper &objects = *QsInterface->Objects();
  objects.SectionsLongitudinal()->NewObject();
  objects.SectionsDiametrical()->NewObject();
  QString question;
  cvxtest::AnswerBox(&question, 1); // No
  A("acnDeleteSections")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !question.isEmpty(); }));
  EXPECT_EQ(question, "Delete sections?");
  EXPECT_EQ(objects.SectionsLongitudinal()->CountObjects(), 1);
  cvxtest::AnswerBox(nullptr, 0); // Yes
  A("acnDeleteSections")->trigger();
  EXPECT_TRUE(WaitFor([&] { return objects.SectionsLongitudinal()->CountObjects() == 0; }));
  EXPECT_EQ(objects.SectionsDiametrical()->CountObjects(), 0);
}

// On a screen scaled by 2 the pointer measures the point drawn under it:
// the status bar shows that point's coordinates and the measuring line
// starts on it. The scale is fixed when the application is made, so this
// runs only as the one test of its process (as ctest runs each case).
class MainWindowScaled : public MainWindow {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance() && testing::UnitTest::GetInstance()->test_to_run_count() == 1)
      qputenv("QT_SCALE_FACTOR", "2");
    MainWindow::SetUp();
  }
  // The points page has drawn and waits for the user.
  bool PageIdle() const {
    TQsViewer *v = QsInterface ? QsInterface->ViewerKeeper()->ActiveViewer() : nullptr;
    return QsPointsFrame && Form->isEnabled() && ProcForm == nullptr && !QsPointsFrame->ActionPending() && v &&
           !v->Drawing();
  }
};

// On a screen scaled by 2 (a 1280 x 1024 screen is 640 x 512 at that scale)
// the window fits the screen, and the side panels' commands are reached by
// scrolling the page that holds them.
TEST_F(MainWindowScaled, TheWindowFitsTheScreenAndEveryPartIsReached) {
  Start();
  if (Form->devicePixelRatioF() != 2.0)
    GTEST_SKIP() << "the application was made before this test: it needs a process of its own";
  Form->ShowOnScreen();
  HandleMessageFor(50);
  const QRect room = Form->screen()->availableGeometry();
  EXPECT_LE(Form->minimumWidth(), room.width());
  EXPECT_LE(Form->minimumHeight(), room.height());
  EXPECT_LE(Form->frameGeometry().width(), room.width());
  EXPECT_LE(Form->frameGeometry().height(), room.height());
  auto onForm = [this](QWidget *w) { return QRect(w->mapTo(Form.get(), QPoint(0, 0)), w->size()); };

  // Scrolls every page holding aWidget until it shows, then tells whether it
  // lies wholly inside the window.
  auto reached = [&](QWidget *aWidget) {
    for (QWidget *p = aWidget->parentWidget(); p; p = p->parentWidget())
      if (auto *area = qobject_cast<QScrollArea *>(p); area && area->widget()->isAncestorOf(aWidget))
        area->ensureWidgetVisible(aWidget, 0, 0);
    HandleMessageFor(20);
    return aWidget->isVisible() && Form->rect().contains(onForm(aWidget));
  };
  Form->SelectModule(mpDataControl);
  Form->SetConvertBlockExpanded(true);
  Form->SetRegBlockExpanded(true);
  HandleMessageFor(20);
  EXPECT_TRUE(reached(QsConvertFrame->RunButton())) << "the conversion panel's Run button";
  ASSERT_NE(QsRegFrame, nullptr);
  EXPECT_TRUE(reached(QsRegFrame->btnFindMarksInAll)) << "the registration panel";
  cvxtest::SaveScreenshot(Form.get(), "main_scale2_registration.png");

  // Every tab's buttons keep their whole captions, side by side: a row wider
  // than the window scrolls by its arrows instead of squeezing them.
  TQsRibbon &ribbon = *Form->Ribbon();
  const int ribbonHeight = ribbon.height();
  bool someScroll = false;
  for (int tab = 0; tab < ribbon.TabCount(); ++tab) {
    Form->SelectModule(tab);
    // A page that draws on showing keeps the window busy for a moment.
    ASSERT_TRUE(WaitFor([&] { return Form->isEnabled(); })) << "tab " << tab;
    HandleMessageFor(20);
    EXPECT_EQ(ribbon.height(), ribbonHeight) << "tab " << tab;
    std::vector<std::pair<QRect, QString>> seen;
    for (QToolButton *b : ribbon.findChildren<QToolButton *>()) {
      if (!b->isVisibleTo(&ribbon) || !b->defaultAction() || !b->objectName().startsWith("btn_") ||
          !b->parentWidget()->isVisible())
        continue;
      const QRect r(b->mapTo(&ribbon, QPoint(0, 0)), b->size());
      int text = 0;
      for (const QString &line : b->text().split('\n'))
        text = std::max(text, b->fontMetrics().horizontalAdvance(line));
      EXPECT_GE(b->width(), text) << b->objectName().toStdString() << " on tab " << tab;
      for (const auto &[other, name] : seen)
        EXPECT_FALSE(r.intersects(other)) << b->objectName().toStdString() << " over " << name.toStdString();
      seen.emplace_back(r, b->objectName());
    }
    const QList<QToolButton *> right = ribbon.findChildren<QToolButton *>("btnRibbonRight");
    for (QToolButton *arrow : right)
      if (arrow->isVisible()) {
        someScroll = true;
        auto *area = qobject_cast<QScrollArea *>(arrow->parentWidget());
        ASSERT_NE(area, nullptr);
        const int before = area->horizontalScrollBar()->value();
        cvxtest::ClickThroughWindow(arrow);
        EXPECT_GT(area->horizontalScrollBar()->value(), before) << "tab " << tab;
      }
    cvxtest::SaveScreenshot(&ribbon, QStringLiteral("main_scale2_ribbon_%1.png").arg(tab));
  }
  EXPECT_TRUE(someScroll) << "at 800 pixels some tab is wider than the window";
}

TEST_F(MainWindowScaled, PointerPicksThePointUnderItAtScaleTwo) {
  Start();
  if (Form->devicePixelRatioF() != 2.0)
    GTEST_SKIP() << "the application was made before this test: it needs a process of its own";
  // A floor scanned on a 0.25 m grid, flat at 3 m.
  std::string text;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j)
      text += std::to_string(10 + i * 0.25) + " " + std::to_string(20 + j * 0.25) + " 3 " +
              std::to_string(1000 + (i * 7 + j * 13) % 3000) + "\n";
  cvxtest::WriteFileBytes(FData / "floor.txt", text);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "floor.txt"));
  QsPointsFrame->tbctrlView->setCurrentIndex(1); // the plan
  // Points three pixels wide: the pointer moves in steps of two pixels here.
  QsPointsFrame->udbtnPointSize->setValue(3);
  ASSERT_TRUE(WaitFor([this] { return PageIdle(); }));
  // The window settles its layout after the first drawings; the pointer
  // reads what the view drew at its final size.
  HandleMessageFor(300);
  ASSERT_TRUE(WaitFor([this] { return PageIdle(); }));
  TQsViewer &v = *QsInterface->ViewerKeeper()->ActiveViewer();
  EXPECT_EQ(QsPointsFrame->pnlPanelGL->PixelWidth(), 2 * QsPointsFrame->pnlPanelGL->width());

  const RPoint3DDbl target{15.0, 24.0, 3.0};
  const RPoint3DDbl s = v.GeoToScreen(target);
  const QPoint at(int(s.X / 2), int((v.ViewerParams()->PanelHeight() - s.Z) / 2));
  QWidget *panel = QsPointsFrame->pnlPanelGL;
  auto mouse = [panel](QEvent::Type aType, QPoint aAt) {
    QMouseEvent e(aType, QPointF(aAt), QPointF(panel->mapToGlobal(aAt)), Qt::LeftButton,
                  aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
  };
  mouse(QEvent::MouseMove, at);
  const QString status = QsPointsFrame->stsbrPanels[3]->text();
  const QRegularExpressionMatch found =
      QRegularExpression(" Coordinates X: (\\S+)  Y: (\\S+)  Z: (\\S+)").match(status);
  ASSERT_TRUE(found.hasMatch()) << status.toStdString();
  auto number = [&found](int aGroup) { return found.captured(aGroup).replace(',', '.').toDouble(); };
  EXPECT_NEAR(number(1), target.X, 0.2) << status.toStdString();
  EXPECT_NEAR(number(2), target.Y, 0.2) << status.toStdString();
  EXPECT_NEAR(number(3), target.Z, 0.01) << status.toStdString();

  cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->btnMeasuring);
  mouse(QEvent::MouseButtonPress, at);
  mouse(QEvent::MouseButtonRelease, at);
  TQsMeasuring &m = *QsInterface->Objects()->Measuring();
  ASSERT_GE(m.VertexCount(), 1);
  EXPECT_NEAR(m.Vertex(0).X, target.X, 0.2);
  EXPECT_NEAR(m.Vertex(0).Y, target.Y, 0.2);
  WaitFor([this] { return PageIdle(); });
  cvxtest::SaveScreenshot(Form.get(), "main_points_scale2.png");
}

// A typed key with its modifiers, as the keyboard sends it to aWidget.
void PressKey(QWidget *aWidget, int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, aKey, aMods);
  QApplication::sendEvent(aWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, aKey, aMods);
  QApplication::sendEvent(aWidget, &release);
}

// The plan view of the points page with a selection polygon over all of it, ended by Esc.
void PolygonOverThePlanView() {
  QsPointsFrame->tbctrlView->setCurrentIndex(1);
  cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->spdbtnCreateRegion);
  QWidget *panel = QsPointsFrame->pnlPanelGL;
  const int w = panel->width(), h = panel->height();
  for (QPoint at : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(w - 2, h - 2), QPoint(1, h - 2)})
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(at), QPointF(panel->mapToGlobal(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(panel, &e);
    }
  PressKey(panel, Qt::Key_Escape);
}

// Shows a limit box of the ranges typed into the six fields (X, Y, Z, each
// minimum then maximum), as "Create Frame" does.
void CreateLimitBox(const std::array<const char *, 6> &aRange) {
  QLineEdit *f[6] = {QsPointsFrame->edtXMin, QsPointsFrame->edtXMax, QsPointsFrame->edtYMin,
                     QsPointsFrame->edtYMax, QsPointsFrame->edtZMin, QsPointsFrame->edtZMax};
  for (int i = 0; i < 6; ++i)
    f[i]->setText(aRange[size_t(i)]);
  cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->spdbtnCreateCube);
}

// Picks row aRow of the scans list (the data page shown), as a click does.
void PickScanRow(int aRow) {
  QTableWidget *grid = QsScansFrame->strgrdScans;
  const QPoint at = grid->visualRect(grid->model()->index(aRow, 3)).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), QPointF(grid->viewport()->mapToGlobal(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &e);
  }
}

// A scan surface sampled on a grid of aSide x aSide points from (aX, aY), with an intensity spread.
void WriteTextScan(const fs::path &aFile, double aX, double aY, int aSide) {
  std::string text;
  for (int i = 0; i < aSide; ++i)
    for (int j = 0; j < aSide; ++j)
      text += std::to_string(aX + 0.05 * i) + " " + std::to_string(aY + 0.05 * j) + " " +
              std::to_string(0.01 * ((i * 7 + j * 3) % 11)) + " " + std::to_string(100 + (i * 37 + j * 11) % 900) +
              "\n";
  cvxtest::WriteFileBytes(aFile, text);
}

void MainWindow::OpenAndCopyToClipboard(const fs::path &aText, uint32_t &aPoints) {
  Start();
  WriteTextScan(aText, 0, 0, 20);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, aText));
  PolygonOverThePlanView();
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  PressKey(QsPointsFrame->pnlPanelGL, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 2 && ProcForm == nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && !PageDrawing(); }));
  aPoints = QsInterface->PointsCatalogs()->Catalog(1)->UpLayer().PointCount();
  ASSERT_GT(aPoints, 300u);
}

// Copy Points with two scans open: plan view, a polygon, Esc, Ctrl+C adds a
// clipboard scan, which the page shows as a tab of its own.
TEST_F(MainWindow, CopyPointsWithTwoScansOpenAddsAClipboardScan) {
  Start();
  WriteTextScan(FData / "east.txt", 0, 0, 20);
  WriteTextScan(FData / "west.txt", 0.4, 0.2, 12);
  ASSERT_NO_FATAL_FAILURE(OpenTextScans(*Form, {FData / "east.txt", FData / "west.txt"}));
  PolygonOverThePlanView();
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  ASSERT_TRUE(QsInterface->Objects()->SelectRegion()->Visible());
  EXPECT_TRUE(A("acnCopyPoints")->isEnabled());
  PressKey(QsPointsFrame->pnlPanelGL, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 3 && ProcForm == nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && !PageDrawing(); }));
  TScanPointsCatalog &clip = *QsInterface->PointsCatalogs()->Catalog(2);
  EXPECT_EQ(clip.FileName(), "~Qs~CB~1");
  // Points of both scans (a point on the polygon's very edge may stay out).
  EXPECT_GT(clip.UpLayer().PointCount(), 20 * 20);
  EXPECT_LE(clip.UpLayer().PointCount(), 20 * 20 + 12 * 12);
  EXPECT_EQ(QsPointsFrame->tbctrlScans->count(), 4);
  EXPECT_EQ(QsPointsFrame->tbctrlScans->currentIndex(), 3);
  EXPECT_FALSE(QsInterface->Objects()->SelectRegion()->Visible());
  cvxtest::SaveScreenshot(Form.get(), "main_copy_points.png");
}

// Exit with a scan whose points were deleted asks to save it: Yes writes
// the file, No leaves it as it was, Cancel keeps the program open.
TEST_F(MainWindow, ExitWithAModifiedScanAsksToSaveIt) {
  struct Case {
    int Button;
    bool Written, Closed;
  } cases[] = {{2, false, false}, {1, false, true}, {0, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Button);
    Start();
    WriteTextScan(FData / "site.txt", 0, 0, 20);
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
    const fs::path file = FData / "site.qpf";
    const std::string before = cvxtest::ReadFileBytes(file);
    PolygonOverThePlanView();
    ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    A("acnDeletePoints")->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled(); }));
    TScanPointsCatalog &scan = *QsInterface->PointsCatalogs()->Catalog(0);
    ASSERT_TRUE(scan.Modified());

    QStringList texts;
    cvxtest::AnswerBoxes({0, c.Button}, &texts);
    A("acnExit")->trigger();
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 2 && ProcForm == nullptr; })) << texts.join("|").toStdString();
    EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[1], "Modified scans are present!\nSave modified scans?");
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    EXPECT_EQ(Form->isVisible(), !c.Closed);
    if (!c.Closed) {
      EXPECT_EQ(QsInterface->PointsCatalogs()->Count(), 1);
      EXPECT_TRUE(QsInterface->PointsCatalogs()->Catalog(0)->Modified());
      EXPECT_TRUE(Form->isEnabled());
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(file) != before, c.Written);
    Form.reset();
    fs::remove(file);
  }
}

// The points a scan holds deleted, over all its cubes.
int64_t DeletedPoints(TScanPointsCatalog &aScan) {
  int64_t n = 0;
  for (int32_t i = 0; i < aScan.CubeCount(); ++i)
    n += aScan.GetCube(i)->GetLayer(0)->CountDeleted();
  return n;
}

// Presses the ribbon's button of aAction through the window system, as the
// user does: its tab chosen first, the button scrolled into sight.
void PressRibbonButton(TQsMainForm &aForm, QAction *aAction) {
  TQsRibbon &ribbon = *aForm.Ribbon();
  QToolButton *button = nullptr;
  for (QToolButton *b : ribbon.findChildren<QToolButton *>())
    if (b->defaultAction() == aAction && b->objectName().startsWith("btn_"))
      button = b;
  ASSERT_NE(button, nullptr) << aAction->objectName().toStdString();
  auto *pages = ribbon.findChild<QStackedWidget *>();
  ASSERT_NE(pages, nullptr);
  for (int i = 0; i < pages->count(); ++i)
    if (i != ribbon.TabIndex() && pages->widget(i)->isAncestorOf(button))
      cvxtest::ClickThroughWindow(ribbon.TabBar(), ribbon.TabBar()->tabRect(i).center());
  for (int i = 0; i < 200 && !aForm.isEnabled(); ++i)
    QTest::qWait(5);
  QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QWidget *w = button->parentWidget(); w; w = w->parentWidget())
    if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget()->isAncestorOf(button))
      area->ensureWidgetVisible(button, 0, 0);
  ASSERT_TRUE(button->isVisible() && button->isEnabled()) << aAction->objectName().toStdString();
  cvxtest::ClickThroughWindow(button);
}

struct TTwoMachinesCase {
  const char *Name;
  platform::TFlockFunction Flock; // nullptr: the local disk's own flock
  bool Guarded;                   // the lock keeps the two saves apart
  bool Told;                      // the share says it gives no locks
};

// Two people, on two machines, save one scan on a share that gives no locks
// (ENOLCK) or locks each machine sees only for itself (sshfs, NFS mounted
// "nolock"). In the real window the user deletes points and presses Save;
// while the save writes its copy the other machine's program saves its own
// edit of the scan and renames first. The user's save, renaming second, is
// refused with 2038 and says so: the file holds the other's edit, the user's
// deletions stay in the program (the scan still modified, its working copy
// kept), no save's copy is left beside the file, and the first save on a
// share that says it gives no locks tells what that means, once. Beside it,
// on a local disk the lock refuses the other program and the user's save
// goes through.
TEST_F(MainWindow, ASaveRenamingSecondOnAShareWithoutLocksIsRefusedAndKeepsTheEdits) {
  const TTwoMachinesCase cases[] = {{"LocalDisk", nullptr, true, false},
                                    {"NoLockService", cvxtest::NoLockServiceFlock, false, true},
                                    {"ClientLocalLocks", cvxtest::ClientLocalFlock, false, false}};
  for (const TTwoMachinesCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const cvxtest::TFlockStandIn standIn(c.Flock);
    const fs::path folder = FData / c.Name;
    fs::create_directories(folder / "other");
    Start();
    WriteTextScan(folder / "site.txt", 0, 0, 40);
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, folder / "site.txt"));
    const fs::path file = folder / "site.qpf";
    const std::string before = cvxtest::ReadFileBytes(file);

    // The other machine's program has the scan open and recolours a point.
    TScanPointsCatalog_2_0 other;
    other.SetFileName(file.string());
    other.SetTempDir((folder / "other").string());
    other.Open(false);
    ASSERT_EQ(other.ErrorCode(), 0);
    other.CreateCopyFile();
    other.InitLayerData(0, 0, 0, TDataMapType::dmtBoth);
    TScanPointsLayer &layer = *other.GetCube(0)->GetLayer(0);
    for (uint32_t p = 0; p < layer.CountPoints(); ++p)
      StoreU32(layer.PointsCopy() + 4 * p, LoadU32(layer.Points() + 10 * p));
    StoreU32(layer.PointsCopy(), 0x0A222222u);
    other.GetCube(0)->SetModified(true);

    PolygonOverThePlanView();
    ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    ASSERT_NO_FATAL_FAILURE(PressRibbonButton(*Form, A("acnDeletePoints")));
    ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled(); }));
    TScanPointsCatalog &scan = *QsInterface->PointsCatalogs()->Catalog(0);
    ASSERT_TRUE(scan.Modified());
    const int64_t deleted = DeletedPoints(scan);
    ASSERT_GT(deleted, 0);

    // Mid-save, between the user's copy and its rename, the other saves.
    int32_t othersSave = -1;
    std::string theirs;
    const TProcChangeEvent shown = scan.OnProcChange();
    scan.SetOnProcChange([&, shown](int32_t aPos) {
      if (othersSave < 0) {
        const cvxtest::TOtherMachine there;
        other.Save();
        othersSave = other.ErrorCode();
        theirs = cvxtest::ReadFileBytes(file);
      }
      if (shown)
        shown(aPos);
    });
    const cvxtest::TUnexpectedBoxWatch watch;
    QStringList texts;
    if (!c.Guarded)
      // The refusal, then the offer of another name (No keeps the edits in
      // the program), then the share's notice.
      cvxtest::AnswerBoxes(c.Told ? std::vector<int>{0, 1, 0} : std::vector<int>{0, 1}, &texts);
    ASSERT_NO_FATAL_FAILURE(PressRibbonButton(*Form, A("acnSaveScan")));
    ASSERT_TRUE(WaitFor([&] {
      return ProcForm == nullptr && Form->isEnabled() && texts.size() == (c.Guarded ? 0 : c.Told ? 3 : 2);
    })) << texts.join("|").toStdString();
    scan.SetOnProcChange(shown);

    int copies = 0;
    for (const auto &e : fs::directory_iterator(folder))
      copies += platform::IsSiblingTempName(e.path().filename().string());
    EXPECT_EQ(copies, 0);
    const std::string after = cvxtest::ReadFileBytes(file);
    std::cout << c.Name << ": " << deleted << " points deleted in a file of " << before.size()
              << " bytes; the other's save " << othersSave << ", the user's " << scan.ErrorCode()
              << "; the file holds "
              << (after == theirs ? "the other's save" : after == before ? "neither" : "the user's save")
              << "\n";
    if (c.Guarded) {
      EXPECT_EQ(othersSave, kErrSavedElsewhere);
      EXPECT_TRUE(other.Modified());
      EXPECT_FALSE(scan.Modified());
      EXPECT_NE(after, before);
      EXPECT_NE(after, theirs);
    } else {
      EXPECT_EQ(othersSave, 0);
      ASSERT_GE(texts.size(), 2);
      EXPECT_EQ(texts[0].toStdString().rfind(QsPointsErrorText(kErrFileReplaced).toStdString(), 0), 0u)
          << texts[0].toStdString();
      EXPECT_EQ(texts[1].toStdString(), "The file of the scan\n" + file.string() +
                                            "\nwas replaced on disk since it was opened (by a conversion or another "
                                            "program).\nSaving it there would lose the scan's edits.\nSave the scan "
                                            "under another name?");
      if (c.Told) {
        EXPECT_EQ(texts.value(2).toStdString(),
                  "The folder " + folder.string() +
                      " is on a share that gives no locks: two people saving one scan at once are told apart only at "
                      "the end of a save (the second is refused and keeps its edits).");
      }
      EXPECT_TRUE(after == theirs) << "the other's save stands";
      EXPECT_TRUE(scan.Modified()) << "the user's deletions are kept";
      EXPECT_TRUE(fs::exists(scan.FileCopyName()));
      EXPECT_EQ(DeletedPoints(scan), deleted);
    }
    cvxtest::SaveScreenshot(Form.get(), QStringLiteral("two_machines_%1.png").arg(c.Name));
    Form.reset();
  }
}

// A clipboard scan lives only in memory: Exit asks about it with Yes, No and
// Cancel, as about a modified scan. Cancel keeps the program, No drops the
// points, Yes writes them whole to a point catalog the user names. "Delete
// all" on the data page asks the same.
TEST_F(MainWindow, ExitWithAClipboardScanAsksToSaveIt) {
  struct Case {
    const char *Name;
    int Button;
    bool Saved, Closed;
  } cases[] = {{"Cancel", 2, false, false}, {"No", 1, false, true}, {"Yes", 0, true, true}};
  const fs::path saved = FData / "kept clip.qpf";
  uint32_t kept = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    uint32_t points = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndCopyToClipboard(FData / "east.txt", points));
    if (c.Saved)
      kept = points;
    const QString target = QString::fromStdString(saved.string());
    SetFileDialogHook([target](const RFileDialogRequest &aRequest) {
      EXPECT_TRUE(aRequest.Save);
      return QStringList{target};
    });
    QStringList texts;
    cvxtest::AnswerBoxes({0, c.Button}, &texts);
    A("acnExit")->trigger();
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 2 && ProcForm == nullptr && (!c.Closed || !QsKernel); }))
        << texts.join("|").toStdString();
    EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[1], QString("The clipboard scan \"ScanBuffer1\" (%1 points) is kept only in memory: closing it "
                                "loses its points.\nSave them as a point catalog?")
                            .arg(points));
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    EXPECT_EQ(fs::exists(saved), c.Saved);
    if (!c.Closed) {
      EXPECT_EQ(QsInterface->PointsCatalogs()->Count(), 2);
      EXPECT_TRUE(Form->isEnabled());
      // "Delete all" asks the same; Cancel keeps the scans.
      QStringList again;
      cvxtest::AnswerBoxes({0, 2}, &again);
      A("acnCloseAllScans")->trigger();
      ASSERT_TRUE(WaitFor([&] { return again.size() == 2; }));
      EXPECT_EQ(again[1], texts[1]);
      EXPECT_EQ(QsInterface->PointsCatalogs()->Count(), 2);
    }
    Form.reset();
    SetFileDialogHook(nullptr);
  }
  TScanPointsCatalogKeeper keeper;
  const int32_t n = keeper.AddCatalog(saved.string(), true);
  ASSERT_GE(n, 0);
  keeper.Catalog(n)->Open(false);
  ASSERT_EQ(keeper.Catalog(n)->ErrorCode(), 0);
  EXPECT_EQ(keeper.Catalog(n)->PointCount(), kept);
}

// Save Project with a clipboard scan open asks about it as Exit does: Yes
// saves it as a catalog the project lists, so the reopened project has its
// points; No leaves it out of the project and the end message names it, in
// place of "successfully saved"; Cancel writes nothing, not even the name
// of a new project.
TEST_F(MainWindow, SaveProjectWithAClipboardScanListsOnlyWhatItSaved) {
  struct Case {
    const char *Name;
    int Button;
    bool Project, Listed;
  } cases[] = {{"Yes", 0, true, true}, {"No", 1, true, false}, {"Cancel", 2, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = FData / c.Name;
    fs::create_directories(dir / "scans");
    const fs::path qip = dir / "site.qip", catalog = dir / "scans" / "kept clip.qpf";
    uint32_t points = 0;
    ASSERT_NO_FATAL_FAILURE(OpenAndCopyToClipboard(dir / "east.txt", points));
    SetFileDialogHook([&](const RFileDialogRequest &aRequest) {
      return QStringList{QString::fromStdString((aRequest.Filter.contains("*.qip") ? qip : catalog).string())};
    });
    // The progress window's last step, with OK pressed when it waits.
    QString end;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&end] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (!ok || !ok->isEnabled())
        return;
      end = ProcForm->findChild<QLabel *>("lblProcName")->text();
      cvxtest::ClickThroughWindow(ok);
    });
    watch.start(5);
    QStringList texts;
    cvxtest::AnswerBoxes(c.Button == 1 ? std::vector<int>{1, 0} : std::vector<int>{c.Button}, &texts);
    A("acnSaveProject")->trigger();
    const int boxes = c.Button == 1 ? 2 : 1;
    ASSERT_TRUE(WaitFor([&] {
      return texts.size() == boxes && ProcForm == nullptr && Form->isEnabled() && (!c.Project || fs::exists(qip)) &&
             (c.Button != 0 || !end.isEmpty());
    })) << texts.join("|").toStdString();
    EXPECT_EQ(texts[0], QString("The clipboard scan \"ScanBuffer1\" (%1 points) is kept only in memory: the project "
                                "can list it only once it is saved.\nSave them as a point catalog?")
                            .arg(points));
    EXPECT_EQ(fs::exists(catalog), c.Listed);
    EXPECT_EQ(fs::exists(qip), c.Project);
    EXPECT_EQ(end, c.Button == 0 ? "Project is successfully saved!" : "");
    if (c.Button == 1) {
      EXPECT_EQ(texts[1], "The project is saved without the clipboard scan \"ScanBuffer1\": it was not saved as a "
                          "point catalog, and its points are kept only in memory.");
    }
    EXPECT_EQ(QsScansFrame->edtFileName->text().toStdString(), c.Project ? qip.string() : "");
    EXPECT_EQ(QsInterface->PointsCatalogs()->Count(), 2); // the session keeps the clipboard scan
    if (!c.Project) {
      EXPECT_TRUE(QsInterface->Project()->FileName().empty());
      Form.reset();
      continue;
    }
    EXPECT_TRUE(QsScansFrame->memInfo->toPlainText().contains(
        c.Listed ? "2. ScanBuffer1 - in memory, saved as " + QString::fromStdString(catalog.string())
                 : QString("2. ScanBuffer1 - in memory only")));
    const std::string text = cvxtest::ReadFileBytes(qip);
    EXPECT_EQ(text.find("~Qs~CB~"), std::string::npos) << text;
    EXPECT_NE(text.find(c.Listed ? "Count=2" : "Count=1"), std::string::npos) << text;
    EXPECT_EQ(text.find("kept clip.qpf") != std::string::npos, c.Listed) << text;

    // Reopened (the clipboard scan itself, unless saved, is given up at the
    // question), the project has the saved catalog with all its points, and
    // no absent scan.
    QStringList reopen;
    const std::vector<int> giveUp = c.Listed ? std::vector<int>{} : std::vector<int>{1};
    cvxtest::AnswerBoxes(giveUp, &reopen);
    A("acnOpenProject")->trigger();
    ASSERT_TRUE(WaitFor([&] {
      return reopen.size() == int(giveUp.size()) && ProcForm == nullptr && Form->isEnabled() &&
             QsInterface->PointsCatalogs()->Count() == (c.Listed ? 2 : 1);
    })) << reopen.join("|").toStdString();
    TScanPointsCatalogKeeper &scans = *QsInterface->PointsCatalogs();
    EXPECT_EQ(scans.Catalog(0)->FileName(), (dir / "east.qpf").string());
    if (c.Listed) {
      EXPECT_EQ(scans.Catalog(1)->FileName(), catalog.string());
      EXPECT_EQ(scans.Catalog(1)->ErrorCode(), 0);
      EXPECT_EQ(scans.Catalog(1)->PointCount(), points);
    }
    const QString info = QsScansFrame->memInfo->toPlainText();
    EXPECT_FALSE(info.contains("IS ABSENT")) << info.toStdString();
    EXPECT_TRUE(info.contains(c.Listed ? "2. kept clip - found" : "Number of scans - 1")) << info.toStdString();
    Form.reset();
    SetFileDialogHook(nullptr);
  }
}

// A clipboard scan with a limit box shown over part of it ("Show Only Inner
// Points" off, every point drawn): each door that saves it writes every
// point to the catalog, as it does without a box.
TEST_F(MainWindow, EveryDoorSavesAClipboardScanWholeUnderAShownLimitBox) {
  enum TDoor { dSaveProject, dExit, dDelete, dOpenProject };
  const struct {
    const char *Name;
    TDoor Door;
    std::vector<int> Answers;
  } doors[] = {{"Save Project", dSaveProject, {0}},
               {"Exit", dExit, {0, 0}},               // Exit program?, the clipboard scan
               {"Delete", dDelete, {0, 0}},           // Delete selected scan?, the clipboard scan
               {"Open Project", dOpenProject, {0}}}; // the clipboard scan (a damaged project asks nothing)
  for (const bool box : {true, false})
    for (const auto &d : doors) {
      SCOPED_TRACE(std::string(d.Name) + (box ? ", limit box shown" : ", no limit box"));
      const fs::path dir = FData / (std::string(d.Name) + (box ? " box" : ""));
      fs::create_directories(dir);
      const fs::path catalog = dir / "kept clip.qpf", qip = dir / "site.qip", damaged = dir / "damaged.qip",
                     other = dir / "other.qip";
      cvxtest::WriteFileBytes(damaged, "[SCANS]\nCount=3\nScan0=east.qpf\n");
      cvxtest::WriteFileBytes(other, "[SCANS]\nCount=1\nScan0=east.qpf\n[MARKS]\nCount=0\n");
      fs::path opened = damaged;
      uint32_t points = 0;
      ASSERT_NO_FATAL_FAILURE(OpenAndCopyToClipboard(dir / "east.txt", points));
      cvxtest::TUnexpectedBoxWatch watch;
      const TScanPointsCatalog &clip = *QsInterface->PointsCatalogs()->Catalog(1);
      ASSERT_EQ(QsClipboardPointCount(clip), int64_t(points));
      int64_t inside = 0;
      if (box) {
        // Over the western third of the copied points.
        CreateLimitBox({"-1", "0.3", "-1", "2", "-1", "1"});
        ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
        ASSERT_TRUE(QsInterface->Objects()->LimitBox()->Visible());
        // Every point drawn: "Show Only Inner Points" off.
        if (QsPointsFrame->chkbxShowPointsInRangeOnly->isChecked())
          cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->chkbxShowPointsInRangeOnly);
        ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
        ASSERT_FALSE(QsPointsFrame->chkbxShowPointsInRangeOnly->isChecked());
        for (int32_t i = 0; i < clip.UpLayer().PointCount(); ++i)
          inside += clip.UpLayer().Points()[size_t(i)].X <= 0.3;
        ASSERT_GT(inside, 0);
        ASSERT_LT(inside, int64_t(points));
      }
      SetFileDialogHook([&](const RFileDialogRequest &r) {
        const fs::path chosen = !r.Filter.contains("*.qip") ? catalog : r.Save ? qip : opened;
        return QStringList{QString::fromStdString(chosen.string())};
      });
      if (d.Door == dOpenProject) {
        // A project file that does not parse is refused before the door asks
        // anything: the clipboard scan stays open, unasked.
        QStringList refused;
        cvxtest::AnswerBoxes({0}, &refused);
        A("acnOpenProject")->trigger();
        ASSERT_TRUE(WaitFor([&] { return refused.size() == 1 && ProcForm == nullptr && Form->isEnabled(); }))
            << refused.join("|").toStdString();
        EXPECT_EQ(refused[0], "Reading project error!\ndamaged.qip: line 2 \"Count=3\": Scan1 is not in the file\n"
                              "Nothing was closed: the open scans and the project are kept.");
        EXPECT_EQ(QsInterface->PointsCatalogs()->Count(), 2);
        EXPECT_FALSE(fs::exists(catalog));
        opened = other;
      }
      if (d.Door == dSaveProject)
        cvxtest::AnswerProgress();
      QStringList texts;
      cvxtest::AnswerBoxes(d.Answers, &texts);
      switch (d.Door) {
      case dSaveProject: A("acnSaveProject")->trigger(); break;
      case dExit: A("acnExit")->trigger(); break;
      case dDelete: {
        Form->SelectModule(mpDataControl);
        PickScanRow(1);
        A("acnCloseScan")->trigger();
        break;
      }
      case dOpenProject: A("acnOpenProject")->trigger(); break;
      }
      ASSERT_TRUE(WaitFor([&] {
        return texts.size() == int(d.Answers.size()) && ProcForm == nullptr &&
               (d.Door == dExit ? !QsKernel : Form->isEnabled());
      })) << texts.join("|").toStdString();
      EXPECT_TRUE(texts[d.Door == dExit || d.Door == dDelete ? 1 : 0].startsWith(
          QString("The clipboard scan \"ScanBuffer1\" (%1 points)").arg(points)));
      TScanPointsCatalogKeeper keeper;
      const int32_t n = keeper.AddCatalog(catalog.string(), true);
      ASSERT_GE(n, 0);
      keeper.Catalog(n)->Open(false);
      EXPECT_EQ(keeper.Catalog(n)->PointCount(), points) << (box ? inside : points) << " inside the box";
      if (d.Door == dSaveProject) {
        EXPECT_NE(cvxtest::ReadFileBytes(qip).find("kept clip.qpf"), std::string::npos);
      }
      Form.reset();
      SetFileDialogHook(nullptr);
    }
}

// Exit with an ortho a tool has changed asks to save it, as for scans:
// Cancel keeps the program open, No leaves the file as it was, Yes saves
// the ortho under the name the user picks. Its tab is marked meanwhile.
TEST_F(MainWindow, ExitWithAModifiedOrthoAsksToSaveIt) {
  const fs::path file = FData / "North.qpo";
  cvxtest::WriteFileBytes(file, cvxtest::OrthoBytes(200, 8, 6, [](uint32_t) { return 0x0A00FF00u; },
                                                    [](uint32_t c) { return int32_t(c) - 20; }));
  const std::string before = cvxtest::ReadFileBytes(file);
  struct Case {
    int Button;
    bool Saved, Closed;
  } cases[] = {{2, false, false}, {1, false, true}, {0, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Button);
    Form = std::make_unique<TQsMainForm>();
    Form->SetStartDelay(1);
    Form->FormCreate({QString::fromStdString(file.string())});
    ASSERT_TRUE(WaitFor([] { return QsOInterface && QsOInterface->OrthoCatalog().Count() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && ProcForm == nullptr; }));
    A("acnNegative")->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled(); }));
    ASSERT_TRUE(QsOInterface->OrthoCatalog().ActiveOrtho()->Modified());
    EXPECT_EQ(QsOrthoFrame->tbctrlOrthos()->tabText(0), "North *");

    const fs::path saved = FData / "Negative.qpo";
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
    EXPECT_EQ(texts[1], "Orthophotomap \"North\" has unsaved changes.\nSave them?");
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    if (!c.Closed) {
      EXPECT_EQ(QsOInterface->OrthoCatalog().Count(), 1);
      EXPECT_TRUE(Form->isEnabled());
    }
    EXPECT_EQ(fs::exists(saved), c.Saved);
    EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
    if (c.Saved)
      EXPECT_NE(cvxtest::ReadFileBytes(saved).substr(232, 4), before.substr(232, 4)); // the first cell, negated
    Form.reset();
    fs::remove(saved);
  }
}

// Exit as the user chooses it: the application menu, then its item.
void PressExitInTheMenu(TQsMainForm &aForm) {
  auto *button = aForm.findChild<QToolButton *>(QStringLiteral("rbnApplicationMenu"));
  ASSERT_NE(button, nullptr);
  QAction *exit = aForm.Action(QStringLiteral("acnExit"));
  cvxtest::WhenOpen<QMenu>([exit](QMenu *m) { cvxtest::ClickThroughWindow(m, m->actionGeometry(exit).center()); });
  cvxtest::ClickThroughWindow(button);
}

// Exit through the menu with a modified scan, answering the first button of
// each box and naming aKept where a save under another name is offered:
// the boxes' texts (aTexts, three: the exit, the save, the refused save's
// offer) and the dialogs shown (aNamed).
void MainWindow::ExitSavingUnder(const fs::path &aKept, int &aNamed, QStringList &aTexts) {
  SetFileDialogHook([&](const RFileDialogRequest &r) {
    ++aNamed;
    EXPECT_TRUE(r.Save);
    return QStringList{QString::fromStdString(aKept.string())};
  });
  cvxtest::AnswerBoxes({0, 0, 0}, &aTexts);
  PressExitInTheMenu(*Form);
  const bool closed = WaitFor([&] { return QsKernel == nullptr; });
  SetFileDialogHook(nullptr);
  ASSERT_TRUE(closed) << aTexts.join("|").toStdString();
  ASSERT_EQ(aTexts.size(), 3) << aTexts.join("|").toStdString();
  EXPECT_EQ(aTexts[1], "Modified scans are present!\nSave modified scans?");
}

// The scans list of the data page: a press on the row of scan aScan.
void PressScanRow(int aScan) {
  QTableWidget *grid = QsScansFrame->strgrdScans;
  cvxtest::ClickThroughWindow(grid->viewport(), grid->visualRect(grid->model()->index(aScan, 3)).center());
}

// A mark with typed coordinates and ID, placed on the points page in the
// viewed scan (aTab 1, the first scan's) or, with all scans viewed (aTab 0),
// in the geodetic catalogue: "Set Marks", "Add Mark...", the dialog filled
// in and OK.
void AddMarkOnThePointsPage(TQsMainForm &aForm, int aID, double aX, double aY, double aZ, int aTab = 1);

// The points page in marks mode on the scan of tab aTab (0: all scans).
void MarksModeOnThePointsPage(TQsMainForm &aForm, int aTab) {
  aForm.SelectModule(mpPoints);
  const auto ready = [&aForm] {
    return aForm.isEnabled() && ProcForm == nullptr && !QsPointsFrame->ActionPending() && !PageDrawing();
  };
  for (int i = 0; i < 4000 && !ready(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  ASSERT_TRUE(ready());
  // The scan's own tab (the first is all scans).
  QTabBar *tabs = QsPointsFrame->tbctrlScans;
  ASSERT_GE(tabs->count(), 2);
  if (tabs->currentIndex() != aTab)
    cvxtest::ClickThroughWindow(tabs, tabs->tabRect(aTab).center());
  for (int i = 0; i < 4000 && !(ready() && tabs->currentIndex() == aTab); ++i) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  ASSERT_EQ(QsInterface->Settings()->ViewScan(), aTab - 1);
  TQsMarksPanel *panel = QsPointsFrame->MarksPanel();
  if (!panel->MarksMode())
    cvxtest::PressOnPage(QsPointsFrame, panel->spdbtnRegistration);
  ASSERT_TRUE(panel->MarksMode());
}

void AddMarkOnThePointsPage(TQsMainForm &aForm, int aID, double aX, double aY, double aZ, int aTab) {
  ASSERT_NO_FATAL_FAILURE(MarksModeOnThePointsPage(aForm, aTab));
  TQsMarksPanel *panel = QsPointsFrame->MarksPanel();
  cvxtest::WhenOpen<TNewMarkForm>([=](TNewMarkForm *f) {
    cvxtest::ClickThroughWindow(f->rdobtnSetCoords);
    const std::pair<QLineEdit *, QString> typed[] = {{f->edtMarkID, QString::number(aID)},
                                                     {f->edtMarkX, QLocale().toString(aX, 'f', 3)},
                                                     {f->edtMarkY, QLocale().toString(aY, 'f', 3)},
                                                     {f->edtMarkZ, QLocale().toString(aZ, 'f', 3)}};
    for (const auto &[edit, text] : typed) {
      cvxtest::ClickThroughWindow(edit);
      edit->selectAll();
      cvxtest::TypeText(edit, text);
    }
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  cvxtest::PressOnPage(QsPointsFrame, panel->spdbtnAddMark);
}

// The IDs of the marks a mark file holds, in its order.
std::vector<int32_t> FileMarkIDs(const fs::path &aFile) {
  TQsMarkCatalog c;
  c.SetFileName(aFile.string());
  c.ReadFromFile();
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < c.Count(); ++i)
    ids.push_back(c.GetMark(i)->ID);
  return ids;
}

// A mark placed in the program is unsaved work of its scan: the scans list
// says so, and Exit (or the close box) names its file in one question. Cancel keeps the program
// and the mark, No drops it, Yes writes it beside the marks the file held; a
// write that fails (the scans' drive gone) keeps the program open and says so.
TEST_F(MainWindow, ExitOffersTheMarksPlacedInTheProgram) {
  // Two marks another program wrote beside the scan (LF line ends, spaces).
  const std::string held = "3 0.250 0.500 0.030\n7 0.750 0.250 0.020\n";
  struct Case {
    const char *Name;
    int Button;
    bool DriveGone;
    std::vector<int32_t> IDs; // in the file after Exit
    bool Closed;
    bool CloseBox = false; // the window's close box rather than Exit
  } cases[] = {{"Cancel", 2, false, {3, 7}, false},
               {"No", 1, false, {3, 7}, true},
               {"Yes", 0, false, {3, 7, 17}, true},
               {"Yes, the drive gone", 0, true, {3, 7}, false},
               {"close box, Yes", 0, false, {3, 7, 17}, true, true}};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = FData / ("site" + std::to_string(run++));
    fs::create_directories(folder);
    WriteTextScan(folder / "site.txt", 0, 0, 20);
    cvxtest::WriteFileBytes(folder / "site.qpm", held);
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, folder / "site.txt"));
    TQsMarkCatalog &marks = *QsInterface->MarksCatalogs()->GetMarkCatalog(0);
    ASSERT_EQ(marks.Count(), 2);
    EXPECT_FALSE(marks.Modified());
    Form->SelectModule(mpDataControl);
    EXPECT_EQ(QsScansFrame->strgrdScans->item(0, 7)->text(), " Not modified");
    ASSERT_NO_FATAL_FAILURE(AddMarkOnThePointsPage(*Form, 17, 0.5, 0.6, 0.01));
    ASSERT_EQ(marks.Count(), 3);
    EXPECT_TRUE(marks.Modified());
    Form->SelectModule(mpDataControl);
    EXPECT_EQ(QsScansFrame->strgrdScans->item(0, 7)->text(), " Marks modified");
    EXPECT_EQ(QsScansFrame->strgrdScans->item(0, 5)->text(), "3");

    const fs::path away = FData / "away";
    if (c.DriveGone)
      fs::rename(folder, away);
    QStringList texts;
    const size_t boxes = c.DriveGone ? 3 : 2;
    cvxtest::AnswerBoxes(c.DriveGone ? std::vector<int>{0, 0, 0} : std::vector<int>{0, c.Button}, &texts);
    if (c.CloseBox)
      Form->close();
    else
      ASSERT_NO_FATAL_FAILURE(PressExitInTheMenu(*Form));
    ASSERT_TRUE(WaitFor(
        [&] { return size_t(texts.size()) == boxes && ProcForm == nullptr && (!c.Closed || !QsKernel); }))
        << texts.join("|").toStdString();
    EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[1], "Modified mark catalogs are present!\nsite.qpm (scan \"site\", 3 marks)\n"
                        "Save modified mark catalogs?");
    if (c.DriveGone) {
      EXPECT_EQ(texts[2].toStdString(), "Writing file error! Not written: site.qpm (The folder " + folder.string() +
                                            " does not exist.)\nNothing was closed: the marks are still open. "
                                            "Answer No to close without them.");
      fs::rename(away, folder);
    }
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    EXPECT_EQ(FileMarkIDs(folder / "site.qpm"), c.IDs);
    if (!c.Closed) {
      EXPECT_TRUE(Form->isEnabled());
      EXPECT_EQ(marks.Count(), 3);
      EXPECT_TRUE(marks.Modified());
      // The drive back, Exit again writes the mark.
      if (c.DriveGone) {
        QStringList again;
        cvxtest::AnswerBoxes({0, 0}, &again);
        A("acnExit")->trigger();
        ASSERT_TRUE(WaitFor([&] { return !QsKernel; })) << again.join("|").toStdString();
        EXPECT_EQ(FileMarkIDs(folder / "site.qpm"), (std::vector<int32_t>{3, 7, 17}));
      }
    }
    Form.reset();
  }
}

// Six targets on a site and three stations seeing them; each station's mark
// file lists them in its own order, in the station's own frame.
const RPoint3DDbl kSiteTargets[] = {{2.0, 1.0, 0.5}, {5.5, -2.0, 1.2}, {8.0, 3.5, 0.3},
                                    {3.2, 6.1, 1.8}, {-1.5, 4.4, 0.9}, {6.7, 7.9, 1.4}};
const struct {
  double Turn;
  RPoint3DDbl At;
  std::vector<int> Order; // of the targets in the file
} kSiteStations[] = {{0, {0, 0, 0}, {0, 1, 2, 3, 4, 5}}, {0.7, {1.5, 2, 0.1}, {5, 4, 3, 2, 1, 0}},
                     {-1.1, {4, 1, -0.2}, {2, 0, 5, 1, 4, 3}}};

// The mark file of station aStation, each target with its ID in aTyped.
std::string StationMarkFile(int aStation, const int32_t *aTyped) {
  std::string file;
  const auto &s = kSiteStations[aStation];
  const double ct = std::cos(s.Turn), st = std::sin(s.Turn);
  for (int w : s.Order) {
    const RPoint3DDbl d{kSiteTargets[w].X - s.At.X, kSiteTargets[w].Y - s.At.Y, kSiteTargets[w].Z - s.At.Z};
    file += std::to_string(aTyped[w]) + "\t" + MarkCoordText(ct * d.X + st * d.Y) + "\t" +
            MarkCoordText(-st * d.X + ct * d.Y) + "\t" + MarkCoordText(d.Z) + "\r\n";
  }
  return file;
}

void MainWindow::AutoRegisterInBlocks() {
  Form->SelectModule(mpDataControl);
  if (!Form->RegBlockExpanded())
    cvxtest::ClickThroughWindow(Form->btnStatusReg());
  ASSERT_TRUE(WaitFor([] { return QsRegFrame->isVisible() && QsRegFrame->btnAutoBlockReg->isEnabled(); }));
  cvxtest::AnswerBox(nullptr, 0); // Start scan autoregistration? Yes
  cvxtest::WhenOpen<TRegisterBlockForm>([](TRegisterBlockForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::ClickThroughWindow(QsRegFrame->btnAutoBlockReg);
  ASSERT_TRUE(WaitFor([this] { return ProcForm == nullptr && Form->isEnabled(); }));
}

// Targets a user numbered by hand (7, 42, 3, 11, 12, 13) in three scans,
// and a fourth scan of another part of the site whose three marks an earlier
// registration numbered 0-2. "Autoregistration in blocks" renumbers the
// three 0-5: the scans list says so, and Exit names them as renumbered
// apart from a mark placed by hand on the fourth scan or on the third, one
// of those renumbered (the list then says both). No to all keeps every
// file; Yes asks once more about the new IDs: No keeps the files only
// renumbered byte for byte and writes the hand mark, on the third scan with
// the IDs its file held beside it; Yes writes the new IDs.
TEST_F(MainWindow, ExitTellsARegistrationsNewIDsFromHandEdits) {
  struct Case {
    const char *Name;
    int HandScan; // the scan of the mark placed by hand; -1: none
    std::vector<int> Buttons; // Exit program?, the marks, the new IDs
    bool Closed;
    bool NewIDs; // in the three renumbered files after Exit
  } cases[] = {{"renumbered only, No", -1, {0, 1}, true, false},
               {"Cancel", 3, {0, 2}, false, false},
               {"Yes, the files' IDs kept", 3, {0, 0, 1}, true, false},
               {"Yes, the new IDs written", 3, {0, 0, 0}, true, true},
               {"hand mark on a renumbered scan, No", 2, {0, 1}, true, false},
               {"hand mark on a renumbered scan, Cancel", 2, {0, 2}, false, false},
               {"hand mark on a renumbered scan, Yes, the files' IDs kept", 2, {0, 0, 1}, true, false},
               {"hand mark on a renumbered scan, Yes, the new IDs written", 2, {0, 0, 0}, true, true}};
  const int32_t typed[] = {7, 42, 3, 11, 12, 13};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = FData / ("site" + std::to_string(run++));
    fs::create_directories(folder);
    std::vector<fs::path> texts;
    std::vector<std::string> held;
    for (int s = 0; s < 4; ++s) {
      const std::string name = "Station" + std::to_string(s + 1);
      texts.push_back(folder / (name + ".txt"));
      WriteTextScan(texts.back(), 0, 0, 20);
      std::string file;
      const auto line = [&file](int32_t aID, double aX, double aY, double aZ) {
        file += std::to_string(aID) + "\t" + MarkCoordText(aX) + "\t" + MarkCoordText(aY) + "\t" + MarkCoordText(aZ) +
                "\r\n";
      };
      if (s < 3) {
        file = StationMarkFile(s, typed);
      } else {
        line(0, 20, 0, 0), line(1, 20, 1.37, 0.2), line(2, 21.9, 0.45, 1.1);
      }
      cvxtest::WriteFileBytes(folder / (name + ".qpm"), file);
      held.push_back(file);
    }
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenTextScans(*Form, texts));
    TQsMarkCatalogKeeper &marks = *QsInterface->MarksCatalogs();
    ASSERT_EQ(marks.Count(), 4);
    for (int s = 0; s < 4; ++s)
      ASSERT_FALSE(marks.GetMarkCatalog(s)->Modified()) << s;

    ASSERT_NO_FATAL_FAILURE(AutoRegisterInBlocks());
    EXPECT_EQ(QsRegFrame->lstbxBlocks->count(), 2) << "the fourth scan has no target of the others";
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 6; ++i)
      ids.push_back(marks.GetMarkCatalog(0)->GetMark(i)->ID);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    for (int s = 0; s < 3; ++s)
      EXPECT_TRUE(marks.GetMarkCatalog(s)->OnlyIDsReplaced()) << s;
    EXPECT_FALSE(marks.GetMarkCatalog(3)->Modified()) << "numbered as its file numbers them";
    QTableWidget *list = QsScansFrame->strgrdScans;
    ASSERT_TRUE(WaitFor([&] { return list->item(2, 7)->text() == " Mark IDs replaced"; }));
    EXPECT_EQ(list->item(0, 7)->text(), " Mark IDs replaced");
    EXPECT_EQ(list->item(3, 7)->text(), " Not modified");
    const bool handMark = c.HandScan >= 0, handOnRenumbered = c.HandScan == 2;
    if (handMark) {
      const int32_t count = marks.GetMarkCatalog(c.HandScan)->Count();
      ASSERT_NO_FATAL_FAILURE(AddMarkOnThePointsPage(*Form, 17, 0.5, 0.6, 0.01, c.HandScan + 1));
      ASSERT_EQ(marks.GetMarkCatalog(c.HandScan)->Count(), count + 1);
      Form->SelectModule(mpDataControl);
      EXPECT_EQ(list->item(c.HandScan, 7)->text(),
                handOnRenumbered ? " Marks modified, IDs replaced" : " Marks modified");
      EXPECT_EQ(list->item(0, 7)->text(), " Mark IDs replaced");
    }

    QStringList texts2;
    cvxtest::AnswerBoxes(c.Buttons, &texts2);
    ASSERT_NO_FATAL_FAILURE(PressExitInTheMenu(*Form));
    ASSERT_TRUE(WaitFor([&] {
      return size_t(texts2.size()) == c.Buttons.size() && ProcForm == nullptr && (!c.Closed || !QsKernel);
    })) << texts2.join("|").toStdString();
    EXPECT_EQ(texts2[0], "Exit program?");
    QString renumbered, edited;
    for (int s = 1; s <= 3; ++s)
      if (handOnRenumbered && s == 3)
        edited = QStringLiteral("\nStation3.qpm (scan \"Station3\", 7 marks, changed, and IDs replaced by a "
                                "registration)");
      else
        renumbered +=
            QStringLiteral("\nStation%1.qpm (scan \"Station%1\", 6 marks, IDs replaced by a registration)").arg(s);
    EXPECT_EQ(texts2[1], "Modified mark catalogs are present!" + renumbered + edited +
                             (c.HandScan == 3 ? QStringLiteral("\nStation4.qpm (scan \"Station4\", 4 marks)")
                                              : QString()) +
                             "\nSave modified mark catalogs?" +
                             (handMark ? QStringLiteral(" No keeps the IDs their files hold; Yes asks whether the "
                                                        "registration's IDs are written.")
                                       : QStringLiteral(" Yes writes the registration's IDs; No keeps the IDs their "
                                                        "files hold.")));
    if (c.Buttons.size() == 3) {
      EXPECT_EQ(texts2[2],
                "A registration replaced the IDs of these mark catalogs; their marks are otherwise as "
                "their files hold them:" +
                    QString(renumbered).remove(QStringLiteral(", IDs replaced by a registration")) +
                    (handOnRenumbered ? QStringLiteral("\nA registration replaced IDs their files hold in these "
                                                       "edited mark catalogs:\nStation3.qpm (scan \"Station3\", 6 "
                                                       "of 7 marks, also edited)")
                                      : QString()) +
                    "\nWrite their new IDs too? No keeps the IDs their files hold." +
                    (handOnRenumbered ? QStringLiteral(" The edits are written with them.") : QString()));
    }
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    // Whether the hand mark was written: Yes to the marks, and the door closed.
    const bool written = handMark && c.Closed && c.Buttons[1] == 0;
    const std::string handLine =
        "17\t" + MarkCoordText(0.5) + "\t" + MarkCoordText(0.6) + "\t" + MarkCoordText(0.01) + "\r\n";
    for (int s = 0; s < 3; ++s) {
      const fs::path file = folder / ("Station" + std::to_string(s + 1) + ".qpm");
      const bool hand = written && c.HandScan == s;
      if (!c.NewIDs) {
        // The file's own IDs, and beside them the hand mark when written.
        EXPECT_EQ(cvxtest::ReadFileBytes(file), held[size_t(s)] + (hand ? handLine : std::string())) << s;
        continue;
      }
      // The new IDs: one target, one ID in every scan.
      std::vector<int32_t> want;
      for (int w : kSiteStations[s].Order)
        want.push_back(int32_t(std::find(kSiteStations[0].Order.begin(), kSiteStations[0].Order.end(), w) -
                               kSiteStations[0].Order.begin()));
      if (hand)
        want.push_back(17);
      EXPECT_EQ(FileMarkIDs(file), want) << s;
    }
    EXPECT_EQ(FileMarkIDs(folder / "Station4.qpm"),
              written && c.HandScan == 3 ? (std::vector<int32_t>{0, 1, 2, 17}) : (std::vector<int32_t>{0, 1, 2}));
    Form.reset();
  }
}

// Three stations whose targets carry typed IDs (818, 4404, 7777 ...) in
// six-decimal mark files. "Autoregistration in blocks" renumbers them 0-5
// through the window; a target search then re-fits every mark a fraction
// of a micrometre off and puts it back. Exit names the renumbering in its
// first question about the marks: No, clicked, leaves every file byte for
// byte as it was (the typed IDs); Yes writes the registration's IDs with
// the same coordinates; Cancel keeps the program.
struct RenumberedExitCase {
  const char *Name;
  int Answer; // to the marks' question
  bool Closed, NewIDs;
};

void PrintTo(const RenumberedExitCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

class RenumberedExit : public MainWindow, public ::testing::WithParamInterface<RenumberedExitCase> {};

TEST_P(RenumberedExit, NamesTheRenumberingAfterASearch) {
  const RenumberedExitCase &c = GetParam();
  const int32_t typed[] = {818, 4404, 7777, 12, 305, 9001};
  std::vector<fs::path> texts;
  std::vector<std::string> held;
  for (int s = 0; s < 3; ++s) {
    const std::string name = "kammer" + std::to_string(s + 1);
    texts.push_back(FData / (name + ".txt"));
    WriteTextScan(texts.back(), 0, 0, 20);
    const std::string file = StationMarkFile(s, typed);
    cvxtest::WriteFileBytes(FData / (name + ".qpm"), file);
    held.push_back(file);
  }
  Start();
  ASSERT_NO_FATAL_FAILURE(OpenTextScans(*Form, texts));
  TQsMarkCatalogKeeper &marks = *QsInterface->MarksCatalogs();
  ASSERT_EQ(marks.Count(), 3);

  ASSERT_NO_FATAL_FAILURE(AutoRegisterInBlocks());
  for (int32_t i = 0; i < 6; ++i)
    ASSERT_EQ(marks.GetMarkCatalog(0)->GetMark(i)->ID, i);

  // The search's re-fit (a text scan holds no target to fit).
  for (int s = 0; s < 3; ++s) {
    pointstest::ReFitAsASearch(*marks.GetMarkCatalog(s), 3.1e-7);
    EXPECT_TRUE(marks.GetMarkCatalog(s)->OnlyIDsReplaced()) << s;
  }
  QTableWidget *list = QsScansFrame->strgrdScans;
  ASSERT_TRUE(WaitFor([&] { return list->item(2, 7)->text() == " Mark IDs replaced"; }));
  EXPECT_EQ(list->item(0, 7)->text(), " Mark IDs replaced");

  QStringList asked;
  cvxtest::AnswerBoxes({0, c.Answer}, &asked);
  ASSERT_NO_FATAL_FAILURE(PressExitInTheMenu(*Form));
  ASSERT_TRUE(WaitFor([&] { return asked.size() == 2 && ProcForm == nullptr && (!c.Closed || !QsKernel); }))
      << asked.join("|").toStdString();
  EXPECT_EQ(asked[0], "Exit program?");
  QString lines;
  for (int s = 1; s <= 3; ++s)
    lines += QStringLiteral("\nkammer%1.qpm (scan \"kammer%1\", 6 marks, IDs replaced by a registration)").arg(s);
  EXPECT_EQ(asked[1], "Modified mark catalogs are present!" + lines +
                          "\nSave modified mark catalogs? Yes writes the registration's IDs; No keeps the IDs their "
                          "files hold.");
  EXPECT_EQ(QsKernel == nullptr, c.Closed);
  for (int s = 0; s < 3; ++s) {
    const fs::path file = FData / ("kammer" + std::to_string(s + 1) + ".qpm");
    if (!c.NewIDs) {
      EXPECT_EQ(cvxtest::ReadFileBytes(file), held[size_t(s)]) << s;
      continue;
    }
    // The registration's IDs, one per target in every scan; the
    // coordinates as the file held them.
    std::string want = held[size_t(s)];
    std::string renumbered;
    size_t at = 0;
    for (int w : kSiteStations[s].Order) {
      const size_t end = want.find('\n', at);
      const std::string line = want.substr(at, end + 1 - at);
      at = end + 1;
      const int32_t id = int32_t(std::find(kSiteStations[0].Order.begin(), kSiteStations[0].Order.end(), w) -
                                 kSiteStations[0].Order.begin());
      renumbered += std::to_string(id) + line.substr(line.find('\t'));
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(file), renumbered) << s;
  }
  Form.reset();
}

INSTANTIATE_TEST_SUITE_P(MainWindow, RenumberedExit,
                         ::testing::Values(RenumberedExitCase{"NoKeepsTheTypedIDs", 1, true, false},
                                           RenumberedExitCase{"YesWritesTheRegistrationsIDs", 0, true, true},
                                           RenumberedExitCase{"CancelKeepsTheProgram", 2, false, false}),
                         [](const ::testing::TestParamInfo<RenumberedExitCase> &i) { return std::string(i.param.Name); });

// A control list imported into a scan on the points page, then a mark placed:
// Exit names the scan's own mark file, and Yes writes the imported marks and
// the new one there. The list, names and all, is never written. No leaves
// the scan's file as it was; Cancel keeps the program and the marks.
TEST_F(MainWindow, ExitAfterAnImportWritesTheScansMarkFileNotTheList) {
  const std::string control = "101 0.250 0.500 0.030 north pillar, brass bolt\r\n"
                              "102 0.750 0.250 0.020 south pillar\r\n";
  const std::string held = "3\t0.100000\t0.100000\t0.000000\r\n";
  struct Case {
    const char *Name;
    int Button;
    bool Closed;
    std::vector<int32_t> IDs; // in the scan's mark file after Exit
  } cases[] = {{"Yes", 0, true, {101, 102, 17}}, {"No", 1, true, {3}}, {"Cancel", 2, false, {3}}};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = FData / ("import" + std::to_string(run++));
    fs::create_directories(folder);
    WriteTextScan(folder / "site.txt", 0, 0, 20);
    cvxtest::WriteFileBytes(folder / "site.qpm", held);
    cvxtest::WriteFileBytes(folder / "control.txt", control);
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, folder / "site.txt"));
    TQsMarkCatalog &marks = *QsInterface->MarksCatalogs()->GetMarkCatalog(0);
    ASSERT_EQ(marks.Count(), 1);
    ASSERT_NO_FATAL_FAILURE(MarksModeOnThePointsPage(*Form, 1));
    SetFileDialogHook([&](const RFileDialogRequest &) {
      return QStringList{QString::fromStdString((folder / "control.txt").string())};
    });
    cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->MarksPanel()->spdbtnOpenCatalog);
    SetFileDialogHook(nullptr);
    ASSERT_EQ(marks.Count(), 2);
    EXPECT_EQ(marks.FileName(), (folder / "site.qpm").string());
    EXPECT_TRUE(marks.Modified());
    ASSERT_NO_FATAL_FAILURE(AddMarkOnThePointsPage(*Form, 17, 0.5, 0.6, 0.01));
    ASSERT_EQ(marks.Count(), 3);

    QStringList texts;
    cvxtest::AnswerBoxes({0, c.Button}, &texts);
    ASSERT_NO_FATAL_FAILURE(PressExitInTheMenu(*Form));
    ASSERT_TRUE(WaitFor([&] { return texts.size() == 2 && ProcForm == nullptr && (!c.Closed || !QsKernel); }))
        << texts.join("|").toStdString();
    EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[1], "Modified mark catalogs are present!\nsite.qpm (scan \"site\", 3 marks)\n"
                        "Save modified mark catalogs?");
    EXPECT_EQ(QsKernel == nullptr, c.Closed);
    EXPECT_EQ(FileMarkIDs(folder / "site.qpm"), c.IDs);
    EXPECT_EQ(cvxtest::ReadFileBytes(folder / "control.txt"), control);
    if (!c.Closed) {
      EXPECT_EQ(marks.Count(), 3);
      EXPECT_TRUE(marks.Modified());
    }
    Form.reset();
  }
}

// The project's control marks (placed with all scans viewed) live only in
// the project file: Exit and Open Project name them in one question. Cancel
// keeps them, No drops them, Yes saves the project (naming it first when it
// has none) with the mark, then goes on. A project opened holds nothing
// unsaved.
TEST_F(MainWindow, ExitAndOpenProjectOfferTheProjectsControlMarks) {
  struct Case {
    const char *Name;
    bool OpenProject; // the door: Open Project, else Exit
    bool Named;       // the marks came with a project file
    int Button;
  } cases[] = {{"Exit, Cancel", false, true, 2},       {"Exit, No", false, true, 1},
               {"Exit, Yes", false, true, 0},          {"Exit, Yes, no project yet", false, false, 0},
               {"Open Project, Cancel", true, true, 2}, {"Open Project, No", true, true, 1},
               {"Open Project, Yes", true, true, 0}};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = FData / ("geo" + std::to_string(run++));
    fs::create_directories(folder);
    WriteTextScan(folder / "site.txt", 0, 0, 20);
    const fs::path qip = folder / "site.qip", other = folder / "other.qip";
    cvxtest::WriteFileBytes(other, "[SCANS]\r\nCount=0\r\n[MARKS]\r\nCount=0\r\n");
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, folder / "site.txt"));
    TQsMarkCatalog &geo = *QsInterface->GeoCatalog();
    if (c.Named) {
      cvxtest::WriteFileBytes(qip, "[SCANS]\r\nCount=1\r\nScan0=site.qpf\r\n[MARKS]\r\nCount=1\r\n[MARK0]\r\nID=5\r\n"
                                   "UseMark=1\r\nX=0.25\r\nY=0.5\r\nZ=0.03\r\n");
      SetFileDialogHook([qip](const RFileDialogRequest &) { return QStringList{QString::fromStdString(qip.string())}; });
      QStringList none;
      cvxtest::AnswerBoxes({}, &none);
      A("acnOpenProject")->trigger();
      ASSERT_TRUE(WaitFor([&] {
        return ProcForm == nullptr && Form->isEnabled() && geo.Count() == 1 &&
               QsInterface->PointsCatalogs()->Count() == 1;
      }));
      EXPECT_TRUE(none.isEmpty()) << none.join("|").toStdString(); // nothing unsaved yet
      EXPECT_FALSE(geo.Modified());
    }
    const int32_t before = geo.Count();
    ASSERT_NO_FATAL_FAILURE(AddMarkOnThePointsPage(*Form, 17, 0.5, 0.6, 0.01, 0));
    ASSERT_EQ(geo.Count(), before + 1);
    EXPECT_TRUE(geo.Modified());
    EXPECT_FALSE(QsInterface->MarksCatalogs()->GetMarkCatalog(0)->Modified());

    // Open Project opens the other project; a project without a name asks for one.
    SetFileDialogHook([&](const RFileDialogRequest &aRequest) {
      return QStringList{QString::fromStdString((aRequest.Save ? qip : other).string())};
    });
    // The progress window's last step, with OK pressed when it waits.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (ok && ok->isEnabled())
        cvxtest::ClickThroughWindow(ok);
    });
    watch.start(5);
    QStringList texts;
    const bool closes = !c.OpenProject && c.Button != 2;
    cvxtest::AnswerBoxes(c.OpenProject ? std::vector<int>{c.Button} : std::vector<int>{0, c.Button}, &texts);
    if (c.OpenProject)
      A("acnOpenProject")->trigger();
    else
      ASSERT_NO_FATAL_FAILURE(PressExitInTheMenu(*Form));
    const int boxes = c.OpenProject ? 1 : 2;
    ASSERT_TRUE(WaitFor([&] {
      return texts.size() == boxes && ProcForm == nullptr && (closes ? !QsKernel : Form->isEnabled());
    })) << texts.join("|").toStdString();
    watch.stop();
    if (!c.OpenProject)
      EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[boxes - 1], QString("The project's control marks were changed (%1).\nSave the project?")
                                    .arg(c.Named ? "2 marks" : "1 mark"));
    EXPECT_EQ(QsKernel == nullptr, closes);
    // The project file: with the mark after Yes only.
    if (c.Button == 0) {
      const std::string text = cvxtest::ReadFileBytes(qip);
      EXPECT_NE(text.find(c.Named ? "Count=2" : "Count=1"), std::string::npos) << text;
      EXPECT_NE(text.find("ID=17"), std::string::npos) << text;
    } else {
      EXPECT_EQ(cvxtest::ReadFileBytes(qip).find("ID=17"), std::string::npos);
    }
    if (c.Button == 2) { // everything kept
      EXPECT_EQ(geo.Count(), before + 1);
      EXPECT_TRUE(geo.Modified());
      EXPECT_EQ(QsInterface->Project()->FileName(), qip.string());
    } else if (c.OpenProject) { // the other project, with nothing unsaved
      EXPECT_EQ(QsInterface->Project()->FileName(), other.string());
      EXPECT_EQ(geo.Count(), 0);
      EXPECT_FALSE(geo.Modified());
    }
    Form.reset();
    SetFileDialogHook(nullptr);
  }
}

// A project written by an editor that leaves its last line without a line
// end opens whole by the ribbon's Open Project; once it is open (the scan
// and the mark loaded, the progress window gone), a box names that line for
// the user to check. The same file with its last line ended opens without a
// box.
TEST_F(MainWindow, OpenProjectNamesALastLineWithoutItsLineEndOnceOpen) {
  Start();
  WriteTextScan(FData / "site.txt", 0, 0, 20);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  const std::string whole = "[SCANS]\r\nCount=1\r\nScan0=site.qpf\r\n[MARKS]\r\nCount=1\r\n[MARK0]\r\nID=5\r\n"
                            "UseMark=1\r\nX=0.25\r\nY=0.5\r\nZ=100.25";
  TQsMarkCatalog &geo = *QsInterface->GeoCatalog();
  const cvxtest::TUnexpectedBoxWatch watch;
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "last line ended" : "no line end after the last line");
    const fs::path qip = FData / (ended ? "ended.qip" : "unended.qip");
    cvxtest::WriteFileBytes(qip, ended ? whole + "\r\n" : whole);
    SetFileDialogHook([qip](const RFileDialogRequest &) { return QStringList{QString::fromStdString(qip.string())}; });
    QString said;
    bool openWhenSaid = false;
    if (!ended)
      cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
        said = cvxtest::BoxText(f);
        cvxtest::SaveScreenshot(f, "open_project_unended_last_line.png");
        openWhenSaid = ProcForm == nullptr && QsInterface->Project()->FileName() == qip.string() &&
                       QsInterface->PointsCatalogs()->Count() == 1 && geo.Count() == 1 && geo.GetMark(0)->Z == 100.25;
        cvxtest::ClickThroughWindow(f->GetButton(0));
      });
    Form->SelectModule(mpDataControl);
    auto *open = Form->Ribbon()->findChild<QToolButton *>(QStringLiteral("btn_acnOpenProject"));
    ASSERT_NE(open, nullptr);
    cvxtest::ClickThroughWindow(open);
    ASSERT_TRUE(WaitFor([&] {
      return ProcForm == nullptr && Form->isEnabled() && QsInterface->Project()->FileName() == qip.string() &&
             (ended || !said.isEmpty());
    }));
    EXPECT_EQ(said, ended ? QString() : QString("The file ends without a line end after line 11 \"Z=100.25\": if it "
                                                "was cut short, check this value."));
    EXPECT_EQ(openWhenSaid, !ended);
    ASSERT_EQ(QsInterface->PointsCatalogs()->Count(), 1);
    EXPECT_EQ(QsInterface->PointsCatalogs()->Catalog(0)->FileName(), (FData / "site.qpf").string());
    ASSERT_EQ(geo.Count(), 1);
    EXPECT_EQ(geo.GetMark(0)->Z, 100.25);
    EXPECT_EQ(QsScansFrame->edtFileName->text().toStdString(), qip.string());
  }
}

// Closing a scan with "Delete" on the data page asks about the mark placed
// in its planar view as Exit does: Cancel keeps the scan and the mark, No
// closes it without, Yes writes the mark and closes it. A scan whose marks
// are as its file holds them closes without the question.
TEST_F(MainWindow, ClosingAScanOffersTheMarkPlacedInItsPlanarView) {
  struct Case {
    const char *Name;
    int Button; // -1: no mark placed
    size_t FileMarks;
    bool Closed;
  } cases[] = {{"Cancel", 2, 0, false}, {"No", 1, 0, true}, {"Yes", 0, 1, true}, {"no mark", -1, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Start();
    // A scanner's rows of rays, swept in alternating directions, meeting a
    // cylindrical wall 5 m away.
    std::string text;
    for (int v = 0; v < 60; ++v)
      for (int k = 0; k < 400; ++k) {
        const int h = v % 2 ? 399 - k : k;
        const double az = 0.2 + h * 0.004, el = -0.12 + v * 0.004, r = 5 / std::cos(el);
        text += std::to_string(r * std::cos(el) * std::cos(az)) + " " +
                std::to_string(r * std::cos(el) * std::sin(az)) + " " + std::to_string(r * std::sin(el)) + " " +
                std::to_string(1000 + (h * 37 + v * 11) % 3000) + "\n";
      }
    cvxtest::WriteFileBytes(FData / "wall.txt", text);
    fs::remove(FData / "wall.qpm");
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "wall.txt"));
    TQsMarkCatalog &marks = *QsInterface->MarksCatalogs()->GetMarkCatalog(0);
    if (c.Button >= 0) {
      QsInterface->PointsCatalogs()->Catalog(0)->SetSelected(true);
      A("acnOpenLoft")->trigger();
      ASSERT_EQ(QsLInterface->OrthoCatalog().Count(), 1);
      A("acnPoint")->trigger();
      // A click on the wall in the planar view, the point named 42.
      QString asked;
      cvxtest::WhenOpen<TCustomDlgForm>([&asked](TCustomDlgForm *f) {
        asked = f->windowTitle();
        auto *edit = f->findChild<QLineEdit *>("Edit");
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        cvxtest::TypeText(edit, "42");
        cvxtest::PressKey(edit, Qt::Key_Return);
      });
      QWidget *image = QsLoftFrame->imgImage;
      ASSERT_TRUE(WaitFor([&] { return image->isEnabled() && image->isVisible() && QsLoftFrame->ActiveView(); }));
      // A cell of the planar view with a point of the wall, near its middle.
      TQsOViewer *view = QsLoftFrame->ActiveView();
      TQsLoft &loft = *QsLInterface->ActiveLoft();
      int col = -1, row = loft.Height() / 2;
      for (int c = loft.Width() / 2; c < loft.Width() && col < 0; ++c)
        if (reinterpret_cast<const uint32_t *>(loft.ValueI()->GetScanLine(row))[c] != 0)
          col = c;
      ASSERT_GE(col, 0);
      const QPoint at = view->ImagePos() + view->ScreenPos(col, row);
      QTest::mouseMove(image->window()->windowHandle(), image->mapTo(image->window(), at));
      cvxtest::ClickThroughWindow(image, at);
      ASSERT_TRUE(WaitFor([&] { return marks.Count() == 1; }))
          << asked.toStdString() << "|" << QsLoftFrame->StatusPanel(2)->text().toStdString() << "|" << at.x() << ","
          << at.y() << " in " << image->width() << "x" << image->height();
      EXPECT_EQ(asked, "Enter point name");
      EXPECT_EQ(marks.GetMark(0)->ID, 42);
    }
    Form->SelectModule(mpDataControl);
    ASSERT_NO_FATAL_FAILURE(PressScanRow(0));
    QStringList texts;
    cvxtest::AnswerBoxes(c.Button >= 0 ? std::vector<int>{0, c.Button} : std::vector<int>{0}, &texts);
    QTest::keyClick(QsScansFrame->strgrdScans, Qt::Key_Delete);
    ASSERT_TRUE(WaitFor([&] {
      return texts.size() == (c.Button >= 0 ? 2 : 1) &&
             QsInterface->PointsCatalogs()->Count() == (c.Closed ? 0 : 1);
    })) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("Delete selected scan?\n\nwall.qpf")) << texts[0].toStdString();
    if (c.Button >= 0)
      EXPECT_EQ(texts[1], "Modified mark catalogs are present!\nwall.qpm (scan \"wall\", 1 mark)\n"
                          "Save modified mark catalogs?");
    EXPECT_EQ(FileMarkIDs(FData / "wall.qpm").size(), c.FileMarks);
    if (c.FileMarks == 1)
      EXPECT_EQ(FileMarkIDs(FData / "wall.qpm")[0], 42);
    if (!c.Closed) {
      EXPECT_EQ(QsInterface->MarksCatalogs()->GetMarkCatalog(0)->Count(), 1);
      EXPECT_EQ(QsScansFrame->strgrdScans->item(0, 7)->text(), " Marks modified");
    }
    Form.reset();
  }
}

// The ortho page's export to a point catalog never writes over the file of a
// scan open on the points page: the open scan would go on with an unlinked
// file and a later save would lose its edits.
TEST_F(MainWindow, OrthoExportToACatalogRefusesTheFileOfAnOpenScan) {
  Start();
  WriteTextScan(FData / "north.txt", -345.0, -201.5, 20);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "north.txt"));
  const fs::path scanFile = QsInterface->PointsCatalogs()->Catalog(0)->FileName();
  const std::string before = cvxtest::ReadFileBytes(scanFile);
  ASSERT_FALSE(before.empty());

  const fs::path ortho = FData / "North.qpo";
  cvxtest::WriteFileBytes(ortho, cvxtest::OrthoBytes(200, 8, 6, [](uint32_t) { return 0x0A00FF00u; },
                                                     [](uint32_t c) { return int32_t(c) - 20; }));
  Form->SelectModule(mpOrtho);
  const QString name = QString::fromStdString(ortho.string());
  cvxtest::WhenOpen<QFileDialog>([name](QFileDialog *d) {
    d->selectFile(name);
    cvxtest::AnswerProgress();
    QMetaObject::invokeMethod(d, "accept");
  });
  A("acnOpenOrtho")->trigger();
  ASSERT_TRUE(WaitFor([] { return QsOInterface->OrthoCatalog().Count() == 1 && ProcForm == nullptr; }));

  QString said;
  cvxtest::AnswerBox(&said);
  {
    // After the error the progress window waits for no OK under "Done!".
    cvxtest::TProgressOkWatch watch;
    QsOrthoFrame->ExportTo(scanFile);
    ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled(); }));
    EXPECT_FALSE(watch.Waited());
  }
  EXPECT_TRUE(said.contains("open as a scan")) << said.toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(scanFile), before);

  // Another name is written.
  cvxtest::AnswerProgress();
  QsOrthoFrame->ExportTo(FData / "cells.qpf");
  ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled(); }));
  EXPECT_TRUE(fs::exists(FData / "cells.qpf"));
}

// Closing a scan listed above the viewed one: the page then shows the same
// scan, and Scan Filtering filters that scan.
TEST_F(MainWindow, ClosingAScanAboveTheViewedOneKeepsItViewed) {
  Start();
  WriteTextScan(FData / "north.txt", 0, 0, 10);
  WriteTextScan(FData / "south.txt", 3, 0, 10);
  ASSERT_NO_FATAL_FAILURE(OpenTextScans(*Form, {FData / "north.txt", FData / "south.txt"}));
  QTabBar *tabs = QsPointsFrame->tbctrlScans;
  ASSERT_EQ(tabs->count(), 3);
  ASSERT_EQ(tabs->tabText(2), "south");
  tabs->setCurrentIndex(2);
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && !PageDrawing(); }));

  // On the data page the user picks the first row and closes it.
  Form->SelectModule(mpDataControl);
  PickScanRow(0);
  QString question;
  cvxtest::AnswerBox(&question, 0);
  A("acnCloseScan")->trigger();
  ASSERT_TRUE(WaitFor([] { return QsInterface->PointsCatalogs()->Count() == 1; }));
  EXPECT_TRUE(question.startsWith("Delete selected scan?\n\nnorth.qpf")) << question.toStdString();

  Form->SelectModule(mpPoints);
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && !PageDrawing(); }));
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "south");
  cvxtest::SaveScreenshot(Form.get(), "main_closed_scan_above_viewed.png");

  // Cells of a metre holding fewer than 1000 points: every point of "south" goes.
  cvxtest::WhenOpen<TScanFilterForm>([](TScanFilterForm *f) {
    f->CellSizeCombo()->setEditText("1000");
    f->PointsInCellCombo()->setEditText("1000");
    cvxtest::AnswerProgress();
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnFilter")->trigger();
  ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled(); }));
  TScanPointsCatalog &south = *QsInterface->PointsCatalogs()->Catalog(0);
  EXPECT_EQ(south.Name(), "south");
  EXPECT_TRUE(south.Modified());
  int64_t left = 0;
  for (int32_t i = 0; i < south.CubeCount(); ++i)
    left += south.GetCube(i)->GetLayer(0)->CountVisible();
  EXPECT_EQ(left, 0);
}

// A user's day on a site of three scans some 690 m x 475 m apart, each in its
// scanner's own frame. The plan tracer at its 2 mm over the whole limit box
// is refused before anything is made, in words that tell what to change;
// a filter cancelled half-way leaves every point and the history as they
// were, and its window says so without a full bar.
TEST_F(MainWindow, ASiteDayTracingRefusedAndAFilterCancelled) {
  Start();
  WriteTextScan(FData / "north.txt", -345.0, -201.5, 20);
  WriteTextScan(FData / "east.txt", 344.1, 272.4, 20);
  WriteTextScan(FData / "hall.txt", -10.0, -8.0, 400); // 160,000 points
  ASSERT_NO_FATAL_FAILURE(
      OpenTextScans(*Form, {FData / "north.txt", FData / "east.txt", FData / "hall.txt"}));
  ASSERT_EQ(QsInterface->PointsCatalogs()->Count(), 3);
  const RBox3DDbl box = QsInterface->Objects()->LimitBox()->Range();
  EXPECT_GT(box.X2 - box.X1, 680);
  EXPECT_GT(box.Y2 - box.Y1, 470);
  const fs::path temp = QsInterface->Settings()->TempDir();

  QString said, result;
  cvxtest::WhenOpen<TSectionTracerForm>([&said, &result](TSectionTracerForm *f) {
    EXPECT_EQ(f->ResolutionEdit()->text(), "2");
    cvxtest::AnswerBox(&said);
    cvxtest::ClickThroughWindow(f->RasterizeButton());
    result = f->ResultEdit()->text();
    EXPECT_FALSE(f->ExportButton()->isEnabled());
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnSectionTracer")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !result.isEmpty() && Form->isEnabled(); }));
  EXPECT_TRUE(said.contains("2 mm over the limit box of 690.")) << said.toStdString();
  EXPECT_TRUE(said.contains("Choose a coarser resolution or a smaller limit box.")) << said.toStdString();
  EXPECT_EQ(result, "Refused: too large");
  // What the run's folder holds, not the disk's free space, which other
  // processes change meanwhile.
  uintmax_t held = 0;
  for (const auto &e : fs::recursive_directory_iterator(temp)) {
    EXPECT_EQ(e.path().filename().string().rfind("~Section", 0), std::string::npos) << e.path();
    if (e.is_regular_file())
      held += e.file_size();
  }
  EXPECT_LT(held, 64u << 20);

  // The filter over the hall, cancelled at its first progress report.
  QsPointsFrame->tbctrlScans->setCurrentIndex(3);
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && !PageDrawing(); }));
  TQsInterface &root = *QsInterface;
  TScanPointsCatalog &hall = *root.PointsCatalogs()->Catalog(2);
  auto visible = [&hall] {
    int64_t n = 0;
    for (int32_t i = 0; i < hall.CubeCount(); ++i)
      n += hall.GetCube(i)->GetLayer(0)->CountVisible();
    return n;
  };
  const int64_t before = visible();
  ASSERT_EQ(before, 160000);
  const int historyBefore = QsPointsFrame->lstbxHistory->count();
  TQsScanPointsProcessor &proc = *root.ScanPointsProcessor();
  const TProcChangeEvent shown = proc.OnProcChange();
  int reports = 0;
  proc.SetOnProcChange([&](int32_t aPos) {
    shown(aPos);
    if (++reports == 1 && ProcForm)
      cvxtest::ClickThroughWindow(ProcForm->GetButton(TProcButton::pbtnCancel));
  });
  QString end;
  int bar = -1;
  cvxtest::WhenOpen<TScanFilterForm>([&end, &bar](TScanFilterForm *f) {
    f->CellSizeCombo()->setEditText("100");
    f->PointsInCellCombo()->setEditText("50");
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, &end, &bar] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (!ok || !ok->isEnabled())
        return;
      end = ProcForm->findChild<QLabel *>("lblProcName")->text();
      bar = ProcForm->findChild<QProgressBar *>("prbProc")->value();
      cvxtest::SaveScreenshot(ProcForm, "main_filter_cancelled.png");
      timer->stop();
      timer->deleteLater();
      cvxtest::ClickThroughWindow(ok);
    });
    timer->start(5);
    cvxtest::ClickThroughWindow(f->OkButton());
  });
  A("acnFilter")->trigger();
  ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled() && !end.isEmpty(); }));
  proc.SetOnProcChange(shown);
  EXPECT_GE(reports, 1);
  EXPECT_EQ(end, "Canceled and undone: points as before.");
  EXPECT_GE(bar, 0);
  EXPECT_LT(bar, 100);
  EXPECT_EQ(visible(), before);
  EXPECT_EQ(QsPointsFrame->lstbxHistory->count(), historyBefore);
}

TEST_F(MainWindow, ACommandLineFileOpensOnTheOrthoPage) {
  auto settle = [](const std::function<bool()> &aDone) {
    for (int i = 0; i < 400 && !aDone(); ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return aDone();
  };
  // A file no ortho file can be: its code's text, and the program goes on
  // on the ortho page without an ortho.
  cvxtest::WriteFileBytes(FData / "a.qpo", "x");
  QString text;
  cvxtest::AnswerBox(&text);
  Form = std::make_unique<TQsMainForm>();
  Form->SetStartDelay(1);
  Form->FormCreate({QString::fromStdString((FData / "a.qpo").string())});
  EXPECT_EQ(Form->pgctrlBlocks()->currentIndex(), mpOrtho);
  ASSERT_TRUE(settle([&] { return !text.isEmpty(); }));
  EXPECT_TRUE(text.contains("Reading orthophotomap error!")) << text.toStdString();
  ASSERT_NE(QsOInterface, nullptr);
  EXPECT_EQ(QsOInterface->OrthoCatalog().Count(), 0);
  Form.reset();

  // An ortho file opens as the page's ortho, named after the file.
  cvxtest::WriteFileBytes(FData / "North.qpo", cvxtest::OrthoBytes(200, 8, 6, [](uint32_t) { return 0x0A00FF00u; },
                                                                    [](uint32_t) { return 0; }));
  Form = std::make_unique<TQsMainForm>();
  Form->SetStartDelay(1);
  Form->FormCreate({QString::fromStdString((FData / "North.qpo").string())});
  ASSERT_TRUE(settle([&] { return QsOInterface && QsOInterface->OrthoCatalog().Count() == 1; }));
  EXPECT_EQ(QsOInterface->OrthoCatalog().ActiveOrtho()->Name(), "North");
  EXPECT_TRUE(Form->Action(QStringLiteral("acnSaveOrtho"))->isEnabled());
}


// The points of a catalog file that are not deleted, as a new session reads them; -1 when it cannot be read.
int64_t VisiblePointsInFile(const fs::path &aFile) {
  TScanPointsCatalogKeeper keeper;
  const int32_t n = keeper.AddCatalog(aFile.string(), true);
  if (n < 0)
    return -1;
  TScanPointsCatalog &scan = *keeper.Catalog(n);
  scan.Open(false);
  if (scan.ErrorCode() != 0)
    return -1;
  int64_t visible = 0;
  for (int32_t i = 0; i < scan.CubeCount(); ++i)
    visible += scan.GetCube(i)->GetLayer(0)->CountVisible();
  return visible;
}

// The close box pressed while a deletion or a filter runs (at its first
// progress report) and while its window waits for OK: the program stays and
// says what holds it, the session's end is held too, nothing is written,
// and the command ends as it would have. Then, with nothing running, the close box asks, saves the scan as
// the command left it and ends. The menu's Exit pressed while the Delete
// key's deletion runs names that deletion, not itself.
TEST_F(MainWindow, TheCloseBoxWaitsForARunningEditAndThenSavesItsEnd) {
  // Action null: the Delete key's deletion, and the menu's Exit pressed while it runs.
  struct Case {
    const char *Action, *Caption;
  } cases[] = {{"acnDeletePoints", "Delete Points"}, {"acnFilter", "Scan Filtering"}, {nullptr, "Delete Points"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Action ? c.Caption : "Delete key, then Exit");
    Start();
    WriteTextScan(FData / "hall.txt", -10.0, -8.0, 400); // 160,000 points: reports come
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "hall.txt"));
    const fs::path file = FData / "hall.qpf";
    const std::string before = cvxtest::ReadFileBytes(file);
    const int64_t all = VisiblePointsInFile(file);
    ASSERT_EQ(all, 400 * 400);
    if (!c.Action || c.Action == std::string("acnDeletePoints")) {
      PolygonOverThePlanView();
      ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    } else {
      cvxtest::WhenOpen<TScanFilterForm>([](TScanFilterForm *f) {
        f->CellSizeCombo()->setEditText("100");
        f->PointsInCellCombo()->setEditText("50");
        cvxtest::ClickThroughWindow(f->OkButton());
      });
    }
    TQsScanPointsProcessor &proc = *QsInterface->ScanPointsProcessor();
    const TProcChangeEvent shown = proc.OnProcChange();
    QString running, ended, endedBySession;
    bool keptRunning = false;
    proc.SetOnProcChange([&](int32_t aPos) {
      shown(aPos);
      if (!running.isEmpty())
        return;
      if (c.Action) {
        running = cvxtest::PressCloseBoxAnsweredOk(Form.get());
      } else {
        cvxtest::AnswerBox(&running);
        A("acnExit")->trigger();
      }
      keptRunning = QsKernel && Form->isVisible() && cvxtest::ReadFileBytes(file) == before &&
                    !cvxtest::SessionMayEnd(*Form);
    });
    QTimer atEnd;
    QObject::connect(&atEnd, &QTimer::timeout, [&] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (!ok || !ok->isEnabled() || !ended.isEmpty())
        return;
      ended = cvxtest::PressCloseBoxAnsweredOk(Form.get());
      // The session's end then says the same in its own words.
      cvxtest::TSessionRequest request(true);
      cvxtest::AnswerBox(&endedBySession);
      Form->SessionMayEnd(request);
      cvxtest::ClickThroughWindow(ok);
    });
    atEnd.start(5);
    if (c.Action)
      A(c.Action)->trigger();
    else
      PressKey(QsPointsFrame->lstbxControl, Qt::Key_Delete);
    ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled() && !PageDrawing(); }));
    atEnd.stop();
    proc.SetOnProcChange(shown);
    EXPECT_EQ(running, QString("\"%1\" is running.\nPress Cancel in its progress window to stop it, or wait until it "
                               "ends; then close the program.")
                           .arg(c.Caption));
    EXPECT_TRUE(keptRunning);
    if (c.Action && c.Action == std::string("acnFilter")) {
      EXPECT_EQ(ended, "\"Scan Filtering\" has ended: press OK in its progress window, then close the program.");
      EXPECT_EQ(endedBySession, "\"Scan Filtering\" has ended and its progress window waits for OK, so the session "
                                "cannot end.\nPress OK there, then log out or shut down again.");
    }
    ASSERT_NE(QsKernel, nullptr);
    TScanPointsCatalog &scan = *QsInterface->PointsCatalogs()->Catalog(0);
    int64_t left = 0;
    for (int32_t i = 0; i < scan.CubeCount(); ++i)
      left += scan.GetCube(i)->GetLayer(0)->CountVisible();
    EXPECT_LT(left, all);
    EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
    EXPECT_FALSE(cvxtest::SessionMayEnd(*Form)) << "the deletion is not saved";

    QStringList texts;
    cvxtest::AnswerBoxes({0, 0}, &texts);
    cvxtest::CloseThroughWindowSystem(Form.get());
    ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; })) << texts.join("|").toStdString();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], "Exit program?");
    EXPECT_EQ(texts[1], "Modified scans are present!\nSave modified scans?");
    EXPECT_EQ(VisiblePointsInFile(file), left);
    Form.reset();
  }
}

// The close box with nothing running asks; pressed again while the
// question is up (or closed from the program), it asks nothing more. No
// keeps the program, a later Yes ends it.
TEST_F(MainWindow, TheCloseBoxAsksOnceAndEndsOnYes) {
  Start();
  QStringList texts;
  int asked = 0;
  cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
    texts << cvxtest::BoxText(f);
    // The window system holds a close box under a question; a close from
    // the program itself is not held.
    Form->windowHandle()->close();
    QApplication::processEvents();
    const QWidgetList windows = QApplication::topLevelWidgets();
    asked = int(std::count_if(windows.begin(), windows.end(), [](QWidget *w) {
      return qobject_cast<TCustomDlgForm *>(w) && w->isVisible();
    }));
    cvxtest::ClickThroughWindow(f->GetButton(1)); // No
  });
  cvxtest::CloseThroughWindowSystem(Form.get());
  ASSERT_TRUE(WaitFor([&] { return !texts.isEmpty() && !QApplication::activeModalWidget(); }));
  QApplication::processEvents();
  EXPECT_EQ(texts, QStringList{"Exit program?"});
  EXPECT_EQ(asked, 1) << "a second question over the first";
  ASSERT_NE(QsKernel, nullptr);
  EXPECT_TRUE(Form->isVisible());

  QString question;
  cvxtest::AnswerBox(&question, 0); // Yes
  cvxtest::CloseThroughWindowSystem(Form.get());
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_EQ(question, "Exit program?");
  EXPECT_FALSE(Form->isVisible());
}

// Every door that closes scans closes their planar views: a view left open
// would keep pointing at a scan that is gone, or at a new scan that took its
// place. Open Project closes every scan, also one the project lists again.
TEST_F(MainWindow, ClosingScansClosesTheirPlanarViews) {
  enum TDoor { dOpenProject, dOpenOtherProject, dDeleteAll, dDelete };
  const struct {
    const char *Name;
    TDoor Door;
    std::vector<int> Answers;
    int32_t Scans; // open after the door
  } doors[] = {{"Open Project listing the scan", dOpenProject, {}, 1},
               {"Open Project of another project", dOpenOtherProject, {}, 0},
               {"Delete all", dDeleteAll, {0}, 0},
               {"Delete", dDelete, {0}, 0}};
  for (const auto &d : doors) {
    SCOPED_TRACE(d.Name);
    const fs::path dir = FData / d.Name;
    fs::create_directories(dir);
    cvxtest::WriteFileBytes(dir / "wall.txt", WallScanText());
    const fs::path qip = dir / "site.qip", other = dir / "other.qip";
    cvxtest::WriteFileBytes(qip, "[SCANS]\r\nCount=1\r\nScan0=wall.qpf\r\n[MARKS]\r\nCount=0\r\n");
    cvxtest::WriteFileBytes(other, "[SCANS]\r\nCount=0\r\n[MARKS]\r\nCount=0\r\n");
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, dir / "wall.txt"));
    Form->SelectModule(mpDataControl);
    PickScanRow(0);
    ASSERT_TRUE(QsInterface->PointsCatalogs()->Catalog(0)->Selected());
    A("acnOpenLoft")->trigger();
    ASSERT_EQ(QsLInterface->OrthoCatalog().Count(), 1);
    ASSERT_TRUE(A("acnLoftFilter")->isEnabled());
    Form->SelectModule(mpDataControl);

    const fs::path project = d.Door == dOpenProject ? qip : other;
    SetFileDialogHook([project](const RFileDialogRequest &) {
      return QStringList{QString::fromStdString(project.string())};
    });
    QStringList texts;
    cvxtest::AnswerBoxes(d.Answers, &texts);
    switch (d.Door) {
    case dOpenProject:
    case dOpenOtherProject: A("acnOpenProject")->trigger(); break;
    case dDeleteAll: A("acnCloseAllScans")->trigger(); break;
    case dDelete: A("acnCloseScan")->trigger(); break;
    }
    ASSERT_TRUE(WaitFor([&] {
      return texts.size() == int(d.Answers.size()) && ProcForm == nullptr && Form->isEnabled() &&
             QsInterface->PointsCatalogs()->Count() == d.Scans;
    })) << texts.join("|").toStdString();
    EXPECT_EQ(QsLInterface->OrthoCatalog().Count(), 0);
    EXPECT_FALSE(A("acnLoftFilter")->isEnabled());
    // A planar view built afresh is the reopened scan's.
    if (d.Scans == 1) {
      QsInterface->PointsCatalogs()->Catalog(0)->SetSelected(true);
      A("acnOpenLoft")->trigger();
      EXPECT_EQ(QsLInterface->OrthoCatalog().Count(), 1);
    }
    Form.reset();
    SetFileDialogHook(nullptr);
  }
}

} // namespace

// "Select Scans" (there while a limit box is shown) lists the scans with
// points in the box and hides the others from the views; "Move Marks" asks
// for its scans and says what it did, leaving the marks as they were.
TEST_F(MainWindow, SelectScansAndMoveMarksFromTheRibbon) {
  Start();
  auto grid = [](double x0, double y0, int aSeed) {
    std::string text;
    for (int i = 0; i < 30; ++i)
      for (int j = 0; j < 30; ++j)
        text += std::to_string(x0 + i * 0.1) + " " + std::to_string(y0 + j * 0.1) + " " +
                std::to_string(0.01 * ((i * 7 + j * 3 + aSeed) % 11)) + " " +
                std::to_string(1000 + (i * 37 + j * 11 + aSeed) % 3000) + "\n";
    return text;
  };
  cvxtest::WriteFileBytes(FData / "near.txt", grid(10, 20, 1));
  cvxtest::WriteFileBytes(FData / "far.txt", grid(60, 60, 5));
  ASSERT_NO_FATAL_FAILURE(OpenTextScans(*Form, {FData / "near.txt", FData / "far.txt"}));
  TScanPointsCatalogKeeper &scans = *QsInterface->PointsCatalogs();
  EXPECT_FALSE(A("acnSelectScans")->isEnabled()) << "no limit box shown";

  // A limit box round the near scan.
  CreateLimitBox({"9", "14", "19", "24", "-1", "1"});
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  ASSERT_TRUE(A("acnSelectScans")->isEnabled());
  A("acnSelectScans")->trigger();
  auto *select = cvxtest::OpenWindow<TSelectScansForm>();
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(select->chklstbxScans->count(), 1);
  EXPECT_TRUE(select->chklstbxScans->item(0)->text().contains("near"));
  A("acnSelectScans")->trigger(); // shown already: no second window
  int windows = 0;
  for (QWidget *w : QApplication::topLevelWidgets())
    windows += qobject_cast<TSelectScansForm *>(w) && w->isVisible();
  EXPECT_EQ(windows, 1);
  cvxtest::ClickThroughWindow(select->btnTurnOff);
  ASSERT_TRUE(WaitFor([] { return !PageDrawing() && ProcForm == nullptr; }));
  EXPECT_TRUE(scans.Catalog(0)->Visible());
  EXPECT_FALSE(scans.Catalog(1)->Visible()) << "the scan outside the box still shows";
  cvxtest::ClickThroughWindow(select->btnTurnOn);
  ASSERT_TRUE(WaitFor([] { return !PageDrawing() && ProcForm == nullptr; }));
  EXPECT_TRUE(scans.Catalog(1)->Visible());
  select->close();

  // Move Marks: the two scans chosen, the window tells that nothing moved.
  TQsMarkCatalog &marks = *QsInterface->MarksCatalogs()->GetMarkCatalog(1);
  marks.AddMark(RPoint3DDbl{61, 61, 0.05});
  const RQsMark3D before = *marks.GetMark(0);
  cvxtest::WhenOpen<TMoveMarksForm>([](TMoveMarksForm *m) {
    m->cmbxBaseScan->setCurrentIndex(0);
    m->cmbxDestScan->setCurrentIndex(1);
    cvxtest::ClickThroughWindow(m->btnOk);
  });
  QString step, info;
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [&, poll] {
    QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
    if (!ok || !ok->isEnabled())
      return;
    poll->stop();
    poll->deleteLater();
    info = ProcForm->Info()->toPlainText();
    cvxtest::ClickThroughWindow(ok);
  });
  poll->start(5);
  A("acnMovePoints")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !info.isEmpty() && ProcForm == nullptr; }));
  EXPECT_EQ(info, "No marks were moved: moving marks is not available.");
  ASSERT_EQ(marks.Count(), 1);
  EXPECT_DOUBLE_EQ(marks.GetMark(0)->X, before.X);
  EXPECT_DOUBLE_EQ(marks.GetMark(0)->Z, before.Z);
}

namespace {

// The points of the first open scan that are not deleted, as the session holds them.
int64_t VisiblePointsOpen() {
  TScanPointsCatalog &scan = *QsInterface->PointsCatalogs()->Catalog(0);
  int64_t visible = 0;
  for (int32_t i = 0; i < scan.CubeCount(); ++i)
    visible += scan.GetCube(i)->GetLayer(0)->CountVisible();
  return visible;
}

// A selection polygon over the left half of the plan view, ended by Esc.
void PolygonOverHalfThePlanView() {
  QsPointsFrame->tbctrlView->setCurrentIndex(1);
  cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->spdbtnCreateRegion);
  QWidget *panel = QsPointsFrame->pnlPanelGL;
  const int w = panel->width() / 2, h = panel->height();
  for (QPoint at : {QPoint(1, 1), QPoint(w, 1), QPoint(w, h - 2), QPoint(1, h - 2)})
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(at), QPointF(panel->mapToGlobal(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(panel, &e);
    }
  PressKey(panel, Qt::Key_Escape);
}

// Deletes the points of the left half of the plan view from the open scan of
// aAll points; aLeft gets how many stay visible, some but not all of them.
void MainWindow::DeleteHalfThePlanView(int64_t aAll, int64_t &aLeft) {
  PolygonOverHalfThePlanView();
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  A("acnDeletePoints")->trigger();
  ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled() && !PageDrawing(); }));
  aLeft = VisiblePointsOpen();
  ASSERT_GT(aLeft, 0);
  ASSERT_LT(aLeft, aAll);
}

// One wheel notch over the middle of the points page's view, the pointer
// there: the view zooms, and its timer redraws it in full a moment later.
void WheelNotchOverTheView() {
  QWidget *panel = QsPointsFrame->pnlPanelGL;
  const QPoint at(panel->width() / 2, panel->height() / 2);
  QCursor::setPos(panel->mapToGlobal(at));
  QWheelEvent e(QPointF(at), QPointF(panel->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(panel, &e);
}

// Every drawing of the page draws the scans in full, at the finest quality:
// a large scan then takes many reports, and events come between them.
void DrawInFull() {
  if (!QsPointsFrame->chkbxFullDraw->isChecked())
    cvxtest::ClickThroughWindow(QsPointsFrame->chkbxFullDraw);
  QsPointsFrame->trkbrViewQuality->setValue(10);
}

// Another program saves into the file of a scan whose points were deleted
// here (its colours over every point and a fresh header key, the file's
// identity kept): the next drawing a second after the scan last looked at
// its file reads none of them and says so in the status bar, and Exit > Yes
// offers "Save the scan under another name?", saying plainly that the parts
// of the scan not edited may hold that program's writes; Yes writes every
// deletion to the new file and ends the program. A file renamed over the scan is offered the other name as a file
// replaced on disk. Either way the other program's file stays as it wrote
// it.
TEST_F(MainWindow, ExitWithAScanAnotherProgramWroteOffersAnotherName) {
  constexpr uint32_t kTheirs = 0x0A00FF00u;
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed over" : "saved into");
    cvxtest::TLookClock clock;
    Start();
    WriteTextScan(FData / "site.txt", 0, 0, 20);
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
    const fs::path file = FData / "site.qpf";
    DrawInFull();
    // A polygon over the plan view's left half, its points deleted.
    QsPointsFrame->tbctrlView->setCurrentIndex(1);
    cvxtest::PressOnPage(QsPointsFrame, QsPointsFrame->spdbtnCreateRegion);
    QWidget *panel = QsPointsFrame->pnlPanelGL;
    const int w = panel->width(), h = panel->height();
    for (QPoint at : {QPoint(1, 1), QPoint(w / 2, 1), QPoint(w / 2, h - 2), QPoint(1, h - 2)})
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(at), QPointF(panel->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &e);
      }
    PressKey(panel, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    A("acnDeletePoints")->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled() && !PageDrawing(); }));
    const QString drawn = QsPointsFrame->stsbrPanels[2]->text();
    TScanPointsCatalog &scan = *QsInterface->PointsCatalogs()->Catalog(0);
    ASSERT_TRUE(scan.Modified());
    const int64_t deleted = DeletedPoints(scan);
    ASSERT_GT(deleted, 0);

    // The other program's save: every record of the file its colour.
    if (renamed) {
      fs::copy_file(file, FData / "~other.qpf");
      fs::rename(FData / "~other.qpf", file);
    }
    {
      TScanPointsCatalog_2_0 other;
      other.SetFileName(file.string());
      other.SetTempDir(FData.Path().string());
      other.Open(false);
      ASSERT_EQ(other.ErrorCode(), 0);
      for (int32_t i = 0; i < other.CubeCount(); ++i) {
        const int64_t n = other.GetCube(i)->GetLayer(0)->CountPoints();
        std::string records(size_t(10 * n), '\0');
        const int fd = ::open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, records.data(), records.size(), other.GetCube(i)->OffSet()), ssize_t(records.size()));
        for (int64_t p = 0; p < n; ++p)
          for (int b = 0; b < 4; ++b)
            records[size_t(10 * p + b)] = char((kTheirs >> (8 * b)) & 0xFF);
        EXPECT_EQ(::pwrite(fd, records.data(), records.size(), other.GetCube(i)->OffSet()), ssize_t(records.size()));
        ::close(fd);
      }
    }
    ASSERT_TRUE(cvxtest::RenewHeaderKey(file));
    ASSERT_TRUE(cvxtest::LaterChangeTime(file));
    clock.Advance(TScanPointsCatalog::kForeignWriteLookInterval);
    const std::string theirs = cvxtest::ReadFileBytes(file);
    EXPECT_EQ(scan.FileReplaced(), renamed);
    EXPECT_EQ(scan.FileWrittenElsewhere(), !renamed);

    // The user turns to the 3-D view and back to the plan: its drawing
    // leaves the scan out.
    QsPointsFrame->tbctrlView->setCurrentIndex(0);
    ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    QsPointsFrame->tbctrlView->setCurrentIndex(1);
    ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    const QString status = QsPointsFrame->stsbrPanels[2]->text();
    std::printf("[ figures ] %s: status bar \"%s\" before, \"%s\" after\n", renamed ? "renamed over" : "saved into",
                drawn.toStdString().c_str(), status.toStdString().c_str());
    EXPECT_EQ(status.contains(QStringLiteral("scan \"site.qpf\" not read: another program wrote its file")),
              !renamed)
        << status.toStdString();

    const fs::path kept = FData / "site_kept.qpf";
    int named = 0;
    QStringList texts;
    ASSERT_NO_FATAL_FAILURE(ExitSavingUnder(kept, named, texts));
    EXPECT_TRUE(texts[2].contains(renamed ? "was replaced on disk" : "was written by another program"))
        << texts[2].toStdString();
    EXPECT_EQ(texts[2].contains("the parts of the scan not edited here may hold that program's writes"), !renamed)
        << texts[2].toStdString();
    EXPECT_TRUE(texts[2].endsWith("Save the scan under another name?")) << texts[2].toStdString();

    EXPECT_EQ(named, 1);
    EXPECT_TRUE(cvxtest::ReadFileBytes(file) == theirs) << "the other program's file as it wrote it";
    TScanPointsCatalog_2_0 back;
    back.SetFileName(kept.string());
    back.SetTempDir(FData.Path().string());
    back.Open(false);
    ASSERT_EQ(back.ErrorCode(), 0);
    const int64_t keptDeleted = DeletedPoints(back);
    std::printf("[ figures ] %s: %lld points deleted in the program, %lld in site_kept.qpf\n",
                renamed ? "renamed over" : "saved into", static_cast<long long>(deleted),
                static_cast<long long>(keptDeleted));
    EXPECT_EQ(keptDeleted, deleted) << "every deletion";
    back.Close();
    Form.reset();
    fs::remove(file);
    fs::remove(kept);
  }
}

// Two machines edit one scan on a share whose client keeps a file's
// attributes and numbers files by path (as sshfs does). The other machine
// saves first: its file, recoloured, is renamed over the name, which shows
// this machine the same file with a new header. This machine's save is
// refused as one into a replaced file, with its deletions kept; Exit then
// offers another name, whose Yes writes exactly this machine's deletions
// (none of the other's colours) and ends the program. The other machine's
// file stays whole.
TEST_F(MainWindow, ExitAfterAnotherMachinesSaveOnAShareOffersAnotherName) {
  if (!cvxtest::RunUnderCachedAttributes())
    return;
  constexpr uint32_t kTheirs = 0x0A00FF00u;
  const cvxtest::TCachedAttributes share(FData.Path());
  Start();
  WriteTextScan(FData / "site.txt", 0, 0, 20);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  const fs::path file = FData / "site.qpf";
  QsPointsFrame->tbctrlView->setCurrentIndex(1);
  PolygonOverHalfThePlanView();
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  A("acnDeletePoints")->trigger();
  ASSERT_TRUE(WaitFor([&] { return ProcForm == nullptr && Form->isEnabled() && !PageDrawing(); }));
  TScanPointsCatalog &scan = *QsInterface->PointsCatalogs()->Catalog(0);
  ASSERT_TRUE(scan.Modified());
  const int64_t deleted = DeletedPoints(scan);
  ASSERT_GT(deleted, 0);

  // The other machine's save: every record its colour, a fresh header key,
  // written beside the name and renamed over it, past this client.
  const cvxtest::TempDir there;
  fs::copy_file(file, there / "site.qpf");
  int64_t points = 0;
  {
    TScanPointsCatalog_2_0 other;
    other.SetFileName((there / "site.qpf").string());
    other.SetTempDir(there.Path().string());
    other.Open(false);
    ASSERT_EQ(other.ErrorCode(), 0);
    for (int32_t i = 0; i < other.CubeCount(); ++i) {
      const int64_t n = other.GetCube(i)->GetLayer(0)->CountPoints();
      points += n;
      std::string records(size_t(10 * n), '\0');
      const int fd = ::open((there / "site.qpf").c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pread(fd, records.data(), records.size(), other.GetCube(i)->OffSet()), ssize_t(records.size()));
      for (int64_t p = 0; p < n; ++p)
        for (int b = 0; b < 4; ++b)
          records[size_t(10 * p + b)] = char((kTheirs >> (8 * b)) & 0xFF);
      EXPECT_EQ(::pwrite(fd, records.data(), records.size(), other.GetCube(i)->OffSet()), ssize_t(records.size()));
      ::close(fd);
    }
  }
  ASSERT_TRUE(cvxtest::RenewHeaderKey(there / "site.qpf"));
  {
    const cvxtest::TCachedAttributes::TOtherClient client;
    fs::copy_file(there / "site.qpf", FData / "site.qpf.b");
    fs::rename(FData / "site.qpf.b", file);
  }
  const std::string theirs = cvxtest::ReadFileBytes(there / "site.qpf");
  struct stat named {};
  ASSERT_EQ(::stat(file.c_str(), &named), 0);
  EXPECT_EQ(platform::TFileIdentity({uint64_t(named.st_dev), uint64_t(named.st_ino), true}),
            platform::FileIdentityOf(file))
      << "the share shows the same file number";
  EXPECT_EQ(scan.FileChange(), TScanPointsCatalog::TFileChange::fcRenamedOver);

  // This machine's save is refused, its edits kept, and the user is told.
  QStringList refused;
  cvxtest::AnswerBoxes({0}, &refused);
  scan.Save();
  EXPECT_EQ(scan.ErrorCode(), kErrFileReplaced);
  ASSERT_EQ(refused.size(), 1);
  EXPECT_TRUE(refused[0].contains("replaced on disk or written by another program")) << refused[0].toStdString();
  EXPECT_TRUE(scan.Modified());
  EXPECT_EQ(DeletedPoints(scan), deleted);

  const fs::path kept = FData / "site_mine.qpf";
  int named2 = 0;
  QStringList texts;
  ASSERT_NO_FATAL_FAILURE(ExitSavingUnder(kept, named2, texts));
  EXPECT_TRUE(texts[2].contains("was replaced on disk since it was opened")) << texts[2].toStdString();
  EXPECT_TRUE(texts[2].endsWith("Save the scan under another name?")) << texts[2].toStdString();
  EXPECT_EQ(named2, 1);
  EXPECT_TRUE(cvxtest::ReadFileBytes(file) == theirs) << "the other machine's file, whole";
  TScanPointsCatalog_2_0 back;
  back.SetFileName(kept.string());
  back.SetTempDir(there.Path().string());
  back.Open(false);
  ASSERT_EQ(back.ErrorCode(), 0);
  int64_t theirColour = 0, total = 0;
  for (int32_t i = 0; i < back.CubeCount(); ++i) {
    back.InitLayerData(i, 0, 0, TDataMapType::dmtOriginal);
    const TScanPointsLayer &l = *back.GetCube(i)->GetLayer(0);
    total += l.CountPoints();
    for (uint32_t p = 0; p < l.CountPoints(); ++p)
      theirColour += LoadU32(l.Points() + 10 * p) == kTheirs;
  }
  std::printf("[ figures ] share: %lld points deleted in the program, %lld in site_mine.qpf, %lld of %lld points "
              "with the other machine's colour there (%lld recoloured by it)\n",
              static_cast<long long>(deleted), static_cast<long long>(DeletedPoints(back)),
              static_cast<long long>(theirColour), static_cast<long long>(total), static_cast<long long>(points));
  EXPECT_EQ(DeletedPoints(back), deleted) << "every deletion";
  EXPECT_EQ(theirColour, 0) << "none of the other machine's edits";
  EXPECT_EQ(total, points);
  back.Close();
  Form.reset();
}

// Runs aPress once, inside the first full drawing that reports its progress
// while no command runs (a drawing of the view's timer), then handles
// events there until the program has taken the close request. aTaken: the
// request was taken while that drawing was still running.
void PressInsideATimerDrawing(std::function<void()> aPress, bool &aPressed, bool &aTaken) {
  TQsViewerKeeper &keeper = *QsInterface->ViewerKeeper();
  const TProcChangeEvent shown = keeper.OnProcChange();
  keeper.SetOnProcChange([shown, aPress, &aPressed, &aTaken](int32_t aPos) {
    if (shown)
      shown(aPos);
    if (aPressed || aPos <= 0 || !PageDrawing() || RunningCommands() > 0)
      return;
    aPressed = true;
    aPress();
    for (int i = 0; i < 2000 && !QsMainForm->ClosePending(); ++i) {
      QEventLoop loop;
      QTimer::singleShot(2, &loop, &QEventLoop::quit);
      loop.exec();
    }
    aTaken = QsMainForm->ClosePending() && PageDrawing();
  });
}

} // namespace

// The close box and the menu's Exit pressed while the view's timer draws a
// large scan in full after a wheel notch: the drawing is no command, so the
// request is taken, inside the drawing. The drawing stops, and "Exit
// program?" comes after it, with nothing of it left on the stack; Yes saves
// the modified scan whole and ends the program (asked from inside the
// drawing, Yes freed the page under it and the program crashed).
TEST_F(MainWindow, ClosingWhileTheViewDrawsAsksAfterTheDrawing) {
  enum TDoor { dCloseBox, dExit };
  const struct {
    const char *Name;
    TDoor Door;
    bool Modified;
  } cases[] = {{"close box", dCloseBox, false},
               {"close box, a modified scan", dCloseBox, true},
               {"Exit, a modified scan", dExit, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Start();
    WriteTextScan(FData / "hall.txt", -10.0, -8.0, 400); // 160,000 points
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "hall.txt"));
    const fs::path file = FData / "hall.qpf";
    const std::string before = cvxtest::ReadFileBytes(file);
    int64_t left = 400 * 400;
    if (c.Modified)
      ASSERT_NO_FATAL_FAILURE(DeleteHalfThePlanView(400 * 400, left));
    DrawInFull();
    ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
    bool pressed = false, taken = false;
    PressInsideATimerDrawing(
        [&] {
          if (c.Door == dCloseBox)
            cvxtest::CloseThroughWindowSystem(Form.get());
          else
            A("acnExit")->trigger();
        },
        pressed, taken);
    QStringList texts;
    bool drawingAtQuestion = true;
    int commandsAtQuestion = -1, pumpsAtQuestion = -1;
    cvxtest::WhenOpen<TCustomDlgForm>([&](TCustomDlgForm *f) {
      texts << cvxtest::BoxText(f);
      drawingAtQuestion = PageDrawing() || QsInterface->ViewerKeeper()->DrawingViewer() != nullptr;
      commandsAtQuestion = RunningCommands();
      pumpsAtQuestion = platform::PumpDepth();
      if (c.Modified)
        cvxtest::AnswerBoxes({0}, &texts, f); // save them
      cvxtest::ClickThroughWindow(f->GetButton(0)); // Yes
    });
    WheelNotchOverTheView();
    ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; })) << texts.join("|").toStdString();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(taken) << "the request is taken while the drawing runs";
    EXPECT_FALSE(drawingAtQuestion);
    EXPECT_EQ(commandsAtQuestion, 1) << "the question's own";
    EXPECT_EQ(pumpsAtQuestion, 0);
    ASSERT_GE(texts.size(), 1);
    EXPECT_EQ(texts[0], "Exit program?");
    if (c.Modified) {
      ASSERT_EQ(texts.size(), 2);
      EXPECT_EQ(texts[1], "Modified scans are present!\nSave modified scans?");
      EXPECT_EQ(VisiblePointsInFile(file), left);
    } else {
      EXPECT_EQ(texts.size(), 1);
      EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
    }
    EXPECT_FALSE(Form->isVisible());
    Form.reset();
  }
}

// The close box pressed while the view draws, then Ctrl+Z before the
// drawing ends: the page's command waits for the drawing's end in the
// page's slot, the close request in its own place, and neither replaces the
// other. "Exit program?" is asked once; No keeps the program, which takes
// the next close as usual.
TEST_F(MainWindow, AClosePressedBeforeAPageCommandDuringADrawingIsAsked) {
  Start();
  WriteTextScan(FData / "hall.txt", -10.0, -8.0, 400);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "hall.txt"));
  DrawInFull();
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  bool pressed = false, taken = false, commandWaits = false;
  PressInsideATimerDrawing(
      [&] {
        cvxtest::CloseThroughWindowSystem(Form.get());
        for (int i = 0; i < 2000 && !Form->ClosePending(); ++i)
          HandleMessageFor(2);
        PressKey(QsPointsFrame->pnlPanelGL, Qt::Key_Z, Qt::ControlModifier);
        commandWaits = QsPointsFrame->ActionPending();
      },
      pressed, taken);
  QStringList texts;
  cvxtest::AnswerBoxes({1}, &texts); // No
  WheelNotchOverTheView();
  ASSERT_TRUE(WaitFor([&] { return pressed && !texts.isEmpty() && !Form->ClosePending(); }))
      << texts.join("|").toStdString();
  HandleMessageFor(50);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(commandWaits) << "Ctrl+Z waits for the drawing's end";
  EXPECT_FALSE(QsPointsFrame->ActionPending());
  EXPECT_EQ(texts, QStringList{"Exit program?"});
  ASSERT_NE(QsKernel, nullptr);
  EXPECT_TRUE(Form->isVisible());

  texts.clear();
  cvxtest::AnswerBoxes({0}, &texts);
  cvxtest::CloseThroughWindowSystem(Form.get());
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; })) << texts.join("|").toStdString();
  EXPECT_EQ(texts, QStringList{"Exit program?"});
}

// A drawing whose overlays fail (the photo cameras' lines cannot be made)
// ends as a drawing: the view is free again, the status bar says what was
// left out, and the page runs its commands, About and Exit, after it. Left
// set, the drawing flag made every later command and Exit wait for good.
TEST_F(MainWindow, ADrawingThatFailsEndsAndThePageGoesOn) {
  const struct {
    const char *Name;
    std::function<void()> Fail;
    const char *Said;
  } cases[] = {{"out of memory", [] { throw std::bad_alloc(); }, "1 part not drawn: not enough memory"},
               {"another error", [] { throw std::runtime_error("no lines"); }, "drawing broken off"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Start();
    WriteTextScan(FData / "site.txt", 0, 0, 20);
    ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
    int failed = 0;
    QsInterface->Objects()->SetPhotoCameras([&](std::vector<RQsPhotoCamera> &) {
      ++failed;
      c.Fail();
    });
    WheelNotchOverTheView();
    ASSERT_TRUE(WaitFor([&] { return failed > 0 && !PageDrawing(); }));
    EXPECT_EQ(QsInterface->ViewerKeeper()->DrawingViewer(), nullptr);
    EXPECT_TRUE(QsPointsFrame->stsbrPanels[2]->text().contains(c.Said))
        << QsPointsFrame->stsbrPanels[2]->text().toStdString();
    const int before = failed;
    A("acnRefresh")->trigger();
    ASSERT_TRUE(WaitFor([&] { return failed > before && !PageDrawing(); }));
    bool about = false;
    cvxtest::WhenOpen<TAboutForm>([&](TAboutForm *f) {
      about = true;
      cvxtest::ClickThroughWindow(f->btnOk());
    });
    A("acnAbout")->trigger();
    ASSERT_TRUE(WaitFor([&] { return about && !QApplication::activeModalWidget(); }));
    QStringList texts;
    cvxtest::AnswerBoxes({0}, &texts);
    A("acnExit")->trigger();
    ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; })) << texts.join("|").toStdString();
    EXPECT_EQ(texts, QStringList{"Exit program?"});
    Form.reset();
  }
}

// The session manager's request to save before the session ends, with a
// scan whose points were deleted and with one left as it was. Granted the
// user, the window offers what Exit offers: Yes writes the scan, No leaves
// its file, Cancel (or a save the full disk refuses) refuses the session's
// end and keeps the edit. Without the user, unsaved work refuses it. A
// session let end then ends the program without another question.
struct SessionCase {
  const char *Name;
  bool Edited, Interaction;
  std::vector<int> Answers; // the question's button, then OK for each box that follows
  bool FullDisk, Cancelled, Written;
};

class SessionEnd : public MainWindow, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionEnd, OffersWhatExitOffers) {
  const SessionCase &c = GetParam();
  Start();
  WriteTextScan(FData / "site.txt", 0, 0, 20);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  const fs::path file = FData / "site.qpf";
  const std::string before = cvxtest::ReadFileBytes(file);
  int64_t left = VisiblePointsOpen();
  if (c.Edited)
    ASSERT_NO_FATAL_FAILURE(DeleteHalfThePlanView(20 * 20, left));
  const cvxtest::TUnexpectedBoxWatch watch;
  QStringList texts;
  cvxtest::AnswerBoxes(c.Answers, &texts);
  cvxtest::TSessionRequest request(c.Interaction);
  bool mayEnd = false;
  {
    std::optional<cvxtest::FileSizeLimit> full;
    if (c.FullDisk)
      full.emplace(16);
    mayEnd = Form->SessionMayEnd(request);
  }
  const qsizetype answers = qsizetype(c.Answers.size());
  ASSERT_TRUE(WaitFor([&] { return texts.size() == answers; })) << texts.join("|").toStdString();
  if (answers > 0) {
    EXPECT_EQ(texts[0], "Modified scans are present!\nSave modified scans?");
  }
  EXPECT_EQ(request.Asked, 1);
  EXPECT_EQ(request.Cancelled, c.Cancelled);
  EXPECT_EQ(mayEnd, !c.Cancelled);
  EXPECT_EQ(request.Released, c.Interaction && !c.Cancelled) << "the user handed back only after the saves";
  const std::string saved = cvxtest::ReadFileBytes(file);
  EXPECT_EQ(saved != before, c.Written);
  if (c.Written) {
    EXPECT_EQ(VisiblePointsInFile(file), left);
  }
  if (c.Cancelled) {
    ASSERT_NE(QsKernel, nullptr);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(QsInterface->PointsCatalogs()->Catalog(0)->Modified());
    EXPECT_EQ(VisiblePointsOpen(), left) << "the edit is kept in memory";
    Form.reset();
    return;
  }
  // The session manager's Die: nothing more is asked, nothing written or lost.
  cvxtest::SessionDies();
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_EQ(texts.size(), answers) << texts.join("|").toStdString();
  EXPECT_EQ(cvxtest::ReadFileBytes(file), saved);
  EXPECT_FALSE(Form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, SessionEnd,
    ::testing::Values(SessionCase{"EditedYes", true, true, {0}, false, false, true},
                      SessionCase{"EditedNo", true, true, {1}, false, false, false},
                      SessionCase{"EditedCancel", true, true, {2}, false, true, false},
                      SessionCase{"EditedYesOnAFullDisk", true, true, {0, 0}, true, true, false},
                      SessionCase{"EditedNobodyToAsk", true, false, {}, false, true, false},
                      SessionCase{"UneditedNobodyToAsk", false, false, {}, false, false, false},
                      SessionCase{"UneditedUserGranted", false, true, {}, false, false, false}),
    [](const ::testing::TestParamInfo<SessionCase> &aInfo) { return std::string(aInfo.param.Name); });

// The session's end asked for while a conversion runs (its progress
// window up): refused, naming the conversion and saying what to do in words
// for the session; the close box beside it keeps its own ("close the
// program"). The conversion ended, the session may end without a question.
TEST_F(MainWindow, TheSessionsEndDuringAConversionNamesItAndSaysWhatToDo) {
  Start();
  Form->SetConvertBlockExpanded(true);
  WriteTextScan(FData / "site.txt", 0, 0, 20);
  AddConversionTask(*Form, FData / "site.txt");
  ASSERT_EQ(QsCInterface->Tasks().Count(), 1);

  // Looked at once the progress window is up and the run pumps its first step.
  const cvxtest::TUnexpectedBoxWatch watch;
  QString bySession, byCloseBox, done;
  bool looked = false, cancelled = false, kept = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!ProcForm || !ProcForm->isVisible() || looked)
      return;
    looked = true;
    look.stop();
    cvxtest::TSessionRequest request(true);
    cvxtest::AnswerBox(&bySession);
    Form->SessionMayEnd(request);
    cancelled = request.Cancelled;
    byCloseBox = cvxtest::PressCloseBoxAnsweredOk(Form.get());
    kept = QsKernel && Form->isVisible() && ProcForm;
    cvxtest::AnswerBox(&done); // the conversion's own at its end
  });
  look.start(0);
  cvxtest::ClickThroughWindow(QsConvertFrame->RunButton());
  look.stop();
  ASSERT_TRUE(looked);
  EXPECT_EQ(bySession, "\"Conversion\" is running, so the session cannot end.\nPress Cancel in its progress window to "
                       "stop it, or wait until it ends; then log out or shut down again.");
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(byCloseBox, "\"Conversion\" is running.\nPress Cancel in its progress window to stop it, or wait until "
                        "it ends; then close the program.");
  EXPECT_TRUE(kept);
  EXPECT_TRUE(done.startsWith("Conversion is completed (1 from 1)!")) << done.toStdString();
  ASSERT_TRUE(fs::exists(FData / "site.qpf"));

  // Nothing runs and nothing is unsaved: the session may end, unasked.
  cvxtest::TSessionRequest request(true);
  EXPECT_TRUE(Form->SessionMayEnd(request));
  EXPECT_FALSE(request.Cancelled);
  cvxtest::SessionDies();
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
}

// The session's end asked for while a dialog is open: refused, naming the
// window and what to do before the session is ended again.
TEST_F(MainWindow, TheSessionsEndWithADialogOpenNamesIt) {
  Start();
  const cvxtest::TUnexpectedBoxWatch watch;
  QString said;
  bool cancelled = false;
  cvxtest::WhenOpen<TAboutForm>([&](TAboutForm *f) {
    cvxtest::TSessionRequest request(true);
    cvxtest::AnswerBox(&said);
    Form->SessionMayEnd(request);
    cancelled = request.Cancelled;
    cvxtest::ClickThroughWindow(f->btnOk());
  });
  A("acnAbout")->trigger();
  ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
  EXPECT_EQ(said, "The window \"About\" is open, so the session cannot end.\nClose it, then log out or shut down again.");
  EXPECT_TRUE(cancelled);
  ASSERT_NE(QsKernel, nullptr);
}

// The session's end asked for while one of the program's menus is open, in
// the menu's own loop, with an edited scan: the menu is closed and the
// refusal says why (nothing is asked inside the menu's loop). Asked again
// with the menu gone, it offers what Exit offers.
TEST_F(MainWindow, TheSessionsEndWithAMenuOpenClosesItAndSaysWhy) {
  Start();
  WriteTextScan(FData / "site.txt", 0, 0, 20);
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "site.txt"));
  const fs::path file = FData / "site.qpf";
  const std::string before = cvxtest::ReadFileBytes(file);
  int64_t left = VisiblePointsOpen();
  ASSERT_NO_FATAL_FAILURE(DeleteHalfThePlanView(20 * 20, left));

  QMenu menu(Form.get());
  menu.addAction(QStringLiteral("Close Scan"));
  QString said;
  bool cancelled = false, inMenu = false, menuShownAfter = true;
  QTimer::singleShot(0, &menu, [&] {
    inMenu = QApplication::activePopupWidget() == &menu;
    cvxtest::TSessionRequest request(true);
    cvxtest::AnswerBox(&said);
    Form->SessionMayEnd(request);
    cancelled = request.Cancelled;
    menuShownAfter = menu.isVisible();
    // A menu that stayed would hold the test: it is closed in any case.
    menu.close();
  });
  EXPECT_EQ(menu.exec(Form->mapToGlobal(QPoint(200, 200))), nullptr);
  EXPECT_TRUE(inMenu);
  EXPECT_EQ(said, "A menu was open, so the session could not end.\nThe menu is closed now: log out or shut down again.");
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(menuShownAfter);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
  ASSERT_NE(QsKernel, nullptr);

  // Asked again: Exit's question, answered No, and the session may end.
  QStringList texts;
  cvxtest::AnswerBoxes({1}, &texts);
  cvxtest::TSessionRequest request(true);
  EXPECT_TRUE(Form->SessionMayEnd(request));
  EXPECT_FALSE(request.Cancelled);
  EXPECT_EQ(texts, QStringList{"Modified scans are present!\nSave modified scans?"});
  cvxtest::SessionDies();
  ASSERT_TRUE(WaitFor([] { return QsKernel == nullptr; }));
  EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
}

// The close box pressed while the Scans page, shown again, prepares its
// views (its first drawing of a large scan in full): that is no command of
// the user's, so the close is taken, the drawing stopped, and "Exit
// program?" asked once the page is ready (it was refused as "A command is
// running" without a name).
TEST_F(MainWindow, AClosePressedWhileTheScansPageOpensIsAskedAfterIt) {
  Start();
  WriteTextScan(FData / "hall.txt", -10.0, -8.0, 400); // 160,000 points
  ASSERT_NO_FATAL_FAILURE(OpenTextScan(*Form, FData / "hall.txt"));
  DrawInFull();
  ASSERT_TRUE(WaitFor([] { return !PageDrawing(); }));
  Form->SelectModule(mpOrtho);
  ASSERT_TRUE(WaitFor([&] { return Form->isEnabled() && !PageDrawing(); }));

  TQsViewerKeeper &keeper = *QsInterface->ViewerKeeper();
  const TProcChangeEvent shown = keeper.OnProcChange();
  bool pressed = false, taken = false;
  QString first;
  cvxtest::AnswerBox(&first, 0); // Yes to the question, or OK to a refusal
  keeper.SetOnProcChange([&, shown](int32_t aPos) {
    if (shown)
      shown(aPos);
    // The page's preparation: the window waits disabled while it draws.
    if (pressed || aPos <= 0 || !PageDrawing() || Form->isEnabled() || RunningCommands() == 0)
      return;
    pressed = true;
    cvxtest::CloseThroughWindowSystem(Form.get());
    for (int i = 0; i < 2000 && !Form->ClosePending() && first.isEmpty(); ++i)
      HandleMessageFor(2);
    taken = Form->ClosePending();
  });
  QTabBar *tabs = Form->Ribbon()->TabBar();
  cvxtest::ClickThroughWindow(tabs, tabs->tabRect(mpPoints).center());
  ASSERT_TRUE(WaitFor([&] { return pressed && !first.isEmpty() && QsKernel == nullptr; }))
      << first.toStdString();
  EXPECT_TRUE(taken);
  EXPECT_EQ(first, "Exit program?");
  EXPECT_FALSE(Form->isVisible());
}
