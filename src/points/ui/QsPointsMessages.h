#pragma once
// The points page's texts for the module's error codes and for the step
// codes of its progress window.
#include <QString>

#include <cstdint>

// The message of an error code; empty for 0 (no error) and 1 (stopped by
// the user); "Error: N!" for a code without a text of its own.
QString QsPointsErrorText(int32_t aErrorCode);
// Said by the dialog of a command that takes only the points inside a shown
// limit box (an export of what is shown, the filter), when one is shown.
QString QsLimitBoxScopeText();
// The step text of a process code; empty for a code without one.
// aPointCount: the tools' catalog builder's point count (codes 2003, 2004),
// written with the locale's thousands separators; aScanName: the active
// scan's name (2012); aImage, aImageCount: the colouring tool's photograph
// (from 0) and its count of photographs (30314); aPass: the section
// tracer's thinning pass (30231, 30232).
QString QsPointsProcessText(int32_t aProcessCode, int64_t aPointCount = 0, const QString &aScanName = {},
                            int32_t aImage = 0, int32_t aImageCount = 0, int32_t aPass = 0);
