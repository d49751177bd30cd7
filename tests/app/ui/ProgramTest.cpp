// The real program, started as a user starts it, one run after another.
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts the real program as child processes that all share one config folder and one temporary
// folder, so each run sees the others' instance folders; TearDown kills any run still going so no
// process outlives the test.
class ProgramRuns : public ::testing::Test {
protected:
  void TearDown() override {
    for (auto &p : FRuns)
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
  }
  // Points the config and temporary folders at the fixture's folders and uses the offscreen
  // platform so the window needs no display; FRuns owns each process, and the returned pointer
  // stays valid until the fixture ends.
  QProcess *Run() {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CVX_CONFIG_DIR", QString::fromStdString(FConfig.Path().string()));
    env.insert("TMPDIR", QString::fromStdString(FTmp.Path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->setProgram(QStringLiteral(CVX_PROGRAM));
    p->start();
    EXPECT_TRUE(p->waitForStarted(10000));
    FRuns.push_back(std::move(p));
    return FRuns.back().get();
  }
  // The name carries the effective user id: for uid 1000 this is QsTemp_1000 under the fixture's
  // TMPDIR.
  fs::path AppFolder() const { return FTmp / ("QsTemp_" + std::to_string(::geteuid())); }
  // The instance folders now in the application temporary folder.
  std::set<std::string> Instances() const {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code overloads make a missing folder, before any run has made it, give an empty
    // set instead of throwing; only names with the "Qs_" prefix (rfind at 0) that hold an
    // Index.log count.
    for (fs::directory_iterator it(AppFolder(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("Qs_", 0) == 0 && fs::exists(it->path() / "Index.log"))
        names.insert(it->path().filename().string());
    return names;
  }
  static bool WaitFor(const std::function<bool()> &aDone) {
    // Polls up to 4000 times at 5 ms, about 20 s, then checks once more so the result is the final
    // state.
    for (int i = 0; i < 4000 && !aDone(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return aDone();
  }

  cvxtest::TempDir FConfig;
  cvxtest::TempDir FTmp;
  std::vector<std::unique_ptr<QProcess>> FRuns;
};

TEST_F(ProgramRuns, ASecondRunKeepsTheRunningOnesFolderAndRemovesEndedOnes) {
  QProcess *first = Run();
  ASSERT_TRUE(WaitFor([&] { return Instances().size() == 1; }));
  const std::string firstFolder = *Instances().begin();
  // What an ended run left, and a loose temporary file.
  fs::create_directories(AppFolder() / "Qs_45000_5" / "Cloud" / "keys");
  cvxtest::WriteFileBytes(AppFolder() / "Qs_45000_5" / "Index.log", "");
  cvxtest::WriteFileBytes(AppFolder() / "~OrthoI_45000_5.tmp", "x");

  QProcess *second = Run();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(AppFolder() / "Qs_45000_5"); })) << "the ended run's folder stayed";
  EXPECT_FALSE(fs::exists(AppFolder() / "~OrthoI_45000_5.tmp"));
  ASSERT_TRUE(WaitFor([&] { return Instances().size() == 2; }));
  EXPECT_TRUE(Instances().count(firstFolder)) << "the running first program lost its folder";
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(second->state(), QProcess::Running);

  // Both end without their shutdown (killed); the next start removes both folders.
  first->kill();
  second->kill();
  ASSERT_TRUE(first->waitForFinished(10000));
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(Instances().size(), 2u);
  Run();
  EXPECT_TRUE(WaitFor([&] { return Instances().size() == 1 && !Instances().count(firstFolder); }));
}

} // namespace
