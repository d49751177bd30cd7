#include "points/QsProjectFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

#include "foundation/vrxSystem.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"

namespace fs = std::filesystem;

namespace {

// A project file is small text; anything far larger is no project.
constexpr std::uintmax_t kProjectFileLimit = 256u << 20;

std::string_view TrimBlanks(std::string_view s) { return platform::IniTrim(s); }

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return r;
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

} // namespace

std::string QsProjectFolder(const std::string &aFileName) {
  const fs::path p = fs::absolute(fs::path(aFileName)).lexically_normal();
  std::string f = p.parent_path().string();
  if (f.empty() || f.back() != '/')
    f += '/';
  return f;
}

std::string QsProjectPathFault(const std::string &aPath) {
  size_t bad = 0;
  if (!platform::IniValidUtf8(aPath, bad))
    return "its name is not UTF-8 text (byte " + std::to_string(bad + 1) +
           " of its path): the project file would not open again. Rename the file or its folder in UTF-8";
  if (aPath.find('\0') != std::string::npos)
    return "its name holds a zero byte";
  return {};
}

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
  platform::RIniStrict ini;
  if (!platform::IniReadStrict(bytes, ini, aFault))
    return false;
  if (ini.Sections.empty()) {
    aFault = "the file is empty";
    return false;
  }
  const auto section = [&ini](const std::string &aName) { return ini.Find(aName); };
  const platform::RIniStrictSection *scans = section("scans");
  if (!scans) {
    aFault = "there is no [SCANS] section: it is not a project file";
    return false;
  }
  const std::string folder = QsProjectFolder(aFileName);
  // A section whose name is the file's last line was cut right after it:
  // read, it would be empty. Any line after the name (a comment, a blank
  // line), which the program never writes there, shows the file went on.
  const auto endsTheFile = [&ini](const platform::RIniStrictSection &aSection) {
    return aSection.Line == ini.LineCount;
  };
  const auto cutAfterName = [&aFault](const platform::RIniStrictSection &aSection) {
    aFault = platform::IniLineFault(aSection.Line, "[" + aSection.Name + "]",
                                    "the file ends with this section's name: it was cut short");
    return false;
  };
  // A count, and the numbered entries "<prefix><i>" among aNames that it
  // must match one for one. A section without one, written by hand, counts
  // none.
  const auto readCount = [&](const platform::RIniStrictSection &aSection, const char *aWhat, int64_t &aCount) {
    aCount = 0;
    const auto it = aSection.Values.find("count");
    if (it == aSection.Values.end())
      return endsTheFile(aSection) ? cutAfterName(aSection) : true;
    if (StrictInteger(it->second.Value, 0, std::numeric_limits<int32_t>::max(), aCount))
      return true;
    aFault = platform::IniLineFault(it->second.Line, it->second.Text, std::string("the number of ") + aWhat + " is no whole number");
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
  const auto countLine = [](const platform::RIniStrictSection &aSection) {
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
      aFault = platform::IniLineFault(v.Line, v.Text, "a scan beyond the number of scans (" + countLine(*scans) + ")");
      return false;
    }
    if (TrimBlanks(v.Value).empty()) {
      aFault = platform::IniLineFault(v.Line, v.Text, "names no file");
      return false;
    }
    scanListed.insert(index);
  }
  if (int64_t(scanListed.size()) != scanCount) {
    int64_t missing = 0;
    while (scanListed.count(missing))
      ++missing;
    const auto it = scans->Values.find("count");
    aFault = platform::IniLineFault(it->second.Line, it->second.Text, "Scan" + std::to_string(missing) + " is not in the file");
    return false;
  }
  for (int64_t i = 0; i < scanCount; ++i) {
    const std::string &stored = scans->Values.at("scan" + std::to_string(i)).Value;
    aProject.Scans.push_back(QsProjectAbsolutePath(folder, stored));
    aProject.Stored.push_back(stored);
  }

  int64_t markCount = 0;
  const platform::RIniStrictSection *marks = section("marks");
  if (marks && !readCount(*marks, "marks", markCount))
    return false;
  for (const platform::RIniStrictSection &s : ini.Sections) {
    int64_t index = 0;
    if (numbered(Lower(s.Name), "mark", index) && index >= markCount) {
      aFault = "line " + std::to_string(s.Line) + " \"[" + s.Name + "]\": a mark beyond the number of marks (" +
               (marks ? countLine(*marks) : std::string("no [MARKS] section, so 0")) + ")";
      return false;
    }
  }
  std::vector<const platform::RIniStrictSection *> markSections;
  for (int64_t i = 0; i < markCount; ++i) {
    const platform::RIniStrictSection *m = section("mark" + std::to_string(i));
    if (!m) {
      const auto it = marks->Values.find("count");
      aFault = platform::IniLineFault(it->second.Line, it->second.Text,
                                      "[MARK" + std::to_string(i) + "] is not in the file");
      return false;
    }
    markSections.push_back(m);
  }
  for (const platform::RIniStrictSection *m : markSections) {
    RQsProjectMark mark;
    const auto value = [m](const char *aKey) -> const platform::RIniEntry * {
      const auto it = m->Values.find(aKey);
      return it == m->Values.end() ? nullptr : &it->second;
    };
    int64_t n = 0;
    if (const platform::RIniEntry *v = value("id")) {
      if (!StrictInteger(v->Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n)) {
        aFault = platform::IniLineFault(v->Line, v->Text, "the mark's ID is no whole number");
        return false;
      }
      mark.ID = int32_t(n);
    }
    if (const platform::RIniEntry *v = value("usemark")) {
      if (!StrictInteger(v->Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), n)) {
        aFault = platform::IniLineFault(v->Line, v->Text, "UseMark is no whole number");
        return false;
      }
      mark.UseMark = n != 0;
    }
    // A mark without a coordinate would stand at 0 there, and a save would
    // write that 0 as if measured: the section was cut or edited short.
    for (const auto &[key, target] : {std::pair<const char *, double *>{"x", &mark.X}, {"y", &mark.Y}, {"z", &mark.Z}}) {
      const platform::RIniEntry *v = value(key);
      if (!v && endsTheFile(*m))
        return cutAfterName(*m);
      if (!v) {
        aFault = platform::IniLineFault(m->Line, "[" + m->Name + "]",
                                        std::string("the mark has no ") + char(key[0] - 32) + " coordinate");
        return false;
      }
      if (!platform::StrToFloatLocale(NormalizeDecimalSeparator(v->Value), *target)) {
        aFault = platform::IniLineFault(v->Line, v->Text, "the coordinate is no number");
        return false;
      }
    }
    aProject.Marks.push_back(mark);
  }
  // The last value may be whole (an editor or script that ends no line) or
  // have lost its end with a cut: only the user can tell.
  if (ini.LastUnended)
    aProject.Note = "The file ends without a line end after " +
                    platform::IniLineFault(ini.LastLine, ini.LastText, "if it was cut short, check this value.");
  // The program writes "MARKS" after the scans, even for no marks: a file
  // without it was written so by hand, or cut short before it. Only the
  // user can tell which.
  aProject.HasMarks = marks != nullptr;
  if (!marks) {
    if (!aProject.Note.empty())
      aProject.Note += "\n";
    aProject.Note += "The file has no [MARKS] section and ends after " +
                     platform::IniLineFault(ini.LastLine, ini.LastText,
                                            "a project without control marks may end there, but if the file was "
                                            "cut short, its marks are missing.");
  }
  return true;
}

namespace {

// Whether a stored path is in this system's own form ("/" between names,
// "\" a character of a name): it begins with "./", "../" or "/". A path in
// the original form ("\" between names, as the Windows program wrote it, or
// a drive letter) never does.
bool OwnFormPath(std::string_view aStored) {
  return aStored.substr(0, 2) == "./" || aStored.substr(0, 3) == "../" || aStored.substr(0, 1) == "/";
}

} // namespace

std::string QsProjectRelativePath(const std::string &aFolder, const std::string &aPath) {
  const std::string abs = fs::absolute(fs::path(aPath)).lexically_normal().string();
  std::string rel = GetRelativePath(aFolder, abs);
  // A name holding "\" would come back split at it: such a path keeps its
  // "/" and is marked as this system's form.
  if (rel.find('\\') != std::string::npos)
    return OwnFormPath(rel) ? rel : "./" + rel;
  for (char &c : rel)
    if (c == '/')
      c = '\\';
  return rel;
}

std::string QsProjectAbsolutePath(const std::string &aFolder, const std::string &aStored) {
  std::string rel = aStored;
  if (!OwnFormPath(rel))
    for (char &c : rel)
      if (c == '\\')
        c = '/';
  return (fs::path(aFolder) / fs::path(rel)).lexically_normal().string();
}

bool QsProjectWindowsOnlyPath(const std::string &aStored) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return (aStored.size() >= 2 && letter(aStored[0]) && aStored[1] == ':') || aStored.substr(0, 2) == "\\\\";
}
