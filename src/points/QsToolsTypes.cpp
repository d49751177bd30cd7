/*
 * Builds orthophotos from the scans' points. CreateOrtho takes the rotation from the view matrix,
 * finds the finest file accuracy and the range to project, and can make an actual-size pre-pass
 * raster before the main one; CalculateSize sizes each raster, BuildMask can give each cell to the
 * nearest scanner, and FillPass runs RFillVisitor, which projects each point and keeps the nearest
 * depth per cell. With intensity correction, the main pass also sums greys per 10-cell block and
 * per scan into temporary files. Levelling then averages those sums, fits a correcting polynomial
 * for each scan by least squares, adjusts each cell's grey and deletes the files. While a run
 * lasts, CheckMem answers the ortho's memory check, and a scope guard restores the keeper's own
 * rule afterwards.
 */
#include "points/QsToolsTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// Cells of a levelling block on each side.
constexpr int32_t kBlock = 10;

// Rounds to the nearest block rather than flooring: cell 4 gives block 0, and cells 6 and 14 give
// block 1. CreateLevelArrays adds one block so the last cell still fits. For example, w = 100
// gives Round32(9.9) + 1 = 11 blocks, and cell 99 maps to block 10.
int32_t BlockOf(int32_t aCell) { return Round32(double(aCell) / kBlock); }

void RemoveFile(const std::filesystem::path &aPath) {
  // The error_code overload never throws, so a missing or locked file is simply left.
  std::error_code ec;
  std::filesystem::remove(aPath, ec);
}

} // namespace

// Takes the mean and population standard deviation of the averages of blocks that have a scan,
// then zeroes the scan count of any block more than three deviations from the mean. LevelFit skips
// blocks with a zero count. When all averages are equal, the deviation is 0 and no block is
// excluded.
void ExcludeOutlierBlocks(const int32_t *aAverage, uint16_t *aScans, size_t aBlocks) {
  double m = 0;
  int64_t n = 0;
  for (size_t b = 0; b < aBlocks; ++b)
    if (aScans[b] > 0) {
      m += aAverage[b];
      ++n;
    }
  if (n == 0)
    return;
  m /= double(n);
  double ss = 0;
  for (size_t b = 0; b < aBlocks; ++b)
    if (aScans[b] > 0)
      ss += (aAverage[b] - m) * (aAverage[b] - m);
  const double sd = std::sqrt(ss / double(n));
  for (size_t b = 0; b < aBlocks; ++b)
    if (aScans[b] > 0 && std::fabs(aAverage[b] - m) > 3 * sd)
      aScans[b] = 0;
}

// ---------------------------------------------------------------- TQsPolinom

void TQsPolinom::SetDegree(int32_t aValue) {
  FDegree = std::max(aValue, 0);
  // A full 2D polynomial of degree d has (d + 1)(d + 2) / 2 terms. Degree 2 gives 6 terms, and a
  // negative degree is taken as 0, leaving one constant. The parameters start at zero, so an
  // unfitted polynomial corrects nothing.
  FParams.assign(size_t((FDegree + 1) * (FDegree + 2) / 2), 0.0);
}

// Term order: the constant, then for each degree i from 1 up, x^i, x^(i-1)·y and so on down to
// y^i. aTerms must hold (aDegree + 1)(aDegree + 2) / 2 values.
void TQsPolinom::Terms(int32_t aDegree, double x, double y, double *aTerms) {
  int32_t j = 0;
  aTerms[j++] = 1.0;
  for (int32_t i = 1; i <= aDegree; ++i)
    for (int32_t k = 0; k <= i; ++k)
      aTerms[j++] = std::pow(x, i - k) * std::pow(y, k);
}

double TQsPolinom::Value(double x, double y) const {
  if (FParams.empty())
    return 0;
  // The fixed buffer takes up to degree 21 (253 terms); degree 22 would need 276, so larger
  // polynomials evaluate to 0 instead of overrunning it.
  double terms[256];
  if (FParams.size() > 256)
    return 0;
  Terms(FDegree, x, y, terms);
  double s = 0;
  for (size_t j = 0; j < FParams.size(); ++j)
    s += FParams[j] * terms[j];
  return s;
}

// ---------------------------------------------------------------- levelling

struct TQsOrthoCreator::RLevelScan {
  // The names stay so each pass can reopen the per-scan files that CreateLevelArrays created and
  // closed.
  std::filesystem::path IntensiveName, CounterName;
  TArrayHardLine Intensive; // int64 a block: sum of greys, later the mean
  TArrayHardLine Counter;   // uint32 a block
  bool Open = false;
  TQsPolinom Polinom[1];
};

// ---------------------------------------------------------------- visitor

namespace {
// std::nearbyint in the default rounding mode (to nearest, ties to even),
// inline: a point's projection costs little more than the library calls.
// Below 2^52 the sum with 2^52 of the same sign rounds the value to a whole
// number and the difference is exact; NaN, infinities and larger values
// are whole already.
inline double NearestEven(double aValue) {
  constexpr double kTwo52 = 4503599627370496.0;
  if (!(std::fabs(aValue) < kTwo52))
    return aValue;
  const double t = std::copysign(kTwo52, aValue);
  return std::copysign((aValue + t) - t, aValue);
}
} // namespace

// The per-point method of a fill pass; everything it needs that stays the
// same for the pass is fixed before the visit starts.
struct TQsOrthoCreator::RFillVisitor {
  // The creator whose matrix, mask, level files and number array the pass reads.
  TQsOrthoCreator &C;
  TArray &I, &Z;
  int32_t W = 0, H = 0;
  double M[9] = {};
  // KS is cells per world unit; RX and RY are the raster's left and top origin in cells.
  double KS = 0;
  double RX = 0, RY = 0;
  bool Mask = false, ActualCheck = false, Level = false, Plane = true, MarksOnly = false, Place = false;
  TArray *PreI = nullptr, *PreZ = nullptr;
  double Factor = 0, Factor3 = 0;
  // The pre-pass raster's cells per unit and origin: its cells are found
  // from the point's plane coordinates, as the pre-pass placed the point.
  double PreKS = 0, PreRX = 0, PreRY = 0;
  // Another projection maps its main cells to the pre-pass raster linearly.
  double PreC0 = 0, PreC1 = 0, PreR0 = 0, PreR1 = 0;
  // Per scan.
  int32_t Scan = -1;
  TScanPointsCatalog *Catalog = nullptr;
  // Nonzero when the scan has its own colour, which then replaces every point's colour.
  uint32_t ScanColor = 0;
  int64_t *BlockSum = nullptr;
  uint32_t *BlockCount = nullptr;
  int32_t BlockW = 0;
  // Set when a depth code does not fit in 32 bits; FillPass turns it into the depth-range error
  // after the visit.
  bool Overflow = false;
  // The rows of I and Z, read once a pass: a row stays where it is while
  // the arrays keep their size, and every point reads both.
  std::vector<uint32_t *> RowI;
  std::vector<int32_t *> RowZ;

  void StartScan(int32_t aScan) {
    Scan = aScan;
    Catalog = C.FPointsCatalog ? C.FPointsCatalog->Catalog(aScan) : nullptr;
    ScanColor = 0;
    if (Catalog && Catalog->Color() != 0)
      ScanColor = (uint32_t(Catalog->Color()) & 0xFFFFFFu) | kClrKindColor;
    BlockSum = nullptr;
    BlockCount = nullptr;
    // The scan's block files are opened only for this scan's points and closed in FinishScan. Sums
    // are captured only when both files opened, with the same 8- and 4-byte element sizes they
    // were created with.
    if (Level && size_t(aScan) < C.FLevelScans.size() && C.FLevelScans[size_t(aScan)]) {
      RLevelScan &ls = *C.FLevelScans[size_t(aScan)];
      ls.Intensive.OpenHardArray(ls.IntensiveName, C.FBlockW, C.FBlockH, 8);
      ls.Counter.OpenHardArray(ls.CounterName, C.FBlockW, C.FBlockH, 4);
      ls.Open = ls.Intensive.ErrorCode() == 0 && ls.Counter.ErrorCode() == 0;
      if (ls.Open) {
        BlockSum = reinterpret_cast<int64_t *>(ls.Intensive.GetScanLine(0));
        BlockCount = reinterpret_cast<uint32_t *>(ls.Counter.GetScanLine(0));
      }
      BlockW = C.FBlockW;
    }
  }
  void FinishScan(int32_t aScan) {
    // Closes the scan's files whether or not StartScan opened them; FillPass also calls this for
    // the last scan after the visit.
    if (size_t(aScan) < C.FLevelScans.size() && C.FLevelScans[size_t(aScan)]) {
      RLevelScan &ls = *C.FLevelScans[size_t(aScan)];
      ls.Intensive.Close();
      ls.Counter.Close();
      ls.Open = false;
    }
    BlockSum = nullptr;
    BlockCount = nullptr;
  }

  // Inlined into the walk's point loop: called, it spills and reloads the
  // pass's fixed values for every point.
  [[gnu::always_inline]] void operator()(int32_t /*aScan*/, int32_t /*aCube*/, const RPoint3DDbl &p, int32_t,
                                         uint32_t, uint32_t aClr, uint32_t *, TQsPointCatalogFlag aFlag) {
    if (aFlag != TQsPointCatalogFlag::qspmfPoint)
      return;
    // 1. The cell colour, red in the low byte, marker 10.
    uint32_t clr;
    // Marks-only output paints the bare colour marker, with no colour bytes.
    if (MarksOnly) {
      clr = kClrKindColor;
    } else if (ScanColor != 0) {
      clr = ScanColor;
    } else if ((aClr & kClrKindMask) == 0) {
      clr = Catalog ? Catalog->PointColor(uint16_t(aClr >> 16), uint16_t(aClr & 0xFFFF)) : kClrKindColor;
    } else {
      // Swaps the low byte and byte 2 and keeps the green byte. For example, 0x112233 becomes
      // 0x332211 plus the marker.
      clr = ((aClr >> 16) & 0xFFu) | (aClr & 0xFF00u) | ((aClr & 0xFFu) << 16) | kClrKindColor;
    }
    // 2. Projection; the plane's is inlined, a derived creator's is called.
    double u, v, dep;
    double pu = 0, pv = 0; // plane coordinates, for the pre-pass cell
    if (Plane) {
      // The point's Z pairs with matrix entries 3 to 5 and its Y with entries 6 to 8. The column
      // grows with u from RX, while the row counts down from RY, so a larger v gives a smaller
      // row.
      pu = p.X * M[0] + p.Z * M[3] + p.Y * M[6];
      pv = p.X * M[1] + p.Z * M[4] + p.Y * M[7];
      u = pu * KS - RX;
      v = RY - pv * KS;
      dep = (p.X * M[2] + p.Z * M[5] + p.Y * M[8]) * KS;
    } else {
      RScanPointDbl in, out;
      in.X = p.X;
      in.Y = p.Y;
      in.Z = p.Z;
      // A derived creator returns column in X, depth in Y and row in Z, and marks a point it
      // cannot place with kNotProjected.
      C.ProjectPoint(in, out);
      if (out.Number == kNotProjected)
        return;
      u = out.X;
      dep = out.Y;
      v = out.Z;
    }
    const double cr = NearestEven(u), rr = NearestEven(v);
    // 3. Outside the raster (NaN fails both tests).
    if (!(cr >= 0 && cr < W && rr >= 0 && rr < H))
      return;
    const int32_t col = int32_t(cr), row = int32_t(rr);
    // Depth is kept in hundredths of a cell, rounded half to even: 12.345 cells gives 1234.5,
    // which becomes 1234.
    const double dr = NearestEven(dep * 100.0);
    if (!(dr >= -2147483648.0 && dr <= 2147483647.0)) {
      Overflow = true;
      return;
    }
    const int32_t d = int32_t(dr);
    // 4. The mask gives the cell to another scan.
    const bool foreign = Mask && C.FPosMask[size_t(row) * size_t(C.FMaskWidth) + size_t(col)] != uint16_t(Scan);
    // 5. Levelling capture.
    if (BlockSum) {
      const size_t b = size_t(BlockOf(row)) * size_t(BlockW) + size_t(BlockOf(col));
      BlockSum[b] += (clr >> 16) & 0xFFu;
      ++BlockCount[b];
    }
    if (foreign)
      return;
    // 7. The nearest depth wins; on equal depth the earlier point stays.
    uint32_t *ci = RowI[size_t(row)];
    int32_t *zi = RowZ[size_t(row)];
    // A zero colour word means an empty cell. A smaller code is nearer; on equal codes the earlier
    // point stays.
    if (ci[col] != 0 && d >= zi[col])
      return;
    // 8. Points more than three coarse cells behind the coarse surface.
    // The coarse cell is the one that holds the point itself: the two
    // rasters have different origins, so fine indices scaled down would
    // land beside it. That cell took the point in the pre-pass, so it is
    // filled; should it be empty (a scan-position mask gave it to another
    // scan) nothing is known to stand in front and the point stays.
    if (ActualCheck) {
      const double z = d / 100.0;
      const double pc = Plane ? std::nearbyint(pu * PreKS - PreRX) : std::nearbyint(PreC0 + PreC1 * u);
      const double pr = Plane ? std::nearbyint(PreRY - pv * PreKS) : std::nearbyint(PreR0 + PreR1 * v);
      if (pr >= 0 && pr < PreI->Height() && pc >= 0 && pc < PreI->Width()) {
        const uint32_t *pi = reinterpret_cast<const uint32_t *>(PreI->GetScanLine(int32_t(pr)));
        const int32_t *pz = reinterpret_cast<const int32_t *>(PreZ->GetScanLine(int32_t(pr)));
        if (pi[int32_t(pc)] != 0) {
          // Factor is the pre-pass scale over the main scale, which turns the coarse cell's depth
          // into main cells. The point is dropped when it lies more than three coarse cells
          // (Factor3) behind that depth.
          const double a = std::nearbyint(pz[int32_t(pc)] / 100.0 * Factor);
          if (!(a + Factor3 >= z))
            return;
        }
      }
    }
    // 9.
    ci[col] = Place ? clr | CellPlaceWord(u - cr, v - rr) : clr;
    zi[col] = d;
    // Records which scan painted the cell, so LevelCorrect applies that scan's polynomial.
    if (Level && C.FNumberArray) {
      uint16_t *num = reinterpret_cast<uint16_t *>(C.FNumberArray->GetScanLine(row));
      num[col] = uint16_t(Scan);
    }
  }
};

// ---------------------------------------------------------------- creator

TQsOrthoCreator::TQsOrthoCreator() { ClearViewerTransformMatrix(FMatrix); }

// Removes any level files a failed or unfinished run left behind.
TQsOrthoCreator::~TQsOrthoCreator() { LevelCleanUp(); }

void TQsOrthoCreator::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// Counts the ortho's own error too, so a failed raster stops the later steps.
bool TQsOrthoCreator::Failed() const { return FErrorCode != 0 || (FOrtho && FOrtho->ErrorCode() != 0); }

// Null for scans that have no levelling data in the last run.
const TQsPolinom *TQsOrthoCreator::Polinom(int32_t aScan) const {
  if (aScan < 0 || size_t(aScan) >= FLevelScans.size() || !FLevelScans[size_t(aScan)])
    return nullptr;
  return &FLevelScans[size_t(aScan)]->Polinom[0];
}

void TQsOrthoCreator::CheckMem(int32_t aWidth, int32_t aHeight, bool &aMem) {
  aMem = false;
  // Only platform 1 checks memory; elsewhere aMem stays false.
  if (FPlatform != 1)
    return;
  // The pre-pass raster is still held while the main one is made.
  int64_t cells = int64_t(std::max(aWidth, 0)) * int64_t(std::max(aHeight, 0));
  // The pre-pass raster is counted because it is still allocated while the main raster is made.
  if (FActualOrtho)
    cells += int64_t(FActualOrtho->Width()) * int64_t(FActualOrtho->Height());
  if (FKeeperCheckMem) {
    // Asked as one raster of all those cells, so the keeper weighs them
    // against its budget and the other rasters it holds.
    const int32_t w = std::max(aWidth, 1);
    // The total is folded into rows of the main width, rounding up. For example, 1000×800 plus
    // 500×400 makes 1,000,000 cells, which is 1000 rows of 1000. If the rows would not fit in 32
    // bits, aMem stays false.
    const int64_t rows = (cells + w - 1) / w;
    if (rows <= INT32_MAX)
      FKeeperCheckMem(w, int32_t(rows), aMem);
    return;
  }
  // Without a keeper rule, the cells are weighed against the creator's own budget.
  aMem = cells * kOrthoCellBytes <= FMemoryBudget;
}

std::vector<int32_t> TQsOrthoCreator::ConsideredScans() const {
  std::vector<int32_t> list;
  if (!FPointsCatalog)
    return list;
  const int32_t n = FPointsCatalog->Count();
  // With FScanNumber -1 every visible scan counts; otherwise only that scan, and only if it is
  // visible.
  for (int32_t s = 0; s < n; ++s)
    if ((FScanNumber == -1 || s == FScanNumber) && FPointsCatalog->Catalog(s)->Visible())
      list.push_back(s);
  return list;
}

void TQsOrthoCreator::CreateOrtho(double aScale, int32_t aScanNumber) {
  // Also fires OnError with code 0 at the start of every run.
  DoError(0);
  FFinestCell = 0;
  FPause = false;
  FStopProc = false;
  if (!FOrtho) {
    DoError(kErrCreateOrtho);
    return;
  }
  FOrtho->Clear();
  // The ortho's keeper answers again once the run is over.
  struct TKeeperRule {
    TQsOrtho &Ortho;
    TOrthoCheckMemEvent &Rule;
    // Runs on every exit, including the early returns, so the ortho gets the keeper's rule back
    // and the saved copy is dropped.
    ~TKeeperRule() {
      Ortho.SetOnCheckMem(Rule);
      Rule = nullptr;
    }
  } keeperRule{*FOrtho, FKeeperCheckMem};
  // The keeper's rule is saved first, because CheckMem consults it while the run replaces it.
  FKeeperCheckMem = FOrtho->OnCheckMem();
  FOrtho->SetOnCheckMem([this](int32_t w, int32_t h, bool &mem) { CheckMem(w, h, mem); });
  FScanNumber = aScanNumber;
  FLevelScans.clear();
  // The views' model-view matrix carries their zoom; the ortho wants the
  // rotation alone, or its cells would follow the zoom of the view.
  for (int row = 0; row < 3; ++row) {
    const double n = std::sqrt(FMatrix[3 * row] * FMatrix[3 * row] + FMatrix[3 * row + 1] * FMatrix[3 * row + 1] +
                               FMatrix[3 * row + 2] * FMatrix[3 * row + 2]);
    if (n > 0 && std::isfinite(n) && std::fabs(n - 1) > 1e-6)
      for (int k = 0; k < 3; ++k)
        FMatrix[3 * row + k] /= n;
  }
  try {
    // 2. The finest accuracy among the visible scans considered.
    int32_t fa = 0;
    for (int32_t s : ConsideredScans())
      fa = std::max(fa, FPointsCatalog->Catalog(s)->FileAccuracy());
    FOrthoInfo = RQsOrthoHeader{};
    FOrthoInfo.FileAccuracy = fa;
    // No considered visible scan, or none with an accuracy, ends the run as an error.
    if (fa <= 0) {
      DoError(kErrCreateOrtho);
      FOrtho->Clear();
      return;
    }
    // 3. The projected range is the one the processor visits.
    const TQsCubesSelector &sel = FScanPointsProcessor->CubesSelector();
    if (sel.LimitBox() && sel.LimitBox()->Visible())
      FRange = sel.LimitBox()->Range();
    else
      FRange = FPointsCatalog->Range();
    // 4. Actual-size pre-pass.
    if (FUseActualScale) {
      FActualOrtho = std::make_unique<TQsOrtho>();
      FActualOrtho->SetTempDir(FOrtho->TempDir());
      FActualOrtho->SetOnCheckMem([this](int32_t w, int32_t h, bool &mem) { CheckMem(w, h, mem); });
      if (CalculateSize(FActualOrtho.get(), FActualScale, true)) {
        FActualOrtho->CreateOrtho(FOrthoInfo, true);
        if (FActualOrtho->ErrorCode() != 0)
          DoError(kErrCreateOrtho);
        // The origin is set from the pre-pass raster before its fill, because projection subtracts
        // FRangeX and FRangeY.
        FRangeX = FActualOrtho->Range().Left;
        FRangeY = FActualOrtho->Range().Top;
        if (FByScanPos && !Failed())
          BuildMask(*FActualOrtho);
        if (!Failed())
          FillPass(*FActualOrtho, false, false);
      }
    }
    // 5. Main pass.
    if (!Failed() && CalculateSize(FOrtho, aScale, false)) {
      FOrtho->CreateOrtho(FOrthoInfo, false);
      FRangeX = FOrtho->Range().Left;
      FRangeY = FOrtho->Range().Top;
      if (FByScanPos && !Failed())
        BuildMask(*FOrtho);
      if (FIntensiveCorrection && !Failed())
        CreateLevelArrays();
      if (!Failed())
        FillPass(*FOrtho, FUseActualScale && FActualOrtho, FIntensiveCorrection);
    }
  } catch (const std::exception &) {
    DoError(kErrCreateOrtho);
  }
  // 6.
  FPosMask.clear();
  FPosMask.shrink_to_fit();
  FActualOrtho.reset();
  // 7.
  if (Failed()) {
    LevelCleanUp();
    FOrtho->Clear();
    return;
  }
  // A visit the user stopped gives a partial ortho that the caller drops.
  if (FIntensiveCorrection && FScanPointsProcessor->ErrorCode() == 0)
    Levelling();
  else
    LevelCleanUp();
}

double FinestOrthoCell(double aDepth, double aPlane, int32_t aFileAccuracy) {
  // Codes are rounded; one below the largest keeps the rounding inside.
  const double limit = double(INT32_MAX) - 1.0;
  // Gives the smallest cell for which the depth in hundredths and the plane coordinates still fit
  // the codes, rounded up to whole steps of 1 / aFileAccuracy. For example, depth 5,000,000 and
  // plane 1,000,000 give 500,000,000 / 2,147,483,646 ≈ 0.2328; with accuracy 1000 that is 233
  // steps, or 0.233.
  const double cell = std::max(100.0 * std::fabs(aDepth), std::fabs(aPlane)) / limit;
  if (aFileAccuracy <= 0 || !std::isfinite(cell))
    return cell;
  // The step count is rounded up from a hair below, so that a cell that
  // fits exactly is not pushed a step further.
  const double steps = std::ceil(cell * aFileAccuracy * (1.0 - 1e-12));
  return std::max(steps, 1.0) / aFileAccuracy;
}

bool TQsOrthoCreator::CalculateSize(TQsOrtho * /*aOrtho*/, double aScale, bool aActualOrtho) {
  try {
    const int32_t fa = FOrthoInfo.FileAccuracy;
    int32_t scale = 0;
    // The scale code is accuracy times scale. For example, accuracy 1000 and scale 0.005 give code
    // 5, and FKS = 1000 / 5 = 200 cells per unit.
    if (!TryRound32(fa * aScale, scale) || scale <= 0)
      throw std::range_error("scale");
    FOrthoInfo.Scale = scale;
    FKS = double(fa) / double(scale);
    const TQsViewerTransformMatrix &m = FMatrix;
    // Depths are counted from the world origin: far from it (a front view at
    // a national grid's northing) a fine cell has no code for them.
    double depth = 0, plane = 0;
    // Projects the eight corners of the range to find the largest depth and plane coordinate the
    // raster must code.
    for (int i = 0; i < 8; ++i) {
      const double x = (i & 1) ? FRange.X2 : FRange.X1;
      const double y = (i & 2) ? FRange.Y2 : FRange.Y1;
      const double z = (i & 4) ? FRange.Z2 : FRange.Z1;
      depth = std::max(depth, std::fabs(x * m[2] + z * m[5] + y * m[8]));
      plane = std::max({plane, std::fabs(x * m[0] + z * m[3] + y * m[6]), std::fabs(x * m[1] + z * m[4] + y * m[7])});
    }
    const double limit = double(INT32_MAX) - 1.0;
    // The plane check adds one cell for the rounding at the edge. A failure reports the finest
    // workable cell and returns without throwing.
    if (100.0 * depth * FKS > limit || (plane + 1.0 / FKS) * FKS > limit) {
      FFinestCell = FinestOrthoCell(depth, plane + double(scale) / fa, fa);
      DoError(kErrOrthoDepthRange);
      return false;
    }
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int i = 0; i < 8; ++i) {
      const double x = (i & 1) ? FRange.X2 : FRange.X1;
      const double y = (i & 2) ? FRange.Y2 : FRange.Y1;
      const double z = (i & 4) ? FRange.Z2 : FRange.Z1;
      const double u = x * m[0] + z * m[3] + y * m[6];
      const double v = x * m[1] + z * m[4] + y * m[7];
      int32_t ru = 0, rv = 0;
      if (!TryRound32(u * FKS, ru) || !TryRound32(v * FKS, rv))
        throw std::range_error("range");
      minX = std::min<int64_t>(minX, ru);
      maxX = std::max<int64_t>(maxX, ru);
      minY = std::min<int64_t>(minY, rv);
      maxY = std::max<int64_t>(maxY, rv);
    }
    if (aActualOrtho) {
      // The pre-pass raster gets one extra column on the right and one extra row at the bottom.
      ++maxX;
      --minY;
    }
    // Both ends are inclusive, so a range of corners 0 to 9 gives 10 cells.
    const int64_t w = maxX - minX + 1, h = maxY - minY + 1;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || maxX > INT32_MAX || minY < INT32_MIN)
      throw std::range_error("size");
    FOrthoInfo.Width = uint32_t(w);
    FOrthoInfo.Height = uint32_t(h);
    // Top is maxY because rows count down from it.
    FOrthoInfo.Range = TRect{int32_t(minX), int32_t(maxY), int32_t(maxX), int32_t(minY)};
    // Scanner position: one scan's, or (-9999, ...) when the scans differ.
    const std::vector<int32_t> scans = ConsideredScans();
    // The shared scanner position is kept only when every considered scan has the same one;
    // otherwise, or with no scans, the no-position value is stored.
    RPoint3DDbl pos{cNoScanerPos, cNoScanerPos, cNoScanerPos};
    for (size_t i = 0; i < scans.size(); ++i) {
      const RPoint3DDbl sp = FPointsCatalog->Catalog(scans[i])->ScanerPos();
      if (i == 0)
        pos = sp;
      else if (sp.X != pos.X || sp.Y != pos.Y || sp.Z != pos.Z) {
        pos = RPoint3DDbl{cNoScanerPos, cNoScanerPos, cNoScanerPos};
        break;
      }
    }
    FOrthoInfo.ScanerPos = pos;
    FOrthoInfo.Matrix = FMatrix;
    return true;
  } catch (const std::exception &) {
    DoError(kErrCreateOrtho);
    return false;
  }
}

void TQsOrthoCreator::ProjectPoint(const RScanPointDbl &aPoint, RScanPointDbl &aResult) const {
  const TQsViewerTransformMatrix &m = FMatrix;
  const double X = aPoint.X, Y = aPoint.Y, Z = aPoint.Z;
  aResult.Number = aPoint.Number;
  aResult.Clr = aPoint.Clr;
  // The same projection the fill visitor inlines: column in X, depth in Y, row in Z, all in cells.
  aResult.X = (X * m[0] + Z * m[3] + Y * m[6]) * FKS - FRangeX;
  aResult.Z = FRangeY - (X * m[1] + Z * m[4] + Y * m[7]) * FKS;
  aResult.Y = (X * m[2] + Z * m[5] + Y * m[8]) * FKS;
}

void TQsOrthoCreator::PrePassCellMap(double &aC0, double &aC1, double &aR0, double &aR1) const {
  // Plane coordinates u = (column + RX) / KS, v = (RY - row) / KS, placed by
  // the pre-pass's own cells per unit and origin.
  const double preKS = double(FOrthoInfo.FileAccuracy) / double(FActualOrtho->Scale());
  const double preRX = FActualOrtho->Range().Left, preRY = FActualOrtho->Range().Top;
  aC1 = preKS / FKS;
  aC0 = FRangeX * aC1 - preRX;
  aR1 = preKS / FKS;
  aR0 = preRY - FRangeY * aR1;
}

void TQsOrthoCreator::BuildMask(TQsOrtho &aOrtho) {
  Fire(FOnProcStart, kProcScanPosMask);
  try {
    const int32_t w = aOrtho.Width(), h = aOrtho.Height();
    FMaskWidth = w;
    FPosMask.assign(size_t(w) * size_t(h), 0);
    struct RPos {
      int32_t Scan;
      double C, R;
    };
    std::vector<RPos> pos;
    for (int32_t s : ConsideredScans()) {
      const RPoint3DDbl sp = FPointsCatalog->Catalog(s)->ScanerPos();
      RScanPointDbl in{0, sp.X, sp.Y, sp.Z, 0}, out;
      ProjectPoint(in, out);
      pos.push_back(RPos{s, std::nearbyint(out.X), std::nearbyint(out.Z)});
    }
    if (pos.empty())
      return;
    double progress = 0;
    for (int32_t r = 0; r < h; ++r) {
      uint16_t *row = FPosMask.data() + size_t(r) * size_t(w);
      for (int32_t c = 0; c < w; ++c) {
        size_t best = 0;
        // Squared distance in cells to each projected scanner; on a tie the scan listed earlier
        // keeps the cell.
        double bestD = (c - pos[0].C) * (c - pos[0].C) + (r - pos[0].R) * (r - pos[0].R);
        for (size_t i = 1; i < pos.size(); ++i) {
          const double d = (c - pos[i].C) * (c - pos[i].C) + (r - pos[i].R) * (r - pos[i].R);
          if (d < bestD) {
            bestD = d;
            best = i;
          }
        }
        row[c] = uint16_t(pos[best].Scan);
      }
      progress += 100.0 / h;
      Fire(FOnProcChange, Round32(progress));
      // A stop sets error 1, so Failed() ends the run and a partial mask is never used.
      if (WaitWhilePaused(FPause, FStopProc)) {
        DoError(1);
        return;
      }
    }
  } catch (const std::exception &) {
    // A mask that could not be built leaves the cells open to every scan.
    FPosMask.clear();
  }
}

bool TQsOrthoCreator::FillPass(TQsOrtho &aOrtho, bool aActualCheck, bool aLevelling) {
  Fire(FOnProcStart, kProcPointsMapping);
  try {
    if (!aOrtho.ValueI() || !aOrtho.ValueZ() || !FScanPointsProcessor)
      throw std::runtime_error("raster");
    RFillVisitor v{*this, *aOrtho.ValueI(), *aOrtho.ValueZ()};
    v.W = aOrtho.Width();
    v.H = aOrtho.Height();
    // The row pointers are taken once, while the rasters keep their size through the pass.
    v.RowI.resize(size_t(std::max(v.H, 0)));
    v.RowZ.resize(size_t(std::max(v.H, 0)));
    for (int32_t r = 0; r < v.H; ++r) {
      v.RowI[size_t(r)] = reinterpret_cast<uint32_t *>(v.I.GetScanLine(r));
      v.RowZ[size_t(r)] = reinterpret_cast<int32_t *>(v.Z.GetScanLine(r));
    }
    for (int i = 0; i < 9; ++i)
      v.M[i] = FMatrix[i];
    v.KS = FKS;
    v.Plane = PlaneProjection();
    v.RX = FRangeX;
    v.RY = FRangeY;
    // An empty mask, from a failed build, leaves every cell open to every scan.
    v.Mask = FByScanPos && !FPosMask.empty();
    v.Level = aLevelling;
    // Levelling reads the points' colours.
    v.MarksOnly = FMarksOnly && !aLevelling;
    v.Place = v.MarksOnly && FPlaceInCell;
    if (aActualCheck) {
      v.ActualCheck = true;
      v.PreI = FActualOrtho->ValueI();
      v.PreZ = FActualOrtho->ValueZ();
      FActualFactor = double(FActualOrtho->Scale()) / double(aOrtho.Scale());
      FActualFactor3 = 3 * FActualFactor;
      v.Factor = FActualFactor;
      v.Factor3 = FActualFactor3;
      v.PreKS = double(FOrthoInfo.FileAccuracy) / double(FActualOrtho->Scale());
      v.PreRX = FActualOrtho->Range().Left;
      v.PreRY = FActualOrtho->Range().Top;
      if (!v.Plane)
        PrePassCellMap(v.PreC0, v.PreC1, v.PreR0, v.PreR1);
    }
    RPointProcessorEvents ev;
    ev.OnStartScan = [&v](int32_t s) { v.StartScan(s); };
    ev.OnFinishScan = [&v](int32_t s) { v.FinishScan(s); };
    using O = TPointProcessorOption;
    // One read-only iteration over the considered scans.
    FScanPointsProcessor->Visit(FScanNumber, 1, TPointProcessorOptions{O::ppoParsePoints}, v, ev);
    // Closes the level files of the last scan reached.
    if (v.Scan >= 0)
      v.FinishScan(v.Scan);
    if (v.Overflow) {
      DoError(kErrOrthoDepthRange);
      return false;
    }
    return true;
  } catch (const std::exception &) {
    DoError(kErrCreateOrtho);
    return false;
  }
}

void TQsOrthoCreator::CreateLevelArrays() {
  try {
    const int32_t w = FOrtho->Width(), h = FOrtho->Height();
    // One block more than the rounded block index of the last cell, so BlockOf never lands past
    // the end.
    FBlockW = Round32((w - 1) / double(kBlock)) + 1;
    FBlockH = Round32((h - 1) / double(kBlock)) + 1;
    const std::filesystem::path dir = FOrtho->TempDir();
    FStamp = UniqueTempStamp();
    FNumberArray = std::make_unique<TArrayHardLine>();
    // The number array has 2 bytes per cell for the painting scan. The block average and block
    // counter have 4 and 2 bytes per block, and each scan's files have 8 and 4. The stamp keeps
    // one run's names apart from another's.
    FNumberArray->CreateArray(dir / ("~orthonum_" + FStamp + ".tmp"), w, h, 2);
    FIntensiveAverage = std::make_unique<TArrayHardLine>();
    FIntensiveAverage->CreateArray(dir / ("~orthointensive_" + FStamp + ".tmp"), FBlockW, FBlockH, 4);
    FCounterAverage = std::make_unique<TArrayHardLine>();
    FCounterAverage->CreateArray(dir / ("~orthocounter_" + FStamp + ".tmp"), FBlockW, FBlockH, 2);
    if (FNumberArray->ErrorCode() || FIntensiveAverage->ErrorCode() || FCounterAverage->ErrorCode())
      throw std::runtime_error("arrays");
    FLevelScans.clear();
    // Indexed by scan number, and null for scans that are not considered, so the visitor can look
    // up any scan it meets.
    FLevelScans.resize(size_t(FPointsCatalog->Count()));
    for (int32_t s : ConsideredScans()) {
      auto ls = std::make_unique<RLevelScan>();
      const std::string idx = std::to_string(s);
      ls->IntensiveName = dir / ("~orthointensive_" + idx + "_" + FStamp + ".tmp");
      ls->CounterName = dir / ("~orthocounter_" + idx + "_" + FStamp + ".tmp");
      ls->Intensive.CreateArray(ls->IntensiveName, FBlockW, FBlockH, 8);
      ls->Counter.CreateArray(ls->CounterName, FBlockW, FBlockH, 4);
      if (ls->Intensive.ErrorCode() || ls->Counter.ErrorCode())
        throw std::runtime_error("arrays");
      // Created and closed now; StartScan reopens each one only while that scan's points are being
      // visited.
      ls->Intensive.Close();
      ls->Counter.Close();
      ls->Polinom[0].SetDegree(FPolinomDegree);
      FLevelScans[size_t(s)] = std::move(ls);
    }
  } catch (const std::exception &) {
    DoError(kErrCreateOrtho);
  }
}

void TQsOrthoCreator::Levelling() {
  // Each step needs the previous one: the means come from the fill's sums, the fit uses the means,
  // and the correction uses the fitted polynomials. The files are removed once all three have run.
  LevelMeans();
  LevelFit();
  LevelCorrect();
  RemoveLevelFiles();
}

void TQsOrthoCreator::RemoveLevelFiles() {
  for (auto &ls : FLevelScans)
    if (ls) {
      ls->Intensive.Close();
      ls->Counter.Close();
      RemoveFile(ls->IntensiveName);
      RemoveFile(ls->CounterName);
    }
  for (auto *a : {FNumberArray.get(), FIntensiveAverage.get(), FCounterAverage.get()})
    if (a) {
      const std::filesystem::path name = a->FileName();
      a->Close();
      RemoveFile(name);
    }
  FNumberArray.reset();
  FIntensiveAverage.reset();
  FCounterAverage.reset();
}

void TQsOrthoCreator::LevelCleanUp() {
  RemoveLevelFiles();
  FLevelScans.clear();
}

void TQsOrthoCreator::LevelMeans() {
  Fire(FOnProcStart, kProcLevellingMeans);
  try {
    const int32_t bw = FBlockW, bh = FBlockH;
    int32_t nScans = 0;
    for (auto &ls : FLevelScans)
      nScans += ls != nullptr;
    // Each scan takes one share of the progress per block row, and three shares are kept for the
    // averaging at the end.
    const double share = 100.0 / (double(nScans + 3) * bh);
    double progress = 0;
    int32_t *avg = reinterpret_cast<int32_t *>(FIntensiveAverage->GetScanLine(0));
    uint16_t *cnt = reinterpret_cast<uint16_t *>(FCounterAverage->GetScanLine(0));
    if (!avg || !cnt)
      throw std::runtime_error("arrays");
    const size_t blocks = size_t(bw) * size_t(bh);
    for (auto &ls : FLevelScans) {
      if (!ls)
        continue;
      ls->Intensive.OpenHardArray(ls->IntensiveName, bw, bh, 8);
      ls->Counter.OpenHardArray(ls->CounterName, bw, bh, 4);
      int64_t *sum = reinterpret_cast<int64_t *>(ls->Intensive.GetScanLine(0));
      const uint32_t *count = reinterpret_cast<const uint32_t *>(ls->Counter.GetScanLine(0));
      if (!sum || !count)
        throw std::runtime_error("arrays");
      for (size_t b = 0; b < blocks; ++b) {
        if (count[b] < 1)
          continue;
        // The block's mean grey replaces its sum in the same file, which LevelFit then reads as
        // the mean.
        const int64_t mean = Round64(double(sum[b]) / double(count[b]));
        sum[b] = mean;
        const int64_t s = int64_t(avg[b]) + mean;
        // Either the running sum or the scan count of a block would overflow, so the levelling
        // stops with an error.
        if (s > INT32_MAX || cnt[b] == UINT16_MAX)
          throw std::range_error("block");
        avg[b] = int32_t(s);
        ++cnt[b];
      }
      ls->Intensive.Close();
      ls->Counter.Close();
      progress += share * bh;
      Fire(FOnProcChange, Round32(progress));
    }
    // Turns each block's sum of scan means into their average. For example, two scans with means
    // 100 and 120 give 110 with a count of 2.
    for (size_t b = 0; b < blocks; ++b)
      if (cnt[b] > 0)
        avg[b] = Round32(double(avg[b]) / cnt[b]);
    ExcludeOutlierBlocks(avg, cnt, blocks);
    Fire(FOnProcChange, Round32(progress + 3 * share * bh));
  } catch (const std::exception &) {
    DoError(kErrIntensiveCorrection);
  }
}

void TQsOrthoCreator::LevelFit() {
  try {
    const int32_t bw = FBlockW, bh = FBlockH;
    const int32_t *avg = reinterpret_cast<const int32_t *>(FIntensiveAverage->GetScanLine(0));
    const uint16_t *cnt = reinterpret_cast<const uint16_t *>(FCounterAverage->GetScanLine(0));
    if (!avg || !cnt)
      throw std::runtime_error("arrays");
    for (auto &ls : FLevelScans) {
      if (!ls)
        continue;
      ls->Intensive.OpenHardArray(ls->IntensiveName, bw, bh, 8);
      ls->Counter.OpenHardArray(ls->CounterName, bw, bh, 4);
      const int64_t *mean = reinterpret_cast<const int64_t *>(ls->Intensive.GetScanLine(0));
      const uint32_t *count = reinterpret_cast<const uint32_t *>(ls->Counter.GetScanLine(0));
      if (!mean || !count)
        throw std::runtime_error("arrays");
      for (int32_t round = 0; round < FItrCount; ++round) {
        TQsPolinom &poly = ls->Polinom[round];
        const int32_t np = poly.ParamCount();
        std::vector<std::vector<double>> rows;
        std::vector<double> obs;
        std::vector<double> terms(static_cast<size_t>(np), 0.0);
        // Samples every tenth block in each direction and keeps those where this scan has points
        // and the block was not excluded as an outlier.
        for (int32_t by = 0; by <= bh - 1; by += kBlock)
          for (int32_t bx = 0; bx <= bw - 1; bx += kBlock) {
            const size_t b = size_t(by) * size_t(bw) + size_t(bx);
            if (count[b] < 1 || cnt[b] == 0)
              continue;
            // Block indices are divided by 1000 to keep the powers small. LevelCorrect must use
            // the same scaling for the polynomial to apply.
            const double x = bx / 1000.0, y = by / 1000.0;
            TQsPolinom::Terms(poly.Degree(), x, y, terms.data());
            double j = 0;
            for (int32_t r = 0; r < round; ++r)
              j += ls->Polinom[r].Value(x, y);
            rows.push_back(terms);
            // The observation is the block average minus this scan's mean, plus the earlier
            // rounds' polynomial values at the block.
            obs.push_back(j + avg[b] - double(mean[b]));
          }
        if (rows.empty())
          continue;
        TMatrix a, l, x;
        a.CreateMatrix(np, int32_t(rows.size()));
        l.CreateMatrix(1, int32_t(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
          for (int32_t k = 0; k < np; ++k)
            a.SetValue(int32_t(i), k, rows[i][size_t(k)]);
          l.SetValue(int32_t(i), 0, obs[i]);
        }
        TLeastSquares lsq;
        lsq.SetMatrixA(&a);
        lsq.SetMatrixL(&l);
        lsq.SetMatrixX(&x);
        lsq.SetUseFactor(true);
        lsq.SetStabilityFactor(1e-7);
        lsq.Calculate(false);
        // Parameters are replaced only when the solve succeeds with all-finite values; otherwise
        // they stay at zero and this round corrects nothing.
        if (lsq.ErrorCode() == 0 && x.Height() == np) {
          bool finite = true;
          for (int32_t k = 0; k < np; ++k)
            finite = finite && std::isfinite(x.GetValue(k, 0));
          if (finite)
            for (int32_t k = 0; k < np; ++k)
              poly.Params()[k] = x.GetValue(k, 0);
        }
      }
      ls->Intensive.Close();
      ls->Counter.Close();
    }
  } catch (const std::exception &) {
    DoError(kErrIntensiveCorrection);
  }
}

void TQsOrthoCreator::LevelCorrect() {
  Fire(FOnProcStart, kProcLevellingCorrection);
  try {
    TArray &ci = *FOrtho->ValueI();
    const int32_t w = ci.Width(), h = ci.Height();
    double progress = 0;
    for (int32_t r = 0; r < h; ++r) {
      uint32_t *row = reinterpret_cast<uint32_t *>(ci.GetScanLine(r));
      const uint16_t *num = reinterpret_cast<const uint16_t *>(FNumberArray->GetScanLine(r));
      if (!row || !num)
        throw std::runtime_error("row");
      // Uses the same coordinates as LevelFit, the cell's block position divided by 1000, but
      // without rounding to whole blocks.
      const double y = (r / double(kBlock)) / 1000.0;
      for (int32_t c = 0; c < w; ++c) {
        if (row[c] == 0)
          continue;
        const size_t s = num[c];
        double corr = 0;
        // A cell painted by a scan with no levelling data gets no correction.
        if (s < FLevelScans.size() && FLevelScans[s])
          for (int32_t round = 0; round < FItrCount; ++round)
            corr += FLevelScans[s]->Polinom[round].Value((c / double(kBlock)) / 1000.0, y);
        int32_t a = 0;
        if (!TryRound32(corr, a))
          throw std::range_error("correction");
        // A filled cell stays filled: grey 0 would read as an empty cell.
        const int32_t grey = std::clamp(int32_t(row[c] & 0xFFu) - a, 1, 255);
        // 65793 is 1 + 256 + 65536, so the product writes the grey into each of the three low
        // bytes.
        row[c] = uint32_t(grey) * 65793u;
      }
      progress += 100.0 / h;
      Fire(FOnProcChange, Round32(progress));
    }
  } catch (const std::exception &) {
    DoError(kErrIntensiveCorrection);
  }
}
