#pragma once
// The unrolled cylinder creator: an ortho of a tunnel-like surface unrolled
// into a plane. The surface is a chain of circles in the plane across a roll
// axis, fitted through the marks of a mark catalog in catalog order, or one
// circle entered by value. A point goes to the column of its arc length
// from the first mark along the chain, to the row of its position along the
// axis, and its depth is its distance from the circle's centre. Everything
// else (the point pass, the cell rule, colours, errors) is the plane
// creator's.
#include <cstdint>
#include <vector>

#include "foundation/vrxClasses.h"
#include "points/QsToolsTypes.h"

class TQsMarkCatalog;

enum class TQsAxis : int { qsaX = 0, qsaY = 1, qsaZ = 2 };

struct RQsCyrcleInfo {
  RPointDbl Center;
  double Radius = 0;
  double A1 = 0, A2 = 0;   // start and end angle, radians
  int32_t Direction = 0;   // 1 angles grow from A1 to A2, -1 they fall, 0 undecided
  double StartLength = 0;  // arc length of the chain before this circle
};

// The angle of p about c in [0, 2 pi), from the second axis towards the
// first, and its quadrant (1..4).
double RollAngle(const RPointDbl &p, const RPointDbl &c, int32_t *aQuadrant = nullptr);

class TQsOrthoRollCreatorExt : public TQsOrthoCreator {
public:
  TQsOrthoRollCreatorExt() = default;

  // The axis along which the marks spread least; ties keep X, then Y.
  void AnalizePoints();
  // Fits the chain (unless ByValues), then the residuals and the roll length.
  void CalculatePreParams();
  // One circle around (aX, aY, aZ) of radius aRadius.
  void SetValues(double aX, double aY, double aZ, double aRadius);
  // Residual of mark aNumber; std::out_of_range outside the list.
  double GetDeltaValue(int32_t aNumber) const { return FDelta.at(size_t(aNumber)); }
  double DeltaValue(int32_t aNumber) const { return GetDeltaValue(aNumber); }
  int32_t DeltaCount() const { return int32_t(FDelta.size()); }

  bool CalculateSize(TQsOrtho *aOrtho, double aScale, bool aActualOrtho) override;
  // The sizing of CalculateSize without an error event, for the dialog's
  // estimate: false when the raster cannot be sized.
  bool SizeFor(double aScale);
  void ProjectPoint(const RScanPointDbl &aPoint, RScanPointDbl &aResult) const override;

  int32_t CyrcleCount() const { return int32_t(FCyrcles.size()); }
  const RQsCyrcleInfo &Cyrcle(int32_t aNumber) const { return FCyrcles.at(size_t(aNumber)); }
  double RollLength() const { return FRollLength; }
  TQsAxis RollAxis() const { return FRollAxis; }
  void SetRollAxis(TQsAxis v) { FRollAxis = v; }
  double Tolerance() const { return FTolerance; }
  void SetTolerance(double v) { FTolerance = v; }
  bool Closed() const { return FClosed; }
  void SetClosed(bool v) { FClosed = v; }
  double DeltaAverage() const { return FDeltaAverage; }
  int32_t DeltaMaxNumber() const { return FDeltaMaxNumber; }
  bool ByValues() const { return FByValues; }
  void SetByValues(bool v) { FByValues = v; }
  TQsMarkCatalog *MarkCatalog() const { return FMarkCatalog; }
  void SetMarkCatalog(TQsMarkCatalog *v) { FMarkCatalog = v; }
  // The range the dialog sizes the raster for; CreateOrtho takes the limit
  // box's range instead.
  void SetRange(const RBox3DDbl &v) { FRange = v; }

protected:
  bool PlaneProjection() const override { return false; }
  void PrePassCellMap(double &aC0, double &aC1, double &aR0, double &aR1) const override;

private:
  // Mark i (i equal to the count stands for mark 0) in the plane across the axis.
  RPointDbl PlanePoint(int32_t aIndex) const;
  double AxisValue(const RPoint3DDbl &p) const;
  RPointDbl ToPlane(const RPoint3DDbl &p) const;
  void LoadMarks();
  // Fits marks s..e into aCircle (left as it was when the fit fails).
  void FitCyrcle(int32_t s, int32_t e, int32_t aPrevious, RQsCyrcleInfo &aCircle) const;
  double Rms(int32_t s, int32_t e, const RQsCyrcleInfo &aCircle) const;
  void CalculateDelta();
  void CalculateRollLength();

  std::vector<RQsCyrcleInfo> FCyrcles;
  std::vector<double> FDelta;
  std::vector<int32_t> FMarkIndexes;
  double FRollLength = 0;
  TQsAxis FRollAxis = TQsAxis::qsaX;
  double FTolerance = 0.01;
  bool FClosed = false;
  double FDeltaAverage = 0;
  int32_t FDeltaMaxNumber = -1;
  double FScale = 0;
  // Cell size and height of the pre-pass raster of the current run.
  double FPreScale = 0;
  int32_t FPreHeight = 0;
  bool FByValues = false;
  TQsMarkCatalog *FMarkCatalog = nullptr;
  // The marks in world coordinates, read at the start of each computation.
  std::vector<RPoint3DDbl> FMarks;
};
