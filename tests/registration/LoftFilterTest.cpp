#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../points/PointsScene.h"
#include "RegistrationFixtures.h"
#include "SyntheticTargets.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "foundation/QsOSettings.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsLTypes.h"
#include "registration/QsLoftFilter.h"
#include "scans/CatalogFile.h"

namespace {

uint32_t *RowI(TQsLoft &l, int32_t r) { return reinterpret_cast<uint32_t *>(l.ValueI()->GetScanLine(r)); }
uint32_t *RowZ(TQsLoft &l, int32_t r) { return reinterpret_cast<uint32_t *>(l.ValueZ()->GetScanLine(r)); }

// A loft drawn as text: '.' empty, 'a' 10 m, 'b' 10.5 m, 'c' 9.5 m, 'x'
// 10.001 m; 1000 cells a radian, millimetre depths.
void Draw(TQsLoft &aLoft, const std::vector<std::string> &aRows) {
  const int32_t h = int32_t(aRows.size()), w = int32_t(aRows[0].size());
  regtest::MakeLoft(aLoft, w, h, 1000, 1000);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      const char k = aRows[size_t(r)][size_t(c)];
      if (k == '.')
        continue;
      const double range = k == 'a' ? 10 : k == 'b' ? 10.5 : k == 'c' ? 9.5 : 10.001;
      RowI(aLoft, r)[c] = 0x00808080u;
      RowZ(aLoft, r)[c] = uint32_t(std::lround(range * 1000));
    }
}

std::vector<std::string> MaskText(const TQsLoftFilter &f, const TQsLoft &l) {
  std::vector<std::string> out;
  for (int32_t r = 0; r < l.Height(); ++r) {
    std::string s;
    for (int32_t c = 0; c < l.Width(); ++c)
      s += f.MaskCell(r, c) == kLoftMaskNoise ? '#' : '.';
    out.push_back(s);
  }
  return out;
}

TEST(LoftFilterTest, MaskMarksNoiseByRangeAndNeighbours) {
  struct Case {
    const char *Name;
    std::vector<std::string> Loft;
    bool Hard;
    int32_t Factor;
    std::vector<std::string> Noise;
  };
  const std::vector<Case> cases = {
      // The first and last rows are their own missing neighbours: two cells
      // side by side count 4 there and 2 inside.
      {"edge rows count twice",
       {".aa..", ".....", ".....", ".aa..", "....."}, true, 5,
       {".....", ".....", ".....", ".##..", "....."}},
      {"last row counts itself twice", {".....", ".....", ".aa.."}, true, 5, {".....", ".....", "....."}},
      // Column 0 sees column W - 1 and the other way round.
      {"panorama wraps", {".....", "a...a", "a...a", "a...a", "....."}, true, 5,
       {".....", ".....", ".....", ".....", "....."}},
      {"isolated cell, hard", {".....", "..a..", "....."}, true, 5, {".....", "..#..", "....."}},
      {"isolated cell, soft", {".....", "..a..", "....."}, false, 5, {".....", "..#..", "....."}},
      {"three neighbours at one range", {".....", ".aa..", ".aa..", "....."}, true, 5,
       {".....", ".....", ".....", "....."}},
      // Factor 0: only equal ranges agree; a corner of the block keeps two
      // cells at its range besides itself.
      {"factor 0 takes any range step", {".....", ".aaa.", ".axa.", ".aaa.", "....."}, true, 0,
       {".....", ".#.#.", "..#..", ".#.#.", "....."}},
      {"factor 5 lets 1 mm pass", {".....", ".aaa.", ".axa.", ".aaa.", "....."}, true, 5,
       {".....", ".....", ".....", ".....", "....."}},
      // A step to one side is noise only in hard mode; soft mode wants both.
      // The cell off the surface is the noise, not the surface around it.
      {"step up, hard", {"aaaaa", "aaaaa", "aabaa", "aaaaa", "aaaaa"}, true, 5,
       {".....", ".....", "..#..", ".....", "....."}},
      {"stray in front, hard", {"aaaaa", "aaaaa", "aacaa", "aaaaa", "aaaaa"}, true, 5,
       {".....", ".....", "..#..", ".....", "....."}},
      {"two strays side by side, hard", {"aaaaa", "aaaaa", "acc.a", "aaaaa", "aaaaa"}, true, 5,
       {".....", ".....", ".##..", ".....", "....."}},
      // An edge of a surface in front of another keeps both sides.
      {"edge of a board, hard", {"aaccc", "aaccc", "aaccc", "aaccc"}, true, 5,
       {".....", ".....", ".....", "....."}},
      {"step up, soft", {"aaaaa", "aaaaa", "aabaa", "aaaaa", "aaaaa"}, false, 5,
       {".....", ".....", ".....", ".....", "....."}},
      {"steps both ways, soft", {"aaaaa", "aabaa", "aaaaa", "aacaa", "aaaaa"}, false, 5,
       {".....", ".....", ".###.", ".....", "....."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TQsLoft loft;
    Draw(loft, c.Loft);
    TQsLoftFilter f;
    f.SetActiveLoftMethod([&] { return &loft; });
    f.SetHard(c.Hard);
    f.SetFactor(c.Factor);
    f.Run(true, false);
    ASSERT_EQ(f.ErrorCode(), 0);
    EXPECT_TRUE(f.MaskCreated());
    EXPECT_EQ(MaskText(f, loft), c.Noise);
    // Noise cells carry the red tag, kept cells none; empty cells stay empty.
    for (int32_t r = 0; r < loft.Height(); ++r)
      for (int32_t k = 0; k < loft.Width(); ++k) {
        const uint32_t wd = RowI(loft, r)[k];
        if (c.Loft[size_t(r)][size_t(k)] == '.')
          EXPECT_EQ(wd, 0u);
        else
          EXPECT_EQ(wd >> 24, f.MaskCell(r, k) == kLoftMaskNoise ? 255u : 0u);
      }
  }
}

TEST(LoftFilterTest, StoppedMaskKeepsTestedRowsAndEarlierState) {
  TQsLoft loft;
  Draw(loft, {"..a..", "..a..", "..a..", "..a..", "..a..", "..a.."});
  TQsLoftFilter f;
  f.SetActiveLoftMethod([&] { return &loft; });
  f.Run(true, false);
  ASSERT_TRUE(f.MaskCreated());
  // A second, stopped run: the first two rows are tested, the rest zero.
  TQsLoft other;
  Draw(other, {"..a..", ".....", "..a..", "..a..", "..a..", "..a.."});
  f.SetActiveLoftMethod([&] { return &other; });
  int32_t reports = 0;
  f.SetOnProcChange([&](int32_t) {
    if (++reports == 2)
      f.StopProc();
  });
  f.Run(true, false);
  EXPECT_EQ(f.ErrorCode(), 1);
  EXPECT_TRUE(f.MaskCreated());
  EXPECT_EQ(MaskText(f, other), (std::vector<std::string>{"..#..", ".....", ".....", ".....", ".....", "....."}));
  // Its half mask never deletes: asked to delete with it, the filter refuses.
  f.SetOnProcChange(nullptr);
  f.Run(false, true);
  EXPECT_EQ(f.ErrorCode(), kErrLoftFilterNoMask);
}

// A scan as a scanner takes it: rays on a grid of angles from the scanner,
// each meeting a cylindrical wall 6 m away (1 mm range noise), and some rays
// returning from something small in mid-air instead (a stray return).
struct TScannedRoom {
  std::vector<pointstest::TPointIn> Points;
  std::vector<size_t> Strays;
};

TScannedRoom ScanRoom(const RPoint3DDbl &aScanner) {
  TScannedRoom room;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.001);
  std::uniform_int_distribution<int> bright(15000, 60000);
  const double step = 0.004;
  const int cols = 300, rows = 80;
  // Row by row in alternating directions, as a scanner head sweeps.
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      const int c = r % 2 ? cols - 1 - k : k;
      const double az = 0.3 + c * step, el = -0.15 + r * step;
      double range = 6 / std::cos(el) + noise(rng);
      const bool stray = r % 7 == 3 && c % 11 == 5;
      if (stray) {
        range = 2.5 + noise(rng);
        room.Strays.push_back(room.Points.size());
      }
      room.Points.push_back({aScanner.X + range * std::cos(el) * std::cos(az),
                             aScanner.Y + range * std::cos(el) * std::sin(az), aScanner.Z + range * std::sin(el),
                             uint32_t(bright(rng))});
    }
  return room;
}

struct TWorkspace {
  pointstest::TScene Scene;
  TQsLSettings Settings;
  TQsMarkCatalogKeeper Marks;
  TQsLInterface L{&Settings};
  int32_t Added = 0, Ended = 0;
  TWorkspace() {
    Settings.SetTempDir(Scene.Dir.Path());
    L.OrthoCatalog().SetTempDir(Scene.Dir.Path());
    L.SetMarksCatalogs(&Marks);
    L.SetPointsCatalogs(&Scene.Keeper);
    L.SetScanPointsProcessor(&Scene.Processor);
    L.LoftFilter().SetOnHistoryActionAdd([this] {
      ++Added;
      Scene.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    });
    L.LoftFilter().SetOnHistoryActionEnd([this] {
      ++Ended;
      Scene.History.EndAction();
    });
  }
  int32_t Open(const std::string &aName, const std::vector<pointstest::TPointIn> &aPoints) {
    const int32_t n = Scene.Open(aName, aPoints);
    Marks.AddCatalog();
    return n;
  }
};

TEST(LoftFilterTest, DeletesTheStraysOfATransformedScanAsOneUndoStep) {
  TWorkspace ws;
  const TScannedRoom room = ScanRoom(RPoint3DDbl{0, 0, 0});
  const int32_t n = ws.Open("room", room.Points);
  TScanPointsCatalog &scan = ws.Scene.Scan(n);
  // Registered into a national grid: the filter works in the scan's own frame.
  TTransformMatrix m;
  const double a = 0.6;
  m[0] = std::cos(a), m[1] = -std::sin(a), m[4] = std::sin(a), m[5] = std::cos(a), m[10] = 1, m[15] = 1;
  m[3] = 6543210.5, m[7] = 5432109.25, m[11] = 180;
  scan.ApplyMatrix(m);
  ASSERT_TRUE(scan.UseMatrix());

  ASSERT_EQ(ws.L.CreateScanLoft(n), 0);
  ASSERT_EQ(ws.L.OrthoCatalog().Count(), 1);
  ASSERT_EQ(ws.L.ActiveOrthoScanNumber(), n);
  const std::vector<pointstest::TScene::TSeen> before = ws.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(before.size(), room.Points.size());

  TQsLoftFilter &f = ws.L.LoftFilter();
  f.Run(true, true);
  ASSERT_EQ(f.ErrorCode(), 0);
  EXPECT_EQ(ws.Added, 1);
  EXPECT_EQ(ws.Ended, 1);
  EXPECT_TRUE(scan.UseMatrix());

  // The stray returns go, each with the wall cells around it (hard mode),
  // and the count given is the count deleted.
  const std::vector<pointstest::TScene::TSeen> after = ws.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints});
  const int64_t deleted = int64_t(before.size() - after.size());
  EXPECT_EQ(f.DeletedCount(), deleted);
  EXPECT_GE(deleted, int64_t(room.Strays.size()) * 2 / 3);
  EXPECT_LE(deleted, int64_t(room.Strays.size()) * 12);
  int32_t hidden = 0;
  for (const auto &p : after) {
    // The points left lie on the wall, 6 m (horizontally) from the scanner,
    // except strays that share their loft cell with a wall point which the
    // loft shows instead (one point per cell).
    const RPoint3DDbl own = scan.UnTransformPoint(p.P);
    if (std::fabs(std::hypot(own.X, own.Y) - 6.0) < 0.01)
      continue;
    ++hidden;
    const RPoint3DDbl c = ws.L.ActiveLoft()->GeoToOrtho(own);
    const int32_t col = int32_t(std::nearbyint(c.X)), row = int32_t(std::nearbyint(c.Y));
    EXPECT_GT(RowZ(*ws.L.ActiveLoft(), row)[col], 5500u);
    EXPECT_NE(f.MaskCell(row, col), kLoftMaskNoise);
  }
  EXPECT_LT(hidden, int32_t(room.Strays.size()) / 3);

  // One undo step brings every point back.
  ASSERT_EQ(ws.Scene.History.ActionCount(), 1);
  ws.Scene.History.ApplyAction(0);
  EXPECT_EQ(ws.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints}).size(), before.size());
}

TEST(LoftFilterTest, RefusesToDeleteInAScanOtherThanTheLofts) {
  TWorkspace ws;
  const int32_t a = ws.Open("a", ScanRoom(RPoint3DDbl{0, 0, 0}).Points);
  const int32_t b = ws.Open("b", ScanRoom(RPoint3DDbl{1, 2, 0}).Points);
  ASSERT_EQ(ws.L.CreateScanLoft(a), 0);
  TQsLoftFilter &f = ws.L.LoftFilter();
  f.Run(true, false);
  ASSERT_EQ(f.ErrorCode(), 0);
  ws.Scene.Keeper.SetActiveNumber(b);
  const size_t countB = ws.Scene.Collect(b, {TPointProcessorOption::ppoParsePoints}).size();
  f.Run(false, true);
  EXPECT_EQ(f.ErrorCode(), kErrLoftFilterScan);
  EXPECT_EQ(ws.Added, 0);
  EXPECT_EQ(ws.Scene.History.ActionCount(), 0);
  EXPECT_EQ(ws.Scene.Collect(b, {TPointProcessorOption::ppoParsePoints}).size(), countB);
  // Back on the loft's scan the same mask deletes.
  ws.Scene.Keeper.SetActiveNumber(a);
  f.Run(false, true);
  EXPECT_EQ(f.ErrorCode(), 0);
  EXPECT_GT(f.DeletedCount(), 0);
}

TEST(LoftFilterTest, WorkspaceKeepsLoftsWithTheirScans) {
  TWorkspace ws;
  const int32_t a = ws.Open("a", ScanRoom(RPoint3DDbl{0, 0, 0}).Points);
  const int32_t b = ws.Open("b", ScanRoom(RPoint3DDbl{1, 2, 0}).Points);
  const int32_t none = ws.Open("none", {{1, 1, 1, 5}});
  std::vector<int32_t> added, gone;
  ws.L.SetOnLoftAdded([&](int32_t i) { added.push_back(i); });
  ws.L.SetOnLoftDeleted([&](int32_t i) { gone.push_back(i); });
  ASSERT_EQ(ws.L.CreateScanLoft(b), 0);
  EXPECT_EQ(ws.L.GetOrthoNumber(b), 0);
  EXPECT_EQ(ws.L.GetOrthoNumber(a), -1);
  EXPECT_EQ(ws.L.ActiveMarkCatalog(), ws.Marks.MarkCatalog(b));
  // A scan without loft data gives no loft and says so.
  EXPECT_EQ(ws.L.CreateScanLoft(none), kErrLoftCreate);
  EXPECT_EQ(ws.L.OrthoCatalog().Count(), 1);
  EXPECT_EQ(added, (std::vector<int32_t>{0}));
  // Stepping rebuilds the one slot from the next scan; the mask of the scan
  // it showed before no longer deletes anything.
  ws.L.LoftFilter().Run(true, false);
  ASSERT_EQ(ws.L.LoftFilter().ErrorCode(), 0);
  ASSERT_EQ(ws.L.RebuildActiveLoft(a), 0);
  ws.L.LoftFilter().Run(false, true);
  EXPECT_EQ(ws.L.LoftFilter().ErrorCode(), kErrLoftFilterNoMask);
  EXPECT_EQ(ws.L.OrthoCatalog().Count(), 1);
  EXPECT_EQ(ws.L.ActiveOrthoScanNumber(), a);
  EXPECT_GT(ws.L.ActiveLoft()->Width(), 0);
  // A scan without loft data leaves the slot empty but standing for it.
  ASSERT_EQ(ws.L.RebuildActiveLoft(none), 0);
  EXPECT_EQ(ws.L.ActiveLoft()->Width(), 0);
  EXPECT_EQ(ws.L.ActiveOrthoScanNumber(), none);
  ws.L.Close();
  EXPECT_EQ(ws.L.OrthoCatalog().Count(), 0);
  EXPECT_EQ(gone, (std::vector<int32_t>{-1}));
}

} // namespace

namespace {

// A grey wall 12 m from the scanner with a ZF target board on it, swept at
// 0.6 mrad; 3,000 rays return from dust in front of the wall instead. The
// filter must take the dust and leave the wall and the target, which then
// fits as on the clean scan.
TEST(LoftFilterTest, TakesTheStraysInFrontOfAWallAndLeavesTheTargetOnIt) {
  const double az = 0.4;
  const RPoint3DDbl dir{std::cos(az), std::sin(az), 0};
  synth::TTarget wall;
  wall.Center = RPoint3DDbl{12 * dir.X, 12 * dir.Y, 0.3};
  wall.Half = 0; // no print: all ground
  wall.Patch = 0.8;
  synth::TTarget target;
  target.Center = RPoint3DDbl{11.99 * dir.X, 11.99 * dir.Y, 0.3};
  target.Half = 0.1;
  target.Patch = 0.14;
  target.Turn = 30;
  synth::TSweep s;
  s.Step = 0.0006;
  synth::TPointCloud cloud;
  std::mt19937 rng(16);
  synth::Sweep({wall, target}, s, cloud, rng);
  // Dust: the ray returns from 1.5 to 11 m instead of the wall.
  const size_t total = cloud.Points.size();
  std::uniform_int_distribution<size_t> any(0, total - 1);
  std::uniform_real_distribution<double> near(1.5, 11.0);
  std::uniform_int_distribution<uint32_t> grey(5000, 60000);
  std::vector<bool> stray(total, false);
  for (int k = 0; k < 3000; ++k) {
    size_t i = any(rng);
    while (stray[i])
      i = any(rng);
    stray[i] = true;
    RPoint3DDbl &p = cloud.Points[i];
    const double r = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z), to = near(rng);
    p = RPoint3DDbl{p.X * to / r, p.Y * to / r, p.Z * to / r};
    cloud.Colors[i] = grey(rng);
  }
  std::vector<pointstest::TPointIn> pts;
  for (size_t i = 0; i < total; ++i)
    pts.push_back({cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z, cloud.Colors[i]});

  TWorkspace ws;
  const int32_t n = ws.Open("dusty", pts);
  ASSERT_EQ(ws.L.CreateScanLoft(n), 0);
  TQsMarkCreatorByOrtho fit;
  fit.SetPointsCatalog(&ws.Scene.Keeper);
  fit.SetMarkFilters(&regtest::ShippedPatterns());
  fit.SetMarkType(TQsMarkType::smtZF);
  fit.SetMarkSize(0.2);
  const RPoint3DDbl start{target.Center.X + 0.006, target.Center.Y - 0.004, target.Center.Z + 0.005};

  TQsLoftFilter &f = ws.L.LoftFilter();
  f.Run(true, true);
  ASSERT_EQ(f.ErrorCode(), 0);
  const std::vector<pointstest::TScene::TSeen> after = ws.Scene.Collect(n, {TPointProcessorOption::ppoParsePoints});
  // What is left: wall and board points, and strays the loft never showed
  // because a wall point shares their cell.
  int64_t surfaceLeft = 0, straysLeft = 0, shown = 0;
  TQsLoft &loft = *ws.L.ActiveLoft();
  for (const auto &p : after) {
    const double along = p.P.X * dir.X + p.P.Y * dir.Y;
    if (along > 11.9) {
      ++surfaceLeft;
      continue;
    }
    ++straysLeft;
    // A stray kept must be one the loft does not show: its cell holds a
    // later point from the wall.
    const RPoint3DDbl c = loft.GeoToOrtho(p.P);
    const int32_t col = int32_t(std::nearbyint(c.X)), row = int32_t(std::nearbyint(c.Y));
    const double cell = RowZ(loft, row)[col] / double(loft.FileAccuracy());
    shown += std::fabs(cell - std::sqrt(p.P.X * p.P.X + p.P.Y * p.P.Y + p.P.Z * p.P.Z)) < 0.01;
  }
  const int64_t surface = int64_t(total) - 3000;
  std::printf("%lld deleted: %lld of 3000 strays, %lld of %lld surface points\n", (long long)f.DeletedCount(),
              (long long)(3000 - straysLeft), (long long)(surface - surfaceLeft), (long long)surface);
  EXPECT_EQ(f.DeletedCount(), int64_t(total) - int64_t(after.size()));
  EXPECT_EQ(shown, 0);
  EXPECT_LT(straysLeft, 3000 / 4);
  EXPECT_LT(surface - surfaceLeft, surface / 1000);

  fit.CreateOrthoMark(n, start);
  ASSERT_EQ(fit.ErrorCode(), 0);
  EXPECT_LT(std::sqrt(std::pow(fit.Mark3DPos().X - target.Center.X, 2) + std::pow(fit.Mark3DPos().Y - target.Center.Y, 2) +
                      std::pow(fit.Mark3DPos().Z - target.Center.Z, 2)),
            0.003);
}

} // namespace
