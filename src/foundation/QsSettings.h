#pragma once
// The global target (mark) settings shared by all modules: the kind of target
// the user picks and the target size of each kind, stored under the
// application key's "\GLOBAL\Measuring Mark".
#include "foundation/QsSettingsStored.h"
#include <array>
#include <cstdint>
#include <string>

#include "foundation/vrxSystem.h"

// Kinds of survey targets.
enum class TQsMarkType : int { smtZF = 0, smtPG = 1, smtSpot = 2 };

class TQsSettings {
public:
  TQsSettings();

  TQsMarkType MarkType() const { return FMarkType; }
  // Fires OnChangeMarkType. A value outside the three kinds is ignored.
  void SetMarkType(TQsMarkType aValue);
  // Target size of a kind in metres (0 for a value outside the three kinds).
  double MarkSize(TQsMarkType aType) const;
  // Fires OnChangeMarkSize. A kind outside the three is ignored.
  void SetMarkSize(TQsMarkType aType, double aValue);
  double MarkSizeCurrent() const { return MarkSize(FMarkType); }
  void SetMarkSizeCurrent(double aValue) { SetMarkSize(FMarkType, aValue); }

  const TEvent &OnChangeMarkType() const { return FOnChangeMarkType; }
  void SetOnChangeMarkType(TEvent aEvent) { FOnChangeMarkType = std::move(aEvent); }
  const TEvent &OnChangeMarkSize() const { return FOnChangeMarkSize; }
  void SetOnChangeMarkSize(TEvent aEvent) { FOnChangeMarkSize = std::move(aEvent); }
  const std::string &RegKey() const { return FRegKey; }
  void SetRegKey(const std::string &aValue) { FRegKey = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

  // Errors: 30104 reading, 30105 writing.
  void ReadSettings();
  void WriteSettings();

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
  void SetError(int32_t aCode);

  TQsMarkType FMarkType = TQsMarkType::smtZF;
  std::array<double, 3> FMarkSize{0.15, 0.1, 0.01};
  TEvent FOnChangeMarkType;
  TEvent FOnChangeMarkSize;
  std::string FRegKey;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};
