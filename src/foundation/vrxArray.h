#pragma once
// Two-dimensional arrays of fixed-size cells (rows x columns, a cell being any
// number of bytes), kept either in memory or in a file reached through memory
// mapping. Callers reach every row through GetScanLine and NewScanLine whatever
// the storage, so large rasters can move between memory and disk by size or by
// StorageMode.
//
// File layout: cells row after row, no header, no padding; row r starts at
// byte r * Width * BytePerCell.
//
// Error codes: 5001 the rows of a memory array could not be allocated; 5003 the
// file is smaller than Width * Height * BytePerCell; 5004 the file could not be
// created or opened; 5005 the file could not be sized or mapped; 5006 a row of
// the file could not be reached.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"
#include "platform/PageBuffer.h"


class TArray {
public:
  TArray() = default;
  // Free: the file of a file-backed array stays on disk; its owner deletes it.
  virtual ~TArray() = default;
  TArray(const TArray &) = delete;
  TArray &operator=(const TArray &) = delete;

  // The row's first byte, or null. A row of a file-backed array is valid until
  // the next NewScanLine, CreateArray, OpenHardArray or Close of the array; a
  // row of a memory array until the array is resized or closed.
  virtual uint8_t *GetScanLine(int32_t aRow) = 0;
  virtual void Close() = 0;
  virtual void CreateArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                           int32_t aBytePerCell) = 0;
  // Appends one row and returns it, or null.
  virtual uint8_t *NewScanLine() = 0;

  // Sets every byte of every row to 0.
  void Clear();
  // Releases the cells: no rows, no columns.
  void FreeArray();
  // Writes the cells into a new file of exactly Width * Height * BytePerCell
  // bytes in the layout above.
  void WriteToFile(const std::filesystem::path &aFileName);

  int32_t BytePerCell() const { return FBytePerCell; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::filesystem::path &FileName() const { return FFileName; }
  bool MemArray() const { return FMemArray; }
  int32_t Height() const { return FHeight; }
  int32_t Width() const { return FWidth; }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }
  // Offered for owners that chain progress; no array fires it.
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }

protected:
  // Stores the code and fires OnError with it, 0 included.
  void DoError(int32_t aErrorCode);
  // Creates or truncates FileName and reserves Width * Height * BytePerCell
  // bytes for it on disk (5004, 5005). True on success.
  bool CreateHardFile();

  int32_t FHeight = 0;
  int32_t FWidth = 0;
  int32_t FBytePerCell = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  int32_t FErrorCode = 0;
  std::filesystem::path FFileName;
  // The mapped view of a file-backed array: the whole file, mapped once.
  platform::TMappedView FHardStart;
  bool FMemArray = false;
};

// Cells in memory, one block per row.
class TArrayMem final : public TArray {
public:
  TArrayMem();
  ~TArrayMem() override;

  // Null, without a code, for a row that does not exist or is empty.
  uint8_t *GetScanLine(int32_t aRow) override;
  // Width and Height 0, all rows released.
  void Close() override;
  // Resizes to aHeight rows of aWidth * aBytePerCell bytes: cells that existed
  // keep their values, new cells are 0. 5001 on failure, array unchanged.
  void CreateArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                   int32_t aBytePerCell) override;
  // Appends one zeroed row; 5001 and null on failure, array unchanged.
  uint8_t *NewScanLine() override;
  // The cells of the next CreateArray on huge pages: a raster written at
  // random faults once every 2 MB, not every 4 KB, but is held whole as
  // soon as a few of its cells are written.
  void SetHugePages(bool aValue) { FHugePages = aValue; }
  // How CreatePair places a pair of aBoth bytes (both arrays) with huge
  // pages, as platform::HugePlaceOf places a block: Own, each on its own;
  // One, on one huge page it fits in, mapped alone; Whole, on whole huge
  // pages, mapped with one more while it is placed; Head, huge pages for
  // the block's start and small ones for the rest. Where the system gives
  // no such block, each is made on its own.
  using TPairPlace = platform::THugePlace;
  static TPairPlace PairPlace(int64_t aBoth);
  // Creates aFirst and aSecond anew, each as CreateArray(aName, aWidth,
  // aHeight, aBytePerCell) would. With huge pages (aFirst's), they share one
  // block as PairPlace says: two rasters of a megabyte each fault once, not
  // five hundred times.
  static void CreatePair(TArrayMem &aFirst, const std::filesystem::path &aFirstName, TArrayMem &aSecond,
                         const std::filesystem::path &aSecondName, int32_t aWidth, int32_t aHeight,
                         int32_t aBytePerCell);

private:
  struct RFree {
    void operator()(uint8_t *p) const;
  };
  // A block shared by a pair (CreatePair) is freed with the last of them.
  using TBlock = std::shared_ptr<uint8_t>;

  // Rows live in blocks from calloc: a large block comes as untouched zero
  // pages, so a sparse raster costs only the rows a tool writes. FRows points
  // into FBlocks; a row never moves until the array is resized.
  std::vector<TBlock> FBlocks;
  std::vector<uint8_t *> FRows;
  size_t FLine = 0;
  bool FHugePages = false;
};

// Cells in a file reached through a mapping.
class TArrayHard : public TArray {
public:
  TArrayHard();

  // Creates the file (see CreateHardFile) and maps it.
  void CreateArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                   int32_t aBytePerCell) override;
  // Maps an existing array file; a file longer than the array is accepted.
  void OpenHardArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                     int32_t aBytePerCell);
  // Grows the file by one row of zeros (a file already long enough keeps its
  // bytes) and returns the new last row. On failure (5004, 5005) the array
  // keeps its height and its rows.
  uint8_t *NewScanLine() override;
  // Maps FileName again (after the file was replaced under its name).
  void Remap();

protected:
  // Opens FileName and maps it read-write; state fsOpen on success.
  virtual void OpenMapping() = 0;

  int64_t FBytePerLine = 0;
  TFileState FState = TFileState::fsClose;
  int64_t FFileSize = 0;

private:
  // Closes what was open and takes the new file and sizes, clearing the error.
  void SetGeometry(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight, int32_t aBytePerCell);
};

// The file-backed array in use.
class TArrayHardLine final : public TArrayHard {
public:
  TArrayHardLine() = default;
  ~TArrayHardLine() override;

  // Null with 5006 when the array is not open or the row does not exist.
  uint8_t *GetScanLine(int32_t aRow) override;
  // Unmaps the file; sizes and file stay.
  void Close() override;

protected:
  void OpenMapping() override;
};
