/*
 * Exercises the TAutoCAD client end to end against whatever CAD server cad::SetCadServer installs.
 * The CadSession fixture installs a TCadStandInServer and points it at a shell script that records
 * the path it is started with. Each such case drives Connect, Import, layer, point and raster
 * calls, then reads the written DXF back through dxfcheck to check layers, entities and image
 * fields. Error codes are checked along the way: 0 on success, 2101 when no program or interface
 * is found, 2102 for refused input. The closing cases swap in Fake* interface classes to check
 * variant detection, paper space and template choice directly.
 */
#include "drawing/vrxAutoCAD.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "DxfCheck.h"
#include "drawing/CadStandIn.h"
#include "drawing/DWTypes.h"
#include "foundation/vrxBMP.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

namespace {

// A stand-in CAD session whose CAD program is a script that notes the path
// it is given.
class CadSession : public ::testing::Test {
protected:
  // The server must be installed before any TAutoCAD in the case calls Connect, because Connect
  // looks the application up through it.
  void SetUp() override {
    cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
    FScript = (FDir / "mycad").string();
    // The script writes its first argument with printf '%s', with no newline, into "<script>.got".
    // That keeps the file byte-equal to the drawing path compared at the end of the first session
    // case.
    cvxtest::WriteFileBytes(FScript, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.got\"\n");
    // The script has to be executable to be started as the CAD program; writing it does not set
    // that bit.
    chmod(FScript.c_str(), 0755);
    // Settings are the drawing folder, the program command and an empty kept folder. Cases that
    // need no program or a kept folder overwrite this after SetUp.
    cad::SetCadStandInSettings({(FDir / "CAD").string(), FScript, {}});
  }
  // Waiting comes first so the script has finished writing its .got file before FDir, destroyed
  // after TearDown, removes the folder. Resetting server and settings stops one case's setup from
  // leaking into the next.
  void TearDown() override {
    cad::WaitForCadPrograms();
    cad::SetCadServer(nullptr);
    cad::SetCadStandInSettings({});
  }
  // aName may hold a subfolder, which must already exist; the image case creates
  // "Qs_46004_5/other" before calling this.
  std::string MakeBmp(const std::string &aName, int aWidth, int aHeight) {
    std::string file = (FDir / aName).string();
    TBMPMem bmp;
    bmp.CreateBMP(file, aWidth, aHeight, 1000, 24);
    bmp.SaveBMPFile(file);
    return file;
  }
  // Every call writes the same traced.dxf path, so a later call overwrites the earlier file. The
  // drawing it yields brings the layers point_layer and polyline_layer and three imported
  // entities, as the first session case shows.
  std::string MakeDxf() {
    std::string file = (FDir / "traced.dxf").string();
    TDXFWrite w;
    w.WriteDXF(true, 0.5, 2, {{1, 2, 0}, {3, 4, 0}}, {{0, 0, 0.5}, {10, 0, 0}}, file);
    w.WriteHandSEED(file);
    return file;
  }
  // Owns the temporary folder for scripts, images and drawings; it goes away when the fixture is
  // destroyed.
  cvxtest::TempDir FDir;
  std::string FScript;
};

} // namespace

// acvAuto maps only to the version-free ProgID and has no document wrapper (nullptr), since no
// concrete release is chosen. The 2013 x64 eng and 2014 x64 rus entries share one AppIID, which
// the Fake server case relies on when it resolves that IID.
TEST(TAcadVersion, VariantTableAndAutoOrder) {
  EXPECT_EQ(AcadVariant(TAcadVersion::acvAuto).ProgID, std::string("AutoCAD.Application"));
  EXPECT_EQ(AcadVariant(TAcadVersion::acv2009).ProgID, std::string("AutoCAD.Application.17.2"));
  EXPECT_EQ(std::string(AcadVariant(TAcadVersion::acv2013x64eng).AppIID),
            AcadVariant(TAcadVersion::acv2014x64rus).AppIID);
  EXPECT_FALSE(AcadVariant(TAcadVersion::acv2011x32eng).ExtraWait);
  EXPECT_TRUE(AcadVariant(TAcadVersion::acv2011x64rus).ExtraWait);
  EXPECT_EQ(AcadVariant(TAcadVersion::acv2015x64eng).Name, std::string("acv2015x64eng"));
  // Pins the enum's numeric value, so reordering TAcadVersion breaks this check.
  EXPECT_EQ(int(TAcadVersion::acv2015x64eng), 18);
  // Auto detection walks this order from front to back, so with the CadSession server an acvAuto
  // client ends up as acv2015x64rus.
  EXPECT_EQ(AcadAutoOrder().front(), TAcadVersion::acv2015x64rus);
  EXPECT_EQ(AcadAutoOrder().back(), TAcadVersion::acv2007);
  EXPECT_EQ(MakeAcadDocumentWrapper(TAcadVersion::acvAuto), nullptr);
  EXPECT_EQ(MakeAcadDocumentWrapper(TAcadVersion::acv2013x32eng)->EventsIID(),
            "{94228FB1-C8A5-4294-9A7B-3C4E8E23CBFD}");
  EXPECT_EQ(MakeAcadDocumentWrapper(TAcadVersion::acv2009)->EventsIID(), "{C814C69D-A74B-494C-8EE6-23731B145CCB}");
}

TEST_F(CadSession, DrawingWithImportRastersAndPointsOpensInTheCadProgram) {
  std::string drawing;
  {
    TAutoCAD acad;
    std::vector<int> codes;
    // Connect reports one 0 and nothing afterwards adds a code, not even the throwing LockLayer
    // below, so codes stays {0}.
    acad.SetOnError([&](int c) { codes.push_back(c); });
    acad.Connect(true);
    ASSERT_EQ(acad.ErrorCode(), 0) << acad.LastCadError();
    EXPECT_EQ(acad.Version(), TAcadVersion::acv2015x64rus);
    acad.Import(MakeDxf());
    // After InitLayers the client's own two layers are indexed: 0 is SYS_images, where the rasters
    // land, and 1 is SYS_points, where the point lands.
    acad.InitLayers();
    ASSERT_EQ(acad.Layers().size(), 2u);
    // The remembered layer is "0"; SetActiveLayer(-1) below restores it, which is why the saved
    // drawing's CLayer is "0".
    acad.SaveCurrentLayer();
    acad.SetActiveLayer(1);
    auto p = acad.AddPoint(MakeAcadPoint(5, 6, 7));
    ASSERT_TRUE(p);
    auto gone = acad.AddPoint(MakeAcadPoint(8, 8, 0));
    // DeletePoint takes the pointer by reference and clears it. The deleted point is missing from
    // the POINT count of 3 read back later.
    acad.DeletePoint(gone);
    EXPECT_EQ(gone, nullptr);
    acad.SetActiveLayer(0);
    // r1 gets an explicit 4.0 x 3.5 size. r2 passes 0, 0 with the fit flag and comes back 1.0 wide
    // and 0.75 high: the 400 x 300 pixels scaled to one unit wide, 300/400 = 0.75.
    auto r1 = acad.AddRaster(MakeBmp("ortho.bmp", 40, 30), MakeAcadPoint(10, 20, 0), 4.0, 3.5, false);
    auto r2 = acad.AddRaster(MakeBmp("slice_12.bmp", 400, 300), MakeAcadPoint(-1, 2, 0), 0, 0, true);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r2->ImageWidth(), 1.0);
    EXPECT_EQ(r2->ImageHeight(), 0.75);
    // The raster's name is the file stem, without folder or extension.
    EXPECT_EQ(r2->Name(), "slice_12");
    EXPECT_EQ(acad.GetRasterSize(r2).X, 400);
    acad.SetRasterVisible(r1, false);
    EXPECT_FALSE(acad.GetRasterVisible(r1));
    acad.SetActiveLayer(-1);
    // Locking index 1 marks SYS_points, which the saved layer list shows as "SYS_points(locked)".
    // Index 2 is past the two client layers and throws instead of setting an error code.
    acad.LockLayer(1, true);
    EXPECT_THROW(acad.LockLayer(2, true), std::out_of_range);
    EXPECT_EQ(codes, (std::vector<int>{0}));
    cad::TCadDrawingInfo info;
    // CadDrawingInfo gives the drawing's file and the import counts. ImportedEntities counts only
    // what Import took in, not the points and rasters added later.
    ASSERT_TRUE(cad::CadDrawingInfo(*acad.Document(), info));
    EXPECT_EQ(info.ImportedEntities, 3);
    EXPECT_EQ(info.SkippedEntities, 0);
    drawing = info.FileName;
  }
  // Closing the scope ended the client; once the program has run, its .got file holds exactly the
  // drawing path.
  cad::WaitForCadPrograms();
  EXPECT_EQ(cvxtest::ReadFileBytes(FScript + ".got"), drawing);

  auto r = dxfcheck::Read(drawing);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Fixes, 0) << r.Raw;
  EXPECT_EQ(r.CLayer, "0");
  EXPECT_EQ(r.Layers, (std::vector<std::string>{"0", "point_layer", "polyline_layer", "SYS_images",
                                                "SYS_points(locked)"}));
  ASSERT_EQ(r.Count("POINT"), 3);
  ASSERT_EQ(r.Count("LWPOLYLINE"), 1);
  ASSERT_EQ(r.Count("IMAGE"), 2);
  std::vector<dxfcheck::TEntity> images, points;
  for (auto &e : r.Entities) {
    if (e.Type == "IMAGE")
      images.push_back(e);
    if (e.Type == "POINT")
      points.push_back(e);
  }
  // Imported polyline keeps its bulge and width.
  EXPECT_EQ(r.Count("ARC"), 1);
  // points[2] is the third POINT in file order, the one added at (5, 6, 7) on SYS_points; Num(2)
  // is its X.
  EXPECT_EQ(points[2].Fields[1], "SYS_points");
  EXPECT_EQ(points[2].Num(2), 5.0);
  EXPECT_EQ(points[2].Fields[4], "1");
  // IMAGE fields as dxfcheck lists them: 1 layer, 2 and 3 insertion point, 4 and 5 size, 6 and 7
  // pixel size, 8 image file.
  const auto &i1 = images[0];
  EXPECT_EQ(i1.Fields[1], "SYS_images");
  EXPECT_EQ(i1.Num(2), 10.0);
  EXPECT_EQ(i1.Num(3), 20.0);
  EXPECT_NEAR(i1.Num(4), 4.0, 1e-12);
  EXPECT_NEAR(i1.Num(5), 3.5, 1e-12);
  EXPECT_EQ(i1.Fields[6], "40");
  EXPECT_EQ(i1.Fields[7], "30");
  // Without a kept folder the drawing names the image by its full path, unlike the kept-drawing
  // case where only the bare name is written.
  EXPECT_EQ(i1.Fields[8], (FDir / "ortho.bmp").string());
  EXPECT_EQ(i1.Fields[9], "1");
  EXPECT_NEAR(images[1].Num(4), 1.0, 1e-12);
  EXPECT_NEAR(images[1].Num(5), 0.75, 1e-12);
}

// With a program path that does not exist, Connect reports 0 and then 2101. An acvAuto client
// stays acvAuto because no variant was chosen.
TEST_F(CadSession, NoCadProgramGives2101) {
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), {}});
  {
    TAutoCAD acad;
    std::vector<int> codes;
    acad.SetOnError([&](int c) { codes.push_back(c); });
    acad.Connect(true);
    EXPECT_EQ(acad.ErrorCode(), 2101);
    EXPECT_EQ(acad.Version(), TAcadVersion::acvAuto);
    EXPECT_EQ(codes, (std::vector<int>{0, 2101}));
    // Not connected: the drawing calls do nothing.
    acad.Import(MakeDxf());
    // Unconnected clients ignore drawing calls: Import changes nothing and AddPoint yields
    // nullptr.
    EXPECT_EQ(acad.AddPoint(MakeAcadPoint(0, 0, 0)), nullptr);
  }
  TAutoCAD acad;
  // A client with a version set keeps it through a failed Connect(false) and gets the same 2101.
  acad.SetVersion(TAcadVersion::acv2011x64eng);
  acad.Connect(false);
  EXPECT_EQ(acad.ErrorCode(), 2101);
  EXPECT_EQ(acad.Version(), TAcadVersion::acv2011x64eng);
  // Neither failed connection created the drawing folder FDir/"CAD".
  EXPECT_FALSE(std::filesystem::exists(FDir / "CAD"));
}

// Without a CAD program but with a folder to keep drawings in, the drawing is
// written there and its file is reported instead of being lost.
TEST_F(CadSession, NoCadProgramKeepsTheDrawingInTheKeptFolder) {
  const std::filesystem::path kept = FDir / "Kept drawings";
  // Same missing program, but with a kept folder. Connect then succeeds with 0 instead of 2101.
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), kept.string()});
  std::vector<std::string> reported;
  // The kept-drawing hook is global; it is cleared after the client's scope so later cases cannot
  // call into this case's captured vector.
  cad::SetOnCadDrawingKept([&](const std::string &aFile) { reported.push_back(aFile); });
  {
    TAutoCAD acad;
    acad.Connect(true);
    ASSERT_EQ(acad.ErrorCode(), 0);
    acad.Import(MakeDxf());
    EXPECT_EQ(acad.ErrorCode(), 0);
  }
  cad::SetOnCadDrawingKept(nullptr);
  // Exactly one report, made by the time the client's scope ended.
  ASSERT_EQ(reported.size(), 1u);
  const std::filesystem::path file(reported[0]);
  // The drawing goes into its own subfolder of the kept folder, not straight into it, and
  // FDir/"CAD" stays unused.
  EXPECT_EQ(file.parent_path().parent_path(), kept);
  EXPECT_EQ(file.extension(), ".dxf");
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  EXPECT_FALSE(std::filesystem::exists(FDir / "CAD"));
}

// A kept drawing outlives the run: the images it was given in the run's
// temporary folder are copied beside it and named there without a folder,
// so that the drawing still shows them after that folder is gone, and
// wherever the drawing's folder is moved. Two images of one name stay two.
TEST_F(CadSession, AKeptDrawingCarriesItsImagesBesideIt) {
  const std::filesystem::path kept = FDir / "Kept drawings";
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), kept.string()});
  std::vector<std::string> reported;
  cad::SetOnCadDrawingKept([&](const std::string &aFile) { reported.push_back(aFile); });
  // run plays the run's temporary folder, and the two images share a file name in different
  // folders.
  const std::filesystem::path run = FDir / "Qs_46004_5";
  std::filesystem::create_directories(run / "other");
  const std::string plan = MakeBmp("Qs_46004_5/Image46004_5.bmp", 501, 251);
  const std::string other = MakeBmp("Qs_46004_5/other/Image46004_5.bmp", 40, 30);
  {
    TAutoCAD acad;
    acad.Connect(true);
    ASSERT_EQ(acad.ErrorCode(), 0);
    // The first image is placed at 1002.5 x 502.5 units for its 501 x 251 pixels.
    EXPECT_NE(acad.AddRaster(plan, MakeAcadPoint(-0.003, -0.002, 0), 1002.5, 502.5, true), nullptr);
    EXPECT_NE(acad.AddRaster(other, MakeAcadPoint(5, 5, 0), 40, 30, false), nullptr);
    acad.Import(MakeDxf());
    EXPECT_EQ(acad.ErrorCode(), 0);
  }
  cad::SetOnCadDrawingKept(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  // The end of the run takes its temporary folder.
  std::filesystem::remove_all(run);
  const std::filesystem::path drawing(reported[0]);
  const std::filesystem::path folder = drawing.parent_path();
  EXPECT_TRUE(std::filesystem::exists(folder / "Image46004_5.bmp"));
  // The second image of the same name gets "_2" before its extension instead of overwriting the
  // first.
  EXPECT_TRUE(std::filesystem::exists(folder / "Image46004_5_2.bmp"));
  int32_t w = 0, h = 0;
  // The copy keeps the source's 501 x 251 pixel size.
  EXPECT_TRUE(cad::ReadImagePixelSize((folder / "Image46004_5.bmp").string(), w, h));
  EXPECT_EQ(w, 501);
  EXPECT_EQ(h, 251);
  const std::string text = cvxtest::ReadFileBytes(drawing);
  // The drawing text contains neither the run folder nor any path under FDir, so images are named
  // only by the file name beside it.
  EXPECT_EQ(text.find(run.string()), std::string::npos) << "the drawing refers into the run's folder";
  EXPECT_EQ(text.find(FDir.Path().string()), std::string::npos) << "the drawing refers to a folder";
  // Another program reads the images by the names beside the drawing.
  const auto r = dxfcheck::Read(drawing);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  std::vector<std::string> names;
  for (const auto &e : r.Entities)
    if (e.Type == "IMAGE")
      names.push_back(e.Fields.at(8));
  // Field 8 of each IMAGE holds the bare copied names in the order the rasters were added.
  EXPECT_EQ(names, (std::vector<std::string>{"Image46004_5.bmp", "Image46004_5_2.bmp"}));
}

TEST_F(CadSession, RefusedFilesLeaveTheDrawingAsItWas) {
  TAutoCAD acad;
  acad.SetVersion(TAcadVersion::acv2009);
  // Connect(false) with acv2009 takes the open drawing, so the file read below is the drawing as
  // the import left it.
  acad.Connect(false);
  ASSERT_EQ(acad.ErrorCode(), 0);
  EXPECT_EQ(acad.Version(), TAcadVersion::acv2009);
  acad.Import(MakeDxf());
  cad::TCadDrawingInfo info;
  ASSERT_TRUE(cad::CadDrawingInfo(*acad.Document(), info));
  // Kept to show that neither the refused calls nor the raster added and deleted further down
  // change the drawing's file.
  const std::string before = cvxtest::ReadFileBytes(info.FileName);

  cvxtest::WriteFileBytes(FDir / "notes.dxf", "this is\nno drawing\n");
  cvxtest::WriteFileBytes(FDir / "cut.dxf", cvxtest::ReadFileBytes(MakeDxf()).substr(0, 2000));
  cvxtest::WriteFileBytes(FDir / "junk.bmp", "BMxxxx");
  // A text file, a DXF cut to its first 2000 bytes and a missing file are each refused with 2102.
  for (const char *f : {"notes.dxf", "cut.dxf", "missing.dxf"}) {
    acad.Import((FDir / f).string());
    EXPECT_EQ(acad.ErrorCode(), 2102) << f;
  }
  // A BMP with only a header prefix, a missing image and a DXF passed as an image each give
  // nullptr and 2102.
  for (const char *f : {"junk.bmp", "missing.bmp", "notes.dxf"}) {
    EXPECT_EQ(acad.AddRaster((FDir / f).string(), MakeAcadPoint(0, 0, 0), 1, 1, true), nullptr);
    EXPECT_EQ(acad.ErrorCode(), 2102) << f;
  }
  acad.SendCommand("_.QUIT ");
  EXPECT_EQ(acad.ErrorCode(), 2102);

  // A raster taken out again, its file with it.
  const std::string image = MakeBmp("gone.bmp", 8, 6);
  auto raster = acad.AddRaster(image, MakeAcadPoint(0, 0, 0), 0, 0, false);
  // The raster is added although ErrorCode still reads 2102: a successful call does not reset the
  // code.
  ASSERT_TRUE(raster);
  // The true flag deletes the image file along with the raster.
  acad.DeleteRaster(raster, true);
  EXPECT_EQ(acad.ErrorCode(), 2102);  // unchanged since the refused command
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_EQ(cvxtest::ReadFileBytes(info.FileName), before);

  // A second client takes the open drawing.
  TAutoCAD second;
  second.SetVersion(TAcadVersion::acv2009);
  second.Connect(false);
  // A second client on the same version, connecting without a new drawing, gets the very document
  // object the first one holds.
  EXPECT_EQ(second.Document(), acad.Document());
}

TEST_F(CadSession, BeginCloseReachesTheClientThroughItsWrapper) {
  TAutoCAD acad;
  acad.Connect(true);
  ASSERT_EQ(acad.ErrorCode(), 0);
  void *sender = nullptr;
  acad.SetOnBeginClose([&](void *s) { sender = s; });
  // Closing through CloseCadDrawing fires begin-close, and the client's handler gets a non-null
  // sender.
  ASSERT_TRUE(cad::CloseCadDrawing(*acad.Document()));
  EXPECT_NE(sender, nullptr);

  // A wrapper connected twice hears only the second drawing; disconnecting
  // twice is harmless; other events and a missing handler do nothing.
  auto app = cad::CadServer().GetActiveObject("AutoCAD.Application");
  // Two fresh drawings from the same application, used to drive a document wrapper directly
  // without a TAutoCAD.
  auto d1 = app->AddDocument("");
  auto d2 = app->AddDocument("");
  TAcadDocument2014x64rus w;
  int heard = 0;
  // Dispatching before any handler is set does nothing.
  w.DispatchEvent(33);
  w.SetOnBeginClose([&](void *) { ++heard; });
  w.ConnectTo(d1);
  // Connecting again drops the first drawing, so closing d1 is not heard and closing d2 is heard
  // once.
  w.ConnectTo(d2);
  cad::CloseCadDrawing(*d1);
  EXPECT_EQ(heard, 0);
  cad::CloseCadDrawing(*d2);
  EXPECT_EQ(heard, 1);
  // Event 34 does not reach the begin-close handler.
  w.DispatchEvent(34);
  EXPECT_EQ(heard, 1);
  w.Disconnect();
  w.Disconnect();
  // After Disconnect, even twice, closing d2 again reaches nobody.
  cad::CloseCadDrawing(*d2);
  EXPECT_EQ(heard, 1);
}

TEST(CadStandIn, CommandWordsAndImageSizes) {
  // Words split on runs of spaces; double quotes keep "/opt/my cad/run" as one word and are
  // dropped from it.
  EXPECT_EQ(cad::SplitCommand("  \"/opt/my cad/run\" -x  --open "),
            (std::vector<std::string>{"/opt/my cad/run", "-x", "--open"}));
  EXPECT_FALSE(cad::CadCommandAvailable("/no/such/cad"));
  EXPECT_TRUE(cad::CadCommandAvailable("sh -c"));
  int32_t w = 0, h = 0;
  // A missing file fails instead of setting a size.
  EXPECT_FALSE(cad::ReadImagePixelSize("/no/such.jpg", w, h));
  cvxtest::TempDir dir;
  std::string tif = (dir / "a.tif").string();
  std::string jpg = (dir / "a.jpg").string();
  int st = 0;
  // ImageMagick's convert makes a 17 x 9 TIFF and a 23 x 11 JPEG, so both formats are read for
  // their pixel sizes.
  cvxtest::Shell("convert -size 17x9 xc:gray " + cvxtest::Quote(tif) + " && convert -size 23x11 xc:red " +
                     cvxtest::Quote(jpg),
                 &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(cad::ReadImagePixelSize(tif, w, h));
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 9);
  ASSERT_TRUE(cad::ReadImagePixelSize(jpg, w, h));
  EXPECT_EQ(w, 23);
  EXPECT_EQ(h, 11);
}

namespace {

// A CAD program that answers only some interfaces, with paper space active
// and both layers of the client already in its drawing.
struct FakeLayer : cad::ICadLayer {
  // Holds only a name and a lock flag, enough for InitLayers, SetActiveLayer and LockLayer.
  explicit FakeLayer(std::string aName) : N(std::move(aName)) {}
  std::string Name() const override { return N; }
  bool Lock() const override { return L; }
  void SetLock(bool aValue) override { L = aValue; }
  std::string N;
  bool L = false;
};

// Reports a fixed 400 x 300 size and records image size and name, so the client's writes show in
// W, H and N. N starts as "untouched" to reveal a name the client never set.
struct FakeRaster : cad::ICadRaster {
  void Delete() override {}
  bool Visible() const override { return true; }
  void SetVisible(bool) override {}
  void SetHighlight(bool) override {}
  void SetColor(int32_t) override {}
  double Width() const override { return 400; }
  double Height() const override { return 300; }
  double ImageWidth() const override { return W; }
  void SetImageWidth(double aValue) override { W = aValue; }
  double ImageHeight() const override { return H; }
  void SetImageHeight(double aValue) override { H = aValue; }
  std::string Name() const override { return N; }
  void SetName(const std::string &aValue) override { N = aValue; }
  std::string ImageFile() const override { return ""; }
  double W = 0, H = 0;
  std::string N = "untouched";
};

// Paper space is active because ActiveSpaceIsModel returns false. AddRaster records the space
// asked for, AddLayer records added names, and Advise records the events IID.
struct FakeDocument : cad::ICadDocument {
  void Import(const std::string &, const cad::TCadPoint &, double) override {}
  bool ActiveSpaceIsModel() const override { return false; }
  std::shared_ptr<cad::ICadRaster> AddRaster(bool aModel, const std::string &, const cad::TCadPoint &, double,
                                             double) override {
    ModelSpaceUsed = aModel;
    return std::make_shared<FakeRaster>();
  }
  std::shared_ptr<cad::ICadEntity> AddPoint(const cad::TCadPoint &) override { return nullptr; }
  cad::TCadPoint GetPoint(const std::string &) override { return {}; }
  int32_t LayerCount() const override { return int32_t(Layers.size()); }
  // at() throws std::out_of_range for a bad index.
  std::shared_ptr<cad::ICadLayer> Layer(int32_t i) const override { return Layers.at(size_t(i)); }
  std::shared_ptr<cad::ICadLayer> AddLayer(const std::string &aName) override {
    Added.push_back(aName);
    Layers.push_back(std::make_shared<FakeLayer>(aName));
    return Layers.back();
  }
  std::shared_ptr<cad::ICadLayer> ActiveLayer() const override { return Active; }
  void SetActiveLayer(const std::shared_ptr<cad::ICadLayer> &aLayer) override { Active = aLayer; }
  void SendCommand(const std::string &) override {}
  void Activate() override {}
  uint32_t Advise(const std::string &aIID, cad::ICadDocumentEventSink *) override {
    EventsIID = aIID;
    return 1;
  }
  void Unadvise(uint32_t) override {}
  void Release() override {}
  std::vector<std::shared_ptr<cad::ICadLayer>> Layers{std::make_shared<FakeLayer>("0"),
                                                      std::make_shared<FakeLayer>("SYS_points"),
                                                      std::make_shared<FakeLayer>("sys_images")};
  // Starts on layer "0". Layers must be declared above Active, since members are initialised in
  // declaration order.
  std::shared_ptr<cad::ICadLayer> Active = Layers[0];
  std::vector<std::string> Added;
  std::string EventsIID;
  bool ModelSpaceUsed = true;
};

// Answers SupportsInterface only for its one IID, hands out the same Doc for new and active
// drawings, and records the template asked for.
struct FakeApplication : cad::ICadApplication {
  bool SupportsInterface(const std::string &aIID) const override { return aIID == IID; }
  int32_t DocumentCount() const override { return 1; }
  std::string TemplateFolder() const override { return "/opt/cad/Support"; }
  std::shared_ptr<cad::ICadDocument> AddDocument(const std::string &aTemplate) override {
    Template = aTemplate;
    return Doc;
  }
  std::shared_ptr<cad::ICadDocument> ActiveDocument() override { return Doc; }
  void SetVisible(bool) override {}
  void Update() override {}
  std::string IID;
  std::string Template;
  std::shared_ptr<FakeDocument> Doc = std::make_shared<FakeDocument>();
};

// Records every ProgID asked of it and returns the same application from both lookups, with no
// startup wait.
struct FakeServer : cad::ICadServer {
  std::shared_ptr<cad::ICadApplication> GetActiveObject(const std::string &aProgID) override {
    Asked.push_back(aProgID);
    return App;
  }
  std::shared_ptr<cad::ICadApplication> CreateObject(const std::string &) override { return App; }
  bool NeedsStartupWait() const override { return false; }
  std::shared_ptr<FakeApplication> App = std::make_shared<FakeApplication>();
  std::vector<std::string> Asked;
};

} // namespace

TEST(TAutoCAD, FindsTheFirstVariantOfASharedInterfaceAndServesPaperSpace) {
  auto server = std::make_shared<FakeServer>();
  // A 64-bit 2013 release: found as the 2014 variant of its build.
  server->App->IID = "{070AA05D-DFC1-4E64-8379-432269B48B07}";
  cad::SetCadServer(server);
  {
    TAutoCAD acad;
    acad.Connect(false);
    ASSERT_EQ(acad.ErrorCode(), 0);
    EXPECT_EQ(acad.Version(), TAcadVersion::acv2014x64rus);
    EXPECT_EQ(server->Asked, (std::vector<std::string>{"AutoCAD.Application"}));
    // The events IID advised is the same one the acv2013x32eng wrapper reports.
    EXPECT_EQ(server->App->Doc->EventsIID, "{94228FB1-C8A5-4294-9A7B-3C4E8E23CBFD}");
    // Connect(false) uses ActiveDocument and never calls AddDocument, so no template is recorded.
    EXPECT_TRUE(server->App->Template.empty());  // the open drawing is taken
    // Paper space: the image keeps the size and name the program gives it.
    auto r = std::dynamic_pointer_cast<FakeRaster>(
        acad.AddRaster("/x/slice_12.bmp", MakeAcadPoint(0, 0, 0), 0, 0, true));
    ASSERT_TRUE(r);
    EXPECT_FALSE(server->App->Doc->ModelSpaceUsed);
    EXPECT_EQ(r->N, "untouched");
    EXPECT_EQ(r->W, 0.0);
    // The image layer spelled in lower case is not the client's: it is added.
    acad.InitLayers();
    EXPECT_EQ(server->App->Doc->Added, (std::vector<std::string>{"SYS_images"}));
    acad.SaveCurrentLayer();
    acad.SetActiveLayer(1);
    EXPECT_EQ(server->App->Doc->Active->Name(), "SYS_points");
    // -1 returns to the layer saved just before, "0".
    acad.SetActiveLayer(-1);
    EXPECT_EQ(server->App->Doc->Active->Name(), "0");
  }
  // A new drawing comes from the template beside the program's folder.
  TAutoCAD acad;
  acad.SetVersion(TAcadVersion::acv2013x64eng);
  acad.Connect(true);
  EXPECT_EQ(acad.ErrorCode(), 0);
  // For acv2013x64eng the template is acadiso.dwt in a "Template" folder beside the reported
  // "/opt/cad/Support".
  EXPECT_EQ(server->App->Template, "/opt/cad/Template/acadiso.dwt");
  // An interface the program lacks: 2101, the variant kept.
  TAutoCAD other;
  other.SetVersion(TAcadVersion::acv2007);
  other.Connect(true);
  // The app does not support acv2007's interface, so Connect fails with 2101 and the set version
  // stays.
  EXPECT_EQ(other.ErrorCode(), 2101);
  EXPECT_EQ(other.Version(), TAcadVersion::acv2007);
  // This case has no fixture, so it removes its own server.
  cad::SetCadServer(nullptr);
}

TEST_F(CadSession, ImportTakesStandAloneEntitiesAndCountsTheOthers) {
  // A drawing of another program: an old-style polyline with its vertices,
  // a line with reactors and extended data, and a block reference, which
  // needs a block this drawing does not have.
  const char *lines[] = {
      "  0", "SECTION", "  2", "HEADER", "  9", "$ACADVER", "  1", "AC1015", "  0", "ENDSEC",
      "  0", "SECTION", "  2", "ENTITIES",
      "  0", "POLYLINE", "  5", "2A", "330", "1F", "  8", "walls", " 66", "1", " 10", "0", " 20", "0", " 30", "0",
      "  0", "VERTEX", "  5", "2B", "  8", "walls", " 10", "1.5", " 20", "2.5", " 30", "0",
      "  0", "VERTEX", "  5", "2C", "  8", "walls", " 10", "3", " 20", "-1", " 30", "0",
      "  0", "SEQEND", "  5", "2D", "  8", "walls",
      "  0", "LINE", "  5", "2E", "102", "{ACAD_REACTORS", "330", "99", "102", "}", "  8", "Ось-1", " 10", "0", " 20",
      "0", " 30", "0", " 11", "10", " 21", "5", " 31", "0", "1001", "SOMEAPP", "1000", "note",
      "  0", "INSERT", "  5", "2F", "  8", "0", "  2", "DOOR", " 10", "1", " 20", "1", " 30", "0",
      "  0", "ENDSEC", "  0", "EOF"};
  std::string text;
  // Lines end in CR LF, as in DXF files from other programs.
  for (const char *l : lines)
    text += std::string(l) + "\r\n";
  cvxtest::WriteFileBytes(FDir / "other.dxf", text);
  std::string drawing;
  {
    TAutoCAD acad;
    acad.Connect(true);
    ASSERT_EQ(acad.ErrorCode(), 0);
    acad.Import((FDir / "other.dxf").string());
    ASSERT_EQ(acad.ErrorCode(), 0) << acad.LastCadError();
    cad::TCadDrawingInfo info;
    ASSERT_TRUE(cad::CadDrawingInfo(*acad.Document(), info));
    // The POLYLINE with its vertices and the LINE are taken; the INSERT is counted as skipped and
    // absent from the output.
    EXPECT_EQ(info.ImportedEntities, 2);
    EXPECT_EQ(info.SkippedEntities, 1);
    drawing = info.FileName;
  }
  auto r = dxfcheck::Read(drawing);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Fixes, 0) << r.Raw;
  EXPECT_EQ(r.Count("POLYLINE"), 1);
  EXPECT_EQ(r.Count("LINE"), 1);
  EXPECT_EQ(r.Count("INSERT"), 0);
  EXPECT_EQ(r.Layers, (std::vector<std::string>{"0", "walls", "Ось-1"}));
}

// Drawings of other programs may carry layer names this drawing cannot hold
// and texts in their own code page: the names are cleaned, the texts turned
// into this drawing's UTF-8, and the drawing passes an audit.
TEST_F(CadSession, ImportCleansLayerNamesAndReadsTheFilesCodePage) {
  // Writes the lines with CR LF endings to FDir/aName and returns the full path.
  auto file = [&](const std::string &aName, std::initializer_list<const char *> aLines) {
    std::string text;
    for (const char *l : aLines)
      text += std::string(l) + "\r\n";
    cvxtest::WriteFileBytes(FDir / aName, text);
    return (FDir / aName).string();
  };
  // Release 2000 in CP1251: "Ось" and a text "Дверь".
  const std::string r2000 = file(
      "r2000.dxf", {"0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1015", "9", "$DWGCODEPAGE", "3",
                    "ANSI_1251", "0", "ENDSEC", "0", "SECTION", "2", "TABLES", "0", "TABLE", "2", "LTYPE", "0",
                    "LTYPE", "2", "DASHED", "3", "__ __", "0", "ENDTAB", "0", "ENDSEC", "0", "SECTION", "2",
                    "ENTITIES", "0", "LINE", "8", "\xCE\xF1\xFC", "10", "0", "20", "0", "11", "1", "21", "1", "0",
                    "LINE", "8", "a;b", "10", "0", "20", "0", "11", "2", "21", "2", "0", "LINE", "8", "", "10", "0",
                    "20", "0", "11", "3", "21", "3", "0", "TEXT", "8", " x<y> ", "10", "0", "20", "0", "40", "1", "1",
                    "\xC4\xE2\xE5\xF0\xFC", "0", "ENDSEC", "0", "EOF"});
  // Release 2007: UTF-8 whatever the header says.
  const std::string r2007 =
      file("r2007.dxf", {"0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1021", "9", "$DWGCODEPAGE", "3",
                         "ANSI_1252", "0", "ENDSEC", "0", "SECTION", "2", "ENTITIES", "0", "LINE", "8", "План=1",
                         "10", "0", "20", "0", "11", "4", "21", "4", "0", "ENDSEC", "0", "EOF"});
  std::string drawing;
  {
    TAutoCAD acad;
    acad.Connect(true);
    ASSERT_EQ(acad.ErrorCode(), 0);
    acad.Import(r2000);
    acad.Import(r2007);
    ASSERT_EQ(acad.ErrorCode(), 0) << acad.LastCadError();
    cad::TCadDrawingInfo info;
    ASSERT_TRUE(cad::CadDrawingInfo(*acad.Document(), info));
    // Four entities come from the 2000 file (three LINEs and a TEXT) and one from the 2007 file.
    EXPECT_EQ(info.ImportedEntities, 5);
    drawing = info.FileName;
  }
  auto r = dxfcheck::ReadLayerNames(drawing);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  // Cleaning turns ';' and '=' into '_', trims " x<y> " and replaces its angle brackets to give
  // "x_y_", and moves the empty name to "0".
  EXPECT_EQ(r.Table, (std::vector<std::string>{"0", "a_b", "x_y_", "Ось", "План_1"}));
  EXPECT_EQ(r.Entities, (std::vector<std::string>{"Ось", "a_b", "0", "x_y_", "План_1"}));
  // The text is written in UTF-8 on its own CR LF line.
  EXPECT_NE(cvxtest::ReadFileBytes(drawing).find("\r\nДверь\r\n"), std::string::npos);
}

// A kept drawing on a disk with room for the image's copy but not for the
// drawing with the image sized and named in it: the raster is refused whole.
// The drawing on disk and in memory stays as it was (no image at one unit a
// pixel), and no copy of the image is left beside it.
TEST_F(CadSession, ADrawingWithoutRoomForTheSizedImageStaysAsItWas) {
  const std::filesystem::path kept = FDir / "Kept drawings";
  cad::SetCadStandInSettings({(FDir / "CAD").string(), (FDir / "no such program").string(), kept.string()});
  std::filesystem::create_directories(FDir / "run");
  const std::string image = MakeBmp("run/plan.bmp", 4, 3);
  const cad::TCadPoint at = MakeAcadPoint(-12.5, 3.25, 0);
  // The target size is 1.2345678901 units per pixel on the 4 x 3 image.
  const double width = 4 * 1.2345678901, height = 3 * 1.2345678901;
  // The drawing's size with the image as the CAD program's first step
  // leaves it (one unit a pixel), and with the image placed whole.
  auto drawingSize = [&](bool aWhole) {
    TAutoCAD acad;
    acad.Connect(true);
    EXPECT_EQ(acad.ErrorCode(), 0);
    if (aWhole)
      acad.AddRaster(image, at, width, height, true);
    else
      acad.Document()->AddRaster(true, image, at, 1.0, 0.0);
    cad::TCadDrawingInfo info;
    EXPECT_TRUE(cad::CadDrawingInfo(*acad.Document(), info));
    return std::filesystem::file_size(info.FileName);
  };
  const auto firstStep = drawingSize(false), whole = drawingSize(true);
  ASSERT_GT(whole, firstStep);
  // Together these place a limit between the two sizes: the image copy and the first step fit, the
  // sized drawing does not.
  ASSERT_LT(std::filesystem::file_size(image), firstStep);

  TAutoCAD acad;
  acad.Connect(true);
  ASSERT_EQ(acad.ErrorCode(), 0);
  acad.AddPoint(MakeAcadPoint(1, 2, 0));
  cad::TCadDrawingInfo info;
  ASSERT_TRUE(cad::CadDrawingInfo(*acad.Document(), info));
  const std::filesystem::path drawing = info.FileName;
  const std::string before = cvxtest::ReadFileBytes(drawing);
  {
    // The limit lives only in this block, so the AddRaster at the end runs without it.
    cvxtest::FileSizeLimit full((firstStep + whole) / 2);
    ASSERT_TRUE(full.Ok());
    EXPECT_EQ(acad.AddRaster(image, at, width, height, true), nullptr);
  }
  // The refusal under the limit gives nullptr and 2102.
  EXPECT_EQ(acad.ErrorCode(), 2102);
  EXPECT_EQ(cvxtest::ReadFileBytes(drawing), before);
  std::vector<std::string> beside;
  // The drawing's folder holds only the drawing itself, so no copy of plan.bmp was left.
  for (const auto &e : std::filesystem::directory_iterator(drawing.parent_path()))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, (std::vector<std::string>{drawing.filename().string()}));
  // The next change saves the drawing without the refused image.
  acad.AddPoint(MakeAcadPoint(3, 4, 0));
  ASSERT_EQ(acad.ErrorCode(), 2102); // unchanged since the refused raster
  const auto r = dxfcheck::Read(drawing);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Count("IMAGE"), 0) << r.Raw;
  EXPECT_EQ(r.Count("POINT"), 2) << r.Raw;
  // With room, the image is placed at its size in one go.
  auto raster = acad.AddRaster(image, at, width, height, true);
  ASSERT_NE(raster, nullptr);
  EXPECT_DOUBLE_EQ(raster->ImageWidth(), width);
  const auto placed = dxfcheck::Read(drawing);
  EXPECT_EQ(placed.Count("IMAGE"), 1) << placed.Raw;
}
