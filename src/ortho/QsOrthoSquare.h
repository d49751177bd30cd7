#pragma once
// The volume between the surface of an ortho and a horizontal level. The
// area of a cell is taken in the picture plane and the height from world Z,
// which together give a volume only when the picture plane is horizontal: a
// plan view, looking straight down or up. Any other view is refused.
//
// Error codes: 31117 the volume could not be computed; 31118 the ortho is
// not a plan view.
#include <cstdint>

#include "foundation/vrxSystem.h"
#include "scans/QsOrtho.h"

inline constexpr int32_t kErrVolumeNotPlanView = 31118;

// True when world Z depends on the depth alone, with unit weight: the
// picture plane is horizontal.
bool IsPlanView(const TQsViewerTransformMatrix &aMatrix);

class TQsOrthoVolumeCalculator {
public:
  TQsOrthoVolumeCalculator() = default;
  TQsOrthoVolumeCalculator(const TQsOrthoVolumeCalculator &) = delete;
  TQsOrthoVolumeCalculator &operator=(const TQsOrthoVolumeCalculator &) = delete;

  // The volume of the filled cells above Level.
  void CalculatePositive() { Calculate(true); }
  // The volume of the filled cells below Level.
  void CalculateNegative() { Calculate(false); }

  double Level() const { return FLevel; }
  void SetLevel(double aValue) { FLevel = aValue; }
  // The last volume, in cubic units of the ortho's coordinates; 0 after a
  // failure.
  double ResultCommon() const { return FResultCommon; }
  // Not owned.
  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *aValue) { FOrtho = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }

private:
  void Calculate(bool aAbove);
  void DoError(int32_t aCode) {
    FErrorCode = aCode;
    Fire(FOnError, aCode);
  }

  double FLevel = 0;
  double FResultCommon = 0;
  TQsOrtho *FOrtho = nullptr;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};
