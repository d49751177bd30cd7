#pragma once
// Registration of one scan by its marks, for the scan registration dialog:
// the work scan onto a base scan or onto the geodetic catalog from marks
// with equal IDs (no identification), by plane levelling (one or two
// angles), by a turn about the vertical with shifts, or by a spatial
// similarity; with residuals per mark, their maxima and RMS. Also the plane
// of a catalog's marks and the settings of moving marks between scans.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/PntTrsTypes.h"

class TScanPointsCatalogKeeper;
class TQsMarkCreatorByOrtho;
class TQsObjectKeeper;

// "Calculating parameters of plane error!"
inline constexpr int32_t kErrPlaneParams = 30213;
// "Not enough points for calculation!"
inline constexpr int32_t kErrNotEnoughPoints = 30214;
// "Ill-conditioned system!"
inline constexpr int32_t kErrIllConditioned = 30220;

struct RMarkDelta {
  int32_t ID = 0;
  double dX = 0.0;
  double dY = 0.0;
  double dZ = 0.0;
};

// The plane through the marks of a catalog in use (in registered
// coordinates) and its orientation: with one angle a vertical plane
// a*x + b*y = 1 (AngleA), with two a*x + b*y + c*z = 1 (AngleA, AngleO).
class TQsPlaneParamsCalculator {
public:
  void CalculatePlaneParams();

  TQsMarkCatalog *MarkCatalog() const { return FMarkCatalog; }
  void SetMarkCatalog(TQsMarkCatalog *aValue) { FMarkCatalog = aValue; }
  double AngleO() const { return FAngleO; }
  double AngleA() const { return FAngleA; }
  int32_t CalculateAngles() const { return FCalculateAngles; }
  void SetCalculateAngles(int32_t aValue) { FCalculateAngles = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);

  TQsMarkCatalog *FMarkCatalog = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::vector<RPoint3DDbl> FPoints;
  double FAngleO = 0.0;
  double FAngleA = 0.0;
  int32_t FCalculateAngles = 2;
};

using TQsScanNumberEvent = std::function<void(int32_t aNumber)>;

class TQsScanRegister {
public:
  // Error 0 (fired too), ClearData, the algorithm of AlgorithmNumber (0 to
  // 3; other numbers do nothing); after 2 and 3 the residuals.
  void Calculate();
  // Matrix 16 zeros; residuals, angles, centroids, pairs and maxima emptied.
  void ClearData();
  // The matrix of given angles (radians), shifts and scale; all six angles
  // and shifts exactly 0 clear it (given angles of 0 mean "none").
  void CalculateMatrix(double aA, double aW, double aK, double aDX, double aDY, double aDZ, double aM);

  int32_t AlgorithmNumber() const { return FAlgorithmNumber; }
  void SetAlgorithmNumber(int32_t aValue) { FAlgorithmNumber = aValue; }
  // Degrees: X = W, Y = K, Z = A.
  const RPoint3DDbl &Angles() const { return FAngles; }
  int32_t BaseScanNumber() const { return FBaseScanNumber; }
  // Fires OnChangeBaseScan.
  void SetBaseScanNumber(int32_t aValue);
  bool CalculateScale() const { return FCalculateScale; }
  void SetCalculateScale(bool aValue) { FCalculateScale = aValue; }
  RPoint3DDbl DeltaXYZ() const { return {FTransformMatrix[3], FTransformMatrix[7], FTransformMatrix[11]}; }
  int32_t ErrorCode() const { return FErrorCode; }
  TQsMarkCatalog *GeoCatalog() const { return FGeoCatalog; }
  void SetGeoCatalog(TQsMarkCatalog *aValue) { FGeoCatalog = aValue; }
  int32_t MarkCount() const { return static_cast<int32_t>(FDelta.size()); }
  // An index out of range throws std::out_of_range.
  RMarkDelta MarkDelta(int32_t aNumber) const;
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  void SetMarksCatalogs(TQsMarkCatalogKeeper *aValue) { FMarksCatalogs = aValue; }
  const RPoint3DDbl &MaxDelta() const { return FMaxDelta; }
  const RPoint3D &MaxDeltaNum() const { return FMaxDeltaNum; }
  int32_t MaxDeltaNumber() const { return FMaxDeltaNumber; }
  TQsPlaneParamsCalculator *PlaneParamsCalculator() const { return FPlaneParamsCalculator; }
  void SetPlaneParamsCalculator(TQsPlaneParamsCalculator *aValue) { FPlaneParamsCalculator = aValue; }
  int32_t RegisterScanNumber() const { return FRegisterScanNumber; }
  void SetRegisterScanNumber(int32_t aValue) { FRegisterScanNumber = aValue; }
  double Scale() const { return FScale; }
  const TTransformMatrix &TransformMatrix() const { return FTransformMatrix; }
  const RPoint3DDbl &SKP() const { return FSKP; }
  // Number of mark pairs of the last calculation.
  int32_t PairCount() const { return FMarkCnt; }
  const TQsScanNumberEvent &OnChangeBaseScan() const { return FOnChangeBaseScan; }
  void SetOnChangeBaseScan(TQsScanNumberEvent aEvent) { FOnChangeBaseScan = std::move(aEvent); }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  // The geodetic catalog for -1, else the scan's mark catalog; nullptr when none.
  TQsMarkCatalog *CatalogOf(int32_t aNumber) const;
  void MakePairs();
  void CalculatePlane(int32_t aAngles);
  void CalculateRotationZ();
  void CalculateSimilarity();
  void CalculateDelta();
  void SetMeanShift();
  std::vector<RPoint3DDbl> Centred(const std::vector<RQsMark3D> &aMarks, const RPoint3DDbl &aCentre,
                                   bool aWithZ) const;

  std::vector<RMarkDelta> FDelta;
  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  TTransformMatrix FTransformMatrix;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  RPoint3DDbl FSKP;
  int32_t FAlgorithmNumber = 0;
  int32_t FMarkCnt = 0;
  std::vector<RQsMark3D> FBaseMarks;
  std::vector<RQsMark3D> FRegisterMarks;
  RPoint3DDbl FAverageMarkBase;
  RPoint3DDbl FAverageMarkRegister;
  TPntTrsRotationSolver FSolver;
  RPoint3DDbl FAngles;
  int32_t FRegisterScanNumber = -1;
  int32_t FBaseScanNumber = -1;
  TQsScanNumberEvent FOnChangeBaseScan;
  RPoint3DDbl FMaxDelta;
  RPoint3D FMaxDeltaNum;
  int32_t FMaxDeltaNumber = 0;
  TQsPlaneParamsCalculator *FPlaneParamsCalculator = nullptr;
  bool FCalculateScale = false;
  double FScale = 1.0;
  TQsMarkCatalog *FGeoCatalog = nullptr;
};

// The settings of moving marks from one scan to another. The moving itself
// is not built: MoveMarks moves nothing and says so in BadMarks.
class TQsMarkMover {
public:
  void MoveMarks();

  int32_t BaseScan() const { return FBaseScan; }
  void SetBaseScan(int32_t aValue) { FBaseScan = aValue; }
  int32_t DestScan() const { return FDestScan; }
  void SetDestScan(int32_t aValue) { FDestScan = aValue; }
  // Metres.
  double Tolerance() const { return FTolerance; }
  void SetTolerance(double aValue) { FTolerance = aValue; }
  const std::vector<std::string> &BadMarks() const { return FBadMarks; }
  bool MarkMoved() const { return FMarkMoved; }
  TScanPointsCatalogKeeper *PointsCatalog() const { return FPointsCatalogs; }
  void SetPointsCatalog(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  TQsMarkCreatorByOrtho *MarkCreator() const { return FMarkCreator; }
  void SetMarkCreator(TQsMarkCreatorByOrtho *aValue) { FMarkCreator = aValue; }
  TQsObjectKeeper *Objects() const { return FObjects; }
  void SetObjects(TQsObjectKeeper *aValue) { FObjects = aValue; }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

private:
  int32_t FBaseScan = -1;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsMarkCreatorByOrtho *FMarkCreator = nullptr;
  TQsObjectKeeper *FObjects = nullptr;
  int32_t FDestScan = -1;
  TProcChangeEvent FOnProcChange;
  std::vector<std::string> FBadMarks;
  bool FMarkMoved = false;
  double FTolerance = 0.0;
};

// The line MoveMarks leaves in BadMarks.
inline constexpr const char *kNoMarksMoved = "No marks were moved: moving marks is not available.";
