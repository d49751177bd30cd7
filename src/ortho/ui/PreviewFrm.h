#pragma once
// "Preview": the coloured, reduced copy of an ortho that a preview run made,
// in a view of its own (pan with the middle button, wheel zoom about the
// cursor, the mark following the mouse), with the photographs that coloured
// it listed for highlighting and an image export without grid or logo.
#include <QDialog>
#include <QImage>
#include <QStringList>

#include <filesystem>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QToolButton;
class QWidget;
class TQsOViewer;
class TQsOrthoInterface;
class TQsPreviewImage;

class TPreviewForm : public QDialog {
  Q_OBJECT
public:
  // aImageNames: the names of the photographs that took part, in order.
  TPreviewForm(TQsOrthoInterface &aInterface, const QStringList &aImageNames, QWidget *aParent = nullptr);
  ~TPreviewForm() override;

  TQsOViewer &Viewer() const { return *FViewer; }
  void MarkPosChange(double aX, double aY);
  void StopPan();
  void OrthoChangeRange();
  void ViewerChangeScale();
  // "Highlight image", a click on line aRow, and the list's close button.
  void HighlightImage();
  void SelectHighlight(int aRow);
  void CloseImageList();
  // Writes the previewed ortho as an image, without grid or logo.
  void ExportImage(const std::filesystem::path &aFileName);

  QAction *mnuExportImage = nullptr;
  QAction *mnuExit = nullptr;
  QAction *mnuHighlightImage = nullptr;
  QFrame *pnlParent = nullptr;
  TQsPreviewImage *imgImage = nullptr;
  QWidget *chklstbxSelect = nullptr;
  QLabel *stsbrInfo[5] = {};
  QWidget *pnlControls = nullptr;
  QLabel *lblImageList = nullptr;
  QToolButton *spdbtnCloseImageList = nullptr;
  QListWidget *lstbxImages = nullptr;

protected:
  void showEvent(QShowEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  friend class TQsPreviewImage;
  void MouseDown(Qt::MouseButton aButton, const QPoint &aPos);
  void MouseMove(const QPoint &aPos);
  void MouseUp(Qt::MouseButton aButton);
  void Wheel(const QPoint &aPos, int aDelta);
  bool ToRaster(const QPoint &aPos, double &aX, double &aY) const;
  void DrawView();
  void mnuExportImageClick();

  TQsOrthoInterface &FInterface;
  QStringList FImageNames;
  std::unique_ptr<TQsOViewer> FViewer;
  bool FMouseMove = false;
  QPoint FMousePoint;
  bool FPan = false;
  bool FShown = false;
};
