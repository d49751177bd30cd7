// The kernel's photo-cloud facades: made after the other five, wired to the
// points module's scene and to each other, freed with the kernel.
#include "app/QsKernelTypes.h"
#include "AppTestEnv.h"
#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "points/QsInterface.h"
#include "points/QsObjectsTypes.h"
#include "platform/FileMapping.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

#include <gtest/gtest.h>

#include <cstring>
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
    // A crop from the top-left corner moved the principal point 32 px right
    // and 24 px down of the middle of 640 x 480: the picture moves so that
    // the viewing direction still meets it there; the apex stays.
    TQsClFeatureCatalog &posed = *keeper.GetFeatureCatalog(1);
    posed.SetPhotoSize(640, 480);
    RClCamera camera;
    camera.Focal = 512;
    camera.PrincipalX = 32;
    camera.PrincipalY = 24;
    posed.SetCamera(camera);
    cameras.clear();
    QsInterface->Objects()->PhotoCameras()(cameras);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_DOUBLE_EQ(cameras[0].Apex.X, 10);
    EXPECT_DOUBLE_EQ(cameras[0].Apex.Y, 20);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[0].X, 9.6 - 0.8 * 0.05);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[0].Y, 19.7 + 0.6 * 0.05);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[2].X, 10.4 - 0.8 * 0.05);
    EXPECT_DOUBLE_EQ(cameras[0].Corners[2].Y, 20.3 + 0.6 * 0.05);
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

namespace {
// A dense point file as the cloud library writes it: x, y, z as
// little-endian floats, red, green, blue and a spare byte; a patch of wall
// 3 m wide either side of the cloud's origin, heights below and above it.
void WriteDenseFile(const fs::path &aFile, float aDepth) {
  std::string bytes;
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 40; ++j) {
      const float xyz[3] = {-1.5f + 0.05f * float(i), aDepth, -1.0f + 0.05f * float(j)};
      for (float v : xyz) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b)
          bytes += char(uint8_t(bits >> (8 * b)));
      }
      bytes += char(uint8_t(100 + i)), bytes += char(uint8_t(80 + j)), bytes += char(60), bytes += char(0);
    }
  cvxtest::WriteFileBytes(aFile, bytes);
}
} // namespace

// "Construct cloud" into the folder of a scan open on the points page does
// not replace that scan's file (which would leave the scan on a file no
// longer on disk, its later saves lost): the file is refused as the other
// converters refuse it, and stays as it was.
TEST_F(KernelCloudTest, PhotoCloudConversionLeavesTheFileOfAnOpenScan) {
  TQsKernel k;
  QsKernel = &k;
  k.StartApplication();
  TQsCloud &cloud = *QsClInterface->Cloud();
  std::vector<int32_t> errors;
  QsClInterface->SetOnError([&](int32_t c) {
    if (c != 0)
      errors.push_back(c);
  });
  const fs::path work = fs::path(cloud.TempDir()) / "Cloud";
  const fs::path bin = work / "dense" / "cluster-0000.bin";
  cvxtest::WriteFileBytes(work / "options" / "scans.txt", bin.string() + "\r\n");
  cvxtest::TempDir out;
  cloud.SetConvertResultDir(out.Path().string() + "/");
  const fs::path catalog = out / "cluster-0000.qpf";

  // The first cloud is converted and opened as a scan.
  WriteDenseFile(bin, 4.0f);
  cloud.ConvertBinToQPF();
  ASSERT_EQ(cloud.Converter()->ConvertReport().size(), 1u);
  ASSERT_EQ(cloud.Converter()->ConvertReport()[0].ErrorCode, 0);
  ASSERT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  ASSERT_GE(QsInterface->PointsCatalogs()->AddCatalog(catalog.string(), true), 0);
  const std::string before = cvxtest::ReadFileBytes(catalog);
  const platform::TFileIdentity identity = platform::FileIdentityOf(catalog.string());

  // A second cloud, of another wall, into the same folder.
  WriteDenseFile(bin, 7.5f);
  cloud.ConvertBinToQPF();
  ASSERT_EQ(cloud.Converter()->ConvertReport().size(), 1u);
  EXPECT_EQ(cloud.Converter()->ConvertReport()[0].ErrorCode, kErrTargetOpen);
  EXPECT_EQ(errors, std::vector<int32_t>{kErrTargetOpen});
  EXPECT_TRUE(platform::FileIdentityOf(catalog.string()) == identity);
  EXPECT_TRUE(cvxtest::ReadFileBytes(catalog) == before);
  QsKernel = nullptr;
}
