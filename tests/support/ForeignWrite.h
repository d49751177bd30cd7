#pragma once
// Writes of another program into an open scan's file, for the tests of what
// a drawing and a save make of them.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalog.h"

namespace cvxtest {

// Packs a 20000 file's header again with a fresh key, as every save of this
// program into the file itself does; false when it is no such header.
inline bool RenewHeaderKey(const std::filesystem::path &aPath) {
  const int fd = ::open(aPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  uint8_t stored[kCatalogHeaderSize];
  TCatalogHeader plain;
  bool ok = ::pread(fd, stored, sizeof stored, 0) == ssize_t(sizeof stored) && UnpackCatalogHeader(stored, plain);
  if (ok) {
    PackCatalogHeader(plain, stored);
    ok = ::pwrite(fd, stored, sizeof stored, 0) == ssize_t(sizeof stored);
  }
  ::close(fd);
  return ok;
}

// The clock of the scans' looks at their files, moved on by the test alone.
class TLookClock {
public:
  TLookClock()
      : FBefore(TScanPointsCatalog::SetForeignWriteClock([this] { return FNow; })) {}
  ~TLookClock() { TScanPointsCatalog::SetForeignWriteClock(FBefore); }
  TLookClock(const TLookClock &) = delete;
  TLookClock &operator=(const TLookClock &) = delete;
  void Advance(std::chrono::milliseconds aStep) { FNow += aStep; }

private:
  std::chrono::steady_clock::time_point FNow{std::chrono::hours(1)};
  TScanPointsCatalog::TForeignWriteClock FBefore;
};

} // namespace cvxtest
