#include "platform/System.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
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
