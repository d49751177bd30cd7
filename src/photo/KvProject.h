#pragma once
// The image project of one photograph: a folder with a fixed-layout header
// ("Project.prj"), a lock file, the prepared raster of every step, control
// points and measurements, orientation elements, distortion polynomials,
// polygons, camera data, display options and history. One object holds one
// project at a time, owns every part and names every file.
//
// Error codes (also the parts' own codes arrive here): 1 stopped by the user,
// 12018 / 12019 / 12020 a raster was not read / reading failed / writing
// failed, 12028 "Project.prj" missing, 12029 the photograph's size differs
// from the camera's, 12030 the project could not be created, 12031 wrong
// header magic, 12032 header version not 6, 12033 the project cannot be
// opened or locked, 12034 re-encoding failed, 12035 preparing the raster
// failed, 12036 the matrix export failed, 12101 the geodetic export failed.
// Process codes (OnProcStart) 12005 to 12022 are a separate channel.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxImageParser.h"
#include "foundation/vrxSystem.h"
#include "photo/KvCamera.h"
#include "photo/KvElements.h"
#include "photo/KvHistory.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"
#include "photo/KvPrjSettings.h"
#include "photo/KvSelection.h"
#include "photo/vrxCalibrationTypes.h"

constexpr int32_t KV_ERR_IMAGE_NOT_READ = 12018;
constexpr int32_t KV_ERR_IMAGE_READ = 12019;
constexpr int32_t KV_ERR_IMAGE_WRITE = 12020;
constexpr int32_t KV_ERR_PRJ_MISSING = 12028;
constexpr int32_t KV_ERR_PRJ_SIZE = 12029;
constexpr int32_t KV_ERR_PRJ_CREATE = 12030;
constexpr int32_t KV_ERR_PRJ_MAGIC = 12031;
constexpr int32_t KV_ERR_PRJ_VERSION = 12032;
constexpr int32_t KV_ERR_PRJ_OPEN = 12033;
constexpr int32_t KV_ERR_PRJ_REENCODE = 12034;
constexpr int32_t KV_ERR_PRJ_PREPARE = 12035;
constexpr int32_t KV_ERR_PRJ_MATRIX_EXPORT = 12036;

// Process codes.
constexpr int32_t KV_PROC_WRITE_FORMAT = 12005;
constexpr int32_t KV_PROC_PREPARE_IMAGE = 12006;
constexpr int32_t KV_PROC_HEADER = 12007;
constexpr int32_t KV_PROC_HISTORY = 12008;
constexpr int32_t KV_PROC_SETTINGS = 12009;
constexpr int32_t KV_PROC_DESCRIPTION = 12010;
constexpr int32_t KV_PROC_BASE_POINTS = 12011;
constexpr int32_t KV_PROC_AUTO_DEFINES = 12012;
constexpr int32_t KV_PROC_ELEMENTS = 12013;
constexpr int32_t KV_PROC_POLINOMS = 12014;
constexpr int32_t KV_PROC_CAMERA = 12015;
constexpr int32_t KV_PROC_IMAGE = 12016;
constexpr int32_t KV_PROC_DEFINES = 12017;
constexpr int32_t KV_PROC_DELTA = 12018;
constexpr int32_t KV_PROC_LINES_X = 12019;
constexpr int32_t KV_PROC_LINES_Y = 12020;
constexpr int32_t KV_PROC_REGIONS = 12021;
constexpr int32_t KV_PROC_LOCK = 12022;

// Size of "Project.prj".
constexpr int32_t KV_PROJECT_HEADER_SIZE = 548;

enum class TImageWriteFormat : int { iwfBMP = 0, iwfJPG = 1, iwfTIFF = 2 };
// ".bmp", ".jpg", ".tif".
const std::string &ExtentionWriteFormat(TImageWriteFormat aFormat);
// "BMP", "JPEG", "TIFF".
const std::string &CaptionWriteFormat(TImageWriteFormat aFormat);

// Reads a raster file into a project raster holder and writes it back.
class TKvImageParser : public TImageParser {
public:
  TKvImageParser();

  void ReadImage(const std::string &aFileName);
  // A raster that was not written is an error (12020).
  void WriteImage(const std::string &aFileName);

  TKvImage *KvImage() const { return FKvImage; }
  void SetKvImage(TKvImage *aValue) { FKvImage = aValue; }
  int32_t KvErrorCode() const { return FKvErrorCode; }
  void SetKvErrorCode(int32_t aValue) { FKvErrorCode = aValue; }
  void SetOnKvError(TErrorEvent aEvent) { FOnKvError = std::move(aEvent); }
  int32_t JPEGQuality() const { return FJPEGQuality; }
  void SetJPEGQuality(int32_t aValue) { FJPEGQuality = aValue; }
  bool SaveExif() const { return FSaveExif; }
  void SetSaveExif(bool aValue) { FSaveExif = aValue; }

private:
  void DoKvError(int32_t aCode);

  TKvImage *FKvImage = nullptr;
  TErrorEvent FOnKvError;
  int32_t FKvErrorCode = 0;
  int32_t FJPEGQuality = 100;
  bool FSaveExif = false;
};

class TKvProject {
public:
  static constexpr int32_t CurrentVersion = 6;
  static constexpr int32_t CurrentSubVersion = 3;
  static constexpr int32_t DefaultImageResolution = 1000;

  TKvProject();
  ~TKvProject();
  TKvProject(const TKvProject &) = delete;
  TKvProject &operator=(const TKvProject &) = delete;

  // A new project in ProjectPath (an existing empty folder), left locked
  // with its raster released (its size kept). aRotateAngle: 0, 90, 180 or 270, clockwise.
  void CreateProject(const std::string &aProjectName, TImageWriteFormat aWriteFormat, const std::string &aImageFileName,
                     const TKvCamera &aCamera, int32_t aRotateAngle, TCoordinateSystemOrientation aSystemOrientation);
  void CreateProjectFile();
  void OpenProject(bool aReadImage);
  void OpenProjectInfoOnly();
  void ReadProjectHeader();
  void WriteHeader();
  void CloseProjectHeader() {}
  void ReadStepData(bool aReadImage);
  void ReadImageFile();
  void ReadImageInfo();
  // Frees the raster and keeps the picture's size, which the orientation
  // (image coordinates count from the picture's centre) and the
  // orientation-info file need while the raster is not loaded.
  void ReleaseImage();
  // A raster holder without a size (its raster released before it kept the
  // size, or an info file that holds none) takes the size of the current
  // step's picture file. False when the holder has no size and the picture
  // cannot be read.
  bool RestoreImageSize();
  // Writes the orientation-info file; a picture whose size is not known is
  // not written with a size of 0 (12112).
  void SaveElementsInfo();
  void SetCurrentVersion();
  void CloseProject();
  void StopProc();

  // Steps, write format and exports.
  int32_t Step() const { return FStep; }
  void SetStep(int32_t aValue);
  TImageWriteFormat WriteFormat() const { return FWriteFormat; }
  void SetWriteFormat(TImageWriteFormat aValue);
  void WriteStepData();
  // Writes the object positions that the manual measurements give under the
  // current orientation, and their differences from the base points. Returns
  // the number of points written; aSkipped gets those left out (no base
  // point, or a ray parallel to the point's plane).
  int32_t ExportGeoPoints(const std::string &aFilename, int32_t *aSkipped = nullptr);
  // Copies the project's shift matrix into aMatrixFolder, named from the
  // camera model and focal length.
  void ExportMatrix(const std::string &aMatrixFolder);
  // The file ExportMatrix writes for this project.
  std::string ExportMatrixFileName(const std::string &aMatrixFolder) const;

  void Lock();
  void Unlock();
  bool Locked() const { return FLockFd >= 0; }

  // Header fields. Writing one writes the header and fires OnChange.
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t) {}
  int32_t SubVersion() const { return FSubVersion; }
  const std::string &ProjectName() const { return FProjectName; }
  void SetProjectName(const std::string &aValue);
  double CreateDateTime() const { return FCreateDateTime; }
  void SetCreateDateTime(double aValue);
  int32_t MaxStep() const { return FMaxStep; }
  void SetMaxStep(int32_t aValue);
  int32_t ImageResolution() const { return FImageResolution; }
  void SetImageResolution(int32_t aValue);
  const std::string &ImageName() const { return FImageName; }
  void SetImageName(const std::string &aValue);

  int32_t ErrorCode() const { return FErrorCode; }
  // The folder, with a trailing "/".
  const std::string &ProjectPath() const { return FProjectPath; }
  void SetProjectPath(const std::string &aValue) { FProjectPath = AddBackslash(aValue); }
  // The display options a new project starts from; the program's
  // "Config/Default.cfg" unless set.
  const std::string &DefaultConfigFileName() const { return FDefaultConfigFileName; }
  void SetDefaultConfigFileName(const std::string &aValue) { FDefaultConfigFileName = aValue; }
  std::string HeaderFileName() const { return FProjectPath + "Project.prj"; }
  const std::string &InfoFileName() const { return FInfoFileName; }
  const std::string &LogFileName() const { return FLogFileName; }
  const std::string &BasePointsFileName() const { return FBasePointsFileName; }
  const std::string &MatrixFileName() const { return FMatrixFileName; }
  const std::string &ImageFileName() const { return FImageFileName; }
  const std::string &PreviewFileName() const { return FPreviewFileName; }
  std::string ElementsInfoFileName() const { return FProjectPath + "Calibr/OEI.txt"; }

  TKvPrjSettings &PrjSettings() { return *FPrjSettings; }
  TBasePoints &BasePoints() { return *FBasePoints; }
  TDefinePoints &DefinePoints() { return *FDefinePoints; }
  TDefinePoints &AutoDefinePoints() { return *FAutoDefinePoints; }
  TDefinePoints &DeltaPoints() { return *FDeltaPoints; }
  TOrientationElements &OrientationElements() { return *FOrientationElements; }
  TOrientationElementsInfo &ElementsInfo() { return *FElementsInfo; }
  TPolinomKeeper &PolinomKeeper() { return *FPolinomKeeper; }
  std::vector<std::string> &Description() { return FDescription; }
  TKvImage &Image() { return *FImage; }
  TKvGraphObjectKeeper &LinesX() { return *FLinesX; }
  TKvGraphObjectKeeper &LinesY() { return *FLinesY; }
  TKvGraphObjectKeeper &TransformRegions() { return *FTransformRegions; }
  TKvGraphObjectKeeper &StandardMark() { return *FStandardMark; }
  TKvGraphObjectKeeper &StandardMarkCenter() { return *FStandardMarkCenter; }
  TFindPointsSelection &FindPointsSelection() { return *FFindPointsSelection; }
  TKvHistory &History() { return *FHistory; }
  TKvCameraInfo &CameraInfo() { return *FCameraInfo; }

  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }

  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnProcStart(TProcStartEvent aEvent) { FOnProcStart = std::move(aEvent); }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }
  void SetOnChangeStep(TEvent aEvent) { FOnChangeStep = std::move(aEvent); }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnChangeElements(TEvent aEvent) { FOnChangeElements = std::move(aEvent); }

  void DoError(int32_t aCode);

private:
  enum class THeaderAccess { Read, Write, Create };
  // Maps "Project.prj" and reads (Read) or writes (Write, Create) all fields.
  bool AccessHeader(THeaderAccess aAccess);
  void SetFileNames();
  void SetStepFileNames();
  std::string StepImageName(int32_t aStep, TImageWriteFormat aFormat) const;
  void PrepareImage(int32_t aRotateAngle);
  void CheckDefines();
  void RestoreCameraInfo();
  void DeleteStepFiles(int32_t aFirst, int32_t aLast, TImageWriteFormat aFormat);
  bool WaitWhilePaused();
  void LoadDescription();
  bool SaveDescription();
  void DoProcStart(int32_t aCode) { Fire(FOnProcStart, aCode); }
  void DoProcChange(int32_t aPos) { Fire(FOnProcChange, aPos); }
  void DoChange() { Fire(FOnChange); }
  void DoChangeStep() { Fire(FOnChangeStep); }

  int32_t FVersion = 0;
  int32_t FSubVersion = 0;
  std::string FProjectName;
  double FCreateDateTime = 0.0;
  TImageWriteFormat FWriteFormat = TImageWriteFormat::iwfBMP;
  int32_t FStep = 0;
  int32_t FMaxStep = 0;
  int32_t FImageResolution = DefaultImageResolution;
  std::string FImageName;

  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  std::string FProjectPath;
  std::string FDefaultConfigFileName;
  std::string FInfoFileName;
  std::string FLogFileName;
  std::string FBasePointsFileName;
  std::string FMatrixFileName;
  std::string FImageFileName;
  std::string FPreviewFileName;

  std::unique_ptr<TKvPrjSettings> FPrjSettings;
  std::unique_ptr<TBasePoints> FBasePoints;
  std::unique_ptr<TDefinePoints> FDefinePoints;
  std::unique_ptr<TDefinePoints> FAutoDefinePoints;
  std::unique_ptr<TDefinePoints> FDeltaPoints;
  std::unique_ptr<TOrientationElements> FOrientationElements;
  std::unique_ptr<TOrientationElementsInfo> FElementsInfo;
  std::unique_ptr<TPolinomKeeper> FPolinomKeeper;
  std::vector<std::string> FDescription;
  std::unique_ptr<TKvImage> FImage;
  std::unique_ptr<TKvGraphObjectKeeper> FLinesX;
  std::unique_ptr<TKvGraphObjectKeeper> FLinesY;
  std::unique_ptr<TKvGraphObjectKeeper> FTransformRegions;
  std::unique_ptr<TKvGraphObjectKeeper> FStandardMark;
  std::unique_ptr<TKvGraphObjectKeeper> FStandardMarkCenter;
  std::unique_ptr<TFindPointsSelection> FFindPointsSelection;
  std::unique_ptr<TKvHistory> FHistory;
  std::unique_ptr<TKvCameraInfo> FCameraInfo;

  TProcStartEvent FOnProcStart;
  TProcChangeEvent FOnProcChange;
  TEvent FOnChangeStep;
  TEvent FOnChange;
  TEvent FOnChangeElements;

  int FLockFd = -1;
  bool FPause = false;
  bool FStopProc = false;
};
