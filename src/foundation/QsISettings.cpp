/*
 * Loads and saves the image catalogue's last opened image path under RegKey's "\Paths" subkey,
 * telling FStored the held value after each read.
 */
#include "foundation/QsISettings.h"

#include "foundation/QsSettingsIO.h"

void TQsClSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsISettings::ReadSettings() {
  TQsSettingsReader r(&FStored);
  if (r.Open(RegKey() + "\\Paths"))
    r.String("PathLastOpenImage", [this](const std::string &v) { SetPathLastOpenImage(v); });
  if (r.Failed())
    SetError(30110);
  // Runs even after a failed read, so FStored holds whatever path the object has now.
  HoldValues();
}

void TQsISettings::WriteSettings() {
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  if (!w.Commit())
    SetError(30111);
}

void TQsISettings::WriteValues(TQsSettingsWriter &w) const {
  w.Open(RegKey());
  w.Open(RegKey() + "\\Paths");
  w.String("PathLastOpenImage", PathLastOpenImage());
}

void TQsISettings::HoldValues() {
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}
