#pragma once
// The text files of an image project as other programs of the system read
// them: 8-bit Windows Cyrillic (CP1251) with CR LF line ends, numbers in the
// fixed forms the files use. Text is UTF-8 in memory and converted at the
// file's edge; limits on names count CP1251 characters (one byte each).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class TIniFile;
class TReplacingFile;
}

namespace kv {

// CP1251 bytes to UTF-8.
std::string AnsiToUtf8(std::string_view aAnsi);
// UTF-8 to CP1251; a character the code page lacks becomes "?".
std::string Utf8ToAnsi(std::string_view aUtf8);
// The first aMaxChars CP1251 characters of a UTF-8 text, as UTF-8.
std::string CutAnsi(const std::string &aUtf8, size_t aMaxChars);
// Tabs and line breaks become blanks, so one value stays one field of a line.
std::string OneField(std::string aText);

// Writes the lines (UTF-8) as CP1251 with CR LF after each, beside the target
// first and moved over it, so a failed write leaves the old file whole.
bool WriteAnsiLines(const std::filesystem::path &aFileName, const std::vector<std::string> &aLines);
// Reads the lines of a CP1251 file as UTF-8, line ends (LF or CR LF) removed.
bool ReadAnsiLines(const std::filesystem::path &aFileName, std::vector<std::string> &aLines);

// " 1.23456789012345E+0002": sign position, 15 significant digits, a
// four-digit exponent; 23 characters for every finite value.
std::string FormatSci23(double aValue);
// Fixed notation with aDecimals digits and "." ("12.500000" for 6).
std::string FormatFixed(double aValue, int aDecimals);
// A whole text (blanks around it allowed) as a finite real; "," or "." as
// the decimal separator, an optional "+" or "-", an optional exponent.
bool ParseReal(std::string_view aText, double &aValue);
// A whole text as a 32-bit integer (blanks around it allowed).
bool ParseInt(std::string_view aText, int32_t &aValue);
// A number written with the program's decimal separator, read after the
// first "," and "." are made that separator.
bool ParseLocaleReal(const std::string &aText, double &aValue);

// An INI file of the project: the writer sets down the title and the empty
// section lines first and then sets the keys, so each section's keys follow
// its section line in the order written. Values are UTF-8 here and CP1251 in
// the file; the file is built beside the target and moved over it by Commit.
class TKvIniWriter {
public:
  TKvIniWriter(const std::filesystem::path &aFileName, const std::vector<std::string> &aSkeleton);
  ~TKvIniWriter();
  TKvIniWriter(const TKvIniWriter &) = delete;
  TKvIniWriter &operator=(const TKvIniWriter &) = delete;

  void WriteString(const std::string &aSection, const std::string &aKey, const std::string &aValue);
  void WriteInteger(const std::string &aSection, const std::string &aKey, int32_t aValue);
  // General form, up to 15 significant digits, "." as separator.
  void WriteFloat(const std::string &aSection, const std::string &aKey, double aValue);
  // General form with the program's decimal separator.
  void WriteLocaleFloat(const std::string &aSection, const std::string &aKey, double aValue);
  // False when the skeleton, the keys or the move failed.
  bool Commit();
  // The file being built, for writers that set keys themselves (no text
  // conversion there). Valid until Commit.
  platform::TIniFile *Ini() const { return FIni.get(); }

private:
  std::filesystem::path FFileName;
  std::unique_ptr<platform::TReplacingFile> FOut;
  std::unique_ptr<platform::TIniFile> FIni;
  bool FOk = false;
};

// Reading values of such a file: text converted from CP1251.
std::string ReadAnsiString(const platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                           const std::string &aDefault);

// "Title", "", "[S1]", "", "[S2]", ... : the usual skeleton. With
// aBlankAfterEach every section line is followed by an empty line.
std::vector<std::string> IniSkeleton(const std::string &aTitle, const std::vector<std::string> &aSections,
                                     bool aBlankAfterEach = false);

// Little-endian 32-bit fields of the binary headers.
void PutLE32(uint8_t *aAt, int32_t aValue);
int32_t GetLE32(const uint8_t *aAt);

// Removes a file when it exists; true when it is gone afterwards.
bool RemoveFileIfExists(const std::filesystem::path &aFileName);

} // namespace kv

namespace kv {
// The folder of the running program with a trailing "/" (empty when unknown).
std::string ProgramFolder();
} // namespace kv
