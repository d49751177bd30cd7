// A save that replaces a file whole: a temporary file of its own beside the
// target, links and modes kept, one save at a time, and no copy of an ended
// save taken for a file of the user's.
#include "platform/System.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/FolderNames.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path &aDir) { return cvxtest::FolderNames(aDir); }

unsigned ModeOf(const fs::path &aPath) {
  struct stat st {};
  EXPECT_EQ(::stat(aPath.c_str(), &st), 0) << aPath;
  return st.st_mode & 07777;
}

bool Save(const fs::path &aTarget, const std::string &aText) {
  platform::TReplacingFile out;
  return out.Create(aTarget) && out.Write(aText.data(), aText.size()) && out.Commit();
}

} // namespace

TEST(ReplacingFile, TemporaryNamesAreKnownAsSuch) {
  const std::string made = platform::SiblingTempName("/a/hall.qpf").filename().string();
  EXPECT_TRUE(platform::IsSiblingTempName(made)) << made;
  for (const char *name : {"hall.qpf", "~tmp_hall.qpf", "hall.qpf.tmp", "hall.qpf.~12_.tmp", "hall.qpf.~x_1.tmp",
                           ".~1_2.tmp", "hall.~tmp"})
    EXPECT_FALSE(platform::IsSiblingTempName(name)) << name;
}

// The target as a plain file, as a link (relative, into another folder) and
// as a link to a file not made yet: the link stays a link, the file it
// leads to gets the content and keeps its mode.
TEST(ReplacingFile, ALinkStaysALinkAndTheFileKeepsItsMode) {
  struct TCase {
    const char *Name;
    bool Link;
    bool Exists;
    unsigned Mode;
  };
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const TCase &c : {TCase{"plain file", false, true, 0640}, TCase{"link", true, true, 0604},
                         TCase{"link to no file yet", true, false, 0666u & ~unsigned(mask)}}) {
    SCOPED_TRACE(c.Name);
    cvxtest::TempDir dir;
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real" / "site.qip";
    fs::path name = real;
    if (c.Exists) {
      cvxtest::WriteFileBytes(real, "old");
      ::chmod(real.c_str(), c.Mode);
    }
    if (c.Link) {
      name = dir / "site.qip";
      fs::create_symlink("real/site.qip", name);
    }
    ASSERT_TRUE(Save(name, "new content"));
    EXPECT_EQ(fs::is_symlink(name), c.Link);
    EXPECT_EQ(cvxtest::ReadFileBytes(real), "new content");
    EXPECT_EQ(ModeOf(real), c.Mode);
    EXPECT_EQ(Names(dir / "real"), std::vector<std::string>{"site.qip"}) << "no temporary file left";
  }
}

// Whatever stands at the next temporary names (a file of the user's, a link
// to another file) is neither written nor followed: the save takes a name
// of its own.
TEST(ReplacingFile, NamesTakenBeforeAreLeftAlone) {
  cvxtest::TempDir dir;
  const fs::path target = dir / "marks.qpm";
  cvxtest::WriteFileBytes(target, "old");
  cvxtest::WriteFileBytes(dir / "victim", "victim");
  // The counter gives the next calls' names in turn.
  const fs::path probe = platform::SiblingTempName(target);
  const std::string stem = probe.string().substr(0, probe.string().rfind('_') + 1);
  const uint64_t next = std::stoull(probe.string().substr(stem.size()));
  for (uint64_t n = next + 1; n <= next + 4; n += 2) {
    fs::create_symlink(dir / "victim", stem + std::to_string(n) + ".tmp");
    cvxtest::WriteFileBytes(stem + std::to_string(n + 1) + ".tmp", "mine");
  }
  const std::vector<std::string> before = Names(dir.Path());
  ASSERT_TRUE(Save(target, "new"));
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "victim"), "victim");
  for (uint64_t n = next + 1; n <= next + 4; n += 2) {
    EXPECT_TRUE(fs::is_symlink(stem + std::to_string(n) + ".tmp"));
    EXPECT_EQ(cvxtest::ReadFileBytes(stem + std::to_string(n + 1) + ".tmp"), "mine");
  }
  EXPECT_EQ(Names(dir.Path()), before);
}

// Two saves of one file at once: the second is told, the first's content
// stands; once the first is done, a save goes through again. A file several
// programs may write without the lock is not held up.
TEST(ReplacingFile, OneSaveOfAFileAtATime) {
  cvxtest::TempDir dir;
  const fs::path target = dir / "hall.qpf";
  cvxtest::WriteFileBytes(target, "old");
  platform::TReplacingFile first, second, settings;
  ASSERT_TRUE(first.Create(target));
  EXPECT_FALSE(second.Create(target));
  EXPECT_EQ(second.Errno(), EWOULDBLOCK);
  EXPECT_TRUE(second.Path().empty());
  ASSERT_TRUE(settings.Create(target, false));
  settings.Discard();
  ASSERT_TRUE(first.Write("first", 5));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "first");
  ASSERT_TRUE(second.Create(target));
  ASSERT_TRUE(second.Write("second", 6));
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "second");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"hall.qpf"});
}

// A save killed before its rename leaves its copy: no listing of the file's
// kind takes it, and the next save or a look at the file removes it, while a
// running save's copy stays.
TEST(ReplacingFile, ACopyOfAKilledSaveIsNeverListedAndGoes) {
  cvxtest::TempDir dir;
  const fs::path target = dir / "hall.qpf";
  cvxtest::WriteFileBytes(target, "old");
  auto killedSave = [&] {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::TReplacingFile out;
      if (out.Create(target) && out.Write("half of a new", 13))
        ::raise(SIGKILL);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  };
  killedSave();
  ASSERT_EQ(Names(dir.Path()).size(), 2u) << "the file and the killed save's copy";
  EXPECT_EQ(platform::ListFolderTree(dir.Path().string(), "*.qpf", nullptr),
            std::vector<std::string>{target.string()});

  // A running save without the lock keeps its copy through a clean-up.
  platform::TReplacingFile running;
  ASSERT_TRUE(running.Create(target, false));
  EXPECT_EQ(platform::RemoveStaleSiblingTemps(target), 1);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"hall.qpf", running.Path().filename().string()}));
  running.Discard();

  // Each save clears what a killed one left.
  killedSave();
  killedSave();
  ASSERT_EQ(Names(dir.Path()).size(), 2u);
  ASSERT_TRUE(Save(target, "new"));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"hall.qpf"});
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
  EXPECT_EQ(platform::RemoveStaleSiblingTemps(target), 0);
}

// A failed save (the target is a folder: the rename is refused) leaves no
// copy and tells the cause.
TEST(ReplacingFile, AFailedRenameLeavesNoCopy) {
  cvxtest::TempDir dir;
  fs::create_directories(dir / "taken" / "inner");
  platform::TReplacingFile out;
  ASSERT_TRUE(out.Create(dir / "taken"));
  ASSERT_TRUE(out.Write("x", 1));
  EXPECT_FALSE(out.Commit());
  EXPECT_NE(out.Errno(), 0);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"taken"});
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
}
