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

class TQsProject {
public:
  TQsProject() = default;
  TQsProject(const TQsProject &) = delete;
  TQsProject &operator=(const TQsProject &) = delete;

  // Replaces the open scans and the geodetic marks with the project's.
  // ErrorCode 0, 1 (stopped: scans and marks cleared, FileName emptied) or
  // 30009 (unreadable file, a missing section or an unreadable coordinate).
  void OpenProject();
  // Writes a temporary file beside the project and renames it over the old
  // one, so a failed save leaves the old project whole. Failure: 30010.
  // A clipboard scan has no file to list: it is listed by the catalog it was
  // saved to (QsClipboardSavedAs), or left out of the project and named in
  // LeftOut().
  // True when the file was written; ErrorCode keeps an earlier failure's
  // code, so it cannot tell this save's outcome.
  bool SaveProject();
  // The names of the scans the last save left out.
  const std::vector<std::string> &LeftOut() const { return FLeftOut; }
  // The clipboard scan aScan was written whole to the catalog aFile, its
  // points then giving aDigest (QsClipboardDigest).
  void NoteClipboardSave(const TScanPointsCatalog &aScan, const std::string &aFile, uint64_t aDigest);
  // The catalog the clipboard scan was saved to, while that file exists and
  // the scan has not changed since; empty otherwise.
  std::string ClipboardSavedAs(const TScanPointsCatalog &aScan) const;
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
  void SetError(int32_t aCode);
  void WaitWhilePaused() const;
  void Abort();
  void FailRead();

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
  struct RClipboardSave {
    const TScanPointsCatalog *Scan;
    std::string File;
    uint64_t Digest;
  };
  std::vector<RClipboardSave> FClipboardSaves;
};

// A scan made by Copy on the points page: its points live only in memory,
// under a name that is no file.
bool QsClipboardScan(const TScanPointsCatalog &aScan);
// The points a clipboard scan holds (those deleted in it not counted).
int64_t QsClipboardPointCount(const TScanPointsCatalog &aScan);
// A digest of the points a clipboard scan holds, their order, coordinates
// and colours: a catalog written from it is the scan's while it holds.
uint64_t QsClipboardDigest(const TScanPointsCatalog &aScan);

// A path as the project file stores it: relative to aFolder (given with a
// trailing "/"), "..\" per level up, "\" between names.
std::string QsProjectRelativePath(const std::string &aFolder, const std::string &aPath);
// The absolute path of a stored one; "\" and "/" both separate names.
std::string QsProjectAbsolutePath(const std::string &aFolder, const std::string &aStored);

// "1.5 cm" (either separator) -> 0.015; a bare number is centimetres too;
// 0 when it is no number.
double CmTextToMeters(const std::string &aText);
// 0.015 -> "1.5 cm", with the program's decimal separator.
std::string MetersToCmText(double aValue);
// The 12 preset mark sizes, 0.1 cm to 20 cm.
void FillMarkSizeList(std::vector<std::string> &aStrings);
// The mark-type names in the order of the mark types.
void FillMarkTypeList(std::vector<std::string> &aItems);
