/*
 * Writes small images row by row through TTiffRowWriter's Open, WriteRow and Finish calls, then
 * reads each back with ImageMagick's convert and compares raw bytes. It also checks that a file
 * missing rows, or whose writer is destroyed before Finish, is deleted, and that bad Open
 * arguments are refused.
 */
#include "platform/Tiff.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ExternalTool.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// Rows written one by one come back from ImageMagick byte for byte, in each
// layout.
TEST(TiffRowWriter, LayoutsReadBackExactly) {
  cvxtest::TempDir dir;
  struct Case {
    platform::TTiffPixels Pixels;
    int Samples;
    const char *Map;
  } cases[] = {{platform::TTiffPixels::Gray, 1, "gray"},
               {platform::TTiffPixels::RGB, 3, "rgb"},
               {platform::TTiffPixels::RGBX, 4, "rgb"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Map + std::to_string(c.Samples));
    const fs::path file = dir / ("t" + std::to_string(c.Samples) + ".tif");
    constexpr int32_t W = 5, H = 3;
    std::string want;
    platform::TTiffRowWriter t;
    ASSERT_TRUE(t.Open(file, W, H, c.Pixels));
    for (int32_t r = 0; r < H; ++r) {
      std::string row;
      for (int32_t x = 0; x < W; ++x)
        for (int s = 0; s < c.Samples; ++s) {
          // Values wrap to one byte: row 2, column 4, sample 3 gives 100+28+180=308, stored as 52.
          const char v = char(r * 50 + x * 7 + s * 60);
          row += v;
          // The fourth RGBX sample is not part of the "rgb" readback, so only the first three go
          // into the expected bytes.
          if (s < 3)
            want += v;
        }
      ASSERT_TRUE(t.WriteRow(reinterpret_cast<const uint8_t *>(row.data())));
    }
    ASSERT_TRUE(t.Finish());
    const std::string got = cvxtest::Shell("convert " + cvxtest::Quote(file.string()) + " -depth 8 " + c.Map + ":-");
    EXPECT_EQ(got, want);
  }
}

// A file whose rows did not all arrive, or that was given up, is not left.
TEST(TiffRowWriter, UnfinishedFilesAreRemoved) {
  cvxtest::TempDir dir;
  const uint8_t row[8] = {};
  {
    platform::TTiffRowWriter t;
    ASSERT_TRUE(t.Open(dir / "short.tif", 2, 2, platform::TTiffPixels::RGBX));
    ASSERT_TRUE(t.WriteRow(row));
    // Only one of two rows arrived, so Finish fails and removes the file.
    EXPECT_FALSE(t.Finish());
    EXPECT_FALSE(fs::exists(dir / "short.tif"));
  }
  {
    platform::TTiffRowWriter t;
    ASSERT_TRUE(t.Open(dir / "dropped.tif", 2, 1, platform::TTiffPixels::RGBX));
  }
  // The writer left scope without Finish.
  EXPECT_FALSE(fs::exists(dir / "dropped.tif"));
  platform::TTiffRowWriter t;
  EXPECT_FALSE(t.Open(dir / "no folder" / "x.tif", 2, 1, platform::TTiffPixels::Gray));
  EXPECT_FALSE(t.Open(dir / "empty.tif", 0, 1, platform::TTiffPixels::Gray));
  // After only failed Opens, rows are refused.
  EXPECT_FALSE(t.WriteRow(row));
}
