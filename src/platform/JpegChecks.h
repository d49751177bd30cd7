#pragma once
// What every JPEG reader of the program judges the same way before and while
// libjpeg decodes: which warnings mean damaged picture data, whether the
// declared picture can come from the coded data the file's scans hold, and
// how much memory the decoder may take. Header only, so the outside
// libraries share it without linking the platform library. Include after
// <jpeglib.h>.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// The entropy-coded data of a file's scans, found by walking its marker
// segments from the start of image to the end marker. Only bytes a decoder
// takes as coded data count: not the markers, comments or application
// segments, not fill bytes before a marker or the zero stuffed after a data
// byte 0xFF, and nothing after the end marker.
struct TJpegScanData {
  // Coded bytes of all scans.
  int64_t Bytes = 0;
  // The same without the zero bytes that end a scan or a restart interval.
  // The arithmetic decoder reads zeros past the end of its data by itself,
  // and its encoder leaves them out, so they code nothing.
  int64_t BytesBeforeZeroTails = 0;
  // Component identifiers named by any scan, and by a progressive scan of the
  // first bits of the DC coefficients (Ss 0, Ah 0): the scans that code every
  // block of their components.
  std::bitset<256> InScan, InFirstDcScan;
  // For each component identifier, the most coded bytes of one such scan.
  std::array<int64_t, 256> ScanBytes{}, FirstDcScanBytes{};
  // Bytes the decoder passed over as stray data before a marker while it
  // went through the picture: what follows the last code of a scan, which
  // no decoder reads, and stray bytes between segments after the first scan
  // began. 0 until a reader counts them (CountJpegSkipped).
  int64_t Skipped = 0;
  // Stray bytes between segments after the first scan began, counted as
  // libjpeg counts them (a stuffed zero there as two). They are no coded
  // data, so the decoder's passing over them takes nothing off Bytes.
  // Readers count from the first scan on: jpeg_read_header has passed over
  // those before it unseen.
  int64_t StrayBetweenSegments = 0;
};

// Walks JPEG data handed out by aNext, which returns the next byte or -1 at
// the end. Stray bytes between segments are skipped as decoders skip them;
// a segment cut short ends the walk with what was found so far.
template <typename TNextByte> TJpegScanData WalkJpegScans(TNextByte &&aNext) {
  TJpegScanData d;
  if (aNext() != 0xFF || aNext() != 0xD8)
    return d;
  int marker = -1; // a marker met at the end of scan data, not yet handled
  bool scanBegun = false;
  for (;;) {
    if (marker < 0) {
      int64_t stray = 0;
      int c = aNext();
      for (; c >= 0 && c != 0xFF; c = aNext())
        ++stray;
      while (c == 0xFF)
        c = aNext();
      if (c < 0)
        return d;
      if (c == 0x00)
        stray += 2;
      if (scanBegun)
        d.StrayBetweenSegments += stray;
      marker = c;
    }
    const int m = marker;
    marker = -1;
    if (m == 0xD9)
      return d; // end of image
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))
      continue; // no length follows
    const int hi = aNext(), lo = aNext();
    if (hi < 0 || lo < 0 || (hi << 8 | lo) < 2)
      return d;
    int length = (hi << 8 | lo) - 2;
    if (m != 0xDA) {
      for (; length > 0; --length)
        if (aNext() < 0)
          return d;
      continue;
    }
    scanBegun = true;
    // Scan header: the components, then Ss, Se and Ah/Al.
    uint8_t head[2 + 2 * 4 + 3] = {};
    int got = 0;
    for (; got < length; ++got) {
      const int c = aNext();
      if (c < 0)
        return d;
      if (got < int(sizeof head))
        head[got] = uint8_t(c);
    }
    const int n = head[0];
    const bool named = n >= 1 && n <= 4 && length >= 1 + 2 * n + 3;
    const bool firstDc = named && head[1 + 2 * n] == 0 && (head[3 + 2 * n] >> 4) == 0;
    for (int k = 0; named && k < n; ++k) {
      d.InScan.set(head[1 + 2 * k]);
      if (firstDc)
        d.InFirstDcScan.set(head[1 + 2 * k]);
    }
    // Coded data up to the next marker other than a restart, or the end.
    const int64_t before = d.Bytes;
    int64_t zeros = 0;
    int c = 0;
    while (c >= 0) {
      c = aNext();
      if (c == 0xFF) {
        do
          c = aNext();
        while (c == 0xFF);
        if (c > 0x00 && !(c >= 0xD0 && c <= 0xD7)) {
          marker = c;
          break;
        }
        if (c > 0x00) { // a restart ends an interval
          d.BytesBeforeZeroTails -= zeros;
          zeros = 0;
          continue;
        }
        if (c == 0x00) // a data byte 0xFF
          c = 0xFF;
      }
      if (c >= 0) {
        ++d.Bytes;
        ++d.BytesBeforeZeroTails;
        zeros = c == 0 ? zeros + 1 : 0;
      }
    }
    d.BytesBeforeZeroTails -= zeros;
    for (int k = 0; named && k < n; ++k) {
      const uint8_t id = head[1 + 2 * k];
      d.ScanBytes[id] = std::max(d.ScanBytes[id], d.Bytes - before);
      if (firstDc)
        d.FirstDcScanBytes[id] = std::max(d.FirstDcScanBytes[id], d.Bytes - before);
    }
    if (c < 0)
      return d;
  }
}

inline TJpegScanData WalkJpegScans(const uint8_t *aData, size_t aSize) {
  size_t i = 0;
  return WalkJpegScans([&]() -> int { return i < aSize ? aData[i++] : -1; });
}

// Walks a file from its current position, which it leaves at the end.
inline TJpegScanData WalkJpegScans(FILE *aFile) {
  unsigned char buffer[1 << 14];
  size_t at = 0, held = 0;
  return WalkJpegScans([&]() -> int {
    if (at == held) {
      held = std::fread(buffer, 1, sizeof buffer, aFile);
      at = 0;
      if (held == 0)
        return -1;
    }
    return buffer[at++];
  });
}

// Every block of every component is coded, each with at least a DC code (in
// sequential and progressive files alike), and a Huffman code is at least one
// bit long: N bytes of coded data hold at most 8N blocks. Arithmetic-coded
// data is held to the same bound: its decoder reads zeros past the data's end
// without a word, so a picture it claims cannot be told from one it codes.
inline constexpr int64_t kJpegMaxBlocksPerByte = 8;

// A picture of up to this many blocks (four million samples) is believed
// whatever its data: its buffers take a few megabytes. An arithmetic coder
// codes a nearly black picture in less than a bit a block.
inline constexpr int64_t kJpegBlocksWithoutData = int64_t(1) << 16;

// The most blocks the scans' coded data can hold (see above), without the
// bytes of it the decoder is known to have passed over: of what it passed
// over, the stray bytes between segments were never counted as coded data.
inline int64_t JpegBlocksHeld(const jpeg_decompress_struct &aInfo, const TJpegScanData &aData) {
  const int64_t passedInScans = std::max<int64_t>(0, aData.Skipped - aData.StrayBetweenSegments);
  const int64_t bytes = (aInfo.arith_code ? aData.BytesBeforeZeroTails : aData.Bytes) - passedInScans;
  return kJpegBlocksWithoutData + std::max<int64_t>(0, bytes) * kJpegMaxBlocksPerByte;
}

// False when the picture the header declares is more than the scans' coded
// data can hold, or when a component has no scan that codes its blocks (a
// progressive file's first DC scan, any scan of a sequential one): the
// decoder would give it grey without a word. Huffman-coded components are
// held to the bound each by that scan of theirs alone, so that a first DC
// scan cut short, which a lenient reader fills with grey, is not paid for by
// later scans. Called after jpeg_read_header, before any raster or
// coefficient buffer exists, and again once the decoder has gone through the
// data and counted what it passed over.
inline bool JpegSizeFitsData(const jpeg_decompress_struct &aInfo, const TJpegScanData &aData) {
  const std::bitset<256> &coded = aInfo.progressive_mode ? aData.InFirstDcScan : aData.InScan;
  const std::array<int64_t, 256> &scanBytes = aInfo.progressive_mode ? aData.FirstDcScanBytes : aData.ScanBytes;
  for (int c = 0; c < aInfo.num_components; ++c) {
    const jpeg_component_info &component = aInfo.comp_info[c];
    const size_t id = size_t(component.component_id & 0xFF);
    if (!coded.test(id))
      return false;
    const int64_t blocks = int64_t(component.width_in_blocks) * int64_t(component.height_in_blocks);
    if (!aInfo.arith_code && blocks > kJpegBlocksWithoutData + scanBytes[id] * kJpegMaxBlocksPerByte)
      return false;
  }
  return JpegDeclaredBlocks(aInfo) <= JpegBlocksHeld(aInfo, aData);
}

// For a reader's message handler: adds the bytes libjpeg reports passing
// over before a marker to aData.Skipped.
inline void CountJpegSkipped(const jpeg_common_struct &aInfo, TJpegScanData &aData) {
  if (aInfo.err->msg_code == JWRN_EXTRANEOUS_DATA && aInfo.err->msg_parm.i[0] > 0)
    aData.Skipped += aInfo.err->msg_parm.i[0];
}

// Goes through all the coded data at an eighth of the size, in grey: every
// code is still read, only the pixels are not all made. An arithmetic
// decoder takes no more of a scan than its picture needs and passes over the
// rest as stray bytes, so only this tells how much of the data codes the
// picture. Called after jpeg_read_header and LimitJpegDecoderMemory; the
// caller's error manager jumps out of it on errors. It leaves the decoder at
// the end of image, the header's values still there, for the caller to
// abort or destroy.
inline void SkimJpegPicture(jpeg_decompress_struct &aInfo) {
  aInfo.scale_num = 1;
  aInfo.scale_denom = 8;
  aInfo.out_color_space = JCS_GRAYSCALE;
  aInfo.dct_method = JDCT_IFAST;
  aInfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&aInfo);
  // The row comes from the decoder's own pool: a jump out of the decoder
  // leaves nothing behind.
  JSAMPARRAY rows = (*aInfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&aInfo), JPOOL_IMAGE,
                                                aInfo.output_width * JDIMENSION(aInfo.output_components), 1);
  while (aInfo.output_scanline < aInfo.output_height)
    jpeg_read_scanlines(&aInfo, rows, 1);
  // The markers after the last scan, as finishing would read them.
  int read;
  do
    read = jpeg_consume_input(&aInfo);
  while (read != JPEG_REACHED_EOI && read != JPEG_SUSPENDED);
}

// The coefficient buffer of the whole picture that the decoder keeps for a
// file of several scans (progressive ones among them), as libjpeg sizes it:
// each component's blocks padded to whole sampling units. 0 for a file of
// one scan. Called after jpeg_read_header.
inline int64_t JpegCoefficientBytes(jpeg_decompress_struct &aInfo) {
  if (!jpeg_has_multiple_scans(&aInfo))
    return 0;
  int64_t bytes = 0;
  for (int c = 0; c < aInfo.num_components; ++c) {
    const jpeg_component_info &k = aInfo.comp_info[c];
    const int64_t h = std::max(1, k.h_samp_factor), v = std::max(1, k.v_samp_factor);
    bytes += (int64_t(k.width_in_blocks) + h - 1) / h * h * ((int64_t(k.height_in_blocks) + v - 1) / v * v) *
             int64_t(sizeof(JBLOCK));
  }
  return bytes;
}

// What the decoder may take besides its coefficient buffer: tables, row
// buffers of the widest picture, the source manager.
inline constexpr int64_t kJpegDecoderBaseMemory = int64_t(64) << 20;

// Bounds libjpeg's own allocations of whole-image buffers (progressive and
// multi-scan files keep every coefficient) to what the picture the coded data
// can hold needs, with room for the padding to whole MCUs: anything beyond
// ends the decoding with an error instead of taking the machine's memory.
// Called after jpeg_read_header, before jpeg_start_decompress.
inline void LimitJpegDecoderMemory(jpeg_decompress_struct &aInfo, const TJpegScanData &aData) {
  const int64_t blocks = std::min(JpegDeclaredBlocks(aInfo), JpegBlocksHeld(aInfo, aData));
  aInfo.mem->max_memory_to_use = long(kJpegDecoderBaseMemory + 2 * blocks * int64_t(DCTSIZE2 * sizeof(JCOEF)));
}

} // namespace platform
