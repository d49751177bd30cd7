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

// A name beside aTarget for a file that is written first and then moved over
// aTarget: aTarget + ".~<pid>_<n>.tmp", unique within the process. A name so
// long that this would pass the file system's 255 bytes is cut first.
std::filesystem::path SiblingTempName(const std::filesystem::path &aTarget);
// Whether aName (a bare file name) has the form of SiblingTempName's names:
// a listing of scans or photographs never takes such a file as its own.
bool IsSiblingTempName(std::string_view aName);

// A save that replaces a file whole: the new content goes into a temporary
// file of its own beside the file, which takes the file's name only once it
// is complete and on disk. Readers and a crash see the old file or the new
// one, never a part.
// - The temporary file is made exclusively (never an existing file or a link
//   planted at its name), named as SiblingTempName says, so listings skip it.
// - A name that is a link stays one: the file it leads to gets the content.
// - The new file takes the old one's permission bits, and its owner and
//   group where this user may set them; a new file gets the usual 0666
//   less the umask.
// - The new file keeps the old one's extended attributes, its access
//   control list among them (where the file system keeps them).
// - While the save runs, the file is held under an advisory lock: a second
//   program saving the same file is told (EWOULDBLOCK) instead of replacing
//   the first's content. The temporary file is locked as well, so the ones
//   left by ended runs (a crash, kill -9) are known and removed at the next
//   save of the file. Where the file system gives no locks (some network
//   shares), the save goes on unlocked, as for a single program.
// - A pipe, socket or device at the name is refused (EINVAL): it is no
//   file to replace, and opening a pipe may wait for good.
// Dropping the object without Commit removes the temporary file.
class TReplacingFile {
public:
  TReplacingFile() = default;
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile &) = delete;
  TReplacingFile &operator=(const TReplacingFile &) = delete;

  // Locks aTarget (when it exists) and makes the empty temporary file. False
  // with Errno() on failure: EWOULDBLOCK when another program is saving the
  // file; EACCES or EPERM when the folder takes no new file (LockHeld() then
  // tells whether the file itself is held, so that the caller may write it
  // in place under the lock).
  // Without aLockTarget the save neither takes nor heeds the lock (for files
  // several programs may write at once, the last one's standing); copies of
  // ended saves still go when no locked save of the file runs.
  bool Create(const std::filesystem::path &aTarget, bool aLockTarget = true);
  // The permission bits of a file made new (less the umask); 0666 unless
  // set before Create (a settings store of the user's own sets 0600).
  void SetNewFileMode(unsigned aMode) { FNewFileMode = aMode & 07777; }
  // The temporary file, open read-write as Descriptor() (-1 when none).
  const std::filesystem::path &Path() const { return FTemp; }
  int Descriptor() const { return FFd; }
  // The file that is replaced (a link's end) and whether it existed.
  const std::filesystem::path &Target() const { return FTarget; }
  bool TargetExisted() const { return FTargetExisted; }
  // Which file was locked (invalid when the target did not exist).
  TFileIdentity TargetIdentity() const;
  // Whether the target is held open (and locked, where the file system gives
  // locks) for this save.
  bool LockHeld() const { return FLockFd >= 0; }
  // Whether the lock was given: false on a file system without locks.
  bool Locked() const { return FLocked; }
  int Errno() const { return FErrno; }
  // Appends aSize bytes through Descriptor(); false (Errno() set) on failure.
  bool Write(const void *aData, size_t aSize);
  // Flushes the temporary file's bytes (written through Descriptor() or by
  // name), gives it the target's mode, renames it over the target and
  // flushes the folder. False with Errno() and the target as it was (the
  // temporary file removed) on failure.
  bool Commit();
  // Removes the temporary file (when not committed) and lets the lock go.
  void Discard();

private:
  bool Fail(int aErrno);
  bool LockTarget();
  bool MakeTemp();
  void RemoveStale() const;
  std::filesystem::path FTarget;
  std::filesystem::path FTemp;
  int FFd = -1;
  int FLockFd = -1;
  bool FLocked = false;
  unsigned FNewFileMode = 0666;
  bool FTargetExisted = false;
  int FErrno = 0;
};

// The file a save of aName replaces: where aName is a link, the file the
// links lead to (made or not).
std::filesystem::path SaveTargetOf(const std::filesystem::path &aName);

// Why a save of aTarget failed with aErrno, in words for the user: the file
// or folder concerned (for a link, the file it leads to and that file's
// folder, where the new copy is made) and what to do. For a full disk it
// names the room the save needs (aNeeded bytes, when known, >= 0) and the
// room free there.
std::string DescribeSaveFailure(int aErrno, const std::filesystem::path &aTarget, int64_t aNeeded = -1);

// Whether aFile is the temporary file of a save this process runs (a
// TReplacingFile's Path()): a writer given that file writes into it
// directly, since the running save already replaces the file whole.
bool IsRunningSaveTemp(const std::filesystem::path &aFile);

// Takes flock(aOperation) on aFd. 1 when the lock is held, 0 when the file
// system gives no locks (flock refused with EBADF, ENOLCK, EOPNOTSUPP or
// EINVAL, as on some network shares: the caller goes on unlocked), -1 with
// errno when the lock is refused (EWOULDBLOCK: another holds it).
int LockForSave(int aFd, int aOperation);
// For tests: the function LockForSave calls in place of flock (nullptr:
// flock itself). Returns the one set before.
using TFlockFunction = int (*)(int, int);
TFlockFunction SetFlockFunction(TFlockFunction aFunction);

// Removes the temporary files that ended saves of aTarget left beside it,
// when no save of it runs now. Returns how many were removed.
int RemoveStaleSiblingTemps(const std::filesystem::path &aTarget);

// Moves a file to aTarget (to the file it leads to, when aTarget is a link),
// replacing an existing target in one step (readers see the old file or the
// new one, never a part), and flushes the folder. Across filesystems, where a
// rename is refused, the file is copied next to the target under a name of
// its own, flushed to disk, renamed over the target and only then removed
// from its old place; copies that moves killed on the way left beside the
// target go first. False on failure: the target is then as it was;
// aErrno (when given) gets the cause.
bool MoveFileReplacing(const std::filesystem::path &aSource, const std::filesystem::path &aTarget,
                       int *aErrno = nullptr);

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
