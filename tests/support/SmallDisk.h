#pragma once
// A small disk for tests of full disks: a memory file system of a given size
// mounted over a folder in the mount namespace of a forked child, which runs
// the test's body there. Only root can make one; the test skips elsewhere.
#include <cerrno>
#include <cstdio>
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

// The same small disk for tests that cannot fork (a window test's child
// would share its X connection): the calling thread leaves the process's
// mount namespace (the threads it starts later follow it; those running
// already, and the rest of the machine, never see the disk) and mounts the
// disk over aFolder until the object is destroyed. Only root can.
class TSmallDiskHere {
public:
  TSmallDiskHere(const std::filesystem::path &aFolder, const std::string &aSize) : FFolder(aFolder) {
    const std::string options = "size=" + aSize;
    FMounted = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", aFolder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TSmallDiskHere() {
    if (FMounted)
      ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  TSmallDiskHere(const TSmallDiskHere &) = delete;
  TSmallDiskHere &operator=(const TSmallDiskHere &) = delete;
  // False: no small disk could be made here.
  bool Mounted() const { return FMounted; }
  // Fills the disk but for aLeft bytes (within a block).
  void Fill(uintmax_t aLeft = 0) const {
    std::error_code ec;
    const std::filesystem::path filler = FFolder / ".filler";
    const uintmax_t free = std::filesystem::space(FFolder, ec).available;
    if (ec || free <= aLeft)
      return;
    if (FILE *f = std::fopen(filler.c_str(), "wb")) {
      const std::string block(4096, 'x');
      for (uintmax_t n = 0; n + aLeft < free; n += block.size())
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size() || std::fflush(f) != 0)
          break;
      std::fclose(f);
    }
  }

private:
  std::filesystem::path FFolder;
  bool FMounted = false;
};

} // namespace cvxtest
