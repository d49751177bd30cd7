#pragma once
// The search for target candidates in one band of rows of a raster (a loft):
// a first pass correlates every non-empty cell with the smallest pattern set,
// a second pass, where the first responded, with the set that suits the cell's
// distance from the scanner; nearby candidates merge into one mark of the
// search's own catalog, a 3-D point in the scan's coordinates.
//
// Several searches may run at once on one raster, each in its own thread with
// its own object: the raster and the pattern sets are only read.
//
// Error codes: 30407 the search failed (a pattern set not loaded, a raster row
// missing, an intensity out of range); 1 the stop flag was raised (polled once
// a row), the marks of the band dropped. The end event is then not fired.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsMarkCatalog.h"
#include "registration/QsMarkFilter.h"
#include "registration/QsLoftTiles.h"
#include "registration/QsMarkWindow.h"
#include "scans/QsOrtho.h"

inline constexpr int32_t kErrFindMark = 30407;

// One cell's first-pass response: its index in the band (row by row) and value.
struct TQsMarkResponse {
  int64_t Cell = 0;
  double Value = 0.0;
  bool operator==(const TQsMarkResponse &) const = default;
};

enum class TQsScanLoftMarkParserStatus : int { qsslmpsNone = 0, qsslmpsByOrtho = 1, qsslmpsByBitMap = 2 };

// A cell that passed the second pass: column, depth cell value, row.
struct TQsMarkCandidate {
  int32_t X = 0;
  int32_t Z = 0;
  int32_t Y = 0;
};

// Merges candidates: each cluster is the first candidate left and every other
// one whose squared distance in columns and rows from it is below 2 x N^2; its
// centre is the rounded mean (column, depth, row); the first candidate and
// those that near the centre leave the list. The centres in order. With a
// column period (a raster round a full turn) columns are counted round it.
std::vector<TQsMarkCandidate> MergeMarkCandidates(const std::vector<TQsMarkCandidate> &aCandidates, int32_t aSize,
                                                  int32_t aPeriod = 0);

class TQsScanLoftMarkParserCustom {
public:
  // Response limits of the two passes (absolute values, strictly above).
  static constexpr double cPass1Limit = 0.75;
  static constexpr double cPass2Limit = 0.975;
  static constexpr int32_t cPass1Contrast = 30;

  TQsScanLoftMarkParserCustom();
  virtual ~TQsScanLoftMarkParserCustom();
  TQsScanLoftMarkParserCustom(const TQsScanLoftMarkParserCustom &) = delete;
  TQsScanLoftMarkParserCustom &operator=(const TQsScanLoftMarkParserCustom &) = delete;

  // Searches the band Range; the marks are left in MarkCatalog.
  void FoundMarks();

  TQsScanLoftMarkParserStatus Status() const { return FStatus; }
  const TRect &Range() const { return FRange; }
  // Columns Left .. Right - 1, rows Top .. Bottom - 1.
  void SetRange(const TRect &aValue) { FRange = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  TQsMarkCatalog &MarkCatalog() const { return *FMarkCatalog; }
  TQsMarkFilterCatalog *MarkFilters() const { return FMarkFilters; }
  void SetMarkFilters(TQsMarkFilterCatalog *aValue) { FMarkFilters = aValue; }
  // The candidates of the last search, in the order found.
  const std::vector<TQsMarkCandidate> &Candidates() const { return FCandidates; }
  // The side of the pattern set of the last second-pass window of the last
  // search (the first set's without one): the candidates merge by it.
  int32_t LastSetSize() const { return FLastSetSize; }
  // Every non-zero first-pass response of the last search, in band order;
  // kept only when asked for before the search (a whole band of them is as
  // large as the raster).
  const std::vector<TQsMarkResponse> &ResponseMap() const { return FResponse; }
  bool KeepResponseMap() const { return FKeepResponseMap; }
  void SetKeepResponseMap(bool aValue) { FKeepResponseMap = aValue; }
  // A flag the search polls once a row; raised, the search ends with code 1.
  // Several searches may share one. The flag must outlive the search.
  void SetStopFlag(const std::atomic<bool> *aFlag) { FStopFlag = aFlag; }

  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnEndProcess(TEvent aEvent) { FOnEndProcess = std::move(aEvent); }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

protected:
  virtual TPoint GetImageSize() const = 0;
  virtual const uint32_t *GetIntensityLine(int32_t aRow) const = 0;
  virtual const uint32_t *GetDepthLine(int32_t aRow) const = 0;
  virtual RPoint3DDbl GetScanPos() const = 0;
  virtual RPoint3DDbl PixelToGeo(int32_t aX, int32_t aY, int32_t aZ) const = 0;
  // The number of columns of a full turn when the raster closes on itself
  // (column Period is column 0 again); 0 when it does not.
  virtual int32_t ColumnPeriod() const { return 0; }

  TQsScanLoftMarkParserStatus FStatus = TQsScanLoftMarkParserStatus::qsslmpsNone;

private:
  void Search();
  // The response of the window at (aRow, aCol) with set aSet; false when the
  // window leaves the raster or is rejected.
  bool Window(int32_t aRow, int32_t aCol, const TQsMarkWindowSet &aSet, int32_t aContrast, double &aResponse);
  // The prepared set of a slot; 30407 when the slot is not loaded.
  const TQsMarkWindowSet &Prepared(int32_t aNumber);

  TErrorEvent FOnError;
  TRect FRange;
  int32_t FErrorCode = 0;
  TEvent FOnEndProcess;
  TProcChangeEvent FOnProcChange;
  std::unique_ptr<TQsMarkCatalog> FMarkCatalog;
  TQsMarkFilterCatalog *FMarkFilters = nullptr;
  RPoint3DDbl FScanPos;
  std::vector<TQsMarkCandidate> FCandidates;
  std::vector<TQsMarkResponse> FResponse;
  bool FKeepResponseMap = false;
  const std::atomic<bool> *FStopFlag = nullptr;
  // Intensity of every row of the raster, taken once per search.
  std::vector<const uint32_t *> FRows;
  std::vector<int32_t> FWindow;
  std::vector<const int64_t *> FRowSums, FRowSums2;
  std::array<std::unique_ptr<TQsMarkWindowSet>, 4> FPrepared;
  TPoint FSize;
  int32_t FPeriod = 0;
  int32_t FLastSetSize = 0;
};

// The search on a loft (TQsLoft): intensity in the low byte of each cell
// word, depth cells in units of the loft's file accuracy.
class TQsScanLoftMarkParserByOrtho : public TQsScanLoftMarkParserCustom {
public:
  TQsScanLoftMarkParserByOrtho();
  TQsLoft *ScanLoft() const { return FScanLoft; }
  void SetScanLoft(TQsLoft *aValue) { FScanLoft = aValue; }

protected:
  TPoint GetImageSize() const override;
  const uint32_t *GetIntensityLine(int32_t aRow) const override;
  const uint32_t *GetDepthLine(int32_t aRow) const override;
  RPoint3DDbl GetScanPos() const override;
  RPoint3DDbl PixelToGeo(int32_t aX, int32_t aY, int32_t aZ) const override;
  int32_t ColumnPeriod() const override;

private:
  TQsLoft *FScanLoft = nullptr;
};

// The search on one tile of a tiled loft (TQsLoftTiles) at a level of it:
// the tile and a margin round it (where the windows of its edge cells reach)
// are copied out and the tile's cells searched. A level's cells are the
// means of cells of the scan's loft (ResampleLoftTiles, RLoftLevel); the
// marks are points of the scan all the same. Round a full turn the margin
// takes the columns of the other side.
class TQsScanLoftMarkParserByTiles : public TQsScanLoftMarkParserCustom {
public:
  static constexpr int32_t cMargin = 8;

  TQsScanLoftMarkParserByTiles();
  // aRaster: the level's tiles; aLoft: the scan's loft (aRaster itself for
  // the loft's own level). Both outlive the search.
  void SetLoft(const TQsLoftTiles *aRaster, const TQsLoftTiles *aLoft, const RLoftLevel &aLevel);
  // Copies tile (aTileX, aTileY) of the level with its margin and makes its
  // cells the Range; false for a tile without cells.
  bool SetTile(int32_t aTileX, int32_t aTileY);
  // The level cell (column, row) with depth word aZ as a point of the scan.
  RPoint3DDbl LevelCellToGeo(int32_t aX, int32_t aY, int32_t aZ) const;
  // The level's cell of the copy's cell (0, 0).
  int32_t OffsetX() const { return FOffX; }
  int32_t OffsetY() const { return FOffY; }
  // The columns of a full turn of the level; 0 when it does not close.
  int32_t LevelPeriod() const { return FRaster ? FLevel.Period : 0; }

protected:
  TPoint GetImageSize() const override { return TPoint{FPatchW, FPatchH}; }
  const uint32_t *GetIntensityLine(int32_t aRow) const override;
  const uint32_t *GetDepthLine(int32_t aRow) const override;
  RPoint3DDbl GetScanPos() const override;
  RPoint3DDbl PixelToGeo(int32_t aX, int32_t aY, int32_t aZ) const override;

private:
  const TQsLoftTiles *FRaster = nullptr, *FLoft = nullptr;
  RLoftLevel FLevel;
  int32_t FPatchW = 0, FPatchH = 0, FOffX = 0, FOffY = 0;
  std::vector<uint32_t> FI, FZ;
};
