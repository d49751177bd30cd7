#include "points/QsTypes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "points/QsMarkCatalog.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

std::string Folder(const std::string &aFileName) {
  const fs::path p = fs::absolute(fs::path(aFileName)).lexically_normal();
  std::string f = p.parent_path().string();
  if (f.empty() || f.back() != '/')
    f += '/';
  return f;
}

// Reads a coordinate written with "." (or ","), as the mark catalogue's
// coordinates must never silently become 0.
bool ReadCoordinate(const platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                    double &aValue) {
  if (!aIni.ValueExists(aSection, aKey)) {
    aValue = 0.0;
    return true;
  }
  const double kNone = std::numeric_limits<double>::quiet_NaN();
  aValue = ReadIniFloat(aIni, aSection, aKey, kNone);
  return !std::isnan(aValue);
}

} // namespace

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
  // Scans closed since are forgotten; their records could name a new scan.
  std::erase_if(FClipboardSaves, [this, &aScan](const RClipboardSave &r) {
    if (r.Scan == &aScan || !FPointsCatalogs)
      return true;
    for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i)
      if (FPointsCatalogs->GetCatalog(i) == r.Scan)
        return false;
    return true;
  });
  FClipboardSaves.push_back(RClipboardSave{&aScan, aFile, aDigest});
}

std::string TQsProject::ClipboardSavedAs(const TScanPointsCatalog &aScan) const {
  if (!QsClipboardScan(aScan))
    return {};
  for (const RClipboardSave &r : FClipboardSaves) {
    std::error_code ec;
    if (r.Scan == &aScan && fs::is_regular_file(r.File, ec) && r.Digest == QsClipboardDigest(aScan))
      return r.File;
  }
  return {};
}

std::string QsProjectRelativePath(const std::string &aFolder, const std::string &aPath) {
  const std::string abs = fs::absolute(fs::path(aPath)).lexically_normal().string();
  std::string rel = GetRelativePath(aFolder, abs);
  for (char &c : rel)
    if (c == '/')
      c = '\\';
  return rel;
}

std::string QsProjectAbsolutePath(const std::string &aFolder, const std::string &aStored) {
  std::string rel = aStored;
  for (char &c : rel)
    if (c == '\\')
      c = '/';
  return (fs::path(aFolder) / fs::path(rel)).lexically_normal().string();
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
}

void TQsProject::FailRead() {
  // A half-read project would look complete: leave nothing of it open.
  if (FPointsCatalogs)
    FPointsCatalogs->DeleteAll();
  if (FGeoCatalog) {
    FGeoCatalog->Clear();
    FGeoCatalog->HoldMarksAsSaved();
  }
  SetError(kErrProjectRead);
}

void TQsProject::OpenProject() {
  SetError(0);
  FPause = false;
  FStopProc = false;
  try {
    if (FGeoCatalog) {
      FGeoCatalog->Clear();
      FGeoCatalog->HoldMarksAsSaved();
    }
    if (FPointsCatalogs)
      FPointsCatalogs->DeleteAll();
    FClipboardSaves.clear();
    std::error_code ec;
    if (!fs::is_regular_file(FFileName, ec)) {
      SetError(kErrProjectRead);
      return;
    }
    platform::TIniFile ini(FFileName);
    if (!ini.Loaded()) {
      SetError(kErrProjectRead);
      return;
    }
    const std::string folder = Folder(FFileName);

    const int32_t scans = ini.ReadInteger("SCANS", "Count", 0);
    for (int32_t i = 0; i < scans; ++i) {
      const std::string key = "Scan" + std::to_string(i);
      // A count beyond the listed scans is a damaged file, not empty names.
      if (!ini.ValueExists("SCANS", key)) {
        FailRead();
        return;
      }
      if (FPointsCatalogs)
        FPointsCatalogs->AddCatalog(QsProjectAbsolutePath(folder, ini.ReadString("SCANS", key, "")), true);
    }

    const int32_t marks = ini.ReadInteger("MARKS", "Count", 0);
    if (marks > 0 && FGeoCatalog) {
      const double step = 100.0 / marks;
      double percent = 0.0;
      const TQsMarkCatalogEvent onChange = FGeoCatalog->OnChange();
      FGeoCatalog->SetOnChange(nullptr);
      bool bad = false;
      for (int32_t i = 0; i < marks && !bad; ++i) {
        const std::string section = "MARK" + std::to_string(i);
        RQsMark3D m;
        if (!ini.SectionExists(section) || !ReadCoordinate(ini, section, "X", m.X) ||
            !ReadCoordinate(ini, section, "Y", m.Y) || !ReadCoordinate(ini, section, "Z", m.Z)) {
          bad = true;
          break;
        }
        m.ID = ini.ReadInteger(section, "ID", -1);
        m.UseMark = ini.ReadInteger(section, "UseMark", 1) != 0;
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
      if (bad) {
        FailRead();
        return;
      }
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
  } catch (...) {
    FailRead();
  }
}

bool TQsProject::SaveProject() {
  FLeftOut.clear();
  try {
    const fs::path target(FFileName);
    const fs::path temp = target.parent_path() / ("~tmp_" + target.filename().string());
    std::error_code ec;
    fs::remove(temp, ec);
    bool written = false;
    std::vector<std::string> paths;
    {
      platform::TIniFile ini(temp);
      const std::string folder = Folder(FFileName);
      const int32_t scans = FPointsCatalogs ? FPointsCatalogs->Count() : 0;
      for (int32_t i = 0; i < scans; ++i) {
        const TScanPointsCatalog &scan = *FPointsCatalogs->GetCatalog(i);
        std::string file = scan.FileName();
        // A clipboard scan's name is no file: listed, it would open as an
        // absent scan.
        if (QsClipboardScan(scan)) {
          file = ClipboardSavedAs(scan);
          if (file.empty()) {
            FLeftOut.push_back(scan.Name());
            continue;
          }
        }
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
    }
    // A scan name the file cannot hold as it is (blanks around it, a line
    // break in it) would come back naming another file: such a project is
    // not saved.
    if (written) {
      const platform::TIniFile back(temp);
      for (size_t i = 0; i < paths.size() && written; ++i)
        written = back.ReadString("SCANS", "Scan" + std::to_string(i), "") == paths[i];
    }
    // The temporary file goes after the INI object, which writes it when dropped unsaved.
    if (!written) {
      fs::remove(temp, ec);
      SetError(kErrProjectWrite);
      return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
      fs::remove(temp, ec);
      SetError(kErrProjectWrite);
      return false;
    }
    if (FGeoCatalog)
      FGeoCatalog->HoldMarksAsSaved();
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
