/*
 * Keeps an ordered list of base point IDs to be found on a photograph, and fires the change event
 * on every edit made through Clear, AddItem, DeleteItem or SetItem. SelectAll and SelectByMask
 * fill the list from the attached base points and skip IDs the attached define points already
 * hold. ActualizeDefines later drops IDs that have been measured since.
 */
#include "photo/KvSelection.h"

bool NameMatchesMask(const std::string &aName, const std::string &aMask) {
  if (aName.size() != aMask.size())
    return false;
  for (size_t i = 0; i < aName.size(); ++i)
    if (aMask[i] != '*' && aMask[i] != aName[i])
      return false;
  return true;
}

TFindPointsSelection::~TFindPointsSelection() { Clear(); }

void TFindPointsSelection::Clear() {
  FItems.clear();
  Fire(FOnChange);
}

void TFindPointsSelection::AddItem(int32_t aID) {
  FItems.push_back(aID);
  Fire(FOnChange);
}

void TFindPointsSelection::DeleteItem(int32_t aNumber) {
  (void)FItems.at(static_cast<size_t>(aNumber));
  FItems.erase(FItems.begin() + aNumber);
  Fire(FOnChange);
}

void TFindPointsSelection::SetItem(int32_t aNumber, int32_t aValue) {
  FItems.at(static_cast<size_t>(aNumber)) = aValue;
  Fire(FOnChange);
}

int32_t TFindPointsSelection::GetItemNumber(int32_t aID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == aID)
      return static_cast<int32_t>(i);
  return -1;
}

void TFindPointsSelection::SelectAll() {
  {
    // The event is moved out so the Clear and every AddItem below fire nothing, and listeners get
    // one notification at the end.
    TEvent saved = std::move(FOnChange);
    FOnChange = nullptr;
    Clear();
    if (FBasePoints)
      for (int32_t i = 0; i < FBasePoints->Count(); ++i) {
        const int32_t id = FBasePoints->GetPoint(i).ID;
        if (!Measured(id))
          AddItem(id);
      }
    FOnChange = std::move(saved);
  }
  Fire(FOnChange);
}

int32_t TFindPointsSelection::SelectByMask(const std::string &aMask) {
  FMask = aMask;
  int32_t added = 0;
  if (!FAddToSelection)
    Clear();
  if (FBasePoints)
    for (int32_t i = 0; i < FBasePoints->Count(); ++i) {
      const RBasePoint p = FBasePoints->GetPoint(i);
      if (!Measured(p.ID) && !Selected(p.ID) && NameMatchesMask(p.Name, aMask)) {
        AddItem(p.ID);
        ++added;
      }
    }
  return added;
}

void TFindPointsSelection::ActualizeDefines() {
  // Going backwards keeps the indices still to visit valid after DeleteItem shifts later items
  // down.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Measured(FItems[static_cast<size_t>(i)]))
      DeleteItem(i);
}
