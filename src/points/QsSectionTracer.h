#pragma once
// Plan vectorisation of a thin horizontal slice (the limit box): the slice's
// points are rasterised as a top view, the raster is cleaned of stray scans
// and thinned to lines one or two cells wide, the cell chains are traced into
// contours, short contours are dropped, lines and arcs are fitted and written
// to a DXF drawing, and the raster image and the drawing are sent to the CAD
// program.
//
// RunPlane rasterises and cleans; RunVectirize traces, vectorises and sends.
// Raster and mask live from a successful RunPlane until ClearData or the next
// RunPlane; a RunPlane that fails or is stopped leaves none.
#include <cstdint>
#include <memory>
#include <string>

#include "drawing/vrxATContours.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxArray.h"
#include "foundation/vrxSystem.h"

class TQsScanPointsProcessor;
class TATContourToDXF;

inline constexpr int32_t kErrTracerImage = 30221;
inline constexpr int32_t kErrTracerRun = 30223;
inline constexpr int32_t kErrTracerFilter = 30225;
// The slice holds no point with an intensity (colour-only scans, or none).
inline constexpr int32_t kErrTracerNoIntensity = 30226;
// The raster does not fit into memory, on the disk or into an image file.
inline constexpr int32_t kErrTracerTooLarge = 30227;
// The noise filter cleared every cell of the raster: there is nothing to trace.
inline constexpr int32_t kErrTracerEmpty = 30228;
// The steps of a run, each with a bar of its own (OnProcStart). The two
// halves of a thinning pass carry the pass number (ThinningPass).
inline constexpr int32_t kProcTracerRaster = 30229;
inline constexpr int32_t kProcTracerNoise = 30230;
inline constexpr int32_t kProcTracerNeighbours = 30231;
inline constexpr int32_t kProcTracerThin = 30232;
inline constexpr int32_t kProcTracerTrace = 30233;
inline constexpr int32_t kProcTracerDrawing = 30234;
// Raster and mask move to mapped files from this many cells on.
inline constexpr int64_t kTracerMemCells = 100000001;

// What the raster of a box at a resolution takes, worked out before anything
// is made: raster and mask (in memory below kTracerMemCells cells, else in
// mapped files in the temporary folder) and the 8-bit image written beside
// them. Sizes are doubles: a box far too large for its resolution must be
// told, not overflow.
struct RTracerRasterNeed {
  double Width = 0, Height = 0; // cells
  double Cells = 0;
  double MemoryBytes = 0;       // raster and mask held in memory
  double DiskBytes = 0;         // mapped raster and mask, and the image file
  double ImageBytes = 0;
  bool Fits = false;
  std::string Refusal;          // what the user is told when it does not fit
  // A raster that fits but writes more than kTracerAskDiskBytes to the disk
  // is started only when the user says yes to Question.
  bool Ask = false;
  std::string Question;
  std::string DiskText;         // DiskBytes in words ("9.4 GB")
};
inline constexpr double kTracerAskDiskBytes = 2.0 * 1024 * 1024 * 1024;
// aMemoryFree and aDiskFree: the bytes to be had now (memory, and the disk of
// the temporary folder).
RTracerRasterNeed TracerRasterNeed(const RBox3DDbl &aBox, double aResolution, double aMemoryFree,
                                   double aDiskFree);

class TQsSectionTracer {
public:
  TQsSectionTracer();
  ~TQsSectionTracer();
  TQsSectionTracer(const TQsSectionTracer &) = delete;
  TQsSectionTracer &operator=(const TQsSectionTracer &) = delete;

  // Frees raster and mask (and their files).
  void ClearData();
  // The need of a raster over the traced box at Resolution, on this machine.
  RTracerRasterNeed RasterNeed() const;
  // The box the slice is traced in, as the visit of the points takes it: the
  // limit box when it is shown, else the extent of all open scans (what the
  // limit-box panel shows before a frame is made).
  bool TracedBox(RBox3DDbl &aBox) const;
  void RunPlane();
  void RunVectirize();
  void StopProc();

  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FScanPointsProcessor = v; }
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(std::string v) { FTempDir = std::move(v); }
  double Resolution() const { return FResolution; }
  void SetResolution(double v) { FResolution = v; }
  double NoiseRes() const { return FNoiseRes; }
  void SetNoiseRes(double v) { FNoiseRes = v; }
  double RegionSize() const { return FRegionSize; }
  void SetRegionSize(double v) { FRegionSize = v; }
  int32_t UnitFactor() const { return FUnitFactor; }
  void SetUnitFactor(int32_t v) { FUnitFactor = v; }
  double DeltaLine() const { return FDeltaLine; }
  void SetDeltaLine(double v) { FDeltaLine = v; }
  double DeltaArc() const { return FDeltaArc; }
  void SetDeltaArc(double v) { FDeltaArc = v; }
  double MinRadius() const { return FMinRadius; }
  void SetMinRadius(double v) { FMinRadius = v; }
  int32_t PointsInArc() const { return FPointsInArc; }
  void SetPointsInArc(int32_t v) { FPointsInArc = v; }
  double MinLength() const { return FMinLength; }
  void SetMinLength(double v) { FMinLength = v; }
  bool Pause() const { return FPause; }
  // Also pauses the visitor.
  void SetPause(bool v);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }

  // Results, for the dialog and tests.
  const std::string &ImageFileName() const { return FImageFileName; }
  const std::string &DXFFileName() const { return FDXFFileName; }
  TATContours &Contours() { return FContours; }
  TArray *Raster() const { return FRaster.get(); }
  int32_t RasterWidth() const { return FWidth; }
  int32_t RasterHeight() const { return FHeight; }
  // Cells cleared by the noise filter in the last RunPlane: cells with no
  // other point of any scan within the noise window.
  int64_t NoiseCells() const { return FNoiseCells; }
  // Points of the last RunPlane inside the raster: drawn (with an
  // intensity) and left out (colour points, which carry none).
  int64_t RasterPoints() const { return FRasterPoints; }
  int64_t ColorPoints() const { return FColorPoints; }
  // Cells the points filled, before the noise filter.
  int64_t FilledCells() const { return FFilledCells; }
  // The thinning pass under way (from 1), for the step text.
  int32_t ThinningPass() const { return FThinningPass; }
  // Contours of the last RunVectirize: traced, dropped as shorter than
  // MinLength or too short to draw anything, and written to the drawing.
  int32_t TracedContours() const { return FTracedContours; }
  int32_t ShortContours() const { return FShortContours; }
  int32_t WrittenPolylines() const { return FWrittenPolylines; }

private:
  void DoError(int32_t aCode);
  // Rasterises, writes the image and cleans the raster.
  void MakeRaster();
  bool Rasterize();
  bool NoiseFilter();
  bool Thinning();
  int64_t NeighbourPass(bool aThin);
  bool TraceContours(int32_t aSearch);
  void Follow(int32_t x, int32_t y, TATContour &aContour, bool aMarking, int32_t aSearch);
  bool ConvertContours();
  // Writes the vectoriser's polylines again with the origin added.
  bool WriteShiftedDrawing(const TATContourToDXF &aVectors);
  void DropShortContours();
  // Progress of a row loop; false when the user stopped.
  bool RowDone(int32_t aRow);

  TQsScanPointsProcessor *FScanPointsProcessor = nullptr;
  std::string FTempDir;
  double FResolution = 0.002, FNoiseRes = 0.01, FRegionSize = 0.05;
  int32_t FUnitFactor = 1000;
  double FDeltaLine = 3, FDeltaArc = 3, FMinRadius = 25, FMinLength = 50;
  int32_t FPointsInArc = 10;
  std::unique_ptr<TArray> FRaster, FMask;
  int32_t FWidth = 0, FHeight = 0;
  RBox3DDbl FBox;
  // Whole drawing units subtracted from the contours of a far slice.
  double FOriginX = 0, FOriginY = 0;
  int32_t FIntMin = 0, FIntMax = 0;
  double FIntK = 0;
  int32_t FScanCount = 0;
  TATContours FContours;
  std::string FStamp, FImageFileName, FDXFFileName;
  bool FPause = false, FStopProc = false;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  int64_t FNoiseCells = 0, FRasterPoints = 0, FColorPoints = 0, FFilledCells = 0;
  int32_t FThinningPass = 0;
  int32_t FTracedContours = 0, FShortContours = 0, FWrittenPolylines = 0;
};
