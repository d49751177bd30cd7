/*
 * Reads the camera maker, model and focal length from a JPEG's Exif block or from a TIFF's tags
 * and its Exif directory, and turns the focal length into a caption with the program's decimal
 * separator. ReadCameraInfo clears model and focus first, so an unreadable or other file leaves
 * both empty, while the manufacturer keeps its earlier value unless a JPEG names a maker.
 */
#include "foundation/vrxCameraInfo.h"

#include "platform/Locale.h"

#include <tiffio.h>

#include <charconv>
#include <cmath>

#include "platform/Exif.h"

namespace {

// ASCII-only upper-casing, so the extension match and the maker-in-model test ignore case without
// depending on the locale.
std::string Upper(std::string aText) {
  for (char &c : aText)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  return aText;
}

} // namespace

std::string FormatCameraFocus(double aFocalLength) {
  if (!std::isfinite(aFocalLength))
    aFocalLength = 0;
  char buf[400]; // room for any double in fixed notation
  // Fixed notation with two decimals, so 1234.5 becomes "1234.50" and the text always holds a '.'.
  auto r = std::to_chars(buf, buf + sizeof buf, aFocalLength, std::chars_format::fixed, 2);
  std::string text(buf, r.ptr);
  // The program-wide decimal separator; thousands are grouped with the other
  // of "." and "," so that the two never meet in one caption.
  const char sep = platform::DecimalSeparator();
  const char group = sep == ',' ? '.' : ',';
  // A leading minus is skipped when grouping: with ',' as separator, "1234.50" has its dot at 4
  // and gets one group mark at 1, giving "1.234,50 mm", while "-123.00" stays ungrouped.
  const size_t first = text[0] == '-' ? 1 : 0;
  size_t dot = text.find('.');
  text[dot] = sep;
  for (size_t pos = dot; pos > first + 3; pos -= 3)
    text.insert(pos - 3, 1, group);
  return text + " mm";
}

void TCameraInfo::ReadCameraInfo(const std::filesystem::path &aFileName) {
  FCameraModel.clear();
  FCameraFocus.clear();
  const std::string ext = Upper(aFileName.extension().string());
  if (ext == ".JPG") {
    platform::TExifData e;
    if (!platform::ReadExif(aFileName, e))
      return;
    const std::string make = e.Make.value_or("");
    const std::string model = e.Model.value_or("");
    if (!make.empty())
      FManufacturer = make;
    // A model that already contains the maker is shown alone, so a maker "X" and a model "X 100"
    // give "X 100", not "X X 100".
    FCameraModel = Upper(model).find(Upper(make)) != std::string::npos ? model : make + " " + model;
    // A zero denominator counts as no focal length and shows "0.00 mm".
    double focal = e.FocalLength && e.FocalLength->Den != 0 ? double(e.FocalLength->Num) / e.FocalLength->Den : 0.0;
    FCameraFocus = FormatCameraFocus(focal);
  } else if (ext == ".TIF" || ext == ".TIFF") {
    // Null handlers keep libtiff from printing its own errors and warnings.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(aFileName.c_str(), "r");
    if (!t)
      return;
    const char *s = nullptr;
    std::string make, model;
    if (TIFFGetField(t, TIFFTAG_MAKE, &s) && s)
      make = s;
    s = nullptr;
    if (TIFFGetField(t, TIFFTAG_MODEL, &s) && s)
      model = s;
    // Here maker and model are joined without a space between them.
    FCameraModel = Upper(model).find(Upper(make)) != std::string::npos ? model : make + model;
    double focal = 0;
    toff_t offset = 0;
    if (TIFFGetField(t, TIFFTAG_EXIFIFD, &offset) && offset != 0 && TIFFReadEXIFDirectory(t, offset)) {
      const TIFFField *f = TIFFFieldWithTag(t, EXIFTAG_FOCALLENGTH);
      // The focal-length field is read as a double when its stored size is 8 bytes, otherwise as a
      // float.
      if (f && TIFFFieldSetGetSize(f) == 8) {
        double d = 0;
        if (TIFFGetField(t, EXIFTAG_FOCALLENGTH, &d))
          focal = d;
      } else if (f) {
        float v = 0;
        if (TIFFGetField(t, EXIFTAG_FOCALLENGTH, &v))
          focal = v;
      }
    }
    FCameraFocus = FormatCameraFocus(focal);
    TIFFClose(t);
  }
}
