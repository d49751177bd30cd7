#include "cloud/CloudTextures.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>

#include <unistd.h>

#include "platform/Jpeg.h"
#include "platform/System.h"

namespace fs = std::filesystem;

namespace {

// The largest side a texture source may have (BuildTexture takes 0..65535).
constexpr int64_t kMaxTextureSide = 65535;

std::mutex gLookupMutex;
TTextureResourceLookup gLookup;

bool FindResource(const std::string &aFileName, const char *aType, std::vector<uint8_t> &aData) {
  TTextureResourceLookup lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupMutex);
    lookup = gLookup;
  }
  return lookup && lookup(TextureResourceName(aFileName), aType, aData);
}

enum class TRead : int { Ok, Missing, Failed, NoMemory };

TRead ReadWholeFile(const std::string &aFileName, std::vector<uint8_t> &aData) {
  std::error_code ec;
  if (!fs::is_regular_file(aFileName, ec))
    return TRead::Missing;
  std::ifstream f(aFileName, std::ios::binary);
  if (!f)
    return TRead::Failed;
  const auto size = fs::file_size(aFileName, ec);
  if (ec)
    return TRead::Failed;
  // Reserving what memory cannot hold is granted under overcommit and
  // then ends the program while it is filled.
  if (size > uint64_t(platform::AvailableMemoryBytes()))
    return TRead::NoMemory;
  try {
    aData.resize(size);
  } catch (const std::bad_alloc &) {
    aData = {};
    return TRead::NoMemory;
  }
  if (size > 0 && !f.read(reinterpret_cast<char *>(aData.data()), std::streamsize(size)))
    return TRead::Failed;
  return TRead::Ok;
}

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

bool Fail(RTextureFailure &f, std::string aText, std::string aTitle) {
  f.Text = std::move(aText);
  f.Title = std::move(aTitle);
  return false;
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// The memory a decoder may take: what the caller gives, or what is free now.
int64_t FreeFor(int64_t aMemoryFree) { return aMemoryFree >= 0 ? aMemoryFree : platform::AvailableMemoryBytes(); }

std::string MegaBytes(int64_t aBytes) { return std::to_string((aBytes + (int64_t(1) << 20) - 1) >> 20) + " MB"; }

std::string PixelsNeed(int64_t aWidth, int64_t aHeight, int64_t aNeed, int64_t aFree) {
  return std::to_string(aWidth) + " x " + std::to_string(aHeight) + " pixels need " + MegaBytes(aNeed) + ", " +
         MegaBytes(aFree) + " are free.";
}

std::string NoMemoryText(const std::string &aName) { return "Couldn't load " + Quoted(aName) + ". Not enough memory."; }

// A picture whose pixels need more than the free memory is refused before
// anything is reserved: under overcommit the reservation is granted and
// filling it ends the program.
std::string NoMemoryText(const std::string &aName, int64_t aWidth, int64_t aHeight, int64_t aNeed, int64_t aFree) {
  return "Couldn't load " + Quoted(aName) + ". Not enough memory: its " + PixelsNeed(aWidth, aHeight, aNeed, aFree);
}

// The pixel buffer of a picture that memory cannot hold is that file's
// failure, not the end of the program.
bool AllocatePixels(RTexturePixels &aPixels, int64_t aBytes) {
  try {
    aPixels.Data.assign(size_t(aBytes), 0);
    return true;
  } catch (const std::bad_alloc &) {
    aPixels = RTexturePixels{};
    return false;
  }
}

} // namespace

TTextureKind TextureKindOf(const std::string &aFileName) {
  if (aFileName.size() < 4)
    return TTextureKind::tkNone;
  std::string tail = aFileName.substr(aFileName.size() - 4);
  for (char &c : tail)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  if (tail == ".BMP")
    return TTextureKind::tkBMP;
  if (tail == ".JPG")
    return TTextureKind::tkJPG;
  if (tail == ".TGA")
    return TTextureKind::tkTGA;
  return TTextureKind::tkNone;
}

void SetTextureResourceLookup(TTextureResourceLookup aLookup) {
  std::lock_guard<std::mutex> lock(gLookupMutex);
  gLookup = std::move(aLookup);
}

std::string TextureResourceName(const std::string &aFileName) {
  const size_t dot = aFileName.find('.');
  return dot == std::string::npos ? aFileName : aFileName.substr(0, dot);
}

void SwapRedBlue(uint8_t *aData, int64_t aCount) {
  for (int64_t i = 0; i < aCount; ++i, aData += 3)
    std::swap(aData[0], aData[2]);
}

bool DecodeBMPData(const std::string &aName, const uint8_t *d, size_t aSize, RTexturePixels &aPixels,
                   RTextureFailure &aFailure, int64_t aMemoryFree) {
  const char *kTitle = "BMP Unit";
  const std::string kData = "Error reading bitmap data";
  if (aSize < 14 + 40)
    return Fail(aFailure, kData, kTitle);
  const uint32_t pixelOffset = U32(d + 10);
  const uint8_t *ih = d + 14;
  const uint32_t infoSize = U32(ih);
  const int64_t width = int32_t(U32(ih + 4));
  const int64_t rawHeight = int32_t(U32(ih + 8));
  const uint16_t bits = U16(ih + 14);
  const uint32_t compression = U32(ih + 16);
  const uint32_t coloursUsed = U32(ih + 32);
  if (infoSize < 40 || int64_t(infoSize) > int64_t(aSize) - 14)
    return Fail(aFailure, kData, kTitle);
  // The announced colour table must lie within the file, whether or not the
  // pixel format uses it.
  const int64_t paletteEnd = 14 + int64_t(infoSize) + int64_t(coloursUsed) * 4;
  if (paletteEnd > int64_t(aSize))
    return Fail(aFailure, "Error reading palette", kTitle);
  if ((bits != 24 && bits != 32) || compression != 0)
    return Fail(aFailure, "Couldn't load " + Quoted(aName) + ". Only 24 and 32 bit uncompressed BMP supported.",
                kTitle);
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -rawHeight : rawHeight;
  if (width <= 0 || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide)
    return Fail(aFailure, kData, kTitle);
  const int64_t bytes = bits / 8;
  const int64_t stride = (width * bits + 31) / 32 * 4; // rows are padded to 4 bytes
  const int64_t first = pixelOffset != 0 ? int64_t(pixelOffset) : paletteEnd;
  if (first < 14 + int64_t(infoSize) || first > int64_t(aSize) || stride * height > int64_t(aSize) - first)
    return Fail(aFailure, kData, kTitle);
  if (const int64_t free = FreeFor(aMemoryFree); width * height * 3 > free)
    return Fail(aFailure, NoMemoryText(aName, width, height, width * height * 3, free), kTitle);
  if (!AllocatePixels(aPixels, width * height * 3))
    return Fail(aFailure, NoMemoryText(aName), kTitle);
  aPixels.Width = int32_t(width);
  aPixels.Height = int32_t(height);
  aPixels.Components = 3;
  for (int64_t r = 0; r < height; ++r) {
    // Texture row 0 is the picture's bottom: the first stored row of a
    // bottom-up file, the last of a top-down one.
    const int64_t stored = topDown ? height - 1 - r : r;
    const uint8_t *src = d + first + stored * stride;
    uint8_t *dst = aPixels.Data.data() + r * width * 3;
    for (int64_t x = 0; x < width; ++x, src += bytes, dst += 3)
      CopyPixelSwapped(src, dst, 3);
  }
  return true;
}

bool DecodeTextureBMP(const std::string &aFileName, bool aFromResource, RTexturePixels &aPixels,
                      RTextureFailure &aFailure, int64_t aMemoryFree) {
  std::vector<uint8_t> data;
  if (aFromResource) {
    if (!FindResource(aFileName, "BMP", data))
      return Fail(aFailure, "File not found in resource - " + aFileName, "BMP Texture");
    if (!DecodeBMPData(aFileName, data.data(), data.size(), aPixels, aFailure, aMemoryFree))
      return Fail(aFailure, "Unable to read from resource - " + aFileName, "BMP Unit");
    return true;
  }
  const TRead r = ReadWholeFile(aFileName, data);
  if (r == TRead::NoMemory)
    return Fail(aFailure, NoMemoryText(aFileName), "BMP Unit");
  if (r != TRead::Ok)
    return Fail(aFailure, "Error opening " + aFileName, "BMP Unit");
  return DecodeBMPData(aFileName, data.data(), data.size(), aPixels, aFailure, aMemoryFree);
}

bool DecodeTextureJPG(const std::string &aFileName, bool aFromResource, RTexturePixels &aPixels,
                      RTextureFailure &aFailure, int64_t aMemoryFree) {
  fs::path file = aFileName;
  fs::path temp;
  if (aFromResource) {
    std::vector<uint8_t> data;
    if (!FindResource(aFileName, "JPEG", data))
      return Fail(aFailure, "File not found in resource - " + aFileName, "JPG Texture");
    static std::atomic<int> counter{0};
    std::error_code ec;
    temp = fs::temp_directory_path(ec) / ("~cvxtex" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".jpg");
    std::ofstream o(temp, std::ios::binary);
    o.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    o.close();
    file = temp;
  }
  // Rows come top first; the texture wants the bottom first, so each row
  // goes to its mirrored place.
  int32_t w = 0, h = 0;
  bool noMemory = false;
  // A JPEG's size says little of its pixels (a plain picture packs
  // hundreds of pixels into a byte): only the free memory bounds them.
  int64_t claimW = 0, claimH = 0, claimed = 0, free = -1;
  platform::TJpegPixels layout = platform::TJpegPixels::BGR;
  std::vector<uint8_t> row;
  int32_t next = 0;
  auto place = [&](int32_t aRow) {
    uint8_t *dst = aPixels.Data.data() + int64_t(h - 1 - aRow) * w * 3;
    if (layout == platform::TJpegPixels::Gray) {
      for (int32_t x = 0; x < w; ++x, dst += 3)
        dst[0] = dst[1] = dst[2] = row[size_t(x)];
    } else {
      const uint8_t *src = row.data();
      for (int32_t x = 0; x < w; ++x, src += 3, dst += 3)
        CopyPixelSwapped(src, dst, 3);
    }
  };
  const bool ok = platform::DecodeJpeg(
      file,
      [&](int32_t aW, int32_t aH, platform::TJpegPixels aPix) {
        if (aW <= 0 || aH <= 0 || aW > kMaxTextureSide || aH > kMaxTextureSide)
          return false;
        // Refused here, the decoder is freed before the message.
        claimW = aW;
        claimH = aH;
        claimed = int64_t(aW) * aH * 3 + int64_t(aW) * 3;
        free = FreeFor(aMemoryFree);
        if (claimed > free) {
          noMemory = true;
          return false;
        }
        free = -1;
        try {
          row.resize(size_t(aW) * 3);
        } catch (const std::bad_alloc &) {
          noMemory = true;
          return false;
        }
        if (!AllocatePixels(aPixels, int64_t(aW) * aH * 3)) {
          noMemory = true;
          return false;
        }
        w = aW;
        h = aH;
        layout = aPix;
        aPixels.Width = w;
        aPixels.Height = h;
        aPixels.Components = 3;
        next = 0;
        return true;
      },
      [&](int32_t aRow) -> uint8_t * {
        // Called for row 0 when the size is known and then for each further
        // row: the row before it is complete by then.
        if (aRow > 0)
          place(aRow - 1);
        next = aRow + 1;
        return row.data();
      });
  if (ok && h > 0 && next == h)
    place(h - 1);
  if (!temp.empty()) {
    std::error_code ec;
    fs::remove(temp, ec);
  }
  if (!ok || h <= 0) {
    aPixels = RTexturePixels{};
    if (noMemory && free >= 0)
      return Fail(aFailure,
                  "Couldn't load JPG - " + Quoted(aFileName) + ". Not enough memory: its " +
                      PixelsNeed(claimW, claimH, claimed, free),
                  "BMP Unit");
    if (noMemory)
      return Fail(aFailure, "Couldn't load JPG - " + Quoted(aFileName) + ". Not enough memory.", "BMP Unit");
    if (aFromResource)
      return Fail(aFailure, "Couldn't load JPG Resource - " + Quoted(aFileName), "BMP Unit");
    return Fail(aFailure, "Couldn't load JPG - " + Quoted(aFileName), "BMP Unit");
  }
  return true;
}

bool DecodeTGAData(const std::string &aName, const uint8_t *d, size_t aSize, bool aFromResource,
                   RTexturePixels &aPixels, RTextureFailure &aFailure, int64_t aMemoryFree) {
  const char *kTitle = "TGA File Error";
  const std::string shortData = "Couldn't read file " + Quoted(aName) + ".";
  if (aSize < 18)
    return Fail(aFailure, aFromResource ? "Unable to read from resource - " + aName : shortData,
                aFromResource ? "BMP Unit" : kTitle);
  const uint8_t idLength = d[0], mapType = d[1], type = d[2];
  const int64_t width = U16(d + 12), height = U16(d + 14);
  const int depth = d[16];
  if (type != 2 && type != 10)
    return Fail(aFailure, "Couldn't load " + Quoted(aName) + ". Only 24 and 32bit TGA supported.", kTitle);
  if (mapType != 0)
    return Fail(aFailure, "Couldn't load " + Quoted(aName) + ". Colormapped TGA files not supported.", kTitle);
  if (depth != 24 && depth != 32)
    return Fail(aFailure, "Couldn't load " + Quoted(aName) + ". Only 24 and 32 bit TGA files supported.", kTitle);
  const int b = depth / 8;
  const int64_t pixels = width * height;
  const int64_t start = 18 + int64_t(idLength);
  if (pixels == 0 || start > int64_t(aSize))
    return Fail(aFailure, shortData, kTitle);
  // The header's size is only believed as far as the data can fill it: raw
  // pixels take b bytes each, and a run-length packet of 1 + b bytes gives
  // at most 128 pixels. A short header never reaches the allocation.
  const int64_t data = int64_t(aSize) - start;
  if (type == 2 ? pixels * b > data : pixels * (1 + b) > 128 * data)
    return Fail(aFailure, shortData, kTitle);
  // Run-length data may claim a picture far larger than memory (17 GB from
  // a file of 168 MB): refused before anything is reserved.
  if (const int64_t free = FreeFor(aMemoryFree); pixels * b > free)
    return Fail(aFailure, NoMemoryText(aName, width, height, pixels * b, free), kTitle);
  if (!AllocatePixels(aPixels, pixels * b))
    return Fail(aFailure, NoMemoryText(aName), kTitle);
  aPixels.Width = int32_t(width);
  aPixels.Height = int32_t(height);
  aPixels.Components = b;
  uint8_t *out = aPixels.Data.data();
  const uint8_t *src = d + start;
  const uint8_t *end = d + aSize;
  if (type == 2) {
    for (int64_t i = 0; i < pixels; ++i, src += b, out += b)
      CopyPixelSwapped(src, out, b);
    return true;
  }
  // Run-length packets: a packet that would write past the image is cut at
  // its end, one that would read past the data refuses the file.
  int64_t written = 0;
  while (written < pixels) {
    if (src >= end)
      return Fail(aFailure, shortData, kTitle);
    const uint8_t h = *src++;
    const int64_t count = std::min<int64_t>(h < 128 ? h + 1 : h - 127, pixels - written);
    uint8_t *dst = out + written * b;
    if (h < 128) {
      const int64_t need = int64_t(h + 1) * b;
      if (need > end - src)
        return Fail(aFailure, shortData, kTitle);
      for (int64_t i = 0; i < count; ++i, dst += b)
        CopyPixelSwapped(src + i * b, dst, b);
      src += need;
    } else {
      if (b > end - src)
        return Fail(aFailure, shortData, kTitle);
      uint8_t pixel[4];
      CopyPixelSwapped(src, pixel, b);
      for (int64_t i = 0; i < count; ++i, dst += b)
        std::memcpy(dst, pixel, size_t(b));
      src += b;
    }
    written += count;
  }
  return true;
}

bool DecodeTextureTGA(const std::string &aFileName, bool aFromResource, RTexturePixels &aPixels,
                      RTextureFailure &aFailure, int64_t aMemoryFree) {
  std::vector<uint8_t> data;
  if (aFromResource) {
    if (!FindResource(aFileName, "TGA", data))
      return Fail(aFailure, "File not found in resource - " + aFileName, "TGA Texture");
  } else {
    const TRead r = ReadWholeFile(aFileName, data);
    if (r == TRead::Missing)
      return Fail(aFailure, "File not found  - " + aFileName, "TGA Texture");
    if (r == TRead::NoMemory)
      return Fail(aFailure, NoMemoryText(aFileName), "TGA File Error");
    if (r == TRead::Failed)
      return Fail(aFailure, "Couldn't read file " + Quoted(aFileName) + ".", "TGA File Error");
  }
  if (!DecodeTGAData(aFileName, data.data(), data.size(), aFromResource, aPixels, aFailure, aMemoryFree)) {
    aPixels = RTexturePixels{};
    return false;
  }
  return true;
}
