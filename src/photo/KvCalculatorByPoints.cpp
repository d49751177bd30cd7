/*
 * Orients one photograph from control points by Gauss–Newton iteration. Each pass converts the
 * current elements to working units and fills the design matrix A with one x row and one y row per
 * measurement, plus the misclosure vector L. The least-squares object then solves for X, and X is
 * added back onto the elements and, when requested, onto the distortion polynomial. The mask
 * decides which columns of A exist, so SetElementsMask and Prepare must come before Run.
 * RunAccuracyRating reads the last pass's A, L, X and cofactor matrix, and every helper's error
 * goes through DoError into FErrorCode, which ends the loop.
 */
#include "photo/KvCalculatorByPoints.h"

#include <cmath>
#include <numbers>

namespace {
// The elements keep their angles in degrees, while the solve returns angle corrections in radians;
// each constant serves one of these two directions.
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// The element a mask position solves: with the aerial axis the second and
// third positions are the third and second coordinates of the centre.
int32_t ElementOfPosition(int32_t aPosition, bool aAero) {
  // In aerial mode BuildEquations uses Z as the second ray coordinate and Y as the third, so
  // position 1 holds Zs's correction and position 2 holds Ys's; every other position maps to
  // itself.
  if (aAero && (aPosition == enYs || aPosition == enZs))
    return aPosition == enYs ? enZs : enYs;
  return aPosition;
}
} // namespace

TKvCalculatorByPoints::TKvCalculatorByPoints()
    : FDC(std::make_unique<TDirectingCosinuses>()), FElements(std::make_unique<TOrientationElements>()),
      FLeastSquares(std::make_unique<TLeastSquares>()), FMatrixA(std::make_unique<TMatrix>()),
      FMatrixL(std::make_unique<TMatrix>()), FMatrixX(std::make_unique<TMatrix>()),
      FPolinom(std::make_unique<TPolinom>()) {
  // Zero codes are filtered so that a helper reporting success cannot clear an error already
  // recorded; Run clears the code itself.
  auto report = [this](int32_t aCode) {
    if (aCode != 0)
      DoError(aCode);
  };
  FElements->SetOnError(report);
  FPolinom->SetOnError(report);
  FMatrixA->SetOnError(report);
  FMatrixL->SetOnError(report);
  FMatrixX->SetOnError(report);
  FLeastSquares->SetOnError(report);
  FLeastSquares->SetOnProcChange([this](int32_t aPos) { Fire(FOnProcChange, aPos); });
}

TKvCalculatorByPoints::~TKvCalculatorByPoints() { Reset(); }

// Fires even for zero: Run calls DoError(0) to clear the previous code and tell subscribers that a
// run has started.
void TKvCalculatorByPoints::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

bool TKvCalculatorByPoints::LeftHanded() const {
  // Without base points the system counts as right-handed.
  return FBasePoints && FBasePoints->SystemOrientation() == TCoordinateSystemOrientation::csoLeft;
}

void TKvCalculatorByPoints::SetElementsMask(const TElementsMask &aValue) {
  FElementsMask = aValue;
  int32_t n = 0;
  // Counts the masked positions 0..KV_ELEMENT_COUNT-1; the polynomial flag adds no column of its
  // own, only 2·terms, one block for x and one for y. Example: six elements masked and 5
  // polynomial terms give 6 + 10 = 16 columns.
  for (int32_t p = 0; p < KV_ELEMENT_COUNT; ++p)
    n += aValue[static_cast<size_t>(p)] ? 1 : 0;
  // Only the elements asked for get columns, also with the polynomial: a
  // column for an element that is not solved would make the system singular.
  FParamCount = n + 2 * PolinomTerms();
}

// A's columns are laid out as the masked positions before enYo in order, then the x polynomial
// block, then Yo, then the y block. Example: with Xs, Alpha, Focus and Yo masked and 5 terms,
// Focus is column 2 and Yo is column 3 + 5 = 8.
int32_t TKvCalculatorByPoints::ColumnOf(int32_t aPosition) const {
  if (!FElementsMask[static_cast<size_t>(aPosition)])
    return -1;
  int32_t col = 0;
  for (int32_t p = 0; p < aPosition && p < enYo; ++p)
    col += FElementsMask[static_cast<size_t>(p)] ? 1 : 0;
  if (aPosition == enYo)
    col += PolinomTerms();
  return col;
}

void TKvCalculatorByPoints::Prepare() {
  try {
    FIterationNumber = 0;
    FElementsDelta.fill(0.0);
    const int32_t n = FCalcPoints ? FCalcPoints->Count() : 0;
    // The point deltas are sized before the checks, so they match the point count even when
    // preparing fails.
    FPointsDelta[0].assign(static_cast<size_t>(n), 0.0);
    FPointsDelta[1].assign(static_cast<size_t>(n), 0.0);
    if (!FCalcPoints || !FBasePoints || n == 0 || FParamCount <= 0) {
      DoError(KV_ERR_CALCULATION);
      return;
    }
    // A is FParamCount wide and 2n high: row i holds point i's x equation and row n + i its y
    // equation.
    FMatrixA->CreateMatrix(FParamCount, 2 * n);
    FMatrixL->CreateMatrix(1, 2 * n);
    // A height other than 2n is treated as a failed creation.
    if (FMatrixA->Height() != 2 * n || FMatrixL->Height() != 2 * n) {
      DoError(KV_ERR_CALCULATION);
      return;
    }
    // Only A and L are attached here; Run attaches X on every pass.
    FLeastSquares->SetMatrixA(FMatrixA.get());
    FLeastSquares->SetMatrixL(FMatrixL.get());
    FLeastSquares->SetUseWeight(false);
    // Coefficients from an earlier run are dropped; only ApplyCorrections fills them again.
    FPolinom->ClearParams();
  } catch (...) {
    DoError(KV_ERR_CALCULATION);
  }
}

// Converts to working units: Ys is negated for a left-handed system so the equations always see a
// right-handed frame, and focus and principal point are divided by the resolution to match the
// reduced image coordinates. Angles stay in degrees, and ApplyCorrections undoes both conversions.
TKvCalculatorByPoints::RWork TKvCalculatorByPoints::ToWork() const {
  RWork w;
  for (int32_t e = 0; e < KV_ELEMENT_COUNT; ++e)
    w.E[static_cast<size_t>(e)] = FElements->GetElement(e);
  if (LeftHanded())
    w.E[enYs] = -w.E[enYs];
  for (int32_t e : {enFocus, enXo, enYo})
    w.E[static_cast<size_t>(e)] /= FImageResolution;
  return w;
}

// Linearises at aWork. With the camera axis along the rotated frame's second axis, image x is
// f·Xb/Yb + xo and y is f·Zb/Yb + yo; each row of A holds their derivatives by the masked
// unknowns.
bool TKvCalculatorByPoints::BuildEquations(const RWork &aWork) {
  const auto &E = aWork.E;
  FDC->Calculate(E[enAlpha], E[enOmega], E[enKappa]);
  const double a1 = FDC->GetA(0), a2 = FDC->GetA(1), a3 = FDC->GetA(2);
  const double b1 = FDC->GetB(0), b2 = FDC->GetB(1), b3 = FDC->GetB(2);
  const double c1 = FDC->GetC(0), c2 = FDC->GetC(1), c3 = FDC->GetC(2);
  const double sa = std::sin(E[enAlpha] * kDegToRad), ca = std::cos(E[enAlpha] * kDegToRad);
  const double cw = std::cos(E[enOmega] * kDegToRad);
  const double sk = std::sin(E[enKappa] * kDegToRad), ck = std::cos(E[enKappa] * kDegToRad);
  const double f = E[enFocus], xo = E[enXo], yo = E[enYo];
  const int32_t n = FCalcPoints->Count();
  const int32_t terms = PolinomTerms();
  const int32_t degree = FPolinom->Degree();
  std::vector<double> mono(static_cast<size_t>(terms));
  for (int32_t i = 0; i < n; ++i) {
    double *rx = FMatrixA->GetScanLine(i);
    double *ry = FMatrixA->GetScanLine(n + i);
    std::fill(rx, rx + FParamCount, 0.0);
    std::fill(ry, ry + FParamCount, 0.0);
    const RDefinePoint d = FCalcPoints->GetDefine(i);
    const int32_t bi = FBasePoints->GetIndex(d.ID);
    // A measurement without a control point gets all-zero rows and zero misclosure, so it adds
    // nothing to the normal equations while keeping the row numbering.
    if (bi < 0) {
      FMatrixL->SetValue(i, 0, 0.0);
      FMatrixL->SetValue(n + i, 0, 0.0);
      continue;
    }
    const RBasePoint P = FBasePoints->GetPoint(bi);
    const double u1 = P.X - E[enXs];
    const double u2 = FAero ? P.Z - E[enZs] : P.Y - E[enYs];
    const double u3 = FAero ? P.Y - E[enYs] : P.Z - E[enZs];
    const double Xb = a1 * u1 + b1 * u2 + c1 * u3;
    const double Yb = a2 * u1 + b2 * u2 + c2 * u3;
    const double Zb = a3 * u1 + b3 * u2 + c3 * u3;
    // A point in the plane through the centre parallel to the image has no
    // image: the equations are undefined there.
    if (!(std::fabs(Yb) > 0.0) || !std::isfinite(Yb) || f == 0.0) {
      DoError(KV_ERR_CALCULATION);
      return false;
    }
    const double x = f * Xb / Yb + xo, y = f * Zb / Yb + yo;
    const double dx = x - xo, dy = y - yo;
    const double K1 = (b2 * u1 - a2 * u2) / Yb;
    const double K2 = (c2 * (u1 * sa + u2 * ca) - cw * u3) / Yb;
    // Derivatives in position order: the three centre coordinates (second and third swapped in
    // aerial mode, as u2 and u3 are), the three angles per radian, the focus and Xo. The y row's
    // last entry is 0 because y does not depend on Xo.
    const double ddx[8] = {(a2 * dx - a1 * f) / Yb,
                           (b2 * dx - b1 * f) / Yb,
                           (c2 * dx - c1 * f) / Yb,
                           f * (b1 * u1 - a1 * u2) / Yb - dx * K1,
                           dx * K2 - f * sk,
                           dy,
                           dx / f,
                           1.0};
    const double ddy[8] = {(a2 * dy - a3 * f) / Yb,
                           (b2 * dy - b3 * f) / Yb,
                           (c2 * dy - c3 * f) / Yb,
                           f * (b3 * u1 - a3 * u2) / Yb - dy * K1,
                           dy * K2 - f * ck,
                           -dx,
                           dy / f,
                           0.0};
    // Masked columns are packed in position order and unmasked ones skipped, which gives the
    // layout ColumnOf computes.
    int32_t col = 0;
    for (int32_t p = 0; p < 8; ++p)
      if (FElementsMask[static_cast<size_t>(p)]) {
        rx[col] = ddx[p];
        ry[col] = ddy[p];
        ++col;
      }
    if (terms > 0) {
      size_t k = 0;
      // Monomials x^(m−j)·y^j of the computed image point by rising degree; degree 2 gives x, y,
      // x², xy, y². The x block appears only in x rows, right after the element columns.
      for (int32_t m = 1; m <= degree; ++m)
        for (int32_t j = 0; j <= m; ++j)
          mono[k++] = std::pow(x, m - j) * std::pow(y, j);
      for (int32_t t = 0; t < terms; ++t)
        rx[col + t] = mono[static_cast<size_t>(t)];
      col += terms;
    }
    // Yo sits between the two polynomial blocks, so the y block starts one column later when Yo is
    // solved.
    if (FElementsMask[enYo])
      ry[col++] = 1.0;
    if (terms > 0)
      for (int32_t t = 0; t < terms; ++t)
        ry[col + t] = mono[static_cast<size_t>(t)];
    // L is computed minus measured, in reduced image units.
    FMatrixL->SetValue(i, 0, x - d.Xi);
    FMatrixL->SetValue(n + i, 0, y - d.Yi);
  }
  return true;
}

// Unpacks X in the same layout BuildEquations used: positions before enYo, then the x block, then
// Yo, then the y block.
void TKvCalculatorByPoints::ApplyCorrections(const RWork &aWork) {
  std::array<double, KV_ELEMENT_COUNT> byPosition{};
  int32_t row = 0;
  for (int32_t p = 0; p < enYo; ++p)
    if (FElementsMask[static_cast<size_t>(p)])
      byPosition[static_cast<size_t>(p)] = FMatrixX->GetValue(row++, 0);
  const int32_t terms = PolinomTerms();
  const int32_t polyX = row;
  row += terms;
  if (FElementsMask[enYo])
    byPosition[enYo] = FMatrixX->GetValue(row++, 0);
  const int32_t polyY = row;
  // The polynomial's constants take the principal-point corrections, and its further coefficients
  // take the solved terms; without a polynomial it keeps what it had.
  if (terms > 0) {
    FPolinom->SetParamA(0, byPosition[enXo]);
    FPolinom->SetParamB(0, byPosition[enYo]);
    for (int32_t t = 0; t < terms; ++t) {
      FPolinom->SetParamA(t + 1, FMatrixX->GetValue(polyX + t, 0));
      FPolinom->SetParamB(t + 1, FMatrixX->GetValue(polyY + t, 0));
    }
  }
  // Deltas are stored by element, so in aerial mode the value solved at position 1 lands in the Zs
  // slot.
  for (int32_t p = 0; p < KV_ELEMENT_COUNT; ++p)
    FElementsDelta[static_cast<size_t>(ElementOfPosition(p, FAero))] = byPosition[static_cast<size_t>(p)];
  const auto &E = aWork.E;
  const auto &D = FElementsDelta;
  // Ys is negated back after the correction is added, angle corrections are turned into degrees,
  // and focus and principal point return to pixel units. Example: resolution 100, working focus
  // 0.5 and correction 0.002 give 50.2.
  double ys = E[enYs] + D[enYs];
  if (LeftHanded())
    ys = -ys;
  const double r = FImageResolution;
  FElements->SetElements(E[enXs] + D[enXs], ys, E[enZs] + D[enZs], E[enAlpha] + D[enAlpha] * kRadToDeg,
                         E[enOmega] + D[enOmega] * kRadToDeg, E[enKappa] + D[enKappa] * kRadToDeg,
                         (E[enFocus] + D[enFocus]) * r, (E[enXo] + D[enXo]) * r, (E[enYo] + D[enYo]) * r);
  // Each point's distortion is the polynomial evaluated at its measured coordinates, or zero
  // without a polynomial.
  for (int32_t i = 0; i < FCalcPoints->Count(); ++i) {
    const RDefinePoint d = FCalcPoints->GetDefine(i);
    FPointsDelta[0][static_cast<size_t>(i)] = terms > 0 ? FPolinom->GetdX(d.Xi, d.Yi) : 0.0;
    FPointsDelta[1][static_cast<size_t>(i)] = terms > 0 ? FPolinom->GetdY(d.Xi, d.Yi) : 0.0;
  }
}

void TKvCalculatorByPoints::Run() {
  DoError(0);
  FStopProc = false;
  // The stop number counts on from the current iteration, so calling Run again resumes the
  // numbering where the last run ended.
  FIterationStopNumber = FIterationNumber + FIterationCount;
  const int32_t n = FCalcPoints ? FCalcPoints->Count() : 0;
  // Checks that Prepare ran for the current points and mask: A must be FParamCount by 2n and the
  // deltas must have n entries.
  if (!FBasePoints || n == 0 || FImageResolution <= 0 || FMatrixA->Width() != FParamCount ||
      FMatrixA->Height() != 2 * n || FPointsDelta[0].size() != static_cast<size_t>(n)) {
    DoError(KV_ERR_CALCULATION);
    return;
  }
  for (;;) {
    // Each pass linearises again at the elements the previous pass produced.
    const RWork work = ToWork();
    if (!BuildEquations(work))
      break;
    FLeastSquares->SetMatrixA(FMatrixA.get());
    FLeastSquares->SetMatrixL(FMatrixL.get());
    FLeastSquares->SetMatrixX(FMatrixX.get());
    FLeastSquares->Calculate(false);
    // A failed solve reaches FErrorCode through the report callback, and its corrections are then
    // not applied.
    if (FErrorCode != 0)
      break;
    ApplyCorrections(work);
    ++FIterationNumber;
    Fire(FOnIterationEnd);
    // Stop is honoured only between passes: a pass in progress finishes and its corrections are
    // kept.
    if (FStopProc || FIterationNumber == FIterationStopNumber || FErrorCode != 0)
      break;
  }
}

// Rates the last pass: the unit-weight error is the root of the residual sum of squares over the
// redundancy, and each solved unknown's error scales it by the root of its diagonal cofactor.
void TKvCalculatorByPoints::RunAccuracyRating() {
  try {
    const TMatrix *Q = FLeastSquares->MatrixQ();
    const int32_t rows = FMatrixA->Height(), cols = FMatrixA->Width();
    // Only an inverted normal matrix gives the cofactors the rating needs.
    if (FLeastSquares->Algorithm() != TLeastSquaresAlgorithm::lsaInvert || !Q || Q->Width() != cols ||
        Q->Height() != cols || FMatrixX->Height() != cols || FMatrixL->Height() != rows || FIterationNumber == 0) {
      DoError(KV_ERR_CALCULATION);
      return;
    }
    // Redundancy is equations minus unknowns; 8 points (16 rows) and 9 unknowns leave 7, and none
    // left means no rating.
    const int32_t r = rows - cols;
    if (r <= 0) {
      DoError(KV_ERR_CALCULATION);
      return;
    }
    double s = 0;
    // Each row's residual is taken as L + A·X, the same sign convention under which
    // ApplyCorrections adds X.
    for (int32_t i = 0; i < rows; ++i) {
      double v = FMatrixL->GetValue(i, 0);
      const double *a = FMatrixA->GetScanLine(i);
      for (int32_t j = 0; j < cols; ++j)
        v += a[j] * FMatrixX->GetValue(j, 0);
      s += v * v;
    }
    // Unsolved elements get a cleared mask flag and zero error; in aerial mode position 1's rating
    // goes to Zs.
    for (int32_t p = 0; p < KV_ELEMENT_COUNT; ++p) {
      const int32_t e = ElementOfPosition(p, FAero);
      const int32_t c = ColumnOf(p);
      FElements->SetSKOMask(e, c >= 0);
      FElements->SetSKO(e, c >= 0 ? std::sqrt(Q->GetValue(c, c) * s / r) : 0.0);
    }
    FElements->SetSKOCalculated(true);
  } catch (...) {
    DoError(KV_ERR_CALCULATION);
  }
}

void TKvCalculatorByPoints::Reset() {
  // The destructor relies on this: the matrices are declared after FLeastSquares, so they are
  // destroyed before it.
  FLeastSquares->SetMatrixA(nullptr);
  FLeastSquares->SetMatrixL(nullptr);
  FLeastSquares->SetMatrixX(nullptr);
}

void TKvCalculatorByPoints::Stop() {
  FPause = false;
  FStopProc = true;
}
