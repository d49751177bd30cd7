#pragma once
// The mouse and keys of the image project viewer's centre view: the wheel
// zooms about the cursor, the middle button pans (the old picture follows
// the mouse and the view is rendered once at the release), a left click
// puts the measuring mark there and centres the detail view on it, a double
// click picks the measured point at the mark, "+" and "-" zoom about the
// mark, and with vertex editing on a left drag from a vertex of a directing
// line or a transformation region moves it with rubber bands; Escape drops
// a drag without changing anything.
#include <QPoint>

#include <cstdint>
#include <functional>

#include "photo/ui/KvViewer.h"
#include "photo/ui/KvViewerPanel.h"

class TKvViewerEditor {
public:
  using TPickEvent = std::function<void(int32_t aID)>;
  // What a left drag from a vertex edits.
  enum class TVertexEdit : int { None, Lines, Regions };

  // Binds the centre view of aViewer to aPanel (its image becomes the
  // panel's picture) and, when given, the detail view to aDownPanel.
  TKvViewerEditor(TKvViewer &aViewer, TKvViewerPanel &aPanel, TKvViewerPanel *aDownPanel = nullptr);

  // Lays out and renders the bound views (after a resize or a new photo).
  void Render();

  TVertexEdit VertexEdit() const { return FVertexEdit; }
  void SetVertexEdit(TVertexEdit aValue) { FVertexEdit = aValue; }
  bool Dragging() const { return FDragVertex; }
  // Fired with the ID of the point picked by a double click (-1: none).
  void SetOnPickPoint(TPickEvent aEvent) { FOnPickPoint = std::move(aEvent); }
  // Fired after a vertex was moved and the view rendered again.
  void SetOnVertexMoved(TEvent aEvent) { FOnVertexMoved = std::move(aEvent); }

private:
  void Press(QMouseEvent *aEvent, QPoint aAt);
  void Move(QMouseEvent *aEvent, QPoint aAt);
  void Release(QMouseEvent *aEvent, QPoint aAt);
  void DoubleClick(QPoint aAt);
  void Key(QKeyEvent *aEvent);
  void PlaceMark(QPoint aAt);
  RPointDbl ToImage(QPoint aAt) const;
  QPoint MarkScreen() const;
  void EndVertexDrag(bool aCommit, QPoint aAt);

  TKvViewer &FViewer;
  TKvViewerPanel &FPanel;
  TKvViewerPanel *FDownPanel;
  TVertexEdit FVertexEdit = TVertexEdit::None;
  bool FPanning = false;
  bool FDragVertex = false;
  RPointDbl FDragStart;
  TPickEvent FOnPickPoint;
  TEvent FOnVertexMoved;
};
