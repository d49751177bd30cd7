#pragma once
// What the three section dialogs share.
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class TQsSectionsWork;
class TQsSectionsCreator;

// The OK and the Yes / No buttons of the message box table.
inline constexpr uint16_t kDlgOk = 4;
inline constexpr uint16_t kDlgYesNo = 3;

// A typed real with "," or "." as the decimal separator; false when the
// whole text is no finite number.
bool ParseDialogReal(const QString &aText, double &aValue);
// aValue with aDecimals decimals and thousands grouped: "1,234.500" with "."
// as the decimal separator, "1 234,500" with ",".
QString FormatThousands(double aValue, int aDecimals);
// A memory size for a message: "1.2 GB", "740.5 MB", with the locale's
// decimal separator.
QString MemoryText(int64_t aBytes);
// Runs aRun under the progress window over aOwner, named aName: aWork's
// progress moves the bar, and the window's Cancel and Pause reach aWork. A
// run that answers false (stopped) says aCanceled in the window and waits
// for the user there. Returns aRun's answer.
bool RunWithProgress(QWidget *aOwner, TQsSectionsWork &aWork, const QString &aName, const QString &aCanceled,
                     const std::function<bool()> &aRun);

// The points' spacing beside the step they are sparser than (both in the
// units shown): aDecimals decimals, or more until it shows larger than the
// step ("0.0204" beside 0.02, not "0.02").
QString SpacingBesideStep(double aSpacing, double aStep, int32_t aDecimals);
// What a run that cut points sparser than its step says (empty: the step
// suits them): their spacing, and the step that suits them, in the page's
// units (aUnitsFactor 1000: millimetres).
QString SparseText(const TQsSectionsCreator &aCreator, int32_t aUnitsFactor);
// What a run that left points out as strays says (empty: none): how many.
QString StraysText(const TQsSectionsCreator &aCreator);
