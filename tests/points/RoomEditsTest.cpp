// Point edits on a room as a scanner samples it in its own frame (floor and a
// wall either side of 0, millimetre spacing, range noise, strays in front of
// the wall) and on the same room registered to national-grid coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "PointsScene.h"
#include "points/QsLevels.h"

using namespace pointstest;
using O = TPointProcessorOption;

namespace {

// Builds one synthetic room scan and checks filtering, polygon deletion, intensity correction and
// save-and-reopen, mostly once in the scanner's frame and once with the NationalGrid rotation and
// offset set on the scan. ByPlace reads a scan with its transform ignored and keys each point by
// its rounded local coordinates, so points before and after an edit can be matched even when some
// are gone. Apply maps those local points to world coordinates wherever a test judges points in
// the world frame. Each edit is preceded by a History.AddAction call naming it.
struct TRoom {
  std::vector<TPointIn> Points;
  // Only its size is read: the filter test requires its geometric stray count to reach nine tenths
  // of it.
  std::set<uint32_t> Strays;  // point numbers (1-based order of the builder)
};

// A corner of a room seen from a scanner at the origin: the floor at -1.6 m
// for x in [-4, -2], y in [-1, 1], the wall x = -4 up to 1.0 m, sampled on a
// 10 mm grid with 3 mm noise along the ray; 2 % strays between the scanner and
// the wall; intensities over the whole range.
TRoom Room() {
  TRoom r;
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.003);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Scales the point along its ray from the origin by 1 + noise / d, so only the range changes; at
  // d = 4 m a 3 mm draw gives k = 1.00075. Intensities are uniform over 0 to 99999.
  auto add = [&](double x, double y, double z) {
    const double d = std::sqrt(x * x + y * y + z * z);
    const double k = 1.0 + noise(rng) / d;
    r.Points.push_back(TPointIn{x * k, y * k, z * k, uint32_t(u(rng) * 100000.0)});
  };
  // Cell centres 10 mm apart, about 200 x 200 on the floor and 200 x 260 on the wall, so no sample
  // lies on a region edge.
  for (double x = -3.995; x < -2.0; x += 0.01)
    for (double y = -0.995; y < 1.0; y += 0.01)
      add(x, y, -1.6);
  for (double y = -0.995; y < 1.0; y += 0.01)
    for (double z = -1.595; z < 1.0; z += 0.01)
      add(-4.0, y, z);
  // Taken before any stray is added, so strays number one in fifty surface points.
  const size_t surface = r.Points.size();
  for (size_t i = 0; i < surface / 50; ++i) {
    // Recorded before the push_back, so size + 1 is the stray's 1-based position.
    r.Strays.insert(uint32_t(r.Points.size() + 1));
    // Strays fill x in [-3.9, -3.1] and z in [-1.5, 0.9], at least 0.1 m off the wall and floor
    // planes.
    r.Points.push_back(TPointIn{-3.9 + 0.8 * u(rng), -1 + 2 * u(rng), -1.5 + 2.4 * u(rng),
                                uint32_t(u(rng) * 100000.0)});
  }
  return r;
}

TTransformMatrix NationalGrid() {
  const double a = 0.52;  // about 30 degrees
  TTransformMatrix m{};
  // Row-major 4 x 4: rotation by a about Z, with the grid offset in the last column.
  m[0] = std::cos(a), m[1] = -std::sin(a), m[2] = 0, m[3] = 412300.25;
  m[4] = std::sin(a), m[5] = std::cos(a), m[6] = 0, m[7] = 5712300.75;
  m[8] = 0, m[9] = 0, m[10] = 1, m[11] = 81.5;
  m[12] = m[13] = m[14] = 0, m[15] = 1;
  return m;
}

using TPlace = std::array<int64_t, 3>;

// Every point of a scan by its place in the scan's own frame (the catalog's
// 0.1 mm steps): the key that stays when other points go.
std::map<TPlace, TScene::TSeen> ByPlace(TScene &s, int32_t aScan) {
  std::map<TPlace, TScene::TSeen> m;
  const double inf = std::numeric_limits<double>::infinity();
  // An unbounded selection range keeps every cube in play for the read below.
  s.Processor.CubesSelector().SetRange(RBox3DDbl{-inf, inf, -inf, inf, -inf, inf});
  // Keys are local coordinates in 0.1 mm steps; two points rounding alike would overwrite each
  // other, which the size assertion in the filter test would catch.
  for (const auto &p : s.Collect(aScan, {O::ppoUseSpecRange, O::ppoParsePoints, O::ppoIgnoreTransformMatrix}))
    m[TPlace{std::llround(p.P.X * 1e4), std::llround(p.P.Y * 1e4), std::llround(p.P.Z * 1e4)}] = p;
  return m;
}

// Uses only the top three rows, so the bottom row of the matrix is never read.
RPoint3DDbl Apply(const TTransformMatrix &m, const RPoint3DDbl &p) {
  return {m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3], m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7],
          m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11]};
}

} // namespace

TEST(RoomEdits, FilterRemovesStraysAndKeepsSurfacesInEitherFrame) {
  const TRoom room = Room();
  for (bool grid : {false, true}) {
    TScene s;
    const int32_t n = s.Open("room", room.Points);
    if (grid)
      s.Scan(n).SetTransformMatrix(NationalGrid());
    const auto before = ByPlace(s, n);
    // World points in read order, kept to compare index by index after the undo.
    const auto world = s.Collect(n, {O::ppoParsePoints, O::ppoIgnoreLimitBox});
    ASSERT_EQ(before.size(), room.Points.size());
    s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    s.Tools.Filter(n, 100, 10);
    const auto after = ByPlace(s, n);
    size_t straysLeft = 0, surfaceLost = 0, strays = 0;
    for (const auto &[num, p] : before) {
      const bool kept = after.count(num) != 0;
      const RPoint3DDbl &q = p.P;
      // A point is counted a stray when it lies more than 5 cm from both the wall plane x = -4 and
      // the floor plane z = -1.6.
      const bool stray = std::abs(q.X + 4.0) > 0.05 && std::abs(q.Z + 1.6) > 0.05;
      strays += stray;
      if (stray)
        straysLeft += kept;
      else
        surfaceLost += !kept;
    }
    std::printf("grid %d: %zu points, strays %zu left %zu, surface lost %zu\n", int(grid), before.size(),
                strays, straysLeft, surfaceLost);
    EXPECT_GT(strays, room.Strays.size() * 9 / 10);
    // Fewer than 5 % of strays may survive and fewer than 0.5 % of surface points may be lost.
    EXPECT_LT(straysLeft, strays / 20) << grid;
    EXPECT_LT(surfaceLost, before.size() / 200) << grid;
    // What the page reports: every point weighed, the deleted ones counted.
    EXPECT_EQ(s.Tools.FilterWeighed(), int64_t(before.size()));
    EXPECT_EQ(s.Tools.FilterRemoved(), int64_t(before.size() - after.size()));
    // Undo gives back every point, bit for bit.
    s.History.ApplyAction(s.History.GetActionNumber(0));
    const auto undone = s.Collect(n, {O::ppoParsePoints, O::ppoIgnoreLimitBox});
    ASSERT_EQ(undone.size(), world.size());
    size_t changed = 0;
    for (size_t i = 0; i < world.size(); ++i) {
      const auto &p = world[i], &q = undone[i];
      changed += !(q.P.X == p.P.X && q.P.Y == p.P.Y && q.P.Z == p.P.Z && q.Clr == p.Clr);
    }
    EXPECT_EQ(changed, 0u);
  }
}

TEST(RoomEdits, DeleteByPolygonOnARegisteredScan) {
  const TRoom room = Room();
  for (bool grid : {false, true}) {
    TScene s;
    const int32_t n = s.Open("room", room.Points);
    const TTransformMatrix m = NationalGrid();
    if (grid)
      s.Scan(n).SetTransformMatrix(m);
    const auto before = ByPlace(s, n);
    // The identity lets the same world-frame checks serve the unregistered pass.
    const TTransformMatrix ident{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto w = [&](const RPoint3DDbl &q) { return Apply(grid ? m : ident, q); };
    // A front view of world X and Z around the data; a square polygon.
    double x0 = 1e300, x1 = -1e300, z0 = 1e300, z1 = -1e300, yc = 0;
    for (const auto &[num, p] : before) {
      const RPoint3DDbl q = w(p.P);
      x0 = std::min(x0, q.X), x1 = std::max(x1, q.X), z0 = std::min(z0, q.Z), z1 = std::max(z1, q.Z), yc = q.Y;
    }
    const double cx = (x0 + x1) / 2, cz = (z0 + z1) / 2;
    // The view reaches 1 m past the data on each side over 800 pixels, so one pixel is (x1 - x0 +
    // 2) / 800 m, the figure printed below.
    s.View = FrontView(x0 - cx - 1, x1 - cx + 1, z0 - cz - 1, z1 - cz + 1, 800, 800);
    s.View.Center = RPoint3DDbl{cx, yc, cz};
    s.PanelWidth = s.PanelHeight = 800;
    // A 1.6 m wide square band centred in X, from just below the lowest point up to mid height.
    const double px0 = cx - 0.8, px1 = cx + 0.8, pz0 = z0 - 0.1, pz1 = cz;
    s.Polygon({{px0, yc, pz0}, {px1, yc, pz0}, {px1, yc, pz1}, {px0, yc, pz1}});
    s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
    s.Tools.Crop(n);
    const auto after = ByPlace(s, n);
    size_t wrongKept = 0, wrongGone = 0, inside = 0;
    double worst = 0;
    for (const auto &[num, p] : before) {
      const RPoint3DDbl q = w(p.P);
      const bool in = q.X > px0 && q.X < px1 && q.Z > pz0 && q.Z < pz1;
      inside += in;
      const bool kept = after.count(num) != 0;
      wrongKept += in && kept;
      if (in && kept)
        worst = std::max(worst, std::min({q.X - px0, px1 - q.X, q.Z - pz0, pz1 - q.Z}));
      wrongGone += !in && !kept;
    }
    std::printf("grid %d: inside %zu, wrongly kept %zu (at most %.4f m in), wrongly deleted %zu, pixel %.4f m\n",
                int(grid), inside, wrongKept, worst, wrongGone, (x1 - x0 + 2) / 800);
    EXPECT_GT(inside, 1000u);
    // Points near the border may fall either way; together the errors must stay under 1 % of the
    // inside count.
    EXPECT_LT(wrongKept + wrongGone, inside / 100);
  }
}

TEST(RoomEdits, IntensityCorrectionAlikeInEitherFrame) {
  const TRoom room = Room();
  std::map<TPlace, uint32_t> first;
  for (bool grid : {false, true}) {
    TScene s;
    const int32_t n = s.Open("room", room.Points);
    if (grid)
      s.Scan(n).SetTransformMatrix(NationalGrid());
    const auto before = ByPlace(s, n);
    s.History.AddAction(TQsHistoryActionCode::hacCorrectIntensity);
    s.Tools.IntensiveCorrector().Run();
    const auto after = ByPlace(s, n);
    ASSERT_EQ(after.size(), before.size());
    size_t down = 0, same = 0, up = 0, differ = 0;
    for (const auto &[num, p] : before) {
      const uint32_t c = after.at(num).Clr;
      // The test requires no intensity to go down.
      down += c < p.Clr, same += c == p.Clr, up += c > p.Clr;
      // The loop runs the scanner frame first, so first is filled before the registered pass
      // compares against it.
      if (!grid)
        first[num] = c;
      else
        differ += first[num] != c;
    }
    std::printf("grid %d: down %zu same %zu up %zu differ %zu\n", int(grid), down, same, up, differ);
    EXPECT_EQ(down, 0u);
    EXPECT_EQ(differ, 0u);
  }
}

TEST(RoomEdits, EditsOfARegisteredScanAreSavedAndReopened) {
  const TRoom room = Room();
  TScene s;
  const int32_t n = s.Open("room", room.Points);
  const TTransformMatrix m = NationalGrid();
  s.Scan(n).SetTransformMatrix(m);
  const std::string file = s.Scan(n).FileName();
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(n, 100, 10);
  s.History.AddAction(TQsHistoryActionCode::hacCorrectIntensity);
  s.Tools.IntensiveCorrector().Run();
  const auto edited = ByPlace(s, n);
  const auto world = s.Collect(n, {O::ppoParsePoints, O::ppoIgnoreLimitBox});
  ASSERT_LT(edited.size(), room.Points.size());
  s.Scan(n).Save();
  ASSERT_EQ(s.Scan(n).ErrorCode(), 0);
  // The scan is dropped and the same file added again, under a new catalog number r.
  s.Keeper.DeleteCatalog(n);
  const int32_t r = s.Keeper.AddCatalog(file, true);
  s.Scan(r).Open(false);
  ASSERT_EQ(s.Scan(r).ErrorCode(), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(s.Scan(r).TransformMatrix()[i], m[i]) << i;
  const auto reopened = ByPlace(s, r);
  ASSERT_EQ(reopened.size(), edited.size());
  size_t differ = 0;
  // Matching by local place checks that the reopened scan holds the same points with the same
  // intensities after both edits.
  for (const auto &[place, p] : edited) {
    const auto it = reopened.find(place);
    differ += it == reopened.end() || it->second.Clr != p.Clr;
  }
  EXPECT_EQ(differ, 0u);
  // World positions as before the save, to the bit.
  const auto again = s.Collect(r, {O::ppoParsePoints, O::ppoIgnoreLimitBox});
  ASSERT_EQ(again.size(), world.size());
  size_t moved = 0;
  // The index-by-index comparison needs the reopened scan to yield its points in the same order as
  // before the save.
  for (size_t i = 0; i < world.size(); ++i)
    moved += !(again[i].P.X == world[i].P.X && again[i].P.Y == world[i].P.Y && again[i].P.Z == world[i].P.Z);
  EXPECT_EQ(moved, 0u);
  std::printf("saved %zu of %zu points; reopened differ %zu, moved %zu\n", edited.size(), room.Points.size(), differ,
              moved);
}
