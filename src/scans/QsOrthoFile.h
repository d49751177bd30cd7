#pragma once
// The ortho file (*.qpo): a fixed header that describes a raster and its
// projection, then the raster's rows with the colour word and the depth code
// of every cell. TQsOrthoParser reaches one file through a mapping;
// TQsOrthoHandler reads one file, or merges several, into a TQsOrtho and
// writes a TQsOrtho to a file that replaces the target only once complete.
//
// Layout (little-endian, 4-byte integers):
//   0 "QPOF"; 4 Version (200; 100 in older files, depth codes / 100);
//   8 Width, 12 Height (unsigned); 16 Scale; 20 FileAccuracy;
//   24 Range.Left, 28 Range.Right, 32 Range.Top, 36 Range.Bottom;
//   40, 44, 48 scanner X, Y, Z x FileAccuracy, rounded (all three -9999: none);
//   52..159 zero; 160 the 3 x 3 matrix, nine doubles row by row;
//   232 rows 0 to Height - 1, top row first, Width cells of 8 bytes each:
//   colour word (unsigned, 0 = empty), then depth code (signed).
//
// Error codes: 1 stopped; 2002 the merged raster's size is beyond a raster's
// limits; 2003 the first file's version is not 200; 2004 the files differ in
// version, file accuracy or matrix; 2005 writing or moving the file failed;
// 2006 the new file could not be created; 2007 not an ortho file, or a header
// no ortho file can have (Scale not positive, a size beyond a raster's limits,
// an empty Range or one with more cells than the file holds); 2008 the file
// could not be opened or mapped; 2009 the header or a row could not be read
// (also a file too short for the rows its header declares), or reading failed
// unexpectedly; 2010 writing a new header failed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"
#include "scans/QsOrtho.h"

class TQsOrthoParser {
public:
  static constexpr uint32_t cHeaderSize = 232;
  static constexpr int32_t cErrCreateFile = 2006;
  static constexpr int32_t cErrFormat = 2007;
  static constexpr int32_t cErrOpenFile = 2008;
  static constexpr int32_t cErrRead = 2009;
  static constexpr int32_t cErrWriteHeader = 2010;

  TQsOrthoParser();
  ~TQsOrthoParser();
  TQsOrthoParser(const TQsOrthoParser &) = delete;
  TQsOrthoParser &operator=(const TQsOrthoParser &) = delete;

  // Creates FileName (replacing it) from OrthoHeaderInfo: the header, rows of
  // zeros. The parser is closed afterwards; OpenOrthoFile reaches the rows.
  void CreateOrthoFile();
  // Opens FileName and maps it, for reading and writing unless aAccess says
  // read-only (rows must then not be written); error code 0 first.
  void OpenOrthoFile(platform::TFileAccess aAccess = platform::TFileAccess::ReadWrite);
  // Makes the header the current view (2009 when the file is shorter).
  void InitHeader();
  // Header view -> OrthoHeaderInfo, after checking it against the file.
  void ReadOrthoHeader();
  // OrthoHeaderInfo -> header view, the scanner position always as numbers.
  void WriteOrthoHeader();
  // The first byte of a row, or null (2009) for a row the file does not hold.
  uint8_t *GetScanLine(int64_t aNumber);
  uint8_t *ScanLine(int64_t aNumber) { return GetScanLine(aNumber); }
  // Unmaps the file.
  void CloseOrthoFile();

  int32_t ErrorCode() const { return FErrorCode; }
  const std::filesystem::path &FileName() const { return FFileName; }
  void SetFileName(const std::filesystem::path &aValue) { FFileName = aValue; }
  const RQsOrthoHeader &OrthoHeaderInfo() const { return FHeader; }
  void SetOrthoHeaderInfo(const RQsOrthoHeader &aValue) { FHeader = aValue; }
  int64_t LineSize() const { return FLineSize; }
  uint32_t OffBits() const { return FOffBits; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }

private:
  void DoError(int32_t aErrorCode);

  int64_t FLineSize = 0;
  uint32_t FOffBits = cHeaderSize;
  int64_t FGranularity = 0;
  // The whole file, mapped once: a row is an offset into it, so rows and the
  // header stay reachable together.
  platform::TMappedView FHardStart;
  int64_t FFileSize = 0;
  bool FHeaderView = false;
  std::filesystem::path FFileName;
  RQsOrthoHeader FHeader;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
};

class TQsOrthoHandler {
public:
  static constexpr int32_t cErrStopped = 1;
  static constexpr int32_t cErrSize = 2002;
  static constexpr int32_t cErrVersion = 2003;
  static constexpr int32_t cErrParams = 2004;
  static constexpr int32_t cErrWrite = 2005;
  // Process codes for OnProcStart.
  static constexpr int32_t cProcAnalysis = 2008;
  static constexpr int32_t cProcOpening = 2009;
  // Action codes for OnReport.
  static constexpr int32_t cActionRead = 2;
  static constexpr int32_t cActionWrite = 3;

  TQsOrthoHandler();
  ~TQsOrthoHandler();
  TQsOrthoHandler(const TQsOrthoHandler &) = delete;
  TQsOrthoHandler &operator=(const TQsOrthoHandler &) = delete;

  // Error code 0, through OnError.
  void ClearError();
  // Reads FileNames into Ortho: one file as it is, several merged.
  void ReadOrtho();
  // Writes Ortho to FileName through a temporary file in TempPath.
  void WriteOrtho();
  // Clears Pause and asks the running operation to stop.
  void StopProc();

  bool OrderByScanPos() const { return FOrderByScanPos; }
  void SetOrderByScanPos(bool aValue) { FOrderByScanPos = aValue; }
  bool AverageColor() const { return FAverageColor; }
  void SetAverageColor(bool aValue) { FAverageColor = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  // Why a merge was refused for its size (cErrSize), with the size; empty
  // otherwise.
  const std::string &SizeRefusal() const { return FSizeRefusal; }
  const std::vector<std::filesystem::path> &FileNames() const { return FFileNames; }
  void SetFileNames(std::vector<std::filesystem::path> aValue) { FFileNames = std::move(aValue); }
  const std::filesystem::path &FileName() const { return FFileName; }
  void SetFileName(const std::filesystem::path &aValue) { FFileName = aValue; }
  // Not owned.
  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *aValue) { FOrtho = aValue; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  const std::filesystem::path &TempPath() const { return FTempPath; }
  void SetTempPath(const std::filesystem::path &aValue) { FTempPath = aValue; }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }
  const TProcStartEvent &OnProcStart() const { return FOnProcStart; }
  void SetOnProcStart(TProcStartEvent aValue) { FOnProcStart = std::move(aValue); }
  const TReportActionEvent &OnReport() const { return FOnReport; }
  void SetOnReport(TReportActionEvent aValue) { FOnReport = std::move(aValue); }

private:
  void DoError(int32_t aErrorCode);
  // Waits while paused; true when a stop was asked for.
  bool WaitPause();
  // The steps of ReadOrtho after every header was read.
  void MergeFiles(std::vector<std::unique_ptr<TQsOrthoParser>> &aParsers);

  TProcChangeEvent FOnProcChange;
  TQsOrtho *FOrtho = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  bool FPause = false;
  bool FStopProc = false;
  std::vector<std::filesystem::path> FFileNames;
  TProcStartEvent FOnProcStart;
  std::filesystem::path FFileName;
  std::unique_ptr<TQsOrthoParser> FOrthoParser;
  bool FOrderByScanPos = false;
  TReportActionEvent FOnReport;
  std::filesystem::path FTempPath;
  bool FAverageColor = true;
  std::string FSizeRefusal;
};
