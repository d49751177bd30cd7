#pragma once
// The orientation of one photograph: projection centre, three angles in
// degrees, focal length and principal point in pixels, with the standard
// deviations of the last accuracy rating; and the orientation-info file that
// hands a photograph's size and orientation to the orthophoto colouring.
//
// Error codes: 12109 / 12110 reading / writing the elements file failed,
// 12111 / 12112 reading / writing the orientation-info file failed.
#include <array>
#include <cstdint>
#include <string>

#include "foundation/vrxSystem.h"
#include "photo/KvPoints.h"

class TKvImage;

constexpr int32_t KV_ERR_ELEMENTS_READ = 12109;
constexpr int32_t KV_ERR_ELEMENTS_WRITE = 12110;
constexpr int32_t KV_ERR_INFO_READ = 12111;
constexpr int32_t KV_ERR_INFO_WRITE = 12112;

// Element numbers of the standard deviations, masks and calculators.
enum TElementNumber : int32_t { enXs, enYs, enZs, enAlpha, enOmega, enKappa, enFocus, enXo, enYo };
constexpr int32_t KV_ELEMENT_COUNT = 9;
// Focal length of new and cleared elements, pixels.
constexpr double KV_DEFAULT_FOCUS = 1000.0;

class TOrientationElements {
public:
  TOrientationElements() = default;
  ~TOrientationElements();
  TOrientationElements(const TOrientationElements &) = delete;
  TOrientationElements &operator=(const TOrientationElements &) = delete;

  void Clear();
  // Enabled, file name and the nine elements; then the change notification.
  void Assign(const TOrientationElements &aElements);
  // Standard deviations, their mask and SKOCalculated; no event.
  void AssignSKO(const TOrientationElements &aElements);
  void SetElements(double aXs, double aYs, double aZs, double aAlpha, double aOmega, double aKappa, double aFocus,
                   double aXo, double aYo);
  // Element numbers outside 0..8 are refused with std::out_of_range.
  double GetSKO(int32_t aElementNumber) const { return FSKO.at(static_cast<size_t>(aElementNumber)); }
  void SetSKO(int32_t aElementNumber, double aValue) { FSKO.at(static_cast<size_t>(aElementNumber)) = aValue; }
  bool GetSKOMask(int32_t aElementNumber) const { return FSKOMask.at(static_cast<size_t>(aElementNumber)); }
  void SetSKOMask(int32_t aElementNumber, bool aValue) { FSKOMask.at(static_cast<size_t>(aElementNumber)) = aValue; }
  // An element by its number; setting it is setting the property.
  double GetElement(int32_t aElementNumber) const { return FValues.at(static_cast<size_t>(aElementNumber)); }
  void SetElement(int32_t aElementNumber, double aValue);
  void ReadElements();
  void WriteElements();

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  double Xs() const { return FValues[enXs]; }
  void SetXs(double aValue) { SetElement(enXs, aValue); }
  double Ys() const { return FValues[enYs]; }
  void SetYs(double aValue) { SetElement(enYs, aValue); }
  double Zs() const { return FValues[enZs]; }
  void SetZs(double aValue) { SetElement(enZs, aValue); }
  double Alpha() const { return FValues[enAlpha]; }
  void SetAlpha(double aValue) { SetElement(enAlpha, aValue); }
  double Omega() const { return FValues[enOmega]; }
  void SetOmega(double aValue) { SetElement(enOmega, aValue); }
  double Kappa() const { return FValues[enKappa]; }
  void SetKappa(double aValue) { SetElement(enKappa, aValue); }
  double Focus() const { return FValues[enFocus]; }
  void SetFocus(double aValue) { SetElement(enFocus, aValue); }
  double Xo() const { return FValues[enXo]; }
  void SetXo(double aValue) { SetElement(enXo, aValue); }
  double Yo() const { return FValues[enYo]; }
  void SetYo(double aValue) { SetElement(enYo, aValue); }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ImageWidth() const { return FImageWidth; }
  void SetImageWidth(int32_t aValue) { FImageWidth = aValue; }
  int32_t ImageHeight() const { return FImageHeight; }
  void SetImageHeight(int32_t aValue) { FImageHeight = aValue; }
  bool SKOCalculated() const { return FSKOCalculated; }
  void SetSKOCalculated(bool aValue) { FSKOCalculated = aValue; }
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void DoChange();
  void SetCleared();

  bool FEnabled = false;
  std::array<double, KV_ELEMENT_COUNT> FValues{0, 0, 0, 0, 0, 0, KV_DEFAULT_FOCUS, 0, 0};
  TEvent FOnChange;
  int32_t FErrorCode = 0;
  std::string FFileName;
  TErrorEvent FOnError;
  std::array<double, KV_ELEMENT_COUNT> FSKO{};
  bool FSKOCalculated = false;
  std::array<bool, KV_ELEMENT_COUNT> FSKOMask{};
  int32_t FImageHeight = 0;
  int32_t FImageWidth = 0;
};

class TOrientationElementsInfo {
public:
  TOrientationElementsInfo() = default;
  ~TOrientationElementsInfo() { FOnError = nullptr; }
  TOrientationElementsInfo(const TOrientationElementsInfo &) = delete;
  TOrientationElementsInfo &operator=(const TOrientationElementsInfo &) = delete;

  // Needs Elements. A file without its elements section is refused (12111)
  // and leaves the elements not enabled.
  void ReadInfo();
  // Needs Image (with its size), Elements and BasePoints.
  void WriteInfo();

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  TKvImage *Image() const { return FImage; }
  void SetImage(TKvImage *aValue) { FImage = aValue; }
  TOrientationElements *Elements() const { return FElements; }
  void SetElements(TOrientationElements *aValue) { FElements = aValue; }
  TBasePoints *BasePoints() const { return FBasePoints; }
  void SetBasePoints(TBasePoints *aValue) { FBasePoints = aValue; }
  TCoordinateSystemOrientation SystemOrientation() const { return FOrientation; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);

  std::string FFileName;
  TKvImage *FImage = nullptr;
  TOrientationElements *FElements = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TBasePoints *FBasePoints = nullptr;
  TCoordinateSystemOrientation FOrientation = TCoordinateSystemOrientation::csoRight;
};
