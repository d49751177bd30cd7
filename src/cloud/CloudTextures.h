#pragma once
// Photo textures of the photo cloud: BMP, JPEG and TGA files (or embedded
// resources) decoded into red, green, blue (and alpha) rows in the order a
// texture receives them, rows packed without padding. Every read is checked
// against the data's real size: a short, corrupt or hostile file is refused
// with its message, never read past its end. The upload (scaling to 512 x 384
// on the shared GL context) lives in the user-interface layer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The size every photo texture is scaled to.
inline constexpr int32_t kTextureWidth = 512;
inline constexpr int32_t kTextureHeight = 384;

// A decoded picture ready for BuildTexture.
struct RTexturePixels {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 3; // 3: red, green, blue; 4: with alpha
  std::vector<uint8_t> Data;
};

// What a loader says when it makes no texture: the message box's text and title.
struct RTextureFailure {
  std::string Text;
  std::string Title;
};

// Which loader a file name's last four characters choose.
enum class TTextureKind : int { tkNone = 0, tkBMP, tkJPG, tkTGA };
TTextureKind TextureKindOf(const std::string &aFileName);

// Embedded pictures: looked up by name (the file name up to its first ".")
// and type ("BMP", "JPEG", "TGA"). The program embeds none unless a lookup is
// installed; without one every resource load reports the resource missing.
using TTextureResourceLookup =
    std::function<bool(const std::string &aName, const std::string &aType, std::vector<uint8_t> &aData)>;
void SetTextureResourceLookup(TTextureResourceLookup aLookup);
// The resource name of a file name: the part before its first ".".
std::string TextureResourceName(const std::string &aFileName);

// Decoders of one kind each. True with aPixels filled, or false with the
// message of why not. A picture is believed only as large as its data can
// fill (run-length data by its largest expansion) and is refused before
// anything is reserved when its pixels need more than aMemoryFree bytes (-1:
// the memory free now).
bool DecodeTextureBMP(const std::string &aFileName, bool aFromResource, RTexturePixels &aPixels,
                      RTextureFailure &aFailure, int64_t aMemoryFree = -1);
bool DecodeTextureJPG(const std::string &aFileName, bool aFromResource, RTexturePixels &aPixels,
                      RTextureFailure &aFailure, int64_t aMemoryFree = -1);
bool DecodeTextureTGA(const std::string &aFileName, bool aFromResource, RTexturePixels &aPixels,
                      RTextureFailure &aFailure, int64_t aMemoryFree = -1);
// The same on bytes already in memory (the file's whole content).
bool DecodeBMPData(const std::string &aName, const uint8_t *aData, size_t aSize, RTexturePixels &aPixels,
                   RTextureFailure &aFailure, int64_t aMemoryFree = -1);
bool DecodeTGAData(const std::string &aName, const uint8_t *aData, size_t aSize, bool aFromResource,
                   RTexturePixels &aPixels, RTextureFailure &aFailure, int64_t aMemoryFree = -1);

// Exchanges bytes 0 and 2 of each of aCount three-byte pixels.
void SwapRedBlue(uint8_t *aData, int64_t aCount);
// Copies one pixel of aBytes bytes (3 or 4) exchanging bytes 0 and 2.
inline void CopyPixelSwapped(const uint8_t *aSource, uint8_t *aDestination, int aBytes) {
  aDestination[0] = aSource[2];
  aDestination[1] = aSource[1];
  aDestination[2] = aSource[0];
  if (aBytes == 4)
    aDestination[3] = aSource[3];
}
