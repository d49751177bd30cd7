/*
 * Drives the view settings dialog and the histogram image through their widgets. The Form fixture
 * gives the dialog a mark catalog and a Z angle of 0. The dialog tests type angles and see which
 * plane gets checked, click planes and inversions and read the angles back, and round-trip the
 * plane table. They also swap the marks-plane callback to steer By Mark, and check that an invalid
 * angle keeps the dialog open. The histogram test draws equal bins and drags the minimum cursor
 * with sent mouse events.
 */
#include "points/ui/ViewSettingsFrm.h"
#include "points/ui/QsHistoImage.h"
#include "points/QsHistoViewer.h"
#include "points/QsMarkCatalog.h"
#include "points/ViewScene.h"
#include "platform/Locale.h"
#include "scans/ui/UiBoxes.h"
#include "../../foundation/ui/WindowClick.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// With marks the catalog holds (0,0,1), (1,1,1) and (2,4,1). Form(false) leaves it empty, which
// disables By Mark.
struct Form {
  TQsMarkCatalog marks;
  std::unique_ptr<TViewSettingsForm> f;
  explicit Form(bool aWithMarks = true) {
    cvxtest::UiApp();
    if (aWithMarks)
      for (int i = 0; i < 3; ++i)
        marks.AddMark(RPoint3DDbl{double(i), double(i * i), 1});
    f = std::make_unique<TViewSettingsForm>(&marks, 270, 0);
    // Z starts at 0 because any other Z matches no plane, as Z = 5 below shows by selecting
    // Custom.
    f->edtAngleZ->setText("0");
  }
  // Typing ends in the text; each change fires the edit's change handler.
  void Type(QLineEdit *e, const QString &t) { e->setText(t); }
};

TEST(ViewSettingsForm, TypedAnglesSelectAPlane) {
  Form x;
  TViewSettingsForm &f = *x.f;
  EXPECT_EQ(f.windowTitle(), "View");
  EXPECT_EQ(f.cmbxPerspective->currentText(), "Orthographic");
  x.Type(f.edtAngleX, "90");
  x.Type(f.edtAngleY, "0");
  EXPECT_TRUE(f.rdobtnXY->isChecked());
  EXPECT_TRUE(f.chkbxInvertY->isChecked());
  EXPECT_FALSE(f.chkbxInvertX->isChecked());
  EXPECT_FALSE(f.chkbxInvertZ->isEnabled());

  // A nonzero Z leaves no plane to match, so Custom is checked, the Y inversion is cleared and the
  // X box is disabled.
  x.Type(f.edtAngleZ, "5");
  EXPECT_TRUE(f.rdobtnCustom->isChecked());
  EXPECT_FALSE(f.chkbxInvertY->isChecked());
  EXPECT_FALSE(f.chkbxInvertX->isEnabled());

  // A comma reads as the decimal separator, whatever the program's is.
  platform::SetDecimalSeparator('.');
  x.Type(f.edtAngleZ, "0");
  // With '.' as the separator, "1,5" still parses as 1.5. That is no plane angle, so Custom stays
  // checked, and OK accepts it as valid.
  x.Type(f.edtAngleX, "1,5");
  EXPECT_TRUE(f.rdobtnCustom->isChecked());
  f.show();
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(f.result(), QDialog::Accepted);
}

TEST(ViewSettingsForm, PlanesWriteTheirAngles) {
  Form x;
  TViewSettingsForm &f = *x.f;
  f.show();
  cvxtest::ClickThroughWindow(f.rdobtnXZ);
  EXPECT_EQ(f.edtAngleX->text(), "0");
  EXPECT_EQ(f.edtAngleY->text(), "0");
  EXPECT_FALSE(f.chkbxInvertY->isEnabled());
  cvxtest::ClickThroughWindow(f.chkbxInvertZ);
  EXPECT_EQ(f.edtAngleX->text(), "180");
  EXPECT_EQ(f.edtAngleY->text(), "0");
  EXPECT_TRUE(f.rdobtnXZ->isChecked());
  cvxtest::ClickThroughWindow(f.rdobtnYZ); // clears the inversions
  EXPECT_FALSE(f.chkbxInvertZ->isChecked());
  EXPECT_EQ(f.edtAngleY->text(), "90");
  cvxtest::ClickThroughWindow(f.chkbxInvertY);
  cvxtest::ClickThroughWindow(f.chkbxInvertZ);
  EXPECT_EQ(f.edtAngleX->text(), "180");
  EXPECT_EQ(f.edtAngleY->text(), "270");

  // Table both ways for every plane and inversion.
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 4; ++k) {
      // Bit 0 of k is the first inversion and bit 1 the second, so k = 3 inverts both. The angles
      // each combination writes must map back to the same plane and flags with Z at 0.
      int32_t ax, ay, plane;
      bool i1, i2;
      QsPlaneAngles(p, k & 1, k & 2, ax, ay);
      ASSERT_TRUE(QsPlaneOfAngles(ax, ay, 0, plane, i1, i2));
      EXPECT_EQ(plane, p);
      EXPECT_EQ(i1, bool(k & 1));
      EXPECT_EQ(i2, bool(k & 2));
    }

  // 2-D type: orthographic only.
  f.cmbxViewType->setCurrentIndex(1);
  f.cmbxPerspective->setCurrentIndex(1);
  // Going back to view type 0 (the 2-D type) resets the perspective chosen under type 1 to index 0
  // and disables the combo.
  f.cmbxViewType->setCurrentIndex(0);
  EXPECT_EQ(f.cmbxPerspective->currentIndex(), 0);
  EXPECT_FALSE(f.cmbxPerspective->isEnabled());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&f, &esc); // closes without validating
  EXPECT_EQ(f.result(), QDialog::Rejected);
}

TEST(ViewSettingsForm, ByMarksAndInvalidValues) {
  Form x;
  TViewSettingsForm &f = *x.f;
  EXPECT_TRUE(f.btnByMark->isEnabled());
  EXPECT_FALSE(Form(false).f->btnByMark->isEnabled());
  f.show();

  // No plane (too few usable marks): nothing changes.
  f.SetOnMarksPlane([](const TQsMarkCatalog &, double &, double &) { return false; });
  // The failing callback reports no plane, so the typed 12 survives and no override cursor is left
  // set.
  x.Type(f.edtAngleX, "12");
  cvxtest::ClickThroughWindow(f.btnByMark);
  EXPECT_EQ(f.edtAngleX->text(), "12");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A plane facing the view (plan view, AX 270) is taken as it is; one facing
  // away is turned round.
  f.SetOnMarksPlane([](const TQsMarkCatalog &aMarks, double &o, double &a) {
    EXPECT_EQ(aMarks.Count(), 3);
    o = 260;
    a = 10;
    return true;
  });
  cvxtest::ClickThroughWindow(f.btnByMark);
  EXPECT_EQ(f.edtAngleX->text(), "260");
  EXPECT_EQ(f.edtAngleY->text(), "10");
  // A plane facing away comes back turned round: X becomes -80 from 80, and Y becomes 190 from 10
  // + 180.
  f.SetOnMarksPlane([](const TQsMarkCatalog &, double &o, double &a) {
    o = 80;
    a = 10;
    return true;
  });
  cvxtest::ClickThroughWindow(f.btnByMark);
  EXPECT_EQ(f.edtAngleX->text(), "-80");
  EXPECT_EQ(f.edtAngleY->text(), "190");

  // AnswerBox is set up before the click so that it catches the message box's text. The dialog
  // then stays shown with focus on the bad field.
  x.Type(f.edtAngleY, "abc");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnOk);
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.focusWidget(), f.edtAngleY);
}

// Levels 20000 to 80000 put the cursors at x = 35 and x = 125. That is 90 px for 60000 levels, so
// the 15 px drag below lands the minimum on 30000. Before DrawHistogram the picture stays null.
TEST(HistoImage, PaintsBinsAndCursorsAndDragsABound) {
  cvxtest::UiApp();
  viewscene::Scene sc;
  sc.Add("a.qpf", viewscene::GridScan(0, 0, 0, 2, 0));
  sc.keeper.Catalog(0)->SetLevels(20000, 80000);
  TQsHistoViewer h;
  h.SetPointsCatalogs(&sc.keeper);
  h.SetHistoLength(150);
  TQsHistoImage img(h);
  img.resize(270, 115);
  img.SetScanNumber(0);
  img.show();
  EXPECT_TRUE(img.Picture().isNull()); // cleared
  std::vector<int32_t> counts(150, 20);
  h.DrawHistogram(counts.data(), 0, 1.0);
  QImage pic = img.Picture();
  ASSERT_FALSE(pic.isNull());
  EXPECT_EQ(pic.pixelColor(10, 105 - 10), QColor(0x80, 0x80, 0x80)); // bin 5, 20 high
  EXPECT_NE(pic.pixelColor(10, 105 - 30), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(pic.pixelColor(35, 108), QColor(Qt::black)); // the minimum cursor's apex
  EXPECT_EQ(pic.pixelColor(125, 108), QColor(Qt::black));

  // Release events carry no held button, and press and move carry the left one, as a real drag
  // would.
  auto mouse = [&](QEvent::Type t, int x, int y) {
    QMouseEvent e(t, QPointF(x, y), QPointF(x, y), Qt::LeftButton,
                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    QApplication::sendEvent(&img, &e);
  };
  mouse(QEvent::MouseButtonPress, 35, 110);
  pic = img.Picture();
  // While the cursor is held it is drawn filled. After release only its outline shows, at its new
  // x.
  EXPECT_EQ(pic.pixelColor(35, 111), QColor(Qt::black)); // held: filled
  mouse(QEvent::MouseMove, 50, 110);
  EXPECT_EQ(sc.keeper.Catalog(0)->MinI(), 30000);
  mouse(QEvent::MouseButtonRelease, 50, 110);
  EXPECT_FALSE(h.MouseDown());
  pic = img.Picture();
  EXPECT_EQ(pic.pixelColor(50, 108), QColor(Qt::black)); // the cursor moved to x = 50
  EXPECT_NE(pic.pixelColor(50, 111), QColor(Qt::black)); // outline only
}

} // namespace
