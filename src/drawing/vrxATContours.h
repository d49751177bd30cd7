#pragma once
// Traced contours: ordered runs of integer points, each with the light
// (strength of the traced line) and the angle (gradient direction, whole
// degrees) of its cell, with the contour's averages and spreads. A contour
// that a filter rejects is emptied, not removed, so contour indices stay
// stable; every consumer skips empty contours.
#include <cstdint>
#include <memory>
#include <vector>

// X and Y are fixed point: whole pixels while following, thousandths of a
// pixel after refinement, thousandths of a drawing unit after conversion.
struct RATPoint {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t C = 0;
  int32_t A = 0;
};

class TATContour {
public:
  TATContour() = default;
  TATContour(const TATContour &) = delete;
  TATContour &operator=(const TATContour &) = delete;

  void AddPoint(const RATPoint &aPoint) { FPoints.push_back(aPoint); }
  // Removes the points and zeroes AverageLight; the other statistics stay.
  void Clear() {
    FPoints.clear();
    FAverageLight = 0;
  }
  // Index from 0 to Count - 1 (std::out_of_range otherwise).
  const RATPoint &GetPoint(int32_t aNumber) const { return FPoints.at(static_cast<size_t>(aNumber)); }
  void SetPoint(int32_t aNumber, const RATPoint &aValue) { FPoints.at(static_cast<size_t>(aNumber)) = aValue; }
  int32_t Count() const { return static_cast<int32_t>(FPoints.size()); }
  // Truncates, or extends with points whose fields are all 0.
  void SetCount(int32_t aValue) { FPoints.resize(static_cast<size_t>(aValue < 0 ? 0 : aValue)); }
  const std::vector<RATPoint> &Points() const { return FPoints; }
  std::vector<RATPoint> &Points() { return FPoints; }

  int32_t AverageLight() const { return FAverageLight; }
  void SetAverageLight(int32_t aValue) { FAverageLight = aValue; }
  double SDLight() const { return FSDLight; }
  void SetSDLight(double aValue) { FSDLight = aValue; }
  double SDAngle() const { return FSDAngle; }
  void SetSDAngle(double aValue) { FSDAngle = aValue; }
  double AverageAngle() const { return FAverageAngle; }
  void SetAverageAngle(double aValue) { FAverageAngle = aValue; }

private:
  std::vector<RATPoint> FPoints;
  int32_t FAverageLight = 0;
  double FSDLight = 0.0;
  double FSDAngle = 0.0;
  double FAverageAngle = 0.0;
};

class TATContours {
public:
  TATContours() = default;
  TATContours(const TATContours &) = delete;
  TATContours &operator=(const TATContours &) = delete;

  void AddContour() { FContours.push_back(std::make_unique<TATContour>()); }
  void Clear() { FContours.clear(); }
  // Index from 0 to Count - 1; std::out_of_range otherwise.
  TATContour &GetContour(int32_t aNumber) const { return *FContours.at(static_cast<size_t>(aNumber)); }
  int32_t Count() const { return static_cast<int32_t>(FContours.size()); }
  // A smaller count frees the contours from it on; a larger one appends
  // empty contours.
  void SetCount(int32_t aValue) {
    size_t n = static_cast<size_t>(aValue < 0 ? 0 : aValue);
    if (n < FContours.size())
      FContours.resize(n);
    while (FContours.size() < n)
      AddContour();
  }
  // The last contour; std::out_of_range on an empty list.
  TATContour &LastContour() const { return GetContour(Count() - 1); }

private:
  std::vector<std::unique_ptr<TATContour>> FContours;
};
