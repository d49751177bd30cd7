// The scan registration and mark moving dialogs on two clipboard scans.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "../../scans/ui/UiBoxes.h"
#include "registration/QsScanRegister.h"
#include "registration/ui/MoveMarksFrm.h"
#include "registration/ui/RegisterFrm.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// Two catalogs are added, each named from the keeper's buffer number at the moment of the call, so
// the forms below have two scans to offer.
struct TTwoScans {
  TScanPointsCatalogKeeper Keeper;
  TTwoScans() {
    for (int i = 0; i < 2; ++i)
      Keeper.AddCatalog("~Qs~CB~" + std::to_string(Keeper.BufferNumber()), false);
  }
};

double Cell(const TRegistrationForm &f, int k) {
  return f.Edit[k]->text().replace(',', '.').toDouble();
}

} // namespace

TEST(RegistrationForm, GivenAnglesAndTheChoiceOfScans) {
  cvxtest::UiApp();
  TTwoScans scans;
  TQsScanRegister reg;
  // The last argument, 1, is the viewed scan, which the checks below expect as the preselected
  // work scan.
  TRegistrationForm f(&reg, &scans.Keeper, 1);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  EXPECT_EQ(f.windowTitle(), "Scan Registration");
  EXPECT_EQ(f.cmbxBaseScanNumber->itemText(0), "Geodata");
  EXPECT_EQ(f.cmbxRegisterScan->itemText(0), "All Scans");
  EXPECT_EQ(f.cmbxRegisterScan->count(), 3);
  // The viewed scan is the work scan.
  EXPECT_EQ(f.cmbxRegisterScan->currentIndex(), 2);
  // Combo index 2 gives scan number 1: the index less one for the leading "All Scans" entry, which
  // is also why index 0 later gives -1.
  EXPECT_EQ(reg.RegisterScanNumber(), 1);
  EXPECT_EQ(f.CalcType(), 0);
  EXPECT_TRUE(f.btnSetAngles->isEnabled());
  // Given angles all 0: the matrix is cleared, element 15 included.
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(Cell(f, k), 0.0) << k;
  EXPECT_FALSE(f.strgrdDelta->isEnabled());

  // A turn of 90 degrees about the vertical with a shift, typed with commas.
  f.edtA->setText("90,0");
  f.edtDX->setText("10,5");
  cvxtest::ClickThroughWindow(f.btnSetAngles);
  // Of the 16 elements, 15 is the corner set to 1 and 3 carries the X shift 10.5; for a 90 degree
  // turn only the magnitude of element 1 is checked, not its sign.
  EXPECT_EQ(reg.TransformMatrix()[15], 1.0);
  EXPECT_NEAR(reg.TransformMatrix()[3], 10.5, 1e-12);
  EXPECT_NEAR(std::fabs(reg.TransformMatrix()[1]), 1.0, 1e-12);
  EXPECT_NEAR(Cell(f, 3), 10.5, 1e-9);
  cvxtest::SaveScreenshot(&f, "registration_form.png");

  // A bad number is refused where it was typed.
  f.edtK->setText("k");
  QString text;
  // text receives the message that the refused click shows.
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnSetAngles);
  EXPECT_TRUE(text.contains("Invalid value!"));

  // Registering algorithms make nothing of "All Scans": no pairs, cleared.
  f.edtK->setText("0");
  f.cmbxRegisterScan->setCurrentIndex(0);
  EXPECT_EQ(reg.RegisterScanNumber(), -1);
  // Algorithm 4 makes the angle entry read-only, and with "All Scans" chosen the register keeps no
  // marks and a zero matrix, corner included.
  f.cmbxAlgorithm->setCurrentIndex(4);
  EXPECT_EQ(f.CalcType(), 4);
  EXPECT_FALSE(f.btnSetAngles->isEnabled());
  EXPECT_TRUE(f.edtA->isReadOnly());
  EXPECT_EQ(reg.TransformMatrix()[15], 0.0);
  EXPECT_EQ(reg.MarkCount(), 0);
  // Base combo index 1 gives base scan 0, after the leading "Geodata" entry.
  f.cmbxBaseScanNumber->setCurrentIndex(1);
  EXPECT_EQ(reg.BaseScanNumber(), 0);
}

TEST(MoveMarksForm, RefusesOneScanOnBothSides) {
  cvxtest::UiApp();
  TTwoScans scans;
  TMoveMarksForm f(&scans.Keeper);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  EXPECT_EQ(f.windowTitle(), "Marks Moving");
  EXPECT_EQ(f.edtTolerance->text(), "1");
  EXPECT_EQ(f.cmbxBaseScan->currentIndex(), 0);
  EXPECT_EQ(f.cmbxDestScan->currentIndex(), 1);
  EXPECT_EQ(f.lblMoved->text(), "0");
  cvxtest::SaveScreenshot(&f, "move_marks_form.png");
  // Both combos now point at scan 0, so OK must show a message and leave the dialog rejected.
  f.cmbxDestScan->setCurrentIndex(0);
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_TRUE(text.contains("Two identical scans selected!"));
  EXPECT_EQ(f.result(), QDialog::Rejected);
  // The tolerance is typed with a comma and read back as 2.5 once two different scans are chosen.
  f.edtTolerance->setText("2,5");
  f.cmbxDestScan->setCurrentIndex(1);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(f.Tolerance(), 2.5);
}
