#include "foundation/vrx3DObjects.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsProjectFile.h"
#include "points/QsSectionsTypes.h"
#include "points/QsTypes.h"
#include "platform/Locale.h"
#include "platform/System.h"
#include "scans/CatalogFile.h"
#include "scans/CatalogFixture.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/FolderNames.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include <filesystem>
#include <functional>
#include <regex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteText(const fs::path &p, const std::string &t) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << t;
}

RQsMark3D Mark(double x, double y, double z, int32_t id, bool use) {
  RQsMark3D m;
  m.X = x, m.Y = y, m.Z = z, m.ID = id, m.UseMark = use, m.Weight = 1;
  return m;
}

std::string Repeat(const std::string &aText, int aTimes) {
  std::string r;
  for (int i = 0; i < aTimes; ++i)
    r += aText;
  return r;
}

// The note Open Project gives for a file whose last line has no line end.
std::string Unended(int32_t aLine, const std::string &aText) {
  return "The file ends without a line end after line " + std::to_string(aLine) + " \"" + aText +
         "\": if it was cut short, check this value.";
}

// The note for a file without a [MARKS] section, which ends at aLine.
std::string NoMarks(int32_t aLine, const std::string &aText) {
  return "The file has no [MARKS] section and ends after line " + std::to_string(aLine) + " \"" + aText +
         "\": a project without control marks may end there, but if the file was cut short, its marks are missing.";
}

struct Project {
  cvxtest::TempDir dir;
  TScanPointsCatalogKeeper keeper;
  TQsMarkCatalog geo;
  TQsObjectKeeper objects;
  TQsProject project;
  std::vector<int32_t> errors;
  Project() {
    keeper.SetTempDir(dir.Path().string() + "/");
    project.SetPointsCatalog(&keeper);
    project.SetGeoCatalog(&geo);
    project.SetObjects(&objects);
    project.SetOnError([this](int32_t c) { errors.push_back(c); });
  }
  std::string Scan(const std::string &rel) {
    const fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    fixture::TScan s;
    s.LayerCount = 1;
    fixture::WriteScan(p, s);
    return p.lexically_normal().string();
  }
};

TEST(Project, RoundTripWithRelativePathsAndMarks) {
  Project a;
  const std::string sub = a.Scan("work/scans/one.qpf");
  const std::string sibling = a.Scan("other/two.qpf");
  const std::string gone = (a.dir / "work/gone.qpf").string();
  for (const std::string &f : {sub, sibling, gone})
    a.keeper.AddCatalog(f, false);
  a.geo.AddMark(Mark(1234567.125, -0.5, 101.25, 7, true));
  a.geo.AddMark(Mark(1e-7, 2, 3, 8, false));
  const fs::path qip = a.dir / "work" / "site.qip";
  a.project.SetFileName(qip.string());
  std::vector<int32_t> progress;
  a.project.SetOnProcChange([&](int32_t p) { progress.push_back(p); });
  a.project.SaveProject();
  EXPECT_EQ(a.project.ErrorCode(), 0);
  EXPECT_EQ(progress, (std::vector<int32_t>{50, 100}));
  const std::string text = ReadText(qip);
  EXPECT_NE(text.find("Scan0=scans\\one.qpf"), std::string::npos) << text;
  EXPECT_NE(text.find("Scan1=..\\other\\two.qpf"), std::string::npos) << text;
  EXPECT_NE(text.find("X=1234567.125"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(a.dir / "work" / "~tmp_site.qip"));

  platform::SetDecimalSeparator(','); // a GUI's locale must not change the file form
  Project b;
  b.project.SetFileName(qip.string());
  int changes = 0;
  b.geo.SetOnChange([&](double) { ++changes; });
  b.project.OpenProject();
  platform::SetDecimalSeparator('.');
  EXPECT_EQ(b.project.ErrorCode(), 0);
  ASSERT_EQ(b.keeper.Count(), 3);
  EXPECT_EQ(b.keeper.Catalog(0)->FileName(), sub);
  EXPECT_EQ(b.keeper.Catalog(1)->FileName(), sibling);
  EXPECT_EQ(b.keeper.Catalog(2)->FileName(), gone);
  EXPECT_EQ(b.keeper.Catalog(0)->ErrorCode(), 0); // opened
  ASSERT_EQ(b.geo.Count(), 2);
  EXPECT_EQ(changes, 1); // the clearing only: loading fires no change
  EXPECT_EQ(b.geo.GetMark(0)->X, 1234567.125);
  EXPECT_EQ(b.geo.GetMark(0)->ID, 7);
  EXPECT_EQ(b.geo.GetMark(1)->X, 1e-7);
  EXPECT_FALSE(b.geo.GetMark(1)->UseMark);
  EXPECT_EQ(b.geo.GetMark(1)->Weight, 1);

  const std::vector<std::string> info = b.project.Info();
  ASSERT_EQ(info.size(), 10u);
  EXPECT_EQ(info[0], "PROJECT INFORMATION");
  EXPECT_EQ(info[3], "Number of scans - 3");
  EXPECT_EQ(info[4], "1. one - found");
  EXPECT_EQ(info[6], "3. gone - IS ABSENT!");
  EXPECT_EQ(info[8], "Objects:");
  EXPECT_EQ(info[9], "Number of marks - 2");
  b.project.SetFileName("");
  EXPECT_TRUE(b.project.Info().empty());
}

// A clipboard scan's name is no file: the project lists the catalog it was
// saved to in its place, or leaves it out and names it. A scan whose file is
// gone stays listed, as the user put it in the project.
TEST(Project, ClipboardScansAreListedByTheirSavedCatalogOrLeftOut) {
  struct Case {
    const char *Name;
    bool SaveFirst;
    std::vector<std::string> Listed, LeftOut;
  } cases[] = {
      {"none saved", false, {"one", "gone"}, {"ScanBuffer1", "ScanBuffer2"}},
      {"first saved", true, {"one", "clip", "gone"}, {"ScanBuffer2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Project a;
    const std::string one = a.Scan("one.qpf"), clip = a.Scan("saved/clip.qpf");
    for (const std::string &f : {one, std::string("~Qs~CB~1"), (a.dir / "gone.qpf").string(), std::string("~Qs~CB~2")})
      ASSERT_GE(a.keeper.AddCatalog(f, false), 0);
    const fs::path qip = a.dir / "p.qip";
    a.project.SetFileName(qip.string());
    if (c.SaveFirst)
      a.project.NoteClipboardSave(*a.keeper.Catalog(1), clip, QsClipboardDigest(*a.keeper.Catalog(1)));
    a.project.SaveProject();
    ASSERT_EQ(a.project.ErrorCode(), 0);
    EXPECT_EQ(a.project.LeftOut(), c.LeftOut);
    const std::vector<std::string> info = a.project.Info();
    ASSERT_EQ(info.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(info.begin() + 4, info.begin() + 8),
              (std::vector<std::string>{"1. one - found",
                                        c.SaveFirst ? "2. ScanBuffer1 - in memory, saved as " + clip
                                                    : "2. ScanBuffer1 - in memory only",
                                        "3. gone - IS ABSENT!", "4. ScanBuffer2 - in memory only"}));
    const std::string text = ReadText(qip);
    EXPECT_EQ(text.find("~Qs~CB~"), std::string::npos) << text;
    EXPECT_EQ(text.find("Scan" + std::to_string(c.Listed.size()) + "="), std::string::npos) << text;
    if (c.SaveFirst) {
      EXPECT_NE(text.find("Scan1=saved\\clip.qpf"), std::string::npos) << text;
    }

    Project b;
    b.project.SetFileName(qip.string());
    b.project.OpenProject();
    ASSERT_EQ(b.project.ErrorCode(), 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < b.keeper.Count(); ++i)
      names.push_back(b.keeper.Catalog(i)->Name());
    EXPECT_EQ(names, c.Listed);
  }
}

TEST(Project, HandWrittenFileWithWindowsPathsOpens) {
  Project p;
  const std::string scan = p.Scan("data/a.qpf");
  WriteText(p.dir / "proj/x.qip", "[SCANS]\r\nCount=1\r\nScan0=..\\data\\a.qpf\r\n");
  p.project.SetFileName((p.dir / "proj/x.qip").string());
  p.geo.AddMark(Mark(1, 2, 3, 1, true)); // replaced by the project's (none)
  p.project.OpenProject();
  EXPECT_EQ(p.project.ErrorCode(), 0);
  ASSERT_EQ(p.keeper.Count(), 1);
  EXPECT_EQ(p.keeper.Catalog(0)->FileName(), scan);
  EXPECT_EQ(p.geo.Count(), 0);
  EXPECT_EQ(p.errors, std::vector<int32_t>{0});
}

TEST(Project, DamagedFilesAreReadErrors) {
  struct Case {
    const char *name, *text;
  };
  for (Case k : {Case{"bad coordinate", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=1\nX=12,5q\n"},
                 Case{"missing mark", "[SCANS]\nCount=0\n[MARKS]\nCount=2\n[MARK0]\nX=1\n"},
                 Case{"missing scan", "[SCANS]\nCount=1000000000\n"}}) {
    Project p;
    p.Scan("a.qpf");
    WriteText(p.dir / "x.qip", k.text);
    p.project.SetFileName((p.dir / "x.qip").string());
    p.project.OpenProject();
    EXPECT_EQ(p.project.ErrorCode(), 30009) << k.name;
    EXPECT_EQ(p.geo.Count(), 0) << k.name;
    EXPECT_EQ(p.keeper.Count(), 0) << k.name;
  }
  Project p;
  p.project.SetFileName((p.dir / "none.qip").string());
  p.project.OpenProject();
  EXPECT_EQ(p.project.ErrorCode(), 30009);
}

// A project whose scan names a pipe opens without it rather than waiting for
// a writer for ever; the keeper tells why the scan is not there.
TEST(Project, ScanNamingAPipeIsRefused) {
  Project p;
  p.Scan("a.qpf");
  ASSERT_EQ(::mkfifo((p.dir / "b.qpf").c_str(), 0600), 0);
  WriteText(p.dir / "x.qip", "[SCANS]\r\nCount=2\r\nScan0=b.qpf\r\nScan1=a.qpf\r\n");
  std::vector<int32_t> keeperErrors;
  p.keeper.SetOnError([&](int32_t c) { keeperErrors.push_back(c); });
  p.project.SetFileName((p.dir / "x.qip").string());
  EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe([&] { p.project.OpenProject(); }, p.dir / "b.qpf"));
  ASSERT_EQ(p.keeper.Count(), 1);
  EXPECT_EQ(p.keeper.Catalog(0)->FileName(), (p.dir / "a.qpf").string());
  EXPECT_EQ(keeperErrors.at(0), kErrFileOpen);
}

TEST(Project, FailedSaveKeepsTheOldFile) {
  Project p;
  const fs::path qip = p.dir / "p.qip";
  WriteText(qip, "[SCANS]\nCount=0\n");
  platform::TReplacingFile otherProgram; // another program is saving the file
  ASSERT_TRUE(otherProgram.Create(qip));
  p.geo.AddMark(Mark(1, 2, 3, 1, true));
  p.project.SetFileName(qip.string());
  p.project.SaveProject();
  EXPECT_EQ(p.project.ErrorCode(), 30010);
  EXPECT_NE(p.project.WriteFault().find("another program"), std::string::npos) << p.project.WriteFault();
  EXPECT_EQ(ReadText(qip), "[SCANS]\nCount=0\n");
}

// A project file opened through a link stays a link to the file that gets
// the project, and the file keeps its mode; a file of the user's at the
// name the save once wrote through is left alone.
TEST(Project, SaveKeepsALinkedProjectFileAndItsMode) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "by its own name");
    Project p;
    fs::create_directories(p.dir / "archive");
    const fs::path real = p.dir / "archive" / "site.qip";
    WriteText(real, "[SCANS]\nCount=0\n");
    ::chmod(real.c_str(), 0640);
    const fs::path name = linked ? p.dir / "site.qip" : real;
    if (linked)
      fs::create_symlink("archive/site.qip", name);
    WriteText(name.parent_path() / "~tmp_site.qip", "the user's file");
    p.geo.AddMark(Mark(1, 2, 3, 7, true));
    p.project.SetFileName(name.string());
    ASSERT_TRUE(p.project.SaveProject());
    EXPECT_EQ(fs::is_symlink(name), linked);
    EXPECT_NE(ReadText(real).find("ID=7"), std::string::npos) << ReadText(real);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadText(name.parent_path() / "~tmp_site.qip"), "the user's file");
    size_t files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(p.dir / "archive"))
      ++files;
    EXPECT_EQ(files, linked ? 1u : 2u) << "no temporary file left";
  }
}

// Save Project on a full disk says where the room is lacking and how much is
// free there, and the file stays as it was; with room it saves. The copy is
// made (a name costs no room) and its writing fails. The small disk is a
// memory file system in a child's mount namespace, which only root can make.
TEST(Project, AFullDiskSaysWhereTheSaveLacksRoom) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full disk" : "room enough");
    Project p;
    const fs::path disk = p.dir / "disk";
    fs::create_directories(disk);
    const cvxtest::RSmallDiskRun run = cvxtest::RunOnSmallDisk(disk, "1m", [&] {
      const fs::path qip = disk / "site.qip";
      WriteText(qip, "[SCANS]\nCount=0\n");
      for (int32_t i = 0; i < 300; ++i)
        p.geo.AddMark(Mark(2512345.125 + i, 6701234.5, 101.25, i, true));
      if (full) {
        std::FILE *filler = std::fopen((disk / "filler").c_str(), "wb");
        const std::string block(65536, 'f');
        while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler)
          std::fclose(filler);
      }
      p.project.SetFileName(qip.string());
      const bool saved = p.project.SaveProject();
      return std::to_string(saved) + "|" + std::to_string(p.project.ErrorCode()) + "|" + p.project.WriteFault() +
             "|" + (ReadText(qip) == "[SCANS]\nCount=0\n" ? "old" : "new") + "|" +
             std::to_string(std::distance(fs::directory_iterator(disk), fs::directory_iterator()));
    });
    if (!run.Mounted)
      GTEST_SKIP() << "no small file system can be mounted here (needs root)";
    ASSERT_TRUE(run.Ended);
    if (!full) {
      EXPECT_EQ(run.Output, "1|0||new|1");
      continue;
    }
    EXPECT_TRUE(std::regex_match(run.Output, std::regex("0\\|30010\\|The disk of " + disk.string() +
                                                        " is full; [0-9]+\\.[0-9] MB are free there\\.\\|old\\|2")))
        << run.Output;
  }
}

// Scan names with blanks around them or a carriage return in them, as Linux
// allows: a project that changed them would name other files.
const char *const kNamesWithBlanksAndReturns[] = {" lead.qpf", "tail.qpf ", "cr\rmid.qpf", "end.qpf\r"};

// The names saved and read back as they were: blanks at either end and
// carriage returns survive the project file.
TEST(Project, ScanNamesKeepBlanksAndCarriageReturns) {
  for (const char *name : kNamesWithBlanksAndReturns) {
    Project a;
    const std::string scan = (a.dir / name).string();
    a.keeper.AddCatalog(scan, false);
    const fs::path qip = a.dir / "p.qip";
    a.project.SetFileName(qip.string());
    a.project.SaveProject();
    ASSERT_EQ(a.project.ErrorCode(), 0) << name;
    Project b;
    b.project.SetFileName(qip.string());
    b.project.OpenProject();
    ASSERT_EQ(b.keeper.Count(), 1) << name;
    EXPECT_EQ(fs::path(b.keeper.Catalog(0)->FileName()).filename(), fs::path(scan).filename()) << name;
  }
}

// The geodetic catalogue lives only in the project file: it is unsaved work
// while its marks differ from the file's, and not once they are read from or
// written to it. A failed save leaves it unsaved; a failed read or a project
// emptied leaves no mark to lose.
TEST(Project, ControlMarksAreModifiedWhileTheyDifferFromTheProjectFile) {
  Project a;
  EXPECT_FALSE(a.geo.Modified());
  a.geo.AddMark(Mark(1, 2, 3, 4, true)); // no project holds it
  EXPECT_TRUE(a.geo.Modified());
  const fs::path qip = a.dir / "p.qip";
  a.project.SetFileName(qip.string());
  ASSERT_TRUE(a.project.SaveProject());
  EXPECT_FALSE(a.geo.Modified());

  Project b;
  b.project.SetFileName(qip.string());
  b.project.OpenProject();
  ASSERT_EQ(b.geo.Count(), 1);
  EXPECT_FALSE(b.geo.Modified());
  b.geo.AddMark(Mark(5, 6, 7, 8, true));
  EXPECT_TRUE(b.geo.Modified());
  b.geo.DeleteMark(1); // back as the file holds them
  EXPECT_FALSE(b.geo.Modified());
  b.geo.GetMark(0)->X = 1.5;
  EXPECT_TRUE(b.geo.Modified());
  // A save that cannot be written keeps the change unsaved.
  WriteText(b.dir / "p.qip", "");
  platform::TReplacingFile otherProgram; // another program is saving the file
  ASSERT_TRUE(otherProgram.Create(b.dir / "p.qip"));
  b.project.SetFileName((b.dir / "p.qip").string());
  EXPECT_FALSE(b.project.SaveProject());
  EXPECT_TRUE(b.geo.Modified());
  otherProgram.Discard();
  b.project.SetFileName(qip.string());
  ASSERT_TRUE(b.project.SaveProject());
  EXPECT_FALSE(b.geo.Modified());
  // Opened again: the mark moved is the file's now.
  b.geo.AddMark(Mark(9, 9, 9, 9, true));
  b.project.OpenProject();
  ASSERT_EQ(b.geo.Count(), 1);
  EXPECT_EQ(b.geo.GetMark(0)->X, 1.5);
  EXPECT_FALSE(b.geo.Modified());

  // A damaged project is refused before anything is closed: the marks stay,
  // as saved as they were, and so does the project's name.
  WriteText(b.dir / "bad.qip", "[SCANS]\nCount=0\n[MARKS]\nCount=2\n[MARK0]\nX=1\n");
  b.project.OpenProject((b.dir / "bad.qip").string());
  EXPECT_EQ(b.project.ErrorCode(), 30009);
  EXPECT_EQ(b.project.FileName(), qip.string());
  ASSERT_EQ(b.geo.Count(), 1);
  EXPECT_EQ(b.geo.GetMark(0)->X, 1.5);
  EXPECT_FALSE(b.geo.Modified());
}

TEST(Project, StopWhileLoadingMarksClearsEverything) {
  Project a;
  a.Scan("s.qpf");
  a.keeper.AddCatalog((a.dir / "s.qpf").string(), false);
  for (int i = 0; i < 3; ++i)
    a.geo.AddMark(Mark(i, i, i, i, true));
  a.project.SetFileName((a.dir / "p.qip").string());
  a.project.SaveProject();

  Project b;
  b.project.SetFileName((a.dir / "p.qip").string());
  b.project.SetOnProcChange([&](int32_t) { b.project.StopProc(); });
  b.project.OpenProject();
  EXPECT_EQ(b.project.ErrorCode(), 1);
  EXPECT_EQ(b.keeper.Count(), 0);
  EXPECT_EQ(b.geo.Count(), 0);
  EXPECT_TRUE(b.project.FileName().empty());
}

// A clipboard scan of aPoints points in a row at aX, with its file name the
// keeper gives Copy's scans; its number.
int32_t AddClipboardScan(Project &p, int aPoints, double aX) {
  const int32_t n = p.keeper.AddCatalog("~Qs~CB~" + std::to_string(p.keeper.BufferNumber()), false);
  TScanPointsCatalog &clip = *p.keeper.Catalog(n);
  clip.SetFileAccuracy(10000);
  clip.SetRange(aX, 0, 0, aX + 1, 1, 1);
  clip.UpLayer().SetPointCount(aPoints);
  clip.UpLayer().CreateBuffer();
  for (int i = 0; i < aPoints; ++i)
    clip.UpLayer().Points()[size_t(i)] = RScanPointDbl{uint32_t(i + 1), aX + 0.01 * i, 0.5, 0.25, 0x808080};
  clip.UpLayer().SetBuffered(true);
  return n;
}

// What a save wrote, standing in for the catalog: the record looks at the
// file, not at what is in it.
void SaveClipboard(Project &p, int32_t aScan, const fs::path &aFile, const std::string &aBytes) {
  WriteText(aFile, aBytes);
  p.project.NoteClipboardSave(*p.keeper.Catalog(aScan), aFile.string(), QsClipboardDigest(*p.keeper.Catalog(aScan)));
}

// A clipboard scan is saved while its catalog is the file as it was written
// and the scan is as it was then. Whatever changes the file (another save
// over it, a copy or a rename over it, its removal, a touch) or the scan
// makes it unsaved again; its record is the scan's own, so a later scan
// with the same points is not taken as saved in the file of a closed one.
TEST(Project, AClipboardScanIsSavedWhileItsCatalogIsAsWritten) {
  using namespace std::chrono_literals;
  const struct Case {
    const char *Name;
    std::function<void(Project &, const fs::path &, int32_t)> After;
    bool Saved;
  } cases[] = {
      {"nothing since", [](Project &, const fs::path &, int32_t) {}, true},
      {"the scan shown or selected", [](Project &p, const fs::path &, int32_t n) {
         p.keeper.Catalog(n)->SetSelected(true);
         p.keeper.Catalog(n)->SetVisible(false);
       }, true},
      {"written over, same size", [](Project &, const fs::path &f, int32_t) {
         WriteText(f, "catalog B");
         fs::last_write_time(f, fs::last_write_time(f) + 2s);
       }, false},
      {"another file renamed over it", [](Project &p, const fs::path &f, int32_t) {
         WriteText(p.dir / "other.qpf", "catalog A");
         fs::rename(p.dir / "other.qpf", f);
       }, false},
      {"touched", [](Project &, const fs::path &f, int32_t) {
         fs::last_write_time(f, fs::last_write_time(f) - 60s);
       }, false},
      {"removed", [](Project &, const fs::path &f, int32_t) { fs::remove(f); }, false},
      {"a point deleted in the scan", [](Project &p, const fs::path &, int32_t n) {
         p.keeper.Catalog(n)->UpLayer().Points()[3].Clr = kClrDeleted;
       }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Project p;
    const int32_t a = AddClipboardScan(p, 20, 0), b = AddClipboardScan(p, 30, 5);
    const fs::path file = p.dir / "cut.qpf";
    SaveClipboard(p, a, file, "catalog A");
    c.After(p, file, a);
    EXPECT_EQ(p.project.ClipboardSavedAs(*p.keeper.Catalog(a)), c.Saved ? file.string() : "");
    EXPECT_EQ(p.project.UnsavedClipboardScans(), (c.Saved ? std::vector<int32_t>{b} : std::vector<int32_t>{a, b}));
    // The catalog of a saved scan is named to a writer of any other scan,
    // under any name of the file; not to the scan itself.
    EXPECT_EQ(p.project.ClipboardScanSavedAt(file.string()), c.Saved ? a : -1);
    EXPECT_EQ(p.project.ClipboardScanSavedAt((p.dir / "." / "cut.qpf").string(), p.keeper.Catalog(b)), c.Saved ? a : -1);
    EXPECT_EQ(p.project.ClipboardScanSavedAt(file.string(), p.keeper.Catalog(a)), -1);
  }

  // The second scan saved to the same name: the first is unsaved again.
  Project p;
  const int32_t a = AddClipboardScan(p, 20, 0), b = AddClipboardScan(p, 30, 5);
  const fs::path file = p.dir / "cut.qpf";
  SaveClipboard(p, a, file, "catalog A");
  fs::last_write_time(file, fs::last_write_time(file) - 60s);
  SaveClipboard(p, a, file, "catalog A"); // saved again: its record follows
  EXPECT_EQ(p.project.ClipboardSavedAs(*p.keeper.Catalog(a)), file.string());
  SaveClipboard(p, b, file, "catalog BB");
  EXPECT_EQ(p.project.UnsavedClipboardScans(), std::vector<int32_t>{a});
  EXPECT_EQ(p.project.ClipboardSavedAs(*p.keeper.Catalog(b)), file.string());

  // Closed, and a new clipboard scan of the same points made (it may take
  // the closed one's place in memory): not saved.
  p.keeper.DeleteCatalog(b);
  const int32_t c = AddClipboardScan(p, 30, 5);
  EXPECT_TRUE(p.project.ClipboardSavedAs(*p.keeper.Catalog(c)).empty());
  EXPECT_EQ(p.project.UnsavedClipboardScans(), (std::vector<int32_t>{a, c}));
}

// A project lists a catalog once, however many open scans are it: a
// clipboard scan saved as y.qpf and then y.qpf added, or a file added under
// a link. Opened, a project that lists one catalog twice (under the same
// name, another spelling of it, or a link) opens it once and says which
// entries it left out; the scans listed once open as ever.
TEST(Project, ACatalogIsListedAndOpenedOnce) {
  Project a;
  const std::string y = a.Scan("y.qpf"), z = a.Scan("sub/z.qpf");
  fs::create_symlink(y, a.dir / "link.qpf");
  const int32_t clip = AddClipboardScan(a, 12, 0);
  a.project.NoteClipboardSave(*a.keeper.Catalog(clip), y, QsClipboardDigest(*a.keeper.Catalog(clip)));
  for (const std::string &f : {y, z, (a.dir / "link.qpf").string()})
    ASSERT_GE(a.keeper.AddCatalog(f, false), 0);
  const fs::path qip = a.dir / "p.qip";
  a.project.SetFileName(qip.string());
  ASSERT_TRUE(a.project.SaveProject());
  EXPECT_EQ(ReadText(qip), "[SCANS]\nCount=2\nScan0=y.qpf\nScan1=sub\\z.qpf\n\n[MARKS]\nCount=0\n");

  const struct Case {
    const char *Name, *Text;
    std::vector<std::string> Opened, LeftOut;
  } cases[] = {
      {"each once", "[SCANS]\nCount=2\nScan0=y.qpf\nScan1=sub\\z.qpf\n", {"y", "z"}, {}},
      {"the same name twice", "[SCANS]\nCount=3\nScan0=y.qpf\nScan1=sub\\z.qpf\nScan2=y.qpf\n", {"y", "z"},
       {"y.qpf: the same scan as y.qpf"}},
      {"another spelling and a link",
       "[SCANS]\nCount=4\nScan0=sub\\..\\y.qpf\nScan1=link.qpf\nScan2=sub\\z.qpf\nScan3=.\\sub\\z.qpf\n", {"y", "z"},
       {"link.qpf: the same scan as y.qpf", "z.qpf: the same scan as z.qpf"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Project b;
    WriteText(a.dir / "twice.qip", c.Text);
    b.project.OpenProject((a.dir / "twice.qip").string());
    ASSERT_EQ(b.project.ErrorCode(), 0);
    std::vector<std::string> names, left;
    for (int32_t i = 0; i < b.keeper.Count(); ++i)
      names.push_back(b.keeper.Catalog(i)->Name());
    EXPECT_EQ(names, c.Opened);
    for (const std::string &l : b.project.OpenLeftOut()) {
      const size_t sep = l.find(": the same scan as ");
      ASSERT_NE(sep, std::string::npos) << l;
      left.push_back(fs::path(l.substr(0, sep)).filename().string() + ": the same scan as " +
                     fs::path(l.substr(sep + 19)).filename().string());
    }
    EXPECT_EQ(left, c.LeftOut);
    // What was opened is the project: nothing is unsaved.
    EXPECT_FALSE(b.project.ScanListModified());
  }
}

// A project file that does not parse is refused with its line before
// anything is closed: the open scans, the control marks, the sections and
// the session's project name stay.
TEST(Project, AFileThatIsNoProjectIsRefusedWithItsLineAndChangesNothing) {
  const struct Case {
    const char *Name;
    std::string Bytes, Fault;
  } cases[] = {
      {"empty", "", "x.qip: the file is empty"},
      {"blank lines only", "\r\n  \n\t\n", "x.qip: the file is empty"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "x.qip: the file is no text (a zero byte at byte 8)"},
      {"UTF-16 without a byte-order mark", std::string("[\0S\0C\0A\0N\0S\0]\0\r\0\n\0", 20),
       "x.qip: the file is no text (a zero byte at byte 1)"},
      {"UTF-16 cut in a character", "\xFF\xFE[\0S\0C\0A\0N\0S\0]", "x.qip: the file is UTF-16 text cut"},
      {"another code page", "[SCANS]\r\nCount=1\r\nScan0=caf\xE9.qpf\r\n", "x.qip: line 3 is not UTF-8 text"},
      {"CR-only, count no number", "[SCANS]\rCount=two\rScan0=a.qpf\r",
       "x.qip: line 2 \"Count=two\": the number of scans is no whole number"},
      {"count as a fraction", "[SCANS]\nCount=1.0\nScan0=a.qpf\n", "x.qip: line 2 \"Count=1.0\": the number of scans"},
      {"marks count no number", "[SCANS]\nCount=0\n[MARKS]\nCount=3a\n",
       "x.qip: line 4 \"Count=3a\": the number of marks is no whole number"},
      {"Count=1 with two scans", "[SCANS]\nCount=1\nScan0=a.qpf\nScan1=b.qpf\n",
       "x.qip: line 4 \"Scan1=b.qpf\": a scan beyond the number of scans (Count=1 at line 2)"},
      {"a scan missing", "[SCANS]\nCount=3\nScan0=a.qpf\nScan2=a.qpf\n",
       "x.qip: line 2 \"Count=3\": Scan1 is not in the file"},
      {"a scan without a file", "[SCANS]\nCount=1\nScan0=\n", "x.qip: line 3 \"Scan0=\": names no file"},
      {"ID=A17", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=A17\nX=1\nY=2\nZ=3\n",
       "x.qip: line 6 \"ID=A17\": the mark's ID is no whole number"},
      {"ID=17.0", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=17.0\nX=1\n",
       "x.qip: line 6 \"ID=17.0\": the mark's ID is no whole number"},
      {"UseMark=yes", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nUseMark=yes\n", "x.qip: line 6 \"UseMark=yes\""},
      {"a mark beyond the count", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nX=1\n[MARK1]\nX=2\n",
       "x.qip: line 7 \"[MARK1]\": a mark beyond the number of marks (Count=1 at line 4)"},
      {"a mark missing", "[SCANS]\nCount=0\n[MARKS]\nCount=2\n[MARK0]\nX=1\n",
       "x.qip: line 4 \"Count=2\": [MARK1] is not in the file"},
      {"a coordinate no number", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nX=12,5q\n",
       "x.qip: line 6 \"X=12,5q\": the coordinate is no number"},
      {"a section twice", "[SCANS]\nCount=0\n[scans]\nCount=1\nScan0=a.qpf\n",
       "x.qip: line 3 \"[scans]\": the section is in the file twice (first at line 1)"},
      {"a key twice", "[SCANS]\nCount=1\nScan0=a.qpf\nSCAN0=b.qpf\n",
       "x.qip: line 4 \"SCAN0=b.qpf\": the key is in its section twice (first at line 3)"},
      {"a line of prose", "[SCANS]\nCount=0\nthis is a letter, not a project\n",
       "x.qip: line 3 \"this is a letter, not a project\": neither a [section] nor a key=value line"},
      {"a long line of Cyrillic prose", "[SCANS]\nCount=0\nx" + Repeat("\xD1\x8F", 50) + "\n",
       "x.qip: line 3 \"x" + Repeat("\xD1\x8F", 39) + "...\": neither a [section] nor a key=value line"},
      {"no scans section", "[MARKS]\nCount=0\n", "x.qip: there is no [SCANS] section"},
      {"cut inside a control mark", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=1\nUseMark=1\nX=412300.12",
       "x.qip: line 5 \"[MARK0]\": the mark has no Y coordinate"},
      {"a mark without coordinates", "[SCANS]\nCount=0\n[MARKS]\nCount=1\n[MARK0]\nID=1\nUseMark=1\n",
       "x.qip: line 5 \"[MARK0]\": the mark has no X coordinate"},
      {"cut inside a character", "[SCANS]\nCount=1\nScan0=\xD1\x81\xD1",
       "x.qip: line 3: the file ends inside a character: it was cut short"},
      {"scans without Count, then a scan", "[SCANS]\nScan0=a.qpf\n[MARKS]\nCount=0\n",
       "x.qip: line 2 \"Scan0=a.qpf\": a scan beyond the number of scans (no Count in [SCANS], so 0)"},
      {"marks without Count, then a mark", "[SCANS]\nCount=0\n[MARKS]\n[MARK0]\nX=1\nY=2\nZ=3\n",
       "x.qip: line 4 \"[MARK0]\": a mark beyond the number of marks (no Count in [MARKS], so 0)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Project p;
    const std::string kept = p.Scan("kept.qpf");
    ASSERT_GE(p.keeper.AddCatalog(kept, true), 0);
    p.geo.AddMark(Mark(1, 2, 3, 4, true));
    T3DLine *section = p.objects.SectionsLongitudinal()->NewObject()->NewSection();
    section->AddVertex(RPoint3DDbl{0, 0, 1});
    section->AddVertex(RPoint3DDbl{1, 0, 1});
    p.project.SetFileName((p.dir / "session.qip").string());
    WriteText(p.dir / "x.qip", c.Bytes);
    EXPECT_FALSE(p.project.CheckProjectFile((p.dir / "x.qip").string()));
    EXPECT_EQ(p.project.ReadFault().substr(0, c.Fault.size()), c.Fault) << p.project.ReadFault();
    p.project.OpenProject((p.dir / "x.qip").string());
    EXPECT_EQ(p.project.ErrorCode(), 30009);
    EXPECT_EQ(p.project.ReadFault().substr(0, c.Fault.size()), c.Fault) << p.project.ReadFault();
    ASSERT_EQ(p.keeper.Count(), 1);
    EXPECT_EQ(p.keeper.Catalog(0)->FileName(), kept);
    EXPECT_EQ(p.geo.Count(), 1);
    EXPECT_EQ(p.objects.SectionsLongitudinal()->CountObjects(), 1);
    EXPECT_EQ(p.project.FileName(), (p.dir / "session.qip").string());
  }
}

// One project written by other editors: UTF-8 with or without a byte-order
// mark, UTF-16 with one in either byte order, and LF, CRLF or CR-only line
// ends, each with and without a line end after its last line. Each is read
// whole: both scans (one in a Cyrillic folder), both marks; a last line
// without its end is named in the note.
TEST(Project, ProjectFilesInOtherEncodingsAndLineEndsAreReadWhole) {
  const std::string lines[] = {"[SCANS]", "Count=2", "Scan0=\xD1\x81\xD1\x8A\xD1\x91\xD0\xBC\xD0\xBA\xD0\xB0\\north.qpf",
                               "Scan1=south.qpf", "[MARKS]", "Count=2", "[MARK0]", "ID=12", "UseMark=0",
                               "X=412300.125", "Y=5712300,25", "Z=-1.5", "[MARK1]", "ID=-1", "X=1", "Y=2", "Z=3"};
  const auto text = [&](const std::string &aEnd, bool aLastEnded) {
    std::string t;
    for (const std::string &l : lines)
      t += l + aEnd;
    return aLastEnded ? t : t.substr(0, t.size() - aEnd.size());
  };
  const auto utf16 = [](const std::string &aUtf8, bool aBig) {
    std::string out = aBig ? "\xFE\xFF" : "\xFF\xFE";
    const std::u16string u = [&] {
      std::u16string r;
      for (size_t i = 0; i < aUtf8.size();) {
        const auto c = uint8_t(aUtf8[i]);
        if (c < 0x80) {
          r += char16_t(c);
          ++i;
        } else {
          r += char16_t(((c & 0x1F) << 6) | (uint8_t(aUtf8[i + 1]) & 0x3F));
          i += 2;
        }
      }
      return r;
    }();
    for (char16_t ch : u) {
      const char hi = char(ch >> 8), lo = char(ch & 0xFF);
      out += aBig ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const struct {
    const char *Name;
    std::function<std::string(const std::string &)> Encode;
  } encodings[] = {
      {"UTF-8", [](const std::string &t) { return t; }},
      {"UTF-8 with a byte-order mark", [](const std::string &t) { return "\xEF\xBB\xBF" + t; }},
      {"UTF-16 little-endian", [&](const std::string &t) { return utf16(t, false); }},
      {"UTF-16 big-endian", [&](const std::string &t) { return utf16(t, true); }},
  };
  for (const auto &e : encodings)
    for (const char *end : {"\n", "\r\n", "\r"})
      for (const bool lastEnded : {true, false}) {
        SCOPED_TRACE(std::string(e.Name) + (end[0] == '\n' ? ", LF" : end[1] ? ", CRLF" : ", CR only") +
                     (lastEnded ? "" : ", no line end after the last line"));
        Project p;
        const std::string north = p.Scan("\xD1\x81\xD1\x8A\xD1\x91\xD0\xBC\xD0\xBA\xD0\xB0/north.qpf"),
                          south = p.Scan("south.qpf");
        WriteText(p.dir / "x.qip", e.Encode(text(end, lastEnded)));
        p.project.OpenProject((p.dir / "x.qip").string());
        ASSERT_EQ(p.project.ErrorCode(), 0) << p.project.ReadFault();
        ASSERT_EQ(p.keeper.Count(), 2);
        EXPECT_EQ(p.keeper.Catalog(0)->FileName(), north);
        EXPECT_EQ(p.keeper.Catalog(1)->FileName(), south);
        EXPECT_TRUE(p.keeper.Catalog(0)->FileOnDisk());
        ASSERT_EQ(p.geo.Count(), 2);
        EXPECT_EQ(p.geo.GetMark(0)->ID, 12);
        EXPECT_FALSE(p.geo.GetMark(0)->UseMark);
        EXPECT_EQ(p.geo.GetMark(0)->X, 412300.125);
        EXPECT_EQ(p.geo.GetMark(0)->Y, 5712300.25);
        EXPECT_EQ(p.geo.GetMark(0)->Z, -1.5);
        EXPECT_EQ(p.geo.GetMark(1)->ID, -1);
        EXPECT_EQ(p.geo.GetMark(1)->Z, 3);
        EXPECT_EQ(p.project.FileName(), (p.dir / "x.qip").string());
        EXPECT_EQ(p.project.OpenNote(), lastEnded ? "" : Unended(17, "Z=3"));
      }
}

// The project's list of scans is unsaved work while it holds what the
// project file does not: a scan added, a clipboard scan saved as a catalog.
// Saved or opened again, it is not; scans closed alone are not either. A
// session without a project file has no list to lose.
TEST(Project, TheListOfScansIsUnsavedWhileItDiffersFromTheFile) {
  Project p;
  const std::string a = p.Scan("a.qpf"), b = p.Scan("b.qpf");
  const int32_t clip = AddClipboardScan(p, 12, 0);
  EXPECT_FALSE(p.project.ScanListModified()); // no project
  ASSERT_GE(p.keeper.AddCatalog(a, false), 0);
  EXPECT_FALSE(p.project.ScanListModified());
  const fs::path qip = p.dir / "p.qip";
  p.project.SetFileName(qip.string());
  EXPECT_FALSE(p.project.ScanListModified()); // named, not yet read or written
  ASSERT_TRUE(p.project.SaveProject());
  EXPECT_FALSE(p.project.ScanListModified());

  std::vector<std::string> added, removed;
  ASSERT_GE(p.keeper.AddCatalog(b, false), 0);
  EXPECT_TRUE(p.project.ScanListModified(&added, &removed));
  EXPECT_EQ(added, std::vector<std::string>{b});
  EXPECT_TRUE(removed.empty());
  p.keeper.DeleteCatalog(p.keeper.Count() - 1);
  EXPECT_FALSE(p.project.ScanListModified(&added, &removed));
  EXPECT_TRUE(added.empty());

  // The clipboard scan saved as a catalog at a door: listed now.
  SaveClipboard(p, clip, p.dir / "cut.qpf", "catalog");
  EXPECT_TRUE(p.project.ScanListModified(&added, &removed));
  EXPECT_EQ(added, std::vector<std::string>{(p.dir / "cut.qpf").string()});
  ASSERT_TRUE(p.project.SaveProject());
  EXPECT_FALSE(p.project.ScanListModified());
  // Its catalog written over since: the list holds it no more. Closed
  // scans alone lose nothing (the clipboard scan is offered by itself).
  WriteText(p.dir / "cut.qpf", "other");
  fs::last_write_time(p.dir / "cut.qpf", fs::last_write_time(p.dir / "cut.qpf") + std::chrono::seconds(2));
  EXPECT_FALSE(p.project.ScanListModified(&added, &removed));
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(removed, std::vector<std::string>{(p.dir / "cut.qpf").string()});
  p.keeper.DeleteCatalog(1);
  EXPECT_FALSE(p.project.ScanListModified(&added, &removed));
  EXPECT_EQ(removed, (std::vector<std::string>{(p.dir / "cut.qpf").string(), a}));
  ASSERT_GE(p.keeper.AddCatalog(a, false), 0);

  // Opened again: the list is the file's. A file refused keeps the list
  // the session had, and what it differs in.
  p.project.OpenProject(qip.string());
  ASSERT_EQ(p.project.ErrorCode(), 0);
  EXPECT_FALSE(p.project.ScanListModified());
  ASSERT_GE(p.keeper.AddCatalog(b, false), 0);
  WriteText(p.dir / "bad.qip", "[SCANS]\nCount=x\n");
  p.project.OpenProject((p.dir / "bad.qip").string());
  EXPECT_TRUE(p.project.ScanListModified(&added, &removed));
  EXPECT_EQ(added, std::vector<std::string>{b});
}

// Sections are cut from the open scans: Open Project closes those, so it
// drops the sections too; neither drawn nor integrated by Volume by
// Sections with the new project's. A refused file keeps them.
TEST(Project, OpenProjectDropsTheSectionsOfTheScansItCloses) {
  Project p;
  const std::string a = p.Scan("a.qpf");
  WriteText(p.dir / "other.qip", "[SCANS]\nCount=1\nScan0=a.qpf\n");
  WriteText(p.dir / "bad.qip", "[SCANS]\nCount=1\n");
  T3DObjectsKeeper &lon = *p.objects.SectionsLongitudinal(), &dia = *p.objects.SectionsDiametrical();
  for (double y : {0.0, 2.0, 4.0}) {
    T3DLine *l = lon.NewObject()->NewSection();
    l->AddVertex(RPoint3DDbl{0, y, 3});
    l->AddVertex(RPoint3DDbl{4, y, 3});
    T3DLine *d = dia.NewObject()->NewSection();
    d->AddVertex(RPoint3DDbl{y, 0, 3});
    d->AddVertex(RPoint3DDbl{y, 4, 3});
  }
  TQsVolumeCalculator volume;
  volume.SetSectionsLongitudinal(&lon);
  volume.SetSectionsDiametrical(&dia);
  volume.Calculate(true);
  EXPECT_DOUBLE_EQ(volume.ResultLong(), 48.0);

  p.project.OpenProject((p.dir / "bad.qip").string());
  EXPECT_EQ(p.project.ErrorCode(), 30009);
  EXPECT_EQ(lon.CountObjects(), 3);
  EXPECT_EQ(dia.CountObjects(), 3);

  p.project.OpenProject((p.dir / "other.qip").string());
  ASSERT_EQ(p.project.ErrorCode(), 0);
  EXPECT_EQ(p.keeper.Count(), 1);
  EXPECT_EQ(lon.CountObjects(), 0);
  EXPECT_EQ(dia.CountObjects(), 0);
  volume.Calculate(true);
  EXPECT_EQ(volume.ResultLong(), 0.0);
  EXPECT_EQ(volume.ResultDiam(), 0.0);
}

TEST(MarkTexts, CentimetreTextsAndLists) {
  EXPECT_DOUBLE_EQ(CmTextToMeters("1.5 cm"), 0.015);
  EXPECT_DOUBLE_EQ(CmTextToMeters("1,5 cm"), 0.015);
  EXPECT_DOUBLE_EQ(CmTextToMeters("20"), 0.2);
  EXPECT_EQ(CmTextToMeters("abc"), 0.0);
  EXPECT_EQ(CmTextToMeters(" cm"), 0.0);
  EXPECT_EQ(MetersToCmText(0.015), "1.5 cm");
  std::vector<std::string> sizes;
  FillMarkSizeList(sizes);
  ASSERT_EQ(sizes.size(), 12u);
  EXPECT_EQ(sizes.front(), "0.1 cm");
  EXPECT_EQ(sizes.back(), "20 cm");
  platform::SetDecimalSeparator(',');
  EXPECT_EQ(MetersToCmText(0.025), "2,5 cm");
  EXPECT_DOUBLE_EQ(CmTextToMeters("2.5 cm"), 0.025);
  platform::SetDecimalSeparator('.');
  std::vector<std::string> types{"old"};
  FillMarkTypeList(types);
  EXPECT_EQ(types, (std::vector<std::string>{"ZF Mark", "Photogrammetric", "Point-spot"}));
}

} // namespace

namespace {

// A session with two scans (one in a sub-folder) and two control marks, the
// last one at Z=100.25, and its project as Save Project writes it.
struct SavedProject : Project {
  std::string Bytes;
  SavedProject() {
    for (const std::string &f : {Scan("one.qpf"), Scan("sub/two.qpf")})
      keeper.AddCatalog(f, false);
    geo.AddMark(Mark(412300.125, 5712300.5, -3.5, 818, true));
    geo.AddMark(Mark(412310.75, 5712290.25, 100.25, 4404, false));
    project.SetFileName((dir / "site.qip").string());
    if (project.SaveProject())
      Bytes = ReadText(dir / "site.qip");
  }
};

// A project file cut short, as a full disk, a copy broken off or a save
// killed by the Windows program (which writes the file in place) leaves it:
// the text up to the end of the first Keep characters of At.
struct CutCase {
  const char *Name;
  std::string At;
  size_t Keep;
  std::string Fault;
};

class CutProject : public ::testing::TestWithParam<CutCase> {};

// Refused with the line where the file ends or the section it lost, before
// anything is closed: the open scans and control marks stay.
TEST_P(CutProject, IsRefusedWithItsLine) {
  const CutCase &c = GetParam();
  SavedProject p;
  ASSERT_FALSE(p.Bytes.empty()) << p.project.WriteFault();
  const size_t at = p.Bytes.find(c.At);
  ASSERT_NE(at, std::string::npos) << p.Bytes;
  WriteText(p.dir / "cut.qip", p.Bytes.substr(0, at + c.Keep));
  EXPECT_FALSE(p.project.CheckProjectFile((p.dir / "cut.qip").string()));
  EXPECT_EQ(p.project.ReadFault(), c.Fault);
  p.project.OpenProject((p.dir / "cut.qip").string());
  EXPECT_EQ(p.project.ErrorCode(), 30009);
  EXPECT_EQ(p.project.ReadFault(), c.Fault);
  EXPECT_EQ(p.keeper.Count(), 2);
  ASSERT_EQ(p.geo.Count(), 2);
  EXPECT_EQ(p.geo.GetMark(1)->Z, 100.25);
  EXPECT_EQ(p.project.FileName(), (p.dir / "site.qip").string());
}

const char kCutShort[] = ": the file ends inside this line: it was cut short";
const char kEndsWithName[] = ": the file ends with this section's name: it was cut short";

INSTANTIATE_TEST_SUITE_P(
    Project, CutProject,
    ::testing::Values(
        CutCase{"RightAfterMarksAndItsLineEnd", "[MARKS]\n", 8, std::string("cut.qip: line 6 \"[MARKS]\"") + kEndsWithName},
        CutCase{"RightAfterMarksBeforeItsLineEnd", "[MARKS]\n", 7,
                std::string("cut.qip: line 6 \"[MARKS]\"") + kEndsWithName},
        CutCase{"InsideTheMarksCount", "Count=2\n\n[MARK0]", 6,
                "cut.qip: line 7 \"Count=\": the number of marks is no whole number"},
        CutCase{"InsideASectionHeader", "[MARK1]", 4, std::string("cut.qip: line 16 \"[MAR\"") + kCutShort},
        CutCase{"RightAfterTheLastMarksName", "[MARK1]\n", 8,
                std::string("cut.qip: line 16 \"[MARK1]\"") + kEndsWithName},
        CutCase{"RightAfterTheLastMarksNameBeforeItsLineEnd", "[MARK1]\n", 7,
                std::string("cut.qip: line 16 \"[MARK1]\"") + kEndsWithName},
        CutCase{"RightAfterScansAndItsLineEnd", "[SCANS]\n", 8, std::string("cut.qip: line 1 \"[SCANS]\"") + kEndsWithName},
        CutCase{"AtALineEndInsideTheLastMark", "Y=5712290.25\n", 13,
                "cut.qip: line 16 \"[MARK1]\": the mark has no Z coordinate"},
        CutCase{"InsideTheLastMarksUseMark", "UseMark=0\n", 9,
                "cut.qip: line 16 \"[MARK1]\": the mark has no X coordinate"},
        CutCase{"AtALineEndBetweenTheMarks", "Z=-3.5\n", 7, "cut.qip: line 7 \"Count=2\": [MARK1] is not in the file"}),
    [](const ::testing::TestParamInfo<CutCase> &aInfo) { return std::string(aInfo.param.Name); });

// The whole neighbours of the files cut short open with all they list: the
// file as Save Project writes it, with the Windows program's CRLF line ends,
// its last line ended by a CR alone, a comment or blanks after the last line
// end, projects written by hand without control marks or without a count.
// A last line without its line end may be whole or cut where the file's
// structure cannot tell: it is read as it stands, and the note names it.
struct WholeCase {
  const char *Name;
  std::function<std::string(const std::string &)> Text; // from the file as written
  int32_t Scans, Marks;
  std::string Note = {};
  double LastZ = 100.25;
};

class WholeProject : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeProject, Opens) {
  const WholeCase &c = GetParam();
  SavedProject p;
  ASSERT_FALSE(p.Bytes.empty()) << p.project.WriteFault();
  WriteText(p.dir / "whole.qip", c.Text(p.Bytes));
  p.project.OpenProject((p.dir / "whole.qip").string());
  ASSERT_EQ(p.project.ErrorCode(), 0) << p.project.ReadFault();
  ASSERT_EQ(p.keeper.Count(), c.Scans);
  if (c.Scans > 0) {
    EXPECT_EQ(p.keeper.Catalog(0)->FileName(), (p.dir / "one.qpf").string());
  }
  if (c.Scans > 1) {
    EXPECT_EQ(p.keeper.Catalog(1)->FileName(), (p.dir / "sub/two.qpf").string());
  }
  ASSERT_EQ(p.geo.Count(), c.Marks);
  if (c.Marks > 1) {
    EXPECT_EQ(p.geo.GetMark(1)->ID, 4404);
    EXPECT_EQ(p.geo.GetMark(1)->Z, c.LastZ);
    EXPECT_FALSE(p.geo.GetMark(1)->UseMark);
  }
  EXPECT_EQ(p.project.FileName(), (p.dir / "whole.qip").string());
  EXPECT_EQ(p.project.OpenNote(), c.Note);
}


std::string Crlf(const std::string &aText) {
  std::string r;
  for (char ch : aText)
    r += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Project, WholeProject,
    ::testing::Values(
        WholeCase{"AsWritten", [](const std::string &t) { return t; }, 2, 2},
        WholeCase{"WithCrlfLineEnds", [](const std::string &t) { return Crlf(t); }, 2, 2},
        WholeCase{"ItsLastLineEndedByACarriageReturnAlone",
                  [](const std::string &t) { return Crlf(t).substr(0, Crlf(t).size() - 1); }, 2, 2},
        WholeCase{"ACommentAfterItWithoutALineEnd", [](const std::string &t) { return t + "; checked on site"; }, 2, 2},
        WholeCase{"BlanksAfterTheLastLineEnd", [](const std::string &t) { return t + " \t "; }, 2, 2},
        WholeCase{"WrittenByHandWithoutMarks",
                  [](const std::string &) { return std::string("[SCANS]\r\nCount=1\r\nScan0=one.qpf\r\n"); }, 1, 0,
                  NoMarks(3, "Scan0=one.qpf")},
        WholeCase{"WithoutALineEndAfterItsLastLine", [](const std::string &t) { return t.substr(0, t.size() - 1); },
                  2, 2, Unended(21, "Z=100.25")},
        WholeCase{"CutInsideItsLastNumber", [](const std::string &t) { return t.substr(0, t.find("Z=100.25") + 3); },
                  2, 2, Unended(21, "Z=1"), 1},
        WholeCase{"WrittenByHandWithoutMarksOrALineEnd",
                  [](const std::string &) { return std::string("[SCANS]\r\nCount=1\r\nScan0=one.qpf"); }, 1, 0,
                  Unended(3, "Scan0=one.qpf") + "\n" + NoMarks(3, "Scan0=one.qpf")},
        WholeCase{"AnEmptyMarksSectionWithACommentAfterIt",
                  [](const std::string &) {
                    return std::string("[SCANS]\nCount=1\nScan0=one.qpf\n[MARKS]\n; no control marks measured yet\n");
                  },
                  1, 0},
        WholeCase{"AnEmptyMarksSectionWithAnUnendedCommentAfterIt",
                  [](const std::string &) {
                    return std::string("[SCANS]\r\nCount=1\r\nScan0=one.qpf\r\n[MARKS]\r\n# none yet");
                  },
                  1, 0},
        WholeCase{"AnEmptyMarksSectionWithABlankLineAfterIt",
                  [](const std::string &) { return std::string("[SCANS]\nCount=1\nScan0=one.qpf\n[MARKS]\n\n"); }, 1,
                  0},
        WholeCase{"WrittenByHandScansLastWithoutALineEnd",
                  [](const std::string &) { return std::string("[MARKS]\nCount=0\n[SCANS]\nCount=1\nScan0=one.qpf"); },
                  1, 0, Unended(5, "Scan0=one.qpf")},
        WholeCase{"ScansWithoutCountThenMarks",
                  [](const std::string &) { return std::string("[SCANS]\n[MARKS]\nCount=0\n"); }, 0, 0},
        WholeCase{"MarksWithoutCountThenScans",
                  [](const std::string &) { return std::string("[MARKS]\n[SCANS]\nCount=1\nScan0=one.qpf\n"); }, 1, 0}),
    [](const ::testing::TestParamInfo<WholeCase> &aInfo) { return std::string(aInfo.param.Name); });

// A scan's name may hold "\" on Linux. Saved, it opens again as the same
// file: the path keeps its "/" and begins with "./" or "../". Names
// without one are written as the Windows program writes them, "\" between
// names, and such files open as before (see HandWrittenFileWithWindowsPathsOpens).
struct BackslashCase {
  const char *Name;
  std::string Scan;   // relative to the folder that holds "work/site.qip"
  std::string Stored; // the line the project holds
};

class ScanNameWithABackslash : public ::testing::TestWithParam<BackslashCase> {};

TEST_P(ScanNameWithABackslash, OpensAgainAsTheSameFile) {
  const BackslashCase &c = GetParam();
  Project a;
  const std::string scan = a.Scan(c.Scan);
  ASSERT_TRUE(fs::exists(scan));
  ASSERT_GE(a.keeper.AddCatalog(scan, false), 0);
  const fs::path qip = a.dir / "work" / "site.qip";
  fs::create_directories(qip.parent_path());
  a.project.SetFileName(qip.string());
  ASSERT_TRUE(a.project.SaveProject()) << a.project.WriteFault();
  const std::string text = ReadText(qip);
  EXPECT_NE(text.find("\nScan0=" + c.Stored + "\n"), std::string::npos) << text;

  Project b;
  b.project.OpenProject(qip.string());
  ASSERT_EQ(b.project.ErrorCode(), 0) << b.project.ReadFault();
  ASSERT_EQ(b.keeper.Count(), 1);
  EXPECT_EQ(b.keeper.Catalog(0)->FileName(), scan);
  EXPECT_TRUE(b.keeper.Catalog(0)->FileOnDisk());
}

INSTANTIATE_TEST_SUITE_P(
    Project, ScanNameWithABackslash,
    ::testing::Values(BackslashCase{"InTheProjectsFolder", "work/north\\2026.qpf", "./north\\2026.qpf"},
                      BackslashCase{"InASubFolder", "work/scans/a\\b/c.qpf", "./scans/a\\b/c.qpf"},
                      BackslashCase{"LeadingAndTrailing", "work/\\lead\\.qpf", "./\\lead\\.qpf"},
                      BackslashCase{"InASiblingFolder", "other\\site/east.qpf", "../other\\site/east.qpf"},
                      BackslashCase{"WithoutABackslash", "other/site/east.qpf", "..\\other\\site\\east.qpf"}),
    [](const ::testing::TestParamInfo<BackslashCase> &aInfo) { return std::string(aInfo.param.Name); });

// A saved project cut at a line end before its [MARKS] section reads as a
// project without marks, whole: the structure cannot tell. The note says
// where the file ends and that its marks are missing if it was cut there.
struct BeforeMarksCase {
  const char *Name;
  bool Crlf;
  size_t Back; // line-end bytes kept off before "[MARKS]"
};

class CutBeforeItsMarks : public ::testing::TestWithParam<BeforeMarksCase> {};

TEST_P(CutBeforeItsMarks, OpensWithTheScansAndSaysItsMarksMayBeMissing) {
  const BeforeMarksCase &c = GetParam();
  SavedProject p;
  ASSERT_FALSE(p.Bytes.empty()) << p.project.WriteFault();
  const std::string bytes = c.Crlf ? Crlf(p.Bytes) : p.Bytes;
  const size_t at = bytes.find("[MARKS]");
  ASSERT_NE(at, std::string::npos);
  WriteText(p.dir / "cut.qip", bytes.substr(0, at - c.Back));
  p.project.OpenProject((p.dir / "cut.qip").string());
  ASSERT_EQ(p.project.ErrorCode(), 0) << p.project.ReadFault();
  EXPECT_EQ(p.keeper.Count(), 2);
  EXPECT_EQ(p.geo.Count(), 0);
  EXPECT_EQ(p.project.OpenNote(), NoMarks(4, "Scan1=sub\\two.qpf"));
}

INSTANTIATE_TEST_SUITE_P(Project, CutBeforeItsMarks,
                         ::testing::Values(BeforeMarksCase{"AfterTheBlankLine", false, 0},
                                           BeforeMarksCase{"BeforeTheBlankLine", false, 1},
                                           BeforeMarksCase{"AfterTheBlankLineWithCrlf", true, 0},
                                           BeforeMarksCase{"BeforeTheBlankLineWithCrlf", true, 2}),
                         [](const ::testing::TestParamInfo<BeforeMarksCase> &aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// Every prefix of a saved project, with and without control marks, with LF
// and CRLF line ends: each is refused, or opens with a note, or reads all
// the whole file holds (cut only in its last line end). None opens as a
// smaller project without a word.
TEST(Project, NoPrefixOfASavedProjectOpensSilently) {
  int32_t refused = 0, noted = 0, whole = 0, checked = 0;
  const auto same = [](const RQsProjectFile &a, const RQsProjectFile &b) {
    if (a.Scans != b.Scans || a.Marks.size() != b.Marks.size())
      return false;
    for (size_t i = 0; i < a.Marks.size(); ++i)
      if (a.Marks[i].ID != b.Marks[i].ID || a.Marks[i].UseMark != b.Marks[i].UseMark || a.Marks[i].X != b.Marks[i].X ||
          a.Marks[i].Y != b.Marks[i].Y || a.Marks[i].Z != b.Marks[i].Z)
        return false;
    return true;
  };
  for (const bool withMarks : {true, false}) {
    SavedProject p;
    ASSERT_FALSE(p.Bytes.empty()) << p.project.WriteFault();
    if (!withMarks) {
      p.geo.Clear();
      ASSERT_TRUE(p.project.SaveProject()) << p.project.WriteFault();
      p.Bytes = ReadText(p.dir / "site.qip");
    }
    for (const bool crlf : {false, true}) {
      const std::string text = crlf ? Crlf(p.Bytes) : p.Bytes;
      const fs::path file = p.dir / "prefix.qip";
      RQsProjectFile all;
      std::string fault;
      WriteText(file, text);
      ASSERT_TRUE(QsReadProjectFile(file.string(), all, fault)) << fault;
      ASSERT_EQ(all.Marks.size(), withMarks ? 2u : 0u);
      for (size_t n = 0; n < text.size(); ++n) {
        SCOPED_TRACE(std::string(withMarks ? "marks" : "no marks") + (crlf ? ", CRLF" : ", LF") + ", " +
                     std::to_string(n) + " bytes");
        WriteText(file, text.substr(0, n));
        RQsProjectFile read;
        ++checked;
        if (!QsReadProjectFile(file.string(), read, fault)) {
          EXPECT_FALSE(fault.empty());
          ++refused;
        } else if (!read.Note.empty()) {
          ++noted;
        } else {
          ++whole;
          EXPECT_TRUE(same(read, all)) << text.substr(0, n);
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(noted, 0);
  std::printf("%d prefixes: %d refused, %d opened with a note, %d whole but for their last line end\n", checked,
              refused, noted, whole);
}

// A project opened from a file cut before [MARKS]: if the file lists
// control marks by the save (a whole copy put back), the save refuses, and
// the file stays as it is.
TEST(Project, ASaveOverAFileThatHasMarksAgainIsRefused) {
  SavedProject p;
  ASSERT_FALSE(p.Bytes.empty()) << p.project.WriteFault();
  const fs::path file = p.dir / "site.qip";
  WriteText(file, p.Bytes.substr(0, p.Bytes.find("[MARKS]")));
  p.project.OpenProject(file.string());
  ASSERT_EQ(p.project.ErrorCode(), 0) << p.project.ReadFault();
  ASSERT_FALSE(p.project.OpenNote().empty());
  ASSERT_EQ(p.geo.Count(), 0);
  WriteText(file, p.Bytes);
  EXPECT_FALSE(p.project.SaveProject());
  EXPECT_EQ(p.project.ErrorCode(), 30010);
  EXPECT_EQ(p.project.WriteFault(),
            "The project is not saved: " + file.string() +
                " now lists 2 control marks, which it did not hold when the project was opened (it ended before its "
                "[MARKS] section then). Open the project again to keep them, or save it under another name.");
  EXPECT_EQ(ReadText(file), p.Bytes);
  EXPECT_EQ(cvxtest::FolderNames(p.dir.Path()).size(), 3u) << "the project and its two scans' entries only";
}

// The same file still without marks holds none to lose: the save writes it
// with a [MARKS] section, which the next open finds, without a note.
TEST(Project, ASaveOverAFileStillWithoutMarksWritesItsMarksSection) {
  SavedProject p;
  ASSERT_FALSE(p.Bytes.empty()) << p.project.WriteFault();
  const fs::path file = p.dir / "site.qip";
  const std::string cut = p.Bytes.substr(0, p.Bytes.find("[MARKS]"));
  WriteText(file, cut);
  p.project.OpenProject(file.string());
  ASSERT_EQ(p.project.ErrorCode(), 0) << p.project.ReadFault();
  ASSERT_TRUE(p.project.SaveProject()) << p.project.WriteFault();
  EXPECT_EQ(ReadText(file), cut + "[MARKS]\nCount=0\n");
  p.project.OpenProject(file.string());
  ASSERT_EQ(p.project.ErrorCode(), 0) << p.project.ReadFault();
  EXPECT_EQ(p.project.OpenNote(), "");
  EXPECT_EQ(p.keeper.Count(), 2);
}

// A project that lists a scan by a path only Windows resolves (a drive
// letter, a share) names no file here. Saved, in its own folder or another,
// the path is written as it was read, and it opens again as it did; its
// neighbours, paths relative to the project, are written relative to the
// folder the project is saved in, the absent one as well.
struct WindowsPathCase {
  const char *Name;
  std::string Stored;
};

class WindowsPath : public ::testing::TestWithParam<WindowsPathCase> {};

TEST_P(WindowsPath, IsWrittenBackAsItWasRead) {
  const WindowsPathCase &c = GetParam();
  Project a;
  a.Scan("data/a.qpf");
  const fs::path first = a.dir / "proj" / "x.qip";
  WriteText(first, "[SCANS]\r\nCount=3\r\nScan0=..\\data\\a.qpf\r\nScan1=" + c.Stored +
                       "\r\nScan2=..\\gone\\b.qpf\r\n[MARKS]\r\nCount=0\r\n");
  a.project.OpenProject(first.string());
  ASSERT_EQ(a.project.ErrorCode(), 0) << a.project.ReadFault();
  ASSERT_EQ(a.keeper.Count(), 3);
  EXPECT_FALSE(a.keeper.Catalog(1)->FileOnDisk());
  const struct {
    fs::path File;
    std::string Scan0, Scan2;
  } saves[] = {{first, "..\\data\\a.qpf", "..\\gone\\b.qpf"},
               {a.dir / "other" / "deeper" / "y.qip", "..\\..\\data\\a.qpf", "..\\..\\gone\\b.qpf"}};
  for (const auto &save : saves) {
    SCOPED_TRACE(save.File.string());
    fs::create_directories(save.File.parent_path());
    a.project.SetFileName(save.File.string());
    ASSERT_TRUE(a.project.SaveProject()) << a.project.WriteFault();
    EXPECT_EQ(ReadText(save.File), "[SCANS]\nCount=3\nScan0=" + save.Scan0 + "\nScan1=" + c.Stored +
                                       "\nScan2=" + save.Scan2 + "\n\n[MARKS]\nCount=0\n");
  }
  Project b;
  b.project.OpenProject(saves[1].File.string());
  ASSERT_EQ(b.project.ErrorCode(), 0) << b.project.ReadFault();
  ASSERT_EQ(b.keeper.Count(), 3);
  EXPECT_EQ(b.keeper.Catalog(0)->FileName(), (a.dir / "data/a.qpf").string());
  EXPECT_TRUE(b.keeper.Catalog(0)->FileOnDisk());
  ASSERT_TRUE(b.project.SaveProject()) << b.project.WriteFault();
  EXPECT_NE(ReadText(saves[1].File).find("\nScan1=" + c.Stored + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Project, WindowsPath,
    ::testing::Values(WindowsPathCase{"DriveLetter", "C:\\Survey\\2026\\north.qpf"},
                      WindowsPathCase{"DriveLetterWithSlashes", "d:/scans/south.qpf"},
                      WindowsPathCase{"DriveRelative", "E:east.qpf"},
                      WindowsPathCase{"Share", "\\\\survey-nas\\scans\\site\\west.qpf"},
                      WindowsPathCase{"ShareWithTheLongPathPrefix", "\\\\?\\UNC\\survey-nas\\scans\\up.qpf"}),
    [](const ::testing::TestParamInfo<WindowsPathCase> &aInfo) { return std::string(aInfo.param.Name); });

} // namespace

// A scan whose name is not UTF-8 (Latin-1 bytes from an old archive) cannot
// be listed in a file Open Project reads: the save refuses, names the scan
// and why, and leaves the old project as it was. Its neighbour, a UTF-8
// name, is saved and opens again.
TEST(Project, SaveRefusesAScanNameTheReaderWouldRefuse) {
  for (const std::string name : {std::string("caf\xE9.qpf"), std::string("caf\xC3\xA9.qpf")}) {
    const bool utf8 = name.find('\xC3') != std::string::npos;
    SCOPED_TRACE(utf8 ? "UTF-8" : "Latin-1");
    Project a;
    const fs::path qip = a.dir / "p.qip";
    WriteText(qip, "[SCANS]\nCount=0\n[MARKS]\nCount=0\n");
    const std::string scan = a.Scan(name);
    a.keeper.AddCatalog(scan, false);
    a.geo.AddMark(Mark(1, 2, 3, 4, true));
    a.project.SetFileName(qip.string());
    EXPECT_EQ(a.project.SaveProject(), utf8);
    if (!utf8) {
      EXPECT_EQ(a.project.ErrorCode(), 30010);
      EXPECT_NE(a.project.WriteFault().find(scan + " cannot be listed: its name is not UTF-8 text"), std::string::npos)
          << a.project.WriteFault();
      EXPECT_EQ(ReadText(qip), "[SCANS]\nCount=0\n[MARKS]\nCount=0\n");
      EXPECT_TRUE(a.geo.Modified());
      continue;
    }
    EXPECT_TRUE(a.project.WriteFault().empty());
    Project b;
    b.project.OpenProject(qip.string());
    ASSERT_EQ(b.project.ErrorCode(), 0) << b.project.ReadFault();
    ASSERT_EQ(b.keeper.Count(), 1);
    EXPECT_EQ(b.keeper.Catalog(0)->FileName(), scan);
    EXPECT_EQ(b.geo.Count(), 1);
  }
}

// A scan that cannot be opened is named with its error: a project lists many.
TEST(Project, AMissingOrDamagedScansErrorNamesItsFile) {
  Project p;
  const std::string good = p.Scan("good.qpf");
  WriteText(p.dir / "damaged.qpf", "this is no point catalog");
  WriteText(p.dir / "x.qip", "[SCANS]\nCount=3\nScan0=good.qpf\nScan1=damaged.qpf\nScan2=gone.qpf\n[MARKS]\nCount=0\n");
  std::vector<std::pair<int32_t, std::string>> errors;
  p.keeper.SetOnError([&](int32_t c) { errors.emplace_back(c, p.keeper.ErrorFile()); });
  p.project.OpenProject((p.dir / "x.qip").string());
  std::set<std::string> named;
  for (const auto &[code, file] : errors)
    if (code != 0)
      named.insert(fs::path(file).filename().string());
  EXPECT_EQ(named, (std::set<std::string>{"damaged.qpf", "gone.qpf"}));
  EXPECT_TRUE(p.keeper.ErrorCode() == 0 || !p.keeper.ErrorFile().empty());
}
