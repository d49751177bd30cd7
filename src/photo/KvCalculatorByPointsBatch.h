#pragma once
// Prepares the orientation calculator from an image project's data (control
// points, measurements in pixels, raster size and resolution, starting
// elements, unknowns) and walks the project's chain of distortion
// polynomials: the active one is solved on the measurements corrected by all
// before it, and an accepted one becomes per-point corrections in pixels.
//
// Error codes: 12008 preparing failed; the calculator's own codes unchanged.
#include <cstdint>
#include <memory>

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxSystem.h"
#include "photo/KvCalculatorByPoints.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"
#include "photo/vrxCalibrationTypes.h"

class TKvCalculatorByPointsBatch {
public:
  TKvCalculatorByPointsBatch();
  ~TKvCalculatorByPointsBatch();
  TKvCalculatorByPointsBatch(const TKvCalculatorByPointsBatch &) = delete;
  TKvCalculatorByPointsBatch &operator=(const TKvCalculatorByPointsBatch &) = delete;

  void Prepare();
  void PreparePolinom();
  void NextPolinom();
  void PreviousPolinom();
  void AcceptStep();

  // Copies the points; Y negated for a left-handed system.
  void SetBasePoints(const TBasePoints &aPoints);
  TBasePoints &BasePoints() { return *FBasePoints; }
  TDefinePoints *DefinePoints() const { return FDefinePoints; }
  void SetDefinePoints(TDefinePoints *aValue) { FDefinePoints = aValue; }
  TDefinePoints *DeltaPoints() const { return FDeltaPoints; }
  void SetDeltaPoints(TDefinePoints *aValue) { FDeltaPoints = aValue; }
  const TElementsMask &ElementsMask() const { return FElementsMask; }
  void SetElementsMask(const TElementsMask &aValue) { FElementsMask = aValue; }
  TKvImage *Image() const { return FImage; }
  void SetImage(TKvImage *aValue) { FImage = aValue; }
  TLeastSquaresAlgorithm Algorithm() const { return FAlgorithm; }
  void SetAlgorithm(TLeastSquaresAlgorithm aValue);
  bool UseFactor() const { return FUseFactor; }
  void SetUseFactor(bool aValue);
  TKvCalculatorByPoints &Calculator() { return *FCalculator; }
  TOrientationElements &Elements() { return *FElements; }
  int32_t ErrorCode() const { return FErrorCode; }
  TPolinomKeeper &PolinomKeeper() { return *FPolinomKeeper; }
  TDefinePoints &StartPoints() { return *FStartPoints; }
  TDefinePoints &CalcPoints() { return *FCalcPoints; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  // A reduced point corrected by polynomials 0..aLast in turn.
  void Correct(double &aX, double &aY, int32_t aLast) const;
  void RebuildCalcPoints(int32_t aLast);

  std::unique_ptr<TKvCalculatorByPoints> FCalculator;
  std::unique_ptr<TPolinomKeeper> FPolinomKeeper;
  std::unique_ptr<TBasePoints> FBasePoints;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TDefinePoints *FDefinePoints = nullptr;
  TKvImage *FImage = nullptr;
  std::unique_ptr<TOrientationElements> FElements;
  std::unique_ptr<TDefinePoints> FStartPoints;
  std::unique_ptr<TDefinePoints> FCalcPoints;
  TElementsMask FElementsMask{};
  TDefinePoints *FDeltaPoints = nullptr;
  bool FUseFactor = false;
  TLeastSquaresAlgorithm FAlgorithm = TLeastSquaresAlgorithm::lsaInvert;
};
