#pragma once
// The names of what a folder holds, for tests that check what a write left.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace cvxtest {

// The bare names of a folder's entries, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path &aDir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(aDir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace cvxtest
