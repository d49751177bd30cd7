#pragma once
// Number texts of the registration panel and its dialogs: values are shown in
// the panel's unit and typed numbers accept "," or "." whatever the locale.
#include <QString>

#include <cstdint>

class QLineEdit;

namespace regui {

// The shortest text that gives the value back (up to 15 significant digits).
QString FloatText(double aValue);
// The value rounded to aDecimals decimals, then as FloatText.
QString RoundedText(double aValue, int aDecimals);
// Thousands separated by ",", aDecimals decimals.
QString NumberText(double aValue, int aDecimals);
// A typed number; false for anything else (also NaN and infinities).
bool ParseNumber(const QString &aText, double &aValue);
// A typed whole number.
bool ParseInteger(const QString &aText, int32_t &aValue);

// A file that could not be read or written is told, never passed over: the
// code's text in an error box; 0 and 1 show nothing.
void ShowFileError(int32_t aCode);

// A mark ID box must hold a whole number; else "Invalid value!" is shown
// and the box takes the focus.
bool CheckMarkId(QLineEdit *aEdit);

} // namespace regui
