// An ortho handed to a second program, and the check of an ortho file named
// on the command line.
#include "scans/QsOrthoHandover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../ortho/OrthoFileBytes.h"
#include "foundation/QsKernelSettings.h"
#include "scans/QsOrthoFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each byte string is written to its own file and checked with CheckOrthoFile. Damaged headers,
// cut rows and a missing or empty file must each give their own parser code. A good file gives 0.
TEST(OrthoFileCheck, RefusesWhatNoOrthoFileCanBeBeforeReadingIt) {
  cvxtest::TempDir dir;
  // A version 200 file of 4 x 3 cells; every cell gets the same colour word and depth 0.
  const std::string good = cvxtest::OrthoBytes(200, 4, 3, [](uint32_t) { return 0x0A0000FFu; }, [](uint32_t) { return 0; });
  std::string foreign = good;
  foreign[0] = 'X';
  std::string huge = good;
  // A header that declares 2^31 - 1 rows over a file of three.
  huge[12] = '\xff', huge[13] = '\xff', huge[14] = '\xff', huge[15] = '\x7f';
  std::string noScale = good;
  // Bytes 16 to 19 hold the Scale word. Zeroing it makes a zero scale, which is refused as a
  // format error rather than a read error.
  noScale[16] = noScale[17] = noScale[18] = noScale[19] = '\0';
  const struct {
    const char *Name;
    std::string Bytes;
    int32_t Code;
  } files[] = {
      {"good", good, 0},
      {"foreign", foreign, TQsOrthoParser::cErrFormat},
      {"short rows", good.substr(0, good.size() - 1), TQsOrthoParser::cErrRead},
      {"huge height", huge, TQsOrthoParser::cErrRead},
      {"no scale", noScale, TQsOrthoParser::cErrFormat},
      {"short header", good.substr(0, 100), TQsOrthoParser::cErrRead},
      {"empty", std::string(), TQsOrthoParser::cErrOpenFile},
  };
  for (const auto &f : files) {
    const fs::path p = dir / (std::string(f.Name) + ".qpo");
    cvxtest::WriteFileBytes(p, f.Bytes);
    EXPECT_EQ(CheckOrthoFile(p), f.Code) << f.Name;
  }
  // A file that does not exist gives the same open error as an empty one.
  EXPECT_EQ(CheckOrthoFile(dir / "missing.qpo"), TQsOrthoParser::cErrOpenFile);
}

// The Range covers exactly w x h cells, from Top h - 1 down to Bottom 0 and from Left 0 to Right w
// - 1, so CreateOrtho gets a header that matches its size.
RQsOrthoHeader Header(uint32_t w, uint32_t h) {
  RQsOrthoHeader hd;
  hd.Width = w;
  hd.Height = h;
  hd.Scale = 100;
  hd.FileAccuracy = 10000;
  hd.Range = TRect{0, int32_t(h) - 1, int32_t(w) - 1, 0};
  ClearViewerTransformMatrix(hd.Matrix);
  return hd;
}

// Polls aDone for a while (the started program runs on its own).
bool WaitFor(const std::function<bool()> &aDone) {
  // Polls up to 2000 times at 5 ms, about ten seconds. The final call decides the result, so a
  // condition met after the last poll still counts.
  for (int i = 0; i < 2000 && !aDone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return aDone();
}

TEST(OrthoHandover, TheFileStaysWhileTheSecondProgramRunsAndGoesAfterIt) {
  cvxtest::TempDir dir;
  const fs::path app = dir / "QsTemp";
  fs::create_directories(app);
  TQsOrtho ortho;
  ortho.SetTempDir(dir.Path());
  ortho.CreateOrtho(Header(6, 5), false);
  // Row 4, column 5 is the last cell of the 6 x 5 raster. Reading it back later shows that every
  // row reached the handed-over file.
  reinterpret_cast<uint32_t *>(ortho.ValueI()->GetScanLine(4))[5] = 0x0A123456u;
  ortho.SetName("Noname");
  // The second program: notes its argument and runs until told to end.
  const fs::path program = dir / "second.sh";
  // The script writes its first argument to "arg", then loops until a file named "end" appears.
  // This keeps it running for as long as the test needs.
  cvxtest::WriteFileBytes(program, "#!/bin/sh\necho \"$1\" > \"" + (dir / "arg").string() +
                                       "\"\nwhile [ ! -e \"" + (dir / "end").string() + "\" ]; do sleep 0.01; done\n");
  // Without execute permission the script could not be started, and the handover would fail with
  // the start error.
  fs::permissions(program, fs::perms::owner_all);

  ASSERT_EQ(OpenOrthoInNewWindow(ortho, app, program), 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "arg") && fs::file_size(dir / "arg") > 0; }));
  std::string arg = cvxtest::ReadFileBytes(dir / "arg");
  // Drops the newline that echo appends, so the text can be used as a path.
  arg.erase(arg.find_last_not_of('\n') + 1);
  const fs::path file(arg);
  EXPECT_EQ(file.filename(), "Noname.qpo");
  // The handed-over file sits in a folder of its own directly under the application folder. That
  // folder is what the clean-up removes later.
  EXPECT_EQ(file.parent_path().parent_path(), app);
  EXPECT_EQ(CheckOrthoFile(file), 0);

  // Neither this program's exit (its own instance folder goes) nor another
  // start's clean-up takes the file while the second program runs.
  CleanTempDirApplication(app);
  ASSERT_TRUE(fs::exists(file));
  {
    TQsOrtho back;
    TQsOrthoHandler h;
    h.SetFileNames({file});
    h.SetOrtho(&back);
    // The file is read with no temporary path set.
    h.ReadOrtho();
    ASSERT_EQ(h.ErrorCode(), 0);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(back.ValueI()->GetScanLine(4))[5], 0x0A123456u);
  }

  // Once it has ended, the next clean-up removes the folder.
  cvxtest::WriteFileBytes(dir / "end", "");
  // Clean-up is repeated inside the poll because the script only notices "end" on its next 10 ms
  // sleep. Until it exits, the folder is kept.
  EXPECT_TRUE(WaitFor([&] {
    CleanTempDirApplication(app);
    return !fs::exists(file.parent_path());
  }));
}

TEST(OrthoHandover, TheApplicationFolderOfAnInstanceFolder) {
  // A trailing separator makes no difference; both forms give the parent of the instance folder.
  EXPECT_EQ(ApplicationTempFolderOf("/tmp/QsTemp_0/Qs_45000_5/"), fs::path("/tmp/QsTemp_0"));
  EXPECT_EQ(ApplicationTempFolderOf("/tmp/QsTemp_0/Qs_45000_5"), fs::path("/tmp/QsTemp_0"));
}

TEST(OrthoHandover, AProgramThatCannotStartLeavesNothingBehind) {
  cvxtest::TempDir dir;
  TQsOrtho ortho;
  ortho.SetTempDir(dir.Path());
  ortho.CreateOrtho(Header(3, 2), false);
  // When the program cannot be started, no file or folder is left in the temporary folder.
  EXPECT_EQ(OpenOrthoInNewWindow(ortho, dir.Path(), dir / "no-such-program"), kErrStartNewWindow);
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

} // namespace

namespace {

// The second program gets the file itself: it is moved into a handover folder. If the program
// cannot start, the file stays at its written path.
TEST(OrthoHandover, AWrittenFileMovesIntoAHandoverFolderOrStaysWhereItWas) {
  cvxtest::TempDir dir;
  const fs::path app = dir / "QsTemp";
  fs::create_directories(app / "Orthos");
  const fs::path written = app / "Orthos" / "new.qpo";
  cvxtest::WriteFileBytes(written, cvxtest::OrthoBytes(200, 3, 2, [](uint32_t) { return 0x0A0000FFu; },
                                                       [](uint32_t) { return 0; }));
  // A program that cannot start: the file stays where it was.
  EXPECT_EQ(OpenOrthoFileInNewWindow(written, app, dir / "no-such-program"), kErrStartNewWindow);
  EXPECT_TRUE(fs::exists(written));

  const fs::path program = dir / "second.sh";
  cvxtest::WriteFileBytes(program, "#!/bin/sh\necho \"$1\" > \"" + (dir / "arg").string() +
                                       "\"\nwhile [ ! -e \"" + (dir / "end").string() + "\" ]; do sleep 0.01; done\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_EQ(OpenOrthoFileInNewWindow(written, app, program), 0);
  // A successful start moves the file away from its written path, so it is no longer there.
  EXPECT_FALSE(fs::exists(written));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "arg") && fs::file_size(dir / "arg") > 0; }));
  std::string arg = cvxtest::ReadFileBytes(dir / "arg");
  arg.erase(arg.find_last_not_of('\n') + 1);
  const fs::path file(arg);
  EXPECT_EQ(file.filename(), "new.qpo");
  CleanTempDirApplication(app);
  EXPECT_EQ(CheckOrthoFile(file), 0) << "kept while the second program runs";
  cvxtest::WriteFileBytes(dir / "end", "");
  EXPECT_TRUE(WaitFor([&] {
    CleanTempDirApplication(app);
    return !fs::exists(file.parent_path());
  }));
}

} // namespace
