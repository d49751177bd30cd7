// The calculation window: runs on its worker give exactly what a direct run
// of the adjustment gives, Stop and Esc end an endless run, the residual grid,
// the shown decimals, and Save then Accuracy with the project's file.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "../../scans/ui/UiBoxes.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvProject.h"
#include "photo/ui/AccuracyFrm.h"
#include "photo/ui/CalculateEVOFrm.h"

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// A terrestrial camera written out from the collinearity formula (rows A, B,
// C of the rotation by alpha, omega, kappa), independent of the code's own.
struct RPose {
  double Xs, Ys, Zs, Alpha, Omega, Kappa, Focus, Xo, Yo; // Focus, Xo, Yo in pixels
};

void Pixel(const RPose &t, int W, int H, int Res, double X, double Y, double Z, double &aCol, double &aRow) {
  const double sa = std::sin(t.Alpha * kDeg), ca = std::cos(t.Alpha * kDeg);
  const double sw = std::sin(t.Omega * kDeg), cw = std::cos(t.Omega * kDeg);
  const double sk = std::sin(t.Kappa * kDeg), ck = std::cos(t.Kappa * kDeg);
  const double m[3][3] = {{ca * ck - sa * sw * sk, sa * cw, -ca * sk - sa * sw * ck},
                          {-sa * ck - ca * sw * sk, ca * cw, sa * sk - ca * sw * ck},
                          {cw * sk, sw, cw * ck}};
  const double u[3] = {X - t.Xs, Y - t.Ys, Z - t.Zs};
  double v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = m[0][c] * u[0] + m[1][c] * u[1] + m[2][c] * u[2];
  const double x = (t.Focus / Res) * v[0] / v[1] + t.Xo / Res;
  const double y = (t.Focus / Res) * v[2] / v[1] + t.Yo / Res;
  aCol = x * Res + (W - 1) / 2.0;
  aRow = (H - 1) / 2.0 - y * Res;
}

// A project of aCount control points seen by aTruth with pixel noise, plus
// one measurement whose control point is not in the list.
struct Scene {
  static constexpr int W = 4000, H = 3000, Res = 1000;
  RPose Truth{10, -30, 5, 8, -5, 3, 3000, 15, -10};
  TKvProject Project;

  explicit Scene(int aCount) {
    Project.Image().SetWidth(W);
    Project.Image().SetHeight(H);
    Project.Image().SetResolution(Res);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(0, 20), uy(0, 10), uz(-3, 12);
    std::normal_distribution<double> noise(0, 0.3);
    while (Project.BasePoints().Count() < aCount) {
      const double X = ux(rng), Y = uy(rng), Z = uz(rng);
      double c, r;
      Pixel(Truth, W, H, Res, X, Y, Z, c, r);
      if (c < 0 || c > W - 1 || r < 0 || r > H - 1)
        continue;
      Project.BasePoints().AddPoint("C" + std::to_string(Project.BasePoints().Count() + 1), "", X, Y, Z);
      Project.DefinePoints().DefinePoint(Project.BasePoints().GetPoint(Project.BasePoints().Count() - 1).ID,
                                         c + noise(rng), r + noise(rng));
    }
    Project.DefinePoints().DefinePoint(987654, 100, 100); // no control point of that ID
    Project.OrientationElements().SetElements(Truth.Xs + 0.8, Truth.Ys - 1.5, Truth.Zs + 0.4, Truth.Alpha + 2,
                                              Truth.Omega - 1.5, Truth.Kappa + 1, 3004.6, Truth.Xo, Truth.Yo);
  }

  // What the preparation window hands the batch for the exterior elements.
  void Prepare(TKvCalculatorByPointsBatch &b) {
    b.SetBasePoints(Project.BasePoints());
    b.SetDefinePoints(&Project.DefinePoints());
    b.SetDeltaPoints(&Project.DeltaPoints());
    b.Elements().Assign(Project.OrientationElements());
    b.SetImage(&Project.Image());
    TElementsMask mask{};
    for (int p = 0; p < 6; ++p)
      mask[size_t(p)] = true;
    b.SetUseFactor(false);
    b.SetAlgorithm(TLeastSquaresAlgorithm::lsaInvert);
    b.SetElementsMask(mask);
    b.Prepare();
  }
};

// Lets the window handle its events until the worker's run has ended.
void WaitForRun(TCalculateEVOForm &f) {
  for (int i = 0; f.Running() && i < 2000000; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_FALSE(f.Running());
}

int ShownIterations(TCalculateEVOForm &f) { return f.lblIterationNumberVal->text().toInt(); }

} // namespace

TEST(CalculateEVOFormTest, WorkerRunsEqualADirectRunAndStopEndsAnEndlessRun) {
  cvxtest::UiApp();
  QLocale::setDefault(QLocale::c());
  Scene s(40);
  TKvCalculatorByPointsBatch direct, shown;
  s.Prepare(direct);
  s.Prepare(shown);

  TCalculateEVOForm f(shown.Calculator());
  f.SetImgProject(&s.Project);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  EXPECT_FALSE(f.btnStop->isEnabled());
  EXPECT_FALSE(f.btnSave->isEnabled());
  EXPECT_FALSE(f.btnAccuracy->isEnabled());
  EXPECT_TRUE(f.lblDeltaCaptions[0]->isEnabled());
  EXPECT_FALSE(f.lblDeltaCaptions[6]->isEnabled()); // focus is not solved

  // Seven iterations by Run, then one by Step, against the same run made directly.
  f.udbtnIterationCount->setValue(7);
  cvxtest::ClickThroughWindow(f.btnRun);
  EXPECT_TRUE(f.btnStop->isEnabled() || !f.Running());
  WaitForRun(f);
  direct.Calculator().SetIterationCount(7);
  direct.Calculator().Run();
  EXPECT_EQ(ShownIterations(f), 7);
  cvxtest::ClickThroughWindow(f.btnStep);
  WaitForRun(f);
  direct.Calculator().SetIterationCount(1);
  direct.Calculator().Run();
  EXPECT_EQ(ShownIterations(f), 8);
  for (int e = 0; e < 9; ++e)
    EXPECT_EQ(shown.Calculator().Elements().GetElement(e), direct.Calculator().Elements().GetElement(e)) << e;
  EXPECT_TRUE(f.btnSave->isEnabled());
  EXPECT_TRUE(f.btnRun->isEnabled());
  EXPECT_FALSE(f.btnStop->isEnabled());
  // Converged to the pose that took the photograph (the noise is 0.3 pixel).
  EXPECT_NEAR(shown.Calculator().Elements().Xs(), s.Truth.Xs, 0.02);
  EXPECT_NEAR(shown.Calculator().Elements().Kappa(), s.Truth.Kappa, 0.02);

  // Residual grid: one row per measurement; the one without a control point stays empty.
  const int n = s.Project.DefinePoints().Count();
  ASSERT_EQ(f.strgrdDelta->rowCount(), n);
  EXPECT_EQ(f.strgrdDelta->item(0, 1)->text(), QStringLiteral("C1"));
  EXPECT_EQ(f.strgrdDelta->item(n - 1, 0), nullptr);
  const TMatrix *L = shown.Calculator().LeastSquares().MatrixL();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(f.strgrdDelta->item(2, 2)->text(), FormatRounded(L->GetValue(2, 0) * Scene::Res, 3));
  EXPECT_EQ(f.strgrdDelta->item(2, 3)->text(), FormatRounded(L->GetValue(n + 2, 0) * Scene::Res, 3));
  // Max: the first point whose residual exceeds all earlier ones.
  int maxPoint = -1;
  double maxValue = 0;
  for (int i = 0; i < n; ++i)
    for (double v : {std::fabs(L->GetValue(i, 0)), std::fabs(L->GetValue(n + i, 0))})
      if (v > maxValue)
        maxValue = v, maxPoint = i;
  ASSERT_GE(maxPoint, 0);
  EXPECT_EQ(f.edtMaxName->text(), QStringLiteral("C%1").arg(maxPoint + 1));
  cvxtest::SaveScreenshot(&f, "photo_calculate_evo_form.png");

  // Iteration count 0 runs until Stop; the window keeps handling events meanwhile.
  f.udbtnIterationCount->setValue(0);
  cvxtest::ClickThroughWindow(f.btnRun);
  ASSERT_TRUE(f.Running());
  EXPECT_FALSE(f.btnRun->isEnabled());
  EXPECT_FALSE(f.udbtnIterationCount->isEnabled());
  for (int i = 0; ShownIterations(f) < 200 && i < 2000000; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(ShownIterations(f), 200);
  cvxtest::ClickThroughWindow(f.btnStop);
  WaitForRun(f);
  EXPECT_EQ(ShownIterations(f), shown.Calculator().IterationNumber());
  EXPECT_GT(shown.Calculator().IterationNumber(), 200);
  EXPECT_TRUE(f.btnRun->isEnabled());
  EXPECT_EQ(f.focusWidget(), f.btnSave);
}

TEST(CalculateEVOFormTest, DecimalsSaveAccuracyAndEscapeDuringARun) {
  cvxtest::UiApp();
  QLocale::setDefault(QLocale::c());
  QTemporaryDir dir;
  Scene s(12);
  const std::string file = QDir(dir.path()).filePath("OE.txt").toStdString();
  s.Project.OrientationElements().SetFileName(file);
  TKvCalculatorByPointsBatch b;
  s.Prepare(b);
  auto f = std::make_unique<TCalculateEVOForm>(b.Calculator());
  f->SetImgProject(&s.Project);
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));

  // Focus, Xo and Yo show three decimals fewer: 2 rounds the focus to tens.
  EXPECT_EQ(f->lblValues[6]->text(), QStringLiteral("3004.6"));
  f->udbtnElementsPrecision->setValue(2);
  EXPECT_EQ(f->lblValues[6]->text(), QStringLiteral("3000"));
  EXPECT_EQ(f->lblValues[0]->text(), QStringLiteral("10.8"));
  f->udbtnElementsPrecision->setValue(6);
  // No adjustment yet: no residuals and no largest deviation.
  EXPECT_EQ(f->strgrdDelta->item(0, 2)->text(), QStringLiteral("0"));
  EXPECT_TRUE(f->edtMaxName->text().isEmpty());

  f->udbtnIterationCount->setValue(10);
  cvxtest::ClickThroughWindow(f->btnRun);
  WaitForRun(*f);
  // A save that cannot write its file says so and stays available.
  QDir().mkpath(QString::fromStdString(file)); // a folder where the file goes
  QString text;
  cvxtest::AnswerBox(&text);
  cvxtest::ClickThroughWindow(f->btnSave);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Error: "))) << text.toStdString();
  EXPECT_TRUE(f->btnSave->isEnabled());
  EXPECT_FALSE(f->btnAccuracy->isEnabled());
  QDir().rmdir(QString::fromStdString(file));
  cvxtest::ClickThroughWindow(f->btnSave);
  EXPECT_FALSE(f->btnSave->isEnabled());
  ASSERT_TRUE(f->btnAccuracy->isEnabled());
  TOrientationElements reread;
  reread.SetFileName(file);
  reread.ReadElements();
  EXPECT_EQ(reread.ErrorCode(), 0);
  EXPECT_NEAR(reread.Xs(), b.Calculator().Elements().Xs(), 1e-9);

  int rows = -1;
  cvxtest::WhenOpen<TAccuracyForm>([&rows](TAccuracyForm *a) {
    rows = a->strgrdValues->rowCount();
    cvxtest::SaveScreenshot(a, "photo_accuracy_after_calculation.png");
    cvxtest::ClickThroughWindow(a->btnOk);
  });
  cvxtest::ClickThroughWindow(f->btnAccuracy);
  EXPECT_EQ(rows, 6);
  EXPECT_FALSE(f->btnAccuracy->isEnabled());
  EXPECT_GT(s.Project.OrientationElements().GetSKO(0), 0.0);

  // Esc in the middle of an endless run stops it and closes the window.
  f->udbtnIterationCount->setValue(0);
  cvxtest::ClickThroughWindow(f->btnRun);
  ASSERT_TRUE(f->Running());
  cvxtest::PressKey(f.get(), Qt::Key_Escape);
  EXPECT_FALSE(f->Running());
  EXPECT_EQ(f->result(), QDialog::Rejected);
  const int32_t stoppedAt = b.Calculator().IterationNumber();
  f.reset(); // the calculator is left without the window's handler
  b.Calculator().SetIterationCount(1);
  b.Calculator().Run();
  EXPECT_EQ(b.Calculator().IterationNumber(), stoppedAt + 1);
}
