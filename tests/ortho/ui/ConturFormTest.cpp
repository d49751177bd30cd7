#include "ortho/ui/ConturFrm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <gtest/gtest.h>

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "../../foundation/ui/PressMark.h"
#include "ortho/QsOrthoContour.h"
#include "platform/Locale.h"

namespace {

// Clicks the up (or down) arrow of an up-down as the mouse would.
void ClickArrow(TQsUpDown *aUpDown, bool aUp) {
  QStyleOptionSpinBox opt;
  opt.initFrom(aUpDown);
  opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QRect r = aUpDown->style()->subControlRect(QStyle::CC_SpinBox, &opt,
                                                   aUp ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, aUpDown);
  const QPointF at = r.center();
  QMouseEvent press(QEvent::MouseButtonPress, at, aUpDown->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(aUpDown, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, aUpDown->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(aUpDown, &release);
}

} // namespace

// The dialog opens with its texts and start values, and the boxes beside
// the up-downs and the track bar follow them; a screenshot shows it.
TEST(ConturForm, StartValuesAndShownPositions) {
  cvxtest::UiApp();
  TConturForm f;
  f.show();
  EXPECT_EQ(f.windowTitle(), "Select contour ");
  EXPECT_EQ(f.lblBlurMatrixSize->text(), "Blur matrix size:");
  EXPECT_EQ(f.lblQFactor->text(), "Blur coefficient:");
  EXPECT_EQ(f.lblTanFactor->text(), "Tangent coefficient:");
  EXPECT_EQ(f.lblContrast->text(), "Contrast:");
  EXPECT_EQ(f.chkbxNegative->text(), "Invert the image");
  EXPECT_EQ(f.btnOk->text(), QString::fromUtf8("\xD0\x9E\xD0\x9A")); // Cyrillic
  EXPECT_EQ(f.btnCancel->text(), "Cancel");
  EXPECT_EQ(f.lblContrastMin->text(), "1");
  EXPECT_EQ(f.lblContrastMax->text(), "200");

  EXPECT_EQ(f.edtBlurMatrixSize->text(), "3 x 3");
  EXPECT_EQ(f.edtQFactor->text(), QString("3") + QChar(platform::DecimalSeparator()) + "5");
  EXPECT_EQ(f.edtTanFactor->text(), "2");
  EXPECT_EQ(f.edtContrast->text(), "100");
  EXPECT_TRUE(f.chkbxNegative->isChecked());
  EXPECT_TRUE(f.edtBlurMatrixSize->isReadOnly());
  EXPECT_EQ(f.trkbrContrast->pageStep(), 10);
  EXPECT_EQ(f.trkbrContrast->tickInterval(), 10);

  for (int i = 0; i < 3; ++i)
    ClickArrow(f.udbtnBlurMatrixSize, true);
  EXPECT_EQ(f.edtBlurMatrixSize->text(), "9 x 9");
  // The up-downs stop at their ends.
  ClickArrow(f.unbtnTanFactor, false);
  EXPECT_EQ(f.edtTanFactor->text(), "2");
  for (int i = 0; i < 12; ++i)
    ClickArrow(f.unbtnTanFactor, true);
  EXPECT_EQ(f.edtTanFactor->text(), "10");
  cvxtest::PressKey(f.trkbrContrast, Qt::Key_PageUp);
  cvxtest::PressKey(f.trkbrContrast, Qt::Key_Right);
  EXPECT_EQ(f.edtContrast->text(), "111");
  cvxtest::SaveScreenshot(&f, "ortho_contour_dialog.png");
}

// OK hands the values to the contour tool, the typed coefficient read with
// either separator; a coefficient that is no number leaves the tool as it
// was; Cancel and Esc close without OK.
TEST(ConturForm, OkGivesTheValuesToTheContourTool) {
  cvxtest::UiApp();
  {
    TConturForm f;
    f.show();
    ClickArrow(f.udbtnBlurMatrixSize, true);
    ClickArrow(f.unbtnTanFactor, true);
    ClickArrow(f.unbtnTanFactor, true);
    cvxtest::PressKey(f.trkbrContrast, Qt::Key_PageDown);
    cvxtest::PressMark(f.chkbxNegative);
    f.edtQFactor->clear();
    cvxtest::TypeText(f.edtQFactor, "2,75");
    cvxtest::ClickThroughWindow(f.btnOk);
    EXPECT_EQ(f.result(), QDialog::Accepted);
    TQsOrthoContour c;
    ASSERT_TRUE(f.ApplyTo(c));
    EXPECT_EQ(c.BlurSize(), 3);
    EXPECT_DOUBLE_EQ(c.QFactor(), 2.75);
    EXPECT_EQ(c.TanFactor(), 4);
    EXPECT_EQ(c.Contrast(), 90);
    EXPECT_FALSE(c.Negative());

    f.edtQFactor->setText("1.5");
    ASSERT_TRUE(f.ApplyTo(c));
    EXPECT_DOUBLE_EQ(c.QFactor(), 1.5);
    f.edtQFactor->setText("abc");
    EXPECT_FALSE(f.ApplyTo(c));
    EXPECT_DOUBLE_EQ(c.QFactor(), 1.5);
    EXPECT_EQ(c.BlurSize(), 3);
  }
  {
    TConturForm f;
    f.show();
    cvxtest::ClickThroughWindow(f.btnCancel);
    EXPECT_EQ(f.result(), QDialog::Rejected);
    EXPECT_FALSE(f.isVisible());
  }
  {
    TConturForm f;
    f.show();
    cvxtest::PressKey(&f, Qt::Key_Escape);
    EXPECT_EQ(f.result(), QDialog::Rejected);
    EXPECT_FALSE(f.isVisible());
  }
}
