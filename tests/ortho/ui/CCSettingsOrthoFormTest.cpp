// The colour smoothing dialog driven through its widgets: filled from the
// merge settings, the up-down's range, the boundary edit following its check
// box, refusals with the focus on the box to correct, and the values stored
// back on OK (degree 11 included).
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsOSettings.h"
#include "ortho/ui/CCSettingsOrthoFrm.h"
#include "../../foundation/ui/PressMark.h"

namespace {

} // namespace

TEST(CCSettingsOrthoForm, EditsTheMergeSettings) {
  cvxtest::UiApp();
  TQsOSettingsMerge merge;
  TCCSettingsOrthoForm f;
  f.Load(merge);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Color Smoothing");
  EXPECT_EQ(f.grpbxSettings->title(), "Settings:");
  EXPECT_EQ(f.edtGridStep->text(), "50");
  EXPECT_EQ(f.udbtnPolinomDegree->value(), 3);
  EXPECT_TRUE(f.chkbxBlurBounds->isChecked());
  EXPECT_EQ(f.edtBoundSize->text(), "50");
  EXPECT_TRUE(f.edtBoundSize->isEnabled());
  cvxtest::SaveScreenshot(&f, "ortho_colour_smoothing_form.png");

  // The up-down stops at 2 and 11; its edit cannot be typed into.
  f.udbtnPolinomDegree->setValue(1);
  EXPECT_EQ(f.udbtnPolinomDegree->value(), 2);
  for (int k = 0; k < 12; ++k)
    f.udbtnPolinomDegree->stepUp();
  EXPECT_EQ(f.udbtnPolinomDegree->value(), 11);
  EXPECT_TRUE(f.udbtnPolinomDegree->findChild<QLineEdit *>()->isReadOnly());

  cvxtest::PressMark(f.chkbxBlurBounds);
  EXPECT_FALSE(f.edtBoundSize->isEnabled());
  EXPECT_FALSE(f.lblBoundSize->isEnabled());
  cvxtest::PressMark(f.chkbxBlurBounds);

  struct Case {
    const char *grid, *bound;
    bool onGrid; // which box keeps the focus
  } refused[] = {{"-1", "5", true}, {"ten", "5", true}, {"", "5", true}, {"10", "-3", false}, {"10", "x", false},
               {"10", "1001", false}, {"10", "2147483647", false}};
  for (const Case &c : refused) {
    SCOPED_TRACE(std::string(c.grid) + " / " + c.bound);
    f.edtGridStep->setText(c.grid);
    f.edtBoundSize->setText(c.bound);
    QString text;
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.btnOk);
    // The band's message names its range.
    EXPECT_EQ(text, c.onGrid ? QString("Invalid value!") : QString("Invalid value! Boundary size is 0 to 1000 cells."));
    EXPECT_TRUE(f.isVisible());
    QWidget *field = c.onGrid ? f.edtGridStep : f.edtBoundSize;
    EXPECT_TRUE(f.focusWidget() == field);
  }
  f.edtGridStep->setText(" 0 ");
  f.edtBoundSize->setText("1000");
  cvxtest::PressMark(f.chkbxBlurBounds);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  f.Store(merge);
  EXPECT_EQ(merge.CCGridStep(), 0);
  EXPECT_EQ(merge.CCPolinomDegree(), 11);
  EXPECT_FALSE(merge.CCBlurBounds());
  EXPECT_EQ(merge.CCBoundSize(), 1000);

  TCCSettingsOrthoForm again;
  again.Load(merge);
  again.show();
  EXPECT_EQ(again.udbtnPolinomDegree->value(), 11);
  EXPECT_FALSE(again.edtBoundSize->isEnabled());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&again, &esc);
  EXPECT_EQ(again.result(), QDialog::Rejected);
}
