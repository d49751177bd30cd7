// The coded data a JPEG file's scans hold, as every JPEG reader measures it
// before it believes the picture size the header declares.
#include <cstdio>

#include <jpeglib.h>

#include "platform/JpegChecks.h"

#include "support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

platform::TJpegScanData Walk(const std::string &aData) {
  return platform::WalkJpegScans(reinterpret_cast<const uint8_t *>(aData.data()), aData.size());
}

} // namespace

// Comments, application segments, bytes after the end marker (zeros, or a
// second picture) and fill bytes before a marker are no coded data: the
// count of every coding stays that of the plain file.
TEST(JpegChecks, PaddingOutsideTheScansIsNoCodedData) {
  cvxtest::TJpegMake make;
  make.Width = 96;
  make.Height = 80;
  for (const bool arithmetic : {false, true})
    for (const bool progressive : {false, true}) {
      make.Arithmetic = arithmetic;
      make.Progressive = progressive;
      SCOPED_TRACE(std::string(arithmetic ? "arithmetic" : "Huffman") + (progressive ? " progressive" : ""));
      const std::string plain = cvxtest::MakeJpeg(make);
      const platform::TJpegScanData d = Walk(plain);
      EXPECT_GT(d.Bytes, int64_t(plain.size()) / 2);
      EXPECT_LT(d.Bytes, int64_t(plain.size()));
      EXPECT_LE(d.BytesBeforeZeroTails, d.Bytes);
      const std::string end = plain.substr(0, plain.size() - 2);
      for (const std::string &padded :
           {cvxtest::PadJpeg(plain, 70000), cvxtest::PadJpeg(plain, 70000, 0xE1), plain + std::string(5000, '\0'),
            plain + plain, end + std::string(40, '\xFF') + "\xFF\xD9"}) {
        const platform::TJpegScanData p = Walk(padded);
        EXPECT_EQ(p.Bytes, d.Bytes);
        EXPECT_EQ(p.BytesBeforeZeroTails, d.BytesBeforeZeroTails);
      }
    }
}

// Inside a scan a stuffed zero, restart markers and fill bytes are no data,
// and zeros that end a restart interval or the scan are counted apart.
TEST(JpegChecks, CodedBytesOfAScan) {
  const std::string head("\xFF\xD8\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 12);
  const std::string scan("\x12\xFF\x00\x34\xFF\xD0\x00\x00\xFF\xD1\x56\x00\xFF\xFF\xFF\xD9", 16);
  const platform::TJpegScanData d = Walk(head + scan);
  EXPECT_EQ(d.Bytes, 7);                // 12 FF 34 | 00 00 | 56 00
  EXPECT_EQ(d.BytesBeforeZeroTails, 4); // 12 FF 34 | | 56
  EXPECT_TRUE(d.InScan.test(1));
  EXPECT_TRUE(d.InFirstDcScan.test(1));
  EXPECT_EQ(d.ScanBytes[1], 7);
  EXPECT_EQ(d.FirstDcScanBytes[1], 7);
  EXPECT_EQ(d.ScanBytes[2], 0);
  // Cut anywhere, the walk ends with what it found so far.
  const std::string whole = head + scan;
  for (size_t n = 0; n < whole.size(); ++n)
    EXPECT_LE(Walk(whole.substr(0, n)).Bytes, d.Bytes) << n;
}

// Which components a scan codes every block of: any scan of a sequential
// file, the first DC scan (Ss 0, Ah 0) of a progressive one.
TEST(JpegChecks, ComponentsWithTheirBlocksCoded) {
  cvxtest::TJpegMake make;
  make.Progressive = make.SeparateScans = true;
  const std::string whole = cvxtest::MakeJpeg(make);
  const platform::TJpegScanData d = Walk(whole);
  for (int id : {1, 2, 3}) {
    EXPECT_TRUE(d.InScan.test(size_t(id)));
    EXPECT_TRUE(d.InFirstDcScan.test(size_t(id)));
  }
  // Each component's DC scan holds some of its data, its AC scan more.
  for (int id : {1, 2, 3}) {
    EXPECT_GT(d.FirstDcScanBytes[size_t(id)], 0);
    EXPECT_LT(d.FirstDcScanBytes[size_t(id)], d.ScanBytes[size_t(id)]);
  }
  const platform::TJpegScanData noLuma = Walk(cvxtest::DropJpegScansOf(whole, 1));
  EXPECT_FALSE(noLuma.InScan.test(1));
  EXPECT_FALSE(noLuma.InFirstDcScan.test(1));
  EXPECT_TRUE(noLuma.InFirstDcScan.test(2));
  // Only the AC scans of the luma left: no scan codes its every block.
  std::string acOnly = whole;
  const size_t dc = cvxtest::FindJpegMarker(whole, 0xDA);
  ASSERT_NE(dc, std::string::npos);
  acOnly[dc + 5] = 9; // the first scan (luma DC) now names no component of the frame
  const platform::TJpegScanData ac = Walk(acOnly);
  EXPECT_TRUE(ac.InScan.test(1));
  EXPECT_FALSE(ac.InFirstDcScan.test(1));
}

// What libjpeg reports passing over as stray data once it has read the
// header up to the first scan, decoding the whole file.
int64_t LibjpegSkippedAfterHeader(const std::string &aData) {
  struct TCounting {
    jpeg_error_mgr Mgr;
    int64_t Skipped = 0;
    bool Counting = false;
  } err;
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&err.Mgr);
  err.Mgr.emit_message = [](j_common_ptr aInfo, int aLevel) {
    auto *e = reinterpret_cast<TCounting *>(aInfo->err);
    if (aLevel < 0 && e->Counting && e->Mgr.msg_code == JWRN_EXTRANEOUS_DATA)
      e->Skipped += e->Mgr.msg_parm.i[0];
  };
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(aData.data()), static_cast<unsigned long>(aData.size()));
  jpeg_read_header(&info, TRUE);
  err.Counting = true;
  jpeg_start_decompress(&info);
  std::vector<JSAMPLE> row(size_t(info.output_width) * size_t(info.output_components));
  while (info.output_scanline < info.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&info, &r, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return err.Skipped;
}

// Stray bytes between segments are no coded data. Those after the first
// scan began are counted as libjpeg counts what it passes over there (a
// stuffed zero among them too), those before it not: readers count the
// decoder's reports from the first scan on.
TEST(JpegChecks, StrayBytesBetweenSegmentsAreCountedAsTheDecoderCountsThem) {
  cvxtest::TJpegMake make;
  make.Progressive = true;
  const std::string plain = cvxtest::MakeJpeg(make);
  const platform::TJpegScanData d = Walk(plain);
  EXPECT_EQ(d.StrayBetweenSegments, 0);
  const std::string stray("\x5A\x5A\xFF\x00\x5A\xFF\xFF\x00\x5A", 9);
  const size_t first = cvxtest::FindJpegMarker(plain, 0xDA);
  const size_t table = cvxtest::FindJpegMarker(plain, 0xC4, first), scan = cvxtest::FindJpegMarker(plain, 0xDA, table);
  ASSERT_NE(scan, std::string::npos);
  const struct {
    const char *Name;
    size_t At;
    int64_t Counted;
  } cases[] = {{"before the first scan", first, 0}, {"between later segments", scan, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = plain.substr(0, c.At) + stray + plain.substr(c.At);
    const platform::TJpegScanData s = Walk(file);
    EXPECT_EQ(s.Bytes, d.Bytes);
    EXPECT_EQ(s.StrayBetweenSegments, c.Counted);
    EXPECT_EQ(LibjpegSkippedAfterHeader(file), c.Counted);
  }
}
