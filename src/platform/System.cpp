/*
 * Wraps what this program asks of Linux: the host, user and kernel release, case-blind wildcard
 * matching and ordering of names, folder listings and recursive folder walks, core and memory
 * counts, private temporary folders and the start of detached programs. Free memory is built from
 * several readings: /proc/meminfo or sysconf give what is free, the address-space limit less the
 * process's VmSize caps it, and the memory control groups named in /proc/self/cgroup, found
 * through /proc/self/mountinfo, cap it again; FreeMemoryOf takes the least. ListFolderTree builds
 * on ListDirectory and MatchesMask. The only state kept between calls is PrivateUserTempDir's
 * fallback folders, held under a lock.
 */
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <sched.h>
#include <cerrno>
#include <csignal>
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
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

// The environment of this process, passed to posix_spawn so a started program inherits it.
extern char **environ;

namespace platform {

std::filesystem::path TempPath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (ec || p.empty())
    p = "/tmp";
  // Trailing slashes are dropped, but a lone "/" stays: "/var/tmp//" gives "/var/tmp".
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

std::string ComputerName() {
  // Room past HOST_NAME_MAX: a name of exactly that length needs its ending
  // zero too, and other systems allow up to 255 bytes.
  char buf[256 + 1] = {};
  // One byte less than the buffer is offered, so the buffer's last zero still ends the text when a
  // long name comes back cut without one.
  if (::gethostname(buf, sizeof buf - 1) != 0)
    return std::string();
  return std::string(buf);
}

std::string UserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no bound; 16384 bytes then serve as room.
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd *result = nullptr;
  // Empty when the lookup fails or the user id has no entry.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_name)
    return std::string();
  return std::string(result->pw_name);
}

// Reads up to three dot-separated numbers from the release text and stops at the first byte that
// is not a dot after a number: "6.5.0-14-generic" gives 6, 5, 0 and "5.10" gives 5, 10, 0. False
// only when not even the first number parses.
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

// Upper-cases ASCII letters only; every other byte, UTF-8 ones included, compares as it is.
unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Length of the UTF-8 sequence that starts at aText[i] (1 for stray bytes).
size_t CharLen(std::string_view aText, size_t i) {
  // Counts the continuation bytes (10xxxxxx) that follow, so a "?" and each step of a "*" take a
  // whole character.
  size_t n = 1;
  while (i + n < aText.size() && (static_cast<unsigned char>(aText[i + n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

// n is the name and m the mask. Letters compare byte by byte through Fold. On a mismatch after a
// "*", the star takes one more character and the mask is retried after it: "ab.txt" against
// "*.txt" lets the star take "a", then "ab", after which ".txt" matches to the end.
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
  // Stars left at the end of the mask match the empty rest, so "abc" matches "abc*".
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

// Orders case-blind first, a name before any longer name it begins ("abc" before "abcd"), and
// names equal apart from case by plain bytes ("Abc" before "abc"), so the order stays strict for
// std::sort.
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

// False only when the folder cannot be opened. Entries are sorted by ListingLess, "." and ".."
// left out.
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
    // Looked at without following links, so a link is reported as a link; an entry that cannot be
    // looked at stays in the list as neither folder nor link.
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

// One walk's state: Visited holds the device and inode of each real folder entered, so a folder
// met twice (a bind mount, for one) is read once; OutsideLinks may be null; Out gathers the
// matching paths.
struct RFolderTree {
  std::filesystem::path Root;
  std::string_view Mask;
  std::vector<std::pair<dev_t, ino_t>> Visited;
  std::vector<std::string> *OutsideLinks;
  std::vector<std::string> Out;

  // A canonical path inside Root (canonical too), or Root itself.
  bool Inside(const std::filesystem::path &aPath) const {
    // Compares element by element: "/data/scan" holds "/data/scan/a" but not "/data/scans".
    auto p = aPath.begin();
    for (auto r = Root.begin(); r != Root.end(); ++r, ++p)
      if (p == aPath.end() || *p != *r)
        return false;
    return true;
  }

  // aFolder ends in "/". A folder's subfolders are walked before its own names are matched, so
  // deeper matches come first in Out; folders whose names match the mask are listed as well as
  // files.
  void Read(const std::string &aFolder) {
    std::vector<RDirEntry> entries;
    if (!ListDirectory(aFolder, entries))
      return;
    for (const RDirEntry &e : entries) {
      if (!e.IsDirectory && !e.IsSymlink)
        continue;
      const std::string sub = aFolder + e.Name + "/";
      struct stat st {};
      // stat follows links, and the trailing "/" requires a folder, so a link to a file or to
      // nothing is skipped.
      if (::stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        continue;
      // A link to a folder is never walked through; one that leads outside the root, or whose end
      // cannot be resolved, is reported to OutsideLinks.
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
  // Paths handed out are built from aFolder as given, not from its canonical form: "scans" and
  // "a.tif" give "scans/a.tif".
  RFolderTree tree{std::filesystem::canonical(aFolder, ec), aMask, {}, aOutsideLinks, {}};
  if (aFolder.empty() || ec || ::stat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return {};
  // The root counts as visited, so a folder below that leads back to it is not read again.
  tree.Visited.push_back({st.st_dev, st.st_ino});
  tree.Read(aFolder.back() == '/' ? aFolder : aFolder + "/");
  return std::move(tree.Out);
}


// The CPUs this process may run on (its affinity, as a cpuset or taskset narrows it), else the
// hardware's count, and at least 1.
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
  // Unknown counts as unlimited, so callers do not turn the missing reading into a shortage.
  if (pages <= 0 || size <= 0)
    return INT64_MAX;
  return int64_t(pages) * int64_t(size);
}

namespace {

// The number at the start of aText (blanks before it skipped); false when
// there is none.
bool LeadingNumber(std::string_view aText, int64_t &aValue) {
  size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t'))
    ++i;
  // from_chars skips no blanks itself, hence the loop above.
  return std::from_chars(aText.data() + i, aText.data() + aText.size(), aValue).ec == std::errc();
}

// The value after aKey in a "key value" file such as meminfo or memory.stat.
bool KeyedNumber(std::string_view aText, std::string_view aKey, int64_t &aValue) {
  // The key must end at a blank, tab or ":", and the line must begin with it: "MemAvailable:
  // 8042100 kB" gives 8042100 (the unit is the caller's), and the key "inactive_file" never
  // matches "total_inactive_file". The first such line wins.
  size_t at = 0;
  while (at < aText.size()) {
    const size_t eol = std::min(aText.find('\n', at), aText.size());
    const std::string_view line = aText.substr(at, eol - at);
    if (line.size() > aKey.size() && line.substr(0, aKey.size()) == aKey &&
        (line[aKey.size()] == ' ' || line[aKey.size()] == '\t' || line[aKey.size()] == ':'))
      return LeadingNumber(line.substr(aKey.size() + (line[aKey.size()] == ':' ? 1 : 0)), aValue);
    at = eol + 1;
  }
  return false;
}

// A small text file whole (proc and cgroup files report no size); empty when
// it cannot be read.
std::string SmallFile(const std::filesystem::path &aFile) {
  std::string text;
  if (std::FILE *f = std::fopen(aFile.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    // Stops taking more once 1 MiB is held, so the text stays within about 1 MiB and one 4096-byte
    // chunk.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (size_t(1) << 20))
      text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Keeps empty parts: "a,,b" gives "a", "", "b"; a trailing separator gives a trailing empty part,
// and empty text one empty part.
std::vector<std::string_view> SplitBy(std::string_view aText, char aSeparator) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    const size_t next = aText.find(aSeparator, at);
    parts.push_back(aText.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos)
      return parts;
    at = next + 1;
  }
}

// Mount points write blanks and a few other characters as "\ooo".
std::string Unescaped(std::string_view aField) {
  std::string out;
  for (size_t i = 0; i < aField.size(); ++i) {
    const auto octal = [&](size_t k, char aMost) { return aField[k] >= '0' && aField[k] <= aMost; };
    // Only a backslash with three octal digits, the first at most 3, is decoded ("\040" becomes a
    // blank); any other byte is copied.
    if (aField[i] == '\\' && i + 3 < aField.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
      out += char((aField[i + 1] - '0') * 64 + (aField[i + 2] - '0') * 8 + (aField[i + 3] - '0'));
      i += 3;
    } else {
      out += aField[i];
    }
  }
  return out;
}

// A limit this large is "no limit" (v1 writes the largest page-aligned value).
constexpr int64_t kNoGroupLimit = int64_t(1) << 60;

// The memory left under the limits of one hierarchy, from aLeaf up to aTop.
int64_t HierarchyLeft(const std::filesystem::path &aTop, std::filesystem::path aLeaf, bool aV2) {
  // Walks from the leaf group up to the mount's top, at most 64 levels; at each level with a
  // limit, what is left is the limit less the usage without the inactive file cache, which the
  // kernel can reclaim. Limit 4 GiB, usage 3 GiB, cache 1 GiB leaves 2 GiB; a parent with 8 GiB
  // and 7.5 GiB used, no cache, leaves 0.5 GiB, which is returned. v2's "max" does not parse and
  // counts as no limit; -1 when no level has one.
  int64_t least = -1;
  const std::string top = aTop.lexically_normal().string();
  for (int depth = 0; depth < 64; ++depth) {
    int64_t limit = -1, usage = -1, cache = 0;
    const std::string limitText = SmallFile(aLeaf / (aV2 ? "memory.max" : "memory.limit_in_bytes"));
    if (LeadingNumber(limitText, limit) && limit >= 0 && limit < kNoGroupLimit &&
        LeadingNumber(SmallFile(aLeaf / (aV2 ? "memory.current" : "memory.usage_in_bytes")), usage)) {
      KeyedNumber(SmallFile(aLeaf / "memory.stat"), aV2 ? "inactive_file" : "total_inactive_file", cache);
      // The cache is clamped to the usage, so used is never negative.
      const int64_t used = std::max<int64_t>(0, usage - std::clamp<int64_t>(cache, 0, usage));
      const int64_t left = std::max<int64_t>(0, limit - used);
      least = least < 0 ? left : std::min(least, left);
    }
    const std::string here = aLeaf.lexically_normal().string();
    // Stops once the top itself was read, or at the root of the file system.
    if (here.size() <= top.size() || !aLeaf.has_parent_path() || aLeaf.parent_path() == aLeaf)
      break;
    aLeaf = aLeaf.parent_path();
  }
  return least;
}

} // namespace

int64_t ControlGroupMemoryLeft(std::string_view aProcCgroup, std::string_view aMountInfo,
                               const std::filesystem::path &aRoot) {
  // Where the memory hierarchies are mounted: v2's one tree, v1's memory
  // controller; each with the group path its mount starts at.
  struct TMount {
    std::string Root, Point;
  };
  std::vector<TMount> v2, v1;
  // In a mountinfo line, fields 3 and 4 are the mount's root within its file system and its mount
  // point; after " - " come the type and, third, the options, where a v1 mount names its
  // controllers.
  for (std::string_view line : SplitBy(aMountInfo, '\n')) {
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos)
      continue;
    const std::vector<std::string_view> head = SplitBy(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = SplitBy(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 3)
      continue;
    TMount m{Unescaped(head[3]), Unescaped(head[4])};
    if (tail[0] == "cgroup2")
      v2.push_back(m);
    else if (tail[0] == "cgroup")
      for (std::string_view option : SplitBy(tail[2], ','))
        if (option == "memory")
          v1.push_back(m);
  }
  int64_t least = -1;
  auto take = [&least](int64_t aLeft) {
    if (aLeft >= 0)
      least = least < 0 ? aLeft : std::min(least, aLeft);
  };
  // Each line is "id:controllers:path"; v2's is "0::" with no controllers, and a v1 line counts
  // only when it lists "memory".
  for (std::string_view line : SplitBy(aProcCgroup, '\n')) {
    // "id:controllers:path"; the path may itself hold ":".
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos)
      continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    bool memory = false;
    for (std::string_view c : SplitBy(controllers, ','))
      memory = memory || c == "memory";
    const bool unified = line.substr(0, first) == "0" && controllers.empty();
    if (!unified && !memory)
      continue;
    for (const TMount &m : unified ? v2 : v1) {
      // The group's path below the mount's own root.
      std::string_view below = group;
      // The mount's own root is cut from the group's path: root "/a/b" and group "/a/b/c" leave
      // "/c".
      if (m.Root != "/" && below.substr(0, m.Root.size()) == m.Root)
        below.remove_prefix(m.Root.size());
      const std::filesystem::path top = aRoot / std::filesystem::path(m.Point).relative_path();
      // Mount point "/sys/fs/cgroup" under aRoot "/" and "/c" give the leaf "/sys/fs/cgroup/c".
      const std::filesystem::path leaf = top / std::filesystem::path(std::string(below)).relative_path();
      take(HierarchyLeft(top, leaf, unified));
    }
  }
  // The least over every group and hierarchy, -1 when none has a limit.
  return least;
}

int64_t AddressSpaceUsedBytes() {
  int64_t kb = 0;
  // VmSize is in kB; 0 when it cannot be read.
  return KeyedNumber(SmallFile("/proc/self/status"), "VmSize", kb) && kb > 0 ? kb * 1024 : 0;
}

// A negative reading is unknown and caps nothing; unknown free memory falls back to the machine's
// whole memory. 16 GiB free under an 8 GiB address limit with 6 GiB used gives 2 GiB, and a group
// with 1 GiB left gives 1 GiB. Never below 0.
int64_t FreeMemoryOf(const RMemoryReadings &aReadings) {
  int64_t bytes = aReadings.Available >= 0 ? aReadings.Available : PhysicalMemoryBytes();
  // Under an address-space limit, what the process already holds counts
  // against it.
  if (aReadings.AddressLimit >= 0)
    bytes = std::min(bytes, std::max<int64_t>(0, aReadings.AddressLimit - std::max<int64_t>(0, aReadings.AddressUsed)));
  if (aReadings.GroupLeft >= 0)
    bytes = std::min(bytes, aReadings.GroupLeft);
  return std::max<int64_t>(0, bytes);
}

namespace {

// -1 without a limit; a limit past int64's range is held to INT64_MAX.
int64_t AddressLimitBytes() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    return int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
  return -1;
}

} // namespace

int64_t AvailableMemoryBytes() {
  RMemoryReadings r;
  int64_t kb = 0;
  // MemAvailable, the kernel's estimate that counts reclaimable cache, in kB; without it sysconf's
  // free pages stand in.
  if (KeyedNumber(SmallFile("/proc/meminfo"), "MemAvailable", kb) && kb >= 0)
    r.Available = kb * 1024;
  else {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0)
      r.Available = int64_t(pages) * int64_t(size);
  }
  r.AddressLimit = AddressLimitBytes();
  if (r.AddressLimit >= 0)
    r.AddressUsed = AddressSpaceUsedBytes();
  r.GroupLeft = ControlGroupMemoryLeft(SmallFile("/proc/self/cgroup"), SmallFile("/proc/self/mountinfo"), "/");
  return FreeMemoryOf(r);
}

int64_t MappableBytes(const std::filesystem::path &aFolder) {
  int64_t bytes = int64_t(1) << 47;
  std::error_code ec;
  // An empty folder means the current one; a field the system could not report comes back as all
  // ones and is left out.
  const std::filesystem::space_info disk = std::filesystem::space(aFolder.empty() ? "." : aFolder, ec);
  if (!ec && disk.available != std::uintmax_t(-1))
    bytes = std::min<int64_t>(bytes, int64_t(std::min<std::uintmax_t>(disk.available, INT64_MAX)));
  if (const int64_t limit = AddressLimitBytes(); limit >= 0)
    bytes = std::min<int64_t>(bytes, std::max<int64_t>(0, limit - AddressSpaceUsedBytes()));
  return bytes;
}

// When the byte at the cut is a continuation byte, the cut steps back to that character's lead
// byte: "aé" (61 C3 A9) cut to 2 bytes gives "a".
std::string CutUtf8(std::string_view aText, size_t aBytes) {
  if (aText.size() <= aBytes)
    return std::string(aText);
  size_t end = aBytes;
  // Back over continuation bytes to the start of the sequence that is cut.
  while (end > 0 && (static_cast<unsigned char>(aText[end]) & 0xC0) == 0x80)
    --end;
  return std::string(aText.substr(0, end));
}


namespace {
// A directory (not a link to one) owned by this user, closed to others.
bool IsOwnPrivateFolder(const std::filesystem::path &aFolder) {
  struct stat st {};
  // lstat, so a link planted at the name fails; a folder open to group or others is closed with
  // chmod, and false when that is refused.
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
  // mkdtemp makes a new folder of mode 0700 with a unique ending; an empty path when that fails
  // too.
  std::string templ = (base / (name + "_XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr)
    return {};
  fallback = templ;
  return fallback;
}

// Checked in this order, the first failing one given: missing, link, not a folder, another owner,
// then write and search access for the effective user, both needed to make files in it.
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
  // Empty when /proc cannot be read.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

bool StartProgram(const std::filesystem::path &aProgram, const std::vector<std::string> &aArguments) {
  // Beyond the usual descriptors, none is kept open for the child.
  return StartProgram(aProgram, aArguments, {});
}

bool StartProgram(const std::filesystem::path &aProgram, const std::vector<std::string> &aArguments,
                  const std::vector<int> &aKeepOpen) {
  // args owns the text argv points into, so it must live until posix_spawn returns; argv[0] is the
  // program's path, and posix_spawn does not search PATH.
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
  // A session of its own leaves the child without this program's controlling terminal.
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
  // False when the program could not be started; success does not wait for it.
  if (rc != 0)
    return false;
  // The child runs in a session of its own; it is reaped when it ends, so
  // no finished program lingers as a zombie of this one.
  std::thread([child] {
    int status = 0;
    // Waits again when a signal breaks the wait; the thread ends with the child.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

} // namespace platform
