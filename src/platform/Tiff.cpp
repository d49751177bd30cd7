#include "platform/Tiff.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <tiffio.h>

namespace platform {

namespace {

// libtiff writes warnings and errors to stderr by default; ours are results.
void MuteTiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

TIFF *Tif(void *p) { return static_cast<TIFF *>(p); }

} // namespace

TTiffRowWriter::~TTiffRowWriter() { Abandon(); }

bool TTiffRowWriter::Open(const std::filesystem::path &aFile, int32_t aWidth, int32_t aHeight, TTiffPixels aPixels) {
  Abandon();
  if (aWidth <= 0 || aHeight <= 0)
    return false;
  MuteTiff();
  const uint16_t samples = aPixels == TTiffPixels::Gray ? 1 : aPixels == TTiffPixels::RGB ? 3 : 4;
  const int64_t rowBytes = int64_t(aWidth) * samples;
  const int64_t bytes = rowBytes * aHeight;
  // Classic TIFF addresses 32 bits; leave room for the directory and the
  // strip tables.
  const bool big = bytes > (int64_t(1) << 32) - (int64_t(64) << 20);
  TIFF *t = TIFFOpen(aFile.c_str(), big ? "w8" : "w");
  if (!t)
    return false;
  FTiff = t;
  FFile = aFile;
  FHeight = aHeight;
  FRow = 0;
  // Strips of about 64 KiB: few enough entries in the tables, small enough
  // that a reader never needs much memory for one.
  const uint32_t rowsPerStrip = uint32_t(std::max<int64_t>(1, std::min<int64_t>(aHeight, 65536 / rowBytes)));
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(aWidth)) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(aHeight)) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE)) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                         uint16_t(samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (ok && samples == 4) {
    uint16_t kind = EXTRASAMPLE_UNSPECIFIED;
    ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
  }
  if (!ok) {
    Abandon();
    return false;
  }
  return true;
}

bool TTiffRowWriter::WriteRow(const uint8_t *aRow) {
  if (!FTiff || FRow >= FHeight || !aRow)
    return false;
  // libtiff takes the row as non-const but only reads it without compression.
  if (TIFFWriteScanline(Tif(FTiff), const_cast<uint8_t *>(aRow), uint32_t(FRow), 0) < 0)
    return false;
  ++FRow;
  return true;
}

bool TTiffRowWriter::Finish() {
  if (!FTiff)
    return false;
  if (FRow != FHeight) {
    Abandon();
    return false;
  }
  // The directory is written last; a full disk shows here.
  const bool ok = TIFFFlush(Tif(FTiff)) == 1;
  TIFFClose(Tif(FTiff));
  FTiff = nullptr;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(FFile, ec);
  }
  return ok;
}

void TTiffRowWriter::Abandon() {
  if (!FTiff)
    return;
  TIFFClose(Tif(FTiff));
  FTiff = nullptr;
  std::error_code ec;
  std::filesystem::remove(FFile, ec);
}

} // namespace platform
