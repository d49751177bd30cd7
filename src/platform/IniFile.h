#pragma once
// INI files as the original platform keeps them: "[section]" lines followed by
// "key=value" lines. Section and key names compare case-insensitively and keep
// their case. The file is read once when the object is made; writes change the
// copy in memory and reach the disk with UpdateFile() (also called by the
// destructor when something changed), written to a temporary file and renamed
// so a failed write never leaves half a file. Only the file the object read
// is replaced: once another program has saved over it, every later write of
// the object is refused. Lines that are neither a section
// nor a key=value pair (comments, a title line such as "* caption *") are kept
// in place when the file is written back.
//
// A value is stored as it stands unless the line would not give it back: one
// with a leading or trailing blank or tab, a line break, or quotes at both
// ends is written in double quotes, with "%" written "%25", CR "%0D" and LF
// "%0A" inside them. Reading takes a value in double quotes without them (as
// the original platform does) and undoes those three escapes in it.
//
// Sections and keys are found through indexes (lower-cased names), so a file
// of tens of thousands of sections or keys opens, reads and writes in time
// that grows with its size, not with its square.
#include <cstdint>
#include <filesystem>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// A value as the reader gives it from the text after "=" (blanks around it
// already taken off): quotes at both ends taken away and the "%25", "%0D"
// and "%0A" inside them undone. For readers that check a file's lines
// themselves.
std::string IniDecodeValue(std::string_view aValue);

// aText without the blanks and tabs at its ends, as the reader takes keys
// and values.
std::string_view IniTrim(std::string_view aText);

// A strict reading, for files whose every line must mean something (a
// project): each line is blank, a comment (";" or "#"), "[section]" or a
// "key=value" line inside a section, and no section or key is there twice.
// A last line without its line end is refused as cut short when it does
// not parse; when it does, it is named (LastLine, LastUnended), for the
// reader to judge whether the file is whole. Keys and section names are
// found lower-cased; values are decoded as TIniFile reads them.
struct RIniEntry {
  std::string Key;   // as written
  std::string Value; // decoded
  int32_t Line = 0;  // from 1
  std::string Text;  // the line as it stands
};
struct RIniStrictSection {
  std::string Name; // as written
  int32_t Line = 0;
  std::map<std::string, RIniEntry> Values; // by lower-cased key
  const RIniEntry *Find(const std::string &aLowerKey) const;
};
struct RIniStrict {
  std::vector<RIniStrictSection> Sections; // in file order
  std::map<std::string, size_t> Index;     // by lower-cased name
  // The last line that holds a section or value (0: none), as it stands, and
  // whether the file ends inside it, without a line end: a file cut short
  // ends there with a value that may have lost digits.
  int32_t LastLine = 0;
  std::string LastText;
  bool LastUnended = false;
  // The number of lines, blank ones and comments included.
  int32_t LineCount = 0;
  const RIniStrictSection *Find(const std::string &aLowerName) const;
};
// Reads aBytes whole: UTF-8 with or without byte-order marks, or UTF-16
// with one; lines ended by LF, CRLF or CR. False, with aFault saying what
// is wrong and where ("line 3 \"...\": why"), for text that is not UTF-8,
// holds a zero byte, has a line the strict reading refuses, or ends inside
// a line or character that does not parse.
bool IniReadStrict(std::string_view aBytes, RIniStrict &aIni, std::string &aFault);
// "line N \"text\": why", the text trimmed and cut to 80 bytes.
std::string IniLineFault(int32_t aLine, std::string_view aText, const std::string &aWhy);
// Whether aText is whole UTF-8; aBad gets the offset of the first byte that is not.
bool IniValidUtf8(std::string_view aText, size_t &aBad);

class TIniFile {
public:
  explicit TIniFile(const std::filesystem::path &aFileName);
  ~TIniFile();
  TIniFile(const TIniFile &) = delete;
  TIniFile &operator=(const TIniFile &) = delete;

  const std::filesystem::path &FileName() const { return FFileName; }
  // False when the file existed but could not be read.
  bool Loaded() const { return FLoaded; }

  std::string ReadString(const std::string &aSection, const std::string &aKey,
                         const std::string &aDefault) const;
  // Decimal integer (leading/trailing blanks allowed) or hex with "0x" or "$"
  // (a 32-bit pattern: "$FFFFFFFF" is -1); anything else, including a value
  // out of range, gives the default.
  int32_t ReadInteger(const std::string &aSection, const std::string &aKey, int32_t aDefault) const;
  // "0" is false, any other integer true; anything else gives the default.
  bool ReadBool(const std::string &aSection, const std::string &aKey, bool aDefault) const;

  void WriteString(const std::string &aSection, const std::string &aKey, const std::string &aValue);
  void WriteInteger(const std::string &aSection, const std::string &aKey, int32_t aValue);
  // Written as "1" or "0".
  void WriteBool(const std::string &aSection, const std::string &aKey, bool aValue);

  bool SectionExists(const std::string &aSection) const;
  bool ValueExists(const std::string &aSection, const std::string &aKey) const;
  // Key names of a section, in file order.
  std::vector<std::string> ReadSection(const std::string &aSection) const;
  // Section names, in file order.
  std::vector<std::string> ReadSections() const;
  void EraseSection(const std::string &aSection);
  void DeleteKey(const std::string &aSection, const std::string &aKey);

  // The raw lines before the first section (e.g. a title line).
  std::vector<std::string> Preamble() const;
  void SetPreamble(const std::vector<std::string> &aLines);

  // Line end written by UpdateFile: "\n" unless set (files that other
  // programs read as Windows text set "\r\n").
  void SetLineBreak(const std::string &aLineBreak) { FLineBreak = aLineBreak; }

  // Writes the file if anything changed, through TReplacingFile (a link
  // stays one, the file keeps its mode; into a running save's temporary file
  // directly). False when it could not be written, or when it existed but
  // could not be read or is no regular file (it is then left as it is).
  // When the file no longer holds what this object read (another program
  // saved it since, or while the write ran), the write is refused with
  // kSaveTargetChanged and the refusal stands: the object counts as saved,
  // so its destructor writes nothing, and every later UpdateFile gives the
  // same refusal, with new values or without. After any failed UpdateFile
  // (a write error too) the destructor writes nothing: only another
  // UpdateFile may try again.
  bool UpdateFile();
  // Why the file could not be read or written (an errno; EINVAL: no regular
  // file), 0 when it could; DescribeSaveFailure puts it in words.
  int Errno() const { return FErrno; }

private:
  struct RLine {
    std::string Text;    // the whole line as read or made
    std::string Key;     // empty for a line that holds no key
    std::string Value;
  };
  struct RSection {
    std::string Name;
    std::vector<RLine> Lines;
    // The first line of each key, by lower-cased key.
    std::unordered_map<std::string, size_t> Keys;
    // The last line holding a key; only lines without keys lie after it.
    size_t LastKey = SIZE_MAX;
    void AddLine(RLine aLine);
    void Reindex();
  };
  RSection *FindSection(const std::string &aSection);
  bool WriteOut();
  const RSection *FindSection(const std::string &aSection) const;

  std::filesystem::path FFileName;
  std::vector<std::string> FPreamble;
  std::vector<RSection> FSections;
  // The first section of each name, by lower-cased name.
  std::unordered_map<std::string, size_t> FSectionIndex;
  // What the file held when read, or last written by this object: whether
  // it was there, its size and a digest of its bytes.
  struct RBase {
    bool Exists = false;
    size_t Size = 0;
    uint64_t Digest = 0;
    bool operator==(const RBase &) const = default;
  };
  static uint64_t Digest(std::string_view aBytes);
  RBase FBase;
  bool FLoaded = true;
  bool FDirty = false;
  bool FRefused = false;
  // The last UpdateFile failed.
  bool FFailed = false;
  int FErrno = 0;
  std::string FLineBreak = "\n";
};

} // namespace platform
