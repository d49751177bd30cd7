#include "app/ui/QsOrthoHooks.h"

#include <QKeyEvent>

#include <utility>

#include "app/QsKernelTypes.h"
#include "app/ui/QsMainFrm.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "platform/System.h"
#include "points/QsInterface.h"
#include "points/ui/QsPointsFrme.h"
#include "scans/QsOrthoHandover.h"

void InstallOrthoFrame(TQsMainForm &aForm) {
  if (!QsOInterface)
    return;
  auto *frame = new TQsOrthoFrame;
  QsOrthoFrame = frame;
  TQsMainForm::InstallFrame(aForm.tbshtOrtho(), frame);
  frame->SetMainForm(&aForm);
  TQsMainForm *form = &aForm;
  // The items of the Filters drop-down and "Close all" follow the drop-down:
  // their shortcuts reach them without it.
  auto catalogActions = [form](bool aEmpty) {
    form->UpdateOrthoActions(aEmpty);
    for (const char *n : {"acnCloseOrthoAll", "acnExportImageToAutoCAD", "acnNoiseCorrection", "acnBlurOrtho", "acnDifferenceOrtho", "acnNegative",
                          "acnShiftChannels", "acnHighlightImage"})
      form->SetActionEnabled(QString::fromLatin1(n), !aEmpty);
  };
  frame->SetOnOrthoCatalogChange([catalogActions] {
    if (QsOInterface)
      catalogActions(QsOInterface->OrthoCatalog().Count() == 0);
  });
  frame->SetOnOrthoViewerRegionChange([form, frame] {
    TQsOViewer *v = frame->ActiveViewer();
    form->UpdateRegionActions(v != nullptr, v ? v->Region().CountVertexes() : 0);
  });
  frame->InitFrame(QsOInterface);

  // The ribbon's commands; the page is shown first where the user opens files.
  using TCommand = void (TQsOrthoFrame::*)();
  const std::pair<const char *, TCommand> commands[] = {
      {"acnSaveOrtho", &TQsOrthoFrame::acnSaveOrtho},
      {"acnCloseOrtho", &TQsOrthoFrame::acnCloseOrtho},
      {"acnCloseOrthoAll", &TQsOrthoFrame::acnCloseAll},
      {"acnExportImage", &TQsOrthoFrame::acnSaveImage},
      {"acnExportImageToAutoCAD", &TQsOrthoFrame::acnSaveAutoCAD},
      {"acnCropOrtho", &TQsOrthoFrame::acnCrop},
      {"acnDeletePointsOrtho", &TQsOrthoFrame::acnDeletePoints},
      {"acnDifferenceOrtho", &TQsOrthoFrame::acnDifference},
      {"acnNegative", &TQsOrthoFrame::acnNegative},
      {"acnShiftChannels", &TQsOrthoFrame::acnShiftChannels},
      {"acnGridOrtho", &TQsOrthoFrame::acnGrid},
      {"acnBlurOrtho", &TQsOrthoFrame::acnBlur},
      {"acnInterpolation", &TQsOrthoFrame::acnInterpolation},
      {"acnNoiseCorrection", &TQsOrthoFrame::acnNoiseCorrection},
      {"acnPseudo", &TQsOrthoFrame::acnPseudoColouring},
      {"acnResolution", &TQsOrthoFrame::acnResize},
      {"acnCalculateSquare", &TQsOrthoFrame::acnCalculateSquare},
      {"acnContour", &TQsOrthoFrame::acnSegmentation},
      {"acnSelectPoints", &TQsOrthoFrame::acnSelectPoints},
      {"acnHighlightImage", &TQsOrthoFrame::acnHighlightImage},
      {"acnMergeOrtho", &TQsOrthoFrame::acnMerge},
  };
  for (const auto &[name, command] : commands)
    aForm.SetActionHandler(QString::fromLatin1(name), [form, name = name, command = command] {
      // A shortcut reaches a disabled action's handler too.
      if (QsOrthoFrame && form->Action(QString::fromLatin1(name))->isEnabled())
        (QsOrthoFrame->*command)();
    });
  // The settings are there with or without an ortho.
  aForm.SetActionHandler(QStringLiteral("acnSettingsOrtho"), [] {
    if (QsOrthoFrame)
      QsOrthoFrame->acnSettings();
  });
  // So are the image projects.
  aForm.SetActionHandler(QStringLiteral("acnImageManager"), [] {
    if (QsOrthoFrame)
      QsOrthoFrame->acnImageManager();
  });
  for (const auto &[name, command] : {std::pair<const char *, TCommand>{"acnOpenOrtho", &TQsOrthoFrame::acnOpenOrtho},
                                      {"acnOpenMergeOrtho", &TQsOrthoFrame::acnOpenMerge}})
    aForm.SetActionHandler(QString::fromLatin1(name), [form, command = command] {
      form->SelectModule(mpOrtho);
      if (QsOrthoFrame)
        (QsOrthoFrame->*command)();
    });

  // The command line's file: checked before anything is made for it; a file
  // that cannot be opened shows its code's text and the program goes on.
  aForm.SetOpenOrtho([](const QStringList &aFiles) {
    if (!QsOrthoFrame || !QsOInterface)
      return;
    for (const QString &f : aFiles)
      if (const int32_t code = CheckOrthoFile(f.toStdString()); code != 0) {
        QsOInterface->DoError(code);
        return;
      }
    QStringList files = aFiles;
    QsOrthoFrame->OpenOrtho(files, false);
  });
  aForm.AddFrameKeyDown(mpOrtho, [](QKeyEvent *aEvent) {
    if (QsOrthoFrame)
      QsOrthoFrame->FrameKeyDown(aEvent);
  });
  aForm.SetFrameMouseWheel(mpOrtho, [form](Qt::KeyboardModifiers aShift, bool &aHandled, const QPoint &aPos, int aDelta) {
    if (QsOrthoFrame)
      QsOrthoFrame->FrmMouseWheel(aShift, aHandled, form->mapToGlobal(aPos), aDelta);
  });
  aForm.SetApplicationMessage(mpOrtho, [](QObject *aReceiver, QEvent *aEvent, bool &aHandled) {
    if (QsOrthoFrame)
      QsOrthoFrame->ApplicationMessage(aReceiver, aEvent, aHandled);
  });
  // "Open in new window" of the projection dialog: the written file goes
  // where it stays while the started program shows it.
  if (QsPointsFrame)
    QsPointsFrame->Hooks().OpenOrthoInNewWindow = [](const std::filesystem::path &aFile) {
      const TQsOSettings *s = QsOInterface ? QsOInterface->Settings() : nullptr;
      return s && OpenOrthoFileInNewWindow(aFile, ApplicationTempFolderOf(s->TempDir()),
                                           platform::SelfExecutablePath()) == 0;
    };
  // A new ortho of the points page: kept, shown, and its page selected.
  if (QsInterface)
    QsInterface->SetApplyOrthoMethod([form] {
      if (!QsOInterface)
        return;
      QsOInterface->OrthoCatalog().ApplyNewOrtho();
      form->SelectModule(mpOrtho);
      if (QsOrthoFrame)
        QsOrthoFrame->ShowOrtho();
    });
  catalogActions(true);
}
