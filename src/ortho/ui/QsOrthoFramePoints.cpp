// Point measuring on the ortho page: the page modes, the base-points grid,
// taking, finding and deleting base points, the base-point files and the
// measured-points grid.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsPrjImageManager.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "ortho/ui/QsOrthoFramePoints.h"
#include "photo/KvText.h"

namespace {

// Builds and runs the point-measuring side of the ortho frame: a splitter with the ortho area and
// a catalog grid on the left, and on the right a photo viewer beside a fixed-width column of
// control groups. SetFormModePoints decides which groups are visible for the select-points and
// highlight modes. InitPoints hooks the base-point change callbacks to BasePointsChange,
// BasePointsChangingActive and BasePointsChangeActive, which refill the grids and move the
// selections and marks; ReleasePoints unhooks them. BuildPointsPanels must run before any other
// method here, and InitPoints needs a live FInterface. In both grids the row index is the
// base-point number, and fills block signals so refilling does not feed back into the active
// point.
constexpr uint16_t kYesNo = 3;
// Fixed width of the control column, also used as the splitter's right pane size whenever no photo
// is shown.
constexpr int kControlsWidth = 209;
// Filter for the open dialog only; SaveBasePointsFile passes SaveFileName its own
// "description|pattern" string.
const QString kTextFilter = QStringLiteral("Text File (*.txt)");

// Scope guard: shows the wait cursor while it lives and restores it on destruction, including
// early returns, so every override it pushes is popped once.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Icon-only button; tool tips are set later in SetPointsCaptions. Auto-default is off so the
// button never becomes a default that Return would press; Return in the find field is handled by
// PointsKeyDown instead.
QPushButton *ImageButton(QWidget *aParent, const char *aName, QStyle::StandardPixmap aIcon) {
  auto *b = new QPushButton(aParent);
  b->setObjectName(QString::fromLatin1(aName));
  b->setIcon(aParent->style()->standardIcon(aIcon));
  b->setAutoDefault(false);
  return b;
}

// Button whose caption is set later by SetPointsCaptions.
QPushButton *TextButton(QWidget *aParent, const char *aName) {
  auto *b = new QPushButton(aParent);
  b->setObjectName(QString::fromLatin1(aName));
  b->setAutoDefault(false);
  return b;
}

// Read-only grid with whole-row single selection, so one row stands for one base point. The
// vertical header is hidden because column 0 carries the 1-based number itself.
QTableWidget *Grid(QWidget *aParent, const char *aName, int aColumns) {
  auto *g = new QTableWidget(0, aColumns, aParent);
  g->setObjectName(QString::fromLatin1(aName));
  g->verticalHeader()->hide();
  g->verticalHeader()->setDefaultSectionSize(16);
  g->horizontalHeader()->setDefaultSectionSize(32);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  return g;
}

// Calls aOnResize whenever the watched widget changes size.
class TResizeWatch : public QObject {
public:
  // The watcher is parented to the watched widget, so it is deleted with it and needs no other
  // owner.
  TResizeWatch(QWidget *aWatched, std::function<void()> aOnResize)
      : QObject(aWatched), FOnResize(std::move(aOnResize)) {
    aWatched->installEventFilter(this);
  }
  // Resize events are only observed: the event is passed on, so the widget still handles it.
  bool eventFilter(QObject *aObject, QEvent *aEvent) override {
    if (aEvent->type() == QEvent::Resize)
      FOnResize();
    return QObject::eventFilter(aObject, aEvent);
  }

private:
  std::function<void()> FOnResize;
};

// Columns 1 to 4 share four fifths of the width beside the number; the
// description takes the rest.
void AlignColumns(QTableWidget *aGrid) {
  // Example: a viewport 532 wide with column 0 at 32 gives each = Round64(500 / 5) = 100 for
  // columns 1 to 4, and column 5 gets 532 - 32 - 400 - 6 = 94. When the viewport is not wider than
  // column 0, as before the first layout, each is not positive and the widths stay unchanged. The
  // grid must have at least six columns.
  const int client = aGrid->viewport()->width();
  const int c0 = aGrid->columnWidth(0);
  const int each = int(Round64(double(client - c0) / 5.0));
  if (each <= 0)
    return;
  for (int c = 1; c <= 4; ++c)
    aGrid->setColumnWidth(c, each);
  aGrid->setColumnWidth(5, std::max(0, client - c0 - 4 * each - aGrid->columnCount()));
}

// A coordinate of the grid: six decimals with "." whatever the locale.
QString Coordinate(double aValue) { return QString::fromStdString(kv::FormatFixed(aValue, 6)); }

} // namespace

// Creates the panel struct, puts the ortho area into the splitter's left pane and adds the
// splitter to the frame's layout. The catalog and the whole right panel start hidden;
// SetFormModePoints shows them. Signals are connected here, but any handler that reaches
// BasePoints relies on FInterface being set.
void TQsOrthoFrame::BuildPointsPanels(QWidget *aOrthoArea) {
  FPointsPanel = std::make_unique<TOrthoPointsPanel>();
  TOrthoPointsPanel &p = *FPointsPanel;
  auto *root = new QSplitter(Qt::Horizontal, this);
  root->setObjectName(QStringLiteral("Splitter1"));
  root->setChildrenCollapsible(false);
  p.Splitter1 = root;
  FPointsRoot = root;

  auto *left = new QWidget(root);
  auto *ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(0);
  // The ortho area takes all spare height; the catalog under it has a fixed 143-pixel height.
  aOrthoArea->setParent(left);
  ll->addWidget(aOrthoArea, 1);
  p.pnlPolintList = new QWidget(left);
  p.pnlPolintList->setObjectName(QStringLiteral("pnlPolintList"));
  p.pnlPolintList->setFixedHeight(143);
  auto *pl = new QVBoxLayout(p.pnlPolintList);
  pl->setContentsMargins(2, 2, 2, 2);
  p.lblPointCatalog = new QLabel(p.pnlPolintList);
  p.strgrdPoints = Grid(p.pnlPolintList, "strgrdPoints", 6);
  // The lambda holds only the grid pointer, and the watcher dies with the grid, so the pointer
  // never outlives it.
  new TResizeWatch(p.strgrdPoints, [g = p.strgrdPoints] { AlignColumns(g); });
  pl->addWidget(p.lblPointCatalog);
  pl->addWidget(p.strgrdPoints, 1);
  p.pnlPolintList->hide();
  ll->addWidget(p.pnlPolintList);

  p.pnlKv = new QWidget(root);
  p.pnlKv->setObjectName(QStringLiteral("pnlKv"));
  auto *kl = new QVBoxLayout(p.pnlKv);
  kl->setContentsMargins(0, 0, 0, 0);
  kl->setSpacing(0);
  p.pnlUp = new QWidget(p.pnlKv);
  p.pnlUp->setObjectName(QStringLiteral("pnlUp"));
  p.pnlUp->setFixedHeight(20);
  auto *ul = new QHBoxLayout(p.pnlUp);
  ul->setContentsMargins(0, 0, 0, 0);
  p.lblTitle = new QLabel(p.pnlUp);
  QFont bold = p.lblTitle->font();
  bold.setBold(true);
  p.lblTitle->setFont(bold);
  p.btnCloseImages = ImageButton(p.pnlUp, "btnCloseImages", QStyle::SP_TitleBarCloseButton);
  p.btnCloseImages->setFlat(true);
  ul->addWidget(p.lblTitle, 1);
  ul->addWidget(p.btnCloseImages);
  kl->addWidget(p.pnlUp);
  auto *body = new QWidget(p.pnlKv);
  auto *bl = new QHBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);
  p.pnlImageParent = new QWidget(body);
  p.pnlImageParent->setObjectName(QStringLiteral("pnlImageParent"));
  p.pnlImageParent->hide();
  auto *il0 = new QVBoxLayout(p.pnlImageParent);
  il0->setContentsMargins(0, 0, 0, 0);
  il0->setSpacing(0);
  p.imgCenter = new TKvViewerPanel(p.pnlImageParent);
  p.imgCenter->setObjectName(QStringLiteral("imgCenter"));
  il0->addWidget(p.imgCenter, 1);
  auto *photoStatus = new QWidget(p.pnlImageParent);
  photoStatus->setObjectName(QStringLiteral("stbrStatus"));
  auto *psl = new QHBoxLayout(photoStatus);
  psl->setContentsMargins(2, 1, 2, 1);
  // Minimum widths of the six photo status cells, left to right.
  const int photoWidths[6] = {50, 50, 50, 50, 101, 102};
  for (int i = 0; i < 6; ++i) {
    p.stbrStatus[i] = new QLabel(photoStatus);
    p.stbrStatus[i]->setFrameShape(QFrame::Panel);
    p.stbrStatus[i]->setFrameShadow(QFrame::Sunken);
    p.stbrStatus[i]->setMinimumWidth(photoWidths[i]);
    psl->addWidget(p.stbrStatus[i]);
  }
  psl->addStretch(1);
  il0->addWidget(photoStatus);
  // The photo viewer gets a project and raster only in measuring mode with image projects; leaving
  // that mode sets them back to null.
  p.PhotoViewer = std::make_unique<TKvViewer>();
  p.PhotoEditor = std::make_unique<TKvViewerEditor>(*p.PhotoViewer, *p.imgCenter);
  bl->addWidget(p.pnlImageParent, 1);
  p.pnlControls = new QWidget(body);
  p.pnlControls->setObjectName(QStringLiteral("pnlControls"));
  p.pnlControls->setFixedWidth(kControlsWidth);
  auto *cl = new QVBoxLayout(p.pnlControls);
  cl->setContentsMargins(2, 2, 2, 2);
  bl->addWidget(p.pnlControls);
  kl->addWidget(body, 1);

  // "Images:"
  p.ctgpnlPrjImages = new QGroupBox(p.pnlControls);
  p.ctgpnlPrjImages->setObjectName(QStringLiteral("ctgpnlPrjImages"));
  auto *il = new QVBoxLayout(p.ctgpnlPrjImages);
  p.lblImageList = new QLabel(p.ctgpnlPrjImages);
  p.btngrpProjectImages = new QWidget(p.ctgpnlPrjImages);
  p.btngrpProjectImages->setObjectName(QStringLiteral("btngrpProjectImages"));
  new QVBoxLayout(p.btngrpProjectImages);
  p.btngrpProjectImages->layout()->setContentsMargins(0, 0, 0, 0);
  // Exclusive group parented to btngrpProjectImages, so at most one project-image button is
  // checked at a time.
  p.ProjectButtons = new QButtonGroup(p.btngrpProjectImages);
  p.ProjectButtons->setExclusive(true);
  auto *steps = new QHBoxLayout;
  p.btnPreview = ImageButton(p.ctgpnlPrjImages, "btnPreview", QStyle::SP_ArrowBack);
  p.btnEO = ImageButton(p.ctgpnlPrjImages, "btnEO", QStyle::SP_FileDialogDetailedView);
  p.btnNext = ImageButton(p.ctgpnlPrjImages, "btnNext", QStyle::SP_ArrowForward);
  for (QPushButton *b : {p.btnPreview, p.btnEO, p.btnNext})
    steps->addWidget(b);
  il->addWidget(p.lblImageList);
  il->addWidget(p.btngrpProjectImages);
  il->addLayout(steps);
  cl->addWidget(p.ctgpnlPrjImages);

  // "Measurement of points"
  p.ctgpnlDefinePoints = new QGroupBox(p.pnlControls);
  p.ctgpnlDefinePoints->setObjectName(QStringLiteral("ctgpnlDefinePoints"));
  auto *dl = new QVBoxLayout(p.ctgpnlDefinePoints);
  p.lblPointsDefine = new QLabel(p.ctgpnlDefinePoints);
  p.strgrdPointsDefine = Grid(p.ctgpnlDefinePoints, "strgrdPointsDefine", 3);
  p.strgrdPointsDefine->setColumnWidth(0, 32);
  p.strgrdPointsDefine->setColumnWidth(1, 73);
  // Number and name columns are fixed, and the "+/-" column takes the remaining width.
  p.strgrdPointsDefine->horizontalHeader()->setStretchLastSection(true);
  p.edtFindPoint = new QLineEdit(p.ctgpnlDefinePoints);
  p.edtFindPoint->setObjectName(QStringLiteral("edtFindPoint"));
  p.edtMessage = new QLineEdit(p.ctgpnlDefinePoints);
  p.edtMessage->setObjectName(QStringLiteral("edtMessage"));
  // Read-only: it shows only the result of the last search.
  p.edtMessage->setReadOnly(true);
  auto *db = new QHBoxLayout;
  p.btnFindPoint = ImageButton(p.ctgpnlDefinePoints, "btnFindPoint", QStyle::SP_FileDialogContentsView);
  p.btnDefinePoint = ImageButton(p.ctgpnlDefinePoints, "btnDefinePoint", QStyle::SP_DialogApplyButton);
  p.btnRedefinePoint = ImageButton(p.ctgpnlDefinePoints, "btnRedefinePoint", QStyle::SP_BrowserReload);
  p.btnUnDefinePoint = ImageButton(p.ctgpnlDefinePoints, "btnUnDefinePoint", QStyle::SP_DialogDiscardButton);
  p.btnDeletePoint = ImageButton(p.ctgpnlDefinePoints, "btnDeletePoint", QStyle::SP_TrashIcon);
  for (QPushButton *b : {p.btnFindPoint, p.btnDefinePoint, p.btnRedefinePoint, p.btnUnDefinePoint, p.btnDeletePoint})
    db->addWidget(b);
  dl->addWidget(p.lblPointsDefine);
  dl->addWidget(p.strgrdPointsDefine, 1);
  dl->addWidget(p.edtFindPoint);
  dl->addWidget(p.edtMessage);
  dl->addLayout(db);
  cl->addWidget(p.ctgpnlDefinePoints, 1);

  // "Base points"
  p.ctgpnlBasePoints = new QGroupBox(p.pnlControls);
  p.ctgpnlBasePoints->setObjectName(QStringLiteral("ctgpnlBasePoints"));
  auto *gl = new QVBoxLayout(p.ctgpnlBasePoints);
  p.chkbxShowAllPoints = new QCheckBox(p.ctgpnlBasePoints);
  p.chkbxShowAllPoints->setObjectName(QStringLiteral("chkbxShowAllPoints"));
  auto *files = new QHBoxLayout;
  p.btnOpenPoints = ImageButton(p.ctgpnlBasePoints, "btnOpenPoints", QStyle::SP_DialogOpenButton);
  p.btnSync = ImageButton(p.ctgpnlBasePoints, "btnSync", QStyle::SP_BrowserReload);
  p.btnSavePoints = ImageButton(p.ctgpnlBasePoints, "btnSavePoints", QStyle::SP_DialogSaveButton);
  for (QPushButton *b : {p.btnOpenPoints, p.btnSync, p.btnSavePoints})
    files->addWidget(b);
  auto *texts = new QHBoxLayout;
  p.btnOpen = TextButton(p.ctgpnlBasePoints, "btnOpen");
  p.btnSave = TextButton(p.ctgpnlBasePoints, "btnSave");
  texts->addWidget(p.btnOpen);
  texts->addWidget(p.btnSave);
  gl->addWidget(p.chkbxShowAllPoints);
  gl->addLayout(files);
  gl->addLayout(texts);
  cl->addWidget(p.ctgpnlBasePoints);

  // "Hightlight images"
  p.ctgpnlHighlight = new QGroupBox(p.pnlControls);
  p.ctgpnlHighlight->setObjectName(QStringLiteral("ctgpnlHighlight"));
  auto *hl = new QVBoxLayout(p.ctgpnlHighlight);
  p.lblHighlightImage = new QLabel(p.ctgpnlHighlight);
  p.lstbxHighlight = new QListWidget(p.ctgpnlHighlight);
  p.lstbxHighlight->setObjectName(QStringLiteral("lstbxHighlight"));
  hl->addWidget(p.lblHighlightImage);
  hl->addWidget(p.lstbxHighlight, 1);
  cl->addWidget(p.ctgpnlHighlight, 1);
  cl->addStretch(0);
  p.pnlKv->hide();

  root->addWidget(left);
  root->addWidget(p.pnlKv);
  // Extra width on resize goes to the ortho side; the control side keeps its size.
  root->setStretchFactor(0, 1);
  root->setStretchFactor(1, 0);
  // Assumes the frame's own layout is a QBoxLayout; the splitter fills it with stretch 1.
  static_cast<QBoxLayout *>(layout())->addWidget(root, 1);

  // Measuring waits for an active image project and base point.
  for (QPushButton *b : {p.btnDefinePoint, p.btnRedefinePoint, p.btnUnDefinePoint})
    b->setEnabled(false);

  // With no points the catalog keeps one empty, disabled row, so Count is checked before the click
  // becomes the active number. Setting it fires BasePointsChangeActive once InitPoints has hooked
  // the callbacks.
  connect(p.strgrdPoints, &QTableWidget::cellClicked, this, [this](int aRow, int) {
    if (FInterface && FInterface->BasePoints().Count() > 0 && aRow >= 0)
      FInterface->BasePoints().SetActiveNumber(aRow);
  });
  // This grid also keeps a placeholder row when empty, so the row is checked against Count before
  // use.
  connect(p.strgrdPointsDefine, &QTableWidget::cellClicked, this, [this](int aRow, int) {
    if (FInterface && aRow >= 0 && aRow < FInterface->BasePoints().Count())
      FInterface->BasePoints().SetActiveNumber(aRow);
  });
  connect(p.btnFindPoint, &QPushButton::clicked, this, [this] { btnFindPointClick(); });
  // textEdited fires only on user edits, so typing disarms the second-Return shortcut of
  // PointsKeyDown and the next Return searches again.
  connect(p.edtFindPoint, &QLineEdit::textEdited, this, [this] { FOneEnterPressed = false; });
  // clicked fires only on user toggles, so the setChecked in InitPoints does not redraw here.
  connect(p.chkbxShowAllPoints, &QCheckBox::clicked, this, [this](bool aChecked) {
    FViewers->SetShowAllPoints(aChecked);
    RedrawView();
  });
  // The text buttons use the by-ortho import and export; the icon buttons use the plain point-file
  // form.
  connect(p.btnOpen, &QPushButton::clicked, this, [this] { OpenBasePointsFile(true); });
  connect(p.btnOpenPoints, &QPushButton::clicked, this, [this] { OpenBasePointsFile(false); });
  connect(p.btnSave, &QPushButton::clicked, this, [this] { SaveBasePointsFile(true); });
  connect(p.btnSavePoints, &QPushButton::clicked, this, [this] { SaveBasePointsFile(false); });
  connect(p.btnCloseImages, &QPushButton::clicked, this, [this] { btnCloseImagesClick(); });
  connect(p.btnPreview, &QPushButton::clicked, this, [this] { StepImageProject(-1); });
  connect(p.btnNext, &QPushButton::clicked, this, [this] { StepImageProject(1); });
  connect(p.btnEO, &QPushButton::clicked, this, [this] { btnEOClick(); });
  connect(p.btnSync, &QPushButton::clicked, this, [this] { btnSyncClick(); });
  connect(p.btnDefinePoint, &QPushButton::clicked, this, [this] { btnDefinePointClick(); });
  connect(p.btnRedefinePoint, &QPushButton::clicked, this, [this] { btnRedefinePointClick(); });
  connect(p.btnUnDefinePoint, &QPushButton::clicked, this, [this] { btnUnDefinePointClick(); });
  connect(p.btnDeletePoint, &QPushButton::clicked, this, [this] { btnDeletePointClick(); });
  // Changes made outside highlight mode are ignored. The list holds only images with UseImage set,
  // so its row counts used images only and is not an index into the image manager's full list.
  connect(p.lstbxHighlight, &QListWidget::currentRowChanged, this, [this](int aRow) {
    if (FFormMode != TOrthoFormMode::ofmHighlight)
      return;
    if (TQsOViewer *v = ActiveViewer()) {
      v->SetHighlightImage(aRow);
      DrawView();
    }
  });
}

// Headers assume the grids were built with six and three columns respectively, so this runs after
// BuildPointsPanels.
void TQsOrthoFrame::SetPointsCaptions() {
  TOrthoPointsPanel &p = *FPointsPanel;
  p.lblPointCatalog->setText(QStringLiteral("Catalog of Points:"));
  p.strgrdPoints->setHorizontalHeaderLabels({QStringLiteral(" №"), QStringLiteral(" Name"),
                                             QStringLiteral(" Coordinate X"), QStringLiteral(" Coordinate Y"),
                                             QStringLiteral(" Coordinate Z"), QStringLiteral(" Description")});
  p.btnCloseImages->setToolTip(QStringLiteral("Close Catalog"));
  p.ctgpnlPrjImages->setTitle(QStringLiteral("Images:"));
  p.lblImageList->setText(QStringLiteral("Image list:"));
  p.btnPreview->setToolTip(QStringLiteral("Previous"));
  p.btnEO->setToolTip(QStringLiteral("Orientation elements..."));
  p.btnNext->setToolTip(QStringLiteral("Next"));
  p.ctgpnlDefinePoints->setTitle(QStringLiteral("Measurement of points"));
  p.lblPointsDefine->setText(QStringLiteral("Measured points:"));
  p.strgrdPointsDefine->setHorizontalHeaderLabels(
      {QStringLiteral(" №"), QStringLiteral("Point name"), QStringLiteral(" +/-")});
  p.btnFindPoint->setToolTip(QStringLiteral("Find point"));
  p.btnDefinePoint->setToolTip(QStringLiteral("Measure"));
  p.btnRedefinePoint->setToolTip(QStringLiteral("Move"));
  p.btnUnDefinePoint->setToolTip(QStringLiteral("Delete measurement"));
  p.btnDeletePoint->setToolTip(QStringLiteral("Delete all measurements"));
  p.ctgpnlBasePoints->setTitle(QStringLiteral("Base points"));
  p.chkbxShowAllPoints->setText(QStringLiteral("Show all points"));
  p.btnOpenPoints->setToolTip(QStringLiteral("Open Catalog.."));
  p.btnSync->setToolTip(QStringLiteral("Synchronize"));
  p.btnSavePoints->setToolTip(QStringLiteral("Save Catalog..."));
  p.btnOpen->setText(QStringLiteral("Open"));
  p.btnSave->setText(QStringLiteral("Save"));
  p.ctgpnlHighlight->setTitle(QStringLiteral("Hightlight images"));
  p.lblHighlightImage->setText(QStringLiteral("Images:"));
}

// Dereferences FInterface, so it needs a live interface. Points stay hidden on the ortho until
// measuring mode turns them on; setChecked does not emit clicked, so the checkbox just mirrors the
// viewers' setting.
void TQsOrthoFrame::InitPoints() {
  TBasePoints &bp = FInterface->BasePoints();
  bp.SetOnChange([this] { BasePointsChange(); });
  bp.SetOnChangingActive([this] { BasePointsChangingActive(); });
  bp.SetOnChangeActive([this] { BasePointsChangeActive(); });
  FViewers->SetShowPoints(false);
  FillBasePoints();
  FPointsPanel->chkbxShowAllPoints->setChecked(FViewers->ShowAllPoints());
  InitPhoto();
}

// Works in the reverse order of InitPoints: the photo is released first, then the callbacks are
// cleared so base-point changes no longer call into this frame.
void TQsOrthoFrame::ReleasePoints() {
  ReleasePhoto();
  TBasePoints &bp = FInterface->BasePoints();
  bp.SetOnChange(nullptr);
  bp.SetOnChangingActive(nullptr);
  bp.SetOnChangeActive(nullptr);
}

// ---------------------------------------------------------------------------
// Modes

bool TQsOrthoFrame::SetFormModePoints(TOrthoFormMode aMode) {
  TOrthoPointsPanel &p = *FPointsPanel;
  TQsPrjImageManager *pm = FInterface ? &FInterface->ImageManager() : nullptr;
  const bool projects = pm && pm->ImgCount() > 0;
  // The measurements are written before anything of the measuring is
  // undone, so a failed write leaves the page measuring as it was.
  if (FFormMode == TOrthoFormMode::ofmSelectPoints && projects && !ReleaseImageProject())
    return false;
  // Both points modes share this teardown: ortho points hidden, catalog and right panel hidden,
  // highlight cleared.
  if (FFormMode == TOrthoFormMode::ofmSelectPoints || FFormMode == TOrthoFormMode::ofmHighlight) {
    FViewers->SetShowPoints(false);
    if (FFormMode == TOrthoFormMode::ofmSelectPoints && projects) {
      p.PhotoViewer->ClosePhoto();
      p.PhotoViewer->SetProject(nullptr);
      p.PhotoViewer->SetRaster(nullptr);
    }
    p.pnlPolintList->hide();
    p.pnlKv->hide();
    if (TQsOViewer *v = ActiveViewer())
      v->SetHighlightImage(-1);
    DrawView();
  }
  FFormMode = aMode;
  if (aMode == TOrthoFormMode::ofmSelectPoints && FInterface) {
    TWaitCursor wait;
    TBasePoints &bp = FInterface->BasePoints();
    // Without image projects only the base-points group and the catalog are shown, and
    // synchronizing is disabled.
    p.ctgpnlPrjImages->setVisible(projects);
    p.ctgpnlDefinePoints->setVisible(projects);
    p.ctgpnlHighlight->hide();
    p.ctgpnlBasePoints->show();
    p.pnlImageParent->setVisible(projects);
    p.btnSync->setEnabled(projects);
    p.pnlKv->show();
    if (projects) {
      // Activating point 0 and image project 0 here gives the photo project something to show
      // below.
      if (bp.Count() > 0)
        bp.SetActiveNumber(0);
      if (pm->ActiveNumber() < 0)
        pm->SetActiveNumber(0);
      // Example: width 1001 gives the ortho 500 and the photo side 501.
      p.Splitter1->setSizes({width() / 2, width() - width() / 2});
    } else {
      // Example: width 800 gives 591 and 209; max keeps the left pane at least 1 when the frame is
      // narrower than the controls.
      p.Splitter1->setSizes({std::max(1, width() - kControlsWidth), kControlsWidth});
    }
    p.pnlPolintList->show();
    FViewers->SetShowPoints(true);
    FillBasePoints();
    SetCommand(TOrthoCommand::ocAddPoint);
    if (projects)
      ShowPhotoProject();
    FillDefinePoints();
    // Re-activating after the photo project and grids are filled fires BasePointsChangeActive
    // again, so the photo mark and the define buttons follow the active point. A catalog row out
    // of range falls back to 0.
    const int row = p.strgrdPoints->currentRow();
    if (bp.Count() > 0)
      bp.SetActiveNumber(row >= 0 && row < bp.Count() ? row : 0);
    RedrawView();
  } else if (aMode == TOrthoFormMode::ofmHighlight && projects) {
    p.ctgpnlPrjImages->hide();
    p.ctgpnlDefinePoints->hide();
    p.ctgpnlBasePoints->hide();
    p.ctgpnlHighlight->show();
    p.pnlImageParent->hide();
    p.pnlKv->show();
    p.Splitter1->setSizes({std::max(1, width() - kControlsWidth), kControlsWidth});
    // Refilling would otherwise emit currentRowChanged, so the highlight is set explicitly to 0
    // below instead.
    const QSignalBlocker block(p.lstbxHighlight);
    p.lstbxHighlight->clear();
    for (int32_t i = 0; i < pm->ImgCount(); ++i)
      if (pm->PrjImage(i).UseImage())
        p.lstbxHighlight->addItem(QString::fromStdString(pm->PrjImage(i).Project().ProjectName()));
    if (p.lstbxHighlight->count() > 0)
      p.lstbxHighlight->setCurrentRow(0);
    if (TQsOViewer *v = ActiveViewer())
      v->SetHighlightImage(0);
    DrawView();
  }
  return true;
}

// If the mode change is refused the page stays measuring and the command is left as it was.
void TQsOrthoFrame::btnCloseImagesClick() {
  if (!SetFormMode(TOrthoFormMode::ofmSelect))
    return;
  SetCommand(TOrthoCommand::ocSelect);
}

// ---------------------------------------------------------------------------
// Grids

void TQsOrthoFrame::FillBasePoints() {
  TOrthoPointsPanel &p = *FPointsPanel;
  QTableWidget *g = p.strgrdPoints;
  const TBasePoints *bp = FInterface ? &FInterface->BasePoints() : nullptr;
  const int n = bp ? bp->Count() : 0;
  const QSignalBlocker block(g);
  g->clearContents();
  if (n == 0) {
    g->setRowCount(1);
    g->clearSelection();
    g->setEnabled(false);
    if (FInterface && FInterface->Enabled() && FchklstbxSelect->isVisible())
      FchklstbxSelect->setFocus();
  } else {
    g->setEnabled(true);
    g->setRowCount(n);
    for (int i = 0; i < n; ++i) {
      const RBasePoint b = bp->GetPoint(i);
      g->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
      g->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(b.Name)));
      g->setItem(i, 2, new QTableWidgetItem(Coordinate(b.X)));
      g->setItem(i, 3, new QTableWidgetItem(Coordinate(b.Y)));
      g->setItem(i, 4, new QTableWidgetItem(Coordinate(b.Z)));
      g->setItem(i, 5, new QTableWidgetItem(QString::fromStdString(b.Desc)));
    }
    if (bp->ActiveNumber() >= 0 && bp->ActiveNumber() < n)
      g->selectRow(bp->ActiveNumber());
  }
}

// Rebuilds the measured-points grid: "+" when the point's ID is defined in the active image
// project's measurements, "-" otherwise or when no project is active. It selects the active row,
// or row 0 when none is active, and then refreshes the define buttons.
void TQsOrthoFrame::FillDefinePoints() {
  TOrthoPointsPanel &p = *FPointsPanel;
  QTableWidget *g = p.strgrdPointsDefine;
  const TBasePoints *bp = FInterface ? &FInterface->BasePoints() : nullptr;
  const int n = bp ? bp->Count() : 0;
  const QSignalBlocker block(g);
  const TPrjImage *active = FInterface ? FInterface->ImageManager().ActiveProject() : nullptr;
  auto MeasuredInActive = [active](int32_t aID) { return active && active->Project().DefinePoints().Defined(aID); };
  g->clearContents();
  if (n == 0) {
    g->setRowCount(1);
    g->setEnabled(false);
  } else {
    g->setEnabled(true);
    g->setRowCount(n);
    for (int i = 0; i < n; ++i) {
      g->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
      g->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(bp->GetPoint(i).Name)));
      g->setItem(i, 2, new QTableWidgetItem(MeasuredInActive(bp->GetPoint(i).ID) ? QStringLiteral("   +")
                                                                                 : QStringLiteral("   -")));
    }
    g->selectRow(bp->ActiveNumber() >= 0 && bp->ActiveNumber() < n ? bp->ActiveNumber() : 0);
  }
  UpdateDefineButtons();
}

// With no active project, no points or no active point it returns at once and the buttons keep
// their last state. Otherwise, for example for an active point already measured, Measure is
// disabled while Move and Delete measurement are enabled. The id and number outputs are not used
// here.
void TQsOrthoFrame::UpdateDefineButtons() {
  TOrthoPointsPanel &p = *FPointsPanel;
  int32_t id = -1, number = -1;
  if (!FInterface || !FInterface->ImageManager().ActiveProject() || FInterface->BasePoints().Count() == 0 ||
      FInterface->BasePoints().ActiveNumber() < 0)
    return;
  const bool measured = ActiveDefine(id, number);
  p.btnDefinePoint->setEnabled(!measured);
  p.btnRedefinePoint->setEnabled(measured);
  p.btnUnDefinePoint->setEnabled(measured);
}

// The measured grid is refilled after the catalog and ends with UpdateDefineButtons, so the
// buttons match the new points.
void TQsOrthoFrame::BasePointsChange() {
  FillBasePoints();
  FillDefinePoints();
  RedrawView();
}

// Runs before the active point changes: hides the ortho mark's centre so it is not left at the old
// point.
void TQsOrthoFrame::BasePointsChangingActive() {
  if (TQsOViewer *v = ActiveViewer())
    v->Mark().HideMarkCenter();
}

// Both grids follow the active point with signals blocked, so the selection does not call
// SetActiveNumber again. The measured grid follows only in measuring mode.
void TQsOrthoFrame::BasePointsChangeActive() {
  TBasePoints &bp = FInterface->BasePoints();
  const int a = bp.ActiveNumber();
  TOrthoPointsPanel &p = *FPointsPanel;
  if (a >= 0 && a < bp.Count()) {
    if (p.strgrdPoints->isEnabled()) {
      const QSignalBlocker block(p.strgrdPoints);
      p.strgrdPoints->selectRow(a);
    }
    if (FFormMode == TOrthoFormMode::ofmSelectPoints && p.strgrdPointsDefine->isEnabled()) {
      const QSignalBlocker block(p.strgrdPointsDefine);
      p.strgrdPointsDefine->selectRow(a);
    }
  }
  // The photo mark goes to the point's measurement in the active photograph.
  int32_t id = -1, number = -1;
  if (FFormMode == TOrthoFormMode::ofmSelectPoints && p.PhotoViewer->Enabled() && ActiveDefine(id, number)) {
    // number from ActiveDefine indexes the active project's measurements; Xi and Yi are the photo
    // position.
    const RDefinePoint d = FInterface->ImageManager().ActiveProject()->Project().DefinePoints().GetDefine(number);
    p.PhotoViewer->Mark().SetPosition(RPointDbl{d.Xi, d.Yi});
    RedrawPhotoView();
  }
  UpdateDefineButtons();
  // The view draws the active point in its own colour.
  RedrawView();
}

// ---------------------------------------------------------------------------
// Taking, finding and deleting base points

void TQsOrthoFrame::AddPointFromOrtho() {
  TQsOViewer *v = ActiveViewer();
  if (!v || !FInterface)
    return;
  TBasePoints &bp = FInterface->BasePoints();
  QString name = QString::fromStdString(bp.GetLastPointName("Point"));
  const RPointDbl m = v->Mark().Position();
  RPoint3DDbl g;
  if (!v->GetGeoCoordinate(m.X, m.Y, g))
    return; // no surface under the mark
  if (!InputDlg(QStringLiteral("Adding of point"), QStringLiteral("Enter point name:"), QChar(), false, name))
    return;
  // The point files could not hold the name and be read back.
  if (!TBasePoints::ValidName(name.toStdString())) {
    ShowDlg(QStringLiteral("Invalid point name!"), dkError, 4);
    return;
  }
  bp.AddPoint(name.toStdString(), std::string(), g.X, g.Y, g.Z);
}

// Needs a live FInterface. After the confirmed delete the catalog is refilled, and the current
// active number is set again so the change-active callback runs for whichever point now holds it.
void TQsOrthoFrame::DeleteBasePoint() {
  TBasePoints &bp = FInterface->BasePoints();
  const int a = bp.ActiveNumber();
  if (bp.Count() == 0 || a < 0 || a >= bp.Count())
    return;
  const QString name = QString::fromStdString(bp.GetPoint(a).Name);
  if (ShowDlg(QStringLiteral("Delete base point ") + name + QStringLiteral("?"), dkConfirmation, kYesNo) !=
      mrYes)
    return;
  bp.DeletePoint(a);
  FillBasePoints();
  if (bp.Count() > 0 && bp.ActiveNumber() >= 0)
    bp.SetActiveNumber(bp.ActiveNumber());
  RedrawView();
}

// FindPoint gets the field text and true. MsgResult 0 means found and 2 means the end of the
// catalog was reached with a point still reported; any other value counts as not found. The field
// text is selected afterwards so the next typing replaces it.
void TQsOrthoFrame::btnFindPointClick() {
  if (!FInterface)
    return;
  TOrthoPointsPanel &p = *FPointsPanel;
  TBasePoints &bp = FInterface->BasePoints();
  const RFindPointResult r = bp.FindPoint(p.edtFindPoint->text().toStdString(), true);
  if ((r.MsgResult == 0 || r.MsgResult == 2) && r.PointNumber >= 0 && r.PointNumber < bp.Count()) {
    p.strgrdPoints->selectRow(r.PointNumber);
    bp.SetActiveNumber(r.PointNumber);
  }
  switch (r.MsgResult) {
  case 0: p.edtMessage->clear(); break;
  case 2: p.edtMessage->setText(QStringLiteral("End of catalog!")); break;
  default: p.edtMessage->setText(QStringLiteral("Point  is not found!")); break;
  }
  p.edtFindPoint->selectAll();
}

// Returns true when the key was used. Example: type a name and press Return: the search runs and
// the shortcut is armed only if Measure is then enabled; a second Return clicks Measure and
// disarms it, and any other key disarms it too. Delete while adding points, with focus outside the
// find field, deletes the active base point.
bool TQsOrthoFrame::PointsKeyDown(QKeyEvent *aEvent) {
  const int key = aEvent->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (!enter)
    FOneEnterPressed = false;
  TOrthoPointsPanel &p = *FPointsPanel;
  if (enter && QApplication::focusWidget() == p.edtFindPoint) {
    if (!FOneEnterPressed) {
      btnFindPointClick();
      FOneEnterPressed = p.btnDefinePoint->isEnabled();
    } else {
      FOneEnterPressed = false;
      if (p.btnDefinePoint->isEnabled())
        p.btnDefinePoint->click();
    }
    return true;
  }
  if (key == Qt::Key_Delete && FCommand == TOrthoCommand::ocAddPoint && FInterface &&
      QApplication::focusWidget() != p.edtFindPoint) {
    DeleteBasePoint();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Base-point files

void TQsOrthoFrame::ImportBasePoints(const std::filesystem::path &aFileName, bool aByOrtho) {
  if (!FInterface)
    return;
  FInterface->DoError(0);
  if (aByOrtho)
    FInterface->ImportPointsByOrtho(aFileName);
  else
    FInterface->ImportPoints(aFileName);
  TBasePoints &bp = FInterface->BasePoints();
  if (FInterface->ErrorCode() == 0 && bp.Count() > 0)
    bp.SetActiveNumber(0);
  FillBasePoints();
  RedrawView();
}

// The by-ortho export reports through FInterface itself; the plain export's own error code is
// turned into kErrExportBasePoints.
void TQsOrthoFrame::ExportBasePoints(const std::filesystem::path &aFileName, bool aByOrtho) {
  if (!FInterface)
    return;
  if (aByOrtho) {
    FInterface->ExportPointsByOrtho(aFileName);
  } else {
    TBasePoints &bp = FInterface->BasePoints();
    bp.ExportPoints(aFileName.string());
    if (bp.ErrorCode() != 0)
      FInterface->DoError(kErrExportBasePoints);
  }
}

// Non-native dialog, parented to the main form when one is set. Only the first selected file is
// imported; Cancel leaves the points unchanged.
void TQsOrthoFrame::OpenBasePointsFile(bool aByOrtho) {
  QFileDialog d(FMainForm ? FMainForm : window());
  d.setObjectName(QStringLiteral("OD"));
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setFileMode(QFileDialog::ExistingFile);
  d.setNameFilter(kTextFilter);
  // The dialog's closing click must not take a point from the ortho.
  FStopClick = true;
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
    return;
  ImportBasePoints(d.selectedFiles().front().toStdString(), aByOrtho);
}

// An empty name from SaveFileName means the dialog was cancelled, and nothing is written.
void TQsOrthoFrame::SaveBasePointsFile(bool aByOrtho) {
  const QString file = SaveFileName(QStringLiteral("Text File (*.txt)|*.txt"), QStringLiteral("txt"), QString());
  if (!file.isEmpty())
    ExportBasePoints(file.toStdString(), aByOrtho);
  // Saved or not, the user has seen the points.
  if (FInterface)
    FInterface->BasePoints().SetModified(false);
}
