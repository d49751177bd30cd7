/*
 * Keeps an owned list of mark catalogs and turns each catalog's events, which carry the catalog's
 * ID, into keeper events that carry its current index. AddCatalog wires every new catalog through
 * Relay, which finds the index by ID at the moment the event fires. DeleteCatalog and Clear fire
 * OnDeletingCatalog while the catalog is still in the list. Clear and ClearCatalogReg park chosen
 * listeners in locals while they work and then put them back. The lookups by block, by
 * unregistered position, by file and by name scan the list in order and take the first match.
 */
#include "points/QsMarkCatalogKeeper.h"

#include <filesystem>
#include <system_error>
#include <stdexcept>

#include "platform/FileMapping.h"

// The handlers are dropped before Clear, so freeing the catalogs here fires no event at all, not
// even OnDeletingCatalog.
TQsMarkCatalogKeeper::~TQsMarkCatalogKeeper() {
  FOnChange = nullptr;
  FOnChangeInReg = nullptr;
  FOnChangeBlockID = nullptr;
  FOnChangeActive = nullptr;
  FOnChangingActive = nullptr;
  FOnDeletingCatalog = nullptr;
  FOnLeavingBlock = nullptr;
  Clear();
}

// This is an exact double comparison, and the first match wins. An ID that is no longer in the
// list gives -1.
int32_t TQsMarkCatalogKeeper::IndexOfID(double aCatalogID) const {
  for (size_t i = 0; i < FCatalogs.size(); ++i)
    if (FCatalogs[i]->CatalogID() == aCatalogID)
      return static_cast<int32_t>(i);
  return -1;
}

// The index is resolved when the event fires. An event from a catalog that has already left the
// list is dropped.
void TQsMarkCatalogKeeper::Relay(const TQsMarkCatalogKeeperEvent &aEvent, double aCatalogID) const {
  if (!aEvent)
    return;
  const int32_t n = IndexOfID(aCatalogID);
  if (n >= 0)
    aEvent(n);
}

void TQsMarkCatalogKeeper::AddCatalog() {
  auto catalog = std::make_unique<TQsMarkCatalog>();
  // The handlers pass the ID, not today's position. If catalog 0 is deleted, the next event from
  // the former catalog 2 reports index 1.
  catalog->SetOnChange([this](double id) { Relay(FOnChange, id); });
  catalog->SetOnChangeActive([this](double id) { Relay(FOnChangeActive, id); });
  catalog->SetOnChangingActive([this](double id) { Relay(FOnChangingActive, id); });
  catalog->SetOnChangeBlockID([this] { Fire(FOnChangeBlockID); });
  catalog->SetOnChangeInReg([this] { Fire(FOnChangeInReg); });
  catalog->SetOnLeavingBlock([this](double id) { Relay(FOnLeavingBlock, id); });
  FCatalogs.push_back(std::move(catalog));
}

void TQsMarkCatalogKeeper::DeleteCatalog(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  // This fires before the erase, so the listener can still read catalog aNumber. After the erase,
  // later catalogs move down by one.
  Fire(FOnDeletingCatalog, aNumber);
  FCatalogs.erase(FCatalogs.begin() + aNumber);
}

void TQsMarkCatalogKeeper::Clear() {
  // This runs from the last index to the first, and every catalog is still present for each call.
  for (int32_t i = Count() - 1; i >= 0; --i)
    Fire(FOnDeletingCatalog, i);
  // These four listeners are parked in locals and restored after the clear, so the keeper keeps
  // the same handlers afterwards.
  TQsMarkCatalogKeeperEvent onChange = std::move(FOnChange);
  FOnChange = nullptr;
  // Each catalog clears itself on the way out; none of that reaches the keeper's listeners.
  TEvent onBlock = std::move(FOnChangeBlockID);
  FOnChangeBlockID = nullptr;
  TQsMarkCatalogKeeperEvent onActive = std::move(FOnChangeActive);
  TQsMarkCatalogKeeperEvent onChanging = std::move(FOnChangingActive);
  FOnChangeActive = nullptr;
  FOnChangingActive = nullptr;
  FCatalogs.clear();
  FOnChange = std::move(onChange);
  FOnChangeBlockID = std::move(onBlock);
  FOnChangeActive = std::move(onActive);
  FOnChangingActive = std::move(onChanging);
}

void TQsMarkCatalogKeeper::ClearID() {
  for (auto &c : FCatalogs)
    c->ClearID();
}

void TQsMarkCatalogKeeper::ClearUseMark() {
  for (auto &c : FCatalogs)
    c->ClearUseMark();
}

void TQsMarkCatalogKeeper::ClearCatalogReg() {
  // OnChangeInReg is parked while every catalog clears its IDs, so five catalogs produce one event
  // at the end instead of one per catalog.
  TEvent onReg = std::move(FOnChangeInReg);
  FOnChangeInReg = nullptr;
  ClearID();
  FOnChangeInReg = std::move(onReg);
  Fire(FOnChangeInReg);
}

// A catalog that is not registered has BlockID exactly -1.0.
int32_t TQsMarkCatalogKeeper::GetCountNotReg() const { return GetCountInBlock(-1.0); }

int32_t TQsMarkCatalogKeeper::GetCountInBlock(double aBlockID) const {
  int32_t n = 0;
  for (const auto &c : FCatalogs)
    if (c->BlockID() == aBlockID)
      ++n;
  return n;
}

TQsMarkCatalog *TQsMarkCatalogKeeper::CatalogOfFile(const std::string &aFileName) const {
  std::error_code ec;
  // Paths are made absolute and folded lexically, so "d/../s.pts" and "s.pts" in the same folder
  // compare equal. Links are not followed by this step.
  const auto place = [&ec](const std::string &aName) { return std::filesystem::absolute(aName, ec).lexically_normal(); };
  const std::filesystem::path wanted = place(aFileName);
  // The identity match is tried only when the identity of aFileName reports Valid.
  const platform::TFileIdentity file = platform::FileIdentityOf(aFileName);
  for (const auto &c : FCatalogs) {
    // A catalog without a file never matches.
    if (c->FileName().empty())
      continue;
    if (place(c->FileName()) == wanted || (file.Valid && platform::FileIdentityOf(c->FileName()) == file))
      return c.get();
  }
  return nullptr;
}

TQsMarkCatalog *TQsMarkCatalogKeeper::GetMarkCatalog(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("mark catalog index out of range");
  return FCatalogs[static_cast<size_t>(aNumber)].get();
}

// For example, with BlockIDs [-1, 3, -1, -1] and aUnRegNumber 1, the result is index 2. A negative
// aUnRegNumber never matches.
int32_t TQsMarkCatalogKeeper::GetMarkNumber(int32_t aUnRegNumber) const {
  int32_t seen = 0;
  for (size_t i = 0; i < FCatalogs.size(); ++i)
    if (FCatalogs[i]->BlockID() == -1.0) {
      if (seen == aUnRegNumber)
        return static_cast<int32_t>(i);
      ++seen;
    }
  return -1;
}

// The comparison is exact and case-sensitive. For example, "/data/scan07.pts" matches the name
// "scan07".
int32_t TQsMarkCatalogKeeper::GetMarkCatalogNumberByName(const std::string &aName) const {
  for (size_t i = 0; i < FCatalogs.size(); ++i)
    if (std::filesystem::path(FCatalogs[i]->FileName()).stem().string() == aName)
      return static_cast<int32_t>(i);
  return -1;
}
