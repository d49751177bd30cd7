/*
 * Replaces the C library's allocation functions and mmap/munmap with versions that call through to
 * the library or the kernel. Each one keeps a running count of bytes held and its high-water mark.
 * Heap blocks are counted by their usable size when allocated and freed. Anonymous mappings go
 * into a fixed table of ranges, so that a partial unmap subtracts only the overlap. The heldmemory
 * functions read the two counters.
 */
#include "HeldMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {
std::atomic<int64_t> Held{0}, Mark{0};
inline void Add(int64_t aBytes) {
  const int64_t now = Held.fetch_add(aBytes, std::memory_order_relaxed) + aBytes;
  int64_t mark = Mark.load(std::memory_order_relaxed);
  // Retries only while the new total exceeds the mark; a failed exchange reloads mark, so a larger
  // total from another thread ends the loop.
  while (now > mark && !Mark.compare_exchange_weak(mark, now, std::memory_order_relaxed)) {
  }
}
// Allocation and free both use the usable size, so each block nets to zero; null gives 0, so
// free(nullptr) and failed allocations add nothing.
inline int64_t Size(void *aAt) { return aAt ? int64_t(malloc_usable_size(aAt)) : 0; }

// The anonymous mappings made through mmap (the allocator's own large
// chunks are counted above, by their usable size): a fixed table, as the
// allocator cannot be asked from here.
struct RRange {
  uintptr_t From = 0, To = 0;
};
constexpr int kRanges = 1 << 14;
RRange Ranges[kRanges];
std::atomic_flag Lock = ATOMIC_FLAG_INIT;
struct TLock {
  TLock() {
    while (Lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TLock() { Lock.clear(std::memory_order_release); }
};
void Mapped(uintptr_t aFrom, size_t aLength) {
  TLock l;
  for (RRange &r : Ranges)
    if (r.From == r.To) {
      r = {aFrom, aFrom + aLength};
      Add(int64_t(aLength));
      return;
    }
}
void Unmapped(uintptr_t aFrom, size_t aLength) {
  const uintptr_t to = aFrom + aLength;
  TLock l;
  for (RRange &r : Ranges) {
    if (r.From == r.To || r.To <= aFrom || r.From >= to)
      continue;
    const uintptr_t a = std::max(r.From, aFrom), b = std::min(r.To, to);
    Add(-int64_t(b - a));
    // Example: range [0x1000, 0x5000) unmapped at [0x2000, 0x3000) subtracts 0x1000, keeps
    // [0x1000, 0x2000) here and puts [0x3000, 0x5000) in a free slot.
    if (a > r.From && b < r.To) {
      // The middle of a mapping: its tail becomes a range of its own.
      const uintptr_t tail = r.To;
      r.To = a;
      for (RRange &t : Ranges)
        if (t.From == t.To) {
          t = {b, tail};
          break;
        }
    } else if (a > r.From) {
      r.To = a;
    } else if (b < r.To) {
      r.From = b;
    } else {
      r = {};
    }
  }
}
} // namespace

extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t aBytes) {
  void *p = __libc_malloc(aBytes);
  Add(Size(p));
  return p;
}
void free(void *aAt) {
  Add(-Size(aAt));
  __libc_free(aAt);
}
void *calloc(size_t aCount, size_t aBytes) {
  void *p = __libc_calloc(aCount, aBytes);
  Add(Size(p));
  return p;
}
void *realloc(void *aAt, size_t aBytes) {
  const int64_t was = Size(aAt);
  void *p = __libc_realloc(aAt, aBytes);
  // Null with a nonzero size leaves the old block in place, so nothing changes; with size 0 the
  // old block is gone, so its size is subtracted.
  if (p)
    Add(Size(p) - was);
  else if (aAt && aBytes == 0)
    Add(-was);
  return p;
}
void *reallocarray(void *aAt, size_t aCount, size_t aBytes) {
  // Rejects counts whose product would overflow size_t before multiplying.
  if (aBytes != 0 && aCount > SIZE_MAX / aBytes) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(aAt, aCount * aBytes);
}
void *memalign(size_t aAlign, size_t aBytes) {
  void *p = __libc_memalign(aAlign, aBytes);
  Add(Size(p));
  return p;
}
void *aligned_alloc(size_t aAlign, size_t aBytes) { return memalign(aAlign, aBytes); }
int posix_memalign(void **aAt, size_t aAlign, size_t aBytes) {
  if (aAlign < sizeof(void *) || (aAlign & (aAlign - 1)) != 0)
    return EINVAL;
  void *p = memalign(aAlign, aBytes);
  if (!p)
    return ENOMEM;
  *aAt = p;
  return 0;
}
void *valloc(size_t aBytes) { return memalign(size_t(sysconf(_SC_PAGESIZE)), aBytes); }
void *pvalloc(size_t aBytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return memalign(page, (aBytes + page - 1) / page * page);
}
void *mmap(void *aAt, size_t aLength, int aProt, int aFlags, int aFile, off_t aOffset) {
  // Goes to the kernel directly, since calling mmap here would re-enter this function.
  const long p = syscall(SYS_mmap, aAt, aLength, aProt, aFlags, aFile, aOffset);
  if (p == -1)
    return MAP_FAILED;
  if (aFlags & MAP_ANONYMOUS)
    Mapped(uintptr_t(p), (aLength + 4095) / 4096 * 4096);
  return reinterpret_cast<void *>(p);
}
void *mmap64(void *aAt, size_t aLength, int aProt, int aFlags, int aFile, off_t aOffset) {
  return mmap(aAt, aLength, aProt, aFlags, aFile, aOffset);
}
int munmap(void *aAt, size_t aLength) {
  const long r = syscall(SYS_munmap, aAt, aLength);
  if (r == 0)
    Unmapped(uintptr_t(aAt), (aLength + 4095) / 4096 * 4096);
  return int(r);
}
}

namespace heldmemory {
int64_t Held() { return ::Held.load(); }
int64_t Mark() { return ::Mark.load(); }
// Later peaks are measured from what is held now.
void ResetMark() { ::Mark.store(::Held.load()); }
} // namespace heldmemory
