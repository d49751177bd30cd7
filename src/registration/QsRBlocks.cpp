/*
 * Keeps registration blocks and the residual tables their registration fills. A scan belongs to a
 * block through the BlockID on its catalog, so a block finds its members by walking the keeper's
 * catalogs. The block's targets are averages of its members' marks in use. Each block records what
 * every member gave, in order, so that when marks change or a member leaves, Rebuild solves the
 * remaining members again in that order through the shared scan register and its calculator. The
 * keeper owns the blocks, tracks the active one, fires change events and gathers the scans that
 * fell out of blocks until FollowMarks reports them.
 */
#include "registration/QsRBlocks.h"

#include <algorithm>
#include <stdexcept>

#include "registration/QsRScanRegister.h"
#include "scans/ScanTimeStamp.h"

// A target of weight 2 at X = 10 that meets an observation at X = 13 moves to (2·10 + 13) / 3 = 11
// and gets weight 3. An observation with ID -1, or with an ID not yet present, becomes a new
// target.
void AverageInto(TQsMarkCatalog &aTargets, const RQsMark3D &aObservation) {
  const int32_t b = aObservation.ID == -1 ? -1 : aTargets.GetMarkNumber(aObservation.ID);
  if (b < 0) {
    aTargets.AddMark(aObservation);
    return;
  }
  RQsMark3D &t = *aTargets.GetMark(b);
  const double w = t.Weight;
  t.X = (w * t.X + aObservation.X) / (w + 1);
  t.Y = (w * t.Y + aObservation.Y) / (w + 1);
  t.Z = (w * t.Z + aObservation.Z) / (w + 1);
  t.Weight += 1;
}

// ---------------------------------------------------------------- block

TQsRBlock::TQsRBlock(int32_t aNumber)
    : FBlockCatalog(std::make_unique<TQsMarkCatalog>()), FBlockCatalogMini(std::make_unique<TQsMarkCatalog>()),
      FBlockID(UniqueTimeStamp() + aNumber) {}

TQsRBlock::~TQsRBlock() {
  // The IDs are cleared before the BlockIDs, because ForMembers finds members by BlockID and would
  // find none afterwards.
  ClearID();
  ClearBlockID();
  ClearTransformMatrix();
}

// Calls aFn for each catalog carrying this block's ID, in keeper order; it does nothing without a
// keeper.
template <typename TFn> void TQsRBlock::ForMembers(TFn aFn) const {
  if (!FMarksCatalogs)
    return;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    TQsMarkCatalog *c = FMarksCatalogs->GetMarkCatalog(i);
    if (c->BlockID() == FBlockID)
      aFn(*c);
  }
}

void TQsRBlock::Clear() {
  // UseMark is reset before ClearBlockID, since members can no longer be found once they are
  // released.
  ClearUseMark();
  ClearBlockID();
  FBlockCatalog->SetCount(0);
  ForgetGiven();
}

void TQsRBlock::ClearBlockID() {
  ForMembers([](TQsMarkCatalog &c) { c.SetBlockID(-1.0); });
}

void TQsRBlock::ClearID() {
  ForMembers([](TQsMarkCatalog &c) { c.ClearID(); });
}

void TQsRBlock::ClearSequence() {
  ForMembers([](TQsMarkCatalog &c) { c.SetSequenceNum(-1); });
}

void TQsRBlock::ClearUseMark() {
  ForMembers([](TQsMarkCatalog &c) { c.ClearUseMark(); });
}

TQsMarkCatalog *TQsRBlock::GetScan(int32_t aNumber) const {
  TQsMarkCatalog *found = nullptr;
  int32_t k = 0;
  ForMembers([&](TQsMarkCatalog &c) {
    if (!found && k++ == aNumber)
      found = &c;
  });
  // A negative index never matches, so it gives null.
  return aNumber < 0 ? nullptr : found;
}

int32_t TQsRBlock::ScanCount() const {
  int32_t k = 0;
  ForMembers([&](TQsMarkCatalog &) { ++k; });
  return k;
}

int32_t TQsRBlock::ScanNumber(const TQsMarkCatalog &aCatalog) const {
  int32_t k = 0, found = -1;
  ForMembers([&](TQsMarkCatalog &c) {
    if (&c == &aCatalog)
      found = k;
    ++k;
  });
  return found;
}

bool TQsRBlock::DropTargets() {
  // The targets are dropped only when no scan is left. With no targets and matrix element 15 not 1
  // (the cleared matrix has zeros), there is nothing to drop and the result is false.
  if (ScanCount() > 0 ||
      (FBlockCatalog->Count() == 0 && FBlockCatalogMini->Count() == 0 && FTransMatrix[15] != 1.0))
    return false;
  FBlockCatalog->SetCount(0);
  FBlockCatalogMini->SetCount(0);
  ClearTransformMatrix();
  ForgetGiven();
  FRegistrationBehind = false;
  return true;
}

void TQsRBlock::DeleteScan(int32_t aNumber) {
  if (TQsMarkCatalog *scan = GetScan(aNumber)) {
    Release(*scan);
    DropTargets();
  }
}

std::vector<TQsMarkCatalog *> TQsRBlock::Release(TQsMarkCatalog &aScan) {
  if (aScan.BlockID() != FBlockID || FBlockID == -1.0)
    return {};
  // The scan is untagged before Rebuild, so Rebuild's member walk no longer includes it and its
  // contribution goes.
  aScan.ClearUseMark();
  aScan.SetBlockID(-1.0);
  // The scan may be closing: the register is not left pointing at it.
  if (FScanRegister && FScanRegister->ScanCatalog() == &aScan)
    FScanRegister->SetScanCatalog(nullptr);
  // Taken out through a solution, its observations would come out as that
  // solution puts them now, not as they went in where other scans saw other
  // targets: the block is built again from the marks of those that stay.
  return Rebuild();
}

std::vector<TQsRBlock::RGivenMark> TQsRBlock::GivenMarks(const TQsMarkCatalog &aMarks) {
  // GetMark only lacks a const form.
  TQsMarkCatalog &marks = const_cast<TQsMarkCatalog &>(aMarks);
  std::vector<RGivenMark> given;
  for (int32_t i = 0; i < marks.Count(); ++i)
    if (const RQsMark3D &m = *marks.GetMark(i); m.UseMark)
      given.push_back(RGivenMark{m.ID, m.X, m.Y, m.Z});
  return given;
}

const TQsRBlock::RGiven *TQsRBlock::Given(double aCatalogID) const {
  for (const RGiven &g : FGiven)
    if (g.CatalogID == aCatalogID)
      return &g;
  return nullptr;
}

void TQsRBlock::NoteGiven(const TQsMarkCatalog &aMember) {
  // Scans that left the block since they gave (by whatever door) keep no
  // place in its order: one that joins again gives in its new place.
  std::erase_if(FGiven, [&](const RGiven &g) {
    // The member itself is never erased, even when it does not yet carry the block's tag;
    // kBlockBuilding also counts as membership during an automatic run.
    if (g.CatalogID == aMember.CatalogID())
      return false;
    bool member = false;
    for (int32_t i = 0; FMarksCatalogs && i < FMarksCatalogs->Count() && !member; ++i) {
      const TQsMarkCatalog &c = *FMarksCatalogs->GetMarkCatalog(i);
      member = c.CatalogID() == g.CatalogID && (c.BlockID() == FBlockID || c.BlockID() == kBlockBuilding);
    }
    return !member;
  });
  std::vector<RGivenMark> marks = GivenMarks(aMember);
  // A record that already exists is replaced in place, keeping the member's position in the
  // rebuild order.
  for (RGiven &g : FGiven)
    if (g.CatalogID == aMember.CatalogID()) {
      g.Marks = std::move(marks);
      return;
    }
  // The first to give, taken as it stands, is the targets' frame.
  if (FGiven.empty())
    FFrameID = aMember.CatalogID();
  FGiven.push_back(RGiven{aMember.CatalogID(), std::move(marks)});
}

bool TQsRBlock::GaveOtherwise(double aCatalogID, const TQsMarkCatalog &aMarks) const {
  const RGiven *g = Given(aCatalogID);
  // The lists are compared whole and in order, so any change of a used mark's ID, exact position
  // or in-use flag, or an added or removed mark, counts as changed.
  return g && g->Marks != GivenMarks(aMarks);
}

bool TQsRBlock::MarksChanged() const {
  bool changed = false;
  // Once one member has changed, the short-circuit skips comparing the rest.
  ForMembers([&](TQsMarkCatalog &c) { changed = changed || GaveOtherwise(c.CatalogID(), c); });
  return changed;
}

std::vector<TQsMarkCatalog *> TQsRBlock::Rebuild() {
  std::vector<TQsMarkCatalog *> left;
  if (!FScanRegister || !FMarksCatalogs)
    return left;
  std::vector<TQsMarkCatalog *> order;
  // The rebuild order follows FGiven; a member with no record is not in the order and keeps its
  // tag without giving anything.
  for (const RGiven &g : FGiven)
    ForMembers([&](TQsMarkCatalog &c) {
      if (c.CatalogID() == g.CatalogID)
        order.push_back(&c);
    });
  if (order.empty())
    return left;
  // The targets before, whose frame a first scan that is not the frame's
  // own is solved onto.
  TQsMarkCatalog before;
  // A copy of the old targets is kept, because the catalog is emptied next and a first scan that
  // does not own the frame is solved onto them.
  before.AppendMarks(*FBlockCatalog);
  const double frame = FFrameID;
  // FGiven is emptied so that each give records its member again in the new order.
  FGiven.clear();
  FBlockCatalog->SetCount(0);
  const auto leave = [&left](TQsMarkCatalog &aScan) {
    aScan.ClearUseMark();
    aScan.SetBlockID(-1.0);
    left.push_back(&aScan);
  };
  // The register is not left pointing at a scan it did not hold.
  TQsMarkCatalog *const held = FScanRegister->ScanCatalog();
  TPntTrsCalculator &calc = FScanRegister->PntCalculator();
  // The scan's marks in use into the targets, moved by its solution unless
  // they lie in the targets' frame as they stand.
  const auto give = [&](TQsMarkCatalog &aScan, bool aAsTheyStand) {
    for (int32_t i = 0; i < aScan.Count(); ++i) {
      RQsMark3D m = *aScan.GetMark(i);
      if (!m.UseMark)
        continue;
      if (!aAsTheyStand) {
        const RPoint3DDbl p = calc.TransformPoint({m.X, m.Y, m.Z});
        m.X = p.X;
        m.Y = p.Y;
        m.Z = p.Z;
      }
      AverageInto(*FBlockCatalog, m);
    }
    NoteGiven(aScan);
  };
  for (TQsMarkCatalog *scan : order) {
    FScanRegister->SetScanCatalog(scan);
    // After the first member has given, each next member is solved against the targets rebuilt so
    // far.
    if (!FGiven.empty()) {
      if (FScanRegister->ProcessScan_2(*FBlockCatalog, 0) < 3)
        leave(*scan);
      else
        give(*scan, false);
      continue;
    }
    // The first: one with too few numbered marks to place any other scan
    // gives way to the next. Its own coordinates are the frame where they
    // were, or where it cannot be solved onto the targets before.
    int32_t numbered = 0;
    for (int32_t i = 0; i < scan->Count(); ++i)
      numbered += scan->GetMark(i)->UseMark && scan->GetMark(i)->ID != -1 ? 1 : 0;
    // A first scan with only 2 numbered marks in use leaves the block, and the next one in order
    // becomes the first.
    if (numbered < 3) {
      leave(*scan);
      continue;
    }
    // When the scan owns the frame, or cannot be solved onto the old targets, its own coordinates
    // become the frame and FFrameID moves to it.
    const bool own = scan->CatalogID() == frame || FScanRegister->ProcessScan_2(before, 0) < 3;
    give(*scan, own);
    FFrameID = own ? scan->CatalogID() : frame;
  }
  FScanRegister->SetScanCatalog(held);
  // The members' transforms were found against the old targets, so they must be found again.
  FRegistrationBehind = true;
  return left;
}

// ---------------------------------------------------------------- keeper

TQsRBlockKeeper::TQsRBlockKeeper() { Clear(); }

TQsRBlockKeeper::~TQsRBlockKeeper() {
  FOnChange = nullptr;
  FOnChangeActive = nullptr;
  FBlocks.clear();
}

void TQsRBlockKeeper::SetMarksCatalogs(TQsMarkCatalogKeeper *aValue) {
  FMarksCatalogs = aValue;
  for (auto &b : FBlocks)
    b->SetMarksCatalogs(aValue);
}

void TQsRBlockKeeper::SetScanRegister(TQsRScanRegister *aValue) {
  FScanRegister = aValue;
  for (auto &b : FBlocks)
    b->SetScanRegister(aValue);
}

void TQsRBlockKeeper::AddBlock(const std::string &aBlockName) {
  // Count() taken before the push offsets the new block's ID from those made in the same instant.
  auto b = std::make_unique<TQsRBlock>(Count());
  b->SetName(aBlockName);
  b->SetMarksCatalogs(FMarksCatalogs);
  b->SetScanRegister(FScanRegister);
  FBlocks.push_back(std::move(b));
  ++FLastNum;
  Fire(FOnChange);
  SetActiveNumber(Count() - 1);
}

void TQsRBlockKeeper::Clear() {
  FBlocks.clear();
  Fire(FOnChange);
  SetActiveNumber(-1);
  FLastNum = 0;
}

void TQsRBlockKeeper::DeleteBlock(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  // Erasing destroys the block, whose destructor releases its members.
  FBlocks.erase(FBlocks.begin() + aNumber);
  if (FBlocks.empty()) {
    Clear();
    return;
  }
  Fire(FOnChange);
  // The active index stays as it was, now possibly naming another block, or moves to the last
  // block when it falls past the end.
  SetActiveNumber(FActiveNumber >= Count() ? Count() - 1 : FActiveNumber);
}

TQsRBlock &TQsRBlockKeeper::Block(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("block index out of range");
  return *FBlocks[static_cast<size_t>(aNumber)];
}

int32_t TQsRBlockKeeper::BlockNumber(double aBlockID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FBlocks[static_cast<size_t>(i)]->BlockID() == aBlockID)
      return i;
  return -1;
}

void TQsRBlockKeeper::SetActiveNumber(int32_t aValue) {
  FActiveNumber = aValue;
  Fire(FOnChangeActive, aValue);
}

// After two AddBlock calls, this gives "Block3".
std::string TQsRBlockKeeper::NewBlockName() const { return "Block" + std::to_string(FLastNum + 1); }

// ---------------------------------------------------------------- residual tables

void TQsRRegisterBlock::Clear() {
  FScans.clear();
  FDelta.clear();
  FVariationCount = 0;
}

TQsRRegisterScan &TQsRRegisterBlock::Scan(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= ScanCount())
    throw std::out_of_range("residual column out of range");
  return *FScans[static_cast<size_t>(aNumber)];
}

void TQsRRegisterBlock::SetScanCount(int32_t aValue) {
  FScans.clear();
  for (int32_t i = 0; i < aValue; ++i)
    FScans.push_back(std::make_unique<TQsRRegisterScan>());
}

void TQsRRegisterBlock::SetDelta(int32_t aScanCount, int32_t aDeltaCount) {
  SetScanCount(aScanCount);
  for (auto &s : FScans)
    s->Delta().assign(static_cast<size_t>(aDeltaCount < 0 ? 0 : aDeltaCount), kNoResidual);
}

void TQsRRegisterOrder::DeleteBlock(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= BlockCount())
    return;
  FBlocks.erase(FBlocks.begin() + aNumber);
}

TQsRRegisterBlock &TQsRRegisterOrder::Block(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= BlockCount())
    throw std::out_of_range("residual table out of range");
  return *FBlocks[static_cast<size_t>(aNumber)];
}

void TQsRRegisterOrder::SetBlockCount(int32_t aValue) {
  Clear();
  for (int32_t i = 0; i < aValue; ++i)
    AddBlock();
}

void TQsRBlockKeeper::DropClosedScans() {
  if (FBlocks.empty())
    return;
  if (!FMarksCatalogs || FMarksCatalogs->Count() == 0) {
    Clear();
    return;
  }
  bool dropped = false;
  for (const auto &b : FBlocks)
    dropped = b->DropTargets() || dropped;
  if (dropped)
    Fire(FOnChange);
}

bool TQsRBlockKeeper::NoteLeft(const std::vector<TQsMarkCatalog *> &aLeft) {
  // CatalogIDs are kept rather than pointers, so the record still works after the catalog closes.
  for (const TQsMarkCatalog *c : aLeft)
    FLeft.push_back(c->CatalogID());
  return !aLeft.empty();
}

bool TQsRBlockKeeper::Rebuilt(TQsRBlock &aBlock) {
  const bool left = NoteLeft(aBlock.Rebuild());
  // DropTargets is evaluated before the left flag, so it always runs.
  return aBlock.DropTargets() || left;
}

void TQsRBlockKeeper::ReleaseScan(TQsMarkCatalog &aCatalog) {
  // A BlockID of -1 means the scan is in no block, and the call returns.
  const int32_t n = aCatalog.BlockID() == -1.0 ? -1 : BlockNumber(aCatalog.BlockID());
  if (n < 0)
    return;
  TQsRBlock &block = Block(n);
  const bool left = NoteLeft(block.Release(aCatalog));
  if (block.DropTargets() || left)
    Fire(FOnChange);
}

std::vector<TQsMarkCatalog *> TQsRBlockKeeper::FollowMarks() {
  bool changed = false;
  for (const auto &b : FBlocks)
    if (b->MarksChanged())
      changed = Rebuilt(*b) || changed;
  std::vector<TQsMarkCatalog *> left;
  for (int32_t i = 0; FMarksCatalogs && i < FMarksCatalogs->Count(); ++i) {
    TQsMarkCatalog *c = FMarksCatalogs->GetMarkCatalog(i);
    // A scan that has joined a block again since is not named.
    if (c->BlockID() == -1.0 && std::find(FLeft.begin(), FLeft.end(), c->CatalogID()) != FLeft.end())
      left.push_back(c);
  }
  // Emptied so that each departure is reported only once.
  FLeft.clear();
  if (changed)
    Fire(FOnChange);
  return left;
}

TQsRBlock *TQsRBlockKeeper::BlockOfTargets(const TQsMarkCatalog &aTargets) const {
  for (const auto &b : FBlocks)
    if (&b->BlockCatalog() == &aTargets)
      return b.get();
  return nullptr;
}

std::vector<TQsRBlockKeeper::RMember> TQsRBlockKeeper::Members() const {
  std::vector<RMember> members;
  if (!FMarksCatalogs)
    return members;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    const TQsMarkCatalog &c = *FMarksCatalogs->GetMarkCatalog(i);
    if (c.BlockID() != -1.0 && BlockNumber(c.BlockID()) >= 0)
      members.push_back(RMember{&c, c.BlockID()});
  }
  return members;
}

void TQsRBlockKeeper::TakeOutReleased(const std::vector<RMember> &aBefore) {
  std::vector<int32_t> left;
  for (const RMember &m : aBefore) {
    bool open = false;
    // Openness is checked by comparing pointers, and the && below reads m.Catalog only for
    // catalogs still open.
    for (int32_t i = 0; FMarksCatalogs && i < FMarksCatalogs->Count() && !open; ++i)
      open = FMarksCatalogs->GetMarkCatalog(i) == m.Catalog;
    const int32_t n = BlockNumber(m.BlockID);
    // A closed scan left as it closed.
    if (open && n >= 0 && m.Catalog->BlockID() != m.BlockID && std::find(left.begin(), left.end(), n) == left.end())
      left.push_back(n);
  }
  bool changed = false;
  for (int32_t n : left)
    changed = Rebuilt(Block(n)) || changed;
  if (changed)
    Fire(FOnChange);
  // Blocks whose scans all closed, rather than left, lose their targets here.
  DropClosedScans();
}
