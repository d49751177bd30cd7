#pragma once
// Presses the buttons of the message boxes an action opens through the
// window system, as a user does (the test links Qt's test library).
#include "UiBoxes.h"

#include <QTest>

namespace cvxtest {

// Answers the next message boxes in turn by pressing the given buttons,
// keeping their texts in aTexts.
inline void PressBoxes(std::vector<int> aButtons, QStringList *aTexts, QWidget *aExcept = nullptr) {
  if (aButtons.empty())
    return;
  const int button = aButtons.front();
  aButtons.erase(aButtons.begin());
  WhenOpen<TCustomDlgForm>(
      [aButtons, aTexts, button](TCustomDlgForm *f) {
        if (aTexts)
          *aTexts << BoxText(f);
        PressBoxes(aButtons, aTexts, f);
        QTest::mouseClick(f->GetButton(button), Qt::LeftButton);
      },
      aExcept);
}

} // namespace cvxtest
