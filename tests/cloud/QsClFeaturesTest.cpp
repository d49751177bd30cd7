#include "cloud/QsClTypes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &aPath) {
  std::ifstream f(aPath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

RPicPointRec Feature(double x, double z, double s, double o, double d0 = 0) {
  RPicPointRec f;
  f.x = x;
  f.z = z;
  f.s = s;
  f.o = o;
  for (size_t k = 0; k < f.d.size(); ++k)
    f.d[k] = double(k % 7);
  f.d[0] = d0;
  return f;
}

class Keeper : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Dir / "Cloud/keys");
    fs::create_directories(Dir / "Cloud/sparse");
    K.SetTempDir(Dir.Path().string() + "/");
    K.SetOnError([this](int32_t c) { Errors.push_back(c); });
    K.SetOnProcChange([this](int32_t p) { Progress.push_back(p); });
  }
  void Add(const std::string &aFile, int aFeatures) {
    K.AddFeatureCatalog();
    TQsClFeatureCatalog &c = *K.GetFeatureCatalog(K.Count() - 1);
    c.SetFileName(aFile);
    for (int i = 0; i < aFeatures; ++i)
      c.AddFeature(Feature(1234.567, 87.1234, 3.14159, -1.570796, i));
  }
  void WritePoses(const std::string &aText) { std::ofstream(Dir / "Cloud/sparse/list.rd.txt", std::ios::binary) << aText; }

  cvxtest::TempDir Dir;
  TQsCLFeatureCatalogKeeper K;
  std::vector<int32_t> Errors;
  std::vector<int32_t> Progress;
};

} // namespace

TEST_F(Keeper, KeyFileIsLowesTextFormat) {
  Add("/photos/IMG_1.JPG", 125);
  K.SaveFeaturesToFiles();
  EXPECT_TRUE(Errors.empty());
  const std::string text = Slurp(Dir / "Cloud/keys/IMG_1.key");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    ASSERT_FALSE(l.empty());
    ASSERT_EQ(l.back(), '\r');
    l.pop_back();
    lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 1u + 125u * 8u);
  EXPECT_EQ(lines[0], "125 128");
  EXPECT_EQ(lines[1], "87.12 1234.60 3.14 -1.571");
  // Six lines of 20 values and one of 8, integral values without decimals.
  EXPECT_EQ(lines[2], "0 1 2 3 4 5 6 0 1 2 3 4 5 6 0 1 2 3 4 5");
  for (int k = 2; k <= 7; ++k)
    EXPECT_EQ(std::count(lines[size_t(k)].begin(), lines[size_t(k)].end(), ' '), 19);
  EXPECT_EQ(std::count(lines[8].begin(), lines[8].end(), ' '), 7);
  EXPECT_EQ(lines[9], "87.12 1234.60 3.14 -1.571");
  EXPECT_EQ(lines[10].substr(0, 2), "1 ");
  EXPECT_TRUE(K.GetFeatureCatalog(0)->Saved());
}

TEST_F(Keeper, EqualPhotoNamesGetTheirOwnKeyFiles) {
  Add("/a/IMG_1.JPG", 1);
  Add("/b/IMG_1.JPG", 2);
  Add("/c/img_1.jpg", 3);
  K.SaveFeaturesToFiles();
  EXPECT_EQ(Slurp(Dir / "Cloud/keys/IMG_1.key").substr(0, 7), "1 128\r\n");
  EXPECT_EQ(Slurp(Dir / "Cloud/keys/IMG_1_2.key").substr(0, 7), "2 128\r\n");
  EXPECT_EQ(Slurp(Dir / "Cloud/keys/img_1_3.key").substr(0, 7), "3 128\r\n");
  const std::string k = (Dir / "Cloud/keys").string();
  EXPECT_EQ(Slurp(Dir / "Cloud/keys/KeyList.txt"),
            k + "/IMG_1.key\r\n" + k + "/IMG_1_2.key\r\n" + k + "/img_1_3.key\r\n");
}

TEST_F(Keeper, LaterSavesWriteOnlyNewCatalogsButTheWholeList) {
  Add("/a/one.jpg", 1);
  K.SaveFeaturesToFiles();
  fs::remove(Dir / "Cloud/keys/one.key");
  Add("/a/two.jpg", 1);
  K.SaveFeaturesToFiles();
  EXPECT_FALSE(fs::exists(Dir / "Cloud/keys/one.key"));
  EXPECT_TRUE(fs::exists(Dir / "Cloud/keys/two.key"));
  EXPECT_NE(Slurp(Dir / "Cloud/keys/KeyList.txt").find("one.key"), std::string::npos);
  // A catalog whose key name changes after a removal is written again.
  Add("/b/one.jpg", 1);
  K.SaveFeaturesToFiles(); // the second "one" becomes "one_2"
  EXPECT_TRUE(fs::exists(Dir / "Cloud/keys/one_2.key"));
  K.DeleteFeatureCatalog(0);
  K.SaveFeaturesToFiles();
  EXPECT_TRUE(fs::exists(Dir / "Cloud/keys/one.key"));
}

TEST_F(Keeper, KeyWriteFailureIsReported) {
  Add("/a/one.jpg", 1);
  fs::remove_all(Dir / "Cloud");
  std::ofstream(Dir / "Cloud") << "a file where the folder should be";
  K.SaveFeaturesToFiles();
  EXPECT_EQ(Errors, std::vector<int32_t>{kErrKeyWrite});
  EXPECT_FALSE(K.GetFeatureCatalog(0)->Saved());
}

TEST_F(Keeper, PosesAreReadIntoTheirCatalogs) {
  Add("/p/a.jpg", 0);
  Add("/p/b.jpg", 0);
  Add("/p/c.jpg", 0);
  Add("/p/d.jpg", 0);
  // Announces 10 blocks and holds 3: /p/B.jpg differs in case and is dropped.
  WritePoses("10 cameras\r\n"
             "/p/a.jpg\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n1 2 3\r\n"
             "/p/B.jpg\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n1 2 3\r\n"
             "/p/c.jpg\n0 0 0\n0 1 0 extra\n-1 0 0\n0,0 0 1\n0.5 0 -2\n");
  K.ReadTransFormMatrix();
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Progress, (std::vector<int32_t>{0, 10, 20, 30}));
  const TQsClFeatureCatalog &a = *K.GetFeatureCatalog(0);
  ASSERT_TRUE(a.UseMatrix());
  const RPoint3DDbl c = a.CameraPoint(), r = a.CameraRay();
  EXPECT_DOUBLE_EQ(c.X, -1);
  EXPECT_DOUBLE_EQ(c.Y, -2);
  EXPECT_DOUBLE_EQ(c.Z, -3);
  EXPECT_DOUBLE_EQ(r.X, 0);
  EXPECT_DOUBLE_EQ(r.Y, 0);
  EXPECT_DOUBLE_EQ(r.Z, -1);
  EXPECT_FALSE(K.GetFeatureCatalog(1)->UseMatrix());
  EXPECT_FALSE(K.GetFeatureCatalog(3)->UseMatrix());
  // Rotation rows R0 = (0,1,0), R1 = (-1,0,0), R2 = (0,0,1): M holds their
  // transpose, so a camera-frame point maps by M and then the centre.
  const TQsClFeatureCatalog &cc = *K.GetFeatureCatalog(2);
  ASSERT_TRUE(cc.UseMatrix());
  const RPoint3DDbl centre = cc.CameraPoint();
  const RPoint3DDbl p = cc.GetPointTransform({1, 0, 0});
  EXPECT_DOUBLE_EQ(p.X - centre.X, 0);
  EXPECT_DOUBLE_EQ(p.Y - centre.Y, 1);
  EXPECT_DOUBLE_EQ(p.Z - centre.Z, 0);
  // C = -(A t) with t = (0.5, 0, -2): A t = (0, 0.5, -2).
  EXPECT_DOUBLE_EQ(centre.X, 0);
  EXPECT_DOUBLE_EQ(centre.Y, -0.5);
  EXPECT_DOUBLE_EQ(centre.Z, 2);
}

// A pose list that cannot be read in full is one run's result lost: every
// pose goes, the earlier ones and those read before the fault alike.
TEST_F(Keeper, BrokenPoseFilesAreReportedAndLeaveNoPose) {
  Add("/p/a.jpg", 0);
  Add("/p/b.jpg", 0);
  const char *good = "2\n/p/a.jpg\n0\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n/p/b.jpg\n0\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n";
  const std::pair<const char *, const char *> cases[] = {
      {"missing", nullptr},
      {"count not a number", "x\n/p/a.jpg\n0\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n"},
      {"number malformed", "2\n/p/a.jpg\n0\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n/p/b.jpg\n0\n1 0 0\n0 y 0\n0 0 1\n1 2 3\n"},
      {"block cut short", "2\n/p/a.jpg\n0\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n/p/b.jpg\n0\n1 0 0\n"},
      {"too few numbers", "1\n/p/b.jpg\n0\n1 0\n0 1 0\n0 0 1\n1 2 3\n"},
  };
  for (const auto &[what, text] : cases) {
    WritePoses(good);
    ASSERT_TRUE(K.ReadTransFormMatrix());
    ASSERT_EQ(K.PosedCount(), 2);
    Errors.clear();
    fs::remove(Dir / "Cloud/sparse/list.rd.txt");
    if (text)
      WritePoses(text);
    EXPECT_FALSE(K.ReadTransFormMatrix()) << what;
    EXPECT_EQ(Errors, std::vector<int32_t>{kErrPoseRead}) << what;
    EXPECT_EQ(K.PosedCount(), 0) << what;
  }
}

TEST_F(Keeper, TexturesLoadForPosedCatalogsOnly) {
  Add("/p/a.jpg", 0);
  Add("/p/b.jpg", 0);
  TTransformMatrix m;
  m.M[0] = m.M[5] = m.M[10] = m.M[15] = 1;
  K.GetFeatureCatalog(1)->ApplyMatrix(m);
  std::vector<std::string> loaded;
  std::vector<uint32_t> released;
  int changes = 0;
  K.SetTextureLoader([&](const std::string &aFile, uint32_t &aTexture) {
    loaded.push_back(aFile);
    aTexture = 42;
  });
  K.SetTextureRelease([&](uint32_t t) { released.push_back(t); });
  K.SetOnTextureChange([&] { ++changes; });
  K.LoadTextures();
  EXPECT_EQ(loaded, std::vector<std::string>{"/p/b.jpg"});
  EXPECT_EQ(K.GetFeatureCatalog(1)->Texture(), 42u);
  EXPECT_EQ(changes, 1);
  K.DeleteFeatureCatalog(1);
  K.DeleteFeatureCatalog(5); // not a catalog: nothing happens
  EXPECT_EQ(released, std::vector<uint32_t>{42});
  EXPECT_EQ(K.Count(), 1);
  K.LoadTextures(); // no posed catalog: still one change
  EXPECT_EQ(changes, 2);
}
