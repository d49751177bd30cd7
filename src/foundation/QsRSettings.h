#pragma once
// Settings of the registration, stored directly in the application key's
// "\REGISTER". Their meanings belong to the registration module.
#include "foundation/QsSettingsStored.h"
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/vrxSystem.h"

class TQsRSettings {
public:
  TQsRSettings() = default;

  double Accuracy() const { return FAccuracy; }
  void SetAccuracy(double aValue) { FAccuracy = aValue; }
  double ToleranceH() const { return FToleranceH; }
  void SetToleranceH(double aValue) { FToleranceH = aValue; }
  // 0 metres, 1 millimetres.
  int32_t Units() const { return FUnits; }
  void SetUnits(int32_t aValue) { FUnits = aValue; }
  double ToleranceD() const { return FToleranceD; }
  void SetToleranceD(double aValue) { FToleranceD = aValue; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  int32_t ErrorCode() const { return FErrorCode; }
  bool UseDHeight() const { return FUseDHeight; }
  void SetUseDHeight(bool aValue) { FUseDHeight = aValue; }
  const std::string &RegKey() const { return FRegKey; }
  void SetRegKey(const std::string &aValue) { FRegKey = aValue; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }
  const std::string &PathLastGeo() const { return FPathLastGeo; }
  void SetPathLastGeo(const std::string &aValue) { FPathLastGeo = aValue; }

  // Reads "Accuracy", "LastGeoPath", "ToleranceD", "ToleranceH", "Units",
  // "UseDeltaHeight" in that order, no range checked. Failure 30108.
  void ReadSettings();
  // Failure 30109.
  void WriteSettings();

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
  void SetError(int32_t aCode);

  double FAccuracy = 0.005;
  double FToleranceH = 0.02;
  int32_t FUnits = 0;
  double FToleranceD = 0.01;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  bool FUseDHeight = true;
  std::string FRegKey;
  std::filesystem::path FTempDir;
  std::string FPathLastGeo;
};
