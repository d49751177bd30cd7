#pragma once
// Synthetic catalogs of the benchmarks, made once by the project's own
// catalog builder into a folder of the temporary folder and reused by later
// runs.
#include <sys/resource.h>

#include <cmath>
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

inline double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

} // namespace benchcat
