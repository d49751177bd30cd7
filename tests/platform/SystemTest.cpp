#include "platform/System.h"

#include "support/AddressSpaceCap.h"
#include "support/Folders.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <sched.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// New mapped files are bounded by the free disk of their folder and by what
// is left under the process's address-space limit, whichever is smaller.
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
  const int64_t used = platform::AddressSpaceUsedBytes();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  // What the process already maps counts against the limit.
  EXPECT_GT(used, 0);
  EXPECT_NEAR(double(bounded), double(int64_t(limit) - used), double(16 << 20));
}

// The free memory is the least of what the system has, what is left under
// the address-space limit and what is left under a container's limit.
TEST(System, FreeMemoryIsTheLeastOfItsLimits) {
  constexpr int64_t MB = int64_t(1) << 20;
  struct {
    const char *Name;
    RMemoryReadings Readings;
    int64_t Expected;
  } cases[] = {
      {"no limits", {8000 * MB, -1, 300 * MB, -1}, 8000 * MB},
      // A 2 GB cap of which the process holds 1.9 GB leaves 100 MB, not 2 GB.
      {"address limit mostly used", {8000 * MB, 2048 * MB, 1948 * MB, -1}, 100 * MB},
      {"address limit above the free memory", {500 * MB, 4096 * MB, 1024 * MB, -1}, 500 * MB},
      {"address limit already passed", {8000 * MB, 1024 * MB, 1100 * MB, -1}, 0},
      {"container's limit", {8000 * MB, -1, 0, 700 * MB}, 700 * MB},
      {"all three", {8000 * MB, 2048 * MB, 1024 * MB, 900 * MB}, 900 * MB},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FreeMemoryOf(c.Readings), c.Expected) << c.Name;
}

namespace {

void WriteText(const std::filesystem::path &aFile, const std::string &aText) {
  std::filesystem::create_directories(aFile.parent_path());
  cvxtest::WriteFileBytes(aFile, aText);
}

} // namespace

// A container's memory limit is read from the process's group up to the
// root of its hierarchy, for both cgroup versions; the page cache the group
// may drop counts as free.
TEST(System, ControlGroupLimitsAreReadUpTheHierarchy) {
  constexpr int64_t MB = int64_t(1) << 20;
  cvxtest::TempDir root;
  const std::filesystem::path v2 = root / "sys/fs/cgroup";
  const std::string mountsV2 =
      "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
      "25 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
  // The service's group limits to 1 GB with 600 MB used (100 MB of it
  // droppable cache); the leaf sets no limit of its own.
  WriteText(v2 / "system.slice/app.service/memory.max", std::to_string(1024 * MB) + "\n");
  WriteText(v2 / "system.slice/app.service/memory.current", std::to_string(600 * MB) + "\n");
  WriteText(v2 / "system.slice/app.service/memory.stat", "anon 1\ninactive_file " + std::to_string(100 * MB) + "\n");
  WriteText(v2 / "system.slice/app.service/run/memory.max", "max\n");
  WriteText(v2 / "system.slice/app.service/run/memory.current", std::to_string(300 * MB) + "\n");
  EXPECT_EQ(ControlGroupMemoryLeft("0::/system.slice/app.service/run\n", mountsV2, root.Path()), 524 * MB);
  // The leaf's own tighter limit wins.
  WriteText(v2 / "system.slice/app.service/run/memory.max", std::to_string(400 * MB) + "\n");
  EXPECT_EQ(ControlGroupMemoryLeft("0::/system.slice/app.service/run\n", mountsV2, root.Path()), 100 * MB);
  // No limit anywhere: none.
  EXPECT_EQ(ControlGroupMemoryLeft("0::/user.slice\n", mountsV2, root.Path()), -1);
  WriteText(v2 / "user.slice/memory.max", "max\n");
  WriteText(v2 / "user.slice/memory.current", "12345\n");
  EXPECT_EQ(ControlGroupMemoryLeft("0::/user.slice\n", mountsV2, root.Path()), -1);

  // v1: the memory controller mounted with the container's group as its
  // root; the largest page-aligned value means no limit.
  const std::filesystem::path v1 = root / "sys/fs/cgroup/memory";
  const std::string mountsV1 = "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                               "35 31 0:30 /docker/abc /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                               "36 31 0:31 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  const std::string groupsV1 = "9:cpu:/docker/abc\n4:memory:/docker/abc\n0::/\n";
  WriteText(v1 / "memory.limit_in_bytes", std::to_string(2048 * MB) + "\n");
  WriteText(v1 / "memory.usage_in_bytes", std::to_string(1500 * MB) + "\n");
  WriteText(v1 / "memory.stat", "cache 1\ntotal_inactive_file " + std::to_string(52 * MB) + "\n");
  EXPECT_EQ(ControlGroupMemoryLeft(groupsV1, mountsV1, root.Path()), 600 * MB);
  WriteText(v1 / "memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(ControlGroupMemoryLeft(groupsV1, mountsV1, root.Path()), -1);
  // Unreadable or missing texts give no limit rather than a wrong one.
  EXPECT_EQ(ControlGroupMemoryLeft("", "", root.Path()), -1);
  EXPECT_EQ(ControlGroupMemoryLeft("garbage", "no dash here\n - \n", root.Path()), -1);
}

// Under an address-space limit the reading is what is left under it: a
// process capped 64 MB above what it maps has no more than about 64 MB, not
// the whole cap.
TEST(System, AvailableMemoryUnderAnAddressSpaceLimitIsWhatIsLeft) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int64_t before = AvailableMemoryBytes();
    if (!cvxtest::CapAddressSpaceGrowth(64 * 1024))
      _exit(111);
    const int64_t capped = AvailableMemoryBytes();
    const int64_t mappable = MappableBytes(std::filesystem::temp_directory_path());
    // A little slack for what the reading itself maps.
    const int64_t most = int64_t(66) << 20;
    _exit(capped <= most && capped > 0 && capped <= before ? (mappable <= most ? 0 : 2) : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: the free memory, 2: the mappable bytes exceed what is left under the cap";
}
