/*
 * General helpers used across the system: a delay that keeps messages flowing, memory and kernel
 * queries, decimal rounding and locale-aware number text, ini float storage, path string handling,
 * and file-tree listing, deletion and copying. Number text rounds through the ties-to-even
 * helpers, so shown and stored values agree on ties. Ini floats are written with a point and read
 * back accepting a point or a comma. Listing and deletion never follow a folder link twice or into
 * its target.
 */
#include "foundation/vrxSystem.h"

#include "foundation/vrxRound.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "platform/System.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

uint8_t StorageMode = 0;

void TDelay::Delay(int32_t aInterval) {
  using namespace std::chrono;
  // A negative interval counts as 0: messages are then processed once and the call returns.
  FTimer = steady_clock::now() + milliseconds(aInterval > 0 ? aInterval : 0);
  for (;;) {
    platform::ProcessMessages();
    auto now = steady_clock::now();
    if (now >= FTimer)
      return;
    // Short naps keep the interface responsive without spinning a core.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(FTimer - now, milliseconds(5)));
  }
}

void DelayMs(int32_t aMilliseconds) {
  TDelay delay;
  delay.Delay(aMilliseconds);
}

uint32_t GetTotalAddrSpace() {
  // Bytes the allocator holds, in its main arena plus separately mapped blocks, capped at the
  // 32-bit maximum.
  struct mallinfo2 mi = ::mallinfo2();
  uint64_t total = static_cast<uint64_t>(mi.arena) + static_cast<uint64_t>(mi.hblkhd);
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

std::string GetTempDir() { return AddBackslash(platform::TempPath().string()); }

bool GetOSVersion(int32_t &aMajor, int32_t &aMinor, int32_t &aBuild) {
  int major = 0, minor = 0, build = 0;
  if (!platform::KernelVersion(major, minor, build))
    return false;
  // The outputs are written only when the kernel version was read; on failure they keep their
  // values.
  aMajor = major;
  aMinor = minor;
  aBuild = build;
  return true;
}

namespace {

// Keeps the count of decimals within the power table below: -2 gives 0 and 12 gives 9.
int32_t ClampDecimals(int32_t aDecimals) { return aDecimals < 0 ? 0 : (aDecimals > 9 ? 9 : aDecimals); }

double PowerOfTen(int32_t aDecimals) {
  static const double kPowers[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  return kPowers[ClampDecimals(aDecimals)];
}

} // namespace

// Scales, rounds ties to even, then scales back: 0.125 with 2 decimals gives 12.5, which rounds to
// 12, so the result is 0.12.
double RoundToDecimals(double aValue, int32_t aDecimals) {
  double p = PowerOfTen(aDecimals);
  return RoundHalfEven(aValue * p) / p;
}

// Gives exactly the clamped number of decimals with the locale's separator; NaN and infinities
// take the platform's general form.
std::string FloatToStrDecimals(double aValue, int32_t aDecimals) {
  if (!std::isfinite(aValue))
    return platform::FloatToStrGeneral(aValue);
  const int32_t n = ClampDecimals(aDecimals);
  const char sep = platform::DecimalSeparator();
  int64_t r = 0;
  std::string s;
  if (TryRound64(aValue * PowerOfTen(n), r)) {
    // Always the plain fixed-point form, built from the rounded whole number
    // of steps (a general form would give "4E-6" for tiny values).
    s = std::to_string(r < 0 ? -(r + 1) + uint64_t(1) : uint64_t(r));
    // Left-pads so that a digit precedes the separator: r = 5 with 3 decimals becomes "0005", then
    // "0.005".
    if (s.size() <= size_t(n))
      s.insert(0, size_t(n) + 1 - s.size(), '0');
    // With 0 decimals the separator lands at the end, as the branch below also does.
    s.insert(s.size() - size_t(n), 1, sep);
    if (r < 0)
      s.insert(0, 1, '-');
    return s;
  }
  // Too large for 64 bits: no fraction is left to round.
  char buf[400];
  // 400 chars hold the at most 309 integral digits of any double, plus its sign, point and up to 9
  // decimals.
  const auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::fixed, n);
  s.assign(buf, res.ptr);
  // to_chars always writes '.'; it is swapped for the locale separator, or the separator is
  // appended when there are no decimals.
  const size_t dot = s.find('.');
  if (dot != std::string::npos)
    s[dot] = sep;
  else
    s += sep;
  return s;
}

// Only the first locale separator is replaced; any later ones stay.
std::string ReplaceDecimalSeparator(const std::string &aText, char aChar) {
  std::string s = aText;
  size_t pos = s.find(platform::DecimalSeparator());
  if (pos != std::string::npos)
    s[pos] = aChar;
  return s;
}

std::string NormalizeDecimalSeparator(const std::string &aText) {
  const char sep = platform::DecimalSeparator();
  std::string s = aText;
  size_t pos = s.find(',');
  if (pos != std::string::npos)
    s[pos] = sep;
  pos = s.find('.');
  if (pos != std::string::npos)
    s[pos] = sep;
  return s;
}

// A missing key, or text the locale parser rejects, gives aDefault.
double ReadIniFloat(const platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                    double aDefault) {
  if (!aIni.ValueExists(aSection, aKey))
    return aDefault;
  double v = 0.0;
  if (!platform::StrToFloatLocale(NormalizeDecimalSeparator(aIni.ReadString(aSection, aKey, "")), v))
    return aDefault;
  return v;
}

void WriteIniFloat(platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                   double aValue) {
  // Written with a point whatever the locale, the form ReadIniFloat reads back.
  aIni.WriteString(aSection, aKey, ReplaceDecimalSeparator(platform::FloatToStrGeneral(aValue), '.'));
}

// Takes the fraction of a day count times 86400: 0.25 gives 21600. trunc goes toward zero, so a
// negative value gives negative seconds.
double SecondsOfDay(double aDateTime) { return (aDateTime - std::trunc(aDateTime)) * 86400.0; }

// The separator added is '/'; an empty path stays empty.
std::string AddBackslash(const std::string &aPath) {
  if (aPath.empty() || aPath.back() == '/')
    return aPath;
  return aPath + "/";
}

// Drops one trailing '/', then cuts after the last '/': "a/b/c/" and "a/b/c" both give "a/b/", and
// a bare name gives "".
std::string GetParentDir(const std::string &aPath) {
  std::string s = aPath;
  if (!s.empty() && s.back() == '/')
    s.pop_back();
  size_t pos = s.rfind('/');
  if (pos == std::string::npos)
    return std::string();
  return s.substr(0, pos + 1);
}

// Gives the one-based position of the last occurrence, or 0 when it is absent or aSubText is
// empty: "b" in "abcb" gives 4.
int32_t LastPos(const std::string &aSubText, const std::string &aText) {
  if (aSubText.empty())
    return 0;
  size_t pos = aText.rfind(aSubText);
  return pos == std::string::npos ? 0 : static_cast<int32_t>(pos + 1);
}

// Climbs aBase one folder per "../" until it prefixes aPath: base "/x/y/" and path "/x/z/f" give
// "../z/f". When no ancestor matches, base empties and all of aPath follows the steps.
std::string GetRelativePath(const std::string &aBase, const std::string &aPath) {
  std::string result;
  std::string base = aBase;
  // The base must begin the path: a folder name that merely occurs inside the
  // path is no common ancestor.
  while (!base.empty() && aPath.compare(0, base.size(), base) != 0) {
    result += "../";
    base = GetParentDir(base);
  }
  return result + aPath.substr(base.size());
}

// The filter alternates description and mask, separated by '|'. For "Text|*.txt|All|*.*", index 1
// skips one bar, drops "*" and gives ".txt". A mask is found only when a '|' follows it.
std::string GetFilterExt(const std::string &aFilter, int32_t aIndex) {
  if (aIndex < 1)
    return std::string();
  std::string f = aFilter;
  // The count is kept in 64 bits so that 2 * aIndex cannot overflow.
  for (int64_t i = 0; i < 2 * static_cast<int64_t>(aIndex) - 1; ++i) {
    size_t pos = f.find('|');
    if (pos == std::string::npos)
      return std::string();
    f.erase(0, pos + 1);
  }
  if (!f.empty())
    f.erase(0, 1); // the "*" of the mask
  size_t pos = f.find('|');
  if (pos == std::string::npos)
    return std::string();
  return f.substr(0, pos);
}

namespace {

// Identifies a folder by device and inode, so one reached through different paths or links
// compares equal.
struct RDirId {
  dev_t Dev;
  ino_t Ino;
  bool operator<(const RDirId &o) const { return Dev != o.Dev ? Dev < o.Dev : Ino < o.Ino; }
};

// Recurses into subfolders before adding this folder's matching entries of any kind. aFolder must
// end in '/'.
void FindFilesIn(const std::string &aFolder, const std::string &aMask, std::vector<std::string> &aList,
                 bool aTopOnly, std::set<RDirId> &aVisited) {
  std::vector<platform::RDirEntry> entries;
  if (!platform::ListDirectory(aFolder, entries))
    return;
  if (!aTopOnly) {
    for (const auto &e : entries) {
      if (!e.IsDirectory && !e.IsSymlink)
        continue;
      std::string sub = aFolder + e.Name + "/";
      // stat follows links, so a link to a folder is entered, while a link to a file and a broken
      // link are skipped.
      struct stat st {};
      if (::stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        continue;
      // A linked folder is entered once: a link back to an ancestor would
      // otherwise recurse without end.
      if (!aVisited.insert(RDirId{st.st_dev, st.st_ino}).second)
        continue;
      FindFilesIn(sub, aMask, aList, aTopOnly, aVisited);
    }
  }
  for (const auto &e : entries)
    if (platform::MatchesMask(e.Name, aMask))
      aList.push_back(aFolder + e.Name);
}

// Empties the folder open as aDirFd without following any link; closes aDirFd.
void DeleteContents(int aDirFd) {
  // fdopendir takes over aDirFd, and closedir at the end closes it; when fdopendir fails, the
  // descriptor is closed here.
  DIR *d = ::fdopendir(aDirFd);
  if (!d) {
    ::close(aDirFd);
    return;
  }
  // All names are gathered before any is removed, so the removals do not disturb the readdir walk.
  std::vector<std::pair<std::string, bool>> names;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW, a link to a folder counts as a plain entry, so only the link is
    // removed and never its target's contents.
    bool isDir = ::fstatat(aDirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    names.emplace_back(std::move(name), isDir);
  }
  for (const auto &[name, isDir] : names) {
    if (isDir) {
      // If the name has become a link, the open fails and nothing beneath it is touched.
      int sub = ::openat(aDirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0)
        DeleteContents(sub);
      ::unlinkat(aDirFd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(aDirFd, name.c_str(), 0);
    }
  }
  ::closedir(d);
}

} // namespace

void FindFiles(const std::string &aFolder, const std::string &aMask, std::vector<std::string> &aList,
               bool aTopOnly) {
  // Emptied first, so a missing folder, or a path that is no folder, yields an empty list.
  aList.clear();
  struct stat st {};
  if (aFolder.empty() || ::stat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  // The start folder counts as visited, so a link back to it is not entered.
  std::set<RDirId> visited{RDirId{st.st_dev, st.st_ino}};
  FindFilesIn(AddBackslash(aFolder), aMask, aList, aTopOnly, visited);
}

bool DeleteDirectory(const std::string &aFolder) {
  std::string path = aFolder;
  // Trailing slashes are stripped (a lone "/" stays), because with one lstat would report the
  // link's target rather than the link.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path.empty())
    return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return false;
  if (S_ISLNK(st.st_mode))
    return ::unlink(path.c_str()) == 0; // the link goes, its target stays
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  DeleteContents(fd);
  // Success rests on rmdir alone: any entry left behind keeps the folder non-empty.
  return ::rmdir(path.c_str()) == 0;
}

bool CopyFileByBlocks(const std::string &aSource, const std::string &aDestination) {
  int in = ::open(aSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat sst {}, dst {};
  // stat follows links, so a destination link is judged by the file it names; the existing mode is
  // reused below.
  const bool had = ::stat(aDestination.c_str(), &dst) == 0;
  if (::fstat(in, &sst) != 0 || (had && !S_ISREG(dst.st_mode)) ||
      (had && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino)) {
    // The destination is no file, or it is the source itself.
    ::close(in);
    return false;
  }
  // The copy is written beside the destination and renamed over it only when
  // whole: a full disk or a read error leaves the old destination in place.
  // A link is followed, so the file it names is what gets replaced.
  std::error_code ec;
  std::filesystem::path target = aDestination;
  if (std::filesystem::is_symlink(target, ec)) {
    // weakly_canonical resolves the whole chain of links; on error the link path stays the target,
    // and the rename then replaces the link itself.
    const std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
    if (!ec)
      target = real;
  }
  // mkostemp fills the X's with a unique suffix and creates the file, beside the target so the
  // final rename stays within one filesystem.
  std::string tmp = target.string() + ".~copyXXXXXX";
  int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  ::fchmod(out, had ? (dst.st_mode & 07777) : 0644);
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t got = ::read(in, buf.data(), buf.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0)
      break;
    // Every byte read must reach the copy; a write that stops short (a full
    // disk, a size limit) is a failed copy.
    const char *p = buf.data();
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      ssize_t put = ::write(out, p, left);
      if (put < 0 && errno == EINTR)
        continue;
      // A write of 0 bytes also fails the copy, so the loop cannot spin.
      if (put <= 0) {
        ok = false;
        break;
      }
      p += put;
      left -= static_cast<size_t>(put);
    }
    if (!ok)
      break;
  }
  // The data reaches the disk before the name points to it; a failing fsync or close, which can
  // report delayed write errors, aborts the copy.
  if (ok && ::fsync(out) != 0)
    ok = false;
  if (::close(out) != 0)
    ok = false;
  ::close(in);
  // rename swaps the file in one step, so readers see either the old file or the complete copy.
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0)
    ok = false;
  // On any failure the temporary file is removed and the destination is left as it was.
  if (!ok)
    ::unlink(tmp.c_str());
  return ok;
}
