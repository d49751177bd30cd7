#pragma once
// One mark catalog per open scan, index-aligned with the keeper of open
// scans. Relays the catalogs' events with the catalog's index and answers
// the registration module's questions about blocks and names.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "points/QsMarkCatalog.h"

using TQsMarkCatalogKeeperEvent = std::function<void(int32_t CatalogNumber)>;

class TQsMarkCatalogKeeper {
public:
  TQsMarkCatalogKeeper() = default;
  ~TQsMarkCatalogKeeper();
  TQsMarkCatalogKeeper(const TQsMarkCatalogKeeper &) = delete;
  TQsMarkCatalogKeeper &operator=(const TQsMarkCatalogKeeper &) = delete;

  // Appends a new empty catalog wired to the keeper's events.
  void AddCatalog();
  // An index out of range is ignored. OnDeletingCatalog fires first.
  void DeleteCatalog(int32_t aNumber);
  // Frees every catalog; fires only OnDeletingCatalog, for each catalog from
  // the last, before any goes.
  void Clear();
  void ClearID();
  void ClearUseMark();
  // ClearID on every catalog, then OnChangeInReg once.
  void ClearCatalogReg();

  int32_t GetCount() const { return static_cast<int32_t>(FCatalogs.size()); }
  int32_t Count() const { return GetCount(); }
  // Catalogs with BlockID -1 (not registered).
  int32_t GetCountNotReg() const;
  int32_t CountNotReg() const { return GetCountNotReg(); }
  int32_t GetCountInBlock(double aBlockID) const;
  int32_t CountInBlock(double aBlockID) const { return GetCountInBlock(aBlockID); }
  // The catalog whose file aFileName names (that path, or another name of
  // that file); null when none.
  TQsMarkCatalog *CatalogOfFile(const std::string &aFileName) const;
  // An index out of range throws std::out_of_range.
  TQsMarkCatalog *GetMarkCatalog(int32_t aNumber) const;
  TQsMarkCatalog *MarkCatalog(int32_t aNumber) const { return GetMarkCatalog(aNumber); }
  // Index of the aUnRegNumber-th (from 0) not registered catalog; -1 when fewer.
  int32_t GetMarkNumber(int32_t aUnRegNumber) const;
  int32_t MarkNumber(int32_t aUnRegNumber) const { return GetMarkNumber(aUnRegNumber); }
  // First catalog whose file name without folder and extension equals aName
  // exactly; -1 when none.
  int32_t GetMarkCatalogNumberByName(const std::string &aName) const;
  int32_t MarkCatalogNumberByName(const std::string &aName) const { return GetMarkCatalogNumberByName(aName); }

  int32_t LastSequenceNum() const { return FLastSequenceNum; }
  void SetLastSequenceNum(int32_t aValue) { FLastSequenceNum = aValue; }

  void SetOnChange(TQsMarkCatalogKeeperEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnChangeInReg(TEvent aEvent) { FOnChangeInReg = std::move(aEvent); }
  void SetOnChangeBlockID(TEvent aEvent) { FOnChangeBlockID = std::move(aEvent); }
  void SetOnChangeActive(TQsMarkCatalogKeeperEvent aEvent) { FOnChangeActive = std::move(aEvent); }
  void SetOnChangingActive(TQsMarkCatalogKeeperEvent aEvent) { FOnChangingActive = std::move(aEvent); }
  // A catalog is about to go with its scan (closed alone, by Delete all, by
  // Open Project, at Exit): whatever its marks gave others (a registration
  // block's targets) is taken out while they are still there.
  void SetOnDeletingCatalog(TQsMarkCatalogKeeperEvent aEvent) { FOnDeletingCatalog = std::move(aEvent); }
  // A catalog in a block is about to have its marks replaced as a whole
  // (TQsMarkCatalog::LeaveBlock): the same is owed to the block as when it
  // goes, while the marks are still there.
  void SetOnLeavingBlock(TQsMarkCatalogKeeperEvent aEvent) { FOnLeavingBlock = std::move(aEvent); }

private:
  int32_t IndexOfID(double aCatalogID) const;
  void Relay(const TQsMarkCatalogKeeperEvent &aEvent, double aCatalogID) const;

  std::vector<std::unique_ptr<TQsMarkCatalog>> FCatalogs;
  int32_t FLastSequenceNum = 0;
  TQsMarkCatalogKeeperEvent FOnChange;
  TEvent FOnChangeInReg;
  TEvent FOnChangeBlockID;
  TQsMarkCatalogKeeperEvent FOnChangeActive;
  TQsMarkCatalogKeeperEvent FOnChangingActive;
  TQsMarkCatalogKeeperEvent FOnDeletingCatalog;
  TQsMarkCatalogKeeperEvent FOnLeavingBlock;
};
