// The cloud library's workers and the photo-cloud driver, against a stand-in
// library that records its calls and can hold one until the test lets it go.
#include "cloud/QsClTypes.h"

#include "platform/MessagePump.h"
#include "platform/SharedLibrary.h"
#include "scans/QsConvertTypes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The stand-in's control calls, reached through the same loaded object the
// workers use.
struct TFake {
  explicit TFake(const char *aDir) {
    platform::SetLibraryDir(aDir);
    EXPECT_TRUE(Lib.Load(kCloudLibraryName)) << Lib.Error();
    Reset = Lib.Function<void (*)()>("FakeReset");
    SetBlock = Lib.Function<void (*)(const char *)>("FakeSetBlock");
    SetResult = Lib.Function<void (*)(int)>("FakeSetResult");
    SetFail = Lib.Function<void (*)(const char *)>("FakeSetFail");
    WaitEntered = Lib.Function<void (*)(int)>("FakeWaitEntered");
    Calls = Lib.Function<int (*)(const char *)>("FakeCalls");
    MaxConcurrent = Lib.Function<int (*)()>("FakeMaxConcurrent");
    Reset();
  }
  ~TFake() { platform::SetLibraryDir({}); }
  platform::TSharedLibrary Lib;
  void (*Reset)() = nullptr;
  void (*SetBlock)(const char *) = nullptr;
  void (*SetResult)(int) = nullptr;
  void (*SetFail)(const char *) = nullptr;
  void (*WaitEntered)(int) = nullptr;
  int (*Calls)(const char *) = nullptr;
  int (*MaxConcurrent)() = nullptr;
};

// Handles the workers' events until aDone holds.
void PumpUntil(const std::function<bool()> &aDone) {
  while (!aDone())
    platform::WaitForEvents();
}

struct TRecorder {
  std::vector<int32_t> Errors, Progress;
  std::vector<bool> Results;
  int Ends = 0;
  void Attach(TCloudThreadWrapper &w) {
    w.SetOnError([this](int32_t c) { Errors.push_back(c); });
    w.SetOnProcChange([this](int32_t p) { Progress.push_back(p); });
    w.SetOnThreadEnd([this] { ++Ends; });
    auto result = [this](bool r) { Results.push_back(r); };
    w.SetOnSparseCloudMade(result);
    w.SetOnKeysMatched(result);
    w.SetOnBundleToPMVS(result);
    w.SetOnRadialUndistortion(result);
    w.SetOnDenseCloud(result);
  }
};

class Workers : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *sub : {"keys", "matches", "options", "sparse", "dense"})
      fs::create_directories(Dir / "Cloud" / sub);
    T = Dir.Path().string() + "/";
    W.SetTempDir(T);
    R.Attach(W);
  }
  void Run(void (TCloudThreadWrapper::*aStart)()) {
    const int ends = R.Ends;
    (W.*aStart)();
    PumpUntil([&] { return R.Ends > ends; });
  }
  cvxtest::TempDir Dir;
  std::string T;
  TCloudThreadWrapper W;
  TRecorder R;
};

} // namespace

TEST_F(Workers, MissingLibraryFailsEveryOperationOnce) {
  cvxtest::TempDir empty;
  platform::SetLibraryDir(empty.Path());
  ::unsetenv("CVX_LIBRARY_DIR");
  using Op = void (TCloudThreadWrapper::*)();
  for (Op op : {&TCloudThreadWrapper::MatchKeys, &TCloudThreadWrapper::MakeSparseCloud,
                &TCloudThreadWrapper::BundleToPMVS, &TCloudThreadWrapper::RadialUndistortion,
                &TCloudThreadWrapper::ClusterDenseCloud, &TCloudThreadWrapper::NoClusterDenseCloud})
    Run(op);
  platform::SetLibraryDir({});
  EXPECT_EQ(R.Errors, std::vector<int32_t>(6, kCloudErrLoad));
  // The steps did not succeed: no result may tell the driver they did.
  EXPECT_EQ(R.Results, std::vector<bool>(6, false));
  EXPECT_EQ(R.Ends, 6);
  EXPECT_TRUE(R.Progress.empty());
  EXPECT_FALSE(W.Running());
}

TEST_F(Workers, EachModeCallsItsExportWithThePathsOfTheInstanceFolder) {
  TFake fake(CVX_FAKE_NIMBUS_FULL);
  std::ofstream(Dir / "Cloud/keys/KeyList.txt") << "x\r\n";
  std::ofstream(Dir / "Cloud/options/SparseImagesList.txt") << "/p/a.jpg=0=10.00000\r\n";
  Run(&TCloudThreadWrapper::MatchKeys);
  Run(&TCloudThreadWrapper::MakeSparseCloud);
  Run(&TCloudThreadWrapper::BundleToPMVS);
  Run(&TCloudThreadWrapper::RadialUndistortion);
  Run(&TCloudThreadWrapper::ClusterDenseCloud);
  Run(&TCloudThreadWrapper::NoClusterDenseCloud);
  EXPECT_TRUE(R.Errors.empty());
  EXPECT_EQ(R.Results, std::vector<bool>(6, true));
  EXPECT_EQ(R.Progress, (std::vector<int32_t>{0, 33, 67, 100}));
  for (const char *e : {"CLOUDKeysMatch", "CLOUDProcessOptions", "CLOUDReadImagesFile", "CLOUDOnInit",
                        "CLOUDBundleToPMVS", "CLOUDRadialUndistortion", "CLOUDClusterDenseCloud", "CLOUDDenseCloud"})
    EXPECT_EQ(fake.Calls(e), 1) << e;
  EXPECT_EQ(fake.Calls("CLOUDCreateNewSparseCloud"), 6);
  EXPECT_EQ(fake.Calls("CLOUDDeleteSparseCloud"), 6);
  EXPECT_EQ(fake.Calls("CLOUDProcessMessage"), 6);
  // The library found the match list through "cloud\matches\matches.txt".
  EXPECT_TRUE(fs::exists(Dir / "Cloud/matches/matches.txt"));
  EXPECT_TRUE(fs::exists(Dir / "Cloud/sparse/list.rd.txt"));
  const auto options = TCloudThread::BundleOptions(T);
  ASSERT_EQ(options.size(), 14u);
  EXPECT_EQ(options[1], "--match_table=" + T + "cloud\\matches\\matches.txt");
  EXPECT_EQ(options[13], "--run_bundle");
}

TEST_F(Workers, FailedCallsAndMissingExportsAreReported) {
  {
    TFake fake(CVX_FAKE_NIMBUS_FULL);
    fake.SetResult(0x100); // only the low byte counts: success
    Run(&TCloudThreadWrapper::BundleToPMVS);
    EXPECT_TRUE(R.Errors.empty());
    // A failing bundle adjustment goes on to its next call and reports each.
    fake.SetResult(2);
    Run(&TCloudThreadWrapper::MakeSparseCloud);
    EXPECT_EQ(R.Errors, std::vector<int32_t>(3, kCloudErrCall));
    EXPECT_EQ(R.Results.back(), false);
  }
  R.Errors.clear();
  TFake partial(CVX_FAKE_NIMBUS_PARTIAL);
  Run(&TCloudThreadWrapper::MakeSparseCloud); // needs CLOUDReadOptionsFile though it never calls it
  Run(&TCloudThreadWrapper::MatchKeys);       // does not need it
  EXPECT_EQ(R.Errors.front(), kCloudErrExport);
  EXPECT_EQ(partial.Calls("CLOUDCreateNewSparseCloud"), 1);
}

TEST_F(Workers, StopDuringReadImagesSkipsInitAndReportsNoSuccess) {
  TFake fake(CVX_FAKE_NIMBUS_FULL);
  fake.SetBlock("CLOUDReadImagesFile");
  W.MakeSparseCloud();
  fake.WaitEntered(3); // create, process options, read images
  W.StopCloud();
  fake.SetBlock("");
  PumpUntil([&] { return R.Ends == 1; });
  EXPECT_EQ(fake.Calls("CLOUDOnInit"), 0);
  EXPECT_EQ(fake.Calls("CLOUDDeleteSparseCloud"), 1);
  EXPECT_EQ(R.Progress, (std::vector<int32_t>{0, 33, 100}));
  EXPECT_EQ(R.Results, std::vector<bool>{false});
  EXPECT_TRUE(R.Errors.empty()); // a stopped worker reports no error
}

TEST_F(Workers, TeardownWaitsForARunningWorkerAndSilencesIt) {
  TFake fake(CVX_FAKE_NIMBUS_FULL);
  fake.SetBlock("CLOUDKeysMatch");
  W.MatchKeys();
  fake.WaitEntered(2); // create, then the key matching, which now waits
  std::thread release([&] {
    // Let the call go a little later, while the teardown waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.SetBlock("");
  });
  W._FreeAndNil(); // must end although the worker sits in a library call
  release.join();
  EXPECT_FALSE(W.Running());
  platform::DrainMainThreadQueue();
  EXPECT_EQ(R.Ends, 0);
  EXPECT_TRUE(R.Results.empty());
}

namespace {

class Driver : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *sub : {"keys", "matches", "options", "sparse", "dense"})
      fs::create_directories(Dir / "Cloud" / sub);
    C.SetTempDir(Dir.Path().string());
    C.SetImageCatalog(&Photos);
    C.SetOnError([this](int32_t c) { Errors.push_back(c); });
    Photos.SetOnDeleteCatalog([this](int32_t n) { C.ImageCatalogDelete(n); });
  }
  // Photos that exist only as names: reading them fails (1702) but they stay.
  void AddPhotos(int aCount) {
    for (int i = 0; i < aCount; ++i)
      Photos.AddImage((Dir / ("p" + std::to_string(i) + ".jpg")).string());
  }
  TPicPointArray Points(int aCount) {
    TPicPointArray p(static_cast<size_t>(aCount));
    for (int i = 0; i < aCount; ++i)
      p[size_t(i)].ID = i + 1;
    return p;
  }
  cvxtest::TempDir Dir;
  TQsIImageCatalog Photos;
  TQsCloud C;
  std::vector<int32_t> Errors;
};

} // namespace

TEST_F(Driver, FeatureCatalogsStayInStepWithPhotos) {
  AddPhotos(3);
  TQsCLFeatureCatalogKeeper &k = *C.FeatureCatalogs();
  // Photo 2's features arrive while photo 1 has none: photo 1 keeps an empty catalog.
  C.FeaturesFound(true, Photos.GetImage(0)->FileName(), Points(5));
  C.FeaturesFound(false, Photos.GetImage(1)->FileName(), Points(9));
  C.FeaturesFound(true, Photos.GetImage(2)->FileName(), Points(7));
  ASSERT_EQ(k.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(k.GetFeatureCatalog(i)->FileName(), Photos.GetImage(i)->FileName());
  EXPECT_EQ(k.GetFeatureCatalog(1)->Count(), 0);
  EXPECT_EQ(k.GetFeatureCatalog(2)->Count(), 7);
  EXPECT_EQ(C.FeaturelessCount(), 1);
  // Removing photo 0 removes its catalog; photo 3 beyond the catalogs removes none.
  Photos.DeleteImage(0);
  EXPECT_EQ(k.Count(), 2);
  EXPECT_EQ(k.GetFeatureCatalog(1)->Count(), 7);
  C.ImageCatalogDelete(3);
  EXPECT_EQ(k.Count(), 2);
}

TEST_F(Driver, StageOneWithEveryPhotoExtractedGoesStraightToMatching) {
  AddPhotos(2);
  for (int i = 0; i < 2; ++i)
    C.FeaturesFound(true, Photos.GetImage(i)->FileName(), Points(3));
  int activeChanges = 0;
  Photos.SetOnChangeActive([&] { ++activeChanges; });
  C.FindSIFTFeatures();
  EXPECT_EQ(activeChanges, 0); // no photo was made active for an extraction
  C.SaveFeaturesToFile();
  EXPECT_TRUE(fs::exists(Dir / "Cloud/keys/p1.key"));
}

TEST_F(Driver, MissingLibraryLeavesThePipelineWhereItWas) {
  cvxtest::TempDir empty;
  platform::SetLibraryDir(empty.Path());
  C.BeginStage();
  C.MatchKeys();
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_None);
  C.MakeSparseCloud();
  C.BundleToPMVS();
  C.RadialUndistort();
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_None);
  platform::SetLibraryDir({});
  EXPECT_EQ(Errors, std::vector<int32_t>(4, kCloudErrLoad));
  EXPECT_EQ(C.ErrorCode(), kCloudErrLoad);
  // Each stage starts with its own outcome.
  C.BeginStage();
  EXPECT_EQ(C.ErrorCode(), 0);
}

TEST_F(Driver, StagesAdvanceWithTheLibraryAndNeverStartASecondWorker) {
  TFake fake(CVX_FAKE_NIMBUS_FULL);
  AddPhotos(2);
  for (int i = 0; i < 2; ++i)
    C.FeaturesFound(true, Photos.GetImage(i)->FileName(), Points(2));
  C.SaveFeaturesToFile();
  // A stop during the key matching ends the library's call, and the step
  // waits for the worker's end: nothing of it runs on into the next step.
  fake.SetBlock("CLOUDKeysMatch");
  C.SetStopProc(false);
  std::thread stopper([&] {
    fake.WaitEntered(2);
    platform::PostToMainThread([&] { C.SetStopProc(true); });
  });
  EXPECT_FALSE(C.MatchKeys());
  stopper.join();
  EXPECT_TRUE(C.StopRequested());
  EXPECT_EQ(fake.Calls("CLOUDStop"), 1);
  EXPECT_TRUE(C.SCThreadEnd());
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_None);
  C.SetStopProc(false);
  fake.SetBlock("");
  C.BeginStage();
  C.MatchKeys();
  EXPECT_EQ(fake.MaxConcurrent(), 1);
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_KeysMatched);
  C.SaveImagesToFiles();
  C.MakeSparseCloud();
  C.BundleToPMVS();
  C.RadialUndistort();
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_SparseMade);
  C.FeatureCatalogs()->ReadTransFormMatrix();
  EXPECT_TRUE(C.FeatureCatalogs()->GetFeatureCatalog(1)->UseMatrix());
  C.ClusterDenseCloud();
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_DenseMade);
  C.NoClusterDenseCloud();
  C.SetConvertResultDir((Dir / "out").string() + "/");
  fs::create_directories(Dir / "out");
  C.ConvertBinToQPF();
  EXPECT_TRUE(fs::exists(Dir / "out/part0.qpf"));
  ASSERT_EQ(C.Converter()->ConvertReport().size(), 1u);
  EXPECT_EQ(C.Converter()->ConvertReport()[0].PointCount, 400);
  EXPECT_EQ(std::count_if(Errors.begin(), Errors.end(), [](int32_t e) { return e != 0; }), 0);
}

TEST_F(Driver, ImageListsAndTheirFailures) {
  C.SaveImagesToFiles();
  EXPECT_EQ(fs::file_size(Dir / "Cloud/options/ImagesList.txt"), 0u);
  EXPECT_EQ(fs::file_size(Dir / "Cloud/options/SparseImagesList.txt"), 0u);
  EXPECT_EQ(QsFocusText(3521.123456), "3521.12346");
  EXPECT_EQ(QsFocusText(0), "0.00000");
  EXPECT_EQ(QsFocusText(3758.6440677966), "3758.64407");
  AddPhotos(1);
  C.FeaturesFound(true, Photos.GetImage(0)->FileName(), Points(2));
  C.SaveImagesToFiles();
  std::ifstream f(Dir / "Cloud/options/SparseImagesList.txt", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), Photos.GetImage(0)->FileName() + "=0=0.00000\r\n");
  Errors.clear();
  fs::remove_all(Dir / "Cloud");
  std::ofstream(Dir / "Cloud") << "x";
  C.SaveImagesToFiles();
  C.ConvertBinToQPF();
  EXPECT_EQ(Errors, (std::vector<int32_t>{kErrImageListWrite, kErrScanListRead}));
}

// A search stopped while photo 3 of 5 is under way: the photo searched in
// vain is without features, the photos it never reached are named apart, as
// not searched. Searched again to the end, none is left unsearched.
TEST_F(Driver, AStoppedSearchNamesThePhotosItNeverReachedApart) {
  platform::SetLibraryDir(CVX_FAKE_SIFT_DIR);
  // The stand-in reads its "photograph" as the number of features to report.
  const char *contents[] = {"5", "fail", "5", "5", "5"};
  for (int i = 0; i < 5; ++i) {
    const fs::path f = Dir / ("p" + std::to_string(i) + ".jpg");
    std::ofstream(f) << contents[i] << "\n";
    Photos.AddImage(f.string());
  }
  int found = 0;
  C.SetOnSIFTChange([&] {
    if (++found == 2)
      C.SetStopProc(true); // as photo 2's features arrive
  });
  C.BeginStage();
  EXPECT_FALSE(C.FindSIFTFeatures());
  EXPECT_EQ(C.FeaturelessNames(), std::vector<std::string>{"p1.jpg"});
  EXPECT_EQ(C.NotSearchedNames(), (std::vector<std::string>{"p3.jpg", "p4.jpg"}));
  C.WaitForWorkers();
  C.SetOnSIFTChange(nullptr);
  C.SetStopProc(false);
  C.BeginStage();
  EXPECT_TRUE(C.FindSIFTFeatures());
  EXPECT_EQ(C.FeaturelessNames(), std::vector<std::string>{"p1.jpg"});
  EXPECT_TRUE(C.NotSearchedNames().empty());
  platform::SetLibraryDir({});
}

namespace {
std::string ReadAll(const fs::path &aPath) {
  std::ifstream f(aPath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
} // namespace

// A photo whose extraction found nothing (not a photograph, damaged) gets no
// key file and is named in neither the key list nor the image lists, so the
// library places the others; the stage can name it.
TEST_F(Driver, PhotosWithoutFeaturesAreLeftOutOfKeysAndImageLists) {
  AddPhotos(3);
  C.FeaturesFound(true, Photos.GetImage(0)->FileName(), Points(4));
  C.FeaturesFound(false, Photos.GetImage(1)->FileName(), {});
  C.FeaturesFound(true, Photos.GetImage(2)->FileName(), Points(6));
  EXPECT_EQ(C.FeaturelessNames(), std::vector<std::string>{"p1.jpg"});
  EXPECT_TRUE(C.SaveFeaturesToFile());
  EXPECT_FALSE(fs::exists(Dir / "Cloud/keys/p1.key"));
  EXPECT_EQ(ReadAll(Dir / "Cloud/keys/KeyList.txt"),
            (Dir / "Cloud/keys/p0.key").string() + "\r\n" + (Dir / "Cloud/keys/p2.key").string() + "\r\n");
  EXPECT_TRUE(C.SaveImagesToFiles());
  EXPECT_EQ(ReadAll(Dir / "Cloud/options/ImagesList.txt"),
            Photos.GetImage(0)->FileName() + "\r\n" + Photos.GetImage(2)->FileName() + "\r\n");
}

// The sparse stage's earlier result and the poses read from it stay together:
// a run that failed before touching the files keeps both; a run that
// replaced them and then failed, or poses that cannot be read, leave no pose
// of either run and step the pipeline back, so the dense cloud cannot be
// built from cameras that are gone.
TEST_F(Driver, FailedSparseRunsKeepOrForgetTheEarlierResultWithItsFiles) {
  TFake fake(CVX_FAKE_NIMBUS_FULL);
  AddPhotos(3);
  for (int i = 0; i < 2; ++i)
    C.FeaturesFound(true, Photos.GetImage(i)->FileName(), Points(2));
  TQsCLFeatureCatalogKeeper &k = *C.FeatureCatalogs();
  int textureChanges = 0;
  k.SetOnTextureChange([&] { ++textureChanges; });
  auto goodRun = [&] {
    C.BeginStage();
    ASSERT_TRUE(C.SaveFeaturesToFile());
    ASSERT_TRUE(C.MatchKeys());
    C.BeginSparse();
    ASSERT_TRUE(C.SaveImagesToFiles() && C.MakeSparseCloud() && C.BundleToPMVS() && C.RadialUndistort() &&
                C.ReadPoses());
    C.EndSparse(true);
    ASSERT_EQ(C.CloudStep(), TCloudStep::cs_SparseMade);
    ASSERT_EQ(k.PosedCount(), 3 - C.FeaturelessCount());
  };
  goodRun();
  const std::string poses = ReadAll(Dir / "Cloud/sparse/list.rd.txt");

  // The library cannot even be loaded: nothing was touched, nothing is lost.
  {
    cvxtest::TempDir empty;
    platform::SetLibraryDir(empty.Path());
    C.BeginStage();
    C.BeginSparse();
    EXPECT_FALSE(C.MakeSparseCloud());
    C.EndSparse(false);
    platform::SetLibraryDir(CVX_FAKE_NIMBUS_FULL);
  }
  EXPECT_EQ(ReadAll(Dir / "Cloud/sparse/list.rd.txt"), poses);
  EXPECT_EQ(k.PosedCount(), 2);
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_SparseMade);

  // The adjustment, now with a third photo, wrote its files and then failed.
  C.FeaturesFound(true, Photos.GetImage(2)->FileName(), Points(2));
  fake.SetFail("CLOUDOnInit");
  C.BeginStage();
  C.BeginSparse();
  EXPECT_FALSE(C.SaveImagesToFiles() && C.MakeSparseCloud());
  C.EndSparse(false);
  EXPECT_EQ(k.PosedCount(), 0);
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_KeysMatched);
  EXPECT_GT(textureChanges, 0);
  fake.SetFail("");

  // A later step fails after a new adjustment: its poses are not the
  // undistorted views' any more.
  goodRun();
  fake.SetFail("CLOUDRadialUndistortion");
  C.BeginStage();
  C.BeginSparse();
  EXPECT_TRUE(C.SaveImagesToFiles() && C.MakeSparseCloud() && C.BundleToPMVS());
  EXPECT_FALSE(C.RadialUndistort());
  C.EndSparse(false);
  EXPECT_EQ(k.PosedCount(), 0);
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_KeysMatched);
  fake.SetFail("");

  // Poses that cannot be read: an error, no poses, one step back.
  Errors.clear();
  for (const std::string &broken : {std::string("2\r\n") + Photos.GetImage(0)->FileName() + "\r\n0 0 0\r\n1 0 x\r\n",
                                    std::string()}) {
    goodRun();
    if (broken.empty())
      fs::remove(Dir / "Cloud/sparse/list.rd.txt");
    else
      std::ofstream(Dir / "Cloud/sparse/list.rd.txt", std::ios::binary) << broken;
    EXPECT_FALSE(C.ReadPoses());
    EXPECT_EQ(k.PosedCount(), 0);
    EXPECT_EQ(C.CloudStep(), TCloudStep::cs_KeysMatched);
  }
  EXPECT_EQ(Errors, std::vector<int32_t>(2, kErrPoseRead));
}

// A pose list names only the photos this run placed: a photo the earlier run
// placed and this one did not has no pose from the earlier run's frame.
TEST_F(Driver, APoseListReplacesEveryEarlierPose) {
  AddPhotos(3);
  for (int i = 0; i < 3; ++i)
    C.FeaturesFound(true, Photos.GetImage(i)->FileName(), Points(2));
  TQsCLFeatureCatalogKeeper &k = *C.FeatureCatalogs();
  auto write = [&](std::vector<int> aPhotos) {
    std::string text = std::to_string(aPhotos.size()) + "\r\n";
    for (int i : aPhotos)
      text += Photos.GetImage(i)->FileName() + "\r\n500 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n" + std::to_string(i) +
              " 0 0\r\n";
    std::ofstream(Dir / "Cloud/sparse/list.rd.txt", std::ios::binary) << text;
  };
  write({0, 1, 2});
  ASSERT_TRUE(C.ReadPoses());
  EXPECT_EQ(k.PosedCount(), 3);
  write({0, 2});
  ASSERT_TRUE(C.ReadPoses());
  EXPECT_TRUE(k.GetFeatureCatalog(0)->UseMatrix());
  EXPECT_FALSE(k.GetFeatureCatalog(1)->UseMatrix());
  EXPECT_DOUBLE_EQ(k.GetFeatureCatalog(2)->CameraPoint().X, -2);
}

// Without the colmap program the real library fails the adjustment before it
// removes anything: the earlier run's bundle file and poses stay, and with
// them the dense cloud can still be built.
TEST_F(Driver, ASparseRunWithoutColmapKeepsTheEarlierRunsFiles) {
  // The library's lines for the user, from its worker thread.
  struct TTexts {
    std::mutex Lock;
    std::vector<std::string> Lines;
  } texts;
  const RCloudWindow window{&texts, [](void *, intptr_t, intptr_t) {},
                            [](void *aContext, const char *aText) {
                              auto *t = static_cast<TTexts *>(aContext);
                              std::lock_guard<std::mutex> lock(t->Lock);
                              t->Lines.push_back(aText);
                            }};
  C.SetDllWnd(&window);
  {
    TFake fake(CVX_FAKE_NIMBUS_FULL);
    AddPhotos(2);
    for (int i = 0; i < 2; ++i)
      C.FeaturesFound(true, Photos.GetImage(i)->FileName(), Points(2));
    C.BeginStage();
    ASSERT_TRUE(C.SaveFeaturesToFile() && C.MatchKeys());
    C.BeginSparse();
    ASSERT_TRUE(C.SaveImagesToFiles() && C.MakeSparseCloud() && C.BundleToPMVS() && C.RadialUndistort() &&
                C.ReadPoses());
    C.EndSparse(true);
  }
  const std::string bundle = ReadAll(Dir / "Cloud/sparse/bundle.out");
  const std::string poses = ReadAll(Dir / "Cloud/sparse/list.rd.txt");
  ASSERT_FALSE(bundle.empty());
  ASSERT_FALSE(poses.empty());

  platform::SetLibraryDir(CVX_OUTSIDE_DIR);
  cvxtest::TempDir noColmap; // a PATH that names only an empty folder
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", noColmap.Path().c_str(), 1);
  texts.Lines.clear();
  C.BeginStage();
  C.BeginSparse();
  const bool made = C.SaveImagesToFiles() && C.MakeSparseCloud();
  C.EndSparse(made);
  ::setenv("PATH", savedPath.c_str(), 1);
  platform::SetLibraryDir({});
  C.SetDllWnd(nullptr);
  EXPECT_FALSE(made);
  EXPECT_EQ(C.ErrorCode(), kCloudErrCall);
  ASSERT_FALSE(texts.Lines.empty());
  EXPECT_NE(texts.Lines.front().find("colmap"), std::string::npos) << texts.Lines.front();
  EXPECT_EQ(ReadAll(Dir / "Cloud/sparse/bundle.out"), bundle);
  EXPECT_EQ(ReadAll(Dir / "Cloud/sparse/list.rd.txt"), poses);
  EXPECT_EQ(C.FeatureCatalogs()->PosedCount(), 2);
  EXPECT_EQ(C.CloudStep(), TCloudStep::cs_SparseMade);
}
