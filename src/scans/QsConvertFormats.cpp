// The readers of the import driver, one per family of input format. Each
// creates the point buffer, hands every decoded point to the point sink and
// drops the buffer when it ends with an error. Lines and records that cannot
// be decoded are skipped and counted.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/vrxBMP.h"
#include "foundation/vrxGraphics.h"
#include "foundation/vrxImageParser.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsUserProfile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ScanTimeStamp.h"

namespace fs = std::filesystem;

namespace {

using Fmt = TScanPointsCatalogFormat;

// A line longer than this is no line of a point file (a file without line
// feeds): it is passed over as unreadable instead of growing the buffer.
constexpr size_t kMaxLineLength = size_t(1) << 20;

// Reads a file line by line in large blocks; CR of CRLF and a UTF-8
// byte-order mark at the start are stripped.
class TLineReader {
public:
  explicit TLineReader(const std::string &aFileName) : FFile(std::fopen(aFileName.c_str(), "rb")) {}
  ~TLineReader() {
    if (FFile)
      std::fclose(FFile);
  }
  bool Open() const { return FFile != nullptr; }
  bool Failed() const { return FFailed; }
  // True when the line last given was longer than kMaxLineLength (it is
  // given empty).
  bool Overlong() const { return FOverlong; }
  // The next line without its end; false at the end of the file.
  bool Next(std::string_view &aLine) {
    FOverlong = false;
    for (;;) {
      const char *nl = static_cast<const char *>(std::memchr(FBuf.data() + FPos, '\n', FLen - FPos));
      if (nl) {
        size_t end = size_t(nl - FBuf.data());
        aLine = std::string_view(FBuf.data() + FPos, end - FPos);
        FPos = end + 1;
        return Give(aLine);
      }
      if (FEof) {
        if (FPos >= FLen && !FSkipping)
          return false;
        aLine = std::string_view(FBuf.data() + FPos, FLen - FPos);
        FPos = FLen;
        return Give(aLine);
      }
      if (FLen - FPos > kMaxLineLength) {
        // Drop what is held of the overlong line and go on to its end.
        FSkipping = true;
        FPos = FLen;
      }
      // Keep the partial line and read more behind it.
      std::memmove(FBuf.data(), FBuf.data() + FPos, FLen - FPos);
      FLen -= FPos;
      FPos = 0;
      const size_t got = std::fread(FBuf.data() + FLen, 1, FBuf.size() - FLen, FFile);
      if (got == 0) {
        FFailed = std::ferror(FFile) != 0;
        FEof = true;
      }
      FLen += got;
    }
  }

private:
  bool Give(std::string_view &aLine) {
    if (FFirst) {
      FFirst = false;
      if (aLine.substr(0, 3) == "\xEF\xBB\xBF")
        aLine.remove_prefix(3);
    }
    if (FSkipping || aLine.size() > kMaxLineLength) {
      FSkipping = false;
      FOverlong = true;
      aLine = {};
      return true;
    }
    if (!aLine.empty() && aLine.back() == '\r')
      aLine.remove_suffix(1);
    return true;
  }
  std::FILE *FFile;
  // Larger than the longest line, so that a line always fits.
  std::vector<char> FBuf = std::vector<char>(size_t(1) << 22);
  size_t FPos = 0, FLen = 0;
  bool FEof = false, FFailed = false, FFirst = true, FSkipping = false, FOverlong = false;
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A number token (a real takes "." as decimal separator) that ends at a blank
// or the line's end.
template <class T> bool ReadNumber(const char *&p, const char *e, T &v) {
  while (p < e && IsBlank(*p))
    ++p;
  if (p == e)
    return false;
  const char *b = (*p == '+' && p + 1 < e && *(p + 1) != '-') ? p + 1 : p;
  auto [q, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || (q < e && !IsBlank(*q)))
    return false;
  p = q;
  return true;
}

inline bool ReadReal(const char *&p, const char *e, double &v) { return ReadNumber(p, e, v); }
inline bool ReadInt(const char *&p, const char *e, int64_t &v) { return ReadNumber(p, e, v); }

// Intensities are stored on a scale of 0..kIntensityScale; a value beyond it
// would be read back as another kind of point (colour, deleted).

inline bool IntensityWord(double aValue, uint32_t &aWord) {
  int64_t r = 0;
  if (!TryRound64(aValue, r) || r < 0 || r > kIntensityScale)
    return false;
  aWord = uint32_t(r);
  return true;
}

inline bool ColorWord(int64_t aR, int64_t aG, int64_t aB, uint32_t &aWord) {
  if (aR < 0 || aR > 255 || aG < 0 || aG > 255 || aB < 0 || aB > 255)
    return false;
  aWord = MakeRGBA(uint8_t(aB), uint8_t(aG), uint8_t(aR), 10);
  return true;
}

inline uint32_t ColorWord(uint8_t aR, uint8_t aG, uint8_t aB) { return MakeRGBA(aB, aG, aR, 10); }

enum class TLineResult { Point, Unreadable, OutOfRange };

// One line of a fixed text format into X, Y, Z and the colour word.
inline TLineResult DecodeFixedLine(Fmt aFormat, std::string_view aLine, double &x, double &y, double &z,
                                   uint32_t &w) {
  using R = TLineResult;
  const char *p = aLine.data();
  const char *e = p + aLine.size();
  if (!ReadReal(p, e, x) || !ReadReal(p, e, y) || !ReadReal(p, e, z))
    return R::Unreadable;
  int64_t i = 0, r = 0, g = 0, b = 0;
  double v = 0;
  auto word = [](bool aRead, bool aInRange) { return !aRead ? R::Unreadable : aInRange ? R::Point : R::OutOfRange; };
  switch (aFormat) {
  case Fmt::pcfXYZ:
    w = kIntensityScale;
    return R::Point;
  case Fmt::pcfXYZI_Norm:
    if (!ReadReal(p, e, v))
      return R::Unreadable;
    return word(true, IntensityWord(v * kIntensityScale, w));
  // The scalings in doubles: a huge I must not wrap around into a valid intensity.
  case Fmt::pcfXYZI_GS:
    if (!ReadInt(p, e, i))
      return R::Unreadable;
    return word(true, IntensityWord(double(i) * kIntensityScale / 255.0, w));
  case Fmt::pcfXYZI_ZF:
    if (!ReadInt(p, e, i))
      return R::Unreadable;
    return word(true, IntensityWord(double(i) * 0.02, w));
  case Fmt::pcfXYZI_LEICA:
    if (!ReadInt(p, e, i))
      return R::Unreadable;
    return word(true, IntensityWord((double(i) + 2500.0) * 20.0, w));
  case Fmt::pcfXYZIbRGB:
    if (!ReadInt(p, e, i) || !ReadInt(p, e, r) || !ReadInt(p, e, g) || !ReadInt(p, e, b))
      return R::Unreadable;
    return word(true, ColorWord(r, g, b, w));
  case Fmt::pcfXYZRGB:
    if (!ReadInt(p, e, r) || !ReadInt(p, e, g) || !ReadInt(p, e, b))
      return R::Unreadable;
    return word(true, ColorWord(r, g, b, w));
  default:
    return R::Unreadable;
  }
}

// Numbers on a line, or -1 when something else is on it.
int CountNumbers(std::string_view aLine) {
  const char *p = aLine.data(), *e = p + aLine.size();
  int n = 0;
  double v;
  for (;;) {
    while (p < e && IsBlank(*p))
      ++p;
    if (p == e)
      return n;
    if (!ReadReal(p, e, v))
      return -1;
    ++n;
  }
}

// The header block of a PTX scan: columns, rows (one whole number each), the
// scanner's position and axes (four lines of three numbers) and its transform
// (four lines of four). Fed one line at a time, it holds back the lines that
// may begin such a block, so that no header line is taken for a point.
class TPtxHeader {
public:
  static constexpr int kLines = 10;
  // aHeld: the line belongs to a header so far. Returns the held lines that
  // turned out to be no header (unreadable lines).
  // aPoint: the line reads as a point of the format (so it has three numbers
  // or more, and cannot begin a block).
  int Feed(std::string_view aLine, bool aPoint, bool &aHeld) {
    if (FAt == 0 && aPoint) {
      aHeld = false;
      return 0;
    }
    const int n = CountNumbers(aLine);
    aHeld = true;
    if (FAt >= 2 && n == (FAt < 6 ? 3 : 4)) {
      if (++FAt == kLines) {
        FAt = 0;
        ++FBlocks;
      }
      return 0;
    }
    if (FAt == 1 && n == 1 && WholeNumber(aLine)) {
      FAt = 2;
      return 0;
    }
    const int broken = FAt;
    FAt = 0;
    if (n == 1 && WholeNumber(aLine))
      FAt = 1;
    else
      aHeld = false;
    return broken;
  }
  // At the end of the file: adds the lines of the blocks found to
  // aHeaderLines and returns the held lines of an unfinished block.
  int Finish(int64_t &aHeaderLines) {
    aHeaderLines += FBlocks * kLines;
    FBlocks = 0;
    return std::exchange(FAt, 0);
  }

private:
  static bool WholeNumber(std::string_view aLine) {
    const char *p = aLine.data(), *e = p + aLine.size();
    int64_t v;
    return ReadInt(p, e, v) && v > 0;
  }
  int FAt = 0; // lines seen of the block under way
  int64_t FBlocks = 0;
};

bool BlankLine(std::string_view aLine) {
  for (char c : aLine)
    if (!IsBlank(c))
      return false;
  return true;
}

// A temporary array of fixed-size rows in a mapped file, deleted on release.
class TTempRows {
public:
  ~TTempRows() { Release(); }
  bool Create(const std::string &aFileName, int64_t aRows, int64_t aRowSize) {
    FName = aFileName;
    FRowSize = aRowSize;
    if (aRows <= 0)
      return true;
    if (!FFile.Create(aFileName, aRows * aRowSize))
      return false;
    FView = FFile.MapAll(true);
    return FView.Valid();
  }
  uint8_t *Row(int64_t aRow) const { return FView.Data() + aRow * FRowSize; }
  void Release() {
    FView.Release();
    if (FFile.IsOpen()) {
      FFile.Close();
      std::error_code ec;
      fs::remove(FName, ec);
    }
  }

private:
  std::string FName;
  int64_t FRowSize = 0;
  platform::TMappedFile FFile;
  platform::TMappedView FView;
};

// The keyword of an OBJ or MTL line (indentation allowed) and what follows
// it; a comment line has none.
std::string_view ObjKeyword(std::string_view aLine, std::string_view &aRest) {
  size_t p = 0;
  while (p < aLine.size() && IsBlank(aLine[p]))
    ++p;
  size_t q = p;
  while (q < aLine.size() && !IsBlank(aLine[q]))
    ++q;
  const std::string_view key = aLine.substr(p, q - p);
  while (q < aLine.size() && IsBlank(aLine[q]))
    ++q;
  aRest = aLine.substr(q);
  while (!aRest.empty() && IsBlank(aRest.back()))
    aRest.remove_suffix(1);
  return key.empty() || key[0] == '#' ? std::string_view() : key;
}

// Whether a vertex line's rest ("x y z r g b") carries a colour channel of 2
// or more, which only a file on the 0..255 scale has. Such a file writes
// whole numbers; a channel a hair above 1 is the rounding of a 0..1 writer.
bool ObjColourOnByteScale(std::string_view aRest) {
  const char *p = aRest.data(), *e = aRest.data() + aRest.size();
  double v[6];
  for (double &x : v)
    if (!ReadReal(p, e, x))
      return false;
  return v[3] >= 2.0 || v[4] >= 2.0 || v[5] >= 2.0;
}

std::vector<std::string_view> BlankSeparated(std::string_view aText) {
  std::vector<std::string_view> parts;
  size_t p = 0;
  while (p < aText.size()) {
    while (p < aText.size() && IsBlank(aText[p]))
      ++p;
    size_t q = p;
    while (q < aText.size() && !IsBlank(aText[q]))
      ++q;
    if (q > p)
      parts.push_back(aText.substr(p, q - p));
    p = q;
  }
  return parts;
}

std::string ObjResolve(std::string_view aName, const fs::path &aFolder) {
  const fs::path p{std::string(aName)};
  return (p.is_absolute() ? p : aFolder / p).string();
}

// The material libraries of an "mtllib" line: one or more names, blank
// separated; a single name with blanks in it is taken whole when such a file
// exists.
std::vector<std::string> ObjLibraries(std::string_view aRest, const fs::path &aFolder) {
  std::error_code ec;
  const std::string whole = ObjResolve(aRest, aFolder);
  if (aRest.find_first_of(" \t") != std::string_view::npos && fs::is_regular_file(whole, ec))
    return {whole};
  std::vector<std::string> names;
  for (std::string_view n : BlankSeparated(aRest))
    names.push_back(ObjResolve(n, aFolder));
  return names;
}

// The image of a "map_Kd" statement: the options that may stand before it
// ("-o 0 0 0", "-blendu on", "-mm 0 1") are passed over.
std::string ObjTextureName(std::string_view aRest, const fs::path &aFolder) {
  auto isNumber = [](std::string_view t) {
    double v;
    const char *b = t.data(), *e = b + t.size();
    return ReadReal(b, e, v);
  };
  std::string_view rest = aRest;
  for (;;) {
    while (!rest.empty() && IsBlank(rest.front()))
      rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '-')
      break;
    auto parts = BlankSeparated(rest);
    const std::string_view opt = parts[0];
    size_t take = 0; // arguments after the option
    if (opt == "-blendu" || opt == "-blendv" || opt == "-cc" || opt == "-clamp" || opt == "-texres" ||
        opt == "-bm" || opt == "-boost" || opt == "-imfchan" || opt == "-type")
      take = 1;
    else if (opt == "-mm")
      take = 2;
    else if (opt == "-o" || opt == "-s" || opt == "-t")
      for (size_t k = 1; k < parts.size() && k <= 3 && isNumber(parts[k]); ++k)
        take = k;
    else
      break; // not an option: a file name that begins with "-"
    if (parts.size() <= take + 1)
      return {};
    const std::string_view last = parts[take];
    rest = rest.substr(size_t(last.data() + last.size() - rest.data()));
  }
  return rest.empty() ? std::string() : ObjResolve(rest, aFolder);
}

// A face group "v/vt" or "v/vt/vn" of 1-based numbers; false for any other form.
bool ParseFaceGroup(std::string_view aGroup, int64_t &aV, int64_t &aVt) {
  const size_t slash = aGroup.find('/');
  if (slash == std::string_view::npos)
    return false;
  size_t end = aGroup.find('/', slash + 1);
  if (end != std::string_view::npos && aGroup.find('/', end + 1) != std::string_view::npos)
    return false;
  if (end == std::string_view::npos)
    end = aGroup.size();
  const char *b = aGroup.data(), *m = b + slash, *e = b + end;
  auto [p1, e1] = std::from_chars(b, m, aV);
  auto [p2, e2] = std::from_chars(m + 1, e, aVt);
  if (end < aGroup.size()) {
    int64_t vn;
    auto [p3, e3] = std::from_chars(e + 1, b + aGroup.size(), vn);
    if (e3 != std::errc() || p3 != b + aGroup.size())
      return false;
  }
  return e1 == std::errc() && p1 == m && e2 == std::errc() && p2 == e;
}

} // namespace

// ---------------------------------------------------------------- text

namespace {

// One line of a user profile into X, Y, Z and the colour word. Reads the
// profile only, so that threads may share it (each with its own scratch).
class TProfileDecoder {
public:
  TProfileDecoder(const TQsSpecificConverterProfile *aProfile, int32_t aNumber) : FProfile(aProfile), FNumber(aNumber) {
    if (!aProfile)
      return;
    FParams = aProfile->ParametersContainer().GetParameters(aNumber);
    FDelims = aProfile->DelimetersContainer().GetDelimeters(aNumber);
    FAccent = static_cast<char>(aProfile->DelimetersContainer().DelimConst());
    for (int32_t j = 0; FParams && j < FParams->Count() && FMode == modeNone; ++j) {
      const int32_t code = FParams->GetParameter(j);
      if (code == QsProfileCode::Intensity)
        FMode = modeIntensity;
      else if (code == QsProfileCode::R || code == QsProfileCode::G || code == QsProfileCode::B)
        FMode = modeColor;
    }
  }
  bool Valid() const { return FParams && FDelims && FDelims->Count() > 0; }

  TLineResult Decode(std::string_view aLine, std::vector<double> &aScratch, double &x, double &y, double &z,
                     uint32_t &aWord) const {
    aScratch.assign(size_t(FParams->Count()), 0.0);
    const std::string norm = NormalizeProfileLine(*FProfile, std::string(aLine), FNumber);
    if (!SplitProfileLine(norm, FAccent, aScratch))
      return TLineResult::Unreadable;
    double fraction = 1.0;
    int64_t rgb[3] = {0, 0, 0};
    for (int32_t j = 0; j < FParams->Count(); ++j) {
      const int32_t code = FParams->GetParameter(j);
      const double v = aScratch[size_t(j)];
      if (code == QsProfileCode::None || code == QsProfileCode::Number)
        continue;
      if (std::isnan(v))
        return TLineResult::Unreadable; // a used column the line lacks
      switch (code) {
      case QsProfileCode::X: x = v; break;
      case QsProfileCode::Y: y = v; break;
      case QsProfileCode::Z: z = v; break;
      case -QsProfileCode::X: x = -v; break;
      case -QsProfileCode::Y: y = -v; break;
      case -QsProfileCode::Z: z = -v; break;
      case QsProfileCode::Intensity:
        if (FMode == modeIntensity)
          // The range in doubles: the bounds of a layout file may span all of 32 bits.
          fraction = (v - FDelims->MinIntensity()) / (double(FDelims->MaxIntensity()) - FDelims->MinIntensity());
        break;
      case QsProfileCode::R:
      case QsProfileCode::G:
      case QsProfileCode::B:
        // A colour is a whole number; 12.5 is no colour, 300 one out of range.
        if (!(v == std::floor(v)))
          return TLineResult::Unreadable;
        rgb[(code - QsProfileCode::R) / 10] = v < 0 ? -1 : v > 255 ? 256 : int64_t(v);
        break;
      default:
        break;
      }
    }
    aWord = kIntensityScale;
    if ((FMode == modeColor && !ColorWord(rgb[0], rgb[1], rgb[2], aWord)) ||
        (FMode == modeIntensity && !IntensityWord(fraction * kIntensityScale, aWord)))
      return TLineResult::OutOfRange;
    return TLineResult::Point;
  }

private:
  enum { modeNone, modeIntensity, modeColor } FMode = modeNone;
  const TQsSpecificConverterProfile *FProfile;
  int32_t FNumber;
  const TQsSpecificConverterParameters *FParams = nullptr;
  const TQsSpecificConverterDelimeters *FDelims = nullptr;
  char FAccent = '`';
};

} // namespace

void TQsPointsCatalogConverter::ReadTextPoints(const std::string &aFileName) {
  if (FParseThreads != 1) {
    ReadTextParallel(aFileName);
    return;
  }
  if (!StartPoints())
    return;
  TLineReader reader(aFileName);
  const bool userProfile = FCatalogFormat == Fmt::pcfSpecific;
  const TProfileDecoder profile(FSpecificProfile, FParametersNumber);
  if (!reader.Open() || (userProfile && !profile.Valid())) {
    DoError(kErrReadPoints);
    FinishPoints();
    return;
  }
  int64_t lineCounter = -1;
  TPtxHeader ptx;
  std::string_view line;
  while (reader.Next(line)) {
    double x = 0, y = 0, z = 0;
    uint32_t word = kIntensityScale;
    if (reader.Overlong()) {
      SkipRecord();
      continue;
    }
    TLineResult got;
    if (!userProfile) {
      got = DecodeFixedLine(FCatalogFormat, line, x, y, z, word);
      // Every line passes the PTX header check: its position rows read as points.
      bool held = false;
      for (int k = ptx.Feed(line, got == TLineResult::Point, held); k > 0; --k)
        SkipRecord();
      if (held)
        continue;
      if (got == TLineResult::Unreadable && BlankLine(line))
        continue;
    } else {
      if (++lineCounter < FSkipLinesCount)
        continue;
      if (BlankLine(line))
        continue;
      got = profile.Decode(line, FPArray, x, y, z, word);
    }
    if (got == TLineResult::OutOfRange) {
      RefuseValue();
      continue;
    }
    if (got == TLineResult::Unreadable) {
      SkipRecord();
      continue;
    }
    if (!AddPoint(word, -1, true, x, y, z))
      break;
  }
  for (int k = ptx.Finish(FHeaderLines); k > 0; --k)
    SkipRecord();
  if (reader.Failed() && FErrorCode == 0)
    DoError(kErrReadPoints);
  FinishPoints();
}

// ---------------------------------------------------------------- text, parallel

namespace {

// Leaves the elements a vector grows by uninitialised: a text block is read
// into right after it grows, so clearing it first is wasted work.
template <class T> struct TNoInitAllocator : std::allocator<T> {
  template <class U> struct rebind {
    using other = TNoInitAllocator<U>;
  };
  TNoInitAllocator() = default;
  template <class U> TNoInitAllocator(const TNoInitAllocator<U> &) noexcept {}
  template <class U> void construct(U *aAt) noexcept { ::new (static_cast<void *>(aAt)) U; }
  template <class U, class... A> void construct(U *aAt, A &&...aArgs) {
    ::new (static_cast<void *>(aAt)) U(std::forward<A>(aArgs)...);
  }
};
using TTextBytes = std::vector<char, TNoInitAllocator<char>>;

// A block of whole lines of a text file, parsed by a worker thread and then
// taken over in file order.
struct TTextBlock {
  enum TKind : uint8_t { kPoint, kUnreadable, kBlank, kRefused, kOverlong };
  struct RLine {
    uint32_t Off, Len; // the line without its end
    TKind Kind;
  };
  TTextBytes Text;
  int64_t ReaderOverlong = 0; // overlong lines the reader passed over whole
  std::vector<RLine> Lines;
  std::vector<RPreparedPoint> Points; // one per kPoint line, in order
  std::vector<uint32_t> Words;
  bool Parsed = false;
  bool Failed = false; // the worker ran out of memory
};

// Cuts a file into blocks of whole lines: a UTF-8 byte-order mark at the
// start is dropped, and a line longer than kMaxLineLength is passed over
// (counted) as the line reader does.
class TBlockReader {
public:
  TBlockReader(const std::string &aFileName, int64_t aBlockSize)
      : FFile(std::fopen(aFileName.c_str(), "rb")), FBlockSize(size_t(aBlockSize)) {}
  ~TBlockReader() {
    if (FFile)
      std::fclose(FFile);
  }
  bool Open() const { return FFile != nullptr; }
  bool Failed() const { return FFailed; }
  // The next block; false at the end of the file.
  bool Next(TTextBlock &aBlock) {
    aBlock.Text.swap(FCarry);
    FCarry.clear();
    aBlock.ReaderOverlong = 0;
    for (;;) {
      if (FEof) {
        if (FSkipping) {
          FSkipping = false;
          ++aBlock.ReaderOverlong;
          aBlock.Text.clear();
        }
        return !aBlock.Text.empty() || aBlock.ReaderOverlong > 0;
      }
      size_t had = aBlock.Text.size(); // held so far: no line feed in it
      aBlock.Text.resize(had + FBlockSize);
      const size_t got = std::fread(aBlock.Text.data() + had, 1, FBlockSize, FFile);
      aBlock.Text.resize(had + got);
      if (got == 0) {
        FFailed = std::ferror(FFile) != 0;
        FEof = true;
      }
      if (FFirst && aBlock.Text.size() >= 3) {
        FFirst = false;
        if (std::memcmp(aBlock.Text.data(), "\xEF\xBB\xBF", 3) == 0) {
          aBlock.Text.erase(aBlock.Text.begin(), aBlock.Text.begin() + 3);
          had = 0;
        }
      } else if (FFirst && FEof) {
        FFirst = false;
      }
      if (FSkipping) {
        // The rest of an overlong line, up to its end.
        const void *nl = std::memchr(aBlock.Text.data(), '\n', aBlock.Text.size());
        if (!nl) {
          aBlock.Text.clear();
          continue;
        }
        FSkipping = false;
        ++aBlock.ReaderOverlong;
        aBlock.Text.erase(aBlock.Text.begin(),
                          aBlock.Text.begin() + (static_cast<const char *>(nl) - aBlock.Text.data()) + 1);
        had = 0;
      }
      if (FEof)
        continue; // the last line needs no line feed
      // Only what was just read can hold the last line feed.
      size_t end = aBlock.Text.size();
      while (end > had && aBlock.Text[end - 1] != '\n')
        --end;
      if (end > had) {
        FCarry.assign(aBlock.Text.begin() + ptrdiff_t(end), aBlock.Text.end());
        aBlock.Text.resize(end);
        return true;
      }
      if (aBlock.Text.size() > kMaxLineLength) {
        FSkipping = true;
        aBlock.Text.clear();
      }
    }
  }

private:
  std::FILE *FFile;
  size_t FBlockSize;
  TTextBytes FCarry;
  bool FEof = false, FFailed = false, FFirst = true, FSkipping = false;
};

} // namespace

void TQsPointsCatalogConverter::ReadTextParallel(const std::string &aFileName) {
  if (!StartPoints())
    return;
  TBlockReader reader(aFileName, FParseBlockSize);
  const bool userProfile = FCatalogFormat == Fmt::pcfSpecific;
  const TProfileDecoder profile(FSpecificProfile, FParametersNumber);
  if (!reader.Open() || (userProfile && !profile.Valid())) {
    DoError(kErrReadPoints);
    FinishPoints();
    return;
  }
  const int32_t threads = FParseThreads > 0 ? FParseThreads : platform::UsableCores();
  const Fmt format = FCatalogFormat;
  // Parsing a block: each line decoded and its point prepared for the sink.
  auto parse = [this, format, userProfile, &profile](TTextBlock &b) {
    std::vector<double> scratch;
    b.Lines.clear();
    b.Points.clear();
    b.Words.clear();
    // Lines of a point file are rarely shorter than 16 bytes.
    b.Lines.reserve(b.Text.size() / 16 + 1);
    b.Points.reserve(b.Text.size() / 16 + 1);
    b.Words.reserve(b.Text.size() / 16 + 1);
    const char *base = b.Text.data();
    size_t pos = 0;
    const size_t size = b.Text.size();
    while (pos < size) {
      const char *nl = static_cast<const char *>(std::memchr(base + pos, '\n', size - pos));
      const size_t end = nl ? size_t(nl - base) : size;
      std::string_view line(base + pos, end - pos);
      TTextBlock::RLine r{uint32_t(pos), 0, TTextBlock::kPoint};
      pos = end + 1;
      if (line.size() > kMaxLineLength) {
        r.Kind = TTextBlock::kOverlong;
        b.Lines.push_back(r);
        continue;
      }
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      r.Len = uint32_t(line.size());
      double x = 0, y = 0, z = 0;
      uint32_t word = kIntensityScale;
      if (userProfile && BlankLine(line)) {
        r.Kind = TTextBlock::kBlank;
        b.Lines.push_back(r);
        continue;
      }
      const TLineResult got =
          userProfile ? profile.Decode(line, scratch, x, y, z, word) : DecodeFixedLine(format, line, x, y, z, word);
      if (got == TLineResult::Point) {
        b.Points.push_back(PreparePoint(word, x, y, z));
        b.Words.push_back(word);
      } else {
        r.Kind = got == TLineResult::OutOfRange ? TTextBlock::kRefused
                 : BlankLine(line)              ? TTextBlock::kBlank
                                                : TTextBlock::kUnreadable;
      }
      b.Lines.push_back(r);
    }
  };

  // Blocks go round a ring: read in order, parsed by any worker, taken over
  // in order. At most Ring blocks are held at a time.
  const size_t ring = size_t(threads) + 2;
  std::vector<TTextBlock> blocks(ring);
  std::mutex m;
  std::condition_variable workReady, blockDone;
  std::deque<size_t> work;
  bool quit = false;
  std::vector<std::thread> workers;
  auto worker = [&] {
    for (;;) {
      size_t slot;
      {
        std::unique_lock<std::mutex> lock(m);
        workReady.wait(lock, [&] { return quit || !work.empty(); });
        if (work.empty())
          return;
        slot = work.front();
        work.pop_front();
      }
      try {
        parse(blocks[slot]);
      } catch (...) {
        blocks[slot].Failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(m);
        blocks[slot].Parsed = true;
      }
      blockDone.notify_all();
    }
  };
  for (int32_t t = 1; t < threads; ++t)
    workers.emplace_back(worker);
  auto stopWorkers = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      quit = true;
      work.clear();
    }
    workReady.notify_all();
    for (std::thread &t : workers)
      t.join();
  };

  TPtxHeader ptx;
  int64_t lineCounter = -1;
  size_t read = 0, taken = 0;
  bool eof = false, go = true;
  try {
    while (go) {
      while (!eof && read - taken < ring) {
        TTextBlock &b = blocks[read % ring];
        b.Parsed = false;
        b.Failed = false;
        if (!reader.Next(b)) {
          eof = true;
          break;
        }
        if (workers.empty()) {
          parse(b);
          b.Parsed = true;
        } else {
          {
            std::lock_guard<std::mutex> lock(m);
            work.push_back(read % ring);
          }
          workReady.notify_one();
        }
        ++read;
      }
      if (taken == read)
        break;
      TTextBlock &b = blocks[taken % ring];
      {
        std::unique_lock<std::mutex> lock(m);
        blockDone.wait(lock, [&] { return b.Parsed; });
      }
      if (b.Failed) {
        DoError(kErrReadPoints);
        break;
      }
      // Taken over exactly as the line-by-line reader takes its lines.
      for (int64_t k = 0; k < b.ReaderOverlong; ++k)
        SkipRecord();
      size_t point = 0;
      for (const TTextBlock::RLine &r : b.Lines) {
        if (r.Kind == TTextBlock::kOverlong) {
          SkipRecord();
          continue;
        }
        const bool isPoint = r.Kind == TTextBlock::kPoint;
        const size_t at = isPoint ? point++ : 0;
        if (userProfile) {
          if (++lineCounter < FSkipLinesCount || r.Kind == TTextBlock::kBlank)
            continue;
        } else {
          bool held = false;
          for (int k = ptx.Feed(std::string_view(b.Text.data() + r.Off, r.Len), isPoint, held); k > 0; --k)
            SkipRecord();
          if (held)
            continue;
        }
        if (r.Kind == TTextBlock::kRefused)
          RefuseValue();
        else if (r.Kind == TTextBlock::kUnreadable)
          SkipRecord();
        else if (isPoint && !CommitPoint(b.Points[at], b.Words[at], -1, true)) {
          go = false;
          break;
        }
      }
      ++taken;
    }
  } catch (...) {
    stopWorkers();
    throw;
  }
  stopWorkers();
  for (int k = ptx.Finish(FHeaderLines); k > 0; --k)
    SkipRecord();
  if (reader.Failed() && FErrorCode == 0)
    DoError(kErrReadPoints);
  FinishPoints();
}

// ---------------------------------------------------------------- binary

void TQsPointsCatalogConverter::ReadBinPoints(const std::string &aFileName) {
  if (!StartPoints())
    return;
  std::error_code ec;
  const auto size = fs::file_size(aFileName, ec);
  std::FILE *f = ec ? nullptr : std::fopen(aFileName.c_str(), "rb");
  if (!f || size < 16) {
    if (f)
      std::fclose(f);
    DoError(kErrReadPoints);
    FinishPoints();
    return;
  }
  const int64_t records = int64_t(size / 16);
  // A trailing partial record is not read, but counted, so the import report shows it.
  if (size % 16 != 0)
    SkipRecord();
  FScanParams.Proc = 100.0 / double(records);
  std::vector<uint8_t> block(16 * 65536);
  int64_t left = records;
  bool go = true;
  while (left > 0 && go) {
    const int64_t n = std::min<int64_t>(left, 65536);
    if (std::fread(block.data(), 16, size_t(n), f) != size_t(n)) {
      DoError(kErrReadPoints);
      break;
    }
    for (int64_t i = 0; i < n && go; ++i) {
      const uint8_t *r = block.data() + 16 * i;
      float x, y, z;
      std::memcpy(&x, r, 4);
      std::memcpy(&y, r + 4, 4);
      std::memcpy(&z, r + 8, 4);
      go = AddPoint(ColorWord(r[12], r[13], r[14]), -1, true, x, y, z);
      FScanParams.Pr += FScanParams.Proc;
    }
    left -= n;
  }
  std::fclose(f);
  FinishPoints();
}

void TQsPointsCatalogConverter::ReadXYBPoints(const std::string &aFileName) {
  if (!StartPoints())
    return;
  std::error_code ec;
  const auto size = int64_t(fs::file_size(aFileName, ec));
  std::FILE *f = ec ? nullptr : std::fopen(aFileName.c_str(), "rb");
  uint8_t head[1024];
  const size_t got = f ? std::fread(head, 1, sizeof head, f) : 0;
  int64_t start = -1;
  for (size_t p = 50; p + 3 < got && p <= 1020; ++p)
    if (head[p] == 0 && head[p + 1] == 0 && head[p + 2] == 0 && head[p + 3] == 0) {
      start = int64_t(p) + 4;
      break;
    }
  if (!f || start < 0 || std::fseek(f, long(start), SEEK_SET) != 0) {
    if (f)
      std::fclose(f);
    DoError(kErrReadPoints);
    FinishPoints();
    return;
  }
  const int64_t records = (size - start) / 26;
  // A trailing partial record is not read, but counted, so the import report shows it.
  if ((size - start) % 26 != 0)
    SkipRecord();
  const int64_t blocks = (records + 9999) / 10000;
  FScanParams.Proc = blocks > 0 ? 100.0 / double(blocks) : 100.0;
  std::vector<uint8_t> block(26 * 10000);
  int64_t left = records;
  bool go = true;
  while (left > 0 && go) {
    const int64_t n = std::min<int64_t>(left, 10000);
    if (std::fread(block.data(), 26, size_t(n), f) != size_t(n)) {
      DoError(kErrReadPoints);
      break;
    }
    for (int64_t i = 0; i < n && go; ++i) {
      const uint8_t *r = block.data() + 26 * i;
      uint16_t intensity;
      std::memcpy(&intensity, r + 24, 2);
      go = AddPoint(uint32_t(intensity) * 40u, -1, true, LoadF64(r), LoadF64(r + 8), LoadF64(r + 16));
    }
    FScanParams.Pr += FScanParams.Proc;
    left -= n;
  }
  std::fclose(f);
  FinishPoints();
}

// ---------------------------------------------------------------- OBJ

void TQsPointsCatalogConverter::ReadObjMaterial(const std::string &aFileName) {
  DoProcStart(kProcReadTexture);
  FObjTextured = false;
  FObjTexture.reset();
  try {
    const fs::path folder = fs::path(aFileName).parent_path();
    TLineReader obj(aFileName);
    if (!obj.Open()) {
      DoError(kErrReadPoints);
      return;
    }
    std::string_view line, rest;
    std::vector<std::string> libraries;
    // Libraries are named before the first material is used.
    while (obj.Next(line)) {
      const std::string_view key = ObjKeyword(line, rest);
      if (key == "mtllib") {
        for (std::string &l : ObjLibraries(rest, folder))
          libraries.push_back(std::move(l));
      } else if (key == "usemtl" || key == "f") {
        break;
      }
    }
    if (libraries.empty())
      return;
    std::string image;
    for (const std::string &material : libraries) {
      TLineReader mtl(material);
      // A named material that cannot be read leaves the model without its
      // texture, not without its points: the report names the file.
      if (!mtl.Open()) {
        FMissingFiles.push_back(material);
        continue;
      }
      while (image.empty() && mtl.Next(line))
        if (ObjKeyword(line, rest) == "map_Kd") {
          // Beside the material library, or else beside the model.
          image = ObjTextureName(rest, fs::path(material).parent_path());
          std::error_code ec;
          if (!image.empty() && !fs::exists(image, ec))
            image = ObjTextureName(rest, folder);
        }
      if (!image.empty())
        break;
    }
    if (image.empty())
      return;
    if (std::error_code ec; !fs::exists(image, ec)) {
      FMissingFiles.push_back(image);
      return;
    }
    // The texture through the image-file reader (BMP, JPEG, TIFF by
    // extension), kept as it reads it. What reading it takes (the raster, and
    // a progressive JPEG's coefficients beside it) is weighed first: a
    // texture the memory cannot hold is refused in words, before anything
    // of it is made.
    RImageMemoryNeed need;
    if (TImageParser::MemoryNeed(image, need)) {
      const int64_t free = platform::AvailableMemoryBytes();
      if (need.Bytes > free) {
        FTextureRefusal.TextureName = image;
        FTextureRefusal.TextureWidth = need.Width;
        FTextureRefusal.TextureHeight = need.Height;
        FTextureRefusal.TextureNeedBytes = need.Bytes;
        FTextureRefusal.TextureFreeBytes = free;
        DoError(kErrTextureMemory);
        return;
      }
    }
    auto bmp = std::make_unique<TBMPMem>();
    TImageParser parser;
    parser.SetImage(bmp.get());
    const bool read = parser.OpenImage(image);
    const int32_t cell = bmp->ColorSize();
    if (!read || parser.ErrorCode() != 0 || bmp->Width() <= 0 || bmp->Height() <= 0 || (cell != 1 && cell < 3)) {
      DoError(kErrReadPoints);
      return;
    }
    FObjTexture = std::move(bmp);
    FObjTextured = true;
  } catch (const std::exception &) {
    FObjTexture.reset();
    DoError(kErrReadPoints);
  }
}

bool ObjTexturePixel(double aU, double aV, int32_t aWidth, int32_t aHeight, int32_t &aColumn, int32_t &aRow) {
  // Exporters write the edges as 0 and 1 give or take a rounding.
  constexpr double kEdge = 1e-6;
  if (aWidth <= 0 || aHeight <= 0 || !(aU >= -kEdge && aU <= 1 + kEdge) || !(aV >= -kEdge && aV <= 1 + kEdge))
    return false;
  // A coordinate written as a pixel's corner, give or take its last
  // decimals, takes the pixel that begins there.
  constexpr double kPixelSlack = 1e-4;
  aColumn = std::clamp(int32_t(std::floor(aU * aWidth + kPixelSlack)), 0, aWidth - 1);
  // Rows count from the top, V from the bottom.
  aRow = aHeight - 1 - std::clamp(int32_t(std::floor(aV * aHeight + kPixelSlack)), 0, aHeight - 1);
  return true;
}

void TQsPointsCatalogConverter::ReadObjPoints(const std::string &aFileName) {
  if (!StartPoints())
    return;
  auto finish = [&](int32_t aCode) {
    if (aCode != 0)
      DoError(aCode);
    FObjTexture.reset();
    FOriginIsPoint = false;
    FinishPoints();
  };
  int64_t vertices = 0, texVertices = 0, faces = 0;
  // Vertex colours are given in 0..1 or in 0..255, never both in one file: a
  // single channel of 2 or more puts the whole file on 0..255, so a
  // near-black vertex ("1 1 1") of such a file is not read as white.
  bool colours255 = false;
  {
    TLineReader reader(aFileName);
    if (!reader.Open())
      return finish(kErrReadPoints);
    std::string_view line;
    int64_t counted = 0;
    TQsStepCounter report;
    std::string_view rest;
    while (reader.Next(line)) {
      const std::string_view head = ObjKeyword(line, rest);
      if (head == "v") {
        ++vertices;
        if (!colours255 && !reader.Overlong())
          colours255 = ObjColourOnByteScale(rest);
      } else if (FObjTextured && head == "vt")
        ++texVertices;
      else if (FObjTextured && head == "f")
        ++faces;
      else
        continue;
      ++counted;
      if (report.Add()) {
        DoScanChange(int32_t(std::min<int64_t>(counted, INT32_MAX)));
        if (PauseAndCheckStop())
          return finish(kErrStopped);
      }
    }
  }
  if (vertices == 0)
    return finish(kErrReadPoints);

  const std::string stamp = TimeStampText(UniqueTimeStamp());
  constexpr int64_t kVertexRow = 32; // X, Y, Z as doubles, colour word, mark
  // The mark: a face of the texture coloured the vertex, its own colour lies
  // outside the file's scale, its faces named no place on the picture, or
  // its line could not be read (it keeps its number for the faces).
  constexpr uint32_t kFaceColoured = 1, kColourRefused = 2, kFaceUncoloured = 3, kUnreadable = 4;
  // A texture vertex: its colour word, and whether it lies on the picture.
  constexpr int64_t kTexRow = 8;
  TTempRows va, vta;
  if (!va.Create(FTempDir + "~VA_" + stamp + ".tmp", vertices, kVertexRow) ||
      (FObjTextured && !vta.Create(FTempDir + "~VTA_" + stamp + ".tmp", texVertices, kTexRow)))
    return finish(kErrReadPoints);

  const double step = 100.0 / double(vertices + texVertices + faces);
  int64_t v = 0, vt = 0;
  std::vector<int64_t> faceV, faceVt;
  TQsStepCounter report;
  const uint32_t white = MakeRGBA(255, 255, 255, 10);
  TLineReader reader(aFileName);
  if (!reader.Open())
    return finish(kErrReadPoints);
  std::string_view line, rest;
  while (reader.Next(line)) {
    if (reader.Overlong()) {
      SkipRecord();
      continue;
    }
    const std::string_view head = ObjKeyword(line, rest);
    if (head == "v") {
      if (v >= vertices)
        return finish(kErrReadPoints); // the file changed under us
      const char *p = rest.data(), *e = rest.data() + rest.size();
      double xyz[3] = {0, 0, 0};
      uint8_t *row = va.Row(v++);
      const bool readable = ReadReal(p, e, xyz[0]) && ReadReal(p, e, xyz[1]) && ReadReal(p, e, xyz[2]);
      if (!readable) {
        SkipRecord();
        xyz[0] = xyz[1] = xyz[2] = 0;
      }
      for (int k = 0; k < 3; ++k)
        StoreF64(row + 8 * k, xyz[k]);
      // "v x y z r g b": the vertex's own colour, on the file's one scale.
      // A texture colours over it. A colour out of range refuses the point,
      // as in the text formats, unless a face gives it the texture's.
      uint32_t own = FObjTextured ? 0u : white, mark = 0;
      double rgb[3] = {0, 0, 0};
      if (ReadReal(p, e, rgb[0]) && ReadReal(p, e, rgb[1]) && ReadReal(p, e, rgb[2])) {
        const double scale = colours255 ? 1.0 : 255.0;
        int64_t c[3] = {-1, -1, -1};
        for (int k = 0; k < 3; ++k)
          if (!TryRound64(rgb[k] * scale, c[k]))
            c[k] = -1;
        if (!ColorWord(c[0], c[1], c[2], own)) {
          own = 0;
          mark = kColourRefused;
        }
      }
      StoreU32(row + 24, own);
      StoreU32(row + 28, readable ? mark : kUnreadable);
    } else if (FObjTextured && head == "vt") {
      if (vt >= texVertices)
        return finish(kErrReadPoints);
      const char *p = rest.data(), *e = rest.data() + rest.size();
      double u = 0, w = 0;
      uint32_t color = MakeRGBA(0, 0, 0, 10);
      bool onPicture = false;
      if (ReadReal(p, e, u) && ReadReal(p, e, w)) {
        // A coordinate takes the pixel that holds it; the right and top
        // edges (1) hold the last column and the top row.
        int32_t col = 0, row = 0;
        const uint8_t *line = nullptr;
        if (ObjTexturePixel(u, w, FObjTexture->Width(), FObjTexture->Height(), col, row) &&
            (line = FObjTexture->GetScanLine(row)) != nullptr) {
          // Blue, green, red; a grey picture gives grey colours.
          const int32_t cell = FObjTexture->ColorSize();
          const uint8_t *px = line + size_t(col) * size_t(cell);
          color = cell == 1 ? MakeRGBA(px[0], px[0], px[0], 10) : MakeRGBA(px[0], px[1], px[2], 10);
          onPicture = true;
        }
      } else {
        SkipRecord();
      }
      uint8_t *texRow = vta.Row(vt++);
      StoreU32(texRow, color);
      StoreU32(texRow + 4, onPicture ? 1u : 0u);
    } else if (FObjTextured && head == "f") {
      // Every group "vertex/texture vertex" of the face, a triangle's three
      // or a polygon's many; all are read before any vertex is coloured, so a
      // skipped face colours none. A negative number counts back from the
      // last vertex read.
      const auto groups = BlankSeparated(rest);
      faceV.resize(groups.size());
      faceVt.resize(groups.size());
      bool ok = groups.size() >= 3;
      for (size_t g = 0; g < groups.size() && ok; ++g) {
        ok = ParseFaceGroup(groups[g], faceV[g], faceVt[g]);
        if (ok && faceV[g] < 0)
          faceV[g] += v + 1;
        if (ok && faceVt[g] < 0)
          faceVt[g] += vt + 1;
      }
      if (!ok) {
        SkipRecord();
      } else {
        for (size_t g = 0; g < groups.size(); ++g) {
          // A number outside the model is a damaged file.
          if (faceV[g] < 1 || faceV[g] > vertices || faceVt[g] < 1 || faceVt[g] > texVertices)
            return finish(kErrReadPoints);
          uint8_t *row = va.Row(faceV[g] - 1);
          const uint8_t *texRow = vta.Row(faceVt[g] - 1);
          const bool onPicture = LoadU32(texRow + 4) != 0;
          // The first face that names a place on the picture decides; one
          // that names none leaves the vertex black until another does.
          const uint32_t mark = LoadU32(row + 28);
          if (mark != kFaceColoured && mark != kUnreadable && (onPicture || mark != kFaceUncoloured)) {
            StoreU32(row + 24, LoadU32(texRow));
            StoreU32(row + 28, onPicture ? kFaceColoured : kFaceUncoloured);
          }
        }
      }
    } else {
      continue;
    }
    FScanParams.Pr += step;
    if (report.Add()) {
      DoProcChange(Round32(FScanParams.Pr));
      if (PauseAndCheckStop())
        return finish(kErrStopped);
    }
  }
  vta.Release();
  FObjTexture.reset();
  // A model's vertex at the origin is a point of it.
  FOriginIsPoint = true;
  for (int64_t i = 0; i < v; ++i) {
    const uint8_t *row = va.Row(i);
    const uint32_t mark = LoadU32(row + 28);
    if (mark == kUnreadable)
      continue; // counted as skipped
    if (mark == kColourRefused) {
      RefuseValue();
      continue;
    }
    // A vertex of a textured model that the texture could not colour: its
    // faces name no place on the picture, or no face names it and it has no
    // colour of its own.
    const bool uncoloured = FObjTextured && (mark == kFaceUncoloured || (mark == 0 && LoadU32(row + 24) == 0));
    const int64_t kept = FPointCount;
    if (!AddPoint(LoadU32(row + 24), -1, true, LoadF64(row), LoadF64(row + 8), LoadF64(row + 16)))
      break;
    if (uncoloured && FPointCount > kept)
      ++FUncolouredPoints;
  }
  va.Release();
  finish(0);
}

// ---------------------------------------------------------------- catalogs

void TQsPointsCatalogConverter::ReadCatalogPoints() {
  DoProcStart(kProcReadPoints);
  DoProcChange(0);
  if (!StartPoints())
    return;
  FPointCount = 0;
  FStepN = 0;
  try {
    TScanPointsCatalogKeeper *keeper = FPointsCatalogs;
    if (!keeper) {
      DoError(kErrReadPoints);
      FinishPoints();
      return;
    }
    const int32_t first = FViewScanNumber < 0 ? 0 : FViewScanNumber;
    const int32_t last = FViewScanNumber < 0 ? keeper->Count() - 1 : FViewScanNumber;
    struct TSel {
      int32_t Scan, Cube;
    };
    std::vector<TSel> selected;
    int64_t total = 0;
    double dx, dy, dz;
    for (int32_t s = first; s <= last; ++s) {
      TScanPointsCatalog *cat = keeper->Catalog(s);
      if (!cat->Visible() || !BoxOverlap(cat->Range(), FExportRange, dx, dy, dz))
        continue;
      for (int32_t c = 0; c < cat->CubeCount(); ++c) {
        const TScanPointsCube *cube = cat->GetCube(c);
        if (cube->LayerCount() == 0 || cube->GetLayer(0)->CountVisible() <= 0)
          continue;
        RBox3DDbl box{cube->MinX(), cube->MaxX(), cube->MinY(), cube->MaxY(), cube->MinZ(), cube->MaxZ()};
        if (cat->UseMatrix()) {
          RBox3DDbl t{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
          for (int k = 0; k < 8; ++k) {
            const RPoint3DDbl q = cat->TransformPoint(RPoint3DDbl{k & 1 ? box.X2 : box.X1, k & 2 ? box.Y2 : box.Y1,
                                                                  k & 4 ? box.Z2 : box.Z1});
            t.X1 = std::min(t.X1, q.X), t.X2 = std::max(t.X2, q.X);
            t.Y1 = std::min(t.Y1, q.Y), t.Y2 = std::max(t.Y2, q.Y);
            t.Z1 = std::min(t.Z1, q.Z), t.Z2 = std::max(t.Z2, q.Z);
          }
          box = t;
        }
        if (BoxOverlap(box, FExportRange, dx, dy, dz)) {
          selected.push_back(TSel{s, c});
          total += cube->GetLayer(0)->CountPoints();
        }
      }
    }
    const double proc = total > 0 ? 100.0 / double(total) : 0;
    const RBox3DDbl &r = FExportRange;
    TQsStepCounter walked;
    bool go = true;
    int32_t lastScan = -1;
    for (size_t i = 0; i < selected.size() && go; ++i) {
      TScanPointsCatalog *cat = keeper->Catalog(selected[i].Scan);
      if (lastScan >= 0 && lastScan != selected[i].Scan)
        keeper->Catalog(lastScan)->DeInitData();
      lastScan = selected[i].Scan;
      TScanPointsCube *cube = cat->GetCube(selected[i].Cube);
      TScanPointsLayer *layer = cube->GetLayer(0);
      const bool v20 = cat->PointSize() == int32_t(kCubePointSize);
      const double cubeAcc = cat->CubeAccuracy() > 0 ? cat->CubeAccuracy() : 1;
      const double fileAcc = cat->FileAccuracy() > 0 ? cat->FileAccuracy() : 1;
      for (int32_t s = 0; s < layer->SessionCount() && go; ++s) {
        cat->InitLayerData(selected[i].Cube, 0, s, TDataMapType::dmtOriginal);
        if (cat->ErrorCode() != 0 || !layer->Points()) {
          DoError(kErrReadPoints);
          go = false;
          break;
        }
        const uint32_t n = std::min(layer->GetCountPointsInSession(s), layer->MappedCount());
        const uint8_t *pts = layer->Points();
        for (uint32_t k = 0; k < n && go; ++k) {
          RPoint3DDbl q;
          uint32_t word;
          bool deleted;
          if (v20) {
            const RCubePoint cp = ReadCubePoint(pts + size_t(k) * kCubePointSize);
            deleted = (cp.Clr & kClrKindMask) == kClrDeleted;
            word = cp.Clr;
            q = RPoint3DDbl{cp.X / cubeAcc + cube->MinX(), cp.Y / cubeAcc + cube->MinY(), cp.Z / cubeAcc + cube->MinZ()};
          } else {
            const RScanPoint sp = ReadScanPoint(pts + size_t(k) * kScanPointSize);
            deleted = sp.Number == kDeletedNumber;
            word = (sp.Clr & 0x00FFFFFFu) | kClrKindColor;
            q = RPoint3DDbl{sp.X / fileAcc, sp.Y / fileAcc, sp.Z / fileAcc};
          }
          if (!deleted) {
            if (cat->UseMatrix())
              q = cat->TransformPoint(q);
            if (q.X >= r.X1 && q.X <= r.X2 && q.Y >= r.Y1 && q.Y <= r.Y2 && q.Z >= r.Z1 && q.Z <= r.Z2 &&
                FStepN++ % std::max(FStep, 1) == 0)
              go = AddPoint(word, -1, true, q.X, q.Y, q.Z);
          }
          FScanParams.Pr += proc;
          if (walked.Add()) {
            DoProcChange(Round32(FScanParams.Pr));
            if (PauseAndCheckStop()) {
              DoError(kErrStopped);
              go = false;
            }
          }
        }
      }
    }
    if (lastScan >= 0)
      keeper->Catalog(lastScan)->DeInitData();
  } catch (const std::exception &) {
    DoError(kErrReadPoints);
  }
  FinishPoints();
}
