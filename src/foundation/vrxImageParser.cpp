/*
 * Reads and writes BMP, JPEG and TIFF rasters, chosen by the upper-cased file extension, and keeps
 * the camera data they carry in the parser's fields. OpenImage and SaveImage each pick one reader
 * or writer. The readers fill FImage, which a caller lends through SetImage; only ReadJpeg creates
 * one itself, owned in FOwnedImage. Failures set FErrorCode through DoError, which also fires
 * OnError. A TIFF read fills the same camera fields that a JPEG's EXIF fills, and TiffToExif then
 * rebuilds FJpegExif from them so a later JPEG save can write it.
 */
#include "foundation/vrxImageParser.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstring>
#include <mutex>
#include <numeric>

#include "foundation/vrxRound.h"
#include "platform/Jpeg.h"
#include "platform/System.h"

namespace {

// Only ASCII a-z are raised, so ".jpg" becomes ".JPG". The leading dot stays, and a path without
// an extension gives an empty string, which matches no format.
std::string UpperExtension(const std::filesystem::path &aFile) {
  std::string e = aFile.extension().string();
  for (char &c : e)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  return e;
}

// Text of aMax bytes or fewer comes back unchanged.
std::string Cut(std::string aText, size_t aMax) {
  if (aText.size() > aMax)
    aText.resize(aMax);
  return aText;
}

// Every caller here checks first that Den is nonzero.
float RationalValue(const platform::TExifRational &r) { return float(double(r.Num) / double(r.Den)); }

// A rational equal to aValue rounded to four decimals, reduced.
platform::TExifRational ToRational(double aValue) {
  // Negative and NaN values, and values whose scaled form does not round into 32 bits, give 0/1;
  // zero also gives 0/1, since gcd(0, 10000) is 10000. Example: 4.35 scales to 43500, the gcd with
  // 10000 is 500, and the result is 87/20.
  int64_t n = 0;
  if (!(aValue >= 0) || !TryRound64(aValue * 10000.0, n) || n > int64_t(UINT32_MAX))
    return {0, 1};
  int64_t d = 10000;
  int64_t g = std::gcd(n, d);
  return {uint32_t(n / g), uint32_t(d / g)};
}

// libtiff writes warnings and errors to stderr by default; ours are codes.
void MuteLibtiff() {
  static std::once_flag once;
  // Null handlers make libtiff report nothing. call_once makes this happen a single time even when
  // several threads get here together.
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// Closes the handle on every return path. WriteTiff clears t after its own TIFFClose so the handle
// is not closed twice.
struct TTiffCloser {
  TIFF *t;
  ~TTiffCloser() {
    if (t)
      TIFFClose(t);
  }
};

// Reads a float-valued tag of the current directory whatever width libtiff
// stores it in.
bool GetFloatTag(TIFF *aTif, uint32_t aTag, float &aValue) {
  const TIFFField *f = TIFFFieldWithTag(aTif, aTag);
  if (!f)
    return false;
  // A set-get size of 8 means libtiff hands the value back as a double; any other size is read as
  // a float, so the pointer passed matches the width libtiff writes.
  if (TIFFFieldSetGetSize(f) == 8) {
    double d = 0;
    if (!TIFFGetField(aTif, aTag, &d))
      return false;
    aValue = float(d);
  } else {
    float v = 0;
    if (!TIFFGetField(aTif, aTag, &v))
      return false;
    aValue = v;
  }
  return true;
}

bool GetText(TIFF *aTif, uint32_t aTag, std::string &aText) {
  const char *s = nullptr;
  // A missing tag leaves aText as it was, so a field keeps any value an earlier step gave it.
  if (!TIFFGetField(aTif, aTag, &s) || !s)
    return false;
  aText = s;
  return true;
}

// A memory raster's bytes: rows padded to 4 bytes.
int64_t RasterBytes(int64_t aWidth, int64_t aHeight, int64_t aBytesPerPixel) {
  // Example: width 10 at 3 bytes per pixel is 30 bytes, padded to 32 per row; 5 rows make 160.
  return (aWidth * aBytesPerPixel + 3) / 4 * 4 * aHeight;
}

RImageMemoryNeed JpegMemoryNeed(const platform::RJpegHeader &aHeader) {
  // Grey takes 1 byte per pixel and anything else 3, plus whatever the decoder reports it holds
  // beside the raster.
  return {aHeader.Width, aHeader.Height,
          RasterBytes(aHeader.Width, aHeader.Height, aHeader.Pixels == platform::TJpegPixels::Gray ? 1 : 3) +
              aHeader.DecoderBytes};
}

} // namespace

double SensorWidthMM(int32_t aImageWidth, float aFocalPlaneXResolution, uint16_t aResolutionUnit) {
  // Unit 2 is the inch (25.4 mm) and unit 3 the centimetre (10 mm). Any other unit, a width of 0
  // or less, or a resolution that is not positive and finite gives 0. Example: 4000 pixels at 1000
  // per centimetre gives 40 mm.
  double unit = aResolutionUnit == 2 ? 25.4 : aResolutionUnit == 3 ? 10.0 : 0.0;
  if (aImageWidth <= 0 || unit == 0.0 || !(aFocalPlaneXResolution > 0) || !std::isfinite(aFocalPlaneXResolution))
    return 0.0;
  return aImageWidth / double(aFocalPlaneXResolution) * unit;
}

double TImageParser::SensorWidthMM() const {
  // Takes the longer EXIF side. It falls back to the raster's longer side only when both EXIF
  // dimensions are 0. A side above the int32 range gives 0 rather than a negative width.
  uint32_t side = std::max(FExifPixelX, FExifPixelY);
  if (side == 0 && FImage)
    side = uint32_t(std::max(FImage->Width(), FImage->Height()));
  if (side > uint32_t(INT32_MAX))
    return 0.0;
  return ::SensorWidthMM(int32_t(side), FFocalPlaneXResolution, FResolutionUnit);
}

TImageParser::TImageParser() = default;

TImageParser::~TImageParser() = default;

void TImageParser::DoError(int32_t aErrorCode) {
  // The code is stored before the event fires, so a handler can read it through ErrorCode.
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TImageParser::SetImage(TBMP *aImage) {
  // Lending a different raster frees one this parser created. Lending the owned raster back keeps
  // it alive.
  if (FOwnedImage && aImage != FOwnedImage.get())
    FOwnedImage.reset();
  FImage = aImage;
}

// Ownership moves out, but FImage still points at the raster, so a later SetImage or ClearImage no
// longer frees it.
std::unique_ptr<TBMP> TImageParser::TakeImage() { return std::move(FOwnedImage); }

void TImageParser::SetLayersNumber(int32_t aValue) {
  // A negative count becomes 0. Shrinking destroys the entries past the new size. Growing fills
  // each new slot with an empty TBMPMem, so Layers never returns null for an index in range.
  if (aValue < 0)
    aValue = 0;
  size_t old = FLayers.size();
  FLayers.resize(size_t(aValue));
  for (size_t i = old; i < FLayers.size(); ++i)
    FLayers[i] = std::make_unique<TBMPMem>();
}

TBMPMem *TImageParser::Layers(int32_t aIndex) const {
  // An index out of range gives null.
  return aIndex >= 0 && size_t(aIndex) < FLayers.size() ? FLayers[size_t(aIndex)].get() : nullptr;
}

void TImageParser::SetLayers(int32_t aIndex, TBMP &aSource) {
  TBMPMem *dst = Layers(aIndex);
  if (!dst)
    return;
  // The entry is remade at the source's size, resolution and format. Each row then copies the
  // destination's LineSize bytes, and rows where either side has no scan line are skipped.
  dst->CreateBMP(aSource.FileName(), aSource.Width(), aSource.Height(), aSource.Resolution(), aSource.PixelFormat());
  for (int32_t y = 0; y < aSource.Height(); ++y) {
    const uint8_t *s = aSource.GetScanLine(y);
    uint8_t *d = dst->GetScanLine(y);
    if (s && d)
      std::memcpy(d, s, size_t(dst->LineSize()));
  }
}

void TImageParser::ClearCamera() {
  // Clears every camera field and FJpegExif, but not the layout fields FxSize, FySize and the
  // rest.
  FManufacturer.clear();
  FCameraModel.clear();
  FFocalLength = 0;
  FxResolution = FyResolution = 0;
  FFocalPlaneXResolution = FFocalPlaneYResolution = 0;
  FExifPixelX = FExifPixelY = 0;
  FResolutionUnit = FImageResolutionUnit = 0;
  FExifVersion.clear();
  FDateTime.clear();
  FDateTimeOriginal.clear();
  FJpegExif = platform::TExifData{};
}

void TImageParser::ClearImage() {
  FFileName.clear();
  ClearCamera();
  // A lent raster is only let go; FOwnedImage is freed only if this parser created it.
  FImage = nullptr;
  FOwnedImage.reset();
}

bool TImageParser::OpenImage(const std::filesystem::path &aFileName) {
  // Zeroed first, so after a successful read ErrorCode is 0.
  FErrorCode = 0;
  FFileName = aFileName;
  const std::string ext = UpperExtension(aFileName);
  // Only a regular file is a picture: a FIFO or device named like one is
  // refused before any reader opens it (and so can never hold the caller).
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(aFileName, ec);
  // A path whose status cannot be read, or that does not exist, passes on, and the reader reports
  // the failure. Only an existing file that is not regular is refused here.
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    DoError(IMG_ERR_READ);
    return false;
  }
  // An exception from any reader, such as one from file_size in ReadTiff, becomes IMG_ERR_READ.
  try {
    if (ext == ".BMP")
      return ReadBmp(aFileName);
    if (ext == ".JPG" || ext == ".JPEG")
      return ReadJpeg(aFileName);
    if (ext == ".TIF" || ext == ".TIFF") {
      if (!ReadTiff(aFileName))
        return false;
      // Runs only after a successful read with FReadEXIF on, so FJpegExif then mirrors the TIFF's
      // tags.
      if (FReadEXIF)
        TiffToExif();
      return true;
    }
    DoError(IMG_ERR_FORMAT);
  } catch (const std::exception &) {
    DoError(IMG_ERR_READ);
  }
  return false;
}

// The system's own BMP reader: uncompressed 8, 16, 24 and 32 bits per pixel,
// bottom-up, with checked headers. 8-bit files are taken as grey, as the
// system writes them.
bool TImageParser::ReadBmp(const std::filesystem::path &aFileName) {
  // Unlike ReadJpeg, this reader never creates a raster; one must be lent.
  if (!FImage) {
    DoError(IMG_ERR_READ);
    return false;
  }
  FImage->OpenBMPFile(aFileName);
  if (FImage->ErrorCode() != 0) {
    DoError(IMG_ERR_READ);
    return false;
  }
  // Runs after the pixels load because a BMP carries no camera data; values from an earlier file
  // are cleared.
  ClearCamera();
  if (FImage->PixelFormat() == 8 && !ApplyBmpPalette(aFileName)) {
    DoError(IMG_ERR_READ);
    return false;
  }
  return true;
}

bool TImageParser::ApplyBmpPalette(const std::filesystem::path &aFileName) {
  // The palette stands between the headers and the pixels: entries of blue,
  // green, red and a spare byte; as many as the header names (0: 256), no
  // more than the room before the pixels holds.
  std::ifstream in(aFileName, std::ios::binary);
  // The first 54 bytes are the 14-byte file header and a 40-byte info header. Offsets 10, 14 and
  // 46 hold, little-endian, the pixel-data offset, the info header's size and the number of
  // palette entries used.
  uint8_t h[54];
  if (!in.read(reinterpret_cast<char *>(h), sizeof h))
    return false;
  auto u32 = [&h](size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 |
                                      uint32_t(h[at + 3]) << 24; };
  const uint64_t offBits = u32(10), headerSize = u32(14), used = u32(46);
  const uint64_t start = 14 + headerSize;
  // Example: offBits 1078 with a 40-byte info header gives start 54 and room for (1078 - 54) / 4 =
  // 256 entries. A used count of 0 counts as 256.
  const uint64_t room = offBits > start ? (offBits - start) / 4 : 0;
  const uint64_t count = std::min<uint64_t>({used == 0 ? 256 : used, 256, room});
  uint8_t pal[256][4] = {};
  for (int i = 0; i < 256; ++i)
    pal[i][0] = pal[i][1] = pal[i][2] = uint8_t(i); // entries not given: grey
  // Only count * 4 bytes are read, so a short palette leaves the rest of the grey ramp in place.
  if (count > 0 && !(in.seekg(std::streamoff(start)) && in.read(reinterpret_cast<char *>(pal), std::streamsize(count * 4))))
    return false;
  bool grey = true;
  // A palette equal to the grey ramp in blue, green and red leaves the 8-bit raster as it is.
  for (int i = 0; i < 256 && grey; ++i)
    grey = pal[i][0] == i && pal[i][1] == i && pal[i][2] == i;
  if (grey)
    return true; // the system's own grey rasters: values are grey levels
  // A mapped raster is the file itself and cannot change its layout: it
  // keeps the indices. A memory raster takes the colours.
  auto *mem = dynamic_cast<TBMPMem *>(FImage);
  if (!mem)
    return true;
  const int32_t w = mem->Width(), hgt = mem->Height();
  // The indices are copied out first because CreateBMP below replaces the raster. Each row holds w
  // index bytes.
  std::vector<uint8_t> index;
  try {
    index.resize(size_t(w) * size_t(hgt));
  } catch (const std::exception &) {
    // ReadBmp turns this false into IMG_ERR_READ.
    return false;
  }
  for (int32_t r = 0; r < hgt; ++r) {
    const uint8_t *row = mem->GetScanLine(r);
    if (!row)
      return false;
    std::memcpy(index.data() + size_t(r) * size_t(w), row, size_t(w));
  }
  mem->CreateBMP(mem->FileName(), w, hgt, mem->Resolution(), 24);
  if (mem->ErrorCode() != 0)
    return false;
  for (int32_t r = 0; r < hgt; ++r) {
    uint8_t *row = mem->GetScanLine(r);
    const uint8_t *src = index.data() + size_t(r) * size_t(w);
    // Each pixel takes its palette entry's blue, green and red bytes in that order, which is the
    // 24-bit raster's order.
    for (int32_t c = 0; c < w; ++c)
      std::memcpy(row + 3 * size_t(c), pal[src[c]], 3);
  }
  return true;
}

bool TImageParser::MemoryNeed(const std::filesystem::path &aFileName, RImageMemoryNeed &aNeed) {
  // Zeroed first, so a false return leaves every field at 0.
  aNeed = RImageMemoryNeed{};
  const std::string ext = UpperExtension(aFileName);
  if (ext == ".BMP") {
    TBMPMem header;
    header.OpenBMPHeader(aFileName);
    if (header.ErrorCode() != 0)
      return false;
    aNeed.Width = header.Width();
    aNeed.Height = header.Height();
    aNeed.Bytes = int64_t(header.LineSize()) * header.Height();
    // A palette of colours (not known before it is read) turns the indices
    // into a 24-bit raster while they are held.
    if (header.PixelFormat() == 8)
      aNeed.Bytes = int64_t(header.Width()) * header.Height() + RasterBytes(header.Width(), header.Height(), 3);
    return true;
  }
  if (ext == ".JPG" || ext == ".JPEG") {
    platform::RJpegHeader h;
    if (!platform::ReadJpegHeader(aFileName, h))
      return false;
    aNeed = JpegMemoryNeed(h);
    return true;
  }
  if (ext == ".TIF" || ext == ".TIFF") {
    MuteLibtiff();
    TTiffCloser tif{TIFFOpen(aFileName.c_str(), "r")};
    uint32_t w = 0, h = 0;
    uint16_t spp = 1;
    // Width and height above the int32 range are refused because RImageMemoryNeed holds them as
    // int32.
    if (!tif.t || !TIFFGetField(tif.t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.t, TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetFieldDefaulted(tif.t, TIFFTAG_SAMPLESPERPIXEL, &spp) || w > uint32_t(INT32_MAX) ||
        h > uint32_t(INT32_MAX))
      return false;
    aNeed.Width = int32_t(w);
    aNeed.Height = int32_t(h);
    // One or three samples size the raster at that many bytes per pixel, anything else at 4. The
    // second term is one scanline per sample, as much as ReadTiff allocates for separate planes.
    aNeed.Bytes = RasterBytes(w, h, spp == 1 ? 1 : spp == 3 ? 3 : 4) + int64_t(TIFFScanlineSize64(tif.t)) * spp;
    return true;
  }
  return false;
}

bool TImageParser::ReadJpeg(const std::filesystem::path &aFileName) {
  // A file of several scans has the decoder keep every coefficient while the
  // raster fills: both are weighed against the free memory before either is
  // made.
  if (platform::RJpegHeader h; platform::ReadJpegHeader(aFileName, h) && h.DecoderBytes > 0 &&
                                JpegMemoryNeed(h).Bytes > platform::AvailableMemoryBytes()) {
    DoError(IMG_ERR_BUFFER);
    return false;
  }
  if (!FImage) {
    // The raster is created only when none was lent. TakeImage can hand it to the caller later.
    FOwnedImage = std::make_unique<TBMPMem>();
    FImage = FOwnedImage.get();
  }
  TBMP *img = FImage;
  // The first callback shapes the raster from the decoded size (8-bit for grey, 24-bit otherwise)
  // and reports whether it was made. The second callback gives each row's destination.
  bool ok = platform::DecodeJpeg(
      aFileName,
      [img](int32_t w, int32_t h, platform::TJpegPixels p) {
        img->CreateBMP(img->FileName(), w, h, img->Resolution(), p == platform::TJpegPixels::Gray ? 8 : 24);
        return img->ErrorCode() == 0;
      },
      [img](int32_t row) { return img->GetScanLine(row); }, FRefuseDamagedJpeg);
  if (!ok) {
    DoError(IMG_ERR_READ);
    return false;
  }
  // With FReadEXIF off, the camera fields keep whatever an earlier read left in them.
  if (!FReadEXIF)
    return true;
  // Values of an earlier file must not survive into this one.
  ClearCamera();
  platform::TExifData e;
  // Pixels that decode are a photo, whatever became of its camera data: a
  // damaged EXIF block reads as none.
  if (!platform::ReadExif(aFileName, e))
    return true;
  FJpegExif = e;
  FExifPixelX = e.PixelXDimension.value_or(0);
  FExifPixelY = e.PixelYDimension.value_or(0);
  if (e.XResolution && e.XResolution->Den != 0)
    FxResolution = RationalValue(*e.XResolution);
  if (e.YResolution && e.YResolution->Den != 0)
    FyResolution = RationalValue(*e.YResolution);
  if (e.ResolutionUnit)
    FResolutionUnit = FImageResolutionUnit = *e.ResolutionUnit;
  FManufacturer = e.Make.value_or("");
  FCameraModel = e.Model.value_or("");
  FFocalLength = e.FocalLength && e.FocalLength->Den != 0 ? RationalValue(*e.FocalLength) : 0.0f;
  // A date that does not pass IsExifDateTime is dropped and leaves the field empty.
  if (e.DateTime && platform::IsExifDateTime(*e.DateTime))
    FDateTime = *e.DateTime;
  if (e.DateTimeOriginal && platform::IsExifDateTime(*e.DateTimeOriginal))
    FDateTimeOriginal = *e.DateTimeOriginal;
  if (e.ExifVersion) {
    const std::string &v = *e.ExifVersion;
    // The version must be four ASCII digits. The first two form a number, written back with a
    // leading 0 and cut to four bytes. For example, "0230" gives major 2 and then "0" + "2" + "3"
    // + "0" = "0230".
    bool digits = v.size() == 4;
    for (char c : v)
      digits = digits && c >= '0' && c <= '9';
    if (digits) {
      int major = (v[0] - '0') * 10 + (v[1] - '0');
      FExifVersion = Cut("0" + std::to_string(major) + v[2] + v[3], 4);
    }
  }
  if (e.FocalPlaneXResolution && e.FocalPlaneXResolution->Den != 0)
    FFocalPlaneXResolution = RationalValue(*e.FocalPlaneXResolution);
  if (e.FocalPlaneYResolution && e.FocalPlaneYResolution->Den != 0)
    FFocalPlaneYResolution = RationalValue(*e.FocalPlaneYResolution);
  // Callers use the unit with the focal-plane resolutions.
  if (e.FocalPlaneResolutionUnit)
    FResolutionUnit = *e.FocalPlaneResolutionUnit;
  return true;
}

bool TImageParser::ReadTiff(const std::filesystem::path &aFileName) {
  MuteLibtiff();
  // These fields and the camera data are reset before opening, so a failed read leaves none from
  // an earlier file.
  FxSize = FySize = FRowsPerStrip = 0;
  FExtraSamplesC = FPlanar = FnPixelSamples = FColorPattern = FnBits = FExtraSamplesTA = 0;
  ClearCamera();
  TTiffCloser tif{TIFFOpen(aFileName.c_str(), "r")};
  if (!tif.t) {
    DoError(IMG_ERR_READ);
    return false;
  }
  TIFF *t = tif.t;
  // Fields the TIFF rules give a default for (samples per pixel 1, bits per
  // sample 1, contiguous planes, one strip) take it when absent.
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &FxSize) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &FySize) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &FnPixelSamples) ||
      !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &FColorPattern) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &FnBits) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &FPlanar) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &FRowsPerStrip)) {
    DoError(IMG_ERR_TIFF_LAYOUT);
    return false;
  }
  // Extra samples are looked at only for four or more samples. The first kind is kept in
  // FExtraSamplesTA, which WriteTiff reuses for a 32-bit raster.
  if (FnPixelSamples >= 4) {
    uint16_t count = 0;
    uint16_t *kinds = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds)) {
      FExtraSamplesC = count;
      FExtraSamplesTA = count > 0 && kinds ? kinds[0] : 0;
    }
  }
  if (FReadEXIF) {
    GetFloatTag(t, TIFFTAG_XRESOLUTION, FxResolution);
    GetFloatTag(t, TIFFTAG_YRESOLUTION, FyResolution);
    if (TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &FResolutionUnit))
      FImageResolutionUnit = FResolutionUnit;
    GetText(t, TIFFTAG_MODEL, FCameraModel);
    GetText(t, TIFFTAG_MAKE, FManufacturer);
    // Dates are cut to 20 bytes.
    if (GetText(t, TIFFTAG_DATETIME, FDateTime))
      FDateTime = Cut(FDateTime, 20);
    toff_t exifOffset = 0;
    // TIFFReadEXIFDirectory makes the EXIF directory current. Directory 0 is restored below
    // whether or not that read worked, because the layout tags read later belong to it.
    if (TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset != 0) {
      if (TIFFReadEXIFDirectory(t, exifOffset)) {
        GetFloatTag(t, EXIFTAG_FOCALLENGTH, FFocalLength);
        if (!std::isfinite(FFocalLength))
          FFocalLength = 0;
        const TIFFField *f = TIFFFieldWithTag(t, EXIFTAG_EXIFVERSION);
        uint8_t *version = nullptr;
        uint32_t count = 4;
        // libtiff defines EXIFVERSION with or without a count. count starts at 4 for the form
        // without one, and only four bytes are kept.
        bool got = f && (TIFFFieldPassCount(f) ? TIFFGetField(t, EXIFTAG_EXIFVERSION, &count, &version)
                                               : TIFFGetField(t, EXIFTAG_EXIFVERSION, &version));
        if (got && version && count >= 4)
          FExifVersion = std::string(reinterpret_cast<const char *>(version), 4);
        if (GetText(t, EXIFTAG_DATETIMEORIGINAL, FDateTimeOriginal))
          FDateTimeOriginal = Cut(FDateTimeOriginal, 20);
      }
      if (!TIFFSetDirectory(t, 0)) {
        DoError(IMG_ERR_READ);
        return false;
      }
    }
  }
  if (FPlanar != PLANARCONFIG_CONTIG && FPlanar != PLANARCONFIG_SEPARATE) {
    DoError(IMG_ERR_TIFF_LAYOUT);
    return false;
  }
  // The layouts read here: 8 bits per sample in strips, grey (either
  // polarity), RGB and RGB with one alpha. Anything else is refused rather
  // than misread.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  bool rgb = FColorPattern == PHOTOMETRIC_RGB;
  // For contiguous JPEG-compressed YCbCr, the codec is asked for RGB. If setting that mode fails,
  // rgb stays false and the layout check below refuses the file.
  if (FColorPattern == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && FPlanar == PLANARCONFIG_CONTIG &&
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    rgb = true; // the JPEG codec hands out RGB
  const bool grey = FColorPattern == PHOTOMETRIC_MINISBLACK || FColorPattern == PHOTOMETRIC_MINISWHITE;
  // The width is capped at INT32_MAX / 4 so a 32-bit row's byte count fits in int32.
  const bool layoutOk = FnBits == 8 && !TIFFIsTiled(t) && FxSize > 0 && FySize > 0 &&
                        FxSize <= uint32_t(INT32_MAX / 4) && FySize <= uint32_t(INT32_MAX) &&
                        ((FnPixelSamples == 1 && grey) || (FnPixelSamples == 3 && rgb) ||
                         (FnPixelSamples == 4 && rgb));
  if (!layoutOk) {
    DoError(IMG_ERR_TIFF_LAYOUT);
    return false;
  }
  if (!FImage) {
    DoError(IMG_ERR_BUFFER);
    return false;
  }
  const int spp = FnPixelSamples;
  const int32_t width = int32_t(FxSize);
  const int32_t height = int32_t(FySize);
  // One buffer per plane; each must hold what libtiff writes into it.
  const int planes = FPlanar == PLANARCONFIG_SEPARATE ? spp : 1;
  const int64_t planeBytes = FPlanar == PLANARCONFIG_SEPARATE ? int64_t(width) : int64_t(width) * spp;
  const int64_t scanline = int64_t(TIFFScanlineSize64(t));
  if (scanline < planeBytes) {
    DoError(IMG_ERR_TIFF_LAYOUT);
    return false;
  }
  // An uncompressed file holds its pixels as they are: strips that the file
  // cannot hold are a damaged file, found before any raster is made for it.
  if (compression == COMPRESSION_NONE) {
    const uint32_t strips = TIFFNumberOfStrips(t);
    uint64_t *offsets = nullptr, *counts = nullptr;
    const int64_t fileSize = int64_t(std::filesystem::file_size(aFileName));
    if (strips == 0 || !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts) {
      DoError(IMG_ERR_READ);
      return false;
    }
    uint64_t held = 0;
    // Each strip must lie wholly inside the file. The test is count > size - offset after offset
    // <= size, so the sum cannot overflow. Together the strips must hold every scanline of every
    // plane.
    for (uint32_t i = 0; i < strips; ++i) {
      if (offsets[i] > uint64_t(fileSize) || counts[i] > uint64_t(fileSize) - offsets[i]) {
        DoError(IMG_ERR_READ);
        return false;
      }
      held += counts[i];
    }
    if (held < uint64_t(scanline) * uint64_t(height) * uint64_t(planes)) {
      DoError(IMG_ERR_READ);
      return false;
    }
  }
  std::vector<uint8_t> buf;
  try {
    buf.resize(size_t(scanline) * size_t(planes));
  } catch (const std::exception &) {
    DoError(IMG_ERR_BUFFER);
    return false;
  }
  FImage->CreateBMP(FImage->FileName(), width, height, FImage->Resolution(), spp == 1 ? 8 : spp == 3 ? 24 : 32);
  if (FImage->ErrorCode() != 0) {
    // On failure the parser lets go of the raster, whether it was lent or owned.
    FImage = nullptr;
    FOwnedImage.reset();
    DoError(IMG_ERR_BUFFER);
    return false;
  }
  // TIFF stores red, green, blue (and alpha), while the raster holds blue, green, red (and alpha).
  // Sample s therefore goes to byte order[s]: red to 2, green to 1, blue to 0, alpha to 3.
  // One-sample rasters never use the table.
  static const int kOrder3[3] = {2, 1, 0};
  static const int kOrder4[4] = {2, 1, 0, 3};
  const int *order = spp == 3 ? kOrder3 : kOrder4;
  // Min-is-white grey is stored as 255 - v, so 0 is black in the raster.
  const bool invert = FColorPattern == PHOTOMETRIC_MINISWHITE;
  for (int32_t y = 0; y < height; ++y) {
    for (int p = 0; p < planes; ++p) {
      // Each plane's scanline is read with the plane index as its sample. Contiguous data uses
      // sample 0 only.
      if (TIFFReadScanline(t, buf.data() + size_t(p) * size_t(scanline), uint32_t(y), uint16_t(p)) < 0) {
        DoError(IMG_ERR_READ);
        return false;
      }
    }
    uint8_t *dst = FImage->GetScanLine(y);
    if (!dst) {
      DoError(IMG_ERR_BUFFER);
      return false;
    }
    if (spp == 1) {
      if (invert)
        for (int32_t x = 0; x < width; ++x)
          dst[x] = uint8_t(255 - buf[size_t(x)]);
      else
        std::memcpy(dst, buf.data(), size_t(width));
    } else if (planes == 1) {
      const uint8_t *src = buf.data();
      for (int32_t x = 0; x < width; ++x, src += spp, dst += spp)
        for (int s = 0; s < spp; ++s)
          dst[order[s]] = src[s];
    } else {
      // Separate planes are interleaved here: plane s fills byte order[s] of every pixel.
      for (int s = 0; s < spp; ++s) {
        const uint8_t *src = buf.data() + size_t(s) * size_t(scanline);
        for (int32_t x = 0; x < width; ++x)
          dst[size_t(x) * spp + order[s]] = src[x];
      }
    }
  }
  return true;
}

void TImageParser::TiffToExif() {
  // Strings and dates are copied only when present and well formed, the unit only when it is 1..3,
  // and the version only when it is four bytes. The three rationals are always set, as 0/1 when a
  // value is zero or cannot be expressed.
  platform::TExifData e;
  if (!FManufacturer.empty())
    e.Make = FManufacturer;
  if (!FCameraModel.empty())
    e.Model = FCameraModel;
  if (platform::IsExifDateTime(FDateTime))
    e.DateTime = FDateTime;
  if (platform::IsExifDateTime(FDateTimeOriginal))
    e.DateTimeOriginal = FDateTimeOriginal;
  e.FocalLength = ToRational(FFocalLength);
  e.XResolution = ToRational(FxResolution);
  e.YResolution = ToRational(FyResolution);
  if (FImageResolutionUnit >= 1 && FImageResolutionUnit <= 3)
    e.ResolutionUnit = FImageResolutionUnit;
  if (FExifVersion.size() == 4)
    e.ExifVersion = FExifVersion;
  FJpegExif = e;
}

void TImageParser::SaveImage(const std::filesystem::path &aFileName) {
  FErrorCode = 0;
  FFileName = aFileName;
  const std::string ext = UpperExtension(aFileName);
  // Only ".JPG" selects JPEG here, not ".JPEG". Any exception while writing is reported as
  // IMG_ERR_FORMAT.
  try {
    if (ext == ".BMP")
      WriteBmp(aFileName);
    else if (ext == ".JPG")
      WriteJpeg(aFileName);
    else if (ext == ".TIF" || ext == ".TIFF") {
      // Without FWriteEXIF the camera fields are emptied before a TIFF save, so the parser no
      // longer holds them afterwards.
      if (!FWriteEXIF)
        ClearCamera();
      WriteTiff(aFileName);
    } else
      DoError(IMG_ERR_FORMAT);
  } catch (const std::exception &) {
    DoError(IMG_ERR_FORMAT);
  }
}

void TImageParser::WriteBmp(const std::filesystem::path &aFileName) {
  if (!FImage) {
    DoError(IMG_ERR_WRITE);
    return;
  }
  // The raster's own error code decides success; any nonzero value becomes IMG_ERR_WRITE.
  FImage->SaveBMPFile(aFileName);
  if (FImage->ErrorCode() != 0)
    DoError(IMG_ERR_WRITE);
}

void TImageParser::WriteJpeg(const std::filesystem::path &aFileName) {
  TBMP *img = FImage;
  platform::TJpegPixels pixels;
  // Maps the raster's bits per pixel to the encoder's pixel layout.
  switch (img ? img->PixelFormat() : 0) {
  case 8: pixels = platform::TJpegPixels::Gray; break;
  case 24: pixels = platform::TJpegPixels::BGR; break;
  case 32: pixels = platform::TJpegPixels::BGRX; break;
  default: // no raster, or 16-bit rasters, which JPEG cannot take as they are
    DoError(IMG_ERR_WRITE);
    return;
  }
  // Rows are fetched from the raster one at a time through the callback.
  if (!platform::EncodeJpeg(aFileName, img->Width(), img->Height(), pixels, 100,
                            [img](int32_t row) -> const uint8_t * { return img->GetScanLine(row); })) {
    DoError(IMG_ERR_WRITE);
    return;
  }
  // EXIF is added to the finished file after the pixels are encoded, and only with FWriteEXIF on.
  if (FWriteEXIF && !platform::WriteExif(aFileName, FJpegExif))
    DoError(IMG_ERR_WRITE);
}

void TImageParser::WriteTiff(const std::filesystem::path &aFileName) {
  MuteLibtiff();
  TBMP *img = FImage;
  const int32_t format = img ? img->PixelFormat() : 0;
  // Checked before the file exists: an unsupported raster leaves no rowless file.
  if (!img || (format != 8 && format != 24 && format != 32) || img->Width() <= 0 || img->Height() <= 0) {
    DoError(IMG_ERR_BUFFER);
    return;
  }
  TTiffCloser tif{TIFFOpen(aFileName.c_str(), "w")};
  if (!tif.t) {
    // An open failure is reported as IMG_ERR_READ, as for reading.
    DoError(IMG_ERR_READ);
    return;
  }
  TIFF *t = tif.t;
  // These fields are updated to describe what is written, so xSize and ySize report it afterwards.
  FxSize = uint32_t(img->Width());
  FySize = uint32_t(img->Height());
  FnBits = 8;
  FPlanar = PLANARCONFIG_CONTIG;
  FRowsPerStrip = 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, FxSize);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, FySize);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, FPlanar);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, FRowsPerStrip);
  if (FWriteEXIF) {
    // A zero or invalid resolution or unit is no statement; it is left out
    // rather than written as a value readers reject.
    if (FxResolution > 0 && std::isfinite(FxResolution))
      TIFFSetField(t, TIFFTAG_XRESOLUTION, double(FxResolution));
    if (FyResolution > 0 && std::isfinite(FyResolution))
      TIFFSetField(t, TIFFTAG_YRESOLUTION, double(FyResolution));
    // The resolutions' own unit: after a JPEG read ResolutionUnit is the
    // focal plane's, and 72 pixels per inch must not become 72 per centimetre.
    if (FImageResolutionUnit >= RESUNIT_NONE && FImageResolutionUnit <= RESUNIT_CENTIMETER)
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, FImageResolutionUnit);
    if (!FCameraModel.empty())
      TIFFSetField(t, TIFFTAG_MODEL, FCameraModel.c_str());
    if (!FManufacturer.empty())
      TIFFSetField(t, TIFFTAG_MAKE, FManufacturer.c_str());
    if (platform::IsExifDateTime(FDateTime))
      TIFFSetField(t, TIFFTAG_DATETIME, FDateTime.c_str());
  }
  if (FWriteLayers)
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(0));
  // 8 bits per pixel give 1 sample, 24 give 3 and 32 give 4.
  FnPixelSamples = uint16_t(format / 8);
  if (format == 8) {
    FColorPattern = PHOTOMETRIC_MINISBLACK;
  } else {
    FColorPattern = PHOTOMETRIC_RGB;
    if (format == 32) {
      // The extra-sample kind from the last read is reused only when it is 0..2; otherwise 0 is
      // written.
      uint16_t kind = FExtraSamplesTA <= 2 ? FExtraSamplesTA : 0;
      FExtraSamplesC = 1;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
    }
  }
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, FColorPattern);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, FnPixelSamples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, FnBits);
  const int spp = FnPixelSamples;
  std::vector<uint8_t> buf;
  try {
    buf.resize(size_t(FxSize) * size_t(spp));
  } catch (const std::exception &) {
    DoError(IMG_ERR_BUFFER);
    return;
  }
  static const int kOrder3[3] = {2, 1, 0};
  static const int kOrder4[4] = {2, 1, 0, 3};
  const int *order = spp == 3 ? kOrder3 : kOrder4;
  for (uint32_t y = 0; y < FySize; ++y) {
    const uint8_t *src = img->GetScanLine(int32_t(y));
    if (!src) {
      DoError(IMG_ERR_BUFFER);
      return;
    }
    if (spp == 1) {
      std::memcpy(buf.data(), src, FxSize);
    } else {
      uint8_t *d = buf.data();
      for (uint32_t x = 0; x < FxSize; ++x, src += spp, d += spp)
        for (int s = 0; s < spp; ++s)
          d[s] = src[order[s]];
    }
    // With one row per strip, each scanline is written as row y of plane 0.
    if (TIFFWriteScanline(t, buf.data(), y, 0) < 0) {
      DoError(IMG_ERR_WRITE);
      return;
    }
  }
  // An EXIF directory is made only when at least one EXIF field has a value. TIFFWriteDirectory
  // first closes out the image directory, and TIFFCreateEXIFDirectory then starts the custom one.
  if (FWriteEXIF && (FFocalLength != 0 || !FExifVersion.empty() || !FDateTimeOriginal.empty())) {
    if (!TIFFWriteDirectory(t) || TIFFCreateEXIFDirectory(t) != 0) {
      DoError(IMG_ERR_EXIF_DIR);
      return;
    }
    if (FExifVersion.size() == 4) {
      const TIFFField *f = TIFFFieldWithTag(t, EXIFTAG_EXIFVERSION);
      if (f && TIFFFieldPassCount(f))
        TIFFSetField(t, EXIFTAG_EXIFVERSION, uint32_t(4), FExifVersion.c_str());
      else
        TIFFSetField(t, EXIFTAG_EXIFVERSION, FExifVersion.c_str());
    }
    if (platform::IsExifDateTime(FDateTimeOriginal))
      TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, FDateTimeOriginal.c_str());
    if (FFocalLength != 0 && std::isfinite(FFocalLength))
      TIFFSetField(t, EXIFTAG_FOCALLENGTH, double(FFocalLength));
    uint64_t offset = 0;
    // An offset of 0 counts as failure because it could not be linked from directory 0.
    if (!TIFFWriteCustomDirectory(t, &offset) || offset == 0) {
      DoError(IMG_ERR_EXIF_DIR);
      return;
    }
    // Directory 0 is made current again so its EXIFIFD tag can point at the directory just
    // written.
    if (!TIFFSetDirectory(t, 0) || !TIFFSetField(t, TIFFTAG_EXIFIFD, offset)) {
      DoError(IMG_ERR_EXIF_DIR);
      return;
    }
  }
  // The directory is written last; a full disk shows only here.
  if (!TIFFFlush(t)) {
    DoError(IMG_ERR_WRITE);
    return;
  }
  // Closed here so the final write completes before the method returns. Clearing t keeps
  // TTiffCloser from closing the handle a second time.
  TIFFClose(t);
  tif.t = nullptr;
}
