// The photo-cloud library loaded by name, as the driver loads it, and called
// in the driver's order on a scene the test renders itself: a textured room
// corner with two boxes, photographed from known poses.
#include <gtest/gtest.h>

#include "outside/nimbus/Nimbus32.h"
#include "platform/SharedLibrary.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsUserProfile.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

#include "RoomScene.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace roomscene;

// ---------------------------------------------------------------- the library
struct TWindow {
  std::mutex Lock;
  std::vector<std::pair<intptr_t, intptr_t>> Messages;
  std::vector<std::string> Texts;
  TNimbusWindow Record{this, &TWindow::Post, &TWindow::Text};
  // The library's thread is held at the first message HoldWhen accepts,
  // until Release: a user's Stop arrives there, wherever the work stands.
  std::function<bool(intptr_t, intptr_t)> HoldWhen;
  bool Held = false;
  std::condition_variable Changed;
  static void Post(void *c, intptr_t w, intptr_t l) {
    auto *self = static_cast<TWindow *>(c);
    std::unique_lock<std::mutex> lock(self->Lock);
    self->Messages.push_back({w, l});
    if (self->HoldWhen && self->HoldWhen(w, l)) {
      self->HoldWhen = nullptr;
      self->Held = true;
      self->Changed.notify_all();
      self->Changed.wait(lock, [self] { return !self->Held; });
    }
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [this] { return Held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Held = false;
    Changed.notify_all();
  }
  static void Text(void *c, const char *t) {
    auto *self = static_cast<TWindow *>(c);
    std::lock_guard<std::mutex> lock(self->Lock);
    self->Texts.emplace_back(t);
  }
  std::string AllText() {
    std::string s;
    for (const auto &t : Texts)
      s += t + "\n";
    return s;
  }
};

struct TLibrary {
  platform::TSharedLibrary Lib;
  TLibrary() {
    platform::SetLibraryDir(CVX_OUTSIDE_DIR);
    EXPECT_TRUE(Lib.Load("Nimbus32.dll")) << Lib.Error();
  }
  template <typename F> F Get(const char *aName) {
    auto f = Lib.Function<F>(aName);
    EXPECT_NE(f, nullptr) << aName;
    return f;
  }
  // One operation as the driver runs it: a new context, the window, the call, the context deleted.
  template <typename Call> int32_t Run(TWindow &aWnd, Call &&aCall) {
    const TNimbusHandle h = Get<TCLOUDCreateNewSparseCloud>("CLOUDCreateNewSparseCloud")();
    EXPECT_NE(h, 0u);
    Get<TCLOUDProcessMessage>("CLOUDProcessMessage")(h, &aWnd.Record);
    const int32_t rc = aCall(h) & 0xFF;
    Get<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud")(h);
    return rc;
  }
};

// The instance folder as the kernel makes it ("Cloud" with its subfolders).
fs::path MakeInstance(const fs::path &aRoot) {
  const fs::path t = aRoot / "Qs_46000_5";
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(t / "Cloud" / sub);
  return t;
}

// The driver names files with "\" after the instance folder, in lower case.
std::string Named(const fs::path &aInstance, const std::string &aRest) { return aInstance.string() + "/" + aRest; }

// The bundle adjustment with the driver's options, less those named in aLeaveOut.
// Its time is printed for the record.
int32_t BundleAdjust(TLibrary &aLib, TWindow &aWnd, const fs::path &aT, const std::set<std::string> &aLeaveOut = {}) {
  const auto from = std::chrono::steady_clock::now();
  const int32_t rc = aLib.Run(aWnd, [&](TNimbusHandle h) {
    std::vector<std::string> args{"parameters",
                                        "--match_table=" + Named(aT, "cloud\\matches\\matches.txt"),
                                        "--output=bundle.out",
                                        "--output_all=bundle_",
                                        "--output_dir=" + Named(aT, "cloud\\sparse"),
                                        "--key_dir=" + Named(aT, "cloud\\keys"),
                                        "--variable_focal_length",
                                        "--use_focal_estimate",
                                        "--constrain_focal",
                                        "--constrain_focal_weight=0.0001",
                                        "--estimate_distortion",
                                        "--ray_angle_threshold=2.0",
                                        "--temp_path=" + Named(aT, "cloud"),
                                        "--run_bundle"};
    args.erase(std::remove_if(args.begin(), args.end(), [&](const std::string &a) { return aLeaveOut.count(a) > 0; }),
               args.end());
    std::vector<const char *> argv;
    for (const auto &a : args)
      argv.push_back(a.c_str());
    int32_t rc = aLib.Get<TCLOUDProcessOptions>("CLOUDProcessOptions")(h, int32_t(argv.size()), argv.data()) & 0xFF;
    rc |= aLib.Get<TCLOUDReadImagesFile>("CLOUDReadImagesFile")(
              h, Named(aT, "cloud\\options\\SparseImagesList.txt").c_str()) & 0xFF;
    rc |= aLib.Get<TCLOUDOnInit>("CLOUDOnInit")(h) & 0xFF;
    return rc;
  });
  std::printf("bundle adjustment: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
  return rc;
}

// A pose block of "list.rd.txt" turned into the camera centre and the
// camera-to-cloud rotation A (the transpose of the rows R0..R2).
struct TReadPose {
  std::string Path;
  double Focal = 0;
  Eigen::Vector3d Centre;
  Eigen::Matrix3d A;
};

std::vector<TReadPose> ReadPoseList(const fs::path &aFile, int &aDeclared) {
  std::ifstream in(aFile);
  std::vector<TReadPose> out;
  std::string line;
  std::getline(in, line);
  aDeclared = std::atoi(line.c_str());
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    TReadPose p;
    p.Path = line;
    std::getline(in, line);
    std::istringstream(line) >> p.Focal;
    double R[3][3], t[3];
    for (auto &row : R) {
      std::getline(in, line);
      std::istringstream(line) >> row[0] >> row[1] >> row[2];
    }
    std::getline(in, line);
    std::istringstream(line) >> t[0] >> t[1] >> t[2];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        p.A(r, k) = R[k][r];
    p.Centre = -(p.A * Eigen::Vector3d(t[0], t[1], t[2]));
    out.push_back(p);
  }
  return out;
}

// The dense operations in the driver's order: views, undistortion, clusters, cloud.
int32_t DenseStage(TLibrary &aLib, TWindow &aWnd, const fs::path &aT, int32_t aMaxImages = 50) {
  const std::string list = Named(aT, "cloud\\options\\ImagesList.txt"),
                    bundle = Named(aT, "cloud\\sparse\\bundle.out"), cloud = Named(aT, "cloud");
  int32_t rc = aLib.Run(aWnd, [&](TNimbusHandle h) {
    return aLib.Get<TCLOUDBundleToPMVS>("CLOUDBundleToPMVS")(h, list.c_str(), bundle.c_str(), cloud.c_str());
  });
  rc |= aLib.Run(aWnd, [&](TNimbusHandle h) {
    return aLib.Get<TCLOUDRadialUndistortion>("CLOUDRadialUndistortion")(h, list.c_str(), bundle.c_str(),
                                                                         cloud.c_str());
  });
  rc |= aLib.Run(aWnd, [&](TNimbusHandle h) {
    return aLib.Get<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloud.c_str(), aMaxImages, 4);
  });
  rc |= aLib.Run(aWnd, [&](TNimbusHandle h) { return aLib.Get<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloud.c_str()); });
  return rc;
}

// Photographs of aScene from aPoses rendered under aRoot and listed in the
// instance aInstance, with a bundle file of the true poses.
void PhotographOnTruePoses(const fs::path &aRoot, const fs::path &aInstance, const std::vector<roomscene::TRect> &aScene,
                           const std::vector<TPose> &aPoses) {
  std::string imagesList;
  for (const auto &f : Photograph(aRoot / "Photos", aPoses, aScene))
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(aInstance / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(aInstance / "Cloud/sparse/bundle.out", aScene, aPoses);
}

// Features of each photograph as the extraction finds them (on the stored
// pixels, whatever an orientation tag says), written as the driver writes key
// files, with the key list and both image lists (every focal aFocal pixels).
void ExtractAndList(const fs::path &aT, const std::vector<fs::path> &aFiles, double aFocal, int aFeatures) {
  std::string keyList, sparseList, imagesList;
  std::vector<std::string> keyNames(aFiles.size());
  cv::parallel_for_(cv::Range(0, int(aFiles.size())), [&](const cv::Range &aRange) {
   for (int k = aRange.start; k < aRange.end; ++k) {
    auto sift = cv::SIFT::create(aFeatures);
    std::vector<cv::KeyPoint> kp;
    cv::Mat desc;
    const cv::Mat img = cv::imread(aFiles[size_t(k)].string(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    sift->detectAndCompute(img, cv::noArray(), kp, desc);
    std::vector<TKey> keys;
    for (const auto &p : kp)
      keys.push_back({p.pt.x, p.pt.y, p.size / 2, float(-p.angle * CV_PI / 180)});
    keyNames[size_t(k)] = aFiles[size_t(k)].stem().string() + ".key";
    WriteKeyFile(aT / "Cloud/keys" / keyNames[size_t(k)], keys, std::vector<float>(desc.begin<float>(), desc.end<float>()));
   }
  });
  char focal[32];
  std::snprintf(focal, sizeof focal, "%.5f", aFocal);
  std::string focalText = focal;
  std::replace(focalText.begin(), focalText.end(), '.', ','); // as a user's locale writes it
  for (size_t k = 0; k < aFiles.size(); ++k) {
    keyList += Named(aT, "cloud\\keys\\" + keyNames[k]) + "\r\n";
    sparseList += aFiles[k].string() + "=0=" + focalText + "\r\n";
    imagesList += aFiles[k].string() + "\r\n";
  }
  cvxtest::WriteFileBytes(aT / "Cloud/keys/KeyList.txt", keyList);
  cvxtest::WriteFileBytes(aT / "Cloud/options/SparseImagesList.txt", sparseList);
  cvxtest::WriteFileBytes(aT / "Cloud/options/ImagesList.txt", imagesList);
}

int32_t MatchKeyFiles(TLibrary &aLib, TWindow &aWnd, const fs::path &aT) {
  return aLib.Run(aWnd, [&](TNimbusHandle h) {
    return aLib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(h, Named(aT, "cloud\\keys\\keylist.txt").c_str(),
                                                      Named(aT, "cloud\\matches\\matches.txt").c_str(), -1);
  });
}

// Read poses against the true ones: the rotation that takes the read frame
// into the scene's (the mean of the per-photograph ones), then the scale and
// shift of the centres; the worst rotation and centre left over.
struct TPoseFit {
  double WorstAngleDeg = 0, WorstCentre = 0;
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  double Scale = 1;
  Eigen::Vector3d Shift = Eigen::Vector3d::Zero();
  Eigen::Vector3d ToScene(const Eigen::Vector3d &aP) const { return Scale * R * aP + Shift; }
};

TPoseFit FitPoses(const std::vector<TReadPose> &aRead, const std::vector<TPose> &aTruth) {
  TPoseFit fit;
  const size_t n = aRead.size();
  std::vector<Eigen::Matrix3d> truthAxes(n);
  Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
  for (size_t k = 0; k < n; ++k) {
    // The true camera-to-world axes in the pose list's convention (x right, y up, looking down -z).
    for (int r = 0; r < 3; ++r) {
      truthAxes[k](r, 0) = aTruth[k].R(0, r);
      truthAxes[k](r, 1) = -aTruth[k].R(1, r);
      truthAxes[k](r, 2) = -aTruth[k].R(2, r);
    }
    sum += truthAxes[k] * aRead[k].A.transpose();
  }
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
  fit.R = svd.matrixU() * svd.matrixV().transpose();
  if (fit.R.determinant() < 0) {
    Eigen::Matrix3d U = svd.matrixU();
    U.col(2) *= -1;
    fit.R = U * svd.matrixV().transpose();
  }
  Eigen::Vector3d meanRead = Eigen::Vector3d::Zero(), meanTrue = Eigen::Vector3d::Zero();
  for (size_t k = 0; k < n; ++k) {
    meanRead += fit.R * aRead[k].Centre / double(n);
    meanTrue += Eigen::Vector3d(aTruth[k].C[0], aTruth[k].C[1], aTruth[k].C[2]) / double(n);
  }
  double num = 0, den = 0;
  for (size_t k = 0; k < n; ++k) {
    const Eigen::Vector3d a = fit.R * aRead[k].Centre - meanRead;
    const Eigen::Vector3d b = Eigen::Vector3d(aTruth[k].C[0], aTruth[k].C[1], aTruth[k].C[2]) - meanTrue;
    num += a.dot(b);
    den += a.squaredNorm();
  }
  fit.Scale = den > 0 ? num / den : 1;
  fit.Shift = meanTrue - fit.Scale * meanRead;
  for (size_t k = 0; k < n; ++k) {
    const Eigen::AngleAxisd diff((fit.R * aRead[k].A).transpose() * truthAxes[k]);
    fit.WorstAngleDeg = std::max(fit.WorstAngleDeg, diff.angle() * 180 / CV_PI);
    const Eigen::Vector3d c = fit.ToScene(aRead[k].Centre);
    fit.WorstCentre =
        std::max(fit.WorstCentre, (c - Eigen::Vector3d(aTruth[k].C[0], aTruth[k].C[1], aTruth[k].C[2])).norm());
  }
  return fit;
}

} // namespace

TEST(NimbusTest, ExportsTheCallsTheDriverLooksUp) {
  TLibrary lib;
  for (const char *name : {"CLOUDCreateNewSparseCloud", "CLOUDProcessMessage", "CLOUDDeleteSparseCloud",
                           "CLOUDKeysMatch", "CLOUDProcessOptions", "CLOUDReadImagesFile", "CLOUDReadOptionsFile",
                           "CLOUDOnInit", "CLOUDBundleToPMVS", "CLOUDRadialUndistortion", "CLOUDClusterDenseCloud",
                           "CLOUDDenseCloud"})
    EXPECT_NE(lib.Lib.Symbol(name), nullptr) << name;
  // An unknown or deleted handle is a failure, not a crash.
  TWindow wnd;
  const auto create = lib.Get<TCLOUDCreateNewSparseCloud>("CLOUDCreateNewSparseCloud");
  const TNimbusHandle a = create(), b = create();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  lib.Get<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud")(a);
  EXPECT_NE(lib.Get<TCLOUDOnInit>("CLOUDOnInit")(a) & 0xFF, 0);
  EXPECT_NE(lib.Get<TCLOUDOnInit>("CLOUDOnInit")(b) & 0xFF, 0); // no image list read yet
  lib.Get<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud")(b);
}

// Key files that are not what they claim are refused with a message naming the file.
TEST(NimbusTest, MalformedKeyFilesAreRefused) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  std::string good = "2 128\r\n";
  for (int k = 0; k < 2; ++k) {
    good += "10,5 20,25 1,50 0,100\r\n";
    for (int i = 0; i < 128; ++i)
      good += std::to_string((i * 7 + k) % 50) + ((i % 20 == 19 || i == 127) ? "\r\n" : " ");
  }
  const std::vector<std::pair<std::string, std::string>> cases{
      {"count beyond the file", "2000000000 128\r\n1 2 3 4\r\n"},
      {"descriptor not 128 long", "1 64\r\n"},
      {"malformed number", "1 128\r\n1,0 2x 3 4\r\n" + good.substr(good.find("\r\n") + 2)},
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
  };
  for (const auto &[what, bytes] : cases) {
    cvxtest::WriteFileBytes(t / "Cloud/keys/a.key", good);
    cvxtest::WriteFileBytes(t / "Cloud/keys/b.key", bytes);
    cvxtest::WriteFileBytes(t / "Cloud/keys/KeyList.txt", Named(t, "cloud\\keys\\a.key") + "\r\n" +
                                                              Named(t, "cloud\\keys\\b.key") + "\r\n");
    TWindow wnd;
    const int32_t rc = lib.Run(wnd, [&](TNimbusHandle h) {
      return lib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(h, Named(t, "cloud\\keys\\keylist.txt").c_str(),
                                                        Named(t, "cloud\\matches\\matches.txt").c_str(), -1);
    });
    EXPECT_NE(rc, 0) << what;
    EXPECT_NE(wnd.AllText().find("b.key"), std::string::npos) << what << ": " << wnd.AllText();
  }
}

// Only regular files are read: a FIFO named as a key list, key file or image
// list is refused at once instead of waiting for a writer, and so are a device
// and a folder.
TEST(NimbusTest, FilesThatAreNoRegularFilesAreRefused) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the library open the FIFO and wait, this writer lets it go on to an
  // empty file; the test then fails on the message instead of hanging.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0)
      ::close(fd);
  });
  auto matchKeys = [&](TWindow &wnd) {
    return lib.Run(wnd, [&](TNimbusHandle h) {
      return lib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(h, Named(t, "cloud\\keys\\keylist.txt").c_str(),
                                                        Named(t, "cloud\\matches\\matches.txt").c_str(), -1);
    });
  };
  const std::vector<std::pair<std::string, fs::path>> others{
      {"a FIFO", fifo}, {"a device", "/dev/null"}, {"a folder", dir.Path()}};
  for (const auto &[what, path] : others) {
    // ... as a key file of the list,
    cvxtest::WriteFileBytes(t / "Cloud/keys/KeyList.txt", path.string() + "\r\n");
    TWindow keys;
    EXPECT_NE(matchKeys(keys), 0) << what;
    EXPECT_NE(keys.AllText().find("cannot read the key file " + path.string() + " ("), std::string::npos)
        << what << ": " << keys.AllText();
    // ... as the image list of the bundle adjustment.
    fs::remove(t / "Cloud/options/SparseImagesList.txt");
    fs::create_symlink(path, t / "Cloud/options/SparseImagesList.txt");
    TWindow images;
    EXPECT_NE(BundleAdjust(lib, images, t), 0) << what;
    EXPECT_NE(images.AllText().find("cannot read the image list"), std::string::npos) << what << ": " << images.AllText();
  }
  // ... and as the key list itself.
  fs::remove(t / "Cloud/keys/KeyList.txt");
  fs::create_symlink(fifo, t / "Cloud/keys/KeyList.txt");
  TWindow list;
  EXPECT_NE(matchKeys(list), 0);
  EXPECT_NE(list.AllText().find("not a regular file"), std::string::npos) << list.AllText();
  // Release the writer when nothing opened the FIFO.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (fd >= 0)
    ::close(fd);
}

// Photographs of one name in different folders share a key file; it is not
// matched with itself, and the user is told.
TEST(NimbusTest, KeyFileListedTwiceIsNotMatchedWithItself) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  std::vector<TKey> keys;
  std::vector<float> desc;
  cv::RNG rng(7);
  for (int k = 0; k < 60; ++k) {
    keys.push_back({float(rng.uniform(0., 600.)), float(rng.uniform(0., 400.)), 2.f, 0.5f});
    for (int i = 0; i < 128; ++i)
      desc.push_back(float(rng.uniform(0, 60)));
  }
  WriteKeyFile(t / "Cloud/keys/IMG_1.key", keys, desc);
  cvxtest::WriteFileBytes(t / "Cloud/keys/KeyList.txt", Named(t, "cloud\\keys\\IMG_1.key") + "\r\n" +
                                                            Named(t, "cloud\\keys\\img_1.KEY") + "\r\n");
  TWindow wnd;
  EXPECT_EQ(lib.Run(wnd,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(
                          h, Named(t, "cloud\\keys\\keylist.txt").c_str(),
                          Named(t, "cloud\\matches\\matches.txt").c_str(), -1);
                    }),
            0);
  EXPECT_NE(wnd.AllText().find("1 pairs were not matched"), std::string::npos) << wnd.AllText();
  const std::string table = cvxtest::ReadFileBytes(t / "Cloud/matches/matches.txt");
  EXPECT_NE(table.find("\n0\n"), std::string::npos) << table; // no pairs
}

// Photographs with more features than the matcher takes: only the 8192 of
// largest scale of each take part, the user is told how many did not, and the
// match table still names every feature by its place in its own key file. The
// second key file holds the first's features shuffled and shifted, so the
// right partner of every feature is known.
TEST(NimbusTest, MatchingTakesTheLargestScalesAndNamesFeaturesByTheirKeyFiles) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const int n = 9000, taken = 8192;
  cv::RNG rng(20261214);
  std::vector<TKey> a(n), b(n);
  std::vector<float> descA(size_t(n) * 128), descB(size_t(n) * 128);
  std::vector<int> place(n); // feature k of a is feature place[k] of b
  std::iota(place.begin(), place.end(), 0);
  cv::randShuffle(place, 1.0, &rng);
  for (int k = 0; k < n; ++k) {
    // Scales all different as the key file writes them (two decimals), so
    // which 8192 are largest is clear.
    a[size_t(k)] = {float(rng.uniform(0., 1500.)), float(rng.uniform(0., 1100.)), 1.0f + 0.01f * float(k), 0.5f};
    b[size_t(place[size_t(k)])] = {a[size_t(k)].X + 40, a[size_t(k)].Y, a[size_t(k)].Scale, 0.5f};
    for (int i = 0; i < 128; ++i)
      descA[size_t(k) * 128 + size_t(i)] = descB[size_t(place[size_t(k)]) * 128 + size_t(i)] = float(rng.uniform(0, 60));
  }
  WriteKeyFile(t / "Cloud/keys/A.key", a, descA);
  WriteKeyFile(t / "Cloud/keys/B.key", b, descB);
  cvxtest::WriteFileBytes(t / "Cloud/keys/KeyList.txt", Named(t, "cloud\\keys\\A.key") + "\r\n" +
                                                            Named(t, "cloud\\keys\\B.key") + "\r\n");
  TWindow wnd;
  ASSERT_EQ(lib.Run(wnd,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(
                          h, Named(t, "cloud\\keys\\keylist.txt").c_str(),
                          Named(t, "cloud\\matches\\matches.txt").c_str(), -1);
                    }),
            0)
      << wnd.AllText();
  EXPECT_NE(wnd.AllText().find(std::to_string(2 * (n - taken)) + " of " + std::to_string(2 * n) + " features took no part"),
            std::string::npos)
      << wnd.AllText();
  // The smallest scale that takes part.
  std::vector<float> scales;
  for (const auto &k : a)
    scales.push_back(k.Scale);
  std::nth_element(scales.begin(), scales.begin() + (n - taken), scales.end());
  const float smallest = scales[size_t(n - taken)];
  std::istringstream table(cvxtest::ReadFileBytes(t / "Cloud/matches/matches.txt"));
  std::string line;
  for (int skip = 0; skip < 5; ++skip) // title, key count, two key files, pair count
    std::getline(table, line);
  int i = -1, j = -1, count = 0;
  table >> i >> j >> count;
  ASSERT_EQ(i, 0);
  ASSERT_EQ(j, 1);
  EXPECT_GT(count, taken * 9 / 10);
  EXPECT_LE(count, taken);
  int wrong = 0, small = 0;
  for (int m = 0; m < count; ++m) {
    int ka = -1, kb = -1;
    table >> ka >> kb;
    ASSERT_TRUE(ka >= 0 && ka < n && kb >= 0 && kb < n) << ka << " " << kb;
    wrong += place[size_t(ka)] != kb;
    small += a[size_t(ka)].Scale < smallest;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(small, 0);
}

// Camera files from the bundle file: the bundle's camera looks down -z with y
// up; a damaged bundle file is refused.
TEST(NimbusTest, BundleFilesGiveCamerasOrAreRefused) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  cv::imwrite((dir.Path() / "a.png").string(), cv::Mat(301, 401, CV_8UC3, cv::Scalar(10, 20, 30)));
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", (dir.Path() / "a.png").string() + "\r\n");
  const std::string head = "# Bundle file v0.3\n";
  const std::string camera = "500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
  const std::vector<std::pair<std::string, std::string>> bad{
      {"not a bundle file", "1 0\n" + camera},
      {"counts beyond the file", head + "999999999999 999999999999\n" + camera},
      {"counts that overflow", head + "9223372036854775807 9223372036854775807\n"},
      {"camera cut short", head + "1 0\n500 0 0\n1 0 0\n"},
      {"view of a camera that is not there", head + "1 1\n" + camera + "0 0 -5\n255 0 0\n1 3 0 1.5 2.5\n"},
      {"colour out of range", head + "1 1\n" + camera + "0 0 -5\n256 0 0\n1 0 0 1.5 2.5\n"},
  };
  const std::string list = Named(t, "cloud\\options\\ImagesList.txt"), bundle = Named(t, "cloud\\sparse\\bundle.out"),
                    cloud = Named(t, "cloud");
  auto prepare = [&](TWindow &wnd) {
    return lib.Run(wnd, [&](TNimbusHandle h) {
      return lib.Get<TCLOUDBundleToPMVS>("CLOUDBundleToPMVS")(h, list.c_str(), bundle.c_str(), cloud.c_str());
    });
  };
  for (const auto &[what, bytes] : bad) {
    cvxtest::WriteFileBytes(t / "Cloud/sparse/bundle.out", bytes);
    TWindow wnd;
    EXPECT_NE(prepare(wnd), 0) << what;
    EXPECT_NE(wnd.AllText().find("bundle file"), std::string::npos) << what << ": " << wnd.AllText();
  }
  cvxtest::WriteFileBytes(t / "Cloud/sparse/bundle.out", head + "1 1\n" + camera + "0 0 -5\n255 0 0\n1 0 0 1.5 2.5\n");
  TWindow wnd;
  ASSERT_EQ(prepare(wnd), 0) << wnd.AllText();
  // The camera file's projection puts a point 5 in front of the camera, 1
  // right and 1 up, right of and above the image centre (200, 150).
  std::istringstream in(cvxtest::ReadFileBytes(t / "Cloud/txt/00000000.txt"));
  std::string word;
  in >> word;
  ASSERT_EQ(word, "CONTOUR");
  cv::Matx34d P;
  for (int i = 0; i < 12; ++i)
    in >> P.val[i];
  const cv::Vec3d x = P * cv::Vec4d(1, 1, -5, 1);
  EXPECT_NEAR(x[0] / x[2], 200 + 100, 1e-9);
  EXPECT_NEAR(x[1] / x[2], 150 - 100, 1e-9);
  EXPECT_GT(x[2], 0);
}

// Photographs whose principal point a crop moved off the middle: the
// undistortion samples each about the principal point the file beside the
// bundle gives, so the view has it at its middle, as its camera file says.
// Dots at known directions (through the lens's radial distortion) land
// where a centred pinhole camera puts them; with no file, or one at the
// middle, the view is the same to the byte; a file that is unusable is
// named and the middle taken.
TEST(NimbusTest, UndistortionMovesThePrincipalPointToTheMiddle) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const int w = 401, h = 301;
  const double focal = 300, k1 = -0.08, midX = (w - 1) / 2.0, midY = (h - 1) / 2.0;
  const std::vector<cv::Point2d> directions{{0, 0}, {0.4, 0.3}, {-0.5, -0.2}, {0.25, -0.35}};
  // Soft dots (sigma 1.2 px) at the pixels of those directions for a principal point off the middle by aOffset.
  auto photograph = [&](cv::Point2d aOffset) {
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const auto &d : directions) {
      const double s = 1 + k1 * d.dot(d);
      const cv::Point2d at(midX + aOffset.x + focal * s * d.x, midY + aOffset.y + focal * s * d.y);
      for (int r = int(at.y) - 6; r <= int(at.y) + 6; ++r)
        for (int c = int(at.x) - 6; c <= int(at.x) + 6; ++c) {
          const double v = 255 * std::exp(-((c - at.x) * (c - at.x) + (r - at.y) * (r - at.y)) / (2 * 1.44));
          m.at<cv::Vec3b>(r, c) = cv::Vec3b::all(uchar(std::lround(v)));
        }
    }
    return m;
  };
  const std::string list = Named(t, "cloud\\options\\ImagesList.txt"), bundle = Named(t, "cloud\\sparse\\bundle.out"),
                    cloud = Named(t, "cloud");
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", (dir.Path() / "a.png").string() + "\r\n");
  cvxtest::WriteFileBytes(t / "Cloud/sparse/bundle.out",
                          "# Bundle file v0.3\n1 0\n300 -0.08 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n");
  const fs::path centres = t / "Cloud/sparse/bundle.out.centres";
  auto undistort = [&](TWindow &aWnd) {
    return lib.Run(aWnd, [&](TNimbusHandle hd) {
      return lib.Get<TCLOUDRadialUndistortion>("CLOUDRadialUndistortion")(hd, list.c_str(), bundle.c_str(),
                                                                         cloud.c_str());
    });
  };
  const fs::path view = t / "Cloud/visualize/00000000.png";
  // Where each dot's weight centres in the view.
  auto landed = [&](const std::string &aWhat) {
    const cv::Mat v = cv::imread(view.string(), cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(v.size(), cv::Size(w, h)) << aWhat;
    double worst = 0;
    for (const auto &d : directions) {
      const cv::Point2d expected(midX + focal * d.x, midY + focal * d.y);
      double sum = 0, sx = 0, sy = 0;
      for (int r = int(expected.y) - 8; r <= int(expected.y) + 8; ++r)
        for (int c = int(expected.x) - 8; c <= int(expected.x) + 8; ++c) {
          const double g = v.at<uchar>(r, c);
          sum += g;
          sx += g * c;
          sy += g * r;
        }
      worst = sum > 0 ? std::max(worst, std::hypot(sx / sum - expected.x, sy / sum - expected.y)) : 1e9;
    }
    return worst;
  };

  // At the middle: no file, and a file of zero offsets, give the same bytes.
  cv::imwrite((dir.Path() / "a.png").string(), photograph({0, 0}));
  TWindow none;
  ASSERT_EQ(undistort(none), 0) << none.AllText();
  EXPECT_LT(landed("at the middle"), 0.1);
  const std::string atMiddle = cvxtest::ReadFileBytes(view);
  cvxtest::WriteFileBytes(centres, "# principal points\n1\n300 0 0\n");
  TWindow zero;
  ASSERT_EQ(undistort(zero), 0) << zero.AllText();
  EXPECT_TRUE(cvxtest::ReadFileBytes(view) == atMiddle);
  EXPECT_EQ(zero.AllText().find("principal points"), std::string::npos) << zero.AllText();

  // Off the middle, as a crop from a corner moves it.
  const cv::Point2d offset(32.5, -24.25);
  cv::imwrite((dir.Path() / "a.png").string(), photograph(offset));
  cvxtest::WriteFileBytes(centres, "# principal points\r\n1\r\n300 32,5 -24,25\r\n");
  TWindow off;
  ASSERT_EQ(undistort(off), 0) << off.AllText();
  EXPECT_LT(landed("off the middle"), 0.1);
  EXPECT_EQ(off.AllText().find("principal points"), std::string::npos) << off.AllText();

  // Without the file that photograph's dots land a crop's shift away.
  fs::remove(centres);
  TWindow missing;
  ASSERT_EQ(undistort(missing), 0) << missing.AllText();
  EXPECT_GT(landed("without the file"), 25.0);
  const std::string centred = cvxtest::ReadFileBytes(view);

  const std::vector<std::pair<std::string, std::string>> unusable{
      {"not a principal points file", "1\n300 32.5 -24.25\n"},
      {"of another bundle's focal length", "# principal points\n1\n310 32.5 -24.25\n"},
      {"of another count of cameras", "# principal points\n2\n300 32.5 -24.25\n300 0 0\n"},
      {"cut short", "# principal points\n1\n"},
      {"a value missing", "# principal points\n1\n300 32.5\n"},
      {"no number", "# principal points\n1\n300 nan -24.25\n"},
      {"far beyond any photograph", "# principal points\n1\n300 1e300 -24.25\n"},
  };
  for (const auto &[what, bytes] : unusable) {
    cvxtest::WriteFileBytes(centres, bytes);
    TWindow wnd;
    ASSERT_EQ(undistort(wnd), 0) << what << ": " << wnd.AllText();
    EXPECT_TRUE(cvxtest::ReadFileBytes(view) == centred) << what;
    EXPECT_NE(wnd.AllText().find("the principal points file " + centres.string()), std::string::npos)
        << what << ": " << wnd.AllText();
  }
  fs::remove(centres);
  fs::create_directory(centres);
  TWindow folder;
  ASSERT_EQ(undistort(folder), 0) << folder.AllText();
  EXPECT_TRUE(cvxtest::ReadFileBytes(view) == centred);
  EXPECT_NE(folder.AllText().find("principal points file"), std::string::npos) << folder.AllText();
}

// A damaged view list or camera file stops the dense operations with an error.
TEST(NimbusTest, DamagedViewsAreRefused) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const std::string good = "CONTOUR\n500 0 200 0\n0 500 150 0\n0 0 1 0\n";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"count beyond the list", "# views\n99999\n", good},
      {"negative size", "# views\n1\n0 0 -5 10 /x.jpg\n", good},
      {"no camera file", "# views\n1\n7 0 400 300 /x.jpg\n", good},
      {"camera file cut short", "# views\n1\n0 0 400 300 /x.jpg\n", "CONTOUR\n1 2 3\n"},
      {"camera of zeros", "# views\n1\n0 0 400 300 /x.jpg\n", "CONTOUR\n0 0 0 0\n0 0 0 0\n0 0 0 0\n"},
      {"not a view list", "views\n1\n0 0 400 300 /x.jpg\n", good},
  };
  const std::string cloud = Named(t, "cloud");
  for (const auto &[what, views, camera] : cases) {
    cvxtest::WriteFileBytes(t / "Cloud/options/views.txt", views);
    cvxtest::WriteFileBytes(t / "Cloud/txt/00000000.txt", camera);
    TWindow wnd;
    EXPECT_NE(lib.Run(wnd,
                      [&](TNimbusHandle h) {
                        return lib.Get<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloud.c_str(), 50, 4);
                      }),
              0)
        << what;
    EXPECT_NE(lib.Run(wnd, [&](TNimbusHandle h) { return lib.Get<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloud.c_str()); }),
              0)
        << what;
    EXPECT_FALSE(fs::exists(t / "Cloud/options/scans.txt")) << what;
    // Each refusal gives its reason, not an internal failure.
    EXPECT_EQ(wnd.AllText().find("internal failure"), std::string::npos) << what << ": " << wnd.AllText();
  }
}

// Image lists the bundle adjustment cannot work from are refused with the reason.
TEST(NimbusTest, UnusableImageListsAreRefused) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const std::string a = (dir.Path() / "a.jpg").string();
  cv::imwrite(a, cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 30)));
  cvxtest::WriteFileBytes(t / "Cloud/matches/matches.txt", "# match table\n0\n0\n");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "names no photographs"},
      {a + "=0=70,5\r\n" + (dir.Path() / "." / "a.jpg").string() + "=0=70,5\r\n", "twice"},
      {a + "=0=seventy\r\n", "malformed focal length"},
      {a + "=0=-70\r\n", "malformed focal length"},
  };
  for (const auto &[list, reason] : cases) {
    cvxtest::WriteFileBytes(t / "Cloud/options/SparseImagesList.txt", list);
    TWindow wnd;
    EXPECT_NE(BundleAdjust(lib, wnd, t), 0) << list;
    EXPECT_NE(wnd.AllText().find(reason), std::string::npos) << list << ": " << wnd.AllText();
  }
}

// Without the colmap program the bundle adjustment fails, says what is
// missing, and leaves no poses behind, not even those of an earlier run.
// Without the program nothing was run, so the earlier run's bundle file and
// poses stay as they were: the caller can go on with them.
TEST(NimbusTest, MissingColmapIsNamedAndTheEarlierRunStays) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  cv::imwrite((dir.Path() / "a.jpg").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 30)));
  cvxtest::WriteFileBytes(t / "Cloud/options/SparseImagesList.txt", (dir.Path() / "a.jpg").string() + "=0=70,00000\r\n");
  cvxtest::WriteFileBytes(t / "Cloud/matches/matches.txt", "# match table\n0\n0\n");
  cvxtest::WriteFileBytes(t / "Cloud/sparse/list.rd.txt", "1\r\n" + (dir.Path() / "a.jpg").string() +
                                                             "\r\n70 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 0\r\n");
  cvxtest::WriteFileBytes(t / "Cloud/sparse/bundle.out", "# Bundle file v0.3\n0 0\n");
  fs::create_directories(dir.Path() / "empty");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.Path() / "empty").c_str(), 1);
  TWindow wnd;
  const int32_t rc = BundleAdjust(lib, wnd, t);
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(rc, 0);
  EXPECT_NE(wnd.AllText().find("\"colmap\""), std::string::npos) << wnd.AllText();
  EXPECT_EQ(cvxtest::ReadFileBytes(t / "Cloud/sparse/list.rd.txt"), "1\r\n" + (dir.Path() / "a.jpg").string() + "\r\n70 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n0 0 0\r\n");
  EXPECT_EQ(cvxtest::ReadFileBytes(t / "Cloud/sparse/bundle.out"), "# Bundle file v0.3\n0 0\n");
}

// A facade walked along: 24 photographs with parallel axes over 8 m, the
// focal length known from the camera. With nearly all features on one plane
// the photographs say little about the focal length; refined freely it
// drifts and takes the poses with it. Refining moves it far, so the known
// focal length is held and the photographs placed again: every photograph
// placed, poses and focal length as taken.
TEST(NimbusTest, FacadeSeriesKeepsTheKnownFocalLength) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const double focal = 700;
  const auto poses = FacadePoses(24, 8.0, 800, 600, focal);
  const auto files = Photograph(dir.Path() / "Photos", poses, FacadeScene());
  ExtractAndList(t, files, focal, 1500);
  TWindow match;
  ASSERT_EQ(MatchKeyFiles(lib, match, t), 0) << match.AllText();
  // colmap logs into files of the temporary folder unless told otherwise.
  const fs::path userTemp = dir.Path() / "usertemp";
  fs::create_directories(userTemp);
  const char *oldTemp = std::getenv("TMPDIR");
  const std::string keptTemp = oldTemp ? oldTemp : "";
  setenv("TMPDIR", userTemp.c_str(), 1);
  TWindow bundle;
  const int32_t rc = BundleAdjust(lib, bundle, t);
  if (oldTemp)
    setenv("TMPDIR", keptTemp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(rc, 0) << bundle.AllText();
  EXPECT_TRUE(fs::is_empty(userTemp)) << fs::directory_iterator(userTemp)->path();
  int declared = 0;
  const auto read = ReadPoseList(t / "Cloud/sparse/list.rd.txt", declared);
  ASSERT_EQ(read.size(), poses.size()) << bundle.AllText();
  double worstFocal = 0;
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].Path, files[k].string());
    worstFocal = std::max(worstFocal, std::abs(read[k].Focal - focal));
  }
  const TPoseFit fit = FitPoses(read, poses);
  std::printf("facade: %zu of %zu placed, focal off by up to %.2f px, worst rotation %.4f deg, worst centre %.4f m\n%s",
              read.size(), poses.size(), worstFocal, fit.WorstAngleDeg, fit.WorstCentre, bundle.AllText().c_str());
  EXPECT_LT(worstFocal, 0.5);
  EXPECT_LT(fit.WorstAngleDeg, 0.1);
  EXPECT_LT(fit.WorstCentre, 0.002 * kFacadeSize);
  // Refined first, the photographs fixed it only loosely: the result says
  // it was held, why, and where refining took it.
  EXPECT_NE(bundle.AllText().find("focal length held as the camera data gives it: 700 px (refining found "),
            std::string::npos)
      << bundle.AllText();
  EXPECT_NE(bundle.AllText().find("the photographs fix it only loosely"), std::string::npos) << bundle.AllText();

  // Without the constraint the focal length is refined freely and drifts:
  // the run fails, says why, and leaves no poses to be read as placed.
  TWindow free;
  EXPECT_NE(BundleAdjust(lib, free, t, {"--constrain_focal"}), 0);
  std::printf("without the constraint: %s", free.AllText().c_str());
  EXPECT_NE(free.AllText().find("moved the focal length of "), std::string::npos) << free.AllText();
  EXPECT_NE(free.AllText().find("px instead of 700 px"), std::string::npos) << free.AllText();
  EXPECT_FALSE(fs::exists(t / "Cloud/sparse/list.rd.txt"));
  EXPECT_FALSE(fs::exists(t / "Cloud/sparse/bundle.out"));
}

// The poses the last bundle adjustment placed, how far their focal lengths
// are from aFocal at worst, and their fit to the true poses; false when it
// placed other than all of them.
struct TPlaced {
  std::vector<TReadPose> Read;
  double WorstFocal = 0;
  TPoseFit Fit;
};
bool ReadPlaced(const fs::path &aT, const std::vector<TPose> &aTruth, double aFocal, TPlaced &aOut) {
  int declared = 0;
  aOut.Read = ReadPoseList(aT / "Cloud/sparse/list.rd.txt", declared);
  if (aOut.Read.size() != aTruth.size())
    return false;
  aOut.WorstFocal = 0;
  for (const auto &r : aOut.Read)
    aOut.WorstFocal = std::max(aOut.WorstFocal, std::abs(r.Focal - aFocal));
  aOut.Fit = FitPoses(aOut.Read, aTruth);
  return true;
}

// A hand-held series converging on the room, its EXIF focal length 4 % long,
// as a lens's nominal one often is. The photographs fix the focal length
// well: it is refined to the true one, the poses with it, and the result says
// what the photographs gave and what was found.
TEST(NimbusTest, ConvergingSeriesRefinesANominalFocalLength) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const auto poses = ConvergingPoses(14, 8);
  const auto files = Photograph(dir.Path() / "Photos", poses);
  const double nominal = 1.04 * kFocal;
  ExtractAndList(t, files, nominal, 1500);
  TWindow match;
  ASSERT_EQ(MatchKeyFiles(lib, match, t), 0) << match.AllText();
  TWindow bundle;
  ASSERT_EQ(BundleAdjust(lib, bundle, t), 0) << bundle.AllText();
  TPlaced placed;
  ASSERT_TRUE(ReadPlaced(t, poses, kFocal, placed)) << bundle.AllText();
  const double worstFocal = placed.WorstFocal;
  const TPoseFit &fit = placed.Fit;
  int declared = 0;
  std::printf("converging, EXIF focal %.0f px for a true %.0f: focal off by up to %.2f px, worst rotation %.4f deg, "
              "worst centre %.4f m\n%s",
              nominal, kFocal, worstFocal, fit.WorstAngleDeg, fit.WorstCentre, bundle.AllText().c_str());
  EXPECT_LT(worstFocal, 0.005 * kFocal);
  EXPECT_LT(fit.WorstAngleDeg, 0.1);
  EXPECT_LT(fit.WorstCentre, 0.002 * kSceneSize);
  EXPECT_NE(bundle.AllText().find("focal length refined, as the photographs fix it: 60"), std::string::npos)
      << bundle.AllText();
  EXPECT_NE(bundle.AllText().find(" px (the camera data gives 624 px)"), std::string::npos) << bundle.AllText();

  // Without the photographs' focal length it is found from a guess, and said so.
  TWindow guessed;
  ASSERT_EQ(BundleAdjust(lib, guessed, t, {"--use_focal_estimate"}), 0) << guessed.AllText();
  const auto fromGuess = ReadPoseList(t / "Cloud/sparse/list.rd.txt", declared);
  ASSERT_EQ(fromGuess.size(), poses.size()) << guessed.AllText();
  EXPECT_NEAR(fromGuess[0].Focal, kFocal, 0.005 * kFocal);
  EXPECT_NE(guessed.AllText().find(" px (the camera data gives none)"), std::string::npos) << guessed.AllText();
}

// A camera data's focal length off the true one by a share, a test of its
// own: each is a bundle adjustment, and one test per run keeps each far
// inside its time limit on a busy machine.
struct TNominalFocal {
  const char *Name;
  double Share; // of the true focal length
  friend void PrintTo(const TNominalFocal &c, std::ostream *os) { *os << c.Share; }
};
std::string NominalFocalName(const ::testing::TestParamInfo<TNominalFocal> &aInfo) { return aInfo.param.Name; }

// The image list's focal length for every photograph set to aFocal.
void ListFocal(const fs::path &aT, double aFocal) {
  std::string list = cvxtest::ReadFileBytes(aT / "Cloud/options/SparseImagesList.txt"), out;
  char focal[32];
  std::snprintf(focal, sizeof focal, "%.5f", aFocal);
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);)
    out += line.substr(0, line.rfind('=') + 1) + focal + "\r\n";
  cvxtest::WriteFileBytes(aT / "Cloud/options/SparseImagesList.txt", out);
}

// A flat wall filling the frame, photographed square on from 6 m at the
// height of its middle, walking 2 m along it with the camera turned and
// tilted a degree or so from shot to shot. The photographs hardly fix the
// focal length: refining lets it wander some 15 % long, under 15 % from a
// camera data's focal length a little long. Whether that is 2 % or 5 % off,
// it is held, and the result says the photographs fix the focal length only
// loosely; the poses are those of the camera data's focal length, not of the
// wandered one.
class FlatWallFillingTheFrame : public ::testing::TestWithParam<TNominalFocal> {};

TEST_P(FlatWallFillingTheFrame, HoldsANominalFocalLength) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const double focal = 675;
  const auto poses = WallPoses(8, 2.0, 6.0, 800, 600, focal, 0.5, 4.5);
  const auto files = Photograph(dir.Path() / "Photos", poses, WallScene());
  ExtractAndList(t, files, focal, 1500);
  TWindow match;
  ASSERT_EQ(MatchKeyFiles(lib, match, t), 0) << match.AllText();
  const double nominal = GetParam().Share * focal;
  ListFocal(t, nominal);
  TWindow bundle;
  ASSERT_EQ(BundleAdjust(lib, bundle, t), 0) << bundle.AllText();
  TPlaced placed;
  ASSERT_TRUE(ReadPlaced(t, poses, nominal, placed)) << bundle.AllText();
  const double worstFocal = placed.WorstFocal;
  const TPoseFit &fit = placed.Fit;
  const auto &read = placed.Read;
  std::printf("flat wall, camera data's focal %.1f px for a true %.0f: focal %.1f px, worst rotation %.4f deg, "
              "worst centre %.4f m\n%s",
              nominal, focal, read[0].Focal, fit.WorstAngleDeg, fit.WorstCentre, bundle.AllText().c_str());
  EXPECT_LT(worstFocal, 0.5);
  EXPECT_LT(fit.WorstAngleDeg, 0.12);
  EXPECT_LT(fit.WorstCentre, 0.02);
  const std::string held = "focal length held as the camera data gives it: " +
                           std::to_string(int(std::lround(nominal))) + " px (refining found ";
  EXPECT_NE(bundle.AllText().find(held), std::string::npos) << bundle.AllText();
  EXPECT_NE(bundle.AllText().find("the photographs fix it only loosely"), std::string::npos) << bundle.AllText();
}

INSTANTIATE_TEST_SUITE_P(NimbusTest, FlatWallFillingTheFrame,
                         ::testing::Values(TNominalFocal{"TwoPerCentLong", 1.02}, TNominalFocal{"FivePerCentLong", 1.05}),
                         NominalFocalName);

// A facade photographed from across the street, walking 8 m along it and
// aiming each photograph at the middle of its ground floor, the paving in
// the lower part of every one. Facade and paving at an angle to each other,
// seen from turned cameras, fix the focal length well: a camera data's focal
// length 5 % long or 2 % short is refined to the true one, and the result
// says the photographs fix it.
class FacadeWithTheStreetInView : public ::testing::TestWithParam<TNominalFocal> {};

TEST_P(FacadeWithTheStreetInView, RefinesANominalFocalLength) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const double focal = 700;
  const auto poses = StreetPoses(10, 8.0, 800, 600, focal);
  const auto files = Photograph(dir.Path() / "Photos", poses, FacadeScene());
  ExtractAndList(t, files, focal, 1500);
  TWindow match;
  ASSERT_EQ(MatchKeyFiles(lib, match, t), 0) << match.AllText();
  const double nominal = GetParam().Share * focal;
  ListFocal(t, nominal);
  TWindow bundle;
  ASSERT_EQ(BundleAdjust(lib, bundle, t), 0) << bundle.AllText();
  TPlaced placed;
  ASSERT_TRUE(ReadPlaced(t, poses, focal, placed)) << bundle.AllText();
  const double worstFocal = placed.WorstFocal;
  const TPoseFit &fit = placed.Fit;
  const auto &read = placed.Read;
  std::printf("street facade, camera data's focal %.1f px for a true %.0f: focal %.1f px, worst rotation %.4f deg, "
              "worst centre %.4f m\n%s",
              nominal, focal, read[0].Focal, fit.WorstAngleDeg, fit.WorstCentre, bundle.AllText().c_str());
  EXPECT_LT(worstFocal, 0.005 * focal);
  EXPECT_LT(fit.WorstAngleDeg, 0.05);
  EXPECT_LT(fit.WorstCentre, 0.002 * kFacadeSize);
  // The text names the refined focal, the true one to within half a per cent.
  const std::string refined = "focal length refined, as the photographs fix it: ";
  const size_t at = bundle.AllText().find(refined);
  ASSERT_NE(at, std::string::npos) << bundle.AllText();
  EXPECT_NEAR(std::atof(bundle.AllText().c_str() + at + refined.size()), focal, 0.005 * focal) << bundle.AllText();
}

INSTANTIATE_TEST_SUITE_P(NimbusTest, FacadeWithTheStreetInView,
                         ::testing::Values(TNominalFocal{"FivePerCentLong", 1.05},
                                           TNominalFocal{"TwoPerCentShort", 0.98}),
                         NominalFocalName);

// Two of twelve converging photographs carry the EXIF orientation tag a camera
// writes for a portrait shot (6: turn a quarter clockwise to view), their
// pixels as taken. The features were found on the stored pixels, so every
// stage must take the photograph as stored: the cameras' sizes of the bundle
// adjustment and the views of the dense stage alike.
TEST(NimbusTest, OrientationTagTurnsNoStage) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const auto poses = Resized(ConvergingPoses(12, 8), 800, 600);
  const auto files = Photograph(dir.Path() / "Photos", poses);
  const std::vector<size_t> tagged{3, 8};
  for (size_t k : tagged) {
    int st = -1;
    cvxtest::Shell("exiftool -q -overwrite_original -n -Orientation=6 " + cvxtest::Quote(files[k].string()), &st);
    ASSERT_EQ(st, 0) << "exiftool (scripts/deps)";
    ASSERT_EQ(cvxtest::Shell("exiftool -n -s -s -s -Orientation " + cvxtest::Quote(files[k].string())), "6\n");
  }
  ExtractAndList(t, files, poses[0].Focal, 1500);
  TWindow match;
  ASSERT_EQ(MatchKeyFiles(lib, match, t), 0) << match.AllText();
  TWindow bundle;
  ASSERT_EQ(BundleAdjust(lib, bundle, t), 0) << bundle.AllText();
  int declared = 0;
  const auto read = ReadPoseList(t / "Cloud/sparse/list.rd.txt", declared);
  ASSERT_EQ(read.size(), poses.size()) << bundle.AllText();
  const TPoseFit fit = FitPoses(read, poses);
  std::printf("orientation tags: worst rotation %.4f deg, worst centre %.4f m\n", fit.WorstAngleDeg, fit.WorstCentre);
  EXPECT_LT(fit.WorstAngleDeg, 0.2);
  EXPECT_LT(fit.WorstCentre, 0.003 * kSceneSize);

  // The dense stage: each view is its photograph as stored, its camera file
  // puts the scene where the photograph shows it, and the cloud lies on the
  // scene's faces.
  TWindow dense;
  ASSERT_EQ(DenseStage(lib, dense, t), 0) << dense.AllText();
  const auto scene = Scene();
  char name[32];
  for (size_t k = 0; k < files.size(); ++k) {
    std::snprintf(name, sizeof name, "%08zu", k);
    const cv::Mat stored = cv::imread(files[k].string(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    const cv::Mat view = cv::imread((t / "Cloud/visualize" / (std::string(name) + ".png")).string(), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(view.size(), stored.size()) << files[k];
    EXPECT_LT(cv::norm(view, stored, cv::NORM_L1) / double(stored.total()), 12.0) << files[k];
    std::istringstream in(cvxtest::ReadFileBytes(t / "Cloud/txt" / (std::string(name) + ".txt")));
    std::string word;
    in >> word;
    cv::Matx34d P;
    for (double &v : P.val)
      in >> v;
    // Corners of the boxes' tops, taken into the read frame, projected.
    double worst = 0;
    int seen = 0;
    for (const cv::Vec3d &X : {cv::Vec3d(1.0, 1.0, 0.8), cv::Vec3d(1.8, 1.6, 0.8), cv::Vec3d(2.3, 0.5, 1.25),
                               cv::Vec3d(2.9, 1.1, 1.25), cv::Vec3d(1.0, 1.6, 0.8)}) {
      cv::Point2d truePx;
      if (!poses[k].Project(X, truePx) || !Sees(scene, poses[k], X))
        continue;
      const Eigen::Vector3d r = fit.R.transpose() * (Eigen::Vector3d(X[0], X[1], X[2]) - fit.Shift) / fit.Scale;
      const cv::Vec3d x = P * cv::Vec4d(r.x(), r.y(), r.z(), 1);
      worst = std::max(worst, std::hypot(x[0] / x[2] - truePx.x, x[1] / x[2] - truePx.y));
      ++seen;
    }
    EXPECT_GT(seen, 0) << files[k];
    EXPECT_LT(worst, 2.0) << files[k];
  }
  std::vector<cv::Vec3f> points;
  for (const cv::Vec3f &p : ReadDensePoints(t)) {
    const Eigen::Vector3d q = fit.ToScene(Eigen::Vector3d(p[0], p[1], p[2]));
    points.emplace_back(float(q.x()), float(q.y()), float(q.z()));
  }
  const auto score = ScoreCloud(scene, poses, points, 0.01 * kSceneSize, 0.02);
  std::printf("orientation tags: dense %lld points, %.1f %% within 1 %% of the scene, median error %.2f mm\n",
              (long long)score.Points, 100 * score.NearShare(), 1000 * score.MedianError);
  EXPECT_GT(score.Points, 100000);
  EXPECT_GE(score.NearShare(), 0.95);
  EXPECT_LT(score.MedianError, 0.0015 * kSceneSize);
}

// The whole pipeline on rendered photographs: every pose recovered up to one
// similarity, and a dense cloud on the true surfaces that the scans module reads.
TEST(NimbusTest, RenderedRoomGivesPosesAndDenseCloud) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const auto scene = Scene();
  const int n = 16;
  const auto poses = Poses(n);
  const auto files = Photograph(dir.Path() / "Photos", n);
  // Features as the extraction gives them, written as the driver writes key files.
  std::string keyList, sparseList, imagesList;
  auto sift = cv::SIFT::create();
  for (int k = 0; k < n; ++k) {
    std::vector<cv::KeyPoint> kp;
    cv::Mat desc;
    sift->detectAndCompute(cv::imread(files[size_t(k)].string(), cv::IMREAD_GRAYSCALE), cv::noArray(), kp, desc);
    ASSERT_GT(kp.size(), 300u) << "the rendering has too little texture";
    const std::string key = files[size_t(k)].stem().string() + ".key";
    std::vector<TKey> keys;
    for (const auto &p : kp)
      keys.push_back({p.pt.x, p.pt.y, p.size / 2, float(-p.angle * CV_PI / 180)});
    // OpenCV's descriptor values are already the integer form (unit vector x 512).
    WriteKeyFile(t / "Cloud/keys" / key, keys, std::vector<float>(desc.begin<float>(), desc.end<float>()));
    keyList += Named(t, "cloud\\keys\\" + key) + "\r\n";
    sparseList += files[size_t(k)].string() + "=0=600,00000\r\n";
    imagesList += files[size_t(k)].string() + "\r\n";
  }
  cvxtest::WriteFileBytes(t / "Cloud/keys/KeyList.txt", keyList);
  cvxtest::WriteFileBytes(t / "Cloud/options/SparseImagesList.txt", sparseList);
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);

  // Stage 1: matching.
  TWindow match;
  ASSERT_EQ(lib.Run(match,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(
                          h, Named(t, "cloud\\keys\\keylist.txt").c_str(),
                          Named(t, "cloud\\matches\\matches.txt").c_str(), -1);
                    }),
            0)
      << match.AllText();
  ASSERT_FALSE(match.Messages.empty());
  EXPECT_EQ(match.Messages.back(), std::make_pair(intptr_t(n * (n - 1) / 2), intptr_t(n * (n - 1) / 2)));

  // Stage 2: bundle adjustment, then every pose against the truth.
  TWindow bundle;
  ASSERT_EQ(BundleAdjust(lib, bundle, t), 0) << bundle.AllText();
  ASSERT_FALSE(bundle.Messages.empty());
  EXPECT_EQ(bundle.Messages.back().first, bundle.Messages.back().second);
  int declared = 0;
  const auto read = ReadPoseList(t / "Cloud/sparse/list.rd.txt", declared);
  ASSERT_EQ(declared, n) << bundle.AllText();
  ASSERT_EQ(read.size(), size_t(n));
  Eigen::Matrix3Xd est(3, n), truth(3, n);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(read[size_t(k)].Path, files[size_t(k)].string());
    est.col(k) = read[size_t(k)].Centre;
    truth.col(k) = Eigen::Vector3d(poses[size_t(k)].C[0], poses[size_t(k)].C[1], poses[size_t(k)].C[2]);
  }
  const Eigen::Matrix4d S = Eigen::umeyama(est, truth, true);
  const double scale = S.block<3, 3>(0, 0).col(0).norm();
  const Eigen::Matrix3d Rs = S.block<3, 3>(0, 0) / scale;
  double worstCentre = 0, worstAngle = 0;
  for (int k = 0; k < n; ++k) {
    const Eigen::Vector3d c = scale * Rs * est.col(k) + S.block<3, 1>(0, 3);
    worstCentre = std::max(worstCentre, (c - truth.col(k)).norm());
    // The true camera-to-world axes in the pose list's convention (x right, y up, looking down -z).
    Eigen::Matrix3d At;
    for (int r = 0; r < 3; ++r) {
      At(r, 0) = poses[size_t(k)].R(0, r);
      At(r, 1) = -poses[size_t(k)].R(1, r);
      At(r, 2) = -poses[size_t(k)].R(2, r);
    }
    const Eigen::AngleAxisd diff((Rs * read[size_t(k)].A).transpose() * At);
    worstAngle = std::max(worstAngle, diff.angle() * 180 / CV_PI);
  }
  EXPECT_LT(worstCentre, 0.005 * kSceneSize);
  EXPECT_LT(worstAngle, 0.5);
  std::printf("poses: worst centre %.4f m (%.3f %% of the scene), worst rotation %.4f deg\n", worstCentre,
              100 * worstCentre / kSceneSize, worstAngle);

  // Stage 2 goes on with the views; stage 3 clusters and builds the dense cloud.
  TWindow dense;
  const std::string list = Named(t, "cloud\\options\\ImagesList.txt"), bundleFile = Named(t, "cloud\\sparse\\bundle.out"),
                    cloud = Named(t, "cloud");
  ASSERT_EQ(lib.Run(dense,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDBundleToPMVS>("CLOUDBundleToPMVS")(h, list.c_str(), bundleFile.c_str(),
                                                                              cloud.c_str());
                    }),
            0)
      << dense.AllText();
  ASSERT_EQ(lib.Run(dense,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDRadialUndistortion>("CLOUDRadialUndistortion")(
                          h, list.c_str(), bundleFile.c_str(), cloud.c_str());
                    }),
            0)
      << dense.AllText();
  auto cluster = [&](int32_t aMax) {
    return lib.Run(dense, [&](TNimbusHandle h) {
      return lib.Get<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloud.c_str(), aMax, 4);
    });
  };
  auto clusters = [&] {
    std::vector<std::vector<int>> out;
    std::istringstream in(cvxtest::ReadFileBytes(t / "Cloud/options/clusters.txt"));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream l(line);
      out.emplace_back(std::istream_iterator<int>(l), std::istream_iterator<int>());
    }
    return out;
  };
  // As the driver asks: all 16 views fit one cluster.
  ASSERT_EQ(cluster(50), 0) << dense.AllText();
  ASSERT_EQ(clusters().size(), 1u);
  EXPECT_EQ(clusters()[0].size(), size_t(n));
  // Smaller clusters overlap and together hold every view; the dense cloud is made from them.
  ASSERT_EQ(cluster(6), 0) << dense.AllText();
  const auto parts = clusters();
  ASSERT_GE(parts.size(), 3u);
  std::set<int> seen;
  for (size_t c = 0; c < parts.size(); ++c) {
    EXPECT_LE(parts[c].size(), 6u);
    seen.insert(parts[c].begin(), parts[c].end());
    if (c > 0) {
      std::vector<int> common;
      std::set<int> a(parts[c - 1].begin(), parts[c - 1].end()), b(parts[c].begin(), parts[c].end());
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
      EXPECT_FALSE(common.empty()) << "clusters " << c - 1 << " and " << c << " share no view";
    }
  }
  EXPECT_EQ(seen.size(), size_t(n));
  ASSERT_EQ(lib.Run(dense,
                    [&](TNimbusHandle h) { return lib.Get<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloud.c_str()); }),
            0)
      << dense.AllText();
  std::printf("%s", dense.AllText().c_str());

  const std::string scans = cvxtest::ReadFileBytes(t / "Cloud/options/scans.txt");
  std::vector<std::string> binFiles;
  for (size_t a = 0, b; a < scans.size(); a = b + 1) {
    b = scans.find('\n', a);
    if (b == std::string::npos)
      b = scans.size();
    std::string l = scans.substr(a, b - a);
    if (!l.empty() && l.back() == '\r')
      l.pop_back();
    if (!l.empty())
      binFiles.push_back(l);
  }
  EXPECT_EQ(binFiles.size(), parts.size());
  ASSERT_FALSE(binFiles.empty());
  int64_t total = 0, near = 0;
  std::array<int64_t, 3> onPlane{}; // floor, wall x = 0, wall y = 0: the cloud covers them all
  for (const auto &f : binFiles) {
    const std::string bytes = cvxtest::ReadFileBytes(f);
    ASSERT_EQ(bytes.size() % 16, 0u) << f;
    for (size_t at = 0; at < bytes.size(); at += 16) {
      float xyz[3];
      for (int c = 0; c < 3; ++c) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
          bits |= uint32_t(uint8_t(bytes[at + size_t(c * 4 + b)])) << (8 * b);
        std::memcpy(&xyz[c], &bits, 4);
      }
      const Eigen::Vector3d p = scale * Rs * Eigen::Vector3d(xyz[0], xyz[1], xyz[2]) + S.block<3, 1>(0, 3);
      ++total;
      if (DistanceToScene(scene, cv::Vec3d(p.x(), p.y(), p.z())) <= 0.01 * kSceneSize)
        ++near;
      for (int a = 0; a < 3; ++a)
        if (std::abs(p[a == 0 ? 2 : a - 1]) <= 0.01 * kSceneSize)
          ++onPlane[size_t(a)];
    }
    // The scans module reads the file as a binary point file.
    cvxtest::TempDir out;
    TQsPointsCatalogConverter conv;
    TQsSpecificConverterProfile profiles;
    conv.SetSpecificProfile(&profiles);
    conv.SetTempDir(out.Path().string() + "/");
    conv.SetConvertResultDir(out.Path().string() + "/");
    conv.SetCatalogFormat(TScanPointsCatalogFormat::pcfBIN);
    conv.SetUnitFactor(1);
    conv.SetMaxGran(1000);
    conv.SetFileNames({f});
    conv.ConvertPoints(20000);
    ASSERT_EQ(conv.ConvertReport().size(), 1u);
    EXPECT_EQ(conv.ConvertReport()[0].ErrorCode, 0);
    EXPECT_EQ(conv.ConvertReport()[0].PointCount, int64_t(bytes.size() / 16));
  }
  std::printf("dense: %lld points, %.1f %% within 1 %% of the scene size\n", (long long)total,
              100.0 * double(near) / double(std::max<int64_t>(1, total)));
  EXPECT_GT(total, 50000);
  for (int a = 0; a < 3; ++a)
    EXPECT_GT(onPlane[size_t(a)], total / 20) << "plane " << a;
  EXPECT_GE(double(near), 0.9 * double(total));
}

// Stop reaches the matching and the dense cloud between pairs: the pairs
// under way end, no further pair starts, the call fails without a line for
// the user and leaves no result (no match table, no point list, no point
// files), where it used to run to its end.
TEST(NimbusTest, StopEndsMatchingAndDenseCloudBetweenPairs) {
  TLibrary lib;
  const auto create = lib.Get<TCLOUDCreateNewSparseCloud>("CLOUDCreateNewSparseCloud");
  const auto window = lib.Get<TCLOUDProcessMessage>("CLOUDProcessMessage");
  const auto drop = lib.Get<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud");
  const auto stop = lib.Get<TCLOUDStop>("CLOUDStop");
  // Runs aCall on a thread of its own, as the driver's worker does, and
  // stops it where aWnd holds it; the time from the stop to the call's end.
  auto stopped = [&](TWindow &aWnd, const std::function<int32_t(TNimbusHandle)> &aCall, double &aSeconds) {
    const TNimbusHandle h = create();
    window(h, &aWnd.Record);
    int32_t rc = -1;
    std::thread worker([&] { rc = aCall(h) & 0xFF; });
    aWnd.WaitHeld();
    const auto from = std::chrono::steady_clock::now();
    stop(h);
    aWnd.Release();
    worker.join();
    aSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    drop(h);
    return rc;
  };
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());

  // Key matching of 12 photographs, 66 pairs, stopped after the first.
  std::mt19937 rnd(5);
  std::uniform_real_distribution<float> at(0, 600), unit(0, 1);
  std::string keyList;
  const int photos = 12;
  for (int k = 0; k < photos; ++k) {
    std::vector<TKey> keys;
    std::vector<float> desc;
    for (int i = 0; i < 1500; ++i) {
      keys.push_back({at(rnd), at(rnd), 1 + 4 * unit(rnd), unit(rnd)});
      for (int d = 0; d < 128; ++d)
        desc.push_back(std::floor(60 * unit(rnd)));
    }
    const std::string key = "IMG_" + std::to_string(k) + ".key";
    WriteKeyFile(t / "Cloud/keys" / key, keys, desc);
    keyList += Named(t, "cloud\\keys\\" + key) + "\r\n";
  }
  cvxtest::WriteFileBytes(t / "Cloud/keys/KeyList.txt", keyList);
  const int pairs = photos * (photos - 1) / 2;
  TWindow match;
  match.HoldWhen = [](intptr_t w, intptr_t) { return w >= 1; };
  double matchSeconds = 0;
  EXPECT_EQ(stopped(match,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDKeysMatch>("CLOUDKeysMatch")(
                          h, Named(t, "cloud\\keys\\keylist.txt").c_str(),
                          Named(t, "cloud\\matches\\matches.txt").c_str(), -1);
                    },
                    matchSeconds),
            1);
  EXPECT_TRUE(match.Texts.empty()) << match.AllText();
  EXPECT_FALSE(fs::exists(t / "Cloud/matches/matches.txt"));
  // Besides the pair the stop came after, only pairs already under way end.
  const intptr_t matched = match.Messages.back().first;
  EXPECT_LE(matched, intptr_t(std::max(1u, std::thread::hardware_concurrency())));
  EXPECT_LT(matched, pairs);

  // The dense cloud of a converging series of 8 photographs, stopped after its first pair.
  const auto scene = Scene();
  const auto poses = ConvergingPoses(8, 12);
  const int views = int(poses.size());
  std::string imagesList;
  for (const auto &f : Photograph(dir.Path() / "Photos", poses))
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
  const std::string list = Named(t, "cloud\\options\\ImagesList.txt"),
                    bundle = Named(t, "cloud\\sparse\\bundle.out"), cloud = Named(t, "cloud");
  TWindow prepare;
  ASSERT_EQ(lib.Run(prepare,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDBundleToPMVS>("CLOUDBundleToPMVS")(h, list.c_str(), bundle.c_str(),
                                                                              cloud.c_str()) |
                             lib.Get<TCLOUDRadialUndistortion>("CLOUDRadialUndistortion")(
                                 h, list.c_str(), bundle.c_str(), cloud.c_str()) |
                             lib.Get<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloud.c_str(), 50, 4);
                    }),
            0)
      << prepare.AllText();
  TWindow dense;
  // Each view is matched with its partner, then checked against the others:
  // steps 1 to 8 are the pairs, 9 to 16 the checks.
  dense.HoldWhen = [](intptr_t w, intptr_t) { return w >= 1; };
  double denseSeconds = 0;
  EXPECT_EQ(stopped(dense,
                    [&](TNimbusHandle h) { return lib.Get<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloud.c_str()); },
                    denseSeconds),
            1);
  EXPECT_TRUE(dense.Texts.empty()) << dense.AllText();
  ASSERT_FALSE(dense.Messages.empty());
  EXPECT_EQ(dense.Messages.back().second, 2 * views);
  for (const auto &[done, total] : dense.Messages)
    EXPECT_LE(done, views) << "a view was checked after the stop";
  EXPECT_FALSE(fs::exists(t / "Cloud/options/scans.txt"));
  EXPECT_TRUE(fs::is_empty(t / "Cloud/dense"));
  std::printf("from stop to end: matching %.3f s (%lld of %d pairs), dense cloud %.3f s (%lld of %d pairs)\n",
              matchSeconds, (long long)matched, pairs, denseSeconds, (long long)dense.Messages.back().first, views);
}

// Photographs from one spot at several heights, as from a mast: every pair
// lies one above the other, so every view's partner does. The dense cloud
// lies on the true faces like that of photographs taken side by side.
TEST(NimbusTest, PhotographsOneAboveTheOtherGiveDenseCloud) {
  TLibrary lib;
  const auto scene = Scene();
  std::vector<TPose> poses;
  const cv::Vec3d target(1.6, 1.6, 0.8), spot(4.4, 4.6, 0);
  for (int k = 0; k < 5; ++k) {
    const cv::Vec3d C(spot[0], spot[1], 0.6 + 0.55 * k);
    // Each a little turned and rolled, as a camera on a mast is.
    const cv::Vec3d look = target + cv::Vec3d(0.15 * std::sin(k * 1.9), 0.15 * std::cos(k * 2.7), 0.1 * std::sin(k * 1.3));
    const cv::Vec3d z = cv::normalize(look - C);
    const cv::Vec3d x = cv::normalize(z.cross(cv::Vec3d(0, 0, 1)));
    const cv::Vec3d y = z.cross(x);
    const double roll = 0.03 * std::sin(k * 2.3);
    const cv::Vec3d xr = std::cos(roll) * x + std::sin(roll) * y, yr = -std::sin(roll) * x + std::cos(roll) * y;
    poses.push_back({cv::Matx33d(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], z[0], z[1], z[2]), C});
  }
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  std::string imagesList;
  for (const auto &f : Photograph(dir.Path() / "Photos", poses))
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
  TWindow wnd;
  ASSERT_EQ(DenseStage(lib, wnd, t), 0) << wnd.AllText();
  EXPECT_EQ(wnd.AllText().find("no partner"), std::string::npos) << wnd.AllText();
  const auto score = ScoreCloud(scene, poses, ReadDensePoints(t), 0.01 * kSceneSize, 0.02);
  std::printf("one above the other: %lld points, %.1f %% within 1 %% of the scene, median error %.1f mm, "
              "%.1f %% of the twice-seen surface covered\n%s",
              (long long)score.Points, 100 * score.NearShare(), 1000 * score.MedianError, 100 * score.Coverage(),
              wnd.AllText().c_str());
  EXPECT_GT(score.Points, 50000);
  EXPECT_GE(score.NearShare(), 0.95);
  // Steps of 0.55 m at 4.5 m are shorter baselines than the converging series'.
  EXPECT_LT(score.MedianError, 0.0015 * kSceneSize);
  EXPECT_GT(score.Coverage(), 0.3);
}

// More photographs than one cluster holds: the clusters overlap, so that
// every neighbouring pair meets in one, and a view of several clusters is
// matched in each; its points are written once all the same. Shown at the
// extreme, two clusters of the same 8 views: the cloud is that of the one
// cluster, point for point, not every point twice.
TEST(NimbusTest, AViewOfTwoClustersWritesItsPointsOnce) {
  TLibrary lib;
  const auto scene = Scene();
  const auto poses = ConvergingPoses(8, 12);
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  std::string imagesList;
  for (const auto &f : Photograph(dir.Path() / "Photos", poses))
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
  auto sorted = [&] {
    std::vector<std::array<uint32_t, 3>> keys;
    for (const auto &p : ReadDensePoints(t)) {
      keys.emplace_back();
      std::memcpy(keys.back().data(), &p[0], 12);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  TWindow one;
  ASSERT_EQ(DenseStage(lib, one, t), 0) << one.AllText();
  const auto once = sorted();
  ASSERT_GT(once.size(), 50000u);
  const std::string cloud = Named(t, "cloud");
  cvxtest::WriteFileBytes(t / "Cloud/options/clusters.txt", "# clusters\n2\n0 1 2 3 4 5 6 7\n0 1 2 3 4 5 6 7\n");
  TWindow two;
  ASSERT_EQ(lib.Run(two, [&](TNimbusHandle h) { return lib.Get<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloud.c_str()); }),
            0)
      << two.AllText();
  const auto again = sorted();
  std::printf("one cluster: %zu points; the same views in two clusters: %zu points\n%s", once.size(), again.size(),
              two.AllText().c_str());
  EXPECT_EQ(again.size(), once.size());
  EXPECT_TRUE(again == once);
  EXPECT_NE(two.AllText().find(std::to_string(once.size()) + " dense points in 1 point files"), std::string::npos)
      << two.AllText();
}

// A hand-held series: neighbours converge by 12 degrees and differ a little
// in height, poses exact. The dense cloud lies on the true faces and covers a
// good part of what two photographs see, also when the photographs alternate
// between two sizes.
struct TConvergingSizes {
  const char *Name, *What;
  bool TwoSizes; // every second photograph 800 x 600
  friend void PrintTo(const TConvergingSizes &c, std::ostream *os) { *os << c.What; }
};

class ConvergingSeries : public ::testing::TestWithParam<TConvergingSizes> {};

TEST_P(ConvergingSeries, GivesDenseCloudOnTheSeenSurfaces) {
  TLibrary lib;
  const auto scene = Scene();
  const char *what = GetParam().What;
  auto poses = ConvergingPoses(8, 12);
  if (GetParam().TwoSizes) {
    const auto larger = Resized(poses, 800, 600);
    for (size_t k = 1; k < poses.size(); k += 2)
      poses[k] = larger[k];
  }
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const auto files = Photograph(dir.Path() / "Photos", poses);
  std::string imagesList;
  for (const auto &f : files)
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
  TWindow wnd;
  ASSERT_EQ(DenseStage(lib, wnd, t), 0) << what << ": " << wnd.AllText();
  EXPECT_EQ(wnd.AllText().find("no partner"), std::string::npos) << what << ": " << wnd.AllText();
  const auto score = ScoreCloud(scene, poses, ReadDensePoints(t), 0.01 * kSceneSize, 0.02);
  std::printf("%s: %lld points, %.1f %% within 1 %% of the scene, median error %.1f mm, "
              "%.1f %% of the twice-seen surface covered\n%s",
              what, (long long)score.Points, 100 * score.NearShare(), 1000 * score.MedianError,
              100 * score.Coverage(), wnd.AllText().c_str());
  EXPECT_GT(score.Points, 100000) << what;
  EXPECT_GE(score.NearShare(), 0.95) << what;
  EXPECT_LT(score.MedianError, 0.001 * kSceneSize) << what;
  EXPECT_GT(score.Coverage(), 0.5) << what;
}

// Each series is a dense run of its own.
INSTANTIATE_TEST_SUITE_P(NimbusTest, ConvergingSeries,
                         ::testing::Values(TConvergingSizes{"OneSize", "12 degrees, one size", false},
                                           TConvergingSizes{"TwoSizes", "12 degrees, two sizes", true}),
                         [](const ::testing::TestParamInfo<TConvergingSizes> &aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// The converging series cropped to 0.9 from the top left corner, as a
// photographer's crop moves the principal point 32 and 24 px off the middle;
// poses exact. With the principal points beside the bundle the dense cloud
// lies on the true faces as the uncropped series' does (2.8 mm median
// error); taken at the middle each view's rays are turned by 3.8 degrees
// against its pose, most depths find no second pair to agree and those
// kept stray (24353 points for 353572, median error 77 mm).
TEST(NimbusTest, CropFromACornerGivesDenseCloudOnTheFacesWithItsPrincipalPoints) {
  TLibrary lib;
  const auto scene = Scene();
  const auto poses = ConvergingPoses(8, 12);
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const auto files = Photograph(dir.Path() / "Photos", poses);
  const cv::Rect crop(0, 0, int(std::lround(0.9 * kWidth)), int(std::lround(0.9 * kHeight)));
  std::string imagesList, centres = "# principal points\n" + std::to_string(poses.size()) + "\n";
  for (const auto &f : files) {
    ASSERT_TRUE(cv::imwrite(f.string(), cv::imread(f.string(), cv::IMREAD_COLOR)(crop).clone()));
    imagesList += f.string() + "\r\n";
    centres += "600 " + std::to_string((kWidth - crop.width) / 2) + " " + std::to_string((kHeight - crop.height) / 2) +
               "\n";
  }
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
  auto score = [&](const char *aWhat) {
    TWindow wnd;
    EXPECT_EQ(DenseStage(lib, wnd, t), 0) << aWhat << ": " << wnd.AllText();
    const auto s = ScoreCloud(scene, poses, ReadDensePoints(t), 0.01 * kSceneSize, 0.02);
    std::printf("crop from a corner, %s: %lld points, %.1f %% within 1 %% of the scene, median error %.2f mm\n%s",
                aWhat, (long long)s.Points, 100 * s.NearShare(), 1000 * s.MedianError, wnd.AllText().c_str());
    return s;
  };
  cvxtest::WriteFileBytes(t / "Cloud/sparse/bundle.out.centres", centres);
  const auto freed = score("principal points beside the bundle");
  fs::remove(t / "Cloud/sparse/bundle.out.centres");
  const auto middle = score("principal points at the middle");
  EXPECT_GT(freed.Points, 100000);
  EXPECT_GE(freed.NearShare(), 0.95);
  EXPECT_LT(freed.MedianError, 0.001 * kSceneSize);
  EXPECT_GT(middle.MedianError, 10 * freed.MedianError);
  EXPECT_LT(middle.Points, freed.Points / 4);
}

// Photographs whose depths run from near paving to far walls: a facade
// across its street, tilted down so the paving reaches to 2.6 m, and a
// street looking down to its far end at 28 m, with side walls and a kiosk.
// Matched over every column and, where near and far share a view, in bands
// of depth with partners of their own, the surfaces two photographs see are
// covered and the points lie within 10 cm; beside them an ordinary facade
// walk keeps its cover and accuracy. The result says how much of the
// photographs' texture was left without depth, and more where the sparse
// points leave the paving out of the search (its depths never looked for),
// while the facade is still covered.
struct TDeepViews {
  const char *Name, *What;
  std::vector<roomscene::TRect> (*Scene)();
  std::vector<TPose> (*Poses)();
  double Cell, Cover, Near;
  bool SparseOnFacadeAlone; // again with the bundle's points on the facade only
  friend void PrintTo(const TDeepViews &c, std::ostream *os) { *os << c.What; }
};

class DeepViews : public ::testing::TestWithParam<TDeepViews> {};

TEST_P(DeepViews, GiveDenseCloudOnEveryTwiceSeenSurface) {
  TLibrary lib;
  const TDeepViews &c = GetParam();
  const auto scene = c.Scene();
  const auto poses = c.Poses();
  auto leftWithoutDepth = [](const std::string &aText) {
    const std::string tail = " of the textured area of the matched views was left without depth";
    const size_t at = aText.find(tail);
    if (at == std::string::npos)
      return -1;
    const size_t from = aText.rfind("; ", at);
    return from == std::string::npos ? -1 : std::atoi(aText.c_str() + from + 2);
  };
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  PhotographOnTruePoses(dir.Path(), t, scene, poses);
  TWindow wnd;
  ASSERT_EQ(DenseStage(lib, wnd, t), 0) << wnd.AllText();
  const auto score = ScoreCloud(scene, poses, ReadDensePoints(t), 0.1, c.Cell);
  std::printf("%s: %lld points, %.2f %% within 10 cm, median error %.1f mm, %.1f %% of the twice-seen surface "
              "covered\n%s",
              c.What, (long long)score.Points, 100 * score.NearShare(), 1000 * score.MedianError,
              100 * score.Coverage(), wnd.AllText().c_str());
  EXPECT_GT(score.Coverage(), c.Cover);
  EXPECT_GE(score.NearShare(), c.Near);
  const int bare = leftWithoutDepth(wnd.AllText());
  EXPECT_GE(bare, 0) << wnd.AllText();
  if (!c.SparseOnFacadeAlone)
    return;
  // Sparse points on the facade alone: the paving nearer than its search is left out, and said to be.
  std::vector<roomscene::TRect> facade;
  for (const auto &r : scene)
    if (!(r.Axis == 2 && r.Value == 0))
      facade.push_back(r);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", facade, poses);
  TWindow narrow;
  ASSERT_EQ(DenseStage(lib, narrow, t), 0) << narrow.AllText();
  std::vector<cv::Vec3f> onFacade;
  for (const auto &p : ReadDensePoints(t))
    if (p[1] > -1)
      onFacade.push_back(p);
  const auto facadeScore = ScoreCloud(facade, poses, onFacade, 0.1, c.Cell);
  std::printf("sparse points on the facade alone: %lld facade points, %.1f %% covered\n%s",
              (long long)facadeScore.Points, 100 * facadeScore.Coverage(), narrow.AllText().c_str());
  EXPECT_GT(facadeScore.Coverage(), c.Cover);
  EXPECT_GE(leftWithoutDepth(narrow.AllText()), bare + 8) << narrow.AllText();
}

// Each scene is a dense run of its own.
INSTANTIATE_TEST_SUITE_P(
    NimbusTest, DeepViews,
    ::testing::Values(
        TDeepViews{"FacadeAcrossItsStreet", "facade across its street", FacadeScene,
                   [] { return AcrossStreetPoses(6, 2.0, 8.0, 0.3, 800, 600, 700); }, 0.05, 0.6, 0.999, true},
        // The paving beyond 13 m is seen at grazing angles only.
        TDeepViews{"StreetWithAFarEnd", "street with a far end", StreetEndScene,
                   [] { return StreetEndPoses(12, 6.0, 800, 600, 700); }, 0.1, 0.45, 0.999, false},
        TDeepViews{"FacadeWalk", "facade walk", FacadeScene, [] { return FacadePoses(8, 4.0, 800, 600, 700); }, 0.05,
                   0.6, 0.999, false}),
    [](const ::testing::TestParamInfo<TDeepViews> &aInfo) { return std::string(aInfo.param.Name); });

// Ground that recedes from the cameras, seen a few degrees off grazing: a
// slope stepped in three terraces 9 to 18 m ahead and 1 to 2 m below the
// cameras, photographed with a longer lens from a short walk, and a paved
// courtyard's floor running from 3 m to the foot of its far wall at 14.5 m.
// Oblique ground squeezes what a pair cannot match to holes a row or two
// high and recedes a few per cent of its depth a row: the nearer terraces
// and the floor are covered within 2 cm at least as the single-pair cloud
// covered them and the farthest terrace better than the banded cloud did,
// with the walls and risers beside them, their points within 10 cm.
struct TRecedingSurface {
  const char *What;
  int From, To; // faces of the scene
  double Cover; // share of its twice-seen cells within 2 cm
};
struct TRecedingGround {
  const char *What;
  std::vector<roomscene::TRect> Scene;
  std::vector<TPose> Poses;
  std::vector<TRecedingSurface> Surfaces;
};
struct TRecedingCase {
  const char *Name;
  TRecedingGround (*Make)();
  friend void PrintTo(const TRecedingCase &c, std::ostream *os) { *os << c.Name; }
};

class GroundRecedingFromTheCameras : public ::testing::TestWithParam<TRecedingCase> {};

TEST_P(GroundRecedingFromTheCameras, IsCoveredWithinTwoCentimetres) {
  TLibrary lib;
  const TRecedingGround c = GetParam().Make();
  SCOPED_TRACE(c.What);
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  PhotographOnTruePoses(dir.Path(), t, c.Scene, c.Poses);
  TWindow wnd;
  ASSERT_EQ(DenseStage(lib, wnd, t), 0) << wnd.AllText();
  const auto points = ReadDensePoints(t);
  const auto fine = ScoreCloud(c.Scene, c.Poses, points, 0.02, 0.1);
  const auto near = ScoreCloud(c.Scene, c.Poses, points, 0.1, 0.1);
  std::printf("%s: %lld points, %.2f %% within 10 cm, median error %.1f mm\n%s", c.What, (long long)near.Points,
              100 * near.NearShare(), 1000 * near.MedianError, wnd.AllText().c_str());
  for (const auto &sf : c.Surfaces) {
    const double cover = fine.Coverage(size_t(sf.From), size_t(sf.To));
    std::printf("  %s: %.1f %% covered within 2 cm\n", sf.What, 100 * cover);
    EXPECT_GE(cover, sf.Cover) << sf.What;
  }
  EXPECT_GE(near.NearShare(), 0.995);
}

// Each scene is a dense run of its own.
INSTANTIATE_TEST_SUITE_P(
    NimbusTest, GroundRecedingFromTheCameras,
    ::testing::Values(TRecedingCase{"SteppedSlope",
                                    [] {
                                      return TRecedingGround{
                                          "stepped slope",
                                          TerraceScene(),
                                          TerracePoses(8, 1.0, 800, 600, 1350, 2.0),
                                          {{"terrace 9-12 m", kTerraceFaces[1], kTerraceFaces[2], 0.6},
                                           {"terrace 12-15 m", kTerraceFaces[2], kTerraceFaces[3], 0.7},
                                           {"terrace 15-18 m", kTerraceFaces[3], kTerraceFaces[4], 0.2},
                                           {"risers", kTerraceFaces[4], kTerraceFaces[6], 0.7},
                                           {"retaining wall", kTerraceFaces[6], kTerraceFaces[7], 0.6}}};
                                    }},
                      TRecedingCase{"Courtyard",
                                    [] {
                                      const auto courtyard = CourtyardScene();
                                      return TRecedingGround{
                                          "courtyard",
                                          courtyard,
                                          CourtyardPoses(8, 1.0, 800, 600, 600, 0.0),
                                          {{"floor", 0, kCourtyardFloor, 0.595},
                                           {"walls", kCourtyardFloor, int(courtyard.size()), 0.5}}};
                                    }}),
    [](const ::testing::TestParamInfo<TRecedingCase> &aInfo) { return std::string(aInfo.param.Name); });

// Twelve photographs of a converging series, three of them taken with the
// camera held upright. Stored upright (portrait pictures) they stand like the
// others; stored as the sensor saw them, each is a quarter turned against
// its neighbours, either way. Turned, each pairs by the pair's relative roll,
// and the dense cloud is that of the same photographs stored upright.
TEST(NimbusTest, PortraitPhotographsAmongLandscapeOnesPairByTheirRelativeRoll) {
  TLibrary lib;
  const auto scene = Scene();
  const auto level = ConvergingPoses(12, 8);
  auto upright = level, turned = level;
  const cv::Matx33d quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  for (const size_t k : {2, 6, 9}) {
    upright[k].Width = kHeight;
    upright[k].Height = kWidth;
    turned[k].R = (k == 6 ? quarter.t() : quarter) * level[k].R;
  }
  TCloudScore scores[2];
  for (const int set : {0, 1}) {
    const auto &poses = set == 0 ? upright : turned;
    const char *what = set == 0 ? "three stored upright" : "three stored turned";
    SCOPED_TRACE(what);
    cvxtest::TempDir dir;
    const fs::path t = MakeInstance(dir.Path());
    std::string imagesList;
    for (const auto &f : Photograph(dir.Path() / "Photos", poses))
      imagesList += f.string() + "\r\n";
    cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
    WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
    TWindow wnd;
    ASSERT_EQ(DenseStage(lib, wnd, t), 0) << wnd.AllText();
    EXPECT_EQ(wnd.AllText().find("no partner"), std::string::npos) << wnd.AllText();
    scores[set] = ScoreCloud(scene, poses, ReadDensePoints(t), 0.01 * kSceneSize, 0.02);
    std::printf("%s: %lld points, %lld within 1 %% of the scene (%.1f %%), median error %.1f mm\n%s", what,
                (long long)scores[set].Points, (long long)scores[set].Near, 100 * scores[set].NearShare(),
                1000 * scores[set].MedianError, wnd.AllText().c_str());
    EXPECT_GE(scores[set].NearShare(), 0.95);
  }
  EXPECT_NEAR(double(scores[1].Near), double(scores[0].Near), 0.05 * double(scores[0].Near));
}

// Two views that chose each other as partners match one rectified pair both
// ways and triangulate, where their disparities agree, the very same points:
// each is written once. Shown on two ordinary series: no point in the cloud
// twice, and the cloud as large as before.
struct TMutualSeries {
  const char *Name, *What;
  std::vector<TPose> (*Poses)();
  friend void PrintTo(const TMutualSeries &c, std::ostream *os) { *os << c.What; }
};

class MutualPartners : public ::testing::TestWithParam<TMutualSeries> {};

TEST_P(MutualPartners, WriteEachPointOnce) {
  TLibrary lib;
  const auto scene = Scene();
  const char *what = GetParam().What;
  const auto poses = GetParam().Poses();
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  std::string imagesList;
  for (const auto &f : Photograph(dir.Path() / "Photos", poses))
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", scene, poses);
  TWindow wnd;
  ASSERT_EQ(DenseStage(lib, wnd, t), 0) << wnd.AllText();
  std::vector<std::array<uint32_t, 3>> keys;
  for (const auto &p : ReadDensePoints(t)) {
    keys.emplace_back();
    std::memcpy(keys.back().data(), &p[0], 12);
  }
  std::sort(keys.begin(), keys.end());
  const size_t all = keys.size();
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::printf("%s: %zu points, %zu distinct, %.2f %% written twice\n", what, all, keys.size(),
              100.0 * double(all - keys.size()) / double(std::max<size_t>(1, all)));
  EXPECT_EQ(all, keys.size());
  EXPECT_GT(keys.size(), 50000u);
}

// Each series is a dense run of its own.
INSTANTIATE_TEST_SUITE_P(
    NimbusTest, MutualPartners,
    ::testing::Values(TMutualSeries{"ConvergingBy12Degrees", "converging by 12 degrees",
                                    [] { return ConvergingPoses(8, 12); }},
                      TMutualSeries{"AnArcOf10", "an arc of 10", [] { return Poses(10); }}),
    [](const ::testing::TestParamInfo<TMutualSeries> &aInfo) { return std::string(aInfo.param.Name); });

// Two cameras, each camera data's focal length 3 % long: 12 photographs
// 640 x 480 converging on the room, and 3 photographs 800 x 600 of another
// camera taken square on to a wall, side by side with parallel axes, which
// fix that camera's focal length only loosely. Each camera is judged on its
// own: the first keeps the refined focal length, the second is held, and the
// result names both.
TEST(NimbusTest, TwoCamerasEachKeepTheFocalTheirPhotographsFix) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  auto poses = ConvergingPoses(12, 8);
  const cv::Matx33d squareOn(0, 1, 0, 0, 0, -1, -1, 0, 0); // looking at the wall x = 0
  for (int k = 0; k < 3; ++k)
    poses.push_back({squareOn, cv::Vec3d(3.0, 1.6 + 0.3 * k, 1.5), 800, 600, 750});
  const auto files = Photograph(dir.Path() / "Photos", poses);
  ExtractAndList(t, files, 0, 1500);
  std::string list;
  for (size_t k = 0; k < files.size(); ++k)
    list += files[k].string() + "=0=" + std::to_string(1.03 * poses[k].Focal) + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/SparseImagesList.txt", list);
  TWindow match;
  ASSERT_EQ(MatchKeyFiles(lib, match, t), 0) << match.AllText();
  TWindow bundle;
  ASSERT_EQ(BundleAdjust(lib, bundle, t), 0) << bundle.AllText();
  int declared = 0;
  const auto read = ReadPoseList(t / "Cloud/sparse/list.rd.txt", declared);
  ASSERT_EQ(read.size(), poses.size()) << bundle.AllText();
  double worstFirst = 0, worstSecond = 0;
  for (size_t k = 0; k < read.size(); ++k)
    if (k < 12)
      worstFirst = std::max(worstFirst, std::abs(read[k].Focal - poses[k].Focal));
    else
      worstSecond = std::max(worstSecond, std::abs(read[k].Focal - 1.03 * poses[k].Focal));
  // The converging photographs' poses as taken; the square-on ones turned
  // as taken, their distance from the wall as long as the held focal length.
  const TPoseFit fit = FitPoses(read, poses);
  const TPoseFit converging = FitPoses({read.begin(), read.begin() + 12}, {poses.begin(), poses.begin() + 12});
  std::printf("two cameras: the converging one's focal %.2f px (true %.0f), the square-on one's %.2f px (true %.0f); "
              "converging photographs: worst rotation %.4f deg, worst centre %.4f m; all: worst rotation %.4f deg, "
              "worst centre %.4f m\n%s",
              read[0].Focal, poses[0].Focal, read.back().Focal, poses.back().Focal, converging.WorstAngleDeg,
              converging.WorstCentre, fit.WorstAngleDeg, fit.WorstCentre, bundle.AllText().c_str());
  EXPECT_LT(worstFirst, 0.005 * kFocal);
  EXPECT_LT(worstSecond, 0.5);
  EXPECT_LT(converging.WorstAngleDeg, 0.1);
  EXPECT_LT(converging.WorstCentre, 0.002 * kSceneSize);
  EXPECT_LT(fit.WorstAngleDeg, 0.1);
  EXPECT_NE(bundle.AllText().find("focal length refined where the photographs fix it: 60"), std::string::npos)
      << bundle.AllText();
  EXPECT_NE(bundle.AllText().find(" (the camera data gives 618 px); held as the camera data gives it where they fix "
                                  "it only loosely (beyond \u00b11 %): 773 px (refining found "),
            std::string::npos)
      << bundle.AllText();
}
