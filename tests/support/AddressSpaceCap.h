#pragma once
// Caps this process's address space at what it maps now plus aSlackKb, as a
// machine short of memory would: larger allocations fail. The cap cannot be
// lifted again, so it is for a forked child only.
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace cvxtest {

// False when the cap could not be set.
inline bool CapAddressSpaceGrowth(long aSlackKb) {
  std::ifstream status("/proc/self/status");
  std::string line;
  long vmKb = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0)
      vmKb = std::stol(line.substr(7));
  const rlim_t cap = rlim_t(vmKb + aSlackKb) * 1024;
  const rlimit limit{cap, cap};
  return vmKb > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace cvxtest
