#pragma once
// The project file (".qip"): the scans that were open, by paths relative to
// the project's folder, and the marks of the geodetic catalogue, as INI text;
// the project's information text; and the texts of the mark settings.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "points/QsProjectFile.h"

class TScanPointsCatalog;
class TScanPointsCatalogKeeper;
class TQsObjectKeeper;
class TQsMarkCatalog;

inline constexpr int32_t kErrProjectRead = 30009;
inline constexpr int32_t kErrProjectWrite = 30010;

enum class TQsViewerStyle : int { vs2D, vs3D };

// The style the active view had before the selection polygon was shown.
class TQsSaveParams {
public:
  TQsViewerStyle ViewerStyle() const { return FViewerStyle; }
  void SetViewerStyle(TQsViewerStyle aValue) { FViewerStyle = aValue; }

private:
  TQsViewerStyle FViewerStyle = TQsViewerStyle::vs2D;
};

// Where a saved file stood when it was written: another write, a copy or a
// rename over it changes it.
struct RQsFileState {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  bool Valid = false;
  bool operator==(const RQsFileState &) const = default;
};
RQsFileState QsFileStateOf(const std::string &aFileName);

class TQsProject {
public:
  TQsProject() = default;
  TQsProject(const TQsProject &) = delete;
  TQsProject &operator=(const TQsProject &) = delete;

  // Replaces the open scans, the geodetic marks and the sections with the
  // project's. The file is read whole first: one that is not a project
  // (QsReadProjectFile) changes nothing, keeps FileName and gives 30009 with
  // ReadFault(). A catalog listed twice (under two names of one file, too)
  // is opened once; OpenLeftOut() names the others.
  // ErrorCode 0, 1 (stopped: scans and marks cleared, FileName emptied) or
  // 30009.
  void OpenProject() { OpenProject(FFileName); }
  // The same for the file aFileName, which becomes FileName once read.
  void OpenProject(const std::string &aFileName);
  // Reads aFileName as OpenProject does and changes nothing: false, with
  // 30009 and ReadFault(), when it is no project.
  bool CheckProjectFile(const std::string &aFileName);
  // Why the last OpenProject refused its file, with the line; empty when
  // it was read (or could not be opened at all).
  const std::string &ReadFault() const { return FReadFault; }
  // What the user should check in the file the last OpenProject opened (its
  // last line without a line end, RQsProjectFile::Note); empty otherwise.
  const std::string &OpenNote() const { return FOpenNote; }
  // The listed scans the last OpenProject did not open, each with why.
  const std::vector<std::string> &OpenLeftOut() const { return FOpenLeftOut; }
  // Writes a temporary file beside the project and renames it over the old
  // one, so a failed save leaves the old project whole. Failure: 30010.
  // A scan opened from a path only Windows resolves, whose file is not
  // found, is listed as the file named it. A project opened from a file
  // without a [MARKS] section is not saved over that file once the file
  // lists control marks (a cut copy was read, or the file was restored
  // since): WriteFault() says so.
  // A clipboard scan has no file to list: it is listed by the catalog it was
  // saved to (ClipboardSavedAs), or left out of the project and named in
  // LeftOut(). A catalog open twice (a clipboard scan saved to it, then the
  // catalog added) is listed once.
  // True when the file was written; ErrorCode keeps an earlier failure's
  // code, so it cannot tell this save's outcome.
  bool SaveProject();
  // Why the last SaveProject wrote nothing, when it can tell (a scan name the
  // file cannot hold, a file that would not open again); empty otherwise.
  const std::string &WriteFault() const { return FWriteFault; }
  // The names of the scans the last save left out.
  const std::vector<std::string> &LeftOut() const { return FLeftOut; }
  // The absolute paths a save would list now, in order.
  std::vector<std::string> ListedScans() const;
  // The project's list of scans holds what its file does not (a scan added,
  // a clipboard scan saved as a catalog since): unsaved work. Scans closed
  // alone are not: their files and the project's entries are whole. Only
  // for the file last read or written as FileName; aAdded and aRemoved get
  // the paths that differ either way.
  bool ScanListModified(std::vector<std::string> *aAdded = nullptr, std::vector<std::string> *aRemoved = nullptr) const;
  // The clipboard scan aScan was written whole to the catalog aFile, its
  // points then giving aDigest (QsClipboardDigest).
  void NoteClipboardSave(const TScanPointsCatalog &aScan, const std::string &aFile, uint64_t aDigest);
  // The catalog the clipboard scan was saved to, while that file is still
  // as it was written and the scan has not changed since; empty otherwise.
  std::string ClipboardSavedAs(const TScanPointsCatalog &aScan) const;
  // The open clipboard scans whose points are in no file: never saved, or
  // changed since, or their catalog written over, replaced or removed.
  std::vector<int32_t> UnsavedClipboardScans() const;
  // The number of the open clipboard scan other than aExcept whose saved
  // catalog is aFile (any name of that file) and still holds it; -1: none.
  int32_t ClipboardScanSavedAt(const std::string &aFile, const TScanPointsCatalog *aExcept = nullptr) const;
  void StopProc();

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  TScanPointsCatalogKeeper *PointsCatalog() const { return FPointsCatalogs; }
  void SetPointsCatalog(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  TQsObjectKeeper *Objects() const { return FObjects; }
  void SetObjects(TQsObjectKeeper *aValue) { FObjects = aValue; }
  TQsMarkCatalog *GeoCatalog() const { return FGeoCatalog; }
  void SetGeoCatalog(TQsMarkCatalog *aValue) { FGeoCatalog = aValue; }
  // The information text, rebuilt at each call; empty without a file name.
  std::vector<std::string> Info() const;
  int32_t ErrorCode() const { return FErrorCode; }
  bool Pause() const { return FPause; }
  // Also pauses or resumes the scans' running operation.
  void SetPause(bool aValue);
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }

private:
  struct RClipboardSave {
    double ScanID; // the scan's own identifier: a later scan never takes it
    std::string File;
    uint64_t Digest;
    RQsFileState State;
  };
  void SetError(int32_t aCode);
  void WaitWhilePaused() const;
  void Abort();
  void FailRead();
  const RClipboardSave *SavedRecord(const TScanPointsCatalog &aScan) const;
  void NoteListSaved();
  // Whether the file just written opens again as the scans aStored (as the
  // file stores them) and the control marks; FWriteFault when not.
  bool CheckWrittenProject(const std::string &aFileName, const std::vector<std::string> &aStored);

  std::string FFileName;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsObjectKeeper *FObjects = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TProcChangeEvent FOnProcChange;
  std::atomic<bool> FPause{false};
  std::atomic<bool> FStopProc{false};
  TQsMarkCatalog *FGeoCatalog = nullptr;
  std::vector<std::string> FLeftOut;
  std::vector<std::string> FOpenLeftOut;
  std::string FOpenNote;
  std::string FReadFault;
  std::string FWriteFault;
  std::vector<RClipboardSave> FClipboardSaves;
  // The list of scans as the file FListFile holds it.
  std::string FListFile;
  std::vector<std::string> FListSaved;
  // The scans the last opened file named by a path only Windows resolves:
  // the path they were opened under, and the file's text for it.
  std::vector<std::pair<std::string, std::string>> FWindowsPaths;
  // The file last opened, when it had no [MARKS] section: a save over it
  // must not put marks it holds by now out of sight.
  std::string FOpenedWithoutMarks;
};

// A scan made by Copy on the points page: its points live only in memory,
// under a name that is no file.
bool QsClipboardScan(const TScanPointsCatalog &aScan);
// The points a clipboard scan holds (those deleted in it not counted).
int64_t QsClipboardPointCount(const TScanPointsCatalog &aScan);
// A digest of the points a clipboard scan holds, their order, coordinates
// and colours: a catalog written from it is the scan's while it holds.
uint64_t QsClipboardDigest(const TScanPointsCatalog &aScan);

// "1.5 cm" (either separator) -> 0.015; a bare number is centimetres too;
// 0 when it is no number.
double CmTextToMeters(const std::string &aText);
// 0.015 -> "1.5 cm", with the program's decimal separator.
std::string MetersToCmText(double aValue);
// The 12 preset mark sizes, 0.1 cm to 20 cm.
void FillMarkSizeList(std::vector<std::string> &aStrings);
// The mark-type names in the order of the mark types.
void FillMarkTypeList(std::vector<std::string> &aItems);
