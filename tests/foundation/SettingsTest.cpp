/*
 * Tests the settings classes that keep the kernel's and each module's options in a REGEDIT4-style
 * text store, along with the temporary folders a run works in. The fixture points CVX_CONFIG_DIR,
 * XDG_RUNTIME_DIR and TMPDIR at fresh temporary folders before each test and unsets them
 * afterwards, so every test starts with no store and its own temporary root. A typical test writes
 * the store by hand with WriteStore and Key, builds a settings object, calls SetApplicationName
 * and then ReadSettings, and checks values and error codes; WriteAll writes every module back. The
 * last tests cover the per-user folder, each run's instance folder marked by Index.log, and the
 * clean-up of folders that earlier runs left behind.
 */
#include "foundation/QsKernelSettings.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/Folders.h"
#include "support/TestSupport.h"

namespace {

const std::string kAppName = "Corvanexis 3.2";
// Module keys are this plus a subkey, as in kKey + "\\POINTS". The section headers in the file
// carry the HKEY_CURRENT_USER root in front, which Key adds.
const std::string kKey = "\\SOFTWARE\\Vendrolux\\Corvanexis 3.2";

class SettingsTest : public ::testing::Test {
protected:
  // The third argument 1 overwrites any value already in the environment, so the settings code
  // never sees the real configuration or temporary folders.
  void SetUp() override {
    ::setenv("CVX_CONFIG_DIR", FConfig.Path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", FRuntime.Path().c_str(), 1);
    ::setenv("TMPDIR", FTmp.Path().c_str(), 1);
  }
  // Unset again so nothing from this test reaches the next one, including the CVX_CONFIG_DIR value
  // that one test changes midway.
  void TearDown() override {
    ::unsetenv("CVX_CONFIG_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }
  // The store's file name is the application name plus ".reg", inside the configuration folder.
  std::filesystem::path StoreFile() const { return FConfig / (kAppName + ".reg"); }
  // A store file written by hand: the REGEDIT4 header and the given keys.
  void WriteStore(const std::string &aBody) const { cvxtest::WriteFileBytes(StoreFile(), "REGEDIT4\n\n" + aBody); }
  // aSub is either empty or starts with a backslash. The header ends in a newline so values can
  // follow directly.
  static std::string Key(const std::string &aSub) {
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Corvanexis 3.2" + aSub + "]\n";
  }
  std::string StoreText() const { return cvxtest::ReadFileBytes(StoreFile()); }

  // FConfig holds the store, FRuntime serves the instance-folder tests, and FTmp stands in as the
  // system temporary folder where the default per-user folder is made.
  cvxtest::TempDir FConfig;
  cvxtest::TempDir FRuntime;
  cvxtest::TempDir FTmp;
};

// Every error code any settings object reports, in order.
struct ErrorLog {
  // Zero is left out because a read reports 0 when it resets the code, as the ortho test shows.
  // Only failures are kept, in the order the objects report them.
  std::vector<int32_t> Codes;
  void Attach(TQsKernelSettings &k) {
    auto rec = [this](int32_t c) {
      if (c != 0)
        Codes.push_back(c);
    };
    k.SetOnError(rec);
    // The same recorder is attached to every object listed, so one vector shows the order in which
    // the kernel's read and write reach the modules.
    k.QsSettings()->SetOnError(rec);
    k.QsPSettings()->SetOnError(rec);
    k.QsOSettings()->SetOnError(rec);
    k.QsCSettings()->SetOnError(rec);
    k.QsRSettings()->SetOnError(rec);
    k.QsISettings()->SetOnError(rec);
  }
};

// The kernel's WriteSettings comes first, then the modules. The write-failure test expects its
// codes in this order.
void WriteAll(TQsKernelSettings &k) {
  k.WriteSettings();
  k.QsPSettings()->WriteSettings();
  k.QsOSettings()->WriteSettings();
  k.QsCSettings()->WriteSettings();
  k.QsRSettings()->WriteSettings();
  k.QsISettings()->WriteSettings();
}

TEST_F(SettingsTest, FirstStartKeepsDefaultsAndWritesThemAtShutdown) {
  TQsKernelSettings k;
  ErrorLog log;
  log.Attach(k);
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  // Without a store, no read reports a failure and every value keeps its default.
  EXPECT_TRUE(log.Codes.empty());
  EXPECT_EQ(k.RegKey(), kKey);
  EXPECT_EQ(k.AcadVersion(), 0);
  EXPECT_FALSE(k.BlockConvertExpanded());
  // In the system temporary folder, never the small in-memory runtime folder.
  const std::string appTemp = FTmp.Path().string() + "/QsTemp_" + std::to_string(::geteuid()) + "/";
  EXPECT_EQ(k.TempDirApplication().string(), appTemp);
  struct stat st {};
  // lstat is used rather than stat, so a link under that name would show up as a link and fail
  // S_ISDIR.
  ASSERT_EQ(::lstat(appTemp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string tempDir = k.TempDir().string();
  // rfind with position 0 tests for a prefix: the run's own folder sits inside appTemp and starts
  // with Qs_.
  EXPECT_EQ(tempDir.rfind(appTemp + "Qs_", 0), 0u);
  EXPECT_EQ(tempDir.back(), '/');
  // Every module got this run's folder.
  EXPECT_EQ(k.QsPSettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsOSettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsCSettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsRSettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsLSettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsISettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsClSettings()->TempDir(), k.TempDir());
  EXPECT_EQ(k.QsPSettings()->GlobalSettings(), k.QsSettings());
  EXPECT_EQ(k.QsLSettings()->GlobalSettings(), k.QsSettings());
  // Reading creates no store. The file appears only at the write below.
  EXPECT_FALSE(std::filesystem::exists(StoreFile()));

  WriteAll(k);
  // Writing every module to a writable store reports nothing.
  EXPECT_TRUE(log.Codes.empty());
  const std::string text = StoreText();
  // Spot checks of the stored defaults, as a reader of the file sees them.
  const std::string expected[] = {
      Key("\\Common") + "\"AutoCadVersion\"=dword:00000000\n\"TempDir\"=\"" + appTemp + "\"\n",
      Key("\\Interface") + "\"BlockConvert\"=dword:00000000\n\"BlockRegister\"=dword:00000000\n",
      Key("\\GLOBAL\\Measuring Mark") + "\"MarkType\"=dword:00000000\n\"MarkSize0\"=hex:33,33,33,33,33,33,c3,3f\n"
                                         "\"MarkSize1\"=hex:9a,99,99,99,99,99,b9,3f\n"
                                         "\"MarkSize2\"=hex:7b,14,ae,47,e1,7a,84,3f\n",
      Key("\\POINTS\\Common") + "\"Buffer\"=dword:002dc6c0\n\"Units\"=dword:00000000\n\"History\"=dword:0000000a\n"
                                 "\"PointCloudSize\"=dword:004c4b40\n",
      "\"PanelManage1\"=dword:00000001\n\"PanelManage2\"=dword:00000000\n",
      Key("\\POINTS\\Scan Grid") + "\"Color\"=dword:00808080\n\"Step\"=hex:00,00,00,00,00,00,f0,3f\n",
      Key("\\ORTHO\\Blur") + "\"Algorithm\"=dword:00000000\n\"CellSize\"=dword:00000002\n\"Intensive\"=dword:00000001\n"
                              "\"Equidistance\"=dword:00000001\n\"QFactor\"=hex:00,00,00,00,00,00,0c,40\n",
      "\"SaveLogo\"=dword:00000001\n",
      "\"ProfileParam7_Num\"=dword:00000006\n",
      Key("\\REGISTER") + "\"Accuracy\"=hex:7b,14,ae,47,e1,7a,74,3f\n",
      Key("\\IMAGE\\Paths") + "\"PathLastOpenImage\"=\"\"\n",
  };
  for (const std::string &e : expected)
    EXPECT_NE(text.find(e), std::string::npos) << e;
}

// The inner block writes the store and destroys its objects before a second kernel reads it, as
// two runs would.
TEST_F(SettingsTest, ValuesSurviveARestart) {
  {
    TQsKernelSettings k;
    k.SetApplicationName(kAppName);
    k.ReadSettings();
    k.SetAcadVersion(3);
    k.SetBlockRegExpanded(true);
    k.QsSettings()->SetMarkType(TQsMarkType::smtSpot);
    k.QsSettings()->SetMarkSizeCurrent(0.3);
    TQsPSettings &p = *k.QsPSettings();
    p.SetBufferCount(4000000u);
    p.SetViewerUnits(1);
    p.SetPanelTools(2, true);
    p.SetScanGridStep(0.25);
    // Non-ASCII letters and embedded quotes must come back byte for byte.
    p.SetPathLastOpenScan("/data/scans/Кириллица \"1\"");
    p.ExportSettings()->SetAccuracy(6);
    p.SetMeasuringMarkGeoColor(0x123456); // not stored
    TQsOSettings &o = *k.QsOSettings();
    o.SetUnits(3);
    o.SettingsGrid()->SetGridWeight(20);
    o.BlurSettings()->SetQFactor(2.5);
    o.OrthoMergeSettings()->SetCCPolinomDegree(11); // the smoothing dialog's highest
    o.SetSaveLogo(false);
    // ProfileParam hands out a reference, so this assigns FilterNum 0 and FilterExt "pts" in
    // place.
    k.QsCSettings()->ProfileParam(TScanPointsCatalogFormat::pcfXYZI_GS) = {0, "pts"};
    k.QsCSettings()->SetPackageNumber(4);
    k.QsRSettings()->SetUseDHeight(false);
    k.QsRSettings()->SetPathLastGeo("/geo");
    k.QsISettings()->SetPathLastOpenImage("/img");
    WriteAll(k);
  }
  TQsKernelSettings k;
  ErrorLog log;
  log.Attach(k);
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  EXPECT_TRUE(log.Codes.empty());
  EXPECT_EQ(k.AcadVersion(), 3);
  EXPECT_TRUE(k.BlockRegExpanded());
  EXPECT_EQ(k.QsSettings()->MarkType(), TQsMarkType::smtSpot);
  EXPECT_EQ(k.QsSettings()->MarkSizeCurrent(), 0.3);
  const TQsPSettings &p = *k.QsPSettings();
  EXPECT_EQ(p.BufferCount(), 4000000u);
  // Viewer units 1 reads back as the factor 1000.
  EXPECT_EQ(p.ViewerUnitsFactor(), 1000);
  EXPECT_TRUE(p.PanelTools(2));
  EXPECT_EQ(p.ScanGridStep(), 0.25);
  EXPECT_EQ(p.PathLastOpenScan(), "/data/scans/Кириллица \"1\"");
  EXPECT_EQ(p.ExportSettings()->Accuracy(), 6);
  // The measuring-mark colours are kept for the run only.
  EXPECT_EQ(p.MeasuringMarkActiveColor(), 0x0000FFu);
  EXPECT_EQ(p.MeasuringMarkGeoColor(), 0xFFFF00u);
  EXPECT_EQ(p.MeasuringMarkScanColor(), 0x00FF00u);
  EXPECT_EQ(k.QsOSettings()->Units(), 3);
  EXPECT_EQ(k.QsOSettings()->UnitsFactor(), 1000);
  EXPECT_EQ(k.QsOSettings()->SettingsGrid()->GridWeight(), 20);
  EXPECT_EQ(k.QsOSettings()->BlurSettings()->QFactor(), 2.5);
  EXPECT_EQ(k.QsOSettings()->OrthoMergeSettings()->CCPolinomDegree(), 11);
  EXPECT_FALSE(k.QsOSettings()->SaveLogo());
  EXPECT_EQ(k.QsCSettings()->ProfileParam(TScanPointsCatalogFormat::pcfXYZI_GS).FilterExt, "pts");
  EXPECT_EQ(k.QsCSettings()->PackageNumber(), 4);
  EXPECT_FALSE(k.QsRSettings()->UseDHeight());
  EXPECT_EQ(k.QsRSettings()->PathLastGeo(), "/geo");
  // The path is set through QsISettings and read through QsClSettings; both show the same stored
  // value.
  EXPECT_EQ(k.QsClSettings()->PathLastOpenImage(), "/img");
}

TEST_F(SettingsTest, StoredTempFolderAndOneChangedDuringTheRun) {
  const std::string scratch = (FTmp / "scratch").string();
  std::filesystem::create_directory(scratch);
  WriteStore(Key("\\Common") + "\"TempDir\"=\"" + scratch + "\"\n");
  TQsKernelSettings k;
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  // The stored folder passes the checks and is used as it is, with a separator added.
  EXPECT_EQ(k.TempDirApplication().string(), scratch + "/");
  EXPECT_EQ(k.TempDirApplicationWrite().string(), scratch + "/");
  EXPECT_EQ(k.TempDir().string().rfind(scratch + "/Qs_", 0), 0u);
  EXPECT_EQ(k.TempDirMessage(), "");
  EXPECT_EQ(k.QsPSettings()->TempDir(), k.TempDir());
  // The general settings dialog changes only the folder to store.
  k.SetTempDirApplicationWrite("/work/other/");
  k.WriteSettings();
  EXPECT_EQ(k.TempDirApplication().string(), scratch + "/");
  EXPECT_NE(StoreText().find("\"TempDir\"=\"/work/other/\"\n"), std::string::npos);
}

// A stored folder gets the checks a new one gets: one that is a link, another
// user's, not writable or gone gives way to the default, and the user is told.
TEST_F(SettingsTest, StoredTempFolderThatCannotBeTrustedGivesWayToTheDefault) {
  cvxtest::TempDir target;
  std::filesystem::create_directory_symlink(target.Path(), FTmp / "link");
  cvxtest::WriteFileBytes(FTmp / "file", "x");
  // Each case stores a folder that fails one check, and expects the default per-user folder plus a
  // message naming the reason.
  struct {
    std::filesystem::path Stored;
    const char *Reason;
  } cases[] = {
      {FTmp / "link", "it is a symbolic link"},
      {cvxtest::OtherUsersFolder(FTmp / "theirs"), "it belongs to another user"},
      {cvxtest::UnwritableOwnFolder(FTmp / "closed"), "it cannot be written"},
      {FTmp / "gone", "it does not exist"},
      {FTmp / "file", "it is not a folder"},
  };
  const std::string defaultFolder = (FTmp / ("QsTemp_" + std::to_string(::geteuid()))).string() + "/";
  for (const auto &c : cases) {
    if (c.Stored.empty())
      continue; // no such folder can be made here
    SCOPED_TRACE(c.Stored.string());
    // The stored value ends in a separator, but the expected message quotes the folder without it.
    WriteStore(Key("\\Common") + "\"TempDir\"=\"" + c.Stored.string() + "/\"\n");
    TQsKernelSettings k;
    k.SetApplicationName(kAppName);
    k.ReadSettings();
    EXPECT_EQ(k.TempDirApplication().string(), defaultFolder);
    // The modules still receive the kernel's run folder, now inside the default folder.
    EXPECT_EQ(k.QsPSettings()->TempDir(), k.TempDir());
    EXPECT_EQ(k.TempDirMessage(), "The temporary folder \"" + c.Stored.string() + "\" cannot be used (" + c.Reason +
                                      "); the folder \"" + defaultFolder + "\" is used instead.");
  }
  std::error_code ec;
  // Gives the owner back full rights on the unwritable folder. The error_code form does not throw
  // if that case was skipped and the folder was never made.
  std::filesystem::permissions(FTmp / "closed", std::filesystem::perms::owner_all, ec);
}

// The default folder as a run stored it is made and checked again as on a
// first start: a link planted there after the run is not followed, and all
// settings objects of a run share one replacement folder.
TEST_F(SettingsTest, StoredDefaultFolderIsCheckedAgainWithOneReplacementPerRun) {
  const std::string name = "QsTemp_" + std::to_string(::geteuid());
  WriteStore(Key("\\Common") + "\"TempDir\"=\"" + (FTmp / name).string() + "/\"\n");
  cvxtest::TempDir elsewhere;
  // The stored folder has the default name, but a link to another folder now stands under that
  // name.
  std::filesystem::create_directory_symlink(elsewhere.Path(), FTmp / name);
  std::string used;
  for (int run = 0; run < 3; ++run) {
    TQsKernelSettings k;
    k.SetApplicationName(kAppName);
    k.ReadSettings();
    EXPECT_EQ(k.TempDirMessage(), "");
    // The first run's replacement is remembered; the next two runs must reuse it rather than make
    // their own.
    if (run == 0)
      used = k.TempDirApplication().string();
    EXPECT_EQ(k.TempDirApplication().string(), used);
  }
  // The replacement is named after the default, followed by an underscore and more characters.
  EXPECT_EQ(used.rfind((FTmp / (name + "_")).string(), 0), 0u) << used;
  // Nothing was created through the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  int folders = 0;
  for (const auto &e : std::filesystem::directory_iterator(FTmp.Path()))
    folders += e.path().filename().string().rfind(name, 0) == 0;
  EXPECT_EQ(folders, 2); // the planted link and one replacement

  // An empty value names no folder: the default without a message.
  WriteStore(Key("\\Common") + "\"TempDir\"=\"\"\n");
  TQsKernelSettings k;
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  // An empty value falls back the same way and finds the replacement already made, because the
  // default name is still a link.
  EXPECT_EQ(k.TempDirApplication().string(), used);
  EXPECT_EQ(k.TempDirMessage(), "");
}

// Two programs share one settings store. The one started first and closed
// last writes back only what its own run changed, so the other's changes
// survive, whether the store held the values when both started or not.
TEST_F(SettingsTest, AProgramClosingLaterKeepsWhatAnotherStoredMeanwhile) {
  // With false, the store is missing when both programs start. With true, a first run has already
  // written every default.
  for (bool storedAtStart : {false, true}) {
    SCOPED_TRACE(storedAtStart);
    std::filesystem::remove(StoreFile());
    if (storedAtStart) {
      TQsKernelSettings k;
      k.SetApplicationName(kAppName);
      k.ReadSettings();
      WriteAll(k);
    }
    // Both programs read before either writes, so each holds the same starting values.
    TQsKernelSettings earlier, later;
    for (TQsKernelSettings *k : {&earlier, &later}) {
      k->SetApplicationName(kAppName);
      k->ReadSettings();
    }
    later.SetAcadVersion(3);
    later.QsSettings()->SetMarkSize(TQsMarkType::smtPG, 0.25);
    later.QsPSettings()->SetHistoryLimitSize(25);
    WriteAll(later);
    earlier.SetBlockRegExpanded(true); // changed by the earlier program only
    // The earlier program writes last. Only BlockRegExpanded changed in its run, so the three
    // values written by the later program must survive.
    WriteAll(earlier);

    TQsKernelSettings next;
    next.SetApplicationName(kAppName);
    next.ReadSettings();
    EXPECT_EQ(next.AcadVersion(), 3);
    EXPECT_EQ(next.QsSettings()->MarkSize(TQsMarkType::smtPG), 0.25);
    EXPECT_EQ(next.QsPSettings()->HistoryLimitSize(), 25);
    EXPECT_TRUE(next.BlockRegExpanded());
    // A later change by the earlier program still reaches the store.
    earlier.SetAcadVersion(5);
    earlier.WriteSettings();
    TQsKernelSettings last;
    last.SetApplicationName(kAppName);
    last.ReadSettings();
    EXPECT_EQ(last.AcadVersion(), 5);
  }
}

TEST_F(SettingsTest, InstanceFolderNameFromTheDayNumber) {
  // The name is the whole day, an underscore, then the fraction's digits after the point: 43000.5
  // gives Qs_43000_5 and 45000.25 gives Qs_45000_25. A whole number gets no underscore.
  EXPECT_EQ(TQsKernelSettings::InstanceFolderName(43000.5), "Qs_43000_5");
  EXPECT_EQ(TQsKernelSettings::InstanceFolderName(43000.0), "Qs_43000");
  EXPECT_EQ(TQsKernelSettings::InstanceFolderName(45000.25), "Qs_45000_25");
  // Now as a day number: days since 1899-12-30, within a day of UTC's.
  const double utc = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_NEAR(TQsKernelSettings::NowDayNumber(), utc, 1.0);
}

TEST_F(SettingsTest, MarkSettingsReadFiresEventsAndStopsAtAMissingSize) {
  // Each case holds the values stored under the mark key, the expected type and three sizes, how
  // often each change event fires, and the last error code.
  struct Case {
    std::string Values;
    TQsMarkType Type;
    double Sizes[3];
    int TypeEvents, SizeEvents;
    int32_t Error;
  } cases[] = {
      {"\"MarkType\"=dword:00000001\n\"MarkSize0\"=hex:00,00,00,00,00,00,d0,3f\n"
       "\"MarkSize1\"=hex:33,33,33,33,33,33,d3,3f\n\"MarkSize2\"=hex:00,00,00,00,00,00,04,40\n",
       TQsMarkType::smtPG, {0.25, 0.3, 2.5}, 1, 3, 0},
      // The second size is missing: the rest keep their defaults.
      {"\"MarkType\"=dword:00000001\n\"MarkSize0\"=hex:00,00,00,00,00,00,d0,3f\n"
       "\"MarkSize2\"=hex:00,00,00,00,00,00,04,40\n",
       TQsMarkType::smtPG, {0.25, 0.1, 0.01}, 1, 1, 30104},
      // A kind outside the three is skipped; the sizes are still read.
      {"\"MarkType\"=dword:00000003\n\"MarkSize0\"=hex:00,00,00,00,00,00,d0,3f\n"
       "\"MarkSize1\"=hex:33,33,33,33,33,33,d3,3f\n\"MarkSize2\"=hex:00,00,00,00,00,00,04,40\n",
       TQsMarkType::smtZF, {0.25, 0.3, 2.5}, 0, 3, 0},
      {"\"MarkType\"=dword:ffffffff\n\"MarkSize0\"=hex:00,00,00,00,00,00,d0,3f\n"
       "\"MarkSize1\"=hex:33,33,33,33,33,33,d3,3f\n\"MarkSize2\"=hex:00,00,00,00,00,00,04,40\n",
       TQsMarkType::smtZF, {0.25, 0.3, 2.5}, 0, 3, 0},
      // A size of the wrong type fails like a missing one.
      {"\"MarkType\"=dword:00000002\n\"MarkSize0\"=dword:00000001\n", TQsMarkType::smtSpot, {0.15, 0.1, 0.01}, 1, 0,
       30104},
  };
  for (const Case &c : cases) {
    WriteStore(Key("\\GLOBAL\\Measuring Mark") + c.Values);
    TQsSettings s;
    int typeEvents = 0, sizeEvents = 0;
    int32_t error = 0;
    s.SetOnChangeMarkType([&] { ++typeEvents; });
    s.SetOnChangeMarkSize([&] { ++sizeEvents; });
    s.SetOnError([&](int32_t e) { error = e; });
    // The key names the GLOBAL level. ReadSettings reads its Measuring Mark subkey.
    s.SetRegKey(kKey + "\\GLOBAL");
    s.ReadSettings();
    EXPECT_EQ(s.MarkType(), c.Type) << c.Values;
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(s.MarkSize(static_cast<TQsMarkType>(t)), c.Sizes[t]) << c.Values << t;
    // MarkSizeCurrent is the size of the type read, so it follows both the type and the sizes.
    EXPECT_EQ(s.MarkSizeCurrent(), c.Sizes[static_cast<int>(c.Type)]);
    EXPECT_EQ(typeEvents, c.TypeEvents) << c.Values;
    EXPECT_EQ(sizeEvents, c.SizeEvents) << c.Values;
    EXPECT_EQ(error, c.Error) << c.Values;
  }
}

// A complete "\POINTS" store with one value replaced (or left out when aValue is empty).
std::string PointsStore(const std::string &aName, const std::string &aValue) {
  // Values are listed per subkey in the order the reader takes them, which the
  // stop-at-first-failure test relies on.
  const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> keys[] = {
      {"\\Common",
       {{"Buffer", "dword:00000064"},
        {"Units", "dword:00000001"},
        {"History", "dword:00000014"},
        {"PointCloudSize", "dword:000003e8"},
        {"ConvertationPackageNumber", "dword:00000002"},
        {"ConvertationUnitsNumber", "dword:00000003"}}},
      {"\\Interface",
       {{"AutoContarst", "dword:00000000"},
        {"FullDraw", "dword:00000000"},
        {"Perspective", "dword:00000000"},
        {"PointSize", "dword:00000002"},
        {"PanelManage1", "dword:00000000"},
        {"PanelManage2", "dword:00000001"},
        {"PanelManage3", "dword:00000001"},
        {"PanelTools1", "dword:00000001"},
        {"PanelTools2", "dword:00000000"},
        {"PanelTools3", "dword:00000001"},
        {"TimerUpdate", "dword:00000001"}}},
      {"\\Export",
       {{"Step", "dword:00000002"},
        {"Accuracy", "dword:00000003"},
        {"TXTColored", "dword:00000001"},
        {"TXTIntensiveRange", "dword:00000000"}}},
      {"\\Scan Grid", {{"Color", "dword:00000001"}, {"Step", "hex:00,00,00,00,00,00,04,40"}}},
      {"\\Limit Box", {{"SaveLimitBox", "dword:00000001"}}},
      {"\\Paths", {{"Merge", "\"/m\""}, {"LastSaveScan", "\"/s\""}}},
  };
  std::string s;
  bool replaced = false; // "Step" is in two subkeys: the first is meant
  for (const auto &[sub, values] : keys) {
    s += "[HKEY_CURRENT_USER\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\POINTS" + sub + "]\n";
    for (const auto &[name, value] : values) {
      // here is true only for the first value named aName. replaced then blocks the later "Step"
      // in \Scan Grid.
      const bool here = !replaced && name == aName;
      replaced = replaced || here;
      const std::string &v = here ? aValue : value;
      // An empty replacement drops the value from the store, so passing aValue "" tests a missing
      // value.
      if (!v.empty())
        s += "\"" + name + "\"=" + v + "\n";
    }
  }
  return s;
}

TEST_F(SettingsTest, PointsSettingsReadEveryValueAndSkipThoseOutOfRange) {
  {
    // No name is given, so nothing is replaced and the store is complete.
    WriteStore(PointsStore("", ""));
    TQsPSettings p;
    p.SetRegKey(kKey + "\\POINTS");
    p.ReadSettings();
    EXPECT_EQ(p.ErrorCode(), 0);
    EXPECT_EQ(p.BufferCount(), 100u);
    EXPECT_EQ(p.ViewerUnits(), 1);
    EXPECT_EQ(p.ViewerUnitsFactor(), 1000);
    EXPECT_EQ(p.HistoryLimitSize(), 20);
    EXPECT_EQ(p.PointCloudSize(), 1000);
    EXPECT_EQ(p.ConvertationPackageNumber(), 2);
    EXPECT_EQ(p.ConvertationUnitsNumber(), 3);
    EXPECT_FALSE(p.AutoContarst());
    EXPECT_FALSE(p.FullDraw());
    EXPECT_FALSE(p.Perspective());
    EXPECT_EQ(p.ScanPointSize(), 2);
    EXPECT_FALSE(p.PanelManage(0));
    EXPECT_TRUE(p.PanelManage(2));
    EXPECT_TRUE(p.PanelTools(0));
    EXPECT_FALSE(p.PanelTools(1));
    EXPECT_TRUE(p.PanelTools(2));
    EXPECT_TRUE(p.TimerUpdate());
    EXPECT_EQ(p.ExportSettings()->Step(), 2);
    EXPECT_EQ(p.ExportSettings()->Accuracy(), 3);
    EXPECT_TRUE(p.ExportSettings()->TXTColored());
    EXPECT_EQ(p.ExportSettings()->TXTIntRange(), 0);
    EXPECT_EQ(p.ScanGridColor(), 1u);
    EXPECT_EQ(p.ScanGridStep(), 2.5);
    EXPECT_TRUE(p.SaveLimitBox());
    EXPECT_EQ(p.PathMergeScan(), "/m");
    EXPECT_EQ(p.PathLastSaveScan(), "/s");
    EXPECT_EQ(p.PathLastOpenScan(), ""); // missing strings read as empty
  }
  struct Case {
    std::string Name, Value;
    // Kept returns true when the value the test expects, whether the read value or the default, is
    // in place.
    std::function<bool(const TQsPSettings &)> Kept;
  } cases[] = {
      {"PointCloudSize", "dword:00000000", [](auto &p) { return p.PointCloudSize() == 5000000; }},
      {"PointCloudSize", "dword:01312d00", [](auto &p) { return p.PointCloudSize() == 5000000; }},
      {"PointCloudSize", "dword:00989680", [](auto &p) { return p.PointCloudSize() == 10000000; }},
      {"History", "dword:000003e9", [](auto &p) { return p.HistoryLimitSize() == 10; }},
      {"History", "dword:000003e8", [](auto &p) { return p.HistoryLimitSize() == 1000; }},
      {"History", "dword:ffffffff", [](auto &p) { return p.HistoryLimitSize() == 10; }},
      {"Units", "dword:00000002", [](auto &p) { return p.ViewerUnits() == 0 && p.ViewerUnitsFactor() == 1; }},
      {"Buffer", "dword:00000000", [](auto &p) { return p.BufferCount() == 0; }},
      {"PointSize", "dword:00000006", [](auto &p) { return p.ScanPointSize() == 1; }},
      {"PointSize", "dword:00000000", [](auto &p) { return p.ScanPointSize() == 1; }},
      {"PointSize", "dword:00000005", [](auto &p) { return p.ScanPointSize() == 5; }},
      {"Step", "dword:00000000", [](auto &p) { return p.ExportSettings()->Step() == 1; }},
      {"Accuracy", "dword:00000007", [](auto &p) { return p.ExportSettings()->Accuracy() == 4; }},
      {"TXTIntensiveRange", "dword:00000002", [](auto &p) { return p.ExportSettings()->TXTIntRange() == 1; }},
  };
  for (const Case &c : cases) {
    WriteStore(PointsStore(c.Name, c.Value));
    TQsPSettings p;
    p.SetRegKey(kKey + "\\POINTS");
    p.ReadSettings();
    EXPECT_TRUE(c.Kept(p)) << c.Name << "=" << c.Value;
    EXPECT_EQ(p.ErrorCode(), 0) << c.Name;
    // Skipping a value is not a failure: the code stays 0 and the later \Scan Grid subkey is still
    // read.
    EXPECT_EQ(p.ScanGridStep(), 2.5) << c.Name; // read on past the skipped value
  }
}

TEST_F(SettingsTest, PointsSettingsStopAtTheFirstFailingValueInTableOrder) {
  struct Case {
    std::string Name, Value;
    bool UnitsRead, PointCloudRead;
  } cases[] = {
      // A negative "Buffer" ends the reading at once.
      {"Buffer", "dword:ffffffff", false, false},
      {"Buffer", "dword:80000000", false, false},
      // "History" follows "Units" and precedes "PointCloudSize".
      {"History", "", true, false},
      {"History", "\"20\"", true, false},
      // The last value of "\Interface": everything of "\Common" is in.
      {"TimerUpdate", "", true, true},
  };
  for (const Case &c : cases) {
    WriteStore(PointsStore(c.Name, c.Value));
    TQsPSettings p;
    int32_t error = 0;
    p.SetOnError([&](int32_t e) { error = e; });
    p.SetRegKey(kKey + "\\POINTS");
    p.ReadSettings();
    EXPECT_EQ(error, 30104) << c.Name;
    // Units stored as 1 gives the factor 1000 once read; its default gives 1.
    EXPECT_EQ(p.ViewerUnitsFactor(), c.UnitsRead ? 1000 : 1) << c.Name;
    // 5000000 is the default, which remains when reading stopped before PointCloudSize.
    EXPECT_EQ(p.PointCloudSize(), c.PointCloudRead ? 1000 : 5000000) << c.Name;
    // Later subkeys keep their defaults.
    EXPECT_EQ(p.ScanGridStep(), 1.0) << c.Name;
    EXPECT_EQ(p.ExportSettings()->Step(), 1) << c.Name;
    EXPECT_EQ(p.PathMergeScan(), "") << c.Name;
  }
}

TEST_F(SettingsTest, OrthoSettingsSkipOutOfRangeAndReadSaveLogoOnlyWhenPresent) {
  // Units 4, Weight 21, Width 0, GridStep 0, PolinomDegree 12, Algorithm 2 and CellSize 51 lie
  // outside their ranges. The test expects their defaults back with no error.
  WriteStore(Key("\\ORTHO\\Common") + "\"Units\"=dword:00000004\n" + Key("\\ORTHO\\Grid") +
             "\"Color\"=dword:00010203\n\"FontSize\"=dword:0000000c\n\"SaveGrid\"=dword:00000000\n"
             "\"SaveLabel\"=dword:00000000\n\"Step\"=hex:00,00,00,00,00,00,04,40\n\"Weight\"=dword:00000015\n" +
             Key("\\ORTHO\\Mark") + "\"Color\"=dword:00000001\n\"Width\"=dword:00000000\n" +
             Key("\\ORTHO\\Color Correction") +
             "\"GridStep\"=dword:00000000\n\"PolinomDegree\"=dword:0000000c\n\"BlurBounds\"=dword:00000000\n"
             "\"BoundSize\"=dword:00000007\n" +
             Key("\\ORTHO\\Blur") +
             "\"Algorithm\"=dword:00000002\n\"CellSize\"=dword:00000033\n\"Intensive\"=dword:00000000\n"
             "\"Equidistance\"=dword:00000000\n\"QFactor\"=hex:00,00,00,00,00,00,04,40\n");
  TQsOSettings o;
  std::vector<int32_t> errors;
  o.SetOnError([&](int32_t e) { errors.push_back(e); });
  o.SetRegKey(kKey + "\\ORTHO");
  o.ReadSettings();
  EXPECT_EQ(errors, std::vector<int32_t>{0}); // the reset only
  EXPECT_EQ(o.Units(), 0);
  // No SaveLogo value is stored, so it keeps true, and its absence is not an error.
  EXPECT_TRUE(o.SaveLogo());
  const TQsOSettingsGrid &g = *o.SettingsGrid();
  EXPECT_EQ(g.GridColor(), 0x010203u);
  EXPECT_EQ(g.GridFontSize(), 12);
  EXPECT_FALSE(g.GridSave());
  EXPECT_EQ(g.GridStep(), 2.5);
  EXPECT_EQ(g.GridWeight(), 1);
  EXPECT_EQ(o.SettingsViewer()->MarkColor(), 1u);
  EXPECT_EQ(o.SettingsViewer()->MarkWidth(), 1);
  EXPECT_EQ(o.OrthoMergeSettings()->CCGridStep(), 50);
  // 12 is refused, although 11, the highest the dialog offers, is read in the restart test.
  EXPECT_EQ(o.OrthoMergeSettings()->CCPolinomDegree(), 3);
  EXPECT_FALSE(o.OrthoMergeSettings()->CCBlurBounds());
  EXPECT_EQ(o.OrthoMergeSettings()->CCBoundSize(), 7);
  EXPECT_EQ(o.BlurSettings()->Algorithm(), 0);
  EXPECT_EQ(o.BlurSettings()->CellSize(), 2);
  EXPECT_FALSE(o.BlurSettings()->Intensive());
  EXPECT_EQ(o.BlurSettings()->QFactor(), 2.5);
}

// A stored seam band beyond the smoothing's range (it once took gigabytes,
// and 2^31 - 1 overflowed) keeps the default; the range's ends are read.
TEST_F(SettingsTest, SeamBandOutsideItsRangeKeepsTheDefault) {
  const struct {
    const char *Stored;
    int32_t Read;
  } cases[] = {{"7fffffff", 50}, {"000003e9", 50}, {"ffffffff", 50}, {"000003e8", 1000}, {"00000000", 0}};
  std::string pad;
  for (const auto &c : cases) {
    // Each store differs in length too, so it is read afresh.
    pad += "x";
    WriteStore(Key("\\ORTHO\\Color Correction") +
               "\"GridStep\"=dword:00000032\n\"PolinomDegree\"=dword:00000003\n\"BlurBounds\"=dword:00000001\n"
               "\"BoundSize\"=dword:" +
               c.Stored + "\n\"Pad\"=\"" + pad + "\"\n");
    TQsOSettings o;
    o.SetRegKey(kKey + "\\ORTHO");
    o.ReadSettings();
    EXPECT_EQ(o.OrthoMergeSettings()->CCBoundSize(), c.Read) << c.Stored;
  }
}

TEST_F(SettingsTest, ConversionSettingsWriteThirteenSlotsAndReadTheSevenTextFormats) {
  {
    TQsCSettings c;
    c.SetRegKey(kKey + "\\CONVERTER");
    // Sets all 13 slots, numbered 0 to 12, each with its index as the extension.
    for (int i = 0; i < 13; ++i)
      c.ProfileParam(static_cast<TScanPointsCatalogFormat>(i)) = {0, "e" + std::to_string(i)};
    c.ProfileParam(TScanPointsCatalogFormat::pcfXYZI_ZF).FilterNum = 3;
    // pcfXYZ is slot 0. Its 300-character extension is written as its first 255 characters.
    c.ProfileParam(TScanPointsCatalogFormat::pcfXYZ).FilterExt = std::string(300, 'x');
    c.SetPackageNumber(5);
    c.WriteSettings();
    EXPECT_EQ(c.ErrorCode(), 0);
  }
  const std::string text = StoreText();
  for (int i = 0; i < 13; ++i) {
    EXPECT_NE(text.find("\"ProfileParam" + std::to_string(i) + "_Num\"="), std::string::npos) << i;
    EXPECT_NE(text.find("\"ProfileParam" + std::to_string(i) + "_Ext\"="), std::string::npos) << i;
  }
  EXPECT_NE(text.find("\"DefProfNum\"=dword:00000005\n"), std::string::npos);
  EXPECT_NE(text.find("\"ProfileParam0_Ext\"=\"" + std::string(255, 'x') + "\"\n"), std::string::npos);

  TQsCSettings c;
  c.SetRegKey(kKey + "\\CONVERTER");
  c.ReadSettings();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(c.PackageNumber(), 5);
  // pcfXYZI_Norm is slot 1, read back with its extension.
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfXYZI_Norm).FilterExt, "e1");
  // A set filter entry clears the extension.
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfXYZI_ZF).FilterNum, 3);
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfXYZI_ZF).FilterExt, "");
  // Formats from index 7 keep their built-in values.
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfQPF).FilterNum, 6);
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfQPF).FilterExt, "");
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfC3D).FilterNum, 9);
  EXPECT_EQ(c.ProfileParam(TScanPointsCatalogFormat::pcfSpecific).FilterExt, "");
}

TEST_F(SettingsTest, EveryClassReportsItsOwnReadAndWriteCodes) {
  // Each class's subkey holds a value of the wrong type where it reads a number.
  WriteStore(Key("\\Common") + "\"AutoCadVersion\"=\"x\"\n" + Key("\\GLOBAL\\Measuring Mark") + "\"MarkType\"=\"x\"\n" +
             Key("\\POINTS\\Common") + "\"Buffer\"=\"x\"\n" + Key("\\ORTHO\\Interface") +
             "\"BackgraundColor\"=\"x\"\n" + Key("\\CONVERTER") + "\"ProfileParam0_Num\"=\"x\"\n" +
             Key("\\REGISTER") + "\"Accuracy\"=dword:00000001\n" + Key("\\IMAGE\\Paths") +
             "\"PathLastOpenImage\"=dword:00000001\n");
  {
    TQsKernelSettings k;
    ErrorLog log;
    log.Attach(k);
    k.SetApplicationName(kAppName);
    k.ReadSettings();
    // Seven codes arrive in the order the reads report them; the same list comes back for a
    // corrupt store below.
    EXPECT_EQ(log.Codes, (std::vector<int32_t>{30113, 30104, 30104, 30106, 30101, 30108, 30110}));
  }
  // A store folder that cannot be made.
  cvxtest::WriteFileBytes(FConfig / "plain", "x");
  ::setenv("CVX_CONFIG_DIR", (FConfig / "plain" / "sub").c_str(), 1);
  TQsKernelSettings k;
  ErrorLog log;
  log.Attach(k);
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  // Reading a store that cannot exist is no failure; only the writes below report.
  EXPECT_TRUE(log.Codes.empty());
  WriteAll(k);
  // Each class has write codes of its own, distinct from its read codes above.
  EXPECT_EQ(log.Codes, (std::vector<int32_t>{30105, 30114, 30105, 30107, 30102, 30109, 30111}));
}

TEST_F(SettingsTest, PartialInterfaceKeyStillGivesTheModulesTheirKeysAndFolder) {
  WriteStore(Key("\\Interface") + "\"BlockConvert\"=dword:00000001\n" + Key("\\REGISTER") +
             "\"Accuracy\"=hex:00,00,00,00,00,00,d0,3f\n");
  TQsKernelSettings k;
  ErrorLog log;
  log.Attach(k);
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  EXPECT_TRUE(k.BlockConvertExpanded());
  // Only the kernel and the REGISTER module report codes; modules with no key at all report
  // nothing.
  EXPECT_EQ(log.Codes, (std::vector<int32_t>{30113, 30108}));
  EXPECT_EQ(k.QsRSettings()->Accuracy(), 0.25);
  // The kernel's read failure does not stop it from handing the modules their keys and the run
  // folder.
  EXPECT_EQ(k.QsPSettings()->RegKey(), kKey + "\\POINTS");
  EXPECT_EQ(k.QsPSettings()->TempDir(), k.TempDir());
}

TEST_F(SettingsTest, CorruptStoreGivesEveryReaderItsCodeAndDefaultsThenIsReplaced) {
  // Bytes that are not a settings file.
  cvxtest::WriteFileBytes(StoreFile(), "\x01\x02 not a settings file");
  {
    TQsKernelSettings k;
    ErrorLog log;
    log.Attach(k);
    k.SetApplicationName(kAppName);
    k.ReadSettings();
    EXPECT_EQ(log.Codes, (std::vector<int32_t>{30113, 30104, 30104, 30106, 30101, 30108, 30110}));
    // These are defaults after the failed reads.
    EXPECT_EQ(k.QsPSettings()->BufferCount(), 3000000u);
    EXPECT_EQ(k.QsRSettings()->Accuracy(), 0.005);
    k.SetAcadVersion(2);
    WriteAll(k);
  }
  // Writing keeps the corrupt file, unchanged, as .reg.bak and writes a new store.
  EXPECT_EQ(cvxtest::ReadFileBytes(StoreFile().string() + ".bak"), "\x01\x02 not a settings file");
  TQsKernelSettings k;
  ErrorLog log;
  log.Attach(k);
  k.SetApplicationName(kAppName);
  k.ReadSettings();
  EXPECT_TRUE(log.Codes.empty());
  EXPECT_EQ(k.AcadVersion(), 2);
}

// ---------------------------------------------------------------------------
// Temporary folders

TEST_F(SettingsTest, DefaultTempFolderIsPrivateToTheUser) {
  const cvxtest::TempDir &tmp = FTmp;
  const std::string name = "QsTemp_" + std::to_string(::geteuid());
  {
    // Constructing the kernel alone, without ReadSettings, makes the per-user folder.
    TQsKernelSettings k;
    EXPECT_EQ(k.TempDirApplication().string(), tmp.Path().string() + "/" + name + "/");
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A link planted under that name is not used.
  std::filesystem::remove(tmp / name);
  cvxtest::TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.Path(), tmp / name);
  TQsKernelSettings k;
  const std::string used = k.TempDirApplication().string();
  // A different folder is used. The checks below show it is a real folder of this user with mode
  // 0700.
  EXPECT_NE(used, tmp.Path().string() + "/" + name + "/");
  struct stat st {};
  // used ends in a separator, which is cut off so lstat checks the entry itself.
  ASSERT_EQ(::lstat(used.substr(0, used.size() - 1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, InstanceFolderIsCreatedMarkedAndRemoved) {
  const std::filesystem::path folder = FRuntime / "Qs_45000_5";
  TQsInstanceFolder inst;
  // Create makes the folder with mode 0700 and puts the Index.log mark in it.
  ASSERT_TRUE(inst.Create(folder));
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Index.log"));
  TQsInstanceFolder again;
  EXPECT_FALSE(again.Create(folder)); // never takes over an existing folder
  cvxtest::WriteFileBytes(folder / "~work.tmp", "x");
  // Remove deletes the folder together with what the run put in it.
  EXPECT_TRUE(inst.Remove());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A clean-up of another start may run between any two steps of making an
// instance folder; at none of them may it take the folder or its mark.
TEST_F(SettingsTest, CleanUpBetweenTheStepsOfAStartNeverTakesItsFolder) {
  // These are the points, in order, at which SetOnStep calls back while Create works.
  const TQsInstanceStep steps[] = {TQsInstanceStep::isFolderMade, TQsInstanceStep::isLogOpened,
                                   TQsInstanceStep::isLogLocked, TQsInstanceStep::isNamed};
  for (TQsInstanceStep at : steps) {
    SCOPED_TRACE(static_cast<int>(at));
    cvxtest::TempDir app;
    // An ended run's folder: the clean-up does run and takes it.
    std::filesystem::create_directory(app / "Qs_44000_5");
    cvxtest::WriteFileBytes(app / "Qs_44000_5" / "Index.log", "");
    const std::filesystem::path folder = app / "Qs_45000_5";
    TQsInstanceFolder inst;
    int cleanUps = 0;
    // Runs one clean-up when Create reaches the chosen step. aAt is the folder being made, which
    // must still be there.
    inst.SetOnStep([&](TQsInstanceStep aStep, const std::filesystem::path &aAt) {
      if (aStep != at)
        return;
      CleanTempDirApplication(app.Path());
      ++cleanUps;
      EXPECT_TRUE(std::filesystem::is_directory(aAt));
    });
    ASSERT_TRUE(inst.Create(folder));
    EXPECT_EQ(cleanUps, 1);
    EXPECT_FALSE(std::filesystem::exists(app / "Qs_44000_5"));
    CleanTempDirApplication(app.Path()); // and once more after the start
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Index.log"));
    // Nothing but the instance folder remains: no staging folder is left.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(app.Path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Qs_45000_5"});
    EXPECT_TRUE(inst.Remove());
  }
}

// A name held by an ended run's folder, even an empty one, is never taken
// over; the failed start leaves nothing behind and the folder as it was.
TEST_F(SettingsTest, InstanceFolderNeverReplacesAFolderOfThatName) {
  cvxtest::TempDir app;
  std::filesystem::create_directory(app / "Qs_45000_5");
  TQsInstanceFolder inst;
  // An existing empty folder of that name is enough to make Create refuse.
  EXPECT_FALSE(inst.Create(app / "Qs_45000_5"));
  EXPECT_FALSE(inst.Active());
  EXPECT_TRUE(std::filesystem::is_empty(app / "Qs_45000_5"));
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(app.Path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Qs_45000_5"});
  // A folder named with a trailing separator, as the settings name it.
  EXPECT_TRUE(inst.Create((app / "Qs_45000_75").string() + "/"));
  // The trailing separator is accepted, and the mark lands inside the named folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(app / "Qs_45000_75" / "Index.log"));
}

TEST_F(SettingsTest, CleanUpRemovesOnlyWhatEarlierRunsLeft) {
  const cvxtest::TempDir &app = FRuntime;
  // Only names starting with ~ and ending in .tmp, in any letter case, are removed below;
  // ~keep.txt, notes.tmp and report.doc stay.
  for (const char *f : {"~QsHF_1.tmp", "~scan_45000_5.TMP", "~keep.txt", "notes.tmp", "report.doc"})
    cvxtest::WriteFileBytes(app / f, "x");
  // A stale instance folder (its mark is free), one still being made (no mark
  // yet) and a user's folder with an instance-like name.
  for (const char *d : {"Qs_45000_5", "Qs_45001", "Qs_45002_5", "Qs_project"})
    std::filesystem::create_directory(app / d);
  cvxtest::WriteFileBytes(app / "Qs_45000_5" / "Index.log", "");
  cvxtest::WriteFileBytes(app / "Qs_45000_5" / "~a.tmp", "x");
  // Qs_45001 has a mark no one holds, so it goes like Qs_45000_5. Qs_45002_5 has no mark and
  // stays, as does Qs_project, whose name is not a day number.
  cvxtest::WriteFileBytes(app / "Qs_45001" / "Index.log", "");
  cvxtest::WriteFileBytes(app / "Qs_project" / "Index.log", "");
  // A link with an instance name to a folder outside.
  cvxtest::TempDir outside;
  cvxtest::WriteFileBytes(outside / "Index.log", "");
  std::filesystem::create_directory_symlink(outside.Path(), app / "Qs_45003_5");

  // A running program holds its own instance folder.
  int toChild[2], toParent[2];
  // Two pipes let parent and child take turns: the child reports the result of its Create, then
  // waits for a byte from the parent.
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TQsInstanceFolder inst;
    const char ok = inst.Create(app / "Qs_45004_25") ? 'y' : 'n';
    (void)!::write(toParent[1], &ok, 1);
    char c;
    (void)!::read(toChild[0], &c, 1); // wait, then end without removing it
    ::_exit(0);
  }
  char ok = 0;
  // Blocks until the child's Create has finished, so the clean-up below sees a held folder.
  ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  CleanTempDirApplication(app.Path());
  EXPECT_FALSE(std::filesystem::exists(app / "~QsHF_1.tmp"));
  EXPECT_FALSE(std::filesystem::exists(app / "~scan_45000_5.TMP"));
  EXPECT_FALSE(std::filesystem::exists(app / "Qs_45000_5"));
  EXPECT_FALSE(std::filesystem::exists(app / "Qs_45001"));
  for (const char *kept : {"~keep.txt", "notes.tmp", "report.doc", "Qs_45002_5", "Qs_project", "Qs_45004_25"})
    EXPECT_TRUE(std::filesystem::exists(app / kept)) << kept;
  // The link is neither followed nor removed.
  EXPECT_TRUE(std::filesystem::is_symlink(app / "Qs_45003_5"));
  EXPECT_TRUE(std::filesystem::exists(outside / "Index.log"));
  EXPECT_TRUE(std::filesystem::exists(app / "Qs_45004_25" / "Index.log"));

  // Once that program has ended, its folder goes at the next clean-up.
  (void)!::write(toChild[1], "x", 1);
  int status = 0;
  // Reaping the child first ensures it has ended before the next clean-up.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  CleanTempDirApplication(app.Path());
  // With its holder gone, the mark is free and that folder goes. Qs_45002_5, with no mark, still
  // stays.
  EXPECT_FALSE(std::filesystem::exists(app / "Qs_45004_25"));
  EXPECT_TRUE(std::filesystem::exists(app / "Qs_45002_5"));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
    ::close(fd);
}

} // namespace
