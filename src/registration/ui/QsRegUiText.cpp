/*
 * Converts between numbers and the texts the registration dialogs show or accept, and reports bad
 * input or file errors in error boxes.
 */
#include "registration/ui/QsRegUiText.h"

#include <QLineEdit>
#include <QLocale>

#include "foundation/ui/vrxDialogs.h"
#include "points/ui/QsPointsMessages.h"

#include <cmath>

namespace regui {

QString FloatText(double aValue) {
  // The comparison is also true for -0.0, so a negative zero prints as "0" and not "-0".
  if (aValue == 0)
    return QStringLiteral("0");
  return QString::number(aValue, 'g', 15);
}

QString RoundedText(double aValue, int aDecimals) {
  // Scales, rounds to a whole number and scales back: 1.23456 with 2 decimals gives 123.456, then
  // 123, then 1.23.
  const double f = std::pow(10.0, aDecimals);
  return FloatText(std::nearbyint(aValue * f) / f);
}

QString NumberText(double aValue, int aDecimals) {
  QLocale l(QLocale::English, QLocale::UnitedStates);
  l.setNumberOptions(QLocale::DefaultNumberOptions);
  return l.toString(aValue, 'f', aDecimals);
}

bool ParseNumber(const QString &aText, double &aValue) {
  QString t = aText.trimmed();
  // The comma becomes a point and the C locale parses the text, so "1,5" and "1.5" both give 1.5;
  // a thousands separator is not accepted, since "1,000.5" turns into "1.000.5" and fails.
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = QLocale::c().toDouble(t, &ok);
  if (!ok || !std::isfinite(v))
    return false;
  aValue = v;
  return true;
}

bool ParseInteger(const QString &aText, int32_t &aValue) {
  bool ok = false;
  // toInt also fails on a value outside the int range, and aValue is then left as it was.
  const int v = aText.trimmed().toInt(&ok);
  if (!ok)
    return false;
  aValue = v;
  return true;
}

void ShowFileError(int32_t aCode) {
  if (aCode != 0 && aCode != 1)
    ShowDlg(QsPointsErrorText(aCode), dkError, 4);
}

bool CheckMarkId(QLineEdit *aEdit) {
  bool ok = false;
  // Only whether the text parses matters; the value itself is dropped.
  aEdit->text().trimmed().toInt(&ok);
  if (!ok) {
    ShowDlg(QStringLiteral("Invalid value!"), dkError, 4);
    aEdit->setFocus();
  }
  return ok;
}

} // namespace regui
