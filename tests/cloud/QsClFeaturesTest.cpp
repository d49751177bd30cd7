#include "cloud/QsClTypes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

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

namespace {

// Where a point of the cloud's frame appears in a posed photograph, in
// pixels from its top-left pixel's centre: the pose list's camera
// (x_cam = R X + t, looking down -z with y up) through the catalog's focal
// length and principal point.
bool PixelOf(const TQsClFeatureCatalog &aCatalog, const RPoint3DDbl &aPoint, double &aU, double &aV) {
  const double *m = aCatalog.TransformMatrix()->M; // its 3 x 3 block is R transposed
  double x[3];
  for (int r = 0; r < 3; ++r)
    x[r] = m[r] * aPoint.X + m[4 + r] * aPoint.Y + m[8 + r] * aPoint.Z + m[4 * r + 3];
  if (x[2] >= 0)
    return false;
  const RClCamera &c = aCatalog.Camera();
  const double px = -x[0] / x[2], py = -x[1] / x[2];
  const double r2 = px * px + py * py, d = 1 + c.K1 * r2 + c.K2 * r2 * r2;
  aU = (aCatalog.PhotoWidth() - 1) / 2.0 + c.PrincipalX + c.Focal * d * px;
  aV = (aCatalog.PhotoHeight() - 1) / 2.0 + c.PrincipalY - c.Focal * d * py;
  return true;
}

// Three photographs cropped to 576 x 432 from a corner of 640 x 480: the
// first and third placed (the second was not), each looking down -z from
// 10 m above the origin, the third turned a quarter round its axis.
constexpr const char *kCroppedPoses = "2\n"
                                      "/p/a.jpg\n500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -10\n"
                                      "/p/c.jpg\n510.25 0 0\n0 1 0\n-1 0 0\n0 0 1\n0 0 -10\n";
constexpr const char *kCroppedCentres = "# principal points\n3\n500 32 24\n0 0 0\n510.25 -31.5 -23.75\n";

class Principal : public Keeper {
protected:
  void SetUp() override {
    Keeper::SetUp();
    for (const char *f : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) {
      Add(f, 0);
      K.GetFeatureCatalog(K.Count() - 1)->SetPhotoSize(576, 432);
    }
    WritePoses(kCroppedPoses);
  }
  void WriteCentres(const std::string &aText) { cvxtest::WriteFileBytes(Centres, aText); }
  fs::path Centres = Dir / "Cloud/sparse/bundle.out.centres";
};

} // namespace

// A crop off the centre moved each photograph's principal point; the
// sparse stage's file beside the bundle says where, and a point of the
// cloud lands on its true pixel. Without the file every photograph keeps
// its principal point at the middle, as before.
TEST_F(Principal, CamerasTakeThePrincipalPointsTheSparseStageFreed) {
  const RPoint3DDbl point{1, 0.5, 0}; // seen 0.1 right and 0.05 up of the axis by a
  double u = 0, v = 0;
  for (const char *crlf : {"", "\r"}) {
    std::string text = kCroppedCentres;
    if (*crlf)
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, "\r");
    WriteCentres(text);
    ASSERT_TRUE(K.ReadTransFormMatrix());
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(K.PrincipalPointsNote(), "");
    const TQsClFeatureCatalog &a = *K.GetFeatureCatalog(0), &c = *K.GetFeatureCatalog(2);
    EXPECT_EQ(a.Camera().Focal, 500);
    EXPECT_EQ(a.Camera().PrincipalX, 32);
    EXPECT_EQ(a.Camera().PrincipalY, 24);
    // The unplaced photograph's row is passed over, not given to c.
    EXPECT_EQ(c.Camera().Focal, 510.25);
    EXPECT_EQ(c.Camera().PrincipalX, -31.5);
    EXPECT_EQ(c.Camera().PrincipalY, -23.75);
    EXPECT_FALSE(K.GetFeatureCatalog(1)->UseMatrix());
    EXPECT_EQ(K.GetFeatureCatalog(1)->Camera().PrincipalX, 0);
    ASSERT_TRUE(PixelOf(a, point, u, v));
    EXPECT_DOUBLE_EQ(u, 287.5 + 32 + 50) << crlf;
    EXPECT_DOUBLE_EQ(v, 215.5 + 24 - 25) << crlf;
    // Turned a quarter: the point lies 0.1 of the way down the picture.
    ASSERT_TRUE(PixelOf(c, point, u, v));
    EXPECT_NEAR(u, 287.5 - 31.5 + 0.05 * 510.25, 1e-9);
    EXPECT_NEAR(v, 215.5 - 23.75 + 0.1 * 510.25, 1e-9);
    double sx, sy;
    a.PrincipalShare(sx, sy);
    EXPECT_DOUBLE_EQ(sx, 32.0 / 576);
    EXPECT_DOUBLE_EQ(sy, 24.0 / 432);
  }
  // The next run freed none: it wrote no file, and no earlier offset stays.
  fs::remove(Centres);
  ASSERT_TRUE(K.ReadTransFormMatrix());
  EXPECT_EQ(K.PrincipalPointsNote(), "");
  for (int i : {0, 2}) {
    EXPECT_EQ(K.GetFeatureCatalog(i)->Camera().PrincipalX, 0);
    EXPECT_EQ(K.GetFeatureCatalog(i)->Camera().PrincipalY, 0);
  }
  ASSERT_TRUE(PixelOf(*K.GetFeatureCatalog(0), point, u, v));
  EXPECT_DOUBLE_EQ(u, 287.5 + 50);
  EXPECT_DOUBLE_EQ(v, 215.5 - 25);
  // A size never learnt gives no share of it.
  K.GetFeatureCatalog(0)->SetPhotoSize(0, 0);
  WriteCentres(kCroppedCentres);
  ASSERT_TRUE(K.ReadTransFormMatrix());
  double sx = 1, sy = 1;
  K.GetFeatureCatalog(0)->PrincipalShare(sx, sy);
  EXPECT_EQ(sx, 0);
  EXPECT_EQ(sy, 0);
  // A pose list that fails takes the cameras with the poses.
  WritePoses("2\n/p/a.jpg\n");
  EXPECT_FALSE(K.ReadTransFormMatrix());
  EXPECT_EQ(K.GetFeatureCatalog(2)->Camera().PrincipalX, 0);
  EXPECT_EQ(K.GetFeatureCatalog(2)->Camera().Focal, 0);
}

// The principal points file is read as any file from outside: one that
// cannot be read, is malformed, hostile or of another run leaves the poses
// as read and every principal point at the middle, and says why.
TEST_F(Principal, ABadPrincipalPointsFileLeavesTheMiddleAndSaysWhy) {
  const std::string big = "# principal points\n3\n" + std::string(1 << 20, '1') + " 0 0\n0 0 0\n510.25 0 0\n";
  const struct {
    const char *What;
    std::string Text; // written as the file unless a case below makes it otherwise
    const char *Says;
  } cases[] = {
      {"empty", "", "is malformed"},
      {"no header", "3\n500 32 24\n0 0 0\n510.25 -31.5 -23.75\n", "is malformed"},
      {"count not a number", "# principal points\nthree\n500 32 24\n0 0 0\n510.25 -31.5 -23.75\n", "is malformed"},
      {"count zero", "# principal points\n0\n", "is malformed"},
      {"count negative", "# principal points\n-3\n500 32 24\n0 0 0\n510.25 -31.5 -23.75\n", "is malformed"},
      {"count fractional", "# principal points\n2.5\n500 32 24\n0 0 0\n510.25 -31.5 -23.75\n", "is malformed"},
      {"count beyond the photographs", "# principal points\n1000000000000000000\n500 32 24\n", "is malformed"},
      {"rows missing", "# principal points\n3\n500 32 24\n0 0 0\n", "is malformed"},
      {"two numbers", "# principal points\n3\n500 32\n0 0 0\n510.25 -31.5 -23.75\n", "(line 3)"},
      {"four numbers", "# principal points\n3\n500 32 24 1\n0 0 0\n510.25 -31.5 -23.75\n", "(line 3)"},
      {"not a number", "# principal points\n3\n500 32 24\n0 0 0\n510.25 nan -23.75\n", "(line 5)"},
      {"infinite", "# principal points\n3\n500 32 24\n0 0 0\n510.25 -31.5 inf\n", "(line 5)"},
      {"beyond any photograph", "# principal points\n3\n500 1e300 24\n0 0 0\n510.25 -31.5 -23.75\n", "(line 3)"},
      {"negative focal length", "# principal points\n3\n-500 32 24\n0 0 0\n510.25 -31.5 -23.75\n", "(line 3)"},
      {"binary",
       [] {
         static const char t[] = "# principal points\n3\n500\0 32 24\n0 0 0\n510.25 -31.5 -23.75\n";
         return std::string(t, sizeof t - 1);
       }(),
       "(line 3)"},
      {"too large", big, "too large"},
      {"another run's focal length", "# principal points\n3\n500 32 24\n0 0 0\n512 -31.5 -23.75\n", "another run"},
      {"another run's placed photographs", "# principal points\n3\n500 32 24\n400 1 1\n510.25 -31.5 -23.75\n",
       "another run"},
      {"fewer placed than posed", "# principal points\n3\n500 32 24\n0 0 0\n0 0 0\n", "another run"},
      {"outside the photograph", "# principal points\n3\n500 32 24\n0 0 0\n510.25 -290 -23.75\n",
       "puts the principal point of c.jpg outside the photograph"},
      {"a folder", "", "is not a file"},
      {"a pipe", "", "is not a file"},
      {"a link to a device", "", "is not a file"},
  };
  for (const auto &c : cases) {
    fs::remove_all(Centres);
    const std::string what = c.What;
    if (what == "a folder")
      fs::create_directories(Centres / "x");
    else if (what == "a pipe")
      ASSERT_EQ(::mkfifo(Centres.c_str(), 0600), 0);
    else if (what == "a link to a device")
      fs::create_symlink("/dev/zero", Centres);
    else
      WriteCentres(c.Text);
    Errors.clear();
    ASSERT_TRUE(K.ReadTransFormMatrix()) << what;
    EXPECT_TRUE(Errors.empty()) << what;
    EXPECT_EQ(K.PosedCount(), 2) << what;
    EXPECT_NE(K.PrincipalPointsNote().find(c.Says), std::string::npos) << what << ": " << K.PrincipalPointsNote();
    EXPECT_NE(K.PrincipalPointsNote().find(Centres.string()), std::string::npos) << what;
    EXPECT_NE(K.PrincipalPointsNote().find("taken at the photographs' middle"), std::string::npos) << what;
    for (int i : {0, 2}) {
      const RClCamera &cam = K.GetFeatureCatalog(i)->Camera();
      EXPECT_EQ(cam.PrincipalX, 0) << what;
      EXPECT_EQ(cam.PrincipalY, 0) << what;
      EXPECT_GT(cam.Focal, 0) << what;
    }
  }
  fs::remove_all(Centres);
  ASSERT_TRUE(K.ReadTransFormMatrix());
  EXPECT_EQ(K.PrincipalPointsNote(), "");
}
