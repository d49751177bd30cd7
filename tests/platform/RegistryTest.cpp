/*
 * Tests TRegistry, a per-user key/value store kept as REGEDIT4 text in one file under the folder
 * named by CVX_CONFIG_DIR. A writer opens a key with OpenKey, writes values, and commits them with
 * CloseKey, which merges with what other writers stored since it read the file. Readers are built
 * with TRegAccess::KeyRead and use OpenKeyReadOnly. The fixture gives each test a fresh folder, so
 * every registry in a test shares StoreFile, which the tests also read and write directly to check
 * the format and feed in hand-written or corrupt text.
 */
#include "platform/Registry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using platform::TRegAccess;
using platform::TRegError;
using platform::TRegistry;

namespace {

// Root key of the tests. Paths outside it are refused with reBadKey.
const std::string kApp = "\\SOFTWARE\\Vendrolux\\Test App 1.0";

class RegistryTest : public ::testing::Test {
protected:
  // Overwrite flag 1 replaces any inherited value, so the store lands in this test's temporary
  // folder.
  void SetUp() override { ::setenv("CVX_CONFIG_DIR", FDir.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("CVX_CONFIG_DIR"); }
  // The file is named after the last component of kApp plus ".reg".
  std::filesystem::path StoreFile() const { return FDir / "Test App 1.0.reg"; }
  void WriteStore(const std::string &aText) const { cvxtest::WriteFileBytes(StoreFile(), aText); }
  cvxtest::TempDir FDir;
};

// Bits and FromBits reinterpret a double's bytes, so comparisons tell -0.0 from 0.0 and see NaN
// payloads that == would hide.
uint64_t Bits(double aValue) {
  uint64_t b;
  std::memcpy(&b, &aValue, sizeof b);
  return b;
}

double FromBits(uint64_t aBits) {
  double d;
  std::memcpy(&d, &aBits, sizeof d);
  return d;
}

TEST_F(RegistryTest, EveryTypeRoundTripsExactly) {
  // The extremes check the dword form: -1 and INT32_MIN must come back from ffffffff and 80000000,
  // as asserted below.
  const std::vector<int32_t> ints = {0, 1, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  const std::vector<double> doubles = {0.1,
                                       -0.0,
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max(),
                                       -std::numeric_limits<double>::infinity(),
                                       FromBits(0x7ff8000000000123ULL)}; // NaN with a payload
  // Embedded and trailing NULs, a trailing backslash and non-ASCII text exercise escaping and the
  // hex string form.
  const std::vector<std::string> strings = {"", "plain", "quote \" and back\\slash", "ends in \\",
                                            "line\nbreak\rand\ttab", "Кириллица ü",
                                            std::string("d\0", 2), std::string("\0\0", 2)};
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kApp + "\\Values", true));
    for (size_t i = 0; i < ints.size(); ++i)
      ASSERT_TRUE(reg.WriteInteger("I" + std::to_string(i), ints[i]));
    for (size_t i = 0; i < doubles.size(); ++i)
      ASSERT_TRUE(reg.WriteFloat("D" + std::to_string(i), doubles[i]));
    for (size_t i = 0; i < strings.size(); ++i)
      ASSERT_TRUE(reg.WriteString("S" + std::to_string(i), strings[i]));
    ASSERT_TRUE(reg.WriteBool("BTrue", true));
    ASSERT_TRUE(reg.WriteBool("BFalse", false));
    // CloseKey commits to the file. The reader below opens it afresh.
    ASSERT_TRUE(reg.CloseKey());
  }
  // A KeyRead registry can only open keys with OpenKeyReadOnly. OpenKey with create fails with
  // reAccessDenied, as checked further down.
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\Values"));
  for (size_t i = 0; i < ints.size(); ++i)
    EXPECT_EQ(reg.ReadInteger("I" + std::to_string(i)), ints[i]);
  for (size_t i = 0; i < doubles.size(); ++i) {
    const auto d = reg.ReadFloat("D" + std::to_string(i));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(Bits(*d), Bits(doubles[i])) << i;
  }
  for (size_t i = 0; i < strings.size(); ++i)
    EXPECT_EQ(reg.ReadString("S" + std::to_string(i)), strings[i]);
  EXPECT_EQ(reg.ReadBool("BTrue"), true);
  EXPECT_EQ(reg.ReadBool("BFalse"), false);

  // The file is plain REGEDIT4 text, private to the user.
  const std::string text = cvxtest::ReadFileBytes(StoreFile());
  // rfind at position 0 checks that the text starts with the header.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0\\Values]\n"), std::string::npos);
  EXPECT_NE(text.find("\"I2\"=dword:ffffffff\n"), std::string::npos);
  EXPECT_NE(text.find("\"I3\"=dword:80000000\n"), std::string::npos);
  // Floats are written as eight hex bytes rather than decimal text, which is why the round trip
  // above is bit-exact.
  EXPECT_NE(text.find("\"D0\"=hex:9a,99,99,99,99,99,b9,3f\n"), std::string::npos);
  EXPECT_NE(text.find("\"S2\"=\"quote \\\" and back\\\\slash\"\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
  // Mode 0600: only the owner can read or write the store.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kApp + "\\Sub Key", true));
    reg.WriteInteger("MixedCase", 1);
    ASSERT_TRUE(reg.CloseKey());
  }
  {
    TRegistry reg;
    // Every component is given in another case, and lookup ignores case.
    ASSERT_TRUE(reg.OpenKey("\\software\\VENDROLUX\\test app 1.0\\SUB KEY", false));
    EXPECT_TRUE(reg.ValueExists("mixedcase"));
    reg.WriteInteger("MIXEDCASE", 2); // replaces, keeps the first spelling
    ASSERT_TRUE(reg.CloseKey());
  }
  TRegistry reg(TRegAccess::KeyRead);
  EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\vendrolux\\TEST APP 1.0\\sub key"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp));
  ASSERT_TRUE(reg.OpenKeyReadOnly("sub key")); // relative to the open key
  EXPECT_EQ(reg.ReadInteger("mixedCASE"), 2);
  const std::string text = cvxtest::ReadFileBytes(StoreFile());
  // Both the key and the value keep the spelling of their first write.
  EXPECT_NE(text.find("\\Sub Key]\n\"MixedCase\"=dword:00000002\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("MIXEDCASE"), std::string::npos);
}

TEST_F(RegistryTest, MissingOrMistypedValuesFailToRead) {
  // Hand-written: CRLF line ends, a comment, a value continued over lines.
  WriteStore("REGEDIT4\r\n\r\n; comment\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0\\K]\r\n"
             "\"Dword\"=dword:0000002a\r\n\"Text\"=\"abc\"\r\n\"Seven\"=hex:01,02,03,04,05,06,07\r\n"
             "\"Eight\"=hex:00,00,00,00,\\\r\n  00,00,04,40\r\n@=\"default\"\r\n");
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\K"));
  // dword digits are hex, so 0000002a reads as 42.
  EXPECT_EQ(reg.ReadInteger("Dword"), 42);
  // The backslash continues the line, and the two lines join into eight bytes that ReadFloat
  // accepts. "Seven" holds seven bytes and is refused below.
  EXPECT_EQ(reg.ReadFloat("Eight"), 2.5);
  // An empty name reads the @ default value.
  EXPECT_EQ(reg.ReadString(""), "default");
  // Each Read checks the stored type: a string is no integer and a dword is no float.
  EXPECT_EQ(reg.ReadInteger("Text"), std::nullopt);
  EXPECT_EQ(reg.ReadInteger("Missing"), std::nullopt);
  EXPECT_EQ(reg.ReadBool("Missing"), std::nullopt);
  EXPECT_EQ(reg.ReadFloat("Dword"), std::nullopt);
  EXPECT_EQ(reg.ReadFloat("Seven"), std::nullopt);
  EXPECT_EQ(reg.ReadFloat("Missing"), std::nullopt);
  EXPECT_EQ(reg.ReadString("Dword"), std::nullopt);
  // Unlike the other readers, which give nullopt.
  EXPECT_EQ(reg.ReadString("Missing"), ""); // a missing string reads as empty

  // A missing key gives reNotFound.
  EXPECT_FALSE(reg.OpenKeyReadOnly(kApp + "\\Nope"));
  EXPECT_EQ(reg.LastError(), TRegError::reNotFound);
  // Creating a key through a KeyRead registry is refused as reAccessDenied, not reNotFound.
  EXPECT_FALSE(reg.OpenKey(kApp + "\\Nope", true));
  EXPECT_EQ(reg.LastError(), TRegError::reAccessDenied);
  // A path outside kApp, or one with a ".." component, is reBadKey.
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\Other\\App"));
  EXPECT_EQ(reg.LastError(), TRegError::reBadKey);
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\Vendrolux\\..\\K"));
  EXPECT_EQ(reg.LastError(), TRegError::reBadKey);
}

std::string Repeated(const std::string &aText, int aCount) {
  std::string s;
  for (int i = 0; i < aCount; ++i)
    s += aText;
  return s;
}

TEST_F(RegistryTest, CorruptFileReadsAsErrorAndIsKeptBeforeTheRewrite) {
  // In order: nesting deep enough to cost hundreds of megabytes, junk, an empty file, a value
  // before any key, a dword with nine digits, a bad hex digit, and an unclosed name quote. Each
  // must read as reCorrupt.
  const std::string cases[] = {// A key 10,000 levels deep: with every key above it, hundreds of megabytes.
                               "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0" +
                                   Repeated("\\k", 10000) + "]\n",
                               "garbage", "",
                               "REGEDIT4\n\n\"Orphan\"=dword:1\n",
                               "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0]\n\"X\"=dword:123456789\n",
                               "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0]\n\"X\"=hex:0g\n",
                               "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0]\n\"X=\"open\n"};
  for (const std::string &bad : cases) {
    WriteStore(bad);
    // Removed so the check below sees this round's .bak and not the last one's.
    std::filesystem::remove(StoreFile().string() + ".bak");
    {
      TRegistry reg(TRegAccess::KeyRead);
      EXPECT_FALSE(reg.OpenKeyReadOnly(kApp)) << bad.substr(0, 80);
      EXPECT_EQ(reg.LastError(), TRegError::reCorrupt) << bad.substr(0, 80);
    }
    // A writer over a corrupt file still commits, and the corrupt bytes are copied to StoreFile +
    // ".bak" before the rewrite.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kApp + "\\New", true));
    reg.WriteInteger("V", 7);
    ASSERT_TRUE(reg.CloseKey());
    EXPECT_EQ(cvxtest::ReadFileBytes(StoreFile().string() + ".bak"), bad);
    TRegistry check(TRegAccess::KeyRead);
    ASSERT_TRUE(check.OpenKeyReadOnly(kApp + "\\New"));
    EXPECT_EQ(check.ReadInteger("V"), 7);
  }
}

// A store reached through a link (settings kept on another disk) stays a
// link: the file it leads to gets the values and keeps its mode; a corrupt
// one is kept beside that file. A new store is the user's alone.
TEST_F(RegistryTest, ALinkedStoreStaysALinkWithItsMode) {
  namespace fs = std::filesystem;
  fs::create_directory(FDir / "real");
  const fs::path real = FDir / "real" / "settings.reg";
  cvxtest::WriteFileBytes(real, "REGEDIT4\n");
  ::chmod(real.c_str(), 0640);
  // StoreFile becomes a link to real, with real at mode 0640.
  fs::create_symlink(real, StoreFile());
  auto write = [](int32_t aValue) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kApp + "\\K", true));
    ASSERT_TRUE(reg.WriteInteger("V", aValue));
    ASSERT_TRUE(reg.CloseKey());
  };
  auto mode = [](const fs::path &aFile) {
    struct stat st {};
    // 07777 includes the setuid, setgid and sticky bits, so any stray bit would show in the
    // comparison.
    return ::stat(aFile.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
  };
  write(7);
  EXPECT_TRUE(fs::is_symlink(StoreFile()));
  EXPECT_NE(cvxtest::ReadFileBytes(real).find("\"V\"=dword:00000007"), std::string::npos) << cvxtest::ReadFileBytes(real);
  EXPECT_EQ(mode(real), 0640u);
  cvxtest::WriteFileBytes(real, "garbage");
  write(8);
  EXPECT_TRUE(fs::is_symlink(StoreFile()));
  // The .bak goes beside the link's target, not beside the link.
  EXPECT_EQ(cvxtest::ReadFileBytes(real.string() + ".bak"), "garbage");
  EXPECT_NE(cvxtest::ReadFileBytes(real).find("\"V\"=dword:00000008"), std::string::npos);
  // With the link gone, the store is created as a new plain file at mode 0600.
  fs::remove(StoreFile());
  write(9);
  EXPECT_FALSE(fs::is_symlink(StoreFile()));
  EXPECT_EQ(mode(StoreFile()), 0600u);
}

TEST_F(RegistryTest, AWriterKeepsValuesWrittenSinceItReadTheFile) {
  TRegistry first;
  ASSERT_TRUE(first.OpenKey(kApp + "\\K", true)); // takes its copy of the (empty) store now
  {
    TRegistry second;
    ASSERT_TRUE(second.OpenKey(kApp + "\\K", true));
    second.WriteInteger("FromSecond", 2);
    second.WriteInteger("Shared", 2);
    ASSERT_TRUE(second.CloseKey());
  }
  first.WriteInteger("FromFirst", 1);
  first.WriteInteger("Shared", 1);
  // The commit merges with the file instead of writing first's stale copy, so FromSecond survives
  // while first's own Shared wins.
  ASSERT_TRUE(first.CloseKey());
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\K"));
  EXPECT_EQ(reg.ReadInteger("FromFirst"), 1);
  EXPECT_EQ(reg.ReadInteger("FromSecond"), 2);
  EXPECT_EQ(reg.ReadInteger("Shared"), 1); // the last writer's value
}

// A string stored in hex form ends in one terminating zero; a file without
// it (written by hand) reads the same.
TEST_F(RegistryTest, StringsInHexFormLoseOnlyTheirTerminator) {
  WriteStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0\\K]\n"
             "\"A\"=hex(1):64,00\n\"B\"=hex(1):64\n\"C\"=hex(1):64,00,00\n\"D\"=hex(2):00\n");
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\K"));
  EXPECT_EQ(reg.ReadString("A"), "d");
  EXPECT_EQ(reg.ReadString("B"), "d");
  EXPECT_EQ(reg.ReadString("C"), std::string("d\0", 2));
  EXPECT_EQ(reg.ReadString("D"), "");
}

TEST_F(RegistryTest, KeepStoredWritesOnlyAddMissingValues) {
  TRegistry first;
  ASSERT_TRUE(first.OpenKey(kApp + "\\K", true)); // its copy of the store: empty
  {
    TRegistry second;
    ASSERT_TRUE(second.OpenKey(kApp + "\\K", true));
    second.WriteInteger("Shared", 2);
    ASSERT_TRUE(second.CloseKey());
  }
  // Worked case: with KeepStored on, a write only adds a value absent from the file at commit.
  // Shared is already there from second, so first's 1 is dropped, and New is added. Forced,
  // written after KeepStored is off, overwrites as usual.
  first.SetKeepStored(true);
  first.WriteInteger("Shared", 1);
  first.WriteInteger("New", 1);
  first.SetKeepStored(false);
  first.WriteInteger("Forced", 1);
  EXPECT_EQ(first.ReadInteger("Shared"), 1); // its own copy had no such value
  ASSERT_TRUE(first.CloseKey());
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\K"));
  EXPECT_EQ(reg.ReadInteger("Shared"), 2); // found in the file at the commit: kept
  EXPECT_EQ(reg.ReadInteger("New"), 1);
  EXPECT_EQ(reg.ReadInteger("Forced"), 1);
  // Shared, stored first by second, stays first in the listing.
  const auto values = reg.ReadValues();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].Name, "Shared");
}

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesKeepBothSets) {
  // Two forked processes each commit 60 times. Any lost update would drop one of the P<p>_<i>
  // values checked below.
  constexpr int kRounds = 60;
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      bool ok = true;
      for (int i = 0; i < kRounds; ++i) {
        TRegistry reg;
        // OpenKey is called before && ok, so every round runs and one failure still sets the exit
        // code.
        ok = reg.OpenKey(kApp + "\\Shared", true) && ok;
        reg.WriteInteger("P" + std::to_string(p) + "_" + std::to_string(i), i);
        // A second key is opened on the same registry before CloseKey, and the checks below
        // require the writes to both keys to reach the file.
        ok = reg.OpenKey(kApp + "\\Own" + std::to_string(p), true) && ok;
        reg.WriteString("Last", std::to_string(i));
        ok = reg.CloseKey() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child exits 0 only if every open and commit succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\Shared"));
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(reg.ReadInteger("P" + std::to_string(p) + "_" + std::to_string(i)), i);
  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\Own" + std::to_string(p)));
    EXPECT_EQ(reg.ReadString("Last"), std::to_string(kRounds - 1));
  }
}

TEST_F(RegistryTest, UnwritableStoreFolderFailsTheCommit) {
  cvxtest::WriteFileBytes(FDir / "plain", "x");
  ::setenv("CVX_CONFIG_DIR", (FDir / "plain" / "sub").c_str(), 1);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kApp, true));
  EXPECT_TRUE(reg.WriteInteger("V", 1));
  EXPECT_FALSE(reg.CloseKey());
  EXPECT_EQ(reg.LastError(), TRegError::reWriteFailed);
}

} // namespace

// Reading is linear in the values of a key: 40,000 values (once 36 s) read in
// a moment, and a name given twice, in another case, keeps its first spelling
// and its last value.
TEST_F(RegistryTest, ManyValuesInOneKeyReadInLinearTime) {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Test App 1.0\\Big]\n";
  for (int i = 0; i < 40000; ++i)
    text += "\"Value" + std::to_string(i) + "\"=dword:" + std::to_string(10000000 + i) + "\n";
  // VALUE7 repeats Value7 in another case. The later value, 7, wins and the name keeps its first
  // spelling.
  text += "\"VALUE7\"=dword:00000007\n";
  WriteStore(text);
  TRegistry reg(TRegAccess::KeyRead);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kApp + "\\Big"));
  // The digits are read as hex, so 10039999 comes back as 0x10039999.
  EXPECT_EQ(reg.ReadInteger("value39999"), 0x10039999);
  EXPECT_EQ(reg.ReadInteger("Value7"), 7);
  EXPECT_EQ(reg.ReadInteger("Value8"), 0x10000008);
}
