// The points page's colouring from photographs: the colouring dialog, then
// the colour tool under the stoppable progress window as one undo step.
#include "points/ui/QsPointsFrme.h"

#include <QPlainTextEdit>

#include "foundation/QsPSettings.h"
#include "platform/MessagePump.h"
#include "points/QsColorScanCreator.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsTools.h"
#include "points/ui/MergeScanFrm.h"
#include "scans/ScanPointsCatalogKeeper.h"

void TQsPointsFrame::ColorScanProcButton(TProcButton aButton) {
  TQsColorScanCreator &c = QsInterface->Tools()->ColorScanCreator();
  StandardProcButton(aButton, c);
}

void TQsPointsFrame::ActionMergeScan() {
  TQsInterface &root = *QsInterface;
  TQsColorScanCreator &creator = root.Tools()->ColorScanCreator();
  {
    TMergeScanForm form(creator.ImageList(), *root.Settings(), this);
    if (form.exec() == QDialog::Accepted) {
      platform::ProcessMessages();
      UpdateActiveScreen();
      FProgressOwner = FMainForm ? FMainForm : window();
      ShowProcForm(FProgressOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
                   [this](TProcButton b) { ColorScanProcButton(b); }, {TProcButton::pbtnOk}, TProcButton::pbtnCancel,
                   QStringLiteral("Pause"), false);
      if (ProcForm)
        ProcForm->SetProcName(QStringLiteral("Preparing..."));
      const int32_t slot = root.History()->AddAction(TQsHistoryActionCode::hacMergePoints);
      creator.SetPhotoFromScaner(true);
      creator.SetStayGrayScalePoints(form.KeepGrayScale());
      creator.SetUseScanChannel(form.UseScanChannel());
      creator.SetUseBorder(form.UseBorder());
      if (form.UseBorder())
        creator.SetBorder(form.Border());
      creator.SetViewScanNumber(root.Settings()->ViewScan());
      FColourRun = &creator;
      creator.Run();
      FColourRun = nullptr;
      const int32_t code = creator.ErrorCode();
      // A cancelled colouring gives every point its colour back.
      const QString rolledBack =
          code == kErrStopped ? RollBackEdit(slot, QStringLiteral("colouring")) : QString();
      root.PointsCatalogs()->CalculateMaxMin();
      // What was coloured and what was left as it was.
      if (ProcForm && code == 0) {
        QStringList lines;
        lines << QStringLiteral("Coloured points: %1").arg(creator.Coloured());
        if (creator.Deleted() > 0 || !creator.StayGrayScalePoints())
          lines << QStringLiteral("Points no photograph sees (deleted): %1").arg(creator.Deleted());
        else
          lines << QStringLiteral("Points no photograph sees (left as they were): %1").arg(creator.Unseen());
        if (creator.OutsideImage() > 0)
          lines << QStringLiteral("Points outside their photograph's image file (left as they were): %1")
                       .arg(creator.OutsideImage());
        ProcForm->Info()->setPlainText(lines.join(QLatin1Char('\n')));
        ProcForm->ShowInfo();
      }
      // A run that failed has shown its error: the window must not go on to
      // call it completed.
      if (code == 0 || code == kErrStopped)
        WaitForUser(rolledBack);
      CloseProgress();
    }
  }
  platform::ProcessMessages();
  UpdateActiveView();
}
