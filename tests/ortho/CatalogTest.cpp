#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <fstream>

#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "scans/QsOrthoFile.h"
#include "support/TestSupport.h"

namespace {

RQsOrthoHeader Header(uint32_t w, uint32_t h) {
  RQsOrthoHeader hd;
  hd.Version = 200;
  hd.Width = w;
  hd.Height = h;
  hd.Scale = 100;
  hd.FileAccuracy = 10000;
  hd.Range = TRect{0, int32_t(h) - 1, int32_t(w) - 1, 0};
  ClearViewerTransformMatrix(hd.Matrix);
  return hd;
}

// Adds a small raster and keeps it.
TQsOrtho *AddRaster(TQsOrthoCatalog &c, uint32_t w = 4, uint32_t h = 3) {
  TQsOrtho *o = c.NewOrtho();
  o->CreateOrtho(Header(w, h), false);
  c.ApplyLastOrtho();
  return o;
}

} // namespace

// A raster made in this run is unsaved work from the start: its page asks
// before it is closed. One read from a file is not; a failed one is dropped.
TEST(OrthoCatalog, ANewRasterCountsAsUnsavedAndAReadOneDoesNot) {
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  TQsOrtho *read = AddRaster(c);
  EXPECT_FALSE(read->Modified());
  TQsOrtho *made = c.NewOrtho();
  made->CreateOrtho(Header(5, 2), false);
  c.ApplyNewOrtho();
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.ActiveNumber(), 1);
  EXPECT_TRUE(made->Modified());
  EXPECT_FALSE(read->Modified());
  c.NewOrtho(); // no cells: creation failed
  c.ApplyNewOrtho();
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.ActiveNumber(), 1);
}

TEST(OrthoCatalog, MemoryRuleOfThirtyTwoBitRuns) {
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetPlatform(0);
  struct RCase {
    int32_t W, H;
    bool Mem;
  } cases[] = {{3000, 4000, true},      // 96,000,000 bytes
               {4000, 4000, false},     // 128,000,000
               {5000, 2500, false},     // exactly 100,000,000: strictly less is needed
               {20000, 20000, false},   // 3.2e9 bytes: no 32-bit wrap into a small size
               {65536, 32768, false}};  // 2^31 cells: the product would wrap to 0 in 32 bits
  for (const RCase &k : cases) {
    bool mem = !k.Mem;
    c.CheckMemory(k.W, k.H, mem);
    EXPECT_EQ(mem, k.Mem) << k.W << " x " << k.H;
  }
  c.SetPlatform(1);
  c.SetMemoryBudget(4000000000);
  bool mem = false;
  c.CheckMemory(20000, 20000, mem);
  EXPECT_TRUE(mem);
}

// A 64-bit run keeps rasters in memory only within its budget: a raster
// beyond it (a 60,000 x 50,000 ortho takes 24 GB) is made in files.
TEST(OrthoCatalog, MemoryBudgetOfSixtyFourBitRuns) {
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetPlatform(1);
  EXPECT_GT(c.MemoryBudget(), 0);
  EXPECT_LT(c.MemoryBudget(), INT64_MAX / 4);
  c.SetMemoryBudget(1000000);
  struct RCase {
    int32_t W, H;
    bool Mem;
  } cases[] = {{100, 100, true},       // 80,000 bytes
               {125, 1000, true},      // exactly the budget
               {126, 1000, false},     // 1,008,000
               {60000, 50000, false},  // 24,000,000,000
               {65536, 65536, false}}; // 2^32 cells: no wrap into a small size
  for (const RCase &k : cases) {
    bool mem = !k.Mem;
    c.CheckMemory(k.W, k.H, mem);
    EXPECT_EQ(mem, k.Mem) << k.W << " x " << k.H;
  }
}

// Rasters that pass the budget together move the older ones to files; one
// beyond the budget alone is made in files itself and moves no other.
TEST(OrthoCatalog, BudgetMovesOlderRastersToFiles) {
  cvxtest::TempDir dir;
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetTempDir(dir.Path());
  c.SetPlatform(1);
  c.SetMemoryBudget(100000);
  auto inMemory = [&] {
    std::vector<bool> v;
    for (int i = 0; i < c.Count(); ++i)
      v.push_back(c.GetOrtho(i)->ValueI()->MemArray() && c.GetOrtho(i)->ValueZ()->MemArray());
    return v;
  };
  for (int i = 0; i < 3; ++i)
    AddRaster(c, 40, 40); // 12,800 bytes each
  reinterpret_cast<uint32_t *>(c.GetOrtho(0)->ValueI()->GetScanLine(39))[39] = 0x0A123456u;
  AddRaster(c, 60, 100); // 86,400 in all: within the budget
  EXPECT_EQ(inMemory(), (std::vector<bool>{true, true, true, true}));
  AddRaster(c, 60, 100); // 134,400: the older ones go to files
  EXPECT_EQ(inMemory(), (std::vector<bool>{false, false, false, false, true}));
  EXPECT_EQ(reinterpret_cast<uint32_t *>(c.GetOrtho(0)->ValueI()->GetScanLine(39))[39], 0x0A123456u);
  AddRaster(c, 200, 100); // 160,000 alone: the others would make no room for it
  EXPECT_EQ(inMemory(), (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_EQ(c.Count(), 6);
  EXPECT_EQ(c.ErrorCode(), 0);
}

TEST(OrthoCatalog, DumpMovesAllButTheNewestToFiles) {
  cvxtest::TempDir dir;
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetTempDir(dir.Path());
  for (int i = 0; i < 3; ++i)
    AddRaster(c);
  reinterpret_cast<uint32_t *>(c.GetOrtho(0)->ValueI()->GetScanLine(1))[2] = 77;
  c.DumpOrthos();
  EXPECT_FALSE(c.GetOrtho(0)->ValueI()->MemArray());
  EXPECT_FALSE(c.GetOrtho(1)->ValueZ()->MemArray());
  EXPECT_TRUE(c.GetOrtho(2)->ValueI()->MemArray());
  EXPECT_EQ(reinterpret_cast<uint32_t *>(c.GetOrtho(0)->ValueI()->GetScanLine(1))[2], 77u);
}

TEST(OrthoCatalog, ActiveNumberStaysValidAfterEveryDelete) {
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  std::vector<int32_t> deleted;
  c.SetOnDeleteOrtho([&](int32_t n) { deleted.push_back(n); });
  int adds = 0;
  c.SetOnAdd([&] { ++adds; });
  for (int i = 0; i < 4; ++i)
    AddRaster(c);
  EXPECT_EQ(adds, 4);
  EXPECT_EQ(c.ActiveNumber(), 3);
  c.SetActiveNumber(1);
  c.DeleteOrtho(3); // above the active one: it stays
  EXPECT_EQ(c.ActiveNumber(), 1);
  c.DeleteOrtho(1); // the active one: steps down
  EXPECT_EQ(c.ActiveNumber(), 0);
  c.DeleteOrtho(0); // raster 0 active, one remains: the former raster 1
  EXPECT_EQ(c.ActiveNumber(), 0);
  EXPECT_EQ(c.Count(), 1);
  c.DeleteOrtho(0);
  EXPECT_EQ(c.ActiveNumber(), -1);
  EXPECT_EQ(deleted, (std::vector<int32_t>{3, 1, 0, 0}));
  EXPECT_THROW(c.GetOrtho(0), std::out_of_range);
}

TEST(OrthoCatalog, FailedOrEmptyRastersAreDroppedSilently) {
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  int adds = 0;
  c.SetOnAdd([&] { ++adds; });
  c.NewOrtho(); // no cells
  c.ApplyLastOrtho();
  EXPECT_EQ(c.Count(), 0);
  c.AddOrtho("/nonexistent/x.qpo");
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(adds, 0);
  EXPECT_NE(c.ErrorCode(), 0);
}

TEST(OrthoCatalog, OpeningFilesOneByOneOrMerged) {
  cvxtest::TempDir dir;
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetTempDir(dir.Path());
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    TQsOrtho o;
    o.SetTempDir(dir.Path());
    o.CreateOrtho(Header(5, 4), false);
    reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(i))[i] = 0x0A000000u | uint32_t(i + 1);
    TQsOrthoHandler w;
    w.SetOrtho(&o);
    w.SetTempPath(dir.Path());
    files.push_back(dir / ("o" + std::to_string(i) + ".qpo"));
    w.SetFileName(files.back());
    w.WriteOrtho();
    ASSERT_EQ(w.ErrorCode(), 0);
  }
  int adds = 0;
  c.SetOnAdd([&] { ++adds; });
  c.AddOrthos(files);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(adds, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(c.GetOrtho(i)->Modified()) << i; // each is its file
  c.MergeOrthos(files);
  EXPECT_EQ(c.Count(), 4);
  EXPECT_EQ(adds, 4);
  TQsOrtho *m = c.ActiveOrtho();
  EXPECT_TRUE(m->Modified()); // the union is on no disk: unsaved
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(reinterpret_cast<uint32_t *>(m->ValueI()->GetScanLine(i))[i], 0u);
}

namespace {

// Writes an ortho file of w x h cells whose Range starts at (aLeft,
// aBottom), with a cell pattern; returns the pattern's colour of a cell.
uint32_t Pattern(int32_t r, int32_t c) { return 0x0A000000u | uint32_t(r * 1000 + c + 1); }

std::filesystem::path WriteOrthoFile(const cvxtest::TempDir &aDir, const std::string &aName, uint32_t w, uint32_t h,
                                     int32_t aLeft = 0, int32_t aBottom = 0) {
  RQsOrthoHeader hd = Header(w, h);
  hd.Range = TRect{aLeft, aBottom + int32_t(h) - 1, aLeft + int32_t(w) - 1, aBottom};
  TQsOrtho o;
  o.SetTempDir(aDir.Path());
  o.CreateOrtho(hd, false);
  for (int32_t r = 0; r < int32_t(h); ++r)
    for (int32_t c = 0; c < int32_t(w); ++c) {
      reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r))[c] = Pattern(r, c);
      reinterpret_cast<int32_t *>(o.ValueZ()->GetScanLine(r))[c] = -(r + c);
    }
  TQsOrthoHandler wr;
  wr.SetOrtho(&o);
  wr.SetTempPath(aDir.Path());
  wr.SetFileName(aDir / aName);
  wr.WriteOrtho();
  EXPECT_EQ(wr.ErrorCode(), 0);
  return aDir / aName;
}

// The names in a folder that begin with aPrefix.
int CountFiles(const std::filesystem::path &aFolder, const std::string &aPrefix) {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator(aFolder))
    n += e.path().filename().string().rfind(aPrefix, 0) == 0 ? 1 : 0;
  return n;
}

long MaxResidentKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

} // namespace

// An ortho file beyond the memory budget opens into mapped files, cell for
// cell, and its files go when it is closed.
TEST(OrthoCatalog, FileBeyondTheBudgetOpensIntoMappedFiles) {
  cvxtest::TempDir src, temp;
  const std::filesystem::path file = WriteOrthoFile(src, "big.qpo", 300, 200); // 480,000 bytes
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetTempDir(temp.Path());
  c.SetPlatform(1);
  c.SetMemoryBudget(400000);
  c.AddOrtho(file);
  ASSERT_EQ(c.Count(), 1);
  TQsOrtho *o = c.ActiveOrtho();
  EXPECT_FALSE(o->ValueI()->MemArray());
  EXPECT_FALSE(o->ValueZ()->MemArray());
  EXPECT_EQ(CountFiles(temp.Path(), "~OrthoI_"), 1);
  EXPECT_EQ(CountFiles(temp.Path(), "~OrthoZ_"), 1);
  for (int32_t r : {0, 117, 199})
    for (int32_t col : {0, 151, 299}) {
      EXPECT_EQ(reinterpret_cast<uint32_t *>(o->ValueI()->GetScanLine(r))[col], Pattern(r, col));
      EXPECT_EQ(reinterpret_cast<int32_t *>(o->ValueZ()->GetScanLine(r))[col], -(r + col));
    }
  c.DeleteOrtho(0);
  EXPECT_EQ(CountFiles(temp.Path(), "~Ortho"), 0);
}

// Two small files far apart would merge into a raster larger than the free
// disk: it is refused for a size its files cannot fill (2002) before any
// file or memory is taken, and the catalog stays as it was.
TEST(OrthoCatalog, MergeLargerThanTheFreeDiskIsRefusedBeforeAllocating) {
  cvxtest::TempDir src, temp;
  std::error_code ec;
  const std::filesystem::space_info disk = std::filesystem::space(temp.Path(), ec);
  ASSERT_FALSE(ec);
  // A square of cells whose two rasters (8 bytes a cell) need twice the free disk.
  const double side = std::ceil(std::sqrt(double(disk.available) / 4.0));
  ASSERT_LT(side, double(INT32_MAX / 2));
  const int32_t far = int32_t(side);
  const std::vector<std::filesystem::path> files = {WriteOrthoFile(src, "a.qpo", 3, 2),
                                                    WriteOrthoFile(src, "b.qpo", 3, 2, far, far)};
  TQsOrthoCatalog c(TQsOrthoType::otOrtho);
  c.SetTempDir(temp.Path());
  c.SetPlatform(1);
  c.SetMemoryBudget(1000000);
  AddRaster(c);
  std::vector<int32_t> errors;
  c.SetOnError([&](int32_t e) { errors.push_back(e); });
  int adds = 0;
  c.SetOnAdd([&] { ++adds; });
  const long rssBefore = MaxResidentKiB();
  c.MergeOrthos(files);
  EXPECT_LT(MaxResidentKiB() - rssBefore, 64 * 1024);
  EXPECT_EQ(c.ErrorCode(), TQsOrthoHandler::cErrSize);
  EXPECT_EQ(c.OrthoHandler().ErrorCode(), TQsOrthoHandler::cErrSize);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), TQsOrthoHandler::cErrSize);
  EXPECT_EQ(adds, 0);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.ActiveNumber(), 0);
  EXPECT_EQ(CountFiles(temp.Path(), ""), 0);
  // The same two files side by side merge.
  const std::vector<std::filesystem::path> near = {files[0], WriteOrthoFile(src, "c.qpo", 3, 2, 3, 0)};
  c.MergeOrthos(near);
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.ActiveOrtho()->Width(), 6);
  EXPECT_EQ(c.ErrorCode(), 0);
}

// ---------------------------------------------------------------- facade

namespace {

struct TFacade {
  cvxtest::TempDir Dir;
  TQsOSettings Settings;
  std::unique_ptr<TQsOrthoInterface> I;
  int Views = 0;
  std::vector<int32_t> Errors;
  TFacade() {
    Settings.SetTempDir(Dir.Path());
    I = std::make_unique<TQsOrthoInterface>(&Settings);
    I->SetOnAddViewer([this](TQsOrtho *) { ++Views; });
    I->SetOnDeleteViewer([this](int32_t, int32_t) { --Views; });
    I->SetOnClearViewers([this] { Views = 0; });
    I->SetOnError([this](int32_t c) { Errors.push_back(c); });
  }
  std::string Log() { return cvxtest::ReadFileBytes(Dir / "report.log"); }
};

} // namespace

TEST(OrthoFacade, AFailedCreationLeavesCatalogAndViewsAsTheyWere) {
  TFacade f;
  TQsOrtho *o = nullptr;
  f.I->SetOrthoMethod(o);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->TempDir(), f.Dir.Path());
  o->CreateOrtho(Header(3, 3), false);
  f.I->OrthoCatalog().ApplyLastOrtho();
  EXPECT_EQ(f.Views, 1);
  f.I->SetOrthoMethod(o);
  EXPECT_EQ(f.I->OrthoCatalog().Count(), 2);
  f.I->DeleteOrthoMethod();
  EXPECT_EQ(f.I->OrthoCatalog().Count(), 1);
  EXPECT_EQ(f.Views, 1);
  f.I->SetEnabled(true);
  f.I->Close();
  EXPECT_EQ(f.I->OrthoCatalog().Count(), 0);
  EXPECT_EQ(f.Views, 0);
  EXPECT_FALSE(f.I->Enabled());
  EXPECT_EQ(f.Log(), "Close Ortho\t0\nClose Ortho\t1\n");
  ASSERT_TRUE(f.I->Reporter().SaveToFile(f.Dir / "saved.log"));
  EXPECT_EQ(cvxtest::ReadFileBytes(f.Dir / "saved.log"), f.Log());
}

TEST(OrthoFacade, BasePointFiles) {
  TFacade f;
  // No base points: one line.
  f.I->ExportPointsByOrtho(f.Dir / "none.txt");
  EXPECT_EQ(cvxtest::ReadFileBytes(f.Dir / "none.txt"), "COUNT=0\r\n");
  // A raster with one filled cell at (10, 12).
  TQsOrtho *o = nullptr;
  f.I->SetOrthoMethod(o);
  o->CreateOrtho(Header(20, 20), false);
  reinterpret_cast<uint32_t *>(o->ValueI()->GetScanLine(12))[10] = 0x0A0000FFu;
  reinterpret_cast<int32_t *>(o->ValueZ()->GetScanLine(12))[10] = 500;
  f.I->OrthoCatalog().ApplyLastOrtho();
  cvxtest::WriteFileBytes(f.Dir / "pos.txt", "COUNT=2\r\n10.5 11.5\r\n3 4\r\n");
  f.I->ImportPointsByOrtho(f.Dir / "pos.txt");
  ASSERT_EQ(f.I->BasePoints().Count(), 2);
  const RBasePoint p1 = f.I->BasePoints().GetPoint(0), p2 = f.I->BasePoints().GetPoint(1);
  EXPECT_EQ(p1.Name, "Point1");
  const RPoint3DDbl g = o->OrthoToGeo(10.5, 500, 11.5);
  EXPECT_DOUBLE_EQ(p1.X, g.X);
  EXPECT_DOUBLE_EQ(p1.Z, g.Z);
  EXPECT_EQ(p2.Name, "Point2");
  EXPECT_EQ(p2.X, -9999);
  EXPECT_EQ(p2.Z, -9999);
  // Export writes name, X, Y, Z, column and row with 6 decimals.
  f.I->ExportPointsByOrtho(f.Dir / "out.txt");
  const std::string out = cvxtest::ReadFileBytes(f.Dir / "out.txt");
  EXPECT_EQ(out.substr(0, 9), "COUNT=2\r\n");
  EXPECT_NE(out.find("Point1 "), std::string::npos);
  EXPECT_NE(out.find(" 10.500000 11.500000\r\n"), std::string::npos) << out;
  // A bad line: 31001, its number and text, and the points the user had
  // stay as they were (none of the file's is taken).
  struct Bad {
    const char *text;
    int32_t line;
    const char *lineText;
  } bad[] = {{"COUNT=2\n1 1\n99 1\n", 3, "99 1"},
             {"COUNT=3\n1 1\n2 2\n", 4, ""},
             {"COUNT=2\n1 1\n2 y\n", 3, "2 y"},
             {"COUNT=x\n1 1\n", 1, "COUNT=x"}};
  for (const Bad &b : bad) {
    f.I->DoError(0);
    cvxtest::WriteFileBytes(f.Dir / "bad.txt", b.text);
    f.I->ImportPointsByOrtho(f.Dir / "bad.txt");
    EXPECT_EQ(f.I->ErrorCode(), kErrImportBasePoints) << b.line;
    EXPECT_EQ(f.I->ImportErrorLine(), b.line);
    EXPECT_EQ(f.I->ImportErrorText(), b.lineText);
    ASSERT_EQ(f.I->BasePoints().Count(), 2) << b.line;
    EXPECT_DOUBLE_EQ(f.I->BasePoints().GetPoint(0).X, g.X);
  }
  EXPECT_NE(f.Log().find("Error\t31001"), std::string::npos);
  // A catalog file, the same way.
  cvxtest::WriteFileBytes(f.Dir / "catalog.txt", "A 1 2 3\r\nB 4 five 6\r\n");
  f.I->ImportPoints(f.Dir / "catalog.txt");
  EXPECT_EQ(f.I->ErrorCode(), kErrImportBasePoints);
  EXPECT_EQ(f.I->ImportErrorLine(), 2);
  EXPECT_EQ(f.I->ImportErrorText(), "B 4 five 6");
  EXPECT_EQ(f.I->BasePoints().Count(), 2);
  f.I->DoError(0);
  cvxtest::WriteFileBytes(f.Dir / "catalog.txt", "A 1 2 3\r\nB 4 5 6\r\n");
  f.I->ImportPoints(f.Dir / "catalog.txt");
  EXPECT_EQ(f.I->ErrorCode(), 0);
  EXPECT_EQ(f.I->ImportErrorLine(), 0);
  ASSERT_EQ(f.I->BasePoints().Count(), 2);
  EXPECT_EQ(f.I->BasePoints().GetPoint(1).Name, "B");
}

// A catalog file is taken whole or refused: a file that is not one point
// per line (a spreadsheet's comma or semicolon rows, a name alone, two
// numbers) is refused naming its first such line, and one without any point
// line is refused as empty. The user's points stay either way.
TEST(OrthoFacade, CatalogFilesWithoutReadablePointLinesKeepThePoints) {
  TFacade f;
  const std::filesystem::path file = f.Dir / "catalog.txt";
  auto userPoints = [&] {
    f.I->BasePoints().Clear();
    f.I->BasePoints().AddPoint("S1", "pillar", 412345.125, 5712300.5, 101.25);
    f.I->BasePoints().AddPoint("S2", "", 412350.75, 5712310.25, 99.5);
  };
  struct Case {
    const char *what, *text;
    int32_t line; // 0: refused as empty
    const char *lineText;
  } refused[] = {
      {"comma rows", "Name,X,Y,Z\r\nS7,412345.125,5712300.5,101.25\r\n", 1, "Name,X,Y,Z"},
      {"semicolon rows", "S7;412345,125;5712300,5;101,25\r\nS8;1;2;3\r\n", 1, "S7;412345,125;5712300,5;101,25"},
      {"empty file", "", 0, ""},
      {"blank lines", "\r\n   \r\n\t\r\n\r\n", 0, ""},
      {"a name alone", "S7 412345.125 5712300.5 101.25\r\nS8\r\nS9 1 2 3\r\n", 2, "S8"},
      {"two numbers", "S7 412345.125 5712300.5 101.25\r\nS8 412346.5 5712301.5\r\nS9 1 2 3\r\n", 2,
       "S8 412346.5 5712301.5"},
      {"two numbers last", "S7 412345.125 5712300.5 101.25\nS8 412346.5 5712301.5\n", 2, "S8 412346.5 5712301.5"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    userPoints();
    f.I->DoError(0);
    cvxtest::WriteFileBytes(file, c.text);
    f.I->ImportPoints(file);
    EXPECT_EQ(f.I->ErrorCode(), kErrImportBasePoints);
    EXPECT_EQ(f.I->ImportErrorLine(), c.line);
    EXPECT_EQ(f.I->ImportErrorText(), c.lineText);
    EXPECT_EQ(f.I->ImportFileEmpty(), c.line == 0);
    ASSERT_EQ(f.I->BasePoints().Count(), 2);
    EXPECT_EQ(f.I->BasePoints().GetPoint(0).Name, "S1");
    EXPECT_DOUBLE_EQ(f.I->BasePoints().GetPoint(1).Y, 5712310.25);
  }

  // The ordinary files beside them: blank- or tab-separated, CR LF or LF,
  // "," or "." decimals, blank lines between points, descriptions.
  struct Good {
    const char *what, *text;
  } good[] = {
      {"CR LF, blanks", "P1 412345.125 5712300.5 101.25 corner\r\n\r\nP2 412350.75 5712310.25 99.5\r\n"},
      {"LF, tabs, comma decimals", "P1\t412345,125\t5712300,5\t101,25\tcorner\n  \nP2\t412350,75\t5712310,25\t99,5\n"},
  };
  for (const Good &g : good) {
    SCOPED_TRACE(g.what);
    userPoints();
    f.I->DoError(0);
    cvxtest::WriteFileBytes(file, g.text);
    f.I->ImportPoints(file);
    EXPECT_EQ(f.I->ErrorCode(), 0);
    EXPECT_FALSE(f.I->ImportFileEmpty());
    ASSERT_EQ(f.I->BasePoints().Count(), 2);
    const RBasePoint p1 = f.I->BasePoints().GetPoint(0), p2 = f.I->BasePoints().GetPoint(1);
    EXPECT_EQ(p1.Name, "P1");
    EXPECT_EQ(p1.Desc, "corner");
    EXPECT_DOUBLE_EQ(p1.X, 412345.125);
    EXPECT_DOUBLE_EQ(p1.Y, 5712300.5);
    EXPECT_DOUBLE_EQ(p1.Z, 101.25);
    EXPECT_EQ(p2.Name, "P2");
    EXPECT_DOUBLE_EQ(p2.Z, 99.5);
  }
}
