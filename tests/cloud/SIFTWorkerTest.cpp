// The feature worker through its wrapper: reports in order on this thread,
// the library's failures by their codes, stop and teardown, and real
// features and matches of a photograph pair with a published homography.
#include "cloud/SRDThreadWrapper.h"

#include "outside/features/SiftGPU32.h"

#include "platform/MessagePump.h"
#include "platform/SharedLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Pumps this (the user-interface) thread until aDone holds; false after a
// generous limit so a fault fails the test instead of hanging it.
bool PumpUntil(const std::function<bool()> &aDone) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    platform::WaitForEvents(std::chrono::milliseconds(20));
  }
  return true;
}

// Everything a run reports, in order.
struct TRecorder {
  std::vector<std::string> Log;
  std::vector<int32_t> Errors;
  std::vector<int32_t> Progress;
  TPicPointArray Points1, Points2;
  bool Result = false;
  bool Ended = false;

  void Attach(TSRDThreadWrapper &aWrapper) {
    aWrapper.SetOnError([this](int32_t c) {
      Errors.push_back(c);
      Log.push_back("error");
    });
    aWrapper.SetOnProcChange([this](int32_t p) { Progress.push_back(p); });
    aWrapper.SetOnFeaturesFound([this](bool r, const std::string &, const TPicPointArray &p) {
      Result = r;
      Points1 = p;
      Log.push_back("features");
    });
    aWrapper.SetOnMatchesFound([this](bool r, const TPicPointArray &p1, const TPicPointArray &p2) {
      Result = r;
      Points1 = p1;
      Points2 = p2;
      Log.push_back("matches");
    });
    aWrapper.SetOnThreadEnd([this] {
      Ended = true;
      Log.push_back("end");
    });
  }
};

class SIFTWorkerTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetLibraryDir(CVX_FAKE_SIFT_DIR); }
  void TearDown() override {
    platform::SetLibraryDir({});
    platform::DrainMainThreadQueue();
  }
  // A "photograph" for the stand-in library.
  std::string Photo(const std::string &aName, const std::string &aContent) {
    const auto p = FDir / aName;
    cvxtest::WriteFileBytes(p, aContent);
    return p.string();
  }
  // Keeps the stand-in loaded so its settings persist between the worker's loads.
  platform::TSharedLibrary &Fake() {
    if (!FFake.Loaded()) {
      EXPECT_TRUE(FFake.Load("SiftGPU32.dll")) << FFake.Error();
    }
    return FFake;
  }
  cvxtest::TempDir FDir;
  platform::TSharedLibrary FFake;
};

TEST_F(SIFTWorkerTest, FeaturesArriveWithTheirDataInReportOrder) {
  Fake().Function<void (*)(int32_t)>("FakeSiftSetContext")(kSiftContextSupported);
  TSRDThreadWrapper w;
  TRecorder r;
  r.Attach(w);
  ASSERT_TRUE(w.FindFeatures(Photo("a.jpg", "3"), -1, -1, 3200, true, true));
  // One worker of a kind at a time: a second start would lose the first.
  EXPECT_FALSE(w.FindFeatures(Photo("b.jpg", "3"), -1, -1, 3200, true, true));
  ASSERT_TRUE(PumpUntil([&] { return r.Ended; }));
  EXPECT_FALSE(w.SIFTRunning());
  EXPECT_EQ(r.Log, (std::vector<std::string>{"features", "end"}));
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(r.Progress, (std::vector<int32_t>{0, 25, 50, 75, 100, 100}));
  ASSERT_TRUE(r.Result);
  ASSERT_EQ(r.Points1.size(), 3u);
  const RPicPointRec &p = r.Points1[2];
  EXPECT_EQ(p.ID, 3);
  EXPECT_DOUBLE_EQ(p.x, 2.5);
  EXPECT_DOUBLE_EQ(p.z, 4.0);
  EXPECT_DOUBLE_EQ(p.s, 3.0);
  EXPECT_FLOAT_EQ(static_cast<float>(p.o), 0.2f);
  // 512 x value is k + 0.5 with k = (2 + j) mod 7: halves go to the even neighbour.
  for (int j = 0; j < 128; ++j) {
    const int k = (2 + j) % 7;
    EXPECT_EQ(p.d[static_cast<size_t>(j)], k % 2 == 0 ? k : k + 1) << j;
  }
}

TEST_F(SIFTWorkerTest, WithoutFullInfoOnlyIdAndPositionAreSet) {
  Fake();
  TSRDThreadWrapper w;
  TRecorder r;
  r.Attach(w);
  ASSERT_TRUE(w.FindFeatures(Photo("a.jpg", "2"), -1, -1, 3200, false, true));
  ASSERT_TRUE(PumpUntil([&] { return r.Ended; }));
  ASSERT_EQ(r.Points1.size(), 2u);
  for (const RPicPointRec &p : r.Points1) {
    EXPECT_GT(p.ID, 0);
    EXPECT_EQ(p.s, 0.0);
    EXPECT_EQ(p.o, 0.0);
    for (double d : p.d)
      ASSERT_EQ(d, 0.0);
  }
  EXPECT_DOUBLE_EQ(r.Points1[1].x, 1.5);
  EXPECT_DOUBLE_EQ(r.Points1[1].z, 2.0);
}

TEST_F(SIFTWorkerTest, FailuresEndWithTheirCodeAFalseResultAndTheThreadEnd) {
  struct TCase {
    const char *Name;
    std::string Dir;
    int32_t Context;
    std::string Content;
    std::vector<int32_t> Errors;
    std::vector<int32_t> Progress;
  };
  const std::string empty = (FDir / "nolib").string();
  std::filesystem::create_directories(empty);
  const std::vector<TCase> cases = {
      {"library missing", empty, 2, "3", {srd::ecLoadLibrary}, {}},
      {"export missing", CVX_BROKEN_SIFT_DIR, 2, "3", {srd::ecLibraryCall}, {}},
      {"context refused", CVX_FAKE_SIFT_DIR, 1, "3", {srd::ecNotSupported}, {0, 100}},
      // Only the low byte of the context result counts.
      {"photograph refused", CVX_FAKE_SIFT_DIR, 0x102, "fail", {srd::ecRunSift}, {0, 25, 100}},
      {"no features", CVX_FAKE_SIFT_DIR, 2, "0", {}, {0, 25, 50, 100}},
  };
  Fake();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Fake().Function<void (*)(int32_t)>("FakeSiftSetContext")(c.Context);
    platform::SetLibraryDir(c.Dir);
    TSRDThreadWrapper w;
    TRecorder r;
    r.Attach(w);
    ASSERT_TRUE(w.FindFeatures(Photo("a.jpg", c.Content), -1, -1, 3200, true, true));
    ASSERT_TRUE(PumpUntil([&] { return r.Ended; }));
    EXPECT_EQ(r.Errors, c.Errors);
    EXPECT_EQ(r.Progress, c.Progress);
    EXPECT_FALSE(r.Result);
    EXPECT_TRUE(r.Points1.empty());
    EXPECT_EQ(r.Log.back(), "end");
    EXPECT_EQ(r.Log[r.Log.size() - 2], "features");
  }
  Fake().Function<void (*)(int32_t)>("FakeSiftSetContext")(kSiftContextSupported);
}

TEST_F(SIFTWorkerTest, StopEndsQuietlyButStillReportsTheEnd) {
  Fake().Function<void (*)(int32_t)>("FakeSiftSetContext")(kSiftContextSupported);
  TSRDThreadWrapper w;
  TRecorder r;
  r.Attach(w);
  w.SetOnProcChange([&](int32_t p) {
    r.Progress.push_back(p);
    if (p == 25)
      w.StopFeatureSearching();
  });
  ASSERT_TRUE(w.FindFeatures(Photo("a.jpg", "5"), -1, -1, 3200, true, true));
  ASSERT_TRUE(PumpUntil([&] { return r.Ended; }));
  EXPECT_EQ(r.Progress, (std::vector<int32_t>{0, 25}));
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_FALSE(r.Result);
  EXPECT_EQ(r.Log, (std::vector<std::string>{"features", "end"}));
}

TEST_F(SIFTWorkerTest, FreeingWhileAWorkerWaitsOnAReportReturnsAndSilencesIt) {
  Fake();
  auto w = std::make_unique<TSRDThreadWrapper>();
  TRecorder r;
  r.Attach(*w);
  ASSERT_TRUE(w->FindFeatures(Photo("a.jpg", "4"), -1, -1, 3200, true, true));
  // This thread does not pump, so the worker blocks on its first report;
  // freeing must not wait on this thread to run it.
  TSRDThreadWrapper::FreeAndNil(w);
  EXPECT_EQ(w, nullptr);
  platform::DrainMainThreadQueue();
  EXPECT_TRUE(r.Log.empty());
  EXPECT_TRUE(r.Progress.empty());
}

TEST_F(SIFTWorkerTest, TheWantedMatchCountSearchEndsAndKeepsTheStricterLimit) {
  auto set = Fake().Function<void (*)(float, int32_t, int32_t)>("FakeSiftSetMatches");
  auto calls = Fake().Function<int32_t (*)()>("FakeSiftMatchCalls");
  struct TCase {
    const char *Name;
    float Step;
    int32_t Low, High;
    uint32_t Wanted;
    size_t Matches;
    int32_t MaxCalls;
  };
  const std::vector<TCase> cases = {
      {"no wanted count: as found at 0.8", 0.5f, 10, 300, 0, 300, 1},
      {"already in the band", 0.9f, 100, 300, 100, 100, 1},
      {"too few at 0.8: none", 0.5f, 10, 50, 100, 0, 1},
      // Counts jump from 10 to 300 over the band 80..120: the search cannot
      // land and must still end, keeping the limit that gave too many.
      {"jumps over the band", 0.5f, 10, 300, 100, 300, TSIFTThread::kMaxRatioSteps + 2},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    set(c.Step, c.Low, c.High);
    TSRDThreadWrapper w;
    TRecorder r;
    r.Attach(w);
    ASSERT_TRUE(w.FindMatches(Photo("a.jpg", "400"), Photo("b.jpg", "500"), c.Wanted, 4096, -1, -1, 3200));
    ASSERT_TRUE(PumpUntil([&] { return r.Ended; }));
    EXPECT_TRUE(r.Errors.empty());
    EXPECT_EQ(r.Points1.size(), c.Matches);
    EXPECT_EQ(r.Points2.size(), c.Matches);
    EXPECT_EQ(r.Result, c.Matches > 0);
    EXPECT_LE(calls(), c.MaxCalls);
    if (c.Matches > 0) {
      EXPECT_EQ(r.Progress, (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));
      EXPECT_EQ(r.Points2.back().ID, static_cast<int32_t>(c.Matches));
      // Match i joins feature i of both lists in the stand-in.
      EXPECT_DOUBLE_EQ(r.Points2[5].x, 5.5);
    }
  }
}

// The real library on a real pair: graffiti photographs from opencv-doc with
// the homography published beside them.
class FeatureLibraryTest : public ::testing::Test {
protected:
  void SetUp() override { platform::SetLibraryDir(CVX_OUTSIDE_DIR); }
  void TearDown() override {
    platform::SetLibraryDir({});
    platform::DrainMainThreadQueue();
  }
};

TEST_F(FeatureLibraryTest, FindsFeaturesAndGeometricallyRightMatchesOfARealPair) {
  const std::string dir = CVX_CLOUD_DATA;
  cv::FileStorage fs(dir + "/H1to3p.xml", cv::FileStorage::READ);
  cv::Mat h;
  fs["H13"] >> h;
  ASSERT_EQ(h.rows, 3);

  TSRDThreadWrapper w;
  TRecorder r;
  r.Attach(w);
  ASSERT_TRUE(w.FindFeatures(dir + "/graf1.png", -1, -1, 3200, true, true));
  ASSERT_TRUE(PumpUntil([&] { return r.Ended; }));
  ASSERT_TRUE(r.Errors.empty());
  ASSERT_TRUE(r.Result);
  ASSERT_GT(r.Points1.size(), 1000u);
  for (const RPicPointRec &p : r.Points1) {
    ASSERT_GE(p.x, -0.5);
    ASSERT_LT(p.x, 799.5);
    ASSERT_GE(p.z, -0.5);
    ASSERT_LT(p.z, 639.5);
    ASSERT_GT(p.s, 0.0);
  }
  // Descriptors are unit vectors times 512, rounded.
  double norm = 0;
  for (double d : r.Points1[0].d) {
    ASSERT_EQ(d, std::nearbyint(d));
    norm += d * d;
  }
  EXPECT_NEAR(std::sqrt(norm), 512.0, 4.0);
  // One orientation per location.
  std::vector<std::pair<double, double>> where;
  for (const RPicPointRec &p : r.Points1)
    where.emplace_back(p.x, p.z);
  std::sort(where.begin(), where.end());
  EXPECT_EQ(std::adjacent_find(where.begin(), where.end()), where.end());

  // A smaller maximum side finds fewer features, still in the photograph's pixels.
  TRecorder small;
  small.Attach(w);
  ASSERT_TRUE(w.FindFeatures(dir + "/graf1.png", -1, -1, 400, true, false));
  ASSERT_TRUE(PumpUntil([&] { return small.Ended; }));
  ASSERT_TRUE(small.Result);
  EXPECT_LT(small.Points1.size(), r.Points1.size());
  double maxX = 0;
  for (const RPicPointRec &p : small.Points1)
    maxX = std::max(maxX, p.x);
  EXPECT_GT(maxX, 600.0);

  // A 40-degree change of viewpoint is hard for SIFT: about six matches in
  // ten fit the published homography with any SIFT; a faulty coordinate or
  // orientation convention leaves almost none.
  auto fit = [](const TRecorder &aRun, const cv::Mat &aH, double aTolerance, std::vector<double> *aErrors) {
    size_t right = 0;
    for (size_t i = 0; i < aRun.Points1.size(); ++i) {
      const double x = aRun.Points1[i].x, y = aRun.Points1[i].z;
      const double wz = aH.at<double>(2, 0) * x + aH.at<double>(2, 1) * y + aH.at<double>(2, 2);
      const double u = (aH.at<double>(0, 0) * x + aH.at<double>(0, 1) * y + aH.at<double>(0, 2)) / wz;
      const double v = (aH.at<double>(1, 0) * x + aH.at<double>(1, 1) * y + aH.at<double>(1, 2)) / wz;
      const double e = std::hypot(u - aRun.Points2[i].x, v - aRun.Points2[i].z);
      if (aErrors)
        aErrors->push_back(e);
      if (e < aTolerance)
        ++right;
    }
    return right;
  };
  TRecorder m;
  m.Attach(w);
  ASSERT_TRUE(w.FindMatches(dir + "/graf1.png", dir + "/graf3.png", 0, 4096, -1, -1, 3200));
  ASSERT_TRUE(PumpUntil([&] { return m.Ended; }));
  ASSERT_TRUE(m.Errors.empty());
  ASSERT_TRUE(m.Result);
  ASSERT_GT(m.Points1.size(), 300u);
  const size_t right = fit(m, h, 3.0, nullptr);
  EXPECT_GT(static_cast<double>(right), 0.55 * static_cast<double>(m.Points1.size()))
      << right << " of " << m.Points1.size();

  // A view made here by a known rotation, scale and shift of the first
  // photograph: nearly every match fits, to a fraction of a pixel.
  cv::Mat h2 = (cv::Mat_<double>(3, 3) << 0.75 * std::cos(0.45), -0.75 * std::sin(0.45), 260.0,
                0.75 * std::sin(0.45), 0.75 * std::cos(0.45), -20.0, 0.0, 0.0, 1.0);
  cvxtest::TempDir tmp;
  const std::string turned = (tmp / "turned.png").string();
  cv::Mat img = cv::imread(dir + "/graf1.png"), out;
  cv::warpPerspective(img, out, h2, cv::Size(760, 700), cv::INTER_CUBIC);
  ASSERT_TRUE(cv::imwrite(turned, out));
  TRecorder t;
  t.Attach(w);
  ASSERT_TRUE(w.FindMatches(dir + "/graf1.png", turned, 0, 4096, -1, -1, 3200));
  ASSERT_TRUE(PumpUntil([&] { return t.Ended; }));
  ASSERT_TRUE(t.Result);
  std::vector<double> errors;
  const size_t right2 = fit(t, h2, 2.0, &errors);
  EXPECT_GT(static_cast<double>(right2), 0.9 * static_cast<double>(t.Points1.size()))
      << right2 << " of " << t.Points1.size();
  std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 0.5);
}

} // namespace
