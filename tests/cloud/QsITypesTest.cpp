#include "cloud/QsITypes.h"

#include "support/ExternalTool.h"
#include "support/FifoGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace fs = std::filesystem;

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

// A camera the table does not know: 2560 x 1920 pixels on a sensor 6.4 mm
// wide (10160 pixels per inch of focal plane), 6 mm lens, 2400 px of focal
// length. Copies made of its photographs keep its EXIF, pixel size included;
// the focal length in pixels is that of the picture as it is.
TEST(PhotoCatalogue, FocalInPixelsOfThePictureAsItIs) {
  cvxtest::TempDir d;
  const struct {
    const char *What;
    int Width, Height;       // the picture's pixels
    int ExifWidth, ExifHeight; // the EXIF's pixel size; 0: none written
    double FocusInPixel;
  } cases[] = {
      {"the camera's own photograph", 2560, 1920, 2560, 1920, 2400},
      {"downscaled 4 times", 640, 480, 2560, 1920, 600},
      {"downscaled and turned upright", 480, 640, 2560, 1920, 600},
      {"without the EXIF pixel size", 2560, 1920, 0, 0, 2400},
      {"a crop keeps the pixel pitch", 640, 360, 2560, 1920, 2400},
  };
  int k = 0;
  for (const auto &c : cases) {
    const fs::path file = d / ("p" + std::to_string(k++) + ".jpg");
    cv::Mat img(c.Height, c.Width, CV_8UC3, cv::Scalar(90, 120, 30));
    cv::circle(img, {c.Width / 2, c.Height / 2}, c.Height / 4, cv::Scalar(20, 200, 240), -1);
    ASSERT_TRUE(cv::imwrite(file.string(), img));
    std::string tags = "-Make=Acme -Model=Field-1 -FocalLength=6 -FocalPlaneXResolution=10160 "
                       "-FocalPlaneYResolution=10160 -FocalPlaneResolutionUnit=2";
    if (c.ExifWidth > 0)
      tags += " -ExifImageWidth=" + std::to_string(c.ExifWidth) + " -ExifImageHeight=" + std::to_string(c.ExifHeight);
    int st = -1;
    cvxtest::Shell("exiftool -q -overwrite_original -n " + tags + " " + cvxtest::Quote(file.string()), &st);
    ASSERT_EQ(st, 0) << "exiftool (scripts/deps)";
    TQsIImageCatalog catalogue;
    catalogue.AddImage(file.string());
    ASSERT_EQ(catalogue.ErrorCode(), 0) << c.What;
    EXPECT_EQ(catalogue.GetImage(0)->Width(), c.Width) << c.What;
    EXPECT_NEAR(catalogue.GetImage(0)->FocusInPixel(), c.FocusInPixel, 0.01) << c.What;
  }
}
