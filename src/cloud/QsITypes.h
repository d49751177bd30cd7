#pragma once
// The photo catalogue of the photo cloud: the photographs a cloud is built
// from, each with the camera data read from its EXIF information and the
// focal length in pixels the bundle adjustment starts from; and the module's
// facade that the kernel creates once per run.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QsISettings.h"
#include "foundation/vrxSystem.h"

// Process code fired for each photo being read.
inline constexpr int32_t kProcOpenImage = 110001;

// One photograph of the catalogue.
class TQsCLImage {
public:
  int32_t ID() const { return FID; }
  void SetID(int32_t v) { FID = v; }
  const std::string &Manufacturer() const { return FManufacturer; }
  void SetManufacturer(const std::string &v) { FManufacturer = v; }
  const std::string &Model() const { return FModel; }
  void SetModel(const std::string &v) { FModel = v; }
  double Focus() const { return FFocus; }
  void SetFocus(double v) { FFocus = v; }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t v) { FWidth = v; }
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t v) { FHeight = v; }
  double FocusInPixel() const { return FFocusInPixel; }
  void SetFocusInPixel(double v) { FFocusInPixel = v; }
  double CameraCCDWidth() const { return FCameraCCDWidth; }
  void SetCameraCCDWidth(double v) { FCameraCCDWidth = v; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  const std::string &UndistName() const { return FUndistName; }
  void SetUndistName(const std::string &v) { FUndistName = v; }
  bool Selected() const { return FSelected; }
  void SetSelected(bool v) { FSelected = v; }

private:
  int32_t FID = 0;
  std::string FManufacturer;
  std::string FModel;
  double FFocus = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  double FFocusInPixel = 0;
  double FCameraCCDWidth = 0;
  std::string FFileName;
  std::string FUndistName;
  bool FSelected = false;
};

using TImageCatalogsEvent = std::function<void(int32_t aCatalogNumber)>;

// Sensor width in millimetres of the cameras the catalogue knows; 0 for any other.
double QsKnownSensorWidth(const std::string &aMake, const std::string &aModel);
// The longer side, in pixels, of the picture the EXIF focal-plane resolution
// refers to: the camera's own (the EXIF pixel size, 0 when absent) for a
// resized copy of the same proportions, else the picture's own.
double QsFocalPlaneSide(int32_t aWidth, int32_t aHeight, uint32_t aExifWidth, uint32_t aExifHeight);
// Millimetres per focal-plane resolution unit: 25.4 for inches (2), 10 for
// centimetres (3), 1 for millimetres (4), 0.001 for micrometres (5), 0 otherwise.
double QsResolutionUnitFactor(uint16_t aUnit);

class TQsIImageCatalog {
public:
  TQsIImageCatalog() = default;
  ~TQsIImageCatalog() { Clear(); }
  TQsIImageCatalog(const TQsIImageCatalog &) = delete;
  TQsIImageCatalog &operator=(const TQsIImageCatalog &) = delete;

  void Clear();
  void ClearStop();
  void AddImage(const std::string &aFileName);
  void AddImageInfo(int32_t aNumber, const std::string &aFileName);
  void DeleteImage(int32_t aNumber);
  void DeleteAll();
  TQsCLImage *GetImage(int32_t aNumber) const { return FImageCatalog.at(size_t(aNumber)).get(); }
  bool GetImageAdded(const std::string &aFileName) const { return GetImageNumberByFileName(aFileName) >= 0; }
  int32_t GetImageNumberByFileName(const std::string &aFileName) const;
  int32_t GetImageNumber(int32_t aID) const;
  // The file name without folder and extension.
  std::string GetImageName(int32_t aNumber) const;

  TQsCLImage *ActiveImage() const { return GetImage(FActiveNumber); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t v);
  int32_t Count() const { return int32_t(FImageCatalog.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t LastID() const { return FLastID; }
  void SetLastID(int32_t v) { FLastID = v; }
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  bool StopProc() const { return FStopProc; }
  void SetStopProc(bool v) {
    FPause = false;
    FStopProc = v;
  }
  int32_t SelectedCount() const;

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeActive(TEvent e) { FOnChangeActive = std::move(e); }
  void SetOnDeleteCatalog(TImageCatalogsEvent e) { FOnDeleteCatalog = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }

private:
  void DoError(int32_t aCode);

  std::vector<std::unique_ptr<TQsCLImage>> FImageCatalog;
  int32_t FLastID = -1;
  int32_t FActiveNumber = -1;
  bool FPause = false;
  bool FStopProc = false;
  int32_t FErrorCode = 0;
  TEvent FOnChange;
  TEvent FOnChangeActive;
  TErrorEvent FOnError;
  TImageCatalogsEvent FOnDeleteCatalog;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
};

// The photo catalogue's facade.
class TQsIInterface {
public:
  explicit TQsIInterface(TQsISettings *aSettings);
  ~TQsIInterface() = default;
  TQsIInterface(const TQsIInterface &) = delete;
  TQsIInterface &operator=(const TQsIInterface &) = delete;

  TQsIImageCatalog *ImageCatalog() const { return FImageCatalog.get(); }
  TQsISettings *Settings() const { return FSettings; }
  void SetSettings(TQsISettings *v) { FSettings = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnDeleteCatalog(TImageCatalogsEvent e) { FOnDeleteCatalog = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }

private:
  std::unique_ptr<TQsIImageCatalog> FImageCatalog;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TImageCatalogsEvent FOnDeleteCatalog;
  TQsISettings *FSettings = nullptr;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
};

// The program-wide photo catalogue facade (set by the kernel).
extern TQsIInterface *QsIInterface;
