#pragma once
// The camera of a point view and the navigation that moves it, and the
// selection of the cubes and the level of detail a view draws. All of it is
// plain arithmetic on the camera's value object (TQsGLState): the OpenGL
// view only loads the matrices computed here.
//
// World-to-GL mapping: a world point P is the GL vertex
// (P.X - Center.X, P.Z - Center.Z, P.Y - Center.Y), so GL's y axis carries
// the world's height; a GL point (x, y, z) is the world point
// (x + Center.X, z + Center.Y, y + Center.Z).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsGLState.h"
#include "scans/CatalogGeometry.h"

class TScanPointsCatalogKeeper;
class TQsPSettings;
class TQsObjectKeeper;

// What a drawing of a view does (ordinals are the flags' bit numbers).
enum class TQsViewerDrawFlag : int {
  vdfDrawUpLayer,
  vdfSelectCubes,
  vdfCalcVisibleFactor,
  vdfCheckSelectCubeCount,
  vdfCheckPointsCount,
  vdfShowProcess
};

class TQsViewerDrawFlags {
public:
  TQsViewerDrawFlags() = default;
  TQsViewerDrawFlags(std::initializer_list<TQsViewerDrawFlag> aFlags) {
    for (TQsViewerDrawFlag f : aFlags)
      Include(f);
  }
  bool Contains(TQsViewerDrawFlag aFlag) const { return (FBits >> static_cast<int>(aFlag)) & 1u; }
  void Include(TQsViewerDrawFlag aFlag) { FBits |= 1u << static_cast<int>(aFlag); }
  void Exclude(TQsViewerDrawFlag aFlag) { FBits &= ~(1u << static_cast<int>(aFlag)); }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TQsViewerDrawFlags &) const = default;

private:
  uint32_t FBits = 0;
};

using TQsProcessDrawEvent = std::function<void(TQsViewerDrawFlags aFlags)>;

// World point <-> GL point relative to a centre.
inline RPoint3DDbl WorldToGL(const RPoint3DDbl &aPoint, const RPoint3DDbl &aCenter) {
  return {aPoint.X - aCenter.X, aPoint.Z - aCenter.Z, aPoint.Y - aCenter.Y};
}
inline RPoint3DDbl GLToWorld(const RPoint3DDbl &aPoint, const RPoint3DDbl &aCenter) {
  return {aPoint.X + aCenter.X, aPoint.Z + aCenter.Y, aPoint.Y + aCenter.Z};
}
// Window position of a world point under the state's camera.
bool GeoProject(const RPoint3DDbl &aPoint, const TQsGLState &aState, RPoint3DDbl &aWindow);

// The values a camera last applied.
struct RQsVPSaveParams {
  int32_t WI = 0;
  int32_t HI = 0;
  RPoint3DDbl Angles; // AX, AY, AZ
  RPoint3DDbl Camera; // not filled
  RPoint3DDbl Center;
  double Distance = 0.0;
  double Scale = 0.0;
};

// The perspective camera's field of view and depth range, and the
// orthographic depth range.
inline constexpr double kQsPerspectiveFovY = 30.0;
inline constexpr double kQsPerspectiveNear = 0.1;
inline constexpr double kQsPerspectiveFar = 10000.0;
inline constexpr double kQsOrthoDepth = 1000000.0;
// The eye distance of a perspective camera whose Distance is not a positive
// number (0 before the first fit): such an eye would sit on the target and
// leave no viewing direction. Any positive Distance is used as it is, so
// zooming in keeps working below this.
inline constexpr double kQsUnsetEyeDistance = 1.0;

// The camera of one view: angles in degrees, the world centre, the eye
// distance (perspective) and the scale (orthographic), turned into the
// matrices of the view's window.
class TQsViewerParams {
public:
  TQsViewerParams() = default;
  TQsViewerParams(const TQsViewerParams &) = delete;
  TQsViewerParams &operator=(const TQsViewerParams &) = delete;

  // Rebuilds viewport and matrices unless nothing they depend on changed
  // since the last call (then ParamsChanged is False).
  void InitParams();
  // Default angles, Scale 1.1 without event, then InitParams.
  void Reset();
  void SetDefaults(double aX, double aY, double aZ);

  double Scale() const { return FScale; }
  void SetScale(double aValue);
  double DefAX() const { return FDefAX; }
  double DefAY() const { return FDefAY; }
  double DefAZ() const { return FDefAZ; }
  double AX() const { return FAX; }
  double AY() const { return FAY; }
  double AZ() const { return FAZ; }
  void SetAX(double aValue) { FAX = aValue; }
  void SetAY(double aValue) { FAY = aValue; }
  void SetAZ(double aValue) { FAZ = aValue; }
  void SetAngles(double aX, double aY, double aZ) {
    FAX = aX;
    FAY = aY;
    FAZ = aZ;
  }
  // The client size of the window the view draws into.
  int32_t PanelWidth() const { return FPanelWidth; }
  int32_t PanelHeight() const { return FPanelHeight; }
  void SetPanelSize(int32_t aWidth, int32_t aHeight) {
    FPanelWidth = aWidth;
    FPanelHeight = aHeight;
  }
  const RPoint3DDbl &Center() const { return FCenter; }
  void SetCenter(const RPoint3DDbl &aValue) { FCenter = aValue; }
  int32_t N() const { return FN; }
  void SetN(int32_t aValue) { FN = aValue; }
  bool Perspective() const { return FPerspective; }
  void SetPerspective(bool aValue);
  bool ParamsChanged() const { return FParamsChanged; }
  const RQsVPSaveParams &SaveParams() const { return FSaveParams; }
  bool MustUpdate() const { return FMustUpdate; }
  void SetMustUpdate(bool aValue) { FMustUpdate = aValue; }
  double Distance() const { return FDistance; }
  void SetDistance(double aValue) { FDistance = aValue; }
  const RPoint3DDbl &Camera() const { return FCamera; }
  // What GL holds after InitParams: viewport, matrices and centre.
  const TQsGLState &GLState() const { return FGLState; }
  // The GL layer reports a viewport that something else set in the shared
  // context; the next InitParams then rebuilds.
  void SetViewport(int32_t aX, int32_t aY, int32_t aWidth, int32_t aHeight);

  const TEvent &OnChangeScale() const { return FOnChangeScale; }
  void SetOnChangeScale(TEvent aValue) { FOnChangeScale = std::move(aValue); }
  const TEvent &OnChangeType() const { return FOnChangeType; }
  void SetOnChangeType(TEvent aValue) { FOnChangeType = std::move(aValue); }

private:
  double FScale = 0.0;
  TEvent FOnChangeScale;
  double FDefAZ = 0.0, FDefAX = 0.0, FDefAY = 0.0;
  double FAZ = 0.0, FAX = 0.0, FAY = 0.0;
  int32_t FPanelWidth = 0, FPanelHeight = 0;
  RPoint3DDbl FCenter;
  int32_t FN = 1;
  bool FPerspective = false;
  TEvent FOnChangeType;
  bool FParamsChanged = false;
  RQsVPSaveParams FSaveParams;
  bool FMustUpdate = false;
  double FDistance = 0.0;
  RPoint3DDbl FCamera;
  TQsGLState FGLState;
};

// The rotation part of a view's model-view matrix, column by column, in the
// form the ortho rasters and creators keep it (scans/CatalogGeometry.h).

// The camera moves of a point view: mouse rotation, panning, zooming,
// fitting the scene, and reading the rotation back. The view owns the camera
// and this object, and redraws when OnProcessDraw fires.
class TQsViewerNavigation {
public:
  explicit TQsViewerNavigation(TQsViewerParams &aViewerParams) : FViewerParams(aViewerParams) {}

  void SetStartMovePoint(int32_t aX, int32_t aY) {
    FLastMoveX = aX;
    FLastMoveY = aY;
  }
  // A drag step: the angle turned depends on the distance from x (y) = 500.
  void Rotate(int32_t aX, int32_t aY);
  // A pan step: the scene follows the mouse.
  void MoveScreenToXY(int32_t aX, int32_t aY);
  // Zooms about the centre; aX, aY are not used. A factor that is not a
  // positive number is ignored.
  void Zoom(int32_t aX, int32_t aY, double aZoomFactor);
  // Fits the limit box, the scan shown alone or all scans into the window in
  // both projections; the caller redraws.
  void FitScale();
  // A world vector rotated by the current model-view matrix.
  RPoint3DDbl GeoTransform(double aX, double aY, double aZ) const;
  void GetTransformMatrix(TQsViewerTransformMatrix &aMatrix) const;

  TQsViewerParams &ViewerParams() const { return FViewerParams; }
  double ScaleFactor() const { return FScaleFactor; }
  void SetScaleFactor(double aValue) { FScaleFactor = aValue; }
  int32_t LastMoveX() const { return FLastMoveX; }
  int32_t LastMoveY() const { return FLastMoveY; }
  const std::array<RPoint3DDbl, 8> &Verts() const { return FVerts; }
  // Read by FitScale; each may be null.
  void SetCatalogs(TScanPointsCatalogKeeper *aValue) { FCatalogs = aValue; }
  void SetSettings(TQsPSettings *aValue) { FSettings = aValue; }
  void SetObjects(TQsObjectKeeper *aValue) { FObjects = aValue; }
  const TQsProcessDrawEvent &OnProcessDraw() const { return FOnProcessDraw; }
  void SetOnProcessDraw(TQsProcessDrawEvent aValue) { FOnProcessDraw = std::move(aValue); }

private:
  // Window extents of the fit box's corners under the current camera.
  void CornerExtents(double &aDX, double &aDY) const;

  TQsViewerParams &FViewerParams;
  int32_t FLastMoveX = 0, FLastMoveY = 0;
  double FScaleFactor = 1.0;
  std::array<RPoint3DDbl, 8> FVerts{};
  TScanPointsCatalogKeeper *FCatalogs = nullptr;
  TQsPSettings *FSettings = nullptr;
  TQsObjectKeeper *FObjects = nullptr;
  TQsProcessDrawEvent FOnProcessDraw;
};

// Points of all levels that a view keeps in its buffer at most; the buffered
// level is the first whose points fit.
inline constexpr int64_t kQsBufferedPoints = 2000000;
// More cubes in front of the camera than this make an interactive drawing
// fall back to the overview.
inline constexpr int32_t kQsMaxInteractiveCubes = 5000;
// The point budget of a view at view quality 1.
inline constexpr int32_t kQsDefaultMaxVisible = 1000000;

// What a view draws: the selected cubes of each scan and the levels.
class TQsPointCatalogSelection {
public:
  TQsPointCatalogSelection() = default;
  TQsPointCatalogSelection(const TQsPointCatalogSelection &) = delete;
  TQsPointCatalogSelection &operator=(const TQsPointCatalogSelection &) = delete;

  void Clear() { FCubes.clear(); }
  void AddCube(int32_t aCatalogNumber, int32_t aCubeNumber);
  // A scan index with no list has count 0.
  int32_t GetCount(int32_t aCatalogNumber) const;
  // Grows the scan's list with zeros or cuts it; a negative index is ignored.
  void SetCount(int32_t aCatalogNumber, int32_t aValue);
  // The scan's list; throws std::out_of_range when it is empty.
  const int32_t *GetCubes(int32_t aCatalogNumber) const;
  int32_t CatalogCount() const { return static_cast<int32_t>(FCubes.size()); }

  int32_t VisibleFactor() const { return FVisibleFactor; }
  int32_t LayerNumber() const { return FLayerNumber; }
  // Also VisibleFactor := 2^Value; fires OnChangeVisibleFactor.
  void SetLayerNumber(int32_t aValue);
  TQsViewerParams *ViewerParams() const { return FViewerParams; }
  void SetViewerParams(TQsViewerParams *aValue) { FViewerParams = aValue; }
  int64_t PointsFound() const { return FPointsFound; }
  void SetPointsFound(int64_t aValue) { FPointsFound = aValue; }
  bool UpLayer() const { return FUpLayer; }
  void SetUpLayer(bool aValue) { FUpLayer = aValue; }
  int64_t PointsDraw() const { return FPointsDraw; }
  // Fires OnChangePointFound.
  void SetPointsDraw(int64_t aValue);
  int32_t LayerNumberBuffered() const { return FLayerNumberBuffered; }
  void SetLayerNumberBuffered(int32_t aValue) { FLayerNumberBuffered = aValue; }

  const TEvent &OnChangeVisibleFactor() const { return FOnChangeVisibleFactor; }
  void SetOnChangeVisibleFactor(TEvent aValue) { FOnChangeVisibleFactor = std::move(aValue); }
  const TEvent &OnChangePointFound() const { return FOnChangePointsVisible; }
  void SetOnChangePointFound(TEvent aValue) { FOnChangePointsVisible = std::move(aValue); }

private:
  std::vector<std::vector<int32_t>> FCubes;
  TEvent FOnChangeVisibleFactor;
  int32_t FVisibleFactor = 0;
  int32_t FLayerNumber = 0;
  TQsViewerParams *FViewerParams = nullptr;
  int64_t FPointsFound = 0;
  bool FUpLayer = false;
  TEvent FOnChangePointsVisible;
  int64_t FPointsDraw = 0;
  int32_t FLayerNumberBuffered = 0;
};

// Chooses the cubes a view can see and the level of detail to draw them at,
// from the corners of the scans' and cubes' boxes only.
class TQsPointCatalogSelector {
public:
  explicit TQsPointCatalogSelector(TQsViewerParams *aViewerParams);
  TQsPointCatalogSelector(const TQsPointCatalogSelector &) = delete;
  TQsPointCatalogSelector &operator=(const TQsPointCatalogSelector &) = delete;

  // Allows the level of detail to be computed (after the scans changed).
  void Reset() { FProjectionFactor = 1; }
  void Select(bool aCalcVisibleFactor, bool aCheckSelectCount);

  TScanPointsCatalogKeeper *Catalogs() const { return FCatalogs; }
  void SetCatalogs(TScanPointsCatalogKeeper *aValue) { FCatalogs = aValue; }
  TQsPointCatalogSelection *Selection() const { return FSelection.get(); }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t MaxVisible() const { return FMaxVisible; }
  void SetMaxVisible(int32_t aValue) { FMaxVisible = aValue; }
  double ProjectionFactor() const { return FProjectionFactor; }
  TQsViewerParams *ViewerParams() const { return FViewerParams; }
  void SetViewerParams(TQsViewerParams *aValue);
  TQsPSettings *Settings() const { return FSettings; }
  void SetSettings(TQsPSettings *aValue) { FSettings = aValue; }
  TQsObjectKeeper *Objects() const { return FObjects; }
  void SetObjects(TQsObjectKeeper *aValue) { FObjects = aValue; }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }
  void SetOnProcStart(TProcStartEvent aValue) { FOnProcStart = std::move(aValue); }

private:
  TScanPointsCatalogKeeper *FCatalogs = nullptr;
  std::unique_ptr<TQsPointCatalogSelection> FSelection;
  int32_t FErrorCode = 0;
  int32_t FMaxVisible = kQsDefaultMaxVisible;
  double FProjectionFactor = 0.0;
  TQsViewerParams *FViewerParams = nullptr;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TQsPSettings *FSettings = nullptr;
  TQsObjectKeeper *FObjects = nullptr;
};

// The detail level for aFound points: the smallest L with
// aFound * 10 / (q^3 * factor * maxVisible) / 2^L < 1, at most aMinLayer.
// No points or no budget give 0 and aMinLayer respectively, never a NaN.
int32_t QsDetailLevel(int64_t aFound, int32_t aViewQuality, double aProjectionFactor, int32_t aMaxVisible,
                      int32_t aMinLayer);
// The first level from aLayer on at which aPointsDraw (halved per level) fit
// the view buffer.
int32_t QsBufferedLevel(int32_t aLayer, int64_t aPointsDraw);
