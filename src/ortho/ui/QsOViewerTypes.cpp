/*
 * Displays ortho rasters in one panel. TQsOViewer renders the visible window of its ortho's ValueI
 * raster into FScan at the scale and rectangle held in TViewerParams. It copies FScan into a
 * shared image and draws the grid, points, region and lines over it. TQsOViewers owns the viewers,
 * gives each the same image and panel, and forwards their callbacks. TQsOViewPanel paints that
 * image at the active viewer's ImagePos and turns the mouse wheel, dragging, keys and resizing
 * into viewer calls. PrepareToDraw must precede Draw whenever scale, centre or panel size change.
 * Zooming shows a stretched preview and renders fully after a 200 ms timer.
 */
#include "ortho/ui/QsOViewerTypes.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/vrxRound.h"
#include "ortho/QsOTypes.h"
#include "photo/KvPoints.h"
#include "points/QsMarkCatalog.h"

namespace {

constexpr auto vicCenter = TViewerImageConst::vicCenter;

// Colours are packed with red in the low byte: 0x0000FF gives QColor(255, 0, 0).
QColor ToColor(uint32_t aColor) { return QColor(aColor & 0xFF, (aColor >> 8) & 0xFF, (aColor >> 16) & 0xFF); }

// A painter on the image with the pen mode of the design (no antialiasing;
// raster operations need a 32-bit picture).
void BeginPaint(QPainter &p, QImage &aImage, TPenMode aMode) {
  // Converting replaces the image with a new RGB32 copy before the painter attaches to it.
  if (aImage.format() != QImage::Format_RGB32)
    aImage = aImage.convertToFormat(QImage::Format_RGB32);
  p.begin(&aImage);
  p.setRenderHint(QPainter::Antialiasing, false);
  switch (aMode) {
  case TPenMode::pmNotXor: p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination); break;
  case TPenMode::pmXor: p.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
  case TPenMode::pmNot: p.setCompositionMode(QPainter::RasterOp_NotDestination); break;
  default: p.setCompositionMode(QPainter::CompositionMode_SourceOver); break;
  }
}

// Copies a picture into an image of its own, in the image's own memory when
// it has the size already: fresh memory (or an image that shared the
// rendering and is copied at the first stroke drawn on it) costs a page
// fault a page on every redraw.
void CopyPicture(QImage &aTarget, const QImage &aSource) {
  if (!aTarget.isNull() && aTarget.isDetached() && aTarget.size() == aSource.size() &&
      aTarget.format() == aSource.format() && aTarget.bytesPerLine() == aSource.bytesPerLine())
    std::memcpy(aTarget.bits(), aSource.constBits(), size_t(aSource.sizeInBytes()));
  else
    aTarget = aSource.copy();
}

// A 7 x 7 box around a vertex: (x - 3, y - 3) up to (x + 4, y + 4).
void VertexBox(QPainter &p, QPoint s) {
  p.setPen(QPen(QColor(128, 128, 128), 0));
  p.setBrush(Qt::NoBrush);
  p.drawRect(s.x() - 3, s.y() - 3, 6, 6);
}

} // namespace

// ---------------------------------------------------------------- lines

void TQsOViewerLine::DeleteLastVertex() {
  // This removes the vertex before the last one and keeps the last one. Example: [A, B, C] becomes
  // [A, C]. With fewer than two vertices, nothing changes.
  if (FVertexes.size() < 2)
    return;
  FVertexes.erase(FVertexes.end() - 2);
}

TQsOViewerLine *TQsOViewerLines::NewLine() {
  FLines.push_back(std::make_unique<TQsOViewerLine>());
  return FLines.back().get();
}

void TQsOViewerLines::DeleteLines() {
  // Clearing resets the visible flag of every image, so the next ShowLines draws again.
  FLines.clear();
  for (bool &v : FLinesVisible)
    v = false;
  FCloseObject = false;
}

// Show and Hide both call DrawLines. The flag stops a second drawing, which under the XOR pen
// modes would remove lines that were just drawn.
void TQsOViewerLines::ShowLines(TViewerImageConst aVIC) {
  if (FLinesVisible[int(aVIC)])
    return;
  DrawLines(aVIC);
  FLinesVisible[int(aVIC)] = true;
}

void TQsOViewerLines::HideLines(TViewerImageConst aVIC) {
  if (!FLinesVisible[int(aVIC)])
    return;
  DrawLines(aVIC);
  FLinesVisible[int(aVIC)] = false;
}

void TQsOViewerLines::DrawLines(TViewerImageConst aVIC) {
  QImage *image = FViewerParams ? FViewerParams->GetImage(aVIC) : nullptr;
  if (!image || image->isNull())
    return;
  const RRectDbl rect = FViewerParams->GetRect(aVIC);
  const double scale = FViewerParams->GetScale(aVIC);
  auto screen = [&](const RPointDbl &v) {
    // Example: with rect.Left = 100 and scale 2, a vertex at X = 110.3 maps to Round32(20.6) = 21.
    return QPoint(Round32((v.X - rect.Left) * scale), Round32((v.Y - rect.Top) * scale));
  };
  for (const auto &line : FLines) {
    if (line->Count() == 0)
      continue;
    QPainter p;
    BeginPaint(p, *image, line->Mode());
    QPen pen(ToColor(uint32_t(line->Color())), 0, line->Style());
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPolygon poly;
    for (int32_t i = 0; i < line->Count(); ++i)
      poly << screen(line->GetVertex(i));
    // With FCloseObject, the last vertex is joined back to the first.
    if (FCloseObject)
      p.drawPolygon(poly);
    else
      p.drawPolyline(poly);
    for (const QPoint &s : poly)
      VertexBox(p, s);
  }
  if (QWidget *panel = FViewerParams->GetPanel(aVIC))
    panel->update();
}

// ---------------------------------------------------------------- viewer

TQsOViewer::TQsOViewer()
    : FViewerParams(std::make_unique<TViewerParams>()), FRegion(std::make_unique<TQsOGraphObject>()),
      FTimer(std::make_unique<QTimer>()) {
  // The scale is reported in thousandths. Example: 0.25 is reported as 250, and the second
  // argument is always 0.
  FViewerParams->SetOnChangeScale([this](TViewerImageConst) {
    Fire(FOnChangeScale, int32_t(Round32(Scale() * 1000)), 0);
  });
  FMark = std::make_unique<TViewerMarkRaster>(FViewerParams.get());
  FLines = std::make_unique<TQsOViewerLines>(FViewerParams.get());
  // Each zoom step restarts the single-shot timer. The full Draw runs only 200 ms after the last
  // step.
  FTimer->setInterval(200);
  FTimer->setSingleShot(true);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { TimerDone(); });
}

TQsOViewer::~TQsOViewer() {
  // The error callback is cleared and a pending zoom is stopped, so no redraw or callback runs
  // while the viewer is being destroyed.
  FOnError = nullptr;
  FTimer->stop();
}

void TQsOViewer::SetImage(QImage *v) {
  FImage = v;
  FViewerParams->SetImage(vicCenter, v);
}

void TQsOViewer::SetPanel(QWidget *v) {
  FPanel = v;
  FViewerParams->SetPanel(vicCenter, v);
}

QSize TQsOViewer::PanelSize() const { return FPanel ? FPanel->size() : QSize(0, 0); }

QPoint TQsOViewer::ScreenPos(double aColumn, double aRow) const {
  const RRectDbl r = Rect();
  return QPoint(Round32((aColumn - r.Left) * Scale()), Round32((aRow - r.Top) * Scale()));
}

void TQsOViewer::SetStandartScale(TStandardScaleCode aScaleCode) {
  // A missing or empty ortho leaves the scale unchanged.
  if (!FOrtho || FOrtho->Width() == 0 || FOrtho->Height() == 0)
    return;
  if (aScaleCode == TStandardScaleCode::sscFit) {
    const QSize s = PanelSize();
    // An 8-pixel margin is kept. Example: a 808 x 608 panel and a 1000 x 500 ortho give min(0.8,
    // 1.2) = 0.8, and the ortho is centred.
    const double fit = std::min(double(s.width() - 8) / FOrtho->Width(), double(s.height() - 8) / FOrtho->Height());
    FViewerParams->SetScale(vicCenter, fit);
    FViewerParams->SetRectCenter(vicCenter, RPointDbl{FOrtho->Width() / 2.0, FOrtho->Height() / 2.0});
  } else {
    // Actual size keeps the current centre. Only the scale becomes 1.
    FViewerParams->SetScale(vicCenter, 1.0);
  }
}

void TQsOViewer::KeepInBounds() {
  double scale = Scale();
  if (!(scale > 0) || !FOrtho || FOrtho->Width() == 0)
    return;
  const QSize s = PanelSize();
  const int32_t cw = s.width(), ch = s.height();
  const double w = FOrtho->Width(), h = FOrtho->Height();
  // The scale is never allowed below the fit scale, so the whole raster stays at least
  // panel-sized.
  const double fit = std::min((cw - 8) / w, (ch - 8) / h);
  if (scale < fit) {
    scale = fit;
    FViewerParams->SetScale(vicCenter, scale);
  }
  RRectDbl r = Rect();
  auto axis = [scale](double &aLo, double &aHi, double aSize, int32_t aClient) {
    // When the scaled raster is wider than the panel, the window slides back inside 0 to size - 1.
    // Otherwise the window spans the whole raster. Example: size 1000 and a window of 950..1100
    // gives d = 101, and the window becomes 849..999.
    if (Round64(aSize * scale) > aClient - 8) {
      if (aHi > aSize - 1) {
        const double d = aHi - (aSize - 1);
        aLo -= d;
        aHi -= d;
      }
      if (aLo < 0) {
        aHi -= aLo;
        aLo = 0;
      }
    } else {
      aLo = 0;
      aHi = aSize - 1;
    }
  };
  axis(r.Left, r.Right, w, cw);
  axis(r.Top, r.Bottom, h, ch);
  FViewerParams->SetRect(vicCenter, r);
}

void TQsOViewer::PrepareToDraw() {
  const double scale = Scale();
  if (!(scale > 0) || !FOrtho)
    return;
  const QSize s = PanelSize();
  const RPointDbl c = Center();
  // The window is the panel minus margins, divided by the scale. Example: a 808-pixel-wide panel
  // at scale 2 gives a half width of 200 raster columns.
  const double hw = (s.width() - 8) / 2.0 / scale, hh = (s.height() - 8) / 2.0 / scale;
  FViewerParams->SetRect(vicCenter, RRectDbl{c.X - hw, c.Y - hh, c.X + hw, c.Y + hh});
  // Clamping can shift or widen the window, so the scale and rectangle are read again afterwards.
  KeepInBounds();
  const RRectDbl r = Rect();
  const double sc = Scale();
  const int32_t bw = std::max(0, Round32((r.Right - r.Left) * sc));
  const int32_t bh = std::max(0, Round32((r.Bottom - r.Top) * sc));
  // The rendering keeps its buffer while its size stays.
  if (FScan.width() != bw || FScan.height() != bh || FScan.format() != QImage::Format_RGB32)
    FScan = QImage(bw, bh, QImage::Format_RGB32);
  FScan.fill(ToColor(Background()));
  // The picture is centred in the panel. The panel draws it at this offset and subtracts it from
  // mouse positions.
  FImagePos = QPoint(s.width() / 2 - bw / 2, s.height() / 2 - bh / 2);
  if (FImage)
    CopyPicture(*FImage, FScan);
  // The image was just overwritten, so the mark and the lines are recorded as not drawn.
  FMark->SetMarkVisible(vicCenter, false);
  FLines->ResetVisible(vicCenter);
}

void TQsOViewer::Draw() {
  try {
    // Rows and columns outside the raster keep this background, because the loops below skip them
    // or write the background colour.
    FScan.fill(ToColor(Background()));
    if (FOrtho && FOrtho->ValueI() && Scale() > 0) {
      const RRectDbl r = Rect();
      const double step = 1.0 / Scale();
      const int32_t w = FOrtho->Width(), h = FOrtho->Height();
      const uint32_t bg = ToColor(Background()).rgb();
      const int32_t sw = FScan.width(), sh = FScan.height();
      // The raster column of every picture column, once per drawing; -1
      // past the raster's edges, where the background shows.
      std::vector<int32_t> cols(size_t(std::max(sw, 0)));
      for (int32_t i = 0; i < sw; ++i) {
        // Example: with r.Left = 10.2 and step 0.5, picture column 3 maps to Round64(11.7) = 12.
        const int64_t col = Round64(r.Left + i * step);
        cols[size_t(i)] = col < 0 || col >= w ? -1 : int32_t(col);
      }
      const bool highlight = FHighlightImage != -1;
      // With highlighting on, a pixel whose top byte equals FHighlightImage + 1 keeps its colour,
      // and other pixels are drawn at half brightness. Example: FHighlightImage = 2 gives tag 3.
      const uint32_t highlightTag = uint32_t(FHighlightImage + 1);
      int64_t lastRow = -1;
      const QRgb *lastDst = nullptr;
      for (int32_t j = 0; j < sh; ++j) {
        const int64_t row = Round64(r.Top + j * step);
        QRgb *dst = reinterpret_cast<QRgb *>(FScan.scanLine(j));
        // Such a row is skipped without updating lastRow, so the copy shortcut applies only
        // between rows that were actually rendered.
        if (row < 0 || row >= h)
          continue;
        // Zoomed in, neighbouring picture rows show the same raster row.
        if (row == lastRow && lastDst) {
          std::memcpy(dst, lastDst, size_t(sw) * sizeof(QRgb));
          continue;
        }
        const uint32_t *src = reinterpret_cast<const uint32_t *>(FOrtho->ValueI()->GetScanLine(int32_t(row)));
        if (!src)
          continue;
        for (int32_t i = 0; i < sw; ++i) {
          const int32_t col = cols[size_t(i)];
          if (col < 0) {
            dst[i] = bg;
            continue;
          }
          const uint32_t c = src[col];
          // A zero pixel shows the background. A top byte of 255 shows pure red. Otherwise the low
          // three bytes are red, green and blue.
          if (c == 0) {
            dst[i] = bg;
          } else if (c >= 0xFF000000u) {
            dst[i] = qRgb(255, 0, 0);
          } else if (highlight && (c >> 24) != highlightTag) {
            dst[i] = qRgb(int(c & 0xFF) >> 1, int((c >> 8) & 0xFF) >> 1, int((c >> 16) & 0xFF) >> 1);
          } else {
            dst[i] = qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
          }
        }
        lastRow = row;
        lastDst = dst;
      }
    }
    ReDraw();
  } catch (...) {
    // A rendering that fails leaves the picture as it is.
  }
}

void TQsOViewer::ReDraw() {
  if (!FImage)
    return;
  // Overlays are drawn in order over a fresh copy of FScan: grid, points, region and then lines.
  // ShowLines draws because ResetVisible cleared the flag just before.
  CopyPicture(*FImage, FScan);
  FMark->SetMarkVisible(vicCenter, false);
  FLines->ResetVisible(vicCenter);
  if (FSettingsGrid && FSettingsGrid->GridShow())
    DrawGrid();
  DrawPoints();
  DrawRegion();
  FLines->ShowLines(vicCenter);
  if (FPanel)
    FPanel->update();
}

void TQsOViewer::DrawGrid() {
  // A zero ortho scale or file accuracy would make f zero or infinite, so no grid is drawn.
  if (!FOrtho || !FImage || FOrtho->Scale() == 0 || FOrtho->FileAccuracy() == 0)
    return;
  const double step = FSettingsGrid->GridStep();
  if (!(step > 0))
    return;
  // f converts raster cells to map units. Columns count from range.Left. Rows run downward from
  // the top, so map Y is (range.Bottom + h - 1 - row) * f.
  const double f = double(FOrtho->Scale()) / FOrtho->FileAccuracy();
  const TRect &range = FOrtho->Range();
  const int32_t h = FOrtho->Height();
  const RRectDbl r = Rect();
  auto colCoord = [&](double c) { return (range.Left + c) * f; };
  auto rowCoord = [&](double row) { return (range.Bottom + h - 1 - row) * f; };
  QPainter p;
  BeginPaint(p, *FImage, TPenMode::pmCopy);
  const QColor color = ToColor(FSettingsGrid->GridColor());
  p.setPen(QPen(color, 0));
  const bool labels = FSettingsGrid->GridLabel();
  const int iw = FImage->width(), ih = FImage->height();
  // k0..k1 are the multiples of the step inside the window. Example: f = 0.5, range.Left = 1000,
  // r.Left = 0 and step 100 give k0 = 5, whose line is at raster column 5 * 100 / 0.5 - 1000 = 0.
  const int64_t k0 = int64_t(std::ceil(colCoord(r.Left) / step)), k1 = int64_t(std::floor(colCoord(r.Right) / step));
  // A step far below the cell size would draw every pixel column.
  if (k1 - k0 < 10000)
    for (int64_t k = k0; k <= k1; ++k) {
      const int x = ScreenPos(k * step / f - range.Left, 0).x();
      p.drawLine(x, 0, x, ih);
      if (labels) {
        const QString t = QString::fromStdString(FloatToStrDecimals(k * step, 3));
        p.drawText(QPoint(x + 5, 5 + p.fontMetrics().ascent()), t);
        // Each vertical line is labelled near the top and near the bottom of the picture.
        p.drawText(QPoint(x + 5, ih - 15 + p.fontMetrics().ascent()), t);
      }
    }
  const int64_t m0 = int64_t(std::ceil(rowCoord(r.Bottom) / step)), m1 = int64_t(std::floor(rowCoord(r.Top) / step));
  if (m1 - m0 < 10000)
    for (int64_t k = m0; k <= m1; ++k) {
      const double row = range.Bottom + h - 1 - k * step / f;
      const int y = ScreenPos(0, row).y();
      p.drawLine(0, y, iw, y);
      if (labels) {
        const QString t = QString::fromStdString(FloatToStrDecimals(k * step, 3));
        p.drawText(QPoint(5, y - 15 + p.fontMetrics().ascent()), t);
        // Each horizontal line is labelled at the left edge and right-aligned at the right edge.
        p.drawText(QPoint(iw - 5 - p.fontMetrics().horizontalAdvance(t), y - 15 + p.fontMetrics().ascent()), t);
      }
    }
}

void TQsOViewer::DrawRegion() {
  if (!FImage || FRegion->CountVertexes() == 0)
    return;
  QPainter p;
  BeginPaint(p, *FImage, TPenMode::pmCopy);
  // Without viewer settings, the region is drawn in magenta, 0xFF00FF.
  const uint32_t color = FSettingsViewer ? FSettingsViewer->RegionColor() : 0xFF00FF;
  p.setPen(QPen(ToColor(color), 0, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  QPolygon poly;
  for (int32_t i = 0; i < FRegion->CountVertexes(); ++i) {
    const RPointDbl v = FRegion->GetVertex(i);
    poly << ScreenPos(v.X, v.Y);
  }
  p.drawPolygon(poly);
  for (const QPoint &s : poly)
    VertexBox(p, s);
}

bool TQsOViewer::PointVisible(const RPoint3DDbl &aPoint) const {
  // Unless all points are shown, a point is drawn only when its rounded depth code equals the
  // ValueZ cell under it.
  if (ShowAllPoints())
    return true;
  if (!FOrtho || !FOrtho->ValueZ())
    return false;
  const int64_t c = Round64(aPoint.X), r = Round64(aPoint.Y);
  if (c < 0 || r < 0 || c >= FOrtho->Width() || r >= FOrtho->Height())
    return false;
  const int32_t z = reinterpret_cast<const int32_t *>(FOrtho->ValueZ()->GetScanLine(int32_t(r)))[c];
  return int64_t(z) == Round64(aPoint.Z);
}

void TQsOViewer::DrawPoint2(const RPoint3DDbl &aPoint, const std::string &aName, TColor aColor) {
  if (!FImage)
    return;
  const QPoint s = ScreenPos(aPoint.X, aPoint.Y);
  QPainter p;
  BeginPaint(p, *FImage, TPenMode::pmCopy);
  p.setPen(QPen(ToColor(uint32_t(aColor)), 0));
  // Draws a 21-pixel cross, with the name placed above and to the right.
  p.drawLine(s.x() - 10, s.y(), s.x() + 10, s.y());
  p.drawLine(s.x(), s.y() - 10, s.x(), s.y() + 10);
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  p.setFont(font);
  p.drawText(QPoint(s.x() + 3, s.y() - 15 + p.fontMetrics().ascent()), QString::fromStdString(aName));
}

void TQsOViewer::DrawPoints() {
  if (!FBasePoints || !FOrtho || !ShowPoints())
    return;
  const TColor passive = TColor(FSettingsViewer ? FSettingsViewer->PointPassiveColor() : 0x00FF00);
  for (int32_t i = 0; i < FBasePoints->Count(); ++i) {
    const RBasePoint b = FBasePoints->GetPoint(i);
    // GeoToOrtho gives (column, row, depth code); the visibility test and
    // the drawing take the same triple.
    const RPoint3DDbl o = FOrtho->GeoToOrtho(RPoint3DDbl{b.X, b.Y, b.Z});
    if (PointVisible(o))
      DrawPoint2(o, b.Name, passive);
  }
  // The active point is drawn again afterwards, so its colour lies over the passive cross.
  SelectPoint();
}

void TQsOViewer::CustomSelectPoint(TColor aColor) {
  if (!FBasePoints || !FOrtho)
    return;
  // Without an active point inside the list, nothing is drawn. Deselect paints the passive colour
  // over the same cross, because the pen mode is copy.
  const int32_t a = FBasePoints->ActiveNumber();
  if (a < 0 || a >= FBasePoints->Count())
    return;
  const RBasePoint b = FBasePoints->GetPoint(a);
  const RPoint3DDbl o = FOrtho->GeoToOrtho(RPoint3DDbl{b.X, b.Y, b.Z});
  if (PointVisible(o))
    DrawPoint2(o, b.Name, aColor);
}

void TQsOViewer::SelectPoint() {
  CustomSelectPoint(TColor(FSettingsViewer ? FSettingsViewer->PointActiveColor() : 0x00FFFF));
}

void TQsOViewer::DeselectPoint() {
  CustomSelectPoint(TColor(FSettingsViewer ? FSettingsViewer->PointPassiveColor() : 0x00FF00));
}

bool TQsOViewer::GetGeoCoordinate(double aXp, double aYp, RPoint3DDbl &aGeoPoint) const {
  try {
    if (!FOrtho || !FOrtho->ValueI())
      return false;
    int32_t c = 0, r = 0;
    if (!TryRound32(aXp, c) || !TryRound32(aYp, r) || c < 0 || r < 0 || c >= FOrtho->Width() ||
        r >= FOrtho->Height())
      return false;
    // A zero ValueI pixel has no data, so no coordinate is given.
    if (reinterpret_cast<const uint32_t *>(FOrtho->ValueI()->GetScanLine(r))[c] == 0)
      return false;
    const int32_t z = reinterpret_cast<const int32_t *>(FOrtho->ValueZ()->GetScanLine(r))[c];
    // The unrounded picture position goes to OrthoToGeo together with the depth code of the
    // rounded cell.
    aGeoPoint = FOrtho->OrthoToGeo(aXp, z, aYp);
    return true;
  } catch (...) {
    return false;
  }
}

void TQsOViewer::Zoom(int32_t aX, int32_t aY, double aZoomFactor) {
  const double scale = Scale();
  if (!(scale > 0) || !(aZoomFactor > 0) || !FImage)
    return;
  FMark->HideMarkCenter();
  // The copy keeps the old pixels. Qt's implicit sharing gives FImage its own buffer once it is
  // written.
  const QImage copy = *FImage;
  const QPoint oldPos = FImagePos;
  RRectDbl r = Rect();
  // px, py is the raster point under the mouse. Shrinking the window around it by k keeps it under
  // the mouse. Example: scale 1, factor 2, mouse x = 100 and Left = 0 give px = 100 and a new Left
  // of 50. At scale 2, 100 pixels again give 100.
  const double px = aX / scale + r.Left, py = aY / scale + r.Top;
  // The scale is capped at kOViewerMaxScale, so k can be smaller than aZoomFactor.
  const double ns = std::min(scale * aZoomFactor, kOViewerMaxScale);
  const double k = ns / scale;
  r = RRectDbl{px + (r.Left - px) / k, py + (r.Top - py) / k, px + (r.Right - px) / k, py + (r.Bottom - py) / k};
  FViewerParams->SetRect(vicCenter, r);
  FViewerParams->SetScale(vicCenter, ns);
  PrepareToDraw();
  FTimer->stop();
  FTimer->start();
  // The preview: the old picture stretched about the mouse.
  FImage->fill(ToColor(Background()));
  QPainter p(FImage);
  // The old picture is stretched by aZoomFactor about the mouse. The target is shifted by the
  // change of ImagePos that PrepareToDraw made.
  const QRect target(Round32(aX - aX * aZoomFactor) + oldPos.x() - FImagePos.x(),
                     Round32(aY - aY * aZoomFactor) + oldPos.y() - FImagePos.y(), Round32(aZoomFactor * copy.width()),
                     Round32(aZoomFactor * copy.height()));
  p.drawImage(target, copy);
  p.end();
  if (FPanel)
    FPanel->update();
}

void TQsOViewer::TimerDone() {
  FTimer->stop();
  Draw();
  FMark->ShowMarkCenter();
}

// Finishes a pending zoom at once instead of waiting for the timer.
void TQsOViewer::FlushZoom() {
  if (FTimer->isActive())
    TimerDone();
}

void TQsOViewer::SetStartMovePoint(int32_t aX, int32_t aY) {
  FLastMovePoint = QPoint(aX, aY);
  // The centre at the start of the drag is the reference for the offset of the dragged picture.
  FStartRC = Center();
}

void TQsOViewer::MoveScreenToXY(int32_t aX, int32_t aY) {
  const double scale = Scale();
  if (!(scale > 0) || !FImage)
    return;
  RRectDbl r = Rect();
  // Dragging right makes dx negative, so the window moves left and the content follows the mouse.
  const double dx = (FLastMovePoint.x() - aX) / scale, dy = (FLastMovePoint.y() - aY) / scale;
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
  FViewerParams->SetRect(vicCenter, r);
  FLastMovePoint = QPoint(aX, aY);
  KeepInBounds();
  const RPointDbl c = Center();
  FImage->fill(ToColor(Background()));
  QPainter p(FImage);
  // Only the FScan rendered at the start of the drag is moved. The offset uses the clamped centre,
  // so the picture stops at the raster edges. The full rendering happens on release.
  p.drawImage(QPoint(Round32(scale * (FStartRC.X - c.X)), Round32(scale * (FStartRC.Y - c.Y))), FScan);
  p.end();
  FMark->SetMarkVisible(vicCenter, false);
  FLines->ResetVisible(vicCenter);
  if (FPanel)
    FPanel->update();
}

// ---------------------------------------------------------------- TQsRViewer

void TQsRViewer::DrawPoints() {
  if (!FMarkCatalog || !Ortho())
    return;
  const TColor passive = TColor(SettingsViewer() ? SettingsViewer()->PointPassiveColor() : 0x00FF00);
  for (int32_t i = 0; i < FMarkCatalog->Count(); ++i) {
    const RQsMark3D &m = *FMarkCatalog->GetMark(i);
    const RPoint3DDbl o = Ortho()->GeoToOrtho(RPoint3DDbl{m.X, m.Y, m.Z});
    // Every mark is drawn without a depth test. A mark with ID -1 gets no label.
    DrawPoint2(o, m.ID == -1 ? std::string() : std::to_string(m.ID), passive);
  }
  SelectPoint();
}

void TQsRViewer::CustomSelectPoint(TColor aColor) {
  if (!FMarkCatalog || !Ortho())
    return;
  const int32_t a = FMarkCatalog->ActiveNumber();
  if (a < 0 || a >= FMarkCatalog->Count())
    return;
  const RQsMark3D &m = *FMarkCatalog->GetMark(a);
  DrawPoint2(Ortho()->GeoToOrtho(RPoint3DDbl{m.X, m.Y, m.Z}), m.ID == -1 ? std::string() : std::to_string(m.ID),
             aColor);
}

// ---------------------------------------------------------------- TQsOViewers

void TQsOViewers::Clear() {
  // No viewer is active after clearing.
  FActiveNumber = -1;
  FViewers.clear();
}

TQsOViewer *TQsOViewers::AddViewer(TQsOrtho *aOrtho, TQsViewerType aType) {
  std::unique_ptr<TQsOViewer> v =
      aType == TQsViewerType::QsRViewer ? std::make_unique<TQsRViewer>() : std::make_unique<TQsOViewer>();
  TQsOViewer *p = v.get();
  // These lambdas read the collection's flags at call time, so one switch acts on every viewer.
  p->SetGetShowAllPoints([this] { return FShowAllPoints; });
  p->SetGetShowPoints([this] { return FShowPoints; });
  p->SetOnChangeScale([this](int32_t a, int32_t b) { Fire(FOnChangeScale, a, b); });
  p->SetOnError([this](int32_t c) { Fire(FOnError, c); });
  p->SetBasePoints(FBasePoints);
  p->SetSettingsGrid(FSettingsGrid);
  p->SetSettingsViewer(FSettingsViewer);
  p->SetOrtho(aOrtho);
  // The mark's new position, raster coordinates (the other four values of
  // the page's event are not used by ortho views).
  p->Mark().SetOnChangePos([this](double x, double y) { Fire(FOnMarkPosChange, x, y, 0.0, 0.0, 0.0, 0.0); });
  // Every viewer draws into the same image and panel. Only the active one is painted.
  p->SetImage(FImage);
  p->SetPanel(FPanel);
  p->Region().SetOnChange([this, p] { Fire(FOnRegionChange, p->Region().CountVertexes(), 0); });
  p->Mark().SetColor(FMarkColor);
  p->Mark().SetWidth(FMarkWidth);
  p->Mark().SetEnabled(true);
  p->Mark().SetStyle(TViewerMarkStyle::vmsLinesRectangle);
  p->Mark().SetVisible(true);
  p->SetStandartScale(TStandardScaleCode::sscFit);
  // The viewer is sized and clamped here but not rendered. Draw has to follow before it shows
  // content.
  p->PrepareToDraw();
  FViewers.push_back(std::move(v));
  return p;
}

void TQsOViewers::DeleteViewer(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  // The active number is left unchanged here. ConnectViewers clamps it afterwards.
  FViewers.erase(FViewers.begin() + aNumber);
}

void TQsOViewers::SetMarkColor(TColor v) {
  FMarkColor = v;
  for (auto &w : FViewers)
    w->Mark().SetColor(v);
}

void TQsOViewers::SetMarkWidth(int32_t v) {
  FMarkWidth = v;
  for (auto &w : FViewers)
    w->Mark().SetWidth(v);
}

void ConnectViewers(TQsOrthoInterface &aInterface, TQsOViewers &aViewers) {
  aViewers.SetBasePoints(&aInterface.BasePoints());
  if (aInterface.Settings()) {
    aViewers.SetSettingsGrid(aInterface.Settings()->SettingsGrid());
    aViewers.SetSettingsViewer(aInterface.Settings()->SettingsViewer());
  }
  // The callbacks hold aViewers by reference, so aViewers must outlive the interface's use of
  // them.
  aInterface.SetOnAddViewer([&aViewers](TQsOrtho *o) { aViewers.AddViewer(o, TQsViewerType::QsOViewer); });
  aInterface.SetOnDeleteViewer([&aViewers](int32_t n, int32_t active) {
    aViewers.DeleteViewer(n);
    // The active number is clamped to the last remaining viewer. Deleting the only viewer gives
    // -1.
    aViewers.SetActiveNumber(std::min(active, aViewers.Count() - 1));
  });
  aInterface.SetOnClearViewers([&aViewers] { aViewers.Clear(); });
}

// ---------------------------------------------------------------- panel

TQsOViewPanel::TQsOViewPanel(TQsOViewers *aViewers, QWidget *aParent) : QWidget(aParent), FViewers(aViewers) {
  // Strong focus lets the panel receive the Ctrl+0 and Ctrl+1 keys.
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  if (FViewers) {
    // The viewers draw into the panel's own FImage, which paintEvent shows.
    FViewers->SetImage(&FImage);
    FViewers->SetPanel(this);
  }
}

TQsOViewer *TQsOViewPanel::Active() const {
  // Returns null when no viewer is active or the number is out of range. Every event handler then
  // does nothing.
  if (!FViewers || FViewers->ActiveNumber() < 0 || FViewers->ActiveNumber() >= FViewers->Count())
    return nullptr;
  return FViewers->ActiveViewer();
}

void TQsOViewPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (TQsOViewer *v = Active())
    p.drawImage(v->ImagePos(), FImage);
}

void TQsOViewPanel::mousePressEvent(QMouseEvent *e) {
  TQsOViewer *v = Active();
  if (v && e->button() == Qt::MiddleButton) {
    // Mouse positions are turned into picture coordinates by subtracting the picture's offset in
    // the panel.
    const QPoint q = e->position().toPoint() - v->ImagePos();
    v->SetStartMovePoint(q.x(), q.y());
    FPanning = true;
  }
}

void TQsOViewPanel::mouseMoveEvent(QMouseEvent *e) {
  TQsOViewer *v = Active();
  if (v && FPanning) {
    const QPoint q = e->position().toPoint() - v->ImagePos();
    v->MoveScreenToXY(q.x(), q.y());
  }
}

void TQsOViewPanel::mouseReleaseEvent(QMouseEvent *e) {
  TQsOViewer *v = Active();
  if (v && FPanning && e->button() == Qt::MiddleButton) {
    FPanning = false;
    // On release, the window is set up again and rendered at its new place.
    v->PrepareToDraw();
    v->Draw();
  }
}

void TQsOViewPanel::wheelEvent(QWheelEvent *e) {
  TQsOViewer *v = Active();
  if (!v)
    return;
  // Only whole notches zoom. A zero result leaves the view unchanged.
  const int notches = FWheelNotches.Add(e->angleDelta().y());
  if (notches == 0)
    return;
  const QPoint q = e->position().toPoint() - v->ImagePos();
  // Each notch zooms by 1.3. Example: two notches give 1.69, and a negative count zooms out.
  v->Zoom(q.x(), q.y(), std::pow(1.3, notches));
}

void TQsOViewPanel::keyPressEvent(QKeyEvent *e) {
  TQsOViewer *v = Active();
  if (v && (e->modifiers() & Qt::ControlModifier) && (e->key() == Qt::Key_0 || e->key() == Qt::Key_1)) {
    // Ctrl+0 fits the raster to the panel, and Ctrl+1 sets scale 1.
    v->SetStandartScale(e->key() == Qt::Key_0 ? TStandardScaleCode::sscFit : TStandardScaleCode::sscActual);
    v->PrepareToDraw();
    v->Draw();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TQsOViewPanel::resizeEvent(QResizeEvent *) {
  if (TQsOViewer *v = Active()) {
    // A new panel size changes the window and FScan, so both are set up and rendered again.
    v->PrepareToDraw();
    v->Draw();
  }
}
