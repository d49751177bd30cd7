/*
 * Finds target marks in one band of raster rows in two passes and merges the hits into the
 * object's own mark catalog. FoundMarks resets the error code and runs Search, turning a raised
 * stop flag or any other exception into an error code and an error event. Search fetches every
 * intensity row once and correlates each non-empty cell with the first pattern set, using prefix
 * sums when a loft window is full and Window otherwise, and keeps the columns whose response
 * passes. The second pass picks a set for each kept cell by its distance from the scanner and
 * correlates the cell again. Subclasses supply the rows, size, scanner position and cell-to-point
 * conversion, one from a whole loft and one from a copied tile with a margin.
 */
#include "registration/QsScanLoftMarkParser.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "foundation/vrxRound.h"
#include "registration/QsMarkWindow.h"
#include "scans/ScanPointsCatalog.h"

namespace {

// Thrown inside a search; becomes its error code.
struct TSearchFailure : std::runtime_error {
  TSearchFailure() : std::runtime_error("search failed") {}
};
// Thrown when the stop flag is seen.
struct TSearchStopped {};

// Returns the pattern filter of slot aNumber for Prepared to build a window set from; a missing
// catalog, an unloaded filter or a zero length fails the search.
const TQsMarkFilter &LoadedSet(TQsMarkFilterCatalog *aCatalog, int32_t aNumber) {
  if (!aCatalog)
    throw TSearchFailure();
  const TQsMarkFilter &f = aCatalog->MarkFilter(aNumber);
  if (!f.Loaded() || f.FilterLength() < 1)
    throw TSearchFailure();
  return f;
}

} // namespace

TQsScanLoftMarkParserCustom::TQsScanLoftMarkParserCustom() : FMarkCatalog(std::make_unique<TQsMarkCatalog>()) {}

TQsScanLoftMarkParserCustom::~TQsScanLoftMarkParserCustom() = default;

// Any exception other than a stop becomes kErrFindMark, including a TSearchFailure or an
// out_of_range from Prepared. Candidates and marks are left as the search left them, and the end
// event is not fired, because it is the last step of Search.
void TQsScanLoftMarkParserCustom::FoundMarks() {
  FErrorCode = 0;
  try {
    Search();
  } catch (const TSearchStopped &) {
    // A stop drops everything the band has found so far.
    FCandidates.clear();
    FMarkCatalog->Clear();
    FErrorCode = kErrStopped;
    Fire(FOnError, FErrorCode);
  } catch (...) {
    FErrorCode = kErrFindMark;
    Fire(FOnError, FErrorCode);
  }
}

// Builds the window set of a slot on first use and caches it. at() throws for a slot outside the
// four, and a negative number converts to a huge index that also throws.
const TQsMarkWindowSet &TQsScanLoftMarkParserCustom::Prepared(int32_t aNumber) {
  std::unique_ptr<TQsMarkWindowSet> &p = FPrepared.at(size_t(aNumber));
  if (!p) {
    const TQsMarkFilter &f = LoadedSet(FMarkFilters, aNumber);
    p = std::make_unique<TQsMarkWindowSet>(f, f.FilterLength());
  }
  return *p;
}

// Copies the n x n window centred on (aRow, aCol) into FWindow row by row and lets the set compute
// its response. With n = 7, r = 3, so the window at column 10 covers columns 7 to 13. Rows never
// wrap.
bool TQsScanLoftMarkParserCustom::Window(int32_t aRow, int32_t aCol, const TQsMarkWindowSet &aSet, int32_t aContrast,
                                         double &aResponse) {
  const int32_t n = aSet.Size();
  const int32_t r = (n - 1) / 2;
  const int32_t top = aRow - r, left = aCol - r;
  if (top < 0 || top + n > FSize.Y)
    return false;
  // Round a full turn a window across the seam reads the columns of the
  // other side. The last column holds the points rounded up onto the seam,
  // the first those rounded down: together they are one column.
  const bool wraps = FPeriod > 0 && (left <= 0 || left + n > FPeriod);
  if (!wraps && (left < 0 || left + n > FSize.X))
    return false;
  FWindow.resize(size_t(n) * size_t(n));
  int32_t *g = FWindow.data();
  for (int32_t j = 0; j < n; ++j) {
    const uint32_t *row = FRows[size_t(top + j)];
    for (int32_t k = 0; k < n; ++k) {
      // Adding FPeriod before the second modulo keeps negative columns in range: with period 360,
      // (-2 % 360 + 360) % 360 = 358.
      const int32_t c = wraps ? ((left + k) % FPeriod + FPeriod) % FPeriod : left + k;
      const uint32_t w = FPeriod > 0 && c == 0 && row[0] == 0 ? row[FPeriod] : row[c];
      switch (FStatus) {
      // Loft cells keep their intensity in the low byte.
      case TQsScanLoftMarkParserStatus::qsslmpsByOrtho:
        *g++ = int32_t(w & 0xFF);
        break;
      case TQsScanLoftMarkParserStatus::qsslmpsByBitMap:
        // A bitmap word with its top bit set is out of range and fails the whole search.
        if (int32_t(w) < 0)
          throw TSearchFailure();
        *g++ = int32_t(w);
        break;
      // Any other status gives an all-zero window.
      default:
        *g++ = 0;
      }
    }
  }
  TQsMarkWindowRule rule;
  rule.Fill = MarkWindowFill(n);
  rule.Contrast = aContrast;
  return aSet.Response(FWindow.data(), rule, aResponse);
}

// The previous results are cleared first, so no search leaves candidates or marks of an earlier
// one.
void TQsScanLoftMarkParserCustom::Search() {
  FCandidates.clear();
  FMarkCatalog->Clear();
  FResponse.clear();
  FLastSetSize = 0;
  FSize = GetImageSize();
  const TRect band = FRange;
  // An empty band is no error: the search ends without firing progress or the end event.
  if (band.Bottom == band.Top)
    return;
  const int32_t rows = band.Bottom - band.Top;
  const int32_t cols = band.Right - band.Left;
  if (rows < 0 || cols < 0 || band.Top < 0 || band.Left < 0 || band.Bottom > FSize.Y || band.Right > FSize.X)
    throw TSearchFailure();
  FScanPos = GetScanPos();
  FPeriod = ColumnPeriod();
  // A period wider than the raster cannot close it, so the raster is treated as open.
  if (FPeriod > FSize.X)
    FPeriod = 0;
  // The columns from the period on repeat the first ones.
  const int32_t right = FPeriod > 0 ? std::min(band.Right, FPeriod) : band.Right;
  // The cells whose first response passed, by row: their columns, and where
  // each row's start in that list. Pass 2 needs nothing else of pass 1.
  std::vector<int32_t> passed;
  // Entries i and i + 1 bound the passed columns of band row i, and the extra entry closes the
  // last row. Rows with 2, 0 and 3 passes give 0, 2, 2, 5.
  std::vector<size_t> rowStart(size_t(rows) + 1, 0);
  // Polled once a row in both passes. A raised flag throws to FoundMarks, which clears the
  // results.
  const auto stopped = [this] {
    if (FStopFlag && FStopFlag->load(std::memory_order_relaxed))
      throw TSearchStopped();
  };
  // Every row of the raster is fetched, not only the band's, because the windows of the band's
  // edge rows reach past it. A null row fails the search.
  FRows.assign(size_t(FSize.Y), nullptr);
  for (int32_t y = 0; y < FSize.Y; ++y)
    if (!(FRows[size_t(y)] = GetIntensityLine(y)))
      throw TSearchFailure();

  // Cached sets are dropped so that each search builds them from the current filter catalog.
  for (auto &p : FPrepared)
    p.reset();
  const TQsMarkWindowSet &first = Prepared(int32_t(TQsMarkFilterNum::mfn06));
  const int32_t n1 = first.Size(), r1 = (n1 - 1) / 2;
  TQsMarkWindowRule rule1;
  rule1.Fill = MarkWindowFill(n1);
  rule1.Contrast = cPass1Contrast;
  // Running sums of the intensities and their squares along the rows the
  // windows of the current row cover (a ring of the set's side), so that a
  // window without empty cells is correlated from sums over the patterns'
  // runs. Loft cells only: their intensity is a byte.
  const bool byOrtho = FStatus == TQsScanLoftMarkParserStatus::qsslmpsByOrtho;
  // One extra entry per row, because each prefix sum row starts with a zero.
  const size_t ringWidth = size_t(FSize.X) + 1;
  // Only a loft search allocates the rings.
  std::vector<int64_t> ring(byOrtho ? size_t(n1) * ringWidth : 0), ring2(ring.size());
  std::vector<int32_t> ringRow(static_cast<size_t>(n1), -1);
  std::vector<const int64_t *> sums(static_cast<size_t>(n1)), sums2(static_cast<size_t>(n1));
  // Returns the offset of row aRow's prefix sums in the ring and computes them only when the slot
  // holds another row. The slot is aRow mod n1, so n1 consecutive rows never collide: with n1 = 7,
  // rows 10 to 16 use slots 3, 4, 5, 6, 0, 1, 2. a[x + 1] sums the first x + 1 intensities, so
  // columns L to L + n - 1 sum to a[L + n] - a[L].
  auto rowSums = [&](int32_t aRow) {
    const size_t slot = size_t(aRow % n1);
    if (ringRow[slot] != aRow) {
      int64_t *a = ring.data() + slot * ringWidth, *b = ring2.data() + slot * ringWidth;
      const uint32_t *src = FRows[size_t(aRow)];
      a[0] = b[0] = 0;
      for (int32_t x = 0; x < FSize.X; ++x) {
        const int64_t g = src[x] & 0xFF;
        a[x + 1] = a[x] + g;
        b[x + 1] = b[x] + g * g;
      }
      ringRow[slot] = aRow;
    }
    return slot * ringWidth;
  };
  double progress = 0.0;
  // Keeps a cell whose first response exceeds the limit in absolute value, so strong negative
  // responses pass as well. When the map is kept, every non-zero response is stored under (row -
  // Top) * cols + (col - Left): row Top + 2, column Left + 5 with 100 columns gives 205.
  const auto keep = [&](int32_t aRow, int32_t aCol, double aResponse) {
    if (std::fabs(aResponse) > cPass1Limit)
      passed.push_back(aCol);
    if (FKeepResponseMap && aResponse != 0.0)
      FResponse.push_back(
          TQsMarkResponse{int64_t(aRow - band.Top) * cols + (aCol - band.Left), aResponse});
  };
  for (int32_t y = band.Top; y < band.Bottom; ++y) {
    stopped();
    rowStart[size_t(y - band.Top)] = passed.size();
    const uint32_t *own = FRows[size_t(y)];
    const int32_t top = y - r1;
    // The prefix sums are only built when the whole window height lies inside the raster.
    const bool rowsInside = top >= 0 && top + n1 <= FSize.Y;
    if (byOrtho && rowsInside)
      for (int32_t j = 0; j < n1; ++j) {
        const size_t at = rowSums(top + j);
        sums[size_t(j)] = ring.data() + at;
        sums2[size_t(j)] = ring2.data() + at;
      }
    for (int32_t x = band.Left; x < right; ++x) {
      double resp = 0.0;
      // Empty cells are never correlated. The cell test uses the same seam fallback as Window.
      const uint32_t cell = FPeriod > 0 && x == 0 && own[0] == 0 ? own[FPeriod] : own[x];
      const bool filled = byOrtho                                                   ? (cell & 0xFF) != 0
                          : FStatus == TQsScanLoftMarkParserStatus::qsslmpsByBitMap ? cell != 0
                                                                                    : false;
      if (!filled)
        continue;
      const int32_t left = x - r1;
      // The fast path needs the window inside the raster and clear of the seam. With a period,
      // left > 0 leaves windows that touch column 0, whose cells may be held in the period column,
      // to Window.
      if (byOrtho && rowsInside && (FPeriod > 0 ? left > 0 && left + n1 <= FPeriod : left >= 0 && left + n1 <= FSize.X)) {
        // Scans the window for empty cells and for its intensity range.
        int32_t lo = 255, hi = 0;
        bool full = true;
        for (int32_t j = 0; j < n1; ++j) {
          const uint32_t *row = FRows[size_t(top + j)] + left;
          for (int32_t k = 0; k < n1; ++k) {
            const int32_t g = int32_t(row[k] & 0xFF);
            full &= g != 0;
            lo = std::min(lo, g);
            hi = std::max(hi, g);
          }
        }
        // A full window whose range is below the contrast gets no response, and it does not fall
        // back to Window either.
        if (full) {
          if (hi - lo >= rule1.Contrast) {
            // Each row's prefix sums, offset to the window's left column, are what the set reads.
            std::vector<const int64_t *> &a = FRowSums, &b = FRowSums2;
            a.resize(size_t(n1));
            b.resize(size_t(n1));
            for (int32_t j = 0; j < n1; ++j) {
              a[size_t(j)] = sums[size_t(j)] + left;
              b[size_t(j)] = sums2[size_t(j)] + left;
            }
            if (first.ResponseFull(a.data(), b.data(), rule1, resp))
              keep(y, x, resp);
          }
          continue;
        }
      }
      // Windows with empty cells, windows at the raster edge or across the seam, and every bitmap
      // cell take the generic path.
      if (Window(y, x, first, cPass1Contrast, resp))
        keep(y, x, resp);
    }
    // The first pass accounts for 99 percent of the progress and the second for the last 1, so
    // both together reach about 100.
    progress += 99.0 / rows;
    Fire(FOnProcChange, Round32(progress));
  }

  rowStart[size_t(rows)] = passed.size();

  // Stays the first set's size when no cell passed the first pass.
  int32_t lastSize = first.Size();
  for (int32_t y = band.Top; y < band.Bottom; ++y) {
    stopped();
    const uint32_t *depth = nullptr;
    for (size_t i = rowStart[size_t(y - band.Top)]; i < rowStart[size_t(y - band.Top) + 1]; ++i) {
      const int32_t x = passed[i];
      // The depth row is fetched lazily, only for rows with a passed cell.
      if (!depth && !(depth = GetDepthLine(y)))
        throw TSearchFailure();
      // Depth uses the seam fallback too, keyed on the depth word of column 0.
      const int32_t z = int32_t(FPeriod > 0 && x == 0 && depth[0] == 0 ? depth[FPeriod] : depth[x]);
      const RPoint3DDbl p = PixelToGeo(x, y, z);
      const double d = std::sqrt((p.X - FScanPos.X) * (p.X - FScanPos.X) + (p.Y - FScanPos.Y) * (p.Y - FScanPos.Y) +
                                 (p.Z - FScanPos.Z) * (p.Z - FScanPos.Z));
      // The scanner distance picks the slot. The contrast below grows with it: slot 2 needs 20 + 5
      // * 2 = 30.
      const int32_t number = TQsMarkFilterCatalog::GetMarkFilterNumber(d);
      const TQsMarkWindowSet &set = Prepared(number);
      lastSize = set.Size();
      double resp = 0.0;
      if (Window(y, x, set, 20 + 5 * number, resp) && std::fabs(resp) > cPass2Limit)
        FCandidates.push_back(TQsMarkCandidate{x, z, y});
    }
    progress += 1.0 / rows;
    Fire(FOnProcChange, Round32(progress));
  }
  FLastSetSize = lastSize;
  // Candidates merge in pixel terms and only the centres become points of the catalog.
  for (const TQsMarkCandidate &c : MergeMarkCandidates(FCandidates, lastSize, FPeriod))
    FMarkCatalog->AddMark(PixelToGeo(c.X, c.Y, c.Z));
  Fire(FOnEndProcess);
}

// Greedy clustering over aSize. With aSize 7, t = 98, so candidates at (0, 0) and (7, 6) merge (85
// < 98) but (0, 0) and (7, 7) do not (98).
std::vector<TQsMarkCandidate> MergeMarkCandidates(const std::vector<TQsMarkCandidate> &aCandidates, int32_t aSize,
                                                  int32_t aPeriod) {
  const int64_t t = 2 * int64_t(aSize) * aSize;
  // Columns from b to a, the short way round a full turn.
  auto dx = [aPeriod](int64_t a, int64_t b) {
    // C++ keeps the sign of %, so both sides are folded. With period 360, dx(1, 359) is -358, then
    // 2, and dx(359, 1) is 358, then -2.
    int64_t d = a - b;
    if (aPeriod > 0) {
      d %= aPeriod;
      if (d > aPeriod / 2)
        d -= aPeriod;
      else if (d < -(aPeriod / 2))
        d += aPeriod;
    }
    return d;
  };
  auto dist2 = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
    const int64_t d = dx(ax, bx);
    return d * d + (ay - by) * (ay - by);
  };
  std::vector<TQsMarkCandidate> list = aCandidates, centres, rest;
  while (!list.empty()) {
    const TQsMarkCandidate head = list.front();
    double sx = 0, sz = 0, sy = 0;
    int32_t count = 0;
    for (size_t i = 0; i < list.size(); ++i)
      if (i == 0 || dist2(list[i].X, list[i].Y, head.X, head.Y) < t) {
        // Columns are summed as offsets from the head, so a cluster that straddles the seam
        // averages near the seam and not across the raster.
        sx += double(head.X + dx(list[i].X, head.X));
        sz += list[i].Z;
        sy += list[i].Y;
        ++count;
      }
    int32_t cx = Round32(sx / count);
    if (aPeriod > 0)
      cx = (cx % aPeriod + aPeriod) % aPeriod;
    const TQsMarkCandidate c{cx, Round32(sz / count), Round32(sy / count)};
    centres.push_back(c);
    rest.clear();
    // Removal tests the centre, not the head, so the removed set can differ from the averaged one.
    // The head at index 0 always leaves, which makes the loop end.
    for (size_t i = 1; i < list.size(); ++i)
      if (!(dist2(list[i].X, list[i].Y, c.X, c.Y) < t))
        rest.push_back(list[i]);
    list.swap(rest);
  }
  return centres;
}

// ---------------------------------------------------------------- on a loft

TQsScanLoftMarkParserByOrtho::TQsScanLoftMarkParserByOrtho() { FStatus = TQsScanLoftMarkParserStatus::qsslmpsByOrtho; }

TPoint TQsScanLoftMarkParserByOrtho::GetImageSize() const {
  if (!FScanLoft)
    return TPoint{};
  return TPoint{FScanLoft->Width(), FScanLoft->Height()};
}

const uint32_t *TQsScanLoftMarkParserByOrtho::GetIntensityLine(int32_t aRow) const {
  if (!FScanLoft || !FScanLoft->ValueI())
    return nullptr;
  return reinterpret_cast<const uint32_t *>(FScanLoft->ValueI()->GetScanLine(aRow));
}

const uint32_t *TQsScanLoftMarkParserByOrtho::GetDepthLine(int32_t aRow) const {
  if (!FScanLoft || !FScanLoft->ValueZ())
    return nullptr;
  return reinterpret_cast<const uint32_t *>(FScanLoft->ValueZ()->GetScanLine(aRow));
}

RPoint3DDbl TQsScanLoftMarkParserByOrtho::GetScanPos() const {
  return FScanLoft ? FScanLoft->ScanerPos() : RPoint3DDbl{};
}

// The loft closes only when 2π * Scale rounds to Width - 1. Scale 57.3 gives 360.03, which rounds
// to 360, a period for a width of 361.
int32_t TQsScanLoftMarkParserByOrtho::ColumnPeriod() const {
  // A loft holds one turn: its last column is the direction of column 0.
  if (!FScanLoft || FScanLoft->Width() < 2 || FScanLoft->Scale() <= 0)
    return 0;
  int64_t turn = 0;
  if (!TryRound64(2 * std::numbers::pi * FScanLoft->Scale(), turn) || turn != int64_t(FScanLoft->Width()) - 1)
    return 0;
  return FScanLoft->Width() - 1;
}

RPoint3DDbl TQsScanLoftMarkParserByOrtho::PixelToGeo(int32_t aX, int32_t aY, int32_t aZ) const {
  if (!FScanLoft || FScanLoft->FileAccuracy() == 0)
    throw TSearchFailure();
  // Depth words are divided by the file accuracy before conversion.
  return FScanLoft->OrthoToGeo(aX, aY, double(aZ) / FScanLoft->FileAccuracy());
}

// ---------------------------------------------------------------- on tiles

TQsScanLoftMarkParserByTiles::TQsScanLoftMarkParserByTiles() {
  // Tile cells are read like loft cells: the intensity is in the low byte.
  FStatus = TQsScanLoftMarkParserStatus::qsslmpsByOrtho;
}

void TQsScanLoftMarkParserByTiles::SetLoft(const TQsLoftTiles *aRaster, const TQsLoftTiles *aLoft,
                                           const RLoftLevel &aLevel) {
  FRaster = aRaster;
  FLoft = aLoft;
  FLevel = aLevel;
}

// Copies the tile plus cMargin cells on each side into FI and FZ. Tile (2, 0) starts at column 2 *
// cTileSide, so FOffX is 2 * cTileSide - 8. A previous copy's size is zeroed first, so a failed
// call leaves no rows to search.
bool TQsScanLoftMarkParserByTiles::SetTile(int32_t aTileX, int32_t aTileY) {
  FPatchW = FPatchH = 0;
  if (!FRaster || !FRaster->HasTile(aTileX, aTileY))
    return false;
  constexpr int32_t side = TQsLoftTiles::cTileSide;
  const int32_t period = LevelPeriod();
  // The columns from the period on repeat the first ones.
  const int32_t width = period > 0 ? period : FRaster->Width();
  const int32_t x0 = aTileX * side, y0 = aTileY * side;
  // Tiles at the right or bottom edge, or at the period, are clipped to it.
  const int32_t cols = std::min(side, width - x0), rows = std::min(side, FRaster->Height() - y0);
  if (cols <= 0 || rows <= 0)
    return false;
  FOffX = x0 - cMargin;
  FOffY = y0 - cMargin;
  FPatchW = cols + 2 * cMargin;
  FPatchH = rows + 2 * cMargin;
  FI.assign(size_t(FPatchW) * size_t(FPatchH), 0);
  FZ.assign(FI.size(), 0);
  // FOffX > 0 keeps column 0 out of the fast copy, because its cells may be held in the period
  // column.
  if (period == 0 || (FOffX > 0 && FOffX + FPatchW <= period)) {
    // Away from the seam: whole runs of rows.
    for (int32_t y = 0; y < FPatchH; ++y)
      FRaster->CopyRow(FOffY + y, FOffX, FPatchW, FI.data() + size_t(y) * size_t(FPatchW),
                       FZ.data() + size_t(y) * size_t(FPatchW));
    // The Range is the tile's own cells within the copy, not the margin.
    SetRange(TRect{cMargin, cMargin, cMargin + cols, cMargin + rows});
    return true;
  }
  for (int32_t y = 0; y < FPatchH; ++y)
    for (int32_t x = 0; x < FPatchW; ++x) {
      int32_t gx = FOffX + x;
      const int32_t gy = FOffY + y;
      uint32_t i = 0, z = 0;
      if (period > 0) {
        // The last column holds the points rounded up onto the seam, the
        // first those rounded down: together they are one column.
        gx = (gx % period + period) % period;
        i = FRaster->I(gx, gy);
        z = FRaster->Z(gx, gy);
        if (gx == 0 && i == 0) {
          i = FRaster->I(period, gy);
          z = FRaster->Z(period, gy);
        }
      } else {
        i = FRaster->I(gx, gy);
        z = FRaster->Z(gx, gy);
      }
      FI[size_t(y) * size_t(FPatchW) + size_t(x)] = i;
      FZ[size_t(y) * size_t(FPatchW) + size_t(x)] = z;
    }
  SetRange(TRect{cMargin, cMargin, cMargin + cols, cMargin + rows});
  return true;
}

// A row outside the copy returns null, which fails the search.
const uint32_t *TQsScanLoftMarkParserByTiles::GetIntensityLine(int32_t aRow) const {
  if (aRow < 0 || aRow >= FPatchH)
    return nullptr;
  return FI.data() + size_t(aRow) * size_t(FPatchW);
}

const uint32_t *TQsScanLoftMarkParserByTiles::GetDepthLine(int32_t aRow) const {
  if (aRow < 0 || aRow >= FPatchH)
    return nullptr;
  return FZ.data() + size_t(aRow) * size_t(FPatchW);
}

RPoint3DDbl TQsScanLoftMarkParserByTiles::GetScanPos() const { return FLoft ? FLoft->ScanerPos() : RPoint3DDbl{}; }

RPoint3DDbl TQsScanLoftMarkParserByTiles::LevelCellToGeo(int32_t aX, int32_t aY, int32_t aZ) const {
  if (!FLoft || FLoft->FileAccuracy() == 0)
    throw TSearchFailure();
  // The middle of the scan's loft cells that the level's cell covers.
  return FLoft->OrthoToGeo(LevelToLoftColumn(FLevel, aX), LevelToLoftRow(FLevel, aY),
                           double(aZ) / FLoft->FileAccuracy());
}

RPoint3DDbl TQsScanLoftMarkParserByTiles::PixelToGeo(int32_t aX, int32_t aY, int32_t aZ) const {
  // Copy coordinates shift back to level coordinates by the copy's offset.
  return LevelCellToGeo(aX + FOffX, aY + FOffY, aZ);
}
