#include "foundation/ui/vrxViewerMarks.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

const TViewerImageConst Up = TViewerImageConst::vicUp;
const TViewerImageConst Center = TViewerImageConst::vicCenter;
const TViewerImageConst Down = TViewerImageConst::vicDown;

// A picture whose every pixel differs from its neighbours, so a figure that
// does not restore exactly shows.
QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 71) & 0xFF, (x * y + 13) & 0xFF));
  return img;
}

QImage White(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  return img;
}

int ChangedPixels(const QImage &a, const QImage &b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

class ViewerFigures : public ::testing::Test {
protected:
  void SetUp() override {
    for (TViewerImageConst v : {Up, Center, Down}) {
      params.SetImage(v, &images[static_cast<int>(v)]);
      params.SetShow(v, true);
    }
    images[0] = White(100, 80);
    images[1] = White(100, 80);
    images[2] = White(60, 40);
    // Overview: 200 x 160 cells at half scale; main image: cells 40..120 x
    // 20..100 at scale 1; detail: cells 60..90 x 30..50 at scale 2.
    params.SetRect(Up, RectDbl(0, 0, 200, 160));
    params.SetScale(Up, 0.5);
    params.SetRect(Center, RectDbl(40, 20, 120, 100));
    params.SetScale(Center, 1.0);
    params.SetRect(Down, RectDbl(60, 30, 90, 50));
    params.SetScale(Down, 2.0);
  }

  TViewerParams params;
  QImage images[3];
};

} // namespace

TEST_F(ViewerFigures, BoxOutlinesTheNextImagesPartWithLinesToTheBorders) {
  TViewerBoxRaster box(&params);
  box.SetEnabled(true);
  box.SetVisible(true);
  box.SetWidth(1);
  box.SetColor(0);
  const QImage before = images[0];
  box.ShowBox(Up);
  const QImage &img = images[0];
  // Main image's part on the overview: (20, 10) to (60, 50), centre (40, 30).
  const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
  EXPECT_EQ(img.pixel(20, 10), black);
  EXPECT_EQ(img.pixel(59, 49), black);
  EXPECT_EQ(img.pixel(60, 49), white);  // right column and bottom row are left out
  EXPECT_EQ(img.pixel(59, 50), white);
  EXPECT_EQ(img.pixel(30, 30), white);  // inside
  EXPECT_EQ(img.pixel(40, 5), black);   // line up to the top border
  EXPECT_EQ(img.pixel(40, 0), white);   // its end point is left out
  EXPECT_EQ(img.pixel(40, 10), white);  // drawn twice (box and line): flipped back
  EXPECT_EQ(img.pixel(40, 79), black);
  EXPECT_EQ(img.pixel(0, 30), black);
  EXPECT_EQ(img.pixel(99, 30), black);
  // Box 2 * 40 + 2 * 38, one pixel flipped back, lines 9 + 30 + 20 + 40.
  EXPECT_EQ(ChangedPixels(before, img), 155 + 9 + 30 + 20 + 40);
  EXPECT_TRUE(box.GetBoxVisible(Up));
  box.HideBox(Up);
  EXPECT_EQ(ChangedPixels(before, img), 0);
  EXPECT_FALSE(box.GetBoxVisible(Up));
}

TEST_F(ViewerFigures, BoxOnTheMainImageAndWidePensRestoreExactly) {
  images[1] = Pattern(100, 80);
  const QImage before = images[1];
  TViewerBoxRaster box(&params);
  box.SetEnabled(true);
  box.SetVisible(true);
  box.SetColor(0x00FF8040);
  for (int width : {1, 2, 3, 6}) {
    box.SetWidth(width);
    box.ShowBox(Center);
    // Detail's part on the main image: (20, 10) to (50, 30).
    EXPECT_NE(images[1].pixel(20, 10), before.pixel(20, 10)) << width;
    EXPECT_GT(ChangedPixels(before, images[1]), 100) << width;
    box.HideBox(Center);
    EXPECT_EQ(ChangedPixels(before, images[1]), 0) << width;
  }
}

TEST_F(ViewerFigures, BoxDrawsOnlyWhenItsStateChanges) {
  const QImage before = images[0];
  TViewerBoxRaster box(&params);
  box.SetWidth(1);
  box.ShowBox(Up);  // neither enabled nor visible
  EXPECT_FALSE(box.GetBoxVisible(Up));
  box.SetEnabled(true);
  box.ShowBox(Up);  // enabled, not visible
  EXPECT_FALSE(box.GetBoxVisible(Up));
  EXPECT_EQ(ChangedPixels(before, images[0]), 0);

  box.SetVisible(true);
  box.ShowBox(Up);
  box.ShowBox(Up);  // already drawn: nothing
  EXPECT_EQ(ChangedPixels(before, images[0]), 254);
  box.SetEnabled(false);
  box.HideBox(Up);  // disabled: the figure and its state stay
  EXPECT_TRUE(box.GetBoxVisible(Up));
  EXPECT_EQ(ChangedPixels(before, images[0]), 254);

  // A repainted image: the viewer clears the state, the next show draws again.
  images[0] = before;
  box.SetBoxVisible(Up, false);
  box.SetEnabled(true);
  box.ShowBox(Up);
  EXPECT_EQ(ChangedPixels(before, images[0]), 254);

  // An image that is not shown gets no box, but the state follows the calls.
  params.SetShow(Center, false);
  const QImage center = images[1];
  box.ShowBox(Center);
  EXPECT_TRUE(box.GetBoxVisible(Center));
  EXPECT_EQ(ChangedPixels(center, images[1]), 0);
}

TEST_F(ViewerFigures, BoxWritersFireOnChange) {
  TViewerBoxRaster box(&params);
  int changes = 0;
  box.SetOnChange([&] { ++changes; });
  box.SetColor(5);
  box.SetVisible(true);
  box.SetWidth(2);
  box.SetEnabled(true);  // no event for Enabled
  EXPECT_EQ(changes, 3);
}

namespace {

// The main image shows cells 0..50 x 0..40 at scale 2 (100 x 80 pixels).
class CenterMark : public ViewerFigures {
protected:
  void SetUp() override {
    ViewerFigures::SetUp();
    params.SetRect(Center, RectDbl(0, 0, 50, 40));
    params.SetScale(Center, 2.0);
    params.SetRect(Down, RectDbl(20, 10, 30, 20));
    mark.SetEnabled(true);
    mark.SetVisible(true);
    mark.SetColor(0);
    mark.SetWidth(1);
    mark.SetSize(3);
    // Pixel (20.4, 10.5) rounds to (20, 10): the half goes to the even 10.
    mark.SetPosition(PointDbl(10.2, 5.25));
  }
  TViewerMarkRaster mark{&params};
};

} // namespace

TEST_F(CenterMark, ScreenPositionRoundsHalvesToEven) {
  EXPECT_EQ(mark.GetMarkScreenPos(Center), QPoint(20, 10));
  // On the detail image: ((10.2 - 20) * 2, (5.25 - 10) * 2) = (-19.6, -9.5).
  EXPECT_EQ(mark.GetMarkScreenPos(Down), QPoint(-20, -10));
}

TEST_F(CenterMark, LinesAcrossTheVisiblePart) {
  const QImage before = images[1];
  mark.ShowMarkCenter();
  const QImage &img = images[1];
  EXPECT_EQ(img.pixel(0, 10), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(99, 10), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(20, 0), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(20, 79), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(20, 10), qRgb(255, 255, 255));  // where the lines cross
  EXPECT_EQ(ChangedPixels(before, img), 100 + 80 - 2);
}

TEST_F(CenterMark, OutsideTheBoxRegionTheSmallCrossIsDrawn) {
  // The detail's part on the main image is (40, 20) to (60, 40); the mark at
  // (20, 10) lies outside it.
  mark.SetBoxVisible(true);
  const QImage before = images[1];
  mark.ShowMarkCenter();
  const QImage &img = images[1];
  EXPECT_EQ(img.pixel(17, 10), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(23, 10), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(24, 10), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(20, 7), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(20, 13), qRgb(0, 0, 0));
  EXPECT_EQ(ChangedPixels(before, img), 7 + 7 - 2);
  mark.HideMarkCenter();

  // Inside the region the lines stop at its edges: (40..59, 30) and (50, 20..39).
  mark.SetPosition(PointDbl(25, 15));
  mark.ShowMarkCenter();
  EXPECT_EQ(img.pixel(40, 30), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(59, 30), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(39, 30), qRgb(255, 255, 255));
  EXPECT_EQ(ChangedPixels(before, img), 20 + 20 - 2);
}

TEST_F(CenterMark, ShowTwiceDrawsOnceAndHideRestoresEveryStyle) {
  images[1] = Pattern(100, 80);
  const QImage before = images[1];
  for (TViewerMarkStyle style : {TViewerMarkStyle::vmsLines, TViewerMarkStyle::vmsMark,
                                 TViewerMarkStyle::vmsLinesCircle, TViewerMarkStyle::vmsLinesRectangle}) {
    for (int width : {1, 3}) {
      mark.SetStyle(style);
      mark.SetWidth(width);
      mark.SetColor(0x000000FF);
      mark.ShowMarkCenter();
      const QImage shown = images[1];
      EXPECT_GT(ChangedPixels(before, shown), 0);
      mark.ShowMarkCenter();
      EXPECT_EQ(ChangedPixels(shown, images[1]), 0);
      EXPECT_TRUE(mark.GetMarkVisible(Center));
      mark.HideMarkCenter();
      EXPECT_EQ(ChangedPixels(before, images[1]), 0) << static_cast<int>(style) << " width " << width;
      EXPECT_FALSE(mark.GetMarkVisible(Center));
    }
  }
}

TEST_F(CenterMark, RectangleStyleAddsASmallSquare) {
  mark.SetStyle(TViewerMarkStyle::vmsLinesRectangle);
  const QImage before = images[1];
  mark.ShowMarkCenter();
  // Square (17, 7) to (23, 13): 7 x 7 outline of 24 pixels; 4 of them lie on
  // the lines and flip back, and so does the lines' crossing.
  EXPECT_EQ(images[1].pixel(17, 7), qRgb(0, 0, 0));
  EXPECT_EQ(images[1].pixel(23, 13), qRgb(0, 0, 0));
  EXPECT_EQ(ChangedPixels(before, images[1]), (100 + 80 - 2) + 24 - 2 * 4);
}

TEST_F(CenterMark, DisabledOrInvisibleMarkNeverDraws) {
  const QImage before = images[1];
  mark.SetEnabled(false);
  mark.ShowMarkCenter();
  mark.ShowMarkDown(false);
  EXPECT_FALSE(mark.GetMarkVisible(Center));
  EXPECT_FALSE(mark.GetMarkVisible(Down));
  mark.SetEnabled(true);
  mark.SetVisible(false);
  mark.ShowMarkCenter();
  EXPECT_FALSE(mark.GetMarkVisible(Center));
  mark.SetMarkVisible(Center, true);
  mark.HideMarkCenter();
  EXPECT_TRUE(mark.GetMarkVisible(Center));
  EXPECT_EQ(ChangedPixels(before, images[1]), 0);
}

TEST_F(CenterMark, MovingTheMark) {
  std::vector<RPointDbl> fired;
  mark.SetOnChangePos([&](double x, double y) { fired.push_back(PointDbl(x, y)); });
  mark.MoveMarkToXY(Center, 0, 0);
  EXPECT_EQ(mark.Position().X, 0);
  EXPECT_EQ(mark.Position().Y, 0);
  mark.MoveMarkToXY(Down, 10, 5);  // detail: (10 / 2 + 20, 5 / 2 + 10)
  EXPECT_EQ(mark.Position().X, 25);
  EXPECT_EQ(mark.Position().Y, 12.5);
  mark.MoveMarkOnPixels(Center, 3, -2);  // scale 2: (+1.5, -1)
  EXPECT_EQ(mark.Position().X, 26.5);
  EXPECT_EQ(mark.Position().Y, 11.5);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].X, 26.5);
  EXPECT_EQ(fired[2].Y, 11.5);
}

TEST_F(CenterMark, DownMark) {
  // On the detail image (cells 20..30 x 10..20 at scale 2) the mark at
  // (25, 12.5) is pixel (10, 5).
  mark.SetPosition(PointDbl(25, 12.5));
  images[2] = Pattern(60, 40);
  const QImage before = images[2];
  mark.ShowMarkDown(false);
  // A cross-hair to one short of the far borders.
  EXPECT_EQ(ChangedPixels(before, images[2]), 59 + 39 - 2);
  EXPECT_EQ(images[2].pixel(59, 5), before.pixel(59, 5));
  EXPECT_NE(images[2].pixel(58, 5), before.pixel(58, 5));
  mark.HideMarkDown();
  EXPECT_EQ(ChangedPixels(before, images[2]), 0);

  // Coloured, the mark is copied: red pixels that XOR cannot take away.
  mark.SetColor(255);
  mark.ShowMarkDown(true);
  EXPECT_EQ(images[2].pixel(0, 5), qRgb(255, 0, 0));
  EXPECT_EQ(images[2].pixel(10, 5), qRgb(255, 0, 0));  // copying leaves no hole
  mark.HideMarkDown();
  EXPECT_FALSE(mark.GetMarkVisible(Down));
  EXPECT_GT(ChangedPixels(before, images[2]), 0);

  // Circle and rectangle styles draw nothing on the detail image.
  images[2] = before;
  mark.SetStyle(TViewerMarkStyle::vmsLinesCircle);
  mark.ShowMarkDown(false);
  EXPECT_TRUE(mark.GetMarkVisible(Down));
  EXPECT_EQ(ChangedPixels(before, images[2]), 0);
}

TEST_F(CenterMark, CustomHooksGetTheDetailPosition) {
  mark.SetPosition(PointDbl(25, 12.5));
  std::vector<QPoint> centre, down;
  mark.SetCustomMarkCenterDraw([&](QPoint p) { centre.push_back(p); });
  mark.SetCustomMarkDownDraw([&](QPoint p) { down.push_back(p); });
  mark.SetUseCustomMarkCenterDraw(true);
  mark.SetUseCustomMarkDownDraw(true);
  const QImage c = images[1], d = images[2];
  mark.ShowMarkCenter();
  mark.HideMarkCenter();
  mark.ShowMarkDown(true);
  ASSERT_EQ(centre.size(), 2u);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(centre[0], QPoint(10, 5));
  EXPECT_EQ(down[0], QPoint(10, 5));
  EXPECT_EQ(ChangedPixels(c, images[1]), 0);
  EXPECT_EQ(ChangedPixels(d, images[2]), 0);
}

TEST_F(CenterMark, WritersFireOnChange) {
  int changes = 0;
  mark.SetOnChange([&] { ++changes; });
  mark.SetColor(1);
  mark.SetSize(4);
  mark.SetStyle(TViewerMarkStyle::vmsMark);
  mark.SetVisible(true);
  mark.SetWidth(2);
  mark.SetEnabled(true);
  mark.SetPenMode(TPenMode::pmCopy);
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(TViewerMarkRaster(&params).PenMode(), TPenMode::pmNotXor);
}

TEST_F(ViewerFigures, BitmapsOfOtherFormatsAreDrawnReversiblyToo) {
  TViewerBoxRaster box(&params);
  box.SetEnabled(true);
  box.SetVisible(true);
  box.SetColor(0x00336699);
  for (QImage::Format f : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888, QImage::Format_Indexed8}) {
    images[0] = Pattern(100, 80).convertToFormat(f);
    const QImage before = images[0].convertToFormat(QImage::Format_RGB32);
    box.ShowBox(Up);
    EXPECT_EQ(ChangedPixels(before, images[0].convertToFormat(QImage::Format_RGB32)), 254) << f;
    box.HideBox(Up);
    EXPECT_EQ(ChangedPixels(before, images[0].convertToFormat(QImage::Format_RGB32)), 0) << f;
  }
}

TEST_F(ViewerFigures, BoxFarBeyondTheImageAtAHugeScaleStaysOffIt) {
  // A scale of 1e300 puts the main image's part thousands of millions of
  // pixels to the right of the overview's left edge, on its top row. Only the
  // line from the left border towards it reaches the image: rows 0 and 1 of
  // a pen three pixels wide (its top row lies above the image).
  params.SetRect(Up, RectDbl(0, 0, 200, 160));
  params.SetRect(Center, RectDbl(40, 0, 120, 0));
  params.SetScale(Up, 1e300);
  TViewerBoxRaster box(&params);
  box.SetEnabled(true);
  box.SetVisible(true);
  box.SetWidth(3);
  const QImage before = images[0];
  box.ShowBox(Up);
  EXPECT_EQ(ChangedPixels(before, images[0]), 2 * 100);
  EXPECT_EQ(images[0].pixel(0, 2), before.pixel(0, 2));
  box.HideBox(Up);
  EXPECT_EQ(ChangedPixels(before, images[0]), 0);
}
