// The kernel's ortho facade and its ties to the points facade, the point
// exporter and the CAD stand-in. Apart from KernelTest: the ortho headers and
// the registration headers each name their own base-point type.
#include "app/QsKernelTypes.h"

#include "AppTestEnv.h"

#include "drawing/CadStandIn.h"
#include "ortho/QsAngularImages.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsPrjImageManager.h"
#include "foundation/vrxBMP.h"
#include "support/TestSupport.h"
#include "points/QsInterface.h"
#include "points/QsPointExporter.h"
#include "points/QsTools.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// Fills and reads back the registration's point records (in a file of its
// own: its header and the photographs' name their point types alike).
bool PointTransformKeepsItsPoints();

namespace {

using KernelOrthoTest = cvxtest::AppEnvTest;

TEST_F(KernelOrthoTest, PointsFacadeGetsAndFreesOrthosOfTheOrthoFacade) {
  {
    TQsKernel k;
    k.StartApplication();
    ASSERT_NE(QsOInterface, nullptr);
    EXPECT_EQ(QsOInterface, k.OInterface());
    EXPECT_EQ(QsOInterface->Settings(), k.Settings()->QsOSettings());
    EXPECT_EQ(QsOInterface->OrthoScanCreator().PointsCatalogs(), QsInterface->PointsCatalogs());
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

// In the whole program the registration's point records and the
// photographs' base points are both in use: synchronising image projects
// (which copies base points about) merges their points, and the point
// transform still keeps its own.
TEST_F(KernelOrthoTest, SynchronisingImageProjectsWorksInTheWholeProgram) {
  cvxtest::TempDir src, prj;
  TQsPrjImageManager m;
  m.SetPrjPath(prj.Path().string());
  TKvCamera camera;
  for (const char *n : {"East", "West"}) {
    TBMPMem b;
    b.CreateBMP("", 40, 30, 0, 24);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 3 * 40; ++x)
        b.GetScanLine(y)[x] = static_cast<uint8_t>(x + y);
    const fs::path img = src / (std::string(n) + ".bmp");
    b.SaveBMPFile(img.string());
    m.AddPrjImage(TImageWriteFormat::iwfBMP, n, img.string(), camera, 0, TCoordinateSystemOrientation::csoRight);
    ASSERT_EQ(m.ErrorCode(), 0) << n;
    TBasePoints own;
    own.SetFileName(m.PrjImage(m.ImgCount() - 1).Project().BasePointsFileName());
    own.AddPoint("A1", "kerb", 512000.25, 6210000.5, 88.125);
    own.AddPoint(std::string("B") + n[0], "", 512003.5, 6210001.75, 88.5);
    own.WritePoints();
    ASSERT_EQ(own.ErrorCode(), 0) << n;
  }
  m.BasePoints().SetFileName((prj / "BasePoints.dat").string());
  m.SyncBasePoints();
  ASSERT_EQ(m.ErrorCode(), 0) << m.SyncFailedFile();
  TBasePoints common;
  common.SetFileName((prj / "BasePoints.dat").string());
  common.ReadPoints();
  EXPECT_EQ(common.ErrorCode(), 0);
  EXPECT_EQ(common.Count(), 2); // A1 is one point, BE and BW stand at one place
  for (int32_t i = 0; i < common.Count(); ++i)
    EXPECT_GT(common.GetPoint(i).X, 512000.0) << i;
  EXPECT_TRUE(PointTransformKeepsItsPoints());
}

} // namespace
