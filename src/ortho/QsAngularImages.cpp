/*
 * Builds angular pictures, in which a pixel is a cell of azimuth and elevation res radians wide,
 * and averages the colours that land in each cell. TQsOrthoScanCreator walks the level-0 points of
 * one open scan catalog. It turns each point into a direction from the scanner in the frame given
 * by FParams, bins it and saves a 24-bit BMP. TQsPhotoScanCreator reprojects a 24-bit photo with
 * focal length f in pixels into such a grid, kept in FPhotoScan. Both accumulate in TAngularSums
 * and report progress through OnProcChange. Both honour pause and stop through WaitWhilePaused,
 * and set error code 0 at the start, then kErrAngularStopped or kErrAngularImage.
 */
#include "ortho/QsAngularImages.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "foundation/vrxMatrix.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/System.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// Pictures are saved at this resolution.
constexpr uint32_t kPictureResolution = 1000;

// Per pixel of an angular picture: the sums of the three colour bytes and
// the number of contributions.
class TAngularSums {
public:
  // Zeroed sums for aPixels pixels; throws when they do not fit in memory.
  void Create(int64_t aPixels) {
    // Each pixel takes 28 bytes: three 8-byte sums and one 4-byte count. Dividing back detects a
    // wrapped product, and the total must fit in physical memory; 1000 pixels need 28000 bytes.
    const int64_t bytes = aPixels * int64_t(3 * sizeof(uint64_t) + sizeof(uint32_t));
    if (aPixels <= 0 || bytes / aPixels != int64_t(3 * sizeof(uint64_t) + sizeof(uint32_t)) ||
        bytes > platform::PhysicalMemoryBytes())
      throw std::bad_alloc();
    // The sums are interleaved, three per pixel, so pixel i uses entries 3i, 3i+1 and 3i+2.
    FSum.assign(size_t(aPixels) * 3, 0);
    FCount.assign(size_t(aPixels), 0);
  }
  // The three low bytes of aWord into pixel aIndex.
  void Add(size_t aIndex, uint32_t aWord) {
    uint64_t *s = &FSum[3 * aIndex];
    s[0] += aWord & 0xFFu;
    s[1] += (aWord >> 8) & 0xFFu;
    s[2] += (aWord >> 16) & 0xFFu;
    // The count is 32-bit; callers keep the total contributions within the uint32 range so it
    // cannot wrap.
    ++FCount[aIndex];
  }
  // Every pixel with a count gets its rounded means, byte for byte; the
  // others stay as they are.
  void WriteTo(TBMP &aPicture) const {
    const int32_t w = aPicture.Width(), h = aPicture.Height();
    for (int32_t r = 0; r < h; ++r) {
      uint8_t *row = aPicture.GetScanLine(r);
      if (!row)
        throw std::runtime_error("picture row");
      for (int32_t c = 0; c < w; ++c) {
        // The index assumes the sums were created for exactly Width x Height of this picture.
        const size_t i = size_t(r) * size_t(w) + size_t(c);
        const uint32_t n = FCount[i];
        if (n == 0)
          continue;
        // The mean is rounded per channel, for example sums of 93 over 3 contributions give 31.
        for (int k = 0; k < 3; ++k)
          row[3 * c + k] = uint8_t(std::min<int64_t>(Round64(double(FSum[3 * i + k]) / double(n)), 255));
      }
    }
  }

private:
  std::vector<uint64_t> FSum;
  std::vector<uint32_t> FCount;
};

// A picture side from a number of pixels: within what a 24-bit BMP row can
// address.
int32_t PictureSide(int64_t aPixels) {
  // A 24-bit row holds 3 bytes per pixel plus up to 3 bytes of padding and must stay within int32,
  // giving at most (2147483647 - 3) / 3 = 715827881 pixels.
  if (aPixels <= 0 || aPixels > (std::numeric_limits<int32_t>::max() - 3) / 3)
    throw std::range_error("picture size");
  return int32_t(aPixels);
}

// Rejects NaN, infinities, zero and negative values.
bool UsableAngle(double aValue) { return std::isfinite(aValue) && aValue > 0; }

} // namespace

// ------------------------------------------------------- TQsOrthoScanCreator

TQsOrthoScanCreator::TQsOrthoScanCreator() {
  // P := (Rz Rx Ry)^-1.
  const double a = kScanFrameAngleZ, b = kScanFrameAngleX, c = kScanFrameAngleY;
  // The entries v are filled row by row into a 3 x 3 matrix.
  auto fill = [](TMatrix &m, const double (&v)[9]) {
    m.CreateMatrix(3, 3);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        m.SetValue(r, k, v[3 * r + k]);
  };
  TMatrix rz, rx, ry, zx, zxy, inv;
  fill(rz, {std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1});
  fill(rx, {1, 0, 0, 0, std::cos(b), std::sin(b), 0, -std::sin(b), std::cos(b)});
  fill(ry, {std::cos(c), 0, std::sin(c), 0, 1, 0, -std::sin(c), 0, std::cos(c)});
  zx.MultiMatrix(rz, rx);
  zxy.MultiMatrix(zx, ry);
  // FParams holds the inverse of Rz * Rx * Ry, row-major.
  inv.InvertMatrix(zxy);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      FParams[3 * r + k] = inv.GetValue(r, k);
}

// Azimuth runs from the a0 axis toward a1 within [0, 2pi]; elevation lies within [-pi/2, pi/2].
// For example (0, -1, 0) gives azimuth acos(0) = pi/2, which becomes 3pi/2 because a1 < 0, and (1,
// 0, 1) gives elevation pi/4.
void TQsOrthoScanCreator::Angles(double a0, double a1, double a2, double &aAzimuth, double &aElevation) {
  const double h = std::sqrt(a0 * a0 + a1 * a1);
  if (h == 0) {
    // Straight up or straight down: the pole on the side of a2.
    aAzimuth = 0;
    aElevation = a2 < 0 ? -std::numbers::pi / 2 : std::numbers::pi / 2;
    return;
  }
  aElevation = std::atan(a2 / h);
  // Rounding can put a0 / h a hair outside [-1, 1].
  aAzimuth = std::acos(std::clamp(a0 / h, -1.0, 1.0));
  if (a1 < 0)
    aAzimuth = 2 * std::numbers::pi - aAzimuth;
}

void TQsOrthoScanCreator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsOrthoScanCreator::CreateOrthoScan(int32_t aScanNumber, const std::filesystem::path &aFileName) {
  // Clears the previous code and fires OnError with 0 before any other check.
  DoError(0);
  FPause = false;
  FStopProc = false;
  FSkippedCount = 0;
  if (!FPointsCatalog)
    return;
  const int32_t open = FPointsCatalog->Count();
  int32_t scan = -1;
  // An explicit index must be below the number of open catalogs, and -1 chooses the only open one.
  // With 3 open catalogs, -1 returns at once with the error code left at 0.
  if (aScanNumber >= 0 && aScanNumber < open)
    scan = aScanNumber;
  else if (aScanNumber == -1 && open == 1)
    scan = 0;
  if (scan < 0)
    return;
  TScanPointsCatalog *cat = FPointsCatalog->Catalog(scan);
  // Only version-20 catalogs are processed; any other returns silently.
  if (!cat || cat->CatalogVersion() != kCatalogVersion20)
    return;
  FScanNumber = scan;
  try {
    const double res = FResolution;
    if (!UsableAngle(res) || cat->CubeAccuracy() <= 0)
      throw std::range_error("resolution");
    // With res = 0.01 the picture has Round(628.3) + 1 = 629 columns and Round(314.16) + 1 = 315
    // rows, and half = 157. Elevation +pi/2 then maps to row 0 and -pi/2 to row 314.
    const int32_t columns = PictureSide(Round64(2 * std::numbers::pi / res) + 1);
    const int32_t rows = PictureSide(Round64(std::numbers::pi / res) + 1);
    const int32_t half = rows / 2;

    // Progress counts the level-0 points of the cubes with visible points.
    int64_t total = 0;
    // The cubes counted here are the ones processed below, so 100 percent matches the work done.
    for (int32_t c = 0; c < cat->CubeCount(); ++c) {
      const TScanPointsCube *cube = cat->GetCube(c);
      const TScanPointsLayer *level0 = cube ? cube->GetLayer(0) : nullptr;
      if (level0 && level0->CountVisible() > 0)
        total += level0->CountPoints();
    }
    // The per-pixel counts are 32-bit.
    if (total > std::numeric_limits<uint32_t>::max())
      throw std::range_error("point count");
    TAngularSums sums;
    sums.Create(int64_t(columns) * rows);

    // step is the percent per point; an empty scan gives 0.
    const double step = total > 0 ? 100.0 / double(total) : 0.0;
    // Progress is reported, and the pause is checked, only when counter.Add returns true.
    TQsStepCounter counter;
    const RPoint3DDbl s = cat->ScanerPos();
    // Coordinates are stored as int16 offsets from the cube minimum in units of 1 / CubeAccuracy.
    // With accuracy 1000, an offset of 2500 adds 2.5.
    const double inv = 1.0 / double(cat->CubeAccuracy());
    const bool useMatrix = cat->UseMatrix();
    const double *P = FParams;
    bool stopped = false;
    for (int32_t c = 0; c < cat->CubeCount() && !stopped; ++c) {
      TScanPointsCube *cube = cat->GetCube(c);
      TScanPointsLayer *level0 = cube ? cube->GetLayer(0) : nullptr;
      if (!level0 || level0->CountVisible() <= 0)
        continue;
      const uint32_t count = level0->CountPoints();
      // An edited cube keeps its current colours (deletions included) in
      // the working copy.
      const uint32_t *copy = nullptr;
      if (cube->Modified()) {
        cat->InitLayerData(c, 0, 0, TDataMapType::dmtCopy);
        copy = reinterpret_cast<const uint32_t *>(level0->PointsCopy());
        // The working copy holds one 4-byte colour word per level-0 point across all sessions.
        if (!copy || cube->SizeCopy() < 4 * uint64_t(count))
          throw std::runtime_error("working copy");
      }
      const RPoint3DDbl lo{cube->MinX(), cube->MinY(), cube->MinZ()};
      for (int32_t session = 0; session < level0->SessionCount() && !stopped; ++session) {
        // Sessions are mapped one at a time. Each record is kCubePointSize bytes: a colour word at
        // 0 and three int16 offsets at 4, 6 and 8.
        cat->InitLayerData(c, 0, session, TDataMapType::dmtOriginal);
        const uint32_t inSession = level0->GetCountPointsInSession(session);
        if (!level0->Points() || level0->MappedCount() < inSession)
          throw std::runtime_error("level data");
        const uint8_t *rec = level0->Points();
        const size_t first = size_t(session) * size_t(kSessionPoints);
        for (uint32_t k = 0; k < inSession; ++k, rec += kCubePointSize) {
          const uint32_t clr = copy ? copy[first + k] : LoadU32(rec);
          // Deleted points add nothing to the picture but still count toward progress.
          if ((clr & kClrKindMask) != kClrDeleted) {
            RPoint3DDbl p{lo.X + LoadI16(rec + 4) * inv, lo.Y + LoadI16(rec + 6) * inv, lo.Z + LoadI16(rec + 8) * inv};
            if (useMatrix)
              p = cat->TransformPoint(p);
            const double dx = p.X - s.X, dy = p.Y - s.Y, dz = p.Z - s.Z;
            // The direction is the row vector (dx, dy, dz) times P.
            const double a0 = dx * P[0] + dy * P[3] + dz * P[6];
            const double a1 = dx * P[1] + dy * P[4] + dz * P[7];
            const double a2 = dx * P[2] + dy * P[5] + dz * P[8];
            if (a0 == 0 && a1 == 0 && a2 == 0) {
              // A point on the scanner itself has no direction.
              ++FSkippedCount;
            } else {
              double azimuth = 0, elevation = 0;
              Angles(a0, a1, a2, azimuth, elevation);
              // Rows count downward from the top, so a higher elevation gives a smaller row.
              int64_t row = half - Round64(elevation / res);
              const int64_t col = Round64(azimuth / res);
              // With some resolutions the nadir rounds one row past the
              // last; it belongs to the last row.
              if (row == rows)
                row = rows - 1;
              if (row < 0 || row >= rows || col < 0 || col >= columns)
                throw std::range_error("pixel");
              // A colour word with zero kind bits is resolved by PointColor from its high and low
              // 16 bits; any other word is used as it stands.
              const uint32_t word =
                  (clr & kClrKindMask) == 0 ? cat->PointColor(uint16_t(clr >> 16), uint16_t(clr & 0xFFFF)) : clr;
              sums.Add(size_t(row) * size_t(columns) + size_t(col), word);
            }
          }
          if (counter.Add()) {
            Fire(FOnProcChange, Round32(double(counter.Done()) * step));
            if (WaitWhilePaused(FPause, FStopProc)) {
              stopped = true;
              break;
            }
          }
        }
      }
    }
    // Releases the mapped layer data before either the stop return or the picture save.
    cat->DeInitData();
    if (stopped) {
      // A stopped run writes no picture.
      DoError(kErrAngularStopped);
      return;
    }
    TBMPMem picture;
    // The empty path keeps the picture in memory, and the black fill leaves cells that received no
    // point at 0.
    picture.CreateBMP(std::filesystem::path(), columns, rows, kPictureResolution, 24);
    if (picture.ErrorCode() != 0)
      throw std::bad_alloc();
    picture.FillImage(0);
    sums.WriteTo(picture);
    picture.SaveBMPFile(aFileName);
    // A save error is passed on with the picture's own code; only a successful save reports 100.
    if (picture.ErrorCode() != 0)
      DoError(picture.ErrorCode());
    else
      Fire(FOnProcChange, 100);
  } catch (const std::exception &) {
    cat->DeInitData();
    DoError(kErrAngularImage);
  }
}

// ------------------------------------------------------- TQsPhotoScanCreator

TQsPhotoScanCreator::TQsPhotoScanCreator() : FPhotoScan(std::make_unique<TBMPMem>()) {}

TQsPhotoScanCreator::~TQsPhotoScanCreator() = default;

void TQsPhotoScanCreator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsPhotoScanCreator::CreatePhotoScan() {
  DoError(0);
  FPause = false;
  FStopProc = false;
  // Closing the earlier result first means a failed run leaves no picture in FPhotoScan.
  FPhotoScan->Close();
  try {
    if (!FPhoto || FPhoto->PixelFormat() != 24 || FPhoto->Width() <= 0 || FPhoto->Height() <= 0)
      throw std::range_error("photo");
    const double res = FResolution, f = FFocus;
    if (!UsableAngle(res) || !UsableAngle(f))
      throw std::range_error("resolution or focus");
    const int32_t w = FPhoto->Width(), h = FPhoto->Height();
    // Each target pixel counts at most every photo pixel.
    if (int64_t(w) * h > std::numeric_limits<uint32_t>::max())
      throw std::range_error("photo size");
    const int32_t cx = w / 2, cy = h / 2;
    auto cell = [res](double aAngle) { return Round64(aAngle / res); };
    // The extents come from the outermost pixels, dx = -cx and dx = w - cx - 1. With w = 1000, f =
    // 1000 and res = 0.001 they are -464 and 463, so tw = 928.
    const int64_t c0 = cell(std::atan(-cx / f)), c1 = cell(std::atan((w - cx - 1) / f));
    const int64_t r0 = cell(std::atan(-cy / f)), r1 = cell(std::atan((h - cy - 1) / f));
    const int32_t tw = PictureSide(c1 - c0 + 1), th = PictureSide(r1 - r0 + 1);
    TAngularSums sums;
    sums.Create(int64_t(tw) * th);
    FPhotoScan->CreateBMP(std::filesystem::path(), tw, th, kPictureResolution, 24);
    if (FPhotoScan->ErrorCode() != 0)
      throw std::bad_alloc();
    FPhotoScan->FillImage(0);

    // What depends on the column alone.
    std::vector<int64_t> column(static_cast<size_t>(w));
    // The row uses the elevation of the ray through (x, y): atan(dy / sqrt(dx^2 + f^2)). This is
    // largest in size at dx = 0, where r0 and r1 were taken, so a photo row bends in the target.
    std::vector<double> slant(static_cast<size_t>(w));
    for (int32_t x = 0; x < w; ++x) {
      const double dx = x - cx;
      column[size_t(x)] = cell(std::atan(dx / f)) - c0;
      slant[size_t(x)] = std::sqrt(dx * dx + f * f);
    }
    double progress = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *src = FPhoto->GetScanLine(y);
      if (!src)
        throw std::runtime_error("photo row");
      const double dy = y - cy;
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t *px = src + 3 * size_t(x);
        // A pixel whose three bytes are all 0 is skipped.
        if (px[0] + px[1] + px[2] == 0)
          continue; // black is no data
        const int64_t col = column[size_t(x)];
        const int64_t row = cell(std::atan(dy / slant[size_t(x)])) - r0;
        if (col < 0 || col >= tw || row < 0 || row >= th)
          throw std::range_error("pixel");
        sums.Add(size_t(row) * size_t(tw) + size_t(col),
                 uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16);
      }
      // Progress and the pause check run once per photo row. A stop returns with the target
      // created and filled black but without the averaged colours.
      progress += 100.0 / h;
      Fire(FOnProcChange, Round32(progress));
      if (WaitWhilePaused(FPause, FStopProc)) {
        DoError(kErrAngularStopped);
        return;
      }
    }
    // The result stays in FPhotoScan for the caller.
    sums.WriteTo(*FPhotoScan);
  } catch (const std::exception &) {
    FPhotoScan->Close();
    DoError(kErrAngularImage);
  }
}
