/*
 * Shows one picture in a label inside a sunken panel. Once SetImage is called, the window is fixed
 * to the picture's size plus the panel's frame. A release of any mouse button on the label accepts
 * the dialog through eventFilter, and Esc rejects it.
 */
#include "ortho/ui/PreviewImageFrm.h"

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

TPreviewImageFrom::TPreviewImageFrom(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("PreviewImageFrom"));
  // Only a title bar is requested for this tool window.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  pnlImage = new QFrame(this);
  pnlImage->setObjectName(QStringLiteral("pnlImage"));
  pnlImage->setFrameShape(QFrame::Panel);
  pnlImage->setFrameShadow(QFrame::Sunken);
  imgImage = new QLabel(pnlImage);
  imgImage->setObjectName(QStringLiteral("imgImage"));
  imgImage->installEventFilter(this);
  auto *inner = new QVBoxLayout(pnlImage);
  inner->setContentsMargins(pnlImage->frameWidth(), pnlImage->frameWidth(), pnlImage->frameWidth(),
                            pnlImage->frameWidth());
  inner->addWidget(imgImage);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pnlImage);
}

void TPreviewImageFrom::SetImage(const QImage &aImage) {
  imgImage->setPixmap(QPixmap::fromImage(aImage));
  imgImage->setFixedSize(aImage.size());
  // For example, a frame width of 2 and a 300x200 picture give a 304x204 panel and window.
  const int f = 2 * pnlImage->frameWidth();
  pnlImage->setFixedSize(aImage.width() + f, aImage.height() + f);
  setFixedSize(pnlImage->size());
}

void TPreviewImageFrom::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

bool TPreviewImageFrom::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aObject == imgImage && aEvent->type() == QEvent::MouseButtonRelease) {
    accept();
    return true;
  }
  return QDialog::eventFilter(aObject, aEvent);
}
