/*
 * Implements the ortho tools' whole-raster edits. Each run starts the tools' protocol, requires
 * both rasters and walks rows through ColourRow and DepthRow, which throw on a row that cannot be
 * reached. Any std::exception becomes the run's own error code through DoError. The per-cell edits
 * (negative, shift channels, pseudo-colouring) share EditFilledCells, which skips empty cells and
 * passes every result through KeepFilled. Crop, and resize without a target, build a separate
 * ortho and hand its rasters over only when it is complete; cut and difference edit in place.
 */
#include "ortho/QsOrthoTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "scans/QsOrthoFile.h"

namespace {

// The colour and depth rows of a raster row, or an exception: a row that
// cannot be reached is a failure of the run, never a null dereference.
uint32_t *ColourRow(const TQsOrtho &aOrtho, int32_t aRow) {
  uint8_t *p = aOrtho.ValueI()->GetScanLine(aRow);
  if (!p)
    throw std::runtime_error("colour row");
  return reinterpret_cast<uint32_t *>(p);
}

int32_t *DepthRow(const TQsOrtho &aOrtho, int32_t aRow) {
  uint8_t *p = aOrtho.ValueZ()->GetScanLine(aRow);
  if (!p)
    throw std::runtime_error("depth row");
  return reinterpret_cast<int32_t *>(p);
}

// Every run reads colour and depth together, so a missing ortho or either raster throws, and each
// run's catch turns that into its own error code.
void RequireRasters(const TQsOrtho *aOrtho) {
  if (!aOrtho || !aOrtho->ValueI() || !aOrtho->ValueZ())
    throw std::runtime_error("no raster");
}

// 100 / aCount: the progress share of one of aCount rows.
double RowShare(int64_t aCount) { return aCount > 0 ? 100.0 / double(aCount) : 100.0; }

// The rectangle of aRect that lies on the raster; false when none does.
bool ClipToRaster(const TQsOrtho &aOrtho, TRect &aRect) {
  // Bounds are inclusive. On a width of 8, Left -3 and Right 10 become 0..7. Left 12 and Right 20
  // become 12..7, which returns false.
  aRect.Left = std::max(aRect.Left, 0);
  aRect.Top = std::max(aRect.Top, 0);
  aRect.Right = std::min(aRect.Right, aOrtho.Width() - 1);
  aRect.Bottom = std::min(aRect.Bottom, aOrtho.Height() - 1);
  return aRect.Left <= aRect.Right && aRect.Top <= aRect.Bottom;
}

// Assembled little-endian whatever the host order: bytes 01 02 03 04 give 0x04030201.
uint32_t ReadU32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One ortho file cell: colour word, then depth code.
constexpr int64_t kFileCellBytes = 8;

} // namespace

// Progress is summed as a double and rounded only when reported, so shares of 100/3 reach 100. The
// loop goes on whatever happens after the pause, because no stop result is checked here.
void TQsOrthoTools::RowDoneNoStop(double aShare) {
  FProgress += aShare;
  Fire(FOnProcChange, Round32(FProgress));
  bool noStop = false;
  WaitWhilePaused(FPause, noStop);
}

// Cells with colour 0 are skipped and stay empty, and depths are only read. A stop at RowDone
// leaves earlier rows edited and later rows untouched, and the end report is still made.
template <typename TCell> void TQsOrthoTools::EditFilledCells(int32_t aAction, int32_t aError, TCell aCell) {
  StartRun();
  Report(aAction, 0);
  try {
    RequireRasters(FOrtho);
    const int32_t w = FOrtho->Width(), h = FOrtho->Height();
    const double share = RowShare(h);
    for (int32_t r = 0; r < h; ++r) {
      uint32_t *ci = ColourRow(*FOrtho, r);
      const int32_t *cz = DepthRow(*FOrtho, r);
      for (int32_t c = 0; c < w; ++c)
        if (ci[c] != 0)
          ci[c] = KeepFilled(aCell(ci[c], cz[c]));
      if (!RowDone(share))
        break;
    }
    Report(aAction, 1);
  } catch (const std::exception &) {
    DoError(aError);
  }
}

// ---------------------------------------------------------------- crop, cut

void TQsOrthoTools::RunCrop() {
  StartRun();
  Report(kActCrop, 0);
  Fire(FOnProcChange, 0);
  try {
    RequireRasters(FOrtho);
    // An empty region would crop the ortho to nothing: refused, the ortho
    // stays as it is.
    if (!FRegion || FRegion->CountVertexes() == 0) {
      DoError(kErrCrop);
      return;
    }
    // The region's range is in raster cells as doubles. TryRound32 fails on values outside int32,
    // and 2.4..9.6 rounds to columns 2..10.
    const RRectDbl &range = FRegion->Range();
    TRect rect;
    if (!TryRound32(range.Left, rect.Left) || !TryRound32(range.Top, rect.Top) ||
        !TryRound32(range.Right, rect.Right) || !TryRound32(range.Bottom, rect.Bottom) ||
        !ClipToRaster(*FOrtho, rect)) {
      DoError(kErrCrop);
      return;
    }
    // With inclusive bounds, columns 2..10 give a width of 9.
    const int32_t w = rect.Right - rect.Left + 1, h = rect.Bottom - rect.Top + 1;
    RQsOrthoHeader info = FOrtho->Info();
    const TRect &old = FOrtho->Range();
    // Columns add to the old Left, rows subtract from the old Top. Old Left 100 and Top 500 with
    // rect 2,3,10,7 give 102,497,110,493. The sums are made in 64 bits so overflow is caught
    // before narrowing.
    const int64_t range64[4] = {int64_t(old.Left) + rect.Left, int64_t(old.Top) - rect.Top,
                                int64_t(old.Left) + rect.Right, int64_t(old.Top) - rect.Bottom};
    for (int64_t v : range64)
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        DoError(kErrCrop);
        return;
      }
    info.Width = uint32_t(w);
    info.Height = uint32_t(h);
    info.Range = TRect{int32_t(range64[0]), int32_t(range64[1]), int32_t(range64[2]), int32_t(range64[3])};
    // The crop is built beside the ortho and swapped in only when complete,
    // so a raster that cannot be made leaves the ortho as it was.
    TQsOrtho crop;
    crop.SetTempDir(FOrtho->TempDir());
    crop.SetOnCheckMem(FOrtho->OnCheckMem());
    crop.CreateOrtho(info, false);
    // A raster of another size would make the row copies below overrun, so it is refused like a
    // creation error.
    if (crop.ErrorCode() != 0 || crop.Width() != w || crop.Height() != h) {
      DoError(crop.ErrorCode() != 0 ? crop.ErrorCode() : kErrCrop);
      return;
    }
    const double share = RowShare(h);
    // The same byte count serves both copies, because a depth cell is an int32, the size of a
    // colour word.
    const size_t bytes = size_t(w) * sizeof(uint32_t);
    for (int32_t r = 0; r < h; ++r) {
      std::memcpy(ColourRow(crop, r), ColourRow(*FOrtho, rect.Top + r) + rect.Left, bytes);
      std::memcpy(DepthRow(crop, r), DepthRow(*FOrtho, rect.Top + r) + rect.Left, bytes);
      // No stop is checked, so TakeRasters is reached only after every row was copied.
      RowDoneNoStop(share);
    }
    FOrtho->TakeRasters(crop);
    Report(kActCrop, 1);
  } catch (const std::exception &) {
    DoError(kErrCrop);
  }
}

void TQsOrthoTools::RunCut() {
  StartRun();
  Report(kActCut, 0);
  Fire(FOnProcChange, 0);
  try {
    RequireRasters(FOrtho);
    std::unique_ptr<TBMP> mask;
    TRect rect;
    // The mask may reach beyond the raster. Its rows and columns are indexed relative to rect, not
    // to the clipped cells, so clipping does not shift the mask lookups.
    if (!RasterizePolygonMask(*FOrtho, FRegion, mask, rect)) {
      DoError(kErrCut);
      return;
    }
    TRect cells = rect;
    if (ClipToRaster(*FOrtho, cells)) {
      const double share = RowShare(int64_t(cells.Bottom) - cells.Top + 1);
      for (int32_t y = cells.Top; y <= cells.Bottom; ++y) {
        const uint8_t *m = mask->GetScanLine(y - rect.Top);
        if (!m)
          throw std::runtime_error("mask row");
        uint32_t *ci = ColourRow(*FOrtho, y);
        // Only mask bytes of exactly 255 count as inside the region.
        for (int32_t x = cells.Left; x <= cells.Right; ++x)
          if (m[x - rect.Left] == 255)
            ci[x] = 0;
        RowDoneNoStop(share);
      }
    }
    Report(kActCut, 1);
  } catch (const std::exception &) {
    DoError(kErrCut);
  }
}

// ---------------------------------------------------------------- difference

void TQsOrthoTools::RunDifference(const std::filesystem::path &aFileName) {
  StartRun();
  Report(kActDifference, 0);
  Fire(FOnProcChange, 0);
  try {
    RequireRasters(FOrtho);
    TQsOrthoParser file;
    // The reader's errors go through the tool's DoError, so FErrorCode gates every later step. The
    // file is still closed and the end report made after a failure.
    file.SetOnError([this](int32_t aCode) {
      if (aCode != 0)
        DoError(aCode);
    });
    file.SetFileName(aFileName);
    file.OpenOrthoFile(platform::TFileAccess::ReadOnly);
    if (FErrorCode == 0)
      file.ReadOrthoHeader();
    // A file that is not equivalent skips the row loop with error 31113.
    if (FErrorCode == 0 && !FOrtho->EquivalentOrtho(file.OrthoHeaderInfo()))
      DoError(kErrDifferentOrtho);
    if (FErrorCode == 0) {
      const int32_t w = FOrtho->Width(), h = FOrtho->Height();
      const double share = RowShare(h);
      std::vector<uint32_t> colours(size_t(w), 0);
      std::vector<int32_t> depths(size_t(w), 0);
      for (int32_t r = 0; r < h; ++r) {
        const uint8_t *row = file.GetScanLine(r);
        if (!row)
          break; // the reader reported it
        uint32_t *ci = ColourRow(*FOrtho, r);
        int32_t *cz = DepthRow(*FOrtho, r);
        // The row is computed whole before it is written, so a depth out of
        // range leaves the row as it was.
        for (int32_t c = 0; c < w; ++c) {
          // A file cell is 8 bytes: the colour word at offset 0 and the depth at offset 4, both
          // little-endian.
          const uint8_t *cell = row + c * kFileCellBytes;
          const uint32_t a = ci[c], b = ReadU32(cell);
          // The difference is of whole unsigned words, so bytes borrow from each other: 0x00000100
          // and 0x000000FF give 0x00000001.
          const uint32_t d = a > b ? a - b : b - a;
          // When the ortho's cell is empty, d is the file's word itself, so the cell stays empty
          // only if the file's cell is empty too.
          colours[size_t(c)] = a != 0 ? KeepFilled(d) : d;
          // A depth of 2147483647 against -2147483648 exceeds int32, which throws error 31114.
          // Rows written earlier keep their new values.
          const int64_t dz = std::llabs(int64_t(cz[c]) - int64_t(int32_t(ReadU32(cell + 4))));
          if (dz > std::numeric_limits<int32_t>::max())
            throw std::runtime_error("depth difference");
          depths[size_t(c)] = int32_t(dz);
        }
        std::copy(colours.begin(), colours.end(), ci);
        std::copy(depths.begin(), depths.end(), cz);
        if (!RowDone(share))
          break;
      }
    }
    file.CloseOrthoFile();
    Report(kActDifference, 1);
  } catch (const std::exception &) {
    DoError(kErrDifference);
  }
}

// ---------------------------------------------------------------- cell edits

void TQsOrthoTools::RunNegative() {
  // XOR with the low three bytes keeps the tag: 0x12345678 becomes 0x12CBA987.
  constexpr uint32_t colourBytes = 0x00FFFFFF;
  EditFilledCells(kActNegative, kErrNegative, [](uint32_t aWord, int32_t) { return aWord ^ colourBytes; });
}

void TQsOrthoTools::RunShiftChannels() {
  EditFilledCells(kActShiftChannels, kErrShiftChannels, [](uint32_t aWord, int32_t) {
    // Bytes 3 and 1 stay while bytes 0 and 2 swap: 0xAABBCCDD becomes 0xAADDCCBB.
    return (aWord & 0xFF00FF00u) | ((aWord & 0xFFu) << 16) | ((aWord >> 16) & 0xFFu);
  });
}

void TQsOrthoTools::RunPseudoColoration(double aFactor, bool aUseLightness, int32_t aLightness) {
  // Chroma (Cb, Cr) at the start and end of each quarter of the cycle.
  struct RQuarter {
    int32_t CbFrom, CbTo, CrFrom, CrTo;
  };
  constexpr int32_t lo = kPseudoLowChroma, hi = kPseudoHighChroma;
  // Each quarter moves one chroma component: Cr from high to low, then Cb up, Cr up, and Cb down,
  // which closes the square.
  static constexpr RQuarter quarters[4] = {{lo, lo, hi, lo}, {lo, hi, lo, lo}, {hi, hi, lo, hi}, {hi, lo, hi, hi}};
  const double perUnit = FOrtho ? FOrtho->FileAccuracyFactor() * 100.0 : 0.0;
  const uint8_t lightness = uint8_t(std::clamp(aLightness, 0, 255));
  // An invalid factor throws only inside the first filled cell, so the start report and error
  // 31109 still pass through EditFilledCells.
  bool valid = std::isfinite(aFactor) && std::isfinite(perUnit) && perUnit > 0;
  EditFilledCells(kActPseudoColoration, kErrPseudoColoration, [&](uint32_t aWord, int32_t aDepth) {
    if (!valid)
      throw std::runtime_error("pseudo-colouring factor");
    const uint8_t y = aUseLightness ? lightness
                                    : RGBToGray(uint8_t(aWord), uint8_t(aWord >> 8), uint8_t(aWord >> 16));
    // A depth of 250 with perUnit 100 and factor 1 gives t 2.5 and u 2.0. That is quarter 2 with f
    // 0, so Cb is 167 and Cr is 87.
    const double t = std::fabs(double(aDepth)) / perUnit * aFactor;
    const double u = (t - std::floor(t)) * 4.0;
    // The clamp keeps k within the table should rounding make u reach 4.
    const int32_t k = std::clamp(int32_t(std::floor(u)), 0, 3);
    const double f = u - std::floor(u);
    const RQuarter &q = quarters[k];
    const auto cb = uint8_t(std::floor(q.CbFrom + (q.CbTo - q.CbFrom) * f));
    const auto cr = uint8_t(std::floor(q.CrFrom + (q.CrTo - q.CrFrom) * f));
    return YCbCrToColor(y, cb, cr, uint8_t(aWord >> 24));
  });
}

// ---------------------------------------------------------------- resize

void TQsOrthoTools::RunResize(double aFactor, TQsOrtho *aNewOrtho) {
  StartRun();
  try {
    RequireRasters(FOrtho);
    const double f = aFactor;
    // The test !(f > 0) also rejects NaN.
    if (!(f > 0) || !std::isfinite(f) || FOrtho->Scale() <= 0 || FOrtho->FileAccuracy() <= 0)
      throw std::runtime_error("factor");
    const int32_t w = FOrtho->Width(), h = FOrtho->Height();
    RQsOrthoHeader info = FOrtho->Info();
    int32_t scale = 0, width = 0, height = 0;
    // The new width is round((w-1)/f)+1, so w 101 with f 2 gives 51. The max checks keep the
    // increments below from overflowing.
    if (!TryRound32(FOrtho->Scale() * f, scale) || scale < 1 || !TryRound32((w - 1) / f, width) ||
        !TryRound32((h - 1) / f, height) || width == std::numeric_limits<int32_t>::max() ||
        height == std::numeric_limits<int32_t>::max())
      throw std::runtime_error("size");
    ++width;
    ++height;
    info.Scale = scale;
    info.Width = uint32_t(width);
    info.Height = uint32_t(height);
    for (int32_t *v : {&info.Range.Left, &info.Range.Top, &info.Range.Right, &info.Range.Bottom})
      if (!TryRound32(*v / FOrtho->FileAccuracyFactor() * FOrtho->FileAccuracy() / scale, *v))
        throw std::runtime_error("range");

    std::unique_ptr<TQsOrtho> temporary;
    TQsOrtho *target = aNewOrtho;
    // Without aNewOrtho the target is a temporary, taken into the ortho only at the end, so a stop
    // or a failure leaves the ortho unchanged.
    if (!target) {
      temporary = std::make_unique<TQsOrtho>();
      temporary->SetTempDir(FOrtho->TempDir());
      temporary->SetOnCheckMem(FOrtho->OnCheckMem());
      target = temporary.get();
    }
    target->CreateOrtho(info, false);
    if (target->ErrorCode() != 0 || target->Width() != width || target->Height() != height)
      throw std::runtime_error("target");

    // Sums of the source cells that fall on each cell of one target row.
    const size_t cells = size_t(width);
    // These hold one target row's sums, one per target column. writeRow zeroes each column it
    // writes, so they are reused for the next row.
    std::vector<int64_t> count(cells), depth(cells), red(cells), green(cells), blue(cells);
    auto writeRow = [&](int64_t aRow) {
      uint32_t *ti = ColourRow(*target, int32_t(aRow));
      int32_t *tz = DepthRow(*target, int32_t(aRow));
      for (size_t c = 0; c < size_t(width); ++c) {
        const int64_t n = count[c];
        if (n == 0)
          continue;
        int32_t z = 0;
        // The mean depth is divided by f. A sum of 600 over 3 cells with f 2 gives 100.
        if (!TryRound32(double(depth[c]) / double(n) / f, z))
          throw std::runtime_error("depth");
        auto mean = [n](int64_t aSum) { return uint8_t(std::clamp<int64_t>(Round64(double(aSum) / double(n)), 0, 255)); };
        tz[c] = z;
        ti[c] = KeepFilled(MakeRGBA(mean(red[c]), mean(green[c]), mean(blue[c]), 0));
        count[c] = depth[c] = red[c] = green[c] = blue[c] = 0;
      }
    };
    const double share = RowShare(h);
    int64_t current = 0;
    bool stopped = false;
    for (int32_t q = 0; q < h; ++q) {
      // Source row q goes to target row round(q/f), so with f 3 rows 0 and 1 go to 0 and row 2 to
      // 1. Because q only grows, a higher target row means the current one has all its sources and
      // can be written.
      const int64_t row = std::min<int64_t>(Round64(q / f), height - 1);
      if (row > current) {
        writeRow(current);
        current = row;
      }
      const uint32_t *ci = ColourRow(*FOrtho, q);
      const int32_t *cz = DepthRow(*FOrtho, q);
      for (int32_t c = 0; c < w; ++c) {
        const uint32_t v = ci[c];
        if (v == 0)
          continue;
        const size_t t = size_t(std::min<int64_t>(Round64(c / f), width - 1));
        ++count[t];
        depth[t] += cz[c];
        red[t] += v & 0xFF;
        green[t] += (v >> 8) & 0xFF;
        blue[t] += (v >> 16) & 0xFF;
      }
      if (!RowDone(share)) {
        stopped = true;
        break;
      }
    }
    // After a stop the last row is not written and TakeRasters is skipped. A caller's aNewOrtho
    // keeps the rows already written.
    if (!stopped) {
      writeRow(current);
      if (temporary)
        FOrtho->TakeRasters(*temporary);
    }
  } catch (const std::exception &) {
    DoError(kErrResize);
  }
}
