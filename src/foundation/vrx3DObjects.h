#pragma once
// Nested containers for 3-D line work: a polyline (T3DLine), a list of
// polylines called sections (T3DObject) and a list of objects
// (T3DObjectsKeeper). Each keeps the box of what it holds in Range and
// announces changes of it through OnChangeRange. A parent listens to its
// children, so an edit of a vertex updates the boxes up the chain.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"

class T3DLine {
public:
  T3DLine();
  ~T3DLine();
  T3DLine(const T3DLine &) = delete;
  T3DLine &operator=(const T3DLine &) = delete;

  // Appends; with AutoCheckRange the box follows.
  void AddVertex(const RPoint3DDbl &aPoint);
  // Room for aCount vertices in one block, so a line filled to a known
  // length holds no more memory than its vertices need.
  void Reserve(int32_t aCount) { FVertexes.reserve(size_t(aCount > 0 ? aCount : 0)); }
  // aNumber counts from 0 and must exist; other numbers are ignored (a
  // zero point is read).
  RPoint3DDbl GetVertex(int32_t aNumber) const;
  // With AutoCheckRange the box only widens: a vertex moved inward leaves the
  // box as it was until the next full check.
  void SetVertex(int32_t aNumber, const RPoint3DDbl &aValue);
  void DeleteVertex(int32_t aNumber);
  // Removes all vertices, sets the empty box and always fires OnChangeRange.
  void Clear();

  int32_t CountVertexes() const { return static_cast<int32_t>(FVertexes.size()); }
  const RBox3DDbl &Range() const { return FRange; }
  const TEvent &OnChangeRange() const { return FOnChangeRange; }
  void SetOnChangeRange(TEvent aValue) { FOnChangeRange = std::move(aValue); }
  TColor Color() const { return FColor; }
  void SetColor(TColor aValue) { FColor = aValue; }
  int32_t ID() const { return FID; }
  void SetID(int32_t aValue) { FID = aValue; }
  bool AutoCheckRange() const { return FAutoCheckRange; }
  void SetAutoCheckRange(bool aValue) { FAutoCheckRange = aValue; }

private:
  void ExtendRange(int32_t aNumber);
  void CheckRange();
  void DoChangeRange() { Fire(FOnChangeRange); }

  std::vector<RPoint3DDbl> FVertexes;
  TEvent FOnChangeRange;
  RBox3DDbl FRange;
  TColor FColor = 0;
  int32_t FID = 0;
  bool FAutoCheckRange = true;
  // FRange is the exact box of the vertices, so appending with ExtendRange
  // keeps it exact and the full check after it can be skipped.
  bool FRangeExact = true;
};

// What T3DObject and T3DObjectsKeeper share: an owned list of children whose
// boxes it joins into Range, rechecked whenever a child's box changes.
template <typename TChild> class T3DRangedList {
public:
  T3DRangedList(const T3DRangedList &) = delete;
  T3DRangedList &operator=(const T3DRangedList &) = delete;

  void Clear();
  // The children of aSource replace this list's (which are freed) and
  // report to this list from now on; aSource is left empty. Both lists fire
  // OnChangeRange.
  void TakeFrom(T3DRangedList &aSource);

  const RBox3DDbl &Range() const { return FRange; }
  const TEvent &OnChangeRange() const { return FOnChangeRange; }
  void SetOnChangeRange(TEvent aValue) { FOnChangeRange = std::move(aValue); }
  bool AutoCheckRange() const { return FAutoCheckRange; }
  void SetAutoCheckRange(bool aValue) { FAutoCheckRange = aValue; }

protected:
  explicit T3DRangedList(bool aAutoCheckRange);
  ~T3DRangedList();

  TChild *NewChild();
  TChild *GetChild(int32_t aNumber) const;
  void DeleteChild(int32_t aNumber);
  int32_t CountChildren() const { return static_cast<int32_t>(FChildren.size()); }

private:
  void CheckRange();

  std::vector<std::unique_ptr<TChild>> FChildren;
  RBox3DDbl FRange;
  TEvent FOnChangeRange;
  bool FAutoCheckRange;
};

// Both lists are instantiated once, in vrx3DObjects.cpp.
extern template class T3DRangedList<T3DLine>;

class T3DObject : public T3DRangedList<T3DLine> {
public:
  T3DObject() : T3DRangedList(true) {}

  // A new empty section owned by this object, its OnChangeRange bound to this
  // object's range check (callers must not rebind it).
  T3DLine *NewSection() { return NewChild(); }
  T3DLine *GetSection(int32_t aNumber) const { return GetChild(aNumber); }
  void DeleteSection(int32_t aNumber) { DeleteChild(aNumber); }

  int32_t CountSections() const { return CountChildren(); }
  TColor Color() const { return FColor; }
  void SetColor(TColor aValue) { FColor = aValue; }
  int32_t ID() const { return FID; }
  void SetID(int32_t aValue) { FID = aValue; }

private:
  int32_t FID = 0;
  TColor FColor = 0;
};

extern template class T3DRangedList<T3DObject>;

class T3DObjectsKeeper : public T3DRangedList<T3DObject> {
public:
  // AutoCheckRange is off after construction: deleting an object then leaves
  // Range as it was; changes inside the objects still reach it.
  T3DObjectsKeeper() : T3DRangedList(false) {}

  // A new empty object owned by the keeper, its OnChangeRange bound to the
  // keeper's range check (callers must not rebind it).
  T3DObject *NewObject() { return NewChild(); }
  T3DObject *GetObject(int32_t aNumber) const { return GetChild(aNumber); }
  void DeleteObject(int32_t aNumber) { DeleteChild(aNumber); }

  int32_t CountObjects() const { return CountChildren(); }
};
