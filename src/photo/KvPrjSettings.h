#pragma once
// Display options of an image project (colours and sizes of points, lines,
// regions, vectors and the measuring mark, raster brightness and contrast,
// measuring scales, JPEG quality) and their file "Config/Project.cfg".
//
// Error codes: 12052 the file does not exist (the options keep their values),
// 12053 reading or writing failed.
#include <cstdint>
#include <string>

#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"
#include "foundation/vrxViewerTypes.h"

constexpr int32_t KV_ERR_SETTINGS_MISSING = 12052;
constexpr int32_t KV_ERR_SETTINGS_IO = 12053;

// 0x00BBGGRR.
using TKvColor = int32_t;

struct RKvPrjSettings {
  TKvColor BoxColor = 0;
  bool BoxShow = true;
  int32_t BoxWidth = 1;
  TKvColor ImageBackgraund = 0;
  int32_t ImageBrightness = 0;
  int32_t ImageContrast = 0;
  TKvColor PointColorActive = 65535;
  TKvColor PointColorPassive = 65280;
  TKvColor PointColorAuto = 32768;
  TKvColor PointColorPreview = 10841658;
  int32_t PointSizeCenter = 10;
  int32_t PointSizeUp = 5;
  TKvColor FindRegionColor = 16776960;
  int32_t FindRegionSize = 20;
  TKvColor PointRegionColor = 16711935;
  TKvColor MarkColor = 255;
  int32_t MarkSize = 10;
  RPointDbl MarkPos{0.0, 0.0};
  TViewerMarkStyle MarkStyle = TViewerMarkStyle::vmsLines;
  int32_t MarkWidth = 1;
  TKvColor LineColorActive = 65535;
  TKvColor LineXColor = 8453888;
  TKvColor LineYColor = 16762980;
  TKvColor RegionColorActive = 0;
  TKvColor RegionColor = 8421504;
  double ScaleCenter = 1.0;
  int32_t ScaleDown = 5;
  TKvColor VectorColor = 16776960;
  int32_t JPEGQuality = 100;

  bool operator==(const RKvPrjSettings &aOther) const;
};

class TKvPrjSettings {
public:
  TKvPrjSettings() = default;
  TKvPrjSettings(const TKvPrjSettings &) = delete;
  TKvPrjSettings &operator=(const TKvPrjSettings &) = delete;

  void SetDefaults() { FOptions = RKvPrjSettings{}; }
  void ReadSettings();
  void WriteSettings();

  RKvPrjSettings &Options() { return FOptions; }
  const RKvPrjSettings &Options() const { return FOptions; }
  void SetOptions(const RKvPrjSettings &aValue) { FOptions = aValue; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void DoError(int32_t aCode);

private:
  int32_t FErrorCode = 0;
  std::string FFileName;
  TErrorEvent FOnError;
  RKvPrjSettings FOptions;
};
