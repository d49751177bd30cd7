#include "ortho/QsOrthoContour.h"

#include "points/QsOrthoTool.h"

void TQsOrthoContour::RunContour() {
  Fire(FOnReport, kActContour, 0);
  // Without an ortho the tracer gets no rasters and reports 2201 itself.
  SetArrayImage(FOrtho ? FOrtho->ValueI() : nullptr);
  SetArrayData(FOrtho ? FOrtho->ValueZ() : nullptr);
  SetUseOrtho(true);
  try {
    RunSegmentation();
  } catch (...) {
    // The tracer catches its own failures; anything else still must not
    // leave the tool or be taken for success.
    Fire(OnError(), AT_ERR_RUN);
  }
  // Its colour cells rewritten, even by a run stopped half-way, the ortho
  // is no longer what its file holds.
  if (FOrtho && ImageRewritten())
    FOrtho->SetModified(true);
  // The rasters belong to the ortho, which may close before the next run.
  SetArrayImage(nullptr);
  SetArrayData(nullptr);
  Fire(FOnReport, kActContour, 1);
}
