/*
 * Runs the import: ConvertPoints goes through the input files, and ConvertFile picks each file's
 * catalog name, refuses unusable targets, then hands the file to the reader of its format. Readers
 * pass every point through PreparePoint and CommitPoint, which scale it, drop it or append it to
 * FCatalogArray. BuildCatalog then turns the buffer into cubes, an up layer and the catalog file.
 * The per-file counters are reset before each file and copied into the report that
 * ConvertReportCounts turns into text. CheckScanPos gathers scanner positions from a scanner
 * report, XYB headers and ".pos" files.
 */
#include "scans/QsConvertTypes.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/vrxRound.h"
#include "foundation/vrxBMP.h"
#include "platform/Locale.h"
#include "platform/System.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ScanTimeStamp.h"

namespace fs = std::filesystem;

// The name is looked up by the enumerator's integer value, so the table's order must follow the
// enum's order. A value past the table gives an empty string.
std::string ScanPointsCatalogFormatName(TScanPointsCatalogFormat aFormat) {
  static const char *const cNames[] = {
      "Inner profile X,Y,Z",
      "Inner profile X,Y,Z,I(0.0 - 1.0)",
      "Inner profile X,Y,Z,I(0 - 255)",
      "Inner profile X,Y,Z,I(0 - 5 000 000)",
      "Inner profile X,Y,Z,I(-2500 - +2500)",
      "Inner profile X,Y,Z,I(0 - 255),R,G,B",
      "Inner profile X,Y,Z,R,G,B",
      "Format of the directory of points Corvanexis QPF",
      "Binary file of the directory of points (*.xyb)",
      "File of polygon model (*.obj)",
      "Scanner data file Surphaser (*.c3d)",
      "Binary file of the directory of points (*.bin)",
      "Specific profile",
  };
  const auto i = static_cast<size_t>(aFormat);
  return i < std::size(cNames) ? cNames[i] : std::string();
}

namespace {

// Removes one trailing '\r', so that lines of CRLF files, read here in binary mode, parse like LF
// lines.
std::string StripCR(std::string aLine) {
  if (!aLine.empty() && aLine.back() == '\r')
    aLine.pop_back();
  return aLine;
}

// A number of a report or header: "," or "." as decimal separator.
bool ReadLocaleNumber(const std::string &aText, double &aValue) {
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aText), aValue);
}

// Splits at blanks; a part in double quotes stays together.
std::vector<std::string> SplitBlanksQuoted(const std::string &aLine) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : aLine) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any)
        items.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur.push_back(c);
      any = true;
    }
  }
  if (any)
    items.push_back(cur);
  return items;
}

} // namespace

// ---------------------------------------------------------------- report parser

void TQsReportParser::SetError(int32_t aCode) {
  FErrorCode = aCode;
  // Fires even for code 0, so listeners also see the reset at the start of a read.
  Fire(FOnError, aCode);
}

// Expects a line containing "Scan Name" with the name after ": ", one line that is ignored, then a
// line whose part after ": " is X, Y and Z separated by single blanks. The first malformed block
// stops the read with kErrReportRead, and scans added before it stay in the table.
void TQsReportParser::ReadReport() {
  SetError(0);
  if (!FScanPosInfo)
    return;
  FScanPosInfo->Clear();
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) {
    SetError(kErrReportOpen);
    return;
  }
  std::string line;
  while (std::getline(in, line)) {
    line = StripCR(line);
    if (line.find("Scan Name") == std::string::npos)
      continue;
    const size_t colon = line.find(':');
    // "+2" skips the colon and the blank after it; the min keeps substr in range when the colon
    // ends the line.
    const std::string name = colon == std::string::npos ? std::string() : line.substr(std::min(line.size(), colon + 2));
    std::string skipped, pos;
    if (!std::getline(in, skipped) || !std::getline(in, pos)) {
      SetError(kErrReportRead);
      return;
    }
    pos = StripCR(pos);
    const size_t c2 = pos.find(':');
    if (colon == std::string::npos || c2 == std::string::npos) {
      SetError(kErrReportRead);
      return;
    }
    const std::string values = pos.substr(std::min(pos.size(), c2 + 2));
    const size_t b1 = values.find(' ');
    // A double blank makes an empty field, which fails to parse. For example, "Position: 12,5 3.0
    // -4" gives b1 = 4, b2 = 8 and the point (12.5, 3, -4).
    const size_t b2 = b1 == std::string::npos ? std::string::npos : values.find(' ', b1 + 1);
    RPoint3DDbl p;
    if (b2 == std::string::npos || !ReadLocaleNumber(values.substr(0, b1), p.X) ||
        !ReadLocaleNumber(values.substr(b1 + 1, b2 - b1 - 1), p.Y) || !ReadLocaleNumber(values.substr(b2 + 1), p.Z)) {
      SetError(kErrReportRead);
      return;
    }
    FScanPosInfo->AddScan(name, p);
  }
}

// ---------------------------------------------------------------- driver

TQsPointsCatalogConverter::TQsPointsCatalogConverter() : FReportParser(std::make_unique<TQsReportParser>()) {
  // The parser writes into the converter's own position table, so CheckScanPos sees what
  // ReadReport found.
  FReportParser->SetScanPosInfo(FScanPosInfo.get());
}

TQsPointsCatalogConverter::~TQsPointsCatalogConverter() = default;

// The report is read first; only files it did not name get the per-file lookup; names still
// missing after that go to FFailScans. Scans are matched by file name without the folder. When the
// check is off, the table and the failure list are both left empty.
void TQsPointsCatalogConverter::CheckScanPos() {
  FFailScans.clear();
  FScanPosInfo->Clear();
  if (!FCheckScanerPos)
    return;
  if (!FReportParser->FileName().empty())
    FReportParser->ReadReport();
  for (const auto &file : FFileNames)
    if (FScanPosInfo->GetScanNumber(fs::path(file).filename().string()) < 0)
      ReadScanPosition(file);
  for (const auto &file : FFileNames) {
    const std::string name = fs::path(file).filename().string();
    if (FScanPosInfo->GetScanNumber(name) < 0)
      FFailScans.push_back(name);
  }
}

void TQsPointsCatalogConverter::ReadScanPosition(const std::string &aFileName) {
  const std::string name = fs::path(aFileName).filename().string();
  RPoint3DDbl p;
  if (FCatalogFormat == TScanPointsCatalogFormat::pcfXYB) {
    // The header's second line, looked for in the header's 1024 bytes only:
    // the records behind it are binary.
    std::ifstream in(aFileName, std::ios::binary);
    // A header shorter than 1024 bytes is fine: gcount gives the bytes actually read.
    char head[1024];
    in.read(head, sizeof head);
    const std::string text(head, size_t(in.gcount()));
    const size_t nl1 = text.find('\n');
    const size_t nl2 = nl1 == std::string::npos ? std::string::npos : text.find('\n', nl1 + 1);
    if (nl2 == std::string::npos)
      return;
    const auto items = SplitBlanksQuoted(StripCR(text.substr(nl1 + 1, nl2 - nl1 - 1)));
    // Items 1 to 3 are taken as X, Y and Z. Any failure returns without a position, so the scan
    // ends up in FFailScans.
    if (items.size() < 4 || !ReadLocaleNumber(items[1], p.X) || !ReadLocaleNumber(items[2], p.Y) ||
        !ReadLocaleNumber(items[3], p.Z))
      return;
    FScanPosInfo->AddScan(name, p);
    return;
  }
  // Other formats look for a sibling file of the same stem: "a.xyz" gives "a.pos".
  const fs::path posFile = fs::path(aFileName).replace_extension(".pos");
  std::error_code ec;
  if (!fs::is_regular_file(posFile, ec))
    return;
  std::ifstream in(posFile, std::ios::binary);
  std::string token;
  double v[3];
  for (double &x : v) {
    if (!(in >> token))
      return;
    const char *b = token.data();
    // from_chars rejects a leading '+', so it is skipped. Trailing characters or a non-finite
    // value reject the whole file; parsing ignores the locale, so only '.' works as the decimal
    // separator.
    if (*b == '+')
      ++b;
    auto [ptr, err] = std::from_chars(b, token.data() + token.size(), x);
    if (err != std::errc() || ptr != token.data() + token.size() || !std::isfinite(x))
      return;
  }
  FScanPosInfo->AddScan(name, RPoint3DDbl{v[0], v[1], v[2]});
}

std::string TQsPointsCatalogConverter::WorkFolder() {
  // An empty or root temp folder is replaced by a per-user "QsTemp" folder under the system temp
  // path, or by that path itself when the folder cannot be made.
  if (FTempDir.empty() || FTempDir == "/") {
    const fs::path folder = platform::PrivateUserTempDir(platform::TempPath(), "QsTemp");
    SetTempDir((folder.empty() ? platform::TempPath() : folder).string());
  }
  return FTempDir;
}

// A QPF input gets a "_cnv" suffix so that the source and the result differ: "/d/s.qpf" gives
// "/d/s_cnv.qpf". Other inputs swap their extension, "/d/s.xyz" giving "/d/s.qpf", and BIN results
// move into FConvertResultDir when it is set.
std::string TQsPointsCatalogConverter::CatalogNameOf(const std::string &aInput) const {
  fs::path p(aInput);
  if (FCatalogFormat == TScanPointsCatalogFormat::pcfQPF)
    return (p.parent_path() / (p.stem().string() + "_cnv.qpf")).string();
  p.replace_extension(".qpf");
  if (FCatalogFormat == TScanPointsCatalogFormat::pcfBIN && !FConvertResultDir.empty())
    p = fs::path(FConvertResultDir) / p.filename();
  return p.string();
}

bool TQsPointsCatalogConverter::StartPoints() {
  DoProcStart(kProcReadPoints);
  DoProcChange(0);
  FCatalogArray.Free();
  WorkFolder();
  // The stamp is unique within the run and the folder is the instance's, so
  // two buffers never share a name.
  std::string name;
  std::error_code ec;
  do {
    name = FTempDir + "~export__" + TimeStampText(UniqueTimeStamp()) + ".tmp";
  } while (fs::exists(name, ec));
  FCatalogArray.Create(name, StorageMode == 1);
  FPointCount = 0;
  FScanParams = RScanProcessParams{};
  // A unit factor of 0 is taken as 1, so coordinates are never divided by zero.
  FUnitDivisor = FUnitFactor != 0 ? double(FUnitFactor) : 1.0;
  // Stored words are 32-bit: the limit never lets a value past them.
  FStoredLimit = std::min<int64_t>(int64_t(FMaxGran) * FFileAccuracy, int64_t(INT32_MAX));
  return true;
}

void TQsPointsCatalogConverter::FinishPoints() {
  if (FErrorCode != 0)
    FCatalogArray.Free();
}

// Coordinates are divided by the unit divisor, tested for the origin, then rounded to
// file-accuracy steps. At an accuracy of 10000, -123.45678 gives IX = -1,234,568. A value that
// fails to round, or whose magnitude reaches FStoredLimit, makes the point OutOfRange.
RPreparedPoint TQsPointsCatalogConverter::PreparePoint(uint32_t aColor, double aX, double aY, double aZ) const {
  RPreparedPoint p;
  aX /= FUnitDivisor;
  aY /= FUnitDivisor;
  aZ /= FUnitDivisor;
  // Only the exact origin means "no point"; (1, -1, 0) is a point.
  if (aX == 0 && aY == 0 && aZ == 0 && !FOriginIsPoint) {
    p.Kind = RPreparedPoint::Origin;
    return p;
  }
  // The limit holds for the value stored, after rounding to the file
  // accuracy: 999.99996 would be stored as 1000.0000 and dropped when the
  // catalog is read again.
  p.X = aX;
  p.Y = aY;
  p.Z = aZ;
  int64_t ix, iy, iz;
  if (!TryRound64(aX * FFileAccuracy, ix) || !TryRound64(aY * FFileAccuracy, iy) ||
      !TryRound64(aZ * FFileAccuracy, iz) || std::llabs(ix) >= FStoredLimit || std::llabs(iy) >= FStoredLimit ||
      std::llabs(iz) >= FStoredLimit) {
    p.Kind = RPreparedPoint::OutOfRange;
    return p;
  }
  p.IX = int32_t(ix);
  p.IY = int32_t(iy);
  p.IZ = int32_t(iz);
  p.X = aX;
  p.Y = aY;
  p.Z = aZ;
  p.Intensity = InfoIntensity(aColor);
  const RPoint3DDbl s = InfoAngles(aX, aY, aZ);
  p.AngleX = s.X;
  p.AngleY = s.Y;
  return p;
}

bool TQsPointsCatalogConverter::CommitPoint(const RPreparedPoint &aPoint, uint32_t aColor, int64_t aNumber,
                                            bool aReport) {
  // Dropped points return true: the reader goes on and only the counters record them.
  if (aPoint.Kind == RPreparedPoint::Origin) {
    ++FDroppedOrigin;
    return true;
  }
  if (aPoint.Kind == RPreparedPoint::OutOfRange) {
    // Only the first out-of-range point with finite coordinates is kept, since ConvertOriginNear
    // cannot work from infinities.
    if (!FHasFirstOutOfRange && std::isfinite(aPoint.X) && std::isfinite(aPoint.Y) && std::isfinite(aPoint.Z)) {
      FHasFirstOutOfRange = true;
      FFirstOutOfRange = RPoint3DDbl{aPoint.X, aPoint.Y, aPoint.Z};
    }
    ++FDroppedOutOfRange;
    return true;
  }
  // A negative number falls back to the running count, so points are numbered in the order they
  // were kept.
  const uint32_t number = aNumber >= 0 ? uint32_t(aNumber) : uint32_t(FPointCount);
  uint8_t *rec = FCatalogArray.Append();
  if (!rec) {
    // A point that cannot be kept ends the file: never a silently partial catalog.
    DoError(FCatalogArray.DiskFull() ? kErrDiskFull : kErrReadPoints);
    return false;
  }
  AddPointInfo(aPoint.Intensity, aPoint.X, aPoint.Y, aPoint.Z, aPoint.AngleX, aPoint.AngleY);
  // Record layout: point number, IX, IY, IZ and colour as 32-bit words at byte offsets 0, 4, 8, 12
  // and 16.
  StoreU32(rec, number);
  StoreI32(rec + 4, aPoint.IX);
  StoreI32(rec + 8, aPoint.IY);
  StoreI32(rec + 12, aPoint.IZ);
  StoreU32(rec + 16, aColor);
  ++FPointCount;
  // Progress and the stop check run only when the step counter fires, not for every point.
  if (FScanParams.NumProcPoint.Add()) {
    if (aReport) {
      DoScanChange(static_cast<int32_t>(std::min<int64_t>(FPointCount, INT32_MAX)));
      DoProcChange(Round32(FScanParams.Pr));
    }
    if (PauseAndCheckStop()) {
      // kErrStopped is what makes ConvertPoints end its loop after this file.
      ClearCubes();
      DoError(kErrStopped);
      return false;
    }
  }
  return true;
}

// Refusals come in this order: missing input, target equal to the input, target open as a scan,
// target already written in this run; only then is the format reader run.
void TQsPointsCatalogConverter::ConvertFile(const std::string &aInput, RConvertFileReport &aReport) {
  std::error_code ec;
  if (!fs::exists(aInput, ec)) {
    DoError(kErrInputMissing);
    return;
  }
  FFileName = CatalogNameOf(aInput);
  aReport.CatalogName = FFileName;
  // A catalog written over its own input would destroy what it reads.
  if (fs::exists(FFileName, ec) && fs::equivalent(aInput, FFileName, ec)) {
    DoError(kErrTargetIsInput);
    return;
  }
  // A scan open in the program maps its file: replacing it would leave the
  // scan with a file no longer on disk, and its edits saved into nothing.
  if (CatalogOpen(FFileName)) {
    DoError(kErrTargetOpen);
    return;
  }
  // Two inputs of one stem ("a.txt", "a.xyz") name one catalog: the one
  // written first in this run is kept.
  const std::string key = fs::absolute(FFileName, ec).lexically_normal().string();
  // Only earlier entries that succeeded are compared, so a failed first file does not block a
  // later one of the same stem.
  for (const RConvertFileReport &done : FConvertReport)
    if (done.ErrorCode == 0 && fs::absolute(done.CatalogName, ec).lexically_normal().string() == key) {
      DoError(kErrSameTarget);
      return;
    }
  switch (FCatalogFormat) {
  case TScanPointsCatalogFormat::pcfQPF: {
    // A private keeper holds the source catalog. Its errors are caught by the lambda, and
    // FPointsCatalogs, FViewScanNumber, FExportRange and FStep are pointed at it so that
    // ReadCatalogPoints reads the whole source catalog. The owner's keeper and view are put back
    // afterwards.
    TScanPointsCatalogKeeper keeper;
    keeper.SetTempDir(FTempDir);
    keeper.SecKey() = FSecKey;
    int32_t keeperError = 0;
    keeper.SetOnError([&keeperError](int32_t aCode) {
      if (aCode != 0)
        keeperError = aCode;
    });
    const int32_t n = keeper.AddCatalog(aInput, false);
    if (n >= 0)
      keeper.Catalog(n)->Open(false);
    if (n < 0 || keeperError != 0) {
      // kErrVersion is used when the keeper refused the file without reporting a code.
      DoError(keeperError != 0 ? keeperError : kErrVersion);
      keeper.Clear();
      return;
    }
    TScanPointsCatalog *catalog = keeper.Catalog(n);
    // The new catalog keeps the scanner position of its source, moved with
    // the transform that its points go through (ScanerPos applies it already).
    FScanerPos = catalog->ScanerPos();
    TScanPointsCatalogKeeper *saved = FPointsCatalogs;
    FPointsCatalogs = &keeper;
    FExportRange = keeper.Range();
    FStep = 1;
    const int32_t savedView = FViewScanNumber;
    FViewScanNumber = -1;
    ReadCatalogPoints();
    FViewScanNumber = savedView;
    FPointsCatalogs = saved;
    keeper.Clear();
    break;
  }
  case TScanPointsCatalogFormat::pcfOBJ:
    // The material is read first so that the points can be coloured from it; the points are read
    // only if that succeeded.
    FScanerPos = RPoint3DDbl{};
    ReadObjMaterial(aInput);
    if (FErrorCode == 0)
      ReadObjPoints(aInput);
    break;
  case TScanPointsCatalogFormat::pcfC3D:
    // Offered in lists but without a reader: the file is not converted.
    DoError(kErrNoReader);
    return;
  default:
    // Every format without a case of its own, including pcfSpecific, goes to the text reader
    // unless it is XYB or BIN.
    SetScanerPosByName();
    if (FCatalogFormat == TScanPointsCatalogFormat::pcfXYB)
      ReadXYBPoints(aInput);
    else if (FCatalogFormat == TScanPointsCatalogFormat::pcfBIN)
      ReadBinPoints(aInput);
    else
      ReadTextPoints(aInput);
    break;
  }
  // BuildCatalog runs even after a reader error; it checks FErrorCode itself at each step.
  BuildCatalog();
}

void TQsPointsCatalogConverter::BuildCatalog() {
  // A file read well whose every point lies beyond the limit (geo-referenced
  // coordinates) is told apart from one that could not be read.
  if (FErrorCode == 0 && FPointCount == 0 && FDroppedOutOfRange > 0)
    DoError(kErrBeyondLimit);
  if (FErrorCode == 0)
    CreateCubes();
  if (FErrorCode == 0)
    CalculateUpLayerNumber();
  if (FErrorCode == 0)
    WriteCatalog();
}

void TQsPointsCatalogConverter::FillReport(RConvertFileReport &aReport) const {
  aReport.ErrorCode = FErrorCode;
  // A failed file reports 0 points, since no catalog was written.
  aReport.PointCount = FErrorCode == 0 ? FPointCount : 0;
  aReport.SkippedRecords = FSkipped;
  aReport.DroppedOutOfRange = FDroppedOutOfRange;
  aReport.HasFirstOutOfRange = FHasFirstOutOfRange;
  aReport.FirstOutOfRangeX = FFirstOutOfRange.X;
  aReport.FirstOutOfRangeY = FFirstOutOfRange.Y;
  aReport.FirstOutOfRangeZ = FFirstOutOfRange.Z;
  aReport.DroppedOrigin = FDroppedOrigin;
  aReport.RefusedValues = FRefusedValues;
  aReport.UncolouredPoints = FUncolouredPoints;
  aReport.HeaderLines = FHeaderLines;
  aReport.MissingFiles = FMissingFiles;
  aReport.TextureName = FTextureRefusal.TextureName;
  aReport.TextureWidth = FTextureRefusal.TextureWidth;
  aReport.TextureHeight = FTextureRefusal.TextureHeight;
  aReport.TextureNeedBytes = FTextureRefusal.TextureNeedBytes;
  aReport.TextureFreeBytes = FTextureRefusal.TextureFreeBytes;
}

RConvertFileReport TQsPointsCatalogConverter::CurrentReport() const {
  RConvertFileReport r;
  FillReport(r);
  // FillReport leaves CatalogName alone, so it is set here from the current target.
  r.CatalogName = FFileName;
  return r;
}

double ConvertOriginNear(double aValue, int32_t aMaxGran) {
  // With aMaxGran 1000, a value of 250 gives 0 because it lies inside half the limit; 123456.7
  // gives 123400 and -654.3 gives -600, since trunc rounds toward zero. A non-finite value gives
  // 0.
  if (!std::isfinite(aValue) || std::fabs(aValue) < 0.5 * aMaxGran)
    return 0;
  return std::trunc(aValue / 100.0) * 100.0;
}

std::string ConvertReportCounts(const RConvertFileReport &aReport, int32_t aMaxGran) {
  std::string text;
  // Counts of zero or less are left out; a count of 1 takes the singular text.
  auto add = [&text](int64_t aCount, const char *aOne, const char *aMany) {
    if (aCount <= 0)
      return;
    if (!text.empty())
      text += ", ";
    text += std::to_string(aCount) + (aCount == 1 ? aOne : aMany);
  };
  const std::string limit = std::to_string(aMaxGran);
  // The temporary strings live until the end of the full expression, so their c_str pointers stay
  // valid for the whole call to add.
  add(aReport.DroppedOutOfRange, (" point beyond the " + limit + " m limit").c_str(),
      (" points beyond the " + limit + " m limit").c_str());
  add(aReport.RefusedValues, " point with colour or intensity out of range refused",
      " points with colour or intensity out of range refused");
  add(aReport.UncolouredPoints, " point the texture could not colour (kept black)",
      " points the texture could not colour (kept black)");
  add(aReport.SkippedRecords, " unreadable line skipped", " unreadable lines skipped");
  add(aReport.HeaderLines, " header line skipped", " header lines skipped");
  add(aReport.DroppedOrigin, " point at the origin (no return) left out", " points at the origin (no return) left out");
  for (const std::string &missing : aReport.MissingFiles)
    text += (text.empty() ? "" : ", ") + ("not read: " + missing + " (converted without its colours)");
  return text;
}

// The version argument is ignored. Each file starts with a cleared error code and cleared
// counters, and any exception from its conversion becomes kErrReadPoints, so one bad file does not
// end the batch. The buffer and the cubes are freed after every file, and a report is pushed even
// for the file the user stopped on.
void TQsPointsCatalogConverter::ConvertPoints(int32_t /*aVersion*/) {
  ResetProc();
  FConvertReport.clear();
  for (size_t i = 0; i < FFileNames.size(); ++i) {
    FActiveNumber = static_cast<int32_t>(i);
    DoError(0);
    DoProcStart(kProcStartFile);
    FCubeAccuracy = 10000;
    ResetCounters();
    FPointCount = 0;
    RConvertFileReport report;
    report.FileName = FFileNames[i];
    try {
      ConvertFile(FFileNames[i], report);
    } catch (const std::exception &) {
      DoError(kErrReadPoints);
    }
    FillReport(report);
    FConvertReport.push_back(report);
    FCatalogArray.Free();
    ClearCubes();
    if (FErrorCode == kErrStopped)
      break;
  }
}
