/*
 * Checks that platform::WriteExif and platform::ReadExif agree with exiftool. Each test makes a
 * small gray JPEG with ImageMagick convert and shells out to exiftool to read or set tags. The
 * first test writes every field, compares each tag exiftool reads, and reads the fields back. The
 * second test reads tags that exiftool wrote and checks that a zero denominator survives a
 * rewrite. The last test checks the accepted date-time form.
 */
#include "platform/Exif.h"

#include <gtest/gtest.h>

#include "support/ExternalTool.h"
#include "support/TestSupport.h"

using cvxtest::Quote;
using cvxtest::Shell;

namespace {

std::filesystem::path MakeJpeg(const cvxtest::TempDir &aDir, const std::string &aName) {
  const auto file = aDir / aName;
  int st = -1;
  // A freshly made 4x4 image carries no EXIF, so reading it gives a default TExifData.
  Shell("convert -size 4x4 xc:gray " + Quote(file.string()), &st);
  EXPECT_EQ(st, 0) << "ImageMagick convert (scripts/deps)";
  return file;
}

std::string Exiftool(const std::filesystem::path &aFile, const std::string &aTag) {
  int st = -1;
  // -n prints raw numbers instead of converted text, so 243/10 reads as 24.3 and ResolutionUnit as
  // 2, and -s -s -s prints the value alone.
  std::string out = Shell("exiftool -n -s -s -s -" + aTag + " " + Quote(aFile.string()), &st);
  EXPECT_EQ(st, 0) << "exiftool (scripts/deps)";
  // exiftool ends its output with a newline, which would otherwise spoil the comparison with the
  // expected strings.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

} // namespace

TEST(Exif, WrittenTagsAreWhatExiftoolReads) {
  cvxtest::TempDir dir;
  const auto file = MakeJpeg(dir, "a.jpg");
  platform::TExifData d;
  d.Make = "Canon";
  d.Model = "Canon EOS 5D";
  // exiftool names this tag ModifyDate, as the expected list shows.
  d.DateTime = "2021:02:03 04:05:06";
  d.DateTimeOriginal = "2020:12:31 23:59:58";
  d.ExifVersion = "0231";
  d.FocalLength = {243, 10};
  d.XResolution = {300, 1};
  d.YResolution = {72, 1};
  d.ResolutionUnit = 2;
  d.FocalPlaneXResolution = {3888, 1};
  d.FocalPlaneYResolution = {2592, 1};
  d.FocalPlaneResolutionUnit = 3;
  ASSERT_TRUE(platform::WriteExif(file, d));
  const std::pair<const char *, const char *> expect[] = {
      {"Make", "Canon"},
      {"Model", "Canon EOS 5D"},
      {"ModifyDate", "2021:02:03 04:05:06"},
      {"DateTimeOriginal", "2020:12:31 23:59:58"},
      {"ExifVersion", "0231"},
      {"FocalLength", "24.3"},
      {"XResolution", "300"},
      {"YResolution", "72"},
      {"ResolutionUnit", "2"},
      {"FocalPlaneXResolution", "3888"},
      {"FocalPlaneYResolution", "2592"},
      {"FocalPlaneResolutionUnit", "3"},
  };
  for (const auto &[tag, value] : expect)
    EXPECT_EQ(Exiftool(file, tag), value) << tag;
  platform::TExifData back;
  ASSERT_TRUE(platform::ReadExif(file, back));
  // Full equality means every field, rationals as numerator/denominator pairs, reads back exactly
  // as written.
  EXPECT_EQ(back, d);
}

TEST(Exif, ReadsWhatExiftoolWroteAndKeepsZeroDenominators) {
  cvxtest::TempDir dir;
  const auto file = MakeJpeg(dir, "b.jpg");
  platform::TExifData none;
  ASSERT_TRUE(platform::ReadExif(file, none));
  EXPECT_EQ(none, platform::TExifData{});
  int st = -1;
  Shell("exiftool -q -overwrite_original -Make=NIKON -Model=D800 -FocalLength=50 -ExifVersion=0220 " + Quote(file.string()),
        &st);
  ASSERT_EQ(st, 0);
  platform::TExifData d;
  ASSERT_TRUE(platform::ReadExif(file, d));
  EXPECT_EQ(d.Make, "NIKON");
  EXPECT_EQ(d.Model, "D800");
  ASSERT_TRUE(d.FocalLength);
  // exiftool chooses the rational for 50 itself, so only the quotient is compared.
  EXPECT_EQ(double(d.FocalLength->Num) / d.FocalLength->Den, 50.0);
  EXPECT_EQ(d.ExifVersion, "0220");
  EXPECT_FALSE(d.DateTime);

  // A focal length with denominator 0 is carried as it is; readers decide.
  d.FocalLength = platform::TExifRational{24, 0};
  ASSERT_TRUE(platform::WriteExif(file, d));
  platform::TExifData z;
  ASSERT_TRUE(platform::ReadExif(file, z));
  EXPECT_EQ(z.FocalLength, (platform::TExifRational{24, 0}));

  EXPECT_FALSE(platform::ReadExif(dir / "missing.jpg", d));
  cvxtest::WriteFileBytes(dir / "t.txt", "plain text");
  // A file that is not a JPEG cannot take EXIF, so the write fails.
  EXPECT_FALSE(platform::WriteExif(dir / "t.txt", d));
}

TEST(Exif, DateTimeForm) {
  EXPECT_TRUE(platform::IsExifDateTime("2024:05:06 07:08:09"));
  // The rejected forms are: empty, dashes, month 13, hour 24, another field order, and a trailing
  // space.
  for (const char *bad : {"", "2024-05-06 07:08:09", "2024:13:06 07:08:09", "2024:05:06 24:00:00", "06.05.2024 07:08",
                          "2024:05:06 07:08:09 "})
    EXPECT_FALSE(platform::IsExifDateTime(bad)) << bad;
}
