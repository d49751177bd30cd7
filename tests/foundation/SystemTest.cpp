#include "foundation/vrxSystem.h"

#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Sets the program's decimal separator for one test and restores ".".
struct SeparatorScope {
  explicit SeparatorScope(char aSep) { platform::SetDecimalSeparator(aSep); }
  ~SeparatorScope() { platform::SetDecimalSeparator('.'); }
};

} // namespace

TEST(System, ClampToByte) {
  EXPECT_EQ(ClampToByte(-7), 0);
  EXPECT_EQ(ClampToByte(0), 0);
  EXPECT_EQ(ClampToByte(200), 200);
  EXPECT_EQ(ClampToByte(255), 255);
  EXPECT_EQ(ClampToByte(300), 255);
  EXPECT_EQ(ClampToByte(INT32_MIN), 0);
}

TEST(System, IniFloatRoundTripWritesPointAndReadsEitherSeparator) {
  cvxtest::TempDir dir;
  auto path = dir / "f.ini";
  cvxtest::WriteFileBytes(path, "[S]\ncomma=2,75\npoint=2.75\nword=abc\nempty=\ntwo=1.5.5\nexp=1.5E-7\nnan=NAN\n");
  for (char sep : {'.', ','}) {
    SeparatorScope scope(sep);
    platform::TIniFile ini(path);
    EXPECT_EQ(ReadIniFloat(ini, "S", "comma", 0), 2.75) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "s", "POINT", 0), 2.75) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "word", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "empty", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "two", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "exp", -1), 1.5e-7) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "nan", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "missing", 0.1), 0.1) << sep;
  }
  {
    SeparatorScope scope(',');
    platform::TIniFile ini(path);
    WriteIniFloat(ini, "W", "a", -0.125);
    WriteIniFloat(ini, "W", "b", 1.0 / 3.0);
    WriteIniFloat(ini, "W", "c", 1e20);
    WriteIniFloat(ini, "W", "d", 123456.0);
    WriteIniFloat(ini, "W", "e", 0.00001);
    WriteIniFloat(ini, "W", "f", 0.0000015);
    ASSERT_TRUE(ini.UpdateFile());
  }
  platform::TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("W", "a", ""), "-0.125");
  EXPECT_EQ(ini.ReadString("W", "b", ""), "0.333333333333333");
  EXPECT_EQ(ini.ReadString("W", "c", ""), "1E20");
  EXPECT_EQ(ini.ReadString("W", "d", ""), "123456");
  EXPECT_EQ(ini.ReadString("W", "e", ""), "0.00001");
  EXPECT_EQ(ini.ReadString("W", "f", ""), "1.5E-6");
  EXPECT_EQ(ReadIniFloat(ini, "W", "c", 0), 1e20);
}
