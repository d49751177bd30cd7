/*
 * Colours an ortho's filled cells (one colour word and one depth code per cell) from oriented
 * photographs. Run works on a copy of the ortho and goes through fixed steps, each only while Ok()
 * holds: find each photograph's range of ortho cells, build a per-photograph zone mask
 * (image-space depth buffer, visibility walks over depth minima and a coarse ortho, then clean-up
 * passes), optionally fit colour-correction polynomials from tie points, choose a first and second
 * photograph per cell into a work array, optionally build a feathering mask along seams, then
 * paint and blend. The steps share their results through members such as FImageRange, FOrthoMasks,
 * FWorkArray and FBoundMask. Row work goes through RowLoop, which hands chunks of rows to worker
 * threads and checks progress and stop between chunks. CleanUp releases every temporary file, and
 * the target ortho takes the copy's rasters only when the run ends without error.
 */
#include "ortho/QsOrthoColorCreator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>

#include "foundation/vrxArray.h"
#include "foundation/vrxBMP.h"
#include "foundation/vrxGraphics.h"
#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/Parallel.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "scans/QsOrtho.h"

namespace {

// An empty raster range: Right < Left.
bool RangeHasRows(const TRect &r) { return r.Bottom > r.Top && r.Right >= r.Left; }

// Straight-line distance between two points, used where the actual distance from the camera is
// compared against a slack.
double Dist3(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  const double dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
// Squared distance: enough for choosing the nearest of several cells, and it saves a square root
// per projected cell.
double Dist3Sq(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  const double dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
  return dx * dx + dy * dy + dz * dz;
}

// The !(v >= lo) form also sends NaN to lo, so the conversion never sees a value outside [lo, hi].
// Values in range are truncated: Clamp32(3.9, 0, 9) gives 3, Clamp32(-0.5, 0, 9) gives 0 and
// Clamp32(12.7, 0, 9) gives 9.
int32_t Clamp32(double v, int32_t lo, int32_t hi) {
  if (!(v >= lo))
    return lo;
  if (v > hi)
    return hi;
  return int32_t(v);
}

// A safe Round for coordinates that may lie far outside any raster.
int32_t RoundClamped(double v) {
  // When the value cannot be rounded into an int32_t, half the int32 range is returned with the
  // value's sign, so the sum or difference of two such results still fits in 32 bits.
  int32_t r = 0;
  if (TryRound32(v, r))
    return r;
  return v > 0 ? INT32_MAX / 2 : INT32_MIN / 2;
}

// Sets pixels of a w x h byte raster to aValue inside a closed polygon
// (even-odd rule, sampled at pixel centres).
void FillPolygon(std::vector<uint8_t> &aRaster, int32_t w, int32_t h, const std::vector<RPointDbl> &v,
                 uint8_t aValue) {
  // Fewer than three vertices bound no area, so nothing is drawn.
  if (v.size() < 3)
    return;
  double ymin = v[0].Y, ymax = v[0].Y;
  for (const auto &p : v) {
    ymin = std::min(ymin, p.Y);
    ymax = std::max(ymax, p.Y);
  }
  // Only the rows whose integer y lies within [ymin, ymax] can hold pixel centres inside the
  // polygon; both ends are clipped to the raster.
  const int32_t y0 = Clamp32(std::ceil(ymin), 0, h - 1), y1 = Clamp32(std::floor(ymax), 0, h - 1);
  std::vector<double> xs;
  for (int32_t y = y0; y <= y1; ++y) {
    xs.clear();
    for (size_t k = 0; k < v.size(); ++k) {
      const RPointDbl &a = v[k], &b = v[(k + 1) % v.size()];
      // Half-open crossing test: an edge counts when y lies in [lower end, upper end). A vertex
      // shared by two edges is then counted once, and horizontal edges never count, so the
      // division below never has b.Y equal to a.Y.
      if ((a.Y <= y && b.Y > y) || (b.Y <= y && a.Y > y))
        xs.push_back(a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y));
    }
    // After sorting, crossings pair up into spans inside the polygon, first with second, third
    // with fourth, which is the even-odd rule.
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // A span covers the pixel centres from the ceiling of its left crossing to the floor of its
      // right one. Clamping the left end to w and the right end to -1 makes a span lying wholly
      // off the raster empty (x0 > x1). Example: crossings 2.3 and 5.0 fill x = 3, 4 and 5.
      const int32_t x0 = Clamp32(std::ceil(xs[k]), 0, w), x1 = Clamp32(std::floor(xs[k + 1]), -1, w - 1);
      for (int32_t x = x0; x <= x1; ++x)
        aRaster[size_t(y) * size_t(w) + size_t(x)] = aValue;
    }
  }
}

// Sets pixels within aHalf of the segment a-b.
void DrawBand(std::vector<uint8_t> &aRaster, int32_t w, int32_t h, RPointDbl a, RPointDbl b, double aHalf,
              uint8_t aValue) {
  // The segment's bounding box widened by aHalf on every side and clipped to the raster; no pixel
  // outside it can be within aHalf of the segment.
  const int32_t x0 = Clamp32(std::floor(std::min(a.X, b.X) - aHalf), 0, w - 1);
  const int32_t x1 = Clamp32(std::ceil(std::max(a.X, b.X) + aHalf), 0, w - 1);
  const int32_t y0 = Clamp32(std::floor(std::min(a.Y, b.Y) - aHalf), 0, h - 1);
  const int32_t y1 = Clamp32(std::ceil(std::max(a.Y, b.Y) + aHalf), 0, h - 1);
  const double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      // t is the position along the segment of the pixel's foot point. Clamping it to [0, 1] takes
      // the nearest point of the segment itself, so the band has round caps at both ends. A
      // zero-length segment draws a disc around a.
      double t = len2 > 0 ? ((x - a.X) * dx + (y - a.Y) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = a.X + t * dx - x, ey = a.Y + t * dy - y;
      // The test is inclusive, so a pixel exactly aHalf away is set.
      if (ex * ex + ey * ey <= aHalf * aHalf)
        aRaster[size_t(y) * size_t(w) + size_t(x)] = aValue;
    }
}

// The work array's record.
struct RCellRecord {
  // X and Y are a pixel in the first photograph and X2, Y2 a pixel in the second. Photo and Photo2
  // are photograph indexes, with -1 for none. Only long (12-byte) records store the second set.
  uint16_t X = 0, Y = 0;
  int16_t Photo = -1;
  uint16_t X2 = 0, Y2 = 0;
  int16_t Photo2 = -1;
};

// Little-endian byte by byte, so the record layout in the work file does not depend on the host's
// byte order.
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

// A short record is 6 bytes (X, Y, Photo) and a long one 12 bytes. A Photo of -1 is stored as
// 0xFFFF and reads back as -1 through the int16_t cast in ReadRecord.
void WriteRecord(uint8_t *p, const RCellRecord &r, bool aLong) {
  PutU16(p, r.X);
  PutU16(p + 2, r.Y);
  PutU16(p + 4, uint16_t(r.Photo));
  if (aLong) {
    PutU16(p + 6, r.X2);
    PutU16(p + 8, r.Y2);
    PutU16(p + 10, uint16_t(r.Photo2));
  }
}
// A short record leaves the second photograph at its defaults, so Photo2 reads as -1 and never
// matches a photograph index.
RCellRecord ReadRecord(const uint8_t *p, bool aLong) {
  RCellRecord r;
  r.X = GetU16(p);
  r.Y = GetU16(p + 2);
  r.Photo = int16_t(GetU16(p + 4));
  if (aLong) {
    r.X2 = GetU16(p + 6);
    r.Y2 = GetU16(p + 8);
    r.Photo2 = int16_t(GetU16(p + 10));
  }
  return r;
}

// A decoded photograph's rows fetched once, so the per-cell passes read a
// pixel without a virtual call; the same colours PhotoPixel gives.
class TPhotoRows {
public:
  // With a null image no rows are kept, so every At call returns the default colour. One row
  // pointer per scan line is taken here, once.
  explicit TPhotoRows(TBMP *aImage) {
    if (!aImage)
      return;
    FW = aImage->Width();
    // Bytes per pixel come from the bit depth. One byte is read as grey; otherwise the first three
    // bytes are used.
    FBytes = aImage->PixelFormat() / 8;
    FRows.resize(size_t(std::max(aImage->Height(), 0)));
    for (size_t y = 0; y < FRows.size(); ++y)
      FRows[y] = aImage->GetScanLine(int32_t(y));
  }
  RPixelColor At(int32_t X, int32_t Y) const {
    // Coordinates outside the image, or a row without data, give the default-constructed colour
    // instead of a read.
    if (X < 0 || Y < 0 || X >= FW || size_t(Y) >= FRows.size() || !FRows[size_t(Y)])
      return {};
    const uint8_t *row = FRows[size_t(Y)];
    if (FBytes == 1)
      return {row[X], row[X], row[X]};
    const uint8_t *p = row + size_t(X) * size_t(FBytes);
    // Multi-byte pixels lie in memory as B, G, R, so the bytes are reversed into R, G, B.
    return {p[2], p[1], p[0]};
  }

private:
  std::vector<const uint8_t *> FRows;
  int32_t FW = 0, FBytes = 3;
};

} // namespace

// The image-space depth buffer of one photograph: per buffer pixel the cell
// nearest the camera (column + 1, 0 = none; row; depth code).
// The depth of an entry's cell is the ortho's, so only the cell is kept:
// its index row * width + column + 1.
struct TQsOrthoColorCreator::RZoneBuffer {
  // Buffer size in buffer pixels: the photograph's size divided by cDivFactor and rounded, plus
  // one, so rounded positions at the image's far edge still fit.
  int32_t W = 0, H = 0;
  std::vector<uint64_t> Cells;
  // The squared distance from the camera of each entry's cell, as pass A
  // computed it: the later comparisons need not project the cell again.
  std::vector<double> Dist2;
  // No bounds check: bx must lie in [0, W) and by in [0, H).
  uint64_t &At(int32_t bx, int32_t by) { return Cells[size_t(by) * size_t(W) + size_t(bx)]; }
};

// The tie-point store exists for the object's whole life; CleanUp only empties it.
TQsOrthoColorCreator::TQsOrthoColorCreator() : FCCPoints(std::make_unique<TCCPoints>()) {}

// CleanUp removes the mask, work and bound files if the object goes away between steps.
TQsOrthoColorCreator::~TQsOrthoColorCreator() { CleanUp(); }

// Colour rows hold one 32-bit word per cell, with 0 meaning an empty cell. Red is the low byte,
// then green and blue; after painting, the top byte holds the photograph index + 1.
uint32_t *TQsOrthoColorCreator::ColorRow(int32_t r) const {
  return reinterpret_cast<uint32_t *>(FOrtho->ValueI()->GetScanLine(r));
}
// Depth codes are signed: a plan view's depth is -Z.
int32_t *TQsOrthoColorCreator::DepthRow(int32_t r) const {
  // Depth codes are in hundredths; the passes divide them by 100 before comparing them with
  // heights and tolerances.
  return reinterpret_cast<int32_t *>(FOrtho->ValueZ()->GetScanLine(r));
}

// Reverses the buffer entry coding by taking off the 1 reserved for "none". Example with a width
// of 1000: entry 2501 gives row 2, column 500. aEntry must not be 0, or the subtraction wraps
// around.
RPoint3DDbl TQsOrthoColorCreator::EntryPoint(uint64_t aEntry, int32_t &aCol, int32_t &aRow) const {
  const uint64_t w = uint64_t(FOrtho->Width());
  aRow = int32_t((aEntry - 1) / w);
  aCol = int32_t((aEntry - 1) % w);
  return FOrtho->OrthoToGeo(aCol, DepthRow(aRow)[aCol], aRow);
}

// Gives 0 for an index outside the mask list, a mask that was never made, or a row without data.
// aCol is not checked and must lie within the ortho's width.
uint8_t TQsOrthoColorCreator::Zone(int32_t i, int32_t aCol, int32_t aRow) const {
  if (i < 0 || size_t(i) >= FOrthoMasks.size() || !FOrthoMasks[size_t(i)])
    return 0;
  const uint8_t *row = FOrthoMasks[size_t(i)]->GetScanLine(aRow);
  return row ? row[aCol] : 0;
}

// On a stop request the stop is recorded as the run's error before true is returned, so the run
// does not end as a success.
bool TQsOrthoColorCreator::StepStop() {
  if (CheckStop()) {
    DoError(kErrStopped);
    return true;
  }
  return false;
}

// The callback is optional; without one a step's end is not reported.
void TQsOrthoColorCreator::StepDone(int32_t aCode) {
  if (FOnStepDone)
    FOnStepDone(aCode);
}

// Grows the table so that index i exists, filling new slots with zeros, then stores the cell.
void TQsOrthoColorCreator::SetCameraCell(int32_t i, const std::array<int32_t, 3> &aCell) {
  if (size_t(i) >= FCameraProjection.size())
    FCameraProjection.resize(size_t(i) + 1);
  FCameraProjection[size_t(i)] = aCell;
}

// Rows go out in chunks of 32 rows. Within a chunk aRow runs in parallel with the row and a thread
// index; then aDone gets the chunk's last row on this thread, and a stop request returns false.
// Example r0 = 0, r1 = 69: chunks 0-31, 32-63 and 64-69, and aDone sees 31, 63 and 69. When r1 <
// r0 nothing runs and the result is true. Because aDone runs between chunks, it can merge what a
// chunk's threads collected, as ZonePassA does.
bool TQsOrthoColorCreator::RowLoop(int32_t r0, int32_t r1, const std::function<void(int32_t, int32_t)> &aRow,
                                   const std::function<void(int32_t)> &aDone) {
  // Rows go to the worker threads in chunks; progress, pause and stop stay
  // on this thread between chunks.
  constexpr int32_t cChunk = 32;
  for (int32_t a = r0; a <= r1; a += cChunk) {
    const int32_t n = std::min(cChunk, r1 - a + 1);
    platform::ParallelFor(n, [&](int32_t k, int32_t t) { aRow(a + k, t); });
    if (aDone)
      aDone(a + n - 1);
    if (StepStop())
      return false;
  }
  return true;
}

// ------------------------------------------------------------------- Run

// A copy of aOrtho's header and rasters for a run to colour; null when it
// cannot be made.
static std::unique_ptr<TQsOrtho> CopyForColouring(const TQsOrtho &aOrtho, const std::filesystem::path &aTempDir) {
  // The copy takes the ortho's temp folder, or aTempDir when the ortho has none, so its rasters'
  // files are made where the source's would be.
  auto c = std::make_unique<TQsOrtho>();
  c->SetTempDir(aOrtho.TempDir().empty() ? aTempDir : aOrtho.TempDir());
  c->SetOnCheckMem(aOrtho.OnCheckMem());
  c->SetVersion(aOrtho.Version());
  c->CreateOrtho(aOrtho.Info(), true);
  // A copy that failed to create or differs in size from the source is no use: every later step
  // indexes both by the same rows and columns.
  if (c->ErrorCode() != 0 || !c->ValueI() || !c->ValueZ() || c->Width() != aOrtho.Width() ||
      c->Height() != aOrtho.Height())
    return nullptr;
  // Both rasters hold four bytes a cell (colour words and int32_t depth codes), so one byte count
  // serves both copies.
  const size_t bytes = size_t(aOrtho.Width()) * sizeof(uint32_t);
  for (int32_t r = 0; r < aOrtho.Height(); ++r) {
    const uint8_t *si = aOrtho.ValueI()->GetScanLine(r), *sz = aOrtho.ValueZ()->GetScanLine(r);
    uint8_t *di = c->ValueI()->GetScanLine(r), *dz = c->ValueZ()->GetScanLine(r);
    // One row without data makes the whole copy fail, instead of leaving part of the copy blank.
    if (!si || !sz || !di || !dz)
      return nullptr;
    std::memcpy(di, si, bytes);
    std::memcpy(dz, sz, bytes);
  }
  return c;
}

// The counters reported after a run (unseen cells, tie points, disagreeing tie points, the project
// not oriented) start again from zero.
void TQsOrthoColorCreator::Run() {
  DoReport(kOccActionMerge, 0);
  FilesList().clear();
  FUnseenCells = 0;
  FNotOriented.clear();
  FTiePointCount = 0;
  FDisagreeingTiePoints = 0;
  // The project folders become the files list in order; a photograph's index is also its place in
  // this list, as the not-oriented report below relies on.
  if (FProjectFolders)
    for (const std::string &f : FProjectFolders())
      FilesList().push_back(f);
  InitPhotoData();
  const int32_t n = PhotoCount();
  TQsOrtho *const target = FOrtho;
  std::unique_ptr<TQsOrtho> work;
  try {
    if (!FOrtho || !FOrtho->ValueI() || !FOrtho->ValueZ() || FOrtho->Width() <= 0 || FOrtho->Height() <= 0) {
      DoError(kOccErrDataArray);
    } else if (n > cMaxPhotos) {
      // The photo index + 1 must fit a cell's top byte.
      DoError(kOccErrPaint);
    } else {
      // Per-photograph tables sized to the photograph count; later steps index them by photograph
      // without growing them.
      FCameraProjection.assign(size_t(n), {0, 0, 0});
      FImageRange.assign(size_t(n), TRect{});
      // The last column and row indexes, used as inclusive loop bounds and clamp limits.
      FWOm1 = FOrtho->Width() - 1;
      FHOm1 = FOrtho->Height() - 1;
      FTolerance = cTolerance;
      // Records carry a second photograph (12 bytes) only with colour correction on; otherwise 6
      // bytes hold the first photograph alone.
      FRecordSize = FColorCorrection ? 12 : 6;
      // A seam band wider than the ortho changes nothing more, and its
      // spots cost the square of their radius.
      FBound = std::clamp(FBoundSize, 0, std::max(FOrtho->Width(), FOrtho->Height()));
      // The number of processes the run starts, so the overall percentage
      // reaches 100 when painting ends; a run from the scanner position
      // skips depth minima, the coarse ortho and four zone passes a photo.
      int32_t processes;
      // Example: 3 photographs, not from the scanner, with feathering: 5 x 3 + 10 = 25 processes,
      // so each process moves the overall percentage by 1/25 of its span.
      if (!PhotoFromScaner())
        processes = 5 * n + (Feathering() ? 10 : FColorCorrection ? 8 : 7);
      else
        processes = n + (Feathering() ? 8 : FColorCorrection ? 6 : 5);
      SetProcFactor(1.0 / processes);
      // The run colours a copy: a stop or a failure at any step leaves the
      // ortho as it was, and only a finished run is swapped in.
      work = CopyForColouring(*target, TempDir());
      if (!work)
        DoError(kOccErrDataArray);
      else
        FOrtho = work.get();
    }
    if (Ok())
      ReadPhotoData();
    // A project never oriented would colour from a camera at the origin.
    if (Ok() && NotOrientedPhoto() >= 0) {
      FNotOriented = ProjectFolder(FilesList()[size_t(NotOrientedPhoto())]);
      DoError(kOccErrNotOriented);
    }
    // The step is reported as done even when reading failed, so progress listeners see every
    // step's end.
    StepDone(kProcPhotoRead);
    if (Ok())
      CalculateImageRanges();
    if (Ok())
      CalculateRays();
    if (Ok())
      CreateMasks();
    // Depth minima and the coarse ortho serve only the visibility walk, which a run from the
    // scanner position never makes. Without a coarse ortho, IsCellVisible takes its plain fine
    // walk.
    if (Ok() && !PhotoFromScaner()) {
      CalculateDepthMinima();
      if (Ok())
        CreateSmallOrtho();
    }
    if (Ok())
      CreateColorationZones();
    StepDone(kOccProcZones);
    if (Ok() && FColorCorrection)
      RunColorCorrection();
    if (Ok())
      FillPhotoIndexes();
    StepDone(kOccProcFill);
    if (Ok() && Feathering())
      CreateBoundMask();
    if (Ok())
      PaintOrtho();
  } catch (...) {
    if (Ok())
      DoError(kOccErrPaint);
  }
  // The temporaries are released while FOrtho still points at the copy; then the original pointer
  // comes back and the target takes the copy's rasters only after a run without error. Otherwise
  // the copy is simply dropped and the target keeps its rasters.
  CleanUp();
  FOrtho = target;
  if (Ok() && work)
    target->TakeRasters(*work);
  work.reset();
  DoReport(kOccActionMerge, 1);
}

// Every release is wrapped so an exception cannot escape, since the destructor calls this too.
// File removal takes an error_code, so a file that is already gone or still locked is passed over.
void TQsOrthoColorCreator::CleanUp() {
  try {
    FPolinoms.clear();
    FDegrees.clear();
    FDegreesRGB.clear();
    FCCImagePoints.clear();
    if (FCCPoints)
      FCCPoints->Clear();
    FOrthoMasks.clear(); // unmapped before their files go
    for (const auto &f : FMaskFiles) {
      std::error_code ec;
      std::filesystem::remove(f, ec);
    }
    FMaskFiles.clear();
    ClearPhotoData();
    FImageRange.clear();
    FCameraProjection.clear();
    FMinZVert.clear();
    // The work array is released before its file is removed, and the temp-array hook is cleared
    // after it.
    FWorkArray.reset();
    if (!FWorkFile.empty()) {
      std::error_code ec;
      std::filesystem::remove(FWorkFile, ec);
      FWorkFile.clear();
    }
    SetTempArray(nullptr);
    FBoundMask.reset();
    if (!FBoundFile.empty()) {
      std::error_code ec;
      std::filesystem::remove(FBoundFile, ec);
      FBoundFile.clear();
    }
    FSmallOrtho.reset();
    FZoneBuffer.reset();
  } catch (...) {
  }
}

// ------------------------------------------------------- preparatory steps

void TQsOrthoColorCreator::CalculateImageRanges() {
  // Only every cRangeSample-th row and column is tested. A filled cell is projected into photo
  // space once and then tested against each photograph's frame; each hit widens that photograph's
  // rectangle.
  DoProcStart(kOccProcRange);
  try {
    const int32_t n = PhotoCount(), W = FOrtho->Width(), H = FOrtho->Height();
    // The rectangles start inverted (Left and Top at the maximum, Right and Bottom at 0), so the
    // first hit sets all four sides.
    for (auto &r : FImageRange)
      r = TRect{W - 1, H - 1, 0, 0};
    const int32_t rows = FHOm1 / cRangeSample + 1;
    // Progress moves once per photograph for each sampled row. Example: with a sample step of 4
    // and 100 rows, 25 rows are sampled, and each photograph's share of a row is 100 / (n x 25)
    // percent.
    const double step = 100.0 / (double(n) * rows);
    double pos = 0;
    for (int32_t r = 0; r <= FHOm1; r += cRangeSample) {
      const uint32_t *ci = ColorRow(r);
      const int32_t *cz = DepthRow(r);
      for (int32_t c = 0; c <= FWOm1; c += cRangeSample) {
        if (ci[c] == 0)
          continue;
        const RPoint3DDbl P = WorldToPhoto(FOrtho->OrthoToGeo(c, cz[c], r));
        for (int32_t i = 0; i < n; ++i) {
          RPixel p;
          if (!GetImagePoint(i, P.X, P.Y, P.Z, p) || !InBorder(i, p))
            continue;
          TRect &g = FImageRange[size_t(i)];
          g.Left = std::min(g.Left, c);
          g.Right = std::max(g.Right, c);
          g.Top = std::min(g.Top, r);
          g.Bottom = std::max(g.Bottom, r);
        }
      }
      for (int32_t i = 0; i < n; ++i) {
        pos += step;
        DoProcChange(Round32(pos));
      }
      if (StepStop())
        return;
    }
    // The cells between samples may be seen as well, so each rectangle is widened by one sample
    // step on every side and clipped to the ortho.
    for (auto &g : FImageRange) {
      g.Left = std::clamp(g.Left - cRangeSample, 0, FWOm1);
      g.Top = std::clamp(g.Top - cRangeSample, 0, FHOm1);
      g.Right = std::clamp(g.Right + cRangeSample, 0, FWOm1);
      g.Bottom = std::clamp(g.Bottom + cRangeSample, 0, FHOm1);
    }
  } catch (...) {
    DoError(kOccErrRange);
  }
}

// One 8-bit mask per photograph, kept in its own temporary file. The name is recorded before the
// mask is created, so CleanUp removes the file even when creation fails. Masks are appended in
// photograph order and the loop stops at the first failure, so a mask's list index is its
// photograph index.
void TQsOrthoColorCreator::CreateMasks() {
  const int32_t n = PhotoCount();
  for (int32_t i = 0; i < n; ++i) {
    auto m = std::make_unique<TBMPHardLine>();
    FMaskFiles.push_back(UniqueTempName("~orthomask_" + std::to_string(i) + "_"));
    m->CreateBMP(FMaskFiles.back(), FOrtho->Width(), FOrtho->Height(), 1000, 8);
    if (m->ErrorCode() != 0) {
      DoError(kOccErrZones);
      return;
    }
    FOrthoMasks.push_back(std::move(m));
  }
}

// Finds the smallest depth (code / 100) of all filled cells, FMinZ, and of each column, FMinZVert.
// The start value 4294967295 stays for a column without filled cells, so the visibility walk's
// test FMinZVert < h never finds an occluder there.
void TQsOrthoColorCreator::CalculateDepthMinima() {
  DoProcStart(kOccProcDepthMinima);
  try {
    const int32_t W = FOrtho->Width(), H = FOrtho->Height();
    FMinZ = 4294967295.0;
    FMinZVert.assign(size_t(W), 4294967295.0);
    for (int32_t r = 0; r < H; ++r) {
      const uint32_t *ci = ColorRow(r);
      const int32_t *cz = DepthRow(r);
      for (int32_t c = 0; c < W; ++c)
        if (ci[c] != 0) {
          const double d = cz[c] / 100.0;
          if (d < FMinZVert[size_t(c)])
            FMinZVert[size_t(c)] = d;
          if (d < FMinZ)
            FMinZ = d;
        }
      DoProcChange(Round32(100.0 * (r + 1) / H));
      if (StepStop())
        return;
    }
  } catch (...) {
    DoError(kOccErrDepthMinima);
  }
}

// Builds a coarse copy of the ortho, FFactor times coarser, for the visibility walk's first stage.
// It clears the error code and the pause and stop flags before it starts.
void TQsOrthoColorCreator::CreateSmallOrtho() {
  DoProcStart(kOccProcSmallOrtho);
  DoError(0);
  FPause = false;
  FStopProc = false;
  try {
    FFactor = cFactor;
    RQsOrthoHeader h = FOrtho->Info();
    const double oldFactor = FOrtho->FileAccuracyFactor();
    // The range is stored in units of the old accuracy factor; dividing by that factor and
    // multiplying by the new accuracy over the new scale brings it to the coarse ortho's units.
    h.Scale = h.Scale * FFactor;
    const double k = double(h.FileAccuracy) / h.Scale;
    h.Range.Left = Round32(h.Range.Left / oldFactor * k);
    h.Range.Right = Round32(h.Range.Right / oldFactor * k);
    h.Range.Top = Round32(h.Range.Top / oldFactor * k);
    h.Range.Bottom = Round32(h.Range.Bottom / oldFactor * k);
    const int32_t W = FOrtho->Width(), H = FOrtho->Height();
    // The coarse size is the coarse cell of the last fine index plus one, so every fine row and
    // column maps inside the coarse raster.
    h.Width = uint32_t(CoarseCell(W - 1) + 1);
    h.Height = uint32_t(CoarseCell(H - 1) + 1);
    FSmallOrtho = std::make_unique<TQsOrtho>();
    FSmallOrtho->SetTempDir(TempDir());
    FSmallOrtho->CreateOrtho(h, false);
    if (FSmallOrtho->ErrorCode() != 0 || !FSmallOrtho->ValueI()) {
      DoError(kOccErrSmallOrtho);
      return;
    }
    for (int32_t r = 0; r < H; ++r) {
      const uint32_t *ci = ColorRow(r);
      const int32_t *cz = DepthRow(r);
      const int32_t sr = CoarseCell(r);
      uint32_t *si = reinterpret_cast<uint32_t *>(FSmallOrtho->ValueI()->GetScanLine(sr));
      int32_t *sz = reinterpret_cast<int32_t *>(FSmallOrtho->ValueZ()->GetScanLine(sr));
      for (int32_t c = 0; c < W; ++c) {
        if (ci[c] == 0)
          continue;
        // The nearest of its fine cells: a thin occluder stays in it.
        const int32_t sc = CoarseCell(c);
        // An empty coarse cell takes the first fine cell that falls into it; after that a fine
        // cell replaces it only with a smaller depth code.
        if (si[sc] == 0 || cz[c] < sz[sc]) {
          si[sc] = ci[c];
          sz[sc] = cz[c];
        }
      }
      DoProcChange(Round32(100.0 * (r + 1) / H));
      if (StepStop())
        return;
    }
  } catch (...) {
    DoError(kOccErrSmallOrtho);
  }
}

// ------------------------------------------------------- coloration zones

void TQsOrthoColorCreator::DrawRegionMasks(int32_t i, std::vector<uint8_t> &aRegion, std::vector<uint8_t> &aEdge,
                                           bool &aUseRegion) {
  // Builds two image-space bitmaps for photograph i: the region (its transform-region polygons
  // filled, vertices rounded half to even) and, when feathering, a band along every polygon edge.
  // When there are no region polygons, the image border rectangle stands in for them, but only to
  // draw the band.
  const int32_t w = GetImageSize(i).X, h = GetImageSize(i).Y;
  std::vector<std::vector<RPointDbl>> polys;
  TKvGraphObjectKeeper &keeper = GetTransformRegion(i);
  for (int32_t k = 0; k < keeper.CountObjects(); ++k) {
    TKvGraphObject *o = keeper.GetObject(k);
    std::vector<RPointDbl> v;
    for (int32_t j = 0; j < o->CountVertexes(); ++j) {
      const RPointDbl p = o->GetVertex(j);
      v.push_back({RoundHalfEven(p.X), RoundHalfEven(p.Y)});
    }
    polys.push_back(std::move(v));
  }
  // Without regions the usable rectangle is the region: the border test
  // already says the same, so no region bitmap is needed.
  aUseRegion = !polys.empty();
  if (polys.empty()) {
    const TRect &b = GetImageBorder(i);
    polys.push_back({{double(b.Left), double(b.Top)},
                     {double(b.Right), double(b.Top)},
                     {double(b.Right), double(b.Bottom)},
                     {double(b.Left), double(b.Bottom)}});
  }
  if (aUseRegion) {
    aRegion.assign(size_t(w) * size_t(h), 0);
    for (const auto &v : polys)
      FillPolygon(aRegion, w, h, v, kZoneSeen);
  }
  if (Feathering()) {
    aEdge.assign(size_t(w) * size_t(h), 0);
    // A band half-width of 2 x FBound pixels marks the cells that ChooseCellPhotos treats as seen
    // only near the frame.
    const double half = 2.0 * FBound;
    for (const auto &v : polys)
      if (v.size() > 2)
        for (size_t k = 0; k < v.size(); ++k)
          DrawBand(aEdge, w, h, v[k], v[(k + 1) % v.size()], half, kZoneSeen);
  }
}

// For each photograph, up to five passes fill its mask. Pass A projects the cells: it marks the
// mask directly for scanner runs, and otherwise collects the nearest cell per depth-buffer entry.
// Pass B drops entries whose cell a ray walk finds hidden, pass C marks cells that lie at their
// entry's distance, and passes 4 and 5 clean the mask. Scanner runs stop after pass A.
void TQsOrthoColorCreator::CreateColorationZones() {
  DoProcStart(kOccProcZones);
  try {
    const int32_t n = PhotoCount();
    std::vector<uint8_t> region, edge;
    for (int32_t i = 0; i < n && Ok(); ++i) {
      FImageNumber = i + 1;
      FImageProcessNumber = 1;
      DoProcStart(kOccProcZonePass);
      DoProcChange(0);
      RZoneBuffer *buf = nullptr;
      if (!PhotoFromScaner()) {
        // One buffer for the run, refilled per photo (its memory is reused).
        if (!FZoneBuffer)
          FZoneBuffer = std::make_unique<RZoneBuffer>();
        buf = FZoneBuffer.get();
        // Only the entries need zeroing. Dist2 is just resized, since a distance is always written
        // together with its entry.
        buf->W = Round32(GetImageSize(i).X / cDivFactor) + 1;
        buf->H = Round32(GetImageSize(i).Y / cDivFactor) + 1;
        buf->Cells.assign(size_t(buf->W) * size_t(buf->H), 0);
        buf->Dist2.resize(buf->Cells.size());
      }
      bool useRegion = false;
      DrawRegionMasks(i, region, edge, useRegion);
      ZonePassA(i, region, useRegion, edge, buf);
      if (!Ok() || PhotoFromScaner())
        continue;
      const RPoint3DDbl s = FOrtho->GeoToOrtho(ProjectionCentre(i));
      // The camera's ortho cell and height, with the height in the same units as a depth code /
      // 100, which is what IsCellVisible compares against.
      FCameraProjection[size_t(i)] = {RoundClamped(s.X), RoundClamped(s.Y), RoundClamped(RoundHalfEven(s.Z) / 100.0)};
      FImageProcessNumber = 2;
      DoProcStart(kOccProcZonePass);
      // A failure in pass B ends the whole loop; passes C and D never run on a buffer left
      // half-cleared.
      ZonePassB(i, *buf);
      if (!Ok())
        break;
      FImageProcessNumber = 3;
      DoProcStart(kOccProcZonePass);
      ZonePassC(i, edge, *buf);
      for (int32_t pass = 4; pass <= 5 && Ok(); ++pass) {
        FImageProcessNumber = pass;
        DoProcStart(kOccProcZonePass);
        ZonePassD(i);
      }
    }
  } catch (...) {
    if (Ok())
      DoError(kOccErrZones);
  }
}

void TQsOrthoColorCreator::ZonePassA(int32_t i, const std::vector<uint8_t> &aRegion, bool aUseRegion,
                                     const std::vector<uint8_t> &aEdge, RZoneBuffer *aBuffer) {
  const TRect g = FImageRange[size_t(i)];
  const int32_t iw = GetImageSize(i).X;
  const RPoint3DDbl S = ProjectionCentre(i);
  const int32_t rows = g.Bottom - g.Top + 1;
  const uint64_t ow = uint64_t(FOrtho->Width());
  TBMPHardLine &mask = *FOrthoMasks[size_t(i)];
  const TPhotoRows photo(PhotoImage(i));
  // The projections run on the worker threads, each row collecting its
  // cells' buffer entries; the buffer then takes them row by row in order,
  // exactly as one thread walking the rows would.
  struct RHit {
    uint64_t Entry;
    uint64_t Cell;
    double Dist2;
  };
  // Each row's hits are kept per band of buffer rows (interleaved, so every
  // band gets work), and the bands take their hits side by side: an entry
  // sees its hits in row order all the same.
  constexpr int32_t cChunk = 32;
  // With a buffer there is one band per worker thread; without one, nothing is collected and a
  // single band suffices.
  const int32_t bands = aBuffer ? std::max(platform::ParallelThreads(), 1) : 1;
  // A ring of 32 row slots, the same as RowLoop's chunk, indexed by (r - g.Top) % 32. The rows of
  // one chunk never share a slot, and a slot is reused only after aDone has merged it.
  std::vector<std::vector<std::vector<RHit>>> hits(cChunk, std::vector<std::vector<RHit>>(size_t(bands)));
  const uint64_t bw = aBuffer ? uint64_t(aBuffer->W) : 1;
  RowLoop(
      g.Top, g.Bottom,
      [&](int32_t r, int32_t) {
        // A slot still holds the hits of the row 32 rows earlier, so it is emptied first.
        std::vector<std::vector<RHit>> &out = hits[size_t((r - g.Top) % cChunk)];
        for (auto &v : out)
          v.clear();
        const uint32_t *ci = ColorRow(r);
      const int32_t *cz = DepthRow(r);
        uint8_t *m = mask.GetScanLine(r);
        for (int32_t c = g.Left; c <= g.Right; ++c) {
          if (ci[c] == 0)
            continue;
          const RPoint3DDbl W = FOrtho->OrthoToGeo(c, cz[c], r);
          const RPoint3DDbl P = WorldToPhoto(W);
          RPixel p;
          if (!ProjectInFront(i, P.X, P.Y, P.Z, p) || !InBorder(i, p))
            continue;
          const size_t at = size_t(p.Y) * size_t(iw) + size_t(p.X);
          if (aUseRegion && aRegion[at] != kZoneSeen)
            continue;
          // A black photo pixel counts as no image, so the cell is never coloured from it.
          if (photo.At(p.X, p.Y).Black())
            continue;
          // Without a buffer (scanner runs) there is no depth test: a seen cell is marked at once,
          // as an edge cell when its pixel lies in the frame band.
          if (!aBuffer) {
            m[c] = (!aEdge.empty() && aEdge[at] == kZoneSeen) ? kZoneEdge : kZoneSeen;
            continue;
          }
          // The entry is the buffer pixel the photo pixel rounds to; the cell is coded as row x
          // width + column + 1 so that 0 can mean none.
          const uint64_t entry = uint64_t(Round32(p.Y / cDivFactor)) * uint64_t(aBuffer->W) +
                                 uint64_t(Round32(p.X / cDivFactor));
          // The band is the entry's buffer row modulo the band count, so every hit on a given
          // entry goes to one band. The bands can then be merged in parallel without two threads
          // touching the same entry.
          out[size_t(entry / bw % uint64_t(bands))].push_back(
              {entry, uint64_t(r) * ow + uint64_t(c) + 1, Dist3Sq(W, S)});
        }
      },
      [&](int32_t last) {
        if (aBuffer) {
          // The first row of the chunk that just finished. Example: g.Top = 10 and last = 73 give
          // (73 - 10) % 32 = 31, so rows 42 to 73 are merged.
          const int32_t first = last - (last - g.Top) % cChunk;
          platform::ParallelFor(bands, [&](int32_t band, int32_t) {
            for (int32_t r = first; r <= last; ++r)
              for (const RHit &h : hits[size_t((r - g.Top) % cChunk)][size_t(band)]) {
                uint64_t &e = aBuffer->Cells[h.Entry];
                double &d = aBuffer->Dist2[h.Entry];
                // A hit replaces the entry only when it is strictly nearer. On a tie the earlier
                // row keeps the entry, exactly as a serial walk would.
                if (e == 0 || h.Dist2 < d) {
                  e = h.Cell;
                  d = h.Dist2;
                }
              }
          });
        }
        DoProcChange(Round32(100.0 * (last - g.Top + 1) / rows));
      });
}

// Clears every buffer entry whose cell the ray walk towards the camera finds hidden. Buffer rows
// run in parallel, and each row writes only its own entries.
void TQsOrthoColorCreator::ZonePassB(int32_t i, RZoneBuffer &aBuffer) {
  const uint64_t w = uint64_t(FOrtho->Width());
  RowLoop(
      0, aBuffer.H - 1,
      [&](int32_t by, int32_t) {
        for (int32_t bx = 0; bx < aBuffer.W; ++bx) {
          uint64_t &e = aBuffer.At(bx, by);
          if (e == 0)
            continue;
          const int32_t r = int32_t((e - 1) / w), c = int32_t((e - 1) % w);
          if (!IsCellVisible(i, c, r, DepthRow(r)[c]))
            e = 0;
        }
      },
      [&](int32_t by) { DoProcChange(Round32(100.0 * (by + 1) / aBuffer.H)); });
}

// Walks the same cells as pass A again. A cell is marked when its distance from the camera is
// within a slack of the distance kept for its buffer entry after pass B, so every cell on the
// visible surface under that entry is marked, not only the nearest one.
void TQsOrthoColorCreator::ZonePassC(int32_t i, const std::vector<uint8_t> &aEdge, RZoneBuffer &aBuffer) {
  const TRect g = FImageRange[size_t(i)];
  const double cell = 1.0 / FOrtho->FileAccuracyFactor(), focus = 1000.0 * GetFocusM(i);
  const int32_t iw = GetImageSize(i).X;
  const RPoint3DDbl S = ProjectionCentre(i);
  const int32_t rows = g.Bottom - g.Top + 1;
  TBMPHardLine &mask = *FOrthoMasks[size_t(i)];
  RowLoop(
      g.Top, g.Bottom,
      [&](int32_t r, int32_t) {
        const uint32_t *ci = ColorRow(r);
      const int32_t *cz = DepthRow(r);
        uint8_t *m = mask.GetScanLine(r);
        for (int32_t c = g.Left; c <= g.Right; ++c) {
          if (ci[c] == 0)
            continue;
          const RPoint3DDbl W = FOrtho->OrthoToGeo(c, cz[c], r);
          const RPoint3DDbl P = WorldToPhoto(W);
          RPixel p;
          if (!ProjectInFront(i, P.X, P.Y, P.Z, p) || !InBorder(i, p))
            continue;
          const size_t b = size_t(Round32(p.Y / cDivFactor)) * size_t(aBuffer.W) + size_t(Round32(p.X / cDivFactor));
          // Entries never hit, or cleared by pass B, mark nothing.
          if (aBuffer.Cells[b] == 0)
            continue;
          const double d = Dist3(W, S);
          // The slack lies between one cell and its steepest value: only a
          // gap between the two needs the surface's slope.
          const double gap = std::fabs(std::sqrt(aBuffer.Dist2[b]) - d);
          // steepest is the largest value SurfaceSlack can return, since tan is capped at
          // cMaxSlope. The cheap tests come first, and SurfaceSlack is evaluated only for a gap
          // between one cell and that bound.
          const double steepest = focus > 0 ? cell + (cDivFactor + 1) * d / focus * cMaxSlope : cell;
          if (gap < cell || (gap < steepest && gap < SurfaceSlack(i, c, r, W, S, d))) {
            const size_t at = size_t(p.Y) * size_t(iw) + size_t(p.X);
            m[c] = (!aEdge.empty() && aEdge[at] == kZoneSeen) ? kZoneEdge : kZoneSeen;
          }
        }
      },
      [&](int32_t r) { DoProcChange(Round32(100.0 * (r - g.Top + 1) / rows)); });
}

double TQsOrthoColorCreator::SurfaceSlack(int32_t i, int32_t aCol, int32_t aRow, const RPoint3DDbl &P,
                                          const RPoint3DDbl &S, double aDist) const {
  const int32_t W = FOrtho->Width(), H = FOrtho->Height();
  const int32_t z = DepthRow(aRow)[aCol];
  // The surface's slope along one ortho axis, from the neighbours on either
  // side; a depth step steeper than the steepest slope taken is another
  // surface, not this one's slope. Where neither side will do, the ortho
  // plane itself.
  auto slopes = [&](int32_t dc, int32_t dr, RPoint3DDbl *aOut) {
    // Collects up to two vectors from P to the neighbours on either side along one axis, each
    // turned to point in the axis's positive direction by the side sign. A neighbour is skipped
    // when it lies off the raster, is empty, or has a depth more than 100 x cMaxSlope codes away.
    int32_t n = 0;
    for (int32_t side : {1, -1}) {
      const int32_t c = aCol + side * dc, r = aRow + side * dr;
      if (c < 0 || r < 0 || c >= W || r >= H || ColorRow(r)[c] == 0 ||
          std::llabs(int64_t(DepthRow(r)[c]) - z) > int64_t(100 * cMaxSlope))
        continue;
      const RPoint3DDbl q = FOrtho->OrthoToGeo(c, DepthRow(r)[c], r);
      aOut[n++] = RPoint3DDbl{side * (q.X - P.X), side * (q.Y - P.Y), side * (q.Z - P.Z)};
    }
    if (n == 0) {
      // The fallback steps one cell along the axis at the cell's own depth code. Only coordinates
      // are computed, so the step may lie off the raster.
      const RPoint3DDbl q = FOrtho->OrthoToGeo(aCol + dc, z, aRow + dr);
      aOut[n++] = RPoint3DDbl{q.X - P.X, q.Y - P.Y, q.Z - P.Z};
    }
    return n;
  };
  RPoint3DDbl u[2], v[2];
  const int32_t nu = slopes(1, 0, u), nv = slopes(0, 1, v);
  // Where two surfaces meet (a wall's foot) a cell belongs to both: the
  // steeper view of them counts.
  double tanA = 0;
  for (int32_t a = 0; a < nu; ++a)
    for (int32_t b = 0; b < nv; ++b) {
      // The normal of the plane through one vector from each axis (their cross product). Every
      // pair is tried, so a cell between two surfaces gets each candidate plane.
      const RPoint3DDbl n{u[a].Y * v[b].Z - u[a].Z * v[b].Y, u[a].Z * v[b].X - u[a].X * v[b].Z,
                          u[a].X * v[b].Y - u[a].Y * v[b].X};
      const double nl = std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z);
      if (!(nl > 0) || !(aDist > 0))
        continue;
      // The cosine of the angle between the normal and the ray from the camera. The absolute value
      // makes the normal's orientation irrelevant.
      const double cosA = std::fabs(n.X * (P.X - S.X) + n.Y * (P.Y - S.Y) + n.Z * (P.Z - S.Z)) / (nl * aDist);
      // tan = sin / cos. A grazing view (cos 0) takes cMaxSlope. Example: cosA = 0.6 gives sin 0.8
      // and tan 1.333.
      tanA = std::max(tanA, cosA > 0 ? std::sqrt(std::max(0.0, 1 - cosA * cosA)) / cosA : cMaxSlope);
    }
  tanA = std::min(tanA, cMaxSlope);
  const double cell = 1.0 / FOrtho->FileAccuracyFactor();
  const double focus = 1000.0 * GetFocusM(i);
  // Without a focal length the footprint is unknown, and the slack is one cell.
  if (!(focus > 0))
    return cell;
  // Across the footprint of one buffer entry (its two pixels and the
  // rounding on either side), a surface seen at incidence a spans
  // footprint x tan(a) in distance from the camera.
  const double footprint = (cDivFactor + 1) * aDist / focus;
  // Example: a footprint of 0.5 and tan 2 give a slack of one cell + 1.0.
  return cell + footprint * tanA;
}

// Cleans the mask in place with its 3 x 3 neighbourhood. A marked cell with fewer than two marked
// neighbours is cleared. An empty cell with seven or eight marked neighbours takes their mean
// rounded to a multiple of 100: five of 100 and two of 200 give 900 / 7 = 128.6, rounded to 1, so
// 100. Rows run serially and upward neighbours are read after they were updated, so the result
// depends on that order.
void TQsOrthoColorCreator::ZonePassD(int32_t i) {
  TBMPHardLine &mask = *FOrthoMasks[size_t(i)];
  const int32_t W = FOrtho->Width(), H = FOrtho->Height();
  // Outside the photo's range and the cells next to it every neighbour is
  // 0, so nothing can change there: only that part is walked.
  const TRect &g = FImageRange[size_t(i)];
  // The outer rows and columns are skipped, since their 3 x 3 neighbourhoods would reach off the
  // raster.
  const int32_t r0 = std::max(1, g.Top - 1), r1 = std::min(H - 2, g.Bottom + 1);
  const int32_t c0 = std::max(1, g.Left - 1), c1 = std::min(W - 2, g.Right + 1);
  for (int32_t r = r0; r <= r1; ++r) {
    const uint8_t *up = mask.GetScanLine(r - 1);
    uint8_t *m = mask.GetScanLine(r);
    const uint8_t *dn = mask.GetScanLine(r + 1);
    for (int32_t c = c0; c <= c1; ++c) {
      const uint8_t nb[8] = {up[c - 1], up[c], up[c + 1], m[c - 1], m[c + 1], dn[c - 1], dn[c], dn[c + 1]};
      int32_t cnt = 0, sum = 0;
      for (uint8_t v : nb)
        if (v != 0) {
          ++cnt;
          sum += v;
        }
      if (m[c] != 0 && cnt < 2)
        m[c] = 0;
      else if (m[c] == 0 && cnt > 6)
        m[c] = uint8_t(Round32(double(sum) / cnt / 100.0) * 100);
    }
    DoProcChange(Round32(100.0 * (r - r0 + 1) / (r1 - r0 + 1)));
    if (StepStop())
      return;
  }
  DoProcChange(100);
}

bool TQsOrthoColorCreator::IsCellVisible(int32_t i, int32_t aCol, int32_t aRow, int32_t aZ) {
  try {
    // at() throws for an index without a camera; the catch then treats the cell as visible.
    const auto &cam = FCameraProjection.at(size_t(i));
    const int32_t cx = cam[0], cy = cam[1];
    const double cz = cam[2];
    const double h0 = aZ / 100.0;
    const int64_t dx = int64_t(cx) - aCol, dy = int64_t(cy) - aRow;
    // With the camera's foot on the cell itself there is no walk, and the cell counts as visible.
    if (dx == 0 && dy == 0)
      return true;
    const int32_t W = FOrtho->Width(), H = FOrtho->Height();
    // The walk steps one cell at a time along the axis with the larger offset and a fraction of a
    // cell along the other. Example: dx = 10 and dy = -4 go along X with sx = 1 and sy = -0.4.
    const bool alongX = std::llabs(dy) <= std::llabs(dx);
    int32_t lo, hi;
    double sx, sy, dh;
    if (alongX) {
      // The walk ends at the camera's foot or at the raster edge, whichever comes first.
      const int32_t e = std::clamp(cx, 0, W - 1);
      lo = std::min(aCol, e);
      hi = std::max(aCol, e);
      sx = dx > 0 ? 1 : -1;
      sy = double(std::llabs(dy)) / double(std::llabs(dx)) * (dy > 0 ? 1 : -1);
      // The ray's height change per step, over the full distance to the camera's foot even when
      // that foot lies off the raster and the walk stops short of it.
      dh = (cz - h0) / double(std::llabs(int64_t(aCol) - cx));
    } else {
      const int32_t e = std::clamp(cy, 0, H - 1);
      lo = std::min(aRow, e);
      hi = std::max(aRow, e);
      sy = dy > 0 ? 1 : -1;
      sx = double(std::llabs(dx)) / double(std::llabs(dy)) * (dx > 0 ? 1 : -1);
      dh = (cz - h0) / double(std::llabs(int64_t(aRow) - cy));
    }
    // One fine sample: 1 hidden, -1 the walk ends (visible), 0 go on.
    auto fine = [&](double x, double y, double h) -> int {
      const int32_t xi = RoundClamped(x), yi = RoundClamped(y);
      if (xi < 0 || xi >= W || yi < 0 || yi >= H || h < FMinZ)
        return -1;
      if (FMinZVert[size_t(xi)] < h && ColorRow(yi)[xi] != 0 && h - DepthRow(yi)[xi] / 100.0 > FTolerance)
        return 1;
      return 0;
    };
    // The plain walk tests every fine cell from the cell itself towards the camera, hi - lo + 1
    // samples in all.
    if (FPreview || !FSmallOrtho) {
      double x = aCol, y = aRow, h = h0;
      for (int32_t k = 0; k <= hi - lo; ++k) {
        const int s = fine(x, y, h);
        if (s == 1)
          return false;
        if (s == -1)
          return true;
        x += sx;
        y += sy;
        h += dh;
      }
      return true;
    }
    // Coarse walk: candidate occluders on the coarse ortho. A coarse cell
    // is a candidate when the nearest of its fine cells lies no nearer than
    // the ray at its deepest across the fine cells the walk visits in it,
    // on any coarse line those cells fall on, so that the fine walk below
    // misses nothing the walk over every fine cell would find.
    const int32_t F = FFactor;
    TQsOrtho &so = *FSmallOrtho;
    const int32_t SW = so.Width(), SH = so.Height();
    // One list per thread: the zone passes test buffer rows side by side.
    thread_local std::vector<int32_t> found;
    found.clear();
    {
      // first is the cell's coordinate along the walking axis; last is the walk's end on the
      // camera's side.
      const int32_t first = alongX ? aCol : aRow, last = alongX ? (dx > 0 ? hi : lo) : (dy > 0 ? hi : lo);
      const int32_t step = last >= first ? 1 : -1;
      const double minor0 = alongX ? aRow : aCol, minorStep = alongX ? sy : sx;
      const int32_t majorCount = alongX ? SW : SH, minorCount = alongX ? SH : SW;
      // Coarse cell K spans the fine cells K x F - F / 2 to K x F - F / 2 + F - 1 (with F = 4, K =
      // 3 spans 10 to 13). a and b clip that span to the walk.
      for (int32_t K = CoarseCell(first);; K += step) {
        const int32_t a = std::max(K * F - F / 2, lo), b = std::min(K * F - F / 2 + F - 1, hi);
        if (a <= b) {
          const int32_t ka = std::abs(a - first), kb = std::abs(b - first);
          // The ray is linear in the step count, so its larger value over the span lies at one of
          // the span's two ends.
          const double hMax = std::max(h0 + dh * ka, h0 + dh * kb);
          // Every sample in this span is below FMinZ, so the fine walk would end here as visible,
          // and nothing further along can matter.
          if (hMax < FMinZ)
            break;
          // The coarse cells across the walk that the span's two ends fall on; every coarse cell
          // between them is checked.
          const int32_t ma = CoarseCell(RoundClamped(minor0 + minorStep * ka)),
                        mb = CoarseCell(RoundClamped(minor0 + minorStep * kb));
          const int32_t m0 = std::max(std::min(ma, mb), 0), m1 = std::min(std::max(ma, mb), minorCount - 1);
          // The span lies wholly off the coarse raster, where the fine walk would also have left
          // the ortho.
          if (m0 > m1 || K < 0 || K >= majorCount)
            break;
          for (int32_t m = m0; m <= m1; ++m) {
            const int32_t xi = alongX ? K : m, yi = alongX ? m : K;
            const uint32_t *si = reinterpret_cast<const uint32_t *>(so.ValueI()->GetScanLine(yi));
            const int32_t *sz = reinterpret_cast<const int32_t *>(so.ValueZ()->GetScanLine(yi));
            // A coarse cell whose nearest fine cell is not below the ray's deepest point over the
            // span may hold an occluder; one such cell is enough to make K a candidate.
            if (si[xi] != 0 && sz[xi] / 100.0 <= hMax) {
              found.push_back(K);
              break;
            }
          }
        }
        if (K == CoarseCell(last))
          break;
      }
    }
    // The second stage walks fine cells only inside candidate spans, in walking order. k counts
    // steps from the cell, so x, y and h are exactly the plain walk's samples.
    const int32_t start = alongX ? aCol : aRow;
    const double dir = alongX ? sx : sy;
    for (int32_t K : found) {
      const int32_t a = std::max(K * F - F / 2, lo), b = std::min(K * F - F / 2 + F - 1, hi);
      if (a > b)
        continue;
      // In the walking direction: from the cell's side towards the camera.
      const int32_t p0 = dir > 0 ? a : b, p1 = dir > 0 ? b : a, step = dir > 0 ? 1 : -1;
      for (int32_t p = p0;; p += step) {
        const int32_t k = std::abs(p - start);
        const double x = alongX ? p : aCol + sx * k;
        const double y = alongX ? aRow + sy * k : p;
        const int s = fine(x, y, h0 + dh * k);
        if (s == 1)
          return false;
        if (s == -1 || p == p1)
          break;
      }
    }
    return true;
  } catch (...) {
    // Any exception counts the cell as visible.
    return true;
  }
}

// ------------------------------------------------------- colour smoothing

void TQsOrthoColorCreator::RunColorCorrection() {
  // One set of polynomials per iteration (at least one set), each holding one polynomial per
  // photograph at the chosen degree. Tie points are collected, screened and used for the fit, then
  // released; only their count is kept.
  const int32_t n = PhotoCount();
  FPolinoms.assign(size_t(std::max(FIterationCount, 1)), std::vector<TQsColorPolinom>(size_t(n)));
  for (auto &it : FPolinoms)
    for (auto &p : it)
      p.SetDegree(FPolinomDegree);
  CollectTiePoints();
  if (Ok())
    DropDisagreeingTiePoints();
  if (Ok())
    FitColorPolinoms();
  FTiePointCount = FCCPoints->Count();
  FCCPoints->Clear();
  FCCImagePoints.clear();
}

void TQsOrthoColorCreator::CollectTiePoints() {
  DoProcStart(kOccProcTiePoints);
  try {
    const int32_t n = PhotoCount();
    FCCPoints->Clear();
    FCCImagePoints.assign(size_t(n), {});
    // In a preview the grid step shrinks with the preview factor and never drops below 1 (a step
    // of 20 with a factor of 4 gives 5).
    int32_t g = FPreview && FPreviewFactor > 0 ? FGridStep / FPreviewFactor : FGridStep;
    g = std::max(g, 1);
    for (int32_t r = 0; r <= FHOm1; r += g) {
      const uint32_t *ci = ColorRow(r);
      const int32_t *cz = DepthRow(r);
      for (int32_t c = 0; c <= FWOm1; c += g) {
        if (ci[c] == 0)
          continue;
        const RPoint3DDbl P = WorldToPhoto(FOrtho->OrthoToGeo(c, cz[c], r));
        TCCPoint *tp = nullptr;
        for (int32_t k = 0; k < n; ++k) {
          // Only photographs whose mask marks the cell give sightings.
          if (Zone(k, c, r) == 0)
            continue;
          RPixel p;
          if (!GetImagePoint(k, P.X, P.Y, P.Z, p) || !InBorder(k, p))
            continue;
          // A tie point is created at its first sighting. Each sighting stores the tie point's
          // index, and the tie point stores the photograph and the sighting's place in that
          // photograph's list.
          if (!tp)
            tp = &FCCPoints->AddPoint();
          auto &list = FCCImagePoints[size_t(k)];
          list.push_back({FCCPoints->Count() - 1, p.X, p.Y, 0, 0, 0});
          tp->AddIndex(k, int32_t(list.size()) - 1);
        }
      }
    }
    DoProcChange(0);
    for (int32_t k = 0; k < n; ++k) {
      for (RCCImagePoint &ip : FCCImagePoints[size_t(k)]) {
        // A sighting on a black pixel keeps the colour 0, 0, 0, which the screening and the fit
        // leave out.
        if (PhotoPixel(k, ip.X, ip.Y).Black())
          continue;
        int32_t sr = 0, sg = 0, sb = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const RPixelColor v = PhotoPixel(k, ip.X + dx, ip.Y + dy);
            sr += v.R;
            sg += v.G;
            sb += v.B;
          }
        // The 3 x 3 mean with integer division: a sum of 1000 gives 111.
        ip.R = uint8_t(sr / 9);
        ip.G = uint8_t(sg / 9);
        ip.B = uint8_t(sb / 9);
      }
      DoProcChange(Round32(100.0 * (k + 1) / n));
    }
    // The tie point's colour is the rounded mean of its sightings' colours; the max with 1 avoids
    // dividing by zero.
    for (int32_t t = 0; t < FCCPoints->Count(); ++t) {
      TCCPoint &tp = FCCPoints->GetPoint(t);
      double sr = 0, sg = 0, sb = 0;
      for (int32_t j = 0; j < tp.CountIndexes(); ++j) {
        const RCCPointIntex &ix = tp.GetIndex(j);
        const RCCImagePoint &ip = FCCImagePoints[size_t(ix.ImageNumber)][size_t(ix.PointNumber)];
        sr += ip.R;
        sg += ip.G;
        sb += ip.B;
      }
      const int32_t m = std::max(tp.CountIndexes(), 1);
      tp.SetR(Round32(sr / m));
      tp.SetG(Round32(sg / m));
      tp.SetB(Round32(sb / m));
    }
  } catch (...) {
    DoError(kOccErrColorCorrection);
  }
}

namespace {

// A sighting's difference from its tie point's colour counts as a
// disagreement beyond this many robust spreads of all the photograph's
// sightings, and never within cDisagreeFloor levels (JPEG loss and the
// texture's slope across a few pixels).
constexpr double cDisagreeSpreads = 6.0;
constexpr double cDisagreeFloor = 10.0;

// Reorders v. For an even size it takes the upper of the two middle values (size 4 gives index 2).
double MedianOf(std::vector<double> &v) {
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

} // namespace

void TQsOrthoColorCreator::DropDisagreeingTiePoints() {
  try {
    const int32_t n = PhotoCount();
    // Only non-black sightings of tie points seen by more than one photograph carry a difference
    // worth judging.
    auto shared = [this](const RCCImagePoint &ip) {
      return (ip.R | ip.G | ip.B) != 0 && FCCPoints->GetPoint(ip.Number).CountIndexes() > 1;
    };
    // The tie point's colour minus the sighting's, in one channel.
    auto diff = [this](const RCCImagePoint &ip, int ch) {
      const TCCPoint &tp = FCCPoints->GetPoint(ip.Number);
      const int32_t target[3] = {tp.R(), tp.G(), tp.B()}, own[3] = {ip.R, ip.G, ip.B};
      return double(target[ch] - own[ch]);
    };
    // Per photograph and channel: the median difference (an exposure
    // difference between the photographs shifts all of them alike) and how
    // far from it a sighting may lie.
    std::vector<std::array<double, 3>> centre(static_cast<size_t>(n)), cut(static_cast<size_t>(n));
    std::vector<double> v;
    for (int32_t k = 0; k < n; ++k)
      for (int ch = 0; ch < 3; ++ch) {
        v.clear();
        for (const RCCImagePoint &ip : FCCImagePoints[size_t(k)])
          if (shared(ip))
            v.push_back(diff(ip, ch));
        if (v.empty())
          continue;
        const double m = MedianOf(v);
        for (double &d : v)
          d = std::fabs(d - m);
        centre[size_t(k)][size_t(ch)] = m;
        // Median absolute deviation x 1.4826 estimates a standard deviation for normally spread
        // values. Example: a MAD of 2 gives 6 x 2.965 = 17.8 levels; a MAD of 1 gives 8.9, raised
        // to the floor of 10.
        cut[size_t(k)][size_t(ch)] = std::max(cDisagreeFloor, cDisagreeSpreads * 1.4826 * MedianOf(v));
      }
    for (int32_t k = 0; k < n; ++k)
      for (const RCCImagePoint &ip : FCCImagePoints[size_t(k)]) {
        if (!shared(ip))
          continue;
        for (int ch = 0; ch < 3; ++ch)
          if (std::fabs(diff(ip, ch) - centre[size_t(k)][size_t(ch)]) > cut[size_t(k)][size_t(ch)]) {
            TCCPoint &tp = FCCPoints->GetPoint(ip.Number);
            if (tp.Used())
              ++FDisagreeingTiePoints;
            tp.SetUsed(false);
            break;
          }
      }
  } catch (...) {
    DoError(kOccErrColorCorrection);
  }
}

// Power tables for the polynomial terms: FDegrees[p][k] = (p / 100)^k for image coordinates and
// FDegreesRGB[v][k] = (v / 10)^k for colour levels. The scaling keeps powers in a modest range: a
// 250-pixel coordinate at degree 2 gives 6.25, not 62500.
void TQsOrthoColorCreator::CalculateDegrees() {
  const int32_t D = FPolinomDegree;
  FDegrees.assign(size_t(std::max(MaxSide(), 1)), std::vector<double>(size_t(D) + 1));
  for (size_t p = 0; p < FDegrees.size(); ++p)
    for (int32_t k = 0; k <= D; ++k)
      FDegrees[p][size_t(k)] = std::pow(p / 100.0, k);
  FDegreesRGB.assign(256, std::vector<double>(size_t(D) + 1));
  for (size_t v = 0; v < 256; ++v)
    for (int32_t k = 0; k <= D; ++k)
      FDegreesRGB[v][size_t(k)] = std::pow(v / 10.0, k);
}

// Sums, channel by channel, the polynomials of iterations 0 to aLast for photograph i, each
// clamped to its channel's limit, then rounds the sums. With aLast = -1 the sums stay 0. An input
// outside the tables zeroes the outputs only when aLast < 0 and otherwise leaves them as they
// were, so callers set them to 0 first.
void TQsOrthoColorCreator::ApplyColorPolinom(int32_t i, int32_t aLast, int32_t X, int32_t Y, int32_t R, int32_t G,
                                             int32_t B, int32_t &dR, int32_t &dG, int32_t &dB) const {
  try {
    double sr = 0, sg = 0, sb = 0;
    if (X < 0 || Y < 0 || size_t(X) >= FDegrees.size() || size_t(Y) >= FDegrees.size() || R < 0 || R > 255 ||
        G < 0 || G > 255 || B < 0 || B > 255) {
      if (aLast < 0)
        dR = dG = dB = 0;
      return;
    }
    const double *px = FDegrees[size_t(X)].data(), *py = FDegrees[size_t(Y)].data();
    // .at() throws for an index without a polynomial; the catch then leaves the outputs as they
    // were.
    for (int32_t t = 0; t <= aLast && size_t(t) < FPolinoms.size(); ++t) {
      const TQsColorPolinom &p = FPolinoms[size_t(t)].at(size_t(i));
      const int32_t D = p.Degree();
      auto bounded = [&p](int ch, double v) { return std::clamp(v, -p.Limit(ch), p.Limit(ch)); };
      sr += bounded(0, TQsColorPolinom::Evaluate(D, p.ParamsR(), px, py, FDegreesRGB[size_t(R)].data()));
      sg += bounded(1, TQsColorPolinom::Evaluate(D, p.ParamsG(), px, py, FDegreesRGB[size_t(G)].data()));
      sb += bounded(2, TQsColorPolinom::Evaluate(D, p.ParamsB(), px, py, FDegreesRGB[size_t(B)].data()));
    }
    dR = RoundClamped(sr);
    dG = RoundClamped(sg);
    dB = RoundClamped(sb);
  } catch (...) {
  }
}

// The degree drops until the observations reach cObservationsPerTerm times the degree's parameter
// count; degree 0 is kept whatever the count.
int32_t TQsOrthoColorCreator::FitDegree(int32_t aObservations, int32_t aDegree) {
  int32_t d = std::max(aDegree, 0);
  while (d > 0 && aObservations < cObservationsPerTerm * TQsColorPolinom::ParamCountOf(d))
    --d;
  return d;
}

void TQsOrthoColorCreator::FitColorPolinoms() {
  try {
    CalculateDegrees();
    const int32_t n = PhotoCount();
    std::vector<double> terms;
    // Iteration t fits what the iterations before it left: each observation is first corrected by
    // ApplyColorPolinom up to t - 1.
    for (int32_t t = 0; t < int32_t(FPolinoms.size()); ++t)
      for (int32_t k = 0; k < n; ++k) {
        std::vector<const RCCImagePoint *> obs;
        for (const RCCImagePoint &ip : FCCImagePoints[size_t(k)])
          if ((ip.R | ip.G | ip.B) != 0 && FCCPoints->GetPoint(ip.Number).Used() && size_t(ip.X) < FDegrees.size() &&
              size_t(ip.Y) < FDegrees.size())
            obs.push_back(&ip);
        const int32_t m = int32_t(obs.size());
        if (m == 0)
          continue;
        // A polynomial with more terms than its observations can carry
        // follows their noise and swings between and beyond them: the
        // degree drops until each term has enough observations.
        const int32_t D = FitDegree(m, FPolinomDegree);
        TQsColorPolinom &poly = FPolinoms[size_t(t)][size_t(k)];
        poly.SetDegree(D);
        const int32_t q = TQsColorPolinom::ParamCountOf(D);
        terms.resize(size_t(q));
        TMatrix A[3], L[3], X;
        for (int ch = 0; ch < 3; ++ch) {
          A[ch].CreateMatrix(q, m);
          L[ch].CreateMatrix(1, m);
        }
        std::vector<double> residual[3];
        for (int32_t j = 0; j < m; ++j) {
          const RCCImagePoint &ip = *obs[size_t(j)];
          const double *px = FDegrees[size_t(ip.X)].data(), *py = FDegrees[size_t(ip.Y)].data();
          const int32_t own[3] = {ip.R, ip.G, ip.B};
          const TCCPoint &tp = FCCPoints->GetPoint(ip.Number);
          const int32_t target[3] = {tp.R(), tp.G(), tp.B()};
          int32_t d[3] = {0, 0, 0};
          ApplyColorPolinom(k, t - 1, ip.X, ip.Y, own[0], own[1], own[2], d[0], d[1], d[2]);
          for (int ch = 0; ch < 3; ++ch) {
            TQsColorPolinom::Terms(D, px, py, FDegreesRGB[size_t(own[ch])].data(), terms.data());
            std::copy(terms.begin(), terms.end(), A[ch].GetScanLine(j));
            // The observation is the difference between the target and the colour after earlier
            // corrections, which subtract d.
            const double l = double(target[ch] - (own[ch] - d[ch]));
            L[ch].SetValue(j, 0, l);
            residual[ch].push_back(std::fabs(l));
          }
        }
        double *out[3] = {poly.ParamsR(), poly.ParamsG(), poly.ParamsB()};
        for (int ch = 0; ch < 3; ++ch) {
          // Lets pending messages be handled between solves, which can take long with many
          // observations.
          platform::ProcessMessages();
          TLeastSquares ls;
          ls.SetUseFactor(true);
          ls.SetStabilityFactor(1e-7);
          ls.SetMatrixA(&A[ch]);
          ls.SetMatrixL(&L[ch]);
          ls.SetMatrixX(&X);
          ls.Calculate(false);
          if (ls.ErrorCode() != 0 || X.Height() != q)
            continue; // that channel stays uncorrected
          std::vector<double> x(static_cast<size_t>(q));
          bool finite = true;
          for (int32_t j = 0; j < q; ++j) {
            x[size_t(j)] = X.GetValue(j, 0);
            finite = finite && std::isfinite(x[size_t(j)]);
          }
          if (!finite)
            continue;
          // No correction larger than the differences the observations
          // show (their 95th percentile: a stray sighting does not widen
          // it), so where the photographs agree smoothing stays small.
          std::vector<double> &r = residual[ch];
          // The index of the 95th percentile, clamped to the last element: 40 residuals give
          // ceil(38) - 1 = 37, and a single residual gives 0.
          const size_t at = std::min(r.size() - 1, size_t(std::ceil(0.95 * double(r.size()))) - 1);
          std::nth_element(r.begin(), r.begin() + std::ptrdiff_t(at), r.end());
          const double limit = r[at];
          // A fit that does not bring the observations nearer their targets
          // than no correction at all is dropped.
          double before = 0, after = 0;
          for (int32_t j = 0; j < m; ++j) {
            const double l = L[ch].GetValue(j, 0);
            double v = 0;
            const double *row = A[ch].GetScanLine(j);
            for (int32_t i = 0; i < q; ++i)
              v += row[i] * x[size_t(i)];
            v = std::clamp(v, -limit, limit);
            before += l * l;
            after += (l + v) * (l + v);
          }
          if (!(after < before))
            continue;
          // A channel whose fit is rejected keeps the parameters and limit the polynomial held
          // before.
          std::copy(x.begin(), x.end(), out[ch]);
          poly.SetLimit(ch, limit);
        }
      }
  } catch (...) {
    DoError(kOccErrColorCorrection);
  }
}

// ------------------------------------------------------- choice and paint

void TQsOrthoColorCreator::PickPhotos(const std::vector<RQsPhotoCandidate> &aCandidates, int32_t &aFirst,
                                      int32_t &aSecond) {
  // A candidate wins when its Dist is larger by more than 0.2, or within 0.2 with its pixel nearer
  // the image centre. Example: 1.50 against 1.65 lie within 0.2, so the one nearer the centre
  // wins. The tolerance makes the result depend on the order in which candidates are tried.
  auto better = [](const RQsPhotoCandidate &c, const RQsPhotoCandidate &best) {
    const double d = c.Dist - best.Dist;
    return d > 0.2 || (std::fabs(d) <= 0.2 && c.DistPix < best.DistPix);
  };
  aFirst = aSecond = -1;
  size_t bi = 0;
  for (size_t k = 0; k < aCandidates.size(); ++k)
    if (aFirst < 0 || better(aCandidates[k], aCandidates[bi])) {
      aFirst = aCandidates[k].Photo;
      bi = k;
    }
  // The second pick skips the first's slot and stays -1 when there is only one candidate.
  size_t si = 0;
  for (size_t k = 0; k < aCandidates.size(); ++k) {
    if (k == bi)
      continue;
    if (aSecond < 0 || better(aCandidates[k], aCandidates[si])) {
      aSecond = aCandidates[k].Photo;
      si = k;
    }
  }
}

bool TQsOrthoColorCreator::ChooseCellPhotos(int32_t aCol, int32_t aRow, int32_t aZ,
                                            const std::vector<const uint8_t *> &aLines, int32_t &aFirst,
                                            RPixel &aP1, int32_t &aSecond, RPixel &aP2) {
  aFirst = aSecond = -1;
  const int32_t n = PhotoCount();
  // Photographs that see the cell clear of their frame band come first;
  // one that sees it only inside its band (within 2 x BoundSize pixels of
  // its frame) still colours it when no other does. Photographs that do
  // not see the cell need no projection at all.
  thread_local std::vector<RQsPhotoCandidate> cand, band;
  cand.clear();
  band.clear();
  RPoint3DDbl W{}, P{};
  bool have = false;
  for (int32_t k = 0; k < n; ++k) {
    // Each photograph's zone byte for the cell comes from its mask row, fetched once per row by
    // the caller.
    const uint8_t zone = aLines[size_t(k)][aCol];
    if (zone != kZoneSeen && zone != kZoneEdge)
      continue;
    // Geo and photo coordinates are computed once, and only when at least one photograph marks the
    // cell.
    if (!have) {
      W = FOrtho->OrthoToGeo(aCol, aZ, aRow);
      P = WorldToPhoto(W);
      have = true;
    }
    RPixel p;
    if (!ProjectInFront(k, P.X, P.Y, P.Z, p) || !InBorder(k, p))
      continue;
    const RPointDbl &mid = GetImageCenter(k);
    const double ex = p.X - mid.X, ey = mid.Y - p.Y;
    const double dist = Dist3(W, ProjectionCentre(k));
    // The scale is the focal length over the distance, rounded to hundredths; a distance of 0
    // gives 0.
    const double scale = dist > 0 ? RoundHalfEven(GetFocusM(k) / dist * 100) / 100 : 0;
    (zone == kZoneSeen ? cand : band).push_back({k, scale, std::sqrt(ex * ex + ey * ey), p});
  }
  if (cand.empty() && band.empty())
    return false;
  if (cand.empty()) {
    PickPhotos(band, aFirst, aSecond);
  } else {
    PickPhotos(cand, aFirst, aSecond);
    // The second photograph blends into seams: one clear of its band when
    // there is one, else the best of those that see the cell in their band.
    if (aSecond < 0 && !band.empty()) {
      int32_t none;
      PickPhotos(band, aSecond, none);
    }
  }
  // The chosen photographs' pixels are looked up in both lists; aP1 or aP2 stays untouched when
  // its index is -1.
  for (const auto *list : {&cand, &band})
    for (const RQsPhotoCandidate &k : *list) {
      if (k.Photo == aFirst)
        aP1 = k.Pixel;
      if (k.Photo == aSecond)
        aP2 = k.Pixel;
    }
  return true;
}

void TQsOrthoColorCreator::FillPhotoIndexes() {
  DoProcStart(kOccProcFill);
  // Without any photograph covering a row of the ortho the run cannot colour
  // anything: say so before a single cell is emptied.
  if (std::none_of(FImageRange.begin(), FImageRange.end(), RangeHasRows)) {
    DoError(kOccErrNotCovered);
    return;
  }
  const int32_t W = FOrtho->Width(), H = FOrtho->Height(), n = PhotoCount();
  FWorkFile = UniqueTempName("~orthomerge_");
  FWorkArray = std::make_unique<TArrayHardLine>();
  // One record per cell, FRecordSize bytes long, in a temporary file.
  FWorkArray->CreateArray(FWorkFile, W, H, FRecordSize);
  if (FWorkArray->ErrorCode() != 0) {
    DoError(kOccErrDataArray);
    return;
  }
  SetTempArray(FWorkArray.get());
  try {
    const bool isLong = FRecordSize == 12;
    // Per-thread counters, indexed by the thread index RowLoop passes, and summed after the loop.
    std::vector<int64_t> unseen(size_t(platform::ParallelThreads()) + 1, 0), chosen(unseen);
    RowLoop(
        0, H - 1,
        [&](int32_t r, int32_t t) {
          thread_local std::vector<const uint8_t *> lines;
          lines.resize(size_t(n));
          for (int32_t k = 0; k < n; ++k)
            lines[size_t(k)] = FOrthoMasks[size_t(k)]->GetScanLine(r);
          uint32_t *ci = ColorRow(r);
          const int32_t *cz = DepthRow(r);
          uint8_t *rec = FWorkArray->GetScanLine(r);
          for (int32_t c = 0; c < W; ++c) {
            // A default record (no photograph) is written for every cell, including empty ones, so
            // the whole work array is defined.
            RCellRecord out;
            if (ci[c] != 0) {
              int32_t first, second;
              RPixel p1, p2;
              if (ChooseCellPhotos(c, r, cz[c], lines, first, p1, second, p2)) {
                ++chosen[size_t(t)];
                out.Photo = int16_t(first);
                out.X = uint16_t(p1.X);
                out.Y = uint16_t(p1.Y);
                if (isLong && second >= 0) {
                  out.Photo2 = int16_t(second);
                  out.X2 = uint16_t(p2.X);
                  out.Y2 = uint16_t(p2.Y);
                }
              } else {
                ++unseen[size_t(t)];
                // A filled cell no photograph sees is emptied, unless grey-scale points are to
                // stay, in which case it keeps its current colour.
                if (!StayGrayScalePoints())
                  ci[c] = 0;
              }
            }
            WriteRecord(rec + size_t(c) * size_t(FRecordSize), out, isLong);
          }
        },
        [&](int32_t r) { DoProcChange(Round32(100.0 * (r + 1) / H)); });
    int64_t painted = 0;
    for (size_t t = 0; t < unseen.size(); ++t) {
      FUnseenCells += unseen[t];
      painted += chosen[t];
    }
    // A run that would colour no cell is no success: the ortho stays as it
    // was and the user is told no photograph covers it.
    if (Ok() && painted == 0)
      DoError(kOccErrNotCovered);
  } catch (...) {
    DoError(kOccErrFill);
  }
}

// Alpha falls linearly from 100 at the centre to 0 at the radius, and a cell keeps the larger of
// its alpha and the spot's. Example: radius 4 and d = 2 give 50.
void TQsOrthoColorCreator::FeatherMaskSpot(uint8_t *const *aRows, int32_t W, int32_t H, int32_t aCol, int32_t aRow,
                                           int32_t aRadius) {
  for (int32_t r = std::max(aRow - aRadius, 0); r <= std::min(aRow + aRadius, H - 1); ++r)
    for (int32_t c = std::max(aCol - aRadius, 0); c <= std::min(aCol + aRadius, W - 1); ++c) {
      const double d = std::sqrt(double(r - aRow) * (r - aRow) + double(c - aCol) * (c - aCol));
      if (d < aRadius) {
        const int32_t a = Round32(100 - d * (100.0 / aRadius));
        uint8_t &alpha = aRows[r][size_t(c) * 4 + 3];
        if (a > alpha)
          alpha = uint8_t(a);
      }
    }
}

// Builds the feathering mask in four quarters of progress: a per-cell photograph index, seams
// along rows, seams down columns, then spots stamped along the seams. Alpha goes into byte 3 of
// each 32-bit pixel; PaintOrtho later writes the second photograph's colour into bytes 0 to 2.
void TQsOrthoColorCreator::CreateBoundMask() {
  DoProcStart(kOccProcBoundMask);
  try {
    const int32_t W = FOrtho->Width(), H = FOrtho->Height();
    int32_t radius = FPreview && FPreviewFactor > 0 ? FBound / FPreviewFactor : FBound;
    radius = std::max(radius, 1);
    // Index 0 means an empty cell or one without a photograph, since Photo -1 + 1 is 0.
    std::vector<uint8_t> index(size_t(W) * size_t(H), 0);
    FBoundFile = UniqueTempName("~orthomerge2_");
    FBoundMask = std::make_unique<TBMPHardLine>();
    FBoundMask->CreateBMP(FBoundFile, W, H, 1000, 32);
    if (FBoundMask->ErrorCode() != 0) {
      DoError(kOccErrBoundMask);
      return;
    }
    std::vector<uint8_t *> rows(static_cast<size_t>(H));
    for (int32_t r = 0; r < H; ++r)
      rows[size_t(r)] = FBoundMask->GetScanLine(r);
    if (!RowLoop(
            0, H - 1,
            [&](int32_t r, int32_t) {
              const uint32_t *ci = ColorRow(r);
              const uint8_t *rec = FWorkArray->GetScanLine(r);
              uint8_t *ix = &index[size_t(r) * size_t(W)];
              for (int32_t c = 0; c < W; ++c)
                if (ci[c] != 0)
                  ix[c] = uint8_t(ReadRecord(rec + size_t(c) * size_t(FRecordSize), true).Photo + 1);
            },
            [&](int32_t r) { DoProcChange(Round32(25.0 * (r + 1) / H)); }))
      return;
    // A spot wherever one photograph's cells meet another's along a line;
    // changes to or from cells without a photograph mark nothing. A cell's
    // alpha is the largest any spot gives it, so the spots are collected
    // first and then laid down band by band in any order.
    std::vector<std::vector<uint64_t>> spots(static_cast<size_t>(platform::ParallelThreads()));
    // Row in the high 32 bits and column in the low ones, so sorting orders spots by row, then
    // column.
    auto spotAt = [](int32_t c, int32_t r) { return (uint64_t(uint32_t(r)) << 32) | uint32_t(c); };
    // Returns true only when the index changes straight from one photograph to another. A gap of 0
    // resets the state, so 1, 1, 2 marks a spot at the 2, while 1, 1, 0, 2 marks none.
    auto follow = [](int32_t &cur, int32_t v) {
      if (cur != 0 && v == 0)
        cur = 0;
      else if (cur != 0 && v != cur) {
        cur = v;
        return true;
      } else if (cur == 0 && v != 0)
        cur = v;
      return false;
    };
    if (!RowLoop(
            0, H - 1,
            [&](int32_t r, int32_t t) {
              const uint8_t *ix = &index[size_t(r) * size_t(W)];
              int32_t cur = 0;
              for (int32_t c = 0; c < W; ++c)
                if (follow(cur, ix[c]))
                  spots[size_t(t)].push_back(spotAt(c, r));
            },
            [&](int32_t r) { DoProcChange(Round32(25.0 + 25.0 * (r + 1) / H)); }))
      return;
    // Columns in blocks, walked row by row so the index is read in order.
    constexpr int32_t cBlock = 64;
    // Columns are taken 64 at a time, each with its own state, so rows are read in order while
    // each column is followed down.
    const int32_t blocks = (W + cBlock - 1) / cBlock;
    if (!RowLoop(
            0, blocks - 1,
            [&](int32_t b, int32_t t) {
              const int32_t c0 = b * cBlock, c1 = std::min(W, c0 + cBlock);
              int32_t cur[cBlock] = {};
              for (int32_t r = 0; r < H; ++r) {
                const uint8_t *ix = &index[size_t(r) * size_t(W)];
                for (int32_t c = c0; c < c1; ++c)
                  if (follow(cur[c - c0], ix[c]))
                    spots[size_t(t)].push_back(spotAt(c, r));
              }
            },
            [&](int32_t b) { DoProcChange(Round32(50.0 + 25.0 * (b + 1) / blocks)); }))
      return;
    std::vector<uint64_t> all;
    for (auto &v : spots) {
      all.insert(all.end(), v.begin(), v.end());
      std::vector<uint64_t>().swap(v);
    }
    // Both passes can mark the same cell, so duplicates are removed after sorting.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // The spot's alpha by offset, as FeatherMaskSpot computes it (-1 outside).
    const int32_t side = 2 * radius + 1;
    std::vector<int16_t> disc(size_t(side) * size_t(side), -1);
    for (int32_t dr = -radius; dr <= radius; ++dr)
      for (int32_t dc = -radius; dc <= radius; ++dc) {
        const double d = std::sqrt(double(dr) * dr + double(dc) * dc);
        if (d < radius)
          disc[size_t(dr + radius) * size_t(side) + size_t(dc + radius)] =
              int16_t(Round32(100 - d * (100.0 / radius)));
      }
    constexpr int32_t cBand = 16;
    const int32_t bands = (H + cBand - 1) / cBand;
    RowLoop(
        0, bands - 1,
        [&](int32_t b, int32_t) {
          const int32_t r0 = b * cBand, r1 = std::min(H - 1, r0 + cBand - 1);
          // Each band starts at the first spot whose row reaches its rows and stops at the first
          // beyond r1 + radius. It writes only its own rows, so bands can run in parallel.
          auto it = std::lower_bound(all.begin(), all.end(), spotAt(0, std::max(r0 - radius, 0)));
          for (; it != all.end(); ++it) {
            const int32_t sr = int32_t(*it >> 32), sc = int32_t(uint32_t(*it));
            if (sr > r1 + radius)
              break;
            const int32_t a = std::max(sr - radius, r0), z = std::min(sr + radius, r1);
            const int32_t ca = std::max(sc - radius, 0), cz = std::min(sc + radius, W - 1);
            for (int32_t r = a; r <= z; ++r) {
              const int16_t *k = &disc[size_t(r - sr + radius) * size_t(side)];
              uint8_t *m = rows[size_t(r)];
              for (int32_t c = ca; c <= cz; ++c) {
                const int16_t v = k[c - sc + radius];
                if (v > m[size_t(c) * 4 + 3])
                  m[size_t(c) * 4 + 3] = uint8_t(v);
              }
            }
          }
        },
        [&](int32_t b) { DoProcChange(Round32(75.0 + 25.0 * (b + 1) / bands)); });
  } catch (...) {
    DoError(kOccErrBoundMask);
  }
}

void TQsOrthoColorCreator::PaintOrtho() {
  DoProcStart(kOccProcPaint);
  try {
    const int32_t n = PhotoCount();
    if (std::none_of(FImageRange.begin(), FImageRange.end(), RangeHasRows)) {
      DoError(kOccErrNotCovered);
      return;
    }
    int64_t rowsTotal = 0;
    for (const TRect &g : FImageRange)
      if (g.Top <= g.Bottom)
        rowsTotal += g.Bottom - g.Top + 1;
    const double step = 100.0 / std::max<int64_t>(rowsTotal, 1);
    double pos = 0;
    const bool feather = Feathering() && FBoundMask;
    const bool isLong = FRecordSize == 12;
    // Painting applies every iteration's correction.
    const int32_t last = int32_t(FPolinoms.size()) - 1;
    auto correct = [&](int32_t k, int32_t X, int32_t Y, RPixelColor &v) {
      if (!FColorCorrection)
        return;
      int32_t dR = 0, dG = 0, dB = 0;
      ApplyColorPolinom(k, last, X, Y, v.R, v.G, v.B, dR, dG, dB);
      // The correction is subtracted and the result clamped to a byte.
      v.R = ClampToByte(v.R - dR);
      v.G = ClampToByte(v.G - dG);
      v.B = ClampToByte(v.B - dB);
    };
    // Photographs are painted one at a time, so only one decoded image is walked at a time, and
    // only over that photograph's row and column range.
    for (int32_t k = 0; k < n; ++k) {
      const TRect g = FImageRange[size_t(k)];
      if (!PhotoImage(k))
        break;
      const TPhotoRows photo(PhotoImage(k));
      const bool goOn = RowLoop(
          g.Top, g.Bottom,
          [&](int32_t r, int32_t) {
        uint32_t *ci = ColorRow(r);
        const uint8_t *rec = FWorkArray->GetScanLine(r);
        uint8_t *bm = feather ? FBoundMask->GetScanLine(r) : nullptr;
        for (int32_t c = g.Left; c <= g.Right; ++c) {
          if (ci[c] == 0)
            continue;
          const RCellRecord cr = ReadRecord(rec + size_t(c) * size_t(FRecordSize), isLong);
          // A cell whose first photograph is k takes that pixel's colour, with k + 1 in the top
          // byte.
          if (cr.Photo == k) {
            RPixelColor v = photo.At(cr.X, cr.Y);
            correct(k, cr.X, cr.Y, v);
            // The photograph's chroma is kept and its luma replaced by the grey of the cell's
            // colour before painting.
            if (UseScanChannel()) {
              // The scan's own brightness (its grey or colour before
              // painting) carries the detail; the photograph the colour.
              const uint32_t old = ci[c];
              const uint8_t grey = RGBToGray(uint8_t(old), uint8_t(old >> 8), uint8_t(old >> 16));
              uint8_t y, cb, crr;
              RGBToYCbCr(v.R, v.G, v.B, y, cb, crr);
              YCbCrToRGB(grey, cb, crr, v.R, v.G, v.B);
            }
            ci[c] = MakeRGBA(v.R, v.G, v.B, uint8_t(k + 1));
          }
          // The second photograph's colour goes into the mask's colour bytes, and the cell's alpha
          // stays as it was.
          if (bm && cr.Photo2 == k) {
            RPixelColor v = photo.At(cr.X2, cr.Y2);
            correct(k, cr.X2, cr.Y2, v);
            bm[size_t(c) * 4] = v.R;
            bm[size_t(c) * 4 + 1] = v.G;
            bm[size_t(c) * 4 + 2] = v.B;
          }
        }
          },
          [&](int32_t r) { DoProcChange(Round32(pos + step * (r - g.Top + 1))); });
      // The position advances by this photograph's whole range even when the loop stops.
      pos += step * (g.Bottom - g.Top + 1);
      if (!goOn)
        return;
    }
    if (feather)
      BlendBoundMask();
    DoProcChange(100);
  } catch (...) {
    if (Ok())
      DoError(kOccErrPaint);
  }
}

namespace {

// Colours of two photographs further apart than this (levels, any channel)
// after smoothing are of different things, not one surface lit or exposed
// apart.
constexpr int cBlendDisagree = 40;

} // namespace

// Mixes a cell's colour with the second photograph's colour stored in the mask. The weight is
// alpha / 200, so it reaches at most 0.5 at a spot's centre. Example: alpha 100, red 100 and mask
// red 120 give 110. Cells with alpha 0 or a black mask colour keep their colour, and the top byte
// is kept.
void TQsOrthoColorCreator::BlendBoundMask() {
  DoProcStart(kOccProcBlend);
  try {
    const int32_t W = FOrtho->Width(), H = FOrtho->Height();
    RowLoop(
        0, H - 1,
        [&](int32_t r, int32_t) {
      uint32_t *ci = ColorRow(r);
      const uint8_t *bm = FBoundMask->GetScanLine(r);
      for (int32_t c = 0; c < W; ++c) {
        const uint8_t *m = bm + size_t(c) * 4;
        if (ci[c] == 0 || m[3] == 0 || (m[0] | m[1] | m[2]) == 0)
          continue;
        const uint32_t o = ci[c];
        // Blending evens out how two photographs render one surface; where
        // they show different things (one sees past an edge the other
        // grazes) it would paint the edge's colour over the surface.
        if (std::max({std::abs(int(o & 0xFF) - m[0]), std::abs(int((o >> 8) & 0xFF) - m[1]),
                      std::abs(int((o >> 16) & 0xFF) - m[2])}) > cBlendDisagree)
          continue;
        const double w = m[3] / 200.0;
        const uint8_t R = uint8_t(Round32((o & 0xFF) * (1 - w) + m[0] * w));
        const uint8_t G = uint8_t(Round32(((o >> 8) & 0xFF) * (1 - w) + m[1] * w));
        const uint8_t B = uint8_t(Round32(((o >> 16) & 0xFF) * (1 - w) + m[2] * w));
        ci[c] = MakeRGBA(R, G, B, uint8_t(o >> 24));
      }
        },
        [&](int32_t r) { DoProcChange(Round32(100.0 * (r + 1) / H)); });
  } catch (...) {
    // A blend that could not finish must not end the run as a success.
    if (Ok())
      DoError(kOccErrBoundMask);
  }
}
