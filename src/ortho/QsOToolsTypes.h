#pragma once
// Colour tie points and colour polynomials of the colouring from photographs.
// A tie point is an ortho cell seen by one or more photographs with the mean
// colour of its sightings; a colour polynomial per photograph and channel maps
// a pixel position and the channel's value to the amount to subtract, so that
// the photographs agree in colour.
//
// Polynomial of degree D in x = X / 100, y = Y / 100 and s = channel / 10:
// a0, then for k = 1 .. D over the pairs (x, y), (y, s), (s, x) in that order
// and m = 0 .. k-1 the term u^(k-m) w^m; 1 + 3 D (D + 1) / 2 coefficients.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrxSystem.h"

// A sighting of a tie point: photo index and index into that photo's list.
struct RCCPointIntex {
  int32_t ImageNumber = 0;
  int32_t PointNumber = 0;
};

// A tie point's position in one photograph and the photograph's mean colour
// in the 3 x 3 pixels around it (all 0 when the pixel itself is black).
struct RCCImagePoint {
  int32_t Number = 0;
  int32_t X = 0;
  int32_t Y = 0;
  uint8_t R = 0, G = 0, B = 0;
};

class TCCPoint {
public:
  int32_t CountIndexes() const { return int32_t(FIndexes.size()); }
  void AddIndex(int32_t aImageNumber, int32_t aPointNumber) { FIndexes.push_back({aImageNumber, aPointNumber}); }
  const RCCPointIntex &GetIndex(int32_t n) const { return FIndexes.at(size_t(n)); }
  void SetIndex(int32_t n, const RCCPointIntex &v) { FIndexes.at(size_t(n)) = v; }
  int32_t R() const { return FR; }
  void SetR(int32_t v) { FR = v; }
  int32_t G() const { return FG; }
  void SetG(int32_t v) { FG = v; }
  int32_t B() const { return FB; }
  void SetB(int32_t v) { FB = v; }
  bool Used() const { return FUsed; }
  void SetUsed(bool v) {
    FUsed = v;
    if (FOnUsed)
      FOnUsed();
  }
  void SetOnUsed(TEvent e) { FOnUsed = std::move(e); }

private:
  std::vector<RCCPointIntex> FIndexes;
  int32_t FR = 0, FG = 0, FB = 0;
  bool FUsed = false;
  TEvent FOnUsed;
};

class TCCPoints {
public:
  int32_t Count() const { return int32_t(FPoints.size()); }
  int32_t CountUsed() const;
  // Appends a new point, marked used.
  TCCPoint &AddPoint();
  TCCPoint &GetPoint(int32_t n) const { return *FPoints.at(size_t(n)); }
  void SetPoint(int32_t n, std::unique_ptr<TCCPoint> p) { FPoints.at(size_t(n)) = std::move(p); }
  void Clear() { FPoints.clear(); }

private:
  std::vector<std::unique_ptr<TCCPoint>> FPoints;
};

class TQsColorPolinom {
public:
  static int32_t ParamCountOf(int32_t aDegree) { return 1 + 3 * aDegree * (aDegree + 1) / 2; }

  int32_t Degree() const { return FDegree; }
  // Sets every channel to ParamCountOf(D) zero coefficients.
  void SetDegree(int32_t aValue);
  // The first coefficient; std::out_of_range without coefficients.
  double *ParamsR() { return &FParamsR.at(0); }
  double *ParamsG() { return &FParamsG.at(0); }
  double *ParamsB() { return &FParamsB.at(0); }
  const double *ParamsR() const { return &FParamsR.at(0); }
  const double *ParamsG() const { return &FParamsG.at(0); }
  const double *ParamsB() const { return &FParamsB.at(0); }
  int32_t ParamCount() const { return int32_t(FParamsR.size()); }
  void ClearParams() {}
  // The largest correction the fit may give channel aChannel (0 R, 1 G,
  // 2 B) anywhere: beyond its observations a polynomial may swing far.
  // Unbounded until set.
  double Limit(int aChannel) const { return FLimit[aChannel]; }
  void SetLimit(int aChannel, double aValue) { FLimit[aChannel] = aValue; }

  // The terms of degree aDegree in coefficient order, from the powers
  // px[k] = x^k, py[k] = y^k, ps[k] = s^k (k = 0 .. aDegree).
  static void Terms(int32_t aDegree, const double *px, const double *py, const double *ps, double *aTerms);
  // Sum of the coefficients times the terms.
  static double Evaluate(int32_t aDegree, const double *aParams, const double *px, const double *py,
                         const double *ps);

private:
  int32_t FDegree = 0;
  std::vector<double> FParamsR, FParamsG, FParamsB;
  double FLimit[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
};
