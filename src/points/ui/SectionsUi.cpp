#include "points/ui/SectionsUi.h"

#include <cmath>
#include <string>

#include "foundation/vrxSystem.h"
#include "platform/Locale.h"

bool ParseDialogReal(const QString &aText, double &aValue) {
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aText.trimmed().toStdString()), aValue);
}

QString FormatThousands(double aValue, int aDecimals) {
  const char dec = platform::DecimalSeparator();
  const char group = dec == ',' ? ' ' : ',';
  std::string s = FloatToStrDecimals(std::fabs(aValue), aDecimals);
  const size_t point = s.find(dec);
  std::string whole = point == std::string::npos ? s : s.substr(0, point);
  // Whole numbers end without a separator ("7,501", not "7,501.").
  const std::string frac = point == std::string::npos || aDecimals <= 0 ? std::string() : s.substr(point);
  for (int i = int(whole.size()) - 3; i > 0; i -= 3)
    whole.insert(size_t(i), 1, group);
  const bool negative = aValue < 0 && std::fabs(aValue) >= 0.5 * std::pow(10.0, -aDecimals);
  return QString::fromStdString((negative ? "-" : "") + whole + frac);
}
