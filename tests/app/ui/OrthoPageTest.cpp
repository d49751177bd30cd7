// The orthophoto page shows the newest ortho of the kernel's ortho facade.
#include "app/ui/QsMainFrm.h"

#include "../../scans/ui/UiBoxes.h"
#include "../AppTestEnv.h"
#include "app/QsKernelTypes.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "scans/QsOrtho.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class OrthoPage : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
  }
  void TearDown() override {
    Form.reset();
    AppEnvTest::TearDown();
  }
  std::unique_ptr<TQsMainForm> Form;
};

TEST_F(OrthoPage, ShowsTheNewestOrthoFitted) {
  Form = std::make_unique<TQsMainForm>();
  Form->SetStartDelay(1);
  Form->FormCreate();
  Form->resize(1000, 700);
  Form->show();
  Form->SelectModule(mpOrtho);
  ASSERT_NE(QsOInterface, nullptr);
  QWidget *panel = Form->tbshtOrtho()->findChild<QWidget *>(QStringLiteral("pnlOrthoView"));
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(Form->Action(QStringLiteral("acnOpenOrtho"))->isEnabled()) << "the ortho frame is not there";

  // An ortho made the way the points page asks for one: a green raster.
  TQsOrtho *ortho = nullptr;
  QsOInterface->SetOrthoMethod(ortho);
  ASSERT_NE(ortho, nullptr);
  RQsOrthoHeader h;
  h.Width = 40;
  h.Height = 30;
  h.Scale = 100;
  h.FileAccuracy = 10000;
  h.Range = TRect{0, 29, 39, 0};
  ClearViewerTransformMatrix(h.Matrix);
  ortho->CreateOrtho(h, false);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 40; ++c)
      reinterpret_cast<uint32_t *>(ortho->ValueI()->GetScanLine(r))[c] = 0x0A00C000u;
  QsOInterface->OrthoCatalog().ApplyLastOrtho();
  QEventLoop loop;
  QTimer::singleShot(50, &loop, &QEventLoop::quit);
  loop.exec();

  const QImage image = panel->grab().toImage();
  int green = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      green += qGreen(image.pixel(x, y)) > 150 && qRed(image.pixel(x, y)) < 60;
  // Fitted: the raster fills most of the panel's shorter side.
  EXPECT_GT(green, image.width() * image.height() / 3) << image.width() << "x" << image.height();
  cvxtest::SaveScreenshot(Form.get(), "main_ortho_panel.png");

  QsOInterface->OrthoCatalog().DeleteOrtho(0);
  EXPECT_EQ(QsOInterface->OrthoCatalog().Count(), 0);
}

} // namespace
