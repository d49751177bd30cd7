// Block smoothing of depths against a direct computation: block means
// summed cell by cell, corner blocks from the real-valued floor of the
// centre offsets, missing corners filled from their neighbours round by
// round, and the bilinear blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "foundation/vrxRound.h"
#include "ortho/QsOObjectsTypes.h"
#include "ortho/QsOrthoTools.h"
#include "ToolCells.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::TCells;
using cvxtest::TOrthoFixture;

// Holes, tagged words, and one 3 x 3 patch left empty so that some corner
// blocks have no value.
TCells Cells(int32_t w, int32_t h, uint32_t aSeed, int32_t aDepthBase) {
  std::mt19937 rng(aSeed);
  std::uniform_int_distribution<int> byte(0, 255), depth(-40000, 40000);
  std::uniform_real_distribution<double> u(0, 1);
  const uint32_t tags[] = {0, 10, 3, 255};
  TCells t;
  t.W = w;
  t.H = h;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      uint32_t word = uint32_t(byte(rng)) | uint32_t(byte(rng)) << 8 | tags[(r + c) % 4] << 24;
      if (u(rng) < 0.2 || (r >= 3 && r < 6 && c >= 6 && c < 9))
        word = 0;
      t.I.push_back(word);
      t.Z.push_back(uint32_t(aDepthBase + depth(rng)));
    }
  return t;
}

// The expected depths: aMask(x, y) tells the cells to change, aRect the
// rectangle of the blocks.
std::vector<int32_t> Reference(const TCells &in, int32_t f, const TRect &aRect,
                               const std::vector<std::vector<bool>> &aMask) {
  const int32_t cols = (aRect.Right - aRect.Left) / f + 1, rows = (aRect.Bottom - aRect.Top) / f + 1;
  std::vector<double> mean(size_t(cols * rows), 0);
  std::vector<bool> has(size_t(cols * rows), false);
  for (int32_t bi = 0; bi < rows; ++bi)
    for (int32_t bj = 0; bj < cols; ++bj) {
      double sum = 0;
      int n = 0;
      for (int32_t r = aRect.Top + bi * f; r < aRect.Top + (bi + 1) * f && r <= aRect.Bottom; ++r)
        for (int32_t c = aRect.Left + bj * f; c < aRect.Left + (bj + 1) * f && c <= aRect.Right; ++c)
          if (in.i(r, c) != 0) {
            sum += int32_t(in.z(r, c));
            ++n;
          }
      if (n > 0) {
        mean[size_t(bi * cols + bj)] = RoundHalfEven(sum / n);
        has[size_t(bi * cols + bj)] = true;
      }
    }
  std::vector<int32_t> out(in.Z.begin(), in.Z.end());
  const int32_t half = f / 2;
  for (int32_t r = aRect.Top; r <= aRect.Bottom; ++r)
    for (int32_t c = aRect.Left; c <= aRect.Right; ++c) {
      const int32_t y = r - aRect.Top, x = c - aRect.Left;
      if (in.i(r, c) == 0 || !aMask[size_t(y)][size_t(x)])
        continue;
      const int32_t i0 = int32_t(std::floor(double(y - half) / f)), j0 = int32_t(std::floor(double(x - half) / f));
      const double ty = (y - (i0 * f + half)) / double(f), tx = (x - (j0 * f + half)) / double(f);
      // Cyclic corners: (i0, j0), (i0, j1), (i1, j1), (i1, j0).
      const std::pair<int32_t, int32_t> at[4] = {{std::max(i0, 0), std::max(j0, 0)},
                                                 {std::max(i0, 0), std::min(j0 + 1, cols - 1)},
                                                 {std::min(i0 + 1, rows - 1), std::min(j0 + 1, cols - 1)},
                                                 {std::min(i0 + 1, rows - 1), std::max(j0, 0)}};
      std::vector<std::pair<bool, double>> q;
      for (const auto &[bi, bj] : at)
        q.emplace_back(has[size_t(bi * cols + bj)], mean[size_t(bi * cols + bj)]);
      while (!(q[0].first && q[1].first && q[2].first && q[3].first)) {
        std::vector<std::pair<bool, double>> next = q;
        for (int k = 0; k < 4; ++k) {
          if (q[size_t(k)].first)
            continue;
          const auto &a = q[size_t((k + 1) % 4)], &b = q[size_t((k + 3) % 4)];
          if (a.first || b.first)
            next[size_t(k)] = {true, RoundHalfEven(((a.first ? a.second : 0) + (b.first ? b.second : 0)) /
                                                   (int(a.first) + int(b.first)))};
        }
        q = next;
      }
      const double z = q[0].second * (1 - tx) * (1 - ty) + q[1].second * tx * (1 - ty) +
                       q[3].second * (1 - tx) * ty + q[2].second * tx * ty;
      out[size_t(r) * in.W + c] = int32_t(RoundHalfEven(z));
    }
  return out;
}

struct RRun {
  std::vector<std::pair<int32_t, int32_t>> Reports;
  std::vector<int32_t> Errors;
  void Attach(TQsOrthoTools &t) {
    t.SetOnReport([this](int32_t a, int32_t r) { Reports.emplace_back(a, r); });
    t.SetOnError([this](int32_t e) { Errors.push_back(e); });
  }
};

const std::vector<std::pair<int32_t, int32_t>> kWholeRun{{kActBlur, 0}, {kActBlur, 1}};

} // namespace

// Every factor, on the whole ortho and inside a triangle, against the
// direct computation: only filled cells inside the region change, and only
// their depths; f = 1 gives every depth back.
TEST(BlurEquidistance, AgainstDirectComputation) {
  const int32_t w = 14, h = 12;
  for (bool region : {false, true})
    for (int32_t f : {1, 2, 3, 4, 5, 20}) {
      SCOPED_TRACE(testing::Message() << "factor " << f << (region ? " in a region" : " whole"));
      const TCells in = Cells(w, h, uint32_t(f), 0);
      TOrthoFixture fx(in);
      TQsOGraphObject triangle;
      for (RPointDbl v : {RPointDbl{1.2, 1}, RPointDbl{12.4, 2.5}, RPointDbl{4, 10.6}})
        triangle.AddVertex(v);
      TQsOrthoTools t;
      RRun run;
      run.Attach(t);
      t.SetOrtho(&fx.Ortho());
      t.SetRegion(&triangle);
      TRect rect{0, 0, w - 1, h - 1};
      std::vector<std::vector<bool>> inside(size_t(h), std::vector<bool>(size_t(w), true));
      if (region) {
        std::unique_ptr<TBMP> mask;
        ASSERT_TRUE(RasterizePolygonMask(fx.Ortho(), &triangle, mask, rect));
        inside.assign(size_t(mask->Height()), std::vector<bool>(size_t(mask->Width())));
        for (int32_t y = 0; y < mask->Height(); ++y)
          for (int32_t x = 0; x < mask->Width(); ++x)
            inside[size_t(y)][size_t(x)] = mask->GetScanLine(y)[x] == 255;
      }
      const std::vector<int32_t> want = Reference(in, f, rect, inside);
      t.RunBlurEquidistance(f, region);
      EXPECT_EQ(t.ErrorCode(), 0);
      EXPECT_EQ(run.Reports, kWholeRun);
      const TCells out = fx.Cells();
      EXPECT_EQ(out.I, in.I); // colours and tags as they were
      int32_t changed = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(int32_t(out.Z[i]), want[i]) << "cell " << i;
        changed += int32_t(out.Z[i]) != int32_t(in.Z[i]);
      }
      if (f == 1)
        EXPECT_EQ(changed, 0);
      else
        EXPECT_GT(changed, 10);
    }
}

// With f = 4 the first two columns of the rectangle read block column 0
// alone; block sums of large depths do not overflow.
TEST(BlurEquidistance, FirstColumnsAndLargeDepths) {
  const int32_t w = 12, h = 8;
  TCells in;
  in.W = w;
  in.H = h;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      in.I.push_back(0x0A102030);
      // Block column 0 deep (its 32 cells sum past 2^31), the rest shallow.
      in.Z.push_back(uint32_t(c < 4 ? 2000000000 : 1000 + 100 * c));
    }
  TOrthoFixture fx(in);
  TQsOrthoTools t;
  t.SetOrtho(&fx.Ortho());
  t.RunBlurEquidistance(4, false);
  ASSERT_EQ(t.ErrorCode(), 0);
  const TCells out = fx.Cells();
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < 2; ++c)
      EXPECT_EQ(int32_t(out.z(r, c)), 2000000000) << r << "," << c;
  // Column 3 lies a quarter of the way from block column 0's centre to
  // block column 1's (mean 1550): 0.75 * 2e9 + 0.25 * 1550, half to even.
  EXPECT_EQ(int32_t(out.z(0, 3)), 1500000388);
}

// A stop in the block sweep changes no depth; a factor below 1, a region
// without a mask or no ortho is 31108 without the closing report.
TEST(BlurEquidistance, StopAndRefusals) {
  const TCells in = Cells(10, 8, 9, 0);
  {
    TOrthoFixture fx(in);
    TQsOrthoTools t;
    RRun run;
    run.Attach(t);
    t.SetOrtho(&fx.Ortho());
    t.SetOnProcChange([&t](int32_t) { t.StopProc(); });
    t.RunBlurEquidistance(3, false);
    EXPECT_EQ(t.ErrorCode(), kErrToolStopped);
    EXPECT_EQ(run.Reports, kWholeRun);
    cvxtest::ExpectSame(fx.Cells(), in);
  }
  for (int32_t f : {0, -2}) {
    TOrthoFixture fx(in);
    TQsOrthoTools t;
    RRun run;
    run.Attach(t);
    t.SetOrtho(&fx.Ortho());
    t.RunBlurEquidistance(f, false);
    EXPECT_EQ(t.ErrorCode(), kErrBlur);
    EXPECT_EQ(run.Reports, (std::vector<std::pair<int32_t, int32_t>>{{kActBlur, 0}}));
    EXPECT_EQ(run.Errors, (std::vector<int32_t>{0, kErrBlur}));
    cvxtest::ExpectSame(fx.Cells(), in);
  }
  {
    // A region no mask can be made of is refused, not passed over.
    TOrthoFixture fx(in);
    TQsOGraphObject far;
    far.AddVertex(RPointDbl{1, 1});
    far.AddVertex(RPointDbl{1e12, 3});
    far.AddVertex(RPointDbl{2, 5});
    TQsOrthoTools t;
    RRun run;
    run.Attach(t);
    t.SetOrtho(&fx.Ortho());
    t.SetRegion(&far);
    t.RunBlurEquidistance(2, true);
    EXPECT_EQ(t.ErrorCode(), kErrBlur);
    EXPECT_EQ(run.Reports, (std::vector<std::pair<int32_t, int32_t>>{{kActBlur, 0}}));
    cvxtest::ExpectSame(fx.Cells(), in);
  }
  TQsOrthoTools t;
  t.RunBlurEquidistance(2, false);
  EXPECT_EQ(t.ErrorCode(), kErrBlur);
}
