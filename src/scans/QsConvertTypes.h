#pragma once
// The import driver: turns foreign point files into point catalogs, one
// catalog per input file, on top of the catalog builder. A format reader
// (QsConvertFormats.cpp) hands every point it decodes to the point sink
// AddPoint; the builder then sorts and writes the catalog. The driver also
// gathers scanner positions from a scanner report, ".pos" files and XYB
// headers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QsCSettings.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxProgress.h"
#include "scans/QsOrtho.h"
#include "scans/QsPointsCatalogConverter.h"
#include "scans/QsScanPointsProcessorMethod.h"

class TBMPMem;
class TQsSpecificConverterProfile;
class TScanPointsCatalogKeeper;

// Asks the owner to run the scan points processor over ViewScanNumber with
// aMethod as the per-point method; aResult gets the processor's error code.
using TQsScanPointsProcessorEvent = std::function<void(int32_t &aResult, const TQsScanPointsProcessorMethod &aMethod)>;

// The profile name lists and messages show for a format.
std::string ScanPointsCatalogFormatName(TScanPointsCatalogFormat aFormat);

// An OBJ model's texture needs more memory than is free (the report says how much).
inline constexpr int32_t kErrTextureMemory = 2043;

// Error codes of the scanner report parser.
inline constexpr int32_t kErrReportOpen = 14351;
inline constexpr int32_t kErrReportRead = 14352;

// Reads a scanner report into a table of scanner positions.
class TQsReportParser {
public:
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  TQsScanPosInfo *ScanPosInfo() const { return FScanPosInfo; }
  void SetScanPosInfo(TQsScanPosInfo *v) { FScanPosInfo = v; }
  // Every "Scan Name" block of the report into ScanPosInfo (cleared first).
  void ReadReport();

private:
  void SetError(int32_t aCode);
  std::string FFileName;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TQsScanPosInfo *FScanPosInfo = nullptr;
};

// What one input file gave: so that no import is silently partial.
struct RConvertFileReport {
  std::string FileName;    // the input file
  std::string CatalogName; // the catalog written (or that would have been)
  int32_t ErrorCode = 0;
  int64_t PointCount = 0;        // points written into the catalog
  int64_t SkippedRecords = 0;    // lines or records that could not be decoded
  int64_t DroppedOutOfRange = 0; // points with a coordinate of MaxGran or more (or not finite)
  int64_t DroppedOrigin = 0;     // points at exactly (0, 0, 0)
  int64_t RefusedValues = 0;     // points whose colour or intensity lies outside its format's range
  int64_t UncolouredPoints = 0;  // points of a textured model the texture could not colour (kept black)
  int64_t HeaderLines = 0;       // lines of recognised file headers (PTX) that were skipped
  std::vector<std::string> MissingFiles; // files the input names that could not be read (OBJ materials)
  // A texture refused for want of memory: its file, its size in pixels, the
  // memory reading it takes and the memory that was free.
  std::string TextureName;
  int32_t TextureWidth = 0, TextureHeight = 0;
  int64_t TextureNeedBytes = 0, TextureFreeBytes = 0;
  // The first point beyond the limit (units after the file's divisor), when
  // its coordinates are finite: what an origin to subtract is chosen from.
  bool HasFirstOutOfRange = false;
  double FirstOutOfRangeX = 0, FirstOutOfRangeY = 0, FirstOutOfRangeZ = 0;
};

// The texture pixel of the coordinates (aU, aV) of an OBJ model on a picture
// of aWidth x aHeight: the pixel that holds them, the edges 1 taking the last
// column and the top row (rows counted from the top). False for coordinates
// off the picture.
bool ObjTexturePixel(double aU, double aV, int32_t aWidth, int32_t aHeight, int32_t &aColumn, int32_t &aRow);

// An origin near aValue to subtract from the data, in whole hundreds of
// units, so that what remains lies well inside the limit; 0 for a value
// already inside it.
double ConvertOriginNear(double aValue, int32_t aMaxGran);

// The counts of a file's report that the user must see, as one text
// ("3 points beyond the 1000 m limit, 1 unreadable line skipped"); empty when
// nothing was dropped.
std::string ConvertReportCounts(const RConvertFileReport &aReport, int32_t aMaxGran);

// What the point sink decides about one point before it is kept, worked out
// apart from the points before it, so that threads may prepare points that
// are then committed one by one in file order.
struct RPreparedPoint {
  enum TKind : uint8_t { Kept, Origin, OutOfRange };
  TKind Kind = Kept;
  int32_t IX = 0, IY = 0, IZ = 0; // in file-accuracy steps
  uint32_t Intensity = 0;        // what the statistics count
  double X = 0, Y = 0, Z = 0;    // units
  double AngleX = 0, AngleY = 0; // spherical angles around the scanner
};

class TQsPointsCatalogConverter : public TPointsCatalogConverter {
public:
  TQsPointsCatalogConverter();
  ~TQsPointsCatalogConverter() override;

  // Scanner positions of FileNames into ScanPosInfo; names left without one go
  // to FailScans.
  void CheckScanPos();
  // Converts every file of FileNames (aVersion: 20000, the only one written).
  void ConvertPoints(int32_t aVersion);
  // The visible points of the open scans (or of scan ViewScanNumber) into the
  // new catalog aFileName (aVersion: 20000). Implemented in QsConvertExport.cpp.
  void ExportPoints(const std::string &aFileName, int32_t aVersion);
  // The filled cells of Ortho into the new catalog aFileName.
  void ExportOrtho(const std::string &aFileName);
  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *v) { FOrtho = v; }
  void SetOnStartScanProcessor(TQsScanPointsProcessorEvent e) { FOnStartScanProcessor = std::move(e); }
  void SetOnReport(TReportActionEvent e) { FOnReport = std::move(e); }
  // Tells whether a catalog name is the file of a scan open in the program
  // (set by the program): such a catalog is never written over.
  using TCatalogOpenQuery = std::function<bool(const std::string &)>;
  void SetOnCatalogOpen(TCatalogOpenQuery e) { FOnCatalogOpen = std::move(e); }
  bool CatalogOpen(const std::string &aFileName) const { return FOnCatalogOpen && FOnCatalogOpen(aFileName); }
  // The catalog name of an input file.
  std::string CatalogNameOf(const std::string &aInput) const;

  TScanPointsCatalogFormat CatalogFormat() const { return FCatalogFormat; }
  void SetCatalogFormat(TScanPointsCatalogFormat v) { FCatalogFormat = v; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  const RBox3DDbl &ExportRange() const { return FExportRange; }
  void SetExportRange(const RBox3DDbl &v) { FExportRange = v; }
  int32_t SkipLinesCount() const { return FSkipLinesCount; }
  void SetSkipLinesCount(int32_t v) { FSkipLinesCount = v; }
  int32_t ParametersNumber() const { return FParametersNumber; }
  void SetParametersNumber(int32_t v) { FParametersNumber = v; }
  int32_t ViewScanNumber() const { return FViewScanNumber; }
  void SetViewScanNumber(int32_t v) { FViewScanNumber = v; }
  int32_t UnitFactor() const { return FUnitFactor; }
  void SetUnitFactor(int32_t v) { FUnitFactor = v; }
  int32_t Step() const { return FStep; }
  void SetStep(int32_t v) { FStep = v; }
  const std::string &ConvertResultDir() const { return FConvertResultDir; }
  void SetConvertResultDir(const std::string &v) { FConvertResultDir = v; }
  TQsReportParser &ReportParser() { return *FReportParser; }
  const std::vector<std::string> &FailScans() const { return FFailScans; }
  // The program-wide user profiles (not owned) that pcfSpecific files use.
  TQsSpecificConverterProfile *SpecificProfile() const { return FSpecificProfile; }
  void SetSpecificProfile(TQsSpecificConverterProfile *v) { FSpecificProfile = v; }
  // One entry per input file of the last ConvertPoints.
  const std::vector<RConvertFileReport> &ConvertReport() const { return FConvertReport; }
  // The counters of the file being converted (or last converted), as its
  // report will hold them; read when a catalog is done.
  RConvertFileReport CurrentReport() const;

  // The point sink. False only when the user stopped.
  bool AddPoint(uint32_t aColor, int64_t aNumber, bool aReport, double aX, double aY, double aZ) {
    return CommitPoint(PreparePoint(aColor, aX, aY, aZ), aColor, aNumber, aReport);
  }
  // The point sink in two steps: PreparePoint changes nothing (any thread,
  // after StartPoints), CommitPoint takes the points in order.
  RPreparedPoint PreparePoint(uint32_t aColor, double aX, double aY, double aZ) const;
  bool CommitPoint(const RPreparedPoint &aPoint, uint32_t aColor, int64_t aNumber, bool aReport);
  // Threads that parse text formats (0: one per core of the machine;
  // 1: the file is read line by line on the calling thread alone).
  int32_t ParseThreads() const { return FParseThreads; }
  void SetParseThreads(int32_t v) { FParseThreads = v; }
  // Bytes of text handed to a parsing thread at a time.
  int64_t ParseBlockSize() const { return FParseBlockSize; }
  void SetParseBlockSize(int64_t v) { FParseBlockSize = v < 1 ? 1 : v > (int64_t(1) << 28) ? int64_t(1) << 28 : v; }
  // Creates the point buffer (error 2032 on failure); false on failure.
  bool StartPoints();
  // Drops the point buffer after an error.
  void FinishPoints();
  // One file's scanner position from its ".pos" file or its XYB header.
  void ReadScanPosition(const std::string &aFileName);

  // The readers of the formats, each for one input file.
  void ReadTextPoints(const std::string &aFileName);
  // ReadTextPoints parsed by ParseThreads threads in blocks of lines.
  void ReadTextParallel(const std::string &aFileName);
  void ReadBinPoints(const std::string &aFileName);
  void ReadXYBPoints(const std::string &aFileName);
  void ReadObjMaterial(const std::string &aFileName);
  void ReadObjPoints(const std::string &aFileName);
  void ReadCatalogPoints();

  bool ObjTextured() const { return FObjTextured; }

private:
  struct RScanProcessParams {
    TQsStepCounter NumProcPoint; // points since the last progress report
    double Pr = 0;            // progress in percent
    double Proc = 0;          // percent per reading unit
  };
  void ConvertFile(const std::string &aInput, RConvertFileReport &aReport);
  void RunScanProcessor();
  void VisitExportPoint(uint32_t aNumber, uint32_t aColorIn, const RPoint3DDbl &aPoint);
  void ReadOrthoPoints();
  // One report entry for an export: so that no export is silently partial.
  void AddExportReport(const std::string &aFileName);
  // The outcome and the counters of the file just converted or exported.
  void FillReport(RConvertFileReport &aReport) const;
  // Cubes, up layer and catalog file from the buffered points, each step only
  // after the one before succeeded.
  void BuildCatalog();
  // Counts one line or record that could not be decoded.
  void SkipRecord() { ++FSkipped; }
  void RefuseValue() { ++FRefusedValues; }
  void ResetCounters() {
    FSkipped = FDroppedOutOfRange = FDroppedOrigin = FRefusedValues = FHeaderLines = FUncolouredPoints = 0;
    FHasFirstOutOfRange = false;
    FMissingFiles.clear();
    FTextureRefusal = RConvertFileReport{};
  }
  // The folder for temporary files: TempDir, or the application's temporary
  // folder when none is set (never the working directory).
  std::string WorkFolder();

  TScanPointsCatalogFormat FCatalogFormat = TScanPointsCatalogFormat::pcfXYZ;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  RBox3DDbl FExportRange;
  int32_t FSkipLinesCount = 0;
  int32_t FParametersNumber = 0;
  int32_t FViewScanNumber = -1;
  int32_t FUnitFactor = 1;
  int32_t FStep = 1;
  int64_t FStepN = 0;
  bool FObjTextured = false;
  // The texture of the OBJ file being read, as the image reader made it.
  std::unique_ptr<TBMPMem> FObjTexture;
  // Points at the exact origin are kept (a model's vertex), not taken for
  // a scanner's "no return".
  bool FOriginIsPoint = false;
  RConvertFileReport FTextureRefusal;
  std::unique_ptr<TQsReportParser> FReportParser;
  std::vector<std::string> FFailScans;
  RScanProcessParams FScanParams;
  std::vector<double> FPArray;
  std::string FConvertResultDir;
  TQsSpecificConverterProfile *FSpecificProfile = nullptr;
  std::vector<RConvertFileReport> FConvertReport;
  int64_t FSkipped = 0;
  TQsOrtho *FOrtho = nullptr;
  TQsScanPointsProcessorEvent FOnStartScanProcessor;
  TReportActionEvent FOnReport;
  TCatalogOpenQuery FOnCatalogOpen;
  bool FExportStopped = false;
  int64_t FDroppedOutOfRange = 0;
  bool FHasFirstOutOfRange = false;
  RPoint3DDbl FFirstOutOfRange;
  int64_t FDroppedOrigin = 0;
  int64_t FRefusedValues = 0;
  int64_t FUncolouredPoints = 0;
  int64_t FHeaderLines = 0;
  std::vector<std::string> FMissingFiles;
  double FUnitDivisor = 1;
  int64_t FStoredLimit = int64_t(1000) * 10000; // MaxGran in stored steps
  int32_t FParseThreads = 0;
  // Small blocks keep the ring of blocks in flight small in memory.
  int64_t FParseBlockSize = int64_t(1) << 18;
};
