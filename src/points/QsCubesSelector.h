#pragma once
// Before a visit of the point visitor: which cubes of which scans can hold
// points of interest; during it: whether a point is of interest. The range
// is a box (the visible limit box, the extent of all open scans, or the
// caller's own); optionally the point must also fall inside the selection
// polygon as the active view shows it. The polygon is filled into a byte
// raster in window coordinates (0 outside, 127 on the outline, 255 inside)
// and each point is projected into it with the view's matrices, which costs
// one projection and one read per point instead of a point-in-polygon test.
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"
#include "points/QsGLState.h"
#include "points/QsPointProcessorOptions.h"

class TScanPointsCatalogKeeper;
class TQsLimitBox;
class TQsSelectRange;

inline constexpr int32_t kErrSelectCubes = 30453;
inline constexpr int32_t kErrRefineCubes = 30454;

// The active point view's state as its OpenGL context holds it (the viewport
// last set, the two matrices, the centre) and the size of its panel; false
// when there is no active view. The view keeper supplies it.
using TQsActiveViewStateEvent =
    std::function<bool(TQsGLState &aState, int32_t &aPanelWidth, int32_t &aPanelHeight)>;

// A screen point of a view: X the window x, Y the window depth (0..1), Z the
// window y. False when the point has no window position.
bool GeoToScreen(const TQsGLState &aState, const RPoint3DDbl &aPoint, RPoint3DDbl &aScreen);

class TQsCubesSelector {
public:
  TQsCubesSelector();
  ~TQsCubesSelector();
  TQsCubesSelector(const TQsCubesSelector &) = delete;
  TQsCubesSelector &operator=(const TQsCubesSelector &) = delete;

  // Builds the partial (and with ppoCheckFullIntersection the full) cube
  // lists of every open scan.
  void SelectCubes(int32_t aScanNumber, TPointProcessorOptions aOptions);
  // Whether a world point is of interest (runs once per visited point).
  bool PointIntRange(const RPoint3DDbl &aPnt) const {
    if (!PointInBox(aPnt, FRange))
      return false;
    return !FUseSelectionRegion || PointInRaster(aPnt);
  }
  // Releases the polygon raster; until the next selection no point passes
  // the polygon test.
  void FreeData();

  // Lengths of the lists of a scan (0 for a scan the lists do not cover).
  int32_t Count(int32_t aScan) const { return ListLength(FCubes, aScan); }
  int32_t CountFull(int32_t aScan) const { return ListLength(FCubesFull, aScan); }
  // The lists themselves (range-checked: std::out_of_range).
  const std::vector<int32_t> &Cubes(int32_t aScan) const { return FCubes.at(size_t(aScan)); }
  const std::vector<int32_t> &CubesFull(int32_t aScan) const { return FCubesFull.at(size_t(aScan)); }

  const RBox3DDbl &Range() const { return FRange; }
  void SetRange(const RBox3DDbl &v) { FRange = v; }
  TQsLimitBox *LimitBox() const { return FLimitBox; }
  void SetLimitBox(TQsLimitBox *v) { FLimitBox = v; }
  TQsSelectRange *SelectRegion() const { return FSelectRegion; }
  void SetSelectRegion(TQsSelectRange *v) { FSelectRegion = v; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  // Stands for the view keeper: where the active view's state comes from.
  void SetActiveViewState(TQsActiveViewStateEvent e) { FActiveViewState = std::move(e); }
  const TQsActiveViewStateEvent &ActiveViewState() const { return FActiveViewState; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }

  // The polygon raster (for tests and drawing): width, height, pixel rows
  // from the bottom.
  int32_t RasterWidth() const { return FRasterWidth; }
  int32_t RasterHeight() const { return FRasterHeight; }
  uint8_t RasterPixel(int32_t aColumn, int32_t aRow) const {
    return FRaster[size_t(aRow) * size_t(FRasterWidth) + size_t(aColumn)];
  }
  const RRectDbl &RangeBMP() const { return FRangeBMP; }
  double ScaleFactor() const { return FScaleFactor; }

private:
  struct RPixel {
    int32_t X = 0, Y = 0;
  };
  static int32_t ListLength(const std::vector<std::vector<int32_t>> &aLists, int32_t aScan) {
    return aScan >= 0 && size_t(aScan) < aLists.size() ? static_cast<int32_t>(aLists[size_t(aScan)].size()) : 0;
  }
  void SetError(int32_t aCode);
  bool PointInRaster(const RPoint3DDbl &aPnt) const;
  // Raster column and row of a world point; false without a window position.
  bool RasterPos(const RPoint3DDbl &aPnt, double &aColumn, double &aRow) const;
  bool ListsByRange(int32_t aScanNumber, bool aParsePoints);
  bool MakeRaster(const TQsGLState &aState);
  void RefineByPolygon(const TQsGLState &aState, bool aCheckFull);
  bool EdgeMeetsRect(const RPixel &a, const RPixel &b, int32_t aLeft, int32_t aBottom, int32_t aRight,
                     int32_t aTop) const;
  void DrawPolygon();

  std::vector<std::vector<int32_t>> FCubes;
  std::vector<std::vector<int32_t>> FCubesFull;
  TQsLimitBox *FLimitBox = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  RBox3DDbl FRange;
  RRectDbl FRangeBMP;
  double FScaleFactor = 0;
  std::vector<uint8_t> FRaster;
  int32_t FRasterWidth = 0;
  int32_t FRasterHeight = 0;
  TQsSelectRange *FSelectRegion = nullptr;
  int32_t FSide = 5000;
  TQsActiveViewStateEvent FActiveViewState;
  int32_t FScanNumber = -1;
  TQsGLState FState;  // centre, viewport and matrices at selection time
  // Projection and model-view in one (column-major), and the window-to-
  // raster steps folded in: a point's raster column is
  // (FColumnA * x / w + FColumnB), x and w being its clip coordinates.
  double FClip[16] = {};
  double FColumnA = 0, FColumnB = 0, FRowA = 0, FRowB = 0;
  bool FUseSelectionRegion = false;
  bool FIgnoreLimitBox = false;
  bool FIncludeHidden = false;
  std::vector<RPixel> FVertexes;
  bool FUseSpecRange = false;
};
