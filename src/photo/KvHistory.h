#pragma once
// The actions that made the steps of an image project, one per step, and
// their file "Config/History.hlf".
//
// Error codes: 12014 the file is missing, 12015 an entry is missing or reads
// as no action, 12016 reading failed, 12017 writing failed.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

constexpr int32_t KV_ERR_HISTORY_MISSING = 12014;
constexpr int32_t KV_ERR_HISTORY_ENTRY = 12015;
constexpr int32_t KV_ERR_HISTORY_READ = 12016;
constexpr int32_t KV_ERR_HISTORY_WRITE = 12017;

// A project has one step per action; more entries than this are no history.
constexpr int32_t KV_HISTORY_MAX_ENTRIES = 1000000;

enum class TKvAction : uint8_t {
  kvaNonAction = 0,
  kvaOpenImage = 1,
  kvaCorrectImage = 2,
  kvaTransformImage = 3,
  kvaCropImage = 4,
  kvaResizeImage = 5,
  kvaRotateImage = 6,
};

struct RKvActionInfo {
  TKvAction Action = TKvAction::kvaNonAction;
};

class TKvHistory {
public:
  TKvHistory() = default;
  ~TKvHistory() { FOnChange = nullptr; }
  TKvHistory(const TKvHistory &) = delete;
  TKvHistory &operator=(const TKvHistory &) = delete;

  void AddAction(TKvAction aAction);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FActions.size()); }
  void SetCount(int32_t aValue);
  // The index must be valid (std::out_of_range otherwise).
  TKvAction GetAction(int32_t aNumber) const { return FActions.at(static_cast<size_t>(aNumber)).Action; }
  bool ActionAdded(TKvAction aAction, int32_t aToPrjStep) const;
  bool ImageCroped() const { return ActionAdded(TKvAction::kvaCropImage, FProjectStep); }
  bool ImageRisezed() const { return ActionAdded(TKvAction::kvaResizeImage, FProjectStep); }
  bool ImageRotated() const { return ActionAdded(TKvAction::kvaRotateImage, FProjectStep); }
  bool ImageTransformed() const { return ActionAdded(TKvAction::kvaTransformImage, FProjectStep); }
  void ReadHistory();
  void WriteHistory();

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ProjectStep() const { return FProjectStep; }
  void SetProjectStep(int32_t aValue) { FProjectStep = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void DoError(int32_t aCode);
  void DoChange() { Fire(FOnChange); }

private:
  std::vector<RKvActionInfo> FActions;
  std::string FFileName;
  TEvent FOnChange;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FProjectStep = 0;
};
