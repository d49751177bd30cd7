#pragma once
// The contour vectoriser: every contour with points becomes one polyline of
// straight segments and circular arcs (bulges), optionally with a constant
// width graded by the contour's average light, and all polylines go into
// one DXF file through the DXF writer, one piece per polyline.
//
// Method 0 splits a contour recursively at its farthest point until lines or
// arcs fit; method 1 grows segments point by point along least-squares lines
// and circles and joins them at vertices computed from both fits.
//
// ErrorCode: 0, or the writer's 112 when the drawing could not be written
// (also when only part of it was).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drawing/DWClassesTypes.h"
#include "drawing/DWTypes.h"
#include "drawing/vrxATContours.h"
#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxSystem.h"

class TATContourToDXF {
public:
  TATContourToDXF();
  ~TATContourToDXF();
  TATContourToDXF(const TATContourToDXF &) = delete;
  TATContourToDXF &operator=(const TATContourToDXF &) = delete;

  // Makes the polylines and writes the file. A second call starts afresh.
  void Convert();

  const std::string &OutputFileName() const { return FOutputFileName; }
  void SetOutputFileName(std::string aValue) { FOutputFileName = std::move(aValue); }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  double DeltaLine() const { return FDeltaLine; }
  void SetDeltaLine(double aValue) { FDeltaLine = aValue; }
  double DeltaArc() const { return FDeltaArc; }
  void SetDeltaArc(double aValue) { FDeltaArc = aValue; }
  // Borrowed; never freed here.
  TATContours *Contours() const { return FContours; }
  void SetContours(TATContours *aValue) { FContours = aValue; }
  double WidthMax() const { return FWidthMax; }
  void SetWidthMax(double aValue) { FWidthMax = aValue; }
  double WidthAccurasy() const { return FWidthAccurasy; }
  void SetWidthAccurasy(double aValue) { FWidthAccurasy = aValue; }
  int32_t WidthCount() const { return FWidthCount; }
  void SetWidthCount(int32_t aValue) { FWidthCount = aValue; }
  double WidthMin() const { return FWidthMin; }
  void SetWidthMin(double aValue) { FWidthMin = aValue; }
  bool UseWidth() const { return FUseWidth; }
  void SetUseWidth(bool aValue) { FUseWidth = aValue; }
  double MinRadius() const { return FMinRadius; }
  void SetMinRadius(double aValue) { FMinRadius = aValue; }
  int32_t PointsInArc() const { return FPointsInArc; }
  void SetPointsInArc(int32_t aValue) { FPointsInArc = aValue; }
  int32_t Method() const { return FMethod; }
  void SetMethod(int32_t aValue) { FMethod = aValue; }

  // The polylines made by the last Convert, one per contour with points,
  // and their widths.
  const std::vector<TPRecArray> &Polylines() const { return FVector; }
  const std::vector<double> &Widths() const { return FWidths; }
  // Polylines that draw nothing (fewer than two vertices, or all vertices at
  // one position) and were not written.
  int32_t SkippedPolylines() const { return FSkippedPolylines; }
  // Whether a polyline draws something: two vertices at different positions.
  static bool DrawsSomething(const TPRecArray &aPolyline);

private:
  struct TPt {
    double X = 0.0;
    double Y = 0.0;
  };
  struct TLine {
    double A = 0.0, B = 0.0, C = 0.0;
  };
  struct TCircle {
    double X = 0.0, Y = 0.0, R = 0.0;
  };
  struct TSegment {
    bool IsLine = true;
    TLine Line;
    TCircle Circle;
    int32_t From = 0, To = 0;
  };

  void DoError(int32_t aErrorCode);
  void ComputeWidthFactor();
  double PolylineWidth(const TATContour &aContour) const;
  // Adds a polyline and its width for every contour with points, loads the
  // contour's points in drawing units and runs aVectorize on them.
  template <typename TFn> void ForEachContour(TFn aVectorize);
  // Method 0.
  void VectorizeBySplitting();
  void SplitSegment(int32_t aA, int32_t aB);
  // Method 1.
  void VectorizeByGrowing();
  void GrowSegments();
  void EmitSegment(int32_t aA, int32_t aB, bool aLine);
  double ArcBulge(const TCircle &aCircle, int32_t aFrom, int32_t aTo, const TPt &aP, const TPt &aV) const;
  // Ends the arc that starts at the polyline's last vertex at aV: its bulge
  // goes on that vertex, and an arc that runs round the whole circle back to
  // its start gets the opposite point of the circle as a vertex of its own
  // (two half circles).
  void EndArc(const TCircle &aCircle, int32_t aFrom, int32_t aTo, const TPt &aV);
  void FitLine(int32_t aA, int32_t aB);
  double LineDeviation(int32_t aA, int32_t aB) const;
  bool FitCircle(int32_t aA, int32_t aB);
  double CircleDeviation(int32_t aA, int32_t aB) const;
  // Circle x^2 + y^2 + D x + E y + F = 0 through the points by least squares.
  static bool SolveCircle(TLeastSquares &aLS, TMatrix &aA, TMatrix &aL, TMatrix &aX, const TPt *aPoints,
                          int32_t aCount, TCircle &aCircle);
  void WriteDrawing();

  std::vector<TPRecArray> FVector;
  std::vector<double> FWidths;
  std::string FOutputFileName;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TDXFWrite DXF;
  double FDeltaLine = 0.0;
  double FDeltaArc = 0.0;
  TATContours *FContours = nullptr;
  double FWidthMax = 0.0;
  double FWidthAccurasy = 0.0;
  int32_t FWidthCount = 0;
  double FWidthMin = 0.0;
  int32_t FMinContLight = 0;
  int32_t FMaxContLight = 0;
  double FWidthFactor = 0.0;
  bool FUseWidth = false;
  double FMinRadius = 0.0;
  std::unique_ptr<TMatrix> FMatrixA, FMatrixL, FMatrixX;
  std::unique_ptr<TLeastSquares> FLS;
  int32_t FPointsInArc = 8;
  int32_t FMethod = 1;
  int32_t FSkippedPolylines = 0;

  // The contour being vectorised, in drawing units, and the walk's state.
  std::vector<TPt> FP;
  TLine FLine;
  TCircle FCircle;
  TSegment FPrev;
};
