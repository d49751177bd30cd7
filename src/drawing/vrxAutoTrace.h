#pragma once
// The raster auto-tracer. It smooths a raster of 32-bit cells with a
// Gaussian blur and differentiates it with 3 x 3 matrices; from there it
// either paints an edge-strength image (segmentation, used by the ortho
// contour tool) or extracts thin line pixels, follows them into contours,
// filters and refines them, and writes them as a DXF drawing through the
// contour vectoriser (RunContour traces edges, RunVectorize the centre
// lines of drawn lines).
//
// Inside, cell values are integers in thousandths. Work arrays live in
// memory, or in mapped files in TempDir for rasters of kHardArrayCells cells
// or more; every run removes its work files, also when it fails.
//
// ErrorCode: 0; 1 stopped by the user; 2201 the work arrays could not be
// made; 2202 the run failed on its data (an input value too large for the
// fixed point, a work array that failed while in use, a drawing position
// outside the DXF range); 112 the drawing could not be written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drawing/vrxATContours.h"
#include "foundation/vrxArray.h"
#include "foundation/vrxSystem.h"

constexpr int32_t AT_ERR_STOPPED = 1;
constexpr int32_t AT_ERR_ARRAYS = 2201;
constexpr int32_t AT_ERR_RUN = 2202;
// A cell without a derivative: its window touched a cell without data.
constexpr int32_t AT_NO_VALUE = 2147483647;

struct RATSnap {
  double X = 0.0;
  double Y = 0.0;
  double Scale = 1.0;
};

// Square matrix of weights, [row][column]; row i and column j weigh the
// source cell at offsets i - h, j - h (h = (size - 1) / 2).
using TATMatrix = std::vector<std::vector<double>>;

class TAutoTracer {
public:
  // At this many cells the work arrays become mapped files.
  static constexpr int64_t kHardArrayCells = 50000000;
  // The size at which this process's tracers switch to mapped work arrays
  // (kHardArrayCells unless set; tests and benchmarks lower it).
  static int64_t HardArrayThreshold();
  static void SetHardArrayThreshold(int64_t aCells);

  TAutoTracer();
  ~TAutoTracer();
  TAutoTracer(const TAutoTracer &) = delete;
  TAutoTracer &operator=(const TAutoTracer &) = delete;

  // Result in ArrayImage: the edge strength of every data cell as a grey.
  void RunSegmentation();
  // The last RunSegmentation began to write its result into the image
  // (a stop after that leaves it partly rewritten).
  bool ImageRewritten() const { return FImageRewritten; }
  // Edges into contours; with aExport also the DXF file ExportFileName and
  // the check images "_G.bmp", "_L.bmp" and "_P.bmp" beside it.
  void RunContour(bool aExport);
  // Centre lines of drawn lines into contours; switches ortho mode off.
  void RunVectorize();
  // Ends the running step at its next poll with error 1.
  void StopProc();

  // The blur weights for a size and sigma, summing to 1.
  static TATMatrix BlurMatrix(int32_t aBlurSize, double aQFactor);
  // The derivative matrices of scale a: X grows to higher columns, Y to
  // higher rows.
  static TATMatrix DerivativeMatrixX(double aScale);
  static TATMatrix DerivativeMatrixY(double aScale);
  // One filter step from aInput into aOutput (same size, 4-byte cells), as
  // every run uses it; aMask (the ortho data cells) may be null. Reports
  // progress and polls; false when stopped.
  bool Convolve(TArray &aInput, TArray &aOutput, TArray *aMask, const TATMatrix &aMatrix, bool aStopAtHole,
                int32_t aHoleValue, bool aArcTan);

  TArray *ArrayImage() const { return FArrayImage; }
  void SetArrayImage(TArray *aValue) { FArrayImage = aValue; }
  TArray *ArrayData() const { return FArrayData; }
  void SetArrayData(TArray *aValue) { FArrayData = aValue; }
  bool UseOrtho() const { return FUseOrtho; }
  void SetUseOrtho(bool aValue) { FUseOrtho = aValue; }
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(std::string aValue) { FTempDir = std::move(aValue); }
  int32_t BlurSize() const { return FBlurSize; }
  void SetBlurSize(int32_t aValue) { FBlurSize = aValue; }
  double QFactor() const { return FQFactor; }
  void SetQFactor(double aValue) { FQFactor = aValue; }
  int32_t TanFactor() const { return FTanFactor; }
  void SetTanFactor(int32_t aValue) { FTanFactor = aValue; }
  int32_t Contrast() const { return FContrast; }
  void SetContrast(int32_t aValue) { FContrast = aValue; }
  bool Negative() const { return FNegative; }
  void SetNegative(bool aValue) { FNegative = aValue; }
  int32_t Brightness() const { return FBrightness; }
  void SetBrightness(int32_t aValue) { FBrightness = aValue; }
  int32_t DeltaLight() const { return FDeltaLight; }
  void SetDeltaLight(int32_t aValue) { FDeltaLight = aValue; }
  int32_t DeltaAngle() const { return FDeltaAngle; }
  void SetDeltaAngle(int32_t aValue) { FDeltaAngle = aValue; }
  bool PriorityLight() const { return FPriorityLight; }
  void SetPriorityLight(bool aValue) { FPriorityLight = aValue; }
  int32_t ThresholdLight() const { return FThresholdLight; }
  void SetThresholdLight(int32_t aValue) { FThresholdLight = aValue; }
  int32_t ThresholdLength() const { return FThresholdLength; }
  void SetThresholdLength(int32_t aValue) { FThresholdLength = aValue; }
  double ThresholdSDAngle() const { return FThresholdSDAngle; }
  void SetThresholdSDAngle(double aValue) { FThresholdSDAngle = aValue; }
  double ThresholdSDLight() const { return FThresholdSDLight; }
  void SetThresholdSDLight(double aValue) { FThresholdSDLight = aValue; }
  int32_t SubPixelPower() const { return FSubPixelPower; }
  void SetSubPixelPower(int32_t aValue) { FSubPixelPower = aValue; }
  bool UseSubPixel() const { return FUseSubPixel; }
  void SetUseSubPixel(bool aValue) { FUseSubPixel = aValue; }
  bool ShowGradients() const { return FShowGradients; }
  void SetShowGradients(bool aValue) { FShowGradients = aValue; }
  bool ShowPixelLines() const { return FShowPixelLines; }
  void SetShowPixelLines(bool aValue) { FShowPixelLines = aValue; }
  bool ShowPixels() const { return FShowPixels; }
  void SetShowPixels(bool aValue) { FShowPixels = aValue; }
  const std::string &ExportFileName() const { return FExportFileName; }
  void SetExportFileName(std::string aValue) { FExportFileName = std::move(aValue); }
  const RATSnap &Snap() const { return FSnap; }
  void SetSnap(const RATSnap &aValue) { FSnap = aValue; }
  double DeltaLine() const { return FDeltaLine; }
  void SetDeltaLine(double aValue) { FDeltaLine = aValue; }
  double DeltaArc() const { return FDeltaArc; }
  void SetDeltaArc(double aValue) { FDeltaArc = aValue; }
  double MinRadius() const { return FMinRadius; }
  void SetMinRadius(double aValue) { FMinRadius = aValue; }
  int32_t Method() const { return FMethod; }
  void SetMethod(int32_t aValue) { FMethod = aValue; }
  bool UseWidth() const { return FUseWidth; }
  void SetUseWidth(bool aValue) { FUseWidth = aValue; }
  double WidthMin() const { return FWidthMin; }
  void SetWidthMin(double aValue) { FWidthMin = aValue; }
  double WidthMax() const { return FWidthMax; }
  void SetWidthMax(double aValue) { FWidthMax = aValue; }
  int32_t WidthCount() const { return FWidthCount; }
  void SetWidthCount(int32_t aValue) { FWidthCount = aValue; }
  double WidthAccuracy() const { return FWidthAccuracy; }
  void SetWidthAccuracy(double aValue) { FWidthAccuracy = aValue; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  // Properties kept for the settings dialogs; no run reads them.
  int32_t FilterIterations() const { return FFilterIterations; }
  void SetFilterIterations(int32_t aValue) { FFilterIterations = aValue; }
  double ContrastFactor() const { return FContrastFactor; }
  void SetContrastFactor(double aValue) { FContrastFactor = aValue; }
  bool ShowImage() const { return FShowImage; }
  void SetShowImage(bool aValue) { FShowImage = aValue; }
  bool ShowLines() const { return FShowLines; }
  void SetShowLines(bool aValue) { FShowLines = aValue; }
  bool ShowColorLine() const { return FShowColorLine; }
  void SetShowColorLine(bool aValue) { FShowColorLine = aValue; }
  uint32_t LineColor() const { return FLineColor; }
  void SetLineColor(uint32_t aValue) { FLineColor = aValue; }
  bool ExportImages() const { return FExportImages; }
  void SetExportImages(bool aValue) { FExportImages = aValue; }

  TATContours &Contours() const { return *FContours; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

  // Whether the last run kept its work arrays in mapped files.
  bool UsedHardArrays() const { return FUseBuffer; }
  // Display gain of the tracing runs for Contrast.
  double DisplayGain() const;

  // Contour steps of the tracing runs, reachable for tests with a line
  // raster, a direction raster and a magnitude raster of the same size
  // (4-byte cells; directions in thousandths of a degree).
  void TraceContours(TArray &aLine, TArray &aDirection, TArray &aMask);
  void ComputeContourStatistics();
  void FilterContours();
  void FilterShortContours();
  void RefineSubPixel(TArray &aMagnitude);
  void ToDrawingCoordinates(int32_t aHeight);
  // Non-maximum suppression and thinning of the line raster.
  void SuppressNonMaxima(TArray &aMagnitude, TArray &aClass, TArray &aLine);
  void ThinLines(TArray &aLine);

private:
  enum TWork { waImage, waBlur, waContX, waContY, waTau1, waTau2, waLine, waMask, waCount };

  void DoError(int32_t aErrorCode);
  bool Stopped() const { return FErrorCode != 0; }
  void StartRun();
  // Makes the first four work arrays; false with 2201.
  bool MakeWorkArrays();
  // Gives one work array storage; throws on failure.
  void GiveStorage(TWork aWhich, int32_t aBytePerCell);
  void ReleaseArray(TWork aWhich);
  void ReleaseWorkArrays();
  void CopyInput(TArray &aSource, int32_t aFactor);
  void StartProgress(double aStart, double aStep);
  // Adds the step, reports it and polls; false when stopped.
  bool StepProgress(bool aPoll = true);
  bool Poll();
  void RunTracing(bool aExport, bool aLineMatrices);
  void Pipeline(bool aExport);
  void ComputeDirections();
  void PaintGrey(TArray &aSource, int32_t aDivisor, double aGain);
  // Fills the pixels of one image row (top first).
  using TCheckRowFill = std::function<void(int32_t aRow, uint32_t *aPixels)>;
  // Writes a check image beside the drawing: rows from aRowFill (zero
  // without one), then the pixels of aContourPixels' points set to 255.
  void WriteCheckImage(const std::string &aSuffix, const TCheckRowFill &aRowFill,
                       const TATContours *aContourPixels = nullptr);
  std::string WorkFileName(int aDigit);
  uint8_t Grey(int64_t aValue, double aGain) const;

  TArray *FArrayImage = nullptr;
  TArray *FArrayData = nullptr;
  bool FUseOrtho = false;
  bool FImageRewritten = false;
  std::string FTempDir;
  int32_t FBlurSize = 2;
  double FQFactor = 3.5;
  int32_t FTanFactor = 1;
  int32_t FContrast = 0;
  bool FNegative = false;
  int32_t FBrightness = 0;
  int32_t FDeltaLight = 15;
  int32_t FDeltaAngle = 46;
  bool FPriorityLight = true;
  int32_t FThresholdLight = 40;
  int32_t FThresholdLength = 5;
  double FThresholdSDAngle = 180.0;
  double FThresholdSDLight = 255.0;
  int32_t FSubPixelPower = 1;
  bool FUseSubPixel = true;
  bool FShowGradients = false;
  bool FShowPixelLines = false;
  bool FShowPixels = false;
  std::string FExportFileName;
  RATSnap FSnap;
  double FDeltaLine = 20.0;
  double FDeltaArc = 20.0;
  double FMinRadius = 100.0;
  int32_t FMethod = 1;
  bool FUseWidth = true;
  double FWidthMin = 0.1;
  double FWidthMax = 0.5;
  int32_t FWidthCount = 5;
  double FWidthAccuracy = 0.01;
  bool FPause = false;
  int32_t FFilterIterations = 1;
  double FContrastFactor = 2.0;
  bool FShowImage = true;
  bool FShowLines = true;
  bool FShowColorLine = false;
  uint32_t FLineColor = 255;
  bool FExportImages = false;
  std::unique_ptr<TATContours> FContours;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;

  std::array<std::unique_ptr<TArray>, waCount> FWork;
  bool FUseBuffer = false;
  TATMatrix FBlurMatrix, FContMatrixX, FContMatrixY;
  double FProcPos = 0.0;
  double FProcStep = 0.0;
  bool FStop = false;
  std::array<int32_t, 9> FOrder{};
  int32_t FWIm1 = 0;
  int32_t FHIm1 = 0;
};
