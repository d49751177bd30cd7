/*
 * Keeps settings as text files in a registry-export layout, one file per application name in a
 * per-user folder. A TRegistry resolves a key path to a file and a key, loads that file once into
 * an in-memory store, and serves reads from it. Each write changes the store and is also recorded
 * as pending. Commit, called by CloseKey and the destructor, takes a side lock, re-reads the file
 * from disk, replays the pending writes onto it and replaces the file. Values written meanwhile by
 * other programs therefore survive.
 */
#include "platform/Registry.h"

#include "platform/System.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace platform {
namespace {

// Every section line in the file carries this prefix; stored key paths leave it out.
constexpr const char *kHive = "HKEY_CURRENT_USER";
// Must be the first non-blank line of a file.
constexpr const char *kHeader = "REGEDIT4";
// A settings file is a few kilobytes; anything far larger is not ours.
constexpr off_t kMaxStoreSize = 16 * 1024 * 1024;
// Every key above a key is kept too, so a key costs about its depth times its
// path length; a file whose keys would take more than this is not ours.
constexpr size_t kMaxKeyCost = 64 * 1024 * 1024;

// Only ASCII letters change; other bytes, including multi-byte characters, compare as they are.
std::string Lower(std::string aText) {
  for (char &c : aText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// Comparing sizes first skips both lower-cased copies when the lengths differ.
bool EqualCi(const std::string &a, const std::string &b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// Empty parts are dropped, so "\A\\B\" gives {"A", "B"}; a leading separator and doubled ones make
// no difference.
std::vector<std::string> SplitKey(const std::string &aPath) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : aPath) {
    if (c == '\\') {
      if (!cur.empty())
        parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty())
    parts.push_back(cur);
  return parts;
}

// Joins the first aCount parts; SIZE_MAX joins them all.
std::string JoinKey(const std::vector<std::string> &aParts, size_t aCount) {
  std::string s;
  for (size_t i = 0; i < aCount && i < aParts.size(); ++i) {
    if (i)
      s += '\\';
    s += aParts[i];
  }
  return s;
}

// Adds a key and every key above it that is missing.
TRegistry::RKey &EnsureKey(TRegistry::RStore &aStore, const std::string &aPath) {
  // For "A\B\C" this adds "A", "A\B" and "A\B\C" under lower-cased names. An existing key keeps
  // the spelling it was first stored with. aPath must have at least one part, because the returned
  // key is the last one visited.
  const std::vector<std::string> parts = SplitKey(aPath);
  TRegistry::RKey *key = nullptr;
  for (size_t n = 1; n <= parts.size(); ++n) {
    const std::string path = JoinKey(parts, n);
    auto [it, added] = aStore.Keys.try_emplace(Lower(path));
    if (added)
      it->second.Path = path;
    key = &it->second;
  }
  return *key;
}

bool HasValue(const TRegistry::RStore &aStore, const std::string &aKeyPath, const std::string &aName) {
  // A missing key is not created; it simply gives false.
  const auto key = aStore.Keys.find(Lower(aKeyPath));
  if (key == aStore.Keys.end())
    return false;
  for (const TRegistry::RValue &v : key->second.Values)
    if (EqualCi(v.Name, aName))
      return true;
  return false;
}

void SetValue(TRegistry::RStore &aStore, const std::string &aKeyPath, const TRegistry::RValue &aValue) {
  // Creates the key path if needed, then replaces a value whose name matches case-insensitively,
  // or appends the value.
  TRegistry::RKey &key = EnsureKey(aStore, aKeyPath);
  for (TRegistry::RValue &v : key.Values) {
    if (EqualCi(v.Name, aValue.Name)) {
      const std::string name = v.Name; // an existing value keeps its spelling
      v = aValue;
      v.Name = name;
      return;
    }
  }
  key.Values.push_back(aValue);
}

// Numbers outside 1–4 become rdUnknown, while RawType keeps the number so the value is written
// back unchanged.
TRegDataType TypeOf(uint32_t aRaw) {
  switch (aRaw) {
  case 1: return TRegDataType::rdString;
  case 2: return TRegDataType::rdExpandString;
  case 3: return TRegDataType::rdBinary;
  case 4: return TRegDataType::rdInteger;
  default: return TRegDataType::rdUnknown;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Strips only spaces and tabs.
std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

// A quoted text starting at aPos; on success aPos is just past the closing quote.
bool ParseQuoted(const std::string &aLine, size_t &aPos, std::string &aOut) {
  if (aPos >= aLine.size() || aLine[aPos] != '"')
    return false;
  aOut.clear();
  for (size_t i = aPos + 1; i < aLine.size(); ++i) {
    const char c = aLine[i];
    if (c == '\\') {
      if (i + 1 >= aLine.size() || (aLine[i + 1] != '\\' && aLine[i + 1] != '"'))
        return false;
      aOut += aLine[++i];
    } else if (c == '"') {
      aPos = i + 1;
      return true;
    } else {
      aOut += c;
    }
  }
  return false;
}

bool ParseHexBytes(const std::string &aText, std::string &aOut) {
  aOut.clear();
  const std::string t = Trim(aText);
  // Blank text is a valid empty byte string.
  if (t.empty())
    return true;
  size_t i = 0;
  while (true) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
      ++i;
    // Each byte is exactly two hex digits. A trailing comma fails because no pair follows it. "01,
    // ff" gives the bytes 01 and ff.
    if (i + 2 > t.size())
      return false;
    const int h = HexDigit(t[i]), l = HexDigit(t[i + 1]);
    if (h < 0 || l < 0)
      return false;
    aOut += static_cast<char>(h * 16 + l);
    i += 2;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
      ++i;
    if (i == t.size())
      return true;
    if (t[i] != ',')
      return false;
    ++i;
  }
}

bool ParseValueLine(const std::string &aLine, TRegistry::RValue &aValue) {
  size_t pos = 0;
  // "@" is the key's default value, stored with an empty name.
  if (aLine[0] == '@') {
    aValue.Name.clear();
    pos = 1;
  } else if (!ParseQuoted(aLine, pos, aValue.Name)) {
    return false;
  }
  while (pos < aLine.size() && (aLine[pos] == ' ' || aLine[pos] == '\t'))
    ++pos;
  if (pos >= aLine.size() || aLine[pos] != '=')
    return false;
  ++pos;
  while (pos < aLine.size() && (aLine[pos] == ' ' || aLine[pos] == '\t'))
    ++pos;
  const std::string data = aLine.substr(pos);
  if (!data.empty() && data[0] == '"') {
    size_t p = 0;
    // Nothing but blanks may follow the closing quote.
    if (!ParseQuoted(data, p, aValue.Data) || !Trim(data.substr(p)).empty())
      return false;
    aValue.RawType = 1;
  } else if (data.rfind("dword:", 0) == 0) {
    const std::string digits = Trim(data.substr(6));
    // At most 8 hex digits, so the value fits in 32 bits.
    if (digits.empty() || digits.size() > 8)
      return false;
    uint32_t v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0)
        return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    aValue.RawType = 4;
    aValue.Data.clear();
    // Stored low byte first: "dword:00000102" gives the bytes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
      aValue.Data += static_cast<char>((v >> (8 * i)) & 0xFF);
  } else if (data.rfind("hex:", 0) == 0) {
    if (!ParseHexBytes(data.substr(4), aValue.Data))
      return false;
    aValue.RawType = 3;
  } else if (data.rfind("hex(", 0) == 0) {
    const size_t close = data.find("):");
    // Between "hex(" and "):" there must be 1 to 8 hex digits naming the raw type.
    if (close == std::string::npos || close == 4 || close > 12)
      return false;
    uint32_t t = 0;
    for (size_t i = 4; i < close; ++i) {
      const int d = HexDigit(data[i]);
      if (d < 0)
        return false;
      t = t * 16 + static_cast<uint32_t>(d);
    }
    if (!ParseHexBytes(data.substr(close + 2), aValue.Data))
      return false;
    aValue.RawType = t;
    // Only the terminator the writer adds goes: zeros of the value itself stay.
    if ((t == 1 || t == 2) && !aValue.Data.empty() && aValue.Data.back() == '\0')
      aValue.Data.pop_back();
  } else {
    return false;
  }
  aValue.Type = TypeOf(aValue.RawType);
  return true;
}

// Escapes exactly the two characters ParseQuoted unescapes, so the text reads back unchanged.
void AppendQuoted(std::string &aOut, const std::string &aText) {
  aOut += '"';
  for (char c : aText) {
    if (c == '\\' || c == '"')
      aOut += '\\';
    aOut += c;
  }
  aOut += '"';
}

void AppendHex(std::string &aOut, const std::string &aBytes) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < aBytes.size(); ++i) {
    if (i)
      aOut += ',';
    const auto b = static_cast<unsigned char>(aBytes[i]);
    aOut += digits[b >> 4];
    aOut += digits[b & 15];
  }
}

// Lower-case hex digits, at least aMinDigits of them.
void AppendHexNumber(std::string &aOut, uint32_t aValue, int aMinDigits) {
  static const char digits[] = "0123456789abcdef";
  // Eight slots hold every digit of a 32-bit value; 0x1a with aMinDigits 8 gives "0000001a".
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[aValue & 15];
    aValue >>= 4;
  } while (aValue != 0 || n < aMinDigits);
  while (n > 0)
    aOut += buf[--n];
}

// Text with control characters cannot go in quotes without breaking the line, so such strings are
// written in hex form.
bool HasControl(const std::string &aText) {
  for (char c : aText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return true;
  return false;
}

TRegistry::RStore ReadStoreFile(const std::filesystem::path &aFile) {
  TRegistry::RStore store;
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file or folder is an empty, usable store; any other open failure marks it corrupt.
    store.Corrupt = errno != ENOENT && errno != ENOTDIR; // no file is an empty store
    return store;
  }
  struct stat st {};
  // A non-regular file or one over the size limit is corrupt.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStoreSize) {
    ::close(fd);
    store.Corrupt = true;
    return store;
  }
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    // The limit is checked again while reading, because the file may grow after fstat.
    if (n < 0 || static_cast<off_t>(text.size()) + n > kMaxStoreSize) {
      ::close(fd);
      store.Corrupt = true;
      return store;
    }
    if (n == 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A file is closed before parsing and read whole; a short or interrupted read simply loops.
  return ParseRegStore(text);
}

// Makes the store folder; the last level is private to the user.
bool MakeFolder(const std::filesystem::path &aFolder) {
  std::error_code ec;
  if (std::filesystem::is_directory(aFolder, ec))
    return true;
  // Parents get default permissions and only the last level gets 0700. Errors there show up in the
  // final directory check.
  if (aFolder.has_parent_path())
    std::filesystem::create_directories(aFolder.parent_path(), ec);
  // EEXIST is accepted, so a folder created at the same moment by another process still counts.
  if (::mkdir(aFolder.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  return std::filesystem::is_directory(aFolder, ec);
}

// Holds an exclusive flock on the store's side lock file.
class TStoreLock {
public:
  explicit TStoreLock(const std::filesystem::path &aLockFile) {
    // O_NOFOLLOW makes a lock path that is a link fail to open. The lock is then not held, and
    // Commit skips that file.
    FFd = ::open(aLockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0)
      return;
    // A file system without locks (a network share) leaves the store
    // unlocked, as for a single program.
    if (LockForSave(FFd, LOCK_EX) < 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TStoreLock() {
    if (FFd >= 0)
      ::close(FFd); // closing releases the lock
  }
  TStoreLock(const TStoreLock &) = delete;
  TStoreLock &operator=(const TStoreLock &) = delete;
  bool Locked() const { return FFd >= 0; }

private:
  int FFd = -1;
};

// Replaces the store through the save helper: a store that is a link stays
// one, its mode and ACL stay; a new one is the user's alone. The side lock
// already keeps this program's writers apart.
bool WriteStoreFile(const std::filesystem::path &aFile, const std::string &aText) {
  TReplacingFile out;
  out.SetNewFileMode(0600);
  // Each step runs only after the one before succeeds; a failure at any step gives false.
  return out.Create(aFile, false) && out.Write(aText.data(), aText.size()) && out.Commit();
}

} // namespace

// Parses the whole text into a store and marks it corrupt at the first line it cannot place. A
// store marked corrupt keeps only what was parsed before that line.
TRegistry::RStore ParseRegStore(const std::string &aText) {
  using RKey = TRegistry::RKey;
  using RValue = TRegistry::RValue;
  TRegistry::RStore store;
  std::vector<std::string> lines;
  {
    size_t start = 0;
    if (aText.rfind("\xEF\xBB\xBF", 0) == 0)
      start = 3;
    // Text ending in a newline yields a last empty line, which is skipped as blank.
    while (start <= aText.size()) {
      size_t end = aText.find('\n', start);
      if (end == std::string::npos)
        end = aText.size();
      std::string line = aText.substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      lines.push_back(std::move(line));
      if (end == aText.size())
        break;
      start = end + 1;
    }
  }
  bool headerSeen = false;
  RKey *key = nullptr;
  size_t keyCost = 0;
  // Values of each key by lower-cased name: a value found by a look-up, not
  // by a walk over the key's values (which made 40,000 values take seconds).
  std::unordered_map<const RKey *, std::unordered_map<std::string, size_t>> names;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (Trim(line).empty())
      continue;
    if (!headerSeen) {
      // The header must come first, even before comment lines.
      if (Trim(line) != kHeader) {
        store.Corrupt = true;
        return store;
      }
      headerSeen = true;
      continue;
    }
    // A comment must start in the first column. An indented ";" reaches the value parser and marks
    // the store corrupt.
    if (line[0] == ';')
      continue;
    // "[HKEY_CURRENT_USER\A\B]" gives the key path "A\B". The hive is compared case-insensitively
    // and must be followed by at least one character.
    if (line[0] == '[') {
      const std::string t = Trim(line);
      const std::string prefix = std::string(kHive) + "\\";
      if (t.back() != ']' || t.size() < 2) {
        store.Corrupt = true;
        return store;
      }
      const std::string full = t.substr(1, t.size() - 2);
      if (full.size() <= prefix.size() || !EqualCi(full.substr(0, prefix.size()), prefix)) {
        store.Corrupt = true;
        return store;
      }
      const std::vector<std::string> parts = SplitKey(full.substr(prefix.size()));
      const std::string path = JoinKey(parts, SIZE_MAX);
      // A key of 3 parts with a 20-character path adds 60 to the running cost.
      keyCost += parts.size() * path.size();
      if (parts.empty() || keyCost > kMaxKeyCost) {
        store.Corrupt = true;
        return store;
      }
      key = &EnsureKey(store, path);
      continue;
    }
    // A long binary value may go on over several lines, each but the last ending in "\".
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && i + 1 < lines.size()) {
      line.pop_back(); // appended in place: a long value must not cost its square
      line += Trim(lines[++i]);
    }
    RValue value;
    // A value before any section line marks the store corrupt.
    if (key == nullptr || !ParseValueLine(line, value)) {
      store.Corrupt = true;
      return store;
    }
    // Each key's name index is built the first time this parse adds a value to it, from the values
    // the key already holds. A section repeated later in the file therefore still finds its
    // earlier values.
    auto [slot, isNew] = names.try_emplace(key);
    if (isNew)
      for (size_t k = 0; k < key->Values.size(); ++k)
        slot->second.emplace(Lower(key->Values[k].Name), k);
    // A name seen again later in the file replaces the earlier value.
    auto [at, added] = slot->second.emplace(Lower(value.Name), key->Values.size());
    if (added) {
      key->Values.push_back(std::move(value));
    } else {
      value.Name = key->Values[at->second].Name; // an existing value keeps its spelling
      key->Values[at->second] = std::move(value);
    }
  }
  // Empty or blank-only text is corrupt, since it has no header.
  if (!headerSeen)
    store.Corrupt = true;
  return store;
}

// Every key gets a section line even without values, so keys that are only created survive a
// rewrite. Keys come out in the order the store holds them.
std::string FormatRegStore(const TRegistry::RStore &aStore) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto &[lower, key] : aStore.Keys) {
    out += "\n[";
    out += kHive;
    out += '\\';
    out += key.Path;
    out += "]\n";
    for (const TRegistry::RValue &v : key.Values) {
      if (v.Name.empty())
        out += '@';
      else
        AppendQuoted(out, v.Name);
      out += '=';
      // A string with control characters falls through to the hex(1) form.
      if (v.RawType == 1 && !HasControl(v.Data)) {
        AppendQuoted(out, v.Data);
      } else if (v.RawType == 4 && v.Data.size() == 4) {
        uint32_t d = 0;
        for (int i = 3; i >= 0; --i)
          d = (d << 8) | static_cast<unsigned char>(v.Data[static_cast<size_t>(i)]);
        out += "dword:";
        AppendHexNumber(out, d, 8);
      } else if (v.RawType == 3) {
        out += "hex:";
        AppendHex(out, v.Data);
      } else {
        out += "hex(";
        AppendHexNumber(out, v.RawType, 1);
        out += "):";
        // Strings carry their terminating zero, as the registry keeps them.
        AppendHex(out, (v.RawType == 1 || v.RawType == 2) ? v.Data + std::string(1, '\0') : v.Data);
      }
      out += '\n';
    }
  }
  return out;
}

TRegistry::TRegistry(TRegAccess aAccess) : FAccess(aAccess) {}

// Pending writes are committed on destruction; the result is not reported.
TRegistry::~TRegistry() { Commit(); }

// Tried in order: the first environment variable as given, XDG_CONFIG_HOME only when it is
// absolute, then HOME, then the password entry's home. The result is empty when none is available.
std::filesystem::path TRegistry::StoreFolder() {
  if (const char *dir = std::getenv("CVX_CONFIG_DIR"); dir && *dir)
    return dir;
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "vendrolux";
  const char *home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd *pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home)
    return {};
  return std::filesystem::path(home) / ".config" / "vendrolux";
}

bool TRegistry::Resolve(const std::string &aKey, std::string &aPath, std::filesystem::path &aFile) {
  std::string full = aKey;
  // A key without a leading backslash is relative to the open key. With no key open, the empty
  // current path makes it absolute.
  if (aKey.empty() || aKey[0] != '\\')
    full = FCurrentPath + "\\" + aKey;
  const std::vector<std::string> parts = SplitKey(full);
  // Set first so every early return below reports a bad key, including an empty store folder.
  FLastError = TRegError::reBadKey;
  // The first two parts must be SOFTWARE and one fixed name. The third names the file, so a
  // four-part key whose third part is Tool lives in Tool.reg under its full four-part path.
  if (parts.size() < 3 || !EqualCi(parts[0], "SOFTWARE") || !EqualCi(parts[1], "Vendrolux"))
    return false;
  for (const std::string &p : parts)
    if (HasControl(p))
      return false;
  const std::string &app = parts[2];
  if (app == "." || app == ".." || app.find('/') != std::string::npos || app.size() > 200)
    return false;
  const std::filesystem::path folder = StoreFolder();
  if (folder.empty())
    return false;
  // The application name compares case-insensitively like every key name.
  const std::string fileName = app + ".reg";
  aFile = folder / fileName;
  std::error_code ec;
  // An existing file whose name differs only in ASCII case is used instead. Scan errors leave the
  // default name in place.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (EqualCi(name, fileName)) {
      aFile = it->path();
      break;
    }
  }
  aPath = JoinKey(parts, parts.size());
  FLastError = TRegError::reNone;
  return true;
}

TRegistry::RFile *TRegistry::Load(const std::filesystem::path &aFile) {
  // Each file is read once per TRegistry, including a corrupt result. Changes made on disk later
  // are seen only when Commit re-reads the file.
  auto it = FFiles.find(aFile);
  if (it == FFiles.end())
    it = FFiles.emplace(aFile, RFile{ReadStoreFile(aFile), {}}).first;
  return &it->second;
}

bool TRegistry::Open(const std::string &aKey, bool aCanCreate, bool aReadOnly) {
  std::string path;
  std::filesystem::path file;
  if (!Resolve(aKey, path, file))
    return false;
  RFile *f = Load(file);
  // Writing needs both AllAccess and a call that is not read-only.
  const bool writable = FAccess == TRegAccess::AllAccess && !aReadOnly;
  if (f->Store.Corrupt) {
    if (!(aCanCreate && writable)) {
      FLastError = TRegError::reCorrupt;
      return false;
    }
    // Writing over a corrupt store starts afresh; the commit keeps the old file as ".bak".
    f->Store = RStore{};
  }
  if (f->Store.Keys.find(Lower(path)) == f->Store.Keys.end()) {
    if (!aCanCreate) {
      FLastError = TRegError::reNotFound;
      return false;
    }
    if (!writable) {
      FLastError = TRegError::reAccessDenied;
      return false;
    }
    EnsureKey(f->Store, path);
    // The new key is recorded as pending so Commit creates it on disk even if no value is ever
    // written.
    f->Pending.push_back(RPending{false, false, path, {}});
  }
  FCurrentFile = file;
  // The current path takes the stored key's spelling, not the caller's.
  FCurrentPath = f->Store.Keys.at(Lower(path)).Path;
  FCurrentReadOnly = !writable;
  FLastError = TRegError::reNone;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string &aKey) { return Open(aKey, false, true); }

bool TRegistry::OpenKey(const std::string &aKey, bool aCanCreate) { return Open(aKey, aCanCreate, false); }

// Clears the open key and commits every loaded file, not just this one.
bool TRegistry::CloseKey() {
  FCurrentFile.clear();
  FCurrentPath.clear();
  return Commit();
}

// Leaves the open key as it is, but the file stays loaded.
bool TRegistry::KeyExists(const std::string &aKey) {
  std::string path;
  std::filesystem::path file;
  if (!Resolve(aKey, path, file))
    return false;
  const RFile *f = Load(file);
  if (f->Store.Corrupt) {
    FLastError = TRegError::reCorrupt;
    return false;
  }
  return f->Store.Keys.count(Lower(path)) != 0;
}

const TRegistry::RValue *TRegistry::FindValue(const std::string &aName) const {
  if (FCurrentPath.empty())
    return nullptr;
  const auto f = FFiles.find(FCurrentFile);
  if (f == FFiles.end())
    return nullptr;
  const auto k = f->second.Store.Keys.find(Lower(FCurrentPath));
  if (k == f->second.Store.Keys.end())
    return nullptr;
  for (const RValue &v : k->second.Values)
    if (EqualCi(v.Name, aName))
      return &v;
  return nullptr;
}

bool TRegistry::ValueExists(const std::string &aName) const { return FindValue(aName) != nullptr; }

std::vector<TRegistry::RValue> TRegistry::ReadValues() const {
  if (FCurrentPath.empty())
    return {};
  const auto f = FFiles.find(FCurrentFile);
  if (f == FFiles.end())
    return {};
  const auto k = f->second.Store.Keys.find(Lower(FCurrentPath));
  return k == f->second.Store.Keys.end() ? std::vector<RValue>{} : k->second.Values;
}

std::optional<int32_t> TRegistry::ReadInteger(const std::string &aName) {
  const RValue *v = FindValue(aName);
  if (!v || v->Type != TRegDataType::rdInteger || v->Data.size() != 4)
    return std::nullopt;
  uint32_t d = 0;
  // Read low byte first: bytes 02 01 00 00 give 258, and ff ff ff ff gives -1 through the signed
  // cast.
  for (int i = 3; i >= 0; --i)
    d = (d << 8) | static_cast<unsigned char>(v->Data[static_cast<size_t>(i)]);
  return static_cast<int32_t>(d);
}

std::optional<bool> TRegistry::ReadBool(const std::string &aName) {
  const std::optional<int32_t> v = ReadInteger(aName);
  if (!v)
    return std::nullopt;
  // Any non-zero integer is true.
  return *v != 0;
}

std::optional<double> TRegistry::ReadFloat(const std::string &aName) {
  const RValue *v = FindValue(aName);
  if (!v || v->Type != TRegDataType::rdBinary || v->Data.size() != 8)
    return std::nullopt;
  uint64_t bits = 0;
  // The eight bytes are the double's bit pattern, low byte first, exactly as WriteFloat stores it.
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | static_cast<unsigned char>(v->Data[static_cast<size_t>(i)]);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::optional<std::string> TRegistry::ReadString(const std::string &aName) {
  const RValue *v = FindValue(aName);
  // A missing value reads as an empty string; only a value of another type gives nullopt.
  if (!v)
    return std::string();
  if (v->Type != TRegDataType::rdString && v->Type != TRegDataType::rdExpandString)
    return std::nullopt;
  return v->Data;
}

bool TRegistry::Write(const std::string &aName, TRegDataType aType, std::string aData) {
  if (FCurrentPath.empty()) {
    FLastError = TRegError::reNoKey;
    return false;
  }
  if (FCurrentReadOnly) {
    FLastError = TRegError::reAccessDenied;
    return false;
  }
  if (HasControl(aName)) { // a name must stay on its line of the file
    FLastError = TRegError::reBadKey;
    return false;
  }
  RValue v;
  v.Name = aName;
  v.Type = aType;
  // The raw type is aType's own enumerator value.
  v.RawType = static_cast<uint32_t>(aType);
  v.Data = std::move(aData);
  // The current file is always loaded, because Open loaded it before setting it.
  RFile &f = FFiles.at(FCurrentFile);
  // With FKeepStored, a value already in the store is left as it is. The pending entry carries the
  // flag so Commit also spares a value already on disk.
  if (!FKeepStored || !HasValue(f.Store, FCurrentPath, v.Name))
    SetValue(f.Store, FCurrentPath, v);
  f.Pending.push_back(RPending{true, FKeepStored, FCurrentPath, std::move(v)});
  FLastError = TRegError::reNone;
  return true;
}

bool TRegistry::WriteInteger(const std::string &aName, int32_t aValue) {
  const auto u = static_cast<uint32_t>(aValue);
  std::string data;
  // Stored low byte first, the layout ReadInteger and the dword form expect.
  for (int i = 0; i < 4; ++i)
    data += static_cast<char>((u >> (8 * i)) & 0xFF);
  return Write(aName, TRegDataType::rdInteger, std::move(data));
}

// true is written as 1 and false as 0.
bool TRegistry::WriteBool(const std::string &aName, bool aValue) { return WriteInteger(aName, aValue ? 1 : 0); }

bool TRegistry::WriteFloat(const std::string &aName, double aValue) {
  uint64_t bits;
  std::memcpy(&bits, &aValue, sizeof bits);
  std::string data;
  for (int i = 0; i < 8; ++i)
    data += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return Write(aName, TRegDataType::rdBinary, std::move(data));
}

bool TRegistry::WriteString(const std::string &aName, const std::string &aValue) {
  return Write(aName, TRegDataType::rdString, aValue);
}

// Returns false if any file failed, and goes on with the remaining files when one fails.
bool TRegistry::Commit() {
  bool ok = true;
  for (auto &[file, f] : FFiles) {
    if (f.Pending.empty())
      continue;
    std::vector<RPending> pending;
    // Pending writes are taken out before any step can fail, so a file that fails here loses them
    // rather than retrying on a later Commit.
    pending.swap(f.Pending);
    if (!MakeFolder(file.parent_path())) {
      ok = false;
      continue;
    }
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
    TStoreLock lock(lockFile);
    if (!lock.Locked()) {
      ok = false;
      continue;
    }
    // Start from what is on disk now, so values other programs wrote survive.
    RStore store = ReadStoreFile(file);
    if (store.Corrupt) {
      // Kept beside the file a link leads to, so the link stays one.
      const std::filesystem::path end = SaveTargetOf(file);
      std::filesystem::path bak = end;
      bak += ".bak";
      // A missing file needs no backup; any other rename failure skips the file.
      if (::rename(end.c_str(), bak.c_str()) != 0 && errno != ENOENT) {
        ok = false;
        continue;
      }
      store = RStore{};
    }
    for (const RPending &p : pending) {
      // Writes are replayed in order. A key-only entry, or a kept value already on disk, just
      // makes sure the key exists.
      if (p.IsValue && !(p.KeepStored && HasValue(store, p.KeyPath, p.Value.Name)))
        SetValue(store, p.KeyPath, p.Value);
      else
        EnsureKey(store, p.KeyPath);
    }
    if (!WriteStoreFile(file, FormatRegStore(store))) {
      ok = false;
      continue;
    }
    // On success the memory store becomes the merged one, so later reads see other programs'
    // values as well.
    f.Store = std::move(store);
  }
  if (!ok)
    FLastError = TRegError::reWriteFailed;
  return ok;
}

} // namespace platform
