#include "cloud/QsITypes.h"

#include "support/FifoGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>


TEST(PhotoCatalogue, KnownSensorWidths) {
  const struct {
    const char *Make, *Model;
    double Width;
  } cases[] = {{"NIKON CORPORATION", "NIKON D5100", 23.6},
               {"nikon corporation", "nikon d5100", 23.6}, // compared upper-cased
               {"Canon", "Canon PowerShot A10", 5.23},
               {"canon", "Canon PowerShot A10", 0}, // compared exactly
               {"Hasselblad", "Hasselblad H3DII-39", 49},
               {"Sony", "ILCE-7", 0}};
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(QsKnownSensorWidth(c.Make, c.Model), c.Width) << c.Make << " " << c.Model;
  EXPECT_DOUBLE_EQ(QsResolutionUnitFactor(2), 25.4);
  EXPECT_DOUBLE_EQ(QsResolutionUnitFactor(3), 10);
  EXPECT_DOUBLE_EQ(QsResolutionUnitFactor(1), 0);
}

TEST(PhotoCatalogue, IdentifiersActivePhotoAndRemovals) {
  cvxtest::TempDir d;
  TQsIImageCatalog c;
  std::vector<int32_t> errors, removed;
  int activeChanges = 0;
  c.SetOnError([&](int32_t e) { errors.push_back(e); });
  c.SetOnDeleteCatalog([&](int32_t n) { removed.push_back(n); });
  c.SetOnChangeActive([&] { ++activeChanges; });
  for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
    c.AddImage((d / n).string());
  // Unreadable photos stay with what could be read, and their reader's error.
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(c.GetImage(0)->Width(), 0);
  EXPECT_DOUBLE_EQ(c.GetImage(0)->FocusInPixel(), 0);
  EXPECT_EQ(c.GetImage(2)->ID(), 2);
  EXPECT_EQ(c.ActiveNumber(), 2);
  EXPECT_EQ(c.GetImageName(1), "b");
  // Paths compare exactly: another letter case is another photo.
  EXPECT_FALSE(c.GetImageAdded((d / "A.jpg").string()));
  EXPECT_EQ(c.GetImageNumberByFileName((d / "c.jpg").string()), 2);
  // Removing the active last photo makes the new last one active.
  c.DeleteImage(2);
  EXPECT_EQ(c.ActiveNumber(), 1);
  c.DeleteAll();
  EXPECT_EQ(removed, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(c.ActiveNumber(), -1);
  c.AddImage((d / "d.jpg").string());
  EXPECT_EQ(c.GetImage(0)->ID(), 0);
  // A stop asked for is reported once the photo was read.
  c.ClearStop();
  errors.clear();
  c.SetStopProc(true);
  c.AddImage((d / "e.jpg").string());
  EXPECT_EQ(errors.back(), 1);
  EXPECT_EQ(c.Count(), 2);
}

// The catalogue opens regular files only, without waiting on a FIFO named as
// a photograph, and takes a photograph whose picture data the decoder can
// only partly make out as unreadable.
TEST(PhotoCatalogue, FifosAndDamagedPhotographsAreReadErrors) {
  cvxtest::TempDir d;
  cv::Mat img(240, 320, CV_8UC3);
  cv::RNG rng(5);
  rng.fill(img, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
  std::string whole(bytes.begin(), bytes.end()), gap = whole;
  gap.erase(gap.size() / 2, gap.size() / 5);
  cvxtest::WriteFileBytes(d / "whole.jpg", whole);
  cvxtest::WriteFileBytes(d / "gap.jpg", gap);
  cvxtest::TFifoGuard fifo(d / "pipe.jpg");
  ASSERT_TRUE(fifo.Made());
  TQsIImageCatalog c;
  std::vector<int32_t> errors;
  c.SetOnError([&](int32_t e) { errors.push_back(e); });
  for (const char *n : {"whole.jpg", "gap.jpg", "pipe.jpg"})
    c.AddImage((d / n).string());
  EXPECT_FALSE(fifo.OpenedByReader());
  EXPECT_EQ(errors, (std::vector<int32_t>{1702, 1702}));
  EXPECT_EQ(c.GetImage(0)->Width(), 320);
  EXPECT_EQ(c.GetImage(1)->Width(), 0);
  EXPECT_EQ(c.GetImage(2)->Width(), 0);
}
