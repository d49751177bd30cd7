#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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
