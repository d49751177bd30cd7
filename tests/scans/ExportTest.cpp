#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "scans/CatalogFile.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Pt {
  double X, Y, Z;
  uint32_t Word;
};

// Every point of a catalog with its word, sorted; the scanner position and
// file accuracy through aCat.
std::vector<Pt> ReadBack(const std::string &aFile, RPoint3DDbl *aPos = nullptr, int32_t *aAccuracy = nullptr) {
  TScanPointsCatalogKeeper keeper;
  const int32_t n = keeper.AddCatalog(aFile, true);
  EXPECT_GE(n, 0) << aFile;
  if (n < 0)
    return {};
  TScanPointsCatalog *cat = keeper.Catalog(n);
  cat->Open(false);
  EXPECT_EQ(cat->ErrorCode(), 0);
  if (aPos)
    *aPos = cat->ScanerPos();
  if (aAccuracy)
    *aAccuracy = cat->FileAccuracy();
  std::vector<Pt> out;
  for (int32_t c = 0; c < cat->CubeCount(); ++c) {
    TScanPointsCube *cube = cat->GetCube(c);
    TScanPointsLayer *l = cube->GetLayer(0);
    for (int32_t s = 0; s < l->SessionCount(); ++s) {
      cat->InitLayerData(c, 0, s, TDataMapType::dmtOriginal);
      for (uint32_t k = 0; k < l->GetCountPointsInSession(s); ++k) {
        const RCubePoint cp = ReadCubePoint(l->Points() + 10 * size_t(k));
        out.push_back(Pt{cube->MinX() + cp.X / 10000.0, cube->MinY() + cp.Y / 10000.0, cube->MinZ() + cp.Z / 10000.0,
                         cp.Clr});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Pt &a, const Pt &b) { return a.X < b.X; });
  return out;
}

// Three small scans, converted from text files with their ".pos" files,
// opened and shown.
struct Scans {
  cvxtest::TempDir Dir;
  TScanPointsCatalogKeeper Keeper;
  TQsPointsCatalogConverter C;

  Scans() {
    C.SetTempDir(Dir.Path().string());
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
      const std::string name = (Dir / ("s" + std::to_string(i) + ".xyz")).string();
      cvxtest::WriteFileBytes(name, "1 1 1\n2 2 2\n");
      cvxtest::WriteFileBytes(fs::path(name).replace_extension(".pos"),
                              std::to_string(i + 1) + " " + std::to_string(10 * (i + 1)) + " 0.5\n");
      files.push_back(name);
    }
    C.SetCatalogFormat(TScanPointsCatalogFormat::pcfXYZ);
    C.SetFileNames(files);
    C.SetCheckScanerPos(true);
    C.CheckScanPos();
    C.ConvertPoints(20000);
    for (int i = 0; i < 3; ++i) {
      const int32_t n = Keeper.AddCatalog((Dir / ("s" + std::to_string(i) + ".qpf")).string(), true);
      EXPECT_EQ(n, i);
      Keeper.Catalog(n)->Open(false);
      Keeper.Catalog(n)->SetVisible(true);
    }
    C.SetCheckScanerPos(false);
    C.SetPointsCatalogs(&Keeper);
    C.SetUnitFactor(1);
  }
};

// Stands in for the scan points processor: hands the given points to the
// export's method and answers aResult.
void Supply(TQsPointsCatalogConverter &aC, const std::vector<Pt> &aPoints, int32_t aResult = 0) {
  aC.SetOnStartScanProcessor([aPoints, aResult](int32_t &aRes, const TQsScanPointsProcessorMethod &aMethod) {
    uint32_t number = 0;
    for (const Pt &p : aPoints)
      aMethod(0, 0, RPoint3DDbl{p.X, p.Y, p.Z}, 0, ++number, p.Word, nullptr, TQsPointCatalogFlag::qspmfPoint);
    aRes = aResult;
  });
}

TEST(ExportPointsTest, StepScannerPositionAndAccuracy) {
  Scans s;
  std::vector<Pt> nine;
  for (int i = 1; i <= 9; ++i)
    nine.push_back(Pt{double(i), 0.25 * i, -0.5, uint32_t(1000 * i)});
  Supply(s.C, nine);

  // One of three visible scans keeps its own scanner position; Step 3 takes the 3rd, 6th and 9th point.
  s.C.SetStep(3);
  s.C.SetViewScanNumber(1);
  const std::string one = s.Dir.Path() / "one.qpf";
  s.C.ExportPoints(one, 20000);
  ASSERT_EQ(s.C.ErrorCode(), 0);
  RPoint3DDbl pos;
  int32_t accuracy = 0;
  const auto pts = ReadBack(one, &pos, &accuracy);
  ASSERT_EQ(pts.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const double i = 3.0 * (k + 1);
    EXPECT_NEAR(pts[k].X, i, 1e-4);
    EXPECT_NEAR(pts[k].Y, 0.25 * i, 1e-4);
    EXPECT_NEAR(pts[k].Z, -0.5, 1e-4);
    EXPECT_EQ(pts[k].Word, uint32_t(1000 * i));
  }
  EXPECT_NEAR(pos.X, 2, 1e-4);
  EXPECT_NEAR(pos.Y, 20, 1e-4);
  EXPECT_NEAR(pos.Z, 0.5, 1e-4);

  // All visible scans: no single scanner position; the largest accuracy wins.
  s.Keeper.Catalog(0)->SetFileAccuracy(1000);
  s.Keeper.Catalog(2)->SetVisible(false);
  s.C.SetStep(1);
  s.C.SetViewScanNumber(-1);
  const std::string all = s.Dir.Path() / "all.qpf";
  s.C.ExportPoints(all, 20000);
  ASSERT_EQ(s.C.ErrorCode(), 0);
  EXPECT_EQ(ReadBack(all, &pos, &accuracy).size(), 9u);
  EXPECT_EQ(accuracy, 10000);
  EXPECT_EQ(pos.X, 0);
  EXPECT_EQ(pos.Y, 0);
  EXPECT_EQ(pos.Z, 0);
}

TEST(ExportPointsTest, FailuresWriteNothingAndDropsAreReported) {
  Scans s;
  const std::string out = s.Dir.Path() / "out.qpf";
  struct Case {
    const char *what;
    int32_t processorResult;
    bool subscriber;
    bool anyVisible;
    int32_t code;
    std::vector<Pt> given{Pt{1, 1, 1, 5}};
  };
  const Case cases[] = {
      {"stopped in the processor", 1, true, true, 1},
      {"no visible scan", 0, true, false, 2024},
      {"nothing visits the points", 0, false, true, 2032},
      // Every point deleted, hidden or outside the range: told apart from a
      // failed reading.
      {"the scans give no point", 0, true, true, 2041, {}},
  };
  for (const Case &k : cases) {
    for (int i = 0; i < 3; ++i)
      s.Keeper.Catalog(i)->SetVisible(k.anyVisible);
    if (k.subscriber)
      Supply(s.C, k.given, k.processorResult);
    else
      s.C.SetOnStartScanProcessor(nullptr);
    s.C.ExportPoints(out, 20000);
    EXPECT_EQ(s.C.ErrorCode(), k.code) << k.what;
    EXPECT_FALSE(fs::exists(out)) << k.what;
  }

  // A point at or beyond the coordinate limit cannot be stored; the export says how many were left out.
  for (int i = 0; i < 3; ++i)
    s.Keeper.Catalog(i)->SetVisible(true);
  Supply(s.C, {Pt{1, 1, 1, 5}, Pt{1000, 0, 0, 6}, Pt{2, -3000.5, 0, 7}});
  s.C.ExportPoints(out, 20000);
  ASSERT_EQ(s.C.ErrorCode(), 0);
  ASSERT_EQ(s.C.ConvertReport().size(), 1u);
  EXPECT_EQ(s.C.ConvertReport()[0].PointCount, 1);
  EXPECT_EQ(s.C.ConvertReport()[0].DroppedOutOfRange, 2);
  EXPECT_EQ(ReadBack(out).size(), 1u);
}

// A clipboard scan holds its points in memory, and the visit hands them over
// without a level of detail (number 0), like a copied floor 50 m across.
// Beyond the 2,000,000 slots of a catalog's overview they are written whole
// all the same: their levels thin out by half and the overview takes the
// first level under 2,000,000 points. Up to that many, the overview holds
// every point, as it did.
TEST(ExportPointsTest, PointsWithoutALevelAreWrittenWholeAtAnyCount) {
  struct TCase {
    int64_t Count;
    int32_t UpLevel;
    int64_t UpPoints;
  };
  for (const TCase &k : {TCase{1999999, 0, 1999999}, TCase{2000001, 1, 1000001}, TCase{5000000, 2, 1250000}}) {
    SCOPED_TRACE(k.Count);
    Scans s;
    s.C.SetViewScanNumber(0);
    const int64_t count = k.Count;
    s.C.SetOnStartScanProcessor([count](int32_t &aRes, const TQsScanPointsProcessorMethod &aMethod) {
      for (int64_t i = 0; i < count; ++i) {
        const RPoint3DDbl p{-25.0 + 0.025 * double(i % 2000), 12.0 + 0.02 * double(i / 2000),
                            -1.6 + 0.004 * double((i * 7) % 11)};
        aMethod(0, -1, p, 0, 0, uint32_t((i * 37) % 100001), nullptr, TQsPointCatalogFlag::qspmfPoint);
      }
      aRes = 0;
    });
    const std::string out = s.Dir.Path() / "clip.qpf";
    s.C.ExportPoints(out, 20000);
    ASSERT_EQ(s.C.ErrorCode(), 0);
    ASSERT_EQ(s.C.ConvertReport().size(), 1u);
    EXPECT_EQ(s.C.ConvertReport()[0].PointCount, k.Count);

    TScanPointsCatalogKeeper keeper;
    const int32_t n = keeper.AddCatalog(out, true);
    ASSERT_GE(n, 0);
    TScanPointsCatalog &cat = *keeper.Catalog(n);
    cat.Open(false);
    ASSERT_EQ(cat.ErrorCode(), 0);
    EXPECT_EQ(int64_t(cat.PointCount()), k.Count);
    EXPECT_EQ(cat.UpLayerNumber(), k.UpLevel);
    EXPECT_EQ(cat.UpLayer().PointCount(), k.UpPoints);
    // Every point is in the cubes once; each level about half the one below.
    std::vector<int64_t> levels(16, 0);
    for (int32_t c = 0; c < cat.CubeCount(); ++c)
      for (int32_t L = 0; L < cat.GetCube(c)->LayerCount(); ++L)
        levels[size_t(L)] += cat.GetCube(c)->GetLayer(L)->CountPoints();
    EXPECT_EQ(levels[0], k.Count);
    EXPECT_EQ(levels[size_t(k.UpLevel)], k.UpPoints);
    for (size_t L = 1; L < 8; ++L)
      EXPECT_NEAR(double(levels[L]), double(levels[L - 1]) / 2, double(levels[L - 1]) * 0.01 + 2) << L;
  }
}

// An ortho of FileAccuracy 1000 and Scale 100 (ten cells per unit), range
// left 20 and top 50, identity rotation.
struct OrthoFixture {
  cvxtest::TempDir Dir;
  TQsOrtho Ortho;
  TQsPointsCatalogConverter C;

  OrthoFixture(uint32_t aWidth = 3, uint32_t aHeight = 2) {
    Ortho.SetTempDir(Dir.Path());
    RQsOrthoHeader h;
    h.Width = aWidth;
    h.Height = aHeight;
    h.Scale = 100;
    h.FileAccuracy = 1000;
    h.Range = TRect{20, 50, 20 + int32_t(aWidth) - 1, 50 - int32_t(aHeight) + 1};
    h.Matrix.M[0] = h.Matrix.M[4] = h.Matrix.M[8] = 1;
    Ortho.CreateOrtho(h, false);
    EXPECT_EQ(Ortho.ErrorCode(), 0);
    C.SetTempDir(Dir.Path().string());
    C.SetOrtho(&Ortho);
  }
  void Cell(int32_t aCol, int32_t aRow, uint8_t b0, uint8_t b1, uint8_t b2, int32_t aDepth) {
    uint8_t *i = Ortho.ValueI()->GetScanLine(aRow) + 4 * aCol;
    i[0] = b0, i[1] = b1, i[2] = b2, i[3] = 0;
    std::memcpy(Ortho.ValueZ()->GetScanLine(aRow) + 4 * aCol, &aDepth, 4);
  }
};

TEST(ExportOrthoTest, CellsBecomeColouredPointsWithSwappedBytes) {
  OrthoFixture f;
  f.Cell(1, 0, 200, 100, 50, 2500); // red 200, green 100, blue 50 in bytes 0, 1, 2
  f.Cell(2, 1, 1, 2, 3, -1000);
  std::vector<std::pair<int, int>> reports;
  f.C.SetOnReport([&](int32_t a, int32_t r) { reports.emplace_back(a, r); });
  const std::string out = f.Dir.Path() / "ortho.qpf";
  f.C.ExportOrtho(out);
  ASSERT_EQ(f.C.ErrorCode(), 0);
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{7, 0}, {7, 1}}));
  EXPECT_FALSE(fs::exists(f.Dir.Path() / "ortho.~tmp"));
  RPoint3DDbl pos{1, 1, 1};
  int32_t accuracy = 0;
  const auto pts = ReadBack(out, &pos, &accuracy);
  EXPECT_EQ(accuracy, 1000);
  EXPECT_EQ(pos.X, 0);
  ASSERT_EQ(pts.size(), 2u);
  // Column 1, row 0, depth 2500: X = (20 + 1) / 10, Y = 2500 / (100 x 10), Z = (50 - 0) / 10.
  EXPECT_NEAR(pts[0].X, 2.1, 1e-4);
  EXPECT_NEAR(pts[0].Y, 2.5, 1e-4);
  EXPECT_NEAR(pts[0].Z, 5.0, 1e-4);
  EXPECT_EQ(pts[0].Word, 0x0AC86432u); // blue 50, green 100, red 200 in bytes 0, 1, 2
  EXPECT_NEAR(pts[1].X, 2.2, 1e-4);
  EXPECT_NEAR(pts[1].Y, -1.0, 1e-4);
  EXPECT_NEAR(pts[1].Z, 4.9, 1e-4);
  EXPECT_EQ(pts[1].Word, 0x0A010203u);
}

TEST(ExportOrthoTest, EmptyOrthoIsRefusedByTheBuilder) {
  // The builder refuses to write a catalog of no points; the export reports it and leaves no file.
  OrthoFixture f;
  const std::string out = f.Dir.Path() / "empty.qpf";
  f.C.ExportOrtho(out);
  EXPECT_EQ(f.C.ErrorCode(), 2032);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(f.Dir.Path() / "empty.~tmp"));
}

TEST(ExportOrthoTest, FailuresLeaveAnOlderFileUntouched) {
  // Enough filled cells for the sink to look at the stop request.
  OrthoFixture f(400, 300);
  for (int32_t r = 0; r < 300; ++r)
    for (int32_t c = 0; c < 400; ++c)
      f.Cell(c, r, 9, 9, 9, 100);
  const std::string out = f.Dir.Path() / "old.qpf";
  cvxtest::WriteFileBytes(out, "older file");

  f.C.SetOnProcChange([&](int32_t) { f.C.SetStopProc(true); });
  int ends = 0;
  f.C.SetOnReport([&](int32_t, int32_t r) { ends += r; });
  f.C.ExportOrtho(out);
  EXPECT_EQ(f.C.ErrorCode(), 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(out), "older file");
  EXPECT_FALSE(fs::exists(f.Dir.Path() / "old.~tmp"));

  // An exception inside the export is reported with a code, and the export still ends.
  f.C.SetOnProcChange(nullptr);
  f.C.SetOnProcStart([](int32_t) { throw std::runtime_error("broken listener"); });
  f.C.ExportOrtho(out);
  EXPECT_EQ(f.C.ErrorCode(), 2032);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(cvxtest::ReadFileBytes(out), "older file");
  f.C.SetOnProcStart(nullptr);

  f.Ortho.Clear(); // no rasters, no file accuracy
  TQsOrtho none;
  f.C.SetOrtho(&none);
  f.C.ExportOrtho(out);
  EXPECT_EQ(f.C.ErrorCode(), 2024);
  EXPECT_EQ(cvxtest::ReadFileBytes(out), "older file");
}

} // namespace
