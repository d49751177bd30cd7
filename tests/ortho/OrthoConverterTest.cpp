#include "ortho/QsOrthoConverter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QsOSettings.h"
#include "ortho/QsOTypes.h"
#include "scans/QsOrthoFile.h"
#include "OrthoFileBytes.h"
#include "support/FolderNames.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using cvxtest::Get32;
using cvxtest::OrthoBytes;
constexpr size_t cHeader = 232;

// 3 x 4 cells: depths -3, 7 and spread values, one empty cell (colour 0)
// whose depth is scaled too.
std::string Version100() {
  return OrthoBytes(
      100, 3, 4, [](uint32_t i) { return i == 5 ? 0u : 0x0A000000u + i; },
      [](uint32_t i) { return i == 0 ? -3 : i == 1 ? 7 : int32_t(i) * 11 - 40; });
}

struct RRun {
  std::vector<int32_t> Started;
  std::vector<std::pair<int32_t, int32_t>> Finished; // ActiveNumber, ErrorCode
  std::vector<int32_t> Progress;
  TQsOrthoConverter Converter;
  RRun() {
    Converter.SetOnOrthoStart([this] { Started.push_back(Converter.ActiveNumber()); });
    Converter.SetOnOrthoFinish(
        [this] { Finished.emplace_back(Converter.ActiveNumber(), Converter.ErrorCode()); });
    Converter.SetOnProcChange([this](int32_t p) { Progress.push_back(p); });
  }
};

std::vector<std::string> Names(const fs::path &aDir) { return cvxtest::FolderNames(aDir); }

} // namespace

// A batch of good, damaged and hostile files: each gets its own code, only
// the version-100 file changes, and no copy is left beside any of them.
TEST(OrthoConverter, EachFileGetsItsCodeAndOnlyGoodOnesChange) {
  cvxtest::TempDir dir;
  const std::string v100 = Version100();
  std::string badMagic = v100;
  badMagic[0] = 'X';
  std::string unknown = v100;
  unknown[4] = char(150);
  // A late row holds a depth whose hundredfold does not fit 32 bits: rows
  // before it are already scaled in the copy when it is found.
  const std::string overflow =
      OrthoBytes(100, 3, 4, [](uint32_t) { return 1u; }, [](uint32_t i) { return i == 10 ? 21474837 : 5; });
  const std::string extreme =
      OrthoBytes(100, 2, 1, [](uint32_t) { return 1u; }, [](uint32_t i) { return i ? -21474836 : 21474836; });
  struct RCase {
    std::string Name;
    std::string Bytes; // not written for the missing file
    int32_t Code;
    bool Changes;
  };
  const std::vector<RCase> cases = {
      {"v100.qpo", v100, 0, true},
      {"v200.qpo", OrthoBytes(200, 2, 2, [](uint32_t) { return 5u; }, [](uint32_t) { return 9; }), 0, false},
      {"missing.qpo", "", kErrConvertMissing, false},
      {"magic.qpo", badMagic, kErrConvertFile, false},
      {"version150.qpo", unknown, kErrConvertFile, false},
      {"cut.qpo", v100.substr(0, v100.size() - 5), kErrConvertFile, false},
      {"header.qpo", v100.substr(0, 100), kErrConvertFile, false},
      {"empty.qpo", std::string(), kErrConvertFile, false},
      {"claims.qpo",
       OrthoBytes(100, 1000, 1, [](uint32_t) { return 1u; }, [](uint32_t) { return 1; }, 0x7FFFFFFFu),
       kErrConvertFile, false},
      {"overflow.qpo", overflow, kErrConvertFile, false},
      {"extreme.qpo", extreme, 0, true},
  };
  std::vector<fs::path> files;
  for (const RCase &c : cases) {
    if (c.Name != "missing.qpo")
      cvxtest::WriteFileBytes(dir / c.Name, c.Bytes);
    files.push_back(dir / c.Name);
  }
  // The same old file again: it is of version 200 by then and scaled once.
  files.push_back(dir / "v100.qpo");

  RRun run;
  run.Converter.SetFileNames(files);
  run.Converter.ConvertOrtho();

  ASSERT_EQ(run.Finished.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(run.Started[i], int32_t(i));
    EXPECT_EQ(run.Finished[i], std::make_pair(int32_t(i), cases[i].Code));
    if (!cases[i].Changes && cases[i].Name != "missing.qpo") {
      EXPECT_EQ(cvxtest::ReadFileBytes(dir / cases[i].Name), cases[i].Bytes);
    }
  }
  EXPECT_EQ(run.Finished.back(), std::make_pair(int32_t(cases.size()), 0));

  // Converted: version 200, depths x 100 (empty cell included), every other
  // byte as it was.
  const std::string now = cvxtest::ReadFileBytes(dir / "v100.qpo");
  ASSERT_EQ(now.size(), v100.size());
  EXPECT_EQ(Get32(now, 4), 200);
  EXPECT_EQ(now.substr(8, cHeader - 8), v100.substr(8, cHeader - 8));
  for (size_t cell = 0; cell < 12; ++cell) {
    const size_t at = cHeader + 8 * cell;
    EXPECT_EQ(Get32(now, at), Get32(v100, at)) << cell;
    EXPECT_EQ(Get32(now, at + 4), Get32(v100, at + 4) * 100) << cell;
  }
  EXPECT_EQ(Get32(now, cHeader + 4), -300);
  EXPECT_EQ(Get32(now, cHeader + 12), 700);
  const std::string ext = cvxtest::ReadFileBytes(dir / "extreme.qpo");
  EXPECT_EQ(Get32(ext, cHeader + 4), 2147483600);
  EXPECT_EQ(Get32(ext, cHeader + 12), -2147483600);

  // Nothing but the files of the batch is left in the folder.
  std::vector<std::string> expected;
  for (const RCase &c : cases)
    if (c.Name != "missing.qpo")
      expected.push_back(c.Name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.Path()), expected);

  // The ortho reader, which takes only version 200, opens the result.
  TQsOrtho ortho;
  TQsOrthoHandler reader;
  reader.SetOrtho(&ortho);
  reader.SetTempPath(dir / "elsewhere");
  reader.SetFileNames({dir / "v100.qpo"});
  reader.ReadOrtho();
  ASSERT_EQ(reader.ErrorCode(), 0);
  ASSERT_EQ(ortho.Width(), 3);
  ASSERT_EQ(ortho.Height(), 4);
  int32_t depth = 0;
  std::memcpy(&depth, ortho.ValueZ()->GetScanLine(0) + 4, 4);
  EXPECT_EQ(depth, 700);
  std::memcpy(&depth, ortho.ValueZ()->GetScanLine(3) + 8, 4);
  EXPECT_EQ(depth, (11 * 11 - 40) * 100);
}

// A stop after the first row ends the batch with code 1: the file being
// converted keeps its old bytes, its copy is gone and later files are not
// touched.
TEST(OrthoConverter, StopLeavesTheOriginalAndNoCopy) {
  cvxtest::TempDir dir;
  const std::string v100 = Version100();
  cvxtest::WriteFileBytes(dir / "a.qpo", v100);
  cvxtest::WriteFileBytes(dir / "b.qpo", v100);
  RRun run;
  run.Converter.SetOnProcChange([&](int32_t p) {
    run.Progress.push_back(p);
    if (p > 0)
      run.Converter.StopProc();
  });
  run.Converter.SetFileNames({dir / "a.qpo", dir / "b.qpo"});
  run.Converter.ConvertOrtho();
  EXPECT_EQ(run.Progress, (std::vector<int32_t>{0, 25}));
  EXPECT_EQ(run.Finished, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
  EXPECT_EQ(run.Converter.ErrorCode(), 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "a.qpo"), v100);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "b.qpo"), v100);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.qpo", "b.qpo"}));

  // A new run starts with the flags cleared and converts both.
  run.Finished.clear();
  run.Converter.SetOnProcChange(nullptr);
  run.Converter.ConvertOrtho();
  EXPECT_EQ(run.Finished, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}}));
  EXPECT_EQ(Get32(cvxtest::ReadFileBytes(dir / "b.qpo"), 4), 200);
}

// The facade owns the converter and hears its codes and progress.
TEST(OrthoConverter, FacadeHearsTheConverter) {
  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface facade(&settings);
  std::vector<int32_t> errors, progress;
  facade.SetOnError([&](int32_t e) { errors.push_back(e); });
  facade.SetOnProcChange([&](int32_t p) { progress.push_back(p); });
  cvxtest::WriteFileBytes(dir / "a.qpo", Version100());
  facade.OrthoConverter().SetFileNames({dir / "none.qpo", dir / "a.qpo"});
  facade.OrthoConverter().ConvertOrtho();
  EXPECT_EQ(errors, (std::vector<int32_t>{kErrConvertMissing}));
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 25, 50, 75, 100}));
  EXPECT_EQ(facade.OrthoConverter().TempDir(), dir.Path());
}

// A file reached through a link: the file it points to is converted and the
// link stays a link.
TEST(OrthoConverter, ConvertsTheFileBehindALink) {
  cvxtest::TempDir dir;
  fs::create_directory(dir / "data");
  cvxtest::WriteFileBytes(dir / "data" / "real.qpo", Version100());
  fs::create_symlink(dir / "data" / "real.qpo", dir / "link.qpo");
  RRun run;
  run.Converter.SetFileNames({dir / "link.qpo"});
  run.Converter.ConvertOrtho();
  EXPECT_EQ(run.Finished, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
  EXPECT_TRUE(fs::is_symlink(dir / "link.qpo"));
  EXPECT_EQ(Get32(cvxtest::ReadFileBytes(dir / "data" / "real.qpo"), 4), 200);
  EXPECT_EQ(Names(dir / "data"), (std::vector<std::string>{"real.qpo"}));
}
