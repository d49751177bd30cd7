/*
 * Converts text between UTF-8 and CP1251 through iconv, and builds the project's file helpers on
 * that conversion: line files read and written with CR LF, strict number parsers and fixed
 * formatters, and an INI writer. TKvIniWriter writes the skeleton lines into a replacing file and
 * opens that file as an INI. It takes keys with their text converted to CP1251, and Commit saves
 * the INI before the replacement is committed.
 */
#include "photo/KvText.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "foundation/vrxSystem.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "platform/System.h"

namespace kv {

namespace {

// One conversion through iconv. Bytes that do not convert become "?" (and an
// invalid UTF-8 sequence is skipped byte by byte), so a text always converts.
std::string Convert(std::string_view aText, const char *aTo, const char *aFrom) {
  if (aText.empty())
    return {};
  iconv_t cd = iconv_open(aTo, aFrom);
  // If the conversion cannot be opened, the text comes back unchanged rather than empty.
  if (cd == reinterpret_cast<iconv_t>(-1))
    return std::string(aText);
  std::string out;
  out.reserve(aText.size() * 2);
  char *in = const_cast<char *>(aText.data());
  size_t inLeft = aText.size();
  char buf[256];
  while (inLeft > 0) {
    char *o = buf;
    size_t oLeft = sizeof(buf);
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // Output from each call is appended before its result is checked, so the part converted before
    // a failure is kept.
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means the 256-byte chunk filled up, so the loop goes round again with a fresh
      // buffer.
      if (errno == E2BIG)
        continue;
      // EILSEQ or EINVAL: replace the character and go on after it.
      out.push_back('?');
      size_t skip = 1;
      if (std::string_view(aFrom) == "UTF-8") {
        unsigned char c = static_cast<unsigned char>(*in);
        // The lead byte gives the sequence length: 0xE2 gives 3, 0xC3 gives 2, and an ASCII or
        // stray continuation byte gives 1.
        skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A truncated or broken sequence: drop just its bytes.
        for (size_t k = 1; k < skip; ++k)
          if (k >= inLeft || (static_cast<unsigned char>(in[k]) & 0xC0) != 0x80) {
            skip = k;
            break;
          }
      }
      if (skip > inLeft)
        skip = inLeft;
      in += skip;
      inLeft -= skip;
    }
  }
  iconv_close(cd);
  return out;
}

std::string Trimmed(std::string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && (aText[b] == ' ' || aText[b] == '\t'))
    ++b;
  while (e > b && (aText[e - 1] == ' ' || aText[e - 1] == '\t'))
    --e;
  return std::string(aText.substr(b, e - b));
}

} // namespace

std::string AnsiToUtf8(std::string_view aAnsi) { return Convert(aAnsi, "UTF-8", "CP1251"); }

std::string Utf8ToAnsi(std::string_view aUtf8) { return Convert(aUtf8, "CP1251", "UTF-8"); }

std::string CutAnsi(const std::string &aUtf8, size_t aMaxChars) {
  std::string ansi = Utf8ToAnsi(aUtf8);
  // If the CP1251 form already fits, the original UTF-8 is returned untouched, so characters that
  // would have become "?" survive.
  if (ansi.size() <= aMaxChars)
    return aUtf8;
  // The cut is made on CP1251 bytes, one per character, and the result is converted back; "Привет"
  // cut to 3 gives "При".
  return AnsiToUtf8(std::string_view(ansi).substr(0, aMaxChars));
}

std::string OneField(std::string aText) {
  for (char &c : aText)
    if (c == '\t' || c == '\r' || c == '\n')
      c = ' ';
  return aText;
}

bool WriteAnsiLines(const std::filesystem::path &aFileName, const std::vector<std::string> &aLines) {
  std::string text;
  for (const auto &l : aLines)
    text += Utf8ToAnsi(l) + "\r\n";
  platform::TReplacingFile out;
  // Short-circuit order: a failed Create skips the write, and a failed write skips Commit, so the
  // target keeps its old content.
  return out.Create(aFileName) && out.Write(text.data(), text.size()) && out.Commit();
}

bool ReadAnsiLines(const std::filesystem::path &aFileName, std::vector<std::string> &aLines) {
  aLines.clear();
  std::ifstream f(aFileName, std::ios::binary);
  if (!f)
    return false;
  std::string line;
  while (std::getline(f, line)) {
    // std::getline removes only the LF, so the CR of a CR LF line end is dropped here.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    aLines.push_back(AnsiToUtf8(line));
  }
  // Reaching end of file sets failbit, so only badbit counts as a read error.
  return !f.bad();
}

std::string FormatSci23(double aValue) { return platform::FloatToStrExponent(aValue); }

std::string FormatFixed(double aValue, int aDecimals) {
  if (!std::isfinite(aValue))
    return platform::FloatToStrGeneral(aValue);
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof(buf), aValue, std::chars_format::fixed, aDecimals);
  if (r.ec != std::errc())
    return platform::FloatToStrGeneral(aValue);
  std::string s(buf, r.ptr);
  // No "-0.000000": a value that rounds to zero is written as zero.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
    s.erase(0, 1);
  return s;
}

bool ParseReal(std::string_view aText, double &aValue) {
  std::string t = Trimmed(aText);
  if (t.empty())
    return false;
  for (char &c : t)
    if (c == ',')
      c = '.';
  // from_chars takes a leading '-' but not '+', so one '+' is stepped over; "+-3" is refused,
  // since the skip would otherwise read it as -3.
  size_t start = t[0] == '+' ? 1 : 0;
  if (start == 1 && t.size() > 1 && t[1] == '-')
    return false;
  double v = 0;
  auto r = std::from_chars(t.data() + start, t.data() + t.size(), v, std::chars_format::general);
  // The whole text must be consumed, so "1.5x" fails.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
    return false;
  aValue = v;
  return true;
}

bool ParseInt(std::string_view aText, int32_t &aValue) {
  std::string t = Trimmed(aText);
  if (t.empty())
    return false;
  size_t start = t[0] == '+' ? 1 : 0;
  int32_t v = 0;
  auto r = std::from_chars(t.data() + start, t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size())
    return false;
  aValue = v;
  return true;
}

bool ParseLocaleReal(const std::string &aText, double &aValue) {
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aText), aValue);
}

TKvIniWriter::TKvIniWriter(const std::filesystem::path &aFileName, const std::vector<std::string> &aSkeleton)
    : FFileName(aFileName) {
  FOut = std::make_unique<platform::TReplacingFile>();
  // The skeleton goes to the replacing file's path first, and is then loaded as an INI so that
  // later keys land under the section lines already there.
  FOk = FOut->Create(aFileName) && WriteAnsiLines(FOut->Path(), aSkeleton);
  if (FOk) {
    FIni = std::make_unique<platform::TIniFile>(FOut->Path());
    FIni->SetLineBreak("\r\n");
    FOk = FIni->Loaded();
  }
}

// The INI object writes its file when dropped: it goes before the
// temporary file is removed.
TKvIniWriter::~TKvIniWriter() { FIni.reset(); }

void TKvIniWriter::WriteString(const std::string &aSection, const std::string &aKey, const std::string &aValue) {
  if (FIni)
    FIni->WriteString(aSection, aKey, Utf8ToAnsi(aValue));
}

void TKvIniWriter::WriteInteger(const std::string &aSection, const std::string &aKey, int32_t aValue) {
  if (FIni)
    FIni->WriteInteger(aSection, aKey, aValue);
}

void TKvIniWriter::WriteFloat(const std::string &aSection, const std::string &aKey, double aValue) {
  if (FIni)
    WriteIniFloat(*FIni, aSection, aKey, aValue);
}

void TKvIniWriter::WriteLocaleFloat(const std::string &aSection, const std::string &aKey, double aValue) {
  if (FIni)
    FIni->WriteString(aSection, aKey, platform::FloatToStrGeneral(aValue));
}

bool TKvIniWriter::Commit() {
  if (!FOk || !FIni)
    return false;
  // The INI is dropped after UpdateFile and before FOut->Commit, so it cannot write the temporary
  // file again after the move.
  bool ok = FIni->UpdateFile();
  FIni.reset();
  ok = ok && FOut->Commit();
  // Discard runs whether or not the commit succeeded.
  FOut->Discard();
  return ok;
}

std::string ReadAnsiString(const platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                           const std::string &aDefault) {
  // The default passes through CP1251 and back, so any of its characters the code page lacks
  // return as "?".
  return AnsiToUtf8(aIni.ReadString(aSection, aKey, Utf8ToAnsi(aDefault)));
}

std::vector<std::string> IniSkeleton(const std::string &aTitle, const std::vector<std::string> &aSections,
                                     bool aBlankAfterEach) {
  if (aSections.empty())
    return {aTitle};
  std::vector<std::string> lines{aTitle, ""};
  for (size_t i = 0; i < aSections.size(); ++i) {
    // Title "T" with sections A and B gives "T", "", "[A]", "", "[B]"; with aBlankAfterEach it
    // gives "T", "", "[A]", "", "[B]", "".
    if (i > 0 && !aBlankAfterEach)
      lines.push_back("");
    lines.push_back("[" + aSections[i] + "]");
    if (aBlankAfterEach)
      lines.push_back("");
  }
  return lines;
}

void PutLE32(uint8_t *aAt, int32_t aValue) {
  const uint32_t v = static_cast<uint32_t>(aValue);
  // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i)
    aAt[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetLE32(const uint8_t *aAt) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t(aAt[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

bool RemoveFileIfExists(const std::filesystem::path &aFileName) {
  std::error_code ec;
  std::filesystem::remove(aFileName, ec);
  // Errors from remove are ignored, and the result comes from checking afterwards, so a file that
  // never existed counts as success.
  return !std::filesystem::exists(aFileName, ec);
}

} // namespace kv

namespace kv {
std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty())
    return {};
  return exe.parent_path().string() + "/";
}
} // namespace kv
