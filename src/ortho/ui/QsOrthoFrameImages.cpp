// The ortho page's commands on the image projects: their dialog and the
// colouring of the active ortho (or a reduced copy of it) from their
// photographs.
#include <QPlainTextEdit>
#include <QStringList>

#include "foundation/QsOSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsOrthoColorCreator.h"
#include "ortho/ui/CCSettingsOrthoFrm.h"
#include "ortho/ui/ImageManagerFrm.h"
#include "ortho/ui/MergeOrthoFrm.h"
#include "ortho/ui/PreviewFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "platform/System.h"

void TQsOrthoFrame::acnImageManager() {
  if (!FInterface)
    return;
  // If the page is in another mode and refuses to switch to select mode, the dialog does not open.
  if (FFormMode != TOrthoFormMode::ofmSelect && !SetFormMode(TOrthoFormMode::ofmSelect))
    return;
  TImageManagerForm form(*FInterface, FMainForm ? FMainForm : window());
  form.exec();
  // The project buttons are rebuilt from the manager's list as it stands after the dialog.
  FillProjectImages();
}

void TQsOrthoFrame::acnMerge() {
  TQsOrtho *o = ActiveOrtho();
  if (!FInterface || !o || !FInterface->Settings())
    return;
  // The dialog is given the active ortho's width and height. On OK, the merge runs with the
  // preview choice and factor taken from the dialog.
  TMergeOrthoForm form(FInterface->ImageManager(), *FInterface->Settings()->OrthoMergeSettings(), o->Width(),
                       o->Height(), FMainForm ? FMainForm : window());
  form.InitSettings();
  TQsOSettings *settings = FInterface->Settings();
  // Runs when the merge dialog asks for the colour correction settings. A cancelled dialog returns
  // false and leaves aMerge as it was. An accepted one stores its values into aMerge before the
  // settings are written.
  form.SetOnSettings([&form, settings](TQsOSettingsMerge &aMerge) {
    TCCSettingsOrthoForm cc(&form);
    cc.Load(aMerge);
    if (cc.exec() != QDialog::Accepted)
      return false;
    cc.Store(aMerge);
    // Kept across runs at once, not only when the program ends.
    settings->WriteSettings();
    return true;
  });
  if (form.exec() != QDialog::Accepted)
    return;
  RunMerge(form.Preview(), form.PreviewFactor());
}

// Colours the active ortho, or in preview a reduced copy of it that RunResize makes at
// aPreviewFactor, and then shows that copy in the preview dialog.
void TQsOrthoFrame::RunMerge(bool aPreview, int32_t aPreviewFactor) {
  TQsOrtho *active = ActiveOrtho();
  if (!FInterface || !active || !FInterface->Settings())
    return;
  QWidget *owner = FMainForm ? FMainForm : window();
  const TQsOSettings &s = *FInterface->Settings();
  const TQsOSettingsMerge &m = *s.OrthoMergeSettings();
  TQsOrthoColorCreator &cc = FInterface->ColorCreator();
  TQsOrtho *target = active;
  // Stays 0 for a full run; SetPreviewFactor receives it either way.
  int32_t factor = 0;
  // Declared before preview, so preview is destroyed first, while small, whose pointer its viewer
  // holds, still exists.
  std::unique_ptr<TQsOrtho> small;
  std::unique_ptr<TPreviewForm> preview;
  if (aPreview) {
    factor = aPreviewFactor;
    TQsOrthoTools &tools = FInterface->Tools();
    ShowProgress([&tools] { tools.StopProc(); }, [&tools](bool p) { tools.SetPause(p); }, false,
                 QStringLiteral("Preparing..."));
    small = std::make_unique<TQsOrtho>();
    QStringList names;
    const TQsPrjImageManager &pm = FInterface->ImageManager();
    // Only projects with UseImage set are named to the preview form.
    for (int32_t i = 0; i < pm.ImgCount(); ++i)
      if (pm.PrjImage(i).UseImage())
        names << QString::fromStdString(pm.PrjImage(i).Project().ProjectName());
    preview = std::make_unique<TPreviewForm>(*FInterface, names, owner);
    TQsOViewer &v = preview->Viewer();
    v.SetOrtho(small.get());
    v.SetSettingsGrid(s.SettingsGrid());
    v.SetSettingsViewer(s.SettingsViewer());
    v.Mark().SetColor(TColor(s.SettingsViewer()->MarkColor()));
    v.Mark().SetWidth(s.SettingsViewer()->MarkWidth());
    TPreviewForm *pf = preview.get();
    // Range changes of the reduced copy are passed to the preview form so it can follow them.
    small->SetOnChangeRange([pf] { pf->OrthoChangeRange(); });
    tools.SetOrtho(active);
    tools.RunResize(factor, small.get());
    CloseProgress();
    // The progress window is already closed here, so a failed or stopped resize simply returns,
    // and small and preview are freed on the way out.
    if (tools.ErrorCode() != 0)
      return;
    target = small.get();
  }
  // One bar for photographs from the scanner's position, two otherwise.
  FProgressOwner = owner;
  const TProcButtons visible{TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced};
  // For example, with PhotoPromScaner on the window gets one bar. Stop and pause act on the colour
  // creator, not on the tools used for the resize.
  ShowProcForm(owner, m.PhotoPromScaner() ? 1 : 2, visible,
               StoppableBtnClick(owner, [&cc] { cc.StopProc(); }, [&cc](bool p) { cc.SetPause(p); }),
               TProcButtons{TProcButton::pbtnOk}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Preparing..."));
  cc.SetOrtho(target);
  cc.SetUseBorder(m.UseBorder());
  if (m.UseBorder())
    cc.SetBorder(m.BorderSize());
  cc.SetPhotoFromScaner(m.PhotoPromScaner());
  cc.SetStayGrayScalePoints(m.StayGrayScalePoints());
  cc.SetUseScanChannel(m.UseOrthoChannel());
  cc.SetColorCorrection(m.ColorCorrection());
  cc.SetUseTransformImage(m.UseTransformImage());
  cc.SetUseTransformRegion(m.UseTransformRegion());
  cc.SetPreview(aPreview);
  cc.SetPreviewFactor(factor);
  cc.SetGridStep(m.CCGridStep());
  cc.SetBoundSize(m.CCBoundSize());
  cc.SetPolinomDegree(m.CCPolinomDegree());
  cc.SetBlurBounds(m.CCBlurBounds());
  // This overrides the SetBoundSize call above: with colour correction on but blur bounds off, the
  // bound size becomes 0.
  if (!m.ColorCorrection() || !m.CCBlurBounds())
    cc.SetBoundSize(0);
  cc.SetIterationCount(1);
  // FColourRun is non-null only while Run executes and is cleared right after it.
  FColourRun = &cc;
  cc.Run();
  FColourRun = nullptr;
  const bool ok = cc.ErrorCode() == 0;
  // In preview the result is shown only if the run succeeded. The preview form is released here,
  // before small goes out of scope.
  if (aPreview) {
    CloseProgress();
    if (ok)
      preview->exec();
    preview.reset();
    return;
  }
  // A stopped or failed run left the ortho as it was (its error has been
  // shown): the window closes without calling anything done.
  if (ok && ProcForm) {
    // Cells the run could not colour, and why, and the tie points smoothing
    // left out: shown before OK can be pressed.
    QStringList lines;
    // The wording follows StayGrayScalePoints: unseen cells either kept their grey or were
    // emptied.
    const QString fate = m.StayGrayScalePoints() ? QStringLiteral("kept their grey") : QStringLiteral("emptied");
    if (cc.UnseenCells() > 0)
      lines << QStringLiteral("Cells no photograph sees (%1): %2").arg(fate).arg(cc.UnseenCells());
    if (cc.DisagreeingTiePoints() > 0)
      lines << QStringLiteral("Tie points left out of colour smoothing, as their photographs disagree: %1 of %2")
                   .arg(cc.DisagreeingTiePoints())
                   .arg(cc.TiePointCount());
    // The info pane opens only when there is at least one count to report.
    if (!lines.isEmpty()) {
      ProcForm->Info()->setPlainText(lines.join(QLatin1Char('\n')));
      ProcForm->ShowInfo();
    }
    // The window leaves its wait state and shows "Done!", then waits for the user's answer before
    // closing.
    ProcForm->SetWaitStatus(false);
    ProcForm->SetProcName(QStringLiteral("Done!"));
    WaitForProcAnswer();
  }
  // Reached on every full run, whether it succeeded or not, so the view is always redrawn.
  CloseProgress();
  DrawView();
}
