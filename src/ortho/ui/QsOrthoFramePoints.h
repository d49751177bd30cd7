#pragma once
// The controls of the ortho page's point measuring: the base-points grid
// under the ortho view and the right-hand panel with the image projects, the
// measured points, the base-point files and the highlighting list.
#include <QString>

#include <memory>

#include "photo/ui/KvViewer.h"
#include "photo/ui/KvViewerEditor.h"
#include "photo/ui/KvViewerPanel.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QTableWidget;
class QWidget;

struct TOrthoPointsPanel {
  QSplitter *Splitter1 = nullptr;
  QWidget *pnlPolintList = nullptr;
  QLabel *lblPointCatalog = nullptr;
  QTableWidget *strgrdPoints = nullptr;

  QWidget *pnlKv = nullptr;
  QWidget *pnlUp = nullptr;
  QLabel *lblTitle = nullptr;
  QPushButton *btnCloseImages = nullptr;
  QWidget *pnlImageParent = nullptr;
  QWidget *pnlControls = nullptr;

  QGroupBox *ctgpnlPrjImages = nullptr;
  QLabel *lblImageList = nullptr;
  QWidget *btngrpProjectImages = nullptr;
  QButtonGroup *ProjectButtons = nullptr;
  QPushButton *btnPreview = nullptr, *btnEO = nullptr, *btnNext = nullptr;

  QGroupBox *ctgpnlDefinePoints = nullptr;
  QLabel *lblPointsDefine = nullptr;
  QTableWidget *strgrdPointsDefine = nullptr;
  QLineEdit *edtFindPoint = nullptr;
  QLineEdit *edtMessage = nullptr;
  QPushButton *btnFindPoint = nullptr, *btnDefinePoint = nullptr, *btnRedefinePoint = nullptr,
              *btnUnDefinePoint = nullptr, *btnDeletePoint = nullptr;

  QGroupBox *ctgpnlBasePoints = nullptr;
  QCheckBox *chkbxShowAllPoints = nullptr;
  QPushButton *btnOpenPoints = nullptr, *btnSync = nullptr, *btnSavePoints = nullptr, *btnOpen = nullptr,
              *btnSave = nullptr;

  QGroupBox *ctgpnlHighlight = nullptr;
  QLabel *lblHighlightImage = nullptr;
  QListWidget *lstbxHighlight = nullptr;

  // The photo view of the active image project.
  std::unique_ptr<TKvViewer> PhotoViewer;
  TKvViewerPanel *imgCenter = nullptr;
  std::unique_ptr<TKvViewerEditor> PhotoEditor;
  QLabel *stbrStatus[6] = {};

  // The name the next search looks for; a different name starts over.
  QString LastFindText;
};
