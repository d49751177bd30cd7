#pragma once
// Records, arrays, events and codes shared by the feature and resection
// workers and their wrapper.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

// One feature, or one end of a matched pair, in picture coordinates.
struct RPicPointRec {
  int32_t ID = 0;   // 1 for the first feature as the library gave them; for matches the match number
  double x = 0;     // column in pixels of the photograph
  double z = 0;     // row in pixels (the library's y)
  double s = 0;     // scale
  double o = 0;     // orientation
  std::array<double, 128> d{}; // descriptor
};
using TPicPointArray = std::vector<RPicPointRec>;

// A control point; -9999 in a coordinate marks it unusable.
struct TBasePointRec {
  int32_t ID = 0;
  double X = 0, Y = 0, Z = 0;
  bool Measured = false;
};
using TBasePointArray = std::vector<TBasePointRec>;

inline constexpr double kUnusedCoordinate = -9999.0;

// Focal length in pixels: one for both axes (SingleFocus) or one per axis.
// Focus and FocusX share their storage in stored records; here Focus() reads it.
struct TFocusRec {
  bool SingleFocus = false;
  double FocusX = 0; // also the single Focus
  double FocusZ = 0;
  double Focus() const { return FocusX; }
  void SetFocus(double aValue) { FocusX = aValue; }
};

// Principal point in pixels of the centred picture frame.
struct TPPointRec {
  double x0 = 0, z0 = 0;
};

// The camera: position in object coordinates and angles in degrees.
struct TViewPointRec {
  double Xs = 0, Ys = 0, Zs = 0, Alpha = 0, Omega = 0, Kappa = 0;
};

// The residual of one pair in pixels.
struct TDLTErrorRec {
  int32_t ID = 0;
  double err = 0;
};
using TDLTErrorArray = std::vector<TDLTErrorRec>;

// The coefficients L1 .. L11.
using TDLTArray = std::array<double, 11>;

using TFeaturesFoundEvent =
    std::function<void(bool aResult, const std::string &aImage, const TPicPointArray &aPoints)>;
using TMatchesFoundEvent =
    std::function<void(bool aResult, const TPicPointArray &aPoints1, const TPicPointArray &aPoints2)>;
using TOutliersExcludedEvent = std::function<void(bool aResult, const TPicPointArray &aPicPoints,
                                                  const TBasePointArray &aBasePoints,
                                                  const TDLTErrorArray &aErrors)>;
using TViewPointComputedEvent =
    std::function<void(bool aResult, const TViewPointRec &aViewPoint, const TDLTErrorArray &aErrors)>;
using TCompositeComputedEvent = std::function<void(
    bool aResult, const TViewPointRec &aViewPoint, const TPicPointArray &aPicPoints,
    const TBasePointArray &aBasePoints, const TDLTErrorArray &aErrors)>;

// Error codes of the workers.
namespace srd {
inline constexpr int32_t ecMemory = 10001;        // "Memory error!"
inline constexpr int32_t ecLoadLibrary = 10002;   // "Load SIFT dll error!"
inline constexpr int32_t ecLibraryCall = 10003;   // "SIFT dll process error!"
inline constexpr int32_t ecNotSupported = 10004;  // "SIFTGPU not supported error!"
inline constexpr int32_t ecRunSift = 10005;       // "Run SIFT Error!"
inline constexpr int32_t ecPairs = 10006;         // pairing failed or too few pairs
inline constexpr int32_t ecSolve = 10007;         // least squares or residuals failed
inline constexpr int32_t ecIterationBound = 10008;
inline constexpr int32_t ecViewPoint = 10009;
} // namespace srd
