/*
 * Tests the kernel's start and end: the version text, the per-run instance folder made at
 * construction, the start codes and the clean-up of ended runs' folders, the wiring of the module
 * facades by StartApplication, and the choice of the temporary folder from the stored TempDir
 * setting. The fixture points the config and temp locations at folders of its own, so any setting
 * written here must be written before a TQsKernel is constructed. Most tests close the kernel in
 * an inner scope, so the global facade pointers can be checked as null once its destructor has
 * run.
 */
#include "app/QsKernelTypes.h"

#include "AppTestEnv.h"

#include "platform/Registry.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsTools.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsRInterface.h"
#include "scans/QsCTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "support/Folders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Adds helpers to list subfolders and to write or read the stored TempDir value that the kernel
// reads when it is constructed.
class KernelTest : public cvxtest::AppEnvTest {
protected:
  // The folders directly in aFolder.
  static std::set<std::string> Folders(const fs::path &aFolder) {
    // Lists only the direct subfolder names; files are skipped and nothing below the first level
    // is listed.
    std::set<std::string> names;
    // std::filesystem::directory_iterator throws if aFolder does not exist, so callers pass
    // folders the kernel has already made.
    for (const auto &e : fs::directory_iterator(aFolder))
      if (e.is_directory())
        names.insert(e.path().filename().string());
    return names;
  }
  void WriteTempDirSetting(const std::string &aValue) {
    platform::TRegistry reg;
    // The true argument creates the key when it is missing, because the fixture's config folder
    // starts empty.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\Common", true));
    ASSERT_TRUE(reg.WriteString("TempDir", aValue));
    ASSERT_TRUE(reg.CloseKey());
  }
  std::string ReadTempDirSetting() {
    platform::TRegistry reg(platform::TRegAccess::KeyRead);
    // Returns marker strings instead of failing, so a missing key or a wrong value type shows up
    // in the EXPECT message.
    if (!reg.OpenKeyReadOnly("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\Common"))
      return "<no key>";
    return reg.ReadString("TempDir").value_or("<not a string>");
  }
};

TEST(ApplicationInfo, VersionAndYears) {
  TApplicationInfo info;
  info.SetVersion(3);
  info.SetSubVersion(2);
  info.SetReleaseNumber(0);
  info.SetBuildNumber(1);
  EXPECT_EQ(info.VersionText(), "3.2.0.1");
  info.SetYearStart(2008);
  info.SetYearEnd(2017);
  EXPECT_EQ(info.YearsText(), "2008-2017");
  info.SetYearEnd(2008);
  // When the end year equals the start year, one year is shown instead of the range "2008-2008".
  EXPECT_EQ(info.YearsText(), "2008");
}

TEST_F(KernelTest, CreateMakesTheInstanceFolderHeldInUse) {
  TQsKernel k;
  // Construction alone makes the instance folder; the kernel becomes enabled only in
  // StartApplication.
  EXPECT_FALSE(k.Enabled());
  EXPECT_EQ(k.AppInfo().ApplicationName(), "Corvanexis");
  EXPECT_EQ(k.AppInfo().VersionText(), "3.2.0.1");
  EXPECT_EQ(k.AppInfo().InterfaceLanguage(), TInterfaceLanguage::ilEnglish);
  EXPECT_EQ(k.Settings()->ApplicationName(), "Corvanexis 3.2");
  ASSERT_TRUE(k.InstanceFolderActive());

  const fs::path inst = k.Settings()->TempDir();
  // The instance folder is two levels below TempDirApplication, whose text ends with "/", so the
  // slash is appended before comparing.
  EXPECT_EQ(inst.parent_path().parent_path().string() + "/", k.Settings()->TempDirApplication().string());
  const std::string name = inst.parent_path().filename().string();
  // An rfind at position 0 tests that the name starts with "Qs_".
  EXPECT_EQ(name.rfind("Qs_", 0), 0u);
  EXPECT_EQ(name.find_first_of(".,"), std::string::npos) << name;
  EXPECT_TRUE(fs::is_regular_file(inst / "Index.log"));
  EXPECT_EQ(Folders(inst / "Cloud"),
            (std::set<std::string>{"sparse", "keys", "matches", "dense", "options", "txt", "visualize", "other"}));
  // Every module works in the same instance folder.
  EXPECT_EQ(k.Settings()->QsPSettings()->TempDir(), inst);
  EXPECT_EQ(k.Settings()->QsCSettings()->TempDir(), inst);
  EXPECT_EQ(k.Settings()->QsClSettings()->TempDir(), inst);
}

TEST_F(KernelTest, InitApplicationReportsCodesAndKeepsRunningInstances) {
  // The first kernel stays alive while the second starts, so its folder stands for a running
  // instance that must survive the clean-up.
  auto first = std::make_unique<TQsKernel>();
  const fs::path app = first->Settings()->TempDirApplication();
  const fs::path firstFolder = first->Settings()->TempDir();
  // An ended run's folder (its mark is held by nobody), a loose temporary
  // file, and things the program did not make.
  fs::create_directories(app / "Qs_45000_25" / "Cloud");
  cvxtest::WriteFileBytes(app / "Qs_45000_25" / "Index.log", "");
  cvxtest::WriteFileBytes(app / "Qs_45000_25" / "Cloud" / "~big.tmp", "x");
  cvxtest::WriteFileBytes(app / "~OrthoI_45000_5.tmp", "x");
  cvxtest::WriteFileBytes(app / "notes.txt", "mine");
  fs::create_directories(app / "photos");
  // A folder without its mark may be one that another program is making this moment.
  fs::create_directories(app / "Qs_45000_75");

  std::vector<int32_t> codes;
  TQsKernel second;
  second.SetOnStartAction([&](int32_t aCode) { codes.push_back(aCode); });
  second.InitApplication(42);
  // The codes come in this order: the running-instance check, then deleting old temporary files,
  // then initialization.
  EXPECT_EQ(codes, (std::vector<int32_t>{QsStartRunning, QsStartDeletingTemp, QsStartInitialization}));
  EXPECT_EQ(second.AppHandle(), 42u);

  EXPECT_TRUE(fs::exists(firstFolder / "Index.log")) << "a running instance's folder was removed";
  EXPECT_TRUE(fs::exists(second.Settings()->TempDir()));
  // This folder has its Index.log mark but no live run holds it, so it is removed together with
  // its contents.
  EXPECT_FALSE(fs::exists(app / "Qs_45000_25"));
  EXPECT_FALSE(fs::exists(app / "~OrthoI_45000_5.tmp"));
  EXPECT_TRUE(fs::exists(app / "notes.txt"));
  EXPECT_TRUE(fs::exists(app / "photos"));
  // A Qs_ folder without Index.log is left alone, as are names the program does not make.
  EXPECT_TRUE(fs::exists(app / "Qs_45000_75"));

  // Once the first run has ended, the next start's clean-up leaves nothing of it.
  first.reset();
  EXPECT_FALSE(fs::exists(firstFolder));
}

TEST_F(KernelTest, StartApplicationCreatesAndWiresTheFacades) {
  {
    TQsKernel k;
    // The global QsKernel is set for the run and cleared before the kernel goes out of scope.
    QsKernel = &k;
    k.StartApplication();
    EXPECT_TRUE(k.Enabled());
    ASSERT_NE(QsCInterface, nullptr);
    EXPECT_EQ(QsCInterface->Settings(), k.Settings()->QsCSettings());
    const RSecKey &a = QsCInterface->Converter().SecKey();
    const RSecKey &b = QsCInterface->FounderScans().SecKey();
    EXPECT_EQ(a.Key1, QsKernelSecKey.Key1);
    EXPECT_EQ(a.Key2, QsKernelSecKey.Key2);
    EXPECT_EQ(b.Key1, QsKernelSecKey.Key1);
    EXPECT_EQ(b.Key2, QsKernelSecKey.Key2);

    // The points facade: enabled, its scans and catalogs shared with
    // registration, its fitter given the patterns, the loft filter's action.
    ASSERT_NE(QsInterface, nullptr);
    EXPECT_TRUE(QsInterface->Enabled());
    EXPECT_EQ(QsInterface->Settings(), k.Settings()->QsPSettings());
    for (const RSecKey *key :
         {&QsInterface->PointsCatalogs()->SecKey(), &QsInterface->Tools()->PointsCatalogConverter().SecKey()}) {
      EXPECT_EQ(key->Key1, QsKernelSecKey.Key1);
      EXPECT_EQ(key->Key2, QsKernelSecKey.Key2);
    }
    EXPECT_EQ(k.RInterface()->PointsCatalogs(), QsInterface->PointsCatalogs());
    EXPECT_EQ(k.RInterface()->MarksCatalogs(), QsInterface->MarksCatalogs());
    EXPECT_EQ(k.RInterface()->GeoCatalog(), QsInterface->GeoCatalog());
    auto *fitter = static_cast<TQsMarkCreatorByOrtho *>(QsInterface->Tools()->MarkCreator());
    ASSERT_NE(fitter, nullptr);
    EXPECT_NE(fitter->MarkFilters(), nullptr);
    // Adding the loft filter action puts exactly one entry into the points history, coded
    // hacFilterPoints.
    k.LoftFilterHistoryActionAdd();
    ASSERT_EQ(QsInterface->History()->ActionCount(), 1);
    EXPECT_EQ(QsInterface->History()->Action(0)->ActionCode(), TQsHistoryActionCode::hacFilterPoints);
    QsKernel = nullptr;
  }
  EXPECT_EQ(QsCInterface, nullptr);
  EXPECT_EQ(QsInterface, nullptr);
}

TEST_F(KernelTest, ShutdownDeletesTheInstanceFolderWithWhatModulesLeft) {
  fs::path inst;
  {
    TQsKernel k;
    k.StartApplication();
    inst = k.Settings()->TempDir();
    // Files that modules leave in the instance folder after start are removed with it when the
    // kernel is destroyed.
    cvxtest::WriteFileBytes(inst / "~OrthoZ_1.tmp", "data");
    cvxtest::WriteFileBytes(inst / "Cloud" / "keys" / "a.key", "data");
  }
  EXPECT_FALSE(fs::exists(inst));
}

TEST_F(KernelTest, MissingConfiguredFolderFallsBackToTheDefaultEverywhere) {
  // The configured folder does not exist and is not created (see the last check); the default
  // folder, whose path contains "QsTemp", is used instead.
  WriteTempDirSetting((FTmp / "gone").string());
  fs::path inst;
  {
    TQsKernel k;
    const fs::path app = k.Settings()->TempDirApplication();
    EXPECT_NE(app.string().find("QsTemp"), std::string::npos) << app;
    inst = k.Settings()->TempDir();
    EXPECT_TRUE(fs::exists(inst / "Index.log"));
    EXPECT_EQ(k.Settings()->QsOSettings()->TempDir(), inst);
    EXPECT_EQ(k.Settings()->QsRSettings()->TempDir(), inst);
    EXPECT_EQ(k.Settings()->QsLSettings()->TempDir(), inst);
    k.Settings()->WriteSettings();
    // WriteSettings stores the fallback path, so the next run does not look for the missing folder
    // again.
    EXPECT_EQ(ReadTempDirSetting(), app.string());
  }
  EXPECT_FALSE(fs::exists(FTmp / "gone"));
}

TEST_F(KernelTest, AConfiguredFolderIsUsed) {
  fs::create_directories(FTmp / "mine");
  WriteTempDirSetting((FTmp / "mine").string());
  TQsKernel k;
  EXPECT_EQ(k.Settings()->TempDirApplication(), (FTmp / "mine").string() + "/");
  EXPECT_EQ(k.Settings()->TempDir().parent_path().parent_path(), FTmp / "mine");
  EXPECT_TRUE(k.InstanceFolderActive());
  // A usable configured folder gives no start message.
  EXPECT_TRUE(k.StartMessages().empty());
}

// A configured folder that exists but cannot be written (or is a link, or
// another user's) no longer leaves the run without an instance folder: the
// run works in the default folder and says so.
TEST_F(KernelTest, ARefusedConfiguredFolderGivesTheDefaultAndAMessage) {
  cvxtest::TempDir target;
  // A symlinked folder is one refused case, and an unwritable folder of the user's own is the
  // other.
  fs::create_directory_symlink(target.Path(), FTmp / "link");
  for (const fs::path &configured : {FTmp / "link", cvxtest::UnwritableOwnFolder(FTmp / "closed")}) {
    // An empty path from UnwritableOwnFolder means that case cannot be set up here, so it is
    // skipped.
    if (configured.empty())
      continue;
    SCOPED_TRACE(configured.string());
    WriteTempDirSetting(configured.string());
    TQsKernel k;
    EXPECT_TRUE(k.InstanceFolderActive());
    // The default is QsTemp_ followed by the effective user id, under the fixture's TMPDIR folder.
    EXPECT_EQ(k.Settings()->TempDirApplication(),
              (FTmp / ("QsTemp_" + std::to_string(::geteuid()))).string() + "/");
    ASSERT_EQ(k.StartMessages().size(), 1u);
    EXPECT_NE(k.StartMessages()[0].find("\"" + configured.string() + "\" cannot be used"), std::string::npos)
        << k.StartMessages()[0];
  }
  // The link's target stays empty, so nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(target.Path()));
  std::error_code ec;
  // Permissions are restored so the fixture can delete its folder; the error_code overload does
  // not throw.
  fs::permissions(FTmp / "closed", fs::perms::owner_all, ec);
}

} // namespace
