#pragma once
// Runs outside tools (ImageMagick, exiftool, tiffinfo) that check our files
// independently of our own readers. scripts/deps installs them; a missing
// tool makes the calling test fail.
#include <cstdio>
#include <string>

namespace cvxtest {

// Runs a shell command; returns its standard output and its exit status.
inline std::string Shell(const std::string &aCommand, int *aStatus = nullptr) {
  std::string out;
  FILE *p = popen(aCommand.c_str(), "r");
  if (!p) {
    if (aStatus)
      *aStatus = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  if (aStatus)
    *aStatus = st;
  return out;
}

// Single-quotes a path for the shell.
inline std::string Quote(const std::string &aText) {
  std::string q = "'";
  for (char c : aText)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

} // namespace cvxtest
