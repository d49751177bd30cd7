#pragma once
// Locks as file systems without local locks give them, for tests of saves
// on network shares. The NFS client emulates flock with a byte-range lock,
// which an exclusive lock can only take through a descriptor open for
// writing: through one open read-only it is refused with EBADF. A server
// without a lock service refuses every lock (ENOLCK).
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/System.h"

namespace cvxtest {

inline int NetworkShareFlock(int aFd, int aOperation) {
  if ((aOperation & LOCK_EX) && (::fcntl(aFd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return ::flock(aFd, aOperation);
}

inline int NoLockServiceFlock(int, int) {
  errno = ENOLCK;
  return -1;
}

// Locks local to each client (sshfs, NFS mounted "nolock"): each machine's
// client grants its flocks, and no machine sees another's. Saves run while
// a TOtherMachine lives stand for another machine's: their locks are
// granted without excluding this machine's saves, or being excluded by them.
inline std::atomic<bool> &OnOtherMachine() {
  static std::atomic<bool> other{false};
  return other;
}

inline int ClientLocalFlock(int aFd, int aOperation) {
  if (OnOtherMachine())
    return 0;
  return ::flock(aFd, aOperation);
}

class TOtherMachine {
public:
  TOtherMachine() { OnOtherMachine() = true; }
  ~TOtherMachine() { OnOtherMachine() = false; }
  TOtherMachine(const TOtherMachine &) = delete;
  TOtherMachine &operator=(const TOtherMachine &) = delete;
};

// Puts aFunction in place of flock for the saves of its lifetime.
class TFlockStandIn {
public:
  explicit TFlockStandIn(platform::TFlockFunction aFunction) : FBefore(platform::SetFlockFunction(aFunction)) {}
  ~TFlockStandIn() { platform::SetFlockFunction(FBefore); }
  TFlockStandIn(const TFlockStandIn &) = delete;
  TFlockStandIn &operator=(const TFlockStandIn &) = delete;

private:
  platform::TFlockFunction FBefore;
};

} // namespace cvxtest
