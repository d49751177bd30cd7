#pragma once
// Caps the size of files this process may write (as a full disk would), for
// the life of the object. Writes past the cap fail with EFBIG instead of
// raising SIGXFSZ.
#include <sys/resource.h>

#include <csignal>

namespace cvxtest {

class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t aBytes) {
    FOk = getrlimit(RLIMIT_FSIZE, &FOld) == 0;
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = FOld;
    small.rlim_cur = aBytes;
    FOk = FOk && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  // False when the cap could not be set.
  bool Ok() const { return FOk; }

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
  bool FOk = false;
};

} // namespace cvxtest
