// A save that replaces a file whole: a temporary file of its own beside the
// target, links and modes kept, one save at a time, and no copy of an ended
// save taken for a file of the user's.
#include "platform/ReplacingFile.h"
#include "platform/System.h"
#include "platform/IniFile.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sched.h>
#include <tuple>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/CachedAttributes.h"
#include "support/ChildReport.h"
#include "support/FlockStandIn.h"
#include "support/FolderNames.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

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

// A save of aTarget in another process, killed (kill -9) half-way through
// writing its copy.
void KilledSave(const fs::path &aTarget) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::TReplacingFile out;
    if (out.Create(aTarget) && out.Write("half of a new", 13))
      ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace

TEST(ReplacingFile, TemporaryNamesAreKnownAsSuch) {
  const std::string made = platform::SiblingTempName("/a/hall.qpf").filename().string();
  EXPECT_TRUE(platform::IsSiblingTempName(made)) << made;
  // The machine's name is in it; names of earlier versions, without one,
  // are still known.
  EXPECT_NE(made.find('@'), std::string::npos) << made;
  for (const char *name : {"hall.qpf.~12_3.tmp", "hall.qpf.~12_3@survey-laptop.example.tmp"})
    EXPECT_TRUE(platform::IsSiblingTempName(name)) << name;
  for (const char *name : {"hall.qpf", "~tmp_hall.qpf", "hall.qpf.tmp", "hall.qpf.~12_.tmp", "hall.qpf.~x_1.tmp",
                           ".~1_2.tmp", "hall.~tmp", "hall.qpf.~12_3@.tmp", "hall.qpf.~12_3@a b.tmp",
                           "hall.qpf.~12@pc_3.tmp"})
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
  auto killedSave = [&] { KilledSave(target); };
  killedSave();
  ASSERT_EQ(Names(dir.Path()).size(), 2u) << "the file and the killed save's copy";
  EXPECT_EQ(platform::ListFolderTree(dir.Path().string(), "*.qpf", nullptr),
            std::vector<std::string>{target.string()});

  // A running save without the lock keeps its copy through a clean-up
  // (the save itself cleared the killed one's when it began).
  platform::TReplacingFile running;
  ASSERT_TRUE(running.Create(target, false));
  EXPECT_EQ(platform::RemoveStaleSiblingTemps(target), 0);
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

namespace {

struct TLockCase {
  const char *Name;
  platform::TFlockFunction Flock; // nullptr: the local file system's own
  bool GivesLocks;
};

class ReplacingFileLocks : public ::testing::TestWithParam<TLockCase> {};

} // namespace

// A save over an existing file, with the locks of a local disk, of a network
// share (an exclusive flock only through a descriptor open for writing) and
// of a share without a lock service. Where locks are given, a second save
// of the file is refused while the first runs; where none are, each save
// goes on as for a single program.
TEST_P(ReplacingFileLocks, ASaveGoesOnWhereverTheFileSystemLocks) {
  const TLockCase &c = GetParam();
  const cvxtest::TFlockStandIn standIn(c.Flock);
  cvxtest::TempDir dir;
  const fs::path target = dir / "site.qip";
  cvxtest::WriteFileBytes(target, "old");
  platform::TReplacingFile first, second;
  ASSERT_TRUE(first.Create(target)) << first.Errno();
  EXPECT_EQ(first.Locked(), c.GivesLocks);
  EXPECT_TRUE(first.LockHeld());
  EXPECT_TRUE(first.TargetIdentity().Valid);
  EXPECT_EQ(second.Create(target), !c.GivesLocks);
  EXPECT_EQ(second.Errno(), c.GivesLocks ? EWOULDBLOCK : 0);
  second.Discard();
  ASSERT_TRUE(first.Write("first", 5));
  ASSERT_TRUE(first.Commit()) << first.Errno();
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "first");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"site.qip"});
}

// The copy of a save this machine killed goes at the next save, with locks
// or without: its name tells its process, which is gone. (Without locks
// other copies stay: ThisMachinesDeadCopiesGoOnEveryShare.)
TEST_P(ReplacingFileLocks, ACopyOfThisMachinesKilledSaveGoesLockedOrNot) {
  const TLockCase &c = GetParam();
  const cvxtest::TFlockStandIn standIn(c.Flock);
  cvxtest::TempDir dir;
  const fs::path target = dir / "hall.qpf";
  cvxtest::WriteFileBytes(target, "old");
  ASSERT_NO_FATAL_FAILURE(KilledSave(target));
  ASSERT_EQ(Names(dir.Path()).size(), 2u);
  ASSERT_TRUE(Save(target, "new"));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"hall.qpf"});
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
}

INSTANTIATE_TEST_SUITE_P(
    , ReplacingFileLocks,
    ::testing::Values(TLockCase{"LocalDisk", nullptr, true}, TLockCase{"NetworkShare", cvxtest::NetworkShareFlock, true},
                      TLockCase{"NoLockService", cvxtest::NoLockServiceFlock, false}),
    [](const ::testing::TestParamInfo<TLockCase> &aInfo) { return std::string(aInfo.param.Name); });

// On a network share, a file the user may only read (in a folder the user
// may write) is locked through a descriptor that cannot take the lock: the
// save goes on unlocked and replaces it, as it does on a local disk.
TEST(ReplacingFile, AReadOnlyFileOnANetworkShareIsSavedUnlocked) {
  cvxtest::TempDir dir;
  cvxtest::ShareWithUnprivileged(dir.Path(), true);
  const fs::path target = dir / "site.qip";
  cvxtest::WriteFileBytes(target, "old");
  ::chmod(target.c_str(), 0444);
  for (const platform::TFlockFunction flock : {platform::TFlockFunction(nullptr), &cvxtest::NetworkShareFlock}) {
    SCOPED_TRACE(flock ? "network share" : "local disk");
    const cvxtest::TFlockStandIn standIn(flock);
    const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&] {
      platform::TReplacingFile out;
      const bool made = out.Create(target);
      const std::string locked = out.Locked() ? "locked" : "unlocked";
      const bool saved = made && out.Write("new", 3) && out.Commit();
      return std::string(saved ? "saved " : "failed " + std::to_string(out.Errno()) + " ") + locked;
    });
    ASSERT_TRUE(run.Ran) << run.Failure;
    EXPECT_EQ(run.Output, flock ? "saved unlocked" : "saved locked");
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
    EXPECT_EQ(ModeOf(target), 0444u);
    cvxtest::WriteFileBytes(target, "old");
    ::chmod(target.c_str(), 0444);
  }
}

// A pipe, a socket or a device at the name is no file to replace: refused
// at once (opening a pipe would wait for a writer), and left as it is.
TEST(ReplacingFile, APipeAtTheNameIsRefusedWithoutWaiting) {
  cvxtest::TempDir dir;
  const fs::path fifo = dir / "region.ini";
  const fs::path link = dir / "link.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, link);
  for (const bool lock : {true, false})
    for (const fs::path &name : {fifo, link}) {
      SCOPED_TRACE(name.filename().string() + (lock ? " locked" : " unlocked"));
      platform::TReplacingFile out;
      bool made = true;
      EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe([&] { made = out.Create(name, lock); }, fifo));
      EXPECT_FALSE(made);
      EXPECT_EQ(out.Errno(), EINVAL);
      EXPECT_EQ(platform::DescribeSaveFailure(out.Errno(), name),
                fifo.string() + " is no regular file (a pipe, a socket or a device): save under another name.");
    }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"link.ini", "region.ini"}));
}

// The file's extended attributes survive the save: a note of the user's
// and an access control list that lets another user write the file.
TEST(ReplacingFile, TheFileKeepsItsExtendedAttributesAndACL) {
  cvxtest::TempDir dir;
  const fs::path target = dir / "site.qip";
  cvxtest::WriteFileBytes(target, "old");
  const std::string note = "checked by the surveyor";
  if (::setxattr(target.c_str(), "user.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "the file system takes no user attributes here (" << errno << ")";
  // The kernel's form of an ACL: version 2, then (tag, permissions, id) by
  // tag: owner rw, user nobody rw, group r, mask rw, others r.
  std::string acl;
  auto put = [&acl](uint32_t aValue, int aBytes) {
    for (int i = 0; i < aBytes; ++i)
      acl += char((aValue >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  const uint32_t none = 0xFFFFFFFFu;
  for (const auto &[tag, perm, id] : {std::tuple{0x01u, 6u, none}, std::tuple{0x02u, 6u, 65534u},
                                      std::tuple{0x04u, 4u, none}, std::tuple{0x10u, 6u, none},
                                      std::tuple{0x20u, 4u, none}}) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  const bool withAcl = ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  const unsigned mode = ModeOf(target);
  ASSERT_TRUE(Save(target, "new"));
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
  auto attribute = [&target](const char *aName) {
    char value[256];
    const ssize_t n = ::getxattr(target.c_str(), aName, value, sizeof value);
    return n < 0 ? std::string("none") : std::string(value, size_t(n));
  };
  EXPECT_EQ(attribute("user.note"), note);
  if (withAcl)
    EXPECT_EQ(attribute("system.posix_acl_access"), acl);
  EXPECT_EQ(ModeOf(target), mode);
  // A file without attributes gets none.
  const fs::path plain = dir / "plain.qip";
  cvxtest::WriteFileBytes(plain, "old");
  ASSERT_TRUE(Save(plain, "new"));
  EXPECT_EQ(::listxattr(plain.c_str(), nullptr, 0), 0);
}

// The words for each cause of a failed save name the file or the folder
// concerned; for a link, the file it leads to and that file's folder.
TEST(ReplacingFile, DescribeSaveFailureNamesTheCauseAndThePlace) {
  cvxtest::TempDir dir;
  fs::create_directory(dir / "real");
  const fs::path real = dir / "real" / "site.qip";
  cvxtest::WriteFileBytes(real, "old");
  const fs::path link = dir / "site.qip";
  fs::create_symlink("real/site.qip", link);
  const std::string folder = (dir / "real").string();
  struct TCase {
    int Errno;
    std::string Text;
  };
  for (const TCase &c :
       {TCase{0, ""},
        TCase{EWOULDBLOCK, real.string() + " is being saved by another program right now: save again when it has finished."},
        TCase{EACCES, "The folder " + folder + " takes no new file from you: save under another name."},
        TCase{EPERM, "The folder " + folder + " takes no new file from you: save under another name."},
        TCase{EROFS, "The folder " + folder + " is on a disk that takes no writing: save under another name."},
        TCase{ENOENT, "The folder " + folder + " does not exist."},
        TCase{ENAMETOOLONG, "The name " + real.string() + " is too long for its file system: save under a shorter name."},
        TCase{EISDIR, real.string() + " is a folder: save under another name."},
        TCase{EIO, real.string() + " could not be written: the disk or the network share reported an error."},
        TCase{EINVAL, real.string() + " could not be saved: Invalid argument."},
        TCase{platform::kSaveTargetChanged,
              real.string() + " was replaced or rewritten by another program (or from another computer) while this "
                              "save ran: it was not saved over, so as not to lose the other save; save under another "
                              "name."},
        TCase{platform::kSaveCopyRemoved,
              "Another program removed the save's copy of " + real.string() + " in " + folder +
                  " before it was complete: the file is as it was; save again."}}) {
    SCOPED_TRACE(c.Errno);
    EXPECT_EQ(platform::DescribeSaveFailure(c.Errno, link), c.Text);
  }
  // A full disk: the room needed when known, and the room free there.
  const std::regex free("; [0-9]+\\.[0-9] MB are free there");
  const std::string needs = platform::DescribeSaveFailure(ENOSPC, link, 40'000'000);
  EXPECT_EQ(needs.rfind("The save needs 40.0 MB free in " + folder + " (a whole copy of the file", 0), 0u) << needs;
  EXPECT_TRUE(std::regex_search(needs, free)) << needs;
  const std::string full = platform::DescribeSaveFailure(ENOSPC, link);
  EXPECT_EQ(full.rfind("The disk of " + folder + " is full; ", 0), 0u) << full;
  const std::string quota = platform::DescribeSaveFailure(EDQUOT, link, 1'260'000);
  EXPECT_EQ(quota.rfind("The save needs 1.3 MB free in " + folder, 0), 0u) << quota;
  EXPECT_TRUE(quota.ends_with(" (your disk quota is used up).")) << quota;
}

// Writers nested in a save once made "<the save's copy>.~tmp" beside it; a
// kill left those too. The next save of the file, with the lock or without
// it, removes the ones whose process is gone, and leaves a running
// program's and the user's own files.
TEST(ReplacingFile, NestedCopiesOfKilledSavesGo) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "locked save" : "save without the lock");
    cvxtest::TempDir dir;
    const fs::path target = dir / "site.qip";
    cvxtest::WriteFileBytes(target, "old");
    const pid_t gone = cvxtest::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string stale = "site.qip.~" + std::to_string(gone) + "_3.tmp.~tmp";
    const std::string running = "site.qip.~" + std::to_string(::getpid()) + "_3.tmp.~tmp";
    for (const std::string &name : {stale, running, std::string("site.qip.~tmp")})
      cvxtest::WriteFileBytes(dir / name, "left");
    platform::TReplacingFile out;
    ASSERT_TRUE(out.Create(target, lock) && out.Write("new", 3) && out.Commit());
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"site.qip", running, "site.qip.~tmp"}));
  }
}

// A name so long that a suffix would pass 255 bytes: the temporary file's
// name is cut (never inside a letter) and the save goes through; a killed
// save's copy of such a file still goes at the next save.
TEST(ReplacingFile, ANameOfNearly255BytesIsSaved) {
  for (const size_t letters : {size_t(8), size_t(125)}) {
    SCOPED_TRACE(letters);
    std::string stem;
    for (size_t i = 0; i < letters; ++i)
      stem += "\u0449";
    cvxtest::TempDir dir;
    const fs::path target = dir / (stem + ".qpm");
    cvxtest::WriteFileBytes(target, "old");
    const std::string temp = platform::SiblingTempName(target).filename().string();
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(platform::IsSiblingTempName(temp)) << temp;
    EXPECT_EQ(platform::CutUtf8(temp, 255), temp) << "no letter cut";
    ASSERT_TRUE(Save(target, "new"));
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
    ASSERT_NO_FATAL_FAILURE(KilledSave(target));
    ASSERT_EQ(Names(dir.Path()).size(), 2u);
    ASSERT_TRUE(Save(target, "newer"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{stem + ".qpm"});
  }
}

TEST(ReplacingFile, CutUtf8KeepsWholeLetters) {
  EXPECT_EQ(platform::CutUtf8("abc", 5), "abc");
  EXPECT_EQ(platform::CutUtf8("abc", 2), "ab");
  EXPECT_EQ(platform::CutUtf8("a\u0449b", 2), "a");
  EXPECT_EQ(platform::CutUtf8("a\u0449b", 3), "a\u0449");
  EXPECT_EQ(platform::CutUtf8("\xF0\x9F\x93\x90x", 3), "");
  EXPECT_EQ(platform::CutUtf8("\xF0\x9F\x93\x90x", 4), "\xF0\x9F\x93\x90");
}

namespace {

struct TBetweenCase {
  const char *Name;
  // What another machine does to the target while this save writes its copy.
  std::function<void(const fs::path &)> Meanwhile;
  bool TargetAtStart;
  bool Saved;
  std::string TargetAfter;
};

} // namespace

// Where the share gives no lock (here: a server without a lock service),
// the file may change under a running save: renamed over by another
// machine's save, rewritten in place, removed, or made where there was none.
// Right before its rename the save looks at the name once more and is
// refused (kSaveTargetChanged) instead of putting its content over the
// other's; its copy is removed. With nothing between, it saves as always.
TEST(ReplacingFile, ASaveIsRefusedWhenItsFileChangedMeanwhile) {
  const cvxtest::TFlockStandIn standIn(cvxtest::NoLockServiceFlock);
  const auto othersSave = [](const fs::path &aTarget) {
    cvxtest::WriteFileBytes(aTarget.string() + ".other", "theirs");
    fs::rename(aTarget.string() + ".other", aTarget);
  };
  const TBetweenCase cases[] = {
      {"nothing between", [](const fs::path &) {}, true, true, "mine"},
      {"nothing between, a new file", [](const fs::path &) {}, false, true, "mine"},
      {"another machine's save renamed over it", othersSave, true, false, "theirs"},
      {"rewritten in place", [](const fs::path &aTarget) { cvxtest::WriteFileBytes(aTarget, "theirs, longer"); },
       true, false, "theirs, longer"},
      {"removed", [](const fs::path &aTarget) { fs::remove(aTarget); }, true, false, ""},
      {"made meanwhile", othersSave, false, false, "theirs"},
  };
  for (const TBetweenCase &c : cases) {
    SCOPED_TRACE(c.Name);
    cvxtest::TempDir dir;
    const fs::path target = dir / "hall.qpf";
    if (c.TargetAtStart)
      cvxtest::WriteFileBytes(target, "old");
    platform::TReplacingFile out;
    ASSERT_TRUE(out.Create(target)) << out.Errno();
    EXPECT_FALSE(out.Locked());
    ASSERT_TRUE(out.Write("mine", 4));
    c.Meanwhile(target);
    EXPECT_EQ(out.Commit(), c.Saved);
    EXPECT_EQ(out.Errno(), c.Saved ? 0 : platform::kSaveTargetChanged);
    EXPECT_EQ(fs::exists(target) ? cvxtest::ReadFileBytes(target) : std::string(), c.TargetAfter);
    EXPECT_EQ(Names(dir.Path()), c.TargetAfter.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"hall.qpf"});
  }
}

// Copies of saves beside a file on a share several machines use. A machine
// sees neither the processes of another nor, where each client keeps its
// own locks, their locks: another machine's copy may be a running save's
// and goes only when a day old. This machine's goes when its process is
// gone, and stays while it runs.
TEST(ReplacingFile, AnotherMachinesCopyIsLeftAloneUntilADayOld) {
  const cvxtest::TFlockStandIn standIn(cvxtest::ClientLocalFlock);
  cvxtest::TempDir dir;
  const fs::path target = dir / "hall.qpf";
  cvxtest::WriteFileBytes(target, "old");
  const std::string here = platform::SiblingTempName(target).filename().string();
  const std::string machine = here.substr(here.rfind('@'));
  ASSERT_NE(machine, "@survey-laptop.tmp") << "the test needs another name than this machine's";
  const pid_t gone = cvxtest::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::string live = std::to_string(::getpid()), dead = std::to_string(gone);
  struct TCopy {
    std::string Name;
    int AgeHours;
    bool Stays;
  };
  const TCopy copies[] = {
      {"hall.qpf.~" + dead + "_1" + machine, 0, false},        // this machine's, its process gone
      {"hall.qpf.~" + live + "_900" + machine, 0, true},       // this machine's, running
      {"hall.qpf.~" + dead + "_2@survey-laptop.tmp", 0, true}, // another machine's, maybe running
      {"hall.qpf.~" + dead + "_3@survey-laptop.tmp", 23, true},
      {"hall.qpf.~" + dead + "_4@survey-laptop.tmp", 25, false}, // another machine's, a day old
  };
  std::vector<std::string> staying{"hall.qpf"};
  for (const TCopy &c : copies) {
    EXPECT_TRUE(platform::IsSiblingTempName(c.Name)) << c.Name;
    cvxtest::WriteFileBytes(dir / c.Name, "a save's copy");
    const timespec at[2] = {{0, UTIME_OMIT}, {::time(nullptr) - c.AgeHours * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.Name).c_str(), at, 0), 0);
    if (c.Stays)
      staying.push_back(c.Name);
  }
  std::sort(staying.begin(), staying.end());
  ASSERT_TRUE(Save(target, "new"));
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
  EXPECT_EQ(Names(dir.Path()), staying);
}

// A save's copy removed by another program while the save writes it: the
// save fails with that cause, not with what the file system happens to say
// of the missing file, and the target stays as it was.
TEST(ReplacingFile, ACopyRemovedByAnotherProgramIsToldSo) {
  cvxtest::TempDir dir;
  const fs::path target = dir / "hall.qpf";
  cvxtest::WriteFileBytes(target, "old");
  platform::TReplacingFile out;
  ASSERT_TRUE(out.Create(target));
  ASSERT_TRUE(out.Write("new", 3));
  EXPECT_FALSE(out.CopyRemoved());
  fs::remove(out.Path());
  EXPECT_TRUE(out.CopyRemoved());
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(out.Errno(), platform::kSaveCopyRemoved);
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "old");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"hall.qpf"});
}

// A shared folder with the sticky bit (mode 1777) takes new files from
// everyone, but lets only a file's owner replace it: a save of another
// user's file there is refused at its rename, and said so, not as a folder
// that takes no new file.
TEST(ReplacingFile, AnotherUsersFileInAStickyFolderIsToldAsSuch) {
  cvxtest::TempDir dir;
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const fs::path theirs = shared / "hall.qpm", mine = shared / "mine.qpm";
  cvxtest::WriteFileBytes(theirs, "theirs");
  ::chmod(theirs.c_str(), 0666);
  cvxtest::ShareWithUnprivileged(dir.Path());
  if (::geteuid() != 0)
    GTEST_SKIP() << "the test needs two users: it runs as root and an unprivileged one";
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&]() -> std::string {
    std::string r;
    for (const fs::path &file : {mine, theirs}) {
      platform::TReplacingFile out;
      const bool saved = out.Create(file) && out.Write("new", 3) && out.Commit();
      r += saved ? "saved|" : platform::DescribeSaveFailure(out.Errno(), file) + "|";
    }
    return r;
  });
  if (!run.Ran)
    GTEST_SKIP() << "no unprivileged user: " << run.Failure;
  EXPECT_EQ(run.Output, "saved|" + theirs.string() + " belongs to another user, and its folder " + shared.string() +
                            " (shared, with the sticky bit) lets only a file's owner replace it: save under another "
                            "name.|");
  EXPECT_EQ(cvxtest::ReadFileBytes(theirs), "theirs");
}

// The machine part of copy names for host names told apart only by what a
// file name cannot hold or by their ends: non-ASCII letters, "_" against
// "-", names of 1, 63, 64 and 255 bytes differing in their last byte. Each
// gets a part of its own, short enough for a copy of a 255-byte name.
TEST(ReplacingFile, CopyNamesTellEveryHostNameApart) {
  const std::string a63(63, 'a'), a64(64, 'a'), a255(255, 'a');
  struct TCase {
    const char *Name;
    std::string Host;
  };
  const TCase hosts[] = {
      {"1 byte", "a"},
      {"1 byte, another", "b"},
      {"non-ASCII", "vermessung-m\xC3\xBCller"},
      {"non-ASCII, another letter", "vermessung-m\xC3\xB6ller"},
      {"non-ASCII, its readable form", "vermessung-m--ller"},
      {"with _", "survey_1"},
      {"with -", "survey-1"},
      {"63 bytes", a63},
      {"63 bytes, the last another", a63.substr(0, 62) + "b"},
      {"64 bytes", a64},
      {"64 bytes, the last another", a64.substr(0, 63) + "b"},
      {"255 bytes", a255},
      {"255 bytes, the last another", a255.substr(0, 254) + "b"},
      {"255 bytes, the last _", a255.substr(0, 254) + "_"},
  };
  std::set<std::string> parts;
  for (const TCase &c : hosts) {
    SCOPED_TRACE(c.Name);
    const std::string part = platform::MachinePartOf(c.Host);
    EXPECT_TRUE(parts.insert(part).second) << part << " twice";
    EXPECT_EQ(platform::MachinePartOf(c.Host), part) << "the same every time";
    EXPECT_TRUE(std::regex_match(part, std::regex("[A-Za-z0-9.-]{1,40}-[0-9a-f]{12}"))) << part;
    // The readable part is the name's own where it can be.
    if (c.Host.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos)
      EXPECT_TRUE(part.starts_with(c.Host.substr(0, 40))) << part;
    // A copy of a 255-byte name with this part stays within 255 bytes.
    const std::string copy = std::string(138, 'h') + ".~4194304-18446744073709551615_18446744073709551615@" +
                             part + ".tmp.~tmp";
    EXPECT_LE(copy.size(), 255u);
  }
  EXPECT_TRUE(platform::MachinePartOf("").empty());
}

// A host name of 64 bytes (the longest Linux gives) is this machine's part
// whole, set in a namespace of its own (root only).
TEST(ReplacingFile, AHostNameOf64BytesNamesTheCopies) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "setting a host name needs root";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const std::string host = std::string(63, 'a') + "b";
  if (child == 0) {
    ::close(report[0]);
    cvxtest::ReportAndExit(report[1], [&]() -> std::string {
      if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host.data(), host.size()) != 0)
        return "unshare " + std::to_string(errno);
      return platform::ComputerName() + "|" + platform::SiblingTempName("/a/hall.qpf").filename().string() + "|" +
             platform::ThisMachinesPart();
    });
  }
  ::close(report[1]);
  const std::string got = cvxtest::ReadChildReport(report[0]);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (got.starts_with("unshare"))
    GTEST_SKIP() << "no namespace of its own here (" << got << ")";
  const size_t first = got.find('|'), second = got.rfind('|');
  EXPECT_EQ(got.substr(0, first), host);
  const std::string part = got.substr(second + 1);
  EXPECT_TRUE(got.substr(0, second).ends_with("@" + part + ".tmp")) << got;
  // The name's readable part, and a hash of the name with the machine's key.
  EXPECT_TRUE(std::regex_match(part, std::regex(host.substr(0, 40) + "-[0-9a-f]{12}"))) << part;
  EXPECT_NE(part, platform::MachinePartOf(host)) << "the machine's key is in the hash";
}

// A save's copy at aPath (a name a save gives its copies), last written
// aAgeHours ago.
static void PutCopy(const fs::path &aPath, int aAgeHours) {
  ASSERT_TRUE(platform::IsSiblingTempName(aPath.filename().string())) << aPath;
  cvxtest::WriteFileBytes(aPath, "a save's copy");
  const timespec at[2] = {{0, UTIME_OMIT}, {::time(nullptr) - aAgeHours * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, aPath.c_str(), at, 0), 0);
}

// Copies of ended saves beside a file on a share without locks: this
// machine's whose process is gone go (its pid unused, or used by a process
// started later), those of running processes and of other machines stay,
// and so do copies named as earlier versions named them, whose process
// cannot be told without the lock. Where the file system locks, this
// machine's copy of an earlier version whose pid a live process has now
// goes when a day old.
TEST(ReplacingFile, ThisMachinesDeadCopiesGoOnEveryShare) {
  const std::string here = platform::SiblingTempName("/a/hall.qpf").filename().string();
  const std::string machine = here.substr(here.rfind('@'));
  const pid_t gone = cvxtest::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::string self = std::to_string(::getpid()), dead = std::to_string(gone);
  const std::string started = std::to_string(platform::ProcessStartTicks(::getpid()));
  ASSERT_NE(started, "0");
  const std::string later = std::to_string(platform::ProcessStartTicks(::getpid()) + 1);
  struct TCopy {
    std::string Name;
    int AgeHours;
    bool StaysUnlocked, StaysLocked;
  };
  const TCopy copies[] = {
      {"hall.qpf.~" + dead + "-5_1" + machine, 0, false, false},           // its process gone
      {"hall.qpf.~" + self + "-" + later + "_2" + machine, 0, false, false}, // its pid another process's
      {"hall.qpf.~" + self + "-" + started + "_900" + machine, 30, true, true}, // running
      {"hall.qpf.~" + dead + "-5_3@survey-laptop-0123456789ab.tmp", 0, true, true}, // another machine's
      {"hall.qpf.~" + dead + "_4" + machine, 0, true, false},  // an earlier version's, its process gone
      {"hall.qpf.~" + self + "_5" + machine, 2, true, true},   // an earlier version's, its pid in use
      {"hall.qpf.~" + self + "_6" + machine, 25, true, false}, // ... a day old
  };
  for (const bool locks : {false, true}) {
    SCOPED_TRACE(locks ? "a disk that locks" : "a share without locks");
    const cvxtest::TFlockStandIn standIn(locks ? nullptr : cvxtest::NoLockServiceFlock);
    cvxtest::TempDir dir;
    const fs::path target = dir / "hall.qpf";
    cvxtest::WriteFileBytes(target, "old");
    std::vector<std::string> staying{"hall.qpf"};
    for (const TCopy &c : copies) {
      PutCopy(dir / c.Name, c.AgeHours);
      ASSERT_FALSE(HasFatalFailure());
      if (locks ? c.StaysLocked : c.StaysUnlocked)
        staying.push_back(c.Name);
    }
    std::sort(staying.begin(), staying.end());
    platform::TReplacingFile out;
    ASSERT_TRUE(out.Create(target));
    EXPECT_EQ(out.Locked(), locks);
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
    EXPECT_EQ(Names(dir.Path()), staying);
  }
}

// A save removes a copy beside its file only where that copy's save surely
// ended: this machine's whose process is gone or whose pid a later process
// has; one a day old whose own lock is free, under the file's lock. Another
// machine that has this one's host name ("localhost" on both) names its
// copies apart: its young copy stays whatever its pid means here, and no
// copy whose lock a running save holds goes.
TEST(ReplacingFile, ACopyGoesOnlyWhereItsSaveSurelyEnded) {
  const std::string mine = "@" + platform::ThisMachinesPart() + ".tmp";
  const std::string twin =
      "@" + platform::MachinePartOf(platform::ComputerName(), "another boot|pid:[4026531836]") + ".tmp";
  ASSERT_NE(mine, twin) << "one host name, two machines";
  EXPECT_EQ(mine.substr(0, mine.rfind('-')), twin.substr(0, twin.rfind('-'))) << "the readable part alike";
  const pid_t gone = cvxtest::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::string self = std::to_string(::getpid()), dead = std::to_string(gone);
  const uint64_t startedTicks = platform::ProcessStartTicks(::getpid());
  ASSERT_NE(startedTicks, 0u);
  const std::string started = std::to_string(startedTicks), later = std::to_string(startedTicks + 1);
  EXPECT_EQ(platform::ProcessStartTicks(gone), 0u) << "a process gone has no start, and throws nothing";
  struct TCase {
    const char *Name;
    std::string Copy;
    int AgeHours;
    bool Held; // a running save holds the copy's lock
    bool StaysUnlocked, StaysLocked;
  };
  const TCase cases[] = {
      {"same host name, another machine, its pid running here with another start",
       "hall.qpf.~" + self + "-" + later + "_1" + twin, 0, false, true, true},
      {"same host name, another machine, its pid unused here", "hall.qpf.~" + dead + "-5_2" + twin, 0, false, true,
       true},
      {"this machine, its pid running with another start", "hall.qpf.~" + self + "-" + later + "_3" + mine, 0, false,
       false, false},
      {"this machine, its pid gone", "hall.qpf.~" + dead + "-5_4" + mine, 0, false, false, false},
      {"this machine, its process running", "hall.qpf.~" + self + "-" + started + "_5" + mine, 30, false, true, true},
      {"another machine, a day old", "hall.qpf.~" + dead + "-5_6" + twin, 25, false, true, false},
      {"another machine, a day old, its lock held", "hall.qpf.~" + dead + "-5_7" + twin, 25, true, true, true},
      {"this machine, its pid gone, its lock held", "hall.qpf.~" + dead + "-5_8" + mine, 0, true, true, true},
  };
  for (const bool locks : {false, true}) {
    SCOPED_TRACE(locks ? "a disk that locks" : "a share without locks");
    const cvxtest::TFlockStandIn standIn(locks ? nullptr : cvxtest::NoLockServiceFlock);
    cvxtest::TempDir dir;
    const fs::path target = dir / "hall.qpf";
    cvxtest::WriteFileBytes(target, "old");
    std::vector<std::string> staying{"hall.qpf"};
    std::vector<int> held;
    for (const TCase &c : cases) {
      SCOPED_TRACE(c.Name);
      PutCopy(dir / c.Copy, c.AgeHours);
      ASSERT_FALSE(HasFatalFailure());
      if (c.Held) {
        const int fd = ::open((dir / c.Copy).c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        held.push_back(fd);
      }
      if (locks ? c.StaysLocked : c.StaysUnlocked)
        staying.push_back(c.Copy);
    }
    std::sort(staying.begin(), staying.end());
    platform::TReplacingFile out;
    ASSERT_TRUE(out.Create(target));
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit());
    for (const int fd : held)
      ::close(fd);
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
    EXPECT_EQ(Names(dir.Path()), staying);
  }
}

// Two machines saving one file on a share whose clients keep its attributes
// (sshfs, NFS) and see only their own locks: the other machine's save
// renames its file over the name while this one writes its copy. The look
// at the name answers what this client kept (the same file by its path,
// the same size and time), but the file's bytes read through a fresh open
// tell: this save is refused, and the file holds the other's whole.
TEST(ReplacingFile, AnotherMachinesSaveIsSeenPastKeptAttributes) {
  if (!cvxtest::RunUnderCachedAttributes())
    return;
  const cvxtest::TFlockStandIn standIn(cvxtest::ClientLocalFlock);
  cvxtest::TempDir dir;
  const fs::path target = dir / "hall.qpm";
  cvxtest::WriteFileBytes(target, "1\t0.5\t0.5\t0.5\r\n");
  const cvxtest::TCachedAttributes kept(dir.Path());
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  platform::TReplacingFile out;
  ASSERT_TRUE(out.Create(target));
  EXPECT_TRUE(out.Locked());
  ASSERT_TRUE(out.Write("mine", 4));
  {
    const cvxtest::TOtherMachine there;
    const cvxtest::TCachedAttributes::TOtherClient client;
    // Of the same length, and within the same second: only the bytes differ.
    ASSERT_TRUE(Save(target, "2\t0.5\t0.5\t0.5\r\n"));
  }
  struct stat now {};
  ASSERT_EQ(::stat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, before.st_ino) << "the stand-in answers what it kept";
  EXPECT_EQ(now.st_size, before.st_size);
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(out.Errno(), platform::kSaveTargetChanged);
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "2\t0.5\t0.5\t0.5\r\n");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"hall.qpm"});
}

// A look at the name that fails right before the rename (a share's
// hiccup): the save is refused with the cause rather than made without the
// file's mode, attributes and ACL, which it could not read; the file stays
// as it was, with them.
TEST(ReplacingFile, AFailedLookBeforeTheRenameRefusesTheSave) {
  if (!cvxtest::RunUnderCachedAttributes())
    return;
  cvxtest::TempDir dir;
  const fs::path target = dir / "site.qip";
  cvxtest::WriteFileBytes(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string note = "checked by the surveyor";
  const bool attributes = ::setxattr(target.c_str(), "user.note", note.data(), note.size(), 0) == 0;
  const cvxtest::TCachedAttributes kept(dir.Path());
  for (const int cause : {EIO, ETIMEDOUT}) {
    SCOPED_TRACE(cause);
    platform::TReplacingFile out;
    ASSERT_TRUE(out.Create(target));
    ASSERT_TRUE(out.Write("new", 3));
    cvxtest::TCachedAttributes::FailNextLook(target, cause);
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(out.Errno(), cause);
    EXPECT_EQ(cvxtest::ReadFileBytes(target), "old");
    EXPECT_EQ(ModeOf(target), 0640u);
    if (attributes) {
      char value[64];
      const ssize_t n = ::getxattr(target.c_str(), "user.note", value, sizeof value);
      EXPECT_EQ(n < 0 ? std::string() : std::string(value, size_t(n)), note);
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"site.qip"});
  }
  // Looked at again, it saves with them.
  ASSERT_TRUE(Save(target, "new"));
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);
}

// The same for an INI file (a region's, a photo project's), saved through the
// same replacing save: the later of two overlapping saves from two machines
// under kept attributes is refused, and the file holds the other's whole.
TEST(ReplacingFile, TheLaterOfTwoIniSavesUnderKeptAttributesIsRefused) {
  if (!cvxtest::RunUnderCachedAttributes())
    return;
  const cvxtest::TFlockStandIn standIn(cvxtest::ClientLocalFlock);
  cvxtest::TempDir dir;
  const fs::path file = dir / "region.ini";
  cvxtest::WriteFileBytes(file, "[Region]\nName=hall\n");
  cvxtest::TCachedAttributes kept(dir.Path());
  std::string othersFile;
  kept.BeforeLooks(file, [&] {
    bool copyBeside = false;
    for (const auto &e : fs::directory_iterator(dir.Path()))
      copyBeside = copyBeside || platform::IsSiblingTempName(e.path().filename().string());
    if (!othersFile.empty() || !copyBeside)
      return;
    const cvxtest::TOtherMachine there;
    const cvxtest::TCachedAttributes::TOtherClient client;
    platform::TIniFile theirs(file);
    theirs.WriteString("Region", "Name", "yard");
    EXPECT_TRUE(theirs.UpdateFile());
    othersFile = cvxtest::ReadFileBytes(file);
  });
  platform::TIniFile mine(file);
  mine.WriteString("Region", "Name", "hall");
  mine.WriteString("Region", "Step", "0.5");
  EXPECT_FALSE(mine.UpdateFile());
  EXPECT_EQ(mine.Errno(), platform::kSaveTargetChanged);
  EXPECT_EQ(othersFile, "[Region]\nName=yard\n");
  EXPECT_EQ(cvxtest::ReadFileBytes(file), othersFile);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"region.ini"});
  kept.BeforeLooks(file, [] {});
}
