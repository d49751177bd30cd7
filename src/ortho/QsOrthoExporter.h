#pragma once
// Writes an ortho out of the system: as an image (BMP, JPEG or TIFF, chosen
// by the file's extension) with an optional coordinate grid with labels and
// the program's logo in the bottom-right corner; as a text grid of the cells'
// depths in metres; and as a raster placed into a CAD drawing.
//
// Images are composed and written one row at a time, so an ortho of any size
// is written in the format its name says with only a few rows in memory; the
// grid is kept as line positions and small label pictures, not as a raster.
// Every export writes a temporary file beside the target and moves it over
// the target only when it is complete: a stopped or failed export leaves an
// earlier target as it was.
//
// Error codes: 1 stopped by the user; 1701 the extension names no image
// format written here; 2101 no CAD program could be reached; 31103 the image
// or text export failed (also: the finished file could not be moved to the
// target's name); 31104 the raster could not be placed into the drawing;
// 31119 the image is too large for its format (a JPEG side above 65,500
// pixels, a BMP file above 4 GiB).
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"
#include "ortho/QsOLabels.h"
#include "scans/QsOrtho.h"

inline constexpr int32_t kErrOrthoExport = 31103;
inline constexpr int32_t kErrOrthoExportAcad = 31104;
inline constexpr int32_t kErrOrthoExportTooLarge = 31119;

// Process codes of OnProcStart.
inline constexpr int32_t kProcExportAcad = 31101;
inline constexpr int32_t kProcExportImage = 31102;
inline constexpr int32_t kProcExportGrid = 31103;
inline constexpr int32_t kProcExportWrite = 31105;

// Action codes of OnReport.
inline constexpr int32_t kActExportText = 5;
inline constexpr int32_t kActExportImage = 6;

class TQsOrthoExporter {
public:
  // The logo starts as the program's wordmark.
  TQsOrthoExporter();
  TQsOrthoExporter(const TQsOrthoExporter &) = delete;
  TQsOrthoExporter &operator=(const TQsOrthoExporter &) = delete;

  // Clears Pause and asks a running export to stop after its current row.
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  // Writes the ortho as an image; the format follows the extension (".bmp",
  // ".jpg", ".tif" or ".tiff", in any case).
  void ExportToImage(const std::filesystem::path &aFileName);
  // Writes one line per raster row, top first: per cell its depth in metres
  // with 4 decimals, or -9999 for an empty cell, each followed by a blank.
  void ExportToText(const std::filesystem::path &aFileName);
  // Places the image file aFileName (written by ExportToImage) into the CAD
  // program's current drawing, at the ortho's position and size in drawing
  // units (UnitsFactor a metre).
  void ExportToAutoCAD(const std::filesystem::path &aFileName);

  // Whether an image of this size can be written as JPEG.
  static bool CanSaveJPEG(int32_t aWidth, int32_t aHeight);

  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *aValue) { FOrtho = aValue; }
  const TGreyImage &Logo() const { return FLogo; }
  void SetLogo(TGreyImage aValue) { FLogo = std::move(aValue); }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  bool PlaceLogo() const { return FPlaceLogo; }
  void SetPlaceLogo(bool aValue) { FPlaceLogo = aValue; }
  // Grid step in metres.
  double GridStep() const { return FGridStep; }
  // Of the last image export with a grid (0 without): the step its lines
  // were drawn at (a multiple of GridStep when lines would have stood a few
  // pixels apart), the steps of the labelled columns and rows (labels stand
  // clear of each other), and the labels left out as the image would cut them or
  // they would run into the labels of the other lines.
  double GridDrawnStep() const { return FGridDrawnStep; }
  double GridLabelStepX() const { return FGridLabelStepX; }
  double GridLabelStepY() const { return FGridLabelStepY; }
  int64_t GridLabelsLeftOut() const { return FGridLabelsLeftOut; }
  // Why the CAD program refused the image of the last ExportToAutoCAD
  // (empty when it took it).
  const std::string &AcadFailure() const { return FAcadFailure; }
  void SetGridStep(double aValue) { FGridStep = aValue; }
  bool GridSave() const { return FGridSave; }
  void SetGridSave(bool aValue) { FGridSave = aValue; }
  // Line width in pixels.
  int32_t GridWeight() const { return FGridWeight; }
  void SetGridWeight(int32_t aValue) { FGridWeight = aValue; }
  // Label size in points.
  int32_t GridFontSize() const { return FGridFontSize; }
  void SetGridFontSize(int32_t aValue) { FGridFontSize = aValue; }
  bool GridLabelSave() const { return FGridLabelSave; }
  void SetGridLabelSave(bool aValue) { FGridLabelSave = aValue; }
  TColor BackGroundColor() const { return FBackGroundColor; }
  void SetBackGroundColor(TColor aValue) { FBackGroundColor = aValue; }
  TColor GridColor() const { return FGridColor; }
  void SetGridColor(TColor aValue) { FGridColor = aValue; }
  // Drawing units a metre (1 metres ... 1000 millimetres), for labels and
  // the drawing.
  int32_t UnitsFactor() const { return FUnitsFactor; }
  void SetUnitsFactor(int32_t aValue) { FUnitsFactor = aValue; }
  // The CAD interface variant (TAcadVersion ordinal).
  int32_t AcadVersion() const { return FAcadVersion; }
  void SetAcadVersion(int32_t aValue) { FAcadVersion = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnReport(TReportActionEvent e) { FOnReport = std::move(e); }

private:
  // Stores the code and fires OnError with it, 0 included.
  void DoError(int32_t aCode);
  // After a row of aShare percent: progress, pause, stop. False when the
  // user stopped (error 1 set).
  bool RowDone(double aShare);
  // The ortho has rasters and a usable scale; else error aCode.
  bool CheckOrtho(int32_t aCode);
  void WriteImage(const std::filesystem::path &aTemp, int32_t aFormat);

  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TQsOrtho *FOrtho = nullptr;
  TGreyImage FLogo;
  bool FPause = false;
  bool FStopProc = false;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  bool FPlaceLogo = false;
  double FGridStep = 1.0;
  double FGridDrawnStep = 0;
  double FGridLabelStepX = 0, FGridLabelStepY = 0;
  int64_t FGridLabelsLeftOut = 0;
  std::string FAcadFailure;
  bool FGridSave = false;
  int32_t FGridWeight = 1;
  int32_t FGridFontSize = 10;
  bool FGridLabelSave = false;
  TColor FBackGroundColor = 0;
  TColor FGridColor = 0x0000FF;
  TReportActionEvent FOnReport;
  int32_t FUnitsFactor = 1;
  int32_t FAcadVersion = 0;
  double FProgress = 0;
};
