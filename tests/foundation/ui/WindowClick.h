#pragma once
// Presses a widget with the left mouse button through the window system, as
// the user does: the press goes to the widget's window and is refused there
// when a modal dialog blocks that window (QAbstractButton::click() and a
// QTest::mouseClick on the widget itself both skip that check).
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace cvxtest {

inline void ClickThroughWindow(QWidget *aWidget, QPoint aAt = QPoint()) {
  QWindow *window = aWidget && aWidget->window() ? aWidget->window()->windowHandle() : nullptr;
  if (!window || !aWidget->isVisible()) {
    ADD_FAILURE() << "the widget to press is not on the screen";
    return;
  }
  const QPoint at = aAt.isNull() ? aWidget->rect().center() : aAt;
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(aWidget->mapToGlobal(at)));
}

} // namespace cvxtest
