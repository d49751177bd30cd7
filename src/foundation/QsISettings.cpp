#include "foundation/QsISettings.h"

#include "foundation/QsSettingsIO.h"

void TQsClSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsISettings::ReadSettings() {
  TQsSettingsReader r;
  if (r.Open(RegKey() + "\\Paths"))
    r.String("PathLastOpenImage", [this](const std::string &v) { SetPathLastOpenImage(v); });
  if (r.Failed())
    SetError(30110);
}

void TQsISettings::WriteSettings() {
  TQsSettingsWriter w;
  w.Open(RegKey());
  w.Open(RegKey() + "\\Paths");
  w.String("PathLastOpenImage", PathLastOpenImage());
  if (!w.Commit())
    SetError(30111);
}
