#pragma once
// The reading and writing pattern shared by every settings class. Reading
// takes the values in a fixed order; the first value that is missing or of
// the wrong type ends the reading of the whole object, which keeps what it
// has read so far and reports its read code. A subkey that does not exist is
// skipped. Writing creates each subkey as it goes and fails as a whole when
// the store cannot be written.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Registry.h"

class TQsSettingsReader {
public:
  TQsSettingsReader() : FReg(platform::TRegAccess::KeyRead) {}

  // Opens a subkey for its values; false when it is missing (its values are
  // skipped), cannot be read (the reading fails) or the reading failed before.
  bool Open(const std::string &aKey) {
    if (FFailed)
      return false;
    if (FReg.OpenKeyReadOnly(aKey))
      return true;
    if (FReg.LastError() != platform::TRegError::reNotFound)
      FFailed = true;
    return false;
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
  bool FFailed = false;
};

class TQsSettingsWriter {
public:
  TQsSettingsWriter() : FReg(platform::TRegAccess::AllAccess) {}

  // Opens a key, creating it when missing. After a failure nothing more is
  // written (a value must never land in the key opened before).
  void Open(const std::string &aKey) { FOk = FOk && FReg.OpenKey(aKey, true); }
  void Integer(const std::string &aName, int32_t aValue) { FOk = FOk && FReg.WriteInteger(aName, aValue); }
  void Bool(const std::string &aName, bool aValue) { FOk = FOk && FReg.WriteBool(aName, aValue); }
  void Float(const std::string &aName, double aValue) { FOk = FOk && FReg.WriteFloat(aName, aValue); }
  void String(const std::string &aName, const std::string &aValue) { FOk = FOk && FReg.WriteString(aName, aValue); }
  // Stores what was written; false when anything failed.
  bool Commit() {
    const bool stored = FReg.CloseKey();
    return stored && FOk;
  }

private:
  platform::TRegistry FReg;
  bool FOk = true;
};
