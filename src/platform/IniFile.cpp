#include "platform/IniFile.h"

#include "platform/System.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string_view IniTrim(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t'))
    aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t'))
    aText.remove_suffix(1);
  return aText;
}

namespace {

std::string_view Trim(std::string_view s) { return IniTrim(s); }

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

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return r;
}

// Whether a value written as it stands would not read back the same: the
// reader trims blanks and tabs, ends the line at a line break and takes
// quotes at both ends away.
bool NeedsQuotes(std::string_view v) {
  if (v.empty())
    return false;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(v.front()) || blank(v.back()) || v.find_first_of("\r\n") != std::string_view::npos)
    return true;
  return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

std::string EncodeValue(std::string_view v) {
  if (!NeedsQuotes(v))
    return std::string(v);
  std::string r = "\"";
  for (char c : v) {
    if (c == '%')
      r += "%25";
    else if (c == '\r')
      r += "%0D";
    else if (c == '\n')
      r += "%0A";
    else
      r += c;
  }
  r += '"';
  return r;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// A trimmed value as read: quotes at both ends are taken away and the
// escapes inside them undone; any other "%" stays as it is.
std::string DecodeValue(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"')
    return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string r;
  r.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && HexValue(v[i + 1]) >= 0 && HexValue(v[i + 2]) >= 0) {
      const int code = HexValue(v[i + 1]) * 16 + HexValue(v[i + 2]);
      if (code == 0x25 || code == 0x0D || code == 0x0A) {
        r += static_cast<char>(code);
        i += 2;
        continue;
      }
    }
    r += v[i];
  }
  return r;
}

// Names are one line: line breaks in them would end the line in the file and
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
  aValue = DecodeValue(Trim(t.substr(eq + 1)));
  return true;
}

} // namespace

std::string IniDecodeValue(std::string_view aValue) { return DecodeValue(aValue); }

void TIniFile::RSection::AddLine(RLine aLine) {
  if (!aLine.Key.empty()) {
    LastKey = Lines.size();
    Keys.try_emplace(Lower(aLine.Key), LastKey);
  }
  Lines.push_back(std::move(aLine));
}

void TIniFile::RSection::Reindex() {
  Keys.clear();
  LastKey = SIZE_MAX;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (Lines[i].Key.empty())
      continue;
    Keys.try_emplace(Lower(Lines[i].Key), i);
    LastKey = i;
  }
}

namespace {

// What stands under aName: 1 with its bytes, 0 when there is no file, -1
// with errno when it cannot be read or is no regular file (EINVAL; EISDIR).
// Opened without waiting: a pipe at the name (whose reader may have it open
// already) would wait for a writer for good.
int ReadWholeFile(const std::filesystem::path &aName, std::string &aBytes) {
  aBytes.clear();
  const int fd = ::open(aName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? 0 : -1;
  struct stat st {};
  bool whole = ::fstat(fd, &st) == 0;
  if (whole && !S_ISREG(st.st_mode))
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL, whole = false;
  for (char buf[65536]; whole;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    aBytes.append(buf, size_t(n));
  }
  const int e = errno;
  ::close(fd);
  errno = e;
  return whole ? 1 : -1;
}

} // namespace

uint64_t TIniFile::Digest(std::string_view aBytes) {
  // FNV-1a over the bytes: a file another program wrote in between differs.
  uint64_t h = 14695981039346656037ull;
  for (const char c : aBytes)
    h = (h ^ uint8_t(c)) * 1099511628211ull;
  return h;
}

TIniFile::TIniFile(const std::filesystem::path &aFileName) : FFileName(aFileName) {
  // Only a regular file is read, and only one is replaced.
  std::string bytes;
  const int read = ReadWholeFile(FFileName, bytes);
  if (read < 0) {
    FErrno = errno;
    FLoaded = false;
    return;
  }
  // A missing file reads as empty: every value gives its default.
  FBase = RBase{read == 1, bytes.size(), Digest(bytes)};
  if (read == 0)
    return;
  try {
    std::istringstream f(std::move(bytes));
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
        FSectionIndex.try_emplace(Lower(name), FSections.size());
        FSections.push_back(RSection{name, {}, {}, SIZE_MAX});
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
      current->AddLine(std::move(l));
    }
    if (f.bad()) {
      FLoaded = false;
      FPreamble.clear();
      FSections.clear();
      FSectionIndex.clear();
    }
  } catch (...) {
    FLoaded = false;
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
  }
}

TIniFile::~TIniFile() {
  // A save that failed, for whatever cause, was told as failed: written now,
  // unasked, it would be saved after all, over whatever the user did since.
  if (FDirty && !FRefused && !FFailed) {
    try {
      UpdateFile();
    } catch (...) {
    }
  }
}

TIniFile::RSection *TIniFile::FindSection(const std::string &aSection) {
  const auto it = FSectionIndex.find(Lower(aSection));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

const TIniFile::RSection *TIniFile::FindSection(const std::string &aSection) const {
  const auto it = FSectionIndex.find(Lower(aSection));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

std::string TIniFile::ReadString(const std::string &aSection, const std::string &aKey,
                                 const std::string &aDefault) const {
  const RSection *s = FindSection(aSection);
  if (!s)
    return aDefault;
  const auto it = s->Keys.find(Lower(aKey));
  return it == s->Keys.end() ? aDefault : s->Lines[it->second].Value;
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
  const std::string &value = aValue;
  RSection *s = FindSection(section);
  if (!s) {
    // A new section is set apart from the one before it by a blank line.
    if (!FSections.empty()) {
      auto &prev = FSections.back().Lines;
      if (prev.empty() || !Trim(prev.back().Text).empty())
        prev.push_back(RLine{});
    }
    FSectionIndex.try_emplace(Lower(section), FSections.size());
    FSections.push_back(RSection{section, {}, {}, SIZE_MAX});
    s = &FSections.back();
  }
  const std::string lower = Lower(key);
  if (const auto it = s->Keys.find(lower); it != s->Keys.end()) {
    RLine &l = s->Lines[it->second];
    if (l.Value != value) {
      l.Value = value;
      l.Text = l.Key + "=" + EncodeValue(value);
      FDirty = true;
    }
    return;
  }
  // A new key goes after the section's last key, ahead of any blank lines
  // that separate it from the next section. Only lines without keys follow
  // the last key, so no indexed line moves.
  size_t at = s->LastKey != SIZE_MAX ? s->LastKey + 1 : 0;
  if (s->LastKey == SIZE_MAX)
    while (at < s->Lines.size() && !Trim(s->Lines[at].Text).empty())
      ++at;
  s->Lines.insert(s->Lines.begin() + static_cast<std::ptrdiff_t>(at), RLine{key + "=" + EncodeValue(value), key, value});
  s->Keys.emplace(lower, at);
  s->LastKey = at;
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
  return s && s->Keys.count(Lower(aKey)) != 0;
}

std::vector<std::string> TIniFile::ReadSection(const std::string &aSection) const {
  std::vector<std::string> keys;
  const RSection *s = FindSection(aSection);
  if (!s)
    return keys;
  // A key's first line is the one its index holds.
  for (size_t i = 0; i < s->Lines.size(); ++i)
    if (!s->Lines[i].Key.empty() && s->Keys.at(Lower(s->Lines[i].Key)) == i)
      keys.push_back(s->Lines[i].Key);
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < FSections.size(); ++i)
    if (FSectionIndex.at(Lower(FSections[i].Name)) == i)
      names.push_back(FSections[i].Name);
  return names;
}

void TIniFile::EraseSection(const std::string &aSection) {
  const size_t before = FSections.size();
  FSections.erase(std::remove_if(FSections.begin(), FSections.end(),
                                 [&](const RSection &s) { return SameText(s.Name, aSection); }),
                  FSections.end());
  if (FSections.size() == before)
    return;
  FDirty = true;
  FSectionIndex.clear();
  for (size_t i = 0; i < FSections.size(); ++i)
    FSectionIndex.try_emplace(Lower(FSections[i].Name), i);
}

void TIniFile::DeleteKey(const std::string &aSection, const std::string &aKey) {
  RSection *s = FindSection(aSection);
  if (!s || s->Keys.count(Lower(aKey)) == 0)
    return;
  s->Lines.erase(std::remove_if(s->Lines.begin(), s->Lines.end(),
                                [&](const RLine &l) { return !l.Key.empty() && SameText(l.Key, aKey); }),
                 s->Lines.end());
  s->Reindex();
  FDirty = true;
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
  // Nothing thrown inside (a string that cannot grow) passes the result.
  try {
    const bool ok = WriteOut();
    // Only a save asked for again may retry what failed.
    FFailed = !ok;
    return ok;
  } catch (...) {
    FErrno = ENOMEM;
    FFailed = true;
    return false;
  }
}

bool TIniFile::WriteOut() {
  // The file this object read was replaced: its values would put the other
  // program's out of sight, now or at any later save.
  if (FRefused) {
    FErrno = kSaveTargetChanged;
    return false;
  }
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

  FErrno = 0;
  if (IsRunningSaveTemp(FFileName)) {
    // The file is the new copy of a save that runs (a project's, a
    // settings file's), which replaces its target whole: written directly.
    const int fd = ::open(FFileName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && WriteInPlace(fd, text.data(), text.size());
    if (!ok)
      FErrno = errno ? errno : EIO;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      FErrno = errno;
    }
    if (!ok)
      return false;
  } else {
    // Written beside the target and renamed over it, so the old file stays
    // whole until the new one is complete; a link stays a link. Under the
    // save's lock, the file must still hold what this object read (looked
    // at through a fresh open, which a share's client rereads): another
    // program's save since would otherwise be written over with values
    // read before it. The save itself checks the name again before the
    // rename.
    TReplacingFile out;
    const auto fail = [&](int aErrno) {
      FErrno = aErrno;
      if (aErrno == kSaveTargetChanged) {
        // The refusal stands: nothing this object holds is written later,
        // by the destructor or another UpdateFile.
        FRefused = true;
        FDirty = false;
      }
      return false;
    };
    if (!out.Create(FFileName))
      return fail(out.Errno());
    std::string now;
    const int read = ReadWholeFile(FFileName, now);
    if (read < 0)
      return fail(errno ? errno : EIO);
    if (RBase{read == 1, now.size(), Digest(now)} != FBase)
      return fail(kSaveTargetChanged);
    if (!out.Write(text.data(), text.size()) || !out.Commit())
      return fail(out.Errno());
    FBase = RBase{true, text.size(), Digest(text)};
  }
  FDirty = false;
  return true;
}

} // namespace platform

namespace platform {

namespace {

// A line quoted in a refusal is cut to this many bytes.
constexpr size_t kQuotedLine = 80;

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

std::string Quoted(std::string_view aLine) {
  const std::string_view line = IniTrim(aLine);
  size_t keep = std::min(line.size(), kQuotedLine);
  // Cut between characters: half a character would show as garbage.
  while (keep < line.size() && keep > 0 && (uint8_t(line[keep]) & 0xC0) == 0x80)
    --keep;
  std::string t(line.substr(0, keep));
  if (keep < line.size())
    t += "...";
  return "\"" + t + "\"";
}

} // namespace

bool IniValidUtf8(std::string_view aText, size_t &aBad) {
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

std::string IniLineFault(int32_t aLine, std::string_view aText, const std::string &aWhy) {
  return "line " + std::to_string(aLine) + " " + Quoted(aText) + ": " + aWhy;
}

const RIniEntry *RIniStrictSection::Find(const std::string &aLowerKey) const {
  const auto it = Values.find(aLowerKey);
  return it == Values.end() ? nullptr : &it->second;
}

const RIniStrictSection *RIniStrict::Find(const std::string &aLowerName) const {
  const auto it = Index.find(aLowerName);
  return it == Index.end() ? nullptr : &Sections[it->second];
}

bool IniReadStrict(std::string_view aBytes, RIniStrict &aIni, std::string &aFault) {
  aIni = {};
  aFault.clear();
  std::string text;
  const std::string_view b(aBytes);
  if (b.size() >= 2 &&
      ((uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) || (uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF))) {
    if (!Utf16ToUtf8(b.substr(2), uint8_t(b[0]) == 0xFE, text, aFault))
      return false;
  } else {
    text = std::string(aBytes);
  }
  // Every byte-order mark at the start, as TIniFile takes them.
  size_t from = 0;
  while (text.compare(from, 3, "\xEF\xBB\xBF") == 0)
    from += 3;
  text.erase(0, from);
  if (const size_t zero = text.find('\0'); zero != std::string::npos) {
    aFault = "the file is no text (a zero byte at byte " + std::to_string(zero + from) +
             "): binary, or UTF-16 without a byte-order mark";
    return false;
  }
  if (size_t bad = 0; !IniValidUtf8(text, bad)) {
    const int32_t line = int32_t(SplitLines(std::string_view(text).substr(0, bad)).size()) +
                         (bad > 0 && (text[bad - 1] == '\n' || text[bad - 1] == '\r') ? 1 : 0);
    // A lead byte and fewer continuation bytes than it asks for, then the
    // end: the file was cut inside a character.
    const std::string_view tail = std::string_view(text).substr(bad);
    const auto lead = uint8_t(tail[0]);
    const size_t wants = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    const bool cut = tail.size() < wants && std::all_of(tail.begin() + 1, tail.end(), [](char c) {
                       return (uint8_t(c) & 0xC0) == 0x80;
                     });
    aFault = "line " + std::to_string(std::max(line, 1)) +
             (cut ? ": the file ends inside a character: it was cut short" : " is not UTF-8 text");
    return false;
  }
  const std::vector<std::string_view> lines = SplitLines(text);
  // Editors and scripts often leave the last line without its line end, so
  // such a file may be whole; but one cut short ends that way too. A last
  // line that does not parse was cut; one that does is reported, for the
  // reader to judge by what the file should hold.
  const bool unended = !text.empty() && text.back() != '\n' && text.back() != '\r';
  size_t last = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t no = int32_t(i + 1);
    const std::string_view t = IniTrim(lines[i]);
    if (t.empty() || t.front() == ';' || t.front() == '#')
      continue;
    const bool cut = unended && i + 1 == lines.size();
    const auto refuse = [&](const char *aWhy) {
      aFault = IniLineFault(no, lines[i], cut ? "the file ends inside this line: it was cut short" : aWhy);
      return false;
    };
    last = i;
    if (t.front() == '[') {
      const size_t close = t.find(']');
      const std::string name(close == std::string_view::npos ? std::string_view() : IniTrim(t.substr(1, close - 1)));
      if (close == std::string_view::npos || name.empty() || !IniTrim(t.substr(close + 1)).empty())
        return refuse("not a section name in brackets");
      const auto [it, added] = aIni.Index.try_emplace(Lower(name), aIni.Sections.size());
      if (!added) {
        aFault = IniLineFault(no, lines[i], "the section is in the file twice (first at line " +
                                                std::to_string(aIni.Sections[it->second].Line) + ")");
        return false;
      }
      aIni.Sections.push_back(RIniStrictSection{name, no, {}});
      continue;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos || IniTrim(t.substr(0, eq)).empty())
      return refuse("neither a [section] nor a key=value line");
    if (aIni.Sections.empty()) {
      aFault = IniLineFault(no, lines[i], "a value before the first section");
      return false;
    }
    const std::string key(IniTrim(t.substr(0, eq)));
    const auto [it, added] = aIni.Sections.back().Values.try_emplace(
        Lower(key), RIniEntry{key, DecodeValue(IniTrim(t.substr(eq + 1))), no, std::string(lines[i])});
    if (!added) {
      aFault = IniLineFault(no, lines[i], "the key is in its section twice (first at line " +
                                              std::to_string(it->second.Line) + ")");
      return false;
    }
  }
  aIni.LineCount = int32_t(lines.size());
  if (last < lines.size()) {
    aIni.LastLine = int32_t(last + 1);
    aIni.LastText = std::string(lines[last]);
    aIni.LastUnended = unended && last + 1 == lines.size();
  }
  return true;
}

} // namespace platform
