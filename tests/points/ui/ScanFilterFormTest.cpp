#include <QComboBox>
#include <QLabel>
#include <QKeyEvent>

#include "../../scans/ui/UiBoxes.h"
#include "points/ui/ScanFilterFrm.h"

TEST(ScanFilterForm, DefaultsRunAndInvalidValues) {
  cvxtest::UiApp();
  TScanFilterForm f;
  EXPECT_EQ(f.windowTitle(), "Filter Scan");
  EXPECT_EQ(f.CellSizeCombo()->currentText(), "100");
  EXPECT_EQ(f.PointsInCellCombo()->currentText(), "10");
  EXPECT_EQ(f.CellSizeCombo()->count(), 5);
  EXPECT_EQ(f.PointsInCellCombo()->count(), 6);
  // Only a filter that a shown limit box restricts says so.
  EXPECT_EQ(f.ScopeLabel(), nullptr);
  TScanFilterForm boxed(nullptr, true);
  ASSERT_NE(boxed.ScopeLabel(), nullptr);
  EXPECT_EQ(boxed.ScopeLabel()->text(), "The limit box is shown: only the points inside it are taken.");
  f.show();
  cvxtest::SaveScreenshot(&f, "scan_filter_form.png");

  // A text that is no integer: the error box, the dialog stays open.
  f.PointsInCellCombo()->setEditText("ten");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Rejected);

  f.CellSizeCombo()->setEditText("250");
  f.PointsInCellCombo()->setEditText("12");
  cvxtest::ClickThroughWindow(f.OkButton());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(f.CellSize(), 250);
  EXPECT_EQ(f.PointsInCell(), 12);
}

// A cell the filter would refuse (under 2 mm, none or negative, or one
// that does not divide a metre) is refused by the dialog, which stays open
// with the cell size to correct.
TEST(ScanFilterForm, CellsTheFilterRefusesAreRefusedHere) {
  cvxtest::UiApp();
  const char *small = "Cell size is too little!";
  const char *grid = "The cell size must divide 1000 mm (10, 20, 25, 50, 100, 125, 200, 250, 500 or 1000 mm, for "
                     "instance)!";
  const struct {
    const char *Cell;
    int32_t Taken;
    const char *Text;
  } cells[] = {{"1", 0, small},   {"0", 0, small},    {"-5", 0, small},   {"700", 0, grid},
               {"2000", 0, grid}, {"300", 0, grid},   {"2", 2, nullptr},  {"250", 250, nullptr}};
  for (const auto &c : cells) {
    SCOPED_TRACE(c.Cell);
    TScanFilterForm f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.CellSizeCombo()->setEditText(c.Cell);
    QString text;
    if (!c.Taken)
      cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.OkButton());
    EXPECT_EQ(f.result(), c.Taken ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(f.isVisible(), !c.Taken);
    if (c.Taken) {
      EXPECT_EQ(f.CellSize(), c.Taken);
    } else {
      EXPECT_EQ(text, c.Text);
    }
  }
}

TEST(ScanFilterForm, EscapeCancels) {
  cvxtest::UiApp();
  TScanFilterForm f;
  f.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&f, &esc);
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_FALSE(f.isVisible());
}
