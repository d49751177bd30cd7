#pragma once
// The correlation patterns of survey targets. A pattern set is a number of
// square patterns of one side N read from a text file; the catalog holds the
// five sets shipped in "Marks/" beside the program and picks the set that
// suits a target: by its distance from the scanner or by the size of its
// image.
//
// Pattern file: line 1 holds N (the rest of the line is skipped); then, for
// each pattern, N lines of N whole numbers (the rest of each line skipped)
// and one separator line. A cell of -1 takes no part in a comparison; any
// other value is the pattern's grey level there.
//
// Error codes: 30405 the pattern file does not exist; 30406 it could not be
// read or a number could not be parsed.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

inline constexpr int32_t kErrMarkFilterNotFound = 30405;
inline constexpr int32_t kErrMarkFilterRead = 30406;

enum class TQsMarkFilterNum : int { mfn06 = 0, mfn08 = 1, mfn10 = 2, mfn12 = 3, mfnBase = 4 };

// A cell of a pattern that takes no part in a comparison.
inline constexpr int32_t cMarkFilterMasked = -1;

// A width (X) and height (Y) in cells.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

class TQsMarkFilter {
public:
  // The largest pattern side a file may declare; larger files are refused
  // (30406) rather than allocated.
  static constexpr int32_t cMaxSize = 512;

  TQsMarkFilter() = default;

  // No patterns, Size 0.
  void Clear();
  // Reads FileName with aLength patterns. Cells read before a failure stay,
  // but the set does not count as loaded.
  void LoadMarkFilter(int32_t aLength);

  // Pattern p, row r, column c is element (p * Size + r) * Size + c.
  const std::vector<int32_t> &Data() const { return FMarkFilter; }
  // True when the last load read all FilterLength patterns of side Size.
  bool Loaded() const {
    return FComplete && FSize > 0 && FFilterLength > 0 &&
           FMarkFilter.size() == size_t(FFilterLength) * size_t(FSize) * size_t(FSize);
  }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t aValue) { FSize = aValue; }
  int32_t FilterLength() const { return FFilterLength; }
  void SetFilterLength(int32_t aValue) { FFilterLength = aValue; }
  int32_t Radius() const { return (FSize + 1) / 2; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);

  std::vector<int32_t> FMarkFilter;
  std::string FFileName;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FSize = 0;
  int32_t FFilterLength = 0;
  bool FComplete = false;
};

class TQsMarkFilterCatalog {
public:
  static constexpr int32_t cCount = 5;
  // Patterns per numbered set and in the base set.
  static constexpr int32_t cSetLength = 4;
  static constexpr int32_t cBaseLength = 2;

  TQsMarkFilterCatalog();
  ~TQsMarkFilterCatalog();
  TQsMarkFilterCatalog(const TQsMarkFilterCatalog &) = delete;
  TQsMarkFilterCatalog &operator=(const TQsMarkFilterCatalog &) = delete;

  // Loads the five sets from Path; each set keeps its own error code.
  void LoadMarkFilters();
  TQsMarkFilter &GetMarkFilter(TQsMarkFilterNum aNumber) const;
  TQsMarkFilter &MarkFilter(TQsMarkFilterNum aNumber) const { return GetMarkFilter(aNumber); }
  TQsMarkFilter &MarkFilter(int32_t aNumber) const { return GetMarkFilter(TQsMarkFilterNum(aNumber)); }
  // The numbered set for a target aDistance metres from the scanner: the
  // nearer, the larger. Exactly 12 m belongs to the band from 8 m (set 1).
  static int32_t GetMarkFilterNumber(double aDistance);
  int32_t MarkFilterNumber(double aDistance) const { return GetMarkFilterNumber(aDistance); }
  // The numbered set for a target image of aImgSize cells.
  static int32_t GetMarkFilterNumberByImgSize(TPoint aImgSize);
  int32_t MarkFilterNumberByImgSize(TPoint aImgSize) const { return GetMarkFilterNumberByImgSize(aImgSize); }
  // The file name of a numbered set: "Mark06.txt" ... "Mark12.txt".
  static std::string SetFileName(int32_t aNumber);

  int32_t Count() const { return cCount; }
  // The folder of the pattern files, ending with a path separator.
  const std::string &Path() const { return FPath; }
  void SetPath(const std::string &aValue) { FPath = aValue; }

private:
  std::array<std::unique_ptr<TQsMarkFilter>, cCount> FMarkFilters;
  std::string FPath;
};
