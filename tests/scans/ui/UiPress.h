#pragma once
// Presses the buttons of the message boxes an action opens through the
// window system, as a user does.
#include "UiBoxes.h"

namespace cvxtest {

// Answers the next message boxes in turn by pressing the given buttons,
// keeping their texts in aTexts.
inline void PressBoxes(std::vector<int> aButtons, QStringList *aTexts, QWidget *aExcept = nullptr) {
  AnswerBoxes(std::move(aButtons), aTexts, aExcept);
}

} // namespace cvxtest
