#pragma once
// Counts the opens and reads of one file by anyone, as the kernel reports
// them (inotify): a look by name (stat) is neither, and neither is a read
// through a mapping made before. Take() after each step: the kernel merges
// identical events left unread.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace cvxtest {

class TFileOpens {
public:
  explicit TFileOpens(const std::filesystem::path &aPath)
      : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        FWatch(FFd < 0 ? -1 : ::inotify_add_watch(FFd, aPath.c_str(), IN_OPEN | IN_ACCESS)) {}
  ~TFileOpens() {
    if (FFd >= 0)
      ::close(FFd);
  }
  TFileOpens(const TFileOpens &) = delete;
  TFileOpens &operator=(const TFileOpens &) = delete;

  bool Valid() const { return FWatch >= 0; }
  // Opens and reads since the last Take.
  struct TCounts {
    int Opens = 0;
    int Reads = 0;
  };
  TCounts Take() {
    TCounts c;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      if (n <= 0)
        break;
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
        c.Opens += (e->mask & IN_OPEN) != 0;
        c.Reads += (e->mask & IN_ACCESS) != 0;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return c;
  }

private:
  int FFd;
  int FWatch;
};

} // namespace cvxtest
