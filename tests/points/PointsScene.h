#pragma once
// The point-cloud module's engine wired as the module root wires it, over
// catalogs made by the project's own catalog builder: the keeper of open
// scans, the scene objects, the undo history, the point visitor and the
// tool hub, all in one temporary folder.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QsPSettings.h"
#include "points/QsHistory.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"

namespace pointstest {

struct TPointIn {
  double X = 0, Y = 0, Z = 0;
  uint32_t Clr = 0;
};

// Writes a catalog of the points (numbered in order) with the builder.
void BuildCatalog(const std::string &aFileName, const std::vector<TPointIn> &aPoints);
// A regular block of points: nx x ny x nz points spaced aStep from aOrigin,
// intensities counting up.
std::vector<TPointIn> Block(double x0, double y0, double z0, int nx, int ny, int nz, double aStep);

// An orthographic front view (world X to the right, world Z up) of the
// rectangle [x0, x1] x [z0, z1] on a panel of aWidth x aHeight pixels.
TQsGLState FrontView(double x0, double x1, double z0, double z1, int32_t aWidth, int32_t aHeight);

struct TScene {
  cvxtest::TempDir Dir;
  TQsPSettings Settings;
  TScanPointsCatalogKeeper Keeper;
  TQsObjectKeeper Objects;
  TQsHistory History;
  TQsScanPointsProcessor Processor;
  TQsTools Tools;
  TQsGLState View;
  int32_t PanelWidth = 200, PanelHeight = 200;
  bool HasView = true;
  std::vector<int32_t> Errors;  // every non-zero code any part reported

  TScene();
  // Builds and opens a catalog; returns its scan number.
  int32_t Open(const std::string &aName, const std::vector<TPointIn> &aPoints);
  // A scan without a file holding aPoints in its overview buffer.
  int32_t OpenBuffer(const std::vector<TPointIn> &aPoints);
  TScanPointsCatalog &Scan(int32_t n) { return *Keeper.Catalog(n); }
  // Every visible point of a scan as (world point, colour), in visit order.
  struct TSeen {
    int32_t Cube;
    RPoint3DDbl P;
    int32_t Layer;
    uint32_t Number;
    uint32_t Clr;
  };
  std::vector<TSeen> Collect(int32_t aScan, TPointProcessorOptions aOptions);
  // A selection polygon from world points (shown).
  void Polygon(const std::vector<RPoint3DDbl> &aVertices);
};

} // namespace pointstest
