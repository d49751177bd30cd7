#pragma once
// The host panel of one view of the image project viewer: it holds the
// view's picture (the image control) and shows it at the place the viewer
// lays it out, on the panel's own background. Mouse, wheel and key input is
// handed to whoever drives the view, in picture coordinates.
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

class TKvViewerPanel : public QWidget {
public:
  // Button and position (in picture pixels) of a mouse event, and the event.
  using TMouseHook = std::function<void(QMouseEvent *aEvent, QPoint aAt)>;
  using TWheelHook = std::function<void(QWheelEvent *aEvent, QPoint aAt)>;
  using TKeyHook = std::function<void(QKeyEvent *aEvent)>;
  using TResizeHook = std::function<void()>;

  explicit TKvViewerPanel(QWidget *aParent = nullptr);

  // The picture the viewer draws into; give its address to the view
  // parameters as the view's image.
  QImage &Picture() { return FPicture; }
  // Where the picture's top left stands in the panel.
  QPoint ImageOrigin() const { return FOrigin; }
  void SetImageOrigin(const QPoint &aValue);

  void SetOnMousePress(TMouseHook aHook) { FOnMousePress = std::move(aHook); }
  void SetOnMouseMove(TMouseHook aHook) { FOnMouseMove = std::move(aHook); }
  void SetOnMouseRelease(TMouseHook aHook) { FOnMouseRelease = std::move(aHook); }
  void SetOnDoubleClick(TMouseHook aHook) { FOnDoubleClick = std::move(aHook); }
  void SetOnWheel(TWheelHook aHook) { FOnWheel = std::move(aHook); }
  void SetOnKey(TKeyHook aHook) { FOnKey = std::move(aHook); }
  void SetOnResize(TResizeHook aHook) { FOnResize = std::move(aHook); }

protected:
  void paintEvent(QPaintEvent *aEvent) override;
  void mousePressEvent(QMouseEvent *aEvent) override;
  void mouseMoveEvent(QMouseEvent *aEvent) override;
  void mouseReleaseEvent(QMouseEvent *aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *aEvent) override;
  void wheelEvent(QWheelEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  QPoint ToPicture(const QPointF &aPos) const;

  QImage FPicture;
  QPoint FOrigin;
  TMouseHook FOnMousePress, FOnMouseMove, FOnMouseRelease, FOnDoubleClick;
  TWheelHook FOnWheel;
  TKeyHook FOnKey;
  TResizeHook FOnResize;
};
