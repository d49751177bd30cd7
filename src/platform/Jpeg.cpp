#include "platform/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/JpegChecks.h"
#include "platform/System.h"

namespace platform {

namespace {

struct TJpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  bool RefuseDamaged = false;
  // Where a decoding counts the stray bytes it passes over; none when null.
  TJpegScanData *Data = nullptr;
};

// libjpeg cannot return from a fatal error; jump back to the caller instead
// of letting it exit the process.
void ErrorExit(j_common_ptr aInfo) {
  auto *err = reinterpret_cast<TJpegError *>(aInfo->err);
  std::longjmp(err->Jump, 1);
}

// Warnings stay silent, but data that ends before the image does is an
// error: libjpeg would fill the rest with grey and call the file read. So is
// damaged picture data when the caller asks.
void Message(j_common_ptr aInfo, int aLevel) {
  if (aLevel >= 0)
    return;
  auto *err = reinterpret_cast<TJpegError *>(aInfo->err);
  const int code = aInfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || (err->RefuseDamaged && JpegWarningMeansDamage(code)))
    ErrorExit(aInfo);
  if (err->Data)
    CountJpegSkipped(*aInfo, *err->Data);
}

// Errors and data that ends early jump back to aErr.Jump; other warnings stay silent.
jpeg_error_mgr *JumpingErrors(TJpegError &aErr) {
  jpeg_error_mgr *mgr = jpeg_std_error(&aErr.Mgr);
  mgr->error_exit = ErrorExit;
  mgr->emit_message = Message;
  return mgr;
}

// Hands libjpeg the rows aRow gives, one at a time, while aScanline is below
// aHeight; false when aRow has no row to give.
template <typename TRowFn, typename TPass, typename TInfo>
bool PassRows(TInfo &aInfo, const JDIMENSION &aScanline, JDIMENSION aHeight, const TRowFn &aRow, TPass aPass) {
  while (aScanline < aHeight) {
    JSAMPROW row = aRow(int32_t(aScanline));
    if (!row)
      return false;
    aPass(&aInfo, &row, 1);
  }
  return true;
}

struct TFile {
  FILE *f = nullptr;
  TFile(const std::filesystem::path &aPath, const char *aMode) : f(std::fopen(aPath.c_str(), aMode)) {}
  // For reading: a regular file only. Opening does not wait, so a FIFO that
  // no one writes to is refused at once instead of holding the caller.
  explicit TFile(const std::filesystem::path &aPath) {
    const int fd = ::open(aPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0 ||
        !(f = ::fdopen(fd, "rb")))
      ::close(fd);
  }
  ~TFile() {
    if (f)
      std::fclose(f);
  }
};

// The setjmp frames below hold no C++ objects with destructors between the
// jump and its target, so longjmp skips nothing that must run.
bool DecodeImpl(FILE *aFile, const std::function<bool(int32_t, int32_t, TJpegPixels)> &aOnSize,
                const std::function<uint8_t *(int32_t)> &aRow, bool aRefuseDamaged) {
  // What the scans hold, before libjpeg reads the file from its start.
  TJpegScanData data = WalkJpegScans(aFile);
  if (std::ferror(aFile) || std::fseek(aFile, 0, SEEK_SET) != 0)
    return false;
  jpeg_decompress_struct info;
  TJpegError err;
  err.RefuseDamaged = aRefuseDamaged;
  info.err = JumpingErrors(err);
  volatile bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, aFile);
    jpeg_read_header(&info, TRUE);
    // CMYK and YCCK have no faithful RGB here.
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    // A size the coded data is too small to hold is refused before any
    // raster or coefficient buffer is made for it.
    if (!JpegSizeFitsData(info, data)) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    LimitJpegDecoderMemory(info, data);
    // A coefficient buffer is made, and filled, before the caller sees the
    // size: it may take no more than the memory there is, so that a big
    // progressive file is refused rather than the program ended.
    if (JpegCoefficientBytes(info) > 0)
      info.mem->max_memory_to_use = long(std::min<int64_t>(info.mem->max_memory_to_use, AvailableMemoryBytes()));
    // How much of its data a decoder takes is only known by going through
    // it: the arithmetic decoder reads no further than its picture needs and
    // any decoder passes over what follows a scan's last code as stray
    // bytes. A file of one scan, whose rows come straight into the raster,
    // is gone through first at an eighth of the size; a file of several
    // scans is read whole into the decoder's coefficients before the raster
    // is made, and judged then.
    const bool oneScan = !jpeg_has_multiple_scans(&info);
    if (info.arith_code && oneScan) {
      err.Data = &data;
      SkimJpegPicture(info);
      err.Data = nullptr;
      const bool fits = JpegSizeFitsData(info, data);
      jpeg_abort_decompress(&info);
      if (!fits || std::fseek(aFile, 0, SEEK_SET) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
      }
      jpeg_stdio_src(&info, aFile);
      jpeg_read_header(&info, TRUE);
      LimitJpegDecoderMemory(info, data);
    }
    TJpegPixels pixels = grey ? TJpegPixels::Gray : TJpegPixels::BGR;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    if (!oneScan)
      err.Data = &data;
    jpeg_start_decompress(&info);
    err.Data = nullptr;
    if (!oneScan && !JpegSizeFitsData(info, data)) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    if (info.output_width > 0x7FFFFFFF || info.output_height > 0x7FFFFFFF ||
        !aOnSize(int32_t(info.output_width), int32_t(info.output_height), pixels)) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    const bool rowsOk = PassRows(info, info.output_scanline, info.output_height, aRow, jpeg_read_scanlines);
    if (rowsOk)
      jpeg_finish_decompress(&info);
    ok = rowsOk;
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

bool EncodeImpl(FILE *aFile, int32_t aWidth, int32_t aHeight, TJpegPixels aPixels, int aQuality,
                const std::function<const uint8_t *(int32_t)> &aRow, bool aOptimize) {
  jpeg_compress_struct info;
  TJpegError err;
  info.err = JumpingErrors(err);
  volatile bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, aFile);
    info.image_width = JDIMENSION(aWidth);
    info.image_height = JDIMENSION(aHeight);
    switch (aPixels) {
    case TJpegPixels::Gray:
      info.input_components = 1;
      info.in_color_space = JCS_GRAYSCALE;
      break;
    case TJpegPixels::BGR:
      info.input_components = 3;
      info.in_color_space = JCS_EXT_BGR;
      break;
    case TJpegPixels::BGRX:
      info.input_components = 4;
      info.in_color_space = JCS_EXT_BGRX;
      break;
    }
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, aQuality, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = aOptimize ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    // libjpeg takes rows as non-const but only reads them when writing.
    auto row = [&aRow](int32_t aLine) { return const_cast<JSAMPROW>(aRow(aLine)); };
    const bool rowsOk = PassRows(info, info.next_scanline, info.image_height, row, jpeg_write_scanlines);
    if (rowsOk)
      jpeg_finish_compress(&info);
    ok = rowsOk;
  }
  jpeg_destroy_compress(&info);
  return ok;
}

} // namespace

bool ReadJpegHeader(const std::filesystem::path &aFile, RJpegHeader &aHeader) {
  TFile f(aFile);
  if (!f.f)
    return false;
  jpeg_decompress_struct info;
  TJpegError err;
  info.err = JumpingErrors(err);
  volatile bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f.f);
    jpeg_read_header(&info, TRUE);
    if (info.image_width <= 0x7FFFFFFF && info.image_height <= 0x7FFFFFFF) {
      aHeader.Width = int32_t(info.image_width);
      aHeader.Height = int32_t(info.image_height);
      aHeader.Pixels = info.jpeg_color_space == JCS_GRAYSCALE ? TJpegPixels::Gray : TJpegPixels::BGR;
      aHeader.DecoderBytes = JpegCoefficientBytes(info);
      ok = true;
    }
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

bool DecodeJpeg(const std::filesystem::path &aFile,
                const std::function<bool(int32_t, int32_t, TJpegPixels)> &aOnSize,
                const std::function<uint8_t *(int32_t)> &aRow, bool aRefuseDamaged) {
  TFile f(aFile);
  if (!f.f)
    return false;
  return DecodeImpl(f.f, aOnSize, aRow, aRefuseDamaged);
}

bool EncodeJpeg(const std::filesystem::path &aFile, int32_t aWidth, int32_t aHeight, TJpegPixels aPixels,
                int aQuality, const std::function<const uint8_t *(int32_t)> &aRow, bool aOptimize) {
  if (aWidth <= 0 || aHeight <= 0 || aWidth > kJpegMaxSide || aHeight > kJpegMaxSide || aQuality < 1 ||
      aQuality > 100)
    return false;
  bool ok;
  {
    TFile f(aFile, "wb");
    if (!f.f)
      return false;
    ok = EncodeImpl(f.f, aWidth, aHeight, aPixels, aQuality, aRow, aOptimize);
    if (std::fflush(f.f) != 0 || std::ferror(f.f))
      ok = false;
  }
  return ok;
}

} // namespace platform
