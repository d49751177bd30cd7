#pragma once
// The system's one rounding rule: to the nearest integer, ties to even
// (0.5 -> 0, 1.5 -> 2, 2.5 -> 2). Every place that rounds a floating value to
// an integer uses these, never std::round (which rounds ties away from zero).
#include <cmath>
#include <cstdint>
#include <limits>

// Nearest integral value, ties to even, as a double. Relies on the default
// round-to-nearest mode, which nothing in the program changes.
inline double RoundHalfEven(double aValue) { return std::nearbyint(aValue); }

// Rounds into a 64-bit integer. NaN, infinities and values outside the range
// give false and leave aResult untouched (converting them is undefined in C++).
inline bool TryRound64(double aValue, int64_t &aResult) {
  double r = std::nearbyint(aValue);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    return false;
  aResult = static_cast<int64_t>(r);
  return true;
}

inline bool TryRound32(double aValue, int32_t &aResult) {
  double r = std::nearbyint(aValue);
  if (!(r >= -2147483648.0 && r <= 2147483647.0))
    return false;
  aResult = static_cast<int32_t>(r);
  return true;
}

// Rounds where the caller guarantees a finite value in range; out-of-range
// input saturates and NaN gives 0 instead of undefined behaviour.
inline int64_t Round64(double aValue) {
  int64_t r = 0;
  if (TryRound64(aValue, r))
    return r;
  if (std::isnan(aValue))
    return 0;
  return aValue > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int32_t Round32(double aValue) {
  int32_t r = 0;
  if (TryRound32(aValue, r))
    return r;
  if (std::isnan(aValue))
    return 0;
  return aValue > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}
