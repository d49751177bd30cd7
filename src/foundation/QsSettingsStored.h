#pragma once
// What a settings object knows of its values in the settings store: what the
// store held when the object read its keys, and the values the object held
// after reading (or after its last write). Writing compares with both, so a
// program writes back only what its run changed: a value another program
// stored in the meantime is not overwritten by one this run merely kept.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TQsSettingsWriter;

class TQsSettingsStored {
public:
  struct RValue {
    std::string Name;
    uint32_t RawType = 0; // the store's type number
    std::string Data;     // the value's bytes as the store keeps them
  };

  // The values a key held when read (none: a missing or empty key).
  void Record(const std::string &aKey, const std::vector<RValue> &aValues) {
    auto &key = FStored[Lower(aKey)];
    key.clear();
    for (const RValue &v : aValues)
      key[Lower(v.Name)] = v;
  }
  // A value this object stored.
  void RecordOne(const std::string &aKey, const RValue &aValue) { FStored[Lower(aKey)][Lower(aValue.Name)] = aValue; }
  // True when the key was read and held something other than aData under
  // aName (a value this object could not take, say).
  bool StoredDiffers(const std::string &aKey, const std::string &aName, uint32_t aRawType,
                     const std::string &aData) const {
    const auto key = FStored.find(Lower(aKey));
    if (key == FStored.end())
      return false;
    const auto v = key->second.find(Lower(aName));
    if (v == key->second.end())
      return false;
    // Plain and expandable strings read alike.
    const bool sameType = v->second.RawType == aRawType ||
                          ((v->second.RawType == 1 || v->second.RawType == 2) && (aRawType == 1 || aRawType == 2));
    return !sameType || v->second.Data != aData;
  }

  void Hold(const std::string &aKey, const std::string &aName, const std::string &aData) {
    FHeld[Lower(aKey) + '\n' + Lower(aName)] = aData;
  }
  // The value held under aName, or null when none was noted.
  const std::string *Held(const std::string &aKey, const std::string &aName) const {
    const auto it = FHeld.find(Lower(aKey) + '\n' + Lower(aName));
    return it == FHeld.end() ? nullptr : &it->second;
  }

private:
  static std::string Lower(std::string aText) {
    for (char &c : aText)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return aText;
  }

  std::map<std::string, std::map<std::string, RValue>> FStored;
  std::map<std::string, std::string> FHeld;
};
