#pragma once
// The reading and writing pattern shared by every settings class. Reading
// takes the values in a fixed order; the first value that is missing or of
// the wrong type ends the reading of the whole object, which keeps what it
// has read so far and reports its read code. A subkey that does not exist is
// skipped. Writing creates each subkey as it goes and fails as a whole when
// the store cannot be written.
//
// Given the object's TQsSettingsStored, the reader records what each key it
// opens holds, the object notes the values it holds once read, and the writer
// replaces only values that changed since then (or that the store held in a
// form the object could not take); every other value is only added where the
// store lacks it when the write reaches the file, so what another program
// stored in the meantime stays.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QsSettingsStored.h"
#include "platform/Registry.h"

class TQsSettingsReader {
public:
  explicit TQsSettingsReader(TQsSettingsStored *aStored = nullptr)
      : FReg(platform::TRegAccess::KeyRead), FStored(aStored) {}

  // Opens a subkey for its values; false when it is missing (its values are
  // skipped), cannot be read (the reading fails) or the reading failed before.
  bool Open(const std::string &aKey) {
    if (FFailed)
      return false;
    if (FReg.OpenKeyReadOnly(aKey)) {
      if (FStored)
        FStored->Record(aKey, Values(FReg));
      return true;
    }
    if (FReg.LastError() != platform::TRegError::reNotFound)
      FFailed = true;
    else if (FStored)
      FStored->Record(aKey, {});
    return false;
  }

  // The values of a registry object's open key in the record's form.
  static std::vector<TQsSettingsStored::RValue> Values(const platform::TRegistry &aReg) {
    std::vector<TQsSettingsStored::RValue> values;
    for (const auto &v : aReg.ReadValues())
      values.push_back({v.Name, v.RawType, v.Data});
    return values;
  }
  bool ValueExists(const std::string &aName) const { return !FFailed && FReg.ValueExists(aName); }

  void Integer(const std::string &aName, const std::function<void(int32_t)> &aSet) {
    Take(FFailed ? std::nullopt : FReg.ReadInteger(aName), aSet);
  }
  void Bool(const std::string &aName, const std::function<void(bool)> &aSet) {
    Take(FFailed ? std::nullopt : FReg.ReadBool(aName), aSet);
  }
  void Float(const std::string &aName, const std::function<void(double)> &aSet) {
    Take(FFailed ? std::nullopt : FReg.ReadFloat(aName), aSet);
  }
  void String(const std::string &aName, const std::function<void(const std::string &)> &aSet) {
    Take(FFailed ? std::nullopt : FReg.ReadString(aName), aSet);
  }
  // An integer kept only when aLow <= value <= aHigh.
  void Integer(const std::string &aName, int32_t aLow, int32_t aHigh, const std::function<void(int32_t)> &aSet) {
    Integer(aName, [&](int32_t v) {
      if (v >= aLow && v <= aHigh)
        aSet(v);
    });
  }

  // Ends the reading as a failed value does.
  void Fail() { FFailed = true; }
  bool Failed() const { return FFailed; }

private:
  template <typename T, typename F> void Take(const std::optional<T> &aValue, const F &aSet) {
    if (FFailed)
      return;
    if (!aValue) {
      FFailed = true;
      return;
    }
    aSet(*aValue);
  }

  platform::TRegistry FReg;
  TQsSettingsStored *FStored;
  bool FFailed = false;
};

class TQsSettingsWriter {
public:
  // wmHold writes nothing: it notes the values as held (see above).
  enum TMode { wmWrite, wmHold };
  explicit TQsSettingsWriter(TQsSettingsStored *aStored = nullptr, TMode aMode = wmWrite)
      : FReg(platform::TRegAccess::AllAccess), FStored(aStored), FMode(aMode) {}

  // Opens a key, creating it when missing. After a failure nothing more is
  // written (a value must never land in the key opened before).
  void Open(const std::string &aKey) {
    FKey = aKey;
    if (FMode == wmWrite)
      FOk = FOk && FReg.OpenKey(aKey, true);
  }
  void Integer(const std::string &aName, int32_t aValue) {
    const auto u = static_cast<uint32_t>(aValue);
    std::string data;
    for (int i = 0; i < 4; ++i)
      data += static_cast<char>((u >> (8 * i)) & 0xFF);
    Put(aName, platform::TRegDataType::rdInteger, data, [&] { return FReg.WriteInteger(aName, aValue); });
  }
  void Bool(const std::string &aName, bool aValue) { Integer(aName, aValue ? 1 : 0); }
  void Float(const std::string &aName, double aValue) {
    uint64_t bits;
    std::memcpy(&bits, &aValue, sizeof bits);
    std::string data;
    for (int i = 0; i < 8; ++i)
      data += static_cast<char>((bits >> (8 * i)) & 0xFF);
    Put(aName, platform::TRegDataType::rdBinary, data, [&] { return FReg.WriteFloat(aName, aValue); });
  }
  void String(const std::string &aName, const std::string &aValue) {
    Put(aName, platform::TRegDataType::rdString, aValue, [&] { return FReg.WriteString(aName, aValue); });
  }
  // Stores what was written; false when anything failed.
  bool Commit() {
    if (FMode == wmHold)
      return true;
    const bool stored = FReg.CloseKey() && FOk;
    if (stored && FStored) {
      for (const RPut &p : FPut) {
        FStored->Hold(p.Key, p.Value.Name, p.Value.Data);
        if (!p.Kept)
          FStored->RecordOne(p.Key, p.Value);
      }
    }
    return stored;
  }

private:
  struct RPut {
    std::string Key;
    TQsSettingsStored::RValue Value;
    bool Kept; // written only where the store lacked it
  };

  template <typename TWrite>
  void Put(const std::string &aName, platform::TRegDataType aType, const std::string &aData, const TWrite &aWrite) {
    const auto type = static_cast<uint32_t>(aType);
    if (FMode == wmHold) {
      if (FStored)
        FStored->Hold(FKey, aName, aData);
      return;
    }
    if (!FOk)
      return;
    bool keep = false;
    if (FStored) {
      const std::string *held = FStored->Held(FKey, aName);
      keep = held && *held == aData && !FStored->StoredDiffers(FKey, aName, type, aData);
    }
    FReg.SetKeepStored(keep);
    FOk = aWrite();
    FReg.SetKeepStored(false);
    FPut.push_back(RPut{FKey, {aName, type, aData}, keep});
  }

  platform::TRegistry FReg;
  TQsSettingsStored *FStored;
  TMode FMode;
  std::string FKey;
  std::vector<RPut> FPut;
  bool FOk = true;
};
