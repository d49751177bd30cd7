#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <sched.h>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char **environ;

namespace platform {

std::filesystem::path TempPath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (ec || p.empty())
    p = "/tmp";
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

std::string ComputerName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0)
    return std::string();
  return std::string(buf);
}

std::string UserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd *result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_name)
    return std::string();
  return std::string(result->pw_name);
}

bool KernelVersion(int &aMajor, int &aMinor, int &aBuild) {
  utsname u{};
  if (::uname(&u) != 0)
    return false;
  std::string_view r(u.release);
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto [ptr, ec] = std::from_chars(r.data(), r.data() + r.size(), parts[i]);
    if (ec != std::errc()) {
      if (i == 0)
        return false;
      break;
    }
    r.remove_prefix(static_cast<size_t>(ptr - r.data()));
    if (r.empty() || r.front() != '.')
      break;
    r.remove_prefix(1);
  }
  aMajor = parts[0];
  aMinor = parts[1];
  aBuild = parts[2];
  return true;
}

namespace {

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Length of the UTF-8 sequence that starts at aText[i] (1 for stray bytes).
size_t CharLen(std::string_view aText, size_t i) {
  size_t n = 1;
  while (i + n < aText.size() && (static_cast<unsigned char>(aText[i + n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

bool Match(std::string_view n, std::string_view m) {
  // Iterative wildcard matching with backtracking to the last "*".
  size_t ni = 0, mi = 0, starM = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starN = ni;
    } else if (mi < m.size() && m[mi] == '?') {
      ni += CharLen(n, ni);
      ++mi;
    } else if (mi < m.size() && Fold(static_cast<unsigned char>(m[mi])) == Fold(static_cast<unsigned char>(n[ni]))) {
      ++ni;
      ++mi;
    } else if (starM != std::string_view::npos) {
      mi = starM + 1;
      starN += CharLen(n, starN);
      ni = starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*')
    ++mi;
  return mi == m.size();
}

} // namespace

bool MatchesMask(std::string_view aName, std::string_view aMask) {
  if (Match(aName, aMask))
    return true;
  // A trailing ".*" also stands for "no extension at all".
  if (aMask.size() >= 2 && aMask.substr(aMask.size() - 2) == ".*")
    return Match(aName, aMask.substr(0, aMask.size() - 2));
  return false;
}

bool ListingLess(std::string_view aLeft, std::string_view aRight) {
  size_t n = std::min(aLeft.size(), aRight.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = Fold(static_cast<unsigned char>(aLeft[i]));
    unsigned char b = Fold(static_cast<unsigned char>(aRight[i]));
    if (a != b)
      return a < b;
  }
  if (aLeft.size() != aRight.size())
    return aLeft.size() < aRight.size();
  return aLeft < aRight;
}

bool ListDirectory(const std::filesystem::path &aFolder, std::vector<RDirEntry> &aEntries) {
  aEntries.clear();
  DIR *d = ::opendir(aFolder.c_str());
  if (!d)
    return false;
  const int dfd = ::dirfd(d);
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    RDirEntry entry;
    entry.Name = name;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.IsSymlink = S_ISLNK(st.st_mode);
      entry.IsDirectory = S_ISDIR(st.st_mode);
    }
    aEntries.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(aEntries.begin(), aEntries.end(),
            [](const RDirEntry &a, const RDirEntry &b) { return ListingLess(a.Name, b.Name); });
  return true;
}

namespace {

struct RFolderTree {
  std::filesystem::path Root;
  std::string_view Mask;
  std::vector<std::pair<dev_t, ino_t>> Visited;
  std::vector<std::string> *OutsideLinks;
  std::vector<std::string> Out;

  // A canonical path inside Root (canonical too), or Root itself.
  bool Inside(const std::filesystem::path &aPath) const {
    auto p = aPath.begin();
    for (auto r = Root.begin(); r != Root.end(); ++r, ++p)
      if (p == aPath.end() || *p != *r)
        return false;
    return true;
  }

  void Read(const std::string &aFolder) {
    std::vector<RDirEntry> entries;
    if (!ListDirectory(aFolder, entries))
      return;
    for (const RDirEntry &e : entries) {
      if (!e.IsDirectory && !e.IsSymlink)
        continue;
      const std::string sub = aFolder + e.Name + "/";
      struct stat st {};
      if (::stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        continue;
      if (e.IsSymlink) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::canonical(sub, ec);
        if ((ec || !Inside(target)) && OutsideLinks)
          OutsideLinks->push_back(aFolder + e.Name);
        continue;
      }
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(Visited.begin(), Visited.end(), id) != Visited.end())
        continue;
      Visited.push_back(id);
      Read(sub);
    }
    for (const RDirEntry &e : entries)
      if (MatchesMask(e.Name, Mask))
        Out.push_back(aFolder + e.Name);
  }
};

} // namespace

std::vector<std::string> ListFolderTree(const std::string &aFolder, std::string_view aMask,
                                        std::vector<std::string> *aOutsideLinks) {
  struct stat st {};
  std::error_code ec;
  RFolderTree tree{std::filesystem::canonical(aFolder, ec), aMask, {}, aOutsideLinks, {}};
  if (aFolder.empty() || ec || ::stat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return {};
  tree.Visited.push_back({st.st_dev, st.st_ino});
  tree.Read(aFolder.back() == '/' ? aFolder : aFolder + "/");
  return std::move(tree.Out);
}

namespace {

bool WriteAll(int aFd, const char *aData, size_t aSize) {
  while (aSize > 0) {
    ssize_t n = ::write(aFd, aData, aSize);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    aData += n;
    aSize -= static_cast<size_t>(n);
  }
  return true;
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
  int out = ::open(aCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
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

int32_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int32_t(n) : 1;
}

int64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0)
    return INT64_MAX;
  return int64_t(pages) * int64_t(size);
}

int64_t AvailableMemoryBytes() {
  int64_t bytes = -1;
  if (std::FILE *f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "MemAvailable:", 13) == 0) {
        const char *p = line + 13;
        while (*p == ' ')
          ++p;
        int64_t kb = 0;
        if (std::from_chars(p, line + std::strlen(line), kb).ec == std::errc())
          bytes = kb * 1024;
        break;
      }
    std::fclose(f);
  }
  if (bytes < 0) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    bytes = pages > 0 && size > 0 ? int64_t(pages) * int64_t(size) : PhysicalMemoryBytes();
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min<int64_t>(bytes, int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX)));
  return bytes;
}

int64_t MappableBytes(const std::filesystem::path &aFolder) {
  int64_t bytes = int64_t(1) << 47;
  std::error_code ec;
  const std::filesystem::space_info disk = std::filesystem::space(aFolder.empty() ? "." : aFolder, ec);
  if (!ec && disk.available != std::uintmax_t(-1))
    bytes = std::min<int64_t>(bytes, int64_t(std::min<std::uintmax_t>(disk.available, INT64_MAX)));
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min<int64_t>(bytes, int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX)));
  return bytes;
}

std::filesystem::path SiblingTempName(const std::filesystem::path &aTarget) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path name = aTarget;
  name += ".~" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".tmp";
  return name;
}

bool MoveFileReplacing(const std::filesystem::path &aSource, const std::filesystem::path &aTarget,
                       int *aErrno) {
  auto fail = [aErrno](int e) {
    if (aErrno)
      *aErrno = e;
    return false;
  };
  if (::rename(aSource.c_str(), aTarget.c_str()) == 0)
    return true;
  if (errno != EXDEV)
    return fail(errno);
  // The copy gets a name of its own beside the target, so a half-written copy
  // never stands under the target's name.
  const std::filesystem::path copy = SiblingTempName(aTarget);
  if (!CopyAndSync(aSource, copy)) {
    int e = errno;
    ::unlink(copy.c_str());
    return fail(e);
  }
  if (::rename(copy.c_str(), aTarget.c_str()) != 0) {
    int e = errno;
    ::unlink(copy.c_str());
    return fail(e);
  }
  // Make the new directory entry durable too; a failure here loses nothing now.
  std::filesystem::path dir = aTarget.parent_path();
  if (dir.empty())
    dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  ::unlink(aSource.c_str());
  return true;
}


namespace {
// A directory (not a link to one) owned by this user, closed to others.
bool IsOwnPrivateFolder(const std::filesystem::path &aFolder) {
  struct stat st {};
  if (::lstat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  if ((st.st_mode & 077) != 0 && ::chmod(aFolder.c_str(), 0700) != 0)
    return false;
  return true;
}
} // namespace

std::filesystem::path PrivateUserTempDir(const std::filesystem::path &aBase, const std::string &aName) {
  // The user's own id keeps users apart in the shared folder.
  const std::string name = aName + "_" + std::to_string(::geteuid());
  const std::filesystem::path &base = aBase;
  std::filesystem::path folder = base / name;
  ::mkdir(folder.c_str(), 0700); // an existing folder is checked below
  if (IsOwnPrivateFolder(folder))
    return folder;
  // Every caller of a run shares one fallback: a new one per call would
  // leave a folder behind for each settings object and solver.
  static std::mutex lock;
  static std::map<std::string, std::filesystem::path> fallbacks;
  const std::lock_guard<std::mutex> guard(lock);
  std::filesystem::path &fallback = fallbacks[folder.string()];
  if (!fallback.empty() && IsOwnPrivateFolder(fallback))
    return fallback;
  std::string templ = (base / (name + "_XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr)
    return {};
  fallback = templ;
  return fallback;
}

TFolderCheck CheckOwnFolder(const std::filesystem::path &aFolder) {
  std::string path = aFolder.string();
  // With a trailing "/" the system would look through a link.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0)
    return TFolderCheck::fcMissing;
  if (S_ISLNK(st.st_mode))
    return TFolderCheck::fcLink;
  if (!S_ISDIR(st.st_mode))
    return TFolderCheck::fcNotFolder;
  if (st.st_uid != ::geteuid())
    return TFolderCheck::fcOtherOwner;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return TFolderCheck::fcNotWritable;
  return TFolderCheck::fcOk;
}

std::filesystem::path SelfExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

bool StartProgram(const std::filesystem::path &aProgram, const std::vector<std::string> &aArguments) {
  return StartProgram(aProgram, aArguments, {});
}

bool StartProgram(const std::filesystem::path &aProgram, const std::vector<std::string> &aArguments,
                  const std::vector<int> &aKeepOpen) {
  std::vector<std::string> args;
  args.push_back(aProgram.string());
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0)
    return false;
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // A dup2 onto the same number clears close-on-exec in the child only.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  for (int fd : aKeepOpen)
    posix_spawn_file_actions_adddup2(&actions, fd, fd);
  const int rc = posix_spawn(&child, aProgram.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return false;
  // The child runs in a session of its own; it is reaped when it ends, so
  // no finished program lingers as a zombie of this one.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

} // namespace platform
