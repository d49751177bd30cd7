/*
 * Checks TViewerSettings defaults, the INI file it writes and reads back, how it handles missing
 * or damaged entries and failed writes, and TCustomViewerParams' per-image rectangles, centres and
 * scales. SetOthers gives each stored setting a non-default value, so a round trip shows that
 * every one was both written and read. The tests expect WriteSettings to replace the file through
 * a temporary sibling that does not remain, whether the write succeeds or fails.
 */
#include "foundation/vrxViewerTypes.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/TestSupport.h"

namespace {

// The visibility flags are left alone because they are not stored in the file.
void SetOthers(TViewerSettings &s) {
  s.SetBoxColor(0x00FF00);
  s.SetBoxWidth(3);
  s.SetMarkColor(0x123456);
  s.SetMarkSize(7);
  s.SetMarkStyle(TViewerMarkStyle::vmsLinesCircle);
  s.SetMarkWidth(2);
  s.SetZoomInFactor(1.5);
  s.SetZoomOutFactor(4.0);
}

} // namespace

TEST(TViewerSettings, DefaultsAfterCreate) {
  TViewerSettings s;
  EXPECT_EQ(s.BoxColor(), 0);
  EXPECT_TRUE(s.BoxVisible());
  EXPECT_EQ(s.BoxWidth(), 1);
  EXPECT_EQ(s.MarkColor(), 255);
  EXPECT_EQ(s.MarkSize(), 20);
  EXPECT_EQ(s.MarkStyle(), TViewerMarkStyle::vmsLines);
  EXPECT_TRUE(s.MarkVisible());
  EXPECT_EQ(s.MarkWidth(), 1);
  EXPECT_EQ(s.ZoomInFactor(), 2.0);
  EXPECT_EQ(s.ZoomOutFactor(), 2.0);
  EXPECT_EQ(s.ErrorCode(), 0);
}

TEST(TViewerSettings, WrittenFileReadsBack) {
  cvxtest::TempDir dir;
  const auto file = dir / "viewer.ini";
  // The old file holds a stray line and an extra key, to show that writing replaces the whole file
  // rather than merging into it.
  cvxtest::WriteFileBytes(file, "old contents\n[BOX]\nBoxColor=99\nStray=1\n");
  TViewerSettings w;
  w.SetFileName(file);
  w.SetCaption("Ortho viewer");
  SetOthers(w);
  w.WriteSettings();
  EXPECT_EQ(w.ErrorCode(), 0);
  // The caption becomes a first line "* caption *". Colours are written in decimal (0x00FF00 is
  // 65280, 0x123456 is 1193046), vmsLinesCircle is written as 2, and 4.0 as "4".
  EXPECT_EQ(cvxtest::ReadFileBytes(file),
            "* Ortho viewer *\n\n"
            "[BOX]\nBoxColor=65280\nBoxWidth=3\n\n"
            "[MARK]\nMarkColor=1193046\nMarkSize=7\nMarkStyle=2\nMarkWidth=2\n\n"
            "[CONTROL]\nZoomInFactor=1.5\nZoomOutFactor=4\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);  // no temporary left

  TViewerSettings r;
  r.SetFileName(file);
  // Setting these to false beforehand shows that ReadSettings does not touch them.
  r.SetBoxVisible(false);
  r.SetMarkVisible(false);
  r.ReadSettings();
  EXPECT_EQ(r.BoxColor(), 0x00FF00);
  EXPECT_EQ(r.BoxWidth(), 3);
  EXPECT_EQ(r.MarkColor(), 0x123456);
  EXPECT_EQ(r.MarkSize(), 7);
  EXPECT_EQ(r.MarkStyle(), TViewerMarkStyle::vmsLinesCircle);
  EXPECT_EQ(r.MarkWidth(), 2);
  EXPECT_EQ(r.ZoomInFactor(), 1.5);
  EXPECT_EQ(r.ZoomOutFactor(), 4.0);
  EXPECT_FALSE(r.BoxVisible());  // not stored
  EXPECT_FALSE(r.MarkVisible());
}

TEST(TViewerSettings, MissingOrDamagedEntriesKeepTheirValues) {
  cvxtest::TempDir dir;
  const auto file = dir / "viewer.ini";
  TViewerSettings s;
  SetOthers(s);
  // Reading a missing file changes nothing.
  s.SetFileName(dir / "missing.ini");
  s.ReadSettings();
  EXPECT_EQ(s.BoxWidth(), 3);

  // No CONTROL section; a style beyond the enumeration and a size that is no
  // number are left as they were; CRLF line ends are read.
  cvxtest::WriteFileBytes(file, "* v *\r\n\r\n[BOX]\r\nBoxWidth=5\r\n[MARK]\r\nMarkStyle=7\r\nMarkSize=abc\r\n");
  s.SetFileName(file);
  s.ReadSettings();
  EXPECT_EQ(s.BoxWidth(), 5);
  EXPECT_EQ(s.BoxColor(), 0x00FF00);
  EXPECT_EQ(s.MarkStyle(), TViewerMarkStyle::vmsLinesCircle);
  EXPECT_EQ(s.MarkSize(), 7);
  EXPECT_EQ(s.ZoomInFactor(), 1.5);
  EXPECT_EQ(s.ZoomOutFactor(), 4.0);

  // Zoom factors written with a comma by hand are read too.
  cvxtest::WriteFileBytes(file, "[CONTROL]\nZoomInFactor=2,5\nZoomOutFactor=x\n");
  s.ReadSettings();
  EXPECT_EQ(s.ZoomInFactor(), 2.5);
  // A zoom value that is not a number keeps the previous 4.0.
  EXPECT_EQ(s.ZoomOutFactor(), 4.0);
}

TEST(TViewerSettings, FailedWriteReports1402AndKeepsTheOldFile) {
  cvxtest::TempDir dir;
  std::vector<int> errors;
  TViewerSettings s;
  s.SetOnError([&](int code) { errors.push_back(code); });
  s.SetCaption("c");

  // Writing into a missing folder fails; code 1402 is both stored and passed to the OnError
  // callback.
  s.SetFileName(dir / "no such folder" / "viewer.ini");
  s.WriteSettings();
  EXPECT_EQ(s.ErrorCode(), 1402);
  EXPECT_EQ(errors, std::vector<int>{1402});
  // A failed write leaves the settings unchanged.
  EXPECT_EQ(s.MarkSize(), 20);

  // The target is a folder: the rename fails after the new file was made.
  std::filesystem::create_directories(dir / "taken" / "inner");
  s.SetFileName(dir / "taken");
  s.WriteSettings();
  // The second failure fires the callback again.
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inner"));
  EXPECT_FALSE(std::filesystem::exists(dir / "~tmp_taken"));
  for (const auto &e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_FALSE(platform::IsSiblingTempName(e.path().filename().string())) << "no copy left: " << e.path();
}

TEST(TCustomViewerParams, RectCentreAndScale) {
  TCustomViewerParams p;
  // A new object starts with zero scale and an empty rectangle.
  EXPECT_EQ(p.GetScale(TViewerImageConst::vicDown), 0);
  EXPECT_EQ(p.GetRect(TViewerImageConst::vicUp).Right, 0);

  p.SetRect(TViewerImageConst::vicCenter, RectDbl(10, 20, 110, 220));
  // The centre is the midpoint: (10+110)/2 = 60 and (20+220)/2 = 120.
  EXPECT_EQ(p.GetRectCenter(TViewerImageConst::vicCenter).X, 60);
  EXPECT_EQ(p.GetRectCenter(TViewerImageConst::vicCenter).Y, 120);
  // GetRectCenter then returns the new centre, while the rectangle keeps its edges.
  p.SetRectCenter(TViewerImageConst::vicCenter, PointDbl(0, 1));
  EXPECT_EQ(p.GetRect(TViewerImageConst::vicCenter).Left, 10);
  EXPECT_EQ(p.GetRect(TViewerImageConst::vicCenter).Bottom, 220);
  EXPECT_EQ(p.GetRectCenter(TViewerImageConst::vicCenter).Y, 1);
  EXPECT_EQ(p.GetRectCenter(TViewerImageConst::vicUp).X, 0);  // other images untouched

  std::vector<TViewerImageConst> fired;
  p.SetOnChangeScale([&](TViewerImageConst v) { fired.push_back(v); });
  // Setting a scale fires OnChangeScale once, with the image that changed.
  p.SetScale(TViewerImageConst::vicDown, 2.5);
  EXPECT_EQ(p.GetScale(TViewerImageConst::vicDown), 2.5);
  EXPECT_EQ(p.GetScale(TViewerImageConst::vicCenter), 0);
  EXPECT_EQ(fired, std::vector<TViewerImageConst>{TViewerImageConst::vicDown});
}
