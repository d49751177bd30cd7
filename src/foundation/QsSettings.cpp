/*
 * Keeps the selected target kind and the size of each of the three kinds, loading and saving them
 * under FRegKey's "\Measuring Mark" section. The setters refuse ordinals outside 0..2 and fire
 * their change event only when they accept a value. Reading goes through those setters, so loading
 * fires the events as well.
 */
#include "foundation/QsSettings.h"

#include "foundation/QsSettingsIO.h"

namespace {
// The three kinds map to ordinals 0..2, which are also the indices of FMarkSize.
bool ValidMarkType(int32_t aOrdinal) { return aOrdinal >= 0 && aOrdinal <= 2; }
} // namespace

TQsSettings::TQsSettings() = default;

void TQsSettings::SetMarkType(TQsMarkType aValue) {
  if (!ValidMarkType(static_cast<int32_t>(aValue)))
    return;
  FMarkType = aValue;
  Fire(FOnChangeMarkType);
}

double TQsSettings::MarkSize(TQsMarkType aType) const {
  const auto i = static_cast<int32_t>(aType);
  // An ordinal of 3 returns 0.0 instead of indexing past the table.
  return ValidMarkType(i) ? FMarkSize[static_cast<size_t>(i)] : 0.0;
}

void TQsSettings::SetMarkSize(TQsMarkType aType, double aValue) {
  const auto i = static_cast<int32_t>(aType);
  if (!ValidMarkType(i))
    return;
  FMarkSize[static_cast<size_t>(i)] = aValue;
  Fire(FOnChangeMarkSize);
}

void TQsSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsSettings::ReadSettings() {
  TQsSettingsReader r(&FStored);
  if (r.Open(FRegKey + "\\Measuring Mark")) {
    // A stored kind outside the three is skipped like any value out of range:
    // it would index the size table out of bounds.
    r.Integer("MarkType", 0, 2, [this](int32_t v) { SetMarkType(static_cast<TQsMarkType>(v)); });
    // Value names MarkSize0..MarkSize2 use the zero-based ordinal, with no offset.
    for (int t = 0; t < 3; ++t)
      r.Float("MarkSize" + std::to_string(t),
              [this, t](double v) { SetMarkSize(static_cast<TQsMarkType>(t), v); });
  }
  if (r.Failed())
    SetError(30104);
  // Runs even after a failure, so FStored matches the values now held.
  HoldValues();
}

void TQsSettings::WriteSettings() {
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  if (!w.Commit())
    SetError(30105);
}

void TQsSettings::WriteValues(TQsSettingsWriter &w) const {
  w.Open(FRegKey);
  w.Open(FRegKey + "\\Measuring Mark");
  w.Integer("MarkType", static_cast<int32_t>(FMarkType));
  for (int t = 0; t < 3; ++t)
    w.Float("MarkSize" + std::to_string(t), FMarkSize[static_cast<size_t>(t)]);
}

void TQsSettings::HoldValues() {
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}
