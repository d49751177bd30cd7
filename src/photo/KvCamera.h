#pragma once
// The camera catalogue (one ".cmr" file per calibrated camera under a folder
// tree) and the camera data of one image project ("Calibr/CameraInfo.cmi").
//
// Error codes: 12011 / 12012 reading / writing a camera file failed (also a
// camera name that cannot be a file name), 12005 the project camera file is
// missing, 12006 / 12007 reading / writing it failed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxCameraInfo.h"
#include "foundation/vrxSystem.h"

class TKvImage;
class TOrientationElements;

constexpr int32_t KV_ERR_CAMERA_READ = 12011;
constexpr int32_t KV_ERR_CAMERA_WRITE = 12012;
constexpr int32_t KV_ERR_CAMERAINFO_MISSING = 12005;
constexpr int32_t KV_ERR_CAMERAINFO_READ = 12006;
constexpr int32_t KV_ERR_CAMERAINFO_WRITE = 12007;

// A camera name is a file name in the catalogue folder: not empty, no folder
// separators, no "..", no control characters.
bool ValidCameraName(const std::string &aName);

// Dates of camera files: "dd.mm.yyyy" written; that, "dd/mm/yyyy" and
// "yyyy-mm-dd" read. Days since 1899-12-30.
std::string FormatCameraDate(double aDateTime);
bool ParseCameraDate(const std::string &aText, double &aDateTime);
// The local date and time now, as days since 1899-12-30.
double NowDateTime();

class TKvCamera {
public:
  TKvCamera() = default;
  TKvCamera(const TKvCamera &) = delete;
  TKvCamera &operator=(const TKvCamera &) = delete;

  void Assign(const TKvCamera &aCamera);
  void ReadCamera();
  void WriteCamera();
  void DoError(int32_t aCode);

  const std::string &CameraName() const { return FCameraName; }
  void SetCameraName(const std::string &aValue) { FCameraName = aValue; }
  const std::string &Description() const { return FDescription; }
  void SetDescription(const std::string &aValue) { FDescription = aValue; }
  double CreateDate() const { return FCreateDate; }
  void SetCreateDate(double aValue) { FCreateDate = aValue; }
  int32_t ImageWidth() const { return FImageWidth; }
  void SetImageWidth(int32_t aValue) { FImageWidth = aValue; }
  int32_t ImageHeight() const { return FImageHeight; }
  void SetImageHeight(int32_t aValue) { FImageHeight = aValue; }
  double Focus() const { return FFocus; }
  void SetFocus(double aValue) { FFocus = aValue; }
  double Xo() const { return FXo; }
  void SetXo(double aValue) { FXo = aValue; }
  double Yo() const { return FYo; }
  void SetYo(double aValue) { FYo = aValue; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  std::string FCameraName;
  std::string FDescription;
  double FCreateDate = 0.0;
  int32_t FImageWidth = 0;
  int32_t FImageHeight = 0;
  double FFocus = 0.0;
  double FXo = 0.0;
  double FYo = 0.0;
  std::string FFileName;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};

class TKvCameraKeeper {
public:
  TKvCameraKeeper();
  ~TKvCameraKeeper();
  TKvCameraKeeper(const TKvCameraKeeper &) = delete;
  TKvCameraKeeper &operator=(const TKvCameraKeeper &) = delete;

  void ReadCatalog();
  void WriteCatalog();
  void Clear();
  // Null for an index outside the catalogue.
  TKvCamera *GetCamera(int32_t aNumber) const;
  int32_t Count() const { return static_cast<int32_t>(FCameras.size()); }
  int32_t GetCameraNumber(const std::string &aCameraName) const;
  TKvCamera *GetCameraByName(const std::string &aCameraName) const { return GetCamera(GetCameraNumber(aCameraName)); }
  bool NameDublicated(const std::string &aCameraName) const { return GetCameraNumber(aCameraName) >= 0; }
  void AddCamera(const std::string &aName, const std::string &aDescription, const TKvImage &aImage,
                 const TOrientationElements &aElements);
  // Writes the camera under its new name first and removes the old file only
  // then. A name that cannot be a file name is refused (12012, false).
  bool ChangeCameraName(int32_t aNumber, const std::string &aNewName);
  void DeleteCamera(int32_t aNumber);
  // The program's own folder followed by "Cameras/".
  std::string DefaultPath() const;

  const std::string &Path() const { return FPath; }
  void SetPath(const std::string &aValue) { FPath = aValue; }
  const TKvCamera &StandardCamera() const { return *FStandardCamera; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void DoError(int32_t aCode);

private:
  std::string CameraFile(const std::string &aName) const;

  std::vector<std::unique_ptr<TKvCamera>> FCameras;
  std::string FPath;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TEvent FOnChange;
  std::unique_ptr<TKvCamera> FStandardCamera;
};

class TKvCameraInfo : public TCameraInfo {
public:
  void ReadInfo();
  void WriteInfo();
  void DoError(int32_t aCode);

  const std::string &CameraCalibr() const { return FCameraCalibr; }
  void SetCameraCalibr(const std::string &aValue) { FCameraCalibr = aValue; }
  // The project camera file's own error channel.
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  std::string FCameraCalibr;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};
