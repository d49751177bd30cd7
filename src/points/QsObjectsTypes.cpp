/*
 * Implements the scene objects. The selection polygon edits its vertices silently, and the
 * measuring polyline fires OnChange on every change. The clipboard cloud's calloc buffer is
 * bounded by physical memory. The limit box orders its range and counts loans that hold back
 * events. The owner decides the teardown order. Accessors that would hand out a vertex or buffer
 * throw std::out_of_range when there is none, instead of returning null.
 */
#include "points/QsObjectsTypes.h"

#include "foundation/vrx3DObjects.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <unistd.h>

namespace {

[[noreturn]] void RangeError(const char *aWhat) { throw std::out_of_range(aWhat); }

// Physical memory: Linux overcommits, so a request beyond it would
// "succeed" and later kill the program instead of returning False.
int64_t MemoryCeiling() {
  // A failed or non-positive answer from sysconf means no ceiling, so INT64_MAX is returned.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0)
    return INT64_MAX;
  // For example, 4194304 pages of 4096 bytes gives 17179869184 bytes.
  return static_cast<int64_t>(pages) * size;
}

} // namespace

// ---- TQsSelectRange ----

void TQsSelectRange::DeleteLastVertex() {
  if (!FVertexes.empty())
    FVertexes.pop_back();
}

// For example, with 3 vertices, aNumber 7 drops index 2. On an empty polygon nothing happens.
void TQsSelectRange::DeleteVertex(int32_t aNumber) {
  if (aNumber < 0 || FVertexes.empty())
    return;
  if (aNumber >= VertexCount() - 1)
    FVertexes.pop_back();
  else
    FVertexes.erase(FVertexes.begin() + aNumber);
}

// For example, [A, B, M] becomes [A, M]. With fewer than two vertices nothing happens.
void TQsSelectRange::UnDoLastVertex() {
  if (FVertexes.size() < 2)
    return;
  FVertexes.erase(FVertexes.end() - 2);
}

// This also reopens the polygon, so a new one starts unclosed.
void TQsSelectRange::ClearRegion() {
  FVertexes.clear();
  FClosed = false;
}

const RPoint3DDbl *TQsSelectRange::Vertexes() const {
  if (FVertexes.empty())
    RangeError("selection polygon has no vertex");
  return FVertexes.data();
}

RPoint3DDbl *TQsSelectRange::Vertexes() {
  if (FVertexes.empty())
    RangeError("selection polygon has no vertex");
  return FVertexes.data();
}

RPoint3DDbl TQsSelectRange::LastVertex() const {
  if (FVertexes.empty())
    RangeError("selection polygon has no vertex");
  return FVertexes.back();
}

void TQsSelectRange::SetLastVertex(const RPoint3DDbl &aValue) {
  if (FVertexes.empty())
    RangeError("selection polygon has no vertex");
  FVertexes.back() = aValue;
}

// OnVisible fires even when the value does not change.
void TQsSelectRange::SetVisible(bool aValue) {
  FVisible = aValue;
  Fire(FOnVisible);
}

// ---- TQsMeasuring ----

TQsMeasuring::~TQsMeasuring() { Clear(); }

void TQsMeasuring::AddVertex(const RPoint3DDbl &aPoint) {
  FVertexes.push_back(aPoint);
  Fire(FOnChange);
}

// OnChange fires even when there was no vertex to drop.
void TQsMeasuring::Close() {
  if (!FVertexes.empty())
    FVertexes.pop_back();
  Fire(FOnChange);
}

// The destructor also calls this, so a set OnChange handler runs while the polyline is being
// destroyed.
void TQsMeasuring::Clear() {
  FFixed = false;
  FVertexes.clear();
  Fire(FOnChange);
}

RPoint3DDbl TQsMeasuring::Vertex(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= VertexCount())
    RangeError("measuring vertex out of range");
  return FVertexes[aNumber];
}

void TQsMeasuring::SetVertex(int32_t aNumber, const RPoint3DDbl &aValue) {
  if (aNumber < 0 || aNumber >= VertexCount())
    RangeError("measuring vertex out of range");
  FVertexes[aNumber] = aValue;
  Fire(FOnChange);
}

RPoint3DDbl TQsMeasuring::LastVertex() const {
  if (FVertexes.empty())
    RangeError("measuring polyline has no vertex");
  return FVertexes.back();
}

void TQsMeasuring::SetLastVertex(const RPoint3DDbl &aValue) {
  if (FVertexes.empty())
    RangeError("measuring polyline has no vertex");
  FVertexes.back() = aValue;
  Fire(FOnChange);
}

// For example, (0,0,0), (3,4,0), (3,4,12) gives 5 + 12 = 17. With fewer than two vertices the
// result is 0.
double TQsMeasuring::PathLength() const {
  double sum = 0.0;
  for (size_t i = 1; i < FVertexes.size(); ++i) {
    const RPoint3DDbl &a = FVertexes[i - 1], &b = FVertexes[i];
    sum += std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y) + (b.Z - a.Z) * (b.Z - a.Z));
  }
  return sum;
}

// ---- TQsPoints ----

// The records are plain numbers, so all-zero bytes from calloc are zeroed
// records; calloc also leaves untouched pages unbacked until used.
static_assert(std::is_trivially_copyable_v<RScanPointDbl>);

// The old buffer is dropped first, so every false return leaves the cloud with no buffer and Count
// 0. A LimitCount of zero or less is refused.
bool TQsPoints::CreateLimitPoints() {
  FPoints.reset();
  FCapacity = 0;
  FCount = 0;
  if (FLimitCount <= 0)
    return false;
  // The size is computed in 64 bits, so a large LimitCount is compared with the ceiling before any
  // allocation.
  const int64_t bytes = static_cast<int64_t>(FLimitCount) * static_cast<int64_t>(sizeof(RScanPointDbl));
  if (bytes > MemoryCeiling())
    return false;
  auto *p = static_cast<RScanPointDbl *>(std::calloc(static_cast<size_t>(FLimitCount), sizeof(RScanPointDbl)));
  if (!p)
    return false;
  FPoints.reset(p);
  FCapacity = FLimitCount;
  return true;
}

void TQsPoints::Clear() {
  FPoints.reset();
  FCapacity = 0;
  FCount = 0;
  DoChange();
}

RScanPointDbl *TQsPoints::Points() {
  if (!FPoints)
    RangeError("clipboard cloud has no buffer");
  return FPoints.get();
}

const RScanPointDbl *TQsPoints::Points() const {
  if (!FPoints)
    RangeError("clipboard cloud has no buffer");
  return FPoints.get();
}

// For example, with capacity 100, 150 gives 100 and -3 gives 0. Without a buffer the capacity is
// 0, so Count stays 0.
void TQsPoints::SetCount(int32_t aValue) { FCount = aValue < 0 ? 0 : (aValue > FCapacity ? FCapacity : aValue); }

// ---- TQsLimitBox ----

TQsLimitBox::TQsLimitBox() { FRange = RBox3DDbl{0, 0, 0, 0, 0, 0}; }

// Each axis is ordered. For example, X1 5 and X2 2 are stored as X1 2 and X2 5.
void TQsLimitBox::Store(const RBox3DDbl &aValue) {
  FRange.X1 = std::fmin(aValue.X1, aValue.X2);
  FRange.X2 = std::fmax(aValue.X1, aValue.X2);
  FRange.Y1 = std::fmin(aValue.Y1, aValue.Y2);
  FRange.Y2 = std::fmax(aValue.Y1, aValue.Y2);
  FRange.Z1 = std::fmin(aValue.Z1, aValue.Z2);
  FRange.Z2 = std::fmax(aValue.Z1, aValue.Z2);
}

namespace {
bool Takes(const RBox3DDbl &aValue) {
  // "!=" is false for NaN as well as for equal bounds.
  if (!(aValue.X1 != aValue.X2) || !(aValue.Y1 != aValue.Y2) || !(aValue.Z1 != aValue.Z2))
    return false;
  // Rejects a box with any NaN bound, for example X1 NaN with X2 0.
  return !(std::isnan(aValue.X1) || std::isnan(aValue.X2) || std::isnan(aValue.Y1) || std::isnan(aValue.Y2) ||
           std::isnan(aValue.Z1) || std::isnan(aValue.Z2));
}
// This is an exact comparison. Restore uses it to decide whether OnChange is owed after a loan.
bool Same(const RBox3DDbl &a, const RBox3DDbl &b) {
  return a.X1 == b.X1 && a.X2 == b.X2 && a.Y1 == b.Y1 && a.Y2 == b.Y2 && a.Z1 == b.Z1 && a.Z2 == b.Z2;
}
} // namespace

// While the box is lent the range is stored, but no event fires and none is kept for later.
void TQsLimitBox::SetRange(const RBox3DDbl &aValue) {
  if (!Takes(aValue))
    return;
  Store(aValue);
  if (!Lent())
    Fire(FOnChange);
}

// Only the first of several nested loans saves the box. An invalid aRange keeps the current range,
// but the box is still shown.
void TQsLimitBox::Lend(const RBox3DDbl &aRange) {
  if (FLent++ == 0) {
    FRangeBeforeLoan = FRange;
    FVisibleBeforeLoan = FVisible;
  }
  if (Takes(aRange))
    Store(aRange);
  FVisible = true;
}

void TQsLimitBox::Restore(const RBox3DDbl &aRange, bool aVisible) {
  // Both back before either event: a view that redraws on the range must
  // not filter by the old range while the box still reads as shown (a box
  // never set is flat and would hide every point).
  FRange = aRange;
  FVisible = aVisible;
  bool changed = true, shown = true;
  // With no loan open, both events always fire. On a nested loan the values are set, and only the
  // last Restore compares them with the box saved before the first loan and fires.
  if (FLent > 0) {
    if (--FLent > 0)
      return;
    changed = !Same(FRange, FRangeBeforeLoan);
    shown = FVisible != FVisibleBeforeLoan;
  }
  if (changed)
    Fire(FOnChange);
  if (shown)
    Fire(FOnVisible);
}

// While the box is lent, the visibility changes without an event.
void TQsLimitBox::SetVisible(bool aValue) {
  FVisible = aValue;
  if (!Lent())
    Fire(FOnVisible);
}

// ---- TQsObjectKeeper ----

TQsObjectKeeper::TQsObjectKeeper()
    : FSelectRange(std::make_unique<TQsSelectRange>()), FMeasuring(std::make_unique<TQsMeasuring>()),
      FPointCloud(std::make_unique<TQsPoints>()), FSectionsLongitudinal(std::make_unique<T3DObjectsKeeper>()),
      FSectionsDiametrical(std::make_unique<T3DObjectsKeeper>()), FLimitBox(std::make_unique<TQsLimitBox>()) {}

// OnError is dropped first, then the owned objects go in this fixed order. The referenced catalogs
// are not freed here.
TQsObjectKeeper::~TQsObjectKeeper() {
  FOnError = nullptr;
  FPointCloud.reset();
  FLimitBox.reset();
  FSelectRange.reset();
  FMeasuring.reset();
  FSectionsLongitudinal.reset();
  FSectionsDiametrical.reset();
}
