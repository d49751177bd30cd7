#pragma once
// A borderless tool window that shows one picture at its own size; a click
// on the picture closes it with OK, Esc with Cancel.
#include <QDialog>

class QFrame;
class QImage;
class QLabel;

class TPreviewImageFrom : public QDialog {
  Q_OBJECT
public:
  explicit TPreviewImageFrom(QWidget *aParent = nullptr);

  // Sizes the panel to the picture and the window to the panel.
  void SetImage(const QImage &aImage);

  QFrame *pnlImage = nullptr;
  QLabel *imgImage = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;
};
