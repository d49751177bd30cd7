/*
 * Dense matrix of doubles held as a vector of row vectors, with FWidth and FHeight kept beside it.
 * Most operations clear FErrorCode, check their operands, rebuild this object's storage through
 * Allocate and write the result into it. A failure goes through DoError, which fires OnError for a
 * nonzero code. An operand that is this object itself is copied first by OperandRows, so
 * reallocating never destroys input still being read. Long loops report per-row percentages
 * through OnProcChange. Gauss, GaussFull and InvertMatrix all start from FactorLU, and
 * ExportMatrix writes fixed-width text through AppendCell.
 */
#include "foundation/vrxMatrix.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/vrxRound.h"

namespace {

using TRows = std::vector<std::vector<double>>;

// Percent of rows done: 0 first, then after each row the running sum of
// 100 / rows, rounded.
class TRowProgress {
public:
  // Only a reference to the event is kept, so the event must outlive this object. With 3 rows, it
  // fires 0, 33, 67 and 100. With 0 rows, the step is 0 and only the first 0 fires.
  TRowProgress(const TProcChangeEvent &aEvent, int32_t aRows)
      : FEvent(aEvent), FStep(aRows > 0 ? 100.0 / aRows : 0.0) {
    Fire(FEvent, 0);
  }
  void RowDone() {
    FPos += FStep;
    Fire(FEvent, Round32(FPos));
  }

private:
  const TProcChangeEvent &FEvent;
  double FStep;
  double FPos = 0.0;
};

// aOut[j] += aF * aRow[j]: the inner loop of the product, unrolled so the
// compiler packs it into vector instructions at the default optimisation level.
void AddScaledRow(double *__restrict aOut, const double *__restrict aRow, double aF, size_t aN) {
  size_t j = 0;
  // The tail loop handles the leftover columns: with aN = 6, one unrolled pass covers 4 and the
  // tail covers 2. The __restrict promise requires that aOut and aRow never overlap.
  for (; j + 4 <= aN; j += 4) {
    aOut[j] += aF * aRow[j];
    aOut[j + 1] += aF * aRow[j + 1];
    aOut[j + 2] += aF * aRow[j + 2];
    aOut[j + 3] += aF * aRow[j + 3];
  }
  for (; j < aN; ++j)
    aOut[j] += aF * aRow[j];
}

// One result row of a product whose result has W columns: the sums stay in
// registers instead of making a chain of stores and loads per term. The
// terms are added in the same order as by AddScaledRow.
template <size_t W> void NarrowRow(double *aOut, const double *aRowA, const TRows &aB, size_t aInner) {
  double acc[W] = {};
  for (size_t k = 0; k < aInner; ++k) {
    const double f = aRowA[k];
    const double *rb = aB[k].data();
#pragma GCC unroll 8
    // Each row of B must have at least W cells, because exactly W are read from it.
    for (size_t j = 0; j < W; ++j)
      acc[j] += f * rb[j];
  }
#pragma GCC unroll 8
  for (size_t j = 0; j < W; ++j)
    aOut[j] = acc[j];
}

// Result row i of A * B, over aInner terms, into aOut (zero on entry).
void ProductRow(double *aOut, const double *aRowA, const TRows &aB, size_t aInner, size_t aWidth) {
  // Widths 1 to 8 overwrite aOut from register sums. Wider results accumulate into aOut, which
  // Allocate has zero-filled.
  switch (aWidth) {
  case 1: return NarrowRow<1>(aOut, aRowA, aB, aInner);
  case 2: return NarrowRow<2>(aOut, aRowA, aB, aInner);
  case 3: return NarrowRow<3>(aOut, aRowA, aB, aInner);
  case 4: return NarrowRow<4>(aOut, aRowA, aB, aInner);
  case 5: return NarrowRow<5>(aOut, aRowA, aB, aInner);
  case 6: return NarrowRow<6>(aOut, aRowA, aB, aInner);
  case 7: return NarrowRow<7>(aOut, aRowA, aB, aInner);
  case 8: return NarrowRow<8>(aOut, aRowA, aB, aInner);
  default:
    for (size_t k = 0; k < aInner; ++k)
      AddScaledRow(aOut, aB[k].data(), aRowA[k], aWidth);
  }
}

bool AllFinite(const std::vector<double> &aValues) {
  // An empty vector counts as all finite.
  return std::all_of(aValues.begin(), aValues.end(), [](double v) { return std::isfinite(v); });
}

// LU factorisation with row pivoting of the square matrix aA, in place (L
// below the diagonal with unit diagonal, U on and above it). Each row is
// first scaled by a power of two (exact) so that its largest magnitude lies
// in [0.5, 1): the pivot choice then does not depend on how the equations
// happen to be scaled. aPerm[k] is the original row now at position k,
// aRowExp[i] the exponent by which original row i was scaled.
//
// Singularity test: a pivot no larger than n * eps times the largest
// magnitude of its (scaled) column means the matrix is singular to working
// precision; an exact-zero test misses matrices that are singular but carry
// rounding noise, and the column-relative bound does not depend on the units
// of the unknowns. Returns 0, 3005 (singular) or 3003 (non-finite cells).
int32_t FactorLU(TRows &aA, std::vector<size_t> &aPerm, std::vector<int> &aRowExp) {
  const size_t n = aA.size();
  aPerm.resize(n);
  aRowExp.resize(n);
  for (size_t i = 0; i < n; ++i) {
    aPerm[i] = i;
    double m = 0.0;
    for (double v : aA[i]) {
      if (!std::isfinite(v))
        return TMatrix::ecSolve;
      m = std::max(m, std::fabs(v));
    }
    // An all-zero row has no scale to take and makes the matrix singular outright.
    if (m == 0.0)
      return TMatrix::ecSingular;
    int e = 0;
    // frexp splits m into f * 2^e with f in [0.5, 1). For example, m = 12 gives 0.75 * 2^4, so the
    // row is scaled by 1/16.
    std::frexp(m, &e);
    aRowExp[i] = -e;
    for (double &v : aA[i])
      v = std::ldexp(v, -e);
  }
  std::vector<double> tol(n, 0.0);
  // Tolerances come from the scaled matrix before elimination. With n = 3 and a column maximum of
  // 0.75, tol is about 5e-16.
  const double rel = static_cast<double>(n) * std::numeric_limits<double>::epsilon();
  for (size_t j = 0; j < n; ++j) {
    double m = 0.0;
    for (size_t i = 0; i < n; ++i)
      m = std::max(m, std::fabs(aA[i][j]));
    tol[j] = rel * m;
  }
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    double best = std::fabs(aA[k][k]);
    for (size_t i = k + 1; i < n; ++i) {
      const double v = std::fabs(aA[i][k]);
      // The strict comparison keeps the earliest row on ties, so no swap happens when the diagonal
      // is already among the largest.
      if (v > best) {
        best = v;
        p = i;
      }
    }
    if (p != k) {
      std::swap(aA[p], aA[k]);
      std::swap(aPerm[p], aPerm[k]);
    }
    const double *rk = aA[k].data();
    const double piv = rk[k];
    // Written as a negated greater-than, so a NaN pivot also counts as singular.
    if (!(std::fabs(piv) > tol[k]))
      return TMatrix::ecSingular;
    for (size_t i = k + 1; i < n; ++i) {
      double *ri = aA[i].data();
      const double f = ri[k] / piv;
      // The multiplier is stored where the eliminated cell was, which builds L in the lower
      // triangle.
      ri[k] = f;
      for (size_t j = k + 1; j < n; ++j)
        ri[j] -= f * rk[j];
    }
  }
  return 0;
}

// Solves with the factors of FactorLU; aB is indexed by original row.
void SolveLU(const TRows &aLU, const std::vector<size_t> &aPerm, const std::vector<int> &aRowExp,
             const std::vector<double> &aB, std::vector<double> &aX) {
  const size_t n = aLU.size();
  std::vector<double> y(n);
  for (size_t k = 0; k < n; ++k) {
    // Row k of the factors came from original row aPerm[k] scaled by 2^aRowExp, so the right side
    // must be permuted and scaled the same way. Scaling both sides of an equation leaves x
    // unchanged.
    double s = std::ldexp(aB[aPerm[k]], aRowExp[aPerm[k]]);
    const double *rk = aLU[k].data();
    for (size_t j = 0; j < k; ++j)
      s -= rk[j] * y[j];
    // L has a unit diagonal, so forward substitution needs no division.
    y[k] = s;
  }
  aX.assign(n, 0.0);
  for (size_t k = n; k-- > 0;) {
    const double *rk = aLU[k].data();
    double s = y[k];
    for (size_t j = k + 1; j < n; ++j)
      s -= rk[j] * aX[j];
    // Back substitution divides by U's diagonal, which FactorLU has checked against its tolerance.
    aX[k] = s / rk[k];
  }
}

// Determinant by cofactor expansion along the first column.
double CofactorDet(const TRows &aM) {
  const size_t n = aM.size();
  if (n == 1)
    return aM[0][0];
  double sum = 0.0;
  // Each recursion level allocates its own minor, and the work grows with the factorial of n.
  TRows minor(n - 1, std::vector<double>(n - 1));
  for (size_t r = 0; r < n; ++r) {
    for (size_t i = 0, mi = 0; i < n; ++i) {
      if (i == r)
        continue;
      std::copy(aM[i].begin() + 1, aM[i].end(), minor[mi].begin());
      ++mi;
    }
    const double term = aM[r][0] * CofactorDet(minor);
    // The cofactor sign alternates with the row being removed.
    sum += (r % 2 == 0) ? term : -term;
  }
  return sum;
}

// Determinant by cofactor expansion along the first row.
double RowDet(const TRows &aM) {
  const size_t n = aM.size();
  if (n == 1)
    return aM[0][0];
  if (n == 2)
    return aM[0][0] * aM[1][1] - aM[0][1] * aM[1][0];
  double sum = 0.0;
  TRows minor(n - 1, std::vector<double>(n - 1));
  for (size_t c = 0; c < n; ++c) {
    for (size_t i = 1; i < n; ++i) {
      // The minor row is row i with column c left out: the part before c, then the part after it.
      auto out = std::copy(aM[i].begin(), aM[i].begin() + static_cast<std::ptrdiff_t>(c), minor[i - 1].begin());
      std::copy(aM[i].begin() + static_cast<std::ptrdiff_t>(c) + 1, aM[i].end(), out);
    }
    const double term = aM[0][c] * RowDet(minor);
    sum += (c % 2 == 0) ? term : -term;
  }
  return sum;
}

// One cell as 23 characters: sign or space, d.dddddddddddddd, "E", exponent
// sign and four digits.
void AppendCell(std::string &aOut, double aValue) {
  if (!std::isfinite(aValue)) {
    const char *t = std::isnan(aValue) ? "NAN" : (aValue > 0 ? "INF" : "-INF");
    std::string s(t);
    // Non-finite values are right-aligned within the same 23 characters, so the columns stay
    // aligned.
    aOut.append(23 - s.size(), ' ');
    aOut += s;
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::scientific, 14);
  std::string_view txt(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = txt.find('e');
  std::string_view mant = txt.substr(0, e);
  int exp = 0;
  // The leading plus is skipped because from_chars does not accept one.
  std::from_chars(txt.data() + e + 1 + (txt[e + 1] == '+' ? 1 : 0), txt.data() + txt.size(), exp);
  if (mant.front() == '-') {
    aOut += '-';
    mant.remove_prefix(1);
  } else {
    aOut += ' ';
  }
  aOut += mant;
  aOut += 'E';
  aOut += exp < 0 ? '-' : '+';
  char digits[8];
  auto dr = std::to_chars(digits, digits + sizeof digits, std::abs(exp));
  const size_t nd = static_cast<size_t>(dr.ptr - digits);
  // The exponent is zero-padded to four digits: 5 becomes 0005.
  aOut.append(nd < 4 ? 4 - nd : 0, '0');
  aOut.append(digits, nd);
}

} // namespace

void TMatrix::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  if (aErrorCode != 0)
    Fire(FOnError, aErrorCode);
}

// Old storage is released before the size check. After a failure, the stored width and height are
// the requested ones while no rows exist.
bool TMatrix::Allocate(int32_t aWidth, int32_t aHeight) {
  FWidth = aWidth;
  FHeight = aHeight;
  FMatrix.clear();
  FMatrix.shrink_to_fit();
  if (aWidth < 0 || aHeight < 0)
    return false;
  try {
    FMatrix.resize(static_cast<size_t>(aHeight));
    for (auto &row : FMatrix)
      row.assign(static_cast<size_t>(aWidth), 0.0);
  } catch (...) {
    FMatrix.clear();
    FMatrix.shrink_to_fit();
    return false;
  }
  return true;
}

void TMatrix::CreateMatrix(int32_t aWidth, int32_t aHeight) {
  FErrorCode = 0;
  if (!Allocate(aWidth, aHeight))
    DoError(ecAlloc);
}

// Unlike Allocate, existing cells in the overlap keep their values. Resizing 2 x 2 to 3 x 3 keeps
// four cells and adds five zeros.
bool TMatrix::MSetLength(int32_t aWidth, int32_t aHeight) {
  FErrorCode = 0;
  FWidth = aWidth;
  FHeight = aHeight;
  bool ok = aWidth >= 0 && aHeight >= 0;
  if (ok) {
    try {
      FMatrix.resize(static_cast<size_t>(aHeight));
      for (auto &row : FMatrix)
        row.resize(static_cast<size_t>(aWidth), 0.0);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    FMatrix.clear();
    FMatrix.shrink_to_fit();
    DoError(ecAlloc);
  }
  return FErrorCode == 0;
}

// Only an operand that is this object is copied. Any other operand is read in place.
const TMatrix::TRows &TMatrix::OperandRows(const TMatrix &aOperand, TRows &aCopy) const {
  if (&aOperand != this)
    return aOperand.FMatrix;
  aCopy = FMatrix;
  return aCopy;
}

template <typename TFn> void TMatrix::ElementWise(const TMatrix &aMatrix, bool aProgress, TFn aCell) {
  FErrorCode = 0;
  try {
    TRows copy;
    // src already points at a copy when aMatrix is this, so Allocate below cannot pull the input
    // away.
    const TRows *src = &OperandRows(aMatrix, copy);
    const int32_t w = aMatrix.FWidth;
    const int32_t h = aMatrix.FHeight;
    const bool complete = aMatrix.HasCells();
    // The result takes the operand's size, and an operand without cells is an error.
    if (!Allocate(w, h) || !complete) {
      DoError(ecElementWise);
      return;
    }
    if (aProgress) {
      TRowProgress progress(FOnProcChange, h);
      for (size_t r = 0; r < FMatrix.size(); ++r) {
        for (size_t c = 0; c < FMatrix[r].size(); ++c)
          FMatrix[r][c] = aCell((*src)[r][c]);
        progress.RowDone();
      }
    } else {
      for (size_t r = 0; r < FMatrix.size(); ++r)
        for (size_t c = 0; c < FMatrix[r].size(); ++c)
          FMatrix[r][c] = aCell((*src)[r][c]);
    }
  } catch (...) {
    DoError(ecElementWise);
  }
}

void TMatrix::ClearMatrix() {
  FErrorCode = 0;
  if (!HasCells()) {
    DoError(ecElementWise);
    return;
  }
  // The progress is reported per row, even though the values are only reset.
  TRowProgress progress(FOnProcChange, FHeight);
  for (auto &row : FMatrix) {
    std::fill(row.begin(), row.end(), 0.0);
    progress.RowDone();
  }
}

void TMatrix::Assign(const TMatrix &aMatrix) {
  ElementWise(aMatrix, true, [](double v) { return v; });
}

void TMatrix::MinusMatrix(const TMatrix &aMatrix) {
  ElementWise(aMatrix, true, [](double v) { return -v; });
}

void TMatrix::SMultiMatrix(double aScalar, const TMatrix &aMatrix) {
  ElementWise(aMatrix, false, [aScalar](double v) { return aScalar * v; });
}

void TMatrix::TransposeMatrix(const TMatrix &aMatrix) {
  FErrorCode = 0;
  try {
    TRows copy;
    const TRows *src = &OperandRows(aMatrix, copy);
    const int32_t w = aMatrix.FWidth;
    const int32_t h = aMatrix.FHeight;
    const bool complete = aMatrix.HasCells();
    // The result is h wide and w tall: a 3-wide, 2-tall matrix becomes 2 wide and 3 tall, with
    // progress over its 3 rows.
    if (!Allocate(h, w) || !complete) {
      DoError(ecElementWise);
      return;
    }
    TRowProgress progress(FOnProcChange, w);
    for (size_t r = 0; r < FMatrix.size(); ++r) {
      double *out = FMatrix[r].data();
      for (size_t c = 0; c < FMatrix[r].size(); ++c)
        out[c] = (*src)[c][r];
      progress.RowDone();
    }
  } catch (...) {
    DoError(ecElementWise);
  }
}

void TMatrix::AddOutOfPlace(const TMatrix &aMatrix1, const TMatrix &aMatrix2, double aSign) {
  FErrorCode = 0;
  try {
    TRows copy1, copy2;
    const TRows *a = &OperandRows(aMatrix1, copy1);
    const TRows *b = &OperandRows(aMatrix2, copy2);
    const int32_t w = aMatrix1.FWidth;
    const int32_t h = aMatrix1.FHeight;
    // The second operand is read over the first one's size.
    const bool ok = aMatrix1.HasCells() && aMatrix2.HasCells() && aMatrix2.FWidth >= w && aMatrix2.FHeight >= h;
    if (!Allocate(w, h) || !ok) {
      DoError(ecElementWise);
      return;
    }
    for (size_t r = 0; r < FMatrix.size(); ++r) {
      const double *ra = (*a)[r].data();
      const double *rb = (*b)[r].data();
      double *out = FMatrix[r].data();
      for (size_t c = 0; c < FMatrix[r].size(); ++c)
        out[c] = aSign > 0 ? ra[c] + rb[c] : ra[c] - rb[c];
    }
  } catch (...) {
    DoError(ecElementWise);
  }
}

void TMatrix::AddMatrix(const TMatrix &aMatrix1, const TMatrix &aMatrix2) { AddOutOfPlace(aMatrix1, aMatrix2, 1.0); }

void TMatrix::SubtractMatrix(const TMatrix &aMatrix1, const TMatrix &aMatrix2) {
  AddOutOfPlace(aMatrix1, aMatrix2, -1.0);
}

void TMatrix::AddInPlace(const TMatrix &aMatrix, double aSign) {
  FErrorCode = 0;
  // Both matrices need equal sizes. No copy is needed when aMatrix is this, because each cell is
  // read before the same cell is written.
  if (aMatrix.FWidth != FWidth || aMatrix.FHeight != FHeight || !HasCells() || !aMatrix.HasCells()) {
    DoError(ecSize);
    return;
  }
  for (size_t r = 0; r < FMatrix.size(); ++r) {
    const double *src = aMatrix.FMatrix[r].data();
    double *out = FMatrix[r].data();
    for (size_t c = 0; c < FMatrix[r].size(); ++c)
      out[c] = aSign > 0 ? out[c] + src[c] : out[c] - src[c];
  }
}

void TMatrix::AddMatrix(const TMatrix &aMatrix) { AddInPlace(aMatrix, 1.0); }

void TMatrix::SubtractMatrix(const TMatrix &aMatrix) { AddInPlace(aMatrix, -1.0); }

void TMatrix::MultiMatrix(const TMatrix &aMatrix1, const TMatrix &aMatrix2) {
  FErrorCode = 0;
  // The size check comes before anything touches this object, so a rejected product leaves its old
  // contents.
  if (aMatrix1.FWidth != aMatrix2.FHeight || !aMatrix1.HasCells() || !aMatrix2.HasCells()) {
    DoError(ecSize);
    return;
  }
  try {
    TRows copy1, copy2;
    const TRows *a = &OperandRows(aMatrix1, copy1);
    const TRows *b = &OperandRows(aMatrix2, copy2);
    const int32_t inner = aMatrix1.FWidth;
    // The result is B's width by A's height: a 3-tall, 2-wide A times a 2-tall, 4-wide B gives 3 x
    // 4.
    if (!Allocate(aMatrix2.FWidth, aMatrix1.FHeight)) {
      DoError(ecAlloc);
      return;
    }
    const size_t w = static_cast<size_t>(FWidth);
    TRowProgress progress(FOnProcChange, FHeight);
    // Row of A times rows of B: the inner loop runs along contiguous rows.
    for (size_t i = 0; i < FMatrix.size(); ++i) {
      ProductRow(FMatrix[i].data(), (*a)[i].data(), *b, static_cast<size_t>(inner), w);
      progress.RowDone();
    }
  } catch (...) {
    // A throw can leave the result half filled, so the rows are dropped.
    FMatrix.clear();
    DoError(ecAlloc);
  }
}

bool TMatrix::DelColumn(int32_t aStartCol, int32_t aEndCol) {
  FErrorCode = 0;
  // The range is inclusive, and errors are reported as ecAlloc. Deleting columns 1 to 2 from a
  // width of 5 leaves width 3.
  if (!HasCells() || aStartCol < 0 || aEndCol < aStartCol || aEndCol >= FWidth) {
    DoError(ecAlloc);
    return false;
  }
  for (auto &row : FMatrix)
    row.erase(row.begin() + aStartCol, row.begin() + aEndCol + 1);
  FWidth -= aEndCol - aStartCol + 1;
  return true;
}

bool TMatrix::DelRow(int32_t aStartRow, int32_t aEndRow) {
  FErrorCode = 0;
  // Same inclusive rule as DelColumn, applied to rows.
  if (!HasCells() || aStartRow < 0 || aEndRow < aStartRow || aEndRow >= FHeight) {
    DoError(ecAlloc);
    return false;
  }
  FMatrix.erase(FMatrix.begin() + aStartRow, FMatrix.begin() + aEndRow + 1);
  FHeight -= aEndRow - aStartRow + 1;
  return true;
}

void TMatrix::SetSolution(const std::vector<double> &aX) {
  // Stores the solution as a one-column matrix. FErrorCode is not reset here, because the calling
  // solver already did so.
  if (!Allocate(1, static_cast<int32_t>(aX.size()))) {
    DoError(ecAlloc);
    return;
  }
  for (size_t i = 0; i < aX.size(); ++i)
    FMatrix[i][0] = aX[i];
}

void TMatrix::Gauss(const TMatrix &aMatrix, const TMatrix &aVector) {
  FErrorCode = 0;
  const int32_t n = aMatrix.FHeight;
  // Only the first column of aVector is used, and it must have exactly n rows.
  if (aMatrix.FWidth != n || aVector.FHeight != n || !aMatrix.HasCells() || !aVector.HasCells() ||
      (n > 0 && aVector.FWidth < 1)) {
    DoError(ecSolve);
    return;
  }
  TRows lu;
  std::vector<double> b, x;
  std::vector<size_t> perm;
  std::vector<int> rowExp;
  try {
    // Factoring a copy leaves both operands unchanged, even when one of them is this object.
    lu = aMatrix.FMatrix;
    b.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = aVector.FMatrix[i][0];
  } catch (...) {
    DoError(ecAlloc);
    return;
  }
  try {
    // Singular and non-finite codes from FactorLU are passed through unchanged.
    if (int32_t code = FactorLU(lu, perm, rowExp); code != 0) {
      DoError(code);
      return;
    }
    SolveLU(lu, perm, rowExp, b, x);
  } catch (...) {
    DoError(ecSolve);
    return;
  }
  // The solution is checked for overflow before it replaces this object's contents.
  if (!AllFinite(x)) {
    DoError(ecSolve);
    return;
  }
  SetSolution(x);
}

void TMatrix::GaussFull(const TMatrix &aMatrix, const TMatrix &aVector) {
  FErrorCode = 0;
  const int32_t n = aMatrix.FHeight;
  // A non-square matrix reports ecSingular here, unlike Gauss.
  if (aMatrix.FWidth != n || !aMatrix.HasCells()) {
    DoError(ecSingular);
    return;
  }
  if (!aVector.HasCells() || aVector.FHeight < n || (n > 0 && aVector.FWidth < 1)) {
    DoError(ecSolve);
    return;
  }
  const size_t un = static_cast<size_t>(n);
  TRows m, lu;
  std::vector<double> b, x;
  std::vector<size_t> pivotCol(un), perm;
  std::vector<int> rowExp;
  try {
    m = aMatrix.FMatrix;
    lu = aMatrix.FMatrix;
    b.resize(un);
    x.assign(un, 0.0);
    for (size_t i = 0; i < un; ++i)
      b[i] = aVector.FMatrix[i][0];
  } catch (...) {
    DoError(ecAlloc);
    return;
  }
  // The factorisation serves only as the singularity test. The solve below eliminates on m with
  // full pivoting.
  if (int32_t code = FactorLU(lu, perm, rowExp); code != 0) {
    DoError(code);
    return;
  }
  for (size_t i = 0; i < un; ++i) {
    // First largest magnitude over the remaining rows, all columns in order.
    size_t pr = 0, pc = 0;
    double best = 0.0;
    // Every column is searched each time. The zeroing below keeps used columns out of later
    // searches.
    for (size_t r = i; r < un; ++r)
      for (size_t c = 0; c < un; ++c)
        if (std::fabs(m[r][c]) > best) {
          best = std::fabs(m[r][c]);
          pr = r;
          pc = c;
        }
    if (pr != i) {
      std::swap(m[i], m[pr]);
      // The right side moves with its row, so each equation keeps its constant.
      std::swap(b[i], b[pr]);
    }
    // pivotCol[i] records which unknown row i eliminated, and back substitution relies on it.
    pivotCol[i] = pc;
    const double *ri = m[i].data();
    for (size_t j = i + 1; j < un; ++j) {
      double *rj = m[j].data();
      const double f = rj[pc] / ri[pc];
      for (size_t c = 0; c < un; ++c)
        rj[c] -= ri[c] * f;
      // Exactly zero, so a used column never wins a later pivot search on rounding noise.
      rj[pc] = 0.0;
      b[j] -= b[i] * f;
    }
  }
  // The rows are visited bottom up, and each row solves for its own pivot column's unknown using
  // those already found.
  for (size_t i = un; i-- > 0;) {
    double s = b[i];
    for (size_t j = i + 1; j < un; ++j)
      s -= m[i][pivotCol[j]] * x[pivotCol[j]];
    x[pivotCol[i]] = s / m[i][pivotCol[i]];
  }
  if (!AllFinite(x)) {
    DoError(ecSolve);
    return;
  }
  SetSolution(x);
}

void TMatrix::InvertMatrix(const TMatrix &aMatrix) {
  FErrorCode = 0;
  const int32_t n = aMatrix.FHeight;
  if (aMatrix.FWidth != n || !aMatrix.HasCells()) {
    DoError(ecSize);
    return;
  }
  const size_t un = static_cast<size_t>(n);
  TRows lu, inv;
  std::vector<size_t> perm;
  std::vector<int> rowExp;
  try {
    lu = aMatrix.FMatrix;
    // The inverse is built apart from this object, which changes only at the end. On any error,
    // the old cells remain.
    inv.assign(un, std::vector<double>(un, 0.0));
  } catch (...) {
    DoError(ecAlloc);
    return;
  }
  if (int32_t code = FactorLU(lu, perm, rowExp); code != 0) {
    DoError(code);
    return;
  }
  std::vector<double> e(un, 0.0), x;
  // One factorisation serves all n solves. Solving with unit vector e_j gives column j of the
  // inverse.
  for (size_t j = 0; j < un; ++j) {
    e[j] = 1.0;
    SolveLU(lu, perm, rowExp, e, x);
    e[j] = 0.0;
    if (!AllFinite(x)) {
      DoError(ecSolve);
      return;
    }
    for (size_t i = 0; i < un; ++i)
      inv[i][j] = x[i];
  }
  FWidth = n;
  FHeight = n;
  FMatrix = std::move(inv);
}

// Cofactor expansion grows with the factorial of n, so this suits only small matrices. Every
// failure returns NaN.
double TMatrix::Determinant() {
  FErrorCode = 0;
  if (FWidth != FHeight || FWidth <= 0 || !HasCells()) {
    DoError(ecSize);
    return std::numeric_limits<double>::quiet_NaN();
  }
  try {
    return RowDet(FMatrix);
  } catch (...) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// Works on the argument, not this object, and leaves ErrorCode untouched.
double TMatrix::CofactorDeterminant(const TMatrix &aMatrix) const {
  if (aMatrix.FWidth != aMatrix.FHeight || aMatrix.FWidth <= 0 || !aMatrix.HasCells())
    return std::numeric_limits<double>::quiet_NaN();
  try {
    return CofactorDet(aMatrix.FMatrix);
  } catch (...) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// Returns the largest value, not the largest magnitude: cells -5 and 2 give 2. NaN cells never win
// a comparison, so one is returned only when it is the first cell.
double TMatrix::MaxMatrixValue() {
  FErrorCode = 0;
  if (FWidth <= 0 || FHeight <= 0 || !HasCells()) {
    DoError(ecSingular);
    return std::numeric_limits<double>::quiet_NaN();
  }
  double m = FMatrix[0][0];
  for (const auto &row : FMatrix)
    for (double v : row)
      if (v > m)
        m = v;
  return m;
}

void TMatrix::ExportMatrix(const std::filesystem::path &aFileName) {
  FErrorCode = 0;
  bool ok = HasCells();
  if (ok) {
    try {
      // Binary mode keeps the explicit "\r\n" as written, and an existing file is truncated.
      std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
      ok = out.is_open();
      std::string line;
      // Writing stops at the first failed row. A row of 2 cells is 23 + 1 + 23 + 1 + 2 = 50 bytes.
      for (size_t r = 0; ok && r < FMatrix.size(); ++r) {
        line.clear();
        for (double v : FMatrix[r]) {
          AppendCell(line, v);
          line += ' ';
        }
        line += "\r\n";
        ok = static_cast<bool>(out.write(line.data(), static_cast<std::streamsize>(line.size())));
      }
      if (ok)
        ok = static_cast<bool>(out.flush());
    } catch (...) {
      ok = false;
    }
  }
  if (!ok)
    DoError(ecExport);
}
