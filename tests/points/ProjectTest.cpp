#include "points/QsMarkCatalog.h"
#include "points/QsTypes.h"
#include "platform/Locale.h"
#include "scans/CatalogFixture.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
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

struct Project {
  cvxtest::TempDir dir;
  TScanPointsCatalogKeeper keeper;
  TQsMarkCatalog geo;
  TQsProject project;
  std::vector<int32_t> errors;
  Project() {
    keeper.SetTempDir(dir.Path().string() + "/");
    project.SetPointsCatalog(&keeper);
    project.SetGeoCatalog(&geo);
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
  fs::create_directories(p.dir / "~tmp_p.qip" / "blocker"); // the temporary name cannot be written
  p.geo.AddMark(Mark(1, 2, 3, 1, true));
  p.project.SetFileName(qip.string());
  p.project.SaveProject();
  EXPECT_EQ(p.project.ErrorCode(), 30010);
  EXPECT_EQ(ReadText(qip), "[SCANS]\nCount=0\n");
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
  fs::create_directories(b.dir / "~tmp_p.qip" / "blocker");
  b.project.SetFileName((b.dir / "p.qip").string());
  EXPECT_FALSE(b.project.SaveProject());
  EXPECT_TRUE(b.geo.Modified());
  b.project.SetFileName(qip.string());
  ASSERT_TRUE(b.project.SaveProject());
  EXPECT_FALSE(b.geo.Modified());
  // Opened again: the mark moved is the file's now.
  b.geo.AddMark(Mark(9, 9, 9, 9, true));
  b.project.OpenProject();
  ASSERT_EQ(b.geo.Count(), 1);
  EXPECT_EQ(b.geo.GetMark(0)->X, 1.5);
  EXPECT_FALSE(b.geo.Modified());

  // A damaged project leaves nothing open.
  WriteText(b.dir / "bad.qip", "[SCANS]\nCount=0\n[MARKS]\nCount=2\n[MARK0]\nX=1\n");
  b.project.SetFileName((b.dir / "bad.qip").string());
  b.project.OpenProject();
  EXPECT_EQ(b.project.ErrorCode(), 30009);
  EXPECT_EQ(b.geo.Count(), 0);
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
