#include "app/ui/QsMainFrm.h"

#include "app/ui/AboutFrm.h"
#include "app/ui/QsRibbon.h"
#include "app/ui/QsSettingsFrm.h"
#include "app/ui/SplashFrm.h"
#include "drawing/CadStandIn.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/QtMessagePump.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/ui/vrxUiThread.h"
#include "platform/MessagePump.h"
#include "scans/QsCTypes.h"
#include "scans/ui/QsConvertFrm.h"
#include "points/QsInterface.h"
#include "registration/QsRInterface.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "points/ui/QsPointsFrme.h"
#include "points/ui/QsScansFrme.h"
#include "points/view/QsInterfaceViews.h"
#include "points/view/QsViewer.h"
#include "registration/ui/QsRegFrme.h"
#include "registration/ui/QsLoftFrme.h"
#include "app/ui/QsLoftPage.h"
#include "app/QsKernelOrtho.h"
#include "app/ui/QsOrthoHooks.h"
#include "app/ui/QsCloudHooks.h"
#include "ortho/QsOCatalog.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "app/ui/QsPointsHooks.h"
#include "scans/ScanPointsCatalogKeeper.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSessionManager>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <mutex>
#include <utility>

namespace {
// The toolkit's session manager behind the window's interface.
struct RQtSessionSaveRequest final : TSessionSaveRequest {
  explicit RQtSessionSaveRequest(QSessionManager &aManager) : Manager(aManager) {}
  bool AllowsInteraction() override { return Manager.allowsInteraction(); }
  void Cancel() override { Manager.cancel(); }
  void Release() override { Manager.release(); }
  QSessionManager &Manager;
};
} // namespace

TQsMainForm *QsMainForm = nullptr;
TQsConvertFrame *QsConvertFrame = nullptr;
TQsPointsFrame *QsPointsFrame = nullptr;
TQsScansFrame *QsScansFrame = nullptr;

namespace {

constexpr uint16_t kYesNo = 3;
constexpr uint16_t kOk = 4;
constexpr int kConvertExpandedWidth = 455;
constexpr int kRegExpandedWidth = 414;
constexpr int kCollapsedWidth = 20;
constexpr int kActionDelay = 100;
// How often a close request waiting for a drawing, a command or a window
// looks again.
constexpr int kCloseRetry = 50;
constexpr int kMinimumWidth = 1024, kMinimumHeight = 768;

// Which part of the program runs an action; actions of parts not built stay disabled.
const QColor kAppColor(32, 96, 168), kScansColor(46, 125, 50), kConvertColor(0, 121, 107), kImagesColor(106, 27, 154),
    kPointsColor(21, 101, 192), kCloudColor(121, 85, 72), kOrthoColor(230, 81, 0), kLoftColor(173, 20, 87);

struct RActionDef {
  const char *Name;
  const char *Caption;
  const char *Key;
  const QColor *Color;
};

// Every action of the ribbon, with its caption and key, in ribbon order.
// Ctrl+Alt+Del never reaches a program on Linux desktops, so Crop takes Ctrl+Shift+Del.
const RActionDef kActions[] = {
    {"acnSettings", "Settings", "", &kAppColor},
    {"acnAbout", "About", "", &kAppColor},
    {"acnExit", "Exit", "", &kAppColor},
    {"acnMinimize", "Minimize", "", &kAppColor},
    {"acnOpenScan", "Add", "", &kScansColor},
    {"acnOpenScanFolder", "Add folder", "", &kScansColor},
    {"acnSaveScan", "Save", "", &kScansColor},
    {"acnSaveAllScans", "Save all", "", &kScansColor},
    {"acnOpenLoft", "Planar view", "", &kScansColor},
    {"acnCloseScan", "Delete", "", &kScansColor},
    {"acnCloseAllScans", "Delete all", "", &kScansColor},
    {"acnScansAdditional", "Additional ", "", &kScansColor},
    {"acnResetReg", "Registration reset", "", &kScansColor},
    {"acnNewProject", "New Project", "", &kScansColor},
    {"acnOpenProject", "Open Project", "", &kScansColor},
    {"acnSaveProject", "Save Project", "", &kScansColor},
    {"acnAddTask", "Add task", "", &kConvertColor},
    {"acnDeleteTask", "Delete task", "", &kConvertColor},
    {"acnClearTasks", "Clear tasks", "", &kConvertColor},
    {"acnConvertSettings", "Settings", "", &kConvertColor},
    {"acnOpenCloudImage", "Add", "", &kImagesColor},
    {"acnOpenCloudImagesFolder", "Add folder", "", &kImagesColor},
    {"acnDeleteCloudImage", "Delete", "", &kImagesColor},
    {"acnDeleteAllCloudImages", "Delete all", "", &kImagesColor},
    {"acnAddView", "Add View", "", &kPointsColor},
    {"acnViewSettings", "Settings of View", "", &kPointsColor},
    {"acnCloseView", "Close View", "", &kPointsColor},
    {"acnRefresh", "Refresh", "", &kPointsColor},
    {"acnSelectScans", "Select Scans", "", &kPointsColor},
    {"acnExport", "Export", "", &kPointsColor},
    {"acnCreateOrtho", "Create Orthophotomap", "", &kPointsColor},
    {"acnUnRoll", "Turn on the plane", "", &kPointsColor},
    {"acnMerge", "Colour Point Cloud", "", &kPointsColor},
    {"acnCopyPoints", "Copy Points", "", &kPointsColor},
    {"acnCopyToAutoCAD", "Copy to AutoCAD", "", &kPointsColor},
    {"acnDeletePoints", "Delete Points", "", &kPointsColor},
    {"acnSectionTracer", "Vectorization of the plan", "", &kPointsColor},
    {"acnSections", "Sections", "", &kPointsColor},
    {"acnCreateSections", "Create Sections", "", &kPointsColor},
    {"acnCorrectSections", "Correct Sections", "", &kPointsColor},
    {"acnCalculateVolume", "Volume by Sections", "", &kPointsColor},
    {"acnSplitter1", "", "", &kPointsColor},
    {"acnDeleteSections", "Delete Sections", "", &kPointsColor},
    {"acnFilters", "Filters", "", &kPointsColor},
    {"acnFilter", "Scan Filtering", "", &kPointsColor},
    {"acnMovePoints", "Move Marks", "", &kPointsColor},
    {"acnIntensiveCorrect", "Intensity Adjusting", "", &kPointsColor},
    {"acnFindFeatures", "Find features", "", &kCloudColor},
    {"acnSparseCloud", "Calculate parameters", "", &kCloudColor},
    {"acnDenseCloud", "Construct cloud", "", &kCloudColor},
    {"acnGrid", "Grid", "", &kPointsColor},
    {"acnQsSettings", "Settings", "", &kPointsColor},
    {"acnOpenOrtho", "Open Orthophoto", "Ctrl+O", &kOrthoColor},
    {"acnOpenMergeOrtho", "Open and unite", "Ctrl+Alt+O", &kOrthoColor},
    {"acnSaveOrtho", "Save Orthophoto", "Ctrl+S", &kOrthoColor},
    {"acnCloseOrtho", "Close", "Ctrl+F4", &kOrthoColor},
    {"acnCloseOrthoAll", "Close all", "Ctrl+Alt+F4", &kOrthoColor},
    {"acnImageManager", "Image control", "Ctrl+M", &kOrthoColor},
    {"acnExportImage", "Export Image", "Ctrl+E", &kOrthoColor},
    {"acnExportImageToAutoCAD", "Export to AutoCAD", "Ctrl+Alt+E", &kOrthoColor},
    {"acnCropOrtho", "Crop", "Ctrl+Shift+Del", &kOrthoColor},
    {"acnResolution", "Resize", "", &kOrthoColor},
    {"acnDeletePointsOrtho", "Delete Points", "Ctrl+Del", &kOrthoColor},
    {"acnCalculateSquare", "Calculate square", "", &kOrthoColor},
    {"acnSelectPoints", "Select base points", "", &kOrthoColor},
    {"acnMergeOrtho", "Colour Orthophoto", "", &kOrthoColor},
    {"acnHighlightImage", "Highlight image", "", &kOrthoColor},
    {"acnInterpolation", "Interpolation", "Ctrl+I", &kOrthoColor},
    {"acnContour", "Segmentation", "", &kOrthoColor},
    {"acnPseudo", "Pseudocolouring", "", &kOrthoColor},
    {"acnFiltersOrtho", "Filters", "", &kOrthoColor},
    {"acnNoiseCorrection", "Noise Correction", "", &kOrthoColor},
    {"acnBlurOrtho", "Smooth/Blur", "", &kOrthoColor},
    {"acnDifferenceOrtho", "Subtraction", "", &kOrthoColor},
    {"acnNegative", "Negative", "Ctrl+N", &kOrthoColor},
    {"acnShiftChannels", "Change channels", "", &kOrthoColor},
    {"acnGridOrtho", "Grid", "", &kOrthoColor},
    {"acnSettingsOrtho", "Settings", "", &kOrthoColor},
    {"acnPreviousLoft", "Previous", "", &kLoftColor},
    {"acnNextLoft", "Next", "", &kLoftColor},
    {"acnCloseLoft", "Close", "", &kLoftColor},
    {"acnCloseAllLoft", "Close all", "", &kLoftColor},
    {"acnMarkZF", "Marks", "", &kLoftColor},
    {"acnMarkPhoto", "Marks", "", &kLoftColor},
    {"acnMarkSize", " ", "", &kLoftColor},
    {"acnPoint", "Point", "", &kLoftColor},
    {"Action1", "Mark size:", "", &kLoftColor},
    {"acnSaveMarkCatalog", "Save", "", &kLoftColor},
    {"acnSaveAllMarkCatalogs", "Save all", "", &kLoftColor},
    {"acnExportMarkCatalog", "Export", "", &kLoftColor},
    {"acnExportMarkCatalogToAutoCAD", "Export to AutoCAD", "", &kLoftColor},
    {"acnLoftFilter", "Filtration", "", &kLoftColor},
    // Actions without a place on the ribbon.
    {"acnInvertPoints", "", "", &kPointsColor},
    {"acnConvert", "", "", &kAppColor},
    {"acnTools", "", "", &kAppColor},
    {"ORTHO", "", "", &kAppColor},
    {"DATA", "", "", &kAppColor},
    {"acnExportLoft", "", "", &kAppColor},
    {"acnSplitter2", "", "", &kAppColor},
};

// The ortho page's keys that act on the orthos it shows: they act only while
// that page is shown, so a key typed on another page never edits, saves or
// closes an ortho the user cannot see. (Opening orthos shows the page and
// keeps its keys everywhere.)
const QStringList kOrthoPageKeyActions = {
    "acnSaveOrtho",     "acnCloseOrtho", "acnCloseOrthoAll",     "acnImageManager", "acnExportImage",
    "acnExportImageToAutoCAD", "acnCropOrtho", "acnDeletePointsOrtho", "acnInterpolation", "acnNegative"};

// Drop-down buttons run nothing of their own: they are there while any of their items is.
const std::map<QString, QStringList> kDropDownItems = {
    {"acnScansAdditional", {"acnResetReg"}},
    {"acnSections", {"acnCreateSections", "acnCorrectSections", "acnCalculateVolume", "acnDeleteSections"}},
    {"acnFilters", {"acnFilter", "acnMovePoints", "acnIntensiveCorrect"}},
    {"acnFiltersOrtho",
     {"acnNoiseCorrection", "acnBlurOrtho", "acnDifferenceOrtho", "acnNegative", "acnShiftChannels"}},
};

} // namespace

// ---------------------------------------------------------------------------


QString CommandLineOrthoFile(const QStringList &aArguments) {
  if (aArguments.size() != 1)
    return QString();
  const QFileInfo info(aArguments.front());
  return info.isFile() ? aArguments.front() : QString();
}

// The receiver of the photo-cloud library's progress: posts reach it only
// while it exists; releasing it drops the posts still queued.
struct TQsMainForm::RDllRelay {
  std::mutex Lock;
  QObject *Target = nullptr;
};

// ---------------------------------------------------------------------------

TQsMainForm::TQsMainForm(QWidget *aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("QsMainForm"));
  QsMainForm = this;
  resize(1190, 730);
  FitMinimumSize();
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);
  FPushAction = [](TMainFormActionMethod aMethod) {
    if (aMethod)
      aMethod();
  };
  CreateActions();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FRibbon = new TQsRibbon(this);
  layout->addWidget(FRibbon);
  BuildRibbon();
  FpgctrlBlocks = new QStackedWidget(this);
  FpgctrlBlocks->setObjectName(QStringLiteral("pgctrlBlocks"));
  layout->addWidget(FpgctrlBlocks, 1);
  BuildPages();
  ConnectHandlers();

  FtmrAction = new QTimer(this);
  FtmrAction->setSingleShot(true);
  FtmrAction->setInterval(kActionDelay);
  connect(FtmrAction, &QTimer::timeout, this, [this] { tmrActionTimer(); });
  FtmrClose = new QTimer(this);
  FtmrClose->setInterval(kCloseRetry);
  connect(FtmrClose, &QTimer::timeout, this, [this] { TryClose(); });
  FRibbon->SetOnTabChange([this](int aNew, int aOld) { rbnCorvanexisTabChange(aNew, aOld); });
}

TQsMainForm::~TQsMainForm() {
  qApp->removeEventFilter(this);
  cad::SetOnCadDrawingKept(nullptr);
  ReleaseDllWnd();
  delete FSplash;
  if (FKernel) {
    // Closed without the shutdown (a failed start, a test): free the modules first.
    delete QsRegFrame;
    delete QsConvertFrame;
    QsConvertFrame = nullptr;
    delete QsOrthoFrame;
    QsOrthoFrame = nullptr;
    delete QsPointsFrame;
    QsPointsFrame = nullptr;
    delete QsScansFrame;
    QsScansFrame = nullptr;
    delete QsLoftFrame;
    QsKernel = nullptr;
    FKernel.reset();
  }
  if (QsMainForm == this)
    QsMainForm = nullptr;
}

QAction *TQsMainForm::NewAction(const QString &aName, const QString &aCaption, const QString &aKey,
                                const QColor &aColor) {
  auto *a = new QAction(aCaption, this);
  a->setObjectName(aName);
  if (!aKey.isEmpty())
    a->setShortcut(QKeySequence(aKey));
  if (QIcon icon = RibbonActionIcon(aName); !icon.isNull())
    a->setIcon(icon);
  else if (!aCaption.trimmed().isEmpty())
    a->setIcon(MakeActionIcon(aCaption, aColor, 32));
  addAction(a); // its key works wherever the focus is in the window
  FActions.push_back(a);
  FActionByName[aName] = a;
  FAvailable[aName] = false;
  a->setEnabled(false);
  return a;
}

void TQsMainForm::CreateActions() {
  for (const RActionDef &d : kActions)
    NewAction(QString::fromLatin1(d.Name), QString::fromUtf8(d.Caption), QString::fromLatin1(d.Key), *d.Color);
  Action("acnSplitter1")->setSeparator(true);
  Action("acnSplitter2")->setSeparator(true);
  for (const char *name : {"acnMarkZF", "acnMarkPhoto", "acnPoint"})
    Action(name)->setCheckable(true);
  auto *marks = new QActionGroup(this);
  for (const char *name : {"acnMarkZF", "acnMarkPhoto", "acnPoint"})
    marks->addAction(Action(name));
}

QAction *TQsMainForm::Action(const QString &aName) const {
  const auto it = FActionByName.find(aName);
  return it == FActionByName.end() ? nullptr : it->second;
}

void TQsMainForm::SetActionHandler(const QString &aName, std::function<void()> aHandler) {
  QAction *a = Action(aName);
  if (!a)
    return;
  FAvailable[aName] = true;
  a->setEnabled(true);
  connect(a, &QAction::triggered, this, [a, aHandler] {
    RunCommand([a, &aHandler] {
      // The close box names the command that keeps the program open.
      NameRunningCommand(a->text());
      if (aHandler)
        aHandler();
    });
  });
  // A drop-down button is there while one of its items is.
  for (const auto &[dropDown, items] : kDropDownItems)
    if (items.contains(aName) && !FAvailable[dropDown]) {
      FAvailable[dropDown] = true;
      Action(dropDown)->setEnabled(true);
      connect(Action(dropDown), &QAction::triggered, this, [] { platform::ProcessMessages(); });
    }
}

bool TQsMainForm::ActionAvailable(const QString &aName) const {
  const auto it = FAvailable.find(aName);
  return it != FAvailable.end() && it->second;
}

void TQsMainForm::SetActionEnabled(const QString &aName, bool aValue) {
  if (QAction *a = Action(aName))
    a->setEnabled(aValue && ActionAvailable(aName));
}

void TQsMainForm::BuildRibbon() {
  using G = TQsRibbonGroup;
  auto A = [this](const char *aName) { return Action(QString::fromLatin1(aName)); };
  QMenu *menu = FRibbon->ApplicationMenu();
  menu->addAction(A("acnSettings"));
  menu->addAction(A("acnAbout"));
  menu->addSeparator();
  menu->addAction(A("acnExit"));
  menu->addAction(A("acnMinimize"));

  const int data = FRibbon->AddTab(QStringLiteral("rbnpgDataControl"), QString());
  const int points = FRibbon->AddTab(QStringLiteral("rbnpgPoints"), QString());
  const int ortho = FRibbon->AddTab(QStringLiteral("rbnpgOrtho"), QString());
  const int loft = FRibbon->AddTab(QStringLiteral("rbnpgLoft"), QString());

  G *g = FRibbon->AddGroup(data, QStringLiteral("rbngrpScans"), QString());
  g->AddLarge(A("acnOpenScan"), G::bkSplit, {A("acnOpenScanFolder")});
  g->AddLarge(A("acnSaveScan"), G::bkSplit, {A("acnSaveAllScans")});
  g->AddLarge(A("acnOpenLoft"));
  g->AddLarge(A("acnCloseScan"), G::bkSplit, {A("acnCloseAllScans")});
  g->AddLarge(A("acnScansAdditional"), G::bkDropDown, {A("acnResetReg")});
  g = FRibbon->AddGroup(data, QStringLiteral("rbngrpProject"), QString());
  g->AddLarge(A("acnNewProject"));
  g->AddLarge(A("acnOpenProject"));
  g->AddLarge(A("acnSaveProject"));
  g = FRibbon->AddGroup(data, QStringLiteral("rbngrpConvert"), QString());
  g->AddLarge(A("acnAddTask"));
  g->AddLarge(A("acnDeleteTask"));
  g->AddLarge(A("acnClearTasks"));
  g->AddLarge(A("acnConvertSettings"));
  g = FRibbon->AddGroup(data, QStringLiteral("rbngrpCloudImages"), QString());
  g->AddLarge(A("acnOpenCloudImage"), G::bkSplit, {A("acnOpenCloudImagesFolder")});
  g->AddLarge(A("acnDeleteCloudImage"), G::bkSplit, {A("acnDeleteAllCloudImages")});

  g = FRibbon->AddGroup(points, QStringLiteral("rbngrpView"), QString());
  g->AddSmall(A("acnAddView"));
  g->AddSmall(A("acnViewSettings"));
  g->AddSmall(A("acnCloseView"));
  g->AddLarge(A("acnRefresh"));
  g->AddLarge(A("acnSelectScans"));
  g = FRibbon->AddGroup(points, QStringLiteral("rbngrpActions"), QString());
  g->AddLarge(A("acnExport"));
  g->AddLarge(A("acnCreateOrtho"));
  g->AddLarge(A("acnUnRoll"));
  g->AddLarge(A("acnMerge"));
  g->AddSmall(A("acnCopyPoints"));
  g->AddSmall(A("acnCopyToAutoCAD"));
  g->AddSmall(A("acnDeletePoints"));
  g = FRibbon->AddGroup(points, QStringLiteral("rbngrpAdditional"), QString());
  g->AddLarge(A("acnSectionTracer"));
  g->AddLarge(A("acnSections"), G::bkDropDown,
              {A("acnCreateSections"), A("acnCorrectSections"), A("acnCalculateVolume"), A("acnSplitter1"),
               A("acnDeleteSections")});
  g->AddLarge(A("acnFilters"), G::bkDropDown, {A("acnFilter"), A("acnMovePoints"), A("acnIntensiveCorrect")});
  g = FRibbon->AddGroup(points, QStringLiteral("rbngrpPhotoCloud"), QString());
  g->AddLarge(A("acnFindFeatures"));
  g->AddLarge(A("acnSparseCloud"));
  g->AddLarge(A("acnDenseCloud"));
  g = FRibbon->AddGroup(points, QStringLiteral("rbngrpSettings"), QString());
  g->AddLarge(A("acnGrid"));
  g->AddLarge(A("acnQsSettings"));

  g = FRibbon->AddGroup(ortho, QStringLiteral("rbngrpFileOrtho"), QString());
  g->AddLarge(A("acnOpenOrtho"));
  g->AddLarge(A("acnOpenMergeOrtho"));
  g->AddLarge(A("acnSaveOrtho"));
  g->AddLarge(A("acnCloseOrtho"), G::bkSplit, {A("acnCloseOrthoAll")});
  g = FRibbon->AddGroup(ortho, QStringLiteral("rbngrpImages"), QString());
  g->AddLarge(A("acnImageManager"));
  g->AddLarge(A("acnExportImage"), G::bkSplit, {A("acnExportImageToAutoCAD")});
  g = FRibbon->AddGroup(ortho, QStringLiteral("rbngrpActionsOrtho"), QString());
  g->AddSmall(A("acnCropOrtho"));
  g->AddSmall(A("acnResolution"));
  g->AddSmall(A("acnDeletePointsOrtho"));
  g->AddLarge(A("acnCalculateSquare"));
  g->AddLarge(A("acnSelectPoints"));
  g->AddLarge(A("acnMergeOrtho"), G::bkSplit, {A("acnHighlightImage")});
  g = FRibbon->AddGroup(ortho, QStringLiteral("rbngrpFilters"), QString());
  g->AddLarge(A("acnInterpolation"));
  g->AddLarge(A("acnContour"));
  g->AddLarge(A("acnPseudo"));
  g->AddLarge(A("acnFiltersOrtho"), G::bkDropDown,
              {A("acnNoiseCorrection"), A("acnBlurOrtho"), nullptr, A("acnDifferenceOrtho"), A("acnNegative"),
               A("acnShiftChannels")});
  g = FRibbon->AddGroup(ortho, QStringLiteral("rbngrpSettingsOrtho"), QString());
  g->AddLarge(A("acnGridOrtho"));
  g->AddLarge(A("acnSettingsOrtho"));

  g = FRibbon->AddGroup(loft, QStringLiteral("rbngrpLoftControl"), QString());
  g->AddLarge(A("acnPreviousLoft"));
  g->AddLarge(A("acnNextLoft"));
  g->AddLarge(A("acnCloseLoft"), G::bkSplit, {A("acnCloseAllLoft")});
  g = FRibbon->AddGroup(loft, QStringLiteral("rbngrpMarks"), QString());
  g->AddLarge(A("acnMarkZF"));
  g->AddLarge(A("acnMarkPhoto"), G::bkSplit, {A("acnMarkSize")});
  g->AddLarge(A("acnPoint"));
  FlblMarkSize = new QLabel(g);
  FlblMarkSize->setObjectName(QStringLiteral("Action1"));
  g->AddSmallWidget(FlblMarkSize);
  FrbncmbxMarkSize = new QComboBox(g);
  FrbncmbxMarkSize->setObjectName(QStringLiteral("rbncmbxMarkSize"));
  FrbncmbxMarkSize->setEditable(true);
  FrbncmbxMarkSize->setInsertPolicy(QComboBox::NoInsert);
  FrbncmbxMarkSize->setFixedWidth(80);
  g->AddSmallWidget(FrbncmbxMarkSize);
  g->AddLarge(A("acnSaveMarkCatalog"), G::bkSplit, {A("acnSaveAllMarkCatalogs")});
  g->AddLarge(A("acnExportMarkCatalog"), G::bkSplit, {A("acnExportMarkCatalogToAutoCAD")});
  g = FRibbon->AddGroup(loft, QStringLiteral("rbngrpLoftActions"), QString());
  g->AddLarge(A("acnLoftFilter"));
}

void TQsMainForm::BuildPages() {
  // A page scrolls when the window is smaller than what it holds (a small
  // or scaled screen), so no panel or button is out of reach. The points
  // page keeps its views at the size the window leaves them.
  auto page = [this](const char *aName, bool aScrolls = true) {
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(aName));
    if (!aScrolls) {
      FpgctrlBlocks->addWidget(w);
      return w;
    }
    auto *scroll = new QScrollArea(FpgctrlBlocks);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(w);
    FpgctrlBlocks->addWidget(scroll);
    return w;
  };
  FtbshtDataControl = page("tbshtDataControl");
  FtbshtPoints = page("tbshtPoints", false);
  FtbshtOrtho = page("tbshtOrtho");
  FtbshtLoft = page("tbshtLoft");

  auto *row = new QHBoxLayout(FtbshtDataControl);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  FpgctrlFiles = new QTabWidget(FtbshtDataControl);
  FpgctrlFiles->setObjectName(QStringLiteral("pgctrlFiles"));
  FtbshtScans = new QWidget;
  FtbshtScans->setObjectName(QStringLiteral("tbshtScans"));
  FtbshtImages = new QWidget;
  FtbshtImages->setObjectName(QStringLiteral("tbshtImages"));
  FtbshtCloud = new QWidget;
  FtbshtCloud->setObjectName(QStringLiteral("tbshtCloud"));
  FpgctrlFiles->addTab(FtbshtScans, QString());
  FpgctrlFiles->addTab(FtbshtImages, QString());
  FpgctrlFiles->addTab(FtbshtCloud, QString());
  FpgctrlFiles->setTabVisible(2, false);
  row->addWidget(FpgctrlFiles, 1);

  // A side panel: a narrow strip with the toggle button, then the client that hosts a frame.
  auto sidePanel = [this, row](const char *aName, QWidget *&aStrip, QPushButton *&aButton, QWidget *&aClient) {
    auto *panel = new QWidget(FtbshtDataControl);
    panel->setObjectName(QString::fromLatin1(aName));
    auto *h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    aStrip = new QWidget(panel);
    aStrip->setFixedWidth(12);
    auto *v = new QVBoxLayout(aStrip);
    v->setContentsMargins(1, 0, 1, 0);
    v->addStretch(1);
    aButton = new QPushButton(QStringLiteral("\u203A"), aStrip);
    aButton->setFixedSize(10, 49);
    v->addWidget(aButton);
    v->addStretch(1);
    h->addWidget(aStrip);
    aClient = new QWidget(panel);
    auto *c = new QVBoxLayout(aClient);
    c->setContentsMargins(4, 4, 4, 4);
    h->addWidget(aClient, 1);
    row->addWidget(panel);
    return panel;
  };
  FpnlConvert = sidePanel("pnlConvert", FpnlStatusConvert, FbtnStatusConvert, FpnlConvertClient);
  FpnlConvertClient->setObjectName(QStringLiteral("pnlConvertClient"));
  FpnlReg = sidePanel("pnlReg", FpnlStatusReg, FbtnStatusReg, FpnlRegClient);
  FpnlRegClient->setObjectName(QStringLiteral("pnlRegClient"));
  for (QWidget *host : {FtbshtScans, FtbshtImages, FtbshtCloud, FtbshtPoints, FtbshtOrtho, FtbshtLoft}) {
    auto *l = new QVBoxLayout(host);
    l->setContentsMargins(0, 0, 0, 0);
  }
  connect(FbtnStatusConvert, &QPushButton::clicked, this, [this] { SetConvertBlockExpanded(!ConvertBlockExpanded()); });
  connect(FbtnStatusReg, &QPushButton::clicked, this, [this] { SetRegBlockExpanded(!RegBlockExpanded()); });
}

void TQsMainForm::FitMinimumSize() {
  // 1024 x 768 where the screen has room, never more than the screen: on a
  // small or scaled screen the pages scroll instead.
  const QScreen *s = screen();
  const QSize room = s ? s->availableGeometry().size() : QSize(kMinimumWidth, kMinimumHeight);
  setMinimumSize(std::min(kMinimumWidth, room.width()), std::min(kMinimumHeight, room.height()));
}

void TQsMainForm::ShowOnScreen() {
  FitMinimumSize();
  // Without a window manager a maximise request does nothing: start at the screen's size.
  if (const QScreen *s = screen())
    setGeometry(s->availableGeometry());
  showMaximized();
}

void TQsMainForm::InstallFrame(QWidget *aHost, QWidget *aFrame) {
  if (!aHost || !aFrame)
    return;
  aFrame->setParent(aHost);
  if (!aHost->layout()) {
    auto *l = new QVBoxLayout(aHost);
    l->setContentsMargins(0, 0, 0, 0);
  }
  aHost->layout()->addWidget(aFrame);
  aFrame->show();
}

void TQsMainForm::ConnectHandlers() {
  SetActionHandler(QStringLiteral("acnSettings"), [this] { ShowSettings(); });
  SetActionHandler(QStringLiteral("acnAbout"), [this] { PushAction([this] { ShowAbout(); }); });
  SetActionHandler(QStringLiteral("acnExit"), [this] { ExitAction(); });
  SetActionHandler(QStringLiteral("acnMinimize"), [this] {
    FRibbon->SetMinimized(!FRibbon->Minimized());
    Action(QStringLiteral("acnMinimize"))
        ->setText(FRibbon->Minimized() ? QStringLiteral("Maximize") : QStringLiteral("Minimize"));
  });
  // The conversion panel's own actions.
  const std::pair<const char *, QAction *(TQsConvertFrame::*)() const> convert[] = {
      {"acnAddTask", &TQsConvertFrame::AddTaskAction},
      {"acnDeleteTask", &TQsConvertFrame::DeleteTaskAction},
      {"acnClearTasks", &TQsConvertFrame::ClearTaskAction},
      {"acnConvertSettings", &TQsConvertFrame::ConvertSettingsAction}};
  for (const auto &[name, getter] : convert)
    SetActionHandler(QString::fromLatin1(name), [getter = getter] {
      if (QsConvertFrame)
        (QsConvertFrame->*getter)()->trigger();
    });
  // Scans frame: acnOpenScan (shows tbshtScans first), acnOpenScanFolder,
  // acnSaveScan, acnSaveAllScans, acnCloseScan, acnCloseAllScans, acnResetReg,
  // acnNewProject, acnOpenProject, acnSaveProject; acnOpenLoft opens the loft page.
  // Photo list: acnOpenCloudImage and acnOpenCloudImagesFolder (show
  // tbshtImages first), acnDeleteCloudImage, acnDeleteAllCloudImages.
  // Points page: the pushed commands of the View, Actions, Additional and
  // Settings groups, acnRefresh, acnInvertPoints.
  // Photo cloud: acnFindFeatures, acnSparseCloud, acnDenseCloud.
  // Ortho page: the File, Images, Actions, Filters and Settings groups.
  // Loft page: the Control, Measurements and Actions groups.

  connect(FrbncmbxMarkSize, &QComboBox::textActivated, this, [this] { ApplyMarkSizeText(); });
  // A typed size applies with Enter and when the box loses the focus.
  connect(FrbncmbxMarkSize->lineEdit(), &QLineEdit::editingFinished, this, [this] { ApplyMarkSizeText(); });
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void TQsMainForm::FormCreate(const QStringList &aArguments) {
  FKernel = std::make_unique<TQsKernel>();
  QsKernel = FKernel.get();
  TQsSettings *global = FKernel->Settings()->QsSettings();
  global->SetOnChangeMarkSize([this] { UpdateMarkSizeText(); });
  global->SetOnChangeMarkType([this] { UpdateMarkSizeText(); });
  FKernel->SetOnStartAction([this](int32_t aCode) { StartActionHandler(aCode); });
  FKernel->InitApplication(static_cast<uintptr_t>(winId()));

  // The points facade owns the views of the points page.
  InstallPointsViewerKeeper();
  FtmrDelay = new QTimer(this);
  FtmrDelay->setSingleShot(true);
  FtmrDelay->setInterval(FStartDelay);
  connect(FtmrDelay, &QTimer::timeout, this, [this] { DelayTimerTimer(); });
  FtmrDelay->start();
  while (!FKernel->Enabled())
    HandleMessage();
  if (FSplash) {
    FSplash->hide();
    delete FSplash;
    FSplash = nullptr;
  }
  for (const std::string &message : FKernel->StartMessages())
    ShowDlg(QString::fromStdString(message), dkWarning, kOk);

  // A drawing no CAD program could open is kept; the user learns where once
  // the command that made it has returned.
  cad::SetOnCadDrawingKept([this](const std::string &aFile) {
    const QString text = QStringLiteral("AutoCAD is not found!\nThe drawing is kept in:\n") + QString::fromStdString(aFile);
    QTimer::singleShot(0, this, [text] { ShowDlg(text, dkInformation, kOk); });
  });

  // The points facade's apply-ortho method, and the geodetic catalog's and
  // mark catalog keeper's change events, are hooked here. The mark catalogs
  // may change on a worker thread (the target search): the page hears of it
  // on the user-interface thread.
  FActionMethod = nullptr;
  if (QsInterface) {
    auto onUiThread = [](std::function<void()> aCall) { RunOnUiThread(std::move(aCall)); };
    QsInterface->MarksCatalogs()->SetOnChange([onUiThread](int32_t aNumber) {
      onUiThread([aNumber] {
        if (QsScansFrame)
          QsScansFrame->MarkCatalogsChange(aNumber);
        if (QsPointsFrame)
          QsPointsFrame->MarkCatalogChange(aNumber);
        if (QsLoftFrame)
          QsLoftFrame->MarkCatalogChange(aNumber);
        if (QsRegFrame)
          QsRegFrame->MarkCatalogChange(aNumber);
      });
    });
    QsInterface->MarksCatalogs()->SetOnChangeActive([onUiThread](int32_t aNumber) {
      onUiThread([aNumber] {
        if (QsPointsFrame)
          QsPointsFrame->MarkCatalogChangeActive(aNumber);
        if (QsLoftFrame)
          QsLoftFrame->MarkCatalogChangeActive(aNumber);
      });
    });
    QsInterface->GeoCatalog()->SetOnChange([onUiThread](double) {
      onUiThread([] {
        if (QsRegFrame)
          QsRegFrame->GeoCatalogsChange();
        if (QsPointsFrame)
          QsPointsFrame->GeoCatalogMarkChange();
      });
    });
  }

  // The frames, each installed in its host, told the main window and started:
  // 1. scans frame on tbshtScans (close all, close one, open loft, create loft);
  InstallScansFrame();
  // 2. conversion frame on pnlConvertClient;
  QsConvertFrame = new TQsConvertFrame;
  QsConvertFrame->setObjectName(QStringLiteral("QsConvertFrame"));
  InstallFrame(FpnlConvertClient, QsConvertFrame);
  QsConvertFrame->SetMainForm(this);
  QsConvertFrame->InitFrame(QsCInterface);
  // 3. registration frame on pnlRegClient;
  InstallRegFrame();
  // 4. points frame on tbshtPoints (limit box, catalogs, stop work -> StopWork, active view);
  InstallPointsFrame();
  // 5. ortho frame on tbshtOrtho (catalog, viewer region);
  InstallOrthoFrame(*this);
  // 6. loft frame on tbshtLoft (catalog, active loft);
  InstallLoftPage(*this);
  // 7. photo list frame on tbshtImages; 8. photo-cloud frame on tbshtCloud, hidden (texture).
  InstallCloudFrames(*this);

  InitInterface();
  UpdateMarkSizeText();
  FRibbon->SetTabIndex(mpDataControl);
  FpgctrlBlocks->setCurrentIndex(mpDataControl);
  FpgctrlFiles->setCurrentIndex(0);
  OpenCommandLineFile(aArguments);

  FDllWnd = std::make_shared<RDllRelay>();
  FDllWnd->Target = new QObject(this);
  FDllWnd->Target->setObjectName(QStringLiteral("DllWnd"));
  // The photo cloud gets DllWnd() as the receiver of its library's progress.
  InstallCloudMessageWindow(*this);
  qApp->installEventFilter(this);
  // The session ends the program only between commands and with its work
  // saved or given up by the user.
  connect(
      qApp, &QGuiApplication::commitDataRequest, this,
      [this](QSessionManager &aManager) {
        RQtSessionSaveRequest request(aManager);
        SessionMayEnd(request);
      },
      Qt::DirectConnection);
}

void TQsMainForm::StartActionHandler(int32_t aCode) {
  switch (aCode) {
  case QsStartRunning:
    FSplash = new TSplashForm(FKernel->AppInfo());
    FSplash->UpdateSplash();
    FSplash->lblProcess()->setText(QStringLiteral("Running of Application..."));
    FSplash->show();
    platform::ProcessMessages();
    break;
  case QsStartDeletingTemp:
    if (FSplash)
      FSplash->lblProcess()->setText(QStringLiteral("Deleting temporary files..."));
    break;
  case QsStartInitialization:
    if (FSplash)
      FSplash->lblProcess()->setText(QStringLiteral("Initialization..."));
    break;
  default:
    break;
  }
}

void TQsMainForm::DelayTimerTimer() {
  FtmrDelay->stop();
  FKernel->StartApplication();
  FKernel->SetEnabled(true);
}

void TQsMainForm::InstallScansFrame() {
  if (!QsInterface)
    return;
  QsScansFrame = new TQsScansFrame(QsInterface);
  QsScansFrame->setObjectName(QStringLiteral("QsScansFrame"));
  InstallFrame(FtbshtScans, QsScansFrame);
  QsScansFrame->SetMainForm(this);
  // Closing scans closes their lofts, and lofts are made from scans: the loft
  // page hooks these when it exists.
  QsScansFrame->InitFrame();
  const std::pair<const char *, void (TQsScansFrame::*)()> commands[] = {
      {"acnOpenScan", &TQsScansFrame::acnOpenScan},         {"acnOpenScanFolder", &TQsScansFrame::acnOpenScanFolder},
      {"acnSaveScan", &TQsScansFrame::acnSaveScan},         {"acnSaveAllScans", &TQsScansFrame::acnSaveAllScans},
      {"acnCloseScan", &TQsScansFrame::acnCloseScan},       {"acnCloseAllScans", &TQsScansFrame::acnCloseAllScans},
      {"acnResetReg", &TQsScansFrame::acnResetReg},         {"acnNewProject", &TQsScansFrame::acnNewProject},
      {"acnOpenProject", &TQsScansFrame::acnOpenProject},   {"acnSaveProject", &TQsScansFrame::acnSaveProject},
  };
  for (const auto &[name, command] : commands)
    SetActionHandler(QString::fromLatin1(name), [this, command = command] {
      // "Add" first shows the scans list it adds to.
      if (command == &TQsScansFrame::acnOpenScan)
        FpgctrlFiles->setCurrentWidget(FtbshtScans);
      PushAction([command] {
        if (QsScansFrame)
          (QsScansFrame->*command)();
      });
    });
  AddFrameKeyDown(mpDataControl, [](QKeyEvent *aEvent) {
    if (QsScansFrame)
      QsScansFrame->FrameKeyDown(aEvent->key(), aEvent->modifiers());
  });
  SetDataPageShow([] {
    if (!QsScansFrame)
      return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QsScansFrame->ShowProjectInfo();
    QsScansFrame->ShowScans();
    QApplication::restoreOverrideCursor();
  });
}

void TQsMainForm::InstallRegFrame() {
  if (!QsRInterface)
    return;
  QsRegFrame = new TQsRegFrame;
  InstallFrame(FpnlRegClient, QsRegFrame);
  QsRegFrame->SetMainForm(this);
  QsRegFrame->SetOnStopDrawing([] {
    if (QsPointsFrame)
      QsPointsFrame->StopDrawing();
  });
  QsRegFrame->InitFrame();
  AddFrameKeyDown(mpDataControl, [](QKeyEvent *aEvent) {
    if (QsRegFrame)
      QsRegFrame->FrameKeyDown(aEvent->key(), aEvent->modifiers());
  });
  SetApplicationMessage(mpDataControl, [](QObject *aReceiver, QEvent *aEvent, bool &aHandled) {
    if (QsRegFrame)
      QsRegFrame->ApplicationMessage(aReceiver, aEvent, aHandled);
  });
}

void TQsMainForm::InstallPointsFrame() {
  if (!QsInterface || !QsInterface->ViewerKeeper())
    return;
  QsPointsFrame = new TQsPointsFrame;
  TQsPointsFrame *frame = QsPointsFrame;
  InstallFrame(FtbshtPoints, frame);
  frame->SetMainForm(this);
  RQsPointsFrameHooks &hooks = frame->Hooks();
  SetRegistrationHooks(hooks);
  // "Open in new window" needs a program that opens the ortho file it is given.
  hooks.CanOpenOrthoInNewWindow = [this] { return static_cast<bool>(FOpenOrtho); };
  // A new ortho or unrolled image of the points page is shown on the ortho page.
  QsInterface->SetApplyOrthoMethod([this] {
    if (!QsOInterface)
      return;
    ApplyLastOrtho(*QsOInterface);
    SelectModule(mpOrtho);
  });
  hooks.SaveModifiedScans = [] { return SaveBeforeEnd(); };
  auto scansOpen = [] { return QsInterface && QsInterface->PointsCatalogs()->Count() > 0; };
  auto perspective = [] {
    TQsViewer *v = QsInterface ? QsInterface->ViewerKeeper()->ActiveViewer() : nullptr;
    return v && v->ViewerParams()->Perspective();
  };
  frame->SetOnPointsCatalogsChange([this, scansOpen, perspective] {
    if (QsScansFrame)
      QsScansFrame->ShowScans();
    if (QsRegFrame)
      QsRegFrame->PointsCatalogsChange();
    ApplyPointsActions(scansOpen(), perspective());
  });
  frame->SetOnViewerChangeActive([this, scansOpen, perspective] {
    ApplyViewActions(QsInterface->ViewerKeeper()->ActiveNumber(), scansOpen(), perspective());
  });
  frame->SetOnLimitBoxChange([this] { UpdateLimitBoxActions(QsInterface->Objects()->LimitBox()->Visible()); });
  // The page's answer Yes: the modules are freed once its question has returned.
  frame->SetOnStopWork([this] { FStopConfirmed = true; });
  frame->InitFrame();

  SetPushAction([](TMainFormActionMethod aMethod) {
    if (QsPointsFrame)
      QsPointsFrame->PushAction(std::move(aMethod));
    else if (aMethod)
      aMethod();
  });
  SetPointsWMClose([] { QsPointsFrame->WMClose(); });
  SetPointsEndWork([] { QsPointsFrame->EndWork(); });
  SetPointsStopDraw([] { QsPointsFrame->ActionStopDraw(); });
  SetPointsOpenScanManager([] { QsPointsFrame->ActionOpenScanManager(); });
  AddFrameKeyDown(mpPoints, [](QKeyEvent *aEvent) {
    int key = aEvent->key();
    QsPointsFrame->FrameKeyDown(QsPointsFrame, key, aEvent->modifiers());
  });
  // Ctrl+O there is the orthographic view, not "Open Orthophoto".
  AddPageKeys(mpPoints, {QKeyCombination(Qt::ControlModifier, Qt::Key_O),
                         QKeyCombination(Qt::ControlModifier, Qt::Key_P)});
  SetFrameMouseWheel(mpPoints, [this](Qt::KeyboardModifiers aShift, bool &aHandled, const QPoint &aPos, int aDelta) {
    QsPointsFrame->FrmMouseWheel(QsPointsFrame, aShift, aDelta, mapToGlobal(aPos), aHandled);
  });
  SetApplicationMessage(mpPoints, [](QObject *aReceiver, QEvent *aEvent, bool &aHandled) {
    QsPointsFrame->ApplicationMessage(aReceiver, aEvent, aHandled);
  });
  const std::pair<const char *, void (TQsPointsFrame::*)()> commands[] = {
      {"acnAddView", &TQsPointsFrame::ActionAddView},
      {"acnViewSettings", &TQsPointsFrame::ActionViewSettings},
      {"acnCloseView", &TQsPointsFrame::ActionCloseView},
      {"acnSelectScans", &TQsPointsFrame::ActionSelectScans},
      {"acnGrid", &TQsPointsFrame::ActionGrid},
      {"acnQsSettings", &TQsPointsFrame::ActionSettings},
      {"acnCopyPoints", &TQsPointsFrame::ActionCopyPoints},
      {"acnDeletePoints", &TQsPointsFrame::ActionDeletePoints},
      {"acnFilter", &TQsPointsFrame::ActionFilterScan},
      {"acnIntensiveCorrect", &TQsPointsFrame::ActionIntensiveCorrect},
      {"acnMovePoints", &TQsPointsFrame::ActionMoveMarks},
      {"acnInvertPoints", &TQsPointsFrame::ActionInvertPoints},
      {"acnRefresh", &TQsPointsFrame::UpdateViewForce},
      {"acnExport", &TQsPointsFrame::ActionExport},
      {"acnCreateOrtho", &TQsPointsFrame::ActionCreateOrtho},
      {"acnUnRoll", &TQsPointsFrame::ActionUnRoll},
      {"acnCopyToAutoCAD", &TQsPointsFrame::ActionCopyToAutoCAD},
      {"acnSectionTracer", &TQsPointsFrame::ActionSectionTracer},
      {"acnCreateSections", &TQsPointsFrame::ActionCreateSections},
      {"acnCorrectSections", &TQsPointsFrame::ActionCorrectSections},
      {"acnCalculateVolume", &TQsPointsFrame::ActionCalculateVolume},
      {"acnDeleteSections", &TQsPointsFrame::ActionDeleteSections},
  };
  for (const auto &[name, command] : commands) {
    // "Move Marks" waits for its dialog: without a handler it stays disabled.
    if (command == &TQsPointsFrame::ActionMoveMarks && !frame->MoveMarksReady())
      continue;
    SetActionHandler(QString::fromLatin1(name), [this, command = command] {
      PushAction([command] {
        if (QsPointsFrame)
          (QsPointsFrame->*command)();
      });
    });
  }
  ApplyPointsActions(scansOpen(), perspective());
  ApplyViewActions(QsInterface->ViewerKeeper()->ActiveNumber(), scansOpen(), perspective());
}

void TQsMainForm::InitInterface() {
  const TApplicationInfo &info = FKernel->AppInfo();
  const QString title = QString::fromStdString(info.ApplicationName() + " " + info.VersionText());
  setWindowTitle(title);
  FRibbon->SetCaption(title);
  FpgctrlFiles->setTabText(0, QStringLiteral("Scans"));
  FpgctrlFiles->setTabText(1, QStringLiteral("Images"));
  FRibbon->SetTabCaption(mpDataControl, QStringLiteral("Data control"));
  FRibbon->SetTabCaption(mpPoints, QStringLiteral("Scans"));
  FRibbon->SetTabCaption(mpOrtho, QStringLiteral("Orthophotoplans "));
  FRibbon->SetTabCaption(mpLoft, QStringLiteral("Planar View"));
  const std::pair<const char *, const char *> groups[] = {
      {"rbngrpScans", "Scans"},           {"rbngrpProject", "Project"},
      {"rbngrpConvert", "Converting"},    {"rbngrpCloudImages", "Cloud images"},
      {"rbngrpView", "View"},             {"rbngrpActions", "Actions"},
      {"rbngrpAdditional", "Additional"}, {"rbngrpPhotoCloud", "Corvanexis Photo"},
      {"rbngrpSettings", "Settings"},     {"rbngrpFileOrtho", "File"},
      {"rbngrpImages", "Images"},         {"rbngrpActionsOrtho", "Actions"},
      {"rbngrpFilters", "Filters"},       {"rbngrpSettingsOrtho", "Settings"},
      {"rbngrpLoftControl", "Control"},   {"rbngrpMarks", "Measurements"},
      {"rbngrpLoftActions", "Actions"}};
  for (const auto &[name, caption] : groups)
    if (auto *g = FRibbon->findChild<TQsRibbonGroup *>(QString::fromLatin1(name)))
      g->SetCaption(QString::fromLatin1(caption));
  Action(QStringLiteral("acnMerge"))->setVisible(false);
  // The photo-cloud group stays on the ribbon: its three stages are the only
  // way a user reaches the photo cloud, and each is enabled by its own rule.
  FrbncmbxMarkSize->clear();
  std::vector<std::string> sizes;
  FillMarkSizeList(sizes);
  for (const std::string &size : sizes)
    FrbncmbxMarkSize->addItem(QString::fromStdString(size));
  FlblMarkSize->setText(Action(QStringLiteral("Action1"))->text());
  SetConvertBlockExpanded(FKernel->Settings()->BlockConvertExpanded());
  SetRegBlockExpanded(FKernel->Settings()->BlockRegExpanded());
}

void TQsMainForm::OpenCommandLineFile(const QStringList &aArguments) {
  const QString file = CommandLineOrthoFile(aArguments);
  if (file.isEmpty() || !FOpenOrtho)
    return;
  SelectModule(mpOrtho);
  // Opened once the window stands at its size, so that the ortho is fitted
  // to it and a box about a file that cannot be opened shows over it.
  QTimer::singleShot(0, this, [this, file] {
    if (FOpenOrtho)
      FOpenOrtho({file});
  });
}

void TQsMainForm::PushAction(TMainFormActionMethod aMethod) {
  if (!FPushAction)
    return;
  // A command that waits for the end of a drawing keeps its name.
  FPushAction([name = RunningCommandName(), method = std::move(aMethod)] {
    if (!name.isEmpty())
      NameRunningCommand(name);
    if (method)
      method();
  });
}

// The Exit action's own command is on the stack below the request.
void TQsMainForm::ExitAction() { RequestClose(1); }

void TQsMainForm::WMClose() { RequestClose(0); }

void TQsMainForm::RequestClose(int aOwnCommands) {
  const bool bySession = std::exchange(FSessionEnding, false);
  // A request already taken is answered once: a second press adds nothing.
  if (FClosing || FCloseAsked || FCloseRefusing || FCloseRequested)
    return;
  if (RefuseClose(aOwnCommands))
    return;
  // The question runs on its own from the event loop's top, never inside
  // the drawing, command or window that was running when it was asked for
  // (their callers would run on into what the answer Yes frees). It is
  // tried at once and then now and then until nothing holds it.
  FCloseRequested = true;
  FCloseBySession = bySession;
  FtmrClose->start();
  QMetaObject::invokeMethod(this, [this] { TryClose(); }, Qt::QueuedConnection);
}

bool TQsMainForm::Holding(int aOwnCommands) const {
  return RunningCommands() > aOwnCommands || ProcForm || QApplication::activeModalWidget() ||
         QApplication::activePopupWidget() || FtmrAction->isActive();
}

bool TQsMainForm::CloseWaits() {
  // The page's preparation is stopped like any drawing of its own.
  if (Holding(FPreparingPage ? 1 : 0))
    return true;
  if (QsPointsFrame && QsPointsFrame->Drawing()) {
    // A drawing is no command: it is stopped, and the question follows its
    // end. Tried from inside the drawing's own pump, it stops it there.
    QsPointsFrame->StopDrawing();
    return true;
  }
  return platform::PumpDepth() > 0;
}

void TQsMainForm::TryClose() {
  if (!FCloseRequested || FClosing || FCloseAsked || CloseWaits())
    return;
  FCloseRequested = false;
  FtmrClose->stop();
  FStopConfirmed = false;
  // Asked to quit by the session manager after its save was answered,
  // the program asks nothing more: the session does not wait for answers.
  const bool sessionSaved = std::exchange(FCloseBySession, false) && SessionSaved();
  {
    const QScopedValueRollback<bool> asked(FCloseAsked, true);
    RunCommand([this, sessionSaved] {
      if (sessionSaved && FPointsEndWork)
        FPointsEndWork();
      else if (sessionSaved)
        FStopConfirmed = true;
      else if (FPointsWMClose)
        FPointsWMClose();
      else
        AskExit();
    });
  }
  // The modules are freed here, with nothing of theirs left on the stack.
  if (FStopConfirmed)
    StopWork();
}

bool TQsMainForm::ClosePending() const { return FCloseRequested; }

QString TQsMainForm::CloseRefusal(int aOwnCommands, bool aSessionEnd) const {
  // The points page preparing its views is no command of the user's: a
  // close pressed then waits for it (and stops its drawing).
  if (FPreparingPage)
    ++aOwnCommands;
  const QString name = RunningCommandName(aOwnCommands);
  const QString command = name.isEmpty() ? QStringLiteral("A command") : "\"" + name + "\"";
  // What holds the program, what the user does about it, and the close
  // box's own wording of both. The session is ended again from the desktop.
  QString held, todo, closeText;
  if (ProcForm) {
    const QPushButton *ok = ProcForm->GetButton(TProcButton::pbtnOk);
    if (ok && ok->isEnabled()) {
      held = command + QStringLiteral(" has ended and its progress window waits for OK");
      todo = QStringLiteral("Press OK there,");
      closeText = command + QStringLiteral(" has ended: press OK in its progress window, then close the program.");
    } else {
      held = command + QStringLiteral(" is running");
      todo = QStringLiteral("Press Cancel in its progress window to stop it, or wait until it ends;");
      closeText = held + ".\n" + todo + QStringLiteral(" then close the program.");
    }
  } else if (const QWidget *modal = QApplication::activeModalWidget()) {
    const QString title = modal->windowTitle();
    held = (title.isEmpty() || title == windowTitle() ? QStringLiteral("A window") : "The window \"" + title + "\"") +
           QStringLiteral(" is open");
    todo = QStringLiteral("Close it,");
    closeText = held + QStringLiteral(": close it, then close the program.");
  } else if (RunningCommands() > aOwnCommands) {
    held = command + QStringLiteral(" is running");
    todo = QStringLiteral("Wait until it ends,");
    closeText = held + QStringLiteral(": wait until it ends, then close the program.");
  } else {
    return QString();
  }
  if (!aSessionEnd)
    return closeText;
  return held + QStringLiteral(", so the session cannot end.\n") + todo + QStringLiteral(" then log out or shut down again.");
}

bool TQsMainForm::RefuseClose(int aOwnCommands) {
  const QString why = CloseRefusal(aOwnCommands);
  if (why.isEmpty())
    return false;
  if (!FCloseRefusing) {
    const QScopedValueRollback<bool> refusing(FCloseRefusing, true);
    ShowDlg(why, dkWarning, kOk);
  }
  return true;
}

QStringList TQsMainForm::UnsavedWork() const {
  QStringList work;
  if (QsScansFrame)
    work << QsScansFrame->UnsavedWork();
  if (QsOrthoFrame)
    work << QsOrthoFrame->UnsavedWork();
  return work;
}

bool TQsMainForm::SessionSaved() const {
  if (!FSessionSaved)
    return false;
  for (const QString &work : UnsavedWork())
    if (!FSessionGivenUp.contains(work))
      return false;
  return true;
}

bool TQsMainForm::SessionMayEnd(TSessionSaveRequest &aRequest) {
  FSessionSaved = false;
  FSessionGivenUp.clear();
  // Nothing is asked inside a command, a window, a menu, a drawing or a
  // nested loop: the session's end is refused there, and said why where a
  // command, a window or a menu holds the program (a drawing ends by
  // itself).
  const auto held = [this] {
    return FClosing || FCloseAsked || FCloseRefusing || Holding(0) || (QsPointsFrame && QsPointsFrame->Drawing()) ||
           platform::PumpDepth() > 0;
  };
  if (held()) {
    QString why = CloseRefusal(0, true);
    const bool menu = QApplication::activePopupWidget() != nullptr;
    if ((!why.isEmpty() || menu) && aRequest.AllowsInteraction()) {
      // An open menu is given up, as a click elsewhere gives it up; its own
      // loop may be running below, so the session's end is still refused.
      while (QWidget *popup = QApplication::activePopupWidget())
        if (!popup->close() || QApplication::activePopupWidget() == popup)
          break;
      if (why.isEmpty())
        why = QApplication::activePopupWidget()
                  ? QStringLiteral("A menu is open, so the session cannot end.\nClose it, then log out or shut down again.")
                  : QStringLiteral("A menu was open, so the session could not end.\nThe menu is closed now: log out or "
                                   "shut down again.");
      ShowDlg(why, dkWarning, kOk);
    }
    aRequest.Cancel();
    return false;
  }
  if (!aRequest.AllowsInteraction()) {
    // Nobody can be asked: unsaved work keeps the session from ending.
    if (!UnsavedWork().isEmpty()) {
      aRequest.Cancel();
      return false;
    }
    FSessionSaved = true;
    return true;
  }
  // Waiting for the user let events in: look again.
  if (held()) {
    aRequest.Cancel();
    return false;
  }
  bool saved = false;
  {
    const QScopedValueRollback<bool> asked(FCloseAsked, true);
    RunCommand([&saved] { saved = SaveBeforeEnd(); });
  }
  if (!saved) {
    // Cancelled before the user is handed back, so that the session
    // manager hears the refusal with the end of the interaction.
    aRequest.Cancel();
    return false;
  }
  FSessionSaved = true;
  FSessionGivenUp = UnsavedWork();
  aRequest.Release();
  return true;
}

bool TQsMainForm::SaveBeforeEnd() {
  if (QsScansFrame && !QsScansFrame->SaveModifiedScans())
    return false;
  if (QsOrthoFrame && !QsOrthoFrame->SaveModifiedOrthos())
    return false;
  // Image measurements that cannot be written keep the program open.
  return !QsOrthoFrame || QsOrthoFrame->WriteImageMeasurements();
}

void TQsMainForm::AskExit() {
  if (ShowDlg(QStringLiteral("Exit program?"), dkConfirmation, kYesNo) != mrYes)
    return;
  if (SaveBeforeEnd())
    FStopConfirmed = true;
}

void TQsMainForm::StopWork() {
  if (!FKernel)
    return;
  // The program ends: the photo-cloud library's progress has nowhere to go.
  // Answered No, the question keeps the relay for the stages still to come.
  ReleaseDllWnd();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FKernel->Settings()->WriteSettings();
  // The ortho, conversion, registration and photo list frames write their settings.
  if (QsOrthoFrame)
    QsOrthoFrame->WMClose();
  if (QsConvertFrame)
    QsConvertFrame->WMClose();
  if (QsRegFrame)
    QsRegFrame->WMClose();
  CloseCloudFrames();
  qApp->removeEventFilter(this);
  FKeyRoutes.clear();
  FWheelRoutes.clear();
  FMessageRoutes.clear();
  // The ortho page lets go of its facade before the facade goes.
  delete QsOrthoFrame;
  QsOrthoFrame = nullptr;
  QsKernel = nullptr;
  FKernel.reset();
  // Frames go after the facades: registration, points, ortho, scans,
  // conversion, loft, photo list, photo cloud.
  delete QsRegFrame;
  delete QsPointsFrame;
  QsPointsFrame = nullptr;
  delete QsScansFrame;
  QsScansFrame = nullptr;
  delete QsConvertFrame;
  QsConvertFrame = nullptr;
  delete QsLoftFrame;
  FreeCloudFrames();
  QApplication::restoreOverrideCursor();
  FClosing = true;
  close();
}

void TQsMainForm::closeEvent(QCloseEvent *aEvent) {
  if (FClosing) {
    aEvent->accept();
    return;
  }
  aEvent->ignore();
  // Asked from inside the close handling, the question would run in it; run it next.
  QTimer::singleShot(0, this, [this] { WMClose(); });
}

// ---------------------------------------------------------------------------
// Photo-cloud progress relay

TDllMessagePost TQsMainForm::DllWnd() const {
  if (!FDllWnd)
    return {};
  std::weak_ptr<RDllRelay> relay = FDllWnd;
  const TQsMainForm *self = this;
  return [relay, self](int32_t aWParam, int32_t aLParam) {
    const std::shared_ptr<RDllRelay> r = relay.lock();
    if (!r)
      return;
    std::lock_guard<std::mutex> lock(r->Lock);
    if (!r->Target)
      return;
    QMetaObject::invokeMethod(
        r->Target,
        [self, aWParam, aLParam] {
          if (self->FDllProcessMessage)
            self->FDllProcessMessage(aWParam, aLParam);
        },
        Qt::QueuedConnection);
  };
}

void TQsMainForm::ReleaseDllWnd() {
  if (!FDllWnd)
    return;
  std::lock_guard<std::mutex> lock(FDllWnd->Lock);
  delete FDllWnd->Target; // drops the posts still queued for it
  FDllWnd->Target = nullptr;
}

// ---------------------------------------------------------------------------
// Pages, panels, routing

void TQsMainForm::SelectModule(int aPage) {
  const int old = FRibbon->TabIndex();
  FRibbon->SetTabIndex(aPage);
  rbnCorvanexisTabChange(aPage, old);
}

void TQsMainForm::rbnCorvanexisTabChange(int aNewIndex, int aOldIndex) {
  if (aOldIndex == mpPoints && FPointsStopDraw)
    FPointsStopDraw();
  FpgctrlBlocks->setCurrentIndex(aNewIndex);
  switch (aNewIndex) {
  case mpDataControl:
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (FDataPageShow)
      FDataPageShow();
    QApplication::restoreOverrideCursor();
    break;
  case mpPoints:
    // The page shows before the points module prepares its views.
    FActionMethod = FPointsOpenScanManager;
    setEnabled(false);
    FtmrAction->start();
    break;
  case mpLoft: {
    if (FLoftPageShow)
      FLoftPageShow();
    static const char *const marks[] = {"acnMarkZF", "acnMarkPhoto", "acnPoint"};
    const int type = static_cast<int>(FKernel ? FKernel->Settings()->QsSettings()->MarkType() : TQsMarkType::smtZF);
    if (type >= 0 && type < 3 && ActionAvailable(QString::fromLatin1(marks[type])))
      Action(QString::fromLatin1(marks[type]))->trigger();
    UpdateActiveLoftActions(*this);
    break;
  }
  default:
    break;
  }
}

void TQsMainForm::tmrActionTimer() {
  FtmrAction->stop();
  TMainFormActionMethod method = std::move(FActionMethod);
  FActionMethod = nullptr;
  if (method) {
    const QScopedValueRollback<bool> preparing(FPreparingPage, true);
    RunCommand(method);
  }
  setEnabled(true);
}

bool TQsMainForm::ActionPending() const { return FtmrAction->isActive(); }

void TQsMainForm::SetConvertBlockExpanded(bool aExpanded) {
  FpnlConvertClient->setVisible(aExpanded);
  FpnlConvert->setFixedWidth(aExpanded ? kConvertExpandedWidth : kCollapsedWidth);
  FbtnStatusConvert->setText(aExpanded ? QStringLiteral("\u203A") : QStringLiteral("\u2039"));
  if (FKernel)
    FKernel->Settings()->SetBlockConvertExpanded(aExpanded);
}

void TQsMainForm::SetRegBlockExpanded(bool aExpanded) {
  FpnlRegClient->setVisible(aExpanded);
  FpnlReg->setFixedWidth(aExpanded ? kRegExpandedWidth : kCollapsedWidth);
  FbtnStatusReg->setText(aExpanded ? QStringLiteral("\u203A") : QStringLiteral("\u2039"));
  if (FKernel)
    FKernel->Settings()->SetBlockRegExpanded(aExpanded);
}

bool TQsMainForm::ConvertBlockExpanded() const { return !FpnlConvertClient->isHidden(); }
bool TQsMainForm::RegBlockExpanded() const { return !FpnlRegClient->isHidden(); }

void TQsMainForm::ApplyMarkSizeText() {
  if (!FKernel)
    return;
  const double size = CmTextToMeters(FrbncmbxMarkSize->currentText().toStdString());
  if (size > 0)
    FKernel->Settings()->QsSettings()->SetMarkSizeCurrent(size);
}

void TQsMainForm::UpdateMarkSizeText() {
  if (!FKernel)
    return;
  const QString text = QString::fromStdString(MetersToCmText(FKernel->Settings()->QsSettings()->MarkSizeCurrent()));
  if (FrbncmbxMarkSize->currentText() != text)
    FrbncmbxMarkSize->setEditText(text);
}

void TQsMainForm::ShowAbout() {
  if (!FKernel)
    return;
  TAboutForm about(this);
  about.SetPicture(SplashPicture(FKernel->AppInfo().InterfaceLanguage()));
  about.SetVendroluxSite(MakerSite());
  about.SetProgramSite(ProductSite());
  about.SetAppInfo(&FKernel->AppInfo());
  about.exec();
}

void TQsMainForm::ShowSettings() {
  if (!FKernel)
    return;
  TQsSettingsForm form(FKernel->Settings(), this);
  if (form.exec() == QDialog::Accepted)
    FKernel->SetAcadVersion();
}

void TQsMainForm::AddFrameKeyDown(int aPage, TFrameKeyDown aHandler) { FKeyRoutes[aPage].push_back(std::move(aHandler)); }
void TQsMainForm::AddPageKeys(int aPage, const QList<QKeyCombination> &aKeys) { FPageKeys[aPage] += aKeys; }

bool TQsMainForm::PageKey(const QKeyEvent *aEvent) const {
  const auto it = FPageKeys.find(FpgctrlBlocks->currentIndex());
  if (it == FPageKeys.end())
    return false;
  const QKeyCombination key(aEvent->modifiers() & ~Qt::KeypadModifier, Qt::Key(aEvent->key()));
  return it->second.contains(key);
}
void TQsMainForm::SetFrameMouseWheel(int aPage, TFrameMouseWheel aHandler) { FWheelRoutes[aPage] = std::move(aHandler); }
void TQsMainForm::SetApplicationMessage(int aPage, TApplicationMessage aHandler) {
  FMessageRoutes[aPage] = std::move(aHandler);
}

bool TQsMainForm::OwnsWidget(QObject *aObject) const {
  auto *w = qobject_cast<QWidget *>(aObject);
  return w && w->window() == this;
}

void TQsMainForm::FormKeyDown(QKeyEvent *aEvent) {
  const auto it = FKeyRoutes.find(FpgctrlBlocks->currentIndex());
  if (it == FKeyRoutes.end())
    return;
  for (const TFrameKeyDown &route : it->second)
    if (route)
      RunCommand([&route, aEvent] { route(aEvent); });
}

bool TQsMainForm::FormMouseWheel(QWheelEvent *aEvent) {
  if (!FMouseWheel)
    return false;
  FMouseWheel = false;
  const int page = FpgctrlBlocks->currentIndex();
  if (page == mpDataControl)
    return false;
  const auto it = FWheelRoutes.find(page);
  if (it == FWheelRoutes.end() || !it->second)
    return false;
  bool handled = false;
  it->second(aEvent->modifiers(), handled, mapFromGlobal(QCursor::pos()), aEvent->angleDelta().y());
  return handled;
}

void TQsMainForm::RouteApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled) {
  if (aEvent->type() == QEvent::Wheel)
    FMouseWheel = true;
  const auto it = FMessageRoutes.find(FpgctrlBlocks->currentIndex());
  if (it != FMessageRoutes.end() && it->second)
    it->second(aReceiver, aEvent, aHandled);
}

bool TQsMainForm::FirstDelivery(QObject *aObject, QEvent *aEvent) {
  auto *w = static_cast<QWidget *>(aObject);
  switch (aEvent->type()) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease: {
    // A key climbs from the focus widget to its parents as one event object.
    const bool repeat = aEvent == FLastKeyEvent && FLastKeyReceiver && w != FLastKeyReceiver &&
                        w->isAncestorOf(FLastKeyReceiver);
    FLastKeyEvent = aEvent;
    if (!repeat)
      FLastKeyReceiver = w;
    return !repeat;
  }
  case QEvent::Wheel:
    // Parents get copies at their own positions; the first receiver is the innermost widget there.
    return !w->childAt(static_cast<QWheelEvent *>(aEvent)->position().toPoint());
  default:
    return !w->childAt(static_cast<QMouseEvent *>(aEvent)->position().toPoint());
  }
}

bool TQsMainForm::eventFilter(QObject *aObject, QEvent *aEvent) {
  switch (aEvent->type()) {
  case QEvent::Quit:
    // The session manager ends the session (or anything else quits): the
    // close that follows may skip its questions if the session's save
    // asked them.
    if (aObject == qApp)
      FSessionEnding = FSessionSaved;
    break;
  case QEvent::Shortcut:
    // Swallowed rather than passed on: the key must not become another
    // page's key either (Ctrl+Del would delete scan points).
    if (FpgctrlBlocks->currentIndex() != mpOrtho && qobject_cast<QAction *>(aObject) &&
        kOrthoPageKeyActions.contains(aObject->objectName()) && FActionByName.count(aObject->objectName()) &&
        FActionByName.at(aObject->objectName()) == aObject)
      return true;
    break;
  case QEvent::ShortcutOverride:
    // Accepting the override makes the key a key press for the focused
    // control, which the routing below hands to the page.
    if (OwnsWidget(aObject) && PageKey(static_cast<QKeyEvent *>(aEvent))) {
      aEvent->accept();
      return true;
    }
    break;
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Wheel: {
    // The toolkit blocks the user between the session's save and its end:
    // input means the end was called off and the user works on.
    if (aEvent->spontaneous() && (aEvent->type() == QEvent::KeyPress || aEvent->type() == QEvent::MouseButtonPress))
      FSessionSaved = false;
    if (!aObject->isWidgetType() || !FirstDelivery(aObject, aEvent))
      break;
    bool handled = false;
    RouteApplicationMessage(aObject, aEvent, handled);
    if (handled)
      return true;
    if (!OwnsWidget(aObject))
      break;
    if (aEvent->type() == QEvent::KeyPress)
      FormKeyDown(static_cast<QKeyEvent *>(aEvent));
    if (aEvent->type() == QEvent::Wheel && FormMouseWheel(static_cast<QWheelEvent *>(aEvent)))
      return true;
    break;
  }
  default:
    break;
  }
  return QWidget::eventFilter(aObject, aEvent);
}

// ---------------------------------------------------------------------------
// Enabling rules

void TQsMainForm::UpdateLimitBoxActions(bool aLimitBoxVisible) {
  SetActionEnabled(QStringLiteral("acnSelectScans"), aLimitBoxVisible);
}

void TQsMainForm::ApplyPointsActions(bool aScansOpen, bool aActiveViewPerspective) {
  static const char *const names[] = {"acnSaveScan",   "acnCloseScan",     "acnOpenLoft",     "acnScansAdditional",
                                      "acnExport",     "acnMerge",         "acnUnRoll",       "acnCopyPoints",
                                      "acnCopyToAutoCAD", "acnDeletePoints", "acnSectionTracer", "acnMovePoints",
                                      "acnFilters",    "acnSections",      "acnGrid"};
  for (const char *n : names)
    SetActionEnabled(QString::fromLatin1(n), aScansOpen);
  if (!aScansOpen)
    SetActionEnabled(QStringLiteral("acnSelectScans"), false);
  SetActionEnabled(QStringLiteral("acnCreateOrtho"), aScansOpen && !aActiveViewPerspective);
}

void TQsMainForm::ApplyViewActions(int aActiveView, bool aScansOpen, bool aActiveViewPerspective) {
  SetActionEnabled(QStringLiteral("acnViewSettings"), aActiveView <= 0 || aActiveView > 6);
  SetActionEnabled(QStringLiteral("acnCloseView"), aActiveView > 6);
  if (aScansOpen)
    SetActionEnabled(QStringLiteral("acnCreateOrtho"), !aActiveViewPerspective);
}

void TQsMainForm::UpdateOrthoActions(bool aCatalogEmpty) {
  SetActionEnabled(QStringLiteral("acnOpenOrtho"), true);
  static const char *const names[] = {"acnSaveOrtho",   "acnCloseOrtho",    "acnExportImage",  "acnCropOrtho",
                                      "acnResolution",  "acnDeletePointsOrtho", "acnCalculateSquare",
                                      "acnSelectPoints", "acnMergeOrtho",   "acnInterpolation", "acnContour",
                                      "acnPseudo",      "acnFiltersOrtho",  "acnGridOrtho"};
  for (const char *n : names)
    SetActionEnabled(QString::fromLatin1(n), !aCatalogEmpty);
}

void TQsMainForm::UpdateRegionActions(bool aHasActiveView, int aRegionVertexes) {
  if (!aHasActiveView)
    return;
  SetActionEnabled(QStringLiteral("acnCropOrtho"), aRegionVertexes >= 1);
  SetActionEnabled(QStringLiteral("acnDeletePointsOrtho"), aRegionVertexes >= 1);
}

void TQsMainForm::UpdateLoftActions(bool aCatalogEmpty) {
  for (const char *n : {"acnCloseLoft", "acnSaveMarkCatalog", "acnExportMarkCatalog", "acnLoftFilter"})
    SetActionEnabled(QString::fromLatin1(n), !aCatalogEmpty);
  if (aCatalogEmpty) {
    SetActionEnabled(QStringLiteral("acnPreviousLoft"), false);
    SetActionEnabled(QStringLiteral("acnNextLoft"), false);
  }
}

void TQsMainForm::ApplyActiveLoftActions(int aActiveScan, int aScanCount) {
  if (aActiveScan < 0) {
    SetActionEnabled(QStringLiteral("acnPreviousLoft"), false);
    SetActionEnabled(QStringLiteral("acnNextLoft"), false);
    return;
  }
  SetActionEnabled(QStringLiteral("acnPreviousLoft"), aActiveScan != 0);
  SetActionEnabled(QStringLiteral("acnNextLoft"), aActiveScan + 1 != aScanCount);
}
