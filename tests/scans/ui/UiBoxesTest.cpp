#include "UiBoxes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// An answer still waiting when its test ends is dropped with the test, so a
// later box goes to the answer set for it; a dropped one would otherwise act
// on a box it was never meant for, through its test's finished locals.
TEST(UiBoxes, AnswersLeftWaitingEndWithTheirTest) {
  cvxtest::UiApp();
  auto stale = std::make_shared<int>(0);
  cvxtest::WhenOpen<TCustomDlgForm>([stale](TCustomDlgForm *f) {
    ++*stale;
    cvxtest::ClickThroughWindow(f->GetButton(0));
  });
  cvxtest::DropPendingAnswers(); // as when the test that set it ends

  for (const char *message : {"First", "Second"}) {
    SCOPED_TRACE(message);
    QString text;
    cvxtest::AnswerBox(&text);
    EXPECT_EQ(ShowDlg(message, dkInformation, 4), mrOk);
    EXPECT_EQ(text, QString(message));
  }
  EXPECT_EQ(*stale, 0);
}

} // namespace
