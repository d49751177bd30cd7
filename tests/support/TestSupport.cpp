/*
 * Implements the shared test helpers: a mkdtemp folder removed whole on destruction, whole-file
 * byte writes and reads through binary streams, and the calling thread's processor time.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cvxtest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cvxtest_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl must be a writable copy.
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

void WriteFileBytes(const std::filesystem::path &aPath, const std::string &aBytes) {
  std::ofstream f(aPath, std::ios::binary | std::ios::trunc);
  f.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
}

std::string ReadFileBytes(const std::filesystem::path &aPath) {
  std::ifstream f(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // For example, 2 s and 500000 ns give 2000.5 ms.
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace cvxtest
