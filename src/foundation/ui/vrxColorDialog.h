#pragma once
// The colour-choice dialog of the frames and dialogs (full-open colour
// choice), with the conversion between the platform colour word and Qt's.
// A hook can answer in place of the dialog (the widget tests use it; nothing
// else sets it).
#include "foundation/vrxClasses.h"

#include <QColor>

#include <functional>

class QWidget;

QColor TColorToQColor(TColor aColor);
TColor QColorToTColor(const QColor &aColor);

// Returns true and the chosen colour in aColor, or false when cancelled.
using TColorDialogHook = std::function<bool(TColor &aColor)>;
void SetColorDialogHook(TColorDialogHook aHook);

// Opens the dialog with aColor; on OK aColor becomes the chosen colour.
bool ExecuteColorDialog(QWidget *aParent, TColor &aColor);
