/*
 * Reads and writes the text files the library shares with its caller: key files, image lists, the
 * match table, the bundle file and the principal points file. Every reader loads the file through
 * ReadText, which opens only regular files. It then splits the text with SplitLines or SplitBlanks
 * and parses numbers with ParseInt and ParseDouble, checking each declared count against the lines
 * or tokens actually present before resizing anything. Every writer builds the whole text in
 * memory and passes it to WriteText. Readers reset their output first, so on failure the caller
 * holds an empty or partly filled structure and a message. ReadPrincipalPoints needs the bundle
 * already read, whose camera count and focal lengths it checks.
 */
#include "NimbusFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbus {

namespace {

// Characters go through unsigned char because std::tolower on a negative char is undefined; in the
// default C locale only ASCII letters fold.
bool EqualNoCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

} // namespace

// A path that exists as written, or an empty one, comes back unchanged. Otherwise it is rebuilt
// part by part from its root; each missing part is looked up in the directory built so far, or in
// "." for a relative path, and the first entry in iteration order that matches without case wins.
// Example: "Cloud\\KeyList.txt" with a folder "cloud" holding "keylist.txt" becomes
// "cloud/keylist.txt".
fs::path ResolvePath(std::string_view aPath) {
  std::string text(aPath);
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path path(text);
  std::error_code ec;
  if (path.empty() || fs::exists(path, ec))
    return path;
  fs::path out = path.root_path();
  for (const auto &part : path.relative_path()) {
    fs::path next = out / part;
    // Once a part is kept as written and does not exist, every later part fails the directory test
    // and is kept as written too.
    if (!fs::exists(next, ec) && fs::is_directory(out.empty() ? fs::path(".") : out, ec)) {
      const std::string want = part.string();
      // With an error code the iterator ends at once on failure, so an unreadable directory simply
      // matches nothing.
      for (const auto &entry : fs::directory_iterator(out.empty() ? fs::path(".") : out, ec)) {
        if (EqualNoCase(entry.path().filename().string(), want)) {
          next = out / entry.path().filename();
          break;
        }
      }
    }
    out = next;
  }
  return out;
}

// Commas become points, so "3,5" reads as 3.5, but "1,234.5" becomes "1.234.5" and fails. A
// leading '+' is skipped because from_chars rejects it. The whole text must be consumed and the
// value finite, so "", "2x", "inf" and "nan" fail.
bool ParseDouble(std::string_view aText, double &aValue) {
  std::string s(aText);
  std::replace(s.begin(), s.end(), ',', '.');
  const char *b = s.data(), *e = s.data() + s.size();
  if (b != e && *b == '+')
    ++b;
  auto r = std::from_chars(b, e, aValue);
  return r.ec == std::errc() && r.ptr == e && std::isfinite(aValue);
}

// No sign '+' or surrounding blanks are accepted; a value outside int64 gives result_out_of_range
// and false.
bool ParseInt(std::string_view aText, int64_t &aValue) {
  auto r = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  return r.ec == std::errc() && r.ptr == aText.data() + aText.size();
}

std::string FormatDouble(double aValue, int aPrecision) {
  char buf[64];
  // General format at precision 12 or 17 needs at most about 25 characters, well inside the
  // buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::general, aPrecision);
  return std::string(buf, r.ptr);
}

// Newlines also split, so a whole file becomes one token stream. The views point into aLine, which
// must outlive the result.
std::vector<std::string_view> SplitBlanks(std::string_view aLine) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < aLine.size()) {
    while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t' || aLine[i] == '\r' || aLine[i] == '\n'))
      ++i;
    size_t j = i;
    while (j < aLine.size() && !(aLine[j] == ' ' || aLine[j] == '\t' || aLine[j] == '\r' || aLine[j] == '\n'))
      ++j;
    if (j > i)
      out.push_back(aLine.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ReadText(const fs::path &aPath, std::string &aText, std::string *aWhy) {
  auto fail = [&](int aErrno) {
    if (aWhy)
      *aWhy = aErrno == 0 ? std::string("not a regular file") : std::generic_category().message(aErrno);
    return false;
  };
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type is
  // then checked on the descriptor itself, so a device or pipe is never read.
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return fail(errno);
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = S_ISDIR(st.st_mode) ? EISDIR : 0;
  else {
    // Blocking mode is restored so reads on the regular file behave normally.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
      e = errno;
  }
  // S_ISREG is tested again because a non-regular, non-directory file still has e equal to 0.
  if (e != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(e);
  }
  std::string text;
  // st_size is only a hint; the loop reads until end of file, so a file that grows or shrinks
  // meanwhile is read as it stands.
  text.reserve(size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      e = errno;
      ::close(fd);
      return fail(e);
    }
    if (n == 0)
      break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  // aText is only replaced on success; on failure the caller's text is untouched.
  aText = std::move(text);
  return true;
}

// Example: ("key file", "a.key", "No such file or directory") gives "cannot read the key file
// a.key (No such file or directory)".
std::string CannotRead(const std::string &aWhat, const fs::path &aPath, const std::string &aWhy) {
  return "cannot read the " + aWhat + " " + aPath.string() + (aWhy.empty() ? "" : " (" + aWhy + ")");
}

// "a\r\n\nb\n" gives "a", "" and "b": the inner empty line stays, the final newline adds none, and
// empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &aText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < aText.size()) {
    size_t end = aText.find('\n', start);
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

bool WriteText(const fs::path &aPath, const std::string &aText) {
  // The temporary sits in the same directory so the rename stays within one file system; an old
  // "~tmp_" file of that name is overwritten.
  const fs::path tmp = aPath.parent_path() / ("~tmp_" + aPath.filename().string());
  std::FILE *f = std::fopen(tmp.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(aText.data(), 1, aText.size(), f) == aText.size();
  // Flush and close results both count, since buffered data may only fail to reach the disk there.
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  std::error_code ec;
  if (ok)
    fs::rename(tmp, aPath, ec);
  // On any failure the temporary is removed and the target keeps its previous content.
  if (!ok || ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool ReadKeyFile(const fs::path &aPath, TKeyFile &aKeys, std::string &aError) {
  aKeys = {};
  std::string text, why;
  if (!ReadText(aPath, text, &why)) {
    aError = CannotRead("key file", aPath, why);
    return false;
  }
  const auto tokens = SplitBlanks(text);
  int64_t count = 0, length = 0;
  if (tokens.size() < 2 || !ParseInt(tokens[0], count) || !ParseInt(tokens[1], length) || count < 0 ||
      length != 128) {
    aError = "the key file " + aPath.string() + " has no header \"count 128\"";
    return false;
  }
  // The count is checked against what the file holds before anything is reserved.
  if (count > int64_t(tokens.size()) || int64_t(tokens.size()) - 2 < count * 132) {
    aError = "the key file " + aPath.string() + " holds fewer features than its header says";
    return false;
  }
  aKeys.Points.resize(size_t(count));
  aKeys.Descriptors.resize(size_t(count) * 128);
  size_t t = 2;
  for (int64_t k = 0; k < count; ++k) {
    double v[4];
    for (double &x : v)
      if (!ParseDouble(tokens[t++], x)) {
        aError = "the key file " + aPath.string() + " has a malformed value at feature " + std::to_string(k + 1);
        return false;
      }
    // The file lists row before column, so X takes v[1] and Y takes v[0].
    aKeys.Points[size_t(k)] = {float(v[1]), float(v[0]), float(v[2]), float(v[3])};
    float *d = aKeys.Descriptors.data() + k * 128;
    double norm = 0;
    for (int i = 0; i < 128; ++i) {
      double x;
      if (!ParseDouble(tokens[t++], x)) {
        aError = "the key file " + aPath.string() + " has a malformed descriptor at feature " + std::to_string(k + 1);
        return false;
      }
      d[i] = float(x);
      norm += x * x;
    }
    // Integer and unit descriptors compare alike once scaled to unit length.
    if (norm > 0) {
      const float s = float(1.0 / std::sqrt(norm));
      for (int i = 0; i < 128; ++i)
        d[i] *= s;
    }
  }
  return true;
}

bool ReadImageList(const fs::path &aPath, std::vector<TImageEntry> &aImages, std::string &aError) {
  aImages.clear();
  std::string text, why;
  if (!ReadText(aPath, text, &why)) {
    aError = CannotRead("image list", aPath, why);
    return false;
  }
  for (const auto &line : SplitLines(text)) {
    // Only truly empty lines are skipped; a line of blanks becomes an entry with that path.
    if (line.empty())
      continue;
    TImageEntry e;
    // The last "=0=" splits, so a path containing "=0=" still parses. Example: "dir/a.jpg=0=1200"
    // gives path "dir/a.jpg" and focal 1200; a focal of 0 is accepted, a negative one is not.
    const size_t mark = line.rfind("=0=");
    if (mark != std::string::npos) {
      e.Path = line.substr(0, mark);
      if (!ParseDouble(line.substr(mark + 3), e.Focal) || e.Focal < 0) {
        aError = "the image list " + aPath.string() + " has a malformed focal length: " + line;
        return false;
      }
    } else {
      e.Path = line;
    }
    e.File = ResolvePath(e.Path);
    aImages.push_back(std::move(e));
  }
  return true;
}

bool WriteMatchTable(const fs::path &aPath, const TMatchTable &aTable) {
  // Layout: header line, key file count, one name per line, pair count, then per pair "i j n"
  // followed by n lines "a b".
  std::string out = "# match table\n" + std::to_string(aTable.KeyFiles.size()) + "\n";
  for (const auto &k : aTable.KeyFiles)
    out += k + "\n";
  out += std::to_string(aTable.Pairs.size()) + "\n";
  for (const auto &p : aTable.Pairs) {
    out += std::to_string(p.I) + " " + std::to_string(p.J) + " " + std::to_string(p.Matches.size()) + "\n";
    for (const auto &m : p.Matches)
      out += std::to_string(m[0]) + " " + std::to_string(m[1]) + "\n";
  }
  return WriteText(aPath, out);
}

bool ReadMatchTable(const fs::path &aPath, TMatchTable &aTable, std::string &aError) {
  aTable = {};
  std::string text, why;
  if (!ReadText(aPath, text, &why)) {
    aError = CannotRead("match table", aPath, why);
    return false;
  }
  const auto lines = SplitLines(text);
  // l is the index of the line being read; error messages report it one-based.
  size_t l = 0;
  auto bad = [&] {
    aError = "the match table " + aPath.string() + " is malformed at line " + std::to_string(l + 1);
    return false;
  };
  if (lines.empty() || lines[0] != "# match table")
    return bad();
  ++l;
  int64_t keys = 0;
  // A key count larger than the number of lines fails before any name is read.
  if (l >= lines.size() || !ParseInt(lines[l], keys) || keys < 0 || keys > int64_t(lines.size()))
    return bad();
  ++l;
  for (int64_t k = 0; k < keys; ++k, ++l) {
    if (l >= lines.size())
      return bad();
    aTable.KeyFiles.push_back(lines[l]);
  }
  int64_t pairs = 0;
  if (l >= lines.size() || !ParseInt(lines[l], pairs) || pairs < 0 || pairs > int64_t(lines.size()))
    return bad();
  ++l;
  for (int64_t p = 0; p < pairs; ++p) {
    if (l >= lines.size())
      return bad();
    auto f = SplitBlanks(lines[l]);
    int64_t i, j, n;
    if (f.size() != 3 || !ParseInt(f[0], i) || !ParseInt(f[1], j) || !ParseInt(f[2], n) || i < 0 || j <= i ||
        j >= keys || n < 0 || n > int64_t(lines.size() - l - 1))
      return bad();
    ++l;
    TPairMatches pm{int32_t(i), int32_t(j), {}};
    pm.Matches.reserve(size_t(n));
    for (int64_t m = 0; m < n; ++m, ++l) {
      auto g = SplitBlanks(lines[l]);
      int64_t a, b;
      if (g.size() != 2 || !ParseInt(g[0], a) || !ParseInt(g[1], b) || a < 0 || b < 0 || a > INT32_MAX ||
          b > INT32_MAX)
        return bad();
      pm.Matches.push_back({int32_t(a), int32_t(b)});
    }
    aTable.Pairs.push_back(std::move(pm));
  }
  return true;
}

bool WriteBundle(const fs::path &aPath, const TBundle &aBundle) {
  // Per camera five lines (focal k1 k2, three rows of R, then T), per point three lines; geometry
  // keeps 12 significant digits, view coordinates 8.
  std::string out = "# Bundle file v0.3\n";
  out += std::to_string(aBundle.Cameras.size()) + " " + std::to_string(aBundle.Points.size()) + "\n";
  auto num = [](double v) { return FormatDouble(v, 12); };
  for (const auto &c : aBundle.Cameras) {
    out += num(c.Focal) + " " + num(c.K1) + " " + num(c.K2) + "\n";
    for (int r = 0; r < 3; ++r)
      out += num(c.R[r * 3]) + " " + num(c.R[r * 3 + 1]) + " " + num(c.R[r * 3 + 2]) + "\n";
    out += num(c.T[0]) + " " + num(c.T[1]) + " " + num(c.T[2]) + "\n";
  }
  for (const auto &p : aBundle.Points) {
    out += num(p.Position[0]) + " " + num(p.Position[1]) + " " + num(p.Position[2]) + "\n";
    out += std::to_string(p.Colour[0]) + " " + std::to_string(p.Colour[1]) + " " + std::to_string(p.Colour[2]) +
           "\n";
    out += std::to_string(p.Views.size());
    for (const auto &v : p.Views)
      out += " " + std::to_string(v.Camera) + " " + std::to_string(v.Key) + " " + FormatDouble(v.X, 8) + " " +
             FormatDouble(v.Y, 8);
    out += "\n";
  }
  return WriteText(aPath, out);
}

bool ReadBundle(const fs::path &aPath, TBundle &aBundle, std::string &aError) {
  aBundle = {};
  std::string text, why;
  if (!ReadText(aPath, text, &why)) {
    aError = CannotRead("bundle file", aPath, why);
    return false;
  }
  const size_t eol = text.find('\n');
  // Only the first 18 characters of the first line are compared, so a trailing CR or extra text
  // there is accepted; the rest is read as one token stream regardless of line breaks.
  if (eol == std::string::npos || text.compare(0, 18, "# Bundle file v0.3") != 0) {
    aError = "the bundle file " + aPath.string() + " is not a bundle file v0.3";
    return false;
  }
  const auto tok = SplitBlanks(std::string_view(text).substr(eol + 1));
  size_t t = 0;
  auto fail = [&] {
    aError = "the bundle file " + aPath.string() + " is malformed";
    return false;
  };
  auto real = [&](double &v) { return t < tok.size() && ParseDouble(tok[t++], v); };
  auto integer = [&](int64_t &v) { return t < tok.size() && ParseInt(tok[t++], v); };
  int64_t cams = 0, pts = 0;
  // Each camera needs 15 numbers and each point at least 7 (position, colour, view count);
  // bounding both counts by the token total first keeps the sum from overflowing. Example: 2
  // cameras and 10 points need 30 + 70 = 100 tokens.
  if (!integer(cams) || !integer(pts) || cams < 0 || pts < 0 || cams > int64_t(tok.size()) ||
      pts > int64_t(tok.size()) || cams * 15 + pts * 7 > int64_t(tok.size()))
    return fail();
  aBundle.Cameras.resize(size_t(cams));
  for (auto &c : aBundle.Cameras) {
    if (!real(c.Focal) || !real(c.K1) || !real(c.K2))
      return fail();
    for (double &v : c.R)
      if (!real(v))
        return fail();
    for (double &v : c.T)
      if (!real(v))
        return fail();
  }
  aBundle.Points.resize(size_t(pts));
  for (auto &p : aBundle.Points) {
    for (double &v : p.Position)
      if (!real(v))
        return fail();
    for (auto &c : p.Colour) {
      int64_t v;
      if (!integer(v) || v < 0 || v > 255)
        return fail();
      c = uint8_t(v);
    }
    int64_t n;
    // Each view takes 4 tokens; n is bounded by the token total first so n * 4 stays in range.
    if (!integer(n) || n < 0 || n > int64_t(tok.size()) || n * 4 > int64_t(tok.size() - t))
      return fail();
    p.Views.resize(size_t(n));
    for (auto &v : p.Views) {
      int64_t c, k;
      // A view's camera must be one of the bundle's cameras; its key index is only checked to be a
      // non-negative int32.
      if (!integer(c) || !integer(k) || !real(v.X) || !real(v.Y) || c < 0 || c >= cams || k < 0 || k > INT32_MAX)
        return fail();
      v.Camera = int32_t(c);
      v.Key = int32_t(k);
    }
  }
  return true;
}

// The suffix is appended to the whole name: "bundle.out" gives "bundle.out.centres".
fs::path PrincipalPointsFile(const fs::path &aBundle) {
  fs::path p = aBundle;
  p += ".centres";
  return p;
}

bool WritePrincipalPoints(const fs::path &aPath, const TBundle &aBundle, const std::vector<TPrincipalOffset> &aOffsets) {
  std::string out = "# principal points\n" + std::to_string(aBundle.Cameras.size()) + "\n";
  for (size_t i = 0; i < aBundle.Cameras.size(); ++i) {
    const auto &c = aBundle.Cameras[i];
    // A camera not placed, or one beyond aOffsets, is written with a zero offset.
    const TPrincipalOffset o = c.Placed() && i < aOffsets.size() ? aOffsets[i] : TPrincipalOffset{};
    out += FormatDouble(c.Focal, 12) + " " + FormatDouble(o.X, 12) + " " + FormatDouble(o.Y, 12) + "\n";
  }
  return WriteText(aPath, out);
}

std::vector<TPrincipalOffset> ReadPrincipalPoints(const fs::path &aPath, const TBundle &aBundle, std::string &aWhy) {
  aWhy.clear();
  const size_t n = aBundle.Cameras.size();
  std::vector<TPrincipalOffset> out(n);
  std::error_code ec;
  // symlink_status makes a dangling link count as present, so it reaches ReadText and fails with a
  // reason; only a truly absent file yields all offsets at the middle with aWhy empty.
  if (!fs::exists(fs::symlink_status(aPath, ec)))
    return out;
  std::string text, why;
  if (!ReadText(aPath, text, &why)) {
    aWhy = CannotRead("principal points file", aPath, why);
    return out;
  }
  const auto lines = SplitLines(text);
  int64_t count = -1;
  bool ok = lines.size() >= 2 && lines[0] == "# principal points" && ParseInt(lines[1], count) &&
            count == int64_t(n) && lines.size() >= n + 2;
  for (size_t i = 0; ok && i < n; ++i) {
    const auto f = SplitBlanks(lines[i + 2]);
    double focal, x, y;
    // Far beyond any crop's shift: a value there is no principal point.
    ok = f.size() == 3 && ParseDouble(f[0], focal) && ParseDouble(f[1], x) && ParseDouble(f[2], y) &&
         std::abs(x) <= 1e5 && std::abs(y) <= 1e5 &&
         std::abs(focal - aBundle.Cameras[i].Focal) <= 1e-9 * std::max(1.0, std::abs(aBundle.Cameras[i].Focal));
    if (ok)
      out[i] = {x, y};
  }
  if (!ok) {
    aWhy = "the principal points file " + aPath.string() + " is malformed or belongs to another bundle file";
    // One bad line discards every offset, not only that camera's.
    out.assign(n, TPrincipalOffset{});
  }
  return out;
}

} // namespace nimbus
