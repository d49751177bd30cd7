// The raster tools split their sweeps into column strips that run side by
// side: whatever the number of threads, every cell must come out byte for
// byte as on one thread.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ortho/QsOrthoBlurer.h"
#include "ortho/QsOrthoInterpolator.h"
#include "platform/Parallel.h"
#include "ToolCells.h"

namespace {

using cvxtest::TCells;
using cvxtest::TOrthoFixture;

// Random colours with two tags, 25 % single holes and some 4 x 4 holes.
TCells Raster(int32_t w, int32_t h, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  TCells t;
  t.W = w;
  t.H = h;
  for (int32_t k = 0; k < w * h; ++k) {
    // The low 24 bits are a random colour; the tag byte is 7 in the left third of the columns (0
    // to 99 of 301) and 200 elsewhere, so strips that split the raster meet both tags.
    const uint32_t word = (rng() & 0xFFFFFFu) | ((k % w) < w / 3 ? 7u : 200u) << 24;
    // Each cell takes three draws whether or not it becomes a hole, so a fixed seed always yields
    // the same raster.
    t.I.push_back(rng() % 4 == 0 ? 0 : word);
    t.Z.push_back(1000 + rng() % 90000);
  }
  // For 301 x 47 this places 14147 / 80 = 176 blocks of 4 x 4 holes; the std::min bounds clip
  // blocks that start near the right or bottom edge.
  for (int32_t n = 0; n < w * h / 80; ++n) {
    const int32_t r0 = int32_t(rng() % uint32_t(h)), c0 = int32_t(rng() % uint32_t(w));
    for (int32_t r = r0; r < std::min(h, r0 + 4); ++r)
      for (int32_t c = c0; c < std::min(w, c0 + 4); ++c)
        t.i(r, c) = 0;
  }
  return t;
}

// Error starts at -1, so a tool that never stores its code fails the zero check; the blur cases
// leave Filled and Empty at 0 on every run, which trivially match.
struct TRun {
  TCells Cells;
  int32_t Error = -1;
  int64_t Filled = 0, Empty = 0;
};

// Each run builds a fresh fixture from the same input, so no run sees another's output.
TRun RunWith(int32_t aThreads, const TCells &aIn,
             const std::function<void(TQsOrtho &, const std::filesystem::path &, TRun &)> &aTool) {
  platform::SetParallelThreads(aThreads);
  TOrthoFixture f(aIn);
  TRun run;
  aTool(f.Ortho(), f.Dir(), run);
  // The thread count is put back to 0 before the next case builds its fixture.
  platform::SetParallelThreads(0);
  run.Cells = f.Cells();
  return run;
}

TEST(ParallelTools, EveryThreadCountGivesTheSameCells) {
  // A region that reaches past the raster's left and bottom edges.
  TQsOGraphObject region;
  // The x values run from -20 to 330 and y up to 60, past both side edges of the 301-column raster
  // and below its 47 rows.
  for (RPointDbl v : {RPointDbl{-20, 2}, RPointDbl{280, 0}, RPointDbl{330, 30}, RPointDbl{120, 60}, RPointDbl{-5, 50}})
    region.AddVertex(v);
  struct TCase {
    const char *name;
    std::function<void(TQsOrtho &, const std::filesystem::path &, TRun &)> tool;
  } cases[] = {
      {"interpolation, growing windows",
       [&](TQsOrtho &o, const std::filesystem::path &dir, TRun &run) {
         TQsOrthoInterpolator t;
         t.SetOrtho(&o);
         t.SetTempDir(dir);
         // Window size starts at 1 cell and may grow up to 4, so later passes read cells that
         // earlier passes filled.
         t.SetCellSize(1);
         t.SetLimitCellSize(4);
         t.SetMultiProcess(true);
         t.SetFullProcess(true);
         t.Interpolation();
         run.Error = t.ErrorCode();
         run.Filled = t.FilledCount();
         run.Empty = t.EmptyCount();
       }},
      {"interpolation in a region, c = 9",
       [&](TQsOrtho &o, const std::filesystem::path &dir, TRun &run) {
         TQsOrthoInterpolator t;
         t.SetOrtho(&o);
         t.SetTempDir(dir);
         t.SetRegion(&region);
         t.SetUseRegion(true);
         t.SetCellSize(9);
         t.Interpolation();
         run.Error = t.ErrorCode();
         run.Filled = t.FilledCount();
         run.Empty = t.EmptyCount();
       }},
      {"Gaussian blur in a region",
       [&](TQsOrtho &o, const std::filesystem::path &dir, TRun &run) {
         TQsOrthoBlurer t;
         t.SetOrtho(&o);
         t.SetTempDir(dir);
         t.SetRegion(&region);
         t.SetUseRegion(true);
         t.SetCellSize(6);
         t.SetQFactor(2.5);
         t.SetBlurIntensive(true);
         t.SetBlurEquidistance(true);
         t.Blur();
         run.Error = t.ErrorCode();
       }},
      {"mean blur of the depths",
       [&](TQsOrtho &o, const std::filesystem::path &dir, TRun &run) {
         TQsOrthoBlurer t;
         t.SetOrtho(&o);
         t.SetTempDir(dir);
         t.SetCellSize(3);
         t.SetAverageMatrix(true);
         t.SetBlurEquidistance(true);
         t.Blur();
         run.Error = t.ErrorCode();
       }},
  };
  // Wider than several Gaussian strips, odd so the strips differ in width.
  const TCells in = Raster(301, 47, 5);
  for (const TCase &tc : cases) {
    SCOPED_TRACE(tc.name);
    // The one-thread run is the reference; a case that changed nothing would match any thread
    // count without testing the strips.
    const TRun one = RunWith(1, in, tc.tool);
    ASSERT_EQ(one.Error, 0);
    ASSERT_TRUE(one.Cells.I != in.I || one.Cells.Z != in.Z) << "the case must change cells";
    // With 301 columns, 2, 5 and 8 threads cannot all split into strips of equal width.
    for (int32_t threads : {2, 5, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const TRun many = RunWith(threads, in, tc.tool);
      EXPECT_EQ(many.Error, 0);
      EXPECT_EQ(many.Filled, one.Filled);
      EXPECT_EQ(many.Empty, one.Empty);
      // Byte for byte, both rasters.
      EXPECT_TRUE(many.Cells.I == one.Cells.I);
      EXPECT_TRUE(many.Cells.Z == one.Cells.Z);
    }
  }
}

} // namespace
