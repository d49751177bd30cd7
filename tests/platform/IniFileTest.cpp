#include "platform/IniFile.h"

#include <sys/stat.h>

#include "platform/System.h"
#include "support/FileSizeLimit.h"
#include "support/FolderNames.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <utility>

#include "support/FlockStandIn.h"

using platform::TIniFile;

TEST(IniFile, MissingFileGivesDefaultsAndIsWrittenOnUpdate) {
  cvxtest::TempDir dir;
  auto path = dir / "new.ini";
  {
    TIniFile ini(path);
    EXPECT_TRUE(ini.Loaded());
    EXPECT_EQ(ini.ReadString("A", "x", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("A", "x", 7), 7);
    EXPECT_TRUE(ini.ReadBool("A", "x", true));
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteInteger("A", "x", -12);
    ini.WriteBool("B", "flag", true);
  } // the destructor writes the changes
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "[A]\nx=-12\n\n[B]\nflag=1\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.ini.~tmp"));
}

TEST(IniFile, NamesIgnoreCaseAndTitleLineAndCommentsSurviveAWrite) {
  cvxtest::TempDir dir;
  auto path = dir / "view.txt";
  cvxtest::WriteFileBytes(path, "* Viewer *\r\n[BOX]\r\n; kept\r\nLeft = 10 \r\nTop=20\r\n\r\n[Mark]\r\nSize=3\r\n");
  TIniFile ini(path);
  ASSERT_TRUE(ini.Loaded());
  EXPECT_EQ(ini.Preamble(), std::vector<std::string>{"* Viewer *"});
  EXPECT_EQ(ini.ReadString("box", "LEFT", ""), "10"); // value trimmed, CR stripped
  EXPECT_EQ(ini.ReadInteger("BOX", "top", 0), 20);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"BOX", "Mark"}));
  EXPECT_EQ(ini.ReadSection("Box"), (std::vector<std::string>{"Left", "Top"}));

  ini.WriteInteger("box", "TOP", 25);  // replaces the key, keeps its spelling
  ini.WriteInteger("box", "Width", 5); // new key after the last key of the section
  ini.DeleteKey("MARK", "size");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "* Viewer *\n[BOX]\n; kept\nLeft = 10 \nTop=25\nWidth=5\n\n[Mark]\n");

  TIniFile again(path);
  EXPECT_EQ(again.ReadInteger("Box", "width", 0), 5);
  EXPECT_FALSE(again.ValueExists("Mark", "Size"));
  EXPECT_TRUE(again.SectionExists("MARK"));
}

TEST(IniFile, UnreadableNumbersGiveDefaults) {
  cvxtest::TempDir dir;
  auto path = dir / "n.ini";
  cvxtest::WriteFileBytes(path, "[S]\na=12abc\nb=\nc=0x1F\nd=2147483648\ne=-2147483648\nf= 0 \ng=yes\nh=$FFFFFFFF\n");
  TIniFile ini(path);
  struct {
    const char *Key;
    int32_t Expected;
  } cases[] = {{"a", 99}, {"b", 99}, {"c", 31}, {"d", 99}, {"e", INT32_MIN}, {"f", 0}, {"g", 99}, {"h", -1}};
  for (const auto &c : cases)
    EXPECT_EQ(ini.ReadInteger("S", c.Key, 99), c.Expected) << c.Key;
  EXPECT_TRUE(ini.ReadBool("S", "g", true));
  EXPECT_FALSE(ini.ReadBool("S", "f", true));
}

TEST(IniFile, ValueWithLineBreakCannotAddKeys) {
  cvxtest::TempDir dir;
  auto path = dir / "p.ini";
  {
    TIniFile ini(path);
    ini.WriteString("Scans", "Name", "a\n[Evil]\nx=1");
  }
  TIniFile ini(path);
  EXPECT_FALSE(ini.SectionExists("Evil"));
  EXPECT_FALSE(ini.ValueExists("Scans", "x"));
  EXPECT_EQ(ini.ReadString("Scans", "Name", ""), "a\n[Evil]\nx=1");
}

// Every value reads back as it was written, also after the file is written
// again by another object; only values that need it are quoted.
TEST(IniFile, ValuesRoundTripExactly) {
  struct {
    std::string Value;
    std::string InFile; // as the line shows it
  } cases[] = {
      {"/data/scans/s1.cvx", "/data/scans/s1.cvx"},
      {" /data/lead blank.cvx", "\" /data/lead blank.cvx\""},
      {"/data/trail\t", "\"/data/trail\t\""},
      {"/data/cr\r", "\"/data/cr%0D\""},
      {"/data/cr\r/in/the/middle", "\"/data/cr%0D/in/the/middle\""},
      {"two\nlines", "\"two%0Alines\""},
      {"\"quoted\"", "\"\"quoted\"\""},
      {"\"", "\""},
      {"100% and %0D kept", "100% and %0D kept"},
      {" 100%0D ", "\" 100%250D \""},
      {"C:\\new\\r\\data", "C:\\new\\r\\data"},
      {"", ""},
      {"  ", "\"  \""},
      {"Кириллица ", "\"Кириллица \""},
  };
  cvxtest::TempDir dir;
  const auto path = dir / "values.ini";
  {
    TIniFile ini(path);
    for (size_t i = 0; i < std::size(cases); ++i)
      ini.WriteString("SCANS", "Scan" + std::to_string(i), cases[i].Value);
  }
  const std::string text = cvxtest::ReadFileBytes(path);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NE(text.find("Scan" + std::to_string(i) + "=" + cases[i].InFile + "\n"), std::string::npos) << i;
  {
    TIniFile ini(path); // rewritten around the values by a later change
    ini.WriteInteger("SCANS", "Count", int32_t(std::size(cases)));
  }
  TIniFile ini(path);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadString("SCANS", "Scan" + std::to_string(i), "-"), cases[i].Value) << i;
}

// Files written before values were quoted read as they did, except that a
// value in quotes loses them, as the original platform read it.
TEST(IniFile, OldFilesReadAsBefore) {
  cvxtest::TempDir dir;
  const auto path = dir / "old.ini";
  cvxtest::WriteFileBytes(path, "[A]\na=  padded  \nb=\"C:\\new\\data\"\nc=50%25\nd=\"x\ne=x\"\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "a", "-"), "padded");
  EXPECT_EQ(ini.ReadString("A", "b", "-"), "C:\\new\\data");
  EXPECT_EQ(ini.ReadString("A", "c", "-"), "50%25");
  EXPECT_EQ(ini.ReadString("A", "d", "-"), "\"x");
  EXPECT_EQ(ini.ReadString("A", "e", "-"), "x\"");
}

// Names found through the indexes behave as before: the first of duplicate
// sections and keys wins, lists keep file order without repeats, and keys
// added, deleted and added again land where they did.
TEST(IniFile, DuplicateNamesAndEditsKeepTheirOrder) {
  cvxtest::TempDir dir;
  const auto path = dir / "dup.ini";
  cvxtest::WriteFileBytes(path, "[A]\nk=1\nK=2\nj=3\n\n[b]\nx=1\n[a]\nk=9\nm=4\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("a", "K", "-"), "1");
  EXPECT_FALSE(ini.ValueExists("A", "m")); // only the first section of a name is read
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"k", "j"}));
  ini.DeleteKey("A", "K"); // both lines of the key
  EXPECT_FALSE(ini.ValueExists("A", "k"));
  EXPECT_EQ(ini.ReadString("A", "j", "-"), "3");
  ini.WriteString("A", "n", "5");
  ini.WriteString("A", "k", "6");
  ini.WriteString("B", "y", "2");
  ini.EraseSection("a"); // both sections of the name
  ini.WriteString("A", "z", "7");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "[b]\nx=1\ny=2\n\n[A]\nz=7\n");
}

TEST(IniFile, FailedWriteKeepsTheOldFile) {
  cvxtest::TempDir dir;
  auto path = dir / "keep.ini";
  cvxtest::WriteFileBytes(path, "[A]\nx=1\n");
  ::chmod(path.c_str(), 0666);
  cvxtest::ShareWithUnprivileged(dir.Path());
  TIniFile ini(path);
  ini.WriteInteger("A", "x", 2);
  // A folder that takes no new file from the user makes the write fail.
  const cvxtest::RUnprivilegedRun run =
      cvxtest::RunUnprivileged([&] {
        const bool written = ini.UpdateFile();
        return std::to_string(written) + " " + std::to_string(ini.Errno());
      });
  ASSERT_TRUE(run.Ran) << run.Failure;
  EXPECT_EQ(run.Output, "0 " + std::to_string(EACCES));
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "[A]\nx=1\n");
  EXPECT_EQ(cvxtest::FolderNames(dir.Path()), std::vector<std::string>{"keep.ini"});
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ini.Errno(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "[A]\nx=2\n");
}

// A write that fails part-way (the file system refuses the new file's bytes
// from any byte on) is told as failed, leaves the file as it was, and is
// never written afterwards by the object's end, though its values stay
// unsaved. A save asked for again may still write them, and what is set
// after that success reaches the file at the object's end as before.
TEST(IniFile, AFailedWriteIsNeverWrittenByTheDestructor) {
  const std::string old = "[A]\nx=1\n";
  const std::string value(300, 'v');
  const size_t size = ("[A]\nx=" + value + "\n").size();
  int runs = 0;
  for (size_t cap = 0; cap < size; cap += 23) {
    SCOPED_TRACE("the file system takes " + std::to_string(cap) + " bytes");
    cvxtest::TempDir dir;
    const auto path = dir / "keep.ini";
    cvxtest::WriteFileBytes(path, old);
    {
      TIniFile ini(path);
      ini.WriteString("A", "x", value);
      bool written = true;
      {
        const cvxtest::FileSizeLimit limit(cap);
        ASSERT_TRUE(limit.Ok());
        written = ini.UpdateFile();
      }
      EXPECT_FALSE(written);
      EXPECT_EQ(ini.Errno(), EFBIG);
      EXPECT_EQ(cvxtest::ReadFileBytes(path), old);
      ++runs;
    }
    EXPECT_EQ(cvxtest::ReadFileBytes(path), old) << "the destructor wrote a save told as failed";
    EXPECT_EQ(cvxtest::FolderNames(dir.Path()), std::vector<std::string>{"keep.ini"});
  }
  EXPECT_GE(runs, 10);
  // Asked again, the save is made; values set after it go at the end.
  cvxtest::TempDir dir;
  const auto path = dir / "keep.ini";
  cvxtest::WriteFileBytes(path, old);
  {
    TIniFile ini(path);
    ini.WriteString("A", "x", value);
    {
      const cvxtest::FileSizeLimit limit(1);
      ASSERT_FALSE(ini.UpdateFile());
    }
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(cvxtest::ReadFileBytes(path), "[A]\nx=" + value + "\n");
    ini.WriteInteger("A", "y", 2);
  }
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "[A]\nx=" + value + "\ny=2\n");
}

// A file reached through a link (into another folder) stays a link, and the
// file it leads to gets the values and keeps its mode; a plain file keeps its
// mode too. Whatever stands at the name writes once used for their copy (a
// file of the user's, a link to another file) is neither written nor
// followed.
TEST(IniFile, ALinkStaysALinkAndTheOldCopyNameIsLeftAlone) {
  namespace fs = std::filesystem;
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "plain file");
    cvxtest::TempDir dir;
    fs::create_directory(dir / "real");
    const fs::path real = dir / "real" / "region.ini";
    cvxtest::WriteFileBytes(real, "[Region]\nX1=0\n");
    ::chmod(real.c_str(), 0640);
    const fs::path name = link ? dir / "region.ini" : real;
    if (link)
      fs::create_symlink("real/region.ini", name);
    cvxtest::WriteFileBytes(dir / "victim", "victim");
    fs::create_symlink(dir / "victim", name.string() + ".~tmp");
    if (link)
      cvxtest::WriteFileBytes(real.string() + ".~tmp", "mine");
    {
      TIniFile ini(name);
      ini.WriteString("Region", "X1", "12.5");
      ASSERT_TRUE(ini.UpdateFile()) << ini.Errno();
    }
    EXPECT_EQ(fs::is_symlink(name), link);
    EXPECT_EQ(cvxtest::ReadFileBytes(real), "[Region]\nX1=12.5\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(cvxtest::ReadFileBytes(dir / "victim"), "victim");
    EXPECT_EQ(cvxtest::ReadFileBytes(real.string() + ".~tmp"), link ? "mine" : "victim");
    EXPECT_TRUE(fs::is_symlink(name.string() + ".~tmp"));
    EXPECT_EQ(cvxtest::FolderNames(dir / "real").size(), 2u) << "the file and the user's file only";
  }
}

// A pipe at the name (its reader waiting on it) is neither waited on nor
// replaced by a file: it reads as unreadable and is not written.
TEST(IniFile, APipeIsNeitherWaitedOnNorReplaced) {
  cvxtest::TempDir dir;
  const auto fifo = dir / "region.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool loaded = true, written = true;
  int error = 0;
  EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe(
      [&] {
        TIniFile ini(fifo);
        loaded = ini.Loaded();
        ini.WriteString("Region", "X1", "1");
        written = ini.UpdateFile();
        error = ini.Errno();
      },
      fifo));
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EINVAL);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(cvxtest::FolderNames(dir.Path()), std::vector<std::string>{"region.ini"});
}

// Writers nested in a save (a project, a settings file) write the save's
// new copy itself: no copy of the copy is made beside it. A file merely
// named like such a copy is replaced as any file is.
TEST(IniFile, TheCopyOfARunningSaveIsWrittenDirectly) {
  cvxtest::TempDir dir;
  const auto target = dir / "site.qip";
  cvxtest::WriteFileBytes(target, "[SCANS]\nCount=0\n");
  platform::TReplacingFile out;
  ASSERT_TRUE(out.Create(target));
  EXPECT_TRUE(platform::IsRunningSaveTemp(out.Path()));
  EXPECT_FALSE(platform::IsRunningSaveTemp(target));
  const auto copy = out.Path();
  auto inode = [](const std::filesystem::path &aFile) {
    struct stat st {};
    return ::stat(aFile.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t made = inode(copy);
  {
    TIniFile ini(copy);
    ini.WriteInteger("SCANS", "Count", 2);
    ASSERT_TRUE(ini.UpdateFile()) << ini.Errno();
    EXPECT_EQ(cvxtest::FolderNames(dir.Path()),
              (std::vector<std::string>{"site.qip", copy.filename().string()}));
    EXPECT_EQ(inode(copy), made) << "written, not replaced";
  }
  ASSERT_TRUE(out.Commit());
  EXPECT_FALSE(platform::IsRunningSaveTemp(copy));
  EXPECT_EQ(cvxtest::ReadFileBytes(target), "[SCANS]\nCount=2\n");
  EXPECT_EQ(cvxtest::FolderNames(dir.Path()), std::vector<std::string>{"site.qip"});
}

TEST(IniFile, EraseSectionAndUnreadableFile) {
  cvxtest::TempDir dir;
  auto path = dir / "e.ini";
  cvxtest::WriteFileBytes(path, "[A]\nx=1\n[B]\ny=2\n");
  {
    TIniFile ini(path);
    ini.EraseSection("a");
  }
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "[B]\ny=2\n");
  // A folder cannot be read as a file.
  TIniFile bad(dir.Path());
  EXPECT_FALSE(bad.Loaded());
  EXPECT_EQ(bad.ReadInteger("B", "y", 4), 4);
}

TEST(IniFile, WindowsLineEndsWhenAsked) {
  cvxtest::TempDir dir;
  auto path = dir / "crlf.ini";
  cvxtest::WriteFileBytes(path, "* title *\r\n\r\n[A]\r\n\r\n[B]\r\n");
  {
    TIniFile ini(path);
    ini.SetLineBreak("\r\n");
    ini.WriteInteger("A", "x", 1);
    ini.WriteString("B", "y", "z");
    ASSERT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(cvxtest::ReadFileBytes(path), "* title *\r\n\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=z\r\n");
}

// What a rewrite must not change: a value whose line ends in a stray CR, and
// the first section of a file that starts with two byte-order marks.
TEST(IniFile, StrayCarriageReturnsAndRepeatedByteOrderMarksSurviveARewrite) {
  cvxtest::TempDir dir;
  const auto file = dir / "x.ini";
  cvxtest::WriteFileBytes(file, "\xEF\xBB\xBF\xEF\xBB\xBF[Main]\r\nPath=C:\\data\r\r\nCount=3\r\n");
  {
    platform::TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("Main", "Path", "-"), "C:\\data");
    EXPECT_EQ(ini.ReadInteger("Main", "Count", 0), 3);
    ini.WriteInteger("Main", "Count", 4);
    ASSERT_TRUE(ini.UpdateFile());
  }
  platform::TIniFile again(file);
  EXPECT_EQ(again.ReadString("Main", "Path", "-"), "C:\\data");
  EXPECT_EQ(again.ReadInteger("Main", "Count", 0), 4);
  EXPECT_TRUE(again.SectionExists("Main"));
}

namespace {

namespace fs = std::filesystem;

// Another program's save of the file, at the moment the test sets.
const char kTheirs[] = "[Region]\nMinX=7\nMaxX=9\n; theirs\n";

void TheirSaveRenamedOver(const fs::path &aFile) {
  cvxtest::WriteFileBytes(aFile.string() + ".theirs", kTheirs);
  fs::rename(aFile.string() + ".theirs", aFile);
}

// Writes into the file itself, keeping its size: only its bytes tell.
void TheirWriteInPlaceOfTheSameSize(const fs::path &aFile) {
  std::string bytes = cvxtest::ReadFileBytes(aFile);
  bytes[bytes.find("MinX=1") + 5] = '8';
  const int fd = ::open(aFile.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  ::close(fd);
}

// Done once, by the next save's lock taking: another program saving while
// this save runs.
std::function<void()> &WhileTheSaveRuns() {
  static std::function<void()> action;
  return action;
}

int FlockAfterTheOtherSave(int aFd, int aOperation) {
  if (const std::function<void()> action = std::exchange(WhileTheSaveRuns(), nullptr))
    action();
  return ::flock(aFd, aOperation);
}

struct RefusalCase {
  const char *Name;
  bool FileAtStart;
  std::function<void(const fs::path &)> AfterTheRead, WhileTheSaveRuns;
};

class IniFileRefused : public ::testing::TestWithParam<RefusalCase> {};

// Another program saved the file after this object read it, or while its
// save ran: the write is refused with the words for it, and the refusal
// stands. The object counts as saved, so neither a later UpdateFile, with
// or without new values, nor its destructor writes: the other program's
// file stays as it wrote it, byte for byte, and no copy is left beside it.
TEST_P(IniFileRefused, LeavesTheOtherProgramsFileByteForByte) {
  const RefusalCase &c = GetParam();
  const cvxtest::TFlockStandIn standIn(FlockAfterTheOtherSave);
  cvxtest::TempDir dir;
  const fs::path file = dir / "site.rgn";
  const std::string ours = "[Region]\nMinX=1\nMaxX=2\n; ours\n";
  if (c.FileAtStart)
    cvxtest::WriteFileBytes(file, ours);
  std::string theirs;
  const auto theirSave = [&](const std::function<void(const fs::path &)> &aSave) {
    aSave(file);
    theirs = cvxtest::ReadFileBytes(file);
  };
  {
    TIniFile ini(file);
    ASSERT_TRUE(ini.Loaded());
    ini.WriteString("Region", "MinX", "0.25");
    if (c.AfterTheRead)
      theirSave(c.AfterTheRead);
    if (c.WhileTheSaveRuns)
      WhileTheSaveRuns() = [&] { theirSave(c.WhileTheSaveRuns); };
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_FALSE(WhileTheSaveRuns()) << "the other save was made";
    EXPECT_EQ(ini.Errno(), platform::kSaveTargetChanged);
    EXPECT_NE(platform::DescribeSaveFailure(ini.Errno(), file).find("it was not saved over"), std::string::npos);
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ini.Errno(), platform::kSaveTargetChanged);
    ini.WriteString("Region", "MaxX", "1.75");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ini.Errno(), platform::kSaveTargetChanged);
    EXPECT_EQ(ini.ReadString("Region", "MaxX", ""), "1.75") << "the values stay in memory";
  } // the destructor
  ASSERT_FALSE(theirs.empty());
  EXPECT_NE(theirs, ours);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), theirs);
  EXPECT_EQ(cvxtest::FolderNames(dir.Path()), std::vector<std::string>{"site.rgn"});
}

INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileRefused,
    ::testing::Values(RefusalCase{"TheirSaveRenamedOverItAfterTheRead", true, TheirSaveRenamedOver, nullptr},
                      RefusalCase{"TheirSaveMadeItAfterTheRead", false, TheirSaveRenamedOver, nullptr},
                      RefusalCase{"TheirWriteIntoItOfTheSameSizeAfterTheRead", true, TheirWriteInPlaceOfTheSameSize,
                                  nullptr},
                      RefusalCase{"TheirSaveRenamedOverItWhileTheSaveRan", true, nullptr, TheirSaveRenamedOver},
                      RefusalCase{"TheirWriteIntoItOfTheSameSizeWhileTheSaveRan", true, nullptr,
                                  TheirWriteInPlaceOfTheSameSize}),
    [](const ::testing::TestParamInfo<RefusalCase> &aInfo) { return std::string(aInfo.param.Name); });

// The neighbour of those refusals: with nothing between, each UpdateFile
// writes, the second one over the object's own first write.
TEST(IniFile, ItsOwnEarlierWriteIsNoOtherProgramsSave) {
  cvxtest::TempDir dir;
  const fs::path file = dir / "site.rgn";
  cvxtest::WriteFileBytes(file, "[Region]\nMinX=1\n");
  TIniFile ini(file);
  ini.WriteString("Region", "MinX", "0.25");
  ASSERT_TRUE(ini.UpdateFile()) << ini.Errno();
  ini.WriteString("Region", "MaxX", "1.75");
  ASSERT_TRUE(ini.UpdateFile()) << ini.Errno();
  EXPECT_EQ(cvxtest::ReadFileBytes(file), "[Region]\nMinX=0.25\nMaxX=1.75\n");
}

} // namespace
