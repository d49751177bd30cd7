/*
 * Test helpers that build point catalogs and wire a point-cloud engine in one temporary folder.
 * BuildCatalog drives the catalog converter to write a file, Block and FrontView make grids of
 * input points and an orthographic view state, and TScene connects the scan keeper, scene objects,
 * undo history, point processor and tools. Open and OpenBuffer add file-backed or in-memory scans,
 * Collect gathers what a visit reports, and Polygon sets the selection region the processor reads.
 */
#include "PointsScene.h"

#include <gtest/gtest.h>

#include "scans/QsConvertTypes.h"

namespace pointstest {

void BuildCatalog(const std::string &aFileName, const std::vector<TPointIn> &aPoints) {
  TQsPointsCatalogConverter c;
  // The converter's temporary files go into the folder that will hold the catalog.
  c.SetTempDir(std::filesystem::path(aFileName).parent_path().string());
  c.SetFileName(aFileName);
  c.ResetProc();
  ASSERT_TRUE(c.StartPoints());
  for (const TPointIn &p : aPoints)
    ASSERT_TRUE(c.AddPoint(p.Clr, -1, true, p.X, p.Y, p.Z));
  // Each later stage runs only while the error code is still 0, and the catalog array is freed
  // before the final check so a failed build still releases it.
  c.CreateCubes();
  if (c.ErrorCode() == 0)
    c.CalculateUpLayerNumber();
  if (c.ErrorCode() == 0)
    c.WriteCatalog();
  c.CatalogArray().Free();
  ASSERT_EQ(c.ErrorCode(), 0);
}

// Points are pushed with c (the Z step) varying fastest. Colours are (i*37) % 100001, which are
// distinct for the first 100001 points because 37 does not divide 100001; point i=3 gets 111.
std::vector<TPointIn> Block(double x0, double y0, double z0, int nx, int ny, int nz, double aStep) {
  std::vector<TPointIn> v;
  v.reserve(size_t(nx) * size_t(ny) * size_t(nz));
  uint32_t i = 0;
  for (int a = 0; a < nx; ++a)
    for (int b = 0; b < ny; ++b)
      for (int c = 0; c < nz; ++c)
        v.push_back(TPointIn{x0 + a * aStep, y0 + b * aStep, z0 + c * aStep, (i++ * 37) % 100001});
  return v;
}

// For x0=10 and x1=12, p[0]=1 and p[12]=-11, so x=10 maps to -1 and x=12 maps to +1. With
// near=-1000 and far=1000, p[10] is -0.001 and p[14] is 0.
TQsGLState FrontView(double x0, double x1, double z0, double z1, int32_t aWidth, int32_t aHeight) {
  TQsGLState s;
  s.Viewport[2] = aWidth;
  s.Viewport[3] = aHeight;
  // glOrtho(x0, x1, z0, z1, -1000, 1000), column-major, with the model-view
  // looking along +Y (GL's -Z is world +Y: GL z = world Y - centre Y).
  const double n = -1000, f = 1000;
  double *p = s.ProjMatrix;
  for (int i = 0; i < 16; ++i)
    p[i] = 0;
  p[0] = 2 / (x1 - x0);
  p[5] = 2 / (z1 - z0);
  p[10] = -2 / (f - n);
  p[12] = -(x1 + x0) / (x1 - x0);
  p[13] = -(z1 + z0) / (z1 - z0);
  p[14] = -(f + n) / (f - n);
  p[15] = 1;
  return s;
}

// Dir is declared first, so its path exists before the settings, keeper and history take it as
// their temporary folder.
TScene::TScene() : Tools(&Keeper, &Objects, &Settings) {
  Settings.SetTempDir(Dir.Path());
  Keeper.SetTempDir(Dir.Path().string() + "/");
  // Only non-zero codes are kept, so an empty Errors means no part reported a failure.
  Keeper.SetOnError([this](int32_t c) {
    if (c)
      Errors.push_back(c);
  });
  History.SetPointsCatalog(&Keeper);
  History.SetTempDir(Dir.Path().string());
  History.SetHistoryLimitSize(int64_t(1) << 30);
  Processor.SetPointsCatalogs(&Keeper);
  TQsCubesSelector &sel = Processor.CubesSelector();
  sel.SetPointsCatalogs(&Keeper);
  sel.SetLimitBox(Objects.LimitBox());
  sel.SetSelectRegion(Objects.SelectRegion());
  // The view is read on each request rather than copied now, so a test can change View, the panel
  // size or HasView after construction.
  sel.SetActiveViewState([this](TQsGLState &s, int32_t &w, int32_t &h) {
    s = View;
    w = PanelWidth;
    h = PanelHeight;
    return HasView;
  });
  Processor.SetCubesDumper(&History.CubeDumper());
  Processor.SetOnHistoryAddScan([this](int32_t s) { History.AddScan(s); });
  Processor.SetOnHistoryAddScanCube([this](int32_t c, TQsPointCatalogFlag f) { History.AddScanCube(c, f); });
  Tools.SetScanPointsProcessor(&Processor);
  Tools.SetOnHistoryActionEnd([this] { History.EndAction(); });
}

int32_t TScene::Open(const std::string &aName, const std::vector<TPointIn> &aPoints) {
  const std::string file = (Dir / (aName + ".qpf")).string();
  BuildCatalog(file, aPoints);
  const int32_t n = Keeper.AddCatalog(file, true);
  EXPECT_GE(n, 0);
  Keeper.Catalog(n)->Open(false);
  EXPECT_EQ(Keeper.Catalog(n)->ErrorCode(), 0);
  return n;
}

int32_t TScene::OpenBuffer(const std::vector<TPointIn> &aPoints) {
  // The name carries no file; the scan lives only in its overview buffer.
  const int32_t n = Keeper.AddCatalog("~Qs~CB~" + std::to_string(Keeper.BufferNumber()), false);
  TScanPointsCatalog &s = *Keeper.Catalog(n);
  s.SetFileAccuracy(10000);
  // The bounds start at opposite extremes so the first point sets all six; with no points the
  // range stays inverted.
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300, z0 = 1e300, z1 = -1e300;
  for (const TPointIn &p : aPoints) {
    x0 = std::min(x0, p.X), x1 = std::max(x1, p.X), y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
    z0 = std::min(z0, p.Z), z1 = std::max(z1, p.Z);
  }
  s.SetRange(x0, y0, z0, x1, y1, z1);
  s.UpLayer().SetPointCount(int32_t(aPoints.size()));
  s.UpLayer().CreateBuffer();
  for (size_t i = 0; i < aPoints.size(); ++i)
    s.UpLayer().Points()[i] = RScanPointDbl{1, aPoints[i].X, aPoints[i].Y, aPoints[i].Z, aPoints[i].Clr};
  s.UpLayer().SetBuffered(true);
  s.SetVisible(true);
  return n;
}

std::vector<TScene::TSeen> TScene::Collect(int32_t aScan, TPointProcessorOptions aOptions) {
  std::vector<TSeen> seen;
  auto v = [&](int32_t, int32_t c, const RPoint3DDbl &p, int32_t L, uint32_t n, uint32_t clr, uint32_t *,
               TQsPointCatalogFlag f) {
    // Only point records are kept; every other flag the visitor reports is skipped.
    if (f == TQsPointCatalogFlag::qspmfPoint)
      seen.push_back(TSeen{c, p, L, n, clr});
  };
  EXPECT_EQ(Processor.Visit(aScan, 1, aOptions, v), 0);
  return seen;
}

void TScene::Polygon(const std::vector<RPoint3DDbl> &aVertices) {
  TQsSelectRange &r = *Objects.SelectRegion();
  // The old region is cleared first so vertices from an earlier call do not join the new polygon.
  r.ClearRegion();
  for (const RPoint3DDbl &p : aVertices)
    r.AddVertex(p);
  r.CloseRegion();
  r.SetVisible(true);
}

} // namespace pointstest
