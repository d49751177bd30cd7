// The whole photo cloud through the driver with the build's feature and
// cloud libraries: rendered photographs of a room whose camera data sits in
// their EXIF, features, matches, poses, the dense cloud and its catalogs.
#include "cloud/QsClTypes.h"

#include "../outside/nimbus/RoomScene.h"
#include "platform/SharedLibrary.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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

// The converging series downscaled 4 times, each copy with its original's
// EXIF as any tool that copies the EXIF keeps it: the focal-plane resolution
// and pixel size of a 1920 x 1440 picture, and a lens's nominal focal length
// 4 % long. The catalogue takes the focal length for the picture as it is;
// the sparse stage refines it to the true one and places every photograph.
TEST(PhotoCloudPipeline, DownscaledCopiesWithTheirOriginalsExifGetTheirOwnFocal) {
  if (!OnPath("colmap") || !OnPath("exiftool"))
    GTEST_SKIP() << "needs the colmap and exiftool programs";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  cvxtest::TempDir dir;
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(dir.Path() / "Cloud" / sub);
  const auto poses = roomscene::Resized(roomscene::ConvergingPoses(12, 8), 480, 360);
  const double trueFocal = poses[0].Focal;
  const auto files = roomscene::Photograph(dir.Path() / "Photos", poses);
  // The original: 4 x 480 pixels on a 6.4 mm sensor (7620 pixels per inch),
  // a 6 mm lens (1800 px) that its EXIF calls 6.24 mm.
  std::string names;
  for (const fs::path &f : files)
    names += " " + cvxtest::Quote(f.string());
  int st = -1;
  cvxtest::Shell("exiftool -q -overwrite_original -n -Make=Acme -Model=Field-1 -FocalLength=6.24 "
                 "-FocalPlaneXResolution=7620 -FocalPlaneYResolution=7620 -FocalPlaneResolutionUnit=2 "
                 "-ExifImageWidth=1920 -ExifImageHeight=1440" + names,
                 &st);
  ASSERT_EQ(st, 0) << "exiftool (scripts/deps)";
  TQsIImageCatalog photos;
  for (const fs::path &f : files)
    photos.AddImage(f.string());
  ASSERT_EQ(photos.ErrorCode(), 0);
  EXPECT_NEAR(photos.GetImage(0)->FocusInPixel(), 1.04 * trueFocal, 0.01);

  TQsCloud cloud;
  cloud.SetTempDir(dir.Path().string() + "/");
  cloud.SetImageCatalog(&photos);
  std::vector<int32_t> errors;
  cloud.SetOnError([&](int32_t c) {
    if (c != 0)
      errors.push_back(c);
  });
  struct TTexts {
    std::mutex Lock;
    std::string All;
  } texts;
  const RCloudWindow window{&texts, [](void *, intptr_t, intptr_t) {},
                            [](void *c, const char *t) {
                              auto *x = static_cast<TTexts *>(c);
                              std::lock_guard<std::mutex> lock(x->Lock);
                              x->All += std::string(t) + "\n";
                            }};
  cloud.SetDllWnd(&window);
  cloud.BeginStage();
  ASSERT_TRUE(cloud.FindSIFTFeatures());
  ASSERT_TRUE(cloud.SaveFeaturesToFile());
  ASSERT_TRUE(cloud.MatchKeys()) << ::testing::PrintToString(errors);
  cloud.BeginSparse();
  ASSERT_TRUE(cloud.SaveImagesToFiles());
  ASSERT_TRUE(cloud.MakeSparseCloud()) << ::testing::PrintToString(errors) << texts.All;
  cloud.EndSparse(true);

  // The pose list: focal lengths, and each pair's relative rotation against
  // the true one (free of the model's own frame). The list's camera looks
  // down -z with y up, the scene's down +z with y down.
  std::ifstream in(dir.Path() / "Cloud/sparse/list.rd.txt");
  int count = 0;
  in >> count;
  ASSERT_EQ(count, int(files.size())) << texts.All;
  std::vector<cv::Matx33d> rotations(files.size());
  double worstFocal = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    std::string path;
    double focal, k1, k2;
    in >> path >> focal >> k1 >> k2;
    EXPECT_EQ(path, files[k].string());
    worstFocal = std::max(worstFocal, std::abs(focal - trueFocal));
    for (double &v : rotations[k].val)
      in >> v;
    double t[3];
    in >> t[0] >> t[1] >> t[2];
  }
  const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
  double worstAngle = 0;
  for (size_t i = 0; i < files.size(); ++i)
    for (size_t j = i + 1; j < files.size(); ++j) {
      const cv::Matx33d truth = flip * poses[i].R * poses[j].R.t() * flip;
      const cv::Matx33d diff = (rotations[i] * rotations[j].t()) * truth.t();
      const double c = std::clamp((cv::trace(diff) - 1) / 2, -1.0, 1.0);
      worstAngle = std::max(worstAngle, std::acos(c) * 180 / CV_PI);
    }
  std::printf("downscaled copies with the original's EXIF: catalogue focal %.2f px, placed %d of %zu, focal off by "
              "up to %.2f px, worst relative rotation %.4f deg\n%s",
              photos.GetImage(0)->FocusInPixel(), count, files.size(), worstFocal, worstAngle, texts.All.c_str());
  EXPECT_LT(worstFocal, 0.005 * trueFocal);
  EXPECT_LT(worstAngle, 0.2);
  EXPECT_NE(texts.All.find("focal length refined: 45"), std::string::npos) << texts.All;
  EXPECT_NE(texts.All.find(" px (the photographs give 468 px)"), std::string::npos) << texts.All;
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  cloud.SetDllWnd(nullptr);
  platform::SetLibraryDir({});
}
