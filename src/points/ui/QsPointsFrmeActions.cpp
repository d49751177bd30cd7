// The commands of the points page. Each runs to its end on the user-interface
// thread; PushAction keeps them out of a running drawing.
#include "points/ui/QsPointsFrme.h"

#include <QStringList>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsLevels.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionsTypes.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "points/ui/CalculateVolumeFrm.h"
#include "points/ui/CorrectSectionsFrm.h"
#include "points/ui/CreateSectionsFrm.h"
#include "points/ui/SectionsUi.h"
#include "points/ui/GridFrm.h"
#include "points/ui/PointExportCommands.h"
#include "points/ui/QsMarkSave.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/QsPSettingsFrm.h"
#include "points/ui/ScanFilterFrm.h"
#include "points/ui/SelectScansFrm.h"
#include "points/ui/ViewSettingsFrm.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// Button-set codes passed to ShowDlg: kBtnYesNo goes with questions whose answer is compared
// against mrYes, and kBtnOk goes with plain notices.
constexpr uint16_t kBtnYesNo = 3;
constexpr uint16_t kBtnOk = 4;
// ShiftLevels moves each of its two values by this amount per command; the contrast commands pass
// it with opposite signs, the lightness commands with the same sign.
constexpr int32_t kLevelStep = 500;

// Trims the field and turns its decimal separator into the form the locale parser takes, then
// parses. The parse result is not checked, so the value starts at 0 and whatever the parser leaves
// in it is returned.
double AngleOf(const QLineEdit *aField) {
  double v = 0;
  platform::StrToFloatLocale(NormalizeDecimalSeparator(aField->text().trimmed().toStdString()), v);
  return v;
}

} // namespace

// A function set in FOpenFileDialog replaces the Qt dialog entirely. Otherwise only an existing
// file can be picked. A cancelled dialog or an empty selection gives an empty string, which
// callers treat as no choice.
QString TQsPointsFrame::OpenFileName(const QString &aFilter, const QString &aDefaultExt) {
  if (FOpenFileDialog)
    return FOpenFileDialog(aFilter, aDefaultExt);
  QFileDialog d(this);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  d.setFileMode(QFileDialog::ExistingFile);
  d.setNameFilter(aFilter);
  d.setDefaultSuffix(aDefaultExt);
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}

// Same contract as OpenFileName, going through FSaveFileDialog when it is set. An empty folder
// leaves the starting directory to Qt.
QString TQsPointsFrame::SaveFileName(const QString &aFilter, const QString &aDefaultExt, const QString &aFolder) {
  if (FSaveFileDialog)
    return FSaveFileDialog(aFilter, aDefaultExt, aFolder);
  QFileDialog d(this);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setNameFilter(aFilter);
  d.setDefaultSuffix(aDefaultExt);
  if (!aFolder.isEmpty())
    d.setDirectory(aFolder);
  // The default extension follows the chosen file type.
  connect(&d, &QFileDialog::filterSelected, &d, [&d](const QString &aType) {
    // Takes the first pattern of the chosen filter. For "AutoCAD DXF, x (*.dxf)" the text after
    // "*." is "dxf)"; cutting it before the ')' and before any space gives "dxf", and "Text (*.txt
    // *.csv)" gives "txt". "All files (*)" has no "*.", and "(*.*)" gives "*"; both keep the
    // previous suffix.
    const qsizetype star = aType.indexOf(QStringLiteral("*."));
    if (star >= 0) {
      const QString ext = aType.mid(star + 2).section(QLatin1Char(')'), 0, 0).section(QLatin1Char(' '), 0, 0);
      if (ext != QStringLiteral("*"))
        d.setDefaultSuffix(ext);
    }
  });
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}

// --- views ------------------------------------------------------------------------

namespace {

// The mark catalog of the shown scan, for "By Marks"; none when it cannot be had.
const TQsMarkCatalog *ShownMarkCatalog() {
  // Any std::exception from the interface counts as no catalog, and the view dialogs are then
  // built with a null pointer.
  try {
    return QsInterface->ViewMarkCatalog();
  } catch (const std::exception &) {
    return nullptr;
  }
}

} // namespace

// The dialog starts with a name one past the current count (two views give "View 3"), the 3D type
// (index 1, since index 0 maps to 2D below) and zero angles. A cancelled dialog changes nothing.
void TQsPointsFrame::ActionAddView() {
  TQsViewerKeeper &k = *QsInterface->ViewerKeeper();
  const TQsMarkCatalog *marks = ShownMarkCatalog();
  TViewSettingsForm form(marks, 0, 0, this);
  form.SetOnMarksPlane(FHooks.MarksPlane);
  form.edtViewName->setText(QStringLiteral("View %1").arg(k.Count() + 1));
  form.cmbxViewType->setCurrentIndex(1);
  form.edtAngleX->setText(QStringLiteral("0"));
  form.edtAngleY->setText(QStringLiteral("0"));
  form.edtAngleZ->setText(QStringLiteral("0"));
  if (form.exec() != QDialog::Accepted)
    return;
  // Pending events are handled before the interface is disabled for the viewer's creation.
  platform::ProcessMessages();
  QsInterface->SetEnabled(false);
  // The centre is read from the view that was active before AddViewer, or is the origin when there
  // is none. It is set only after the interface is enabled again.
  TQsViewer *old = k.ActiveViewer();
  const RPoint3DDbl center = old ? old->ViewerParams()->Center() : RPoint3DDbl{};
  TQsViewer *v = k.AddViewer(form.edtViewName->text().toStdString());
  v->SetStyle(form.cmbxViewType->currentIndex() == 0 ? TQsViewerStyle::vs2D : TQsViewerStyle::vs3D);
  v->ViewerParams()->SetDefaults(AngleOf(form.edtAngleX), AngleOf(form.edtAngleY), AngleOf(form.edtAngleZ));
  // Perspective applies only to a 3D view whose perspective box is at index 1; a 2D view always
  // gets it off.
  v->ViewerParams()->SetPerspective(v->Style() == TQsViewerStyle::vs3D && form.cmbxPerspective->currentIndex() == 1);
  v->SetEnabled(true);
  QsInterface->SetEnabled(true);
  v->ViewerParams()->SetCenter(center);
  v->Selector()->Reset();
  v->FitScale();
  {
    // The blocker keeps the tab change from running the tab bar's own handler; the view is
    // refreshed explicitly below instead.
    const QSignalBlocker block(tbctrlView);
    tbctrlView->setCurrentIndex(k.ActiveNumber());
  }
  // The new view draws its own picture over the previous view's.
  UpdateActiveView();
}

// Edits the active view and does nothing when there is none. The dialog shows the current angles
// in general float format, and AngleOf reads them back. Unlike ActionAddView, the angles are
// applied through SetAngles, not SetDefaults.
void TQsPointsFrame::ActionViewSettings() {
  TQsViewer *v = ActiveViewer();
  if (!v)
    return;
  TQsViewerParams &p = *v->ViewerParams();
  const int32_t scan = QsInterface->Settings()->ViewScan();
  const TQsMarkCatalog *marks = ShownMarkCatalog();
  (void)scan;
  TViewSettingsForm form(marks, p.AX(), p.AY(), this);
  form.SetOnMarksPlane(FHooks.MarksPlane);
  form.edtViewName->setText(QString::fromStdString(v->Name()));
  // The name of view number 0 cannot be edited.
  form.edtViewName->setEnabled(v->Number() != 0);
  form.cmbxViewType->setCurrentIndex(v->Style() == TQsViewerStyle::vs3D ? 1 : 0);
  form.cmbxPerspective->setCurrentIndex(p.Perspective() ? 1 : 0);
  form.edtAngleX->setText(QString::fromStdString(platform::FloatToStrGeneral(p.AX())));
  form.edtAngleY->setText(QString::fromStdString(platform::FloatToStrGeneral(p.AY())));
  form.edtAngleZ->setText(QString::fromStdString(platform::FloatToStrGeneral(p.AZ())));
  form.CheckPlane();
  if (form.exec() != QDialog::Accepted)
    return;
  v->SetName(form.edtViewName->text().toStdString());
  p.SetPerspective(form.cmbxPerspective->currentIndex() == 1);
  v->SetStyle(form.cmbxViewType->currentIndex() == 0 ? TQsViewerStyle::vs2D : TQsViewerStyle::vs3D);
  p.SetAngles(AngleOf(form.edtAngleX), AngleOf(form.edtAngleY), AngleOf(form.edtAngleZ));
  // Listeners are told only after every value is set, and then the view is redrawn.
  ViewsChanged();
  Fire(FOnViewerChangeActive);
  UpdateActiveView();
}

// Deletes the active view with the interface disabled for the duration.
void TQsPointsFrame::ActionCloseView() {
  TQsViewerKeeper &k = *QsInterface->ViewerKeeper();
  QsInterface->SetEnabled(false);
  k.DeleteViewer(k.ActiveNumber());
  QsInterface->SetEnabled(true);
}

void TQsPointsFrame::ActionStopDraw() { StopActiveDraw(); }

// When the scan keeper reports changes, every view is cleared and reset and the up layer is
// emptied. Then either the empty state is restored or the views are refitted to the new scans, and
// only after that is the modified flag cleared. An interface error then returns before the scan
// tab and the drawing are touched.
void TQsPointsFrame::ActionOpenScanManager() {
  TQsInterface &root = *QsInterface;
  TScanPointsCatalogKeeper &scans = *root.PointsCatalogs();
  TQsViewerKeeper &k = *root.ViewerKeeper();
  lstbxControl->setFocus();
  if (scans.Modified()) {
    for (int32_t i = 0; i < k.Count(); ++i) {
      TQsViewer *v = k.GetViewer(i);
      v->Clear();
      v->ViewerParams()->Reset();
      v->Selector()->Reset();
    }
    scans.UpLayer().Clear();
    if (scans.Count() == 0) {
      ClearScanState();
    } else {
      RefitViews();
      // A hidden box follows the scans, so that showing it ("Create Frame",
      // a command giving it back) never takes a box of nothing: the box of
      // scans just added was left unset, their extent unknown until now.
      if (TQsLimitBox &box = *root.Objects()->LimitBox(); !box.Visible())
        box.SetRange(scans.Range());
      // A visible selection region keeps its own values in the limit fields; only otherwise are
      // they refilled from the scans' full extent.
      if (!root.Objects()->SelectRegion()->Visible())
        SetLimitFields(RBox3DDbl{scans.MinX(), scans.MaxX(), scans.MinY(), scans.MaxY(), scans.MinZ(), scans.MaxZ()},
                       6);
      if (FMarks)
        FMarks->UpdateScanButtons();
    }
    scans.SetModified(false);
  }
  platform::ProcessMessages();
  if (root.ErrorCode() != 0)
    return;
  {
    const QSignalBlocker block(tbctrlScans);
    // Tab indices are one past scan numbers (scan n is tab n+1, as for the clipboard scan below),
    // so a view scan of -1 selects tab 0.
    tbctrlScans->setCurrentIndex(root.Settings()->ViewScan() + 1);
  }
  // With scans present, only the up layer is drawn, on a cleared active view.
  if (scans.Count() > 0)
    if (TQsViewer *v = ActiveViewer()) {
      v->Clear();
      v->SetDrawFlags({TQsViewerDrawFlag::vdfDrawUpLayer});
      v->ProcessDraw();
    }
  UpdateActiveView();
}

// --- levels -----------------------------------------------------------------------

void TQsPointsFrame::ActionAutoContrast() {
  // Undoes the one-tab offset: combo index 0 gives -1 and is skipped, as is any index past the
  // last scan.
  const int32_t scan = cmbxActiveScanInt->currentIndex() - 1;
  if (scan >= 0 && scan < QsInterface->PointsCatalogs()->Count())
    QsInterface->Tools()->Levels().AutoContrast(scan);
}

// Contrast up passes (+500, -500) and lightness up passes (-500, -500); each Down command passes
// the negation of its Up.
void TQsPointsFrame::ActionContrastUp() { ShiftLevels(kLevelStep, -kLevelStep); }
void TQsPointsFrame::ActionContrastDown() { ShiftLevels(-kLevelStep, kLevelStep); }
void TQsPointsFrame::ActionLightnessUp() { ShiftLevels(-kLevelStep, -kLevelStep); }
void TQsPointsFrame::ActionLightnessDown() { ShiftLevels(kLevelStep, kLevelStep); }

// --- history ------------------------------------------------------------------------

void TQsPointsFrame::ActionApplyHistoryAction() {
  TQsInterface &root = *QsInterface;
  // The button stays disabled while the action runs and is enabled again once the run ends.
  btnApplyAction->setEnabled(false);
  FProgressOwner = FMainForm ? FMainForm : window();
  ShowProcForm(FProgressOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced}, nullptr,
               {TProcButton::pbtnOk, TProcButton::pbtnCancel}, TProcButton::pbtnAdvanced, QStringLiteral("Pause"),
               false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Application of operation..."));
  // The list row is mapped to a history slot. A result of -1 skips applying, but progress still
  // closes and the lists and view refresh.
  const int32_t slot = root.History()->GetActionNumber(lstbxHistory->currentRow());
  if (slot != -1) {
    root.History()->ApplyAction(slot);
    // Applying can change points, so scan extents are recomputed and the view buffer is dropped
    // before the forced redraw.
    root.PointsCatalogs()->CalculateMaxMin();
    if (TQsViewer *v = ActiveViewer())
      v->ClearBufferView();
  }
  CloseProgress();
  btnApplyAction->setEnabled(true);
  HistoryChanged();
  UpdateViewForce();
}

// Acts only while a region is being placed. The last vertex is kept and the one before it is
// removed, so with 4 vertices index 2 goes. With exactly 2 vertices the region is cleared; with
// fewer, nothing changes but the redraw.
void TQsPointsFrame::ActionUnDo() {
  if (FCommand != TQsCommand::qscmdPlaceRegion)
    return;
  TQsSelectRange &r = *QsInterface->Objects()->SelectRegion();
  if (r.VertexCount() > 2)
    r.DeleteVertex(r.VertexCount() - 2);
  else if (r.VertexCount() == 2)
    r.ClearRegion();
  RedrawActiveView();
}

// --- point edits --------------------------------------------------------------------

bool TQsPointsFrame::TakeClosedRegion() {
  // A polygon still being placed is taken as far as the user clicked it,
  // never to the pointer; too few vertices leave no region to use.
  if (FCommand == TQsCommand::qscmdPlaceRegion) {
    // FinishRegion(false) closes the polygon. If that leaves no visible region, the view is
    // redrawn and the command is refused.
    FinishRegion(false);
    if (!QsInterface->Objects()->SelectRegion()->Visible()) {
      RedrawActiveView();
      return false;
    }
  }
  // Outside region placement, the region must already be visible.
  return QsInterface->Objects()->SelectRegion()->Visible();
}

// Copies the region's points of the viewed scan into the point cloud, capped at PointCloudSize,
// and may turn them into a new clipboard scan. The region is hidden after the copy whether or not
// it worked. The cloud is emptied at the end on every path past the region check.
void TQsPointsFrame::ActionCopyPoints() {
  TQsInterface &root = *QsInterface;
  if (!TakeClosedRegion())
    return;
  TScanPointsCatalogKeeper &scans = *root.PointsCatalogs();
  TQsPoints &cloud = *root.Objects()->PointCloud();
  ShowProcessorProgress();
  platform::ProcessMessages();
  cloud.SetLimitCount(root.Settings()->PointCloudSize());
  if (TQsViewer *v = ActiveViewer())
    v->ClearBufferView();
  root.Tools()->Copy(root.Settings()->ViewScan());
  root.Objects()->SelectRegion()->SetVisible(false);
  CloseProgress();
  // Either the tools or the point processor can report the failure; an empty copy is not added
  // either.
  const bool failed = root.Tools()->ErrorCode() != 0 || root.ScanPointsProcessor()->ErrorCode() != 0;
  bool add = !failed && cloud.Count() > 0;
  if (add && root.Tools()->CopyCut()) {
    // English grouping makes a limit of 1000000 read "1,000,000".
    const QString limit = QLocale(QLocale::English).toString(qlonglong(cloud.LimitCount()));
    add = ShowDlg(QStringLiteral("End of buffer!\nThe region holds more points than the clipboard's limit of %1 "
                                 "points: only the first %1 were copied.\nThe limit is set under \"Point cloud "
                                 "buffer\" in \"General Settings\" of \"Settings\" on the \"Scans\" page.\n"
                                 "Add the %1 copied points as a clipboard scan?")
                      .arg(limit),
                  dkInformation, kBtnYesNo) == mrYes;
  }
  if (add) {
    // Clipboard scans are named from the keeper's buffer number; a negative index from AddCatalog
    // means no scan was added.
    const int32_t n = scans.AddCatalog("~Qs~CB~" + std::to_string(scans.BufferNumber()), false);
    if (n >= 0) {
      TScanPointsCatalog &scan = *scans.Catalog(n);
      // Accuracy is taken from scan 0, and the range takes the cloud's minima first, then its
      // maxima.
      scan.SetFileAccuracy(scans.Catalog(0)->FileAccuracy());
      scan.SetRange(cloud.MinX(), cloud.MinY(), cloud.MinZ(), cloud.MaxX(), cloud.MaxY(), cloud.MaxZ());
      scan.UpLayer().SetPointCount(cloud.Count());
      scan.UpLayer().CreateBuffer();
      // Points are copied, and the scan shown and selected, only when the buffer was created
      // without error.
      if (scan.UpLayer().ErrorCode() == 0) {
        std::copy_n(cloud.Points(), cloud.Count(), scan.UpLayer().Points().begin());
        scan.UpLayer().SetBuffered(true);
        scan.SetVisible(true);
        tbctrlScans->setCurrentIndex(n + 1);
      }
    }
  }
  cloud.Clear();
  if (failed)
    UpdateActiveView();
}

void TQsPointsFrame::ActionDeletePoints() {
  TQsInterface &root = *QsInterface;
  if (!TakeClosedRegion())
    return;
  ShowProcessorProgress();
  platform::ProcessMessages();
  // The history slot is opened before Crop, so a stopped run can be rolled back to it by
  // RollBackEdit.
  const int32_t slot = root.History()->AddAction(TQsHistoryActionCode::hacDeletePoints);
  root.Tools()->Crop(root.Settings()->ViewScan());
  // A cancelled deletion deletes nothing; the region stays for another try.
  const bool stopped = root.ScanPointsProcessor()->ErrorCode() == kErrStopped;
  // RollBackEdit's text is shown by WaitForUser only for a stopped run; extents are recomputed and
  // the buffer dropped on both paths.
  const QString rolledBack = stopped ? RollBackEdit(slot, QStringLiteral("deletion")) : QString();
  root.PointsCatalogs()->CalculateMaxMin();
  if (!stopped)
    root.Objects()->SelectRegion()->SetVisible(false);
  if (TQsViewer *v = ActiveViewer())
    v->ClearBufferView();
  if (stopped)
    WaitForUser(rolledBack);
  CloseProgress();
  UpdateViewForce();
}

void TQsPointsFrame::ActionFilterScan() {
  TQsInterface &root = *QsInterface;
  // The form is told whether the limit box is shown.
  TScanFilterForm form(this, root.Objects()->LimitBox()->Visible());
  if (form.exec() != QDialog::Accepted)
    return;
  ShowProcessorProgress();
  platform::ProcessMessages();
  const int32_t slot = root.History()->AddAction(TQsHistoryActionCode::hacFilterPoints);
  root.Tools()->Filter(root.Settings()->ViewScan(), form.CellSize(), form.PointsInCell());
  // A filter that could not run has shown its error: the window must not
  // go on to call it completed.
  const int32_t visit = root.ScanPointsProcessor()->ErrorCode();
  const bool stopped = visit == kErrStopped;
  // A stop is not a failure: it rolls back and waits like a success, whereas a tool error or any
  // other processor error skips the wait. Completed runs report, for example, "Done! 1,200 of
  // 50,000 points removed.", with the removed count first and the weighed count second.
  const bool failed = root.Tools()->ErrorCode() != 0 || (visit != 0 && !stopped);
  // The user sees how much a run deleted, not only that it ended.
  const QString endText =
      stopped ? RollBackEdit(slot, QStringLiteral("filter"))
              : QStringLiteral("Done! %1 of %2 points removed.")
                    .arg(QLocale(QLocale::English).toString(qlonglong(root.Tools()->FilterRemoved())),
                         QLocale(QLocale::English).toString(qlonglong(root.Tools()->FilterWeighed())));
  root.PointsCatalogs()->CalculateMaxMin();
  if (!failed)
    WaitForUser(endText);
  CloseProgress();
  UpdateActiveView();
}

void TQsPointsFrame::ActionIntensiveCorrect() {
  TQsInterface &root = *QsInterface;
  if (ShowDlg(QStringLiteral("Run correction of intensity?"), dkConfirmation, kBtnYesNo) == mrYes) {
    TQsIntensiveCorrector &corrector = root.Tools()->IntensiveCorrector();
    FProgressOwner = FMainForm ? FMainForm : window();
    // Stop and pause in the progress window are routed straight to the corrector.
    ShowStoppableProcForm(
        FProgressOwner, [&corrector] { corrector.StopProc(); }, [&corrector](bool aPause) { corrector.SetPause(aPause); });
    if (ProcForm)
      ProcForm->SetProcName(QStringLiteral("Intensity correction..."));
    // As with deletion, the slot opened before Run is what a stop rolls back to; a successful run
    // waits on an empty text.
    const int32_t slot = root.History()->AddAction(TQsHistoryActionCode::hacCorrectIntensity);
    corrector.Run();
    const bool stopped = corrector.ErrorCode() == kErrStopped;
    // A run that failed has shown its error: the window must not call it done.
    const bool failed = corrector.ErrorCode() != 0 && !stopped;
    const QString rolledBack = stopped ? RollBackEdit(slot, QStringLiteral("intensity correction")) : QString();
    root.PointsCatalogs()->CalculateMaxMin();
    if (!failed)
      WaitForUser(rolledBack);
    CloseProgress();
  }
  platform::ProcessMessages();
  UpdateActiveView();
}

// Needs both hooks; if either is missing, the module error is reported and no dialog is shown. The
// dialog hook fills base, dest and tolerance, and a false return cancels.
void TQsPointsFrame::ActionMoveMarks() {
  // The mover and its dialog belong to the registration module.
  if (!FHooks.MoveMarks || !FHooks.MoveMarksDialog) {
    ShowModuleError(kErrMoveMarksUnavailable);
    return;
  }
  std::vector<std::string> bad;
  int32_t base = 0, dest = 0;
  double tolerance = 0;
  if (!FHooks.MoveMarksDialog(base, dest, tolerance))
    return;
  platform::ProcessMessages();
  FProgressOwner = FMainForm ? FMainForm : window();
  // The button handler given here is empty.
  ShowProcForm(FProgressOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               [](TProcButton) {}, {TProcButton::pbtnOk}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Moving marks..."));
  // The tolerance reaches the mover divided by 1000, so 5 entered becomes 0.005. Each string the
  // mover puts in bad becomes one line of the progress window's info panel.
  FHooks.MoveMarks(base, dest, tolerance / 1000.0, bad);
  if (ProcForm) {
    QStringList lines;
    for (const std::string &s : bad)
      lines << QString::fromStdString(s);
    ProcForm->Info()->setPlainText(lines.join(QLatin1Char('\n')));
    ProcForm->ShowInfo();
  }
  WaitForUser();
  CloseProgress();
  RedrawActiveView();
}

// --- mark catalogs --------------------------------------------------------------------

void TQsPointsFrame::ActionExportMarkCatalog(TQsMarkCatalog *aMarkCatalog) {
  // A null catalog does nothing.
  if (!aMarkCatalog)
    return;
  TQsPSettings &s = *QsInterface->Settings();
  std::error_code ec;
  // The last folder is used only when it is set and is an existing directory. The error_code
  // overload keeps a filesystem error from throwing and makes it count as no folder.
  const QString folder = !s.PathLastSaveMarkCatalog().empty() &&
                                 std::filesystem::is_directory(s.PathLastSaveMarkCatalog(), ec)
                             ? QString::fromStdString(s.PathLastSaveMarkCatalog())
                             : QString();
  // A mark file's name holds a scan's own coordinates whatever the others
  // are written in: the filter says which frame each name gets.
  const QString frame = MarkExportFrame(*aMarkCatalog);
  // The .qpm choice is offered only when the catalog has a points catalog. With one, the filters
  // run Text, Mark file, DXF and All files, with the frame text in the Text and DXF entries, and
  // SaveFileName switches the default suffix to match the chosen filter.
  const QString markFile = aMarkCatalog->PointsCatalog()
                               ? QStringLiteral(";;Mark file, the scan's own coordinates (*.qpm)")
                               : QString();
  const QString file =
      SaveFileName(QStringLiteral("Text File, %1 (*.txt)%2;;AutoCAD DXF, %1 (*.dxf);;All files (*)").arg(frame, markFile),
                   QStringLiteral("txt"), folder);
  if (file.isEmpty())
    return;
  // A non-empty fault text from MarkExportTargetFault stops the export before anything is stored
  // or written.
  if (const QString fault = MarkExportTargetFault(ExportTools(), file.toStdString()); !fault.isEmpty()) {
    ShowDlg(fault, dkWarning, kBtnOk);
    return;
  }
  // The folder is remembered before writing, so it is kept even when the write fails.
  s.SetPathLastSaveMarkCatalog(QFileInfo(file).absolutePath().toStdString());
  aMarkCatalog->ExportToFile(file.toStdString());
  if (aMarkCatalog->ErrorCode() != 0)
    ShowDlg(MarkWriteFailureText(*aMarkCatalog, file), dkError, kBtnOk);
  else
    ShowDlg(QStringLiteral("Complete success!"), dkInformation, kBtnOk);
}

void TQsPointsFrame::ActionExportMarkCatalogToACAD(TQsMarkCatalog *aMarkCatalog) {
  // The leading :: calls the free function of the same name with the bundled tools and owner.
  if (!aMarkCatalog)
    return;
  ::ActionExportMarkCatalogToACAD(ExportTools(), CommandOwner(), *aMarkCatalog);
}

// --- commands that send points outside, and sections ---------------------------

RPointExportTools TQsPointsFrame::ExportTools() const {
  // Bundles the seven interface objects that the free export and section commands work on.
  TQsInterface &root = *QsInterface;
  return {root.Settings(), root.Tools(), root.ScanPointsProcessor(), root.Objects(), root.PointsCatalogs(),
          root.Project(), root.MarksCatalogs()};
}

// Makes the same owner choice that ShowProcForm callers make inline: the main form when set, else
// this widget's top-level window.
QWidget *TQsPointsFrame::CommandOwner() { return FMainForm ? FMainForm : window(); }

// Export, the AutoCAD copy and the tracer run entirely in the free commands; the page only
// refreshes afterwards.
void TQsPointsFrame::ActionExport() {
  ActionExportPoints(ExportTools(), CommandOwner());
  UpdateActiveView();
}

void TQsPointsFrame::ActionCopyToAutoCAD() {
  RunCopyToAutoCAD(ExportTools(), CommandOwner());
  UpdateActiveView();
}

void TQsPointsFrame::ActionSectionTracer() {
  RunSectionTracer(ExportTools(), CommandOwner());
  UpdateActiveView();
}

void TQsPointsFrame::ActionCreateSections() {
  TQsInterface &root = *QsInterface;
  // The form receives the viewer units factor and FSectionsMemoryFree; cancelling it leaves
  // everything untouched.
  TCreateSectionsForm form(root.Objects(), root.PointsCatalogs(), CommandOwner(),
                           root.Settings()->ViewerUnitsFactor(), FSectionsMemoryFree);
  if (form.exec() != QDialog::Accepted)
    return;
  TQsSectionsCreator &creator = root.Tools()->SectionsCreator();
  FProgressOwner = CommandOwner();
  // Stop and pause are routed to the creator.
  ShowStoppableProcForm(
      FProgressOwner, [&creator] { creator.StopProc(); }, [&creator](bool aPause) { creator.SetPause(aPause); });
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Creating sections..."));
  platform::ProcessMessages();
  {
    // The run owns the bar. The point visit that builds its raster reports
    // its own 0-100 % of the points: on this bar that is the raster's share,
    // before the creator's later stages, or the bar would run back.
    TQsScanPointsProcessor &visit = *root.ScanPointsProcessor();
    const TProcChangeEvent visitShown = visit.OnProcChange();
    // The visit's 0-100 value is clamped, then scaled into 0..kBarCleaning in 64-bit arithmetic,
    // so 50 becomes half of kBarCleaning, rounded down.
    visit.SetOnProcChange([](int32_t aPos) {
      if (ProcForm)
        ProcForm->SetProcPos(int32_t(int64_t(std::clamp(aPos, 0, 100)) * TQsSectionsCreator::kBarCleaning / 100));
    });
    // Restores the visit's previous handler when the block ends, including when RunCreateSections
    // throws. It holds a reference to visitShown, which lives until the same block end.
    const struct TGiveBack {
      TQsScanPointsProcessor &Visit;
      const TProcChangeEvent &Shown;
      ~TGiveBack() { Visit.SetOnProcChange(Shown); }
    } giveBack{visit, visitShown};
    RunCreateSections(form, creator);
  }
  // A stopped run made nothing: the window says so and that the sections
  // shown are the earlier ones. A run that ends, points sparser than the
  // step (the window says so and which step suits them), and points left
  // out as strays (how many).
  QString endText;
  // The stop code replaces any other text. Otherwise the non-empty sparse and stray texts are
  // joined one per line, and the result is empty when both are empty.
  if (creator.ErrorCode() == kErrSectionsStopped)
    endText = QStringLiteral("Canceled: the sections are as they were.");
  else {
    QStringList words;
    for (const QString &t : {SparseText(creator, root.Settings()->ViewerUnitsFactor()), StraysText(creator)})
      if (!t.isEmpty())
        words << t;
    endText = words.join(QLatin1Char('\n'));
  }
  // The end text stands over the view drawn with what the run left.
  const bool waits = ProcForm && !endText.isEmpty();
  // Without a progress window or an end text there is no wait, and the view is refreshed here
  // instead.
  if (waits)
    WaitForUser(endText, true);
  CloseProgress();
  if (!waits)
    UpdateActiveView();
}

void TQsPointsFrame::ActionCorrectSections() {
  // The form refreshes the view through the given callback; when its copy of the sections did not
  // happen, the dialog is never shown.
  TCorrectSectionsForm form(&QsInterface->Tools()->SectionsCorrector(), [this] { UpdateActiveView(); },
                            CommandOwner(), FSectionsMemoryFree);
  // Refused or cancelled, the copy left the sections as they were.
  if (!form.Copied())
    return;
  form.exec();
  UpdateActiveView();
}

void TQsPointsFrame::ActionCalculateVolume() {
  // Runs the volume dialog on the tools' calculator with the viewer units factor; nothing is
  // refreshed afterwards.
  TCalculateVolumeForm form(&QsInterface->Tools()->VolumeCalculator(), CommandOwner(),
                            QsInterface->Settings()->ViewerUnitsFactor());
  form.exec();
}

void TQsPointsFrame::ActionDeleteSections() {
  // Only a yes answer deletes both the longitudinal and the diametrical sets.
  if (ShowDlg(QStringLiteral("Delete sections?"), dkConfirmation, kBtnYesNo) != mrYes)
    return;
  TQsObjectKeeper &objects = *QsInterface->Objects();
  DeleteSections(objects.SectionsLongitudinal(), objects.SectionsDiametrical());
  UpdateViewForce();
}

// --- settings, grid and scan selection ------------------------------------------------

void TQsPointsFrame::ActionSelectScans() {
  // Keeps one modeless scan selection window: an open one is left as it is, and a closed one is
  // deleted and built again.
  if (FSelectScans && FSelectScans->isVisible())
    return;
  delete FSelectScans;
  TQsInterface &root = *QsInterface;
  FSelectScans = new TSelectScansForm(root.PointsCatalogs(), &root.ScanPointsProcessor()->CubesSelector(),
                                      root.ViewerKeeper(), this);
  // The window is not deleted on close, so FSelectScans stays valid until the next call deletes
  // it.
  FSelectScans->setAttribute(Qt::WA_DeleteOnClose, false);
  // Creating an up layer in the window refits the views. The window opens at the top-left corner
  // of the GL panel, in screen coordinates.
  FSelectScans->SetOnCreateUpLayer([this] { RefitViews(); });
  FSelectScans->move(pnlPanelGL->mapToGlobal(QPoint(0, 0)));
  FSelectScans->show();
}

void TQsPointsFrame::ActionGrid() {
  TQsPSettings &s = *QsInterface->Settings();
  TGridForm form(this);
  // Grid labels are not offered; the colour goes to the form as a TColor and comes back as a
  // uint32_t.
  form.SetAllowGridLabel(false);
  form.SetGridColor(TColor(s.ScanGridColor()));
  form.SetGridShow(s.ScanGridShow());
  form.SetGridStep(s.ScanGridStep());
  if (form.exec() != QDialog::Accepted)
    return;
  s.SetScanGridColor(uint32_t(form.GridColor()));
  s.SetScanGridShow(form.GridShow());
  s.SetScanGridStep(form.GridStep());
  RedrawActiveView();
}

void TQsPointsFrame::ActionSettings() {
  TQsInterface &root = *QsInterface;
  TQsPSettings &s = *root.Settings();
  TQsPSettingsForm form(&s, this);
  if (form.exec() != QDialog::Accepted)
    return;
  // The perspective setting is applied only to view 0; other views keep their own.
  if (TQsViewer *v = root.ViewerKeeper()->GetViewer(0))
    v->ViewerParams()->SetPerspective(s.Perspective());
  // The history limit setting counts in units of 2^30, so 1.5 gives 1,610,612,736 after Round64.
  root.History()->SetHistoryLimitSize(Round64(double(int64_t(1) << 30) * s.HistoryLimitSize()));
  Fire(FOnViewerChangeActive);
  UpdateActiveView();
}
