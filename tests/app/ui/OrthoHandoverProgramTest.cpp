// An ortho handed to a second run of the real program: that run opens it,
// and the file stays while it runs, whatever other runs start or end.
#include "foundation/QsKernelSettings.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoHandover.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()> &aDone) {
  for (int i = 0; i < 4000 && !aDone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return aDone();
}

// The process whose command line names aFile, or 0.
pid_t ProcessShowing(const fs::path &aFile) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string cmd;
    try {
      cmd = cvxtest::ReadFileBytes(it->path() / "cmdline");
    } catch (...) {
      continue;
    }
    if (cmd.find(aFile.string()) != std::string::npos && cmd.find("corvanexis") != std::string::npos)
      return pid_t(std::stol(name));
  }
  return 0;
}

TEST(OrthoHandoverProgram, TheSecondRunShowsTheFileAndKeepsItUntilItEnds) {
  cvxtest::TempDir config, tmp;
  // The started run takes this process's environment.
  ::setenv("CVX_CONFIG_DIR", config.Path().c_str(), 1);
  ::setenv("TMPDIR", tmp.Path().c_str(), 1);
  const fs::path app = tmp / ("QsTemp_" + std::to_string(::geteuid()));
  fs::create_directories(app);

  TQsOrtho ortho;
  ortho.SetTempDir(tmp.Path());
  RQsOrthoHeader h;
  h.Width = 40;
  h.Height = 30;
  h.Scale = 100;
  h.FileAccuracy = 10000;
  h.Range = TRect{0, 29, 39, 0};
  ClearViewerTransformMatrix(h.Matrix);
  ortho.CreateOrtho(h, false);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 40; ++c)
      reinterpret_cast<uint32_t *>(ortho.ValueI()->GetScanLine(r))[c] = 0x0A00C000u;
  ortho.SetName("Noname");
  ASSERT_EQ(OpenOrthoInNewWindow(ortho, app, CVX_PROGRAM), 0);
  ::unsetenv("CVX_CONFIG_DIR");
  ::unsetenv("TMPDIR");

  // The handed-over file and the run that shows it.
  fs::path file;
  std::error_code ec;
  for (fs::directory_iterator it(app, ec), end; !ec && it != end; it.increment(ec))
    if (fs::exists(it->path() / "Noname.qpo"))
      file = it->path() / "Noname.qpo";
  ASSERT_FALSE(file.empty());
  pid_t second = 0;
  ASSERT_TRUE(WaitFor([&] { return (second = ProcessShowing(file)) != 0; }));
  std::string log;
  EXPECT_TRUE(WaitFor([&] {
    for (fs::directory_iterator it(app, ec), end; !ec && it != end; it.increment(ec))
      if (fs::exists(it->path() / "report.log"))
        log = cvxtest::ReadFileBytes(it->path() / "report.log");
    return log.find("Open Ortho\t1") != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;

  // Another start's clean-up leaves the file alone while the second run shows it.
  CleanTempDirApplication(app);
  EXPECT_TRUE(fs::exists(file));

  // Once the second run has ended, the next clean-up removes its folders.
  ::kill(second, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return ProcessShowing(file) == 0; }));
  EXPECT_TRUE(WaitFor([&] {
    CleanTempDirApplication(app);
    return !fs::exists(file.parent_path());
  }));
}

} // namespace
