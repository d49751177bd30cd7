#pragma once
// Large work buffers taken straight from the system: zeroed, and backed by
// huge pages when big enough. A buffer of tens of megabytes written at random
// places then costs a handful of page faults and few TLB misses instead of
// thousands of each.
#include <cstddef>
#include <cstdint>

namespace platform {

class TPageBuffer {
public:
  TPageBuffer() = default;
  ~TPageBuffer() { Release(); }
  TPageBuffer(TPageBuffer &&aOther) noexcept;
  TPageBuffer &operator=(TPageBuffer &&aOther) noexcept;
  TPageBuffer(const TPageBuffer &) = delete;
  TPageBuffer &operator=(const TPageBuffer &) = delete;

  // aSize zeroed bytes (the old ones released). aPrefault brings every page
  // in at once, for a buffer that will be written whole. False when the
  // memory cannot be had.
  bool Allocate(size_t aSize, bool aPrefault);
  // Brings every page in now (for a buffer about to be written whole; may
  // run on another thread while nobody touches the buffer).
  void Prefault();
  void Release();
  uint8_t *Data() const { return FData; }
  size_t Size() const { return FSize; }

private:
  void *FBase = nullptr;
  size_t FMapLength = 0;
  uint8_t *FData = nullptr;
  size_t FSize = 0;
};

} // namespace platform
