#pragma once
// Starting values of the exterior orientation from measured control points
// and a known focal length, without any earlier values: four points spread
// over the image, and for each of their four triangles the distances from
// the projection centre by the ray angles, the centre on either side of the
// triangle from the volume of the pyramid, the rotation from the three rays;
// the candidate that reprojects the four points best wins.
//
// Error codes: 12008 a step failed (fewer than four points, a chosen point
// without a control point, ...), 12009 the measured points lie on one line,
// 12010 every triangle or every candidate failed. Phases 12001 to 12004 go
// to OnProcStart.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "photo/KvCalculatorByPoints.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"
#include "photo/KvSelection.h"

constexpr int32_t KV_PHASE_START = 12001;
constexpr int32_t KV_PHASE_ANGLES = 12002;
constexpr int32_t KV_PHASE_CHOICE = 12003;
constexpr int32_t KV_PHASE_END = 12004;

class TKvCalculatorPreValues {
public:
  static constexpr int32_t CandidateCount = 24;

  TKvCalculatorPreValues();
  ~TKvCalculatorPreValues();
  TKvCalculatorPreValues(const TKvCalculatorPreValues &) = delete;
  TKvCalculatorPreValues &operator=(const TKvCalculatorPreValues &) = delete;

  void Run();
  void StopProc();

  // Copies the points; Y negated for a left-handed system.
  void SetBasePoints(const TBasePoints &aPoints);
  double AccuracyAngles() const { return FAccuracyAngles; }
  void SetAccuracyAngles(double aValue) { FAccuracyAngles = aValue; }
  double AccuracyCoordinates() const { return FAccuracyCoordinates; }
  void SetAccuracyCoordinates(double aValue) { FAccuracyCoordinates = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  TDefinePoints *DefinePoints() const { return FDefinePoints; }
  void SetDefinePoints(TDefinePoints *aValue) { FDefinePoints = aValue; }
  TKvImage *Image() const { return FImage; }
  void SetImage(TKvImage *aValue) { FImage = aValue; }
  int32_t IterationNumber() const { return FIterationNumber; }
  TOrientationElements &Elements() { return *FElements; }
  // The candidate centres and their angles of the last run (degrees).
  const RPoint3DDbl &Candidate(int32_t aNumber) const { return FCoordinates.at(static_cast<size_t>(aNumber)); }
  const std::array<double, 3> &CandidateAngles(int32_t aNumber) const {
    return FAngles.at(static_cast<size_t>(aNumber));
  }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnIterationEnd(TEvent aEvent) { FOnIterationEnd = std::move(aEvent); }
  void SetOnProcStart(TProcStartEvent aEvent) { FOnProcStart = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void DoProcStart(int32_t aCode);
  bool ReducePoints(double aXo, double aYo);
  bool PointsOnLine() const;
  bool ChoosePoints();
  bool BuildPairs(double aF);
  bool SolveDistances();
  bool SolveCentres();
  bool SolveAngles(double aF);
  int32_t ChooseCandidate(double aF);

  bool FPause = false;
  bool FStopProc = false;
  int32_t FIterationNumber = 0;
  TKvImage *FImage = nullptr;
  std::unique_ptr<TOrientationElements> FElements;
  std::unique_ptr<TBasePoints> FBasePoints;
  TDefinePoints *FDefinePoints = nullptr;
  std::unique_ptr<TDefinePoints> FCalcPoints;
  TEvent FOnIterationEnd;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TProcStartEvent FOnProcStart;
  std::array<std::unique_ptr<TPairPoints>, 4> FPairPoints;
  std::array<std::vector<RDefinePoint>, 4> FSortedPoints;
  std::array<RDefinePoint, 4> FFoundPoints{};
  std::array<std::array<int32_t, 3>, 4> FPointsNumbers{};
  std::array<std::array<double, 4>, 4> FPyramidDistances{};
  std::array<bool, 4> FTriangleFailed{};
  std::array<RPoint3DDbl, CandidateCount> FCoordinates{};
  std::array<bool, CandidateCount> FCandidateValid{};
  std::array<std::array<double, 3>, CandidateCount> FAngles{};
  std::array<bool, CandidateCount> FAnglesValid{};
  double FAccuracyAngles = 0.0;
  double FAccuracyCoordinates = 0.0;
  uint16_t FCurrentProcess = 0;
};
