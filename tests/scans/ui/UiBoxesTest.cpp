#include "UiBoxes.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <new>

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

// Boxes answered in turn: the next answer skips the box just answered, yet a
// later box built where a destroyed one stood (the allocator often hands the
// same memory back) is a new box and gets its answer.
TEST(UiBoxes, ABoxBuiltWhereAnAnsweredOneStoodIsAnsweredToo) {
  cvxtest::UiApp();
  alignas(TCustomDlgForm) unsigned char place[sizeof(TCustomDlgForm)];
  QStringList texts;
  cvxtest::AnswerBoxes({0, 0}, &texts);
  for (const char *message : {"First", "Second"}) {
    SCOPED_TRACE(message);
    auto *box = new (place) TCustomDlgForm;
    auto *label = new QLabel(QString(message), box);
    label->move(8, 8);
    box->AddButton(QStringLiteral("OK"), mrOk);
    // Only a box left unanswered lives this long; it fails rather than hangs.
    QTimer::singleShot(150000, box, &QDialog::reject);
    EXPECT_EQ(box->exec(), mrOk);
    box->~TCustomDlgForm();
  }
  EXPECT_EQ(texts, QStringList({"First", "Second"}));
}

} // namespace
