/*
 * Draws the viewer's selection box and measuring mark straight into the images' bitmaps and
 * converts the mark between raster coordinates and pixels of each image. The raster classes take
 * each image's rectangle (in raster units) and scale from TViewerParams; a pixel is (raster −
 * rectangle origin) × scale. All straight figures go through TRasterCanvas, which fills
 * axis-aligned pixel runs with the chosen raster operation. Show and hide calls pass through a
 * gate that draws only when the recorded drawn-state changes, and each draw ends by asking the
 * image's panel to repaint. Setters only store and notify through the change events; they do not
 * redraw.
 */
#include "foundation/ui/vrxViewerMarks.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRect>

#include <algorithm>

#include "foundation/vrxRound.h"

namespace {

// Byte 0 is red, byte 1 green and byte 2 blue; any higher byte is ignored.
QColor ToQColor(TColor aColor) {
  return QColor(aColor & 0xFF, (aColor >> 8) & 0xFF, (aColor >> 16) & 0xFF);
}

// Draws into a bitmap the way the figures were designed: a line leaves out
// its end point, a rectangle leaves out its right column and bottom row, no
// antialiasing, and every pixel of a figure is combined with the pen exactly
// once, so an XOR figure drawn twice restores every pixel. Only the
// horizontal and vertical lines the figures need are drawn.
class TRasterCanvas {
public:
  // FImage is the caller's image itself, so a format conversion here replaces the caller's image.
  // The painter stays open until the canvas is destroyed, which is why callers scope the canvas in
  // its own block before repainting the panel.
  TRasterCanvas(QImage &aImage, TColor aColor, int32_t aWidth, TPenMode aMode) : FImage(aImage) {
    // Raster operations need a 32-bit picture.
    if (FImage.format() != QImage::Format_RGB32 && FImage.format() != QImage::Format_ARGB32_Premultiplied)
      FImage = FImage.convertToFormat(QImage::Format_RGB32);
    int32_t w = std::max<int32_t>(1, aWidth);
    // The pen's thickness is split around the line: width 3 gives FLo 1 and FHi 1 (rows y−1..y+1),
    // width 4 gives 1 and 2 (y−1..y+2). Width 0 or less draws as 1.
    FLo = (w - 1) / 2;
    FHi = w / 2;
    FWidth = w;
    FColor = ToQColor(aColor);
    FPainter.begin(&FImage);
    FPainter.setRenderHint(QPainter::Antialiasing, false);
    SetMode(aMode);
  }

  void Line(int64_t aX1, int64_t aY1, int64_t aX2, int64_t aY2) {
    // A diagonal line draws nothing. A zero-length line also draws nothing.
    if (FNop)
      return;
    if (aY1 == aY2) {
      if (aX1 == aX2)
        return;
      // The start is kept and the end left out in either direction: (2,5)→(6,5) fills x 2..5, and
      // (6,5)→(2,5) fills x 3..6.
      int64_t xs = aX2 > aX1 ? aX1 : aX2 + 1;
      int64_t xe = aX2 > aX1 ? aX2 - 1 : aX1;
      Fill(xs, aY1 - FLo, xe, aY1 + FHi);
    } else if (aX1 == aX2) {
      int64_t ys = aY2 > aY1 ? aY1 : aY2 + 1;
      int64_t ye = aY2 > aY1 ? aY2 - 1 : aY1;
      Fill(aX1 - FLo, ys, aX1 + FHi, ye);
    }
  }

  // The outline of the cells from (aLeft, aTop) up to, not including,
  // (aRight, aBottom).
  void Rectangle(int64_t aLeft, int64_t aTop, int64_t aRight, int64_t aBottom) {
    if (FNop)
      return;
    // Turns the exclusive right and bottom into inclusive ones: (mx−3, my−3, mx+4, my+4) gives
    // columns mx−3..mx+3, seven pixels around the mark.
    int64_t l = std::min(aLeft, aRight), r = std::max(aLeft, aRight) - 1;
    int64_t t = std::min(aTop, aBottom), b = std::max(aTop, aBottom) - 1;
    if (r < l || b < t)
      return;
    // The top and bottom bands share a row when t + FHi ≥ b − FLo. Drawing them separately would
    // then combine that row twice.
    if (t + FHi >= b - FLo || l + FHi >= r - FLo) {
      // The sides meet: one solid block, each pixel once.
      Fill(l - FLo, t - FLo, r + FHi, b + FHi);
      return;
    }
    // The top and bottom bands take the full width, corners included. The sides fill only the rows
    // between the bands, so no corner pixel is touched twice.
    Fill(l - FLo, t - FLo, r + FHi, t + FHi);
    Fill(l - FLo, b - FLo, r + FHi, b + FHi);
    Fill(l - FLo, t + FHi + 1, l + FHi, b - FLo - 1);
    Fill(r - FLo, t + FHi + 1, r + FHi, b - FLo - 1);
  }

  // A circle or ellipse in the cells from (aLeft, aTop) up to (aRight,
  // aBottom), with no fill.
  void Ellipse(int64_t aLeft, int64_t aTop, int64_t aRight, int64_t aBottom) {
    // Returns early for a box under one pixel wide or high, or one wholly off the image.
    if (FNop || aRight - aLeft < 1 || aBottom - aTop < 1)
      return;
    if (aRight < 0 || aBottom < 0 || aLeft > FImage.width() || aTop > FImage.height())
      return;
    QPen pen(FColor);
    // A width of 1 becomes Qt's zero-width cosmetic pen, which draws one pixel wide.
    pen.setWidth(FWidth == 1 ? 0 : FWidth);
    FPainter.setPen(pen);
    FPainter.setBrush(Qt::NoBrush);
    FPainter.drawEllipse(QRect(static_cast<int>(aLeft), static_cast<int>(aTop),
                               static_cast<int>(aRight - aLeft - 1), static_cast<int>(aBottom - aTop - 1)));
  }

private:
  void SetMode(TPenMode aMode) {
    // Starts from not-XOR. pmBlack and pmWhite replace the colour and copy it. pmNop sets FNop, so
    // Line, Rectangle and Ellipse return at once.
    QPainter::CompositionMode m = QPainter::RasterOp_NotSourceXorDestination;
    switch (aMode) {
    case TPenMode::pmBlack: FColor = Qt::black; m = QPainter::CompositionMode_Source; break;
    case TPenMode::pmWhite: FColor = Qt::white; m = QPainter::CompositionMode_Source; break;
    case TPenMode::pmNop: FNop = true; break;
    case TPenMode::pmNot: m = QPainter::RasterOp_NotDestination; break;
    case TPenMode::pmCopy: m = QPainter::CompositionMode_Source; break;
    case TPenMode::pmNotCopy: m = QPainter::RasterOp_NotSource; break;
    case TPenMode::pmMergePenNot: m = QPainter::RasterOp_SourceOrNotDestination; break;
    case TPenMode::pmMaskPenNot: m = QPainter::RasterOp_SourceAndNotDestination; break;
    case TPenMode::pmMergeNotPen: m = QPainter::RasterOp_NotSourceOrDestination; break;
    case TPenMode::pmMaskNotPen: m = QPainter::RasterOp_NotSourceAndDestination; break;
    case TPenMode::pmMerge: m = QPainter::RasterOp_SourceOrDestination; break;
    case TPenMode::pmNotMerge: m = QPainter::RasterOp_NotSourceAndNotDestination; break;
    case TPenMode::pmMask: m = QPainter::RasterOp_SourceAndDestination; break;
    case TPenMode::pmNotMask: m = QPainter::RasterOp_NotSourceOrNotDestination; break;
    case TPenMode::pmXor: m = QPainter::RasterOp_SourceXorDestination; break;
    case TPenMode::pmNotXor: m = QPainter::RasterOp_NotSourceXorDestination; break;
    }
    FPainter.setCompositionMode(m);
  }

  // The cells from (aX1, aY1) to (aX2, aY2), both included, within the image.
  void Fill(int64_t aX1, int64_t aY1, int64_t aX2, int64_t aY2) {
    // Clips both inclusive ends to the image while still in 64 bits, before narrowing to int. A
    // run wholly outside the image draws nothing.
    int64_t x1 = std::max<int64_t>(aX1, 0), y1 = std::max<int64_t>(aY1, 0);
    int64_t x2 = std::min<int64_t>(aX2, FImage.width() - 1), y2 = std::min<int64_t>(aY2, FImage.height() - 1);
    if (x2 < x1 || y2 < y1)
      return;
    FPainter.fillRect(QRect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1 + 1),
                            static_cast<int>(y2 - y1 + 1)),
                      FColor);
  }

  // Refers to the caller's image, so the canvas must not outlive that image.
  QImage &FImage;
  QPainter FPainter;
  QColor FColor;
  // Pixels of the pen above or left of the line (FLo) and below or right of it (FHi).
  int32_t FLo = 0;
  int32_t FHi = 0;
  int32_t FWidth = 1;
  bool FNop = false;
};

// The image to draw on, or null when there is none to draw on.
QImage *DrawableImage(const TViewerParams *aParams, TViewerImageConst aVIC) {
  // Null parameters, a missing image or a null image all give null, so callers simply skip
  // drawing.
  if (!aParams)
    return nullptr;
  QImage *image = aParams->GetImage(aVIC);
  return image && !image->isNull() ? image : nullptr;
}

void RepaintPanel(const TViewerParams *aParams, TViewerImageConst aVIC) {
  // Each shown caller reaches this only after DrawableImage found an image, so aParams is non-null
  // here. update() schedules a repaint of the panel.
  if (QWidget *panel = aParams->GetPanel(aVIC))
    panel->update();
}

TViewerImageConst NextImage(TViewerImageConst aVIC) {
  // The image after aVIC in the enumeration. DrawBox never asks for the one after vicDown.
  return static_cast<TViewerImageConst>(static_cast<int>(aVIC) + 1);
}

// Showing and hiding a mark draw the same figure (or call the same hook);
// they differ only in the drawn-state they record.
template <typename TDraw>
void SwitchMark(TCustomViewerMark &aMark, TViewerImageConst aVIC, bool aShow, bool aUseCustomDraw,
                const TCustomMarkDownDraw &aCustomDraw, const TDraw &aDraw) {
  // Skips when the mark is disabled or hidden, or when the drawn-state already equals aShow, so a
  // repeated show or hide never re-XORs the figure.
  if (!aMark.Enabled() || !aMark.Visible() || aMark.GetMarkVisible(aVIC) == aShow)
    return;
  if (aUseCustomDraw)
    Fire(aCustomDraw, aMark.GetMarkScreenPos(TViewerImageConst::vicDown));
  else
    aDraw();
  // The state is recorded after drawing, including when a custom hook drew the mark.
  aMark.SetMarkVisible(aVIC, aShow);
}

} // namespace

// ------------------------------------------------------- TCustomViewerBox

void TCustomViewerBox::ShowBox(TViewerImageConst aVIC) {
  // The same gate as the mark's: draw only when enabled, visible and the drawn-state changes.
  if (!FEnabled || !FVisible || GetBoxVisible(aVIC))
    return;
  DrawBox(aVIC);
  SetBoxVisible(aVIC, true);
}

void TCustomViewerBox::HideBox(TViewerImageConst aVIC) {
  if (!FEnabled || !FVisible || !GetBoxVisible(aVIC))
    return;
  // Hiding redraws the same figure. Not-XOR applied twice restores the pixels.
  DrawBox(aVIC);
  SetBoxVisible(aVIC, false);
}

void TCustomViewerBox::SetColor(TColor aValue) {
  // This setter and the others below store the value and fire OnChange; redrawing is left to the
  // handler.
  FColor = aValue;
  Fire(FOnChange);
}

void TCustomViewerBox::SetVisible(bool aValue) {
  FVisible = aValue;
  Fire(FOnChange);
}

void TCustomViewerBox::SetWidth(int32_t aValue) {
  FWidth = aValue;
  Fire(FOnChange);
}

// ------------------------------------------------------- TViewerBoxRaster

void TViewerBoxRaster::DrawBox(TViewerImageConst aVIC) {
  // Nothing is drawn on the detail image, when parameters are missing, or when the image is not
  // shown.
  if (aVIC == TViewerImageConst::vicDown || !FViewerParams || !FViewerParams->GetShow(aVIC))
    return;
  QImage *image = DrawableImage(FViewerParams, aVIC);
  if (!image)
    return;
  // n is the next image's rectangle and t this image's, both in raster units. Example: t.Left 100,
  // n.Left 150 and scale 2 give left = 100 pixels.
  const RRectDbl n = FViewerParams->GetRect(NextImage(aVIC));
  const RRectDbl t = FViewerParams->GetRect(aVIC);
  const double s = FViewerParams->GetScale(aVIC);
  // Pixels are 32-bit like the mark's: a part far off the image saturates
  // there, so the sums below cannot overflow.
  const int64_t left = Round32((n.Left - t.Left) * s);
  const int64_t top = Round32((n.Top - t.Top) * s);
  const int64_t right = Round32((n.Right - t.Left) * s);
  const int64_t bottom = Round32((n.Bottom - t.Top) * s);
  // The box's centre, from which four lines run out to the image's edges.
  const int64_t cx = (left + right) / 2;
  const int64_t cy = (top + bottom) / 2;
  {
    // The canvas lives only in this block, so its painting is finished before the panel repaints.
    TRasterCanvas canvas(*image, Color(), Width(), TPenMode::pmNotXor);
    canvas.Rectangle(left, top, right, bottom);
    canvas.Line(cx, top, cx, 0);
    canvas.Line(cx, bottom, cx, image->height());
    canvas.Line(0, cy, left, cy);
    canvas.Line(right, cy, image->width(), cy);
  }
  RepaintPanel(FViewerParams, aVIC);
}

// ------------------------------------------------------ TCustomViewerMark

void TCustomViewerMark::ShowMarkCenter() {
  // Drawn with the mark's own PenMode.
  SwitchMark(*this, TViewerImageConst::vicCenter, true, FUseCustomMarkCenterDraw, FCustomMarkCenterDraw,
             [this] { DrawMarkCenter(); });
}

void TCustomViewerMark::HideMarkCenter() {
  SwitchMark(*this, TViewerImageConst::vicCenter, false, FUseCustomMarkCenterDraw, FCustomMarkCenterDraw,
             [this] { DrawMarkCenter(); });
}

void TCustomViewerMark::ShowMarkDown(bool aColoured) {
  // A coloured mark is copied with pmCopy; otherwise it is not-XORed like the hide.
  SwitchMark(*this, TViewerImageConst::vicDown, true, FUseCustomMarkDownDraw, FCustomMarkDownDraw,
             [this, aColoured] { DrawMarkDown(aColoured ? TPenMode::pmCopy : TPenMode::pmNotXor); });
}

void TCustomViewerMark::HideMarkDown() {
  SwitchMark(*this, TViewerImageConst::vicDown, false, FUseCustomMarkDownDraw, FCustomMarkDownDraw,
             [this] { DrawMarkDown(TPenMode::pmNotXor); });
}

void TCustomViewerMark::MoveMarkOnPixels(TViewerImageConst aVIC, int32_t aX, int32_t aY) {
  const double s = FViewerParams ? FViewerParams->GetScale(aVIC) : 0.0;
  // Pixels divided by scale give raster units: 10 pixels at scale 2 move the mark by 5.
  SetPosition(RPointDbl{FPosition.X + aX / s, FPosition.Y + aY / s});
}

void TCustomViewerMark::SetPosition(const RPointDbl &aValue) {
  FPosition = aValue;
  // Fires with the new coordinates but does not redraw. Callers hide the mark first and show it
  // afterwards.
  Fire(FOnChangePos, FPosition.X, FPosition.Y);
}

void TCustomViewerMark::SetSize(int32_t aValue) {
  FSize = aValue;
  Fire(FOnChange);
}

void TCustomViewerMark::SetColor(TColor aValue) {
  FColor = aValue;
  Fire(FOnChange);
}

void TCustomViewerMark::SetWidth(int32_t aValue) {
  FWidth = aValue;
  Fire(FOnChange);
}

void TCustomViewerMark::SetStyle(TViewerMarkStyle aValue) {
  FStyle = aValue;
  Fire(FOnChange);
}

void TCustomViewerMark::SetVisible(bool aValue) {
  FVisible = aValue;
  Fire(FOnChange);
}

// ------------------------------------------------------ TViewerMarkRaster

QPoint TViewerMarkRaster::GetMarkScreenPos(TViewerImageConst aVIC) const {
  // Without parameters the position is (0, 0).
  if (!FViewerParams)
    return QPoint();
  const RRectDbl r = FViewerParams->GetRect(aVIC);
  const double s = FViewerParams->GetScale(aVIC);
  // Example: r.Left 100, X 110.5 and scale 2 give pixel 21.
  return QPoint(Round32((Position().X - r.Left) * s), Round32((Position().Y - r.Top) * s));
}

void TViewerMarkRaster::MoveMarkToXY(TViewerImageConst aVIC, int32_t aX, int32_t aY) {
  if (!FViewerParams)
    return;
  const RRectDbl r = FViewerParams->GetRect(aVIC);
  const double s = FViewerParams->GetScale(aVIC);
  // The inverse of GetMarkScreenPos: pixel 21 at scale 2 with Left 100 gives 110.5.
  SetPosition(RPointDbl{aX / s + r.Left, aY / s + r.Top});
}

void TViewerMarkRaster::DrawMarkCenter() {
  QImage *image = DrawableImage(FViewerParams, TViewerImageConst::vicCenter);
  if (!image)
    return;
  const QPoint m = GetMarkScreenPos(TViewerImageConst::vicCenter);
  const int64_t mx = m.x(), my = m.y();
  const double s = FViewerParams->GetScale(TViewerImageConst::vicCenter);
  const RRectDbl c = FViewerParams->GetRect(TViewerImageConst::vicCenter);
  const RRectDbl d = FViewerParams->GetRect(TViewerImageConst::vicDown);
  int64_t xL = 0, xR = 0, yT = 0, yB = 0;
  // The lines' region is the detail image's part of the main image while the box is shown, and
  // otherwise the whole main image from pixel 0.
  if (BoxVisible()) {
    xL = Round64((d.Left - c.Left) * s);
    xR = Round64((d.Right - c.Left) * s);
    yT = Round64((d.Top - c.Top) * s);
    yB = Round64((d.Bottom - c.Top) * s);
  } else {
    xR = Round64((c.Right - c.Left) * s);
    yB = Round64((c.Bottom - c.Top) * s);
  }
  const int64_t size = Size();
  {
    TRasterCanvas canvas(*image, Color(), Width(), PenMode());
    auto smallCross = [&] {
      // Line leaves out its end, so the cross runs from mx − size to mx + size: size 5 gives 11
      // pixels centred on the mark.
      canvas.Line(mx - size, my, mx + size + 1, my);
      canvas.Line(mx, my - size, mx, my + size + 1);
    };
    const bool inRegion = Visible() && xL <= mx && mx <= xR && yT <= my && my <= yB;
    // A vmsMark style, or a mark outside the region, gets only the small cross.
    if (Style() == TViewerMarkStyle::vmsMark || !inRegion) {
      smallCross();
    } else {
      // Lines span the region, with a seven-pixel circle or square around the mark for those
      // styles.
      canvas.Line(xL, my, xR, my);
      canvas.Line(mx, yT, mx, yB);
      if (Style() == TViewerMarkStyle::vmsLinesCircle)
        canvas.Ellipse(mx - 3, my - 3, mx + 4, my + 4);
      else if (Style() == TViewerMarkStyle::vmsLinesRectangle)
        canvas.Rectangle(mx - 3, my - 3, mx + 4, my + 4);
    }
  }
  RepaintPanel(FViewerParams, TViewerImageConst::vicCenter);
}

void TViewerMarkRaster::DrawMarkDown(TPenMode aPenMode) {
  QImage *image = DrawableImage(FViewerParams, TViewerImageConst::vicDown);
  if (!image)
    return;
  const QPoint m = GetMarkScreenPos(TViewerImageConst::vicDown);
  const int64_t mx = m.x(), my = m.y();
  const int64_t size = Size();
  {
    TRasterCanvas canvas(*image, Color(), Width(), aPenMode);
    // vmsLines crosses the whole detail image and vmsMark draws the small cross. Any other style
    // draws nothing here.
    if (Style() == TViewerMarkStyle::vmsLines) {
      canvas.Line(0, my, image->width() - 1, my);
      canvas.Line(mx, 0, mx, image->height() - 1);
    } else if (Style() == TViewerMarkStyle::vmsMark) {
      canvas.Line(mx - size, my, mx + size + 1, my);
      canvas.Line(mx, my - size, mx, my + size + 1);
    }
  }
  RepaintPanel(FViewerParams, TViewerImageConst::vicDown);
}
