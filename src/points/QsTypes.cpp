#include "points/QsTypes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/FileMapping.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsSectionsTypes.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

RQsFileState QsFileStateOf(const std::string &aFileName) {
  RQsFileState s;
  std::error_code ec;
  if (aFileName.empty() || !fs::is_regular_file(aFileName, ec))
    return s;
  const platform::TFileIdentity id = platform::FileIdentityOf(aFileName);
  const std::uintmax_t size = fs::file_size(aFileName, ec);
  if (ec || !id.Valid)
    return s;
  const fs::file_time_type time = fs::last_write_time(aFileName, ec);
  if (ec)
    return s;
  s.Device = id.Device;
  s.Inode = id.Inode;
  s.Size = int64_t(size);
  s.ModifiedNs = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
  s.Valid = true;
  return s;
}


bool QsClipboardScan(const TScanPointsCatalog &aScan) {
  return !aScan.FileOnDisk() && aScan.FileName().find("~Qs~CB~") != std::string::npos;
}

int64_t QsClipboardPointCount(const TScanPointsCatalog &aScan) {
  const std::vector<RScanPointDbl> &pts = aScan.UpLayer().Points();
  const size_t n = std::min(size_t(std::max(aScan.UpLayer().PointCount(), 0)), pts.size());
  int64_t held = 0;
  for (size_t i = 0; i < n; ++i)
    held += (pts[i].Clr & kClrKindMask) != kClrDeleted ? 1 : 0;
  return held;
}

uint64_t QsClipboardDigest(const TScanPointsCatalog &aScan) {
  // Each held point's coordinates (their bit patterns) and colour, mixed in
  // order a 64-bit word at a time (FNV-1a steps with a final spread).
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint64_t aWord) { h = (h ^ aWord ^ (aWord >> 29)) * 1099511628211ull; };
  const std::vector<RScanPointDbl> &pts = aScan.UpLayer().Points();
  const size_t n = std::min(size_t(std::max(aScan.UpLayer().PointCount(), 0)), pts.size());
  for (size_t i = 0; i < n; ++i) {
    const RScanPointDbl &p = pts[i];
    if ((p.Clr & kClrKindMask) == kClrDeleted)
      continue;
    mix(std::bit_cast<uint64_t>(p.X));
    mix(std::bit_cast<uint64_t>(p.Y));
    mix(std::bit_cast<uint64_t>(p.Z));
    mix(p.Clr);
  }
  return h ^ (h >> 31);
}

void TQsProject::NoteClipboardSave(const TScanPointsCatalog &aScan, const std::string &aFile, uint64_t aDigest) {
  // Scans closed since are forgotten, as is this scan's earlier save.
  std::erase_if(FClipboardSaves, [this, &aScan](const RClipboardSave &r) {
    if (r.ScanID == aScan.ID() || !FPointsCatalogs)
      return true;
    for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i)
      if (FPointsCatalogs->GetCatalog(i)->ID() == r.ScanID)
        return false;
    return true;
  });
  FClipboardSaves.push_back(RClipboardSave{aScan.ID(), aFile, aDigest, QsFileStateOf(aFile)});
}

const TQsProject::RClipboardSave *TQsProject::SavedRecord(const TScanPointsCatalog &aScan) const {
  if (!QsClipboardScan(aScan))
    return nullptr;
  for (const RClipboardSave &r : FClipboardSaves) {
    if (r.ScanID != aScan.ID())
      continue;
    // The file as it was written, and the scan as it was then: a write, copy
    // or rename over the file since, or an edit of the scan, and the scan's
    // points are in memory only again.
    const RQsFileState now = QsFileStateOf(r.File);
    if (r.State.Valid && now == r.State && r.Digest == QsClipboardDigest(aScan))
      return &r;
    return nullptr;
  }
  return nullptr;
}

std::string TQsProject::ClipboardSavedAs(const TScanPointsCatalog &aScan) const {
  const RClipboardSave *r = SavedRecord(aScan);
  return r ? r->File : std::string();
}

std::vector<int32_t> TQsProject::UnsavedClipboardScans() const {
  std::vector<int32_t> unsaved;
  for (int32_t i = 0; FPointsCatalogs && i < FPointsCatalogs->Count(); ++i) {
    const TScanPointsCatalog &scan = *FPointsCatalogs->GetCatalog(i);
    if (QsClipboardScan(scan) && !SavedRecord(scan))
      unsaved.push_back(i);
  }
  return unsaved;
}

int32_t TQsProject::ClipboardScanSavedAt(const std::string &aFile, const TScanPointsCatalog *aExcept) const {
  const platform::TFileIdentity file = platform::FileIdentityOf(aFile);
  if (!file.Valid)
    return -1;
  for (int32_t i = 0; FPointsCatalogs && i < FPointsCatalogs->Count(); ++i) {
    const TScanPointsCatalog &scan = *FPointsCatalogs->GetCatalog(i);
    if (&scan == aExcept)
      continue;
    if (const RClipboardSave *r = SavedRecord(scan); r && platform::FileIdentityOf(r->File) == file)
      return i;
  }
  return -1;
}

// ---- TQsProject ----

void TQsProject::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsProject::SetPause(bool aValue) {
  FPause = aValue;
  if (FPointsCatalogs)
    FPointsCatalogs->SetPause(aValue);
}

void TQsProject::StopProc() {
  SetPause(false);
  FStopProc = true;
  if (FPointsCatalogs)
    FPointsCatalogs->StopProc();
}

void TQsProject::WaitWhilePaused() const { ::WaitWhilePaused(FPause, FStopProc); }

void TQsProject::Abort() {
  SetError(kErrStopped);
  if (FPointsCatalogs)
    FPointsCatalogs->DeleteAll();
  if (FGeoCatalog) {
    FGeoCatalog->Clear();
    // No project holds marks now.
    FGeoCatalog->HoldMarksAsSaved();
  }
  FFileName.clear();
  FListFile.clear();
  FWindowsPaths.clear();
  FOpenedWithoutMarks.clear();
}

void TQsProject::FailRead() {
  // A half-read project would look complete: leave nothing of it open.
  if (FPointsCatalogs)
    FPointsCatalogs->DeleteAll();
  if (FGeoCatalog) {
    FGeoCatalog->Clear();
    FGeoCatalog->HoldMarksAsSaved();
  }
  FFileName.clear();
  FListFile.clear();
  FWindowsPaths.clear();
  FOpenedWithoutMarks.clear();
  SetError(kErrProjectRead);
}

bool TQsProject::CheckProjectFile(const std::string &aFileName) {
  FReadFault.clear();
  RQsProjectFile file;
  std::string fault;
  bool read = false;
  try {
    read = QsReadProjectFile(aFileName, file, fault);
  } catch (...) {
    fault = "the file cannot be read";
  }
  if (read)
    return true;
  FReadFault = fs::path(aFileName).filename().string() + ": " + fault;
  SetError(kErrProjectRead);
  return false;
}

void TQsProject::OpenProject(const std::string &aFileName) {
  const std::string name = aFileName; // may be FFileName itself
  FReadFault.clear();
  FOpenLeftOut.clear();
  FOpenNote.clear();
  SetError(0);
  FPause = false;
  FStopProc = false;
  // The whole file is read before anything is closed: a file that is not a
  // project leaves the open scans, the marks and the project's name as they
  // were.
  RQsProjectFile file;
  try {
    std::string fault;
    if (!QsReadProjectFile(name, file, fault)) {
      FReadFault = fs::path(name).filename().string() + ": " + fault;
      SetError(kErrProjectRead);
      return;
    }
  } catch (...) {
    SetError(kErrProjectRead);
    return;
  }
  try {
    if (FGeoCatalog) {
      FGeoCatalog->Clear();
      FGeoCatalog->HoldMarksAsSaved();
    }
    if (FPointsCatalogs)
      FPointsCatalogs->DeleteAll();
    // Sections were cut from the scans just closed: neither drawn nor
    // integrated with the new project's.
    if (FObjects)
      DeleteSections(FObjects->SectionsLongitudinal(), FObjects->SectionsDiametrical());
    FClipboardSaves.clear();
    FFileName = name;
    FListFile.clear();
    FWindowsPaths.clear();
    for (size_t i = 0; i < file.Scans.size(); ++i)
      if (QsProjectWindowsOnlyPath(file.Stored[i]))
        FWindowsPaths.emplace_back(fs::absolute(fs::path(file.Scans[i])).lexically_normal().string(), file.Stored[i]);
    FOpenedWithoutMarks = file.HasMarks ? std::string() : name;

    // Each catalog once, as "Add" opens it: two scans of one file would save
    // over each other's edits.
    struct RKept {
      std::string Path;
      platform::TFileIdentity Id;
    };
    std::vector<RKept> kept;
    for (const std::string &path : file.Scans) {
      const platform::TFileIdentity id = platform::FileIdentityOf(path);
      const auto same = std::find_if(kept.begin(), kept.end(), [&](const RKept &k) {
        return k.Path == path || (id.Valid && k.Id == id);
      });
      if (same != kept.end()) {
        FOpenLeftOut.push_back(path + ": the same scan as " + same->Path);
        continue;
      }
      kept.push_back(RKept{path, id});
      if (FPointsCatalogs)
        FPointsCatalogs->AddCatalog(path, true);
    }

    if (!file.Marks.empty() && FGeoCatalog) {
      const double step = 100.0 / double(file.Marks.size());
      double percent = 0.0;
      const TQsMarkCatalogEvent onChange = FGeoCatalog->OnChange();
      FGeoCatalog->SetOnChange(nullptr);
      for (const RQsProjectMark &pm : file.Marks) {
        RQsMark3D m;
        m.ID = pm.ID;
        m.UseMark = pm.UseMark;
        m.X = pm.X, m.Y = pm.Y, m.Z = pm.Z;
        m.Weight = 1;
        FGeoCatalog->AddMark(m);
        WaitWhilePaused();
        if (FStopProc) {
          FGeoCatalog->SetOnChange(onChange);
          Abort();
          return;
        }
        percent += step;
        int32_t p = 0;
        TryRound32(percent, p);
        Fire(FOnProcChange, p);
      }
      FGeoCatalog->SetOnChange(onChange);
      // The marks are the project file's: none of them is unsaved.
      FGeoCatalog->HoldMarksAsSaved();
    }

    if (FErrorCode == 0 && FPointsCatalogs)
      for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i) {
        FPointsCatalogs->SetActiveNumber(i);
        FPointsCatalogs->GetCatalog(i)->Open(false);
        if (FStopProc) {
          Abort();
          return;
        }
      }
    // What is open now is the project as its file holds it.
    if (FErrorCode == 0) {
      NoteListSaved();
      FOpenNote = file.Note;
    }
  } catch (...) {
    FailRead();
  }
}

std::vector<std::string> TQsProject::ListedScans() const {
  std::vector<std::string> paths;
  std::vector<platform::TFileIdentity> ids;
  for (int32_t i = 0; FPointsCatalogs && i < FPointsCatalogs->Count(); ++i) {
    const TScanPointsCatalog &scan = *FPointsCatalogs->GetCatalog(i);
    // A clipboard scan's name is no file: listed, it would open as an
    // absent scan. It is listed by the catalog it was saved to.
    const std::string file = QsClipboardScan(scan) ? ClipboardSavedAs(scan) : scan.FileName();
    if (file.empty())
      continue;
    const std::string path = fs::absolute(fs::path(file)).lexically_normal().string();
    const platform::TFileIdentity id = platform::FileIdentityOf(path);
    bool listed = false;
    for (size_t k = 0; k < paths.size() && !listed; ++k)
      listed = paths[k] == path || (id.Valid && ids[k] == id);
    if (listed)
      continue;
    paths.push_back(path);
    ids.push_back(id);
  }
  return paths;
}

void TQsProject::NoteListSaved() {
  FListFile = FFileName;
  FListSaved = ListedScans();
}

bool TQsProject::ScanListModified(std::vector<std::string> *aAdded, std::vector<std::string> *aRemoved) const {
  if (aAdded)
    aAdded->clear();
  if (aRemoved)
    aRemoved->clear();
  if (FFileName.empty() || FListFile != FFileName)
    return false;
  const std::vector<std::string> now = ListedScans();
  bool added = false;
  for (const std::string &p : now)
    if (std::find(FListSaved.begin(), FListSaved.end(), p) == FListSaved.end()) {
      added = true;
      if (aAdded)
        aAdded->push_back(p);
    }
  for (const std::string &p : FListSaved)
    if (aRemoved && std::find(now.begin(), now.end(), p) == now.end())
      aRemoved->push_back(p);
  // A scan closed leaves its file and the project's entry whole: only what
  // the file does not list yet would be lost.
  return added;
}

bool TQsProject::CheckWrittenProject(const std::string &aFileName, const std::vector<std::string> &aStored) {
  RQsProjectFile back;
  std::string fault;
  if (!QsReadProjectFile(aFileName, back, fault)) {
    FWriteFault = "The project is not saved: the file written would not open again (" + fault + ").";
    return false;
  }
  const std::string folder = QsProjectFolder(aFileName);
  bool same = back.Scans.size() == aStored.size() && back.Marks.size() == size_t(FGeoCatalog ? FGeoCatalog->Count() : 0);
  for (size_t i = 0; i < aStored.size() && same; ++i)
    same = back.Scans[i] == QsProjectAbsolutePath(folder, aStored[i]);
  if (!same)
    FWriteFault = "The project is not saved: a scan's name would not read back as it is.";
  return same;
}

bool TQsProject::SaveProject() {
  FLeftOut.clear();
  FWriteFault.clear();
  try {
    // A link to the project stays one; the file keeps its mode.
    platform::TReplacingFile out;
    if (!out.Create(FFileName)) {
      // The user learns what stands in the way, and that the project can go
      // elsewhere ("New Project" saves it under another name).
      const int cause = out.Errno();
      FWriteFault = platform::DescribeSaveFailure(cause, FFileName);
      if (cause == EACCES || cause == EPERM || cause == EROFS)
        FWriteFault += " \"New Project\" saves the project under another name.";
      SetError(kErrProjectWrite);
      return false;
    }
    const fs::path temp = out.Path();
    bool written = false;
    // The file opened had no [MARKS] section; now, under the save's lock, it
    // lists marks the project did not open with: written over, they would
    // be gone for good.
    if (!FOpenedWithoutMarks.empty() && FOpenedWithoutMarks == FFileName) {
      RQsProjectFile now;
      std::string fault;
      if (QsReadProjectFile(FFileName, now, fault) && !now.Marks.empty()) {
        FWriteFault = "The project is not saved: " + FFileName + " now lists " + std::to_string(now.Marks.size()) +
                      " control marks, which it did not hold when the project was opened (it ended before its "
                      "[MARKS] section then). Open the project again to keep them, or save it under another name.";
        SetError(kErrProjectWrite);
        return false;
      }
    }
    const std::vector<std::string> listed = ListedScans();
    // A name the reader refuses would make a file that does not open again:
    // nothing is written, and the user learns which scan and why.
    for (const std::string &file : listed)
      if (const std::string fault = QsProjectPathFault(file); !fault.empty()) {
        FWriteFault = "The project is not saved: the scan " + file + " cannot be listed: " + fault + ".";
        SetError(kErrProjectWrite);
        return false;
      }
    std::vector<std::string> paths;
    {
      platform::TIniFile ini(temp);
      const std::string folder = QsProjectFolder(FFileName);
      for (int32_t i = 0; FPointsCatalogs && i < FPointsCatalogs->Count(); ++i)
        if (const TScanPointsCatalog &scan = *FPointsCatalogs->GetCatalog(i);
            QsClipboardScan(scan) && ClipboardSavedAs(scan).empty())
          FLeftOut.push_back(scan.Name());
      for (const std::string &file : listed) {
        // A path only Windows resolves names no file here: made relative to
        // the project's folder, it would name none there either.
        const auto windows = std::find_if(FWindowsPaths.begin(), FWindowsPaths.end(),
                                          [&file](const auto &aPath) { return aPath.first == file; });
        std::error_code ec;
        if (windows != FWindowsPaths.end() && !fs::exists(file, ec))
          paths.push_back(windows->second);
        else
          paths.push_back(QsProjectRelativePath(folder, file));
      }
      ini.WriteInteger("SCANS", "Count", int32_t(paths.size()));
      for (size_t i = 0; i < paths.size(); ++i)
        ini.WriteString("SCANS", "Scan" + std::to_string(i), paths[i]);
      const int32_t marks = FGeoCatalog ? FGeoCatalog->Count() : 0;
      ini.WriteInteger("MARKS", "Count", marks);
      double percent = 0.0;
      for (int32_t i = 0; i < marks; ++i) {
        const RQsMark3D &m = *FGeoCatalog->GetMark(i);
        const std::string section = "MARK" + std::to_string(i);
        ini.WriteInteger(section, "ID", m.ID);
        ini.WriteBool(section, "UseMark", m.UseMark);
        WriteIniFloat(ini, section, "X", m.X);
        WriteIniFloat(ini, section, "Y", m.Y);
        WriteIniFloat(ini, section, "Z", m.Z);
        WaitWhilePaused();
        percent += 100.0 / marks;
        int32_t p = 0;
        TryRound32(percent, p);
        Fire(FOnProcChange, p);
      }
      written = ini.UpdateFile();
      // The cause of a failed write (a full disk) reaches the user.
      if (!written)
        FWriteFault = platform::DescribeSaveFailure(ini.Errno(), FFileName);
    }
    // Read back as Open Project reads it: a file it refuses, or a scan name
    // that would come back naming another file (blanks around it, a line
    // break in it), is not saved.
    if (written)
      written = CheckWrittenProject(temp.string(), paths);
    // The temporary file goes after the INI object, which writes it when dropped unsaved.
    if (written && !out.Commit()) {
      FWriteFault = platform::DescribeSaveFailure(out.Errno(), FFileName);
      written = false;
    }
    if (!written) {
      SetError(kErrProjectWrite);
      return false;
    }
    if (FGeoCatalog)
      FGeoCatalog->HoldMarksAsSaved();
    FListFile = FFileName;
    FListSaved = listed;
    if (FOpenedWithoutMarks == FFileName)
      FOpenedWithoutMarks.clear();
    return true;
  } catch (...) {
    SetError(kErrProjectWrite);
  }
  return false;
}

std::vector<std::string> TQsProject::Info() const {
  std::vector<std::string> info;
  if (FFileName.empty())
    return info;
  const int32_t scans = FPointsCatalogs ? FPointsCatalogs->Count() : 0;
  info.push_back("PROJECT INFORMATION");
  info.push_back("");
  info.push_back("Scans:");
  info.push_back("Number of scans - " + std::to_string(scans));
  for (int32_t i = 0; i < scans; ++i) {
    const TScanPointsCatalog &c = *FPointsCatalogs->GetCatalog(i);
    // A clipboard scan has no file to be absent: its points are in memory,
    // and in the catalog it was saved to.
    std::string state = c.FileOnDisk() ? " - found" : " - IS ABSENT!";
    if (QsClipboardScan(c)) {
      const std::string saved = ClipboardSavedAs(c);
      state = saved.empty() ? " - in memory only" : " - in memory, saved as " + saved;
    }
    info.push_back(std::to_string(i + 1) + ". " + c.Name() + state);
  }
  info.push_back("");
  info.push_back("Objects:");
  info.push_back("Number of marks - " + std::to_string(FGeoCatalog ? FGeoCatalog->Count() : 0));
  return info;
}

// ---- mark settings ----

double CmTextToMeters(const std::string &aText) {
  std::string t = aText;
  if (t.find(" cm") != std::string::npos)
    t = NormalizeDecimalSeparator(t.substr(0, t.size() >= 3 ? t.size() - 3 : 0));
  double v = 0.0;
  if (!platform::StrToFloatLocale(t, v))
    return 0.0;
  return v / 100.0;
}

std::string MetersToCmText(double aValue) { return platform::FloatToStrGeneral(aValue * 100.0) + " cm"; }

void FillMarkSizeList(std::vector<std::string> &aStrings) {
  aStrings.clear();
  for (double m : {0.001, 0.002, 0.005, 0.01, 0.015, 0.02, 0.025, 0.03, 0.05, 0.1, 0.15, 0.2})
    aStrings.push_back(MetersToCmText(m));
}

void FillMarkTypeList(std::vector<std::string> &aItems) { aItems = {"ZF Mark", "Photogrammetric", "Point-spot"}; }
