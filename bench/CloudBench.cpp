// The photo-cloud pipeline against colmap's own CPU pipeline (feature_extractor,
// exhaustive_matcher, mapper) on the same 20 rendered photographs, side by
// side in one run: a gentle arc of 640 x 480 photographs, and a hand-held
// series of 2-megapixel photographs (1600 x 1200, neighbours 10 degrees apart)
// where our dense stage follows and its cloud is scored against the scene.
// Our features come from the feature library's extractor, written as the
// driver writes key files. Needs the colmap program on PATH. Beside them, the
// dense stage alone on the true poses of six rendered sets.
#include <benchmark/benchmark.h>

#include "outside/features/FeatureExtract.h"
#include "outside/nimbus/Nimbus32.h"
#include "platform/SharedLibrary.h"

#include "RoomScene.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// colmap with its output thrown away; true on exit status 0.
bool Colmap(std::vector<std::string> aArgs) {
  aArgs.insert(aArgs.begin(), "colmap");
  std::vector<char *> argv;
  for (auto &a : aArgs)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
      env.emplace_back(*e);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, "colmap", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs one library call in a context of its own; its result byte (0 = success).
template <typename Call> int32_t Run(platform::TSharedLibrary &aLib, Call &&aCall) {
  const TNimbusHandle h = aLib.Function<TCLOUDCreateNewSparseCloud>("CLOUDCreateNewSparseCloud")();
  const int32_t rc = aCall(h) & 0xFF;
  aLib.Function<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud")(h);
  return rc;
}

// The instance folder "Qs" under aRoot with "Cloud" and its subfolders, as the kernel makes it.
fs::path MakeInstance(const fs::path &aRoot) {
  const fs::path T = aRoot / "Qs";
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(T / "Cloud" / sub);
  return T;
}

// The library loaded by name, as the program loads it; false (the benchmark skipped) when it cannot be.
bool LoadLibrary(platform::TSharedLibrary &aLib, benchmark::State &state) {
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  if (aLib.Load("Nimbus32.dll"))
    return true;
  state.SkipWithError(aLib.Error().c_str());
  return false;
}

// The dense stage's operations in the driver's order on the instance folder
// aInstance: views, undistortion, clusters, cloud; the last one's time in
// aCloudSeconds. Nonzero when one failed.
int32_t DenseOperations(platform::TSharedLibrary &aLib, const fs::path &aInstance, double &aCloudSeconds) {
  const std::string t = aInstance.string() + "/";
  const std::string imagesList = t + "cloud\\options\\ImagesList.txt", bundleFile = t + "cloud\\sparse\\bundle.out",
                    cloudDir = t + "cloud";
  int32_t rc = Run(aLib, [&](TNimbusHandle h) {
    return aLib.Function<TCLOUDBundleToPMVS>("CLOUDBundleToPMVS")(h, imagesList.c_str(), bundleFile.c_str(),
                                                                  cloudDir.c_str());
  });
  rc |= Run(aLib, [&](TNimbusHandle h) {
    return aLib.Function<TCLOUDRadialUndistortion>("CLOUDRadialUndistortion")(h, imagesList.c_str(),
                                                                              bundleFile.c_str(), cloudDir.c_str());
  });
  rc |= Run(aLib, [&](TNimbusHandle h) {
    return aLib.Function<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloudDir.c_str(), 50, 4);
  });
  const auto start = std::chrono::steady_clock::now();
  rc |= Run(aLib, [&](TNimbusHandle h) { return aLib.Function<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloudDir.c_str()); });
  aCloudSeconds = Seconds(start);
  return rc;
}

// The dense points of the files "scans.txt" lists, in the sparse stage's frame.
std::vector<cv::Vec3f> DensePoints(const fs::path &aInstance) {
  std::vector<cv::Vec3f> points;
  std::ifstream list(aInstance / "Cloud/options/scans.txt");
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::ifstream in(line, std::ios::binary);
    char rec[16];
    while (in.read(rec, sizeof rec)) {
      cv::Vec3f p;
      std::memcpy(p.val, rec, 12); // little-endian floats on this host
      points.push_back(p);
    }
  }
  return points;
}

// The dense cloud taken into the scene's frame by the similarity that brings
// the camera centres of "list.rd.txt" onto the true ones.
roomscene::TCloudScore ScoreDense(const fs::path &aInstance, const std::vector<fs::path> &aFiles,
                                  const std::vector<roomscene::TPose> &aPoses) {
  std::ifstream in(aInstance / "Cloud/sparse/list.rd.txt");
  std::string line;
  std::getline(in, line);
  std::vector<cv::Point3d> est, truth;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const auto k = std::find(aFiles.begin(), aFiles.end(), fs::path(line)) - aFiles.begin();
    std::getline(in, line);
    cv::Matx33d R;
    cv::Vec3d t;
    for (int r = 0; r < 3; ++r) {
      std::getline(in, line);
      std::istringstream(line) >> R(r, 0) >> R(r, 1) >> R(r, 2);
    }
    std::getline(in, line);
    std::istringstream(line) >> t[0] >> t[1] >> t[2];
    if (k >= long(aPoses.size()))
      continue;
    const cv::Vec3d c = -(R.t() * t);
    est.emplace_back(c[0], c[1], c[2]);
    truth.emplace_back(aPoses[size_t(k)].C[0], aPoses[size_t(k)].C[1], aPoses[size_t(k)].C[2]);
  }
  if (est.size() < 3)
    return {};
  double scale = 1;
  const cv::Mat T = cv::estimateAffine3D(est, truth, &scale, true);
  const cv::Matx33d R(T(cv::Rect(0, 0, 3, 3)));
  const cv::Vec3d shift(T.at<double>(0, 3), T.at<double>(1, 3), T.at<double>(2, 3));
  auto points = DensePoints(aInstance);
  for (auto &p : points) {
    const cv::Vec3d q = scale * (R * cv::Vec3d(p[0], p[1], p[2])) + shift;
    p = cv::Vec3f(float(q[0]), float(q[1]), float(q[2]));
  }
  return roomscene::ScoreCloud(roomscene::Scene(), aPoses, points, 0.01 * roomscene::kSceneSize, 0.02);
}

// Ours, then colmap's, on the same photographs; with aDense our dense stage follows.
void PipelineVsColmap(benchmark::State &state, const std::vector<roomscene::TPose> &aPoses, bool aDense) {
  const fs::path root = fs::temp_directory_path() / ("cvx_cloudbench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const auto files = roomscene::Photograph(root / "Photos", aPoses);
  const fs::path T = MakeInstance(root);
  platform::TSharedLibrary lib;
  if (!LoadLibrary(lib, state))
    return;
  const std::string t = T.string() + "/";
  for (auto _ : state) {
    // Ours: features as the driver asks for them, key files, matching, bundle adjustment.
    auto start = std::chrono::steady_clock::now();
    std::string keyList, sparseList, plainList;
    int64_t featureCount = 0;
    features::TExtractOptions xo; // first octave -1, longest side at most 3200
    for (size_t k = 0; k < files.size(); ++k) {
      const fs::path &f = files[k];
      features::TFeatureSet set;
      features::ExtractFeaturesFromFile(f.string(), xo, set);
      featureCount += set.Count();
      std::vector<roomscene::TKey> keys;
      for (const auto &p : set.Keys)
        keys.push_back({p.x, p.y, p.s, p.o});
      std::vector<float> desc(set.Descriptors.size());
      for (size_t i = 0; i < desc.size(); ++i)
        desc[i] = std::nearbyint(set.Descriptors[i] * 512);
      const fs::path key = T / "Cloud/keys" / (f.stem().string() + ".key");
      roomscene::WriteKeyFile(key, keys, desc);
      keyList += key.string() + "\r\n";
      char focal[32];
      std::snprintf(focal, sizeof focal, "%.5f", aPoses[k].Focal);
      std::string fixed(focal);
      std::replace(fixed.begin(), fixed.end(), '.', ',');
      sparseList += f.string() + "=0=" + fixed + "\r\n";
      plainList += f.string() + "\r\n";
    }
    std::ofstream(T / "Cloud/keys/KeyList.txt", std::ios::binary) << keyList;
    std::ofstream(T / "Cloud/options/SparseImagesList.txt", std::ios::binary) << sparseList;
    std::ofstream(T / "Cloud/options/ImagesList.txt", std::ios::binary) << plainList;
    const double oursExtract = Seconds(start);
    start = std::chrono::steady_clock::now();
    const int32_t rcMatch = Run(lib, [&](TNimbusHandle h) {
      return lib.Function<TCLOUDKeysMatch>("CLOUDKeysMatch")(h, (t + "cloud\\keys\\keylist.txt").c_str(),
                                                             (t + "cloud\\matches\\matches.txt").c_str(), -1);
    });
    const double oursMatch = Seconds(start);
    start = std::chrono::steady_clock::now();
    const int32_t rcMapper = Run(lib, [&](TNimbusHandle h) {
      const std::vector<std::string> args{"parameters", "--match_table=" + t + "cloud\\matches\\matches.txt",
                                          "--output=bundle.out", "--output_dir=" + t + "cloud\\sparse",
                                          "--key_dir=" + t + "cloud\\keys", "--temp_path=" + t + "cloud"};
      std::vector<const char *> argv;
      for (const auto &a : args)
        argv.push_back(a.c_str());
      lib.Function<TCLOUDProcessOptions>("CLOUDProcessOptions")(h, int32_t(argv.size()), argv.data());
      lib.Function<TCLOUDReadImagesFile>("CLOUDReadImagesFile")(h, (t + "cloud\\options\\SparseImagesList.txt").c_str());
      return lib.Function<TCLOUDOnInit>("CLOUDOnInit")(h);
    });
    const double oursMapper = Seconds(start);
    if (rcMatch || rcMapper) {
      state.SkipWithError("the library's sparse stage failed");
      break;
    }
    double oursDense = 0;
    roomscene::TCloudScore score;
    if (aDense) {
      start = std::chrono::steady_clock::now();
      double cloudSeconds = 0;
      const int32_t rc = DenseOperations(lib, T, cloudSeconds);
      oursDense = Seconds(start);
      if (rc) {
        state.SkipWithError("the library's dense stage failed");
        break;
      }
      score = ScoreDense(T, files, aPoses);
    }
    // colmap's own pipeline on the CPU.
    const fs::path cdir = root / "colmap";
    fs::remove_all(cdir);
    fs::create_directories(cdir / "sparse");
    const std::string db = (cdir / "database.db").string();
    start = std::chrono::steady_clock::now();
    bool ok = Colmap({"feature_extractor", "--database_path", db, "--image_path", (root / "Photos").string(),
                      "--ImageReader.camera_model", "SIMPLE_RADIAL", "--ImageReader.single_camera", "1",
                      "--SiftExtraction.use_gpu", "0"});
    const double colmapExtract = Seconds(start);
    start = std::chrono::steady_clock::now();
    ok = ok && Colmap({"exhaustive_matcher", "--database_path", db, "--SiftMatching.use_gpu", "0"});
    const double colmapMatch = Seconds(start);
    start = std::chrono::steady_clock::now();
    ok = ok && Colmap({"mapper", "--database_path", db, "--image_path", (root / "Photos").string(), "--output_path",
                       (cdir / "sparse").string()});
    const double colmapMapper = Seconds(start);
    if (!ok) {
      state.SkipWithError("colmap's own pipeline failed (is colmap on PATH?)");
      break;
    }
    const double ours = oursExtract + oursMatch + oursMapper, colmap = colmapExtract + colmapMatch + colmapMapper;
    state.SetIterationTime(ours);
    state.counters["ours_extract_s"] = oursExtract;
    state.counters["ours_match_s"] = oursMatch;
    state.counters["ours_mapper_s"] = oursMapper;
    state.counters["colmap_extract_s"] = colmapExtract;
    state.counters["colmap_match_s"] = colmapMatch;
    state.counters["colmap_mapper_s"] = colmapMapper;
    state.counters["features"] = double(featureCount);
    state.counters["extract_match_ratio"] = (oursExtract + oursMatch) / (colmapExtract + colmapMatch);
    state.counters["sparse_ratio"] = (oursMatch + oursMapper) / (colmapMatch + colmapMapper);
    state.counters["whole_ratio"] = ours / colmap;
    if (aDense) {
      state.counters["ours_dense_s"] = oursDense;
      state.counters["with_dense_ratio"] = (ours + oursDense) / colmap;
      state.counters["dense_points"] = double(score.Points);
      state.counters["dense_near_pct"] = 100 * score.NearShare();
      state.counters["dense_median_mm"] = 1000 * score.MedianError;
      state.counters["dense_cover_pct"] = 100 * score.Coverage();
    }
  }
  fs::remove_all(root);
}

// The dense stage alone on the true poses of rendered sets (a bundle file of
// the true cameras with points of the faces two photographs see): its time,
// and its cloud scored against the scene: points within 10 cm and the share
// of the twice-seen surface they cover. Set by the argument: 0 a facade
// across its street, 1 a street with a far end, 2 the room's corner, 3 a
// converging ring, 4 a facade walk, 5 a wall, 6 a stepped slope, 7 a
// courtyard, 8 six terraces seen at grazing angles (with each terrace's
// cover within 2 cm).
void BM_DenseStage(benchmark::State &state) {
  struct TSet {
    const char *Name;
    std::vector<roomscene::TRect> Scene;
    std::vector<roomscene::TPose> Poses;
    double Cell;
  };
  const TSet sets[] = {
      {"facade across its street", roomscene::FacadeScene(), roomscene::AcrossStreetPoses(6, 2.0, 8.0, 0.3, 800, 600, 700), 0.05},
      {"street with a far end", roomscene::StreetEndScene(), roomscene::StreetEndPoses(12, 6.0, 800, 600, 700), 0.1},
      {"room corner", roomscene::Scene(), roomscene::CornerPoses(8, 2.0, 640, 480, 600), 0.02},
      {"converging ring", roomscene::Scene(), roomscene::ConvergingPoses(8, 12), 0.02},
      {"facade walk", roomscene::FacadeScene(), roomscene::FacadePoses(8, 4.0, 800, 600, 700), 0.05},
      {"wall", roomscene::WallScene(), roomscene::WallPoses(6, 2.0, 8.0, 800, 600, 700, 0, 1.7), 0.05},
      {"stepped slope", roomscene::TerraceScene(), roomscene::TerracePoses(8, 1.0, 800, 600, 1350, 2.0), 0.1},
      {"courtyard", roomscene::CourtyardScene(), roomscene::CourtyardPoses(8, 1.0, 800, 600, 600, 0.0), 0.1},
      {"six terraces", roomscene::SlopeScene(6, 0.5), roomscene::SlopePoses(12, 2.0, 800, 600, 650, 3.5, 18.0, 2.5), 0.1},
  };
  const TSet &set = sets[state.range(0)];
  state.SetLabel(set.Name);
  const fs::path root = fs::temp_directory_path() / ("cvx_densebench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const auto files = roomscene::Photograph(root / "Photos", set.Poses, set.Scene);
  const fs::path T = MakeInstance(root);
  std::string plainList;
  for (const auto &f : files)
    plainList += f.string() + "\r\n";
  std::ofstream(T / "Cloud/options/ImagesList.txt", std::ios::binary) << plainList;
  roomscene::WriteTrueBundle(T / "Cloud/sparse/bundle.out", set.Scene, set.Poses);
  platform::TSharedLibrary lib;
  if (!LoadLibrary(lib, state))
    return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    double cloud = 0;
    const int32_t rc = DenseOperations(lib, T, cloud);
    const double whole = Seconds(start);
    if (rc) {
      state.SkipWithError("the library's dense stage failed");
      break;
    }
    state.SetIterationTime(whole);
    const auto points = DensePoints(T);
    const auto score = roomscene::ScoreCloud(set.Scene, set.Poses, points, 0.1, set.Cell);
    const auto fine = roomscene::ScoreCloud(set.Scene, set.Poses, points, 0.02, set.Cell);
    state.counters["dense_s"] = whole;
    state.counters["cloud_s"] = cloud;
    state.counters["dense_points"] = double(score.Points);
    state.counters["near_10cm_pct"] = 100 * score.NearShare();
    state.counters["median_mm"] = 1000 * score.MedianError;
    state.counters["cover_pct"] = 100 * score.Coverage();
    state.counters["near_2cm_pct"] = 100 * fine.NearShare();
    state.counters["cover_2cm_pct"] = 100 * fine.Coverage();
    state.counters["us_per_point"] = 1e6 * cloud / std::max(1.0, double(score.Points));
    if (state.range(0) == 8)
      for (int k = 0; k < 6; ++k)
        state.counters["terrace_" + std::to_string(3 * k) + "_" + std::to_string(3 * k + 3) + "_pct"] =
            100 * fine.Coverage(size_t(4 * k), size_t(4 * k + 4));
  }
  fs::remove_all(root);
}
BENCHMARK(BM_DenseStage)->DenseRange(0, 8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SparseStageVsColmap(benchmark::State &state) { PipelineVsColmap(state, roomscene::Poses(20), false); }
BENCHMARK(BM_SparseStageVsColmap)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Pipeline2MegapixelVsColmap(benchmark::State &state) {
  PipelineVsColmap(state, roomscene::Resized(roomscene::ConvergingPoses(20, 10), 1600, 1200), true);
}
BENCHMARK(BM_Pipeline2MegapixelVsColmap)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
