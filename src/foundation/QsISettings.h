#pragma once
// Settings of the photo catalogue (stored under the application key's
// "\IMAGE\Paths") and of the photo cloud (nothing stored).
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/vrxSystem.h"

class TQsISettings {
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

  // Failure 30110.
  void ReadSettings();
  // Failure 30111.
  void WriteSettings();

private:
  void SetError(int32_t aCode);

  std::string FPathLastOpenImage;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::string FRegKey;
  std::filesystem::path FTempDir;
};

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

private:
  std::string FPathLastOpenImage;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::string FRegKey;
  std::filesystem::path FTempDir;
};
