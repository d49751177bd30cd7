// The image project: creating one from a real photograph, its header and
// lock, opening, steps, re-encoding and the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/vrxImageParser.h"
#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxRound.h"
#include "photo/KvProject.h"
#include "photo/KvText.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::ReadFileBytes;
using cvxtest::TempDir;
using cvxtest::WriteFileBytes;

// The first test asserts that this photograph exists, and it needs the camera data the file
// carries (model and focus).
const std::filesystem::path kPhoto = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/sample1.jpg";

// A 24-bit BMP whose pixel (x, y) has blue x, green y, red 7.
std::string MakeBmp(const TempDir &aDir, int aW, int aH) {
  // Scan lines are stored as 3 bytes per pixel in blue, green, red order. The casts wrap values
  // past 255, which matters only for sizes above 256.
  TBMPMem b;
  b.CreateBMP("", aW, aH, 0, 24);
  for (int y = 0; y < aH; ++y) {
    uint8_t *row = b.GetScanLine(y);
    for (int x = 0; x < aW; ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = 7;
    }
  }
  // The name is always source.bmp, so a second call in the same folder overwrites the first
  // picture.
  const std::string name = (aDir / "source.bmp").string();
  b.SaveBMPFile(name);
  return name;
}

struct ProjectDir {
  TempDir Dir;
  // The trailing slash lets the tests append relative file names straight to the path.
  std::string Path() const { return (Dir.Path() / "prj").string() + "/"; }
  ProjectDir() { std::filesystem::create_directories(Dir.Path() / "prj"); }
};

// Lives as long as the test's statement that uses it.
struct Camera {
  // The camera data is fixed: focus 3500 and principal point (12, -5). A size of 0 by default is
  // the case that CreateProject accepts with any source.
  TKvCamera c;
  Camera(int aW = 0, int aH = 0) {
    c.SetCameraName("Cal1");
    c.SetImageWidth(aW);
    c.SetImageHeight(aH);
    c.SetFocus(3500);
    c.SetXo(12);
    c.SetYo(-5);
  }
  operator const TKvCamera &() const { return c; }
};

TEST(KvProject, CreateFromPhotographOpenLockClose) {
  ASSERT_TRUE(std::filesystem::exists(kPhoto));
  ProjectDir pd;
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.SetDefaultConfigFileName((pd.Dir / "none.cfg").string());
  std::vector<int> procs;
  p.SetOnProcStart([&](int32_t c) { procs.push_back(c); });
  // The source is rotated by 90 degrees and the project uses a left-handed coordinate system. The
  // project name has a non-ASCII character, which the header check below depends on.
  p.CreateProject("Фасад", TImageWriteFormat::iwfJPG, kPhoto.string(), Camera(), 90,
                  TCoordinateSystemOrientation::csoLeft);
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_TRUE(p.Locked());
  EXPECT_EQ(p.Image().BitMap().Width(), 0); // the raster released after creation,
  EXPECT_EQ(p.Image().Width(), 375);        // its size kept
  // Every file a new project writes: the header, log, objects, calibration data, config, the step
  // 0 raster and the preview.
  for (const char *f :
       {"Project.prj", "Project.log", "Project.dis", "Objects/Points.dat", "Objects/AutoDefines.dat",
        "Objects/Defines0.dat", "Objects/Delta0.dat", "Objects/LinesX0.dat", "Objects/LinesY0.dat",
        "Objects/TRegions0.dat", "Calibr/CameraInfo.cmi", "Calibr/Distortion.pol", "Calibr/OEI.txt",
        "Calibr/Elements0.val", "Config/Project.cfg", "Config/History.hlf", "Image/Image0.jpg", "Image/Preview.jpg"})
    EXPECT_TRUE(std::filesystem::exists(pd.Path() + f)) << f;
  // The header has a fixed size of 548 bytes: the magic text at offset 0, the length of the name
  // at byte 12 followed by the name bytes, and the image name at 293.
  EXPECT_EQ(std::filesystem::file_size(pd.Path() + "Project.prj"), 548u);
  const std::string hdr = ReadFileBytes(pd.Path() + "Project.prj");
  EXPECT_EQ(hdr.substr(0, 4), "KVPF");
  EXPECT_EQ(static_cast<unsigned char>(hdr[12]), 5); // "Фасад" is five CP1251 bytes
  EXPECT_EQ(hdr.substr(293, 11), "sample1.jpg");
  EXPECT_EQ(ReadFileBytes(pd.Path() + "Config/History.hlf"),
            "* Kelvadrin History List File *\r\n\r\n[ACTIONS1]\r\nActionCode=1\r\n");

  // Rotated by 90: the raster and the camera data are 375 x 500, the
  // principal point turns with it; the preview is fit into 171 x 128.
  TImageParser reader;
  TBMPMem img;
  reader.SetImage(&img);
  ASSERT_TRUE(reader.OpenImage(pd.Path() + "Image/Image0.jpg"));
  EXPECT_EQ(img.Width(), 375);
  EXPECT_EQ(img.Height(), 500);
  ASSERT_TRUE(reader.OpenImage(pd.Path() + "Image/Preview.jpg"));
  // The fitted size is 375 * 128 / 500 = 96, so the stored preview is one pixel larger on each
  // side: 97 x 129.
  EXPECT_EQ(img.Width(), Round32(375 * (128.0 / 500)) + 1);
  EXPECT_EQ(img.Height(), 129);
  EXPECT_EQ(p.CameraInfo().ImageWidth(), 375);
  EXPECT_EQ(p.CameraInfo().CameraModel(), "NIKON CORPORATION NIKON D2H"); // the model lacks the make
  EXPECT_EQ(p.CameraInfo().CameraFocus(), "23.33 mm");
  // After the 90-degree turn, the camera's principal point (12, -5) becomes (-5, -12), while the
  // focus is unchanged.
  EXPECT_EQ(p.OrientationElements().Xo(), -5);
  EXPECT_EQ(p.OrientationElements().Yo(), -12);
  EXPECT_EQ(p.OrientationElements().Focus(), 3500);

  // While locked, a second holder cannot open it; listing it still works.
  TKvProject other;
  other.SetProjectPath(pd.Path());
  other.OpenProject(false);
  EXPECT_EQ(other.ErrorCode(), KV_ERR_PRJ_OPEN);
  EXPECT_FALSE(other.Locked());
  TKvProject lister;
  lister.SetProjectPath(pd.Path());
  lister.OpenProjectInfoOnly();
  EXPECT_EQ(lister.ErrorCode(), 0);
  EXPECT_EQ(lister.ProjectName(), "Фасад");
  EXPECT_EQ(lister.Image().Width(), 375);
  EXPECT_FALSE(lister.Locked());

  // Closing unlocks the project and leaves an empty log. A later open with true locks it again and
  // writes to the log.
  p.CloseProject();
  EXPECT_FALSE(p.Locked());
  EXPECT_EQ(std::filesystem::file_size(pd.Path() + "Project.log"), 0u);
  procs.clear();
  other.OpenProject(true);
  ASSERT_EQ(other.ErrorCode(), 0);
  EXPECT_TRUE(other.Locked());
  EXPECT_EQ(other.Image().Width(), 375);
  EXPECT_EQ(other.BasePoints().SystemOrientation(), TCoordinateSystemOrientation::csoLeft);
  EXPECT_EQ(other.History().Count(), 1);
  EXPECT_TRUE(other.OrientationElements().Enabled());
  EXPECT_GT(ReadFileBytes(pd.Path() + "Project.log").size(), 2u);
  other.CloseProject();
}

// The orientation-info file tells the colouring the picture's size: a
// project whose raster was released finds the size in its picture, and one
// whose picture is gone writes no size of 0. An info file that holds 0 (as
// written by a project that had lost its size) is read with the picture's.
TEST(KvProject, TheInfoFileNeverHoldsASizeOfZero) {
  ProjectDir pd;
  // A 40 x 30 source makes a size of 0 easy to tell apart from the real one in the info file.
  const std::string src = MakeBmp(pd.Dir, 40, 30);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.SetDefaultConfigFileName((pd.Dir / "none.cfg").string());
  p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
  ASSERT_EQ(p.ErrorCode(), 0);
  const std::string oei = pd.Path() + "Calibr/OEI.txt";
  auto has = [&](const char *aLine) { return ReadFileBytes(oei).find(aLine) != std::string::npos; };
  EXPECT_TRUE(has("Width=40\r\n") && has("Height=30\r\n")) << ReadFileBytes(oei);
  // After closing, Image has no size of its own (width 0). Changing Xs still rewrites OEI.txt, and
  // the size is taken from the picture on disk.
  p.CloseProject();
  ASSERT_EQ(p.Image().Width(), 0);
  p.OrientationElements().SetXs(412345.5);
  EXPECT_EQ(p.ErrorCode(), 0);
  EXPECT_TRUE(has("Width=40\r\n") && has("Height=30\r\n") && has("Xs=412345.5")) << ReadFileBytes(oei);

  const std::string kept = ReadFileBytes(oei);
  // With the size cleared and the picture renamed away, the write fails with KV_ERR_INFO_WRITE,
  // and the file keeps its earlier bytes.
  p.Image().Clear();
  std::filesystem::rename(pd.Path() + "Image/Image0.bmp", pd.Path() + "Image/Moved.bmp");
  p.OrientationElements().SetXs(1);
  EXPECT_EQ(p.ErrorCode(), KV_ERR_INFO_WRITE);
  EXPECT_EQ(ReadFileBytes(oei), kept);
  std::filesystem::rename(pd.Path() + "Image/Moved.bmp", pd.Path() + "Image/Image0.bmp");

  std::string zero = kept;
  for (const char *key : {"Width=40", "Height=30"}) {
    const size_t at = zero.find(key);
    ASSERT_NE(at, std::string::npos);
    // This drops the last two characters and appends 0, so "Width=40" becomes "Width=0" and
    // "Height=30" becomes "Height=0".
    zero.replace(at, std::strlen(key), std::string(key).substr(0, std::strlen(key) - 2) + "0");
  }
  WriteFileBytes(oei, zero);
  // Listing the project with zeros in the file gives the picture's 40 x 30.
  TKvProject listed;
  listed.SetProjectPath(pd.Path());
  listed.OpenProjectInfoOnly();
  ASSERT_EQ(listed.ErrorCode(), 0);
  EXPECT_EQ(listed.Image().Width(), 40);
  EXPECT_EQ(listed.Image().Height(), 30);
}

TEST(KvProject, RotationSizeCheckAndHeaderFaults) {
  ProjectDir pd;
  const std::string src = MakeBmp(pd.Dir, 5, 3);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  // A 3 x 5 camera with a 5 x 3 source is refused even though the turn is 90 degrees, while 5 x 3
  // at 180 degrees below passes. So the camera size is compared with the source as given.
  p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(3, 5), 90, TCoordinateSystemOrientation::csoRight);
  EXPECT_EQ(p.ErrorCode(), KV_ERR_PRJ_SIZE);
  // A 300-character name is cut to 255 characters, which is as many as the one-byte length at
  // offset 12 can hold.
  p.CreateProject(std::string(300, 'a'), TImageWriteFormat::iwfBMP, src, Camera(5, 3), 180,
                  TCoordinateSystemOrientation::csoRight);
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(p.ProjectName().size(), 255u);
  p.CloseProject();
  TBMPMem r;
  r.OpenBMPFile(pd.Path() + "Image/Image0.bmp");
  ASSERT_EQ(r.ErrorCode(), 0);
  EXPECT_EQ(r.GetScanLine(0)[0], 4); // blue = source x of the bottom-right pixel
  EXPECT_EQ(r.GetScanLine(0)[1], 2);

  // Header faults: other version (fields still read), other magic, cut short, missing.
  const std::string hdrName = pd.Path() + "Project.prj";
  std::string hdr = ReadFileBytes(hdrName);
  // The int32 at offset 4 is changed to 5, which gives a version error even though the fields are
  // still read. Changing the int32 at offset 8 on its own raises no error.
  std::string v5 = hdr;
  v5[4] = 5;
  v5[8] = 9;
  WriteFileBytes(hdrName, v5);
  TKvProject q;
  q.SetProjectPath(pd.Path());
  q.ReadProjectHeader();
  EXPECT_EQ(q.ErrorCode(), KV_ERR_PRJ_VERSION);
  EXPECT_EQ(q.ProjectName(), std::string(255, 'a'));
  EXPECT_EQ(q.BasePointsFileName(), pd.Path() + "Objects/Points.dat");
  std::string sub = hdr;
  sub[8] = 9;
  WriteFileBytes(hdrName, sub);
  q.ReadProjectHeader();
  EXPECT_EQ(q.ErrorCode(), 0);
  std::string magic = hdr;
  magic[0] = 'X';
  WriteFileBytes(hdrName, magic);
  q.ReadProjectHeader();
  EXPECT_EQ(q.ErrorCode(), KV_ERR_PRJ_MAGIC);
  // A header cut to 100 bytes is reported as an open error, not as a bad magic value.
  WriteFileBytes(hdrName, hdr.substr(0, 100));
  q.ReadProjectHeader();
  EXPECT_EQ(q.ErrorCode(), KV_ERR_PRJ_OPEN);
  std::filesystem::remove(hdrName);
  q.OpenProjectInfoOnly();
  EXPECT_EQ(q.ErrorCode(), KV_ERR_PRJ_MISSING);
}

TEST(KvProject, OpeningChecksMeasurementsAndRestoresCameraData) {
  ProjectDir pd;
  const std::string src = MakeBmp(pd.Dir, 6, 4);
  {
    TKvProject p;
    p.SetProjectPath(pd.Path());
    p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
    ASSERT_EQ(p.ErrorCode(), 0);
    p.BasePoints().AddPoint("A", "", 1, 2, 3);
    p.BasePoints().WritePoints();
  }
  // The measurements name point 0, which exists, and point 5, which does not. Opening drops the
  // entry for point 5 and rewrites the file with its own title line.
  WriteFileBytes(pd.Path() + "Objects/Defines0.dat", "h\r\n\r\n0\t1.000000\t2.000000\r\n5\t1.000000\t1.000000\r\n");
  // The camera info is removed so that opening has to rebuild it from the raster, which is 6
  // pixels wide.
  std::filesystem::remove(pd.Path() + "Calibr/CameraInfo.cmi");
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.OpenProject(true);
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(p.DefinePoints().Count(), 1);
  EXPECT_EQ(ReadFileBytes(pd.Path() + "Objects/Defines0.dat"),
            "* Kelvadrin Base Points Measure File*\r\n\r\n0\t1.000000\t2.000000\r\n");
  EXPECT_EQ(p.CameraInfo().ImageWidth(), 6);
  p.CloseProject();

  // No Image0 raster in any format to restore the camera data from.
  std::filesystem::remove(pd.Path() + "Calibr/CameraInfo.cmi");
  std::filesystem::remove(pd.Path() + "Image/Image0.bmp");
  // Opening fails and leaves no lock behind.
  p.OpenProject(false);
  EXPECT_EQ(p.ErrorCode(), KV_ERR_PRJ_OPEN);
  EXPECT_FALSE(p.Locked());
}

TEST(KvProject, StepsAndReencoding) {
  ProjectDir pd;
  const std::string src = MakeBmp(pd.Dir, 6, 4);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
  ASSERT_EQ(p.ErrorCode(), 0);
  p.ReadImageFile();
  // Each step writes its own raster and data files, so steps 1 to 5 exist and MaxStep becomes 5.
  for (int s = 1; s <= 5; ++s) {
    p.SetStep(s);
    p.WriteStepData();
    ASSERT_EQ(p.ErrorCode(), 0);
  }
  EXPECT_EQ(p.MaxStep(), 5);
  // Moving to a lower step keeps MaxStep and the files. Moving to a higher step makes that step
  // the new MaxStep and removes files of later steps: 2 to 3 drops Image4 and Elements5, while 1
  // to 7 keeps Image3.
  p.SetStep(2);
  EXPECT_EQ(p.MaxStep(), 5);
  EXPECT_TRUE(std::filesystem::exists(pd.Path() + "Image/Image5.bmp"));
  p.SetStep(3);
  EXPECT_EQ(p.MaxStep(), 3);
  EXPECT_FALSE(std::filesystem::exists(pd.Path() + "Image/Image4.bmp"));
  EXPECT_FALSE(std::filesystem::exists(pd.Path() + "Calibr/Elements5.val"));
  p.SetStep(1);
  p.SetStep(7);
  EXPECT_EQ(p.MaxStep(), 7);
  EXPECT_TRUE(std::filesystem::exists(pd.Path() + "Image/Image3.bmp"));
  p.SetStep(1);

  // The same format changes nothing; another re-encodes every step kept.
  p.SetWriteFormat(TImageWriteFormat::iwfBMP);
  EXPECT_TRUE(std::filesystem::exists(pd.Path() + "Image/Image1.bmp"));
  // Progress is reported in percent and ends at 100 once every kept step is re-encoded.
  std::vector<int> progress;
  p.SetOnProcChange([&](int32_t v) { progress.push_back(v); });
  p.SetWriteFormat(TImageWriteFormat::iwfTIFF);
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(p.WriteFormat(), TImageWriteFormat::iwfTIFF);
  EXPECT_EQ(progress.back(), 100);
  for (int s : {0, 1, 3})
    EXPECT_TRUE(std::filesystem::exists(pd.Path() + "Image/Image" + std::to_string(s) + ".tif")) << s;
  EXPECT_FALSE(std::filesystem::exists(pd.Path() + "Image/Image3.bmp"));
  EXPECT_TRUE(std::filesystem::exists(pd.Path() + "Image/Preview.tif"));
  EXPECT_EQ(p.ImageFileName(), pd.Path() + "Image/Image1.tif");

  // A stop keeps the old format and its files.
  p.SetOnProcChange([&](int32_t) { p.StopProc(); });
  p.SetWriteFormat(TImageWriteFormat::iwfJPG);
  EXPECT_EQ(p.ErrorCode(), 1);
  EXPECT_EQ(p.WriteFormat(), TImageWriteFormat::iwfTIFF);
  EXPECT_TRUE(std::filesystem::exists(pd.Path() + "Image/Image0.tif"));
  p.SetOnProcChange(nullptr);
  // Discarding steps of a TIFF project removes its .tif rasters.
  p.SetStep(0);
  EXPECT_FALSE(std::filesystem::exists(pd.Path() + "Image/Image3.tif"));
  p.CloseProject();
}

TEST(KvProject, GeoExportFollowsTheRotatedRay) {
  ProjectDir pd;
  const std::string src = MakeBmp(pd.Dir, 101, 81);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
  ASSERT_EQ(p.ErrorCode(), 0);
  p.ReadImageFile();
  TOrientationElements &e = p.OrientationElements();
  // The arguments are Xs, Ys, Zs, the three angles, then focus 4000 and principal point (20, -10)
  // in pixels. The test divides these by 1000 to get f = 4.0, xo = 0.02 and yo = -0.01.
  e.SetElements(10, -50, 5, 7, -4, 3, 4000, 20, -10);
  TDirectingCosinuses dc;
  dc.Calculate(e.Alpha(), e.Omega(), e.Kappa());
  const double r = 1000, f = 4.0, xo = 0.02, yo = -0.01;
  const double pts[3][3] = {{12, 3, 6}, {8, 5, 4}, {11, 0.5, 5.5}};
  for (auto &q : pts) {
    p.BasePoints().AddPoint("P", "", q[0], q[1], q[2]);
    const double u[3] = {q[0] - e.Xs(), q[1] - e.Ys(), q[2] - e.Zs()};
    // Each point is rotated into the camera frame by the direction cosines. There, Y is the depth,
    // so x = f * X / Y + xo and z gives y the same way.
    const double X = dc.GetA(0) * u[0] + dc.GetB(0) * u[1] + dc.GetC(0) * u[2];
    const double Y = dc.GetA(1) * u[0] + dc.GetB(1) * u[1] + dc.GetC(1) * u[2];
    const double Z = dc.GetA(2) * u[0] + dc.GetB(2) * u[1] + dc.GetC(2) * u[2];
    const double x = f * X / Y + xo, y = f * Z / Y + yo;
    // Pixels are measured from the grid centre, (101 - 1) / 2 = 50 and (81 - 1) / 2 = 40, with the
    // row axis pointing down. For example, x = 0.01 gives column 60.
    p.DefinePoints().DefinePoint(p.BasePoints().GetPoint(p.BasePoints().Count() - 1).ID, x * r + 50, 40 - y * r);
  }
  // A measurement whose ID has no base point is counted as skipped and is not exported.
  p.DefinePoints().DefinePoint(99, 1, 1); // no base point
  int32_t skipped = 0;
  const auto out = pd.Dir / "pts.txt";
  EXPECT_EQ(p.ExportGeoPoints(out.string(), &skipped), 3);
  EXPECT_EQ(skipped, 1);
  std::vector<std::string> lines;
  // The differences are written to a second file named after the export. Every entry is zero,
  // because the measurements were made from the exact projection.
  ASSERT_TRUE(kv::ReadAnsiLines(pd.Dir / "pts_разности.txt", lines));
  ASSERT_EQ(lines.size(), 3u);
  for (const auto &l : lines)
    EXPECT_EQ(l, "P\t0.000000\t0.000000\t0.000000");
  // Each exported line holds the name and X, Y, Z with six decimals, and lines end with CR LF.
  EXPECT_EQ(ReadFileBytes(out).substr(0, 30), "P\t12.000000\t3.000000\t6.000000\r");
  // An export that cannot be written says so.
  p.ExportGeoPoints((pd.Dir / "missing" / "x.txt").string());
  EXPECT_EQ(p.ErrorCode(), KV_ERR_POINTS_IMPORT_EXPORT);
  p.CloseProject();
}

TEST(KvProject, MatrixExportCopiesAndNamesSafely) {
  ProjectDir pd;
  const std::string src = MakeBmp(pd.Dir, 6, 4);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
  ASSERT_EQ(p.ErrorCode(), 0);
  const auto folder = pd.Dir / "matrices";
  std::filesystem::create_directories(folder);
  // In the model part of the exported file name, every '.' and '/' becomes '_'. The focus keeps
  // its dot, and the file stays inside the chosen folder.
  p.CameraInfo().SetCameraModel("../Cam/X");
  p.CameraInfo().SetCameraFocus("35.00 mm");
  // No matrix in the project: an error, and nothing left in the folder.
  p.ExportMatrix(folder.string());
  EXPECT_EQ(p.ErrorCode(), CAL_ERR_MATRIX_MISSING);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  {
    TPolinomShiftMatrix m;
    m.SetFileName(p.MatrixFileName());
    m.CreateMatrix(6, 4, 3, 2);
    m.SetNewWidth(7);
    m.GetScanLine(6)[10] = 42;
  }
  p.ExportMatrix(folder.string());
  ASSERT_EQ(p.ErrorCode(), 0);
  const std::string name = p.ExportMatrixFileName(folder.string());
  EXPECT_EQ(std::filesystem::path(name).parent_path(), folder);
  EXPECT_EQ(std::filesystem::path(name).filename().string(), "___Cam_X 35.00 mm.psm");
  TPolinomShiftMatrix c;
  c.SetFileName(name);
  c.OpenMatrix();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(c.NewWidth(), 7);
  EXPECT_EQ(c.GetScanLine(6)[10], 42);
  p.CloseProject();
}

} // namespace

namespace {

TEST(KvProject, HandWrittenHeader) {
  ProjectDir pd;
  // The layout is built from zeros. Magic at 0, int32 values at 4 and 8, name length at 12 and
  // name from 13, creation time as a double at 268, format at 276, step at 280, MaxStep at 284, an
  // int32 at 288, and image name length at 292 with the name from 293.
  std::string h(548, '\0');
  auto i32 = [&](size_t at, int32_t v) { std::memcpy(&h[at], &v, 4); };
  std::memcpy(&h[0], "KVPF", 4);
  i32(4, 6);
  i32(8, 3);
  h[12] = 5;
  std::memcpy(&h[13], "\xD4\xE0\xF1\xE0\xE4", 5); // "Фасад"
  const double when = 45000.5;
  std::memcpy(&h[268], &when, 8);
  i32(276, 2);
  i32(280, 1);
  i32(284, 3);
  i32(288, 1000);
  h[292] = 9;
  std::memcpy(&h[293], "photo.jpg", 9);
  WriteFileBytes(pd.Path() + "Project.prj", h);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.ReadProjectHeader();
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(p.ProjectName(), "Фасад");
  EXPECT_EQ(p.CreateDateTime(), when);
  // Format value 2 is read as TIFF, so the current raster name ends in .tif and uses step 1.
  EXPECT_EQ(p.WriteFormat(), TImageWriteFormat::iwfTIFF);
  EXPECT_EQ(p.Step(), 1);
  EXPECT_EQ(p.MaxStep(), 3);
  EXPECT_EQ(p.ImageName(), "photo.jpg");
  EXPECT_EQ(p.ImageFileName(), pd.Path() + "Image/Image1.tif");
  // Written back, the header is the same bytes.
  p.WriteHeader();
  EXPECT_EQ(ReadFileBytes(pd.Path() + "Project.prj"), h);
}

} // namespace

namespace {

// Step counts in "Project.prj" beyond what a history holds: the header is
// refused rather than the project opened with an empty history. MaxStep
// 2^31 - 1 once made MaxStep + 1 entries wrap to none.
TEST(KvProject, HeaderStepsBeyondTheHistoryAreRefused) {
  ProjectDir pd;
  const std::string src = MakeBmp(pd.Dir, 6, 4);
  {
    TKvProject p;
    p.SetProjectPath(pd.Path());
    p.CreateProject("n", TImageWriteFormat::iwfBMP, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
    ASSERT_EQ(p.ErrorCode(), 0);
  }
  // Step and MaxStep are the int32 values at offsets 280 and 284. Each case rewrites only those
  // two.
  const std::string hdrName = pd.Path() + "Project.prj";
  const std::string hdr = ReadFileBytes(hdrName);
  struct Case {
    int32_t step, maxStep, code;
  };
  const Case cases[] = {
      {0, INT32_MAX, KV_ERR_PRJ_OPEN},
      {INT32_MAX, 0, KV_ERR_PRJ_OPEN},
      {0, KV_HISTORY_MAX_ENTRIES, KV_ERR_PRJ_OPEN},
      // The largest count a history holds: the header passes, and the
      // history file, which has one entry, is found short.
      {0, KV_HISTORY_MAX_ENTRIES - 1, KV_ERR_HISTORY_ENTRY},
      {0, 0, 0},
  };
  // Every case opens a fresh project. Only the case with zero for both steps opens cleanly, and
  // its history holds the single open-image action written at creation.
  for (const Case &k : cases) {
    std::string h = hdr;
    std::memcpy(&h[280], &k.step, 4);
    std::memcpy(&h[284], &k.maxStep, 4);
    WriteFileBytes(hdrName, h);
    TKvProject p;
    p.SetProjectPath(pd.Path());
    p.OpenProject(false);
    EXPECT_EQ(p.ErrorCode(), k.code) << k.step << " / " << k.maxStep;
    if (k.code == 0) {
      EXPECT_EQ(p.History().Count(), 1);
      EXPECT_EQ(p.History().GetAction(0), TKvAction::kvaOpenImage);
    }
    p.CloseProject();
  }
}

TEST(KvProject, RasterFaultsAreReported) {
  ProjectDir pd;
  TKvImage img;
  img.SetMatrix(4, 4);
  TKvImageParser parser;
  parser.SetKvImage(&img);
  // Writing into a folder that does not exist sets KV_ERR_IMAGE_WRITE. The code is reset before
  // the read, so the next check sees only the read's own result.
  parser.WriteImage((pd.Dir / "no" / "such" / "x.bmp").string());
  EXPECT_EQ(parser.KvErrorCode(), KV_ERR_IMAGE_WRITE);
  parser.SetKvErrorCode(0);
  parser.ReadImage((pd.Dir / "missing.jpg").string());
  EXPECT_EQ(parser.KvErrorCode(), KV_ERR_IMAGE_NOT_READ);

  // A TIFF project whose camera data was deleted gets it back from its raster.
  const std::string src = MakeBmp(pd.Dir, 8, 6);
  TKvProject p;
  p.SetProjectPath(pd.Path());
  p.CreateProject("n", TImageWriteFormat::iwfTIFF, src, Camera(), 0, TCoordinateSystemOrientation::csoRight);
  ASSERT_EQ(p.ErrorCode(), 0);
  p.CloseProject();
  // Listing the project rebuilds the camera data from the step 0 .tif raster, giving 8 x 6.
  std::filesystem::remove(pd.Path() + "Calibr/CameraInfo.cmi");
  p.OpenProjectInfoOnly();
  ASSERT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(p.CameraInfo().ImageWidth(), 8);
  EXPECT_EQ(p.CameraInfo().ImageHeight(), 6);
  // A step raster that is gone is an error, not an empty raster.
  std::filesystem::remove(pd.Path() + "Image/Image0.tif");
  // The failed open does not leave the project locked.
  p.OpenProject(true);
  EXPECT_EQ(p.ErrorCode(), KV_ERR_IMAGE_NOT_READ);
  EXPECT_FALSE(p.Locked());
}

} // namespace
