/*
 * Tests the user converter profile. NormalizeProfileLine rewrites a text line into backquote-ended
 * fields using a profile's delimiter set. SplitProfileLine parses those fields into numbers under
 * either decimal separator. Layout files are written and read back, and combo-box text is searched
 * by ComboBoxNumIndex. A helper builds profiles with chosen delimiters and no columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/Locale.h"
#include "scans/QsUserProfile.h"
#include "support/TestSupport.h"

namespace {

// A profile with the given delimiters (characters) and no columns.
int32_t AddProfile(TQsSpecificConverterProfile &aProfile, const std::string &aDelims) {
  // Returns the new profile's index. Each character becomes a delimiter of its own, cast to
  // unsigned char so that bytes above 127 do not turn negative.
  const int32_t k = aProfile.AddProfile();
  for (char c : aDelims)
    aProfile.DelimetersContainer().GetDelimeters(k)->AddDelimeter(static_cast<unsigned char>(c));
  return k;
}

} // namespace

TEST(ProfileTest, NormaliseAndSplitLines) {
  struct Case {
    std::string Delims, Line, Normalised;
    bool Ok;
    double A, B, C;
  };
  // Runs of delimiters collapse into one backquote and a trailing backquote is always added. Comma
  // decimals parse whichever separator is set, while a text field makes the split fail.
  const Case cases[] = {
      // Two leading delimiters collapse into one empty first field: skipped.
      {";", ";;1.5;;2.5;3.5", "`1.5`2.5`3.5`", false, 0, 0, 0},
      {" ", "1.5 2.5  3.5", "1.5`2.5`3.5`", true, 1.5, 2.5, 3.5},
      {" \t", "1.5\t 2.5 \t3.5\t", "1.5`2.5`3.5`", true, 1.5, 2.5, 3.5},
      {";", "1,5;2,5;3,5", "1,5`2,5`3,5`", true, 1.5, 2.5, 3.5},
      {";", "1.5;abc;3.5", "1.5`abc`3.5`", false, 0, 0, 0},
  };
  // Every case runs under both decimal separators; the separator is set back to '.' at the end.
  for (char sep : {'.', ','}) {
    platform::SetDecimalSeparator(sep);
    for (const auto &c : cases) {
      TQsSpecificConverterProfile profile;
      const int32_t k = AddProfile(profile, c.Delims);
      const std::string norm = NormalizeProfileLine(profile, c.Line, k);
      EXPECT_EQ(norm, c.Normalised) << c.Line;
      // Prefilled with -1, so a value the split did not set would show up.
      std::vector<double> v(3, -1);
      EXPECT_EQ(SplitProfileLine(norm, '`', v), c.Ok) << c.Line;
      if (c.Ok) {
        EXPECT_DOUBLE_EQ(v[0], c.A);
        EXPECT_DOUBLE_EQ(v[1], c.B);
        EXPECT_DOUBLE_EQ(v[2], c.C);
      }
    }
  }
  platform::SetDecimalSeparator('.');
}

TEST(ProfileTest, ShortLineLeavesNoStaleValues) {
  TQsSpecificConverterProfile profile;
  const int32_t k = AddProfile(profile, ";");
  // Starts at 7, 8, 9, so a two-field line must turn the third value into NaN rather than keep 9.
  std::vector<double> v = {7, 8, 9};
  ASSERT_TRUE(SplitProfileLine(NormalizeProfileLine(profile, "1;2", k), '`', v));
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_TRUE(std::isnan(v[2]));
  // No delimiter: nothing to split.
  TQsSpecificConverterProfile empty;
  EXPECT_EQ(NormalizeProfileLine(empty, "1 2 3", empty.AddProfile()), "");
}

TEST(ProfileTest, LayoutFileRoundTrip) {
  cvxtest::TempDir dir;
  TQsSpecificConverterProfile profile;
  const int32_t k = AddProfile(profile, ";\t");
  auto *params = profile.ParametersContainer().GetParameters(k);
  // Codes map to the first-line fields in order: 20 to X, -30 to -Y, 40 to Z, 0 to a blank, 50 to
  // the Intensity field with the min..max range, and 10 to the last field.
  for (int32_t code : {20, -30, 40, 0, 50, 10})
    params->AddParameter(code);
  profile.DelimetersContainer().GetDelimeters(k)->SetMinIntensity(-2500);
  profile.DelimetersContainer().GetDelimeters(k)->SetMaxIntensity(2500);
  const std::string file = (dir / "layout.txt").string();
  ASSERT_TRUE(profile.WriteLayout(k, file));
  // The first line holds the column fields and the second the delimiters. Each field ends in a
  // backquote and each line in CRLF.
  EXPECT_EQ(cvxtest::ReadFileBytes(file), "X`-Y`Z` `Intensity -2500..2500`\xE2\x84\x96 of point`\r\n;`\t`\r\n");

  // Reading into a fresh profile restores the codes, the intensity range, the delimiters in order
  // and the file path.
  const int32_t k2 = profile.AddProfile();
  ASSERT_TRUE(profile.ReadLayout(k2, file));
  const auto *p2 = profile.ParametersContainer().GetParameters(k2);
  const auto *d2 = profile.DelimetersContainer().GetDelimeters(k2);
  ASSERT_EQ(p2->Count(), 6);
  const int32_t expected[] = {20, -30, 40, 0, 50, 10};
  for (int32_t j = 0; j < 6; ++j)
    EXPECT_EQ(p2->GetParameter(j), expected[j]);
  EXPECT_EQ(d2->MinIntensity(), -2500);
  EXPECT_EQ(d2->MaxIntensity(), 2500);
  ASSERT_EQ(d2->Count(), 2);
  EXPECT_EQ(d2->GetDelimeter(0), ';');
  EXPECT_EQ(d2->GetDelimeter(1), '\t');
  EXPECT_EQ(p2->FilePath(), file);

  // A first line without a single field is refused and changes nothing.
  cvxtest::WriteFileBytes(dir / "bad.txt", "X Y Z\r\n;`\r\n");
  EXPECT_FALSE(profile.ReadLayout(k2, (dir / "bad.txt").string()));
  EXPECT_EQ(profile.ParametersContainer().GetParameters(k2)->Count(), 6);
  // Twelve fields: more columns than a profile holds (the dialog's cap).
  std::string wide;
  for (int j = 0; j < kProfileMaxColumns + 1; ++j)
    wide += "X`";
  cvxtest::WriteFileBytes(dir / "wide.txt", wide + "\r\n;`\r\n");
  EXPECT_FALSE(profile.ReadLayout(k2, (dir / "wide.txt").string()));
  // A refused read leaves the six codes read earlier.
  EXPECT_EQ(profile.ParametersContainer().GetParameters(k2)->Count(), 6);
}

TEST(ProfileTest, ComboBoxNumIndex) {
  // The items are separated by CRLF and begin with an empty one: "", X, Y, Z at indexes 0 to 3. An
  // unknown text returns 4, one past the last item.
  const std::string combo = "\r\nX\r\nY\r\nZ";
  EXPECT_EQ(TQsSpecificConverterProfile::ComboBoxNumIndex("", combo), 0);
  EXPECT_EQ(TQsSpecificConverterProfile::ComboBoxNumIndex("Y", combo), 2);
  EXPECT_EQ(TQsSpecificConverterProfile::ComboBoxNumIndex("Q", combo), 4);
}
