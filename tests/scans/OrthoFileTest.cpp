#include "scans/QsOrthoFile.h"

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/ChildReport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// An ortho file built byte by byte from the documented layout.
struct RFileImage {
  std::string Magic = "QPOF";
  int32_t Version = 200;
  uint32_t Width = 0, Height = 0;
  int32_t Scale = 10, FileAccuracy = 1000;
  int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  int32_t Scaner[3] = {-9999, -9999, -9999};
  double Matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<std::pair<uint32_t, int32_t>> Cells; // row by row
};

void Put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s.push_back(char(v >> (8 * i)));
}

std::string Bytes(const RFileImage &f) {
  std::string s = f.Magic;
  for (uint32_t v : {uint32_t(f.Version), f.Width, f.Height, uint32_t(f.Scale), uint32_t(f.FileAccuracy),
                     uint32_t(f.Left), uint32_t(f.Right), uint32_t(f.Top), uint32_t(f.Bottom),
                     uint32_t(f.Scaner[0]), uint32_t(f.Scaner[1]), uint32_t(f.Scaner[2])})
    Put32(s, v);
  s.append(108, '\0');
  for (double d : f.Matrix) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Put32(s, uint32_t(u));
    Put32(s, uint32_t(u >> 32));
  }
  for (auto [colour, depth] : f.Cells) {
    Put32(s, colour);
    Put32(s, uint32_t(depth));
  }
  return s;
}

// A file of w x h cells whose Range matches its size.
RFileImage FileImage(uint32_t w, uint32_t h, int32_t left, int32_t top, int32_t scale) {
  RFileImage f;
  f.Width = w;
  f.Height = h;
  f.Scale = scale;
  f.Left = left;
  f.Right = left + int32_t(w) - 1;
  f.Top = top;
  f.Bottom = top - int32_t(h) + 1;
  f.Cells.assign(size_t(w) * h, {0u, 0});
  return f;
}

uint32_t Cell(TArray *a, int32_t r, int32_t c) {
  uint32_t v;
  std::memcpy(&v, a->GetScanLine(r) + c * 4, 4);
  return v;
}

void SetCell(TArray *a, int32_t r, int32_t c, uint32_t v) { std::memcpy(a->GetScanLine(r) + c * 4, &v, 4); }

struct RReader {
  TQsOrtho Ortho;
  TQsOrthoHandler Handler;
  std::vector<std::pair<int32_t, int32_t>> Reports;
  std::vector<int32_t> Errors;
  explicit RReader(const fs::path &aTemp) {
    Handler.SetOrtho(&Ortho);
    Handler.SetTempPath(aTemp);
    Handler.SetOnReport([this](int32_t a, int32_t r) { Reports.emplace_back(a, r); });
    Handler.SetOnError([this](int32_t c) {
      if (c != 0)
        Errors.push_back(c);
    });
  }
  int32_t Read(std::vector<fs::path> aFiles) {
    Handler.SetFileNames(std::move(aFiles));
    Handler.ReadOrtho();
    return Handler.ErrorCode();
  }
};

} // namespace

TEST(QsOrthoFile, WrittenFileHasTheLayoutAndReadsBack) {
  cvxtest::TempDir dir;
  fs::create_directory(dir / "tmp");
  TQsOrtho ortho;
  RQsOrthoHeader h;
  h.Width = 3;
  h.Height = 2;
  h.Scale = 20;
  h.FileAccuracy = 2;
  h.Range = TRect{10, 21, 12, 20};
  h.ScanerPos = {1.25, -2.25, 3.0}; // x2: 2.5, -4.5, 6 -> 2, -4, 6 (ties to even)
  const double m[9] = {0.5, -0.25, 1, 2, 3, 4, 5, 6, 7};
  std::memcpy(h.Matrix.M, m, sizeof m);
  ortho.CreateOrtho(h, false);
  RFileImage expected = FileImage(3, 2, 10, 21, 20);
  expected.FileAccuracy = 2;
  expected.Scaner[0] = 2, expected.Scaner[1] = -4, expected.Scaner[2] = 6;
  std::memcpy(expected.Matrix, m, sizeof m);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      SetCell(ortho.ValueI(), r, c, 0x0A000001u + uint32_t(r * 16 + c));
      SetCell(ortho.ValueZ(), r, c, uint32_t(-5 - r * 16 - c));
      expected.Cells[size_t(r * 3 + c)] = {0x0A000001u + uint32_t(r * 16 + c), -5 - r * 16 - c};
    }
  cvxtest::WriteFileBytes(dir / "target.qpo", "old");

  TQsOrthoHandler writer;
  std::vector<std::pair<int32_t, int32_t>> reports;
  std::vector<int32_t> progress;
  writer.SetOnReport([&](int32_t a, int32_t r) { reports.emplace_back(a, r); });
  writer.SetOnProcChange([&](int32_t p) { progress.push_back(p); });
  writer.SetOrtho(&ortho);
  writer.SetFileName(dir / "target.qpo");
  writer.SetTempPath(dir / "tmp");
  writer.WriteOrtho();
  ASSERT_EQ(writer.ErrorCode(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "target.qpo"), Bytes(expected));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_EQ(ortho.Name(), "target");
  EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {3, 1}}));
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 50, 100}));

  RReader reader(dir / "tmp");
  std::vector<int32_t> starts;
  reader.Handler.SetOnProcStart([&](int32_t c) { starts.push_back(c); });
  ASSERT_EQ(reader.Read({dir / "target.qpo"}), 0);
  TQsOrtho &o = reader.Ortho;
  EXPECT_EQ(starts, (std::vector<int32_t>{2008, 2009}));
  EXPECT_EQ(reader.Reports, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {2, 1}}));
  ASSERT_EQ(o.Width(), 3);
  ASSERT_EQ(o.Height(), 2);
  EXPECT_EQ(o.Scale(), 20);
  EXPECT_EQ(o.FileAccuracy(), 2);
  EXPECT_EQ(o.Range().Top, 21);
  EXPECT_EQ(o.Range().Right, 12);
  EXPECT_EQ(o.ScanerPos().X, 1.0);
  EXPECT_EQ(o.ScanerPos().Y, -2.0);
  EXPECT_EQ(o.ScanerPos().Z, 3.0);
  EXPECT_EQ(o.Matrix()[1], -0.25);
  EXPECT_EQ(o.Name(), "target");
  EXPECT_EQ(Cell(o.ValueI(), 1, 2), 0x0A000013u);
  EXPECT_EQ(int32_t(Cell(o.ValueZ(), 1, 2)), -23);
}

// Without a position the header holds three -9999 words. A position whose
// steps overflow 32 bits is stored the same way. Rewriting the "none" header
// at FileAccuracy 10000 stores it as numbers, which still read back as none.
TEST(QsOrthoFile, ScannerPositionWords) {
  cvxtest::TempDir dir;
  auto words = [&](const fs::path &p) {
    std::string b = cvxtest::ReadFileBytes(p);
    std::vector<int32_t> w(3);
    std::memcpy(w.data(), b.data() + 40, 12);
    return w;
  };
  struct Case {
    RPoint3DDbl pos;
    int32_t fa;
    std::vector<int32_t> words;
  };
  const Case cases[] = {
      {{-9999, -9999, -9999}, 1000, {-9999, -9999, -9999}},
      {{5000000, 6000000, 100}, 10000, {-9999, -9999, -9999}}, // 5e10 steps
      {{-1.5, 0.0004, 214748.3647}, 10000, {-15000, 4, 2147483647}},
  };
  for (const Case &c : cases) {
    TQsOrthoParser p;
    RQsOrthoHeader h;
    h.Version = 200;
    h.Width = 1;
    h.Height = 1;
    h.Scale = 10;
    h.FileAccuracy = c.fa;
    h.Range = TRect{0, 0, 0, 0};
    h.ScanerPos = c.pos;
    p.SetOrthoHeaderInfo(h);
    p.SetFileName(dir / "a.qpo");
    p.CreateOrthoFile();
    ASSERT_EQ(p.ErrorCode(), 0);
    EXPECT_EQ(fs::file_size(dir / "a.qpo"), 240u);
    EXPECT_EQ(words(dir / "a.qpo"), c.words);
  }

  TQsOrthoParser p;
  p.SetFileName(dir / "a.qpo");
  RQsOrthoHeader h;
  h.Version = 200, h.Width = 1, h.Height = 1, h.Scale = 10, h.FileAccuracy = 1000;
  p.SetOrthoHeaderInfo(h);
  p.CreateOrthoFile();
  p.OpenOrthoFile();
  p.ReadOrthoHeader();
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(p.OrthoHeaderInfo().ScanerPos.X, -9999.0);
  h = p.OrthoHeaderInfo();
  h.FileAccuracy = 10000;
  p.SetOrthoHeaderInfo(h);
  ASSERT_NE(p.GetScanLine(0), nullptr);
  p.InitHeader();
  p.WriteOrthoHeader();
  ASSERT_EQ(p.ErrorCode(), 0);
  p.CloseOrthoFile();
  EXPECT_EQ(words(dir / "a.qpo"), (std::vector<int32_t>{-99990000, -99990000, -99990000}));
  p.OpenOrthoFile();
  p.ReadOrthoHeader();
  EXPECT_EQ(p.OrthoHeaderInfo().ScanerPos.X, -9999.0);
  EXPECT_EQ(p.OrthoHeaderInfo().ScanerPos.Z, -9999.0);
  EXPECT_EQ(p.GetScanLine(1), nullptr);
  EXPECT_EQ(p.ErrorCode(), 2009);
}

TEST(QsOrthoFile, StoppedOrFailedWriteLeavesTargetUntouched) {
  cvxtest::TempDir dir;
  fs::create_directory(dir / "tmp");
  TQsOrtho ortho;
  RQsOrthoHeader h;
  h.Width = 4, h.Height = 3, h.Scale = 10, h.FileAccuracy = 1000, h.Range = TRect{0, 2, 3, 0};
  ortho.CreateOrtho(h, false);
  cvxtest::WriteFileBytes(dir / "target.qpo", "old");
  struct Case {
    bool stop;
    fs::path temp, target;
    int32_t code;
  };
  const Case cases[] = {
      {true, dir / "tmp", dir / "target.qpo", 1},
      {false, dir / "missing", dir / "target.qpo", 2006},
      {false, dir / "tmp", dir / "missing" / "target.qpo", 2005},
  };
  for (const Case &c : cases) {
    TQsOrthoHandler writer;
    writer.SetOrtho(&ortho);
    writer.SetTempPath(c.temp);
    writer.SetFileName(c.target);
    bool reported = false;
    writer.SetOnReport([&](int32_t, int32_t r) { reported = reported || r == 1; });
    writer.SetOnProcChange([&](int32_t pos) {
      if (c.stop && pos > 0)
        writer.StopProc();
    });
    writer.WriteOrtho();
    EXPECT_EQ(writer.ErrorCode(), c.code);
    EXPECT_FALSE(reported);
    EXPECT_EQ(cvxtest::ReadFileBytes(dir / "target.qpo"), "old");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  }
}

TEST(QsOrthoFile, ReadsOneFileWithItsRangeAndPosition) {
  cvxtest::TempDir dir;
  RFileImage f = FileImage(100, 100, 10, 99, 10);
  f.Scaner[0] = 1000, f.Scaner[1] = 2500, f.Scaner[2] = -3000;
  for (size_t i = 0; i < f.Cells.size(); ++i)
    f.Cells[i] = {uint32_t(i + 1), -int32_t(i)};
  cvxtest::WriteFileBytes(dir / "one.qpo", Bytes(f));
  cvxtest::WriteFileBytes(dir / "tmp.qpo", Bytes(f));
  RReader reader(dir.Path().string() + "/");
  ASSERT_EQ(reader.Read({dir / "one.qpo"}), 0);
  TQsOrtho &o = reader.Ortho;
  ASSERT_EQ(o.Width(), 100);
  ASSERT_EQ(o.Height(), 100);
  EXPECT_EQ(o.Range().Left, 10);
  EXPECT_EQ(o.Range().Top, 99);
  EXPECT_EQ(o.Range().Right, 109);
  EXPECT_EQ(o.Range().Bottom, 0);
  EXPECT_EQ(o.ScanerPos().Y, 2.5);
  EXPECT_EQ(o.ScanerPos().Z, -3.0);
  EXPECT_EQ(Cell(o.ValueI(), 0, 0), 1u);
  EXPECT_EQ(Cell(o.ValueI(), 99, 99), 10000u);
  EXPECT_EQ(int32_t(Cell(o.ValueZ(), 42, 7)), -4207);
  // Files of the temporary folder have no name of their own.
  EXPECT_EQ(o.Name(), "Noname Ortho");
  reader.Handler.SetTempPath(dir / "other");
  reader.Read({dir / "one.qpo"});
  EXPECT_EQ(o.Name(), "one");
}

// A save of the ortho killed while it moved its file from the temporary
// folder on another disk left a whole copy beside the file: opening the file
// removes it, while a copy of a move still running stays.
TEST(QsOrthoFile, OpeningRemovesTheCopyOfAKilledSave) {
  cvxtest::TempDir dir;
  const RFileImage f = FileImage(100, 100, 10, 99, 10);
  cvxtest::WriteFileBytes(dir / "one.qpo", Bytes(f));
  const pid_t gone = cvxtest::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::string killed = "one.qpo.~" + std::to_string(gone) + "_1.tmp";
  const std::string running = "one.qpo.~" + std::to_string(::getpid()) + "_1.tmp";
  cvxtest::WriteFileBytes(dir / killed, Bytes(f));
  cvxtest::WriteFileBytes(dir / running, Bytes(f));
  RReader reader(dir.Path().string() + "/");
  ASSERT_EQ(reader.Read({dir / "one.qpo"}), 0);
  EXPECT_EQ(reader.Ortho.Width(), 100);
  EXPECT_FALSE(fs::exists(dir / killed));
  EXPECT_TRUE(fs::exists(dir / running));
}

// An ortho whose rasters cannot be made (mapped files in a missing folder):
// the read fails with the ortho's code, never reports success with no cells.
TEST(QsOrthoFile, ReadIntoAnOrthoThatCannotBeMadeFails) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "one.qpo", Bytes(FileImage(4, 4, 0, 3, 10)));
  RReader reader(dir.Path().string() + "/");
  reader.Ortho.SetTempDir(dir / "missing");
  reader.Ortho.SetOnCheckMem([](int32_t, int32_t, bool &mem) { mem = false; });
  EXPECT_EQ(reader.Read({dir / "one.qpo"}), 2001);
  EXPECT_EQ(reader.Errors, (std::vector<int32_t>{2001}));
}

// Scale 10 and 20: the merged cells are those of Scale 20. The first file's
// Range (0, 9, 9, 0) halves to (0, 4.5, 4.5, 0), rounded to even (0, 4, 4, 0);
// with the second (5, 4, 9, 0) the merged raster is 10 x 5 with Range
// (0, 4, 9, 0). Merged cell (c, r) is cell (2c, 1 + 2r) of the first file
// (offset 9 - 4 * 20 / 10 = 1) for c <= 4 and cell (c - 5, r) of the second.
TEST(QsOrthoFile, MergesFilesOfDifferentScale) {
  cvxtest::TempDir dir;
  RFileImage a = FileImage(10, 10, 0, 9, 10), b = FileImage(5, 5, 5, 4, 20);
  a.Scaner[0] = 7; // one file's position is not kept in a merge
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 10; ++c)
      a.Cells[r * 10 + c] = {0x0AA00000u | r << 8 | c, int32_t(r * 10 + c)};
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c)
      b.Cells[r * 5 + c] = {0x0AB00000u | r << 8 | c, -int32_t(r * 10 + c)};
  cvxtest::WriteFileBytes(dir / "a.qpo", Bytes(a));
  cvxtest::WriteFileBytes(dir / "b.qpo", Bytes(b));
  RReader reader(dir / "tmp");
  ASSERT_EQ(reader.Read({dir / "a.qpo", dir / "b.qpo"}), 0);
  TQsOrtho &o = reader.Ortho;
  EXPECT_EQ(o.Name(), "a; b");
  ASSERT_EQ(o.Width(), 10);
  ASSERT_EQ(o.Height(), 5);
  EXPECT_EQ(o.Scale(), 20);
  EXPECT_EQ(o.Range().Left, 0);
  EXPECT_EQ(o.Range().Top, 4);
  EXPECT_EQ(o.Range().Right, 9);
  EXPECT_EQ(o.Range().Bottom, 0);
  EXPECT_EQ(o.ScanerPos().X, -9999.0);
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 10; ++c) {
      SCOPED_TRACE(testing::Message() << "cell " << c << "," << r);
      if (c <= 4) {
        EXPECT_EQ(Cell(o.ValueI(), int32_t(r), int32_t(c)), 0x0AA00000u | (1 + 2 * r) << 8 | (2 * c));
        EXPECT_EQ(int32_t(Cell(o.ValueZ(), int32_t(r), int32_t(c))), int32_t((1 + 2 * r) * 10 + 2 * c));
      } else {
        EXPECT_EQ(Cell(o.ValueI(), int32_t(r), int32_t(c)), 0x0AB00000u | r << 8 | (c - 5));
        EXPECT_EQ(int32_t(Cell(o.ValueZ(), int32_t(r), int32_t(c))), -int32_t(r * 10 + c - 5));
      }
    }
}

// Two files over the same 7 x 1 cells, Scale 10, FileAccuracy 1000 (10 cells
// per unit, identity matrix): a cell (c, depth z) lies at (c / 10, z / 10000, 0)
// and the depth step is 1000. The first scanner stands at (0, 0, 0), the
// second at (0, 1, 0).
TEST(QsOrthoFile, MergeRulesForCellsCoveredTwice) {
  cvxtest::TempDir dir;
  RFileImage a = FileImage(7, 1, 0, 0, 10), b = FileImage(7, 1, 0, 0, 10);
  a.Scaner[0] = a.Scaner[1] = a.Scaner[2] = 0;
  b.Scaner[0] = 0, b.Scaner[1] = 1000, b.Scaner[2] = 0;
  a.Cells = {{0x0A102030, 100}, {0x10, 5000}, {0x0A000010, 5000}, {0, 0}, {0xFF000001, -101}, {0x0A000030, 5000}, {0x21, 5000}};
  b.Cells = {{0x0A304050, 301}, {0x21, 3999}, {0x0A000020, 4500}, {0x0A000040, 7000}, {0xFF000003, 0}, {0x0A000050, 5500}, {0x0A000060, 6000}};
  cvxtest::WriteFileBytes(dir / "a.qpo", Bytes(a));
  cvxtest::WriteFileBytes(dir / "b.qpo", Bytes(b));
  using Cells = std::vector<std::pair<uint32_t, int32_t>>;
  struct Case {
    bool byScanPos, average;
    Cells cells;
  };
  const Case cases[] = {
      // Colours per byte, intensities as numbers, colour over intensity;
      // depth the truncated mean; words of neither kind keep the first.
      {false, true,
       {{0x0A203040, 200}, {0x18, 4499}, {0x0A000018, 4750}, {0x0A000040, 7000}, {0xFF000001, -50},
        {0x0A000040, 5250}, {0x0A000060, 5500}}},
      // The first covering file.
      {false, false, {{0x0A102030, 100}, {0x10, 5000}, {0x0A000010, 5000}, {0x0A000040, 7000}, {0xFF000001, -101},
                      {0x0A000030, 5000}, {0x21, 5000}}},
      // Depth first, whole steps only: 3999 is a step nearer than 5000 and
      // wins although its scanner is farther; 4500 and 5500 are within a step,
      // so the nearer scanner decides (0.5^2 < 0.55^2, 0.45^2 < 0.5^2); 6000
      // is a step deeper and loses although its scanner is nearer.
      {true, false, {{0x0A102030, 100}, {0x21, 3999}, {0x0A000010, 5000}, {0x0A000040, 7000}, {0xFF000001, -101},
                     {0x0A000050, 5500}, {0x21, 5000}}},
  };
  for (const Case &c : cases) {
    RReader reader(dir / "tmp");
    reader.Handler.SetOrderByScanPos(c.byScanPos);
    reader.Handler.SetAverageColor(c.average);
    ASSERT_EQ(reader.Read({dir / "a.qpo", dir / "b.qpo"}), 0);
    ASSERT_EQ(reader.Ortho.Width(), 7);
    Cells got;
    for (int32_t col = 0; col < 7; ++col)
      got.emplace_back(Cell(reader.Ortho.ValueI(), 0, col), int32_t(Cell(reader.Ortho.ValueZ(), 0, col)));
    EXPECT_EQ(got, c.cells) << "byScanPos " << c.byScanPos << " average " << c.average;
  }
}

// Every refusal leaves the ortho without rasters and reports its code.
TEST(QsOrthoFile, RefusesBadAndHostileFiles) {
  cvxtest::TempDir dir;
  const RFileImage good = FileImage(2, 2, 0, 1, 10);
  cvxtest::WriteFileBytes(dir / "good.qpo", Bytes(good));
  auto file = [&](const std::string &name, auto change) {
    RFileImage f = good;
    change(f);
    cvxtest::WriteFileBytes(dir / name, Bytes(f));
    return dir / name;
  };
  std::string shortBytes = Bytes(good);
  shortBytes.resize(100);
  cvxtest::WriteFileBytes(dir / "short.qpo", shortBytes);
  std::string cut = Bytes(good);
  cut.resize(cut.size() - 1);
  cvxtest::WriteFileBytes(dir / "cut.qpo", cut);
  cvxtest::WriteFileBytes(dir / "empty.qpo", "");
  struct Case {
    const char *what;
    std::vector<fs::path> files;
    int32_t code;
  };
  const Case cases[] = {
      {"magic", {file("magic.qpo", [](RFileImage &f) { f.Magic = "QPOX"; }), dir / "good.qpo"}, 2007},
      {"missing", {dir / "good.qpo", dir / "none.qpo"}, 2008},
      {"empty", {dir / "empty.qpo"}, 2008},
      {"shorter than a header", {dir / "short.qpo"}, 2009},
      {"last row cut", {dir / "cut.qpo"}, 2009},
      {"old version", {file("v100.qpo", [](RFileImage &f) { f.Version = 100; })}, 2003},
      {"versions differ", {dir / "good.qpo", file("v100b.qpo", [](RFileImage &f) { f.Version = 100; })}, 2004},
      {"accuracies differ", {dir / "good.qpo", file("fa.qpo", [](RFileImage &f) { f.FileAccuracy = 100; })}, 2004},
      {"matrices differ", {dir / "good.qpo", file("m.qpo", [](RFileImage &f) { f.Matrix[5] = 1e-12; })}, 2004},
      {"zero scale", {file("s0.qpo", [](RFileImage &f) { f.Scale = 0; })}, 2007},
      {"negative scale", {dir / "good.qpo", file("s-.qpo", [](RFileImage &f) { f.Scale = -10; })}, 2007},
      {"huge width", {file("w.qpo", [](RFileImage &f) { f.Width = 0xFFFFFFF0u; })}, 2007},
      {"rows past the end", {file("h.qpo", [](RFileImage &f) { f.Width = 100000, f.Height = 100000; })}, 2009},
      {"rows of a 2^31 x 2^31 raster",
       {file("wrap.qpo", [](RFileImage &f) { f.Width = 0x7FFFFFFF, f.Height = 0x7FFFFFFF; })}, 2009},
      {"range larger than the cells", {file("r.qpo", [](RFileImage &f) { f.Right = 2000000000; })}, 2007},
      {"range upside down", {file("u.qpo", [](RFileImage &f) { f.Top = -5; })}, 2007},
      {"merged raster too wide",
       {file("far1.qpo", [](RFileImage &f) { f.Left = -2000000000, f.Right = -1999999999; }),
        file("far2.qpo", [](RFileImage &f) { f.Left = 2000000000, f.Right = 2000000001; })},
       2002},
      // A union of 55,002 x 55,002 cells (24 GB) from two files of 4 cells.
      {"merged raster far beyond its files",
       {dir / "good.qpo", file("apart.qpo", [](RFileImage &f) { f.Left = 55000, f.Right = 55001, f.Top = 55001, f.Bottom = 55000; })},
       2002},
      // 2,000,000,001 columns of two rows: 32 GB of cells, 16 GB of column
      // tables per file.
      {"merged columns far beyond their files",
       {file("wide1.qpo", [](RFileImage &f) { f.Left = -1000000000, f.Right = -999999999; }),
        file("wide2.qpo", [](RFileImage &f) { f.Left = 999999999, f.Right = 1000000000; })},
       2002},
  };
  for (const Case &c : cases) {
    RReader reader(dir / "tmp");
    EXPECT_EQ(reader.Read(c.files), c.code) << c.what;
    EXPECT_EQ(reader.Errors, std::vector<int32_t>{c.code}) << c.what;
    EXPECT_EQ(reader.Ortho.Width(), 0) << c.what;
    EXPECT_EQ(reader.Ortho.ValueI(), nullptr) << c.what;
  }
  // The refused files are left as they were.
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "good.qpo"), Bytes(good));
}

// Orthos of one site with gaps between them still merge: two strips that
// meet at a corner leave most of their union empty.
TEST(QsOrthoFile, MergesStripsWithGapsBetweenThem) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "along.qpo", Bytes(FileImage(400, 4, 0, 3, 10)));
  cvxtest::WriteFileBytes(dir / "across.qpo", Bytes(FileImage(4, 400, 396, 399, 10)));
  RReader reader(dir / "tmp");
  ASSERT_EQ(reader.Read({dir / "along.qpo", dir / "across.qpo"}), 0);
  EXPECT_EQ(reader.Ortho.Width(), 400);
  EXPECT_EQ(reader.Ortho.Height(), 400);
}

TEST(QsOrthoFile, StoppedReadLeavesAnEmptyOrtho) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "a.qpo", Bytes(FileImage(3, 4, 0, 3, 10)));
  RReader reader(dir / "tmp");
  reader.Handler.SetOnProcChange([&](int32_t p) {
    if (p > 0)
      reader.Handler.StopProc();
  });
  EXPECT_EQ(reader.Read({dir / "a.qpo"}), 1);
  EXPECT_EQ(reader.Ortho.Width(), 0);
  EXPECT_EQ(reader.Reports, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {2, 1}}));
}
