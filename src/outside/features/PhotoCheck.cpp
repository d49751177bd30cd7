#include "outside/features/PhotoCheck.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>

// jpeglib.h first: it says which messages jerror.h holds.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/JpegChecks.h"

namespace features {

bool JpegDataComplete(const uint8_t *d, size_t n) {
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8)
    return true;
  size_t i = 2;
  for (;;) {
    // The next marker; stray bytes before it are tolerated, as decoders do.
    const void *ff = i < n ? std::memchr(d + i, 0xFF, n - i) : nullptr;
    if (!ff)
      return false;
    i = size_t(static_cast<const uint8_t *>(ff) - d);
    while (i < n && d[i] == 0xFF)
      ++i;
    if (i >= n)
      return false;
    const uint8_t marker = d[i++];
    if (marker == 0xD9)
      return true; // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      continue; // no length follows
    if (n - i < 2)
      return false;
    const size_t length = size_t(d[i]) << 8 | d[i + 1];
    if (length < 2 || length > n - i)
      return false;
    i += length;
    if (marker != 0xDA)
      continue;
    // Entropy-coded data runs to the next marker other than a stuffed zero
    // or a restart.
    for (;;) {
      const void *next = i < n ? std::memchr(d + i, 0xFF, n - i) : nullptr;
      if (!next)
        return false;
      i = size_t(static_cast<const uint8_t *>(next) - d);
      if (i + 1 >= n)
        return false;
      const uint8_t x = d[i + 1];
      if (x == 0x00 || (x >= 0xD0 && x <= 0xD7)) {
        i += 2;
        continue;
      }
      if (x == 0xFF) {
        ++i; // a fill byte before a marker
        continue;
      }
      break;
    }
  }
}

namespace {

struct TStrictErrors {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
  platform::TJpegScanData *Data = nullptr;
};

void Abandon(j_common_ptr aInfo) { std::longjmp(reinterpret_cast<TStrictErrors *>(aInfo->err)->Jump, 1); }

// Every warning about damaged picture data, and data that ends early, end
// the decoding; others (stray bytes before a marker, an unknown JFIF
// revision, a damaged colour profile) leave the pixels alone. Stray bytes
// met while going through the picture are counted.
void OnMessage(j_common_ptr aInfo, int aLevel) {
  if (aLevel >= 0)
    return;
  const int code = aInfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || platform::JpegWarningMeansDamage(code))
    Abandon(aInfo);
  if (auto *data = reinterpret_cast<TStrictErrors *>(aInfo->err)->Data)
    platform::CountJpegSkipped(*aInfo, *data);
}

} // namespace

bool JpegPictureIntact(const uint8_t *aData, size_t aSize) {
  if (aSize < 2 || aData[0] != 0xFF || aData[1] != 0xD8)
    return true;
  platform::TJpegScanData data = platform::WalkJpegScans(aData, aSize);
  jpeg_decompress_struct info;
  TStrictErrors err;
  info.err = jpeg_std_error(&err.Mgr);
  err.Mgr.error_exit = Abandon;
  err.Mgr.emit_message = OnMessage;
  volatile bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, aData, static_cast<unsigned long>(aSize));
    jpeg_read_header(&info, TRUE);
    // A picture far larger than the coded data could hold is refused before
    // the decoder makes buffers for it.
    if (!platform::JpegSizeFitsData(info, data))
      Abandon(reinterpret_cast<j_common_ptr>(&info));
    platform::LimitJpegDecoderMemory(info, data);
    err.Data = &data;
    platform::SkimJpegPicture(info);
    // Held to the bound again by what the decoder took of the data.
    ok = platform::JpegSizeFitsData(info, data);
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

bool PhotoFileComplete(const std::string &aPath) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(aPath, ec))
    return false;
  std::ifstream in(aPath, std::ios::binary);
  uint8_t head[2] = {};
  if (!in.read(reinterpret_cast<char *>(head), 2))
    return true; // too short for JPEG: its decoder refuses it
  if (head[0] != 0xFF || head[1] != 0xD8)
    return true;
  const auto bytes = std::filesystem::file_size(aPath, ec);
  if (ec)
    return false;
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char *>(data.data()), std::streamsize(data.size())))
    return false;
  return JpegDataComplete(data.data(), data.size()) && JpegPictureIntact(data.data(), data.size());
}

cv::Mat ReadPhotograph(const std::string &aPath, bool aColour) {
  if (!PhotoFileComplete(aPath))
    return {};
  try {
    return cv::imread(aPath, (aColour ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE) | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception &) {
    return {};
  }
}

} // namespace features
