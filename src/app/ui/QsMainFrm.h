#pragma once
// The program's main window: it creates the kernel, shows the splash while
// the kernel starts, hosts the module frames on its pages, holds the ribbon
// whose actions call the frames, routes keys, wheel turns and application
// events to the frame of the visible page, enables and disables actions when
// the model changes, relays the photo-cloud library's progress, and shuts
// everything down. It keeps no model state of its own.
//
// Frames of modules plug in through InstallFrame and the page hooks; an
// action whose module has no handler yet stays disabled.
#include <QKeyCombination>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/QsKernelTypes.h"

class QAction;
class QComboBox;
class QEvent;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QWheelEvent;
class TQsConvertFrame;
class TQsRibbon;
class TSplashForm;

// Pages of the main page control; the ribbon's tab index is the page index.
enum TQsMainPage : int { mpDataControl = 0, mpPoints = 1, mpOrtho = 2, mpLoft = 3 };


// The file a command line asks to open as an orthophoto: its one argument
// when that names an existing file; empty otherwise (aArguments without the program).
QString CommandLineOrthoFile(const QStringList &aArguments);

// The photo-cloud library's progress message: steps done, steps in total.
// Callable from any thread; the call reaches the window on the user-interface
// thread, or nothing once the window released its receiver.
using TDllMessagePost = std::function<void(int32_t aWParam, int32_t aLParam)>;

// The session manager's request to save before the session ends, as the
// window answers it (the toolkit's session manager in the program).
class TSessionSaveRequest {
public:
  virtual ~TSessionSaveRequest() = default;
  // Asks the session manager for the user; true once it is granted.
  virtual bool AllowsInteraction() = 0;
  // The session's end is refused.
  virtual void Cancel() = 0;
  // The user is handed back to the session manager.
  virtual void Release() = 0;
};

class TQsMainForm : public QWidget {
  Q_OBJECT
public:
  // Builds the window's controls; FormCreate starts the program.
  explicit TQsMainForm(QWidget *aParent = nullptr);
  ~TQsMainForm() override;

  // Start-up: the kernel, the splash, the modules, the frames, the captions
  // and the command-line file (aArguments without the program's name).
  void FormCreate(const QStringList &aArguments = {});
  // The interval between the start codes and the modules' start (1500 ms).
  void SetStartDelay(int aMilliseconds) { FStartDelay = aMilliseconds; }
  // Shows the window over the whole of its screen's free area.
  void ShowOnScreen();

  // --- plugging frames in -------------------------------------------------
  // Puts aFrame into aHost, filling it.
  static void InstallFrame(QWidget *aHost, QWidget *aFrame);
  QWidget *tbshtScans() const { return FtbshtScans; }
  QWidget *tbshtImages() const { return FtbshtImages; }
  QWidget *tbshtCloud() const { return FtbshtCloud; }
  QWidget *tbshtPoints() const { return FtbshtPoints; }
  QWidget *tbshtOrtho() const { return FtbshtOrtho; }
  QWidget *tbshtLoft() const { return FtbshtLoft; }
  QWidget *pnlConvertClient() const { return FpnlConvertClient; }
  QWidget *pnlRegClient() const { return FpnlRegClient; }

  // Runs aMethod now, or, once the points page exists, when its active view
  // has stopped drawing (its PushAction replaces this default).
  using TPushAction = std::function<void(TMainFormActionMethod)>;
  void SetPushAction(TPushAction aValue) { FPushAction = std::move(aValue); }
  void PushAction(TMainFormActionMethod aMethod);
  // The points page's close question; without it the window asks itself.
  void SetPointsWMClose(TMainFormActionMethod aValue) { FPointsWMClose = std::move(aValue); }
  // The points page's end once the saves were offered elsewhere.
  void SetPointsEndWork(TMainFormActionMethod aValue) { FPointsEndWork = std::move(aValue); }
  // Called on a page's frame when the page is left or shown.
  void SetPointsStopDraw(TMainFormActionMethod aValue) { FPointsStopDraw = std::move(aValue); }
  void SetPointsOpenScanManager(TMainFormActionMethod aValue) { FPointsOpenScanManager = std::move(aValue); }
  void SetDataPageShow(TMainFormActionMethod aValue) { FDataPageShow = std::move(aValue); }
  void SetLoftPageShow(TMainFormActionMethod aValue) { FLoftPageShow = std::move(aValue); }
  // Routing of keys, wheel turns and application events to a page's frames.
  using TFrameKeyDown = std::function<void(QKeyEvent *aEvent)>;
  using TFrameMouseWheel = std::function<void(Qt::KeyboardModifiers aShift, bool &aHandled, const QPoint &aPos,
                                              int aWheelDelta)>;
  using TApplicationMessage = std::function<void(QObject *aReceiver, QEvent *aEvent, bool &aHandled)>;
  void AddFrameKeyDown(int aPage, TFrameKeyDown aHandler);
  // Keys a page's frames act on that also start a window-wide action: while
  // the page is shown they reach the page instead of the action.
  void AddPageKeys(int aPage, const QList<QKeyCombination> &aKeys);
  void SetFrameMouseWheel(int aPage, TFrameMouseWheel aHandler);
  void SetApplicationMessage(int aPage, TApplicationMessage aHandler);
  // The orthophoto page's opener of files (merging off).
  void SetOpenOrtho(std::function<void(const QStringList &)> aValue) { FOpenOrtho = std::move(aValue); }
  // The photo-cloud page's receiver of the library's progress message.
  void SetDllProcessMessage(TDllMessagePost aValue) { FDllProcessMessage = std::move(aValue); }
  // What the photo cloud posts its progress through (empty once released).
  TDllMessagePost DllWnd() const;

  // --- actions ------------------------------------------------------------
  QAction *Action(const QString &aName) const;
  // Every action in the order of the ribbon table.
  const std::vector<QAction *> &Actions() const { return FActions; }
  // Runs aHandler on the action and makes the action available.
  void SetActionHandler(const QString &aName, std::function<void()> aHandler);
  bool ActionAvailable(const QString &aName) const;
  // Enables an action when aValue is true and its module is present.
  void SetActionEnabled(const QString &aName, bool aValue);

  // The enabling rules, given the state that the model events report.
  void UpdateLimitBoxActions(bool aLimitBoxVisible);
  void ApplyPointsActions(bool aScansOpen, bool aActiveViewPerspective);
  void ApplyViewActions(int aActiveView, bool aScansOpen, bool aActiveViewPerspective);
  void UpdateOrthoActions(bool aCatalogEmpty);
  void UpdateRegionActions(bool aHasActiveView, int aRegionVertexes);
  void UpdateLoftActions(bool aCatalogEmpty);
  // aActiveScan is the active loft's scan, -1 when there is no active loft.
  void ApplyActiveLoftActions(int aActiveScan, int aScanCount);

  // --- commands -------------------------------------------------------------
  void SelectModule(int aPage);
  void rbnCorvanexisTabChange(int aNewIndex, int aOldIndex);
  void SetConvertBlockExpanded(bool aExpanded);
  void SetRegBlockExpanded(bool aExpanded);
  bool ConvertBlockExpanded() const;
  bool RegBlockExpanded() const;
  void ApplyMarkSizeText();
  void UpdateMarkSizeText();
  void ShowAbout();
  void ShowSettings();
  // Exit: the close request from inside the Exit command.
  void ExitAction();
  // The close request (window close box): refused, with a word to the
  // user, while CloseRefusal names something that holds the program;
  // otherwise taken, and its question asked from the event loop's top once
  // no command, progress window, modal window or drawing is running (a
  // drawing is stopped for it).
  void WMClose();
  // A close request is taken and its question not yet asked.
  bool ClosePending() const;
  // Why the program cannot end now, in the user's words: a command running
  // or waiting for its OK, or a window of one open; empty when nothing holds
  // it. aOwnCommands: the commands on the stack that are the request itself.
  // aSessionEnd: worded for the end of the session (log out or shut down
  // again) rather than for the close box.
  QString CloseRefusal(int aOwnCommands = 0, bool aSessionEnd = false) const;
  // The session manager asks to save before the session ends. Refused
  // (aRequest cancelled) while something holds the program, said to the
  // user where a command, a window or an open menu holds it and the user
  // may be asked; the menu is closed.
  // With the user granted, the saves that Exit offers are offered, and
  // Cancel or a failed save refuses; without, unsaved work refuses. True
  // when the session may end: then the program ends without asking again.
  bool SessionMayEnd(TSessionSaveRequest &aRequest);
  // What the program's end would offer for saving, one line each, in the
  // order Exit asks; empty when nothing would be lost.
  QStringList UnsavedWork() const;
  // The answer Yes to the close question: the photo-cloud receiver
  // released, settings written, modules freed, window closed.
  void StopWork();
  void OpenCommandLineFile(const QStringList &aArguments);

  // --- what tests and the points page look at -------------------------------
  TQsRibbon *Ribbon() const { return FRibbon; }
  QStackedWidget *pgctrlBlocks() const { return FpgctrlBlocks; }
  QTabWidget *pgctrlFiles() const { return FpgctrlFiles; }
  QComboBox *rbncmbxMarkSize() const { return FrbncmbxMarkSize; }
  QPushButton *btnStatusConvert() const { return FbtnStatusConvert; }
  QPushButton *btnStatusReg() const { return FbtnStatusReg; }
  TSplashForm *Splash() const { return FSplash; }
  bool ActionPending() const;

protected:
  void closeEvent(QCloseEvent *aEvent) override;
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  // The smallest size: what the pages were laid out for, or the screen.
  void FitMinimumSize();
  void CreateActions();
  void BuildRibbon();
  void BuildPages();
  void ConnectHandlers();
  void InitInterface();
  void InstallPointsFrame();
  void InstallRegFrame();
  void InstallScansFrame();
  void StartActionHandler(int32_t aCode);
  void DelayTimerTimer();
  void tmrActionTimer();
  void FormKeyDown(QKeyEvent *aEvent);
  bool FormMouseWheel(QWheelEvent *aEvent);
  // The visible page takes this key from the window-wide actions.
  bool PageKey(const QKeyEvent *aEvent) const;
  void RouteApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled);
  void AskExit();
  // Exit's offers after its question: modified scans, their marks, clipboard
  // scans, the project, orthos, image measurements. False on Cancel or a
  // failed save.
  static bool SaveBeforeEnd();
  // A command, progress window, modal or popup window, or the page's
  // preparation waiting to run: no question may run now. aOwnCommands: the
  // running commands that are the asker's own.
  bool Holding(int aOwnCommands) const;
  // The session's save was answered and nothing has changed since but what
  // the user gave up then: its end asks nothing more.
  bool SessionSaved() const;
  // Every door that ends the program comes here: refused while something
  // holds it, otherwise taken for TryClose.
  void RequestClose(int aOwnCommands);
  // Something is running that the close question must not run inside.
  bool CloseWaits();
  // Asks the taken close request's question when nothing holds it any more;
  // on Yes frees the modules.
  void TryClose();
  // Shows why the close is refused; false when nothing holds the program.
  bool RefuseClose(int aOwnCommands);
  void ReleaseDllWnd();
  bool OwnsWidget(QObject *aObject) const;
  // True at the first widget an input event reaches, false as it climbs to the parents.
  bool FirstDelivery(QObject *aObject, QEvent *aEvent);
  QAction *NewAction(const QString &aName, const QString &aCaption, const QString &aKey, const QColor &aColor);

  std::unique_ptr<TQsKernel> FKernel;
  TMainFormActionMethod FActionMethod;
  bool FMouseWheel = false;
  QTimer *FtmrDelay = nullptr;
  QTimer *FtmrAction = nullptr;
  int FStartDelay = 1500;
  TSplashForm *FSplash = nullptr;
  bool FClosing = false;
  bool FCloseAsked = false;    // the close question and its save questions are up
  bool FCloseRefusing = false; // the box saying why the program stays is up
  bool FCloseRequested = false; // a close request waits for its question
  bool FStopConfirmed = false;  // the close question was answered Yes and the saves are done
  bool FPreparingPage = false;  // the points page prepares its views (no command of the user's)
  bool FSessionSaved = false;   // the session's save request was answered: it may end
  bool FSessionEnding = false;  // the session manager asked the program to quit
  bool FCloseBySession = false; // the taken close request is the session's
  QStringList FSessionGivenUp;  // what the user chose not to save at the session's end
  QTimer *FtmrClose = nullptr;  // looks again at a waiting close request
  struct RDllRelay;
  std::shared_ptr<RDllRelay> FDllWnd;
  TDllMessagePost FDllProcessMessage;

  TPushAction FPushAction;
  TMainFormActionMethod FPointsWMClose;
  TMainFormActionMethod FPointsEndWork;
  TMainFormActionMethod FPointsStopDraw;
  TMainFormActionMethod FPointsOpenScanManager;
  TMainFormActionMethod FDataPageShow;
  TMainFormActionMethod FLoftPageShow;
  std::function<void(const QStringList &)> FOpenOrtho;
  std::map<int, std::vector<TFrameKeyDown>> FKeyRoutes;
  std::map<int, QList<QKeyCombination>> FPageKeys;
  std::map<int, TFrameMouseWheel> FWheelRoutes;
  std::map<int, TApplicationMessage> FMessageRoutes;
  const QEvent *FLastKeyEvent = nullptr;
  QPointer<QWidget> FLastKeyReceiver;

  std::vector<QAction *> FActions;
  std::map<QString, QAction *> FActionByName;
  std::map<QString, bool> FAvailable;

  TQsRibbon *FRibbon = nullptr;
  QComboBox *FrbncmbxMarkSize = nullptr;
  QLabel *FlblMarkSize = nullptr;
  QStackedWidget *FpgctrlBlocks = nullptr;
  QWidget *FtbshtDataControl = nullptr;
  QWidget *FtbshtPoints = nullptr;
  QWidget *FtbshtOrtho = nullptr;
  QWidget *FtbshtLoft = nullptr;
  QTabWidget *FpgctrlFiles = nullptr;
  QWidget *FtbshtScans = nullptr;
  QWidget *FtbshtImages = nullptr;
  QWidget *FtbshtCloud = nullptr;
  QWidget *FpnlConvert = nullptr;
  QWidget *FpnlStatusConvert = nullptr;
  QPushButton *FbtnStatusConvert = nullptr;
  QWidget *FpnlConvertClient = nullptr;
  QWidget *FpnlReg = nullptr;
  QWidget *FpnlStatusReg = nullptr;
  QPushButton *FbtnStatusReg = nullptr;
  QWidget *FpnlRegClient = nullptr;
};

// The program-wide main window and the frames that exist so far.
extern TQsMainForm *QsMainForm;
extern TQsConvertFrame *QsConvertFrame;
class TQsPointsFrame;
extern TQsPointsFrame *QsPointsFrame;
class TQsScansFrame;
extern TQsScansFrame *QsScansFrame;
