#include "platform/FileMapping.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "support/TestSupport.h"
#include "support/Watchdog.h"

using namespace platform;

TEST(FileMapping, WindowAtUnalignedOffsetSeesTheRightBytes) {
  cvxtest::TempDir dir;
  std::string bytes(3 * MappingGranularity() + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + 3);
  cvxtest::WriteFileBytes(dir / "a.bin", bytes);

  TMappedFile f;
  ASSERT_TRUE(f.Open(dir / "a.bin", TFileAccess::ReadOnly));
  EXPECT_EQ(f.Size(), static_cast<int64_t>(bytes.size()));
  const int64_t off = MappingGranularity() + 5;
  TMappedView v = f.Map(off, 100, false);
  ASSERT_TRUE(v.Valid());
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(static_cast<char>(v.Data()[i]), bytes[off + i]);
}

TEST(FileMapping, RefusesWindowsPastTheEndAndBadArguments) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "a.bin", std::string(100, 'x'));
  TMappedFile f;
  ASSERT_TRUE(f.Open(dir / "a.bin", TFileAccess::ReadOnly));
  EXPECT_FALSE(f.Map(0, 101, false).Valid());
  EXPECT_FALSE(f.Map(99, 2, false).Valid());
  EXPECT_FALSE(f.Map(-1, 10, false).Valid());
  EXPECT_FALSE(f.Map(0, 0, false).Valid());
  EXPECT_FALSE(f.Map(INT64_MAX, 1, false).Valid());
  // A read-only file gives no writable view.
  EXPECT_FALSE(f.Map(0, 10, true).Valid());
  EXPECT_TRUE(f.Map(99, 1, false).Valid());
}

TEST(FileMapping, WritesThroughAGrownFileReachTheDisk) {
  cvxtest::TempDir dir;
  TMappedFile f;
  ASSERT_TRUE(f.Create(dir / "w.bin", 10));
  ASSERT_TRUE(f.Resize(5000));
  EXPECT_EQ(f.Size(), 5000);
  {
    TMappedView v = f.Map(4990, 10, true);
    ASSERT_TRUE(v.Valid());
    for (int i = 0; i < 10; ++i)
      v.Data()[i] = static_cast<uint8_t>('a' + i);
    EXPECT_TRUE(v.Flush());
  }
  f.Close();
  std::string back = cvxtest::ReadFileBytes(dir / "w.bin");
  ASSERT_EQ(back.size(), 5000u);
  EXPECT_EQ(back.substr(4990), "abcdefghij");
  EXPECT_EQ(back[0], '\0');
}

TEST(FileMapping, MissingFileAndReadOnlyResizeFail) {
  cvxtest::TempDir dir;
  TMappedFile f;
  EXPECT_FALSE(f.Open(dir / "none.bin", TFileAccess::ReadOnly));
  EXPECT_NE(f.LastErrno(), 0);
  cvxtest::WriteFileBytes(dir / "a.bin", "abc");
  ASSERT_TRUE(f.Open(dir / "a.bin", TFileAccess::ReadOnly));
  EXPECT_FALSE(f.Resize(10));
  EXPECT_EQ(f.Size(), 3);
}

// A pipe, a folder or a device under the name is no file to map: opening or
// creating it fails at once (a plain open of a pipe waits for a writer for
// ever), and nothing is done to it.
TEST(FileMapping, OpensAndCreatesRegularFilesOnly) {
  cvxtest::TempDir dir;
  const auto fifo = dir / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.bin");
  struct Case {
    std::filesystem::path path;
    int code;
  };
  const Case cases[] = {{fifo, EINVAL}, {dir / "folder.bin", EISDIR}, {"/dev/null", EINVAL}};
  for (const Case &k : cases) {
    bool opened = true, openedRw = true, created = true;
    TMappedFile f;
    EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe(
        [&] {
          opened = f.Open(k.path, TFileAccess::ReadOnly);
          openedRw = f.Open(k.path, TFileAccess::ReadWrite);
          created = k.path != "/dev/null" && f.Create(k.path, 4096);
        },
        fifo))
        << k.path;
    EXPECT_FALSE(opened) << k.path;
    EXPECT_FALSE(openedRw) << k.path;
    EXPECT_FALSE(created) << k.path;
    EXPECT_FALSE(f.IsOpen()) << k.path;
    if (k.path != "/dev/null") {
      EXPECT_EQ(f.LastErrno(), k.code) << k.path;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.bin"));
}

// A copy made by the file system holds every byte of the source, the last
// page's tail included, and the source's permission bits; its target must be
// open for writing and empty, and the source stays as it was.
TEST(FileMapping, CopyFromTakesEveryByteAndTheMode) {
  cvxtest::TempDir dir;
  for (const int64_t size : {int64_t(0), int64_t(1), MappingGranularity() * 3 + 17, int64_t(9) << 20}) {
    SCOPED_TRACE(size);
    std::string bytes(size_t(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 131 + i / 4099);
    cvxtest::WriteFileBytes(dir / "src.bin", bytes);
    ASSERT_EQ(::chmod((dir / "src.bin").c_str(), 0640), 0);
    TMappedFile src, dst;
    ASSERT_TRUE(src.Open(dir / "src.bin", TFileAccess::ReadOnly));
    ASSERT_TRUE(dst.Create(dir / "dst.bin", 0));
    ASSERT_TRUE(dst.CopyFrom(src)) << dst.LastErrno();
    EXPECT_TRUE(dst.Sync());
    EXPECT_EQ(dst.Size(), size);
    dst.Close();
    EXPECT_TRUE(cvxtest::ReadFileBytes(dir / "dst.bin") == bytes);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dst.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(cvxtest::ReadFileBytes(dir / "src.bin") == bytes);
  }
  // Into a file that is not empty, or one open read-only: refused, nothing copied.
  cvxtest::WriteFileBytes(dir / "full.bin", "keep");
  TMappedFile src, full, readOnly;
  ASSERT_TRUE(src.Open(dir / "src.bin", TFileAccess::ReadOnly));
  ASSERT_TRUE(full.Open(dir / "full.bin", TFileAccess::ReadWrite));
  EXPECT_FALSE(full.CopyFrom(src));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "full.bin"), "keep");
  cvxtest::WriteFileBytes(dir / "empty.bin", "");
  ASSERT_TRUE(readOnly.Open(dir / "empty.bin", TFileAccess::ReadOnly));
  EXPECT_FALSE(readOnly.CopyFrom(src));
}
