/*
 * Connects the photo list and photo-cloud frames to the main window. The frames live in the
 * globals QsImageFrame and QsCloudFrame. Every handler installed here looks those globals up again
 * when it runs, so it does nothing once FreeCloudFrames has cleared them. The calls go in this
 * order: InstallCloudFrames during start-up, InstallCloudMessageWindow once the main window's
 * progress relay exists, CloseCloudFrames at shutdown to save settings, and FreeCloudFrames after
 * the facades are gone.
 */
#include "app/ui/QsCloudHooks.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTabWidget>

#include <climits>

#include "app/ui/QsMainFrm.h"
#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "cloud/ui/QsCloudFrme.h"
#include "cloud/ui/QsImageFrme.h"
#include "points/ui/QsPointsFrme.h"

namespace {

// Lives for the whole run: a library thread may still hold it.
TQsCloudMessageWindow *gMessageWindow = nullptr;

// Enables the three cloud stages by the cloud frame's own rules; without a cloud frame nothing
// changes. This runs at install time, after the photo list changes and after each stage ends.
void UpdateCloudActions(TQsMainForm &aForm) {
  if (!QsCloudFrame)
    return;
  aForm.SetActionEnabled(QStringLiteral("acnFindFeatures"), QsCloudFrame->CanFindFeatures());
  aForm.SetActionEnabled(QStringLiteral("acnSparseCloud"), QsCloudFrame->CanSparseCloud());
  aForm.SetActionEnabled(QStringLiteral("acnDenseCloud"), QsCloudFrame->CanDenseCloud());
}

} // namespace

void InstallCloudFrames(TQsMainForm &aForm) {
  // Without both facades no frame is made and the cloud actions never get handlers, so the main
  // window keeps them disabled.
  if (!QsIInterface || !QsClInterface)
    return;
  TQsMainForm *form = &aForm;
  // 7. The photo list frame on tbshtImages.
  QsImageFrame = new TQsImageFrame;
  QsImageFrame->setObjectName(QStringLiteral("QsImageFrame"));
  TQsMainForm::InstallFrame(aForm.tbshtImages(), QsImageFrame);
  QsImageFrame->SetMainForm(form);
  QsImageFrame->SetOnImagesChange([form] { UpdateCloudActions(*form); });
  // 8. The photo-cloud frame on tbshtCloud, hidden; its textures redraw the points view.
  QsCloudFrame = new TQsCloudFrame;
  QsCloudFrame->setObjectName(QStringLiteral("QsCloudFrame"));
  TQsMainForm::InstallFrame(aForm.tbshtCloud(), QsCloudFrame);
  QsCloudFrame->setVisible(false);
  QsCloudFrame->SetMainForm(form);
  QsCloudFrame->SetOnTextureChange([] {
    if (QsPointsFrame)
      QsPointsFrame->TextureChange();
  });
  QsCloudFrame->SetOnStageEnd([form] { UpdateCloudActions(*form); });
  QsCloudFrame->InitFrame();
  QsImageFrame->InitFrame();

  // Adding photos first switches the files tabs to the photo list, so the user sees where the
  // photos go.
  auto showImages = [form] { form->pgctrlFiles()->setCurrentWidget(form->tbshtImages()); };
  aForm.SetActionHandler(QStringLiteral("acnOpenCloudImage"), [showImages] {
    showImages();
    if (QsImageFrame)
      QsImageFrame->acnOpenImages();
  });
  aForm.SetActionHandler(QStringLiteral("acnOpenCloudImagesFolder"), [showImages] {
    showImages();
    if (QsImageFrame)
      QsImageFrame->acnOpenImagesFolder();
  });
  aForm.SetActionHandler(QStringLiteral("acnDeleteCloudImage"), [] {
    if (QsImageFrame)
      QsImageFrame->acnDeleteImage();
  });
  aForm.SetActionHandler(QStringLiteral("acnDeleteAllCloudImages"), [] {
    if (QsImageFrame)
      QsImageFrame->acnDeleteAllImages();
  });
  // The stages act only when their rule allows: a shortcut cannot bypass it.
  aForm.SetActionHandler(QStringLiteral("acnFindFeatures"), [] {
    if (QsCloudFrame)
      QsCloudFrame->acnFindFeatures();
  });
  aForm.SetActionHandler(QStringLiteral("acnSparseCloud"), [] {
    if (QsCloudFrame)
      QsCloudFrame->acnSparseCloud();
  });
  aForm.SetActionHandler(QStringLiteral("acnDenseCloud"), [] {
    if (QsCloudFrame)
      QsCloudFrame->acnDenseCloud();
  });
  // The rules are applied once now, because no list change or stage end has happened yet.
  UpdateCloudActions(aForm);
  aForm.AddFrameKeyDown(mpDataControl, [](QKeyEvent *aEvent) {
    if (QsImageFrame)
      QsImageFrame->FrameKeyDown(aEvent);
  });
  // Progress values posted through the main window's relay arrive here on the user-interface
  // thread and are handed to the cloud frame.
  aForm.SetDllProcessMessage([](int32_t aWParam, int32_t aLParam) {
    if (QsCloudFrame)
      QsCloudFrame->DllProcessMessage(aWParam, aLParam);
  });
}

void InstallCloudMessageWindow(TQsMainForm &aForm) {
  if (!QsClInterface || !QsCloudFrame)
    return;
  // post is empty when the main window has no relay yet; in that case the values are dropped
  // below.
  TDllMessagePost post = aForm.DllWnd();
  // A QPointer turns null when the frame is deleted, so text that arrives after FreeCloudFrames is
  // dropped instead of reaching a freed frame.
  QPointer<TQsCloudFrame> frame = QsCloudFrame;
  gMessageWindow = new TQsCloudMessageWindow(
      [post](int64_t aWParam, int64_t aLParam) {
        // The relay carries 32-bit values: large counts keep their ratio.
        while (aWParam > INT32_MAX || aLParam > INT32_MAX || aWParam < INT32_MIN || aLParam < INT32_MIN) {
          // Halving both values keeps their ratio. For example, 6,000,000,000 and 3,000,000,000
          // need two passes and become 1,500,000,000 and 750,000,000.
          aWParam /= 2;
          aLParam /= 2;
        }
        if (post)
          post(int32_t(aWParam), int32_t(aLParam));
      },
      [frame](const std::string &aText) {
        const QString text = QString::fromStdString(aText);
        // The text may come from a library thread, so the queued call runs DllText on the frame's
        // own thread.
        QMetaObject::invokeMethod(
            frame.data(),
            [frame, text] {
              if (frame)
                frame->DllText(text);
            },
            Qt::QueuedConnection);
      });
  // From here on, the library reports its progress to this window record.
  QsClInterface->Cloud()->SetDllWnd(gMessageWindow->Window());
}

void CloseCloudFrames() {
  // Only the photo list frame writes its settings at this point.
  if (QsImageFrame)
    QsImageFrame->WMClose();
}

void FreeCloudFrames() {
  // Deleting the frames and clearing the globals turns every handler above into a no-op.
  delete QsImageFrame;
  QsImageFrame = nullptr;
  delete QsCloudFrame;
  QsCloudFrame = nullptr;
}
