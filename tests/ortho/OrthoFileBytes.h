#pragma once
// Ortho files written byte by byte from the documented layout, so tests of
// the readers and converters do not share the code's own writer.
#include <cstdint>
#include <cstring>
#include <string>

namespace cvxtest {

inline void Put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s.push_back(char(v >> (8 * i)));
}

inline int32_t Get32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | uint8_t(s[at + size_t(i)]);
  return int32_t(v);
}

// An ortho file of w x h cells written byte by byte from the documented
// layout; cell i has colour word aColour(i) and depth code aDepth(i). The
// scanner words and a reserved byte are set so that a header rewrite would
// show.
template <typename TC, typename TD>
std::string OrthoBytes(int32_t aVersion, uint32_t w, uint32_t h, TC aColour, TD aDepth,
                       uint32_t aDeclaredHeight = 0) {
  std::string s = "QPOF";
  const uint32_t declared = aDeclaredHeight ? aDeclaredHeight : h;
  for (uint32_t v : {uint32_t(aVersion), w, declared, 10u, 1000u, 100u, 100u + w - 1, 500u, 500u - declared + 1,
                     uint32_t(-9999), uint32_t(-9999), uint32_t(-9999)})
    Put32(s, v);
  s.append(108, '\0');
  s[100] = 'r';
  const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (double d : m) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Put32(s, uint32_t(u));
    Put32(s, uint32_t(u >> 32));
  }
  for (uint32_t i = 0; i < w * h; ++i) {
    Put32(s, aColour(i));
    Put32(s, uint32_t(aDepth(i)));
  }
  return s;
}

} // namespace cvxtest
