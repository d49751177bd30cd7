#pragma once
// The undo history of the point-cloud module. Each editing command runs as
// an action: it is opened (AddAction), the point visitor reports every scan
// and cube it is about to change (AddScan, AddScanCube) and writes the
// cubes' colour words into the scan's dump file while it visits, and the end
// of the command writes the action's description file and releases its
// records (EndAction). Everything lives in temporary files under a size
// limit: when a new dump would pass it, the oldest actions are forgotten.
// Undo (ApplyAction) restores from the newest action back to a chosen one.
//
// Files in TempDir, n being the action's slot: "~QsHF_" n ".tmp" (the
// description) and "~QsHF_" n "_" NameID ".tmp" (a scan's dump).
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsCubeDumper.h"
#include "foundation/vrxProgress.h"
#include "scans/QsScanPointsProcessorMethod.h"

class TScanPointsCatalog;
class TScanPointsCatalogKeeper;

enum class TQsHistoryActionCode : int {
  hacNone,
  hacDeletePoints,
  hacMergePoints,
  hacFilterPoints,
  hasRegisteration,
  hasUnRegisteration,
  hacCorrectIntensity
};

// The name the points page lists an action under (empty for hacNone).
std::string HistoryActionName(TQsHistoryActionCode aCode);

inline constexpr int32_t kErrUndo = 30001;
inline constexpr int32_t kErrReadAction = 30002;
inline constexpr int32_t kErrWriteAction = 30003;
inline constexpr int32_t kErrDumpLengthen = 30004;
inline constexpr int32_t kErrDumpCreate = 30005;
// The running command does not fit the history's size limit: it runs, but
// it is not recorded and cannot be undone.
inline constexpr int32_t kErrActionNotRecorded = 30006;

inline constexpr int32_t kHistoryLevels = 16;

// One cube of a history scan; 76 bytes in the description file.
struct RQsHistoryCube {
  int32_t Number = 0;
  uint32_t Size = 0;  // bytes of the cube's dump; 0 for a whole-cube change
  std::array<int32_t, kHistoryLevels> CountDeleted{};
  bool Modified = false;
};
inline constexpr int64_t kHistoryCubeSize = 76;
inline constexpr int64_t kHistoryScanHeaderSize = 400;
void PackHistoryCube(const RQsHistoryCube &aCube, uint8_t *aBytes);
RQsHistoryCube UnpackHistoryCube(const uint8_t *aBytes);

class TQsHistoryScan {
public:
  // aCubeNumber 0 or more appends a record; -1 sets UpLayerSize.
  void AddCube(int32_t aCubeNumber, uint32_t aCubeSize);
  void Clear() { FCubes.clear(); }

  RQsHistoryCube *Cube(int32_t aNumber) { return &FCubes.at(size_t(aNumber)); }
  int32_t CubeCount() const { return static_cast<int32_t>(FCubes.size()); }
  void SetCubeCount(int32_t aCount) { FCubes.resize(size_t(std::max(aCount, 0))); }
  std::vector<RQsHistoryCube> &Cubes() { return FCubes; }
  const std::vector<RQsHistoryCube> &Cubes() const { return FCubes; }
  int64_t DataSize() const;
  const std::string &Name() const { return FName; }
  void SetName(const std::string &v) { FName = v; }
  const TTransformMatrix &TransformMatrix() const { return FTransformMatrix; }
  void SetTransformMatrix(const TTransformMatrix &v) { FTransformMatrix = v; }
  int64_t UpLayerOffSet() const { return FUpLayerOffSet; }
  void SetUpLayerOffSet(int64_t v) { FUpLayerOffSet = v; }
  uint32_t UpLayerSize() const { return FUpLayerSize; }
  void SetUpLayerSize(uint32_t v) { FUpLayerSize = v; }

private:
  std::vector<RQsHistoryCube> FCubes;
  std::string FName;
  uint32_t FUpLayerSize = 0;
  TTransformMatrix FTransformMatrix;
  int64_t FUpLayerOffSet = 0;
};

class TQsHistoryAction {
public:
  TQsHistoryScan *AddScan();
  // Frees the scans (their files stay).
  void Clear() { FScans.clear(); }
  // True when no scan holds a cube record or an overview dump.
  bool HoldsNoData() const;
  // The scan's save count when the action recorded it. A save after that
  // may have written the edit into the file, which then no longer holds the
  // colours the dumps were taken from; a scan not marked counts as saved.
  void MarkSaveCount(const std::string &aNameID, int64_t aSaveCount);
  bool SavedSince(const std::string &aNameID, int64_t aSaveCount) const;
  // The records stay in memory for the life of the slot because the
  // description file could not be written.
  bool Held() const { return FHeld; }
  void SetHeld(bool v) { FHeld = v; }
  // The description file: write (30003 on failure) and read (30002 on
  // failure; the scans read so far stay).
  void WriteAction();
  void ReadAction();

  TQsHistoryScan *Scan(int32_t aNumber) const { return FScans.at(size_t(aNumber)).get(); }
  int32_t ScanCount() const { return static_cast<int32_t>(FScans.size()); }
  TQsHistoryScan *LastScan() const { return FScans.empty() ? nullptr : FScans.back().get(); }
  TQsHistoryActionCode ActionCode() const { return FActionCode; }
  void SetActionCode(TQsHistoryActionCode v) { FActionCode = v; }
  double ActionTime() const { return FActionTime; }
  void SetActionTime(double v) { FActionTime = v; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }

private:
  void SetError(int32_t aCode);

  std::vector<std::unique_ptr<TQsHistoryScan>> FScans;
  TQsHistoryActionCode FActionCode = TQsHistoryActionCode::hacNone;
  std::string FFileName;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  double FActionTime = 0;
  std::vector<std::pair<std::string, int64_t>> FSaveCounts;
  bool FHeld = false;
};

class TQsHistory {
public:
  TQsHistory();
  ~TQsHistory();
  TQsHistory(const TQsHistory &) = delete;
  TQsHistory &operator=(const TQsHistory &) = delete;

  // Frees every action (their files stay) and empties the list.
  void Clear();
  // Opens an action; returns its slot.
  int32_t AddAction(TQsHistoryActionCode aActionCode);
  // The visitor's history events (through the module root).
  void AddScan(int32_t aScanNumber);
  void AddScanCube(int32_t aCubeNumber, TQsPointCatalogFlag aDataFlag);
  // The end of a command: an action that recorded nothing is dropped;
  // unless it did not fit, its description is written and its records are
  // released (kept in memory when the description cannot be written).
  void EndAction();
  // Undoes every action from the last slot down to slot aActionNumber.
  void ApplyAction(int32_t aActionNumber);
  // Takes back the ended action that was opened in slot aSlot (a command the
  // user cancelled): its step is undone and dropped. Only that action is
  // touched: one that recorded nothing left no slot, and then nothing older
  // is undone in its place.
  enum class TRollBack : int {
    rbNothingChanged, // the action changed no point
    rbUndone,         // its changes are undone
    rbNotRecorded,    // it did not fit the size limit: its changes stay
    rbFailed          // the undo failed (ErrorCode)
  };
  TRollBack RollBack(int32_t aSlot);
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }

  TQsHistoryAction *GetAction(int32_t aNumber) const { return FActions.at(size_t(aNumber)).get(); }
  TQsHistoryAction *Action(int32_t aNumber) const { return GetAction(aNumber); }
  // The slot of the aActualActionNumber-th kept action (from 0); -1 when
  // there are fewer.
  int32_t GetActionNumber(int32_t aActualActionNumber) const;
  int32_t ActionNumber(int32_t aActualActionNumber) const { return GetActionNumber(aActualActionNumber); }
  TQsHistoryAction *LastAction() const { return FActions.empty() ? nullptr : FActions.back().get(); }
  int32_t ActionCount() const { return static_cast<int32_t>(FActions.size()); }
  bool BigAction() const { return FBigAction; }
  TQsCubeDumper &CubeDumper() { return *FCubeDumper; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t FirstActionNumber() const { return FFirstActionNumber; }
  void SetFirstActionNumber(int32_t v) { FFirstActionNumber = v; }
  int64_t HistoryLimitSize() const { return FHistoryLimitSize; }
  void SetHistoryLimitSize(int64_t aValue);
  int64_t HistorySize() const { return FHistorySize; }
  void SetHistorySize(int64_t aValue);
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  TScanPointsCatalogKeeper *PointsCatalog() const { return FPointsCatalogs; }
  void SetPointsCatalog(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  const std::string &TempDir() const { return FTempDir; }
  // Stored with a trailing "/".
  void SetTempDir(const std::string &v);

  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeSize(TEvent e) { FOnChangeSize = std::move(e); }
  void SetOnChangeLimitSize(TEvent e) { FOnChangeLimitSize = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }

  // File names of slot aSlot.
  std::string ActionFileName(int32_t aSlot) const;
  std::string DumpFileName(int32_t aSlot, const std::string &aNameID) const;

private:
  void SetError(int32_t aCode);
  // Forgets slot aSlot: deletes its files, subtracts its dumps from
  // HistorySize and marks it hacNone.
  void Forget(int32_t aSlot);
  void ForgetOldest();
  int32_t OpenScanNumber(const std::string &aNameID) const;
  // Cuts the current dump file back to the bytes it holds.
  void TrimDump();
  // Makes room for aSize more bytes in the current dump file.
  bool ReserveDump(int64_t aSize);
  // The action's records: held in memory, or read from its description.
  bool LoadAction(TQsHistoryAction &aAction);
  void ReleaseAction(TQsHistoryAction &aAction);
  // Undo of one slot; false when the whole undo must end.
  bool ApplySlot(int32_t aSlot, bool aRestoreTransforms, double aStep, double &aPercent);
  // The overview after an undo: the file's own when every cube reads from
  // the file again, else one rebuilt from the cubes.
  static void RestoreOverview(TScanPointsCatalog &aScan);
  // Counts restored words; every 1000 reports progress, waits while paused
  // and tells whether the user stopped (false).
  bool Restored(int64_t aWords, double aStep, double &aPercent);

  std::vector<std::unique_ptr<TQsHistoryAction>> FActions;
  int64_t FHistorySize = 0;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FScanNumber = -1;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  int32_t FFirstActionNumber = 0;
  std::string FTempDir;
  TEvent FOnChangeSize;
  bool FBigAction = false;
  // Between AddAction and EndAction: only then are scans and cubes recorded
  // (an edit run without an open action must not add to a closed one).
  bool FActionOpen = false;
  std::string FHistoryPrefix = "~QsHF_";
  TEvent FOnChangeLimitSize;
  int64_t FHistoryLimitSize = 0;
  TEvent FOnChange;
  std::unique_ptr<TQsCubeDumper> FCubeDumper;
  // Bytes of the current dump file in use and reserved on disk: the file
  // grows in steps so that it is not lengthened and remapped for every cube,
  // and is cut back to what it holds when its scan or action ends.
  int64_t FDumpUsed = 0;
  int64_t FDumpReserved = 0;
  TProcChangeEvent FOnProcChange;
  bool FPause = false;
  bool FStopProc = false;
  TQsStepCounter FRestored{1000};
};
