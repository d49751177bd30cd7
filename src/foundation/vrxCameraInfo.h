#pragma once
// A short camera description (maker and model) and focal length read from a
// JPEG or TIFF file for display.
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/vrxSystem.h"

class TCameraInfo {
public:
  TCameraInfo() = default;
  ~TCameraInfo() = default;
  TCameraInfo(const TCameraInfo &) = delete;
  TCameraInfo &operator=(const TCameraInfo &) = delete;

  // Fills CameraModel and CameraFocus ("24.00 mm") from a .JPG, .TIF or
  // .TIFF file; other names and unreadable files leave them empty.
  void ReadCameraInfo(const std::filesystem::path &aFileName);

  const std::filesystem::path &FileName() const { return FFileName; }
  void SetFileName(const std::filesystem::path &aValue) { FFileName = aValue; }
  const std::string &CameraModel() const { return FCameraModel; }
  void SetCameraModel(const std::string &aValue) { FCameraModel = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  int32_t ImageHeight() const { return FImageHeight; }
  void SetImageHeight(int32_t aValue) { FImageHeight = aValue; }
  const std::string &CameraFocus() const { return FCameraFocus; }
  void SetCameraFocus(const std::string &aValue) { FCameraFocus = aValue; }
  int32_t ImageWidth() const { return FImageWidth; }
  void SetImageWidth(int32_t aValue) { FImageWidth = aValue; }
  int32_t ImageResolution() const { return FImageResolution; }
  void SetImageResolution(int32_t aValue) { FImageResolution = aValue; }
  const std::string &Manufacturer() const { return FManufacturer; }
  void SetManufacturer(const std::string &aValue) { FManufacturer = aValue; }

private:
  std::filesystem::path FFileName;
  std::string FCameraModel;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  int32_t FImageHeight = 0;
  std::string FCameraFocus;
  int32_t FImageWidth = 0;
  int32_t FImageResolution = 0;
  std::string FManufacturer;
};

// A focal length in millimetres as shown: two decimals, "." as separator,
// thousands grouped with ",", then " mm".
std::string FormatCameraFocus(double aFocalLength);
