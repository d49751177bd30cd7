#pragma once
// The 2-D views of orthos and lofts. A view renders the visible part of its
// raster into an off-screen bitmap at the current scale (nearest cell) and
// draws on top of it the metric grid, named points, the region polygon and
// overlay polylines. All views of a list share one image and one panel of
// their page; only the active view draws into them. Zooming shows a
// stretched copy at once and renders anew 200 ms after the last step;
// panning moves the existing rendering and the page renders when it ends.
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QsOSettings.h"
#include "foundation/ui/WheelNotches.h"
#include "foundation/ui/vrxViewerMarks.h"
#include "foundation/ui/vrxViewerParams.h"
#include "foundation/vrxClasses.h"
#include "ortho/QsOObjectsTypes.h"
#include "scans/QsOrtho.h"

class TBasePoints;
class TQsMarkCatalog;

enum class TStandardScaleCode : int { sscFit, sscActual };
enum class TQsViewerType : int { QsOViewer, QsRViewer };
using TGetBoolParam = std::function<bool()>;
using TChangeScaleEvent = std::function<void(int32_t, int32_t)>;
using TMarkPosChangeEvent = std::function<void(double, double, double, double, double, double)>;
using TRegionChangeEvent = std::function<void(int32_t, int32_t)>;

// The largest scale of a view, in screen pixels per cell.
inline constexpr double kOViewerMaxScale = 20;

// An overlay polyline in raster coordinates, drawn not-XOR by default so a
// second drawing erases it.
class TQsOViewerLine {
public:
  void AddVertex(const RPointDbl &aVertex) { FVertexes.push_back(aVertex); }
  // Removes the vertex before the last one; the last takes its place.
  void DeleteLastVertex();
  void Clear() { FVertexes.clear(); }
  RPointDbl GetVertex(int32_t i) const { return FVertexes.at(size_t(i)); }
  void SetVertex(int32_t i, const RPointDbl &v) { FVertexes.at(size_t(i)) = v; }
  RPointDbl LastVertex() const { return FVertexes.at(FVertexes.size() - 1); }
  void SetLastVertex(const RPointDbl &v) { FVertexes.at(FVertexes.size() - 1) = v; }
  int32_t Count() const { return int32_t(FVertexes.size()); }
  int32_t LastNumber() const { return Count() - 1; }
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }
  Qt::PenStyle Style() const { return FStyle; }
  void SetStyle(Qt::PenStyle v) { FStyle = v; }
  TPenMode Mode() const { return FMode; }
  void SetMode(TPenMode v) { FMode = v; }

private:
  std::vector<RPointDbl> FVertexes;
  TColor FColor = 0;
  Qt::PenStyle FStyle = Qt::SolidLine;
  TPenMode FMode = TPenMode::pmNotXor;
};

class TQsOViewerLines {
public:
  explicit TQsOViewerLines(TViewerParams *aViewerParams) : FViewerParams(aViewerParams) {}

  TQsOViewerLine *NewLine();
  // Frees every line; hidden everywhere; CloseObject off.
  void DeleteLines();
  // Draws the lines on that image unless they are shown there already.
  void ShowLines(TViewerImageConst aVIC);
  // Draws them once more when shown (which erases not-XOR lines).
  void HideLines(TViewerImageConst aVIC);
  // Marks them hidden without drawing (the picture was replaced).
  void ResetVisible(TViewerImageConst aVIC) { FLinesVisible[int(aVIC)] = false; }
  // Range-checked.
  TQsOViewerLine *Line(int32_t i) const { return FLines.at(size_t(i)).get(); }
  int32_t Count() const { return int32_t(FLines.size()); }
  bool CloseObject() const { return FCloseObject; }
  void SetCloseObject(bool v) { FCloseObject = v; }

private:
  void DrawLines(TViewerImageConst aVIC);

  std::vector<std::unique_ptr<TQsOViewerLine>> FLines;
  TViewerParams *FViewerParams;
  bool FLinesVisible[ViewerImageCount] = {};
  bool FCloseObject = false;
};

class TQsOViewer {
public:
  TQsOViewer();
  virtual ~TQsOViewer();
  TQsOViewer(const TQsOViewer &) = delete;
  TQsOViewer &operator=(const TQsOViewer &) = delete;

  void SetStandartScale(TStandardScaleCode aScaleCode);
  // Rectangle, bounds, bitmap and image sizes for the current scale; the
  // picture is the background until Draw.
  void PrepareToDraw();
  // Renders the visible rectangle, then ReDraw.
  void Draw();
  // The rendering into the image and the overlays on it.
  void ReDraw();
  // aX, aY: the mouse in image pixels.
  void Zoom(int32_t aX, int32_t aY, double aZoomFactor);
  void SetStartMovePoint(int32_t aX, int32_t aY);
  void MoveScreenToXY(int32_t aX, int32_t aY);
  virtual void DrawPoints();
  virtual void CustomSelectPoint(TColor aColor);
  void SelectPoint();
  void DeselectPoint();
  // A cross with a name at the screen position of a raster point.
  void DrawPoint2(const RPoint3DDbl &aPoint, const std::string &aName, TColor aColor);
  bool GetGeoCoordinate(double aXp, double aYp, RPoint3DDbl &aGeoPoint) const;
  // Screen pixel of a raster position in the image.
  QPoint ScreenPos(double aColumn, double aRow) const;
  // True when a raster point (column, row, depth code) lies on the surface.
  bool PointVisible(const RPoint3DDbl &aPoint) const;
  // The 200 ms render after a zoom, at once (tests and the page's flush).
  void FlushZoom();

  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *v) { FOrtho = v; }
  QImage *Image() const { return FImage; }
  void SetImage(QImage *v);
  QWidget *Panel() const { return FPanel; }
  void SetPanel(QWidget *v);
  // Where the image stands on the panel.
  QPoint ImagePos() const { return FImagePos; }
  double Scale() const { return FViewerParams->GetScale(TViewerImageConst::vicCenter); }
  RRectDbl Rect() const { return FViewerParams->GetRect(TViewerImageConst::vicCenter); }
  RPointDbl Center() const { return FViewerParams->GetRectCenter(TViewerImageConst::vicCenter); }
  TViewerParams &ViewerParams() const { return *FViewerParams; }
  TViewerMarkRaster &Mark() const { return *FMark; }
  TQsOGraphObject &Region() const { return *FRegion; }
  TQsOViewerLines &ViewerLines() const { return *FLines; }
  TBasePoints *BasePoints() const { return FBasePoints; }
  void SetBasePoints(TBasePoints *v) { FBasePoints = v; }
  int32_t HighlightImage() const { return FHighlightImage; }
  void SetHighlightImage(int32_t v) { FHighlightImage = v; }
  TQsOSettingsViewer *SettingsViewer() const { return FSettingsViewer; }
  void SetSettingsViewer(TQsOSettingsViewer *v) { FSettingsViewer = v; }
  TQsOSettingsGrid *SettingsGrid() const { return FSettingsGrid; }
  void SetSettingsGrid(TQsOSettingsGrid *v) { FSettingsGrid = v; }
  void SetGetShowPoints(TGetBoolParam e) { FGetShowPoints = std::move(e); }
  void SetGetShowAllPoints(TGetBoolParam e) { FGetShowAllPoints = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnChangeScale(TChangeScaleEvent e) { FOnChangeScale = std::move(e); }
  const QImage &OffScreen() const { return FScan; }
  bool ZoomPending() const { return FTimer->isActive(); }

protected:
  bool ShowPoints() const { return !FGetShowPoints || FGetShowPoints(); }
  bool ShowAllPoints() const { return !FGetShowAllPoints || FGetShowAllPoints(); }
  uint32_t Background() const { return FSettingsViewer ? FSettingsViewer->BackgroundColor() : 0; }

private:
  void KeepInBounds();
  void DrawGrid();
  void DrawRegion();
  QSize PanelSize() const;
  void TimerDone();

  QImage FScan;
  QPoint FLastMovePoint;
  RPointDbl FStartRC;
  TQsOrtho *FOrtho = nullptr;
  QImage *FImage = nullptr;
  TErrorEvent FOnError;
  QWidget *FPanel = nullptr;
  TChangeScaleEvent FOnChangeScale;
  std::unique_ptr<TViewerParams> FViewerParams;
  std::unique_ptr<TViewerMarkRaster> FMark;
  std::unique_ptr<TQsOGraphObject> FRegion;
  std::unique_ptr<TQsOViewerLines> FLines;
  TBasePoints *FBasePoints = nullptr;
  int32_t FHighlightImage = -1;
  std::unique_ptr<QTimer> FTimer;
  TQsOSettingsViewer *FSettingsViewer = nullptr;
  TQsOSettingsGrid *FSettingsGrid = nullptr;
  TGetBoolParam FGetShowPoints, FGetShowAllPoints;
  QPoint FImagePos;
};

// A view that draws the marks of a mark catalog (lofts, registration).
class TQsRViewer : public TQsOViewer {
public:
  void DrawPoints() override;
  void CustomSelectPoint(TColor aColor) override;
  TQsMarkCatalog *MarkCatalog() const { return FMarkCatalog; }
  void SetMarkCatalog(TQsMarkCatalog *v) { FMarkCatalog = v; }

private:
  TQsMarkCatalog *FMarkCatalog = nullptr;
};

class TQsOViewers {
public:
  TQsOViewers() = default;
  TQsOViewers(const TQsOViewers &) = delete;
  TQsOViewers &operator=(const TQsOViewers &) = delete;

  void Clear();
  TQsOViewer *AddViewer(TQsOrtho *aOrtho, TQsViewerType aType);
  void DeleteViewer(int32_t aNumber);
  // Range-checked.
  TQsOViewer *Viewer(int32_t i) const { return FViewers.at(size_t(i)).get(); }
  TQsOViewer *ActiveViewer() const { return Viewer(FActiveNumber); }
  int32_t Count() const { return int32_t(FViewers.size()); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t v) { FActiveNumber = v; }

  void SetImage(QImage *v) { FImage = v; }
  void SetPanel(QWidget *v) { FPanel = v; }
  void SetBasePoints(TBasePoints *v) { FBasePoints = v; }
  void SetSettingsViewer(TQsOSettingsViewer *v) { FSettingsViewer = v; }
  void SetSettingsGrid(TQsOSettingsGrid *v) { FSettingsGrid = v; }
  TColor MarkColor() const { return FMarkColor; }
  void SetMarkColor(TColor v);
  int32_t MarkWidth() const { return FMarkWidth; }
  void SetMarkWidth(int32_t v);
  bool ShowPoints() const { return FShowPoints; }
  void SetShowPoints(bool v) { FShowPoints = v; }
  bool ShowAllPoints() const { return FShowAllPoints; }
  void SetShowAllPoints(bool v) { FShowAllPoints = v; }

  void SetOnChangeScale(TChangeScaleEvent e) { FOnChangeScale = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnMarkPosChange(TMarkPosChangeEvent e) { FOnMarkPosChange = std::move(e); }
  void SetOnRegionChange(TRegionChangeEvent e) { FOnRegionChange = std::move(e); }

private:
  std::vector<std::unique_ptr<TQsOViewer>> FViewers;
  int32_t FActiveNumber = -1;
  QImage *FImage = nullptr;
  QWidget *FPanel = nullptr;
  TBasePoints *FBasePoints = nullptr;
  TQsOSettingsViewer *FSettingsViewer = nullptr;
  TQsOSettingsGrid *FSettingsGrid = nullptr;
  TColor FMarkColor = 0x0000FF;
  int32_t FMarkWidth = 1;
  bool FShowPoints = true, FShowAllPoints = false;
  TChangeScaleEvent FOnChangeScale;
  TErrorEvent FOnError;
  TMarkPosChangeEvent FOnMarkPosChange;
  TRegionChangeEvent FOnRegionChange;
};

class TQsOrthoInterface;
// Keeps the views in step with the facade's catalog: a view for each kept
// ortho, view n gone with ortho n, no views after Close.
void ConnectViewers(TQsOrthoInterface &aInterface, TQsOViewers &aViewers);

// The panel that shows the active view of a list: the middle button drags,
// the wheel zooms by 1.3 a notch about the cursor, Ctrl+0 fits the raster,
// Ctrl+1 shows it at scale 1.
class TQsOViewPanel : public QWidget {
  Q_OBJECT
public:
  explicit TQsOViewPanel(TQsOViewers *aViewers, QWidget *aParent = nullptr);
  // The image every view of the list draws into.
  QImage &SharedImage() { return FImage; }

protected:
  void paintEvent(QPaintEvent *aEvent) override;
  void mousePressEvent(QMouseEvent *aEvent) override;
  void mouseMoveEvent(QMouseEvent *aEvent) override;
  void mouseReleaseEvent(QMouseEvent *aEvent) override;
  void wheelEvent(QWheelEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  TQsOViewer *Active() const;

  TQsOViewers *FViewers;
  QImage FImage;
  bool FPanning = false;
  TWheelNotches FWheelNotches;
};
