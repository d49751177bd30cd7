/*
 * Tests the bounding boxes and change callbacks of T3DLine, its owner T3DObject, and
 * T3DObjectsKeeper above them. An empty box reads lower 0 and upper -1 on every axis. Adding or
 * setting vertices only widens a box, and a full recompute happens on deletes and on an add that
 * follows a stale box. A vertex edit in a section fires the section's callback, which reaches the
 * object and the keeper; the tests call this the chain. The AutoCheckRange flag decides whether
 * deletes recompute and, for a line, whether anything updates at all.
 */
#include "foundation/vrx3DObjects.h"

#include <gtest/gtest.h>

namespace {

// Arguments give the lower and upper bound per axis, not two corners. Exact comparison works
// because each expected value is copied from an input coordinate.
void ExpectBox(const RBox3DDbl &b, double x1, double x2, double y1, double y2, double z1, double z2) {
  EXPECT_EQ(b.X1, x1); EXPECT_EQ(b.X2, x2);
  EXPECT_EQ(b.Y1, y1); EXPECT_EQ(b.Y2, y2);
  EXPECT_EQ(b.Z1, z1); EXPECT_EQ(b.Z2, z2);
}

} // namespace

TEST(T3DLine, NewLineIsEmptyAndClearAlwaysFires) {
  T3DLine line;
  EXPECT_EQ(line.CountVertexes(), 0);
  // The empty box has its lower bound above its upper bound on each axis.
  ExpectBox(line.Range(), 0, -1, 0, -1, 0, -1);
  EXPECT_TRUE(line.AutoCheckRange());
  int fired = 0;
  line.SetOnChangeRange([&] { ++fired; });
  // Clear fires even though the box was already empty.
  line.Clear();
  EXPECT_EQ(fired, 1);
}

TEST(T3DLine, AddVertexBoxesAndFiresOnce) {
  T3DLine line;
  int fired = 0;
  line.SetOnChangeRange([&] { ++fired; });
  line.AddVertex(Point3DDbl(1, 2, 3));
  ExpectBox(line.Range(), 1, 1, 2, 2, 3, 3);
  EXPECT_EQ(fired, 1);
  line.AddVertex(Point3DDbl(0, 5, 3));
  ExpectBox(line.Range(), 0, 1, 2, 5, 3, 3);
  EXPECT_EQ(fired, 2);
  line.AddVertex(Point3DDbl(0.5, 3, 3));  // inside: no change, no event
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(line.CountVertexes(), 3);
  EXPECT_TRUE(PointsEqual(line.GetVertex(1), Point3DDbl(0, 5, 3)));
}

TEST(T3DLine, SetVertexOnlyWidensUntilTheNextFullCheck) {
  T3DLine line;
  line.AddVertex(Point3DDbl(0, 0, 0));
  line.AddVertex(Point3DDbl(10, 1, 1));
  line.AddVertex(Point3DDbl(5, 2, 2));
  int fired = 0;
  line.SetOnChangeRange([&] { ++fired; });

  // The vertices are (0,0,0), (10,1,1) and (5,2,2). Moving the one at X 10 to X 7 leaves X2 at 10,
  // because SetVertex only widens and fires only when the box grows.
  line.SetVertex(1, Point3DDbl(7, 1, 1));  // the vertex at maximum X moves inward
  ExpectBox(line.Range(), 0, 10, 0, 2, 0, 2);
  EXPECT_EQ(fired, 0);
  line.SetVertex(2, Point3DDbl(5, 2, -4));  // widens Z
  ExpectBox(line.Range(), 0, 10, 0, 2, -4, 2);
  EXPECT_EQ(fired, 1);

  // The remaining vertices (7,1,1) and (5,2,-4) give X 5..7, Y 1..2 and Z -4..1.
  line.DeleteVertex(0);  // a full check: the stale X maximum goes too
  ExpectBox(line.Range(), 5, 7, 1, 2, -4, 1);
  EXPECT_EQ(fired, 2);
}

TEST(T3DLine, AddVertexAfterAStaleBoxRecomputesIt) {
  T3DLine line;
  line.AddVertex(Point3DDbl(0, 0, 0));
  line.AddVertex(Point3DDbl(10, 0, 0));
  line.SetVertex(1, Point3DDbl(4, 0, 0));
  EXPECT_EQ(line.Range().X2, 10);
  // The box was stale at X2 10, and this add rebuilds it from the vertices 0, 4 and 2, so X2 drops
  // to 4.
  line.AddVertex(Point3DDbl(2, 0, 0));
  EXPECT_EQ(line.Range().X2, 4);
}

TEST(T3DLine, WithoutAutoCheckRangeTheBoxStays) {
  T3DLine line;
  // With the flag off, no add, set or delete touches the box or fires. The add after turning the
  // flag back on gives the box of the one remaining vertex.
  line.SetAutoCheckRange(false);
  int fired = 0;
  line.SetOnChangeRange([&] { ++fired; });
  line.AddVertex(Point3DDbl(1, 1, 1));
  line.SetVertex(0, Point3DDbl(2, 2, 2));
  line.DeleteVertex(0);
  ExpectBox(line.Range(), 0, -1, 0, -1, 0, -1);
  EXPECT_EQ(fired, 0);
  line.SetAutoCheckRange(true);
  line.AddVertex(Point3DDbl(3, 4, 5));
  ExpectBox(line.Range(), 3, 3, 4, 4, 5, 5);
}

TEST(T3DLine, DeletingTheLastVertexEmptiesTheBox) {
  T3DLine line;
  line.AddVertex(Point3DDbl(3, 4, 5));
  int fired = 0;
  line.SetOnChangeRange([&] { ++fired; });
  // Removing the only vertex returns the box to the empty one and fires.
  line.DeleteVertex(0);
  ExpectBox(line.Range(), 0, -1, 0, -1, 0, -1);
  EXPECT_EQ(fired, 1);
}

TEST(T3DObject, EmptySectionAddsNothingToTheBox) {
  T3DObject obj;
  // A section with no vertices must not widen the object's box toward 0 and -1.
  obj.NewSection();  // stays empty
  T3DLine *s = obj.NewSection();
  s->AddVertex(Point3DDbl(5, 1, 2));
  s->AddVertex(Point3DDbl(10, 3, 4));
  ExpectBox(obj.Range(), 5, 10, 1, 3, 2, 4);

  // Sections of negative coordinates: the empty box's 0 and -1 must not leak in.
  T3DObject neg;
  neg.NewSection()->AddVertex(Point3DDbl(-8, -7, -6));
  neg.NewSection();
  neg.GetSection(1)->Clear();
  ExpectBox(neg.Range(), -8, -8, -7, -7, -6, -6);
}

TEST(T3DObject, DeleteSectionRecomputesWithAutoCheckRange) {
  T3DObject obj;
  obj.NewSection()->AddVertex(Point3DDbl(0, 0, 0));
  obj.NewSection()->AddVertex(Point3DDbl(20, 20, 20));
  ExpectBox(obj.Range(), 0, 20, 0, 20, 0, 20);
  int fired = 0;
  obj.SetOnChangeRange([&] { ++fired; });
  // With the flag on, deleting the section at 20 recomputes the box from the point at the origin.
  obj.DeleteSection(1);
  ExpectBox(obj.Range(), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(obj.CountSections(), 1);
  EXPECT_EQ(fired, 1);
  obj.DeleteSection(0);
  ExpectBox(obj.Range(), 0, -1, 0, -1, 0, -1);
  EXPECT_EQ(fired, 2);

  obj.SetAutoCheckRange(false);
  obj.NewSection()->AddVertex(Point3DDbl(1, 1, 1));  // the chain works regardless
  ExpectBox(obj.Range(), 1, 1, 1, 1, 1, 1);
  obj.DeleteSection(0);
  // With the flag off, DeleteSection leaves the box in place even though no section is left.
  ExpectBox(obj.Range(), 1, 1, 1, 1, 1, 1);
}

TEST(T3DObjectsKeeper, ChainAndDeleteWithoutAutoCheckRange) {
  T3DObjectsKeeper keeper;
  // The keeper starts with the flag off, unlike a line.
  EXPECT_FALSE(keeper.AutoCheckRange());
  int fired = 0;
  keeper.SetOnChangeRange([&] { ++fired; });
  T3DLine *a = keeper.NewObject()->NewSection();
  T3DLine *b = keeper.NewObject()->NewSection();
  a->AddVertex(Point3DDbl(0, 0, 0));
  b->AddVertex(Point3DDbl(9, 9, 9));
  ExpectBox(keeper.Range(), 0, 9, 0, 9, 0, 9);
  // Each first vertex of the two objects fired the keeper's callback once.
  EXPECT_EQ(fired, 2);

  keeper.DeleteObject(1);
  EXPECT_EQ(keeper.CountObjects(), 1);
  ExpectBox(keeper.Range(), 0, 9, 0, 9, 0, 9);  // left as it was
  EXPECT_EQ(fired, 2);

  keeper.GetObject(0)->GetSection(0)->AddVertex(Point3DDbl(1, 2, 3));
  // The add rebuilds the stale box from the remaining object's points (0,0,0) and (1,2,3), so the
  // 9 left by the deleted object goes.
  ExpectBox(keeper.Range(), 0, 1, 0, 2, 0, 3);
  EXPECT_EQ(fired, 3);

  keeper.SetAutoCheckRange(true);
  // With the flag on, deleting the last object empties the box and fires.
  keeper.DeleteObject(0);
  ExpectBox(keeper.Range(), 0, -1, 0, -1, 0, -1);
  EXPECT_EQ(fired, 4);
}

TEST(T3DObjectsKeeper, DestructionFiresNothing) {
  int fired = 0;
  {
    T3DObjectsKeeper keeper;
    keeper.NewObject()->NewSection()->AddVertex(Point3DDbl(1, 1, 1));
    keeper.SetOnChangeRange([&] { ++fired; });
  }
  // Neither the keeper's destruction nor that of its objects reached the callback.
  EXPECT_EQ(fired, 0);
}

// A list made aside replaces a live one: the live list's old objects go,
// the taken ones report their edits to the live list (not to the list they
// were made in, which may be gone), and both lists announce their change.
TEST(T3DObjectsKeeper, TakeFromMovesTheObjectsAndTheirReports) {
  T3DObjectsKeeper live;
  live.NewObject()->NewSection()->AddVertex(Point3DDbl(100, 100, 100));
  int liveFired = 0, asideFired = 0;
  live.SetOnChangeRange([&] { ++liveFired; });
  T3DLine *taken = nullptr;
  {
    T3DObjectsKeeper aside;
    aside.SetOnChangeRange([&] { ++asideFired; });
    taken = aside.NewObject()->NewSection();
    taken->AddVertex(Point3DDbl(1, 2, 3));
    aside.NewObject();
    // Resets the count so that only the event from TakeFrom is counted.
    asideFired = 0;
    live.TakeFrom(aside);
    EXPECT_EQ(aside.CountObjects(), 0);
    ExpectBox(aside.Range(), 0, -1, 0, -1, 0, -1);
    EXPECT_EQ(asideFired, 1);
  }
  EXPECT_EQ(liveFired, 1);
  ASSERT_EQ(live.CountObjects(), 2);
  // Pointer equality shows the sections were moved, not copied.
  EXPECT_EQ(live.GetObject(0)->GetSection(0), taken);
  // The point at 100 went with the live list's old object, leaving only the taken vertex.
  ExpectBox(live.Range(), 1, 1, 2, 2, 3, 3);
  // Aside is gone by now, so this edit can reach only the live list's callback.
  taken->AddVertex(Point3DDbl(4, 5, 6));
  ExpectBox(live.Range(), 1, 4, 2, 5, 3, 6);
  EXPECT_EQ(liveFired, 2);
  // Taking an empty list empties this one.
  T3DObjectsKeeper none;
  live.TakeFrom(none);
  EXPECT_EQ(live.CountObjects(), 0);
  ExpectBox(live.Range(), 0, -1, 0, -1, 0, -1);
}
