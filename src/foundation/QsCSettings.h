#pragma once
// Settings of the batch conversion, stored directly in the application key's
// "\CONVERTER": the file-open dialog's filter entry and extension per
// point-file format and the default profile.
#include "foundation/QsSettingsStored.h"
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/vrxSystem.h"

// The point-file formats of the import, in their stored order (a byte
// enumeration: settings and tasks keep the ordinal).
enum class TScanPointsCatalogFormat : uint8_t {
  pcfXYZ,
  pcfXYZI_Norm,
  pcfXYZI_GS,
  pcfXYZI_ZF,
  pcfXYZI_LEICA,
  pcfXYZIbRGB,
  pcfXYZRGB,
  pcfQPF,
  pcfXYB,
  pcfOBJ,
  pcfC3D,
  pcfBIN,
  pcfSpecific
};
constexpr int32_t ScanPointsCatalogFormatCount = 13;

struct RQsCProfileParams {
  // Filter entry of the file-open dialog; 0 means the user's own extension.
  int32_t FilterNum = 0;
  // That extension without the dot, at most 255 bytes.
  std::string FilterExt;
};

class TQsCSettings {
public:
  TQsCSettings();

  // The slot of a format, read and overwritten in place by its callers.
  RQsCProfileParams &ProfileParam(TScanPointsCatalogFormat aFormat) {
    return FProfileParam.at(static_cast<size_t>(aFormat));
  }
  const RQsCProfileParams &ProfileParam(TScanPointsCatalogFormat aFormat) const {
    return FProfileParam.at(static_cast<size_t>(aFormat));
  }
  RQsCProfileParams &GetProfileParam(TScanPointsCatalogFormat aFormat) { return ProfileParam(aFormat); }

  int32_t PackageNumber() const { return FPackageNumber; }
  void SetPackageNumber(int32_t aValue) { FPackageNumber = aValue; }
  bool CheckIntensive() const { return FCheckIntensive; }
  void SetCheckIntensive(bool aValue) { FCheckIntensive = aValue; }
  int32_t SkipLines() const { return FSkipLines; }
  void SetSkipLines(int32_t aValue) { FSkipLines = aValue; }
  int32_t UnitsNumber() const { return FUnitsNumber; }
  void SetUnitsNumber(int32_t aValue) { FUnitsNumber = aValue; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }
  int32_t MarkType() const { return FMarkType; }
  void SetMarkType(int32_t aValue) { FMarkType = aValue; }
  bool CheckScanPos() const { return FCheckScanPos; }
  void SetCheckScanPos(bool aValue) { FCheckScanPos = aValue; }
  bool FindMark() const { return FFindMark; }
  void SetFindMark(bool aValue) { FFindMark = aValue; }
  const std::string &ApplicationName() const { return FAppName; }
  void SetApplicationName(const std::string &aValue) { FAppName = aValue; }
  const std::string &RegKey() const { return FRegKey; }
  void SetRegKey(const std::string &aValue) { FRegKey = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

  // Reads the seven text formats' slots and the default profile; the other
  // slots keep their built-in values. Failure 30101.
  void ReadSettings();
  // Writes all thirteen slots and the default profile. Failure 30102.
  void WriteSettings();

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
  void SetError(int32_t aCode);

  std::array<RQsCProfileParams, ScanPointsCatalogFormatCount> FProfileParam;
  int32_t FPackageNumber = 0;
  bool FCheckIntensive = false;
  int32_t FSkipLines = 0;
  int32_t FUnitsNumber = 0;
  std::filesystem::path FTempDir;
  int32_t FMarkType = 0;
  bool FCheckScanPos = false;
  bool FFindMark = false;
  std::string FAppName;
  std::string FRegKey;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};
