#pragma once
// The raster of an image project with its size and resolution, and the
// polygons drawn over it (directing lines, transformation regions, marks),
// kept in lists with an active member and stored in polygon files.
//
// Error codes: 12107 reading a polygon file failed, 12108 writing it failed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxBMP.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"

constexpr int32_t KV_ERR_OBJECTS_READ = 12107;
constexpr int32_t KV_ERR_OBJECTS_WRITE = 12108;

class TKvImage {
public:
  TKvImage();
  ~TKvImage();
  TKvImage(const TKvImage &) = delete;
  TKvImage &operator=(const TKvImage &) = delete;

  // Copies the raster with its pixel format and takes its size; no event.
  void AssignBitMap(TBMP &aBitMap);
  // Empties the raster and the size; no event.
  void Clear();
  // A 24-bit raster of that size (black), then OnChange.
  void SetMatrix(int32_t aWidth, int32_t aHeight);
  uint8_t *GetScanLine(int32_t aRow) { return FBitMap->GetScanLine(aRow); }

  TBMPMem &BitMap() { return *FBitMap; }
  const std::string &Name() const { return FName; }
  void SetName(const std::string &aValue) { FName = aValue; }
  int32_t Resolution() const { return FResolution; }
  void SetResolution(int32_t aValue) { FResolution = aValue; }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t aValue) { FWidth = aValue; }
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t aValue) { FHeight = aValue; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }

private:
  int32_t FResolution = 0;
  std::string FName;
  std::unique_ptr<TBMPMem> FBitMap;
  TEvent FOnChange;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
};

class TKvGraphObject {
public:
  TKvGraphObject() = default;
  TKvGraphObject(const TKvGraphObject &) = delete;
  TKvGraphObject &operator=(const TKvGraphObject &) = delete;

  void Clear();
  void AddVertex(const RPointDbl &aVertex);
  void SetVertex(int32_t aNumber, const RPointDbl &aValue);
  void DeleteVertex(int32_t aNumber);
  // The index must be valid (std::out_of_range otherwise).
  RPointDbl GetVertex(int32_t aNumber) const { return FVertexes.at(static_cast<size_t>(aNumber)); }

  int32_t CountVertexes() const { return static_cast<int32_t>(FVertexes.size()); }
  // Smallest and largest X and Y; an empty polygon has Right < Left.
  const RRectDbl &Range() const { return FRange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }

private:
  void UpdateRange();

  std::vector<RPointDbl> FVertexes;
  RRectDbl FRange{0, 0, -1, 0};
  TEvent FOnChange;
};

class TKvGraphObjectKeeper {
public:
  TKvGraphObjectKeeper() = default;
  ~TKvGraphObjectKeeper();
  TKvGraphObjectKeeper(const TKvGraphObjectKeeper &) = delete;
  TKvGraphObjectKeeper &operator=(const TKvGraphObjectKeeper &) = delete;

  void Clear();
  // A new empty polygon at the end, made active.
  TKvGraphObject *NewObject();
  // Takes the polygon out of the list and hands it to the caller.
  std::unique_ptr<TKvGraphObject> DeleteObject(int32_t aNumber);
  TKvGraphObject *GetObject(int32_t aNumber) const { return FObjects.at(static_cast<size_t>(aNumber)).get(); }
  // Puts a polygon at the index and hands back the one that was there.
  std::unique_ptr<TKvGraphObject> SetObject(int32_t aNumber, std::unique_ptr<TKvGraphObject> aValue);
  void ReadObjects();
  void WriteObjects();

  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue) { FActiveNumber = aValue; }
  TKvGraphObject *ActiveObject() const { return GetObject(FActiveNumber); }
  int32_t CountObjects() const { return static_cast<int32_t>(FObjects.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &FileHeader() const { return FFileHeader; }
  void SetFileHeader(const std::string &aValue) { FFileHeader = aValue; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void Bind(TKvGraphObject &aObject);

  std::vector<std::unique_ptr<TKvGraphObject>> FObjects;
  std::string FFileName;
  int32_t FActiveNumber = -1;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::string FFileHeader;
  TEvent FOnChange;
};
