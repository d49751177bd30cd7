/*
 * Loads and saves a project's display options as a sectioned key-value file, mostly through one
 * table of integer options. Each table row gives the field's pointer-to-member, its section and
 * key, and an accepted range. Reading, writing and comparison all walk that table, and a few other
 * values are handled beside it: the cursor's show flag, the mark's position and style, and the
 * centre scale. Every public operation first reports code 0 and then reports at most one failure
 * through DoError. DoError stores the code and fires the error event.
 */
#include "photo/KvPrjSettings.h"

#include <filesystem>

#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {

// Heading given to the file skeleton that WriteSettings builds; reading never checks it.
const char *const kSettingsTitle = "* Kelvadrin Project Configuration File *";

// One integer option: its place, key, and the range a read value must lie in.
struct RIntOption {
  // Pointer-to-member, so one loop can read, write or compare any integer field of a settings
  // record.
  int32_t RKvPrjSettings::*Field;
  const char *Section;
  const char *Key;
  int32_t Min;
  int32_t Max;
};

// A row whose Min equals this value accepts any integer read from the file, and its Max is then
// never looked at.
constexpr int32_t kAny = INT32_MIN;

// In record order; the booleans, MarkPos, MarkStyle and ScaleCenter are apart.
const RIntOption kIntOptions[] = {
    {&RKvPrjSettings::BoxColor, "CURSOR", "Color", kAny, 0},
    {&RKvPrjSettings::BoxWidth, "CURSOR", "Width", 1, 5},
    {&RKvPrjSettings::ImageBackgraund, "IMAGE", "Backgraund", kAny, 0},
    {&RKvPrjSettings::ImageBrightness, "IMAGE", "Brightness", -100, 100},
    {&RKvPrjSettings::ImageContrast, "IMAGE", "Contrast", -100, 100},
    {&RKvPrjSettings::PointColorActive, "POINTS", "ActivePointColor", kAny, 0},
    {&RKvPrjSettings::PointColorPassive, "POINTS", "PassivePointColor", kAny, 0},
    {&RKvPrjSettings::PointColorAuto, "POINTS", "AutoPointColor", kAny, 0},
    {&RKvPrjSettings::PointColorPreview, "POINTS", "PreviewPointColor", kAny, 0},
    {&RKvPrjSettings::PointSizeCenter, "POINTS", "SizeCenter", 5, 50},
    {&RKvPrjSettings::PointSizeUp, "POINTS", "SizeUp", 2, 20},
    {&RKvPrjSettings::FindRegionColor, "POINTS", "FindRegionColor", kAny, 0},
    {&RKvPrjSettings::FindRegionSize, "POINTS", "FindRegionSize", 0, 255},
    {&RKvPrjSettings::PointRegionColor, "POINTS", "PointRegionColor", kAny, 0},
    {&RKvPrjSettings::MarkColor, "MARK", "Color", kAny, 0},
    {&RKvPrjSettings::MarkSize, "MARK", "Size", 1, 250},
    {&RKvPrjSettings::MarkWidth, "MARK", "Width", 1, 5},
    {&RKvPrjSettings::LineColorActive, "LINES", "ColorActive", kAny, 0},
    {&RKvPrjSettings::LineXColor, "LINES", "ColorX", kAny, 0},
    {&RKvPrjSettings::LineYColor, "LINES", "ColorY", kAny, 0},
    {&RKvPrjSettings::RegionColorActive, "TRANSFORM REGIONS", "ColorActive", kAny, 0},
    {&RKvPrjSettings::RegionColor, "TRANSFORM REGIONS", "Color", kAny, 0},
    {&RKvPrjSettings::ScaleDown, "DEFINE PARAMS", "ScaleDown", kAny, 0},
    {&RKvPrjSettings::VectorColor, "VECTORS", "Color", kAny, 0},
    {&RKvPrjSettings::JPEGQuality, "JPEG", "Quality", kAny, 0},
};

} // namespace

// Two records are equal when every table field matches and the five values outside the table also
// match. The doubles are compared exactly.
bool RKvPrjSettings::operator==(const RKvPrjSettings &aOther) const {
  for (const auto &opt : kIntOptions)
    if (this->*opt.Field != aOther.*opt.Field)
      return false;
  return BoxShow == aOther.BoxShow && MarkPos.X == aOther.MarkPos.X && MarkPos.Y == aOther.MarkPos.Y &&
         MarkStyle == aOther.MarkStyle && ScaleCenter == aOther.ScaleCenter;
}

void TKvPrjSettings::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvPrjSettings::ReadSettings() {
  // Reporting 0 first clears a failure left by an earlier call, so ErrorCode describes only this
  // read.
  DoError(0);
  try {
    std::error_code ec;
    // A missing file is not an I/O failure: the options keep whatever values they held, which is
    // what lets callers fall back on defaults.
    if (!std::filesystem::exists(FFileName, ec)) {
      DoError(KV_ERR_SETTINGS_MISSING);
      return;
    }
    platform::TIniFile ini(FFileName);
    if (!ini.Loaded()) {
      DoError(KV_ERR_SETTINGS_IO);
      return;
    }
    RKvPrjSettings &o = FOptions;
    for (const auto &opt : kIntOptions) {
      // The current value is passed as the default, so a key absent from the file leaves its field
      // unchanged.
      const int32_t v = ini.ReadInteger(opt.Section, opt.Key, o.*opt.Field);
      // A value outside the range is dropped instead of clamped. For example, a BoxWidth of 9
      // against 1..5 keeps the previous width, 1 by default.
      if (opt.Min == kAny || (v >= opt.Min && v <= opt.Max))
        o.*opt.Field = v;
    }
    o.BoxShow = ini.ReadBool("CURSOR", "Show", o.BoxShow);
    o.MarkPos.X = ReadIniFloat(ini, "MARK", "PositionX", o.MarkPos.X);
    o.MarkPos.Y = ReadIniFloat(ini, "MARK", "PositionY", o.MarkPos.Y);
    // Only the four mark styles there are: the viewer draws by this value.
    const int32_t style = ini.ReadInteger("MARK", "Style", static_cast<int32_t>(o.MarkStyle));
    if (style >= 0 && style <= 3)
      o.MarkStyle = static_cast<TViewerMarkStyle>(style);
    o.ScaleCenter = ReadIniFloat(ini, "DEFINE PARAMS", "ScaleCenter", o.ScaleCenter);
    // A centre scale of zero is taken as unset and becomes 1.0. This keeps the value from ever
    // being zero after a read.
    if (o.ScaleCenter == 0.0)
      o.ScaleCenter = 1.0;
  } catch (...) {
    DoError(KV_ERR_SETTINGS_IO);
  }
}

void TKvPrjSettings::WriteSettings() {
  DoError(0);
  try {
    // The skeleton fixes the section order of the written file. The final argument is passed
    // through as given.
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(kSettingsTitle,
                                                  {"CURSOR", "IMAGE", "LINES", "MARK", "POINTS", "TRANSFORM REGIONS",
                                                   "VECTORS", "DEFINE PARAMS", "JPEG"},
                                                  true));
    const RKvPrjSettings &o = FOptions;
    // Values outside the table are written right after a chosen row. Show follows the cursor
    // colour, position and style follow the mark size, and ScaleCenter follows the region colour,
    // which keeps the record order.
    for (const auto &opt : kIntOptions) {
      w.WriteInteger(opt.Section, opt.Key, o.*opt.Field);
      if (opt.Field == &RKvPrjSettings::BoxColor)
        w.WriteInteger("CURSOR", "Show", o.BoxShow ? 1 : 0);
      if (opt.Field == &RKvPrjSettings::MarkSize) {
        w.WriteFloat("MARK", "PositionX", o.MarkPos.X);
        w.WriteFloat("MARK", "PositionY", o.MarkPos.Y);
        w.WriteInteger("MARK", "Style", static_cast<int32_t>(o.MarkStyle));
      }
      if (opt.Field == &RKvPrjSettings::RegionColor)
        w.WriteFloat("DEFINE PARAMS", "ScaleCenter", o.ScaleCenter);
    }
    // Nothing reaches the file until Commit, so a failure part way through the loop leaves the old
    // file in place. A failed commit reports an I/O error.
    if (!w.Commit())
      DoError(KV_ERR_SETTINGS_IO);
  } catch (...) {
    DoError(KV_ERR_SETTINGS_IO);
  }
}
