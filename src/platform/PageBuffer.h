#pragma once
// Large work buffers taken straight from the system: zeroed, and backed by
// huge pages when big enough. A buffer of tens of megabytes written at random
// places then costs a handful of page faults and few TLB misses instead of
// thousands of each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace platform {

// Returns a page buffer's memory to the system.
struct TPageUnmap {
  size_t Length = 0;
  void operator()(uint8_t *aStart) const;
};

// Asks for huge pages behind the whole 2 MB pages within aLength bytes at
// aStart (memory of the process's own, not yet touched, e.g. from a large
// calloc); a hint, small pages serve as well.
void AdviseHugePages(void *aStart, size_t aLength);

// Brings in at once the pages that hold aBytes from aStart (memory of the
// process's own, about to be written whole): one call instead of a fault a
// page, which costs far more on a virtual machine. A hint, as AdviseHugePages.
void PrefaultPages(void *aStart, size_t aBytes);

// Large blocks straight from the system on huge pages, small ones from the
// heap: for vectors of millions of entries grown or filled at random.
void *HugeAllocate(size_t aBytes);
void HugeFree(void *aStart, size_t aBytes);

// aBytes straight from the system, starting at a huge page's start, its
// whole huge pages advised onto huge pages and its last part left on small
// ones: a block of a few megabytes costs a fault a huge page without the
// memory a last, part-used huge page would hold. Null when the system gives
// no such place at once; HugeHeadFree returns it.
void *HugeHeadAllocate(size_t aBytes);
void HugeHeadFree(void *aStart, size_t aBytes);

// Where a block of aBytes goes on huge pages: Own, small pages (too small
// for a huge page to pay); One, one huge page it fits in, mapped alone
// (from a quarter of a megabyte the first writes to its small pages cost
// more than one huge page, on a virtual machine many times more); Whole,
// whole huge pages, where their rounding adds little; Head, huge pages for
// its start and small ones for the rest.
enum class THugePlace { Own, One, Whole, Head };
THugePlace HugePlaceOf(int64_t aBytes);

template <class T> struct THugeAllocator {
  using value_type = T;
  THugeAllocator() = default;
  template <class U> THugeAllocator(const THugeAllocator<U> &) noexcept {}
  T *allocate(size_t aCount) {
    if (aCount > SIZE_MAX / sizeof(T))
      throw std::bad_alloc();
    void *p = HugeAllocate(aCount * sizeof(T));
    if (!p)
      throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *aStart, size_t aCount) noexcept { HugeFree(aStart, aCount * sizeof(T)); }
  template <class U> bool operator==(const THugeAllocator<U> &) const noexcept { return true; }
};

class TPageBuffer {
public:
  TPageBuffer() = default;
  TPageBuffer(TPageBuffer &&aOther) noexcept
      : FMemory(std::move(aOther.FMemory)), FSize(std::exchange(aOther.FSize, 0)) {}
  TPageBuffer &operator=(TPageBuffer &&aOther) noexcept {
    FMemory = std::move(aOther.FMemory);
    FSize = std::exchange(aOther.FSize, 0);
    return *this;
  }
  TPageBuffer(const TPageBuffer &) = delete;
  TPageBuffer &operator=(const TPageBuffer &) = delete;

  // aSize zeroed bytes (the old ones released). aPrefault brings every page
  // in at once, for a buffer that will be written whole. False when the
  // memory cannot be had.
  bool Allocate(size_t aSize, bool aPrefault);
  // aSize zeroed bytes placed as HugePlaceOf says, mapped alone (small
  // pages where the system gives no place at a huge page's start). False
  // when the memory cannot be had.
  bool AllocatePlaced(size_t aSize);
  // The memory AllocatePlaced(aSize) holds at most.
  static int64_t PlacedBytes(int64_t aSize);
  // Brings every page in now (for a buffer about to be written whole; may
  // run on another thread while nobody touches the buffer).
  void Prefault();
  void Release();
  uint8_t *Data() const { return FMemory.get(); }
  size_t Size() const { return FSize; }

private:
  std::unique_ptr<uint8_t, TPageUnmap> FMemory;
  size_t FSize = 0;
};

} // namespace platform
