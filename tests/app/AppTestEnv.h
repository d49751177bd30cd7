#pragma once
// Tests of the shell run each in settings and a temporary folder of their own.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cvxtest {

class AppEnvTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("CVX_CONFIG_DIR", FConfig.Path().c_str(), 1);
    ::setenv("TMPDIR", FTmp.Path().c_str(), 1);
    ::setenv("CVX_DRAWINGS_DIR", FDrawings.Path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CVX_CONFIG_DIR");
    ::unsetenv("TMPDIR");
    ::unsetenv("CVX_DRAWINGS_DIR");
  }
  TempDir FConfig;
  TempDir FTmp;
  TempDir FDrawings; // drawings kept when no CAD program can open them
};

} // namespace cvxtest
