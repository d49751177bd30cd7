#pragma once
// A small disk for tests of full disks: a memory file system of a given size
// mounted over a folder in the mount namespace of a forked child, which runs
// the test's body there. Only root can make one; the test skips elsewhere.
#include <filesystem>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvxtest {

struct RSmallDiskRun {
  bool Mounted = false; // false: no small disk could be made here
  bool Ended = false;   // the body returned (the child exited normally)
  std::string Output;   // what the body returned
};

// Mounts a memory file system of aSize ("30m") over aFolder in a child and
// returns what aBody, run there, returned. The child ends with _exit, so no
// object of the test is dropped twice.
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
    std::string out;
    try {
      out = aBody();
    } catch (...) {
      ::_exit(5);
    }
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0)
        ::_exit(6);
      done += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    r.Output.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return r;
  r.Mounted = WEXITSTATUS(status) != 77;
  r.Ended = WEXITSTATUS(status) == 0;
  return r;
}

} // namespace cvxtest
