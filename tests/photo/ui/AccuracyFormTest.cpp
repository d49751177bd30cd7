// The accuracy window: which elements it lists, their numbers, values in the
// units the user reads and the closing keys.
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "photo/KvProject.h"
#include "photo/ui/AccuracyFrm.h"

namespace {

// Turns a nine-character string into an element mask, '1' marking an element as solved; aBits must
// hold at least nine characters.
TElementsMask Mask(const char *aBits) {
  TElementsMask m{};
  for (size_t i = 0; i < 9; ++i)
    m[i] = aBits[i] == '1';
  return m;
}

// The cell must already exist, since its item is read without a null check.
QString Cell(TAccuracyForm &aForm, int aRow, int aCol) { return aForm.strgrdValues->item(aRow, aCol)->text(); }

// Deviations as the rating leaves them: metres, radians and iteration units.
void FillDeviations(TKvProject &aProject) {
  TOrientationElements &el = aProject.OrientationElements();
  const double sd[9] = {0.0123456789, 0.02, 0.5, std::numbers::pi / 180.0, 0.001, 2e-5, 0.0012341, 0.00075, 0.0};
  for (int e = 0; e < 9; ++e)
    el.SetSKO(e, sd[e]);
  // With a resolution of 1000, the last three deviations are multiplied by 1000 to show in pixels:
  // 0.00075 shows as 0.75.
  aProject.Image().SetResolution(1000);
}

} // namespace

TEST(AccuracyFormTest, ListsOnlySolvedElementsNumberedByElement) {
  cvxtest::UiApp();
  // The default locale is process-wide, so the C locale is set to keep '.' as the decimal
  // separator in every expected string.
  QLocale::setDefault(QLocale::c());
  TKvProject project;
  FillDeviations(project);
  struct Case {
    const char *mask;
    std::vector<QString> numbers;
  } cases[] = {{"111111000", {" 1", " 2", " 3", " 4", " 5", " 6"}},
               {"000000111", {" 7", " 8", " 9"}},
               {"101000001", {" 1", " 3", " 9"}},
               {"000000000", {}}};
  // Column 0 numbers each row by its element's index plus one, with a leading space, so mask
  // 101000001 lists 1, 3 and 9, and an empty mask leaves no rows.
  for (const Case &c : cases) {
    TAccuracyForm f;
    f.SetImgProject(&project, Mask(c.mask));
    ASSERT_EQ(f.strgrdValues->rowCount(), int(c.numbers.size())) << c.mask;
    for (int r = 0; r < int(c.numbers.size()); ++r)
      EXPECT_EQ(Cell(f, r, 0), c.numbers[size_t(r)]) << c.mask;
  }
  // A form with no project already carries the header text.
  EXPECT_EQ(TAccuracyForm().strgrdValues->horizontalHeaderItem(2)->text(), QStringLiteral("SD (Standard deviation):"));
}

TEST(AccuracyFormTest, ValuesInMetresDegreesAndPixels) {
  cvxtest::UiApp();
  QLocale::setDefault(QLocale::c());
  TKvProject project;
  FillDeviations(project);
  TAccuracyForm f;
  f.SetElementsPrecision(4);
  f.SetImgProject(&project, Mask("111111111"));
  ASSERT_EQ(f.strgrdValues->rowCount(), 9);
  // Radians are turned into degrees: pi/180 shows as 1, 0.001 as 0.0573 and 2e-5 as 0.0011. Metres
  // are shown unchanged.
  const char *expect[9][3] = {{"Xs:", "0.0123", "meters"},     {"Ys:", "0.02", "meters"},
                              {"Zs:", "0.5", "meters"},        {"Alpha::", "1", "degrees"},
                              {"Omega:", "0.0573", "degrees"}, {"Kappa:", "0.0011", "degrees"},
                              {"Focus:", "1.234", "pixels"},   {"Xo:", "0.75", "pixels"},
                              {"Yo:", "0", "pixels"}};
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(Cell(f, r, c + 1), QString::fromUtf8(expect[r][c])) << r << ',' << c;
  f.show();
  cvxtest::SaveScreenshot(&f, "photo_accuracy_form.png");

  // The locale's separator is used.
  QLocale::setDefault(QLocale(QLocale::German));
  TAccuracyForm g;
  g.SetElementsPrecision(4);
  g.SetImgProject(&project, Mask("100000000"));
  EXPECT_EQ(Cell(g, 0, 2), QStringLiteral("0,0123"));
  // Restores the C locale so that later tests are not read in German.
  QLocale::setDefault(QLocale::c());
}

TEST(AccuracyFormTest, OkAcceptsEscapeCancels) {
  cvxtest::UiApp();
  TAccuracyForm f;
  // As the default button, OK is pressed by Return.
  EXPECT_TRUE(f.btnOk->isDefault());
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  // Accepting hid the dialog, so it is shown again for Escape to reach it.
  f.show();
  cvxtest::PressKey(&f, Qt::Key_Escape);
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_FALSE(f.isVisible());
}
