#pragma once
// The raster of an orthophoto (TQsOrtho) and of a loft, the spherical panorama
// of one scan around its scanner position (TQsLoft). Each holds two cell
// arrays of equal size with one 32-bit word per cell: ValueI, the colour or
// intensity (0 = empty cell), and ValueZ, the depth code. The conversions
// between world points and raster positions are shared by every module that
// creates, reads, writes or exports these rasters, so their exact form matters.
//
// Concurrency: the rasters carry no locks. A mapped raster maps its whole file
// once and a row is an offset into that mapping, so several threads may write
// distinct cells of the same raster at the same time (the loft builder does).
//
// Error code: 2001 a raster could not be created.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxArray.h"
#include "foundation/vrxSystem.h"
#include "scans/CatalogGeometry.h"

class TScanPointsCatalog;

// An integer rectangle. In raster ranges Top is the larger vertical value
// (row 0) and Bottom the smaller.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

// The value of each coordinate of a scanner position that marks "none".
constexpr double cNoScanerPos = -9999.0;

// A raster cell: a colour word and a depth word.
inline constexpr int64_t kOrthoCellBytes = 8;

// The bytes of rasters a 64-bit run keeps in memory: half the machine's
// physical memory (1,000,000,000 where it cannot be read).
int64_t DefaultRasterMemoryBudget();

// The description of a raster, exchanged with the ortho file and between
// modules.
struct RQsOrthoHeader {
  int32_t Version = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  int32_t Scale = 0;
  int32_t FileAccuracy = 0;
  TRect Range;
  RPoint3DDbl ScanerPos{cNoScanerPos, cNoScanerPos, cNoScanerPos};
  TQsViewerTransformMatrix Matrix;
};

// Asked before rasters of the given size are created: set aMemOrtho to False
// to have them kept in mapped files.
using TOrthoCheckMemEvent = std::function<void(int32_t aNewOrthoWidth, int32_t aNewOrthoHeight, bool &aMemOrtho)>;
// An operation (ActionCode) started (ResultCode 0) or ended (1).
using TReportActionEvent = std::function<void(int32_t aActionCode, int32_t aResultCode)>;

// The current date and time as a day number text with "_" in place of the
// decimal separator, followed by "_" and a number unique within the process,
// so two files made within the clock's resolution never share a name.
std::string UniqueTempStamp();

class TQsOrtho {
public:
  static constexpr int32_t cOrthoVersion = 200;
  static constexpr int32_t cErrCreate = 2001;

  TQsOrtho();
  // Clears first: raster files go with the ortho.
  virtual ~TQsOrtho();
  TQsOrtho(const TQsOrtho &) = delete;
  TQsOrtho &operator=(const TQsOrtho &) = delete;

  // Frees both rasters and deletes their files; error code 0 (no event).
  void Clear();
  // (Re)creates both rasters, zero-filled, at the header's size, in memory or
  // in files of TempDir as OnCheckMem answers; takes Range, Scale,
  // FileAccuracy, ScanerPos and Matrix from the header (not Version or Name).
  // aActualOrtho changes nothing.
  void CreateOrtho(const RQsOrthoHeader &aOrthoInfo, bool aActualOrtho);
  // Moves rasters held in memory into mapped files under the names they
  // carry. On failure (2001) they stay in memory.
  void DumpOrtho();
  // Replaces this ortho's rasters and their header (range, scale, file
  // accuracy, scanner position, matrix) by aSource's, which is left without
  // rasters; this ortho's old rasters go. Lets an edit build a new raster
  // beside the ortho and swap it in only once it is complete.
  void TakeRasters(TQsOrtho &aSource);
  // Width, Height, Scale, FileAccuracy and all four Range values equal.
  bool EquivalentOrtho(const RQsOrthoHeader &aOrthoHeader) const;

  // World point to (column, row, depth code), unrounded.
  virtual RPoint3DDbl GeoToOrtho(const RPoint3DDbl &aPoint) const;
  // (column, depth code, row) to the world point.
  virtual RPoint3DDbl OrthoToGeo(double aX, double aY, double aZ) const;

  int32_t ErrorCode() const { return FErrorCode; }
  int32_t FileAccuracy() const { return FFA; }
  double FileAccuracyFactor() const { return FFileAccuracyFactor; }
  // Of ValueI; 0 without rasters.
  int32_t Width() const;
  int32_t Height() const;
  RQsOrthoHeader Info() const;
  TQsViewerTransformMatrix &Matrix() { return FMatrix; }
  const TQsViewerTransformMatrix &Matrix() const { return FMatrix; }
  const std::string &Name() const { return FName; }
  // Fires OnChangeName.
  void SetName(const std::string &aValue);
  // Changed by a tool since it was read or written: its page offers it for
  // saving before it is closed. A change fires OnChangeName, as the tab that
  // shows the name also marks it.
  bool Modified() const { return FModified; }
  void SetModified(bool aValue);
  const TRect &Range() const { return FRange; }
  int32_t Scale() const { return FScale; }
  const RPoint3DDbl &ScanerPos() const { return FScanerPos; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }
  // Rasters made in memory from now on lie on huge pages (see TArrayMem).
  void SetHugePages(bool aValue) { FHugePages = aValue; }
  // The rasters, or null without rasters.
  TArray *ValueI() const { return FValueI.get(); }
  TArray *ValueZ() const { return FValueZ.get(); }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t aValue) { FVersion = aValue; }

  const TEvent &OnChangeName() const { return FOnChangeName; }
  void SetOnChangeName(TEvent aValue) { FOnChangeName = std::move(aValue); }
  const TEvent &OnChangeRange() const { return FOnChangeRange; }
  void SetOnChangeRange(TEvent aValue) { FOnChangeRange = std::move(aValue); }
  const TOrthoCheckMemEvent &OnCheckMem() const { return FOnCheckMem; }
  void SetOnCheckMem(TOrthoCheckMemEvent aValue) { FOnCheckMem = std::move(aValue); }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }

protected:
  void DoError(int32_t aErrorCode);

  TRect FRange;
  int32_t FScale = 0;
  std::unique_ptr<TArray> FValueZ;
  std::unique_ptr<TArray> FValueI;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  std::filesystem::path FTempDir;
  bool FHugePages = false;
  TQsViewerTransformMatrix FMatrix;
  int32_t FFA = 0;
  RPoint3DDbl FScanerPos{cNoScanerPos, cNoScanerPos, cNoScanerPos};
  TEvent FOnChangeRange;
  std::string FName;
  bool FModified = false;
  double FFileAccuracyFactor = 0.0;
  TOrthoCheckMemEvent FOnCheckMem;
  int32_t FVersion = cOrthoVersion;
  TEvent FOnChangeName;
};

// A loft: the same rasters as an ortho, around the scanner position of one
// scan. Scale is in pixels per radian; Range and Matrix are not used.
class TQsLoft : public TQsOrtho {
public:
  TQsLoft() = default;

  // A point in the scan's own coordinates to (column, row, distance from the
  // scanner).
  RPoint3DDbl GeoToOrtho(const RPoint3DDbl &aPoint) const override;
  // (column, row, distance) to the point in that direction from the scanner,
  // moved by the scan's transform when the scan has one in use.
  RPoint3DDbl OrthoToGeo(double aX, double aY, double aZ) const override;

  // The scan the loft belongs to; not owned.
  TScanPointsCatalog *PointsCatalog() const { return FPointsCatalog; }
  void SetPointsCatalog(TScanPointsCatalog *aValue) { FPointsCatalog = aValue; }

private:
  TScanPointsCatalog *FPointsCatalog = nullptr;
};
