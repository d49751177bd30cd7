#pragma once
// The camera data of a JPEG file's EXIF block: exactly the tags the image
// reader and writer use (maker, model, dates, EXIF version, focal length,
// image and focal-plane resolutions with their units). Other tags are neither
// read nor written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct TExifRational {
  uint32_t Num = 0;
  uint32_t Den = 0;
  bool operator==(const TExifRational &) const = default;
};

struct TExifData {
  std::optional<std::string> Make;             // 271
  std::optional<std::string> Model;            // 272
  std::optional<std::string> DateTime;         // 306, "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> DateTimeOriginal; // 36867, same form
  std::optional<std::string> ExifVersion;      // 36864, four characters such as "0231"
  std::optional<TExifRational> FocalLength;    // 37386, millimetres
  std::optional<TExifRational> XResolution;    // 282
  std::optional<TExifRational> YResolution;    // 283
  std::optional<uint16_t> ResolutionUnit;      // 296: 1 none, 2 inch, 3 centimetre
  std::optional<TExifRational> FocalPlaneXResolution; // 41486
  std::optional<TExifRational> FocalPlaneYResolution; // 41487
  std::optional<uint16_t> FocalPlaneResolutionUnit;   // 41488
  // Read only, never written: the pixel size the camera recorded (40962,
  // 40963), which the focal-plane resolution refers to even after the
  // picture was resized.
  std::optional<uint32_t> PixelXDimension;
  std::optional<uint32_t> PixelYDimension;
  bool operator==(const TExifData &) const = default;
};

// Reads the tags above from a file's EXIF block. A file without EXIF gives
// empty data and true; false when the file cannot be read as an image.
bool ReadExif(const std::filesystem::path &aFile, TExifData &aData);

// Replaces the EXIF block of an existing JPEG file by the tags present in
// aData. False when the file cannot be opened, parsed or written.
bool WriteExif(const std::filesystem::path &aFile, const TExifData &aData);

// True for "YYYY:MM:DD HH:MM:SS" with a plausible date and time.
bool IsExifDateTime(const std::string &aText);

} // namespace platform
