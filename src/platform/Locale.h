#pragma once
// The "locale's decimal separator" of the program. One rule for the whole
// process: a program-wide character, "." from start-up, that the user
// interface may set once from the user's regional settings (tests set ","). It
// is used only where the user sees or types numbers and by the few helpers
// that convert between that form and the file form. The C library's locale is
// never consulted: file data is always written with "." and parsed with
// std::from_chars, whatever locale a GUI toolkit installs.
#include <string>
#include <string_view>

namespace platform {

// The current decimal separator ("." unless set).
char DecimalSeparator();
// Sets the separator; only "." and "," are meaningful, anything else is ignored.
void SetDecimalSeparator(char aSeparator);

// The general text form of a value with up to 15 significant digits, using the
// program's decimal separator: fixed notation while the value is at least
// 0.00001 in magnitude and has at most 15 integer digits ("3.1", "-0.25",
// "100"), else scientific with a bare exponent ("1E20", "1.5E-7"). Trailing
// zeros are dropped. NaN and infinities give "NAN", "INF", "-INF".
std::string FloatToStrGeneral(double aValue);

// The 23-character exponent form of point and coordinate files: a blank or
// "-", 15 significant digits with ".", "E", the exponent's sign and four
// digits (" 1.50000000000000E+0000"). NaN and infinities are their general
// form right-aligned in 23 characters, so columns stay aligned.
std::string FloatToStrExponent(double aValue);

// Converts a whole text (blanks around it allowed, an optional sign, digits
// with the program's decimal separator, an optional exponent) into a finite
// value. False for anything else, including NaN and infinities.
bool StrToFloatLocale(std::string_view aText, double &aValue);

} // namespace platform
