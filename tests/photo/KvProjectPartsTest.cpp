// The smaller parts of an image project: point selection, display options,
// history and the camera catalogue with the project camera file.
#include <gtest/gtest.h>

#include <filesystem>

#include "photo/KvCamera.h"
#include "photo/KvElements.h"
#include "photo/KvHistory.h"
#include "photo/KvImage.h"
#include "photo/KvPrjSettings.h"
#include "photo/KvSelection.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::ReadFileBytes;
using cvxtest::TempDir;
using cvxtest::WriteFileBytes;

// SelectByMask returns a count, and GetItem returns the selected point numbers in order. "P1*"
// selects P10 and P11 (0 and 1). A second mask without add mode leaves only point 2 selected. In
// add mode, repeating "P*" adds nothing and does not call the change handler, while "P1*" adds
// two.
TEST(KvSelection, MasksSelectAllAndActualize) {
  TBasePoints bp;
  for (const char *n : {"P10", "P11", "P2", "Q10"})
    bp.AddPoint(n, "", 0, 0, 0);
  TDefinePoints d;
  TFindPointsSelection s;
  s.SetBasePoints(&bp);
  s.SetDefinePoints(&d);
  EXPECT_EQ(s.SelectByMask("P1*"), 2);
  EXPECT_EQ(s.GetItem(0), 0);
  EXPECT_EQ(s.GetItem(1), 1);
  EXPECT_EQ(s.SelectByMask("P*"), 1);
  EXPECT_EQ(s.GetItem(0), 2);
  s.SetAddToSelection(true);
  int changes = 0;
  s.SetOnChange([&] { ++changes; });
  EXPECT_EQ(s.SelectByMask("P*"), 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(s.SelectByMask("P1*"), 2);
  // Once point 0 has a measurement, ActualizeDefines drops it, and the remaining items are in the
  // order 2, 1.
  d.DefinePoint(0, 1, 1);
  s.ActualizeDefines();
  ASSERT_EQ(s.Count(), 2);
  EXPECT_EQ(s.GetItem(0), 2);
  EXPECT_EQ(s.GetItem(1), 1);
  // Adding point 2 again does not move it: it stays at position 0.
  s.AddItem(2);
  EXPECT_EQ(s.GetItemNumber(2), 0);
  // With every point measured, SelectAll selects none of them but still calls the change handler
  // exactly once.
  for (int id = 1; id < 4; ++id)
    d.DefinePoint(id, 1, 1);
  changes = 0;
  s.SelectAll();
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(changes, 1);
}

// Reading a missing file sets an error code and leaves the options equal to a default-constructed
// RKvPrjSettings.
TEST(KvPrjSettings, RangesAndRoundTrip) {
  TempDir dir;
  const auto file = dir / "Project.cfg";
  TKvPrjSettings s;
  s.SetFileName(file.string());
  s.ReadSettings();
  EXPECT_EQ(s.ErrorCode(), KV_ERR_SETTINGS_MISSING);
  EXPECT_EQ(s.Options(), RKvPrjSettings{});

  // Values outside their range are replaced on reading (Width 9 is read as 1, Contrast 101 as 0,
  // SizeCenter 4 as 10, ScaleCenter 0 as 1.0, Style 9 as vmsLines), while boundary values such as
  // Brightness -100 and FindRegionSize 0 are kept. PositionX "0,5" shows that a comma works as the
  // decimal separator.
  WriteFileBytes(file, "[CURSOR]\r\nWidth=9\r\n[IMAGE]\r\nBrightness=-100\r\nContrast=101\r\n[POINTS]\r\n"
                       "SizeCenter=4\r\nSizeUp=2\r\nFindRegionSize=0\r\n[DEFINE PARAMS]\r\nScaleCenter=0\r\n"
                       "[MARK]\r\nPositionX=0,5\r\nStyle=9\r\n");
  s.ReadSettings();
  ASSERT_EQ(s.ErrorCode(), 0);
  const RKvPrjSettings &o = s.Options();
  EXPECT_EQ(o.BoxWidth, 1);
  EXPECT_EQ(o.ImageBrightness, -100);
  EXPECT_EQ(o.ImageContrast, 0);
  EXPECT_EQ(o.PointSizeCenter, 10);
  EXPECT_EQ(o.PointSizeUp, 2);
  EXPECT_EQ(o.FindRegionSize, 0);
  EXPECT_EQ(o.ScaleCenter, 1.0);
  EXPECT_EQ(o.MarkPos.X, 0.5);
  EXPECT_EQ(o.MarkStyle, TViewerMarkStyle::vmsLines);

  // Only some fields differ from the defaults, so the round trip checks those fields and also that
  // the untouched ones survive writing.
  RKvPrjSettings changed;
  changed.MarkPos = {12.25, -3};
  changed.MarkStyle = TViewerMarkStyle::vmsLinesCircle;
  changed.BoxShow = false;
  changed.ScaleCenter = 0.5;
  changed.JPEGQuality = 85;
  s.SetOptions(changed);
  s.WriteSettings();
  ASSERT_EQ(s.ErrorCode(), 0);
  const std::string text = ReadFileBytes(file);
  // rfind with position 0 is a prefix test: the written file starts with the title line, a blank
  // line and the [CURSOR] section.
  EXPECT_EQ(
      text.rfind("* Kelvadrin Project Configuration File *\r\n\r\n[CURSOR]\r\nColor=0\r\nShow=0\r\nWidth=1\r\n\r\n"
                 "[IMAGE]\r\n",
                 0),
      0u);
  // A separate reader over the same file has to reproduce the options exactly; this is what proves
  // the round trip.
  TKvPrjSettings r;
  r.SetFileName(file.string());
  r.ReadSettings();
  EXPECT_EQ(r.Options(), changed);
}

// A single open-image action is written as a title line, a blank line and one [ACTIONSn] section
// holding its numeric code.
TEST(KvHistory, FileAndQueries) {
  TempDir dir;
  const auto file = dir / "History.hlf";
  TKvHistory h;
  h.SetFileName(file.string());
  h.AddAction(TKvAction::kvaOpenImage);
  h.WriteHistory();
  EXPECT_EQ(ReadFileBytes(file), "* Kelvadrin History List File *\r\n\r\n[ACTIONS1]\r\nActionCode=1\r\n");
  // The file holds two entries while the count asks for three. Reading reports
  // KV_ERR_HISTORY_ENTRY but keeps the entries it read, and the differing title line causes no
  // error of its own.
  WriteFileBytes(file, "t\r\n\r\n[ACTIONS1]\r\nActionCode=1\r\n\r\n[ACTIONS2]\r\nActionCode=260\r\n");
  TKvHistory r;
  r.SetFileName(file.string());
  r.SetCount(3);
  r.ReadHistory();
  EXPECT_EQ(r.ErrorCode(), KV_ERR_HISTORY_ENTRY);
  EXPECT_EQ(r.GetAction(1), TKvAction::kvaCropImage);
  // ImageCroped looks only at the actions up to the project step: the crop at index 1 counts from
  // step 1, not at step 0 or -1. ActionAdded accepts a bound of 100, which is past the count.
  r.SetProjectStep(0);
  EXPECT_FALSE(r.ImageCroped());
  r.SetProjectStep(1);
  EXPECT_TRUE(r.ImageCroped());
  EXPECT_TRUE(r.ActionAdded(TKvAction::kvaCropImage, 100));
  r.SetProjectStep(-1);
  EXPECT_FALSE(r.ImageCroped());
  // Pointing at a file that does not exist reports the missing-history code.
  r.SetFileName((dir / "none").string());
  r.ReadHistory();
  EXPECT_EQ(r.ErrorCode(), KV_ERR_HISTORY_MISSING);
}

// Both .cmr files are found, one of them in a subfolder. A camera's name comes from its file name
// ("A"), not from the Name key. Focus "3500,5" is read with a comma decimal separator. A single
// ReadCatalog calls the change handler once.
TEST(KvCamera, CatalogueReadRenameDelete) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  WriteFileBytes(dir / "A.cmr", "* Camera Info File *\r\n\r\n[COMMON]\r\nName=Other\r\nDescription=\xEE\xEF\xE8\xF1\r\n"
                                "Date=05.03.2021\r\n\r\n[IMAGE]\r\nWidth=4000\r\nHeight=3000\r\n\r\n[ELEMENTS]\r\n"
                                "Focus=3500,5\r\nXo=1.5\r\nYo=-2\r\n");
  WriteFileBytes(dir / "sub" / "B.cmr", "[IMAGE]\r\nWidth=10\r\n[ELEMENTS]\r\nFocus=20.25\r\n");
  TKvCameraKeeper k;
  k.SetPath(dir.Path().string());
  int changes = 0;
  k.SetOnChange([&] { ++changes; });
  k.ReadCatalog();
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(k.Count(), 2);
  EXPECT_EQ(k.GetCamera(0)->CameraName(), "B"); // subfolders first
  TKvCamera *a = k.GetCameraByName("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Description(), "опис");
  EXPECT_EQ(a->Focus(), 3500.5);
  EXPECT_EQ(a->Yo(), -2);
  EXPECT_EQ(FormatCameraDate(a->CreateDate()), "05.03.2021");
  // Name lookup is case-sensitive, and an index past the end returns null instead of failing.
  EXPECT_EQ(k.GetCameraByName("b"), nullptr);
  EXPECT_EQ(k.GetCamera(5), nullptr);

  // A rename writes the new file first and then removes the old one; names
  // that are not plain file names are refused.
  const int ia = k.GetCameraNumber("A");
  // A name with a path separator or ".." is refused with KV_ERR_CAMERA_WRITE, and the old file
  // stays in place.
  EXPECT_FALSE(k.ChangeCameraName(ia, "../escape"));
  EXPECT_EQ(k.ErrorCode(), KV_ERR_CAMERA_WRITE);
  EXPECT_FALSE(k.ChangeCameraName(ia, "x/y"));
  EXPECT_TRUE(std::filesystem::exists(dir / "A.cmr"));
  EXPECT_TRUE(k.ChangeCameraName(ia, "Камера"));
  EXPECT_FALSE(std::filesystem::exists(dir / "A.cmr"));
  ASSERT_TRUE(std::filesystem::exists(dir / "Камера.cmr"));
  // The file read from the subfolder is deleted where it is.
  k.DeleteCamera(k.GetCameraNumber("B"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "B.cmr"));
  // Re-reading the catalogue finds only the renamed file, and its focus and description came
  // through the rename unchanged.
  k.ReadCatalog();
  ASSERT_EQ(k.Count(), 1);
  EXPECT_EQ(k.GetCamera(0)->Focus(), 3500.5);
  EXPECT_EQ(k.GetCamera(0)->Description(), "опис");

  // A catalogue folder that does not exist just yields no cameras.
  TKvCameraKeeper none;
  none.SetPath((dir / "missing").string());
  none.ReadCatalog();
  EXPECT_EQ(none.Count(), 0);
}

// A missing project camera file is reported on reading. The model is then written as single-byte
// text and read back equal to the original string.
TEST(KvCamera, ProjectCameraFile) {
  TempDir dir;
  const auto file = dir / "CameraInfo.cmi";
  TKvCameraInfo c;
  c.SetFileName(file);
  c.ReadInfo();
  EXPECT_EQ(c.ErrorCode(), KV_ERR_CAMERAINFO_MISSING);
  c.SetCameraModel("Зенит");
  c.SetCameraFocus("35.00 mm");
  c.SetCameraCalibr("Cam1");
  c.SetImageWidth(6000);
  c.SetImageHeight(4000);
  c.WriteInfo();
  EXPECT_EQ(ReadFileBytes(file), "* Kelvadrin Camera Info File *\r\n\r\n[CAMERA]\r\nModel=\xC7\xE5\xED\xE8\xF2\r\n"
                                 "Focus=35.00 mm\r\nCalibration=Cam1\r\n\r\n[IMAGE]\r\nWidth=6000\r\nHeight=4000\r\n");
  TKvCameraInfo r;
  r.SetFileName(file);
  r.ReadInfo();
  EXPECT_EQ(r.ErrorCode(), 0);
  EXPECT_EQ(r.CameraModel(), "Зенит");
  EXPECT_EQ(r.ImageHeight(), 4000);
}

} // namespace
