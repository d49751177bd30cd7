#pragma once
// The plane ortho creator: turns the points of the open scans into an
// orthophoto whose cells hold the colour and the depth of the point nearest
// along the viewing direction. Optional steps: a coarse pre-pass that keeps
// points hidden behind the front surface from showing through gaps of the
// fine raster, a mask that gives each cell to the scan whose scanner stands
// nearest, and intensity levelling between scans by fitted polynomials.
//
// Process codes: 30205 point mapping, 30206 scan-position mask, 30301 and
// 30302 levelling. Error codes: 1 stopped in the mask pass; 30211 no visible
// scan, or sizing, creating or filling a raster failed; 30212 levelling
// failed; 30240 the cell is too fine for the depths (or raster positions) of
// the range, counted from the world origin.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxArray.h"
#include "foundation/vrxSystem.h"
#include "scans/CatalogGeometry.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsUpLayer.h"

class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;

inline constexpr int32_t kProcPointsMapping = 30205;
inline constexpr int32_t kProcScanPosMask = 30206;
inline constexpr int32_t kProcLevellingMeans = 30301;
inline constexpr int32_t kProcLevellingCorrection = 30302;
inline constexpr int32_t kErrCreateOrtho = 30211;
inline constexpr int32_t kErrIntensiveCorrection = 30212;
inline constexpr int32_t kErrOrthoDepthRange = 30240;

// An ortho's depth codes are hundredths of a cell and its raster positions
// whole cells, both counted from the world origin and held in 32 bits (the
// file keeps them so). The finest cell in metres that holds a depth of
// aDepth metres and a picture coordinate of aPlane metres from the origin;
// with aFileAccuracy > 0 a whole number of its steps, as the creator makes
// its cells.
double FinestOrthoCell(double aDepth, double aPlane, int32_t aFileAccuracy);

// ProjectPoint takes world X, Y, Z of an RScanPointDbl and gives the raster
// column, depth and row in X, Y, Z; a Number of kNotProjected in the result
// leaves the point out.
inline constexpr uint32_t kNotProjected = 0xFFFFFFFFu;

// The coefficients of a polynomial in two variables of a given degree: a0,
// then for i = 1..degree and k = 0..i the coefficient of x^(i-k) y^k.
class TQsPolinom {
public:
  int32_t Degree() const { return FDegree; }
  // Sets (D + 1)(D + 2) / 2 coefficients, all 0.
  void SetDegree(int32_t aValue);
  // The first coefficient; std::out_of_range without coefficients.
  double *Params() { return &FParams.at(0); }
  int32_t ParamCount() const { return int32_t(FParams.size()); }
  void ClearParams() {}
  // The monomials at (x, y) in coefficient order, written to aTerms.
  static void Terms(int32_t aDegree, double x, double y, double *aTerms);
  double Value(double x, double y) const;

private:
  int32_t FDegree = 0;
  std::vector<double> FParams;
};

// Levelling: the blocks whose average lies more than three standard
// deviations from the mean of all block averages leave the fit (their scan
// count becomes 0). Blocks with a scan count of 0 take no part.
void ExcludeOutlierBlocks(const int32_t *aAverage, uint16_t *aScans, size_t aBlocks);

// Where a cell's point lies in it, kept in the low bytes of a marks-only
// raster's colour word: its offsets from the cell's middle along the
// columns and along the rows, each -0.5 .. 0.5 of a cell, in 12 bits.
inline constexpr uint32_t kCellPlaceSteps = 4095;
inline uint32_t CellPlaceWord(double aColumn, double aRow) {
  // Offsets beyond the range (none from a cell's own point) are held at
  // its ends; NaN gives 0.
  auto q = [](double a) {
    const double t = (a + 0.5) * kCellPlaceSteps + 0.5;
    return t >= kCellPlaceSteps ? kCellPlaceSteps : t >= 0 ? uint32_t(t) : 0u;
  };
  return q(aColumn) << 12 | q(aRow);
}
inline double CellPlaceColumn(uint32_t aWord) { return double((aWord >> 12) & 0xFFFu) / kCellPlaceSteps - 0.5; }
inline double CellPlaceRow(uint32_t aWord) { return double(aWord & 0xFFFu) / kCellPlaceSteps - 0.5; }

class TQsOrthoCreator {
public:
  TQsOrthoCreator();
  virtual ~TQsOrthoCreator();
  TQsOrthoCreator(const TQsOrthoCreator &) = delete;
  TQsOrthoCreator &operator=(const TQsOrthoCreator &) = delete;

  // Fills Ortho from the points of scan aScanNumber (-1 all visible scans)
  // inside the processor's limit box, with cells of aScale metres.
  void CreateOrtho(double aScale, int32_t aScanNumber);
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  // Fills OrthoInfo for a raster of cell size aScale; false on failure.
  virtual bool CalculateSize(TQsOrtho *aOrtho, double aScale, bool aActualOrtho);
  virtual void ProjectPoint(const RScanPointDbl &aPoint, RScanPointDbl &aResult) const;

  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *v) { FOrtho = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  const RBox3DDbl &Range() const { return FRange; }
  const TQsViewerTransformMatrix &ViewerTransformMatrix() const { return FMatrix; }
  void SetViewerTransformMatrix(const TQsViewerTransformMatrix &v) { FMatrix = v; }
  const RQsOrthoHeader &OrthoInfo() const { return FOrthoInfo; }
  // After a 30240 refusal: the finest cell in metres the range allows.
  double FinestCell() const { return FFinestCell; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalog; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalog = v; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FScanPointsProcessor = v; }
  bool UseActualScale() const { return FUseActualScale; }
  void SetUseActualScale(bool v) { FUseActualScale = v; }
  double ActualScale() const { return FActualScale; }
  void SetActualScale(double v) { FActualScale = v; }
  bool IntensiveCorrection() const { return FIntensiveCorrection; }
  void SetIntensiveCorrection(bool v) { FIntensiveCorrection = v; }
  int32_t IntensiveCorrectionPolinomDegree() const { return FPolinomDegree; }
  void SetIntensiveCorrectionPolinomDegree(int32_t v) { FPolinomDegree = v; }
  bool ByScanPos() const { return FByScanPos; }
  void SetByScanPos(bool v) { FByScanPos = v; }
  // Cells marked filled with one colour, the points' own not looked up: a
  // raster read only for where points lie and how high.
  bool MarksOnly() const { return FMarksOnly; }
  void SetMarksOnly(bool v) { FMarksOnly = v; }
  // With MarksOnly: each cell's colour word also tells where in the cell
  // its point lies (CellPlaceWord), for a height raster read at the cells'
  // middles.
  bool PlaceInCell() const { return FPlaceInCell; }
  void SetPlaceInCell(bool v) { FPlaceInCell = v; }
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  // 1: rasters may live in memory (a 64-bit run); 0: always mapped files.
  uint8_t Platform() const { return FPlatform; }
  void SetPlatform(uint8_t v) { FPlatform = v; }
  // Bytes of rasters a run may hold in memory when the ortho has no keeper
  // of its own to ask (OnCheckMem unset); the default is the ortho
  // catalog's, half the physical memory.
  int64_t MemoryBudget() const { return FMemoryBudget; }
  void SetMemoryBudget(int64_t v) { FMemoryBudget = v; }
  // The levelling polynomial of scan aScan (round 0) after a run, for tests.
  const TQsPolinom *Polinom(int32_t aScan) const;

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }

protected:
  struct RFillVisitor;
  // True while ProjectPoint is the plane's own, which the point pass inlines.
  virtual bool PlaneProjection() const { return true; }
  // Where a point placed at (column, row) of the main raster lies in the
  // pre-pass raster: coarse column = aC0 + aC1 x column, coarse row =
  // aR0 + aR1 x row. Called after the main raster is sized; a projection
  // other than the plane's says how its two rasters relate.
  virtual void PrePassCellMap(double &aC0, double &aC1, double &aR0, double &aR1) const;
  struct RLevelScan;

  void DoError(int32_t aCode);
  bool Failed() const;
  // The memory rule for the rasters a run makes: the ortho's keeper is
  // asked for all the cells the run holds at once, else MemoryBudget.
  void CheckMem(int32_t aWidth, int32_t aHeight, bool &aMem);
  // Scan indexes considered by this run.
  std::vector<int32_t> ConsideredScans() const;
  void BuildMask(TQsOrtho &aOrtho);
  bool FillPass(TQsOrtho &aOrtho, bool aActualCheck, bool aLevelling);
  void CreateLevelArrays();
  void Levelling();
  void LevelMeans();
  void LevelFit();
  void LevelCorrect();
  // Removes the levelling files (the polynomials stay until the next run).
  void RemoveLevelFiles();
  void LevelCleanUp();

  TQsOrtho *FOrtho = nullptr;
  std::unique_ptr<TQsOrtho> FActualOrtho;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  RBox3DDbl FRange;
  TQsViewerTransformMatrix FMatrix;
  TProcChangeEvent FOnProcChange;
  double FKS = 0;
  double FFinestCell = 0;
  RQsOrthoHeader FOrthoInfo;
  TScanPointsCatalogKeeper *FPointsCatalog = nullptr;
  int32_t FScanNumber = -1;
  bool FUseActualScale = false;
  double FActualScale = 0;
  int32_t FRangeX = 0, FRangeY = 0; // raster origin (Range.Left, Range.Top)
  bool FIntensiveCorrection = false;
  TProcStartEvent FOnProcStart;
  int32_t FPolinomDegree = 2;
  bool FByScanPos = false;
  bool FMarksOnly = false;
  bool FPlaceInCell = false;
  // Scan index owning each cell; 16 bits so that any number of open scans
  // stays apart.
  std::vector<uint16_t> FPosMask;
  int32_t FMaskWidth = 0;
  TQsScanPointsProcessor *FScanPointsProcessor = nullptr;
  bool FPause = false, FStopProc = false;
  uint8_t FPlatform = ApplicationPlatform;
  int64_t FMemoryBudget = DefaultRasterMemoryBudget();
  // The ortho's own memory rule (its catalog's), asked while a run holds it.
  TOrthoCheckMemEvent FKeeperCheckMem;
  double FActualFactor = 0, FActualFactor3 = 0;
  // Levelling data.
  std::string FStamp;
  std::unique_ptr<TArrayHardLine> FNumberArray;       // 2 bytes a cell: scan index
  std::unique_ptr<TArrayHardLine> FIntensiveAverage;  // int32 a block
  std::unique_ptr<TArrayHardLine> FCounterAverage;    // uint16 a block
  std::vector<std::unique_ptr<RLevelScan>> FLevelScans;  // by scan index
  int32_t FBlockW = 0, FBlockH = 0;
  int32_t FItrCount = 1;
};
