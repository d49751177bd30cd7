#include "platform/IniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y + 32);
    if (x != y)
      return false;
  }
  return true;
}

// A value is one line: line breaks in it would end the line in the file and
// turn the rest into keys of their own.
std::string OneLine(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c == '\r' || c == '\n')
      c = ' ';
  return r;
}

// "[name]" after optional blanks; the name is what lies between the brackets.
bool ParseSectionLine(std::string_view aLine, std::string &aName) {
  std::string_view t = Trim(aLine);
  if (t.size() < 2 || t.front() != '[')
    return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos)
    return false;
  aName = std::string(Trim(t.substr(1, close - 1)));
  return true;
}

// "key=value"; comment lines (";" or "#") and lines without "=" hold no key.
bool ParseKeyLine(std::string_view aLine, std::string &aKey, std::string &aValue) {
  std::string_view t = Trim(aLine);
  if (t.empty() || t.front() == ';' || t.front() == '#')
    return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos)
    return false;
  std::string_view key = Trim(t.substr(0, eq));
  if (key.empty())
    return false;
  aKey = std::string(key);
  aValue = std::string(Trim(t.substr(eq + 1)));
  return true;
}

} // namespace

TIniFile::TIniFile(const std::filesystem::path &aFileName) : FFileName(aFileName) {
  std::error_code ec;
  if (!std::filesystem::exists(FFileName, ec))
    return; // a missing file reads as empty: every value gives its default
  try {
    std::ifstream f(FFileName, std::ios::binary);
    if (!f) {
      FLoaded = false;
      return;
    }
    std::string line;
    bool first = true;
    RSection *current = nullptr;
    while (std::getline(f, line)) {
      // Every CR at the end: one written back would be read as a line end
      // and the value would change with each rewrite.
      while (!line.empty() && line.back() == '\r')
        line.pop_back();
      // Every byte-order mark at the start (an editor may add one to a file
      // that had one): a mark left in place would hide the first section.
      while (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
      first = false;
      std::string name;
      if (ParseSectionLine(line, name)) {
        FSections.push_back(RSection{name, {}});
        current = &FSections.back();
        continue;
      }
      if (!current) {
        FPreamble.push_back(line);
        continue;
      }
      RLine l;
      l.Text = line;
      ParseKeyLine(line, l.Key, l.Value);
      current->Lines.push_back(std::move(l));
    }
    if (f.bad()) {
      FLoaded = false;
      FPreamble.clear();
      FSections.clear();
    }
  } catch (...) {
    FLoaded = false;
    FPreamble.clear();
    FSections.clear();
  }
}

TIniFile::~TIniFile() {
  if (FDirty)
    UpdateFile();
}

TIniFile::RSection *TIniFile::FindSection(const std::string &aSection) {
  for (auto &s : FSections)
    if (SameText(s.Name, aSection))
      return &s;
  return nullptr;
}

const TIniFile::RSection *TIniFile::FindSection(const std::string &aSection) const {
  for (const auto &s : FSections)
    if (SameText(s.Name, aSection))
      return &s;
  return nullptr;
}

std::string TIniFile::ReadString(const std::string &aSection, const std::string &aKey,
                                 const std::string &aDefault) const {
  const RSection *s = FindSection(aSection);
  if (!s)
    return aDefault;
  for (const auto &l : s->Lines)
    if (!l.Key.empty() && SameText(l.Key, aKey))
      return l.Value;
  return aDefault;
}

int32_t TIniFile::ReadInteger(const std::string &aSection, const std::string &aKey,
                              int32_t aDefault) const {
  if (!ValueExists(aSection, aKey))
    return aDefault;
  std::string text = ReadString(aSection, aKey, std::string());
  std::string_view t = Trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  }
  if (t.empty() || t.front() == '-' || t.front() == '+')
    return aDefault;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (ec != std::errc() || ptr != t.data() + t.size())
    return aDefault;
  if (base == 16) {
    // Hex is a 32-bit pattern (colours are stored this way): FFFFFFFF is -1.
    if (v > 0xFFFFFFFFull)
      return aDefault;
    uint32_t u = static_cast<uint32_t>(negative ? (0u - static_cast<uint32_t>(v)) : v);
    return static_cast<int32_t>(u);
  }
  if (negative ? v > 2147483648ull : v > 2147483647ull)
    return aDefault;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
}

bool TIniFile::ReadBool(const std::string &aSection, const std::string &aKey, bool aDefault) const {
  return ReadInteger(aSection, aKey, aDefault ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string &aSection, const std::string &aKey,
                           const std::string &aValue) {
  const std::string section = OneLine(Trim(aSection));
  const std::string key = OneLine(Trim(aKey));
  const std::string value = OneLine(aValue);
  RSection *s = FindSection(section);
  if (!s) {
    // A new section is set apart from the one before it by a blank line.
    if (!FSections.empty()) {
      auto &prev = FSections.back().Lines;
      if (prev.empty() || !Trim(prev.back().Text).empty())
        prev.push_back(RLine{});
    }
    FSections.push_back(RSection{section, {}});
    s = &FSections.back();
  }
  size_t lastKey = 0;
  bool anyKey = false;
  for (size_t i = 0; i < s->Lines.size(); ++i) {
    RLine &l = s->Lines[i];
    if (l.Key.empty())
      continue;
    if (SameText(l.Key, key)) {
      if (l.Value != value) {
        l.Value = value;
        l.Text = l.Key + "=" + value;
        FDirty = true;
      }
      return;
    }
    lastKey = i;
    anyKey = true;
  }
  // A new key goes after the section's last key, ahead of any blank lines
  // that separate it from the next section.
  size_t at = anyKey ? lastKey + 1 : 0;
  if (!anyKey)
    while (at < s->Lines.size() && !Trim(s->Lines[at].Text).empty())
      ++at;
  s->Lines.insert(s->Lines.begin() + static_cast<std::ptrdiff_t>(at), RLine{key + "=" + value, key, value});
  FDirty = true;
}

void TIniFile::WriteInteger(const std::string &aSection, const std::string &aKey, int32_t aValue) {
  WriteString(aSection, aKey, std::to_string(aValue));
}

void TIniFile::WriteBool(const std::string &aSection, const std::string &aKey, bool aValue) {
  WriteString(aSection, aKey, aValue ? "1" : "0");
}

bool TIniFile::SectionExists(const std::string &aSection) const { return FindSection(aSection) != nullptr; }

bool TIniFile::ValueExists(const std::string &aSection, const std::string &aKey) const {
  const RSection *s = FindSection(aSection);
  if (!s)
    return false;
  for (const auto &l : s->Lines)
    if (!l.Key.empty() && SameText(l.Key, aKey))
      return true;
  return false;
}

std::vector<std::string> TIniFile::ReadSection(const std::string &aSection) const {
  std::vector<std::string> keys;
  const RSection *s = FindSection(aSection);
  if (!s)
    return keys;
  for (const auto &l : s->Lines) {
    if (l.Key.empty())
      continue;
    bool seen = false;
    for (const auto &k : keys)
      seen = seen || SameText(k, l.Key);
    if (!seen)
      keys.push_back(l.Key);
  }
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const auto &s : FSections) {
    bool seen = false;
    for (const auto &n : names)
      seen = seen || SameText(n, s.Name);
    if (!seen)
      names.push_back(s.Name);
  }
  return names;
}

void TIniFile::EraseSection(const std::string &aSection) {
  for (auto it = FSections.begin(); it != FSections.end();) {
    if (SameText(it->Name, aSection)) {
      it = FSections.erase(it);
      FDirty = true;
    } else {
      ++it;
    }
  }
}

void TIniFile::DeleteKey(const std::string &aSection, const std::string &aKey) {
  RSection *s = FindSection(aSection);
  if (!s)
    return;
  for (auto it = s->Lines.begin(); it != s->Lines.end();) {
    if (!it->Key.empty() && SameText(it->Key, aKey)) {
      it = s->Lines.erase(it);
      FDirty = true;
    } else {
      ++it;
    }
  }
}

std::vector<std::string> TIniFile::Preamble() const { return FPreamble; }

void TIniFile::SetPreamble(const std::vector<std::string> &aLines) {
  std::vector<std::string> lines;
  for (const auto &l : aLines)
    lines.push_back(OneLine(l));
  if (lines != FPreamble) {
    FPreamble = std::move(lines);
    FDirty = true;
  }
}

bool TIniFile::UpdateFile() {
  if (!FDirty)
    return true;
  // A file that could not be read is not replaced by the few values set since.
  if (!FLoaded)
    return false;
  std::string text;
  for (const auto &l : FPreamble)
    text += l + FLineBreak;
  for (size_t i = 0; i < FSections.size(); ++i) {
    const RSection &s = FSections[i];
    text += "[" + s.Name + "]" + FLineBreak;
    for (const auto &l : s.Lines)
      text += l.Text + FLineBreak;
  }

  // Written beside the target and renamed over it, so the old file stays
  // whole until the new one is complete.
  std::filesystem::path tmp = FFileName;
  tmp += ".~tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  bool ok = true;
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0)
    ok = false;
  if (::close(fd) != 0)
    ok = false;
  if (ok && ::rename(tmp.c_str(), FFileName.c_str()) != 0)
    ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  FDirty = false;
  return true;
}

} // namespace platform
