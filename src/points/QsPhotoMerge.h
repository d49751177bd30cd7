#pragma once
// The base of every colouring from oriented photographs: a list of image
// projects (one photograph each), the size, usable rectangle and exterior
// orientation of each photograph, and the primitives the colouring steps are
// built from: projecting a world point into a photograph by the collinearity
// equations, telling whether a point lies in front of a camera, and per-photo
// scratch values for choosing among photographs. It also carries the
// progress, pause, stop, error and report plumbing of a long worker.
//
// Each photograph is decoded once per run (ReadPhotoData) and kept in memory
// for the later passes while the decoded photographs take at most 1 GiB
// together; the rest go to mapped temporary rasters of which only the pages
// a pass touches stay resident, and the files go with ClearPhotoData (or
// the object).
//
// A project entry of FilesList is a folder ("/" appended when missing) or a
// folder, "=" and the name of the photograph in its "Image/" folder.
//
// Error codes: 1 stopped by the user, 30311 a photograph's base system has
// another handedness than the first one's, 30315 reading photo data failed
// (also: the decoded photograph's size differs from its orientation file's);
// the image parser's and the orientation reader's own codes arrive too.
// Process code: 30316 reading the photographs.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxBMP.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxRound.h"
#include "foundation/vrxSystem.h"
#include "photo/KvPoints.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalog.h" // kErrStopped, the user's stop

class TImageParser;
class TOrientationElements;
class TOrientationElementsInfo;
class TDirectingCosinuses;
class TKvGraphObjectKeeper;
class TArray;

inline constexpr int32_t kErrPhotoOrientation = 30311;
inline constexpr int32_t kErrPhotoRead = 30315;
// A photograph's project has never been oriented (see NotOrientedPhoto).
inline constexpr int32_t kErrPhotoNotOriented = 30317;
inline constexpr int32_t kProcPhotoRead = 30316;

// A pixel of a photograph: column X, row Y (row 0 at the top).
struct RPixel {
  int32_t X = 0;
  int32_t Y = 0;
};

// The three colour bytes of a photograph's pixel.
struct RPixelColor {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  bool Black() const { return R == 0 && G == 0 && B == 0; }
};

class TQsPhotoMerge {
public:
  // Photo coordinates beyond this (in thousandths of pixels' units) are
  // clamped, so pixels stay 32-bit integers.
  static constexpr double cCoordLimit = 200000.0;

  TQsPhotoMerge();
  virtual ~TQsPhotoMerge();
  TQsPhotoMerge(const TQsPhotoMerge &) = delete;
  TQsPhotoMerge &operator=(const TQsPhotoMerge &) = delete;

  // The photograph file of a project entry (see the file comment).
  std::string GetImageFileName(const std::string &aPath) const;
  // The project folder of an entry, ending with "/".
  static std::string ProjectFolder(const std::string &aEntry);

  void InitPhotoData();
  void ReadPhotoData();
  // The first photograph read whose project has never been oriented, -1
  // when every one has been: its six exterior elements all 0 (as a new
  // project is written), or its focus 0. Such a camera would stand at the
  // origin and colour from nowhere.
  int32_t NotOrientedPhoto() const;
  void CalculateRays();
  // Frees the per-photo data and deletes the decoded photographs' files.
  void ClearPhotoData();
  // Measures the black border of aImage (24- or 8-bit) into Border.
  void FindImageBorder(TBMP &aImage);

  // The collinearity projection of a point given in the photo's base system
  // (see WorldToPhoto). False, aPixel unchanged, when the point lies in the
  // camera's image plane through the centre.
  bool GetImagePoint(int32_t i, double X, double Y, double Z, RPixel &aPixel) const;
  bool IsPointInFront(int32_t i, double X, double Y, double Z) const;
  // IsPointInFront and then GetImagePoint in one inline step, with the same
  // results, for the passes that project every cell; i must be valid.
  [[gnu::always_inline]] bool ProjectInFront(int32_t i, double X, double Y, double Z, RPixel &aPixel) const {
    const RPoint3DDbl &s = FCentre[size_t(i)];
    const double dX = X - s.X, dY = Y - s.Y, dZ = Z - s.Z;
    if (dX == 0 && dY == 0 && dZ == 0)
      return false;
    const RPoint3DDbl &r = FRay[size_t(i)];
    const double dot = r.X * dX + r.Y * dY + r.Z * dZ;
    if (!(dot >= 0.0 && std::isfinite(dot)))
      return false;
    return ProjectDelta(size_t(i), dX, dY, dZ, aPixel);
  }
  // The collinearity projection of a point given relative to photograph i's
  // projection centre; false where it has no image.
  [[gnu::always_inline]] bool ProjectDelta(size_t i, double dX, double dY, double dZ, RPixel &aPixel) const {
    const auto &m = FM[i];
    const double u = m[0] * dX + m[3] * dY + m[6] * dZ;
    const double v = m[1] * dX + m[4] * dY + m[7] * dZ;
    const double w = m[2] * dX + m[5] * dY + m[8] * dZ;
    if (v == 0 || !std::isfinite(v))
      return false;
    const double f = FFocusM[i];
    double x = f * u / v + FXoM[i];
    double y = f * w / v + FYoM[i];
    if (!(std::fabs(x) <= cCoordLimit))
      x = cCoordLimit;
    if (!(std::fabs(y) <= cCoordLimit))
      y = cCoordLimit;
    const RPointDbl &c = FImageCenter[i];
    aPixel = {RoundPixel(c.X + 1000 * x), RoundPixel(c.Y - 1000 * y)};
    return true;
  }
  // Round32 for the bounded values of a pixel (well within 2^31) without a
  // library call: adding and taking away 1.5 x 2^52 leaves the nearest
  // integer, ties to even, in the default rounding mode.
  [[gnu::always_inline]] static int32_t RoundPixel(double aValue) {
    constexpr double k = 6755399441055744.0;
    return int32_t(int64_t((aValue + k) - k));
  }
  // A left-handed base system is the world with Y negated: every step maps
  // world points and projection centres through these two.
  RPoint3DDbl WorldToPhoto(const RPoint3DDbl &aPoint) const {
    return FOrientation == TCoordinateSystemOrientation::csoLeft ? RPoint3DDbl{aPoint.X, -aPoint.Y, aPoint.Z}
                                                                  : aPoint;
  }
  // Photo i's projection centre in world coordinates.
  RPoint3DDbl ProjectionCentre(int32_t i) const;

  // The decoded photograph i (kept for the run by ReadPhotoData), or null.
  TBMP *PhotoImage(int32_t i) const;
  // The colour of pixel (X, Y) of photo i; black outside the raster.
  RPixelColor PhotoPixel(int32_t i, int32_t X, int32_t Y) const;

  void DoError(int32_t aCode);
  void DoProcStart(int32_t aCode);
  void DoProcChange(int32_t aProcPos);
  void DoReport(int32_t aAction, int32_t aResult);
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  // Waits while paused; true when a stop was asked for.
  bool CheckStop();

  // Per-photo accessors; an index outside 0 .. n-1 throws std::out_of_range.
  TOrientationElements &GetOrientElement(int32_t i) const { return *FElements.at(size_t(i)); }
  TDirectingCosinuses &GetDirCos(int32_t i) const { return *FDC.at(size_t(i)); }
  TKvGraphObjectKeeper &GetTransformRegion(int32_t i) const { return *FRegions.at(size_t(i)); }
  double GetFocusM(int32_t i) const { return FFocusM.at(size_t(i)); }
  double GetXoM(int32_t i) const { return FXoM.at(size_t(i)); }
  double GetYoM(int32_t i) const { return FYoM.at(size_t(i)); }
  const TRect &GetImageBorder(int32_t i) const { return FImageBorder.at(size_t(i)); }
  // The principal point's pixel position: the middle of the raster,
  // ((w - 1) / 2, (h - 1) / 2), as the orientation reduces measured pixels.
  const RPointDbl &GetImageCenter(int32_t i) const { return FImageCenter.at(size_t(i)); }
  const RPixel &GetImageSize(int32_t i) const { return FImageSize.at(size_t(i)); }
  const RPoint3DDbl &GetRay(int32_t i) const { return FRay.at(size_t(i)); }
  double GetDist(int32_t i) const { return FDist.at(size_t(i)); }
  void SetDist(int32_t i, double v) { FDist.at(size_t(i)) = v; }
  double GetDistPix(int32_t i) const { return FDistPix.at(size_t(i)); }
  void SetDistPix(int32_t i, double v) { FDistPix.at(size_t(i)) = v; }
  bool GetFounded(int32_t i) const { return FFounded.at(size_t(i)) != 0; }
  void SetFounded(int32_t i, bool v) { FFounded.at(size_t(i)) = v ? 1 : 0; }
  const RPixel &GetPixels(int32_t i) const { return FPixels.at(size_t(i)); }
  void SetPixels(int32_t i, const RPixel &v) { FPixels.at(size_t(i)) = v; }
  // Pixel inside photo i's usable rectangle (left and top inclusive).
  bool InBorder(int32_t i, const RPixel &p) const {
    const TRect &b = FImageBorder[size_t(i)];
    return p.X >= b.Left && p.X < b.Right && p.Y >= b.Top && p.Y < b.Bottom;
  }

  int32_t OrientElementCount() const { return int32_t(FElements.size()); }
  int32_t GetOrientElementCount() const { return OrientElementCount(); }
  int32_t PhotoCount() const { return int32_t(FFilesList.size()); }
  std::vector<std::string> &FilesList() { return FFilesList; }
  const std::vector<std::string> &FilesList() const { return FFilesList; }
  TImageParser &ImageParser() { return *FImageParser; }
  TCoordinateSystemOrientation Orientation() const { return FOrientation; }
  int32_t ErrorCode() const { return FErrorCode; }
  // The project folder whose photograph or orientation file the reading
  // failed on; empty when the last error (if any) was not one of reading a
  // project. Valid from the moment OnError fires.
  std::string FailedProject() const;
  int32_t MaxSide() const { return FMaxSide; }
  int32_t ProcessNumber() const { return FProcessNumber; }

  int32_t Border() const { return FBorder; }
  void SetBorder(int32_t v) { FBorder = v; }
  int32_t ImageNumber() const { return FImageNumber; }
  void SetImageNumber(int32_t v) { FImageNumber = v; }
  int32_t ImageProcessNumber() const { return FImageProcessNumber; }
  void SetImageProcessNumber(int32_t v) { FImageProcessNumber = v; }
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  bool StopRequested() const { return FStopProc; }
  bool PhotoFromScaner() const { return FPhotoFromScaner; }
  void SetPhotoFromScaner(bool v) { FPhotoFromScaner = v; }
  bool StayGrayScalePoints() const { return FStayGrayScalePoints; }
  void SetStayGrayScalePoints(bool v) { FStayGrayScalePoints = v; }
  TArray *TempArray() const { return FTempArray; }
  void SetTempArray(TArray *v) { FTempArray = v; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &v) { FTempDir = v; }
  bool UseScanChannel() const { return FUseScanChannel; }
  void SetUseScanChannel(bool v) { FUseScanChannel = v; }
  bool UseBorder() const { return FUseBorder; }
  void SetUseBorder(bool v) { FUseBorder = v; }
  bool UseTransformImage() const { return FUseTransformImage; }
  void SetUseTransformImage(bool v) { FUseTransformImage = v; }
  bool UseTransformRegion() const { return FUseTransformRegion; }
  void SetUseTransformRegion(bool v) { FUseTransformRegion = v; }
  double ProcFactor() const { return FProcFactor; }
  void SetProcFactor(double v) { FProcFactor = v; }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  const TProcChangeDoubleEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeDoubleEvent e) { FOnProcChange = std::move(e); }
  const TProcStartEvent &OnProcStart() const { return FOnProcStart; }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  const TReportActionEvent &OnReport() const { return FOnReport; }
  void SetOnReport(TReportActionEvent e) { FOnReport = std::move(e); }

  // Decoded photographs are kept in memory while they take at most this
  // many bytes together; the rest go to temporary files.
  static constexpr int64_t cPhotosInMemory = int64_t(1) << 30;
  int64_t PhotosInMemoryLimit() const { return FPhotosInMemoryLimit; }
  void SetPhotosInMemoryLimit(int64_t v) { FPhotosInMemoryLimit = v; }

  // A name in TempDir that no file has yet: prefix, a stamp unique to this
  // process and call, the process id, ".tmp".
  std::filesystem::path UniqueTempName(const std::string &aPrefix) const;

protected:
  bool FPause = false;
  bool FStopProc = false;
  int32_t FErrorCode = 0;
  int32_t FProcessNumber = -1;
  double FProcFactor = 0.0;
  int32_t FImageProcessNumber = 0;
  int32_t FImageNumber = 0;
  TArray *FTempArray = nullptr;

private:
  bool DecodePhoto(int32_t i);
  // Decodes the photographs from aFirst on, a few side by side, for
  // DecodePhoto to take in turn.
  void PrefetchPhotos(int32_t aFirst);
  // Waits for the photograph being written to its file and maps it; false
  // (error set) when that failed. Nothing to do when no write is under way.
  bool FinishPhotoWrite();

  std::unique_ptr<TImageParser> FImageParser;
  std::unique_ptr<TOrientationElementsInfo> FOEInfo;
  std::vector<std::unique_ptr<TOrientationElements>> FElements;
  std::vector<std::unique_ptr<TKvGraphObjectKeeper>> FRegions;
  std::vector<std::unique_ptr<TDirectingCosinuses>> FDC;
  // The decoded photographs and the temporary files that hold them.
  std::vector<std::unique_ptr<TBMP>> FPhotos;
  std::vector<std::filesystem::path> FPhotoFiles;
  // Two decoding rasters: one photograph is written to its file while the
  // next one decodes.
  std::unique_ptr<TBMPMem> FDecodeRaster[2];
  // Photographs decoded ahead of their turn (up to FPrefetchEnd), with
  // their readers' results.
  static constexpr int32_t cPrefetchPhotos = 4;
  std::vector<std::unique_ptr<TBMPMem>> FPrefetch;
  std::vector<int32_t> FPrefetchCode;
  std::vector<uint8_t> FPrefetchOk;
  int32_t FPrefetchEnd = 0;
  // The photograph decoded last (kept or in its decoding raster).
  TBMP *FDecoded = nullptr;
  // Bytes of the decoded photographs kept in memory, and their limit.
  int64_t FPhotosInMemory = 0;
  int64_t FPhotosInMemoryLimit = cPhotosInMemory;
  std::future<bool> FPhotoWrite;
  int32_t FPhotoWriteIndex = -1;
  std::vector<double> FFocusM, FXoM, FYoM;
  std::vector<uint8_t> FFounded;
  std::vector<TRect> FImageBorder;
  std::vector<RPointDbl> FImageCenter;
  std::vector<RPixel> FImageSize, FPixels;
  std::vector<double> FDist, FDistPix;
  std::vector<RPoint3DDbl> FRay;
  // Row-major rotation matrix and centre of each photo, for the projection.
  std::vector<std::array<double, 9>> FM;
  std::vector<RPoint3DDbl> FCentre;

  TProcChangeDoubleEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TErrorEvent FOnError;
  TReportActionEvent FOnReport;
  std::vector<std::string> FFilesList;
  bool FPhotoFromScaner = false;
  bool FStayGrayScalePoints = false;
  std::filesystem::path FTempDir;
  bool FUseScanChannel = false;
  TCoordinateSystemOrientation FOrientation = TCoordinateSystemOrientation::csoRight;
  int32_t FBorder = 0;
  bool FUseTransformImage = false;
  bool FUseTransformRegion = false;
  bool FUseBorder = false;
  int32_t FMaxSide = 0;
  // The photo ReadPhotoData is reading, -1 outside it or once all are read.
  int32_t FReadingPhoto = -1;
};
