#pragma once
// The raster viewer of an image project: up to three views of the project's
// photograph (an overview, the working view, a detail view), each rendering
// its visible part of the raster by nearest pixel through a brightness and
// contrast table into a picture of its own, with the measuring overlays
// drawn over a copy of that picture: measured, automatic and predicted
// points with their labels, directing lines, transformation regions, search
// squares, the standard mark and rubber bands. It also picks the point at
// the measuring mark and moves the vertices of lines and regions.
//
// The owner gives each view an image (the picture shown) and a host panel,
// sets the project, raster and a scale, then lays out and renders a view
// (PrepareToDraw, Draw); after any zoom, move or resize it repeats the pair.
// A view whose scale is 0 or less is skipped by every operation.
//
// Screen coordinates are pixels of a view's picture: screen = Round((image -
// (Rect.Left, Rect.Top)) * Scale), image = screen / Scale + (Rect.Left,
// Rect.Top).
//
// Error codes: 12013 the predicted points could not be computed; the view
// settings' own codes.
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ui/vrxViewerMarks.h"
#include "foundation/ui/vrxViewerParams.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxViewerTypes.h"
#include "photo/KvProject.h"
#include "photo/KvViewerCalc.h"
#include "photo/ui/KvRasterCanvas.h"
#include "photo/ui/KvViewerLines.h"

// Which kind of directing line is highlighted.
enum class TActiveGraphObject : int { agoNone, agoLineX, agoLineY };

class TKvViewer {
public:
  TKvViewer();
  ~TKvViewer();
  TKvViewer(const TKvViewer &) = delete;
  TKvViewer &operator=(const TKvViewer &) = delete;

  void DoChangeScale(TViewerImageConst aVIC);
  void DoError(int32_t aErrorCode);
  void ClosePhoto() { FEnabled = false; }

  // ---- scale and visible rectangle
  void SetStandartScale(TViewerImageConst aVIC, TViewerScaleCode aScaleCode);
  double GetScale(TViewerImageConst aVIC) const { return FViewerParams->GetScale(aVIC); }
  void SetScale(TViewerImageConst aVIC, double aValue) { FViewerParams->SetScale(aVIC, aValue); }
  RPointDbl GetRectCenter(TViewerImageConst aVIC) const { return FViewerParams->GetRectCenter(aVIC); }
  void SetRectCenter(TViewerImageConst aVIC, const RPointDbl &aValue) { FViewerParams->SetRectCenter(aVIC, aValue); }
  // Lays out a view: its rectangle around the centre, the picture's size and
  // its place in the panel.
  void PrepareToDraw(TViewerImageConst aVIC);
  // Renders the view's rectangle into its picture, then ReDraw.
  void Draw(TViewerImageConst aVIC);
  // Shows the rendered picture in the view's image and draws its overlays.
  void ReDraw(TViewerImageConst aVIC);
  // Zoom the centre view about a screen point, or onto a screen rectangle
  // (its right and bottom edges at x + width and y + height), and render
  // it. A rectangle without width or height changes nothing.
  void ZoomIn(int32_t aX, int32_t aY, double aZoomInFactor);
  void ZoomOut(int32_t aX, int32_t aY, double aZoomOutFactor);
  void ZoomToRect(const QRect &aRect);
  bool GetWindowDrawing(TViewerImageConst aVIC) const { return FWindowDrawing[Ix(aVIC)]; }
  // Mean of all colour bytes of the overview's picture, stored and returned.
  int32_t GetCenterColor();
  int32_t CenterColor() const { return FCenterColor; }
  // Where the view's image stands in its panel (from PrepareToDraw).
  QRect ImageControlRect(TViewerImageConst aVIC) const { return FImageRects[Ix(aVIC)]; }

  // ---- moving views
  // aVIC is vicCenter or vicDown: moved by screen pixels of the view above.
  void MoveVICRectOnPixels(TViewerImageConst aVIC, int32_t aX, int32_t aY);
  void MoveVICRectToMarkPosition(TViewerImageConst aVIC);
  void MoveVICRectToVICXY(TViewerImageConst aFromVIC, TViewerImageConst aToVIC, int32_t aX, int32_t aY);
  void SetVICStartMovePointOnVIC(TViewerImageConst aVIC, TViewerImageConst aOnVIC, int32_t aX, int32_t aY);
  // One mouse step of a drag in aToVIC moving aFromVIC; shows the old
  // picture shifted over white, renders nothing.
  void MoveVICScreenToVICXY(TViewerImageConst aFromVIC, TViewerImageConst aToVIC, int32_t aX, int32_t aY);
  // Keeps the view's rectangle on the photograph (the scale may rise to fit).
  void CorrectVICRect(TViewerImageConst aVIC);

  // ---- overlays
  void DrawPoint(const RBasePoint &aBasePoint, const RDefinePoint &aDefine, TColor aColor);
  void DrawPointUp(const RDefinePoint &aDefine, TColor aColor);
  void DrawGraphObject(const TKvGraphObject &aObject, TColor aColor, TPenStyle aStyle, bool aClosed, bool aVertexes);
  void SelectPoint();
  void DeselectPoint();
  void SelectPointUp();
  void DeselectPointUp();
  void SelectAutoPoint();
  void DeselectAutoPoint();
  void SelectAutoPointUp();
  void DeselectAutoPointUp();
  void SelectLine(TActiveGraphObject aObject);
  void DeselectLineX(const TKvGraphObject &aLine);
  void DeselectLineY(const TKvGraphObject &aLine);
  void SelectRegion();
  void DeselectRegion();

  // ---- picking and stepping
  // ID of the measured (else automatic) point at the mark, or -1.
  int32_t FindPoint() const;
  int32_t FindNextAutoPoint() const;
  int32_t FindPreviewsAutoPoint() const;
  // Predicted positions of the project's selected base points; 12013 on
  // failure, the positions computed before it kept.
  void CalculatePreviewPoints();

  // ---- vertex editing: rubber bands go into the viewer lines
  void FillLineKeeper(const RPointDbl &aVertex);
  void ChangeVertexInLines(const RPointDbl &aNewVertex);
  void FillLineKeeperFromRegions(const RPointDbl &aVertex);
  void ChangeVertexInRegions(const RPointDbl &aNewVertex);
  // The rubber bands follow the dragged vertex (hidden, moved, shown again
  // on the centre view).
  void MoveRubberBands(const RPointDbl &aNewVertex);
  // The vertex of a directing line (aLines) or region nearest to the screen
  // point of the centre view within aTolerance screen pixels; false if none.
  bool FindVertexAt(int32_t aX, int32_t aY, int32_t aTolerance, bool aRegions, RPointDbl &aVertex) const;

  // ---- properties
  TKvProject *Project() const { return FProject; }
  void SetProject(TKvProject *aValue) { FProject = aValue; }
  TKvImage *Raster() const { return FRaster; }
  void SetRaster(TKvImage *aValue) { FRaster = aValue; }
  TBasePoints *BasePoints() const { return FBasePoints; }
  void SetBasePoints(TBasePoints *aValue) { FBasePoints = aValue; }
  bool UseBasePoints() const { return FUseBasePoints; }
  void SetUseBasePoints(bool aValue) { FUseBasePoints = aValue; }
  TViewerParams &ViewerParams() { return *FViewerParams; }
  TViewerSettings &ViewerSettings() { return *FViewerSettings; }
  TViewerMarkRaster &Mark() { return *FMark; }
  TViewerBoxRaster &Box() { return *FBox; }
  TKvViewerLines &ViewerLines() { return *FLines; }
  const TDefinePoints &AutoPreviewPoints() const { return *FAutoPreviewPoints; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  bool DefineMode() const { return FDefineMode; }
  void SetDefineMode(bool aValue) { FDefineMode = aValue; }
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue) { FActiveNumber = aValue; }
  TActiveGraphObject ActiveObject() const { return FActiveObject; }
  void SetActiveObject(TActiveGraphObject aValue) { FActiveObject = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  bool FlagDrawBasePoints() const { return FDrawBasePoints; }
  void SetFlagDrawBasePoints(bool aValue) { FDrawBasePoints = aValue; }
  bool FlagDrawDirectLines() const { return FDrawDirectingLines; }
  void SetFlagDrawDirectLines(bool aValue) { FDrawDirectingLines = aValue; }
  bool FlagDrawTransformRegions() const { return FDrawTransformRegions; }
  void SetFlagDrawTransformRegions(bool aValue) { FDrawTransformRegions = aValue; }
  bool FlagDrawPreviewPoints() const { return FDrawPreviewPoints; }
  void SetFlagDrawPreviewPoints(bool aValue) { FDrawPreviewPoints = aValue; }
  bool FlagDrawFindRegions() const { return FDrawFindRegions; }
  void SetFlagDrawFindRegions(bool aValue) { FDrawFindRegions = aValue; }
  bool FlagDrawStandardMark() const { return FDrawStandardMark; }
  void SetFlagDrawStandardMark(bool aValue) { FDrawStandardMark = aValue; }
  // Read from and written to the project's display options; writing
  // rebuilds the brightness and contrast table.
  int32_t Brightness() const;
  void SetBrightness(int32_t aValue);
  int32_t Contrast() const;
  void SetContrast(int32_t aValue);
  const TKvShiftTable &Shift() const { return FShift; }
  // Corners of transformation regions move with their rectangle's edges.
  bool RectangularRegions() const { return FRectangularRegions; }
  void SetRectangularRegions(bool aValue) { FRectangularRegions = aValue; }
  // The rendered picture of a view, without overlays.
  const QImage &Scan(TViewerImageConst aVIC) const { return FScans[Ix(aVIC)]; }

  const TViewerParamsChangeEvent &OnChangeScale() const { return FOnChangeScale; }
  void SetOnChangeScale(TViewerParamsChangeEvent aValue) { FOnChangeScale = std::move(aValue); }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }

private:
  static int Ix(TViewerImageConst aVIC) { return static_cast<int>(aVIC); }
  bool ClientSize(TViewerImageConst aVIC, int32_t &aWidth, int32_t &aHeight) const;
  void MoveVICRect(TViewerImageConst aVIC, double aDX, double aDY);
  void Refresh(TViewerImageConst aVIC);
  // The catalogue whose points the centre view labels and highlights.
  TBasePoints *PointsInUse() const;
  RKvPrjSettings *Options() const;
  bool Inside(const RDefinePoint &aDefine) const;
  QPoint CenterScreen(double aX, double aY) const;
  void DrawCross(TKvRasterCanvas &aCanvas, QPoint aAt, int32_t aHalf, TColor aColor);
  void DrawCenterObjects();
  void DrawUpObjects();
  void DrawDownObjects();
  void DrawPoints(TKvRasterCanvas &aCanvas);
  void DrawAutoPoints(TKvRasterCanvas &aCanvas);
  void DrawPointsUp(TKvRasterCanvas &aCanvas);
  void DrawAutoPointsUp(TKvRasterCanvas &aCanvas);
  void DrawDirectingLines(TKvRasterCanvas &aCanvas);
  void DrawTransformRegions(TKvRasterCanvas &aCanvas);
  void DrawPreviewPoints(TKvRasterCanvas &aCanvas);
  void DrawFindRegions(TKvRasterCanvas &aCanvas);
  void DrawStandardMark(TKvRasterCanvas &aCanvas);
  void DrawGraphObjectOn(TKvRasterCanvas &aCanvas, const TKvGraphObject &aObject, TColor aColor, TPenStyle aStyle,
                         bool aClosed, bool aVertexes);
  // Draws the active point of aPoints, measured in aList, in aColor on the
  // centre (with label) or up view; nothing when it is not there.
  void MarkActivePoint(TBasePoints *aPoints, TDefinePoints *aList, TColor aColor, bool aUp);
  void AddBands(const std::vector<RKvRubberBand> &aBands, TColor aColor, TPenStyle aStyle);

  std::unique_ptr<TViewerParams> FViewerParams;
  std::unique_ptr<TViewerMarkRaster> FMark;
  std::unique_ptr<TViewerBoxRaster> FBox;
  TKvImage *FRaster = nullptr;
  QImage FScans[ViewerImageCount];
  QImage FClears[ViewerImageCount];
  QRect FImageRects[ViewerImageCount];
  bool FEnabled = false;
  std::string FFileName;
  RPointDbl FStartRC[ViewerImageCount];
  QPoint FLastMovePoint[ViewerImageCount];
  int32_t FCenterColor = 127;
  TViewerParamsChangeEvent FOnChangeScale;
  std::unique_ptr<TViewerSettings> FViewerSettings;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  bool FDrawBasePoints = false;
  std::unique_ptr<TKvViewerLines> FLines;
  bool FDrawDirectingLines = false;
  TKvShiftTable FShift;
  RPointDbl FOldVertex;
  int32_t FActiveNumber = 0;
  TActiveGraphObject FActiveObject = TActiveGraphObject::agoNone;
  bool FDrawTransformRegions = false;
  bool FDrawFindRegions = false;
  std::unique_ptr<TDefinePoints> FAutoPreviewPoints;
  bool FDrawPreviewPoints = false;
  bool FDrawStandardMark = false;
  bool FDefineMode = false;
  bool FWindowDrawing[ViewerImageCount] = {};
  TKvProject *FProject = nullptr;
  TBasePoints *FBasePoints = nullptr;
  bool FUseBasePoints = false;
  bool FRectangularRegions = false;
  // The rubber bands as grabbed, so each drag step starts from them.
  std::vector<RKvRubberBand> FBands;
  TKvLabelCache FLabels;
};
