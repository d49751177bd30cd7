/*
 * Tests the batch task list and the batch converter run, in which tasks of point files are
 * converted one after another into catalogs. Callbacks report task starts, mark searches,
 * conversion steps and errors. The Batch fixture routes these into a log, an error list and a
 * counter, and writes small XYZ files into a temporary directory. Each test then checks which
 * files got a catalog and which codes were reported. The tests cover a missing file and an
 * unavailable mark search not ending the run, stops inside and between tasks, a stop left set from
 * an earlier run, and the storage choice for catalog tasks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/QsCSettings.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsCTypes.h"
#include "scans/QsMarkFounder.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Returns the task by value; AddTask keeps its own copy, as the check after the push_back shows.
TQsCTask Task(const std::string &aName, const std::vector<std::string> &aFiles) {
  TQsCTask t;
  t.Name = aName;
  t.Files = aFiles;
  return t;
}

TEST(BatchTaskListTest, ActiveTaskFollowsAddingAndDeleting) {
  TQsCTaskList list;
  int changes = 0, actives = 0;
  list.SetOnChange([&] { ++changes; });
  list.SetOnChangeActive([&] { ++actives; });
  TQsCTask t = Task("a", {"/x/1.xyz"});
  list.AddTask(t);
  t.Name = "b";
  list.AddTask(t);
  t.Files.push_back("/x/2.xyz"); // the list keeps its own copy
  EXPECT_EQ(list.GetTask(1)->Files.size(), 1u);
  EXPECT_EQ(list.ActiveNumber(), 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(actives, 2);

  list.SetActiveNumber(1); // fires also when nothing changes
  EXPECT_EQ(actives, 3);
  list.DeleteTask(1); // the last task while active: the one before becomes active
  EXPECT_EQ(list.ActiveNumber(), 0);
  EXPECT_EQ(list.ActiveTask()->Name, "a");
  list.DeleteTask(0);
  EXPECT_EQ(list.ActiveNumber(), -1);
  EXPECT_EQ(list.ActiveTask(), nullptr);

  list.AddTask(t);
  list.AddTask(t);
  list.SetActiveNumber(0);
  list.DeleteTask(1); // another task: the active one stays
  EXPECT_EQ(list.ActiveNumber(), 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ActiveNumber(), -1);
}

struct Batch {
  cvxtest::TempDir Dir;
  TQsCSettings Settings;
  TQsCInterface C{&Settings};
  std::vector<int32_t> Errors;
  std::vector<std::string> Log;
  int Done = 0;

  Batch() {
    Settings.SetTempDir(Dir.Path());
    // Codes 0 and 1 are left out; 1 is the code a stop leaves in the tests below, so Errors holds
    // only failures.
    C.SetOnError([this](int32_t e) {
      if (e > 1)
        Errors.push_back(e);
    });
    C.SetOnStartTask([this] { Log.push_back("task " + C.Tasks().ActiveTask()->Name); });
    C.SetOnStartFind([this] { Log.push_back("find"); });
    // Done counts code 2002; in these tests it equals the number of catalogs written, 4 for a, b,
    // c and d in the first run.
    C.Converter().SetOnProcStart([this](int32_t p) {
      if (p == 2002)
        ++Done;
    });
  }
  // Writes aPoints lines of three coordinates; the modulos keep values short, so point 1 is "1.5 1
  // 2.25".
  std::string File(const std::string &aName, int aPoints = 3) {
    std::string text;
    for (int i = 1; i <= aPoints; ++i)
      text += std::to_string(i % 997) + ".5 " + std::to_string(i % 13) + " 2.25\n";
    const fs::path p = Dir / aName;
    cvxtest::WriteFileBytes(p, text);
    return p.string();
  }
  // A catalog counts as written when a .qpf file of the same stem exists in the directory.
  bool Catalog(const std::string &aName) const { return fs::exists((Dir / aName).replace_extension(".qpf")); }
};

TEST(BatchConvertTest, FailingFileAndTargetSearchDoNotEndTheRun) {
  Batch b;
  b.C.Tasks().AddTask(Task("one", {b.File("a.xyz"), b.File("b.xyz")}));
  b.C.Tasks().AddTask(Task("two", {(b.Dir / "missing.xyz").string(), b.File("c.xyz")}));
  TQsCTask find = Task("three", {b.File("d.xyz")});
  find.FindMark = true;
  b.C.Tasks().AddTask(find);
  b.C.RunConvert();

  EXPECT_EQ(b.Log, (std::vector<std::string>{"task one", "task two", "task three", "find"}));
  EXPECT_EQ(b.Done, 4);
  // missing.xyz yields 2026, and the search yields kErrMarkSearchUnavailable, which stays as the
  // run's final code while all four existing files still convert.
  EXPECT_EQ(b.Errors, (std::vector<int32_t>{2026, kErrMarkSearchUnavailable}));
  EXPECT_EQ(b.C.ErrorCode(), kErrMarkSearchUnavailable);
  for (const char *n : {"a", "b", "c", "d"})
    EXPECT_TRUE(b.Catalog(n)) << n;
  EXPECT_EQ(b.C.FounderScans().Count(), 0);
}

TEST(BatchConvertTest, StopDuringTheSecondTaskEndsTheRun) {
  Batch b;
  b.C.Tasks().AddTask(Task("one", {b.File("a.xyz")}));
  // The sink looks at the stop request once per 100,000 points.
  const std::string big = b.File("big.xyz", 150000);
  b.C.Tasks().AddTask(Task("two", {b.File("b.xyz"), big, b.File("c.xyz")}));
  b.C.Tasks().AddTask(Task("three", {b.File("d.xyz")}));
  b.C.Converter().SetOnProcStart([&](int32_t p) {
    if (p == 2002)
      ++b.Done;
    // Stops only at code 2007 while the second task, the only one with three files, is on file
    // index 1, big.xyz.
    if (p == 2007 && b.C.Converter().FileNames().size() == 3 && b.C.Converter().ActiveNumber() == 1)
      b.C.Converter().SetStopProc(true);
  });
  b.C.RunConvert();
  EXPECT_EQ(b.Log, (std::vector<std::string>{"task one", "task two"}));
  EXPECT_EQ(b.Done, 2);
  EXPECT_EQ(b.C.Converter().ErrorCode(), 1);
  EXPECT_TRUE(b.Catalog("a"));
  EXPECT_TRUE(b.Catalog("b"));
  EXPECT_FALSE(b.Catalog("big"));
  EXPECT_FALSE(b.Catalog("c"));
  EXPECT_FALSE(b.Catalog("d"));
}

// A stop asked for between two tasks (the window's Cancel while messages are
// pumped) ends the run before the next task converts anything; a stop left
// over from an earlier run does not end the next run.
TEST(BatchConvertTest, StopBetweenTasksIsNotLost) {
  Batch b;
  b.C.Tasks().AddTask(Task("one", {b.File("a.xyz")}));
  b.C.Tasks().AddTask(Task("two", {b.File("b.xyz")}));
  b.C.SetOnStartTask([&] {
    b.Log.push_back("task " + b.C.Tasks().ActiveTask()->Name);
    if (b.C.Tasks().ActiveTask()->Name == "two")
      b.C.Converter().SetStopProc(true);
  });
  b.C.RunConvert();
  EXPECT_EQ(b.Log, (std::vector<std::string>{"task one", "task two"}));
  EXPECT_EQ(b.Done, 1);
  EXPECT_EQ(b.C.Converter().ErrorCode(), 1);
  EXPECT_TRUE(b.Catalog("a"));
  EXPECT_FALSE(b.Catalog("b"));

  b.Log.clear();
  b.Done = 0;
  b.C.SetOnStartTask([&] { b.Log.push_back("task " + b.C.Tasks().ActiveTask()->Name); });
  // A stop left set before the run starts must be cleared by the run, so both files convert.
  b.C.Converter().SetStopProc(true);
  b.C.RunConvert();
  EXPECT_EQ(b.Done, 2);
  EXPECT_EQ(b.C.Converter().ErrorCode(), 0);
  EXPECT_TRUE(b.Catalog("b"));
}

TEST(BatchConvertTest, CatalogTasksNeverBuildInMemory) {
  Batch b;
  // StorageMode is global, so it is saved and put back for the tests that follow.
  const uint8_t saved = StorageMode;
  StorageMode = 1;
  TQsCTask t = Task("mem", {b.File("a.xyz")});
  t.UnitFactor = 1000;
  b.C.Tasks().AddTask(t);
  b.C.RunConvert();
  EXPECT_TRUE(b.C.Converter().MemData());
  EXPECT_EQ(b.C.Converter().UnitFactor(), 1000);
  b.C.Tasks().Clear();
  // Reads a.qpf written by the first run; as a catalog-format task it is not built in memory even
  // with StorageMode 1.
  b.C.Tasks().AddTask(Task("qpf", {(b.Dir / "a.qpf").string()}));
  b.C.Tasks().GetTask(0)->CatalogFormat = TScanPointsCatalogFormat::pcfQPF;
  b.C.RunConvert();
  EXPECT_FALSE(b.C.Converter().MemData());
  StorageMode = saved;
}

} // namespace
