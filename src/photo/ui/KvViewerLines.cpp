/*
 * Draws the line list onto a view's picture in image coordinates. Each vertex is converted through
 * KvToScreen using the view's rectangle and scale from the shared viewer parameters. ShowLines and
 * HideLines draw the very same pixels and differ only in the per-view flag they flip. Hiding
 * therefore relies on the reversible pen mode, and on the lines not changing between the two
 * calls.
 */
#include "photo/ui/KvViewerLines.h"

#include <algorithm>
#include <cmath>

#include "foundation/vrxRound.h"

namespace {
// Far enough outside any picture, near enough that line arithmetic in 64
// bits cannot overflow.
constexpr double KScreenLimit = 1.0e8;
} // namespace

QPoint KvToScreen(const RPointDbl &aPoint, const RRectDbl &aRect, double aScale) {
  // Rounding comes before clamping, and halves go to even. With Left 10 and scale 1, an X of 12.5
  // maps to pixel 2 and 13.5 maps to pixel 4.
  const double x = std::clamp(RoundHalfEven((aPoint.X - aRect.Left) * aScale), -KScreenLimit, KScreenLimit);
  const double y = std::clamp(RoundHalfEven((aPoint.Y - aRect.Top) * aScale), -KScreenLimit, KScreenLimit);
  // NaN fails both comparisons of clamp and stays NaN: park it off-picture.
  return QPoint(std::isnan(x) ? int(-KScreenLimit) : int(x), std::isnan(y) ? int(-KScreenLimit) : int(y));
}

TKvViewerLine *TKvViewerLines::NewLine() {
  FLines.push_back(std::make_unique<TKvViewerLine>());
  return FLines.back().get();
}

std::unique_ptr<TKvViewerLine> TKvViewerLines::SetLine(int32_t aNumber, std::unique_ptr<TKvViewerLine> aValue) {
  // at() throws std::out_of_range for an index past the end; the swap hands the previous line back
  // to the caller.
  auto &slot = FLines.at(static_cast<size_t>(aNumber));
  std::swap(slot, aValue);
  return aValue;
}

void TKvViewerLines::DeleteLines() {
  FLines.clear();
  std::fill(std::begin(FLinesVisible), std::end(FLinesVisible), false);
  FCloseObject = false;
}

void TKvViewerLines::DrawLines(TViewerImageConst aVIC) {
  QImage *image = FViewerParams ? FViewerParams->GetImage(aVIC) : nullptr;
  // With no parameters, or a missing or null picture, nothing is drawn.
  if (!image || image->isNull())
    return;
  const RRectDbl r = FViewerParams->GetRect(aVIC);
  const double s = FViewerParams->GetScale(aVIC);
  TKvRasterCanvas canvas(*image);
  std::vector<QPoint> pts;
  for (const auto &line : FLines) {
    // An empty line has nothing to draw.
    if (line->Count() == 0)
      continue;
    pts.clear();
    for (int32_t i = 0; i < line->Count(); ++i)
      pts.push_back(KvToScreen(line->GetVertex(i), r, s));
    canvas.SetPen(line->Color(), line->Style(), FPenMode);
    canvas.MoveTo(pts[0].x(), pts[0].y());
    for (size_t i = 1; i < pts.size(); ++i)
      canvas.LineTo(pts[i].x(), pts[i].y());
    // Closing joins each line's last vertex back to its first, for every line alike.
    if (FCloseObject)
      canvas.LineTo(pts[0].x(), pts[0].y());
    if (FDrawVertexes) {
      canvas.SetPen(KV_VERTEX_SQUARE_COLOR, TPenStyle::psSolid, FPenMode);
      for (const QPoint &p : pts)
        KvVertexSquare(canvas, p);
    }
  }
  // The panel is asked to repaint so the changed picture reaches the screen.
  if (QWidget *panel = FViewerParams->GetPanel(aVIC))
    panel->update();
}

void TKvViewerLines::ShowLines(TViewerImageConst aVIC) {
  bool &shown = FLinesVisible[static_cast<int>(aVIC)];
  if (shown)
    return;
  DrawLines(aVIC);
  shown = true;
}

void TKvViewerLines::HideLines(TViewerImageConst aVIC) {
  bool &shown = FLinesVisible[static_cast<int>(aVIC)];
  if (!shown)
    return;
  DrawLines(aVIC);
  shown = false;
}
