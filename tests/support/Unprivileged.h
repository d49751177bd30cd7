#pragma once
// Runs part of a test as an ordinary user. The superuser passes permission
// bits, so a test of how a read-only file is refused means nothing as root
// (CI runs as root): the body runs in a forked child that drops to the user
// "nobody" first. Run by anyone else, the child keeps its user.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildReport.h"

namespace cvxtest {

// What the child ran as, and how it ended.
struct RUnprivilegedRun {
  bool Ran = false;     // the child dropped its rights and returned
  std::string Output;   // what the body returned
  std::string Failure;  // why it did not run, when it did not
};

inline uid_t UnprivilegedUid() {
  const passwd *pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

inline gid_t UnprivilegedGid() {
  const passwd *pw = ::getpwnam("nobody");
  return pw ? pw->pw_gid : 65534;
}

// Makes aFolder (made by the test) reachable and readable by the child's
// user; with aWritable, also writable (handed to that user when running as
// root). Files in it keep their own modes.
inline void ShareWithUnprivileged(const std::filesystem::path &aFolder, bool aWritable = false) {
  ::chmod(aFolder.c_str(), aWritable ? 0777 : 0755);
  if (aWritable && ::geteuid() == 0)
    (void)::chown(aFolder.c_str(), UnprivilegedUid(), UnprivilegedGid());
}

// Runs aBody in a forked child without the superuser's rights and returns
// what the body returned. The child never returns into the test: it ends
// with _exit, so no destructor of the parent's objects (temporary folders)
// runs twice.
inline RUnprivilegedRun RunUnprivileged(const std::function<std::string()> &aBody) {
  RUnprivilegedRun r;
  int fds[2];
  if (::pipe(fds) != 0) {
    r.Failure = "no pipe";
    return r;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    r.Failure = "no fork";
    return r;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedGid()) != 0 || ::setuid(UnprivilegedUid()) != 0))
      ::_exit(3);
    // A superuser that could come back would make the test meaningless.
    if (::geteuid() == 0 || ::setuid(0) == 0)
      ::_exit(4);
    ReportAndExit(fds[1], aBody);
  }
  ::close(fds[1]);
  r.Output = ReadChildReport(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    r.Ran = true;
  else if (WIFEXITED(status))
    r.Failure = "the child ended with " + std::to_string(WEXITSTATUS(status)) +
                (WEXITSTATUS(status) == 3 ? " (it could not drop to the user nobody)" : "");
  else
    r.Failure = "the child was killed by signal " + std::to_string(WTERMSIG(status));
  return r;
}

} // namespace cvxtest
