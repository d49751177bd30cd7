/*
 * Holds the nine orientation elements of one photograph and moves them to and from two kinds of
 * file. In TOrientationElements, every change made through a setter or Assign passes through
 * DoChange, which clears SKOCalculated and fires OnChange. ReadElements accepts either an INI
 * layout, recognised by its title line, or an older plain layout. WriteElements always writes the
 * INI layout. TOrientationElementsInfo fills an attached TOrientationElements from an info file
 * with locale-formatted numbers, and writes that file from an attached image, elements and base
 * points.
 */
#include "photo/KvElements.h"

#include "photo/KvImage.h"
#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {
const char *const kElementsTitle = "* Kelvadrin Orientation Elements File *";
const char *const kInfoTitle = "* Orientation Elements Info File *";
const char *const kElementKeys[KV_ELEMENT_COUNT] = {"Xs", "Ys", "Zs", "Alpha", "Omega", "Kappa", "Focus", "Xo", "Yo"};
} // namespace

TOrientationElements::~TOrientationElements() {
  FOnChange = nullptr;
  FOnError = nullptr;
}

// Read and write calls this with 0 first, so the error handler also gets a 0 report on every
// attempt.
void TOrientationElements::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// Standard deviations computed for the old values stop counting as calculated as soon as any
// element changes.
void TOrientationElements::DoChange() {
  FSKOCalculated = false;
  Fire(FOnChange);
}

// Leaves the standard deviations, their mask and the file name as they were, and fires no event.
void TOrientationElements::SetCleared() {
  FEnabled = false;
  FValues = {0, 0, 0, 0, 0, 0, KV_DEFAULT_FOCUS, 0, 0};
}

void TOrientationElements::Clear() {
  SetCleared();
  DoChange();
}

void TOrientationElements::Assign(const TOrientationElements &aElements) {
  FEnabled = aElements.FEnabled;
  FFileName = aElements.FFileName;
  FValues = aElements.FValues;
  DoChange();
}

void TOrientationElements::AssignSKO(const TOrientationElements &aElements) {
  FSKO = aElements.FSKO;
  FSKOMask = aElements.FSKOMask;
  FSKOCalculated = aElements.FSKOCalculated;
}

void TOrientationElements::SetElements(double aXs, double aYs, double aZs, double aAlpha, double aOmega, double aKappa,
                                       double aFocus, double aXo, double aYo) {
  FValues = {aXs, aYs, aZs, aAlpha, aOmega, aKappa, aFocus, aXo, aYo};
  FEnabled = true;
  DoChange();
}

// at() throws std::out_of_range for a number outside 0..8 before Enabled is set or the event
// fires. Setting an element always enables the set, even when the value is unchanged.
void TOrientationElements::SetElement(int32_t aElementNumber, double aValue) {
  FValues.at(static_cast<size_t>(aElementNumber)) = aValue;
  FEnabled = true;
  DoChange();
}

void TOrientationElements::ReadElements() {
  DoError(0);
  try {
    std::vector<std::string> lines;
    if (!kv::ReadAnsiLines(FFileName, lines) || lines.empty()) {
      DoError(KV_ERR_ELEMENTS_READ);
      return;
    }
    // The first line must equal the title exactly; any other first line is treated as the older
    // layout.
    if (lines[0] == kElementsTitle) {
      platform::TIniFile ini(FFileName);
      if (!ini.Loaded()) {
        DoError(KV_ERR_ELEMENTS_READ);
        return;
      }
      // A key that is missing from the file keeps the current value as its default.
      FEnabled = ini.ReadBool("COMMON", "Enabled", FEnabled);
      for (int32_t e = 0; e < KV_ELEMENT_COUNT; ++e)
        FValues[static_cast<size_t>(e)] =
            ReadIniFloat(ini, "ELEMENTS", kElementKeys[e], FValues[static_cast<size_t>(e)]);
      // Values are stored directly here and in the older layout, so no change event fires and
      // SKOCalculated is left as it was.
      return;
    }
    // The older layout: Enabled, then one element per line.
    int32_t enabled = 0;
    // The file needs at least ten lines: the flag, then the nine elements in enum order. Any
    // further lines are ignored.
    if (!kv::ParseInt(lines[0], enabled) || lines.size() < 1 + KV_ELEMENT_COUNT) {
      DoError(KV_ERR_ELEMENTS_READ);
      return;
    }
    // Values go into a temporary first, so a bad line leaves FValues and FEnabled untouched.
    std::array<double, KV_ELEMENT_COUNT> values{};
    for (int32_t e = 0; e < KV_ELEMENT_COUNT; ++e) {
      const std::string &l = lines[static_cast<size_t>(e) + 1];
      // Only the first blank-separated token is parsed. For example, "  1500.5  focus" gives
      // "1500.5". A blank line fails.
      const size_t b = l.find_first_not_of(" \t");
      const size_t end = b == std::string::npos ? std::string::npos : l.find_first_of(" \t", b);
      if (b == std::string::npos ||
          !kv::ParseReal(l.substr(b, end == std::string::npos ? end : end - b), values[static_cast<size_t>(e)])) {
        DoError(KV_ERR_ELEMENTS_READ);
        return;
      }
    }
    // Any non-zero integer enables the set, for example "2".
    FEnabled = enabled != 0;
    FValues = values;
  } catch (...) {
    DoError(KV_ERR_ELEMENTS_READ);
  }
}

void TOrientationElements::WriteElements() {
  DoError(0);
  try {
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(kElementsTitle, {"COMMON", "ELEMENTS"}));
    w.WriteInteger("COMMON", "Enabled", FEnabled ? 1 : 0);
    for (int32_t e = 0; e < KV_ELEMENT_COUNT; ++e)
      w.WriteFloat("ELEMENTS", kElementKeys[e], FValues[static_cast<size_t>(e)]);
    if (!w.Commit())
      DoError(KV_ERR_ELEMENTS_WRITE);
  } catch (...) {
    DoError(KV_ERR_ELEMENTS_WRITE);
  }
}

// -------------------------------------------------- TOrientationElementsInfo

void TOrientationElementsInfo::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TOrientationElementsInfo::ReadInfo() {
  if (!FElements) {
    DoError(KV_ERR_INFO_READ);
    return;
  }
  // OnChange is muted so the nine SetElement calls fire no events. It is restored below on every
  // path, including failure.
  TEvent saved = FElements->OnChange();
  FElements->SetOnChange(nullptr);
  bool ok = true;
  try {
    std::error_code ec;
    platform::TIniFile ini(FFileName);
    if (!std::filesystem::exists(FFileName, ec) || !ini.Loaded()) {
      ok = false;
    } else {
      // Width and height are stored before the section check, so they stay even when the file is
      // refused.
      FElements->SetImageWidth(ini.ReadInteger("IMAGE INFO", "Width", 0));
      FElements->SetImageHeight(ini.ReadInteger("IMAGE INFO", "Height", 0));
      if (!ini.SectionExists("ELEMENTS INFO")) {
        // Zeros here would be a focal length of 0 presented as a valid orientation.
        FElements->SetEnabled(false);
        ok = false;
      } else {
        // A missing key reads as the text "0".
        auto readValue = [&](const char *aKey, double &aValue) {
          return kv::ParseLocaleReal(ini.ReadString("ELEMENTS INFO", aKey, "0"), aValue);
        };
        // Xs, Ys and Zs are read before the orientation. A failure stops the reading, but elements
        // already set keep their new values.
        const int32_t e3[3] = {enXs, enYs, enZs};
        for (int32_t e : e3) {
          double v = 0;
          if (!readValue(kElementKeys[e], v)) {
            ok = false;
            break;
          }
          FElements->SetElement(e, v);
        }
        if (ok) {
          const int32_t o = ini.ReadInteger("ELEMENTS INFO", "Orientation", 0);
          // Only 1 means a left-handed system. Anything else, including a missing key, means
          // right-handed.
          FOrientation = o == 1 ? TCoordinateSystemOrientation::csoLeft : TCoordinateSystemOrientation::csoRight;
          for (int32_t e = enAlpha; ok && e <= enYo; ++e) {
            double v = 0;
            if (!readValue(kElementKeys[e], v))
              ok = false;
            else
              FElements->SetElement(e, v);
          }
        }
      }
    }
  } catch (...) {
    ok = false;
  }
  FElements->SetOnChange(std::move(saved));
  if (!ok)
    DoError(KV_ERR_INFO_READ);
}

void TOrientationElementsInfo::WriteInfo() {
  // A size of 0 would place the principal point at the picture's corner for
  // everything that reads this file.
  if (!FImage || !FElements || !FBasePoints || FImage->Width() <= 0 || FImage->Height() <= 0) {
    DoError(KV_ERR_INFO_WRITE);
    return;
  }
  try {
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(kInfoTitle, {"IMAGE INFO", "ELEMENTS INFO"}));
    w.WriteInteger("IMAGE INFO", "Width", FImage->Width());
    w.WriteInteger("IMAGE INFO", "Height", FImage->Height());
    w.WriteInteger("IMAGE INFO", "Resolution", FImage->Resolution());
    // The orientation written comes from BasePoints, not from the value ReadInfo stored.
    w.WriteInteger("ELEMENTS INFO", "Orientation", static_cast<int32_t>(FBasePoints->SystemOrientation()));
    for (int32_t e = 0; e < KV_ELEMENT_COUNT; ++e)
      w.WriteLocaleFloat("ELEMENTS INFO", kElementKeys[e], FElements->GetElement(e));
    if (!w.Commit())
      DoError(KV_ERR_INFO_WRITE);
  } catch (...) {
    DoError(KV_ERR_INFO_WRITE);
  }
}
