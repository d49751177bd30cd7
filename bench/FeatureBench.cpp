// The feature library: SIFT of a 24-megapixel photograph scaled to the
// workers' maximum side (time, features found), and the features and
// exhaustive matches of 20 overlapping photographs, side by side with the
// COLMAP program's own CPU feature extractor and exhaustive matcher on the
// same photographs (skipped when "colmap" is not installed).
//
// The photographs are views of a mosaic of real photographs from opencv-doc
// (tests/cloud/data), taken by known homographies, written as JPEG files.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "outside/features/PhotoCheck.h"
#include "outside/features/SiftGPU32.h"
#include "platform/SharedLibrary.h"

// Benchmarks feature extraction and matching through a loaded SiftGPU32 library against the colmap
// command line, on JPEGs built from a mosaic of two test images. The photographs and the library
// are made once per process through function-local statics, in a folder named with the process id.
// The 20-photo run of our library stores its total time in gOurSeconds, and the colmap benchmark,
// registered after it, divides by its own total to give a ratio. colmap is started through
// posix_spawnp, which takes this process environment, including QT_QPA_PLATFORM, from environ.
extern char **environ;

namespace {

namespace fs = std::filesystem;
// Number of generated views; all pairs of them are matched.
constexpr int kPhotos = 20;
// Passed to the extractor as its -maxd value.
constexpr uint32_t kMaxDim = 3200;   // what the photo cloud asks for
// Matcher capacity, and the size of the match buffer at two ints per match.
constexpr int32_t kMatchNum = 4096;  // the workers' largest feature count for matching

fs::path WorkDir() {
  // Built on the first call only; the folder is not removed.
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("cvx_featurebench_" + std::to_string(::getpid()));
    fs::create_directories(d / "photos");
    return d;
  }();
  return dir;
}

// A large textured scene: the two graffiti photographs, tiled and mirrored.
cv::Mat Mosaic(cv::Size aSize) {
  // The image folder comes from a macro set by the build.
  const std::string data = CVX_BENCH_DATA;
  cv::Mat a = cv::imread(data + "/graf1.png"), b = cv::imread(data + "/graf3.png");
  // The quadrants hold a, b mirrored left to right, a flipped upside down, and b; b is copied into
  // a-sized rectangles, so both images must share a's size and type.
  cv::Mat tile(a.rows * 2, a.cols * 2, a.type());
  a.copyTo(tile(cv::Rect(0, 0, a.cols, a.rows)));
  cv::Mat bf;
  cv::flip(b, bf, 1);
  bf.copyTo(tile(cv::Rect(a.cols, 0, a.cols, a.rows)));
  cv::Mat af;
  cv::flip(a, af, 0);
  af.copyTo(tile(cv::Rect(0, a.rows, a.cols, a.rows)));
  b.copyTo(tile(cv::Rect(a.cols, a.rows, a.cols, a.rows)));
  cv::Mat out;
  // Bicubic resize to the requested size, stretching the tile as needed.
  cv::resize(tile, out, aSize, 0, 0, cv::INTER_CUBIC);
  return out;
}

const std::string &Photo24() {
  static std::string path = [] {
    const fs::path p = WorkDir() / "photo24.jpg";
    // Written once as a 6000 x 4000 JPEG at quality 92.
    cv::imwrite(p.string(), Mosaic(cv::Size(6000, 4000)), {cv::IMWRITE_JPEG_QUALITY, 92});
    return p.string();
  }();
  return path;
}

// 20 views along a strip of the scene, each overlapping its neighbours.
const std::vector<std::string> &Photos20() {
  static std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    const cv::Mat scene = Mosaic(cv::Size(4800, 3200));
    // A fixed seed gives the same 20 views on every run.
    std::mt19937 rnd(20);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < kPhotos; ++i) {
      // Rotation lies within ±0.12 rad and scale within 0.9..1.1.
      const double ang = 0.12 * u(rnd), s = 1.0 + 0.1 * u(rnd);
      // Centres step 150 px along the strip while the row swings ±600 around 1000; view 0 starts
      // at (900, 1000).
      const double cx = 900 + i * 150.0, cy = 1000 + 600 * std::sin(i * 0.5);
      // A similarity transform plus small perspective terms.
      cv::Matx33d h(s * std::cos(ang), -s * std::sin(ang), cx, s * std::sin(ang), s * std::cos(ang), cy,
                    2e-5 * u(rnd), 2e-5 * u(rnd), 1);
      cv::Mat view;
      // With WARP_INVERSE_MAP, h maps view pixels to scene pixels: view pixel (0,0) samples the
      // scene at (cx, cy), so neighbouring 2000-px-wide views shifted by 150 px overlap heavily.
      cv::warpPerspective(scene, view, cv::Mat(h), cv::Size(2000, 1500), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
      char name[32];
      // Names run v00.jpg to v19.jpg.
      std::snprintf(name, sizeof(name), "v%02d.jpg", i);
      const fs::path p = WorkDir() / "photos" / name;
      cv::imwrite(p.string(), view, {cv::IMWRITE_JPEG_QUALITY, 92});
      out.push_back(p.string());
    }
    return out;
  }();
  return paths;
}

// Entry points are resolved by name; Ok is true only when the library loaded and every entry point
// was found, and the benchmarks skip otherwise.
struct TLibrary {
  platform::TSharedLibrary Lib;
  TSIFTGPUCreateNewSiftGPU Create = nullptr;
  TSIFTGPUParseParam Parse = nullptr;
  TSIFTGPURunSIFT1 Run = nullptr;
  TSIFTGPUGetFeatureNum Num = nullptr;
  TSIFTGPUGetFeatureVector Vector = nullptr;
  TSIFTGPUDeleteSiftGPU Delete = nullptr;
  TSIFTMATCHGPUCreateNewSiftMatchGPU CreateMatcher = nullptr;
  TSIFTMATCHGPUSetMaxSift SetMax = nullptr;
  TSIFTMATCHGPUSetDescriptors1 SetDesc = nullptr;
  TSIFTMATCHGPUGetSiftMatch Match = nullptr;
  TSIFTMATCHGPUDeleteSiftMatchGPU DeleteMatcher = nullptr;
  bool Ok = false;

  TLibrary() {
    platform::SetLibraryDir(CVX_OUTSIDE_DIR);
    // On a failed load every pointer stays null and Ok stays false.
    if (!Lib.Load("SiftGPU32.dll"))
      return;
    Create = Lib.Function<TSIFTGPUCreateNewSiftGPU>("SIFTGPUCreateNewSiftGPU");
    Parse = Lib.Function<TSIFTGPUParseParam>("SIFTGPUParseParam");
    Run = Lib.Function<TSIFTGPURunSIFT1>("SIFTGPURunSIFT1");
    Num = Lib.Function<TSIFTGPUGetFeatureNum>("SIFTGPUGetFeatureNum");
    Vector = Lib.Function<TSIFTGPUGetFeatureVector>("SIFTGPUGetFeatureVector");
    Delete = Lib.Function<TSIFTGPUDeleteSiftGPU>("SIFTGPUDeleteSiftGPU");
    CreateMatcher = Lib.Function<TSIFTMATCHGPUCreateNewSiftMatchGPU>("SIFTMATCHGPUCreateNewSiftMatchGPU");
    SetMax = Lib.Function<TSIFTMATCHGPUSetMaxSift>("SIFTMATCHGPUSetMaxSift");
    SetDesc = Lib.Function<TSIFTMATCHGPUSetDescriptors1>("SIFTMATCHGPUSetDescriptors1");
    Match = Lib.Function<TSIFTMATCHGPUGetSiftMatch>("SIFTMATCHGPUGetSiftMatch");
    DeleteMatcher = Lib.Function<TSIFTMATCHGPUDeleteSiftMatchGPU>("SIFTMATCHGPUDeleteSiftMatchGPU");
    Ok = Create && Parse && Run && Num && Vector && Delete && CreateMatcher && SetMax && SetDesc && Match &&
         DeleteMatcher;
  }
  // The parameters the photo cloud's feature worker passes.
  TSiftHandle NewExtractor() {
    // The caller owns the handle and must release it with Delete.
    const TSiftHandle h = Create();
    const std::string maxd = std::to_string(kMaxDim);
    const char *texts[9] = {"-fo", "-1", "-no", "-1", "-maxd", maxd.c_str(), "-m", "1", "-tight"};
    // The count must match the nine entries of texts.
    Parse(h, 9, texts);
    return h;
  }
};

TLibrary &Library() {
  static TLibrary lib;
  return lib;
}

double Seconds(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// Total seconds of the last 20-photo run of our library; it stays 0 when that benchmark did not
// run.
double gOurSeconds = 0;

void BM_Extract24MegapixelPhoto(benchmark::State &state) {
  TLibrary &lib = Library();
  if (!lib.Ok) {
    state.SkipWithError("libSiftGPU32.so not found");
    return;
  }
  const std::string &photo = Photo24();
  int32_t n = 0;
  for (auto _ : state) {
    const TSiftHandle h = lib.NewExtractor();
    if (lib.Run(h, photo.c_str()) != kSiftRunOk) {
      state.SkipWithError("extraction failed");
      return;
    }
    // Only the last iteration's count is reported.
    n = lib.Num(h);
    lib.Delete(h);
  }
  state.counters["features"] = n;
}
BENCHMARK(BM_Extract24MegapixelPhoto)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What every read of a photograph costs before its pixels are decoded: the
// check that the file holds its whole picture (its structure, then every code
// of its data decoded at an eighth of the size).
void BM_WholePhotographCheck24Megapixel(benchmark::State &state) {
  const std::string &photo = Photo24();
  bool whole = false;
  for (auto _ : state)
    whole = features::PhotoFileComplete(photo);
  if (!whole)
    state.SkipWithError("the photograph was taken as damaged");
}
BENCHMARK(BM_WholePhotographCheck24Megapixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoding of the same photograph's pixels, for comparison.
void BM_Decode24MegapixelPhoto(benchmark::State &state) {
  const std::string &photo = Photo24();
  for (auto _ : state)
    benchmark::DoNotOptimize(cv::imread(photo, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION));
}
BENCHMARK(BM_Decode24MegapixelPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// Features of every photograph, then every pair matched with the workers'
// limits (distance 0.7, ratio 0.8, mutual best).
void BM_Ours20PhotosExtractAndMatch(benchmark::State &state) {
  TLibrary &lib = Library();
  if (!lib.Ok) {
    state.SkipWithError("libSiftGPU32.so not found");
    return;
  }
  const auto &photos = Photos20();
  double features = 0, matches = 0, extractSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // One descriptor array per photo, holding n * kSiftDescriptorSize floats.
    std::vector<std::vector<float>> desc(photos.size());
    features = 0;
    const TSiftHandle h = lib.NewExtractor();
    for (size_t i = 0; i < photos.size(); ++i) {
      lib.Run(h, photos[i].c_str());
      const int32_t n = lib.Num(h);
      // The keypoints are required by Vector but are not used afterwards.
      std::vector<TSiftKeyPointRec> keys(static_cast<size_t>(n));
      desc[i].resize(static_cast<size_t>(n) * kSiftDescriptorSize);
      lib.Vector(h, keys.data(), desc[i].data());
      features += n;
    }
    lib.Delete(h);
    // Extraction time only; matching is found later by subtraction from the total.
    extractSeconds = Seconds(t0);
    const TSiftHandle m = lib.CreateMatcher(kMatchNum);
    lib.SetMax(m, kMatchNum);
    std::vector<int32_t> buffer(2 * kMatchNum);
    matches = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
      // Slot 0 holds photo i for its whole inner loop while slot 1 takes each later photo, so 20
      // photos give 190 pairs.
      lib.SetDesc(m, 0, static_cast<int32_t>(desc[i].size() / kSiftDescriptorSize), desc[i].data(), -1);
      for (size_t j = i + 1; j < photos.size(); ++j) {
        lib.SetDesc(m, 1, static_cast<int32_t>(desc[j].size() / kSiftDescriptorSize), desc[j].data(), -1);
        // The counts returned for every pair are added up.
        matches += lib.Match(m, kMatchNum, buffer.data(), 0.7f, 0.8f, 1);
      }
    }
    lib.DeleteMatcher(m);
    // Saved in the global so the colmap benchmark can form its ratio.
    gOurSeconds = Seconds(t0);
  }
  state.counters["features"] = features;
  state.counters["matches"] = matches;
  state.counters["extract_s"] = extractSeconds;
  state.counters["match_s"] = gOurSeconds - extractSeconds;
}
BENCHMARK(BM_Ours20PhotosExtractAndMatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Runs a program without a shell; its exit status, -1 when it did not start.
int RunProgram(const std::vector<std::string> &aArgs) {
  // argv points into aArgs, which must outlive the spawn; the const_cast only fits the exec
  // signature.
  std::vector<char *> argv;
  for (const std::string &a : aArgs)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both stdout and stderr are sent to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  // A wait failure, or a child ended by a signal, also returns -1.
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

void BM_Colmap20PhotosExtractAndMatch(benchmark::State &state) {
  const auto &photos = Photos20();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string db = (WorkDir() / "colmap.db").string();
  const std::string images = (WorkDir() / "photos").string();
  double extractSeconds = 0, total = 0;
  for (auto _ : state) {
    // Each iteration starts from an empty database; fs::remove returns false, without throwing,
    // when the file is absent.
    fs::remove(db);
    const auto t0 = std::chrono::steady_clock::now();
    // Both steps are forced onto the CPU; any nonzero exit or failed start skips the benchmark.
    if (RunProgram({"colmap", "feature_extractor", "--database_path", db, "--image_path", images,
                    "--SiftExtraction.use_gpu", "0"}) != 0) {
      state.SkipWithError("colmap feature_extractor did not run");
      return;
    }
    extractSeconds = Seconds(t0);
    if (RunProgram({"colmap", "exhaustive_matcher", "--database_path", db, "--SiftMatching.use_gpu", "0"}) != 0) {
      state.SkipWithError("colmap exhaustive_matcher did not run");
      return;
    }
    total = Seconds(t0);
  }
  state.counters["photos"] = static_cast<double>(photos.size());
  state.counters["extract_s"] = extractSeconds;
  state.counters["match_s"] = total - extractSeconds;
  // Below 1: ours is faster.
  if (gOurSeconds > 0)
    state.counters["ours_to_colmap"] = gOurSeconds / total;
}
BENCHMARK(BM_Colmap20PhotosExtractAndMatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
