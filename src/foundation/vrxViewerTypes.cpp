/*
 * Keeps a viewer's settings in its text file and the per-image rectangles, centres and scales.
 * ReadSettings lays stored values over the current ones and drops a mark style outside the
 * enumeration or a zoom factor that is not finite. WriteSettings first writes a skeleton (the
 * caption line and three empty sections) into a replacement file, then fills in the values through
 * the INI layer, and commits only when every step succeeded. Any failure goes through SetError,
 * which records the code and fires OnError. SetRect derives the centre from the rectangle, and
 * SetScale notifies subscribers.
 */
#include "foundation/vrxViewerTypes.h"

#include <cmath>
#include <fstream>
#include <system_error>

#include "platform/IniFile.h"
#include "platform/System.h"

namespace {

const char *const SecBox = "BOX";
const char *const SecMark = "MARK";
const char *const SecControl = "CONTROL";

} // namespace

// ---------------------------------------------------------- TViewerSettings

void TViewerSettings::ReadSettings() {
  std::error_code ec;
  // exists with an error code returns false when it cannot check, so an unreadable path counts as
  // missing and nothing changes.
  if (FFileName.empty() || !std::filesystem::exists(FFileName, ec))
    return;
  platform::TIniFile ini(FFileName);
  RViewerSettings &s = FAllSettings;
  s.BoxColor = ini.ReadInteger(SecBox, "BoxColor", s.BoxColor);
  s.BoxWidth = ini.ReadInteger(SecBox, "BoxWidth", s.BoxWidth);
  s.MarkColor = ini.ReadInteger(SecMark, "MarkColor", s.MarkColor);
  s.MarkSize = ini.ReadInteger(SecMark, "MarkSize", s.MarkSize);
  // An ordinal outside the enumeration is a damaged file: keep the style.
  int32_t style = ini.ReadInteger(SecMark, "MarkStyle", static_cast<int32_t>(s.MarkStyle));
  // Only the ordinals 0..3 are taken; a stored 7, for example, leaves the current style.
  if (style >= static_cast<int32_t>(TViewerMarkStyle::vmsLines) &&
      style <= static_cast<int32_t>(TViewerMarkStyle::vmsLinesRectangle))
    s.MarkStyle = static_cast<TViewerMarkStyle>(style);
  s.MarkWidth = ini.ReadInteger(SecMark, "MarkWidth", s.MarkWidth);
  // ReadIniFloat already gives the default for a missing key; this filter also keeps out stored
  // text that parses to infinity or NaN.
  double zoom = ReadIniFloat(ini, SecControl, "ZoomInFactor", s.ZoomInFactor);
  if (std::isfinite(zoom))
    s.ZoomInFactor = zoom;
  zoom = ReadIniFloat(ini, SecControl, "ZoomOutFactor", s.ZoomOutFactor);
  if (std::isfinite(zoom))
    s.ZoomOutFactor = zoom;
}

void TViewerSettings::WriteSettings() {
  // The new file is made beside the old one and renamed over it only when
  // complete, so a failed write leaves the old settings in place.
  if (FFileName.empty()) {
    SetError(ErrWriteSettings);
    return;
  }
  // Several programs may write the settings: the last one's stand.
  platform::TReplacingFile out;
  bool ok = false;
  try {
    // When Create fails, tmp stays empty, nothing is written and ok stays false, which leads to
    // ErrWriteSettings.
    const std::filesystem::path tmp = out.Create(FFileName, false) ? out.Path() : std::filesystem::path();
    if (!tmp.empty()) {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      // The caption line and the sections BOX, MARK and CONTROL exist in this order before any
      // value is added under them.
      f << "* " << FCaption << " *\n\n[" << SecBox << "]\n\n[" << SecMark << "]\n\n[" << SecControl << "]\n";
      f.close();
      ok = !f.fail();
    }
    if (ok) {
      platform::TIniFile ini(tmp);
      const RViewerSettings &s = FAllSettings;
      ini.WriteInteger(SecBox, "BoxColor", s.BoxColor);
      ini.WriteInteger(SecBox, "BoxWidth", s.BoxWidth);
      ini.WriteInteger(SecMark, "MarkColor", s.MarkColor);
      ini.WriteInteger(SecMark, "MarkSize", s.MarkSize);
      ini.WriteInteger(SecMark, "MarkStyle", static_cast<int32_t>(s.MarkStyle));
      ini.WriteInteger(SecMark, "MarkWidth", s.MarkWidth);
      WriteIniFloat(ini, SecControl, "ZoomInFactor", s.ZoomInFactor);
      WriteIniFloat(ini, SecControl, "ZoomOutFactor", s.ZoomOutFactor);
      // Both checks must hold: the INI object has to have loaded the skeleton and also written
      // itself back.
      ok = ini.Loaded() && ini.UpdateFile();
    }
    // Commit runs only after every earlier step succeeded.
    ok = ok && out.Commit();
  } catch (...) {
    // Any exception from the file or INI layer counts as a failed write.
    ok = false;
  }
  if (!ok)
    SetError(ErrWriteSettings);
}

// A successful write does not reset the code, so ErrorCode keeps the last failure until another
// SetError call.
void TViewerSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// ------------------------------------------------------ TCustomViewerParams

void TCustomViewerParams::SetRect(TViewerImageConst aVIC, const RRectDbl &aValue) {
  FRects[Ix(aVIC)] = aValue;
  // The centre is the middle of each axis: Left 10, Right 30, Top 0, Bottom 20 gives (20, 10).
  FRectCenters[Ix(aVIC)] = RPointDbl{(aValue.Left + aValue.Right) / 2, (aValue.Top + aValue.Bottom) / 2};
}

void TCustomViewerParams::SetScale(TViewerImageConst aVIC, double aValue) {
  FScales[Ix(aVIC)] = aValue;
  // Fires on every call, including when the value is unchanged.
  Fire(FOnChangeScale, aVIC);
}
