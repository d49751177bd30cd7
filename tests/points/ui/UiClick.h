#pragma once
// A left press in the middle of a widget, as a click on a colour swatch.
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace cvxtest {

inline void PressWidget(QWidget *aWidget) {
  const QPointF at(aWidget->width() / 2.0, aWidget->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, aWidget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(aWidget, &press);
}

} // namespace cvxtest
