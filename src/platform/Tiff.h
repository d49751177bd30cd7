#pragma once
// TIFF pixels through libtiff, written row by row so an image of any size is
// written with one row in memory. Uncompressed, 8 bits a sample, contiguous
// samples; a file that may pass 4 GiB is written as BigTIFF.
#include <cstdint>
#include <filesystem>

namespace platform {

enum class TTiffPixels : int {
  Gray, // 1 sample: grey
  RGB,  // 3 samples: red, green, blue
  RGBX  // 4 samples: red, green, blue and one extra sample of no stated meaning
};

class TTiffRowWriter {
public:
  TTiffRowWriter() = default;
  // An unfinished file is closed and deleted.
  ~TTiffRowWriter();
  TTiffRowWriter(const TTiffRowWriter &) = delete;
  TTiffRowWriter &operator=(const TTiffRowWriter &) = delete;

  // Creates the file with its tags. False when it cannot be created or the
  // size is not positive.
  bool Open(const std::filesystem::path &aFile, int32_t aWidth, int32_t aHeight, TTiffPixels aPixels);
  // Writes the next row (top first) of Width pixels in the opened layout.
  bool WriteRow(const uint8_t *aRow);
  // Writes the directory and closes the file; false when rows are missing or
  // the disk refused the data.
  bool Finish();
  // Closes and deletes an unfinished file.
  void Abandon();

  int32_t RowsWritten() const { return FRow; }

private:
  void *FTiff = nullptr; // TIFF*
  std::filesystem::path FFile;
  int32_t FHeight = 0;
  int32_t FRow = 0;
};

} // namespace platform
