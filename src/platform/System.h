#pragma once
// Small services of the operating system: the temporary folder, the computer
// and user names, the kernel version, Windows-style file masks and sorted
// directory listings (the program's folder listings keep the order users know
// from the original platform: by name, ignoring case).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileMapping.h"
#include "platform/ReplacingFile.h"

namespace platform {

// The system's temporary folder ($TMPDIR, else /tmp), without a trailing "/".
std::filesystem::path TempPath();
// A folder of this user's own, closed to others, in a folder shared by users
// (the system temporary folder): aName + "_" + uid in aBase, created with mode
// 0700. When that name is taken by anything but this user's own directory (a
// planted link, say), a fresh mkdtemp folder aName + "_" + uid + "_XXXXXX" is
// used, made once per run for each aBase and aName and found again by later
// calls. Empty when no folder could be made.
std::filesystem::path PrivateUserTempDir(const std::filesystem::path &aBase, const std::string &aName);

// Whether a folder someone named (a setting) may hold this user's files.
enum class TFolderCheck : int {
  fcOk,
  fcMissing,      // nothing of that name
  fcNotFolder,    // a file, not a folder
  fcLink,         // a symbolic link (wherever it points)
  fcOtherOwner,   // a folder of another user
  fcNotWritable   // this user cannot create files in it
};
// Checks the folder itself, never what a link points to (a trailing "/" is
// ignored).
TFolderCheck CheckOwnFolder(const std::filesystem::path &aFolder);
// The cores this process may run on (its affinity), at least 1.
int32_t UsableCores();
// The machine's physical memory in bytes (a large value when unknown).
int64_t PhysicalMemoryBytes();
// The memory that can be had now without swapping ("MemAvailable"; the free
// pages when unknown), no more than what is left under the process's
// address-space limit and under the memory limit of each control group the
// process is in (a container's limit).
int64_t AvailableMemoryBytes();
// What AvailableMemoryBytes is made of; -1 where a reading is not known.
struct RMemoryReadings {
  int64_t Available = -1;    // the system's memory to be had without swapping
  int64_t AddressLimit = -1; // the address-space limit (-1: none)
  int64_t AddressUsed = 0;   // the address space the process holds now
  int64_t GroupLeft = -1;    // the least memory left under a control group's limit
};
int64_t FreeMemoryOf(const RMemoryReadings &aReadings);
// The least memory left under the memory limits of the control groups named
// in aProcCgroup (the text of /proc/self/cgroup), from the group up to the
// root of its hierarchy, found through the mounts of aMountInfo (the text of
// /proc/self/mountinfo) under aRoot: v2's memory.max less memory.current, v1's
// memory.limit_in_bytes less memory.usage_in_bytes, the page cache the group
// can drop (its inactive files) counted as free. -1 when no limit is set.
int64_t ControlGroupMemoryLeft(std::string_view aProcCgroup, std::string_view aMountInfo,
                               const std::filesystem::path &aRoot);
// The address space this process holds now (VmSize), 0 when unknown.
int64_t AddressSpaceUsedBytes();
// The bytes of new files that can be made in aFolder and mapped whole: the
// space free to this user on its disk, and no more than what is left under
// the process's address-space limit, if one is set, or the 47 bits of user
// space.
int64_t MappableBytes(const std::filesystem::path &aFolder);
// The host name; empty when it cannot be had.
std::string ComputerName();
// The login name of the real user; empty when it cannot be had.
std::string UserName();
// The kernel release as numbers ("6.1.0-18-amd64" gives 6, 1, 0; a missing
// part is 0). False when the release cannot be read or does not start with a
// number; the outputs are then untouched.
bool KernelVersion(int &aMajor, int &aMinor, int &aBuild);

// Windows file-mask matching: "*" any run of characters, "?" exactly one
// character (one UTF-8 sequence), letters compare ignoring ASCII case, and a
// mask ending in ".*" also matches names without that dot ("*.*" matches
// every name, "x.*" matches "x").
bool MatchesMask(std::string_view aName, std::string_view aMask);

// Orders names as the listings do: ASCII letters folded to upper case, bytes
// compared as unsigned; names equal under folding fall back to plain byte order.
bool ListingLess(std::string_view aLeft, std::string_view aRight);

struct RDirEntry {
  std::string Name;
  bool IsDirectory = false; // a real folder, not a link to one
  bool IsSymlink = false;
};
// The entries of a folder, sorted by ListingLess, without "." and "..". False
// when the folder cannot be read (aEntries is then empty).
bool ListDirectory(const std::filesystem::path &aFolder, std::vector<RDirEntry> &aEntries);

// The entries matching aMask in a folder a user chose (aFolder, ending with
// "/") and in its sub-folders, each sub-folder's before the folder's own, in
// listing order; each folder is read once. Links to folders are not
// followed: one leading into aFolder names a folder listed under its own path
// anyway, one leading out (to "/", to a home folder) would read the machine;
// those go to aOutsideLinks. Empty when aFolder is no readable folder.
std::vector<std::string> ListFolderTree(const std::string &aFolder, std::string_view aMask,
                                        std::vector<std::string> *aOutsideLinks);

// aText cut to at most aBytes bytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string_view aText, size_t aBytes);

// The running program's own file (from /proc/self/exe); empty when unknown.
std::filesystem::path SelfExecutablePath();
// Starts aProgram with aArguments as they stand (no shell sees them, so no
// character in them has a meaning of its own) and does not wait for it.
// False when it could not be started.
bool StartProgram(const std::filesystem::path &aProgram, const std::vector<std::string> &aArguments);
// The same, and the started program inherits the descriptors aKeepOpen under
// their numbers (with the locks on them), however they were opened.
bool StartProgram(const std::filesystem::path &aProgram, const std::vector<std::string> &aArguments,
                  const std::vector<int> &aKeepOpen);

} // namespace platform
