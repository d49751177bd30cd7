// A share client's kept attributes, for tests of saves on network shares:
// loaded with LD_PRELOAD, this library answers stat, lstat, fstat and
// fstatat of the names in the shared folder from their first answer for
// 20 s, and numbers the files by their path, as an sshfs client does (NFS
// clients keep attributes for 3 to 60 s). A file another machine renamed
// over such a name then looks unchanged by those calls; only a read through
// a fresh open shows it.
//
// The folder is told to be a FUSE file system, as sshfs is. Reads through
// such a name end where the kept size does (the client reads
// no further), except through a descriptor opened with O_DIRECT. This
// machine's own renames and removals drop what it kept of the names
// concerned, as a client's do. Calls made while "another machine" is on
// pass by the kept answers (that machine's client keeps its own). Tests
// steer it through the functions below, found with dlsym
// (tests/support/CachedAttributes.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr auto kKeptFor = std::chrono::seconds(20);

struct TKept {
  struct stat Answer;
  std::chrono::steady_clock::time_point At;
};

std::mutex gLock;
std::string gShare; // the shared folder with its ending "/"; empty: none
std::atomic<bool> gSharing{false}; // gShare is set, for reads' quick way out
bool gOtherMachine = false;
std::map<std::string, TKept> gKept;
std::map<std::string, int> gFailNext;
std::string gHookPath;
void (*gHook)(void *) = nullptr;
void *gHookArg = nullptr;

template <class T> T Next(const char *aName) { return reinterpret_cast<T>(::dlsym(RTLD_NEXT, aName)); }

std::string Normal(int aDirFd, const char *aPath) {
  if (!aPath)
    return {};
  std::string path = aPath;
  if (path.empty() || path[0] != '/') {
    char base[4096];
    if (aDirFd == AT_FDCWD) {
      if (!::getcwd(base, sizeof base))
        return {};
    } else {
      const std::string link = "/proc/self/fd/" + std::to_string(aDirFd);
      const ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
      if (n <= 0)
        return {};
      base[n] = 0;
    }
    path = std::string(base) + "/" + path;
  }
  return std::filesystem::path(path).lexically_normal().string();
}

std::string PathOfFd(int aFd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(aFd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0)
    return {};
  std::string path(buf, size_t(n));
  // A file renamed over is still the name's file to a client that numbers
  // files by path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

// A client answers afresh for the files it writes itself: here the saves'
// copies (".~" in their names), which this machine writes and maps.
bool Shared(const std::string &aPath) {
  return !gShare.empty() && !gOtherMachine && aPath.size() > gShare.size() &&
         aPath.compare(0, gShare.size(), gShare) == 0 && aPath.find(".~", gShare.size()) == std::string::npos;
}

// The answer for aPath: kept, or aReal's, then kept. aLook: a look at the
// name (stat, lstat), which the test's hooks may fail or precede.
int Answer(const std::string &aPath, struct stat *aBuf, bool aLook, const std::function<int()> &aReal) {
  std::unique_lock<std::mutex> guard(gLock);
  if (!Shared(aPath)) {
    guard.unlock();
    return aReal();
  }
  // The hook's own looks at the name pass it by.
  static thread_local bool inHook = false;
  if (aLook && gHook && aPath == gHookPath && !inHook) {
    void (*hook)(void *) = gHook;
    void *arg = gHookArg;
    guard.unlock();
    inHook = true;
    hook(arg);
    inHook = false;
    guard.lock();
  }
  if (aLook) {
    if (const auto fail = gFailNext.find(aPath); fail != gFailNext.end()) {
      const int e = fail->second;
      gFailNext.erase(fail);
      errno = e;
      return -1;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (const auto kept = gKept.find(aPath); kept != gKept.end() && now - kept->second.At < kKeptFor) {
    *aBuf = kept->second.Answer;
    return 0;
  }
  guard.unlock();
  const int rc = aReal();
  if (rc != 0)
    return rc;
  aBuf->st_ino = ino_t(std::hash<std::string>()(aPath) | 1);
  guard.lock();
  if (Shared(aPath))
    gKept[aPath] = {*aBuf, now};
  return 0;
}

void Forget(const std::string &aPath) {
  const std::lock_guard<std::mutex> guard(gLock);
  if (!gOtherMachine)
    gKept.erase(aPath);
}

// How many of aCount bytes at aOffset a read of aFd may give: no more than
// the kept size allows, unless the descriptor reads directly.
size_t ReadRoom(int aFd, off_t aOffset, size_t aCount) {
  if (!gSharing)
    return aCount;
  const std::string path = PathOfFd(aFd);
  const std::lock_guard<std::mutex> guard(gLock);
  if (!Shared(path))
    return aCount;
  const auto kept = gKept.find(path);
  if (kept == gKept.end() || std::chrono::steady_clock::now() - kept->second.At >= kKeptFor ||
      (::fcntl(aFd, F_GETFL) & O_DIRECT))
    return aCount;
  const off_t size = kept->second.Answer.st_size;
  return aOffset >= size ? 0 : std::min<size_t>(aCount, size_t(size - aOffset));
}

using TStat = int (*)(const char *, struct stat *);
using TFstat = int (*)(int, struct stat *);
using TFstatAt = int (*)(int, const char *, struct stat *, int);

} // namespace

extern "C" {

__attribute__((visibility("default"))) void cvx_cached_attrs_share(const char *aFolder) {
  const std::lock_guard<std::mutex> guard(gLock);
  gKept.clear();
  gFailNext.clear();
  gHook = nullptr;
  gShare = aFolder && *aFolder ? Normal(AT_FDCWD, aFolder) + "/" : std::string();
  gSharing = !gShare.empty();
}

__attribute__((visibility("default"))) void cvx_cached_attrs_other_machine(int aOn) {
  const std::lock_guard<std::mutex> guard(gLock);
  gOtherMachine = aOn != 0;
}

__attribute__((visibility("default"))) void cvx_cached_attrs_fail_next_look(const char *aPath, int aErrno) {
  const std::lock_guard<std::mutex> guard(gLock);
  gFailNext[Normal(AT_FDCWD, aPath)] = aErrno;
}

__attribute__((visibility("default"))) void cvx_cached_attrs_before_looks(const char *aPath, void (*aHook)(void *),
                                                                              void *aArg) {
  const std::lock_guard<std::mutex> guard(gLock);
  gHookPath = Normal(AT_FDCWD, aPath);
  gHook = aHook;
  gHookArg = aArg;
}

__attribute__((visibility("default"))) int stat(const char *aPath, struct stat *aBuf) {
  static const TStat real = Next<TStat>("stat");
  return Answer(Normal(AT_FDCWD, aPath), aBuf, true, [&] { return real(aPath, aBuf); });
}

__attribute__((visibility("default"))) int lstat(const char *aPath, struct stat *aBuf) {
  static const TStat real = Next<TStat>("lstat");
  return Answer(Normal(AT_FDCWD, aPath), aBuf, true, [&] { return real(aPath, aBuf); });
}

__attribute__((visibility("default"))) int fstat(int aFd, struct stat *aBuf) {
  static const TFstat real = Next<TFstat>("fstat");
  return Answer(PathOfFd(aFd), aBuf, false, [&] { return real(aFd, aBuf); });
}

__attribute__((visibility("default"))) int fstatat(int aDirFd, const char *aPath, struct stat *aBuf, int aFlags) {
  static const TFstatAt real = Next<TFstatAt>("fstatat");
  const std::string path = (aFlags & AT_EMPTY_PATH) && aPath && !*aPath ? PathOfFd(aDirFd) : Normal(aDirFd, aPath);
  return Answer(path, aBuf, true, [&] { return real(aDirFd, aPath, aBuf, aFlags); });
}

// The same calls under their 64-bit names (the same layout on 64-bit
// systems, but bound separately).
__attribute__((visibility("default"))) int stat64(const char *aPath, struct stat64 *aBuf) {
  return stat(aPath, reinterpret_cast<struct stat *>(aBuf));
}
__attribute__((visibility("default"))) int lstat64(const char *aPath, struct stat64 *aBuf) {
  return lstat(aPath, reinterpret_cast<struct stat *>(aBuf));
}
__attribute__((visibility("default"))) int fstat64(int aFd, struct stat64 *aBuf) {
  return fstat(aFd, reinterpret_cast<struct stat *>(aBuf));
}
__attribute__((visibility("default"))) int fstatat64(int aDirFd, const char *aPath, struct stat64 *aBuf, int aFlags) {
  return fstatat(aDirFd, aPath, reinterpret_cast<struct stat *>(aBuf), aFlags);
}

__attribute__((visibility("default"))) ssize_t read(int aFd, void *aBuf, size_t aCount) {
  static const auto real = Next<ssize_t (*)(int, void *, size_t)>("read");
  const off_t at = gSharing ? ::lseek(aFd, 0, SEEK_CUR) : 0;
  return real(aFd, aBuf, at < 0 ? aCount : ReadRoom(aFd, at, aCount));
}

__attribute__((visibility("default"))) ssize_t pread(int aFd, void *aBuf, size_t aCount, off_t aOffset) {
  static const auto real = Next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  return real(aFd, aBuf, ReadRoom(aFd, aOffset, aCount), aOffset);
}

__attribute__((visibility("default"))) ssize_t pread64(int aFd, void *aBuf, size_t aCount, off_t aOffset) {
  return pread(aFd, aBuf, aCount, aOffset);
}

__attribute__((visibility("default"))) int statfs(const char *aPath, struct statfs *aBuf) {
  static const auto real = Next<int (*)(const char *, struct statfs *)>("statfs");
  const int rc = real(aPath, aBuf);
  const std::string path = Normal(AT_FDCWD, aPath) + "/";
  const std::lock_guard<std::mutex> guard(gLock);
  // Another machine sees the same share.
  if (rc == 0 && !gShare.empty() && path.compare(0, gShare.size(), gShare) == 0)
    aBuf->f_type = 0x65735546; // FUSE
  return rc;
}

__attribute__((visibility("default"))) int statfs64(const char *aPath, struct statfs64 *aBuf) {
  return statfs(aPath, reinterpret_cast<struct statfs *>(aBuf));
}

__attribute__((visibility("default"))) int ftruncate(int aFd, off_t aLength) {
  static const auto real = Next<int (*)(int, off_t)>("ftruncate");
  const int rc = real(aFd, aLength);
  // A file this client changes is answered afresh.
  if (gSharing)
    Forget(PathOfFd(aFd));
  return rc;
}

__attribute__((visibility("default"))) int ftruncate64(int aFd, off_t aLength) { return ftruncate(aFd, aLength); }

__attribute__((visibility("default"))) int rename(const char *aFrom, const char *aTo) {
  static const auto real = Next<int (*)(const char *, const char *)>("rename");
  const int rc = real(aFrom, aTo);
  Forget(Normal(AT_FDCWD, aFrom));
  Forget(Normal(AT_FDCWD, aTo));
  return rc;
}

__attribute__((visibility("default"))) int renameat(int aFromDir, const char *aFrom, int aToDir, const char *aTo) {
  static const auto real = Next<int (*)(int, const char *, int, const char *)>("renameat");
  const int rc = real(aFromDir, aFrom, aToDir, aTo);
  Forget(Normal(aFromDir, aFrom));
  Forget(Normal(aToDir, aTo));
  return rc;
}

__attribute__((visibility("default"))) int renameat2(int aFromDir, const char *aFrom, int aToDir, const char *aTo,
                                                     unsigned aFlags) {
  static const auto real = Next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
  const int rc = real(aFromDir, aFrom, aToDir, aTo, aFlags);
  Forget(Normal(aFromDir, aFrom));
  Forget(Normal(aToDir, aTo));
  return rc;
}

__attribute__((visibility("default"))) int unlink(const char *aPath) {
  static const auto real = Next<int (*)(const char *)>("unlink");
  const int rc = real(aPath);
  Forget(Normal(AT_FDCWD, aPath));
  return rc;
}

__attribute__((visibility("default"))) int unlinkat(int aDir, const char *aPath, int aFlags) {
  static const auto real = Next<int (*)(int, const char *, int)>("unlinkat");
  const int rc = real(aDir, aPath, aFlags);
  Forget(Normal(aDir, aPath));
  return rc;
}

} // extern "C"
