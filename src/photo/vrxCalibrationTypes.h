#pragma once
// Lens distortion as a chain of polynomial pairs (dX, dY over the image
// coordinates x, y) with its file, and the shift-matrix file: a grid of
// 32-bit values over a photograph's raster with the sizes before and after
// its transformation.
//
// Error codes: 8 creating a shift matrix failed, 9 its file is missing, 10 it
// does not begin with "PSMI", 11 opening it failed (also a header whose sizes
// do not fit the file), 12 a grid row could not be reached, 13 the header
// could not be written; 14 / 15 reading / writing one polynomial failed,
// 16 / 17 reading / writing the polynomial file failed.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"

namespace platform {
class TIniFile;
}

constexpr int32_t CAL_ERR_MATRIX_CREATE = 8;
constexpr int32_t CAL_ERR_MATRIX_MISSING = 9;
constexpr int32_t CAL_ERR_MATRIX_MAGIC = 10;
constexpr int32_t CAL_ERR_MATRIX_OPEN = 11;
constexpr int32_t CAL_ERR_MATRIX_ROW = 12;
constexpr int32_t CAL_ERR_MATRIX_HEADER = 13;
constexpr int32_t CAL_ERR_POLINOM_READ = 14;
constexpr int32_t CAL_ERR_POLINOM_WRITE = 15;
constexpr int32_t CAL_ERR_POLINOMS_READ = 16;
constexpr int32_t CAL_ERR_POLINOMS_WRITE = 17;

// Highest degree a polynomial file may set.
constexpr int32_t CAL_MAX_DEGREE = 10;
// Members of a polynomial chain.
constexpr int32_t CAL_POLINOM_COUNT = 6;

using TPolinomAssignEvent = std::function<void(int32_t aNumber)>;

// Number of coefficients of a polynomial of degree D: (D + 1)(D + 2) / 2.
int32_t PolinomParamCount(int32_t aDegree);

class TPolinom {
public:
  TPolinom();
  TPolinom(const TPolinom &) = delete;
  TPolinom &operator=(const TPolinom &) = delete;

  // Sizes both coefficient arrays for the degree and zeroes them; OnChange.
  void SetDegree(int32_t aValue);
  void ClearParams();
  // A coefficient index outside 0..ParamCount-1 is refused (std::out_of_range).
  double GetParamA(int32_t aNumber) const { return static_cast<double>(FParamsA.at(static_cast<size_t>(aNumber))); }
  double GetParamB(int32_t aNumber) const { return static_cast<double>(FParamsB.at(static_cast<size_t>(aNumber))); }
  void SetParamA(int32_t aNumber, double aValue) { FParamsA.at(static_cast<size_t>(aNumber)) = aValue; }
  void SetParamB(int32_t aNumber, double aValue) { FParamsB.at(static_cast<size_t>(aNumber)) = aValue; }
  void Assign(const TPolinom &aPolinom);
  // dX and dY at (x, y): every term, also where x or y is 0.
  double GetdX(double aX, double aY) const { return Evaluate(FParamsA, aX, aY); }
  double GetdY(double aX, double aY) const { return Evaluate(FParamsB, aX, aY); }
  void ReadPolinom(int32_t aNumber);
  void WritePolinom(int32_t aNumber);
  // Sets this member's keys in its section of an open polynomial file.
  void WriteKeys(platform::TIniFile &aIni, int32_t aNumber) const;

  int32_t Degree() const { return FDegree; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t aValue) { FNumber = aValue; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t ParamCount() const { return static_cast<int32_t>(FParamsA.size()); }
  void SetOnAssign(TPolinomAssignEvent aEvent) { FOnAssign = std::move(aEvent); }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  double Evaluate(const std::vector<long double> &aParams, double aX, double aY) const;

  int32_t FNumber = 0;
  int32_t FErrorCode = 0;
  std::string FFileName;
  TErrorEvent FOnError;
  int32_t FDegree = 0;
  std::vector<long double> FParamsA;
  std::vector<long double> FParamsB;
  TEvent FOnChange;
  TPolinomAssignEvent FOnAssign;
};

class TPolinomKeeper {
public:
  TPolinomKeeper();
  ~TPolinomKeeper();
  TPolinomKeeper(const TPolinomKeeper &) = delete;
  TPolinomKeeper &operator=(const TPolinomKeeper &) = delete;

  // Members 0..5; another index is refused (std::out_of_range).
  TPolinom *GetPolinom(int32_t aNumber) const { return FPolinoms.at(static_cast<size_t>(aNumber)).get(); }
  void Clear();
  void Assign(const TPolinomKeeper &aPolinomKeeper);
  void ReadPolinoms();
  void WritePolinoms();

  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue);
  TPolinom *ActivePolinom() const { return GetPolinom(FActiveNumber); }
  // Members whose degree is above 0.
  int32_t PolinomCount() const;
  int32_t PolinomLastNumber() const { return CAL_POLINOM_COUNT - 1; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnAssign(TPolinomAssignEvent aEvent) { FOnAssign = std::move(aEvent); }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void MemberAssigned(int32_t aNumber);

  int32_t FErrorCode = 0;
  std::string FFileName;
  TErrorEvent FOnError;
  std::array<std::unique_ptr<TPolinom>, CAL_POLINOM_COUNT> FPolinoms;
  TEvent FOnChange;
  int32_t FActiveNumber = 0;
  TPolinomAssignEvent FOnAssign;
};

// Decodes a polynomial mask into six degrees; false for a negative mask.
bool DecodePolinomMask(int32_t aMask, std::array<int32_t, CAL_POLINOM_COUNT> &aDegrees);

class TPolinomShiftMatrix {
public:
  static constexpr int32_t HeaderSize = 40;
  static constexpr int32_t CurrentVersion = 100;

  TPolinomShiftMatrix() = default;
  ~TPolinomShiftMatrix();
  TPolinomShiftMatrix(const TPolinomShiftMatrix &) = delete;
  TPolinomShiftMatrix &operator=(const TPolinomShiftMatrix &) = delete;

  void CreateMatrix(int32_t aOldWidth, int32_t aOldHeight, int32_t aPolinomMask, int32_t aScaleFactor);
  void OpenMatrix();
  void CloseMatrix();
  // Grid row aNumber (Width 32-bit values); nullptr (error 12) for a row
  // outside the grid or a closed matrix. Valid until the matrix is closed.
  int32_t *GetScanLine(int32_t aNumber);
  // Degree of polynomial 0..5 (std::out_of_range otherwise).
  int32_t GetPolinomDegree(int32_t aNumber) const { return FPolinomDegrees.at(static_cast<size_t>(aNumber)); }

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t Version() const { return FVersion; }
  int32_t OldWidth() const { return FOldWidth; }
  int32_t OldHeight() const { return FOldHeight; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t PolinomMask() const { return FPolinomMask; }
  int32_t ScaleFactor() const { return FScaleFactor; }
  int32_t NewWidth() const { return FNewWidth; }
  void SetNewWidth(int32_t aValue);
  int32_t NewHeight() const { return FNewHeight; }
  void SetNewHeight(int32_t aValue);
  // X and Y within 0..65535; others are refused with error 13.
  void Crop(int32_t &aX, int32_t &aY) const {
    aX = FCropX;
    aY = FCropY;
  }
  void SetCrop(int32_t aX, int32_t aY);
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  // Writes a header field of a matrix made by CreateMatrix.
  bool WriteHeaderField(int32_t aOffset, const uint8_t *aBytes, size_t aSize);

  int32_t FErrorCode = 0;
  std::string FFileName;
  TErrorEvent FOnError;
  platform::TMappedFile FFile;
  platform::TMappedView FView;
  int32_t FVersion = 0;
  int32_t FNewWidth = 0;
  int32_t FNewHeight = 0;
  int32_t FOldWidth = 0;
  int32_t FOldHeight = 0;
  int32_t FScaleFactor = 0;
  int32_t FPolinomMask = 0;
  int64_t FLineSize = 0;
  std::array<int32_t, CAL_POLINOM_COUNT> FPolinomDegrees{};
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FWritable = false;
  int32_t FCropX = 0;
  int32_t FCropY = 0;
};
