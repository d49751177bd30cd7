#pragma once
// A small disk for tests of full disks: a memory file system of a given size
// mounted over a folder in the mount namespace of a forked child, which runs
// the test's body there. Only root can make one; the test skips elsewhere.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildReport.h"

namespace cvxtest {

struct RSmallDiskRun {
  bool Mounted = false; // false: no small disk could be made here
  bool Ended = false;   // the body returned (the child exited normally)
  std::string Output;   // what the body returned
};

// Mounts a memory file system of aSize ("30m") over aFolder in a child and
// returns what aBody, run there, returned (see ReportAndExit).
inline RSmallDiskRun RunOnSmallDisk(const std::filesystem::path &aFolder, const std::string &aSize,
                                    const std::function<std::string()> &aBody) {
  RSmallDiskRun r;
  int fds[2];
  if (::pipe(fds) != 0)
    return r;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
  if (child == 0) {
    ::close(fds[0]);
    const std::string options = "size=" + aSize;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", aFolder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      ::_exit(77);
    ReportAndExit(fds[1], aBody);
  }
  ::close(fds[1]);
  r.Output = ReadChildReport(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status))
    return r;
  r.Mounted = WEXITSTATUS(status) != 77;
  r.Ended = WEXITSTATUS(status) == 0;
  return r;
}

} // namespace cvxtest
