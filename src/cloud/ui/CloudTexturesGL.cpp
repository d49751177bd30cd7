/*
 * Turns decoded BMP, JPG and TGA pictures into OpenGL textures. Each TextureFrom* function decodes
 * its file and reports a failure through Message, which uses the hook if one is set and a message
 * box otherwise. On success it hands the pixels to Upload, which calls BuildTexture to scale them
 * to kTextureWidth x kTextureHeight and create the texture in the context current on this thread.
 * LoadTexture picks the decoder with TextureKindOf. SharedTextureLoader and SharedTextureRelease
 * run their GL work in a private context, created once on an offscreen surface, that shares its
 * objects with the global share context.
 */
#include "cloud/ui/CloudTexturesGL.h"

#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <GL/gl.h>
#include <GL/glu.h>

#include <memory>
#include <vector>

namespace {

// Empty until SetTextureMessageHook sets it; while it is set, Message sends each decoder failure
// here instead of opening a box.
TTextureMessage gMessageHook;

void Message(const RTextureFailure &aFailure) {
  if (gMessageHook) {
    gMessageHook(aFailure.Text, aFailure.Title);
    return;
  }
  QMessageBox::warning(nullptr, QString::fromStdString(aFailure.Title), QString::fromStdString(aFailure.Text));
}

// A component count of 4 picks GL_RGBA; any other count is uploaded as GL_RGB.
bool Upload(const RTexturePixels &aPixels, uint32_t &aTexture) {
  aTexture = BuildTexture(aPixels.Width, aPixels.Height, aPixels.Components == 4 ? GL_RGBA : GL_RGB,
                          aPixels.Data.data());
  return true;
}

// A context of our own that shares its objects with the views.
class TSharedContext {
public:
  // Creates the context and surface on first use and keeps them for later calls. If creation fails
  // nothing is kept, so the next call tries again.
  bool MakeCurrent() {
    if (!FContext) {
      QOpenGLContext *share = QOpenGLContext::globalShareContext();
      FContext = std::make_unique<QOpenGLContext>();
      // With no global share context, the new context shares nothing and keeps its default format.
      if (share) {
        FContext->setShareContext(share);
        FContext->setFormat(share->format());
      }
      if (!FContext->create()) {
        FContext.reset();
        return false;
      }
      // The surface takes the context's actual format, so makeCurrent pairs two matching formats.
      FSurface = std::make_unique<QOffscreenSurface>();
      FSurface->setFormat(FContext->format());
      FSurface->create();
    }
    return FContext->makeCurrent(FSurface.get());
  }
  void Done() {
    if (FContext)
      FContext->doneCurrent();
  }

private:
  std::unique_ptr<QOpenGLContext> FContext;
  std::unique_ptr<QOffscreenSurface> FSurface;
};

TSharedContext &Shared() {
  // Never freed: it may be asked for while the program shuts down.
  static TSharedContext *context = new TSharedContext;
  return *context;
}

} // namespace

void SetTextureMessageHook(TTextureMessage aHook) { gMessageHook = std::move(aHook); }

// Returns the new texture's name, which is left bound to GL_TEXTURE_2D.
uint32_t BuildTexture(int32_t aWidth, int32_t aHeight, uint32_t aFormat, const uint8_t *aData) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // The upload always has the size kTextureWidth x kTextureHeight. With no size or no data the
  // zero-initialised buffer is uploaded unchanged, which makes an all-zero texture.
  std::vector<uint8_t> scaled(size_t(kTextureWidth) * kTextureHeight * 4);
  // Rows are packed: read and write them without the default 4-byte padding.
  GLint unpack = 4, pack = 4;
  // The caller's alignments are saved here and restored after the upload.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (aWidth > 0 && aHeight > 0 && aData)
    gluScaleImage(aFormat, aWidth, aHeight, GL_UNSIGNED_BYTE, aData, kTextureWidth, kTextureHeight,
                  GL_UNSIGNED_BYTE, scaled.data());
  glTexImage2D(GL_TEXTURE_2D, 0, 3, kTextureWidth, kTextureHeight, 0, aFormat, GL_UNSIGNED_BYTE, scaled.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  return name;
}

bool TextureFromBMP(const std::string &aFileName, uint32_t &aTexture, bool aFromResource) {
  RTexturePixels pixels;
  RTextureFailure failure;
  if (!DecodeTextureBMP(aFileName, aFromResource, pixels, failure)) {
    Message(failure);
    return false;
  }
  return Upload(pixels, aTexture);
}

bool TextureFromJPG(const std::string &aFileName, uint32_t &aTexture, bool aFromResource) {
  RTexturePixels pixels;
  RTextureFailure failure;
  if (!DecodeTextureJPG(aFileName, aFromResource, pixels, failure)) {
    Message(failure);
    return false;
  }
  return Upload(pixels, aTexture);
}

bool TextureFromTGA(const std::string &aFileName, uint32_t &aTexture, bool aFromResource) {
  RTexturePixels pixels;
  RTextureFailure failure;
  if (!DecodeTextureTGA(aFileName, aFromResource, pixels, failure)) {
    Message(failure);
    return false;
  }
  return Upload(pixels, aTexture);
}

void LoadTexture(const std::string &aFileName, uint32_t &aTexture, bool aFromResource) {
  switch (TextureKindOf(aFileName)) {
  case TTextureKind::tkBMP: TextureFromBMP(aFileName, aTexture, aFromResource); break;
  case TTextureKind::tkJPG: TextureFromJPG(aFileName, aTexture, aFromResource); break;
  case TTextureKind::tkTGA: TextureFromTGA(aFileName, aTexture, aFromResource); break;
  default: break;
  }
}

TTextureLoader SharedTextureLoader() {
  return [](const std::string &aFileName, uint32_t &aTexture) {
    if (!Shared().MakeCurrent())
      return;
    // The load writes into a copy, which stays equal to aTexture when decoding fails or the ending
    // is unknown. Only a new name replaces the old texture, and the old one is deleted first if it
    // is nonzero.
    uint32_t made = aTexture;
    LoadTexture(aFileName, made, false);
    if (made != aTexture) {
      if (aTexture != 0) {
        GLuint old = aTexture;
        glDeleteTextures(1, &old);
      }
      aTexture = made;
    }
    // The views draw in their own contexts: the texture must be complete there.
    glFinish();
    Shared().Done();
  };
}

TTextureRelease SharedTextureRelease() {
  return [](uint32_t aTexture) {
    // Does nothing for texture 0, or when there is no global share context, because a private
    // context made then would share nothing with the views.
    if (aTexture == 0 || !QOpenGLContext::globalShareContext() || !Shared().MakeCurrent())
      return;
    GLuint name = aTexture;
    glDeleteTextures(1, &name);
    Shared().Done();
  };
}
