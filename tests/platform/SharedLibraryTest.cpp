#include "platform/SharedLibrary.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(SharedLibrary, DesignNamesMapToSharedObjects) {
  const struct { const char *in, *out; } cases[] = {
      {"Nimbus32.dll", "libNimbus32.so"},
      {"SiftGPU32.DLL", "libSiftGPU32.so"},
      {"libx.so", "libx.so"},
      {"plain", "libplain.so"},
      {"libm.so.6", "libm.so.6"},
  };
  for (const auto &c : cases) EXPECT_EQ(platform::SharedLibraryFileName(c.in), c.out) << c.in;
}

TEST(SharedLibrary, MissingLibraryOrFolderInNameIsRefused) {
  platform::TSharedLibrary lib;
  EXPECT_FALSE(lib.Load("NoSuchLibraryAnywhere42.dll"));
  EXPECT_FALSE(lib.Loaded());
  EXPECT_FALSE(lib.Error().empty());
  EXPECT_EQ(lib.Symbol("anything"), nullptr);
  EXPECT_FALSE(lib.Load("../evil/Nimbus32.dll"));
  EXPECT_FALSE(lib.Loaded());
}

// What the user reads when a library does not load: where it was looked
// for when it is nowhere, the loader's own words when a file of that name is
// there but is no library; the last failure is kept per name until a load
// of that name succeeds.
TEST(SharedLibrary, LoadFailuresSayWhereAndWhy) {
  cvxtest::TempDir dir;
  platform::SetLibraryDir(dir.Path());
  ::setenv("CVX_LIBRARY_DIR", (dir.Path() / "env").c_str(), 1);
  platform::TSharedLibrary lib;
  EXPECT_FALSE(lib.Load("Missing42.dll"));
  const std::string missing = platform::LastLoadError("Missing42.dll");
  EXPECT_EQ(missing, lib.Error());
  EXPECT_EQ(missing.rfind("libMissing42.so was not found in " + dir.Path().string() + ", " +
                              (dir.Path() / "env").string(), 0),
            0u)
      << missing;
  EXPECT_NE(missing.find(platform::ProgramDir().string()), std::string::npos) << missing;

  cvxtest::WriteFileBytes(dir.Path() / "libBroken42.so", "not a shared object");
  EXPECT_FALSE(lib.Load("Broken42.dll"));
  const std::string broken = platform::LastLoadError("Broken42.dll");
  EXPECT_NE(broken.find((dir.Path() / "libBroken42.so").string()), std::string::npos) << broken;
  EXPECT_EQ(broken.find("was not found"), std::string::npos) << broken;
  EXPECT_EQ(platform::LastLoadError("Missing42.dll"), missing);

  platform::SetLibraryDir({});
  ::unsetenv("CVX_LIBRARY_DIR");
  if (lib.Load("libm.so.6")) {
    EXPECT_EQ(platform::LastLoadError("libm.so.6"), "");
  }
}

TEST(SharedLibrary, SystemLibraryLoadsAndFindsItsExports) {
  platform::TSharedLibrary lib;
  // The C library's maths part is on every machine under this name.
  if (!lib.Load("libm.so.6")) GTEST_SKIP() << lib.Error();
  EXPECT_NE(lib.Symbol("cos"), nullptr);
  EXPECT_EQ(lib.Symbol("no_such_export_here"), nullptr);
}

} // namespace
