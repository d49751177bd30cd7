#include <QComboBox>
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
  f.show();
  cvxtest::SaveScreenshot(&f, "scan_filter_form.png");

  // A text that is no integer: the error box, the dialog stays open.
  f.PointsInCellCombo()->setEditText("ten");
  QString text;
  cvxtest::AnswerBox(&text);
  f.OkButton()->click();
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Rejected);

  f.CellSizeCombo()->setEditText("300");
  f.PointsInCellCombo()->setEditText("12");
  f.OkButton()->click();
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(f.CellSize(), 300);
  EXPECT_EQ(f.PointsInCell(), 12);
}

// A cell the filter would refuse (under 2 mm, none or negative) is refused
// by the dialog, which stays open with the cell size to correct.
TEST(ScanFilterForm, CellsTheFilterRefusesAreRefusedHere) {
  cvxtest::UiApp();
  const std::pair<const char *, bool> cells[] = {{"1", false}, {"0", false}, {"-5", false}, {"2", true}};
  for (const auto &[cell, taken] : cells) {
    SCOPED_TRACE(cell);
    TScanFilterForm f;
    f.show();
    f.CellSizeCombo()->setEditText(cell);
    QString text;
    if (!taken)
      cvxtest::AnswerBox(&text);
    f.OkButton()->click();
    EXPECT_EQ(f.result(), taken ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(f.isVisible(), !taken);
    if (taken) {
      EXPECT_EQ(f.CellSize(), 2);
    } else {
      EXPECT_EQ(text, "Cell size is too little!");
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
