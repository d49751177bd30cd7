#include "points/QsTypes.h"

#include <algorithm>
#include <bit>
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

namespace {

std::string Folder(const std::string &aFileName) {
  const fs::path p = fs::absolute(fs::path(aFileName)).lexically_normal();
  std::string f = p.parent_path().string();
  if (f.empty() || f.back() != '/')
    f += '/';
  return f;
}

// A project file is small text; anything far larger is no project.
constexpr std::uintmax_t kProjectFileLimit = 256u << 20;
// A line quoted in a refusal is cut to this many bytes.
constexpr size_t kQuotedLine = 80;

std::string_view TrimBlanks(std::string_view s) { return platform::IniTrim(s); }

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return r;
}

void AppendUtf8(std::string &aOut, uint32_t aCode) {
  if (aCode < 0x80) {
    aOut += char(aCode);
  } else if (aCode < 0x800) {
    aOut += char(0xC0 | (aCode >> 6));
    aOut += char(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += char(0xE0 | (aCode >> 12));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  } else {
    aOut += char(0xF0 | (aCode >> 18));
    aOut += char(0x80 | ((aCode >> 12) & 0x3F));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  }
}

// UTF-16 after its byte-order mark, as an editor's "Unicode" saves it.
bool Utf16ToUtf8(std::string_view aBytes, bool aBigEndian, std::string &aText, std::string &aFault) {
  if (aBytes.size() % 2 != 0) {
    aFault = "the file is UTF-16 text cut in the middle of a character";
    return false;
  }
  aText.clear();
  aText.reserve(aBytes.size());
  auto unit = [&](size_t i) {
    const auto b0 = uint8_t(aBytes[i]), b1 = uint8_t(aBytes[i + 1]);
    return uint32_t(aBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  };
  for (size_t i = 0; i < aBytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 2 < aBytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      aFault = "the file is UTF-16 text with a broken character";
      return false;
    }
    AppendUtf8(aText, c);
  }
  return true;
}

// Whether aText is whole UTF-8; aBad gets the offset of the first byte that is not.
bool ValidUtf8(std::string_view aText, size_t &aBad) {
  for (size_t i = 0; i < aText.size();) {
    const auto c = uint8_t(aText[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > aText.size()) {
      aBad = i;
      return false;
    }
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(aText[i + k]) & 0xC0) != 0x80) {
        aBad = i;
        return false;
      }
    i += n;
  }
  return true;
}

// The lines of a text whose lines end in LF, CRLF or CR alone.
std::vector<std::string_view> SplitLines(std::string_view aText) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\r' && aText[i] != '\n')
      continue;
    lines.push_back(aText.substr(start, i - start));
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < aText.size())
    lines.push_back(aText.substr(start));
  return lines;
}

// A whole number as the file must hold it: decimal digits with an optional
// "-", nothing else.
bool StrictInteger(std::string_view aText, int64_t aMin, int64_t aMax, int64_t &aValue) {
  const std::string_view t = TrimBlanks(aText);
  if (t.empty())
    return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), aValue);
  return ec == std::errc() && end == t.data() + t.size() && aValue >= aMin && aValue <= aMax;
}

struct RIniValue {
  std::string Key; // as written
  std::string Value;
  int32_t Line = 0;
  std::string Text; // the line as it stands
};
struct RIniSection {
  std::string Name;
  int32_t Line = 0;
  std::map<std::string, RIniValue> Values; // by lower-cased key
};

std::string Quoted(std::string_view aLine) {
  std::string t(TrimBlanks(aLine).substr(0, kQuotedLine));
  if (TrimBlanks(aLine).size() > kQuotedLine)
    t += "...";
  return "\"" + t + "\"";
}

std::string LineFault(int32_t aLine, std::string_view aText, const std::string &aWhy) {
  return "line " + std::to_string(aLine) + " " + Quoted(aText) + ": " + aWhy;
}

} // namespace

bool QsReadProjectFile(const std::string &aFileName, RQsProjectFile &aProject, std::string &aFault) {
  aProject = {};
  aFault.clear();
  std::error_code ec;
  const fs::path path(aFileName);
  if (!fs::is_regular_file(path, ec)) {
    aFault = fs::exists(path, ec) ? "it is not a file" : "the file does not exist";
    return false;
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kProjectFileLimit) {
    aFault = ec ? "the file cannot be read" : "the file is far too large for a project";
    return false;
  }
  std::string bytes(size_t(size), '\0');
  {
    std::ifstream f(path, std::ios::binary);
    if (!f || !f.read(bytes.data(), std::streamsize(bytes.size())) || f.gcount() != std::streamsize(bytes.size())) {
      aFault = "the file cannot be read";
      return false;
    }
  }
  std::string text;
  const std::string_view b(bytes);
  if (b.size() >= 2 && ((uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) || (uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF))) {
    if (!Utf16ToUtf8(b.substr(2), uint8_t(b[0]) == 0xFE, text, aFault))
      return false;
  } else {
    text = bytes;
  }
  // Every byte-order mark at the start, as the INI reader takes them.
  size_t from = 0;
  while (text.compare(from, 3, "\xEF\xBB\xBF") == 0)
    from += 3;
  text.erase(0, from);
  if (const size_t zero = text.find('\0'); zero != std::string::npos) {
    aFault = "the file is no text (a zero byte at byte " + std::to_string(zero + from) +
             "): binary, or UTF-16 without a byte-order mark";
    return false;
  }
  if (size_t bad = 0; !ValidUtf8(text, bad)) {
    const int32_t line = int32_t(SplitLines(std::string_view(text).substr(0, bad)).size()) +
                         (bad > 0 && (text[bad - 1] == '\n' || text[bad - 1] == '\r') ? 1 : 0);
    aFault = "line " + std::to_string(std::max(line, 1)) + " is not UTF-8 text";
    return false;
  }

  // The sections and their keys, every line accounted for.
  std::vector<RIniSection> sections;
  std::map<std::string, size_t> sectionIndex;
  const std::vector<std::string_view> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t no = int32_t(i + 1);
    const std::string_view t = TrimBlanks(lines[i]);
    if (t.empty() || t.front() == ';' || t.front() == '#')
      continue;
    if (t.front() == '[') {
      const size_t close = t.find(']');
      const std::string name(close == std::string_view::npos ? std::string_view() : TrimBlanks(t.substr(1, close - 1)));
      if (close == std::string_view::npos || name.empty() || !TrimBlanks(t.substr(close + 1)).empty()) {
        aFault = LineFault(no, lines[i], "not a section name in brackets");
        return false;
      }
      const auto [it, added] = sectionIndex.try_emplace(Lower(name), sections.size());
      if (!added) {
        aFault = LineFault(no, lines[i], "the section is in the file twice (first at line " +
                                             std::to_string(sections[it->second].Line) + ")");
        return false;
      }
      sections.push_back(RIniSection{name, no, {}});
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos || TrimBlanks(t.substr(0, eq)).empty()) {
      aFault = LineFault(no, lines[i], "neither a [section] nor a key=value line");
      return false;
    }
    if (sections.empty()) {
      aFault = LineFault(no, lines[i], "a value before the first section");
      return false;
    }
    const std::string key(TrimBlanks(t.substr(0, eq)));
    const auto [it, added] = sections.back().Values.try_emplace(
        Lower(key), RIniValue{key, platform::IniDecodeValue(TrimBlanks(t.substr(eq + 1))), no, std::string(lines[i])});
    if (!added) {
      aFault = LineFault(no, lines[i], "the key is in its section twice (first at line " +
                                           std::to_string(it->second.Line) + ")");
      return false;
    }
  }
  if (sectionIndex.empty()) {
    aFault = "the file is empty";
    return false;
  }
  const auto section = [&](const std::string &aName) -> const RIniSection * {
    const auto it = sectionIndex.find(aName);
    return it == sectionIndex.end() ? nullptr : &sections[it->second];
  };
  const RIniSection *scans = section("scans");
  if (!scans) {
    aFault = "there is no [SCANS] section: it is not a project file";
    return false;
  }
  const std::string folder = Folder(aFileName);
  // A count, and the numbered entries "<prefix><i>" among aNames that it
  // must match one for one.
  const auto readCount = [&aFault](const RIniSection &aSection, const char *aWhat, int64_t &aCount) {
    aCount = 0;
    const auto it = aSection.Values.find("count");
    if (it == aSection.Values.end())
      return true;
    if (StrictInteger(it->second.Value, 0, std::numeric_limits<int32_t>::max(), aCount))
      return true;
    aFault = LineFault(it->second.Line, it->second.Text, std::string("the number of ") + aWhat + " is no whole number");
    return false;
  };
  const auto numbered = [](std::string_view aName, std::string_view aPrefix, int64_t &aIndex) {
    if (aName.size() <= aPrefix.size() || aName.substr(0, aPrefix.size()) != aPrefix)
      return false;
    const std::string_view digits = aName.substr(aPrefix.size());
    for (char c : digits)
      if (c < '0' || c > '9')
        return false;
    // "Scan01" is no name the program writes: taken as a number it would
    // stand for an entry it is not.
    if (digits.size() > 1 && digits.front() == '0') {
      aIndex = std::numeric_limits<int64_t>::max();
      return true;
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), aIndex);
    if (ec != std::errc())
      aIndex = std::numeric_limits<int64_t>::max();
    return true;
  };
  const auto countLine = [](const RIniSection &aSection) {
    const auto it = aSection.Values.find("count");
    return it == aSection.Values.end() ? std::string("no Count in [" + aSection.Name + "], so 0")
                                       : "Count=" + it->second.Value + " at line " + std::to_string(it->second.Line);
  };

  int64_t scanCount = 0;
  if (!readCount(*scans, "scans", scanCount))
    return false;
  std::set<int64_t> scanListed;
  for (const auto &[lower, v] : scans->Values) {
    int64_t index = 0;
    if (!numbered(lower, "scan", index))
      continue;
    if (index >= scanCount) {
      aFault = LineFault(v.Line, v.Text, "a scan beyond the number of scans (" + countLine(*scans) + ")");
      return false;
    }
    if (TrimBlanks(v.Value).empty()) {
      aFault = LineFault(v.Line, v.Text, "names no file");
      return false;
    }
    scanListed.insert(index);
  }
  if (int64_t(scanListed.size()) != scanCount) {
    int64_t missing = 0;
    while (scanListed.count(missing))
      ++missing;
    const auto it = scans->Values.find("count");
    aFault = LineFault(it->second.Line, it->second.Text, "Scan" + std::to_string(missing) + " is not in the file");
    return false;
  }
  for (int64_t i = 0; i < scanCount; ++i)
    aProject.Scans.push_back(QsProjectAbsolutePath(folder, scans->Values.at("scan" + std::to_string(i)).Value));

  int64_t markCount = 0;
  const RIniSection *marks = section("marks");
  if (marks && !readCount(*marks, "marks", markCount))
    return false;
  for (const RIniSection &s : sections) {
    int64_t index = 0;
    if (numbered(Lower(s.Name), "mark", index) && index >= markCount) {
      aFault = "line " + std::to_string(s.Line) + " \"[" + s.Name + "]\": a mark beyond the number of marks (" +
               (marks ? countLine(*marks) : std::string("no [MARKS] section, so 0")) + ")";
      return false;
    }
  }
  for (int64_t i = 0; i < markCount; ++i) {
    const RIniSection *m = section("mark" + std::to_string(i));
    if (!m) {
      const auto it = marks->Values.find("count");
      aFault = LineFault(it->second.Line, it->second.Text, "[MARK" + std::to_string(i) + "] is not in the file");
      return false;
    }
    RQsProjectMark mark;
    const auto value = [m](const char *aKey) -> const RIniValue * {
      const auto it = m->Values.find(aKey);
      return it == m->Values.end() ? nullptr : &it->second;
    };
    int64_t n = 0;
    if (const RIniValue *v = value("id")) {
      if (!StrictInteger(v->Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n)) {
        aFault = LineFault(v->Line, v->Text, "the mark's ID is no whole number");
        return false;
      }
      mark.ID = int32_t(n);
    }
    if (const RIniValue *v = value("usemark")) {
      if (!StrictInteger(v->Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n)) {
        aFault = LineFault(v->Line, v->Text, "UseMark is no whole number");
        return false;
      }
      mark.UseMark = n != 0;
    }
    for (const auto &[key, target] : {std::pair<const char *, double *>{"x", &mark.X}, {"y", &mark.Y}, {"z", &mark.Z}})
      if (const RIniValue *v = value(key))
        if (!platform::StrToFloatLocale(NormalizeDecimalSeparator(v->Value), *target)) {
          aFault = LineFault(v->Line, v->Text, "the coordinate is no number");
          return false;
        }
    aProject.Marks.push_back(mark);
  }
  return true;
}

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
  FListFile.clear();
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
    if (FErrorCode == 0)
      NoteListSaved();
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

bool TQsProject::SaveProject() {
  FLeftOut.clear();
  try {
    // A link to the project stays one; the file keeps its mode.
    platform::TReplacingFile out;
    if (!out.Create(FFileName)) {
      SetError(kErrProjectWrite);
      return false;
    }
    const fs::path temp = out.Path();
    bool written = false;
    const std::vector<std::string> listed = ListedScans();
    std::vector<std::string> paths;
    {
      platform::TIniFile ini(temp);
      const std::string folder = Folder(FFileName);
      for (int32_t i = 0; FPointsCatalogs && i < FPointsCatalogs->Count(); ++i)
        if (const TScanPointsCatalog &scan = *FPointsCatalogs->GetCatalog(i);
            QsClipboardScan(scan) && ClipboardSavedAs(scan).empty())
          FLeftOut.push_back(scan.Name());
      for (const std::string &file : listed)
        paths.push_back(QsProjectRelativePath(folder, file));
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
    if (!written || !out.Commit()) {
      SetError(kErrProjectWrite);
      return false;
    }
    if (FGeoCatalog)
      FGeoCatalog->HoldMarksAsSaved();
    FListFile = FFileName;
    FListSaved = listed;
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
