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
  EXPECT_EQ(f.face->SaveMarkCatalogs(), 0);
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path p = f.dir / ("S" + std::to_string(i) + ".qpm");
    EXPECT_EQ(f.marks.GetMarkCatalog(i)->FileName(), p.string());
    EXPECT_TRUE(std::filesystem::exists(p));
  }
  EXPECT_EQ(cvxtest::ReadFileBytes(f.dir / "S1.qpm"), "4\t1.500000\t2.000000\t3.000000\r\n");
  // A folder that went away: the write's code reaches the caller.
  std::filesystem::remove_all(f.dir.Path());
  EXPECT_EQ(f.face->SaveMarkCatalogs(), kErrMarkCatalogWrite);
}

// A full disk while registration saves the catalogs: each scan keeps the
// catalog file it had, and the write's code reaches the caller.
TEST(RegistrationFacade, FailedSaveKeepsEveryScansCatalogFile) {
  Facade f;
  f.Open(2);
  const std::string old[2] = {"1\t1.000000\t2.000000\t3.000000\r\n", "2\t4.000000\t5.000000\t6.000000\r\n"};
  for (int i = 0; i < 2; ++i) {
    cvxtest::WriteFileBytes(f.dir / ("S" + std::to_string(i) + ".qpm"), old[i]);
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
