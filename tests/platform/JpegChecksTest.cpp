// The coded data a JPEG file's scans hold, as every JPEG reader measures it
// before it believes the picture size the header declares.
#include <cstdio>

#include <jpeglib.h>

#include "platform/JpegChecks.h"

#include "support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <string>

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
