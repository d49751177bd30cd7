#pragma once
// The points page: a control column with two tabbed groups of collapsible
// panels (marks, intensity levels, view settings; history, measuring, limit
// box) beside the view area (scan tabs, the OpenGL panel all views draw into,
// the marks grid, view tabs and a status bar). It holds no model state: it
// reaches the point-cloud module through the program-wide root QsInterface,
// turns the module's events into control updates and redraws, runs the
// page's commands and handles the pointer and keys on the views.
//
// Commands never run inside a drawing: PushAction runs a command at once
// while nothing draws, otherwise keeps it as the single waiting command (a
// later one replaces it), stops the drawing and runs it when drawing ended.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/WheelNotches.h"
#include "points/ui/ViewSettingsFrm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTabBar;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TQsHistoImage;
class TQsMarksPanel;
class TSelectScansForm;
class TQsViewer;
struct RPointExportTools;
class TQsViewerPanel;
class TQsMarkCatalog;

// A collapsible panel of the control column: a caption button over its client.
class TQsCategoryPanel : public QWidget {
public:
  explicit TQsCategoryPanel(QWidget *aParent = nullptr);
  QWidget *Client() const { return FClient; }
  void SetCaption(const QString &aCaption);
  QString Caption() const;
  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool aValue);

private:
  QToolButton *FHeader = nullptr;
  QWidget *FClient = nullptr;
  bool FCollapsed = false;
};

// A deferred command of the page: no arguments, no result.
using TQsPageActionMethod = std::function<void()>;

// The pointer command of the view panel.
enum class TQsCommand : uint8_t {
  qscmdNone,
  qscmdSelect,
  qscmdRotate,
  qscmdPan,
  qscmdMeasuring,
  qscmdRegisterScan,
  qscmdPlaceRegion,
  qscmdMoveSelectRegionVertex
};

// The page's hooks into modules it does not link: the registration module
// answers "By Marks" and moves marks; the dialogs of other issues are opened
// through these too.
struct RQsPointsFrameHooks {
  TQsMarksPlaneEvent MarksPlane;
  // Moves the marks of aBase onto aDest within aTolerance metres; returns the
  // list of marks that could not be moved, false when it could not run.
  std::function<bool(int32_t aBase, int32_t aDest, double aTolerance, std::vector<std::string> &aBadMarks)>
      MoveMarks;
  // The move-marks dialog: base and destination scan, tolerance in millimetres.
  std::function<bool(int32_t &aBase, int32_t &aDest, double &aTolerance)> MoveMarksDialog;
  // The scan registration dialog: on "Register", the transform to apply and
  // the work scan (-1: every scan); false on Cancel.
  std::function<bool(TTransformMatrix &aMatrix, int32_t &aRegisterScan)> RegistrationDialog;
  // Starts a second program showing the ortho file aFile; false when it
  // could not be started. Unset: this program's own file is started.
  std::function<bool(const std::filesystem::path &aFile)> OpenOrthoInNewWindow;
  // Whether a program started with an ortho file opens it; the projection
  // dialog offers "Open in new window" only then.
  std::function<bool()> CanOpenOrthoInNewWindow;
  // Asked when the program is to close: offers to save the modified scans;
  // false keeps the program open (the user cancelled or a save failed).
  std::function<bool()> SaveModifiedScans;
};

// A command whose module is not there to run it.
inline constexpr int32_t kErrMoveMarksUnavailable = 30204;

class TQsPointsFrame : public QWidget {
  Q_OBJECT
public:
  explicit TQsPointsFrame(QWidget *aParent = nullptr);
  ~TQsPointsFrame() override;

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *aValue) { FMainForm = aValue; }
  RQsPointsFrameHooks &Hooks() { return FHooks; }

  // --- frame (its wiring, queue, timers, tabs, history, closing) -----------
  void InitFrame();
  void PushAction(TQsPageActionMethod aActionMethod);
  bool ActionPending() const { return static_cast<bool>(FActionMethod); }
  // A view of the page is drawing (not only the active one).
  bool Drawing() const;
  // Stops the drawing for something that waits for its end, as PushAction
  // does; the active view then shows its overview.
  void StopDrawing();
  void RePaintPoints();
  void UpdateViewForce();
  void TextureChange();
  void GeoCatalogMarkChange();
  void MarkCatalogChange(int32_t aCatalogNumber);
  void MarkCatalogChangeActive(int32_t aCatalogNumber);
  // Asks "Exit program?", then offers to save modified scans (SaveModifiedScans
  // hook); on Yes stores the panels and settings and fires OnStopWork.
  void WMClose();
  // The program ends with its saves already offered: stores the panels and
  // settings and fires OnStopWork.
  void EndWork();

  void UpdateActiveView();
  void RedrawActiveView();
  void DrawOverview();
  void UpdateActiveScreen();
  void StopActiveDraw();
  void SetCommand(TQsCommand aCommand);
  TQsCommand Command() const { return FCommand; }
  void SetViewQuality(int32_t aValue);
  void FillMarksGrid();
  void ShiftLevels(int32_t aMinDelta, int32_t aMaxDelta);
  void RefitViews();
  void UpdateScanLists();
  void ClearScanState();

  // --- input ----------------------------------------------------------------
  // Every event of the application while the page is active.
  void ApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled);
  void FrameKeyDown(QObject *aSender, int &aKey, Qt::KeyboardModifiers aShift);
  void FrmMouseWheel(QObject *aSender, Qt::KeyboardModifiers aShift, int aWheelDelta, const QPoint &aMousePos,
                     bool &aHandled);
  // aPoint in the view panel's framebuffer pixels.
  void ZoomAt(const QPoint &aPoint, double aFactor);
  void ApplyLevels(bool aMaxEdited);
  void LevelsChanged();

  // --- commands ---------------------------------------------------------------
  void ActionAddView();
  void ActionViewSettings();
  void ActionCloseView();
  void ActionStopDraw();
  void ActionOpenScanManager();
  void ActionSelectScans();
  void ActionGrid();
  void ActionSettings();
  void ActionAutoContrast();
  void ActionContrastUp();
  void ActionContrastDown();
  void ActionLightnessUp();
  void ActionLightnessDown();
  void ActionApplyHistoryAction();
  void ActionUnDo();
  void ActionCopyPoints();
  void ActionDeletePoints();
  void ActionFilterScan();
  void ActionIntensiveCorrect();
  void ActionMoveMarks();
  // Colours the viewed scan (or all) from oriented photographs (one undo step).
  void ActionMergeScan();
  void ActionInvertPoints() {}
  void ActionExport();
  // An orthophoto of the active view, an unrolled cylinder, and applying or
  // resetting a registration.
  void ActionCreateOrtho();
  void ActionUnRoll();
  void ActionRegister();
  void ActionUnRegister();
  void ActionCopyToAutoCAD();
  void ActionSectionTracer();
  void ActionCreateSections();
  void ActionCorrectSections();
  // The memory "Create Sections" and "Correct Sections" weigh their plans
  // against (-1: what the system has free at that moment).
  void SetSectionsMemoryFree(int64_t aBytes) { FSectionsMemoryFree = aBytes; }
  void ActionCalculateVolume();
  void ActionDeleteSections();
  void ActionExportMarkCatalog(TQsMarkCatalog *aMarkCatalog);
  void ActionExportMarkCatalogToACAD(TQsMarkCatalog *aMarkCatalog);

  // --- messages and progress ---------------------------------------------------
  void ShowModuleError(int32_t aErrorCode);
  void ShowProcessName(int32_t aProcessCode);
  void ProcessorProcButton(TProcButton aButton);
  void ColorScanProcButton(TProcButton aButton);
  // Cancel stops, the second button pauses and continues, Minimize hides the
  // window: the progress window's buttons for any worker with StopProc and Pause.
  template <class TWorker> void StandardProcButton(TProcButton aButton, TWorker &aWorker) {
    switch (aButton) {
    case TProcButton::pbtnCancel:
      aWorker.StopProc();
      break;
    case TProcButton::pbtnAdvanced:
      if (ProcForm)
        ProcForm->SetAdvBtnCaption(aWorker.Pause() ? QStringLiteral("Pause") : QStringLiteral("Continue"));
      aWorker.SetPause(!aWorker.Pause());
      break;
    case TProcButton::pbtnMinimize:
      if (QWidget *w = FMainForm ? FMainForm : window())
        w->showMinimized();
      break;
    default:
      break;
    }
  }

  // --- events -----------------------------------------------------------------
  void SetOnPointsCatalogsChange(TEvent aValue) { FOnPointsCatalogsChange = std::move(aValue); }
  void SetOnViewerChangeActive(TEvent aValue) { FOnViewerChangeActive = std::move(aValue); }
  void SetOnLimitBoxChange(TEvent aValue) { FOnLimitBoxChange = std::move(aValue); }
  void SetOnStopWork(TEvent aValue) { FOnStopWork = std::move(aValue); }

  // The marks panel and grid (made by InitFrame): hosted in "Scan
  // Registration" and below the view.
  // "Move Marks" has its mover and its dialog.
  bool MoveMarksReady() const { return FHooks.MoveMarks && FHooks.MoveMarksDialog; }
  TQsMarksPanel *MarksPanel() const { return FMarks; }

  // Widgets (names of the page's form).
  QWidget *pnlControl = nullptr;
  QProgressBar *prcbrProcess = nullptr;
  QTabWidget *pgctrlControl = nullptr;
  QWidget *tbshtManage = nullptr, *tbshtTools = nullptr;
  QListWidget *lstbxControl = nullptr;
  TQsCategoryPanel *ctgpnlRegister = nullptr, *ctgpnlIntCorr = nullptr, *ctgpnlCommon = nullptr;
  TQsCategoryPanel *ctgpnlHistrory = nullptr, *ctgpnlMeasure = nullptr, *ctgpnlLimitBox = nullptr;
  QSlider *trkbrViewQuality = nullptr;
  QCheckBox *chkbxFullDraw = nullptr;
  QSpinBox *udbtnPointSize = nullptr;
  QComboBox *cmbxUnits = nullptr;
  QListWidget *lstbxHistory = nullptr;
  QLabel *lblHistoryLimitSize = nullptr;
  QProgressBar *prsbrHistorySize = nullptr;
  QPushButton *btnApplyAction = nullptr;
  QPushButton *btnColorScan = nullptr;
  QLineEdit *edtXMin = nullptr, *edtXMax = nullptr, *edtYMin = nullptr, *edtYMax = nullptr, *edtZMin = nullptr,
            *edtZMax = nullptr;
  QToolButton *spdbtnCreateCube = nullptr, *spdbtnCreateRegion = nullptr, *spdbtnImportRegion = nullptr,
              *spdbtnExportRegion = nullptr, *spdbtnRemoveRegion = nullptr;
  QCheckBox *chkbxShowPointsInRangeOnly = nullptr;
  QComboBox *cmbxMeasuringType = nullptr;
  QLineEdit *edtLength = nullptr;
  // The unit of the limit-box fields and of the length ("m" or "mm").
  QLabel *lblLimitBoxUnits = nullptr, *lblLengthUnits = nullptr;
  QPushButton *btnMeasuring = nullptr;
  QComboBox *cmbxActiveScanInt = nullptr;
  TQsHistoImage *imgHisto = nullptr;
  QLineEdit *edtMinI = nullptr, *edtMaxI = nullptr;
  QPushButton *btnAuto = nullptr;
  QCheckBox *chkbxAutoContrast = nullptr;
  QLabel *lblLightness = nullptr, *lblContrast = nullptr;
  QToolButton *spdbtnLM = nullptr, *spdbtnLP = nullptr, *spdbtnCM = nullptr, *spdbtnCP = nullptr;
  QWidget *pnlView = nullptr;
  QTabBar *tbctrlScans = nullptr;
  TQsViewerPanel *pnlPanelGL = nullptr;
  QMenu *pmMenu = nullptr;
  QAction *pmiSelectMode = nullptr, *pmiFit = nullptr, *pmiViewSettings = nullptr;
  QWidget *pnlPolintList = nullptr;
  QTabBar *tbctrlView = nullptr;
  QStatusBar *stsbrInfo = nullptr;
  QLabel *stsbrPanels[4] = {nullptr, nullptr, nullptr, nullptr};
  QTimer *tmrUpdateView = nullptr, *tmrUpdateScreen = nullptr, *tmrStartDraw = nullptr;

  // The file dialogs of the page; tests answer them here.
  std::function<QString(const QString &aFilter, const QString &aDefaultExt)> FOpenFileDialog;
  std::function<QString(const QString &aFilter, const QString &aDefaultExt, const QString &aFolder)>
      FSaveFileDialog;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  void BuildForm();
  void Unsubscribe();
  void CreateMarksPanel();
  void BuildControlGroup();
  void BuildToolsGroup();
  void BuildViewArea();
  void SetCaptions();
  TQsViewer *ActiveViewer() const;
  bool ActiveDrawing() const;
  bool IsFixed2DView() const;
  void DrawEnded();
  // Runs a command; an exception it raises is shown as an error, not fatal.
  void RunAction(const TQsPageActionMethod &aActionMethod);
  void ViewsChanged();
  void ActiveViewChanged();
  void ViewScanChanged();
  void HistoryChanged();
  void HistorySizeChanged();
  void HistoryLimitSizeChanged();
  void tbctrlViewChange(int aIndex);
  void tbctrlScansChange(int aIndex);
  void tmrStartDrawTimer();
  void tmrUpdateViewTimer();
  void trkbrViewQualityChange();
  void AutoContrastOnDrawFull();

  // Input (panel events).
  // A pointer position on the view panel in the panel's framebuffer pixels.
  QPoint PanelPixel(const QPointF &aPosition) const;
  void PanelMouseDown(QMouseEvent *aEvent);
  void PanelMouseMove(QMouseEvent *aEvent);
  void PanelMouseUp(QMouseEvent *aEvent);
  void PanelMouseLeave();
  void PanelDoubleClick(QMouseEvent *aEvent);
  void StartPan(int aX, int aY);
  void StartRotate(int aX, int aY);
  void EndPan();
  void ZoomAll();
  void ShowCursorCoordinates(int aX, int aY);
  void SelectRegionVisible();
  void LimitBoxChanged();
  void MeasuringChanged();
  void CreateCube();
  void CreateRegion();
  // Ends the placing of the selection polygon (Esc, Enter, a double-click,
  // or a command that uses the polygon) at its last clicked vertex.
  void FinishRegion(bool aRedraw);
  // Copy and Delete: closes a polygon still being placed; true when a
  // region is there to use.
  bool TakeClosedRegion();
  void ImportRegion();
  void ExportRegion();
  // What the export and tracer commands work on, and the window their dialogs belong to.
  RPointExportTools ExportTools() const;
  QWidget *CommandOwner();
  void RemoveRegion();
  void MeasuringTypeChange();
  void StartMeasuring();
  void cmbxActiveScanIntChange();
  bool ReadLevelFields(int32_t &aMin, int32_t &aMax);
  // The box in the page's units, rounded to aDecimals of them.
  void SetLimitFields(const RBox3DDbl &aBox, int aDecimals);
  // The limit box, the length and their unit labels after a change of units.
  void UnitsChanged();
  // Progress window of a command stoppable by the point visitor.
  void ShowProcessorProgress();
  void ShowPlainProgress(const QString &aStep);
  // The end of the work: the window waits for OK; aEndText, when given,
  // replaces its closing step text. aDrawFirst: the active view draws what
  // the work left before the wait, so the end text stands over the result.
  void WaitForUser(const QString &aEndText = QString(), bool aDrawFirst = false);
  void CloseProgress();
  // A modifying command the user stopped: the undo step it opened in aSlot
  // is applied and dropped, so that the points are as before. Returns what
  // the window is to say of it (aWhat names the edit).
  QString RollBackEdit(int32_t aSlot, const QString &aWhat);
  QString SaveFileName(const QString &aFilter, const QString &aDefaultExt, const QString &aFolder);
  QString OpenFileName(const QString &aFilter, const QString &aDefaultExt);

  QWidget *FMainForm = nullptr;
  TQsPageActionMethod FActionMethod;
  bool FStartDraw = false;
  int32_t FMarksGridColCount = 5;
  TQsCommand FCommand = TQsCommand::qscmdNone;
  TQsCommand FSaveCommand = TQsCommand::qscmdNone;
  QPoint FMousePoint;
  bool FMouseMove = false, FMouseMoved = false, FMouseUpSkip = false;
  int32_t FViewerUpdateNumber = -1;
  bool FUpdateView = false;
  bool FPopupAllowed = false;
  bool FUpdatingLists = false;
  bool FInitialized = false;
  int64_t FSectionsMemoryFree = -1;
  // The units factor the limit-box fields are written in.
  double FLimitFieldsUnits = 1;
  TEvent FOnPointsCatalogsChange, FOnViewerChangeActive, FOnLimitBoxChange, FOnStopWork;
  TQsMarksPanel *FMarks = nullptr;
  TWheelNotches FWheelNotches;
  QPointer<TSelectScansForm> FSelectScans;
  QWidget *FRegisterHost = nullptr;
  QWidget *FHistoImageHost = nullptr;
  QLabel *FlblViewQuality = nullptr, *FlblPointSize = nullptr, *FlblUnits = nullptr, *FlblActions = nullptr,
         *FlblMeasuringType = nullptr, *FlblLength = nullptr;
  RQsPointsFrameHooks FHooks;
  QWidget *FProgressOwner = nullptr;
  // The colouring run under way, whose errors name the project they came
  // from; null outside a run.
  const class TQsPhotoMerge *FColourRun = nullptr;
};
