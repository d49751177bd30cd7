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
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace {

// What the sparse stage made of photographs of the room taken from aPoses:
// the focal length the catalogue read, each placed photograph's focal
// length against the true one, the poses against the true ones (each
// pair's relative rotation, free of the model's own frame, and the centres
// after the similarity that fits them best), and the library's texts.
struct TSparseRun {
  bool Made = false;
  double CatalogueFocal = 0;
  int Placed = 0;
  double WorstFocal = 0, WorstAngle = 0, WorstCentre = 0;
  // The model's depth against its breadth, over the truth's, less one: how
  // far the sparse points' plane lies from the photographs' centres, against
  // the distance between the first and the last centre.
  double DepthError = 0;
  double SparseSeconds = 0; // the sparse stage's own time, for the record
  std::vector<double> Focals; // taken, of each placed photograph
  std::vector<size_t> Which;  // each placed photograph's index in the list
  std::string Texts;
  std::vector<int32_t> Errors;
  // On request, the dense cloud in the scene's frame (by the centres'
  // similarity); where the sparse stage wrote principal points beside the
  // bundle, also the one made without them.
  std::vector<cv::Vec3f> Dense, DenseAtTheMiddle;
  bool PrincipalPoints = false;
  // On request, points of the scene's faces projected into the placed
  // photographs by their catalogs (pose list and principal points read as
  // the program reads them) against the true pixels: the median and the
  // worst distance in pixels, and the same with every principal point at
  // the photograph's middle.
  int Projected = 0;
  double ProjectionMedian = -1, ProjectionWorst = -1;
  double MiddleMedian = -1, MiddleWorst = -1;
  std::string PrincipalPointsNote;
};

// Where a scene point truly lies in photograph aPhoto (pixel centres at
// integers); false where it does not lie within it.
using TTruePixel = std::function<bool(size_t aPhoto, const cv::Vec3d &aPoint, cv::Point2d &aPixel)>;

// Where a point of the cloud's frame lies in a posed photograph by its
// catalog: the pose list's camera through the catalog's focal length and
// principal point (or the middle).
cv::Point2d CatalogPixel(const TQsClFeatureCatalog &aCatalog, const cv::Vec3d &aPoint, bool aMiddle) {
  const double *m = aCatalog.TransformMatrix()->M; // its 3 x 3 block is R transposed
  cv::Vec3d x;
  for (int r = 0; r < 3; ++r)
    x[r] = m[r] * aPoint[0] + m[4 + r] * aPoint[1] + m[8 + r] * aPoint[2] + m[4 * r + 3];
  const RClCamera &c = aCatalog.Camera();
  const double px = -x[0] / x[2], py = -x[1] / x[2];
  const double r2 = px * px + py * py, d = 1 + c.K1 * r2 + c.K2 * r2 * r2;
  return {(aCatalog.PhotoWidth() - 1) / 2.0 + (aMiddle ? 0 : c.PrincipalX) + c.Focal * d * px,
          (aCatalog.PhotoHeight() - 1) / 2.0 + (aMiddle ? 0 : c.PrincipalY) - c.Focal * d * py};
}

TSparseRun SparseStage(const fs::path &aDir, const std::vector<fs::path> &aFiles,
                       const std::vector<roomscene::TPose> &aPoses, bool aDense = false,
                       const std::vector<roomscene::TRect> *aScene = nullptr, const TTruePixel &aTruePixel = {}) {
  TSparseRun out;
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(aDir / "Cloud" / sub);
  TQsIImageCatalog photos;
  for (const fs::path &f : aFiles)
    photos.AddImage(f.string());
  EXPECT_EQ(photos.ErrorCode(), 0);
  out.CatalogueFocal = photos.GetImage(0)->FocusInPixel();
  TQsCloud cloud;
  cloud.SetTempDir(aDir.string() + "/");
  cloud.SetImageCatalog(&photos);
  cloud.SetOnError([&](int32_t c) {
    if (c != 0)
      out.Errors.push_back(c);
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
  out.Made = cloud.FindSIFTFeatures() && cloud.SaveFeaturesToFile() && cloud.MatchKeys();
  cloud.BeginSparse();
  const auto sparseFrom = std::chrono::steady_clock::now();
  out.Made = out.Made && cloud.SaveImagesToFiles() && cloud.MakeSparseCloud();
  out.SparseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sparseFrom).count();
  cloud.EndSparse(out.Made);
  cloud.SetDllWnd(nullptr);
  out.Texts = texts.All;
  if (!out.Made)
    return out;

  // The pose list's camera looks down -z with y up, the scene's down +z with y down.
  std::ifstream in(aDir / "Cloud/sparse/list.rd.txt");
  in >> out.Placed;
  std::vector<size_t> which;
  std::vector<cv::Matx33d> rotations;
  std::vector<cv::Vec3d> centres;
  for (int k = 0; k < out.Placed; ++k) {
    std::string path;
    double focal, k1, k2;
    cv::Matx33d R;
    cv::Vec3d t;
    in >> path >> focal >> k1 >> k2;
    for (double &v : R.val)
      in >> v;
    in >> t[0] >> t[1] >> t[2];
    const auto at = std::find(aFiles.begin(), aFiles.end(), fs::path(path));
    EXPECT_NE(at, aFiles.end()) << path;
    if (at == aFiles.end())
      continue;
    which.push_back(size_t(at - aFiles.begin()));
    out.WorstFocal = std::max(out.WorstFocal, std::abs(focal - aPoses[which.back()].Focal));
    out.Focals.push_back(focal);
    rotations.push_back(R);
    centres.push_back(-(R.t() * t));
  }
  // In the image list's order, each once.
  EXPECT_EQ(std::adjacent_find(which.begin(), which.end(), std::greater_equal<size_t>()), which.end());
  out.Which = which;
  const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
  for (size_t i = 0; i < which.size(); ++i)
    for (size_t j = i + 1; j < which.size(); ++j) {
      const cv::Matx33d truth = flip * aPoses[which[i]].R * aPoses[which[j]].R.t() * flip;
      const cv::Matx33d diff = (rotations[i] * rotations[j].t()) * truth.t();
      const double c = std::clamp((cv::trace(diff) - 1) / 2, -1.0, 1.0);
      out.WorstAngle = std::max(out.WorstAngle, std::acos(c) * 180 / CV_PI);
    }
  // The similarity taking the read centres onto the true ones (least squares).
  const size_t m = which.size();
  if (m < 3)
    return out;
  cv::Vec3d meanRead(0, 0, 0), meanTrue(0, 0, 0);
  for (size_t k = 0; k < m; ++k) {
    meanRead += centres[k] / double(m);
    meanTrue += aPoses[which[k]].C / double(m);
  }
  cv::Matx33d cov = cv::Matx33d::zeros();
  double spread = 0;
  for (size_t k = 0; k < m; ++k) {
    const cv::Vec3d a = centres[k] - meanRead, b = aPoses[which[k]].C - meanTrue;
    cov += cv::Matx33d(b[0] * a[0], b[0] * a[1], b[0] * a[2], b[1] * a[0], b[1] * a[1], b[1] * a[2], b[2] * a[0],
                       b[2] * a[1], b[2] * a[2]);
    spread += a.dot(a);
  }
  cv::Mat w, u, vt;
  cv::SVD::compute(cv::Mat(cov), w, u, vt);
  cv::Matx33d U(u), Vt(vt);
  cv::Matx33d D = cv::Matx33d::eye();
  if (cv::determinant(U * Vt) < 0)
    D(2, 2) = -1;
  const cv::Matx33d Rs = U * D * Vt;
  const double scale = (w.at<double>(0) + w.at<double>(1) + D(2, 2) * w.at<double>(2)) / spread;
  for (size_t k = 0; k < m; ++k) {
    const cv::Vec3d c = scale * (Rs * (centres[k] - meanRead)) + meanTrue;
    out.WorstCentre = std::max(out.WorstCentre, cv::norm(c - aPoses[which[k]].C));
  }
  if (aScene && aTruePixel) {
    EXPECT_TRUE(cloud.ReadPoses());
    const TQsCLFeatureCatalogKeeper &keeper = *cloud.FeatureCatalogs();
    out.PrincipalPointsNote = keeper.PrincipalPointsNote();
    std::vector<double> errors, middle;
    for (const roomscene::TRect &face : *aScene) {
      const int a = (face.Axis + 1) % 3, b = (face.Axis + 2) % 3;
      for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
          cv::Vec3d q;
          q[face.Axis] = face.Value;
          q[a] = face.Lo[0] + (face.Hi[0] - face.Lo[0]) * i / 20.0;
          q[b] = face.Lo[1] + (face.Hi[1] - face.Lo[1]) * j / 20.0;
          const cv::Vec3d p = Rs.t() * ((q - meanTrue) / scale) + meanRead;
          for (size_t k = 0; k < m; ++k) {
            cv::Point2d truth;
            const int32_t n = keeper.GetCatalogNumberByFileName(aFiles[which[k]].string());
            if (n < 0 || !aTruePixel(which[k], q, truth))
              continue;
            const TQsClFeatureCatalog &c = *keeper.GetFeatureCatalog(n);
            errors.push_back(cv::norm(CatalogPixel(c, p, false) - truth));
            middle.push_back(cv::norm(CatalogPixel(c, p, true) - truth));
          }
        }
    }
    auto sum = [](std::vector<double> &v, double &aMedian, double &aWorst) {
      if (v.empty())
        return;
      std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
      aMedian = v[v.size() / 2];
      aWorst = *std::max_element(v.begin(), v.end());
    };
    out.Projected = int(errors.size());
    sum(errors, out.ProjectionMedian, out.ProjectionWorst);
    sum(middle, out.MiddleMedian, out.MiddleWorst);
  }
  if (aDense) {
    auto dense = [&](std::vector<cv::Vec3f> &aPoints) {
      cloud.SetDllWnd(&window);
      const bool made = cloud.BundleToPMVS() && cloud.RadialUndistort() && cloud.ClusterDenseCloud() &&
                        cloud.NoClusterDenseCloud();
      cloud.SetDllWnd(nullptr);
      EXPECT_TRUE(made) << ::testing::PrintToString(out.Errors) << texts.All;
      for (const cv::Vec3f &p : roomscene::ReadDensePoints(aDir)) {
        const cv::Vec3d q = scale * (Rs * (cv::Vec3d(p[0], p[1], p[2]) - meanRead)) + meanTrue;
        aPoints.emplace_back(float(q[0]), float(q[1]), float(q[2]));
      }
    };
    dense(out.Dense);
    const fs::path centresFile = aDir / "Cloud/sparse/bundle.out.centres";
    out.PrincipalPoints = fs::exists(centresFile);
    if (out.PrincipalPoints) {
      fs::remove(centresFile);
      dense(out.DenseAtTheMiddle);
    }
    out.Texts = texts.All;
  }
  // The plane through the sparse points (least squares), read from the bundle file.
  std::ifstream bundle(aDir / "Cloud/sparse/bundle.out");
  std::string line;
  std::getline(bundle, line);
  size_t cameras = 0, points = 0;
  bundle >> cameras >> points;
  for (size_t k = 0; k < 5 * cameras; ++k)
    bundle >> line >> line >> line;
  std::vector<cv::Vec3d> cloudPoints;
  for (size_t k = 0; k < points && bundle; ++k) {
    cv::Vec3d p;
    int rgb[3], views = 0;
    bundle >> p[0] >> p[1] >> p[2] >> rgb[0] >> rgb[1] >> rgb[2] >> views;
    for (int v = 0; v < 4 * views; ++v)
      bundle >> line;
    cloudPoints.push_back(p);
  }
  if (cloudPoints.size() < 3)
    return out;
  cv::Vec3d mid(0, 0, 0);
  for (const auto &p : cloudPoints)
    mid += p / double(cloudPoints.size());
  cv::Matx33d spreadOf = cv::Matx33d::zeros();
  for (const auto &p : cloudPoints)
    spreadOf += (p - mid) * (p - mid).t();
  cv::Vec3d eigen;
  cv::Matx33d axes;
  cv::eigen(spreadOf, eigen, axes);
  const cv::Vec3d normal(axes(2, 0), axes(2, 1), axes(2, 2));
  double readDepth = 0, trueDepth = 0;
  for (size_t k = 0; k < m; ++k) {
    readDepth += std::abs((centres[k] - mid).dot(normal)) / double(m);
    trueDepth += std::abs(aPoses[which[k]].C[1]) / double(m); // the wall is the plane y = 0
  }
  const double readBreadth = cv::norm(centres[m - 1] - centres[0]);
  const double trueBreadth = cv::norm(aPoses[which[m - 1]].C - aPoses[which[0]].C);
  out.DepthError = (readDepth / readBreadth) / (trueDepth / trueBreadth) - 1;
  return out;
}

// exiftool, without a shell, writes aTags into every one of aFiles.
void WriteExif(const std::vector<fs::path> &aFiles, const std::string &aTags) {
  std::string names;
  for (const fs::path &f : aFiles)
    names += " " + cvxtest::Quote(f.string());
  int st = -1;
  cvxtest::Shell("exiftool -q -overwrite_original -n " + aTags + names, &st);
  ASSERT_EQ(st, 0) << "exiftool (scripts/deps)";
}

} // namespace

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
  const auto poses = roomscene::Resized(roomscene::ConvergingPoses(12, 8), 480, 360);
  const double trueFocal = poses[0].Focal;
  const auto files = roomscene::Photograph(dir.Path() / "Photos", poses);
  // The original: 4 x 480 pixels on a 6.4 mm sensor (7620 pixels per inch),
  // a 6 mm lens (1800 px) that its EXIF calls 6.24 mm.
  WriteExif(files, "-Make=Acme -Model=Field-1 -FocalLength=6.24 -FocalPlaneXResolution=7620 "
                   "-FocalPlaneYResolution=7620 -FocalPlaneResolutionUnit=2 -ExifImageWidth=1920 -ExifImageHeight=1440");
  const TSparseRun run = SparseStage(dir.Path(), files, poses);
  std::printf("downscaled copies with the original's EXIF: catalogue focal %.2f px, placed %d of %zu, focal off by "
              "up to %.2f px, worst relative rotation %.4f deg, worst centre %.4f m, sparse stage %.1f s\n%s",
              run.CatalogueFocal, run.Placed, files.size(), run.WorstFocal, run.WorstAngle, run.WorstCentre,
              run.SparseSeconds, run.Texts.c_str());
  EXPECT_NEAR(run.CatalogueFocal, 1.04 * trueFocal, 0.01);
  ASSERT_TRUE(run.Made) << ::testing::PrintToString(run.Errors) << run.Texts;
  ASSERT_EQ(run.Placed, int(files.size())) << run.Texts;
  EXPECT_LT(run.WorstFocal, 0.005 * trueFocal);
  EXPECT_LT(run.WorstAngle, 0.2);
  EXPECT_NE(run.Texts.find("focal length refined, as the photographs fix it: 45"), std::string::npos) << run.Texts;
  EXPECT_NE(run.Texts.find(" px (the camera data gives 468 px, scaled from the EXIF's 1920 x 1440 pixels to the "
                           "photographs' 480 x 360 (right for a resized copy, not for a crop))"),
            std::string::npos)
      << run.Texts;
  EXPECT_TRUE(run.Errors.empty()) << ::testing::PrintToString(run.Errors);
  platform::SetLibraryDir({});
}

// Copies whose EXIF misleads the catalogue, each of a converging series of
// 14 photographs 800 x 600 (675 px of focal length: a 5.4 mm lens on a
// 6.4 mm sensor). Cropped about the centre to 608 x 456, as ImageMagick or
// jpegtran crops, the EXIF still gives the camera's pixel size, so the
// catalogue reads the crop as a resized copy: 513 px where the crop keeps
// 675. Downscaled 2 times by a tool that writes the new size into the EXIF
// but keeps the focal-plane resolution, the catalogue reads 675 px where
// the copy has 337.5. The EXIF alone cannot tell either from a true copy,
// but the photographs fix the focal length well: it is refined to the true
// one, every photograph placed as taken, and the result says so. The
// series converges on a room's corner, a deep scene whose perspective
// fixes the focal length: refined that far from the camera data's, it is
// taken without placing the photographs again with the camera data's held
// (a run that rejected the crop's 513 px on the same views and placed
// none of the copy's with 675 px, and made the sparse stage three to five
// times as long).
struct TMisleadingExifCase {
  const char *Name; // of the test
  const char *What;
  int Width, Height; // as rendered
  double Focal;
  bool Crop;         // to 608 x 456 about the centre
  int ExifWidth, ExifHeight;
  double CatalogueFocal;
  const char *Why;   // the refined one was taken
  friend void PrintTo(const TMisleadingExifCase &c, std::ostream *os) { *os << c.What; }
};

class CropsAndCopiesWhoseExifMisleads : public ::testing::TestWithParam<TMisleadingExifCase> {};

TEST_P(CropsAndCopiesWhoseExifMisleads, GetTheFocalThePhotographsFix) {
  if (!OnPath("colmap") || !OnPath("exiftool") || !OnPath("convert"))
    GTEST_SKIP() << "needs the colmap, exiftool and convert programs";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  const std::string camera = "-Make=Acme -Model=Field-1 -FocalLength=5.4 -FocalPlaneXResolution=3175 "
                             "-FocalPlaneYResolution=3175 -FocalPlaneResolutionUnit=2 ";
  const TMisleadingExifCase &c = GetParam();
  cvxtest::TempDir dir;
  auto poses = roomscene::Resized(roomscene::ConvergingPoses(14, 8), c.Width, c.Height);
  for (auto &p : poses)
    p.Focal = c.Focal;
  const auto files = roomscene::Photograph(dir.Path() / "Photos", poses);
  WriteExif(files, camera + "-ExifImageWidth=" + std::to_string(c.ExifWidth) +
                       " -ExifImageHeight=" + std::to_string(c.ExifHeight));
  if (c.Crop) {
    for (const fs::path &f : files) {
      int st = -1;
      cvxtest::Shell("convert " + cvxtest::Quote(f.string()) + " -crop 608x456+96+72 +repage -quality 95 " +
                         cvxtest::Quote(f.string()),
                     &st);
      ASSERT_EQ(st, 0) << "convert (scripts/deps)";
    }
    ASSERT_EQ(cvxtest::Shell("exiftool -n -s -s -s -ExifImageWidth -ImageWidth " + cvxtest::Quote(files[0].string())),
              "800\n608\n");
    for (auto &p : poses) {
      p.Width = 608;
      p.Height = 456;
    }
  }
  const TSparseRun run = SparseStage(dir.Path(), files, poses);
  std::printf("%s: catalogue focal %.2f px for a true %.1f, placed %d of %zu, focal off by up to %.2f px, worst "
              "relative rotation %.4f deg, worst centre %.4f m, sparse stage %.1f s\n%s",
              c.What, run.CatalogueFocal, c.Focal, run.Placed, files.size(), run.WorstFocal, run.WorstAngle,
              run.WorstCentre, run.SparseSeconds, run.Texts.c_str());
  EXPECT_NEAR(run.CatalogueFocal, c.CatalogueFocal, 0.01);
  ASSERT_TRUE(run.Made) << ::testing::PrintToString(run.Errors) << run.Texts;
  EXPECT_EQ(run.Placed, int(files.size())) << run.Texts;
  EXPECT_LT(run.WorstFocal, 0.005 * c.Focal);
  // Poses are as good as the photographs' pixels: under 0.9 px at their focal
  // length, whether it is the crop's 675 px or the copy's 337.5.
  EXPECT_LT(run.WorstAngle, 0.9 / c.Focal * 180 / M_PI);
  EXPECT_LT(run.WorstCentre, 0.003 * roomscene::kSceneSize);
  EXPECT_NE(run.Texts.find(c.Why), std::string::npos) << run.Texts;
  // The crop's EXIF gives the camera's size, and the catalogue scaled it;
  // the copy's gives its own.
  EXPECT_NE(run.Texts.find(" (the camera data gives " + std::to_string(int(c.CatalogueFocal)) +
                           (c.Crop ? " px, scaled from the EXIF's 800 x 600 pixels to the photographs' 608 x 456 "
                                     "(right for a resized copy, not for a crop))"
                                   : " px)")),
            std::string::npos)
      << run.Texts;
  EXPECT_EQ(run.Texts.find("held"), std::string::npos) << run.Texts;
  EXPECT_TRUE(run.Errors.empty()) << ::testing::PrintToString(run.Errors);
  platform::SetLibraryDir({});
}

// Each case is a colmap run of its own, a test of its own, so that each
// stays far inside its time limit on a busy machine.
INSTANTIATE_TEST_SUITE_P(
    PhotoCloudPipeline, CropsAndCopiesWhoseExifMisleads,
    ::testing::Values(TMisleadingExifCase{"CroppedAboutTheCentre", "cropped about the centre", 800, 600, 675, true, 800,
                                          600, 513, "focal length refined, as the photographs fix it: "},
                      TMisleadingExifCase{"DownscaledTwoTimes", "downscaled 2 times", 400, 300, 337.5, false, 400, 300,
                                          675, "focal length refined, as the photographs fix it: "}),
    [](const ::testing::TestParamInfo<TMisleadingExifCase> &aInfo) { return std::string(aInfo.param.Name); });

// A wall walked along, the photographs' EXIF misleading the catalogue or
// not, and a road photographed standing on it. A flat wall seen square on
// cannot fix the focal length or the principal point, and every result
// says so, with the value used and why. The camera data's is held unless
// the photographs reject it beyond chance, judged on the same views fitted
// with it held and free, so that a run's placement does not decide.
// Cropped about the centre with the camera's EXIF kept, the catalogue
// scales the EXIF's focal length as for a resized copy (560 px where the
// crop keeps 700; on a 900 x 600 wall of 760 px, crops to 0.6, 0.7 and 0.9
// read 456, 532 and 684 px): rejected, refined, and the scaling named.
// Downscaled 2 times with the EXIF size rewritten, 660 px where the copy
// has 330: rejected. A nominal focal length 3 % long is rejected and
// refined (to the true one) both on a wall that fixes its focal length only
// to 1.6 % and on one that fixes it to 0.5 %, 3 % short as well, and 2 %
// long or short there too; a wall that truly cannot tell holds it
// (NimbusTest's flat wall from 6 m). Cropped
// off the centre (the lens's axis some pixels from the middle), the exact
// focal length of the EXIF is tried however far the refined one lies; the
// refined one is taken only where the refined run and the held run freed
// agree on it (where they part, FocalChoiceTest shows it held). Whichever
// is taken, the focal length and the poses are checked: a principal point
// held at the middle of a wall pulls the refined one by up to 5 % (a lens 2
// % off: 600 px to 569 or 571), a crop read as a resized copy and 30 px
// off by 8 %, 90 px off by 22 %, and the poses stay within a fraction of a
// degree; held, the exact focal length turns them by up to 2 degrees. A
// wall 12 x 4.6 m whose lens is centred gets its 600 px, exact or from an
// EXIF 2 % long, and so do two cameras of 600 and 1010 px on it. A road
// receding at a grazing angle is no wall: its perspective fixes the focal
// length, and a nominal one 4 % long is refined.
namespace {

enum { kRefined, kEither };

struct TFocalCase {
  const char *Name;
  int Count;
  double Walk, Distance, Shake, Eye; // of the walk, in metres (shake: as WallPoses takes it); a road: Distance ahead
  int Width, Height;                 // as rendered
  double Focal;                      // true, px
  double FocalMM;                    // of the EXIF
  std::string Crop;                  // ImageMagick's geometry, or none
  int CropWidth, CropHeight, ExifWidth, ExifHeight;
  double CatalogueFocal;
  int Verdict;
  double FocalShare, Angle;          // refined: within this share of the true focal; worst rotation in degrees
  std::vector<std::string> Says;
  bool Road = false;
  double HeldAngle = 0;               // either: the worst rotation in degrees where the camera data's is held
  double WallLength = 0, WallHeight = 0, Aim = 4.5; // the wall, 0: WallScene(); the height aimed at
  int Second = 0;                     // photographs of a second camera, walking the same way
  double SecondFocal = 0;             // true, px
  int Runs = 1;                       // of the sparse stage on the same photographs
  double SecondExif = 0;              // the second camera's EXIF, px; 0: exact
};

const std::string kFlat = "the scene is a flat wall seen square on, which cannot fix the focal length or the "
                          "principal point: ";
const std::string kRejected = "focal length refined where the photographs reject the camera data's";

const TFocalCase kFocalCases[] = {
    {"CroppedAboutTheCentre", 10, 3.0, 3.0, 0.5, 3.6, 800, 600, 700, 5.6, "640x480+80+60", 640, 480, 800, 600, 560,
     kRefined, 0.005, 0.3,
     {kRejected + ", though they fix it only loosely (beyond \u00b11 %): ",
      " (the camera data gives 560 px, scaled from the EXIF's 800 x 600 pixels to the photographs' 640 x 480 (right "
      "for a resized copy, not for a crop), to which they fit ",
      kFlat + "the refined one was used"}},
    {"DownscaledTwiceTheExifSizeRewritten", 16, 4.0, 3.0, 0.5, 3.6, 400, 300, 330, 5.28, "", 400, 300, 400, 300, 660,
     kRefined, 0.005, 0.3,
     {kRejected + ", though they fix it only loosely (beyond \u00b11 %): ", " (the camera data gives 660 px, to which they fit ",
      kFlat + "the refined one was used"}},
    {"NominalFocal3PercentLong", 10, 3.0, 3.0, 0.5, 3.6, 800, 600, 700, 5.768, "", 800, 600, 800, 600, 721, kRefined,
     0.005, 0.3,
     {kRejected + ", though they fix it only loosely (beyond \u00b11 %): ", " (the camera data gives 721 px, to which they fit ",
      kFlat + "the refined one was used"}},
    {"CroppedOffTheCentre", 10, 3.0, 3.0, 1.0, 3.0, 800, 600, 700, 5.6, "772x579+0+0", 772, 579, 772, 579, 700, kEither,
     0.03, 0.45, {kFlat}, false, 2.0},
    {"At4_5mCroppedTo0_6", 12, 4.0, 4.5, 1.5, 3.6, 900, 600, 760, 6.08, "540x360+180+120", 540, 360, 900, 600, 456,
     kRefined, 0.1, 4.0,
     {kRejected, "(the camera data gives 456 px, scaled from the EXIF's 900 x 600 pixels to the photographs' 540 x 360",
      kFlat + "the refined one was used"}},
    {"At4_5mCroppedTo0_7", 12, 4.0, 4.5, 1.5, 3.6, 900, 600, 760, 6.08, "630x420+135+90", 630, 420, 900, 600, 532,
     kRefined, 0.1, 4.0, {kRejected, "scaled from the EXIF's 900 x 600 pixels", kFlat}},
    {"At4_5mCroppedTo0_9", 12, 4.0, 4.5, 1.5, 3.6, 900, 600, 760, 6.08, "810x540+45+30", 810, 540, 900, 600, 684,
     kRefined, 0.1, 2.0, {kRejected, "scaled from the EXIF's 900 x 600 pixels", kFlat}},
    {"At3_5mNominalFocal3PercentLong", 10, 3.0, 3.5, 1.0, 3.6, 800, 600, 650, 5.356, "", 800, 600, 800, 600, 669.5,
     kRefined, 0.01, 0.2, {kRejected + ": ", kFlat + "the refined one was used"}},
    {"At3_5mNominalFocal3PercentShort", 10, 3.0, 3.5, 1.0, 3.6, 800, 600, 650, 5.044, "", 800, 600, 800, 600, 630.5,
     kRefined, 0.01, 0.2, {kRejected + ": ", kFlat + "the refined one was used"}},
    {"At3_5mCroppedOffTheCentreBy8And5Px", 10, 3.0, 3.5, 1.0, 3.6, 800, 600, 650, 5.2, "784x590+0+0", 784, 590, 784,
     590, 650, kEither, 0.03, 0.3, {kFlat}, false, 2.0},
    {"At3_5mCroppedOffTheCentreBy15And10Px", 10, 3.0, 3.5, 1.0, 3.6, 800, 600, 650, 5.2, "770x580+0+0", 770, 580, 770,
     580, 650, kEither, 0.045, 0.45, {kFlat}, false, 2.0},
    {"At3_5mNominalFocal2PercentLong", 10, 3.0, 3.5, 1.0, 3.6, 800, 600, 650, 5.304, "", 800, 600, 800, 600, 663,
     kRefined, 0.01, 0.2, {kRejected + ": ", kFlat + "the refined one was used"}},
    {"At3_5mNominalFocal2PercentShort", 10, 3.0, 3.5, 1.0, 3.6, 800, 600, 650, 5.096, "", 800, 600, 800, 600, 637,
     kRefined, 0.01, 0.2, {kRejected + ": ", kFlat + "the refined one was used"}},
    {"At3mCroppedOffTheCentreBy10PxExact", 11, 3.0, 3.0, 1.0, 3.6, 640, 480, 520, 4.16, "600x440+10+30", 600, 440, 600,
     440, 520, kEither, 0.04, 0.5, {kFlat}, false, 2.0},
    // A wall 12 x 4.6 m from 3.2 m, walking 5 m along it (720 x 540, 600 px).
    {"Wall12mLensCentredExact", 11, 5.0, 3.2, 1.0, 1.7, 720, 540, 600, 4.8, "", 720, 540, 720, 540, 600, kEither,
     0.01, 0.35, {kFlat}, false, 0.35, 12, 4.6, 2.3},
    {"Wall12mLensCentredExif2PercentLong", 11, 5.0, 3.2, 1.0, 1.7, 720, 540, 600, 4.896, "", 720, 540, 720, 540, 612,
     kRefined, 0.005, 0.35, {kRejected + ": ", kFlat + "the refined one was used"}, false, 0, 12, 4.6, 2.3},
    // The lens centre 10 px right and 12 px up of the middle, hand-held
    // shots turned a little, and with parallel axes.
    {"Wall12mLensOffCentreBy10And12PxExact", 11, 5.0, 3.2, 0.4, 1.7, 740, 564, 600, 4.8, "720x540+0+24", 720, 540,
     720, 540, 600, kEither, 0.06, 0.3, {kFlat}, false, 2.0, 12, 4.6, 2.3},
    {"Wall12mLensOffCentreBy10And12PxExactShaken", 11, 5.0, 3.2, 1.0, 1.7, 740, 564, 600, 4.8, "720x540+0+24", 720,
     540, 720, 540, 600, kEither, 0.06, 0.6, {kFlat}, false, 2.0, 12, 4.6, 2.3},
    {"Wall12mLensOffCentreBy10And12PxExactParallel", 11, 5.0, 3.2, 0.0, 1.7, 740, 564, 600, 4.8, "720x540+0+24", 720,
     540, 720, 540, 600, kEither, 0.06, 0.6, {kFlat}, false, 1.0, 12, 4.6, 2.3},
    // A second camera of 1010 px, 6 photographs on the same walk.
    {"Wall12mTwoCamerasExact", 11, 5.0, 3.2, 0.4, 1.7, 720, 540, 600, 4.8, "", 720, 540, 720, 540, 600, kEither, 0.01,
     0.35, {kFlat}, false, 0.35, 12, 4.6, 2.3, 6, 1010, 3},
    {"Wall12mTwoCamerasSecondExif6PercentShort", 11, 5.0, 3.2, 0.4, 1.7, 720, 540, 600, 4.8, "", 720, 540, 720, 540,
     600, kRefined, 0.01, 0.3,
     {kFlat, kRejected + ", though they fix it only loosely (beyond \u00b11 %): 10",
      "held as the camera data gives it where, held alone with the other bodies' focal lengths free, it fits the "
      "photographs as well: 600 px (held alone"},
     false, 0, 12, 4.6, 2.3, 6, 1010, 1, 949.4},
    // 900 x 600 of 780 px cut to 720 x 480, the EXIF kept: 30 and 20 px off
    // the middle, and from the corner, 90 and 60 px off.
    {"Wall12mCroppedTo0_8OffTheCentreExifKept", 11, 5.0, 3.2, 0.4, 1.7, 900, 600, 780, 6.24, "720x480+60+40", 720,
     480, 900, 600, 624, kEither, 0.1, 1.0, {kFlat}, false, 15.0, 12, 4.6, 2.3},
    {"Wall12mCroppedTo0_8FromTheCornerExifKept", 11, 5.0, 3.2, 0.4, 1.7, 900, 600, 780, 6.24, "720x480+0+0", 720,
     480, 900, 600, 624, kEither, 0.25, 1.2, {kFlat}, false, 15.0, 12, 4.6, 2.3},
    {"RoadAtAGrazingAngleNominalFocal4PercentLong", 12, 6.0, 15.0, 0, 0, 900, 600, 650, 5.408, "", 900, 600, 900, 600,
     676, kRefined, 0.01, 0.3, {"focal length refined, as the photographs fix it: "}, true, 0, 0, 0, 4.5, 0, 0, 3},
};

class PhotoCloudFocal : public ::testing::TestWithParam<TFocalCase> {};

void PrintTo(const TFocalCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

} // namespace

TEST_P(PhotoCloudFocal, TheCameraDataIsHeldOnlyWhereThePhotographsDoNotRejectIt) {
  if (!OnPath("colmap") || !OnPath("exiftool") || !OnPath("convert"))
    GTEST_SKIP() << "needs the colmap, exiftool and convert programs";
  const TFocalCase &c = GetParam();
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  // A 0.008 mm pixel (3175 per inch).
  const std::string camera = "-Make=Acme -Model=Field-1 -FocalPlaneXResolution=3175 -FocalPlaneYResolution=3175 "
                             "-FocalPlaneResolutionUnit=2 ";
  cvxtest::TempDir dir;
  auto poses = c.Road ? roomscene::RoadPoses(c.Count, c.Walk, c.Width, c.Height, c.Focal, c.Distance)
                      : roomscene::WallPoses(c.Count, c.Walk, c.Distance, c.Width, c.Height, c.Focal, c.Shake, c.Eye,
                                             c.Aim);
  if (c.Second > 0) {
    const auto second =
        roomscene::WallPoses(c.Second, c.Walk, c.Distance, c.Width, c.Height, c.SecondFocal, c.Shake, c.Eye, c.Aim);
    poses.insert(poses.end(), second.begin(), second.end());
  }
  const auto files = roomscene::Photograph(dir.Path() / "Photos", poses,
                                           c.Road              ? roomscene::RoadScene()
                                           : c.WallLength > 0 ? roomscene::WallScene(c.WallLength, c.WallHeight)
                                                               : roomscene::WallScene());
  const std::string size =
      " -ExifImageWidth=" + std::to_string(c.ExifWidth) + " -ExifImageHeight=" + std::to_string(c.ExifHeight);
  WriteExif({files.begin(), files.begin() + c.Count}, camera + "-FocalLength=" + std::to_string(c.FocalMM) + size);
  if (c.Second > 0) // a 0.008 mm pixel
    WriteExif({files.begin() + c.Count, files.end()},
              camera + "-FocalLength=" + std::to_string(0.008 * (c.SecondExif > 0 ? c.SecondExif : c.SecondFocal)) +
                  size);
  if (!c.Crop.empty())
    for (const fs::path &f : files) {
      int st = -1;
      cvxtest::Shell("convert " + cvxtest::Quote(f.string()) + " -crop " + c.Crop + " +repage -quality 95 " +
                         cvxtest::Quote(f.string()),
                     &st);
      ASSERT_EQ(st, 0) << "convert (scripts/deps)";
    }
  ASSERT_EQ(cvxtest::Shell("exiftool -n -s -s -s -ImageWidth " + cvxtest::Quote(files[0].string())),
            std::to_string(c.CropWidth) + "\n");
  // colmap's mapper runs on every core and places the photographs a little
  // otherwise each time: the verdict must hold every run.
  for (int r = 0; r < c.Runs; ++r) {
    SCOPED_TRACE("run " + std::to_string(r + 1));
    const TSparseRun run = SparseStage(c.Runs > 1 ? dir.Path() / ("Run" + std::to_string(r + 1)) : dir.Path(), files, poses);
    std::printf("%s %s: catalogue focal %.2f px for a true %.1f, placed %d of %zu, focal taken %.1f%s px, off by up "
                "to %.2f px, worst relative rotation %.4f deg, worst centre %.4f m, depth %+.2f %%, sparse stage %.1f "
                "s\n%s",
                c.Road ? "road" : "wall", c.Name, run.CatalogueFocal, c.Focal, run.Placed, files.size(),
                run.Focals.empty() ? 0.0 : run.Focals.front(),
                run.Focals.empty() ? "" : (" and " + std::to_string(std::lround(run.Focals.back()))).c_str(),
                run.WorstFocal, run.WorstAngle, run.WorstCentre, 100 * run.DepthError, run.SparseSeconds,
                run.Texts.c_str());
    EXPECT_NEAR(run.CatalogueFocal, c.CatalogueFocal, 0.5);
    ASSERT_TRUE(run.Made) << ::testing::PrintToString(run.Errors) << run.Texts;
    EXPECT_EQ(run.Placed, int(files.size())) << run.Texts;
    const bool held = run.Texts.find("focal length held as the camera data gives it") != std::string::npos;
    // Whichever is taken, what the user gets is checked: held, the camera
    // data's focal length and poses as good as it allows, and why; refined,
    // the true focal length and poses as good as the photographs' pixels.
    if (c.Verdict == kRefined) {
      EXPECT_FALSE(held) << run.Texts;
      EXPECT_LT(run.WorstFocal, c.FocalShare * c.Focal);
      EXPECT_LT(run.WorstAngle, c.Angle);
    } else if (held) {
      EXPECT_NEAR(run.WorstFocal, std::abs(c.CatalogueFocal - c.Focal), 0.5);
      EXPECT_LT(run.WorstAngle, c.HeldAngle);
      EXPECT_NE(run.Texts.find(kFlat + "the camera data's was used, as "), std::string::npos) << run.Texts;
    } else {
      EXPECT_LT(run.WorstFocal, c.FocalShare * c.Focal);
      EXPECT_LT(run.WorstAngle, c.Angle);
      EXPECT_NE(run.Texts.find(kFlat + "the refined one was used"), std::string::npos) << run.Texts;
    }
    for (const auto &say : c.Says)
      EXPECT_NE(run.Texts.find(say), std::string::npos) << say << "\n" << run.Texts;
    EXPECT_EQ(run.Texts.find("as the photographs fix it") != std::string::npos, c.Road) << run.Texts;
    EXPECT_EQ(run.Texts.find("flat wall") != std::string::npos, !c.Road) << run.Texts;
    EXPECT_TRUE(run.Errors.empty()) << ::testing::PrintToString(run.Errors);
  }
  platform::SetLibraryDir({});
}

INSTANTIATE_TEST_SUITE_P(PhotoCloudPipeline, PhotoCloudFocal, ::testing::ValuesIn(kFocalCases),
                         [](const ::testing::TestParamInfo<TFocalCase> &aInfo) { return std::string(aInfo.param.Name); });

namespace {

struct TWallBody {
  int Width, Height;
  double Focal, Exif; // true and of the EXIF, px
  double Shift;       // along the wall from the first body's walk, m
};

constexpr int kEachBody = 5;

// The sparse stage on the wall 26 x 9.5 m photographed from 8.5 m by
// aBodies, kEachBody photographs each while walking 10 m along it (aFiles:
// theirs), and its figures printed after aLabel.
TSparseRun BodiesOnTheWall(const fs::path &aDir, const std::vector<TWallBody> &aBodies, const std::string &aLabel,
                           std::vector<fs::path> &aFiles) {
  std::vector<roomscene::TPose> poses;
  for (const auto &b : aBodies)
    for (roomscene::TPose p : roomscene::WallPoses(kEachBody, 10.0, 8.5, b.Width, b.Height, b.Focal, 0.4, 1.7, 4.75)) {
      p.C[0] += b.Shift;
      poses.push_back(p);
    }
  aFiles = roomscene::Photograph(aDir / "Photos", poses, roomscene::WallScene(26, 9.5));
  // A 0.008 mm pixel (3175 per inch).
  for (size_t k = 0; k < aBodies.size(); ++k)
    WriteExif({aFiles.begin() + kEachBody * long(k), aFiles.begin() + kEachBody * long(k + 1)},
              "-Make=Acme -Model=Field-" + std::to_string(k + 1) + " -FocalPlaneXResolution=3175 "
              "-FocalPlaneYResolution=3175 -FocalPlaneResolutionUnit=2 -FocalLength=" +
                  std::to_string(0.008 * aBodies[k].Exif));
  const TSparseRun run = SparseStage(aDir, aFiles, poses);
  std::string focals;
  for (size_t k = 0; k < run.Focals.size(); k += kEachBody)
    focals += " " + std::to_string(std::lround(run.Focals[k]));
  std::printf("%s: placed %d of %zu, focal taken%s px, worst relative rotation %.4f deg, worst centre %.4f m, sparse "
              "stage %.1f s\n%s",
              aLabel.c_str(), run.Placed, aFiles.size(), focals.c_str(), run.WorstAngle, run.WorstCentre,
              run.SparseSeconds, run.Texts.c_str());
  return run;
}

} // namespace

// One wall 26 x 9.5 m photographed from 8.5 m with three camera bodies,
// five photographs each while walking 10 m along it, each body a little on
// from the last: 900 px with its EXIF exact, 640 px with its EXIF 4 % short
// (614 px) and 1150 px exact. A mapper run can settle on focal lengths far
// from every body's (614, 197 and 3038 px) that its own bundle fixes to a
// pixel or two, its poses turned by degrees and its centres metres off; such
// a focal length is taken only where the camera data's, held, is rejected
// on the same views. Every run, however colmap's threads place the
// photographs, gives each body its own focal length or its camera data's,
// and poses as good as that allows: three runs, each a test of its own.
class ThreeBodiesOnOneWall : public ::testing::TestWithParam<int> {};

TEST_P(ThreeBodiesOnOneWall, KeepTheirOwnFocalOrTheCameraData) {
  if (!OnPath("colmap") || !OnPath("exiftool"))
    GTEST_SKIP() << "needs the colmap and exiftool programs";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  const std::vector<TWallBody> bodies = {
      {720, 540, 900, 900, 0.0}, {640, 480, 640, 614.4, 0.7}, {720, 540, 1150, 1150, 1.4}};
  cvxtest::TempDir dir;
  std::vector<fs::path> files;
  const TSparseRun run = BodiesOnTheWall(dir.Path(), bodies, "three bodies, run " + std::to_string(GetParam()), files);
  ASSERT_TRUE(run.Made) << ::testing::PrintToString(run.Errors) << run.Texts;
  EXPECT_EQ(run.Placed, int(files.size())) << run.Texts;
  for (size_t k = 0; k < run.Which.size(); ++k) {
    const auto &b = bodies[run.Which[k] / kEachBody];
    EXPECT_TRUE(std::abs(run.Focals[k] - b.Focal) < 0.01 * b.Focal || std::abs(run.Focals[k] - b.Exif) < 0.5)
        << files[run.Which[k]].filename() << ": " << run.Focals[k] << " px for a true " << b.Focal << ", EXIF "
        << b.Exif << "\n"
        << run.Texts;
  }
  EXPECT_LT(run.WorstAngle, 0.5);
  EXPECT_LT(run.WorstCentre, 0.2);
  EXPECT_TRUE(run.Errors.empty()) << ::testing::PrintToString(run.Errors);
  platform::SetLibraryDir({});
}

INSTANTIATE_TEST_SUITE_P(PhotoCloudPipeline, ThreeBodiesOnOneWall, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &aInfo) { return "Run" + std::to_string(aInfo.param); });

// Two of those bodies on the wall, one EXIF 6 % short. Held together, the
// wrong camera data bends the model and the right one's is rejected with
// it, yet the refined run fixes both: every body gets its own focal length
// within 1 % (or its exact camera data's) and the poses stay within 0.3
// degrees.
namespace {

struct TTwoBodies {
  const char *Name;
  std::vector<TWallBody> Bodies;
};

const TTwoBodies kTwoBodies[] = {
    {"SecondExif6PercentShort", {{720, 540, 900, 900, 0.0}, {640, 480, 640, 601.6, 0.7}}},
    {"ThirdExif6PercentShort", {{720, 540, 900, 900, 0.0}, {720, 540, 1150, 1081, 1.4}}},
};

class TwoBodiesOnOneWall : public ::testing::TestWithParam<TTwoBodies> {};

void PrintTo(const TTwoBodies &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

} // namespace

TEST_P(TwoBodiesOnOneWall, EachGetsItsOwnFocalOrItsExactCameraData) {
  if (!OnPath("colmap") || !OnPath("exiftool"))
    GTEST_SKIP() << "needs the colmap and exiftool programs";
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  const TTwoBodies &c = GetParam();
  cvxtest::TempDir dir;
  std::vector<fs::path> files;
  const TSparseRun run = BodiesOnTheWall(dir.Path(), c.Bodies, std::string("two bodies, ") + c.Name, files);
  ASSERT_TRUE(run.Made) << ::testing::PrintToString(run.Errors) << run.Texts;
  EXPECT_EQ(run.Placed, int(files.size())) << run.Texts;
  for (size_t k = 0; k < run.Which.size(); ++k) {
    const TWallBody &b = c.Bodies[run.Which[k] / kEachBody];
    EXPECT_TRUE(std::abs(run.Focals[k] - b.Focal) < 0.01 * b.Focal ||
                (b.Exif == b.Focal && std::abs(run.Focals[k] - b.Exif) < 0.5))
        << files[run.Which[k]].filename() << ": " << run.Focals[k] << " px for a true " << b.Focal << ", EXIF "
        << b.Exif << "\n"
        << run.Texts;
  }
  EXPECT_LT(run.WorstAngle, 0.3);
  EXPECT_TRUE(run.Errors.empty()) << ::testing::PrintToString(run.Errors);
  platform::SetLibraryDir({});
}

INSTANTIATE_TEST_SUITE_P(PhotoCloudPipeline, TwoBodiesOnOneWall, ::testing::ValuesIn(kTwoBodies),
                         [](const ::testing::TestParamInfo<TTwoBodies> &aInfo) { return std::string(aInfo.param.Name); });

// Camera data 25 % to 40 % off the truth, as a wrong EXIF, a converter lens,
// a crop that kept its camera's EXIF or a second body gives it, on scenes
// whose perspective fixes the focal length: a hand-held series converging
// on the room's corner, a yard walked round, a facade from across its street
// with the paving in view. The refined run finds every body's true focal
// length; the camera data's, held far from it, bends the model, and the run
// made with it refined once more settles near the truth but not on it.
// Every body gets its true focal length within 1 % and the poses stay within
// a fraction of a degree (0.6 with one body, 0.3 with two); the result does
// not say the refinements disagree where both found the truth. Held, the
// camera data's turned these poses by 3 to 13 degrees. Every one of these
// scenes is deep and fixes each body's focal length within 1 %: the refined
// one is taken without placing the photographs again with the camera data's
// held, which made the sparse stage two to four times as long. Where it rose
// from a camera data too short, the photographs are placed once more
// refining from above, and the result says the photographs fix it where
// both runs settle on it (a walk started long is itself a run from above,
// and says so at once). colmap placed each of these the same
// in every run here (to the last digit of every figure), so each is run
// once; the series of 700 px is as large as it must be for its freed focal
// length to part from the refined one where a held run is made (at 640 x
// 480 both land within their deviations). Cropped with the EXIF kept, the
// catalogue reads the crop as a resized copy (the yard's 512 px as 410):
// from there the yard's refined run settled on 408 px ±1.3 with a pose
// turned by 165 degrees, and only the run refined from the EXIF's focal
// length unscaled, as for a crop, finds the truth; it is taken, and the
// result says so. On the ring the first reading finds the truth, where the
// crop's would start, and the photographs are not placed again. Cropped to 0.9 from a corner, both readings find the true focal
// length, but the crop moved the principal point 32 and 24 px off the
// middle, and held there it turned the poses by 1.3 to 2.6 degrees: it is
// freed, and the result says so. Its dense cloud, made about the principal
// points the sparse stage took, lies on the yard's faces (413425 points,
// 94.4 % within 5 cm, median error 27 mm); made about the middle, 13678
// points were kept, 3.6 % within 5 cm, median error 383 mm. Walked right
// round with two bodies, one EXIF 6 % long, a yard whose faces are each
// their own gets both true focal lengths, the exact one held, and poses
// within 0.062 degrees. Where its faces share windows of one texture,
// photographs from across the yard match falsely (one verified match in
// nine, whole pairs 80 to 175 degrees apart): the ring bends while the
// mapper grows it, 2.2 degrees even with the true focal lengths held, and
// the refined run drifts both bodies 13 % short; the result says the
// poses may be off with them.
namespace {

enum class TFarScene { Ring, Yard, WalkedRoundYard, Facade, HalfRing, Road };

struct TFarBody {
  int Count;
  int Width, Height; // as rendered
  double Focal;      // true, px
  double Exif;       // the EXIF's focal length, px of the rendered size
  double Crop = 1;   // the EXIF's size kept
  double CropX = 0.5, CropY = 0.5; // the share of the margin cut off left and at the top: about the centre
};

struct TFarCase {
  const char *Name;
  TFarScene Scene;
  std::vector<TFarBody> Bodies;
  double Angle; // worst relative rotation, degrees
  const char *Says = ""; // besides
  bool Untried = true;   // the far body's refined focal taken without a held run
  double Span = 120;     // of the yard's round, degrees
  const char *Short = nullptr; // why the focal lengths and poses are not yet checked
  // No run may find the truth: then the words must say the poses may be
  // off, and must not say the photographs fix the focal length.
  bool MayMiss = false;
};

const TFarCase kFarCases[] = {
    {"RingExif25PercentLong", TFarScene::Ring, {{12, 800, 600, 700, 875}}, 0.6},
    {"RingExif25PercentShort", TFarScene::Ring, {{12, 800, 600, 700, 525}}, 0.6},
    {"RingCroppedTo0_8ExifKept", TFarScene::Ring, {{10, 640, 480, 560, 560, 0.8}}, 0.6,
     "settled within 1 % of the EXIF's unscaled (560 px), as for a crop, so the photographs were not placed again"},
    {"YardCroppedTo0_8ExifKept", TFarScene::Yard, {{10, 640, 480, 512, 512, 0.8}}, 0.6,
     "refined from the EXIF's unscaled (512 px), as for a crop: its model is the better one"},
    {"YardCroppedTo0_9FromTheCornerExifKept", TFarScene::Yard, {{10, 640, 480, 512, 512, 0.9, 0, 0}}, 0.6,
     "principal point refined, as a crop off the centre moves it"},
    {"YardExif25PercentLong", TFarScene::Yard, {{10, 640, 480, 512, 640}}, 0.6},
    {"YardExif25PercentShort", TFarScene::Yard, {{10, 640, 480, 512, 384}}, 0.6},
    {"FacadeSecondBody40PercentShort", TFarScene::Facade, {{8, 800, 600, 700, 700}, {5, 720, 540, 900, 540}}, 0.3},
    {"YardSecondBody30PercentShort", TFarScene::Yard, {{7, 640, 480, 512, 512}, {4, 560, 420, 660, 462}}, 0.3},
    {"YardSecondBody6PercentLong", TFarScene::Yard, {{7, 640, 480, 512, 512}, {4, 560, 420, 660, 700}}, 0.3, "", false},
    {"YardFirstBody6PercentLong", TFarScene::Yard, {{7, 640, 480, 512, 543}, {4, 560, 420, 660, 660}}, 0.3,
     "held as the camera data gives it where, held alone with the other bodies' focal lengths free, it fits the "
     "photographs as well: 660 px (held alone",
     false},
    // The same walk round the yard whose walls repeat each other's texture:
    // the photographs match falsely across it, and the ring bends.
    {"YardWalkedRoundWallsRepeatingSecondBody6PercentLong", TFarScene::Yard,
     {{12, 640, 480, 512, 512}, {8, 560, 420, 660, 700}}, 0.3,
     "every body's lies more than 10 % from its camera data's, all on the same side: a drift common to every body "
     "can bend a ring of poses, which their deviations do not show, so the poses may be off with it",
     false, 360,
     "the yard's faces share windows of one texture, so photographs 80 to 175 degrees apart match falsely (8102 of "
     "70258 verified matches, whole pairs of up to 300): the refined run drifts both bodies 13 % short and turns the "
     "poses by 8 degrees, and the true focal lengths held turn them by 2.2 degrees, where the true matches alone give "
     "0.09"},
    {"YardWalkedRoundSecondBody6PercentLong", TFarScene::WalkedRoundYard,
     {{12, 640, 480, 512, 512}, {8, 560, 420, 660, 700}}, 0.3,
     "held as the camera data gives it where, held alone with the other bodies' focal lengths free, it fits the "
     "photographs as well: 512 px (held alone",
     false, 360},
    {"YardWalkedRoundFirstBody6PercentLong", TFarScene::WalkedRoundYard,
     {{12, 640, 480, 512, 543}, {8, 560, 420, 660, 660}}, 0.3,
     "held as the camera data gives it where, held alone with the other bodies' focal lengths free, it fits the "
     "photographs as well: 660 px (held alone",
     false, 360},
    // One body walking right round in 24 photographs 16 degrees apart, the last where the first was taken.
    {"YardWalkedRoundExif25PercentLong", TFarScene::WalkedRoundYard, {{24, 640, 480, 512, 640}}, 0.6, "", true, 360},
    // Started short, the mapper settles short with the ring bent (393 px
    // that the photographs do not fix, the poses turned by 37 to 56
    // degrees; the crop read as a resized copy 339 px, fixed to half a
    // pixel, 37 degrees); placed again refining from above, the same
    // matches give the truth and fit better. The two runs part, so the
    // words do not say the photographs fix it.
    {"YardWalkedRoundExif25PercentShort", TFarScene::WalkedRoundYard, {{24, 640, 480, 512, 384}}, 0.6,
     "so the photographs were placed again refining from above (768 px): its model fits the photographs better and "
     "was taken",
     false, 360},
    {"YardWalkedRoundCroppedTo0_8ExifKept", TFarScene::WalkedRoundYard, {{24, 640, 480, 512, 512, 0.8}}, 0.6,
     "so the photographs were placed again refining from above (614 px): its model fits the photographs better and "
     "was taken",
     false, 360},
};

class FarCameraData : public ::testing::TestWithParam<TFarCase> {};

void PrintTo(const TFarCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

} // namespace

namespace {

void PlaceWithFarCameraData(const TFarCase &c, const std::string &aLabel) {
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  cvxtest::TempDir dir;
  std::vector<roomscene::TPose> poses;
  std::vector<size_t> bodyOf;
  for (size_t b = 0; b < c.Bodies.size(); ++b) {
    const TFarBody &body = c.Bodies[b];
    std::vector<roomscene::TPose> some;
    if (c.Scene == TFarScene::Ring) {
      some = roomscene::Resized(roomscene::ConvergingPoses(body.Count, 8), body.Width, body.Height);
    } else if (c.Scene == TFarScene::Yard || c.Scene == TFarScene::WalkedRoundYard) {
      // A second body walks the same round, between the first one's places.
      some = roomscene::YardPoses(body.Count, 210.0 + 7.0 * double(b), c.Span, body.Width, body.Height, body.Focal);
    } else if (c.Scene == TFarScene::HalfRing) {
      some = roomscene::HalfRingPoses(body.Count, 200.0 + 5.0 * double(b), body.Width, body.Height, body.Focal);
    } else if (c.Scene == TFarScene::Road) {
      // A second body walks the same way, a little to the side.
      some = roomscene::RoadPoses(body.Count, 6.0, body.Width, body.Height, body.Focal, 15.0);
      for (auto &p : some)
        p.C[0] += 0.3 * double(b);
    } else {
      some = roomscene::StreetPoses(body.Count, 8.0, body.Width, body.Height, body.Focal);
      for (auto &p : some)
        p.C[0] += 0.4 * double(b);
    }
    for (auto &p : some)
      p.Focal = body.Focal;
    poses.insert(poses.end(), some.begin(), some.end());
    bodyOf.insert(bodyOf.end(), some.size(), b);
  }
  const bool round = c.Scene == TFarScene::WalkedRoundYard;
  const auto files = roomscene::Photograph(dir.Path() / "Photos", poses,
                                           c.Scene == TFarScene::Ring       ? roomscene::Scene()
                                           : c.Scene == TFarScene::Yard     ? roomscene::YardScene()
                                           : round                          ? roomscene::WalkedRoundYardScene()
                                           : c.Scene == TFarScene::HalfRing ? roomscene::FountainScene()
                                           : c.Scene == TFarScene::Road     ? roomscene::RoadScene()
                                                                            : roomscene::FacadeScene(),
                                           round ? roomscene::kWalkedRoundTexSide : roomscene::kTexSide);
  for (size_t b = 0, first = 0; b < c.Bodies.size(); first += size_t(c.Bodies[b].Count), ++b) {
    const TFarBody &body = c.Bodies[b];
    const std::vector<fs::path> some(files.begin() + long(first), files.begin() + long(first) + body.Count);
    // A 0.008 mm pixel (3175 per inch).
    WriteExif(some, "-Make=Acme -Model=Field-" + std::to_string(b + 1) +
                        " -FocalPlaneXResolution=3175 -FocalPlaneYResolution=3175 -FocalPlaneResolutionUnit=2 "
                        "-FocalLength=" + std::to_string(0.008 * body.Exif) +
                        " -ExifImageWidth=" + std::to_string(body.Width) +
                        " -ExifImageHeight=" + std::to_string(body.Height));
    if (body.Crop < 1) {
      const int w = int(std::lround(body.Crop * body.Width)), h = int(std::lround(body.Crop * body.Height));
      for (const fs::path &f : some) {
        int st = -1;
        cvxtest::Shell("convert " + cvxtest::Quote(f.string()) + " -crop " + std::to_string(w) + "x" +
                           std::to_string(h) + "+" + std::to_string(std::lround(body.CropX * (body.Width - w))) +
                           "+" + std::to_string(std::lround(body.CropY * (body.Height - h))) + " +repage -quality 95 " +
                           cvxtest::Quote(f.string()),
                       &st);
        ASSERT_EQ(st, 0) << "convert (scripts/deps)";
      }
      for (size_t k = first; k < first + size_t(body.Count); ++k) {
        poses[k].Width = w;
        poses[k].Height = h;
      }
    }
  }
  // A crop off the centre goes on through the dense stage.
  const bool offCentre = std::any_of(c.Bodies.begin(), c.Bodies.end(),
                                     [](const TFarBody &b) { return b.Crop < 1 && (b.CropX != 0.5 || b.CropY != 0.5); });
  // The principal points an earlier run of a crop wrote beside its bundle
  // go with that run.
  const fs::path centresFile = dir.Path() / "Cloud/sparse/bundle.out.centres";
  if (!offCentre) {
    fs::create_directories(centresFile.parent_path());
    cvxtest::WriteFileBytes(centresFile, "# principal points\n1\n512 32 24\n");
  }
  // The true pixel of a scene point in a photograph cropped from one taken
  // with its principal point at the middle.
  const auto yard = roomscene::YardScene();
  std::vector<std::pair<roomscene::TPose, cv::Point2d>> uncropped;
  for (size_t b = 0; b < c.Bodies.size(); ++b)
    for (int k = 0; k < c.Bodies[b].Count; ++k) {
      const TFarBody &body = c.Bodies[b];
      roomscene::TPose whole = poses[uncropped.size()];
      whole.Width = body.Width;
      whole.Height = body.Height;
      const double w = double(std::lround(body.Crop * body.Width)), h = double(std::lround(body.Crop * body.Height));
      uncropped.emplace_back(whole, cv::Point2d(double(std::lround(body.CropX * (body.Width - w))),
                                                double(std::lround(body.CropY * (body.Height - h)))));
    }
  const TTruePixel truePixel = [&](size_t aPhoto, const cv::Vec3d &aPoint, cv::Point2d &aPixel) {
    const auto &[whole, origin] = uncropped[aPhoto];
    if (!whole.Project(aPoint, aPixel))
      return false;
    aPixel -= origin;
    return aPixel.x >= -0.5 && aPixel.y >= -0.5 && aPixel.x < poses[aPhoto].Width - 0.5 &&
           aPixel.y < poses[aPhoto].Height - 0.5;
  };
  const TSparseRun run = SparseStage(dir.Path(), files, poses, offCentre, offCentre ? &yard : nullptr, truePixel);
  if (!offCentre) {
    EXPECT_FALSE(fs::exists(centresFile));
  }
  std::string focals;
  for (size_t k = 0; k < run.Focals.size(); ++k)
    if (k == 0 || bodyOf[run.Which[k]] != bodyOf[run.Which[k - 1]])
      focals += " " + std::to_string(std::lround(run.Focals[k]));
  std::printf("%s: catalogue focal %.1f px, placed %d of %zu, focal taken%s px, worst relative rotation %.4f deg, "
              "worst centre %.4f m, sparse stage %.1f s\n%s",
              aLabel.c_str(), run.CatalogueFocal, run.Placed, files.size(), focals.c_str(), run.WorstAngle,
              run.WorstCentre, run.SparseSeconds, run.Texts.c_str());
  ASSERT_TRUE(run.Made) << ::testing::PrintToString(run.Errors) << run.Texts;
  EXPECT_EQ(run.Placed, int(files.size())) << run.Texts;
  EXPECT_NE(run.Texts.find(c.Says), std::string::npos) << run.Texts;
  if (c.Short)
    GTEST_SKIP() << c.Short;
  if (c.MayMiss) {
    // Where the model taken is wrong, the words say so.
    bool right = run.WorstAngle < c.Angle;
    for (size_t k = 0; k < run.Which.size(); ++k) {
      const TFarBody &body = c.Bodies[bodyOf[run.Which[k]]];
      right = right && std::abs(run.Focals[k] - body.Focal) < 0.01 * body.Focal;
    }
    if (!right) {
      EXPECT_NE(run.Texts.find("the poses may be off"), std::string::npos) << run.Texts;
      EXPECT_EQ(run.Texts.find("as the photographs fix it"), std::string::npos) << run.Texts;
      platform::SetLibraryDir({});
      return;
    }
  }
  for (size_t k = 0; k < run.Which.size(); ++k) {
    const TFarBody &body = c.Bodies[bodyOf[run.Which[k]]];
    EXPECT_NEAR(run.Focals[k], body.Focal, 0.01 * body.Focal)
        << files[run.Which[k]].filename() << ", EXIF " << body.Exif << " px\n" << run.Texts;
  }
  EXPECT_LT(run.WorstAngle, c.Angle) << run.Texts;
  EXPECT_EQ(run.Texts.find(" refinements disagree"), std::string::npos) << run.Texts;
  // The far body's refined one taken as the photographs fix it, untried;
  // where a second run from another start parted from it, not said so.
  if (c.Untried) {
    EXPECT_NE(run.Texts.find("the photographs fix it: "), std::string::npos) << run.Texts;
  }
  if (run.Texts.find("settled apart") != std::string::npos) {
    EXPECT_EQ(run.Texts.find("as the photographs fix it"), std::string::npos) << run.Texts;
    EXPECT_NE(run.Texts.find("the poses may be off"), std::string::npos) << run.Texts;
  }
  EXPECT_TRUE(run.Errors.empty()) << ::testing::PrintToString(run.Errors);
  if (offCentre) {
    // The dense cloud made about the principal points the sparse stage took
    // lies on the yard's faces; made about the middle it strays.
    const auto scene = roomscene::YardScene();
    const auto freed = roomscene::ScoreCloud(scene, poses, run.Dense, 0.05, 0.1);
    const auto middle = roomscene::ScoreCloud(scene, poses, run.DenseAtTheMiddle, 0.05, 0.1);
    std::printf("%s dense cloud: %lld points, %.1f %% within 5 cm, median error %.1f mm; about the middle %lld "
                "points, %.1f %% within 5 cm, median error %.1f mm\n",
                c.Name, (long long)freed.Points, 100 * freed.NearShare(), 1000 * freed.MedianError,
                (long long)middle.Points, 100 * middle.NearShare(), 1000 * middle.MedianError);
    EXPECT_TRUE(run.PrincipalPoints) << run.Texts;
    // The photographs' catalogs place the scene where it lies in them.
    std::printf("%s catalogue projection of %d scene points: median %.2f px, worst %.2f px; about the middle "
                "median %.2f px, worst %.2f px\n",
                c.Name, run.Projected, run.ProjectionMedian, run.ProjectionWorst, run.MiddleMedian, run.MiddleWorst);
    EXPECT_EQ(run.PrincipalPointsNote, "");
    EXPECT_GT(run.Projected, 1000);
    // What is left is the poses' and the frame fit's (about 1.6 px, as
    // much in every photograph; the true camera on the same poses gives 2).
    EXPECT_LT(run.ProjectionMedian, 3.0);
    EXPECT_LT(run.ProjectionWorst, 5.0);
    EXPECT_GT(run.MiddleMedian, 10 * run.ProjectionMedian);
    EXPECT_GT(freed.Points, 100000);
    EXPECT_GE(freed.NearShare(), 0.9);
    EXPECT_LT(freed.MedianError, 0.04);
    EXPECT_GT(middle.MedianError, 5 * freed.MedianError);
    EXPECT_LT(middle.Points, freed.Points / 4);
  }
  platform::SetLibraryDir({});
}

} // namespace

TEST_P(FarCameraData, EveryBodyGetsTheFocalThePhotographsFix) {
  if (!OnPath("colmap") || !OnPath("exiftool") || !OnPath("convert"))
    GTEST_SKIP() << "needs the colmap, exiftool and convert programs";
  PlaceWithFarCameraData(GetParam(), GetParam().Name);
}

// Each case is a colmap run of its own, a test of its own.
INSTANTIATE_TEST_SUITE_P(PhotoCloudPipeline, FarCameraData, ::testing::ValuesIn(kFarCases),
                         [](const ::testing::TestParamInfo<TFarCase> &aInfo) { return std::string(aInfo.param.Name); });

// Camera data far short of the truth, where a run started there can stop
// short and fix the wrong focal length tightly in its own bundle, its poses
// bent: a half ring of 16 photographs round a fountain, its EXIF 45 %
// short, and a road walked with two bodies, the second's EXIF 30 % short.
// In a deep scene a focal length that rose that far from the camera data's
// is placed again refining from above, and the better model is taken; the
// words say the photographs fix a focal length only where the two runs
// agree on it, and where they do not, that the poses may be off. Either
// every body gets its true focal length within 1 % and the poses stay
// within 0.3 degrees, or the words say the poses may be off. The half ring
// rises from 418 px to 761 and the run from above confirms it (walked
// round at 8 m instead, both runs settled on 777 px, the poses 2 degrees
// off: runs that agree are no proof); the road's points lie on one plane,
// no deep scene, so the camera data's are tried held there.
// colmap's mapper places the photographs a little otherwise from run to
// run: three runs of each, each a test of its own.
namespace {

const TFarCase kStartedShortCases[] = {
    {"HalfRingExif45PercentShort", TFarScene::HalfRing, {{16, 800, 600, 760, 418}}, 0.3,
     "the two runs, started apart, agree within 1 % (76",
     false, 120, nullptr, true},
    {"RoadSecondBody30PercentShort", TFarScene::Road, {{10, 900, 600, 700, 700}, {6, 800, 600, 950, 665}}, 0.3, "",
     false, 120, nullptr, true},
};

class StartedShort : public ::testing::TestWithParam<std::tuple<TFarCase, int>> {};

} // namespace

TEST_P(StartedShort, IsPlacedAgainFromAboveAndSaidFixedOnlyWhereTwoRunsAgree) {
  if (!OnPath("colmap") || !OnPath("exiftool") || !OnPath("convert"))
    GTEST_SKIP() << "needs the colmap, exiftool and convert programs";
  const auto &[c, r] = GetParam();
  PlaceWithFarCameraData(c, std::string(c.Name) + ", run " + std::to_string(r));
}

INSTANTIATE_TEST_SUITE_P(PhotoCloudPipeline, StartedShort,
                         ::testing::Combine(::testing::ValuesIn(kStartedShortCases), ::testing::Values(1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<TFarCase, int>> &aInfo) {
                           return std::string(std::get<0>(aInfo.param).Name) + "Run" +
                                  std::to_string(std::get<1>(aInfo.param));
                         });
