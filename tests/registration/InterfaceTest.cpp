#include "registration/QsRInterface.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"
#include "RegScene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The facade over two open scans (new catalogs, not yet on disk) and their
// mark catalogs, with the settings read from a private registry folder.
struct Facade {
  cvxtest::TempDir config, dir;
  TQsRSettings settings;
  TScanPointsCatalogKeeper scans;
  TQsMarkCatalogKeeper marks;
  TQsMarkCatalog geo;
  std::unique_ptr<TQsRInterface> face;
  Facade() {
    ::setenv("CVX_CONFIG_DIR", config.Path().c_str(), 1);
    face = std::make_unique<TQsRInterface>(settings);
  }
  ~Facade() {
    face.reset();
    ::unsetenv("CVX_CONFIG_DIR");
  }
  void Open(int n) {
    for (int i = 0; i < n; ++i) {
      scans.AddCatalog((dir / ("S" + std::to_string(i) + ".qpf")).string(), true);
      marks.AddCatalog();
      marks.GetMarkCatalog(i)->SetPointsCatalog(scans.GetCatalog(i));
    }
    face->SetPointsCatalogs(&scans);
    face->SetMarksCatalogs(&marks);
    face->SetGeoCatalog(&geo);
  }
};

TTransformMatrix Shift(double x, double y, double z) {
  TTransformMatrix m;
  m[0] = m[5] = m[10] = m[15] = 1;
  m[3] = x;
  m[7] = y;
  m[11] = z;
  return m;
}

} // namespace

TEST(RegistrationFacade, WithoutScansNothingHappens) {
  Facade f;
  EXPECT_FALSE(f.face->Enabled());
  f.face->ApplyTransformCatalog();
  f.face->ClearTransformCatalog();
  EXPECT_EQ(f.face->SaveMarkCatalogs(), 0);
  f.face->SetPointsCatalogs(&f.scans);
  f.face->SetMarksCatalogs(&f.marks);
  f.face->ApplyTransformCatalog();
  EXPECT_EQ(f.face->SaveMarkCatalogs(), 0);
}

// Applying alone composes with a transform the scan has; clearing first
// leaves the registration's matrix alone; scans in no block keep theirs.
TEST(RegistrationFacade, ApplyAndClearTransforms) {
  Facade f;
  f.Open(2);
  for (int i = 0; i < 2; ++i)
    f.scans.GetCatalog(i)->ApplyMatrix(Shift(100, 0, 0));
  f.marks.GetMarkCatalog(0)->SetBlockID(45000.5);
  f.marks.GetMarkCatalog(0)->ImportTransformMatrix(Shift(0, 5, 0));
  f.marks.GetMarkCatalog(1)->ImportTransformMatrix(Shift(0, 9, 0));

  f.face->ApplyTransformCatalog();
  EXPECT_EQ(f.scans.GetCatalog(0)->TransformMatrix()[3], 100.0);
  EXPECT_EQ(f.scans.GetCatalog(0)->TransformMatrix()[7], 5.0);
  f.face->ClearTransformCatalog();
  EXPECT_FALSE(f.scans.GetCatalog(0)->UseMatrix());
  f.face->ApplyTransformCatalog();
  const TTransformMatrix &m = f.scans.GetCatalog(0)->TransformMatrix();
  EXPECT_EQ(m[3], 0.0);
  EXPECT_EQ(m[7], 5.0);
  EXPECT_TRUE(f.scans.GetCatalog(0)->UseMatrix());
  // Scan 1 is in no block.
  EXPECT_EQ(f.scans.GetCatalog(1)->TransformMatrix()[3], 100.0);
  EXPECT_EQ(f.scans.GetCatalog(1)->TransformMatrix()[7], 0.0);
}

TEST(RegistrationFacade, SaveMarkCatalogsBesideTheirScans) {
  Facade f;
  f.Open(2);
  f.marks.GetMarkCatalog(1)->AddMark(RPoint3DDbl{1.5, 2, 3});
  f.marks.GetMarkCatalog(1)->GetMark(0)->ID = 4;
  TQsRInterface::RMarkSaveCounts counts;
  EXPECT_EQ(f.face->SaveMarkCatalogs({}, &counts), 0);
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path p = f.dir / ("S" + std::to_string(i) + ".qpm");
    EXPECT_EQ(f.marks.GetMarkCatalog(i)->FileName(), p.string());
  }
  // The scan without marks and without a file gets no empty file.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "S0.qpm"));
  EXPECT_EQ(counts.Written, 1);
  EXPECT_EQ(counts.Unchanged, 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S1.qpm"), "4\t1.500000\t2.000000\t3.000000\r\n");
  f.marks.GetMarkCatalog(0)->AddMark(RPoint3DDbl{0, 0, 0});
  // A folder that went away: the write's code reaches the caller.
  std::filesystem::remove_all(f.dir.Path());
  EXPECT_EQ(f.face->SaveMarkCatalogs(), kErrMarkCatalogWrite);
}

// "Save marks" writes only the catalogs changed in the program that differ
// from their files, and a catalog read only up to a damaged line only when
// the user agrees: five marks with a bad third line are two in memory, and
// writing them would leave two in the file.
TEST(RegistrationFacade, SaveMarkCatalogsWritesOnlyWhatChangedAndAsksForPartlyReadOnes) {
  Facade f;
  f.Open(3);
  const std::string damaged = "1\t512001.250000\t6210000.500000\t88.125000\r\n"
                              "2\t512003.750000\t6210004.000000\t88.500000\r\n"
                              "3\t512006,5 6210002.0 88.0\r\n"
                              "4\t512009.000000\t6210001.250000\t87.750000\r\n"
                              "5\t512011.500000\t6209998.750000\t89.000000\r\n";
  const std::string whole = "7\t-12.500000\t3.250000\t-0.750000\r\n";
  cvxtest::WriteFileBytes(f.dir / "S0.qpm", damaged);
  cvxtest::WriteFileBytes(f.dir / "S1.qpm", whole);
  cvxtest::WriteFileBytes(f.dir / "S2.qpm", whole);
  for (int i = 0; i < 3; ++i) {
    TQsMarkCatalog &m = *f.marks.GetMarkCatalog(i);
    m.SetFileName((f.dir / ("S" + std::to_string(i) + ".qpm")).string());
    m.ReadFromFile();
  }
  ASSERT_EQ(f.marks.GetMarkCatalog(0)->Count(), 2);
  EXPECT_TRUE(f.marks.GetMarkCatalog(0)->ReadPartly());
  EXPECT_FALSE(f.marks.GetMarkCatalog(1)->ReadPartly());
  // Not changed in the program, the partly read catalog is not even asked about.
  const auto notAsked = [](int32_t) {
    ADD_FAILURE() << "asked";
    return true;
  };
  EXPECT_EQ(f.face->SaveMarkCatalogs(notAsked), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S0.qpm"), damaged);
  // Scan 0's second mark gets ID 12 typed, scan 2 a new mark; scan 1 is as its file.
  f.marks.GetMarkCatalog(0)->GetMark(1)->ID = 12;
  f.marks.GetMarkCatalog(2)->AddMark(RPoint3DDbl{4, 5, 6});
  const auto before1 = std::filesystem::last_write_time(f.dir / "S1.qpm");
  std::vector<int32_t> asked;
  TQsRInterface::RMarkSaveCounts counts;
  EXPECT_EQ(f.face->SaveMarkCatalogs(
                [&](int32_t aScan) {
                  asked.push_back(aScan);
                  return false;
                },
                &counts),
            0);
  EXPECT_EQ(asked, std::vector<int32_t>{0});
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S0.qpm"), damaged);
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S1.qpm"), whole);
  EXPECT_EQ(std::filesystem::last_write_time(f.dir / "S1.qpm"), before1);
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S2.qpm"), whole + "-1\t4.000000\t5.000000\t6.000000\r\n");
  EXPECT_EQ(counts.Written, 1);
  EXPECT_EQ(counts.Unchanged, 1);
  EXPECT_EQ(counts.Kept, std::vector<int32_t>{0});
  // Without anyone to ask, the damaged file is kept as well.
  EXPECT_EQ(f.face->SaveMarkCatalogs(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S0.qpm"), damaged);
  // The user agrees: the two marks are written, and the catalog is whole now.
  EXPECT_EQ(f.face->SaveMarkCatalogs([](int32_t) { return true; }, &counts), 0);
  EXPECT_EQ(counts.Written, 1);
  EXPECT_EQ(counts.Unchanged, 2);
  EXPECT_FALSE(f.marks.GetMarkCatalog(0)->ReadPartly());
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S0.qpm"),
            "1\t512001.250000\t6210000.500000\t88.125000\r\n12\t512003.750000\t6210004.000000\t88.500000\r\n");
}

// Two lines another program appended to a scan's mark file after the scan
// read it: "Save marks" leaves that file alone while its scan's marks are as
// they were read, and asks before its changed marks replace it. The other
// scans' files are written or left as ever.
TEST(RegistrationFacade, SaveMarkCatalogsAsksBeforeReplacingAFileGrownOnDisk) {
  Facade f;
  f.Open(5);
  auto file = [&](int i) { return f.dir / ("S" + std::to_string(i) + ".qpm"); };
  for (int i = 0; i < 5; ++i) {
    std::string text;
    for (int k = 0; k < 3; ++k)
      text += std::to_string(10 * i + k) + " " + std::to_string(512000.125 + 7 * k) + " " +
              std::to_string(6210000.5 - 3 * k) + " " + std::to_string(88.25 + 0.5 * k) + "\n";
    cvxtest::WriteFileBytes(file(i), text);
    f.marks.GetMarkCatalog(i)->SetFileName(file(i).string());
    f.marks.GetMarkCatalog(i)->ReadFromFile();
  }
  const std::string grown =
      cvxtest::ReadFileBytes(file(3)) + "35 512030.000 6210010.250 87.500\n36 512033.500 6210011.000 87.250\n";
  cvxtest::WriteFileBytes(file(3), grown);
  f.marks.GetMarkCatalog(1)->AddMark(RPoint3DDbl{512040, 6210020, 86});
  std::vector<int32_t> asked;
  TQsRInterface::RMarkSaveCounts counts;
  const auto save = [&](bool aAnswer) {
    asked.clear();
    const auto notAsked = [](int32_t) {
      ADD_FAILURE() << "asked";
      return false;
    };
    return f.face->SaveMarkCatalogs(notAsked, &counts, [&](int32_t aScan) { return asked.push_back(aScan), aAnswer; });
  };
  EXPECT_EQ(save(true), 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(counts.Written, 1);
  EXPECT_EQ(counts.Unchanged, 4);
  EXPECT_EQ(cvxtest::ReadFileBytes(file(3)), grown);
  EXPECT_EQ(cvxtest::ReadFileBytes(file(1)).substr(0, 3), "10\t");

  // Scan 3's marks changed too: No keeps the file, Yes replaces it.
  f.marks.GetMarkCatalog(3)->DeleteMark(0);
  EXPECT_EQ(save(false), 0);
  EXPECT_EQ(asked, std::vector<int32_t>{3});
  EXPECT_EQ(counts.Kept, std::vector<int32_t>{3});
  EXPECT_EQ(counts.Written, 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(file(3)), grown);
  EXPECT_TRUE(f.marks.GetMarkCatalog(3)->Modified());
  EXPECT_EQ(save(true), 0);
  EXPECT_EQ(asked, std::vector<int32_t>{3});
  EXPECT_EQ(counts.Written, 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(file(3)).substr(0, 3), "31\t");
  EXPECT_FALSE(f.marks.GetMarkCatalog(3)->Modified());
}

// A full disk while registration saves the catalogs: each scan keeps the
// catalog file it had, and the write's code reaches the caller.
TEST(RegistrationFacade, FailedSaveKeepsEveryScansCatalogFile) {
  Facade f;
  f.Open(2);
  const std::string old[2] = {"1\t1.000000\t2.000000\t3.000000\r\n", "2\t4.000000\t5.000000\t6.000000\r\n"};
  for (int i = 0; i < 2; ++i) {
    cvxtest::WriteFileBytes(f.dir / ("S" + std::to_string(i) + ".qpm"), old[i]);
    f.marks.GetMarkCatalog(i)->SetFileName((f.dir / ("S" + std::to_string(i) + ".qpm")).string());
    f.marks.GetMarkCatalog(i)->ReadFromFile();
    for (int k = 0; k < 40; ++k)
      f.marks.GetMarkCatalog(i)->AddMark(RPoint3DDbl{512000.0 + k, 6210000.0 - k, 88.5});
  }
  int32_t code = 0;
  {
    cvxtest::FileSizeLimit cap(256);
    ASSERT_TRUE(cap.Ok());
    code = f.face->SaveMarkCatalogs();
  }
  EXPECT_EQ(code, kErrMarkCatalogWrite);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / ("S" + std::to_string(i) + ".qpm")), old[i]) << i;
}

TEST(RegistrationFacade, RelaysTheRegistersEvents) {
  Facade f;
  f.Open(1);
  std::vector<int32_t> starts, errors, progress;
  f.face->SetOnProcStart([&](int32_t c) { starts.push_back(c); });
  f.face->SetOnError([&](int32_t c) { errors.push_back(c); });
  f.face->SetOnProcChange([&](int32_t p) { progress.push_back(p); });
  for (double x : {0.0, 10.0, 3.0})
    f.marks.GetMarkCatalog(0)->AddMark(RPoint3DDbl{x, x * x / 7, 1});
  f.face->ScanRegister().AutoRegistrationBlock_2();
  EXPECT_EQ(starts, std::vector<int32_t>{kProcBlockRegistration});
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(f.face->BlockKeeper().Count(), 1);
  EXPECT_NE(f.marks.GetMarkCatalog(0)->BlockID(), -1.0);
}

// Scans registered before their mark catalogs were ever saved: the report's
// links still name the catalogs, found through their scans' names.
TEST(RegistrationFacade, ReportLinksFindUnsavedCatalogsByScanName) {
  Facade f;
  f.Open(2);
  std::mt19937 rng(4);
  const std::vector<RPoint3DDbl> world = regtest::Targets(8, 30, rng);
  for (int i = 0; i < 2; ++i)
    regtest::FillScan(*f.marks.GetMarkCatalog(i), regtest::Pose{0.4 * i, 0, 0, {3.0 * i, 1, 0}}, world,
                      {0, 1, 2, 3, 4, 5, 6, 7}, 0.002, rng);
  f.face->ScanRegister().AutoRegistrationBlock_2();
  ASSERT_EQ(f.face->BlockKeeper().Count(), 1);
  int links[2] = {0, 0};
  for (const std::string &l : f.face->ScanRegister().ReportLines(0.005)) {
    links[0] += l.find("id =\"0 ") != std::string::npos;
    links[1] += l.find("id =\"1 ") != std::string::npos;
    EXPECT_EQ(l.find("id =\"-1"), std::string::npos) << l;
  }
  EXPECT_EQ(links[0], 8);
  EXPECT_EQ(links[1], 8);
}

// Control points are read whole or not at all: a bad line or one ID given
// to two points leaves the loaded points as they were (file name included)
// and says which line or which ID; a good file replaces them.
TEST(RegistrationFacade, ControlPointFilesAreReadWholeOrNotAtAll) {
  cvxtest::TempDir dir;
  TQsMarkCatalog geo;
  const std::string loaded = (dir / "loaded.txt").string();
  cvxtest::WriteFileBytes(loaded, "11\t512345.120\t6123456.340\t143.560\r\n"
                                  "12\t512355.870\t6123451.020\t-2.410\r\n"
                                  "13\t512349.330\t6123466.910\t0.000\r\n");
  ASSERT_EQ(ReadGeoCatalog(geo, loaded).Count, 3);
  geo.GetMark(1)->UseMark = false; // the user's choice survives a refused file
  struct Case {
    const char *name, *text;
    int32_t code, line, repeated, repeats;
  };
  const Case cases[] = {
      {"bad.txt",
       "21\t512301.5\t6123401.5\t141.2\r\n22\t512302.5\t6123402.5\t141.3\r\n\r\n23\t512303,5\t6123403.5\t141.4\r\n"
       "24\t512304.5\t6123404.5\t141.5\r\n",
       kErrMarkCatalogRead, 4, 0, 0},
      {"short.txt", "21\t512301.5\t6123401.5\n22\t512302.5\t6123402.5\t141.3\n", kErrMarkCatalogRead, 1, 0, 0},
      {"twice.txt",
       "31\t512301.5\t6123401.5\t141.2\n32\t512302.5\t6123402.5\t141.3\n31\t512399.5\t6123499.5\t145.0\n"
       "33\t512303.5\t6123403.5\t141.4\n32\t512302.6\t6123402.4\t141.3\n",
       kErrGeoRepeatedID, 0, 31, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cvxtest::WriteFileBytes(dir / k.name, k.text);
    const RGeoReadResult r = ReadGeoCatalog(geo, (dir / k.name).string());
    EXPECT_EQ(r.ErrorCode, k.code);
    EXPECT_EQ(r.Line, k.line);
    EXPECT_EQ(r.RepeatedID, k.repeated);
    EXPECT_EQ(r.RepeatedCount, k.repeats);
    ASSERT_EQ(geo.Count(), 3);
    EXPECT_EQ(geo.FileName(), loaded);
    EXPECT_EQ(geo.GetMark(2)->ID, 13);
    EXPECT_DOUBLE_EQ(geo.GetMark(1)->Z, -2.41);
    EXPECT_FALSE(geo.GetMark(1)->UseMark);
  }
  const std::string good = (dir / "good.txt").string();
  cvxtest::WriteFileBytes(good, "41\t512301.5\t6123401.5\t141.2\n42\t512302.5\t6123402.5\t-0.3\n");
  const RGeoReadResult r = ReadGeoCatalog(geo, good);
  EXPECT_EQ(r.ErrorCode, 0);
  EXPECT_EQ(r.Count, 2);
  ASSERT_EQ(geo.Count(), 2);
  EXPECT_EQ(geo.FileName(), good);
  EXPECT_EQ(geo.GetMark(1)->ID, 42);
  EXPECT_TRUE(geo.GetMark(1)->UseMark);
}
