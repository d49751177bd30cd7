/*
 * Shared helpers of the section dialogs: reading typed reals with either decimal separator,
 * formatting numbers with thousands grouping and memory sizes, running a sections job under the
 * stoppable progress window, and wording the notes a finished run gives about sparse points and
 * strays. MemoryText builds on FormatThousands, and SparseText builds on SpacingBesideStep.
 * RunWithProgress wraps the work's progress handler in one that also moves the window's bar, and
 * puts the former handler back once the run returns.
 */
#include "points/ui/SectionsUi.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/ui/ProcFrm.h"
#include "foundation/vrxSystem.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "points/QsSectionsTypes.h"

bool ParseDialogReal(const QString &aText, double &aValue) {
  // Surrounding spaces are trimmed first, and the separator is normalized before the locale parse,
  // so "1,5" and "1.5" read alike.
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aText.trimmed().toStdString()), aValue);
}

QString FormatThousands(double aValue, int aDecimals) {
  const char dec = platform::DecimalSeparator();
  // Where the decimal separator is a comma, the group mark is a space, so the two marks never look
  // alike.
  const char group = dec == ',' ? ' ' : ',';
  // The digits come from the absolute value, and the sign is added at the end, so a minus never
  // gets grouped.
  std::string s = FloatToStrDecimals(std::fabs(aValue), aDecimals);
  const size_t point = s.find(dec);
  std::string whole = point == std::string::npos ? s : s.substr(0, point);
  // Whole numbers end without a separator ("7,501", not "7,501.").
  const std::string frac = point == std::string::npos || aDecimals <= 0 ? std::string() : s.substr(point);
  // Marks go in from the right end leftward, so earlier positions stay valid. For example,
  // "1234567" gets a mark at index 4, then at index 1, giving "1,234,567".
  for (int i = int(whole.size()) - 3; i > 0; i -= 3)
    whole.insert(size_t(i), 1, group);
  // A minus shows only when the value does not round to zero. With 1 decimal, -0.04 is below 0.05
  // and prints as "0.0", not "-0.0".
  const bool negative = aValue < 0 && std::fabs(aValue) >= 0.5 * std::pow(10.0, -aDecimals);
  return QString::fromStdString((negative ? "-" : "") + whole + frac);
}

QString MemoryText(int64_t aBytes) {
  // Negative sizes count as zero, and 1 << 20 bytes make one MB. For example, 1,610,612,736 bytes
  // are 1536 MB, which reaches 1024 and shows as "1.5 GB".
  const double mb = double(std::max<int64_t>(aBytes, 0)) / double(1 << 20);
  return mb >= 1024 ? FormatThousands(mb / 1024, 1) + QStringLiteral(" GB")
                    : FormatThousands(mb, 1) + QStringLiteral(" MB");
}

bool RunWithProgress(QWidget *aOwner, TQsSectionsWork &aWork, const QString &aName, const QString &aCanceled,
                     const std::function<bool()> &aRun) {
  // The window's Cancel stops aWork, and its Pause toggles aWork's pause state.
  ShowStoppableProcForm(
      aOwner, [&aWork] { aWork.StopProc(); }, [&aWork](bool aPause) { aWork.SetPause(aPause); });
  if (ProcForm)
    ProcForm->SetProcName(aName);
  // Whoever listened before still hears.
  const TProcChangeEvent shown = aWork.OnProcChange();
  aWork.SetOnProcChange([shown](int32_t aPos) {
    if (ProcForm)
      ProcForm->SetProcPos(aPos);
    Fire(shown, aPos);
  });
  const bool done = aRun();
  // The previous handler goes back before the window closes, so later progress no longer touches
  // the window.
  aWork.SetOnProcChange(shown);
  // On a stopped run the window stays up showing aCanceled, and it waits for the user's answer
  // before it closes.
  if (!done && ProcForm) {
    ProcForm->SetWaitStatus(false);
    ProcForm->SetProcName(aCanceled);
    WaitForProcAnswer();
  }
  CloseProcForm(aOwner);
  return done;
}

QString SpacingBesideStep(double aSpacing, double aStep, int32_t aDecimals) {
  // Nine decimals at most, the most the text shows.
  int32_t d = std::clamp(aDecimals, 0, 9);
  // Decimals are added until the rounded spacing exceeds the step by more than a relative 1e-9.
  // For example, spacing 0.0204 beside step 0.02 with 2 decimals rounds to 0.02, and with 3 to
  // 0.020; at 4 decimals it shows 0.0204 and the loop stops.
  for (; d < 9; ++d) {
    const double scale = std::pow(10.0, d);
    if (std::round(aSpacing * scale) / scale > aStep * (1 + 1e-9))
      break;
  }
  std::string text = FloatToStrDecimals(aSpacing, d);
  // Whole millimetres end without a separator ("1400", not "1400.").
  if (d == 0 && !text.empty() && text.back() == platform::DecimalSeparator())
    text.pop_back();
  return QString::fromStdString(text);
}

QString SparseText(const TQsSectionsCreator &aCreator, int32_t aUnitsFactor) {
  // Nothing is said after an error, or when the spacing is not clearly above the step. The 1e-9
  // margin keeps equal values equal, and a NaN spacing also gives no text.
  if (aCreator.ErrorCode() != 0 || !(aCreator.Spacing() > aCreator.Step() * (1 + 1e-9)))
    return {};
  // Any factor other than 1000 shows metres. Millimetre spacing starts from 0 decimals, metre
  // spacing from 2.
  const int32_t units = aUnitsFactor == 1000 ? 1000 : 1;
  const QString unit = units == 1000 ? QStringLiteral("mm") : QStringLiteral("m");
  QString text = QStringLiteral("The points lie about %1 %2 apart, sparser than the step of %3 %2: each section "
                                "takes its heights from the points up to half their spacing either side of it.")
                     .arg(SpacingBesideStep(aCreator.Spacing() * units, aCreator.Step() * units, units == 1000 ? 0 : 2), unit,
                          QString::fromStdString(platform::FloatToStrGeneral(aCreator.Step() * units)));
  // A suggested step of zero or less means no offered step suits the points.
  if (aCreator.SuggestedStep() > 0)
    text += QStringLiteral("\nA step of %1 %2 suits them.")
                .arg(QString::fromStdString(platform::FloatToStrGeneral(aCreator.SuggestedStep() * units)), unit);
  else
    text += QStringLiteral("\nNo step the dialog offers suits them.");
  return text;
}

QString StraysText(const TQsSectionsCreator &aCreator) {
  if (aCreator.ErrorCode() != 0 || aCreator.Strays() <= 0)
    return {};
  const int64_t n = aCreator.Strays();
  // The wording follows the count: 1 gives "1 point stands ... the sections leave it out".
  return QStringLiteral("%1 %2 apart from the ground round %3 (in the air, or far from the other points): the "
                        "sections leave %3 out.")
      .arg(n)
      .arg(n == 1 ? QStringLiteral("point stands") : QStringLiteral("points stand"))
      .arg(n == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}
