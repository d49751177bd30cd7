#pragma once
// Registration blocks and residual tables. A block is a set of scans
// registered into one common frame; it does not list its scans: a scan
// belongs to the block whose BlockID its mark catalog carries. The residual
// tables (order -> block table -> scan column) are what the last
// registration found and what the HTML report prints.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"

class TQsRScanRegister;

// A residual that does not exist (target not observed, not identified or
// not in use).
inline constexpr double kNoResidual = -1.0;

// aObservation (a scan's mark in the block's frame) averaged into the target
// of its ID, or a new target where the block has none of that ID (an
// unnumbered mark always makes a new one). A target's Weight counts its
// observations.
void AverageInto(TQsMarkCatalog &aTargets, const RQsMark3D &aObservation);

class TQsRBlock {
public:
  // BlockID := the current date-time + aNumber, so two blocks made in the
  // same instant still differ.
  explicit TQsRBlock(int32_t aNumber);
  // Releases the member scans (their mark IDs and BlockID become -1).
  ~TQsRBlock();
  TQsRBlock(const TQsRBlock &) = delete;
  TQsRBlock &operator=(const TQsRBlock &) = delete;

  // Every member's marks back in use, members released, block catalog emptied.
  void Clear();
  void ClearBlockID();
  void ClearID();
  void ClearSequence();
  void ClearUseMark();
  void ClearTransformMatrix() { FTransMatrix = TTransformMatrix{}; }
  void ImportTransformMatrix(const TTransformMatrix &aMatrix) { FTransMatrix = aMatrix; }
  // The aNumber-th catalog (keeper order) of this block; nullptr when fewer.
  TQsMarkCatalog *GetScan(int32_t aNumber) const;
  TQsMarkCatalog *Scan(int32_t aNumber) const { return GetScan(aNumber); }
  int32_t ScanCount() const;
  // Takes member aNumber out of the block (Release); the block's last scan
  // gone, its targets and transform go too.
  void DeleteScan(int32_t aNumber);
  // aScan leaves the block (its marks back in use, in no block) and the
  // targets are built anew from the other members' marks (Rebuild): what it
  // gave them goes with it whatever its solution says now. The members that
  // could no longer be solved left too, and are returned.
  std::vector<TQsMarkCatalog *> Release(TQsMarkCatalog &aScan);
  // The member number of aCatalog; -1 when it is not a member.
  int32_t ScanNumber(const TQsMarkCatalog &aCatalog) const;
  // No scan: targets (both catalogs) and transform go; true when there were any.
  bool DropTargets();

  // The targets follow the members' marks. A member's marks in use were
  // averaged into the targets as they are now (a member gives anew in the
  // place it first gave).
  void NoteGiven(const TQsMarkCatalog &aMember);
  // The targets start anew: no member has given anything to them.
  void ForgetGiven() {
    FGiven.clear();
    FFrameID = 0.0;
  }
  // Some member's marks in use are not those it gave the targets: one was
  // deleted, moved, placed again, renumbered or added since.
  bool MarksChanged() const;
  // aMarks (a member's marks, or a copy of them as they were) are not those
  // the member of CatalogID aCatalogID gave; false when it gave nothing
  // the block knows of.
  bool GaveOtherwise(double aCatalogID, const TQsMarkCatalog &aMarks) const;
  // The targets built anew from the members' marks as they are now, in the
  // order the members gave: the first taken as it stands (solved onto the
  // targets before where its own coordinates are not the block's frame, so
  // that the frame stays), each next solved against the targets before it
  // and averaged in. A member the block knows nothing given of stays in it
  // and gives nothing; one that can no longer be solved (fewer than 3 marks
  // identified) leaves the block, and is returned.
  std::vector<TQsMarkCatalog *> Rebuild();
  // The targets were built anew since the members' transforms were found
  // against them: the transforms are to be found again before they are
  // applied. Cleared when the block is registered.
  bool RegistrationBehind() const { return FRegistrationBehind; }
  void SetRegistrationBehind(bool aValue) { FRegistrationBehind = aValue; }

  const std::string &Name() const { return FName; }
  void SetName(const std::string &aValue) { FName = aValue; }
  TQsMarkCatalog &BlockCatalog() { return *FBlockCatalog; }
  TQsMarkCatalog &BlockCatalogMini() { return *FBlockCatalogMini; }
  double BlockID() const { return FBlockID; }
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  void SetMarksCatalogs(TQsMarkCatalogKeeper *aValue) { FMarksCatalogs = aValue; }
  // The block's transform to the geodetic frame; 16 zeros = none.
  const TTransformMatrix &TransformMatrix() const { return FTransMatrix; }
  TQsRScanRegister *ScanRegister() const { return FScanRegister; }
  void SetScanRegister(TQsRScanRegister *aValue) { FScanRegister = aValue; }

private:
  template <typename TFn> void ForMembers(TFn aFn) const;
  // A member's marks as the targets know them: those in use, in order, by
  // ID and own position.
  struct RGivenMark {
    int32_t ID = -1;
    double X = 0.0, Y = 0.0, Z = 0.0;
    bool operator==(const RGivenMark &) const = default;
  };
  struct RGiven {
    double CatalogID = 0.0;
    std::vector<RGivenMark> Marks;
  };
  static std::vector<RGivenMark> GivenMarks(const TQsMarkCatalog &aMarks);
  const RGiven *Given(double aCatalogID) const;

  std::string FName;
  std::unique_ptr<TQsMarkCatalog> FBlockCatalog;
  std::unique_ptr<TQsMarkCatalog> FBlockCatalogMini;
  double FBlockID = 0.0;
  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  TTransformMatrix FTransMatrix;
  TQsRScanRegister *FScanRegister = nullptr;
  // What each member gave the targets, in the order the members first gave.
  std::vector<RGiven> FGiven;
  // The CatalogID of the scan in whose own coordinates the targets lie; 0
  // when none (no targets, or that scan has left).
  double FFrameID = 0.0;
  bool FRegistrationBehind = false;
};

using TQsRBlockKeeperEvent = std::function<void(int32_t aActiveNumber)>;

class TQsRBlockKeeper {
public:
  TQsRBlockKeeper();
  ~TQsRBlockKeeper();
  TQsRBlockKeeper(const TQsRBlockKeeper &) = delete;
  TQsRBlockKeeper &operator=(const TQsRBlockKeeper &) = delete;

  // Appends a block, names it, fires OnChange, then makes it active.
  void AddBlock(const std::string &aBlockName);
  // Frees every block; OnChange; no active block; names count from 1 again.
  void Clear();
  // An index out of range is ignored.
  void DeleteBlock(int32_t aNumber);
  // The open scans changed: blocks none of whose scans is open any more
  // (closed alone, by Delete all or by Open Project, released by a target
  // search) lose the targets and the transform those scans gave them, which
  // a scan added next would otherwise meet; with no scan open at all the
  // keeper is cleared. Fires OnChange when anything went.
  void DropClosedScans();
  // aCatalog's scan is closing, or its marks are about to be replaced as a
  // whole, or it is taken out of its block: it leaves its block (if any),
  // which is built anew from its other members' marks (TQsRBlock::Release);
  // a block it leaves without scans drops its targets and transform
  // (OnChange).
  void ReleaseScan(TQsMarkCatalog &aCatalog);
  // Every block's members, taken before a command that may release them (a
  // target search clears the catalogs it searches).
  struct RMember {
    const TQsMarkCatalog *Catalog = nullptr;
    double BlockID = -1.0;
  };
  std::vector<RMember> Members() const;
  // The blocks some member of aBefore has left since are built anew from
  // the members left; then DropClosedScans.
  void TakeOutReleased(const std::vector<RMember> &aBefore);
  // Before a block is used: every block some of whose members' marks
  // changed since they gave them (a mark deleted, moved, placed again,
  // renumbered) is rebuilt from its members' marks as they are now
  // (TQsRBlock::Rebuild). The scans that could no longer be solved and left
  // their blocks, here or as another scan left (ReleaseScan,
  // TakeOutReleased) since the last call; OnChange when any did.
  std::vector<TQsMarkCatalog *> FollowMarks();
  // The block whose targets aTargets are; null when none.
  TQsRBlock *BlockOfTargets(const TQsMarkCatalog &aTargets) const;

  // An index out of range throws std::out_of_range.
  TQsRBlock &Block(int32_t aNumber) const;
  TQsRBlock &ActiveBlock() const { return Block(FActiveNumber); }
  bool HasActiveBlock() const { return FActiveNumber >= 0 && FActiveNumber < Count(); }
  // Index of the block with that BlockID; -1 when none.
  int32_t BlockNumber(double aBlockID) const;
  int32_t Count() const { return static_cast<int32_t>(FBlocks.size()); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  // Fires OnChangeActive, also when unchanged.
  void SetActiveNumber(int32_t aValue);
  // Blocks added since the last Clear.
  int32_t LastNum() const { return FLastNum; }
  // "Block" followed by LastNum + 1.
  std::string NewBlockName() const;
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  void SetMarksCatalogs(TQsMarkCatalogKeeper *aValue);
  TQsRScanRegister *ScanRegister() const { return FScanRegister; }
  void SetScanRegister(TQsRScanRegister *aValue);

  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  const TQsRBlockKeeperEvent &OnChangeActive() const { return FOnChangeActive; }
  void SetOnChangeActive(TQsRBlockKeeperEvent aEvent) { FOnChangeActive = std::move(aEvent); }

private:
  std::vector<std::unique_ptr<TQsRBlock>> FBlocks;
  int32_t FActiveNumber = -1;
  TQsRBlockKeeperEvent FOnChangeActive;
  TEvent FOnChange;
  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  int32_t FLastNum = 0;
  TQsRScanRegister *FScanRegister = nullptr;
  // The scans that left their blocks, unsolvable, noted for FollowMarks;
  // true when there are any.
  bool NoteLeft(const std::vector<TQsMarkCatalog *> &aLeft);
  // The block built anew (TQsRBlock::Rebuild); true when a scan left it or
  // it dropped its targets.
  bool Rebuilt(TQsRBlock &aBlock);
  // CatalogIDs of the scans that left their blocks, unsolvable, since
  // FollowMarks last told them.
  std::vector<double> FLeft;
};

// One column of a residual table: one value per target of the block catalog.
class TQsRRegisterScan {
public:
  std::vector<double> &Delta() { return FDelta; }
  const std::vector<double> &Delta() const { return FDelta; }
  int32_t DeltaCount() const { return static_cast<int32_t>(FDelta.size()); }
  // Empties and resizes (values 0).
  void SetDeltaCount(int32_t aValue) { FDelta.assign(static_cast<size_t>(aValue < 0 ? 0 : aValue), 0.0); }
  const std::string &Name() const { return FName; }
  void SetName(const std::string &aValue) { FName = aValue; }
  // How the scan joined its block: marks identified with targets the block
  // had, and marks that became new targets. -1 when not known (the scan
  // started the block, or joined it otherwise).
  int32_t Identified() const { return FIdentified; }
  int32_t NewTargets() const { return FNewTargets; }
  void SetJoin(int32_t aIdentified, int32_t aNewTargets) {
    FIdentified = aIdentified;
    FNewTargets = aNewTargets;
  }

private:
  std::vector<double> FDelta;
  std::string FName;
  int32_t FIdentified = -1;
  int32_t FNewTargets = -1;
};

// One residual table: a column per scan, and the block's own row against
// the geodetic targets.
class TQsRRegisterBlock {
public:
  // No columns, no own row, VariationCount 0; Name and BlockID stay.
  void Clear();
  // An index out of range throws std::out_of_range.
  TQsRRegisterScan &Scan(int32_t aNumber) const;
  int32_t ScanCount() const { return static_cast<int32_t>(FScans.size()); }
  // Clears the columns and makes that many empty ones.
  void SetScanCount(int32_t aValue);
  // aScanCount columns of aDeltaCount values, all -1.
  void SetDelta(int32_t aScanCount, int32_t aDeltaCount);
  std::vector<double> &Delta() { return FDelta; }
  const std::vector<double> &Delta() const { return FDelta; }
  int32_t DeltaCount() const { return static_cast<int32_t>(FDelta.size()); }
  void SetDeltaCount(int32_t aValue) { FDelta.assign(static_cast<size_t>(aValue < 0 ? 0 : aValue), 0.0); }
  double BlockID() const { return FBlockID; }
  void SetBlockID(double aValue) { FBlockID = aValue; }
  const std::string &Name() const { return FBlockName; }
  void SetName(const std::string &aValue) { FBlockName = aValue; }
  // Residuals above the distance tolerance found when the table was filled.
  int32_t VariationCount() const { return FVariationCount; }
  void SetVariationCount(int32_t aValue) { FVariationCount = aValue; }

private:
  std::vector<std::unique_ptr<TQsRRegisterScan>> FScans;
  std::vector<double> FDelta;
  std::string FBlockName;
  double FBlockID = 0.0;
  int32_t FVariationCount = 0;
};

class TQsRRegisterOrder {
public:
  void AddBlock() { FBlocks.push_back(std::make_unique<TQsRRegisterBlock>()); }
  // An index out of range is ignored.
  void DeleteBlock(int32_t aNumber);
  void Clear() { FBlocks.clear(); }
  // An index out of range throws std::out_of_range.
  TQsRRegisterBlock &Block(int32_t aNumber) const;
  int32_t BlockCount() const { return static_cast<int32_t>(FBlocks.size()); }
  // Clears and makes that many empty tables.
  void SetBlockCount(int32_t aValue);

private:
  std::vector<std::unique_ptr<TQsRRegisterBlock>> FBlocks;
};
