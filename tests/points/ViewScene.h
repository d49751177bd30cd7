#pragma once
// Open scans, settings and scene objects for the view tests, with scans
// written by the tests' catalog writer.
#include <string>
#include <vector>

#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "scans/CatalogFixture.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace viewscene {

struct Scene {
  cvxtest::TempDir dir;
  TScanPointsCatalogKeeper keeper;
  TQsPSettings settings;
  TQsObjectKeeper objects;
  Scene() {
    keeper.SetTempDir(dir.Path().string() + "/");
    settings.SetViewScan(-1);
    settings.SetViewQuality(1);
    settings.SetFullDraw(true);
    settings.SetBufferCount(1000000);
    settings.SetScanPointSize(1);
  }
  int Add(const std::string &aName, const fixture::TScan &aScan) {
    fixture::WriteScan(dir / aName, aScan);
    const int n = keeper.AddCatalog((dir / aName).string(), false);
    keeper.Catalog(n)->Open(false);
    EXPECT_EQ(keeper.Catalog(n)->ErrorCode(), 0);
    keeper.CalculateMaxMin();
    return n;
  }
};

// A version 20000 scan with one cube from (x0, y0, z0) to 2 units beyond,
// holding an aSide x aSide grid of points in the plane z = z0 + 1 (spacing
// 2 / aSide), numbered 1, 2, ... with colour word aClr; the overview holds
// every fourth point. File and cube accuracy 10,000.
inline fixture::TScan GridScan(double x0, double y0, double z0, int aSide, uint32_t aClr, int aLayers = 4) {
  fixture::TScan s;
  s.LayerCount = aLayers;
  const int32_t b[6] = {int32_t(x0 * 10000), int32_t((x0 + 2) * 10000), int32_t(y0 * 10000),
                        int32_t((y0 + 2) * 10000), int32_t(z0 * 10000), int32_t((z0 + 2) * 10000)};
  std::copy(b, b + 6, s.Range);
  fixture::TCube c;
  std::copy(b, b + 6, c.Bounds);
  c.Size = 20000;
  uint32_t number = 1;
  const int step = 20000 / aSide;
  for (int j = 0; j < aSide; ++j)
    for (int i = 0; i < aSide; ++i, ++number) {
      fixture::TPt p{number, step / 2 + i * step, step / 2 + j * step, 10000, aClr};
      c.Points.push_back(p);
      if (number % 4 == 0)
        s.Up.push_back(fixture::TPt{number, b[0] + p.X, b[2] + p.Y, b[4] + p.Z, aClr});
    }
  s.PointCount = number - 1;
  s.Cubes.push_back(c);
  return s;
}

} // namespace viewscene
