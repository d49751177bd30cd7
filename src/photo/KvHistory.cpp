/*
 * Keeps the list of actions behind a project's steps, with one entry per step, and its INI file.
 * AddAction, Clear and SetCount fire OnChange. ReadHistory reads no count from the file; it fills
 * only the entries that already exist, so Count must be set beforehand. The image queries search
 * steps 0 through ProjectStep.
 */
#include "photo/KvHistory.h"

#include <algorithm>
#include <filesystem>

#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {
const char *const kHistoryTitle = "* Kelvadrin History List File *";
std::string ActionSection(int32_t aEntry) { return "ACTIONS" + std::to_string(aEntry); }
} // namespace

void TKvHistory::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvHistory::AddAction(TKvAction aAction) {
  FActions.push_back(RKvActionInfo{aAction});
  DoChange();
}

void TKvHistory::Clear() {
  FActions.clear();
  DoChange();
}

void TKvHistory::SetCount(int32_t aValue) {
  // -5 gives 0 and 2000000 gives 1000000. Existing entries are kept, and new ones are
  // kvaNonAction.
  FActions.resize(static_cast<size_t>(std::clamp(aValue, 0, KV_HISTORY_MAX_ENTRIES)));
  DoChange();
}

bool TKvHistory::ActionAdded(TKvAction aAction, int32_t aToPrjStep) const {
  // With ProjectStep 3 and two actions, steps 0..1 are searched. A negative step searches nothing.
  const int32_t last = std::min(aToPrjStep, Count() - 1);
  for (int32_t i = 0; i <= last; ++i)
    if (FActions[static_cast<size_t>(i)].Action == aAction)
      return true;
  return false;
}

void TKvHistory::ReadHistory() {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(FFileName, ec)) {
      DoError(KV_ERR_HISTORY_MISSING);
      return;
    }
    platform::TIniFile ini(FFileName);
    if (!ini.Loaded()) {
      DoError(KV_ERR_HISTORY_READ);
      return;
    }
    for (int32_t i = 1; i <= Count(); ++i) {
      // Sections count from ACTIONS1 while entries count from 0. The cast keeps the low byte, so
      // 256 reads as 0 and stops the read. The failing entry becomes kvaNonAction, earlier entries
      // stay, and OnChange still fires.
      const uint8_t code = static_cast<uint8_t>(ini.ReadInteger(ActionSection(i), "ActionCode", 0));
      FActions[static_cast<size_t>(i - 1)].Action = static_cast<TKvAction>(code);
      if (code == 0) {
        DoError(KV_ERR_HISTORY_ENTRY);
        break;
      }
    }
    DoChange();
  } catch (...) {
    DoError(KV_ERR_HISTORY_READ);
  }
}

void TKvHistory::WriteHistory() {
  try {
    std::vector<std::string> sections;
    for (int32_t i = 1; i <= Count(); ++i)
      sections.push_back(ActionSection(i));
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(kHistoryTitle, sections));
    for (int32_t i = 1; i <= Count(); ++i)
      w.WriteInteger(ActionSection(i), "ActionCode", static_cast<int32_t>(FActions[static_cast<size_t>(i - 1)].Action));
    if (!w.Commit())
      DoError(KV_ERR_HISTORY_WRITE);
  } catch (...) {
    DoError(KV_ERR_HISTORY_WRITE);
  }
}
