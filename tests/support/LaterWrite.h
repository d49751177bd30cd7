#pragma once
// Moves a file's time of change aSeconds on, as a later write by another
// program leaves it, without waiting for the clock (a write within the same
// clock tick may keep the time).
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace cvxtest {

inline bool LaterChangeTime(const std::filesystem::path &aPath, int aSeconds = 5) {
  struct stat st {};
  if (::stat(aPath.c_str(), &st) != 0)
    return false;
  timespec t[2] = {st.st_atim, st.st_mtim};
  t[1].tv_sec += aSeconds;
  return ::utimensat(AT_FDCWD, aPath.c_str(), t, 0) == 0;
}

} // namespace cvxtest
