#pragma once
// Folders a test cannot make the plain way when it runs as the superuser,
// who passes permission bits and owns what it makes.
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace cvxtest {

// A folder of this user's own that this user cannot write into, or empty when
// there is none: for the superuser only a read-only mount does.
inline std::filesystem::path UnwritableOwnFolder(const std::filesystem::path &aScratch) {
  if (::geteuid() != 0) {
    std::filesystem::create_directory(aScratch);
    std::filesystem::permissions(aScratch, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return aScratch;
  }
  struct stat st {};
  if (::lstat("/proc/sys", &st) == 0 && st.st_uid == 0 && ::access("/proc/sys", W_OK) != 0)
    return "/proc/sys";
  return {};
}

// A folder owned by another user, or empty: the superuser hands aScratch to
// "nobody", anyone else gets "/".
inline std::filesystem::path OtherUsersFolder(const std::filesystem::path &aScratch) {
  if (::geteuid() != 0)
    return "/";
  std::filesystem::create_directory(aScratch);
  return ::chown(aScratch.c_str(), 65534, 65534) == 0 ? aScratch : std::filesystem::path();
}

} // namespace cvxtest
