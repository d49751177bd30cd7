#pragma once
// The picture of the intensity histogram on the points page: paints the
// histogram viewer's state (frame, bins, the two bound cursors) at its pixel
// positions and passes mouse presses, moves and releases on to it for the
// scan the page has chosen.
#include <QWidget>

#include <cstdint>

class TQsHistoViewer;

class TQsHistoImage : public QWidget {
  Q_OBJECT
public:
  explicit TQsHistoImage(TQsHistoViewer &aViewer, QWidget *aParent = nullptr);
  ~TQsHistoImage() override;
  // The scan of the page's intensity list (-1 for none).
  int32_t ScanNumber() const { return FScanNumber; }
  void SetScanNumber(int32_t aValue) { FScanNumber = aValue; }
  // Lets go of the viewer before the page's widgets go: its owner may already
  // be gone (aViewerAlive false), and then it must not be reached at all.
  void DropViewer(bool aViewerAlive);
  // The picture as painted now.
  QImage Picture() const;

protected:
  void paintEvent(QPaintEvent *aEvent) override;
  void mousePressEvent(QMouseEvent *aEvent) override;
  void mouseMoveEvent(QMouseEvent *aEvent) override;
  void mouseReleaseEvent(QMouseEvent *aEvent) override;

private:
  void Paint(QPainter &aPainter) const;

  TQsHistoViewer *FViewer;
  int32_t FScanNumber = -1;
};
