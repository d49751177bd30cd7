/*
 * Keeps bounding boxes current for a polyline and for lists that own children. T3DLine widens its
 * box on each vertex write through ExtendRange, and rebuilds it with CheckRange after deletions.
 * FRangeExact records when the widened box is still exact, so AddVertex can skip the rebuild.
 * T3DRangedList binds each child's OnChangeRange to its own CheckRange, which rejoins the
 * children's non-empty boxes and fires its own event only when the union changes.
 */
#include "foundation/vrx3DObjects.h"

#include <algorithm>

namespace {

bool SameBox(const RBox3DDbl &a, const RBox3DDbl &b) {
  return a.X1 == b.X1 && a.X2 == b.X2 && a.Y1 == b.Y1 && a.Y2 == b.Y2 && a.Z1 == b.Z1 && a.Z2 == b.Z2;
}

// Only the X axis is tested, because every box built in this file sets all three axes together,
// whether empty or not.
bool IsEmptyBox(const RBox3DDbl &a) { return a.X1 > a.X2; }

// The union of the children's boxes. An empty child holds nothing, so it
// adds nothing; with only empty children the union is the empty box.
template <typename TChildren> RBox3DDbl UnionOfRanges(const TChildren &aChildren) {
  RBox3DDbl r;
  bool first = true;
  for (const auto &child : aChildren) {
    const RBox3DDbl &b = child->Range();
    if (IsEmptyBox(b))
      continue;
    // The first non-empty box seeds r; widening the default 0/-1 box instead would stretch a child
    // box from 5 to 9 out to 0 to 9.
    if (first) {
      r = b;
      first = false;
      continue;
    }
    r.X1 = std::min(r.X1, b.X1);
    r.X2 = std::max(r.X2, b.X2);
    r.Y1 = std::min(r.Y1, b.Y1);
    r.Y2 = std::max(r.Y2, b.Y2);
    r.Z1 = std::min(r.Z1, b.Z1);
    r.Z2 = std::max(r.Z2, b.Z2);
  }
  return r;
}

template <typename TList> bool ValidIndex(const TList &aList, int32_t aNumber) {
  return aNumber >= 0 && static_cast<size_t>(aNumber) < aList.size();
}

} // namespace

// ---------------------------------------------------------------- T3DLine

T3DLine::T3DLine() {
  Clear();
  FAutoCheckRange = true;
}

T3DLine::~T3DLine() {
  FOnChangeRange = nullptr;
  Clear();
}

void T3DLine::AddVertex(const RPoint3DDbl &aPoint) {
  // Read before SetVertex, which clears FRangeExact.
  bool wasExact = FRangeExact && FAutoCheckRange;
  FVertexes.emplace_back();
  SetVertex(CountVertexes() - 1, aPoint);
  if (!FAutoCheckRange)
    return;
  // ExtendRange of a new vertex keeps an exact box exact, and then the full
  // check could neither change the box nor fire: skip its pass over all
  // vertices.
  if (wasExact)
    FRangeExact = true;
  else
    CheckRange();
}

RPoint3DDbl T3DLine::GetVertex(int32_t aNumber) const {
  if (!ValidIndex(FVertexes, aNumber))
    return RPoint3DDbl{};
  return FVertexes[aNumber];
}

void T3DLine::SetVertex(int32_t aNumber, const RPoint3DDbl &aValue) {
  if (!ValidIndex(FVertexes, aNumber))
    return;
  FVertexes[aNumber] = aValue;
  // The replaced vertex may have been the extreme one.
  FRangeExact = false;
  // With AutoCheckRange off, the box is left stale and FRangeExact stays false, so a later
  // AddVertex with it on does the full check.
  if (FAutoCheckRange)
    ExtendRange(aNumber);
}

void T3DLine::DeleteVertex(int32_t aNumber) {
  if (!ValidIndex(FVertexes, aNumber))
    return;
  FVertexes.erase(FVertexes.begin() + aNumber);
  // A deletion can shrink the box, which only the full check finds; deleting the last vertex ends
  // in Clear.
  FRangeExact = false;
  if (FAutoCheckRange)
    CheckRange();
}

void T3DLine::Clear() {
  FVertexes.clear();
  FRange = RBox3DDbl{};
  FRangeExact = true;
  DoChangeRange();
}

void T3DLine::ExtendRange(int32_t aNumber) {
  const RPoint3DDbl &p = FVertexes[aNumber];
  // The empty box is replaced, not widened: widening it by the point (5, 5, 5) would give X from 0
  // to 5.
  if (IsEmptyBox(FRange)) {
    FRange = RBox3DDbl{p.X, p.X, p.Y, p.Y, p.Z, p.Z};
    DoChangeRange();
    return;
  }
  RBox3DDbl r = FRange;
  BoxIncludePoint(r, p);
  if (SameBox(r, FRange))
    return;
  FRange = r;
  DoChangeRange();
}

void T3DLine::CheckRange() {
  if (FVertexes.empty()) {
    Clear();
    return;
  }
  const RPoint3DDbl &p0 = FVertexes.front();
  RBox3DDbl r{p0.X, p0.X, p0.Y, p0.Y, p0.Z, p0.Z};
  for (const RPoint3DDbl &p : FVertexes)
    BoxIncludePoint(r, p);
  FRangeExact = true;
  // An unchanged box fires nothing, so the parent is not rechecked.
  if (SameBox(r, FRange))
    return;
  FRange = r;
  DoChangeRange();
}

// ------------------------------------------------------------ T3DRangedList

template <typename TChild> T3DRangedList<TChild>::T3DRangedList(bool aAutoCheckRange) {
  Clear();
  FAutoCheckRange = aAutoCheckRange;
}

template <typename TChild> T3DRangedList<TChild>::~T3DRangedList() {
  FOnChangeRange = nullptr;
  Clear();
}

template <typename TChild> TChild *T3DRangedList<TChild>::NewChild() {
  auto child = std::make_unique<TChild>();
  child->SetOnChangeRange([this] { CheckRange(); });
  // No range check is needed here: a new child's box is empty, and the union skips empty boxes.
  FChildren.push_back(std::move(child));
  return FChildren.back().get();
}

template <typename TChild> TChild *T3DRangedList<TChild>::GetChild(int32_t aNumber) const {
  return ValidIndex(FChildren, aNumber) ? FChildren[aNumber].get() : nullptr;
}

template <typename TChild> void T3DRangedList<TChild>::DeleteChild(int32_t aNumber) {
  if (!ValidIndex(FChildren, aNumber))
    return;
  FChildren.erase(FChildren.begin() + aNumber);
  if (FAutoCheckRange)
    CheckRange();
}

template <typename TChild> void T3DRangedList<TChild>::Clear() {
  FChildren.clear();
  FRange = RBox3DDbl{};
  Fire(FOnChangeRange);
}

template <typename TChild> void T3DRangedList<TChild>::TakeFrom(T3DRangedList &aSource) {
  if (&aSource == this)
    return;
  // The old children are freed when old goes out of scope at return; each child's destructor
  // unbinds its handler before clearing.
  std::vector<std::unique_ptr<TChild>> old;
  old.swap(FChildren);
  FChildren.swap(aSource.FChildren);
  for (const std::unique_ptr<TChild> &c : FChildren)
    c->SetOnChangeRange([this] { CheckRange(); });
  // aSource's children are already here, so its Clear only resets its box and fires its event.
  aSource.Clear();
  FRange = FChildren.empty() ? RBox3DDbl{} : UnionOfRanges(FChildren);
  Fire(FOnChangeRange);
}

template <typename TChild> void T3DRangedList<TChild>::CheckRange() {
  if (FChildren.empty()) {
    Clear();
    return;
  }
  RBox3DDbl r = UnionOfRanges(FChildren);
  if (SameBox(r, FRange))
    return;
  FRange = r;
  Fire(FOnChangeRange);
}

template class T3DRangedList<T3DLine>;
template class T3DRangedList<T3DObject>;
