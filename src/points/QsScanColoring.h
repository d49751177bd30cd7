#pragma once
// The parts of colouring a scan from oriented photographs that do not depend
// on how photographs are read: image-project entries, the choice of the
// photograph that sees a point best, the colour a pixel gives a point, and
// the work file that keeps each point's photograph and pixel between the
// passes over the scan.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The photo number of a point that no photograph sees.
inline constexpr int32_t kNoPhoto = 9999;

// An entry of the colour tool's project list: the project folder (ending
// with "/"), "=" and the photograph's file name in its "Image" folder.
struct RImageProjectEntry {
  std::string Folder;
  std::string ImageName;
};
RImageProjectEntry SplitImageEntry(const std::string &aEntry);
// The entry of aFolder when it is a complete image project ("Image" and
// "Calibr" folders, "Calibr/OEI.txt", and "Image/Image0.bmp" or
// "Image/Image0.jpg", the BMP when both are there); false otherwise.
bool ImageProjectEntry(const std::filesystem::path &aFolder, std::string &aEntry);

// How one photograph sees a point: Scale > 0 when the point lies in front of
// it and its pixel (X, Y) inside the photograph's usable border; Scale is
// the focal length over the distance to the point, CentreDist the squared
// pixel distance from the photograph's centre.
struct RPhotoSight {
  double Scale = 0;
  double CentreDist = 0;
  int32_t X = 0, Y = 0;
};
// Photographs whose scales differ by less than this count as equally near;
// the one whose pixel is nearer its centre is then preferred.
inline constexpr double kSameScale = 0.1;
// The photograph (index into aSights) that sees the point best, or -1 when
// none sees it. Only photographs that see the point take part: one behind
// the point or with the pixel outside its border can never be chosen.
int32_t ChooseBestPhoto(const RPhotoSight *aSights, int32_t aCount);

// The colour word of a point painted with the pixel (R, G, B). With
// aUseScanChannel the colour keeps its hue but takes its brightness from the
// point's own word aColorIn (its intensity, or the luminance of its colour).
uint32_t PaintedColorWord(uint8_t R, uint8_t G, uint8_t B, uint32_t aColorIn, bool aUseScanChannel);

// The work file of a run: one row per visited point, in visit order, of
// three 32-bit words: photo number (kNoPhoto when none sees the point),
// pixel column, pixel row. Once a photograph is sampled its rows hold
// kPainted, the colour word and 0. The rows stay in memory up to
// MemoryRows() of them; a run with more goes on in the file. The file has a
// name no other file has in the folder and is removed when the object goes,
// however the run ends.
class TQsScanMergeFile {
public:
  static constexpr int32_t kPainted = -1;
  struct RRow {
    int32_t Photo, X, Y;
  };

  TQsScanMergeFile() = default;
  ~TQsScanMergeFile();
  TQsScanMergeFile(const TQsScanMergeFile &) = delete;
  TQsScanMergeFile &operator=(const TQsScanMergeFile &) = delete;

  // Creates "~scanmerge_" aScan "_" stamp ".tmp" in aDir; false when it
  // cannot be created.
  bool Create(const std::filesystem::path &aDir, int32_t aScan);
  // Appends a row; false when the disk refused it.
  bool Append(int32_t aPhoto, int32_t aX, int32_t aY);
  // Appends aCount rows; false when the disk refused them.
  bool AppendRows(const RRow *aRows, size_t aCount);
  // Ends writing; false when the rows could not all be written.
  bool Finish();
  int64_t Rows() const { return FRows; }
  const std::filesystem::path &FileName() const { return FFileName; }
  // Rows kept in memory before the file takes them all (set before the
  // first Append).
  int64_t MemoryRows() const { return FMemoryRows; }
  void SetMemoryRows(int64_t v) { FMemoryRows = v; }
  static constexpr int64_t kMemoryRows = int64_t(1) << 25; // 384 MiB of rows
  // Rows read, written or kept together.
  static constexpr size_t kBlockRows = 1 << 16;

  // Rewrites every row in place, block by block: aFn(row) may change it.
  // aFn returns false to stop (the file keeps what was written). False when
  // the file could not be read or written.
  template <class TFn> bool Rewrite(TFn &&aFn);
  // The rows in their blocks of kBlockRows while they are all in memory;
  // null once they went to the file.
  std::vector<std::vector<RRow>> *MemoryBlocks() { return FInMemory ? &FMem : nullptr; }
  // Reading back in order.
  bool StartReading();
  // The next row; false past the end or on a read error (Failed()).
  bool Next(RRow &aRow) {
    if (!FInMemory)
      return NextFromFile(aRow);
    if (FPos >= size_t(FRows))
      return false;
    aRow = FMem[FPos / kBlockRows][FPos % kBlockRows];
    ++FPos;
    return true;
  }
  bool Failed() const { return FFailed; }
  void Close();

private:
  bool NextFromFile(RRow &aRow);
  bool FlushBuffer();
  bool ReadBlock(int64_t aFirst, std::vector<RRow> &aRows);
  bool WriteBlock(int64_t aFirst, const std::vector<RRow> &aRows);

  std::filesystem::path FFileName;
  int FFd = -1;
  int64_t FRows = 0;
  std::vector<RRow> FBuffer;
  // The rows while they stay in memory (FInMemory), in blocks of
  // kBlockRows, so that growing never moves them.
  std::vector<std::vector<RRow>> FMem;
  bool FInMemory = true;
  int64_t FMemoryRows = kMemoryRows;
  size_t FPos = 0;
  int64_t FReadFirst = 0;
  bool FFailed = false;
};

template <class TFn> bool TQsScanMergeFile::Rewrite(TFn &&aFn) {
  if (FInMemory) {
    for (std::vector<RRow> &block : FMem)
      for (RRow &r : block)
        if (!aFn(r))
          return true;
    return true;
  }
  std::vector<RRow> rows;
  for (int64_t first = 0; first < FRows; first += int64_t(kBlockRows)) {
    if (!ReadBlock(first, rows))
      return false;
    bool changed = false, go = true;
    for (RRow &r : rows) {
      const RRow before = r;
      if (!aFn(r)) {
        go = false;
        break;
      }
      changed |= before.Photo != r.Photo || before.X != r.X || before.Y != r.Y;
    }
    if (changed && !WriteBlock(first, rows))
      return false;
    if (!go)
      break;
  }
  return true;
}

// ---------------------------------------------------------------- colourer

class TBMP;
class TQsScanPointsProcessor;
struct RPoint3DDbl;

// The mean spacing of points sampled over surfaces (aCount points): the
// area they cover, counted as the cells of a grid a few spacings wide that
// hold points, over their count. 0 when there are too few points to tell;
// at most kMaxSurfaceSpacing.
double SurfaceSpacing(const RPoint3DDbl *aPoints, size_t aCount);
// Points fewer than this in a cube tell no spacing (stray returns).
inline constexpr size_t kSpacingMinPoints = 8;
// Coarser sampling than this is taken for this: a few stray points never
// cover a photograph with a wide footprint.
inline constexpr double kMaxSurfaceSpacing = 0.1;

// Points of one cube handed to the depth maps together: aPoints[First ..
// First + Count - 1], sampled Spacing apart, and the photographs that may
// see them (one byte a photograph).
struct RDepthRun {
  size_t First = 0, Count = 0;
  double Spacing = 0;
  const uint8_t *Active = nullptr;
};

// What the colourer needs to know of the photographs.
struct RScanColorerPhotos {
  int32_t Count = 0;
  // Fills aSights[0 .. Count-1] for a world point sampled aSpacing apart
  // from its neighbours (0: not known); a photograph whose aActive byte is
  // 0 is known not to see it (its sight is left empty).
  std::function<void(const RPoint3DDbl &aPoint, double aSpacing, const uint8_t *aActive, RPhotoSight *aSights)>
      Sight;
  // Sight may be called for several points at once from worker threads.
  bool SightInParallel = false;
  // Optional: false when photograph aPhoto surely sees no point inside the
  // convex hull of the eight world points aCorners.
  std::function<bool(int32_t aPhoto, const RPoint3DDbl *aCorners)> MaySee;
  // The decoded photograph aPhoto (owned by the caller, kept for the run);
  // null when it cannot be had.
  std::function<TBMP *(int32_t aPhoto)> Load;
  // Optional line of sight: when set, the points of every open scan, shown
  // or hidden, are first handed to Depth some cubes at a time with their
  // spacing (and the photographs that may see each cube), so that Sight can
  // tell the points hidden behind others; DepthDone ends that pass and
  // returns false when its buffers could not be made.
  std::function<void(const RPoint3DDbl *aPoints, const RDepthRun *aRuns, size_t aRunCount)> Depth;
  std::function<bool()> DepthDone;
};

// Colours the points of the visible scans (or of one) from photographs, as
// one modifying visit that the undo history records: first every point's
// best photograph and pixel go to the work file, then each photograph used
// is decoded once and its pixels are taken into the file, last the visit
// writes each seen point's colour. Points that no photograph sees keep their
// word or are deleted. Returns 0, 1 when stopped, or an error code.
class TQsScanColorer {
public:
  // With aKeepUnseen false, points that no photograph sees are deleted in
  // the same modifying visit (so the same undo step brings them back).
  int32_t Run(TQsScanPointsProcessor &aProcessor, int32_t aScanNumber, const std::filesystem::path &aTempDir,
              const RScanColorerPhotos &aPhotos, bool aUseScanChannel, bool aKeepUnseen = true);
  void StopProc();
  void SetPause(bool aValue);
  bool Pause() const { return FPause; }
  // Work rows kept in memory before the work file takes them.
  void SetWorkMemoryRows(int64_t v) { FWorkMemoryRows = v; }

  // What the last run did.
  int64_t Coloured() const { return FColoured; }
  // Points that no photograph sees: kept as they were, or deleted.
  int64_t Unseen() const { return FUnseen; }
  int64_t Deleted() const { return FDeleted; }
  // Points whose pixel lay outside the photograph actually read (a file
  // smaller than its orientation data says); kept as they were.
  int64_t OutsideImage() const { return FOutsideImage; }
  // The photograph whose pixels are being taken (from 0).
  int32_t PhotoNumber() const { return FPhotoNumber; }

  // Process codes and the step percentage of the photo pass.
  void SetOnProcStart(std::function<void(int32_t)> e) { FOnProcStart = std::move(e); }
  void SetOnProcChange(std::function<void(int32_t)> e) { FOnProcChange = std::move(e); }

private:
  bool Stopped();

  TQsScanPointsProcessor *FProcessor = nullptr;
  bool FPause = false;
  bool FStopProc = false;
  int64_t FColoured = 0, FUnseen = 0, FOutsideImage = 0, FDeleted = 0;
  int32_t FPhotoNumber = 0;
  int64_t FWorkMemoryRows = TQsScanMergeFile::kMemoryRows;
  std::function<void(int32_t)> FOnProcStart, FOnProcChange;
};

// Codes of the colourer (texts on the points page).
inline constexpr int32_t kErrMergeArray = 30309;
inline constexpr int32_t kErrMergeImage = 30310;
inline constexpr int32_t kErrMergeFill = 30314;
inline constexpr int32_t kProcMergeRange = 30311;
inline constexpr int32_t kProcMergeDepth = 30305;
inline constexpr int32_t kProcMergeColouring = 30313;
inline constexpr int32_t kProcMergeImage = 30314;
