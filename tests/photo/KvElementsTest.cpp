// Orientation elements, their files old and new, and the orientation-info
// file under either decimal separator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "platform/Locale.h"
#include "support/TestSupport.h"
#include "support/Watchdog.h"

namespace {

using cvxtest::ReadFileBytes;
using cvxtest::TempDir;
using cvxtest::WriteFileBytes;

// Sets the decimal separator for one scope and restores the point on leaving it, so an ASSERT that
// returns early does not leave later tests under a comma.
struct SeparatorGuard {
  explicit SeparatorGuard(char c) { platform::SetDecimalSeparator(c); }
  ~SeparatorGuard() { platform::SetDecimalSeparator('.'); }
};

TEST(KvElements, InitialStateAndNotification) {
  TOrientationElements e;
  EXPECT_FALSE(e.Enabled());
  EXPECT_EQ(e.Focus(), 1000.0);
  e.SetSKOCalculated(true);
  int changes = 0;
  e.SetOnChange([&] { ++changes; });
  // Changing one element switches the elements on, clears the SKO-calculated flag and fires
  // OnChange exactly once.
  e.SetKappa(5);
  EXPECT_TRUE(e.Enabled());
  EXPECT_FALSE(e.SKOCalculated());
  EXPECT_EQ(changes, 1);
  // Index 9 is rejected by throwing std::out_of_range rather than read.
  EXPECT_THROW(e.GetSKO(9), std::out_of_range);
}

TEST(KvElements, ElementsFileRoundTripAndOlderLayout) {
  TempDir dir;
  const auto file = dir / "Elements0.val";
  TOrientationElements e;
  e.SetFileName(file.string());
  // The nine values start with Xs and Ys and end with Yo; 1e6 / 3 and the long seventh value need
  // all the digits the file keeps.
  e.SetElements(1.5, -2.25, 1e6 / 3, 10, -20, 179.5, 2456.123456789012, 0.5, -0.75);
  e.SetSKO(0, 0.1);
  e.WriteElements();
  ASSERT_EQ(e.ErrorCode(), 0);
  const std::string text = ReadFileBytes(file);
  const std::string head = "* Kelvadrin Orientation Elements File "
                           "*\r\n\r\n[COMMON]\r\nEnabled=1\r\n\r\n[ELEMENTS]\r\nXs=1.5\r\nYs=-2.25\r\n";
  // Enabled=1 shows that setting the elements switched them on; lines end in CR LF and values sit
  // under INI-style sections.
  EXPECT_EQ(text.substr(0, head.size()), head);
  TOrientationElements r;
  r.SetFileName(file.string());
  r.ReadElements();
  ASSERT_EQ(r.ErrorCode(), 0);
  EXPECT_TRUE(r.Enabled());
  for (int i = 0; i < KV_ELEMENT_COUNT; ++i)
    EXPECT_NEAR(r.GetElement(i), e.GetElement(i), std::abs(e.GetElement(i)) * 1e-14) << i;
  // The SKO set before writing does not come back through the elements file; the reader sees 0.
  EXPECT_EQ(r.GetSKO(0), 0.0);

  // The older layout: Enabled, then nine numbers, one per line.
  WriteFileBytes(file, "1\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
  TOrientationElements o;
  o.SetFileName(file.string());
  o.ReadElements();
  ASSERT_EQ(o.ErrorCode(), 0);
  EXPECT_TRUE(o.Enabled());
  // In the older layout the ninth number is Yo.
  EXPECT_EQ(o.Yo(), 9);
  // An Enabled line that holds no number is a read error.
  WriteFileBytes(file, "yes\r\n1\r\n");
  o.ReadElements();
  EXPECT_EQ(o.ErrorCode(), KV_ERR_ELEMENTS_READ);

  // Title without an ELEMENTS section: the elements stay, Enabled is read.
  WriteFileBytes(file, "* Kelvadrin Orientation Elements File *\r\n\r\n[COMMON]\r\nEnabled=0\r\n");
  o.ReadElements();
  EXPECT_EQ(o.ErrorCode(), 0);
  EXPECT_FALSE(o.Enabled());
  // Yo is still 9 from the older-layout read above.
  EXPECT_EQ(o.Yo(), 9);
}

TEST(KvElements, InfoFileReadsUnderEitherSeparator) {
  TempDir dir;
  const auto file = dir / "OEI.txt";
  TKvImage image;
  image.SetWidth(4000);
  image.SetHeight(3000);
  image.SetResolution(1000);
  TBasePoints bp;
  bp.SetSystemOrientation(TCoordinateSystemOrientation::csoLeft);
  TOrientationElements e;
  e.SetElements(1.25, 2, 3, 4, 5, 6, 7.5, 8, 9);
  TOrientationElementsInfo info;
  info.SetFileName(file.string());
  info.SetImage(&image);
  info.SetBasePoints(&bp);
  info.SetElements(&e);
  {
    SeparatorGuard comma(',');
    info.WriteInfo();
  }
  ASSERT_EQ(info.ErrorCode(), 0);
  EXPECT_NE(ReadFileBytes(file).find("Xs=1,25\r\n"), std::string::npos);
  TOrientationElements r;
  int changes = 0;
  r.SetOnChange([&] { ++changes; });
  TOrientationElementsInfo in;
  in.SetFileName(file.string());
  in.SetElements(&r);
  // Read after the guard restored the point, so the reader accepts the comma the file was written
  // with.
  in.ReadInfo();
  ASSERT_EQ(in.ErrorCode(), 0);
  // Filling the elements from the info file fires no OnChange on them.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(r.Xs(), 1.25);
  EXPECT_EQ(r.Focus(), 7.5);
  // The image width 4000 travels through the file from the writer's TKvImage into the elements.
  EXPECT_EQ(r.ImageWidth(), 4000);
  EXPECT_TRUE(r.Enabled());
  // The handedness is kept by the info reader itself, taken from the base points given to the
  // writer.
  EXPECT_EQ(in.SystemOrientation(), TCoordinateSystemOrientation::csoLeft);

  // No elements section: refused, and not an enabled orientation of focus 0.
  WriteFileBytes(file, "* Orientation Elements Info File *\r\n\r\n[IMAGE INFO]\r\nWidth=10\r\nHeight=5\r\n");
  TOrientationElements m;
  in.SetElements(&m);
  in.ReadInfo();
  EXPECT_EQ(in.ErrorCode(), KV_ERR_INFO_READ);
  // The refused read leaves the target at its initial state: disabled, focus 1000.
  EXPECT_FALSE(m.Enabled());
  EXPECT_EQ(m.Focus(), 1000.0);
}

TEST(KvImage, PolygonRangeAndKeeper) {
  TKvGraphObject o;
  for (auto p : {RPointDbl{5, 7}, RPointDbl{2, 9}, RPointDbl{4, 1}})
    o.AddVertex(p);
  // Left and Right are the smallest and largest X, Top and Bottom the smallest and largest Y: here
  // 2, 5, 1 and 9.
  EXPECT_EQ(o.Range().Left, 2);
  EXPECT_EQ(o.Range().Top, 1);
  EXPECT_EQ(o.Range().Right, 5);
  EXPECT_EQ(o.Range().Bottom, 9);
  while (o.CountVertexes() > 0)
    o.DeleteVertex(0);
  // With no vertices the range is empty: Right −1 lies left of Left 0.
  EXPECT_EQ(o.Range().Right, -1);
  EXPECT_EQ(o.Range().Left, 0);

  TKvGraphObjectKeeper k;
  k.NewObject();
  k.NewObject();
  k.NewObject();
  k.SetActiveNumber(0);
  k.DeleteObject(0);
  // Deleting the active first object leaves index 0 active, now the object that followed it.
  EXPECT_EQ(k.ActiveNumber(), 0);
  k.SetActiveNumber(1);
  auto taken = k.DeleteObject(0);
  // Deleting an object before the active one moves the active index down with it, from 1 to 0.
  EXPECT_EQ(k.ActiveNumber(), 0);
  // DeleteObject hands the removed object back to the caller.
  ASSERT_TRUE(taken);
}

TEST(KvImage, PolygonFileRoundTrip) {
  TempDir dir;
  const auto file = dir / "LinesX0.dat";
  TKvGraphObjectKeeper k;
  k.SetFileHeader("* Kelvadrin LinesX File *");
  k.SetFileName(file.string());
  k.WriteObjects();
  // An empty keeper writes only the title and the object count.
  EXPECT_EQ(ReadFileBytes(file), "* Kelvadrin LinesX File *\r\n\r\n[COMMON]\r\nObjectCount=0\r\n");
  k.NewObject()->AddVertex({1.5, -2});
  k.NewObject();
  k.GetObject(1)->AddVertex({3, 4});
  k.WriteObjects();
  // Polygon sections are numbered from 0, and each vertex is a pair of VertexX and VertexY keys.
  EXPECT_EQ(ReadFileBytes(file), "* Kelvadrin LinesX File *\r\n\r\n[COMMON]\r\nObjectCount=2\r\n\r\n[OBJECT0]\r\n"
                                 "VertexCount=1\r\nVertexX0=1.5\r\nVertexY0=-2\r\n\r\n[OBJECT1]\r\nVertexCount=1\r\n"
                                 "VertexX0=3\r\nVertexY0=4\r\n");
  // A missing polygon section reads as a polygon without vertices.
  WriteFileBytes(file, "t\r\n\r\n[COMMON]\r\nObjectCount=2\r\n\r\n[OBJECT0]\r\nVertexCount=1\r\nVertexX0=1,5\r\n"
                       "VertexY0=0\r\n");
  TKvGraphObjectKeeper r;
  r.SetFileName(file.string());
  r.ReadObjects();
  ASSERT_EQ(r.ErrorCode(), 0);
  ASSERT_EQ(r.CountObjects(), 2);
  // The comma in 1,5 is read as a decimal separator.
  EXPECT_EQ(r.GetObject(0)->GetVertex(0).X, 1.5);
  EXPECT_EQ(r.GetObject(0)->GetVertex(0).Y, 0);
  EXPECT_EQ(r.GetObject(1)->CountVertexes(), 0);
  // After a read the last polygon is active.
  EXPECT_EQ(r.ActiveNumber(), 1);
  WriteFileBytes(file, "t\r\n\r\n[COMMON]\r\nObjectCount=2000000000\r\n");
  r.ReadObjects();
  EXPECT_EQ(r.ErrorCode(), KV_ERR_OBJECTS_READ);
}

// A vertex whose key is missing or holds no number is a read error, not a
// vertex at (0, 0). Names compare as INI names do.
TEST(KvImage, PolygonFileVertexKeys) {
  TempDir dir;
  const auto file = dir / "Regions0.dat";
  const std::string head = "t\r\n\r\n[COMMON]\r\nObjectCount=2\r\n\r\n[OBJECT0]\r\nVertexCount=1\r\n"
                           "VertexX0=7\r\nVertexY0=8\r\n\r\n[OBJECT1]\r\n";
  struct Case {
    const char *keys; // of polygon 1
    int32_t code;
    double x1; // X of its vertex 1 when read
  };
  // The second case has keys out of order, in other letter cases and with blanks around names and
  // values; the third repeats VertexX1 and the first value, 3, wins. The rest lose a key, misname
  // one (VertexX01 is not VertexX1), leave a value empty, follow it with text, or give a count
  // that is no number.
  const Case cases[] = {
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\nVertexX1=3\r\nVertexY1=4\r\n", 0, 3},
      {" vertexy1 = 4\r\nVERTEXX1=3.5\r\nVertexY0=2\r\nVertexX0=1\r\nvertexcount = 2 \r\n", 0, 3.5},
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\nVertexX1=3\r\nVertexY1=4\r\nVertexX1=9\r\n", 0, 3},
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\nVertexX1=3\r\n", KV_ERR_OBJECTS_READ, 0},
      {"VertexCount=2\r\nVertexY0=2\r\nVertexX1=3\r\nVertexY1=4\r\n", KV_ERR_OBJECTS_READ, 0},
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\nVertexX01=3\r\nVertexY1=4\r\n", KV_ERR_OBJECTS_READ, 0},
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\nVertexX1=\r\nVertexY1=4\r\n", KV_ERR_OBJECTS_READ, 0},
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\nVertexX1=3m\r\nVertexY1=4\r\n", KV_ERR_OBJECTS_READ, 0},
      {"VertexCount=two\r\n", KV_ERR_OBJECTS_READ, 0},
      // Keys of a second section of the same name are not the polygon's.
      {"VertexCount=2\r\nVertexX0=1\r\nVertexY0=2\r\n[OBJECT1]\r\nVertexX1=3\r\nVertexY1=4\r\n",
       KV_ERR_OBJECTS_READ, 0},
  };
  for (const Case &k : cases) {
    WriteFileBytes(file, head + k.keys);
    TKvGraphObjectKeeper r;
    r.SetFileName(file.string());
    r.ReadObjects();
    EXPECT_EQ(r.ErrorCode(), k.code) << k.keys;
    // Polygons read before the fault stay.
    ASSERT_EQ(r.CountObjects(), 2) << k.keys;
    EXPECT_EQ(r.GetObject(0)->GetVertex(0).Y, 8) << k.keys;
    if (k.code != 0) {
      // A faulty polygon is left without vertices rather than with those read before the fault.
      EXPECT_EQ(r.GetObject(1)->CountVertexes(), 0) << k.keys;
      continue;
    }
    ASSERT_EQ(r.GetObject(1)->CountVertexes(), 2) << k.keys;
    EXPECT_EQ(r.GetObject(1)->GetVertex(1).X, k.x1) << k.keys;
    EXPECT_EQ(r.GetObject(1)->GetVertex(1).Y, 4) << k.keys;
  }
  // A pipe of the file's name is refused, not waited on.
  std::filesystem::remove(file);
  // A FIFO at the file's path would block a reader that opened it and waited for a writer.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  TKvGraphObjectKeeper r;
  r.SetFileName(file.string());
  EXPECT_TRUE(cvxtest::FinishesWithoutWaitingOnPipe([&] { r.ReadObjects(); }, file));
  // The pipe is reported as a read error.
  EXPECT_EQ(r.ErrorCode(), KV_ERR_OBJECTS_READ);
}

// 100,000 vertices, as a drawing of a long facade might hold: read in one
// pass (looked up key by key this took seconds; the count's bound, hours).
TEST(KvImage, PolygonFileOfManyVertexes) {
  TempDir dir;
  const auto file = dir / "LinesY0.dat";
  constexpr int kCount = 100000;
  std::string text = "* Kelvadrin LinesY File *\r\n\r\n[COMMON]\r\nObjectCount=1\r\n\r\n[OBJECT0]\r\n"
                     "VertexCount=" + std::to_string(kCount) + "\r\n";
  // Vertex j has X = j mod 4000 + 0.25, written with a comma, and Y = 3000 − j / 40 in integer
  // division.
  for (int j = 0; j < kCount; ++j)
    text += "VertexX" + std::to_string(j) + "=" + std::to_string(j % 4000) + ",25\r\nVertexY" +
            std::to_string(j) + "=" + std::to_string(3000 - j / 40) + "\r\n";
  WriteFileBytes(file, text);
  TKvGraphObjectKeeper r;
  r.SetFileName(file.string());
  int changes = 0;
  r.SetOnChange([&] { ++changes; });
  r.ReadObjects();
  ASSERT_EQ(r.ErrorCode(), 0);
  ASSERT_EQ(r.CountObjects(), 1);
  const TKvGraphObject &o = *r.GetObject(0);
  ASSERT_EQ(o.CountVertexes(), kCount);
  // For j = 99999: X = 3999 + 0.25 and Y = 3000 − 2499 = 501.
  EXPECT_EQ(o.GetVertex(kCount - 1).X, (kCount - 1) % 4000 + 0.25);
  EXPECT_EQ(o.GetVertex(kCount - 1).Y, 3000 - (kCount - 1) / 40);
  EXPECT_EQ(o.Range().Left, 0.25);
  EXPECT_EQ(o.Range().Right, 3999.25);
  // Top is the smallest Y, 501 at the last vertex; Bottom 3000 comes from j = 0 to 39.
  EXPECT_EQ(o.Range().Top, 3000 - (kCount - 1) / 40);
  EXPECT_EQ(o.Range().Bottom, 3000);
  EXPECT_EQ(changes, 2 + kCount); // the clearing, the polygon and each vertex
}

TEST(KvImage, RasterHolderEvents) {
  TKvImage img;
  int changes = 0;
  img.SetOnChange([&] { ++changes; });
  img.SetMatrix(4, 3);
  // SetMatrix fires OnChange once and sizes the bitmap.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(img.BitMap().Width(), 4);
  TBMPMem other;
  other.CreateBMP("", 2, 2, 0, 8);
  img.AssignBitMap(other);
  img.Clear();
  // Neither AssignBitMap nor Clear fires OnChange; the count is still the one from SetMatrix.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(img.Width(), 0);
}

} // namespace
