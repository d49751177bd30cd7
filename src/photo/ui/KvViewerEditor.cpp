/*
 * Drives the centre view of a viewer from its panel's input. The constructor registers the panel
 * pictures and panels with the viewer's parameters, and routes every panel hook to a handler here.
 * Two modes live in FPanning and FDragVertex. A press starts one, moves update it, and the release
 * of the same button ends it; Escape can also drop a drag. The hook lambdas capture this, so the
 * editor must outlive the panel's use of them.
 */
#include "photo/ui/KvViewerEditor.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "foundation/vrxRound.h"

namespace {
constexpr TViewerImageConst Center = TViewerImageConst::vicCenter;
constexpr TViewerImageConst Down = TViewerImageConst::vicDown;
// How near, in screen pixels, a press must be to grab a vertex: the half
// size of its square.
constexpr int32_t KGrabTolerance = 4;
} // namespace

TKvViewerEditor::TKvViewerEditor(TKvViewer &aViewer, TKvViewerPanel &aPanel, TKvViewerPanel *aDownPanel)
    : FViewer(aViewer), FPanel(aPanel), FDownPanel(aDownPanel) {
  TViewerParams &vp = FViewer.ViewerParams();
  vp.SetImage(Center, &FPanel.Picture());
  vp.SetPanel(Center, &FPanel);
  if (FDownPanel) {
    vp.SetImage(Down, &FDownPanel->Picture());
    vp.SetPanel(Down, FDownPanel);
  }
  // Mouse hooks arrive with positions already in picture pixels, the same space the viewer's
  // screen coordinates use here.
  FPanel.SetOnMousePress([this](QMouseEvent *e, QPoint at) { Press(e, at); });
  FPanel.SetOnMouseMove([this](QMouseEvent *e, QPoint at) { Move(e, at); });
  FPanel.SetOnMouseRelease([this](QMouseEvent *e, QPoint at) { Release(e, at); });
  FPanel.SetOnDoubleClick([this](QMouseEvent *, QPoint at) { DoubleClick(at); });
  FPanel.SetOnWheel([this](QWheelEvent *e, QPoint at) {
    // Only the vertical wheel counts. A delta of zero zooms neither way, but the mark is still
    // shown again.
    const int d = e->angleDelta().y();
    if (d > 0)
      FViewer.ZoomIn(at.x(), at.y(), FViewer.ViewerSettings().ZoomInFactor());
    else if (d < 0)
      FViewer.ZoomOut(at.x(), at.y(), FViewer.ViewerSettings().ZoomOutFactor());
    FViewer.Mark().ShowMarkCenter();
    e->accept();
  });
  FPanel.SetOnKey([this](QKeyEvent *e) { Key(e); });
  // A resize renders both bound views again through Render.
  FPanel.SetOnResize([this] { Render(); });
}

void TKvViewerEditor::Render() {
  // With no raster loaded there is nothing to lay out, so a resize before a photo does nothing.
  if (!FViewer.Raster())
    return;
  FViewer.PrepareToDraw(Center);
  FViewer.Draw(Center);
  if (FDownPanel) {
    FViewer.PrepareToDraw(Down);
    FViewer.Draw(Down);
    // The detail view is drawn before the marks are shown, so both marks land on the fresh
    // pictures.
    FViewer.Mark().ShowMarkDown(false);
  }
  FViewer.Mark().ShowMarkCenter();
}

RPointDbl TKvViewerEditor::ToImage(QPoint aAt) const {
  // Inverts the view's mapping: screen pixel divided by scale, plus the visible rectangle's top
  // left. At scale 2 with Left 100 and Top 50, pixel (40, 10) gives image point (120, 55).
  const RRectDbl r = FViewer.ViewerParams().GetRect(Center);
  const double s = FViewer.GetScale(Center);
  return RPointDbl{aAt.x() / s + r.Left, aAt.y() / s + r.Top};
}

QPoint TKvViewerEditor::MarkScreen() const { return FViewer.Mark().GetMarkScreenPos(Center); }

void TKvViewerEditor::PlaceMark(QPoint aAt) {
  TViewerMarkRaster &mark = FViewer.Mark();
  // The mark is hidden at its old place before anything moves. The detail view is recentred on the
  // click first, so its mark can follow.
  mark.HideMarkCenter();
  if (FDownPanel) {
    FViewer.MoveVICRectToVICXY(Down, Center, aAt.x(), aAt.y());
    FViewer.PrepareToDraw(Down);
    FViewer.Draw(Down);
  }
  mark.MoveMarkToXY(Center, aAt.x(), aAt.y());
  mark.ShowMarkCenter();
  if (FDownPanel)
    mark.ShowMarkDown(false);
}

void TKvViewerEditor::Press(QMouseEvent *aEvent, QPoint aAt) {
  // Also rejects a NaN scale, since the comparison then fails; with no laid-out picture, presses
  // are ignored.
  if (!(FViewer.GetScale(Center) > 0))
    return;
  if (aEvent->button() == Qt::MiddleButton) {
    FPanning = true;
    // Records where the pan began; Move and Release shift the view by the distance from this
    // point.
    FViewer.SetVICStartMovePointOnVIC(Center, Center, aAt.x(), aAt.y());
    return;
  }
  if (aEvent->button() != Qt::LeftButton)
    return;
  RPointDbl v;
  // A vertex is grabbed only within KGrabTolerance pixels. The flag argument selects region
  // vertices rather than line vertices.
  if (FVertexEdit != TVertexEdit::None &&
      FViewer.FindVertexAt(aAt.x(), aAt.y(), KGrabTolerance, FVertexEdit == TVertexEdit::Regions, v)) {
    FDragVertex = true;
    FDragStart = v;
    if (FVertexEdit == TVertexEdit::Regions)
      FViewer.FillLineKeeperFromRegions(v);
    else
      FViewer.FillLineKeeper(v);
    FViewer.ViewerLines().ShowLines(Center);
    return;
  }
  // A left press away from any vertex, or with vertex editing off, places the mark.
  PlaceMark(aAt);
}

void TKvViewerEditor::Move(QMouseEvent *, QPoint aAt) {
  if (FPanning) {
    // While panning, the existing picture is only shifted with the mouse; the full render waits
    // for the release.
    FViewer.MoveVICScreenToVICXY(Center, Center, aAt.x(), aAt.y());
    return;
  }
  if (FDragVertex)
    FViewer.MoveRubberBands(ToImage(aAt));
}

void TKvViewerEditor::EndVertexDrag(bool aCommit, QPoint aAt) {
  // The lines are hidden while they still match what was drawn, before the vertex changes. They
  // are then deleted, and the redraw shows the result.
  FDragVertex = false;
  FViewer.ViewerLines().HideLines(Center);
  if (aCommit) {
    const RPointDbl to = ToImage(aAt);
    if (FVertexEdit == TVertexEdit::Regions)
      FViewer.ChangeVertexInRegions(to);
    else
      FViewer.ChangeVertexInLines(to);
  }
  FViewer.ViewerLines().DeleteLines();
  FViewer.ReDraw(Center);
  FViewer.Mark().ShowMarkCenter();
  // Only a committed move is reported, and only after the view is drawn again.
  if (aCommit && FOnVertexMoved)
    FOnVertexMoved();
}

void TKvViewerEditor::Release(QMouseEvent *aEvent, QPoint aAt) {
  // Only the middle button's release ends a pan, and only the left button's release ends a drag.
  // Other buttons change nothing.
  if (FPanning && aEvent->button() == Qt::MiddleButton) {
    FPanning = false;
    FViewer.MoveVICScreenToVICXY(Center, Center, aAt.x(), aAt.y());
    FViewer.PrepareToDraw(Center);
    FViewer.Draw(Center);
    FViewer.Mark().ShowMarkCenter();
    return;
  }
  if (FDragVertex && aEvent->button() == Qt::LeftButton)
    EndVertexDrag(true, aAt);
}

void TKvViewerEditor::DoubleClick(QPoint aAt) {
  if (!(FViewer.GetScale(Center) > 0))
    return;
  PlaceMark(aAt);
  // The point is looked up at the mark just placed. The hook receives -1 when no point is there.
  const int32_t id = FViewer.FindPoint();
  if (FOnPickPoint)
    FOnPickPoint(id);
}

void TKvViewerEditor::Key(QKeyEvent *aEvent) {
  // Keyboard zoom centres on the mark's screen position, not on the cursor.
  const QPoint m = MarkScreen();
  switch (aEvent->key()) {
  case Qt::Key_Plus:
  // '=' zooms in just as '+' does.
  case Qt::Key_Equal:
    FViewer.ZoomIn(m.x(), m.y(), FViewer.ViewerSettings().ZoomInFactor());
    FViewer.Mark().ShowMarkCenter();
    break;
  case Qt::Key_Minus:
    FViewer.ZoomOut(m.x(), m.y(), FViewer.ViewerSettings().ZoomOutFactor());
    FViewer.Mark().ShowMarkCenter();
    break;
  case Qt::Key_Escape:
    // Escape is accepted even when no drag is running, so it never reaches the parent.
    if (FDragVertex)
      EndVertexDrag(false, QPoint());
    break;
  default:
    // Other keys are left unaccepted, so Qt passes them on to the parent widget.
    aEvent->ignore();
    return;
  }
  aEvent->accept();
}
