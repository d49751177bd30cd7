#include "points/QsObjectsTypes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace {

bool Same(const RPoint3DDbl &a, const RPoint3DDbl &b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }

TEST(SelectRange, VertexEditsKeepTheMouseVertexLast) {
  TQsSelectRange r;
  int visible = 0;
  r.SetOnVisible([&] { ++visible; });
  EXPECT_THROW(r.Vertexes(), std::out_of_range);
  EXPECT_THROW(r.SetLastVertex({1, 1, 1}), std::out_of_range);
  r.DeleteLastVertex(); // nothing to drop
  const RPoint3DDbl A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0};
  r.AddVertex(A);
  r.AddVertex(B);
  r.AddVertex(C);
  r.UnDoLastVertex();
  ASSERT_EQ(r.VertexCount(), 2);
  EXPECT_TRUE(Same(r.Vertexes()[0], A));
  EXPECT_TRUE(Same(r.LastVertex(), C));

  r.AddVertex(D);
  r.DeleteVertex(0); // closes the gap
  EXPECT_TRUE(Same(r.Vertexes()[0], C));
  r.DeleteVertex(99); // past the end drops the last
  ASSERT_EQ(r.VertexCount(), 1);
  r.SetLastVertex(B);
  EXPECT_TRUE(Same(r.LastVertex(), B));

  r.CloseRegion();
  EXPECT_TRUE(r.Closed());
  r.ClearRegion();
  EXPECT_FALSE(r.Closed());
  EXPECT_EQ(r.VertexCount(), 0);
  EXPECT_EQ(visible, 0); // vertex edits fire nothing
  r.SetVisible(true);
  EXPECT_EQ(visible, 1);
}

TEST(Measuring, PathLengthCloseAndEvents) {
  TQsMeasuring m;
  int changes = 0;
  m.SetOnChange([&] { ++changes; });
  EXPECT_EQ(m.PathLength(), 0.0);
  m.AddVertex({0, 0, 0});
  EXPECT_EQ(m.PathLength(), 0.0);
  m.AddVertex({3, 4, 0});
  m.AddVertex({3, 4, 12});
  EXPECT_DOUBLE_EQ(m.PathLength(), 17.0); // 5 + 12
  EXPECT_EQ(changes, 3);
  EXPECT_THROW(m.Vertex(3), std::out_of_range);
  EXPECT_THROW(m.SetVertex(-1, {}), std::out_of_range);
  m.SetVertex(0, {0, 0, 12});
  EXPECT_DOUBLE_EQ(m.PathLength(), 13.0 + 12.0);
  m.SetFixed(true);
  m.Clear();
  EXPECT_FALSE(m.Fixed());
  EXPECT_EQ(m.VertexCount(), 0);

  m.AddVertex({1, 2, 3});
  m.Close(); // one vertex: the one that followed the mouse goes
  EXPECT_EQ(m.VertexCount(), 0);
  const int before = changes;
  m.Close(); // nothing to drop, still tells listeners
  EXPECT_EQ(changes, before + 1);
}

TEST(ClipboardCloud, BufferLifecycleAndOversizedCapacity) {
  TQsPoints p;
  EXPECT_EQ(p.LimitCount(), 5000000);
  EXPECT_FALSE(p.Allocated());
  EXPECT_THROW(p.Points(), std::out_of_range);

  p.SetLimitCount(1000);
  ASSERT_TRUE(p.CreateLimitPoints());
  EXPECT_EQ(p.Points()[999].X, 0.0);
  EXPECT_EQ(p.Points()[999].Number, 0u);
  p.SetCount(2000); // cannot exceed the buffer
  EXPECT_EQ(p.Count(), 1000);

  p.SetLimitCount(INT32_MAX); // 64 GiB of records: more than any test machine has
  EXPECT_FALSE(p.CreateLimitPoints());
  EXPECT_EQ(p.Count(), 0);
  EXPECT_FALSE(p.Allocated());

  int changes = 0;
  p.SetOnChange([&] { ++changes; });
  p.SetLimitCount(10);
  ASSERT_TRUE(p.CreateLimitPoints());
  p.SetCount(5);
  p.Clear();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(p.Count(), 0);
  EXPECT_FALSE(p.Allocated());
}

TEST(LimitBox, RangeIsOrderedAndFlatOrNanBoxesIgnored) {
  TQsLimitBox b;
  EXPECT_FALSE(b.Visible());
  EXPECT_EQ(b.Range().X1, 0.0);
  EXPECT_EQ(b.Range().X2, 0.0);
  int changes = 0;
  b.SetOnChange([&] { ++changes; });
  b.SetRange({5, 2, -1, 1, 10, 0});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.Range().X1, 2.0);
  EXPECT_EQ(b.Range().X2, 5.0);
  EXPECT_EQ(b.Range().Z1, 0.0);
  EXPECT_EQ(b.Range().Z2, 10.0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (RBox3DDbl bad : {RBox3DDbl{0, 1, 0, 1, 3, 3}, RBox3DDbl{4, 4, 0, 1, 0, 1}, RBox3DDbl{0, 1, 2, 2, 0, 1},
                        RBox3DDbl{nan, 1, 0, 1, 0, 1}, RBox3DDbl{0, 1, 0, nan, 0, 1}}) {
    b.SetRange(bad);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.Range().X1, 2.0);
    EXPECT_EQ(b.Range().Z2, 10.0);
  }
  int shown = 0;
  b.SetOnVisible([&] { ++shown; });
  b.SetVisible(true);
  EXPECT_TRUE(b.Visible());
  EXPECT_EQ(shown, 1);
}

// A command borrows the box (its range, shown) and gives it back. A view
// redraws on each event: each must see the box whole as it was, range and
// visibility, never the old range of a box still shown (a box never set is
// flat and would hide every point).
TEST(LimitBox, RestoreGivesBothBackBeforeEitherEvent) {
  for (bool wasVisible : {false, true}) {
    SCOPED_TRACE(wasVisible);
    TQsLimitBox b;
    const RBox3DDbl before = wasVisible ? RBox3DDbl{0, 10, 0, 10, -1, 1} : b.Range();
    if (wasVisible) {
      b.SetRange(before);
      b.SetVisible(true);
    }
    b.SetRange({100, 200, 100, 200, 0, 5});
    b.SetVisible(true);
    std::vector<std::pair<double, bool>> seen; // X2 and Visible at each event
    b.SetOnChange([&] { seen.emplace_back(b.Range().X2, b.Visible()); });
    b.SetOnVisible([&] { seen.emplace_back(b.Range().X2, b.Visible()); });
    b.Restore(before, wasVisible);
    ASSERT_EQ(seen.size(), 2u);
    for (const auto &[x2, visible] : seen) {
      EXPECT_EQ(x2, before.X2);
      EXPECT_EQ(visible, wasVisible);
    }
  }
}

// A command lends the box (its range, shown) for its run and gives it back.
// Its readers see the lent box at once, but no event fires while it is lent
// (a view would redraw through it inside the run); given back, only what
// differs from the box before the loan fires, with both already back.
TEST(LimitBox, ALoanFiresNothingAndOnlyWhatDiffersWhenGivenBack) {
  const RBox3DDbl never{0, 0, 0, 0, 0, 0}, set{0, 10, 0, 10, -1, 1}, lent{100, 200, 100, 200, 0, 5};
  struct Case {
    const char *Name;
    bool Set, Visible;    // the box before the loan
    RBox3DDbl Back;       // given back
    bool BackVisible;
    int Changes, Shows;   // events on giving back
  } cases[] = {
      {"never set, hidden, given back as it was", false, false, never, false, 0, 0},
      {"set, hidden, given back as it was", true, false, set, false, 0, 0},
      {"set, shown, given back as it was", true, true, set, true, 0, 0},
      {"set, hidden, given back shown", true, false, set, true, 0, 1},
      {"set, shown, given back elsewhere", true, true, lent, true, 1, 0},
      {"never set, given back set and shown", false, false, set, true, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TQsLimitBox b;
    if (c.Set)
      b.SetRange(set);
    b.SetVisible(c.Visible);
    std::vector<std::tuple<char, double, bool>> seen; // event, X2 and Visible
    b.SetOnChange([&] { seen.emplace_back('c', b.Range().X2, b.Visible()); });
    b.SetOnVisible([&] { seen.emplace_back('v', b.Range().X2, b.Visible()); });
    b.Lend(lent);
    EXPECT_TRUE(b.Lent());
    EXPECT_TRUE(b.Visible());
    EXPECT_EQ(b.Range().X2, 200.0);
    // Changes while lent are held too; a flat box is refused as ever.
    b.SetRange({1, 2, 1, 2, 1, 1});
    EXPECT_EQ(b.Range().X2, 200.0);
    b.SetRange({100, 150, 100, 200, 0, 5});
    b.SetVisible(false);
    b.SetVisible(true);
    EXPECT_TRUE(seen.empty());
    b.Restore(c.Back, c.BackVisible);
    EXPECT_FALSE(b.Lent());
    int changes = 0, shows = 0;
    for (const auto &[event, x2, visible] : seen) {
      (event == 'c' ? changes : shows)++;
      EXPECT_EQ(x2, b.Range().X2);
      EXPECT_EQ(visible, c.BackVisible);
    }
    EXPECT_EQ(changes, c.Changes);
    EXPECT_EQ(shows, c.Shows);
    // Not lent any more: a change fires again.
    const size_t events = seen.size();
    b.SetRange({-1, 1, -1, 1, -1, 1});
    EXPECT_EQ(seen.size(), events + 1);
  }
  // A loan inside a loan: nothing fires until the outer one ends.
  TQsLimitBox b;
  b.SetRange(set);
  int events = 0;
  b.SetOnChange([&] { ++events; });
  b.SetOnVisible([&] { ++events; });
  b.Lend(lent);
  b.Lend({0, 1, 0, 1, 0, 1});
  b.Restore(lent, true);
  EXPECT_TRUE(b.Lent());
  EXPECT_EQ(events, 0);
  b.Restore(set, false);
  EXPECT_FALSE(b.Lent());
  EXPECT_EQ(events, 0);
}

TEST(ObjectKeeper, OwnsSceneObjectsAndStartsWithoutReferences) {
  TQsObjectKeeper k;
  EXPECT_NE(k.SelectRegion(), nullptr);
  EXPECT_NE(k.Measuring(), nullptr);
  EXPECT_NE(k.PointCloud(), nullptr);
  EXPECT_NE(k.LimitBox(), nullptr);
  EXPECT_NE(k.SectionsLongitudinal(), k.SectionsDiametrical());
  EXPECT_EQ(k.MarksCatalogs(), nullptr);
  EXPECT_EQ(k.FeatureCatalogs(), nullptr);
  EXPECT_EQ(k.GeoCatalog(), nullptr);
  EXPECT_EQ(k.ErrorCode(), 0);
  EXPECT_FALSE(k.PointCloud()->Allocated());
}

} // namespace
