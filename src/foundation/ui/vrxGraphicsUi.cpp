#include "foundation/ui/vrxGraphicsUi.h"

#include <QColor>
#include <QVector>

void FillBitmap(QImage &aBitmap, uint32_t aColor) {
  if (aBitmap.isNull())
    return;
  aBitmap.fill(QColor(int(aColor & 0xFF), int((aColor >> 8) & 0xFF), int((aColor >> 16) & 0xFF)));
}

void MakeGrayBitmap(QImage &aBitmap, uint8_t aValue) {
  QImage grey(aBitmap.size(), QImage::Format_Indexed8);
  QVector<QRgb> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[i] = qRgb(i, i, i);
  grey.setColorTable(palette);
  // The value is a palette index, which with this palette is the grey level.
  if (!grey.isNull())
    grey.fill(uint(aValue));
  aBitmap = grey;
}
