#pragma once
// Drawing into a 32-bit picture the way the viewer's figures were designed:
// one-pixel lines that leave out their end pixel, outline rectangles that
// leave out their right column and bottom row, no antialiasing, and every
// pixel combined with the pen exactly once, so a figure drawn twice in the
// not-XOR or XOR pen mode restores the picture. Lines are clipped to the
// picture before they are walked, so a far-off vertex costs nothing.
#include <QImage>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ui/vrxViewerMarks.h"
#include "foundation/vrxClasses.h"

// Pen styles of one-pixel pens.
enum class TPenStyle : int { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

// The glyphs of point labels, rendered once per text and kept as masks, so
// thousands of labels cost a copy each rather than a font rendering each.
class TKvLabelCache {
public:
  struct RMask {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bits; // 1 where the glyphs cover the pixel
  };
  const RMask &Get(const std::string &aText);
  void Clear() { FMasks.clear(); }

private:
  std::unordered_map<std::string, RMask> FMasks;
};

class TKvRasterCanvas {
public:
  // The picture is turned into Format_RGB32 first if it is not.
  explicit TKvRasterCanvas(QImage &aImage);

  void SetPen(TColor aColor, TPenStyle aStyle, TPenMode aMode);
  void MoveTo(int64_t aX, int64_t aY);
  // From the present position up to, not including, (aX, aY).
  void LineTo(int64_t aX, int64_t aY);
  void Line(int64_t aX1, int64_t aY1, int64_t aX2, int64_t aY2) {
    MoveTo(aX1, aY1);
    LineTo(aX2, aY2);
  }
  // The outline of the cells from (aLeft, aTop) up to, not including,
  // (aRight, aBottom), in the pen's style.
  void Rectangle(int64_t aLeft, int64_t aTop, int64_t aRight, int64_t aBottom);
  // A text with its top left at (aX, aY) in aColor, background left alone.
  void Text(int64_t aX, int64_t aY, const std::string &aText, TColor aColor, TKvLabelCache &aCache);

private:
  void Plot(int64_t aX, int64_t aY);
  bool PatternOn(int64_t aStep) const;

  QImage &FImage;
  // The picture's pixels, detached once here rather than at every pixel.
  uchar *FBits = nullptr;
  qsizetype FStride = 0;
  int64_t FWidth = 0, FHeight = 0;
  uint32_t FPen = 0;
  TPenStyle FStyle = TPenStyle::psSolid;
  TPenMode FMode = TPenMode::pmCopy;
  int64_t FX = 0, FY = 0;
  // Dash pattern position carried from one segment to the next.
  int64_t FPatternPos = 0;
};

// The colour word 0x00BBGGRR as the picture's pixel 0xFFRRGGBB.
inline uint32_t KvPixelOf(TColor aColor) {
  const uint32_t c = static_cast<uint32_t>(aColor);
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
