/*
 * Reads and writes camera data as INI files. A camera holds a name, description, creation date,
 * image size, focus and principal point offsets. The keeper loads every ".cmr" file in its folder
 * into a list and adds, renames and deletes cameras, and the project camera info holds model,
 * focus text, calibration and image size. Dates are stored as days counted from 1899-12-30 and
 * converted to and from text by the free functions here. Each class keeps its own error code and
 * reports it through its OnError handler; keeper cameras pass their errors on to the keeper.
 */
#include "photo/KvCamera.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {

const char *const kCameraTitle = "* Camera Info File *";
const char *const kCameraInfoTitle = "* Kelvadrin Camera Info File *";
// 1899-12-30, the day 0 of the stored dates.
constexpr std::chrono::sys_days kDayZero = std::chrono::sys_days{std::chrono::year{1899} / 12 / 30};

// Reads exactly aCount decimal digits starting at aAt, e.g. "0712" from 0 with count 4 gives 712;
// any non-digit gives -1, which the caller's negative check rejects. The caller must keep the
// range inside the string, as ParseCameraDate does by requiring length 10.
int Digits(const std::string &aText, size_t aAt, size_t aCount) {
  int v = 0;
  for (size_t i = 0; i < aCount; ++i) {
    const char c = aText[aAt + i];
    if (c < '0' || c > '9')
      return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

} // namespace

bool ValidCameraName(const std::string &aName) {
  // Refusing "." and any "..", together with separators and control characters below, keeps
  // CameraFile(name) a file directly inside the catalogue folder.
  if (aName.empty() || aName == "." || aName.find("..") != std::string::npos)
    return false;
  for (unsigned char c : aName)
    if (c < 32 || c == '/' || c == '\\')
      return false;
  return true;
}

double NowDateTime() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const std::chrono::sys_days day{std::chrono::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  // Whole days plus the time of day as a fraction, so noon on 1900-01-01 gives 2 + 43200/86400 =
  // 2.5.
  return double((day - kDayZero).count()) + (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec) / 86400.0;
}

std::string FormatCameraDate(double aDateTime) {
  // Non-finite or very large values fall back to day 0, which keeps the floor and int cast in
  // range; the time-of-day fraction is dropped, and floor sends -0.5 to the day before day 0.
  if (!std::isfinite(aDateTime) || std::fabs(aDateTime) > 3.0e6)
    aDateTime = 0;
  const std::chrono::year_month_day ymd{kDayZero + std::chrono::days{static_cast<int>(std::floor(aDateTime))}};
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02u.%02u.%04d", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()));
  return buf;
}

bool ParseCameraDate(const std::string &aText, double &aDateTime) {
  int d = -1, m = -1, y = -1;
  // The separator at index 2 must repeat at index 5, so "07.03/2021" matches neither form and is
  // refused.
  if (aText.size() == 10 && (aText[2] == '.' || aText[2] == '/') && aText[5] == aText[2]) {
    d = Digits(aText, 0, 2);
    m = Digits(aText, 3, 2);
    y = Digits(aText, 6, 4);
  } else if (aText.size() == 10 && aText[4] == '-' && aText[7] == '-') {
    y = Digits(aText, 0, 4);
    m = Digits(aText, 5, 2);
    d = Digits(aText, 8, 2);
  }
  // A form that did not match leaves the -1 starts, and a bad digit gives -1, so either one
  // returns false and aDateTime keeps its value.
  if (d < 0 || m < 0 || y < 0)
    return false;
  const std::chrono::year_month_day ymd{std::chrono::year{y} / m / d};
  // Rejects impossible dates such as 31.02 or month 13, which the digit checks let through.
  if (!ymd.ok())
    return false;
  // Only whole days are stored, e.g. "31.12.1899" gives 1.
  aDateTime = double((std::chrono::sys_days{ymd} - kDayZero).count());
  return true;
}

// ------------------------------------------------------------------ TKvCamera

void TKvCamera::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvCamera::Assign(const TKvCamera &aCamera) {
  FFileName = aCamera.FFileName;
  FCameraName = aCamera.FCameraName;
  FCreateDate = aCamera.FCreateDate;
  FDescription = aCamera.FDescription;
  FImageHeight = aCamera.FImageHeight;
  FImageWidth = aCamera.FImageWidth;
  FFocus = aCamera.FFocus;
  FXo = aCamera.FXo;
  FYo = aCamera.FYo;
}

// Keys missing from the file keep the current values as defaults; the date changes only when it
// parses. The name comes from the file stem, not from the "Name" key that WriteCamera writes.
void TKvCamera::ReadCamera() {
  try {
    std::error_code ec;
    platform::TIniFile ini(FFileName);
    if (!std::filesystem::is_regular_file(FFileName, ec) || !ini.Loaded()) {
      DoError(KV_ERR_CAMERA_READ);
      return;
    }
    FDescription = kv::ReadAnsiString(ini, "COMMON", "Description", FDescription);
    double date = 0;
    if (ParseCameraDate(ini.ReadString("COMMON", "Date", ""), date))
      FCreateDate = date;
    FImageWidth = ini.ReadInteger("IMAGE", "Width", FImageWidth);
    FImageHeight = ini.ReadInteger("IMAGE", "Height", FImageHeight);
    FFocus = ReadIniFloat(ini, "ELEMENTS", "Focus", FFocus);
    FXo = ReadIniFloat(ini, "ELEMENTS", "Xo", FXo);
    FYo = ReadIniFloat(ini, "ELEMENTS", "Yo", FYo);
    FCameraName = std::filesystem::path(FFileName).stem().string();
  } catch (...) {
    DoError(KV_ERR_CAMERA_READ);
  }
}

void TKvCamera::WriteCamera() {
  try {
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(kCameraTitle, {"COMMON", "IMAGE", "ELEMENTS"}));
    w.WriteString("COMMON", "Name", FCameraName);
    w.WriteString("COMMON", "Description", FDescription);
    w.WriteString("COMMON", "Date", FormatCameraDate(FCreateDate));
    w.WriteInteger("IMAGE", "Width", FImageWidth);
    w.WriteInteger("IMAGE", "Height", FImageHeight);
    w.WriteLocaleFloat("ELEMENTS", "Focus", FFocus);
    w.WriteLocaleFloat("ELEMENTS", "Xo", FXo);
    w.WriteLocaleFloat("ELEMENTS", "Yo", FYo);
    if (!w.Commit())
      DoError(KV_ERR_CAMERA_WRITE);
  } catch (...) {
    DoError(KV_ERR_CAMERA_WRITE);
  }
}

// ------------------------------------------------------------ TKvCameraKeeper

TKvCameraKeeper::TKvCameraKeeper() : FStandardCamera(std::make_unique<TKvCamera>()) {
  // The standard camera is built here only to give the default focus.
  FStandardCamera->SetFocus(KV_DEFAULT_FOCUS);
}

TKvCameraKeeper::~TKvCameraKeeper() {
  // The handler is dropped first so destruction sends no change notice.
  FOnChange = nullptr;
  Clear();
}

void TKvCameraKeeper::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

std::string TKvCameraKeeper::CameraFile(const std::string &aName) const { return AddBackslash(FPath) + aName + ".cmr"; }

std::string TKvCameraKeeper::DefaultPath() const { return kv::ProgramFolder() + "Cameras/"; }

void TKvCameraKeeper::Clear() {
  FCameras.clear();
  Fire(FOnChange);
}

TKvCamera *TKvCameraKeeper::GetCamera(int32_t aNumber) const {
  // Negative numbers, including -1 from GetCameraNumber, give null, so GetCameraByName is null for
  // an unknown name.
  if (aNumber < 0 || aNumber >= Count())
    return nullptr;
  return FCameras[static_cast<size_t>(aNumber)].get();
}

int32_t TKvCameraKeeper::GetCameraNumber(const std::string &aCameraName) const {
  for (size_t i = 0; i < FCameras.size(); ++i)
    if (FCameras[i]->CameraName() == aCameraName)
      return static_cast<int32_t>(i);
  return -1;
}

void TKvCameraKeeper::ReadCatalog() {
  // The handler is held aside so Clear does not notify with an empty list. It is restored and
  // fired once at the end, even when an exception left only part of the folder read.
  TEvent saved = std::move(FOnChange);
  FOnChange = nullptr;
  Clear();
  try {
    std::vector<std::string> files;
    FindFiles(AddBackslash(FPath), "*.cmr", files, false);
    for (const auto &f : files) {
      // A new scratch camera for each file starts with error code 0, since TKvCamera never resets
      // it. Having no OnError, it skips unreadable files silently; only clean reads whose name
      // differs from the standard camera are kept.
      TKvCamera scratch;
      scratch.SetFileName(f);
      scratch.ReadCamera();
      if (scratch.ErrorCode() == 0 && scratch.CameraName() != FStandardCamera->CameraName()) {
        auto c = std::make_unique<TKvCamera>();
        // Forwarding lets camera errors set the keeper's FErrorCode, which ChangeCameraName relies
        // on.
        c->SetOnError([this](int32_t aCode) { DoError(aCode); });
        c->Assign(scratch);
        FCameras.push_back(std::move(c));
      }
    }
  } catch (...) {
  }
  FOnChange = std::move(saved);
  Fire(FOnChange);
}

void TKvCameraKeeper::WriteCatalog() {
  for (auto &c : FCameras) {
    // An invalid name is reported and skipped, and the remaining cameras are still written.
    if (!ValidCameraName(c->CameraName())) {
      DoError(KV_ERR_CAMERA_WRITE);
      continue;
    }
    // The file path is rebuilt from the name, so each camera is saved as "<folder>/<name>.cmr".
    c->SetFileName(CameraFile(c->CameraName()));
    c->WriteCamera();
  }
}

void TKvCameraKeeper::AddCamera(const std::string &aName, const std::string &aDescription, const TKvImage &aImage,
                                const TOrientationElements &aElements) {
  auto c = std::make_unique<TKvCamera>();
  c->SetOnError([this](int32_t aCode) { DoError(aCode); });
  c->SetCameraName(aName);
  c->SetDescription(aDescription);
  c->SetCreateDate(NowDateTime());
  c->SetImageWidth(aImage.Width());
  c->SetImageHeight(aImage.Height());
  c->SetFocus(aElements.Focus());
  c->SetXo(aElements.Xo());
  c->SetYo(aElements.Yo());
  FCameras.push_back(std::move(c));
  Fire(FOnChange);
}

bool TKvCameraKeeper::ChangeCameraName(int32_t aNumber, const std::string &aNewName) {
  TKvCamera *c = GetCamera(aNumber);
  if (!c)
    return false;
  if (!ValidCameraName(aNewName)) {
    DoError(KV_ERR_CAMERA_WRITE);
    return false;
  }
  const std::string oldFile = c->FileName();
  const std::string oldName = c->CameraName();
  const std::string newFile = CameraFile(aNewName);
  c->SetCameraName(aNewName);
  c->SetFileName(newFile);
  // Cleared so that only an error forwarded from this WriteCamera, through the handler set in
  // AddCamera or ReadCatalog, counts as failure.
  FErrorCode = 0;
  c->WriteCamera();
  if (FErrorCode != 0) {
    // The old file stays the camera's file when the new one was not written.
    c->SetCameraName(oldName);
    c->SetFileName(oldFile);
    return false;
  }
  std::error_code ec;
  // The equivalence test stops the just-written file from being removed when old and new paths
  // name the same file. Errors go into ec instead of throwing.
  if (!oldFile.empty() && !std::filesystem::equivalent(oldFile, newFile, ec))
    std::filesystem::remove(oldFile, ec);
  Fire(FOnChange);
  return true;
}

void TKvCameraKeeper::DeleteCamera(int32_t aNumber) {
  TKvCamera *c = GetCamera(aNumber);
  if (!c)
    return;
  std::error_code ec;
  if (!c->FileName().empty())
    std::filesystem::remove(c->FileName(), ec);
  // aNumber was already range-checked by GetCamera; a failed file removal is ignored.
  FCameras.erase(FCameras.begin() + aNumber);
  Fire(FOnChange);
}

// -------------------------------------------------------------- TKvCameraInfo

void TKvCameraInfo::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// Unlike ReadCamera, keys missing here become empty strings or 0 instead of keeping earlier
// values. A missing file (12005) is reported apart from an unreadable one (12006).
void TKvCameraInfo::ReadInfo() {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(FileName(), ec)) {
      DoError(KV_ERR_CAMERAINFO_MISSING);
      return;
    }
    platform::TIniFile ini(FileName());
    if (!ini.Loaded()) {
      DoError(KV_ERR_CAMERAINFO_READ);
      return;
    }
    SetCameraModel(kv::ReadAnsiString(ini, "CAMERA", "Model", ""));
    SetCameraFocus(kv::ReadAnsiString(ini, "CAMERA", "Focus", ""));
    FCameraCalibr = kv::ReadAnsiString(ini, "CAMERA", "Calibration", "");
    SetImageWidth(ini.ReadInteger("IMAGE", "Width", 0));
    SetImageHeight(ini.ReadInteger("IMAGE", "Height", 0));
  } catch (...) {
    DoError(KV_ERR_CAMERAINFO_READ);
  }
}

void TKvCameraInfo::WriteInfo() {
  try {
    kv::TKvIniWriter w(FileName(), kv::IniSkeleton(kCameraInfoTitle, {"CAMERA", "IMAGE"}));
    w.WriteString("CAMERA", "Model", CameraModel());
    w.WriteString("CAMERA", "Focus", CameraFocus());
    w.WriteString("CAMERA", "Calibration", FCameraCalibr);
    w.WriteInteger("IMAGE", "Width", ImageWidth());
    w.WriteInteger("IMAGE", "Height", ImageHeight());
    if (!w.Commit())
      DoError(KV_ERR_CAMERAINFO_WRITE);
  } catch (...) {
    DoError(KV_ERR_CAMERAINFO_WRITE);
  }
}
