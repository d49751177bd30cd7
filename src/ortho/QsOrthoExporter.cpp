#include "ortho/QsOrthoExporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "drawing/vrxAutoCAD.h"
#include "foundation/vrxImageParser.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "ortho/QsOrthoSquare.h"
#include "platform/Jpeg.h"
#include "platform/System.h"
#include "platform/Tiff.h"

namespace fs = std::filesystem;

namespace {

enum TImageFormat : int32_t { ifNone, ifBmp, ifJpeg, ifTiff };

TImageFormat FormatOf(const fs::path &aFile) {
  std::string ext = aFile.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (ext == ".BMP")
    return ifBmp;
  if (ext == ".JPG")
    return ifJpeg;
  if (ext == ".TIF" || ext == ".TIFF")
    return ifTiff;
  return ifNone;
}

constexpr int64_t kBmpHeaderSize = 54;
// Above this many pixels libjpeg's optimised tables would hold too much.
constexpr int64_t kJpegOptimizeLimit = 20'000'000;
constexpr int kJpegQuality = 100;
// A slack against rounding when a grid multiple falls right on the range.
constexpr double kGridEps = 1e-9;

// The images are written opaque: 24-bit BMP rows (padded to 4 bytes) and
// 3-sample TIFF. A fourth byte would carry the cell's tag, which viewers
// take for alpha and show the ortho nearly transparent.
int64_t BmpRowBytes(int32_t aWidth) { return (int64_t(aWidth) * 3 + 3) / 4 * 4; }
int64_t BmpFileSize(int32_t aWidth, int32_t aHeight) { return kBmpHeaderSize + BmpRowBytes(aWidth) * aHeight; }

// aValue with aDecimals decimals; a value that shows as zero has no sign.
std::string Fixed(double aValue, int aDecimals) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::fixed, aDecimals);
  if (res.ec != std::errc())
    return std::string();
  std::string s(buf, res.ptr);
  if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos)
    s.erase(0, 1);
  return s;
}

// Grid lines closer than this many pixels (or three pen widths) are thinned
// to every 2nd, 5th, 10th ... multiple of the step; labels stand apart by
// their own size and this gap.
constexpr double kGridMinPixels = 8;
constexpr int32_t kGridLabelGap = 5;

// ------------------------------------------------------------------ grid

// The grid of an image as line positions and label pictures; a row of the
// grid mask is made from it when the row is written.
class TGridPlan {
public:
  void Build(const TQsOrtho &aOrtho, double aStep, int32_t aWeight, bool aLabels, int32_t aFontSize,
             int32_t aUnitsFactor);
  // The mask of row aRow (non-zero: grid); rows must come top first.
  const uint8_t *Row(int32_t aRow);
  // The step the lines are drawn at (a multiple of the step asked for) and
  // the labels left out because they would overlap their neighbours.
  double DrawnStep() const { return FDrawnStep; }
  int64_t LabelsLeftOut() const { return FLabelsLeftOut; }
  // The steps of the labelled columns and rows (0 without labels).
  double LabelStepX() const { return FLabelStepX; }
  double LabelStepY() const { return FLabelStepY; }

private:
  struct TStamp {
    int32_t X, Y;
    size_t Image;
  };
  // The line positions (columns or rows) of multiples of the step.
  template <typename TAdd> void Lines(double aFirstCell, int32_t aCount, double aStepCells, TAdd aAdd);
  size_t Label(double aValue);
  void AddStamp(int32_t aX, int32_t aY, size_t aImage) { FStamps.push_back({aX, aY, aImage}); }
  void MarkBand(std::vector<uint8_t> &aBand, int32_t aCentre);

  int32_t FWidth = 0, FHeight = 0, FWeight = 1, FFontSize = 10, FUnitsFactor = 1;
  bool FLabels = false;
  double FDrawnStep = 0, FLabelStepX = 0, FLabelStepY = 0;
  int64_t FLabelsLeftOut = 0;
  std::vector<uint8_t> FColumns; // 1 where a vertical line passes
  std::vector<uint8_t> FRows;    // 1 where a horizontal line passes
  std::vector<TGreyImage> FImages;
  std::vector<TStamp> FStamps; // sorted by Y before the first row
  size_t FNext = 0;
  std::vector<size_t> FActive;
  std::vector<uint8_t> FMask;
};

template <typename TAdd>
void TGridPlan::Lines(double aFirstCell, int32_t aCount, double aStepCells, TAdd aAdd) {
  // Multiples k of the step within cells aFirstCell .. aFirstCell + aCount - 1.
  const double lo = std::ceil(aFirstCell / aStepCells - kGridEps);
  const double hi = std::floor((aFirstCell + aCount - 1) / aStepCells + kGridEps);
  if (!(hi >= lo))
    return;
  if (hi - lo <= 4.0 * (double(aCount) + 1)) {
    for (double k = lo; k <= hi; k += 1.0)
      aAdd(k, Round64(k * aStepCells - aFirstCell));
    return;
  }
  // A step finer than the cells: every cell that a multiple reaches, each
  // once, instead of looping over more multiples than there are cells.
  for (int32_t i = 0; i < aCount; ++i) {
    const double k = std::ceil((aFirstCell + i - 0.5) / aStepCells);
    if (k * aStepCells <= aFirstCell + i + 0.5)
      aAdd(k, i);
  }
}

size_t TGridPlan::Label(double aValue) {
  FImages.push_back(RenderLabel(Fixed(aValue, 3), FFontSize));
  return FImages.size() - 1;
}

void TGridPlan::MarkBand(std::vector<uint8_t> &aBand, int32_t aCentre) {
  // A pen of width w covers w pixels about the line.
  const int32_t first = aCentre - FWeight / 2;
  for (int32_t i = std::max(first, 0); i < std::min<int32_t>(first + FWeight, int32_t(aBand.size())); ++i)
    aBand[size_t(i)] = 1;
}

void TGridPlan::Build(const TQsOrtho &aOrtho, double aStep, int32_t aWeight, bool aLabels, int32_t aFontSize,
                      int32_t aUnitsFactor) {
  FWidth = aOrtho.Width();
  FHeight = aOrtho.Height();
  FWeight = std::max(aWeight, 1);
  FLabels = aLabels;
  FFontSize = aFontSize;
  FUnitsFactor = aUnitsFactor;
  FColumns.assign(size_t(FWidth), 0);
  FRows.assign(size_t(FHeight), 0);
  FMask.assign(size_t(FWidth), 0);
  // Cells a metre.
  const double f = double(aOrtho.FileAccuracy()) / double(aOrtho.Scale());
  // Lines a few pixels apart would paint the image over: the step grows by
  // 2, 5, 10, 20 ... until they stand apart.
  const double minPixels = std::max(kGridMinPixels, 3.0 * FWeight);
  double every = 1;
  for (int i = 0; aStep * every * f < minPixels && every < 1e15; ++i)
    every *= (i % 3 == 1) ? 2.5 : 2.0;
  FDrawnStep = aStep * every;
  FLabelsLeftOut = 0;
  double stepCells = FDrawnStep * f;
  double step = FDrawnStep;
  const TRect &range = aOrtho.Range();
  // Labels stand clear of their neighbours on every n-th line (n = 1, 2, 5,
  // 10 ..., so they fall on round values): n follows from the widest label
  // along the columns and the label height along the rows.
  auto labelEvery = [&](double aNeedPixels) {
    double n = 1;
    for (int i = 0; stepCells * n < aNeedPixels && n < 1e15; ++i)
      n *= (i % 3 == 1) ? 2.5 : 2.0;
    return n;
  };
  double colEvery = 1, rowEvery = 1;
  int32_t labelHeight = 0;
  if (FLabels) {
    int32_t widest = 0;
    for (double cell : {double(range.Left), double(range.Left) + FWidth - 1}) {
      const TGreyImage img = RenderLabel(Fixed(std::round(cell / stepCells) * step * FUnitsFactor, 3), FFontSize);
      widest = std::max(widest, img.Width);
      labelHeight = std::max(labelHeight, img.Height);
    }
    colEvery = labelEvery(widest + kGridLabelGap);
    rowEvery = labelEvery(labelHeight + kGridLabelGap);
  }
  // Every line carries its labels: lines thin out with the labels, to one
  // step both ways, so the grid stays square and no line goes unnamed.
  const double labelEveryLine = std::max(colEvery, rowEvery);
  FDrawnStep *= labelEveryLine;
  stepCells *= labelEveryLine;
  step *= labelEveryLine;
  bool columnLabels = false;
  Lines(range.Left, FWidth, stepCells, [&](double k, int64_t x) {
    if (x < 0 || x >= FWidth)
      return;
    MarkBand(FColumns, int32_t(x));
    if (!FLabels)
      return;
    const size_t img = Label(k * step * FUnitsFactor);
    // A label the image would cut off is left out.
    if (x + 5 + FImages[img].Width > FWidth || 10 + 2 * FImages[img].Height > FHeight) {
      FImages.pop_back();
      ++FLabelsLeftOut;
      return;
    }
    columnLabels = true;
    AddStamp(int32_t(x) + 5, 5, img);
    AddStamp(int32_t(x) + 5, FHeight - 5 - FImages[img].Height, img);
  });
  // Row labels keep out of the bands of the column labels at the top and
  // the bottom.
  const int64_t bandTop = columnLabels ? 5 + labelHeight + kGridLabelGap : 0;
  const int64_t bandBottom = columnLabels ? FHeight - 5 - labelHeight - kGridLabelGap : FHeight;
  Lines(range.Bottom, FHeight, stepCells, [&](double k, int64_t fromBottom) {
    const int64_t y = int64_t(FHeight) - 1 - fromBottom;
    if (y < 0 || y >= FHeight)
      return;
    MarkBand(FRows, int32_t(y));
    if (!FLabels)
      return;
    // A label hangs below its line.
    const size_t img = Label(k * step * FUnitsFactor);
    if (y < bandTop || y + FImages[img].Height > bandBottom || 10 + 2 * FImages[img].Width > FWidth) {
      FImages.pop_back();
      ++FLabelsLeftOut;
      return;
    }
    AddStamp(5, int32_t(y), img);
    AddStamp(FWidth - 5 - FImages[img].Width, int32_t(y), img);
  });
  FLabelStepX = FLabels ? step : 0;
  FLabelStepY = FLabels ? step : 0;
  std::stable_sort(FStamps.begin(), FStamps.end(), [](const TStamp &a, const TStamp &b) { return a.Y < b.Y; });
  FNext = 0;
  FActive.clear();
}

const uint8_t *TGridPlan::Row(int32_t aRow) {
  uint8_t *m = FMask.data();
  if (FRows[size_t(aRow)]) {
    std::fill(FMask.begin(), FMask.end(), uint8_t(1));
    return m;
  }
  std::memcpy(m, FColumns.data(), FMask.size());
  while (FNext < FStamps.size() && FStamps[FNext].Y <= aRow)
    FActive.push_back(FNext++);
  // Labels whose last row has passed leave the active list.
  std::erase_if(FActive, [&](size_t i) {
    return FStamps[i].Y + FImages[FStamps[i].Image].Height <= aRow;
  });
  for (size_t i : FActive) {
    const TStamp &s = FStamps[i];
    const TGreyImage &img = FImages[s.Image];
    const int32_t y = aRow - s.Y;
    const int32_t x0 = std::max(s.X, 0), x1 = std::min(s.X + img.Width, FWidth);
    for (int32_t x = x0; x < x1; ++x)
      if (img.At(x - s.X, y))
        m[x] = 1;
  }
  return m;
}

// ------------------------------------------------------------------ rows

// Makes the image's rows, top first, as 32-bit pixels (blue, green, red,
// and the cell's tag byte).
class TRowComposer {
public:
  TRowComposer(TQsOrtho &aOrtho, TGridPlan *aGrid, const TGreyImage &aLogo, TColor aBack, TColor aGridColor)
      : FOrtho(aOrtho), FGrid(aGrid), FLogo(aLogo), FWidth(aOrtho.Width()), FHeight(aOrtho.Height()),
        FBack(ColorPixel(aBack)), FGridPixel(ColorPixel(aGridColor)), FRow(size_t(FWidth) * 4) {}

  // Row aRow; nullptr when the ortho's row cannot be read.
  uint8_t *Make(int32_t aRow) {
    const uint32_t *cells = reinterpret_cast<const uint32_t *>(FOrtho.ValueI()->GetScanLine(aRow));
    if (!cells)
      return nullptr;
    const uint8_t *mask = FGrid ? FGrid->Row(aRow) : nullptr;
    uint32_t *out = reinterpret_cast<uint32_t *>(FRow.data());
    for (int32_t c = 0; c < FWidth; ++c) {
      uint32_t px;
      if (mask && mask[c])
        px = FGridPixel;
      else if (const uint32_t w = cells[c]; w == 0)
        px = FBack;
      else // red is the word's low byte; the pixel keeps blue lowest
        px = ((w & 0xFFu) << 16) | (w & 0xFF00u) | ((w >> 16) & 0xFFu) | (w & 0xFF000000u);
      out[c] = ToLittle(px);
    }
    BlendLogo(aRow);
    return FRow.data();
  }

private:
  static uint32_t ColorPixel(TColor aColor) {
    const uint32_t c = uint32_t(aColor);
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
  }
  static uint32_t ToLittle(uint32_t aPixel) {
    if constexpr (std::endian::native == std::endian::little)
      return aPixel;
    else
      return __builtin_bswap32(aPixel);
  }
  void BlendLogo(int32_t aRow) {
    if (FLogo.Empty())
      return;
    const int32_t ly = aRow - (FHeight - FLogo.Height);
    if (ly < 0)
      return;
    uint8_t *p = FRow.data() + size_t(FWidth - FLogo.Width) * 4;
    for (int32_t lx = 0; lx < FLogo.Width; ++lx, p += 4) {
      const double h = FLogo.At(lx, ly) / 255.0;
      // Bright logo pixels turn the image white, black ones leave it.
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = uint8_t(std::clamp(Round32(h * 255.0 + p[ch] * (1.0 - h)), 0, 255));
    }
  }

  TQsOrtho &FOrtho;
  TGridPlan *FGrid;
  const TGreyImage &FLogo;
  int32_t FWidth, FHeight;
  uint32_t FBack, FGridPixel;
  std::vector<uint8_t> FRow;
};

// Puts a written file's data on disk before it replaces the target.
bool SyncFile(const fs::path &aFile) {
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// ------------------------------------------------------------------ BMP

void PutU16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

bool WriteAll(int aFd, const uint8_t *aData, size_t aSize, int64_t aOffset) {
  while (aSize > 0) {
    const ssize_t n = ::pwrite(aFd, aData, aSize, off_t(aOffset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    aData += n;
    aSize -= size_t(n);
    aOffset += n;
  }
  return true;
}

// A 24-bit BMP written row by row: BMP keeps its bottom row first, so each
// row goes to its own place in a file given its full size up front (a full
// disk shows at once).
class TBmpRowWriter {
public:
  ~TBmpRowWriter() { Close(); }
  bool Open(const fs::path &aFile, int32_t aWidth, int32_t aHeight) {
    FWidth = aWidth;
    FHeight = aHeight;
    FFd = ::open(aFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FFd < 0)
      return false;
    const int64_t size = BmpFileSize(aWidth, aHeight);
    if (::posix_fallocate(FFd, 0, off_t(size)) != 0)
      return false;
    uint8_t h[kBmpHeaderSize] = {};
    h[0] = 'B';
    h[1] = 'M';
    PutU32(h + 2, uint32_t(size));
    PutU32(h + 10, uint32_t(kBmpHeaderSize));
    PutU32(h + 14, 40);
    PutU32(h + 18, uint32_t(aWidth));
    PutU32(h + 22, uint32_t(aHeight));
    PutU16(h + 26, 1);
    PutU16(h + 28, 24);
    PutU32(h + 34, uint32_t(size - kBmpHeaderSize));
    return WriteAll(FFd, h, sizeof h, 0);
  }
  // aPixels: the row as 4 bytes a pixel (blue, green, red, unused).
  bool WriteRow(int32_t aRow, const uint8_t *aPixels) {
    const int64_t rowBytes = BmpRowBytes(FWidth);
    FRow.assign(size_t(rowBytes), 0);
    for (int32_t c = 0; c < FWidth; ++c)
      std::memcpy(&FRow[size_t(c) * 3], aPixels + size_t(c) * 4, 3);
    return WriteAll(FFd, FRow.data(), FRow.size(), kBmpHeaderSize + int64_t(FHeight - 1 - aRow) * rowBytes);
  }
  bool Finish() {
    const bool ok = ::fsync(FFd) == 0;
    return Close() && ok;
  }
  bool Close() {
    if (FFd < 0)
      return true;
    const bool ok = ::close(FFd) == 0;
    FFd = -1;
    return ok;
  }

private:
  int FFd = -1;
  int32_t FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FRow;
};

} // namespace

// ------------------------------------------------------------------ exporter

TQsOrthoExporter::TQsOrthoExporter() : FLogo(MakeProgramLogo()) {}

bool TQsOrthoExporter::CanSaveJPEG(int32_t aWidth, int32_t aHeight) {
  return aWidth > 0 && aHeight > 0 && aWidth <= platform::kJpegMaxSide && aHeight <= platform::kJpegMaxSide;
}

void TQsOrthoExporter::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

bool TQsOrthoExporter::RowDone(double aShare) {
  FProgress += aShare;
  Fire(FOnProcChange, Round32(std::min(FProgress, 100.0)));
  if (WaitWhilePaused(FPause, FStopProc)) {
    DoError(1);
    return false;
  }
  return true;
}

bool TQsOrthoExporter::CheckOrtho(int32_t aCode) {
  if (FOrtho && FOrtho->ValueI() && FOrtho->ValueZ() && FOrtho->Width() > 0 && FOrtho->Height() > 0 &&
      FOrtho->Scale() > 0 && FOrtho->FileAccuracy() > 0)
    return true;
  DoError(aCode);
  return false;
}

void TQsOrthoExporter::WriteImage(const fs::path &aTemp, int32_t aFormat) {
  TQsOrtho &o = *FOrtho;
  const int32_t w = o.Width(), h = o.Height();
  std::unique_ptr<TGridPlan> grid;
  if (FGridSave) {
    Fire(FOnProcStart, kProcExportGrid);
    if (!(FGridStep > 0) || !std::isfinite(FGridStep))
      throw std::runtime_error("grid step");
    grid = std::make_unique<TGridPlan>();
    grid->Build(o, FGridStep, FGridWeight, FGridLabelSave, FGridFontSize, FUnitsFactor);
    FGridDrawnStep = grid->DrawnStep();
    FGridLabelStepX = grid->LabelStepX();
    FGridLabelStepY = grid->LabelStepY();
    FGridLabelsLeftOut = grid->LabelsLeftOut();
  }
  // A logo that cannot be scaled is left out, not a failure.
  TGreyImage logo;
  if (FPlaceLogo) {
    try {
      logo = ScaleLogo(FLogo, w, h);
    } catch (const std::exception &) {
      logo = {};
    }
  }
  TRowComposer rows(o, grid.get(), logo, FBackGroundColor, FGridColor);
  Fire(FOnProcStart, kProcExportImage);
  FProgress = 0;
  const double share = 100.0 / h;
  // The row of an ortho raster that cannot be read, the stop, or a write
  // the disk refuses ends the loop; only the first sets the code.
  auto fail = [this] {
    if (FErrorCode == 0)
      DoError(kErrOrthoExport);
  };
  if (aFormat == ifJpeg) {
    const bool ok = platform::EncodeJpeg(
        aTemp, w, h, platform::TJpegPixels::BGRX, kJpegQuality,
        [&](int32_t r) -> const uint8_t * {
          if (r > 0 && !RowDone(share))
            return nullptr;
          return rows.Make(r);
        },
        int64_t(w) * h <= kJpegOptimizeLimit);
    if (ok && FErrorCode == 0 && !RowDone(share))
      return;
    Fire(FOnProcStart, kProcExportWrite);
    if (!ok || !SyncFile(aTemp))
      fail();
    return;
  }
  if (aFormat == ifTiff) {
    platform::TTiffRowWriter tiff;
    if (!tiff.Open(aTemp, w, h, platform::TTiffPixels::RGB))
      return fail();
    std::vector<uint8_t> rgb(size_t(w) * 3);
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t *src = rows.Make(r);
      if (!src)
        return fail();
      for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        rgb[i] = src[j + 2];
        rgb[i + 1] = src[j + 1];
        rgb[i + 2] = src[j];
      }
      if (!tiff.WriteRow(rgb.data()))
        return fail();
      if (!RowDone(share))
        return;
    }
    Fire(FOnProcStart, kProcExportWrite);
    if (!tiff.Finish() || !SyncFile(aTemp))
      fail();
    return;
  }
  TBmpRowWriter bmp;
  if (!bmp.Open(aTemp, w, h))
    return fail();
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *src = rows.Make(r);
    if (!src || !bmp.WriteRow(r, src))
      return fail();
    if (!RowDone(share))
      return;
  }
  Fire(FOnProcStart, kProcExportWrite);
  if (!bmp.Finish())
    fail();
}

void TQsOrthoExporter::ExportToImage(const fs::path &aFileName) {
  Fire(FOnReport, kActExportImage, 0);
  DoError(0);
  FPause = false;
  FStopProc = false;
  platform::TReplacingFile target;
  FGridDrawnStep = 0;
  FGridLabelStepX = FGridLabelStepY = 0;
  FGridLabelsLeftOut = 0;
  try {
    const TImageFormat format = FormatOf(aFileName);
    if (format == ifNone)
      DoError(IMG_ERR_FORMAT);
    else if (CheckOrtho(kErrOrthoExport)) {
      const int32_t w = FOrtho->Width(), h = FOrtho->Height();
      if ((format == ifJpeg && !CanSaveJPEG(w, h)) ||
          (format == ifBmp && BmpFileSize(w, h) > int64_t(std::numeric_limits<uint32_t>::max()))) {
        DoError(kErrOrthoExportTooLarge);
      } else if (!target.Create(aFileName)) {
        DoError(kErrOrthoExport);
      } else {
        WriteImage(target.Path(), format);
      }
    }
  } catch (const std::exception &) {
    if (FErrorCode == 0)
      DoError(kErrOrthoExport);
  }
  Fire(FOnReport, kActExportImage, 1);
  // A failed or stopped export leaves no part behind.
  if (FErrorCode == 0 && !target.Commit())
    DoError(kErrOrthoExport);
}

void TQsOrthoExporter::ExportToText(const fs::path &aFileName) {
  Fire(FOnReport, kActExportText, 0);
  DoError(0);
  Fire(FOnProcChange, 0);
  FPause = false;
  FStopProc = false;
  FProgress = 0;
  platform::TReplacingFile target;
  std::FILE *out = nullptr;
  try {
    if (CheckOrtho(kErrOrthoExport)) {
      TQsOrtho &o = *FOrtho;
      const int32_t w = o.Width(), h = o.Height();
      // Depth codes are hundredths of a file unit; a metre holds
      // FileAccuracy / Scale file units (the same factor OrthoToGeo uses).
      const double metresPerCode = double(o.Scale()) / (100.0 * double(o.FileAccuracy()));
      // A plan view's depth is -Z: its grid gives heights, the world Z of
      // each cell; other views give the depth along the viewing direction.
      const bool heights = IsPlanView(o.Matrix());
      if (target.Create(aFileName))
        out = std::fopen(target.Path().c_str(), "wb");
      if (!out)
        throw std::runtime_error("create");
      std::string line;
      const double share = 100.0 / h;
      for (int32_t r = 0; r < h; ++r) {
        const uint32_t *ci = reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(r));
        const int32_t *cz = reinterpret_cast<const int32_t *>(o.ValueZ()->GetScanLine(r));
        if (!ci || !cz)
          throw std::runtime_error("row");
        line.clear();
        for (int32_t c = 0; c < w; ++c) {
          if (ci[c] == 0) {
            line += "-9999 ";
            continue;
          }
          std::string v = Fixed(heights ? o.OrthoToGeo(c, cz[c], r).Z : double(cz[c]) * metresPerCode, 4);
          if (v.size() < 4)
            line.append(4 - v.size(), ' ');
          line += v;
          line += ' ';
        }
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size())
          throw std::runtime_error("write");
        if (!RowDone(share))
          break;
      }
      if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0)
        throw std::runtime_error("write");
    }
  } catch (const std::exception &) {
    DoError(kErrOrthoExport);
  }
  // The file is closed on every path, and a partial one never stays.
  if (out && std::fclose(out) != 0 && FErrorCode == 0)
    DoError(kErrOrthoExport);
  Fire(FOnReport, kActExportText, 1);
  if (FErrorCode == 0 && !target.Commit())
    DoError(kErrOrthoExport);
}

void TQsOrthoExporter::ExportToAutoCAD(const fs::path &aFileName) {
  Fire(FOnProcStart, kProcExportAcad);
  FAcadFailure.clear();
  DoError(0);
  try {
    if (!CheckOrtho(kErrOrthoExportAcad))
      return;
    TAutoCAD acad;
    acad.SetVersion(TAcadVersion(std::clamp(FAcadVersion, 0, AcadVersionCount - 1)));
    acad.Connect(false);
    if (acad.ErrorCode() != 0) {
      DoError(ACAD_ERR_CONNECT);
      return;
    }
    // A drawing that no CAD program shows is kept for later: the drawing
    // itself copies the image beside it (under a passing name, renamed
    // once whole), so the reference outlives this run's files.
    const fs::path image = fs::absolute(aFileName);
    const TQsOrtho &o = *FOrtho;
    const TRect &range = o.Range();
    // Metres a cell, times drawing units a metre.
    const double unit = double(FUnitsFactor) * double(o.Scale()) / double(o.FileAccuracy());
    // A cell's centre sits on its whole coordinate: the picture reaches half
    // a cell beyond the centres of its edge cells, W x H cells in all.
    const cad::TCadPoint at = MakeAcadPoint(unit * (range.Left - 0.5), unit * (range.Bottom - 0.5), 0.0);
    acad.AddRaster(image.string(), at, unit * o.Width(), unit * o.Height(), true);
    if (acad.ErrorCode() != 0) {
      FAcadFailure = acad.LastCadError();
      DoError(kErrOrthoExportAcad);
    }
  } catch (const std::exception &) {
    DoError(kErrOrthoExportAcad);
  }
}
