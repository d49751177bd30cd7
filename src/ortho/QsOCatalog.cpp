#include "ortho/QsOCatalog.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "platform/System.h"

int64_t DefaultOrthoMemoryBudget() { return DefaultRasterMemoryBudget(); }

TQsOrthoCatalog::TQsOrthoCatalog(TQsOrthoType aType)
    : FOrthoHandler(std::make_unique<TQsOrthoHandler>()), FOrthoType(aType) {
  FOrthoHandler->SetOnError([this](int32_t aCode) { DoError(aCode); });
  Clear();
}

TQsOrthoCatalog::~TQsOrthoCatalog() {
  FOnChange = nullptr;
  FOnChangeActive = nullptr;
  FOnChangeRange = nullptr;
  FOrthoHandler.reset();
  Clear();
}

void TQsOrthoCatalog::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

TQsOrtho *TQsOrthoCatalog::AppendOrtho() {
  FOrthoHandler->ClearError();
  std::unique_ptr<TQsOrtho> ortho =
      FOrthoType == TQsOrthoType::otOrtho ? std::make_unique<TQsOrtho>() : std::make_unique<TQsLoft>();
  TQsOrtho *p = ortho.get();
  p->SetOnChangeName([this] { Fire(FOnChange); });
  p->SetOnChangeRange([this] { Fire(FOnChangeRange); });
  p->SetOnCheckMem([this](int32_t w, int32_t h, bool &mem) { CheckMemory(w, h, mem); });
  p->SetOnError([this](int32_t aCode) { DoError(aCode); });
  p->SetTempDir(FTempDir);
  FOrthos.push_back(std::move(ortho));
  return p;
}

void TQsOrthoCatalog::ApplyLastOrtho() {
  if (FOrthos.empty())
    return;
  const int32_t last = Count() - 1;
  TQsOrtho *o = FOrthos.back().get();
  if (FOrthoHandler->ErrorCode() == 0 && o->ErrorCode() == 0 && o->Width() != 0) {
    Fire(FOnAdd);
    Fire(FOnChange);
    SetActiveNumber(last);
  } else {
    DiscardLastOrtho();
  }
}

void TQsOrthoCatalog::ApplyNewOrtho() {
  if (FOrthos.empty())
    return;
  // Marked before it is kept, as its name was while it was made: the page
  // then shows it once, marked, and a raster that is dropped takes the mark
  // with it.
  FOrthos.back()->SetModified(true);
  ApplyLastOrtho();
}

void TQsOrthoCatalog::DiscardLastOrtho() {
  if (FOrthos.empty())
    return;
  // Its name may have reached the page while it was made or read: the page
  // hears that it is gone, so no tab stays for it.
  FreeOrtho(Count() - 1);
  Fire(FOnChange);
}

void TQsOrthoCatalog::MergeOrthos(const std::vector<std::filesystem::path> &aFileNames) {
  TQsOrtho *o = NewOrtho();
  FOrthoHandler->SetOrtho(o);
  FOrthoHandler->SetFileNames(aFileNames);
  FOrthoHandler->ReadOrtho();
  FOrthoHandler->SetOrtho(nullptr);
  // A union of several files is on no disk: unsaved work, as a new ortho.
  if (aFileNames.size() > 1 && FOrthoHandler->ErrorCode() == 0 && o->Width() > 0)
    o->SetModified(true);
  ApplyLastOrtho();
}

void TQsOrthoCatalog::AddOrtho(const std::filesystem::path &aFileName) { MergeOrthos({aFileName}); }

void TQsOrthoCatalog::AddOrthos(const std::vector<std::filesystem::path> &aFileNames) {
  for (const auto &name : aFileNames)
    AddOrtho(name);
}

void TQsOrthoCatalog::ReadOrtho(int32_t aNumber, const std::filesystem::path &aFileName) {
  FOrthoHandler->SetOrtho(GetOrtho(aNumber));
  FOrthoHandler->SetFileNames({aFileName});
  FOrthoHandler->ReadOrtho();
  FOrthoHandler->SetOrtho(nullptr);
}

void TQsOrthoCatalog::ApplyCurrentOrtho() {
  if (FActiveNumber < 0 || FActiveNumber >= Count())
    return;
  if (ActiveOrtho()->Width() != 0)
    SetActiveNumber(FActiveNumber);
  else
    DeleteOrtho(FActiveNumber);
}

void TQsOrthoCatalog::DeleteOrtho(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  FreeOrtho(aNumber);
  Fire(FOnDeleteOrtho, aNumber);
  Fire(FOnChange);
  int32_t active = FActiveNumber;
  if (aNumber <= active)
    --active;
  // The active number stays a valid index whichever raster went.
  if (Count() == 0)
    active = -1;
  else if (active < 0)
    active = 0;
  else if (active >= Count())
    active = Count() - 1;
  SetActiveNumber(active);
}

void TQsOrthoCatalog::FreeOrtho(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  FOrthos.erase(FOrthos.begin() + aNumber);
}

void TQsOrthoCatalog::Clear() {
  SetActiveNumber(-1);
  FOrthos.clear();
  Fire(FOnChange);
}

void TQsOrthoCatalog::SetActiveNumber(int32_t aValue) {
  FActiveNumber = aValue;
  Fire(FOnChangeActive, aValue);
}

void TQsOrthoCatalog::SetTempDir(const std::filesystem::path &aValue) {
  FTempDir = aValue;
  FOrthoHandler->SetTempPath(aValue);
}

int64_t TQsOrthoCatalog::BytesInMemory() const {
  int64_t total = 0;
  for (const auto &o : FOrthos)
    if (o->ValueI() && o->ValueI()->MemArray())
      total += int64_t(o->Height()) * int64_t(o->Width()) * kOrthoCellBytes;
  return total;
}

void TQsOrthoCatalog::CheckMemory(int32_t aWidth, int32_t aHeight, bool &aMemOrtho) {
  aMemOrtho = false;
  // 64-bit throughout: a raster of 2^28 cells or more must not wrap into a
  // small size and a wrong allocation.
  const int64_t own = int64_t(std::max(aWidth, 0)) * int64_t(std::max(aHeight, 0)) * kOrthoCellBytes;
  if (FPlatform == 1 || StorageMode == 1) {
    // Memory is not unlimited on 64 bits either: a raster beyond the budget
    // would be paged or end the program, so it lives in files. The older
    // rasters make room only for one that fits the budget alone.
    if (own > FMemoryBudget)
      return;
    if (own + BytesInMemory() > FMemoryBudget)
      DumpOrthos();
    aMemOrtho = own + BytesInMemory() <= FMemoryBudget;
    return;
  }
  if (own + BytesInMemory() > kOrthoMemBudget)
    DumpOrthos();
  aMemOrtho = own < kOrthoMemLimit;
}

void TQsOrthoCatalog::DumpOrthos() {
  const int32_t n = Count();
  for (int32_t i = 0; i + 1 < n; ++i)
    FOrthos[size_t(i)]->DumpOrtho();
}
