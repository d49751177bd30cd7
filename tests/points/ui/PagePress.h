#pragma once
// Presses a button of the points page as the user does: the tab of the
// control panel that holds it chosen, its category panels opened and the
// button scrolled into sight, each by a press through the window.
#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

#include "../../foundation/ui/WindowClick.h"
#include "points/ui/QsPointsFrme.h"

namespace cvxtest {

// Brings a widget inside a scrolling area into sight, once the layouts a
// change of the panels left waiting are done (as the event loop would do
// before the user's next press; a layout done asks its parent's: a few rounds).
inline void IntoSight(QWidget *aWidget) {
  for (int i = 0; i < 4; ++i)
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QWidget *w = aWidget->parentWidget(); w; w = w->parentWidget())
    if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
      scroll->ensureWidgetVisible(aWidget);
      break;
    }
}

inline void PressOnPage(TQsPointsFrame *aFrame, QAbstractButton *aButton) {
  QTabWidget *tabs = aFrame->pgctrlControl;
  for (int i = 0; i < tabs->count(); ++i)
    if (i != tabs->currentIndex() && tabs->widget(i)->isAncestorOf(aButton))
      ClickThroughWindow(tabs->tabBar(), tabs->tabBar()->tabRect(i).center());
  std::vector<TQsCategoryPanel *> closed;
  for (QWidget *w = aButton->parentWidget(); w; w = w->parentWidget())
    if (auto *panel = dynamic_cast<TQsCategoryPanel *>(w); panel && panel->Collapsed())
      closed.insert(closed.begin(), panel);
  for (TQsCategoryPanel *panel : closed) {
    QToolButton *header = panel->findChild<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(header, nullptr);
    IntoSight(header);
    ClickThroughWindow(header);
    EXPECT_FALSE(panel->Collapsed()) << panel->Caption().toStdString();
  }
  IntoSight(aButton);
  // The press must land on the button, not on what covers or clips it.
  QWidget *window = aButton->window();
  EXPECT_EQ(window->childAt(aButton->mapTo(window, aButton->rect().center())), aButton)
      << aButton->objectName().toStdString();
  ClickThroughWindow(aButton);
}

} // namespace cvxtest
