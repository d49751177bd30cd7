#pragma once
// Dense matrix of doubles on which every adjustment of the system runs:
// element access, whole-matrix arithmetic, two Gauss solvers, inversion,
// determinants and a plain-text dump. Failures are codes in ErrorCode, fired
// through OnError; long operations report a percentage through OnProcChange.
//
// Every operation that produces a matrix writes it into the object it is
// called on, discarding its previous cells.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "foundation/vrxSystem.h"

class TMatrix {
public:
  // Error codes.
  static constexpr int32_t ecAlloc = 3001;        // cells or a work array not allocated
  static constexpr int32_t ecElementWise = 3002;  // an element-wise operation failed part-way
  static constexpr int32_t ecSolve = 3003;        // solver: sizes disagree or no finite solution
  static constexpr int32_t ecExport = 3004;       // the text file could not be written
  static constexpr int32_t ecSingular = 3005;     // singular (or GaussFull: not square; no cells)
  static constexpr int32_t ecSize = 3006;         // sizes disagree, not square or empty

  TMatrix() = default;
  ~TMatrix() = default;
  TMatrix(const TMatrix &) = delete;
  TMatrix &operator=(const TMatrix &) = delete;

  int32_t ErrorCode() const { return FErrorCode; }
  int32_t Height() const { return FHeight; }
  int32_t Width() const { return FWidth; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

  // Sets the size and zero cells; with a zero width or height there are no
  // cells but the size is kept.
  void CreateMatrix(int32_t aWidth, int32_t aHeight);
  // Resizes keeping the cells that stay; new cells are 0.
  bool MSetLength(int32_t aWidth, int32_t aHeight);

  // First cell of a row, for filling large matrices in place. The row must exist.
  double *GetScanLine(int32_t aRow) { return FMatrix[static_cast<size_t>(aRow)].data(); }
  const double *GetScanLine(int32_t aRow) const { return FMatrix[static_cast<size_t>(aRow)].data(); }
  double GetValue(int32_t aRow, int32_t aCol) const {
    return FMatrix[static_cast<size_t>(aRow)][static_cast<size_t>(aCol)];
  }
  void SetValue(int32_t aRow, int32_t aCol, double aValue) {
    FMatrix[static_cast<size_t>(aRow)][static_cast<size_t>(aCol)] = aValue;
  }

  void ClearMatrix();
  void Assign(const TMatrix &aMatrix);
  void MinusMatrix(const TMatrix &aMatrix);
  void TransposeMatrix(const TMatrix &aMatrix);
  void SMultiMatrix(double aScalar, const TMatrix &aMatrix);
  // Over aMatrix1's size; aMatrix2 must be at least as large.
  void AddMatrix(const TMatrix &aMatrix1, const TMatrix &aMatrix2);
  void SubtractMatrix(const TMatrix &aMatrix1, const TMatrix &aMatrix2);
  // In place; both sizes must agree, else 3006 and Self is unchanged.
  void AddMatrix(const TMatrix &aMatrix);
  void SubtractMatrix(const TMatrix &aMatrix);
  void MultiMatrix(const TMatrix &aMatrix1, const TMatrix &aMatrix2);
  // Remove columns / rows aStart..aEnd inclusive.
  bool DelColumn(int32_t aStartCol, int32_t aEndCol);
  bool DelRow(int32_t aStartRow, int32_t aEndRow);

  // Solves aMatrix * x = aVector (column 0); Self becomes x (1 column, n rows).
  // Gauss eliminates with row pivoting, GaussFull with complete pivoting.
  void Gauss(const TMatrix &aMatrix, const TMatrix &aVector);
  void GaussFull(const TMatrix &aMatrix, const TMatrix &aVector);
  void InvertMatrix(const TMatrix &aMatrix);

  // Determinant of Self by cofactor expansion along the first row; NaN on failure.
  double Determinant();
  // Largest cell value (signed); NaN and 3005 without cells.
  double MaxMatrixValue();
  void ExportMatrix(const std::filesystem::path &aFileName);

  // Determinant by cofactor expansion along the first column. Its cost grows
  // as n!, so it serves small matrices only.
  double CofactorDeterminant(const TMatrix &aMatrix) const;

private:
  using TRows = std::vector<std::vector<double>>;

  void DoError(int32_t aErrorCode);
  void DoProcChange(int32_t aProcPos) { Fire(FOnProcChange, aProcPos); }
  // True when every row's cells are there (after a failed allocation they are not).
  bool HasCells() const {
    return FHeight >= 0 && FWidth >= 0 && FMatrix.size() == static_cast<size_t>(FHeight);
  }
  // Sets the size and allocates zero cells; false (no cells) when that fails.
  bool Allocate(int32_t aWidth, int32_t aHeight);
  // The cells of an operand. This matrix as its own operand is read from a
  // copy in aCopy, as Allocate discards its cells first.
  const TRows &OperandRows(const TMatrix &aOperand, TRows &aCopy) const;
  // Shared body of the element-wise operations producing a matrix of aMatrix's size.
  template <typename TFn> void ElementWise(const TMatrix &aMatrix, bool aProgress, TFn aCell);
  void AddInPlace(const TMatrix &aMatrix, double aSign);
  void AddOutOfPlace(const TMatrix &aMatrix1, const TMatrix &aMatrix2, double aSign);
  void SetSolution(const std::vector<double> &aX);

  TRows FMatrix;
  int32_t FHeight = 0;
  int32_t FWidth = 0;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
};
