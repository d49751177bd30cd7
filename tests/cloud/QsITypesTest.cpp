#include "cloud/QsITypes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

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
