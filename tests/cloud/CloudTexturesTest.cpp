#include "cloud/CloudTextures.h"

#include "platform/Jpeg.h"
#include "support/AddressSpaceCap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A BMP file as a writer outside this program lays it out: file header,
// 40-byte information header, colour table, then rows padded to 4 bytes.
// The pixel of column x, stored row r is (blue x, green r, red 200).
Bytes Bmp(int32_t aWidth, int32_t aHeight, uint16_t aBits, uint32_t aColours = 0, int32_t aGap = 0,
          uint32_t aOffsetOverride = 0) {
  const int32_t rows = aHeight < 0 ? -aHeight : aHeight;
  const uint32_t stride = uint32_t((aWidth * aBits + 31) / 32 * 4);
  const uint32_t offset = 14 + 40 + aColours * 4 + uint32_t(aGap);
  Bytes b = {'B', 'M'};
  Put32(b, offset + stride * uint32_t(rows));
  Put32(b, 0);
  Put32(b, aOffsetOverride ? aOffsetOverride : offset);
  Put32(b, 40);
  Put32(b, uint32_t(aWidth));
  Put32(b, uint32_t(aHeight));
  Put16(b, 1);
  Put16(b, aBits);
  Put32(b, 0);
  Put32(b, 0); // image size 0: computed
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, aColours);
  Put32(b, 0);
  for (uint32_t i = 0; i < aColours * 4; ++i)
    b.push_back(0x55);
  b.insert(b.end(), size_t(aGap), 0xEE);
  for (int32_t r = 0; r < rows; ++r) {
    uint32_t n = 0;
    for (int32_t x = 0; x < aWidth; ++x) {
      b.push_back(uint8_t(x));
      b.push_back(uint8_t(r));
      b.push_back(200);
      n += 3;
      if (aBits == 32) {
        b.push_back(255);
        ++n;
      }
    }
    for (; n < stride; ++n)
      b.push_back(0xEE); // padding must never show as a pixel
  }
  return b;
}

Bytes TgaHeader(uint8_t aType, uint16_t aWidth, uint16_t aHeight, uint8_t aDepth, uint8_t aMapType = 0,
                uint8_t aIdLength = 0) {
  Bytes b = {aIdLength, aMapType, aType, 0, 0, 0, 0, 0};
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, aWidth);
  Put16(b, aHeight);
  b.push_back(aDepth);
  b.push_back(0);
  b.insert(b.end(), aIdLength, 'i');
  return b;
}

struct Decoded {
  bool Ok = false;
  RTexturePixels Pixels;
  RTextureFailure Failure;
};

Decoded DecodeBmp(const Bytes &aData) {
  Decoded d;
  d.Ok = DecodeBMPData("x.bmp", aData.data(), aData.size(), d.Pixels, d.Failure);
  return d;
}

Decoded DecodeTga(const Bytes &aData) {
  Decoded d;
  d.Ok = DecodeTGAData("x.tga", aData.data(), aData.size(), false, d.Pixels, d.Failure);
  return d;
}

// Runs aCheck in a child whose address space may grow by aSlackMB only, so
// that the cap stays there; aCheck's result is the child's exit status (0
// passed, 112 an exception escaped it). Expects the child to end by itself,
// not by a signal.
void ExpectInChildWithMemoryCap(long aSlackMB, const std::function<int()> &aCheck) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!cvxtest::CapAddressSpaceGrowth(aSlackMB * 1024))
      _exit(111);
    // What escapes would end the program; the child never returns into the test.
    try {
      _exit(aCheck());
    } catch (...) {
      _exit(112);
    }
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "the child ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace

TEST(CloudTextures, LoaderIsChosenByTheLastFourCharacters) {
  const std::pair<const char *, TTextureKind> cases[] = {
      {"a.jpg", TTextureKind::tkJPG},  {"A.JPG", TTextureKind::tkJPG}, {"a.jpeg", TTextureKind::tkNone},
      {"b.Bmp", TTextureKind::tkBMP},  {"c.tga", TTextureKind::tkTGA}, {"jpg", TTextureKind::tkNone},
      {"d.tif", TTextureKind::tkNone}};
  for (const auto &[name, kind] : cases)
    EXPECT_EQ(TextureKindOf(name), kind) << name;
  EXPECT_EQ(TextureResourceName("Wood.tga"), "Wood");
  EXPECT_EQ(TextureResourceName("a.b.bmp"), "a");
}

TEST(CloudTextures, BmpRowsArePaddedAndBottomUpOrTopDown) {
  // Width 3: 9 bytes of pixels and 3 of padding per row.
  for (const int32_t height : {2, -2}) {
    const Decoded d = DecodeBmp(Bmp(3, height, 24));
    ASSERT_TRUE(d.Ok) << d.Failure.Text;
    EXPECT_EQ(d.Pixels.Width, 3);
    EXPECT_EQ(d.Pixels.Height, 2);
    ASSERT_EQ(d.Pixels.Data.size(), 18u);
    // Texture row 0 is the picture's bottom: stored row 0 of a bottom-up
    // file, stored row 1 of a top-down one.
    const uint8_t bottomRow = height > 0 ? 0 : 1;
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 3; ++x) {
        const uint8_t *p = &d.Pixels.Data[size_t(r * 9 + x * 3)];
        EXPECT_EQ(p[0], 200);
        EXPECT_EQ(p[1], r == 0 ? bottomRow : 1 - bottomRow);
        EXPECT_EQ(p[2], x);
      }
  }
}

TEST(CloudTextures, BmpPixelsAreReadFromTheHeadersOffset) {
  // A colour table and a gap before the pixels: the offset says where they are.
  const Decoded d = DecodeBmp(Bmp(2, 1, 32, 4, 6));
  ASSERT_TRUE(d.Ok) << d.Failure.Text;
  const Bytes want = {200, 0, 0, 200, 0, 1};
  EXPECT_EQ(d.Pixels.Data, want);
}

TEST(CloudTextures, CraftedBmpIsRefusedWithoutReadingBeyondIt) {
  struct Case {
    const char *What;
    Bytes Data;
    const char *Text;
  };
  Bytes truncated = Bmp(64, 64, 24);
  truncated.resize(truncated.size() - 1);
  Bytes hugeHeight = Bmp(4, 4, 24);
  hugeHeight[22] = 0xFF, hugeHeight[23] = 0xFF, hugeHeight[24] = 0x00, hugeHeight[25] = 0x00; // 65535 rows
  Bytes hugeWidth = Bmp(4, 4, 24);
  hugeWidth[18] = 0x00, hugeWidth[19] = 0x00, hugeWidth[20] = 0x00, hugeWidth[21] = 0x40; // 2^30 columns
  Bytes palette = Bmp(4, 4, 24);
  palette[46] = 0xFF, palette[47] = 0xFF, palette[48] = 0xFF, palette[49] = 0x0F; // colours used
  const Case cases[] = {
      {"header only", Bytes(30, 0), "Error reading bitmap data"},
      {"rows end early", truncated, "Error reading bitmap data"},
      {"offset past the end", Bmp(4, 4, 24, 0, 0, 100000), "Error reading bitmap data"},
      {"height beyond the data", hugeHeight, "Error reading bitmap data"},
      {"width beyond any texture", hugeWidth, "Error reading bitmap data"},
      {"colour table beyond the file", palette, "Error reading palette"},
      {"zero width", Bmp(0, 4, 24), "Error reading bitmap data"},
  };
  for (const Case &c : cases) {
    const Decoded d = DecodeBmp(c.Data);
    EXPECT_FALSE(d.Ok) << c.What;
    EXPECT_EQ(d.Failure.Text, c.Text) << c.What;
    EXPECT_EQ(d.Failure.Title, "BMP Unit") << c.What;
  }
  const Decoded eight = DecodeBmp(Bmp(4, 4, 8, 256));
  EXPECT_FALSE(eight.Ok);
  EXPECT_NE(eight.Failure.Text.find("Only 24 and 32 bit"), std::string::npos);
}

TEST(CloudTextures, TgaHeadersAreCheckedInOrder) {
  struct Case {
    const char *What;
    Bytes Data;
    std::string Text;
  };
  const Case cases[] = {
      // Type 1 is refused for its type before its colour map is looked at.
      {"colour-mapped type 1", TgaHeader(1, 2, 2, 24, 1), "Couldn't load \"x.tga\". Only 24 and 32bit TGA supported."},
      {"colour map on type 2", TgaHeader(2, 2, 2, 24, 1), "Couldn't load \"x.tga\". Colormapped TGA files not supported."},
      {"16-bit type 2", TgaHeader(2, 2, 2, 16), "Couldn't load \"x.tga\". Only 24 and 32 bit TGA files supported."},
      {"pixels missing", TgaHeader(2, 2, 2, 24), "Couldn't read file \"x.tga\"."},
      {"identification past the end", TgaHeader(2, 1, 1, 24, 0, 0), "Couldn't read file \"x.tga\"."},
  };
  for (const Case &c : cases) {
    Bytes data = c.Data;
    if (std::string(c.What) == "identification past the end")
      data[0] = 200; // announces 200 bytes that are not there
    const Decoded d = DecodeTga(data);
    EXPECT_FALSE(d.Ok) << c.What;
    EXPECT_EQ(d.Failure.Text, c.Text) << c.What;
    EXPECT_EQ(d.Failure.Title, "TGA File Error") << c.What;
  }
}

TEST(CloudTextures, TgaRunLengthPacketsStayInsideTheirBuffers) {
  // $83 and one pixel: four pixels of that colour (blue, green, red in the file).
  Bytes run = TgaHeader(10, 2, 2, 24);
  run.insert(run.end(), {0x83, 1, 2, 3});
  Decoded d = DecodeTga(run);
  ASSERT_TRUE(d.Ok) << d.Failure.Text;
  EXPECT_EQ(d.Pixels.Data, Bytes({3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}));

  // A run longer than the image is cut at its end; a raw packet is copied
  // swapped with its alpha.
  Bytes mixed = TgaHeader(10, 3, 1, 32);
  mixed.insert(mixed.end(), {0x00, 10, 20, 30, 40, 0xFF, 1, 2, 3, 4});
  d = DecodeTga(mixed);
  ASSERT_TRUE(d.Ok) << d.Failure.Text;
  EXPECT_EQ(d.Pixels.Components, 4);
  EXPECT_EQ(d.Pixels.Data, Bytes({30, 20, 10, 40, 3, 2, 1, 4, 3, 2, 1, 4}));

  // Packets that would read past the data refuse the file.
  for (const Bytes &tail : {Bytes{0x05, 1, 2, 3}, Bytes{0x80, 1}, Bytes{}}) {
    Bytes shortData = TgaHeader(10, 4, 4, 24);
    shortData.insert(shortData.end(), tail.begin(), tail.end());
    d = DecodeTga(shortData);
    EXPECT_FALSE(d.Ok);
    EXPECT_EQ(d.Failure.Text, "Couldn't read file \"x.tga\".");
  }

  // Uncompressed rows are packed: width 3 takes 9 bytes a row.
  Bytes packed = TgaHeader(2, 3, 2, 24);
  for (int i = 0; i < 6; ++i)
    packed.insert(packed.end(), {uint8_t(i), 0, 100});
  d = DecodeTga(packed);
  ASSERT_TRUE(d.Ok);
  EXPECT_EQ(d.Pixels.Data[15], 100);
  EXPECT_EQ(d.Pixels.Data[17], 5);
}

// A bare 18-byte header may announce 65535 x 65535 pixels: the file is
// refused by its size before anything that large is allocated, raw and
// run-length alike, and a run-length file whose packets could fill the
// image exactly still loads.
TEST(CloudTextures, TgaSizeIsCheckedAgainstTheDataBeforeAllocating) {
  cvxtest::TempDir dir;
  for (uint8_t type : {uint8_t(2), uint8_t(10)}) {
    const fs::path file = dir.Path() / ("huge" + std::to_string(type) + ".tga");
    const Bytes header = TgaHeader(type, 65535, 65535, 32);
    cvxtest::WriteFileBytes(file, std::string(header.begin(), header.end()));
    ASSERT_EQ(fs::file_size(file), 18u);
    RTexturePixels pixels;
    RTextureFailure failure;
    EXPECT_FALSE(DecodeTextureTGA(file.string(), false, pixels, failure)) << int(type);
    EXPECT_EQ(failure.Text, "Couldn't read file \"" + file.string() + "\".") << int(type);
    EXPECT_TRUE(pixels.Data.empty());
  }
  // One packet of 1 + 3 bytes gives at most 128 pixels.
  Bytes full = TgaHeader(10, 128, 1, 24);
  full.insert(full.end(), {0xFF, 1, 2, 3});
  const Decoded d = DecodeTga(full);
  ASSERT_TRUE(d.Ok) << d.Failure.Text;
  EXPECT_EQ(d.Pixels.Data.size(), 128u * 3);
  Bytes over = TgaHeader(10, 129, 1, 24);
  over.insert(over.end(), {0xFF, 1, 2, 3});
  EXPECT_EQ(DecodeTga(over).Failure.Text, "Couldn't read file \"x.tga\".");
  // Raw pixels: one byte short of the image is refused.
  Bytes raw = TgaHeader(2, 4, 4, 24);
  raw.resize(raw.size() + 4 * 4 * 3 - 1, 7);
  EXPECT_FALSE(DecodeTga(raw).Ok);
}

// Data enough for a 65535 x 8192 run-length image (1.6 GB of pixels) where
// memory is short: the allocation failure is that file's error, not the end
// of the program. In a child, so the address-space cap stays there.
TEST(CloudTextures, TgaAllocationFailureIsTheFilesError) {
  Bytes data = TgaHeader(10, 65535, 8192, 24);
  data.resize(data.size() + size_t(65535) * 8192 * 4 / 128, 0);
  ExpectInChildWithMemoryCap(256, [&] {
    const Decoded d = DecodeTga(data);
    if (d.Ok)
      return 12;
    return d.Failure.Text.rfind("Couldn't load \"x.tga\". Not enough memory", 0) == 0 && d.Pixels.Data.empty() ? 0
                                                                                                     : 13;
  });
}

// Textures that memory cannot hold where it is short: a sound grey JPEG of
// 12000 x 6000 (216 MB of texture pixels), and BMP and TGA files of 1 GB,
// which are read whole before they are decoded. Each is refused with its
// message, the program going on; a photograph of 640 x 480 and small BMP
// and TGA files load beside them.
TEST(CloudTextures, TexturesThatMemoryCannotHoldAreTheFilesError) {
  cvxtest::TempDir dir;
  auto path = [&](const char *aName) { return (dir / aName).string(); };
  std::vector<uint8_t> row(12000 * 3);
  auto sky = [&](int32_t aWidth, int32_t aHeight, int aBytes) {
    return [&row, aWidth, aHeight, aBytes](int32_t r) -> const uint8_t * {
      std::fill_n(row.begin(), size_t(aWidth) * size_t(aBytes), uint8_t(90 + 100 * r / aHeight));
      return row.data();
    };
  };
  ASSERT_TRUE(platform::EncodeJpeg(path("big.jpg"), 12000, 6000, platform::TJpegPixels::Gray, 90,
                                   sky(12000, 6000, 1), false));
  ASSERT_TRUE(platform::EncodeJpeg(path("photo.jpg"), 640, 480, platform::TJpegPixels::BGR, 90, sky(640, 480, 3),
                                   false));
  const Bytes bmp = Bmp(3, 2, 24);
  Bytes tga = TgaHeader(2, 2, 2, 24);
  tga.resize(tga.size() + 2 * 2 * 3, 9);
  for (const auto &[name, data] : {std::pair{"small.bmp", bmp}, std::pair{"small.tga", tga},
                                   std::pair{"big.bmp", bmp}, std::pair{"big.tga", tga}})
    cvxtest::WriteFileBytes(path(name), std::string(data.begin(), data.end()));
  for (const char *name : {"big.bmp", "big.tga"})
    fs::resize_file(path(name), uintmax_t(1) << 30);
  using TDecode = bool (*)(const std::string &, bool, RTexturePixels &, RTextureFailure &, int64_t);
  const struct {
    std::string File;
    TDecode Decode;
    std::string Text, Title; // empty: loads
  } cases[] = {
      {path("big.jpg"), DecodeTextureJPG, "Couldn't load JPG - \"" + path("big.jpg") + "\". Not enough memory",
       "BMP Unit"},
      {path("big.bmp"), DecodeTextureBMP, "Couldn't load \"" + path("big.bmp") + "\". Not enough memory",
       "BMP Unit"},
      {path("big.tga"), DecodeTextureTGA, "Couldn't load \"" + path("big.tga") + "\". Not enough memory",
       "TGA File Error"},
      {path("photo.jpg"), DecodeTextureJPG, "", ""},
      {path("small.bmp"), DecodeTextureBMP, "", ""},
      {path("small.tga"), DecodeTextureTGA, "", ""},
  };
  ExpectInChildWithMemoryCap(128, [&] {
    for (size_t i = 0; i < std::size(cases); ++i) {
      RTexturePixels p;
      RTextureFailure f;
      const bool loaded = cases[i].Decode(cases[i].File, false, p, f, -1);
      const bool right = cases[i].Text.empty()
                             ? loaded && p.Data.size() == size_t(p.Width) * size_t(p.Height) * size_t(p.Components)
                             : !loaded && f.Text.rfind(cases[i].Text, 0) == 0 && f.Title == cases[i].Title &&
                                   p.Data.empty();
      if (!right)
        return int(10 + i); // which case
    }
    return 0;
  });
}

// A picture is believed only as large as the free memory: a run-length TGA
// whose few bytes claim 16 MB of pixels, a BMP of 3 MB and a plain JPEG of
// 6 MB, with less free than that, are refused before anything is reserved
// (under overcommit the reservation is granted and filling it ends the
// program); with enough free, the same files load.
TEST(CloudTextures, PicturesLargerThanTheFreeMemoryAreRefusedBeforeReserving) {
  constexpr int64_t MB = int64_t(1) << 20;
  cvxtest::TempDir dir;
  auto path = [&](const char *aName) { return (dir / aName).string(); };
  // 2048 x 2048 pixels of 32 bits from 32,768 packets of 128 pixels each.
  Bytes tga = TgaHeader(10, 2048, 2048, 32);
  for (int i = 0; i < 2048 * 2048 / 128; ++i)
    tga.insert(tga.end(), {0xFF, uint8_t(i), 90, 200, 255});
  const Bytes bmp = Bmp(1024, 1024, 24);
  for (const auto &[name, data] : {std::pair{"claims.tga", tga}, std::pair{"big.bmp", bmp}})
    cvxtest::WriteFileBytes(path(name), std::string(data.begin(), data.end()));
  std::vector<uint8_t> row(2000);
  ASSERT_TRUE(platform::EncodeJpeg(path("plain.jpg"), 2000, 1000, platform::TJpegPixels::Gray, 90,
                                   [&row](int32_t r) -> const uint8_t * {
                                     std::fill(row.begin(), row.end(), uint8_t(40 + r % 7));
                                     return row.data();
                                   },
                                   false));
  using TDecode = bool (*)(const std::string &, bool, RTexturePixels &, RTextureFailure &, int64_t);
  const struct {
    const char *File;
    TDecode Decode;
    int64_t Free;
    std::string Text; // empty: loads
  } cases[] = {
      {"claims.tga", DecodeTextureTGA, 8 * MB,
       "Couldn't load \"" + path("claims.tga") +
           "\". Not enough memory: its 2048 x 2048 pixels need 16 MB, 8 MB are free."},
      {"claims.tga", DecodeTextureTGA, 32 * MB, ""},
      {"big.bmp", DecodeTextureBMP, 1 * MB,
       "Couldn't load \"" + path("big.bmp") + "\". Not enough memory: its 1024 x 1024 pixels need 3 MB, 1 MB are free."},
      {"big.bmp", DecodeTextureBMP, 8 * MB, ""},
      {"plain.jpg", DecodeTextureJPG, 2 * MB,
       "Couldn't load JPG - \"" + path("plain.jpg") +
           "\". Not enough memory: its 2000 x 1000 pixels need 6 MB, 2 MB are free."},
      {"plain.jpg", DecodeTextureJPG, -1, ""},
  };
  for (const auto &c : cases) {
    RTexturePixels p;
    RTextureFailure f;
    const bool loaded = c.Decode(path(c.File), false, p, f, c.Free);
    if (c.Text.empty()) {
      EXPECT_TRUE(loaded) << c.File << ": " << f.Text;
      EXPECT_EQ(p.Data.size(), size_t(p.Width) * size_t(p.Height) * size_t(p.Components)) << c.File;
    } else {
      EXPECT_FALSE(loaded) << c.File;
      EXPECT_EQ(f.Text, c.Text);
      EXPECT_TRUE(p.Data.empty()) << c.File;
      EXPECT_EQ(p.Data.capacity(), 0u) << c.File << ": nothing may be reserved";
    }
  }
}

TEST(CloudTextures, FilesAndResources) {
  cvxtest::TempDir dir;
  RTexturePixels p;
  RTextureFailure f;
  const std::string missing = (dir / "none.tga").string();
  EXPECT_FALSE(DecodeTextureTGA(missing, false, p, f));
  EXPECT_EQ(f.Text, "File not found  - " + missing);
  EXPECT_EQ(f.Title, "TGA Texture");
  EXPECT_FALSE(DecodeTextureBMP((dir / "none.bmp").string(), false, p, f));
  EXPECT_EQ(f.Text, "Error opening " + (dir / "none.bmp").string());

  // Resources are looked up by the name before the first dot and a type per loader.
  std::vector<std::pair<std::string, std::string>> asked;
  SetTextureResourceLookup([&asked](const std::string &aName, const std::string &aType, std::vector<uint8_t> &aData) {
    asked.emplace_back(aName, aType);
    if (aType != "TGA")
      return false;
    aData = TgaHeader(10, 1, 1, 24);
    aData.insert(aData.end(), {0x80, 9, 8, 7});
    return true;
  });
  EXPECT_TRUE(DecodeTextureTGA("Wood.tga", true, p, f));
  EXPECT_FALSE(DecodeTextureBMP("Wood.bmp", true, p, f));
  EXPECT_EQ(f.Text, "File not found in resource - Wood.bmp");
  EXPECT_EQ(f.Title, "BMP Texture");
  SetTextureResourceLookup(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("Wood"), std::string("TGA")));
  EXPECT_EQ(asked[1], std::make_pair(std::string("Wood"), std::string("BMP")));
}

TEST(CloudTextures, JpegRowsComeBottomFirst) {
  cvxtest::TempDir dir;
  const std::string file = (dir / "p.jpg").string();
  // Top half black, bottom half white, written by libjpeg.
  const int32_t w = 40, h = 30;
  std::vector<uint8_t> row(size_t(w) * 3);
  ASSERT_TRUE(platform::EncodeJpeg(file, w, h, platform::TJpegPixels::BGR, 95, [&](int32_t r) -> const uint8_t * {
    std::fill(row.begin(), row.end(), r < h / 2 ? 0 : 255);
    return row.data();
  }));
  RTexturePixels p;
  RTextureFailure f;
  ASSERT_TRUE(DecodeTextureJPG(file, false, p, f)) << f.Text;
  EXPECT_EQ(p.Width, w);
  EXPECT_EQ(p.Height, h);
  EXPECT_GT(p.Data[0], 240);                              // texture row 0: the picture's bottom
  EXPECT_LT(p.Data[size_t((h - 1) * w * 3)], 15);         // last texture row: its top
  std::ofstream(dir / "bad.jpg") << "not a picture";
  EXPECT_FALSE(DecodeTextureJPG((dir / "bad.jpg").string(), false, p, f));
  EXPECT_EQ(f.Text, "Couldn't load JPG - \"" + (dir / "bad.jpg").string() + "\"");
}
