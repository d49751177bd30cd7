#include "platform/PageBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

#include "platform/FileMapping.h"

namespace platform {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif
} // namespace

void AdviseHugePages(void *aStart, size_t aLength) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(aStart);
  const uintptr_t from = (at + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t to = (at + aLength) / kHugePage * kHugePage;
  if (to > from)
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

void PrefaultPages(void *aStart, size_t aBytes) {
  if (aBytes == 0)
    return;
  const uintptr_t page = uintptr_t(MappingGranularity());
  const uintptr_t at = reinterpret_cast<uintptr_t>(aStart);
  const uintptr_t from = at / page * page;
  const uintptr_t to = (at + aBytes + page - 1) / page * page;
  madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE); // older kernels fault on first touch
}

namespace {
// aLength bytes (a whole number of huge pages) mapped at a huge page's
// start and advised onto huge pages; null when they cannot be had. Huge
// pages need an aligned range: a little more is mapped and the ends trimmed.
uint8_t *MapHuge(size_t aLength) {
  void *p = mmap(nullptr, aLength + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  auto *start = static_cast<uint8_t *>(p);
  auto *aligned = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage);
  if (aligned > start)
    munmap(start, size_t(aligned - start));
  const size_t tail = kHugePage - size_t(aligned - start);
  if (tail > 0)
    munmap(aligned + aLength, tail);
  madvise(aligned, aLength, MADV_HUGEPAGE); // a hint: small pages serve as well
  return aligned;
}
} // namespace

namespace {
size_t SmallPages(size_t aBytes) {
  const size_t page = size_t(MappingGranularity());
  return (aBytes + page - 1) / page * page;
}
} // namespace

void *HugeHeadAllocate(size_t aBytes) {
  if (aBytes < kHugePage || aBytes > SIZE_MAX / 2)
    return nullptr;
  const size_t length = SmallPages(aBytes);
  // No larger mapping is made to be trimmed to a huge page's start: the
  // memory held never passes the block's own. The system's place is taken
  // when it lies at a huge page's start, else the huge page's start below
  // it, where the system places mappings next, when it is free.
  void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at % kHugePage != 0) {
    munmap(p, length);
    const uintptr_t below = at / kHugePage * kHugePage;
    p = mmap(reinterpret_cast<void *>(below), length, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
      return nullptr;
    // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint.
    if (reinterpret_cast<uintptr_t>(p) != below) {
      munmap(p, length);
      return nullptr;
    }
  }
  madvise(p, aBytes / kHugePage * kHugePage, MADV_HUGEPAGE); // a hint: small pages serve as well
  return p;
}

void HugeHeadFree(void *aStart, size_t aBytes) {
  if (aStart)
    munmap(aStart, SmallPages(aBytes));
}

THugePlace HugePlaceOf(int64_t aBytes) {
  constexpr int64_t kHuge = int64_t(kHugePage), kOneFrom = int64_t(256) << 10;
  if (aBytes <= 0 || aBytes > std::numeric_limits<int64_t>::max() - kHuge)
    return THugePlace::Own;
  const int64_t whole = (aBytes + kHuge - 1) / kHuge * kHuge;
  if (whole == kHuge && aBytes >= kOneFrom)
    return THugePlace::One;
  if (whole - aBytes <= aBytes / 16)
    return THugePlace::Whole;
  return aBytes >= kHuge ? THugePlace::Head : THugePlace::Own;
}

namespace {
// The bytes AllocatePlaced maps for aSize placed at aPlace: whole huge
// pages for One and Whole, else small pages.
size_t PlacedLength(size_t aSize, THugePlace aPlace) {
  return aPlace == THugePlace::One || aPlace == THugePlace::Whole ? (aSize + kHugePage - 1) / kHugePage * kHugePage
                                                                  : SmallPages(aSize);
}
} // namespace

void *HugeAllocate(size_t aBytes) {
  if (aBytes < kHugePage)
    return std::malloc(aBytes == 0 ? 1 : aBytes);
  if (aBytes > SIZE_MAX - 2 * kHugePage)
    return nullptr;
  return MapHuge((aBytes + kHugePage - 1) / kHugePage * kHugePage);
}

void HugeFree(void *aStart, size_t aBytes) {
  if (!aStart)
    return;
  if (aBytes < kHugePage) {
    std::free(aStart);
    return;
  }
  munmap(aStart, (aBytes + kHugePage - 1) / kHugePage * kHugePage);
}

void TPageUnmap::operator()(uint8_t *aStart) const { munmap(aStart, Length); }

bool TPageBuffer::Allocate(size_t aSize, bool aPrefault) {
  Release();
  if (aSize == 0)
    return true;
  const size_t page = size_t(MappingGranularity());
  if (aSize > SIZE_MAX - kHugePage - page)
    return false;
  size_t length = (aSize + page - 1) / page * page;
  const bool huge = length >= kHugePage;
  if (huge)
    length = (length + kHugePage - 1) / kHugePage * kHugePage;
  uint8_t *start = nullptr;
  if (huge) {
    start = MapHuge(length);
  } else if (void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             p != MAP_FAILED) {
    start = static_cast<uint8_t *>(p);
  }
  if (!start)
    return false;
  FMemory = std::unique_ptr<uint8_t, TPageUnmap>(start, TPageUnmap{length});
  FSize = aSize;
  if (aPrefault)
    Prefault();
  return true;
}

bool TPageBuffer::AllocatePlaced(size_t aSize) {
  Release();
  if (aSize == 0)
    return true;
  if (aSize > SIZE_MAX / 2)
    return false;
  const THugePlace place = HugePlaceOf(int64_t(aSize));
  const size_t length = PlacedLength(aSize, place);
  void *p = place == THugePlace::Own ? nullptr : HugeHeadAllocate(length);
  size_t held = length;
  if (!p) {
    held = SmallPages(aSize);
    p = mmap(nullptr, held, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return false;
  }
  FMemory = std::unique_ptr<uint8_t, TPageUnmap>(static_cast<uint8_t *>(p), TPageUnmap{held});
  FSize = aSize;
  return true;
}

int64_t TPageBuffer::PlacedBytes(int64_t aSize) {
  if (aSize <= 0)
    return 0;
  if (uint64_t(aSize) > SIZE_MAX / 2)
    return std::numeric_limits<int64_t>::max();
  return int64_t(PlacedLength(size_t(aSize), HugePlaceOf(aSize)));
}

void TPageBuffer::Prefault() {
  if (FMemory)
    madvise(FMemory.get(), FMemory.get_deleter().Length, MADV_POPULATE_WRITE); // older kernels fault on first touch
}

void TPageBuffer::Release() {
  FMemory.reset();
  FSize = 0;
}

} // namespace platform
