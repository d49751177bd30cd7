#pragma once
// The automatic target search over whole scans: for each scan it builds the
// scan's loft, searches bands of loft rows for target candidates in worker
// threads, collects their marks in the scan's mark catalog, fits the centre
// of every mark, drops the marks whose fit fails and the doubles, and may
// write the scan's mark catalog beside it (".qpm").
//
// Marks are kept in the scan's own coordinates: the loft is built and the
// centres are fitted with the scan's transform switched off.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "points/QsMarkCatalog.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsMarkFounderThrd.h"
#include "registration/QsMarkMerge.h"
#include "registration/QsLoftTiles.h"
#include "scans/QsOrtho.h"

class TScanPointsCatalogKeeper;
class TQsMarkCatalogKeeper;
class TQsOrthoLoftCreator;

class TQsMarkFounder {
public:
  // Progress is averaged over the workers this often while they run.
  static constexpr int32_t cTimerInterval = 200;
  // Marks of one scan nearer than this are one target.
  static constexpr double cDoubleDistance = 0.005;
  // The loft is searched as it is and as means of 2 x 2 and 3 x 3 of its
  // cells: a beam footprint several steps wide spreads a target's crossing
  // over more cells than the patterns allow for.
  static constexpr int32_t cCoarseLevels = 3;
  // A scan finer than the beam is searched on coarser copies as well, up to
  // copies of cells of at least this angle (radians): near the scanner a
  // real beam (3 mm + 0.25 mrad) spreads a crossing over about this much.
  static constexpr double cCoarsestCell = 0.00075;
  // The coarseness of each copy of a loft of aScale cells a radian, finest first.
  static std::vector<int32_t> CoarseFactors(int32_t aScale);
  // Far from the horizon the loft stretches a target across its columns (by
  // 1 / cos of the elevation; one lying flat on a floor or ceiling is also
  // foreshortened along its rows, by sin of it): those rows are searched
  // again on copies whose columns are squeezed back, in bands of rows, each
  // band's squeeze within this ratio of its neighbour's.
  static constexpr double cSqueezeRatio = 1.1;
  // The share of a scan's progress the bands take; the fits of their
  // candidates take the rest, so that the bar is full only when the scan's
  // marks are.
  static constexpr double cBandsProgress = 0.9;
  // The search's loft is held in tiles made where the points fall; their
  // memory is limited to MemoryBudget bytes (by default the memory free at
  // the start of a scan, at most half the machine's): a scan whose loft
  // needs more fails with kErrLoftMemory.
  int64_t MemoryBudget() const { return FMemoryBudget; }
  // 0: the default.
  void SetMemoryBudget(int64_t aValue) { FMemoryBudget = aValue; }
  // The most bytes of tiles the last RunFound held at once.
  int64_t PeakLoftBytes() const { return FPeakLoftBytes; }

  TQsMarkFounder();
  ~TQsMarkFounder();
  TQsMarkFounder(const TQsMarkFounder &) = delete;
  TQsMarkFounder &operator=(const TQsMarkFounder &) = delete;

  // Searches every scan of PointsCatalogs (only the selected ones with
  // aSelectedOnly); returns when all are done. Runs on the user-interface
  // thread and pumps messages while the workers run. A scan that fails
  // fires its code and keeps it in ErrorCode, and keeps the marks it had;
  // the next scans are searched all the same, unless the user stopped the run.
  // A searched scan keeps the marks it held: the found ones are merged with
  // them (MergeFoundMarks).
  void RunFound(bool aSelectedOnly);
  // Stops the scan being searched, in its loft build or its band search: the
  // run ends with code 1 and that scan, and those not reached, keep the marks
  // they had. Callable from any thread while the loft is not being built
  // (the progress window calls it on the user-interface thread).
  void StopProc();

  int32_t ErrorCode() const { return FErrorCode; }
  int32_t ProcCount() const { return FProcCount; }
  // At least 1.
  void SetProcCount(int32_t aValue) { FProcCount = std::max(aValue, 1); }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  TQsMarkCatalogKeeper *MarkCatalogs() const { return FMarkCatalogs; }
  void SetMarkCatalogs(TQsMarkCatalogKeeper *aValue) { FMarkCatalogs = aValue; }
  TQsMarkFilterCatalog *MarkFilters() const { return FMarkFilters; }
  void SetMarkFilters(TQsMarkFilterCatalog *aValue) { FMarkFilters = aValue; }
  bool SaveMarksToFile() const { return FSaveMarksToFile; }
  void SetSaveMarksToFile(bool aValue) { FSaveMarksToFile = aValue; }
  // The marks a registration renumbered start the search with the IDs
  // their files hold (TQsMarkCatalog::MarksWithFileIDs), so that a scan
  // searched carries and writes those.
  bool KeepFileIDs() const { return FKeepFileIDs; }
  void SetKeepFileIDs(bool aValue) { FKeepFileIDs = aValue; }
  bool Processed() const { return FProcessed; }
  // Of the last RunFound: the marks kept, and the candidates dropped because
  // no target centre could be fitted at them.
  int32_t FoundCount() const { return FFoundCount; }
  int32_t RefusedCount() const { return FRefusedCount; }
  // Of the last RunFound: the scans whose search did not end (each with its
  // code; they keep the marks they had), and the scans whose marks were
  // found but not written because their file was read only partly.
  struct RFoundFailure {
    int32_t Scan = -1;
    int32_t Code = 0;
  };
  const std::vector<RFoundFailure> &Failures() const { return FFailures; }
  // A scan whose found marks were not written: its file was read only up to
  // a damaged line (FileMarks -1), holds FileMarks marks, more than the
  // scan's catalog, or changed on disk since it was read (Changed; it holds
  // FileMarks marks).
  struct RUnwritten {
    int32_t Scan = -1;
    int32_t FileMarks = -1;
    bool Changed = false;
    // The scan is kept only in memory: its marks have no file yet.
    bool NoFile = false;
    // The file's folder takes no new file: the marks could go only into the
    // file itself, unprotected, which waits for the user's word
    // (WriteInPlaceAsked). Asked: the user was asked and said No.
    bool InPlace = false;
    bool Asked = false;
    // The write failed: its cause in words (TQsMarkCatalog::WriteFault).
    std::string Fault;
  };
  const std::vector<RUnwritten> &Unwritten() const { return FUnwritten; }
  // The files that wait for the user's word on being written in place
  // (RUnwritten::InPlace, not yet Asked): each is asked through aAsk (true:
  // write it) and saved as a search saves, its records updated. Called on
  // the user-interface thread once RunFound has returned, never during it.
  void WriteInPlaceAsked(const std::function<bool(int32_t aScan)> &aAsk);
  // Of the last RunFound, each scan whose search ended: the targets found,
  // and of the marks it held before, those a found mark of their target
  // moved onto (their IDs kept), those no found mark lay near (kept as they
  // were), those kept as they were beside a found mark not on them, and the
  // unnumbered ones left out as doubles of a numbered mark on their target.
  struct RScanResult {
    int32_t Scan = -1;
    int32_t Found = 0;
    int32_t ReFound = 0;
    int32_t Kept = 0;
    std::vector<RMarkMergeCounts::RBeside> Beside;
    int32_t Merged = 0;
    // Marks held before whose IDs a registration had replaced (given back
    // the files' IDs with KeepFileIDs, else kept as the registration's).
    int32_t RenumberedIDs = 0;
    // What became of the scan's mark file with SaveMarksToFile: written,
    // already holding the marks, or not written (Unwritten says why).
    enum class TFile : int32_t { fNotToWrite, fWritten, fUnchanged, fUnwritten };
    TFile File = TFile::fNotToWrite;
  };
  const std::vector<RScanResult> &Searched() const { return FSearched; }
  // Of the last RunFound: the scans some of whose copies (the coarse and the
  // squeezed levels) were not searched for want of memory, and how many.
  struct RSkippedLevels {
    int32_t Scan = -1;
    int32_t Skipped = 0;
    int32_t Of = 0;
  };
  const std::vector<RSkippedLevels> &SkippedLevels() const { return FSkippedLevels; }
  const TQsLoftTiles &ScanLoft() const { return *FScanLoft; }
  TQsMarkCreatorByOrtho &MarkCreator() const { return *FMarkCreator; }

  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }
  // Fired with a scan's index when the run is done with it, searched or not.
  using TScanEndEvent = std::function<void(int32_t aScan)>;
  void SetOnScanEnd(TScanEndEvent aEvent) { FOnScanEnd = std::move(aEvent); }
  const TScanEndEvent &OnScanEnd() const { return FOnScanEnd; }

  // The band of rows worker aNumber of aCount searches in a raster of
  // aWidth x aHeight cells (or tiles): the rows are shared out evenly and
  // every row belongs to one band.
  static TRect Band(int32_t aNumber, int32_t aCount, int32_t aWidth, int32_t aHeight);
  // The levels a loft is searched at, in order: the loft itself, its coarse
  // copies, then the squeezed bands of rows at each coarseness.
  static std::vector<RLoftLevel> SearchLevels(const TQsLoftTiles &aLoft);

private:
  void DoError(int32_t aCode);
  // 0, or the code of the failed build (also fired).
  int32_t BuildLoft(int32_t aScan);
  // The workers of one level (aOwn: the loft itself; else FCoarseLoft).
  void StartWorkers(const RLoftLevel &aLevel, bool aOwn);
  void WaitWorkers();
  void EndWorker(int32_t aThreadNumber);
  void MergeMarks();
  void RefineMarks(int32_t aScan);
  void SaveFoundMarks(int32_t aScan, TQsMarkCatalog &aCatalog);
  // Records what a save of aScan's marks (aSaved) did; aInPlace: kept
  // because its folder takes no new file, aAsked: on the user's No.
  void NoteSave(int32_t aScan, TQsMarkCatalog &aCatalog, TQsMarkCatalog::TSaveResult aSaved, bool aInPlace, bool aAsked);

  std::vector<std::unique_ptr<TQsRMarkFounderThread>> FThreads;
  std::vector<uint8_t> FStopProc;
  std::unique_ptr<std::atomic<int32_t>[]> FProcPos;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FProcCount = 4;
  TProcChangeEvent FOnProcChange;
  TScanEndEvent FOnScanEnd;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  std::unique_ptr<TQsLoftTiles> FScanLoft;
  std::unique_ptr<TQsLoftTiles> FCoarseLoft;
  int64_t FMemoryBudget = 0;
  int64_t FLoftBudget = 0;
  int64_t FPeakLoftBytes = 0;
  TQsMarkFilterCatalog *FMarkFilters = nullptr;
  std::atomic<bool> FProcessed{false};
  // Raised by StopProc; every band search of the run polls it.
  std::atomic<bool> FStopRequested{false};
  std::unique_ptr<TQsMarkCreatorByOrtho> FMarkCreator;
  int32_t FCatalogNumber = -1;
  TQsMarkCatalogKeeper *FMarkCatalogs = nullptr;
  bool FSaveMarksToFile = false;
  bool FKeepFileIDs = false;
  // The ended flags and the all-ended test, shared by the workers.
  std::mutex FEndLock;
  std::condition_variable FMerged;
  bool FMergePosted = false;
  TQsOrthoLoftCreator *FBuilder = nullptr;
  // The progress of the levels searched before, and the share of this one
  // (of 1).
  double FProgressBase = 0, FProgressShare = 1;
  int32_t FFoundCount = 0;
  int32_t FRefusedCount = 0;
  std::vector<RFoundFailure> FFailures;
  std::vector<RUnwritten> FUnwritten;
  std::vector<RSkippedLevels> FSkippedLevels;
  std::vector<RScanResult> FSearched;
};
