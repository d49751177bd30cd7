/*
 * Converts between the colour word and QColor, and runs Qt's colour dialog unless a hook has been
 * set.
 */
#include "foundation/ui/vrxColorDialog.h"

#include <QColorDialog>

namespace {
TColorDialogHook gHook;
}

QColor TColorToQColor(TColor aColor) {
  // For example, 0x00804020 gives red 0x20, green 0x40 and blue 0x80; any bits above the third
  // byte are dropped.
  return QColor(aColor & 0xFF, (aColor >> 8) & 0xFF, (aColor >> 16) & 0xFF);
}

TColor QColorToTColor(const QColor &aColor) {
  return TColor(uint32_t(aColor.red()) | (uint32_t(aColor.green()) << 8) | (uint32_t(aColor.blue()) << 16));
}

void SetColorDialogHook(TColorDialogHook aHook) { gHook = std::move(aHook); }

bool ExecuteColorDialog(QWidget *aParent, TColor &aColor) {
  if (gHook)
    return gHook(aColor);
  const QColor chosen = QColorDialog::getColor(TColorToQColor(aColor), aParent);
  // Qt returns an invalid colour on cancel, and aColor is then left unchanged.
  if (!chosen.isValid())
    return false;
  aColor = QColorToTColor(chosen);
  return true;
}
