#pragma once
// How this program replaces a file: a new copy beside it that takes its
// name once complete and on disk (TReplacingFile), the writing of a whole
// buffer to a descriptor, the writing of a file in place where its folder
// takes no new file, moves across disks, and the words for a failed save.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/FileMapping.h"

namespace platform {

// Causes of a failed save of this program's own, beside the system's errno
// numbers (which stay below 4096): DescribeSaveFailure words them.
// The file under the target's name is no longer the one the save began
// from (another program or machine replaced or rewrote it meanwhile): the
// save was not made, so as not to put the other's content out of sight.
inline constexpr int kSaveTargetChanged = 0x10001;
// The save's copy beside the target is gone (another program removed it).
inline constexpr int kSaveCopyRemoved = 0x10002;

// Writes aSize bytes of aData to aFd, however many writes it takes. False
// with errno on failure (EIO for a write that took nothing).
bool WriteAll(int aFd, const void *aData, size_t aSize);
// Makes the file aFd (open for writing) hold aData and nothing else, on
// disk: room is reserved first, so a full disk leaves the file as it was;
// after that the bytes are written over the old ones, the file cut to
// their length and flushed. False with errno on failure.
bool WriteInPlace(int aFd, const void *aData, size_t aSize);

// A name beside aTarget for a file that is written first and then moved
// over aTarget: aTarget + ".~<pid>-<start>_<n>@<machine>.tmp", unique within
// the process and, by the machine part, among the machines that share the
// folder; the process's start (ProcessStartTicks) tells the process from a
// later one with its pid. A name so long that this would pass the file
// system's 255 bytes is cut first.
std::filesystem::path SiblingTempName(const std::filesystem::path &aTarget);
// The machine part of the copy names made on the host aHostName: a
// readable part (at most 40 bytes of letters, digits, "." and "-"; any other
// byte a "-") and "-" with 12 hex digits of a hash of the whole name and of
// aMachineKey, so that host names told apart only by bytes the readable
// part drops or cuts get parts of their own, and so do two machines of one
// host name. Empty for an empty name.
std::string MachinePartOf(std::string_view aHostName, std::string_view aMachineKey = {});
// The machine part of this process's copy names: its host name with the
// key that tells its process numbers from another machine's (the kernel's
// boot and the process namespace).
std::string ThisMachinesPart();
// When process aPid started, in clock ticks since boot; 0 when unknown.
uint64_t ProcessStartTicks(pid_t aPid);
// Whether aName (a bare file name) has the form of SiblingTempName's names
// (or of earlier ones, without the machine): a listing of scans or
// photographs never takes such a file as its own.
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
//   save of the file: this machine's whose process is gone, another
//   machine's (whose processes and locks cannot be seen from here) only
//   when a day old. Where the file system gives no locks (some network
//   shares), the save goes on unlocked.
// - Locks or not, right before the rename the name must still hold the file
//   the save began from (the same file, size and time of change): where
//   locks are missing or seen only by each machine itself, a save of another
//   machine may have replaced it meanwhile. Then the save is refused
//   (kSaveTargetChanged), not put over the other's. A share's client may
//   answer a look at the name from what it kept of it (an sshfs or NFS
//   client keeps a name's attributes for seconds, and sshfs numbers files
//   by their path), so the file's first bytes are read through a fresh
//   open too, which such clients answer from the server, and compared with
//   what they were when the save began (SetCheckedBytes). A name that
//   cannot be looked at then refuses the save with the cause: the new file
//   would not get the old one's mode, ACL and attributes.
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
  // file; EACCES or EPERM when the folder takes no new file (InPlaceOnly()
  // then tells whether the file itself is held, so that the caller may
  // write it in place under the lock).
  // Without aLockTarget the save neither takes nor heeds the lock, nor
  // checks the target before the rename (for files several programs may
  // write at once, the last one's standing); copies of ended saves still go
  // when no locked save of the file runs.
  bool Create(const std::filesystem::path &aTarget, bool aLockTarget = true);
  // The permission bits of a file made new (less the umask); 0666 unless
  // set before Create (a settings store of the user's own sets 0600).
  void SetNewFileMode(unsigned aMode) { FNewFileMode = aMode & 07777; }
  // How many of the target's first bytes the check before the rename reads
  // afresh and compares (set before Create): the part every save renews (a
  // key), or up to 1 MB by default, a small file's whole content.
  void SetCheckedBytes(size_t aBytes) { FCheckedBytes = aBytes; }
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
  // Whether the target's folder is on a network share (NFS, SMB, a FUSE
  // file system such as sshfs): there another machine may save the file,
  // and its client may keep what it saw of it.
  bool OnShare() const { return FOnShare; }
  int Errno() const { return FErrno; }
  // Create failed because the folder takes no new file (EACCES, EPERM).
  bool NoNewFile() const { return FNoNewFile; }
  // ... while the file itself is held for this save and this user may write
  // it: it can only be written in place (which a crash during the write
  // leaves half old, half new: callers ask first).
  bool InPlaceOnly() const;
  // Writes aData into the held file itself (WriteInPlace), when InPlaceOnly.
  // False with Errno() on failure.
  bool WriteTargetInPlace(const void *aData, size_t aSize);
  // Appends aSize bytes through Descriptor(); false (Errno() set) on failure.
  bool Write(const void *aData, size_t aSize);
  // Whether the temporary file no longer stands under its name (another
  // program removed it): a failure writing or flushing it is told so.
  bool CopyRemoved() const;
  // Flushes the temporary file's bytes (written through Descriptor() or by
  // name), gives it the target's mode, checks that the target is still the
  // file the save began from, renames it over the target and flushes the
  // folder. False with Errno() and the target as it was (the temporary file
  // removed) on failure.
  bool Commit();
  // Removes the temporary file (when not committed) and lets the lock go.
  void Discard();

private:
  // What stands under the target's name: which file, its size and time of
  // change.
  struct TStamp {
    bool Exists = false;
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0, ChangeNs = 0;
    bool operator==(const TStamp &) const = default;
  };
  static TStamp NamedStamp(const std::filesystem::path &aName);
  static TStamp HeldStamp(int aFd);
  // The first FCheckedBytes of what the target's name holds, read through
  // an open of its own; false with errno when it cannot be read (ENOENT: no
  // file).
  bool ReadFirstBytes(std::string &aBytes) const;
  bool Fail(int aErrno, bool aNoNewFile = false);
  bool LockTarget();
  bool MakeTemp();
  std::filesystem::path FTarget;
  std::filesystem::path FTemp;
  int FFd = -1;
  int FLockFd = -1;
  bool FLocked = false;
  bool FCheckTarget = false;
  bool FNoNewFile = false;
  bool FOnShare = false;
  TStamp FBeganFrom;
  std::string FBeganBytes;
  bool FBytesKnown = false;
  size_t FCheckedBytes = size_t(1) << 20;
  unsigned FNewFileMode = 0666;
  bool FTargetExisted = false;
  int FErrno = 0;
};

// The file a save of aName replaces: where aName is a link, the file the
// links lead to (made or not).
std::filesystem::path SaveTargetOf(const std::filesystem::path &aName);

// Why a save of aTarget failed with aErrno (or one of the causes above), in
// words for the user: the file or folder concerned (for a link, the file it
// leads to and that file's folder, where the new copy is made) and what to
// do. For a full disk it names the room the save needs (aNeeded bytes, when
// known, >= 0) and the room free there.
std::string DescribeSaveFailure(int aErrno, const std::filesystem::path &aTarget, int64_t aNeeded = -1);

// True once per run for each folder, the first time a save there found its
// file system giving no locks, or giving a client no true answer: the caller
// then tells the user what that means (NoLocksNotice).
bool FirstSaveWithoutLocksIn(const std::filesystem::path &aFolder);
std::string NoLocksNotice(const std::filesystem::path &aFolder);
// Whether the share under aFolder may answer this client from what it kept
// of a file, even at an open (NFS mounted "nocto", SMB "cache=loose"): there
// no look tells another machine's save, and two machines saving one file
// can overwrite each other's. MountHidesOtherSaves decides from a mount's
// file system type and options, as /proc/self/mountinfo gives them.
bool ShareHidesOtherSaves(const std::filesystem::path &aFolder);
// Whether aFolder is on a network file system (NFS, SMB, AFS, 9P, Ceph, or
// FUSE, which sshfs is).
bool OnNetworkShare(const std::filesystem::path &aFolder);
bool MountHidesOtherSaves(std::string_view aType, std::string_view aOptions);
std::string HiddenSavesNotice(const std::filesystem::path &aFolder);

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

} // namespace platform
