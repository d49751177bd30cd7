#pragma once
// Polylines in image coordinates drawn over the views of a raster viewer in
// one pen mode. With the default not-XOR mode drawing the same lines twice
// restores the picture, so they can be shown and hidden over a rendered
// photograph without rendering it again; each view remembers whether the
// lines are on its picture now.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ui/vrxViewerMarks.h"
#include "foundation/ui/vrxViewerParams.h"
#include "foundation/vrxClasses.h"
#include "photo/ui/KvRasterCanvas.h"

class TKvViewerLine {
public:
  TKvViewerLine() = default;

  void AddVertex(const RPointDbl &aVertex) { FVertexes.push_back(aVertex); }
  void Clear() { FVertexes.clear(); }
  // The index must be below Count (std::out_of_range otherwise).
  RPointDbl GetVertex(int32_t aNumber) const { return FVertexes.at(static_cast<size_t>(aNumber)); }
  void SetVertex(int32_t aNumber, const RPointDbl &aValue) { FVertexes.at(static_cast<size_t>(aNumber)) = aValue; }

  int32_t Count() const { return static_cast<int32_t>(FVertexes.size()); }
  TColor Color() const { return FColor; }
  void SetColor(TColor aValue) { FColor = aValue; }
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle aValue) { FStyle = aValue; }

private:
  std::vector<RPointDbl> FVertexes;
  TColor FColor = 0;
  TPenStyle FStyle = TPenStyle::psSolid;
};

class TKvViewerLines {
public:
  explicit TKvViewerLines(TViewerParams *aViewerParams) : FViewerParams(aViewerParams) {}
  TKvViewerLines(const TKvViewerLines &) = delete;
  TKvViewerLines &operator=(const TKvViewerLines &) = delete;

  // A new empty line (black, solid) at the end; the list owns it.
  TKvViewerLine *NewLine();
  // Both fail with std::out_of_range when aNumber is not below Count.
  TKvViewerLine *GetLine(int32_t aNumber) const { return FLines.at(static_cast<size_t>(aNumber)).get(); }
  // Puts aValue at aNumber and hands back the line that stood there.
  std::unique_ptr<TKvViewerLine> SetLine(int32_t aNumber, std::unique_ptr<TKvViewerLine> aValue);
  // Drops every line, marks them drawn on no view and clears CloseObject.
  void DeleteLines();
  // Draws every line on the view once, whatever is there already.
  void DrawLines(TViewerImageConst aVIC);
  // Draw only when the drawn-state of the view changes.
  void ShowLines(TViewerImageConst aVIC);
  void HideLines(TViewerImageConst aVIC);
  bool GetLinesVisible(TViewerImageConst aVIC) const { return FLinesVisible[static_cast<int>(aVIC)]; }

  int32_t Count() const { return static_cast<int32_t>(FLines.size()); }
  bool CloseObject() const { return FCloseObject; }
  void SetCloseObject(bool aValue) { FCloseObject = aValue; }
  TPenMode PenMode() const { return FPenMode; }
  void SetPenMode(TPenMode aValue) { FPenMode = aValue; }
  bool DrawVertexes() const { return FDrawVertexes; }
  void SetDrawVertexes(bool aValue) { FDrawVertexes = aValue; }

private:
  std::vector<std::unique_ptr<TKvViewerLine>> FLines;
  TViewerParams *FViewerParams;
  bool FLinesVisible[ViewerImageCount] = {};
  bool FCloseObject = false;
  TPenMode FPenMode = TPenMode::pmNotXor;
  bool FDrawVertexes = true;
};

// Grey of the vertex squares.
constexpr TColor KV_VERTEX_SQUARE_COLOR = 0x808080;

// Screen pixel of an image point on a view with visible rectangle aRect and
// scale aScale; far-off points are clamped well outside any picture so
// pixel arithmetic cannot overflow.
QPoint KvToScreen(const RPointDbl &aPoint, const RRectDbl &aRect, double aScale);
// The outline square drawn at a vertex.
inline void KvVertexSquare(TKvRasterCanvas &aCanvas, const QPoint &aAt) {
  aCanvas.Rectangle(aAt.x() - 3, aAt.y() - 3, aAt.x() + 4, aAt.y() + 4);
}
