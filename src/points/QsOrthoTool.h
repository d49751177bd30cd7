#pragma once
// What every ortho raster tool shares: the raster it works on, the run
// protocol (error 0 at the start, progress per row, pause and stop, a report
// at start and end), the action codes of the report, and the row window
// through which tools read the neighbours of a cell as they were before the
// current pass reached them. The point tools use the noise corrector of the
// ortho module, so these live with them.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrxArray.h"
#include "foundation/vrxSystem.h"
#include "scans/QsOrtho.h"

// Action codes of OnReport.
inline constexpr int32_t kActCut = 8;
inline constexpr int32_t kActCrop = 9;
inline constexpr int32_t kActContour = 10;
inline constexpr int32_t kActInterpolation = 11;
inline constexpr int32_t kActNoiseCorrection = 12;
inline constexpr int32_t kActPseudoColoration = 14;
inline constexpr int32_t kActDifference = 15;
inline constexpr int32_t kActNegative = 16;
inline constexpr int32_t kActShiftChannels = 17;
inline constexpr int32_t kActBlur = 18;
inline constexpr int32_t kActSquare = 19;

// Error codes of the ortho tools.
inline constexpr int32_t kErrToolStopped = 1;
inline constexpr int32_t kErrNoiseCorrection = 30303;
inline constexpr int32_t kErrConvertFile = 31101;
inline constexpr int32_t kErrConvertMissing = 31102;
inline constexpr int32_t kErrInterpolation = 31105;
inline constexpr int32_t kErrBlur = 31108;
inline constexpr int32_t kErrPseudoColoration = 31109;
inline constexpr int32_t kErrCrop = 31110;
inline constexpr int32_t kErrCut = 31111;
inline constexpr int32_t kErrNegative = 31112;
inline constexpr int32_t kErrDifferentOrtho = 31113;
inline constexpr int32_t kErrDifference = 31114;
inline constexpr int32_t kErrResize = 31115;
inline constexpr int32_t kErrShiftChannels = 31116;
inline constexpr int32_t kErrVolume = 31117;

class TQsOrthoTool {
public:
  TQsOrthoTool() = default;
  virtual ~TQsOrthoTool() = default;
  TQsOrthoTool(const TQsOrthoTool &) = delete;
  TQsOrthoTool &operator=(const TQsOrthoTool &) = delete;

  // Clears Pause and asks the run to stop after the current row.
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }

  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *aValue) { FOrtho = aValue; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnReport(TReportActionEvent e) { FOnReport = std::move(e); }

protected:
  // Stores the code and fires OnError with it, 0 included.
  void DoError(int32_t aCode) {
    FErrorCode = aCode;
    Fire(FOnError, aCode);
  }
  void Report(int32_t aAction, int32_t aResult) { Fire(FOnReport, aAction, aResult); }
  // Error 0, flags cleared, progress restarts.
  void StartRun();
  // After a row of aShare percent: progress, pause, stop. False when the
  // user stopped the run (error 1 set).
  bool RowDone(double aShare);

  TQsOrtho *FOrtho = nullptr;
  bool FPause = false;
  bool FStopProc = false;
  int32_t FErrorCode = 0;
  double FProgress = 0;
  std::filesystem::path FTempDir;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TReportActionEvent FOnReport;
};

// 2h + 1 copies of raster rows around the row being processed: window row j
// holds raster row a - h + j, clamped into the raster.
class TQsRowWindow {
public:
  // Copies rows aFirst - h .. aFirst + h of aRaster (cells of aCellBytes).
  // False when the window cannot be allocated.
  bool Init(TArray &aRaster, int32_t aHalf, int32_t aFirst);
  // Moves to row aRow = previous + 1: rows shift up, row aRow + h comes in.
  void Advance(int32_t aRow);
  // Window row j (0..2h).
  const uint8_t *Row(int32_t j) const { return FRows[size_t(j)].data(); }
  int32_t Half() const { return FHalf; }

private:
  void CopyRow(int32_t aRasterRow, std::vector<uint8_t> &aTarget);

  TArray *FRaster = nullptr;
  int32_t FHalf = 0;
  int64_t FRowBytes = 0;
  std::vector<std::vector<uint8_t>> FRows;
};

// Removes noise from an ortho's colour raster by emptying cells: isolated
// cells with too few filled neighbours, and short runs of cells whose depth
// jumps away from the surface and back (shots).
class TQsOrthoNoiseCorrector : public TQsOrthoTool {
public:
  void RunNoiseCorrection();

  bool CorrectSelfPoints() const { return FCorrectSelfPoints; }
  void SetCorrectSelfPoints(bool v) { FCorrectSelfPoints = v; }
  int32_t SelfPointsRadius() const { return FSelfPointsRadius; }
  void SetSelfPointsRadius(int32_t v) { FSelfPointsRadius = v; }
  int32_t CountPointsInZone() const { return FCountPointsInZone; }
  void SetCountPointsInZone(int32_t v) { FCountPointsInZone = v; }
  bool CorrectShotPoints() const { return FCorrectShotPoints; }
  void SetCorrectShotPoints(bool v) { FCorrectShotPoints = v; }
  int32_t CountShotPoints() const { return FCountShotPoints; }
  void SetCountShotPoints(int32_t v) { FCountShotPoints = v; }

private:
  bool SelfPointsStep();
  bool ShotStep();

  bool FCorrectSelfPoints = false;
  int32_t FSelfPointsRadius = 1;
  int32_t FCountPointsInZone = 1;
  bool FCorrectShotPoints = false;
  int32_t FCountShotPoints = 1;
  TQsRowWindow FBufferI;
};
