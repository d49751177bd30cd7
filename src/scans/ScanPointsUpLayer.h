#pragma once
// The overview point set kept in memory (one per catalog, one combined per
// keeper) and the holder of the views that the catalogs of one keeper share.
#include <cstdint>
#include <vector>

#include "foundation/vrxSystem.h"

// An overview point in memory.
struct RScanPointDbl {
  uint32_t Number = 0;
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
  uint32_t Clr = 0;
};

inline constexpr int32_t kErrUpLayerMemory = 2034;

class TScanPointsUpLayer {
public:
  TScanPointsUpLayer() = default;
  ~TScanPointsUpLayer() { Clear(); }
  TScanPointsUpLayer(const TScanPointsUpLayer &) = delete;
  TScanPointsUpLayer &operator=(const TScanPointsUpLayer &) = delete;

  // Point count 0 and the buffer freed.
  void Clear();
  // The buffer freed; Buffered False.
  void ClearBuffer();
  // Error code 0, then a buffer of PointCount records (2034 when memory runs out).
  void CreateBuffer();
  // Stores the floor of each bound.
  void SetMinMax(double aMinX, double aMaxX, double aMinY, double aMaxY, double aMinZ, double aMaxZ);

  bool Buffered() const { return FBuffered; }
  void SetBuffered(bool v) { FBuffered = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t PointCount() const { return FPointCount; }
  void SetPointCount(int32_t v) { FPointCount = v; }
  std::vector<RScanPointDbl> &Points() { return FPoints; }
  const std::vector<RScanPointDbl> &Points() const { return FPoints; }
  int32_t MinXi() const { return FMinXi; }
  int32_t MinYi() const { return FMinYi; }
  int32_t MinZi() const { return FMinZi; }
  int32_t MaxXi() const { return FMaxXi; }
  int32_t MaxYi() const { return FMaxYi; }
  int32_t MaxZi() const { return FMaxZi; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }

private:
  void SetError(int32_t aCode);

  std::vector<RScanPointDbl> FPoints;
  int32_t FMinXi = 0, FMinYi = 0, FMinZi = 0, FMaxXi = 0, FMaxYi = 0, FMaxZi = 0;
  bool FBuffered = false;
  int32_t FPointCount = 0;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
};

// The three views the catalogs of one keeper share: the catalog file's, the
// working copy's and the older versions' index lists. A catalog maps its
// whole file once, so a view here is a position inside that mapping and stays
// valid while the catalog is open; the slots still say which view a catalog
// handed out last.
class TScanPointMapper {
public:
  uint8_t *HardStart = nullptr;
  uint8_t *HardStartCopy = nullptr;
  uint8_t *HardStartLayer = nullptr;
};
