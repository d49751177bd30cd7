// The kernel's photo-cloud facades: made after the other five, wired to the
// points module's scene and to each other, freed with the kernel.
#include "app/QsKernelTypes.h"
#include "AppTestEnv.h"
#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "points/QsInterface.h"
#include "points/QsObjectsTypes.h"
#include "scans/QsConvertTypes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

using KernelCloudTest = cvxtest::AppEnvTest;

TEST_F(KernelCloudTest, PhotoCloudIsWiredToThePhotosAndTheViews) {
  {
    TQsKernel k;
    QsKernel = &k;
    k.StartApplication();
    ASSERT_NE(QsIInterface, nullptr);
    ASSERT_NE(QsClInterface, nullptr);
    EXPECT_EQ(QsIInterface->Settings(), k.Settings()->QsISettings());
    TQsCloud &cloud = *QsClInterface->Cloud();
    EXPECT_EQ(cloud.ImageCatalog(), QsIInterface->ImageCatalog());
    EXPECT_EQ(QsInterface->Objects()->FeatureCatalogs(), cloud.FeatureCatalogs());
    EXPECT_EQ(cloud.Converter()->SecKey().Key1, QsKernelSecKey.Key1);
    EXPECT_EQ(cloud.Converter()->SecKey().Key2, QsKernelSecKey.Key2);
    // The cloud works in the run's own "Cloud" folder.
    EXPECT_TRUE(fs::is_directory(fs::path(cloud.TempDir()) / "Cloud" / "keys")) << cloud.TempDir();

    // Two photos, the second posed: the views get one camera, its apex one
    // unit along the viewing direction from the centre.
    TQsIImageCatalog &photos = *QsIInterface->ImageCatalog();
    photos.AddImage("/none/a.jpg");
    photos.AddImage("/none/b.jpg");
    TQsCLFeatureCatalogKeeper &keeper = *cloud.FeatureCatalogs();
    TPicPointArray features(1);
    cloud.FeaturesFound(true, "/none/a.jpg", features);
    cloud.FeaturesFound(true, "/none/b.jpg", features);
    TTransformMatrix m;
    m.M[0] = m.M[5] = m.M[10] = m.M[15] = 1;
    m.M[3] = -10, m.M[7] = -20, m.M[11] = -30;
    keeper.GetFeatureCatalog(1)->ApplyMatrix(m);
    std::vector<RQsPhotoCamera> cameras;
    QsInterface->Objects()->PhotoCameras()(cameras);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_DOUBLE_EQ(cameras[0].Apex.X, 10);
    EXPECT_DOUBLE_EQ(cameras[0].Apex.Z, 29);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[0].X, 9.6);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[0].Y, 19.7);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[2].Z, 30);
    // Removing a photo removes its features.
    photos.DeleteImage(0);
    EXPECT_EQ(keeper.Count(), 1);
    EXPECT_EQ(keeper.GetFeatureCatalog(0)->FileName(), "/none/b.jpg");
    QsKernel = nullptr;
  }
  EXPECT_EQ(QsIInterface, nullptr);
  EXPECT_EQ(QsClInterface, nullptr);
}
