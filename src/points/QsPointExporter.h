#pragma once
// The point exporter: writes the visible points of the open scans (as the
// point visitor delivers them: visible scans, cube selection, limit box) to a
// DXF drawing of POINT entities, a PTS file or a plain text file, optionally
// thinned by a subsampling step or by a voxel grid, and hands a written DXF
// file to the CAD program.
//
// Two passes: the points are first collected into a private binary file of
// fixed records, then that file is turned into the text of the format,
// written into a temporary file of its own beside the target and moved over
// the target only when everything succeeded. A failed or stopped export leaves
// an existing target as it was.
//
// A DXF file holds a header with its code page and the POINT entities on
// one layer named "POINT_" and the target's name, cleaned into a valid layer
// name in that code page.
//
// The voxel grid is one sparse map over the whole range, filled in a single
// visit; its voxels come out in the order of a walk over the unit cubes of the
// range (Z outermost, then Y, then X), each cube's voxels in the order their
// first points were visited.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsTools.h"

class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;

// Process codes.
inline constexpr int32_t kProcCountExport = 30207;
inline constexpr int32_t kProcWriteExport = 30208;
inline constexpr int32_t kProcExportToAcad = 30209;
inline constexpr int32_t kProcLaunchAcad = 30211;
// Error codes.
inline constexpr int32_t kErrExportCreateFile = 30216;
inline constexpr int32_t kErrExportWrite = 30217;
// "Cell size is too little!": more than 500 voxels per unit (the filter's code).
inline constexpr int32_t kErrExportCellSize = kErrFilterCellSize;

enum class TQsExportFormat : int { qsefQPF = 0, qsefDXF = 1, qsefPTS = 2, qsefTXT = 3 };

// The record of the binary temporary file (a plain array of them, no
// header): X, Y, Z as coordinate x FileAccuracy in 64 bits, so geo-referenced
// coordinates keep every decimal; Clr with red, green, blue in bytes 0, 1, 2;
// Inv the intensity 0..100,000 or -1 - scan index for a point of a scan shown
// in its own colour.
struct RExportPoint {
  int64_t X = 0, Y = 0, Z = 0;
  uint32_t Clr = 0;
  int32_t Inv = 0;
};
inline constexpr size_t kExportPointSize = 32;
inline constexpr int32_t kExportBufferRecords = 4096;

// Bytes <-> record, little-endian at offsets 0, 8, 16, 24, 28.
void StoreExportPoint(uint8_t *aDst, const RExportPoint &aPoint);
RExportPoint LoadExportPoint(const uint8_t *aSrc);

class TQsPointExporter {
public:
  TQsPointExporter();
  ~TQsPointExporter();
  TQsPointExporter(const TQsPointExporter &) = delete;
  TQsPointExporter &operator=(const TQsPointExporter &) = delete;

  // Counts what an export would write (points, or occupied voxels with
  // UseResolution) into PointExportCount.
  void CalculatePointCount();
  // Whether the target can be written, found out without touching it: an
  // existing file stays as it is, and no file is left behind. False with
  // error 30216.
  bool CheckCreateExportFile();
  // Writes FileName as DXF, PTS or TXT.
  void ExportToFormat(TQsExportFormat aFormat);
  // Imports the DXF file FileName into a new drawing of the CAD program.
  void ExportToAutoCAD();
  // Pause off, stop on, and the visitor stops too.
  void StopProc();

  const std::string &FileName() const { return FFileName; }
  void SetFileName(std::string v) { FFileName = std::move(v); }
  int32_t ErrorCode() const { return FErrorCode; }
  // Why the last export could not make or write its file (the folder, the
  // room free there), for the user; empty when it has nothing to add.
  const std::string &WriteFault() const { return FWriteFault; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FScanPointsProcessor = v; }
  int64_t PointExportCount() const { return FPointExportCount; }
  // Records in the temporary file of the last collection pass.
  int64_t PointCount() const { return FPointCount; }
  bool Pause() const { return FPause; }
  // Also pauses the visitor.
  void SetPause(bool v);
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(std::string v) { FTempDir = std::move(v); }
  int32_t ViewScanNumber() const { return FViewScanNumber; }
  void SetViewScanNumber(int32_t v) { FViewScanNumber = v; }
  int32_t ViewerUnitsFactor() const { return FViewerUnitsFactor; }
  void SetViewerUnitsFactor(int32_t v) { FViewerUnitsFactor = v; }
  bool ExportColored() const { return FExportColored; }
  void SetExportColored(bool v) { FExportColored = v; }
  int32_t IntensiveRange() const { return FIntensiveRange; }
  void SetIntensiveRange(int32_t v) { FIntensiveRange = v; }
  int32_t Step() const { return FStep; }
  void SetStep(int32_t v) { FStep = v; }
  // Decimals of PTS and TXT numbers (taken within 0..6).
  int32_t Accuracy() const { return FAccuracy; }
  void SetAccuracy(int32_t v) { FAccuracy = v; }
  bool UseResolution() const { return FUseResolution; }
  void SetUseResolution(bool v) { FUseResolution = v; }
  // Voxel edge in millimetres.
  int32_t Resolution() const { return FResolution; }
  void SetResolution(int32_t v) { FResolution = v; }
  bool AverageData() const { return FAverageData; }
  void SetAverageData(bool v) { FAverageData = v; }
  int32_t AcadVersion() const { return FAcadVersion; }
  void SetAcadVersion(int32_t v) { FAcadVersion = v; }
  // The binary file of the last collection pass (removed after the text pass).
  const std::string &TempFileName() const { return FTempFileName; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }

private:
  struct TVoxelMap;

  void DoError(int32_t aCode);
  // DoError with the cause (aErrno on aFile) in WriteFault.
  void DoWriteError(int32_t aCode, int aErrno, const std::string &aFile);
  void DoProcStart(int32_t aCode) { Fire(FOnProcStart, aCode); }
  // The collection pass (counting only while FCalculatingPoints).
  void CollectPoints();
  void CollectByStep();
  void CollectByVoxels();
  // One visited point of the pass without resolution.
  void VisitPoint(int32_t aScan, const RPoint3DDbl &aPoint, uint32_t aWord);
  // An intensity word is stretched from [aMin, aMax] to the full scale
  // when aMin < aMax, and taken as it is otherwise.
  void AddExportPoint(const RPoint3DDbl &aPoint, uint32_t aWord, int32_t aScan, int32_t aMax, int32_t aMin);
  bool FlushBuffer();
  // The binary file around CollectPoints; false when it failed.
  bool WriteTempFile();
  // The text pass; the target is replaced only on success.
  void WriteText(TQsExportFormat aFormat);

  std::string FFileName;
  TProcChangeEvent FOnProcChange;
  TErrorEvent FOnError;
  TProcStartEvent FOnProcStart;
  int32_t FErrorCode = 0;
  std::string FWriteFault;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsScanPointsProcessor *FScanPointsProcessor = nullptr;
  int64_t FPointExportCount = 0;
  bool FPause = false;
  bool FStopProc = false;
  int64_t FPointCount = 0;
  std::string FTempDir;
  int32_t FViewScanNumber = -1;
  int32_t FViewerUnitsFactor = 1;
  bool FExportColored = false;
  int32_t FIntensiveRange = 0;
  int32_t FStep = 1;
  int32_t FAccuracy = 4;
  std::string FTempFileName;
  std::FILE *FHandle = nullptr;
  int64_t FStepN = 0;
  std::array<uint8_t, kExportBufferRecords * kExportPointSize> FBuf{};
  int32_t FBufN = 0;
  int64_t FFileAccuracy = 1;
  bool FUseResolution = false;
  int32_t FResolution = 50;
  bool FCalculatingPoints = false;
  bool FAverageData = true;
  int32_t FAcadVersion = 0;
  bool FWriteFailed = false;
  int FWriteErrno = 0;
  // The format being written: only a DXF names a scan by its colour number.
  TQsExportFormat FFormat = TQsExportFormat::qsefTXT;
};
