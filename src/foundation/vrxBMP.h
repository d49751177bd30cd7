#pragma once
// Uncompressed BMP rasters of 8, 16, 24 or 32 bits per pixel, held whole in
// memory (TBMPMem) or reached through a memory-mapped file (TBMPHardLine), so
// orthophotos and masks larger than memory are written and read row by row.
// Rows are always addressed top first through GetScanLine, whatever the storage.
//
// Error codes: 5101 file could not be read, 5103 header of a new file could not
// be written, 5104 not a BMP of 8/16/24/32 bits per pixel, 5105 file could not
// be created or opened, 5106 file mapping could not be created, 5107 a view of
// the file could not be mapped. 1: a save stopped by the user.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"

enum class TMapFileAccess : int { mfaRead, mfaReadWrite };

constexpr int32_t BMP_ERR_READ = 5101;
constexpr int32_t BMP_ERR_WRITE_HEADER = 5103;
constexpr int32_t BMP_ERR_FORMAT = 5104;
constexpr int32_t BMP_ERR_OPEN = 5105;
constexpr int32_t BMP_ERR_MAPPING = 5106;
constexpr int32_t BMP_ERR_VIEW = 5107;
constexpr int32_t BMP_ERR_STOPPED = 1;

class TBMP {
public:
  TBMP();
  virtual ~TBMP();
  TBMP(const TBMP &) = delete;
  TBMP &operator=(const TBMP &) = delete;

  int32_t ErrorCode() const { return FErrorCode; }
  const std::filesystem::path &FileName() const { return FFileName; }
  // The file name without folder and extension.
  std::string Name() const { return FFileName.stem().string(); }
  int32_t Height() const { return FHeight; }
  int32_t Width() const { return FWidth; }
  int32_t PixelFormat() const { return FPixelFormat; }
  // Bytes per pixel and bytes per row including the padding to 4 bytes.
  uint8_t ColorSize() const { return FColorSize; }
  int32_t LineSize() const { return FLineSize; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  TMapFileAccess FileAccess() const { return FFileAccess; }
  void SetFileAccess(TMapFileAccess aValue) { FFileAccess = aValue; }
  uint32_t Resolution() const { return FResolution; }
  virtual void SetResolution(uint32_t aValue);

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

  // Row aRow counted from the top of the image; nullptr when there is none.
  virtual uint8_t *GetScanLine(int32_t aRow) = 0;
  virtual void CreateBMP(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                         uint32_t aResolution, int32_t aPixelFormat);
  virtual void Close() = 0;
  virtual void OpenBMPFile(const std::filesystem::path &aFileName) = 0;

  // Reads the header of a file without its pixels.
  void OpenBMPHeader(const std::filesystem::path &aFileName);
  // Sets every pixel byte (not the row padding) to the low byte of aColor.
  void FillImage(uint32_t aColor);
  // Drops the pixels: an empty 24-bit image of the same name and resolution.
  void FreeImage();
  // Writes the image into a new BMP file through a mapped image.
  void SaveBMPFile(const std::filesystem::path &aFileName);
  // Ends a running SaveBMPFile after its current row.
  void Stop();

protected:
  void DoError(int32_t aErrorCode);
  void DoProcChange(int32_t aProcPos);
  // Creates the file with its header and zero pixels.
  void CreateHardBMP();
  // Reads and checks the header of FFileName against the file's real size.
  void ReadHeader();
  void DeriveSizes();
  int64_t FileSizeNeeded() const { return int64_t(FOffBits) + int64_t(FHeight) * FLineSize; }

  uint8_t FColorSize = 3;
  int32_t FErrorCode = 0;
  std::filesystem::path FFileName;
  uint8_t FGran = 0;
  int32_t FHeight = 0;
  int32_t FLineSize = 0;
  uint32_t FOffBits = 54;
  bool FPause = false;
  int32_t FPixelFormat = 24;
  int32_t FProcPos = 0;
  uint32_t FResolution = 0;
  bool FStopProc = false;
  int32_t FWidth = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TMapFileAccess FFileAccess = TMapFileAccess::mfaRead;
};

class TBMPMem : public TBMP {
public:
  TBMPMem() = default;
  ~TBMPMem() override;
  uint8_t *GetScanLine(int32_t aRow) override;
  void CreateBMP(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                 uint32_t aResolution, int32_t aPixelFormat) override;
  void Close() override;
  void OpenBMPFile(const std::filesystem::path &aFileName) override;

private:
  // Height rows of LineSize bytes in file order (bottom row first). Taken
  // from calloc, so the kernel hands out large pictures as zero pages on
  // first touch instead of the program writing every byte up front: a
  // sparse raster of gigabytes costs only the rows it uses.
  struct TFree {
    void operator()(uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, TFree> FBitMapData;
  size_t FBitMapSize = 0;
  bool AllocateZeroed(int64_t aBytes);
  void FreeBitMap();
};

class TBMPHard : public TBMP {
public:
  TFileState State() const { return FState; }
  // Writes the resolution into the file's header (both directions).
  void SetResolution(uint32_t aValue) override;
  void CreateBMP(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                 uint32_t aResolution, int32_t aPixelFormat) override;
  void OpenBMPFile(const std::filesystem::path &aFileName) override;
  virtual void OpenMapping() = 0;

protected:
  TFileState FState = TFileState::fsClose;
  // The whole file, mapped from its first byte.
  platform::TMappedView FView;
};

// The whole file is mapped once (64-bit address space), so a row is a pointer
// into the mapping; the kernel pages rows in and out, keeping memory bounded.
class TBMPHardLine : public TBMPHard {
public:
  TBMPHardLine() = default;
  ~TBMPHardLine() override;
  uint8_t *GetScanLine(int32_t aRow) override;
  void Close() override;
  void OpenMapping() override;
};
