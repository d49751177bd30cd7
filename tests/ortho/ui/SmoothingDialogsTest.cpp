// The blur, interpolation and noise dialogs, driven through their widgets:
// the values shown, what is remembered, and what reaches the tools.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "../../scans/ui/UiBoxes.h"
#include "foundation/QsOSettings.h"
#include "ortho/QsOObjectsTypes.h"
#include "ortho/QsOrthoBlurer.h"
#include "ortho/QsOrthoInterpolator.h"
#include "ortho/ui/BlurFrm.h"
#include "ortho/ui/InterpolationFrm.h"
#include "ortho/ui/NoiseCorrectionFrm.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "points/QsOrthoTool.h"
#include "../../foundation/ui/PressMark.h"

namespace {

void Click(TUpDown *aUpDown, int aTimes) {
  QToolButton *b = aTimes > 0 ? aUpDown->UpButton() : aUpDown->DownButton();
  for (int i = 0; i < std::abs(aTimes); ++i)
    cvxtest::ClickThroughWindow(b);
}

void PressEscape(QWidget *aWidget) {
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(aWidget, &esc);
}

// A region of aVertexes vertices (three or more enclose an area).
void AddVertexes(TQsOGraphObject &aRegion, int aVertexes) {
  for (int i = 0; i < aVertexes; ++i)
    aRegion.AddVertex(RPointDbl{double(i), double(i * i)});
}

} // namespace

TEST(OrthoDialogParts, CellSizeText) {
  const std::pair<int, const char *> cases[] = {
      {0, "1. (3x3)"}, {2, "3. (7x7)"}, {4, "5. (11x11)"}, {500, "501. (1003x1003)"}};
  for (const auto &[position, text] : cases)
    EXPECT_EQ(CellSizeText(position), text);
}

TEST(OrthoDialogParts, TypedCellSizeText) {
  struct Case {
    const char *Text;
    bool Read;
    int32_t Position;
  } cases[] = {
      {"4", true, 3},          {" 4. ", true, 3},    {"4. (9x9)", true, 3}, {"9x9", true, 3},
      {"(9 X 9)", true, 3},    {"1", true, 0},       {"3x3", true, 0},      {"501. (1003x1003)", true, 500},
      {"0", false, 0},         {"8x8", false, 0},    {"1x1", false, 0},     {"9x7", false, 0},
      {"", false, 0},          {"four", false, 0},   {"-2", false, 0},      {"4.5", false, 0},
  };
  for (const Case &c : cases) {
    int32_t position = -1;
    EXPECT_EQ(CellSizeFromText(c.Text, position), c.Read) << c.Text;
    if (c.Read) {
      EXPECT_EQ(position, c.Position) << c.Text;
    }
  }
}

// A window typed into the box applies as the arrows would: shown, stored,
// handed to the tool; the interpolation limit follows a typed cell size.
TEST(SmoothingForms, TypedCellSizesApply) {
  cvxtest::UiApp();
  TQsOSettings settings;
  TQsOSettingsBlur &blur = *settings.BlurSettings();
  TBlurForm b(blur, nullptr);
  b.show();
  struct Case {
    const char *Typed, *Shown;
    int32_t Stored;
  } cases[] = {
      {"5", "5. (11x11)", 4}, {"9x9", "4. (9x9)", 3}, {"abc", "4. (9x9)", 3}, {"80", "51. (103x103)", 50},
  };
  for (const Case &c : cases) {
    b.edtCellSize->selectAll();
    cvxtest::TypeText(b.edtCellSize, c.Typed);
    cvxtest::PressKey(b.edtCellSize, Qt::Key_Return);
    EXPECT_EQ(b.edtCellSize->text(), c.Shown) << c.Typed;
    EXPECT_EQ(blur.CellSize(), c.Stored) << c.Typed;
  }
  TQsOrthoBlurer blurer;
  b.ApplyTo(blurer);
  EXPECT_EQ(blurer.CellSize(), 50);

  TInterpolationForm f(settings, nullptr);
  f.show();
  f.edtCellSize->selectAll();
  cvxtest::TypeText(f.edtCellSize, "5");
  cvxtest::PressKey(f.edtCellSize, Qt::Key_Return);
  EXPECT_EQ(f.edtCellSize->text(), "5. (11x11)");
  EXPECT_EQ(f.edtLimitCellSize->text(), "5. (11x11)") << "the limit follows";
  // The limit's window has at least 5x5 cells.
  f.chkbxMultiProcess->setChecked(true);
  ASSERT_TRUE(f.edtLimitCellSize->isEnabled());
  f.edtLimitCellSize->selectAll();
  cvxtest::TypeText(f.edtLimitCellSize, "1");
  cvxtest::PressKey(f.edtLimitCellSize, Qt::Key_Return);
  EXPECT_EQ(f.edtLimitCellSize->text(), "2. (5x5)");
  TQsOrthoInterpolator interpolator;
  f.ApplyTo(interpolator);
  EXPECT_EQ(interpolator.CellSize(), 5);
  EXPECT_EQ(interpolator.LimitCellSize(), 2);
}

// The settings' defaults, the Gaussian-only standard deviation, what is
// stored as it changes, and the values handed to the blurer.
TEST(BlurForm, DefaultsAlgorithmAndValuesToTheBlurer) {
  cvxtest::UiApp();
  TQsOSettings settings;
  TQsOSettingsBlur &blur = *settings.BlurSettings();
  TQsOGraphObject region;
  AddVertexes(region, 3);
  TBlurForm f(blur, &region);
  f.show();
  EXPECT_EQ(f.windowTitle(), "Smooth/Blur");
  EXPECT_EQ(f.edtCellSize->text(), "3. (7x7)");
  EXPECT_EQ(f.cmbxAlgorithm->currentText(), "Gaussian matrix");
  EXPECT_EQ(f.edtQFactor->text(), "3.5");
  EXPECT_TRUE(f.edtQFactor->isEnabled());
  EXPECT_TRUE(f.chkbxBlurIntensive->isChecked());
  EXPECT_TRUE(f.chkbxBlurEquidistance->isChecked());
  EXPECT_EQ(f.cmbxRange->currentText(), " Region ");
  EXPECT_TRUE(f.cmbxRange->isEnabled());
  cvxtest::SaveScreenshot(&f, "ortho_blur_form.png");

  f.cmbxAlgorithm->setCurrentIndex(1);
  EXPECT_FALSE(f.edtQFactor->isEnabled());
  EXPECT_FALSE(f.lblQFactor->isEnabled());
  EXPECT_EQ(blur.Algorithm(), 1);
  f.cmbxAlgorithm->setCurrentIndex(0);
  EXPECT_TRUE(f.edtQFactor->isEnabled());

  Click(f.unbtnCellSize, 3);
  EXPECT_EQ(f.edtCellSize->text(), "6. (13x13)");
  EXPECT_EQ(blur.CellSize(), 5);
  cvxtest::PressMark(f.chkbxBlurIntensive);
  EXPECT_FALSE(blur.Intensive());

  f.edtQFactor->setText("2,25");
  cvxtest::ClickThroughWindow(f.btnRun);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(blur.QFactor(), 2.25);
  TQsOrthoBlurer blurer;
  f.ApplyTo(blurer);
  EXPECT_EQ(blurer.CellSize(), 5);
  EXPECT_FALSE(blurer.AverageMatrix());
  EXPECT_DOUBLE_EQ(blurer.QFactor(), 2.25);
  EXPECT_TRUE(blurer.UseRegion());
  EXPECT_EQ(blurer.Region(), &region);
  EXPECT_FALSE(blurer.BlurIntensive());
  EXPECT_TRUE(blurer.BlurEquidistance());
}

// A standard deviation that is no number keeps the dialog open on its box
// and stores nothing; the cell size is clamped at both ends.
TEST(BlurForm, RefusesAWordAndClampsTheCellSize) {
  cvxtest::UiApp();
  TQsOSettingsBlur blur;
  TBlurForm f(blur, nullptr);
  f.show();
  EXPECT_EQ(f.cmbxRange->currentText(), "Orthophotoplan");
  EXPECT_FALSE(f.cmbxRange->isEnabled());
  Click(f.unbtnCellSize, -5);
  EXPECT_EQ(f.edtCellSize->text(), "1. (3x3)");
  EXPECT_EQ(blur.CellSize(), 0);
  Click(f.unbtnCellSize, 60);
  EXPECT_EQ(blur.CellSize(), 50);

  f.edtQFactor->setText("wide");
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f.btnRun);
  EXPECT_EQ(text, "Invalid value!");
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.focusWidget(), f.edtQFactor);
  EXPECT_DOUBLE_EQ(blur.QFactor(), 3.5);

  PressEscape(&f);
  EXPECT_EQ(f.result(), QDialog::Rejected);
  TQsOrthoBlurer blurer;
  f.ApplyTo(blurer);
  EXPECT_FALSE(blurer.UseRegion());
}

// First opening: both windows 3x3; the limit follows the cell size up;
// Multi Process governs Full Process and the limit; every change is kept.
TEST(InterpolationForm, LimitFollowsAndMultiProcessRule) {
  cvxtest::UiApp();
  TQsOSettings settings;
  TQsOGraphObject two;
  AddVertexes(two, 2);
  {
    TInterpolationForm f(settings, &two);
    f.show();
    EXPECT_EQ(f.windowTitle(), "Interpolation");
    EXPECT_EQ(f.edtCellSize->text(), "1. (3x3)");
    EXPECT_EQ(f.edtLimitCellSize->text(), "1. (3x3)");
    EXPECT_EQ(f.cmbxRange->currentText(), "Ortho");
    EXPECT_FALSE(f.cmbxRange->isEnabled());
    EXPECT_FALSE(f.chkbxFullProcess->isEnabled());
    EXPECT_FALSE(f.edtLimitCellSize->isEnabled());
    cvxtest::SaveScreenshot(&f, "ortho_interpolation_form.png");

    Click(f.unbtnCellSize, 4);
    EXPECT_EQ(f.edtCellSize->text(), "5. (11x11)");
    EXPECT_EQ(f.edtLimitCellSize->text(), "5. (11x11)");
    EXPECT_EQ(settings.InterpolCellSize(), 4);
    EXPECT_EQ(settings.InterpolLimitCellSize(), 4);

    cvxtest::PressMark(f.chkbxMultiProcess);
    cvxtest::PressMark(f.chkbxFullProcess);
    EXPECT_TRUE(settings.InterpolFullProcess());
    EXPECT_TRUE(f.edtLimitCellSize->isEnabled());
    Click(f.unbtnLimitCellSize, 2);
    EXPECT_EQ(settings.InterpolLimitCellSize(), 6);
    cvxtest::PressMark(f.chkbxMultiProcess);
    EXPECT_FALSE(f.chkbxFullProcess->isChecked());
    EXPECT_FALSE(settings.InterpolFullProcess());
    EXPECT_FALSE(f.chkbxFullProcess->isEnabled());
    // Cancel keeps what was changed.
    cvxtest::ClickThroughWindow(f.btnCancel);
  }
  EXPECT_EQ(settings.InterpolCellSize(), 4);
  EXPECT_FALSE(settings.InterpolMultiProcess());

  // The next opening starts where the last one ended; a region of three
  // vertices is offered.
  TQsOGraphObject three;
  AddVertexes(three, 3);
  TInterpolationForm f(settings, &three);
  f.show();
  EXPECT_EQ(f.edtCellSize->text(), "5. (11x11)");
  EXPECT_EQ(f.edtLimitCellSize->text(), "7. (15x15)");
  EXPECT_EQ(f.cmbxRange->currentText(), "Region");
  cvxtest::PressMark(f.chkbxMultiProcess);
  cvxtest::ClickThroughWindow(f.btnRun);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  TQsOrthoInterpolator interpolator;
  f.ApplyTo(interpolator);
  EXPECT_EQ(interpolator.CellSize(), 5);
  EXPECT_EQ(interpolator.LimitCellSize(), 7);
  EXPECT_TRUE(interpolator.MultiProcess());
  EXPECT_FALSE(interpolator.FullProcess());
  EXPECT_TRUE(interpolator.UseRegion());
  EXPECT_EQ(interpolator.Region(), &three);
}

// The limit box always shows the limit that runs: its arrows stop at 5x5.
TEST(InterpolationForm, LimitStaysAtLeastFiveByFive) {
  cvxtest::UiApp();
  TQsOSettings settings;
  settings.SetInterpolMultiProcess(true);
  TInterpolationForm f(settings, nullptr);
  f.show();
  Click(f.unbtnLimitCellSize, 1);
  Click(f.unbtnLimitCellSize, -3);
  EXPECT_EQ(f.edtLimitCellSize->text(), "2. (5x5)");
  TQsOrthoInterpolator interpolator;
  f.ApplyTo(interpolator);
  EXPECT_EQ(interpolator.LimitCellSize(), 2);
}

// The boxes stop at the widest window the interpolator can sum (183, a
// 367 x 367 window), also for a larger size kept from before: a run never
// fails for its window size.
TEST(InterpolationForm, CellSizesStopAtTheToolsLimit) {
  cvxtest::UiApp();
  TQsOSettings settings;
  settings.SetInterpolMultiProcess(true);
  settings.SetInterpolCellSize(400);
  settings.SetInterpolLimitCellSize(450);
  TInterpolationForm f(settings, nullptr);
  f.show();
  const int32_t limit = TQsOrthoInterpolator::MaxCellSize();
  ASSERT_EQ(limit, 183);
  EXPECT_EQ(f.edtCellSize->text(), "183. (367x367)");
  Click(f.unbtnCellSize, 3);
  Click(f.unbtnLimitCellSize, 3);
  EXPECT_EQ(f.edtCellSize->text(), "183. (367x367)");
  EXPECT_EQ(f.edtLimitCellSize->text(), "183. (367x367)");
  TQsOrthoInterpolator interpolator;
  f.ApplyTo(interpolator);
  EXPECT_EQ(interpolator.CellSize(), limit);
  EXPECT_EQ(interpolator.LimitCellSize(), limit);
}

// The radius sets the number of points to five times itself, at most 100;
// nothing is remembered between openings.
TEST(NoiseCorrectionForm, RadiusSetsThePointCount) {
  cvxtest::UiApp();
  {
    TNoiseCorrectionForm f;
    f.show();
    EXPECT_EQ(f.windowTitle(), "Noise Correction");
    EXPECT_EQ(f.chkbxCorrectShotPoints->text(), "Delete \"Shots\"");
    for (QLineEdit *e : {f.edtSelfPointsRadius, f.edtCountInZone, f.edtCountCorrect})
      EXPECT_EQ(e->text(), "1");
    cvxtest::SaveScreenshot(&f, "ortho_noise_form.png");
    Click(f.udbtnSelfPointsRadius, 2);
    EXPECT_EQ(f.edtSelfPointsRadius->text(), "3");
    EXPECT_EQ(f.edtCountInZone->text(), "15");
    Click(f.udbtnSelfPointsRadius, 27);
    EXPECT_EQ(f.edtCountInZone->text(), "100");
    Click(f.unbtmCountInZone, -10);
    Click(f.udbtnCountCorrect, 9);
    EXPECT_EQ(f.edtCountCorrect->text(), "5");
    // The box's Down key steps as the arrow does.
    cvxtest::PressKey(f.edtCountCorrect, Qt::Key_Down);
    EXPECT_EQ(f.edtCountCorrect->text(), "4");
    cvxtest::PressMark(f.chkbxCorrectSelfPoints);
    cvxtest::ClickThroughWindow(f.btnRun);
    EXPECT_EQ(f.result(), QDialog::Accepted);
    TQsOrthoNoiseCorrector corrector;
    f.ApplyTo(corrector);
    EXPECT_TRUE(corrector.CorrectSelfPoints());
    EXPECT_EQ(corrector.SelfPointsRadius(), 30);
    EXPECT_EQ(corrector.CountPointsInZone(), 90);
    EXPECT_FALSE(corrector.CorrectShotPoints());
    EXPECT_EQ(corrector.CountShotPoints(), 4);
  }
  TNoiseCorrectionForm again;
  EXPECT_EQ(again.edtSelfPointsRadius->text(), "1");
  EXPECT_FALSE(again.chkbxCorrectSelfPoints->isChecked());
}
