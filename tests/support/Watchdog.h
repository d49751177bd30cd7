#pragma once
// Runs work that might block in opening a pipe, so that a regression fails
// its test instead of hanging the test program.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace cvxtest {

// Runs aWork on a thread of its own and waits up to aSeconds for it. Work
// still running then is taken to be waiting in an open of the pipe aFifo: the
// pipe's writing end is opened and closed until the work ends (its open then
// returns and its read sees the end of the data), and false is returned.
inline bool FinishesWithoutWaitingOnPipe(const std::function<void()> &aWork, const std::filesystem::path &aFifo,
                                         int aSeconds = 60) {
  std::packaged_task<void()> task(aWork);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  const bool finished = done.wait_for(std::chrono::seconds(aSeconds)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(aFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
      ::close(fd);
  }
  worker.join();
  done.get(); // an exception of the work reaches the test
  return finished;
}

} // namespace cvxtest
