#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "MarkReFit.h"
#include "scans/ScanPointsCatalog.h"
#include "support/CachedAttributes.h"
#include "support/FileSizeLimit.h"
#include "support/FlockStandIn.h"
#include "support/FolderNames.h"
#include "support/TestSupport.h"
#include "support/SmallDisk.h"
#include "support/Unprivileged.h"
#include "platform/FileMapping.h"
#include "platform/ReplacingFile.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace {

RQsMark3D M(double x, double y, double z, int32_t id) {
  RQsMark3D m;
  m.X = x;
  m.Y = y;
  m.Z = z;
  m.ID = id;
  m.Weight = 1;
  m.UseMark = true;
  return m;
}

TEST(MarkCatalog, LastIdAndActiveMarkAfterDeletion) {
  TQsMarkCatalog c;
  EXPECT_EQ(c.LastID(), 0);
  c.AddMark(RPoint3DDbl{1, 2, 3});
  c.AddMark(RPoint3DDbl{4, 5, 6});
  EXPECT_EQ(c.GetMark(0)->ID, -1);
  EXPECT_EQ(c.LastID(), 0); // only unnumbered marks
  c.GetMark(1)->ID = 7;
  EXPECT_EQ(c.LastID(), 8);
  EXPECT_EQ(c.GetMarkNumber(7), 1);
  EXPECT_EQ(c.GetMarkNumber(3), -1);

  c.SetActiveNumber(0);
  c.DeleteMark(0); // the active first mark stays first while marks remain
  EXPECT_EQ(c.ActiveNumber(), 0);
  c.DeleteMark(0);
  EXPECT_EQ(c.ActiveNumber(), -1);

  c.AddMark(RPoint3DDbl{0, 0, 0});
  c.AddMark(RPoint3DDbl{1, 0, 0});
  c.AddMark(RPoint3DDbl{2, 0, 0});
  c.DeleteMark(1); // active 2 moves down with the gap
  EXPECT_EQ(c.ActiveNumber(), 1);
  EXPECT_THROW(c.GetMark(2), std::out_of_range);
}

TEST(MarkCatalog, DoublesKeepTheFirstAndNearnessIsStrict) {
  TQsMarkCatalog c;
  c.AddMark(M(1, 1, 1, 10));
  c.AddMark(M(2, 2, 2, 11));
  c.AddMark(M(1, 1, 1, 12));
  c.AddMark(M(1, 1, 1, 13));
  c.DeleteDoubles();
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.GetMark(0)->ID, 10);
  EXPECT_EQ(c.GetMark(1)->ID, 11);

  struct Case {
    double dx;
    bool near;
  };
  for (Case k : {Case{0.049, true}, Case{0.05, false}}) {
    TQsMarkCatalog d;
    EXPECT_FALSE(d.DoublesPresens());
    d.AddMark(RPoint3DDbl{0, 0, 0});
    EXPECT_FALSE(d.DoublesPresens());
    d.AddMark(RPoint3DDbl{0, 0, k.dx});
    EXPECT_EQ(d.DoublesPresens(), k.near) << k.dx;
  }
}

TEST(MarkCatalog, EventsCarryTheCatalogIdAndFireInOrder) {
  TQsMarkCatalog c;
  std::vector<std::string> log;
  c.SetOnChange([&](double id) { log.push_back(id == c.CatalogID() ? "change" : "bad"); });
  c.SetOnChangingActive([&](double) { log.push_back("changing" + std::to_string(c.ActiveNumber())); });
  c.SetOnChangeActive([&](double) { log.push_back("active" + std::to_string(c.ActiveNumber())); });
  c.AddMark(RPoint3DDbl{1, 2, 3});
  EXPECT_EQ(log, (std::vector<std::string>{"change", "changing-1", "active0"}));
  EXPECT_TRUE(c.Modified());
  log.clear();
  c.ClearID();
  c.ClearUseMark();
  EXPECT_TRUE(log.empty());
  c.Clear();
  EXPECT_FALSE(c.Modified());
  EXPECT_EQ(c.BlockID(), -1.0);
  // Catalogs made one after the other never share an ID (the keeper finds them by it).
  TQsMarkCatalog a, b;
  EXPECT_LT(a.CatalogID(), b.CatalogID());
}

// The ID is the creation time as a local day number: here five hours east of
// UTC, days since 1899-12-30 = 25569 + (Unix seconds + 5 h) / 86400.
TEST(MarkCatalog, CatalogIdIsTheLocalCreationTime) {
  const char *oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "TST-5", 1); // POSIX form: needs no zone files
  ::tzset();
  const double before = 25569.0 + double(std::time(nullptr) + 5 * 3600) / 86400.0;
  TQsMarkCatalog c;
  // time() reads the coarse clock, which may lag the precise one the catalog
  // reads by a tick: allow one more second.
  const double after = 25569.0 + double(std::time(nullptr) + 2 + 5 * 3600) / 86400.0;
  if (oldTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_GE(c.CatalogID(), before);
  EXPECT_LE(c.CatalogID(), after);
}

TEST(MarkCatalog, FileRoundTripRoundsToSixDecimals) {
  cvxtest::TempDir dir;
  TQsMarkCatalog c;
  c.SetFileName((dir / "scan.qpm").string());
  c.AddMark(M(1.23456789, -2.5, 1000.0000004, 3));
  c.AddMark(M(0.1, 0.2, -0.0000004, -1));
  c.GetMark(0)->Weight = 5;
  c.GetMark(0)->UseMark = false;
  c.WriteToFile();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "scan.qpm"),
            "3\t1.234568\t-2.500000\t1000.000000\r\n-1\t0.100000\t0.200000\t0.000000\r\n");

  TQsMarkCatalog r;
  r.SetFileName(c.FileName());
  int changes = 0, actives = 0;
  r.SetOnChange([&](double) { ++changes; });
  r.SetOnChangeActive([&](double) { ++actives; });
  r.ReadFromFile();
  EXPECT_EQ(r.ErrorCode(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(actives, 1);
  ASSERT_EQ(r.Count(), 2);
  EXPECT_EQ(r.ActiveNumber(), 1);
  // What was read is what the file holds: nothing of it is unsaved.
  EXPECT_FALSE(r.Modified());
  EXPECT_EQ(r.GetMark(0)->ID, 3);
  EXPECT_DOUBLE_EQ(r.GetMark(0)->X, 1.234568);
  EXPECT_DOUBLE_EQ(r.GetMark(0)->Z, 1000.0);
  EXPECT_EQ(r.GetMark(0)->Weight, 1);
  EXPECT_TRUE(r.GetMark(0)->UseMark);
}

TEST(MarkCatalog, ReadingFaults) {
  cvxtest::TempDir dir;
  struct Case {
    const char *text;
    int32_t code;
    int32_t count;
  };
  const Case cases[] = {
      {"1 1.5 2,5 3\r\n", 30151, 0},             // only "." is a decimal separator
      {"1\t1\t2\t3\r\n2\t4\t5\r\n", 30151, 1},   // a short line stops the reading; earlier marks stay
      {"1 2 3 4 extra words\n\n7 1e2 0 0\n", 0, 2}, // the rest of a line is skipped
      {"x 1 2 3\r\n", 30151, 0},
  };
  for (const Case &k : cases) {
    cvxtest::WriteFileBytes(dir / "m.qpm", k.text);
    TQsMarkCatalog c;
    c.SetFileName((dir / "m.qpm").string());
    c.ReadFromFile();
    EXPECT_EQ(c.ErrorCode(), k.code) << k.text;
    EXPECT_EQ(c.Count(), k.count) << k.text;
  }
  TQsMarkCatalog missing;
  missing.SetFileName((dir / "none.qpm").string());
  missing.ReadFromFile();
  EXPECT_EQ(missing.ErrorCode(), 0);
  EXPECT_EQ(missing.Count(), 0);

  // A pipe of the catalog's name is refused, not waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.qpm").c_str(), 0600), 0);
  TQsMarkCatalog pipe;
  pipe.SetFileName((dir / "pipe.qpm").string());
  EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe([&] { pipe.ReadFromFile(); }, dir / "pipe.qpm"));
  EXPECT_EQ(pipe.ErrorCode(), 30151);

  TQsMarkCatalog unwritable;
  unwritable.SetFileName((dir / "no" / "such" / "m.qpm").string());
  unwritable.AddMark(RPoint3DDbl{});
  unwritable.WriteToFile();
  EXPECT_EQ(unwritable.ErrorCode(), 30152);
}

TEST(MarkCatalog, ExportOfATransformedScanAndDxfByExtension) {
  cvxtest::TempDir dir;
  TScanPointsCatalog_2_0 scan;
  TTransformMatrix t; // x' = -y + 10, y' = x, z' = z + 0.5
  t[1] = -1;
  t[3] = 10;
  t[4] = 1;
  t[10] = 1;
  t[11] = 0.5;
  t[15] = 1;
  scan.ApplyMatrix(t);

  TQsMarkCatalog c;
  c.SetPointsCatalog(&scan);
  c.SetFileName((dir / "st1.qpm").string());
  c.AddMark(M(1, 2, 3, 4));
  c.ExportToFile((dir / "out.txt").string());
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "out.txt"), "4\t8.000000\t1.000000\t3.500000\r\n");
  const RQsMark3D moved = c.GetMarkTransform(0);
  EXPECT_DOUBLE_EQ(moved.X, 8.0);
  c.WriteToFile(); // the catalog file keeps the scan's own coordinates
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "st1.qpm"), "4\t1.000000\t2.000000\t3.000000\r\n");

  for (const char *name : {"a.dxf", "b.DxF"}) {
    c.ExportToFile((dir / name).string());
    EXPECT_EQ(c.ErrorCode(), 0);
    EXPECT_EQ(cvxtest::ReadFileBytes(dir / name),
              "0\r\nSECTION\r\n2\r\nENTITIES\r\n"
              "0\r\nPOINT\r\n8\r\nPOINT_st1\r\n10\r\n8\r\n20\r\n1\r\n30\r\n3.5\r\n"
              "0\r\nTEXT\r\n8\r\nNAME_st1\r\n10\r\n8\r\n20\r\n1\r\n30\r\n3.5\r\n40\r\n0.2\r\n1\r\n4\r\n"
              "0\r\nENDSEC\r\n0\r\nEOF\r\n")
        << name;
  }

  // An empty catalog exports nothing: an earlier export stays, and no file is made.
  TQsMarkCatalog empty;
  const std::string before = cvxtest::ReadFileBytes(dir / "a.dxf");
  for (const char *name : {"a.dxf", "out.txt", "e.dxf"}) {
    const bool existed = std::filesystem::exists(dir / name);
    const std::string old = cvxtest::ReadFileBytes(dir / name);
    empty.ExportToFile((dir / name).string());
    EXPECT_EQ(empty.ErrorCode(), 30152) << name;
    EXPECT_EQ(std::filesystem::exists(dir / name), existed) << name;
    EXPECT_EQ(cvxtest::ReadFileBytes(dir / name), old) << name;
  }
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "a.dxf"), before);
}

// A write that fails part-way (a full disk, here a cap on file size) reports
// 30152 and leaves the file that was there whole, with no part file beside it.
TEST(MarkCatalog, FailedWriteKeepsTheOldFile) {
  cvxtest::TempDir dir;
  const std::string old = "7\t1.000000\t2.000000\t3.000000\r\n";
  TQsMarkCatalog c;
  c.SetFileName((dir / "scan.qpm").string());
  for (int i = 0; i < 60; ++i)
    c.AddMark(M(654321.125 + i, 5432109.5 - i, 101.25, i));
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
  };
  const Case cases[] = {
      {"scan.qpm", [&](const std::string &) { c.WriteToFile(); }},
      {"marks.txt", [&](const std::string &aName) { c.ExportToFile(aName); }},
      {"marks.dxf", [&](const std::string &aName) { c.ExportToFile(aName); }},
  };
  for (const Case &k : cases) {
    const std::filesystem::path target = dir / k.name;
    cvxtest::WriteFileBytes(target, old);
    {
      cvxtest::FileSizeLimit cap(512);
      ASSERT_TRUE(cap.Ok());
      k.write(target.string());
    }
    EXPECT_EQ(c.ErrorCode(), 30152) << k.name;
    EXPECT_EQ(cvxtest::ReadFileBytes(target), old) << k.name;
    size_t others = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.Path()))
      others += e.path().filename() == target.filename() ? 0 : 1;
    EXPECT_EQ(others, 0u) << k.name << ": a part file was left";
    std::filesystem::remove(target);
  }
  // Without the cap the same catalog replaces the file.
  cvxtest::WriteFileBytes(dir / "scan.qpm", old);
  c.WriteToFile();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "scan.qpm").substr(0, 2), "0\t");
}

// A scan's mark file in a folder that takes no new file (no copy can be
// made beside it to rename over it): a mark file the user may write can only
// get the marks in place, which a crash during the write leaves half old,
// half new. Nothing is written until the user agrees (30157), as for a scan:
// then the same file gets them. One the user may not write, or a new one,
// is refused (30152) with the reason in words, and an existing file stays as
// it was. Root writes every folder: the writes run as an unprivileged user.
TEST(MarkCatalog, AMarkFileInAFolderThatTakesNoNewFile) {
  namespace fs = std::filesystem;
  cvxtest::TempDir dir;
  const fs::path folder = dir / "survey";
  fs::create_directories(folder);
  const std::string old = "7\t1.000000\t2.000000\t3.000000\r\n4404\t5.000000\t6.000000\t7.000000\r\n";
  cvxtest::WriteFileBytes(folder / "hall.qpm", old);
  cvxtest::WriteFileBytes(folder / "locked.qpm", old);
  ::chmod((folder / "locked.qpm").c_str(), 0444);
  cvxtest::ShareWithUnprivileged(dir.Path());
  cvxtest::ShareWithUnprivileged(folder);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((folder / "hall.qpm").c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  const auto identity = platform::FileIdentityOf(folder / "hall.qpm");
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&]() -> std::string {
    if (::access(folder.c_str(), W_OK) == 0)
      return "skip";
    std::string r;
    for (const char *name : {"hall.qpm", "locked.qpm", "new.qpm"}) {
      TQsMarkCatalog c;
      c.SetFileName((folder / name).string());
      c.AddMark(M(0.25, 0.5, 0, 818));
      c.WriteToFile();
      if (c.ErrorCode() == kErrMarkAskSaveInPlace) {
        r += std::string(name) + " asks, " +
             (cvxtest::ReadFileBytes(folder / name) == old ? "unwritten; " : "written; ");
        c.SetSaveInPlaceAllowed(true);
        c.WriteToFile();
      }
      r += std::string(name) + ": " + std::to_string(c.ErrorCode()) + " " + c.WriteFault() + "\n";
    }
    // A save through the check asks the same question: No keeps the marks,
    // Yes writes them in place.
    for (const bool yes : {false, true}) {
      TQsMarkCatalog c;
      c.SetFileName((folder / "hall.qpm").string());
      c.ReadFromFile();
      c.AddMark(M(1, 2, 3, yes ? 9 : 8));
      int asked = 0;
      const TQsMarkCatalog::TSaveResult saved =
          c.SaveChecked({}, {}, false, [&] { return ++asked, yes; });
      r += "asked " + std::to_string(asked) + ", " + std::to_string(int(saved)) +
           (c.InPlaceDeclined() ? " declined" : "") + "\n";
    }
    return r;
  });
  ::chmod(folder.c_str(), 0755);
  if (!run.Ran || run.Output == "skip")
    GTEST_SKIP() << "no unprivileged user to write as " << run.Failure;
  const std::string f = folder.string();
  EXPECT_EQ(run.Output, "hall.qpm asks, unwritten; hall.qpm: 0 \n"
                        "locked.qpm: 30152 The folder " + f + " takes no new file, and the mark file locked.qpm "
                        "cannot be written in place.\n"
                        "new.qpm: 30152 The folder " + f + " takes no new file, and the mark file new.qpm cannot be "
                        "made there.\n"
                        "asked 1, 2 declined\n"
                        "asked 1, 1\n");
  EXPECT_EQ(cvxtest::ReadFileBytes(folder / "hall.qpm"),
            "818\t0.250000\t0.500000\t0.000000\r\n9\t1.000000\t2.000000\t3.000000\r\n")
      << "shortened, then one mark added";
  EXPECT_TRUE(platform::FileIdentityOf(folder / "hall.qpm") == identity) << "the same file";
  EXPECT_EQ(cvxtest::ReadFileBytes(folder / "locked.qpm"), old);
  EXPECT_FALSE(fs::exists(folder / "new.qpm"));
}

// The one check every save of a scan's marks goes through. The marks are
// compared, not the text: a file in another layout that holds the same marks
// is not rewritten. A file the catalog never read is replaced only on a Yes.
// A catalog read only up to a damaged line is written only on a Yes; a No
// leaves the file byte for byte.
TEST(MarkCatalog, SaveCheckedComparesMarksAndAsksBeforeADamagedFile) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "scan.qpm";
  struct Case {
    const char *name;
    const char *file; // nullptr: no file
    std::vector<RQsMark3D> marks;
    bool differs;
  };
  const std::vector<RQsMark3D> two = {M(512001.25, 6210000.5, 88.125, 10), M(-3.5, 0.0000004, 1e-7, -1)};
  const Case cases[] = {
      {"as written", "10\t512001.250000\t6210000.500000\t88.125000\r\n-1\t-3.500000\t0.000000\t0.000000\r\n", two,
       false},
      {"other layout", "10 512001.25 6210000.5 88.125\n\n  -1\t-3.5 0 0 a note\n", two, false},
      {"id changed", "11\t512001.250000\t6210000.500000\t88.125000\r\n-1\t-3.500000\t0.000000\t0.000000\r\n", two,
       true},
      {"moved a micrometre", "10\t512001.250001\t6210000.500000\t88.125000\r\n-1\t-3.5\t0\t0\r\n", two, true},
      {"a mark more", "10 512001.25 6210000.5 88.125\n-1 -3.5 0 0\n7 1 2 3\n", two, true},
      {"damaged line", "10 512001.25 6210000.5 88.125\n-1 -3.5 0 0\n7 1;2;3\n", two, true},
      {"no file, no marks", nullptr, {}, false},
      {"empty file, no marks", "", {}, false},
      {"no file, marks", nullptr, two, true},
  };
  for (const Case &k : cases) {
    std::filesystem::remove(file);
    if (k.file)
      cvxtest::WriteFileBytes(file, k.file);
    TQsMarkCatalog c;
    c.SetFileName(file.string());
    for (const RQsMark3D &m : k.marks)
      c.AddMark(m);
    EXPECT_EQ(c.DiffersFromFile(), k.differs) << k.name;
    // A file with marks this catalog never read is asked about.
    const bool holds = k.file && *k.file;
    int asked = 0;
    const TQsMarkCatalog::TSaveResult r = c.SaveChecked({}, [&] { return ++asked > 0; });
    EXPECT_EQ(r, k.differs ? TQsMarkCatalog::TSaveResult::srWritten : TQsMarkCatalog::TSaveResult::srUnchanged)
        << k.name;
    EXPECT_EQ(asked, k.differs && holds ? 1 : 0) << k.name;
    EXPECT_FALSE(c.Modified()) << k.name;
    if (!k.differs && k.file)
      EXPECT_EQ(cvxtest::ReadFileBytes(file), k.file) << k.name << ": an unchanged file was rewritten";
  }

  // Five marks, the third line damaged: two are read, three lines are not.
  const std::string damaged = "10\t1.000000\t2.000000\t3.000000\r\n"
                              "11\t4.000000\t5.000000\t6.000000\r\n"
                              "12\t7.5;8.0;9.0\r\n"
                              "13\t10.000000\t11.000000\t12.000000\r\n"
                              "\r\n"
                              "14\t13.000000\t14.000000\t15.000000\r\n";
  cvxtest::WriteFileBytes(file, damaged);
  TQsMarkCatalog c;
  c.SetFileName(file.string());
  c.ReadFromFile();
  ASSERT_EQ(c.Count(), 2);
  EXPECT_TRUE(c.ReadPartly());
  EXPECT_EQ(c.ErrorLine(), 3);
  EXPECT_EQ(c.UnreadLines(), 3);
  EXPECT_EQ(c.FileMarkCount(), 5);
  c.AddMark(M(20, 21, 22, 15));
  int asked = 0;
  // Not asked (no question given) and No: the file stays whole, the catalog modified.
  for (std::function<bool()> ask : {std::function<bool()>(), std::function<bool()>([&] {
                                      ++asked;
                                      return false;
                                    })}) {
    EXPECT_EQ(c.SaveChecked(ask), TQsMarkCatalog::TSaveResult::srKept);
    EXPECT_EQ(cvxtest::ReadFileBytes(file), damaged);
    EXPECT_TRUE(c.Modified());
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(c.SaveChecked([&] { return ++asked > 0; }), TQsMarkCatalog::TSaveResult::srWritten);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(c.ReadPartly());
  EXPECT_EQ(cvxtest::ReadFileBytes(file), "10\t1.000000\t2.000000\t3.000000\r\n11\t4.000000\t5.000000\t6.000000\r\n"
                                          "15\t20.000000\t21.000000\t22.000000\r\n");
  // Written once, the same catalog is no longer asked about.
  EXPECT_EQ(c.SaveChecked([&] { return ++asked > 0; }), TQsMarkCatalog::TSaveResult::srUnchanged);
  EXPECT_EQ(asked, 2);

  // A write that fails is told, and the catalog stays modified.
  TQsMarkCatalog lost;
  lost.SetFileName((dir / "no" / "such" / "m.qpm").string());
  lost.AddMark(M(1, 2, 3, 4));
  EXPECT_EQ(lost.SaveChecked(), TQsMarkCatalog::TSaveResult::srFailed);
  EXPECT_EQ(lost.ErrorCode(), 30152);
  EXPECT_TRUE(lost.Modified());
}

// Unsaved work is what the file does not hold: a mark placed, moved or
// deleted, an ID changed (also straight through the mark's pointer, as
// registration does). Use flags and weights are not in the file.
TEST(MarkCatalog, ModifiedIsWhatTheFileDoesNotHold) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "st1.qpm";
  cvxtest::WriteFileBytes(file, "3 512001.25 6210000.5 -12.125\n7 512004.5 6210002.25 -11.5\n");
  struct Case {
    const char *name;
    std::function<void(TQsMarkCatalog &)> edit;
    bool modified;
  };
  const Case cases[] = {
      {"read only", [](TQsMarkCatalog &) {}, false},
      {"placed", [](TQsMarkCatalog &c) { c.AddMark(M(512010, 6210001, -10, 42)); }, true},
      {"placed and deleted", [](TQsMarkCatalog &c) { c.AddMark(M(1, 2, 3, 4)), c.DeleteMark(2); }, false},
      {"deleted", [](TQsMarkCatalog &c) { c.DeleteMark(0); }, true},
      {"all cleared", [](TQsMarkCatalog &c) { c.Clear(); }, true},
      {"moved", [](TQsMarkCatalog &c) { c.GetMark(1)->Z += 0.004; }, true},
      {"ID typed", [](TQsMarkCatalog &c) { c.GetMark(0)->ID = 17; }, true},
      {"IDs cleared", [](TQsMarkCatalog &c) { c.ClearID(); }, true},
      {"use and weight", [](TQsMarkCatalog &c) { c.GetMark(0)->UseMark = false, c.GetMark(1)->Weight = 3; }, false},
      {"marked", [](TQsMarkCatalog &c) { c.SetModified(true); }, true},
      {"unmarked after an edit", [](TQsMarkCatalog &c) { c.DeleteMark(0), c.SetModified(false); }, true},
      {"another file", [](TQsMarkCatalog &c) { c.SetFileName(c.FileName() + ".txt"); }, true},
  };
  for (const Case &k : cases) {
    TQsMarkCatalog c;
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 2);
    k.edit(c);
    EXPECT_EQ(c.Modified(), k.modified) << k.name;
    // Saved, it is no longer modified; what it wrote it holds.
    c.SaveChecked({}, [] { return true; });
    EXPECT_FALSE(c.Modified()) << k.name;
    cvxtest::WriteFileBytes(file, "3 512001.25 6210000.5 -12.125\n7 512004.5 6210002.25 -11.5\n");
  }
  // A new scan's catalog has no file: empty is saved, a mark is not.
  TQsMarkCatalog fresh;
  fresh.SetFileName((dir / "new.qpm").string());
  EXPECT_FALSE(fresh.Modified());
  fresh.AddMark(RPoint3DDbl{1, 2, 3});
  EXPECT_TRUE(fresh.Modified());
}

// A registration renumbers marks where they lie: its IDs are told apart
// from the user's edits, which the catalog sees beside them. Noting the
// same IDs twice tells the listeners once.
TEST(MarkCatalog, ARegistrationsNewIDsAreToldApartFromEdits) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "st1.qpm";
  const std::string held = "7 512001.25 6210000.5 -12.125\n42 512004.5 6210002.25 -11.5\n3 512003 6210001 -11\n";
  const auto renumber = [](TQsMarkCatalog &c) {
    for (int32_t i = 0; i < c.Count(); ++i)
      c.GetMark(i)->ID = i;
    c.NoteRegistrationIDs();
  };
  struct Case {
    const char *name;
    std::function<void(TQsMarkCatalog &)> edit;
    bool ids, edited;
  };
  const Case cases[] = {
      {"renumbered by a registration", renumber, true, false},
      {"IDs cleared by a block's deletion", [](TQsMarkCatalog &c) { c.ClearID(), c.NoteRegistrationIDs(); }, true,
       false},
      {"an ID typed, no registration", [](TQsMarkCatalog &c) { c.GetMark(0)->ID = 17; }, false, true},
      {"renumbered, then a mark placed", [&](TQsMarkCatalog &c) { renumber(c), c.AddMark(M(1, 2, 3, 9)); }, true,
       true},
      {"a mark placed, then renumbered", [&](TQsMarkCatalog &c) { c.AddMark(M(1, 2, 3, 9)), renumber(c); }, true,
       true},
      {"renumbered, then a mark deleted", [&](TQsMarkCatalog &c) { renumber(c), c.DeleteMark(0); }, true, true},
      {"renumbered, then an ID typed", [&](TQsMarkCatalog &c) { renumber(c), c.GetMark(1)->ID = 99; }, true, true},
      {"renumbered, then a mark moved", [&](TQsMarkCatalog &c) { renumber(c), c.GetMark(2)->X += 0.001; }, true, true},
      {"renumbered as the file numbers them",
       [](TQsMarkCatalog &c) { c.ClearID(), c.GetMark(0)->ID = 7, c.GetMark(1)->ID = 42, c.GetMark(2)->ID = 3,
                               c.NoteRegistrationIDs(); },
       false, false},
  };
  for (const Case &k : cases) {
    cvxtest::WriteFileBytes(file, held);
    TQsMarkCatalog c;
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 3);
    k.edit(c);
    const TQsMarkCatalog::RChanges got = c.Changes();
    EXPECT_EQ(got.IDsReplaced, k.ids) << k.name;
    EXPECT_EQ(got.Edited, k.edited) << k.name;
    EXPECT_EQ(c.OnlyIDsReplaced(), k.ids && !k.edited) << k.name;
    EXPECT_EQ(c.Modified(), k.ids || k.edited) << k.name;
    // Written, the file holds them: nothing is left to tell.
    c.SaveChecked();
    EXPECT_FALSE(c.Changes().IDsReplaced || c.Changes().Edited) << k.name;
  }
  TQsMarkCatalog c;
  c.SetFileName(file.string());
  c.ReadFromFile();
  int changes = 0;
  c.SetOnChange([&](double) { ++changes; });
  renumber(c);
  c.NoteRegistrationIDs();
  EXPECT_EQ(changes, 1);
}

// A station's marks numbered by hand, then numbered again by a registration
// (the IDs it noted before, then the new ones), and a mark placed by hand
// before or after it. Keeping the file's IDs writes every edit with the IDs
// the file held (and the hand mark's own) and keeps the registration's in
// the catalog, told apart still; writing the new IDs is the ordinary case.
TEST(MarkCatalog, KeepingTheFilesIDsWritesTheEditsWithThem) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "st4.qpm";
  const int32_t typed[] = {12, 3, 35, 7, 21, 11, 13, 42};
  const int32_t numbered[] = {0, 2, 1, 3, 4, 5, 7, 6};
  std::string held;
  for (int k = 0; k < 8; ++k)
    held += std::to_string(typed[k]) + "\t" + MarkCoordText(512000.25 + 3 * k) + "\t" +
            MarkCoordText(6210000.5 - 2 * k) + "\t" + MarkCoordText(-12.125 + 0.25 * k) + "\r\n";
  const auto line = [](int32_t aID, const RQsMark3D &aMark) {
    return std::to_string(aID) + "\t" + MarkCoordText(aMark.X) + "\t" + MarkCoordText(aMark.Y) + "\t" +
           MarkCoordText(aMark.Z) + "\r\n";
  };
  const RQsMark3D hand = M(512030.5, 6210004.75, -11.0, 9);
  const auto registration = [&](TQsMarkCatalog &c) {
    c.NoteIDsBeforeRegistration();
    for (int k = 0; k < 8; ++k)
      c.GetMark(k)->ID = numbered[k];
    for (int k = 8; k < c.Count(); ++k)
      c.GetMark(k)->ID = 17; // a new target of the block
    c.NoteRegistrationIDs();
  };
  struct Case {
    const char *name;
    std::function<void(TQsMarkCatalog &)> edit;
    // What keeping the file's IDs writes; empty: nothing (the file stays).
    std::vector<int32_t> keptIDs;
    int32_t replaced;
  };
  const std::vector<int32_t> file8(std::begin(typed), std::end(typed));
  auto plus = [](std::vector<int32_t> v, int32_t aID) { return v.push_back(aID), v; };
  const Case cases[] = {
      {"renumbered only", registration, {}, 8},
      {"renumbered, then a mark placed", [&](TQsMarkCatalog &c) { registration(c), c.AddMark(hand); },
       plus(file8, 9), 8},
      {"a mark placed, then renumbered", [&](TQsMarkCatalog &c) { c.AddMark(hand), registration(c); },
       plus(file8, 9), 9},
      {"renumbered twice, then a mark placed",
       [&](TQsMarkCatalog &c) { registration(c), registration(c), c.AddMark(hand); }, plus(file8, 9), 8},
      {"renumbered, then the second mark deleted",
       [&](TQsMarkCatalog &c) { registration(c), c.DeleteMark(1), c.SetModified(true); },
       {12, 35, 7, 21, 11, 13, 42}, 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cvxtest::WriteFileBytes(file, held);
    TQsMarkCatalog c;
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 8);
    k.edit(c);
    EXPECT_EQ(c.ReplacedIDCount(), k.replaced);
    std::vector<int32_t> inMemory;
    for (int i = 0; i < c.Count(); ++i)
      inMemory.push_back(c.GetMark(i)->ID);
    const TQsMarkCatalog::TSaveResult r = c.SaveChecked({}, {}, true);
    std::string want = held;
    if (!k.keptIDs.empty()) {
      want.clear();
      for (int i = 0; i < c.Count(); ++i)
        want += line(k.keptIDs[size_t(i)], *c.GetMark(i));
    }
    EXPECT_EQ(r, k.keptIDs.empty() ? TQsMarkCatalog::TSaveResult::srUnchanged
                                    : TQsMarkCatalog::TSaveResult::srWritten);
    EXPECT_EQ(cvxtest::ReadFileBytes(file), want);
    // The catalog keeps the registration's IDs, still told as such: the
    // next door asks about them alone.
    for (int i = 0; i < c.Count(); ++i)
      EXPECT_EQ(c.GetMark(i)->ID, inMemory[size_t(i)]) << i;
    EXPECT_TRUE(c.Modified());
    EXPECT_TRUE(c.OnlyIDsReplaced());
    EXPECT_EQ(c.SaveChecked({}, {}, true), TQsMarkCatalog::TSaveResult::srUnchanged);
    EXPECT_EQ(cvxtest::ReadFileBytes(file), want);

    // The ordinary case: the new IDs written, and nothing left to tell.
    EXPECT_EQ(c.SaveChecked(), TQsMarkCatalog::TSaveResult::srWritten);
    std::string written;
    for (int i = 0; i < c.Count(); ++i)
      written += line(inMemory[size_t(i)], *c.GetMark(i));
    EXPECT_EQ(cvxtest::ReadFileBytes(file), written);
    EXPECT_FALSE(c.Modified());
    EXPECT_EQ(c.ReplacedIDCount(), 0);
  }

  // Taking the files' IDs back (a search that keeps them) drops the
  // registration's numbering from the catalog itself.
  cvxtest::WriteFileBytes(file, held);
  TQsMarkCatalog c;
  c.SetFileName(file.string());
  c.ReadFromFile();
  c.AddMark(hand);
  registration(c);
  EXPECT_EQ(c.TakeFileIDs(), 9);
  EXPECT_EQ(c.ReplacedIDCount(), 0);
  EXPECT_FALSE(c.Changes().IDsReplaced);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(c.GetMark(i)->ID, typed[i]) << i;
  EXPECT_EQ(c.GetMark(8)->ID, 9);
  // An ID typed without a registration is the user's: nothing to give back.
  c.GetMark(0)->ID = 99;
  EXPECT_EQ(c.ReplacedIDCount(), 0);
  EXPECT_EQ(c.MarksWithFileIDs()[0].ID, 99);
}

// A registration showed marks 301..307 of a file as 0..6; the mark shown as
// 4 (305 in the file) is deleted and a mark placed again under 4: it is
// that mark again, and a save that keeps the file's IDs writes it as 305.
// Beside it: a number that stood for no deleted mark, a number another mark
// still carries, and a numbering changed since the deletion leave the typed
// number as it is.
TEST(MarkCatalog, AMarkPlacedAgainUnderARegistrationsNumberTakesTheFilesID) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "st7.qpm";
  std::string held;
  for (int k = 0; k < 7; ++k)
    held += std::to_string(301 + k) + "\t" + MarkCoordText(10.0 + k) + "\t" + MarkCoordText(20.0 - k) + "\t" +
            MarkCoordText(1.5) + "\r\n";
  const auto renumber = [](TQsMarkCatalog &c, int32_t aFirst) {
    c.NoteIDsBeforeRegistration();
    for (int k = 0; k < c.Count(); ++k)
      c.GetMark(k)->ID = aFirst + k;
    c.NoteRegistrationIDs();
  };
  struct Case {
    const char *name;
    bool deleted;
    std::function<void(TQsMarkCatalog &)> between;
    int32_t typed;
    int32_t written; // the ID the file gets for the mark placed
  } cases[] = {
      {"placed again under its number", true, {}, 4, 305},
      {"placed again after a command that renumbered nothing", true,
       [](TQsMarkCatalog &c) { c.NoteIDsBeforeRegistration(), c.NoteRegistrationIDs(); }, 4, 305},
      {"placed under a number that stood for no deleted mark", true, {}, 9, 9},
      {"placed under a number another mark still carries", false, {}, 4, 4},
      {"placed after the marks were renumbered", true, [&](TQsMarkCatalog &c) { renumber(c, 10); }, 4, 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cvxtest::WriteFileBytes(file, held);
    TQsMarkCatalog c;
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 7);
    renumber(c, 0);
    if (k.deleted)
      c.DeleteMark(c.GetMarkNumber(4));
    if (k.between)
      k.between(c);
    c.AddMark(M(14.002, 16.0, 1.5, k.typed));
    EXPECT_EQ(c.PlaceAgain(c.Count() - 1), k.written == k.typed ? -1 : k.written);
    EXPECT_EQ(c.GetMark(c.Count() - 1)->ID, k.typed) << "shown as typed";
    EXPECT_EQ(c.SaveChecked({}, {}, true), TQsMarkCatalog::TSaveResult::srWritten);
    const std::string text = cvxtest::ReadFileBytes(file);
    EXPECT_NE(text.find("\n" + std::to_string(k.written) + "\t" + MarkCoordText(14.002)), std::string::npos) << text;
    EXPECT_EQ(text.find("305\t" + MarkCoordText(14.0)), k.deleted ? std::string::npos : text.find("305\t"))
        << "the deleted mark is gone";
  }
}

// Around a command of the registration panel, only the IDs it changed are
// the registration's: an ID typed before a command that numbers nothing
// stays the user's edit. A registration's ID moved by a search onto its
// target's fitted centre keeps the file's ID with it.
TEST(MarkCatalog, OnlyWhatACommandRenumberedIsTheRegistrations) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "st1.qpm";
  cvxtest::WriteFileBytes(file, "7\t2.125000\t0.375000\t0.250000\r\n42\t5.500000\t-0.625000\t1.125000\r\n"
                                "3\t-1.750000\t4.250000\t-0.500000\r\n");
  const auto command = [](TQsMarkCatalog &c, const std::function<void()> &aDo) {
    c.NoteIDsBeforeRegistration();
    aDo();
    c.NoteRegistrationIDs();
  };
  TQsMarkCatalog c;
  c.SetFileName(file.string());
  c.ReadFromFile();
  c.GetMark(0)->ID = 17; // typed, say, then "Save marks" or a search
  command(c, [] {});
  EXPECT_TRUE(c.Changes().Edited);
  EXPECT_FALSE(c.Changes().IDsReplaced);
  EXPECT_EQ(c.ReplacedIDCount(), 0);

  c.ReadFromFile();
  command(c, [&c] {
    for (int i = 0; i < 3; ++i)
      c.GetMark(i)->ID = i;
  });
  EXPECT_TRUE(c.OnlyIDsReplaced());
  // The search: the first mark onto its target 4 mm away, its ID kept.
  command(c, [&c] { c.GetMark(0)->X += 0.004; });
  EXPECT_EQ(c.GetMark(0)->ID, 0);
  const std::vector<RQsMark3D> own = c.MarksWithFileIDs();
  EXPECT_EQ(own[0].ID, 7);
  EXPECT_EQ(own[1].ID, 42);
  EXPECT_EQ(own[2].ID, 3);
  EXPECT_TRUE(c.Changes().IDsReplaced);
  EXPECT_TRUE(c.Changes().Edited) << "the mark moved";
}

// Marks of a registered scan are shown, typed and exported in its registered
// frame and kept in its own: a position taken back through the transform
// lands where it was, and a transform with no inverse is refused.
TEST(MarkCatalog, OwnPositionUndoesTheScansTransform) {
  TScanPointsCatalog_2_0 scan;
  TQsMarkCatalog c;
  c.SetPointsCatalog(&scan);
  c.AddMark(M(512001.25, 6210003.5, -1.75, 4));
  RPoint3DDbl own;
  // No transform: the frames are one.
  ASSERT_TRUE(c.OwnPosition(RPoint3DDbl{1, 2, 3}, own));
  EXPECT_EQ(own.X, 1);
  EXPECT_EQ(own.Z, 3);
  // Turned 30 degrees, scaled and moved 6.4 m, as a registration leaves it.
  const double a = 30 * 3.14159265358979323846 / 180, k = 1.0002;
  TTransformMatrix t;
  t[0] = k * std::cos(a), t[1] = -k * std::sin(a), t[3] = 5.2;
  t[4] = k * std::sin(a), t[5] = k * std::cos(a), t[7] = -3.7;
  t[10] = k, t[11] = 0.25, t[15] = 1;
  scan.ApplyMatrix(t);
  const RQsMark3D shown = c.GetMarkTransform(0);
  EXPECT_GT(std::abs(shown.X - 512001.25), 1.0);
  ASSERT_TRUE(c.OwnPosition(RPoint3DDbl{shown.X, shown.Y, shown.Z}, own));
  EXPECT_NEAR(own.X, 512001.25, 1e-6);
  EXPECT_NEAR(own.Y, 6210003.5, 1e-6);
  EXPECT_NEAR(own.Z, -1.75, 1e-6);
  // A second registration composed into it: the inverse follows.
  TTransformMatrix shift;
  shift[0] = shift[5] = shift[10] = shift[15] = 1;
  shift[3] = 6.4;
  scan.ApplyMatrix(shift);
  const RQsMark3D again = c.GetMarkTransform(0);
  ASSERT_TRUE(c.OwnPosition(RPoint3DDbl{again.X, again.Y, again.Z}, own));
  EXPECT_NEAR(own.X, 512001.25, 1e-6);
  TTransformMatrix flat;
  flat[0] = flat[5] = flat[15] = 1; // z' = 0: no way back
  scan.ClearTransformMatrix();
  scan.ApplyMatrix(flat);
  EXPECT_FALSE(c.OwnPosition(RPoint3DDbl{1, 2, 3}, own));
  EXPECT_EQ(own.X, 1);
}

// The marks have a file of their own wherever its name points: a relative
// name (a batch conversion given one) as well as a full one. A clipboard
// scan's marks have none until its save names one.
TEST(MarkCatalog, MarksOfNoScanHaveTheirFileWhateverItsName) {
  TQsMarkCatalog c;
  EXPECT_FALSE(c.HasFile());
  for (const char *name : {"scan.qpm", "out/scan.qpm", "/data/site/scan.qpm"}) {
    c.SetFileName(name);
    EXPECT_TRUE(c.HasFile()) << name;
  }
}

// A file another window or program wrote to after the catalog read it is
// not replaced unasked, and a catalog not changed here is not written at all.
TEST(MarkCatalog, SaveCheckedAsksBeforeReplacingAFileChangedOnDisk) {
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "st1.qpm";
  // As another program writes it: LF line ends, single spaces.
  const std::string read = "1 512001.250 6210000.500 88.125\n2 512004.5 6210002.25 87.5\n3 512009 6210001 86.75\n";
  const std::string grown = read + "4 512012.5 6210003 86.5\n5 512015.25 6210004.75 86.25\n";
  using R = TQsMarkCatalog::TSaveResult;
  struct Case {
    const char *name;
    std::function<void()> outside; // done to the file after the read
    bool edit;                     // a mark placed in the program
    bool answer;                   // to the question, if one comes
    R result;
    bool asked;
  };
  const auto write = [&](const std::string &aText) { return [&, aText] { cvxtest::WriteFileBytes(file, aText); }; };
  std::string sameLength = read;
  sameLength[0] = '9';
  const Case cases[] = {
      {"grown, not changed here", write(grown), false, true, R::srUnchanged, false},
      {"grown, mark placed, No", write(grown), true, false, R::srKept, true},
      {"grown, mark placed, Yes", write(grown), true, true, R::srWritten, true},
      {"other marks of the same length", write(sameLength), true, false, R::srKept, true},
      {"emptied", write(""), true, true, R::srWritten, false},
      {"deleted", [&] { std::filesystem::remove(file); }, true, true, R::srWritten, false},
      // The ordinary neighbours: nothing done to the file, or the same bytes
      // written again later.
      {"untouched", [] {}, true, false, R::srWritten, false},
      {"same bytes, newer date",
       [&] {
         write(read)();
         std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
       },
       true, false, R::srWritten, false},
  };
  for (const Case &k : cases) {
    cvxtest::WriteFileBytes(file, read);
    TQsMarkCatalog c;
    c.SetFileName(file.string());
    c.ReadFromFile();
    ASSERT_EQ(c.Count(), 3);
    k.outside();
    const std::string before = std::filesystem::exists(file) ? cvxtest::ReadFileBytes(file) : std::string();
    if (k.edit)
      c.AddMark(M(512020, 6210005, 86, 42));
    int asked = 0;
    EXPECT_EQ(c.SaveChecked({}, [&] { return ++asked, k.answer; }), k.result) << k.name;
    EXPECT_EQ(asked, k.asked ? 1 : 0) << k.name;
    if (k.result == R::srWritten) {
      EXPECT_EQ(cvxtest::ReadFileBytes(file).substr(0, 2), "1\t") << k.name;
      EXPECT_FALSE(c.Modified()) << k.name;
    } else {
      EXPECT_EQ(cvxtest::ReadFileBytes(file), before) << k.name << ": the file was written";
      EXPECT_EQ(c.Modified(), k.edit) << k.name;
    }
  }

  // The search's save has no one to ask: it keeps the file.
  cvxtest::WriteFileBytes(file, read);
  TQsMarkCatalog c;
  c.SetFileName(file.string());
  c.ReadFromFile();
  cvxtest::WriteFileBytes(file, grown);
  c.AddMark(M(512020, 6210005, 86, 42));
  EXPECT_TRUE(c.FileChangedOnDisk());
  EXPECT_EQ(c.SaveChecked(), R::srKept);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), grown);
  // After a write the file is as the catalog wrote it; grown again, it is asked again.
  EXPECT_EQ(c.SaveChecked({}, [] { return true; }), R::srWritten);
  EXPECT_FALSE(c.FileChangedOnDisk());
  c.AddMark(M(512021, 6210006, 86, 43));
  std::ofstream(file, std::ios::app) << "6 512030 6210010 85\r\n";
  int asked = 0;
  EXPECT_EQ(c.SaveChecked({}, [&] { return ++asked, false; }), R::srKept);
  EXPECT_EQ(asked, 1);
}

// An import takes the marks of another file and leaves the catalog bound to
// its own: a control list whose lines carry names is read, never written;
// the scan's file gets the imported marks and the edit made since. A list
// equal to the file leaves nothing unsaved.
TEST(MarkCatalog, ImportKeepsTheCatalogOnItsOwnFile) {
  cvxtest::TempDir dir;
  const std::filesystem::path own = dir / "st1.qpm", list = dir / "control.txt";
  const std::string names = "101 412300.125 5712300.250 96.400 north pillar, brass bolt\n"
                            "102 412310.500 5712296.750 96.125 south pillar\n";
  cvxtest::WriteFileBytes(own, "3\t1.000000\t2.000000\t3.000000\r\n");
  cvxtest::WriteFileBytes(list, names);
  const auto import = [](TQsMarkCatalog &aInto, const std::filesystem::path &aFile) {
    TQsMarkCatalog read;
    read.SetFileName(aFile.string());
    read.ReadFromFile();
    ASSERT_EQ(read.ErrorCode(), 0);
    aInto.ImportMarks(read);
  };
  TQsMarkCatalog c;
  c.SetFileName(own.string());
  c.ReadFromFile();
  int changes = 0;
  c.SetOnChange([&](double) { ++changes; });
  import(c, list);
  EXPECT_EQ(c.FileName(), own.string());
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.GetMark(1)->ID, 102);
  EXPECT_EQ(c.GetMark(0)->X, 412300.125);
  EXPECT_EQ(c.ActiveNumber(), 1);
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(c.Modified());
  c.AddMark(M(412305, 5712298, 96.25, 17));
  // Its own file, read before, is written without a question.
  EXPECT_EQ(c.SaveChecked(), TQsMarkCatalog::TSaveResult::srWritten);
  EXPECT_EQ(cvxtest::ReadFileBytes(list), names);
  EXPECT_EQ(cvxtest::ReadFileBytes(own), "101\t412300.125000\t5712300.250000\t96.400000\r\n"
                                         "102\t412310.500000\t5712296.750000\t96.125000\r\n"
                                         "17\t412305.000000\t5712298.000000\t96.250000\r\n");
  EXPECT_FALSE(c.Modified());

  // The same marks again: nothing unsaved.
  cvxtest::WriteFileBytes(dir / "same.txt", "101 412300.125 5712300.25 96.4\n102 412310.5 5712296.75 96.125\n"
                                            "17 412305 5712298 96.25\n");
  import(c, dir / "same.txt");
  EXPECT_EQ(c.Count(), 3);
  EXPECT_FALSE(c.Modified());
}

// DXF reals in the general form: fixed down to 0.00001, scientific below it
// and from 15 integer digits on, 15 significant digits at most.
TEST(MarkCatalog, DxfRealsInTheGeneralForm) {
  cvxtest::TempDir dir;
  struct Case {
    double x;
    const char *text;
  };
  const Case cases[] = {
      {0.00001, "0.00001"}, {0.000001, "1E-6"}, {-0.0000025, "-2.5E-6"},
      {1e20, "1E20"},       {123.456, "123.456"}, {1.0 / 3.0, "0.333333333333333"},
  };
  for (const Case &k : cases) {
    TQsMarkCatalog c;
    c.AddMark(M(k.x, 0, 0, 1));
    c.ExportToFile((dir / "d.dxf").string());
    ASSERT_EQ(c.ErrorCode(), 0);
    const std::string text = cvxtest::ReadFileBytes(dir / "d.dxf");
    EXPECT_NE(text.find(std::string("\r\n10\r\n") + k.text + "\r\n20\r\n0\r\n"), std::string::npos)
        << k.text << "\n" << text;
  }
}

TEST(MarkCatalogKeeper, BlocksNamesAndRelayedEvents) {
  TQsMarkCatalogKeeper k;
  EXPECT_EQ(k.CountNotReg(), 0);
  std::vector<int32_t> changes;
  int others = 0;
  k.SetOnChange([&](int32_t n) { changes.push_back(n); });
  k.SetOnChangeActive([&](int32_t) { ++others; });
  k.SetOnChangeBlockID([&] { ++others; });
  for (int i = 0; i < 3; ++i)
    k.AddCatalog();
  k.MarkCatalog(0)->SetBlockID(3);
  k.MarkCatalog(0)->SetFileName("/data/Scan1.qpm");
  k.MarkCatalog(2)->SetFileName("/data/scan2.qpm");
  EXPECT_EQ(k.MarkNumber(0), 1);
  EXPECT_EQ(k.MarkNumber(1), 2);
  EXPECT_EQ(k.MarkNumber(2), -1);
  EXPECT_EQ(k.CountNotReg(), 2);
  EXPECT_EQ(k.CountInBlock(3), 1);
  EXPECT_EQ(k.MarkCatalogNumberByName("Scan1"), 0);
  EXPECT_EQ(k.MarkCatalogNumberByName("scan1"), -1);
  EXPECT_EQ(k.MarkCatalogNumberByName("scan2"), 2);

  changes.clear();
  k.MarkCatalog(2)->AddMark(RPoint3DDbl{1, 2, 3});
  EXPECT_EQ(changes, std::vector<int32_t>{2});
  k.DeleteCatalog(0);
  changes.clear();
  k.MarkCatalog(1)->AddMark(RPoint3DDbl{}); // the former catalog 2 now reports 1
  EXPECT_EQ(changes, std::vector<int32_t>{1});

  int inReg = 0;
  k.SetOnChangeInReg([&] { ++inReg; });
  k.ClearCatalogReg();
  EXPECT_EQ(inReg, 1);
  EXPECT_EQ(k.MarkCatalog(1)->GetMark(0)->ID, -1);

  changes.clear();
  others = 0;
  k.Clear();
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(others, 0);
  EXPECT_EQ(k.Count(), 0);
  EXPECT_THROW(k.MarkCatalog(0), std::out_of_range);
}

} // namespace

// A scan saved under another name takes its marks to a new mark file: the
// IDs a registration gave them stay told apart from the IDs the old file
// held, so keeping the file's IDs writes those into the new file, and the
// registration's IDs only on the user's word. Without a registration the
// new file gets the marks as they are.
TEST(MarkCatalog, ARenamedCatalogStillKnowsTheRegistrationsIDs) {
  cvxtest::TempDir dir;
  const std::string held = "12\t2.125000\t0.375000\t0.250000\r\n3\t5.500000\t-0.625000\t1.125000\r\n"
                           "35\t-1.750000\t4.250000\t-0.500000\r\n";
  const std::string renumbered = "0\t2.125000\t0.375000\t0.250000\r\n2\t5.500000\t-0.625000\t1.125000\r\n"
                                 "1\t-1.750000\t4.250000\t-0.500000\r\n";
  const std::string typed = "17\t7.000000\t8.000000\t9.000000\r\n";
  struct Case {
    const char *Name;
    bool Registered, Typed, KeepFileIDs;
    std::string Written;
  } cases[] = {
      {"registered, file's IDs kept", true, false, true, held},
      {"registered, a mark typed, file's IDs kept", true, true, true, held + typed},
      {"registered, the registration's IDs written", true, false, false, renumbered},
      {"not registered", false, true, true, held + typed},
  };
  int run = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.Name);
    const std::filesystem::path old = dir / ("old" + std::to_string(run) + ".qpm");
    const std::filesystem::path renamed = dir / ("new" + std::to_string(run++) + ".qpm");
    cvxtest::WriteFileBytes(old, held);
    TQsMarkCatalog c;
    c.SetFileName(old.string());
    c.ReadFromFile();
    if (k.Registered) {
      c.NoteIDsBeforeRegistration();
      c.GetMark(0)->ID = 0, c.GetMark(1)->ID = 2, c.GetMark(2)->ID = 1;
      c.NoteRegistrationIDs();
    }
    if (k.Typed)
      c.AddMark(M(7, 8, 9, 17));
    c.SetFileName(renamed.string());
    c.SetModified(true);
    EXPECT_EQ(c.ReplacedIDCount(), k.Registered ? 3 : 0);
    EXPECT_EQ(c.SaveChecked({}, {}, k.KeepFileIDs), TQsMarkCatalog::TSaveResult::srWritten);
    EXPECT_EQ(cvxtest::ReadFileBytes(renamed), k.Written);
    EXPECT_EQ(cvxtest::ReadFileBytes(old), held);
    // The scan keeps the registration's IDs; kept out of the file, they
    // stay unsaved and still told apart.
    EXPECT_EQ(c.GetMark(0)->ID, k.Registered ? 0 : 12);
    EXPECT_EQ(c.Modified(), k.Registered && k.KeepFileIDs);
    if (k.Registered && k.KeepFileIDs)
      EXPECT_TRUE(c.OnlyIDsReplaced());
  }
}

// Typed IDs on a surveyed site, renumbered by a registration, then a target
// search re-fits each mark onto its target: the search takes the marks out
// and puts them back, a fraction of a micrometre from where the file holds
// them. Each mark is still the one the registration numbered, so the
// catalog still tells the registration's IDs from its own; keeping them
// writes the typed IDs (a new file, as a scan saved under another name gets,
// byte for byte the old one), or nothing when the file already holds them.
// Beside it the ordinary cases: the registration's IDs written, a real move
// (an edit), no registration at all.
namespace {
const char *const kTypedSite = "818\t512034.118402\t6210457.903317\t148.275061\r\n"
                               "4404\t512041.702559\t6210449.218804\t147.930227\r\n"
                               "7777\t512029.360918\t6210462.551093\t149.604412\r\n";

struct ReFitCase {
  const char *Name;
  bool Registered;
  double Shift;          // how far the re-fit moves each mark, metres
  bool TypedAfter;       // an ID typed over the first mark after the search
  bool Renamed;          // saved under another name before the save
  bool KeepFileIDs;      // the save keeps the marks' own IDs
  bool IDsReplaced, Edited;
  std::vector<int32_t> Written; // IDs in the file after the save; empty: not written
};

void PrintTo(const ReFitCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

class MarkCatalogReFit : public testing::TestWithParam<ReFitCase> {};

} // namespace

TEST_P(MarkCatalogReFit, TheRegistrationsIDsStayToldApart) {
  const ReFitCase &k = GetParam();
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "kammer1.qpm", renamed = dir / "kammer1_edited.qpm";
  cvxtest::WriteFileBytes(file, kTypedSite);
  TQsMarkCatalog c;
  c.SetFileName(file.string());
  c.ReadFromFile();
  ASSERT_EQ(c.Count(), 3);
  const int32_t numbered[] = {2, 0, 1};
  if (k.Registered) {
    c.NoteIDsBeforeRegistration();
    for (int i = 0; i < 3; ++i)
      c.GetMark(i)->ID = numbered[i];
    c.NoteRegistrationIDs();
  }
  pointstest::ReFitAsASearch(c, k.Shift);
  if (k.TypedAfter)
    c.GetMark(0)->ID = 55;
  if (k.Renamed)
    c.SetFileName(renamed.string());
  const TQsMarkCatalog::RChanges changes = c.Changes();
  EXPECT_EQ(changes.IDsReplaced, k.IDsReplaced);
  EXPECT_EQ(changes.Edited, k.Edited);
  EXPECT_EQ(c.Modified(), k.IDsReplaced || k.Edited || k.Renamed);
  EXPECT_EQ(c.ReplacedIDCount(), k.IDsReplaced ? 3 - int(k.TypedAfter) : 0);
  std::vector<int32_t> inMemory;
  for (int i = 0; i < c.Count(); ++i)
    inMemory.push_back(c.GetMark(i)->ID);

  const std::filesystem::path target = k.Renamed ? renamed : file;
  const TQsMarkCatalog::TSaveResult r = c.SaveChecked({}, {}, k.KeepFileIDs);
  EXPECT_EQ(r, k.Written.empty() ? TQsMarkCatalog::TSaveResult::srUnchanged : TQsMarkCatalog::TSaveResult::srWritten);
  if (k.Renamed || k.Written.empty())
    EXPECT_EQ(cvxtest::ReadFileBytes(file), kTypedSite) << "the file the marks were read from";
  if (k.Written.empty())
    return;
  std::string want;
  for (int i = 0; i < c.Count(); ++i)
    want += std::to_string(k.Written[size_t(i)]) + "\t" + MarkCoordText(c.GetMark(i)->X) + "\t" +
            MarkCoordText(c.GetMark(i)->Y) + "\t" + MarkCoordText(c.GetMark(i)->Z) + "\r\n";
  EXPECT_EQ(cvxtest::ReadFileBytes(target), want);
  if (k.Written == std::vector<int32_t>{818, 4404, 7777} && k.Shift < 5e-7)
    EXPECT_EQ(cvxtest::ReadFileBytes(target), kTypedSite) << "byte for byte the file the marks came from";
  // The scan keeps what it numbered; kept out of the file, the
  // registration's IDs are unsaved and still told as such.
  for (int i = 0; i < c.Count(); ++i)
    EXPECT_EQ(c.GetMark(i)->ID, inMemory[size_t(i)]) << i;
  const bool idsLeft = k.KeepFileIDs && k.IDsReplaced;
  EXPECT_EQ(c.Modified(), idsLeft);
  EXPECT_EQ(c.OnlyIDsReplaced(), idsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    MarkCatalog, MarkCatalogReFit,
    testing::Values(
        ReFitCase{"RenamedKeepsTheTypedIDs", true, 3e-7, false, true, true, true, false, {818, 4404, 7777}},
        ReFitCase{"RenamedWritesTheRegistrationsIDs", true, 3e-7, false, true, false, true, false, {2, 0, 1}},
        ReFitCase{"InPlaceKeepingTheTypedIDsWritesNothing", true, 3e-7, false, false, true, true, false, {}},
        ReFitCase{"InPlaceWritesTheRegistrationsIDs", true, 3e-7, false, false, false, true, false, {2, 0, 1}},
        ReFitCase{"MovedOnItsTargetIsAnEditBesideTheIDs", true, 3e-4, false, false, true, true, true,
                  {818, 4404, 7777}},
        ReFitCase{"AnIDTypedAfterTheSearchIsTheUsers", true, 3e-7, true, true, true, true, true, {55, 4404, 7777}},
        ReFitCase{"NotRegisteredTheReFitChangesNothing", false, 3e-7, false, false, true, false, false, {}},
        ReFitCase{"NotRegisteredATypedIDIsAnEdit", false, 3e-7, true, false, true, false, true, {55, 4404, 7777}}),
    [](const testing::TestParamInfo<ReFitCase> &i) { return std::string(i.param.Name); });

namespace {

struct TWriteFaultCase {
  const char *Name;
  // Sets up what stands at (or holds) aFile; returns the file to write.
  std::function<std::filesystem::path(const std::filesystem::path &aDir)> Make;
  const char *Fault; // what the words must say ("" for a write that goes through)
};

} // namespace

// A mark file that cannot be written says why, in the words every save
// uses: a pipe at its name (written without waiting on it), a name over the
// file system's 255 bytes, another program saving it right now. Beside
// them a file that can be written is.
TEST(MarkCatalog, AMarkFileThatCannotBeWrittenSaysWhy) {
  namespace fs = std::filesystem;
  platform::TReplacingFile othersSave;
  const TWriteFaultCase cases[] = {
      {"an ordinary file", [](const fs::path &aDir) { return aDir / "hall.qpm"; }, ""},
      {"a pipe",
       [](const fs::path &aDir) {
         ::mkfifo((aDir / "pipe.qpm").c_str(), 0600);
         return aDir / "pipe.qpm";
       },
       "is no regular file (a pipe, a socket or a device)"},
      {"a name over 255 bytes", [](const fs::path &aDir) { return aDir / (std::string(252, 'h') + ".qpm"); },
       "is too long for its file system"},
      {"another program saving it",
       [&othersSave](const fs::path &aDir) {
         cvxtest::WriteFileBytes(aDir / "busy.qpm", "7\t1.000000\t2.000000\t3.000000\r\n");
         EXPECT_TRUE(othersSave.Create(aDir / "busy.qpm"));
         return aDir / "busy.qpm";
       },
       "is being saved by another program right now"},
  };
  for (const TWriteFaultCase &c : cases) {
    SCOPED_TRACE(c.Name);
    cvxtest::TempDir dir;
    TQsMarkCatalog catalog;
    catalog.SetFileName(c.Make(dir.Path()).string());
    catalog.AddMark(M(0.25, 0.5, 0, 818));
    catalog.WriteToFile();
    if (*c.Fault == 0) {
      EXPECT_EQ(catalog.ErrorCode(), 0);
      EXPECT_EQ(catalog.WriteFault(), "");
      continue;
    }
    EXPECT_EQ(catalog.ErrorCode(), kErrMarkCatalogWrite);
    EXPECT_NE(catalog.WriteFault().find(c.Fault), std::string::npos) << catalog.WriteFault();
    othersSave.Discard();
  }
}

// A full disk: the write of the mark file fails naming the disk that is
// full and the room left there, and the file stays as it was; with room,
// the same write goes through. The small disk is a memory file system in
// a mount namespace of a child, which only root can make.
TEST(MarkCatalog, AMarkFileOnAFullDiskNamesTheCause) {
  namespace fs = std::filesystem;
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "room left");
    cvxtest::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const cvxtest::RSmallDiskRun run = cvxtest::RunOnSmallDisk(disk, "1m", [&] {
      const fs::path file = disk / "hall.qpm";
      const std::string old = "7\t1.000000\t2.000000\t3.000000\r\n";
      cvxtest::WriteFileBytes(file, old);
      // Fills the disk to its last block but for a few when room is left.
      if (full) {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
      }
      TQsMarkCatalog c;
      c.SetFileName(file.string());
      for (int i = 0; i < 200; ++i)
        c.AddMark(M(i, 2 * i, 3 * i, 1000 + i));
      c.WriteToFile();
      return std::to_string(c.ErrorCode()) + "|" + c.WriteFault() + "|" +
             (cvxtest::ReadFileBytes(file) == old ? "old" : "new");
    });
    if (!run.Mounted)
      GTEST_SKIP() << "no small file system can be mounted here (needs root)";
    ASSERT_TRUE(run.Ended);
    if (!full) {
      EXPECT_EQ(run.Output, "0||new");
      continue;
    }
    EXPECT_EQ(run.Output.rfind("30152|The disk of " + disk.string() + " is full; ", 0), 0u) << run.Output;
    EXPECT_TRUE(run.Output.ends_with(" MB are free there.|old")) << run.Output;
  }
}

// Two machines saving one mark file on a share whose clients keep its
// attributes (sshfs, NFS) and see only their own locks: the other machine
// saves its marks while this one's copy stands written beside the file,
// right before its rename. The look at the name shows what this client kept;
// the file's bytes read afresh tell: this write is refused with words that
// say so and keeps its edits, and the file holds the other's marks whole.
TEST(MarkCatalog, TheLaterOfTwoSavesUnderKeptAttributesIsRefused) {
  if (!cvxtest::RunUnderCachedAttributes())
    return;
  namespace fs = std::filesystem;
  const cvxtest::TFlockStandIn standIn(cvxtest::ClientLocalFlock);
  cvxtest::TempDir dir;
  const fs::path file = dir / "hall.qpm";
  cvxtest::WriteFileBytes(file, "1\t1.000000\t2.000000\t3.000000\r\n");
  std::optional<cvxtest::TCachedAttributes> kept(std::in_place, dir.Path());
  TQsMarkCatalog mine, theirs;
  for (TQsMarkCatalog *c : {&mine, &theirs}) {
    c->SetFileName(file.string());
    c->ReadFromFile();
    ASSERT_EQ(c->ErrorCode(), 0);
  }
  mine.AddMark(M(4, 5, 6, 2));
  theirs.AddMark(M(7, 8, 9, 3));
  int32_t othersWrite = -1;
  kept->BeforeLooks(file, [&] {
    bool copyBeside = false;
    for (const auto &e : fs::directory_iterator(dir.Path()))
      copyBeside = copyBeside || platform::IsSiblingTempName(e.path().filename().string());
    if (othersWrite >= 0 || !copyBeside)
      return;
    const cvxtest::TOtherMachine there;
    const cvxtest::TCachedAttributes::TOtherClient client;
    // The other's marks begin with this file's line: a read no further than
    // the kept size would find the file as it was.
    theirs.WriteToFile();
    othersWrite = theirs.ErrorCode();
  });
  mine.WriteToFile();
  EXPECT_EQ(othersWrite, 0);
  EXPECT_FALSE(theirs.Modified());
  EXPECT_EQ(mine.ErrorCode(), kErrMarkCatalogWrite);
  EXPECT_NE(mine.WriteFault().find("was replaced or rewritten by another program"), std::string::npos)
      << mine.WriteFault();
  EXPECT_TRUE(mine.Modified()) << "the edits are kept";
  EXPECT_EQ(mine.Count(), 2);
  kept.reset(); // read as a client that kept nothing
  EXPECT_EQ(cvxtest::ReadFileBytes(file), "1\t1.000000\t2.000000\t3.000000\r\n3\t7.000000\t8.000000\t9.000000\r\n");
  EXPECT_EQ(cvxtest::FolderNames(dir.Path()), std::vector<std::string>{"hall.qpm"});
}
