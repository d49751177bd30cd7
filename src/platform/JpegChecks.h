#pragma once
// What every JPEG reader of the program judges the same way before and while
// libjpeg decodes: which warnings mean damaged picture data, whether the
// declared picture can come from a file of its length, and how much memory
// the decoder may take. Header only, so the outside libraries share it
// without linking the platform library. Include after <jpeglib.h>.
#include <cstddef>
#include <cstdint>

#include <jerror.h>

namespace platform {

// The warnings libjpeg gives for damaged picture data: it goes on, filling
// what it could not decode with grey or with shifted blocks. Stray bytes
// before a marker (JWRN_EXTRANEOUS_DATA) are not among them: cameras and
// editors write them, and the picture decodes to exactly its pixels.
// Data that ends early (JWRN_JPEG_EOF) is judged by each reader itself.
inline bool JpegWarningMeansDamage(int aCode) {
  switch (aCode) {
  case JWRN_ARITH_BAD_CODE:
  case JWRN_BOGUS_PROGRESSION:
  case JWRN_HIT_MARKER:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_MUST_RESYNC:
  case JWRN_NOT_SEQUENTIAL:
    return true;
  default:
    return false;
  }
}

// Blocks of all components together, as the header declares them.
inline int64_t JpegDeclaredBlocks(const jpeg_decompress_struct &aInfo) {
  int64_t blocks = 0;
  for (int c = 0; c < aInfo.num_components; ++c)
    blocks += int64_t(aInfo.comp_info[c].width_in_blocks) * int64_t(aInfo.comp_info[c].height_in_blocks);
  return blocks;
}

// Every block of every component is coded, each with at least a DC code (in
// sequential and progressive files alike), and a Huffman code is at least one
// bit long: a whole file of N bytes holds at most 8N blocks. Arithmetic-coded
// data is held to the same bound: its decoder reads zeros past the data's end
// without a word, so a picture it claims cannot be told from one it codes.
inline constexpr int64_t kJpegMaxBlocksPerByte = 8;

// False when the picture the header declares is more than aFileBytes can code.
// Called after jpeg_read_header, before any raster or coefficient buffer exists.
inline bool JpegSizeFitsData(const jpeg_decompress_struct &aInfo, int64_t aFileBytes) {
  return aFileBytes > 0 && JpegDeclaredBlocks(aInfo) <= aFileBytes * kJpegMaxBlocksPerByte;
}

// What the decoder may take besides its coefficient buffer: tables, row
// buffers of the widest picture, the source manager.
inline constexpr int64_t kJpegDecoderBaseMemory = int64_t(64) << 20;

// Bounds libjpeg's own allocations of whole-image buffers (progressive and
// multi-scan files keep every coefficient) to what the declared picture needs,
// with room for the padding to whole MCUs: anything beyond ends the decoding
// with an error instead of taking the machine's memory. Called after
// jpeg_read_header, before jpeg_start_decompress.
inline void LimitJpegDecoderMemory(jpeg_decompress_struct &aInfo) {
  const int64_t coefficients = 2 * JpegDeclaredBlocks(aInfo) * int64_t(DCTSIZE2 * sizeof(JCOEF));
  aInfo.mem->max_memory_to_use = long(kJpegDecoderBaseMemory + coefficients);
}

} // namespace platform
