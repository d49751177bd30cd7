/*
 * Tests the mark pattern loader and its catalog. The fixture writes a text file, loads it with a
 * given count, and records every error code reported during the load. The tests check which
 * numbers are read and which skipped, the error codes, and when the set counts as loaded. They
 * also check the catalog's slot choice and its loading of the shipped sets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "registration/QsMarkFilter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The temp folder lives as long as the fixture, so the file outlives the load. Load may run twice
// on one fixture: it rewrites the same file and sets the error handler again before loading.
struct Loaded {
  cvxtest::TempDir Dir;
  TQsMarkFilter F;
  std::vector<int32_t> Errors;
  void Load(const std::string &aText, int32_t aLength) {
    const fs::path p = Dir.Path() / "m.txt";
    cvxtest::WriteFileBytes(p, aText);
    F.SetFileName(p.string());
    F.SetOnError([this](int32_t c) { Errors.push_back(c); });
    F.LoadMarkFilter(aLength);
  }
};

TEST(MarkFilterTest, ReadsRowsSkippingTheRestOfEachLineAndTheSeparator) {
  Loaded l;
  // Size 2 with a count of 2 gives 2 patterns of 2 rows of 2 numbers, so 8 values in all. Words
  // after a row's numbers are skipped, and one line between patterns is skipped as the separator.
  l.Load("2 trailing words\r\n1 2 99 99\r\n3 -1\r\n--\r\n5 6\n7 8 junk\nsep\n", 2);
  EXPECT_TRUE(l.Errors.empty());
  EXPECT_EQ(l.F.Size(), 2);
  EXPECT_EQ(l.F.Radius(), 1);
  EXPECT_EQ(l.F.Data(), (std::vector<int32_t>{1, 2, 3, -1, 5, 6, 7, 8}));
  EXPECT_TRUE(l.F.Loaded());
}

TEST(MarkFilterTest, AMissingSeparatorShiftsTheReadsAndABrokenNumberIs30406) {
  Loaded l;
  // No separator after pattern 0: "5 6" is skipped as the separator.
  l.Load("2\n1 2\n3 4\n5 6\n7 8\n\n9 10\n", 2);
  EXPECT_TRUE(l.Errors.empty());
  // "5 6" is taken as the separator line, so pattern 1 starts at "7 8".
  EXPECT_EQ(l.F.Data(), (std::vector<int32_t>{1, 2, 3, 4, 7, 8, 9, 10}));

  Loaded bad;
  bad.Load("2\n1 2\n3 x\n", 1);
  EXPECT_EQ(bad.Errors, std::vector<int32_t>{kErrMarkFilterRead});
  // The data is sized before reading, so index 2 exists even though the read failed.
  EXPECT_EQ(bad.F.Data()[2], 3); // cells read before the failure stay
  EXPECT_FALSE(bad.F.Loaded());

  Loaded shortFile;
  shortFile.Load("2\n1 2\n", 1);
  EXPECT_EQ(shortFile.F.ErrorCode(), kErrMarkFilterRead);
  EXPECT_FALSE(shortFile.F.Loaded()); // a cut file is no pattern set
  // Loading it again after a good load: the set no longer counts as loaded.
  Loaded again;
  again.Load("1\n7\n\n", 1);
  EXPECT_TRUE(again.F.Loaded());
  // The second load's failure clears the Loaded state left by the first load.
  again.Load("2\n1 2\n", 1);
  EXPECT_FALSE(again.F.Loaded());

  // A size of zero, a negative size, an oversized value, a non-number and an empty file all fail
  // before any data is allocated.
  for (const char *side : {"0\n", "-3\n", "100000\n", "abc\n", ""}) {
    Loaded l2;
    l2.Load(side, 1);
    EXPECT_EQ(l2.F.ErrorCode(), kErrMarkFilterRead) << side;
    EXPECT_TRUE(l2.F.Data().empty()) << side;
  }
}

TEST(MarkFilterTest, MissingFileIs30405AndALaterLoadKeepsTheCode) {
  Loaded l;
  l.F.SetFileName((l.Dir.Path() / "none.txt").string());
  l.F.SetOnError([&](int32_t c) { l.Errors.push_back(c); });
  l.F.LoadMarkFilter(4);
  EXPECT_EQ(l.Errors, std::vector<int32_t>{kErrMarkFilterNotFound});
  EXPECT_EQ(l.F.Size(), 0);
  l.Load("1\n7\n\n", 1);
  // A successful load does not reset an earlier error code, even though its data is read.
  EXPECT_EQ(l.F.ErrorCode(), kErrMarkFilterNotFound);
  EXPECT_EQ(l.F.Data(), std::vector<int32_t>{7});
  l.F.Clear();
  EXPECT_EQ(l.F.Size(), 0);
  EXPECT_TRUE(l.F.Data().empty());
}

TEST(MarkFilterCatalogTest, SlotByDistanceAndByImageSize) {
  struct {
    double D;
    int32_t Slot;
  } const distances[] = {{0, 3}, {4, 3}, {4.0001, 2}, {7.999, 2}, {8, 1}, {11.999, 1}, {12, 1}, {12.001, 0}, {300, 0}};
  for (const auto &c : distances)
    EXPECT_EQ(TQsMarkFilterCatalog::GetMarkFilterNumber(c.D), c.Slot) << c.D;

  struct {
    TPoint Size;
    int32_t Slot;
  } const sizes[] = {{{33, 100}, 0}, {{39, 39}, 2}, {{200, 200}, 3}, {{10, 10}, 0},
                     {{45, 45}, 2},  {{46, 46}, 3}, {{100, 33}, 0},  {{0, 0}, 0}};
  for (const auto &c : sizes)
    EXPECT_EQ(TQsMarkFilterCatalog::GetMarkFilterNumberByImgSize(c.Size), c.Slot) << c.Size.X << "x" << c.Size.Y;
}

TEST(MarkFilterCatalogTest, LoadsTheShippedSetsAndNamesTheirFiles) {
  EXPECT_EQ(TQsMarkFilterCatalog::SetFileName(0), "Mark06.txt");
  EXPECT_EQ(TQsMarkFilterCatalog::SetFileName(1), "Mark08.txt");
  EXPECT_EQ(TQsMarkFilterCatalog::SetFileName(2), "Mark10.txt");
  EXPECT_EQ(TQsMarkFilterCatalog::SetFileName(3), "Mark12.txt");

  TQsMarkFilterCatalog c;
  c.SetPath(CVX_MARKS_DIR);
  c.LoadMarkFilters();
  // There are five slots: the four size sets plus the base pattern at mfnBase.
  EXPECT_EQ(c.Count(), 5);
  for (int32_t i = 0; i < 4; ++i) {
    const TQsMarkFilter &f = c.MarkFilter(i);
    EXPECT_EQ(f.ErrorCode(), 0) << i;
    EXPECT_EQ(f.Size(), 2 * i + 6);
    EXPECT_EQ(f.FilterLength(), 4);
    EXPECT_TRUE(f.Loaded());
    EXPECT_EQ(f.FileName(), std::string(CVX_MARKS_DIR) + TQsMarkFilterCatalog::SetFileName(i));
  }
  const TQsMarkFilter &b = c.MarkFilter(TQsMarkFilterNum::mfnBase);
  EXPECT_EQ(b.ErrorCode(), 0);
  EXPECT_EQ(b.FilterLength(), 2);
  EXPECT_TRUE(b.Loaded());

  // A folder without the files: every slot says so and holds nothing.
  cvxtest::TempDir empty;
  TQsMarkFilterCatalog none;
  // The file name is the path and the set name joined directly, so the path needs its trailing
  // slash.
  none.SetPath(empty.Path().string() + "/");
  none.LoadMarkFilters();
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(none.MarkFilter(i).ErrorCode(), kErrMarkFilterNotFound);
    EXPECT_FALSE(none.MarkFilter(i).Loaded());
  }
}

} // namespace
