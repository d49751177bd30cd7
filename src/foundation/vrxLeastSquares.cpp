/*
 * Computes least-squares corrections X from the caller's A, L and optional P and VC by building
 * the normal equations in owned work matrices and then either inverting N or solving by
 * elimination. NewOwned hooks every work matrix so that its errors reach this object's DoError,
 * which sets FErrorCode and fires OnError. RunSteps checks FErrorCode after each matrix call and
 * stops at the first failure. After a successful run, the matrices can be dumped as numbered text
 * files. During the dump, FExporting stops work-matrix failures from reaching FErrorCode, so they
 * land only in FExportErrorCode. TDirectingCosinuses builds a 3 x 3 rotation from three angles in
 * degrees.
 */
#include "foundation/vrxLeastSquares.h"

#include "foundation/vrxMathLib.h"
#include "platform/System.h"

#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

// All seven owned matrices come from NewOwned, so any of their failures is routed to this object
// from the start.
TLeastSquares::TLeastSquares()
    : FMatrixAt(NewOwned()), FMatrixAp(NewOwned()), FMAtrixN(NewOwned()), FMatrixB(NewOwned()),
      FMatrixQ(NewOwned()), FMatrixQm(NewOwned()), FMatrixR(NewOwned()) {
  // Dumps have fixed names ("A_1.txt"): they go to a folder of the user's own,
  // never straight into the shared temporary folder where another user could
  // plant a link under such a name.
  FExportFolder = platform::PrivateUserTempDir(platform::TempPath(), "QsTemp");
}

TLeastSquares::~TLeastSquares() = default;

// The lambda captures this, which is safe only because the matrix it is attached to is owned by
// this object and dies with it.
std::unique_ptr<TMatrix> TLeastSquares::NewOwned() {
  auto m = std::make_unique<TMatrix>();
  m->SetOnError([this](int32_t aErrorCode) {
    // While ExportMatrices runs, a work-matrix failure is left for Dump to read from ErrorCode
    // instead of becoming an adjustment error.
    if (!FExporting)
      DoError(aErrorCode);
  });
  return m;
}

void TLeastSquares::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  if (aErrorCode != 0)
    Fire(FOnError, aErrorCode);
}

// Both codes are cleared first, so ErrorCode and ExportErrorCode describe only this call.
void TLeastSquares::Calculate(bool aExportMatrix) {
  FErrorCode = 0;
  FExportErrorCode = 0;
  RunSteps();
  // The flip happens after every run, failed or not. With FSignStatus on and a factor of 1e-8, the
  // diagonal gets +1e-8 on the first call, -1e-8 on the second, and so on.
  if (FSignStatus)
    FSign = static_cast<int8_t>(-FSign);
  if (aExportMatrix && FErrorCode == 0)
    ExportMatrices();
}

void TLeastSquares::RunSteps() {
  // P is required only when weighting and VC only when adding it. A missing matrix fails with
  // ecSize before any step is announced.
  if (!FMatrixA || !FMatrixL || !FMatrixX || (FUseWeight && !FMatrixP) || (FUseVCMatrix && !FMatrixVC)) {
    DoError(TMatrix::ecSize);
    return;
  }
  DoProcStart(stTranspose);
  FMatrixAt->TransposeMatrix(*FMatrixA);
  if (FErrorCode != 0)
    return;

  // N and B must share the same left factor, At or At*P, so the pair stays consistent.
  const TMatrix *left = FMatrixAt.get();
  if (FUseWeight) {
    DoProcStart(stWeight);
    FMatrixAp->MultiMatrix(*FMatrixAt, *FMatrixP);
    if (FErrorCode != 0)
      return;
    left = FMatrixAp.get();
  }
  DoProcStart(stNormal);
  FMAtrixN->MultiMatrix(*left, *FMatrixA);
  if (FErrorCode != 0)
    return;
  DoProcStart(stRightSide);
  FMatrixB->MultiMatrix(*left, *FMatrixL);
  if (FErrorCode != 0)
    return;

  if (FUseVCMatrix) {
    // AddInPlace needs VC to have exactly N's size, otherwise it reports ecSize through the hook.
    FMAtrixN->AddMatrix(*FMatrixVC);
    if (FErrorCode != 0)
      return;
  }
  if (FUseFactor) {
    if (FMAtrixN->Width() != FMAtrixN->Height()) {
      DoError(TMatrix::ecElementWise);
      return;
    }
    // For example, a factor of 1e-8 with FSign -1 lowers each N[i][i] by 1e-8.
    const double term = FSign * FStabilityFactor;
    for (int32_t i = 0; i < FMAtrixN->Height(); ++i)
      FMAtrixN->GetScanLine(i)[i] += term;
  }

  if (FAlgorithm == TLeastSquaresAlgorithm::lsaInvert) {
    DoProcStart(stInvert);
    FMatrixQ->InvertMatrix(*FMAtrixN);
    if (FErrorCode != 0)
      return;
    DoProcStart(stNegate);
    FMatrixQm->MinusMatrix(*FMatrixQ);
    if (FErrorCode != 0)
      return;
    DoProcStart(stSolve);
    // Qm holds -N^-1, so X = -N^-1 * B.
    FMatrixX->MultiMatrix(*FMatrixQm, *FMatrixB);
  } else {
    DoProcStart(stNegate);
    FMatrixQm->MinusMatrix(*FMAtrixN);
    if (FErrorCode != 0)
      return;
    DoProcStart(stSolve);
    // Solving (-N) X = B gives the same X as the inverting branch. Gauss reads only the first
    // column of B.
    FMatrixX->Gauss(*FMatrixQm, *FMatrixB);
  }
  // X belongs to the caller and is not hooked here, so its code is copied explicitly. A nonzero
  // code then fires OnError, and 0 leaves the run successful.
  DoError(FMatrixX->ErrorCode());
}

void TLeastSquares::Dump(TMatrix &aMatrix, const std::string &aName) {
  // The code is read from the matrix afterwards, so a failure counts whether or not it was also
  // reported through a hook.
  aMatrix.ExportMatrix(FExportFolder / aName);
  if (FExportErrorCode == 0)
    FExportErrorCode = aMatrix.ErrorCode();
}

void TLeastSquares::ExportMatrices() {
  // The index advances before the folder check, so every export attempt uses up a number: A_1.txt,
  // then A_2.txt.
  ++FIndex;
  const std::string n = std::to_string(FIndex);
  if (FExportFolder.empty()) {
    FExportErrorCode = TMatrix::ecExport;
    return;
  }
  FExporting = true;
  Dump(*FMatrixA, "A_" + n + ".txt");
  if (FExportErrorCode == 0)
    Dump(*FMatrixL, "L_" + n + ".txt");
  if (FExportErrorCode == 0)
    Dump(*FMatrixX, "X_" + n + ".txt");
  std::error_code ec;
  // P and VC do not change between the calls of one task: written once per folder.
  if (FUseWeight && FExportErrorCode == 0 && !std::filesystem::exists(FExportFolder / "P.txt", ec))
    Dump(*FMatrixP, "P.txt");
  if (FUseVCMatrix && FExportErrorCode == 0) {
    if (!std::filesystem::exists(FExportFolder / "VC.txt", ec))
      Dump(*FMatrixVC, "VC.txt");
    if (FExportErrorCode == 0) {
      // N still includes VC and any stability term here. Subtracting VC in place leaves MatrixN
      // without VC after the export.
      Dump(*FMAtrixN, "N_aftVC_" + n + ".txt");
      if (FExportErrorCode == 0) {
        FMAtrixN->SubtractMatrix(*FMatrixVC);
        FExportErrorCode = FMAtrixN->ErrorCode();
      }
      if (FExportErrorCode == 0)
        Dump(*FMAtrixN, "N_befVC_" + n + ".txt");
    }
  } else {
    Dump(*FMAtrixN, "N_" + n + ".txt");
  }
  FExporting = false;
}

// The three rows are copied into FMatrix row by row. All angles 0 give the identity matrix.
void TDirectingCosinuses::Calculate(double aAlpha, double aOmega, double aKappa) {
  const double sa = SinDeg(aAlpha), ca = CosDeg(aAlpha);
  const double so = SinDeg(aOmega), co = CosDeg(aOmega);
  // These are the plain sine and cosine formulas, so quarter turns are not exact here.
  const double sk = SinDeg(aKappa), ck = CosDeg(aKappa);
  FA = {ca * ck - sa * so * sk, sa * co, -ca * sk - sa * so * ck};
  FB = {-sa * ck - ca * so * sk, ca * co, sa * sk - ca * so * ck};
  FC = {co * sk, so, co * ck};
  for (size_t i = 0; i < 3; ++i) {
    FMatrix[i] = FA[i];
    FMatrix[3 + i] = FB[i];
    FMatrix[6 + i] = FC[i];
  }
}
