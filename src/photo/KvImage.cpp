#include "photo/KvImage.h"

#include <algorithm>
#include <cstring>

#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {
// Counts in a polygon file beyond these are corruption, not drawings.
constexpr int32_t kMaxObjects = 1000000;
constexpr int32_t kMaxVertexes = 10000000;
} // namespace

// ------------------------------------------------------------------- TKvImage

TKvImage::TKvImage() : FBitMap(std::make_unique<TBMPMem>()) { FBitMap->CreateBMP("", 0, 0, 0, 24); }

TKvImage::~TKvImage() { Clear(); }

void TKvImage::AssignBitMap(TBMP &aBitMap) {
  if (&aBitMap == FBitMap.get())
    return;
  FBitMap->CreateBMP("", aBitMap.Width(), aBitMap.Height(), aBitMap.Resolution(), aBitMap.PixelFormat());
  const size_t rowBytes = static_cast<size_t>(aBitMap.Width()) * aBitMap.ColorSize();
  for (int32_t r = 0; r < aBitMap.Height(); ++r) {
    const uint8_t *src = aBitMap.GetScanLine(r);
    uint8_t *dst = FBitMap->GetScanLine(r);
    if (src && dst)
      std::memcpy(dst, src, rowBytes);
  }
  FWidth = aBitMap.Width();
  FHeight = aBitMap.Height();
}

void TKvImage::Clear() {
  FBitMap->CreateBMP("", 0, 0, FBitMap->Resolution(), 24);
  FWidth = 0;
  FHeight = 0;
}

void TKvImage::SetMatrix(int32_t aWidth, int32_t aHeight) {
  FWidth = aWidth;
  FHeight = aHeight;
  FBitMap->CreateBMP("", aWidth, aHeight, FBitMap->Resolution(), 24);
  Fire(FOnChange);
}

// ------------------------------------------------------------- TKvGraphObject

void TKvGraphObject::UpdateRange() {
  if (FVertexes.empty()) {
    FRange = RRectDbl{0, 0, -1, 0};
    return;
  }
  FRange = RRectDbl{FVertexes[0].X, FVertexes[0].Y, FVertexes[0].X, FVertexes[0].Y};
  for (const auto &v : FVertexes) {
    FRange.Left = std::min(FRange.Left, v.X);
    FRange.Right = std::max(FRange.Right, v.X);
    FRange.Top = std::min(FRange.Top, v.Y);
    FRange.Bottom = std::max(FRange.Bottom, v.Y);
  }
}

void TKvGraphObject::Clear() {
  FVertexes.clear();
  UpdateRange();
}

void TKvGraphObject::AddVertex(const RPointDbl &aVertex) {
  FVertexes.push_back(aVertex);
  UpdateRange();
  Fire(FOnChange);
}

void TKvGraphObject::SetVertex(int32_t aNumber, const RPointDbl &aValue) {
  FVertexes.at(static_cast<size_t>(aNumber)) = aValue;
  UpdateRange();
  Fire(FOnChange);
}

void TKvGraphObject::DeleteVertex(int32_t aNumber) {
  (void)FVertexes.at(static_cast<size_t>(aNumber));
  FVertexes.erase(FVertexes.begin() + aNumber);
  UpdateRange();
  Fire(FOnChange);
}

// ------------------------------------------------------- TKvGraphObjectKeeper

TKvGraphObjectKeeper::~TKvGraphObjectKeeper() {
  FOnChange = nullptr;
  Clear();
  FOnError = nullptr;
}

void TKvGraphObjectKeeper::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvGraphObjectKeeper::Bind(TKvGraphObject &aObject) {
  aObject.SetOnChange([this] { Fire(FOnChange); });
}

void TKvGraphObjectKeeper::Clear() {
  FObjects.clear();
  FActiveNumber = -1;
  Fire(FOnChange);
}

TKvGraphObject *TKvGraphObjectKeeper::NewObject() {
  FObjects.push_back(std::make_unique<TKvGraphObject>());
  Bind(*FObjects.back());
  Fire(FOnChange);
  FActiveNumber = CountObjects() - 1;
  return FObjects.back().get();
}

std::unique_ptr<TKvGraphObject> TKvGraphObjectKeeper::DeleteObject(int32_t aNumber) {
  std::unique_ptr<TKvGraphObject> taken = std::move(FObjects.at(static_cast<size_t>(aNumber)));
  FObjects.erase(FObjects.begin() + aNumber);
  taken->SetOnChange(nullptr);
  if (FActiveNumber >= aNumber) {
    --FActiveNumber;
    if (FActiveNumber == -1 && !FObjects.empty())
      FActiveNumber = 0;
  }
  Fire(FOnChange);
  return taken;
}

std::unique_ptr<TKvGraphObject> TKvGraphObjectKeeper::SetObject(int32_t aNumber,
                                                                std::unique_ptr<TKvGraphObject> aValue) {
  std::unique_ptr<TKvGraphObject> old = std::move(FObjects.at(static_cast<size_t>(aNumber)));
  FObjects[static_cast<size_t>(aNumber)] = std::move(aValue);
  if (FObjects[static_cast<size_t>(aNumber)])
    Bind(*FObjects[static_cast<size_t>(aNumber)]);
  if (old)
    old->SetOnChange(nullptr);
  return old;
}

void TKvGraphObjectKeeper::ReadObjects() {
  DoError(0);
  Clear();
  try {
    platform::TIniFile ini(FFileName);
    if (!ini.Loaded()) {
      DoError(KV_ERR_OBJECTS_READ);
      return;
    }
    const int32_t count = ini.ReadInteger("COMMON", "ObjectCount", 0);
    if (count > kMaxObjects) {
      DoError(KV_ERR_OBJECTS_READ);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      TKvGraphObject *o = NewObject();
      const std::string section = "OBJECT" + std::to_string(i);
      const int32_t vertexes = ini.ReadInteger(section, "VertexCount", 0);
      if (vertexes > kMaxVertexes) {
        DoError(KV_ERR_OBJECTS_READ);
        return;
      }
      for (int32_t j = 0; j < vertexes; ++j) {
        const std::string n = std::to_string(j);
        o->AddVertex(
            PointDbl(ReadIniFloat(ini, section, "VertexX" + n, 0), ReadIniFloat(ini, section, "VertexY" + n, 0)));
      }
    }
  } catch (...) {
    DoError(KV_ERR_OBJECTS_READ);
  }
}

void TKvGraphObjectKeeper::WriteObjects() {
  DoError(0);
  try {
    std::vector<std::string> sections{"COMMON"};
    for (int32_t i = 0; i < CountObjects(); ++i)
      sections.push_back("OBJECT" + std::to_string(i));
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(FFileHeader, sections));
    w.WriteInteger("COMMON", "ObjectCount", CountObjects());
    for (int32_t i = 0; i < CountObjects(); ++i) {
      const std::string section = "OBJECT" + std::to_string(i);
      const TKvGraphObject &o = *FObjects[static_cast<size_t>(i)];
      w.WriteInteger(section, "VertexCount", o.CountVertexes());
      for (int32_t j = 0; j < o.CountVertexes(); ++j) {
        const std::string n = std::to_string(j);
        w.WriteLocaleFloat(section, "VertexX" + n, o.GetVertex(j).X);
        w.WriteLocaleFloat(section, "VertexY" + n, o.GetVertex(j).Y);
      }
    }
    if (!w.Commit())
      DoError(KV_ERR_OBJECTS_WRITE);
  } catch (...) {
    DoError(KV_ERR_OBJECTS_WRITE);
  }
}
