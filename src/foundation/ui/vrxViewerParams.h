#pragma once
// The per-image parameters of a 2-D raster viewer together with the images
// it draws into and the panels that show them. Nothing here is owned.
#include <QImage>
#include <QWidget>

#include "foundation/vrxViewerTypes.h"

class TViewerParams : public TCustomViewerParams {
public:
  TViewerParams() = default;

  // The bitmap of the image; figures are drawn straight into it.
  QImage *GetImage(TViewerImageConst aVIC) const { return FImages[Ix(aVIC)]; }
  void SetImage(TViewerImageConst aVIC, QImage *aValue) { FImages[Ix(aVIC)] = aValue; }
  // The widget that shows the image; it is repainted after a figure is drawn.
  QWidget *GetPanel(TViewerImageConst aVIC) const { return FPanels[Ix(aVIC)]; }
  void SetPanel(TViewerImageConst aVIC, QWidget *aValue) { FPanels[Ix(aVIC)] = aValue; }
  bool GetShow(TViewerImageConst aVIC) const { return FShow[Ix(aVIC)]; }
  void SetShow(TViewerImageConst aVIC, bool aValue) { FShow[Ix(aVIC)] = aValue; }

private:
  bool FShow[ViewerImageCount] = {};
  QImage *FImages[ViewerImageCount] = {};
  QWidget *FPanels[ViewerImageCount] = {};
};
