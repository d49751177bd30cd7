/*
 * Keeps the converter's per-format file-dialog slots and the default profile in the settings
 * store. ReadSettings loads slots through a reader over FStored, then HoldValues replays
 * WriteValues into a hold-mode writer so FStored learns the values now held. WriteSettings runs
 * the same WriteValues into a committing writer, so reading, holding and writing share one set of
 * value names.
 */
#include "foundation/QsCSettings.h"

#include "foundation/QsSettingsIO.h"

namespace {
// Text formats whose slots the user may change.
constexpr int kReadSlots = 7;
constexpr size_t kMaxExt = 255;

std::string SlotName(int aIndex, const char *aSuffix) { return "ProfileParam" + std::to_string(aIndex) + aSuffix; }

// Cut to 255 bytes without splitting a UTF-8 character.
std::string CutExt(const std::string &aText) {
  if (aText.size() <= kMaxExt)
    return aText;
  size_t n = kMaxExt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character start; if
  // a character begins at byte 254 and aText[255] continues it, n becomes 254 and 254 bytes
  // remain.
  while (n > 0 && (static_cast<unsigned char>(aText[n]) & 0xC0) == 0x80)
    --n;
  return aText.substr(0, n);
}
} // namespace

TQsCSettings::TQsCSettings() {
  // Slots 7 to 12 lie beyond kReadSlots, so ReadSettings never replaces these built-in filter
  // numbers.
  FProfileParam[static_cast<size_t>(TScanPointsCatalogFormat::pcfQPF)].FilterNum = 6;
  FProfileParam[static_cast<size_t>(TScanPointsCatalogFormat::pcfXYB)].FilterNum = 7;
  FProfileParam[static_cast<size_t>(TScanPointsCatalogFormat::pcfOBJ)].FilterNum = 8;
  FProfileParam[static_cast<size_t>(TScanPointsCatalogFormat::pcfC3D)].FilterNum = 9;
}

void TQsCSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsCSettings::ReadSettings() {
  TQsSettingsReader r(&FStored);
  if (r.Open(FRegKey)) {
    for (int i = 0; i < kReadSlots; ++i) {
      RQsCProfileParams &slot = FProfileParam[static_cast<size_t>(i)];
      r.Integer(SlotName(i, "_Num"), [&slot](int32_t v) { slot.FilterNum = v; });
      // A failed read stops the remaining slots and leads to error 30101 below.
      if (r.Failed())
        break;
      // Only the user's own extension (FilterNum 0) is read; a built-in filter entry drops any
      // extension.
      if (slot.FilterNum == 0)
        r.String(SlotName(i, "_Ext"), [&slot](const std::string &v) { slot.FilterExt = CutExt(v); });
      else
        slot.FilterExt.clear();
    }
    if (r.ValueExists("DefProfNum"))
      r.Integer("DefProfNum", [this](int32_t v) { FPackageNumber = v; });
  }
  if (r.Failed())
    SetError(30101);
  HoldValues();
}

void TQsCSettings::WriteSettings() {
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  if (!w.Commit())
    SetError(30102);
}

void TQsCSettings::WriteValues(TQsSettingsWriter &w) const {
  w.Open(FRegKey);
  for (int i = 0; i < ScanPointsCatalogFormatCount; ++i) {
    const RQsCProfileParams &slot = FProfileParam[static_cast<size_t>(i)];
    w.Integer(SlotName(i, "_Num"), slot.FilterNum);
    // Cut again because callers can overwrite FilterExt through the ProfileParam reference.
    w.String(SlotName(i, "_Ext"), CutExt(slot.FilterExt));
  }
  w.Integer("DefProfNum", FPackageNumber);
}

void TQsCSettings::HoldValues() {
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}
