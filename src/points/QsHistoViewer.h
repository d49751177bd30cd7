#pragma once
// The intensity histogram of the scan chosen on the points page, with two
// triangular cursors under it for the scan's intensity bounds MinI and MaxI.
// This is the histogram's state and its mouse handling in picture pixels;
// the page's widget paints the picture from it (frame, bins, cursors) and
// passes the mouse on. Dragging a cursor changes the scan's bound and asks
// for a redraw of the views.
#include <cstdint>
#include <vector>

#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;

enum class TQsVHistoParams : int { hspNone, hspMin, hspMax };

// Picture layout, in pixels of the histogram's image.
struct TQsHistoLayout {
  static constexpr int32_t FrameLeft = 4, FrameTop = 5, FrameBottom = 107; // right: HistoLength + 9
  static constexpr int32_t BinX0 = 5, BinBase = 105, BinTopLimit = 5;
  static constexpr int32_t StripTop = 108, StripBottom = 113, StripRight = 266;
  static constexpr int32_t GrabTop = 108, GrabBottom = 112;
  static constexpr int32_t MaxCursorX = 159;
};

class TQsHistoViewer {
public:
  TQsHistoViewer() = default;
  TQsHistoViewer(const TQsHistoViewer &) = delete;
  TQsHistoViewer &operator=(const TQsHistoViewer &) = delete;

  // An empty picture.
  void ClearHistograms();
  // A new picture: HistoLength counts scaled by aScale, and the scan's cursors.
  void DrawHistogram(const int32_t *aHistograms, int32_t aScanNumber, double aScale);
  // Repaints the cursor strip; with aSelect the held cursor is filled.
  void DrawHistoCursors(int32_t aScanNumber, bool aSelect);
  void CheckHistoCursor(int32_t aScanNumber, int32_t aX, int32_t aY);
  void CheckMouseMove(int32_t aScanNumber, int32_t aX, int32_t aY);
  void CheckMouseUp(int32_t aScanNumber);

  // Histogram position of an intensity bound: I * HistoLength div 100,000.
  int32_t Position(int32_t aIntensity) const;
  // Height in pixels of bin aIndex (the line runs from y = 105 up to
  // 105 - height, never above y = 5).
  int32_t BinHeight(int32_t aIndex) const;
  // The scan's bound positions; false when there is no such scan.
  bool CursorPositions(int32_t aScanNumber, int32_t &aMin, int32_t &aMax) const;

  bool Cleared() const { return FCleared; }
  const std::vector<int32_t> &Counts() const { return FCounts; }
  double HistoScale() const { return FScale; }
  int32_t ScanNumber() const { return FScanNumber; }
  // The cursor filled in the picture (hspNone when none is).
  TQsVHistoParams SelectedCursor() const { return FSelected; }
  bool MouseDown() const { return FMouseDown; }
  TQsVHistoParams HistoParam() const { return FHistoParam; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  int32_t HistoLength() const { return FHistoLength; }
  void SetHistoLength(int32_t aValue) { FHistoLength = aValue; }
  const TEvent &OnUpdateView() const { return FOnUpdateView; }
  void SetOnUpdateView(TEvent aValue) { FOnUpdateView = std::move(aValue); }
  // Fired whenever the picture changes.
  void SetOnRepaint(TEvent aValue) { FOnRepaint = std::move(aValue); }

private:
  void SelectHistoCursor(int32_t aMin, int32_t aMax);

  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  bool FMouseDown = false;
  TQsVHistoParams FHistoParam = TQsVHistoParams::hspNone;
  int32_t FHistoLength = 0;
  TEvent FOnUpdateView;
  TEvent FOnRepaint;
  bool FCleared = true;
  std::vector<int32_t> FCounts;
  double FScale = 1.0;
  int32_t FScanNumber = -1;
  TQsVHistoParams FSelected = TQsVHistoParams::hspNone;
};
