#include "outside/features/PhotoCheck.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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
  return JpegDataComplete(data.data(), data.size());
}

} // namespace features
