#pragma once
// The least-squares engine of the system: solves the normal equations of a
// linearised parametric adjustment (optionally weighted, with an added matrix
// and a small damping term on the diagonal) and gives the corrections to the
// unknowns. And the 3 x 3 rotation matrix built from three angles in degrees.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "foundation/vrxMatrix.h"
#include "foundation/vrxSystem.h"

enum class TLeastSquaresAlgorithm : int {
  lsaInvert = 0, // invert N
  lsaGauss = 1,  // solve by Gauss elimination
};

// X = -N^-1 * B with N = At*P*A (+ VC) and B = At*P*L: the corrections that
// minimise the weighted squares of the residuals A*X + L.
//
// A, L, P, VC, X and T belong to the caller, who keeps them alive across
// Calculate. The work matrices are owned; their failures become this
// object's ErrorCode and fire its OnError.
class TLeastSquares {
public:
  // Step codes fired through OnProcStart just before each step of Calculate.
  static constexpr int32_t stTranspose = 0;  // At := A transposed
  static constexpr int32_t stWeight = 1;     // Ap := At * P
  static constexpr int32_t stNormal = 2;     // N := Ap * A or At * A
  static constexpr int32_t stRightSide = 3;  // B := Ap * L or At * L
  static constexpr int32_t stInvert = 4;     // Q := N^-1
  static constexpr int32_t stNegate = 5;     // Qm := -Q or -N
  static constexpr int32_t stSolve = 6;      // X

  TLeastSquares();
  ~TLeastSquares();
  TLeastSquares(const TLeastSquares &) = delete;
  TLeastSquares &operator=(const TLeastSquares &) = delete;

  // Runs the adjustment on the matrices set beforehand; the result is in
  // MatrixX and ErrorCode. With aExportMatrix the matrices are written as
  // text files into ExportFolder after a successful run.
  void Calculate(bool aExportMatrix);

  TMatrix *MatrixA() const { return FMatrixA; }
  void SetMatrixA(TMatrix *aMatrix) { FMatrixA = aMatrix; }
  TMatrix *MatrixL() const { return FMatrixL; }
  void SetMatrixL(TMatrix *aMatrix) { FMatrixL = aMatrix; }
  TMatrix *MatrixP() const { return FMatrixP; }
  void SetMatrixP(TMatrix *aMatrix) { FMatrixP = aMatrix; }
  TMatrix *MatrixVC() const { return FMatrixVC; }
  void SetMatrixVC(TMatrix *aMatrix) { FMatrixVC = aMatrix; }
  TMatrix *MatrixX() const { return FMatrixX; }
  void SetMatrixX(TMatrix *aMatrix) { FMatrixX = aMatrix; }
  // A matrix the caller may keep here; Calculate does not use it.
  TMatrix *MatrixT() const { return FMatrixT; }
  void SetMatrixT(TMatrix *aMatrix) { FMatrixT = aMatrix; }

  TMatrix *MatrixAt() const { return FMatrixAt.get(); }
  TMatrix *MatrixN() const { return FMAtrixN.get(); }
  // N^-1, with lsaInvert.
  TMatrix *MatrixQ() const { return FMatrixQ.get(); }
  // A work matrix for callers; Calculate does not use it.
  TMatrix *MatrixR() const { return FMatrixR.get(); }

  TLeastSquaresAlgorithm Algorithm() const { return FAlgorithm; }
  void SetAlgorithm(TLeastSquaresAlgorithm aValue) { FAlgorithm = aValue; }
  double StabilityFactor() const { return FStabilityFactor; }
  void SetStabilityFactor(double aValue) { FStabilityFactor = aValue; }
  bool UseFactor() const { return FUseFactor; }
  void SetUseFactor(bool aValue) { FUseFactor = aValue; }
  bool UseWeight() const { return FUseWeight; }
  void SetUseWeight(bool aValue) { FUseWeight = aValue; }
  bool UseVCMatrix() const { return FUseVCMatrix; }
  void SetUseVCMatrix(bool aValue) { FUseVCMatrix = aValue; }
  // On: the sign of the stability term flips after each Calculate.
  void SetSign(bool aValue) { FSignStatus = aValue; }

  int32_t ErrorCode() const { return FErrorCode; }

  // Folder of the matrix dumps (it must exist); the system temporary folder
  // unless set.
  const std::filesystem::path &ExportFolder() const { return FExportFolder; }
  void SetExportFolder(std::filesystem::path aFolder) { FExportFolder = std::move(aFolder); }
  // 0, or 3004 when the last dump could not be written. A failed dump is
  // reported here only: the solution and ErrorCode stand.
  int32_t ExportErrorCode() const { return FExportErrorCode; }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }
  const TProcStartEvent &OnProcStart() const { return FOnProcStart; }
  void SetOnProcStart(TProcStartEvent aEvent) { FOnProcStart = std::move(aEvent); }

private:
  void DoError(int32_t aErrorCode);
  void DoProcStart(int32_t aProcCode) { Fire(FOnProcStart, aProcCode); }
  void RunSteps();
  void ExportMatrices();
  // Writes one matrix into the dump folder; keeps the first failure.
  void Dump(TMatrix &aMatrix, const std::string &aName);
  std::unique_ptr<TMatrix> NewOwned();

  TMatrix *FMatrixA = nullptr;
  TMatrix *FMatrixL = nullptr;
  TMatrix *FMatrixP = nullptr;
  TMatrix *FMatrixVC = nullptr;
  TMatrix *FMatrixX = nullptr;
  std::unique_ptr<TMatrix> FMatrixAt;
  std::unique_ptr<TMatrix> FMatrixAp;
  std::unique_ptr<TMatrix> FMAtrixN;
  std::unique_ptr<TMatrix> FMatrixB;
  std::unique_ptr<TMatrix> FMatrixQ;
  std::unique_ptr<TMatrix> FMatrixQm;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TMatrix *FMatrixT = nullptr;
  std::unique_ptr<TMatrix> FMatrixR;
  bool FUseWeight = false;
  bool FUseVCMatrix = false;
  TLeastSquaresAlgorithm FAlgorithm = TLeastSquaresAlgorithm::lsaInvert;
  bool FUseFactor = false;
  bool FSignStatus = false;
  double FStabilityFactor = 1e-8;
  int32_t FIndex = 0;
  int8_t FSign = 1;
  std::filesystem::path FExportFolder;
  int32_t FExportErrorCode = 0;
  // While dumping, failures of the owned matrices are dump failures, not
  // failures of the adjustment.
  bool FExporting = false;
};

// Rotation matrix from three angles in degrees: rows A, B, C.
class TDirectingCosinuses {
public:
  void Calculate(double aAlpha, double aOmega, double aKappa);
  // The nine elements, rows A, B, C one after the other.
  const double *Matrix() const { return FMatrix.data(); }
  // Element aNumber (0..2) of row A, B or C.
  double GetA(int32_t aNumber) const { return FA[static_cast<size_t>(aNumber)]; }
  double GetB(int32_t aNumber) const { return FB[static_cast<size_t>(aNumber)]; }
  double GetC(int32_t aNumber) const { return FC[static_cast<size_t>(aNumber)]; }

private:
  std::array<double, 3> FA{};
  std::array<double, 3> FB{};
  std::array<double, 3> FC{};
  std::array<double, 9> FMatrix{};
};
