#pragma once
// Point pairs of the starting-value calculation and the selection of base
// points still to be found on a photograph.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "photo/KvPoints.h"

struct RComplitePoint {
  RBasePoint PntB;
  RDefinePoint PntD;
  int32_t Number = 0; // place in its triple, 0..2
};

struct RPairPoint {
  RComplitePoint Point1;
  RComplitePoint Point2;
  double GeoDistance = 0.0; // distance of the two base points
  double CosP1P2 = 0.0;     // cosine of the angle between the two image rays
};

class TPairPoints {
public:
  void Clear() { FPairPoints.clear(); }
  void AddPoint(const RPairPoint &aPairPoint) { FPairPoints.push_back(aPairPoint); }
  // Indices must be valid (std::out_of_range otherwise).
  RPairPoint GetPairPoint(int32_t aNumber) const { return FPairPoints.at(static_cast<size_t>(aNumber)); }
  void SetPairPoint(int32_t aNumber, const RPairPoint &aValue) {
    FPairPoints.at(static_cast<size_t>(aNumber)) = aValue;
  }
  int32_t Count() const { return static_cast<int32_t>(FPairPoints.size()); }

private:
  std::vector<RPairPoint> FPairPoints;
};

// Whether a name fits a mask: same length, "*" standing for one character.
bool NameMatchesMask(const std::string &aName, const std::string &aMask);

class TFindPointsSelection {
public:
  TFindPointsSelection() = default;
  ~TFindPointsSelection();
  TFindPointsSelection(const TFindPointsSelection &) = delete;
  TFindPointsSelection &operator=(const TFindPointsSelection &) = delete;

  void Clear();
  void AddItem(int32_t aID);
  // Indices must be valid (std::out_of_range otherwise).
  void DeleteItem(int32_t aNumber);
  int32_t GetItem(int32_t aNumber) const { return FItems.at(static_cast<size_t>(aNumber)); }
  void SetItem(int32_t aNumber, int32_t aValue);
  int32_t GetItemNumber(int32_t aID) const;
  bool Selected(int32_t aID) const { return GetItemNumber(aID) >= 0; }
  void SelectAll();
  int32_t SelectByMask(const std::string &aMask);
  void ActualizeDefines();

  bool AddToSelection() const { return FAddToSelection; }
  void SetAddToSelection(bool aValue) { FAddToSelection = aValue; }
  TBasePoints *BasePoints() const { return FBasePoints; }
  void SetBasePoints(TBasePoints *aValue) { FBasePoints = aValue; }
  TDefinePoints *DefinePoints() const { return FDefinePoints; }
  void SetDefinePoints(TDefinePoints *aValue) { FDefinePoints = aValue; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }

private:
  bool Measured(int32_t aID) const { return FDefinePoints && FDefinePoints->Defined(aID); }

  std::vector<int32_t> FItems;
  bool FAddToSelection = false;
  TBasePoints *FBasePoints = nullptr;
  TDefinePoints *FDefinePoints = nullptr;
  std::string FMask;
  TEvent FOnChange;
};
