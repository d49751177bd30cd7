// The dense cloud's cover and accuracy on rendered scenes with true poses,
// through the library loaded by name: ground receding from the cameras to
// a grazing angle beside a wall seen square on.
#include <gtest/gtest.h>

#include "outside/nimbus/Nimbus32.h"
#include "platform/SharedLibrary.h"
#include "support/TestSupport.h"

#include "RoomScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace roomscene;

// The lines the library writes for the user.
struct TTexts {
  std::mutex Lock;
  std::string All;
  TNimbusWindow Record{this, [](void *, intptr_t, intptr_t) {}, &TTexts::Text};
  static void Text(void *aSelf, const char *aText) {
    auto *self = static_cast<TTexts *>(aSelf);
    std::lock_guard<std::mutex> lock(self->Lock);
    self->All += std::string(aText) + "\n";
  }
};

// The dense operations in the driver's order on the instance folder aT
// (views, undistortion, clusters, cloud), each in a context of its own;
// nonzero when one failed.
int32_t DenseStage(platform::TSharedLibrary &aLib, TTexts &aTexts, const fs::path &aT) {
  const std::string t = aT.string() + "/", list = t + "cloud\\options\\ImagesList.txt",
                    bundle = t + "cloud\\sparse\\bundle.out", cloud = t + "cloud";
  auto run = [&](auto &&aCall) {
    const TNimbusHandle h = aLib.Function<TCLOUDCreateNewSparseCloud>("CLOUDCreateNewSparseCloud")();
    aLib.Function<TCLOUDProcessMessage>("CLOUDProcessMessage")(h, &aTexts.Record);
    const int32_t rc = aCall(h) & 0xFF;
    aLib.Function<TCLOUDDeleteSparseCloud>("CLOUDDeleteSparseCloud")(h);
    return rc;
  };
  int32_t rc = run([&](TNimbusHandle h) {
    return aLib.Function<TCLOUDBundleToPMVS>("CLOUDBundleToPMVS")(h, list.c_str(), bundle.c_str(), cloud.c_str());
  });
  rc |= run([&](TNimbusHandle h) {
    return aLib.Function<TCLOUDRadialUndistortion>("CLOUDRadialUndistortion")(h, list.c_str(), bundle.c_str(),
                                                                             cloud.c_str());
  });
  rc |= run([&](TNimbusHandle h) {
    return aLib.Function<TCLOUDClusterDenseCloud>("CLOUDClusterDenseCloud")(h, cloud.c_str(), 50, 4);
  });
  rc |= run([&](TNimbusHandle h) { return aLib.Function<TCLOUDDenseCloud>("CLOUDDenseCloud")(h, cloud.c_str()); });
  return rc;
}

struct TSurface {
  const char *What;
  int From, To; // faces of the scene
  double Cover; // least share of its twice-seen cells holding a point within 2 cm
};

struct TCase {
  const char *Name;
  std::vector<TRect> Scene;
  std::vector<TPose> Poses;
  std::vector<TSurface> Surfaces;
  double Within2cm, Within10cm; // least shares of all points
  double Median;                // largest median distance to the scene, metres
};

void PrintTo(const TCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

// Six terraces 3 m deep rising 0.5 m each to a wall at 18 m, photographed
// from 3.5 m above the first, aimed at the wall's foot: the farther
// terraces lie 2, 1.5 and 1 m below the cameras, seen at 10, 6 and 3.5
// degrees. A wall seen square on from 8 m beside it.
std::vector<TCase> Cases() {
  const auto slope = SlopeScene(6, 0.5);
  const auto wall = WallScene();
  auto terrace = [](const char *aWhat, int k, double aCover) { return TSurface{aWhat, 4 * k, 4 * k + 4, aCover}; };
  return {
      {"GrazingTerraces", slope, SlopePoses(12, 2.0, 800, 600, 650, 3.5, 18.0, 2.5),
       {terrace("terrace 3-6 m", 1, 0.40), terrace("terrace 6-9 m", 2, 0.74), terrace("terrace 9-12 m", 3, 0.74),
        terrace("terrace 12-15 m", 4, 0.36), terrace("terrace 15-18 m", 5, 0.08),
        {"risers", 24, 44, 0.78}, {"wall", 44, 48, 0.95}},
       0.89, 0.9998, 0.008},
      {"WallSquareOn", wall, WallPoses(6, 2.0, 8.0, 800, 600, 700, 0, 1.7), {{"wall", 0, int(wall.size()), 0.68}},
       0.99, 0.9999, 0.004},
  };
}

class DenseCoverage : public testing::TestWithParam<TCase> {};

// Each surface is covered within 2 cm at least as far as its floor says,
// and the points stay on the scene. The matcher's disparities, left whole
// pixels, once put every point of a wall seen square on about a centimetre
// behind it and ground seen at a grazing angle a centimetre or two below.
TEST_P(DenseCoverage, SurfacesAreCoveredWithinTwoCentimetres) {
  const TCase &c = GetParam();
  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  platform::TSharedLibrary lib;
  ASSERT_TRUE(lib.Load("Nimbus32.dll")) << lib.Error();
  cvxtest::TempDir dir;
  const fs::path t = dir.Path() / "Qs_46000_5";
  for (const char *sub : {"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"})
    fs::create_directories(t / "Cloud" / sub);
  std::string imagesList;
  for (const auto &f : Photograph(dir.Path() / "Photos", c.Poses, c.Scene))
    imagesList += f.string() + "\r\n";
  cvxtest::WriteFileBytes(t / "Cloud/options/ImagesList.txt", imagesList);
  WriteTrueBundle(t / "Cloud/sparse/bundle.out", c.Scene, c.Poses);
  TTexts texts;
  ASSERT_EQ(DenseStage(lib, texts, t), 0) << texts.All;
  const auto points = ReadDensePoints(t);
  const auto fine = ScoreCloud(c.Scene, c.Poses, points, 0.02, 0.1);
  const auto near = ScoreCloud(c.Scene, c.Poses, points, 0.1, 0.1);
  std::printf("%s: %lld points, %.3f %% within 10 cm, %.2f %% within 2 cm, median error %.1f mm\n%s", c.Name,
              (long long)near.Points, 100 * near.NearShare(), 100 * fine.NearShare(), 1000 * near.MedianError,
              texts.All.c_str());
  for (const auto &s : c.Surfaces) {
    const double cover = fine.Coverage(size_t(s.From), size_t(s.To));
    std::printf("  %s: %.1f %% covered within 2 cm\n", s.What, 100 * cover);
    EXPECT_GE(cover, s.Cover) << s.What;
  }
  EXPECT_GE(fine.NearShare(), c.Within2cm);
  EXPECT_GE(near.NearShare(), c.Within10cm);
  EXPECT_LE(near.MedianError, c.Median);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DenseCoverage, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TCase> &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
