#include "foundation/vrxBMP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "foundation/vrxSystem.h"
#include "platform/MessagePump.h"
#include "platform/System.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 1024;

void PutU16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Rasters from this size on are checked against the free memory first.
constexpr int64_t kBMPCheckedBytes = int64_t(16) << 20;

// A read-only file descriptor closed on scope exit.
struct TFd {
  int fd = -1;
  explicit TFd(const std::filesystem::path &aPath) { fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC); }
  ~TFd() {
    if (fd >= 0)
      ::close(fd);
  }
  int64_t Size() const {
    struct stat st {};
    return (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? int64_t(st.st_size) : -1;
  }
  // Reads exactly aLength bytes at aOffset.
  bool ReadAt(int64_t aOffset, uint8_t *aBuf, size_t aLength) const {
    while (aLength > 0) {
      ssize_t n = ::pread(fd, aBuf, aLength, aOffset);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      aBuf += n;
      aOffset += n;
      aLength -= size_t(n);
    }
    return true;
  }
};

bool ValidPixelFormat(int32_t aFormat) {
  return aFormat == 8 || aFormat == 16 || aFormat == 24 || aFormat == 32;
}

} // namespace

// ---------------------------------------------------------------- TBMP

TBMP::TBMP() { DeriveSizes(); }

TBMP::~TBMP() = default;

void TBMP::SetResolution(uint32_t aValue) { FResolution = aValue; }

void TBMP::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

void TBMP::DoProcChange(int32_t aProcPos) {
  FProcPos = aProcPos;
  Fire(FOnProcChange, aProcPos);
}

void TBMP::DeriveSizes() {
  FColorSize = uint8_t(FPixelFormat / 8);
  FOffBits = FPixelFormat == 8 ? kFileHeaderSize + kInfoHeaderSize + kPaletteSize
                               : kFileHeaderSize + kInfoHeaderSize;
  int64_t pixels = int64_t(FWidth) * FColorSize;
  int64_t line = (pixels + 3) / 4 * 4;
  FLineSize = int32_t(line);
  FGran = uint8_t(line - pixels);
}

void TBMP::CreateBMP(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                     uint32_t aResolution, int32_t aPixelFormat) {
  DoError(0);
  FFileName = aFileName;
  // Sizes whose rows do not fit the 32-bit fields of the format are refused
  // before anything is derived from them.
  if (aWidth < 0 || aHeight < 0 || !ValidPixelFormat(aPixelFormat) ||
      (int64_t(aWidth) * (aPixelFormat / 8) + 3) / 4 * 4 > std::numeric_limits<int32_t>::max()) {
    FWidth = 0;
    FHeight = 0;
    FPixelFormat = 24;
    DeriveSizes();
    DoError(BMP_ERR_FORMAT);
    return;
  }
  FWidth = aWidth;
  FHeight = aHeight;
  FResolution = aResolution;
  FPixelFormat = aPixelFormat;
  DeriveSizes();
}

void TBMP::OpenBMPHeader(const std::filesystem::path &aFileName) {
  FFileName = aFileName;
  ReadHeader();
}

void TBMP::ReadHeader() {
  DoError(0);
  TFd f(FFileName);
  int64_t size = f.Size();
  if (size < 0) {
    DoError(BMP_ERR_READ);
    return;
  }
  uint8_t h[kFileHeaderSize + kInfoHeaderSize] = {};
  if (size < 2 || !f.ReadAt(0, h, 2) || h[0] != 'B' || h[1] != 'M') {
    DoError(size < 2 ? BMP_ERR_READ : BMP_ERR_FORMAT);
    return;
  }
  if (size < int64_t(sizeof h) || !f.ReadAt(0, h, sizeof h)) {
    DoError(BMP_ERR_READ);
    return;
  }
  uint32_t offBits = GetU32(h + 10);
  uint32_t headerSize = GetU32(h + 14);
  int32_t width = int32_t(GetU32(h + 18));
  int32_t height = int32_t(GetU32(h + 22));
  // Bit count with the low half of the compression field: compressed files
  // (and bit-field layouts) give another value and are refused.
  uint32_t format = GetU32(h + 28);
  // Only the 40-byte header and its longer successors keep the fields at
  // these offsets; top-down files (negative height) are not what the system
  // writes and are refused rather than read upside down.
  // A raster without pixels is no image (a width of 0 would let any height
  // pass the size check below and make every row loop run for nothing).
  if (headerSize < kInfoHeaderSize || !ValidPixelFormat(int32_t(format)) || width <= 0 || height <= 0) {
    DoError(BMP_ERR_FORMAT);
    return;
  }
  int64_t line = (int64_t(width) * (format / 8) + 3) / 4 * 4;
  // The pixels must lie after the headers and inside the file.
  if (line > std::numeric_limits<int32_t>::max() || int64_t(offBits) < int64_t(kFileHeaderSize) + headerSize ||
      int64_t(offBits) + int64_t(height) * line > size) {
    DoError(BMP_ERR_READ);
    return;
  }
  FOffBits = offBits;
  FWidth = width;
  FHeight = height;
  FPixelFormat = int32_t(format);
  FResolution = GetU32(h + 38);
  FColorSize = uint8_t(FPixelFormat / 8);
  FLineSize = int32_t(line);
  FGran = uint8_t(line - int64_t(width) * FColorSize);
}

void TBMP::CreateHardBMP() {
  DoError(0);
  if (FileSizeNeeded() > int64_t(std::numeric_limits<uint32_t>::max())) {
    DoError(BMP_ERR_WRITE_HEADER);  // the size fields of the header cannot hold it
    return;
  }
  // The file is made under a name of its own and moved over the target when
  // complete: truncating the target in place would end any raster that maps
  // it (SIGBUS on its next row), and a failure leaves the target as it was.
  platform::TReplacingFile out;
  platform::TMappedFile file;
  platform::TMappedView view;
  auto fail = [&](int32_t aCode) {
    view.Release();
    file.Close();
    out.Discard();
    DoError(aCode);
  };
  if (!out.Create(FFileName) || !file.Open(out.Path(), platform::TFileAccess::ReadWrite)) {
    fail(BMP_ERR_OPEN);
    return;
  }
  // Giving the file its size is what fails on a full disk.
  if (!file.Resize(FileSizeNeeded())) {
    fail(BMP_ERR_MAPPING);
    return;
  }
  view = file.Map(0, FOffBits, true);
  if (!view.Valid()) {
    fail(BMP_ERR_VIEW);
    return;
  }
  uint8_t *p = view.Data();
  p[0] = 'B';
  p[1] = 'M';
  PutU32(p + 2, uint32_t(FileSizeNeeded()));
  PutU16(p + 6, 0);
  PutU16(p + 8, 0);
  PutU32(p + 10, FOffBits);
  PutU32(p + 14, kInfoHeaderSize);
  PutU32(p + 18, uint32_t(FWidth));
  PutU32(p + 22, uint32_t(FHeight));
  PutU16(p + 26, 1);
  PutU16(p + 28, uint16_t(FPixelFormat));
  PutU32(p + 30, 0);
  PutU32(p + 34, uint32_t(int64_t(FHeight) * FLineSize));
  PutU32(p + 38, FResolution);
  PutU32(p + 42, FResolution);
  PutU32(p + 46, 0);
  PutU32(p + 50, 0);
  if (FPixelFormat == 8) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t *e = p + kFileHeaderSize + kInfoHeaderSize + 4 * i;
      e[0] = e[1] = e[2] = uint8_t(i);
      e[3] = 0;
    }
  }
  if (!view.Flush()) {
    fail(BMP_ERR_WRITE_HEADER);
    return;
  }
  view.Release();
  file.Close();
  if (!out.Commit())
    fail(BMP_ERR_OPEN);
}

void TBMP::FillImage(uint32_t aColor) {
  const size_t n = size_t(FWidth) * FColorSize;
  for (int32_t y = 0; y < FHeight; ++y) {
    uint8_t *row = GetScanLine(y);
    if (!row)
      return;
    std::memset(row, int(aColor & 0xFF), n);
  }
}

void TBMP::FreeImage() {
  if (dynamic_cast<TBMPHard *>(this)) {
    // A mapped raster lets go of its file; the file itself is not rewritten
    // (as an empty raster it would lose every pixel).
    Close();
    TBMP::CreateBMP(FFileName, 0, 0, FResolution, 24);
    return;
  }
  CreateBMP(FFileName, 0, 0, FResolution, 24);
}

void TBMP::Stop() {
  FPause = false;
  FStopProc = true;
}

void TBMP::SaveBMPFile(const std::filesystem::path &aFileName) {
  // Each save starts afresh: an earlier Stop must not cut this one short.
  FStopProc = false;
  std::error_code ec;
  if (std::filesystem::exists(aFileName, ec) && !FFileName.empty() &&
      std::filesystem::equivalent(aFileName, FFileName, ec)) {
    // Creating the target would truncate the file this image is read from.
    DoError(BMP_ERR_OPEN);
    return;
  }
  // Written under a name of its own and moved over the target when complete:
  // another raster may map the target, and a stopped or failed save leaves it
  // as it was.
  platform::TReplacingFile target;
  TBMPHardLine out;
  auto fail = [&](int32_t aCode) {
    out.Close();
    target.Discard();
    if (aCode != 0)
      DoError(aCode);
  };
  if (!target.Create(aFileName)) {
    fail(BMP_ERR_OPEN);
    return;
  }
  out.SetOnError([this](int32_t aCode) { DoError(aCode); });
  out.CreateBMP(target.Path(), FWidth, FHeight, FResolution, FPixelFormat);
  if (out.ErrorCode() != 0) {
    fail(0);
    return;
  }
  double percent = 0.0;
  for (int32_t i = 0; i < FHeight; ++i) {
    const uint8_t *src = GetScanLine(i);
    uint8_t *dst = out.GetScanLine(i);
    if (!src || !dst) {
      fail(FErrorCode == 0 ? BMP_ERR_VIEW : 0);
      return;
    }
    std::memcpy(dst, src, size_t(FLineSize));
    percent += 100.0 / FHeight;
    DoProcChange(Round32(percent));
    // A paused save waits without spinning a core, handling messages.
    if (WaitWhilePaused(FPause, FStopProc)) {
      fail(BMP_ERR_STOPPED);
      return;
    }
  }
  out.Close();
  if (!target.Commit())
    fail(BMP_ERR_OPEN);
}

// ---------------------------------------------------------------- TBMPMem

TBMPMem::~TBMPMem() = default;

bool TBMPMem::AllocateZeroed(int64_t aBytes) {
  // The old picture goes first, so making one again never holds both.
  FreeBitMap();
  if (aBytes <= 0)
    return aBytes == 0;
  // Declared image sizes come from outside files: more than the free memory
  // is refused at once, since under overcommit the reservation is granted
  // and filling it ends the program (or pages for minutes). Small rasters
  // skip the reading, which costs more than they do.
  if (aBytes >= kBMPCheckedBytes && aBytes > platform::AvailableMemoryBytes())
    return false;
  uint8_t *p = static_cast<uint8_t *>(std::calloc(size_t(aBytes), 1));
  if (!p)
    return false;
  FBitMapData.reset(p);
  FBitMapSize = size_t(aBytes);
  return true;
}

void TBMPMem::FreeBitMap() {
  FBitMapData.reset();
  FBitMapSize = 0;
}

void TBMPMem::CreateBMP(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                        uint32_t aResolution, int32_t aPixelFormat) {
  TBMP::CreateBMP(aFileName, aWidth, aHeight, aResolution, aPixelFormat);
  try {
    const int64_t bytes = int64_t(FHeight) * FLineSize;
    // A new picture is black, also when this one held a picture of that size.
    if (!AllocateZeroed(bytes))
      throw std::bad_alloc();
  } catch (const std::exception &) {
    FreeBitMap();
    FWidth = FHeight = 0;
    DeriveSizes();
    DoError(BMP_ERR_OPEN);
  }
}

void TBMPMem::OpenBMPFile(const std::filesystem::path &aFileName) {
  FFileName = aFileName;
  ReadHeader();
  if (FErrorCode != 0)
    return;
  // Reading needs no write access: read-only files load as well. A header
  // claiming more rows than the file holds is refused before the rows are
  // reserved.
  TFd f(FFileName);
  if (f.fd < 0 || f.Size() < FileSizeNeeded() || !AllocateZeroed(int64_t(FHeight) * FLineSize)) {
    FreeBitMap();
    DoError(BMP_ERR_READ);
    return;
  }
  DoError(0);
  double percent = 0.0;
  for (int32_t r = 0; r < FHeight; ++r) {
    if (!f.ReadAt(int64_t(FOffBits) + int64_t(r) * FLineSize, FBitMapData.get() + size_t(r) * FLineSize,
                  size_t(FLineSize))) {
      DoError(BMP_ERR_READ);
      return;
    }
    percent += 100.0 / FHeight;
    DoProcChange(Round32(percent));
  }
}

uint8_t *TBMPMem::GetScanLine(int32_t aRow) {
  // OpenBMPHeader changes the size without loading rows: only rows held in
  // memory are handed out.
  if (aRow < 0 || aRow >= FHeight || size_t(FHeight) * size_t(FLineSize) > FBitMapSize)
    return nullptr;
  return FBitMapData.get() + size_t(FHeight - 1 - aRow) * FLineSize;
}

void TBMPMem::Close() {
  FreeImage();
  FreeBitMap();
}

// ---------------------------------------------------------------- TBMPHard

void TBMPHard::CreateBMP(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                         uint32_t aResolution, int32_t aPixelFormat) {
  Close();
  TBMP::CreateBMP(aFileName, aWidth, aHeight, aResolution, aPixelFormat);
  if (FErrorCode != 0)
    return;
  CreateHardBMP();
  FFileAccess = TMapFileAccess::mfaReadWrite;
  if (FErrorCode == 0)
    OpenMapping();
}

void TBMPHard::OpenBMPFile(const std::filesystem::path &aFileName) {
  Close();
  FFileName = aFileName;
  ReadHeader();
  if (FErrorCode == 0)
    OpenMapping();
}

void TBMPHardLine::OpenMapping() {
  DoError(0);
  Close();
  const bool write = FFileAccess == TMapFileAccess::mfaReadWrite;
  platform::TMappedFile file;
  if (!file.Open(FFileName, write ? platform::TFileAccess::ReadWrite : platform::TFileAccess::ReadOnly)) {
    DoError(BMP_ERR_OPEN);
    return;
  }
  // The header was checked against the file; a file cut short since then
  // must not be mapped past its end.
  if (file.Size() < FileSizeNeeded()) {
    file.Close();
    DoError(BMP_ERR_MAPPING);
    return;
  }
  FView = file.MapAll(write);
  file.Close();  // the mapping stays valid without the descriptor
  if (!FView.Valid()) {
    DoError(BMP_ERR_MAPPING);
    return;
  }
  FState = TFileState::fsOpen;
}

void TBMPHard::SetResolution(uint32_t aValue) {
  // The header's fields sit at fixed offsets from the file's start; the view
  // always starts there, so the pixels are never touched.
  if (FState != TFileState::fsOpen || !FView.Valid() || !FView.Writable() ||
      FView.Size() < kFileHeaderSize + kInfoHeaderSize) {
    DoError(BMP_ERR_VIEW);
    return;
  }
  PutU32(FView.Data() + 38, aValue);
  PutU32(FView.Data() + 42, aValue);
  FResolution = aValue;
}

// ---------------------------------------------------------------- TBMPHardLine

TBMPHardLine::~TBMPHardLine() { Close(); }

uint8_t *TBMPHardLine::GetScanLine(int32_t aRow) {
  if (FState != TFileState::fsOpen || aRow < 0 || aRow >= FHeight) {
    DoError(BMP_ERR_VIEW);
    return nullptr;
  }
  // The size may come from a later OpenBMPHeader of another file: a row
  // outside the mapped file is not there.
  const size_t offset = FOffBits + size_t(FHeight - 1 - aRow) * size_t(FLineSize);
  if (offset + size_t(FLineSize) > FView.Size()) {
    DoError(BMP_ERR_VIEW);
    return nullptr;
  }
  return FView.Data() + offset;
}

void TBMPHardLine::Close() {
  if (FState == TFileState::fsOpen) {
    FView.Release();
    FState = TFileState::fsClose;
  }
}
