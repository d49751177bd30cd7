/*
 * Fills a small colour image, then turns it into an indexed grey image of the same size whose
 * pixels all take one grey level.
 */
#include "foundation/ui/vrxGraphicsUi.h"

#include <gtest/gtest.h>

TEST(GraphicsUi, FillAndGreyImages) {
  QImage img(3, 2, QImage::Format_RGB32);
  FillBitmap(img, 0x00302010u); // red 0x10, green 0x20, blue 0x30
  EXPECT_EQ(img.pixel(2, 1), qRgb(0x10, 0x20, 0x30));
  // Table entry i holds grey i, so each pixel's index 77 reads back as qRgb(77, 77, 77).
  MakeGrayBitmap(img, 77);
  EXPECT_EQ(img.format(), QImage::Format_Indexed8);
  EXPECT_EQ(img.size(), QSize(3, 2));
  ASSERT_EQ(img.colorCount(), 256);
  EXPECT_EQ(img.color(200), qRgb(200, 200, 200));
  EXPECT_EQ(img.pixelIndex(0, 0), 77);
  EXPECT_EQ(img.pixel(2, 1), qRgb(77, 77, 77));
}
