#pragma once
// JPEG files made byte by byte for the readers' tests: textured pictures or
// a sky in every coding libjpeg writes (baseline, progressive, arithmetic),
// other files recoded without loss, the same files with stray bytes before a
// marker or padded, and small files whose frame header claims a giant
// picture. Header only; needs libjpeg at link time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace cvxtest {

struct TJpegMake {
  // 1 grey, 3 colour, 4 CMYK.
  int Width = 64, Height = 48, Components = 3;
  bool Progressive = false, Arithmetic = false;
  // Sampling factors of the first component (the others take 1 x 1).
  int LumaH = 2, LumaV = 2;
  // Own scan script: each component's DC and AC alone (progressive only).
  bool SeparateScans = false;
  int Quality = 90;
  bool Jfif = true;
  // A clear sky's soft gradient instead of the texture: a few bits a block.
  bool Sky = false;
};

// A smooth textured picture (deterministic), encoded as aMake says.
inline std::string MakeJpeg(const TJpegMake &aMake) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(aMake.Width);
  info.image_height = JDIMENSION(aMake.Height);
  info.input_components = aMake.Components;
  info.in_color_space = aMake.Components == 1 ? JCS_GRAYSCALE : aMake.Components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, aMake.Quality, TRUE);
  info.write_JFIF_header = aMake.Jfif ? TRUE : FALSE;
  info.arith_code = aMake.Arithmetic ? TRUE : FALSE;
  info.optimize_coding = FALSE;
  if (aMake.Components == 3) {
    info.comp_info[0].h_samp_factor = aMake.LumaH;
    info.comp_info[0].v_samp_factor = aMake.LumaV;
  }
  std::vector<jpeg_scan_info> script;
  if (aMake.Progressive) {
    if (aMake.SeparateScans) {
      for (int c = 0; c < aMake.Components; ++c)
        script.push_back({1, {c, 0, 0, 0}, 0, 0, 0, 0});
      for (int c = 0; c < aMake.Components; ++c)
        script.push_back({1, {c, 0, 0, 0}, 1, 63, 0, 0});
      info.scan_info = script.data();
      info.num_scans = int(script.size());
      info.progressive_mode = TRUE;
    } else {
      jpeg_simple_progression(&info);
    }
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(size_t(aMake.Width) * size_t(aMake.Components));
  uint32_t noise = 12345;
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    for (int x = 0; x < aMake.Width; ++x)
      for (int c = 0; c < aMake.Components; ++c) {
        noise = noise * 1103515245u + 12345u;
        const int v = aMake.Sky ? 90 + 40 * c + 60 * y / aMake.Height
                                : 128 + int(60 * ((x * (c + 1) / 7 + y / 5) % 9) / 8) - 30 + int((noise >> 16) % 24);
        row[size_t(x * aMake.Components + c)] = JSAMPLE(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char *>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// How TranscodeJpeg writes a file again.
struct TJpegRecode {
  bool Progressive = false, Arithmetic = false;
  // Restart markers after every this many MCUs (0: none).
  int RestartInterval = 0;
  // One sequential scan per component instead of one for all.
  bool ScanPerComponent = false;
};

// The same coefficients in another coding, as a lossless transcoder writes
// them: the pixels decode exactly as the original's. Application segments
// and comments are kept.
inline std::string TranscodeJpeg(const std::string &aData, const TJpegRecode &aRecode) {
  jpeg_decompress_struct in;
  jpeg_error_mgr inErr;
  in.err = jpeg_std_error(&inErr);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char *>(aData.data()), static_cast<unsigned long>(aData.size()));
  jpeg_save_markers(&in, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m)
    jpeg_save_markers(&in, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in);
  jpeg_compress_struct out;
  jpeg_error_mgr outErr;
  out.err = jpeg_std_error(&outErr);
  jpeg_create_compress(&out);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_copy_critical_parameters(&in, &out);
  out.optimize_coding = FALSE;
  out.arith_code = aRecode.Arithmetic ? TRUE : FALSE;
  out.restart_interval = static_cast<unsigned int>(aRecode.RestartInterval);
  std::vector<jpeg_scan_info> script;
  if (aRecode.Progressive) {
    jpeg_simple_progression(&out);
  } else if (aRecode.ScanPerComponent) {
    for (int c = 0; c < out.num_components; ++c)
      script.push_back({1, {c, 0, 0, 0}, 0, 63, 0, 0});
    out.scan_info = script.data();
    out.num_scans = int(script.size());
  }
  jpeg_write_coefficients(&out, coefficients);
  for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next)
    if (!(m->marker == JPEG_APP0 && out.write_JFIF_header) && !(m->marker == JPEG_APP0 + 14 && out.write_Adobe_marker))
      jpeg_write_marker(&out, m->marker, m->data, m->data_length);
  jpeg_finish_compress(&out);
  jpeg_finish_decompress(&in);
  std::string result(reinterpret_cast<const char *>(buffer), size);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::free(buffer);
  return result;
}

// Offset of the first marker 0xFF aCode at a segment boundary from aFrom (a
// segment's start; segments with lengths are walked, scan data is skipped to
// its next marker). std::string::npos when there is none.
inline size_t FindJpegMarker(const std::string &aData, uint8_t aCode, size_t aFrom = 2) {
  size_t i = aFrom;
  while (i + 4 <= aData.size()) {
    if (uint8_t(aData[i]) != 0xFF)
      return std::string::npos;
    const uint8_t m = uint8_t(aData[i + 1]);
    if (m == aCode)
      return i;
    if (m == 0xD9)
      return std::string::npos;
    const size_t len = size_t(uint8_t(aData[i + 2])) << 8 | uint8_t(aData[i + 3]);
    i += 2 + len;
    if (m == 0xDA) // entropy-coded data to the next marker other than a stuffed zero or restart
      while (i + 1 < aData.size() &&
             !(uint8_t(aData[i]) == 0xFF && aData[i + 1] != 0 && (uint8_t(aData[i + 1]) & 0xF8) != 0xD0))
        ++i;
  }
  return std::string::npos;
}

// The frame header's height and width set to aWidth x aHeight.
inline void ClaimJpegSize(std::string &aData, int aWidth, int aHeight) {
  for (uint8_t sof : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA}) {
    const size_t at = FindJpegMarker(aData, sof);
    if (at == std::string::npos)
      continue;
    aData[at + 5] = char(aHeight >> 8);
    aData[at + 6] = char(aHeight & 0xFF);
    aData[at + 7] = char(aWidth >> 8);
    aData[at + 8] = char(aWidth & 0xFF);
    return;
  }
}

// The file without the scans that code component aId (scan header and data).
inline std::string DropJpegScansOf(const std::string &aData, uint8_t aId) {
  std::string out = aData.substr(0, 2);
  size_t i = 2;
  while (i + 2 <= aData.size()) {
    const uint8_t m = uint8_t(aData[i + 1]);
    if (m == 0xD9) {
      out += aData.substr(i);
      break;
    }
    if (i + 4 > aData.size())
      break;
    const size_t len = size_t(uint8_t(aData[i + 2])) << 8 | uint8_t(aData[i + 3]);
    size_t end = i + 2 + len;
    bool keep = true;
    if (m == 0xDA) {
      const int n = uint8_t(aData[i + 4]);
      for (int k = 0; k < n; ++k)
        keep = keep && uint8_t(aData[i + 5 + 2 * size_t(k)]) != aId;
      while (end + 1 < aData.size() &&
             !(uint8_t(aData[end]) == 0xFF && aData[end + 1] != 0 && (uint8_t(aData[end + 1]) & 0xF8) != 0xD0))
        ++end;
    }
    if (keep)
      out += aData.substr(i, end - i);
    i = end;
  }
  return out;
}

// aBytes of spaces after the start of image, in segments of at most 65533
// bytes each: comments (0xFE) or application segments (0xE1 .. 0xEF).
inline std::string PadJpeg(const std::string &aData, size_t aBytes, uint8_t aMarker = 0xFE) {
  std::string segments;
  while (aBytes > 0) {
    const size_t n = aBytes < 65533 ? aBytes : 65533, len = n + 2;
    segments += {char(0xFF), char(aMarker), char(len >> 8), char(len & 0xFF)};
    segments += std::string(n, ' ');
    aBytes -= n;
  }
  return aData.substr(0, 2) + segments + aData.substr(2);
}

// A progressive file of aSide x aSide whose luma (sampled 4 x 4) and second
// chroma component are never coded: only the first chroma component's DC
// scan is, each block's difference 0 in a one-bit code, so every block the
// scan holds is there and the decoder meets no fault.
inline std::string ProgressiveWithoutLuma(int aSide) {
  auto word = [](size_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
  std::string d = "\xFF\xD8";
  d += "\xFF\xDB" + word(67) + std::string(1, '\0') + std::string(64, '\x01');
  d += "\xFF\xC2" + word(17) + "\x08" + word(size_t(aSide)) + word(size_t(aSide)) + "\x03";
  d += std::string("\x01\x44\x00", 3) + std::string("\x02\x11\x00", 3) + std::string("\x03\x11\x00", 3);
  std::string bits(16, '\0');
  bits[0] = 1; // one code of one bit: difference category 0
  d += "\xFF\xC4" + word(20) + std::string(1, '\0') + bits + std::string(1, '\0');
  d += "\xFF\xDA" + word(8) + std::string("\x01\x02\x00\x00\x00\x00", 6);
  const size_t blocks = size_t((aSide + 31) / 32) * size_t((aSide + 31) / 32);
  d += std::string((blocks + 7) / 8, '\0');
  return d + "\xFF\xD9";
}

} // namespace cvxtest
