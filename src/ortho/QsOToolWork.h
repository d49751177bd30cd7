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
  // A new array and a new file read as zeros, so it is not cleared again.
  // False when it cannot be made (the raster's own code is then lost with it).
  bool Create(const std::filesystem::path &aDir, const std::string &aPrefix, int32_t aWidth, int32_t aHeight,
              int32_t aBytes, bool aMapped) {
    Release();
    if (aMapped)
      FArray = std::make_unique<TArrayHardLine>();
    else
      FArray = std::make_unique<TArrayMem>();
    FArray->CreateArray(aDir / (aPrefix + UniqueTempStamp() + ".tmp"), aWidth, aHeight, aBytes);
    return FArray->ErrorCode() == 0;
  }
  // Frees the raster and deletes its file when there is one.
  void Release() {
    if (!FArray)
      return;
    const std::filesystem::path name = FArray->FileName();
    const bool mapped = !FArray->MemArray();
    FArray.reset();
    if (mapped && !name.empty()) {
      std::error_code ec;
      std::filesystem::remove(name, ec);
    }
  }
  TArray &Array() { return *FArray; }

private:
  std::unique_ptr<TArray> FArray;
};
