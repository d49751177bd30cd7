#include "platform/ReplacingFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/System.h"

namespace platform {

namespace {

// Calls aWrite(bytes written so far, bytes left) until aSize bytes are
// written: an interrupted write is tried again, one that takes nothing is
// EIO.
template <class TWrite> bool WriteEach(size_t aSize, TWrite aWrite) {
  for (size_t done = 0; done < aSize;) {
    const ssize_t n = aWrite(done, aSize - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

} // namespace

bool WriteAll(int aFd, const void *aData, size_t aSize) {
  const char *p = static_cast<const char *>(aData);
  return WriteEach(aSize, [&](size_t aAt, size_t aLeft) { return ::write(aFd, p + aAt, aLeft); });
}

bool WriteInPlace(int aFd, const void *aData, size_t aSize) {
  if (aSize > 0)
    if (const int e = ::posix_fallocate(aFd, 0, off_t(aSize)); e != 0) {
      errno = e;
      return false;
    }
  const char *p = static_cast<const char *>(aData);
  if (!WriteEach(aSize, [&](size_t aAt, size_t aLeft) { return ::pwrite(aFd, p + aAt, aLeft, off_t(aAt)); }))
    return false;
  return ::ftruncate(aFd, off_t(aSize)) == 0 && ::fsync(aFd) == 0;
}

namespace {

// Marks a temporary file as written by a running save: an open-file lock,
// which neither the target's flock nor a save nested in this one (a writer
// that itself replaces the temporary file it was given) runs into, and
// which ends with the process.
bool HoldAsWritten(int aFd, short aType, bool aWait) {
  struct flock lock {};
  lock.l_type = aType;
  lock.l_whence = SEEK_SET;
  return ::fcntl(aFd, aWait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0;
}

// Copies aSource into the new file aCopy (same permission bits) and flushes
// it to disk. errno tells the cause on failure.
bool CopyAndSync(const std::filesystem::path &aSource, const std::filesystem::path &aCopy) {
  int in = ::open(aSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  int out = ::open(aCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  // Held as written while it is made, as a save's temporary file is.
  HoldAsWritten(out, F_WRLCK, true);
  std::vector<char> buf(size_t(1) << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    if (n == 0)
      break;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  int e = errno;
  if (ok && ::fsync(out) != 0) {
    ok = false;
    e = errno;
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  ::close(in);
  errno = e;
  return ok;
}

} // namespace
namespace {

// The machine part of copy names: a readable part of the host name
// (letters, digits, "." and "-", anything else a "-", at most
// kMachineReadableMax bytes) and a hash of the whole name, so that names
// differing only in bytes the readable part drops or cuts stay apart.
constexpr size_t kMachineReadableMax = 40, kMachineHashDigits = 12;
constexpr size_t kMachinePartMax = kMachineReadableMax + 1 + kMachineHashDigits;

bool MachineNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The bytes of a small system file (at most 64 KiB) read through plain
// calls: a file under /proc may fail its read (the process ended between
// the open and the read), which is then an empty answer, never an
// exception.
bool ReadSystemFile(const char *aPath, std::string &aText) {
  aText.clear();
  const int fd = ::open(aPath, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  char buf[65536];
  size_t done = 0;
  bool ok = true;
  while (done < sizeof buf) {
    const ssize_t n = ::read(fd, buf + done, sizeof buf - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    done += size_t(n);
  }
  ::close(fd);
  if (!ok)
    return false;
  aText.assign(buf, done);
  return true;
}

// The process's start in clock ticks since boot (0 when unknown): with the
// pid it tells a process from a later one that got the same pid.
uint64_t StartTicksOf(pid_t aPid) {
  std::string stat;
  if (!ReadSystemFile(("/proc/" + std::to_string(aPid) + "/stat").c_str(), stat))
    return 0;
  // The command name may hold spaces and ")": the fields follow its last ")".
  size_t at = stat.rfind(')');
  if (at == std::string::npos)
    return 0;
  // The start time is field 22; the one after the name is field 3.
  for (int field = 3; field <= 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos)
      return 0;
  }
  uint64_t ticks = 0;
  std::from_chars(stat.data() + at + 1, stat.data() + stat.size(), ticks);
  return ticks;
}

// What tells this machine's process numbers from another's: the kernel's
// boot (two machines, or two boots, never share it) and the process
// namespace (containers on one kernel number their processes apart). Two
// machines may well have one host name ("localhost"); with this key their
// copies' names differ. Empty when either cannot be read.
std::string ThisMachineKey() {
  std::string boot;
  if (!ReadSystemFile("/proc/sys/kernel/random/boot_id", boot))
    return {};
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
    boot.pop_back();
  char ns[128];
  const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  if (boot.empty() || n <= 0)
    return {};
  return boot + "|" + std::string(ns, size_t(n));
}

// Asked each time: a process may be moved to a namespace with a name of
// its own.
std::string ThisMachinePart() { return MachinePartOf(ComputerName(), ThisMachineKey()); }

} // namespace

std::string MachinePartOf(std::string_view aHostName, std::string_view aMachineKey) {
  if (aHostName.empty())
    return {};
  std::string part(aHostName.substr(0, kMachineReadableMax));
  for (char &c : part)
    if (!MachineNameChar(c))
      c = '-';
  // 64-bit FNV-1a of every byte of the name, then of the key after a zero.
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](char c) {
    hash ^= uint8_t(c);
    hash *= 1099511628211ull;
  };
  for (const char c : aHostName)
    mix(c);
  if (!aMachineKey.empty()) {
    mix('\0');
    for (const char c : aMachineKey)
      mix(c);
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return part + "-" + std::string(digits, kMachineHashDigits);
}

uint64_t ProcessStartTicks(pid_t aPid) { return StartTicksOf(aPid); }

std::string ThisMachinesPart() { return ThisMachinePart(); }

namespace {

// The part of aTarget's name its temporary files start with: the whole name,
// or as much as leaves room for ".~<pid>-<start>_<n>@<machine>.tmp" (and a
// nested writer's ".~tmp") within 255 bytes.
constexpr size_t kNameMax = 255, kSuffixRoom = 2 + 10 + 1 + 20 + 1 + 20 + 1 + 4 + 5 + kMachinePartMax;
std::string SiblingStem(const std::filesystem::path &aTarget) {
  return CutUtf8(aTarget.filename().string(), kNameMax - kSuffixRoom);
}

// The parts of a temporary file's name after its ".~": the process (with
// its start, in the names of this version) and the machine (in the names of
// this version and the one before).
struct TSiblingParts {
  std::string_view Pid, Start, Count, Machine;
  bool HasMachine = false, HasStart = false;
};

bool SplitSiblingName(std::string_view aName, TSiblingParts &aParts) {
  const size_t mark = aName.rfind(".~");
  if (mark == std::string_view::npos || mark == 0 || !aName.ends_with(".tmp") || aName.size() < mark + 2 + 4)
    return false;
  std::string_view middle = aName.substr(mark + 2, aName.size() - mark - 2 - 4);
  if (const size_t at = middle.find('@'); at != std::string_view::npos) {
    aParts.Machine = middle.substr(at + 1);
    aParts.HasMachine = true;
    middle = middle.substr(0, at);
    if (aParts.Machine.empty() || !std::all_of(aParts.Machine.begin(), aParts.Machine.end(), MachineNameChar))
      return false;
  }
  const size_t bar = middle.find('_');
  if (bar == std::string_view::npos)
    return false;
  aParts.Pid = middle.substr(0, bar);
  aParts.Count = middle.substr(bar + 1);
  if (const size_t dash = aParts.Pid.find('-'); dash != std::string_view::npos) {
    aParts.Start = aParts.Pid.substr(dash + 1);
    aParts.Pid = aParts.Pid.substr(0, dash);
    aParts.HasStart = true;
  }
  auto digits = [](std::string_view aPart) {
    return !aPart.empty() && std::all_of(aPart.begin(), aPart.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(aParts.Pid) && digits(aParts.Count) && (!aParts.HasStart || digits(aParts.Start));
}

} // namespace

std::filesystem::path SiblingTempName(const std::filesystem::path &aTarget) {
  static std::atomic<uint64_t> counter{0};
  const std::string self = std::to_string(::getpid()) + "-" + std::to_string(StartTicksOf(::getpid()));
  const std::string machine = ThisMachinePart();
  return aTarget.parent_path() / (SiblingStem(aTarget) + ".~" + self + "_" + std::to_string(++counter) +
                                  (machine.empty() ? "" : "@" + machine) + ".tmp");
}

bool IsSiblingTempName(std::string_view aName) {
  TSiblingParts parts;
  return SplitSiblingName(aName, parts);
}

namespace {

// The file a name leads to when its last part is a link (followed link by
// link, so that a link to a file not made yet names that file too).
std::filesystem::path LinkEnd(const std::filesystem::path &aName) {
  std::filesystem::path name = aName;
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(name, ec))
      return name;
    const std::filesystem::path to = std::filesystem::read_symlink(name, ec);
    if (ec)
      return name;
    name = to.is_absolute() ? to : name.parent_path() / to;
  }
  return name;
}

mode_t CurrentUmask() {
  unsigned mask = 0;
  std::string status;
  ReadSystemFile("/proc/self/status", status);
  if (const size_t at = status.find("Umask:"); at != std::string::npos) {
    const char *p = status.c_str() + at + 6;
    while (*p == ' ' || *p == '\t')
      ++p;
    if (std::from_chars(p, status.c_str() + status.size(), mask, 8).ec == std::errc())
      return mode_t(mask & 0777);
  }
  // umask can only be read by setting it; set it straight back.
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

void SyncFolderOf(const std::filesystem::path &aFile) {
  std::filesystem::path dir = aFile.parent_path();
  if (dir.empty())
    dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

constexpr std::string_view kNestedLeftover = ".~tmp";

// The temporary files of this process's running saves.
std::mutex gRunningTempsLock;
std::set<std::string> gRunningTemps;

void NoteRunningTemp(const std::filesystem::path &aTemp, bool aRunning) {
  const std::lock_guard<std::mutex> guard(gRunningTempsLock);
  if (aRunning)
    gRunningTemps.insert(aTemp.lexically_normal().string());
  else
    gRunningTemps.erase(aTemp.lexically_normal().string());
}

std::atomic<TFlockFunction> gFlock{nullptr};

// Opens aFile to be locked: for writing where this user may write it, since
// a network share's lock needs that, read-only otherwise. A pipe, socket or
// device is not opened (EINVAL).
int OpenToLock(const std::filesystem::path &aFile) {
  struct stat st {};
  if (::stat(aFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(aFile.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EISDIR))
    fd = ::open(aFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return fd;
}

bool KeptAttribute(std::string_view aName) {
  return aName.starts_with("user.") || aName.starts_with("system.posix_acl_");
}

// Gives aFd the extended attributes of aFrom, its access control list among
// them. 0, or the errno of an attribute of the user's (user.*, the ACL) that
// could not be kept. A file system that keeps none is no failure; nor is an
// attribute only the system may set (security.*, trusted.*).
int CopyExtendedAttributes(const std::filesystem::path &aFrom, int aFd) {
  auto ignorable = [](int aErrno) { return aErrno == ENOTSUP || aErrno == EOPNOTSUPP || aErrno == ENODATA; };
  std::vector<char> names;
  for (;;) {
    const ssize_t n = ::listxattr(aFrom.c_str(), nullptr, 0);
    if (n <= 0)
      return n == 0 || ignorable(errno) ? 0 : errno;
    names.resize(size_t(n));
    const ssize_t got = ::listxattr(aFrom.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(size_t(got));
      break;
    }
    if (errno != ERANGE)
      return ignorable(errno) ? 0 : errno;
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    ssize_t size = -1;
    for (int tries = 0; tries < 8; ++tries) {
      size = ::getxattr(aFrom.c_str(), name.c_str(), nullptr, 0);
      if (size < 0)
        break;
      value.resize(size_t(size));
      size = ::getxattr(aFrom.c_str(), name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE)
        break;
    }
    const bool kept = KeptAttribute(name);
    if (size < 0) {
      if (!kept || ignorable(errno))
        continue;
      return errno;
    }
    if (::fsetxattr(aFd, name.c_str(), value.data(), size_t(size), 0) != 0 && kept && !ignorable(errno))
      return errno;
  }
  return 0;
}

// Another machine's copy goes only when this old: its process cannot be
// seen from here, nor, on many shares, its lock.
constexpr time_t kForeignCopyAge = 24 * 60 * 60;

// Whether this machine's process aPid, started at aStartTicks (the copy
// name's parts), is gone: no process has that pid, or a later one has it.
bool ProcessGone(std::string_view aPid, std::string_view aStart, bool aHasStart) {
  int pid = 0;
  std::from_chars(aPid.data(), aPid.data() + aPid.size(), pid);
  if (pid <= 0)
    return false;
  if (::kill(pid, 0) != 0)
    return errno == ESRCH;
  if (!aHasStart)
    return false;
  uint64_t start = 0;
  std::from_chars(aStart.data(), aStart.data() + aStart.size(), start);
  const uint64_t now = StartTicksOf(pid);
  return now != 0 && now != start;
}

// Removes aTarget's temporary files whose saves ended. This machine's copy
// whose process is gone (its pid and start time in the name) goes on any
// share, locked or not: no save of this machine writes it. The rest only
// with aLocked, under the target's lock, which every save of aTarget takes
// first: this machine's copies of earlier versions (their pid alone in the
// name) when that process is gone, or a day old (the pid may be another
// process's by now); another machine's (whose processes, and on many shares
// locks, cannot be seen from here) when a day old. A copy a running save
// still holds (its lock, where the file system gives locks) stays.
int RemoveStaleTempsOf(const std::filesystem::path &aTarget, bool aLocked) {
  std::filesystem::path dir = aTarget.parent_path();
  if (dir.empty())
    dir = ".";
  // Long names were cut shorter in the copies of earlier versions.
  const std::string name = aTarget.filename().string();
  const std::string prefixes[] = {SiblingStem(aTarget) + ".~", CutUtf8(name, kNameMax - 45 - 63) + ".~",
                                  CutUtf8(name, 215) + ".~"};
  std::vector<RDirEntry> entries;
  if (!ListDirectory(dir, entries))
    return 0;
  const std::string machine = ThisMachinePart();
  const bool keyed = !ThisMachineKey().empty();
  int removed = 0;
  for (const RDirEntry &e : entries) {
    // Writers nested in a save once wrote "<its temporary file>.~tmp" and
    // renamed it over that file: a kill left those too.
    std::string_view entry = e.Name;
    if (entry.ends_with(kNestedLeftover))
      entry.remove_suffix(kNestedLeftover.size());
    const std::string *prefix = std::find_if(std::begin(prefixes), std::end(prefixes),
                                             [&](const std::string &p) { return entry.starts_with(p); });
    TSiblingParts parts;
    if (e.IsDirectory || e.IsSymlink || prefix == std::end(prefixes) || !SplitSiblingName(entry, parts) ||
        entry.size() <= prefix->size() || entry.find(".~", prefix->size()) != std::string::npos)
      continue;
    const bool ours = !parts.HasMachine || parts.Machine == machine;
    // Without the machine's key, another machine of the same host name
    // would have the same part: its pids say nothing here.
    const bool surely = ours && keyed && parts.HasMachine && parts.HasStart;
    if (!aLocked && !surely)
      continue;
    const std::filesystem::path path = dir / e.Name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat held {}, named {};
    bool ended = ::fstat(fd, &held) == 0;
    if (ended && ours) {
      // A file of that name made while its process runs (by hand, say) is
      // no copy of an ended save.
      ended = ProcessGone(parts.Pid, parts.Start, parts.HasStart) ||
              (!surely && held.st_mtim.tv_sec < std::time(nullptr) - kForeignCopyAge);
    } else if (ended) {
      ended = held.st_mtim.tv_sec < std::time(nullptr) - kForeignCopyAge;
    }
    // Where the file system gives no locks, the copy's cannot tell; this
    // machine's process being gone does.
    const bool free = ended && (HoldAsWritten(fd, F_RDLCK, false) ||
                                (surely && (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)));
    if (free && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

} // namespace

TReplacingFile::~TReplacingFile() { Discard(); }

bool TReplacingFile::Fail(int aErrno, bool aNoNewFile) {
  const int held = aNoNewFile ? FLockFd : -1;
  const bool locked = aNoNewFile && FLocked;
  if (aNoNewFile)
    FLockFd = -1; // the caller may write in place under it
  Discard();
  FLockFd = held;
  FLocked = locked;
  FNoNewFile = aNoNewFile;
  FErrno = aErrno;
  return false;
}

TReplacingFile::TStamp TReplacingFile::HeldStamp(int aFd) {
  struct stat st {};
  if (aFd < 0 || ::fstat(aFd, &st) != 0)
    return {};
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// errno is 0 after it, or why the name could not be looked at: a missing
// file is no failure, its stamp says it does not exist.
TReplacingFile::TStamp TReplacingFile::NamedStamp(const std::filesystem::path &aName) {
  struct stat st {};
  if (::stat(aName.c_str(), &st) != 0) {
    // A name that cannot be looked at now (a share gone away) is not taken
    // for a missing file.
    if (errno == ENOENT)
      errno = 0;
    return {};
  }
  errno = 0;
  return {true, uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool TReplacingFile::ReadFirstBytes(std::string &aBytes) const {
  // Read around the page cache where the file system lets it: a share's
  // client reads no further than the size it kept of the file, and a longer
  // file that begins with the old one's bytes would look unchanged.
  constexpr size_t kBlock = 4096;
  const size_t want = (FCheckedBytes + kBlock - 1) / kBlock * kBlock;
  for (const bool direct : {true, false}) {
    const int fd =
        ::open(FTarget.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (fd < 0) {
      if (direct && errno == EINVAL)
        continue;
      return false;
    }
    void *block = nullptr;
    if (::posix_memalign(&block, kBlock, std::max(want, kBlock)) != 0) {
      ::close(fd);
      errno = ENOMEM;
      return false;
    }
    char *buf = static_cast<char *>(block);
    size_t done = 0;
    int e = 0;
    while (done < want) {
      const ssize_t n = ::pread(fd, buf + done, want - done, off_t(done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        e = errno;
        break;
      }
      if (n == 0)
        break;
      done += size_t(n);
      // A short read ends the file where direct reads go by whole blocks.
      if (direct && size_t(n) % kBlock != 0)
        break;
    }
    aBytes.assign(buf, std::min(done, FCheckedBytes));
    std::free(block);
    ::close(fd);
    if (e == EINVAL && direct)
      continue;
    if (e != 0) {
      errno = e;
      return false;
    }
    return true;
  }
  return false;
}

TFileIdentity TReplacingFile::TargetIdentity() const {
  struct stat st {};
  if (FLockFd < 0 || ::fstat(FLockFd, &st) != 0)
    return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), true};
}

bool TReplacingFile::LockTarget() {
  // The file may be renamed over between its opening and its locking: the
  // lock counts only on the file the name still names.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = OpenToLock(FTarget);
    if (fd < 0) {
      FTargetExisted = errno != ENOENT;
      // A file this user may not read is saved unlocked.
      return errno == ENOENT || errno == EACCES || Fail(errno);
    }
    FTargetExisted = true;
    const int locked = LockForSave(fd, LOCK_EX | LOCK_NB);
    if (locked < 0) {
      const int e = errno;
      ::close(fd);
      return Fail(e);
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(FTarget.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      if (!S_ISREG(held.st_mode) && !S_ISDIR(held.st_mode)) {
        ::close(fd);
        return Fail(EINVAL);
      }
      FLockFd = fd;
      FLocked = locked > 0;
      return true;
    }
    ::close(fd);
  }
  return Fail(EAGAIN);
}

bool TReplacingFile::MakeTemp() {
  std::filesystem::path dir = FTarget.parent_path();
  if (dir.empty())
    dir = ".";
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::filesystem::path name = SiblingTempName(FTarget);
    // An unnamed file, locked before it gets its name: a cleaner never sees
    // it unlocked. Where the file system has no such files, it is made under
    // its name exclusively and locked at once.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      HoldAsWritten(fd, F_WRLCK, true);
      const std::string proc = "/proc/self/fd/" + std::to_string(fd);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        FFd = fd;
        FTemp = name;
        NoteRunningTemp(FTemp, true);
        return true;
      }
      const int e = errno;
      ::close(fd);
      if (e == EEXIST)
        continue;
      if (e == EACCES || e == EPERM || e == ENOSPC || e == EDQUOT || e == EROFS)
        return Fail(e, e == EACCES || e == EPERM);
    } else if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC || errno == EDQUOT ||
               errno == ENOENT) {
      return Fail(errno, errno == EACCES || errno == EPERM);
    }
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return Fail(errno, errno == EACCES || errno == EPERM);
    }
    HoldAsWritten(fd, F_WRLCK, true);
    FFd = fd;
    FTemp = name;
    NoteRunningTemp(FTemp, true);
    return true;
  }
  return Fail(EEXIST);
}

bool TReplacingFile::Create(const std::filesystem::path &aTarget, bool aLockTarget) {
  Discard();
  FErrno = 0;
  FTarget = LinkEnd(aTarget);
  FOnShare = OnNetworkShare(FTarget.parent_path());
  if (!aLockTarget) {
    struct stat st {};
    FTargetExisted = ::stat(FTarget.c_str(), &st) == 0;
    if (FTargetExisted && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return Fail(EINVAL);
    // Copies of ended saves go here too, when no locked save runs.
    RemoveStaleSiblingTemps(FTarget);
  } else if (!LockTarget()) {
    return false;
  }
  // What the name holds now is what the save replaces: checked again right
  // before the rename.
  FCheckTarget = aLockTarget;
  FBeganFrom = FLockFd >= 0 ? HeldStamp(FLockFd) : NamedStamp(FTarget);
  // The held file's first bytes, to be read afresh before the rename (a file
  // this user may not read is checked by its name alone).
  FBytesKnown = aLockTarget && FLockFd >= 0 && ReadFirstBytes(FBeganBytes);
  if (aLockTarget) {
    // Without the lock, another program's running save cannot be told from
    // an ended one, except this machine's by its process.
    RemoveStaleTempsOf(FTarget, FLocked);
  }
  return MakeTemp();
}

bool TReplacingFile::InPlaceOnly() const {
  return FNoNewFile && FLockFd >= 0 && ::faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) == 0;
}

bool TReplacingFile::WriteTargetInPlace(const void *aData, size_t aSize) {
  if (!InPlaceOnly())
    return false;
  const int fd = ::open(FTarget.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  bool ok = fd >= 0 && WriteInPlace(fd, aData, aSize);
  int e = ok ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok)
    FErrno = e;
  return ok;
}

bool TReplacingFile::Write(const void *aData, size_t aSize) {
  if (FFd < 0 || !WriteAll(FFd, aData, aSize))
    return Fail(FFd < 0 ? EBADF : CopyRemoved() ? kSaveCopyRemoved : errno);
  return true;
}

bool TReplacingFile::CopyRemoved() const {
  // Only a missing name: a writer nested in this save may have put a file of
  // its own there, with the content, as the save replaces its target.
  struct stat named {};
  return !FTemp.empty() && ::lstat(FTemp.c_str(), &named) != 0 && errno == ENOENT;
}

bool TReplacingFile::Commit() {
  if (FTemp.empty())
    return Fail(EBADF);
  // The content may have been written through another descriptor of the
  // file; any descriptor flushes them all.
  const int fd = ::open(FTemp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return Fail(errno == ENOENT ? kSaveCopyRemoved : errno);
  struct stat old {};
  mode_t mode = mode_t(FNewFileMode) & ~CurrentUmask();
  bool oldSeen = FTargetExisted && ::stat(FTarget.c_str(), &old) == 0;
  // A target that cannot be looked at would lose its mode, ACL and
  // attributes: refused. One removed meanwhile is another's doing where the
  // save checks its target; else the new file is made as a new one.
  if (FTargetExisted && !oldSeen && (errno != ENOENT || FCheckTarget)) {
    const int e = errno == ENOENT ? kSaveTargetChanged : errno;
    ::close(fd);
    return Fail(e);
  }
  if (oldSeen) {
    mode = old.st_mode & 07777;
    // The owner and group go first: a change of them clears set-id bits.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)::fchown(fd, uid_t(-1), old.st_gid);
    // Then the ACL (whose mask the mode below sets as the old file had it).
    if (const int e = CopyExtendedAttributes(FTarget, fd); e != 0) {
      ::close(fd);
      return Fail(e);
    }
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return Fail(CopyRemoved() ? kSaveCopyRemoved : e);
  }
  ::close(fd);
  // Where locks are missing, or each machine sees only its own, another
  // machine's save may have put its file under the name meanwhile: a look
  // at the name tells, and where the client answers that from what it kept,
  // the file's first bytes read through a fresh open.
  if (FCheckTarget) {
    const TStamp now = NamedStamp(FTarget);
    if (const int unseen = errno; unseen != 0)
      return Fail(unseen);
    if (now != FBeganFrom)
      return Fail(kSaveTargetChanged);
    if (FBytesKnown) {
      std::string bytes;
      if (!ReadFirstBytes(bytes))
        return Fail(errno == ENOENT ? kSaveTargetChanged : errno);
      if (bytes != FBeganBytes)
        return Fail(kSaveTargetChanged);
    }
  }
  if (::rename(FTemp.c_str(), FTarget.c_str()) != 0)
    return Fail(CopyRemoved() ? kSaveCopyRemoved : errno);
  NoteRunningTemp(FTemp, false);
  FTemp.clear();
  // The new name must survive a crash right after the save says "saved".
  SyncFolderOf(FTarget);
  Discard();
  return true;
}

void TReplacingFile::Discard() {
  if (!FTemp.empty()) {
    ::unlink(FTemp.c_str());
    NoteRunningTemp(FTemp, false);
  }
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
  FTemp.clear();
  if (FLockFd >= 0)
    ::close(FLockFd);
  FLockFd = -1;
  FLocked = false;
  FCheckTarget = false;
  FNoNewFile = false;
  FBeganFrom = {};
  FBeganBytes.clear();
  FBytesKnown = false;
}

namespace {

std::string Megabytes(double aBytes) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, aBytes / 1e6, std::chars_format::fixed, 1);
  return std::string(text, r.ptr) + " MB";
}

} // namespace

std::string DescribeSaveFailure(int aErrno, const std::filesystem::path &aTarget, int64_t aNeeded) {
  std::error_code ec;
  // The copy is made beside the file the name leads to.
  const std::filesystem::path target = std::filesystem::absolute(LinkEnd(aTarget), ec).lexically_normal();
  const std::filesystem::path folder = target.parent_path();
  struct stat st {};
  if (aErrno == EINVAL && ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return target.string() + " is no regular file (a pipe, a socket or a device): save under another name.";
  switch (aErrno) {
  case 0:
    return {};
  case EWOULDBLOCK:
    return target.string() + " is being saved by another program right now: save again when it has finished.";
  case ENOSPC:
  case EDQUOT: {
    std::string text = aNeeded >= 0 ? "The save needs " + Megabytes(double(aNeeded)) + " free in " + folder.string() +
                                          " (a whole copy of the file, which replaces it when complete)"
                                    : "The disk of " + folder.string() + " is full";
    const std::filesystem::space_info disk = std::filesystem::space(folder, ec);
    if (!ec && disk.available != std::uintmax_t(-1))
      text += "; " + Megabytes(double(disk.available)) + " are free there";
    if (aErrno == EDQUOT)
      text += " (your disk quota is used up)";
    return text + ".";
  }
  case EACCES:
  case EPERM:
    // A shared folder whose sticky bit lets only a file's owner remove or
    // replace it takes new files, but not this one in place of another's.
    if (struct stat dir {}, file {};
        ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && ::access(folder.c_str(), W_OK | X_OK) == 0 &&
        ::stat(target.c_str(), &file) == 0 && file.st_uid != ::geteuid() && dir.st_uid != ::geteuid())
      return target.string() + " belongs to another user, and its folder " + folder.string() +
             " (shared, with the sticky bit) lets only a file's owner replace it: save under another name.";
    return "The folder " + folder.string() + " takes no new file from you: save under another name.";
  case kSaveTargetChanged:
    return target.string() +
           " was replaced or rewritten by another program (or from another computer) while this save ran: it was "
           "not saved over, so as not to lose the other save; save under another name.";
  case kSaveCopyRemoved:
    return "Another program removed the save's copy of " + target.string() + " in " + folder.string() +
           " before it was complete: the file is as it was; save again.";
  case EROFS:
    return "The folder " + folder.string() + " is on a disk that takes no writing: save under another name.";
  case ENOENT:
  case ENOTDIR:
    return "The folder " + folder.string() + " does not exist.";
  case ENAMETOOLONG:
    return "The name " + target.string() + " is too long for its file system: save under a shorter name.";
  case EISDIR:
    return target.string() + " is a folder: save under another name.";
  case EIO:
    return target.string() + " could not be written: the disk or the network share reported an error.";
  default:
    return target.string() + " could not be saved: " + std::generic_category().message(aErrno) + ".";
  }
}

std::filesystem::path SaveTargetOf(const std::filesystem::path &aName) { return LinkEnd(aName); }

bool FirstSaveWithoutLocksIn(const std::filesystem::path &aFolder) {
  static std::mutex lock;
  static std::set<std::string> told;
  std::error_code ec;
  const std::string folder = std::filesystem::absolute(aFolder, ec).lexically_normal().string();
  const std::lock_guard<std::mutex> guard(lock);
  return told.insert(folder).second;
}

std::string NoLocksNotice(const std::filesystem::path &aFolder) {
  return "The folder " + aFolder.string() +
         " is on a share that gives no locks: two people saving one scan at once are told apart only at the end of "
         "a save (the second is refused and keeps its edits).";
}

bool MountHidesOtherSaves(std::string_view aType, std::string_view aOptions) {
  auto has = [&](std::string_view aOption) {
    for (size_t at = 0; at <= aOptions.size();) {
      const size_t end = std::min(aOptions.find(',', at), aOptions.size());
      if (aOptions.substr(at, end - at) == aOption)
        return true;
      at = end + 1;
    }
    return false;
  };
  // An NFS client without close-to-open consistency reuses what it kept of
  // a file at an open; an SMB client with loose caching reads from its own.
  if (aType == "nfs" || aType == "nfs4")
    return has("nocto");
  if (aType == "cifs" || aType == "smb3")
    return has("cache=loose");
  return false;
}

bool OnNetworkShare(const std::filesystem::path &aFolder) {
  struct statfs fs {};
  if (::statfs(aFolder.empty() ? "." : aFolder.c_str(), &fs) != 0)
    return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
  case 0x6969:     // NFS
  case 0x65735546: // FUSE
  case 0xFF534D42: // CIFS
  case 0xFE534D42: // SMB2
  case 0x517B:     // SMB
  case 0x5346414F: // AFS
  case 0x01021997: // 9P
  case 0x00C36400: // Ceph
    return true;
  default:
    return false;
  }
}

bool ShareHidesOtherSaves(const std::filesystem::path &aFolder) {
  struct stat st {};
  if (::stat(aFolder.c_str(), &st) != 0)
    return false;
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream in("/proc/self/mountinfo");
  // "id parent major:minor root point options [tags] - type source super-options"
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    for (size_t at; (at = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(at + 1))
      fields.push_back(rest.substr(0, at));
    fields.push_back(rest);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || fields[2] != device || dash == fields.end() || fields.end() - dash < 4)
      continue;
    if (MountHidesOtherSaves(dash[1], std::string(fields[5]) + "," + std::string(dash[3])))
      return true;
  }
  return false;
}

std::string HiddenSavesNotice(const std::filesystem::path &aFolder) {
  return "The folder " + aFolder.string() +
         " is on a share whose client may show this computer an older state of a file: two computers saving one "
         "scan there can overwrite each other's edits without either being told.";
}

bool IsRunningSaveTemp(const std::filesystem::path &aFile) {
  const std::lock_guard<std::mutex> guard(gRunningTempsLock);
  return gRunningTemps.count(aFile.lexically_normal().string()) > 0;
}

TFlockFunction SetFlockFunction(TFlockFunction aFunction) { return gFlock.exchange(aFunction); }

int LockForSave(int aFd, int aOperation) {
  const TFlockFunction lock = gFlock.load();
  int rc;
  do
    rc = lock ? lock(aFd, aOperation) : ::flock(aFd, aOperation);
  while (rc != 0 && errno == EINTR);
  if (rc == 0)
    return 1;
  // A network share's lock needs a descriptor open for writing (EBADF) or a
  // lock service the server may lack (ENOLCK); others have none at all.
  return errno == EBADF || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : -1;
}

int RemoveStaleSiblingTemps(const std::filesystem::path &aTarget) {
  const std::filesystem::path target = LinkEnd(aTarget);
  const int fd = OpenToLock(target);
  if (fd < 0)
    return 0;
  const int removed = RemoveStaleTempsOf(target, LockForSave(fd, LOCK_EX | LOCK_NB) > 0);
  ::close(fd);
  return removed;
}

bool MoveFileReplacing(const std::filesystem::path &aSource, const std::filesystem::path &aTarget,
                       int *aErrno) {
  auto fail = [aErrno](int e) {
    if (aErrno)
      *aErrno = e;
    return false;
  };
  // A target that is a link stays one: the file it leads to is replaced.
  const std::filesystem::path target = LinkEnd(aTarget);
  // Whole copies that moves killed on the way left beside it go.
  RemoveStaleSiblingTemps(target);
  if (::rename(aSource.c_str(), target.c_str()) == 0) {
    SyncFolderOf(target);
    return true;
  }
  if (errno != EXDEV)
    return fail(errno);
  // The copy gets a name of its own beside the target, so a half-written copy
  // never stands under the target's name.
  std::filesystem::path copy;
  for (int attempt = 0;; ++attempt) {
    copy = SiblingTempName(target);
    if (CopyAndSync(aSource, copy))
      break;
    const int e = errno;
    // A name taken before is someone's file: left alone, and another tried.
    if (e == EEXIST && attempt < 64)
      continue;
    if (e != EEXIST)
      ::unlink(copy.c_str());
    return fail(e);
  }
  if (::rename(copy.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(copy.c_str());
    return fail(e);
  }
  // Make the new directory entry durable too; a failure here loses nothing now.
  SyncFolderOf(target);
  ::unlink(aSource.c_str());
  return true;
}


} // namespace platform
