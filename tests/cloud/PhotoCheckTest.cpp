// The feature library refuses a photograph whose JPEG data ends before its
// picture does, which the decoder would only warn about and fill with grey.
#include "outside/features/FeatureExtract.h"
#include "outside/features/PhotoCheck.h"

#include "support/TestSupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A textured picture, encoded by the JPEG library with the given options.
Bytes Encode(const std::vector<int> &aParams, const char *aExt = ".jpg") {
  cv::Mat img(480, 640, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(img, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(img, img, cv::Size(7, 7), 2.0);
  std::vector<uchar> out;
  EXPECT_TRUE(cv::imencode(aExt, img, out, aParams));
  return Bytes(out.begin(), out.end());
}

Bytes Cut(const Bytes &aData, size_t aSize) { return Bytes(aData.begin(), aData.begin() + long(aSize)); }

void Write(const fs::path &aPath, const Bytes &aData) {
  std::ofstream(aPath, std::ios::binary).write(reinterpret_cast<const char *>(aData.data()), long(aData.size()));
}

} // namespace

TEST(PhotoCheck, JpegDataMustReachItsEnd) {
  const Bytes baseline = Encode({cv::IMWRITE_JPEG_QUALITY, 90});
  const Bytes progressive = Encode({cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  const Bytes restarts = Encode({cv::IMWRITE_JPEG_RST_INTERVAL, 4});
  Bytes trailing = baseline;
  trailing.insert(trailing.end(), 300, 0xAB); // a phone's trailer after the picture
  struct Case {
    const char *What;
    Bytes Data;
    bool Complete;
  };
  const Case cases[] = {
      {"baseline", baseline, true},
      {"progressive", progressive, true},
      {"restart markers", restarts, true},
      {"data after the end", trailing, true},
      {"baseline cut in half", Cut(baseline, baseline.size() / 2), false},
      {"baseline without its end marker", Cut(baseline, baseline.size() - 2), false},
      {"progressive cut before its last scan ends", Cut(progressive, progressive.size() - 40), false},
      {"restarts cut", Cut(restarts, restarts.size() * 3 / 4), false},
      {"headers only", Cut(baseline, 200), false},
      {"start marker only", Cut(baseline, 2), false},
      {"not JPEG", Encode({}, ".png"), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(features::JpegDataComplete(c.Data.data(), c.Data.size()), c.Complete) << c.What;
}

TEST(PhotoCheck, TruncatedPhotographGivesNoFeatures) {
  cvxtest::TempDir dir;
  const Bytes whole = Encode({cv::IMWRITE_JPEG_QUALITY, 92});
  const fs::path good = dir.Path() / "good.jpg", cut = dir.Path() / "cut.jpg", text = dir.Path() / "text.jpg";
  Write(good, whole);
  Write(cut, Cut(whole, whole.size() * 2 / 3));
  std::ofstream(text) << "not a photograph\n";
  // What the decoder does with the cut file: a whole picture, grey below the cut.
  EXPECT_FALSE(cv::imread(cut.string()).empty());

  features::TExtractOptions options;
  features::TFeatureSet set;
  EXPECT_EQ(features::ExtractFeaturesFromFile(good.string(), options, set), features::TExtractResult::erOk);
  EXPECT_GT(set.Count(), 0);
  for (const fs::path &bad : {cut, text, dir.Path() / "missing.jpg", dir.Path()}) {
    EXPECT_EQ(features::ExtractFeaturesFromFile(bad.string(), options, set), features::TExtractResult::erRead)
        << bad;
    EXPECT_EQ(set.Count(), 0) << bad;
  }
}

// A file that lost a stretch of its middle still ends with its end marker:
// its structure is whole, the decoder only warns, and the picture below the
// gap is grey. The photo cloud takes it as unreadable; warnings that leave
// the pixels alone (an unknown JFIF revision) do not count.
TEST(PhotoCheck, PictureDataLostInTheMiddleMakesThePhotographUnreadable) {
  const Bytes baseline = Encode({cv::IMWRITE_JPEG_QUALITY, 90});
  const Bytes progressive = Encode({cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  const Bytes restarts = Encode({cv::IMWRITE_JPEG_RST_INTERVAL, 4});
  auto loseMiddle = [](const Bytes &aData) {
    Bytes out(aData.begin(), aData.begin() + long(aData.size() * 2 / 5));
    out.insert(out.end(), aData.begin() + long(aData.size() * 3 / 5), aData.end());
    return out;
  };
  Bytes laterJfif = baseline; // JFIF 2.01: the decoder warns about the revision only
  ASSERT_EQ(std::string(laterJfif.begin() + 6, laterJfif.begin() + 10), "JFIF");
  laterJfif[11] = 2;
  struct Case {
    const char *What;
    Bytes Data;
    bool Intact;
  } cases[] = {
      {"baseline", baseline, true},
      {"progressive", progressive, true},
      {"restart markers", restarts, true},
      {"unknown JFIF revision", laterJfif, true},
      {"not JPEG", Encode({}, ".png"), true},
      {"baseline without its middle", loseMiddle(baseline), false},
      {"progressive without its middle", loseMiddle(progressive), false},
      {"restarts without their middle", loseMiddle(restarts), false},
  };
  cvxtest::TempDir dir;
  features::TExtractOptions options;
  features::TFeatureSet set;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(features::JpegPictureIntact(c.Data.data(), c.Data.size()), c.Intact);
    const fs::path file = dir.Path() / "photo.jpg";
    Write(file, c.Data);
    // The decoder itself gives a picture either way.
    EXPECT_FALSE(cv::imread(file.string()).empty());
    EXPECT_EQ(features::ReadPhotograph(file.string(), true).empty(), !c.Intact);
    EXPECT_EQ(features::ExtractFeaturesFromFile(file.string(), options, set),
              c.Intact ? features::TExtractResult::erOk : features::TExtractResult::erRead);
  }
}
