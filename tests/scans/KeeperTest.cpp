// The keeper of open scans: catalog classes by version, active scan rules,
// combined bounds and the combined overview.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "CatalogFixture.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

using fixture::TCube;
using fixture::TScan;

// Harness for every keeper test: a fresh temporary folder, a keeper using it as its temp dir, and
// a log that each event handler appends one word to, so a test can compare the exact order of
// events a call fires.
struct KeeperDir {
  cvxtest::TempDir dir;
  TScanPointsCatalogKeeper keeper;
  std::vector<std::string> log;
  KeeperDir() {
    keeper.SetTempDir(dir.Path().string() + "/");
    keeper.SetOnAddCatalog([this] { log.push_back("add"); });
    keeper.SetOnChange([this] { log.push_back("change"); });
    keeper.SetOnActiveChange([this] { log.push_back("active"); });
    // Both delete events carry the catalog's index, logged so a test can check which index is
    // reported before and after the removal.
    keeper.SetOnDeletingCatalog([this](int n) { log.push_back("deleting " + std::to_string(n)); });
    keeper.SetOnDeleteCatalog([this](int n) { log.push_back("deleted " + std::to_string(n)); });
  }
  // Writes the scan into the temporary folder under the given name and returns its full path,
  // ready for AddCatalog.
  std::string File(const std::string &name, const TScan &s) {
    const auto p = dir / name;
    fixture::WriteScan(p, s);
    return p.string();
  }
};

// With the flag true the 12000 file is refused, but with the flag false the same file is accepted,
// so the flag decides whether an older version may be added; a path that does not exist yet
// becomes a new catalog.
TEST(Keeper, AddCatalogChoosesTheClassByTheVersionWord) {
  KeeperDir k;
  TScan old;
  old.Version = 12000;
  const std::string f12 = k.File("old.qpf", old);
  const std::string missing = (k.dir / "new.qpf").string();
  cvxtest::WriteFileBytes(k.dir / "tiny.qpf", "QPCF");
  cvxtest::WriteFileBytes(k.dir / "other.qpf", std::string("XPCF\x20\x4e\0\0", 8));

  // The missing file gives index 0, reports version 20000, fires add then change and marks the
  // keeper modified.
  EXPECT_EQ(k.keeper.AddCatalog(missing, true), 0);
  EXPECT_EQ(k.keeper.Catalog(0)->CatalogVersion(), 20000);
  EXPECT_EQ(k.log, (std::vector<std::string>{"add", "change"}));
  EXPECT_TRUE(k.keeper.Modified());

  // Refused with error 2018 and nothing added; the count check further down shows the list is
  // untouched.
  EXPECT_EQ(k.keeper.AddCatalog(f12, true), -1);
  EXPECT_EQ(k.keeper.ErrorCode(), 2018);
  // A four-byte file and a file with a different leading tag are refused even with the flag false.
  for (const char *bad : {"tiny.qpf", "other.qpf"})
    EXPECT_EQ(k.keeper.AddCatalog((k.dir / bad).string(), false), -1) << bad;
  EXPECT_EQ(k.keeper.Count(), 1);
  EXPECT_EQ(k.keeper.ActiveNumber(), 0);

  // The same 12000 file, flag false, is accepted at the next index.
  EXPECT_EQ(k.keeper.AddCatalog(f12, false), 1);
  TScanPointsCatalog &c = *k.keeper.Catalog(1);
  EXPECT_EQ(c.CatalogVersion(), 12000);
  // The added catalog uses the keeper's mapper, security key and temp dir.
  EXPECT_EQ(c.Mapper(), &k.keeper.Mapper());
  EXPECT_EQ(c.SecKey().Key1, CatalogSecKey.Key1);
  EXPECT_EQ(c.TempDir(), k.keeper.TempDir());
  // CatalogAdded matches the whole file name, so a longer name is not found.
  EXPECT_TRUE(k.keeper.CatalogAdded(f12));
  EXPECT_FALSE(k.keeper.CatalogAdded(f12 + "x"));
  // CatalogNumber looks a catalog up by its ID and gives -1 for an ID no catalog has.
  EXPECT_EQ(k.keeper.CatalogNumber(c.ID()), 1);
  EXPECT_EQ(k.keeper.CatalogNumber(-1.0), -1);
  // An index past the end throws out_of_range instead of returning null.
  EXPECT_THROW(k.keeper.Catalog(2), std::out_of_range);
  k.keeper.CreateNewUpLayers(); // older versions have none to rebuild: no throw
}

// Only a regular file is read for its version word: a pipe or a folder of the
// scan's name is refused at once, not waited on.
TEST(Keeper, AddCatalogOpensRegularFilesOnly) {
  // Opening a FIFO for reading blocks until a writer appears, so FinishesWithoutWaitingOnPipe
  // fails the test if AddCatalog opens it.
  KeeperDir k;
  const auto fifo = k.dir / "pipe.qpf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(k.dir / "folder.qpf");
  for (const auto &name : {fifo, k.dir / "folder.qpf"}) {
    int32_t n = 0;
    EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe([&] { n = k.keeper.AddCatalog(name.string(), true); }, fifo))
        << name;
    EXPECT_EQ(n, -1) << name;
    // Both refusals report kErrFileOpen, and the empty log below shows that no add or change event
    // fired for them.
    EXPECT_EQ(k.keeper.ErrorCode(), kErrFileOpen) << name;
  }
  EXPECT_EQ(k.keeper.Count(), 0);
  EXPECT_TRUE(k.log.empty());
}

// Each add makes the newest catalog active, so after three adds the active index is 2.
TEST(Keeper, DeletingKeepsTheActiveScan) {
  KeeperDir k;
  for (const char *n : {"a.qpf", "b.qpf", "c.qpf"})
    k.keeper.AddCatalog((k.dir / n).string(), false);
  ASSERT_EQ(k.keeper.ActiveNumber(), 2);
  k.log.clear();
  // Deleting the active last scan moves the active index down to 1; the active event fires between
  // deleting and deleted.
  k.keeper.DeleteCatalog(2);
  EXPECT_EQ(k.keeper.ActiveNumber(), 1);
  EXPECT_EQ(k.log, (std::vector<std::string>{"deleting 2", "active", "deleted 2", "change"}));

  // A scan in front of the active one goes: the index follows the active scan.
  k.keeper.AddCatalog((k.dir / "d.qpf").string(), false);
  // The list is now a, b, d, and b is made active at index 1.
  k.keeper.SetActiveNumber(1);
  k.log.clear();
  // Removing index 0 shifts b to index 0, so "active" fires even though b is still the active
  // scan.
  k.keeper.DeleteCatalog(0);
  EXPECT_EQ(k.keeper.ActiveNumber(), 0);
  EXPECT_EQ(k.keeper.ActiveCatalog()->FileName(), (k.dir / "b.qpf").string());
  EXPECT_EQ(k.log, (std::vector<std::string>{"deleting 0", "active", "deleted 0", "change"}));
  // The active scan itself goes: the next one takes its place, without an event.
  k.keeper.AddCatalog((k.dir / "e.qpf").string(), false);
  // The list is b, d, e, with b active at index 0.
  k.keeper.SetActiveNumber(0);
  k.log.clear();
  // d slides into index 0, the active number stays 0, and so no active event fires.
  k.keeper.DeleteCatalog(0);
  EXPECT_EQ(k.keeper.ActiveCatalog()->FileName(), (k.dir / "d.qpf").string());
  EXPECT_EQ(k.log, (std::vector<std::string>{"deleting 0", "deleted 0", "change"}));

  k.log.clear();
  // DeleteAll empties the list, resets the active index to -1 and fires a single change rather
  // than one per catalog.
  k.keeper.DeleteAll();
  EXPECT_EQ(k.keeper.Count(), 0);
  EXPECT_EQ(k.keeper.ActiveNumber(), -1);
  EXPECT_EQ(std::count(k.log.begin(), k.log.end(), "change"), 1);
}

TEST(Keeper, CombinedBoundsLevelsAndCounters) {
  KeeperDir k;
  // An empty keeper reports MinI 100000 above MaxI 0, a zero range and buffer number 1.
  EXPECT_EQ(k.keeper.MinI(), 100000);
  EXPECT_EQ(k.keeper.MaxI(), 0);
  const RBox3DDbl empty = k.keeper.Range();
  EXPECT_EQ(empty.X1, 0);
  EXPECT_EQ(empty.X2, 0);
  EXPECT_EQ(k.keeper.BufferNumber(), 1);

  TScan a;
  a.Range[0] = 10000; // X 1..2 (widened by 0.0001 on opening)
  a.Range[1] = 20000;
  a.MinI = 500;
  a.MaxI = 2000;
  TScan b = a;
  b.MinI = 100;
  b.MaxI = 900;
  // An identity matrix with 10 in element 3 shifts b's X by 10.
  b.Matrix[0] = b.Matrix[5] = b.Matrix[10] = b.Matrix[15] = 1;
  b.Matrix[3] = 10; // X 11..12
  for (const auto &[name, scan] : {std::pair{"a.qpf", a}, std::pair{"b.qpf", b}}) {
    const int n = k.keeper.AddCatalog(k.File(name, scan), true);
    k.keeper.Catalog(n)->Open(false);
    ASSERT_EQ(k.keeper.Catalog(n)->ErrorCode(), 0);
  }
  // a's X of 1 widened by 0.0001 gives 0.9999, b's 2 + 10 widened gives 12.0001, and the centre is
  // (0.9999 + 12.0001) / 2 = 6.5.
  EXPECT_NEAR(k.keeper.MinX(), 0.9999, 1e-12);
  EXPECT_NEAR(k.keeper.MaxX(), 12.0001, 1e-12);
  EXPECT_NEAR(k.keeper.CatalogCenter().X, 6.5, 1e-12);
  // MinI is the lower of 500 and 100, and MaxI is the higher of 2000 and 900.
  EXPECT_EQ(k.keeper.MinI(), 100);
  EXPECT_EQ(k.keeper.MaxI(), 2000);
  k.keeper.Catalog(1)->SetSelected(true);
  EXPECT_EQ(k.keeper.SelectedCount(), 1);
  // Selecting a scan does not count as a scan modification.
  EXPECT_FALSE(k.keeper.ScansModified());

  std::vector<int> matrix;
  k.keeper.SetOnChangeMatrix([&](int n) { matrix.push_back(n); });
  // Clearing the flag first proves the Modified() below comes from the matrix change.
  k.keeper.SetModified(false);
  // A catalog's matrix change reaches the keeper as OnChangeMatrix with that catalog's index.
  k.keeper.Catalog(1)->ClearTransformMatrix();
  EXPECT_EQ(matrix, std::vector<int>{1});
  EXPECT_TRUE(k.keeper.Modified());
  EXPECT_TRUE(k.keeper.ScansModified());

  // Buffer scans "~Qs~CB~1" and "~Qs~CB~4" leave 5 as the next number.
  k.keeper.AddCatalog((k.dir / "~Qs~CB~1.qpf").string(), false);
  k.keeper.AddCatalog((k.dir / "~Qs~CB~4.qpf").string(), false);
  // The gap at 2 and 3 is not reused: the next number is one past the highest.
  EXPECT_EQ(k.keeper.BufferNumber(), 5);
}

TEST(Keeper, CombinedOverviewIsThinnedByTheFirstLevelUnderTwoMillion) {
  KeeperDir k;
  TScan a;
  for (uint32_t n = 1; n <= 8; ++n)
    a.Up.push_back({n, int32_t(n * 1000), 0, 0, n});
  a.Up[7].Clr = 0xFF000008u; // number 8 deleted
  TCube ca;
  ca.SparseCounts = {5000000, 2500000, 500000};
  a.LayerCount = 3;
  a.Cubes = {ca};
  TScan b;
  // The middle entry's number is all ones; it does not appear in the result, which keeps only 4
  // and 12 from this scan.
  b.Up = {{4, 4000, 0, 0, 40}, {0xFFFFFFFFu, 0, 0, 0, 0}, {12, 12000, 0, 0, 120}};
  b.Matrix[0] = b.Matrix[5] = b.Matrix[10] = b.Matrix[15] = 1;
  b.Matrix[3] = 10;
  TCube cb;
  cb.SparseCounts = {3000000, 1500000, 400000, 10};
  b.LayerCount = 4;
  b.Cubes = {cb};
  for (const auto &[name, scan] : {std::pair{"a.qpf", a}, std::pair{"b.qpf", b}}) {
    const int n = k.keeper.AddCatalog(k.File(name, scan), true);
    k.keeper.Catalog(n)->Open(false);
    ASSERT_EQ(k.keeper.Catalog(n)->ErrorCode(), 0);
  }
  std::vector<int> starts, progress;
  k.keeper.SetOnProcStart([&](int c) { starts.push_back(c); });
  k.keeper.SetOnProcChange([&](int p) { progress.push_back(p); });
  // Start code 2011 and progress ending at 100 are reported through the keeper's handlers.
  k.keeper.CalculateMaxMin();
  // Level totals 8M, 4M, 900k: level 2, so only numbers divisible by 4.
  EXPECT_EQ(k.keeper.MinLayer(), 2);
  EXPECT_EQ(starts, std::vector<int>{2011});
  EXPECT_EQ(progress.back(), 100);
  // From a, numbers 4 and 8 pass the divisibility test but 8 is deleted, leaving one point; from
  // b, 4 and 12 remain, giving 3 points with shares 1 and 2.
  ASSERT_EQ(k.keeper.UpLayer().PointCount(), 3);
  EXPECT_EQ(k.keeper.UpLayerScanPointCount(0), 1);
  EXPECT_EQ(k.keeper.UpLayerScanPointCount(1), 2);
  const auto &pts = k.keeper.UpLayer().Points();
  EXPECT_EQ(pts[0].Number, 4u);
  // Coordinates are in ten-thousandths: a's 4000 gives 0.4, b's 4000 shifted by 10 gives 10.4, and
  // b's 12000 gives 11.2.
  EXPECT_NEAR(pts[0].X, 0.4, 1e-12);
  EXPECT_EQ(pts[1].Clr, 40u);
  EXPECT_NEAR(pts[1].X, 10.4, 1e-12);
  EXPECT_NEAR(pts[2].X, 11.2, 1e-12);
  EXPECT_EQ(k.keeper.UpLayer().MinXi(), -1); // floor of -0.0001
  EXPECT_EQ(k.keeper.UpLayer().MaxXi(), 11);

  // Once scan 1 is hidden, GenerateUpLayer leaves it no share and keeps only a's single point.
  k.keeper.Catalog(1)->SetVisible(false);
  k.keeper.GenerateUpLayer();
  EXPECT_EQ(k.keeper.UpLayer().PointCount(), 1);
  EXPECT_EQ(k.keeper.UpLayerScanPointCount(1), 0);
}

// Every handler of an add, a delete or a clear finds the keeper complete: one
// overview share per scan, the combined overview holding the open scans'
// points only, and an active index naming an open scan.
TEST(Keeper, EventsSeeACompleteState) {
  KeeperDir k;
  TScan a;
  // Two and three overview points, all of which stay in the combined overview, giving 5.
  a.Up = {{1, 1000, 0, 0, 10}, {2, 2000, 0, 0, 20}};
  TScan b;
  b.Up = {{1, 5000, 0, 0, 50}, {2, 6000, 0, 0, 60}, {3, 7000, 0, 0, 70}};
  for (const auto &[name, scan] : {std::pair{"a.qpf", a}, std::pair{"b.qpf", b}}) {
    const int n = k.keeper.AddCatalog(k.File(name, scan), true);
    k.keeper.Catalog(n)->Open(false);
    ASSERT_EQ(k.keeper.Catalog(n)->ErrorCode(), 0);
  }
  k.keeper.CalculateMaxMin();
  ASSERT_EQ(k.keeper.UpLayer().PointCount(), 5);

  // What a redraw reads: every scan's share, summed against the overview.
  std::vector<std::string> seen;
  // Records the event name, each scan's share as digits, and a flag if the shares don't sum to the
  // overview or the active index names no scan.
  auto look = [&](const std::string &aEvent) {
    std::string shares;
    int64_t sum = 0;
    for (int i = 0; i < k.keeper.Count(); ++i) {
      const int32_t n = k.keeper.UpLayerScanPointCount(i); // throws when out of step
      shares += std::to_string(n);
      sum += n;
    }
    // With no scans, the active index must be -1; otherwise ActiveCatalog must not be null.
    const bool active = k.keeper.Count() == 0 ? k.keeper.ActiveNumber() == -1 : k.keeper.ActiveCatalog() != nullptr;
    seen.push_back(aEvent + " " + shares + (sum == k.keeper.UpLayer().PointCount() ? "" : " overview out of step") +
                   (active ? "" : " no active scan"));
  };
  k.keeper.SetOnAddCatalog([&] { look("add"); });
  k.keeper.SetOnChange([&] { look("change"); });
  k.keeper.SetOnActiveChange([&] { look("active"); });
  k.keeper.SetOnDeleteCatalog([&](int) { look("deleted"); });
  k.keeper.SetOnClear([&] { look("clear"); });

  // The new scan is not opened, so it adds a share of 0; both handlers already see shares 2, 3 and
  // 0, written as "230".
  EXPECT_EQ(k.keeper.AddCatalog((k.dir / "~Qs~CB~1").string(), false), 2); // a clipboard scan
  EXPECT_EQ(seen, (std::vector<std::string>{"add 230", "change 230"}));
  seen.clear();
  // The new scan at index 2 was active, so removing index 0 moves the active index; every handler
  // sees a's share and points already gone.
  k.keeper.DeleteCatalog(0);
  EXPECT_EQ(seen, (std::vector<std::string>{"active 30", "deleted 30", "change 30"}));
  const auto &pts = k.keeper.UpLayer().Points();
  ASSERT_EQ(k.keeper.UpLayer().PointCount(), 3);
  // The remaining points are b's, colours 50 to 70.
  EXPECT_EQ(pts[0].Clr, 50u) << "scan a's points left the overview";
  EXPECT_EQ(pts[2].Clr, 70u);
  seen.clear();
  // Clear fires clear then change, with no shares, an empty overview and the active index at -1.
  k.keeper.Clear();
  EXPECT_EQ(seen, (std::vector<std::string>{"clear ", "change "}));
  EXPECT_EQ(k.keeper.UpLayer().PointCount(), 0);
}

TEST(Keeper, ScanErrorsReachTheKeeper) {
  KeeperDir k;
  std::vector<int> errors;
  k.keeper.SetOnError([&](int c) { errors.push_back(c); });
  // The file does not exist, so AddCatalog makes a new catalog, and opening it fails.
  const int n = k.keeper.AddCatalog((k.dir / "gone.qpf").string(), false);
  k.keeper.Catalog(n)->Open(false);
  EXPECT_EQ(k.keeper.ErrorCode(), 2016);
  // The error handler receives the reset to 0 before 2016, and the keeper's ErrorCode mirrors the
  // catalog's.
  EXPECT_EQ(errors, (std::vector<int>{0, 2016}));
}

} // namespace
