#pragma once
// The precise 3-D centre of one survey target, fitted from the scan points
// around an approximate position. A ZF target's centre is where its two
// dark/bright boundaries cross; a photogrammetric target's the intensity-
// weighted centre of its bright points; a point spot's the mean of the points
// near it. The first two are fitted in the target's own plane, on a small grey
// image of it (Ortho), repeated from each new centre until it stops moving.
//
// Error codes: 30401 a plane or line fit failed, the plane image shows no
// clear target centre, a boundary line has no points, or the crossing lies
// too far from the correlation centre or not within 15 degrees of a right
// angle; 30402 the scan's points could not be
// read; 30403 no points (a spot without points, a plane image without band
// points); 30404 the correlation of the plane image failed.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/QsSettings.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxSystem.h"
#include "points/QsMarkCreatorCustom.h"
#include "registration/QsMarkFilter.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsUpLayer.h"

class TScanPointsCatalogKeeper;

inline constexpr int32_t kErrMarkLine = 30401;
inline constexpr int32_t kErrMarkPoints = 30402;
inline constexpr int32_t kErrMarkNoPoints = 30403;
inline constexpr int32_t kErrMarkCenter = 30404;

// A line of the plane image in normal form, NX x' + NZ z' = D with (NX, NZ)
// of unit length: any direction, also one along z', has one.
struct RLineParams {
  double NX = 0.0;
  double NZ = 1.0;
  double D = 0.0;
};

// Receives one point (coordinates as the scan delivers them) and its colour word.
using TQsMarkPointSink = std::function<void(const RPoint3DDbl &aPoint, uint32_t aColor)>;
// Delivers every point of scan aScanNumber (-1: all scans) that may lie in
// aBox; false when the points could not be read.
using TQsMarkPointsVisitor =
    std::function<bool(int32_t aScanNumber, const RBox3DDbl &aBox, const TQsMarkPointSink &aSink)>;

class TQsMarkCreatorByOrtho : public TQsMarkCreatorCustom {
public:
  static constexpr int32_t cMaxIterations = 10;
  // A ZF centre is kept when, within this share of MarkSize around it, each
  // quarter between the boundaries holds points and this share of them has
  // the brightness the target gives it.
  static constexpr double cSupportRadius = 0.35;
  static constexpr int32_t cSupportQuarterPoints = 3;
  static constexpr double cSupportAgreement = 0.85;
  // Windows of the plane image responding above this seed the line fits,
  // the strongest cMaxSeeds of them; lines crossing away from their seed are
  // taken again around their crossing up to cRecentres times.
  static constexpr double cSeedResponse = 0.75;
  static constexpr int32_t cMaxSeeds = 3;
  static constexpr int32_t cRecentres = 2;
  // Each boundary line holds at least this share of its points on either
  // side of the crossing.
  static constexpr double cArmShare = 0.2;

  TQsMarkCreatorByOrtho();
  ~TQsMarkCreatorByOrtho() override;
  TQsMarkCreatorByOrtho(const TQsMarkCreatorByOrtho &) = delete;
  TQsMarkCreatorByOrtho &operator=(const TQsMarkCreatorByOrtho &) = delete;

  // Fits the target near aPoint in scan aScanNumber (-1: all open scans, no
  // scanner position).
  void CreateOrthoMark(int32_t aScanNumber, const RPoint3DDbl &aPoint) override;
  // Sets the centre from a position on the plane image shown at aScale screen
  // pixels per cell.
  void SetPlanePos(const RPointDbl &aCenter, double aScale);
  // The plane image enlarged 5 times with the fitted lines, as a 24-bit BMP.
  void SaveBitMap(const std::string &aFileName);

  // The points are read from the open scans of PointsCatalog unless a
  // visitor is set; aScanPos is then the scanner position of every scan.
  void SetPointsVisitor(TQsMarkPointsVisitor aVisitor, const RPoint3DDbl &aScanPos);

  int32_t ScanNumber() const { return FScanNumber; }
  TScanPointsCatalogKeeper *PointsCatalog() const { return FPointsCatalogs; }
  void SetPointsCatalog(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  TQsMarkFilterCatalog *MarkFilters() const { return FMarkFilters; }
  void SetMarkFilters(TQsMarkFilterCatalog *aValue) { FMarkFilters = aValue; }
  TQsMarkType MarkType() const override { return FMarkType; }
  void SetMarkType(TQsMarkType aValue) override { FMarkType = aValue; }
  double MarkSize() const override { return FMarkSize; }
  void SetMarkSize(double aValue) override { FMarkSize = aValue; }
  int32_t MarkID() const override { return FMarkID; }
  void SetMarkID(int32_t aValue) override { FMarkID = aValue; }
  int32_t ErrorCode() const override { return FErrorCode; }
  // 1 when the iteration did not converge (the last centre stays).
  int32_t InfoCode() const override { return FInfoCode; }
  const RPoint3DDbl &Mark3DPos() const override { return FMark3DPos; }
  const RPointDbl &MarkPlanePos() const { return FMarkPlanePos; }
  TQsOrtho &Ortho() const { return *FOrtho; }
  const RLineParams &Line1Params() const { return FLine1Params; }
  const RLineParams &Line2Params() const { return FLine2Params; }
  double ScaleFactor() const { return FScaleFactor; }
  const TRect &Rt() const { return FRt; }
  // The plane-image cell of a plane position (x', z').
  TPoint PlaneToCell(double aX, double aZ) const;
  // The plane position of a plane-image cell.
  RPointDbl CellToPlane(int32_t aCol, int32_t aRow) const;
  // Plane frame to scan coordinates.
  RPoint3DDbl PlaneToGeo(double aX, double aY, double aZ) const;
  // The plane frame is centred on the fit's start position: scan coordinates
  // of a national grid (millions of metres) would leave the fits no digits.
  const RPoint3DDbl &Origin() const { return FOrigin; }
  double PlaneYAverage() const { return FPlaneYAverage; }

  void SetOnError(TErrorEvent aEvent) override { FOnError = std::move(aEvent); }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void Prepare();
  void Collect();
  void SpotCenter();
  void Classify();
  void FitPlane();
  void CollectPlaneBand();
  void BuildImage();
  void CorrelateCenter();
  void GrayPoints();
  void EdgePoints();
  void SplitLines();
  // 0, or 30401; aFar: the lines cross, but too far from FCenter or with a
  // line on one side of the crossing only: worth a try around the crossing.
  int32_t IntersectLines(bool &aFar);
  // Fits the boundary lines around the seeds in turn; 0 or 30401.
  int32_t FitCrossing();
  void WeightedCenter();
  void MarkCell(double aX, double aZ, uint32_t aColor);
  // Whether the points around a ZF crossing (aX, aZ) of two boundaries show
  // the target's bright and dark quarters.
  bool CentreSupported(const RLineParams &aLine1, const RLineParams &aLine2, double aX, double aZ) const;

  RPoint3DDbl Rotate(const RPoint3DDbl &aP) const;
  // The point where the scanner's ray through aP meets the plane, rotated
  // into the plane frame.
  RScanPointDbl Project(const RScanPointDbl &aP) const;
  uint32_t *Cell(int32_t aCol, int32_t aRow) const;
  int32_t Gray(int64_t aValue) const;

  std::vector<RScanPointDbl> FPointsPlane, FPointsMark, FPointsFull, FPointsFullPlane, FWhitePointsPlane,
      FWhitePointsMark, FBlackPoints, FGrayPoints, FWhitePointsFilter, FLines;
  std::array<std::vector<RScanPointDbl>, 2> FLine;
  RBox3DDbl FSearchBoxFull, FSearchBoxMark, FSearchBoxPlane;
  int32_t FScanNumber = -1;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TProcChangeEvent FOnProcChange;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FMin = 0, FMax = 0, FAverage = 0, FWhiteRange = 0, FBlackRange = 0;
  double FPlaneYAverage = 0.0;
  double FScaleFactor = 0.0;
  // The mean spacing of the points on the target's plane, in metres.
  double FSpacing = 0.0;
  // The rotation into the plane frame by rows: (x', y', z') = (X, Y, Z) . R.
  std::array<double, 9> FR{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 9> FABC{1, 0, 0, 0, 1, 0, 0, 0, 1};
  double FMinX = 0, FMaxX = 0, FMinZ = 0, FMaxZ = 0;
  std::unique_ptr<TQsOrtho> FOrtho;
  RPointDbl FCenter;
  // Where the line fits start: the responding windows, then the start.
  std::vector<RPointDbl> FSeeds;
  RLineParams FLine2Params, FLine1Params;
  RPoint3DDbl FMark3DPos;
  RPointDbl FMarkPlanePos;
  TRect FRt;
  double FMarkSize = 0.2;
  TQsMarkType FMarkType = TQsMarkType::smtZF;
  TQsMarkFilterCatalog *FMarkFilters = nullptr;
  int32_t FMaxShift = 0, FMinShift = 0;
  RPoint3DDbl FPoint;
  double FSearchSizeFull = 0, FSearchSizeMark = 0, FSearchSizePlane = 0;
  RPlaneParams FPlaneParams;
  RPoint3DDbl FScanPos;
  int32_t FMarkID = -1;
  int32_t FInfoCode = 0;
  TQsMarkPointsVisitor FVisitor;
  RPoint3DDbl FVisitorScanPos;
  // Every point array, the plane and the scanner position are relative to it.
  RPoint3DDbl FOrigin;
};

// Makes every tool hub created from now on own a TQsMarkCreatorByOrtho with
// these patterns (not owned; they must outlive the hubs). A hub made before
// the patterns exist gets them later through its fitter's SetMarkFilters.
void InstallPointsMarkCreator(TQsMarkFilterCatalog *aMarkFilters = nullptr);

// Whether plane points (x', z' and intensity) within aRadius of the crossing
// aCross of two boundaries show a ZF target: every quarter between the lines
// holds points, and most of them are bright (above aBrightAbove) in two
// opposite quarters and dark in the other two. Points nearer than aBand to a
// line are not counted.
bool ZFCrossingSupported(const std::vector<RScanPointDbl> &aPoints, const RLineParams &aLine1,
                         const RLineParams &aLine2, const RPointDbl &aCross, double aRadius, double aBand,
                         int64_t aBrightAbove);

// The intensity of a point's colour word: the word itself, or for a point
// with its own colour (tag 10) its grey.
uint32_t MarkPointIntensity(uint32_t aColor);
