#pragma once
// JPEG pixels through libjpeg(-turbo): decoding into caller rows and encoding
// from caller rows, so large images never need a second full copy.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace platform {

enum class TJpegPixels : int {
  Gray, // 1 byte per pixel
  BGR,  // 3 bytes: blue, green, red
  BGRX  // 4 bytes: blue, green, red, ignored
};

// Decodes a JPEG file. aOnSize receives width, height and the layout of the
// rows to come (Gray for grey files, else BGR) and returns the address of row
// 0 or nullptr to abandon; aRow returns the address of each further row top
// first. False on any failure (not a regular file, not a JPEG, data the
// decoder cannot go on with, CMYK colour, data that ends before the image
// does, a declared size far beyond what the coded data of its scans can
// hold, a colour component that no scan codes). With
// aRefuseDamaged, picture data that the decoder only warns about (bad codes,
// a marker in the middle of the data, as when a file lost a part) fails too,
// rather than giving a picture partly grey.
bool DecodeJpeg(const std::filesystem::path &aFile,
                const std::function<bool(int32_t aWidth, int32_t aHeight, TJpegPixels aPixels)> &aOnSize,
                const std::function<uint8_t *(int32_t aRow)> &aRow, bool aRefuseDamaged = false);

// What a JPEG file's header says of the picture, read without decoding it.
struct RJpegHeader {
  int32_t Width = 0, Height = 0;
  TJpegPixels Pixels = TJpegPixels::BGR; // the rows DecodeJpeg hands out
  // The decoder's own buffer for the whole picture's coefficients, which a
  // progressive or multi-scan file needs while its rows are made (0 for a
  // file of one scan, whose rows stream through a few lines).
  int64_t DecoderBytes = 0;
};
// False when the file is no JPEG whose header can be read.
bool ReadJpegHeader(const std::filesystem::path &aFile, RJpegHeader &aHeader);

// The largest side libjpeg writes.
inline constexpr int32_t kJpegMaxSide = 65500;

// Encodes rows (top first) at the given quality (1..100) with the slowest,
// most accurate DCT. Optimised Huffman tables make libjpeg hold the whole
// image's coefficients (about 3 bytes a pixel) before it writes; without
// them the rows stream through a few lines of memory. aRow returning nullptr
// abandons the file. False on any failure.
bool EncodeJpeg(const std::filesystem::path &aFile, int32_t aWidth, int32_t aHeight, TJpegPixels aPixels,
                int aQuality, const std::function<const uint8_t *(int32_t aRow)> &aRow, bool aOptimize = true);

} // namespace platform
