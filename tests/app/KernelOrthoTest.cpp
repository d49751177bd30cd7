// The kernel's ortho facade and its ties to the points facade, the point
// exporter and the CAD stand-in. Apart from KernelTest: the ortho headers and
// the registration headers each name their own base-point type.
#include "app/QsKernelTypes.h"

#include "AppTestEnv.h"

#include "drawing/CadStandIn.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "points/QsInterface.h"
#include "points/QsPointExporter.h"
#include "points/QsTools.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using KernelOrthoTest = cvxtest::AppEnvTest;

TEST_F(KernelOrthoTest, PointsFacadeGetsAndFreesOrthosOfTheOrthoFacade) {
  {
    TQsKernel k;
    k.StartApplication();
    ASSERT_NE(QsOInterface, nullptr);
    EXPECT_EQ(QsOInterface, k.OInterface());
    EXPECT_EQ(QsOInterface->Settings(), k.Settings()->QsOSettings());
    TQsOrthoCatalog &catalog = QsOInterface->OrthoCatalog();
    ASSERT_EQ(catalog.Count(), 0);

    TQsOrtho *ortho = nullptr;
    ASSERT_TRUE(QsInterface->GetOrthoMethod());
    QsInterface->GetOrthoMethod()(ortho);
    ASSERT_NE(ortho, nullptr);
    ASSERT_EQ(catalog.Count(), 1);
    EXPECT_EQ(catalog.Ortho(0), ortho);

    ASSERT_TRUE(QsInterface->DeleteOrthoMethod());
    QsInterface->DeleteOrthoMethod()();
    EXPECT_EQ(catalog.Count(), 0);
  }
  EXPECT_EQ(QsOInterface, nullptr);
  EXPECT_EQ(QsInterface, nullptr);
}

TEST_F(KernelOrthoTest, TheConfiguredCadVariantReachesBothExporters) {
  TQsKernel k;
  k.Settings()->SetAcadVersion(7);
  k.StartApplication();
  EXPECT_EQ(QsInterface->Tools()->PointExporter().AcadVersion(), 7);
  EXPECT_EQ(QsOInterface->OrthoExporter().AcadVersion(), 7);
  // A change in the settings dialog is handed on again.
  k.Settings()->SetAcadVersion(0);
  k.SetAcadVersion();
  EXPECT_EQ(QsInterface->Tools()->PointExporter().AcadVersion(), 0);
  EXPECT_EQ(QsOInterface->OrthoExporter().AcadVersion(), 0);
}

TEST_F(KernelOrthoTest, CadDrawingsLiveInTheInstanceFolderWhileTheRunLasts) {
  const cad::TCadStandInSettings before = cad::CadStandInSettings();
  cad::SetCadStandInSettings({std::string(), "true", {}});
  {
    TQsKernel k;
    EXPECT_EQ(fs::path(cad::CadStandInSettings().Folder), k.Settings()->TempDir() / "CAD");
    // A command chosen before the run is kept.
    EXPECT_EQ(cad::CadStandInSettings().Command, "true");
    // Drawings no CAD program can open outlive the run.
    EXPECT_EQ(fs::path(cad::CadStandInSettings().KeptFolder), FDrawings.Path());
  }
  EXPECT_TRUE(cad::CadStandInSettings().Folder.empty());
  cad::SetCadStandInSettings(before);
}

} // namespace
