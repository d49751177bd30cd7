/*
 * Builds a ribbon bar: a top row with an application menu button, a tab bar and a caption label,
 * over a stack of pages with one page per tab. Each page is a TRibbonPage, a sideways-scrolling
 * area holding a row of TQsRibbonGroup frames, which AddGroup inserts before the row's closing
 * stretch. A group gives each large button a column of its own and stacks small buttons or widgets
 * three to a column. Every button is driven by a QAction. Tab changes reach FOnTabChange with the
 * new and the previous index, except while AddTab or SetTabIndex hold FSetting.
 */
#include "app/ui/QsRibbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QSvgRenderer>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// Icon sizes in pixels for large and small buttons.
constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;
// Small items stacked in one column before SmallColumn opens another.
constexpr int kSmallPerColumn = 3;
// Fixed height of every group. A page adds kRowMargin above and below, so 104 + 2 * 3 = 110
// pixels.
constexpr int kGroupHeight = 104;
// Above and below a tab's row of groups.
constexpr int kRowMargin = 3;
// A large button's caption longer than this goes on two lines.
constexpr int kOneLineCaption = 6;

// Takes the uppercased first characters of up to two words, counting only words that start with a
// letter or digit. "Open scan folder" gives "OS" and "3D view" gives "3V". A caption with no such
// word gives a middle dot.
QString Initials(const QString &aCaption) {
  QString letters;
  for (const QString &w : aCaption.split(' ', Qt::SkipEmptyParts))
    if (letters.size() < 2 && w.at(0).isLetterOrNumber())
      letters += w.at(0).toUpper();
  return letters.isEmpty() ? QStringLiteral("·") : letters;
}

// The caption split at the blank nearest its middle.
QString TwoLines(const QString &aCaption) {
  // Captions of at most kOneLineCaption characters after trimming come back unchanged and
  // untrimmed.
  const QString t = aCaption.trimmed();
  if (t.size() <= kOneLineCaption)
    return aCaption;
  // Example: "Close all scans" has 15 characters, so the middle is 7. The blanks at 5 and 9 are
  // both 2 away, and the strict < keeps the first, giving "Close" over "all scans".
  int best = -1;
  for (int i = 0; i < t.size(); ++i)
    if (t.at(i) == ' ' && (best < 0 || std::abs(i - t.size() / 2) < std::abs(best - t.size() / 2)))
      best = i;
  // A long caption with no blank stays on one line.
  if (best < 0)
    return aCaption;
  return t.left(best) + '\n' + t.mid(best + 1);
}

// Each command's picture, by the action's name: a file of the built-in
// monochrome icon set (icons/*.svg).
const std::map<QString, QString> &ActionIconFiles() {
  // Built once, on the first call. Several actions share one file, and a name missing here gets a
  // null icon from RibbonActionIcon.
  static const std::map<QString, QString> files = {
    {"acnSettings", "configure"},
    {"acnAbout", "help-about"},
    {"acnExit", "application-exit"},
    {"acnMinimize", "sidebar-collapse"},
    {"acnOpenScan", "document-open"},
    {"acnOpenScanFolder", "document-open-folder"},
    {"acnSaveScan", "document-save"},
    {"acnSaveAllScans", "document-save-all"},
    {"acnOpenLoft", "map-mercator"},
    {"acnCloseScan", "document-close"},
    {"acnCloseAllScans", "project-development-close-all"},
    {"acnScansAdditional", "overflow-menu"},
    {"acnResetReg", "edit-reset"},
    {"acnNewProject", "document-new"},
    {"acnOpenProject", "project-open"},
    {"acnSaveProject", "document-save-as"},
    {"acnAddTask", "list-add"},
    {"acnDeleteTask", "list-remove"},
    {"acnClearTasks", "edit-clear-list"},
    {"acnConvertSettings", "configure"},
    {"acnOpenCloudImage", "insert-image"},
    {"acnOpenCloudImagesFolder", "albumfolder-importimages"},
    {"acnDeleteCloudImage", "edit-delete"},
    {"acnDeleteAllCloudImages", "edit-clear-all"},
    {"acnAddView", "tab-new"},
    {"acnViewSettings", "document-properties"},
    {"acnCloseView", "tab-close"},
    {"acnRefresh", "view-refresh"},
    {"acnSelectScans", "layer-visible-on"},
    {"acnExport", "document-export"},
    {"acnCreateOrtho", "map-flat"},
    {"acnUnRoll", "map-gnomonic"},
    {"acnMerge", "color-management"},
    {"acnCopyPoints", "edit-copy"},
    {"acnCopyToAutoCAD", "document-send"},
    {"acnDeletePoints", "edit-delete"},
    {"acnSectionTracer", "draw-polyline"},
    {"acnSections", "split"},
    {"acnCreateSections", "draw-path"},
    {"acnCorrectSections", "edit-node"},
    {"acnCalculateVolume", "draw-cuboid"},
    {"acnDeleteSections", "edit-delete"},
    {"acnFilters", "view-filter"},
    {"acnFilter", "noisereduction"},
    {"acnMovePoints", "transform-move"},
    {"acnIntensiveCorrect", "adjustlevels"},
    {"acnFindFeatures", "edit-find"},
    {"acnSparseCloud", "distribute-randomize"},
    {"acnDenseCloud", "shape-cuboid"},
    {"acnGrid", "grid-rectangular"},
    {"acnQsSettings", "configure"},
    {"acnOpenOrtho", "document-open"},
    {"acnOpenMergeOrtho", "merge"},
    {"acnSaveOrtho", "document-save"},
    {"acnCloseOrtho", "document-close"},
    {"acnCloseOrthoAll", "project-development-close-all"},
    {"acnImageManager", "view-catalog"},
    {"acnExportImage", "document-export"},
    {"acnExportImageToAutoCAD", "document-send"},
    {"acnCropOrtho", "transform-crop"},
    {"acnResolution", "transform-scale"},
    {"acnDeletePointsOrtho", "edit-delete"},
    {"acnCalculateSquare", "draw-polygon"},
    {"acnSelectPoints", "crosshairs"},
    {"acnMergeOrtho", "color-fill"},
    {"acnHighlightImage", "brightness-high"},
    {"acnInterpolation", "labplot-xy-interpolation-curve"},
    {"acnContour", "draw-freehand"},
    {"acnPseudo", "color-gradient"},
    {"acnFiltersOrtho", "view-filter"},
    {"acnNoiseCorrection", "noisereduction"},
    {"acnBlurOrtho", "blurimage"},
    {"acnDifferenceOrtho", "vcs-diff"},
    {"acnNegative", "colorneg"},
    {"acnShiftChannels", "channelmixer"},
    {"acnGridOrtho", "grid-rectangular"},
    {"acnSettingsOrtho", "configure"},
    {"acnPreviousLoft", "go-previous"},
    {"acnNextLoft", "go-next"},
    {"acnCloseLoft", "document-close"},
    {"acnCloseAllLoft", "project-development-close-all"},
    {"acnMarkZF", "crosshairs"},
    {"acnMarkPhoto", "flag"},
    {"acnPoint", "draw-cross"},
    {"acnSaveMarkCatalog", "document-save"},
    {"acnSaveAllMarkCatalogs", "document-save-all"},
    {"acnExportMarkCatalog", "document-export"},
    {"acnExportMarkCatalogToAutoCAD", "document-send"},
    {"acnLoftFilter", "view-filter"},
  };
  return files;
}

// A tab's row of groups. In a window narrower than the row it scrolls
// sideways, by arrows at its ends and by the wheel, rather than squeezing
// the buttons over each other. Its height never changes, so the pages below
// keep their size whatever the width.
class TRibbonPage : public QScrollArea {
public:
  explicit TRibbonPage(QWidget *aParent) : QScrollArea(aParent) {
    setFrameShape(QFrame::NoFrame);
    // The row is stretched to the viewport's width but never below its own minimum. When the
    // viewport is narrower than that, the scroll range becomes nonzero.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both bars stay hidden: the arrows and the wheel do the scrolling.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kGroupHeight + 2 * kRowMargin);
    // The ribbon's own background shows through.
    viewport()->setAutoFillBackground(false);
    // The arrows are children of the scroll area, not of the row, so they stay in place while the
    // row moves.
    FLeft = MakeArrow(Qt::LeftArrow, -1);
    FRight = MakeArrow(Qt::RightArrow, 1);
    // The range changes on resizes and content changes, and the value on every scroll. Each change
    // re-decides which arrows show.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { PlaceArrows(); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceArrows(); });
  }
  // The width hint follows the row's content, so layouts try to give it full room. A zero minimum
  // width lets the window shrink, and scrolling takes over.
  QSize sizeHint() const override { return {widget() ? widget()->sizeHint().width() : 0, height()}; }
  QSize minimumSizeHint() const override { return {0, height()}; }

protected:
  void resizeEvent(QResizeEvent *aEvent) override {
    QScrollArea::resizeEvent(aEvent);
    PlaceArrows();
  }
  void wheelEvent(QWheelEvent *aEvent) override {
    const QPoint d = aEvent->angleDelta();
    // Either axis scrolls sideways, one step per 120 units. A smooth-scroll delta under 120 gives
    // 0 steps and is ignored.
    const int steps = (d.x() != 0 ? d.x() : d.y()) / 120;
    // When the row fits, the maximum is 0 and the event goes on to the parent.
    if (steps == 0 || horizontalScrollBar()->maximum() == 0) {
      aEvent->ignore();
      return;
    }
    // Negated so that wheeling down (negative y) moves toward the row's right end.
    Scroll(-steps);
    aEvent->accept();
  }

private:
  QToolButton *MakeArrow(Qt::ArrowType aArrow, int aDirection) {
    auto *b = new QToolButton(this);
    b->setArrowType(aArrow);
    // Holding an arrow keeps emitting clicked, so the row scrolls on.
    b->setAutoRepeat(true);
    // Clicking an arrow does not take keyboard focus from the page.
    b->setFocusPolicy(Qt::NoFocus);
    b->setObjectName(aDirection < 0 ? QStringLiteral("btnRibbonLeft") : QStringLiteral("btnRibbonRight"));
    b->setToolTip(aDirection < 0 ? QStringLiteral("Scroll left") : QStringLiteral("Scroll right"));
    b->hide();
    connect(b, &QToolButton::clicked, this, [this, aDirection] { Scroll(aDirection); });
    return b;
  }
  void Scroll(int aSteps) {
    QScrollBar *bar = horizontalScrollBar();
    // A step is a quarter of the viewport's width, but at least 40 pixels. A 600-pixel viewport
    // moves 150 per step. The bar clamps the value to its range.
    bar->setValue(bar->value() + aSteps * std::max(40, viewport()->width() / 4));
  }
  // Each arrow shows while there is more of the row on its side.
  void PlaceArrows() {
    const QScrollBar *bar = horizontalScrollBar();
    // Each arrow is placed at one edge, as tall as the page.
    const int w = kArrowWidth, h = height();
    FLeft->setGeometry(0, 0, w, h);
    FRight->setGeometry(width() - w, 0, w, h);
    FLeft->setVisible(bar->value() > bar->minimum());
    FRight->setVisible(bar->value() < bar->maximum());
    // Kept above the viewport, a sibling that could otherwise cover them.
    FLeft->raise();
    FRight->raise();
  }

  static constexpr int kArrowWidth = 14;
  QToolButton *FLeft = nullptr;
  QToolButton *FRight = nullptr;
};

} // namespace

// Returns a null icon when the name has no entry or the resource does not load as SVG, so a caller
// can test isNull().
QIcon RibbonActionIcon(const QString &aActionName) {
  const auto &files = ActionIconFiles();
  const auto it = files.find(aActionName);
  if (it == files.end())
    return QIcon();
  QSvgRenderer renderer(QStringLiteral(":/icons/") + it->second + QStringLiteral(".svg"));
  if (!renderer.isValid())
    return QIcon();
  // Drawn at every size the ribbon and the menus use, also for scaled
  // screens, so no size is a blurred copy of another.
  QIcon icon;
  for (int size : {16, 22, 32, 44, 64}) {
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, size, size));
    p.end();
    icon.addPixmap(pix);
  }
  return icon;
}

// Draws a rounded square shaded from a lighter to a darker aColor, outlined darker still, with the
// caption's Initials in white bold. At 32 pixels the font is 32 * 2 / 5 = 12 pixels and the corner
// radius is 6.4.
QIcon MakeActionIcon(const QString &aCaption, const QColor &aColor, int aSize) {
  QPixmap pix(aSize, aSize);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, aSize);
  g.setColorAt(0, aColor.lighter(135));
  g.setColorAt(1, aColor.darker(115));
  p.setBrush(g);
  p.setPen(QPen(aColor.darker(150), 1));
  // The half-pixel offset centres the one-pixel pen on whole pixels, so the outline is sharp and
  // stays inside the pixmap.
  p.drawRoundedRect(QRectF(0.5, 0.5, aSize - 1, aSize - 1), aSize / 5.0, aSize / 5.0);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(aSize * 2 / 5);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, aSize, aSize), Qt::AlignCenter, Initials(aCaption));
  return QIcon(pix);
}

// ---------------------------------------------------------------------------

TQsRibbonGroup::TQsRibbonGroup(const QString &aCaption, QWidget *aParent) : QFrame(aParent) {
  setFrameShape(QFrame::StyledPanel);
  // Buttons go into FColumns, which takes all spare height (stretch 1). The caption label sits
  // below it.
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(3, 3, 3, 1);
  outer->setSpacing(1);
  FColumns = new QHBoxLayout;
  FColumns->setSpacing(2);
  outer->addLayout(FColumns, 1);
  FCaption = new QLabel(aCaption, this);
  FCaption->setAlignment(Qt::AlignCenter);
  FCaption->setStyleSheet(QStringLiteral("color: #505a6a;"));
  outer->addWidget(FCaption);
  // Matches kGroupHeight, which TRibbonPage's fixed height is built from.
  setFixedHeight(kGroupHeight);
}

QString TQsRibbonGroup::Caption() const { return FCaption->text(); }
void TQsRibbonGroup::SetCaption(const QString &aValue) { FCaption->setText(aValue); }

// aLarge picks a 32-pixel icon with the text under it, otherwise a 16-pixel icon with the text
// beside it. bkPlain gets no menu. Other kinds get a menu of aItems, where a null entry becomes a
// separator, opened by the arrow part for bkSplit and by any click otherwise.
QToolButton *TQsRibbonGroup::MakeButton(QAction *aAction, TButtonKind aKind, const QList<QAction *> &aItems,
                                        bool aLarge) {
  auto *b = new QToolButton(this);
  if (aLarge)
    aAction->setIconText(TwoLines(aAction->text()));
  b->setDefaultAction(aAction);
  // A tool button outside a tool bar does not follow its action's visibility by itself.
  b->setVisible(aAction->isVisible());
  // The button is the connection's context, so the connection ends when the button is destroyed.
  connect(aAction, &QAction::changed, b, [b, aAction] { b->setVisible(aAction->isVisible()); });
  b->setAutoRaise(true);
  b->setObjectName(QStringLiteral("btn_") + aAction->objectName());
  b->setIconSize(QSize(aLarge ? kLargeIcon : kSmallIcon, aLarge ? kLargeIcon : kSmallIcon));
  b->setToolButtonStyle(aLarge ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
  if (aLarge) {
    // Wide enough for the caption's longer line beside a split button's arrow,
    // so no caption is cut short.
    int text = 0;
    for (const QString &line : aAction->iconText().split('\n'))
      text = std::max(text, b->fontMetrics().horizontalAdvance(line));
    // The style sheet's menu indicator and frame take more than the plain
    // style reports before the button is polished.
    const int arrow =
        aKind == bkSplit ? std::max(16, b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b)) : 0;
    // Example: a 40-pixel longest line on a split button with a 16-pixel indicator needs 40 + 16 +
    // 14 = 70. A plain button with the same line gets max(56, 54) = 56.
    b->setMinimumWidth(std::max(56, text + arrow + 14));
  }
  if (aKind != bkPlain) {
    auto *menu = new QMenu(b);
    for (QAction *item : aItems) {
      if (item)
        menu->addAction(item);
      else
        menu->addSeparator();
    }
    b->setMenu(menu);
    b->setPopupMode(aKind == bkSplit ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
  }
  return b;
}

// A large button takes a column of its own and expands to the group's full height.
QToolButton *TQsRibbonGroup::AddLarge(QAction *aAction, TButtonKind aKind, const QList<QAction *> &aItems) {
  QToolButton *b = MakeButton(aAction, aKind, aItems, true);
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  FColumns->addWidget(b);
  // The next small item then opens a new column after this button, instead of joining the column
  // before it.
  FSmallColumn = nullptr;
  return b;
}

// Returns the column for the next small item and counts that item. A new column is made when none
// is open or three items are already in it.
QVBoxLayout *TQsRibbonGroup::SmallColumn() {
  if (!FSmallColumn || FSmallCount >= kSmallPerColumn) {
    FSmallColumn = new QVBoxLayout;
    FSmallColumn->setSpacing(0);
    // The stretch is added first, and items are inserted just before the last entry, so the
    // stretch stays at the bottom and items stack downward in the order they are added.
    FSmallColumn->addStretch();
    FColumns->addLayout(FSmallColumn);
    FSmallCount = 0;
  }
  ++FSmallCount;
  return FSmallColumn;
}

QToolButton *TQsRibbonGroup::AddSmall(QAction *aAction, TButtonKind aKind, const QList<QAction *> &aItems) {
  QToolButton *b = MakeButton(aAction, aKind, aItems, false);
  QVBoxLayout *col = SmallColumn();
  col->insertWidget(col->count() - 1, b);
  return b;
}

// Reparented to the group and counted as one small slot, like a small button.
void TQsRibbonGroup::AddSmallWidget(QWidget *aWidget) {
  aWidget->setParent(this);
  QVBoxLayout *col = SmallColumn();
  col->insertWidget(col->count() - 1, aWidget);
}

// ---------------------------------------------------------------------------

TQsRibbon::TQsRibbon(QWidget *aParent) : QFrame(aParent) {
  setObjectName(QStringLiteral("rbnCorvanexis"));
  setStyleSheet(QStringLiteral("TQsRibbon { background: #e4e9f0; }"
                               "TQsRibbonGroup { background: #f3f6fa; border: 1px solid #b9c3d0; border-radius: 3px; }"
                               // Compact captions, so a tab's groups fit a narrow window.
                               "TQsRibbon QToolButton, TQsRibbon QLabel, TQsRibbon QComboBox { font-size: 11px; }"
                               "TQsRibbonGroup QToolButton { padding: 1px; }"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);

  auto *top = new QHBoxLayout;
  top->setSpacing(6);
  FApplicationButton = new QToolButton(this);
  FApplicationButton->setObjectName(QStringLiteral("rbnApplicationMenu"));
  FApplicationButton->setText(QStringLiteral("Corvanexis"));
  FApplicationButton->setIcon(MakeActionIcon(QStringLiteral("Corvanexis"), QColor(32, 96, 168), kLargeIcon));
  FApplicationButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FApplicationButton->setPopupMode(QToolButton::InstantPopup);
  // Parented to the button, which opens it on any click (InstantPopup).
  FApplicationMenu = new QMenu(FApplicationButton);
  FApplicationButton->setMenu(FApplicationMenu);
  top->addWidget(FApplicationButton);
  FTabs = new QTabBar(this);
  FTabs->setDrawBase(false);
  // Tabs keep the width of their text instead of filling the row.
  FTabs->setExpanding(false);
  top->addWidget(FTabs);
  // The stretch pushes the caption label to the right end.
  top->addStretch(1);
  FCaption = new QLabel(this);
  FCaption->setStyleSheet(QStringLiteral("color: #36404e;"));
  top->addWidget(FCaption);
  layout->addLayout(top);

  FPages = new QStackedWidget(this);
  layout->addWidget(FPages);

  // FLastIndex is updated even while FSetting suppresses the callback, so the next change made by
  // the user reports the right old index. An index of -1 (no tabs) is never reported.
  connect(FTabs, &QTabBar::currentChanged, this, [this](int aIndex) {
    const int old = FLastIndex;
    FLastIndex = aIndex;
    FPages->setCurrentIndex(aIndex);
    if (!FSetting && FOnTabChange && aIndex >= 0)
      FOnTabChange(aIndex, old);
  });
}

// Pages and tabs are added in the same order, so a tab's index is also its page's index in FPages.
int TQsRibbon::AddTab(const QString &aObjectName, const QString &aCaption) {
  auto *scroll = new TRibbonPage(FPages);
  auto *page = new QWidget;
  page->setObjectName(aObjectName);
  auto *row = new QHBoxLayout(page);
  row->setContentsMargins(2, kRowMargin, 2, kRowMargin);
  row->setSpacing(4);
  // Groups are later inserted before this stretch, which keeps them packed to the left.
  row->addStretch(1);
  scroll->setWidget(page);
  page->setAutoFillBackground(false);
  FPages->addWidget(scroll);
  // The first tab added becomes current and emits currentChanged. FSetting keeps that from
  // reaching FOnTabChange.
  FSetting = true;
  const int index = FTabs->addTab(aCaption);
  FSetting = false;
  FLastIndex = FTabs->currentIndex();
  return index;
}

void TQsRibbon::SetTabCaption(int aIndex, const QString &aCaption) { FTabs->setTabText(aIndex, aCaption); }
QString TQsRibbon::TabCaption(int aIndex) const { return FTabs->tabText(aIndex); }
int TQsRibbon::TabCount() const { return FTabs->count(); }

TQsRibbonGroup *TQsRibbon::AddGroup(int aTab, const QString &aObjectName, const QString &aCaption) {
  // aTab must be an index from AddTab. The casts rely on every page being a TRibbonPage whose row
  // has the QHBoxLayout made there.
  QWidget *page = static_cast<QScrollArea *>(FPages->widget(aTab))->widget();
  auto *row = static_cast<QHBoxLayout *>(page->layout());
  auto *g = new TQsRibbonGroup(aCaption, page);
  g->setObjectName(aObjectName);
  // Inserted before the closing stretch, so groups run left to right in the order they are added.
  row->insertWidget(row->count() - 1, g);
  return g;
}

int TQsRibbon::TabIndex() const { return FTabs->currentIndex(); }

void TQsRibbon::SetTabIndex(int aIndex) {
  // Switches tab and page without calling FOnTabChange.
  FSetting = true;
  FTabs->setCurrentIndex(aIndex);
  FSetting = false;
}

void TQsRibbon::SetCaption(const QString &aValue) {
  FCaptionText = aValue;
  FCaption->setText(aValue);
}

bool TQsRibbon::Minimized() const { return FPages->isHidden(); }
// Only the page stack is hidden, while the tab row stays. Minimized reads the stack's hidden
// state.
void TQsRibbon::SetMinimized(bool aValue) { FPages->setVisible(!aValue); }
