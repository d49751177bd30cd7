#pragma once
// Exterior (and optionally interior) orientation of one photograph from
// control points: the collinearity equations of a terrestrial camera (axis
// along the second axis of the rotated frame) linearised around the current
// elements and solved by least squares, one system per iteration, optionally
// together with a distortion polynomial; then the accuracy rating.
//
// Error codes: 12008 preparing, an undefined equation (a point in the plane
// through the centre parallel to the image) or the rating failed; 3001-3006
// a matrix operation of the solve failed.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxSystem.h"
#include "photo/KvElements.h"
#include "photo/KvPoints.h"
#include "photo/vrxCalibrationTypes.h"

constexpr int32_t KV_ERR_CALCULATION = 12008;
constexpr int32_t KV_ERR_POINTS_ON_LINE = 12009;
constexpr int32_t KV_ERR_NO_SOLUTION = 12010;

// Unknowns: positions 0..8 the elements by number, 9 the polynomial flag.
constexpr int32_t KV_MASK_POLINOM = 9;
using TElementsMask = std::array<bool, 10>;
using TElementsDelta = std::array<double, KV_ELEMENT_COUNT>;
using TPointsDelta = std::array<std::vector<double>, 2>;

class TKvCalculatorByPoints {
public:
  TKvCalculatorByPoints();
  ~TKvCalculatorByPoints();
  TKvCalculatorByPoints(const TKvCalculatorByPoints &) = delete;
  TKvCalculatorByPoints &operator=(const TKvCalculatorByPoints &) = delete;

  void Prepare();
  void Run();
  void RunAccuracyRating();
  void Reset();
  void Stop();

  TBasePoints *BasePoints() const { return FBasePoints; }
  void SetBasePoints(TBasePoints *aValue) { FBasePoints = aValue; }
  TDefinePoints *CalcPoints() const { return FCalcPoints; }
  void SetCalcPoints(TDefinePoints *aValue) { FCalcPoints = aValue; }
  int32_t ImageResolution() const { return FImageResolution; }
  void SetImageResolution(int32_t aValue) { FImageResolution = aValue; }
  int32_t IterationCount() const { return FIterationCount; }
  void SetIterationCount(int32_t aValue) { FIterationCount = aValue; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  bool Aero() const { return FAero; }
  void SetAero(bool aValue) { FAero = aValue; }
  const TElementsMask &ElementsMask() const { return FElementsMask; }
  // With the polynomial flag the unknowns are the masked elements plus the
  // polynomial's coefficients apart from its constants, twice.
  void SetElementsMask(const TElementsMask &aValue);
  int32_t ParamCount() const { return FParamCount; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t IterationNumber() const { return FIterationNumber; }
  TOrientationElements &Elements() { return *FElements; }
  const TElementsDelta &ElementsDelta() const { return FElementsDelta; }
  TLeastSquares &LeastSquares() { return *FLeastSquares; }
  const TPointsDelta &PointsDelta() const { return FPointsDelta; }
  TPolinom &Polinom() { return *FPolinom; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TEvent &OnIterationEnd() const { return FOnIterationEnd; }
  void SetOnIterationEnd(TEvent aEvent) { FOnIterationEnd = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

private:
  // The elements in the units of an iteration.
  struct RWork {
    std::array<double, KV_ELEMENT_COUNT> E{};
  };
  void DoError(int32_t aCode);
  bool LeftHanded() const;
  RWork ToWork() const;
  bool BuildEquations(const RWork &aWork);
  void ApplyCorrections(const RWork &aWork);
  // The column of A that holds mask position aPosition, -1 when not solved.
  int32_t ColumnOf(int32_t aPosition) const;
  int32_t PolinomTerms() const { return FElementsMask[KV_MASK_POLINOM] ? FPolinom->ParamCount() - 1 : 0; }

  TBasePoints *FBasePoints = nullptr;
  TDefinePoints *FCalcPoints = nullptr;
  std::unique_ptr<TDirectingCosinuses> FDC;
  std::unique_ptr<TOrientationElements> FElements;
  TElementsDelta FElementsDelta{};
  TElementsMask FElementsMask{};
  int32_t FErrorCode = 0;
  int32_t FImageResolution = 1;
  int32_t FIterationCount = 1;
  int32_t FIterationNumber = 0;
  int32_t FIterationStopNumber = 0;
  std::unique_ptr<TLeastSquares> FLeastSquares;
  std::unique_ptr<TMatrix> FMatrixA;
  std::unique_ptr<TMatrix> FMatrixL;
  std::unique_ptr<TMatrix> FMatrixX;
  int32_t FParamCount = 0;
  bool FPause = false;
  // Set from the user-interface thread while Run works on a worker.
  std::atomic<bool> FStopProc{false};
  TErrorEvent FOnError;
  TEvent FOnIterationEnd;
  TProcChangeEvent FOnProcChange;
  TPointsDelta FPointsDelta;
  std::unique_ptr<TPolinom> FPolinom;
  bool FAero = false;
};
