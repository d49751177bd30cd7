#pragma once
// Building blocks of the 2-D raster viewers: which of the three images of a
// viewer is meant, how it scales, the look of the measuring mark, the small
// settings object of a viewer with its text file, and the per-image visible
// rectangle, centre and scale.
//
// Raster coordinates: x to the right, y downward, in raster cells; a
// rectangle here has Left <= Right and Top <= Bottom. The pixel of a raster
// point (x, y) on image v is (Round((x - Rect[v].Left) * Scale[v]),
// Round((y - Rect[v].Top) * Scale[v])).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"

// The three images of a viewer: overview, main image, magnified detail.
enum class TViewerImageConst : int { vicUp, vicCenter, vicDown };
constexpr int ViewerImageCount = 3;

enum class TViewerScaleCode : int { vscFitToPanel, vscActualSize };

enum class TViewerMarkStyle : int { vmsLines, vmsMark, vmsLinesCircle, vmsLinesRectangle };

using TViewerParamsChangeEvent = std::function<void(TViewerImageConst VIC)>;

struct RViewerSettings {
  TColor BoxColor = 0;
  bool BoxVisible = true;
  int32_t BoxWidth = 1;
  TColor MarkColor = 255;
  int32_t MarkSize = 20;
  TViewerMarkStyle MarkStyle = TViewerMarkStyle::vmsLines;
  bool MarkVisible = true;
  int32_t MarkWidth = 1;
  double ZoomInFactor = 2.0;
  double ZoomOutFactor = 2.0;
};

// A viewer's look and zoom steps, kept in a text file whose first line is
// "* caption *" followed by the INI sections BOX, MARK and CONTROL. The two
// visibility switches are not stored.
class TViewerSettings {
public:
  // Written when the settings file cannot be written.
  static constexpr int32_t ErrWriteSettings = 1402;

  TViewerSettings() = default;
  virtual ~TViewerSettings() = default;

  // Reads every stored value, each keeping its current value when missing;
  // a missing file leaves everything as it was.
  virtual void ReadSettings();
  // Rewrites the file; on failure ErrorCode becomes 1402 and OnError fires,
  // and the file on disk is left as it was.
  virtual void WriteSettings();

  int32_t ErrorCode() const { return FErrorCode; }
  const RViewerSettings &AllSettings() const { return FAllSettings; }
  void SetAllSettings(const RViewerSettings &aValue) { FAllSettings = aValue; }
  const std::string &Caption() const { return FCaption; }
  void SetCaption(const std::string &aValue) { FCaption = aValue; }
  const std::filesystem::path &FileName() const { return FFileName; }
  void SetFileName(const std::filesystem::path &aValue) { FFileName = aValue; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }

  TColor BoxColor() const { return FAllSettings.BoxColor; }
  void SetBoxColor(TColor aValue) { FAllSettings.BoxColor = aValue; }
  bool BoxVisible() const { return FAllSettings.BoxVisible; }
  void SetBoxVisible(bool aValue) { FAllSettings.BoxVisible = aValue; }
  int32_t BoxWidth() const { return FAllSettings.BoxWidth; }
  void SetBoxWidth(int32_t aValue) { FAllSettings.BoxWidth = aValue; }
  TColor MarkColor() const { return FAllSettings.MarkColor; }
  void SetMarkColor(TColor aValue) { FAllSettings.MarkColor = aValue; }
  int32_t MarkSize() const { return FAllSettings.MarkSize; }
  void SetMarkSize(int32_t aValue) { FAllSettings.MarkSize = aValue; }
  TViewerMarkStyle MarkStyle() const { return FAllSettings.MarkStyle; }
  void SetMarkStyle(TViewerMarkStyle aValue) { FAllSettings.MarkStyle = aValue; }
  bool MarkVisible() const { return FAllSettings.MarkVisible; }
  void SetMarkVisible(bool aValue) { FAllSettings.MarkVisible = aValue; }
  int32_t MarkWidth() const { return FAllSettings.MarkWidth; }
  void SetMarkWidth(int32_t aValue) { FAllSettings.MarkWidth = aValue; }
  double ZoomInFactor() const { return FAllSettings.ZoomInFactor; }
  void SetZoomInFactor(double aValue) { FAllSettings.ZoomInFactor = aValue; }
  double ZoomOutFactor() const { return FAllSettings.ZoomOutFactor; }
  void SetZoomOutFactor(double aValue) { FAllSettings.ZoomOutFactor = aValue; }

private:
  void SetError(int32_t aCode);

  int32_t FErrorCode = 0;
  RViewerSettings FAllSettings;
  std::string FCaption;
  std::filesystem::path FFileName;
  TErrorEvent FOnError;
};

// For each image: the visible part of the raster, its centre and the scale
// in image pixels per raster cell. All zero after construction.
class TCustomViewerParams {
public:
  TCustomViewerParams() = default;
  virtual ~TCustomViewerParams() = default;
  TCustomViewerParams(const TCustomViewerParams &) = delete;
  TCustomViewerParams &operator=(const TCustomViewerParams &) = delete;

  RRectDbl GetRect(TViewerImageConst aVIC) const { return FRects[Ix(aVIC)]; }
  // Also moves the centre to the middle of the rectangle.
  void SetRect(TViewerImageConst aVIC, const RRectDbl &aValue);
  RPointDbl GetRectCenter(TViewerImageConst aVIC) const { return FRectCenters[Ix(aVIC)]; }
  // The centre only; the rectangle stays where it is.
  void SetRectCenter(TViewerImageConst aVIC, const RPointDbl &aValue) { FRectCenters[Ix(aVIC)] = aValue; }
  double GetScale(TViewerImageConst aVIC) const { return FScales[Ix(aVIC)]; }
  // Stores and fires OnChangeScale with the image.
  void SetScale(TViewerImageConst aVIC, double aValue);

  const TViewerParamsChangeEvent &OnChangeScale() const { return FOnChangeScale; }
  void SetOnChangeScale(TViewerParamsChangeEvent aValue) { FOnChangeScale = std::move(aValue); }

protected:
  static int Ix(TViewerImageConst aVIC) { return static_cast<int>(aVIC); }

private:
  RRectDbl FRects[ViewerImageCount] = {};
  RPointDbl FRectCenters[ViewerImageCount] = {};
  double FScales[ViewerImageCount] = {};
  TViewerParamsChangeEvent FOnChangeScale;
};
