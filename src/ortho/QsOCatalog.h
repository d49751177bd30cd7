#pragma once
// The list of open rasters of one kind (orthophotos or lofts) with the active
// one. The catalog creates the rasters it holds, opens and merges ortho files
// through its file handler, and keeps the rasters held in memory within a
// budget: each raster asks the catalog before it allocates its cells, and the
// older rasters move to mapped files when the sum grows too large.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoFile.h"

enum class TQsOrthoType : int { otOrtho, otLoft };

using TDeleteOrthoEvent = std::function<void(int32_t aNumber)>;
using TChangeActiveEvent = std::function<void(int32_t aNumber)>;

// Bytes of memory: a raster of w x h cells takes w x h x kOrthoCellBytes (scans/QsOrtho.h).
// A raster below this size may live in memory (32-bit rule).
inline constexpr int64_t kOrthoMemLimit = 100000000;
// Above this sum of rasters in memory the older ones are dumped (32-bit rule).
inline constexpr int64_t kOrthoMemBudget = 1000000000;

// The bytes of rasters a 64-bit run keeps in memory: half the machine's
// physical memory.
int64_t DefaultOrthoMemoryBudget();

class TQsOrthoCatalog {
public:
  explicit TQsOrthoCatalog(TQsOrthoType aType);
  ~TQsOrthoCatalog();
  TQsOrthoCatalog(const TQsOrthoCatalog &) = delete;
  TQsOrthoCatalog &operator=(const TQsOrthoCatalog &) = delete;

  // Appends a new empty raster (no event) and returns it.
  TQsOrtho *NewOrtho() { return AppendOrtho(); }
  TQsOrtho *NewLoft() { return AppendOrtho(); }
  // Keeps the newest raster when the handler and the raster report no error
  // and it has cells (OnAdd, OnChange, active := it); else drops it silently.
  void ApplyLastOrtho();
  // ApplyLastOrtho for a raster made in this run rather than read from a
  // file: kept, it counts as unsaved work until it is saved.
  void ApplyNewOrtho();
  // Drops the newest raster, never applied (its creation failed or was
  // cancelled): OnChange, so a tab its name made goes with it.
  void DiscardLastOrtho();
  // One raster from one file or from several merged.
  void MergeOrthos(const std::vector<std::filesystem::path> &aFileNames);
  void AddOrtho(const std::filesystem::path &aFileName);
  // A raster for each file.
  void AddOrthos(const std::vector<std::filesystem::path> &aFileNames);
  // Reads one file into the existing raster aNumber (no events).
  void ReadOrtho(int32_t aNumber, const std::filesystem::path &aFileName);
  void ApplyCurrentOrtho();
  // Frees raster aNumber; OnDeleteOrtho, OnChange, then the new active number.
  void DeleteOrtho(int32_t aNumber);
  // Frees raster aNumber and closes the gap; no event.
  void FreeOrtho(int32_t aNumber);
  void Clear();
  // The memory question of a raster about to allocate its cells.
  void CheckMemory(int32_t aWidth, int32_t aHeight, bool &aMemOrtho);
  // Moves every raster but the newest to mapped files.
  void DumpOrthos();

  // Range-checked: std::out_of_range.
  TQsOrtho *GetOrtho(int32_t aNumber) const { return FOrthos.at(size_t(aNumber)).get(); }
  TQsOrtho *Ortho(int32_t aNumber) const { return GetOrtho(aNumber); }
  TQsOrtho *ActiveOrtho() const { return GetOrtho(FActiveNumber); }
  int32_t Count() const { return int32_t(FOrthos.size()); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  // Fires OnChangeActive, also for an unchanged value.
  void SetActiveNumber(int32_t aValue);
  TQsOrthoHandler &OrthoHandler() const { return *FOrthoHandler; }
  TQsOrthoType OrthoType() const { return FOrthoType; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue);
  int32_t ErrorCode() const { return FErrorCode; }
  // 1: a 64-bit run, rasters in memory within MemoryBudget; 0: the size
  // rules above apply.
  uint8_t Platform() const { return FPlatform; }
  void SetPlatform(uint8_t aValue) { FPlatform = aValue; }
  // Bytes of rasters held in memory in a 64-bit run (or with StorageMode 1):
  // a raster that fits it alone but not with the older ones moves them to
  // files first; one that does not fit it alone is made in files.
  int64_t MemoryBudget() const { return FMemoryBudget; }
  void SetMemoryBudget(int64_t aValue) { FMemoryBudget = aValue; }

  void SetOnAdd(TEvent e) { FOnAdd = std::move(e); }
  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeActive(TChangeActiveEvent e) { FOnChangeActive = std::move(e); }
  void SetOnChangeRange(TEvent e) { FOnChangeRange = std::move(e); }
  void SetOnDeleteOrtho(TDeleteOrthoEvent e) { FOnDeleteOrtho = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }

private:
  TQsOrtho *AppendOrtho();
  void DoError(int32_t aCode);
  // Bytes of the cells of the rasters held in memory.
  int64_t BytesInMemory() const;

  std::vector<std::unique_ptr<TQsOrtho>> FOrthos;
  int32_t FActiveNumber = -1;
  std::unique_ptr<TQsOrthoHandler> FOrthoHandler;
  TQsOrthoType FOrthoType;
  std::filesystem::path FTempDir;
  int32_t FErrorCode = 0;
  uint8_t FPlatform = ApplicationPlatform;
  int64_t FMemoryBudget = DefaultOrthoMemoryBudget();
  TEvent FOnAdd, FOnChange, FOnChangeRange;
  TChangeActiveEvent FOnChangeActive;
  TDeleteOrthoEvent FOnDeleteOrtho;
  TErrorEvent FOnError;
};
