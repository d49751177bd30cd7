#pragma once
// What the three section dialogs share.
#include <QString>

#include <cstdint>

// The OK and the Yes / No buttons of the message box table.
inline constexpr uint16_t kDlgOk = 4;
inline constexpr uint16_t kDlgYesNo = 3;

// A typed real with "," or "." as the decimal separator; false when the
// whole text is no finite number.
bool ParseDialogReal(const QString &aText, double &aValue);
// aValue with aDecimals decimals and thousands grouped: "1,234.500" with "."
// as the decimal separator, "1 234,500" with ",".
QString FormatThousands(double aValue, int aDecimals);
