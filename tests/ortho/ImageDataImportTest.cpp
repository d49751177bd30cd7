// Reading an image-data package: the camera XML file and the ".kvb" text
// file of a three-photo package, and the angles of its rotation matrices in
// every quadrant, checked by a round trip through the foundation's rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/vrxLeastSquares.h"
#include "ortho/QsImageDataImport.h"
#include "photo/KvText.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::TempDir;
using cvxtest::WriteFileBytes;

// The package's matrix of a pose: the rows of the foundation's rotation
// taken as columns, with the second and third (negated) exchanged, which is
// what the package's omega = asin(-m9), kappa = asin(m3 / cos omega),
// alpha = asin(-m7 / cos omega) read back.
std::array<double, 9> PackageMatrix(double aAlpha, double aOmega, double aKappa) {
  TDirectingCosinuses r;
  r.Calculate(aAlpha, aOmega, aKappa);
  return {r.GetA(0), r.GetB(0), r.GetC(0), r.GetA(2), r.GetB(2), r.GetC(2), -r.GetA(1), -r.GetB(1), -r.GetC(1)};
}

void ExpectSameRotation(double a1, double w1, double k1, double a2, double w2, double k2) {
  TDirectingCosinuses r1, r2;
  r1.Calculate(a1, w1, k1);
  r2.Calculate(a2, w2, k2);
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(r1.Matrix()[i], r2.Matrix()[i], 1e-12) << a1 << " " << w1 << " " << k1;
}

TEST(ImageDataImport, AnglesRoundTripInEveryQuadrant) {
  for (double a : {-179.0, -135.0, -90.0, -30.0, 0.0, 45.0, 90.0, 120.0, 180.0})
    for (double w : {-89.0, -60.0, -10.0, 0.0, 25.0, 75.0, 89.5})
      for (double k : {-170.0, -100.0, -45.0, 0.0, 10.0, 91.0, 160.0}) {
        const auto m = PackageMatrix(a, w, k);
        double a2 = 0, w2 = 0, k2 = 0;
        PackageMatrixToAngles(m.data(), a2, w2, k2);
        ExpectSameRotation(a, w, k, a2, w2, k2);
        EXPECT_NEAR(w2, w, 1e-9);
        // Alpha and kappa come back in (-180, 180].
        EXPECT_NEAR(std::remainder(a2 - a, 360.0), 0, 1e-9) << a << " " << w << " " << k;
        EXPECT_NEAR(std::remainder(k2 - k, 360.0), 0, 1e-9) << a << " " << w << " " << k;
      }
  // Straight along the axis (cos omega = 0): no division, same rotation.
  for (double w : {-90.0, 90.0})
    for (double a : {-150.0, 30.0, 170.0}) {
      const auto m = PackageMatrix(a, w, 35);
      double a2 = 0, w2 = 0, k2 = 0;
      PackageMatrixToAngles(m.data(), a2, w2, k2);
      EXPECT_TRUE(std::isfinite(a2) && std::isfinite(k2));
      EXPECT_NEAR(w2, w, 1e-9);
      ExpectSameRotation(a, w, 35, a2, w2, k2);
    }
  // Where arcsin can tell the angles (all within +-90) they are its angles.
  const double deg = 180 / std::numbers::pi;
  const auto m = PackageMatrix(-40, 20, 70);
  double a2 = 0, w2 = 0, k2 = 0;
  PackageMatrixToAngles(m.data(), a2, w2, k2);
  const double w = std::asin(-m[8]);
  EXPECT_NEAR(w2, w * deg, 1e-9);
  EXPECT_NEAR(k2, std::asin(m[2] / std::cos(w)) * deg, 1e-9);
  EXPECT_NEAR(a2, std::asin(-m[6] / std::cos(w)) * deg, 1e-9);
}

// A sensor, written as a photogrammetry program lays it out.
std::string Sensor(int aId, const char *aLabel, int aW, int aH, const char *aF1, const char *aF2) {
  return std::string("<sensor id=\"") + std::to_string(aId) + "\" label=\"" + aLabel +
         "\" type=\"frame\">\n  <resolution width=\"" + std::to_string(aW) + "\" height=\"" + std::to_string(aH) +
         "\"/>\n  <property name=\"fixed\" value=\"false\"/>\n  <calibration type=\"frame\" class=\"adjusted\">\n"
         "    <resolution width=\"1\" height=\"1\"/>\n    <fx>" +
         aF1 + "</fx>\n    <fy>" + aF2 + "</fy>\n    <cx>0</cx>\n  </calibration>\n</sensor>\n";
}

struct Package {
  TempDir Dir;
  std::vector<std::string> Images;
  std::string Xml, Kvb;
  Package() {
    for (const char *n : {"IMG_0001.JPG", "img_0002.jpg", "Фото 3.jpg"})
      Images.push_back((Dir / n).string());
    Xml = (Dir / "cameras.xml").string();
    Kvb = (Dir / "poses.kvb").string();
    // Sensor 2 comes first in the file; a comment and whitespace between
    // elements; labels differ from the file names in case only.
    WriteFileBytes(Xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"1.2.0\">\n<chunk>\n"
                        "<sensors>\n<!-- two bodies -->\n" +
                            Sensor(2, "Body B", 6000, 4000, "4012,5", "4013.5") +
                            Sensor(0, "Body A", 5472, 3648, "3650", "3652") +
                            "</sensors>\n<cameras>\n"
                            "<camera id=\"0\" label=\"img_0001\" sensor_id=\"2\"/>\n"
                            "<camera id=\"1\" label=\"img_0001.jpg\" sensor_id=\"0\"/>\n"
                            "<camera id=\"2\" label=\"IMG_0002.JPG\" sensor_id=\"2\"/>\n"
                            "<camera id=\"3\" label=\"Фото 3.jpg\" sensor_id=\"0\"/>\n"
                            "</cameras>\n</chunk>\n</document>\n");
  }
};

struct Pose {
  const char *Name;
  double X, Y, Z, a, w, k;
};

// Three lines per photograph, CR LF line ends, "," or "." in numbers.
std::string KvbText(const std::vector<Pose> &aPoses) {
  std::string t;
  auto num = [](double v, bool comma) {
    std::string s = std::to_string(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    s = buf;
    if (comma)
      for (char &c : s)
        if (c == '.')
          c = ',';
    return s;
  };
  int i = 0;
  for (const Pose &p : aPoses) {
    const bool comma = (i++ % 2) == 1;
    const auto m = PackageMatrix(p.a, p.w, p.k);
    t += std::string(p.Name) + "\t7\t" + num(p.X, comma) + "\t" + num(p.Y, comma) + "\t" + num(p.Z, comma) + "\r\n";
    for (int j = 0; j < 5; ++j)
      t += num(m[static_cast<size_t>(j)], comma) + (j < 4 ? "\t" : "\r\n");
    for (int j = 5; j < 9; ++j)
      t += num(m[static_cast<size_t>(j)], comma) + (j < 8 ? "\t" : "\r\n");
  }
  return t;
}

TEST(ImageDataImport, ThreePhotoPackageGivesWrittenPoses) {
  Package pk;
  TImageDataPackage d;
  d.SetImages(pk.Images);
  EXPECT_EQ(d.ReadImageData(pk.Kvb), TImageDataResult::idrNoXML);
  ASSERT_EQ(d.ReadCameraXML(pk.Xml), TImageDataResult::idrOk);
  ASSERT_TRUE(d.CamerasComplete());
  // "img_0001" without extension does not match; the next entry does.
  EXPECT_EQ(d.GetCamera(0)->CameraName(), "Body A");
  EXPECT_EQ(d.GetCamera(1)->CameraName(), "Body B");
  EXPECT_EQ(d.GetCamera(1)->ImageWidth(), 6000);
  EXPECT_EQ(d.GetCamera(1)->ImageHeight(), 4000);
  EXPECT_DOUBLE_EQ(d.GetCamera(1)->Focus(), 4013.0);
  EXPECT_DOUBLE_EQ(d.GetCamera(2)->Focus(), 3651.0);
  EXPECT_EQ(d.GetCamera(2)->Xo(), 0);

  const std::vector<Pose> poses{{"IMG_0001.jpg", 412345.678, 6012345.25, 102.5, 135, -30, -150},
                                {"unlisted.jpg", 1, 2, 3, 4, 5, 6},
                                {"IMG_0002.JPG", -12.5, 7.25, 0.5, -45, 60, 100},
                                {"фото 3.JPG", 5, 6, 7, -170, 10, -80}};
  WriteFileBytes(pk.Kvb, KvbText(poses) + "\r\n");
  ASSERT_EQ(d.ReadImageData(pk.Kvb), TImageDataResult::idrOk);
  EXPECT_EQ(d.SkippedRecords(), 1);
  const Pose *want[3] = {&poses[0], &poses[2], &poses[3]};
  for (int i = 0; i < 3; ++i) {
    const REVO e = d.GetEVO(i);
    EXPECT_NEAR(e.Xs, want[i]->X, 1e-6);
    EXPECT_NEAR(e.Ys, want[i]->Y, 1e-6);
    EXPECT_NEAR(e.Zs, want[i]->Z, 1e-9);
    EXPECT_NEAR(e.a, want[i]->a, 1e-9) << i;
    EXPECT_NEAR(e.w, want[i]->w, 1e-9) << i;
    EXPECT_NEAR(e.k, want[i]->k, 1e-9) << i;
  }
  // The same file from a program that writes the Cyrillic code page.
  WriteFileBytes(pk.Kvb, kv::Utf8ToAnsi(KvbText(poses)));
  ASSERT_EQ(d.ReadImageData(pk.Kvb), TImageDataResult::idrOk);
  EXPECT_NEAR(d.GetEVO(2).k, -80, 1e-9);
  EXPECT_EQ(d.SkippedRecords(), 1);
}

TEST(ImageDataImport, BadFilesAreRefusedWithTheirCause) {
  Package pk;
  TImageDataPackage d;
  EXPECT_EQ(d.ReadCameraXML(pk.Xml), TImageDataResult::idrNoImages);
  d.SetImages(pk.Images);
  EXPECT_FALSE(d.CamerasComplete());
  EXPECT_EQ(d.GetCamera(0), nullptr); // nothing read: no camera -1 lookups

  // A listed photograph without camera entry drops all camera data.
  std::vector<std::string> more = pk.Images;
  more.push_back((pk.Dir / "extra.jpg").string());
  d.SetImages(more);
  EXPECT_EQ(d.ReadCameraXML(pk.Xml), TImageDataResult::idrMissingImage);
  EXPECT_EQ(d.FailedName(), "extra.jpg");
  EXPECT_EQ(d.StopNumber(), 3);
  EXPECT_EQ(d.GetCamera(0), nullptr);
  EXPECT_FALSE(d.CamerasComplete());

  d.SetImages(pk.Images);
  struct Case {
    const char *What;
    std::string Xml;
    TImageDataResult Result;
  };
  const std::string head = "<document><chunk><sensors>";
  const std::string cams = "</sensors><cameras><camera label=\"IMG_0001.JPG\" sensor_id=\"0\"/>"
                           "<camera label=\"img_0002.jpg\" sensor_id=\"0\"/><camera label=\"Фото 3.jpg\" "
                           "sensor_id=\"5\"/></cameras></chunk></document>";
  for (const Case &c : std::vector<Case>{
           {"not xml", "<document><chunk>", TImageDataResult::idrFileError},
           {"huge sensor id", head + Sensor(2000000000, "x", 1, 1, "1", "1") + cams, TImageDataResult::idrBadValue},
           {"negative id", head + Sensor(-1, "x", 1, 1, "1", "1") + cams, TImageDataResult::idrBadValue},
           {"focus text", head + Sensor(0, "x", 1, 1, "abc", "1") + cams, TImageDataResult::idrBadValue},
           {"sensor_id names no sensor", head + Sensor(0, "x", 1, 1, "1", "1") + cams,
            TImageDataResult::idrMissingImage},
       }) {
    WriteFileBytes(pk.Dir / "c.xml", c.Xml);
    EXPECT_EQ(d.ReadCameraXML((pk.Dir / "c.xml").string()), c.Result) << c.What;
    EXPECT_FALSE(d.CamerasComplete()) << c.What;
  }
  EXPECT_EQ(d.ReadCameraXML((pk.Dir / "none.xml").string()), TImageDataResult::idrFileError);

  ASSERT_EQ(d.ReadCameraXML(pk.Xml), TImageDataResult::idrOk);
  const std::string good = KvbText({{"IMG_0001.JPG", 1, 2, 3, 10, 20, 30}});
  struct KCase {
    const char *What;
    std::string Text;
    int32_t Line;
  };
  for (const KCase &c : std::vector<KCase>{
           {"letters in Y", "IMG_0001.JPG\t1\t2\tx\t3\n1\t0\t0\t0\t1\n0\t0\t0\t1\n", 1},
           {"short matrix row", "IMG_0001.JPG\t1\t2\t2\t3\n1\t0\t0\t0\n0\t0\t0\t1\n", 2},
           {"missing third line", good + "IMG_0001.JPG\t1\t2\t2\t3\n1\t0\t0\t0\t1\n", 5},
           {"too few fields", "IMG_0001.JPG\t1\t2\n1\t0\t0\t0\t1\n0\t0\t0\t1\n", 1},
       }) {
    WriteFileBytes(pk.Kvb, c.Text);
    EXPECT_EQ(d.ReadImageData(pk.Kvb), TImageDataResult::idrBadValue) << c.What;
    EXPECT_EQ(d.FailedLine(), c.Line) << c.What;
    EXPECT_FALSE(d.GetEVO(0).Oriented()) << c.What; // nothing half-read is kept
  }
}

} // namespace
