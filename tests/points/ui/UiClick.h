#pragma once
// A left click in the middle of a widget, as on a colour swatch, given as
// the user gives it: through the widget's window, refused there while a
// modal dialog blocks that window. The widget must be on the screen.
#include <QWidget>

#include "../../foundation/ui/WindowClick.h"

namespace cvxtest {

inline void PressWidget(QWidget *aWidget) { ClickThroughWindow(aWidget); }

} // namespace cvxtest
