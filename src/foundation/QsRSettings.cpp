/*
 * Loads and saves the registration settings as six values directly under FRegKey, reporting 30108
 * on a failed read and 30109 on a failed commit. WriteValues serves both WriteSettings and
 * HoldValues, which records in FStored the values held after a read.
 */
#include "foundation/QsRSettings.h"

#include "foundation/QsSettingsIO.h"

void TQsRSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsRSettings::ReadSettings() {
  TQsSettingsReader r(&FStored);
  // If the key does not open, every field keeps its current value.
  if (r.Open(FRegKey)) {
    r.Float("Accuracy", [this](double v) { FAccuracy = v; });
    r.String("LastGeoPath", [this](const std::string &v) { FPathLastGeo = v; });
    r.Float("ToleranceD", [this](double v) { FToleranceD = v; });
    r.Float("ToleranceH", [this](double v) { FToleranceH = v; });
    r.Integer("Units", [this](int32_t v) { FUnits = v; });
    r.Bool("UseDeltaHeight", [this](bool v) { FUseDHeight = v; });
  }
  if (r.Failed())
    SetError(30108);
  // Runs even after a failure, so FStored matches the values now held.
  HoldValues();
}

void TQsRSettings::WriteSettings() {
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  if (!w.Commit())
    SetError(30109);
}

void TQsRSettings::WriteValues(TQsSettingsWriter &w) const {
  w.Open(FRegKey);
  w.Float("Accuracy", FAccuracy);
  w.String("LastGeoPath", FPathLastGeo);
  w.Float("ToleranceD", FToleranceD);
  w.Float("ToleranceH", FToleranceH);
  w.Integer("Units", FUnits);
  w.Bool("UseDeltaHeight", FUseDHeight);
}

void TQsRSettings::HoldValues() {
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}
