#pragma once
// An ortho made from plain cell lists, and the comparison of two such lists,
// for the tests of the ortho tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scans/QsOrtho.h"
#include "support/TestSupport.h"

namespace cvxtest {

// A plain copy of an ortho's two rasters.
struct TCells {
  int32_t W = 0, H = 0;
  std::vector<uint32_t> I, Z;
  uint32_t &i(int32_t r, int32_t c) { return I[size_t(r) * W + c]; }
  uint32_t &z(int32_t r, int32_t c) { return Z[size_t(r) * W + c]; }
  uint32_t i(int32_t r, int32_t c) const { return I[size_t(r) * W + c]; }
  uint32_t z(int32_t r, int32_t c) const { return Z[size_t(r) * W + c]; }
};

class TOrthoFixture {
public:
  explicit TOrthoFixture(const TCells &aCells) {
    FOrtho.SetTempDir(FDir.Path());
    RQsOrthoHeader hd;
    hd.Width = uint32_t(aCells.W);
    hd.Height = uint32_t(aCells.H);
    hd.Scale = 100;
    hd.FileAccuracy = 10000;
    ClearViewerTransformMatrix(hd.Matrix);
    FOrtho.CreateOrtho(hd, false);
    for (int32_t r = 0; r < aCells.H; ++r) {
      auto *ci = reinterpret_cast<uint32_t *>(FOrtho.ValueI()->GetScanLine(r));
      auto *cz = reinterpret_cast<uint32_t *>(FOrtho.ValueZ()->GetScanLine(r));
      for (int32_t c = 0; c < aCells.W; ++c) {
        ci[c] = aCells.i(r, c);
        cz[c] = aCells.z(r, c);
      }
    }
  }
  TCells Cells() {
    TCells t;
    t.W = FOrtho.Width();
    t.H = FOrtho.Height();
    for (int32_t r = 0; r < t.H; ++r) {
      auto *ci = reinterpret_cast<uint32_t *>(FOrtho.ValueI()->GetScanLine(r));
      auto *cz = reinterpret_cast<uint32_t *>(FOrtho.ValueZ()->GetScanLine(r));
      t.I.insert(t.I.end(), ci, ci + t.W);
      t.Z.insert(t.Z.end(), cz, cz + t.W);
    }
    return t;
  }
  TQsOrtho &Ortho() { return FOrtho; }
  const std::filesystem::path &Dir() const { return FDir.Path(); }

private:
  cvxtest::TempDir FDir;
  TQsOrtho FOrtho;
};

inline void ExpectSame(const TCells &a, const TCells &b) {
  for (int32_t r = 0; r < a.H; ++r)
    for (int32_t c = 0; c < a.W; ++c) {
      ASSERT_EQ(a.i(r, c), b.i(r, c)) << "colour at row " << r << " column " << c;
      ASSERT_EQ(a.z(r, c), b.z(r, c)) << "depth at row " << r << " column " << c;
    }
}

} // namespace cvxtest
