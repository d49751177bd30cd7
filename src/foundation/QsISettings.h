#pragma once
// Settings of the photo catalogue (stored under the application key's
// "\IMAGE\Paths") and of the photo cloud (nothing stored).
#include "foundation/QsSettingsStored.h"
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/vrxSystem.h"

// The photo cloud's settings: the images' properties with nothing stored.
class TQsClSettings {
public:
  const std::string &PathLastOpenImage() const { return FPathLastOpenImage; }
  void SetPathLastOpenImage(const std::string &aValue) { FPathLastOpenImage = aValue; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &RegKey() const { return FRegKey; }
  void SetRegKey(const std::string &aValue) { FRegKey = aValue; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }

protected:
  void SetError(int32_t aCode);

private:
  std::string FPathLastOpenImage;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::string FRegKey;
  std::filesystem::path FTempDir;
};

// The images' settings: the same properties, PathLastOpenImage stored.
class TQsISettings : public TQsClSettings {
public:
  // Failure 30110.
  void ReadSettings();
  // Failure 30111.
  void WriteSettings();

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
};
