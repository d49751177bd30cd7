#pragma once
// Synthetic catalogs of the benchmarks, made once by the project's own
// catalog builder into a folder of the temporary folder and reused by later
// runs.
#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scans/QsConvertTypes.h"

namespace benchcat {

inline std::filesystem::path Folder(const std::string &aName) {
  const std::filesystem::path f = std::filesystem::temp_directory_path() / aName;
  std::filesystem::create_directories(f);
  return f;
}

// aFill(converter) adds the points.
template <class TFill>
std::filesystem::path MakeCatalog(const std::filesystem::path &aFolder, const std::string &aName, TFill aFill) {
  const std::filesystem::path file = aFolder / aName;
  if (std::filesystem::exists(file))
    return file;
  TQsPointsCatalogConverter c;
  c.SetTempDir(aFolder.string());
  c.SetFileName(file.string());
  c.ResetProc();
  c.StartPoints();
  aFill(c);
  c.CreateCubes();
  c.CalculateUpLayerNumber();
  c.WriteCatalog();
  c.CatalogArray().Free();
  if (c.ErrorCode() != 0)
    std::abort();
  return file;
}

// A gently waving wall in the XZ plane, one intensity point per square
// centimetre: aWide x aHigh points.
inline std::filesystem::path MakeWall(const std::filesystem::path &aFolder, const std::string &aName, int aWide,
                                      int aHigh) {
  return MakeCatalog(aFolder, aName, [&](TQsPointsCatalogConverter &c) {
    for (int a = 0; a < aWide; ++a)
      for (int b = 0; b < aHigh; ++b) {
        const double x = 0.005 + a * 0.01, z = 0.005 + b * 0.01;
        c.AddPoint(uint32_t((a * 7 + b * 13) % 100000), -1, false, x, 2.0 + 0.3 * std::sin(x) * std::sin(z), z);
      }
  });
}

// A 10,000,000-point "x y z intensity" text file of a scan swept around a
// station: rows of a vertical profile, column after column.
inline std::filesystem::path MakeScanText(const std::filesystem::path &aFolder) {
  constexpr int kColumns = 5000, kRows = 2000;
  const std::filesystem::path file = aFolder / "scan.txt";
  if (std::filesystem::exists(file))
    return file;
  std::FILE *f = std::fopen(file.c_str(), "wb");
  if (!f)
    std::abort();
  std::string buf;
  buf.reserve(1 << 22);
  char num[32];
  auto put = [&](double v) {
    auto [p, ec] = std::to_chars(num, num + sizeof num, v, std::chars_format::fixed, 4);
    buf.append(num, p);
  };
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r) {
      const double theta = 2 * M_PI * c / kColumns, phi = -0.6 + 1.5 * r / kRows;
      const double range = 4 + 20 * (0.5 + 0.5 * std::sin(3 * theta) * std::cos(2 * phi));
      put(12.5 + range * std::cos(phi) * std::cos(theta));
      buf += ' ';
      put(-7.25 + range * std::cos(phi) * std::sin(theta));
      buf += ' ';
      put(1.6 + range * std::sin(phi));
      buf += ' ';
      buf += std::to_string((c * 7 + r * 3) % 256);
      buf += '\n';
      if (buf.size() > (1 << 22) - 128) {
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
      }
    }
  std::fwrite(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  return file;
}

inline double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

} // namespace benchcat
