/*
 * Three views of one raster, Up, Center and Down, each with its own scale, view rectangle and
 * panel held in FViewerParams. PrepareToDraw fits a view's rectangle and its scan buffer to the
 * panel. Draw samples the raster through the brightness and contrast table FShift into FScans.
 * ReDraw copies the scan into the panel's image and paints the project's overlays on it with
 * TKvRasterCanvas. Refresh then repaints the panel. Zooming and panning change the rectangle and
 * scale and then rerun PrepareToDraw and Draw, while dragging only shifts the previous scan.
 * Select and Deselect repaint single items over the current image. Vertex editing keeps rubber
 * bands in FBands, index-aligned with FLines.
 */
#include "photo/ui/KvViewer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/vrxRound.h"
#include "photo/ui/KvViewerPanel.h"

namespace {

constexpr TViewerImageConst Up = TViewerImageConst::vicUp;
constexpr TViewerImageConst Center = TViewerImageConst::vicCenter;
constexpr TViewerImageConst Down = TViewerImageConst::vicDown;

// Sizes and colours used when no project is loaded.
const RKvPrjSettings &DefaultOptions() {
  static const RKvPrjSettings options{};
  return options;
}

} // namespace

// The box, the mark and the line overlays all share FViewerParams, so scale and rectangle changes
// reach them directly. FShift starts as the identity table.
TKvViewer::TKvViewer()
    : FViewerParams(std::make_unique<TViewerParams>()), FViewerSettings(std::make_unique<TViewerSettings>()),
      FShift(KvIdentityShift()), FAutoPreviewPoints(std::make_unique<TDefinePoints>()) {
  FViewerParams->SetOnChangeScale([this](TViewerImageConst aVIC) { DoChangeScale(aVIC); });
  FViewerSettings->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FBox = std::make_unique<TViewerBoxRaster>(FViewerParams.get());
  FMark = std::make_unique<TViewerMarkRaster>(FViewerParams.get());
  FLines = std::make_unique<TKvViewerLines>(FViewerParams.get());
}

// The outward scale handler is dropped first, so a scale change raised while members are destroyed
// reaches no one.
TKvViewer::~TKvViewer() { FOnChangeScale = nullptr; }

void TKvViewer::DoChangeScale(TViewerImageConst aVIC) {
  if (FOnChangeScale)
    FOnChangeScale(aVIC);
}

// The code is stored even when no handler is set.
void TKvViewer::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  if (FOnError)
    FOnError(aErrorCode);
}

// ------------------------------------------------------------ settings

RKvPrjSettings *TKvViewer::Options() const { return FProject ? &FProject->PrjSettings().Options() : nullptr; }

// Both read 0 without a project.
int32_t TKvViewer::Brightness() const { return FProject ? Options()->ImageBrightness : 0; }

int32_t TKvViewer::Contrast() const { return FProject ? Options()->ImageContrast : 0; }

// Without a project the call is ignored and FShift stays as it was. Otherwise the table is rebuilt
// from both the new and the kept setting.
void TKvViewer::SetBrightness(int32_t aValue) {
  if (!FProject)
    return;
  Options()->ImageBrightness = aValue;
  FShift = KvCalculateShift(Options()->ImageBrightness, Options()->ImageContrast);
}

void TKvViewer::SetContrast(int32_t aValue) {
  if (!FProject)
    return;
  Options()->ImageContrast = aValue;
  FShift = KvCalculateShift(Options()->ImageBrightness, Options()->ImageContrast);
}

// ------------------------------------------------- scale and rectangles

bool TKvViewer::ClientSize(TViewerImageConst aVIC, int32_t &aWidth, int32_t &aHeight) const {
  // Callers give up when the view has no panel.
  const QWidget *panel = FViewerParams->GetPanel(aVIC);
  if (!panel)
    return false;
  aWidth = panel->width();
  aHeight = panel->height();
  return true;
}

// "Actual size" sets scale 1 even without a raster. The fitting scale is the smaller ratio. For
// example, a 800×600 panel and a 4000×2000 raster give min(0.2, 0.3) = 0.2.
void TKvViewer::SetStandartScale(TViewerImageConst aVIC, TViewerScaleCode aScaleCode) {
  if (aScaleCode == TViewerScaleCode::vscActualSize) {
    FViewerParams->SetScale(aVIC, 1.0);
    return;
  }
  int32_t cw = 0, ch = 0;
  if (!FRaster || FRaster->BitMap().Width() <= 0 || FRaster->BitMap().Height() <= 0 || !ClientSize(aVIC, cw, ch))
    return;
  FViewerParams->SetScale(aVIC, std::min(double(cw) / FRaster->BitMap().Width(), double(ch) / FRaster->BitMap().Height()));
}

void TKvViewer::CorrectVICRect(TViewerImageConst aVIC) {
  double s = FViewerParams->GetScale(aVIC);
  int32_t cw = 0, ch = 0;
  // !(s > 0) also rejects NaN.
  if (!(s > 0) || !FRaster || !ClientSize(aVIC, cw, ch))
    return;
  RRectDbl r = FViewerParams->GetRect(aVIC);
  const bool raised = KvCorrectViewRect(r, s, FRaster->BitMap().Width(), FRaster->BitMap().Height(), cw, ch);
  FViewerParams->SetRect(aVIC, r);
  // The scale is written back only when KvCorrectViewRect reports that it raised it.
  if (raised)
    FViewerParams->SetScale(aVIC, s);
}

// No correction is made here. Callers follow up with CorrectVICRect.
void TKvViewer::MoveVICRect(TViewerImageConst aVIC, double aDX, double aDY) {
  RRectDbl r = FViewerParams->GetRect(aVIC);
  OffsetRectDbl(r, aDX, aDY);
  FViewerParams->SetRect(aVIC, r);
}

void TKvViewer::PrepareToDraw(TViewerImageConst aVIC) {
  double s = FViewerParams->GetScale(aVIC);
  int32_t cw = 0, ch = 0;
  if (!(s > 0) || !ClientSize(aVIC, cw, ch))
    return;
  const RPointDbl c = FViewerParams->GetRectCenter(aVIC);
  // The rectangle is rebuilt around its centre with the panel's extent in raster units. For
  // example, an 800-pixel panel at scale 2 spans 400 raster units.
  FViewerParams->SetRect(aVIC, RectDbl(c.X - cw / 2.0 / s, c.Y - ch / 2.0 / s, c.X + cw / 2.0 / s, c.Y + ch / 2.0 / s));
  CorrectVICRect(aVIC);
  const RRectDbl r = FViewerParams->GetRect(aVIC);
  s = FViewerParams->GetScale(aVIC);
  // Sizes are computed in 64 bits and kept to the panel's order of size: a
  // scale set far beyond the photo cannot ask for an absurd picture.
  const int64_t w = std::clamp<int64_t>(Round64((r.Right - r.Left) * s), 0, int64_t(cw) + 2);
  const int64_t h = std::clamp<int64_t>(Round64((r.Bottom - r.Top) * s), 0, int64_t(ch) + 2);
  const int v = Ix(aVIC);
  // Buffers are reallocated only when the size changes. FClears is repainted white each time and
  // serves as the background while a drag shifts the picture.
  if (FScans[v].width() != w || FScans[v].height() != h)
    FScans[v] = QImage(int(w), int(h), QImage::Format_RGB32);
  if (FClears[v].size() != FScans[v].size())
    FClears[v] = QImage(int(w), int(h), QImage::Format_RGB32);
  FClears[v].fill(0xFFFFFFFFu);
  // The picture is centred in the panel. For example, a 600-pixel picture in an 800-pixel panel
  // starts at x = 100.
  FImageRects[v] = QRect(cw / 2 - int(w) / 2, ch / 2 - int(h) / 2, int(w), int(h));
  if (auto *panel = dynamic_cast<TKvViewerPanel *>(FViewerParams->GetPanel(aVIC)))
    panel->SetImageOrigin(FImageRects[v].topLeft());
}

void TKvViewer::Draw(TViewerImageConst aVIC) {
  const double s = FViewerParams->GetScale(aVIC);
  if (!(s > 0))
    return;
  const int v = Ix(aVIC);
  FWindowDrawing[v] = true;
  QImage &pic = FScans[v];
  TBMPMem *bmp = FRaster ? &FRaster->BitMap() : nullptr;
  const int32_t rw = bmp ? bmp->Width() : 0, rh = bmp ? bmp->Height() : 0;
  const int32_t cs = bmp ? bmp->ColorSize() : 0;
  // An empty picture, no raster, or a pixel size other than 1, 3 or 4 bytes leaves a white
  // picture. Overlays are still drawn over it.
  if (pic.isNull() || rw <= 0 || rh <= 0 || (cs != 1 && cs != 3 && cs != 4)) {
    if (!pic.isNull())
      pic.fill(0xFFFFFFFFu);
  } else {
    const RRectDbl r = FViewerParams->GetRect(aVIC);
    const double step = 1.0 / s;
    const int w = pic.width(), h = pic.height();
    // Every picture row samples the same columns: round them once. The
    // columns are found by adding the step as the rows are walked, so the
    // sampling matches a pixel-by-pixel walk exactly.
    std::vector<int32_t> cols(static_cast<size_t>(w));
    double x = r.Left;
    for (int i = 0; i < w; ++i) {
      // The column is clamped to the raster and stored as a byte offset. For example, column 10
      // with 3-byte pixels gives offset 30.
      const int64_t c = std::clamp<int64_t>(Round64(x), 0, rw - 1);
      cols[size_t(i)] = int32_t(c) * cs;
      x += step;
    }
    const uint8_t *shift = FShift.data();
    double y = r.Top;
    int64_t last = -1;
    QRgb *lastRow = nullptr;
    for (int j = 0; j < h; ++j) {
      QRgb *out = reinterpret_cast<QRgb *>(pic.scanLine(j));
      const int64_t row = std::clamp<int64_t>(Round64(y), 0, rh - 1);
      y += step;
      // When zoomed in, neighbouring picture rows fall on the same raster row. The previous output
      // row is then copied instead of being sampled again.
      if (row == last && lastRow) {
        std::memcpy(out, lastRow, size_t(w) * sizeof(QRgb));
        lastRow = out;
        continue;
      }
      last = row;
      lastRow = out;
      const uint8_t *src = bmp->GetScanLine(int32_t(row));
      // A row the bitmap cannot supply is drawn white.
      if (!src) {
        std::fill(out, out + w, 0xFFFFFFFFu);
        continue;
      }
      if (cs == 1) {
        for (int i = 0; i < w; ++i) {
          // With one byte per pixel the adjusted value becomes an equal-channel grey.
          const uint32_t g = shift[src[cols[size_t(i)]]];
          out[i] = 0xFF000000u | (g << 16) | (g << 8) | g;
        }
      } else {
        for (int i = 0; i < w; ++i) {
          const uint8_t *p = src + cols[size_t(i)];
          // Bytes blue, green, red, as the picture keeps them.
          out[i] = 0xFF000000u | (uint32_t(shift[p[2]]) << 16) | (uint32_t(shift[p[1]]) << 8) | shift[p[0]];
        }
      }
    }
  }
  // ReDraw starts from the fresh scan, so overlays are painted over the new picture.
  ReDraw(aVIC);
  FWindowDrawing[v] = false;
}

void TKvViewer::Refresh(TViewerImageConst aVIC) {
  // The image origin is passed again so the panel paints the picture at its centred position.
  if (QWidget *panel = FViewerParams->GetPanel(aVIC)) {
    if (auto *kv = dynamic_cast<TKvViewerPanel *>(panel))
      kv->SetImageOrigin(FImageRects[Ix(aVIC)].topLeft());
    panel->update();
  }
}

void TKvViewer::ReDraw(TViewerImageConst aVIC) {
  if (!(FViewerParams->GetScale(aVIC) > 0))
    return;
  QImage *image = FViewerParams->GetImage(aVIC);
  if (!image)
    return;
  *image = FScans[Ix(aVIC)];
  // The fresh copy carries neither box nor mark, so both are recorded as hidden.
  FBox->SetBoxVisible(aVIC, false);
  FMark->SetMarkVisible(aVIC, false);
  switch (aVIC) {
  case TViewerImageConst::vicUp:
    DrawUpObjects();
    break;
  case TViewerImageConst::vicCenter:
    DrawCenterObjects();
    break;
  case TViewerImageConst::vicDown:
    DrawDownObjects();
    break;
  }
  Refresh(aVIC);
}

// The raster point under (aX, aY) stays under the cursor. For example, scale 1, rect 0 to 800,
// cursor x 200 and factor 2 give a new rect 100 to 500. The ratio k uses the capped scale, so a
// capped zoom still keeps the point in place.
void TKvViewer::ZoomIn(int32_t aX, int32_t aY, double aZoomInFactor) {
  const double s = GetScale(Center);
  if (!(s > 0) || !(aZoomInFactor > 0) || !std::isfinite(aZoomInFactor))
    return;
  const RRectDbl r = FViewerParams->GetRect(Center);
  const RPointDbl p{aX / s + r.Left, aY / s + r.Top};
  double ns = s * aZoomInFactor;
  if (ns > KV_VIEWER_MAX_SCALE)
    ns = KV_VIEWER_MAX_SCALE;
  FViewerParams->SetScale(Center, ns);
  const double k = ns / s;
  const RRectDbl n = RectDbl(p.X + (r.Left - p.X) / k, p.Y + (r.Top - p.Y) / k, p.X + (r.Right - p.X) / k,
                             p.Y + (r.Bottom - p.Y) / k);
  // Only the centre is kept. PrepareToDraw rebuilds the rectangle's extent from the panel size.
  FViewerParams->SetRectCenter(Center, RPointDbl{(n.Left + n.Right) / 2, (n.Top + n.Bottom) / 2});
  PrepareToDraw(Center);
  Draw(Center);
}

void TKvViewer::ZoomOut(int32_t aX, int32_t aY, double aZoomOutFactor) {
  const double s = GetScale(Center);
  if (!(s > 0) || !(aZoomOutFactor > 0) || !std::isfinite(aZoomOutFactor))
    return;
  const RRectDbl r = FViewerParams->GetRect(Center);
  const RPointDbl p{aX / s + r.Left, aY / s + r.Top};
  // No lower limit is applied to the scale here.
  FViewerParams->SetScale(Center, s / aZoomOutFactor);
  const double f = aZoomOutFactor;
  const RRectDbl n =
      RectDbl(p.X + (r.Left - p.X) * f, p.Y + (r.Top - p.Y) * f, p.X + (r.Right - p.X) * f, p.Y + (r.Bottom - p.Y) * f);
  FViewerParams->SetRectCenter(Center, RPointDbl{(n.Left + n.Right) / 2, (n.Top + n.Bottom) / 2});
  PrepareToDraw(Center);
  Draw(Center);
}

void TKvViewer::ZoomToRect(const QRect &aRect) {
  const double s = GetScale(Center);
  int32_t cw = 0, ch = 0;
  if (!(s > 0) || !ClientSize(Center, cw, ch))
    return;
  // A click without a drag gives a rectangle without area: there is
  // nothing to zoom onto.
  if (aRect.width() <= 0 || aRect.height() <= 0)
    return;
  const RRectDbl r = FViewerParams->GetRect(Center);
  // The dragged screen rectangle is turned into raster coordinates.
  const double l = aRect.x() / s + r.Left, rt = (aRect.x() + aRect.width()) / s + r.Left;
  const double t = aRect.y() / s + r.Top, b = (aRect.y() + aRect.height()) / s + r.Top;
  // The rectangle is fitted to the panel and capped. For example, a 200×100 selection at scale 1
  // on an 800×600 panel gives min(4, 6) = 4.
  const double ns = std::min({cw / (rt - l), ch / (b - t), KV_VIEWER_MAX_SCALE});
  FViewerParams->SetScale(Center, ns);
  FViewerParams->SetRectCenter(Center, RPointDbl{(l + rt) / 2, (t + b) / 2});
  PrepareToDraw(Center);
  Draw(Center);
}

// This averages R, G and B over the Up view's scan. For example, every pixel at (30, 60, 90) gives
// 60. An empty scan returns the last computed value.
int32_t TKvViewer::GetCenterColor() {
  const QImage &pic = FScans[Ix(Up)];
  if (pic.isNull() || pic.width() == 0 || pic.height() == 0)
    return FCenterColor;
  uint64_t sum = 0;
  for (int y = 0; y < pic.height(); ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(pic.constScanLine(y));
    for (int x = 0; x < pic.width(); ++x)
      sum += uint64_t(qRed(row[x])) + qGreen(row[x]) + qBlue(row[x]);
  }
  FCenterColor = int32_t(Round64(double(sum) / (3.0 * pic.width() * pic.height())));
  return FCenterColor;
}

// ------------------------------------------------------------ moving views

void TKvViewer::MoveVICRectOnPixels(TViewerImageConst aVIC, int32_t aX, int32_t aY) {
  if (aVIC == Up)
    return;
  // The pixel offset is measured on the view whose index is one lower and is turned into raster
  // units by that view's scale. Up has no such view, so it is ignored.
  const double above = GetScale(static_cast<TViewerImageConst>(Ix(aVIC) - 1));
  if (!(above > 0))
    return;
  MoveVICRect(aVIC, aX / above, aY / above);
  CorrectVICRect(aVIC);
  if (aVIC == Down)
    FMark->SetPosition(GetRectCenter(Down));
}

void TKvViewer::MoveVICRectToMarkPosition(TViewerImageConst aVIC) {
  const RRectDbl r = FViewerParams->GetRect(aVIC);
  const RPointDbl m = FMark->Position();
  MoveVICRect(aVIC, m.X - (r.Left + r.Right) / 2, m.Y - (r.Top + r.Bottom) / 2);
  CorrectVICRect(aVIC);
}

void TKvViewer::MoveVICRectToVICXY(TViewerImageConst aFromVIC, TViewerImageConst aToVIC, int32_t aX, int32_t aY) {
  const double s = GetScale(aToVIC);
  if (!(s > 0))
    return;
  const RRectDbl to = FViewerParams->GetRect(aToVIC);
  // The point (aX, aY) on aToVIC is converted to raster coordinates, and aFromVIC is centred on
  // it.
  const RPointDbl p{aX / s + to.Left, aY / s + to.Top};
  const RRectDbl r = FViewerParams->GetRect(aFromVIC);
  MoveVICRect(aFromVIC, p.X - (r.Left + r.Right) / 2, p.Y - (r.Top + r.Bottom) / 2);
  CorrectVICRect(aFromVIC);
}

void TKvViewer::SetVICStartMovePointOnVIC(TViewerImageConst aVIC, TViewerImageConst aOnVIC, int32_t aX, int32_t aY) {
  // This records the pointer and the view centre at the start of a drag, which
  // MoveVICScreenToVICXY then measures from.
  FLastMovePoint[Ix(aOnVIC)] = QPoint(aX, aY);
  FStartRC[Ix(aVIC)] = GetRectCenter(aVIC);
}

void TKvViewer::MoveVICScreenToVICXY(TViewerImageConst aFromVIC, TViewerImageConst aToVIC, int32_t aX, int32_t aY) {
  const double st = GetScale(aToVIC);
  if (!(st > 0))
    return;
  QPoint &last = FLastMovePoint[Ix(aToVIC)];
  // The distance since the last event is in aToVIC's raster units. For example, a pointer 10
  // pixels to the right at scale 2 gives dx = −5.
  const double dx = (last.x() - aX) / st, dy = (last.y() - aY) / st;
  last = QPoint(aX, aY);
  // Dragging within a view moves the rectangle against the pointer, so the picture follows the
  // hand. Dragging on another view moves aFromVIC with the pointer.
  if (aFromVIC == aToVIC)
    MoveVICRect(aFromVIC, dx, dy);
  else
    MoveVICRect(aFromVIC, -dx, -dy);
  CorrectVICRect(aFromVIC);
  const double s = GetScale(aFromVIC);
  QImage *image = FViewerParams->GetImage(aFromVIC);
  if (!(s > 0) || !image)
    return;
  const RPointDbl start = FStartRC[Ix(aFromVIC)], c = GetRectCenter(aFromVIC);
  // The old scan is shifted by the centre change in screen pixels over a white background, without
  // resampling. For example, a centre moving from 100 to 110 at scale 2 gives ox = −20. The clamp
  // keeps the offset within int.
  const int64_t ox = std::clamp<int64_t>(Round64((start.X - c.X) * s), -1000000, 1000000);
  const int64_t oy = std::clamp<int64_t>(Round64((start.Y - c.Y) * s), -1000000, 1000000);
  *image = FClears[Ix(aFromVIC)];
  if (!image->isNull()) {
    QPainter p(image);
    p.drawImage(QPoint(int(ox), int(oy)), FScans[Ix(aFromVIC)]);
  }
  // The shifted picture carries neither the mark nor the box any more.
  FBox->SetBoxVisible(aFromVIC, false);
  FMark->SetMarkVisible(aFromVIC, false);
  Refresh(aFromVIC);
}

// --------------------------------------------------------------- overlays

TBasePoints *TKvViewer::PointsInUse() const {
  // The external point list is used whenever FUseBasePoints is set, even if that list is null.
  if (FUseBasePoints)
    return FBasePoints;
  return FProject ? &FProject->BasePoints() : nullptr;
}

QPoint TKvViewer::CenterScreen(double aX, double aY) const {
  return KvToScreen(RPointDbl{aX, aY}, FViewerParams->GetRect(Center), GetScale(Center));
}

bool TKvViewer::Inside(const RDefinePoint &aDefine) const {
  const RRectDbl r = FViewerParams->GetRect(Center);
  // The comparisons are strict, so points lying exactly on the view border count as outside.
  return r.Left < aDefine.Xi && aDefine.Xi < r.Right && r.Top < aDefine.Yi && aDefine.Yi < r.Bottom;
}

void TKvViewer::DrawCross(TKvRasterCanvas &aCanvas, QPoint aAt, int32_t aHalf, TColor aColor) {
  aCanvas.SetPen(aColor, TPenStyle::psSolid, TPenMode::pmCopy);
  const int64_t x = aAt.x(), y = aAt.y(), a = aHalf;
  // LineTo leaves out the end pixel, so each arm covers 2·aHalf + 1 pixels centred on aAt.
  aCanvas.Line(x - a, y, x + a + 1, y);
  aCanvas.Line(x, y - a, x, y + a + 1);
}

void TKvViewer::DrawPoint(const RBasePoint &aBasePoint, const RDefinePoint &aDefine, TColor aColor) {
  // Paints straight onto the panel image, on top of whatever is there, not onto the scan.
  QImage *image = FViewerParams->GetImage(Center);
  if (!image || image->isNull())
    return;
  TKvRasterCanvas canvas(*image);
  const QPoint at = CenterScreen(aDefine.Xi, aDefine.Yi);
  const RKvPrjSettings &o = Options() ? *Options() : DefaultOptions();
  DrawCross(canvas, at, o.PointSizeCenter, aColor);
  // The label's top left sits 3 pixels right of and 15 pixels above the cross centre.
  canvas.Text(int64_t(at.x()) + 3, int64_t(at.y()) - 15, aBasePoint.Name, aColor, FLabels);
}

void TKvViewer::DrawPointUp(const RDefinePoint &aDefine, TColor aColor) {
  QImage *image = FViewerParams->GetImage(Up);
  if (!image || image->isNull())
    return;
  TKvRasterCanvas canvas(*image);
  const double s = GetScale(Up);
  // The Up view is given an empty rectangle here, unlike CenterScreen, which passes the centre
  // view's rectangle.
  const QPoint at = KvToScreen(RPointDbl{aDefine.Xi, aDefine.Yi}, RRectDbl{}, s);
  const RKvPrjSettings &o = Options() ? *Options() : DefaultOptions();
  DrawCross(canvas, at, o.PointSizeUp, aColor);
}

void TKvViewer::DrawGraphObjectOn(TKvRasterCanvas &aCanvas, const TKvGraphObject &aObject, TColor aColor,
                                  TPenStyle aStyle, bool aClosed, bool aVertexes) {
  // An object without vertices draws nothing. A single vertex gives only its square, because no
  // LineTo follows.
  const int32_t n = aObject.CountVertexes();
  if (n == 0)
    return;
  std::vector<QPoint> pts;
  pts.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const RPointDbl v = aObject.GetVertex(i);
    pts.push_back(CenterScreen(v.X, v.Y));
  }
  // One pen for the whole outline, so dots and dashes continue from segment to segment.
  aCanvas.SetPen(aColor, aStyle, TPenMode::pmCopy);
  aCanvas.MoveTo(pts[0].x(), pts[0].y());
  for (size_t i = 1; i < pts.size(); ++i)
    aCanvas.LineTo(pts[i].x(), pts[i].y());
  if (aClosed)
    aCanvas.LineTo(pts[0].x(), pts[0].y());
  // Vertex squares come after the lines, so they sit on top of them.
  if (aVertexes) {
    aCanvas.SetPen(KV_VERTEX_SQUARE_COLOR, TPenStyle::psSolid, TPenMode::pmCopy);
    for (const QPoint &p : pts)
      KvVertexSquare(aCanvas, p);
  }
}

void TKvViewer::DrawGraphObject(const TKvGraphObject &aObject, TColor aColor, TPenStyle aStyle, bool aClosed,
                                bool aVertexes) {
  QImage *image = FViewerParams->GetImage(Center);
  if (!image || image->isNull())
    return;
  TKvRasterCanvas canvas(*image);
  DrawGraphObjectOn(canvas, aObject, aColor, aStyle, aClosed, aVertexes);
}

void TKvViewer::MarkActivePoint(TBasePoints *aPoints, TDefinePoints *aList, TColor aColor, bool aUp) {
  if (!aPoints || !aList)
    return;
  const int32_t a = aPoints->ActiveNumber();
  // Nothing is drawn when there is no active point or the active point has no measurement in
  // aList.
  if (a < 0 || a >= aPoints->Count())
    return;
  const RBasePoint p = aPoints->GetPoint(a);
  if (!aList->Defined(p.ID))
    return;
  const RDefinePoint d = aList->GetDefineByID(p.ID);
  if (aUp)
    DrawPointUp(d, aColor);
  else
    DrawPoint(p, d, aColor);
  // Repaints whichever view was drawn on.
  Refresh(aUp ? Up : Center);
}

void TKvViewer::SelectPoint() {
  if (!FProject)
    return;
  // Options() is non-null here because the project is checked. Deselect variants repaint the same
  // point in its normal colour.
  MarkActivePoint(PointsInUse(), &FProject->DefinePoints(), Options()->PointColorActive, false);
}

void TKvViewer::DeselectPoint() {
  if (!FProject)
    return;
  MarkActivePoint(PointsInUse(), &FProject->DefinePoints(), Options()->PointColorPassive, false);
}

void TKvViewer::SelectPointUp() {
  if (FProject)
    MarkActivePoint(&FProject->BasePoints(), &FProject->DefinePoints(), Options()->PointColorActive, true);
}

void TKvViewer::DeselectPointUp() {
  if (FProject)
    MarkActivePoint(&FProject->BasePoints(), &FProject->DefinePoints(), Options()->PointColorPassive, true);
}

void TKvViewer::SelectAutoPoint() {
  if (FProject)
    MarkActivePoint(&FProject->BasePoints(), &FProject->AutoDefinePoints(), Options()->PointColorActive, false);
}

void TKvViewer::DeselectAutoPoint() {
  if (FProject)
    MarkActivePoint(&FProject->BasePoints(), &FProject->AutoDefinePoints(), Options()->PointColorAuto, false);
}

void TKvViewer::SelectAutoPointUp() {
  if (FProject)
    MarkActivePoint(&FProject->BasePoints(), &FProject->AutoDefinePoints(), Options()->PointColorActive, true);
}

void TKvViewer::DeselectAutoPointUp() {
  if (FProject)
    MarkActivePoint(&FProject->BasePoints(), &FProject->AutoDefinePoints(), Options()->PointColorAuto, true);
}

void TKvViewer::SelectLine(TActiveGraphObject aObject) {
  // The choice is stored even when nothing can be drawn, so DrawDirectingLines highlights it again
  // after each redraw.
  FActiveObject = aObject;
  if (!FProject || aObject == TActiveGraphObject::agoNone)
    return;
  // Anything other than agoLineX picks LinesY.
  TKvGraphObjectKeeper &k = aObject == TActiveGraphObject::agoLineX ? FProject->LinesX() : FProject->LinesY();
  if (k.ActiveNumber() < 0 || k.ActiveNumber() >= k.CountObjects())
    return;
  DrawGraphObject(*k.ActiveObject(), Options()->LineColorActive, TPenStyle::psSolid, false, true);
  Refresh(Center);
}

void TKvViewer::DeselectLineX(const TKvGraphObject &aLine) {
  // Works without a project, using the default colours.
  const RKvPrjSettings &o = Options() ? *Options() : DefaultOptions();
  DrawGraphObject(aLine, o.LineXColor, TPenStyle::psSolid, false, true);
  Refresh(Center);
}

void TKvViewer::DeselectLineY(const TKvGraphObject &aLine) {
  const RKvPrjSettings &o = Options() ? *Options() : DefaultOptions();
  DrawGraphObject(aLine, o.LineYColor, TPenStyle::psSolid, false, true);
  Refresh(Center);
}

void TKvViewer::SelectRegion() {
  if (!FProject)
    return;
  TKvGraphObjectKeeper &k = FProject->TransformRegions();
  if (k.ActiveNumber() < 0 || k.ActiveNumber() >= k.CountObjects())
    return;
  DrawGraphObject(*k.ActiveObject(), Options()->RegionColorActive, TPenStyle::psDot, true, true);
  Refresh(Center);
}

void TKvViewer::DeselectRegion() {
  if (!FProject)
    return;
  TKvGraphObjectKeeper &k = FProject->TransformRegions();
  if (k.ActiveNumber() < 0 || k.ActiveNumber() >= k.CountObjects())
    return;
  DrawGraphObject(*k.ActiveObject(), Options()->RegionColor, TPenStyle::psDot, true, true);
  Refresh(Center);
}

void TKvViewer::DrawPoints(TKvRasterCanvas &aCanvas) {
  TBasePoints *points = PointsInUse();
  if (!points)
    return;
  // Options() is dereferenced unchecked. DrawCenterObjects calls this only with a project.
  const RKvPrjSettings &o = *Options();
  const TDefinePoints &defines = FProject->DefinePoints();
  for (int32_t i = 0; i < defines.Count(); ++i) {
    const RDefinePoint d = defines.GetDefine(i);
    // Only measurements whose ID is in the point list in use and that lie inside the view get a
    // cross and a name.
    const int32_t idx = points->GetIndex(d.ID);
    if (idx < 0 || !Inside(d))
      continue;
    const QPoint at = CenterScreen(d.Xi, d.Yi);
    DrawCross(aCanvas, at, o.PointSizeCenter, o.PointColorPassive);
    aCanvas.Text(int64_t(at.x()) + 3, int64_t(at.y()) - 15, points->GetPoint(idx).Name, o.PointColorPassive, FLabels);
  }
  const int32_t a = points->ActiveNumber();
  if (a >= 0 && a < points->Count()) {
    const int32_t id = points->GetPoint(a).ID;
    if (defines.Defined(id) && Inside(defines.GetDefineByID(id)))
      SelectPoint();
  }
}

void TKvViewer::DrawAutoPoints(TKvRasterCanvas &aCanvas) {
  const TBasePoints &points = FProject->BasePoints();
  const RKvPrjSettings &o = *Options();
  const TDefinePoints &autos = FProject->AutoDefinePoints();
  for (int32_t i = 0; i < autos.Count(); ++i) {
    const RDefinePoint d = autos.GetDefine(i);
    const int32_t idx = points.GetIndex(d.ID);
    if (idx < 0 || !Inside(d))
      continue;
    const QPoint at = CenterScreen(d.Xi, d.Yi);
    DrawCross(aCanvas, at, o.PointSizeCenter, o.PointColorAuto);
    aCanvas.Text(int64_t(at.x()) + 3, int64_t(at.y()) - 15, points.GetPoint(idx).Name, o.PointColorAuto, FLabels);
  }
}

void TKvViewer::DrawPointsUp(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  const double s = GetScale(Up);
  const TDefinePoints &defines = FProject->DefinePoints();
  for (int32_t i = 0; i < defines.Count(); ++i) {
    const RDefinePoint d = defines.GetDefine(i);
    // No inside test is made here. Crosses off the picture are dropped pixel by pixel by the
    // canvas.
    DrawCross(aCanvas, KvToScreen(RPointDbl{d.Xi, d.Yi}, RRectDbl{}, s), o.PointSizeUp, o.PointColorPassive);
  }
  SelectPointUp();
}

void TKvViewer::DrawAutoPointsUp(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  const double s = GetScale(Up);
  const TDefinePoints &autos = FProject->AutoDefinePoints();
  for (int32_t i = 0; i < autos.Count(); ++i) {
    const RDefinePoint d = autos.GetDefine(i);
    DrawCross(aCanvas, KvToScreen(RPointDbl{d.Xi, d.Yi}, RRectDbl{}, s), o.PointSizeUp, o.PointColorAuto);
  }
  SelectAutoPointUp();
}

void TKvViewer::DrawDirectingLines(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  for (int32_t i = 0; i < FProject->LinesX().CountObjects(); ++i)
    DrawGraphObjectOn(aCanvas, *FProject->LinesX().GetObject(i), o.LineXColor, TPenStyle::psSolid, false, true);
  for (int32_t i = 0; i < FProject->LinesY().CountObjects(); ++i)
    DrawGraphObjectOn(aCanvas, *FProject->LinesY().GetObject(i), o.LineYColor, TPenStyle::psSolid, false, true);
  // The active line is drawn again after all lines so its colour stays on top.
  if (FActiveObject != TActiveGraphObject::agoNone)
    SelectLine(FActiveObject);
}

void TKvViewer::DrawTransformRegions(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  TKvGraphObjectKeeper &k = FProject->TransformRegions();
  for (int32_t i = 0; i < k.CountObjects(); ++i)
    DrawGraphObjectOn(aCanvas, *k.GetObject(i), o.RegionColor, TPenStyle::psDot, true, true);
  // A stale active index is filtered out inside SelectRegion.
  if (k.ActiveNumber() >= 0)
    SelectRegion();
}

void TKvViewer::DrawPreviewPoints(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  for (int32_t i = 0; i < FAutoPreviewPoints->Count(); ++i) {
    const RDefinePoint d = FAutoPreviewPoints->GetDefine(i);
    DrawCross(aCanvas, CenterScreen(d.Xi, d.Yi), o.PointSizeCenter, o.PointColorPreview);
  }
}

void TKvViewer::DrawFindRegions(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  const RRectDbl r = FViewerParams->GetRect(Center);
  const double s = GetScale(Center), a = o.FindRegionSize;
  aCanvas.SetPen(o.FindRegionColor, TPenStyle::psDot, TPenMode::pmCopy);
  for (int32_t i = 0; i < FAutoPreviewPoints->Count(); ++i) {
    const RDefinePoint d = FAutoPreviewPoints->GetDefine(i);
    // Each search window is a square of side 2·FindRegionSize raster units around a preview point,
    // drawn dotted.
    const QPoint lt = KvToScreen(RPointDbl{d.Xi - a, d.Yi - a}, r, s);
    const QPoint rb = KvToScreen(RPointDbl{d.Xi + a, d.Yi + a}, r, s);
    aCanvas.Rectangle(lt.x(), lt.y(), rb.x(), rb.y());
  }
}

void TKvViewer::DrawStandardMark(TKvRasterCanvas &aCanvas) {
  const RKvPrjSettings &o = *Options();
  if (FProject->StandardMark().CountObjects() > 0)
    DrawGraphObjectOn(aCanvas, *FProject->StandardMark().GetObject(0), o.PointRegionColor, TPenStyle::psDash, true,
                      false);
  TKvGraphObjectKeeper &c = FProject->StandardMarkCenter();
  if (c.CountObjects() > 0 && c.GetObject(0)->CountVertexes() > 0) {
    const RPointDbl v = c.GetObject(0)->GetVertex(0);
    const QPoint at = CenterScreen(v.X, v.Y);
    const int64_t x = at.x(), y = at.y();
    aCanvas.SetPen(o.PointRegionColor, TPenStyle::psSolid, TPenMode::pmCopy);
    // The end pixels are left out, so each diagonal spans x − 10 to x + 10, 21 pixels through the
    // centre.
    aCanvas.Line(x - 10, y - 10, x + 11, y + 11);
    aCanvas.Line(x + 11, y - 10, x - 10, y + 11);
  }
}

void TKvViewer::DrawCenterObjects() {
  QImage *image = FViewerParams->GetImage(Center);
  if (!image || image->isNull())
    return;
  if (FProject) {
    // Later overlays paint over earlier ones.
    TKvRasterCanvas canvas(*image);
    if (FDrawBasePoints) {
      DrawPoints(canvas);
      DrawAutoPoints(canvas);
    }
    if (FDrawDirectingLines)
      DrawDirectingLines(canvas);
    if (FDrawTransformRegions)
      DrawTransformRegions(canvas);
    if (FDrawPreviewPoints)
      DrawPreviewPoints(canvas);
    if (FDrawFindRegions)
      DrawFindRegions(canvas);
    if (FDrawStandardMark)
      DrawStandardMark(canvas);
  }
  // Viewer lines are drawn even without a project.
  if (FLines->Count() > 0)
    FLines->DrawLines(Center);
}

void TKvViewer::DrawUpObjects() {
  QImage *image = FViewerParams->GetImage(Up);
  if (!image || image->isNull() || !FProject || !FDrawBasePoints)
    return;
  TKvRasterCanvas canvas(*image);
  DrawPointsUp(canvas);
  DrawAutoPointsUp(canvas);
}

void TKvViewer::DrawDownObjects() {
  if (FLines->Count() > 0)
    FLines->DrawLines(Down);
}

// ------------------------------------------------------ picking, stepping

int32_t TKvViewer::FindPoint() const {
  const double s = GetScale(Center);
  if (!FProject || !(s > 0))
    return -1;
  // The mark size is converted from screen pixels to raster units. For example, size 10 at scale 2
  // gives 5, and 2.5 rounds to 2.
  const double r = RoundHalfEven(Options()->MarkSize / s);
  return KvFindPointAt(FProject->DefinePoints(), FProject->AutoDefinePoints(), FMark->Position(), r);
}

int32_t TKvViewer::FindNextAutoPoint() const {
  return FProject ? KvFindNextAutoPoint(FProject->BasePoints(), FProject->AutoDefinePoints()) : -1;
}

int32_t TKvViewer::FindPreviewsAutoPoint() const {
  return FProject ? KvFindPreviewsAutoPoint(FProject->BasePoints(), FProject->AutoDefinePoints()) : -1;
}

void TKvViewer::CalculatePreviewPoints() {
  if (!FProject) {
    // Without a project the preview list is emptied and an error is raised.
    FAutoPreviewPoints->Clear();
    DoError(KV_ERR_PREVIEW_POINTS);
    return;
  }
  const int32_t code = KvCalculatePreviewPoints(FProject->OrientationElements(), FProject->BasePoints(),
                                                FProject->FindPointsSelection(), FProject->Image(), *FAutoPreviewPoints);
  if (code != 0)
    DoError(code);
}

// ----------------------------------------------------------- vertex editing

void TKvViewer::AddBands(const std::vector<RKvRubberBand> &aBands, TColor aColor, TPenStyle aStyle) {
  for (const RKvRubberBand &b : aBands) {
    // Each band adds one viewer line and one FBands entry at the same index.
    TKvViewerLine *line = FLines->NewLine();
    line->SetColor(aColor);
    line->SetStyle(aStyle);
    for (const RPointDbl &v : b.Vertexes)
      line->AddVertex(v);
    FBands.push_back(b);
  }
}

void TKvViewer::FillLineKeeper(const RPointDbl &aVertex) {
  FOldVertex = aVertex;
  // Earlier viewer lines get empty placeholder bands, so the indices of FBands and FLines stay
  // aligned.
  FBands.resize(size_t(FLines->Count()));
  if (!FProject)
    return;
  AddBands(KvLineBands(FProject->LinesX(), aVertex), Options()->LineXColor, TPenStyle::psSolid);
  AddBands(KvLineBands(FProject->LinesY(), aVertex), Options()->LineYColor, TPenStyle::psSolid);
}

void TKvViewer::ChangeVertexInLines(const RPointDbl &aNewVertex) {
  if (!FProject)
    return;
  // FOldVertex is left as it was. Callers set it again through FillLineKeeper.
  KvChangeVertexInLines(FProject->LinesX(), FOldVertex, aNewVertex);
  KvChangeVertexInLines(FProject->LinesY(), FOldVertex, aNewVertex);
}

void TKvViewer::FillLineKeeperFromRegions(const RPointDbl &aVertex) {
  FOldVertex = aVertex;
  FBands.resize(size_t(FLines->Count()));
  if (!FProject)
    return;
  AddBands(KvRegionBands(FProject->TransformRegions(), aVertex, FRectangularRegions), Options()->RegionColorActive,
           TPenStyle::psDot);
}

void TKvViewer::ChangeVertexInRegions(const RPointDbl &aNewVertex) {
  if (FProject)
    KvChangeVertexInRegions(FProject->TransformRegions(), FOldVertex, aNewVertex, FRectangularRegions);
}

void TKvViewer::MoveRubberBands(const RPointDbl &aNewVertex) {
  const bool shown = FLines->GetLinesVisible(Center);
  // The lines stay hidden while their vertices change and are shown again only if they were
  // visible before.
  FLines->HideLines(Center);
  const int32_t n = std::min<int32_t>(FLines->Count(), int32_t(FBands.size()));
  for (int32_t i = 0; i < n; ++i) {
    // The stored band is copied and moved from FOldVertex each time. Each call therefore starts
    // from the original positions rather than from the previous move.
    RKvRubberBand band = FBands[size_t(i)];
    if (band.Vertexes.empty())
      continue; // a line that is not a rubber band of this edit
    KvMoveBand(band, FOldVertex, aNewVertex, FRectangularRegions);
    TKvViewerLine *line = FLines->GetLine(i);
    for (int32_t j = 0; j < line->Count() && j < int32_t(band.Vertexes.size()); ++j)
      line->SetVertex(j, band.Vertexes[size_t(j)]);
  }
  if (shown)
    FLines->ShowLines(Center);
}

bool TKvViewer::FindVertexAt(int32_t aX, int32_t aY, int32_t aTolerance, bool aRegions, RPointDbl &aVertex) const {
  if (!FProject || !(GetScale(Center) > 0))
    return false;
  int64_t best = -1;
  auto scan = [&](const TKvGraphObjectKeeper &k) {
    for (int32_t o = 0; o < k.CountObjects(); ++o) {
      const TKvGraphObject &obj = *k.GetObject(o);
      for (int32_t j = 0; j < obj.CountVertexes(); ++j) {
        const RPointDbl v = obj.GetVertex(j);
        const QPoint at = CenterScreen(v.X, v.Y);
        // The distance is the larger of the two screen-pixel differences. For example, a vertex at
        // (103, 98) and a click at (100, 100) are 3 apart. The nearest vertex within tolerance
        // wins, and on a tie the first one found is kept.
        const int64_t d = std::max(std::llabs(int64_t(at.x()) - aX), std::llabs(int64_t(at.y()) - aY));
        if (d <= aTolerance && (best < 0 || d < best)) {
          best = d;
          aVertex = v;
        }
      }
    }
  };
  if (aRegions) {
    scan(FProject->TransformRegions());
  } else {
    scan(FProject->LinesX());
    scan(FProject->LinesY());
  }
  return best >= 0;
}
