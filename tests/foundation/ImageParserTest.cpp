#include "foundation/vrxCameraInfo.h"
#include "foundation/vrxImageParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Exif.h"
#include "platform/Locale.h"
#include "support/ExternalTool.h"
#include "support/FifoGuard.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

using cvxtest::Quote;
using cvxtest::Shell;

namespace {

const std::filesystem::path kSamples = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif";

// Runs a tool that must succeed.
std::string Tool(const std::string &aCommand) {
  int st = -1;
  std::string out = Shell(aCommand, &st);
  EXPECT_EQ(st, 0) << aCommand << " (scripts/deps installs the tool)";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// RGB bytes, top row first, as ImageMagick decodes the file.
std::string MagickRGB(const std::filesystem::path &aFile) {
  return Shell("convert " + Quote(aFile.string()) + " -depth 8 rgb:-");
}

// Makes a file with ImageMagick from raw RGB bytes (w x h) and extra options.
void MagickFromRGB(const std::string &aRGB, int aW, int aH, const std::string &aOptions,
                   const std::filesystem::path &aOut) {
  const auto raw = aOut.string() + ".rgb";
  cvxtest::WriteFileBytes(raw, aRGB);
  Tool("convert -size " + std::to_string(aW) + "x" + std::to_string(aH) + " -depth 8 " + Quote("rgb:" + raw) + " " +
       aOptions + " " + Quote(aOut.string()));
}

std::string Exiftool(const std::filesystem::path &aFile, const std::string &aTag) {
  return Tool("exiftool -n -s -s -s -" + aTag + " " + Quote(aFile.string()));
}

// A raster's pixels as RGB, top row first.
std::string RasterRGB(TBMP &aImg) {
  std::string out;
  const int cs = aImg.PixelFormat() / 8;
  for (int y = 0; y < aImg.Height(); ++y) {
    const uint8_t *p = aImg.GetScanLine(y);
    for (int x = 0; x < aImg.Width(); ++x, p += cs)
      out += cs == 1 ? std::string(3, char(p[0])) : std::string{char(p[2]), char(p[1]), char(p[0])};
  }
  return out;
}

int MaxDiff(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return 1000;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i)
    d = std::max(d, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
  return d;
}

std::string Gradient(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s += {char(x * 255 / (w - 1)), char(y * 255 / (h - 1)), char(128)};
  return s;
}

} // namespace

TEST(ImageParser, ExtensionChoosesTheFormat) {
  cvxtest::TempDir dir;
  MagickFromRGB(Gradient(8, 4), 8, 4, "-quality 95", dir / "photo.jpeg");
  TImageParser p;
  std::vector<int32_t> codes;
  p.SetOnError([&](int32_t c) { codes.push_back(c); });
  EXPECT_TRUE(p.OpenImage(dir / "photo.jpeg"));
  ASSERT_NE(p.Image(), nullptr);
  EXPECT_EQ(p.Image()->Width(), 8);
  std::unique_ptr<TBMP> owned = p.TakeImage();
  EXPECT_EQ(owned.get(), p.Image());
  p.SaveImage(dir / "out.jpeg");
  EXPECT_EQ(p.ErrorCode(), 1701);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.jpeg"));
  p.SaveImage(dir / "out.JPG");
  EXPECT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(Tool("identify -format '%m %w %h %Q' " + Quote((dir / "out.JPG").string())), "JPEG 8 4 100");
  EXPECT_FALSE(p.OpenImage(dir / "photo.png"));
  EXPECT_EQ(p.ErrorCode(), 1701);
  EXPECT_EQ(codes, (std::vector<int32_t>{1701, 1701}));
}

TEST(ImageParser, JpegPixelsAgreeWithImageMagick) {
  cvxtest::TempDir dir;
  // Reading a file ImageMagick wrote, colour and grey.
  const std::string rgb = Gradient(32, 16);
  MagickFromRGB(rgb, 32, 16, "-quality 100", dir / "c.jpg");
  MagickFromRGB(rgb, 32, 16, "-colorspace Gray -quality 100", dir / "g.jpg");
  TBMPMem img;
  TImageParser p;
  p.SetImage(&img);
  ASSERT_TRUE(p.OpenImage(dir / "c.jpg"));
  EXPECT_EQ(img.PixelFormat(), 24);
  EXPECT_LE(MaxDiff(RasterRGB(img), MagickRGB(dir / "c.jpg")), 2);
  ASSERT_TRUE(p.OpenImage(dir / "g.jpg"));
  EXPECT_EQ(img.PixelFormat(), 8);
  EXPECT_LE(MaxDiff(RasterRGB(img), MagickRGB(dir / "g.jpg")), 2);

  // Writing: ImageMagick decodes what we wrote close to the source.
  for (int format : {24, 32, 8}) {
    TBMPMem src;
    src.CreateBMP("", 32, 16, 0, format);
    const int cs = format / 8;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        uint8_t *q = src.GetScanLine(y) + x * cs;
        const char *s = rgb.data() + 3 * (y * 32 + x);
        if (cs == 1)
          q[0] = uint8_t(s[0]);
        else {
          q[0] = uint8_t(s[2]);
          q[1] = uint8_t(s[1]);
          q[2] = uint8_t(s[0]);
          if (cs == 4)
            q[3] = 0; // alpha is not carried into JPEG
        }
      }
    TImageParser w;
    w.SetImage(&src);
    w.SaveImage(dir / "w.JPG");
    ASSERT_EQ(w.ErrorCode(), 0) << format;
    // Quality 100 with 2 x 2 chroma subsampling on a steep colour gradient.
    EXPECT_LE(MaxDiff(MagickRGB(dir / "w.JPG"), RasterRGB(src)), 10) << format;
  }
}

TEST(ImageParser, RealPhotographCameraDataMatchesExiftool) {
  const auto photo = kSamples / "sample1.jpg";
  ASSERT_TRUE(std::filesystem::exists(photo)) << "scripts/deps installs golang-github-rwcarlsen-goexif-dev";
  TImageParser p;
  p.SetReadEXIF(true);
  ASSERT_TRUE(p.OpenImage(photo));
  std::unique_ptr<TBMP> img = p.TakeImage();
  ASSERT_TRUE(img);
  EXPECT_EQ(std::to_string(img->Width()) + " " + std::to_string(img->Height()),
            Tool("identify -format '%w %h' " + Quote(photo.string())));
  EXPECT_LE(MaxDiff(RasterRGB(*img), MagickRGB(photo)), 3);
  EXPECT_EQ(p.Manufacturer(), Exiftool(photo, "Make"));
  EXPECT_EQ(p.CameraModel(), Exiftool(photo, "Model"));
  EXPECT_NEAR(p.FocalLength(), std::stod(Exiftool(photo, "FocalLength")), 0.005);
  EXPECT_EQ(p.ExifVersion(), Exiftool(photo, "ExifVersion"));
  EXPECT_EQ(p.DateTime(), Exiftool(photo, "ModifyDate"));
  EXPECT_EQ(p.DateTimeOriginal(), Exiftool(photo, "DateTimeOriginal"));
  EXPECT_FLOAT_EQ(p.xResolution(), std::stof(Exiftool(photo, "XResolution")));
  // No focal-plane resolution in this camera's data: the sensor width is unknown, not a division by zero.
  EXPECT_EQ(Exiftool(photo, "FocalPlaneXResolution"), "");
  EXPECT_EQ(p.FocalPlaneXResolution(), 0.0f);
  EXPECT_EQ(SensorWidthMM(img->Width(), p.FocalPlaneXResolution(), p.ResolutionUnit()), 0.0);

  // The camera data goes into a saved JPEG, as exiftool reads it.
  cvxtest::TempDir dir;
  p.SetWriteEXIF(true);
  p.SaveImage(dir / "copy.JPG");
  ASSERT_EQ(p.ErrorCode(), 0);
  for (const char *tag : {"Make", "Model", "FocalLength", "ExifVersion", "ModifyDate", "DateTimeOriginal", "XResolution"})
    EXPECT_EQ(Exiftool(dir / "copy.JPG", tag), Exiftool(photo, tag)) << tag;

  TCameraInfo info;
  info.ReadCameraInfo(photo.parent_path() / "sample1.jpg");
  // The model "NIKON D2H" does not contain the maker "NIKON CORPORATION".
  EXPECT_EQ(info.CameraModel(), "NIKON CORPORATION NIKON D2H");
  EXPECT_EQ(info.CameraFocus(), "23.33 mm");
}

TEST(ImageParser, CorruptJpegFilesGiveCodes) {
  for (const char *name : {"huge_tag_exif.jpg", "infinite_loop_exif.jpg", "max_uint32_exif.jpg"}) {
    const auto file = kSamples / "corrupt" / name;
    ASSERT_TRUE(std::filesystem::exists(file)) << name;
    TImageParser p;
    p.SetReadEXIF(true);
    bool ok = p.OpenImage(file);
    EXPECT_TRUE(ok || p.ErrorCode() == 1702) << name;
    p.ClearImage();
  }
}

// A JPEG whose data ends before its image does is a read error, and a size
// its file is far too small to hold is refused before a raster is made for
// it; real photos, and the most compressible images there are, still open.
TEST(ImageParser, JpegThatEndsEarlyOrDeclaresMoreThanItCanHoldIsAReadError) {
  cvxtest::TempDir dir;
  MagickFromRGB(Gradient(96, 64), 96, 64, "-quality 85", dir / "photo.jpg");
  // Uniform white, the most a JPEG file packs into its bytes, in both kinds.
  Tool("convert -size 4000x4000 xc:white -colorspace Gray " + Quote((dir / "white.jpg").string()));
  Tool("convert -size 4000x4000 xc:white -colorspace Gray -interlace JPEG " + Quote((dir / "white_p.jpg").string()));
  const std::string photo = cvxtest::ReadFileBytes(dir / "photo.jpg");
  ASSERT_GT(photo.size(), 600u);
  // The first frame header's height and width, set to 65,000 each.
  std::string huge = photo;
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) {
    huge[at] = char(65000 >> 8);
    huge[at + 1] = char(65000 & 0xFF);
  }
  cvxtest::WriteFileBytes(dir / "huge.jpg", huge);
  cvxtest::WriteFileBytes(dir / "cut.jpg", photo.substr(0, photo.size() * 2 / 3));
  // Only the end marker gone: the file still ends before the JPEG does.
  cvxtest::WriteFileBytes(dir / "no_end.jpg", photo.substr(0, photo.size() - 2));
  std::string realCut = cvxtest::ReadFileBytes(kSamples / "sample1.jpg");
  ASSERT_GT(realCut.size(), 10000u);
  realCut.resize(realCut.size() - 4096);
  cvxtest::WriteFileBytes(dir / "real_cut.jpg", realCut);

  struct {
    std::filesystem::path File;
    bool Opens;
  } cases[] = {{dir / "photo.jpg", true},     {kSamples / "sample1.jpg", true}, {dir / "white.jpg", true},
               {dir / "white_p.jpg", true},   {dir / "no_end.jpg", false},      {dir / "huge.jpg", false},
               {dir / "cut.jpg", false},      {dir / "real_cut.jpg", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File.filename().string());
    TBMPMem img;
    img.CreateBMP("", 3, 2, 0, 24);
    TImageParser p;
    p.SetImage(&img);
    EXPECT_EQ(p.OpenImage(c.File), c.Opens);
    EXPECT_EQ(p.ErrorCode(), c.Opens ? 0 : IMG_ERR_READ);
    if (c.File.filename() == "huge.jpg") {
      EXPECT_EQ(img.Width(), 3); // no raster of 65,000 x 65,000 was made
      EXPECT_EQ(img.Height(), 2);
    }
    if (c.Opens) {
      EXPECT_EQ(std::to_string(img.Width()) + " " + std::to_string(img.Height()),
                Tool("identify -format '%w %h' " + Quote(c.File.string())));
    }
  }
}

TEST(ImageParser, TiffPixelsDirectoriesAndExif) {
  cvxtest::TempDir dir;
  // A 3-sample file whose first pixel is red 10, green 20, blue 30.
  std::string rgb = Gradient(6, 3);
  rgb.replace(0, 3, "\x0a\x14\x1e");
  MagickFromRGB(rgb, 6, 3, "-compress none", dir / "a.tif");
  TBMPMem img;
  TImageParser p;
  p.SetImage(&img);
  ASSERT_TRUE(p.OpenImage(dir / "a.tif"));
  EXPECT_EQ(img.PixelFormat(), 24);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(img.GetScanLine(0)), 3), "\x1e\x14\x0a");
  EXPECT_EQ(RasterRGB(img), rgb);

  // Saved with camera data: tiffinfo sees our directory, exiftool our tags.
  Tool("exiftool -q -overwrite_original -Make=NIKON -Model=D800 -ModifyDate='2024:05:06 07:08:09' "
       "-XResolution=300 -YResolution=300 -ResolutionUnit=inches -FocalLength=24 -ExifVersion=0231 "
       "-DateTimeOriginal='2023:01:02 03:04:05' " + Quote((dir / "a.tif").string()));
  p.SetReadEXIF(true);
  ASSERT_TRUE(p.OpenImage(dir / "a.tif"));
  EXPECT_EQ(p.Manufacturer(), "NIKON");
  EXPECT_EQ(p.ExifVersion(), "0231");
  EXPECT_EQ(p.FocalLength(), 24.0f);
  EXPECT_EQ(p.DateTime(), "2024:05:06 07:08:09");
  EXPECT_EQ(p.FocalPlaneXResolution(), 0.0f);
  p.SetWriteEXIF(true);
  p.SaveImage(dir / "b.TIFF");
  ASSERT_EQ(p.ErrorCode(), 0);
  const auto b = dir / "b.TIFF";
  EXPECT_EQ(MagickRGB(b), rgb);
  const std::string info = Tool("tiffinfo " + Quote(b.string()) + " 2>&1");
  for (const char *line : {"Image Width: 6 Image Length: 3", "Bits/Sample: 8", "Samples/Pixel: 3", "Rows/Strip: 1",
                           "Planar Configuration: single image plane", "Photometric Interpretation: RGB color",
                           "DateTime: 2024:05:06 07:08:09", "Make: NIKON", "Model: D800", "EXIFIFDOffset"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  EXPECT_EQ(Exiftool(b, "FocalLength"), "24");
  EXPECT_EQ(Exiftool(b, "ExifVersion"), "0231");
  EXPECT_EQ(Exiftool(b, "DateTimeOriginal"), "2023:01:02 03:04:05");
  EXPECT_EQ(Exiftool(b, "XResolution"), "300");
  EXPECT_EQ(Exiftool(b, "ResolutionUnit"), "2");

  // The same camera data, turned into EXIF, goes into a JPEG.
  p.SaveImage(dir / "b.jpg");
  ASSERT_EQ(p.ErrorCode(), 0);
  for (const char *tag : {"Make", "Model", "ModifyDate", "DateTimeOriginal", "FocalLength", "ExifVersion", "XResolution"})
    EXPECT_EQ(Exiftool(dir / "b.jpg", tag), Exiftool(b, tag)) << tag;

  // Camera descriptions: a JPEG joins maker and model with a blank, a TIFF without.
  TCameraInfo ci;
  ci.ReadCameraInfo(dir / "b.jpg");
  EXPECT_EQ(ci.CameraModel(), "NIKON D800");
  EXPECT_EQ(ci.CameraFocus(), "24.00 mm");
  ci.ReadCameraInfo(b);
  EXPECT_EQ(ci.CameraModel(), "NIKOND800");
  EXPECT_EQ(ci.CameraFocus(), "24.00 mm");
  Tool("exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS 5D' " + Quote((dir / "b.jpg").string()));
  ci.ReadCameraInfo(dir / "b.jpg");
  EXPECT_EQ(ci.CameraModel(), "Canon EOS 5D");

  // Without WriteEXIF a TIFF carries no camera data.
  p.SetWriteEXIF(false);
  p.SaveImage(dir / "c.tif");
  EXPECT_EQ(Exiftool(dir / "c.tif", "Make"), "");
  EXPECT_EQ(Exiftool(dir / "c.tif", "FocalLength"), "");
}

TEST(ImageParser, TiffLayoutsReadCorrectlyOrRefused) {
  cvxtest::TempDir dir;
  const std::string rgb = Gradient(5, 4);
  struct Case {
    const char *name;
    const char *options;
    bool reads;
  };
  const Case cases[] = {
      {"separate planes", "-interlace plane -compress none", true},
      {"LZW strips", "-compress lzw", true},
      {"RGB with alpha", "-alpha set -compress none", true},
      {"grey", "-colorspace Gray -compress none", true},
      {"grey min-is-white", "-colorspace Gray -define quantum:polarity=min-is-white -compress none", true},
      {"16 bits per sample", "-depth 16 -compress none", false},
      {"16-bit separate planes", "-depth 16 -interlace plane", false},
      {"grey with alpha (2 samples)", "-colorspace Gray -alpha set", false},
      {"CMYK", "-colorspace CMYK", false},
      {"palette", "-type Palette", false},
      {"tiles", "-define tiff:tile-geometry=16x16", false},
  };
  for (const Case &c : cases) {
    const auto file = dir / "t.tif";
    MagickFromRGB(rgb, 5, 4, c.options, file);
    TBMPMem img;
    TImageParser p;
    p.SetImage(&img);
    const bool ok = p.OpenImage(file);
    EXPECT_EQ(ok, c.reads) << c.name;
    if (c.reads) {
      EXPECT_EQ(p.ErrorCode(), 0) << c.name;
      // As ImageMagick decodes the file (grey is its luminance; for RGB the source).
      EXPECT_EQ(RasterRGB(img), MagickRGB(file)) << c.name;
    } else {
      EXPECT_EQ(p.ErrorCode(), 1703) << c.name << "\n" << Tool("tiffinfo " + Quote(file.string()) + " 2>&1");
    }
  }
}

TEST(ImageParser, TiffWithoutRowsPerStripReadsAsOneStrip) {
  // A minimal little-endian 1 x 1 grey TIFF written by hand: eight tags, no RowsPerStrip.
  std::string f = std::string("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint16_t v) { f += {char(v), char(v >> 8)}; };
  auto u32 = [&](uint32_t v) { f += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto tag = [&](uint16_t t, uint16_t type, uint32_t value) {
    u16(t);
    u16(type);
    u32(1);
    u32(value);
  };
  u16(8);
  tag(256, 3, 1);         // width
  tag(257, 3, 1);         // length
  tag(258, 3, 8);         // bits per sample
  tag(259, 3, 1);         // no compression
  tag(262, 3, 1);         // min-is-black
  tag(273, 4, 8 + 2 + 8 * 12 + 4); // strip offset
  tag(277, 3, 1);         // samples per pixel
  tag(279, 4, 1);         // strip byte count
  u32(0);
  f += '\x7f';
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "n.tif", f);
  EXPECT_EQ(MagickRGB(dir / "n.tif"), std::string(3, '\x7f')); // a readable file for others
  TBMPMem img;
  TImageParser p;
  p.SetImage(&img);
  // A missing RowsPerStrip means one strip for the whole image.
  EXPECT_TRUE(p.OpenImage(dir / "n.tif"));
  EXPECT_EQ(p.ErrorCode(), 0);
  EXPECT_EQ(img.GetScanLine(0)[0], 0x7f);
}

TEST(ImageParser, UnwritableRastersAndMissingRastersGiveCodes) {
  cvxtest::TempDir dir;
  TBMPMem img;
  img.CreateBMP("", 4, 4, 0, 16);
  TImageParser p;
  p.SetImage(&img);
  p.SaveImage(dir / "x.tif");
  EXPECT_EQ(p.ErrorCode(), 1705);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.tif"));
  p.SaveImage(dir / "x.jpg");
  EXPECT_EQ(p.ErrorCode(), 1704);
  p.SaveImage(dir / "x.bmp"); // BMP takes 16 bits as it is
  EXPECT_EQ(p.ErrorCode(), 0);

  TImageParser none;
  EXPECT_FALSE(none.OpenImage(dir / "x.bmp"));
  EXPECT_EQ(none.ErrorCode(), 1702);
  MagickFromRGB(Gradient(4, 4), 4, 4, "", dir / "y.tif");
  EXPECT_FALSE(none.OpenImage(dir / "y.tif"));
  EXPECT_EQ(none.ErrorCode(), 1705);
  cvxtest::WriteFileBytes(dir / "z.jpg", "not a jpeg");
  EXPECT_FALSE(none.OpenImage(dir / "z.jpg"));
  EXPECT_EQ(none.ErrorCode(), 1702);
  EXPECT_FALSE(none.OpenImage(dir / "missing.tif"));
  EXPECT_EQ(none.ErrorCode(), 1702);
}

TEST(ImageParser, SensorWidthNeedsAFocalPlaneResolution) {
  // 4000 pixels at 2000 pixels per inch: 2 inches = 50.8 mm; per centimetre: 20 mm.
  EXPECT_DOUBLE_EQ(SensorWidthMM(4000, 2000, 2), 50.8);
  EXPECT_DOUBLE_EQ(SensorWidthMM(4000, 2000, 3), 20.0);
  EXPECT_EQ(SensorWidthMM(4000, 0, 2), 0.0);
  EXPECT_EQ(SensorWidthMM(4000, 2000, 1), 0.0);
  EXPECT_EQ(SensorWidthMM(4000, NAN, 2), 0.0);
}

TEST(ImageParser, JpegCameraDataEdgeCases) {
  cvxtest::TempDir dir;
  const auto file = dir / "e.jpg";
  MagickFromRGB(Gradient(40, 30), 40, 30, "", file);
  platform::TExifData d;
  d.FocalLength = platform::TExifRational{35, 0};
  d.ExifVersion = "0231";
  d.ResolutionUnit = 3;
  d.FocalPlaneXResolution = platform::TExifRational{8000, 5}; // 1600 pixels per inch
  d.FocalPlaneResolutionUnit = 2;
  d.DateTime = "06.05.2024 07:08"; // not the EXIF form
  ASSERT_TRUE(platform::WriteExif(file, d));
  TImageParser p;
  p.SetReadEXIF(true);
  ASSERT_TRUE(p.OpenImage(file));
  EXPECT_EQ(p.FocalLength(), 0.0f);
  EXPECT_EQ(p.ExifVersion(), "0231");
  EXPECT_EQ(p.DateTime(), "");
  EXPECT_EQ(p.FocalPlaneXResolution(), 1600.0f);
  EXPECT_EQ(p.ResolutionUnit(), 2); // the focal plane's unit
  // 40 pixels at 1600 per inch: 0.025 inch = 0.635 mm.
  EXPECT_NEAR(SensorWidthMM(int32_t(p.Image()->Width()), p.FocalPlaneXResolution(), p.ResolutionUnit()), 0.635, 1e-9);
  p.ClearImage();
  EXPECT_EQ(p.Image(), nullptr);
  EXPECT_EQ(p.ExifVersion(), "");
}

// A photo's resolution keeps its own unit when saved as TIFF, however the
// camera gave its focal-plane resolution; tiffinfo reads what was written.
TEST(ImageParser, TiffFromAJpegKeepsTheResolutionsUnit) {
  cvxtest::TempDir dir;
  struct {
    uint16_t ImageUnit;
    uint16_t FocalPlaneUnit;
    const char *Tiffinfo;
  } cases[] = {{2, 3, "Resolution: 72, 72 pixels/inch"}, {3, 2, "Resolution: 72, 72 pixels/cm"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Tiffinfo);
    const auto jpg = dir / "photo.jpg";
    MagickFromRGB(Gradient(40, 30), 40, 30, "", jpg);
    platform::TExifData d;
    d.XResolution = platform::TExifRational{72, 1};
    d.YResolution = platform::TExifRational{72, 1};
    d.ResolutionUnit = c.ImageUnit;
    d.FocalPlaneXResolution = platform::TExifRational{8000, 5};
    d.FocalPlaneResolutionUnit = c.FocalPlaneUnit;
    ASSERT_TRUE(platform::WriteExif(jpg, d));
    TImageParser p;
    p.SetReadEXIF(true);
    ASSERT_TRUE(p.OpenImage(jpg));
    EXPECT_EQ(p.ResolutionUnit(), c.FocalPlaneUnit);
    EXPECT_EQ(p.ImageResolutionUnit(), c.ImageUnit);
    p.SetWriteEXIF(true);
    p.SaveImage(dir / "photo.tif");
    ASSERT_EQ(p.ErrorCode(), 0);
    EXPECT_NE(Tool("tiffinfo " + Quote((dir / "photo.tif").string())).find(c.Tiffinfo), std::string::npos);
    // And back again into a JPEG's EXIF block.
    TBMPMem img;
    TImageParser t;
    t.SetImage(&img);
    t.SetReadEXIF(true);
    ASSERT_TRUE(t.OpenImage(dir / "photo.tif"));
    EXPECT_EQ(t.ImageResolutionUnit(), c.ImageUnit);
    t.SetWriteEXIF(true);
    t.SaveImage(dir / "again.JPG");
    ASSERT_EQ(t.ErrorCode(), 0);
    EXPECT_EQ(Exiftool(dir / "again.JPG", "ResolutionUnit"), std::to_string(c.ImageUnit));
  }
}

TEST(ImageParser, TiffWhoseDirectoryCannotBeWrittenIsAWriteError) {
  cvxtest::TempDir dir;
  // 1 x 1000 grey, one row per strip: 8 header bytes and 1000 bytes of rows
  // fit under the cap, the directory with its 1000 strip offsets does not.
  TBMPMem img;
  img.CreateBMP("", 1, 1000, 0, 8);
  TImageParser p;
  p.SetImage(&img);
  {
    cvxtest::FileSizeLimit limit(2048);
    ASSERT_TRUE(limit.Ok());
    p.SaveImage(dir / "t.tif");
  }
  EXPECT_EQ(p.ErrorCode(), 1704);
}

TEST(CameraInfo, FocusCaptionHasTwoDecimalsAndGroupedThousands) {
  const std::pair<double, const char *> cases[] = {
      {24, "24.00 mm"},          {23.333, "23.33 mm"},       {0, "0.00 mm"},
      {999.999, "1,000.00 mm"}, {1200, "1,200.00 mm"},      {1234567.5, "1,234,567.50 mm"},
  };
  for (const auto &[focal, text] : cases)
    EXPECT_EQ(FormatCameraFocus(focal), text) << focal;
}

// An 8-bit BMP with a colour palette is read in its colours (an OBJ texture
// read as grey got wrong colours); the system's own grey rasters stay 8-bit.
TEST(ImageParser, PaletteBmpReadsInColour) {
  cvxtest::TempDir dir;
  // 3 x 2, palette of 4 entries (blue, green, red, spare), rows bottom up.
  std::string f(54 + 4 * 4 + 2 * 4, '\0');
  auto u32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      f[at + i] = char(uint8_t(v >> (8 * i)));
  };
  f[0] = 'B', f[1] = 'M';
  u32(2, uint32_t(f.size()));
  u32(10, 54 + 16);
  u32(14, 40);
  u32(18, 3);
  u32(22, 2);
  f[26] = 1, f[28] = 8;
  u32(46, 4);
  const uint8_t pal[4][4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {10, 20, 30, 0}};
  std::memcpy(&f[54], pal, 16);
  const char bottom[3] = {3, 2, 1}, top[3] = {0, 1, 2};
  std::memcpy(&f[70], bottom, 3);
  std::memcpy(&f[74], top, 3);
  cvxtest::WriteFileBytes(dir / "pal.bmp", f);
  const std::string want = MagickRGB(dir / "pal.bmp");
  ASSERT_EQ(want, std::string("\xff\0\0\0\xff\0\0\0\xff" "\x1e\x14\x0a\0\0\xff\0\xff\0", 18));
  TBMPMem img;
  TImageParser p;
  p.SetImage(&img);
  ASSERT_TRUE(p.OpenImage(dir / "pal.bmp"));
  EXPECT_EQ(img.PixelFormat(), 24);
  EXPECT_EQ(RasterRGB(img), want);

  TBMPMem grey;
  grey.CreateBMP("", 4, 2, 0, 8);
  grey.FillImage(77);
  grey.SaveBMPFile(dir / "grey.bmp");
  TBMPMem back;
  p.SetImage(&back);
  ASSERT_TRUE(p.OpenImage(dir / "grey.bmp"));
  EXPECT_EQ(back.PixelFormat(), 8);
  EXPECT_EQ(back.GetScanLine(1)[3], 77);
}

// Pixels that decode make a photo even when its EXIF block is damaged: the
// camera data is then absent.
TEST(ImageParser, JpegWithDamagedExifKeepsItsPixels) {
  cvxtest::TempDir dir;
  const auto good = dir / "good.jpg";
  MagickFromRGB(Gradient(16, 8), 16, 8, "", good);
  // An EXIF block whose TIFF header has no byte order, right after the start marker.
  const std::string payload("Exif\0\0XX*\0\x08\0\0\0", 14);
  const std::string segment = std::string("\xff\xe1", 2) + char(0) + char(payload.size() + 2) + payload;
  const std::string bytes = cvxtest::ReadFileBytes(good);
  const auto file = dir / "bad.jpg";
  cvxtest::WriteFileBytes(file, bytes.substr(0, 2) + segment + bytes.substr(2));
  EXPECT_EQ(MagickRGB(file), MagickRGB(good)); // the pixels decode for others
  platform::TExifData e;
  ASSERT_FALSE(platform::ReadExif(file, e)); // and the camera data does not
  TImageParser p;
  p.SetReadEXIF(true);
  ASSERT_TRUE(p.OpenImage(file));
  EXPECT_EQ(p.ErrorCode(), 0);
  ASSERT_NE(p.Image(), nullptr);
  EXPECT_EQ(p.Image()->Width(), 16);
  EXPECT_EQ(p.Image()->Height(), 8);
  EXPECT_EQ(p.CameraModel(), "");
  EXPECT_EQ(p.FocalLength(), 0.0f);
}

namespace {
// A little-endian grey TIFF of one strip, written tag by tag; aSkip leaves
// one tag out, aPixels is what stands in the file.
std::string HandTiff(uint32_t aW, uint32_t aH, uint16_t aSkip, const std::string &aPixels) {
  std::vector<std::pair<uint16_t, uint32_t>> tags = {{256, aW}, {257, aH}, {258, 8},   {259, 1},
                                                     {262, 1},  {273, 0},  {277, 1},   {279, aW * aH}};
  std::erase_if(tags, [aSkip](const auto &t) { return t.first == aSkip; });
  std::string f = std::string("II*\0\x08\0\0\0", 8);
  auto u16 = [&](uint16_t v) { f += {char(v), char(v >> 8)}; };
  auto u32 = [&](uint32_t v) { f += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const uint32_t data = uint32_t(8 + 2 + 12 * tags.size() + 4);
  u16(uint16_t(tags.size()));
  for (auto [t, v] : tags) {
    u16(t);
    u16(t == 273 || t == 279 || t == 256 || t == 257 ? 4 : 3);
    u32(1);
    u32(t == 273 ? data : v);
  }
  u32(0);
  return f + aPixels;
}
} // namespace

// TIFF fields with a default by the TIFF rules take it (SamplesPerPixel 1);
// an uncompressed file declaring more pixels than it holds is refused before
// any raster is made for it.
TEST(ImageParser, TiffDefaultsAndDeclaredSizesBeyondTheFile) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "nospp.tif", HandTiff(2, 1, 277, "\x10\x20"));
  EXPECT_EQ(MagickRGB(dir / "nospp.tif"), std::string("\x10\x10\x10\x20\x20\x20", 6));
  TBMPMem img;
  TImageParser p;
  p.SetImage(&img);
  ASSERT_TRUE(p.OpenImage(dir / "nospp.tif")) << p.ErrorCode();
  EXPECT_EQ(img.GetScanLine(0)[1], 0x20);

  // 60000 x 60000 (3.6 GB) declared over two bytes of pixels.
  std::string huge = HandTiff(60000, 60000, 0, "\x10\x20");
  cvxtest::WriteFileBytes(dir / "huge.tif", huge);
  TBMPMem big;
  p.SetImage(&big);
  EXPECT_FALSE(p.OpenImage(dir / "huge.tif"));
  EXPECT_EQ(p.ErrorCode(), IMG_ERR_READ);
  EXPECT_EQ(big.Width(), 0);
  // A memory raster larger than the machine's memory is refused at once.
  TBMPMem mem;
  mem.CreateBMP("", 2000000, 2000000, 0, 24);
  EXPECT_NE(mem.ErrorCode(), 0);
  EXPECT_EQ(mem.GetScanLine(0), nullptr);
}

// The sensor width comes from the pixel size the focal-plane resolution
// refers to: a photo resized to 800 pixels keeps the camera's 3008.
TEST(ImageParser, SensorWidthOfAResizedPhotoUsesTheExifPixelSize) {
  cvxtest::TempDir dir;
  const auto file = dir / "small.jpg";
  MagickFromRGB(Gradient(80, 60), 80, 60, "", file);
  platform::TExifData d;
  d.FocalPlaneXResolution = platform::TExifRational{3008 * 1000, 2354}; // pixels per cm over 23.54 mm
  d.FocalPlaneResolutionUnit = 3;
  ASSERT_TRUE(platform::WriteExif(file, d));
  Tool("exiftool -q -overwrite_original -ExifIFD:ExifImageWidth=3008 -ExifIFD:ExifImageHeight=2000 " +
       Quote(file.string()));
  TImageParser p;
  p.SetReadEXIF(true);
  ASSERT_TRUE(p.OpenImage(file));
  EXPECT_EQ(p.ExifPixelXDimension(), 3008u);
  EXPECT_EQ(p.ExifPixelYDimension(), 2000u);
  EXPECT_NEAR(p.SensorWidthMM(), 23.54, 1e-4);
  // Without the EXIF size the image read is all there is.
  ASSERT_TRUE(platform::WriteExif(file, d));
  ASSERT_TRUE(p.OpenImage(file));
  EXPECT_EQ(p.ExifPixelXDimension(), 0u);
  EXPECT_NEAR(p.SensorWidthMM(), 80 * 23.54 / 3008, 1e-4);
}

TEST(CameraInfo, FocusCaptionFollowsTheDecimalSeparator) {
  platform::SetDecimalSeparator(',');
  EXPECT_EQ(FormatCameraFocus(1234.5), "1.234,50 mm");
  EXPECT_EQ(FormatCameraFocus(24), "24,00 mm");
  platform::SetDecimalSeparator('.');
  EXPECT_EQ(FormatCameraFocus(1234.5), "1,234.50 mm");
}

// A JPEG that lost a stretch of its middle but still ends with its end
// marker: decoded as before for most readers (grey below the gap), a read
// error for a reader that asks for whole pictures only. A FIFO named as a
// photograph is refused at once, not waited on.
TEST(ImageParser, DamagedPictureDataIsRefusedWhenAskedAndAFifoIsNeverWaitedOn) {
  cvxtest::TempDir dir;
  std::string photo = cvxtest::ReadFileBytes(kSamples / "sample1.jpg");
  ASSERT_GT(photo.size(), 10000u);
  photo.erase(photo.size() * 2 / 5, photo.size() / 5);
  cvxtest::WriteFileBytes(dir / "gap.jpg", photo);
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refusing damage" : "as before");
    TImageParser p;
    p.SetRefuseDamagedJpeg(refuse);
    EXPECT_EQ(p.OpenImage(dir / "gap.jpg"), !refuse);
    EXPECT_EQ(p.ErrorCode(), refuse ? IMG_ERR_READ : 0);
    TImageParser whole;
    whole.SetRefuseDamagedJpeg(refuse);
    EXPECT_TRUE(whole.OpenImage(kSamples / "sample1.jpg"));
  }
  cvxtest::TFifoGuard fifo(dir / "pipe.jpg");
  ASSERT_TRUE(fifo.Made());
  TImageParser p;
  EXPECT_FALSE(p.OpenImage(dir / "pipe.jpg"));
  EXPECT_EQ(p.ErrorCode(), IMG_ERR_READ);
  EXPECT_FALSE(fifo.OpenedByReader());
}
