#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/PageBuffer.h"

// Small and huge-page sizes come zeroed and writable whole; a move hands the
// memory over and a new allocation replaces the old one.
TEST(PageBuffer, ZeroedWritableAndMovable) {
  for (const size_t size : {size_t(1), size_t(4097), size_t(3) << 20}) {
    SCOPED_TRACE(size);
    platform::TPageBuffer b;
    ASSERT_TRUE(b.Allocate(size, size > 4096));
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), size);
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i)
      sum += b.Data()[i];
    EXPECT_EQ(sum, 0u);
    b.Data()[0] = 1;
    b.Data()[size - 1] = 2;
    platform::TPageBuffer moved = std::move(b);
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(moved.Data()[size - 1], 2);
    ASSERT_TRUE(moved.Allocate(16, false));
    EXPECT_EQ(moved.Data()[0], 0);
  }
  platform::TPageBuffer empty;
  EXPECT_TRUE(empty.Allocate(0, true));
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_FALSE(empty.Allocate(SIZE_MAX - 100, false));
}

// Vectors on the huge-page allocator hold what is written at every size it
// serves: on the heap below a huge page, mapped whole pages above, grown
// across the border and back; a request too large is refused, not wrapped.
TEST(PageBuffer, HugeAllocatorHoldsItsEntriesAcrossTheBorder) {
  std::vector<int32_t, platform::THugeAllocator<int32_t>> v;
  for (const size_t n : {size_t(10), size_t(1) << 19, (size_t(3) << 20) + 7, size_t(100)}) {
    SCOPED_TRACE(n);
    v.resize(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = int32_t(i * 7);
    v.shrink_to_fit();
    ASSERT_EQ(v.size(), n);
    EXPECT_EQ(v.front(), 0);
    EXPECT_EQ(v.back(), int32_t((n - 1) * 7));
  }
  EXPECT_EQ(platform::HugeAllocate(SIZE_MAX - 100), nullptr);
  void *p = platform::HugeAllocate(size_t(5) << 20);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t(2) << 20), 0u);
  static_cast<uint8_t *>(p)[(size_t(5) << 20) - 1] = 1;
  platform::HugeFree(p, size_t(5) << 20);
}

// A block placed for its size (small pages, one huge page, whole huge
// pages, huge then small ones) comes zeroed and writable end to end, and
// holds no more than PlacedBytes counts for it; too large a block is
// refused.
TEST(PageBuffer, APlacedBlockIsZeroedAndCountedWhereverItLies) {
  constexpr int64_t kK = 1024, kM = kK * kK;
  for (auto [size, counted] : {std::pair{int64_t(1), int64_t(4096)}, {300 * kK, 2 * kM}, {2 * kM, 2 * kM},
                               {4 * kM - 8, 4 * kM}, {5 * kM + 1, 5 * kM + 4096}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(platform::TPageBuffer::PlacedBytes(size), counted);
    platform::TPageBuffer b;
    ASSERT_TRUE(b.AllocatePlaced(size_t(size)));
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), size_t(size));
    uint64_t sum = 0;
    for (int64_t i = 0; i < size; i += 4096)
      sum += b.Data()[i];
    EXPECT_EQ(sum + b.Data()[size - 1], 0u);
    b.Data()[0] = 1;
    b.Data()[size - 1] = 2;
    EXPECT_EQ(b.Data()[size - 1], 2);
  }
  platform::TPageBuffer b;
  EXPECT_TRUE(b.AllocatePlaced(0));
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(platform::TPageBuffer::PlacedBytes(0), 0);
  EXPECT_FALSE(b.AllocatePlaced(SIZE_MAX - 100));
}
