/*
 * Shows a view's picture at an origin, on a plain background. Qt input is turned into hooks whose
 * positions are relative to the picture's top left. When no hook is set, wheel and key events fall
 * back to QWidget's default handling.
 */
#include "photo/ui/KvViewerPanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

TKvViewerPanel::TKvViewerPanel(QWidget *aParent) : QWidget(aParent) {
  // Strong focus, together with taking focus on each press, lets the key hook receive keys after a
  // click.
  setFocusPolicy(Qt::StrongFocus);
  // Tracking delivers mouse moves even with no button down.
  setMouseTracking(true);
  // paintEvent fills the whole rectangle itself, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TKvViewerPanel::SetImageOrigin(const QPoint &aValue) {
  if (FOrigin == aValue)
    return;
  FOrigin = aValue;
  update();
}

QPoint TKvViewerPanel::ToPicture(const QPointF &aPos) const {
  // Floors rather than truncates, so fractions left of or above the origin stay negative. Position
  // (10.7, 3.2) with origin (5, 2) gives (5, 1).
  return QPoint(int(std::floor(aPos.x())) - FOrigin.x(), int(std::floor(aPos.y())) - FOrigin.y());
}

void TKvViewerPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (!FPicture.isNull())
    p.drawImage(FOrigin, FPicture);
}

void TKvViewerPanel::mousePressEvent(QMouseEvent *aEvent) {
  setFocus(Qt::MouseFocusReason);
  if (FOnMousePress)
    FOnMousePress(aEvent, ToPicture(aEvent->position()));
}

void TKvViewerPanel::mouseMoveEvent(QMouseEvent *aEvent) {
  if (FOnMouseMove)
    FOnMouseMove(aEvent, ToPicture(aEvent->position()));
}

void TKvViewerPanel::mouseReleaseEvent(QMouseEvent *aEvent) {
  if (FOnMouseRelease)
    FOnMouseRelease(aEvent, ToPicture(aEvent->position()));
}

void TKvViewerPanel::mouseDoubleClickEvent(QMouseEvent *aEvent) {
  if (FOnDoubleClick)
    FOnDoubleClick(aEvent, ToPicture(aEvent->position()));
}

void TKvViewerPanel::wheelEvent(QWheelEvent *aEvent) {
  if (FOnWheel)
    FOnWheel(aEvent, ToPicture(aEvent->position()));
  else
    QWidget::wheelEvent(aEvent);
}

void TKvViewerPanel::keyPressEvent(QKeyEvent *aEvent) {
  if (FOnKey)
    FOnKey(aEvent);
  else
    QWidget::keyPressEvent(aEvent);
}

void TKvViewerPanel::resizeEvent(QResizeEvent *aEvent) {
  QWidget::resizeEvent(aEvent);
  if (FOnResize)
    FOnResize();
}
