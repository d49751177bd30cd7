#include "foundation/vrxBMP.h"
#include "foundation/vrxGraphics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/MessagePump.h"
#include "support/ExternalTool.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

namespace {

// Pixels of a file as ImageMagick decodes them: RGB bytes, top row first.
std::string MagickRGB(const std::filesystem::path &aFile) {
  int st = -1;
  std::string out = cvxtest::Shell("convert " + cvxtest::Quote(aFile.string()) + " -depth 8 rgb:-", &st);
  EXPECT_EQ(st, 0) << "ImageMagick 'convert' failed (scripts/deps installs imagemagick)";
  return out;
}

uint32_t U32(const std::string &s, size_t o) {
  return uint32_t(uint8_t(s[o])) | uint32_t(uint8_t(s[o + 1])) << 8 | uint32_t(uint8_t(s[o + 2])) << 16 |
         uint32_t(uint8_t(s[o + 3])) << 24;
}

void SetU32(std::string &s, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[o + i] = char(uint8_t(v >> (8 * i)));
}

} // namespace

TEST(ColourHelpers, PackingLuminanceAndYCbCr) {
  EXPECT_EQ(MakeRGBA(1, 2, 3, 4), 0x04030201u);
  // 0.299*10 + 0.587*20 + 0.114*30 = 18.15
  EXPECT_EQ(RGBToGray(10, 20, 30), 18);
  EXPECT_EQ(RGBToGray(255, 255, 255), 255);
  uint8_t y, cb, cr;
  EXPECT_TRUE(RGBToYCbCr(255, 0, 0, y, cb, cr));
  // 76.245, 127.5 - 43.0185 = 84.48, 127.5 + 127.5 = 255
  EXPECT_EQ(y, 76);
  EXPECT_EQ(cb, 84);
  EXPECT_EQ(cr, 255);
  uint8_t r, g, b;
  // R = 200 + 1.402 * 127.5 = 378.8 -> clamped; G = 200 - 0.34414*(-127.5) - 0.71414*127.5 = 152.83
  EXPECT_TRUE(YCbCrToRGB(200, 0, 255, r, g, b));
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 153);
  EXPECT_EQ(b, 0); // 200 - 1.772 * 127.5 = -25.9
  EXPECT_EQ(YCbCrToColor(200, 0, 255, 7), MakeRGBA(255, 153, 0, 7));
}

TEST(Bmp, AMemoryPictureMadeAgainAtItsOwnSizeIsBlack) {
  TBMPMem img;
  img.CreateBMP("", 5, 4, 3780, 32);
  img.FillImage(0xFFFFFFFFu);
  img.CreateBMP("", 5, 4, 3780, 32);
  ASSERT_EQ(img.ErrorCode(), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(img.GetScanLine(y)[x], 0) << x << "," << y;
}

TEST(Bmp, WrittenFilesHaveTheLayoutOtherToolsRead) {
  cvxtest::TempDir dir;
  // 24 bits, 3 x 2: rows of 9 pixel bytes and 3 padding bytes.
  TBMPMem img;
  img.CreateBMP("", 3, 2, 3780, 24);
  ASSERT_EQ(img.ErrorCode(), 0);
  EXPECT_EQ(img.LineSize(), 12);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t *p = img.GetScanLine(y) + 3 * x;
      p[0] = uint8_t(10 * x + 1);      // blue
      p[1] = uint8_t(100 + y);         // green
      p[2] = uint8_t(200 + 10 * y + x); // red
    }
  img.SaveBMPFile(dir / "c.bmp");
  ASSERT_EQ(img.ErrorCode(), 0);
  std::string f = cvxtest::ReadFileBytes(dir / "c.bmp");
  ASSERT_EQ(f.size(), 78u);
  EXPECT_EQ(f.substr(0, 2), "BM");
  EXPECT_EQ(U32(f, 2), 78u);
  EXPECT_EQ(U32(f, 10), 54u);
  EXPECT_EQ(U32(f, 14), 40u);
  EXPECT_EQ(U32(f, 34), 24u);
  EXPECT_EQ(U32(f, 38), 3780u);
  EXPECT_EQ(U32(f, 42), 3780u);
  // The file's first row is the image's bottom row (y = 1): red 210.
  EXPECT_EQ(uint8_t(f[54 + 2]), 210);
  EXPECT_EQ(f.substr(54 + 9, 3), std::string(3, '\0'));
  // ImageMagick reads the same pixels, top row first, as RGB.
  std::string expect;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      expect += {char(200 + 10 * y + x), char(100 + y), char(10 * x + 1)};
  EXPECT_EQ(MagickRGB(dir / "c.bmp"), expect);

  // 8 bits, 4 x 1: header, a grey palette of 256 entries, one 4-byte row.
  TBMPMem grey;
  grey.CreateBMP("", 4, 1, 0, 8);
  std::memcpy(grey.GetScanLine(0), "\x00\x40\x80\xff", 4);
  grey.SaveBMPFile(dir / "g.bmp");
  ASSERT_EQ(grey.ErrorCode(), 0);
  f = cvxtest::ReadFileBytes(dir / "g.bmp");
  ASSERT_EQ(f.size(), 1082u);
  EXPECT_EQ(U32(f, 10), 1078u);
  for (uint32_t i = 0; i < 256; ++i)
    ASSERT_EQ(U32(f, 54 + 4 * i), i | i << 8 | i << 16) << i;
  EXPECT_EQ(MagickRGB(dir / "g.bmp"), std::string("\x00\x00\x00\x40\x40\x40\x80\x80\x80\xff\xff\xff", 12));
}

TEST(Bmp, ReadsFilesMadeByImageMagickInBothStorages) {
  cvxtest::TempDir dir;
  const auto file = dir / "m.bmp";
  // ImageMagick makes the file from raw RGB bytes known here.
  std::string rgb;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      rgb += {char(x * 50), char(y * 100), char(30 + x + y)};
  cvxtest::WriteFileBytes(dir / "m.rgb", rgb);
  int st = -1;
  cvxtest::Shell("convert -size 5x3 -depth 8 " + cvxtest::Quote("rgb:" + (dir / "m.rgb").string()) +
                     " -type TrueColor " + cvxtest::Quote("BMP3:" + file.string()),
                 &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(rgb.size(), 45u);
  TBMPMem mem;
  TBMPHardLine hard;
  for (TBMP *img : {static_cast<TBMP *>(&mem), static_cast<TBMP *>(&hard)}) {
    img->OpenBMPFile(file);
    ASSERT_EQ(img->ErrorCode(), 0);
    ASSERT_EQ(img->Width(), 5);
    ASSERT_EQ(img->Height(), 3);
    ASSERT_EQ(img->PixelFormat(), 24);
    std::string got;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const uint8_t *p = img->GetScanLine(y) + 3 * x;
        got += {char(p[2]), char(p[1]), char(p[0])};
      }
    EXPECT_EQ(got, rgb);
  }
}

TEST(Bmp, HostileOrForeignHeadersGiveCodesNotCrashes) {
  cvxtest::TempDir dir;
  // A sound 8 x 2, 24-bit file to damage.
  TBMPMem src;
  src.CreateBMP("", 8, 2, 0, 24);
  src.SaveBMPFile(dir / "ok.bmp");
  const std::string good = cvxtest::ReadFileBytes(dir / "ok.bmp");
  ASSERT_EQ(good.size(), 54u + 2 * 24);

  struct Case {
    const char *name;
    size_t offset;
    uint32_t value; // written as 32 bits at offset
    int32_t code;
  };
  const Case cases[] = {
      {"signature", 0, 0x4D42u << 8, 5104},
      {"1 bit per pixel", 28, 1, 5104},
      {"4 bits per pixel", 28, 4, 5104},
      {"RLE compressed 8 bit", 28, 8 | 1u << 16, 5104},
      {"bit fields 32 bit", 28, 32 | 3u << 16, 5104},
      {"negative height", 22, uint32_t(-2), 5104},
      {"negative width", 18, uint32_t(-8), 5104},
      {"core header", 14, 12, 5104},
      {"height beyond the file", 22, 3, 5101},
      {"huge width", 18, 0x7FFFFFFF, 5101},
      {"huge height", 22, 0x7FFFFFFF, 5101},
      {"pixels beyond the file", 10, 0xFFFFFF00u, 5101},
      {"pixels inside the header", 10, 20, 5101},
      {"header larger than the file", 14, 0xFFFFFFF8u, 5101},
  };
  for (const Case &c : cases) {
    std::string bad = good;
    SetU32(bad, c.offset, c.value);
    cvxtest::WriteFileBytes(dir / "bad.bmp", bad);
    TBMPMem mem;
    mem.OpenBMPFile(dir / "bad.bmp");
    EXPECT_EQ(mem.ErrorCode(), c.code) << c.name;
    TBMPHardLine hard;
    hard.OpenBMPFile(dir / "bad.bmp");
    EXPECT_EQ(hard.ErrorCode(), c.code) << c.name;
    EXPECT_EQ(hard.GetScanLine(0), nullptr) << c.name;
  }
  for (const std::string &bytes : {std::string(), std::string("B"), good.substr(0, 30)}) {
    cvxtest::WriteFileBytes(dir / "short.bmp", bytes);
    TBMPMem mem;
    mem.OpenBMPFile(dir / "short.bmp");
    EXPECT_EQ(mem.ErrorCode(), 5101) << bytes.size();
  }
  TBMPMem missing;
  missing.OpenBMPFile(dir / "none.bmp");
  EXPECT_EQ(missing.ErrorCode(), 5101);
}

TEST(Bmp, FillSetsPixelBytesAndLeavesPadding) {
  TBMPMem img;
  img.CreateBMP("", 3, 2, 0, 16); // 6 pixel bytes + 2 padding per row
  img.FillImage(0x12345FF);
  for (int y = 0; y < 2; ++y) {
    const uint8_t *row = img.GetScanLine(y);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(row), 8), std::string(6, '\xff') + std::string(2, '\0'));
  }
  EXPECT_EQ(img.GetScanLine(2), nullptr);
}

TEST(Bmp, SaveReportsProgressAndStopsOnlyWhenAskedDuringThatSave) {
  cvxtest::TempDir dir;
  TBMPMem img;
  img.CreateBMP("", 2, 4, 0, 24);
  std::vector<int32_t> steps;
  img.SetOnProcChange([&](int32_t p) { steps.push_back(p); });
  img.SaveBMPFile(dir / "a.bmp");
  EXPECT_EQ(img.ErrorCode(), 0);
  EXPECT_EQ(steps, (std::vector<int32_t>{25, 50, 75, 100}));

  // A stop during a save ends it after the current row and says so.
  steps.clear();
  img.SetOnProcChange([&](int32_t p) {
    steps.push_back(p);
    img.Stop();
  });
  img.SaveBMPFile(dir / "b.bmp");
  EXPECT_EQ(img.ErrorCode(), 1);
  EXPECT_EQ(steps.size(), 1u);

  // The next save runs to its end.
  steps.clear();
  img.SetOnProcChange([&](int32_t p) { steps.push_back(p); });
  img.SaveBMPFile(dir / "c.bmp");
  EXPECT_EQ(img.ErrorCode(), 0);
  EXPECT_EQ(steps.size(), 4u);

  // A mapped image cannot be saved over its own file.
  TBMPHardLine hard;
  hard.OpenBMPFile(dir / "c.bmp");
  ASSERT_EQ(hard.ErrorCode(), 0);
  hard.SaveBMPFile(dir / "c.bmp");
  EXPECT_EQ(hard.ErrorCode(), 5105);
  EXPECT_EQ(std::filesystem::file_size(dir / "c.bmp"), 54u + 4 * 8);
}

TEST(Bmp, MappedImagesWriteRowsAndResolutionIntoTheFile) {
  cvxtest::TempDir dir;
  const auto file = dir / "h.bmp";
  {
    TBMPHardLine hard;
    hard.CreateBMP(file, 2, 3, 100, 32);
    ASSERT_EQ(hard.ErrorCode(), 0);
    hard.GetScanLine(0)[0] = 7; // top row, first byte
    hard.SetResolution(2835);
    EXPECT_EQ(hard.ErrorCode(), 0);
    EXPECT_EQ(hard.Resolution(), 2835u);
  }
  const std::string f = cvxtest::ReadFileBytes(file);
  ASSERT_EQ(f.size(), 54u + 3 * 8);
  EXPECT_EQ(U32(f, 38), 2835u);
  EXPECT_EQ(U32(f, 42), 2835u);
  // The top row is the file's last; nothing else was written.
  EXPECT_EQ(std::string(f.data() + 54, 24), std::string(16, '\0') + std::string("\x07", 1) + std::string(7, '\0'));
}

// Run as an ordinary user, also under a CI that runs as root.
TEST(Bmp, ReadOnlyFilesOpenForReading) {
  cvxtest::TempDir dir;
  const auto file = dir / "ro.bmp";
  TBMPMem src;
  src.CreateBMP("", 2, 2, 0, 8);
  src.FillImage(9);
  src.SaveBMPFile(file);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  cvxtest::ShareWithUnprivileged(dir.Path());
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&] {
    std::string out;
    TBMPMem mem;
    mem.OpenBMPFile(file);
    out += std::to_string(mem.ErrorCode()) + " " + std::to_string(mem.ErrorCode() == 0 ? mem.GetScanLine(1)[1] : -1);
    TBMPHardLine hard;
    hard.OpenBMPFile(file);
    out += " " + std::to_string(hard.ErrorCode()) + " " +
           std::to_string(hard.ErrorCode() == 0 ? hard.GetScanLine(0)[0] : -1);
    hard.Close();
    hard.SetFileAccess(TMapFileAccess::mfaReadWrite);
    hard.OpenBMPFile(file);
    return out + " " + std::to_string(hard.ErrorCode());
  });
  ASSERT_TRUE(run.Ran) << run.Failure;
  EXPECT_EQ(run.Output, "0 9 0 9 5105");
}

TEST(Bmp, HeaderOfALargerFileGivesNoRowsBeyondThoseHeld) {
  cvxtest::TempDir dir;
  TBMPMem src;
  src.CreateBMP("", 2, 2, 0, 24);
  src.SaveBMPFile(dir / "small.bmp");
  src.CreateBMP("", 8, 16, 0, 24);
  src.SaveBMPFile(dir / "large.bmp");
  ASSERT_EQ(src.ErrorCode(), 0);
  TBMPMem mem;
  TBMPHardLine hard;
  for (TBMP *img : {static_cast<TBMP *>(&mem), static_cast<TBMP *>(&hard)}) {
    img->OpenBMPFile(dir / "small.bmp");
    ASSERT_EQ(img->ErrorCode(), 0);
    // The header alone: the size is the larger file's, the rows still the small one's.
    img->OpenBMPHeader(dir / "large.bmp");
    ASSERT_EQ(img->ErrorCode(), 0);
    EXPECT_EQ(img->Height(), 16);
    for (int32_t row : {0, 15})
      EXPECT_EQ(img->GetScanLine(row), nullptr) << row;
  }
  EXPECT_EQ(hard.ErrorCode(), 5107);
}

TEST(Bmp, AFileThatCannotTakeItsSizeIsAMappingError) {
  cvxtest::TempDir dir;
  TBMPMem img;
  img.CreateBMP("", 1000, 1000, 0, 8); // 1078 + 1,000,000 bytes
  ASSERT_EQ(img.ErrorCode(), 0);
  {
    cvxtest::FileSizeLimit limit(64 * 1024); // as a full disk would
    ASSERT_TRUE(limit.Ok());
    img.SaveBMPFile(dir / "big.bmp");
  }
  EXPECT_EQ(img.ErrorCode(), 5106);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.bmp"));
}

// A header of no pixels is refused: a 54-byte file with width 0 and height
// 2^31-1 passed the size check and looped over two billion empty rows.
TEST(Bmp, ZeroSizesAreRefused) {
  cvxtest::TempDir dir;
  TBMPMem src;
  src.CreateBMP("", 8, 2, 0, 24);
  src.SaveBMPFile(dir / "ok.bmp");
  const std::string good = cvxtest::ReadFileBytes(dir / "ok.bmp");
  const std::pair<uint32_t, uint32_t> sizes[] = {{0, 0x7FFFFFFF}, {0, 2}, {8, 0}};
  for (const auto &[w, h] : sizes) {
    std::string bad = good.substr(0, 54);
    SetU32(bad, 18, w);
    SetU32(bad, 22, h);
    cvxtest::WriteFileBytes(dir / "zero.bmp", bad);
    TBMPMem mem;
    mem.OpenBMPFile(dir / "zero.bmp");
    EXPECT_EQ(mem.ErrorCode(), 5104) << w << " x " << h;
    TBMPHardLine hard;
    hard.OpenBMPFile(dir / "zero.bmp");
    EXPECT_EQ(hard.ErrorCode(), 5104) << w << " x " << h;
  }
}

// Creating or saving onto a file that another raster maps replaces the file
// in one step: the other raster keeps its rows (truncation in place killed
// it with SIGBUS); freeing a mapped raster leaves its file as it was.
TEST(Bmp, WritingOverAMappedFileKeepsTheMappingAlive) {
  cvxtest::TempDir dir;
  const auto file = dir / "m.bmp";
  TBMPHardLine first;
  first.CreateBMP(file, 64, 64, 0, 24);
  ASSERT_EQ(first.ErrorCode(), 0);
  first.FillImage(0x5A);
  TBMPHardLine reader;
  reader.OpenBMPFile(file);
  ASSERT_EQ(reader.ErrorCode(), 0);

  TBMPHardLine second;
  second.CreateBMP(file, 4, 4, 0, 8);
  ASSERT_EQ(second.ErrorCode(), 0);
  EXPECT_EQ(std::filesystem::file_size(file), 54u + 1024 + 16);
  EXPECT_EQ(reader.GetScanLine(63)[191], 0x5A);

  TBMPMem mem;
  mem.CreateBMP("", 2, 2, 0, 24);
  mem.FillImage(0x11);
  mem.SaveBMPFile(file);
  EXPECT_EQ(mem.ErrorCode(), 0);
  EXPECT_EQ(reader.GetScanLine(0)[0], 0x5A);
  EXPECT_EQ(MagickRGB(file), std::string(12, '\x11'));
  // A stopped save leaves the target as it was and no temporary file.
  const std::string before = cvxtest::ReadFileBytes(file);
  TBMPMem big;
  big.CreateBMP("", 2, 8, 0, 24);
  big.SetOnProcChange([&](int32_t) { big.Stop(); });
  big.SaveBMPFile(file);
  EXPECT_EQ(big.ErrorCode(), 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.Path()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);

  TBMPHardLine held;
  held.OpenBMPFile(file);
  ASSERT_EQ(held.ErrorCode(), 0);
  held.FreeImage();
  EXPECT_EQ(held.Width(), 0);
  EXPECT_EQ(held.GetScanLine(0), nullptr);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), before);
}

// A paused save goes on when the pause is lifted (from a message handler, as
// the progress window does) and writes the whole raster.
TEST(Bmp, PausedSaveWaitsAndGoesOn) {
  cvxtest::TempDir dir;
  TBMPMem img;
  img.CreateBMP("", 2, 3, 0, 24);
  img.FillImage(0x33);
  int pumped = 0;
  platform::SetProcessMessagesHook([&] {
    if (++pumped == 3)
      img.SetPause(false);
  });
  img.SetOnProcChange([&](int32_t p) {
    if (p < 50)
      img.SetPause(true);
  });
  img.SaveBMPFile(dir / "p.bmp");
  platform::SetProcessMessagesHook(nullptr);
  EXPECT_EQ(img.ErrorCode(), 0);
  EXPECT_GE(pumped, 3);
  EXPECT_EQ(MagickRGB(dir / "p.bmp"), std::string(18, '\x33'));
}
