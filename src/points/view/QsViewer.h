#pragma once
// The OpenGL point views of the points page: one panel (a QOpenGLWidget with
// a compatibility-profile context) shows one view at a time; each view owns
// its camera and cube selector and draws the scans' overviews or the points
// of its visible cubes; the keeper owns the views and the two point buffers
// they share and lets only one view draw at a time.
//
// What to draw is planned in the model (QsViewDraw, QsViewOverlays); this
// layer loads the camera's matrices, uploads the planned batches as vertex
// arrays and draws them, and reads depths for picking. A full drawing draws
// chunk by chunk into the panel's framebuffer with the panel's context made
// current, shows the picture as it grows and pumps messages between chunks,
// so it can be stopped at any moment.
#include <QOpenGLWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "points/QsGLState.h"
#include "points/QsHistoViewer.h"
#include "points/QsTypes.h"
#include "points/QsViewDraw.h"
#include "points/QsViewPicking.h"
#include "points/QsViewerTypes.h"

class TScanPointsCatalogKeeper;
class TQsPSettings;
class TQsObjectKeeper;
class TQsViewer;

enum class TQsViewerMode : int { qsvmView, qsvmSelectPoints };

// The view identifies itself by its Number; the keeper also gets the view.
using TViewerStartDrawEvent = std::function<void(TQsViewer &aViewer, bool &aAllowDraw)>;
using TViewerEndDrawEvent = std::function<void(TQsViewer &aViewer)>;
// A text for one panel of the page's status bar (0 projection, 1 subsample,
// 2 points drawn).
using TQsStatusTextEvent = std::function<void(int32_t aPanel, const std::string &aText)>;

// The panel all views of the page draw into. It keeps its framebuffer
// between paints (the views draw into it outside paintGL) and asks for a
// redraw when its size changes.
class TQsViewerPanel : public QOpenGLWidget {
  Q_OBJECT
public:
  explicit TQsViewerPanel(QWidget *aParent = nullptr);
  // Width and height of the framebuffer in pixels.
  int32_t PixelWidth() const;
  int32_t PixelHeight() const;
  // Makes the panel's context current with its framebuffer bound; false
  // while the panel has no context yet (not shown).
  bool MakeCurrent();
  // Shows what was drawn into the framebuffer.
  void Present() { update(); }
  void SetOnResized(TEvent aValue) { FOnResized = std::move(aValue); }

protected:
  void initializeGL() override;
  void resizeGL(int aWidth, int aHeight) override;
  void paintGL() override;

private:
  TEvent FOnResized;
};

class TQsViewer {
public:
  TQsViewer();
  ~TQsViewer();
  TQsViewer(const TQsViewer &) = delete;
  TQsViewer &operator=(const TQsViewer &) = delete;

  // One drawing with the current DrawFlags.
  void ProcessDraw();
  // Asks a running full drawing to stop; fires OnProcChange(0).
  void StopDraw();
  // Clears the picture, forces a re-read and empties both buffers.
  void Clear();
  void ClearBufferView();
  // A full redraw that recomputes the detail level (or only Clear when the
  // settings say so).
  void UpdateView();
  // An interactive redraw: the overview when too much is in view.
  void UpdateViewProcessCheck();
  void UpdateScreen();

  // Camera moves (each redraws).
  void SetStartMovePoint(int32_t aX, int32_t aY) { FNavigation.SetStartMovePoint(aX, aY); }
  void Rotate(int32_t aX, int32_t aY) { FNavigation.Rotate(aX, aY); }
  void MoveScreenToXY(int32_t aX, int32_t aY) { FNavigation.MoveScreenToXY(aX, aY); }
  void Zoom(int32_t aX, int32_t aY, double aZoomFactor) { FNavigation.Zoom(aX, aY, aZoomFactor); }
  // Fits the scene; the caller redraws.
  void FitScale();
  RPoint3DDbl GeoTransform(double aX, double aY, double aZ) const { return FNavigation.GeoTransform(aX, aY, aZ); }
  void GetTransformMatrix(TQsViewerTransformMatrix &aMatrix) const { FNavigation.GetTransformMatrix(aMatrix); }
  double ScaleFactor() const { return FNavigation.ScaleFactor(); }

  // Picking and the limit-box handles (mouse coordinates, origin top left).
  RPoint3DDbl GeoToScreen(const RPoint3DDbl &aPoint) const;
  RPoint3DDbl ScreenToGeo(const RPoint3DDbl &aPoint) const;
  bool GetCursorPosition(int32_t aX, int32_t aY, RPoint3DDbl &aPoint, bool aFindPoint);
  void Set3DCenter(int32_t aX, int32_t aY);
  bool CheckSelectRangeVertex(double aX, double aY, int32_t &aDirection);
  void SetSelectRangeVertex(int32_t aX, int32_t aY);
  const TQsLimitBoxDrag &LimitBoxDrag() const { return FLimitBoxDrag; }

  // Properties.
  TQsPointCatalogSelector *Selector() const { return FSelector.get(); }
  TQsViewerParams *ViewerParams() const { return FViewerParams.get(); }
  TQsViewerNavigation &Navigation() { return FNavigation; }
  TScanPointsCatalogKeeper *Catalogs() const { return FCatalogs; }
  void SetCatalogs(TScanPointsCatalogKeeper *aValue);
  TQsPSettings *Settings() const { return FSettings; }
  void SetSettings(TQsPSettings *aValue);
  TQsObjectKeeper *Objects() const { return FObjects; }
  void SetObjects(TQsObjectKeeper *aValue);
  bool Drawing() const { return FDrawing; }
  bool MustCalcVisibleFactor() const { return FMustCalcVisibleFactor; }
  void SetMustCalcVisibleFactor(bool aValue) { FMustCalcVisibleFactor = aValue; }
  TQsViewerStyle Style() const { return FStyle; }
  void SetStyle(TQsViewerStyle aValue);
  TQsViewerPanel *Panel() const { return FPanel; }
  void SetPanel(TQsViewerPanel *aValue) { FPanel = aValue; }
  TQsViewBuffers *Buffers() const { return FBuffers; }
  void SetBuffers(TQsViewBuffers *aValue) { FBuffers = aValue; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t aValue) { FNumber = aValue; }
  TQsViewerDrawFlags DrawFlags() const { return FDrawFlags; }
  void SetDrawFlags(TQsViewerDrawFlags aValue) { FDrawFlags = aValue; }
  const std::string &Name() const { return FViewerName; }
  void SetName(const std::string &aValue) { FViewerName = aValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  TQsViewerMode Mode() const { return FMode; }
  void SetMode(TQsViewerMode aValue) { FMode = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  // Cubes of the last full drawing whose data could not be read.
  int32_t SkippedCubes() const { return FSkippedCubes; }
  const std::vector<std::string> &RefusedScans() const { return FRefusedScans; }
  // Parts of the last picture (overlays, overview, buffer) left out because
  // the memory could not hold them.
  int32_t SkippedBatches() const { return FSkippedBatches; }
  // The last drawing ended on an error before its picture was whole.
  bool DrawBroken() const { return FDrawBroken; }
  // The status bar's projection text of this view.
  std::string ProjectionText() const;
  // Points drawn by the last drawing (overlays not counted).
  int64_t PointsDrawn() const { return FPointsDrawn; }

  void SetOnStartDraw(TViewerStartDrawEvent aValue) { FOnStartDraw = std::move(aValue); }
  void SetOnEndDraw(TViewerEndDrawEvent aValue) { FOnEndDraw = std::move(aValue); }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }
  void SetOnChangeStyle(TEvent aValue) { FOnChangeStyle = std::move(aValue); }
  void SetOnChangeType(TEvent aValue) { FOnChangeType = std::move(aValue); }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }
  void SetOnFullDraw(TEvent aValue) { FOnFullDraw = std::move(aValue); }
  void SetOnStatusText(TQsStatusTextEvent aValue) { FOnStatusText = std::move(aValue); }

private:
  bool BeginGL();
  void LoadMatrices();
  void ClearPicture();
  void DrawTexturedQuads(const TQsDrawBatch &aBatch);
  void DrawBatch(const TQsDrawBatch &aBatch);
  TQsLimitFilter LimitFilter() const;
  void DrawPicture(bool aShowProcess);
  template <typename TPlan> void DrawPlanned(TPlan &&aPlan);
  void DrawOverlays();
  void DrawOverview();
  void DrawFull(bool aShowProcess);
  void ShowStatusPoints();

  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  std::unique_ptr<TQsViewerParams> FViewerParams;
  std::unique_ptr<TQsPointCatalogSelector> FSelector;
  TQsViewerNavigation FNavigation;
  TScanPointsCatalogKeeper *FCatalogs = nullptr;
  TProcChangeEvent FOnProcChange;
  bool FDrawing = false;
  TQsPSettings *FSettings = nullptr;
  bool FMustCalcVisibleFactor = false;
  TQsObjectKeeper *FObjects = nullptr;
  TQsViewerStyle FStyle = TQsViewerStyle::vs3D;
  TQsViewerPanel *FPanel = nullptr;
  TQsViewBuffers *FBuffers = nullptr;
  TEvent FOnChangeStyle, FOnChangeType;
  TViewerStartDrawEvent FOnStartDraw;
  TViewerEndDrawEvent FOnEndDraw;
  int32_t FNumber = 0;
  TQsViewerDrawFlags FDrawFlags;
  bool FAllowDraw = false;
  bool FStopDraw = false;
  TQsLimitBoxDrag FLimitBoxDrag;
  std::string FViewerName;
  bool FEnabled = false;
  TQsViewerMode FMode = TQsViewerMode::qsvmView;
  TEvent FOnFullDraw;
  TQsStatusTextEvent FOnStatusText;
  bool FGLReady = false;
  int32_t FSkippedCubes = 0;
  int32_t FSkippedBatches = 0;
  // Scans the last drawing did not read: another program wrote their files.
  std::vector<std::string> FRefusedScans;
  // Of those, the ones whose edits a file under another name can take.
  int64_t FRefusedWhole = 0;
  void CountRefusedWhole();
  bool FDrawBroken = false;
  int64_t FPointsDrawn = 0;
};

// The views of the points page, their panel and shared buffers.
class TQsViewerKeeper {
public:
  TQsViewerKeeper();
  ~TQsViewerKeeper();
  TQsViewerKeeper(const TQsViewerKeeper &) = delete;
  TQsViewerKeeper &operator=(const TQsViewerKeeper &) = delete;

  // Clear colour black and depth test in the panel's context.
  void InitGL();
  // The full buffer of BufferCount + 10 records; BufferCount := 0 when the
  // memory is not there.
  void CreateBuffer();
  // The 3-D view and the six plan and elevation views; view 0 active.
  void InitStartdardViews();
  TQsViewer *AddViewer(const std::string &aCaption);
  void DeleteViewer(int32_t aNumber);
  void Clear();
  TQsViewer *GetViewer(int32_t aNumber) const;
  TQsViewer *ActiveViewer() const;
  int32_t Count() const { return static_cast<int32_t>(FViewers.size()); }
  void MustCalcVisibleFactor();
  // The view drawing now, or null.
  TQsViewer *DrawingViewer() const { return FDrawingViewer; }
  // The active view's camera state and panel size, for the point visitor's
  // cube selector; false when there is no active view.
  bool ActiveViewState(TQsGLState &aState, int32_t &aPanelWidth, int32_t &aPanelHeight) const;

  TQsViewerPanel *PanelGL() const { return FPanelGL; }
  void SetPanelGL(TQsViewerPanel *aValue);
  TQsPSettings *Settings() const { return FSettings; }
  void SetSettings(TQsPSettings *aValue) { FSettings = aValue; }
  TQsObjectKeeper *Objects() const { return FObjects; }
  void SetObjects(TQsObjectKeeper *aValue) { FObjects = aValue; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue);
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue);
  TQsViewerMode Mode() const { return FMode; }
  void SetMode(TQsViewerMode aValue);
  int32_t ErrorCode() const { return FErrorCode; }
  TQsHistoViewer &HistoViewer() { return *FHistoViewer; }
  TQsViewBuffers &Buffers() { return FBuffers; }

  const TEvent &OnDrawEnd() const { return FOnDrawEnd; }
  void SetOnDrawEnd(TEvent aValue) { FOnDrawEnd = std::move(aValue); }
  void SetOnDrawFull(TEvent aValue) { FOnDrawFull = std::move(aValue); }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }
  void SetOnChange(TEvent aValue) { FOnChange = std::move(aValue); }
  void SetOnChangeActive(TEvent aValue) { FOnChangeActive = std::move(aValue); }
  void SetOnChangeType(TEvent aValue) { FOnChangeType = std::move(aValue); }
  void SetOnStatusText(TQsStatusTextEvent aValue) { FOnStatusText = std::move(aValue); }

private:
  void ViewerStartDraw(TQsViewer &aViewer, bool &aAllowDraw);
  void ViewerEndDraw(TQsViewer &aViewer);
  // Frees views deleted while they were drawing, once they have ended.
  void FreeRetired();

  std::vector<std::unique_ptr<TQsViewer>> FViewers;
  // Deleted while drawing: freed after their drawing has returned.
  std::vector<std::unique_ptr<TQsViewer>> FRetired;
  TQsViewBuffers FBuffers;
  TQsViewerPanel *FPanelGL = nullptr;
  TQsPSettings *FSettings = nullptr;
  TQsObjectKeeper *FObjects = nullptr;
  int32_t FActiveNumber = -1;
  TEvent FOnChangeType, FOnDrawEnd;
  TProcChangeEvent FOnProcChange;
  TEvent FOnChange;
  TErrorEvent FOnError;
  // The drawing view itself, not its index: deleting a view shifts the
  // indexes of those behind it while a drawing may be running.
  TQsViewer *FDrawingViewer = nullptr;
  bool FViewerMustDraw = false;
  int32_t FErrorCode = 0;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TEvent FOnChangeActive;
  std::unique_ptr<TQsHistoViewer> FHistoViewer;
  TQsViewerMode FMode = TQsViewerMode::qsvmView;
  TEvent FOnDrawFull;
  TQsStatusTextEvent FOnStatusText;
  int32_t FNextNumber = 0;
};

// Captions of the standard views.
std::string QsStandardViewCaption(int32_t aIndex);
