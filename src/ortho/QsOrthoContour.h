#pragma once
// The contour tool of the ortho page: the auto-tracer's segmentation run on
// an ortho. It reads the depth raster and overwrites the colour raster of
// every filled cell with a grey edge strength, so that the outlines of
// objects stand out; empty cells and the depths stay as they were.
//
// Errors, progress, pause and stop are the tracer's (2201 no raster to work
// on or no work arrays, 2202 the run failed, 1 stopped).
#include <cstdint>

#include "drawing/vrxAutoTrace.h"
#include "foundation/vrxSystem.h"
#include "scans/QsOrtho.h"

class TQsOrthoContour : public TAutoTracer {
public:
  // One segmentation of Ortho with the current tracer parameters.
  void RunContour();

  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *aValue) { FOrtho = aValue; }
  const TReportActionEvent &OnReport() const { return FOnReport; }
  void SetOnReport(TReportActionEvent aEvent) { FOnReport = std::move(aEvent); }

private:
  TQsOrtho *FOrtho = nullptr;
  TReportActionEvent FOnReport;
};
