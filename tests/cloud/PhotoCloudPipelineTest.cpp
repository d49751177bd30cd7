// The whole photo cloud through the driver with the build's feature and
// cloud libraries: rendered photographs of a room whose camera data sits in
// their EXIF, features, matches, poses, the dense cloud and its catalogs.
#include "cloud/QsClTypes.h"

#include "../outside/nimbus/RoomScene.h"
#include "platform/SharedLibrary.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

bool OnPath(const char *aProgram) {
  const char *path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  while (start <= p.size()) {
    const size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && fs::exists(fs::path(dir) / aProgram))
      return true;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return false;
}

// exiftool, without a shell, writes the camera data a photographer's camera would.
bool WriteCameraData(const fs::path &aPhoto, double aFocalMM) {
  const std::string focal = "-FocalLength=" + std::to_string(aFocalMM);
  std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original", "-Make=NIKON CORPORATION",
                                   "-Model=NIKON D5100", focal, aPhoto.string()};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "exiftool", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(PhotoCloudPipeline, RenderedRoomBecomesPosedPhotosAndScans) {
  if (!OnPath("colmap") || !OnPath("exiftool"))
    GTEST_SKIP() << "needs the colmap and exiftool programs";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  cvxtest::TempDir dir;
  const std::string t = dir.Path().string() + "/";
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(dir.Path() / "Cloud" / sub);
  const int n = 12;
  const auto files = roomscene::Photograph(dir.Path() / "Photos", n);
  // 600 pixels of focal length on a 23.6 mm sensor 640 pixels wide.
  const double focalMM = roomscene::kFocal * 23.6 / roomscene::kWidth;
  for (const fs::path &f : files)
    ASSERT_TRUE(WriteCameraData(f, focalMM));

  TQsIImageCatalog photos;
  for (const fs::path &f : files)
    photos.AddImage(f.string());
  ASSERT_EQ(photos.ErrorCode(), 0);
  EXPECT_NEAR(photos.GetImage(0)->FocusInPixel(), roomscene::kFocal, 0.01);

  TQsCloud cloud;
  cloud.SetTempDir(t);
  cloud.SetImageCatalog(&photos);
  std::vector<int32_t> errors;
  cloud.SetOnError([&](int32_t c) {
    if (c != 0)
      errors.push_back(c);
  });
  cloud.BeginStage();
  cloud.FindSIFTFeatures();
  ASSERT_EQ(cloud.FeaturelessCount(), 0);
  cloud.SaveFeaturesToFile();
  cloud.MatchKeys();
  ASSERT_EQ(cloud.CloudStep(), TCloudStep::cs_KeysMatched) << ::testing::PrintToString(errors);

  cloud.SaveImagesToFiles();
  cloud.MakeSparseCloud();
  cloud.BundleToPMVS();
  cloud.RadialUndistort();
  ASSERT_EQ(cloud.CloudStep(), TCloudStep::cs_SparseMade) << ::testing::PrintToString(errors);
  cloud.FeatureCatalogs()->ReadTransFormMatrix();
  int posed = 0;
  for (int i = 0; i < cloud.FeatureCatalogs()->Count(); ++i)
    posed += cloud.FeatureCatalogs()->GetFeatureCatalog(i)->UseMatrix();
  EXPECT_EQ(posed, n);
  // Consecutive photos are a step apart: no two camera points coincide.
  const RPoint3DDbl c0 = cloud.FeatureCatalogs()->GetFeatureCatalog(0)->CameraPoint();
  const RPoint3DDbl c1 = cloud.FeatureCatalogs()->GetFeatureCatalog(1)->CameraPoint();
  EXPECT_GT(std::hypot(c0.X - c1.X, c0.Y - c1.Y, c0.Z - c1.Z), 1e-6);

  cloud.ClusterDenseCloud();
  cloud.NoClusterDenseCloud();
  ASSERT_EQ(cloud.CloudStep(), TCloudStep::cs_DenseMade) << ::testing::PrintToString(errors);
  const fs::path out = dir.Path() / "Result";
  fs::create_directories(out);
  cloud.SetConvertResultDir(out.string() + "/");
  cloud.ConvertBinToQPF();
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  const auto &report = cloud.Converter()->ConvertReport();
  ASSERT_FALSE(report.empty());
  int64_t points = 0;
  TScanPointsCatalogKeeper scans;
  for (const RConvertFileReport &r : report) {
    EXPECT_EQ(r.ErrorCode, 0) << r.FileName;
    points += r.PointCount;
    EXPECT_GE(scans.AddCatalog(r.CatalogName, true), 0) << r.CatalogName;
  }
  EXPECT_GT(points, 10000);
  std::printf("photo cloud: %d photos posed, %lld dense points in %zu catalogs\n", posed,
              static_cast<long long>(points), report.size());
  platform::SetLibraryDir({});
}

// Two files of the photo list stopped being photographs after they were
// listed: one now holds text, one was cut short (the decoder would only warn
// and fill its bottom with grey). Neither gets features, both are named, and
// the others are placed without them.
TEST(PhotoCloudPipeline, DamagedPhotographsAreLeftOutAndTheOthersPlaced) {
  if (!OnPath("colmap"))
    GTEST_SKIP() << "needs the colmap program";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  cvxtest::TempDir dir;
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(dir.Path() / "Cloud" / sub);
  const auto files = roomscene::Photograph(dir.Path() / "Photos", 10);
  TQsIImageCatalog photos;
  for (const fs::path &f : files)
    photos.AddImage(f.string());
  ASSERT_EQ(photos.ErrorCode(), 0);
  std::ofstream(files[3], std::ios::trunc) << "this file is no longer a photograph\n";
  fs::resize_file(files[6], fs::file_size(files[6]) * 2 / 3);

  TQsCloud cloud;
  cloud.SetTempDir(dir.Path().string() + "/");
  cloud.SetImageCatalog(&photos);
  std::vector<int32_t> errors;
  cloud.SetOnError([&](int32_t c) {
    if (c != 0)
      errors.push_back(c);
  });
  cloud.BeginStage();
  EXPECT_TRUE(cloud.FindSIFTFeatures());
  EXPECT_EQ(cloud.FeaturelessNames(),
            (std::vector<std::string>{files[3].filename().string(), files[6].filename().string()}));
  EXPECT_EQ(errors, std::vector<int32_t>(2, 10005));
  ASSERT_TRUE(cloud.SaveFeaturesToFile());
  ASSERT_TRUE(cloud.MatchKeys());
  cloud.BeginSparse();
  ASSERT_TRUE(cloud.SaveImagesToFiles());
  ASSERT_TRUE(cloud.MakeSparseCloud()) << ::testing::PrintToString(errors);
  ASSERT_TRUE(cloud.ReadPoses());
  cloud.EndSparse(true);
  const TQsCLFeatureCatalogKeeper &k = *cloud.FeatureCatalogs();
  EXPECT_EQ(k.PosedCount(), 8);
  EXPECT_FALSE(k.GetFeatureCatalog(3)->UseMatrix());
  EXPECT_FALSE(k.GetFeatureCatalog(6)->UseMatrix());
  platform::SetLibraryDir({});
}
