// The preparation window: the choice of unknowns and its mask, the typed
// values it refuses, and what Calculate hands to the orientation batch.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include "../../scans/ui/UiBoxes.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvCalculatorPreValues.h"
#include "photo/KvProject.h"
#include "photo/ui/EnterValuesFrm.h"
#include "../../foundation/ui/PressMark.h"

namespace {

// Each test declares this before the form, so the batch, values and points the form is built on
// are destroyed after the form.
struct Fixture {
  TKvCalculatorByPointsBatch batch;
  TKvCalculatorPreValues preValues;
  TBasePoints basePoints;
  TKvProject project;
};

// Clearing and focusing first makes the typed keys replace the old text instead of being appended
// to it.
void SetText(QLineEdit *aEdit, const QString &aText) {
  aEdit->clear();
  aEdit->setFocus();
  cvxtest::TypeText(aEdit, aText);
}

} // namespace

// The mask has one character per check box. For example, choice 0 sets all nine to 1, unticking Zs
// clears the third character and turns the combo to Manually, and ticking Zs again brings All
// back.
TEST(EnterValuesFormTest, ChoiceAndBoxesFollowEachOther) {
  cvxtest::UiApp();
  Fixture fx;
  TEnterValuesForm f(fx.batch, fx.preValues, fx.basePoints);
  EXPECT_EQ(f.cmbxEVO->currentText(), QStringLiteral("Exterior"));
  // The default Exterior choice ticks the first six boxes and leaves the last three clear.
  EXPECT_EQ(f.EVOMask(), QStringLiteral("111111000"));
  EXPECT_TRUE(f.chkbxK->isChecked());
  EXPECT_FALSE(f.chkbxF->isChecked());
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));

  f.ApplyChoice(0);
  EXPECT_EQ(f.EVOMask(), QStringLiteral("111111111"));
  EXPECT_EQ(f.cmbxEVO->currentText(), QStringLiteral("All"));
  cvxtest::PressMark(f.chkbxZs);
  EXPECT_EQ(f.EVOMask(), QStringLiteral("110111111"));
  EXPECT_EQ(f.cmbxEVO->currentText(), QStringLiteral("Manually"));
  cvxtest::PressMark(f.chkbxZs);
  EXPECT_EQ(f.cmbxEVO->currentText(), QStringLiteral("All"));

  // Index 2 (Inner) ticks only the last three boxes.
  f.ApplyChoice(2);
  EXPECT_EQ(f.EVOMask(), QStringLiteral("000000111"));
  EXPECT_EQ(f.cmbxEVO->currentText(), QStringLiteral("Inner"));
  cvxtest::PressMark(f.chkbxXs);
  // Xs was ticked by hand, so keeping the boxes gives 100000111 rather than Inner's 000000111.
  f.ApplyChoice(3); // "Manually" leaves the boxes as they are
  EXPECT_EQ(f.EVOMask(), QStringLiteral("100000111"));
}

TEST(EnterValuesFormTest, ShowsElementsAndRefusesInvalidValues) {
  cvxtest::UiApp();
  // The C locale makes the expected texts use a dot as separator, whatever the machine's locale.
  QLocale::setDefault(QLocale::c());
  Fixture fx;
  // The values show the rounding: 10.1234567 at 6 decimals is 10.123457, 2400.12345 at 3 is
  // 2400.123, and -1.0004 at 3 is -1.000, shown as -1 without trailing zeros.
  fx.project.OrientationElements().SetElements(10.1234567, -2, 3.5, 1.25, -0.5, 90, 2400.12345, 0.5, -1.0004);
  TEnterValuesForm f(fx.batch, fx.preValues, fx.basePoints);
  f.SetImgProject(&fx.project);
  // Angles and coordinates with 6 decimals, focus and principal point with 3.
  EXPECT_EQ(f.edtXs->text(), QStringLiteral("10.123457"));
  EXPECT_EQ(f.edtF->text(), QStringLiteral("2400.123"));
  EXPECT_EQ(f.edtYo->text(), QStringLiteral("-1"));

  int calculations = 0;
  // Counts the callback's runs; it must stay 0 while any check refuses the input.
  f.SetOnCalculate([&](TKvProject &) { ++calculations; });
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  QString text;
  // No measured points yet.
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnCalc);
  EXPECT_EQ(text, QStringLiteral("Measured points are not found!"));

  fx.project.DefinePoints().DefinePoint(1, 10, 20);
  SetText(f.edtZs, QStringLiteral("1x"));
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnCalc);
  EXPECT_EQ(text, QStringLiteral("Invalid value!"));
  // A refused value puts focus back on the edit holding it, and nothing is calculated.
  EXPECT_EQ(f.focusWidget(), f.edtZs);
  EXPECT_EQ(calculations, 0);

  // Focus must be a number before preliminary values, then three points.
  SetText(f.edtF, QStringLiteral("abc"));
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnPreValues);
  EXPECT_EQ(text, QStringLiteral("Invalid value!"));
  EXPECT_EQ(f.focusWidget(), f.edtF);
  // Accepted because a comma is read as the decimal separator, as the strict parsing test also
  // checks.
  SetText(f.edtF, QStringLiteral("2400,5"));
  fx.project.DefinePoints().DefinePoint(2, 30, 40);
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnPreValues);
  EXPECT_EQ(text, QStringLiteral("Not enough points (minimum 3)!"));
  // A failed point count leaves the typed text as it was.
  EXPECT_EQ(f.edtF->text(), QStringLiteral("2400,5"));
  cvxtest::SaveScreenshot(&f, "photo_enter_values_form.png");

  // Three points pass the check but the calculator needs more: the edits stay.
  fx.project.DefinePoints().DefinePoint(3, 50, 10);
  const QString xsBefore = f.edtXs->text();
  cvxtest::ClickThroughWindow(f.btnPreValues);
  // The calculator reports an error, and the edits keep their texts.
  EXPECT_EQ(fx.preValues.ErrorCode(), 12008);
  EXPECT_EQ(f.edtXs->text(), xsBefore);
  EXPECT_EQ(f.edtF->text(), QStringLiteral("2400,5"));

  // A comma is read as the decimal separator; the batch gets the values and
  // the mask. The project's elements wait for the calculation dialog's Save.
  const double savedZs = fx.project.OrientationElements().Zs(), savedF = fx.project.OrientationElements().Focus();
  SetText(f.edtZs, QStringLiteral("7,25"));
  cvxtest::ClickThroughWindow(f.btnCalc);
  // The callback ran once, but the values went only to the batch, not into the project.
  EXPECT_EQ(calculations, 1);
  EXPECT_DOUBLE_EQ(fx.project.OrientationElements().Zs(), savedZs);
  EXPECT_DOUBLE_EQ(fx.project.OrientationElements().Focus(), savedF);
  EXPECT_DOUBLE_EQ(fx.batch.Elements().Zs(), 7.25);
  EXPECT_DOUBLE_EQ(fx.batch.Elements().Focus(), 2400.5);
  const TElementsMask &m = fx.batch.ElementsMask();
  // Only the six exterior elements are in the mask, as set by the default Exterior choice.
  EXPECT_TRUE(m[0] && m[5]);
  EXPECT_FALSE(m[6] || m[8] || m[KV_MASK_POLINOM]);
  // After a calculation, focus moves to Cancel.
  EXPECT_EQ(f.focusWidget(), f.btnCancel);

  cvxtest::PressKey(&f, Qt::Key_Escape);
  EXPECT_EQ(f.result(), QDialog::Rejected);
}

// 123456.789 is large enough to need group separators, and German and French use a comma for
// decimals, so the shown texts must still parse back to the same numbers.
TEST(EnterValuesFormTest, ShownValuesReadBackInEveryLocale) {
  cvxtest::UiApp();
  // Kept so the default locale can be restored after the loop and later tests are not affected.
  const QLocale saved;
  for (QLocale::Language l : {QLocale::English, QLocale::German, QLocale::French}) {
    QLocale::setDefault(QLocale(l));
    Fixture fx;
    fx.project.OrientationElements().SetElements(123456.789, 0, 0, 0, 0, 0, 2400.5, 0, 0);
    TEnterValuesForm f(fx.batch, fx.preValues, fx.basePoints);
    f.SetImgProject(&fx.project);
    double xs = 0, focus = 0;
    EXPECT_TRUE(ParseOrientationReal(f.edtXs->text(), xs)) << f.edtXs->text().toStdString();
    EXPECT_TRUE(ParseOrientationReal(f.edtF->text(), focus)) << f.edtF->text().toStdString();
    EXPECT_DOUBLE_EQ(xs, 123456.789);
    EXPECT_DOUBLE_EQ(focus, 2400.5);
  }
  QLocale::setDefault(saved);
}

// Surrounding spaces, a comma separator and an exponent are accepted; empty text, two dots, inf,
// nan and trailing letters are refused.
TEST(EnterValuesFormTest, ParsesRealsStrictly) {
  struct {
    const char *text;
    bool ok;
    double value;
  } cases[] = {{"1.5", true, 1.5}, {" -2,25 ", true, -2.25}, {"1e3", true, 1000}, {"", false, 0},
               {"1.2.3", false, 0}, {"inf", false, 0},   {"nan", false, 0},   {"12a", false, 0}};
  for (const auto &c : cases) {
    // The value is compared only when parsing succeeds.
    double v = -99;
    EXPECT_EQ(ParseOrientationReal(QString::fromLatin1(c.text), v), c.ok) << c.text;
    if (c.ok)
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}
