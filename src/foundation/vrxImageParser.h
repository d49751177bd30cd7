#pragma once
// Raster image files chosen by extension (BMP, JPEG, TIFF) with the camera
// data found in them: maker, model, focal length, resolutions, dates and EXIF
// version. Pixels travel in a TBMP raster: 8-bit grey, 24-bit (blue, green,
// red) or 32-bit (blue, green, red, alpha).
//
// Error codes: 1701 unsupported extension or a failure escaping a save,
// 1702 the file cannot be read (BMP, JPEG) or opened (TIFF, also for writing),
// 1703 a required TIFF tag is missing or the TIFF layout is not one we read
// (bits per sample other than 8, tiles, sample counts or colour models other
// than grey, RGB and RGBA), 1704 writing a file failed, 1705 the raster or the
// TIFF row buffer could not be prepared, 1706 the EXIF directory of a TIFF
// file could not be created or written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxBMP.h"
#include "foundation/vrxSystem.h"
#include "platform/Exif.h"

constexpr int32_t IMG_ERR_FORMAT = 1701;
constexpr int32_t IMG_ERR_READ = 1702;
constexpr int32_t IMG_ERR_TIFF_LAYOUT = 1703;
constexpr int32_t IMG_ERR_WRITE = 1704;
constexpr int32_t IMG_ERR_BUFFER = 1705;
constexpr int32_t IMG_ERR_EXIF_DIR = 1706;

// Sensor width in millimetres from an image width in pixels and the focal
// plane resolution (pixels per unit; unit 2 inch, 3 centimetre). 0 when the
// camera data does not give it (no focal-plane resolution, as in TIFF files).
// aImageWidth is the width the resolution refers to: the camera's own pixel
// width (EXIF PixelXDimension) where known, not that of a resized copy.
double SensorWidthMM(int32_t aImageWidth, float aFocalPlaneXResolution, uint16_t aResolutionUnit);

// What reading a file into a memory raster takes at its height: the raster
// and what the reader holds beside it (a progressive JPEG's coefficients, a
// colour-palette BMP's indices while they become colours).
struct RImageMemoryNeed {
  int32_t Width = 0, Height = 0;
  int64_t Bytes = 0;
};

class TImageParser {
public:
  // From the file's header alone (BMP, JPEG, TIFF by extension); false when
  // it cannot be read.
  static bool MemoryNeed(const std::filesystem::path &aFileName, RImageMemoryNeed &aNeed);

  TImageParser();
  virtual ~TImageParser();
  TImageParser(const TImageParser &) = delete;
  TImageParser &operator=(const TImageParser &) = delete;

  // Reads the file into Image (a JPEG read without a lent raster creates
  // one); true when an image was read.
  virtual bool OpenImage(const std::filesystem::path &aFileName);
  void SaveImage(const std::filesystem::path &aFileName);
  // Empties the camera data and drops the raster (frees it when this parser
  // created it; a lent raster stays the caller's).
  void ClearImage();

  TBMP *Image() const { return FImage; }
  // Lends a raster: readers fill it, writers write it. The caller keeps it.
  void SetImage(TBMP *aImage);
  // Hands a raster this parser created (JPEG read without a lent one) to the
  // caller; Image stays pointing at it. Null when the raster was lent.
  std::unique_ptr<TBMP> TakeImage();

  int32_t LayersNumber() const { return int32_t(FLayers.size()); }
  void SetLayersNumber(int32_t aValue);
  TBMPMem *Layers(int32_t aIndex) const;
  // Copies a raster into an existing entry.
  void SetLayers(int32_t aIndex, TBMP &aSource);

  uint32_t xSize() const { return FxSize; }
  uint32_t ySize() const { return FySize; }
  // After a JPEG read the unit of the focal-plane resolutions (callers use
  // it with those); after a TIFF read the unit of xResolution/yResolution.
  uint16_t ResolutionUnit() const { return FResolutionUnit; }
  // The unit of xResolution and yResolution (0 when the file named none).
  uint16_t ImageResolutionUnit() const { return FImageResolutionUnit; }
  float xResolution() const { return FxResolution; }
  float yResolution() const { return FyResolution; }
  const std::string &Manufacturer() const { return FManufacturer; }
  const std::string &CameraModel() const { return FCameraModel; }
  float FocalLength() const { return FFocalLength; }
  float FocalPlaneXResolution() const { return FFocalPlaneXResolution; }
  float FocalPlaneYResolution() const { return FFocalPlaneYResolution; }
  // The pixel size the camera recorded in EXIF (0 when absent); a resized
  // photo keeps the original's.
  uint32_t ExifPixelXDimension() const { return FExifPixelX; }
  uint32_t ExifPixelYDimension() const { return FExifPixelY; }
  // Sensor width in millimetres along the image's longer side, from the
  // focal-plane resolution: the side is taken from the EXIF pixel size when
  // present (the one the resolution refers to), else from the image read. 0
  // when the camera data does not give it.
  double SensorWidthMM() const;
  const std::string &ExifVersion() const { return FExifVersion; }
  // "YYYY:MM:DD HH:MM:SS" or empty.
  const std::string &DateTime() const { return FDateTime; }
  const std::string &DateTimeOriginal() const { return FDateTimeOriginal; }
  // The camera data in EXIF form, written into saved JPEG files.
  const platform::TExifData &JpegExif() const { return FJpegExif; }

  bool WriteLayers() const { return FWriteLayers; }
  void SetWriteLayers(bool aValue) { FWriteLayers = aValue; }
  bool ReadEXIF() const { return FReadEXIF; }
  void SetReadEXIF(bool aValue) { FReadEXIF = aValue; }
  bool WriteEXIF() const { return FWriteEXIF; }
  void SetWriteEXIF(bool aValue) { FWriteEXIF = aValue; }
  // A JPEG whose picture data the decoder can only partly make out (a file
  // that lost a part) is a read error (1702) rather than a picture partly grey.
  bool RefuseDamagedJpeg() const { return FRefuseDamagedJpeg; }
  void SetRefuseDamagedJpeg(bool aValue) { FRefuseDamagedJpeg = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::filesystem::path &FileName() const { return FFileName; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

protected:
  void DoError(int32_t aErrorCode);

private:
  void ClearCamera();
  bool ReadBmp(const std::filesystem::path &aFileName);
  // An 8-bit BMP with a colour palette into 24-bit colours (memory rasters).
  bool ApplyBmpPalette(const std::filesystem::path &aFileName);
  bool ReadJpeg(const std::filesystem::path &aFileName);
  bool ReadTiff(const std::filesystem::path &aFileName);
  void TiffToExif();
  void WriteBmp(const std::filesystem::path &aFileName);
  void WriteJpeg(const std::filesystem::path &aFileName);
  void WriteTiff(const std::filesystem::path &aFileName);

  uint32_t FxSize = 0;
  uint32_t FySize = 0;
  uint32_t FRowsPerStrip = 0;
  uint16_t FExtraSamplesC = 0;
  uint16_t FPlanar = 0;
  uint16_t FResolutionUnit = 0;
  uint16_t FImageResolutionUnit = 0;
  uint16_t FnPixelSamples = 0;
  uint16_t FColorPattern = 0;
  uint16_t FnBits = 0;
  uint16_t FExtraSamplesTA = 0;
  float FxResolution = 0;
  float FyResolution = 0;
  std::string FManufacturer;
  std::string FCameraModel;
  float FFocalLength = 0;
  float FFocalPlaneXResolution = 0;
  float FFocalPlaneYResolution = 0;
  uint32_t FExifPixelX = 0;
  uint32_t FExifPixelY = 0;
  std::string FExifVersion;
  std::string FDateTime;
  std::string FDateTimeOriginal;
  TBMP *FImage = nullptr;
  std::unique_ptr<TBMP> FOwnedImage;
  std::vector<std::unique_ptr<TBMPMem>> FLayers;
  bool FWriteLayers = false;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::filesystem::path FFileName;
  bool FReadEXIF = false;
  bool FWriteEXIF = false;
  bool FRefuseDamagedJpeg = false;
  platform::TExifData FJpegExif;
};
