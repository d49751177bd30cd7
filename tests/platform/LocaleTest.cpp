/*
 * Checks the locale helpers that turn text into doubles and doubles into text: parsing with the
 * program's own decimal separator, a general form with fifteen significant digits, and a
 * 23-character exponent form. The separator is process-wide state, so the first test sets it back
 * to '.' at its end for the tests after it.
 */
#include "platform/Locale.h"
#include <cmath>

#include <gtest/gtest.h>

using namespace platform;

TEST(Locale, ParsesWholeNumbersWithTheProgramSeparatorOnly) {
  struct {
    const char *Text;
    bool Ok;
    double Value;
  } cases[] = {
      {"+1.5", true, 1.5}, {" -2 ", true, -2}, {"5.", true, 5},     {".5", true, 0.5},   {"1e3", true, 1000},
      {"1E-2", true, 0.01}, {"1e", false, 0},  {"inf", false, 0},   {"nan", false, 0},   {"1,5", false, 0},
      {"--1", false, 0},   {"1e400", false, 0}, {"0x10", false, 0}, {"", false, 0},      {"1 2", false, 0},
  };
  for (const auto &c : cases) {
    // v starts at -99, so every failing case also proves the parser leaves its output untouched.
    double v = -99;
    EXPECT_EQ(StrToFloatLocale(c.Text, v), c.Ok) << c.Text;
    EXPECT_EQ(v, c.Ok ? c.Value : -99) << c.Text;
  }
  // With ',' as the separator, '.' is no longer accepted and formatting writes ','. EXPECT does
  // not abort, so the reset to '.' below always runs.
  SetDecimalSeparator(',');
  double v = 0;
  EXPECT_TRUE(StrToFloatLocale("1,5", v));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(StrToFloatLocale("1.5", v));
  EXPECT_EQ(FloatToStrGeneral(-0.25), "-0,25");
  SetDecimalSeparator('.');
}

TEST(Locale, GeneralFormHasFifteenSignificantDigits) {
  struct {
    double Value;
    const char *Text;
  } cases[] = {
      {0, "0"},          {100, "100"},       {999999999999999.0, "999999999999999"}, {1e15, "1E15"},
      {0.0001, "0.0001"}, {0.000009, "9E-6"}, {-1.5e-7, "-1.5E-7"},                  {2.0 / 3.0, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
  };
  // Fifteen digits is why 0.1 + 0.2 prints as 0.3 and 2/3 ends in ...667.
  for (const auto &c : cases)
    EXPECT_EQ(FloatToStrGeneral(c.Value), c.Text) << c.Text;
}

TEST(Locale, ExponentFormIsTwentyThreeCharactersWithFourExponentDigits) {
  const std::pair<double, const char *> cases[] = {
      {1.5, " 1.50000000000000E+0000"},
      {-0.000123, "-1.23000000000000E-0004"},
      {0.0, " 0.00000000000000E+0000"},
      {999.9999999999999, " 1.00000000000000E+0003"},  // rounding carries into the exponent
      {1e-300, " 1.00000000000000E-0300"},
      {6378137.125, " 6.37813712500000E+0006"},
  };
  for (const auto &[value, text] : cases)
    EXPECT_EQ(platform::FloatToStrExponent(value), text) << value;
  // NaN has no fixed expected text, so only the fixed width of 23 is checked.
  EXPECT_EQ(platform::FloatToStrExponent(std::nan("")).size(), 23u);
}
