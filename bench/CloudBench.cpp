// The photo-cloud library's sparse stage (key matching and bundle adjustment)
// against colmap's own CPU pipeline (feature_extractor, exhaustive_matcher,
// mapper) on the same 20 rendered photographs, side by side in one run.
// Our features come from the feature library's extractor, written as the
// driver writes key files. Needs the colmap program on PATH.
#include <benchmark/benchmark.h>

#include "outside/features/FeatureExtract.h"
#include "outside/nimbus/Nimbus32.h"
#include "platform/SharedLibrary.h"

#include "RoomScene.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

void BM_SparseStageVsColmap(benchmark::State &state) {
  const int n = 20;
  const fs::path root = fs::temp_directory_path() / ("cvx_cloudbench_" + std::to_string(getpid()));
  fs::remove_all(root);
  const auto files = roomscene::Photograph(root / "Photos", n);
  const fs::path T = root / "Qs";
  for (const char *sub : {"sparse", "keys", "matches", "options", "other"})
    fs::create_directories(T / "Cloud" / sub);
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  platform::TSharedLibrary lib;
  if (!lib.Load("Nimbus32.dll")) {
    state.SkipWithError(lib.Error().c_str());
    return;
  }
  const auto create = lib.Function<TCLOUDCreateNewSparseCloud>("CLOUDCreateNewSparseCloud");
  const auto remove = lib.Function<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud");
  const auto keysMatch = lib.Function<TCLOUDKeysMatch>("CLOUDKeysMatch");
  const auto options = lib.Function<TCLOUDProcessOptions>("CLOUDProcessOptions");
  const auto images = lib.Function<TCLOUDReadImagesFile>("CLOUDReadImagesFile");
  const auto onInit = lib.Function<TCLOUDOnInit>("CLOUDOnInit");
  const std::string t = T.string() + "/";
  for (auto _ : state) {
    // Ours: features as the driver asks for them, key files, matching, bundle adjustment.
    auto start = std::chrono::steady_clock::now();
    std::string keyList, sparseList;
    int64_t featureCount = 0;
    features::TExtractOptions xo; // first octave -1, longest side at most 3200
    for (const auto &f : files) {
      features::TFeatureSet set;
      features::ExtractFeaturesFromFile(f.string(), xo, set);
      featureCount += set.Count();
      std::vector<roomscene::TKey> keys;
      for (const auto &k : set.Keys)
        keys.push_back({k.x, k.y, k.s, k.o});
      std::vector<float> desc(set.Descriptors.size());
      for (size_t i = 0; i < desc.size(); ++i)
        desc[i] = std::nearbyint(set.Descriptors[i] * 512);
      const fs::path key = T / "Cloud/keys" / (f.stem().string() + ".key");
      roomscene::WriteKeyFile(key, keys, desc);
      keyList += key.string() + "\r\n";
      sparseList += f.string() + "=0=600,00000\r\n";
    }
    std::ofstream(T / "Cloud/keys/KeyList.txt", std::ios::binary) << keyList;
    std::ofstream(T / "Cloud/options/SparseImagesList.txt", std::ios::binary) << sparseList;
    const double oursExtract = Seconds(start);
    start = std::chrono::steady_clock::now();
    TNimbusHandle h = create();
    const int32_t rcMatch = keysMatch(h, (t + "cloud\\keys\\keylist.txt").c_str(),
                                      (t + "cloud\\matches\\matches.txt").c_str(), -1);
    remove(h);
    const double oursMatch = Seconds(start);
    start = std::chrono::steady_clock::now();
    h = create();
    const std::vector<std::string> args{"parameters", "--match_table=" + t + "cloud\\matches\\matches.txt",
                                        "--output=bundle.out", "--output_dir=" + t + "cloud\\sparse",
                                        "--key_dir=" + t + "cloud\\keys", "--temp_path=" + t + "cloud"};
    std::vector<const char *> argv;
    for (const auto &a : args)
      argv.push_back(a.c_str());
    options(h, int32_t(argv.size()), argv.data());
    images(h, (t + "cloud\\options\\SparseImagesList.txt").c_str());
    const int32_t rcMapper = onInit(h);
    remove(h);
    const double oursMapper = Seconds(start);
    if ((rcMatch & 0xFF) || (rcMapper & 0xFF)) {
      state.SkipWithError("the library's sparse stage failed");
      break;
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
    state.SetIterationTime(oursExtract + oursMatch + oursMapper);
    state.counters["ours_extract_s"] = oursExtract;
    state.counters["ours_match_s"] = oursMatch;
    state.counters["ours_mapper_s"] = oursMapper;
    state.counters["colmap_extract_s"] = colmapExtract;
    state.counters["colmap_match_s"] = colmapMatch;
    state.counters["colmap_mapper_s"] = colmapMapper;
    state.counters["features"] = double(featureCount);
    state.counters["extract_match_ratio"] = (oursExtract + oursMatch) / (colmapExtract + colmapMatch);
    state.counters["sparse_ratio"] = (oursMatch + oursMapper) / (colmapMatch + colmapMapper);
    state.counters["whole_ratio"] =
        (oursExtract + oursMatch + oursMapper) / (colmapExtract + colmapMatch + colmapMapper);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_SparseStageVsColmap)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
