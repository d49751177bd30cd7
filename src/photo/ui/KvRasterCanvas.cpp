/*
 * One-pixel raster drawing on a 32-bit QImage, plus text labels stamped from cached glyph masks.
 * TKvLabelCache renders each distinct text once with a fixed 8-point non-antialiased font and
 * keeps the result as a 0/1 mask. TKvRasterCanvas works on the image through a pointer to its
 * pixels. Callers set the pen with SetPen and then draw with MoveTo/LineTo, Rectangle or Text. The
 * dash pattern position runs on across consecutive segments until the next SetPen. Lines combine
 * each pixel with the pen through one of sixteen raster modes, while text simply overwrites pixels
 * with an opaque colour.
 */
#include "photo/ui/KvRasterCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

// The returned reference stays valid while other texts are added, because unordered_map keeps
// element references across rehashing. Clear invalidates it.
const TKvLabelCache::RMask &TKvLabelCache::Get(const std::string &aText) {
  auto it = FMasks.find(aText);
  if (it != FMasks.end())
    return it->second;
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  font.setStyleStrategy(QFont::NoAntialias);
  const QString text = QString::fromStdString(aText);
  const QFontMetrics fm(font);
  RMask m;
  // Both sizes are at least 1, so even text that advances zero pixels yields a usable 1×1 mask.
  m.Width = std::max(1, fm.horizontalAdvance(text));
  m.Height = std::max(1, fm.height());
  QImage img(m.Width, m.Height, QImage::Format_RGB32);
  // White glyphs on black, so any pixel the text touches ends up bright.
  img.fill(Qt::black);
  {
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, m.Width, m.Height), Qt::AlignLeft | Qt::AlignTop, text);
  }
  m.Bits.resize(size_t(m.Width) * size_t(m.Height));
  for (int y = 0; y < m.Height; ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
    for (int x = 0; x < m.Width; ++x)
      m.Bits[size_t(y) * size_t(m.Width) + size_t(x)] = qGreen(row[x]) > 127 ? 1 : 0;
  }
  return FMasks.emplace(aText, std::move(m)).first->second;
}

TKvRasterCanvas::TKvRasterCanvas(QImage &aImage) : FImage(aImage) {
  // FImage refers to the caller's image, so a conversion replaces the caller's picture as well.
  if (FImage.format() != QImage::Format_RGB32 && FImage.format() != QImage::Format_ARGB32_Premultiplied &&
      FImage.format() != QImage::Format_ARGB32)
    FImage = FImage.convertToFormat(QImage::Format_RGB32);
  // bits() detaches shared image data once, here. A null image gives zero width and height, so
  // Plot rejects every coordinate.
  FBits = FImage.isNull() ? nullptr : FImage.bits();
  FStride = FImage.bytesPerLine();
  FWidth = FImage.width();
  FHeight = FImage.height();
}

void TKvRasterCanvas::SetPen(TColor aColor, TPenStyle aStyle, TPenMode aMode) {
  // The pen is kept as RGB only. Raster operations work on 24 bits and Plot restores full alpha
  // afterwards.
  FPen = KvPixelOf(aColor) & 0x00FFFFFFu;
  FStyle = aStyle;
  FMode = aMode;
  // Each new pen starts its dash pattern from the beginning.
  FPatternPos = 0;
}

void TKvRasterCanvas::MoveTo(int64_t aX, int64_t aY) {
  FX = aX;
  FY = aY;
}

// Dash patterns repeat every 24 steps, except dot, which repeats every 6 (3 on, 3 off). Dash is 18
// on, 6 off. psSolid and psInsideFrame fall to the default and draw every step.
bool TKvRasterCanvas::PatternOn(int64_t aStep) const {
  // The one-pixel pen patterns: runs of pixels on and off.
  switch (FStyle) {
  case TPenStyle::psDash:
    return aStep % 24 < 18;
  case TPenStyle::psDot:
    return aStep % 6 < 3;
  case TPenStyle::psDashDot: {
    const int64_t s = aStep % 24;
    return s < 9 || (s >= 15 && s < 18);
  }
  case TPenStyle::psDashDotDot: {
    const int64_t s = aStep % 24;
    return s < 9 || (s >= 12 && s < 15) || (s >= 18 && s < 21);
  }
  case TPenStyle::psClear:
    return false;
  default:
    return true;
  }
}

// Off-picture pixels are ignored, which is the only clipping the minor axis of a line gets.
void TKvRasterCanvas::Plot(int64_t aX, int64_t aY) {
  if (aX < 0 || aY < 0 || aX >= FWidth || aY >= FHeight)
    return;
  QRgb *px = reinterpret_cast<QRgb *>(FBits + aY * FStride) + aX;
  // For example, in pmXor with pen 0x0000FF over 0x123456 the result is 0x1234A9. Plotting again
  // restores 0x123456.
  const uint32_t d = *px & 0x00FFFFFFu, p = FPen;
  uint32_t r;
  switch (FMode) {
  case TPenMode::pmBlack: r = 0; break;
  case TPenMode::pmWhite: r = 0xFFFFFF; break;
  case TPenMode::pmNop: r = d; break;
  case TPenMode::pmNot: r = ~d; break;
  case TPenMode::pmCopy: r = p; break;
  case TPenMode::pmNotCopy: r = ~p; break;
  case TPenMode::pmMergePenNot: r = p | ~d; break;
  case TPenMode::pmMaskPenNot: r = p & ~d; break;
  case TPenMode::pmMergeNotPen: r = ~p | d; break;
  case TPenMode::pmMaskNotPen: r = ~p & d; break;
  case TPenMode::pmMerge: r = p | d; break;
  case TPenMode::pmNotMerge: r = ~(p | d); break;
  case TPenMode::pmMask: r = p & d; break;
  case TPenMode::pmNotMask: r = ~(p & d); break;
  case TPenMode::pmXor: r = p ^ d; break;
  default: r = ~(p ^ d); break; // pmNotXor
  }
  *px = 0xFF000000u | (r & 0x00FFFFFFu);
}

// The current position moves to the end point before any early return. A zero-length line
// therefore still moves the pen and draws nothing.
void TKvRasterCanvas::LineTo(int64_t aX, int64_t aY) {
  const int64_t x1 = FX, y1 = FY;
  FX = aX;
  FY = aY;
  const int64_t dx = aX - x1, dy = aY - y1;
  const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  const int64_t n = std::max(adx, ady); // pixels drawn: the end one is left out
  if (n == 0)
    return;
  const int64_t base = FPatternPos;
  // The pattern advances by the full length even when the line is clipped, invisible or pmNop, so
  // dashes on later segments keep their phase.
  FPatternPos += n;
  if (FStyle == TPenStyle::psClear || FMode == TPenMode::pmNop)
    return;
  const bool xMajor = adx >= ady;
  const int64_t sMaj = (xMajor ? dx : dy) >= 0 ? 1 : -1;
  const int64_t majStart = xMajor ? x1 : y1;
  const int64_t majLimit = xMajor ? FWidth : FHeight;
  // Only the steps whose major coordinate lies on the picture are walked.
  int64_t i0 = 0, i1 = n; // steps [i0, i1)
  // Going forward, step i lands on majStart + i, which must lie in [0, limit). For example,
  // majStart = −5, n = 20 and width 10 give steps 5 to 14, covering columns 0 to 9.
  if (sMaj > 0) {
    i0 = std::max<int64_t>(i0, -majStart);
    i1 = std::min<int64_t>(i1, majLimit - majStart);
  } else {
    // Going backward, step i lands on majStart − i. For example, majStart = 12 and limit 10 give
    // i0 = 3, so the first pixel drawn is in column 9.
    i0 = std::max<int64_t>(i0, majStart - (majLimit - 1));
    i1 = std::min<int64_t>(i1, majStart + 1);
  }
  const int64_t minD = xMajor ? dy : dx, minStart = xMajor ? y1 : x1;
  const int64_t aMin = std::llabs(minD), sMin = minD >= 0 ? 1 : -1;
  for (int64_t i = i0; i < i1; ++i) {
    if (!PatternOn(base + i))
      continue;
    // The minor coordinate rounded from the exact line, halves away from
    // the start, computed per step so clipping never shifts a pixel.
    const int64_t off = (2 * i * aMin + n) / (2 * n);
    const int64_t maj = majStart + i * sMaj, mn = minStart + off * sMin;
    if (xMajor)
      Plot(maj, mn);
    else
      Plot(mn, maj);
  }
}

// Corners are sorted, and right and bottom become inclusive. For example, (0,0,3,2) covers columns
// 0 to 2 and rows 0 to 1.
void TKvRasterCanvas::Rectangle(int64_t aLeft, int64_t aTop, int64_t aRight, int64_t aBottom) {
  const int64_t l = std::min(aLeft, aRight), r = std::max(aLeft, aRight) - 1;
  const int64_t t = std::min(aTop, aBottom), b = std::max(aTop, aBottom) - 1;
  if (r < l || b < t)
    return;
  if (r == l || b == t) {
    // A one-pixel-wide box: its sides coincide; each pixel once.
    MoveTo(l, t);
    // When both sides are one pixel long this draws the single pixel (l, t).
    if (r == l)
      LineTo(l, b + 1);
    else
      LineTo(r + 1, t);
    return;
  }
  // Each LineTo leaves out its end pixel and the last one closes at the start, so the four corners
  // are each plotted once. In the example above that gives six pixels.
  MoveTo(l, t);
  LineTo(r, t);
  LineTo(r, b);
  LineTo(l, b);
  LineTo(l, t);
}

void TKvRasterCanvas::Text(int64_t aX, int64_t aY, const std::string &aText, TColor aColor, TKvLabelCache &aCache) {
  if (aText.empty())
    return;
  // The mask is fetched, and cached, before the visibility test, so labels that fall off the
  // picture are cached too.
  const TKvLabelCache::RMask &m = aCache.Get(aText);
  if (!FBits || aX >= FWidth || aY >= FHeight || aX + m.Width <= 0 || aY + m.Height <= 0)
    return;
  // Text ignores the pen mode and writes the opaque colour directly.
  const uint32_t pen = KvPixelOf(aColor);
  // x0 to x1 and y0 to y1 are the parts of the mask that land on the picture. The row pointer is
  // offset by aX, but only indices from x0 upward are used.
  const int64_t x0 = std::max<int64_t>(0, -aX), x1 = std::min<int64_t>(m.Width, FWidth - aX);
  const int64_t y0 = std::max<int64_t>(0, -aY), y1 = std::min<int64_t>(m.Height, FHeight - aY);
  for (int64_t y = y0; y < y1; ++y) {
    QRgb *row = reinterpret_cast<QRgb *>(FBits + (aY + y) * FStride) + aX;
    const uint8_t *bits = m.Bits.data() + y * m.Width;
    for (int64_t x = x0; x < x1; ++x)
      if (bits[x])
        row[x] = pen;
  }
}
