#pragma once
// The per-run work raster of the ortho tools that compute a whole pass before
// they change the ortho (interpolation, blur): in memory, or in a mapped file
// of the tool's temporary folder when it is large. Each tool names its file
// with its own prefix and a stamp unique within the process, so two tools
// (or two runs) never share a file; the file is deleted when the work raster
// goes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mman.h>

#include "foundation/vrxArray.h"
#include "scans/QsOrtho.h"

// A filled cell keeps a colour word other than 0: the darkest grey.
inline constexpr uint32_t kLeastFilledWord = 0x010101u;
// The tag byte of a colour word.
inline constexpr int kTagShift = 24;

class TQsOToolWork {
public:
  TQsOToolWork() = default;
  ~TQsOToolWork() { Release(); }
  TQsOToolWork(const TQsOToolWork &) = delete;
  TQsOToolWork &operator=(const TQsOToolWork &) = delete;

  // A cleared aWidth x aHeight raster of aBytes per cell; mapped when aMapped.
  // A new file reads as zeros, and memory comes zeroed from the system as it
  // is first written, so nothing is cleared by hand. The memory asks for
  // large pages: a work raster of hundreds of megabytes then costs a few
  // hundred page faults instead of tens of thousands.
  // False when it cannot be made (the raster's own code is then lost with it).
  bool Create(const std::filesystem::path &aDir, const std::string &aPrefix, int32_t aWidth, int32_t aHeight,
              int32_t aBytes, bool aMapped) {
    Release();
    if (aWidth <= 0 || aHeight <= 0 || aBytes <= 0)
      return false;
    FLine = int64_t(aWidth) * aBytes;
    FHeight = aHeight;
    if (!aMapped) {
      const int64_t bytes = FLine * FHeight; // both below 2^31 and positive
      void *p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED)
        return false;
      madvise(p, size_t(bytes), MADV_HUGEPAGE); // a hint: without it the pages are small
      FMem = static_cast<uint8_t *>(p);
      FMemBytes = bytes;
      return true;
    }
    FArray = std::make_unique<TArrayHardLine>();
    FArray->CreateArray(aDir / (aPrefix + UniqueTempStamp() + ".tmp"), aWidth, aHeight, aBytes);
    return FArray->ErrorCode() == 0;
  }
  // Frees the raster and deletes its file when there is one.
  void Release() {
    if (FMem)
      munmap(FMem, size_t(FMemBytes));
    FMem = nullptr;
    FMemBytes = 0;
    if (!FArray)
      return;
    const std::filesystem::path name = FArray->FileName();
    FArray.reset();
    if (!name.empty()) {
      std::error_code ec;
      std::filesystem::remove(name, ec);
    }
  }
  // Row aRow (0 .. height - 1); null when there is none.
  uint8_t *Row(int32_t aRow) {
    if (aRow < 0 || aRow >= FHeight)
      return nullptr;
    if (FMem)
      return FMem + aRow * FLine;
    return FArray ? FArray->GetScanLine(aRow) : nullptr;
  }
  // The mapped array (only when created mapped).
  TArray &Array() { return *FArray; }

private:
  uint8_t *FMem = nullptr;
  int64_t FMemBytes = 0;
  std::unique_ptr<TArray> FArray;
  int64_t FLine = 0;
  int32_t FHeight = 0;
};
