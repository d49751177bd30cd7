#include "foundation/vrxArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

#include "support/AddressSpaceCap.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Everything OnError was fired with.
struct TErrorLog {
  std::vector<int32_t> Codes;
  void Attach(TArray &aArray) {
    aArray.SetOnError([this](int32_t aCode) { Codes.push_back(aCode); });
  }
};

// The test pattern of cell byte k of cell c in row r.
uint8_t Pattern(int64_t aRow, int64_t aCell, int64_t aByte) {
  return static_cast<uint8_t>(aRow * 31 + aCell * 7 + aByte * 101 + 13);
}

// The file bytes of a Width x Height array of the pattern, row after row.
std::string PatternFile(int32_t aWidth, int32_t aHeight, int32_t aBytePerCell) {
  std::string s;
  for (int32_t r = 0; r < aHeight; ++r)
    for (int32_t c = 0; c < aWidth; ++c)
      for (int32_t k = 0; k < aBytePerCell; ++k)
        s.push_back(static_cast<char>(Pattern(r, c, k)));
  return s;
}

void FillPattern(TArray &aArray) {
  for (int32_t r = 0; r < aArray.Height(); ++r) {
    uint8_t *row = aArray.GetScanLine(r);
    ASSERT_NE(row, nullptr) << "row " << r;
    for (int32_t c = 0; c < aArray.Width(); ++c)
      for (int32_t k = 0; k < aArray.BytePerCell(); ++k)
        row[c * aArray.BytePerCell() + k] = Pattern(r, c, k);
  }
}

// The first row whose bytes differ from the pattern, or -1.
int32_t FirstWrongRow(TArray &aArray) {
  for (int32_t r = 0; r < aArray.Height(); ++r) {
    const uint8_t *row = aArray.GetScanLine(r);
    if (!row)
      return r;
    for (int32_t c = 0; c < aArray.Width(); ++c)
      for (int32_t k = 0; k < aArray.BytePerCell(); ++k)
        if (row[c * aArray.BytePerCell() + k] != Pattern(r, c, k))
          return r;
  }
  return -1;
}

// How many mappings and open descriptors of this process refer to aPath.
int MappingsOf(const fs::path &aPath) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find(aPath.string()) != std::string::npos)
      ++n;
  return n;
}

int DescriptorsOf(const fs::path &aPath) {
  int n = 0;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2) == aPath)
      ++n;
  }
  return n;
}

} // namespace

TEST(ArrayHardLine, SmallArrayFileLayoutAndOpeningBySize) {
  cvxtest::TempDir dir;
  TArrayHardLine a;
  a.CreateArray(dir / "a.tmp", 3, 2, 4);
  ASSERT_EQ(a.ErrorCode(), 0);
  EXPECT_FALSE(a.MemArray());
  EXPECT_EQ(fs::file_size(dir / "a.tmp"), 24u);
  uint8_t *r0 = a.GetScanLine(0);
  uint8_t *r1 = a.GetScanLine(1);
  ASSERT_NE(r0, nullptr);
  ASSERT_NE(r1, nullptr);
  r0[0] = 'a';
  r0[11] = 'b';
  r1[0] = 'c'; // row 1 starts at byte 12
  r1[11] = 'd';
  a.Close();
  std::string expect(24, '\0');
  expect[0] = 'a';
  expect[11] = 'b';
  expect[12] = 'c';
  expect[23] = 'd';
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "a.tmp"), expect);

  // A 3 x 2 x 4 array needs 24 bytes; a longer file is accepted.
  const struct {
    size_t FileBytes;
    int32_t Code;
  } cases[] = {{23, 5003}, {24, 0}, {30, 0}, {0, 5003}};
  for (const auto &c : cases) {
    cvxtest::WriteFileBytes(dir / "b.tmp", std::string(c.FileBytes, 'x'));
    TArrayHardLine b;
    b.OpenHardArray(dir / "b.tmp", 3, 2, 4);
    EXPECT_EQ(b.ErrorCode(), c.Code) << c.FileBytes << " bytes";
    if (c.Code == 0)
      EXPECT_EQ(b.GetScanLine(1)[11], 'x');
    else
      EXPECT_EQ(b.GetScanLine(0), nullptr);
  }
}

// Arrays several times larger than a 64 KiB mapping window, with rows that
// straddle window boundaries, for cell sizes of 1, 3 and 8 bytes.
class ArrayRoundTrip : public ::testing::TestWithParam<std::tuple<int32_t, int32_t, int32_t>> {};

TEST_P(ArrayRoundTrip, MemoryAndFileArraysKeepEveryByte) {
  const auto [width, height, cell] = GetParam();
  ASSERT_GT(int64_t(width) * height * cell, 8 * 65536);
  cvxtest::TempDir dir;
  const std::string expect = PatternFile(width, height, cell);

  // Memory array written to a file.
  TArrayMem mem;
  mem.CreateArray(dir / "mem.tmp", width, height, cell);
  ASSERT_EQ(mem.ErrorCode(), 0);
  FillPattern(mem);
  mem.WriteToFile(dir / "fromMem.bin");
  ASSERT_EQ(mem.ErrorCode(), 0);
  EXPECT_TRUE(cvxtest::ReadFileBytes(dir / "fromMem.bin") == expect);

  // That file opened as a mapped array reads back row by row.
  {
    TArrayHardLine hard;
    hard.OpenHardArray(dir / "fromMem.bin", width, height, cell);
    ASSERT_EQ(hard.ErrorCode(), 0);
    EXPECT_EQ(FirstWrongRow(hard), -1);
  }

  // A mapped array filled through its rows, closed and opened again.
  {
    TArrayHardLine hard;
    hard.CreateArray(dir / "hard.tmp", width, height, cell);
    ASSERT_EQ(hard.ErrorCode(), 0);
    FillPattern(hard);
    hard.Close();
    EXPECT_EQ(hard.GetScanLine(0), nullptr);
    hard.OpenHardArray(dir / "hard.tmp", width, height, cell);
    ASSERT_EQ(hard.ErrorCode(), 0);
    EXPECT_EQ(FirstWrongRow(hard), -1);
    hard.WriteToFile(dir / "fromHard.bin");
    ASSERT_EQ(hard.ErrorCode(), 0);
    hard.Close();
  }
  EXPECT_TRUE(cvxtest::ReadFileBytes(dir / "hard.tmp") == expect);
  EXPECT_TRUE(cvxtest::ReadFileBytes(dir / "fromHard.bin") == expect);
}

INSTANTIATE_TEST_SUITE_P(CellSizes, ArrayRoundTrip,
                         ::testing::Values(std::make_tuple(4099, 200, 1), std::make_tuple(1001, 300, 3),
                                           std::make_tuple(1023, 100, 8)));

TEST(ArrayHardLine, NewScanLineGrowsTheFileByOneRow) {
  cvxtest::TempDir dir;
  TArrayHardLine a;
  TErrorLog log;
  log.Attach(a);
  a.CreateArray(dir / "g.tmp", 5, 2, 3);
  ASSERT_EQ(a.ErrorCode(), 0);
  FillPattern(a);
  log.Codes.clear();
  uint8_t *row = a.NewScanLine();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(log.Codes, std::vector<int32_t>{0});
  EXPECT_EQ(a.Height(), 3);
  EXPECT_EQ(fs::file_size(dir / "g.tmp"), 45u);
  EXPECT_EQ(row, a.GetScanLine(2));
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(row[i], 0) << i;
  a.Close();
  std::string file = cvxtest::ReadFileBytes(dir / "g.tmp");
  EXPECT_EQ(file.substr(0, 30), PatternFile(5, 2, 3));
  EXPECT_EQ(file.substr(30), std::string(15, '\0'));

  // An array of no rows (nothing to map) grows into one.
  TArrayHardLine e;
  e.CreateArray(dir / "e.tmp", 4, 0, 2);
  EXPECT_EQ(e.ErrorCode(), 5005);
  ASSERT_NE(e.NewScanLine(), nullptr);
  EXPECT_EQ(e.ErrorCode(), 0);
  EXPECT_EQ(e.Height(), 1);
  EXPECT_EQ(fs::file_size(dir / "e.tmp"), 8u);

  // A vanished file: the array keeps its height and its rows.
  TArrayHardLine v;
  v.CreateArray(dir / "v.tmp", 5, 2, 3);
  FillPattern(v);
  fs::remove(dir / "v.tmp");
  EXPECT_EQ(v.NewScanLine(), nullptr);
  EXPECT_EQ(v.ErrorCode(), 5004);
  EXPECT_EQ(v.Height(), 2);
  EXPECT_EQ(FirstWrongRow(v), -1);
}

TEST(ArrayHardLine, FailuresGiveTheirCodes) {
  cvxtest::TempDir dir;
  TArrayHardLine a;
  TErrorLog log;
  log.Attach(a);

  a.CreateArray(dir / "missing" / "a.tmp", 2, 2, 2);
  EXPECT_EQ(a.ErrorCode(), 5004);
  a.OpenHardArray(dir / "none.tmp", 2, 2, 2);
  EXPECT_EQ(a.ErrorCode(), 5004);
  // Larger than any disk, and sizes no file header may carry.
  a.CreateArray(dir / "huge.tmp", INT32_MAX, INT32_MAX, 1);
  EXPECT_EQ(a.ErrorCode(), 5005);
  a.CreateArray(dir / "neg.tmp", -1, 2, 2);
  EXPECT_EQ(a.ErrorCode(), 5005);
  cvxtest::WriteFileBytes(dir / "b.tmp", std::string(64, 'x'));
  a.OpenHardArray(dir / "b.tmp", INT32_MAX, INT32_MAX, INT32_MAX);
  EXPECT_EQ(a.ErrorCode(), 5003);
  a.OpenHardArray(dir / "b.tmp", -4, -4, 4);
  EXPECT_EQ(a.ErrorCode(), 5003);

  a.CreateArray(dir / "c.tmp", 2, 2, 2);
  ASSERT_EQ(a.ErrorCode(), 0);
  for (int32_t row : {-1, 2, INT32_MAX}) {
    log.Codes.clear();
    EXPECT_EQ(a.GetScanLine(row), nullptr) << row;
    EXPECT_EQ(log.Codes, std::vector<int32_t>{5006}) << row;
  }
  a.Close();
  EXPECT_EQ(a.GetScanLine(0), nullptr);
  EXPECT_EQ(a.ErrorCode(), 5006);
  EXPECT_EQ(MappingsOf(dir / "c.tmp"), 0);

  // Freeing a mapped array is no failure; its file stays for the owner.
  a.OpenHardArray(dir / "c.tmp", 2, 2, 2);
  ASSERT_EQ(a.ErrorCode(), 0);
  a.FreeArray();
  EXPECT_EQ(a.ErrorCode(), 0);
  EXPECT_EQ(a.Width(), 0);
  EXPECT_EQ(a.Height(), 0);
  EXPECT_EQ(MappingsOf(dir / "c.tmp"), 0);
  EXPECT_TRUE(fs::exists(dir / "c.tmp"));
}

TEST(ArrayHardLine, ClearZeroesTheFile) {
  cvxtest::TempDir dir;
  TArrayHardLine a;
  a.CreateArray(dir / "z.tmp", 1000, 100, 3);
  FillPattern(a);
  a.Clear();
  a.Close();
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "z.tmp"), std::string(300000, '\0'));
}

TEST(ArrayWriteToFile, FailureStopsAndHoldsNothingOfTheDestination) {
  cvxtest::TempDir dir;
  // A source whose rows cannot be reached.
  TArrayHardLine src;
  src.CreateArray(dir / "src.tmp", 4, 3, 2);
  src.Close();
  src.WriteToFile(dir / "dst.bin");
  EXPECT_EQ(src.ErrorCode(), 5006);
  EXPECT_EQ(MappingsOf(dir / "dst.bin"), 0);
  EXPECT_EQ(DescriptorsOf(dir / "dst.bin"), 0);

  // A destination that cannot be mapped: a child process whose address space
  // has no room for it.
  TArrayMem mem;
  mem.CreateArray({}, 1 << 20, 64, 1);
  ASSERT_EQ(mem.ErrorCode(), 0);
  const fs::path dst = dir / "big.bin";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    const rlim_t used = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    rlimit lim{used + (16u << 20), used + (16u << 20)};
    setrlimit(RLIMIT_AS, &lim);
    mem.WriteToFile(dst);
    int status = mem.ErrorCode() == 5006 ? 0 : 1;
    if (MappingsOf(dst) != 0 || DescriptorsOf(dst) != 0)
      status |= 2;
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong code, 2: destination still held";
}

TEST(ArrayMem, ResizeKeepsCellsAndReportsZeroFirst) {
  TArrayMem a;
  TErrorLog log;
  log.Attach(a);
  EXPECT_TRUE(a.MemArray());
  a.CreateArray("name.tmp", 2, 2, 2);
  ASSERT_EQ(a.ErrorCode(), 0);
  EXPECT_EQ(a.FileName(), fs::path("name.tmp"));
  a.GetScanLine(0)[0] = 1;
  a.GetScanLine(1)[3] = 2;

  a.CreateArray("name.tmp", 3, 3, 2); // wider and taller
  ASSERT_EQ(a.ErrorCode(), 0);
  EXPECT_EQ(a.GetScanLine(0)[0], 1);
  EXPECT_EQ(a.GetScanLine(1)[3], 2);
  EXPECT_EQ(a.GetScanLine(1)[5], 0);
  EXPECT_EQ(a.GetScanLine(2)[5], 0);

  uint8_t *row = a.NewScanLine();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(a.Height(), 4);
  EXPECT_EQ(row, a.GetScanLine(3));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(row), 6), std::string(6, '\0'));
  EXPECT_EQ(log.Codes, (std::vector<int32_t>{0, 0, 0}));

  // A row past the end or before the start is none, without a code.
  log.Codes.clear();
  EXPECT_EQ(a.GetScanLine(4), nullptr);
  EXPECT_EQ(a.GetScanLine(-1), nullptr);
  EXPECT_TRUE(log.Codes.empty());

  // Allocations that cannot be met leave the array as it was.
  for (auto [w, h, b] : {std::tuple{INT32_MAX, 4, INT32_MAX}, std::tuple{3, 4, -2}}) {
    a.CreateArray("other.tmp", w, h, b);
    EXPECT_EQ(a.ErrorCode(), 5001);
    EXPECT_EQ(a.Width(), 3);
    EXPECT_EQ(a.Height(), 4);
    EXPECT_EQ(a.BytePerCell(), 2);
    EXPECT_EQ(a.FileName(), fs::path("name.tmp"));
    EXPECT_EQ(a.GetScanLine(0)[0], 1);
    EXPECT_EQ(a.GetScanLine(1)[3], 2);
  }

  a.FreeArray();
  EXPECT_EQ(a.ErrorCode(), 0);
  EXPECT_EQ(a.Height(), 0);
  EXPECT_EQ(a.GetScanLine(0), nullptr);
}

// Any sequence of resizes and appended rows keeps what a reference of plain
// rows keeps, and a row grown by appending or by new rows alone stays put.
TEST(ArrayMem, ResizesAndAppendsMatchAPlainReference) {
  TArrayMem a;
  std::vector<std::vector<uint8_t>> ref;
  int32_t width = 0, cell = 3;
  auto check = [&](const char *aStep) {
    ASSERT_EQ(a.ErrorCode(), 0) << aStep;
    ASSERT_EQ(a.Height(), int32_t(ref.size())) << aStep;
    for (size_t r = 0; r < ref.size(); ++r) {
      const uint8_t *row = a.GetScanLine(int32_t(r));
      ASSERT_EQ(row == nullptr, ref[r].empty()) << aStep << " row " << r;
      if (row)
        ASSERT_EQ(std::vector<uint8_t>(row, row + ref[r].size()), ref[r]) << aStep << " row " << r;
    }
  };
  auto scribble = [&] {
    for (size_t r = 0; r < ref.size(); ++r)
      for (size_t k = 0; k < ref[r].size(); ++k)
        if ((r + k) % 3 == 0)
          a.GetScanLine(int32_t(r))[k] = ref[r][k] = Pattern(int64_t(r), int64_t(k), 1);
  };
  auto resize = [&](int32_t aWidth, int32_t aHeight) {
    for (auto &row : ref)
      row.resize(size_t(aWidth * cell));
    ref.resize(size_t(aHeight), std::vector<uint8_t>(size_t(aWidth * cell)));
    width = aWidth;
    a.CreateArray("mem.tmp", aWidth, aHeight, cell);
  };
  const std::vector<std::pair<int32_t, int32_t>> sizes{{5, 4}, {5, 9}, {5, 9}, {8, 9}, {8, 3}, {2, 6},
                                                       {0, 4}, {0, 6}, {7, 6}, {7, 0}, {4, 2}};
  for (auto [w, h] : sizes) {
    const uint8_t *first = a.Height() > 0 ? a.GetScanLine(0) : nullptr;
    const bool samePlace = w == width && h >= a.Height() && first;
    resize(w, h);
    check("resize");
    if (samePlace)
      EXPECT_EQ(a.GetScanLine(0), first) << "rows moved when only rows were added";
    scribble();
    const uint8_t *last = a.Height() > 0 ? a.GetScanLine(a.Height() - 1) : nullptr;
    a.NewScanLine();
    ref.emplace_back(size_t(width * cell));
    check("append");
    if (last)
      EXPECT_EQ(a.GetScanLine(a.Height() - 2), last);
    scribble();
  }
}

// Where a pair goes with huge pages, by its size: the plan of a run that
// makes one reads the same answer.
TEST(ArrayMem, APairsPlaceFollowsItsSize) {
  using P = TArrayMem::TPairPlace;
  constexpr int64_t kK = 1024, kM = kK * kK;
  for (auto [bytes, place] : {std::pair{int64_t(0), P::Own}, {256 * kK - 8, P::Own}, {256 * kK, P::One},
                              {2 * kM, P::One}, {2 * kM + 8, P::Head}, {31 * kM, P::Whole}, {5 * kM, P::Head},
                              {std::numeric_limits<int64_t>::max(), P::Own}})
    EXPECT_EQ(TArrayMem::PairPlace(bytes), place) << bytes;
}

// A pair made in one block (huge pages, sizes that nearly fill them, one
// huge page a pair fits in, or huge pages then small ones) or each on its
// own: both zero, apart from each other, of the size asked, and each lives
// on, resized or not, when the other is resized or gone.
TEST(ArrayMem, PairsAreTwoArraysWhetherOrNotTheyShareABlock) {
  // 512 x 512 x 4 bytes twice: exactly one huge page; 700 x 600: one and
  // two thirds; 300 x 200: a quarter of one, on one; 100 x 100: small, each
  // on its own; and a pair without huge pages.
  for (auto [w, h, huge] : {std::tuple{512, 512, true}, std::tuple{700, 600, true}, std::tuple{300, 200, true},
                            std::tuple{100, 100, true}, std::tuple{512, 512, false}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (huge ? " huge" : ""));
    auto first = std::make_unique<TArrayMem>();
    TArrayMem second;
    first->SetHugePages(huge);
    TErrorLog log;
    log.Attach(second);
    TArrayMem::CreatePair(*first, "i.tmp", second, "z.tmp", w, h, 4);
    ASSERT_EQ(first->ErrorCode(), 0);
    ASSERT_EQ(second.ErrorCode(), 0);
    EXPECT_EQ(log.Codes, std::vector<int32_t>{0});
    for (TArrayMem *a : {first.get(), &second}) {
      EXPECT_EQ(a->Width(), w);
      EXPECT_EQ(a->Height(), h);
      EXPECT_EQ(a->BytePerCell(), 4);
    }
    EXPECT_EQ(first->FileName(), fs::path("i.tmp"));
    EXPECT_EQ(second.FileName(), fs::path("z.tmp"));
    for (int32_t r = 0; r < h; ++r)
      for (TArrayMem *a : {first.get(), &second}) {
        const uint8_t *row = a->GetScanLine(r);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(std::count(row, row + 4 * w, 0), 4 * w) << "row " << r;
      }
    // Every row of the one written, the other's still zero.
    for (int32_t r = 0; r < h; ++r)
      std::fill_n(first->GetScanLine(r), 4 * w, uint8_t(0xA5));
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t *row = second.GetScanLine(r);
      ASSERT_EQ(std::count(row, row + 4 * w, 0), 4 * w) << "row " << r;
      second.GetScanLine(r)[4 * w - 1] = uint8_t(r);
    }
    // The first grown by rows, then gone: the second keeps its cells.
    first->CreateArray("i.tmp", w, h + 2, 4);
    ASSERT_EQ(first->ErrorCode(), 0);
    EXPECT_EQ(first->GetScanLine(h - 1)[0], 0xA5);
    EXPECT_EQ(first->GetScanLine(h + 1)[0], 0);
    first.reset();
    for (int32_t r = 0; r < h; ++r)
      ASSERT_EQ(second.GetScanLine(r)[4 * w - 1], uint8_t(r)) << "row " << r;
    second.CreateArray("z.tmp", w + 1, h, 4);
    ASSERT_EQ(second.ErrorCode(), 0);
    EXPECT_EQ(second.GetScanLine(h - 1)[4 * w - 1], uint8_t(h - 1));
  }
}

// Creating or writing an array file replaces it in one step: an array that
// writes onto its own file keeps its cells, and another array mapping the old
// file keeps reading its rows (truncating in place killed it with SIGBUS).
TEST(ArrayHardLine, WritingOverAMappedFileNeverTruncatesItInPlace) {
  cvxtest::TempDir dir;
  const fs::path file = dir / "a.arr";
  TArrayHardLine a;
  a.CreateArray(file, 64, 32, 3);
  ASSERT_EQ(a.ErrorCode(), 0);
  FillPattern(a);
  a.WriteToFile(file);
  EXPECT_EQ(a.ErrorCode(), 0);
  EXPECT_EQ(FirstWrongRow(a), -1);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), PatternFile(64, 32, 3));

  TArrayHardLine reader;
  reader.OpenHardArray(file, 64, 32, 3);
  ASSERT_EQ(reader.ErrorCode(), 0);
  TArrayHardLine other;
  other.CreateArray(file, 8, 2, 1); // a new, smaller array under the same name
  ASSERT_EQ(other.ErrorCode(), 0);
  EXPECT_EQ(fs::file_size(file), 16u);
  EXPECT_EQ(FirstWrongRow(reader), -1); // the old rows, still mapped
  TArrayMem mem;
  mem.CreateArray({}, 8, 2, 1);
  mem.WriteToFile(file); // a memory array over the mapped file
  EXPECT_EQ(mem.ErrorCode(), 0);
  EXPECT_EQ(FirstWrongRow(reader), -1);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), std::string(16, '\0'));
}

// A row whose mapping fails leaves the array as it was: its height and rows.
TEST(ArrayHardLine, NewScanLineWhoseMappingFailsKeepsHeightAndRows) {
  cvxtest::TempDir dir;
  const fs::path file = dir / "g.arr";
  // In a child: the address-space cap below must not reach the test runner.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TArrayHardLine a;
    a.CreateArray(file, 1 << 20, 16, 1); // 16 MiB mapped
    if (a.ErrorCode() != 0)
      _exit(10);
    FillPattern(a);
    // Room for the old mapping again, not for one row more.
    if (!cvxtest::CapAddressSpaceGrowth(256))
      _exit(11);
    const uint8_t *row = a.NewScanLine();
    if (row != nullptr)
      _exit(12); // the cap did not bite: nothing shown
    if (a.ErrorCode() == 0)
      _exit(13);
    if (a.Height() != 16)
      _exit(14);
    _exit(FirstWrongRow(a) == -1 ? 0 : 15);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 12)
    GTEST_SKIP() << "the address-space cap left room for the grown mapping";
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
