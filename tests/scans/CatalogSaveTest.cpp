// Working copy, saving and rebuilding the up layer of version 20000 catalogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <csignal>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CatalogFixture.h"
#include "support/CachedAttributes.h"
#include "support/FlockStandIn.h"
#include "support/LaterWrite.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"
#include "scans/ScanPointsCatalog.h"

namespace {

using fixture::TCube;
using fixture::TScan;

// Cube 0: numbers 1..8 (levels 8/4/2/1), cube 1: numbers 16, 9, 10
// (levels 3/2/1/1); colour words carry the numbers.
TScan TwoCubes() {
  TScan s;
  s.Range[0] = 12345;
  s.Range[1] = 50001;
  s.Up = {{1, 1, 2, 3, 4}};
  TCube a;
  a.Bounds[0] = 10000;
  a.Bounds[1] = 20000;
  for (uint32_t n = 1; n <= 8; ++n)
    a.Points.push_back({n, int32_t(n * 100), int32_t(n * 10), int32_t(n), 0x0A000000u | n});
  TCube b;
  b.Bounds[0] = -30000;
  b.Bounds[1] = -20000;
  for (uint32_t n : {16u, 9u, 10u})
    b.Points.push_back({n, int32_t(n), 0, 0, n});
  s.Cubes = {a, b};
  return s;
}

struct Scan {
  cvxtest::TempDir dir;
  std::filesystem::path path = dir / "hall.qpf";
  std::unique_ptr<TScanPointsCatalog_2_0> cat;
  explicit Scan(const TScan &s) {
    fixture::WriteScan(path, s);
    Reopen();
  }
  void Reopen() {
    cat = std::make_unique<TScanPointsCatalog_2_0>();
    cat->SetFileName(path.string());
    cat->SetTempDir(dir.Path().string());
    cat->Open(false);
  }
  std::string PlainHeader() const { return PlainHeaderOf(path); }
  static std::string PlainHeaderOf(const std::filesystem::path &aPath) {
    std::string plain;
    EXPECT_TRUE(fixture::Unscramble(fixture::ReadAt(aPath, 0, 400), plain));
    return plain;
  }
};

TEST(CatalogSave, WorkingCopyHoldsOneColourWordPerPoint) {
  TScan s = TwoCubes();
  s.Cubes[1].Points.resize(0);
  s.Cubes.push_back(TwoCubes().Cubes[1]);
  s.Cubes[2].Points.push_back({32, 0, 0, 0, 0});
  s.Cubes[2].Points.push_back({1, 0, 0, 0, 0});
  s.Cubes[0].Points.push_back({9, 0, 0, 0, 0});
  s.Cubes[0].Points.push_back({11, 0, 0, 0, 0}); // 10, 0 and 5 points
  Scan sc(s);
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  sc.cat->CreateCopyFile();
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_TRUE(sc.cat->CopyCreated());
  const std::string name = std::filesystem::path(sc.cat->FileCopyName()).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("~hall_[0-9]{5}_[0-9]+\\.tmp"))) << name;
  EXPECT_EQ(std::filesystem::path(sc.cat->FileCopyName()).parent_path(), sc.dir.Path());
  EXPECT_EQ(std::filesystem::file_size(sc.cat->FileCopyName()), 40000460u);
  const int64_t off[3] = {40000400, 40000440, 40000440};
  const uint32_t size[3] = {40, 0, 20};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sc.cat->GetCube(i)->OffSetCopy(), off[i]);
    EXPECT_EQ(sc.cat->GetCube(i)->SizeCopy(), size[i]);
  }
  const std::string copy = sc.cat->FileCopyName();
  sc.cat->Close();
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(CatalogSave, EditedColoursReachTheFileAndNothingElseChanges) {
  Scan sc(TwoCubes());
  const std::string before = fixture::Content(sc.path);
  TScanPointsCatalog &cat = *sc.cat;
  cat.CreateCopyFile();
  cat.InitLayerData(0, 0, 0, TDataMapType::dmtBoth);
  ASSERT_EQ(cat.ErrorCode(), 0);
  TScanPointsCube &c = *cat.GetCube(0);
  // The working copy starts empty; a tool fills every colour of the cube.
  for (uint32_t p = 0; p < 8; ++p)
    StoreU32(c.GetLayer(0)->PointsCopy() + 4 * p, LoadU32(c.GetLayer(0)->Points() + 10 * p));
  StoreU32(c.GetLayer(0)->PointsCopy() + 4 * 5, 0xFF000000u); // record 5 deleted
  c.DeletePoint(1);
  StoreU32(c.GetLayer(0)->PointsCopy() + 4 * 0, 0x0A123456u); // record 0 recoloured
  c.SetModified(true);
  EXPECT_TRUE(cat.Modified());
  int changes = 0;
  std::vector<int> progress;
  cat.SetOnChange([&] { ++changes; });
  cat.SetOnProcChange([&](int p) { progress.push_back(p); });
  cat.Save();
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(progress, (std::vector<int>{50, 100}));
  EXPECT_FALSE(cat.Modified());
  cat.Close();

  std::string expected = before;
  const int64_t data = 40000400 + 2 * 128;
  fixture::PutU32(expected, fixture::ContentPos(data + 10 * 5), 0xFF000000u);
  fixture::PutU32(expected, fixture::ContentPos(data), 0x0A123456u);
  fixture::PutI32(expected, fixture::ContentPos(40000400 + 64 + 4), 1); // level 0 deleted count
  EXPECT_TRUE(fixture::Content(sc.path) == expected) << "byte-exact apart from the edits";

  sc.Reopen();
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_EQ(sc.cat->GetCube(0)->GetLayer(0)->CountDeleted(), 1);
}

// Another program writes into the open scan's file and keeps its identity
// (a save into the file itself, a touch, a cut in place): the scan tells it
// from its own file as opened and from a file renamed over it. Save refuses
// it as a replaced file (2038), leaving that program's bytes; SaveAs puts
// the edits under a new name, which the scan then reads and saves again. A
// file cut short cannot be saved from at all, and says so without reading
// past its end.
TEST(CatalogSave, AFileAnotherProgramWroteIntoIsToldAndNotSavedOver) {
  namespace fs = std::filesystem;
  enum class TWrite { None, Touch, SaveInto, CutShort, RenameOver };
  struct TCase {
    const char *Name;
    TWrite Write;
    bool Elsewhere; // FileWrittenElsewhere
    int32_t Save;   // the code of Save
    int32_t SaveAs; // the code of SaveAs
  };
  const TCase cases[] = {{"untouched", TWrite::None, false, 0, 0},
                         {"touched", TWrite::Touch, true, kErrFileReplaced, 0},
                         {"saved into by another program", TWrite::SaveInto, true, kErrFileReplaced, 0},
                         {"cut short in place", TWrite::CutShort, true, kErrFileReplaced, kErrFileSave},
                         {"renamed over", TWrite::RenameOver, false, kErrFileReplaced, 0}};
  const int64_t data = 40000400 + 2 * 128;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Scan sc(TwoCubes());
    TScanPointsCatalog &cat = *sc.cat;
    cat.CreateCopyFile();
    cat.InitLayerData(0, 0, 0, TDataMapType::dmtBoth);
    ASSERT_EQ(cat.ErrorCode(), 0);
    TScanPointsCube &cube = *cat.GetCube(0);
    for (uint32_t p = 0; p < 8; ++p)
      StoreU32(cube.GetLayer(0)->PointsCopy() + 4 * p, p == 2 ? 0x0A123456u : LoadU32(cube.GetLayer(0)->Points() + 10 * p));
    cube.SetModified(true);
    std::string mine = fixture::Content(sc.path);
    fixture::PutU32(mine, fixture::ContentPos(data + 10 * 2), 0x0A123456u);
    switch (c.Write) {
    case TWrite::None:
      break;
    case TWrite::Touch:
      ASSERT_TRUE(cvxtest::LaterChangeTime(sc.path));
      break;
    case TWrite::SaveInto: {
      // Its own colour into cube 1's first point.
      std::string colour(4, '\0');
      fixture::PutU32(colour, 0, 0x0A00FF00u);
      fixture::WriteAt(sc.path, data + 8 * 10, colour);
      ASSERT_TRUE(cvxtest::LaterChangeTime(sc.path));
      break;
    }
    case TWrite::CutShort:
      ASSERT_EQ(::truncate(sc.path.c_str(), data + 20), 0);
      break;
    case TWrite::RenameOver: {
      TScan other = TwoCubes();
      other.Cubes[1].Points[0].Clr = 0x0A00FF00u;
      fixture::WriteScan(sc.dir / "~new_hall.qpf", other, 9);
      fs::rename(sc.dir / "~new_hall.qpf", sc.path);
      break;
    }
    }
    EXPECT_EQ(cat.FileWrittenElsewhere(), c.Elsewhere);
    EXPECT_EQ(cat.FileReplaced(), c.Write == TWrite::RenameOver);
    const std::string theirs = fixture::Content(sc.path);
    cat.Save();
    EXPECT_EQ(cat.ErrorCode(), c.Save);
    if (c.Save == 0) {
      EXPECT_TRUE(fixture::Content(sc.path) == mine);
      continue;
    }
    EXPECT_TRUE(cat.Modified());
    EXPECT_TRUE(fixture::Content(sc.path) == theirs) << "the other program's file left as it wrote it";

    const fs::path kept = sc.dir / "hall_edited.qpf";
    cat.SaveAs(kept.string());
    EXPECT_EQ(cat.ErrorCode(), c.SaveAs);
    EXPECT_TRUE(fixture::Content(sc.path) == theirs);
    if (c.SaveAs != 0) {
      EXPECT_NE(cat.SaveFault().find("Another program cut the file " + sc.path.string() + " short"), std::string::npos)
          << cat.SaveFault();
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_TRUE(cat.Modified());
      continue;
    }
    EXPECT_FALSE(cat.Modified());
    EXPECT_FALSE(cat.FileWrittenElsewhere()) << "the new file is the scan's own";
    const std::string saved = fixture::Content(kept);
    EXPECT_EQ(saved.substr(size_t(fixture::ContentPos(data)), 80), mine.substr(size_t(fixture::ContentPos(data)), 80))
        << "cube 0 with the edit";
    // Saved again, the edit lands in the new file.
    StoreU32(cube.GetLayer(0)->PointsCopy() + 4 * 5, 0x0A654321u);
    cube.SetModified(true);
    cat.Save();
    ASSERT_EQ(cat.ErrorCode(), 0);
    EXPECT_EQ(fixture::U32(fixture::Content(kept), fixture::ContentPos(data + 10 * 5)), 0x0A654321u);
    EXPECT_TRUE(fixture::Content(sc.path) == theirs);
  }
}

// The file under the scan's name replaced while the scan is open (a
// conversion renames a new catalog over it, or the file is deleted): a save
// there would go into the old file, which lives on only while it is mapped.
// Save refuses and writes nothing; SaveAs puts the scan with its edits into a
// new file and the scan goes on with that one.
TEST(CatalogSave, ASaveNeverGoesIntoAReplacedFile) {
  struct TCase {
    const char *Name;
    bool Deleted; // else a new catalog is renamed over it
  };
  for (const TCase &c : {TCase{"renamed over", false}, TCase{"deleted", true}}) {
    SCOPED_TRACE(c.Name);
    Scan sc(TwoCubes());
    const std::string before = fixture::Content(sc.path);
    TScanPointsCatalog &cat = *sc.cat;
    EXPECT_FALSE(cat.FileReplaced());
    cat.CreateCopyFile();
    cat.InitLayerData(0, 0, 0, TDataMapType::dmtBoth);
    ASSERT_EQ(cat.ErrorCode(), 0);
    TScanPointsCube &cube = *cat.GetCube(0);
    for (uint32_t p = 0; p < 8; ++p)
      StoreU32(cube.GetLayer(0)->PointsCopy() + 4 * p, LoadU32(cube.GetLayer(0)->Points() + 10 * p));
    StoreU32(cube.GetLayer(0)->PointsCopy(), 0x0A123456u);
    cube.SetModified(true);
    // A save into the file as opened keeps it the opened file.
    cat.Save();
    ASSERT_EQ(cat.ErrorCode(), 0);
    EXPECT_FALSE(cat.FileReplaced());
    std::string saved = before;
    fixture::PutU32(saved, fixture::ContentPos(40000400 + 2 * 128), 0x0A123456u);
    ASSERT_TRUE(fixture::Content(sc.path) == saved);

    StoreU32(cube.GetLayer(0)->PointsCopy() + 4, 0x0A654321u);
    cube.SetModified(true);
    std::string other;
    if (c.Deleted) {
      std::filesystem::remove(sc.path);
    } else {
      TScan s = TwoCubes();
      s.Cubes[0].Points[3].Clr = 0x0A0000FFu;
      fixture::WriteScan(sc.dir / "~tmp_hall.qpf", s, 7);
      std::filesystem::rename(sc.dir / "~tmp_hall.qpf", sc.path);
      other = fixture::Content(sc.path);
    }
    EXPECT_TRUE(cat.FileReplaced());
    cat.Save();
    EXPECT_EQ(cat.ErrorCode(), kErrFileReplaced);
    EXPECT_TRUE(cat.Modified());
    if (c.Deleted) {
      EXPECT_FALSE(std::filesystem::exists(sc.path));
    } else {
      EXPECT_TRUE(fixture::Content(sc.path) == other) << "the new file is left alone";
    }

    const std::filesystem::path kept = sc.dir / "hall_edited.qpf";
    cat.SaveAs(kept.string());
    ASSERT_EQ(cat.ErrorCode(), 0);
    EXPECT_EQ(cat.FileName(), kept.string());
    EXPECT_FALSE(cat.FileReplaced());
    EXPECT_FALSE(cat.Modified());
    EXPECT_FALSE(std::filesystem::exists(sc.dir / "~tmp_hall_edited.qpf"));
    std::string edited = saved;
    fixture::PutU32(edited, fixture::ContentPos(40000400 + 2 * 128 + 10), 0x0A654321u);
    EXPECT_TRUE(fixture::Content(kept) == edited) << "every edit, the earlier saved one and the new one";
    // The scan goes on with its new file: a later save lands there.
    StoreU32(cube.GetLayer(0)->PointsCopy() + 8, 0x0A000777u);
    cube.SetModified(true);
    cat.Save();
    ASSERT_EQ(cat.ErrorCode(), 0);
    fixture::PutU32(edited, fixture::ContentPos(40000400 + 2 * 128 + 20), 0x0A000777u);
    EXPECT_TRUE(fixture::Content(kept) == edited);
    if (!c.Deleted) {
      EXPECT_TRUE(fixture::Content(sc.path) == other);
    }
    cat.Close();
    sc.path = kept;
    sc.Reopen();
    EXPECT_EQ(sc.cat->ErrorCode(), 0);
  }
}

TEST(CatalogSave, RepeatedSavesKeepTheStoredRange) {
  Scan sc(TwoCubes());
  const std::string first = sc.PlainHeader();
  for (int round = 0; round < 3; ++round) {
    TTransformMatrix m;
    m[0] = m[5] = m[10] = m[15] = 1;
    m[3] = round + 1;
    sc.cat->ApplyMatrix(m);
    sc.cat->Save();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    EXPECT_FALSE(sc.cat->MatrixChanged());
    const std::string h = sc.PlainHeader();
    for (int w = 3; w <= 8; ++w)
      EXPECT_EQ(fixture::I32(h, 4 * w), fixture::I32(first, 4 * w)) << "round " << round << " word " << w;
    // Size word and key pair stay consistent with the file.
    const uint64_t size = uint64_t(fixture::U32(h, 40)) << 32 | fixture::U32(h, 44);
    EXPECT_EQ(size - fixture::U32(h, 208) - fixture::U32(h, 212), std::filesystem::file_size(sc.path));
    sc.Reopen();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
  }
  // 1 + 2 + 3 along X, the header words unchanged otherwise.
  EXPECT_DOUBLE_EQ(sc.cat->TransformMatrix()[3], 6.0);
  EXPECT_EQ(fixture::I32(sc.PlainHeader(), 12), 12345);

  // A range set anew is stored as set.
  sc.cat->SetRange(1, 2, 3, 4, 5, 6);
  sc.cat->ClearTransformMatrix();
  sc.cat->Save();
  const std::string h = sc.PlainHeader();
  const int32_t want[6] = {10000, 40000, 20000, 50000, 30000, 60000};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(fixture::I32(h, 12 + 4 * i), want[i]);
  EXPECT_EQ(fixture::F64(h, 64 + 8 * 15), 0.0);
}

TEST(CatalogSave, SaveStartsFromACleanErrorCode) {
  // What an earlier operation leaves behind must not stop a save.
  struct Case {
    const char *what;
    std::function<void(TScanPointsCatalog &)> leave;
  };
  const Case cases[] = {
      {"error code",
       [](TScanPointsCatalog &cat) {
         cat.InitLayerData(7, 0, 0, TDataMapType::dmtOriginal);
         ASSERT_EQ(cat.ErrorCode(), 2019);
       }},
      // A stop asked while no catalog operation ran (the keeper passes any
      // stop to its active scan).
      {"stop request", [](TScanPointsCatalog &cat) { cat.StopProc(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scan sc(TwoCubes());
    TScanPointsCatalog &cat = *sc.cat;
    cat.CreateCopyFile();
    c.leave(cat);
    cat.GetCube(0)->SetModified(true);
    cat.GetCube(1)->SetModified(true);
    cat.Save();
    EXPECT_EQ(cat.ErrorCode(), 0);
    EXPECT_FALSE(cat.GetCube(0)->Modified());
    EXPECT_FALSE(cat.GetCube(1)->Modified());
  }
}

TEST(CatalogSave, SavingAScanWhoseOpeningWasStoppedKeepsEveryCube) {
  Scan sc(TwoCubes());
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName(sc.path.string());
  cat.SetOnProcChange([&](int p) {
    if (p > 0)
      cat.StopProc();
  });
  cat.Open(false);
  ASSERT_EQ(cat.ErrorCode(), 1);
  ASSERT_EQ(cat.CubeCount(), 1);
  cat.SetOnProcChange(nullptr);
  cat.ClearTransformMatrix();
  cat.Save();
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_EQ(fixture::I32(sc.PlainHeader(), 4 * 49), 2);
  cat.Close();
  sc.Reopen();
  EXPECT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_EQ(sc.cat->CubeCount(), 2);
}

// Three cubes whose every point gets a new colour in the working copy, and a
// new transform: what a save at a door has to write.
void EditThreeCubes(TScanPointsCatalog &aCat) {
  aCat.CreateCopyFile();
  for (int32_t i = 0; i < aCat.CubeCount(); ++i) {
    aCat.InitLayerData(i, 0, 0, TDataMapType::dmtBoth);
    ASSERT_EQ(aCat.ErrorCode(), 0);
    TScanPointsLayer &l = *aCat.GetCube(i)->GetLayer(0);
    for (uint32_t p = 0; p < l.CountPoints(); ++p)
      StoreU32(l.PointsCopy() + 4 * p, 0x0A000000u | (0x100u * (i + 1) + p));
    aCat.GetCube(i)->SetModified(true);
  }
  TTransformMatrix m;
  m[0] = m[5] = m[10] = m[15] = 1;
  m[3] = 12.5;
  aCat.ApplyMatrix(m);
}

// The files of a folder, by name.
std::vector<std::string> FilesIn(const std::filesystem::path &aDir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(aDir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save stopped between two cubes, or failing at a later cube, leaves the
// file as it was, byte for byte and the same file, with no copy left beside
// it; the scan keeps every change and a later save writes them all. (A door
// whose "Saving..." window was cancelled, then answered No, closes the scan
// over a whole file.)
TEST(CatalogSave, AStopOrFailureBetweenCubesLeavesTheFileAsItWas) {
  struct TCase {
    const char *Name;
    std::function<void(TScanPointsCatalog &)> Disturb;
    int32_t Code;
  };
  const TCase cases[] = {
      {"stopped after the first cube", [](TScanPointsCatalog &c) { c.SetOnProcChange([&c](int) { c.StopProc(); }); },
       1},
      {"stopped after the second cube",
       [](TScanPointsCatalog &c) {
         c.SetOnProcChange([&c](int p) {
           if (p > 50)
             c.StopProc();
         });
       },
       1},
      // The last cube's colours cannot be read from the working copy.
      {"failing at the last cube", [](TScanPointsCatalog &c) { c.GetCube(2)->SetOffSetCopy(int64_t(1) << 40); },
       2022},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    TScan s = TwoCubes();
    s.Cubes.push_back(s.Cubes[0]);
    Scan sc(s);
    const std::string before = fixture::Content(sc.path);
    const std::string beforeHeader = sc.PlainHeader();
    const auto identity = platform::FileIdentityOf(sc.path);
    const std::vector<std::string> folder = FilesIn(sc.dir.Path());
    TScanPointsCatalog &cat = *sc.cat;
    EditThreeCubes(cat);
    const std::string workingCopy = cat.FileCopyName();
    const int64_t copyBlock2 = cat.GetCube(2)->OffSetCopy();
    k.Disturb(cat);
    cat.Save();
    EXPECT_EQ(cat.ErrorCode(), k.Code);
    EXPECT_TRUE(fixture::Content(sc.path) == before) << "the file as it was";
    EXPECT_TRUE(sc.PlainHeader() == beforeHeader);
    EXPECT_TRUE(platform::FileIdentityOf(sc.path) == identity) << "the same file, not a copy";
    std::vector<std::string> now = FilesIn(sc.dir.Path());
    now.erase(std::remove(now.begin(), now.end(), std::filesystem::path(workingCopy).filename().string()), now.end());
    EXPECT_EQ(now, folder) << "no copy left beside it";
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(cat.GetCube(i)->Modified()) << i;
    EXPECT_TRUE(cat.MatrixChanged());
    EXPECT_FALSE(cat.FileReplaced());

    // Saved again undisturbed, every change lands.
    cat.SetOnProcChange(nullptr);
    cat.GetCube(2)->SetOffSetCopy(copyBlock2);
    cat.Save();
    ASSERT_EQ(cat.ErrorCode(), 0);
    EXPECT_FALSE(cat.Modified());
    EXPECT_FALSE(cat.FileReplaced());
    const std::string after = fixture::Content(sc.path);
    for (int i = 0; i < 3; ++i) {
      const int64_t data = cat.GetCube(i)->OffSet();
      for (uint32_t p = 0; p < cat.GetCube(i)->GetLayer(0)->CountPoints(); ++p)
        EXPECT_EQ(fixture::U32(after, fixture::ContentPos(data + 10 * p)), 0x0A000000u | (0x100u * (i + 1) + p))
            << i << " " << p;
    }
    EXPECT_EQ(fixture::F64(sc.PlainHeader(), 64 + 8 * 3), 12.5);
    // The scan reads its points from the saved file it now maps.
    cat.InitLayerData(1, 0, 0, TDataMapType::dmtOriginal);
    EXPECT_EQ(LoadU32(cat.GetCube(1)->GetLayer(0)->Points()), 0x0A000200u);
    EXPECT_EQ(FilesIn(sc.dir.Path()).size(), folder.size() + 1) << "the file and the working copy";
    sc.Reopen();
    EXPECT_EQ(sc.cat->ErrorCode(), 0);
  }
}

// A save keeps what the file is on disk besides its bytes: its permission
// bits, and a name that is a link stays a link to the saved file.
TEST(CatalogSave, ASaveKeepsTheFilesModeAndALinkedName) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "opened through a link" : "opened by its own name");
    Scan sc(TwoCubes());
    namespace fs = std::filesystem;
    fs::permissions(sc.path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path real = sc.path;
    if (linked) {
      fs::create_directory(sc.dir / "survey");
      fs::create_symlink(real, sc.dir / "survey" / "hall.qpf");
      sc.path = sc.dir / "survey" / "hall.qpf";
      sc.Reopen();
      ASSERT_EQ(sc.cat->ErrorCode(), 0);
    }
    EditThreeCubes(*sc.cat);
    sc.cat->Save();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::is_symlink(sc.path), linked);
    EXPECT_EQ(fixture::U32(fixture::Content(real), fixture::ContentPos(sc.cat->GetCube(0)->OffSet())), 0x0A000100u);
    EXPECT_FALSE(sc.cat->FileReplaced());
    EXPECT_FALSE(fs::exists(sc.dir / "~tmp_hall.qpf"));
  }
}

TEST(CatalogSave, UpdateScanPosKeepsTheHeaderReadable) {
  Scan sc(TwoCubes());
  sc.cat->UpdateScanPos({1.5, 2.5, -0.25});
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  sc.Reopen();
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_DOUBLE_EQ(sc.cat->ScanerPos().X, 1.5);
  EXPECT_DOUBLE_EQ(sc.cat->ScanerPos().Z, -0.25);
  EXPECT_EQ(fixture::I32(sc.PlainHeader(), 60), -2500);
}

TEST(CatalogSave, RebuiltUpLayerNumbersPointsByTheirTopLevel) {
  TScan s = TwoCubes();
  s.Cubes[1].Deleted = {3}; // every point of cube 1 deleted
  Scan sc(s);
  TScanPointsCatalog &cat = *sc.cat;
  cat.CreateCopyFile();
  cat.CreateNewUpLayer(true);
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_TRUE(cat.UpLayerModified());
  EXPECT_EQ(cat.UpLayer().PointCount(), 11);
  cat.InitUpLayer(TDataMapType::dmtCopy);
  const uint8_t *up = cat.UpLayerCopyData();
  // Cube 0: records 8 | 4 | 2 6 | 1 3 5 7 -> numbers 8, 4, 2, 2, 1, 1, 1, 1;
  // X = 10,000 x (1.0 + X / 10,000).
  const uint32_t num0[8] = {8, 4, 2, 2, 1, 1, 1, 1};
  const uint32_t who0[8] = {8, 4, 2, 6, 1, 3, 5, 7};
  for (int p = 0; p < 8; ++p) {
    const RScanPoint r = ReadScanPoint(up + 20 * p);
    EXPECT_EQ(r.Number, num0[p]) << p;
    EXPECT_EQ(r.X, int32_t(10000 + 100 * who0[p])) << p;
    EXPECT_EQ(r.Clr, 0x0A000000u | who0[p]) << p;
  }
  // Cube 1 (levels 3/2/1/1): numbers 8, 2, 1, all marked deleted.
  const uint32_t num1[3] = {8, 2, 1};
  for (int p = 0; p < 3; ++p) {
    const RScanPoint r = ReadScanPoint(up + 20 * (8 + p));
    EXPECT_EQ(r.Number, num1[p]);
    EXPECT_EQ(r.Clr >> 24, 255u);
  }
  EXPECT_EQ(ReadScanPoint(up + 20 * 8).X, -30000 + 16);

  cat.Save();
  ASSERT_EQ(cat.ErrorCode(), 0);
  EXPECT_FALSE(cat.UpLayerModified());
  EXPECT_EQ(fixture::I32(sc.PlainHeader(), 232), 11);
  EXPECT_EQ(fixture::U32(fixture::ReadAt(sc.path, 400 + 20 * 3, 4), 0), 2u);
  sc.Reopen();
  EXPECT_EQ(sc.cat->UpLayer().PointCount(), 11);
}

TEST(CatalogSave, RebuiltUpLayerTakesTheFirstLevelUnderTwoMillion) {
  TScan s;
  TCube c;
  c.SparseCounts = {5000000, 2500000, 1250000, 0};
  s.Cubes = {c};
  Scan sc(s);
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  sc.cat->CreateCopyFile();
  sc.cat->CreateNewUpLayer(true);
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_EQ(sc.cat->UpLayer().PointCount(), 1250000);
  sc.cat->InitUpLayer(TDataMapType::dmtCopy);
  EXPECT_EQ(ReadScanPoint(sc.cat->UpLayerCopyData() + 20 * 1249999).Number, 4u);

  TScan big;
  big.LayerCount = 1;
  TCube b;
  b.SparseCounts = {2000000};
  big.Cubes = {b};
  Scan sb(big);
  sb.cat->CreateCopyFile();
  sb.cat->CreateNewUpLayer(true);
  EXPECT_EQ(sb.cat->ErrorCode(), 2015);
  EXPECT_EQ(sb.cat->UpLayer().PointCount(), 0);
  EXPECT_FALSE(sb.cat->UpLayerModified());
}

TEST(CatalogSave, SavingNothingChangedWritesNothing) {
  Scan sc(TwoCubes());
  const std::string before = fixture::Content(sc.path);
  int changes = 0;
  std::vector<int> progress;
  sc.cat->SetOnChange([&] { ++changes; });
  sc.cat->SetOnProcChange([&](int p) { progress.push_back(p); });
  sc.cat->Save();
  EXPECT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(progress.back(), 100);
  sc.cat->Close();
  EXPECT_TRUE(fixture::Content(sc.path) == before);
}

} // namespace

namespace {

TEST(CatalogSave, OperationsWithoutTheirViewsReportTheirCodes) {
  Scan sc(TwoCubes());
  TScanPointsCatalog &cat = *sc.cat;
  const uint32_t word = 1;
  cat.WriteBuffer(0, &word, 4, 0); // no working copy yet
  EXPECT_EQ(cat.ErrorCode(), 2023);
  cat.InitLayerData(0, 0, 0, TDataMapType::dmtCopy);
  EXPECT_EQ(cat.ErrorCode(), 2019);
  cat.InitUpLayer(TDataMapType::dmtBoth);
  EXPECT_EQ(cat.ErrorCode(), 2019);
  cat.CreateNewUpLayer(true); // nowhere to write
  EXPECT_EQ(cat.ErrorCode(), 2015);

  cat.SetTempDir((sc.dir / "missing" / "folder").string());
  cat.CreateCopyFile();
  EXPECT_EQ(cat.ErrorCode(), 2013);
  EXPECT_FALSE(cat.CopyCreated());

  // After a header-only opening nothing stays mapped: the header cannot be
  // rewritten.
  sc.cat->Open(true);
  ASSERT_EQ(cat.ErrorCode(), 0);
  cat.ClearTransformMatrix();
  cat.Save();
  EXPECT_EQ(cat.ErrorCode(), 2020);
  cat.UpdateScanPos({1, 1, 1});
  EXPECT_EQ(cat.ErrorCode(), 2020);
}

// Gives the first point of aCube the colour aColour, in the working copy.
void Recolour(TScanPointsCatalog &aCat, int32_t aCube, uint32_t aColour) {
  aCat.CreateCopyFile();
  aCat.InitLayerData(aCube, 0, 0, TDataMapType::dmtBoth);
  TScanPointsLayer &l = *aCat.GetCube(aCube)->GetLayer(0);
  for (uint32_t p = 0; p < l.CountPoints(); ++p)
    StoreU32(l.PointsCopy() + 4 * p, LoadU32(l.Points() + 10 * p));
  StoreU32(l.PointsCopy(), aColour);
  aCat.GetCube(aCube)->SetModified(true);
}

// Two programs (here two catalogs) saving one scan at once: the second is
// told that the file is being saved and keeps its edits, the file holds the
// first one's edits only, and the second's go whole under another name. Both
// saves writing one shared temporary file mixed the two, or ended the first
// with SIGBUS when the second truncated it under its mapping. The same on
// a network share, whose lock needs a descriptor open for writing.
class CatalogSaveLocks : public ::testing::TestWithParam<platform::TFlockFunction> {};

TEST_P(CatalogSaveLocks, TwoSavesOfOneScanDoNotMix) {
  namespace fs = std::filesystem;
  const cvxtest::TFlockStandIn standIn(GetParam());
  Scan sc(TwoCubes());
  TScanPointsCatalog_2_0 other;
  other.SetFileName(sc.path.string());
  other.SetTempDir(sc.dir.Path().string());
  other.Open(false);
  ASSERT_EQ(other.ErrorCode(), 0);
  const std::string before = fixture::Content(sc.path);
  Recolour(*sc.cat, 0, 0x0A111111u);
  Recolour(other, 1, 0x0A222222u);
  ASSERT_EQ(sc.cat->ErrorCode() + other.ErrorCode(), 0);
  int32_t whileFirstSaves = -1;
  sc.cat->SetOnProcChange([&](int) {
    if (whileFirstSaves < 0) {
      other.Save();
      whileFirstSaves = other.ErrorCode();
    }
  });
  sc.cat->Save();
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_EQ(whileFirstSaves, kErrSavedElsewhere);
  EXPECT_TRUE(other.Modified());
  std::string first = before;
  fixture::PutU32(first, fixture::ContentPos(sc.cat->GetCube(0)->OffSet()), 0x0A111111u);
  EXPECT_TRUE(fixture::Content(sc.path) == first) << "the first save's edit only";

  // Afterwards the file is another than the second one opened: it is not
  // saved over, and goes whole under another name.
  other.Save();
  EXPECT_EQ(other.ErrorCode(), kErrFileReplaced);
  const fs::path kept = sc.dir / "hall_other.qpf";
  other.SaveAs(kept.string());
  ASSERT_EQ(other.ErrorCode(), 0);
  std::string second = before;
  fixture::PutU32(second, fixture::ContentPos(other.GetCube(1)->OffSet()), 0x0A222222u);
  EXPECT_TRUE(fixture::Content(kept) == second) << "the second save's edit only";
  EXPECT_TRUE(fixture::Content(sc.path) == first);
}

INSTANTIATE_TEST_SUITE_P(, CatalogSaveLocks,
                         ::testing::Values(platform::TFlockFunction(nullptr), &cvxtest::NetworkShareFlock),
                         [](const ::testing::TestParamInfo<platform::TFlockFunction> &aInfo) {
                           return std::string(aInfo.param ? "NetworkShare" : "LocalDisk");
                         });

namespace {

struct TUnguardedCase {
  const char *Name;
  platform::TFlockFunction Flock; // nullptr: the local disk's own flock
  bool Guarded;                   // the lock keeps two saves apart
  bool Told;                      // the share is known to give no locks
  bool Kept = false;              // the client keeps attributes (sshfs, NFS)
};

class CatalogSaveUnguarded : public ::testing::TestWithParam<TUnguardedCase> {};

} // namespace

// Two machines saving one scan where the share gives no lock (ENOLCK), or
// gives each machine locks only it sees (sshfs, NFS mounted "nolock"), and
// also where the client keeps the file's attributes (sshfs, NFS: a look at
// the name shows the same file, size and time after the other's rename): the
// other machine's save begins and ends while this one writes its copy, and
// renames first. This save, renaming second, is refused (2038) instead of
// putting its copy over the other's: the file holds the other's edit only,
// this scan keeps its edits and its working copy, and no save's copy is
// left beside the file; saved under another name, its edit is there whole.
// Where the disk's lock keeps them apart, the other is refused at once and
// this one saves, as before. The first save in a folder whose share says it
// gives no locks carries the notice that says what that means, once.
TEST_P(CatalogSaveUnguarded, TheLaterOfTwoSavesIsRefusedAndKeepsItsEdits) {
  namespace fs = std::filesystem;
  const TUnguardedCase &c = GetParam();
  if (c.Kept && !cvxtest::RunUnderCachedAttributes())
    return;
  const cvxtest::TFlockStandIn standIn(c.Flock);
  Scan sc(TwoCubes());
  // This machine's client keeps the attributes from its first look on,
  // before the scan opens; the other machine's looks pass them by.
  std::optional<cvxtest::TCachedAttributes> keptAttributes;
  std::optional<cvxtest::TCachedAttributes::TOtherClient> otherClient;
  // The working copies lie in a local folder, as the program's do.
  const cvxtest::TempDir local;
  if (c.Kept) {
    keptAttributes.emplace(sc.dir.Path());
    sc.Reopen();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    sc.cat->SetTempDir(local.Path().string());
    otherClient.emplace();
  }
  TScanPointsCatalog_2_0 other;
  other.SetFileName(sc.path.string());
  other.SetTempDir((c.Kept ? local / "other" : sc.dir / "other").string());
  fs::create_directory(c.Kept ? local / "other" : sc.dir / "other");
  other.Open(false);
  otherClient.reset();
  ASSERT_EQ(other.ErrorCode(), 0);
  const std::string before = fixture::Content(sc.path);
  Recolour(*sc.cat, 0, 0x0A111111u);
  Recolour(other, 1, 0x0A222222u);
  ASSERT_EQ(sc.cat->ErrorCode() + other.ErrorCode(), 0);
  std::string mine = before, theirs = before;
  fixture::PutU32(mine, fixture::ContentPos(sc.cat->GetCube(0)->OffSet()), 0x0A111111u);
  fixture::PutU32(theirs, fixture::ContentPos(other.GetCube(1)->OffSet()), 0x0A222222u);

  int32_t othersSave = -1;
  sc.cat->SetOnProcChange([&](int) {
    if (othersSave >= 0)
      return;
    const cvxtest::TOtherMachine there;
    std::optional<cvxtest::TCachedAttributes::TOtherClient> client;
    if (c.Kept)
      client.emplace();
    other.Save();
    othersSave = other.ErrorCode();
  });
  sc.cat->Save();
  auto copiesBeside = [&] {
    int n = 0;
    for (const std::string &name : FilesIn(sc.dir.Path()))
      n += platform::IsSiblingTempName(name);
    return n;
  };
  EXPECT_EQ(copiesBeside(), 0);
  if (c.Guarded) {
    EXPECT_EQ(othersSave, kErrSavedElsewhere);
    EXPECT_EQ(sc.cat->ErrorCode(), 0);
    EXPECT_TRUE(fixture::Content(sc.path) == mine) << "this save's edit only";
    return;
  }
  EXPECT_EQ(othersSave, 0);
  EXPECT_FALSE(other.Modified());
  EXPECT_EQ(sc.cat->ErrorCode(), kErrFileReplaced);
  EXPECT_NE(sc.cat->SaveFault().find("was replaced or rewritten by another program"), std::string::npos)
      << sc.cat->SaveFault();
  EXPECT_TRUE(sc.cat->Modified()) << "the edits are kept";
  EXPECT_TRUE(fs::exists(sc.cat->FileCopyName())) << "and the working copy that holds them";
  // On a share every save packs the header with a fresh key: the same
  // header words under another key.
  const auto holds = [&](const std::string &aFile, const std::string &aExpected) {
    if (!c.Kept)
      return aFile == aExpected;
    std::string plainFile, plainExpected;
    return aFile.substr(400) == aExpected.substr(400) && fixture::Unscramble(aFile, plainFile) &&
           fixture::Unscramble(aExpected, plainExpected) && plainFile.substr(0, 240) == plainExpected.substr(0, 240);
  };
  EXPECT_TRUE(holds(fixture::Content(sc.path), theirs)) << "the other save's edit only";
  // The notice goes with the first save in the folder, and only once.
  const std::string notice = other.SaveNotice() + sc.cat->SaveNotice();
  EXPECT_EQ(notice.empty(), !c.Told) << notice;
  if (c.Told) {
    EXPECT_EQ(notice, "The folder " + sc.dir.Path().string() +
                          " is on a share that gives no locks: two people saving one scan at once are told apart "
                          "only at the end of a save (the second is refused and keeps its edits).");
  }

  // Also while the client keeps the attributes (the same file number, a new
  // header at the name), the descriptor kept from the opening reads the
  // scan's own bytes: the file is told as one renamed over, which the scan
  // still maps, and the edits go under another name.
  if (!c.Guarded)
    EXPECT_TRUE(sc.cat->FileReplaced());
  if (c.Kept)
    EXPECT_EQ(sc.cat->FileChange(), TScanPointsCatalog::TFileChange::fcRenamedOver);
  const fs::path kept = sc.dir / "hall_mine.qpf";
  sc.cat->SaveAs(kept.string());
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_TRUE(holds(fixture::Content(kept), mine)) << "this save's edit, whole";
  EXPECT_TRUE(holds(fixture::Content(sc.path), theirs));
  EXPECT_EQ(copiesBeside(), 0);
  EXPECT_TRUE(sc.cat->SaveNotice().empty()) << "told once for the folder";
}

INSTANTIATE_TEST_SUITE_P(, CatalogSaveUnguarded,
                         ::testing::Values(TUnguardedCase{"LocalDisk", nullptr, true, false},
                                           TUnguardedCase{"NoLockService", cvxtest::NoLockServiceFlock, false, true},
                                           TUnguardedCase{"ClientLocalLocks", cvxtest::ClientLocalFlock, false, false},
                                           TUnguardedCase{"ClientLocalLocksKeptAttributes", cvxtest::ClientLocalFlock,
                                                          false, false, true}),
                         [](const ::testing::TestParamInfo<TUnguardedCase> &aInfo) {
                           return std::string(aInfo.param.Name);
                         });

// A save's copy removed by another program while the save writes it: the
// save fails saying so, the file stays as it was and the scan keeps its
// edits.
TEST(CatalogSave, ACopyRemovedByAnotherProgramIsToldSo) {
  Scan sc(TwoCubes());
  const std::string before = fixture::Content(sc.path);
  EditThreeCubes(*sc.cat);
  bool removed = false;
  sc.cat->SetOnProcChange([&](int) {
    for (const std::string &name : FilesIn(sc.dir.Path()))
      if (!removed && platform::IsSiblingTempName(name))
        removed = std::filesystem::remove(sc.dir / name);
  });
  sc.cat->Save();
  ASSERT_TRUE(removed);
  EXPECT_EQ(sc.cat->ErrorCode(), kErrFileSave);
  EXPECT_NE(sc.cat->SaveFault().find("Another program removed the save's copy of " + sc.path.string()),
            std::string::npos)
      << sc.cat->SaveFault();
  EXPECT_TRUE(sc.cat->Modified());
  EXPECT_TRUE(fixture::Content(sc.path) == before);
}

// A file of the user's and a link to another file, at the name the save
// once used for its copy: neither is written nor followed, and the scan's
// file stays a file of its own.
TEST(CatalogSave, WhatStandsAtTheOldCopyNameIsLeftAlone) {
  namespace fs = std::filesystem;
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    Scan sc(TwoCubes());
    const fs::path planted = sc.dir / "~tmp_hall.qpf";
    cvxtest::WriteFileBytes(sc.dir / "notes.txt", "the user's notes");
    if (link)
      fs::create_symlink(sc.dir / "notes.txt", planted);
    else
      cvxtest::WriteFileBytes(planted, "the user's own file");
    EditThreeCubes(*sc.cat);
    sc.cat->Save();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    EXPECT_FALSE(fs::is_symlink(sc.path));
    EXPECT_EQ(fixture::U32(fixture::Content(sc.path), fixture::ContentPos(sc.cat->GetCube(0)->OffSet())),
              0x0A000100u);
    EXPECT_EQ(fs::is_symlink(planted), link);
    EXPECT_EQ(cvxtest::ReadFileBytes(planted), link ? "the user's notes" : "the user's own file");
    EXPECT_EQ(cvxtest::ReadFileBytes(sc.dir / "notes.txt"), "the user's notes");
  }
}

// A save killed while it writes its copy (kill -9): the scan's file is the
// old one, "Add folder" lists the scan once, and opening the scan again
// removes the copy.
TEST(CatalogSave, AKilledSavesCopyIsNeverASecondScan) {
  TScan s = TwoCubes();
  s.Cubes.push_back(s.Cubes[0]);
  Scan sc(s);
  const std::string before = fixture::Content(sc.path);
  sc.cat->Close();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(sc.path.string());
    cat.SetTempDir(sc.dir.Path().string());
    cat.Open(false);
    EditThreeCubes(cat);
    cat.SetOnProcChange([](int) { ::raise(SIGKILL); });
    cat.Save();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto copies = [&] {
    int n = 0;
    for (const std::string &name : FilesIn(sc.dir.Path()))
      n += platform::IsSiblingTempName(name);
    return n;
  };
  EXPECT_EQ(copies(), 1) << "the killed save's copy";
  EXPECT_TRUE(fixture::Content(sc.path) == before);
  EXPECT_EQ(platform::ListFolderTree(sc.dir.Path().string() + "/", "*.qpf", nullptr),
            std::vector<std::string>{sc.path.string()});
  sc.Reopen();
  ASSERT_EQ(sc.cat->ErrorCode(), 0);
  EXPECT_EQ(copies(), 0);
}

// A folder that takes no new file, holding a scan's file the user may write,
// and a working folder of the user's. Root writes every folder: the body
// then runs as an unprivileged user in a child (cvxtest::RunUnprivileged),
// with the file handed to that user; anyone else gets a read-only folder.
struct TInPlaceFolder {
  cvxtest::TempDir dir;
  std::filesystem::path folder = dir / "survey", work = dir / "work", file = folder / "hall.qpf";
  explicit TInPlaceFolder(const TScan &aScan) {
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(work);
    fixture::WriteScan(file, aScan);
    cvxtest::ShareWithUnprivileged(dir.Path());
    cvxtest::ShareWithUnprivileged(work, true);
    if (::geteuid() == 0) {
      ::chmod(folder.c_str(), 0755);
      EXPECT_EQ(::chown(file.c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
    } else {
      ::chmod(folder.c_str(), 0555);
    }
  }
  ~TInPlaceFolder() { ::chmod(folder.c_str(), 0755); }
  std::unique_ptr<TScanPointsCatalog_2_0> Open() const {
    auto cat = std::make_unique<TScanPointsCatalog_2_0>();
    cat->SetFileName(file.string());
    cat->SetTempDir(work.string());
    cat->Open(false);
    return cat;
  }
  // Runs aBody as the user who may write the file but not the folder; its
  // text, or a skip reason starting with "skip:".
  std::string Run(const std::function<std::string()> &aBody) const {
    const cvxtest::RUnprivilegedRun r = cvxtest::RunUnprivileged([&]() -> std::string {
      if (::access(folder.c_str(), W_OK) == 0)
        return "skip: the folder takes new files";
      return aBody();
    });
    return r.Ran ? r.Output : "skip: " + r.Failure;
  }
};

// The points of the three cubes that hold the colours EditThreeCubes gives
// them, counted in the file; the cubes lie where aLayout (a catalog of the
// file) says, else where a catalog opened now finds them.
int EditedPointsIn(const std::filesystem::path &aFile, const TScanPointsCatalog *aLayout = nullptr) {
  const std::string content = fixture::Content(aFile);
  TScanPointsCatalog_2_0 opened;
  if (!aLayout) {
    opened.SetFileName(aFile.string());
    opened.SetTempDir(aFile.parent_path().string());
    opened.Open(false);
    aLayout = &opened;
  }
  int n = 0;
  for (int32_t i = 0; i < aLayout->CubeCount(); ++i)
    for (uint32_t p = 0; p < aLayout->GetCube(i)->GetLayer(0)->CountPoints(); ++p)
      n += fixture::U32(content, fixture::ContentPos(aLayout->GetCube(i)->OffSet() + 10 * p)) ==
           (0x0A000000u | (0x100u * (i + 1) + p));
  return n;
}

// A scan's file the user may write, in a folder the user may not: no copy
// can be made beside it, and the save can only write into the file itself,
// which a crash or kill during the save leaves half old, half new. The
// first such save of the scan writes nothing and waits for the user's word
// (2044, the edits kept): Yes saves into the file, the same file, and later
// saves follow without a question; another name saves the scan elsewhere and
// leaves the file as it was.
TEST(CatalogSave, AWritableFileInAFolderThatIsNotIsSavedInPlaceOnTheUsersWord) {
  namespace fs = std::filesystem;
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "another name");
    TScan s = TwoCubes();
    s.Cubes.push_back(s.Cubes[0]);
    TInPlaceFolder f(s);
    const auto identity = platform::FileIdentityOf(f.file);
    const std::string before = fixture::Content(f.file);
    const fs::path elsewhere = f.work / "hall_edited.qpf";
    const std::string out = f.Run([&]() -> std::string {
      auto cat = f.Open();
      if (cat->ErrorCode() != 0)
        return "open " + std::to_string(cat->ErrorCode());
      EditThreeCubes(*cat);
      std::string r;
      cat->Save();
      r += std::to_string(cat->ErrorCode()) + (cat->Modified() ? " modified" : " saved") +
           (cat->SavesInPlace() ? " in place" : "") + (fixture::Content(f.file) == before ? " untouched" : " written");
      if (yes) {
        cat->SetSaveInPlaceAllowed(true);
        cat->Save();
      } else {
        cat->SaveAs(elsewhere.string());
      }
      r += " | " + std::to_string(cat->ErrorCode()) + (cat->Modified() ? " modified" : " saved");
      if (yes) {
        // A later edit goes in without a question, and the file is still
        // the one this catalog wrote: its own save is no other program's.
        StoreU32(cat->GetCube(1)->GetLayer(0)->PointsCopy(), 0x0A000200u);
        cat->GetCube(1)->SetModified(true);
        cat->Save();
        r += " | " + std::to_string(cat->ErrorCode()) + (cat->Modified() ? " modified" : " saved");
      }
      return r;
    });
    if (out.rfind("skip:", 0) == 0)
      GTEST_SKIP() << out;
    EXPECT_EQ(out, yes ? "2044 modified in place untouched | 0 saved | 0 saved" : "2044 modified in place untouched | 0 saved");
    EXPECT_TRUE(platform::FileIdentityOf(f.file) == identity) << "the same file";
    EXPECT_EQ(FilesIn(f.folder), std::vector<std::string>{"hall.qpf"});
    if (yes) {
      EXPECT_EQ(EditedPointsIn(f.file), 19);
    } else {
      EXPECT_TRUE(fixture::Content(f.file) == before);
      EXPECT_EQ(EditedPointsIn(elsewhere), 19);
    }
  }
}

// A save into the file itself cannot stop half-way: a stop asked for at any
// cube is refused (StopRefused) and the file holds the whole edit, never a
// part. Beside it, AStopOrFailureBetweenCubesLeavesTheFileAsItWas: a save
// through a copy stops and leaves the old file.
TEST(CatalogSave, AStopAskedOfAnInPlaceSaveIsRefused) {
  for (const int at : {1, 2, 3}) {
    SCOPED_TRACE("stop asked at cube " + std::to_string(at));
    TScan s = TwoCubes();
    s.Cubes.push_back(s.Cubes[0]);
    TInPlaceFolder f(s);
    const std::string out = f.Run([&]() -> std::string {
      auto cat = f.Open();
      EditThreeCubes(*cat);
      cat->SetSaveInPlaceAllowed(true);
      int reports = 0;
      TScanPointsCatalog *c = cat.get();
      cat->SetOnProcChange([&reports, at, c](int) {
        if (++reports == at)
          c->StopProc();
      });
      cat->Save();
      return std::to_string(cat->ErrorCode()) + (cat->StopRefused() ? " refused" : " stopped") +
             (cat->Modified() ? " modified" : " saved");
    });
    if (out.rfind("skip:", 0) == 0)
      GTEST_SKIP() << out;
    EXPECT_EQ(out, "0 refused saved");
    EXPECT_EQ(EditedPointsIn(f.file), 19) << "every edited point, none of the old";
    EXPECT_EQ(fixture::F64(Scan::PlainHeaderOf(f.file), 64 + 8 * 3), 12.5) << "the transform too";
  }
}

// Two programs (here two catalogs) on one scan in such a folder: the second
// one's save would write its copy of every cube it changed over the file the
// first one saved. It is refused as a save into a replaced file is (2038),
// with its edits kept; the file holds the first one's save only. Under
// another name its edits are saved, and the save says that the parts it did
// not edit may hold the other's writes (the file it opened now holds the
// first one's points, which the copy takes).
TEST(CatalogSave, AnInPlaceSaveIntoAFileAnotherProgramSavedIsRefused) {
  namespace fs = std::filesystem;
  TScan s = TwoCubes();
  s.Cubes.push_back(s.Cubes[0]);
  TInPlaceFolder f(s);
  const std::string before = fixture::Content(f.file);
  const fs::path kept = f.work / "hall_second.qpf";
  const std::string out = f.Run([&]() -> std::string {
    auto first = f.Open();
    auto second = f.Open();
    first->SetSaveInPlaceAllowed(true);
    second->SetSaveInPlaceAllowed(true);
    EditThreeCubes(*first);
    second->CreateCopyFile();
    second->InitLayerData(1, 0, 0, TDataMapType::dmtBoth);
    TScanPointsLayer &l = *second->GetCube(1)->GetLayer(0);
    for (uint32_t p = 0; p < l.CountPoints(); ++p)
      StoreU32(l.PointsCopy() + 4 * p, 0x0A777777u);
    second->GetCube(1)->SetModified(true);
    first->Save();
    std::string r = std::to_string(first->ErrorCode());
    second->Save();
    r += " " + std::to_string(second->ErrorCode()) + (second->Modified() ? " modified" : " saved");
    second->SaveAs(kept.string());
    r += " " + std::to_string(second->ErrorCode());
    if (second->SaveHoldsOthers().find("the parts of the scan not edited here may hold that program's writes") !=
        std::string::npos)
      r += " told";
    return r;
  });
  if (out.rfind("skip:", 0) == 0)
    GTEST_SKIP() << out;
  EXPECT_EQ(out, "0 2038 modified 0 told");
  EXPECT_EQ(EditedPointsIn(f.file), 19) << "the first save whole";
  EXPECT_TRUE(fs::exists(kept)) << "the second one's edits kept";
  EXPECT_NE(fixture::Content(f.file), before);
}

// The save renamed its copy over the scan's file, but the scan cannot open
// the saved file again (here: the user made the file read-only while the
// scan was open, and the copy took its mode). The save is made: the file
// holds the edits, is the scan's own and no replaced one, and the code says
// so (2045); the scan keeps its edits marked, and once the file can be
// opened again the next save goes in and the scan goes on with it.
TEST(CatalogSave, ASavedFileThatCannotBeOpenedAgainIsStillTheScans) {
  TScan s = TwoCubes();
  s.Cubes.push_back(s.Cubes[0]);
  cvxtest::TempDir dir;
  const std::filesystem::path file = dir / "hall.qpf";
  fixture::WriteScan(file, s);
  cvxtest::ShareWithUnprivileged(dir.Path(), true);
  if (::geteuid() == 0)
    ASSERT_EQ(::chown(file.c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&]() -> std::string {
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(file.string());
    cat.SetTempDir(dir.Path().string());
    cat.Open(false);
    EditThreeCubes(cat);
    ::chmod(file.c_str(), 0444);
    cat.Save();
    std::string r = std::to_string(cat.ErrorCode()) + (cat.FileReplaced() ? " replaced" : " own") +
                    (cat.Modified() ? " marked" : " saved") + " " + std::to_string(EditedPointsIn(file, &cat));
    // The scan still shows its edits (from its working copy).
    cat.InitLayerData(1, 0, 0, TDataMapType::dmtBoth);
    r += LoadU32(cat.GetCube(1)->GetLayer(0)->PointsCopy()) == 0x0A000200u ? " shown" : " lost";
    ::chmod(file.c_str(), 0644);
    StoreU32(cat.GetCube(1)->GetLayer(0)->PointsCopy() + 4, 0x0A000777u);
    cat.Save();
    r += " | " + std::to_string(cat.ErrorCode()) + (cat.Modified() ? " marked" : " saved");
    cat.InitLayerData(1, 0, 0, TDataMapType::dmtOriginal);
    r += LoadU32(cat.GetCube(1)->GetLayer(0)->Points() + 10) == 0x0A000777u ? " reads the saved file" : " stale";
    return r;
  });
  if (!run.Ran)
    GTEST_SKIP() << run.Failure;
  EXPECT_EQ(run.Output, "2045 own marked 19 shown | 0 saved reads the saved file");
}

// A scan whose name takes 234 bytes (the longest a file name takes is 255)
// opens, is edited and saved: its working copy's name, the scan's name with
// a time stamp, passed 255 bytes ("Creating copy error!"). Beside it, a
// short name keeps its working copy's name as it was.
TEST(CatalogSave, AScanWithALongNameIsEditedAndSaved) {
  const std::string longStem = std::string(200, 'h') + "_north_facade_station_" + std::string(12, '7');
  ASSERT_EQ(longStem.size(), 234u);
  for (const std::string &stem : {std::string("hall"), longStem}) {
    SCOPED_TRACE(stem.size());
    TScan s = TwoCubes();
    s.Cubes.push_back(s.Cubes[0]);
    Scan sc(s);
    std::filesystem::rename(sc.path, sc.dir / (stem + ".qpf"));
    sc.path = sc.dir / (stem + ".qpf");
    sc.Reopen();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    EditThreeCubes(*sc.cat);
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    const std::string copy = std::filesystem::path(sc.cat->FileCopyName()).filename().string();
    EXPECT_LE(copy.size(), 255u);
    EXPECT_EQ(copy.rfind("~" + stem.substr(0, 150), 0), 0u) << copy;
    sc.cat->Save();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    EXPECT_EQ(EditedPointsIn(sc.path), 19);
  }
}

// A scan whose name takes nearly all of the file system's 255 bytes (here
// in two-byte letters) is edited and saved as one with a short name is: the
// names of its working copy and of its new copy are cut to fit, never inside
// a letter.
TEST(CatalogSave, AScanWithANameOfNearly255BytesIsEditedAndSaved) {
  namespace fs = std::filesystem;
  for (const size_t letters : {size_t(8), size_t(125)}) {
    SCOPED_TRACE(letters);
    std::string stem;
    for (size_t i = 0; i < letters; ++i)
      stem += "\u0449";
    cvxtest::TempDir dir;
    fs::create_directory(dir / "temp");
    const fs::path file = dir / (stem + ".qpf");
    fixture::WriteScan(file, TwoCubes());
    const std::string before = fixture::Content(file);
    TScanPointsCatalog_2_0 cat;
    cat.SetFileName(file.string());
    cat.SetTempDir((dir / "temp").string());
    cat.Open(false);
    ASSERT_EQ(cat.ErrorCode(), 0);
    EditThreeCubes(cat);
    ASSERT_EQ(cat.ErrorCode(), 0);
    cat.Save();
    EXPECT_EQ(cat.ErrorCode(), 0);
    EXPECT_FALSE(cat.Modified());
    EXPECT_NE(fixture::Content(file), before);
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"temp", stem + ".qpf"}));
  }
}

// A disk with too little room for a copy of the scan's file: the save says
// how much it needs and how much is free, and the file stays as it was; with
// room enough it saves (the test file is sparse: it takes less room than
// its copy). The small disk is a memory file system in a mount
// namespace of a child, which only root can make. A scan opened through a
// link on another disk is copied beside the file the link leads to: the
// message names that folder and its room, not the link's.
TEST(CatalogSave, AFullDiskSaysHowMuchRoomTheSaveNeeds) {
  namespace fs = std::filesystem;
  struct TCase {
    const char *Size;
    int32_t Code;
    bool Link;
  };
  for (const TCase &c : {TCase{"30m", kErrDiskFull, false}, TCase{"100m", 0, false}, TCase{"30m", kErrDiskFull, true}}) {
    SCOPED_TRACE(std::string(c.Size) + (c.Link ? " through a link" : ""));
    cvxtest::TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const cvxtest::RSmallDiskRun run = cvxtest::RunOnSmallDisk(disk, c.Size, [&] {
      const fs::path file = disk / "hall.qpf";
      fixture::WriteScan(file, TwoCubes());
      const std::string before = fixture::Content(file);
      const fs::path link = dir / "hall.qpf";
      if (c.Link)
        fs::create_symlink(file, link);
      TScanPointsCatalog_2_0 cat;
      cat.SetFileName((c.Link ? link : file).string());
      cat.SetTempDir(dir.Path().string());
      cat.Open(false);
      EditThreeCubes(cat);
      cat.Save();
      return std::to_string(cat.ErrorCode()) + "|" + cat.SaveFault() + "|" +
             (fixture::Content(file) == before ? "old" : "new") + "|" +
             std::to_string(std::distance(fs::directory_iterator(disk), fs::directory_iterator()));
    });
    if (!run.Mounted)
      GTEST_SKIP() << "no small file system can be mounted here (needs root)";
    ASSERT_TRUE(run.Ended);
    const std::string &report = run.Output;
    if (c.Code == 0) {
      EXPECT_EQ(report, "0||new|1");
      continue;
    }
    EXPECT_EQ(report.substr(0, report.find('|')), std::to_string(c.Code)) << report;
    EXPECT_NE(report.find("The save needs 40.0 MB free in " + disk.string()), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("; [0-9]+\\.[0-9] MB are free there\\.\\|old\\|1$"))) << report;
  }
}

} // namespace

namespace {

// Deletes the first aCount points of aCube, in the working copy.
void DeleteFirst(TScanPointsCatalog &aCat, int32_t aCube, uint32_t aCount) {
  aCat.CreateCopyFile();
  aCat.InitLayerData(aCube, 0, 0, TDataMapType::dmtBoth);
  TScanPointsCube &c = *aCat.GetCube(aCube);
  TScanPointsLayer &l = *c.GetLayer(0);
  for (uint32_t p = 0; p < l.CountPoints(); ++p)
    StoreU32(l.PointsCopy() + 4 * p, p < aCount ? 0xFF000000u : LoadU32(l.Points() + 10 * p));
  for (uint32_t p = 0; p < aCount; ++p)
    l.DeletePoint();
  c.SetModified(true);
}

// The deleted points of each cube of the scan file aPath, read afresh.
std::vector<int> DeletedByCube(const std::filesystem::path &aPath) {
  TScanPointsCatalog_2_0 cat;
  cat.SetFileName(aPath.string());
  cat.Open(false);
  EXPECT_EQ(cat.ErrorCode(), 0) << aPath;
  std::vector<int> deleted;
  for (int32_t i = 0; i < cat.CubeCount(); ++i) {
    cat.InitLayerData(i, 0, 0, TDataMapType::dmtOriginal);
    const TScanPointsLayer &l = *cat.GetCube(i)->GetLayer(0);
    int n = 0;
    for (uint32_t p = 0; p < l.CountPoints(); ++p)
      n += LoadU32(l.Points() + 10 * p) >> 24 == 0xFFu;
    deleted.push_back(n);
  }
  return deleted;
}

} // namespace

// Another program's save of the scan is renamed over the open scan's file,
// goes into the file itself (its folder takes no new file: its header gets
// a fresh key), or adds bytes at its end; then the user saves the scan
// under its name, which is refused with the edits kept, and under another.
// Renamed over, the opened file lives on in the scan's mapping: the new
// file holds the scan as opened and the user's deletions only, also where
// the client keeps the file's attributes and numbers files by path (the
// name then shows the same file with new bytes; the descriptor kept from
// the opening still reads the opened file's). Made longer, the scan's part
// is whole: the same. Written into, the mapping shows that program's
// points: the new file keeps the user's deletions beside them, and the
// save says so. The other program's file stays as it wrote it.
class CatalogSaveOthersWrite : public ::testing::TestWithParam<bool> {};

TEST_P(CatalogSaveOthersWrite, TheEditsGoUnderAnotherNameAndWhatElseIsThereIsTold) {
  namespace fs = std::filesystem;
  const bool keptAttributes = GetParam();
  if (keptAttributes && !cvxtest::RunUnderCachedAttributes())
    return;
  using TChange = TScanPointsCatalog::TFileChange;
  enum class TWrite { RenameOver, WriteInto, Append };
  struct TCase {
    const char *Name;
    TWrite Write;
    TChange Seen;
    std::vector<int> Kept; // deleted points by cube in the file saved under another name
    bool Told;             // the save says the new file may hold the other's writes
  };
  const TCase cases[] = {
      {"renamed over", TWrite::RenameOver, keptAttributes ? TChange::fcRenamedOver : TChange::fcReplaced, {3, 0},
       false},
      {"written into", TWrite::WriteInto, TChange::fcWrittenInto, {3, 2}, true},
      {"made longer", TWrite::Append, TChange::fcAppended, {3, 0}, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A client that keeps the attributes shows bytes added past the size it
    // kept to nobody, until it looks again.
    if (keptAttributes && c.Write == TWrite::Append)
      continue;
    Scan sc(TwoCubes());
    const cvxtest::TempDir local;
    std::optional<cvxtest::TCachedAttributes> kept;
    if (keptAttributes) {
      kept.emplace(sc.dir.Path());
      sc.Reopen();
      ASSERT_EQ(sc.cat->ErrorCode(), 0);
      sc.cat->SetTempDir(local.Path().string());
    }
    DeleteFirst(*sc.cat, 0, 3);
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    // The other program's save, made on a copy of the file and put in place.
    const fs::path theirs = local / "hall.qpf";
    fs::copy_file(sc.path, theirs);
    {
      TScanPointsCatalog_2_0 other;
      other.SetFileName(theirs.string());
      other.SetTempDir(local.Path().string());
      other.Open(false);
      DeleteFirst(other, 1, 2);
      other.Save();
      ASSERT_EQ(other.ErrorCode(), 0);
    }
    ASSERT_EQ(DeletedByCube(theirs), (std::vector<int>{0, 2}));
    // Saved by another machine or in place, its header has a fresh key.
    std::string header;
    ASSERT_TRUE(fixture::Unscramble(fixture::ReadAt(theirs, 0, 400), header));
    fixture::Scramble(header, 77);
    fixture::WriteAt(theirs, 0, header);
    {
      std::optional<cvxtest::TCachedAttributes::TOtherClient> client;
      if (keptAttributes)
        client.emplace();
      if (c.Write == TWrite::RenameOver) {
        const fs::path beside = sc.dir / "hall.qpf.theirs";
        fs::copy_file(theirs, beside);
        fs::rename(beside, sc.path);
      } else {
        // The whole file written where it lies, or bytes added at its end.
        const std::string bytes = c.Write == TWrite::WriteInto ? cvxtest::ReadFileBytes(theirs) : "appended";
        const int fd = ::open(sc.path.c_str(), O_WRONLY | (c.Write == TWrite::Append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
      }
    }
    const std::string onDisk = cvxtest::ReadFileBytes(sc.path);
    EXPECT_EQ(sc.cat->FileChange(), c.Seen);
    EXPECT_EQ(sc.cat->WrittenIntoElsewhere(), c.Write == TWrite::WriteInto);
    EXPECT_TRUE(sc.cat->SavableUnderAnotherName());
    sc.cat->Save();
    EXPECT_EQ(sc.cat->ErrorCode(), kErrFileReplaced) << sc.cat->SaveFault();
    EXPECT_TRUE(sc.cat->Modified()) << "the edits are kept";
    EXPECT_TRUE(cvxtest::ReadFileBytes(sc.path) == onDisk);
    const fs::path mine = sc.dir / "hall_mine.qpf";
    sc.cat->SaveAs(mine.string());
    ASSERT_EQ(sc.cat->ErrorCode(), 0) << sc.cat->SaveFault();
    std::printf("[ figures ] %s%s: deleted points by cube in the new file %d/%d (this scan's 3/0, the other's "
                "0/2)\n",
                c.Name, keptAttributes ? " (kept attributes)" : "", DeletedByCube(mine)[0], DeletedByCube(mine)[1]);
    EXPECT_TRUE(cvxtest::ReadFileBytes(sc.path) == onDisk) << "the other program's file as it wrote it";
    EXPECT_EQ(DeletedByCube(mine), c.Kept);
    EXPECT_EQ(fs::file_size(mine), fs::file_size(theirs)) << "the scan's bytes, without what was added";
    EXPECT_EQ(sc.cat->SaveHoldsOthers(),
              c.Told ? "Another program wrote the file " + sc.path.string() + " since the scan was opened: " +
                           mine.string() +
                           " holds the scan's edits, but the parts of the scan not edited here may hold that "
                           "program's writes."
                     : std::string());
    EXPECT_FALSE(sc.cat->Modified());
    EXPECT_EQ(sc.cat->FileName(), mine.string());
  }
}

INSTANTIATE_TEST_SUITE_P(, CatalogSaveOthersWrite, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &aInfo) {
                           return std::string(aInfo.param ? "KeptAttributes" : "LocalDisk");
                         });

// A look at the scan's name that fails (a share's hiccup) is asked again
// once: a single failure saves as ever; a lasting one refuses the save as
// the input/output error it is, with the edits kept, never as a file
// replaced on disk.
TEST(CatalogSave, AFailedLookAtTheNameIsAnIOErrorNotAReplacedFile) {
  if (!cvxtest::RunUnderCachedAttributes())
    return;
  for (const int failures : {1, 2}) {
    SCOPED_TRACE(std::to_string(failures) + " failed looks");
    Scan sc(TwoCubes());
    const cvxtest::TempDir local;
    cvxtest::TCachedAttributes kept(sc.dir.Path());
    sc.Reopen();
    ASSERT_EQ(sc.cat->ErrorCode(), 0);
    sc.cat->SetTempDir(local.Path().string());
    DeleteFirst(*sc.cat, 0, 3);
    const std::string before = cvxtest::ReadFileBytes(sc.path);
    int left = failures;
    kept.BeforeLooks(sc.path, [&] {
      if (left > 0) {
        --left;
        cvxtest::TCachedAttributes::FailNextLook(sc.path, EIO);
      }
    });
    sc.cat->Save();
    kept.BeforeLooks(sc.path, [] {});
    if (failures == 1) {
      EXPECT_EQ(sc.cat->ErrorCode(), 0) << sc.cat->SaveFault();
      EXPECT_EQ(DeletedByCube(sc.path), (std::vector<int>{3, 0}));
      continue;
    }
    EXPECT_EQ(sc.cat->ErrorCode(), kErrFileSave);
    EXPECT_NE(sc.cat->SaveFault().find(sc.path.string() + " could not be looked at (Input/output error)"),
              std::string::npos)
        << sc.cat->SaveFault();
    EXPECT_TRUE(sc.cat->Modified());
    EXPECT_TRUE(cvxtest::ReadFileBytes(sc.path) == before);
    // The share answers again: the save is made.
    sc.cat->Save();
    EXPECT_EQ(sc.cat->ErrorCode(), 0) << sc.cat->SaveFault();
    EXPECT_EQ(DeletedByCube(sc.path), (std::vector<int>{3, 0}));
  }
}
