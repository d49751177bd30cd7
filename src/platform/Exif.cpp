/*
 * Translates between TExifData and exiv2's metadata for one file. Reading opens the image, loads
 * its metadata and fills each field through small typed getters that give nothing when a tag is
 * absent, empty or outside the field's range. Writing builds a fresh EXIF set from the present
 * fields and stores it as the file's EXIF block. Both first mute exiv2's logging and turn any
 * std::exception into a false result.
 */
#include "platform/Exif.h"

#include <exiv2/exiv2.hpp>

#include <cctype>
#include <mutex>

namespace platform {

namespace {

// exiv2 reports problems on stderr by default; we report them as results.
void MuteExiv2() {
  // std::call_once sets the level a single time even when the first reads and writes run on
  // several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// A key that is present but holds no components counts as absent, so the getters never read index
// 0 of an empty value. An unknown key name makes ExifKey throw, which the callers' catch turns
// into false.
const Exiv2::Exifdatum *Find(const Exiv2::ExifData &aExif, const char *aKey) {
  auto it = aExif.findKey(Exiv2::ExifKey(aKey));
  if (it == aExif.end() || it->count() == 0)
    return nullptr;
  return &*it;
}

std::optional<std::string> Text(const Exiv2::ExifData &aExif, const char *aKey) {
  const Exiv2::Exifdatum *d = Find(aExif, aKey);
  if (!d)
    return std::nullopt;
  std::string s = d->toString();
  // ASCII values may carry their terminating zero and padding.
  while (!s.empty() && (s.back() == '\0' || s.back() == ' '))
    s.pop_back();
  return s;
}

std::optional<TExifRational> Rational(const Exiv2::ExifData &aExif, const char *aKey) {
  const Exiv2::Exifdatum *d = Find(aExif, aKey);
  if (!d)
    return std::nullopt;
  // Only rational tags are taken; a tag of another type counts as missing rather than being
  // converted. Only the first component is read, and a negative part, possible for the signed
  // type, is refused because the fields are unsigned.
  if (d->typeId() != Exiv2::unsignedRational && d->typeId() != Exiv2::signedRational)
    return std::nullopt;
  Exiv2::Rational r = d->toRational(0);
  if (r.first < 0 || r.second < 0)
    return std::nullopt;
  return TExifRational{uint32_t(r.first), uint32_t(r.second)};
}

std::optional<uint16_t> Short(const Exiv2::ExifData &aExif, const char *aKey) {
  const Exiv2::Exifdatum *d = Find(aExif, aKey);
  if (!d)
    return std::nullopt;
  // Values outside 0..65535 do not fit the 16-bit field and count as absent.
  long v = d->toLong(0);
  if (v < 0 || v > 65535)
    return std::nullopt;
  return uint16_t(v);
}

std::optional<uint32_t> Long(const Exiv2::ExifData &aExif, const char *aKey) {
  const Exiv2::Exifdatum *d = Find(aExif, aKey);
  if (!d || d->count() == 0)
    return std::nullopt;
  const long v = d->toLong(0);
  // Zero is refused along with negatives, so a recorded pixel dimension of 0 reads as not
  // recorded.
  if (v <= 0 || v > int64_t(UINT32_MAX))
    return std::nullopt;
  return uint32_t(v);
}

std::optional<std::string> Version(const Exiv2::ExifData &aExif, const char *aKey) {
  const Exiv2::Exifdatum *d = Find(aExif, aKey);
  // The version is four raw bytes, such as "0231"; any other size is ignored.
  if (!d || d->size() != 4)
    return std::nullopt;
  Exiv2::byte b[4] = {};
  d->copy(b, Exiv2::littleEndian);
  return std::string(reinterpret_cast<const char *>(b), 4);
}

void SetRational(Exiv2::ExifData &aExif, const char *aKey, const TExifRational &aValue) {
  Exiv2::URationalValue v;
  v.value_.push_back({aValue.Num, aValue.Den});
  aExif[aKey].setValue(&v);
}

void SetShort(Exiv2::ExifData &aExif, const char *aKey, uint16_t aValue) {
  Exiv2::UShortValue v;
  v.value_.push_back(aValue);
  aExif[aKey].setValue(&v);
}

} // namespace

bool ReadExif(const std::filesystem::path &aFile, TExifData &aData) {
  MuteExiv2();
  // Cleared first so any tag not found stays empty; the catch clears again so a read that throws
  // halfway returns no partial data.
  aData = TExifData{};
  try {
    auto image = Exiv2::ImageFactory::open(aFile.string());
    if (!image.get())
      return false;
    image->readMetadata();
    const Exiv2::ExifData &e = image->exifData();
    aData.Make = Text(e, "Exif.Image.Make");
    aData.Model = Text(e, "Exif.Image.Model");
    aData.DateTime = Text(e, "Exif.Image.DateTime");
    aData.DateTimeOriginal = Text(e, "Exif.Photo.DateTimeOriginal");
    aData.ExifVersion = Version(e, "Exif.Photo.ExifVersion");
    aData.FocalLength = Rational(e, "Exif.Photo.FocalLength");
    aData.XResolution = Rational(e, "Exif.Image.XResolution");
    aData.YResolution = Rational(e, "Exif.Image.YResolution");
    aData.ResolutionUnit = Short(e, "Exif.Image.ResolutionUnit");
    aData.FocalPlaneXResolution = Rational(e, "Exif.Photo.FocalPlaneXResolution");
    aData.FocalPlaneYResolution = Rational(e, "Exif.Photo.FocalPlaneYResolution");
    aData.FocalPlaneResolutionUnit = Short(e, "Exif.Photo.FocalPlaneResolutionUnit");
    aData.PixelXDimension = Long(e, "Exif.Photo.PixelXDimension");
    aData.PixelYDimension = Long(e, "Exif.Photo.PixelYDimension");
    return true;
  } catch (const std::exception &) {
    aData = TExifData{};
    return false;
  }
}

bool WriteExif(const std::filesystem::path &aFile, const TExifData &aData) {
  MuteExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(aFile.string());
    // Only JPEG files are written; another type, or a file exiv2 cannot open, gives false and the
    // file is not touched.
    if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg)
      return false;
    // Loading first keeps the file's other metadata, which writeMetadata writes back together with
    // the new EXIF block.
    image->readMetadata();
    // A new, empty set: every tag that TExifData does not carry is dropped from the file, and the
    // pixel dimensions are never written.
    Exiv2::ExifData e;
    if (aData.Make)
      e["Exif.Image.Make"] = *aData.Make;
    if (aData.Model)
      e["Exif.Image.Model"] = *aData.Model;
    if (aData.XResolution)
      SetRational(e, "Exif.Image.XResolution", *aData.XResolution);
    if (aData.YResolution)
      SetRational(e, "Exif.Image.YResolution", *aData.YResolution);
    if (aData.ResolutionUnit)
      SetShort(e, "Exif.Image.ResolutionUnit", *aData.ResolutionUnit);
    if (aData.DateTime)
      e["Exif.Image.DateTime"] = *aData.DateTime;
    // The four bytes are stored as an undefined-type value; a version of another length is
    // skipped.
    if (aData.ExifVersion && aData.ExifVersion->size() == 4) {
      Exiv2::DataValue v(reinterpret_cast<const Exiv2::byte *>(aData.ExifVersion->data()), 4, Exiv2::invalidByteOrder,
                         Exiv2::undefined);
      e["Exif.Photo.ExifVersion"].setValue(&v);
    }
    if (aData.DateTimeOriginal)
      e["Exif.Photo.DateTimeOriginal"] = *aData.DateTimeOriginal;
    if (aData.FocalLength)
      SetRational(e, "Exif.Photo.FocalLength", *aData.FocalLength);
    if (aData.FocalPlaneXResolution)
      SetRational(e, "Exif.Photo.FocalPlaneXResolution", *aData.FocalPlaneXResolution);
    if (aData.FocalPlaneYResolution)
      SetRational(e, "Exif.Photo.FocalPlaneYResolution", *aData.FocalPlaneYResolution);
    if (aData.FocalPlaneResolutionUnit)
      SetShort(e, "Exif.Photo.FocalPlaneResolutionUnit", *aData.FocalPlaneResolutionUnit);
    image->setExifData(e);
    image->writeMetadata();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// Each of the 19 characters is matched against the pattern, where d must be a digit. Because every
// field position is a digit by then, std::stoi cannot throw. The day is only kept within 1..31,
// whatever the month; a month of 13 or an hour of 24 fails.
bool IsExifDateTime(const std::string &aText) {
  static const char kForm[] = "dddd:dd:dd dd:dd:dd";
  if (aText.size() != sizeof kForm - 1)
    return false;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(aText[i])) : aText[i] != kForm[i])
      return false;
  }
  auto num = [&](size_t aPos, size_t aLen) { return std::stoi(aText.substr(aPos, aLen)); };
  const int month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
}

} // namespace platform
