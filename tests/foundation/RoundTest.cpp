/*
 * Checks the rounding helpers. Round64 sends exact halves to the even neighbour for both signs.
 * TryRound32 refuses NaN, infinity and results beyond int32_t, and then leaves its output alone.
 * Round32 clamps to the int32_t range, with NaN giving 0.
 */
#include "foundation/vrxRound.h"

#include <gtest/gtest.h>
#include <limits>

TEST(Round, TiesGoToEven) {
  struct Case { double in; int64_t out; };
  const Case cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                        {2.4999999, 2}, {2.5000001, 3}, {-7.2, -7}, {1e15 + 0.5, 1000000000000000}};
  for (const Case &c : cases)
    EXPECT_EQ(Round64(c.in), c.out) << c.in;
}

TEST(Round, NonFiniteAndOutOfRangeAreRefused) {
  int32_t r = 42;
  EXPECT_FALSE(TryRound32(std::numeric_limits<double>::quiet_NaN(), r));
  EXPECT_FALSE(TryRound32(std::numeric_limits<double>::infinity(), r));
  EXPECT_FALSE(TryRound32(2147483647.5 + 1.0, r));
  EXPECT_EQ(r, 42);
  EXPECT_TRUE(TryRound32(2147483647.4, r));
  EXPECT_EQ(r, 2147483647);
  EXPECT_TRUE(TryRound32(-2147483648.4, r));
  EXPECT_EQ(r, -2147483647 - 1);
  EXPECT_EQ(Round32(1e300), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Round32(std::numeric_limits<double>::quiet_NaN()), 0);
}
