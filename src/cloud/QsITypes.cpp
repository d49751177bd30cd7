/*
 * Keeps the catalogue of photographs a cloud is built from. Adding a photo reads its file through
 * the image parser and stores the EXIF make, model and focal length with the picture's size. From
 * these it derives the sensor width in millimetres, taken from a short table of known cameras or
 * else from the EXIF focal-plane resolution, and the focal length in pixels. Photos are owned by
 * position. Each gets an ID from a running counter, and deleting one shifts the later positions
 * down and reports the removed index. The facade's constructor forwards the catalogue's error and
 * progress events to its own handlers.
 */
#include "cloud/QsITypes.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>

#include <sys/stat.h>

#include "foundation/vrxImageParser.h"
#include "foundation/vrxProgress.h"

TQsIInterface *QsIInterface = nullptr;

namespace {

// Converts through unsigned char so bytes above 127 do not reach toupper as negative values.
std::string Upper(std::string s) {
  for (char &c : s)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

} // namespace

double QsKnownSensorWidth(const std::string &aMake, const std::string &aModel) {
  double width = 0;
  // Only this pair is compared without regard to case; the other two must match exactly.
  if (Upper(aMake) == "NIKON CORPORATION" && Upper(aModel) == "NIKON D5100")
    width = 23.6;
  if (aMake == "Canon" && aModel == "Canon PowerShot A10")
    width = 5.23;
  if (aMake == "Hasselblad" && aModel == "Hasselblad H3DII-39")
    width = 49;
  return width;
}

double QsFocalPlaneSide(int32_t aWidth, int32_t aHeight, uint32_t aExifWidth, uint32_t aExifHeight) {
  const double longer = std::max(aWidth, aHeight), shorter = std::min(aWidth, aHeight);
  const double exifLonger = std::max(aExifWidth, aExifHeight), exifShorter = std::min(aExifWidth, aExifHeight);
  if (shorter <= 0 || exifShorter <= 0)
    return longer;
  // A resized copy keeps the camera's pixel size and focal-plane resolution
  // in its EXIF; its sides keep their proportion. A cropped one keeps the
  // sensor's pixel pitch, so its own size is the one to take.
  const double aspect = longer / shorter, exifAspect = exifLonger / exifShorter;
  // Example: a 3000x2000 copy whose EXIF says 6000x4000 has the same aspect ratio 1.5, so the
  // result is 6000. A 3000x3000 crop gives 1.0 against 1.5, more than 1% apart, so the result is
  // 3000.
  return std::abs(aspect - exifAspect) <= 0.01 * exifAspect ? exifLonger : longer;
}

double QsResolutionUnitFactor(uint16_t aUnit) {
  switch (aUnit) {
  case 2: return 25.4;
  case 3: return 10;
  case 4: return 1;
  case 5: return 0.001;
  default: return 0;
  }
}

void TQsIImageCatalog::Clear() {
  FImageCatalog.clear();
  // Starts the ID counter again, so the next photo added gets ID 0.
  FLastID = -1;
}

void TQsIImageCatalog::ClearStop() {
  FErrorCode = 0;
  FStopProc = false;
  FPause = false;
}

void TQsIImageCatalog::DoError(int32_t aCode) {
  FErrorCode = aCode;
  if (FOnError)
    FOnError(aCode);
}

void TQsIImageCatalog::SetActiveNumber(int32_t v) {
  FActiveNumber = v;
  if (FOnChangeActive)
    FOnChangeActive();
}

void TQsIImageCatalog::AddImage(const std::string &aFileName) {
  const int32_t n = Count();
  // The new photo becomes active before its data is read, so OnChangeActive fires while its fields
  // still hold their defaults.
  FImageCatalog.push_back(std::make_unique<TQsCLImage>());
  SetActiveNumber(n);
  AddImageInfo(n, aFileName);
}

void TQsIImageCatalog::AddImageInfo(int32_t aNumber, const std::string &aFileName) {
  TQsCLImage &im = *GetImage(aNumber);
  // IDs only grow; a deleted photo's ID is not given out again until Clear or DeleteAll resets the
  // counter.
  FLastID += 1;
  im.SetID(FLastID);
  im.SetFileName(aFileName);
  if (FOnProcStart)
    FOnProcStart(kProcOpenImage);
  // Only a regular file is opened: a FIFO or a device would hold the
  // opening (and the window) until someone writes to it.
  struct stat st {};
  // On failure the photo stays in the catalogue with only its ID and file name set.
  if (::stat(aFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    DoError(IMG_ERR_READ);
  } else {
    TImageParser info;
    info.SetReadEXIF(true);
    // A photograph that lost part of its data would be used as if whole.
    info.SetRefuseDamagedJpeg(true);
    info.SetOnError([this](int32_t c) { DoError(c); });
    // The picture counts as opened only when the parse succeeded, raised no error and produced an
    // image.
    const bool opened = info.OpenImage(aFileName) && info.ErrorCode() == 0 && info.Image() != nullptr;
    im.SetManufacturer(info.Manufacturer());
    im.SetModel(info.CameraModel());
    im.SetFocus(info.FocalLength());
    im.SetWidth(opened ? int32_t(info.Image()->Width()) : 0);
    im.SetHeight(opened ? int32_t(info.Image()->Height()) : 0);
    im.SetCameraCCDWidth(QsKnownSensorWidth(im.Manufacturer(), im.Model()));
    // This is 0 when the picture was not opened, which leaves the focal length in pixels at 0.
    const double longer = im.Width() > im.Height() ? im.Width() : im.Height();
    const double fpx = info.FocalPlaneXResolution();
    if (im.CameraCCDWidth() == 0 && fpx != 0 && std::isfinite(fpx))
      im.SetCameraCCDWidth(QsFocalPlaneSide(im.Width(), im.Height(), info.ExifPixelXDimension(),
                                            info.ExifPixelYDimension()) *
                           QsResolutionUnitFactor(info.ResolutionUnit()) / fpx);
    if (im.Focus() != 0 && im.CameraCCDWidth() != 0 && longer != 0 && std::isfinite(im.CameraCCDWidth()))
      im.SetFocusInPixel(longer * im.Focus() / im.CameraCCDWidth());
    else
      im.SetFocusInPixel(0);
  }
  WaitWhilePaused(FPause, FStopProc);
  // A stop that is set once the wait returns is reported as error 1 for this photo.
  if (FStopProc)
    DoError(1);
}

void TQsIImageCatalog::DeleteImage(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  FImageCatalog.erase(FImageCatalog.begin() + aNumber);
  // Keeps the active number inside the shrunk catalogue; it becomes -1 when the last photo goes.
  if (FActiveNumber >= Count())
    SetActiveNumber(Count() - 1);
  if (FOnDeleteCatalog)
    FOnDeleteCatalog(aNumber);
}

void TQsIImageCatalog::DeleteAll() {
  // Deletes from the back so each index stays valid, and each deletion fires its own notification.
  for (int32_t i = Count() - 1; i >= 0; --i)
    DeleteImage(i);
  FLastID = -1;
}

int32_t TQsIImageCatalog::GetImageNumberByFileName(const std::string &aFileName) const {
  // Exact string comparison; the first match wins.
  for (int32_t i = 0; i < Count(); ++i)
    if (FImageCatalog[size_t(i)]->FileName() == aFileName)
      return i;
  return -1;
}

int32_t TQsIImageCatalog::GetImageNumber(int32_t aID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FImageCatalog[size_t(i)]->ID() == aID)
      return i;
  return -1;
}

std::string TQsIImageCatalog::GetImageName(int32_t aNumber) const {
  return std::filesystem::path(GetImage(aNumber)->FileName()).stem().string();
}

int32_t TQsIImageCatalog::SelectedCount() const {
  return int32_t(std::count_if(FImageCatalog.begin(), FImageCatalog.end(),
                               [](const auto &p) { return p->Selected(); }));
}

TQsIInterface::TQsIInterface(TQsISettings *aSettings)
    : FImageCatalog(std::make_unique<TQsIImageCatalog>()), FSettings(aSettings) {
  // Records the code before forwarding it, so ErrorCode is current when the handler runs.
  FImageCatalog->SetOnError([this](int32_t c) {
    FErrorCode = c;
    if (FOnError)
      FOnError(c);
  });
  FImageCatalog->SetOnProcChange([this](int32_t p) {
    if (FOnProcChange)
      FOnProcChange(p);
  });
  FImageCatalog->SetOnProcStart([this](int32_t c) {
    if (FOnProcStart)
      FOnProcStart(c);
  });
}
