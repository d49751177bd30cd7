#pragma once
// Forked children for tests: a body run in a child that reports to the test
// through a pipe, and the id of a process that has ended.
#include <cerrno>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace cvxtest {

// Runs aBody in the child and ends the child with _exit (so no object of the
// test is dropped twice): what aBody returned goes to aFd and the child exits
// with 0; 5 when aBody threw, 6 when its report could not be written.
[[noreturn]] inline void ReportAndExit(int aFd, const std::function<std::string()> &aBody) {
  std::string out;
  try {
    out = aBody();
  } catch (...) {
    ::_exit(5);
  }
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(aFd, out.data() + done, out.size() - done);
    if (n <= 0)
      ::_exit(6);
    done += size_t(n);
  }
  ::_exit(0);
}

// What the child wrote to the other end of aFd, up to its end.
inline std::string ReadChildReport(int aFd) {
  std::string report;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(aFd, buf, sizeof buf);
    if (n > 0)
      report.append(buf, size_t(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  return report;
}

// The id of a child that has ended and been waited for (a process that is
// gone, as the maker of a killed save's copy is); -1 when none could be made.
inline pid_t EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  if (child < 0 || ::waitpid(child, nullptr, 0) != child)
    return -1;
  return child;
}

} // namespace cvxtest
