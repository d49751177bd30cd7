/*
 * Holds one overview point buffer in memory: CreateBuffer sizes it from the point count set
 * before, reporting a failed allocation through the error code and the OnError event, Clear and
 * ClearBuffer release it, and SetMinMax keeps integer floors of the bounds.
 */
#include "scans/ScanPointsUpLayer.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "foundation/vrxRound.h"

void TScanPointsUpLayer::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TScanPointsUpLayer::Clear() {
  FPointCount = 0;
  ClearBuffer();
}

void TScanPointsUpLayer::ClearBuffer() {
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  std::vector<RScanPointDbl>().swap(FPoints);
  FBuffered = false;
}

void TScanPointsUpLayer::CreateBuffer() {
  SetError(0);
  try {
    // A negative count gives an empty buffer rather than a wrapped, huge size.
    std::vector<RScanPointDbl> buf(static_cast<size_t>(FPointCount > 0 ? FPointCount : 0));
    FPoints.swap(buf);
  } catch (const std::bad_alloc &) {
    std::vector<RScanPointDbl>().swap(FPoints);
    SetError(kErrUpLayerMemory);
  } catch (const std::length_error &) {
    std::vector<RScanPointDbl>().swap(FPoints);
    SetError(kErrUpLayerMemory);
  }
}

namespace {
int32_t FloorToInt(double v) {
  double f = std::floor(v);
  int32_t r = 0;
  return TryRound32(f, r) ? r : (std::isnan(f) ? 0 : (f > 0 ? INT32_MAX : INT32_MIN));
}
} // namespace

void TScanPointsUpLayer::SetMinMax(double aMinX, double aMaxX, double aMinY, double aMaxY, double aMinZ,
                                   double aMaxZ) {
  FMinXi = FloorToInt(aMinX);
  FMaxXi = FloorToInt(aMaxX);
  FMinYi = FloorToInt(aMinY);
  FMaxYi = FloorToInt(aMaxY);
  FMinZi = FloorToInt(aMinZ);
  FMaxZi = FloorToInt(aMaxZ);
}
