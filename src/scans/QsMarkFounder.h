#pragma once
// The automatic target search that a batch conversion may run over its new
// catalogs, and the correlation patterns it searches with. The search itself
// belongs to the registration module; until that module provides it, RunFound
// searches nothing and says so with kErrMarkSearchUnavailable, so a task that
// asks for targets never passes for one that found none.
#include <cstdint>
#include <string>

#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;
class TQsMarkCatalogKeeper;

// Target search is not available in this build.
inline constexpr int32_t kErrMarkSearchUnavailable = 30408;

// The correlation patterns of the targets: "Mark06.txt", "Mark08.txt",
// "Mark10.txt", "Mark12.txt", "Mark14.txt" and "MarkBase.txt" in Path.
class TQsMarkFilterCatalog {
public:
  const std::string &Path() const { return FPath; }
  void SetPath(const std::string &aValue) { FPath = aValue; }
  // Reads nothing while the search is not available.
  void LoadMarkFilters() {}

private:
  std::string FPath;
};

class TQsMarkFounder {
public:
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  TQsMarkCatalogKeeper *MarkCatalogs() const { return FMarkCatalogs; }
  void SetMarkCatalogs(TQsMarkCatalogKeeper *aValue) { FMarkCatalogs = aValue; }
  TQsMarkFilterCatalog *MarkFilters() const { return FMarkFilters; }
  void SetMarkFilters(TQsMarkFilterCatalog *aValue) { FMarkFilters = aValue; }
  int32_t ProcCount() const { return FProcCount; }
  void SetProcCount(int32_t aValue) { FProcCount = aValue; }
  bool SaveMarksToFile() const { return FSaveMarksToFile; }
  void SetSaveMarksToFile(bool aValue) { FSaveMarksToFile = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

  // Searches the targets of every scan of PointsCatalogs (only the selected
  // ones with aSelectedOnly). Here: reports kErrMarkSearchUnavailable.
  void RunFound(bool aSelectedOnly);

private:
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsMarkCatalogKeeper *FMarkCatalogs = nullptr;
  TQsMarkFilterCatalog *FMarkFilters = nullptr;
  int32_t FProcCount = 1;
  bool FSaveMarksToFile = false;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
};
