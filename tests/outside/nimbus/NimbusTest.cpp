// The photo-cloud library loaded by name, as the driver loads it, and called
// in the driver's order on a scene the test renders itself: a textured room
// corner with two boxes, photographed from known poses.
#include <gtest/gtest.h>

#include "outside/nimbus/Nimbus32.h"
#include "platform/SharedLibrary.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsUserProfile.h"
#include "support/TestSupport.h"

#include <Eigen/Geometry>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the scene
// An axis-aligned textured rectangle: coordinate Axis == Value, the other two
// axes (Axis+1)%3 and (Axis+2)%3 within [Lo, Hi].
struct TRect {
  int Axis;
  double Value;
  std::array<double, 2> Lo, Hi;
  cv::Point2d Offset; // where the face starts in the texture
};

constexpr double kSceneSize = 6.4031242374328485; // diagonal of the 4 x 4 x 3 room
constexpr double kTexPerMetre = 300;
constexpr int kTexSide = 2048;
constexpr int kWidth = 640, kHeight = 480;
constexpr double kFocal = 600;

std::vector<TRect> Scene() {
  std::vector<TRect> s{
      {2, 0.0, {0, 0}, {4, 4}, {0, 0}},          // floor (x, y)
      {0, 0.0, {0, 0}, {4, 3}, {700, 100}},      // wall x = 0 (y, z)
      {1, 0.0, {0, 0}, {3, 4}, {1300, 900}},     // wall y = 0 (z, x)
  };
  auto box = [&](double x0, double x1, double y0, double y1, double h, double off) {
    s.push_back({0, x0, {y0, 0}, {y1, h}, {off, 50}});
    s.push_back({0, x1, {y0, 0}, {y1, h}, {off + 300, 80}});
    s.push_back({1, y0, {0, x0}, {h, x1}, {off + 600, 400}});
    s.push_back({1, y1, {0, x0}, {h, x1}, {off + 900, 500}});
    s.push_back({2, h, {x0, y0}, {x1, y1}, {off + 150, 1500}});
  };
  box(1.0, 1.8, 1.0, 1.6, 0.8, 100);
  box(2.3, 2.9, 0.5, 1.1, 1.25, 1100);
  return s;
}

// Colour texture with detail at every scale, made from seeded noise and shapes.
cv::Mat Texture() {
  cv::RNG rng(20261213);
  cv::Mat acc = cv::Mat::zeros(kTexSide, kTexSide, CV_32FC3);
  for (int cells : {8, 32, 128, 512}) {
    cv::Mat small(cells, cells, CV_32FC3), big;
    rng.fill(small, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::resize(small, big, acc.size(), 0, 0, cv::INTER_CUBIC);
    acc += big * (cells >= 128 ? 0.9 : 0.5);
  }
  cv::Mat tex;
  acc.convertTo(tex, CV_8UC3, 60, 128);
  for (int k = 0; k < 6000; ++k) {
    const cv::Point c(rng.uniform(0, kTexSide), rng.uniform(0, kTexSide));
    const cv::Scalar col(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255));
    if (k % 2)
      cv::circle(tex, c, rng.uniform(3, 14), col, cv::FILLED, cv::LINE_AA);
    else
      cv::rectangle(tex, c, c + cv::Point(rng.uniform(4, 20), rng.uniform(4, 20)), col, cv::FILLED);
  }
  cv::GaussianBlur(tex, tex, cv::Size(3, 3), 0.8);
  return tex;
}

// A pose in the camera convention x right, y down, looking down +z.
struct TPose {
  cv::Matx33d R; // world -> camera
  cv::Vec3d C;   // centre
};

std::vector<TPose> Poses(int aCount) {
  std::vector<TPose> poses;
  const cv::Vec3d target(1.6, 1.6, 0.8);
  for (int k = 0; k < aCount; ++k) {
    const double az = (20.0 + 50.0 * k / (aCount - 1)) * CV_PI / 180;
    const cv::Vec3d C(target[0] + 4.2 * std::cos(az), target[1] + 4.2 * std::sin(az), 1.2 + 0.5 * k / (aCount - 1));
    const cv::Vec3d look = target + cv::Vec3d(0.15 * std::sin(k * 1.7), 0.15 * std::cos(k * 2.3), 0.1 * std::sin(k));
    cv::Vec3d z = cv::normalize(look - C);
    cv::Vec3d x = cv::normalize(z.cross(cv::Vec3d(0, 0, 1)));
    cv::Vec3d y = z.cross(x);
    // A slight roll, as a hand-held camera has.
    const double roll = 0.04 * std::sin(k * 2.9);
    const cv::Vec3d xr = std::cos(roll) * x + std::sin(roll) * y, yr = -std::sin(roll) * x + std::cos(roll) * y;
    poses.push_back({cv::Matx33d(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], z[0], z[1], z[2]), C});
  }
  return poses;
}

cv::Mat Render(const std::vector<TRect> &aScene, const cv::Mat &aTex, const TPose &aPose) {
  cv::Mat img(kHeight, kWidth, CV_8UC3);
  const cv::Matx33d Rt = aPose.R.t();
  const double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;
  auto sample = [&](double u, double v) {
    u = std::fmod(u, double(kTexSide - 1));
    v = std::fmod(v, double(kTexSide - 1));
    const int iu = int(u), iv = int(v);
    const double fu = u - iu, fv = v - iv;
    cv::Vec3d out;
    for (int c = 0; c < 3; ++c)
      out[c] = (1 - fu) * (1 - fv) * aTex.at<cv::Vec3b>(iv, iu)[c] + fu * (1 - fv) * aTex.at<cv::Vec3b>(iv, iu + 1)[c] +
               (1 - fu) * fv * aTex.at<cv::Vec3b>(iv + 1, iu)[c] + fu * fv * aTex.at<cv::Vec3b>(iv + 1, iu + 1)[c];
    return out;
  };
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) {
      cv::Vec3d sum(0, 0, 0);
      for (int s = 0; s < 4; ++s) {
        const double pc = c - 0.25 + 0.5 * (s % 2), pr = r - 0.25 + 0.5 * (s / 2);
        const cv::Vec3d d = Rt * cv::Vec3d((pc - cx) / kFocal, (pr - cy) / kFocal, 1.0);
        double best = 1e300;
        const TRect *hit = nullptr;
        for (const auto &f : aScene) {
          if (std::abs(d[f.Axis]) < 1e-12)
            continue;
          const double t = (f.Value - aPose.C[f.Axis]) / d[f.Axis];
          if (t <= 1e-6 || t >= best)
            continue;
          const cv::Vec3d p = aPose.C + t * d;
          const double u = p[(f.Axis + 1) % 3], v = p[(f.Axis + 2) % 3];
          if (u < f.Lo[0] || u > f.Hi[0] || v < f.Lo[1] || v > f.Hi[1])
            continue;
          best = t;
          hit = &f;
        }
        if (hit) {
          const cv::Vec3d p = aPose.C + best * d;
          const double shade = 0.75 + 0.08 * hit->Axis;
          sum += shade * sample(p[(hit->Axis + 1) % 3] * kTexPerMetre + hit->Offset.x,
                                p[(hit->Axis + 2) % 3] * kTexPerMetre + hit->Offset.y);
        }
      }
      img.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(sum[0] / 4), cv::saturate_cast<uchar>(sum[1] / 4),
                                          cv::saturate_cast<uchar>(sum[2] / 4));
    }
  return img;
}

double DistanceToScene(const std::vector<TRect> &aScene, const cv::Vec3d &aP) {
  double best = 1e300;
  for (const auto &f : aScene) {
    const int u = (f.Axis + 1) % 3, v = (f.Axis + 2) % 3;
    const double du = aP[u] - std::clamp(aP[u], f.Lo[0], f.Hi[0]);
    const double dv = aP[v] - std::clamp(aP[v], f.Lo[1], f.Hi[1]);
    const double da = aP[f.Axis] - f.Value;
    best = std::min(best, std::sqrt(du * du + dv * dv + da * da));
  }
  return best;
}

// ---------------------------------------------------------------- key files
// Numbers as a user's locale with "," as decimal separator writes them.
std::string Fixed(double aValue, int aDecimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5g", aValue); // 5 significant digits first
  std::snprintf(buf, sizeof buf, "%.*f", aDecimals, std::strtod(buf, nullptr));
  std::string s(buf);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

void WriteKeyFile(const fs::path &aPath, const std::vector<cv::KeyPoint> &aPoints, const cv::Mat &aDesc) {
  std::string out = std::to_string(aPoints.size()) + " 128\r\n";
  for (size_t k = 0; k < aPoints.size(); ++k) {
    const auto &p = aPoints[k];
    double o = -p.angle * CV_PI / 180;
    if (o < -CV_PI)
      o += 2 * CV_PI;
    out += Fixed(p.pt.y, 2) + " " + Fixed(p.pt.x, 2) + " " + Fixed(p.size / 2, 2) + " " + Fixed(o, 3) + "\r\n";
    const float *d = aDesc.ptr<float>(int(k));
    for (int i = 0; i < 128; ++i) {
      out += std::to_string(int(std::lround(d[i])));
      out += (i % 20 == 19 || i == 127) ? "\r\n" : " ";
    }
  }
  cvxtest::WriteFileBytes(aPath, out);
}

// ---------------------------------------------------------------- the library
struct TWindow {
  std::mutex Lock;
  std::vector<std::pair<intptr_t, intptr_t>> Messages;
  std::vector<std::string> Texts;
  TNimbusWindow Record{this, &TWindow::Post, &TWindow::Text};
  static void Post(void *c, intptr_t w, intptr_t l) {
    auto *self = static_cast<TWindow *>(c);
    std::lock_guard<std::mutex> lock(self->Lock);
    self->Messages.push_back({w, l});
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

int32_t BundleAdjust(TLibrary &aLib, TWindow &aWnd, const fs::path &aT) {
  return aLib.Run(aWnd, [&](TNimbusHandle h) {
    const std::vector<std::string> args{"parameters",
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
    std::vector<const char *> argv;
    for (const auto &a : args)
      argv.push_back(a.c_str());
    int32_t rc = aLib.Get<TCLOUDProcessOptions>("CLOUDProcessOptions")(h, int32_t(argv.size()), argv.data()) & 0xFF;
    rc |= aLib.Get<TCLOUDReadImagesFile>("CLOUDReadImagesFile")(
              h, Named(aT, "cloud\\options\\SparseImagesList.txt").c_str()) & 0xFF;
    rc |= aLib.Get<TCLOUDOnInit>("CLOUDOnInit")(h) & 0xFF;
    return rc;
  });
}

// A pose block of "list.rd.txt" turned into the camera centre and the
// camera-to-cloud rotation A (the transpose of the rows R0..R2).
struct TReadPose {
  std::string Path;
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

// Without the colmap program the bundle adjustment fails, says what is
// missing, and leaves no poses behind.
TEST(NimbusTest, MissingColmapIsNamed) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  cv::imwrite((dir.Path() / "a.jpg").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 30)));
  cvxtest::WriteFileBytes(t / "Cloud/options/SparseImagesList.txt", (dir.Path() / "a.jpg").string() + "=0=70,00000\r\n");
  cvxtest::WriteFileBytes(t / "Cloud/matches/matches.txt", "# match table\n0\n0\n");
  fs::create_directories(dir.Path() / "empty");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.Path() / "empty").c_str(), 1);
  TWindow wnd;
  const int32_t rc = BundleAdjust(lib, wnd, t);
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(rc, 0);
  EXPECT_NE(wnd.AllText().find("\"colmap\""), std::string::npos) << wnd.AllText();
  EXPECT_FALSE(fs::exists(t / "Cloud/sparse/list.rd.txt"));
  EXPECT_FALSE(fs::exists(t / "Cloud/sparse/bundle.out"));
}

// The whole pipeline on rendered photographs: every pose recovered up to one
// similarity, and a dense cloud on the true surfaces that the scans module reads.
TEST(NimbusTest, RenderedRoomGivesPosesAndDenseCloud) {
  TLibrary lib;
  cvxtest::TempDir dir;
  const fs::path t = MakeInstance(dir.Path());
  const fs::path photos = dir.Path() / "Photos";
  fs::create_directories(photos);
  const auto scene = Scene();
  const cv::Mat tex = Texture();
  const int n = 16;
  const auto poses = Poses(n);
  std::vector<fs::path> files(n);
  {
    std::vector<std::thread> pool;
    for (int k = 0; k < n; ++k)
      pool.emplace_back([&, k] {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", k + 1);
        files[size_t(k)] = photos / name;
        cv::imwrite(files[size_t(k)].string(), Render(scene, tex, poses[size_t(k)]), {cv::IMWRITE_JPEG_QUALITY, 95});
      });
    for (auto &th : pool)
      th.join();
  }
  // Features as the extraction gives them, written as the driver writes key files.
  std::string keyList, sparseList, imagesList;
  auto sift = cv::SIFT::create();
  for (int k = 0; k < n; ++k) {
    std::vector<cv::KeyPoint> kp;
    cv::Mat desc;
    sift->detectAndCompute(cv::imread(files[size_t(k)].string(), cv::IMREAD_GRAYSCALE), cv::noArray(), kp, desc);
    ASSERT_GT(kp.size(), 300u) << "the rendering has too little texture";
    const std::string key = files[size_t(k)].stem().string() + ".key";
    WriteKeyFile(t / "Cloud/keys" / key, kp, desc);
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
  ASSERT_EQ(lib.Run(dense,
                    [&](TNimbusHandle h) {
                      return lib.Get<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloud.c_str(), 50, 4);
                    }),
            0)
      << dense.AllText();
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
  ASSERT_FALSE(binFiles.empty());
  int64_t total = 0, near = 0;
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
  EXPECT_GE(double(near), 0.9 * double(total));
}
