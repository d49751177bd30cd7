#pragma once
// The selection box and the measuring mark of a 2-D raster viewer, drawn
// straight into the images' bitmaps. The box always, and the mark by
// default, is drawn in the not-XOR pen mode, so drawing the same figure
// twice restores the picture exactly; each class therefore remembers per
// image whether its figure is drawn now and draws only when that changes.
// A viewer that repaints an image from its raster clears those states
// (SetBoxVisible, SetMarkVisible) before showing the figures again. Moving
// the mark is hide, move, show.
#include <QPoint>

#include <cstdint>
#include <functional>

#include "foundation/ui/vrxViewerParams.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"
#include "foundation/vrxViewerTypes.h"

// How a pen combines with the picture, in the platform's order. With Pen
// the pen's colour and Dest the pixel: pmNotXor gives not Pen xor Dest.
enum class TPenMode : int {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
  pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};

// A hook that draws the mark itself, given the mark's pixel on an image.
using TCustomMarkDownDraw = std::function<void(QPoint MarkPosition)>;

// ------------------------------------------------------------------- box

class TCustomViewerBox {
public:
  TCustomViewerBox() = default;
  virtual ~TCustomViewerBox() = default;
  TCustomViewerBox(const TCustomViewerBox &) = delete;
  TCustomViewerBox &operator=(const TCustomViewerBox &) = delete;

  // Draw when Enabled and Visible and the drawn-state changes.
  void ShowBox(TViewerImageConst aVIC);
  void HideBox(TViewerImageConst aVIC);
  // The drawn-state, read or set without drawing.
  bool GetBoxVisible(TViewerImageConst aVIC) const { return FBoxVisible[static_cast<int>(aVIC)]; }
  void SetBoxVisible(TViewerImageConst aVIC, bool aValue) { FBoxVisible[static_cast<int>(aVIC)] = aValue; }

  TColor Color() const { return FColor; }
  void SetColor(TColor aValue);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool aValue);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t aValue);
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aValue) { FOnChange = std::move(aValue); }

protected:
  virtual void DrawBox(TViewerImageConst aVIC) = 0;

private:
  bool FBoxVisible[ViewerImageCount] = {};
  TColor FColor = 0;
  bool FEnabled = false;
  bool FVisible = false;
  TEvent FOnChange;
  int32_t FWidth = 0;
};

// Shows on image v the part of the raster that image v + 1 displays: on the
// overview the main image's part, on the main image the detail's part.
class TViewerBoxRaster : public TCustomViewerBox {
public:
  explicit TViewerBoxRaster(TViewerParams *aViewerParams) : FViewerParams(aViewerParams) {}

protected:
  // For vicUp and vicCenter only; the detail image has no next image.
  void DrawBox(TViewerImageConst aVIC) override;

private:
  TViewerParams *FViewerParams;
};

// ------------------------------------------------------------------ mark

class TCustomViewerMark {
public:
  explicit TCustomViewerMark(TViewerParams *aViewerParams) : FViewerParams(aViewerParams) {}
  virtual ~TCustomViewerMark() = default;
  TCustomViewerMark(const TCustomViewerMark &) = delete;
  TCustomViewerMark &operator=(const TCustomViewerMark &) = delete;

  // The mark on the main image. Both custom hooks get the mark's pixel on
  // the detail image.
  void ShowMarkCenter();
  void HideMarkCenter();
  // The mark on the detail image. Shown coloured it is copied, not XORed, so
  // HideMarkDown cannot erase it: the viewer repaints that image instead.
  void ShowMarkDown(bool aColoured);
  void HideMarkDown();
  // Moves the mark by (X, Y) pixels of image aVIC.
  void MoveMarkOnPixels(TViewerImageConst aVIC, int32_t aX, int32_t aY);
  // The drawn-state (vicCenter: centre mark, vicDown: down mark), read or set
  // without drawing.
  bool GetMarkVisible(TViewerImageConst aVIC) const { return FMarkVisible[static_cast<int>(aVIC)]; }
  void SetMarkVisible(TViewerImageConst aVIC, bool aValue) { FMarkVisible[static_cast<int>(aVIC)] = aValue; }

  virtual QPoint GetMarkScreenPos(TViewerImageConst aVIC) const = 0;
  // The mark jumps to the pixel (X, Y) of image aVIC.
  virtual void MoveMarkToXY(TViewerImageConst aVIC, int32_t aX, int32_t aY) = 0;

  // In raster coordinates; setting it fires OnChangePos.
  const RPointDbl &Position() const { return FPosition; }
  void SetPosition(const RPointDbl &aValue);
  const TChangePositionEvent &OnChangePos() const { return FOnChangePos; }
  void SetOnChangePos(TChangePositionEvent aValue) { FOnChangePos = std::move(aValue); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  // Half-size of the small cross in pixels.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t aValue);
  TColor Color() const { return FColor; }
  void SetColor(TColor aValue);
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aValue) { FOnChange = std::move(aValue); }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t aValue);
  TViewerMarkStyle Style() const { return FStyle; }
  void SetStyle(TViewerMarkStyle aValue);
  bool Visible() const { return FVisible; }
  void SetVisible(bool aValue);
  // The selection box is shown: the centre mark's lines stay inside it.
  bool BoxVisible() const { return FBoxVisible; }
  void SetBoxVisible(bool aValue) { FBoxVisible = aValue; }
  bool UseCustomMarkCenterDraw() const { return FUseCustomMarkCenterDraw; }
  void SetUseCustomMarkCenterDraw(bool aValue) { FUseCustomMarkCenterDraw = aValue; }
  bool UseCustomMarkDownDraw() const { return FUseCustomMarkDownDraw; }
  void SetUseCustomMarkDownDraw(bool aValue) { FUseCustomMarkDownDraw = aValue; }
  const TCustomMarkDownDraw &CustomMarkDownDraw() const { return FCustomMarkDownDraw; }
  void SetCustomMarkDownDraw(TCustomMarkDownDraw aValue) { FCustomMarkDownDraw = std::move(aValue); }
  const TCustomMarkDownDraw &CustomMarkCenterDraw() const { return FCustomMarkCenterDraw; }
  void SetCustomMarkCenterDraw(TCustomMarkDownDraw aValue) { FCustomMarkCenterDraw = std::move(aValue); }
  // Pen mode of the centre mark.
  TPenMode PenMode() const { return FPenMode; }
  void SetPenMode(TPenMode aValue) { FPenMode = aValue; }
  // Kept for the viewers.
  bool MarkColored() const { return FMarkColored; }
  void SetMarkColored(bool aValue) { FMarkColored = aValue; }

protected:
  virtual void DrawMarkCenter() = 0;
  virtual void DrawMarkDown(TPenMode aPenMode) = 0;

  TViewerParams *FViewerParams;

private:
  bool FMarkVisible[ViewerImageCount] = {};
  TChangePositionEvent FOnChangePos;
  RPointDbl FPosition;
  bool FEnabled = false;
  int32_t FSize = 0;
  TColor FColor = 0;
  TEvent FOnChange;
  int32_t FWidth = 0;
  TViewerMarkStyle FStyle = TViewerMarkStyle::vmsLines;
  bool FVisible = false;
  bool FBoxVisible = false;
  bool FUseCustomMarkCenterDraw = false;
  bool FUseCustomMarkDownDraw = false;
  TCustomMarkDownDraw FCustomMarkDownDraw;
  TCustomMarkDownDraw FCustomMarkCenterDraw;
  TPenMode FPenMode = TPenMode::pmNotXor;
  bool FMarkColored = false;
};

class TViewerMarkRaster : public TCustomViewerMark {
public:
  explicit TViewerMarkRaster(TViewerParams *aViewerParams) : TCustomViewerMark(aViewerParams) {}

  QPoint GetMarkScreenPos(TViewerImageConst aVIC) const override;
  void MoveMarkToXY(TViewerImageConst aVIC, int32_t aX, int32_t aY) override;

protected:
  void DrawMarkCenter() override;
  void DrawMarkDown(TPenMode aPenMode) override;
};
