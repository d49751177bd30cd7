#include "platform/System.h"

#include "support/Folders.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <sched.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace platform;

TEST(PlatformSystem, MaskMatching) {
  struct {
    const char *Name, *Mask;
    bool Expected;
  } cases[] = {
      {"abc.txt", "*.txt", true},      {"ABC.TXT", "*.txt", true},      {"abc.txt", "*.TXT", true},
      {"abc.txt.bak", "*.txt", false}, {"abc", "*.*", true},            {".hidden", "*.*", true},
      {"x", "x.*", true},              {"x.y", "x.*", true},            {"xy", "x.*", false},
      {"a1.qpf", "a?.qpf", true},      {"a.qpf", "a?.qpf", false},      {"a12.qpf", "a?.qpf", false},
      {"a\xc3\xa9.qpf", "a?.qpf", true}, // one two-byte character
      {"scan.qpfx", "*.qpf", false},   {"abcabd", "*abd", true},        {"abcab", "*abd", false},
      {"", "*", true},                 {"a", "", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Expected) << c.Name << " ~ " << c.Mask;
}

TEST(PlatformSystem, ListingIsSortedIgnoringCaseAndMarksLinks) {
  cvxtest::TempDir dir;
  namespace fs = std::filesystem;
  for (const char *f : {"b", "_x", "a1", "B2"})
    cvxtest::WriteFileBytes(dir / f, "");
  fs::create_directory(dir / "A");
  fs::create_directory_symlink(dir / "A", dir / "c");
  std::vector<RDirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.Path(), entries));
  std::vector<std::string> names;
  for (const auto &e : entries)
    names.push_back(e.Name);
  // Letters compare as upper case, so "_" (after "Z") comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a1", "b", "B2", "c", "_x"}));
  EXPECT_TRUE(entries[0].IsDirectory);
  EXPECT_FALSE(entries[0].IsSymlink);
  EXPECT_TRUE(entries[4].IsSymlink);
  EXPECT_FALSE(entries[4].IsDirectory);
  EXPECT_FALSE(ListDirectory(dir / "missing", entries));
  EXPECT_TRUE(entries.empty());
}

TEST(PlatformSystem, TempPathComputerAndUser) {
  cvxtest::TempDir dir;
  const char *old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", (dir.Path().string() + "/").c_str(), 1);
  std::filesystem::path tmp = TempPath();
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(tmp, dir.Path());

  std::ifstream host("/proc/sys/kernel/hostname");
  std::string expected;
  std::getline(host, expected);
  EXPECT_EQ(ComputerName(), expected);
  EXPECT_FALSE(UserName().empty());
}

TEST(PrivateUserTempDir, OwnClosedFolderAndNeverAPlantedLink) {
  cvxtest::TempDir dir;
  const std::string uid = std::to_string(::geteuid());
  const auto own = platform::PrivateUserTempDir(dir.Path(), "QsTemp");
  EXPECT_EQ(own, dir / ("QsTemp_" + uid));
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::PrivateUserTempDir(dir.Path(), "QsTemp"), own); // found again

  // A link planted under the name is never used: a fresh folder is made.
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / ("Dumps_" + uid));
  const auto other = platform::PrivateUserTempDir(dir.Path(), "Dumps");
  EXPECT_NE(other, dir / ("Dumps_" + uid));
  EXPECT_EQ(other.parent_path(), dir.Path());
  ASSERT_EQ(::lstat(other.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Later callers of the run get that same folder: one fallback, not one each.
  EXPECT_EQ(platform::PrivateUserTempDir(dir.Path(), "Dumps"), other);
  EXPECT_EQ(platform::PrivateUserTempDir(dir.Path(), "Dumps"), other);
  int made = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir.Path()))
    made += e.path().filename().string().rfind("Dumps_" + uid + "_", 0) == 0;
  EXPECT_EQ(made, 1);
}

TEST(CheckOwnFolder, RefusesLinksOtherUsersAndUnwritableFolders) {
  using platform::TFolderCheck;
  cvxtest::TempDir dir;
  std::filesystem::create_directory(dir / "mine");
  cvxtest::WriteFileBytes(dir / "file", "x");
  std::filesystem::create_directory_symlink(dir / "mine", dir / "link");
  struct {
    std::filesystem::path Path;
    TFolderCheck Expected;
  } cases[] = {
      {dir / "mine", TFolderCheck::fcOk},
      {(dir / "mine").string() + "/", TFolderCheck::fcOk},
      {(dir / "gone").string() + "/", TFolderCheck::fcMissing},
      {dir / "file", TFolderCheck::fcNotFolder},
      {dir / "link", TFolderCheck::fcLink},
      {(dir / "link").string() + "/", TFolderCheck::fcLink}, // a trailing "/" does not look through it
      {cvxtest::OtherUsersFolder(dir / "theirs"), TFolderCheck::fcOtherOwner},
      {cvxtest::UnwritableOwnFolder(dir / "closed"), TFolderCheck::fcNotWritable},
  };
  for (const auto &c : cases) {
    if (!c.Path.empty()) {
      EXPECT_EQ(platform::CheckOwnFolder(c.Path), c.Expected) << c.Path;
    }
  }
  std::error_code ec;
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all, ec);
}

TEST(StartProgram, PassesArgumentsAsTheyStand) {
  cvxtest::TempDir dir;
  // Characters a shell would act on reach the program untouched.
  const std::filesystem::path target = dir / "a b;touch x$(id)`id`";
  ASSERT_TRUE(platform::StartProgram("/usr/bin/touch", {target.string()}));
  for (int i = 0; i < 1000 && !std::filesystem::exists(target); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  EXPECT_FALSE(platform::StartProgram(dir / "no such program", {}));
  EXPECT_FALSE(platform::SelfExecutablePath().empty());
}

// Parsing threads follow the cores the process may use, not the machine's.
TEST(System, UsableCoresFollowTheAffinity) {
  EXPECT_GE(platform::UsableCores(), 1);
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::UsableCores(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// New mapped files are bounded by the free disk of their folder and by the
// process's address-space limit, whichever is smaller.
TEST(System, MappableBytesFollowDiskAndAddressSpace) {
  cvxtest::TempDir dir;
  const std::filesystem::space_info disk = std::filesystem::space(dir.Path());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const int64_t freeBytes = int64_t(disk.available);
  // Others may write to the disk meanwhile.
  if (saved.rlim_cur == RLIM_INFINITY) {
    EXPECT_NEAR(double(platform::MappableBytes(dir.Path())), double(std::min(freeBytes, int64_t(1) << 47)),
                double(1 << 30));
  }
  // A limit below the free disk (but far above what the process uses).
  const rlim_t limit = std::min<rlim_t>(saved.rlim_max, rlim_t(freeBytes / 2));
  ASSERT_GT(limit, rlim_t(1) << 30);
  rlimit lower = saved;
  lower.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
  const int64_t bounded = platform::MappableBytes(dir.Path());
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(bounded, int64_t(limit));
}
