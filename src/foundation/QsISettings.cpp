#include "foundation/QsISettings.h"

#include "foundation/QsSettingsIO.h"

void TQsISettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsISettings::ReadSettings() {
  TQsSettingsReader r;
  if (r.Open(FRegKey + "\\Paths"))
    r.String("PathLastOpenImage", [this](const std::string &v) { FPathLastOpenImage = v; });
  if (r.Failed())
    SetError(30110);
}

void TQsISettings::WriteSettings() {
  TQsSettingsWriter w;
  w.Open(FRegKey);
  w.Open(FRegKey + "\\Paths");
  w.String("PathLastOpenImage", FPathLastOpenImage);
  if (!w.Commit())
    SetError(30111);
}
