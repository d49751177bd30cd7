/*
 * Writes DXF text drawings: a head and tail skeleton are built once and cached, and entities are
 * appended between them as CR LF group-code and value lines. TDXFWrite::Write either creates the
 * file and writes the head, or reopens it and cuts off a trailing copy of the tail so the new
 * piece lands inside ENTITIES. It buffers entities, flushes them in 1 MiB chunks, and closes with
 * the tail when the call completes the file. FHandle carries the last handle used from Write into
 * WriteHandSEED, which rewrites the header's $HANDSEED value through a temporary file, so it has
 * to run on the same object after the writes. The other helpers map code page names, recode text
 * with iconv, check or repair layer names through a UTF-8 decode and encode, and turn arc records
 * into polyline bulges.
 */
#include "drawing/DWTypes.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <numbers>
#include <unistd.h>
#include <vector>

namespace {

// Every line ends in CR LF. CutTail compares the file's last bytes with the tail byte for byte, so
// the tail and every piece must use this same ending.
constexpr const char *kEol = "\r\n";
// Entity handles start above every handle of the skeleton.
constexpr uint32_t kFirstHandle = 100;

// Each string becomes one line; an empty string gives an empty line, which the block entries use
// for their group 1 value. For example, {"0", "EOF"} gives "0\r\nEOF\r\n".
std::string Lines(std::initializer_list<const char *> aLines) {
  std::string out;
  for (const char *l : aLines) {
    out += l;
    out += kEol;
  }
  return out;
}

// A symbol-table record: 0 name, 5 handle, the two class markers, 2 name, 70 0.
std::string Record(const char *aTable, const char *aHandle, const char *aClass, const char *aName,
                   const char *aHandleCode = "5") {
  // aHandleCode is the group code of the handle line; the DIMSTYLE record passes "105" in place of
  // the usual "5".
  return Lines({"0", aTable, aHandleCode, aHandle, "100", "AcDbSymbolTableRecord", "100", aClass, "2", aName,
                "70", "0"});
}

// The handle and the group 70 count are written exactly as given, so the caller supplies them as
// hexadecimal and decimal text.
std::string TableHead(const char *aName, const char *aHandle, const char *aCount) {
  return Lines({"0", "TABLE", "2", aName, "5", aHandle, "100", "AcDbSymbolTable", "70", aCount});
}

std::string BuildHead() {
  // The $HANDSEED group code "5" is followed directly by the "0"/ENDSEC pair, with no value line
  // between them; WriteHandSEED later inserts the value at that spot.
  std::string s = Lines({"0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1021", "9", "$DWGCODEPAGE",
                         "3", "ANSI_1251", "9", "$HANDSEED", "5", "0", "ENDSEC"});
  s += Lines({"0", "SECTION", "2", "TABLES"});
  s += TableHead("VPORT", "1C", "1") + Record("VPORT", "1D", "AcDbViewportTableRecord", "*Active") +
       Lines({"0", "ENDTAB"});
  s += TableHead("LTYPE", "17", "1") + Record("LTYPE", "18", "AcDbLinetypeTableRecord", "ByBlock") +
       Record("LTYPE", "19", "AcDbLinetypeTableRecord", "ByLayer") +
       Record("LTYPE", "A", "AcDbLinetypeTableRecord", "Continuous") + Lines({"0", "ENDTAB"});
  s += TableHead("LAYER", "13", "1") + Record("LAYER", "4", "AcDbLayerTableRecord", "0") + Lines({"390", "5"}) +
       Lines({"0", "ENDTAB"});
  s += TableHead("STYLE", "14", "1") + Record("STYLE", "15", "AcDbTextStyleTableRecord", "Standard") +
       Lines({"0", "ENDTAB"});
  s += TableHead("VIEW", "1A", "0") + Lines({"0", "ENDTAB"});
  s += TableHead("UCS", "1B", "0") + Lines({"0", "ENDTAB"});
  s += TableHead("APPID", "20", "2") + Record("APPID", "21", "AcDbRegAppTableRecord", "ACAD") +
       Record("APPID", "E", "AcDbRegAppTableRecord", "ACAD_PSEXT") + Lines({"0", "ENDTAB"});
  s += TableHead("DIMSTYLE", "22", "1") + Lines({"100", "AcDbDimStyleTable"}) +
       Record("DIMSTYLE", "23", "AcDbDimStyleTableRecord", "ISO-25", "105") + Lines({"0", "ENDTAB"});
  s += TableHead("BLOCK_RECORD", "1", "0") + Record("BLOCK_RECORD", "2", "AcDbBlockTableRecord", "*Model_Space") +
       Record("BLOCK_RECORD", "F", "AcDbBlockTableRecord", "*Paper_Space") + Lines({"0", "ENDTAB"});
  s += Lines({"0", "ENDSEC"});
  s += Lines({"0", "SECTION", "2", "BLOCKS", "0", "BLOCK", "5", "3", "100", "AcDbEntity", "100", "AcDbBlockBegin",
              "2", "*Model_Space", "70", "0", "3", "*Model_Space", "1", "", "0", "ENDBLK", "5", "B", "100",
              "AcDbEntity", "100", "AcDbBlockEnd"});
  s += Lines({"0", "BLOCK", "5", "10", "100", "AcDbEntity", "67", "1", "100", "AcDbBlockBegin", "2", "*Paper_Space",
              "70", "0", "3", "*Paper_Space", "1", "", "0", "ENDBLK", "5", "11", "100", "AcDbEntity", "100",
              "AcDbBlockEnd", "0", "ENDSEC"});
  // The head ends with ENTITIES open, so entity text can follow it directly; the tail opens with
  // that section's ENDSEC.
  s += Lines({"0", "SECTION", "2", "ENTITIES"});
  return s;
}

// CutTail recognises a finished file only when its last bytes equal this string exactly, so any
// edit here also changes which files get cut.
std::string BuildTail() {
  return Lines({"0", "ENDSEC", "0", "SECTION", "2", "OBJECTS", "0", "DICTIONARY", "5", "7", "100", "AcDbDictionary",
                "3", "ACAD_GROUP", "350", "25", "0", "DICTIONARY", "5", "25", "100", "AcDbDictionary", "0", "ENDSEC",
                "0", "EOF"});
}

void AppendNumberPair(std::string &aOut, const char *aCode, double aValue) {
  aOut += aCode;
  aOut += kEol;
  AppendDXFNumber(aOut, aValue);
  aOut += kEol;
}

// to_chars writes lower-case hex, which is upper-cased in place. 16 bytes hold any uint32_t, since
// that needs at most 8 digits. For example, 100 gives "64" and 255 gives "FF".
void AppendHandle(std::string &aOut, uint32_t aHandle) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, aHandle, 16);
  for (char *p = buf; p != res.ptr; ++p)
    if (*p >= 'a' && *p <= 'f')
      *p = static_cast<char>(*p - 'a' + 'A');
  aOut.append(buf, static_cast<size_t>(res.ptr - buf));
}

void AppendHandlePair(std::string &aOut, uint32_t aHandle) {
  aOut += "5\r\n";
  AppendHandle(aOut, aHandle);
  aOut += kEol;
}

// Only a non-zero bulge gets a group 42 line, so a straight segment carries just its coordinates.
void AppendVertex(std::string &aOut, const TPointRec &aV) {
  AppendNumberPair(aOut, "10", aV.X);
  AppendNumberPair(aOut, "20", aV.Y);
  if (aV.Ang != 0.0)
    AppendNumberPair(aOut, "42", aV.Ang);
}

// The widths are written for every vertex, zeros included.
void AppendVertex(std::string &aOut, const TWPointRec &aV) {
  AppendNumberPair(aOut, "10", aV.X);
  AppendNumberPair(aOut, "20", aV.Y);
  AppendNumberPair(aOut, "40", aV.SW);
  AppendNumberPair(aOut, "41", aV.EW);
  if (aV.Ang != 0.0)
    AppendNumberPair(aOut, "42", aV.Ang);
}

// These checks run over every value a call would write, before any entity text goes into the
// buffer.
bool Finite(const TPointRec &aV) { return std::isfinite(aV.X) && std::isfinite(aV.Y) && std::isfinite(aV.Ang); }
bool Finite(const TWPointRec &aV) {
  return std::isfinite(aV.X) && std::isfinite(aV.Y) && std::isfinite(aV.SW) && std::isfinite(aV.EW) &&
         std::isfinite(aV.Ang);
}

// A piece appended to a file that already carries its tail would land after
// the end marker; the tail is cut off first so the file stays one drawing.
bool CutTail(std::FILE *aFile) {
  // On any seek, tell or read failure this returns false, and Write reports error 112 without
  // writing.
  const std::string &tail = DXFSkeletonTail();
  if (std::fseek(aFile, 0, SEEK_END) != 0)
    return false;
  long size = std::ftell(aFile);
  if (size < 0)
    return false;
  // A file shorter than the tail cannot end with it; nothing is cut and the piece is appended at
  // the end.
  if (static_cast<size_t>(size) < tail.size())
    return true;
  std::string end(tail.size(), '\0');
  if (std::fseek(aFile, size - static_cast<long>(tail.size()), SEEK_SET) != 0 ||
      std::fread(end.data(), 1, end.size(), aFile) != end.size())
    return false;
  // A file that ends with anything else is left whole, and the piece is appended after it.
  if (end == tail) {
    // The stream is flushed before its descriptor is shortened underneath it.
    std::fflush(aFile);
    if (ftruncate(fileno(aFile), size - static_cast<long>(tail.size())) != 0)
      return false;
  }
  // The stream just read has to be repositioned before it is written, and the write must start at
  // the new end.
  return std::fseek(aFile, 0, SEEK_END) == 0;
}

} // namespace

// Built on first use; a function-local static is initialised only once, even with concurrent
// callers.
const std::string &DXFSkeletonHead() {
  static const std::string head = BuildHead();
  return head;
}

const std::string &DXFSkeletonTail() {
  static const std::string tail = BuildTail();
  return tail;
}

// Formats like printf "%.15g" but independent of the locale, so the separator is always ".". For
// example, 0.1 gives "0.1", and 1e20 gives "1e+20". 32 bytes cover the longest such form.
void AppendDXFNumber(std::string &aOut, double aValue) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::general, 15);
  aOut.append(buf, static_cast<size_t>(res.ptr - buf));
}

std::string DXFNumber(double aValue) {
  std::string s;
  AppendDXFNumber(s, aValue);
  return s;
}

std::string DXFHandle(uint32_t aHandle) {
  std::string s;
  AppendHandle(s, aHandle);
  return s;
}

// The name is upper-cased and trailing blanks and tabs are dropped; leading blanks are kept, so "
// ANSI_1252" is not recognised.
std::string DXFCharset(std::string_view aDwgCodePage) {
  std::string name;
  for (char c : aDwgCodePage)
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    name.pop_back();
  // At least one digit must follow and all of them must be digits: "ansi_1252 " gives "CP1252",
  // while "ANSI_" or "ANSI_12a" give an empty result.
  if (name.starts_with("ANSI_") && name.size() > 5 &&
      name.find_first_not_of("0123456789", 5) == std::string::npos)
    return "CP" + name.substr(5);
  if (name == "UTF8" || name == "UTF-8")
    return "UTF-8";
  if (name == "ISO8859-1" || name == "ISO_8859_1" || name == "ISO8859_1")
    return "ISO-8859-1";
  return {};
}

// Empty input returns at once without opening a converter.
std::string DXFRecode(std::string_view aText, const char *aTo, const char *aFrom, char aReplacement) {
  if (aText.empty())
    return {};
  iconv_t cd = iconv_open(aTo, aFrom);
  // Without a converter, each input byte becomes one replacement character, so the result has as
  // many bytes as the input.
  if (cd == reinterpret_cast<iconv_t>(-1))
    return std::string(aText.size(), aReplacement);
  const bool fromUtf8 = std::string_view(aFrom) == "UTF-8";
  std::string out;
  out.reserve(aText.size() * 2);
  char *in = const_cast<char *>(aText.data());
  size_t inLeft = aText.size();
  char buf[256];
  // The output goes through a 256-byte buffer. E2BIG only means the buffer is full: its bytes are
  // kept and the loop goes on from where iconv stopped.
  while (inLeft > 0) {
    char *o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    // When r is not -1, the whole of the remaining input was converted and inLeft is 0, so the
    // loop ends.
    if (r != static_cast<size_t>(-1) || errno == E2BIG)
      continue;
    // A character the target lacks or a broken sequence: one replacement,
    // and on after it (a whole UTF-8 sequence, or one byte).
    out.push_back(aReplacement);
    // For a UTF-8 source the lead byte gives the sequence length (0xF0 and up: 4, 0xE0: 3, 0xC0:
    // 2). Only continuation bytes that are actually present are skipped, so a cut-off "\xE2\x82"
    // at the end costs its two bytes and one replacement.
    size_t skip = 1;
    if (fromUtf8) {
      const unsigned char c = static_cast<unsigned char>(*in);
      const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      while (skip < want && skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
        ++skip;
    }
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

namespace {

constexpr std::string_view kLayerForbidden = "<>/\\\":;?*|,=`";
constexpr size_t kLayerMaxChars = 255;

// Control characters and DEL are refused, and everything above 127 is allowed. The char cast is
// only reached for ASCII values.
bool LayerCharAllowed(char32_t aChar) {
  return aChar >= 32 && aChar != 127 && (aChar > 127 || kLayerForbidden.find(char(aChar)) == std::string_view::npos);
}

// The characters of a UTF-8 text; an invalid byte becomes U+FFFD.
std::u32string Decode(std::string_view aUtf8) {
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
  // and anything else is 0. A failed sequence consumes one byte, so decoding resumes at the next
  // one. For example, "\xC0\x80" decodes to 0 with n 2, below kLeast[2]; the 0x80 is then read
  // alone with n 0, giving two U+FFFD.
  std::u32string out;
  for (size_t i = 0; i < aUtf8.size();) {
    const unsigned char c = static_cast<unsigned char>(aUtf8[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    bool ok = n != 0 && i + n <= aUtf8.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(aUtf8[i + k]);
      ok = (d & 0xC0) == 0x80;
      v = v << 6 | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past the last character are no characters.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && v >= kLeast[n] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    out.push_back(ok ? v : U'\uFFFD');
    i += ok ? n : 1;
  }
  return out;
}

// Its input comes from Decode, which never yields surrogates or values above 0x10FFFF.
void Encode(char32_t aChar, std::string &aOut) {
  if (aChar < 0x80) {
    aOut += char(aChar);
  } else if (aChar < 0x800) {
    aOut += char(0xC0 | aChar >> 6);
    aOut += char(0x80 | (aChar & 0x3F));
  } else if (aChar < 0x10000) {
    aOut += char(0xE0 | aChar >> 12);
    aOut += char(0x80 | (aChar >> 6 & 0x3F));
    aOut += char(0x80 | (aChar & 0x3F));
  } else {
    aOut += char(0xF0 | aChar >> 18);
    aOut += char(0x80 | (aChar >> 12 & 0x3F));
    aOut += char(0x80 | (aChar >> 6 & 0x3F));
    aOut += char(0x80 | (aChar & 0x3F));
  }
}

} // namespace

// Characters are counted, not bytes, so 255 Cyrillic letters (510 bytes) pass. Empty input fails.
// A real U+FFFD in the text fails too, since it cannot be told from a decoding error.
bool DXFLayerNameValid(std::string_view aUtf8) {
  const std::u32string chars = Decode(aUtf8);
  return !chars.empty() && chars.size() <= kLayerMaxChars && chars.front() != U' ' && chars.back() != U' ' &&
         std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c != U'\uFFFD' && LayerCharAllowed(c); });
}

// Characters are replaced first, then leading blanks go, then the text is cut to 255, then
// trailing blanks go; this way a cut that ends on blanks leaves none behind. Only ' ' is trimmed,
// since a tab has already become '_'. For example, "  a:b  " gives "a_b". The fallback itself is
// not checked.
std::string DXFLayerName(std::string_view aUtf8, std::string_view aFallback) {
  std::u32string chars = Decode(aUtf8);
  for (char32_t &c : chars)
    if (c == U'\uFFFD' || !LayerCharAllowed(c))
      c = U'_';
  const size_t first = chars.find_first_not_of(U' ');
  chars = first == std::u32string::npos ? std::u32string() : chars.substr(first);
  if (chars.size() > kLayerMaxChars)
    chars.resize(kLayerMaxChars);
  while (!chars.empty() && chars.back() == U' ')
    chars.pop_back();
  std::string out;
  for (char32_t c : chars)
    Encode(c, out);
  return out.empty() ? std::string(aFallback) : out;
}

// The code is stored before the event fires, so a handler can read it back through ErrorCode().
void TDXFWrite::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TDXFWrite::WriteDXF(bool aMode, double aGlobalWidth, uint32_t aCount, const TInsArray &aInsPoints,
                         const TPRecArray &aVFPoints, const std::filesystem::path &aFileName) {
  Write(aMode, aGlobalWidth, aCount, aInsPoints, aVFPoints, aFileName);
}

void TDXFWrite::WriteDXF(bool aMode, uint32_t aCount, const TInsArray &aInsPoints, const TWPRecArray &aVFPoints,
                         const std::filesystem::path &aFileName) {
  // aGlobalWidth is only written for plain vertices, so the 0 passed here affects only the
  // finiteness check.
  Write(aMode, 0.0, aCount, aInsPoints, aVFPoints, aFileName);
}

// A begin call (aMode, or BTimeWrite) creates the file. Any other call reopens an existing file
// with "r+b", which fails with 112 when the file is absent.
template <typename TVertex>
void TDXFWrite::Write(bool aMode, double aGlobalWidth, uint32_t aCount, const TInsArray &aInsPoints,
                      const std::vector<TVertex> &aVFPoints, const std::filesystem::path &aFileName) {
  std::FILE *f = nullptr;
  const bool begin = aMode || FBTimeWrite;
  if (begin) {
    // Handles restart on every new file. Each entity increments the handle before using it, so the
    // first entity gets 101 (hex 65).
    FHandle = kFirstHandle;
    // In piece mode the flag is cleared here, so the next piece appends even if the caller never
    // resets it. ETimeWrite is never cleared.
    if (!aMode)
      FBTimeWrite = false;
    f = std::fopen(aFileName.c_str(), "wb");
  } else {
    f = std::fopen(aFileName.c_str(), "r+b");
    if (f && !CutTail(f)) {
      std::fclose(f);
      DoError(DXF_ERR_WRITE);
      return;
    }
  }
  if (!f) {
    DoError(DXF_ERR_WRITE);
    return;
  }

  bool ok = true;
  std::string buf;
  // flush(false) writes only once the buffer reaches 1 MiB; flush(true) writes whatever is left.
  // After a failed fwrite, ok stays false and later flushes write nothing.
  buf.reserve(1 << 20);
  auto flush = [&](bool aAlways) {
    if (ok && (aAlways || buf.size() >= (1u << 20))) {
      ok = std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
      buf.clear();
    }
  };
  // A later piece starts right where the cut tail was, inside the still-open ENTITIES section.
  if (begin)
    buf += DXFSkeletonHead();

  // A NaN or infinity would make the file unreadable: such a call writes
  // nothing of its entities and reports 112.
  bool finite = std::isfinite(aGlobalWidth);
  for (const TInsPointRec &p : aInsPoints)
    finite = finite && std::isfinite(p.X) && std::isfinite(p.Y);
  // Only the first min(aCount, size) vertices are checked and written. Group 90 still states
  // aCount, and a shortfall clears `complete`, which withholds the tail and reports 112.
  const size_t usable = std::min<size_t>(aCount, aVFPoints.size());
  for (size_t i = 0; i < usable && finite; ++i)
    finite = Finite(aVFPoints[i]);

  // With a non-finite value no entity is written, but flush(true) still runs, so a begin call
  // leaves a file holding only the head.
  bool complete = finite;
  if (finite) {
    for (const TInsPointRec &p : aInsPoints) {
      // FHandle ends as the last handle used. For example, two points and a polyline in a new file
      // use 101, 102 and 103, and WriteHandSEED then writes "68".
      ++FHandle;
      buf += "0\r\nPOINT\r\n";
      AppendHandlePair(buf, FHandle);
      buf += "100\r\nAcDbEntity\r\n8\r\npoint_layer\r\n100\r\nAcDbPoint\r\n";
      AppendNumberPair(buf, "10", p.X);
      AppendNumberPair(buf, "20", p.Y);
      flush(false);
    }
    if (aCount != 0) {
      ++FHandle;
      buf += "0\r\nLWPOLYLINE\r\n";
      AppendHandlePair(buf, FHandle);
      buf += "100\r\nAcDbEntity\r\n8\r\npolyline_layer\r\n100\r\nAcDbPolyline\r\n90\r\n";
      buf += std::to_string(aCount);
      buf += kEol;
      // Group 43, the constant width, is written only for plain vertices and only when it is
      // non-zero.
      if constexpr (std::is_same_v<TVertex, TPointRec>)
        if (aGlobalWidth != 0.0)
          AppendNumberPair(buf, "43", aGlobalWidth);
      for (size_t i = 0; i < usable; ++i) {
        AppendVertex(buf, aVFPoints[i]);
        flush(false);
      }
      complete = usable == aCount;
    }
    const bool tail = aMode || FETimeWrite;
    if (complete && tail)
      buf += DXFSkeletonTail();
  }
  flush(true);
  // Buffered bytes may only reach the disk at fclose, so a failure there counts as a write
  // failure.
  if (std::fclose(f) != 0)
    ok = false;
  // Every failure (open, cut, write, close, short vertex array, non-finite value) reports the same
  // code, 112.
  if (!ok || !complete)
    DoError(DXF_ERR_WRITE);
}

template void TDXFWrite::Write<TPointRec>(bool, double, uint32_t, const TInsArray &, const TPRecArray &,
                                          const std::filesystem::path &);
template void TDXFWrite::Write<TWPointRec>(bool, double, uint32_t, const TInsArray &, const TWPRecArray &,
                                           const std::filesystem::path &);

namespace {

// Reads up to aLimit bytes from the start of a file; false when it cannot be read.
bool ReadHead(std::FILE *aFile, size_t aLimit, std::string &aData) {
  // Reads from the stream's current position, not necessarily the start: the second call in
  // WriteHandSEED continues where the first stopped. A short read at end of file is not a failure;
  // only a stream error is.
  aData.resize(aLimit);
  const size_t n = std::fread(aData.data(), 1, aLimit, aFile);
  aData.resize(n);
  return !std::ferror(aFile);
}

// Copies the bytes of aFrom from aOffset to its end onto the end of aTo, in
// the kernel where it can.
bool CopyRest(int aFrom, off_t aOffset, int aTo) {
  // copy_file_range advances aOffset itself and, given a null output offset, writes at aTo's own
  // position, which is the end of the head already flushed. It requests 1 GiB per call, and 0
  // marks the end of the source. Any error, not only a missing kernel copy, falls back to pread
  // and write from the offset reached so far; the inner loop also handles short writes.
  for (;;) {
    ssize_t n = copy_file_range(aFrom, &aOffset, aTo, nullptr, 1 << 30, 0);
    if (n == 0)
      return true;
    if (n > 0)
      continue;
    // Not offered between these files: copy through a buffer.
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t r = pread(aFrom, buf.data(), buf.size(), aOffset);
      if (r < 0)
        return false;
      if (r == 0)
        return true;
      for (ssize_t done = 0; done < r;) {
        ssize_t w = write(aTo, buf.data() + done, static_cast<size_t>(r - done));
        if (w <= 0)
          return false;
        done += w;
      }
      aOffset += r;
    }
  }
}

} // namespace

// The value is FHandle + 1 from this object's last Write, so a fresh object writes "1".
void TDXFWrite::WriteHandSEED(const std::filesystem::path &aFileName) {
  // The variable sits in the header: the head of the file is read and the
  // rest copied behind the new seed line as it stands.
  constexpr size_t kHead = 1 << 20;
  std::FILE *in = std::fopen(aFileName.c_str(), "rb");
  std::string data;
  if (!in || !ReadHead(in, kHead, data)) {
    if (in)
      std::fclose(in);
    DoError(DXF_ERR_WRITE);
    return;
  }
  // Walks the lines from aFrom: the start of the next line, or npos.
  auto nextLine = [&](size_t aFrom) {
    size_t nl = data.find('\n', aFrom);
    return nl == std::string::npos ? std::string::npos : nl + 1;
  };
  auto lineText = [&](size_t aStart) {
    size_t end = data.find('\n', aStart);
    if (end == std::string::npos)
      end = data.size();
    if (end > aStart && data[end - 1] == '\r')
      --end;
    return std::string_view(data).substr(aStart, end - aStart);
  };
  auto isSeedName = [](std::string_view aLine) {
    static constexpr std::string_view name = "$HANDSEED";
    if (aLine.size() != name.size())
      return false;
    for (size_t k = 0; k < name.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(aLine[k])) != name[k])
        return false;
    return true;
  };
  size_t pos = 0, groupLine = std::string::npos, at = std::string::npos;
  for (;;) {
    pos = 0;
    // Each pass searches from the start of data. The name match ignores case but must cover the
    // whole line; lineText drops a trailing CR, so LF and CR LF files both match.
    while (pos != std::string::npos && pos < data.size() && !isSeedName(lineText(pos)))
      pos = nextLine(pos);
    groupLine = pos == std::string::npos || pos >= data.size() ? std::string::npos : nextLine(pos);
    at = groupLine == std::string::npos ? std::string::npos : nextLine(groupLine);
    // The search stops once the whole file has been read, or once the line after the group code
    // ends inside data. Otherwise the remaining bytes are read (file_size asks for the full size,
    // but only the rest comes back), and the next pass sees end of file.
    const bool whole = std::feof(in);
    // The value line must lie wholly inside what was read.
    if (whole || (at != std::string::npos && nextLine(at) != std::string::npos))
      break;
    // Not in the head: read the whole file.
    std::string more;
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(aFileName, sizeError);
    if (sizeError || !ReadHead(in, static_cast<size_t>(size), more)) {
      std::fclose(in);
      DoError(DXF_ERR_WRITE);
      return;
    }
    data += more;
    if (more.empty())
      break;
  }
  // Without the variable the file is none of ours: leave it as it is.
  if (groupLine == std::string::npos || groupLine >= data.size()) {
    std::fclose(in);
    DoError(DXF_ERR_WRITE);
    return;
  }
  // The seed is the next free handle. A second run finds the value line in
  // place (the line after the group code is no "0" code line) and replaces
  // it, so the header keeps one value.
  const std::string seed = DXFHandle(FHandle + 1) + kEol;
  std::string head;
  size_t rest = data.size();
  // The file ends after the group code line: the seed is appended, a CR LF is added first if the
  // last line lacks one, and rest equals data.size(), so nothing more is copied.
  if (at == std::string::npos || at >= data.size()) {
    head = data;
    if (!head.empty() && head.back() != '\n')
      head += kEol;
    head += seed;
  } else {
    // On a first run the skeleton's "0" of ENDSEC sits there and is kept behind the seed. On later
    // runs the old value sits there and is skipped. For example, "5\r\n68\r\n0\r\nENDSEC" becomes
    // "5\r\n6A\r\n0\r\nENDSEC".
    const bool hasValue = lineText(at) != "0";
    rest = hasValue ? nextLine(at) : at;
    head.assign(data, 0, at);
    head += seed;
  }

  const std::filesystem::path tmp = aFileName.string() + ".seed~";
  std::FILE *f = std::fopen(tmp.c_str(), "wb");
  // The head must reach the descriptor before CopyRest appends behind it; otherwise the copied
  // rest would land before the still-buffered head. rest works as a file offset because data is an
  // exact prefix of the file.
  bool ok = f && std::fwrite(head.data(), 1, head.size(), f) == head.size() && std::fflush(f) == 0;
  if (ok && rest != std::string::npos)
    ok = CopyRest(fileno(in), static_cast<off_t>(rest), fileno(f));
  std::fclose(in);
  if (f && std::fclose(f) != 0)
    ok = false;
  std::error_code ec;
  // The temporary file sits in the same directory, and the rename puts it in place of the
  // original. On failure it is removed and the original is left unchanged.
  if (ok)
    std::filesystem::rename(tmp, aFileName, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    DoError(DXF_ERR_WRITE);
  }
}

// Record k spans vertices k and k + 1; records past the last vertex pair are ignored, and line
// records leave Ang as it was. When the record covers more than two traced points, the 1-based
// middle point is looked up in aInsPoints; for example, StartP 3 and EndP 9 give index 5. side is
// zero at p and at the centre, so the arc counts as minor when the middle point and q lie on the
// same side of that line (equal signs).
void TDXFWrite::BuldgeProcessing(const TInsArray &aInsPoints, const TVertexArray &aVertexArr,
                                 TPRecArray &aVFPoints) {
  // Arc record k spans polyline vertices k and k + 1 (a polyline has one
  // vertex more than segments); its bulge goes on vertex k.
  for (size_t k = 0; k < aVertexArr.size() && k + 1 < aVFPoints.size(); ++k) {
    const TVertexRec &rec = aVertexArr[k];
    if (rec.isLine)
      continue;
    const TPointRec &p = aVFPoints[k];
    const TPointRec &q = aVFPoints[k + 1];
    const double cx = rec.X, cy = rec.Y, r = rec.CRad;
    bool minor = true;
    if (rec.EndP > rec.StartP + 1) {
      const int64_t mid = (static_cast<int64_t>(rec.StartP) + rec.EndP) / 2 - 1;
      if (mid >= 0 && static_cast<size_t>(mid) < aInsPoints.size()) {
        const TInsPointRec &m = aInsPoints[static_cast<size_t>(mid)];
        auto side = [&](double x, double y) { return (p.Y - cy) * x + (cx - p.X) * y + p.X * cy - cx * p.Y; };
        auto sgn = [](double v) { return (v > 0) - (v < 0); };
        minor = sgn(side(m.X, m.Y)) == sgn(side(q.X, q.Y));
      }
    }
    // The ratio is clamped to 1 so asin stays defined when rounding makes the chord longer than
    // the diameter. alpha is the central angle and the bulge is tan(alpha / 4). For example, a
    // ratio of 0.5 gives about 0.268 for the minor arc and about 3.73 for the major one; a
    // semicircle gives 1.
    const double ratio = std::min(1.0, std::hypot(q.X - p.X, q.Y - p.Y) / (2.0 * r));
    const double alpha = minor ? 2.0 * std::asin(ratio) : 2.0 * std::numbers::pi - 2.0 * std::asin(ratio);
    const double bulge = std::tan(alpha / 4.0);
    aVFPoints[k].Ang = rec.Sign ? bulge : -bulge;
  }
}
