/*
 * Tests the grid settings dialog. Its step list and setters read back what they are given, and its
 * label box follows "Show Grid" and the allow-labels switch. OK parses the typed step under either
 * decimal separator and refuses unreadable or non-positive text with a box. The colour swatch goes
 * through a replaceable colour-dialog hook.
 */
#include "points/ui/GridFrm.h"
#include "foundation/ui/vrxColorDialog.h"
#include "platform/Locale.h"
#include "../../foundation/ui/PressMark.h"
#include "scans/ui/UiBoxes.h"
#include "points/ui/UiClick.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(GridForm, PropertiesRoundTripAndLabelSwitch) {
  cvxtest::UiApp();
  TGridForm f;
  f.show();
  EXPECT_EQ(f.windowTitle(), "Grid");
  ASSERT_EQ(f.cmbxGridStep->count(), 7);
  EXPECT_EQ(f.cmbxGridStep->itemText(0), "0.1");
  EXPECT_EQ(f.cmbxGridStep->itemText(6), "10");
  EXPECT_TRUE(f.AllowGridLabel());

  f.SetGridStep(0.25);
  EXPECT_EQ(f.cmbxGridStep->currentText(), "0.25");
  EXPECT_EQ(f.GridStep(), 0.25);
  f.SetGridColor(0x123456);
  EXPECT_EQ(f.GridColor(), 0x123456);

  // The label box follows "Show Grid", and stays off when labels are not allowed.
  f.SetGridShow(false);
  EXPECT_FALSE(f.chkbxLabelGrid->isEnabled());
  f.SetGridShow(true);
  EXPECT_TRUE(f.chkbxLabelGrid->isEnabled());
  f.SetAllowGridLabel(false);
  EXPECT_FALSE(f.chkbxLabelGrid->isEnabled());
  cvxtest::PressMark(f.chkbxShowGrid);
  EXPECT_FALSE(f.GridShow());
  cvxtest::PressMark(f.chkbxShowGrid);
  EXPECT_TRUE(f.GridShow());
  EXPECT_FALSE(f.chkbxLabelGrid->isEnabled());
  // The label setting is stored even while its box is disabled.
  f.SetGridLabel(true);
  EXPECT_TRUE(f.GridLabel());
}

TEST(GridForm, OkParsesEitherSeparatorAndRefusesBadSteps) {
  cvxtest::UiApp();
  struct Case {
    const char *Text;
    bool Accepted;
    double Step;
  } cases[] = {{"2,5", true, 2.5}, {"0.5", true, 0.5}, {" 3 ", true, 3.0},
               {"abc", false, 0},  {"0", false, 0},    {"-1", false, 0}, {"", false, 0}};
  // Every case runs under both separators, so "2,5" and "0.5" must parse whichever one is set; a
  // fresh form per case keeps one case's text out of the next.
  for (char sep : {'.', ','}) {
    platform::SetDecimalSeparator(sep);
    for (const Case &c : cases) {
      TGridForm f;
      f.show();
      f.cmbxGridStep->setEditText(c.Text);
      QString text;
      // The box's answer is set before the click that opens it.
      if (!c.Accepted)
        cvxtest::AnswerBox(&text);
      cvxtest::ClickThroughWindow(f.btnOk);
      if (c.Accepted) {
        EXPECT_EQ(f.result(), QDialog::Accepted) << c.Text;
        EXPECT_EQ(f.GridStep(), c.Step) << c.Text;
      } else {
        EXPECT_EQ(text, "Invalid value!") << c.Text;
        // A refused step leaves the dialog open to be corrected.
        EXPECT_TRUE(f.isVisible()) << c.Text;
      }
    }
  }
  // Puts back '.' so later tests start from it.
  platform::SetDecimalSeparator('.');
}

TEST(GridForm, ColourSwatchAndEscape) {
  cvxtest::UiApp();
  TGridForm f;
  f.SetGridColor(0x808080);
  f.show();
  cvxtest::SaveScreenshot(&f, "grid_form.png");
  TColor offered = -1;
  // The hook gets the current colour, replaces it with blue, and true accepts it.
  SetColorDialogHook([&](TColor &c) {
    offered = c;
    c = 0x0000FF;
    return true;
  });
  cvxtest::PressWidget(f.shpGridColor);
  EXPECT_EQ(offered, 0x808080);
  EXPECT_EQ(f.GridColor(), 0x0000FF);
  // False acts as a cancelled dialog, so the blue stays.
  SetColorDialogHook([](TColor &) { return false; });
  cvxtest::PressWidget(f.shpGridColor);
  EXPECT_EQ(f.GridColor(), 0x0000FF);
  SetColorDialogHook(nullptr);

  cvxtest::PressKey(&f, Qt::Key_Escape);
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_FALSE(f.isVisible());
}
