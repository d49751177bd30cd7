/*
 * Wires the loft page and the points page's mark dialogs into the main window. InstallLoftPage
 * first hooks the mark dialogs. Then, when the loft workspace exists, it makes the loft frame,
 * connects the scans list's close and loft requests to it, binds the loft ribbon commands, and
 * routes keys, the wheel and application messages on the loft page to it. The two Update functions
 * recompute which loft commands are enabled from the workspace's catalog and active loft; the
 * frame calls them back whenever those change. Handlers look up QsLoftFrame, QsScansFrame and
 * QsPointsFrame only when they run.
 */
#include "app/ui/QsLoftPage.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>

#include "app/ui/QsMainFrm.h"
#include "foundation/QsOSettings.h"
#include "foundation/QsSettings.h"
#include "points/QsInterface.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsTools.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "points/ui/QsPSettingsFrm.h"
#include "points/ui/QsPointsFrme.h"
#include "points/ui/QsPointsMarks.h"
#include "points/ui/QsScansFrme.h"
#include "registration/QsLTypes.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/ui/NewMarkFrm.h"
#include "registration/ui/QsLoftFrme.h"
#include "registration/ui/SelectMarkFrm.h"
#include "scans/ScanPointsCatalogKeeper.h"

extern TQsPointsFrame *QsPointsFrame;
extern TQsScansFrame *QsScansFrame;

namespace {

// This needs the points frame's marks panel and the points facade; without them the panel keeps
// whatever dialogs it had.
void InstallMarkDialogs(TQsMainForm &aForm) {
  if (!QsPointsFrame || !QsPointsFrame->MarksPanel() || !QsInterface)
    return;
  TQsMainForm *form = &aForm;
  TQsMarksPanel *panel = QsPointsFrame->MarksPanel();
  panel->SetNewMarkDialog([form](RQsNewMark &aMark) {
    TQsMarkCatalog *viewed = nullptr;
    // A failure to get the viewed catalog is swallowed, and the dialog then gets null for it.
    try {
      viewed = QsInterface->ViewMarkCatalog();
    } catch (...) {
    }
    // The dialog also gets null global settings when the kernel is gone.
    TQsSettings *global = QsKernel ? QsKernel->Settings()->QsSettings() : nullptr;
    TNewMarkForm dlg(global, viewed, form);
    // Returning false tells the panel that the user cancelled and no mark is made.
    if (dlg.exec() != QDialog::Accepted)
      return false;
    // Text that is not a whole number becomes ID 0 through toInt.
    aMark.ID = dlg.edtMarkID->text().trimmed().toInt();
    aMark.SetCoords = dlg.rdobtnSetCoords->isChecked();
    aMark.Position = dlg.Position();
    aMark.MarkType = dlg.MarkType();
    aMark.MarkSize = dlg.MarkSize();
    return true;
  });
  panel->SetSelectMarkDialog([form](TQsMarkCreatorCustom &aCreator, int32_t &aID) {
    // Only an ortho-based creator has a target to pick. For any other creator the panel goes on at
    // once with aID unchanged.
    auto *fitter = dynamic_cast<TQsMarkCreatorByOrtho *>(&aCreator);
    if (!fitter)
      return true;
    TSelectMarkForm dlg(form);
    dlg.SetMarkCreator(fitter);
    dlg.edtMarkID->setText(QString::number(aID));
    if (dlg.exec() != QDialog::Accepted)
      return false;
    // The user may edit the suggested ID, and the result is written back through aID.
    aID = dlg.edtMarkID->text().trimmed().toInt();
    return true;
  });
}

} // namespace

void UpdateLoftActions(TQsMainForm &aForm) {
  // A missing loft workspace counts the same as no open lofts.
  const bool empty = !QsLInterface || QsLInterface->OrthoCatalog().Count() == 0;
  aForm.UpdateLoftActions(empty);
  // The drop-down items act on the open lofts as their buttons do.
  for (const char *n : {"acnCloseAllLoft", "acnSaveAllMarkCatalogs", "acnExportMarkCatalogToAutoCAD"})
    aForm.SetActionEnabled(QString::fromLatin1(n), !empty);
}

void UpdateActiveLoftActions(TQsMainForm &aForm) {
  // Without an active loft or scan catalogs, -1 makes the main window disable both Previous and
  // Next.
  if (!QsLInterface || !QsLInterface->ActiveLoft() || !QsLInterface->PointsCatalogs()) {
    aForm.ApplyActiveLoftActions(-1, 0);
    return;
  }
  const int32_t s = QsLInterface->ActiveOrthoScanNumber();
  // The scans' active number is brought in line with the active loft's scan before the buttons are
  // set. For example, with scan 2 of 5, Previous is enabled (2 is not 0) and Next is enabled (3 is
  // not 5).
  if (s >= 0 && QsLInterface->PointsCatalogs()->ActiveNumber() != s)
    QsLInterface->PointsCatalogs()->SetActiveNumber(s);
  aForm.ApplyActiveLoftActions(s, QsLInterface->PointsCatalogs()->Count());
}

void InstallLoftPage(TQsMainForm &aForm) {
  // The mark dialogs are hooked even when there is no loft workspace.
  InstallMarkDialogs(aForm);
  if (!QsLInterface)
    return;
  auto *frame = new TQsLoftFrame;
  TQsMainForm::InstallFrame(aForm.tbshtLoft(), frame);
  frame->SetMainForm(&aForm);
  TQsMainForm *form = &aForm;
  frame->SetOnLoftCatalogChange([form] { UpdateLoftActions(*form); });
  frame->SetOnLoftCatalogChangeActive([form] { UpdateActiveLoftActions(*form); });
  frame->InitFrame();
  if (QsInterface)
    QsInterface->MarksCatalogs()->SetOnChangingActive([](int32_t n) {
      if (QsLoftFrame)
        QsLoftFrame->MarkCatalogChangingActive(n);
    });

  // Without the scans list these requests have no source, and acnOpenLoft gets no handler, so it
  // stays disabled.
  if (QsScansFrame) {
    QsScansFrame->SetOnCloseAllScans([] {
      if (QsLoftFrame)
        QsLoftFrame->CloseAll();
    });
    // The second argument, the result code, is left untouched on close.
    QsScansFrame->SetOnCloseScan([](int32_t aScan, int32_t &) {
      if (QsLoftFrame)
        QsLoftFrame->CloseScan(aScan);
    });
    // aCode is passed by reference, so the loft frame's result reaches the scans list.
    QsScansFrame->SetOnCreateLoft([](int32_t aScan, int32_t &aCode) {
      if (QsLoftFrame)
        QsLoftFrame->CreateLoft(aScan, aCode);
    });
    // Both the scans list's own request and the ribbon command switch to the loft page before
    // opening.
    QsScansFrame->SetOnOpenLoft([form] {
      form->SelectModule(mpLoft);
      if (QsScansFrame)
        QsScansFrame->acnOpenLoft();
    });
    aForm.SetActionHandler(QStringLiteral("acnOpenLoft"), [form] {
      form->SelectModule(mpLoft);
      if (QsScansFrame)
        QsScansFrame->acnOpenLoft();
    });
  }
  // Each pair binds a ribbon action name to a loft frame command.
  const std::pair<const char *, void (TQsLoftFrame::*)()> commands[] = {
      {"acnCloseLoft", &TQsLoftFrame::acnCloseLoft},
      {"acnCloseAllLoft", &TQsLoftFrame::acnCloseAllLofts},
      {"acnMarkZF", &TQsLoftFrame::acnSetMarkZF},
      {"acnMarkPhoto", &TQsLoftFrame::acnSetMarkPhoto},
      {"acnPoint", &TQsLoftFrame::acnSetPoint},
      {"acnSaveMarkCatalog", &TQsLoftFrame::acnSaveMarkCatalog},
      {"acnSaveAllMarkCatalogs", &TQsLoftFrame::acnSaveAllMarkCatalogs},
      {"acnLoftFilter", &TQsLoftFrame::acnLoftFilter},
  };
  for (const auto &[name, command] : commands)
    aForm.SetActionHandler(QString::fromLatin1(name), [command = command] {
      if (QsLoftFrame)
        (QsLoftFrame->*command)();
    });
  // A step of -1 gives Previous and 1 gives Next: active scan 3 asks for 2 or 4. At the ends,
  // ApplyActiveLoftActions has already disabled the button.
  for (int step : {-1, 1})
    aForm.SetActionHandler(QString::fromLatin1(step < 0 ? "acnPreviousLoft" : "acnNextLoft"), [step] {
      if (QsLoftFrame && QsLInterface)
        QsLoftFrame->ChangeActiveLoft(QsLInterface->ActiveOrthoScanNumber() + step);
    });
  if (QsPointsFrame) {
    // Both exports act on the workspace's active mark catalog and do nothing without one.
    aForm.SetActionHandler(QStringLiteral("acnExportMarkCatalog"), [] {
      if (QsPointsFrame && QsLInterface && QsLInterface->ActiveMarkCatalog())
        QsPointsFrame->ActionExportMarkCatalog(QsLInterface->ActiveMarkCatalog());
    });
    aForm.SetActionHandler(QStringLiteral("acnExportMarkCatalogToAutoCAD"), [] {
      if (QsPointsFrame && QsLInterface && QsLInterface->ActiveMarkCatalog())
        QsPointsFrame->ActionExportMarkCatalogToACAD(QsLInterface->ActiveMarkCatalog());
    });
  }
  // The marks' settings: the points settings on their objects page; the
  // active planar view shows them after OK.
  aForm.SetActionHandler(QStringLiteral("acnMarkSize"), [form] {
    if (!QsInterface || !QsInterface->Settings())
      return;
    TQsPSettingsForm dlg(QsInterface->Settings(), form);
    dlg.ShowPage(1);
    if (dlg.exec() != QDialog::Accepted)
      return;
    // Only after OK is the active planar viewer redrawn.
    if (QsLoftFrame)
      if (TQsOViewer *v = QsLoftFrame->Viewers().ActiveViewer())
        v->ReDraw();
  });
  // Each time the loft page is shown, the frame refreshes its loft.
  aForm.SetLoftPageShow([] {
    if (QsLoftFrame)
      QsLoftFrame->acnUpdateLoft();
  });
  aForm.AddFrameKeyDown(mpLoft, [](QKeyEvent *aEvent) {
    int key = aEvent->key();
    if (QsLoftFrame)
      QsLoftFrame->FrameKeyDown(key, aEvent->modifiers());
  });
  // The wheel position arrives in main-window coordinates and is handed to the frame in screen
  // coordinates.
  aForm.SetFrameMouseWheel(mpLoft, [form](Qt::KeyboardModifiers aShift, bool &aHandled, const QPoint &aPos, int aDelta) {
    if (QsLoftFrame)
      QsLoftFrame->FrmMouseWheel(aShift, aDelta, form->mapToGlobal(aPos), aHandled);
  });
  aForm.SetApplicationMessage(mpLoft, [](QObject *aReceiver, QEvent *aEvent, bool &aHandled) {
    if (QsLoftFrame)
      QsLoftFrame->ApplicationMessage(aReceiver, aEvent, aHandled);
  });
  // "Planar view" waits for open scans like the other scan commands.
  aForm.SetActionEnabled(QStringLiteral("acnOpenLoft"), QsInterface && QsInterface->PointsCatalogs()->Count() > 0);
  // Sets the loft commands once now from the current state, since no change has been reported yet.
  UpdateLoftActions(aForm);
  UpdateActiveLoftActions(aForm);
}
