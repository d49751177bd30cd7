#pragma once
// The objects the user places in the 3-D scene of the points page and the
// tools work on: the selection polygon, the measuring polyline, the clipboard
// cloud of copied points, the limit box, and their owner, which also keeps
// the section lists and references to the mark catalogs, the geodetic
// catalogue and the photo cloud's feature catalogs. World coordinates.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "scans/ScanPointsUpLayer.h"

class TQsMarkCatalog;
class TQsMarkCatalogKeeper;
class TQsCLFeatureCatalogKeeper;
// Kept behind a pointer: its header brings a colour type that clashes with
// the scans' one, and users of the keeper that also see scans must compile.
class T3DObjectsKeeper;

// A posed photo as the views draw it: the apex and the four corners of its
// camera in world coordinates, and its texture in the views' shared context
// (0: none). The photo cloud hands them over through a function, as it sits
// above this module.
struct RQsPhotoCamera {
  RPoint3DDbl Apex;
  RPoint3DDbl Corners[4];
  uint32_t Texture = 0;
};
using TQsPhotoCamerasFunc = std::function<void(std::vector<RQsPhotoCamera> &aCameras)>;

// The selection polygon. While the user draws, the last vertex follows the
// mouse; Closed tells that the polygon is finished. No vertex operation fires
// an event.
class TQsSelectRange {
public:
  TQsSelectRange() = default;
  TQsSelectRange(const TQsSelectRange &) = delete;
  TQsSelectRange &operator=(const TQsSelectRange &) = delete;

  void AddVertex(const RPoint3DDbl &aVertex) { FVertexes.push_back(aVertex); }
  // Nothing to drop on an empty polygon.
  void DeleteLastVertex();
  // An index at or past the last drops the last; a negative one is ignored.
  void DeleteVertex(int32_t aNumber);
  // Drops the second-to-last vertex and keeps the one that follows the mouse.
  void UnDoLastVertex();
  void ClearRegion();
  void CloseRegion() { FClosed = true; }

  // The first vertex; throws std::out_of_range when there is none.
  const RPoint3DDbl *Vertexes() const;
  RPoint3DDbl *Vertexes();
  int32_t VertexCount() const { return static_cast<int32_t>(FVertexes.size()); }
  // Both throw std::out_of_range on an empty polygon.
  RPoint3DDbl LastVertex() const;
  void SetLastVertex(const RPoint3DDbl &aValue);
  bool Visible() const { return FVisible; }
  void SetVisible(bool aValue);
  bool Closed() const { return FClosed; }
  const TEvent &OnVisible() const { return FOnVisible; }
  void SetOnVisible(TEvent aValue) { FOnVisible = std::move(aValue); }

private:
  std::vector<RPoint3DDbl> FVertexes;
  bool FVisible = false;
  bool FClosed = false;
  TEvent FOnVisible;
};

// The measuring polyline; every change fires OnChange.
class TQsMeasuring {
public:
  TQsMeasuring() = default;
  ~TQsMeasuring();
  TQsMeasuring(const TQsMeasuring &) = delete;
  TQsMeasuring &operator=(const TQsMeasuring &) = delete;

  void AddVertex(const RPoint3DDbl &aPoint);
  // Drops the vertex that followed the mouse, when there is one.
  void Close();
  void Clear();

  // Index outside 0 .. VertexCount - 1 throws std::out_of_range.
  RPoint3DDbl Vertex(int32_t aNumber) const;
  void SetVertex(int32_t aNumber, const RPoint3DDbl &aValue);
  RPoint3DDbl LastVertex() const;
  void SetLastVertex(const RPoint3DDbl &aValue);
  int32_t VertexCount() const { return static_cast<int32_t>(FVertexes.size()); }
  // Sum of the 3-D distances between consecutive vertices.
  double PathLength() const;
  bool Fixed() const { return FFixed; }
  void SetFixed(bool aValue) { FFixed = aValue; }
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aValue) { FOnChange = std::move(aValue); }

private:
  std::vector<RPoint3DDbl> FVertexes;
  TEvent FOnChange;
  bool FFixed = false;
};

// Capacity of the clipboard cloud until the points settings set their own.
inline constexpr int32_t kQsPointsDefaultLimit = 5000000;

// The clipboard cloud: a buffer of LimitCount records of which Count are in
// use, and the bounds of the copied points, which the copy tool keeps.
class TQsPoints {
public:
  TQsPoints() = default;
  TQsPoints(const TQsPoints &) = delete;
  TQsPoints &operator=(const TQsPoints &) = delete;

  // Allocates LimitCount zeroed records (dropping an earlier buffer and
  // resetting Count). False, with no buffer, when the memory is not there.
  bool CreateLimitPoints();
  // Releases the buffer, Count := 0, fires OnChange.
  void Clear();
  void DoChange() { Fire(FOnChange); }

  // The first record; throws std::out_of_range when no buffer is allocated.
  RScanPointDbl *Points();
  const RScanPointDbl *Points() const;
  bool Allocated() const { return static_cast<bool>(FPoints); }
  int32_t Count() const { return FCount; }
  // Kept within 0 .. the allocated capacity.
  void SetCount(int32_t aValue);
  int32_t LimitCount() const { return FLimitCount; }
  void SetLimitCount(int32_t aValue) { FLimitCount = aValue; }
  double MaxX() const { return FMaxX; }
  double MaxY() const { return FMaxY; }
  double MaxZ() const { return FMaxZ; }
  double MinX() const { return FMinX; }
  double MinY() const { return FMinY; }
  double MinZ() const { return FMinZ; }
  void SetMaxX(double aValue) { FMaxX = aValue; }
  void SetMaxY(double aValue) { FMaxY = aValue; }
  void SetMaxZ(double aValue) { FMaxZ = aValue; }
  void SetMinX(double aValue) { FMinX = aValue; }
  void SetMinY(double aValue) { FMinY = aValue; }
  void SetMinZ(double aValue) { FMinZ = aValue; }
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aValue) { FOnChange = std::move(aValue); }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }

private:
  struct TFree {
    void operator()(RScanPointDbl *p) const { std::free(p); }
  };
  std::unique_ptr<RScanPointDbl, TFree> FPoints;
  int32_t FCapacity = 0;
  TEvent FOnChange;
  int32_t FLimitCount = kQsPointsDefaultLimit;
  TErrorEvent FOnError;
  double FMaxZ = 0.0, FMaxX = 0.0, FMaxY = 0.0, FMinZ = 0.0, FMinX = 0.0, FMinY = 0.0;
  int32_t FCount = 0;
};

// The box that limits the views and, unless told otherwise, every tool.
class TQsLimitBox {
public:
  TQsLimitBox();
  TQsLimitBox(const TQsLimitBox &) = delete;
  TQsLimitBox &operator=(const TQsLimitBox &) = delete;

  const RBox3DDbl &Range() const { return FRange; }
  // A box that is flat or NaN on any axis is ignored (no change, no event);
  // otherwise each axis is ordered, stored, and OnChange fires.
  void SetRange(const RBox3DDbl &aValue);
  bool Visible() const { return FVisible; }
  void SetVisible(bool aValue);
  // Lends the box to a command that reads it while it runs: the range (taken
  // as SetRange takes it) and the box shown hold at once for its readers, but
  // no event fires while it is lent, so the views do not redraw through the
  // command's box in the middle of its run.
  void Lend(const RBox3DDbl &aRange);
  bool Lent() const { return FLent > 0; }
  // Gives the box back the range and visibility it had before a command
  // borrowed it, whatever that range was (one never set is flat). After a
  // loan only what differs from the box before the loan fires.
  void Restore(const RBox3DDbl &aRange, bool aVisible);
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aValue) { FOnChange = std::move(aValue); }
  const TEvent &OnVisible() const { return FOnVisible; }
  void SetOnVisible(TEvent aValue) { FOnVisible = std::move(aValue); }

private:
  void Store(const RBox3DDbl &aValue);

  bool FVisible = false;
  RBox3DDbl FRange;
  // Loans open, and the box as it stood before the first.
  int32_t FLent = 0;
  RBox3DDbl FRangeBeforeLoan;
  bool FVisibleBeforeLoan = false;
  TEvent FOnChange;
  TEvent FOnVisible;
};

// Owns the scene objects and the two section lists; references the catalogs
// that others own (each may be null until its owner sets it).
class TQsObjectKeeper {
public:
  TQsObjectKeeper();
  ~TQsObjectKeeper();
  TQsObjectKeeper(const TQsObjectKeeper &) = delete;
  TQsObjectKeeper &operator=(const TQsObjectKeeper &) = delete;

  TQsSelectRange *SelectRegion() const { return FSelectRange.get(); }
  TQsMeasuring *Measuring() const { return FMeasuring.get(); }
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  void SetMarksCatalogs(TQsMarkCatalogKeeper *aValue) { FMarksCatalogs = aValue; }
  TQsCLFeatureCatalogKeeper *FeatureCatalogs() const { return FFeatureCatalogs; }
  void SetFeatureCatalogs(TQsCLFeatureCatalogKeeper *aValue) { FFeatureCatalogs = aValue; }
  // The posed photos of the feature catalogs, in catalog order.
  const TQsPhotoCamerasFunc &PhotoCameras() const { return FPhotoCameras; }
  void SetPhotoCameras(TQsPhotoCamerasFunc aValue) { FPhotoCameras = std::move(aValue); }
  TQsPoints *PointCloud() const { return FPointCloud.get(); }
  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal.get(); }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical.get(); }
  TQsLimitBox *LimitBox() const { return FLimitBox.get(); }
  TQsMarkCatalog *GeoCatalog() const { return FGeoCatalog; }
  void SetGeoCatalog(TQsMarkCatalog *aValue) { FGeoCatalog = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }

private:
  std::unique_ptr<TQsSelectRange> FSelectRange;
  std::unique_ptr<TQsMeasuring> FMeasuring;
  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  TQsCLFeatureCatalogKeeper *FFeatureCatalogs = nullptr;
  TQsPhotoCamerasFunc FPhotoCameras;
  std::unique_ptr<TQsPoints> FPointCloud;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::unique_ptr<T3DObjectsKeeper> FSectionsLongitudinal;
  std::unique_ptr<T3DObjectsKeeper> FSectionsDiametrical;
  std::unique_ptr<TQsLimitBox> FLimitBox;
  TQsMarkCatalog *FGeoCatalog = nullptr;
};
