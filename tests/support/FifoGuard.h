#pragma once
// A FIFO named like a file, for tests that code under test never waits on
// one. A writer waits on the other end: should a reader open the FIFO and
// wait for data, the writer lets it go on (to an empty read) and the test
// fails on OpenedByReader instead of hanging.
#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvxtest {

class TFifoGuard {
public:
  explicit TFifoGuard(const std::filesystem::path &aPath) : FPath(aPath) {
    FMade = ::mkfifo(aPath.c_str(), 0600) == 0;
    if (FMade)
      FWriter = std::thread([this] {
        const int fd = ::open(FPath.c_str(), O_WRONLY);
        if (fd >= 0) {
          FOpened = !FReleasing;
          ::close(fd);
        }
      });
  }
  ~TFifoGuard() { Release(); }
  TFifoGuard(const TFifoGuard &) = delete;
  TFifoGuard &operator=(const TFifoGuard &) = delete;

  bool Made() const { return FMade; }
  // Ends the writer (by opening the reading end itself) and tells whether
  // anything else had opened the FIFO for reading before.
  bool OpenedByReader() {
    Release();
    return FOpened;
  }

private:
  void Release() {
    if (!FWriter.joinable())
      return;
    FReleasing = true;
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_NONBLOCK);
    FWriter.join();
    if (fd >= 0)
      ::close(fd);
  }

  std::filesystem::path FPath;
  bool FMade = false;
  std::atomic<bool> FOpened{false}, FReleasing{false};
  std::thread FWriter;
};

} // namespace cvxtest
