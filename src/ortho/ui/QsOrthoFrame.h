#pragma once
// The orthophoto page: the open orthos as tabs above one 2-D view, the view
// commands (select, pan, rectangle and polygon region, fit, actual size,
// wheel, keys, pop-up menu), the status bar, and the module's commands. Long
// commands run under the main window's progress window; the module's error
// and process codes become message boxes and step texts. The page keeps no
// model state: everything lives in the ortho facade and its catalog.
//
// The Run* methods do a command's work with the values its dialog would
// give; the acn* methods ask the user first (question, dialog, file) and
// then call them.
#include <QStringList>
#include <QWidget>

#include <vector>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"

class QEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QAction;
class QTabBar;
class TKvProject;
class TQsOrthoInterface;
class TQsOViewers;
class TQsOViewer;
class TQsOrthoImage;
class TQsOrtho;
struct TOrthoPointsPanel;

enum class TOrthoCommand : int { ocSelect, ocPan, ocRectangle, ocPolygon, ocAddPoint };
enum class TOrthoFormMode : int { ofmSelect, ofmSelectPoints, ofmHighlight };

// The values of the tool dialogs, in the order the page hands them on.
struct RBlurParams {
  bool AverageMatrix = false; // the algorithm choice is not the first
  bool BlurIntensive = true;
  bool BlurEquidistance = false;
  int32_t CellSize = 1;
  double QFactor = 1;
  bool UseRegion = false; // the range choice is not the first
};
struct RInterpolationParams {
  int32_t CellSize = 1;      // the dialog's value; the interpolator gets it + 1
  bool MultiProcess = false;
  bool FullProcess = false;
  int32_t LimitCellSize = 1; // the dialog's value; the interpolator gets it + 1
  bool UseRegion = false;    // the range choice is the second
};
struct RNoiseParams {
  bool CorrectSelfPoints = false;
  int32_t SelfPointsRadius = 1;
  int32_t CountPointsInZone = 1;
  bool CorrectShotPoints = false;
  int32_t CountShotPoints = 1;
};

class TQsOrthoFrame : public QWidget {
  Q_OBJECT
public:
  explicit TQsOrthoFrame(QWidget *aParent = nullptr);
  ~TQsOrthoFrame() override;

  // Start-up wiring to the facade (not owned; it must outlive the page or
  // be let go with ReleaseInterface).
  void InitFrame(TQsOrthoInterface *aInterface);
  // The facade is going: no more calls into it.
  void ReleaseInterface();
  // Opens ortho files, each as an ortho of its own, or merged into one in
  // the order the user leaves in the order dialog (which may reorder aFileNames).
  void OpenOrtho(QStringList &aFileNames, bool aMerge);
  // Shows the active ortho after it was created, opened or merged.
  void ShowOrtho();
  // The main window's routing: events of the whole application while the
  // page is shown, keys, wheel turns (aPos in global coordinates).
  void ApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled);
  void FrameKeyDown(QKeyEvent *aEvent);
  void FrmMouseWheel(Qt::KeyboardModifiers aShift, bool &aHandled, const QPoint &aPos, int aWheelDelta);
  // The main window is closing: the ortho settings are written.
  void WMClose();
  // Offers each modified ortho (all, or those numbered) for saving: Yes
  // saves it, No gives its changes up, Cancel (or a save that was cancelled
  // or failed) answers false and the caller keeps everything open.
  bool SaveModifiedOrthos();
  bool SaveModifiedOrthos(const std::vector<int32_t> &aNumbers);
  // What the program's end would offer or write, one line each: modified
  // orthos, then image measurements held in memory. Empty when nothing would
  // be lost.
  QStringList UnsavedWork() const;

  // --- commands -------------------------------------------------------------
  void acnOpenOrtho();
  void acnOpenMerge();
  void acnCloseOrtho();
  void acnCloseAll();
  void acnConvert();
  void acnGrid();
  void acnCrop();
  void acnDeletePoints();
  void acnDifference();
  void acnNegative();
  void acnShiftChannels();
  void acnSaveOrtho();
  void acnSaveImage();
  void acnBlur();
  void acnInterpolation();
  void acnNoiseCorrection();
  void acnPseudoColouring();
  void acnResize();
  void acnCalculateSquare();
  void acnSettings();
  void acnSegmentation();
  // The image projects' dialog; point or highlight mode is left first.
  void acnImageManager();
  // Colours the active ortho from the ticked image projects, or, for a
  // preview, a copy reduced by aPreviewFactor shown in the preview window.
  void acnMerge();
  void RunMerge(bool aPreview, int32_t aPreviewFactor);

  void RunBlur(const RBlurParams &aParams);
  void RunInterpolation(const RInterpolationParams &aParams);
  void RunNoiseCorrection(const RNoiseParams &aParams);
  void RunPseudoColouring(bool aCommonLightness, int32_t aLightness, double aFactor);
  void RunResize(double aFactor);
  void RunDifference(const std::filesystem::path &aFileName);
  // The four areas; false when the tools reported an error.
  bool RunCalculateSquare(double &aPlane, double &aLong, double &aLat, double &aAverage);
  // Writes the active ortho; the tab takes the file's name once written.
  void SaveOrthoTo(const std::filesystem::path &aFileName);
  // Exports the active ortho by the file's extension: .qpf a point catalog,
  // .txt a height grid, anything else an image.
  void ExportTo(const std::filesystem::path &aFileName);
  void acnSaveAutoCAD();
  // Writes the active ortho as the image aFileName and places it into the
  // CAD drawing.
  void ExportToAutoCAD(const std::filesystem::path &aFileName);

  // --- view -----------------------------------------------------------------
  void SetCommand(TOrthoCommand aCommand);
  TOrthoCommand Command() const { return FCommand; }
  // False when the measuring could not be left: its measurements failed to
  // be written (the error shown) and stay in memory, the mode unchanged.
  bool SetFormMode(TOrthoFormMode aMode);
  TOrthoFormMode FormMode() const { return FFormMode; }
  void FitToWindow();
  void ActualSize();
  void DeleteRegion();
  TQsOViewers &Viewers() const { return *FViewers; }

  // --- point measuring (QsOrthoFramePoints.cpp) -------------------------------
  void acnSelectPoints() { SetFormMode(TOrthoFormMode::ofmSelectPoints); }
  void acnHighlightImage() { SetFormMode(TOrthoFormMode::ofmHighlight); }
  void FillBasePoints();
  void FillDefinePoints();
  void UpdateDefineButtons();
  void btnFindPointClick();
  // The base-point files: by ortho column and row (aByOrtho) or as a
  // catalog of names and coordinates.
  void ImportBasePoints(const std::filesystem::path &aFileName, bool aByOrtho);
  void ExportBasePoints(const std::filesystem::path &aFileName, bool aByOrtho);
  void btnCloseImagesClick();
  // Image projects (QsOrthoFramePhoto.cpp): their buttons, stepping, the
  // measurements at the photo mark, orientation and synchronising.
  void FillProjectImages();
  void StepImageProject(int aStep);
  // Makes another image project the active one; while measuring, the
  // current one's measurements are written first, and a failed write keeps
  // that project active with its measurements in memory (false).
  bool SetActiveImageProject(int32_t aNumber);
  // Before the program ends: writes the active project's measurements and
  // the base points as leaving the measuring would. False when a write
  // failed (its error shown): the data stay in memory and the caller stays
  // open.
  bool WriteImageMeasurements();
  void btnDefinePointClick();
  void btnRedefinePointClick();
  void btnUnDefinePointClick();
  void btnDeletePointClick();
  void btnEOClick();
  void btnSyncClick();
  // The base-point grids, the right-hand panel and its controls.
  TOrthoPointsPanel &PointsPanel() const { return *FPointsPanel; }
  // The active view, or none.
  TQsOViewer *ActiveViewer() const;

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *aValue) { FMainForm = aValue; }
  void SetOnOrthoCatalogChange(TEvent e) { FOnOrthoCatalogChange = std::move(e); }
  void SetOnOrthoViewerRegionChange(TEvent e) { FOnOrthoViewerRegionChange = std::move(e); }

  // What tests look at.
  QTabBar *tbctrlOrthos() const { return FtbctrlOrthos; }
  QWidget *imgImage() const;
  QLabel *StatusPanel(int aIndex) const { return FStatus[aIndex]; }
  QMenu *ppmnTools() const { return FppmnTools; }

protected:
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  friend class TQsOrthoImage;
  void SetCaptions();
  void RedrawView();
  void DrawView();
  void ClearView();
  void EnableView();
  void OrthoCatalogChange();
  void OrthoCatalogChangeActive();
  void OrthoCatalogChangeRange();
  void tbctrlOrthosChange(int aIndex);
  void ViewerChangeScale();
  void ViewerMarkPosChange(double aXp, double aYp);
  void ViewerRegionChange();
  void OrthoError(int32_t aErrorCode);
  void ProcStart(int32_t aProcCode);
  void SaveReport();
  void InterpolatorProcStart();
  void InterpolatorIterationEnd();

  // The progress window of a command: aStop and aPause reach the worker;
  // aFixed disables all three buttons (work that cannot be stopped).
  void ShowProgress(std::function<void()> aStop, std::function<void(bool)> aPause, bool aFixed,
                    const QString &aStep);
  void WaitDone();
  void CloseProgress();
  bool Ask(const QString &aQuestion);
  // A command of the ortho tools on the active ortho under the progress
  // window; aWait waits for OK at the end.
  void RunToolWork(const QString &aStep, bool aFixed, bool aWait, const std::function<void()> &aWork);
  // Runs the blurer, interpolator or noise corrector as set up, on the
  // active ortho, under the progress window.
  void StartBlur();
  void StartInterpolation();
  void StartNoiseCorrection();
  // The exporter set up from the settings for an image of the active ortho,
  // under the progress window.
  void PrepareImageExport(const QString &aStep);
  // The active ortho, or none.
  TQsOrtho *ActiveOrtho() const;
  // A file name from the save dialog; empty when cancelled.
  QString SaveFileName(const QString &aFilter, const QString &aDefaultExt, const QString &aFolder);

  // Mouse on the view (positions on the image widget).
  void ImageMouseDown(Qt::MouseButton aButton, const QPoint &aPos);
  void ImageMouseMove(const QPoint &aPos);
  void ImageMouseUp(Qt::MouseButton aButton, const QPoint &aPos);
  bool ToRaster(const QPoint &aPos, double &aX, double &aY) const;
  void MoveMarkToMouse(const QPoint &aPos);
  void StartPan(const QPoint &aPos);
  void StopPan();
  void ZoomViews(int aSign, const QPoint &aImagePos);
  void EscapeRegion();
  void BuildPointsPanels(QWidget *aOrthoArea);
  void InitPoints();
  void ReleasePoints();
  void SetPointsCaptions();
  void BasePointsChange();
  void BasePointsChangingActive();
  void BasePointsChangeActive();
  void AddPointFromOrtho();
  void DeleteBasePoint();
  bool PointsKeyDown(QKeyEvent *aEvent);
  void OpenBasePointsFile(bool aByOrtho);
  void SaveBasePointsFile(bool aByOrtho);
  bool SetFormModePoints(TOrthoFormMode aMode);
  void InitPhoto();
  void ReleasePhoto();
  void ImageProjectChangeActive();
  // Writes the active project's measurements (unless just written) and lets
  // go of them and its photograph; false, keeping both, when a write failed.
  bool ReleaseImageProject();
  // Writes the active project's measurements and the common base points
  // into it; false when a write failed.
  bool WriteImageProject(TKvProject &aProject);
  // Writes the common base points into the project's own point file; a list
  // read only up to a damaged line only when the user agrees (false then).
  bool WriteBasePointsInto(TKvProject &aProject);
  void ShowPhotoProject();
  void RedrawPhotoView();
  bool ActiveDefine(int32_t &aID, int32_t &aNumber) const;

  TQsOrthoInterface *FInterface = nullptr;
  std::unique_ptr<TQsOViewers> FViewers;
  TOrthoCommand FCommand = TOrthoCommand::ocSelect;
  TOrthoCommand FSaveCommand = TOrthoCommand::ocSelect;
  bool FMouseMove = false;
  QPoint FMousePoint;
  bool FMouseWheel = false;
  RPointDbl FVertex;
  bool FStopClick = false;
  TOrthoFormMode FFormMode = TOrthoFormMode::ofmSelect;
  // The active project's measurements were written just before it is left.
  bool FMeasurementsWritten = false;
  QWidget *FMainForm = nullptr;
  TEvent FOnOrthoCatalogChange;
  TEvent FOnOrthoViewerRegionChange;
  QWidget *FProgressOwner = nullptr;
  // The colouring run under way, whose errors name the project they came
  // from; null outside a run.
  const class TQsPhotoMerge *FColourRun = nullptr;

  QTabBar *FtbctrlOrthos = nullptr;
  QWidget *FpnlParent = nullptr;
  TQsOrthoImage *FimgImage = nullptr;
  QWidget *FchklstbxSelect = nullptr;
  QLabel *FStatus[5] = {};
  QMenu *FppmnTools = nullptr;
  QAction *FpmiSelect = nullptr, *FpmiFit = nullptr, *FpmiActualSize = nullptr, *FpmiRegion = nullptr,
          *FpmiPlaseRectangle = nullptr, *FpmiPlaseRegion = nullptr, *FpmiDeleteRegion = nullptr;
  bool FTabsUpdating = false;
  bool FOpenMerge = false;
  bool FOneEnterPressed = false;
  std::unique_ptr<TOrthoPointsPanel> FPointsPanel;
  QWidget *FPointsRoot = nullptr;
};

// The page's texts for the module's codes (the error texts are the
// module's OrthoErrorText).
// A process code's step text (empty for a code without one); aPoints is the
// points converter's current count.
QString OrthoProcText(int32_t aProcCode, int64_t aPoints);
// The scale of a view as the status bar shows it ("50%", "123.4%", "300%").
QString OrthoScaleText(double aScale);
// Whether the image export offers JPEG for a raster of aWidth x aHeight cells.
bool CanSaveJPEG(int64_t aWidth, int64_t aHeight, uint8_t aPlatform);

// The program-wide ortho page, once the main window made it.
extern TQsOrthoFrame *QsOrthoFrame;
