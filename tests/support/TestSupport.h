#pragma once
// Helpers shared by the test programs.
#include <filesystem>
#include <string>

namespace cvxtest {

// A fresh folder under the system temporary folder, removed with everything in
// it when the object goes out of scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &Path() const { return FPath; }
  // Path of a file or folder inside the temporary folder.
  std::filesystem::path operator/(const std::string &aName) const { return FPath / aName; }

private:
  std::filesystem::path FPath;
};

// Writes bytes to a file, replacing it.
void WriteFileBytes(const std::filesystem::path &aPath, const std::string &aBytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path &aPath);

// Processor time the calling thread has used, in milliseconds.
double ThreadCpuMs();

} // namespace cvxtest
