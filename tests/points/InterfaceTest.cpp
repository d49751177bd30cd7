// The module root: mark catalogs that follow the open scans, the region
// file on both decimal separators and its refusals, the wiring of the
// visitor and tools into the undo history, and undoing a registration.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "PointsScene.h"
#include "platform/IniFile.h"
#include "platform/Locale.h"
#include "points/QsInterface.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "scans/ScanPointsCatalog.h"
#include "support/FlockStandIn.h"
#include "support/Watchdog.h"

#include <sys/file.h>

#include <functional>
#include <iterator>
#include <utility>

using namespace pointstest;

namespace {

// Each test gets a fresh temporary folder, settings pointed at it, a new root built on those
// settings, and a list of the error codes the root reports, so no state carries from one test to
// the next.
struct InterfaceTest : ::testing::Test {
  cvxtest::TempDir Dir;
  TQsPSettings Settings;
  std::unique_ptr<TQsInterface> Root;
  std::vector<int32_t> Errors;

  void SetUp() override {
    Settings.SetTempDir(Dir.Path());
    Root = std::make_unique<TQsInterface>(&Settings);
    // Zero codes are dropped, so an empty Errors means no failure was reported, and a refusal
    // shows as exactly one entry per failed call.
    Root->SetOnError([this](int32_t c) {
      if (c)
        Errors.push_back(c);
    });
  }
  // This runs even when an expectation failed inside the separator loop below, so a ',' set there
  // cannot reach the next test.
  void TearDown() override { platform::SetDecimalSeparator('.'); }
  // Builds a points file named aName.qpf, registers and opens it, and returns the index the keeper
  // gave it: the first Open returns 0 and the second returns 1, as the tests below assume.
  int32_t Open(const std::string &aName, const std::vector<TPointIn> &aPoints) {
    const std::string file = (Dir / (aName + ".qpf")).string();
    BuildCatalog(file, aPoints);
    const int32_t n = Root->PointsCatalogs()->AddCatalog(file, true);
    Root->PointsCatalogs()->Catalog(n)->Open(false);
    return n;
  }
  // Binary mode keeps "\r\n" line ends and every byte exactly as given, which the region-file
  // cases depend on.
  void WriteText(const std::string &aFile, const std::string &aText) {
    std::ofstream(Dir / aFile, std::ios::binary) << aText;
  }
  // Read again after each import, since ImportRegion replaces the limit box's range.
  RBox3DDbl Box() const { return Root->Objects()->LimitBox()->Range(); }
};

TEST_F(InterfaceTest, EachOpenedScanGetsAMarkCatalogBesideIt) {
  // With no scan open there is no active mark catalog, and asking for it throws rather than
  // returning null.
  EXPECT_EQ(Root->ViewMarkCatalog(), Root->GeoCatalog()); // ViewScan -1
  EXPECT_THROW(Root->ActiveMarkCatalog(), std::out_of_range);
  Open("a", Block(0, 0, 0, 4, 4, 4, 0.1));
  Open("b", Block(5, 0, 0, 4, 4, 4, 0.1));
  // Each opened scan adds one mark catalog, named after the scan with .qpm and pointing back at
  // its points catalog; the scan opened last is the active one.
  ASSERT_EQ(Root->MarksCatalogs()->Count(), 2);
  EXPECT_EQ(Root->MarksCatalogs()->MarkCatalog(1)->FileName(), (Dir / "b.qpm").string());
  EXPECT_EQ(Root->MarksCatalogs()->MarkCatalog(1)->PointsCatalog(), Root->PointsCatalogs()->Catalog(1));
  EXPECT_EQ(Root->ActiveMarkCatalog(), Root->MarksCatalogs()->MarkCatalog(1));
  Settings.SetViewScan(0);
  EXPECT_EQ(Root->ViewMarkCatalog(), Root->MarksCatalogs()->MarkCatalog(0));
  // Deleting scan 0 takes its mark catalog with it, and b's catalog shifts down to index 0.
  // Clearing the points keeper empties the mark keeper.
  Root->PointsCatalogs()->DeleteCatalog(0);
  ASSERT_EQ(Root->MarksCatalogs()->Count(), 1);
  EXPECT_EQ(Root->MarksCatalogs()->MarkCatalog(0)->FileName(), (Dir / "b.qpm").string());
  Root->PointsCatalogs()->Clear();
  EXPECT_EQ(Root->MarksCatalogs()->Count(), 0);
}

TEST_F(InterfaceTest, RegionFileRoundTripsAcrossDecimalSeparators) {
  Open("a", Block(0, 0, 0, 4, 4, 4, 0.5));
  RBox3DDbl box;
  // Quarters, eighths and a negative half are exact in binary, so EXPECT_DOUBLE_EQ holds after the
  // text round trip in all four writer/reader separator pairs.
  box.X1 = 0.25, box.X2 = 1.75, box.Y1 = -0.5, box.Y2 = 1.5, box.Z1 = 0.125, box.Z2 = 1;
  Root->Objects()->LimitBox()->SetRange(box);
  for (char writeSep : {'.', ','}) {
    for (char readSep : {'.', ','}) {
      SCOPED_TRACE(std::string(1, writeSep) + " -> " + std::string(1, readSep));
      platform::SetDecimalSeparator(writeSep);
      const std::string file = (Dir / "r.rgn").string();
      std::filesystem::remove(file);
      Root->ExportRegion(file);
      EXPECT_TRUE(Errors.empty());
      // The box is moved far away before each import, so an import that silently did nothing would
      // leave 9 or 10 and fail the checks.
      Root->Objects()->LimitBox()->SetRange(RBox3DDbl{9, 10, 9, 10, 9, 10});
      platform::SetDecimalSeparator(readSep);
      Root->ImportRegion(file);
      EXPECT_TRUE(Errors.empty());
      EXPECT_DOUBLE_EQ(Box().X1, 0.25);
      EXPECT_DOUBLE_EQ(Box().Y1, -0.5);
      EXPECT_DOUBLE_EQ(Box().Z1, 0.125);
      EXPECT_DOUBLE_EQ(Box().X2, 1.75);
    }
  }
  // The last pass wrote with ',', so the file holds "-0,5": export writes whatever separator is
  // set, and import reads either one.
  platform::TIniFile ini(Dir / "r.rgn");
  EXPECT_EQ(ini.ReadString(kQsRegionSection, "MinY", ""), "-0,5"); // the system's own format
}

TEST_F(InterfaceTest, RegionKeysThatAreMissingTakeTheScansExtent) {
  Open("a", Block(0, 0, 0, 3, 3, 3, 0.5));
  // Only MinX (written with ',') and MaxZ (written with '.') are given; the four missing bounds
  // must equal the open scan's extent as the keeper reports it.
  WriteText("part.rgn", "[* Corvanexis Region File *]\r\nMinX=0,25\r\nMaxZ=0.75\r\n");
  Root->ImportRegion((Dir / "part.rgn").string());
  EXPECT_TRUE(Errors.empty());
  const TScanPointsCatalogKeeper &k = *Root->PointsCatalogs();
  EXPECT_DOUBLE_EQ(Box().X1, 0.25);
  EXPECT_DOUBLE_EQ(Box().Z2, 0.75);
  EXPECT_DOUBLE_EQ(Box().X2, k.MaxX());
  EXPECT_DOUBLE_EQ(Box().Y1, k.MinY());
  EXPECT_DOUBLE_EQ(Box().Y2, k.MaxY());
  EXPECT_DOUBLE_EQ(Box().Z1, k.MinZ());
}

TEST_F(InterfaceTest, BadRegionFilesAreRefusedWithTheBoxUnchanged) {
  // Without a scan the extent for missing keys is undefined.
  WriteText("ok.rgn", "[* Corvanexis Region File *]\nMinX=0\nMaxX=1\nMinY=0\nMaxY=1\nMinZ=0\nMaxZ=1\n");
  // Even a complete file is refused while no scan is open.
  Root->ImportRegion((Dir / "ok.rgn").string());
  EXPECT_EQ(Errors, std::vector<int32_t>{kErrRegionFile});
  Open("a", Block(0, 0, 0, 3, 3, 3, 0.5));
  const RBox3DDbl before{0.1, 0.9, 0.1, 0.9, 0.1, 0.9};
  Root->Objects()->LimitBox()->SetRange(before);
  // An unparsable number, an overflowing one, a wrong section header and raw bytes: each must add
  // one kErrRegionFile and leave the box set above untouched.
  struct Case {
    const char *Name, *Text;
  } cases[] = {
      {"nan.rgn", "[* Corvanexis Region File *]\nMinX=abc\nMaxX=1\n"},
      {"inf.rgn", "[* Corvanexis Region File *]\nMinX=1e999\n"},
      {"nosection.rgn", "[Other]\nMinX=0\n"},
      {"binary.rgn", std::string("\x00\xff\x13[\x00\n=\x01", 9).c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared per case so the check demands exactly one code from this import.
    Errors.clear();
    WriteText(c.Name, c.Text);
    Root->ImportRegion((Dir / c.Name).string());
    EXPECT_EQ(Errors, std::vector<int32_t>{kErrRegionFile});
    EXPECT_EQ(Box().X1, before.X1);
    EXPECT_EQ(Box().X2, before.X2);
  }
  Errors.clear();
  // A missing input file and an export into a folder that does not exist each add their own
  // kErrRegionFile.
  Root->ImportRegion((Dir / "missing.rgn").string());
  Root->ExportRegion((Dir / "no-such-folder" / "x.rgn").string());
  EXPECT_EQ(Errors, (std::vector<int32_t>{kErrRegionFile, kErrRegionFile}));
}

// Export Region to a pipe (a reader waiting on it) neither waits nor puts a
// file in its place: it is refused with the reason. A region file reached
// through a link stays a link and keeps its mode.
TEST_F(InterfaceTest, ExportRegionRefusesAPipeAndKeepsALink) {
  namespace fs = std::filesystem;
  Open("a", Block(0, 0, 0, 3, 3, 3, 0.5));
  Root->Objects()->LimitBox()->SetRange(RBox3DDbl{0.25, 1.75, -0.5, 1.5, 0.125, 1});
  const fs::path fifo = Dir / "pipe.rgn";
  // The helper checks that the export returns instead of blocking on the pipe; afterwards the name
  // is still a pipe, not a regular file put in its place.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe([&] { Root->ExportRegion(fifo.string()); }, fifo));
  EXPECT_EQ(Errors, std::vector<int32_t>{kErrRegionFile});
  EXPECT_EQ(Root->RegionFault(),
            fifo.string() + " is no regular file (a pipe, a socket or a device): save under another name.");
  EXPECT_TRUE(fs::is_fifo(fifo));

  Errors.clear();
  fs::create_directories(Dir / "shared");
  const fs::path real = Dir / "shared" / "site.rgn";
  WriteText("shared/site.rgn", "[* Corvanexis Region File *]\nMinX=9\n");
  ::chmod(real.c_str(), 0664);
  // The link's target is relative, and the target's mode is set to 0664 so a save that replaced
  // the file would show up as a changed mode.
  fs::create_symlink("shared/site.rgn", Dir / "site.rgn");
  Root->ExportRegion((Dir / "site.rgn").string());
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Root->RegionFault().empty());
  // After the export the name is still a link, the target holds the new MinX written with '.', its
  // mode is still 0664, and shared/ holds one entry, so no temporary copy is left beside it.
  EXPECT_TRUE(fs::is_symlink(Dir / "site.rgn"));
  EXPECT_EQ(platform::TIniFile(real).ReadString(kQsRegionSection, "MinX", ""), "0.25");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "shared"), fs::directory_iterator()), 1);
}

// Another program's region save made while Export Region's runs (at its
// lock taking): the export is refused with the words for it, and nothing
// writes the file afterwards; it stays as the other program wrote it.
std::function<void()> &OtherRegionSave() {
  // One slot shared by the test and the flock hook; the test fills it, and the hook empties it
  // when it runs.
  static std::function<void()> save;
  return save;
}

int FlockAfterTheOtherRegionSave(int aFd, int aOperation) {
  // The slot is emptied before the save is called, so the other program's save runs at most once:
  // just before the export's first lock. The real flock follows.
  if (const std::function<void()> save = std::exchange(OtherRegionSave(), nullptr))
    save();
  return ::flock(aFd, aOperation);
}

TEST_F(InterfaceTest, ARefusedRegionExportLeavesTheOtherProgramsFileByteForByte) {
  namespace fs = std::filesystem;
  const cvxtest::TFlockStandIn standIn(FlockAfterTheOtherRegionSave);
  Open("a", Block(0, 0, 0, 3, 3, 3, 0.5));
  Root->Objects()->LimitBox()->SetRange(RBox3DDbl{0.25, 1.75, -0.5, 1.5, 0.125, 1});
  const fs::path file = Dir / "site.rgn";
  WriteText("site.rgn", "[* Corvanexis Region File *]\nMinX=9\n");
  const std::string theirs = "[* Corvanexis Region File *]\r\nMinX=-4\r\nMaxX=4\r\n";
  // The other save writes a whole new file and renames it over site.rgn, so the file is replaced
  // between the export's start and its lock.
  OtherRegionSave() = [&] {
    WriteText("theirs.rgn", theirs);
    fs::rename(Dir / "theirs.rgn", file);
  };
  Root->ExportRegion(file.string());
  // An empty slot proves the other save happened. The refusal must use the target-changed words,
  // site.rgn must hold theirs byte for byte, and no temporary sibling may remain.
  EXPECT_FALSE(OtherRegionSave()) << "the other save was made";
  EXPECT_EQ(Errors, std::vector<int32_t>{kErrRegionFile});
  EXPECT_EQ(Root->RegionFault(), platform::DescribeSaveFailure(platform::kSaveTargetChanged, file));
  EXPECT_NE(Root->RegionFault().find("it was not saved over"), std::string::npos);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
  for (const fs::directory_entry &e : fs::directory_iterator(Dir.Path()))
    EXPECT_FALSE(platform::IsSiblingTempName(e.path().filename().string())) << e.path();
}

TEST_F(InterfaceTest, ToolEditsAreRecordedAndUndoneThroughTheRoot) {
  using O = TPointProcessorOption;
  // A 1 GiB limit, so the crop's undo record is not dropped for its size.
  Root->History()->SetHistoryLimitSize(int64_t(1) << 30);
  Open("a", Block(0, 0, 0, 8, 2, 4, 0.25));
  // A front view over x 0..2, z 0..1; the polygon takes the left half.
  Root->ScanPointsProcessor()->CubesSelector().SetActiveViewState([](TQsGLState &s, int32_t &w, int32_t &h) {
    s = FrontView(-0.5, 2.5, -0.5, 1.5, 200, 200);
    w = h = 200;
    return true;
  });
  // Counts points flagged qspmfPoint across all scans (-1) in a parse-only pass; Visit returning 0
  // means the pass succeeded.
  auto visible = [&] {
    size_t n = 0;
    auto visit = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *,
                     TQsPointCatalogFlag f) { n += f == TQsPointCatalogFlag::qspmfPoint; };
    EXPECT_EQ(Root->ScanPointsProcessor()->Visit(-1, 1, {O::ppoParsePoints}, visit), 0);
    return n;
  };
  const size_t all = visible();
  ASSERT_GT(all, 60u);
  TQsSelectRange &r = *Root->Objects()->SelectRegion();
  r.ClearRegion();
  for (RPoint3DDbl p : {RPoint3DDbl{-0.1, 0, -0.1}, RPoint3DDbl{0.9, 0, -0.1}, RPoint3DDbl{0.9, 0, 1.0},
                        RPoint3DDbl{-0.1, 0, 1.0}})
    r.AddVertex(p);
  r.CloseRegion();
  r.SetVisible(true);
  // The action is opened before Crop so the crop's changes are recorded into it: one action
  // afterwards, with its file on disk.
  Root->History()->AddAction(TQsHistoryActionCode::hacDeletePoints);
  Root->Tools()->Crop(-1);
  ASSERT_EQ(Root->History()->ActionCount(), 1);
  EXPECT_EQ(visible(), 32u); // the right half stays
  EXPECT_TRUE(std::filesystem::exists(Root->History()->ActionFileName(0))); // HistoryActionEnd wrote it
  // Applying action 0 undoes the crop and brings back every point counted before it.
  Root->History()->ApplyAction(0);
  EXPECT_EQ(visible(), all);
  EXPECT_TRUE(Errors.empty());
}

} // namespace
