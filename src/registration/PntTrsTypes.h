#pragma once
// Named 3-D point lists and the spatial similarity transform (three angles,
// three shifts, optionally a scale) that maps the points of one list onto the
// equally named points of another by least squares, with residuals, their
// RMS and their largest components.
//
// The rotation is M * Ry(K) * Rx(W) * Rz(A): a point turns first about the
// vertical axis by A, then about X by W, then about Y by K. A matrix maps
// scan (register) coordinates into base coordinates.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxSystem.h"

// Too few point pairs for the chosen algorithm, or pairs whose geometry does
// not fix the transform (all on one line, a solver that finds no solution).
inline constexpr int32_t kErrPntTrsPairs = 40001;

// The photographs' base points bear the same name with other fields: each
// type lives in a namespace of its own, so the code a library emits for the
// one (a vector's growth, a copy) is never taken for the other's when the
// program links both.
namespace pnttrs {
struct RBasePoint {
  std::string Name;
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
  bool UsePoint = false;
};
using PBasePoint = RBasePoint *;
} // namespace pnttrs
using pnttrs::PBasePoint;
using pnttrs::RBasePoint;

class TPntTrsBasePoints {
public:
  TPntTrsBasePoints() = default;

  void Clear() { FPoints.clear(); }
  // Appends a point in use.
  void AddPoint(const std::string &aName, double aX, double aY, double aZ);
  void AddPoint(const RBasePoint &aPoint) { FPoints.push_back(aPoint); }
  // An index out of range is ignored.
  void DeletePoint(int32_t aNumber);
  // First point named exactly aName (case matters); -1 when none.
  int32_t GetPointNumberByName(const std::string &aName) const;
  void ClearUseMark();

  // One line per point: name, tab, X, tab, Y, tab, Z, each real in the
  // 23-character exponent form (" 1.50000000000000E+0000"). False when the
  // file cannot be written.
  bool WritePoints();
  // Empties the list, then reads lines "name X Y Z [anything]"; a line
  // without a blank or tab is skipped. False at the first line whose numbers
  // cannot be read (the points before it stay) or when the file cannot be
  // opened.
  bool ReadPoints();

  int32_t Count() const { return static_cast<int32_t>(FPoints.size()); }
  int32_t CountUsed() const;
  // An index out of range throws std::out_of_range.
  PBasePoint Point(int32_t aNumber);
  // The same for reading.
  const RBasePoint &At(int32_t aNumber) const;
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  std::vector<RBasePoint> FPoints;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  std::string FFileName;
};

// The 23-character exponent text of a real: sign or blank, one digit, ".",
// 14 digits, "E", exponent sign, 4 exponent digits.
std::string PntTrsRealText(double aValue);

// The rotation part (rows 0..2, columns 0..2) and the translation of a
// transform in one place, as the solvers build it.
void PntTrsBuildMatrix(TTransformMatrix &aMatrix, double aA, double aW, double aK, double aDX, double aDY,
                       double aDZ, double aM);

// The least-squares steps of the similarity solutions, on centred
// coordinates (primes: minus the centroid of the pairs).
class TPntTrsRotationSolver {
public:
  struct TFit {
    double A = 1.0, W = 1.0, K = 1.0, M = 1.0; // radians; the scale
    int32_t Iterations = 0;
  };
  struct TOptions {
    bool CalcScale = false;      // adjust M too
    bool ScaleInDesign = true;   // each design column once more times M
    int32_t MaxIterations = 1000;
    bool FailAtMax = false;      // reaching MaxIterations is a failure
    double Accuracy = 1e-6;      // stop when the angle corrections are shorter
    TLeastSquaresAlgorithm Algorithm = TLeastSquaresAlgorithm::lsaGauss;
  };

  TPntTrsRotationSolver();
  ~TPntTrsRotationSolver();
  TPntTrsRotationSolver(const TPntTrsRotationSolver &) = delete;
  TPntTrsRotationSolver &operator=(const TPntTrsRotationSolver &) = delete;

  // base' = [[a, -b], [b, a]] * reg' + t in plan; false when it has no solution.
  bool PlaneSimilarity(const std::vector<RPoint3DDbl> &aBase, const std::vector<RPoint3DDbl> &aReg,
                       TLeastSquaresAlgorithm aAlgorithm, double &aA, double &aB);
  // The turn about the vertical (radians) of the plane similarity: its
  // direction cosine, negative with b. False when there is no solution or
  // no direction (all scan points in one spot).
  bool TurnAboutVertical(const std::vector<RPoint3DDbl> &aBase, const std::vector<RPoint3DDbl> &aReg,
                         TLeastSquaresAlgorithm aAlgorithm, double &aK);
  // The least-squares rotation (and with aCalcScale the scale) of
  // base' = M * R * reg' in closed form, from the largest eigenvector of the
  // pairs' quaternion matrix. False when the pairs fix no rotation: the scan
  // points lie on one line or in one spot.
  bool ClosedForm(const std::vector<RPoint3DDbl> &aBase, const std::vector<RPoint3DDbl> &aReg, bool aCalcScale,
                  TFit &aFit);
  // Angles (and with aCalcScale the scale) of the affine fit reg' = N * base';
  // false, and the fit's defaults of 1 radian, when the fit fails.
  bool InitialAngles(const std::vector<RPoint3DDbl> &aBase, const std::vector<RPoint3DDbl> &aReg,
                     TLeastSquaresAlgorithm aAlgorithm, bool aCalcScale, TFit &aFit);
  // Gauss-Newton on base' = M * R(A, W, K) * reg' from aFit; A ends in
  // (-pi, pi]. False when a step has no solution, a value is no longer
  // finite, or (FailAtMax) the steps run out.
  bool Iterate(const std::vector<RPoint3DDbl> &aBase, const std::vector<RPoint3DDbl> &aReg, const TOptions &aOpt,
               TFit &aFit);

private:
  bool Solve(TLeastSquaresAlgorithm aAlgorithm);

  std::unique_ptr<TLeastSquares> FLS;
  TMatrix FMatrixA;
  TMatrix FMatrixL;
  TMatrix FMatrixX;
};

// The n points aPoint(i) minus aCentre; Z is 0 unless aWithZ.
template <typename TGet>
std::vector<RPoint3DDbl> PntTrsCentred(int32_t n, TGet aPoint, const RPoint3DDbl &aCentre, bool aWithZ) {
  std::vector<RPoint3DDbl> r;
  r.reserve(static_cast<size_t>(n < 0 ? 0 : n));
  for (int32_t i = 0; i < n; ++i) {
    const auto &p = aPoint(i);
    r.push_back({p.X - aCentre.X, p.Y - aCentre.Y, aWithZ ? p.Z - aCentre.Z : 0.0});
  }
  return r;
}

class TPntTrsCalculator {
public:
  TPntTrsCalculator();
  ~TPntTrsCalculator();
  TPntTrsCalculator(const TPntTrsCalculator &) = delete;
  TPntTrsCalculator &operator=(const TPntTrsCalculator &) = delete;

  // Matrix 16 zeros; angles, centroids, RMS and maxima 0; no residuals, no pairs.
  void ClearData();
  // Error 0 (fired too), ClearData, the algorithm, and with aCalcDelta the
  // residuals when no error is set.
  void Calculate(bool aCalcDelta);
  // The matrix of given angles (radians), shifts and scale. All six angles
  // and shifts exactly 0 clear the matrix (given angles of 0 mean "none").
  void CalculateMatrix(double aA, double aW, double aK, double aDX, double aDY, double aDZ, double aM);
  // Rows 0..2 of the matrix applied to (X, Y, Z, 1).
  RPoint3DDbl TransformPoint(const RPoint3DDbl &aPoint) const;
  // PointsOut := Points1 / Points2 transformed, names kept.
  void Transform1();
  void Transform2();

  int32_t ErrorCode() const { return FErrorCode; }
  int32_t AlgorithmNumber() const { return FAlgorithmNumber; }
  void SetAlgorithmNumber(int32_t aValue) { FAlgorithmNumber = aValue; }
  const RPoint3DDbl &Angles() const { return FAngles; }
  double AngleAccuracy() const { return FAngleAccuracy; }
  void SetAngleAccuracy(double aValue) { FAngleAccuracy = aValue; }
  bool CalcScale() const { return FCalcScale; }
  void SetCalcScale(bool aValue) { FCalcScale = aValue; }
  TPntTrsBasePoints &Delta() { return FDelta; }
  const RPoint3DDbl &MaxDelta() const { return FMaxDelta; }
  const RPoint3D &MaxDeltaNum() const { return FMaxDeltaNum; }
  double MaxDeltaAbs() const { return FMaxDeltaAbs; }
  int32_t MaxDeltaAbsNum() const { return FMaxDeltaAbsNum; }
  TPntTrsBasePoints &Points1() { return FPoints1; }
  TPntTrsBasePoints &Points2() { return FPoints2; }
  TPntTrsBasePoints &PointsOut() { return FPointsOut; }
  double Scale() const { return FScale; }
  const TTransformMatrix &TransformMatrix() const { return FTransformMatrix; }
  const RPoint3DDbl &SKP() const { return FSKP; }
  // Number of Gauss-Newton steps of the last iterative solution.
  int32_t Iterations() const { return FIterations; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void MakePairs();
  void CalculateAlgorithm0();
  void CalculateAlgorithm1();
  void CalculateDelta();
  void TransformInto(const TPntTrsBasePoints &aFrom, TPntTrsBasePoints &aTo) const;
  std::vector<RPoint3DDbl> Centred(TPntTrsBasePoints &aPoints, const RPoint3DDbl &aCentre, bool aWithZ) const;
  // The shift that makes the mean of base - R * reg vanish, into 3, 7, 11.
  void SetMeanShift();
  void StoreSinCos(double aA, double aW, double aK);

  TPntTrsBasePoints FDelta;
  TTransformMatrix FTransformMatrix;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  RPoint3DDbl FSKP;
  int32_t FAlgorithmNumber = 1;
  TPntTrsBasePoints FBaseMarks;
  TPntTrsBasePoints FRegisterMarks;
  RPoint3DDbl FAverageMarkBase;
  RPoint3DDbl FAverageMarkRegister;
  TPntTrsRotationSolver FSolver;
  RPoint3DDbl FAngles;
  double FSA = 0.0, FCA = 1.0, FSW = 0.0, FCW = 1.0, FSK = 0.0, FCK = 1.0;
  TPntTrsBasePoints FPoints2;
  TPntTrsBasePoints FPoints1;
  TPntTrsBasePoints FPointsOut;
  double FScale = 1.0;
  bool FCalcScale = false;
  double FAngleAccuracy = 1e-6;
  RPoint3DDbl FMaxDelta;
  RPoint3D FMaxDeltaNum;
  double FMaxDeltaAbs = 0.0;
  int32_t FMaxDeltaAbsNum = 0;
  int32_t FIterations = 0;
};
