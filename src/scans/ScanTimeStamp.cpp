/*
 * Produces process-unique time stamps: the local wall-clock time becomes a day number cut to whole
 * 1e-10-day ticks, and a shared atomic holding the last tick given out lifts each new tick above
 * it; TimeStampText turns a stamp into text for file names.
 */
#include "scans/ScanTimeStamp.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace {
std::atomic<int64_t> gLastTick{0};
constexpr double kTicksPerDay = 1e10;
} // namespace

double UniqueTimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const int64_t us = duration_cast<microseconds>(now.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(us / 1000000);
  std::tm local{};
  localtime_r(&t, &local);
  const double days = (double(us) / 1e6 + double(local.tm_gmtoff)) / 86400.0 + 25569.0;
  int64_t tick = static_cast<int64_t>(std::floor(days * kTicksPerDay));
  int64_t last = gLastTick.load();
  while (true) {
    // A clock that stalls or steps back still yields last + 1.
    const int64_t next = tick > last ? tick : last + 1;
    if (gLastTick.compare_exchange_weak(last, next)) {
      tick = next;
      break;
    }
  }
  return double(tick) / kTicksPerDay;
}

std::string TimeStampText(double aStamp) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, aStamp, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  for (char &c : s)
    if (c == '.')
      c = '_';
  return s;
}
