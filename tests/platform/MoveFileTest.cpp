#include "platform/System.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

TEST(MoveFileReplacing, ReplacesTargetAndFailsWithoutTouchingIt) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "new", "new bytes");
  cvxtest::WriteFileBytes(dir / "target", "old");
  ASSERT_TRUE(platform::MoveFileReplacing(dir / "new", dir / "target"));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "target"), "new bytes");
  EXPECT_FALSE(fs::exists(dir / "new"));

  int err = 0;
  EXPECT_FALSE(platform::MoveFileReplacing(dir / "missing", dir / "target", &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "target"), "new bytes");
}

// A rename between two filesystems is refused by the kernel (EXDEV); the move
// must then copy. /dev/shm is a memory filesystem on usual Linux systems.
TEST(MoveFileReplacing, CopiesAcrossFilesystems) {
  cvxtest::TempDir dir;
  struct stat a {}, b {};
  if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0 || ::stat(dir.Path().c_str(), &a) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second writable filesystem";
  fs::path source = fs::path("/dev/shm") / ("cvx_move_" + std::to_string(::getpid()));
  std::string bytes(3 << 20, '\0'); // more than one copy block
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 4096);
  cvxtest::WriteFileBytes(source, bytes);
  ::chmod(source.c_str(), 0640);
  cvxtest::WriteFileBytes(dir / "target", "old");

  ASSERT_TRUE(platform::MoveFileReplacing(source, dir / "target"));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "target"), bytes);
  EXPECT_FALSE(fs::exists(source));
  struct stat t {};
  ASSERT_EQ(::stat((dir / "target").c_str(), &t), 0);
  EXPECT_EQ(t.st_mode & 0777, 0640u);
  // Only the target is left in the folder: no copy under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// A move across file systems killed while it copies (the source here a pipe
// the test feeds, so the kill comes mid-copy) leaves its copy beside the
// target: the next move to that target removes it, while a file of the
// user's named alike stays.
TEST(MoveFileReplacing, TheCopyOfAKilledMoveGoesAtTheNextMove) {
  cvxtest::TempDir dir;
  struct stat a {}, b {};
  if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0 || ::stat(dir.Path().c_str(), &a) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second writable filesystem";
  const fs::path target = dir / "ortho.qpo";
  cvxtest::WriteFileBytes(target, "old");
  const fs::path pipe = fs::path("/dev/shm") / ("cvx_move_pipe_" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::MoveFileReplacing(pipe, target);
    ::_exit(3);
  }
  // Once the pipe has taken more than it buffers, the child has made its
  // copy and is writing into it.
  const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string block(1 << 20, 'x');
  ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fd);
  ::unlink(pipe.c_str());
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2) << "the killed move's copy";
  // Named as a copy of a move this process runs.
  const fs::path mine = dir / ("ortho.qpo.~" + std::to_string(::getpid()) + "_999999.tmp");
  cvxtest::WriteFileBytes(mine, "mine");

  cvxtest::WriteFileBytes(dir / "new", "new bytes");
  ASSERT_TRUE(platform::MoveFileReplacing(dir / "new", target));
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "new bytes");
  EXPECT_EQ(cvxtest::ReadFileBytes(mine), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}
