#pragma once
// A photograph turned by a multiple of 90 degrees clockwise and reduced (box
// average) to fit a panel, for the project-creation dialog's preview. The
// panel and the image shown in it belong to the user interface: here they are
// the panel's client size and the image's placement inside it.
//
// Error codes: 12023 the photograph was not loaded, 12024 it has no pixels.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/vrxBMP.h"
#include "foundation/vrxSystem.h"

constexpr int32_t KV_ERR_PREVIEW_NOT_LOADED = 12023;
constexpr int32_t KV_ERR_PREVIEW_EMPTY = 12024;

// Where the preview image sits in its panel (client coordinates).
struct TKvPreviewPlace {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

class TKvPreviewer {
public:
  TKvPreviewer();
  ~TKvPreviewer();
  TKvPreviewer(const TKvPreviewer &) = delete;
  TKvPreviewer &operator=(const TKvPreviewer &) = delete;

  // Loads the photograph, places the image in the panel and builds the
  // preview. On an error the placement and the preview stay as they were.
  void CreatePreview();

  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  // 0, 90, 180 or 270; any other value is taken modulo 360 to the nearest
  // quarter below.
  int32_t Angle() const { return FAngle; }
  void SetAngle(int32_t aValue);
  int32_t PanelWidth() const { return FPanelWidth; }
  int32_t PanelHeight() const { return FPanelHeight; }
  void SetPanelSize(int32_t aClientWidth, int32_t aClientHeight);
  const TKvPreviewPlace &Image() const { return FImage; }
  void SetImage(const TKvPreviewPlace &aValue) { FImage = aValue; }
  // The preview: 24 bits, blue, green, red, rows top first through GetScanLine.
  TBMP &Preview() { return *FPreview; }
  double Scale() const { return FScale; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  bool LoadImage();
  void MakePreview();

  std::string FFileName;
  int32_t FAngle = 0;
  int32_t FPanelWidth = 0;
  int32_t FPanelHeight = 0;
  TKvPreviewPlace FImage;
  std::unique_ptr<TBMPMem> FBitmap;
  std::unique_ptr<TBMPMem> FPreview;
  double FScale = 0;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};
