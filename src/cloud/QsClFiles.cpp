/*
 * Reads, writes and splits the plain-text files that the cloud stages exchange in the work folder.
 * Files are read whole in binary mode, so their CRs survive the read and are removed only by
 * QsSplitLines, QsSplitBlanks and the trims.
 */
#include "cloud/QsClFiles.h"
#include "platform/System.h"

#include <charconv>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path QsCloudFolder(const std::string &aTempDir) {
  const fs::path base(aTempDir);
  std::error_code ec;
  // Lower case is taken only when "Cloud" is not a directory and "cloud" is, so when neither
  // exists the path ends in "Cloud".
  if (!fs::is_directory(base / "Cloud", ec) && fs::is_directory(base / "cloud", ec))
    return base / "cloud";
  return base / "Cloud";
}

bool QsWriteTextFile(const std::string &aPath, const std::string &aText) {
  platform::TReplacingFile out;
  return out.Create(aPath) && out.Write(aText.data(), aText.size()) && out.Commit();
}

bool QsReadTextFile(const std::string &aPath, std::string &aText) {
  std::error_code ec;
  if (!fs::is_regular_file(aPath, ec))
    return false;
  std::ifstream f(aPath, std::ios::binary);
  if (!f)
    return false;
  aText.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // Reading to the end sets eof and fail but not bad, so false here means a read error.
  return !f.bad();
}

std::vector<std::string> QsSplitLines(const std::string &aText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < aText.size()) {
    size_t end = aText.find('\n', start);
    // A last line without LF is kept, but text that ends in LF gives no empty line after it:
    // "a\r\nb\n" gives "a" and "b".
    if (end == std::string::npos)
      end = aText.size();
    std::string line = aText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> QsSplitBlanks(const std::string &aLine) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < aLine.size()) {
    while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t' || aLine[i] == '\r'))
      ++i;
    size_t j = i;
    while (j < aLine.size() && aLine[j] != ' ' && aLine[j] != '\t' && aLine[j] != '\r')
      ++j;
    if (j > i)
      words.push_back(aLine.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string QsTrim(const std::string &aText) {
  const size_t a = aText.find_first_not_of(" \t\r\n");
  if (a == std::string::npos)
    return {};
  const size_t b = aText.find_last_not_of(" \t\r\n");
  return aText.substr(a, b - a + 1);
}

std::string QsTrimLineEnd(const std::string &aText) {
  std::string s = aText;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
    s.pop_back();
  return s;
}

bool QsParseDouble(const std::string &aText, double &aValue) {
  std::string s = aText;
  for (char &c : s)
    if (c == ',')
      c = '.';
  const char *first = s.data();
  // from_chars takes no leading '+', so it is skipped. It also accepts "inf" and "nan", which
  // callers reject with isfinite. Example: "+2,5" becomes "2.5", which reads as 2.5.
  if (!s.empty() && s[0] == '+')
    ++first;
  auto r = std::from_chars(first, s.data() + s.size(), aValue);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
