// The points page's pointer, wheel and keys, and its limit-box, measuring and
// intensity panels.
#include "points/ui/QsPointsFrme.h"

#include "foundation/ui/vrxCursors.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxGraphics.h"
#include "foundation/vrxRound.h"
#include "platform/Locale.h"
#include "points/QsInterface.h"
#include "points/QsLevels.h"
#include "points/QsObjectsTypes.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "points/ui/QsHistoImage.h"
#include "points/ui/QsPointsMarks.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// Button set passed to ShowDlg for the single error message CreateCube shows.
constexpr uint16_t kBtnOk = 4;

// Fixed notation with aDecimals decimals and the program's separator.
QString FixedText(double aValue, int aDecimals) {
  // QString::number always writes '.', whatever the locale, so the separator is swapped
  // afterwards: 2.5 with 4 decimals becomes "2.5000", or "2,5000" when the program's separator is
  // a comma.
  QString t = QString::number(aValue, 'f', aDecimals);
  return t.replace(QLatin1Char('.'), QLatin1Char(platform::DecimalSeparator()));
}

// Trims the text and normalises its separator before the locale parse. Unlike ReadInt it leaves
// focus alone, so each caller decides what to do with a bad field: CreateCube focuses it,
// UnitsChanged skips it.
bool ReadFloat(const QLineEdit *aField, double &aValue) {
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aField->text().trimmed().toStdString()), aValue);
}

// On bad text QString::toInt gives 0 and ok stays false. The field then takes focus with its text
// selected, so the user can retype it at once.
bool ReadInt(QLineEdit *aField, int32_t &aValue) {
  bool ok = false;
  aValue = aField->text().trimmed().toInt(&ok);
  if (!ok) {
    aField->setFocus();
    aField->selectAll();
  }
  return ok;
}

// Maps the direction code from CheckSelectRangeVertex to a resize cursor: 0, 1 and 2 get their own
// shapes, and every other value gets the horizontal one.
Qt::CursorShape SizingCursor(int32_t aDirection) {
  switch (aDirection) {
  case 0:
    return Qt::SizeBDiagCursor;
  case 1:
    return Qt::SizeVerCursor;
  case 2:
    return Qt::SizeFDiagCursor;
  default:
    return Qt::SizeHorCursor;
  }
}

} // namespace

// The four commands that a mouse drag returns to reset FSaveCommand to selection. Pan, rotate and
// vertex moving fall to the default, so they keep the value their caller saved just before.
void TQsPointsFrame::SetCommand(TQsCommand aCommand) {
  switch (aCommand) {
  case TQsCommand::qscmdSelect:
  case TQsCommand::qscmdMeasuring:
  case TQsCommand::qscmdRegisterScan:
  case TQsCommand::qscmdPlaceRegion:
    FSaveCommand = TQsCommand::qscmdSelect;
    // The arrow for selection; a fine cross for placing points, a cross in a
    // ring for picking a target.
    if (aCommand == TQsCommand::qscmdSelect)
      pnlPanelGL->setCursor(Qt::ArrowCursor);
    else
      pnlPanelGL->setCursor(ResourceCursor(aCommand == TQsCommand::qscmdRegisterScan ? TResourceCursor::crSelector2
                                                                                    : TResourceCursor::crSelector));
    // Override cursors stack, and the loop pops every level so that the panel cursor set above is
    // the one shown.
    while (QApplication::overrideCursor())
      QApplication::restoreOverrideCursor();
    break;
  default:
    break;
  }
  // Every command is stored, including the temporary drag commands that have no cursor case above.
  FCommand = aCommand;
}

// Only the GL panel's events are taken, and only once the interface and its viewer keeper exist.
// Mouse and context-menu events are consumed so that the panel never sees them, while Leave and
// Resize go on to the base filter.
bool TQsPointsFrame::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aObject != pnlPanelGL || !QsInterface || !QsInterface->ViewerKeeper())
    return QWidget::eventFilter(aObject, aEvent);
  switch (aEvent->type()) {
  case QEvent::MouseButtonPress:
    PanelMouseDown(static_cast<QMouseEvent *>(aEvent));
    return true;
  case QEvent::MouseMove:
    PanelMouseMove(static_cast<QMouseEvent *>(aEvent));
    return true;
  case QEvent::MouseButtonRelease:
    PanelMouseUp(static_cast<QMouseEvent *>(aEvent));
    return true;
  case QEvent::MouseButtonDblClick:
    PanelDoubleClick(static_cast<QMouseEvent *>(aEvent));
    return true;
  case QEvent::Leave:
    PanelMouseLeave();
    break;
  case QEvent::ContextMenu:
    // The menu opens only after a right press on the panel armed the flag in PanelMouseDown.
    // Clearing it means a context-menu event with no new right press is swallowed without a menu.
    if (FPopupAllowed) {
      FPopupAllowed = false;
      pmMenu->popup(static_cast<QContextMenuEvent *>(aEvent)->globalPos());
    }
    return true;
  case QEvent::Resize:
    // Deferred to the event loop, so the view is updated after the resize has been processed
    // rather than in the middle of it.
    if (QsInterface->Enabled())
      QTimer::singleShot(0, this, [this] { UpdateActiveView(); });
    break;
  default:
    break;
  }
  return QWidget::eventFilter(aObject, aEvent);
}

// The views' cameras, picking and handles work in framebuffer pixels; the
// pointer comes in device-independent units, larger than a pixel on a scaled
// screen.
QPoint TQsPointsFrame::PanelPixel(const QPointF &aPosition) const {
  // Example: with ratio 1.5, the position (10.4, 7.0) becomes floor(15.6), floor(10.5) = (15, 10).
  const double ratio = pnlPanelGL->devicePixelRatioF();
  return QPoint(int(std::floor(aPosition.x() * ratio)), int(std::floor(aPosition.y() * ratio)));
}

void TQsPointsFrame::PanelMouseDown(QMouseEvent *aEvent) {
  // Any press cancels a popup armed by an earlier right press.
  FPopupAllowed = false;
  // A second button pressed during a drag starts nothing. The next release, whichever button it
  // comes from, is then ignored by PanelMouseUp.
  if (FMouseMove) {
    FMouseUpSkip = true;
    return;
  }
  // Reset for each new gesture; PanelMouseUp reads it to decide whether a finished rotation needs
  // a full view update.
  FMouseMoved = false;
  // Focus goes to the control list because FrameKeyDown's Delete acts on points only while
  // lstbxControl holds focus.
  lstbxControl->setFocus();
  const QPoint at = PanelPixel(aEvent->position());
  const int x = at.x(), y = at.y();
  TQsViewer *v = ActiveViewer();
  if (!v)
    return;
  if (aEvent->button() == Qt::RightButton) {
    // The right button only arms the popup; the context-menu event that follows opens it in
    // eventFilter.
    FPopupAllowed = true;
    return;
  }
  if (aEvent->button() == Qt::MiddleButton) {
    // The middle button pans from any command. The current command is saved so that EndPan can
    // restore it through SetCommand.
    FMouseMove = true;
    FSaveCommand = FCommand;
    SetCommand(TQsCommand::qscmdPan);
    StartPan(x, y);
    return;
  }
  if (aEvent->button() != Qt::LeftButton)
    return;
  TQsObjectKeeper &objects = *QsInterface->Objects();
  // Ctrl with the left button rotates a 3D view even while measuring or placing a region. In
  // Select a plain left press already reaches StartRotate, so Ctrl is not needed there.
  const bool ctrlRotate = (aEvent->modifiers() & Qt::ControlModifier) && FCommand != TQsCommand::qscmdSelect &&
                          FCommand != TQsCommand::qscmdRotate && v->Style() == TQsViewerStyle::vs3D;
  if (!ctrlRotate) {
    switch (FCommand) {
    case TQsCommand::qscmdMeasuring: {
      TQsMeasuring &m = *objects.Measuring();
      // A finished measurement is thrown away, so this click starts a new one.
      if (m.Fixed())
        m.Clear();
      // With vertices already placed: at type index 1 each click pins the moving end by
      // duplicating it, so another segment starts. At any other index the click fixes the
      // measurement.
      if (m.VertexCount() > 0) {
        if (cmbxMeasuringType->currentIndex() == 1)
          m.AddVertex(m.LastVertex());
        else
          m.SetFixed(true);
      } else {
        RPoint3DDbl p;
        // The first click adds two vertices at one spot: the first stays anchored and the second
        // follows the pointer in PanelMouseMove. If the pointer hits nothing, nothing is added.
        if (v->GetCursorPosition(x, y, p, true)) {
          m.AddVertex(p);
          m.AddVertex(p);
        }
      }
      RedrawActiveView();
      return;
    }
    case TQsCommand::qscmdPlaceRegion: {
      TQsSelectRange &r = *objects.SelectRegion();
      RPoint3DDbl p;
      v->GetCursorPosition(x, y, p, false);
      // Each later click pins the moving vertex and adds a new moving one. The polygon therefore
      // always holds its clicked vertices plus one, which FinishRegion relies on.
      if (r.VertexCount() > 0) {
        r.SetLastVertex(p);
        r.AddVertex(p);
      } else {
        r.AddVertex(p);
        r.AddVertex(p);
        r.CloseRegion();
      }
      RedrawActiveView();
      return;
    }
    case TQsCommand::qscmdSelect:
      // In a fixed 2D view a left press never rotates. It either grabs a select-range vertex under
      // the pointer or does nothing.
      if (IsFixed2DView()) {
        int32_t direction = 0;
        if (v->CheckSelectRangeVertex(x, y, direction)) {
          FMouseMove = true;
          FSaveCommand = FCommand;
          SetCommand(TQsCommand::qscmdMoveSelectRegionVertex);
          pnlPanelGL->setCursor(SizingCursor(direction));
        }
        return;
      }
      break;
    default:
      // Every other command ignores a plain left press; only Ctrl-rotation gets past this switch
      // to StartRotate.
      return;
    }
  }
  StartRotate(x, y);
}

// Saves the current command for PanelMouseUp to restore, and gives the viewer the start pixel that
// its Rotate calls measure from.
void TQsPointsFrame::StartRotate(int aX, int aY) {
  FMouseMove = true;
  FSaveCommand = FCommand;
  SetCommand(TQsCommand::qscmdRotate);
  FMousePoint = QPoint(aX, aY);
  pnlPanelGL->setCursor(Qt::CrossCursor);
  if (TQsViewer *v = ActiveViewer())
    v->SetStartMovePoint(aX, aY);
}

// Does not set FMouseMove or FSaveCommand; the middle-button press sets both before calling it.
void TQsPointsFrame::StartPan(int aX, int aY) {
  pnlPanelGL->setCursor(ResourceCursor(TResourceCursor::crHandGrab));
  FMousePoint = QPoint(aX, aY);
  if (TQsViewer *v = ActiveViewer())
    v->SetStartMovePoint(aX, aY);
}

// The full UpdateActiveView follows the quick moves of MoveScreenToXY made during the drag.
void TQsPointsFrame::EndPan() {
  pnlPanelGL->setCursor(Qt::ArrowCursor);
  SetCommand(FSaveCommand);
  UpdateActiveView();
}

void TQsPointsFrame::PanelMouseMove(QMouseEvent *aEvent) {
  const QPoint at = PanelPixel(aEvent->position());
  const int x = at.x(), y = at.y();
  TQsViewer *v = ActiveViewer();
  if (!v)
    return;
  TQsObjectKeeper &objects = *QsInterface->Objects();
  switch (FCommand) {
  case TQsCommand::qscmdSelect:
    if (IsFixed2DView()) {
      int32_t direction = 0;
      pnlPanelGL->setCursor(v->CheckSelectRangeVertex(x, y, direction) ? SizingCursor(direction)
                                                                       : Qt::ArrowCursor);
    }
    break;
  case TQsCommand::qscmdRotate:
    // Only a drag in a 3D view rotates and marks FMouseMoved. Returning skips the coordinate
    // readout while rotating.
    if (FMouseMove && v->Style() == TQsViewerStyle::vs3D) {
      FMouseMoved = true;
      v->Rotate(x, y);
      return;
    }
    break;
  case TQsCommand::qscmdPan:
    if (FMouseMove)
      v->MoveScreenToXY(x, y);
    break;
  case TQsCommand::qscmdMeasuring: {
    TQsMeasuring &m = *objects.Measuring();
    RPoint3DDbl p;
    // The rubber-band end follows the pointer only while the measurement is open and has vertices,
    // and never while the viewer is drawing.
    if (!v->Drawing() && !m.Fixed() && m.VertexCount() > 0 && v->GetCursorPosition(x, y, p, true)) {
      m.SetLastVertex(p);
      RedrawActiveView();
    }
    break;
  }
  case TQsCommand::qscmdPlaceRegion: {
    TQsSelectRange &r = *objects.SelectRegion();
    if (!v->Drawing() && r.VertexCount() > 0) {
      RPoint3DDbl p;
      v->GetCursorPosition(x, y, p, false);
      r.SetLastVertex(p);
      RedrawActiveView();
    }
    break;
  }
  case TQsCommand::qscmdMoveSelectRegionVertex:
    if (FMouseMove && !v->Drawing())
      v->SetSelectRangeVertex(x, y);
    break;
  default:
    break;
  }
  // The coordinate readout is skipped while the viewer draws, like the other updates above.
  if (!v->Drawing())
    ShowCursorCoordinates(x, y);
}

void TQsPointsFrame::ShowCursorCoordinates(int aX, int aY) {
  TQsViewer *v = ActiveViewer();
  RPoint3DDbl p;
  QString x, y, z;
  // Positions are scaled by the units factor and shown with four decimals. With factor 1, X = 2.5
  // shows as 2.5000.
  if (v->GetCursorPosition(aX, aY, p, true)) {
    const double f = QsInterface->Settings()->ViewerUnitsFactor();
    x = FixedText(p.X * f, 4);
    y = FixedText(p.Y * f, 4);
    z = FixedText(p.Z * f, 4);
  } else {
    // The placeholder uses the same separator as real values, so its width matches a shown number.
    x = y = z = QStringLiteral("-") + QLatin1Char(platform::DecimalSeparator()) + QStringLiteral("----");
  }
  stsbrPanels[3]->setText(QStringLiteral(" Coordinates X: ") + x + QStringLiteral("  Y: ") + y +
                          QStringLiteral("  Z: ") + z);
}

void TQsPointsFrame::PanelMouseUp(QMouseEvent *aEvent) {
  // This release belongs to a button pressed during a drag, and the drag goes on.
  if (FMouseUpSkip) {
    FMouseUpSkip = false;
    return;
  }
  // Any release ends dragging, but rotate, pan and vertex moving restore their saved command only
  // on their own button.
  FMouseMove = false;
  switch (FCommand) {
  case TQsCommand::qscmdRotate:
    if (aEvent->button() == Qt::LeftButton) {
      SetCommand(FSaveCommand);
      // A click without motion just restores the command; only a real rotation costs a full view
      // update.
      if (FMouseMoved)
        UpdateActiveView();
    }
    break;
  case TQsCommand::qscmdPan:
    if (aEvent->button() == Qt::MiddleButton)
      EndPan();
    break;
  case TQsCommand::qscmdRegisterScan:
    // A mark picked: back to selecting; nothing under the pointer: pick again.
    if (FMarks) {
      const QPoint at = PanelPixel(aEvent->position());
      if (FMarks->PickMark(at.x(), at.y()))
        SetCommand(TQsCommand::qscmdSelect);
    }
    break;
  case TQsCommand::qscmdMoveSelectRegionVertex:
    if (aEvent->button() == Qt::LeftButton) {
      UpdateActiveView();
      SetCommand(FSaveCommand);
    }
    break;
  default:
    break;
  }
}

// Leaving the panel ends a middle-button pan. A rotation is not ended this way.
void TQsPointsFrame::PanelMouseLeave() {
  if (FCommand == TQsCommand::qscmdPan && FMouseMove) {
    EndPan();
    FMouseMove = false;
  }
}

void TQsPointsFrame::PanelDoubleClick(QMouseEvent *aEvent) {
  // The double-click comes in place of the second press: the first press
  // placed its vertex, and the double-click closes the polygon there.
  if (FCommand == TQsCommand::qscmdPlaceRegion) {
    if (aEvent->button() == Qt::LeftButton)
      FinishRegion(true);
    return;
  }
  // The centre is taken from FMousePoint, the pixel of the last press that started a rotation or
  // pan. For a double-click in a 3D selection, that is its first press.
  if (TQsViewer *v = ActiveViewer())
    v->Set3DCenter(FMousePoint.x(), FMousePoint.y());
  FMouseMoved = true;
}

void TQsPointsFrame::ZoomAll() {
  // With no scans there is nothing to fit.
  if (QsInterface->PointsCatalogs()->Count() == 0)
    return;
  if (TQsViewer *v = ActiveViewer()) {
    v->FitScale();
    UpdateActiveView();
  }
}

// Sees events for every widget, so a pan can end even when the release or move happens outside the
// panel.
void TQsPointsFrame::ApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled) {
  (void)aHandled;
  const bool panning = FCommand == TQsCommand::qscmdPan && FMouseMove;
  switch (aEvent->type()) {
  case QEvent::MouseButtonRelease: {
    auto *e = static_cast<QMouseEvent *>(aEvent);
    if (panning && e->button() == Qt::MiddleButton) {
      const QPoint p = pnlPanelGL->mapFromGlobal(e->globalPosition().toPoint());
      // A middle release outside the panel's rectangle ends the pan here, since the panel's own
      // filter handles releases inside it.
      if (p.x() < 0 || p.x() >= pnlPanelGL->width() || p.y() < 0 || p.y() >= pnlPanelGL->height()) {
        FMouseMove = false;
        EndPan();
      }
    }
    break;
  }
  case QEvent::MouseMove:
    if (panning) {
      const QPoint p = mapFromGlobal(static_cast<QMouseEvent *>(aEvent)->globalPosition().toPoint());
      // Moves are tested against the whole page, not the panel, and the edge itself (0) counts as
      // outside.
      if (p.x() <= 0 || p.x() >= width() || p.y() <= 0 || p.y() >= height()) {
        FMouseMove = false;
        EndPan();
      }
    }
    break;
  case QEvent::Wheel: {
    // A wheel over the panel gives focus to the control list, so page keys keep working. Over the
    // point list, the widget under the wheel takes focus.
    auto *w = qobject_cast<QWidget *>(aReceiver);
    if (w && (w == pnlPanelGL || pnlPanelGL->isAncestorOf(w)))
      lstbxControl->setFocus();
    else if (w && (w == pnlPolintList || pnlPolintList->isAncestorOf(w)))
      w->setFocus();
    break;
  }
  default:
    break;
  }
}

void TQsPointsFrame::FrmMouseWheel(QObject *, Qt::KeyboardModifiers aShift, int aWheelDelta, const QPoint &aMousePos,
                                   bool &aHandled) {
  TQsViewer *v = ActiveViewer();
  if (!v)
    return;
  // Wheel events arrive with global positions, and only those over the panel zoom.
  const QPoint p = pnlPanelGL->mapFromGlobal(aMousePos);
  if (!pnlPanelGL->rect().contains(p))
    return;
  QPoint at = PanelPixel(p);
  // A 3D view always zooms about the panel's centre in pixels; other styles zoom about the
  // pointer.
  if (v->Style() == TQsViewerStyle::vs3D)
    at = QPoint(pnlPanelGL->PixelWidth() / 2, pnlPanelGL->PixelHeight() / 2);
  // Marked handled before the notch check, so partial wheel deltas are swallowed as well.
  aHandled = true;
  const int notches = FWheelNotches.Add(aWheelDelta);
  if (notches == 0)
    return;
  // Ctrl gives a finer step. Two plain notches zoom by 1.3² = 1.69, one notch back by 1/1.3 ≈
  // 0.77, and one Ctrl notch by 1.06.
  const double factor = (aShift & Qt::ControlModifier) ? 1.06 : 1.3;
  ZoomAt(at, std::pow(factor, notches));
}

void TQsPointsFrame::ZoomAt(const QPoint &aPoint, double aFactor) {
  // Stopping and restarting the timer zooms at once on each step but postpones the timer's update
  // until the steps stop coming.
  tmrUpdateView->stop();
  TQsViewer *v = ActiveViewer();
  if (!v)
    return;
  v->Zoom(aPoint.x(), aPoint.y(), aFactor);
  // Records which viewer the pending timer update belongs to.
  FViewerUpdateNumber = v->Number();
  tmrUpdateView->start();
}

void TQsPointsFrame::FrameKeyDown(QObject *, int &aKey, Qt::KeyboardModifiers aShift) {
  TQsViewer *v = ActiveViewer();
  TQsObjectKeeper &objects = *QsInterface->Objects();
  // Exactly Control with no other modifier: Ctrl+Shift+C, for one, does not copy.
  const bool ctrl = (aShift & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) ==
                    Qt::ControlModifier;
  // The focused control of the page's own window: keys reach the page only
  // from that window, and it keeps its focused control while another
  // window is active.
  QWidget *focus = window()->focusWidget();
  switch (aKey) {
  case Qt::Key_Backspace:
    if (FCommand == TQsCommand::qscmdPlaceRegion) {
      objects.SelectRegion()->UnDoLastVertex();
      RedrawActiveView();
    }
    break;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // Enter in an intensity field applies the levels. The flag tells ApplyLevels which field wins
    // when min exceeds max.
    if (focus == edtMinI)
      ApplyLevels(false);
    else if (focus == edtMaxI)
      ApplyLevels(true);
    else if (FCommand == TQsCommand::qscmdPlaceRegion)
      FinishRegion(true);
    break;
  case Qt::Key_Escape:
    // Escape acts on the first case that applies: stop drawing, close a measurement, finish a
    // region, then leave any other command.
    if (v && v->Drawing()) {
      v->StopDraw();
      DrawOverview();
    } else if (FCommand == TQsCommand::qscmdMeasuring) {
      SetCommand(TQsCommand::qscmdSelect);
      objects.Measuring()->Close();
      RedrawActiveView();
    } else if (FCommand == TQsCommand::qscmdPlaceRegion) {
      // Escape keeps a region of three or more clicked vertices, as Enter does; a smaller one is
      // cleared by FinishRegion.
      FinishRegion(true);
    } else if (FCommand != TQsCommand::qscmdSelect) {
      FMouseMove = false;
      SetCommand(TQsCommand::qscmdSelect);
      RedrawActiveView();
    }
    break;
  case Qt::Key_Delete: {
    // Points are deleted only while selecting, with the region shown and the control list focused.
    const bool points =
        focus == lstbxControl && FCommand == TQsCommand::qscmdSelect && objects.SelectRegion()->Visible();
    const bool marks = FMarks && FMarks->MarksMode();
    // One command: under a drawing only the last one pushed waits for its
    // end, and the marks' question is no more asked inside it than the rest.
    if (points || marks)
      PushAction([this, points, marks] {
        if (points) {
          // The close box names what holds the program by the ribbon's name.
          NameRunningCommand(QStringLiteral("Delete Points"));
          ActionDeletePoints();
        }
        if (marks && FMarks)
          FMarks->RemoveSelectedMarks();
      });
    break;
  }
  case Qt::Key_0:
    if (ctrl)
      ZoomAll();
    break;
  case Qt::Key_C:
    if (ctrl)
      PushAction([this] {
        // The close box names what holds the program by the ribbon's name.
        NameRunningCommand(QStringLiteral("Copy Points"));
        ActionCopyPoints();
      });
    break;
  case Qt::Key_O:
    if (ctrl && v) {
      // Ctrl+O switches to orthographic projection in any view style.
      v->ViewerParams()->SetPerspective(false);
      // "Create Orthophotomap" follows the projection of the active view.
      Fire(FOnViewerChangeActive);
      UpdateActiveView();
    }
    break;
  case Qt::Key_P:
    if (ctrl && v) {
      // Ctrl+P sets perspective only in 3D, but fires the change and updates the view in either
      // style.
      if (v->Style() == TQsViewerStyle::vs3D)
        v->ViewerParams()->SetPerspective(true);
      Fire(FOnViewerChangeActive);
      UpdateActiveView();
    }
    break;
  case Qt::Key_Z:
    if (ctrl)
      PushAction([this] {
        // The close box names what holds the program by the ribbon's name.
        NameRunningCommand(QStringLiteral("Undo"));
        ActionUnDo();
      });
    break;
  case Qt::Key_F5:
    UpdateViewForce();
    break;
  default:
    break;
  }
}

// Showing the region saves the view's style and switches it to 2D; hiding restores that saved
// style and clears the region. The calls must alternate for the saved style to be the right one.
void TQsPointsFrame::SelectRegionVisible() {
  if (!QsInterface) // the module is being freed
    return;
  TQsViewer *v = ActiveViewer();
  TQsSelectRange &r = *QsInterface->Objects()->SelectRegion();
  if (!v)
    return;
  // Reads the region's visibility as already changed by its caller.
  if (r.Visible()) {
    QsInterface->SaveParams()->SetViewerStyle(v->Style());
    v->SetStyle(TQsViewerStyle::vs2D);
  } else {
    v->SetStyle(QsInterface->SaveParams()->ViewerStyle());
    r.ClearRegion();
  }
}

// --- limit box ------------------------------------------------------------------

void TQsPointsFrame::SetLimitFields(const RBox3DDbl &aBox, int aDecimals) {
  // The values and fields are listed in the same order, so index i pairs each bound with its
  // field.
  const double values[6] = {aBox.X1, aBox.X2, aBox.Y1, aBox.Y2, aBox.Z1, aBox.Z2};
  QLineEdit *fields[6] = {edtXMin, edtXMax, edtYMin, edtYMax, edtZMin, edtZMax};
  const double scale = std::pow(10.0, aDecimals);
  const double units = QsInterface->Settings()->ViewerUnitsFactor();
  for (int i = 0; i < 6; ++i) {
    // Rounds in display units. With units 1 and 4 decimals, 1.23456 × 10⁴ = 12345.6 rounds to
    // 12346 and shows as 1.2346.
    const double v = RoundHalfEven(values[i] * units * scale) / scale;
    fields[i]->setText(QString::fromStdString(platform::FloatToStrGeneral(v)));
  }
  // Remembers the factor the fields were written in, so UnitsChanged can convert them back.
  FLimitFieldsUnits = units;
}

void TQsPointsFrame::UnitsChanged() {
  if (!QsInterface) // the module is being freed
    return;
  const double units = QsInterface->Settings()->ViewerUnitsFactor();
  const QString unit = QsInterface->Settings()->ViewerUnits() == 1 ? QStringLiteral("mm") : QStringLiteral("m");
  lblLimitBoxUnits->setText(unit);
  lblLengthUnits->setText(unit);
  // What the fields show (the scans' range, a box being typed) is converted,
  // not replaced; a field that holds no number is left as it is.
  constexpr double kMicrometres = 1e6;
  for (QLineEdit *field : {edtXMin, edtXMax, edtYMin, edtYMax, edtZMin, edtZMax}) {
    double v = 0;
    if (!ReadFloat(field, v))
      continue;
    // Field value / old factor gives metres, rounded to the micrometre to drop float noise, then ×
    // new factor. Old factor 1 and new factor 1000 turn "1.5" into 1500.
    const double metres = RoundHalfEven(v / FLimitFieldsUnits * kMicrometres) / kMicrometres;
    field->setText(QString::fromStdString(platform::FloatToStrGeneral(metres * units)));
  }
  FLimitFieldsUnits = units;
  // Rewrites the length field in the new units.
  MeasuringChanged();
}

void TQsPointsFrame::LimitBoxChanged() {
  if (!QsInterface) // the module is being freed
    return;
  const TQsLimitBox &box = *QsInterface->Objects()->LimitBox();
  // The fields follow the box even while it is hidden.
  SetLimitFields(box.Range(), 4);
  // A hidden box neither limits nor shows in the views.
  if (!box.Visible())
    return;
  if (TQsViewer *v = ActiveViewer())
    v->UpdateViewProcessCheck();
}

void TQsPointsFrame::CreateCube() {
  QLineEdit *fields[6] = {edtXMin, edtXMax, edtYMin, edtYMax, edtZMin, edtZMax};
  double values[6];
  for (int i = 0; i < 6; ++i) {
    // Stops at the first field that doesn't parse, so earlier fields are not applied either.
    if (!ReadFloat(fields[i], values[i])) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kBtnOk);
      fields[i]->setFocus();
      return;
    }
  }
  // The fields are in the page's units; the box is in metres.
  const double units = QsInterface->Settings()->ViewerUnitsFactor();
  // Converts each bound from the page's units to metres before storing it.
  for (double &v : values)
    v /= units;
  TQsLimitBox &box = *QsInterface->Objects()->LimitBox();
  box.SetRange(RBox3DDbl{values[0], values[1], values[2], values[3], values[4], values[5]});
  box.SetVisible(true);
  UpdateActiveView();
}

void TQsPointsFrame::CreateRegion() {
  TQsSelectRange &r = *QsInterface->Objects()->SelectRegion();
  // The region is hidden, cleared and shown again empty before placement starts.
  if (r.Visible())
    r.SetVisible(false);
  r.ClearRegion();
  r.SetVisible(true);
  SetCommand(TQsCommand::qscmdPlaceRegion);
  UpdateActiveView();
}

void TQsPointsFrame::FinishRegion(bool aRedraw) {
  // The last vertex follows the pointer, wherever it went: the polygon ends
  // at the last vertex the user clicked. Fewer than three make no region.
  TQsSelectRange &r = *QsInterface->Objects()->SelectRegion();
  // One vertex always follows the pointer, so four vertices mean three clicked ones. Three clicks
  // leave a triangle once the moving vertex is deleted; two clicks clear the region.
  if (r.VertexCount() < 4) {
    r.ClearRegion();
    r.SetVisible(false);
  } else {
    r.DeleteLastVertex();
  }
  SetCommand(TQsCommand::qscmdSelect);
  if (aRedraw)
    RedrawActiveView();
}

void TQsPointsFrame::ImportRegion() {
  // An empty name means the dialog was cancelled.
  const QString file = OpenFileName(QStringLiteral("Region File (*.rgn);;All Files (*)"), QStringLiteral("rgn"));
  if (file.isEmpty())
    return;
  QsInterface->ImportRegion(file.toStdString());
  // A successful import shows the limit box, since that is what the import sets.
  if (QsInterface->ErrorCode() == 0) {
    QsInterface->Objects()->LimitBox()->SetVisible(true);
    UpdateActiveView();
  }
}

void TQsPointsFrame::ExportRegion() {
  const QString file =
      SaveFileName(QStringLiteral("Region file (*.rgn);;All files (*)"), QStringLiteral("rgn"), QString());
  if (!file.isEmpty())
    QsInterface->ExportRegion(file.toStdString());
}

void TQsPointsFrame::RemoveRegion() {
  TQsLimitBox &box = *QsInterface->Objects()->LimitBox();
  box.SetVisible(false);
  // The hidden box returns to the range of all scans.
  box.SetRange(QsInterface->PointsCatalogs()->Range());
  UpdateActiveView();
}

// --- measuring -----------------------------------------------------------------

void TQsPointsFrame::MeasuringChanged() {
  if (!QsInterface) // the module is being freed
    return;
  // PathLength is multiplied by the page's units factor, as in the coordinate readout.
  edtLength->setText(
      FixedText(QsInterface->Objects()->Measuring()->PathLength() * QsInterface->Settings()->ViewerUnitsFactor(), 4));
}

void TQsPointsFrame::MeasuringTypeChange() {
  // Changing the type drops the current vertices, which were placed under the old type's click
  // rules.
  QsInterface->Objects()->Measuring()->Clear();
  RedrawActiveView();
}

void TQsPointsFrame::StartMeasuring() {
  QsInterface->Objects()->Measuring()->Clear();
  RedrawActiveView();
  SetCommand(TQsCommand::qscmdMeasuring);
}

// --- intensity levels ------------------------------------------------------------

void TQsPointsFrame::cmbxActiveScanIntChange() {
  TQsInterface &root = *QsInterface;
  TQsViewerKeeper &k = *root.ViewerKeeper();
  // Index 0 of the combo names no scan, so index 3 selects scan 2 and index 0 gives -1.
  const int32_t scan = cmbxActiveScanInt->currentIndex() - 1;
  if (imgHisto)
    imgHisto->SetScanNumber(scan);
  // Level controls are enabled only for an existing scan whose MaxI is not zero.
  const bool has = scan >= 0 && scan < root.PointsCatalogs()->Count() && root.PointsCatalogs()->Catalog(scan)->MaxI() != 0;
  for (QWidget *w : {static_cast<QWidget *>(edtMinI), static_cast<QWidget *>(edtMaxI), static_cast<QWidget *>(btnAuto),
                     static_cast<QWidget *>(lblLightness), static_cast<QWidget *>(lblContrast),
                     static_cast<QWidget *>(spdbtnLM), static_cast<QWidget *>(spdbtnLP),
                     static_cast<QWidget *>(spdbtnCM), static_cast<QWidget *>(spdbtnCP)})
    w->setEnabled(has);
  if (!has) {
    edtMinI->clear();
    edtMaxI->clear();
    k.HistoViewer().ClearHistograms();
    if (imgHisto)
      imgHisto->update();
    return;
  }
  TScanPointsCatalog &c = *root.PointsCatalogs()->Catalog(scan);
  edtMinI->setText(QString::number(c.MinI()));
  edtMaxI->setText(QString::number(c.MaxI()));
  // Histograms are generated before DrawHistogram reads them.
  TQsLevels &levels = root.Tools()->Levels();
  levels.GenetareHistograms(scan);
  k.HistoViewer().DrawHistogram(levels.Histograms().data(), scan, levels.HistoScale());
  if (imgHisto)
    imgHisto->update();
}

bool TQsPointsFrame::ReadLevelFields(int32_t &aMin, int32_t &aMax) {
  // Short-circuits: if min does not parse, max is never read and only the min field takes focus.
  return ReadInt(edtMinI, aMin) && ReadInt(edtMaxI, aMax);
}

void TQsPointsFrame::ApplyLevels(bool aMaxEdited) {
  int32_t mn = 0, mx = 0;
  const int32_t scan = cmbxActiveScanInt->currentIndex() - 1;
  if (scan < 0 || scan >= QsInterface->PointsCatalogs()->Count() || !ReadLevelFields(mn, mx))
    return;
  // Both ends are clamped to 0…kIntensityScale before their order is checked.
  mn = std::max(mn, 0);
  mx = std::min(mx, kIntensityScale);
  // On crossed values the other end moves to the edited one. Min 200 and max 100: after editing
  // max both become 200; after editing min both become 100.
  if (mx < mn) {
    if (aMaxEdited)
      mx = mn;
    else
      mn = mx;
  }
  QsInterface->PointsCatalogs()->Catalog(scan)->SetLevels(mn, mx);
}

void TQsPointsFrame::ShiftLevels(int32_t aMinDelta, int32_t aMaxDelta) {
  int32_t mn = 0, mx = 0;
  const int32_t scan = cmbxActiveScanInt->currentIndex() - 1;
  if (scan < 0 || scan >= QsInterface->PointsCatalogs()->Count() || !ReadLevelFields(mn, mx))
    return;
  // Each end is shifted and clamped on its own: min 0 with delta -5 stays 0. Their order is not
  // checked here.
  mn = std::clamp(mn + aMinDelta, 0, kIntensityScale);
  mx = std::clamp(mx + aMaxDelta, 0, kIntensityScale);
  QsInterface->PointsCatalogs()->Catalog(scan)->SetLevels(mn, mx);
}

void TQsPointsFrame::LevelsChanged() {
  if (!QsInterface) // the module is being freed
    return;
  TQsInterface &root = *QsInterface;
  const int32_t scan = root.PointsCatalogs()->ActiveNumber();
  const int32_t shown = cmbxActiveScanInt->currentIndex() - 1;
  // Uses the scan shown in the combo; with no scan chosen there, it falls back to the catalogs'
  // active scan.
  const int32_t n = shown >= 0 ? shown : scan;
  if (n >= 0 && n < root.PointsCatalogs()->Count()) {
    TScanPointsCatalog &c = *root.PointsCatalogs()->Catalog(n);
    edtMinI->setText(QString::number(c.MinI()));
    edtMaxI->setText(QString::number(c.MaxI()));
    root.ViewerKeeper()->HistoViewer().DrawHistoCursors(n, false);
    if (imgHisto)
      imgHisto->update();
  }
  TQsViewer *v = ActiveViewer();
  // Redraws at once only under the full-draw setting and never while the viewer is drawing.
  if (root.Settings()->FullDraw() && v && !v->Drawing())
    UpdateActiveView();
}
