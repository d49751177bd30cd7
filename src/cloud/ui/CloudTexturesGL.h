#pragma once
// Photo textures on the views' shared GL context: a decoded picture scaled to
// 512 x 384 and uploaded; a loader that fails shows its message and makes no
// texture.
#include <cstdint>
#include <functional>
#include <string>

#include "cloud/CloudTextures.h"
#include "cloud/QsClTypes.h"

// Makes one texture in the context current on this thread.
uint32_t BuildTexture(int32_t aWidth, int32_t aHeight, uint32_t aFormat, const uint8_t *aData);

// Loads by the file name's ending (".BMP", ".JPG", ".TGA", any letter case);
// other endings make nothing and leave aTexture as it is.
void LoadTexture(const std::string &aFileName, uint32_t &aTexture, bool aFromResource);
bool TextureFromBMP(const std::string &aFileName, uint32_t &aTexture, bool aFromResource);
bool TextureFromJPG(const std::string &aFileName, uint32_t &aTexture, bool aFromResource);
bool TextureFromTGA(const std::string &aFileName, uint32_t &aTexture, bool aFromResource);

// Where the loaders' messages go (text, title); by default a message box.
using TTextureMessage = std::function<void(const std::string &aText, const std::string &aTitle)>;
void SetTextureMessageHook(TTextureMessage aHook);

// The photo cloud's texture hooks: each makes the views' shared context
// current for its call (a context of its own sharing with them), and the
// loader frees the texture a photo had before.
TTextureLoader SharedTextureLoader();
TTextureRelease SharedTextureRelease();
