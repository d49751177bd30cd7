#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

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

TEST(SharedLibrary, SystemLibraryLoadsAndFindsItsExports) {
  platform::TSharedLibrary lib;
  // The C library's maths part is on every machine under this name.
  if (!lib.Load("libm.so.6")) GTEST_SKIP() << lib.Error();
  EXPECT_NE(lib.Symbol("cos"), nullptr);
  EXPECT_EQ(lib.Symbol("no_such_export_here"), nullptr);
}

} // namespace
