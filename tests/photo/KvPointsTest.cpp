// Base points and measurements: ID rules, lookups, and their text files
// against fixtures written from the file layouts.
#include <gtest/gtest.h>

#include "photo/KvPoints.h"
#include "photo/KvText.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::ReadFileBytes;
using cvxtest::TempDir;
using cvxtest::WriteFileBytes;

// "Репер" in CP1251.
const std::string kReperAnsi = "\xD0\xE5\xEF\xE5\xF0";
const std::string kReperUtf8 = "Репер";

std::string BasePointFixture() {
  return "* Kelvadrin Base Point File *\r\n"
         "\r\n"
         "[HEADER]\r\n"
         "System=1\r\n"
         "Count=2\r\n"
         "\r\n"
         "[CATALOG]\r\n"
         "0\t" +
         kReperAnsi +
         "1\t 1.23456789012345E+0002\t-4.50000000000000E-0003\t 0.00000000000000E+0000\t\xEF\xEE\xEB\r\n"
         "3\tP2\t 1.00000000000000E+0006\t 2.00000000000000E+0000\t-3.00000000000000E+0000\t\r\n";
}

TEST(KvPoints, Sci23FormIsTwentyThreeCharacters) {
  EXPECT_EQ(kv::FormatSci23(123.456789012345), " 1.23456789012345E+0002");
  EXPECT_EQ(kv::FormatSci23(-0.0045), "-4.50000000000000E-0003");
  EXPECT_EQ(kv::FormatSci23(0.0), " 0.00000000000000E+0000");
  EXPECT_EQ(kv::FormatSci23(1e-300).size(), 23u);
}

TEST(KvPoints, BasePointFileRoundTripIsByteExact) {
  TempDir dir;
  const auto file = dir / "Points.dat";
  WriteFileBytes(file, BasePointFixture());
  TBasePoints bp;
  int changes = 0;
  bp.SetOnChange([&] { ++changes; });
  bp.SetFileName(file.string());
  bp.ReadPoints();
  ASSERT_EQ(bp.ErrorCode(), 0);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(bp.Count(), 2);
  EXPECT_EQ(bp.SystemOrientation(), TCoordinateSystemOrientation::csoLeft);
  EXPECT_EQ(bp.ActiveNumber(), 0);
  RBasePoint p = bp.GetPoint(0);
  EXPECT_EQ(p.Name, kReperUtf8 + "1");
  EXPECT_EQ(p.Desc, "пол");
  EXPECT_DOUBLE_EQ(p.X, 123.456789012345);
  EXPECT_DOUBLE_EQ(p.Y, -0.0045);
  EXPECT_EQ(bp.GetIndex(3), 1);
  EXPECT_EQ(bp.GetIndex(1), -1);
  EXPECT_EQ(bp.GetPoint(1).Desc, "");

  const auto out = dir / "Out.dat";
  bp.SetFileName(out.string());
  bp.WritePoints();
  ASSERT_EQ(bp.ErrorCode(), 0);
  EXPECT_EQ(ReadFileBytes(out), BasePointFixture());
}

TEST(KvPoints, BasePointFileFaults) {
  TempDir dir;
  const auto file = dir / "Points.dat";
  TBasePoints bp;
  bp.SetFileName(file.string());
  int lastError = -1;
  bp.SetOnError([&](int32_t c) { lastError = c; });
  // Missing file.
  bp.ReadPoints();
  EXPECT_EQ(bp.ErrorCode(), KV_ERR_POINTS_READ);
  // System 5 keeps the handedness; Count 0 reads nothing.
  bp.SetSystemOrientation(TCoordinateSystemOrientation::csoLeft);
  WriteFileBytes(file, "* Kelvadrin Base Point File *\r\n\r\n[HEADER]\r\nSystem=5\r\nCount=0\r\n\r\n[CATALOG]\r\n");
  bp.ReadPoints();
  EXPECT_EQ(bp.ErrorCode(), 0);
  EXPECT_EQ(lastError, 0);
  EXPECT_EQ(bp.SystemOrientation(), TCoordinateSystemOrientation::csoLeft);
  EXPECT_EQ(bp.Count(), 0);
  // More points announced than present, a malformed number, a hostile ID:
  // the points before the fault stay.
  const std::string head = "* Kelvadrin Base Point File *\r\n\r\n[HEADER]\r\nSystem=0\r\nCount=3\r\n\r\n[CATALOG]\r\n";
  for (const std::string &tail :
       {std::string("0\tA\t1\t2\t3\t\r\n"), std::string("0\tA\t1\t2\t3\t\r\n1\tB\tx\t2\t3\r\n"),
        std::string("0\tA\t1\t2\t3\t\r\n2147483647\tB\t1\t2\t3\r\n")}) {
    WriteFileBytes(file, head + tail);
    bp.ReadPoints();
    EXPECT_EQ(bp.ErrorCode(), KV_ERR_POINTS_READ) << tail;
    EXPECT_EQ(bp.Count(), 1) << tail;
  }
  // Without a file name nothing is written and nothing reported.
  bp.SetFileName("");
  bp.WritePoints();
  EXPECT_EQ(bp.ErrorCode(), 0);
}

TEST(KvPoints, IdsAreReusedAndActivePointFollowsDeletion) {
  TBasePoints bp;
  bp.AddPoint("A", "", 0, 0, 0);
  bp.AddPoint("B", "", 1, 0, 0);
  bp.AddPoint("C", "", 2, 0, 0);
  EXPECT_EQ(bp.GetPoint(2).ID, 2);
  std::vector<int> deleted;
  bp.SetOnDeletingPoint([&](int32_t id) { deleted.push_back(id); });
  bp.DeletePoint(1);
  EXPECT_EQ(deleted, std::vector<int>{1});
  EXPECT_EQ(bp.GetIndex(1), -1);
  EXPECT_EQ(bp.GetIndex(-1), -1);
  EXPECT_EQ(bp.GetIndex(100), -1);
  bp.AddPoint("D", "", 3, 0, 0);
  EXPECT_EQ(bp.GetPoint(2).ID, 1);
  EXPECT_EQ(bp.GetIndex(1), 2);
  bp.SetActiveNumber(0);
  bp.DeletePoint(0);
  EXPECT_EQ(bp.ActiveNumber(), 0);
  TBasePoints one;
  one.AddPoint("X", "", 0, 0, 0);
  one.DeletePoint(0);
  EXPECT_EQ(one.ActiveNumber(), -1);
  // Names and descriptions keep 10 and 30 CP1251 characters.
  one.AddPoint("ДлинноеИмяТочки", std::string(40, 'd'), 0, 0, 0);
  EXPECT_EQ(one.GetPoint(0).Name, "ДлинноеИмя");
  EXPECT_EQ(one.GetPoint(0).Desc.size(), 30u);
}

TEST(KvPoints, FindNamesAndDuplicates) {
  TBasePoints bp;
  for (const char *n : {"P1", "Q1", "P1"})
    bp.AddPoint(n, "", 0, 0, 0);
  RFindPointResult r = bp.FindPoint("p1", false);
  EXPECT_EQ(r.PointNumber, 0);
  EXPECT_EQ(r.MsgResult, 0);
  r = bp.FindPoint("p1", true);
  EXPECT_EQ(r.MsgResult, 2);
  EXPECT_EQ(r.PointNumber, 0);
  bp.FindPoint("P1", false);
  r = bp.FindPoint("P1", true);
  EXPECT_EQ(r.PointNumber, 2);
  EXPECT_EQ(bp.FindPoint("Z", false).MsgResult, 1);

  TBasePoints names;
  for (const char *n : {"P1", "P7", "Q9", "P7a"})
    names.AddPoint(n, "", 0, 0, 0);
  EXPECT_EQ(names.GetLastPointName("P"), "P8");
  EXPECT_EQ(names.GetLastPointName("R"), "R0");
  EXPECT_EQ(names.GetLastPointName(""), "0");

  TBasePoints dup;
  for (const char *n : {"A", "B", "A", "B"})
    dup.AddPoint(n, "", 0, 0, 0);
  dup.SetPointCheck(TPointsChecks::pchkNames);
  EXPECT_EQ(dup.CheckDubbing(), 2);
  EXPECT_EQ(dup.CheckDubbing(), 3);
  EXPECT_EQ(dup.CheckDubbing(), -1);
}

TEST(KvPoints, ImportKeepsPointsAndReportsFaults) {
  TempDir dir;
  const auto in = dir / "in.txt";
  WriteFileBytes(in, "A 1 2 3 first\r\n\r\n \t\r\n" + kReperAnsi + "\t4.5 5,5\t6 rest\r\n");
  TBasePoints bp;
  bp.AddPoint("Old", "", 0, 0, 0);
  bp.ImportPoints(in.string());
  ASSERT_EQ(bp.ErrorCode(), 0);
  ASSERT_EQ(bp.Count(), 3);
  EXPECT_EQ(bp.GetPoint(1).Desc, "first"); // the separator is no part of it
  EXPECT_EQ(bp.GetPoint(2).Desc, "rest");
  EXPECT_EQ(bp.GetPoint(2).Name, kReperUtf8);
  EXPECT_DOUBLE_EQ(bp.GetPoint(2).Y, 5.5);
  EXPECT_DOUBLE_EQ(bp.GetPoint(2).Z, 6);
  EXPECT_EQ(bp.ActiveNumber(), 2);

  EXPECT_EQ(bp.ErrorLine(), 0);

  // A bad line anywhere refuses the whole file: the list stays as it was
  // and the line is named. A point is one line: a name alone, or numbers
  // that go on on the next line, are refused where the point stops short.
  struct Bad {
    std::string text;
    int32_t line;
  } bad[] = {{"B 1 2 3\r\nC 1 x 3\r\n", 2},
             {"B 1 2 3\r\n\r\nC 1 2\r\nx\r\n", 3},
             {"B 1 2 3\r\nC 1 2\r\n", 2},
             {"B 1 2 3\r\nC\x01D 1 2 3\r\n", 2},
             {"B 1 2 3\r\nnoseparator\r\n", 2},
             {"B 1 2 3\r\nC 4.5 5,5\r\n6 rest\r\n", 2},
             {"B,1,2,3\r\n", 1}};
  for (const Bad &b : bad) {
    WriteFileBytes(in, b.text);
    bp.ImportPoints(in.string());
    EXPECT_EQ(bp.ErrorCode(), KV_ERR_POINTS_IMPORT_EXPORT) << b.line;
    EXPECT_EQ(bp.ErrorLine(), b.line);
    ASSERT_EQ(bp.Count(), 3) << b.line; // no B
    EXPECT_EQ(bp.GetPoint(0).Name, "Old");
  }

  const auto out = dir / "out.txt";
  TBasePoints e;
  e.AddPoint("N", "d", 1, -2, 0);
  e.ExportPoints(out.string());
  EXPECT_EQ(ReadFileBytes(out), "N  1.00000000000000E+0000 -2.00000000000000E+0000  0.00000000000000E+0000 d\r\n");
}

// Exported and imported again, and again, the points come back as they were:
// descriptions gain no blank, and a name that could not come back (a
// control character in it) is refused on import and in the point list's
// check.
TEST(KvPoints, TextFilesRoundTripAndRefuseControlCharactersInNames) {
  TempDir dir;
  TBasePoints a;
  a.AddPoint("N1", "a description with  blanks", 1.25, -2, 1e6);
  a.AddPoint(kReperUtf8, "", -0.5, 3, -7);
  a.AddPoint("P3", "\tx", 0, 0, 0); // a tab is written as a blank
  const auto f1 = dir / "1.txt", f2 = dir / "2.txt";
  a.ExportPoints(f1.string());
  std::string text = ReadFileBytes(f1);
  for (int round = 0; round < 3; ++round) {
    TBasePoints b;
    b.ImportPoints(f1.string());
    ASSERT_EQ(b.ErrorCode(), 0) << round;
    ASSERT_EQ(b.Count(), 3);
    EXPECT_EQ(b.GetPoint(0).Desc, "a description with  blanks");
    EXPECT_EQ(b.GetPoint(1).Name, kReperUtf8);
    EXPECT_EQ(b.GetPoint(1).Desc, "");
    EXPECT_EQ(b.GetPoint(2).Desc, "x");
    EXPECT_DOUBLE_EQ(b.GetPoint(0).Z, 1e6);
    b.ExportPoints(f2.string());
    if (round > 0)
      EXPECT_EQ(ReadFileBytes(f2), text) << round;
    text = ReadFileBytes(f2);
    std::filesystem::copy_file(f2, f1, std::filesystem::copy_options::overwrite_existing);
  }
  for (const std::string bad : {std::string("A\rB"), std::string("A\x01"), std::string("\x7F"), std::string()})
    EXPECT_FALSE(TBasePoints::ValidName(bad));
  EXPECT_TRUE(TBasePoints::ValidName(kReperUtf8));
  WriteFileBytes(f1, "G 1 2 3\r\nH\rI 4 5 6 d\r\n");
  TBasePoints c;
  c.ImportPoints(f1.string());
  EXPECT_EQ(c.ErrorCode(), KV_ERR_POINTS_IMPORT_EXPORT);
  EXPECT_EQ(c.Count(), 0); // G is not taken without the rest
  EXPECT_EQ(c.ErrorLine(), 2);
}

TEST(KvPoints, MeasurementFileRoundTripAndDuplicates) {
  TempDir dir;
  const auto file = dir / "Defines0.dat";
  const std::string fixture =
      "* Kelvadrin Base Points Measure File*\r\n\r\n0\t12.500000\t-3.250000\r\n7\t1000.000000\t0.000001\r\n";
  WriteFileBytes(file, fixture);
  TDefinePoints d;
  int defining = 0;
  d.SetOnDefining([&](int32_t) { ++defining; });
  d.SetFileName(file.string());
  d.SetFileHeader("other header");
  d.ReadDefines();
  ASSERT_EQ(d.ErrorCode(), 0);
  EXPECT_EQ(defining, 2);
  ASSERT_EQ(d.Count(), 2);
  EXPECT_TRUE(d.Defined(7));
  EXPECT_FALSE(d.Defined(3));
  EXPECT_DOUBLE_EQ(d.GetDefineByID(0).Yi, -3.25);
  d.SetFileHeader("* Kelvadrin Base Points Measure File*");
  const auto out = dir / "out.dat";
  d.SetFileName(out.string());
  d.WriteDefines();
  EXPECT_EQ(ReadFileBytes(out), fixture);

  // A second measurement of an ID keeps both; deleting the newer shows the older.
  d.DefinePoint(7, 1, 1);
  EXPECT_EQ(d.Count(), 3);
  EXPECT_EQ(d.GetDefineNumber(7), 2);
  d.DeleteDefine(2);
  EXPECT_EQ(d.GetDefineNumber(7), 1);

  WriteFileBytes(file, "header\r\n\r\n");
  d.SetFileName(file.string());
  d.ReadDefines();
  EXPECT_EQ(d.ErrorCode(), 0);
  EXPECT_EQ(d.Count(), 0);
  WriteFileBytes(file, "header\r\n\r\n1 2 3\r\n-4 1 1\r\n");
  d.ReadDefines();
  EXPECT_EQ(d.ErrorCode(), KV_ERR_DEFINES_READ);
  EXPECT_EQ(d.Count(), 1);
}

} // namespace
