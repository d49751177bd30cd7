#pragma once
// The current user's settings registry: keys holding typed values (32-bit
// integer, string, binary), reached by key paths such as
// "\SOFTWARE\Vendrolux\<application>\Common". Key and value names compare
// case-insensitively (ASCII) and keep the case they were created with.
//
// Everything under "\SOFTWARE\Vendrolux\<application>" lives in one
// REGEDIT4-style text file "<application>.reg" (mode 0600) in the store
// folder: $CVX_CONFIG_DIR when set, else $XDG_CONFIG_HOME/vendrolux, else
// ~/.config/vendrolux. Keys outside such an application key are not kept.
//
// Reads use a copy of the file taken when a registry object first touches it.
// Writes are collected and reach the file at CloseKey() (or destruction):
// under an flock on "<file>.lock" the file is read again, only the values
// written by this object are replaced, and the result goes to a temporary
// file that is synced and renamed over the old one. So two running programs
// never wipe each other's values, and a crash never leaves half a file.
// A file that cannot be parsed is reported as corrupt on reading, and is
// renamed to "<file>.bak" before the next rewrite starts from an empty store.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class TRegAccess : int { KeyRead, AllAccess };

enum class TRegError : int {
  reNone,
  reNotFound,       // the key does not exist
  reBadKey,         // a key path the store cannot hold
  reCorrupt,        // the store file could not be read or parsed
  reAccessDenied,   // a write through a read-only registry object
  reNoKey,          // no key is open
  reWriteFailed     // the store file could not be written
};

// Registry value types with their Windows numbers, as they appear in the file.
enum class TRegDataType : uint32_t { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdBinary = 3, rdInteger = 4 };

class TRegistry {
public:
  explicit TRegistry(TRegAccess aAccess = TRegAccess::AllAccess);
  // Commits pending writes; use CloseKey() to learn whether that worked.
  ~TRegistry();
  TRegistry(const TRegistry &) = delete;
  TRegistry &operator=(const TRegistry &) = delete;

  // A path beginning with "\" is absolute, any other is relative to the open key.
  bool OpenKeyReadOnly(const std::string &aKey);
  bool OpenKey(const std::string &aKey, bool aCanCreate);
  // Commits pending writes and closes the open key; false when the commit failed.
  bool CloseKey();
  bool KeyExists(const std::string &aKey);
  bool ValueExists(const std::string &aName) const;
  // Absolute path of the open key without the leading "\", empty when none.
  const std::string &CurrentPath() const { return FCurrentPath; }
  // Why the last failed call failed.
  TRegError LastError() const { return FLastError; }

  // A missing value or one of another type gives nothing.
  std::optional<int32_t> ReadInteger(const std::string &aName);
  // An integer value, true when not 0.
  std::optional<bool> ReadBool(const std::string &aName);
  // An 8-byte binary value holding a little-endian IEEE double.
  std::optional<double> ReadFloat(const std::string &aName);
  // A missing value reads as empty; a value that is not a string gives nothing.
  std::optional<std::string> ReadString(const std::string &aName);

  // While set, the writes that follow only add values: one that the store
  // holds when the writes reach the file (another program's, say) stays.
  void SetKeepStored(bool aValue) { FKeepStored = aValue; }
  bool WriteInteger(const std::string &aName, int32_t aValue);
  bool WriteBool(const std::string &aName, bool aValue);
  bool WriteFloat(const std::string &aName, double aValue);
  bool WriteString(const std::string &aName, const std::string &aValue);

  // The folder of the store files (see above).
  static std::filesystem::path StoreFolder();

  struct RValue {
    std::string Name;
    TRegDataType Type = TRegDataType::rdUnknown;
    uint32_t RawType = 0;   // the type number as stored
    std::string Data;       // string bytes without terminator, or raw bytes
  };
  // Every value of the open key as stored; empty when no key is open.
  std::vector<RValue> ReadValues() const;
  struct RKey {
    std::string Path;       // relative to the hive, as created
    std::vector<RValue> Values;
  };
  // One store file's content, keys by lower-cased path.
  struct RStore {
    std::map<std::string, RKey> Keys;
    bool Corrupt = false;
  };

private:
  struct RPending {
    bool IsValue = false;
    bool KeepStored = false;
    std::string KeyPath;
    RValue Value;
  };
  struct RFile {
    RStore Store;
    std::vector<RPending> Pending;
  };

  bool Resolve(const std::string &aKey, std::string &aPath, std::filesystem::path &aFile);
  RFile *Load(const std::filesystem::path &aFile);
  bool Open(const std::string &aKey, bool aCanCreate, bool aReadOnly);
  const RValue *FindValue(const std::string &aName) const;
  bool Write(const std::string &aName, TRegDataType aType, std::string aData);
  bool Commit();

  TRegAccess FAccess;
  std::map<std::filesystem::path, RFile> FFiles;
  std::filesystem::path FCurrentFile;
  std::string FCurrentPath;
  bool FCurrentReadOnly = true;
  TRegError FLastError = TRegError::reNone;
  bool FKeepStored = false;
};

// Parsing and writing of the store text, open for tests.
TRegistry::RStore ParseRegStore(const std::string &aText);
std::string FormatRegStore(const TRegistry::RStore &aStore);

} // namespace platform
