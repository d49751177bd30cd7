#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ortho/QsOTypes.h"
#include "ortho/QsOrthoContour.h"
#include "ToolCells.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::TCells;
using cvxtest::TOrthoFixture;

constexpr uint32_t kColour = 0x00406080u;
constexpr uint32_t kGround = 500000;
constexpr uint32_t kRaised = 600000;

TCells Plane(int32_t w, int32_t h, uint32_t aDepth) {
  TCells t;
  t.W = w;
  t.H = h;
  t.I.assign(size_t(w) * h, kColour);
  t.Z.assign(size_t(w) * h, aDepth);
  return t;
}

// The parameters the dialog starts with.
void DialogDefaults(TQsOrthoContour &aTool, bool aNegative) {
  aTool.SetBlurSize(2);
  aTool.SetQFactor(3.5);
  aTool.SetTanFactor(2);
  aTool.SetContrast(100);
  aTool.SetNegative(aNegative);
}

uint32_t Level(uint32_t aWord) { return aWord & 0xFFu; }

struct TRun {
  std::vector<std::pair<int32_t, int32_t>> Reports;
  std::vector<int32_t> Errors;
};

void Watch(TQsOrthoContour &aTool, TRun &aRun) {
  aTool.SetOnReport([&aRun](int32_t a, int32_t r) { aRun.Reports.emplace_back(a, r); });
  aTool.SetOnError([&aRun](int32_t c) { aRun.Errors.push_back(c); });
}

TEST(OrthoContour, ConstantDepthGivesOneGreyAndKeepsDepths) {
  const TCells t = Plane(12, 9, kGround);
  TOrthoFixture f(t);
  TQsOrthoContour tool;
  TRun run;
  Watch(tool, run);
  DialogDefaults(tool, true);
  tool.SetOrtho(&f.Ortho());
  tool.RunContour();
  EXPECT_EQ(tool.ErrorCode(), 0);
  ASSERT_EQ(run.Reports.size(), 2u);
  EXPECT_EQ(run.Reports[0], std::make_pair(10, 0));
  EXPECT_EQ(run.Reports[1], std::make_pair(10, 1));
  const TCells out = f.Cells();
  EXPECT_EQ(out.Z, t.Z);
  // No slope: strength 0, inverted to white.
  for (uint32_t w : out.I)
    ASSERT_EQ(w, 255u * 0x010101u);
}

TEST(OrthoContour, EdgesOfADiscAndASquareLieOnTheirOutlines) {
  // A disc of radius 8 around (12, 12) and a square of columns and rows
  // 30 .. 41, both raised above the ground; a hole of empty cells far from
  // both. Not inverted, so edges are bright.
  const int32_t W = 56, H = 28;
  const double cx = 12, cy = 12, R = 8;
  TCells t = Plane(W, H, kGround);
  auto inDisc = [&](int32_t r, int32_t c) { return std::hypot(c - cx, r - cy) <= R; };
  auto inSquare = [](int32_t r, int32_t c) { return r >= 8 && r <= 19 && c >= 30 && c <= 41; };
  auto inHole = [](int32_t r, int32_t c) { return r >= 2 && r <= 5 && c >= 48 && c <= 52; };
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      if (inDisc(r, c) || inSquare(r, c))
        t.z(r, c) = kRaised;
      if (inHole(r, c))
        t.i(r, c) = 0;
    }
  TOrthoFixture f(t);
  TQsOrthoContour tool;
  DialogDefaults(tool, false);
  tool.SetOrtho(&f.Ortho());
  tool.RunContour();
  ASSERT_EQ(tool.ErrorCode(), 0);
  const TCells out = f.Cells();
  EXPECT_EQ(out.Z, t.Z);
  // Distance of a cell to the nearest cell on the other side of a shape's
  // outline, in cells (1 for a cell right at the outline).
  auto nearOutline = [&](int32_t r, int32_t c, int32_t d) {
    const bool raised = t.z(r, c) == kRaised;
    for (int32_t dr = -d; dr <= d; ++dr)
      for (int32_t dc = -d; dc <= d; ++dc) {
        const int32_t rr = r + dr, cc = c + dc;
        if (rr >= 0 && rr < H && cc >= 0 && cc < W && (t.z(rr, cc) == kRaised) != raised)
          return true;
      }
    return false;
  };
  constexpr uint32_t kEdge = 100;
  int64_t edgeCells = 0;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const uint32_t w = out.i(r, c);
      if (inHole(r, c)) {
        ASSERT_EQ(w, 0u) << "empty cell filled at " << r << ", " << c;
        continue;
      }
      // The border of a hole is an edge of its own.
      if (r <= 8 && c >= 45)
        continue;
      ASSERT_NE(w, 0u);
      // A grey word: one level in the three colour bytes, top byte 0.
      ASSERT_EQ(w, Level(w) * 0x010101u);
      if (Level(w) >= kEdge) {
        ++edgeCells;
        EXPECT_TRUE(nearOutline(r, c, 2)) << "edge far from any outline at " << r << ", " << c;
      } else if (!nearOutline(r, c, 3)) {
        // Flat ground or top away from outlines and the hole: no edge.
        EXPECT_LE(Level(w), 1u) << r << ", " << c;
      }
    }
  EXPECT_GT(edgeCells, 0);
  // Every cell on an outline has an edge within a cell of it.
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      if (t.z(r, c) != kRaised || !nearOutline(r, c, 1))
        continue;
      bool found = false;
      for (int32_t dr = -1; dr <= 1 && !found; ++dr)
        for (int32_t dc = -1; dc <= 1 && !found; ++dc)
          found = Level(out.i(r + dr, c + dc)) >= kEdge;
      EXPECT_TRUE(found) << "outline cell without edge at " << r << ", " << c;
    }
  // Along the square's middle row the strongest edges sit at its sides,
  // within a cell of the step between columns 29 and 30 and 41 and 42.
  // The middle of the cells of highest level (the strength saturates, so
  // the strongest cells form a run across the step).
  auto strongest = [&](int32_t r, int32_t from, int32_t to) {
    int32_t first = from, last = from;
    for (int32_t c = from; c <= to; ++c) {
      if (Level(out.i(r, c)) > Level(out.i(r, first)))
        first = last = c;
      else if (Level(out.i(r, c)) == Level(out.i(r, first)))
        last = c;
    }
    return (first + last) / 2.0;
  };
  EXPECT_NEAR(strongest(14, 24, 35), 29.5, 1.0);
  EXPECT_NEAR(strongest(14, 36, 47), 41.5, 1.0);
  // Across the disc's middle row the strongest edges are a diameter apart.
  EXPECT_NEAR(strongest(12, 0, 11), cx - R - 0.5, 1.0);
  EXPECT_NEAR(strongest(12, 13, 24), cx + R + 0.5, 1.0);
}

TEST(OrthoContour, EmptyRasterStaysEmpty) {
  TCells t = Plane(10, 7, kGround);
  t.I.assign(t.I.size(), 0);
  TOrthoFixture f(t);
  TQsOrthoContour tool;
  DialogDefaults(tool, true);
  tool.SetOrtho(&f.Ortho());
  tool.RunContour();
  EXPECT_EQ(tool.ErrorCode(), 0);
  const TCells out = f.Cells();
  EXPECT_EQ(out.I, t.I);
  EXPECT_EQ(out.Z, t.Z);
}

TEST(OrthoContour, NoOrthoIsAnErrorAndStillReportsTheEnd) {
  TQsOrthoContour tool;
  TRun run;
  Watch(tool, run);
  tool.RunContour();
  EXPECT_EQ(tool.ErrorCode(), AT_ERR_ARRAYS);
  ASSERT_FALSE(run.Errors.empty());
  EXPECT_EQ(run.Errors.back(), AT_ERR_ARRAYS);
  ASSERT_EQ(run.Reports.size(), 2u);
  EXPECT_EQ(run.Reports[1], std::make_pair(10, 1));
  // The tool keeps no raster of an ortho between runs.
  EXPECT_EQ(tool.ArrayImage(), nullptr);
  EXPECT_EQ(tool.ArrayData(), nullptr);
}

TEST(OrthoContour, StopEndsTheRunWithCodeOneAndKeepsTheOrtho) {
  TCells t = Plane(20, 20, kGround);
  for (int32_t r = 5; r < 15; ++r)
    for (int32_t c = 5; c < 15; ++c)
      t.z(r, c) = kRaised;
  TOrthoFixture f(t);
  TQsOrthoContour tool;
  TRun run;
  Watch(tool, run);
  DialogDefaults(tool, true);
  tool.SetOnProcChange([&tool](int32_t) { tool.StopProc(); });
  tool.SetOrtho(&f.Ortho());
  tool.RunContour();
  EXPECT_EQ(tool.ErrorCode(), 1);
  ASSERT_EQ(run.Reports.size(), 2u);
  EXPECT_EQ(run.Reports[1], std::make_pair(10, 1));
  const TCells out = f.Cells();
  EXPECT_EQ(out.I, t.I);
  EXPECT_EQ(out.Z, t.Z);
}

// A segmentation rewrites the colour cells: the ortho then differs from its
// file and is offered for saving. A run stopped before it wrote anything
// leaves the ortho as it was, unmodified.
TEST(OrthoContour, ARewrittenOrthoIsMarkedModified) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    TCells t = Plane(20, 20, kGround);
    for (int32_t r = 5; r < 15; ++r)
      for (int32_t c = 5; c < 15; ++c)
        t.z(r, c) = kRaised;
    TOrthoFixture f(t);
    ASSERT_FALSE(f.Ortho().Modified());
    TQsOrthoContour tool;
    DialogDefaults(tool, true);
    if (stop)
      tool.SetOnProcChange([&tool](int32_t) { tool.StopProc(); });
    tool.SetOrtho(&f.Ortho());
    tool.RunContour();
    EXPECT_EQ(f.Cells().I != t.I, !stop);
    EXPECT_EQ(f.Ortho().Modified(), !stop);
  }
}

TEST(OrthoContour, FacadeOwnsTheToolAndPassesItsErrorsOn) {
  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface face(&settings);
  int32_t fired = 0;
  face.SetOnError([&fired](int32_t c) { fired = c; });
  EXPECT_EQ(face.Contour().TempDir(), (dir.Path() / "").string());
  face.Contour().RunContour();
  EXPECT_EQ(face.ErrorCode(), AT_ERR_ARRAYS);
  EXPECT_EQ(fired, AT_ERR_ARRAYS);
}

} // namespace
