// The image-project manager: listing a projects folder, adding projects,
// synchronising base points (files read back), deleting a common point in
// every project, and the guarded deletion of a project folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "foundation/vrxBMP.h"
#include "ortho/QsImageDataImport.h"
#include "ortho/QsPrjImageManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using cvxtest::ReadFileBytes;
using cvxtest::TempDir;

std::string MakeBmp(const fs::path &aFile, int aW, int aH, uint8_t aShade) {
  fs::create_directories(aFile.parent_path());
  TBMPMem b;
  b.CreateBMP("", aW, aH, 0, 24);
  for (int y = 0; y < aH; ++y) {
    uint8_t *row = b.GetScanLine(y);
    for (int x = 0; x < 3 * aW; ++x)
      row[x] = static_cast<uint8_t>(aShade + x + y);
  }
  b.SaveBMPFile(aFile.string());
  return aFile.string();
}

struct Photos {
  TempDir Src;
  TempDir Prj;
  TKvCamera Camera;
  // Adds a project per name (the photograph is "<name>.bmp").
  void Add(TQsPrjImageManager &aManager, std::initializer_list<const char *> aNames,
           TCoordinateSystemOrientation aSystem = TCoordinateSystemOrientation::csoRight) {
    aManager.SetPrjPath(Prj.Path().string());
    uint8_t shade = 10;
    for (const char *n : aNames) {
      const std::string img = MakeBmp(Src / (std::string(n) + ".bmp"), 40, 30, shade += 20);
      aManager.AddPrjImage(TImageWriteFormat::iwfBMP, std::string("Prj ") + n, img, Camera, 0, aSystem);
      ASSERT_EQ(aManager.ErrorCode(), 0) << n;
    }
  }
};

// A project's own base points, as a photogrammetry session would leave them.
void WriteProjectPoints(const TKvProject &aPrj, const std::vector<RBasePoint> &aPoints,
                        TCoordinateSystemOrientation aSystem = TCoordinateSystemOrientation::csoRight) {
  TBasePoints bp;
  bp.SetFileName(aPrj.BasePointsFileName());
  bp.SetSystemOrientation(aSystem);
  for (const RBasePoint &p : aPoints)
    bp.AddPoint(p.Name, p.Desc, p.X, p.Y, p.Z);
  bp.WritePoints();
  ASSERT_EQ(bp.ErrorCode(), 0);
}

void WriteDefines(TKvProject &aPrj, const std::vector<RDefinePoint> &aDefines) {
  TDefinePoints d;
  d.SetFileName(aPrj.DefinePoints().FileName());
  d.SetFileHeader("defines");
  for (const RDefinePoint &m : aDefines)
    d.DefinePoint(m.ID, m.Xi, m.Yi);
  d.WriteDefines();
}

std::vector<RDefinePoint> ReadDefines(const TKvProject &aPrj) {
  TDefinePoints d;
  d.SetFileName(const_cast<TKvProject &>(aPrj).DefinePoints().FileName());
  d.ReadDefines();
  std::vector<RDefinePoint> out;
  for (int32_t i = 0; i < d.Count(); ++i)
    out.push_back(d.GetDefine(i));
  return out;
}

TEST(PrjImageManager, OpenDirListsOnlyProjectsDirectlyInside) {
  Photos ph;
  {
    TQsPrjImageManager m;
    ph.Add(m, {"b", "a", "c"});
    EXPECT_EQ(m.ImgCount(), 3);
    EXPECT_EQ(m.ActiveNumber(), 2);
    // A project two levels down, and a folder with a stray log file.
    TQsPrjImageManager deep;
    fs::create_directories(ph.Prj / "sub");
    deep.SetPrjPath((ph.Prj / "sub").string());
    deep.AddPrjImage(TImageWriteFormat::iwfBMP, "deep", MakeBmp(ph.Src / "d.bmp", 8, 8, 1), ph.Camera, 0,
                     TCoordinateSystemOrientation::csoRight);
    ASSERT_EQ(deep.ErrorCode(), 0);
    fs::create_directories(ph.Prj / "broken");
    cvxtest::WriteFileBytes(ph.Prj / "broken" / "PROJECT.LOG", "");
  }
  TQsPrjImageManager m;
  int changes = 0, active = 0, errors = 0;
  m.SetOnChange([&] { ++changes; });
  m.SetOnChangeActive([&] { ++active; });
  m.SetOnError([&](int32_t) { ++errors; });
  m.OpenDir(ph.Prj.Path().string()); // without the trailing "/"
  EXPECT_EQ(m.PrjPath(), ph.Prj.Path().string() + "/");
  ASSERT_EQ(m.ImgCount(), 3);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i)
    names.push_back(m.PrjImage(i).Project().ProjectName());
  EXPECT_EQ(names, (std::vector<std::string>{"Prj a", "Prj b", "Prj c"}));
  EXPECT_EQ(m.ActiveNumber(), 0);
  EXPECT_EQ(active, 1);
  EXPECT_GE(changes, 1);
  EXPECT_GT(errors, 0); // the broken folder's own error reached the manager
  EXPECT_THROW(m.PrjImage(3), std::out_of_range);
  // Reading the same folder again, as after deleting a project.
  m.OpenDir(m.PrjPath());
  EXPECT_EQ(m.ImgCount(), 3);

  // An empty or missing folder lists nothing.
  for (const std::string &dir : {std::string(), (ph.Prj / "missing").string()}) {
    m.OpenDir(dir);
    EXPECT_EQ(m.ImgCount(), 0);
    EXPECT_EQ(m.ActiveNumber(), -1);
    EXPECT_EQ(m.ActiveProject(), nullptr);
  }
}

TEST(PrjImageManager, FailedProjectLeavesListAsItWas) {
  Photos ph;
  TQsPrjImageManager m;
  ph.Add(m, {"a"});
  cvxtest::WriteFileBytes(ph.Src / "bad.jpg", "not a picture");
  m.AddPrjImage(TImageWriteFormat::iwfBMP, "bad", (ph.Src / "bad.jpg").string(), ph.Camera, 0,
                TCoordinateSystemOrientation::csoRight);
  EXPECT_NE(m.ErrorCode(), 0);
  EXPECT_EQ(m.ImgCount(), 1);
  EXPECT_EQ(m.ActiveNumber(), 0);
  // A second photograph of the same name does not overwrite the project.
  const std::string before = ReadFileBytes(m.PrjImage(0).Project().HeaderFileName());
  MakeBmp(ph.Src / "other" / "a.bmp", 10, 10, 0);
  m.AddPrjImage(TImageWriteFormat::iwfBMP, "again", (ph.Src / "other" / "a.bmp").string(), ph.Camera, 0,
                TCoordinateSystemOrientation::csoRight);
  EXPECT_EQ(m.ErrorCode(), KV_ERR_PRJ_CREATE);
  EXPECT_EQ(m.ImgCount(), 1);
  EXPECT_EQ(ReadFileBytes(m.PrjImage(0).Project().HeaderFileName()), before);
  // Without a projects folder nothing is created anywhere.
  TQsPrjImageManager none;
  none.AddPrjImage(TImageWriteFormat::iwfBMP, "x", (ph.Src / "a.bmp").string(), ph.Camera, 0,
                   TCoordinateSystemOrientation::csoRight);
  EXPECT_EQ(none.ImgCount(), 0);
}

// A photograph the camera's size does not fit, or no picture at all, is
// refused with its code before the project's folder is made: the projects
// folder holds after it what it held before. A photograph that fits, and one
// added into an empty folder made for it beforehand, make their projects.
TEST(PrjImageManager, ARefusedPhotographLeavesNoProjectFolder) {
  Photos ph;
  ph.Camera.SetImageWidth(40);
  ph.Camera.SetImageHeight(30);
  cvxtest::WriteFileBytes(ph.Src / "noise.jpg", "not a picture");
  const struct {
    const char *Name;
    std::string Photo;
    int32_t Code; // 0: made
  } cases[] = {
      {"turned", MakeBmp(ph.Src / "turned.bmp", 30, 40, 5), KV_ERR_PRJ_SIZE},
      {"smaller", MakeBmp(ph.Src / "smaller.bmp", 40, 29, 5), KV_ERR_PRJ_SIZE},
      {"noise", (ph.Src / "noise.jpg").string(), -1},
      {"fits", MakeBmp(ph.Src / "fits.bmp", 40, 30, 5), 0},
  };
  TQsPrjImageManager m;
  m.SetPrjPath(ph.Prj.Path().string());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t before = m.ImgCount();
    m.AddPrjImage(TImageWriteFormat::iwfBMP, c.Name, c.Photo, ph.Camera, 0, TCoordinateSystemOrientation::csoRight);
    if (c.Code == 0) {
      EXPECT_EQ(m.ErrorCode(), 0);
      EXPECT_EQ(m.ImgCount(), before + 1);
      EXPECT_TRUE(fs::exists(ph.Prj / c.Name / "Project.prj"));
      continue;
    }
    if (c.Code > 0)
      EXPECT_EQ(m.ErrorCode(), c.Code);
    else
      EXPECT_NE(m.ErrorCode(), 0);
    EXPECT_EQ(m.ImgCount(), before);
    EXPECT_FALSE(fs::exists(ph.Prj / c.Name)) << "a folder left behind";
  }
  // An empty folder the user made for the project is used, and kept when
  // the photograph is refused.
  fs::create_directories(ph.Prj / "ready");
  m.AddPrjImage(TImageWriteFormat::iwfBMP, "ready", MakeBmp(ph.Src / "ready.bmp", 30, 40, 5), ph.Camera, 0,
                TCoordinateSystemOrientation::csoRight);
  EXPECT_EQ(m.ErrorCode(), KV_ERR_PRJ_SIZE);
  EXPECT_TRUE(fs::is_directory(ph.Prj / "ready"));
  MakeBmp(ph.Src / "again" / "ready.bmp", 40, 30, 5);
  m.AddPrjImage(TImageWriteFormat::iwfBMP, "ready", (ph.Src / "again" / "ready.bmp").string(), ph.Camera, 0,
                TCoordinateSystemOrientation::csoRight);
  EXPECT_EQ(m.ErrorCode(), 0);
  EXPECT_TRUE(fs::exists(ph.Prj / "ready" / "Project.prj"));
}

// Project b holds the points of a under swapped IDs, so that renumbering in
// place would move one measurement onto the other; c differs from a point of
// a in the last digit only.
TEST(PrjImageManager, SyncBasePointsMergesExactPositionsAndRenumbers) {
  Photos ph;
  TQsPrjImageManager m;
  ph.Add(m, {"a", "b", "c"});
  // The files keep 15 significant digits: this differs in the last one.
  const double z3 = 3.0, z3n = 3.00000000000001;
  WriteProjectPoints(m.PrjImage(0).Project(), {{0, "P", "", 1, 2, z3}, {0, "Q", "", 4, 5, 6}});
  WriteProjectPoints(m.PrjImage(1).Project(), {{0, "Q'", "", 4, 5, 6}, {0, "P'", "", 1, 2, z3}});
  WriteProjectPoints(m.PrjImage(2).Project(), {{0, "R", "", 1, 2, z3n}});
  WriteDefines(m.PrjImage(0).Project(), {{0, 1.5, 2.5}, {1, 3.5, 4.5}});
  WriteDefines(m.PrjImage(1).Project(), {{0, 10, 20}, {1, 30, 40}, {7, 99, 99}}); // 7: no such point
  WriteDefines(m.PrjImage(2).Project(), {{0, 5, 6}});
  const std::string common = (ph.Prj / "BasePoints.dat").string();
  m.BasePoints().SetFileName(common);
  std::vector<int32_t> progress;
  m.SetOnProcChange([&](int32_t p) { progress.push_back(p); });
  int defineEvents = 0;
  m.SetOnChangeDefines([&] { ++defineEvents; });
  m.SyncBasePoints();
  ASSERT_EQ(m.ErrorCode(), 0);
  EXPECT_EQ(defineEvents, 0); // measurement changes of a synchronisation are not reported
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(m.DroppedDefines(), 1);

  // The common file read back: three points, one per exact position.
  TBasePoints back;
  back.SetFileName(common);
  back.ReadPoints();
  ASSERT_EQ(back.Count(), 3);
  const int32_t idP = back.GetPoint(back.GetPointNumberByCoords(1, 2, z3)).ID;
  const int32_t idQ = back.GetPoint(back.GetPointNumberByCoords(4, 5, 6)).ID;
  const int32_t idR = back.GetPoint(back.GetPointNumberByCoords(1, 2, z3n)).ID;
  EXPECT_EQ(back.GetName(idP), "Point0");
  EXPECT_EQ(back.GetName(idQ), "Point1");
  EXPECT_EQ(back.GetName(idR), "Point2");
  // Every project holds the common catalog.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFileBytes(m.PrjImage(i).Project().BasePointsFileName()), ReadFileBytes(common)) << i;
  // Measurements follow their points.
  auto at = [](const std::vector<RDefinePoint> &v, int32_t id) {
    for (const auto &d : v)
      if (d.ID == id)
        return std::make_pair(d.Xi, d.Yi);
    return std::make_pair(-1.0, -1.0);
  };
  const auto a = ReadDefines(m.PrjImage(0).Project());
  const auto b = ReadDefines(m.PrjImage(1).Project());
  const auto c = ReadDefines(m.PrjImage(2).Project());
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(at(a, idP), std::make_pair(1.5, 2.5));
  EXPECT_EQ(at(a, idQ), std::make_pair(3.5, 4.5));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(at(b, idQ), std::make_pair(10.0, 20.0));
  EXPECT_EQ(at(b, idP), std::make_pair(30.0, 40.0));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(at(c, idR), std::make_pair(5.0, 6.0));
}

// A damaged project file, or a write that fails (a full disk), stops the
// synchronisation with the file's name and leaves every file as it was: no
// project is left with base points of 0 bytes, or with measurements
// renumbered to points its base-point file does not hold.
TEST(PrjImageManager, SyncFailuresLeaveEveryFileAsItWasAndNameTheFile) {
  struct Case {
    const char *What;
    int32_t Code;
    // Breaks the fixture; returns the file the synchronisation must name.
    std::function<std::string(TQsPrjImageManager &)> Break;
  } cases[] = {
      {"damaged base points", KV_ERR_POINTS_READ,
       [](TQsPrjImageManager &m) {
         const std::string f = m.PrjImage(1).Project().BasePointsFileName();
         std::string text = ReadFileBytes(f);
         // The second point's X is no number any more.
         text.replace(text.find("\t-7"), 3, "\tx?");
         cvxtest::WriteFileBytes(f, text);
         return f;
       }},
      {"damaged measurements", KV_ERR_DEFINES_READ,
       [](TQsPrjImageManager &m) {
         const std::string f = m.PrjImage(2).Project().DefinePoints().FileName();
         cvxtest::WriteFileBytes(f, ReadFileBytes(f) + "3\tnot-a-number\t7\r\n");
         return f;
       }},
      // The last file to be written cannot be: every other one was written
      // already and must not replace its target.
      {"a write that fails", KV_ERR_POINTS_WRITE,
       [](TQsPrjImageManager &m) {
         const std::string f = m.PrjImage(2).Project().BasePointsFileName();
         // A folder where the staged file goes: it cannot be renamed over.
         fs::create_directories(f + kSyncStagingSuffix + "/in-the-way");
         return f;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    Photos ph;
    TQsPrjImageManager m;
    ph.Add(m, {"a", "b", "c"});
    WriteProjectPoints(m.PrjImage(0).Project(), {{0, "P", "", 1, 2, 3}, {0, "Q", "", 4, 5, 6}});
    WriteProjectPoints(m.PrjImage(1).Project(), {{0, "Q", "", 4, 5, 6}, {0, "S", "", -7, 8, -9}});
    WriteProjectPoints(m.PrjImage(2).Project(), {{0, "R", "", 1, 2, 3.5}});
    WriteDefines(m.PrjImage(0).Project(), {{0, 1.5, 2.5}, {1, 3.5, 4.5}});
    WriteDefines(m.PrjImage(1).Project(), {{0, 10, 20}, {1, 30, 40}});
    WriteDefines(m.PrjImage(2).Project(), {{0, 5, 6}});
    const std::string common = (ph.Prj / "BasePoints.dat").string();
    {
      TBasePoints old;
      old.SetFileName(common);
      old.AddPoint("Old", "kept", 11, 12, 13);
      old.WritePoints();
    }
    m.BasePoints().SetFileName(common);
    m.BasePoints().ReadPoints();
    const std::string failing = c.Break(m);
    std::map<std::string, std::string> before;
    for (const auto &e : fs::recursive_directory_iterator(ph.Prj.Path()))
      if (e.is_regular_file())
        before[e.path().string()] = ReadFileBytes(e.path());
    std::vector<int32_t> errors;
    std::string named;
    m.SetOnError([&](int32_t e) {
      errors.push_back(e);
      if (e != 0)
        named = m.SyncFailedFile();
    });
    m.SyncBasePoints();
    EXPECT_EQ(m.ErrorCode(), c.Code);
    EXPECT_EQ(named, failing);
    EXPECT_EQ(m.SyncFailedFile(), failing);
    EXPECT_EQ(m.DroppedDefines(), 0);
    // Every file as it was, and nothing staged left beside them.
    std::map<std::string, std::string> after;
    for (const auto &e : fs::recursive_directory_iterator(ph.Prj.Path()))
      if (e.is_regular_file())
        after[e.path().string()] = ReadFileBytes(e.path());
    EXPECT_EQ(after, before);
    // The common catalog in memory is its file's again.
    ASSERT_EQ(m.BasePoints().Count(), 1);
    EXPECT_EQ(m.BasePoints().GetPoint(0).Name, "Old");
  }
}

TEST(PrjImageManager, SyncRefusesMixedHandednessBeforeChangingAnything) {
  Photos ph;
  TQsPrjImageManager m;
  ph.Add(m, {"a", "b"});
  WriteProjectPoints(m.PrjImage(0).Project(), {{0, "P", "", 1, 2, 3}});
  WriteProjectPoints(m.PrjImage(1).Project(), {{0, "Q", "", 4, 5, 6}}, TCoordinateSystemOrientation::csoLeft);
  const std::string before0 = ReadFileBytes(m.PrjImage(0).Project().BasePointsFileName());
  m.BasePoints().SetFileName((ph.Prj / "BasePoints.dat").string());
  m.SyncBasePoints();
  EXPECT_EQ(m.ErrorCode(), QS_ERR_SYSTEM_ORIENTATION);
  EXPECT_FALSE(fs::exists(ph.Prj / "BasePoints.dat"));
  EXPECT_EQ(ReadFileBytes(m.PrjImage(0).Project().BasePointsFileName()), before0);
}

TEST(PrjImageManager, SyncWithoutPointsWritesEmptyCatalogEverywhere) {
  Photos ph;
  TQsPrjImageManager m;
  ph.Add(m, {"a", "b"});
  const std::string common = (ph.Prj / "BasePoints.dat").string();
  m.BasePoints().SetFileName(common);
  m.SyncBasePoints();
  ASSERT_EQ(m.ErrorCode(), 0);
  ASSERT_TRUE(fs::exists(common));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ReadFileBytes(m.PrjImage(i).Project().BasePointsFileName()), ReadFileBytes(common));
}

TEST(PrjImageManager, DeletingCommonPointRemovesItsMeasurementsEverywhere) {
  Photos ph;
  TQsPrjImageManager m;
  ph.Add(m, {"a", "b", "c"});
  m.BasePoints().SetFileName((ph.Prj / "BasePoints.dat").string());
  m.BasePoints().AddPoint("P", "", 1, 2, 3);
  m.BasePoints().AddPoint("Q", "", 4, 5, 6);
  for (int i = 0; i < 3; ++i)
    WriteDefines(m.PrjImage(i).Project(), {{0, 1.0 + i, 2}, {1, 3, 4}});
  m.SetActiveNumber(1);
  m.PrjImage(1).Project().DefinePoints().ReadDefines();
  m.BasePoints().DeletePoint(0);
  EXPECT_EQ(m.PrjImage(1).Project().DefinePoints().Count(), 1); // the active one, in memory
  EXPECT_EQ(m.PrjImage(0).Project().DefinePoints().Count(), 0); // the others are not kept
  for (int i = 0; i < 3; ++i) {
    const auto d = ReadDefines(m.PrjImage(i).Project());
    ASSERT_EQ(d.size(), 1u) << i;
    EXPECT_EQ(d[0].ID, 1);
  }
}

TEST(PrjImageManager, ProjectFolderDeletionIsConfinedToTheProjectsFolder) {
  TempDir outside;
  cvxtest::WriteFileBytes(outside / "keep.txt", "x");
  Photos ph;
  TQsPrjImageManager m;
  ph.Add(m, {"a", "b"});
  const std::string prj = m.PrjPath();
  fs::create_symlink(outside.Path(), ph.Prj / "link");
  struct Case {
    std::string Prj, Folder;
  };
  for (const Case &c : std::vector<Case>{{prj, ""},
                                         {"", prj + "a/"},
                                         {prj, "/"},
                                         {"/", "/tmp"},
                                         {prj, prj},
                                         {prj, prj + "."},
                                         {prj, prj + "a/.."},
                                         {prj, prj + "a/../../"},
                                         {prj, outside.Path().string()},
                                         {prj, prj + "link"},
                                         {prj, prj + "link/"},
                                         {prj, prj + "a/Image"},
                                         {prj, prj + "missing"}})
    EXPECT_FALSE(DeleteProjectFolder(c.Prj, c.Folder)) << "[" << c.Prj << "] [" << c.Folder << "]";
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(prj + "a/Project.prj"));
  EXPECT_TRUE(DeleteProjectFolder(prj, m.PrjImage(0).Project().ProjectPath()));
  EXPECT_FALSE(fs::exists(prj + "a"));
  EXPECT_TRUE(fs::exists(prj + "b/Project.prj"));
}

} // namespace
