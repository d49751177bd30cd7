// The program's own pointer shapes load from its resources, each with its
// hot spot at the point it marks, and each looks unlike the others.
#include "foundation/ui/vrxCursors.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include "UiTestApp.h"

TEST(ResourceCursors, EachLoadsWithItsHotSpotAndLooksItsOwn) {
  cvxtest::UiApp();
  const TResourceCursor all[] = {TResourceCursor::crHandFlat, TResourceCursor::crHandGrab,
                                 TResourceCursor::crSelector, TResourceCursor::crSelector2};
  EXPECT_EQ(int(TResourceCursor::crHandFlat), 12);
  EXPECT_EQ(int(TResourceCursor::crSelector2), 18);
  std::vector<QImage> pictures;
  for (TResourceCursor c : all) {
    const QCursor cursor = ResourceCursor(c);
    ASSERT_EQ(cursor.shape(), Qt::BitmapCursor) << int(c) << ": the picture did not load";
    const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(32, 32)) << int(c);
    EXPECT_TRUE(image.hasAlphaChannel()) << int(c);
    // Black strokes on a white rim: the shape shows on dark and light views.
    int black = 0, white = 0, clear = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const QRgb p = image.pixel(x, y);
        clear += qAlpha(p) == 0;
        black += qAlpha(p) == 255 && qRed(p) == 0;
        white += qAlpha(p) == 255 && qRed(p) == 255;
      }
    EXPECT_GT(black, 20) << int(c);
    EXPECT_GT(white, 20) << int(c);
    EXPECT_GT(clear, 500) << int(c);
    for (const QImage &other : pictures)
      EXPECT_NE(image, other) << int(c);
    pictures.push_back(image);
  }
  // The crosses mark their centre: the hot spot lies on it.
  for (TResourceCursor c : {TResourceCursor::crSelector, TResourceCursor::crSelector2}) {
    const QCursor cursor = ResourceCursor(c);
    const QImage image = cursor.pixmap().toImage();
    EXPECT_EQ(cursor.hotSpot(), QPoint(15, 15));
    EXPECT_EQ(qRed(image.pixel(15, 15)), 0) << "the centre dot";
    EXPECT_EQ(qAlpha(image.pixel(15, 15)), 255);
  }
  // Asked again, the same cursor comes back.
  EXPECT_EQ(ResourceCursor(TResourceCursor::crHandGrab).pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
            pictures[1]);
}
