/*
 * Turns a raster of 32-bit cells into traced contours and, on request, hands them to the DXF
 * converter. A run copies its input into fixed-point work arrays (thousandths), blurs it and takes
 * derivatives by convolution, then derives gradient magnitude and direction. From these it keeps
 * the local maxima, thins them, walks them into contours, drops weak or short contours and refines
 * point positions. Each work array lives in memory or in a temporary file, chosen by cell count,
 * and is freed as soon as its stage is over. A run must begin with StartRun; progress, pause and
 * stop are handled per row through StartProgress, StepProgress and Poll.
 */
#include "drawing/vrxAutoTrace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

#include "drawing/vrxATContourToDXF.h"
#include "foundation/vrxBMP.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"

namespace {

// A run that meets data it cannot hold in its fixed point ends with 2202.
class ERunFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Rounds into a 32-bit cell and throws instead of wrapping, so a run meeting an out-of-range value
// ends through its catch handler.
int32_t RoundCell(double aValue) {
  int32_t r = 0;
  if (!TryRound32(aValue, r))
    throw ERunFailure("value outside the cell range");
  return r;
}

// Reads a row as 32-bit cells, so it suits only arrays made with 4 bytes per cell. A row that
// cannot be reached throws.
int32_t *Row32(TArray &aArray, int32_t aRow) {
  uint8_t *p = aArray.GetScanLine(aRow);
  if (!p)
    throw ERunFailure("work array row not reachable");
  return reinterpret_cast<int32_t *>(p);
}

// The byte-per-cell form of Row32, used for the tracing mask.
uint8_t *Row8(TArray &aArray, int32_t aRow) {
  uint8_t *p = aArray.GetScanLine(aRow);
  if (!p)
    throw ERunFailure("work array row not reachable");
  return p;
}

// Used to repeat border cells, e.g. Clamp(-1, 0, W - 1) gives 0 and Clamp(W, 0, W - 1) gives W -
// 1.
int32_t Clamp(int32_t aValue, int32_t aLow, int32_t aHigh) { return aValue < aLow ? aLow : (aValue > aHigh ? aHigh : aValue); }

// The clock as a fractional day count: seconds since the clock's epoch divided by 86400, plus a
// fixed 25569-day offset. It is used only to stamp work file names.
double NowDays() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
}

// Shared by every tracer in the process; being atomic, concurrent runs still draw distinct
// numbers.
std::atomic<uint32_t> gWorkFileCounter{0};
// Process-wide cell count at or above which work arrays go to files instead of memory.
std::atomic<int64_t> gHardArrayThreshold{TAutoTracer::kHardArrayCells};

// Compares degrees across the 0/360 wrap, e.g. aA 355, aA0 5 and aDelta 15: the third term gives
// |-5 - 5| = 10 < 15, so they are near.
bool AngleNear(int32_t aA, int32_t aA0, int32_t aDelta) {
  return std::abs(aA - aA0) < aDelta || std::abs(aA + 360 - aA0) < aDelta || std::abs(aA - 360 - aA0) < aDelta;
}

// Shortest angular gap, e.g. 350 against 10 gives min(340, 700, 20) = 20.
int32_t AngleDistance(int32_t aA, int32_t aA0) {
  return std::min({std::abs(aA - aA0), std::abs(aA + 360 - aA0), std::abs(aA - 360 - aA0)});
}

} // namespace

// FOrder lists neighbour codes, where code % 3 - 1 is dx and code / 3 - 1 is dy. Positions 0 to 3
// hold the edge neighbours (right, below, left, above) and positions 4 to 7 the diagonals. Code 4,
// the centre, sits at position 8, which tracing never reads.
TAutoTracer::TAutoTracer() : FContours(std::make_unique<TATContours>()), FOrder{5, 7, 3, 1, 0, 2, 6, 8, 4} {}

// Frees any remaining work arrays, which also removes their files.
TAutoTracer::~TAutoTracer() { ReleaseWorkArrays(); }

int64_t TAutoTracer::HardArrayThreshold() { return gHardArrayThreshold.load(); }
void TAutoTracer::SetHardArrayThreshold(int64_t aCells) { gHardArrayThreshold.store(aCells); }

// StartRun passes 0 through here too, so the OnError handler hears a 0 at the start of every run.
void TAutoTracer::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

// Pause is cleared together with setting stop, so the next Poll sees only the stop.
void TAutoTracer::StopProc() {
  FPause = false;
  FStop = true;
}

double TAutoTracer::DisplayGain() const {
  return FContrast >= 0 ? 1.0 + FContrast / 10.0 : 1.0 + FContrast / 100.0;
}

// A zero value stays black whatever the brightness. Others are scaled, shifted by FBrightness and
// clamped to a byte, e.g. 100 at gain 1.5 with brightness 10 gives 160.
uint8_t TAutoTracer::Grey(int64_t aValue, double aGain) const {
  if (aValue == 0)
    return 0;
  return ClampToByte(Round32(double(aValue) * aGain + FBrightness));
}

// ---------------------------------------------------------------- matrices

TATMatrix TAutoTracer::BlurMatrix(int32_t aBlurSize, double aQFactor) {
  // A blur size of 1 or less gives a 1x1 matrix; size 3 gives h = 2 and a 5x5 matrix.
  const int32_t h = std::max(aBlurSize, 1) - 1;
  const int32_t n = 2 * h + 1;
  TATMatrix m(size_t(n), std::vector<double>(size_t(n), 0.0));
  const double q2 = aQFactor * aQFactor;
  for (int32_t i = 0; i <= h; ++i)
    for (int32_t j = 0; j <= h; ++j) {
      // Gaussian weight for offset (i, j), written to all four mirrored cells at once.
      const double w = std::exp(-(i * i + j * j) / (2 * q2)) / (2 * std::numbers::pi * q2);
      for (int32_t r : {h - i, h + i})
        for (int32_t c : {h - j, h + j})
          m[size_t(r)][size_t(c)] = w;
    }
  double sum = 0.0;
  for (auto &row : m)
    for (double w : row)
      sum += w;
  // The shortfall from 1 is spread evenly over all cells, so the weights sum to 1; a 1x1 matrix
  // thus ends up as exactly 1.
  const double add = (1.0 - sum) / (n * n);
  for (auto &row : m)
    for (double &w : row)
      w += add;
  return m;
}

TATMatrix TAutoTracer::DerivativeMatrixX(double aScale) {
  // Sobel kernel, scaled; it responds to change across columns.
  return {{-aScale, 0, aScale}, {-2 * aScale, 0, 2 * aScale}, {-aScale, 0, aScale}};
}

TATMatrix TAutoTracer::DerivativeMatrixY(double aScale) {
  // The same kernel turned, responding to change across rows.
  return {{-aScale, -2 * aScale, -aScale}, {0, 0, 0}, {aScale, 2 * aScale, aScale}};
}

// ---------------------------------------------------------------- run control

void TAutoTracer::StartRun() {
  // Clears any previous error, pause and stop before a run.
  DoError(0);
  FPause = false;
  FStop = false;
}

void TAutoTracer::StartProgress(double aStart, double aStep) {
  // Position in percent, plus the step added per StepProgress call; e.g. start 30 with step 30 / H
  // reaches 60 after H rows.
  FProcPos = aStart;
  FProcStep = aStep;
}

bool TAutoTracer::Poll() {
  // A true return is taken as a stop. The error becomes AT_ERR_STOPPED unless an earlier error is
  // already recorded, so that error is not overwritten.
  if (WaitWhilePaused(FPause, FStop)) {
    if (FErrorCode == 0)
      DoError(AT_ERR_STOPPED);
    return false;
  }
  return true;
}

bool TAutoTracer::StepProgress(bool aPoll) {
  // With aPoll false the position is still reported, but pause and stop are not checked.
  FProcPos += FProcStep;
  Fire(FOnProcChange, Round32(FProcPos));
  return aPoll ? Poll() : true;
}

std::string TAutoTracer::WorkFileName(int aDigit) {
  // A stamp unique per file: the moment, the process and a running number.
  const std::string stamp = ReplaceDecimalSeparator(platform::FloatToStrGeneral(NowDays()), '_') + "_" +
                            std::to_string(getpid()) + "_" + std::to_string(gWorkFileCounter++);
  // The stamp is appended straight to FTempDir, so FTempDir must carry its own trailing separator.
  // aDigit is the work-array slot.
  return FTempDir + stamp + std::to_string(aDigit) + ".tmp";
}

void TAutoTracer::GiveStorage(TWork aWhich, int32_t aBytePerCell) {
  auto &a = FWork[size_t(aWhich)];
  // File-backed arrays are used when MakeWorkArrays found the raster at or above the threshold.
  if (FUseBuffer)
    a = std::make_unique<TArrayHardLine>();
  else
    a = std::make_unique<TArrayMem>();
  a->CreateArray(WorkFileName(int(aWhich)), FArrayImage->Width(), FArrayImage->Height(), aBytePerCell);
  // A made array must match the image size exactly; otherwise it is freed and the throw ends the
  // run.
  if (a->ErrorCode() != 0 || a->Width() != FArrayImage->Width() || a->Height() != FArrayImage->Height()) {
    ReleaseArray(aWhich);
    throw ERunFailure("work array not made");
  }
}

void TAutoTracer::ReleaseArray(TWork aWhich) {
  auto &a = FWork[size_t(aWhich)];
  if (!a)
    return;
  // Name and kind are read before Close and reset, as the object is gone afterwards. Only
  // file-backed arrays have a file to delete, and a failed delete is ignored.
  const std::filesystem::path file = a->FileName();
  const bool hard = !a->MemArray();
  a->Close();
  a.reset();
  if (hard && !file.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

void TAutoTracer::ReleaseWorkArrays() {
  // Safe on empty slots, so it can run after a partial setup or twice.
  for (int w = 0; w < waCount; ++w)
    ReleaseArray(TWork(w));
}

bool TAutoTracer::MakeWorkArrays() {
  try {
    // Requires a non-empty image of 4-byte cells, and in ortho mode a data array of the same size
    // and depth.
    if (!FArrayImage || FArrayImage->Width() <= 0 || FArrayImage->Height() <= 0 || FArrayImage->BytePerCell() != 4 ||
        (FUseOrtho && (!FArrayData || FArrayData->Width() != FArrayImage->Width() ||
                       FArrayData->Height() != FArrayImage->Height() || FArrayData->BytePerCell() != 4)))
      throw ERunFailure("no raster to work on");
    // Cells are counted in 64 bits, so a large raster cannot overflow before the comparison.
    FUseBuffer = int64_t(FArrayImage->Width()) * FArrayImage->Height() >= HardArrayThreshold();
    // Only four arrays are made here; Pipeline gives the others only after freeing earlier ones,
    // which keeps peak storage down.
    for (TWork w : {waImage, waBlur, waContX, waContY})
      GiveStorage(w, 4);
  } catch (const std::exception &) {
    // Any failure frees what was made and reports AT_ERR_ARRAYS; the false return makes the caller
    // skip the run.
    ReleaseWorkArrays();
    DoError(AT_ERR_ARRAYS);
    return false;
  }
  return true;
}

// Scales input into the work image. Factor 1000 keeps image values as thousandths (200 becomes
// 200000); factor 10 puts ortho data at hundredths.
void TAutoTracer::CopyInput(TArray &aSource, int32_t aFactor) {
  TArray &dst = *FWork[waImage];
  for (int32_t r = 0; r < dst.Height(); ++r) {
    const int32_t *s = Row32(aSource, r);
    int32_t *d = Row32(dst, r);
    for (int32_t c = 0; c < dst.Width(); ++c) {
      const int64_t v = int64_t(s[c]) * aFactor;
      // The product is taken in 64 bits, so the range check sees the true value.
      if (v > INT32_MAX || v < INT32_MIN)
        throw ERunFailure("input value too large");
      d[c] = int32_t(v);
    }
  }
}

// ---------------------------------------------------------------- convolution

bool TAutoTracer::Convolve(TArray &aInput, TArray &aOutput, TArray *aMask, const TATMatrix &aMatrix,
                           bool aStopAtHole, int32_t aHoleValue, bool aArcTan) {
  const int32_t W = aInput.Width(), H = aInput.Height();
  // The matrix is taken as square and odd-sized; h is its half width, e.g. 5 gives h = 2.
  const int32_t b = static_cast<int32_t>(aMatrix.size());
  const int32_t h = (b - 1) / 2;
  // Column offsets clamped into the raster, per output column and matrix column.
  std::vector<int32_t> cols(size_t(W) * size_t(b));
  for (int32_t c = 0; c < W; ++c)
    for (int32_t i = 0; i < b; ++i)
      cols[size_t(c) * size_t(b) + size_t(i)] = Clamp(c - h + i, 0, W - 1);
  // Flattened row by row, in the same order as the k, i loops move the w pointer.
  std::vector<double> weights;
  for (auto &row : aMatrix)
    weights.insert(weights.end(), row.begin(), row.end());
  std::vector<const int32_t *> in(static_cast<size_t>(b), nullptr), mask(static_cast<size_t>(b), nullptr);
  for (int32_t r = 0; r < H; ++r) {
    // Source rows r - h .. r + h, read in order, clamped at the borders.
    for (int32_t k = 0; k < b; ++k) {
      const int32_t sr = Clamp(r - h + k, 0, H - 1);
      in[size_t(k)] = Row32(aInput, sr);
      if (aMask)
        mask[size_t(k)] = Row32(*aMask, sr);
    }
    int32_t *out = Row32(aOutput, r);
    // An output cell whose own mask is zero is skipped entirely and keeps whatever aOutput held.
    const int32_t *ownMask = aMask ? mask[size_t(h)] : nullptr;
    for (int32_t c = 0; c < W; ++c) {
      if (ownMask && ownMask[c] == 0)
        continue;
      const int32_t *cc = &cols[size_t(c) * size_t(b)];
      double s = 0.0;
      bool hole = false;
      const double *w = weights.data();
      for (int32_t k = 0; k < b && !hole; ++k) {
        const int32_t *src = in[size_t(k)];
        const int32_t *msk = mask[size_t(k)];
        for (int32_t i = 0; i < b; ++i, ++w) {
          const int32_t col = cc[i];
          const int32_t v = src[col];
          // A neighbour counts as a hole when masked out or, with no mask, when zero. With
          // aStopAtHole the whole cell takes aHoleValue; otherwise that neighbour is just left
          // out, and the weights are not rescaled.
          if (msk ? msk[col] == 0 : v == 0) {
            if (aStopAtHole) {
              hole = true;
              break;
            }
            continue;
          }
          // Inputs are thousandths, so the sum is in plain units.
          s += *w * (v / 1000.0);
        }
      }
      if (hole) {
        out[c] = aHoleValue;
        continue;
      }
      if (aArcTan)
        s = std::atan(FTanFactor * s);
      // Back to thousandths, e.g. s = 0.5 stores 500.
      out[c] = RoundCell(s * 1000.0);
    }
    // Rows below the stopping row keep their old content.
    if (!StepProgress())
      return false;
  }
  return true;
}

// ---------------------------------------------------------------- segmentation

void TAutoTracer::RunSegmentation() {
  // Stays false unless the rewrite loop is reached, so callers can tell whether the image was
  // changed.
  FImageRewritten = false;
  StartRun();
  if (!MakeWorkArrays())
    return;
  try {
    FBlurMatrix = BlurMatrix(FBlurSize, FQFactor);
    // All of this run's work is inside the ortho branch; with FUseOrtho off, it only makes and
    // frees the arrays.
    FContMatrixX = DerivativeMatrixX(0.025);
    FContMatrixY = DerivativeMatrixY(0.025);
    if (FUseOrtho) {
      CopyInput(*FArrayData, 10);
      // The image itself serves as mask: cells that are zero there lie outside the data.
      TArray *mask = FArrayImage;
      const double H = FArrayImage->Height();
      // Blur and each derivative take 30 percent and the rewrite 10, with one step per row.
      StartProgress(0, 30 / H);
      if (!Stopped())
        Convolve(*FWork[waImage], *FWork[waBlur], mask, FBlurMatrix, true, 0, false);
      StartProgress(30, 30 / H);
      // Derivative holes get AT_NO_VALUE rather than 0, so the rewrite can tell missing gradients
      // from flat ones.
      if (!Stopped())
        Convolve(*FWork[waBlur], *FWork[waContX], mask, FContMatrixX, true, AT_NO_VALUE, true);
      StartProgress(60, 30 / H);
      if (!Stopped())
        Convolve(*FWork[waBlur], *FWork[waContY], mask, FContMatrixY, true, AT_NO_VALUE, true);
      StartProgress(90, 10 / H);
      if (!Stopped()) {
        FImageRewritten = true;
        for (int32_t r = 0; r < FArrayImage->Height(); ++r) {
          int32_t *img = Row32(*FArrayImage, r);
          const int32_t *gx = Row32(*FWork[waContX], r);
          const int32_t *gy = Row32(*FWork[waContY], r);
          for (int32_t c = 0; c < FArrayImage->Width(); ++c) {
            if (img[c] == 0)
              continue;
            // A cell inside the data never becomes 0, because 0 marks outside in the image.
            int32_t v = 1;
            if (gx[c] != AT_NO_VALUE && gy[c] != AT_NO_VALUE) {
              // Gradient length times contrast, e.g. gx 2000 and gy 1500 give 2.5, which with
              // FContrast 40 is 100.
              v = ClampToByte(Round32(std::hypot(gx[c] / 1000.0, gy[c] / 1000.0) * FContrast));
              if (FNegative)
                v = 255 - v;
              if (v == 0)
                v = 1;
            }
            // 65793 is 1 + 256 + 65536, so the product repeats v in each of the three low bytes
            // (100 gives 0x646464).
            img[c] = v * 65793;
          }
          // No poll here, so once started the rewrite runs to the last row.
          StepProgress(false);
        }
      }
    }
  } catch (const std::exception &) {
    DoError(AT_ERR_RUN);
  }
  // Runs on success, stop and failure alike, so no work files outlive the run.
  ReleaseWorkArrays();
}

// ---------------------------------------------------------------- tracing runs

void TAutoTracer::RunContour(bool aExport) {
  // RunTracing does not reset the run state itself, so each entry point calls StartRun first.
  StartRun();
  RunTracing(aExport, false);
}

void TAutoTracer::RunVectorize() {
  // Vectorising always works on the image, never on ortho data.
  FUseOrtho = false;
  StartRun();
  RunTracing(false, true);
}

void TAutoTracer::RunTracing(bool aExport, bool aLineMatrices) {
  if (!MakeWorkArrays())
    return;
  try {
    FBlurMatrix = BlurMatrix(FBlurSize, FQFactor);
    if (aLineMatrices) {
      // These sum three cells in a column or row instead of taking a difference.
      FContMatrixX = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
      FContMatrixY = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
    } else {
      // Ortho data is copied at a factor of 10 instead of 1000; the derivative scale is chosen per
      // mode here.
      const double scale = FUseOrtho ? 0.1 : 1.0;
      FContMatrixX = DerivativeMatrixX(scale);
      FContMatrixY = DerivativeMatrixY(scale);
    }
    if (FUseOrtho)
      CopyInput(*FArrayData, 10);
    else
      CopyInput(*FArrayImage, 1000);
    Pipeline(aExport);
  } catch (const std::exception &) {
    // The run ends here; what it made so far is dropped with its work files.
    DoError(AT_ERR_RUN);
  }
  ReleaseWorkArrays();
}

void TAutoTracer::ComputeDirections() {
  // The magnitude overwrites the work image, which is no longer needed once the blur is done.
  TArray &mag = *FWork[waImage];
  const int32_t W = mag.Width(), H = mag.Height();
  for (int32_t r = 0; r < H; ++r) {
    const int32_t *gxr = Row32(*FWork[waContX], r);
    const int32_t *gyr = Row32(*FWork[waContY], r);
    int32_t *m = Row32(mag, r);
    int32_t *t1 = Row32(*FWork[waTau1], r);
    int32_t *t2 = Row32(*FWork[waTau2], r);
    for (int32_t c = 0; c < W; ++c) {
      // A missing gradient gives a missing magnitude and zero angles.
      if (gxr[c] == AT_NO_VALUE || gyr[c] == AT_NO_VALUE) {
        m[c] = AT_NO_VALUE;
        t1[c] = 0;
        t2[c] = 0;
        continue;
      }
      const double gx = gxr[c] / 1000.0, gy = gyr[c] / 1000.0;
      // Thousandths; the extra factor 100 in ortho mode makes up for the input factor of 10
      // against 1000 (10 x 100 = 1000).
      m[c] = RoundCell(std::sqrt(gx * gx + gy * gy) * 1000.0 * (FUseOrtho ? 100.0 : 1.0));
      // Angle in degrees within (-90, 90]; gx = 0 is taken as 90.
      const double a = gx != 0.0 ? std::atan(gy / gx) * 180.0 / std::numbers::pi : 90.0;
      int32_t cls;
      // Quantised to 0, 45, -45 or 90, e.g. 30 gives 45, -80 gives 90 and 10 gives 0.
      if (a >= 0)
        cls = a < 22.5 ? 0 : (a < 67.5 ? 45 : 90);
      else
        cls = a > -22.5 ? 0 : (a > -67.5 ? -45 : 90);
      t1[c] = cls;
      // Full direction in [0, 360) from the signs, e.g. gx = -1 and gy = 1 give a = -45, so dir =
      // 180 - 45 = 135.
      const double ca = std::fabs(a);
      double dir;
      if (gx < 0)
        dir = gy < 0 ? 180 + ca : 180 - ca;
      else if (gx > 0)
        dir = gy < 0 ? 360 - ca : ca;
      else
        dir = gy < 0 ? 270 : 90;
      // Stored in thousandths of a degree for tracing.
      t2[c] = RoundCell(dir * 1000.0);
    }
    if (!StepProgress())
      return;
  }
}

void TAutoTracer::SuppressNonMaxima(TArray &aMagnitude, TArray &aClass, TArray &aLine) {
  const int32_t W = aMagnitude.Width(), H = aMagnitude.Height();
  for (int32_t r = 0; r < H; ++r) {
    // Rows above and below, clamped, so border rows compare against themselves.
    const int32_t *rows[3] = {Row32(aMagnitude, Clamp(r - 1, 0, H - 1)), Row32(aMagnitude, r),
                              Row32(aMagnitude, Clamp(r + 1, 0, H - 1))};
    const int32_t *cls = Row32(aClass, r);
    int32_t *line = Row32(aLine, r);
    for (int32_t c = 0; c < W; ++c) {
      const int32_t cl = Clamp(c - 1, 0, W - 1), cr = Clamp(c + 1, 0, W - 1);
      const double m = rows[1][c] / 1000.0;
      double n1, n2;
      // Class 90 compares above and below, 45 above-left and below-right, -45 above-right and
      // below-left, and anything else left and right.
      switch (cls[c]) {
      case 90:
        n1 = rows[0][c];
        n2 = rows[2][c];
        break;
      case 45:
        n1 = rows[0][cl];
        n2 = rows[2][cr];
        break;
      case -45:
        n1 = rows[0][cr];
        n2 = rows[2][cl];
        break;
      default:
        n1 = rows[1][cl];
        n2 = rows[1][cr];
        break;
      }
      // Only strict maxima survive, so both cells of an equal pair are dropped. The kept value is
      // in plain units, e.g. magnitude 12345 stores 12.
      line[c] = (m > n1 / 1000.0 && m > n2 / 1000.0) ? RoundCell(m) : 0;
    }
    if (!StepProgress())
      return;
  }
}

// Each 2x2 block with all four cells set loses its weakest cell; on ties the first in order a[c],
// a[c+1], b[c], b[c+1] goes. Blocks are visited in place, top-left to bottom-right, so an earlier
// removal can spare a later block.
void TAutoTracer::ThinLines(TArray &aLine) {
  const int32_t W = aLine.Width(), H = aLine.Height();
  for (int32_t r = 0; r + 1 < H; ++r) {
    int32_t *a = Row32(aLine, r);
    int32_t *b = Row32(aLine, r + 1);
    for (int32_t c = 0; c + 1 < W; ++c) {
      int32_t *cells[4] = {&a[c], &a[c + 1], &b[c], &b[c + 1]};
      if (*cells[0] == 0 || *cells[1] == 0 || *cells[2] == 0 || *cells[3] == 0)
        continue;
      int32_t *least = cells[0];
      for (int k = 1; k < 4; ++k)
        if (*cells[k] < *least)
          least = cells[k];
      *least = 0;
    }
  }
}

void TAutoTracer::PaintGrey(TArray &aSource, int32_t aDivisor, double aGain) {
  for (int32_t r = 0; r < FArrayImage->Height(); ++r) {
    const int32_t *s = Row32(aSource, r);
    int32_t *d = Row32(*FArrayImage, r);
    for (int32_t c = 0; c < FArrayImage->Width(); ++c) {
      // Missing values paint black, and other values are divided and rounded before Grey.
      const int64_t g = s[c] == AT_NO_VALUE ? 0 : (aDivisor == 1 ? s[c] : Round64(s[c] / double(aDivisor)));
      d[c] = Grey(g, aGain) * 65793;
    }
  }
}

void TAutoTracer::WriteCheckImage(const std::string &aSuffix, const TCheckRowFill &aRowFill,
                                  const TATContours *aContourPixels) {
  // The check file is the export name without its extension plus the suffix, e.g. "out.dxf" with
  // "_G.bmp" gives "out_G.bmp".
  std::filesystem::path base(FExportFileName);
  base.replace_extension();
  TBMPHardLine bmp;
  bmp.CreateBMP(base.string() + aSuffix, FArrayImage->Width(), FArrayImage->Height(), 1000, 32);
  if (bmp.ErrorCode() != 0)
    return;  // a check image that cannot be written is left out
  const int32_t W = FArrayImage->Width();
  std::vector<uint32_t> pixels(static_cast<size_t>(W));
  // With no row filler the rows stay as CreateBMP left them.
  for (int32_t r = 0; r < FArrayImage->Height() && aRowFill; ++r) {
    uint8_t *row = bmp.GetScanLine(r);
    if (!row)
      break;
    aRowFill(r, pixels.data());
    std::memcpy(row, pixels.data(), pixels.size() * 4);
  }
  // Contour pixels: 255 in the lowest byte of each point's pixel.
  if (aContourPixels)
    for (int32_t i = 0; i < aContourPixels->Count(); ++i)
      for (const RATPoint &p : aContourPixels->GetContour(i).Points())
        if (uint8_t *row = bmp.GetScanLine(p.Y); row && p.X >= 0 && p.X < W) {
          // A full 4-byte cell is written at the point's column; rows out of range are skipped by
          // the null check.
          const uint32_t v = 255;
          std::memcpy(row + size_t(p.X) * 4, &v, 4);
        }
  bmp.Close();
}

void TAutoTracer::Pipeline(bool aExport) {
  const int32_t W = FArrayImage->Width(), H = FArrayImage->Height();
  // In ortho mode the image masks the blur, holes stop all three convolutions and the derivatives
  // go through arctan.
  const bool ortho = FUseOrtho;
  TArray *mask = ortho ? FArrayImage : nullptr;
  // Each stage up to tracing takes 10 percent of progress, stepped per row.
  StartProgress(0, 10.0 / H);
  if (!Stopped())
    Convolve(*FWork[waImage], *FWork[waBlur], mask, FBlurMatrix, ortho, 0, false);
  // Holes of the derivatives are judged by the blurred values.
  StartProgress(10, 10.0 / H);
  if (!Stopped())
    Convolve(*FWork[waBlur], *FWork[waContX], nullptr, FContMatrixX, ortho, 0, ortho);
  StartProgress(20, 10.0 / H);
  if (!Stopped())
    Convolve(*FWork[waBlur], *FWork[waContY], nullptr, FContMatrixY, ortho, 0, ortho);
  // The blur is freed before the two direction arrays are made, keeping no more than five arrays
  // at once.
  ReleaseArray(waBlur);
  GiveStorage(waTau1, 4);
  GiveStorage(waTau2, 4);
  StartProgress(30, 10.0 / H);
  if (!Stopped())
    ComputeDirections();
  ReleaseArray(waContX);
  ReleaseArray(waContY);
  const double k = DisplayGain();
  // From here the image becomes the display output, left black unless a Show option paints it.
  FArrayImage->Clear();
  if (FShowGradients && !Stopped())
    PaintGrey(*FWork[waImage], 1000, k);
  // waLine is made only after the derivative arrays are freed.
  GiveStorage(waLine, 4);
  StartProgress(40, 10.0 / H);
  if (!Stopped())
    SuppressNonMaxima(*FWork[waImage], *FWork[waTau1], *FWork[waLine]);
  if (!Stopped())
    ThinLines(*FWork[waLine]);
  // The direction classes are needed only by non-maximum suppression.
  ReleaseArray(waTau1);
  if (FShowPixelLines)
    PaintGrey(*FWork[waLine], 1, k);
  if (aExport) {
    TArray &mag = *FWork[waImage];
    TArray &line = *FWork[waLine];
    WriteCheckImage("_G.bmp", [&](int32_t r, uint32_t *aOut) {
      const int32_t *m = Row32(mag, r);
      for (int32_t c = 0; c < W; ++c)
        aOut[c] = uint32_t(Grey(m[c] == AT_NO_VALUE ? 0 : Round64(m[c] / 1000.0), k)) * 65793u;
    });
    WriteCheckImage("_L.bmp", [&](int32_t r, uint32_t *aOut) {
      const int32_t *l = Row32(line, r);
      for (int32_t c = 0; c < W; ++c)
        aOut[c] = uint32_t(Grey(l[c], k)) * 65793u;
    });
  }
  // Tracing relies on a mask of zeros meaning unvisited, hence the Clear.
  GiveStorage(waMask, 1);
  FWork[waMask]->Clear();
  StartProgress(50, 10.0 / H);
  if (!Stopped())
    TraceContours(*FWork[waLine], *FWork[waTau2], *FWork[waMask]);
  ReleaseArray(waLine);
  ReleaseArray(waMask);
  ReleaseArray(waTau2);
  if (!Stopped() && FContours->Count() > 0) {
    // The last 40 percent is spread per contour, but only FilterShortContours steps it.
    StartProgress(60, 40.0 / FContours->Count());
    ComputeContourStatistics();
    FilterContours();
    FilterShortContours();
  }
  // Contour points are still whole cells here; RefineSubPixel later scales them by 1000, so the
  // marking has to come first.
  if (FShowPixels && !Stopped())
    for (int32_t i = 0; i < FContours->Count(); ++i)
      for (const RATPoint &p : FContours->GetContour(i).Points())
        Row32(*FArrayImage, p.Y)[p.X] = 255;
  if (aExport)
    WriteCheckImage("_P.bmp", nullptr, FContours.get());
  // Refinement reads magnitudes, so it has to come before waImage is freed.
  if (!Stopped())
    RefineSubPixel(*FWork[waImage]);
  ReleaseArray(waImage);
  if (aExport && !Stopped()) {
    // Points are already in thousandths here; this converts them in place, so after an export
    // FContours holds drawing coordinates.
    ToDrawingCoordinates(H);
    TATContourToDXF v;
    v.SetDeltaArc(FDeltaArc);
    v.SetDeltaLine(FDeltaLine);
    v.SetContours(FContours.get());
    v.SetMethod(FMethod);
    v.SetMinRadius(FMinRadius);
    v.SetUseWidth(FUseWidth);
    v.SetWidthAccurasy(FWidthAccuracy);
    v.SetWidthCount(FWidthCount);
    v.SetWidthMax(FWidthMax);
    v.SetWidthMin(FWidthMin);
    v.SetOutputFileName(FExportFileName);
    v.Convert();
    // A converter failure is passed on with the converter's own code.
    if (v.ErrorCode() != 0)
      DoError(v.ErrorCode());
  }
}

// ---------------------------------------------------------------- contours

void TAutoTracer::TraceContours(TArray &aLine, TArray &aDirection, TArray &aMask) {
  // Mask values: 0 unvisited, 100 entered during a walk, 255 a walk's start cell or a contour
  // fully done.
  const int32_t W = aLine.Width(), H = aLine.Height();
  FContours->Clear();
  FWIm1 = W - 1;
  FHIm1 = H - 1;
  // Running sums of the contours being traced, and which are finished.
  std::vector<int64_t> lightSum;
  std::vector<double> angleSum;
  std::vector<bool> finished;
  auto line = [&](int32_t x, int32_t y) { return Row32(aLine, y)[x]; };
  // Directions come back from thousandths to whole degrees.
  auto angle = [&](int32_t x, int32_t y) { return Round32(Row32(aDirection, y)[x] / 1000.0); };
  auto maskAt = [&](int32_t x, int32_t y) -> uint8_t & { return Row8(aMask, y)[x]; };
  auto addContour = [&] {
    FContours->AddContour();
    lightSum.push_back(0);
    angleSum.push_back(0);
    finished.push_back(false);
  };
  auto addPoint = [&](int32_t aContour, const RATPoint &p) {
    FContours->GetContour(aContour).AddPoint(p);
    lightSum[size_t(aContour)] += p.C;
    angleSum[size_t(aContour)] += p.A;
  };
  auto finish = [&](int32_t aContour) {
    TATContour &c = FContours->GetContour(aContour);
    const double n = std::max<int32_t>(c.Count(), 1);
    c.SetAverageLight(Round32(double(lightSum[size_t(aContour)]) / n));
    c.SetAverageAngle(angleSum[size_t(aContour)] / n);
    finished[size_t(aContour)] = true;
  };
  // Closer light to L0 wins with FPriorityLight; otherwise the smaller angular gap to A0 wins.
  auto better = [&](int32_t v, int32_t a, int32_t bL, int32_t bA, int32_t L0, int32_t A0) {
    return FPriorityLight ? std::abs(v - L0) < std::abs(bL - L0) : AngleDistance(a, A0) < AngleDistance(bA, A0);
  };

  // L0 and A0 are the cell's own light and angle; Round counts branches taken from it, and P is
  // the contour receiving the latest branch.
  struct TFrame {
    int32_t X, Y;
    int32_t L0, A0;
    int32_t Round = 0;
    int32_t P = -1;
  };
  std::vector<TFrame> stack;
  // The point goes to the newest contour. The start cell is marked 255 by the caller, while later
  // cells are marked 100.
  auto enter = [&](int32_t x, int32_t y, bool first) {
    TFrame f{x, y, line(x, y), angle(x, y)};
    addPoint(FContours->Count() - 1, {x, y, f.L0, f.A0});
    if (!first)
      maskAt(x, y) = 100;
    stack.push_back(f);
  };

  // The outer border is never traced, as neighbours are taken only one cell further in.
  for (int32_t r = 1; r + 1 < H; ++r) {
    const int32_t *lineRow = Row32(aLine, r);
    const uint8_t *maskRow = Row8(aMask, r);
    for (int32_t c = 1; c + 1 < W; ++c) {
      if (lineRow[c] == 0 || maskRow[c] == 255)
        continue;
      addContour();
      maskAt(c, r) = 255;
      enter(c, r, true);
      // The walk, depth first, with its own stack of cells.
      while (!stack.empty()) {
        TFrame &f = stack.back();
        int32_t j = 0, k = 0;
        bool haveBest = false;
        RATPoint best{};
        struct TCand {
          bool Is = false;
          int32_t V = 0, A = 0;
          uint8_t M = 0;
        } cand[9];
        // A candidate must lie one cell inside the border, be a line cell not marked 100, and stay
        // within FDeltaLight and FDeltaAngle of the current cell. j counts candidates, k the
        // unvisited ones; best is chosen among all, including finished cells.
        for (int32_t code = 0; code < 9; ++code) {
          const int32_t x = f.X + code % 3 - 1, y = f.Y + code / 3 - 1;
          if (x < 1 || y < 1 || x > FWIm1 - 1 || y > FHIm1 - 1)
            continue;
          const int32_t v = line(x, y);
          if (v == 0)
            continue;
          const uint8_t m = maskAt(x, y);
          if (m == 100)
            continue;
          const int32_t a = angle(x, y);
          if (!(std::abs(v - f.L0) < FDeltaLight) || !AngleNear(a, f.A0, FDeltaAngle))
            continue;
          cand[code] = {true, v, a, m};
          ++j;
          if (m == 0)
            ++k;
          if (!haveBest || better(v, a, best.C, best.A, f.L0, f.A0)) {
            best = {x, y, v, a};
            haveBest = true;
          }
        }
        // The walk moves on only to an unvisited cell. Edge neighbours are tried first, diagonals
        // only when no edge neighbour qualifies, and ties go to the earlier code in FOrder.
        if (j > 0 && k > 0) {
          int32_t chosen = -1;
          for (int32_t pass = 0; pass < 2 && chosen < 0; ++pass)
            for (int32_t pos = pass * 4; pos < pass * 4 + 4; ++pos) {
              const int32_t code = FOrder[size_t(pos)];
              const TCand &cd = cand[code];
              if (!cd.Is || cd.M != 0)
                continue;
              if (chosen < 0 || better(cd.V, cd.A, cand[chosen].V, cand[chosen].A, f.L0, f.A0))
                chosen = code;
            }
          // Example: contour P holds A, B, J, C, D with junction J. The new contour gets D, C, J,
          // P is cut to A, B, J, and a third contour starts at J for the next branch.
          if (f.Round > 0) {
            // A junction: the branch walked first becomes a contour of its
            // own, running back to here, and its contour ends here.
            addContour();
            const int32_t n = FContours->Count() - 1;
            TATContour &p = FContours->GetContour(f.P);
            int32_t cut = p.Count();
            for (int32_t i = p.Count() - 1; i >= 0; --i) {
              const RATPoint pt = p.GetPoint(i);
              addPoint(n, pt);
              cut = i;
              if (pt.X == f.X && pt.Y == f.Y)
                break;
            }
            finish(n);
            p.SetCount(cut + 1);
            addContour();
            addPoint(FContours->Count() - 1, {f.X, f.Y, f.L0, f.A0});
          }
          // The branch about to be entered appends to this contour.
          f.P = FContours->Count() - 1;
          ++f.Round;
          enter(f.X + chosen % 3 - 1, f.Y + chosen / 3 - 1, false);
          continue;
        }
        // The walk ends here; only a walk that met no junction finishes.
        if (f.Round == 0) {
          const int32_t last = FContours->Count() - 1;
          // A dead end still appends the best candidate even if already done, so the contour can
          // join onto an earlier one.
          if (j > 0)
            addPoint(last, best);
          finish(last);
          // Marking the whole contour 255 keeps its cells from starting new contours.
          for (const RATPoint &p : FContours->GetContour(last).Points())
            maskAt(p.X, p.Y) = 255;
        }
        // Back to the previous cell, which then tries its remaining neighbours.
        stack.pop_back();
      }
    }
    // Stopping ends the scan, but the loop below still gives averages to every contour made so
    // far.
    if (!StepProgress())
      break;
  }
  // Contours touched by junctions are never finished inside the walk; they get their averages
  // here.
  for (int32_t i = 0; i < FContours->Count(); ++i)
    if (!finished[size_t(i)])
      finish(i);
}

void TAutoTracer::ComputeContourStatistics() {
  for (int32_t i = 0; i < FContours->Count(); ++i) {
    TATContour &c = FContours->GetContour(i);
    const int32_t n = c.Count();
    // Two points or fewer give no spread, so both measures are set to 0.
    if (n <= 2) {
      c.SetSDAngle(0);
      c.SetSDLight(0);
      continue;
    }
    const auto &p = c.Points();
    std::vector<double> d(size_t(n - 1));
    double sum = 0;
    for (int32_t k = 0; k + 1 < n; ++k) {
      double dk = p[size_t(k + 1)].A - p[size_t(k)].A;
      // A step larger than 360 - FDeltaAngle is taken across the wrap: its size becomes 360 - |dk|
      // and its sign stays, e.g. 345 becomes 15.
      if (std::fabs(dk) > 360 - FDeltaAngle)
        dk = (dk > 0 ? 1 : -1) * (360 - std::fabs(dk));
      d[size_t(k)] = dk;
      sum += dk;
    }
    // Mean step; the angle spread is taken over the n - 1 steps around this mean.
    const double m = sum / (n - 1);
    double sa = 0, sl = 0;
    for (int32_t k = 0; k + 1 < n; ++k) {
      sa += (d[size_t(k)] - m) * (d[size_t(k)] - m);
      // Light spread against the contour's average, over the first n - 1 points.
      const double dl = p[size_t(k)].C - double(c.AverageLight());
      sl += dl * dl;
    }
    c.SetSDAngle(std::sqrt(sa / (n - 1)));
    c.SetSDLight(std::sqrt(sl / (n - 1)));
  }
}

void TAutoTracer::FilterContours() {
  for (int32_t i = 0; i < FContours->Count(); ++i) {
    TATContour &c = FContours->GetContour(i);
    if (c.AverageLight() < FThresholdLight || c.SDAngle() > FThresholdSDAngle || c.SDLight() > FThresholdSDLight)
      c.Clear();
  }
}

void TAutoTracer::FilterShortContours() {
  // Contours by the position of their first and last points, in list order;
  // a contour emptied on the way drops out by its count.
  auto key = [](const RATPoint &p) { return (uint64_t(uint32_t(p.X)) << 32) | uint32_t(p.Y); };
  std::unordered_map<uint64_t, std::vector<int32_t>> ends;
  const int32_t count = FContours->Count();
  for (int32_t i = 0; i < count; ++i) {
    const TATContour &c = FContours->GetContour(i);
    if (c.Count() == 0)
      continue;
    ends[key(c.Points().front())].push_back(i);
    // A closed contour is listed only once under its shared end.
    if (key(c.Points().back()) != key(c.Points().front()))
      ends[key(c.Points().back())].push_back(i);
  }
  int32_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    TATContour &c = FContours->GetContour(i);
    bool counted = true;
    // Contours of zero or one point are cleared and still counted for progress.
    if (c.Count() <= 1) {
      c.Clear();
    } else {
      const RATPoint s = c.Points().front(), e = c.Points().back();
      // A closed loop of fewer than 4 points is cleared without counting.
      if (s.X == e.X && s.Y == e.Y && c.Count() < 4) {
        c.Clear();
        counted = false;
      } else {
        // The first partner of each end in list order; the search stops at
        // the later of the two, and each end keeps its last partner up to there.
        auto partners = [&](uint64_t aKey) {
          std::vector<int32_t> list;
          auto it = ends.find(aKey);
          if (it != ends.end())
            for (int32_t o : it->second)
              if (o != i && FContours->GetContour(o).Count() > 0)
                list.push_back(o);
          return list;
        };
        // Partners are checked at this moment, so contours cleared earlier in this loop no longer
        // link.
        const std::vector<int32_t> ps = partners(key(s)), pe = partners(key(e));
        bool startLinked = !ps.empty(), endLinked = !pe.empty();
        if (startLinked && endLinked) {
          const int32_t stop = std::max(ps.front(), pe.front());
          int32_t os = -1, oe = -1;
          for (int32_t o : ps)
            if (o <= stop)
              os = o;
          for (int32_t o : pe)
            if (o <= stop)
              oe = o;
          // Both ends resting on the same contour make a short loop when the combined length is
          // below FThresholdLength, e.g. 5 + 4 = 9 < 12; such a contour counts as unlinked.
          if (os == oe && c.Count() + FContours->GetContour(os).Count() < FThresholdLength)
            startLinked = endLinked = false;
        }
        // A contour linked at both ends survives at any length; otherwise it needs
        // FThresholdLength points.
        if (!(startLinked && endLinked) && c.Count() < FThresholdLength)
          c.Clear();
      }
    }
    if (counted) {
      // The position advances for every counted contour, but is reported and polled only every
      // 10000.
      FProcPos += FProcStep;
      if (++done % 10000 == 0) {
        Fire(FOnProcChange, Round32(FProcPos));
        if (!Poll())
          return;
      }
    }
  }
}

void TAutoTracer::RefineSubPixel(TArray &aMagnitude) {
  // After this, point coordinates are in thousandths of a cell.
  const int32_t W = aMagnitude.Width(), H = aMagnitude.Height();
  for (int32_t i = 0; i < FContours->Count(); ++i) {
    TATContour &c = FContours->GetContour(i);
    for (RATPoint &p : c.Points()) {
      double v[9];
      int32_t cx[9], cy[9], n = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t x = p.X + dx, y = p.Y + dy;
          if (x < 0 || y < 0 || x >= W || y >= H)
            continue;
          const double m = Row32(aMagnitude, y)[x] / 1000.0;
          // Zero magnitudes are left out of the neighbourhood.
          if (m == 0)
            continue;
          v[n] = m;
          cx[n] = x;
          cy[n] = y;
          ++n;
        }
      if (n == 0)
        continue;
      const double vmin = *std::min_element(v, v + n), vmax = *std::max_element(v, v + n);
      double sw = 0, sx = 0, sy = 0;
      for (int32_t k = 0; k < n; ++k) {
        // The weakest neighbour weighs 0; when all are equal, each weighs 1. Example, power 1: x
        // 9, 10, 11 with values 2, 6, 4 give weights 0, 4, 2, so x = 62 / 6 = 10.333, stored as
        // 10333.
        const double w = vmax != vmin ? std::pow(v[k] - vmin, FSubPixelPower) : 1.0;
        sw += w;
        sx += w * cx[k];
        sy += w * cy[k];
      }
      // With sub-pixel off, the point is only scaled to thousandths.
      if (FUseSubPixel && sw > 0) {
        p.X = RoundCell(1000.0 * sx / sw);
        p.Y = RoundCell(1000.0 * sy / sw);
      } else {
        p.X = RoundCell(1000.0 * p.X);
        p.Y = RoundCell(1000.0 * p.Y);
      }
    }
  }
}

void TAutoTracer::ToDrawingCoordinates(int32_t aHeight) {
  for (int32_t i = 0; i < FContours->Count(); ++i)
    for (RATPoint &p : FContours->GetContour(i).Points()) {
      // Rows count downward, so y is flipped: with H = 100, p.Y 10000 (row 10) gives y = 89.
      const double x = p.X / 1000.0, y = (aHeight - 1) - p.Y / 1000.0;
      // Offset by the snap origin and scaled to millionths. A value beyond 32 bits throws, and
      // RunTracing reports it as AT_ERR_RUN.
      p.X = RoundCell((FSnap.X + x) * FSnap.Scale * 1000000.0);
      p.Y = RoundCell((FSnap.Y + y) * FSnap.Scale * 1000000.0);
    }
}
