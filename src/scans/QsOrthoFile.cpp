/*
 * Reads and writes ortho files and unites several of them into one TQsOrtho. A file is a fixed
 * header (magic, version, size, scale, file accuracy, range, scanner position, matrix) followed by
 * Height rows of Width 8-byte cells, each a colour word then a depth word, all little-endian.
 * TQsOrthoParser maps one whole file and hands out row pointers. TQsOrthoHandler writes through
 * one parser, makes one parser per file for reading, and takes the parsers' errors as its own
 * through OnError. WriteOrtho interleaves the ortho's two rasters into a temporary file and moves
 * it into place once it is complete; ReadOrtho checks every header, then MergeFiles sizes one
 * raster from the ranges and fills it row by row.
 */
#include "scans/QsOrthoFile.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <exception>
#include <system_error>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/System.h"

// Cells are copied as native words: the file is little-endian, like the hosts
// this program runs on.
static_assert(std::endian::native == std::endian::little, "ortho rows are stored little-endian");

namespace {

// A merged raster may be this many times the bytes of its files' cells (gaps
// between orthos of one site are normal), and any raster up to the floor.
constexpr double kMergeSpread = 64;

// 1234567 as "1,234,567".
std::string Grouped(int64_t aValue) {
  std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
  // For 1234567 the seven digits take commas at positions 4 and then 1, giving 1,234,567;
  // inserting from the right keeps the earlier positions valid.
  for (int i = int(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(size_t(i), ",");
  return aValue < 0 ? "-" + digits : digits;
}
// 268,435,456 bytes: merged rasters no larger than this are never refused, however sparse.
constexpr double kMergeFloorBytes = 256.0 * 1024 * 1024;

constexpr char cMagic[4] = {'Q', 'P', 'O', 'F'};
// The word stored for each coordinate of a missing scanner position.
constexpr int32_t cNoScanerWord = -9999;
constexpr int64_t cCellSize = 8; // colour word, depth code

int32_t GetI32(const uint8_t *p) {
  // Built from single bytes in little-endian order, so reading depends neither on alignment nor on
  // the host.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void PutI32(uint8_t *p, int32_t aValue) {
  // Lowest byte first, matching GetI32.
  const uint32_t v = uint32_t(aValue);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

double GetF64(const uint8_t *p) {
  uint64_t v = 0;
  // Byte 7 is shifted in first and so ends most significant: the double's bits are read
  // little-endian.
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return std::bit_cast<double>(v);
}

void PutF64(uint8_t *p, double aValue) {
  uint64_t v = std::bit_cast<uint64_t>(aValue);
  for (int i = 0; i < 8; ++i, v >>= 8)
    p[i] = uint8_t(v);
}

bool IsNoScanerPos(const RPoint3DDbl &aPos) {
  // Exact comparison: only the marker value in all three coordinates counts as none.
  return aPos.X == cNoScanerPos && aPos.Y == cNoScanerPos && aPos.Z == cNoScanerPos;
}

// The three words of a scanner position. A position whose steps do not fit
// the words (a geo-referenced scanner at a fine accuracy) is stored as "none"
// rather than as wrapped numbers that would read back as another place.
void EncodeScanerPos(const RPoint3DDbl &aPos, int32_t aFileAccuracy, bool aNoneAsMarker, int32_t aWords[3]) {
  // With FileAccuracy 1000, X 2.5 becomes the word 2500. When the marker is treated as none, or
  // any coordinate fails TryRound32, all three words become the marker, never a mix.
  if (!(aNoneAsMarker && IsNoScanerPos(aPos)) && TryRound32(double(aFileAccuracy) * aPos.X, aWords[0]) &&
      TryRound32(double(aFileAccuracy) * aPos.Y, aWords[1]) && TryRound32(double(aFileAccuracy) * aPos.Z, aWords[2]))
    return;
  aWords[0] = aWords[1] = aWords[2] = cNoScanerWord;
}

void PutHeader(uint8_t *h, const RQsOrthoHeader &aHeader, bool aNoneAsMarker) {
  std::memcpy(h, cMagic, 4);
  PutI32(h + 4, aHeader.Version);
  PutI32(h + 8, int32_t(aHeader.Width));
  PutI32(h + 12, int32_t(aHeader.Height));
  PutI32(h + 16, aHeader.Scale);
  PutI32(h + 20, aHeader.FileAccuracy);
  // The range is stored Left, Right, Top, Bottom, which is not TRect's member order.
  PutI32(h + 24, aHeader.Range.Left);
  PutI32(h + 28, aHeader.Range.Right);
  PutI32(h + 32, aHeader.Range.Top);
  PutI32(h + 36, aHeader.Range.Bottom);
  // Bytes 52 to 159 are not written here.
  int32_t words[3];
  EncodeScanerPos(aHeader.ScanerPos, aHeader.FileAccuracy, aNoneAsMarker, words);
  for (int i = 0; i < 3; ++i)
    PutI32(h + 40 + 4 * i, words[i]);
  // The nine matrix entries fill bytes 160 to 231 as little-endian doubles.
  for (int i = 0; i < 9; ++i)
    PutF64(h + 160 + 8 * i, aHeader.Matrix[i]);
}

// Folder of a path as the handler compares it: no trailing "/", upper case.
std::string FolderKey(std::string aFolder) {
  // The loop stops at one character, so "/" stays as it is; "/tmp/a//" becomes "/TMP/A". Only
  // ASCII letters change case.
  while (aFolder.size() > 1 && aFolder.back() == '/')
    aFolder.pop_back();
  for (char &ch : aFolder)
    if (ch >= 'a' && ch <= 'z')
      ch = char(ch - 32);
  return aFolder;
}

// A file's Range is only used when it is not empty and names no more cells
// than the file holds: a merge sizes its raster from the Ranges.
bool RangeFitsFile(const RQsOrthoHeader &aHeader) {
  const TRect &r = aHeader.Range;
  // An inverted range (Right below Left, or Top below Bottom) is refused.
  if (r.Right < r.Left || r.Top < r.Bottom)
    return false;
  // The differences are taken in int64_t, so a range across the whole int32_t span cannot
  // overflow: Left 0, Right 99, Top 49, Bottom 0 is 100 by 50, that is 5000 cells.
  const uint64_t w = uint64_t(int64_t(r.Right) - r.Left + 1);
  const uint64_t h = uint64_t(int64_t(r.Top) - r.Bottom + 1);
  uint64_t cells = 0;
  // Only cell counts are compared, so a range of 50 by 100 also fits a file of 100 by 50.
  return !__builtin_mul_overflow(w, h, &cells) && cells <= uint64_t(aHeader.Width) * aHeader.Height;
}

inline uint32_t CellColour(const uint8_t *aRow, int64_t aCol) {
  uint32_t v;
  // The word is copied through memcpy, since a mapped row promises no alignment.
  std::memcpy(&v, aRow + aCol * cCellSize, 4);
  return v;
}

inline int32_t CellDepth(const uint8_t *aRow, int64_t aCol) {
  int32_t v;
  std::memcpy(&v, aRow + aCol * cCellSize + 4, 4);
  return v;
}

// Target rows belong to the ortho's 4-byte rasters, so the column is scaled by 4, not by the
// file's 8.
inline void PutWord(uint8_t *aRow, int64_t aCol, uint32_t aValue) { std::memcpy(aRow + aCol * 4, &aValue, 4); }

// Squared distance: it only ranks files, so the root is never needed.
double Distance2(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  const double dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
  return dx * dx + dy * dy + dz * dz;
}

} // namespace

// ---------------------------------------------------------------- TQsOrthoParser

TQsOrthoParser::TQsOrthoParser() : FGranularity(platform::MappingGranularity()) {}

TQsOrthoParser::~TQsOrthoParser() = default;

void TQsOrthoParser::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TQsOrthoParser::CreateOrthoFile() {
  // A mapping that is still open is released before the file is replaced.
  CloseOrthoFile();
  // Width 1000 gives rows of 8000 bytes; Height 500 makes 4,000,000 bytes of cells, plus the
  // header.
  const int64_t lineSize = int64_t(FHeader.Width) * cCellSize;
  int64_t size = 0;
  if (__builtin_mul_overflow(lineSize, int64_t(FHeader.Height), &size) ||
      __builtin_add_overflow(size, int64_t(cHeaderSize), &size)) {
    DoError(cErrCreateFile);
    return;
  }
  // Set only once the size is known to fit, so a refused size leaves the old line size.
  FLineSize = lineSize;
  platform::TMappedView header;
  try {
    std::error_code ec;
    // Any old file of that name goes first; a failed removal is ignored here and left for Create
    // to meet.
    std::filesystem::remove(FFileName, ec);
    platform::TMappedFile file;
    if (!file.Create(FFileName, size)) {
      DoError(cErrCreateFile);
      return;
    }
    // Only the header is mapped, writable; the cells are not written here.
    header = file.Map(0, cHeaderSize, true);
    if (!header.Valid()) {
      DoError(cErrCreateFile);
      return;
    }
  } catch (const std::exception &) {
    DoError(cErrCreateFile);
    return;
  }
  try {
    // aNoneAsMarker is true: a missing scanner position is written as the marker words.
    PutHeader(header.Data(), FHeader, true);
  } catch (const std::exception &) {
    DoError(cErrWriteHeader);
  }
  header.Release();
}

void TQsOrthoParser::OpenOrthoFile(platform::TFileAccess aAccess) {
  // The error is cleared first (firing OnError with 0), so the checks below see only this open's
  // result.
  DoError(0);
  CloseOrthoFile();
  platform::TMappedFile file;
  if (!file.Open(FFileName, aAccess)) {
    DoError(cErrOpenFile);
    return;
  }
  FFileSize = file.Size();
  // An empty file cannot hold even the magic.
  if (FFileSize <= 0) {
    DoError(cErrOpenFile);
    return;
  }
  // The whole file is mapped once, writable only when it was opened ReadWrite.
  FHardStart = file.MapAll(aAccess == platform::TFileAccess::ReadWrite);
  if (!FHardStart.Valid()) {
    DoError(cErrOpenFile);
    return;
  }
  // InitHeader reports cErrRead when the file is shorter than the header.
  InitHeader();
}

void TQsOrthoParser::InitHeader() {
  // FHeaderView only records that the whole header lies inside the mapping; both header methods
  // refuse to work without it.
  FHeaderView = FHardStart.Valid() && FFileSize >= int64_t(cHeaderSize);
  if (!FHeaderView)
    DoError(cErrRead);
}

void TQsOrthoParser::ReadOrthoHeader() {
  if (!FHeaderView) {
    DoError(cErrRead);
    return;
  }
  try {
    const uint8_t *h = FHardStart.Data();
    // A file without the magic is not read further, and FHeader keeps its previous value.
    if (std::memcmp(h, cMagic, 4) != 0) {
      DoError(cErrFormat);
      return;
    }
    RQsOrthoHeader hd;
    hd.Version = GetI32(h + 4);
    hd.Width = uint32_t(GetI32(h + 8));
    hd.Height = uint32_t(GetI32(h + 12));
    hd.Scale = GetI32(h + 16);
    hd.FileAccuracy = GetI32(h + 20);
    hd.Range.Left = GetI32(h + 24);
    hd.Range.Right = GetI32(h + 28);
    hd.Range.Top = GetI32(h + 32);
    hd.Range.Bottom = GetI32(h + 36);
    // Three marker words read back as no position; any other words are divided by the file
    // accuracy, so 2500 with accuracy 1000 gives 2.5.
    const int32_t sx = GetI32(h + 40), sy = GetI32(h + 44), sz = GetI32(h + 48);
    if (sx == cNoScanerWord && sy == cNoScanerWord && sz == cNoScanerWord)
      hd.ScanerPos = RPoint3DDbl{cNoScanerPos, cNoScanerPos, cNoScanerPos};
    else
      hd.ScanerPos = RPoint3DDbl{double(sx) / hd.FileAccuracy, double(sy) / hd.FileAccuracy,
                                 double(sz) / hd.FileAccuracy};
    for (int i = 0; i < 9; ++i)
      hd.Matrix[i] = GetF64(h + 160 + 8 * i);
    // Scale divides positions and ranges; sizes become raster sizes.
    if (hd.Scale <= 0 || hd.Width > uint32_t(INT32_MAX) || hd.Height > uint32_t(INT32_MAX)) {
      DoError(cErrFormat);
      return;
    }
    const int64_t lineSize = int64_t(hd.Width) * cCellSize;
    int64_t rows = 0;
    // Width 1000 and Height 500 need 4,000,000 bytes after the header; a shorter file is a read
    // error, not a format error.
    if (__builtin_mul_overflow(lineSize, int64_t(hd.Height), &rows) || rows > FFileSize - int64_t(cHeaderSize)) {
      DoError(cErrRead);
      return;
    }
    // FHeader and FLineSize change only after every check has passed.
    FHeader = hd;
    FLineSize = lineSize;
  } catch (const std::exception &) {
    DoError(cErrRead);
  }
}

void TQsOrthoParser::WriteOrthoHeader() {
  if (!FHeaderView) {
    DoError(cErrRead);
    return;
  }
  try {
    uint8_t *h = FHardStart.Data();
    // Only an existing ortho file's header is overwritten.
    if (std::memcmp(h, cMagic, 4) != 0) {
      DoError(cErrFormat);
      return;
    }
    // aNoneAsMarker is false, so the marker position goes through TryRound32 like any other: with
    // accuracy 1000 it is stored as -9,999,000 in each word and still reads back as -9999, the
    // marker.
    PutHeader(h, FHeader, false);
  } catch (const std::exception &) {
    DoError(cErrRead);
  }
}

uint8_t *TQsOrthoParser::GetScanLine(int64_t aNumber) {
  // Rows outside 0 to Height-1, or a parser without a mapping, give null after cErrRead is
  // reported.
  if (!FHardStart.Valid() || aNumber < 0 || aNumber >= int64_t(FHeader.Height)) {
    DoError(cErrRead);
    return nullptr;
  }
  int64_t pos = 0;
  // The row must lie wholly inside the file: with 8000-byte rows, row 499 starts 3,992,000 bytes
  // after the header and needs 8000 more.
  if (__builtin_mul_overflow(aNumber, FLineSize, &pos) || pos > FFileSize - int64_t(cHeaderSize) - FLineSize) {
    DoError(cErrRead);
    return nullptr;
  }
  return FHardStart.Data() + cHeaderSize + pos;
}

void TQsOrthoParser::CloseOrthoFile() {
  // FHeader and FLineSize stay, so the header last read or set is still available after closing.
  FHardStart.Release();
  FHeaderView = false;
  FFileSize = 0;
}

// ---------------------------------------------------------------- TQsOrthoHandler

TQsOrthoHandler::TQsOrthoHandler() : FOrthoParser(std::make_unique<TQsOrthoParser>()) {
  // Parser errors become the handler's own, so the FErrorCode checks after parser calls see them.
  FOrthoParser->SetOnError([this](int32_t aErrorCode) { DoError(aErrorCode); });
}

TQsOrthoHandler::~TQsOrthoHandler() = default;

void TQsOrthoHandler::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TQsOrthoHandler::ClearError() { DoError(0); }

void TQsOrthoHandler::StopProc() {
  // The pause is lifted too, so a loop held in WaitPause can see the stop.
  FPause = false;
  FStopProc = true;
}

// The loops take true as a request to stop.
bool TQsOrthoHandler::WaitPause() { return WaitWhilePaused(FPause, FStopProc); }

void TQsOrthoHandler::WriteOrtho() {
  // Report 0 marks the start; report 1 fires only after a successful move.
  Fire(FOnReport, cActionWrite, 0);
  DoError(0);
  Fire(FOnProcChange, 0);
  // Both flags are reset here, so a StopProc from an earlier run does not stop this one.
  FPause = false;
  FStopProc = false;
  if (!FOrtho) {
    // Without an ortho nothing is written and no file is touched.
    DoError(cErrWrite);
    return;
  }
  std::filesystem::path temp;
  try {
    const RQsOrthoHeader info = FOrtho->Info();
    // Progress per row in percent: Height 200 gives 0.5, so the last row reports 100; a zero
    // height gives no step.
    const double step = info.Height > 0 ? 100.0 / info.Height : 0.0;
    FOrthoParser->SetOrthoHeaderInfo(info);
    // The data goes to a uniquely named file in FTempPath; FFileName is touched only by the final
    // move.
    temp = FTempPath / (UniqueTempStamp() + ".tmp");
    FOrthoParser->SetFileName(temp);
    // Each step runs only if the steps before it left no error.
    FOrthoParser->CreateOrthoFile();
    if (FErrorCode == 0)
      FOrthoParser->OpenOrthoFile();
    if (FErrorCode == 0) {
      const int32_t width = FOrtho->Width();
      TArray *valueI = FOrtho->ValueI();
      TArray *valueZ = FOrtho->ValueZ();
      for (int32_t r = 0; r < int32_t(info.Height); ++r) {
        uint8_t *out = FOrthoParser->GetScanLine(r);
        if (!out)
          break; // the parser reported it
        const uint8_t *inI = valueI->GetScanLine(r);
        const uint8_t *inZ = valueZ->GetScanLine(r);
        if (!inI || !inZ) {
          DoError(cErrWrite);
          break;
        }
        // Each file cell is the colour word from ValueI followed by the depth word from ValueZ.
        for (int32_t c = 0; c < width; ++c, out += cCellSize) {
          std::memcpy(out, inI + int64_t(c) * 4, 4);
          std::memcpy(out + 4, inZ + int64_t(c) * 4, 4);
        }
        // A stop leaves a partial file, which is removed below.
        if (WaitPause()) {
          DoError(cErrStopped);
          break;
        }
        Fire(FOnProcChange, Round32((r + 1) * step));
      }
    }
    // The mapping is released before the file is moved or removed.
    FOrthoParser->CloseOrthoFile();
  } catch (const std::exception &) {
    FOrthoParser->CloseOrthoFile();
    DoError(cErrWrite);
  }
  std::error_code ec;
  // Any error, from the parser or from this method, removes the temporary file before returning.
  if (FErrorCode != 0) {
    if (!temp.empty())
      std::filesystem::remove(temp, ec);
    return;
  }
  // The move replaces an existing file of that name; if it fails, the temporary copy is deleted.
  if (!platform::MoveFileReplacing(temp, FFileName)) {
    std::filesystem::remove(temp, ec);
    DoError(cErrWrite);
    return;
  }
  // The ortho takes the file name without folder or extension.
  FOrtho->SetName(FFileName.stem().string());
  FOrtho->SetModified(false);
  Fire(FOnReport, cActionWrite, 1);
}

void TQsOrthoHandler::ReadOrtho() {
  Fire(FOnReport, cActionRead, 0);
  DoError(0);
  Fire(FOnProcStart, cProcAnalysis);
  Fire(FOnProcChange, 0);
  FStopProc = false;
  FPause = false;
  // Without an ortho the read ends here with no error, after the start events.
  if (!FOrtho)
    return;
  // The name is rebuilt from the files as they are opened.
  FOrtho->SetName("");
  // Any refusal text from an earlier read is dropped.
  FSizeRefusal.clear();
  // Every parser lives until the end of the read: the merge reads all files
  // row by row together.
  std::vector<std::unique_ptr<TQsOrthoParser>> parsers;
  try {
    // Folders are compared through FolderKey, so case and trailing slashes do not matter.
    const std::string tempKey = FolderKey(FTempPath.string());
    std::string name;
    for (const std::filesystem::path &file : FFileNames) {
      parsers.push_back(std::make_unique<TQsOrthoParser>());
      TQsOrthoParser &parser = *parsers.back();
      parser.SetOnError([this](int32_t aErrorCode) { DoError(aErrorCode); });
      parser.SetFileName(file);
      parser.OpenOrthoFile();
      // The first file that fails ends the read; the vector then releases every parser and its
      // mapping.
      if (FErrorCode != 0)
        return;
      // Copies left by saves that ended early (a killed move from the
      // temporary folder on another disk) go.
      platform::RemoveStaleSiblingTemps(file);
      parser.ReadOrthoHeader();
      if (FErrorCode != 0)
        return;
      // A file whose range does not fit its cells is a format error, since MergeFiles sizes the
      // raster from the ranges.
      if (!RangeFitsFile(parser.OrthoHeaderInfo())) {
        DoError(TQsOrthoParser::cErrFormat);
        return;
      }
      if (parsers.size() > 1)
        name += "; ";
      // Files in the temporary folder show as "Noname Ortho"; files a and b make the name "a; b".
      name += FolderKey(file.parent_path().string()) == tempKey ? std::string("Noname Ortho") : file.stem().string();
      FOrtho->SetName(name);
    }
    // An empty file list reads nothing and reports no error.
    if (parsers.empty())
      return;
    MergeFiles(parsers);
    // Modified is cleared only after a complete merge.
    if (FErrorCode == 0)
      FOrtho->SetModified(false);
  } catch (const std::exception &) {
    DoError(TQsOrthoParser::cErrRead);
  }
}

void TQsOrthoHandler::MergeFiles(std::vector<std::unique_ptr<TQsOrthoParser>> &aParsers) {
  const size_t count = aParsers.size();
  std::vector<RQsOrthoHeader> headers;
  headers.reserve(count);
  for (const auto &p : aParsers)
    headers.push_back(p->OrthoHeaderInfo());
  // headers[0] is the reference: every other file must share its version, its file accuracy and
  // all nine matrix entries exactly.
  const RQsOrthoHeader &first = headers[0];
  for (size_t j = 1; j < count; ++j) {
    double diff = 0.0;
    for (int i = 0; i < 9; ++i)
      diff += std::fabs(headers[j].Matrix[i] - first.Matrix[i]);
    // diff is a sum of absolute differences, so any difference in any entry, however small,
    // refuses the set.
    if (headers[j].Version != first.Version || headers[j].FileAccuracy != first.FileAccuracy || diff != 0.0) {
      DoError(cErrParams);
      return;
    }
  }
  // Only the current version is read; one check is enough, as every file shares it.
  if (first.Version != TQsOrtho::cOrthoVersion) {
    DoError(cErrVersion);
    return;
  }

  // The merged raster has the coarsest cells of all files.
  int32_t maxScale = 0;
  for (const auto &h : headers)
    maxScale = std::max(maxScale, h.Scale);
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (size_t j = 0; j < count; ++j) {
    // Each range is rescaled to maxScale: a file of Scale 10 with Left 100, read with one of Scale
    // 20, has s 0.5 and Left 50. The merged range is the union of the rescaled ranges.
    const double s = double(headers[j].Scale) / maxScale;
    const int64_t l = Round64(headers[j].Range.Left * s), t = Round64(headers[j].Range.Top * s);
    const int64_t r = Round64(headers[j].Range.Right * s), b = Round64(headers[j].Range.Bottom * s);
    if (j == 0) {
      left = l, top = t, right = r, bottom = b;
    } else {
      left = std::min(left, l), bottom = std::min(bottom, b);
      right = std::max(right, r), top = std::max(top, t);
    }
  }
  // A union from 50 to 149 across gives width 100; an empty union gives a size below 1.
  const int64_t width64 = right - left + 1, height64 = top - bottom + 1;
  const std::string size = "The united orthophoto would be " + Grouped(width64) + " x " + Grouped(height64) + " cells";
  if (width64 < 1 || height64 < 1 || width64 > INT32_MAX || height64 > INT32_MAX) {
    // The refusal text stays in FSizeRefusal for the caller to show.
    FSizeRefusal = size + ": an orthophoto holds at most " + Grouped(INT32_MAX) + " cells across and up.";
    DoError(cErrSize);
    return;
  }
  // The merged raster and its column tables against what the files can
  // fill: files far apart would make a raster of empty cells, many
  // gigabytes allocated on disk or in memory, from files of a few bytes.
  {
    int64_t inputCells = 0;
    for (const auto &h : headers)
      inputCells += int64_t(h.Width) * int64_t(h.Height);
    // Two 1000 by 1000 files hold 2,000,000 cells, or 16,000,000 bytes. A union of 20000 by 20000
    // asks 3,200,000,000 bytes plus 320,000 for two column tables; that is above both the floor
    // and 64 times 16,000,000, so it is refused as "3.2 GB".
    const double mergedBytes = double(width64) * double(height64) * double(kOrthoCellBytes) +
                               (count > 1 ? double(count) * double(width64) * sizeof(int64_t) : 0.0);
    const double fillable = double(inputCells) * double(kOrthoCellBytes);
    if (mergedBytes > kMergeFloorBytes && mergedBytes > kMergeSpread * fillable) {
      char gb[32];
      std::snprintf(gb, sizeof gb, "%.1f GB", mergedBytes / 1e9);
      FSizeRefusal = size + " (" + gb + "), more than " + Grouped(int64_t(kMergeSpread)) + " times the " +
                     Grouped(inputCells) + " cells the files hold: they lie too far apart to unite.";
      DoError(cErrSize);
      return;
    }
  }
  // Both casts are exact, since the sizes were checked against INT32_MAX above.
  const int32_t width = int32_t(width64), height = int32_t(height64);
  // Version, file accuracy and matrix come from the first file, which every file shares.
  RQsOrthoHeader merged = first;
  merged.Range = TRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
  merged.Width = uint32_t(width);
  merged.Height = uint32_t(height);
  merged.Scale = maxScale;
  // A union of several files keeps no single scanner position.
  if (count > 1)
    merged.ScanerPos = RPoint3DDbl{cNoScanerPos, cNoScanerPos, cNoScanerPos};
  FOrtho->CreateOrtho(merged, false);
  // Stops if an error already reached the handler while the raster was created.
  if (FErrorCode != 0)
    return;
  if (FOrtho->ErrorCode() != 0) {
    // The read has failed too: its caller must not take an ortho without
    // cells for a read one.
    DoError(FOrtho->ErrorCode());
    return;
  }

  Fire(FOnProcStart, cProcOpening);
  // Progress per merged row, in percent.
  const double step = 100.0 / height;
  // When ordering by scanner position, depth codes less than one step apart are ranked by distance
  // to the scanner: maxScale 20 gives a step of 2000.
  const int64_t depthStep = int64_t(maxScale) * 100;
  TArray *valueI = FOrtho->ValueI();
  TArray *valueZ = FOrtho->ValueZ();

  // Where each merged column and row falls in each file (the same for every
  // row, so the columns are worked out once).
  std::vector<double> k(count);
  std::vector<int64_t> offX(count), offY(count);
  std::vector<std::vector<int64_t>> columns(count);
  for (size_t j = 0; j < count; ++j) {
    const RQsOrthoHeader &h = headers[j];
    // k is the number of file cells that one merged cell spans: maxScale 20 over Scale 10 gives 2.
    // offX and offY place the merged range's left column and top row in the file's own cells,
    // using integer division: left 50 at maxScale 20 in a file of Scale 10 and Left 100 gives offX
    // 0.
    k[j] = double(maxScale) / h.Scale;
    offX[j] = (left * maxScale) / h.Scale - h.Range.Left;
    offY[j] = h.Range.Top - (top * maxScale) / h.Scale;
    // A single file is copied cell for cell and needs no column tables.
    if (count == 1)
      continue;
    columns[j].resize(size_t(width));
    for (int32_t c = 0; c < width; ++c) {
      // Merged column c reads file column round(offX + c·k), so with k 2, column 3 reads file
      // column 6; -1 marks a column outside the file.
      const int64_t col = Round64(double(offX[j]) + c * k[j]);
      columns[j][size_t(c)] = (col >= 0 && col < int64_t(h.Width)) ? col : -1;
    }
  }

  // One row pointer per file, renewed for each merged row and null where the file has no such row.
  std::vector<const uint8_t *> rows(count);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *outI = valueI->GetScanLine(r);
    uint8_t *outZ = valueZ->GetScanLine(r);
    // Also cErrRead when the ortho's own raster yields no such row.
    if (!outI || !outZ) {
      DoError(TQsOrthoParser::cErrRead);
      return;
    }
    if (count == 1) {
      // The file's own rows and cells, as many as the raster has room for.
      if (int64_t(r) < int64_t(first.Height)) {
        const uint8_t *in = aParsers[0]->GetScanLine(r);
        if (!in)
          return;
        // Raster width or height beyond the file's own keeps the values CreateOrtho gave it.
        const int64_t cells = std::min<int64_t>(width, first.Width);
        for (int64_t c = 0; c < cells; ++c) {
          PutWord(outI, c, CellColour(in, c));
          PutWord(outZ, c, uint32_t(CellDepth(in, c)));
        }
      }
    } else {
      for (size_t j = 0; j < count; ++j) {
        // The same rounding as the column tables, applied here to rows.
        const int64_t row = Round64(double(offY[j]) + r * k[j]);
        rows[j] = nullptr;
        if (row >= 0 && row < int64_t(headers[j].Height)) {
          rows[j] = aParsers[j]->GetScanLine(row);
          // The parser has already reported the error through the handler.
          if (!rows[j])
            return;
        }
      }
      for (int32_t c = 0; c < width; ++c) {
        // The files that cover this cell: a row, a column and a colour there.
        int32_t candidate = -1;
        uint32_t colour = 0;
        int32_t depth = 0;
        double dist = 0.0;
        int64_t n = 0, sumZ = 0, nColour = 0, nGrey = 0, sumGrey = 0;
        int64_t sum0 = 0, sum1 = 0, sum2 = 0;
        for (size_t j = 0; j < count; ++j) {
          const int64_t col = columns[j][size_t(c)];
          if (!rows[j] || col < 0)
            continue;
          const uint32_t w = CellColour(rows[j], col);
          // Colour 0 is an empty cell and never takes part.
          if (w == 0)
            continue;
          const int32_t z = CellDepth(rows[j], col);
          // Three modes: choose by depth and then by distance to each file's scanner, average the
          // covering words, or take the first file in the given order that has a colour.
          if (FOrderByScanPos) {
            // The cell's world point comes from this file's depth code, converted with the merged
            // ortho's geometry.
            const double d = Distance2(FOrtho->OrthoToGeo(c, z, r), headers[j].ScanerPos);
            // q counts whole depth steps, truncated toward zero. With step 2000 and current depth
            // 5000, z 3500 gives q 0 and the nearer file wins; z 2900 gives q -1 and takes the
            // cell outright; z 7100 gives q 1 and is passed over.
            const int64_t q = candidate < 0 ? 0 : (int64_t(z) - depth) / depthStep;
            if (candidate < 0 || q < 0 || (q == 0 && d < dist)) {
              candidate = int32_t(j);
              colour = w;
              depth = z;
              dist = d;
            }
          } else if (FAverageColor) {
            // The first word is kept for when no word can be averaged.
            if (n == 0) {
              colour = w;
              depth = z;
            }
            ++n;
            sumZ += z;
            // A top byte of 10 marks an RGB word, averaged per channel; a top byte of 0 marks an
            // intensity, averaged whole; other words count only toward the depth.
            if (w >> 24 == 10) {
              ++nColour;
              sum0 += w & 0xFF;
              sum1 += (w >> 8) & 0xFF;
              sum2 += (w >> 16) & 0xFF;
            } else if (w >> 24 == 0) {
              ++nGrey;
              sumGrey += w;
            }
          } else {
            colour = w;
            depth = z;
            candidate = int32_t(j);
            break;
          }
        }
        if (!FOrderByScanPos && FAverageColor && n > 0) {
          // Marked cells (neither colour nor intensity) cannot be averaged;
          // a cell of only such words keeps the first one.
          if (nColour > 0)
            colour = 10u << 24 | uint32_t(sum2 / nColour) << 16 | uint32_t(sum1 / nColour) << 8 |
                     uint32_t(sum0 / nColour);
          else if (nGrey > 0)
            colour = uint32_t(sumGrey / nGrey);
          // The depth is the integer mean over every covering word, marked ones included; channels
          // average the same way, so 100 and 201 give 150.
          depth = int32_t(sumZ / n);
        }
        // Cells that no file covers keep the values CreateOrtho gave them.
        if (colour != 0) {
          PutWord(outI, c, colour);
          PutWord(outZ, c, uint32_t(depth));
        }
      }
    }
    // Progress fires before the stop check, so the last finished row is reported.
    Fire(FOnProcChange, Round32((r + 1) * step));
    if (WaitPause()) {
      // A stopped merge keeps no partial raster: both rasters and their files go.
      FOrtho->Clear();
      DoError(cErrStopped);
      break;
    }
  }
  // Report 1 fires after a stop as well, since the loop only breaks.
  Fire(FOnReport, cActionRead, 1);
}
