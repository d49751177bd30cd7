#pragma once
// Upgrades ortho files of version 100 (depths in whole cells) to version 200
// (depths in hundredths of a cell), file by file. Each file is converted in a
// copy beside it, and the copy replaces the file only when every row is
// done: a stop, a failure or a damaged file leaves the file as it was and no
// copy behind.
//
// Error codes per file: 0 converted, or already of version 200; 1 stopped
// (the batch ends); 31101 the file could not be converted: not an ortho file,
// a damaged or truncated one, an unknown version, a depth whose scaled value
// does not fit 32 bits, or the copy could not be made or moved; 31102 the
// file does not exist.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "points/QsOrthoTool.h"

inline constexpr int32_t kOrthoVersionWholeCells = 100;
// Depth codes of version 200 per depth code of version 100.
inline constexpr int32_t kOrthoDepthFactor = 100;

class TQsOrthoConverter {
public:
  TQsOrthoConverter() = default;
  TQsOrthoConverter(const TQsOrthoConverter &) = delete;
  TQsOrthoConverter &operator=(const TQsOrthoConverter &) = delete;

  // Converts every file of FileNames; OnOrthoStart and OnOrthoFinish frame
  // each file, ErrorCode holds its verdict in between.
  void ConvertOrtho();
  // Clears Pause and asks the run to stop after the current row.
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }

  const std::vector<std::filesystem::path> &FileNames() const { return FFileNames; }
  void SetFileNames(std::vector<std::filesystem::path> aValue) { FFileNames = std::move(aValue); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnOrthoStart(TEvent e) { FOnOrthoStart = std::move(e); }
  void SetOnOrthoFinish(TEvent e) { FOnOrthoFinish = std::move(e); }

private:
  // Stores the code and fires OnError with it, 0 included.
  void DoError(int32_t aCode) {
    FErrorCode = aCode;
    Fire(FOnError, aCode);
  }
  // One file: its verdict.
  int32_t ConvertFile(const std::filesystem::path &aFileName);
  // Scales the depths of the copy aCopy and marks it version 200.
  int32_t ConvertCopy(const std::filesystem::path &aCopy);

  std::vector<std::filesystem::path> FFileNames;
  int32_t FActiveNumber = -1;
  bool FPause = false;
  bool FStopProc = false;
  int32_t FErrorCode = 0;
  std::filesystem::path FTempDir;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TEvent FOnOrthoStart;
  TEvent FOnOrthoFinish;
};
