#include "points/QsPhotoMerge.h"

#include "platform/Parallel.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cmath>
#include <system_error>

#include "foundation/vrxImageParser.h"
#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/Parallel.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"

namespace {

const char *const kImageFolder = "Image/";

bool FileExists(const std::string &aName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(aName, ec);
}

} // namespace

TQsPhotoMerge::TQsPhotoMerge()
    : FImageParser(std::make_unique<TImageParser>()), FOEInfo(std::make_unique<TOrientationElementsInfo>()) {
  FImageParser->SetOnError([this](int32_t c) { DoError(c); });
  FOEInfo->SetOnError([this](int32_t c) { DoError(c); });
}

TQsPhotoMerge::~TQsPhotoMerge() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
  // Whatever ended the run, no decoded photograph stays on disk.
  ClearPhotoData();
}

std::string TQsPhotoMerge::ProjectFolder(const std::string &aEntry) {
  std::string folder = aEntry.substr(0, aEntry.find('='));
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder;
}

std::string TQsPhotoMerge::GetImageFileName(const std::string &aPath) const {
  const size_t eq = aPath.find('=');
  const std::string folder = ProjectFolder(aPath);
  if (eq != std::string::npos)
    return folder + kImageFolder + aPath.substr(eq + 1);
  const std::string base = folder + kImageFolder + (FUseTransformImage ? "Image1" : "Image0");
  if (FileExists(base + ".tif"))
    return base + ".tif";
  if (FileExists(base + ".bmp"))
    return base + ".bmp";
  return base + ".jpg";
}

std::filesystem::path TQsPhotoMerge::UniqueTempName(const std::string &aPrefix) const {
  for (;;) {
    std::filesystem::path p =
        FTempDir / (aPrefix + UniqueTempStamp() + "_" + std::to_string(long(::getpid())) + ".tmp");
    std::error_code ec;
    if (!std::filesystem::exists(p, ec))
      return p;
  }
}

std::string TQsPhotoMerge::FailedProject() const {
  if (FErrorCode == 0 || FErrorCode == kErrStopped || FReadingPhoto < 0 || size_t(FReadingPhoto) >= FFilesList.size())
    return std::string();
  return ProjectFolder(FFilesList[size_t(FReadingPhoto)]);
}

void TQsPhotoMerge::InitPhotoData() {
  FReadingPhoto = -1;
  FErrorCode = 0;
  FPause = false;
  FStopProc = false;
  FProcessNumber = -1;
  ClearPhotoData();
  DoProcStart(kProcPhotoRead);
  DoProcChange(0);
  const size_t n = FFilesList.size();
  for (size_t i = 0; i < n; ++i) {
    auto e = std::make_unique<TOrientationElements>();
    e->SetOnError([this](int32_t c) { DoError(c); });
    FElements.push_back(std::move(e));
    FDC.push_back(std::make_unique<TDirectingCosinuses>());
    FRegions.push_back(std::make_unique<TKvGraphObjectKeeper>());
  }
  FPhotos.resize(n);
  FPhotoFiles.resize(n);
  FPhotosInMemory = 0;
  FDecoded = nullptr;
  FPrefetch.clear();
  FPrefetchEnd = 0;
  FFocusM.assign(n, 0.0);
  FXoM.assign(n, 0.0);
  FYoM.assign(n, 0.0);
  FFounded.assign(n, 0);
  FImageBorder.assign(n, TRect{});
  FImageCenter.assign(n, RPointDbl{});
  FImageSize.assign(n, RPixel{});
  FPixels.assign(n, RPixel{});
  FDist.assign(n, 0.0);
  FDistPix.assign(n, 0.0);
  FRay.assign(n, RPoint3DDbl{});
  FM.assign(n, std::array<double, 9>{});
  FCentre.assign(n, RPoint3DDbl{});
}

namespace {

// Writes a decoded raster as an uncompressed bottom-up BMP in one pass (a
// grey raster with its grey palette); false on any failure.
bool WriteRasterFile(const std::filesystem::path &aFile, TBMP &aImage) {
  const uint32_t bits = uint32_t(aImage.PixelFormat());
  const uint32_t palette = bits == 8 ? 1024 : 0;
  const uint32_t off = 54 + palette;
  const uint64_t line = uint64_t(aImage.LineSize());
  const uint64_t size = off + line * uint64_t(aImage.Height());
  if (size > 0xFFFFFFFFull)
    return false;
  uint8_t h[54] = {};
  auto put32 = [&h](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
      h[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  h[0] = 'B';
  h[1] = 'M';
  put32(2, uint32_t(size));
  put32(10, off);
  put32(14, 40);
  put32(18, uint32_t(aImage.Width()));
  put32(22, uint32_t(aImage.Height()));
  h[26] = 1;
  h[28] = uint8_t(bits);
  put32(34, uint32_t(line * uint64_t(aImage.Height())));
  put32(38, 1000);
  put32(42, 1000);
  std::ofstream out(aFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(h), sizeof h);
  for (uint32_t k = 0; k < palette / 4; ++k) {
    const char e[4] = {char(k), char(k), char(k), 0};
    out.write(e, 4);
  }
  for (int32_t r = aImage.Height() - 1; r >= 0 && out; --r) {
    const uint8_t *row = aImage.GetScanLine(r);
    if (!row)
      return false;
    out.write(reinterpret_cast<const char *>(row), std::streamsize(line));
  }
  out.close();
  return bool(out);
}

} // namespace

bool TQsPhotoMerge::FinishPhotoWrite() {
  if (!FPhotoWrite.valid())
    return true;
  const bool written = FPhotoWrite.get();
  const int32_t i = FPhotoWriteIndex;
  FPhotoWriteIndex = -1;
  FReadingPhoto = i;
  if (!written) {
    DoError(kErrPhotoRead);
    return false;
  }
  auto raster = std::make_unique<TBMPHardLine>();
  raster->OpenBMPFile(FPhotoFiles[size_t(i)]);
  if (raster->ErrorCode() != 0) {
    DoError(kErrPhotoRead);
    return false;
  }
  FPhotos[size_t(i)] = std::move(raster);
  return true;
}

void TQsPhotoMerge::PrefetchPhotos(int32_t aFirst) {
  // Photographs decode side by side, a few at a time (each a whole
  // raster in memory until its turn comes); each with an image reader of
  // its own, whose errors wait for the photograph's turn to be reported.
  const int32_t n = PhotoCount();
  const int32_t count = std::min({n - aFirst, platform::ParallelThreads(), cPrefetchPhotos});
  if (count < 2)
    return;
  FPrefetch.resize(size_t(n));
  FPrefetchCode.assign(size_t(n), 0);
  FPrefetchOk.assign(size_t(n), 0);
  const bool exif = FImageParser->ReadEXIF();
  std::vector<std::string> files(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k)
    files[size_t(k)] = GetImageFileName(FFilesList[size_t(aFirst + k)]);
  platform::ParallelFor(count, [&](int32_t k, int32_t) {
    const size_t i = size_t(aFirst + k);
    try {
      auto raster = std::make_unique<TBMPMem>();
      TImageParser parser;
      parser.SetReadEXIF(exif);
      int32_t code = 0;
      parser.SetOnError([&code](int32_t c) {
        if (code == 0)
          code = c;
      });
      parser.SetImage(raster.get());
      const bool ok = parser.OpenImage(files[size_t(k)]);
      parser.SetImage(nullptr);
      FPrefetchCode[i] = code;
      FPrefetchOk[i] = ok ? 1 : 0;
      FPrefetch[i] = std::move(raster);
    } catch (...) {
      FPrefetchCode[i] = kErrPhotoRead;
    }
  });
  FPrefetchEnd = aFirst + count;
}

bool TQsPhotoMerge::DecodePhoto(int32_t i) {
  // Decoded into memory and measured there. A photograph stays there while
  // the decoded photographs fit in PhotosInMemoryLimit() together; a further one
  // is written once to a temporary file that the later passes map
  // read-only (no page of it is written through a mapping). The write runs
  // beside the next photograph's decoding, so at most two decoded
  // photographs beyond those kept are in memory. A decoding raster whose
  // photograph went to a file is reused for the next one of its slot.
  std::unique_ptr<TBMPMem> &slot = FDecodeRaster[i % 2];
  if (i >= FPrefetchEnd)
    PrefetchPhotos(i);
  bool ok;
  if (i < FPrefetchEnd && size_t(i) < FPrefetch.size()) {
    if (FPrefetchCode[size_t(i)] != 0)
      DoError(FPrefetchCode[size_t(i)]);
    ok = FPrefetchOk[size_t(i)] != 0 && FPrefetch[size_t(i)];
    if (FPrefetch[size_t(i)])
      slot = std::move(FPrefetch[size_t(i)]);
  } else {
    if (!slot)
      slot = std::make_unique<TBMPMem>();
    FImageParser->SetImage(slot.get());
    ok = FImageParser->OpenImage(GetImageFileName(FFilesList[size_t(i)]));
    FImageParser->SetImage(nullptr);
  }
  TBMPMem *mem = slot.get();
  if (!ok || !mem || FErrorCode != 0 || mem->Width() <= 0 || mem->Height() <= 0) {
    if (FErrorCode == 0)
      DoError(kErrPhotoRead);
    return false;
  }
  const int32_t pf = mem->PixelFormat();
  if (pf != 8 && pf != 24 && pf != 32) {
    DoError(kErrPhotoRead);
    return false;
  }
  FDecoded = mem;
  FMaxSide = std::max({FMaxSide, mem->Width(), mem->Height()});
  if (!FUseBorder)
    FindImageBorder(*mem);
  const int64_t bytes = int64_t(mem->LineSize()) * int64_t(mem->Height());
  if (FPhotosInMemory + bytes <= FPhotosInMemoryLimit) {
    FPhotosInMemory += bytes;
    FPhotos[size_t(i)] = std::move(slot);
    return true;
  }
  // The previous photograph's raster is free again once its file is done.
  if (!FinishPhotoWrite())
    return false;
  const std::filesystem::path tmp = UniqueTempName("~photo_" + std::to_string(i) + "_");
  FPhotoFiles[size_t(i)] = tmp;
  FPhotoWriteIndex = i;
  FPhotoWrite = std::async(std::launch::async, [tmp, mem] { return WriteRasterFile(tmp, *mem); });
  return true;
}

void TQsPhotoMerge::ReadPhotoData() {
  const int32_t n = PhotoCount();
  if (n == 0)
    return;
  const double step = 100.0 / n;
  double pos = 0;
  FMaxSide = 0;
  // Whatever ends the loop, no write is left running into a raster.
  struct RWaitWrite {
    TQsPhotoMerge &M;
    ~RWaitWrite() {
      if (M.FPhotoWrite.valid())
        M.FPhotoWrite.wait();
    }
  } waitWrite{*this};
  try {
    for (int32_t i = 0; i < n; ++i) {
      FReadingPhoto = i;
      if (!DecodePhoto(i))
        return;
      FReadingPhoto = i;
      const TBMP &img = *FDecoded;

      TOrientationElements &el = *FElements[size_t(i)];
      FOEInfo->SetFileName(ProjectFolder(FFilesList[size_t(i)]) + "Calibr/OEI.txt");
      FOEInfo->SetElements(&el);
      FOEInfo->ReadInfo();
      FOEInfo->SetElements(nullptr);
      if (FErrorCode != 0)
        return;
      if (i == 0)
        FOrientation = FOEInfo->SystemOrientation();
      else if (FOEInfo->SystemOrientation() != FOrientation) {
        DoError(kErrPhotoOrientation);
        return;
      }
      if (FBorder < 1)
        FBorder = 1;
      const int32_t w = el.ImageWidth(), h = el.ImageHeight();
      // The orientation describes pixels of a photograph of this size; any
      // other raster would be read out of place or past its end.
      // A focus of 0 is a project not yet oriented: NotOrientedPhoto names it.
      if (w != img.Width() || h != img.Height() || !std::isfinite(el.Focus())) {
        DoError(kErrPhotoRead);
        return;
      }
      FFocusM[size_t(i)] = el.Focus() / 1000.0;
      FXoM[size_t(i)] = el.Xo() / 1000.0;
      FYoM[size_t(i)] = el.Yo() / 1000.0;
      FDC[size_t(i)]->Calculate(el.Alpha(), el.Omega(), el.Kappa());
      std::copy(FDC[size_t(i)]->Matrix(), FDC[size_t(i)]->Matrix() + 9, FM[size_t(i)].begin());
      FCentre[size_t(i)] = {el.Xs(), el.Ys(), el.Zs()};
      FImageSize[size_t(i)] = {w, h};
      FImageBorder[size_t(i)] = TRect{FBorder, FBorder, w - FBorder, h - FBorder};
      FImageCenter[size_t(i)] = {(w - 1) / 2.0, (h - 1) / 2.0};
      if (FUseTransformRegion) {
        TKvGraphObjectKeeper &reg = *FRegions[size_t(i)];
        reg.SetFileName(ProjectFolder(FFilesList[size_t(i)]) + "Objects/TRegions0.dat");
        // A project without regions colours through its whole usable rectangle.
        reg.ReadObjects();
      }
      if (FErrorCode != 0)
        return;
      if (CheckStop()) {
        DoError(kErrStopped);
        return;
      }
      pos += step;
      DoProcChange(Round32(pos));
    }
    if (!FinishPhotoWrite())
      return;
    FReadingPhoto = -1;
    // Every photograph is kept or in its file now: the decoding memory goes.
    FDecoded = nullptr;
    FDecodeRaster[0].reset();
    FDecodeRaster[1].reset();
  } catch (...) {
    DoError(kErrPhotoRead);
  }
}

int32_t TQsPhotoMerge::NotOrientedPhoto() const {
  for (size_t i = 0; i < FElements.size(); ++i) {
    const TOrientationElements &e = *FElements[i];
    // Each value on its own: a sum could cancel to 0 for an oriented one.
    const bool placed = e.Xs() != 0 || e.Ys() != 0 || e.Zs() != 0 || e.Alpha() != 0 || e.Omega() != 0 || e.Kappa() != 0;
    if (!placed || e.Focus() == 0)
      return int32_t(i);
  }
  return -1;
}

void TQsPhotoMerge::CalculateRays() {
  for (size_t i = 0; i < FElements.size(); ++i) {
    const double a = FElements[i]->Alpha(), o = FElements[i]->Omega();
    FRay[i] = {10 * CosDeg(o) * SinDeg(a), 10 * CosDeg(o) * CosDeg(a), 10 * SinDeg(o)};
  }
}

bool TQsPhotoMerge::GetImagePoint(int32_t i, double X, double Y, double Z, RPixel &aPixel) const {
  const RPoint3DDbl &s = FCentre.at(size_t(i));
  return ProjectDelta(size_t(i), X - s.X, Y - s.Y, Z - s.Z, aPixel);
}

bool TQsPhotoMerge::IsPointInFront(int32_t i, double X, double Y, double Z) const {
  const RPoint3DDbl &s = FCentre.at(size_t(i));
  const RPoint3DDbl &r = FRay[size_t(i)];
  const double dx = X - s.X, dy = Y - s.Y, dz = Z - s.Z;
  // At most 90 degrees off the axis: the cosine's sign is the dot product's,
  // so no lengths are needed (a point straight along the axis is in front
  // however the rounding falls). The centre itself has no direction.
  if (dx == 0 && dy == 0 && dz == 0)
    return false;
  const double dot = r.X * dx + r.Y * dy + r.Z * dz;
  return dot >= 0.0 && std::isfinite(dot);
}

RPoint3DDbl TQsPhotoMerge::ProjectionCentre(int32_t i) const { return WorldToPhoto(FCentre.at(size_t(i))); }

TBMP *TQsPhotoMerge::PhotoImage(int32_t i) const {
  if (i < 0 || size_t(i) >= FPhotos.size())
    return nullptr;
  return FPhotos[size_t(i)].get();
}

RPixelColor TQsPhotoMerge::PhotoPixel(int32_t i, int32_t X, int32_t Y) const {
  TBMP *img = PhotoImage(i);
  if (!img || X < 0 || Y < 0 || X >= img->Width() || Y >= img->Height())
    return {};
  const uint8_t *row = img->GetScanLine(Y);
  if (!row)
    return {};
  if (img->PixelFormat() == 8)
    return {row[X], row[X], row[X]};
  const uint8_t *p = row + size_t(X) * (img->PixelFormat() / 8);
  return {p[2], p[1], p[0]};
}

void TQsPhotoMerge::FindImageBorder(TBMP &aImage) {
  const int32_t W = aImage.Width(), H = aImage.Height();
  const int32_t bpp = aImage.PixelFormat() / 8;
  auto black = [&](int32_t x, int32_t y) {
    const uint8_t *row = aImage.GetScanLine(y);
    if (!row)
      return false;
    const uint8_t *p = row + size_t(x) * size_t(bpp);
    for (int32_t k = 0; k < std::min(bpp, 3); ++k)
      if (p[k] != 0)
        return false;
    return true;
  };
  // Counts black pixels from (x0, y0) in steps (dx, dy) up to the edge.
  auto probe = [&](int32_t x0, int32_t y0, int32_t dx, int32_t dy) {
    int32_t k = 0;
    for (int32_t x = x0, y = y0; x >= 0 && x < W && y >= 0 && y < H && black(x, y); x += dx, y += dy)
      ++k;
    return k;
  };
  int32_t m = 0;
  if (W > 0 && H > 0) {
    m = std::max({probe(W / 2, 0, 0, 1), probe(W / 2, H - 1, 0, -1), probe(0, H / 2, 1, 0),
                  probe(W - 1, H / 2, -1, 0), probe(0, 0, 1, 1), probe(0, H - 1, 1, -1), probe(W - 1, 0, -1, 1),
                  probe(W - 1, H - 1, -1, -1)});
  }
  FBorder = m + 10;
}

void TQsPhotoMerge::ClearPhotoData() {
  try {
    FElements.clear();
    FDC.clear();
    FRegions.clear();
    if (FPhotoWrite.valid())
      FPhotoWrite.wait();
    FPhotoWrite = {};
    FPhotoWriteIndex = -1;
    FPhotos.clear(); // unmaps before the files go
    FPhotosInMemory = 0;
    FDecoded = nullptr;
    FPrefetch.clear();
    FPrefetchEnd = 0;
    FDecodeRaster[0].reset();
    FDecodeRaster[1].reset();
    for (const auto &f : FPhotoFiles) {
      std::error_code ec;
      if (!f.empty())
        std::filesystem::remove(f, ec);
    }
    FPhotoFiles.clear();
    FFocusM.clear();
    FXoM.clear();
    FYoM.clear();
    FFounded.clear();
    FImageBorder.clear();
    FImageCenter.clear();
    FImageSize.clear();
    FPixels.clear();
    FDist.clear();
    FDistPix.clear();
    FRay.clear();
    FM.clear();
    FCentre.clear();
  } catch (...) {
  }
}

void TQsPhotoMerge::DoError(int32_t aCode) {
  FErrorCode = aCode;
  if (FOnError)
    FOnError(aCode);
}

void TQsPhotoMerge::DoProcStart(int32_t aCode) {
  if (FOnProcStart)
    FOnProcStart(aCode);
  ++FProcessNumber;
}

void TQsPhotoMerge::DoProcChange(int32_t aProcPos) {
  if (FOnProcChange)
    FOnProcChange(aProcPos, Round32(FProcFactor * (100.0 * FProcessNumber + aProcPos)));
}

void TQsPhotoMerge::DoReport(int32_t aAction, int32_t aResult) {
  if (FOnReport)
    FOnReport(aAction, aResult);
}

bool TQsPhotoMerge::CheckStop() {
  platform::ProcessMessages();
  return WaitWhilePaused(FPause, FStopProc);
}
