#pragma once
// Presses a check box or radio button where the user does, on its mark: in a
// layout the button often spans its row, and the rest of the row takes no
// press, so a press at the middle of the widget can land on nothing.
#include "WindowClick.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

namespace cvxtest {

inline void PressMark(QAbstractButton *aButton) {
  const bool radio = qobject_cast<QRadioButton *>(aButton) != nullptr;
  if (!radio && !qobject_cast<QCheckBox *>(aButton)) {
    ADD_FAILURE() << "a check box or radio button to press";
    return;
  }
  QStyleOptionButton opt;
  opt.initFrom(aButton);
  opt.text = aButton->text();
  const QRect mark = aButton->style()->subElementRect(
      radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, aButton);
  ClickThroughWindow(aButton, mark.center());
}

} // namespace cvxtest
