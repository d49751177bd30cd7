/*
 * Exercises the vrxSystem helpers: byte clamping, INI float reading and writing under either
 * decimal separator, path and filter strings, rounding and fixed-point formatting, recursive file
 * search, deleting folders that contain links, block copying, a delay that pumps messages, and
 * environment queries. The decimal separator is a program-wide setting, so the tests that change
 * it hold a SeparatorScope and the next test starts with "." again. The file tests work inside a
 * cvxtest::TempDir. The copy test lowers the process file size limit to force short writes, and
 * puts the limit and the SIGXFSZ handler back before it checks results.
 */
#include "foundation/vrxSystem.h"

#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>

namespace {

// Sets the program's decimal separator for one test and restores ".".
struct SeparatorScope {
  explicit SeparatorScope(char aSep) { platform::SetDecimalSeparator(aSep); }
  // This restores '.', not the value that was set before, so nesting one scope inside another
  // would not bring back an outer comma.
  ~SeparatorScope() { platform::SetDecimalSeparator('.'); }
};

} // namespace

TEST(System, ClampToByte) {
  EXPECT_EQ(ClampToByte(-7), 0);
  EXPECT_EQ(ClampToByte(0), 0);
  EXPECT_EQ(ClampToByte(200), 200);
  EXPECT_EQ(ClampToByte(255), 255);
  EXPECT_EQ(ClampToByte(300), 255);
  // INT32_MIN checks the lower bound at the very end of the int range, not only for small
  // negatives.
  EXPECT_EQ(ClampToByte(INT32_MIN), 0);
}

TEST(System, IniFloatRoundTripWritesPointAndReadsEitherSeparator) {
  cvxtest::TempDir dir;
  auto path = dir / "f.ini";
  // The file holds a comma value, a point value and several entries that are not valid numbers (a
  // word, an empty value, two separators, NAN), to show which reads fall back to the default.
  cvxtest::WriteFileBytes(path, "[S]\ncomma=2,75\npoint=2.75\nword=abc\nempty=\ntwo=1.5.5\nexp=1.5E-7\nnan=NAN\n");
  // Every read must give the same result whichever separator is current.
  for (char sep : {'.', ','}) {
    SeparatorScope scope(sep);
    platform::TIniFile ini(path);
    EXPECT_EQ(ReadIniFloat(ini, "S", "comma", 0), 2.75) << sep;
    // Section and key match without regard to case: "s" and "POINT" find "point" in [S].
    EXPECT_EQ(ReadIniFloat(ini, "s", "POINT", 0), 2.75) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "word", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "empty", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "two", -1), -1) << sep;
    // The exponent form is accepted, but NAN is rejected the same way as a word.
    EXPECT_EQ(ReadIniFloat(ini, "S", "exp", -1), 1.5e-7) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "nan", -1), -1) << sep;
    EXPECT_EQ(ReadIniFloat(ini, "S", "missing", 0.1), 0.1) << sep;
  }
  {
    SeparatorScope scope(',');
    platform::TIniFile ini(path);
    // The values are written while ',' is the separator, to prove that the saved text still uses
    // '.'.
    WriteIniFloat(ini, "W", "a", -0.125);
    WriteIniFloat(ini, "W", "b", 1.0 / 3.0);
    WriteIniFloat(ini, "W", "c", 1e20);
    WriteIniFloat(ini, "W", "d", 123456.0);
    WriteIniFloat(ini, "W", "e", 0.00001);
    WriteIniFloat(ini, "W", "f", 0.0000015);
    // The file is saved inside the scope so that the plain reopen below sees section W.
    ASSERT_TRUE(ini.UpdateFile());
  }
  platform::TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("W", "a", ""), "-0.125");
  // 1/3 is written with 15 significant digits.
  EXPECT_EQ(ini.ReadString("W", "b", ""), "0.333333333333333");
  // Very large and very small values switch to a capital-E exponent with no plus sign or leading
  // zeros: 1e20 becomes "1E20" and 1.5e-6 becomes "1.5E-6", while 0.00001 stays plain.
  EXPECT_EQ(ini.ReadString("W", "c", ""), "1E20");
  EXPECT_EQ(ini.ReadString("W", "d", ""), "123456");
  EXPECT_EQ(ini.ReadString("W", "e", ""), "0.00001");
  EXPECT_EQ(ini.ReadString("W", "f", ""), "1.5E-6");
  // The exponent form written above reads back as the exact value.
  EXPECT_EQ(ReadIniFloat(ini, "W", "c", 0), 1e20);
}

TEST(System, PathHelpers) {
  // An empty path gets no slash; otherwise a '/' is added only when the path does not already end
  // with one.
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("/a"), "/a/");
  EXPECT_EQ(AddBackslash("/a/"), "/a/");
  // GetParentDir ignores one trailing slash and keeps the parent's own slash; a bare name or the
  // root gives an empty string.
  EXPECT_EQ(GetParentDir("/A/B/"), "/A/");
  EXPECT_EQ(GetParentDir("/A/B"), "/A/");
  EXPECT_EQ(GetParentDir("f.txt"), "");
  EXPECT_EQ(GetParentDir("/"), "");
  // LastPos is 1-based and returns 0 when the text is absent: the last "ab" starts at index 4, so
  // the result is 5.
  EXPECT_EQ(LastPos("ab", "xabyab"), 5);
  EXPECT_EQ(LastPos("q", "abc"), 0);

  struct {
    const char *Base, *Path, *Expected;
  } rel[] = {
      {"/A/B/", "/A/C/f.txt", "../C/f.txt"},
      {"/A/B/", "/A/B/f.txt", "f.txt"},
      {"/A/B/", "/A/B/C/f.txt", "C/f.txt"},
      {"/A/B/", "/X/f.txt", "../../X/f.txt"},
      // "/B/" occurs inside the path but does not begin it.
      {"/B/", "/A/B/f.txt", "../A/B/f.txt"},
      {"", "/A/f.txt", "/A/f.txt"},
  };
  // GetRelativePath adds one "../" for each base folder the path does not share, and returns the
  // path unchanged when the base is empty.
  for (const auto &c : rel)
    EXPECT_EQ(GetRelativePath(c.Base, c.Path), c.Expected) << c.Base << " " << c.Path;

  // The filter alternates description and mask, separated by '|'; the index picks the n-th pair,
  // counting from 1.
  const std::string filter = "Text (*.txt)|*.txt|All (*.*)|*.*";
  // The result is mask "*.txt" with its '*' dropped.
  EXPECT_EQ(GetFilterExt(filter, 1), ".txt");
  EXPECT_EQ(GetFilterExt(filter, 2), ""); // the last mask is not ended by "|"
  EXPECT_EQ(GetFilterExt(filter + "|", 2), ".*");
  // An index past the last pair, or 0, gives an empty string.
  EXPECT_EQ(GetFilterExt(filter, 3), "");
  EXPECT_EQ(GetFilterExt(filter, 0), "");
}

TEST(System, NumbersAndSeparators) {
  // Rounding is half to even: 2.5 becomes 2 and 3.5 becomes 4.
  EXPECT_EQ(RoundToDecimals(2.5, 0), 2.0);
  EXPECT_EQ(RoundToDecimals(3.5, 0), 4.0);
  EXPECT_EQ(RoundToDecimals(0.125, 2), 0.12); // 12.5 ties to even
  EXPECT_EQ(RoundToDecimals(-1.2345, 3), -1.234);
  // Only the fractional day counts, times 86400: 1.5 gives 0.5*86400 = 43200, and 45000.25 gives
  // 0.25*86400 = 21600.
  EXPECT_EQ(SecondsOfDay(1.5), 43200.0);
  EXPECT_EQ(SecondsOfDay(45000.25), 21600.0);

  // Exactly the requested number of decimals is produced, padded with zeros; with 0 decimals the
  // separator still ends the text, as in "3.".
  EXPECT_EQ(FloatToStrDecimals(3.1, 2), "3.10");
  EXPECT_EQ(FloatToStrDecimals(3.1, 0), "3.");
  EXPECT_EQ(FloatToStrDecimals(0.125, 2), "0.12");
  EXPECT_EQ(FloatToStrDecimals(-2, 1), "-2.0");
  EXPECT_EQ(FloatToStrDecimals(1234.5678, 6), "1234.567800");
  // Always the plain fixed-point form, never an exponent.
  EXPECT_EQ(FloatToStrDecimals(4e-6, 6), "0.000004");
  EXPECT_EQ(FloatToStrDecimals(-4e-6, 6), "-0.000004");
  // 4e-8 rounds to zero at 6 decimals but still shows all six places.
  EXPECT_EQ(FloatToStrDecimals(4e-8, 6), "0.000000");
  EXPECT_EQ(FloatToStrDecimals(1e16, 6), "10000000000000000.000000");
  EXPECT_EQ(FloatToStrDecimals(1e16, 0), "10000000000000000.");
  EXPECT_EQ(FloatToStrDecimals(-1e20, 2), "-100000000000000000000.00");
  EXPECT_EQ(FloatToStrDecimals(0.5, 0), "0.");
  // The '.' is swapped for the given character.
  EXPECT_EQ(ReplaceDecimalSeparator("45123.5", '_'), "45123_5");
  // Either separator is rewritten into the current one, which is '.' here.
  EXPECT_EQ(NormalizeDecimalSeparator("2,75"), "2.75");

  // The separator stays ',' from here to the end of the test.
  SeparatorScope scope(',');
  EXPECT_EQ(FloatToStrDecimals(3.1, 2), "3,10");
  EXPECT_EQ(FloatToStrDecimals(4e-6, 6), "0,000004");
  EXPECT_EQ(FloatToStrDecimals(1e16, 1), "10000000000000000,0");
  // Only the first current separator is replaced: "1,5,5" becomes "1.5,5".
  EXPECT_EQ(ReplaceDecimalSeparator("1,5,5", '.'), "1.5,5");
  EXPECT_EQ(NormalizeDecimalSeparator("2.75"), "2,75");
  EXPECT_EQ(NormalizeDecimalSeparator("2,75"), "2,75");
}

TEST(System, FindFilesListsSubFoldersFirstInNameOrder) {
  cvxtest::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path root = dir / "root";
  fs::create_directories(root / "Sub1" / "inner");
  fs::create_directories(root / "sub2");
  for (const char *f : {"b.txt", "A.txt", "c.dat", "Sub1/y.txt", "Sub1/inner/x.txt", "sub2/z.txt"})
    cvxtest::WriteFileBytes(root / f, "x");
  // A link back to the top must not make the walk endless.
  fs::create_directory_symlink(root, root / "Sub1" / "loop");

  // Expected entries are full paths made of the folder plus '/'.
  const std::string r = root.string() + "/";
  // The stale entry shows that FindFiles clears the list before filling it.
  std::vector<std::string> list{"stale"};
  // "*.TXT" matches the .txt names and leaves out c.dat. Subfolder contents come first, then the
  // folder's own files, each group in name order; nothing is listed under the Sub1/loop link.
  FindFiles(root.string(), "*.TXT", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{r + "Sub1/inner/x.txt", r + "Sub1/y.txt", r + "sub2/z.txt",
                                            r + "A.txt", r + "b.txt"}));

  // With true, matching folders are listed after the files and no subfolder contents appear; the
  // trailing '/' on the folder is accepted.
  FindFiles(r, "*.*", list, true); // folders match too; "." and ".." never
  EXPECT_EQ(list, (std::vector<std::string>{r + "A.txt", r + "b.txt", r + "c.dat", r + "Sub1", r + "sub2"}));

  // A missing folder gives an empty list rather than an error.
  FindFiles((dir / "missing").string(), "*.*", list, false);
  EXPECT_TRUE(list.empty());
}

TEST(System, DeleteDirectoryRemovesLinksNotTheirTargets) {
  cvxtest::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "outside");
  cvxtest::WriteFileBytes(dir / "outside" / "keep.txt", "keep");
  fs::create_directories(dir / "victim" / "sub");
  cvxtest::WriteFileBytes(dir / "victim" / "a.txt", "a");
  cvxtest::WriteFileBytes(dir / "victim" / "sub" / "b.txt", "b");
  // One link to a folder and one link to a file sit inside the tree being deleted.
  fs::create_directory_symlink(dir / "outside", dir / "victim" / "sub" / "dirlink");
  fs::create_symlink(dir / "outside" / "keep.txt", dir / "victim" / "filelink");

  EXPECT_TRUE(DeleteDirectory((dir / "victim").string() + "/"));
  // symlink_status confirms that nothing is left, not even a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "victim")));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "outside" / "keep.txt"), "keep");

  // The folder given may itself be a link: only the link goes.
  fs::create_directory_symlink(dir / "outside", dir / "toplink");
  EXPECT_TRUE(DeleteDirectory((dir / "toplink").string() + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "toplink")));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "outside" / "keep.txt"), "keep");

  // A missing folder reports false.
  EXPECT_FALSE(DeleteDirectory((dir / "missing").string() + "/"));
}

TEST(System, CopyFileByBlocksCopiesOrFailsWithoutLeavingHalfAFile) {
  cvxtest::TempDir dir;
  namespace fs = std::filesystem;
  std::string data;
  for (int i = 0; i < 100003; ++i)
    data += static_cast<char>(i * 7 % 251);
  const std::string src = (dir / "src.bin").string();
  const std::string dst = (dir / "dst.bin").string();
  cvxtest::WriteFileBytes(src, data);
  // The longer old target checks that the result is cut down to the source length.
  cvxtest::WriteFileBytes(dst, std::string(300000, 'z')); // a longer file is replaced
  EXPECT_TRUE(CopyFileByBlocks(src, dst));
  EXPECT_EQ(cvxtest::ReadFileBytes(dst), data);

  EXPECT_FALSE(CopyFileByBlocks((dir / "none").string(), dst));
  EXPECT_FALSE(CopyFileByBlocks(src, (dir / "nofolder" / "x.bin").string()));
  EXPECT_FALSE(CopyFileByBlocks(src, dir.Path().string())); // a folder is no file
  // Copying a file onto itself fails and leaves the source intact.
  EXPECT_FALSE(CopyFileByBlocks(src, src));
  EXPECT_EQ(cvxtest::ReadFileBytes(src), data);

  // A file size limit makes the writes stop short, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 5000;
  // Ignoring SIGXFSZ makes an over-limit write fail with an error instead of ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so it can be raised back to the saved value.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool copied = CopyFileByBlocks(src, (dir / "short.bin").string());
  // The limit goes back before any check, so a failure here cannot leave later tests limited.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(copied);
  // When the target did not exist before, no partial file is left.
  EXPECT_FALSE(fs::exists(dir / "short.bin"));

  // Over an existing file: the failed copy leaves that file whole, and no
  // part of the copy beside it.
  cvxtest::WriteFileBytes(dir / "kept.bin", "the old contents");
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool over = CopyFileByBlocks(src, (dir / "kept.bin").string());
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(over);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "kept.bin"), "the old contents");
  size_t files = 0;
  for (const auto &e : fs::directory_iterator(dir.Path()))
    files += e.path().filename().string().find(".~copy") != std::string::npos;
  EXPECT_EQ(files, 0u);
  // Through a link the file it names is replaced and the link stays.
  fs::create_symlink(dir / "kept.bin", dir / "link.bin");
  // Copying through a link writes the file the link names.
  EXPECT_TRUE(CopyFileByBlocks(src, (dir / "link.bin").string()));
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "kept.bin"), data);
}

TEST(System, DelayPumpsMessagesUntilTheIntervalHasPassed) {
  int pumped = 0;
  // The hook counts each time messages are pumped during the delay.
  platform::SetProcessMessagesHook([&] { ++pumped; });
  auto start = std::chrono::steady_clock::now();
  DelayMs(30);
  auto waited = std::chrono::steady_clock::now() - start;
  // steady_clock is used so that clock adjustments cannot shorten the measured wait.
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_GE(pumped, 1);
  pumped = 0;
  // A zero delay still pumps messages exactly once.
  DelayMs(0);
  EXPECT_EQ(pumped, 1);
  // The hook is cleared so the lambda, which captures the local counter, does not outlive the
  // test.
  platform::SetProcessMessagesHook(nullptr);
}

TEST(System, EnvironmentQueries) {
  std::string tmp = GetTempDir();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(tmp));

  int32_t major = -1, minor = -1, build = -1;
  // major >= 2 is only a sanity bound.
  EXPECT_TRUE(GetOSVersion(major, minor, build));
  EXPECT_GE(major, 2);
  EXPECT_GE(minor, 0);
  EXPECT_GE(build, 0);

  // A large block counts while it is held.
  const uint32_t before = GetTotalAddrSpace();
  // The block is 64 MiB, which is 64 << 20 bytes.
  constexpr size_t kSize = 64u << 20;
  static char *volatile block = nullptr; // kept visible so the allocation stays
  block = new char[kSize];
  // The comparison treats the result as bytes, so it must grow by at least the 64 MiB being held.
  EXPECT_GE(GetTotalAddrSpace(), before + kSize);
  delete[] block;
}
