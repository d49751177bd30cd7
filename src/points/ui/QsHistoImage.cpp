/*
 * Draws the histogram viewer's state either on screen or into an image, and passes mouse presses,
 * moves and releases on to the viewer's cursor handlers with the scan number the page set. The
 * constructor hooks the viewer's repaint callback to update(). The destructor unhooks it unless
 * the widget was detached, so the viewer is not left calling a destroyed widget.
 */
#include "points/ui/QsHistoImage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "points/QsHistoViewer.h"

TQsHistoImage::TQsHistoImage(TQsHistoViewer &aViewer, QWidget *aParent) : QWidget(aParent), FViewer(aViewer) {
  setMouseTracking(true);
  FViewer.SetOnRepaint([this] { update(); });
}

TQsHistoImage::~TQsHistoImage() {
  if (!FDetached)
    FViewer.SetOnRepaint(nullptr);
}

// Returns a null image while the viewer is cleared. Otherwise it renders the same picture Paint
// puts on screen, at the widget's size.
QImage TQsHistoImage::Picture() const {
  if (FViewer.Cleared())
    return QImage();
  QImage img(size(), QImage::Format_RGB888);
  QPainter p(&img);
  Paint(p);
  return img;
}

void TQsHistoImage::Paint(QPainter &p) const {
  using L = TQsHistoLayout;
  const QColor face = palette().color(QPalette::Button);
  p.fillRect(rect(), face);
  p.setPen(Qt::black);
  p.setBrush(face);
  p.drawRect(QRect(QPoint(L::FrameLeft, L::FrameTop), QPoint(FViewer.HistoLength() + 9 - 1, L::FrameBottom - 1)));
  p.setPen(QColor(0x80, 0x80, 0x80));
  for (int32_t i = 0; i < int32_t(FViewer.Counts().size()); ++i) {
    const int32_t h = FViewer.BinHeight(i);
    // Each bin is one pixel column. A height h draws h pixels upward from BinBase: h=3 covers
    // BinBase down to BinBase-2. Bins of height zero draw nothing.
    if (h > 0)
      p.drawLine(i + L::BinX0, L::BinBase, i + L::BinX0, L::BinBase - h + 1);
  }
  // The cursor strip is blanked before any cursor goes on it. When CursorPositions gives no
  // positions, the strip stays empty.
  p.fillRect(QRect(QPoint(0, L::StripTop), QPoint(L::StripRight - 1, L::StripBottom)), face);
  int32_t pMin, pMax;
  if (!FViewer.CursorPositions(FViewer.ScanNumber(), pMin, pMax))
    return;
  auto cursor = [&](int32_t pos, bool filled) {
    // The triangle is 10 pixels wide with its apex at pos+5 on the strip's top. The bound the
    // viewer has selected is drawn filled and the other is drawn outlined.
    const QPolygon tri({QPoint(pos + 5, L::StripTop), QPoint(pos, L::StripBottom), QPoint(pos + 10, L::StripBottom)});
    p.setPen(Qt::black);
    p.setBrush(filled ? QBrush(Qt::black) : Qt::NoBrush);
    p.drawPolygon(tri);
  };
  cursor(pMin, FViewer.SelectedCursor() == TQsVHistoParams::hspMin);
  cursor(pMax, FViewer.SelectedCursor() == TQsVHistoParams::hspMax);
}

void TQsHistoImage::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (FViewer.Cleared()) {
    p.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  Paint(p);
}

void TQsHistoImage::mousePressEvent(QMouseEvent *aEvent) {
  const QPoint pos = aEvent->position().toPoint();
  FViewer.CheckHistoCursor(FScanNumber, pos.x(), pos.y());
}

void TQsHistoImage::mouseMoveEvent(QMouseEvent *aEvent) {
  const QPoint pos = aEvent->position().toPoint();
  FViewer.CheckMouseMove(FScanNumber, pos.x(), pos.y());
}

void TQsHistoImage::mouseReleaseEvent(QMouseEvent *) { FViewer.CheckMouseUp(FScanNumber); }
