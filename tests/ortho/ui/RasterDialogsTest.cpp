// The pseudo-colouring, resize and area dialogs, driven through their
// widgets: typed numbers in either decimal form, refusals, and the values
// the page hands to the tools.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsOSettings.h"
#include "ortho/ui/PseudoColorationFrm.h"
#include "ortho/ui/ResizeFrm.h"
#include "ortho/ui/SquareFrm.h"
#include "platform/Locale.h"
#include "../../foundation/ui/PressMark.h"

namespace {

// Types into an editable combo box as the user does, replacing its text.
void Type(QComboBox *aCombo, const QString &aText) {
  aCombo->lineEdit()->clear();
  cvxtest::TypeText(aCombo->lineEdit(), aText);
}

// The program's decimal separator for one test.
struct TSeparator {
  explicit TSeparator(char aSeparator) { platform::SetDecimalSeparator(aSeparator); }
  ~TSeparator() { platform::SetDecimalSeparator('.'); }
};

bool HasFocus(QWidget *aForm, QWidget *aField) {
  QWidget *w = aForm->focusWidget();
  return w == aField || aField->isAncestorOf(w);
}

} // namespace

TEST(PseudoColorationForm, StartsFromTheSettingsAndStoresOnOK) {
  cvxtest::UiApp();
  TQsOSettings settings;
  TPseudoColorationForm f(settings);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Pseudocolouring");
  EXPECT_EQ(f.cmbxFactor->currentText(), "1.0");
  EXPECT_EQ(f.cmbxFactor->itemText(0), "0.1");
  EXPECT_EQ(f.cmbxFactor->itemText(4), "2.0");
  EXPECT_EQ(f.cmbxLightness->currentText(), "127");
  EXPECT_FALSE(f.cmbxLightness->isEnabled());
  cvxtest::SaveScreenshot(&f, "ortho_pseudocolouring_form.png");

  cvxtest::PressMark(f.chkbxUseCommonLightness);
  EXPECT_TRUE(f.cmbxLightness->isEnabled());
  EXPECT_TRUE(f.lblLightness->isEnabled());
  Type(f.cmbxFactor, "0.005");
  Type(f.cmbxLightness, "200");
  cvxtest::ClickThroughWindow(f.OK);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.Factor(), 0.005);
  EXPECT_TRUE(f.UseLightness());
  EXPECT_EQ(f.Lightness(), 200);
  EXPECT_DOUBLE_EQ(settings.PCFactor(), 0.005);
  EXPECT_TRUE(settings.PCUseLightness());
  EXPECT_EQ(settings.PCLightness(), 200);

  // A scale with more decimals reopens as typed, not as 0.0.
  TPseudoColorationForm again(settings);
  EXPECT_EQ(again.cmbxFactor->currentText(), "0.005");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&again, &esc);
  EXPECT_EQ(again.result(), QDialog::Rejected);
}

// Both decimal forms are read in both program locales; values out of range
// or no number are refused with the focus on the box to correct, and
// nothing is stored.
TEST(PseudoColorationForm, ReadsAndRefuses) {
  cvxtest::UiApp();
  struct TCase {
    char Separator;
    const char *Factor;
    const char *Lightness;
    const char *Error; // empty: accepted
    bool OnLightness;
    double Expected;
  };
  const TCase cases[] = {
      {'.', "0,5", "255", "", false, 0.5},
      {'.', "0.5", "0", "", false, 0.5},
      {',', "0.5", "100", "", false, 0.5},
      {',', "1000", "100", "", false, 1000},
      {'.', "0.0005", "100", "Value should be between 0.001 and 1000!", false, 0},
      {'.', "1001", "100", "Value should be between 0.001 and 1000!", false, 0},
      {'.', "half", "100", "Invalid value!", false, 0},
      {'.', "1", "256", "Value should be between 0 and 255!", true, 0},
      {'.', "1", "-1", "Value should be between 0 and 255!", true, 0},
      {'.', "1", "bright", "Invalid value!", true, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Factor) + " / " + c.Lightness);
    TSeparator sep(c.Separator);
    TQsOSettings settings;
    TPseudoColorationForm f(settings);
    f.show();
    cvxtest::PressMark(f.chkbxUseCommonLightness);
    Type(f.cmbxFactor, c.Factor);
    Type(f.cmbxLightness, c.Lightness);
    QString text;
    if (*c.Error)
      cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.OK);
    if (!*c.Error) {
      EXPECT_EQ(f.result(), QDialog::Accepted);
      EXPECT_DOUBLE_EQ(settings.PCFactor(), c.Expected);
      continue;
    }
    EXPECT_EQ(text, c.Error);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(HasFocus(&f, c.OnLightness ? f.cmbxLightness : f.cmbxFactor));
    EXPECT_DOUBLE_EQ(settings.PCFactor(), 1.0);
    EXPECT_EQ(settings.PCLightness(), 127);
  }
}

TEST(PseudoColorationForm, ListShowsTheProgramSeparator) {
  cvxtest::UiApp();
  TSeparator sep(',');
  TQsOSettings settings;
  TPseudoColorationForm f(settings);
  EXPECT_EQ(f.cmbxFactor->currentText(), "1,0");
  EXPECT_EQ(f.cmbxFactor->itemText(3), "1,5");
}

// An ortho of 5 mm cells: each way of choosing fills the other boxes.
TEST(ResizeForm, RulesBetweenFactorScaleAndResolution) {
  cvxtest::UiApp();
  TResizeForm f(5.0);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Resize");
  EXPECT_EQ(f.rdpbtnByFactor->text(), "By  coefficient");
  EXPECT_EQ(f.cmbxFactor->currentText(), "1");
  EXPECT_EQ(f.cmbxResolution->currentText(), "300");
  EXPECT_EQ(f.cmbxScale->currentText(), "");
  EXPECT_EQ(f.cmbxOrthoResolution->currentText(), "5");
  EXPECT_TRUE(f.cmbxFactor->isEnabled());
  EXPECT_FALSE(f.cmbxScale->isEnabled());
  EXPECT_FALSE(f.cmbxResolution->isEnabled());
  EXPECT_FALSE(f.cmbxOrthoResolution->isEnabled());
  cvxtest::SaveScreenshot(&f, "ortho_resize_form.png");

  Type(f.cmbxFactor, "2.5");
  EXPECT_EQ(f.cmbxOrthoResolution->currentText(), "12.5");

  cvxtest::PressMark(f.rdobtnByScale);
  EXPECT_FALSE(f.cmbxFactor->isEnabled());
  EXPECT_TRUE(f.cmbxScale->isEnabled());
  EXPECT_TRUE(f.lblResolution->isEnabled());
  // A printed dot at 1:100 and 300 dpi covers 8.467 mm of ground.
  Type(f.cmbxScale, "100");
  EXPECT_EQ(f.cmbxFactor->currentText(), "1.693");
  EXPECT_EQ(f.cmbxOrthoResolution->currentText(), "8.465");
  cvxtest::PressKey(f.cmbxResolution, Qt::Key_Down);
  EXPECT_EQ(f.cmbxResolution->currentText(), "400");
  EXPECT_EQ(f.cmbxFactor->currentText(), "1.27");
  Type(f.cmbxScale, "x");
  EXPECT_EQ(f.cmbxFactor->currentText(), "---");
  EXPECT_EQ(f.cmbxOrthoResolution->currentText(), "6.35");

  cvxtest::PressMark(f.rdobtnByOrthoRes);
  EXPECT_TRUE(f.cmbxOrthoResolution->isEnabled());
  EXPECT_FALSE(f.cmbxScale->isEnabled());
  Type(f.cmbxOrthoResolution, "2,5");
  EXPECT_EQ(f.cmbxFactor->currentText(), "0.5");
  Type(f.cmbxOrthoResolution, "fine");
  EXPECT_EQ(f.cmbxFactor->currentText(), "0.5");
  cvxtest::ClickThroughWindow(f.OK);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.Factor(), 0.5);
}

// No factor, a factor of zero (which would divide by zero) and a negative
// one are refused, with the focus on the box the chosen way reads.
TEST(ResizeForm, RefusesFactorsWithoutAResizedOrtho) {
  cvxtest::UiApp();
  struct TCase {
    int Way; // 0 factor, 1 printing scale, 2 ortho resolution
    const char *Text;
  };
  const TCase cases[] = {{0, "0"}, {0, "-2"}, {0, "two"}, {1, "0"}, {1, "x"}, {2, "0"}, {2, "-1"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.Way) + " " + c.Text);
    TResizeForm f(5.0);
    f.show();
    QRadioButton *ways[] = {f.rdpbtnByFactor, f.rdobtnByScale, f.rdobtnByOrthoRes};
    QComboBox *boxes[] = {f.cmbxFactor, f.cmbxScale, f.cmbxOrthoResolution};
    cvxtest::PressMark(ways[c.Way]);
    Type(boxes[c.Way], c.Text);
    QString text;
    cvxtest::AnswerBox(&text);
    cvxtest::ClickThroughWindow(f.OK);
    EXPECT_EQ(text, "Invalid value!");
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(HasFocus(&f, boxes[c.Way]));
  }
}

// With "," as the program's separator both forms are read in every box and
// the derived numbers are shown with ",".
TEST(ResizeForm, CommaLocale) {
  cvxtest::UiApp();
  TSeparator sep(',');
  TResizeForm f(5.0);
  f.show();
  Type(f.cmbxFactor, "1.5");
  EXPECT_EQ(f.cmbxOrthoResolution->currentText(), "7,5");
  cvxtest::ClickThroughWindow(f.OK);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.Factor(), 1.5);

  TResizeForm g(5.0);
  g.show();
  cvxtest::PressMark(g.rdobtnByOrthoRes);
  EXPECT_EQ(g.cmbxOrthoResolution->itemText(0), "0,2");
  Type(g.cmbxOrthoResolution, "1.5");
  EXPECT_EQ(g.cmbxFactor->currentText(), "0,3");
}

// An ortho without a cell size gives no derived values rather than a
// division by zero.
TEST(ResizeForm, NoCellSize) {
  cvxtest::UiApp();
  TResizeForm f(0.0);
  f.show();
  cvxtest::PressMark(f.rdobtnByScale);
  Type(f.cmbxScale, "100");
  EXPECT_EQ(f.cmbxFactor->currentText(), "---");
  cvxtest::PressMark(f.rdobtnByOrthoRes);
  Type(f.cmbxOrthoResolution, "3");
  EXPECT_EQ(f.cmbxFactor->currentText(), "---");
}

TEST(SquareForm, UnitsAndRounding) {
  cvxtest::UiApp();
  TSquareForm f;
  f.SetSqPlane(1.23456);
  f.SetSqLat(2.0004);
  f.SetSqLong(1234567.0);
  f.SetSqAver(0.0000004);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Calculate squares");
  EXPECT_EQ(f.btnOk->text(), QString::fromUtf8("\u041E\u041A"));
  EXPECT_TRUE(f.edtPlane->isReadOnly());
  EXPECT_EQ(f.edtPlane->text(), "1.235");
  EXPECT_EQ(f.edtLat->text(), "2");
  EXPECT_EQ(f.edtLong->text(), "1234567");
  EXPECT_EQ(f.edtAverage->text(), "0");
  cvxtest::SaveScreenshot(&f, "ortho_square_form.png");
  f.cmbxUnits->setCurrentIndex(1);
  EXPECT_EQ(f.edtPlane->text(), "1234560");
  EXPECT_EQ(f.edtLat->text(), "2000400");
  EXPECT_EQ(f.edtLong->text(), "1234567000000");
  EXPECT_EQ(f.edtAverage->text(), "0");
  {
    TSeparator sep(',');
    EXPECT_EQ(TSquareForm::AreaText(1.23456, 0), "1,235");
  }
  cvxtest::ClickThroughWindow(f.btnCancel);
  EXPECT_EQ(f.result(), QDialog::Rejected);
}
