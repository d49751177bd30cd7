/*
 * Converts doubles to and from text in two forms. The file form always uses "." and a fixed
 * 23-character exponent layout. The user form uses the process-wide separator, which is held in
 * one atomic character. Both writers take 15 significant digits from std::to_chars in scientific
 * form and rebuild the text from those digits and the exponent. The reader checks every character
 * itself before handing the text to std::from_chars.
 */
#include "platform/Locale.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform {

namespace {
std::atomic<char> gDecimalSeparator{'.'};
}

char DecimalSeparator() { return gDecimalSeparator.load(std::memory_order_relaxed); }

// Any other character leaves the separator unchanged, so it is only ever "." or ",".
void SetDecimalSeparator(char aSeparator) {
  if (aSeparator == '.' || aSeparator == ',')
    gDecimalSeparator.store(aSeparator, std::memory_order_relaxed);
}

std::string FloatToStrExponent(double aValue) {
  constexpr size_t kWidth = 23;
  if (!std::isfinite(aValue)) {
    const std::string g = FloatToStrGeneral(aValue);
    // NaN gives 20 blanks and then "NAN", the same width as any finite result.
    return std::string(g.size() < kWidth ? kWidth - g.size() : 0, ' ') + g;
  }
  char buf[64];
  // Precision 14 yields one digit before the point and 14 after, with at least two exponent
  // digits; 1.5 becomes "1.50000000000000e+00".
  const auto r = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::scientific, 14);
  const std::string s(buf, r.ptr);
  const size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  std::string digits = s.substr(e + 2);
  // Pads the exponent to four digits, so "00" becomes "0000" and 1.5 ends as "
  // 1.50000000000000E+0000".
  while (digits.size() < 4)
    digits.insert(0, "0");
  // A blank takes the sign's place for positive values, so every finite result is 23 characters
  // long.
  if (mant[0] != '-')
    mant.insert(0, " ");
  return mant + "E" + s[e + 1] + digits;
}

std::string FloatToStrGeneral(double aValue) {
  if (std::isnan(aValue))
    return "NAN";
  if (std::isinf(aValue))
    return aValue > 0 ? "INF" : "-INF";
  if (aValue == 0.0)
    return "0";
  // 15 significant digits in scientific form: d.dddddddddddddde±x
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative)
    sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  digits += sci[0];
  digits.append(sci.substr(2, e - 2));
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Trailing zeros go: 0.00123 leaves digits "123" with exponent -3.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();

  const char sep = DecimalSeparator();
  std::string out;
  if (negative)
    out += '-';
  // Fixed notation covers exponents -5 to 14. For 0.00123 the output is "0", the separator, -(-3)
  // - 1 = 2 zeros and then "123".
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += '0';
      out += sep;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // 1234.5 has exponent 3 and so 4 integer digits, giving "1234", the separator and "5". 100
      // has digits "1" and gets two zeros appended.
      size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out.append(digits, 0, intDigits);
        out += sep;
        out.append(digits, intDigits, std::string::npos);
      }
    }
  } else {
    // Other exponents give one digit, the rest after the separator, then a bare signed exponent:
    // 1.5e-7 gives "1.5E-7" and 1e20 gives "1E20".
    out += digits[0];
    if (digits.size() > 1) {
      out += sep;
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

bool StrToFloatLocale(std::string_view aText, double &aValue) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!aText.empty() && isBlank(aText.front()))
    aText.remove_prefix(1);
  while (!aText.empty() && isBlank(aText.back()))
    aText.remove_suffix(1);
  // Blank-only text and text over 400 characters are refused before anything is copied.
  if (aText.empty() || aText.size() > 400)
    return false;
  std::string text(aText);
  size_t start = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  // Only digits, one separator and an exponent may follow; from_chars alone
  // would also take "inf", "nan" and a second sign.
  const char sep = DecimalSeparator();
  bool sawSep = false, sawExp = false, sawDigit = false;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      sawDigit = true;
    } else if (c == sep && !sawSep && !sawExp) {
      sawSep = true;
      // The copy gets "." in place of the user's separator so from_chars can read it; with "," as
      // the separator, a "." is rejected.
      text[i] = '.';
    } else if ((c == 'e' || c == 'E') && !sawExp && sawDigit) {
      sawExp = true;
      // An exponent needs a digit before it and a character after its optional sign, so "1e" and
      // "1e+" fail.
      if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-'))
        ++i;
      if (i + 1 >= text.size())
        return false;
    } else {
      return false;
    }
  }
  if (!sawDigit)
    return false;
  // from_chars takes no leading "+"; the sign is applied afterwards.
  double v = 0.0;
  const char *first = text.data() + start;
  const char *last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  // The whole remainder must be consumed. Out-of-range text such as "1e999" fails here.
  if (ec != std::errc() || ptr != last || !std::isfinite(v))
    return false;
  // With "," as the separator, "-1,5e3" is read as "1.5e3" and negated to -1500.
  aValue = negative ? -v : v;
  return true;
}

} // namespace platform
